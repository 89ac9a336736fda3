// Texts far longer than their box: only what can reach the box is laid out and drawn, and what
// shows is what the whole text shows there (a straight line, a line label, a memo), and a
// curve drawn onto a small target is the corner of the same curve drawn onto a large one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/vect/ietextcontrol.h"
#include "tests/vect_draw/draw_fixture.h"

namespace {

std::string Repeat(const std::string& Unit, size_t Count)
{
  std::string s;
  s.reserve(Unit.size() * Count);
  for (size_t i = 0; i < Count; i++)
    s += Unit;
  return s;
}

// One object of the given kind and text, painted alone onto a white raster of w x h at bitmap
// coordinates, without antialiasing.
std::unique_ptr<TBitmap> PaintOne(TIEVObjectKind Kind, TRect R, const std::string& Text, TIEAlignment Align,
                                  int w, int h, bool Curve = false)
{
  EnsureApplication();
  TVavevOdVect v(nullptr);
  v.GetIEBitmap()->Allocate(w, h, ie24RGB);
  v.GetIEBitmap()->Fill(clWhite);
  const int32_t o = v.AddNewObject();
  v.SetObjKind(o, Kind);
  v.SetObjRect(o, R);
  v.SetObjText(o, Text);
  v.SetObjTextAlign(o, Align);
  v.SetObjFontHeight(o, -13);
  v.SetObjBrushStyle(o, bsClear);
  if (Curve) v.SetObjTextCurveShape(o, iecEllipse, 30, false);
  auto t = Raster(w, h, clWhite);
  v.DrawObjectAll(v.GetIEBitmap(), true, t.get(), false, -1);
  return t;
}

// The pixels of the top-left w x h of two rasters that differ.
int Differ(const TBitmap& A, const TBitmap& B, int w, int h)
{
  int n = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      n += (A.GetPixel(x, y) & 0xFFFFFF) != (B.GetPixel(x, y) & 0xFFFFFF);
  return n;
}

int Inked(const TBitmap& A)
{
  int n = 0;
  for (int y = 0; y < A.Height(); y++)
    for (int x = 0; x < A.Width(); x++)
      n += (A.GetPixel(x, y) & 0xFFFFFF) != clWhite;
  return n;
}

} // namespace

// The box shows the same characters in the same places whether the text ends just past it or
// runs on for thousands of characters: left-aligned shows the start, right-aligned the end.
TEST(VectLongText, ALongLineShowsWhatTheWholeLineShows)
{
  // Digits and spaces: no pair of them is kerned, so the whole line is the sum of its characters.
  const std::string unit = "0123456789 ", tail = "99 88";
  const struct
  {
    TIEVObjectKind Kind;
    TIEAlignment Align;
    TRect Box;
  } rows[] = {{iekTEXT, iejLeft, {10, 10, 290, 60}},
              {iekTEXT, iejRight, {10, 10, 290, 60}},
              {iekTEXT, iejCenter, {10, 10, 290, 60}},
              {iekLINELABEL, iejLeft, {150, 100, 250, 160}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.Kind) + " " + std::to_string(r.Align));
    // Far past the box on the side that does not show, and short on the other.
    const bool endShows = r.Align == iejRight;
    const std::string shortText = endShows ? Repeat(unit, 40) + tail : tail + Repeat(unit, 40);
    const std::string longText = endShows ? Repeat(unit, 3000) + tail : tail + Repeat(unit, 3000);
    if (r.Align == iejCenter) {
      // The middle shows: the same middle, with as much on either side.
      const std::string s = Repeat(unit, 40) + tail + Repeat(unit, 40);
      const std::string l = Repeat(unit, 3000) + tail + Repeat(unit, 3000);
      const auto a = PaintOne(r.Kind, r.Box, s, r.Align, 300, 200),
                 b = PaintOne(r.Kind, r.Box, l, r.Align, 300, 200);
      EXPECT_GT(Inked(*a), 200);
      EXPECT_EQ(Differ(*a, *b, 300, 200), 0);
      continue;
    }
    const auto a = PaintOne(r.Kind, r.Box, shortText, r.Align, 300, 200);
    const auto b = PaintOne(r.Kind, r.Box, longText, r.Align, 300, 200);
    EXPECT_GT(Inked(*a), 200);
    EXPECT_EQ(Differ(*a, *b, 300, 200), 0);
  }
}

// A memo of thousands of lines draws the lines its box shows, as a memo of just those lines.
TEST(VectLongText, ALongMemoShowsItsFirstLines)
{
  const std::string line = "A memo line of some words\n";
  const auto a = PaintOne(iekMEMO, {10, 10, 250, 150}, Repeat(line, 20), iejLeft, 300, 200);
  const auto b = PaintOne(iekMEMO, {10, 10, 250, 150}, Repeat(line, 20000), iejLeft, 300, 200);
  EXPECT_GT(Inked(*a), 500);
  EXPECT_EQ(Differ(*a, *b, 300, 200), 0);
}

// A paint-only layout sizes its caches as its walk goes: a box showing thousands of characters
// of wrapped words (past its first cache), at zoom 1 and zoomed, draws what the layout that
// keeps every character's place draws.
TEST(VectLongText, APaintOnlyLayoutDrawsWhatTheFullLayoutDraws)
{
  EnsureApplication();
  const std::string text = Repeat("words wrap over many lines, ", 4000);
  for (const double zoom : {1.0, 1.5}) {
    SCOPED_TRACE(zoom);
    std::unique_ptr<TBitmap> out[2];
    for (const bool paintOnly : {false, true}) {
      TIETextLayout t;
      t.TextBuf = text;
      t.TextLen = int32_t(text.size());
      t.ZoomFactor = zoom;
      t.DefaultFont.SetName("DejaVu Sans");
      t.DefaultFont.SetHeight(-9);
      t.DefaultFont.SetColor(clBlack);
      t.FillBrush.SetStyle(bsClear);
      t.DefaultAlign = iejJustify;
      t.PaintOnly = paintOnly;
      t.Init();
      out[paintOnly] = Raster(900, 700, clWhite);
      t.PaintTo(out[paintOnly]->Canvas(), 5, 5, 580, 440);
    }
    EXPECT_GT(Inked(*out[1]), 20000);
    EXPECT_EQ(Differ(*out[0], *out[1], 900, 700), 0);
  }
}

// Characters along a curve that cannot reach the target are passed over: the part of the curve
// on a small target is drawn as on a large one.
TEST(VectLongText, ACurveOnASmallTargetIsTheCornerOfTheLargeOne)
{
  const std::string text = "Characters along an ellipse, turned each its own way. ";
  for (const TRect box : {TRect{20, 20, 380, 280}, TRect{-10, -20, 390, 290}}) {
    SCOPED_TRACE(box.Left);
    const auto large = PaintOne(iekTEXT, box, text, iejLeft, 400, 300, true);
    const auto small = PaintOne(iekTEXT, box, text, iejLeft, 200, 150, true);
    EXPECT_GT(Inked(*small), 100);
    EXPECT_EQ(Differ(*large, *small, 200, 150), 0);
  }
}
