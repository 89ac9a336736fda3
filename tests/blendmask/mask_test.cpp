// The selection mask, copies through it, copies between images and the magic wand, on small
// fixtures, with hostile sizes and rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iewand.h"
#include "platform/rtl/exceptions.h"

namespace {
std::vector<TPoint> Poly4(int x1, int y1, int x2, int y2)
{
  return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

int CountSelected(TIEMask& m)
{
  int n = 0;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x)
      n += m.GetPixel(x, y) != 0;
  return n;
}

// A 24-bit image whose pixel (x, y) is (x, y, x + y), in memory.
std::unique_ptr<TIEBitmap> Gradient(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetLocation(ieMemory);
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x), uint8_t(y), uint8_t(x + y)});
  return b;
}
} // namespace

TEST(Mask, PixelsBoxAndFull)
{
  for (int bits : {1, 8}) {
    TIEMask m;
    m.AllocateBits(20, 10, bits);
    EXPECT_TRUE(m.IsEmpty());
    m.SetPixel(3, 4, 255);
    EXPECT_EQ(m.X1(), 3);
    EXPECT_EQ(m.Y1(), 4);
    EXPECT_EQ(m.X2(), 3);
    EXPECT_EQ(m.Y2(), 4);
    EXPECT_EQ(m.GetPixel(3, 4), bits == 1 ? 0x10 : 255); // the bit's mask byte, not 1
    EXPECT_EQ(m.GetPixel(-1, 4), 0);
    EXPECT_EQ(m.GetPixel(20, 4), 0);
    m.SetPixel(100, 100, 255); // ignored
    EXPECT_EQ(m.X2(), 3);
    m.Fill(255);
    EXPECT_TRUE(m.Full());
    m.SetPixel(0, 0, 0);
    EXPECT_FALSE(m.Full());
    m.SyncFull();
    EXPECT_FALSE(m.Full());
    m.Fill(255);
    m.SyncFull();
    EXPECT_TRUE(m.Full());
    if (bits == 8) {
      m.SetPixel(1, 1, 128);
      EXPECT_FALSE(m.Full());
    }
    m.Empty();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(CountSelected(m), 0);
  }
}

TEST(Mask, StorageRefusesHostileSizes)
{
  TIEMask m;
  m.AllocateBits(5, 5, 8);
  EXPECT_THROW(m.AllocateBits(-1, 5, 8), EInvalidOperation);
  EXPECT_THROW(m.AllocateBits(5, 5, 4), EInvalidOperation);
  // A row past an int, and a raster of 2^60 bytes that no memory holds (a mask past 2 GiB is
  // made where the memory holds it: see the large-image tests).
  EXPECT_THROW(m.AllocateBits(INT_MAX, 2, 8), EInvalidOperation);
  EXPECT_THROW(m.AllocateBits(1 << 30, 1 << 30, 8), EOutOfMemory);
  EXPECT_EQ(m.Width(), 5); // unchanged
  m.SetPixel(4, 4, 200);
  m.Resize(3, 3);
  EXPECT_TRUE(m.IsEmpty()); // the box was cut away
  m.SetPixel(1, 2, 9);
  m.Resize(8, 8);
  EXPECT_EQ(m.GetPixel(1, 2), 9);
  TIEMask copy;
  copy.Assign(&m);
  EXPECT_EQ(copy.GetPixel(1, 2), 9);
  EXPECT_EQ(copy.X1(), 1);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Width(), 8);
}

TEST(Mask, PolygonFill)
{
  for (int bits : {1, 8}) {
    TIEMask m;
    m.AllocateBits(30, 20, bits);
    auto r = Poly4(0, 0, 10, 10);
    m.DrawPolygon(255, r.data(), int(r.size()));
    EXPECT_EQ(CountSelected(m), 100);
    EXPECT_TRUE(m.IsPointInside(9, 9));
    EXPECT_FALSE(m.IsPointInside(10, 9));
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.Y1(), 0);
    EXPECT_EQ(m.X2(), 9);
    EXPECT_EQ(m.Y2(), 9);
    // Two polygons in one list, overlapping: the overlap stays selected.
    m.Empty();
    std::vector<TPoint> two = Poly4(0, 0, 4, 4);
    two.push_back({IEPolygonSeparator, IEPolygonSeparator});
    for (TPoint p : Poly4(2, 2, 6, 6))
      two.push_back(p);
    m.DrawPolygon(255, two.data(), int(two.size()));
    EXPECT_TRUE(m.IsPointInside(3, 3));
    EXPECT_EQ(CountSelected(m), 16 + 16 - 4);
    // A degenerate polygon after a real one keeps the box of the first.
    std::vector<TPoint> flat = Poly4(0, 0, 4, 4);
    flat.push_back({IEPolygonSeparator, 0});
    for (TPoint p : std::vector<TPoint>{{1, 1}, {5, 1}, {9, 1}})
      flat.push_back(p);
    m.Empty();
    m.DrawPolygon(255, flat.data(), int(flat.size()));
    EXPECT_FALSE(m.IsEmpty());
    EXPECT_EQ(m.X2(), 3);
  }
}

