// Selections on a 4000 x 3000 image: filling the mask from a 500-point polygon (goal under
// 5 ms), one marching-ants frame of that selection at 100 % (goal under 1 ms; the outline while
// it is drawn, and the mask's outline once it is finished, on a 1280 x 800 view and on one that
// shows the whole border), and a
// magic-wand selection on a photo-like image (goal under 30 ms). Each reports its ratio to
// memcpy of the bytes it covers (the mask's, or the image's for the wand) as the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
constexpr int kW = 4000, kH = 3000;

// A 500-point star round the image's centre.
std::vector<TPoint> Star()
{
  std::vector<TPoint> p;
  for (int i = 0; i < 500; ++i) {
    const double a = 2 * std::numbers::pi * i / 500, r = (i % 2 ? 0.45 : 0.3) * kH;
    p.push_back(
        Point(static_cast<int>(kW / 2 + std::cos(a) * r * 1.3), static_cast<int>(kH / 2 + std::sin(a) * r)));
  }
  return p;
}

double MemcpySeconds(size_t Bytes)
{
  std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    std::memcpy(b.data(), a.data(), Bytes);
    benchmark::DoNotOptimize(b.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 10;
}

void Report(benchmark::State& State, double Seconds, size_t FloorBytes)
{
  State.counters["ms"] = Seconds * 1000;
  State.counters["x_memcpy"] = Seconds / MemcpySeconds(FloorBytes);
}

void MaskFill(benchmark::State& State)
{
  const std::vector<TPoint> star = Star();
  TIEMask m;
  m.AllocateBits(kW, kH, static_cast<int>(State.range(0)));
  double total = 0;
  for (auto _ : State) {
    m.Empty();
    const auto t0 = std::chrono::steady_clock::now();
    m.DrawPolygon(m.BitsPerPixel() == 1 ? 1 : 255, star.data(), static_cast<int>(star.size()));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(State, total / State.iterations(), static_cast<size_t>(m.RowLen()) * kH);
}
BENCHMARK(MaskFill)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TBenchView : TVavevOdView
{
  using TVavevOdView::DrawAnimatedPolygons;
  using TVavevOdView::MouseDown;
  using TVavevOdView::Paint;
  using TVavevOdView::TVavevOdView;
};

TIEBitmap* Photo()
{
  static TIEBitmap* p = [] {
    auto* b = new TIEBitmap();
    b->SetLocation(ieMemory);
    b->Allocate(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y) {
      auto* row = static_cast<TRGB*>(b->GetScanLine(y));
      for (int x = 0; x < kW; ++x)
        row[x] = TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01)),
                      static_cast<uint8_t>((x / 40 + y / 40) * 3),
                      static_cast<uint8_t>(128 + 100 * std::cos(y * 0.013))};
    }
    return b;
  }();
  return p;
}

// Frame 0: the outline of an open polygon gesture; 1: the finished selection's mask outline
// (the view lies inside the star); 2: that outline at 25 %, the whole star and its border in view;
// 3: the outline at 100 % on a view as large as the image, the whole border in view; 4: the
// outline at 100 % on a 3840 x 2160 view (the largest common screen) at the image's centre.
void AntsFrame(benchmark::State& State)
{
  EnsureApplication();
  const bool whole = State.range(0) == 3;
  const bool uhd = State.range(0) == 4;
  const int vw = whole ? kW : uhd ? 3840 : 1280, vh = whole ? kH : uhd ? 2160 : 800;
  auto form = std::make_unique<TCustomControl>(nullptr);
  form->SetBounds(0, 0, vw, vh);
  auto* view = new TBenchView(form.get());
  view->SetParent(form.get());
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->SetBounds(0, 0, vw, vh);
  view->SetCenter(false);
  view->GetIEBitmap()->Assign(Photo());
  view->Update();
  view->SelectionBase = iesbBitmap;
  for (const TPoint& p : Star())
    view->AddSelPointEx(p.X, p.Y);
  view->EndSelect();
  if (State.range(0) == 2)
    view->SetZoom(25);
  else if (!whole)
    view->SetViewXY(kW / 2 - vw / 2, kH / 2 - vh / 2);
  if (State.range(0) == 0) {
    view->SetMouseInteract({miSelectPolygon});
    view->MouseDown(mbLeft, ssLeft | ssShift, 10, 10);
  }
  view->Paint();
  double total = 0;
  for (auto _ : State) {
    const auto t0 = std::chrono::steady_clock::now();
    view->DrawAnimatedPolygons();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(State, total / State.iterations(), size_t(vw) * vh * 4);
  // Border pixels drawn (the photo never reaches pure black or white, the dashes' colours), and
  // the floor: writing those same pixels, in the same order, with nothing else to do.
  TBitmap* surface = view->Canvas()->Bitmap();
  std::vector<uint32_t*> border;
  for (int y = 0; surface && surface->PixelFormat() == pf32bit && y < vh; ++y) {
    auto* row = static_cast<uint32_t*>(surface->ScanLine(y));
    for (int x = 0; x < vw; ++x) {
      const uint32_t p = row[x] & 0xFFFFFF;
      if (p == 0 || p == 0xFFFFFF) border.push_back(row + x);
    }
  }
  State.counters["pixels"] = static_cast<double>(border.size());
  if (!border.empty()) {
    const auto f0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
      for (size_t k = 0; k < border.size(); ++k)
        *border[k] = (k + i) & 4 ? 0 : 0xFFFFFF;
    benchmark::ClobberMemory();
    const double floor = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count() / 20;
    State.counters["x_floor"] = total / State.iterations() / floor;
  }
}
BENCHMARK(AntsFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void MagicWand(benchmark::State& State)
{
  EnsureApplication();
  auto view = std::make_unique<TVavevOdView>(nullptr);
  view->GetIEBitmap()->Assign(Photo());
  view->Update();
  view->SelectionBase = iesbBitmap;
  view->MagicWandMode = static_cast<TIEMagicWandMode>(State.range(0));
  view->MagicWandTolerance = 40;
  double total = 0;
  for (auto _ : State) {
    view->DeSelect();
    const auto t0 = std::chrono::steady_clock::now();
    view->SelectMagicWand(kW / 2, kH / 2);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(State, total / State.iterations(), size_t(kW) * kH * 3);
}
BENCHMARK(MagicWand)
    ->Arg(iewInclusive)
    ->Arg(iewExclusive)
    ->Arg(iewGlobal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
