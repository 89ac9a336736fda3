// Hit testing and grips: distances per kind, the nearest-object search and its limits, the grip
// squares and their numbers at several zooms and scroll positions, the polyline point and
// segment searches, and objects at the edges of int32.
#include <climits>
#include <ctime>
#include <vector>

#include "tests/vect_mouse/vect_mouse_fixture.h"

namespace {
using Hit = VectMouseFixture;
} // namespace

TEST_F(Hit, DistancesByKind)
{
  struct Case
  {
    const char* what;
    TIEVObjectKind kind;
    TRect r;
    TBrushStyle brush;
    int pen;
    int x, y;
    double want;
  } cases[] = {
      {"box outline, inside point", iekBOX, {10, 10, 50, 30}, bsClear, 1, 20, 20, 10},
      {"filled box, inside point", iekBOX, {10, 10, 50, 30}, bsSolid, 1, 20, 20, 0},
      {"box, reversed corners", iekBOX, {50, 30, 10, 10}, bsClear, 1, 20, 20, 10},
      {"text is filled", iekTEXT, {10, 10, 50, 30}, bsClear, 1, 20, 20, 0},
      {"line axis", iekLINE, {0, 0, 100, 0}, bsClear, 1, 50, 3, 3},
      {"wide line within half its pen", iekLINE, {0, 0, 100, 0}, bsClear, 10, 50, 5, 0},
      {"wide line beyond half its pen", iekLINE, {0, 0, 100, 0}, bsClear, 10, 50, 8, 3},
      {"zero-length line", iekLINE, {20, 20, 20, 20}, bsClear, 1, 23, 24, 5},
      {"ruler ignores its pen", iekRULER, {0, 0, 100, 0}, bsClear, 10, 50, 5, 5},
      {"filled ellipse centre", iekELLIPSE, {0, 0, 100, 60}, bsSolid, 1, 50, 30, 0},
      {"ellipse outline near its right end", iekELLIPSE, {0, 0, 100, 60}, bsClear, 1, 103, 30, 3},
      {"reversed ellipse", iekELLIPSE, {100, 60, 0, 0}, bsClear, 1, 103, 30, 3},
      {"arc is an outline", iekARC, {0, 0, 100, 60}, bsSolid, 1, 103, 30, 3},
  };
  for (const Case& c : cases) {
    TIEVObject o;
    o.Kind = c.kind;
    o.x1 = c.r.Left, o.y1 = c.r.Top, o.x2 = c.r.Right, o.y2 = c.r.Bottom;
    o.BrushStyle = c.brush;
    o.PenWidth = c.pen;
    EXPECT_NEAR(View->CalcDistPtObj(o, c.x, c.y), c.want, 0.6) << c.what;
  }
  // Nothing to hit: no kind, a one-point polyline, an angle of one point.
  TIEVObject none;
  EXPECT_EQ(View->CalcDistPtObj(none, 0, 0), -1);
  TIEVObject poly;
  poly.Kind = iekPOLYLINE;
  poly.PolyPoints = {{5, 5}};
  EXPECT_EQ(View->CalcDistPtObj(poly, 5, 5), -1);
}

TEST_F(Hit, PolylineMeasuredAsShownWithoutClosingSegment)
{
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  const TPoint pts[] = {{0, 0}, {100, 0}, {100, 100}};
  View->SetObjPolylinePoints(h, pts);
  View->SetObjPolylineClosed(h, true);
  const TIEVObject& o = *View->GetObj(h);
  EXPECT_NEAR(View->CalcDistPtObj(o, 50, 3), 3, 1e-9);
  // The closing diagonal is not part of the outline.
  EXPECT_NEAR(View->CalcDistPtObj(o, 50, 50), 50, 1e-9);
  // Stretched to twice the width, the distance follows the shown points.
  View->SetObjRect(h, TRect{0, 0, 200, 100});
  EXPECT_NEAR(View->CalcDistPtObj(*View->GetObj(h), 200, 50), 0, 1e-9);
}

TEST_F(Hit, FindNearObjRules)
{
  const int32_t a = Add(iekBOX, {10, 10, 50, 50});
  const int32_t b = Add(iekBOX, {10, 10, 50, 50});
  double d;
  EXPECT_EQ(View->FindNearObj(30, 12, d, true), b) << "a tie goes to the upper object";
  EXPECT_EQ(d, 2);
  View->SetObjStyle(b, ievsAll & ~ievsSelectable);
  EXPECT_EQ(View->FindNearObj(30, 12, d, true), a);
  EXPECT_EQ(View->FindNearObj(30, 12, d, false), b);
  // Far from everything: found without a limit, not with one of 5 client pixels.
  EXPECT_EQ(View->FindNearObj(150, 30, d, false), b);
  View->MaxSelectionDistance = 5;
  EXPECT_EQ(View->FindNearObj(56, 30, d, false), -3);
  EXPECT_EQ(d, 6);
  EXPECT_EQ(View->FindNearObj(55, 30, d, false), b);
  // At 200 % the limit is 5 client pixels, 2.5 image pixels.
  At(200);
  EXPECT_EQ(View->FindNearObj(53, 30, d, false), -3);
  At(100);
  View->MaxSelectionDistance = -1;
  // An object with nothing to hit never wins, wherever it is.
  const int32_t none = View->AddNewObject();
  View->SetObjRect(none, TRect{0, 0, 299, 199});
  EXPECT_EQ(View->FindNearObj(30, 12, d, false), b);
}