TEST(Mask, PolygonBeyondTheMaskIsClippedNotSmeared)
{
  TIEMask m;
  m.AllocateBits(10, 10, 8);
  // A triangle reaching far above, below and to the sides: rows outside write nothing, and
  // the huge coordinates neither overflow nor loop over billions of rows.
  std::vector<TPoint> t{{-2000000000, -2000000000}, {2000000000, 5}, {-2000000000, 2000000000}};
  m.DrawPolygon(255, t.data(), int(t.size()));
  EXPECT_GE(m.X1(), 0);
  EXPECT_LE(m.X2(), 9);
  EXPECT_LE(m.Y2(), 9);
  // A band entirely above the mask leaves row 0 alone.
  TIEMask n;
  n.AllocateBits(10, 10, 1);
  auto above = Poly4(0, -8, 10, -3);
  n.DrawPolygon(255, above.data(), int(above.size()));
  EXPECT_EQ(CountSelected(n), 0);
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(n.DrawHorizontalLine(255, 0, 9, -1), 0);
  EXPECT_EQ(n.DrawHorizontalLine(255, -5, 50, 2), 10);
}

TEST(Mask, NegativeTranslateAndCombine)
{
  TIEMask m;
  m.AllocateBits(30, 10, 8);
  m.Fill(255);
  m.SyncRect();
  m.Negative(255);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(CountSelected(m), 0);

  for (int bits : {1, 8}) {
    TIEMask t;
    t.AllocateBits(30, 10, bits);
    auto r = Poly4(5, 2, 21, 5); // x 5..20, y 2..4
    t.DrawPolygon(255, r.data(), int(r.size()));
    int dx = 20, dy = 0;
    t.TranslateBitmap(dx, dy, false);
    EXPECT_EQ(dx, 9);
    EXPECT_EQ(t.X1(), 14);
    EXPECT_EQ(t.X2(), 29);
    EXPECT_EQ(CountSelected(t), 16 * 3);
    EXPECT_FALSE(t.IsPointInside(13, 3));
    // Cut: what leaves the mask is dropped.
    dx = -20, dy = 1;
    t.TranslateBitmap(dx, dy, true);
    EXPECT_EQ(dx, -20);
    EXPECT_EQ(t.X1(), 0);
    EXPECT_EQ(t.X2(), 9);
    EXPECT_EQ(t.Y1(), 3);
    EXPECT_EQ(CountSelected(t), 10 * 3);
    dx = 1000, dy = 0;
    t.TranslateBitmap(dx, dy, true);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(CountSelected(t), 0);
    t.Negative(255); // empty: nothing
    EXPECT_EQ(CountSelected(t), 0);
  }

  TIEMask c;
  c.AllocateBits(10, 10, 8);
  c.Fill(200);
  c.SyncRect();
  TIEBitmap alpha(8, 8, ie8g);
  alpha.Fill(100);
  alpha.SetPixels_ie8(0, 0, 0);
  c.CombineWithAlpha(&alpha, 5, 5, true);
  EXPECT_EQ(c.GetPixel(4, 4), 200);
  EXPECT_EQ(c.GetPixel(5, 4), 200);
  EXPECT_EQ(c.GetPixel(5, 5), 0);
  EXPECT_EQ(c.GetPixel(9, 9), 100);
  c.CombineWithAlpha(&alpha, -100, INT_MAX, true); // entirely outside: nothing
  EXPECT_EQ(c.GetPixel(9, 9), 100);
  TIEBitmap rgb(4, 4, ie24RGB);
  c.CombineWithAlpha(&rgb, 0, 0, true); // not an alpha format: nothing
  EXPECT_EQ(c.GetPixel(0, 0), 200);
}

