// Pen marker and mark grid, soft and inner shadows, round corners.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "filtersfixture.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieutils.h"
#include "imaging/proc/iepenmarker.h"
#include "imaging/proc/iesoftshadow.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"

TEST(Effects, MarkGrid)
{
  const TRGB red{0, 0, 255};
  struct
  {
    int spacing;
    std::vector<std::pair<int, int>> marked, plain;
  } cases[] = {{0, {{0, 0}, {3, 4}}, {}},
               {1, {{0, 0}, {2, 0}, {2, 2}}, {{1, 0}, {0, 1}, {1, 1}}},
               {3, {{0, 0}, {4, 4}}, {{3, 0}, {1, 1}}}};
  for (auto& c : cases) {
    TIEBitmap b(9, 7, ie24RGB);
    FillGray(b, 0);
    TProcOn on(b);
    on.P.PaintMark(c.spacing, red);
    for (auto [x, y] : c.marked)
      EXPECT_EQ(b.GetPixels_ie24RGB(x, y), red) << c.spacing << ": " << x << "," << y;
    for (auto [x, y] : c.plain)
      EXPECT_EQ(b.GetPixels_ie24RGB(x, y), Gray(0)) << c.spacing << ": " << x << "," << y;
    EXPECT_EQ(on.P.GetUndoCaptions(0), "PaintMark");
  }
  TIEBitmap g(5, 5, ie8g);
  g.Fill(3);
  _IEPaintMark(&g, 0, 0, 5, 5, 0, red, nullptr, nullptr);
  EXPECT_EQ(g.GetPixels_ie8(2, 2), 3);
}

TEST(Effects, PenMarker)
{
  TIEBitmap b(21, 21, ie24RGB);
  FillGray(b, 100);
  b.SetPixels_ie24RGB(10, 12, Gray(200));
  TProcOn on(b);
  // Width 10 reaches 5 pixels; only pixels within the tolerance of the target change.
  on.P.PaintPenMarker(10, 10, 10, RGB2TColor(255, 0, 0), RGB2TColor(100, 100, 100), 0);
  EXPECT_EQ(b.GetPixels_ie24RGB(10, 10), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.GetPixels_ie24RGB(13, 10), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.GetPixels_ie24RGB(10, 12), Gray(200));
  EXPECT_EQ(b.GetPixels_ie24RGB(16, 10), Gray(100));
  EXPECT_EQ(on.P.GetUndoCount(), 0);
  // Width 1 tests only the point; a point outside does nothing; tolerance 255 paints the disc.
  on.P.PaintPenMarker(0, 0, 1, RGB2TColor(0, 255, 0), RGB2TColor(100, 100, 100), 0);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), Gray(100));
  TSnapshot s = Snap(b);
  on.P.PaintPenMarker(-1, 5, 9, 0, 0, 255);
  on.P.PaintPenMarker(5, 21, 9, 0, 0, 255);
  EXPECT_EQ(Snap(b), s);
  on.P.PaintPenMarker(10, 12, 4, RGB2TColor(0, 0, 255), 0, 255);
  EXPECT_EQ(b.GetPixels_ie24RGB(10, 12), (TRGB{255, 0, 0}));
  // A huge width stays in the image.
  on.P.PaintPenMarker(0, 20, 1 << 30, 0, 0, 255);
  EXPECT_EQ(b.GetPixels_ie24RGB(20, 0), Gray(0));
}

TEST(Effects, SoftShadowGrowsTheCanvasAndShadesTheMargin)
{
  EXPECT_EQ(IEShadowMargin(3, 4, 4), 23);
  EXPECT_EQ(IEShadowMargin(0, 0, 0), 1);
  TIEBitmap b(30, 20, ie24RGB);
  FillGray(b, 200);
  TProcOn on(b);
  // Without AdaptSize an image without transparency shows no shadow.
  on.P.AddSoftShadow(3, 4, 4, false, 0);
  EXPECT_EQ(b.GetWidth(), 30);
  EXPECT_EQ(b.GetAlphaChannel()->GetPixels_ie8(29, 19), 255);
  on.P.Undo();
  on.P.AddSoftShadow(3, 4, 4, true, RGB2TColor(0, 0, 0));
  EXPECT_EQ(on.P.GetUndoCaptions(0), "AddSoftShadow");
  ASSERT_EQ(b.GetWidth(), 53);
  ASSERT_EQ(b.GetHeight(), 43);
  TIEBitmap* a = b.GetAlphaChannel();
  EXPECT_EQ(a->GetPixels_ie8(11, 11), 255); // the image, opaque
  EXPECT_EQ(b.GetPixels_ie24RGB(11, 11), Gray(200));
  EXPECT_EQ(a->GetPixels_ie8(0, 0), 0);                     // far corner: nothing
  EXPECT_GT(a->GetPixels_ie8(11 + 30 + 2, 11 + 20 + 2), 0); // below right: the shadow
  EXPECT_LT(a->GetPixels_ie8(11 + 30 + 2, 11 + 20 + 2), 255);
  EXPECT_EQ(b.GetPixels_ie24RGB(11 + 30 + 2, 11 + 20 + 2), Gray(0));
  // A radius far larger than the image, offsets past it, and a tiny image.
  TIEBitmap t(3, 2, ie24RGB);
  FillGray(t, 9);
  TProcOn on2(t);
  on2.P.AddSoftShadow(30, 50, -70, true, 0);
  EXPECT_EQ(t.GetWidth(), 3 + 2 * 70 + 150);
  on2.P.AddSoftShadow(1e6, 1, 1, false, 0);
  on2.P.AddInnerShadow(5000, -3, 1 << 30, 0);
  EXPECT_EQ(t.GetPixels_ie24RGB(10, 10), Gray(0)) << "the alpha moved away: shadow everywhere";
  EXPECT_THROW(on2.P.AddSoftShadow(NAN, 1, 1, false, 0), EInvalidOperation);
}

