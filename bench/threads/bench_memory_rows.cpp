// Memory-bound split operations at 1 thread and at the core count (argument "threads": 0 = every
// processor the process may use), each against a memcpy of the same traffic at the same thread
// count: the floor the pool's bands can reach when the memory bus, not the arithmetic, limits.
//
// The reference copies (read + written) / 2 bytes, so it moves as many bytes as the operation
// reads and writes (a memcpy reads and writes each byte once), between two buffers written
// beforehand, in one band per thread through the same pool, run in turn with the operation so
// both meet the same load (the best of each counts). The operations work on images whose blocks
// are already written too (a fresh copy of the photo per run, into a block the pixel-block store
// hands back). x_mtmemcpy = our time / the reference's (goal: at most 1.5 at the core count).
//   4000 x 3000 ie24RGB photo: conversions to ie8g, ie32f, ie1g (the default threshold) and ie48RGB;
//   Contrast (the mean read first, then the tables), IntensityRGBall, GammaCorrect, Negative,
//   HSVvar, HSLvar, Colorize; Flip both ways; Rotate 90 and, beside it, a plain copy into a new
//   block the way the turn takes one; two 4000 x 3000 layers with alpha
//   merged; one 1920 x 1080 cross-dissolve transition frame.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "bench/support/peerbench.h"
#include "imaging/core/ieflip.h"
#include "imaging/proc/ietone.h"
#include "imaging/view/ielayermerge.h"
#include "imaging/view/ielayers.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threadpool.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

using namespace peerbench;

namespace {

constexpr int64_t kPhoto = int64_t(kW) * 3 * kH; // the photo's pixel bytes (rows need no padding)

int UseThreads(benchmark::State& state)
{
  RtlSetThreadCount(0);
  const int n = state.range(0) > 0 ? int(state.range(0)) : RtlThreadCount();
  RtlSetThreadCount(n);
  return n;
}

// The reference's two buffers, large enough for every row, written once.
uint8_t* Buffer(int i)
{
  static std::vector<uint8_t> b[2] = {std::vector<uint8_t>(size_t(kPhoto) * 3, 1),
                                      std::vector<uint8_t>(size_t(kPhoto) * 3, 2)};
  return b[i].data();
}

// One copy of Bytes bytes, one band per thread of the pool's current count.
double MtMemcpyOnce(int64_t Bytes, int Threads)
{
  uint8_t *from = Buffer(0), *to = Buffer(1);
  std::atomic<bool> stop{false};
  const auto t0 = std::chrono::steady_clock::now();
  RtlRunBands(
      Threads,
      [&](int b) {
        // Cache-line aligned cuts: no line is written by two threads.
        const int64_t first = Bytes * b / Threads & ~int64_t(63);
        const int64_t last = b + 1 == Threads ? Bytes : Bytes * (b + 1) / Threads & ~int64_t(63);
        std::memcpy(to + first, from + first, size_t(last - first));
      },
      {}, stop);
  benchmark::DoNotOptimize(to);
  return Seconds(t0);
}

// Ours (Setup then Job, only Job timed) and the reference taken in turn Runs times, so both see
// the same load; the best of each. Each starts after a pause longer than the pool workers stay
// awake after a job, so both pay the same wake-up, as a single call in a program does (the
// reference, run right after ours, would otherwise find the workers still awake).
const auto kAsleep = std::chrono::milliseconds(2);
void Measure(benchmark::State& state, int64_t Read, int64_t Written, const std::function<void()>& Setup,
             const std::function<void()>& Job, int Runs = 9)
{
  const int n = UseThreads(state);
  double ours = 1e9, ref = 1e9;
  for (auto _ : state)
    for (int i = 0; i < Runs; ++i) {
      Setup();
      std::this_thread::sleep_for(kAsleep);
      const auto t0 = std::chrono::steady_clock::now();
      Job();
      ours = std::min(ours, Seconds(t0));
      std::this_thread::sleep_for(kAsleep);
      ref = std::min(ref, MtMemcpyOnce((Read + Written) / 2, n));
    }
  state.counters["threads"] = n;
  state.counters["MB"] = double(Read + Written) / 1e6;
  state.counters["ms"] = ours * 1e3;
  state.counters["mtmemcpy_ms"] = ref * 1e3;
  state.counters["x_mtmemcpy"] = ours / ref;
  RtlSetThreadCount(0);
}

// An operation of the processing component on a fresh copy of the photo each run.
void ProcRow(benchmark::State& state, int64_t Read, int64_t Written,
             const std::function<void(TVavevOdProc&)>& Op)
{
  InitPeers();
  TOursProc o;
  Measure(
      state, Read, Written, [&] { o.Image.Assign(&Source()); }, [&] { Op(o.Proc); });
}

// To ie1g by the default threshold, the gray of the image's mean colour: the image is read once,
// its gray levels kept (written and read again) while the mean is summed.
void Convert(benchmark::State& state, TIEPixelFormat To, int BitsPerPixel)
{
  InitPeers();
  TIEBitmap b;
  b.SetMinFileSize(INT32_MAX);
  b.SetLocation(ieMemory);
  const int64_t levels = To == ie1g ? int64_t(kW) * kH : 0;
  const int64_t written = int64_t(IEBitmapRowLen(kW, BitsPerPixel, 32)) * kH + levels;
  Measure(
      state, kPhoto + levels, written, [&] { b.Assign(&Source()); }, [&] { b.ConvertToPixelFormat(To); });
}

void BmTo8g(benchmark::State& state)
{
  Convert(state, ie8g, 8);
}
void BmTo32f(benchmark::State& state)
{
  Convert(state, ie32f, 32);
}
void BmTo1g(benchmark::State& state)
{
  Convert(state, ie1g, 1);
}
void BmTo48RGB(benchmark::State& state)
{
  Convert(state, ie48RGB, 48);
}

// Contrast reads the image twice: once for its mean colour, once through the tables.
void BmContrastMem(benchmark::State& state)
{
  ProcRow(state, 2 * kPhoto, kPhoto, [](TVavevOdProc& p) { p.Contrast(30); });
}
void BmBrightness(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.IntensityRGBall(20, 20, 20); });
}
void BmGamma(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.GammaCorrect(1.8, {iecRed, iecGreen, iecBlue}); });
}
void BmNegative(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.Negative(); });
}
void BmHSV(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.HSVvar(30, 0, 0); });
}
void BmHSL(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.HSLvar(30, 0, 0); });
}
void BmColorize(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.Colorize(200, 50, 1.0); });
}
void BmFlipH(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.Flip(fdHorizontal); });
}
void BmFlipV(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.Flip(fdVertical); });
}
void BmRotate90(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) { p.Rotate(90, false); });
}

