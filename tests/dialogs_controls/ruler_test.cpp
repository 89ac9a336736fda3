// The ruler control: scale and pixel mapping, grips and their limits, labels, and the mouse
// driven through the control's own handlers (offscreen Qt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/dialogs/iehistogrambox.h"
#include "imaging/dialogs/iehsvbox.h"
#include "imaging/dialogs/ierulerbox.h"
#include "platform/rtl/exceptions.h"

namespace {

// Drives the protected mouse handlers as the window system would.
struct TRulerProbe : TRulerBox
{
  TRulerProbe() : TRulerBox(nullptr) {}
  using TRulerBox::MouseDown;
  using TRulerBox::MouseMove;
  using TRulerBox::MouseUp;
};

// The levels ruler of the previews dialog: 289 pixels for 0..255.
void MakeLevels(TRulerBox& r)
{
  r.SetBounds(0, 0, 289, 40);
  r.SetViewMin(0);
  r.SetViewMax(255);
  r.SetFitInView(true);
}

TColor PixelAt(TRulerBox& r, int X, int Y)
{
  return r.Bitmap()->GetPixel(X, Y);
}

} // namespace

TEST(RulerBox, NewControlDefaults)
{
  TRulerBox r(nullptr);
  EXPECT_EQ(r.Width(), 300);
  EXPECT_EQ(r.Height(), 40);
  EXPECT_EQ(r.Bitmap()->Width(), 300);
  EXPECT_EQ(r.Bitmap()->PixelFormat(), pf24bit);
  EXPECT_EQ(r.GripsCount(), 1);
  EXPECT_EQ(r.GripBaseDim(), 12);
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 1.0);
  EXPECT_DOUBLE_EQ(r.Frequency(), 10.0);
  EXPECT_DOUBLE_EQ(r.LabelFreq(), 40.0);
  // A font of height -11 gives a band of trunc(11 x 1.7) + 3 pixels; none without the scale.
  r.Font()->SetHeight(-11);
  EXPECT_EQ(r.GetRulerHeight(), 21);
  r.SetRuler(false);
  EXPECT_EQ(r.GetRulerHeight(), 0);
}

TEST(RulerBox, FitInViewMapsLevelsToPixels)
{
  TRulerBox r(nullptr);
  MakeLevels(r);
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 289.0 / 255.0);
  r.SetGripsPos(0, 128);
  EXPECT_EQ(r.GetXGripPos(0), 145);
  EXPECT_EQ(r.ValueToPixel(256), 290); // the last label sits beyond the last pixel
  EXPECT_NEAR(r.GetWidthInUnit(), 255.0, 1e-9);
  // The grip is drawn there: the triangle's tip column holds the grip colour under the band.
  r.SetGripsCol(0, clRed);
  const int R = r.GetRulerHeight();
  EXPECT_EQ(PixelAt(r, 145, R + (39 - R) * 3 / 4), clRed);
  // A resize refits.
  r.SetBounds(0, 0, 510, 40);
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 2.0);
}

TEST(RulerBox, WindowShowsTheBitmap)
{
  TRulerBox r(nullptr);
  MakeLevels(r);
  r.SetGripsCol(0, clRed);
  r.SetGripsPos(0, 100);
  r.Widget()->show();
  const QImage shot = r.Widget()->grab().toImage();
  ASSERT_EQ(shot.width(), 289);
  for (int y = 0; y < 40; y += 3)
    for (int x = 0; x < 289; x += 7) {
      const TColor c = PixelAt(r, x, y);
      ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFF, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFFu)
          << x << "," << y;
    }
}