// A shadow that would grow the image past the largest side is refused, naming the sizes, before
// anything changes: the image keeps its size and gains no alpha channel, and no undo step is left.
// Offsets as large that do not grow the image are done at once (the alpha simply moves away).
TEST(Effects, SoftShadowPastTheLargestSideIsRefusedUntouched)
{
  TIEBitmap b(3, 2, ie24RGB);
  FillGray(b, 9);
  TProcOn on(b);
  for (int offset : {INT_MAX, INT_MIN, 1 << 30}) {
    SCOPED_TRACE(offset);
    try {
      on.P.AddSoftShadow(2, offset, 0, true, 0);
      ADD_FAILURE() << "grown to " << b.GetWidth() << " x " << b.GetHeight();
    } catch (const EInvalidOperation& e) {
      EXPECT_NE(std::string(e.what()).find("the 3 x 2 image"), std::string::npos) << e.what();
    }
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_FALSE(b.GetHasAlphaChannel());
    EXPECT_EQ(on.P.GetUndoCount(), 0);
  }
  on.P.AddSoftShadow(2, INT_MAX, INT_MIN, false, 0);
  on.P.AddInnerShadow(2, INT_MAX, INT_MIN, 0);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "AddInnerShadow");
}

TEST(Effects, InnerShadowAndShadowRects)
{
  TIEBitmap b(40, 30, ie24RGB);
  FillGray(b, 200);
  TProcOn on(b);
  on.P.AddInnerShadow(2, 0, 0, 0);
  // A band along the inside of every edge darkens; the middle keeps its colour.
  EXPECT_LT(b.GetPixels_ie24RGB(0, 15).g, 150);
  EXPECT_LT(b.GetPixels_ie24RGB(20, 29).g, 150);
  EXPECT_EQ(b.GetPixels_ie24RGB(20, 15), Gray(200));
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 15), b.GetPixels_ie24RGB(39, 15));

  // The rectangle's shadow: radius 0 is the box blur with the margin of radius 2.
  TIEBitmap r(40, 30, ie24RGB);
  FillGray(r, 180);
  TIEBitmap* a = r.GetAlphaChannel();
  a->Fill(0);
  a->FillRect(10, 8, 20, 16, 255);
  EXPECT_EQ(_IEAddSoftShadowRect(&r, 0, 2, 2, 10, 8, 20, 16), 14);
  EXPECT_EQ(a->GetPixels_ie8(15, 12), 255);
  EXPECT_GT(a->GetPixels_ie8(22, 18), 0);
  EXPECT_EQ(r.GetPixels_ie24RGB(22, 18), Gray(0));
  EXPECT_EQ(_IEAddSoftShadowRect(&r, 2, 1, 1, 10, 8, 20, 16), 12);
  _IEAddSoftShadowRect(&r, 3, 100000, -100000, -50, -50, 500, 500);
  TIEBitmap r2(40, 30, ie24RGB);
  FillGray(r2, 180);
  r2.GetAlphaChannel()->Fill(0);
  r2.GetAlphaChannel()->FillRect(10, 8, 20, 16, 255);
  _IEAddSoftShadowRect2(&r2, 10, 50, 3, 3, 10, 8, 20, 16);
  EXPECT_EQ(r2.GetAlphaChannel()->GetPixels_ie8(15, 12), 255);
  EXPECT_GT(r2.GetAlphaChannel()->GetPixels_ie8(23, 19), 0);
  EXPECT_EQ(r2.GetPixels_ie24RGB(23, 19), Gray(0));
}