TEST_F(Hit, ObjectsOutsideTheVisiblePartAreNeverFound)
{
  At(200, 200, 100); // shows image pixels 100..299 x 50..199
  const int32_t left = Add(iekBOX, {10, 10, 40, 40});
  const int32_t far = Add(iekLINE, {1000000, 1000000, 2000000, 2000000});
  double d;
  EXPECT_EQ(View->FindNearObj(20, 20, d, false), -3);
  Add(iekBOX, {150, 100, 160, 110});
  EXPECT_NE(View->FindNearObj(20, 20, d, false), left);
  EXPECT_NE(View->FindNearObj(1500000, 1500000, d, false), far);
}

TEST_F(Hit, InGripIsHalfOpen)
{
  EXPECT_TRUE(TVavevOdVect::InGrip(100, 100, 96, 96));
  EXPECT_FALSE(TVavevOdVect::InGrip(100, 100, 104, 100));
  EXPECT_FALSE(TVavevOdVect::InGrip(100, 100, 100, 104));
  EXPECT_TRUE(TVavevOdVect::InGrip(100, 100, 103, 103));
  EXPECT_FALSE(TVavevOdVect::InGrip(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN));
}

// Every grip of a selected box at its place on the client, at several zooms and scroll positions.
TEST_F(Hit, GripNumbersAtZoomAndScroll)
{
  struct View_
  {
    double zoom;
    int vx, vy;
  } views[] = {{100, 0, 0}, {150, 0, 0}, {150, 40, 0}, {200, 0, 0}, {200, 130, 70}};
  for (const View_& v : views) {
    View->RemoveAllObjects();
    At(v.zoom, v.vx, v.vy);
    const int32_t h = Add(iekBOX, {80, 60, 140, 120});
    View->AddSelObject(h);
    const int x1 = SX(80), y1 = SY(60), x2 = SX(140), y2 = SY(120), mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    const struct
    {
      int x, y, grip;
    } grips[] = {
        {x1, y1, 1}, {x2, y2, 2}, {x2, y1, 4}, {x1, y2, 5},      {x1, my, 6},
        {x2, my, 7}, {mx, y1, 8}, {mx, y2, 9}, {x1 + 10, y1, 3}, {(x1 + x2 + 1) / 2, (y1 + y2 + 1) / 2, 3}};
    for (const auto& g : grips) {
      int32_t grip = -1;
      EXPECT_EQ(View->FindSelGrip(g.x, g.y, grip), 0) << v.zoom << " grip " << g.grip;
      EXPECT_EQ(grip, g.grip) << v.zoom << " at " << g.x << "," << g.y;
    }
    int32_t grip = -1;
    EXPECT_EQ(View->FindSelGrip(mx + 15, my + 12, grip), -4);
    EXPECT_EQ(grip, 0);
  }
}

TEST_F(Hit, GripsOfLinesUnsizeableObjectsAndAngles)
{
  const int32_t line = Add(iekLINE, {20, 20, 120, 80});
  View->AddSelObject(line);
  int32_t grip;
  View->FindSelGrip(120, 20, grip);
  EXPECT_EQ(grip, 0) << "a line has no corner grips";
  View->FindSelGrip(120, 80, grip);
  EXPECT_EQ(grip, 2);
  View->SetObjStyle(line, ievsAll & ~ievsSizeable);
  View->FindSelGrip(120, 80, grip);
  EXPECT_EQ(grip, 3) << "an object that cannot be sized is moved by any grip";
  View->UnSelAllObjects();
  const int32_t ang = View->AddNewObject();
  View->SetObjKind(ang, iekANGLE);
  View->GetObj(ang)->AnglePoints[0] = {10, 100};
  View->GetObj(ang)->AnglePoints[1] = {60, 100};
  View->GetObj(ang)->AnglePoints[2] = {60, 150};
  View->SetObjRect(ang, TRect{10, 100, 60, 150});
  View->AddSelObject(ang);
  View->FindSelGrip(10, 100, grip);
  EXPECT_EQ(grip, 3);
  // The centre diamond moves too, and alone moves when CenterMoveGrip is set.
  View->UnSelAllObjects();
  const int32_t box = Add(iekBOX, {150, 20, 250, 120});
  View->AddSelObject(box);
  View->CenterMoveGrip = true;
  View->FindSelGrip(150, 70 + 20, grip);
  EXPECT_EQ(grip, 0) << "with the centre grip the outline does not move the object";
  View->FindSelGrip(200, 70, grip);
  EXPECT_EQ(grip, 3);
}