TEST(RulerBox, LabelsAndTicks)
{
  TRulerBox r(nullptr);
  struct Case
  {
    bool hex;
    double v;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{true, 255, "FF"},
                                         {true, 0, "0"},
                                         {true, -16, "-10"},
                                         {true, 0x123456789, "123456789"},
                                         {false, 32, "32"},
                                         {false, 0.5, "0.5"},
                                         {false, -12.25, "-12.25"},
                                         {false, 1e20, "1E+020"}}) {
    r.SetHexLabels(c.hex);
    EXPECT_EQ(r.LabelText(c.v), c.text) << c.v;
  }
  // Ticks every 16 units, labels every 32: a small tick is shorter than a labelled one.
  r.SetHexLabels(false);
  r.Font()->SetHeight(-11);
  MakeLevels(r);
  r.SetRulerColor(clWhite);
  r.Font()->SetColor(clBlack);
  r.SetFrequency(16);
  r.SetLabelFreq(32);
  const int R = r.GetRulerHeight(); // 21: ticks of 5 and 10 pixels up from row 21
  const int small = r.ValueToPixel(16), labelled = r.ValueToPixel(64);
  EXPECT_EQ(PixelAt(r, small, R - 4), clBlack);
  EXPECT_EQ(PixelAt(r, small, R - 6), clWhite);
  EXPECT_EQ(PixelAt(r, labelled, R - 6), clBlack);

  // The end labels stay whole inside the ruler: "255" ends at the right edge (it was centred on
  // the last pixel, cut to "25"), "0" starts at the left one.
  r.SetLabelFreq(255);
  r.Bitmap()->Canvas()->SetFont(r.Font());
  const int w = r.Bitmap()->Canvas()->TextWidth("255"), W = r.Width();
  int first = W, last = -1;
  for (int y = 0; y < R - 10; ++y)
    for (int x = W / 2; x < W; ++x)
      if (PixelAt(r, x, y) == clBlack) first = std::min(first, x), last = std::max(last, x);
  EXPECT_LE(first, W - w * 3 / 4) << "\"255\" is cut: its text starts at " << first << " of " << W;
  EXPECT_LT(last, W);
}

TEST(RulerBox, GripLimitsAndEvents)
{
  TRulerBox r(nullptr);
  MakeLevels(r);
  std::vector<std::pair<int, double>> moves;
  r.OnRulerPosChange = [&](TObject*, int g) { moves.push_back({g, r.GetGripsPos(g)}); };
  r.SetGripsPos(0, 300);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(0), 255);
  // Reported twice, the clamped value first.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_DOUBLE_EQ(moves[0].second, 255);
  // New grips: at 0, in the background colour, with the view's limits.
  r.SetBackground(clYellow);
  r.SetGripsCount(2);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(1), 0);
  EXPECT_EQ(r.GetGripsCol(1), clYellow);
  EXPECT_DOUBLE_EQ(r.GetGripsMax(1), 255);
  // Narrowing one grip's range clamps it.
  r.SetGripsPos(1, 200);
  r.SetGripsMax(1, 100);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(1), 100);
  // Indexes past the list: getters 0, setters ignored; a negative index is an error.
  r.SetGripsPos(5, 10);
  EXPECT_EQ(r.GetGripsPos(5), 0);
  EXPECT_EQ(r.GetGripsCol(5), 0);
  EXPECT_THROW(r.GetGripsPos(-1), EListError);
  // Without limits (max <= min) a grip goes anywhere.
  r.SetGripsMin(0, 10);
  r.SetGripsMax(0, 10);
  r.SetGripsPos(0, -1000);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(0), -1000);
  r.SetGripsCount(0);
  EXPECT_EQ(r.GetClickedGrip(10, 35), -1);
}

TEST(RulerBox, AbsurdScalesNeitherDivideNorLoop)
{
  TRulerBox r(nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -1.0, nan, inf}) {
    r.SetDotPerUnit(v);
    r.SetFrequency(v);
    r.SetLabelFreq(v);
  }
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 1.0);
  EXPECT_DOUBLE_EQ(r.Frequency(), 10.0);
  EXPECT_DOUBLE_EQ(r.LabelFreq(), 40.0);
  // Ticks far denser than pixels, far-off views and an empty fit range still draw at once.
  r.SetFrequency(1e-12);
  r.SetViewPos(1e300);
  r.SetViewPos(-1e300);
  r.SetViewMin(5);
  r.SetViewMax(5);
  r.SetFitInView(true);
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 1.0);
  r.SetGripsPos(0, 1e308);
  (void)r.GetXGripPos(0);
  r.SetBounds(0, 0, 0, 0);
  r.SetBounds(0, 0, 50, 2);
  for (int dim : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 0, -7}) {
    r.SetGripBaseDim(dim);
    for (TGripKind k : {gkTriangle, gkArrow, gkArrow2})
      r.SetGripsKind(0, k);
    (void)r.GetClickedGrip(10, 1);
  }
}

