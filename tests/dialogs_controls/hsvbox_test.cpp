// The HSV colour control: geometry, setters, picking by mouse, and the inverted grips.
#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "imaging/core/iecolor.h"
#include "imaging/dialogs/iehsvbox.h"

namespace {

struct THSVProbe : THSVBox
{
  THSVProbe() : THSVBox(nullptr) {}
  using THSVBox::MouseDown;
  using THSVBox::MouseMove;
  using THSVBox::MouseUp;
};

TColor Hsv(int H, int S, int V)
{
  TRGB c;
  HSV2RGB(c, H, S, V);
  return TRGB2TColor(c);
}

// The square's pixel at (X, Y) for a hue, in a W x H square.
TColor SquarePx(int Hue, int X, int Y, int W, int H)
{
  return Hsv(Hue, static_cast<int>(static_cast<float>(X) * (100.0f / W)),
             static_cast<int>(static_cast<float>(H - 1 - Y) * (100.0f / H)));
}

} // namespace

TEST(HSVBox, NewControlGeometry)
{
  THSVBox b(nullptr);
  EXPECT_EQ(b.Width(), 105);
  EXPECT_EQ(b.Height(), 105);
  EXPECT_EQ(b.Color(), clBlack);
  EXPECT_EQ(b.SquareWidth(), 80);
  TBitmap* bm = b.Bitmap();
  EXPECT_EQ(bm->PixelFormat(), pf24bit);
  // The gap in the background colour, the bar from column 85: red at the bottom.
  EXPECT_EQ(bm->GetPixel(82, 50), ColorToRGB(clBtnFace));
  EXPECT_EQ(bm->GetPixel(90, 100), Hsv(static_cast<int>(4 * (360.0f / 105)), 99, 99));
  // Hue 0's grip outlines the bar's bottom rows, inverted.
  EXPECT_EQ(bm->GetPixel(90, 102), Hsv(static_cast<int>(2 * (360.0f / 105)), 99, 99) ^ 0xFFFFFF);
  EXPECT_EQ(bm->GetPixel(104, 0), Hsv(static_cast<int>(104 * (360.0f / 105)), 99, 99));
  // Hue 0: the square's top-right is red, its bottom row black.
  EXPECT_EQ(bm->GetPixel(79, 0), SquarePx(0, 79, 0, 80, 105));
  EXPECT_EQ(bm->GetPixel(40, 104), clBlack);
  EXPECT_EQ(b.GetColorAt(79, 0), Hsv(0, 99, 99));
  EXPECT_EQ(b.GetColorAt(90, 0), b.Color());
}

TEST(HSVBox, SettersClampAndFireNothing)
{
  THSVBox b(nullptr);
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  struct Case
  {
    int h, s, v, hue, sat, val;
  };
  for (const Case& c :
       std::vector<Case>{{400, -5, 100, 359, 0, 99}, {-1, 150, -7, 0, 99, 0}, {120, 50, 60, 120, 50, 60}}) {
    b.SetHue(c.h);
    b.SetSat(c.s);
    b.SetVal(c.v);
    EXPECT_EQ(b.Hue(), c.hue);
    EXPECT_EQ(b.Sat(), c.sat);
    EXPECT_EQ(b.Val(), c.val);
    EXPECT_EQ(b.Color(), Hsv(c.hue, c.sat, c.val));
    EXPECT_EQ(RGB(b.Red(), b.Green(), b.Blue()), b.Color());
  }
  b.SetRGB(255, 255, 255);
  EXPECT_EQ(b.Sat(), 0);
  EXPECT_EQ(b.Val(), 99);
  EXPECT_EQ(b.Color(), clWhite);
  // A system colour stays one; its components are the resolved colour.
  b.SetColor(clBtnFace);
  EXPECT_EQ(b.Color(), clBtnFace);
  EXPECT_EQ(RGB(b.Red(), b.Green(), b.Blue()), ColorToRGB(clBtnFace));
  EXPECT_EQ(changes, 0);
  // Negative widths are refused.
  b.SetHueBarWidth(-3);
  b.SetBarsDistance(-1);
  EXPECT_EQ(b.HueBarWidth(), 20);
  EXPECT_EQ(b.BarsDistance(), 5);
  // Bars wider than the control leave no square: nothing to draw or pick, and no overflow.
  b.SetHueBarWidth(std::numeric_limits<int>::max());
  b.SetBarsDistance(std::numeric_limits<int>::max());
  EXPECT_LT(b.SquareWidth(), 0);
  EXPECT_EQ(b.GetColorAt(0, 0), b.Color());
  b.XMouseMove(0, 0);
  EXPECT_EQ(changes, 0);
}