TEST_F(Hit, PolylinePointsAndSegmentsOnTheClient)
{
  At(200);
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  const TPoint pts[] = {{10, 10}, {60, 10}, {60, 60}};
  View->SetObjPolylinePoints(h, pts);
  EXPECT_EQ(View->FindPolylinePoint(SX(60), SY(10)), -1) << "only the selected polyline";
  View->AddSelObject(h);
  EXPECT_EQ(View->FindPolylinePoint(SX(60) + 3, SY(10) - 3), 1);
  EXPECT_EQ(View->FindPolylinePoint(SX(60) + 4, SY(10)), -1);
  EXPECT_EQ(View->FindPolylineIntraPoint(SX(30), SY(10) + 1), 0);
  EXPECT_EQ(View->FindPolylineIntraPoint(SX(60) + 1, SY(40)), 1);
  EXPECT_EQ(View->FindPolylineIntraPoint(SX(30), SY(30)), -1);
  View->SetObjPolylineClosed(h, true);
  EXPECT_EQ(View->FindPolylineIntraPoint(SX(30), SY(30)), 2) << "the closing segment counts as the last";
}

// Objects at the sentinels and the int32 limits, reversed, wide and huge: every search answers
// without overflow, and an enormous ellipse costs no more than a small one.
TEST_F(Hit, ExtremeObjects)
{
  const TRect rects[] = {{-1000000, -1000000, 1000000, 1000000},
                         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                         {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
                         {5, 5, 5, 5},
                         {1000000, 1000000, -1000000, -1000000}};
  const TIEVObjectKind kinds[] = {iekLINE, iekBOX,   iekELLIPSE, iekARC,      iekBITMAP,
                                  iekTEXT, iekRULER, iekMEMO,    iekLINELABEL};
  for (TIEVObjectKind k : kinds)
    for (const TRect& r : rects) {
      const int32_t h = Add(k, r);
      View->SetObjPenWidth(h, 100000);
      View->SetObjBrushStyle(h, bsSolid);
      View->AddSelObject(h);
    }
  View->SetMouseInteractVt(IEVMI(miObjectSelect));
  double d;
  int32_t grip;
  for (int z : {100, 150, 200}) {
    At(z, 10, 10);
    EXPECT_GE(View->FindNearObj(20, 20, d, false), 0);
    View->FindSelGrip(50, 50, grip);
    View->FindPolylinePoint(50, 50);
    View->Drag(30, 30, 60, 40);
  }
  // A 20,000-pixel filled ellipse: a point outside measures in bounded time.
  TIEVObject e;
  e.Kind = iekELLIPSE;
  e.x1 = e.y1 = 0, e.x2 = e.y2 = 20000;
  e.BrushStyle = bsSolid;
  // Measured in this thread's processor time: a loaded machine lengthens the wall-clock time
  // but not the work.
  const auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  const double t0 = cpu();
  for (int i = 0; i < 200; i++)
    View->CalcDistPtObj(e, 25000, 10000 + i);
  EXPECT_LT(cpu() - t0, 5.0);
  EXPECT_NEAR(View->CalcDistPtObj(e, 20010, 10000), 10, 0.5);
}

TEST_F(Hit, MillionPointPolyline)
{
  const int32_t h = View->AddNewObject();
  View->SetObjKind(h, iekPOLYLINE);
  std::vector<TPoint> pts(1000000);
  for (size_t i = 0; i < pts.size(); i++)
    pts[i] = TPoint{int32_t(i % 2000), int32_t(i / 2000)};
  View->SetObjPolylinePoints(h, pts);
  View->AddSelObject(h);
  double d;
  EXPECT_EQ(View->FindNearObj(100, 100, d, false), h);
  EXPECT_GE(View->FindPolylinePoint(SX(0), SY(0)), 0);
  View->FindPolylineIntraPoint(SX(150), SY(7));
}

// The search skips objects that cannot come nearer than the nearest found: it must find what
// measuring every object finds (the upper one on a tie).
TEST_F(Hit, NearestAsMeasuringEveryObject)
{
  uint32_t seed = 7;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return int32_t((seed >> 8) % n);
  };
  const TIEVObjectKind kinds[] = {iekLINE,  iekBOX,       iekELLIPSE, iekARC,   iekTEXT,
                                  iekRULER, iekLINELABEL, iekMEMO,    iekBITMAP};
  for (int i = 0; i < 300; i++) {
    const int x = rnd(280), y = rnd(180);
    const int32_t h = Add(kinds[i % 9], {x, y, x + rnd(60) - 20, y + rnd(60) - 20});
    View->SetObjPenWidth(h, rnd(3) == 0 ? rnd(30) : 1);
    View->SetObjBrushStyle(h, rnd(2) ? bsSolid : bsClear);
  }
  for (int q = 0; q < 300; q++) {
    const int x = rnd(320) - 10, y = rnd(220) - 10;
    double best = 2147483647.0;
    int32_t want = -3;
    for (int i = View->ObjectsCount() - 1; i >= 0; i--) {
      const int32_t h = View->GetObjFromIndex(i);
      const double d = View->CalcDistPtObj(*View->GetObj(h), x, y);
      if (d >= 0 && d < best) best = d, want = h;
    }
    double dist;
    ASSERT_EQ(View->FindNearObj(x, y, dist, false), want) << x << "," << y;
    EXPECT_EQ(dist, best);
  }
}
