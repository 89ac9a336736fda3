// The histogram control over a processing component: layout, bars, lines, colour bar, and the
// component going away.
#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/iehistogrambox.h"
#include "imaging/proc/vavevodproc.h"

namespace {

// An ie24RGB image whose pixel (x, y) takes the colour Fill gives.
std::unique_ptr<TIEBitmap> MakeImage(int W, int H, const std::function<TRGB(int, int)>& Fill)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<TRGB*>(b->GetScanLine(y));
    for (int x = 0; x < W; ++x)
      row[x] = Fill(x, y);
  }
  return b;
}

TColor Px(THistogramBox& h, int X, int Y)
{
  return h.Bitmap()->GetPixel(X, Y);
}

// Rows of column X, counted up from row Bottom, in the colour C.
int RunUp(THistogramBox& h, int X, int Bottom, TColor C)
{
  int n = 0;
  while (Bottom - n >= 0 && Px(h, X, Bottom - n) == C)
    ++n;
  return n;
}

} // namespace

TEST(HistogramBox, EmptyWithoutImageOrCounts)
{
  THistogramBox h(nullptr);
  EXPECT_EQ(h.Width(), 256);
  EXPECT_EQ(h.Height(), 105);
  EXPECT_EQ(h.UpdateCount(), 1u) << "a new box draws itself once";
  EXPECT_EQ(h.Bitmap()->Width(), 256);
  h.SetBackground(clYellow);
  for (int y = 0; y < 105; y += 13)
    for (int x = 0; x < 256; x += 17)
      ASSERT_EQ(Px(h, x, y), clYellow);
  // A component without an image; then an image whose shown channel counts nothing.
  TVavevOdProc p(nullptr);
  h.SetAttachedVavevOdProc(&p);
  h.Update();
  EXPECT_EQ(Px(h, 128, 50), clYellow);
}

TEST(HistogramBox, DefaultLayoutBarsAndColourBar)
{
  // Gray 200 on almost all pixels, one pixel at gray 10: the lonely level still gets a bar.
  auto img = MakeImage(100, 50, [](int x, int y) {
    const uint8_t v = (x == 0 && y == 0) ? 10 : 200;
    return TRGB{v, v, v};
  });
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(img.get());
  THistogramBox h(nullptr);
  h.SetBounds(7, 0, 256, 105);
  h.Font()->SetHeight(-12);
  h.SetAttachedVavevOdProc(&p);
  h.Update();
  // The colour bar: 14 rows (trunc(12 x 1.2)), black rising to white with the level.
  const int X0 = h.PlotLeft - 7;
  EXPECT_GT(X0, 0);
  const int W = 256 - X0;
  EXPECT_EQ(Px(h, X0, 104), clBlack);
  EXPECT_EQ(Px(h, X0, 91), clBlack);
  const int last = X0 + W - 1;
  const int v = static_cast<int>(std::nearbyint((W - 1) / double(W) * 256)) & 0xFF;
  EXPECT_EQ(Px(h, last, 104), RGB(v, v, v));
  EXPECT_EQ(Px(h, last, 90), clWhite); // the gap above the bar
  // The plot ends above the colour bar and the label row; the axis runs along its bottom.
  int axis = -1;
  for (int y = 88; y > 40; --y)
    if (Px(h, X0 + W / 2, y) == clBlack && Px(h, X0 - 1, y) == clBlack) {
      axis = y;
      break;
    }
  ASSERT_GT(axis, 0);
  // Level 200 fills the plot's height; level 10's single pixel is one row.
  const int col200 = X0 + static_cast<int>(std::ceil(200 / 256.0 * W));
  const int col10 = X0 + static_cast<int>(std::ceil(10 / 256.0 * W));
  EXPECT_EQ(RunUp(h, col200, axis - 1, clBlack), axis);
  EXPECT_EQ(RunUp(h, col10, axis - 1, clBlack), 1);
  EXPECT_EQ(Px(h, col10 + 3, axis - 1), clWhite);
}

