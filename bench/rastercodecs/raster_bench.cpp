// PPM, TGA (raw and run-length) and PCX read and write of a 4000 x 3000 photo-like picture, from
// and to memory, one thread. Uncompressed forms are measured against one memcpy of the pixel
// bytes (x_memcpy, goal within 1.5); the run-length forms against ImageMagick (Magick++, one
// thread) doing the same job on the same bytes (x_magick, goal below 1). Best time of each side.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/tga.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 4000, kH = 3000;

// Returns the fastest of Runs timings in seconds, since the minimum is the run least disturbed by
// other load. With Runs at zero the starting value 1e9 comes back.
double Best(int Runs, const std::function<void()>& Job)
{
  double best = 1e9;
  for (int i = 0; i < Runs; i++) {
    const auto t0 = Clock::now();
    Job();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Photo-like: smooth gradients with noise and edges, so run-length data has short runs too.
TIEBitmap& Picture()
{
  static TIEBitmap b;
  // A zero width marks the picture as not yet built, so the first caller pays for filling it. That
  // first call has to come before a timer starts.
  if (b.GetWidth() == 0) {
    IEEnsureInitialized();
    IEDefMinFileSize = INT32_MAX;
    b.Allocate(kW, kH, ie24RGB);
    uint32_t s = 7;
    for (int y = 0; y < kH; y++) {
      auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < kW; x++) {
        // The unsigned arithmetic wraps by design, and with the fixed seed the pixels are the same
        // in every process, so timings stay comparable.
        s = s * 1664525u + 1013904223u;
        // The top three bits are zero for about one pixel in eight, and the next two bits then
        // give 0 to 3.
        const int n = (s >> 29) == 0 ? int(s >> 27 & 3) : 0; // sparse noise keeps runs alive
        row[3 * x] = uint8_t(x * 255 / kW + n);
        row[3 * x + 1] = uint8_t(y * 255 / kH);
        // A checkerboard of 64-pixel squares: x = 64, y = 0 gives 1 and so 200, while x = 64, y =
        // 64 gives 0 and so 40.
        row[3 * x + 2] = uint8_t(((x / 64) ^ (y / 64)) & 1 ? 200 : 40);
      }
    }
  }
  return b;
}

// Measured once and kept, so the memcpy-measured cases divide by the same figure. Filling both
// vectors first touches their pages, which keeps page faults out of the timed copy of 36,000,000
// bytes.
double MemcpySeconds()
{
  static double t = 0;
  if (t == 0) {
    const size_t n = size_t(kW) * kH * 3;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    t = Best(7, [&] {
      std::memcpy(b.data(), a.data(), n);
      benchmark::DoNotOptimize(b.data());
    });
  }
  return t;
}

using TWrite = std::function<void(TStream*, TIEBitmap*, TIOParamsVals&, TProgressRec&)>;
using TRead = std::function<void(TStream*, TIEBitmap*, TIOParamsVals&, TProgressRec&)>;

// One format with its writer and reader. Encoded uses the object's address as its cache key, so a
// case must stay in place for the whole run.
struct TCase
{
  const char* Magick; // ImageMagick's format name, nullptr for memcpy-measured cases
  bool Rle;
  TWrite Write;
  TRead Read;
};

// Encodes the picture with our own writer on first use and returns the same stream afterwards. The
// reference stays valid because the static map owns it, but callers share its position.
TMemoryStream& Encoded(const TCase& c)
{
  static std::map<const TCase*, std::unique_ptr<TMemoryStream>> cache;
  auto& m = cache[&c];
  if (!m) {
    m = std::make_unique<TMemoryStream>();
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    c.Write(m.get(), &Picture(), params, p);
  }
  return *m;
}

double MagickRead(const TCase& c, TMemoryStream& m)
{
  // The blob is built outside the timed job, so only decoding into a new image counts.
  Magick::Blob blob(m.Memory(), size_t(m.Size()));
  return Best(3, [&] {
    Magick::Image img;
    // The format is named before reading because TGA data has no leading signature to recognise it
    // by.
    img.magick(c.Magick);
    img.read(blob);
  });
}

double MagickWrite(const TCase& c, TMemoryStream& m)
{
  Magick::Image img;
  Magick::Blob in(m.Memory(), size_t(m.Size()));
  img.magick(c.Magick);
  // Decoding our stream once here, untimed, gives the peer the same pixels to encode.
  img.read(in);
  if (c.Rle) img.compressType(Magick::RLECompression);
  return Best(3, [&] {
    Magick::Blob out;
    img.write(&out, c.Magick);
  });
}

// Both ratios are our time over the reference, so smaller is better. An Ours of 0.012 s gives
// 12,000,000 / 0.012 / 1e6 = 1000 MPix/s.
void Report(benchmark::State& state, const TCase& c, double Ours, bool Reading)
{
  if (c.Magick && c.Rle) {
    TMemoryStream& m = Encoded(c);
    state.counters["x_magick"] = Ours / (Reading ? MagickRead(c, m) : MagickWrite(c, m));
  } else {
    state.counters["x_memcpy"] = Ours / MemcpySeconds();
  }
  state.counters["MPix/s"] = kW * kH / Ours / 1e6;
}

void RunRead(benchmark::State& state, const TCase& c)
{
  TMemoryStream& m = Encoded(c);
  TIEBitmap b;
  double best = 1e9;
  for (auto _ : state) {
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    // The stream is shared and the previous read left its position further on, so each pass
    // rewinds before the clock starts.
    m.SetPosition(0);
    const auto t0 = Clock::now();
    c.Read(&m, &b, params, p);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  Report(state, c, best, true);
}

void RunWrite(benchmark::State& state, const TCase& c)
{
  TMemoryStream out;
  // Calling Encoded here also builds the picture ahead of the timed loop. The known encoded size
  // plus 4096 spare bytes sizes the output beforehand.
  out.SetSize(Encoded(c).Size() + 4096);
  double best = 1e9;
  for (auto _ : state) {
    TIOParamsVals params(nullptr);
    params.TGA_COMPRESSED = c.Rle;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    out.SetPosition(0);
    const auto t0 = Clock::now();
    c.Write(&out, &Picture(), params, p);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  Report(state, c, best, false);
}

void PpmWrite(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  PXMWriteStream(s, b, p, pr);
}
void PpmRead(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  PXMReadStream(s, b, p, pr, false);
}
void TgaWriteRaw(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  // Set in the wrapper because Encoded passes parameters it has not adjusted, and the cached
  // stream must have the form its case names.
  p.TGA_COMPRESSED = false;
  WriteTGAStream(s, b, p, pr, nullptr);
}
void TgaWriteRle(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  p.TGA_COMPRESSED = true;
  WriteTGAStream(s, b, p, pr, nullptr);
}
void TgaRead(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  std::unique_ptr<TIEMask> a;
  ReadTGAStream(s, b, p, pr, false, a, false);
}
void PcxWrite(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  WritePcxStream(s, b, p, pr);
}
void PcxRead(TStream* s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& pr)
{
  ReadPcxStream(s, b, p, s->Size(), pr, false);
}

// A null Magick name with Rle false sends Report to the memcpy ratio, while the two run-length
// cases below go to ImageMagick.
const TCase kPpm{nullptr, false, PpmWrite, PpmRead};
const TCase kTgaRaw{nullptr, false, TgaWriteRaw, TgaRead};
const TCase kTgaRle{"TGA", true, TgaWriteRle, TgaRead};
const TCase kPcx{"PCX", true, PcxWrite, PcxRead};

} // namespace

static void BM_PpmRead(benchmark::State& s)
{
  RunRead(s, kPpm);
}
static void BM_PpmWrite(benchmark::State& s)
{
  RunWrite(s, kPpm);
}
static void BM_TgaRawRead(benchmark::State& s)
{
  RunRead(s, kTgaRaw);
}
static void BM_TgaRawWrite(benchmark::State& s)
{
  RunWrite(s, kTgaRaw);
}
static void BM_TgaRleRead(benchmark::State& s)
{
  RunRead(s, kTgaRle);
}
static void BM_TgaRleWrite(benchmark::State& s)
{
  RunWrite(s, kTgaRle);
}
static void BM_PcxRead(benchmark::State& s)
{
  RunRead(s, kPcx);
}
static void BM_PcxWrite(benchmark::State& s)
{
  RunWrite(s, kPcx);
}
BENCHMARK(BM_PpmRead)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PpmWrite)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TgaRawRead)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TgaRawWrite)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TgaRleRead)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_TgaRleWrite)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PcxRead)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PcxWrite)->Unit(benchmark::kMillisecond)->Iterations(8);

// One thread for the peer, and room for a 4000 x 3000 picture in its memory limits.
static const bool kMagickReady = [] {
  // Runs during static initialisation, ahead of main, so the limits hold before a benchmark
  // creates an image. The casts precede the shifts because 2 << 30 does not fit in an int.
  Magick::InitializeMagick(nullptr);
  Magick::ResourceLimits::thread(1);
  Magick::ResourceLimits::memory(uint64_t(2) << 30);
  Magick::ResourceLimits::map(uint64_t(2) << 30);
  Magick::ResourceLimits::area(uint64_t(1) << 30);
  return true;
}();
