// The processing-previews dialog's trial steps: one trackbar step on the contrast, HSV and gamma
// pages with a 1000 x 750 result image (the views enlarged to give it), which restores the
// result from its undo copy, runs the page's kernels and repaints; against the bare kernels on
// the same bitmap, and the undo restore alone against a memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/dialogs/iepreviews.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"

namespace {
const bool gOffscreen = [] {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}();

constexpr int kW = 1000, kH = 750;

void FillPhoto(TIEBitmap* p, int W, int H)
{
  p->Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<TRGB*>(p->GetScanLine(y));
    for (int x = 0; x < W; ++x)
      row[x] =
          TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01)), static_cast<uint8_t>((x ^ y) & 0xFF),
               static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013))};
  }
}

// A dialog whose result view holds kW x kH pixels: the source (twice that) fitted at 50 %.
TfPreviews* Dialog(TPreviewsTag Tag)
{
  IEEnsureInitialized();
  auto* d = new TfPreviews(nullptr);
  static TIPDialogParams record;
  d->ParamRecord = &record;
  d->PreviewEffects = PreviewEffectBit(peAll);
  d->DefaultLockPreview = true;
  for (TVavevOdView* v : {d->VavevOd1, d->VavevOd2}) {
    v->SetBounds(0, 0, kW, kH);
    v->SetBounds(0, 0, 2 * kW - v->ClientWidth(), 2 * kH - v->ClientHeight());
  }
  FillPhoto(d->VavevOd1->GetIEBitmap(), 2 * kW, 2 * kH);
  d->VavevOd1->Update();
  d->StartPage = d->Sheet(Tag);
  d->FormActivate();
  return d;
}

template <class Step> void RunSteps(benchmark::State& state, TfPreviews* d, Step step)
{
  int k = 0;
  for (auto _ : state)
    step(++k);
  TIEBitmap* r = d->VavevOd2->GetIEBitmap();
  state.counters["result_w"] = r->GetWidth();
  state.counters["result_h"] = r->GetHeight();
  state.counters["steps/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BmContrastStep(benchmark::State& state)
{
  static TfPreviews* d = Dialog(ptContrast);
  RunSteps(state, d, [](int k) { d->TrackBar1->SetPosition(k % 2 ? 30 : 31); });
}

// Each kernel run starts from the same picture the dialog's result holds (restored outside the
// timing), so its cost depends on the same content.
void Restore(benchmark::State& state, TIEBitmap& b, const TIEBitmap& original)
{
  state.PauseTiming();
  for (int y = 0; y < kH; ++y)
    std::memcpy(b.GetScanLine(y), const_cast<TIEBitmap&>(original).GetScanLine(y), size_t(kW) * 3);
  state.ResumeTiming();
}

void BmContrastKernels(benchmark::State& state)
{
  TIEBitmap b, original;
  FillPhoto(&b, kW, kH);
  FillPhoto(&original, kW, kH);
  int k = 0;
  for (auto _ : state) {
    Restore(state, b, original);
    _ContrastRGB(&b, ++k % 2 ? 30 : 31, 120, 128, 130, 0, 0, kW, kH, nullptr, nullptr);
    _IntensityRGBall(&b, 0, 0, 0, 0, 0, kW, kH, nullptr, nullptr);
  }
}

void BmHSVStep(benchmark::State& state)
{
  static TfPreviews* d = Dialog(ptHSV);
  RunSteps(state, d, [](int k) { d->TrackBar9->SetPosition(k % 2 ? 30 : 31); });
}

void BmHSVKernel(benchmark::State& state)
{
  TIEBitmap b, original;
  FillPhoto(&b, kW, kH);
  FillPhoto(&original, kW, kH);
  int k = 0;
  for (auto _ : state) {
    Restore(state, b, original);
    _HSVvar(&b, ++k % 2 ? 30 : 31, 0, 0, 0, 0, kW, kH, nullptr, nullptr);
  }
}

void BmGammaStep(benchmark::State& state)
{
  static TfPreviews* d = Dialog(ptGamma);
  RunSteps(state, d, [](int k) { d->trkGamma->SetPosition(k % 2 ? 22 : 23); });
}

void BmGammaKernel(benchmark::State& state)
{
  TIEBitmap b, original;
  FillPhoto(&b, kW, kH);
  FillPhoto(&original, kW, kH);
  TVavevOdProc p(nullptr);
  p.SetAutoUndo(false);
  p.SetAttachedIEBitmap(&b);
  int k = 0;
  for (auto _ : state) {
    Restore(state, b, original);
    p.GammaCorrect(++k % 2 ? 2.2 : 2.3, TIEChannels{iecRed, iecGreen, iecBlue});
  }
}

void BmUndoRestore(benchmark::State& state)
{
  static TfPreviews* d = Dialog(ptContrast);
  TVavevOdProc* rp = d->VavevOd2->GetVavevOdProc();
  // The restore itself, without the repaint a step does once at its end.
  d->VavevOd2->LockPaint();
  for (auto _ : state)
    rp->Undo();
  d->VavevOd2->NPUnLockPaint();
  state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}

void BmMemcpy(benchmark::State& state)
{
  std::vector<uint8_t> a(size_t(kW) * kH * 3, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(a.size()));
}
} // namespace

BENCHMARK(BmContrastStep)->Name("Previews/Contrast/step")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmContrastKernels)->Name("Previews/Contrast/kernels")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmHSVStep)->Name("Previews/HSV/step")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmHSVKernel)->Name("Previews/HSV/kernel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmGammaStep)->Name("Previews/Gamma/step")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmGammaKernel)->Name("Previews/Gamma/kernel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmUndoRestore)->Name("Previews/UndoRestore")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmMemcpy)->Name("Previews/memcpy")->Unit(benchmark::kMillisecond)->UseRealTime();