TEST(Effects, RoundCorners)
{
  TIEBitmap b(30, 20, ie24RGB);
  FillRandom(b, 2, false);
  TSnapshot before = Snap(b);
  TProcOn on(b);
  on.P.RoundImage(0, 10);
  EXPECT_FALSE(b.GetHasAlphaChannel() && !b.GetAlphaChannel()->Full());
  on.P.RoundImage(10, 10);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "RoundImage");
  TIEBitmap* a = b.GetAlphaChannel();
  for (auto [x, y] : {std::pair{0, 0}, {29, 0}, {0, 19}, {29, 19}, {2, 1}, {27, 18}})
    EXPECT_EQ(a->GetPixels_ie8(x, y), 0) << x << "," << y;
  for (auto [x, y] : {std::pair{15, 0}, {0, 10}, {5, 5}, {24, 14}, {15, 10}})
    EXPECT_EQ(a->GetPixels_ie8(x, y), 255) << x << "," << y;
  EXPECT_FALSE(a->Full());
  EXPECT_EQ(Snap(b).Pixels, before.Pixels);
  // Corners larger than the image make it all transparent, safely.
  on.P.RoundImage(1 << 30, 1 << 30);
}

// The corners' alpha against a rectangle cleared per point of the curves, the plain reading of
// the shape (the kernel clears each row once, so corners as large as the image cost no more
// than small ones).
TEST(Effects, RoundCornersClearWhatTheirCurvesCover)
{
  auto expected = [](int W, int H, int RW, int RH) {
    std::vector<uint8_t> a(size_t(W) * size_t(H), 255);
    const int n = int(std::min<int64_t>(int64_t(RW) + RH, 4 * (int64_t(W) + H)));
    std::vector<TPoint> pts(static_cast<size_t>(n));
    auto clear = [&](int xa, int ya, int xb, int yb) {
      for (int y = std::max(ya, 0); y <= std::min(yb, H - 1); ++y)
        for (int x = std::max(xa, 0); x <= std::min(xb, W - 1); ++x)
          a[size_t(y) * size_t(W) + size_t(x)] = 0;
    };
    IEBezier2D4Controls(TPoint{0, RH}, TPoint{0, 0}, TPoint{RW, 0}, TPoint{RW, 0}, pts.data(), n);
    for (const TPoint& p : pts) {
      const int X = std::clamp(int(p.X), 0, W - 1), Y = std::clamp(int(p.Y), 0, H - 1);
      clear(0, 0, X, Y);
      clear(W - 1 - X, 0, W - 1, Y);
    }
    IEBezier2D4Controls(TPoint{W, H - RH}, TPoint{W, H}, TPoint{W - RW, H}, TPoint{W - RW, H}, pts.data(), n);
    for (const TPoint& p : pts) {
      const int X = std::max(int(p.X), 0), Y = std::max(int(p.Y), 0);
      clear(X, Y, W - 1, H - 1);
      clear(0, Y, W - 1 - X, H - 1);
    }
    return a;
  };
  struct
  {
    int w, h, rw, rh;
  } cases[] = {{30, 20, 10, 10},           {30, 20, 40, 7}, {7, 31, 3, 50},   {1, 1, 5, 5},
               {64, 48, 1 << 30, 1 << 30}, {50, 3, 1, 1},   {33, 33, 16, 17}, {9, 200, 2000000000, 3}};
  for (auto c : cases) {
    TIEBitmap b(c.w, c.h, ie24RGB);
    _IERoundImage(&b, c.rw, c.rh, nullptr, nullptr);
    const std::vector<uint8_t> want = expected(c.w, c.h, c.rw, c.rh);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        wrong += b.GetAlphaChannel()->GetPixels_ie8(x, y) != want[size_t(y) * size_t(c.w) + size_t(x)];
    EXPECT_EQ(wrong, 0) << c.w << " x " << c.h << ", corners " << c.rw << " x " << c.rh;
  }
}

TEST(Effects, PenMarkerOnAView)
{
  // Through a view's own component, zoomed: the image changes and only the touched square is
  // repainted (the view takes any rectangle, even one reaching past its client area).
  TVavevOdView view(nullptr);
  view.SetBounds(0, 0, 120, 90);
  view.GetIEBitmap()->Allocate(40, 30, ie24RGB);
  FillGray(*view.GetIEBitmap(), 10);
  view.Update();
  view.SetZoom(200);
  TVavevOdProc* p = view.GetVavevOdProc();
  ASSERT_NE(p, nullptr);
  p->PaintPenMarker(39, 29, 12, RGB2TColor(255, 255, 255), RGB2TColor(10, 10, 10), 3);
  EXPECT_EQ(view.GetIEBitmap()->GetPixels_ie24RGB(39, 29), Gray(255));
  EXPECT_EQ(view.GetIEBitmap()->GetPixels_ie24RGB(35, 29), Gray(255));
  EXPECT_EQ(view.GetIEBitmap()->GetPixels_ie24RGB(30, 29), Gray(10));
}
