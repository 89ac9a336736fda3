// Hit testing: 1,000 FindNearObj and FindSelGrip queries over 10,000 mixed objects (lines with
// arrows, boxes, ellipses, arcs, texts, memos, polylines, images) on a 1920 x 1080 view, against
// the floor: a plain loop of _DistPoint2Seg over the same outlines (the chords an ellipse is
// measured by included), with nothing else per object.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/core/iegeom.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
// Builds one scene of 10,000 vector objects and times three ways of searching it with the same
// 1,000 query points. The first benchmark to run creates the scene, and the others reuse it. While
// each object is added to the view, its outline is also stored as plain segments, so the floor
// loop measures the same geometry without going through the view.
struct TSeg
{
  int32_t x1, y1, x2, y2;
};

struct THitData
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdVect* View = nullptr;
  // The outline of each object as segments, for the floor.
  std::vector<std::vector<TSeg>> Outlines;
  std::vector<TPoint> Queries;
  THitData()
  {
    EnsureApplication();
    // On a form of its size, as an application shows it, with neither border nor scroll bars.
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 1920, 1080);
    View = new TVavevOdVect(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetCenter(false);
    View->SetBounds(0, 0, 1920, 1080);
    Form->Show();
    View->GetIEBitmap()->Allocate(1920, 1080, ie24RGB);
    View->Update();
    static const TIEVObjectKind kKinds[] = {iekLINE, iekBOX,  iekELLIPSE,  iekARC,
                                            iekTEXT, iekMEMO, iekPOLYLINE, iekBITMAP};
    // A fixed seed gives the same scene and queries on every run. Adding, removing or reordering a
    // rnd call shifts every later value, so timings from before and after are no longer
    // comparable.
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      // Drops the low 8 bits, which repeat with short periods in a generator that wraps at 2^32.
      // The result is in 0 .. n - 1.
      return int32_t((seed >> 8) % n);
    };
    for (int i = 0; i < 10000; i++) {
      const TIEVObjectKind k = kKinds[i % 8];
      // The ranges keep every object inside the image: x is at most 1849 and w at most 67, so the
      // right edge is at most 1916. The bottom edge is at most 1009 + 67 = 1076.
      const int32_t x = rnd(1850), y = rnd(1010), w = 8 + rnd(60), h = 8 + rnd(60);
      const int32_t hobj = View->AddNewObject();
      TIEVObject* o = View->GetObj(hobj);
      o->Kind = k;
      o->x1 = x, o->y1 = y, o->x2 = x + w, o->y2 = y + h;
      o->BrushStyle = bsClear;
      if (k == iekLINE) o->EndShape = iesOUTARROW;
      std::vector<TSeg> segs;
      if (k == iekLINE) {
        segs.push_back({x, y, x + w, y + h});
      } else if (k == iekPOLYLINE) {
        o->PolyPoints = {{x, y}, {x + w, y + h / 2}, {x + w / 2, y + h}, {x, y + h}};
        o->PolyBox = TRect{x, y, x + w, y + h};
        for (size_t p = 0; p + 1 < o->PolyPoints.size(); p++)
          segs.push_back(
              {o->PolyPoints[p].X, o->PolyPoints[p].Y, o->PolyPoints[p + 1].X, o->PolyPoints[p + 1].Y});
      } else if (k == iekELLIPSE || k == iekARC) {
        // About one chord per 8 pixels of the larger radius's circumference, but at least 8. For w
        // = 40 and h = 20, rx is 20, the circumference truncates to 125, and n is 15. An arc is
        // stored as the full ellipse too.
        const int rx = w / 2, ry = h / 2,
                  n = std::clamp(int(std::max(rx, ry) * 2 * std::numbers::pi) >> 3, 8, 1024);
        int px = rx, py = 0;
        for (int s = 1; s <= n; s++) {
          const double a = 2 * std::numbers::pi / n * s;
          const int qx = int(std::cos(a) * rx), qy = int(std::sin(a) * ry);
          segs.push_back({x + rx + px, y + ry + py, x + rx + qx, y + ry + qy});
          px = qx, py = qy;
        }
      } else {
        segs = {{x, y, x + w, y}, {x + w, y, x + w, y + h}, {x + w, y + h, x, y + h}, {x, y + h, x, y}};
      }
      Outlines.push_back(std::move(segs));
      View->AddSelObjectNS(hobj);
    }
    for (int q = 0; q < 1000; q++)
      Queries.push_back(TPoint{rnd(1920), rnd(1080)});
  }
};

THitData& Data()
{
  // Built on the first call, which each benchmark makes before its timed loop, so set-up is not
  // measured.
  static THitData d;
  return d;
}

void BM_FindNearObj(benchmark::State& state)
{
  THitData& d = Data();
  // Every object must be over the shown image, or the search skips it.
  if (d.View->DrawWidth() < 1920 || d.View->DrawHeight() < 1080) {
    state.SkipWithError(("the view shows " + std::to_string(d.View->DrawWidth()) + " x " +
                         std::to_string(d.View->DrawHeight()) + " pixels only")
                            .c_str());
    // SkipWithError only marks the run as failed and does not leave the function.
    return;
  }
  double dist;
  for (auto _ : state)
    for (const TPoint& q : d.Queries)
      benchmark::DoNotOptimize(d.View->FindNearObj(q.X, q.Y, dist, true));
  // One iteration runs all 1,000 queries, so 5 ms per iteration means 5 us per query.
  state.SetItemsProcessed(state.iterations() * int64_t(d.Queries.size()));
}
BENCHMARK(BM_FindNearObj)->Unit(benchmark::kMillisecond);

void BM_FindSelGrip(benchmark::State& state)
{
  THitData& d = Data();
  int32_t grip;
  for (auto _ : state)
    for (const TPoint& q : d.Queries)
      benchmark::DoNotOptimize(d.View->FindSelGrip(q.X, q.Y, grip));
  state.SetItemsProcessed(state.iterations() * int64_t(d.Queries.size()));
}
BENCHMARK(BM_FindSelGrip)->Unit(benchmark::kMillisecond);

void BM_HitFloorDistPoint2Seg(benchmark::State& state)
{
  THitData& d = Data();
  for (auto _ : state)
    for (const TPoint& q : d.Queries) {
      // Larger than any distance in the scene, so the first segment replaces it.
      double best = 1e300;
      for (const std::vector<TSeg>& o : d.Outlines)
        for (const TSeg& s : o)
          best = std::min(best, _DistPoint2Seg(q.X, q.Y, s.x1, s.y1, s.x2, s.y2));
      benchmark::DoNotOptimize(best);
    }
  state.SetItemsProcessed(state.iterations() * int64_t(d.Queries.size()));
}
BENCHMARK(BM_HitFloorDistPoint2Seg)->Unit(benchmark::kMillisecond);
} // namespace