TEST(Mask, CopyThroughMask)
{
  // An 8-bit mask blends by its value: 255 moves 0 toward 255 only to 254, 0 leaves it.
  TIEMask m;
  m.AllocateBits(4, 1, 8);
  m.SetPixel(0, 0, 255);
  m.SetPixel(1, 0, 128);
  m.SetPixel(2, 0, 0);
  m.SetPixel(3, 0, 64);
  TIEBitmap src(4, 1, ie24RGB), dst(4, 1, ie24RGB);
  src.Fill(RGB(255, 255, 255));
  dst.Fill(0);
  dst.SetPixels_ie24RGB(3, 0, TRGB{200, 200, 200});
  src.SetPixels_ie24RGB(3, 0, TRGB{0, 0, 0});
  m.CopyIEBitmap(&dst, &src, false, false, false);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{254, 254, 254}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), (TRGB{127, 127, 127}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 0), (TRGB{150, 150, 150})); // 200 + floor(-200 x 64 / 256)

  // Alpha through the mask: min(source alpha, m), 0 where unselected.
  src.GetAlphaChannel()->Fill(100);
  m.CopyIEBitmapAlpha(&dst, &src, false, false);
  EXPECT_EQ(dst.GetAlpha(0, 0), 100);
  EXPECT_EQ(dst.GetAlpha(3, 0), 64);
  EXPECT_EQ(dst.GetAlpha(2, 0), 0);
  EXPECT_FALSE(dst.GetAlphaChannel()->Full());

  // A box larger than both bitmaps: only pixels that both hold are touched.
  TIEMask big;
  big.AllocateBits(50, 50, 1);
  big.Fill(255);
  big.SyncRect();
  TIEBitmap small(3, 2, ie8g), tiny(2, 3, ie8g);
  small.Fill(7);
  tiny.Fill(1);
  big.CopyIEBitmap(&tiny, &small, false, false, true);
  EXPECT_EQ(tiny.GetPixels_ie8(1, 1), 7);
  EXPECT_EQ(tiny.GetPixels_ie8(1, 2), 1);
  // Different formats: nothing.
  TIEBitmap rgb(3, 3, ie24RGB);
  rgb.Fill(0);
  big.CopyIEBitmap(&rgb, &small, false, false, false);
  EXPECT_EQ(rgb.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(Copy, CutOutAndPasteBack)
{
  auto img = Gradient(30, 20);
  TIEMask m;
  m.AllocateBits(30, 20, 1);
  std::vector<TPoint> tri{{10, 10}, {20, 10}, {10, 15}};
  m.DrawPolygon(255, tri.data(), int(tri.size()));
  ASSERT_FALSE(m.IsEmpty());
  TIEBitmap cut;
  img->CopyWithMask1(&cut, &m, RGB(1, 2, 3));
  EXPECT_EQ(cut.GetWidth(), m.X2() - m.X1() + 1);
  EXPECT_EQ(cut.GetHeight(), m.Y2() - m.Y1() + 1);
  EXPECT_EQ(cut.GetPixels_ie24RGB(0, 0), (TRGB{10, 10, 20}));
  EXPECT_EQ(cut.GetPixels_ie24RGB(cut.GetWidth() - 1, cut.GetHeight() - 1), (TRGB{3, 2, 1})); // background
  EXPECT_TRUE(cut.GetHasAlphaChannel());

  TIEBitmap back(30, 20, ie24RGB);
  back.Fill(0);
  cut.CopyWithMask2(&back, &m);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(back.GetPixels_ie24RGB(x, y), m.IsPointInside(x, y) ? img->GetPixels_ie24RGB(x, y) : TRGB{})
          << x << "," << y;
  TIEMask empty;
  empty.AllocateBits(30, 20, 1);
  TIEBitmap untouched(2, 2, ie8g);
  img->CopyWithMask1(&untouched, &empty, 0);
  EXPECT_EQ(untouched.GetWidth(), 2);
}

TEST(Copy, MasksAndAlphaMerge)
{
  TIEMask m;
  m.AllocateBits(13, 3, 1);
  m.Fill(255);
  TIEBitmap b;
  b.CopyFromTIEMask(&m);
  EXPECT_EQ(b.GetPixelFormat(), ie1g);
  EXPECT_TRUE(b.Full());
  EXPECT_TRUE(b.GetPixels_ie1g(12, 2));
  TIEMask back;
  b.CopyToTIEMask(&back);
  EXPECT_EQ(back.BitsPerPixel(), 1);
  EXPECT_TRUE(back.Full());
  TIEBitmap g(4, 4, ie8g);
  g.CopyFromTIEMask(nullptr);
  EXPECT_EQ(g.GetPixels_ie8(3, 3), 255);

  TIEBitmap s(4, 4, ie24RGB), d(4, 4, ie24RGB);
  s.GetAlphaChannel()->Fill(100);
  d.GetAlphaChannel()->Fill(50);
  d.SetAlpha(1, 1, 150);
  s.MergeAlphaRectTo(&d, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(d.GetAlpha(0, 0), 100);
  EXPECT_EQ(d.GetAlpha(1, 1), 150);
  s.MergeAlphaRectTo(&d, 0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX); // hostile: nothing breaks
}

TEST(Copy, StretchAndPlatformBitmap)
{
  auto src = Gradient(10, 10);
  TIEBitmap dst(20, 20, ie24RGB);
  src->StretchRectTo(&dst, 0, 0, 20, 20, 0, 0, 10, 10, rfNone, 77);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(dst.GetPixels_ie24RGB(x, y), src->GetPixels_ie24RGB(x / 2, y / 2));
      ASSERT_EQ(dst.GetAlpha(x, y), 77);
    }
  // A source rectangle beyond the source and a destination beyond Dest: only real pixels drawn.
  dst.Fill(0);
  src->StretchRectTo(&dst, -5, 15, 40, 40, 5, 5, 1000, 1000, rfNone, 255);
  src->StretchRectTo(&dst, 0, 0, INT_MAX, INT_MAX, INT_MIN, 0, 10, 10, rfNone, 255);
  src->GetAlphaChannel()->Fill(30);
  src->GetAlphaChannel()->SetFull(false);
  src->StretchRectTo(&dst, 0, 0, 10, 10, 0, 0, 10, 10, rfNone, 20);
  EXPECT_EQ(dst.GetAlpha(3, 3), 20);
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 4), src->GetPixels_ie24RGB(3, 4));

  TBitmap tb;
  src->CopyToTBitmap(&tb);
  EXPECT_EQ(tb.PixelFormat(), pf24bit);
  EXPECT_EQ(tb.Width(), 10);
  EXPECT_EQ(tb.GetPixel(3, 4), RGB(7, 4, 3));
  TIEBitmap wide(2, 2, ie48RGB);
  try {
    wide.CopyToTBitmap(&tb);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "RGB48 to TBitmap not supported");
  }
  EXPECT_EQ(tb.Width(), 1);
  TIEBitmap g16(3, 1, ie16g);
  g16.SetPixels_ie16g(2, 0, 0xABCD);
  g16.CopyToTBitmap(&tb);
  EXPECT_EQ(tb.PixelFormat(), pf8bit);
  EXPECT_EQ(static_cast<uint8_t*>(tb.ScanLine(0))[2], 0xAB);
}