TEST(RulerBox, GripShapes)
{
  TRulerBox r(nullptr);
  r.SetBounds(0, 0, 300, 40);
  r.Font()->SetHeight(-11); // R = 21
  r.SetGripsPos(0, 100);
  std::vector<TPoint> p;
  struct Case
  {
    TGripKind kind;
    TGripsDir dir;
    std::vector<TPoint> pts;
  };
  for (const Case& c : std::vector<Case>{
           {gkTriangle, gdUp, {{94, 39}, {106, 39}, {100, 21}}},
           {gkLeftTriangle, gdUp, {{94, 39}, {100, 39}, {100, 21}}},
           {gkRightTriangle, gdDown, {{100, 0}, {106, 0}, {100, 18}}},
           {gkArrow, gdUp, {{97, 39}, {103, 39}, {103, 27}, {106, 27}, {100, 21}, {94, 27}, {97, 27}}},
           {gkArrow, gdDown, {{97, 0}, {103, 0}, {103, 12}, {106, 12}, {100, 18}, {94, 12}, {97, 12}}},
           {gkArrow2, gdUp, {{94, 39}, {106, 39}, {106, 30}, {100, 21}, {94, 30}}}}) {
    r.SetGripsKind(0, c.kind);
    r.SetGripsDir(c.dir);
    r.GetGripPoly(0, p);
    ASSERT_EQ(p.size(), c.pts.size()) << int(c.kind);
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].X, c.pts[i].X) << int(c.kind) << " point " << i;
      EXPECT_EQ(p[i].Y, c.pts[i].Y) << int(c.kind) << " point " << i;
    }
  }
  // Vertical: along and across swap; the rectangle ends one past the largest coordinates.
  r.SetBounds(0, 0, 40, 300);
  r.SetRulerDir(rdVertical);
  r.SetGripsDir(gdUp);
  r.SetGripsKind(0, gkTriangle);
  TRect rc;
  r.GetGripRect(0, rc);
  EXPECT_EQ(rc.Left, 21);
  EXPECT_EQ(rc.Top, 94);
  EXPECT_EQ(rc.Right, 40);
  EXPECT_EQ(rc.Bottom, 107);
  EXPECT_EQ(r.GetClickedGrip(30, 100), 0);
}

