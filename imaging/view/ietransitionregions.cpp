// The 79 table effects that reveal the next image through a clipping region growing with the
// progress: bars, shreds, speckles, curved and circular wipes, triangles, sweeps, rotating
// shapes, blinds and rectangles. Each builds its region, clips the frame's canvas to it and
// draws the next image at (0, 0).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/view/ietransitioneffects.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/sysutils.h"

namespace {
// A region owned here, grown by union. Its polygons are rasterised over the frame only (all the
// clip can show): a sweep's circle around a long thin frame would otherwise span the square of
// its length.
class TRegion
{
public:
  // Starts from an empty region, since CombineRgn needs an existing region as its destination.
  // Frame is kept as the bounds within which Triangle and Polygon are rasterised.
  explicit TRegion(const TRect& Frame) : FH(CreateRectRgn(0, 0, 0, 0)), FFrame(Frame) {}
  // Takes over H, which the destructor deletes, so the caller must not delete it. FFrame keeps its
  // default here; the regions built this way are rounded rectangles to which no polygon is added.
  explicit TRegion(HRGN H) : FH(H) {}
  ~TRegion() { DeleteObject(FH); }
  // Copying is barred because two objects holding the same handle would both delete it.
  TRegion(const TRegion&) = delete;
  TRegion& operator=(const TRegion&) = delete;
  // Lends the handle; it stays owned by this object and is valid as long as the object lives.
  HRGN Handle() const { return FH; }
  // Unites R into this region and deletes it, so callers can pass a freshly created region
  // straight in and must not use it afterwards.
  void Add(HRGN R)
  {
    CombineRgn(FH, FH, R, RGN_OR);
    DeleteObject(R);
  }
  // As the platform's rectangle regions, the corners may come in any order.
  void Rect(int l, int t, int r, int b)
  {
    // Random offsets can push one edge past the other: a shred asking for 0 to -20 becomes -20 to
    // 0, which lies outside the frame and shows nothing.
    Add(CreateRectRgn(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)));
  }
  void Triangle(int x1, int y1, int x2, int y2, int x3, int y3)
  {
    const TPoint p[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
    // With the WINDING rule the order of the corners, clockwise or not, does not matter.
    Add(CreatePolygonRgnWithin(p, 3, WINDING, FFrame));
  }
  void Polygon(const std::vector<TPoint>& P)
  {
    Add(CreatePolygonRgnWithin(P.data(), static_cast<int>(P.size()), WINDING, FFrame));
  }
  // Merges Other into this region by Mode and leaves Other unchanged and still the owner of its
  // handle.
  void Combine(const TRegion& Other, int Mode) { CombineRgn(FH, FH, Other.FH, Mode); }

private:
  HRGN FH;
  TRect FFrame{};
};

// Last step of the effects here: whatever the region covers receives the next image, unscaled, and
// the rest of the canvas stays as it was.
void DrawThrough(TCanvas* Canvas, TBitmap* Next, const TRegion& Region)
{
  HDC dc = Canvas->Handle();
  // The device context takes a copy of the region, so the TRegion may be destroyed once the
  // drawing is done.
  SelectClipRgn(dc, Region.Handle());
  Canvas->Draw(0, 0, Next);
  // Passing null removes the clip. Without this, later drawing on the same canvas would stay
  // confined to this frame's region.
  SelectClipRgn(dc, nullptr);
}

void RoundRectEffect(TCanvas* Canvas, TBitmap* Next, int l, int t, int r, int b, int ew, int eh)
{
  // ew and eh are the full width and height of the ellipse that rounds the corners, not its radii.
  // The new region is handed to g, which frees it on return.
  TRegion g(CreateRoundRectRgn(l, t, r, b, ew, eh));
  DrawThrough(Canvas, Next, g);
}

// Rows of 5 pixels on a period of 10 growing from the side RowMode names (1 right, 2 left,
// 3 both alternately, 4 left then right, 5 right then left), then columns likewise.
void BarsRegion(TRegion& g, int XExt, int YExt, int Width, int Height, int RowMode, int ColumnMode, int Snap)
{
  // A mode of 0 leaves the axis out. The extent runs to twice the width for the one-sided modes:
  // up to Width it drives the first set of rows, and beyond Width the second set.
  if (RowMode >= 1 && RowMode <= 5) {
    if (XExt > Width) {
      for (int i = 5; i < Height + 5; i += 10) {
        // The first set is complete by now. With Width = 640 and XExt = 960 it spans the frame,
        // and the second set has grown by 960 - 640 = 320, from the right for modes 1 and 4 and
        // from the left for modes 2 and 5. Mode 3 adds nothing here; its callers pass extents that
        // stop at Width.
        g.Rect(0, i - 5, Width, i);
        if (RowMode == 1 || RowMode == 4)
          g.Rect(2 * Width - XExt, i, Width, i + 5);
        else if (RowMode == 2 || RowMode == 5)
          g.Rect(0, i, XExt - Width, i + 5);
      }
    } else {
      for (int i = 0; i < Height + 5; i += 10) {
        // Completes the set once less than Snap is missing: with Snap = 7 and Width = 640, an
        // extent of 634 jumps to 640, while 633 stays. XExt is a local copy, so the caller's value
        // is unaffected.
        if (Width < Snap + XExt) XExt = Width;
        if (RowMode == 1 || RowMode == 5)
          g.Rect(Width - XExt, i, Width, i + 5);
        else if (RowMode == 2 || RowMode == 4)
          g.Rect(0, i, XExt, i + 5);
        else {
          // Mode 3 grows both sets at once from opposite sides, so an extent of Width already
          // covers the frame.
          g.Rect(0, i + 5, XExt, i + 10);
          g.Rect(Width - XExt, i, Width, i + 5);
        }
      }
    }
  }
  // The column pass adds to the same region, so where both modes are set the result is the union
  // of rows and columns.
  if (ColumnMode >= 1 && ColumnMode <= 5) {
    if (YExt > Height) {
      for (int j = 5; j < Width + 5; j += 10) {
        g.Rect(j - 5, 0, j, Height);
        if (ColumnMode == 1 || ColumnMode == 4)
          g.Rect(j, 2 * Height - YExt, j + 5, Height);
        else if (ColumnMode == 2 || ColumnMode == 5)
          g.Rect(j, 0, j + 5, YExt - Height);
      }
    } else {
      for (int j = 0; j < Width + 5; j += 10) {
        if (Height < Snap + YExt) YExt = Height;
        if (ColumnMode == 1 || ColumnMode == 5)
          g.Rect(j, Height - YExt, j + 5, Height);
        else if (ColumnMode == 2 || ColumnMode == 4)
          g.Rect(j, 0, j + 5, YExt);
        else {
          // Neighbouring columns grow from the top and from the bottom, as the rows of mode 3 do
          // from left and right.
          g.Rect(j + 5, 0, j + 10, YExt);
          g.Rect(j, Height - YExt, j + 5, Height);
        }
      }
    }
  }
}

// Ragged bands: 1 from the right (bottom), 2 from the left (top), 3 out from the centre line,
// 4 in to it.
void ShreddedRegion(TRegion& g, int XExt, int YExt, int Width, int Height, int RowMode, int ColumnMode)
{
  if (RowMode >= 1 && RowMode <= 4) {
    // Bound of the random offsets: 91 pixels for a width of 640, and 0 as soon as XExt reaches
    // Width.
    const int J = XExt < Width ? Width / 7 : 0;
    for (int y = 0; y < Height; y += 5) {
      // Rows start every 5 pixels and are taller by the remainder: with Height = 482 each is 7
      // high, overlapping the next by 2, and the last runs past the bottom edge.
      const int yb = y + Height % 5 + 5;
      // Four numbers are drawn for each row whatever the mode, though modes 1 and 2 use two. The
      // difference of two draws can move an edge either way, and each call draws them anew.
      const int r1 = IETransitionRandom(J), r2 = IETransitionRandom(J), r3 = IETransitionRandom(J),
                r4 = IETransitionRandom(J);
      switch (RowMode) {
      case 1:
        g.Rect(Width - XExt + r1 - r2, y, Width, yb);
        break;
      case 2:
        g.Rect(0, y, XExt + r1 - r2, yb);
        break;
      case 3:
        // Both halves start at the centre line and have ragged outer edges of their own. Without
        // offsets, 640 wide at XExt = 160 gives 240 to 320 and 320 to 400.
        g.Rect((Width - XExt + r1 - r2) / 2, y, Width / 2, yb);
        g.Rect(Width / 2, y, (Width + XExt + r3 - r4) / 2, yb);
        break;
      default:
        // Each side takes half of the extent: without offsets, XExt = 160 gives 560 to 640 and 0
        // to 80.
        g.Rect(Width - (XExt + r1 - r2) / 2, y, Width, yb);
        g.Rect(0, y, (XExt + r3 - r4) / 2, yb);
      }
    }
  }
  if (ColumnMode >= 1 && ColumnMode <= 4) {
    // The column pass repeats the row pass with the axes exchanged; its offsets depend on Height.
    const int J = YExt < Height ? Height / 7 : 0;
    for (int x = 0; x < Width; x += 5) {
      const int xb = x + Width % 5 + 5;
      const int r1 = IETransitionRandom(J), r2 = IETransitionRandom(J), r3 = IETransitionRandom(J),
                r4 = IETransitionRandom(J);
      switch (ColumnMode) {
      case 1:
        g.Rect(x, Height - YExt + r1 - r2, xb, Height);
        break;
      case 2:
        g.Rect(x, 0, xb, YExt + r1 - r2);
        break;
      case 3:
        g.Rect(x, (Height - YExt + r1 - r2) / 2, xb, Height / 2);
        g.Rect(x, Height / 2, xb, (Height + YExt + r3 - r4) / 2);
        break;
      default:
        g.Rect(x, Height - (YExt + r1 - r2) / 2, xb, Height);
        g.Rect(x, 0, xb, (YExt + r3 - r4) / 2);
      }
    }
  }
}

// A solid edge with random cells in front of it: 1 from the right (bottom), 2 from the left
// (top).
void SpeckledRegion(TRegion& g, int XExt, int YExt, int Width, int Height, int RowMode, int ColumnMode)
{
  // Works for either axis: Along is the side the edge travels, Across the one it spans. The mode
  // tells which end it starts from, and Rows tells cell how to lay out the coordinates.
  auto run = [&](int Ext, int Along, int Across, int Mode, bool Rows) {
    // Depth of the speckled zone, a tenth of the travel. It is 0 once the edge has arrived, which
    // makes N 0 and leaves the solid part alone.
    const int A = Ext < Along ? Along / 10 : 0;
    // F is the cell size, N the number of cells in depth and T the nearer cells with a better
    // chance. For Along = 640, A is 64, F 3, N 21 and T 16. The lower limit of 2 keeps F / 2 at 1
    // or more, without which the loop over s would not advance.
    const int F = std::max(A / 20, 2), N = A / F, T = ((3 * A) / F) / 4;
    auto cell = [&](int a1, int s, int a2, int s2) {
      if (Rows)
        g.Rect(a1, s, a2, s2);
      else
        g.Rect(s, a1, s2, a2);
    };
    // Rows advance by half a cell, so neighbouring cells overlap.
    for (int s = 0; s < Across; s += F / 2) {
      if (Mode == 1)
        cell(Along - Ext, s, Along, s + F);
      else
        cell(0, s, Ext, s + F);
      // Cell 1 lies at the edge and cell N farthest from it. Up to T a draw of 1 or less sets the
      // cell, beyond T a draw of 0 or less, and the bound i rises with the distance.
      for (int i = N; i >= 1; --i)
        if ((i <= T ? 1 : 0) >= IETransitionRandom(i)) {
          // With Along = 640, Ext = 160 and F = 3, cell 2 starts at 640 - 160 - 6 = 474 in mode 1
          // and at 160 + 3 = 163 in mode 2, so cell 1 touches the solid part in both.
          const int a = Mode == 1 ? Along - Ext - F * i : Ext + F * (i - 1);
          cell(a, s, a + F, s + F);
        }
    }
  };
  if (RowMode == 1 || RowMode == 2) run(XExt, Width, Height, RowMode, true);
  if (ColumnMode == 1 || ColumnMode == 2) run(YExt, Height, Width, ColumnMode, false);
}

// Returns the centre followed by Count points on the circle, spaced by the angle divided by Count
// from StartAngle on; EndAngle itself is not among them. A Count of 0 gives the centre alone and
// no division. As y runs downward, rising angles turn clockwise on screen.
std::vector<TPoint> PiePoints(int CX, int CY, int Radius, int Count, double StartAngle, double EndAngle)
{
  std::vector<TPoint> p{{CX, CY}};
  for (int k = 0; k < Count; ++k) {
    const double a = StartAngle + k * (EndAngle - StartAngle) / Count;
    p.push_back({CX + Round(std::cos(a) * Radius), CY + Round(std::sin(a) * Radius)});
  }
  return p;
}

// Turns the points in place about CX, CY, clockwise on screen for a positive angle. Results are
// rounded to whole pixels, so start from fresh points for each frame rather than turning the same
// ones repeatedly.
void RotatePoints(std::vector<TPoint>& Points, int CX, int CY, double Angle)
{
  const double c = std::cos(Angle), s = std::sin(Angle);
  for (TPoint& p : Points) {
    // Both offsets are read before p is overwritten, since each new coordinate needs both old
    // ones.
    const double dx = p.X - CX, dy = p.Y - CY;
    p = {Round(c * dx - s * dy) + CX, Round(s * dx + c * dy) + CY};
  }
}

// Rows or columns on a period P, each Progress percent of it wide (at least one pixel apart,
// so that a tiny frame cannot loop for ever).
void Blinds(TRegion& g, bool Rows, bool FromEnd, int P, int Progress, int W, int H)
{
  // Callers pass quotients such as H / U, which can be 0 for a tiny frame.
  P = std::max(P, 1);
  // For P = 160 at Progress 25 each strip is 40 wide; at 100 a strip is as wide as its period and
  // the strips join.
  const int len = Progress * P / 100;
  const int extent = Rows ? H : W;
  if (!FromEnd) {
    for (int t = 0; t < extent; t += P)
      Rows ? g.Rect(0, t, W, t + len) : g.Rect(t, 0, t + len, H);
  } else {
    // Counts back from the far edge, with strips ending at b: for 640, P = 160 and a length of 40
    // these are 600 to 640, 440 to 480 and so on.
    for (int b = extent; b >= 0; b -= P)
      Rows ? g.Rect(0, b - len, W, b) : g.Rect(b - len, 0, b, H);
  }
}

// Bands centred on P d2, P d2 + P, ... of half width Progress x P div 200.
void CentredBands(TRegion& g, bool Rows, int P, int Progress, int W, int H)
{
  P = std::max(P, 1);
  // For P = 68 at Progress 25, half is 1700 / 200 = 8 and the first bands are 26 to 42 and 94 to
  // 110.
  const int half = Progress * P / 200;
  const int extent = Rows ? H : W;
  // The test uses the band's near edge, so a band whose centre lies past the frame is still added
  // while it reaches in.
  for (int c = P / 2; c - half < extent; c += P)
    Rows ? g.Rect(0, c - half, W, c + half) : g.Rect(c - half, 0, c + half, H);
}
} // namespace