TEST(Wand, OutlineOfOnePixel)
{
  TIEBitmap b(3, 3, ie24RGB);
  b.Fill(0);
  b.SetPixels_ie24RGB(0, 0, TRGB{255, 255, 255});
  int count = -1;
  auto pts = _MakeMagicWandPoints(&b, 0, 0, false, 0, count);
  ASSERT_EQ(count, 8);
  std::vector<TPoint> want{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 0}};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(pts[i], want[size_t(i)]) << i;
  pts = _MakeMagicWandPoints(&b, 3, 0, false, 0, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pts, nullptr);
}

TEST(Wand, RegionMaskAndGlobal)
{
  // 6 x 5: a ring of 50 around a hole of 200 at (2, 2); a diagonal 50 at (5, 4) only touches
  // the ring's corner (4, 3); an unconnected 52 at (0, 4).
  TIEBitmap b(6, 5, ie8g);
  b.Fill(0);
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 4; ++x)
      b.SetPixels_ie8(x, y, 50);
  b.SetPixels_ie8(2, 2, 200);
  b.SetPixels_ie8(5, 4, 50);
  b.SetPixels_ie8(0, 4, 52);
  TIEMask m;
  m.AllocateBits(6, 5, 8);
  _MakeMagicWandPointsEx(&b, 1, 1, false, 0, &m, 255);
  EXPECT_EQ(CountSelected(m), 11);
  EXPECT_FALSE(m.IsPointInside(2, 2));
  EXPECT_FALSE(m.IsPointInside(5, 4));
  EXPECT_EQ(m.X1(), 1);
  EXPECT_EQ(m.Y2(), 3);
  m.Empty();
  _MakeMagicWandPointsEx(&b, 1, 1, true, 0, &m, 255);
  EXPECT_TRUE(m.IsPointInside(0, 0)); // dilated beyond the region's box
  EXPECT_TRUE(m.IsPointInside(5, 4));
  m.Empty();
  _MakeMagicWandPointsEx(&b, -1, 1, false, 0, &m, 255);
  EXPECT_TRUE(m.IsEmpty());
  _MakeMagicWandPointsEx2(&b, 1, 1, 2, &m, 255);
  EXPECT_EQ(CountSelected(m), 13); // the diagonal and the unconnected 52 too
  EXPECT_TRUE(m.IsPointInside(0, 4));

  // The outline of the ring is its outer border only (the hole adds no points).
  int count = 0;
  auto pts = _MakeMagicWandPoints(&b, 1, 1, false, 0, count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(pts[i].X == 1 || pts[i].X == 5 || pts[i].Y == 1 || pts[i].Y == 4)
        << pts[i].X << "," << pts[i].Y;
  }
}