TEST(HistogramBox, ChannelsLayerAndStylesRepaintOnlyOnChange)
{
  // Red and blue 128 everywhere: blue bars drawn over red ones, a black-to-magenta colour bar.
  auto img = MakeImage(20, 20, [](int, int) { return TRGB{128, 0, 128}; });
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(img.get());
  THistogramBox h(nullptr);
  h.SetLabels(0);
  h.SetAttachedVavevOdProc(&p);
  h.SetHistogramKind(hkRed | hkBlue);
  EXPECT_EQ(h.PlotLeft, 0);
  const int plotBottom = 105 - (static_cast<int>(std::abs(h.Font()->Height()) * 1.2) + 2) - 1;
  EXPECT_EQ(Px(h, 128, plotBottom), clBlue);
  EXPECT_EQ(Px(h, 128, 0), clBlue);
  EXPECT_EQ(Px(h, 100, plotBottom), clWhite);
  EXPECT_EQ(Px(h, 255, 104), RGB(255, 0, 255));
  EXPECT_EQ(Px(h, 0, 104), clBlack);
  // Lines: the level 128 point sits at the top, the empty levels on the bottom row.
  h.SetHistogramStyle(hsLines);
  EXPECT_EQ(Px(h, 50, plotBottom + 1), clBlue);
  EXPECT_EQ(Px(h, 128, 0), clBlue);
  EXPECT_EQ(Px(h, 50, 10), clWhite);
  // Setting a value already held recomputes nothing.
  const uint64_t n = h.UpdateCount();
  h.SetHistogramStyle(hsLines);
  h.SetHistogramKind(hkRed | hkBlue);
  h.SetCompBar(true);
  h.SetLabels(0);
  EXPECT_EQ(h.UpdateCount(), n);
  h.SetBackground(clWhite);
  EXPECT_EQ(h.UpdateCount(), n + 1);
  // The green channel of this image counts only level 0.
  h.SetHistogramKind(hkGreen);
  EXPECT_EQ(Px(h, 0, plotBottom), clGreen);
}

TEST(HistogramBox, PlotEdgesWithoutLabels)
{
  // Levels 0 and 255, a 289-pixel plot with a 12-pixel font: the colour bar takes 14 rows and a
  // gap of 2, leaving 89 rows of plot; the last column shows level 255 at full height.
  auto img = MakeImage(2, 1, [](int x, int) {
    const uint8_t v = x ? 255 : 0;
    return TRGB{v, v, v};
  });
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(img.get());
  THistogramBox h(nullptr);
  h.SetBounds(0, 0, 289, 105);
  h.Font()->SetHeight(-12);
  h.SetLabels(0);
  h.SetAttachedVavevOdProc(&p);
  h.Update();
  for (int x : {0, 288}) {
    EXPECT_EQ(RunUp(h, x, 88, clBlack), 89) << x;
    EXPECT_EQ(Px(h, x, 89), clWhite) << x;
  }
  EXPECT_EQ(Px(h, 287, 88), clWhite);
  EXPECT_EQ(Px(h, 288, 104), RGB(255, 255, 255));
  EXPECT_EQ(Px(h, 288, 91), RGB(255, 255, 255));
  EXPECT_EQ(Px(h, 288, 90), clWhite); // above the bar's 14 rows (91..104)
  EXPECT_EQ(Px(h, 144, 104), RGB(128, 128, 128));
  // A font change lays the control out again: a 20-pixel font gives a 24-row colour bar.
  h.Font()->SetHeight(-20);
  EXPECT_EQ(Px(h, 288, 81), RGB(255, 255, 255));
  EXPECT_EQ(RunUp(h, 0, 78, clBlack), 79);
}

TEST(HistogramBox, DestroyedComponentDetaches)
{
  auto img = MakeImage(4, 4, [](int, int) { return TRGB{50, 50, 50}; });
  THistogramBox h(nullptr);
  {
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(img.get());
    h.SetAttachedVavevOdProc(&p);
    h.Update();
  }
  EXPECT_EQ(h.AttachedVavevOdProc(), nullptr);
  h.Update();
  EXPECT_EQ(Px(h, 128, 50), clWhite);
  // Tiny and empty sizes draw without fault.
  h.SetBounds(0, 0, 3, 3);
  h.SetBounds(0, 0, 0, 0);
}