TEST(HSVBox, GripsInvertAndRestore)
{
  THSVBox b(nullptr);
  b.SetHue(200);
  b.SetRGB(255, 255, 255); // square grip at the top-left corner; white has hue 0
  EXPECT_EQ(b.Hue(), 0);
  TBitmap* bm = b.Bitmap();
  // The grip's outline (columns -3 and 2, rows -3 and 2) is the inverse of the square under
  // it; inside, the square shows through.
  EXPECT_EQ(bm->GetPixel(2, 0), SquarePx(b.Hue(), 2, 0, 80, 105) ^ 0xFFFFFF);
  EXPECT_EQ(bm->GetPixel(1, 2), SquarePx(b.Hue(), 1, 2, 80, 105) ^ 0xFFFFFF);
  EXPECT_EQ(bm->GetPixel(1, 1), SquarePx(b.Hue(), 1, 1, 80, 105));
  EXPECT_EQ(bm->GetPixel(3, 0), SquarePx(b.Hue(), 3, 0, 80, 105));
  // Drawing the grips twice leaves the picture as it was.
  std::vector<TColor> before;
  for (int y = 0; y < 105; ++y)
    for (int x = 0; x < 105; ++x)
      before.push_back(bm->GetPixel(x, y));
  b.DrawGrips();
  EXPECT_EQ(bm->GetPixel(2, 0), SquarePx(b.Hue(), 2, 0, 80, 105));
  b.DrawGrips();
  size_t i = 0;
  for (int y = 0; y < 105; ++y)
    for (int x = 0; x < 105; ++x)
      ASSERT_EQ(bm->GetPixel(x, y), before[i++]) << x << "," << y;
}

TEST(HSVBox, MousePicking)
{
  THSVProbe b;
  std::vector<TColor> picked;
  b.OnChange = [&](TObject*) { picked.push_back(b.Color()); };
  struct Case
  {
    int x, y; // press point
    int hue, sat, val;
  };
  // The square's top-right corner, its bottom-left, the top and bottom of the bar; presses
  // outside drag to the nearest edge.
  for (const Case& c :
       std::vector<Case>{{79, 0, 0, 99, 99}, {0, 104, 0, 0, 0}, {95, 0, 359, 0, 0}, {95, 104, 0, 0, 0}}) {
    b.MouseDown(mbLeft, ssLeft, c.x, c.y);
    b.MouseUp(mbLeft, 0, c.x, c.y);
    EXPECT_EQ(b.Hue(), c.hue) << c.x << "," << c.y;
    if (c.x < 80) {
      EXPECT_EQ(b.Sat(), c.sat);
      EXPECT_EQ(b.Val(), c.val);
    }
  }
  ASSERT_EQ(picked.size(), 4u);
  EXPECT_EQ(picked[0], 0x0000FF); // pure red
  // A drag in the square leaves it only to its edges; the gap starts nothing.
  b.MouseDown(mbLeft, ssLeft, 40, 50);
  b.MouseMove(ssLeft, 300, -40);
  EXPECT_EQ(b.Sat(), 99);
  EXPECT_EQ(b.Val(), 99);
  b.MouseMove(ssLeft, -10, 500);
  EXPECT_EQ(b.Sat(), 0);
  EXPECT_EQ(b.Val(), 0);
  b.MouseUp(mbLeft, 0, -10, 500);
  const size_t n = picked.size();
  b.MouseDown(mbLeft, ssLeft, 82, 50);
  b.MouseMove(ssLeft, 10, 10);
  b.MouseUp(mbLeft, 0, 10, 10);
  EXPECT_EQ(picked.size(), n);
  // A hue drag stays on the bar.
  b.MouseDown(mbLeft, ssLeft, 100, 52);
  b.MouseMove(ssLeft, 0, 52);
  b.MouseUp(mbLeft, 0, 0, 52);
  EXPECT_EQ(b.Hue(), 359 - static_cast<int>(std::nearbyint(52 / 104.0 * 359)));
  // Sizes too small for a square pick nothing.
  b.SetBounds(0, 0, 20, 20);
  b.MouseDown(mbLeft, ssLeft, 1, 1);
  b.MouseUp(mbLeft, 0, 1, 1);
  EXPECT_EQ(picked.size(), n + 2);
}