namespace {
// The outline traced the plain way, on a grid four times the region's box with a margin of two
// cells: inside cells 1, the cells just outside 3, the walk marking them 2. The region comes
// from the wand's own mask of it.
std::vector<TPoint> GridOutline(TIEMask& m, bool MaxFilter)
{
  const int X1 = m.X1(), Y1 = m.Y1(), bw = m.X2() - X1 + 1, bh = m.Y2() - Y1 + 1;
  std::vector<uint8_t> box(size_t(bw) * bh);
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      if (!m.IsPointInside(X1 + i, Y1 + j)) continue;
      for (int jj = MaxFilter ? std::max(j - 1, 0) : j; jj <= (MaxFilter ? std::min(j + 1, bh - 1) : j); ++jj)
        for (int ii = MaxFilter ? std::max(i - 1, 0) : i; ii <= (MaxFilter ? std::min(i + 1, bw - 1) : i);
             ++ii)
          box[size_t(jj) * bw + ii] = 1;
    }
  const int gw = 4 * bw + 4, gh = 4 * bh + 4;
  std::vector<uint8_t> g(size_t(gw) * gh);
  auto cell = [&](int r, int c) -> uint8_t& { return g[size_t(r) * gw + c]; };
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i)
      if (box[size_t(j) * bw + i])
        for (int r = 4 * j + 2; r <= 4 * j + 5; ++r)
          for (int c = 4 * i + 2; c <= 4 * i + 5; ++c)
            cell(r, c) = 1;
  for (int r = 1; r < gh - 1; ++r)
    for (int c = 1; c < gw - 1; ++c)
      if (cell(r, c) == 1)
        for (auto [dr, dc] : {std::pair{0, -1}, {0, 1}, {-1, 0}, {1, 0}})
          if (cell(r + dr, c + dc) != 1) cell(r + dr, c + dc) = 3;
  int minR = gh, minC = gw;
  for (int r = 0; r < gh; ++r)
    for (int c = 0; c < gw; ++c)
      if (cell(r, c) == 3) minR = std::min(minR, r), minC = std::min(minC, c);
  int sr = -1, sc = -1;
  long long best = LLONG_MAX;
  for (int r = minR; r < gh; ++r)
    for (int c = minC; c < gw; ++c)
      if (cell(r, c) == 3) {
        const long long d = (long long)(r - minR) * (r - minR) + (long long)(c - minC) * (c - minC);
        if (d < best) best = d, sr = r, sc = c;
      }
  if (sr < 0) return {};
  const int DirX[8] = {1, 0, -1, 0, 1, -1, -1, 1}, DirY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  const int DirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7}, CodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1},
            CodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  auto isEdge = [&](int r, int c) { return r >= 0 && c >= 0 && r < gh && c < gw && cell(r, c) == 3; };
  std::vector<int> codes;
  int cr = sr, cc = sc, dir = 4;
  cell(cr, cc) = 2;
  for (;;) {
    if (isEdge(cr + DirY[dir], cc + DirX[dir])) {
      cr += DirY[dir], cc += DirX[dir];
      cell(cr, cc) = 2;
      codes.push_back(DirCode[dir]);
    }
    int k = 0;
    while (k < 8 && !isEdge(cr + DirY[k], cc + DirX[k]))
      ++k;
    if (k == 8) break;
    cr += DirY[k], cc += DirX[k];
    cell(cr, cc) = 2;
    codes.push_back(DirCode[k]);
    dir = k;
  }
  for (int k = 0; k < 8; ++k)
    if (cr + DirY[k] == sr && cc + DirX[k] == sc) {
      codes.push_back(DirCode[k]);
      break;
    }
  std::vector<TPoint> pts;
  long long px = sc + 4LL * X1 - 1, py = sr + 4LL * Y1 - 1;
  pts.push_back(TPoint{int(px / 4), int(py / 4)});
  int prev = codes.empty() ? 0 : codes[0];
  for (int code : codes) {
    if (code != prev) pts.push_back(TPoint{int(px / 4), int(py / 4)});
    prev = code;
    px += CodeX[code], py += CodeY[code];
  }
  return pts;
}
} // namespace