TEST(RulerBox, MouseClicksAndDrags)
{
  TRulerProbe r;
  r.SetBounds(0, 0, 300, 40);
  r.Font()->SetHeight(-11);
  std::vector<double> clicks;
  int gripClicks = 0, dbl = 0, moves = 0;
  r.OnRulerClick = [&](TObject*, double v) { clicks.push_back(v); };
  r.OnRulerGripClick = [&](TObject*, int) { ++gripClicks; };
  r.OnRulerGripDblClick = [&](TObject*, int) { ++dbl; };
  r.OnRulerPosChange = [&](TObject*, int) { ++moves; };
  // The scale at pixel 100 with 2 pixels a unit from 10 is value 60.
  r.SetDotPerUnit(2);
  r.SetViewPos(10);
  r.MouseDown(mbLeft, ssLeft, 100, 5);
  r.MouseUp(mbLeft, 0, 100, 5);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_DOUBLE_EQ(clicks[0], 60);
  // Press and release on a grip: a click; a right button does nothing.
  r.SetGripsPos(0, 60); // pixel 100
  moves = 0;
  r.MouseDown(mbRight, ssRight, 100, 35);
  r.MouseUp(mbRight, 0, 100, 35);
  r.MouseDown(mbLeft, ssLeft, 100, 35);
  r.MouseUp(mbLeft, 0, 100, 35);
  EXPECT_EQ(gripClicks, 1);
  EXPECT_EQ(moves, 0);
  r.MouseDown(mbLeft, ssLeft | ssDouble, 100, 35);
  r.MouseUp(mbLeft, 0, 100, 35);
  EXPECT_EQ(dbl, 1);
  // A drag moves the grip with the pointer, reports each step, and is no click unless it ends
  // where it started.
  gripClicks = 0;
  r.MouseDown(mbLeft, ssLeft, 102, 35);
  for (int x = 110; x <= 140; x += 10)
    r.MouseMove(ssLeft, x, 35);
  EXPECT_EQ(moves, 4);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(0), (140 + 100 - 102) / 2.0 + 10);
  r.MouseUp(mbLeft, 0, 140, 35);
  EXPECT_EQ(gripClicks, 0);
  r.MouseDown(mbLeft, ssLeft, 138, 35);
  r.MouseMove(ssLeft, 150, 35);
  r.MouseMove(ssLeft, 138, 35);
  r.MouseUp(mbLeft, 0, 138, 35);
  EXPECT_EQ(gripClicks, 1);
  // Moves without a press do nothing.
  moves = 0;
  r.MouseMove(0, 10, 35);
  EXPECT_EQ(moves, 0);
}