// As the macro of the same name in the table's source, with the frame's centre and an empty region
// g added. R bounds the polygons of g, while the effects compute their coordinates from 0, 0.
#define EXT                                                                                                  \
  const TTransitionExtents e = CalcTransitionExtents(R, Step, Progress);                                     \
  const int W = e.W, H = e.H, X = e.X, Y = e.Y, U = e.U;                                                     \
  const int CX = W / 2, CY = H / 2;                                                                          \
  (void)Prev;                                                                                                \
  (void)U;                                                                                                   \
  (void)X;                                                                                                   \
  (void)Y;                                                                                                   \
  (void)CX;                                                                                                  \
  (void)CY;                                                                                                  \
  TRegion g(R)

// Curved wipes.
IE_EFFECT(Effect058)
{
  EXT;
  // Twice X is used so that the rounded end can leave the frame. For W = 640 the leading point is
  // at 320 at Progress 25; at 100 it is at 1280 and the rounding begins at 1280 - 640 = 640,
  // beyond the visible part. The 5 pixels above and below keep those edges off the frame.
  RoundRectEffect(Canvas, Next, -2 * W, -5, 2 * X, H + 5, 2 * W, 2 * W);
}
IE_EFFECT(Effect059)
{
  EXT;
  RoundRectEffect(Canvas, Next, W - 2 * X, -5, 3 * W, H + 5, 2 * W, 2 * W);
}
IE_EFFECT(Effect069)
{
  EXT;
  RoundRectEffect(Canvas, Next, -5, -2 * H, W + 5, 2 * Y, 2 * H, 2 * H);
}
IE_EFFECT(Effect070)
{
  EXT;
  RoundRectEffect(Canvas, Next, -5, H - 2 * Y, W + 5, 3 * H, 2 * H, 2 * H);
}
IE_EFFECT(Effect080)
{
  EXT;
  // Both axes advance here, so a single rounded corner crosses the frame; at Progress 100 its
  // rounding begins at W, H.
  RoundRectEffect(Canvas, Next, -2 * W, -2 * H, 2 * X, 2 * Y, 2 * W, 2 * H);
}
IE_EFFECT(Effect081)
{
  EXT;
  RoundRectEffect(Canvas, Next, W - 2 * X, -2 * H, 3 * W, 2 * Y, 2 * W, 2 * H);
}
IE_EFFECT(Effect082)
{
  EXT;
  RoundRectEffect(Canvas, Next, -2 * W, H - 2 * Y, 2 * X, 3 * H, 2 * W, 2 * H);
}
IE_EFFECT(Effect083)
{
  EXT;
  RoundRectEffect(Canvas, Next, W - 2 * X, H - 2 * Y, 3 * W, 3 * H, 2 * H, 2 * H);
}
// Circular wipes.
IE_EFFECT(Effect084)
{
  EXT;
  // The corner ellipse is nine tenths of the shape's size, which makes it nearly an oval: at
  // Progress 25 in 640 x 480 it is 320 x 240 with corners of 288 x 216. At 100 it is twice the
  // frame, enough to cover its corners.
  RoundRectEffect(Canvas, Next, CX - X, CY - Y, CX + X, CY + Y, 9 * X / 5, 9 * Y / 5);
}
IE_EFFECT(Effect085)
{
  EXT;
  g.Rect(0, 0, W, H);
  // The hole shrinks to the centre: in 640 columns it spans -320 to 960 at Progress 0, 0 to 640 at
  // 50 and nothing at 100.
  TRegion hole(CreateRoundRectRgn(X - W / 2, Y - H / 2, (3 * W) / 2 - X, (3 * H) / 2 - Y, 9 * (W - X) / 5,
                                  9 * (H - Y) / 5));
  // Since g holds the full frame, XOR takes the hole out of it. Parts of the hole outside the
  // frame are added instead, but the canvas does not show them.
  g.Combine(hole, RGN_XOR);
  DrawThrough(Canvas, Next, g);
}
// Diagonal wipes and sweeps.
IE_EFFECT(Effect110)
{
  EXT;
  // Legs of twice the extents put the slanted edge through X, Y: at Progress 50 it joins two
  // opposite corners of the frame, and at 100 it passes through W, H.
  g.Triangle(0, 0, 2 * X, 0, 0, 2 * Y);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect111)
{
  EXT;
  g.Triangle(W, 0, W - 2 * X, 0, W, 2 * Y);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect112)
{
  EXT;
  g.Triangle(0, H, 2 * X, H, 0, H - 2 * Y);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect113)
{
  EXT;
  g.Triangle(W, H, W - 2 * X, H, W, H - 2 * Y);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect115)
{
  EXT;
  // Two triangles pivot on opposite corners, 0, 0 and W, H, their free ends moving along the right
  // and the left side. At Progress 100 they share the diagonal and fill the frame.
  g.Triangle(W, 0, 0, 0, W, Y);
  g.Triangle(W, H, 0, H, 0, H - Y);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect114)
{
  EXT;
  // Same pivots as Effect115, but the free ends move along the bottom and the top, so the turn is
  // the other way.
  g.Triangle(0, H, 0, 0, X, H);
  g.Triangle(W, H, W, 0, W - X, 0);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect116)
{
  EXT;
  // Four triangles meet at the centre, each growing along one side of the frame from a different
  // corner; at Progress 100 each takes its whole side.
  g.Triangle(CX, CY, 0, H, 0, H - Y);
  g.Triangle(0, 0, X, 0, CX, CY);
  g.Triangle(W - X, H, CX, CY, W, H);
  g.Triangle(CX, CY, W, 0, W, Y);
  DrawThrough(Canvas, Next, g);
}
namespace {
void Sweep(TCanvas* Canvas, TBitmap* Next, const TRect& R, int Step, int Progress, double Sign)
{
  // With no points on the circle the polygon would be the centre alone, so nothing is drawn.
  if (Progress == 0) return;
  const TTransitionExtents e = CalcTransitionExtents(R, Step, Progress);
  const int CX = e.W / 2, CY = e.H / 2;
  // Half the diagonal, rounded up, so the pie reaches the corners: 320 and 240 give 400.
  const int radius = static_cast<int>(std::ceil(std::sqrt(double(CX) * CX + double(CY) * CY)));
  // Straight up from the centre, as y runs downward.
  const double start = -std::numbers::pi / 2;
  TRegion g(R);
  // Progress serves as the number of points too, one for each 3.6 degrees: 25 gives 25 points over
  // a quarter turn. Sign sets the direction.
  g.Polygon(PiePoints(CX, CY, radius, Progress, start, start + Sign * Progress * std::numbers::pi / 50));
  DrawThrough(Canvas, Next, g);
}
} // namespace
IE_EFFECT(Effect143)
{
  (void)Prev;
  Sweep(Canvas, Next, R, Step, Progress, 1);
}
IE_EFFECT(Effect144)
{
  (void)Prev;
  Sweep(Canvas, Next, R, Step, Progress, -1);
}
// Rotating shapes.
IE_EFFECT(Effect149)
{
  EXT;
  std::vector<TPoint> p{
      {CX - X / 2, CY - Y / 2}, {CX + X / 2, CY - Y / 2}, {CX + X / 2, CY + Y / 2}, {CX - X / 2, CY + Y / 2}};
  // One full turn over the transition: at Progress 25 the 160 x 120 rectangle has turned by 90
  // degrees, and at 100 it is upright again and as large as the frame.
  RotatePoints(p, CX, CY, Progress * std::numbers::pi / 50);
  g.Polygon(p);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect150)
{
  EXT;
  // Points alternate between tips at twice the extents and notches at half of them. At Progress
  // 100 the notches fall on the frame's corners, so the star covers the frame.
  std::vector<TPoint> p{{CX - 2 * X, CY},         {CX - X / 2, CY - Y / 2}, {CX, CY - 2 * Y},
                        {CX + X / 2, CY - Y / 2}, {CX + 2 * X, CY},         {CX + X / 2, CY + Y / 2},
                        {CX, CY + 2 * Y},         {CX - X / 2, CY + Y / 2}};
  RotatePoints(p, CX, CY, Progress * std::numbers::pi / 50);
  g.Polygon(p);
  DrawThrough(Canvas, Next, g);
}
// Rectangular and triangular shreds on a grid of U / 2 cells.
IE_EFFECT(Effect142)
{
  EXT;
  // U is at least 1, and q stays at 1 when U is 1, so none of these divisions is by zero. In 640 x
  // 480 with U = 7, q is 3 and the grid points are 213 x 160 apart; at Progress 25 hx is 22 and hy
  // is 17.
  const int hx = X / U, hy = Y / U, q = U > 1 ? U / 2 : U, gx = W / q, gy = H / q;
  // Runs over q + 1 points each way, so the grid includes both ends. The order does not matter,
  // because the rectangles are united.
  for (int r = q; r >= 0; --r)
    for (int c = q; c >= 0; --c)
      g.Rect(c * gx - hx, r * gy - hy, c * gx + hx, r * gy + hy);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect117)
{
  EXT;
  const int q = U > 1 ? U / 2 : U, hx = X / q, hy = Y / q, gx = W / q, gy = H / q;
  for (int r = q; r >= 0; --r)
    for (int c = q; c >= 0; --c) {
      const int ex = c * gx - hx, f = r * gy - hy;
      // The right angle is at the cell's top left, with legs of 2 hx and 2 hy. For U = 7 at
      // Progress 25 in 640 x 480, the cell at c = r = 1 has corners 160, 120, then 266, 120, then
      // 160, 200.
      g.Triangle(ex, f, c * gx + hx, f, ex, r * gy + hy);
    }
  DrawThrough(Canvas, Next, g);
}
// Blinds.
IE_EFFECT(Effect137)
{
  EXT;
  // The period stays fixed through the transition, 480 / 7 = 68 rows for U = 7, while the strips
  // widen with Progress.
  Blinds(g, true, false, H / U, Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect136)
{
  EXT;
  Blinds(g, false, false, W / U, Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect138)
{
  EXT;
  // Here the period itself is X and grows: in 640 columns, Progress 25 gives four strips of 40 and
  // Progress 50 two of 160, until one strip fills the frame at 100.
  Blinds(g, false, false, std::max(X, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect139)
{
  EXT;
  Blinds(g, false, true, std::max(X, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect140)
{
  EXT;
  Blinds(g, true, false, std::max(Y, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect141)
{
  EXT;
  Blinds(g, true, true, std::max(Y, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
// Rectangles: centred bands crossed by uneven blinds.
IE_EFFECT(Effect145)
{
  EXT;
  // Bands and blinds are united, not intersected: the bands cross the full width, and the blinds
  // fill in columns between them until a single strip covers the frame at Progress 100.
  CentredBands(g, true, H / U, Progress, W, H);
  Blinds(g, false, false, std::max(X, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect146)
{
  EXT;
  CentredBands(g, true, H / U, Progress, W, H);
  Blinds(g, false, true, std::max(X, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect147)
{
  EXT;
  CentredBands(g, false, W / U, Progress, W, H);
  Blinds(g, true, false, std::max(Y, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}
IE_EFFECT(Effect148)
{
  EXT;
  CentredBands(g, false, W / U, Progress, W, H);
  Blinds(g, true, true, std::max(Y, 1), Progress, W, H);
  DrawThrough(Canvas, Next, g);
}

// The records on the shared builders: extents (in units of X and Y), modes and snap.
#define IE_BARS(name, xm, ym, rm, cm, snapU)                                                                 \
  IE_EFFECT(name)                                                                                            \
  {                                                                                                          \
    EXT;                                                                                                     \
    BarsRegion(g, xm* X, ym* Y, W, H, rm, cm, snapU ? U : 0);                                                \
    DrawThrough(Canvas, Next, g);                                                                            \
  }
// The one-sided modes take twice the extent, because their two sets of bars follow one another;
// mode 3 grows both sets together and takes it once. Where a one-sided mode is paired with mode 3,
// it takes the single extent too, and the mode 3 axis fills the frame by itself.
IE_BARS(Effect061, 2, 0, 2, 0, 1)
IE_BARS(Effect060, 2, 0, 1, 0, 1)
IE_BARS(Effect072, 0, 2, 0, 2, 1)
IE_BARS(Effect071, 0, 2, 0, 1, 1)
IE_BARS(Effect062, 2, 0, 4, 0, 1)
IE_BARS(Effect063, 2, 0, 5, 0, 1)
IE_BARS(Effect073, 0, 2, 0, 4, 1)
IE_BARS(Effect074, 0, 2, 0, 5, 1)
IE_BARS(Effect064, 1, 0, 3, 0, 0)
IE_BARS(Effect075, 0, 1, 0, 3, 0)
IE_BARS(Effect089, 2, 2, 2, 2, 1)
IE_BARS(Effect087, 2, 2, 1, 2, 1)
IE_BARS(Effect088, 2, 2, 2, 1, 1)
IE_BARS(Effect086, 2, 2, 1, 1, 1)
IE_BARS(Effect090, 2, 2, 4, 4, 1)
IE_BARS(Effect092, 2, 2, 5, 4, 1)
IE_BARS(Effect091, 2, 2, 4, 5, 1)
IE_BARS(Effect093, 2, 2, 5, 5, 1)
IE_BARS(Effect097, 1, 1, 3, 2, 1)
IE_BARS(Effect096, 1, 1, 3, 1, 1)
IE_BARS(Effect095, 1, 1, 2, 3, 1)
IE_BARS(Effect098, 1, 1, 3, 3, 0)
IE_BARS(Effect094, 1, 1, 1, 3, 1)
IE_EFFECT(Effect099)
{
  EXT;
  BarsRegion(g, 2 * X, 2 * Y, W, H, 1, 1, U);
  TRegion other(R);
  BarsRegion(other, 2 * X, 2 * Y, W, H, 2, 2, U);
  // Keeps what both builds cover: bars from the right and bottom against bars from the left and
  // top. Each covers the frame at Progress 100, so their intersection does as well.
  g.Combine(other, RGN_AND);
  DrawThrough(Canvas, Next, g);
}

// The multipliers are 1 or 0: shreds grow in a single pass, so the plain extent is enough, and an
// axis with mode 0 gets none. With both modes set, the rows and columns are united.
#define IE_SHRED(name, xm, ym, rm, cm)                                                                       \
  IE_EFFECT(name)                                                                                            \
  {                                                                                                          \
    EXT;                                                                                                     \
    ShreddedRegion(g, xm* X, ym* Y, W, H, rm, cm);                                                           \
    DrawThrough(Canvas, Next, g);                                                                            \
  }
IE_SHRED(Effect066, 1, 0, 2, 0)
IE_SHRED(Effect065, 1, 0, 1, 0)
IE_SHRED(Effect077, 0, 1, 0, 2)
IE_SHRED(Effect076, 0, 1, 0, 1)
IE_SHRED(Effect103, 1, 1, 2, 2)
IE_SHRED(Effect101, 1, 1, 1, 2)
IE_SHRED(Effect102, 1, 1, 2, 1)
IE_SHRED(Effect100, 1, 1, 1, 1)
IE_SHRED(Effect105, 1, 1, 2, 3)
IE_SHRED(Effect104, 1, 1, 1, 3)
IE_SHRED(Effect107, 1, 1, 3, 2)
IE_SHRED(Effect106, 1, 1, 3, 1)
IE_SHRED(Effect109, 1, 1, 4, 4)
IE_SHRED(Effect108, 1, 1, 3, 3)
IE_SHRED(Effect079, 0, 1, 0, 4)
IE_SHRED(Effect068, 1, 0, 4, 0)
IE_SHRED(Effect078, 0, 1, 0, 3)
IE_SHRED(Effect067, 1, 0, 3, 0)

#define IE_SPECKLE(name, rm, cm)                                                                             \
  IE_EFFECT(name)                                                                                            \
  {                                                                                                          \
    EXT;                                                                                                     \
    SpeckledRegion(g, X, Y, W, H, rm, cm);                                                                   \
    DrawThrough(Canvas, Next, g);                                                                            \
  }
IE_SPECKLE(Effect124, 2, 0)
IE_SPECKLE(Effect123, 1, 0)
IE_SPECKLE(Effect126, 0, 2)
IE_SPECKLE(Effect125, 0, 1)