// The outline traced without the grid matches the grid's, point for point, on regions of every
// shape: few colours at random (holes, diagonal contacts, single pixels), with and without the
// dilation, seeds all over.
TEST(Wand, OutlineMatchesTheGridTracing)
{
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 1 + int(next() % 23), h = 1 + int(next() % 17), colours = 2 + trial % 3;
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v = uint8_t(60 * (next() % colours));
        b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
      }
    const int sx = int(next() % w), sy = int(next() % h);
    for (bool dilate : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << w << "x" << h << " seed " << sx << ","
                                        << sy << (dilate ? " dilated" : ""));
      TIEMask m;
      m.AllocateBits(w, h, 8);
      _MakeMagicWandPointsEx(&b, sx, sy, false, 0, &m, 255);
      const std::vector<TPoint> want = GridOutline(m, dilate);
      int count = -1;
      auto got = _MakeMagicWandPoints(&b, sx, sy, dilate, 0, count);
      ASSERT_EQ(count, int(want.size()));
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[size_t(i)], want[size_t(i)]) << i;
    }
  }
}

// The seed fill works on words of 64 pixels: widths at and around word sizes, flat pictures
// (one run a row, whole words) and noisy ones, against a plain 4-connected fill.
TEST(Wand, RegionMatchesAPlainFillAtWordWidths)
{
  uint32_t seed = 3;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int w : {1, 63, 64, 65, 127, 128, 130, 200})
    for (int kind = 0; kind < 3; ++kind) {
      const int h = 9;
      SCOPED_TRACE(::testing::Message() << "width " << w << " kind " << kind);
      TIEBitmap b(w, h, ie24RGB);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // 0: flat; 1: noise of two levels; 2: vertical bars with gaps every 64 columns.
          const uint8_t v = kind == 0   ? 10
                            : kind == 1 ? uint8_t(80 * (next() % 2))
                                        : uint8_t((x % 64 == 63 && y != 4) ? 200 : 10);
          b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
        }
      const int sx = w / 2, sy = h / 2;
      std::vector<uint8_t> want(size_t(w) * h);
      const TRGB s = b.GetPixels_ie24RGB(sx, sy);
      std::vector<std::pair<int, int>> todo{{sx, sy}};
      want[size_t(sy) * w + sx] = 1;
      while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && !want[size_t(ny) * w + nx] &&
              b.GetPixels_ie24RGB(nx, ny) == s) {
            want[size_t(ny) * w + nx] = 1;
            todo.push_back({nx, ny});
          }
        }
      }
      TIEMask m;
      m.AllocateBits(w, h, 8);
      _MakeMagicWandPointsEx(&b, sx, sy, false, 0, &m, 255);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(m.IsPointInside(x, y), want[size_t(y) * w + x] != 0) << x << "," << y;
    }
}