TEST(RulerBox, DragPastTheEndScrollsOnATimer)
{
  TRulerProbe r;
  r.SetBounds(0, 0, 200, 40);
  r.SetViewMin(0);
  r.SetViewMax(1000);
  r.SetGripsPos(0, 100);
  int moves = 0;
  r.OnRulerPosChange = [&](TObject*, int) { ++moves; };
  r.MouseDown(mbLeft, ssLeft, 100, 35);
  r.MouseMove(ssLeft, 250, 35); // past the right end
  EXPECT_TRUE(r.AutoScrolling());
  // The loop runs from the event loop: this thread gets control back, and the view advances.
  QElapsedTimer t;
  t.start();
  while (r.ViewPos() < 20 && t.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_GE(r.ViewPos(), 20);
  EXPECT_GE(moves, 20);
  // The grip stays at the ruler's end while the view scrolls under it.
  EXPECT_NEAR(r.GetGripsPos(0), r.ViewPos() + 200, 1.0);
  // Back inside: the scrolling stops; the release ends everything.
  r.MouseMove(ssLeft, 150, 35);
  EXPECT_FALSE(r.AutoScrolling());
  r.MouseMove(ssLeft, -30, 35);
  EXPECT_TRUE(r.AutoScrolling());
  const double before = r.ViewPos();
  r.MouseUp(mbLeft, 0, -30, 35);
  EXPECT_FALSE(r.AutoScrolling());
  EXPECT_LT(r.ViewPos(), before + 1e-9);
  // Scrolling back stops at the view's lower limit.
  r.MouseDown(mbLeft, ssLeft, r.GetXGripPos(0), 35);
  r.MouseMove(ssLeft, -30, 35);
  t.restart();
  while (r.ViewPos() > 0 && t.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_DOUBLE_EQ(r.ViewPos(), 0);
  // Held there, nothing moves and nothing more is reported, however many ticks come: events
  // are taken for a tenth of a second (ten ticks when the machine is idle, fewer or more at
  // once under load; the count must not depend on how many there were).
  const double grip = r.GetGripsPos(0);
  moves = 0;
  t.restart();
  while (t.elapsed() < 100)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(r.AutoScrolling());
  EXPECT_LE(moves, 1);
  EXPECT_DOUBLE_EQ(r.GetGripsPos(0), grip);
  r.MouseUp(mbLeft, 0, -30, 35);
  // A handler that removes the grips mid-drag ends the scrolling safely.
  r.MouseDown(mbLeft, ssLeft, r.GetXGripPos(0), 35);
  r.OnRulerPosChange = [&](TObject*, int) { r.SetGripsCount(0); };
  r.MouseMove(ssLeft, 250, 35);
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(r.GripsCount(), 0);
  r.MouseUp(mbLeft, 0, 250, 35);
}

// A drawn control sized beyond any screen paints into a bounded picture (the toolkit lets a
// control grow to 16777215 pixels a side).
TEST(DrawnControls, PicturesOfAbsurdSizesAreBounded)
{
  TRulerBox ruler(nullptr);
  THistogramBox histogram(nullptr);
  THSVBox hsv(nullptr);
  TCustomControl* const controls[] = {&ruler, &histogram, &hsv};
  TBitmap* const pictures[] = {ruler.Bitmap(), histogram.Bitmap(), hsv.Bitmap()};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    controls[i]->SetBounds(0, 0, std::numeric_limits<int>::max(), 2);
    EXPECT_EQ(pictures[i]->Width(), 16384);
    EXPECT_EQ(pictures[i]->Height(), 2);
    controls[i]->SetBounds(0, 0, 300, 40);
    EXPECT_EQ(pictures[i]->Width(), 300);
  }
  int w = 0, h = 0;
  BoundedSurfaceSize(16000, 16000, w, h);
  EXPECT_EQ(w, 16000);
  EXPECT_EQ(h, (1 << 25) / 16000);
  // The window's own surface is bounded alike.
  ruler.SetBounds(0, 0, std::numeric_limits<int>::max(), 2);
  EXPECT_EQ(ruler.Canvas()->Bitmap()->Width(), 16384);
}

// Every pixel of the ruler's picture, row by row.
std::vector<TColor> Picture(TRulerBox& r)
{
  std::vector<TColor> px;
  for (int y = 0; y < r.Bitmap()->Height(); ++y)
    for (int x = 0; x < r.Bitmap()->Width(); ++x)
      px.push_back(PixelAt(r, x, y));
  return px;
}

// A new ruler draws itself once, at its first size, and a resize the surface bound absorbs
// leaves the picture as it is: both are the picture a full redraw makes.
TEST(RulerBox, PictureAsRedrawn)
{
  TRulerBox r(nullptr);
  const std::vector<TColor> drawn = Picture(r);
  EXPECT_NE(std::count(drawn.begin(), drawn.end(), drawn.front()), long(drawn.size())) << "a blank picture";
  r.Update();
  EXPECT_EQ(Picture(r), drawn);
  const int kMax = std::numeric_limits<int>::max();
  r.SetBounds(0, 0, kMax, 40);
  const std::vector<TColor> wide = Picture(r);
  r.SetBounds(0, 0, kMax - 5, 40);
  EXPECT_EQ(r.Bitmap()->Width(), 16384);
  EXPECT_EQ(Picture(r), wide);
  r.Update();
  EXPECT_EQ(Picture(r), wide);
}

// Labels are placed by their widths in the font they are drawn in now: a ruler whose font or
// direction changed after its labels were measured draws as a new ruler made that way.
TEST(RulerBox, LabelsMeasuredInTheCurrentFont)
{
  auto shape = [](TRulerBox& r, int Height, TRulerDir Dir) {
    r.SetBounds(0, 0, Dir == rdHorizontal ? 300 : 60, Dir == rdHorizontal ? 60 : 300);
    r.SetRulerDir(Dir);
    r.SetLabelFreq(25);
    r.Font()->SetHeight(Height);
  };
  TRulerBox walked(nullptr);
  walked.SetLabelFreq(25);
  for (TRulerDir dir : {rdHorizontal, rdVertical}) {
    for (int height : {-9, -23}) {
      SCOPED_TRACE(height);
      shape(walked, height, dir);
      // (Its labels measured in this font from the start.)
      TRulerBox fresh(nullptr);
      fresh.Font()->SetHeight(height);
      shape(fresh, height, dir);
      ASSERT_EQ(Picture(walked), Picture(fresh));
    }
  }
  walked.Font()->SetName("Monospace");
  TRulerBox fresh(nullptr);
  fresh.Font()->SetName("Monospace");
  shape(fresh, -23, rdVertical);
  EXPECT_EQ(Picture(walked), Picture(fresh));
}

// A change of the grips alone redraws their band and one of the scale alone the scale, each
// only while the labels stay in the scale's band: walked through such changes, in every
// direction, in a font whose labels fit and on a band too short for them, the ruler shows the
// picture of a new ruler given the final state and redrawn whole.
TEST(RulerBox, PartsRedrawnAloneAsAWhole)
{
  struct TShape
  {
    TRulerDir Dir;
    TGripsDir Grips;
    int Across, FontHeight;
  };
  const TShape shapes[] = {{rdHorizontal, gdUp, 40, -9}, {rdHorizontal, gdDown, 40, -9},
                           {rdVertical, gdUp, 60, -9},   {rdVertical, gdDown, 60, -11},
                           {rdHorizontal, gdUp, 14, -9}, {rdHorizontal, gdDown, 12, -23},
                           {rdHorizontal, gdUp, 40, 0}};
  const auto shape = [](TRulerBox& r, const TShape& s) {
    r.Font()->SetHeight(s.FontHeight);
    r.SetRulerDir(s.Dir);
    r.SetGripsDir(s.Grips);
    r.SetBounds(0, 0, s.Dir == rdHorizontal ? 240 : s.Across, s.Dir == rdHorizontal ? s.Across : 240);
    r.SetGripsCount(3);
    r.SetViewMax(255);
  };
  // The final state, set on the new ruler in one go.
  const auto final = [](TRulerBox& r) {
    r.SetGripsPos(0, 40);
    r.SetGripsPos(1, 128);
    r.SetGripsPos(2, 250);
    r.SetGripsCol(1, clRed);
    r.SetGripsKind(2, gkArrow);
    r.SetGripsKind(0, gkArrow2);
    r.SetGripBaseDim(16);
    r.SetBackground(clYellow);
    r.SetFrequency(5);
    r.SetLabelFreq(64);
    r.SetHexLabels(true);
    r.SetRulerColor(clAqua);
  };
  for (const TShape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "dir " << int(s.Dir) << " grips " << int(s.Grips) << " across "
                                    << s.Across << " font " << s.FontHeight);
    TRulerProbe walked;
    shape(walked, s);
    walked.SetGripsPos(0, 200);
    walked.SetGripsPos(2, 10);
    walked.SetLabelFreq(16);
    walked.SetGripsCol(1, clBlue);
    walked.SetBackground(clGreen);
    walked.SetGripBaseDim(30);
    walked.SetFrequency(2);
    walked.SetRulerColor(clRed);
    // A grip dragged along the ruler.
    const int along = walked.GetXGripPos(0), across = s.Grips == gdUp ? (s.Across - 3) : 2;
    const auto point = [&](int a) { return s.Dir == rdHorizontal ? TPoint{a, across} : TPoint{across, a}; };
    TRect grip;
    walked.GetGripRect(0, grip);
    const TPoint from{(grip.Left + grip.Right) / 2, (grip.Top + grip.Bottom) / 2};
    walked.MouseDown(mbLeft, 0, from.X, from.Y);
    for (int a = along; a > along - 30; a -= 7) {
      const TPoint p = point(a);
      walked.MouseMove(ssLeft, p.X + (from.X - point(along).X), p.Y + (from.Y - point(along).Y));
    }
    walked.MouseUp(mbLeft, 0, from.X, from.Y);
    final(walked);
    // Ending on changes of the grips alone, after the scale's.
    walked.SetGripsPos(1, 7);
    walked.SetBackground(clNavy);
    walked.SetGripsPos(1, 128);
    walked.SetBackground(clYellow);
    TRulerBox fresh(nullptr);
    shape(fresh, s);
    final(fresh);
    fresh.Update();
    ASSERT_EQ(Picture(walked), Picture(fresh));
  }
}