// The same picking through the window system's events on the control's widget: the press
// grabs the mouse, so a move far outside still drags and stays inside the square.
TEST(HSVBox, PickingThroughWidgetEvents)
{
  THSVBox b(nullptr);
  b.Widget()->show();
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  auto send = [&](QEvent::Type type, int X, int Y, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QPointF p(X, Y);
    QMouseEvent e(type, p, b.Widget()->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(b.Widget(), &e);
  };
  send(QEvent::MouseButtonPress, 40, 52, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, 500, -100, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 500, -100, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(b.Sat(), 99);
  EXPECT_EQ(b.Val(), 99);
  send(QEvent::MouseMove, 10, 10, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(changes, 2);
}

// Points at the ends of the int range count as the nearest edge, both for a drag and for the
// colour asked of a point; a control placed or sized at those ends keeps within the toolkit's
// range and its picture as large as it is.
TEST(HSVBox, PointsAndPlacesAtTheEndsOfTheRange)
{
  THSVProbe b;
  const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  b.MouseDown(mbLeft, ssLeft, 40, 50);
  b.MouseMove(ssLeft, kMax - 1, kMin);
  EXPECT_EQ(b.Sat(), 99);
  EXPECT_EQ(b.Val(), 99);
  b.MouseMove(ssLeft, kMin, kMax);
  EXPECT_EQ(b.Sat(), 0);
  EXPECT_EQ(b.Val(), 0);
  b.MouseUp(mbLeft, 0, 0, 0);
  b.SetHue(120);
  EXPECT_EQ(b.GetColorAt(kMin, kMin), Hsv(120, 0, 99));
  EXPECT_EQ(b.GetColorAt(79, kMax), Hsv(120, 99, 0));
  b.SetBounds(kMin, kMax, 30, 20);
  EXPECT_LT(b.Left(), 0);
  EXPECT_GT(b.Top(), 0);
  EXPECT_EQ(b.Bitmap()->Width(), 30);
  EXPECT_EQ(b.Bitmap()->Height(), 20);
}

// The setters redraw only what they change (the square only for a new hue, the gap and bar for
// a new background, nothing for a resize the surface bound absorbs): whatever the way to a
// state, the picture is the one a new box given that state shows.
TEST(HSVBox, PictureDependsOnTheStateOnly)
{
  auto picture = [](THSVBox& b) {
    std::vector<TColor> px;
    for (int y = 0; y < b.Bitmap()->Height(); ++y)
      for (int x = 0; x < b.Bitmap()->Width(); ++x)
        px.push_back(b.Bitmap()->GetPixel(x, y));
    return px;
  };
  THSVBox walked(nullptr);
  walked.SetBounds(0, 0, 150, 90);
  walked.SetColor(RGB(30, 200, 90));
  walked.SetHue(300);
  walked.SetBackground(clRed);
  walked.SetHueBarWidth(12);
  walked.SetHueBarWidth(12);
  walked.SetSat(20);
  walked.SetRGB(0, 200, 0); // a new hue
  const int hue = walked.Hue();
  walked.SetRGB(0, 90, 0); // the same hue, darker
  EXPECT_NE(hue, 300);
  EXPECT_EQ(walked.Hue(), hue);
  walked.SetBarsDistance(2); // the square's grip reaches into the bar
  walked.SetVal(99);
  walked.SetSat(99);
  walked.SetBackground(clBlue);
  walked.SetHue(walked.Hue());
  walked.SetBounds(7, 9, 150, 90);
  THSVBox fresh(nullptr);
  fresh.SetBounds(0, 0, 150, 90);
  fresh.SetHueBarWidth(12);
  fresh.SetBarsDistance(2);
  fresh.SetBackground(clBlue);
  fresh.SetHue(walked.Hue());
  fresh.SetSat(walked.Sat());
  fresh.SetVal(walked.Val());
  ASSERT_EQ(picture(walked), picture(fresh));

  // Client sizes past the surface bound that give one surface keep its picture.
  const int kMax = std::numeric_limits<int>::max();
  walked.SetBounds(0, 0, kMax, 3);
  fresh.SetBounds(0, 0, kMax - 1, 3);
  walked.SetBounds(0, 0, kMax - 1, 3);
  EXPECT_EQ(walked.Bitmap()->Width(), 16384);
  EXPECT_EQ(picture(walked), picture(fresh));
}