// The quarter turn's flow with a copy in place of the turn: a new block from the pixel-block
// store, the rows copied into it in bands, the block moved into the image. What any operation
// that cannot work in place pays before its own arithmetic: the reference's buffers were written
// just before by the same threads, this block was last the image another run read.
void BmCopyToNewBlock(benchmark::State& state)
{
  ProcRow(state, kPhoto, kPhoto, [](TVavevOdProc& p) {
    TIEBitmap* src = p.AttachedIEBitmap();
    auto next = std::make_unique<TIEBitmap>();
    next->Allocate(src->GetWidth(), src->GetHeight(), src->GetPixelFormat());
    const int h = src->GetHeight(), n = RtlThreadCount();
    const size_t len = size_t(src->GetRowLen());
    std::atomic<bool> stop{false};
    RtlRunBands(
        n,
        [&](int t) {
          for (int y = h * t / n; y < h * (t + 1) / n; ++y)
            std::memcpy(next->GetScanLine(y), src->GetScanLine(y), len);
        },
        {}, stop);
    src->TakeImage(next.get());
  });
}

// Two 4000 x 3000 layers whose pictures and alphas vary from pixel to pixel merged into a third
// bitmap (reused, as a view's flatten reuses its blocks): both layers and both alphas read, the
// picture and its alpha written.
void BmLayerMerge(benchmark::State& state)
{
  InitPeers();
  std::unique_ptr<TIELayer> layers[2];
  for (int i = 0; i < 2; ++i) {
    layers[i] = std::make_unique<TIELayer>(nullptr, nullptr, false);
    TIEBitmap* b = layers[i]->Bitmap();
    b->SetLocation(ieMemory);
    b->Allocate(kW, kH, ie24RGB);
    TIEBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < kW * 3; ++x)
        p[x] = uint8_t(x * (i + 3) + y);
      auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < kW; ++x)
        q[x] = uint8_t(x / 16 + y * (i + 1));
    }
    a->SetFull(false);
  }
  TIEBitmap dest;
  dest.SetLocation(ieMemory);
  const int64_t alpha = int64_t(kW) * kH;
  Measure(
      state, 2 * (kPhoto + alpha), kPhoto + alpha, [] {},
      [&] { IELayersMerge(layers[0].get(), layers[1].get(), nullptr, &dest, rfNone, 0, false); });
}

// One cross-dissolve frame of 1920 x 1080: two frames read, one written.
void BmCrossDissolve(benchmark::State& state)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  EnsureApplication();
  constexpr int w = 1920, h = 1080;
  TBitmap a, b, out;
  TCustomControl form(nullptr);
  auto* view = new TVavevOdView(&form);
  for (auto [bmp, seed] : {std::pair{&a, 3}, std::pair{&b, 7}}) {
    bmp->SetPixelFormat(pf24bit);
    bmp->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
      auto* p = static_cast<uint8_t*>(bmp->ScanLine(y));
      for (int x = 0; x < w * 3; ++x)
        p[x] = uint8_t(x * seed + y);
    }
  }
  view->PrepareTransitionBitmap(&a, &b, iettCrossDissolve);
  view->TransitionEffects()->CreateBitmapFrame(1, &out); // the frame's block, once
  int step = 1;
  const int64_t frame = int64_t(w) * 3 * h;
  Measure(
      state, 2 * frame, frame, [] {},
      [&] {
        view->TransitionEffects()->CreateBitmapFrame(step, &out);
        step = step % 999 + 1;
      },
      41);
}

} // namespace

#define IE_MEMORY_ROW(fn)                                                                                    \
  BENCHMARK(fn)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)
IE_MEMORY_ROW(BmTo8g);
IE_MEMORY_ROW(BmTo32f);
IE_MEMORY_ROW(BmTo1g);
IE_MEMORY_ROW(BmTo48RGB);
IE_MEMORY_ROW(BmContrastMem);
IE_MEMORY_ROW(BmBrightness);
IE_MEMORY_ROW(BmGamma);
IE_MEMORY_ROW(BmNegative);
IE_MEMORY_ROW(BmHSV);
IE_MEMORY_ROW(BmHSL);
IE_MEMORY_ROW(BmColorize);
IE_MEMORY_ROW(BmFlipH);
IE_MEMORY_ROW(BmFlipV);
IE_MEMORY_ROW(BmRotate90);
IE_MEMORY_ROW(BmCopyToNewBlock);
IE_MEMORY_ROW(BmLayerMerge);
IE_MEMORY_ROW(BmCrossDissolve);
