// Device contexts, objects and the drawing functions. Shapes are rasterised by QPainter into an
// 8-bit coverage mask of the shape's box (no antialiasing), and the mask is then applied to the
// target raster by our own kernels, so that mix modes, hatches, clip regions and indexed
// rasters behave as GDI's do on every pixel format. Width-1 lines are our own DDA.
// The region functions are in gdiregions.cpp; the helpers both use are declared in gdiprivate.h.
#include "platform/graphics/gdi.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdiprivate.h"
#include "platform/graphics/raster.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/rowbytes.h"

using namespace gdishared;

namespace {

TGdiPen gBlackPen{PS_SOLID, 1, clBlack, true};
TGdiBrush gWhiteBrush{BS_SOLID, 0, clWhite, true, {}};
TGdiFont gSystemFont = [] {
  TGdiFont f;
  f.Log.lfHeight = -11;
  f.Stock = true;
  return f;
}();

// Fills sample pixel centres with the top-left edges inside and the bottom-right ones outside.
constexpr qreal kFillBias = -1.0 / 64;

// The span fast paths and the mask memo (tests turn them off to compare).
bool gShapeFastPaths = true;

int PenWidth(const TGdiPen& p)
{
  return std::max(1, p.Width);
}
bool PenVisible(const TDeviceContext& dc)
{
  return (dc.S.Pen.Style & PS_STYLE_MASK) != PS_NULL;
}

} // namespace

namespace gdishared {

TRasterView Target(HDC DC)
{
  return ViewOf(DC ? DC->Target : nullptr);
}

bool BrushVisible(const TDeviceContext& dc)
{
  return dc.S.Brush.Style != BS_NULL;
}

TPaint BrushPaint(const TDeviceContext& dc, const TRasterView& v, const TGdiBrush& b, bool opaqueBack)
{
  TPaint p;
  p.Fore = ColorToNative(v, b.Color);
  if (b.Style == BS_HATCHED) {
    p.Hatch = b.Hatch;
    p.Back = ColorToNative(v, dc.S.BkColor);
    p.OpaqueBack = opaqueBack;
    p.OrgX = dc.S.BrushOrg.X;
    p.OrgY = dc.S.BrushOrg.Y;
  }
  if (b.Style == BS_DIBPATTERNPT && b.Pattern) {
    // The tile in the target's native values, aligned to the brush origin.
    if (v.BitCount == 24 || v.BitCount == 32) {
      p.TileData = b.Pattern->Rgb;
    } else {
      auto tile = std::make_shared<std::vector<uint32_t>>(b.Pattern->Colors.size());
      for (size_t i = 0; i < tile->size(); ++i)
        (*tile)[i] = ColorToNative(v, b.Pattern->Colors[i]);
      p.TileData = std::move(tile);
    }
    p.Tile = p.TileData->data();
    p.TileW = b.Pattern->Width;
    p.TileH = b.Pattern->Height;
    p.OrgX = dc.S.BrushOrg.X;
    p.OrgY = dc.S.BrushOrg.Y;
  }
  return p;
}

} // namespace gdishared

namespace {

// The last few path masks painted on this thread. A shape is often drawn twice in a row with
// the same geometry (a colour bitmap, then its 8-bit alpha twin): the second drawing takes the
// mask again instead of rasterising the path anew. Masks are immutable once stored (QImage
// shares them), and the memo is bounded in entries and bytes.
class TMaskMemo
{
public:
  static constexpr int kEntries = 8;
  static constexpr int64_t kMaxBytes = int64_t(24) << 20;

  const QImage* Find(const QRect& box, const QPainterPath& path) const
  {
    for (const TEntry& e : FEntries)
      if (!e.Image.isNull() && e.Box == box && Same(e.Path, path)) return &e.Image;
    return nullptr;
  }
  void Store(const QRect& box, const QPainterPath& path, const QImage& image)
  {
    const int64_t bytes = image.sizeInBytes();
    if (bytes > kMaxBytes / 4) return;
    TEntry& e = FEntries[FNext];
    FNext = (FNext + 1) % kEntries;
    FBytes -= e.Image.isNull() ? 0 : e.Image.sizeInBytes();
    // Member by member: a moved QImage names Qt's data (NewQtImage).
    e.Box = box;
    e.Path = path;
    e.Image = image;
    FBytes += bytes;
    // Over the byte bound the oldest entries go first.
    for (int i = 0; FBytes > kMaxBytes && i < kEntries; ++i) {
      TEntry& old = FEntries[(FNext + i) % kEntries];
      if (&old == &e || old.Image.isNull()) continue;
      FBytes -= old.Image.sizeInBytes();
      old.Box = QRect();
      old.Path.clear();
      QImage none;
      old.Image.swap(none);
    }
  }

  // Exact equality (QPainterPath's own operator compares fuzzily).
  static bool Same(const QPainterPath& a, const QPainterPath& b)
  {
    const int n = a.elementCount();
    if (n != b.elementCount() || a.fillRule() != b.fillRule()) return false;
    for (int i = 0; i < n; ++i) {
      const QPainterPath::Element ea = a.elementAt(i), eb = b.elementAt(i);
      if (ea.type != eb.type || ea.x != eb.x || ea.y != eb.y) return false;
    }
    return true;
  }

private:
  struct TEntry
  {
    QRect Box;
    QPainterPath Path;
    QImage Image;
  };
  TEntry FEntries[kEntries];
  int FNext = 0;
  int64_t FBytes = 0;
};

TMaskMemo& MaskMemo()
{
  thread_local TMaskMemo memo;
  return memo;
}

// An 8-bit mask over a box of device pixels, painted by QPainter or by hand.
struct TMask
{
  QRect Box;
  QImage Image;
  // A mask for Fill starts unpainted: a memo hit replaces its image whole.
  enum TStart
  {
    Cleared,
    ForFill
  };
  explicit TMask(const QRect& box, TStart start = Cleared) : Box(box)
  {
    if (start == Cleared) {
      NewQtImage(Image, box.size(), QImage::Format_Alpha8);
      Image.fill(0);
    }
  }
  bool Empty() const { return Box.isEmpty(); }
  void Plot(int x, int y, uint8_t v)
  {
    if (Box.contains(x, y)) Image.scanLine(y - Box.top())[x - Box.left()] = v;
  }
  // Paints the path into a mask made with ForFill.
  void Fill(const QPainterPath& path, Qt::FillRule rule = Qt::OddEvenFill)
  {
    QPainterPath q = path;
    q.setFillRule(rule);
    TMaskMemo& memo = MaskMemo();
    if (!gShapeFastPaths) {
      NewQtImage(Image, Box.size(), QImage::Format_Alpha8);
      if (Image.isNull()) return;
      Image.fill(0);
      QPainter p(&Image);
      p.translate(-Box.left() + kFillBias, -Box.top() + kFillBias);
      p.fillPath(q, Qt::white);
      return;
    }
    if (const QImage* again = memo.Find(Box, q)) {
      Image = *again;
      return;
    }
    NewQtImage(Image, Box.size(), QImage::Format_Alpha8);
    if (Image.isNull()) return; // no memory for the box: the caller sees a null image
    Image.fill(0);
    // QPainter hands a fill of more than about a hundred spans to its thread pool and waits
    // for it, which costs more than the fill. A path lying wholly inside the box is painted in
    // bands of fewer rows instead: a whole-pixel shift of the same path gives the same pixels.
    // A path the box cuts keeps the single fill, as its clipping may differ.
    const QRectF ext = q.boundingRect().translated(-Box.left() + kFillBias, -Box.top() + kFillBias);
    // A path of many edges may cross a row many times: it gets shorter bands.
    const int kBand = q.elementCount() <= 40 ? 40 : 12;
    const bool inside =
        ext.left() > 0 && ext.top() > 0 && ext.right() < Box.width() && ext.bottom() < Box.height();
    const int band = inside ? kBand : Box.height();
    for (int y0 = 0; y0 < Box.height(); y0 += band) {
      const int rows = std::min(band, Box.height() - y0);
      QImage part(Image.scanLine(y0), Box.width(), rows, Image.bytesPerLine(), QImage::Format_Alpha8);
      QPainter p(&part);
      p.translate(-Box.left() + kFillBias, -Box.top() - y0 + kFillBias);
      p.fillPath(q, Qt::white);
    }
    memo.Store(Box, q, Image);
  }
  void Apply(const TDeviceContext& dc, const TRasterView& v, const TPaint& paint, int rop) const
  {
    CompositeMask(v, EffectiveClip(dc), Box, Image.constBits(), static_cast<int>(Image.bytesPerLine()), paint,
                  rop);
  }
};

// The box worth painting: the shape's extent met with the target and the clip.
QRect PaintBox(const TDeviceContext& dc, const QRectF& extent)
{
  // Met with the clip in doubles first: an extent past the int range has no QRect (a NaN one
  // meets nothing).
  const QRect clip = EffectiveClip(dc).boundingRect();
  const double l = std::max(std::floor(extent.left()) - 1, double(clip.left()));
  const double t = std::max(std::floor(extent.top()) - 1, double(clip.top()));
  const double r = std::min(std::ceil(extent.right()) + 1, double(clip.left()) + clip.width());
  const double b = std::min(std::ceil(extent.bottom()) + 1, double(clip.top()) + clip.height());
  if (!(l < r && t < b)) return QRect();
  return QRect(int(l), int(t), int(r - l), int(b - t));
}

// The DDA of a line: every point from (x1, y1) towards (x2, y2), the end point left out.
template <class Fn> void WalkLine(int x1, int y1, int x2, int y2, Fn&& F)
{
  int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  if (dx >= dy) {
    int err = 2 * dy - dx;
    for (int i = 0, x = x1, y = y1; i < dx; ++i, x += sx) {
      F(x, y);
      if (err > 0 || (err == 0 && sy > 0)) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
    }
  } else {
    int err = 2 * dx - dy;
    for (int i = 0, x = x1, y = y1; i < dy; ++i, y += sy) {
      F(x, y);
      if (err > 0 || (err == 0 && sx > 0)) {
        x += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
    }
  }
}

// Dash patterns of the cosmetic styled pens, in pixels (on, off, on, off, ...).
const std::vector<int>& StylePattern(int style)
{
  static const std::vector<int> kDash{18, 6}, kDot{3, 3}, kDashDot{9, 6, 3, 6}, kDashDotDot{9, 3, 3, 3, 3, 3},
      kNone;
  switch (style) {
  case PS_DASH:
    return kDash;
  case PS_DOT:
    return kDot;
  case PS_DASHDOT:
    return kDashDot;
  case PS_DASHDOTDOT:
    return kDashDotDot;
  default:
    return kNone;
  }
}

// Whether the styled pen is "on" at the context's current step; advances the step.
bool StyleOn(TDeviceContext& dc)
{
  const std::vector<int>& pat = StylePattern(dc.S.Pen.Style & PS_STYLE_MASK);
  if (pat.empty() || PenWidth(dc.S.Pen) > 1) return true;
  int period = 0;
  for (int v : pat)
    period += v;
  int step = dc.S.StyleStep % period;
  dc.S.StyleStep = (dc.S.StyleStep + 1) % period;
  for (size_t i = 0; i < pat.size(); ++i) {
    if (step < pat[i]) return (i % 2) == 0;
    step -= pat[i];
  }
  return true;
}

// Moves the styled pen's dash phase on by Steps pixels, as walking them with StyleOn would.
void SkipStyle(TDeviceContext& dc, int64_t Steps)
{
  const std::vector<int>& pat = StylePattern(dc.S.Pen.Style & PS_STYLE_MASK);
  if (pat.empty() || PenWidth(dc.S.Pen) > 1 || Steps <= 0) return;
  int period = 0;
  for (int v : pat)
    period += v;
  dc.S.StyleStep = static_cast<int>((dc.S.StyleStep + Steps) % period);
}

// Width-1 lines through the points into a mask (255: pen, 1: gap of a styled pen).
void CosmeticLines(TDeviceContext& dc, TMask& m, const TPoint* pts, int n, bool closed)
{
  const QRect& box = m.Box;
  auto seg = [&](TPoint a, TPoint b) {
    // The points of WalkLine, but only the steps whose major coordinate meets the box are
    // walked (Bresenham's state at the first one in closed form); the dash phase moves on over
    // the rest, so lines reaching far outside cost only what they can paint.
    const int64_t dx = std::abs(int64_t(b.X) - a.X), dy = std::abs(int64_t(b.Y) - a.Y);
    const int64_t sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int64_t steps = xMajor ? dx : dy, minorLen = xMajor ? dy : dx;
    const int64_t major0 = xMajor ? a.X : a.Y, minor0 = xMajor ? a.Y : a.X;
    const int64_t ms = xMajor ? sx : sy, ns = xMajor ? sy : sx;
    const int64_t lo = (xMajor ? box.left() : box.top()) - 1, hi = (xMajor ? box.right() : box.bottom()) + 1;
    int64_t i0 = ms > 0 ? lo - major0 : major0 - hi, i1 = ms > 0 ? hi - major0 : major0 - lo;
    i0 = std::max<int64_t>(i0, 0), i1 = std::min<int64_t>(i1, steps - 1);
    if (i0 > i1) {
      SkipStyle(dc, steps);
      return;
    }
    SkipStyle(dc, i0);
    // Minor steps taken before step i0 (ties step when the minor direction is positive).
    // In 128 bits: both lengths reach 2^32 on lines across the int range.
    using wide = __int128;
    const int64_t k = int64_t((2 * wide(minorLen) * i0 + steps - (ns > 0 ? 0 : 1)) / (2 * wide(steps)));
    int64_t err = int64_t(2 * wide(minorLen) - steps + 2 * wide(minorLen) * i0 - 2 * wide(steps) * k);
    int64_t major = major0 + ms * i0, minor = minor0 + ns * k;
    for (int64_t i = i0; i <= i1; ++i, major += ms) {
      const int x = static_cast<int>(xMajor ? major : minor), y = static_cast<int>(xMajor ? minor : major);
      m.Plot(x, y, StyleOn(dc) ? 255 : 1);
      if (err > 0 || (err == 0 && ns > 0)) {
        minor += ns;
        err -= 2 * steps;
      }
      err += 2 * minorLen;
    }
    SkipStyle(dc, steps - 1 - i1);
  };
  for (int i = 1; i < n; ++i)
    seg(pts[i - 1], pts[i]);
  if (closed && n > 1) seg(pts[n - 1], pts[0]);
}

void ApplyPenMask(TDeviceContext& dc, const TRasterView& v, const TMask& m)
{
  TPaint pen;
  pen.Fore = ColorToNative(v, dc.S.Pen.Color);
  m.Apply(dc, v, pen, dc.S.Rop2);
  bool styled = !StylePattern(dc.S.Pen.Style & PS_STYLE_MASK).empty();
  if (styled && dc.S.BkMode == OPAQUE) {
    // Gaps of a styled line take the background colour.
    QImage gaps(m.Image.size(), QImage::Format_Alpha8);
    for (int y = 0; y < gaps.height(); ++y) {
      const uint8_t* s = m.Image.constScanLine(y);
      uint8_t* d = gaps.scanLine(y);
      for (int x = 0; x < gaps.width(); ++x)
        d[x] = s[x] == 1 ? 255 : 0;
    }
    TPaint bk;
    bk.Fore = ColorToNative(v, dc.S.BkColor);
    CompositeMask(v, EffectiveClip(dc), m.Box, gaps.constBits(), static_cast<int>(gaps.bytesPerLine()), bk,
                  dc.S.Rop2);
  }
}

QPainterPath StrokeOutline(const TGdiPen& pen, const QPainterPath& centre)
{
  const int width = PenWidth(pen), cap = pen.Style & 0xF00, join = pen.Style & 0xF000;
  // The outline of the last stroke again for the same centre line and pen (a shape drawn on a
  // colour bitmap and then on its alpha twin).
  struct TLast
  {
    QPainterPath Centre, Outline;
    int Width = -1, Cap = 0, Join = 0;
  };
  thread_local TLast last;
  if (gShapeFastPaths && last.Width == width && last.Cap == cap && last.Join == join &&
      TMaskMemo::Same(last.Centre, centre))
    return last.Outline;
  QPainterPathStroker s;
  s.setWidth(width);
  s.setCapStyle(cap == PS_ENDCAP_FLAT ? Qt::FlatCap : cap == PS_ENDCAP_SQUARE ? Qt::SquareCap : Qt::RoundCap);
  s.setJoinStyle(join == PS_JOIN_BEVEL   ? Qt::BevelJoin
                 : join == PS_JOIN_MITER ? Qt::MiterJoin
                                         : Qt::RoundJoin);
  QPainterPath outline = s.createStroke(centre);
  if (gShapeFastPaths) last = TLast{centre, outline, width, cap, join};
  return outline;
}

// The pen along a path through pixel centres (wide pens, curves).
void StrokePath(TDeviceContext& dc, const TRasterView& v, const QPainterPath& centre)
{
  QPainterPath outline = StrokeOutline(dc.S.Pen, centre);
  TMask m(PaintBox(dc, outline.boundingRect()), TMask::ForFill);
  if (m.Empty()) return;
  m.Fill(outline, Qt::WindingFill);
  TPaint pen;
  pen.Fore = ColorToNative(v, dc.S.Pen.Color);
  m.Apply(dc, v, pen, dc.S.Rop2);
}

void FillPath(TDeviceContext& dc, const TRasterView& v, const QPainterPath& path, Qt::FillRule rule)
{
  TMask m(PaintBox(dc, path.boundingRect()), TMask::ForFill);
  if (m.Empty()) return;
  m.Fill(path, rule);
  m.Apply(dc, v, BrushPaint(dc, v, dc.S.Brush, dc.S.BkMode == OPAQUE), dc.S.Rop2);
}

// A closed shape: the brush inside the centre path, then the pen along it.
void DrawClosed(HDC DC, const QPainterPath& centre, bool polygonPoints, const TPoint* pts, int n)
{
  TRasterView v = Target(DC);
  if (!v.Bits) return;
  EnsureGuiApplication();
  if (BrushVisible(*DC))
    FillPath(*DC, v, centre, DC->S.PolyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  if (!PenVisible(*DC)) return;
  if (polygonPoints && PenWidth(DC->S.Pen) <= 1) {
    QRectF ext = centre.boundingRect();
    TMask m(PaintBox(*DC, ext));
    if (m.Empty()) return;
    CosmeticLines(*DC, m, pts, n, true);
    ApplyPenMask(*DC, v, m);
    return;
  }
  StrokePath(*DC, v, centre);
}

QRectF CentreBox(int l, int t, int r, int b)
{
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  // In doubles: a box across the whole int range has a width no int holds.
  return QRectF(l + 0.5, t + 0.5, std::max(0.0, double(r) - l - 1), std::max(0.0, double(b) - t - 1));
}

// Angle (degrees, counter-clockwise on screen) of the place where the radial from the box
// centre through a point meets the ellipse, as the ellipse's own parameter (QPainterPath's arc
// angles are parametric: on a wide ellipse the raw direction would start the arc elsewhere).
qreal AngleOf(const QRectF& box, int x, int y)
{
  QPointF c = box.center();
  const qreal rx = std::max<qreal>(box.width() / 2, 1e-9), ry = std::max<qreal>(box.height() / 2, 1e-9);
  return std::atan2(-(y + 0.5 - c.y()) / ry, (x + 0.5 - c.x()) / rx) * 180.0 / M_PI;
}

// The arc from the start radial to the end radial, counter-clockwise as GDI draws it.
QPainterPath ArcPath(const QRectF& box, int xs, int ys, int xe, int ye, int kind)
{
  qreal a0 = AngleOf(box, xs, ys), a1 = AngleOf(box, xe, ye);
  qreal sweep = a1 - a0;
  if (sweep <= 0) sweep += 360;
  QPainterPath p;
  if (kind == 2) p.moveTo(box.center());
  p.arcMoveTo(box, a0);
  if (kind == 2) p.lineTo(p.currentPosition());
  p.arcTo(box, a0, sweep);
  if (kind != 0) p.closeSubpath();
  return p;
}

} // namespace

namespace gdishared {

// Within: the part of the region wanted (nullptr: all of it). The path is rasterised over its
// box, so a region for clipping one bitmap costs that bitmap, not the path's extent.
// False when the mask cannot be made (a box no int holds, or no memory for it).
bool RegionFromPath(const QPainterPath& path, Qt::FillRule rule, const QRect* Within, QRegion& Out)
{
  Out = QRegion();
  // The path's box and a pixel around it, met with Within in doubles: points at both ends of
  // the int range span more than an int holds.
  const QRectF ext = path.boundingRect();
  double l = std::floor(ext.left()) - 1, t = std::floor(ext.top()) - 1;
  double r = std::ceil(ext.right()) + 1, b = std::ceil(ext.bottom()) + 1;
  if (Within) {
    l = std::max(l, double(Within->left()));
    t = std::max(t, double(Within->top()));
    r = std::min(r, double(Within->left()) + Within->width());
    b = std::min(b, double(Within->top()) + Within->height());
  }
  if (!(l < r && t < b)) return true;
  constexpr double kIntMax = std::numeric_limits<int>::max(), kIntMin = std::numeric_limits<int>::min();
  // Over the whole box, a mask past a gigabyte is refused as GDI refuses a region it has no
  // memory for; within a surface, the caller has paid for the surface already.
  constexpr double kMaxMaskBytes = double(int64_t(1) << 30);
  if (l < kIntMin || t < kIntMin || r > kIntMax || b > kIntMax || r - l > kIntMax || b - t > kIntMax ||
      (!Within && (r - l) * (b - t) > kMaxMaskBytes))
    return false;
  const QRect box(int(l), int(t), int(r - l), int(b - t));
  TMask m(box, TMask::ForFill);
  m.Fill(path, rule);
  if (m.Image.isNull()) return false;
  std::vector<QRect> rects;
  for (int y = 0; y < box.height(); ++y) {
    const uint8_t* s = m.Image.constScanLine(y);
    for (int x = 0; x < box.width();) {
      if (s[x] < 128) {
        ++x;
        continue;
      }
      int x0 = x;
      while (x < box.width() && s[x] >= 128)
        ++x;
      rects.emplace_back(box.left() + x0, box.top() + y, x - x0, 1);
    }
  }
  if (!rects.empty()) Out.setRects(rects.data(), static_cast<int>(rects.size()));
  return true;
}

int RegionKind(const QRegion& r)
{
  if (r.isEmpty()) return NULLREGION;
  return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace gdishared

// ---------------------------------------------------------------------------------------------
// Contexts and objects

TDeviceContext::TDeviceContext()
{
  S.Pen = gBlackPen;
  S.Brush = gWhiteBrush;
  S.Font = gSystemFont;
  S.SelPen = &gBlackPen;
  S.SelBrush = &gWhiteBrush;
  S.SelFont = &gSystemFont;
}

TDeviceContext::~TDeviceContext() = default;

QRegion EffectiveClip(const TDeviceContext& DC)
{
  QRect bounds = DC.Target ? QRect(0, 0, DC.Target->Width(), DC.Target->Height()) : QRect();
  if (!DC.S.Clip) return QRegion(bounds);
  return DC.S.Clip->intersected(bounds);
}

HDC CreateCompatibleDC(HDC)
{
  auto* dc = new TDeviceContext;
  dc->Memory = true;
  return dc;
}

bool DeleteDC(HDC DC)
{
  if (!DC) return false;
  if (DC->Memory && DC->Target) --DC->Target->FSelectCount;
  delete DC;
  return true;
}

int GetDeviceCaps(HDC DC, int Index)
{
  switch (Index) {
  case BITSPIXEL:
    return DC && DC->Target && DC->Memory ? DC->Target->BitCount() : 32;
  case PLANES:
    return 1;
  case LOGPIXELSX:
  case LOGPIXELSY:
    return ScreenPixelsPerInch;
  case HORZRES:
    return DC && DC->Target ? DC->Target->Width() : 0;
  case VERTRES:
    return DC && DC->Target ? DC->Target->Height() : 0;
  case NUMCOLORS:
    return -1;
  case SIZEPALETTE:
    return 0;
  default:
    return 0;
  }
}

int SaveDC(HDC DC)
{
  if (!DC) return 0;
  DC->Saved.push_back(DC->S);
  return static_cast<int>(DC->Saved.size());
}

bool RestoreDC(HDC DC, int Saved)
{
  if (!DC || DC->Saved.empty()) return false;
  int n = static_cast<int>(DC->Saved.size());
  int idx = Saved < 0 ? n + Saved : Saved - 1;
  if (idx < 0 || idx >= n) return false;
  DC->S = DC->Saved[static_cast<size_t>(idx)];
  DC->Saved.resize(static_cast<size_t>(idx));
  return true;
}

HPEN CreatePen(int Style, int Width, COLORREF Color)
{
  int s = Style & PS_STYLE_MASK;
  // A cosmetic styled pen wider than one pixel is drawn solid, as GDI does.
  if (Width > 1 && s >= PS_DASH && s <= PS_DASHDOTDOT) s = PS_SOLID;
  return new TGdiPen{s == PS_INSIDEFRAME ? PS_SOLID : s, std::max(0, Width), ColorToRGB(Color), false};
}

HPEN ExtCreatePen(uint32_t Style, uint32_t Width, const LOGBRUSH& Brush, uint32_t, const uint32_t*)
{
  int s = static_cast<int>(Style);
  if ((s & PS_GEOMETRIC) == 0) Width = 1;
  return new TGdiPen{s, static_cast<int>(std::min<uint32_t>(Width, 1u << 20)), ColorToRGB(Brush.lbColor),
                     false};
}

HBRUSH CreateSolidBrush(COLORREF Color)
{
  return new TGdiBrush{BS_SOLID, 0, ColorToRGB(Color), false, {}};
}

HBRUSH CreateHatchBrush(int Hatch, COLORREF Color)
{
  return new TGdiBrush{BS_HATCHED, std::clamp(Hatch, 0, 5), ColorToRGB(Color), false, {}};
}

HBRUSH CreateBrushIndirect(const LOGBRUSH& Brush)
{
  if (Brush.lbStyle == BS_HATCHED) return CreateHatchBrush(static_cast<int>(Brush.lbHatch), Brush.lbColor);
  if (Brush.lbStyle == BS_NULL) return new TGdiBrush{BS_NULL, 0, 0, false, {}};
  return CreateSolidBrush(Brush.lbColor);
}

HBRUSH CreateDIBPatternBrushPt(const void* PackedDib, uint32_t Usage, size_t Size)
{
  if (!PackedDib || Usage != DIB_RGB_COLORS || Size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, PackedDib, sizeof h);
  const int bc = h.biBitCount;
  const int64_t w = h.biWidth, hh = std::abs(static_cast<int64_t>(h.biHeight));
  if (h.biSize < sizeof h || h.biSize > Size || w <= 0 || hh == 0 || w > 4096 || hh > 4096 ||
      w * hh > (1 << 18))
    return nullptr;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return nullptr;
  // Bit fields: the masks follow the header; only the usual layouts.
  int viewBits = bc == 16 ? 15 : bc;
  size_t tableBytes = 0;
  if (h.biCompression == BI_BITFIELDS && (bc == 16 || bc == 32)) {
    if (h.biSize + 12 > Size) return nullptr;
    uint32_t m[3];
    std::memcpy(m, static_cast<const uint8_t*>(PackedDib) + h.biSize, sizeof m);
    if (bc == 16 && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F)
      viewBits = 16;
    else if (!(bc == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) &&
             !(bc == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF))
      return nullptr;
    tableBytes = 12;
  } else if (h.biCompression != BI_RGB) {
    return nullptr;
  }
  int colours = 0;
  if (bc <= 8) {
    colours = h.biClrUsed && h.biClrUsed < (1u << bc) ? static_cast<int>(h.biClrUsed) : 1 << bc;
    tableBytes = 4 * static_cast<size_t>(colours);
  }
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(w, bc));
  const size_t need = h.biSize + tableBytes + rowBytes * static_cast<size_t>(hh);
  if (need > Size) return nullptr;
  // An aligned copy of the colour table for the view.
  std::vector<TRGBQuad> table(static_cast<size_t>(colours));
  if (colours) std::memcpy(table.data(), static_cast<const uint8_t*>(PackedDib) + h.biSize, tableBytes);
  TRasterView s;
  s.Bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(PackedDib) + h.biSize + tableBytes);
  s.Width = static_cast<int>(w);
  s.Height = static_cast<int>(hh);
  s.TopDown = h.biHeight < 0;
  s.BitCount = viewBits;
  s.RowBytes = static_cast<int>(rowBytes);
  s.Colors = table.data();
  s.ColorCount = colours;
  auto pat = std::make_shared<TGdiPattern>();
  pat->Width = s.Width;
  pat->Height = s.Height;
  pat->Colors.reserve(static_cast<size_t>(w * hh));
  auto rgb = std::make_shared<std::vector<uint32_t>>();
  rgb->reserve(static_cast<size_t>(w * hh));
  for (int y = 0; y < s.Height; ++y) {
    const uint8_t* row = s.Row(y);
    for (int x = 0; x < s.Width; ++x) {
      const TColor c = NativeToColor(s, GetNative(s, row, x));
      pat->Colors.push_back(c);
      rgb->push_back(static_cast<uint32_t>(GetRValue(c)) << 16 | static_cast<uint32_t>(GetGValue(c)) << 8 |
                     GetBValue(c));
    }
  }
  pat->Rgb = std::move(rgb);
  auto* b = new TGdiBrush{BS_DIBPATTERNPT, 0, pat->Colors[0], false, {}};
  b->Pattern = std::move(pat);
  return b;
}

HFONT CreateFontIndirect(const LOGFONT& Font)
{
  auto* f = new TGdiFont;
  f->Log = Font;
  f->Log.lfFaceName[LF_FACESIZE - 1] = 0;
  return f;
}

HPALETTE CreatePalette(const LOGPALETTE* Palette)
{
  if (!Palette || Palette->palNumEntries > 256) return nullptr;
  auto* p = new TGdiPalette;
  p->Entries.assign(Palette->palPalEntry, Palette->palPalEntry + Palette->palNumEntries);
  return p;
}

int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Out)
{
  if (!Palette || Start < 0) return 0;
  int n = std::clamp(static_cast<int>(Palette->Entries.size()) - Start, 0, std::max(Count, 0));
  if (Out) std::copy_n(Palette->Entries.begin() + Start, n, Out);
  return n;
}

HPEN SelectObject(HDC DC, HPEN Pen)
{
  if (!DC || !Pen) return nullptr;
  HPEN old = DC->S.SelPen;
  DC->S.Pen = *Pen;
  DC->S.SelPen = Pen;
  DC->S.StyleStep = 0;
  return old;
}

HBRUSH SelectObject(HDC DC, HBRUSH Brush)
{
  if (!DC || !Brush) return nullptr;
  HBRUSH old = DC->S.SelBrush;
  DC->S.Brush = *Brush;
  DC->S.SelBrush = Brush;
  return old;
}

HFONT SelectObject(HDC DC, HFONT Font)
{
  if (!DC || !Font) return nullptr;
  HFONT old = DC->S.SelFont;
  DC->S.Font = *Font;
  DC->S.SelFont = Font;
  return old;
}

HBITMAP SelectObject(HDC DC, HBITMAP Bitmap)
{
  if (!DC || !Bitmap || !DC->Memory) return nullptr;
  HBITMAP old = DC->Target;
  if (old) --old->FSelectCount;
  ++Bitmap->FSelectCount;
  DC->Target = Bitmap;
  return old;
}

HFONT GetCurrentFont(HDC DC)
{
  return DC ? DC->S.SelFont : nullptr;
}

bool DeleteObject(HPEN Pen)
{
  if (!Pen || Pen->Stock) return Pen != nullptr;
  delete Pen;
  return true;
}

bool DeleteObject(HBRUSH Brush)
{
  if (!Brush || Brush->Stock) return Brush != nullptr;
  delete Brush;
  return true;
}

bool DeleteObject(HFONT Font)
{
  if (!Font || Font->Stock) return Font != nullptr;
  delete Font;
  return true;
}

bool DeleteObject(HRGN Region)
{
  delete Region;
  return Region != nullptr;
}

bool DeleteObject(HPALETTE Palette)
{
  delete Palette;
  return Palette != nullptr;
}

bool DeleteObject(HBITMAP Bitmap)
{
  if (!Bitmap || Bitmap->SelectCount() > 0) return false;
  delete Bitmap;
  return true;
}

int GetObject(HFONT Font, int Size, LOGFONT* Out)
{
  if (!Font || !Out || Size < static_cast<int>(sizeof(LOGFONT))) return 0;
  *Out = Font->Log;
  return sizeof(LOGFONT);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* Info, uint32_t Usage, void** Bits, void*, uint32_t)
{
  if (Bits) *Bits = nullptr;
  if (!Info || Usage != DIB_RGB_COLORS) return nullptr;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight <= 0) return nullptr;
  TPixelFormat pf;
  switch (h.biBitCount) {
  case 1:
    pf = pf1bit;
    break;
  case 4:
    pf = pf4bit;
    break;
  case 8:
    pf = pf8bit;
    break;
  case 16:
    pf = pf15bit;
    break;
  case 24:
    pf = pf24bit;
    break;
  case 32:
    pf = pf32bit;
    break;
  default:
    return nullptr;
  }
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf);
  bmp->SetSize(h.biWidth, h.biHeight);
  if (h.biBitCount <= 8) {
    int n = h.biClrUsed ? static_cast<int>(std::min<uint32_t>(h.biClrUsed, 1u << h.biBitCount))
                        : 1 << h.biBitCount;
    bmp->SetColorTable(0, n, Info->bmiColors);
  }
  if (Bits) *Bits = bmp->Bits();
  return bmp.release();
}

uint32_t SetDIBColorTable(HDC DC, uint32_t Start, uint32_t Count, const TRGBQuad* Colors)
{
  if (!DC || !DC->Target || !Colors) return 0;
  return static_cast<uint32_t>(
      DC->Target->SetColorTable(static_cast<int>(Start), static_cast<int>(Count), Colors));
}

uint32_t GetDIBColorTable(HDC DC, uint32_t Start, uint32_t Count, TRGBQuad* Colors)
{
  if (!DC || !DC->Target || !Colors) return 0;
  return static_cast<uint32_t>(
      DC->Target->GetColorTable(static_cast<int>(Start), static_cast<int>(Count), Colors));
}

// ---------------------------------------------------------------------------------------------
// Attributes

#define IE_ATTRIBUTE(Type, Set, Get, Field)                                                                  \
  Type Set(HDC DC, Type Value)                                                                               \
  {                                                                                                          \
    if (!DC) return Type{};                                                                                  \
    Type old = DC->S.Field;                                                                                  \
    DC->S.Field = Value;                                                                                     \
    return old;                                                                                              \
  }                                                                                                          \
  Type Get(HDC DC)                                                                                           \
  {                                                                                                          \
    return DC ? DC->S.Field : Type{};                                                                        \
  }

IE_ATTRIBUTE(COLORREF, SetTextColor, GetTextColor, TextColor)
IE_ATTRIBUTE(COLORREF, SetBkColor, GetBkColor, BkColor)
IE_ATTRIBUTE(int, SetBkMode, GetBkMode, BkMode)
IE_ATTRIBUTE(int, SetROP2, GetROP2, Rop2)
IE_ATTRIBUTE(int, SetStretchBltMode, GetStretchBltMode, StretchMode)
IE_ATTRIBUTE(uint32_t, SetTextAlign, GetTextAlign, TextAlign)
#undef IE_ATTRIBUTE

int SetPolyFillMode(HDC DC, int Mode)
{
  if (!DC) return 0;
  int old = DC->S.PolyFillMode;
  DC->S.PolyFillMode = Mode;
  return old;
}

bool SetBrushOrgEx(HDC DC, int X, int Y, TPoint* Old)
{
  if (!DC) return false;
  if (Old) *Old = DC->S.BrushOrg;
  DC->S.BrushOrg = TPoint{X, Y};
  return true;
}

// ---------------------------------------------------------------------------------------------
// Pixels and lines

COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color)
{
  TRasterView v = Target(DC);
  if (!v.Bits || !EffectiveClip(*DC).contains(QPoint(X, Y))) return CLR_INVALID;
  uint32_t n = ColorToNative(v, Color);
  SetNative(v, v.Row(Y), X, n);
  return NativeToColor(v, n);
}

namespace {
// Runs on a 32-bit surface inside one clip rectangle, the common case of marching ants. Border
// runs are mostly 1-3 pixels long, so the scalar loop's exit mispredicts on nearly every run; here
// each run is one masked store of up to 8 pixels taken from the pattern laid out twice over.
// Periodic holds pattern[i % Length] for i < Length + 8.
__attribute__((target("avx512f,avx512vl"))) int PutRuns32Avx512(const TRasterView& V, const TPixelRun* Runs,
                                                                size_t RunCount, const uint32_t* Periodic,
                                                                int Length, int64_t DX, int64_t DY,
                                                                int PhaseShift, const QRect& C)
{
  const int64_t step = 8 % Length;
  int64_t written = 0;
  for (size_t i = 0; i < RunCount; ++i) {
    const TPixelRun& r = Runs[i];
    const int64_t y = int64_t(r.Y) + DY, x0 = int64_t(r.X1) + DX;
    const int64_t x1 = std::max<int64_t>(x0, C.left()), x2 = std::min<int64_t>(int64_t(r.X2) + DX, C.right());
    if (y < C.top() || y > C.bottom() || x1 > x2) continue;
    int64_t k = int64_t(r.Phase) + PhaseShift + (x1 - x0);
    if (k >= Length) k -= Length;
    if (k < 0 || k >= Length) // only a run clipped on the left or an odd phase gets here
      k = (k % Length + Length) % Length;
    auto* p = reinterpret_cast<uint32_t*>(V.Row(static_cast<int>(y))) + x1;
    int64_t n = x2 - x1 + 1;
    written += n;
    for (; n > 8; n -= 8, p += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Periodic + k)));
      k += step;
      if (k >= Length) k -= Length;
    }
    _mm256_mask_storeu_epi32(p, static_cast<__mmask8>((1u << n) - 1),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Periodic + k)));
  }
  return static_cast<int>(written);
}
} // namespace

int SetPixelRuns(HDC DC, const TPixelRun* Runs, size_t RunCount, const COLORREF* Pattern, int PatternLength,
                 int DX, int DY, int PhaseShift)
{
  TRasterView v = Target(DC);
  if (!v.Bits || !Runs || !Pattern || PatternLength <= 0 || RunCount == 0) return 0;
  const size_t len = static_cast<size_t>(PatternLength);
  std::vector<uint32_t> native(len);
  // For 32-bit rasters each entry is also kept as the pixel's four bytes, so a pixel is one store.
  std::vector<uint32_t> bytes32(len);
  for (size_t i = 0; i < len; ++i) {
    const uint32_t n = ColorToNative(v, Pattern[i]);
    native[i] = n;
    const uint8_t b[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n >> 16), 0};
    std::memcpy(&bytes32[i], b, 4);
  }
  const QRegion clip = EffectiveClip(*DC);
  if (clip.isEmpty()) return 0;
  // The region's rectangles come in bands of rising y, each band sorted by x and sharing its
  // top and bottom, so the bottoms never fall and a row's rectangles are found by bisection.
  const std::vector<QRect> rects(clip.begin(), clip.end());
  const bool single = rects.size() == 1;
  int written = 0;
  auto put = [&](uint8_t* row, int x1, int x2, size_t k) {
    switch (v.BitCount) {
    case 24:
      for (uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x1); x1 <= x2; ++x1, p += 3) {
        const uint32_t n = native[k];
        p[0] = static_cast<uint8_t>(n);
        p[1] = static_cast<uint8_t>(n >> 8);
        p[2] = static_cast<uint8_t>(n >> 16);
        if (++k == len) k = 0;
      }
      break;
    case 32:
      for (uint8_t* p = row + 4 * static_cast<ptrdiff_t>(x1); x1 <= x2; ++x1, p += 4) {
        std::memcpy(p, &bytes32[k], 4);
        if (++k == len) k = 0;
      }
      break;
    default:
      for (; x1 <= x2; ++x1) {
        SetNative(v, row, x1, native[k]);
        if (++k == len) k = 0;
      }
    }
  };
  // The pattern index at surface column x of a run starting at surface column x0, without a
  // division in the usual case.
  auto index = [&](const TPixelRun& r, int64_t x0, int64_t x) {
    int64_t off = int64_t(r.Phase) + PhaseShift + (x - x0);
    if (off >= PatternLength && off < 2 * int64_t(PatternLength)) off -= PatternLength;
    if (off >= 0 && off < PatternLength) return static_cast<size_t>(off);
    return static_cast<size_t>((off % PatternLength + PatternLength) % PatternLength);
  };
  // 64 bits: a run moved far off the surface must not wrap round onto it.
  const bool avx512 = RtlCpu().AVX512F && RtlCpu().AVX512VL;
  if (single && v.BitCount == 32 && avx512) {
    std::vector<uint32_t> periodic(len + 8);
    for (size_t i = 0; i < periodic.size(); ++i)
      periodic[i] = bytes32[i % len];
    // A border of hundreds of thousands of pixels is bound by memory traffic more than by work:
    // a second core brings its own share of the bandwidth. Each side walks every run but writes
    // only its own rows, so runs drawn over others end as they would in order.
    static const unsigned cores = std::thread::hardware_concurrency();
    const QRect& c = rects.front();
    const int64_t split = int64_t(Runs[RunCount / 2].Y) + DY;
    if (RunCount >= 65536 && cores >= 2 && split > c.top() && split <= c.bottom()) {
      const QRect low(QPoint(c.left(), c.top()), QPoint(c.right(), static_cast<int>(split) - 1));
      const QRect high(QPoint(c.left(), static_cast<int>(split)), c.bottomRight());
      int other = 0;
      std::thread t;
      try {
        t = std::thread([&] {
          other =
              PutRuns32Avx512(v, Runs, RunCount, periodic.data(), PatternLength, DX, DY, PhaseShift, high);
        });
      } catch (const std::system_error&) {
        // No thread to be had (a process at its limit): this one draws all.
        return PutRuns32Avx512(v, Runs, RunCount, periodic.data(), PatternLength, DX, DY, PhaseShift, c);
      }
      const int mine =
          PutRuns32Avx512(v, Runs, RunCount, periodic.data(), PatternLength, DX, DY, PhaseShift, low);
      t.join();
      return mine + other;
    }
    return PutRuns32Avx512(v, Runs, RunCount, periodic.data(), PatternLength, DX, DY, PhaseShift,
                           rects.front());
  }
  if (single) {
    const QRect& c = rects.front();
    for (size_t i = 0; i < RunCount; ++i) {
      const TPixelRun& r = Runs[i];
      const int64_t y = int64_t(r.Y) + DY, x0 = int64_t(r.X1) + DX;
      const int64_t x1 = std::max<int64_t>(x0, c.left()),
                    x2 = std::min<int64_t>(int64_t(r.X2) + DX, c.right());
      if (y < c.top() || y > c.bottom() || x1 > x2) continue;
      put(v.Row(static_cast<int>(y)), static_cast<int>(x1), static_cast<int>(x2), index(r, x0, x1));
      written += static_cast<int>(x2 - x1 + 1);
    }
    return written;
  }
  for (size_t i = 0; i < RunCount; ++i) {
    const TPixelRun& r = Runs[i];
    const int64_t y = int64_t(r.Y) + DY, x0 = int64_t(r.X1) + DX, e = int64_t(r.X2) + DX;
    if (e < x0 || y < INT32_MIN || y > INT32_MAX) continue;
    auto it = std::lower_bound(rects.begin(), rects.end(), static_cast<int>(y),
                               [](const QRect& q, int yy) { return q.bottom() < yy; });
    for (; it != rects.end() && it->top() <= y; ++it) {
      const int64_t x1 = std::max<int64_t>(x0, it->left()), x2 = std::min<int64_t>(e, it->right());
      if (x1 > x2) continue;
      put(v.Row(static_cast<int>(y)), static_cast<int>(x1), static_cast<int>(x2), index(r, x0, x1));
      written += static_cast<int>(x2 - x1 + 1);
    }
  }
  return written;
}

COLORREF GetPixel(HDC DC, int X, int Y)
{
  TRasterView v = Target(DC);
  if (!v.Bits || X < 0 || Y < 0 || X >= v.Width || Y >= v.Height) return CLR_INVALID;
  return NativeToColor(v, GetNative(v, v.Row(Y), X));
}

bool MoveToEx(HDC DC, int X, int Y, TPoint* Old)
{
  if (!DC) return false;
  if (Old) *Old = DC->S.Pos;
  DC->S.Pos = TPoint{X, Y};
  DC->S.StyleStep = 0;
  return true;
}

bool GetCurrentPositionEx(HDC DC, TPoint* Pos)
{
  if (!DC || !Pos) return false;
  *Pos = DC->S.Pos;
  return true;
}

namespace {

// One solid width-1 segment along a row or a column, the end point left out: the very pixels
// the cosmetic mask would hold, filled straight without a mask (a ruler's ticks, a grid, a
// frame drawn line by line).
bool AxisLine(const TDeviceContext& DC, const TRasterView& V, TPoint A, TPoint B)
{
  if (!gShapeFastPaths || (A.X != B.X && A.Y != B.Y) || !StylePattern(DC.S.Pen.Style & PS_STYLE_MASK).empty())
    return false;
  if (A.X == B.X && A.Y == B.Y) return true;
  int64_t l = A.X, t = A.Y, r = A.X, b = A.Y;
  if (A.Y == B.Y) {
    l = A.X < B.X ? A.X : int64_t(B.X) + 1;
    r = A.X < B.X ? int64_t(B.X) - 1 : A.X;
  } else {
    t = A.Y < B.Y ? A.Y : int64_t(B.Y) + 1;
    b = A.Y < B.Y ? int64_t(B.Y) - 1 : A.Y;
  }
  l = std::max<int64_t>(l, 0), t = std::max<int64_t>(t, 0);
  r = std::min<int64_t>(r, V.Width - 1), b = std::min<int64_t>(b, V.Height - 1);
  if (l > r || t > b) return true;
  TPaint pen;
  pen.Fore = ColorToNative(V, DC.S.Pen.Color);
  const QRect run{QPoint(int(l), int(t)), QPoint(int(r), int(b))};
  FillRegion(V, DC.S.Clip ? EffectiveClip(DC).intersected(run) : QRegion(run), pen, DC.S.Rop2);
  return true;
}

} // namespace

bool Polyline(HDC DC, const TPoint* Points, int Count)
{
  if (!DC || !Points || Count < 2) return false;
  TRasterView v = Target(DC);
  if (!v.Bits || !PenVisible(*DC)) return true;
  if (PenWidth(DC->S.Pen) <= 1) {
    // (A pixel two segments share is painted once: only a single segment goes straight.)
    if (Count == 2 && AxisLine(*DC, v, Points[0], Points[1])) return true;
    int l = Points[0].X, t = Points[0].Y, r = l, b = t;
    for (int i = 1; i < Count; ++i) {
      l = std::min(l, Points[i].X);
      r = std::max(r, Points[i].X);
      t = std::min(t, Points[i].Y);
      b = std::max(b, Points[i].Y);
    }
    TMask m(PaintBox(*DC, QRectF(l, t, double(r) - l + 1, double(b) - t + 1)));
    if (m.Empty()) return true;
    CosmeticLines(*DC, m, Points, Count, false);
    ApplyPenMask(*DC, v, m);
    return true;
  }
  EnsureGuiApplication();
  QPainterPath path(QPointF(Points[0].X + 0.5, Points[0].Y + 0.5));
  for (int i = 1; i < Count; ++i)
    path.lineTo(Points[i].X + 0.5, Points[i].Y + 0.5);
  StrokePath(*DC, v, path);
  return true;
}

bool PolyPolyline(HDC DC, const TPoint* Points, const uint32_t* Counts, uint32_t Lines)
{
  if (!DC || !Points || !Counts) return false;
  for (uint32_t i = 0; i < Lines; ++i) {
    Polyline(DC, Points, static_cast<int>(Counts[i]));
    Points += Counts[i];
  }
  return true;
}

bool LineTo(HDC DC, int X, int Y)
{
  if (!DC) return false;
  TPoint pts[2] = {DC->S.Pos, TPoint{X, Y}};
  int step = DC->S.StyleStep;
  Polyline(DC, pts, 2);
  if (PenWidth(DC->S.Pen) > 1 || !PenVisible(*DC)) DC->S.StyleStep = step;
  DC->S.Pos = TPoint{X, Y};
  return true;
}

bool LineDDA(int X1, int Y1, int X2, int Y2, LINEDDAPROC Proc, LPARAM Data)
{
  if (!Proc) return false;
  WalkLine(X1, Y1, X2, Y2, [&](int x, int y) { Proc(x, y, Data); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Shapes

namespace {

// A rectangle as spans: the brush over (Left, Top)..(Right - 2, Bottom - 2) and a solid
// width-1 pen along the frame, the very pixels the path fill and the cosmetic outline give.
// Kept to coordinates where the path rasteriser is exact and to boxes of two pixels or more
// (thinner ones fold their outline onto itself).
// The frame a wide pen strokes around a rectangle, as runs per row of a square (0, 0, S, S)
// painted once per pen by the mask road. A larger rectangle's frame is the square's with its
// middle row and column repeated: the outline's corners only shift by whole pixels, and the
// rasteriser gives a shifted path the same pixels. Null when the square's middle row or column
// is not plain (then the general road draws).
struct TFramePattern
{
  int Width = 0, Bits = 0, S = 0;
  bool Valid = false;
  QRect Box;
  std::vector<std::vector<std::pair<int, int>>> Rows; // runs [x0, x1) in square coordinates
};

const TFramePattern* FramePattern(const TGdiPen& pen)
{
  const int w = PenWidth(pen), bits = pen.Style & 0xFF00;
  thread_local std::vector<std::unique_ptr<TFramePattern>> cache;
  for (const auto& f : cache)
    if (f->Width == w && f->Bits == bits) return f->Valid ? f.get() : nullptr;
  if (cache.size() >= 16) cache.erase(cache.begin());
  auto f = std::make_unique<TFramePattern>();
  f->Width = w, f->Bits = bits, f->S = 2 * w + 8;
  const int S = f->S, half = S / 2;
  QPainterPath centre;
  centre.addRect(CentreBox(0, 0, S, S));
  QPainterPath outline = StrokeOutline(pen, centre);
  outline.setFillRule(Qt::WindingFill);
  const QRectF ext = outline.boundingRect();
  const int bl = int(std::floor(ext.left())) - 1, bt = int(std::floor(ext.top())) - 1;
  f->Box = QRect(bl, bt, int(std::ceil(ext.right())) + 1 - bl, int(std::ceil(ext.bottom())) + 1 - bt);
  QImage img(f->Box.size(), QImage::Format_Alpha8);
  img.fill(0);
  {
    QPainter p(&img);
    p.translate(-bl + kFillBias, -bt + kFillBias);
    p.fillPath(outline, Qt::white);
  }
  auto on = [&](int x, int y) { return img.constScanLine(y - bt)[x - bl] >= 128; };
  f->Valid = f->Box.contains(QRect(half - 1, half - 1, 3, 3));
  for (int y = bt; f->Valid && y < bt + f->Box.height(); ++y) {
    // The middle column must be plain for the runs to stretch.
    f->Valid = on(half - 1, y) == on(half, y) && on(half, y) == on(half + 1, y);
    std::vector<std::pair<int, int>> runs;
    for (int x = bl; x < bl + f->Box.width();) {
      if (!on(x, y)) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < bl + f->Box.width() && on(x, y))
        ++x;
      runs.emplace_back(x0, x);
    }
    f->Rows.push_back(std::move(runs));
  }
  if (f->Valid)
    f->Valid = f->Rows[size_t(half - 1 - bt)] == f->Rows[size_t(half - bt)] &&
               f->Rows[size_t(half - bt)] == f->Rows[size_t(half + 1 - bt)];
  cache.push_back(std::move(f));
  return cache.back()->Valid ? cache.back().get() : nullptr;
}

// Whether the pattern serves a rectangle: not smaller than its square, and the mask road's box
// not cut by the clip (the rasteriser may clip a cut path differently).
bool FrameFits(const TFramePattern* f, const QRegion& clip, int Left, int Top, int Right, int Bottom)
{
  if (!f || Right - Left < f->S || Bottom - Top < f->S) return false;
  const QRect reach(Left + f->Box.left() - 1, Top + f->Box.top() - 1,
                    Right - Left - f->S + f->Box.width() + 2, Bottom - Top - f->S + f->Box.height() + 2);
  return clip.boundingRect().contains(reach);
}

// The frame of a wide pen around (Left, Top, Right, Bottom), from a pattern that fits it.
void WideFrameBySpans(TDeviceContext& dc, const TRasterView& v, const QRegion& clip, const TFramePattern* f,
                      int Left, int Top, int Right, int Bottom)
{
  const int half = f->S / 2;
  auto first = [&](int c, int lo, int hi) { return c <= half ? lo + c : hi - f->S + c; };
  auto last = [&](int c, int lo, int hi) { return c < half ? lo + c : hi - f->S + c; };
  QRegion frame;
  for (size_t i = 0; i < f->Rows.size(); ++i) {
    const int ry = f->Box.top() + int(i);
    const int y0 = first(ry, Top, Bottom), y1 = last(ry, Top, Bottom);
    for (const auto& [x0, x1] : f->Rows[i]) {
      const int xs = first(x0, Left, Right), xe = last(x1 - 1, Left, Right);
      frame += QRect(xs, y0, xe - xs + 1, y1 - y0 + 1);
    }
  }
  TPaint paint;
  paint.Fore = ColorToNative(v, dc.S.Pen.Color);
  FillRegion(v, clip.intersected(frame), paint, dc.S.Rop2);
}

bool RectangleBySpans(HDC DC, int Left, int Top, int Right, int Bottom)
{
  constexpr int kReach = 1 << 14;
  if (!gShapeFastPaths || Left < -kReach || Top < -kReach || Right > kReach || Bottom > kReach ||
      Right - Left < 2 || Bottom - Top < 2)
    return false;
  const bool pen = PenVisible(*DC);
  const bool wide = pen && PenWidth(DC->S.Pen) > 1;
  if (pen && !wide && !StylePattern(DC->S.Pen.Style & PS_STYLE_MASK).empty()) return false;
  // Patterns are kept for pens up to 64 pixels (a square of 136 pixels each).
  if (wide && PenWidth(DC->S.Pen) > 64) return false;
  TRasterView v = Target(DC);
  if (!v.Bits) return true;
  const QRegion clip = EffectiveClip(*DC);
  // Decided before the brush paints: the general road draws both or neither.
  const TFramePattern* frame = wide ? FramePattern(DC->S.Pen) : nullptr;
  if (wide && !FrameFits(frame, clip, Left, Top, Right, Bottom)) return false;
  if (BrushVisible(*DC))
    FillRegion(v, clip.intersected(QRect(Left, Top, Right - Left - 1, Bottom - Top - 1)),
               BrushPaint(*DC, v, DC->S.Brush, DC->S.BkMode == OPAQUE), DC->S.Rop2);
  if (wide) {
    WideFrameBySpans(*DC, v, clip, frame, Left, Top, Right, Bottom);
    return true;
  }
  if (pen) {
    QRegion frame(QRect(Left, Top, Right - Left, 1));
    frame += QRect(Left, Bottom - 1, Right - Left, 1);
    frame += QRect(Left, Top, 1, Bottom - Top);
    frame += QRect(Right - 1, Top, 1, Bottom - Top);
    TPaint paint;
    paint.Fore = ColorToNative(v, DC->S.Pen.Color);
    FillRegion(v, clip.intersected(frame), paint, DC->S.Rop2);
  }
  return true;
}

} // namespace

void GdiUseShapeFastPaths(bool On)
{
  gShapeFastPaths = On;
}

bool Rectangle(HDC DC, int Left, int Top, int Right, int Bottom)
{
  if (!DC) return false;
  if (Right < Left) std::swap(Left, Right);
  if (Bottom < Top) std::swap(Top, Bottom);
  if (RectangleBySpans(DC, Left, Top, Right, Bottom)) return true;
  TPoint pts[4] = {{Left, Top}, {Right - 1, Top}, {Right - 1, Bottom - 1}, {Left, Bottom - 1}};
  QPainterPath path;
  path.addRect(CentreBox(Left, Top, Right, Bottom));
  DrawClosed(DC, path, true, pts, 4);
  return true;
}

bool RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int Width, int Height)
{
  if (!DC) return false;
  QPainterPath path;
  path.addRoundedRect(CentreBox(Left, Top, Right, Bottom), std::abs(Width) / 2.0, std::abs(Height) / 2.0);
  DrawClosed(DC, path, false, nullptr, 0);
  return true;
}

bool Ellipse(HDC DC, int Left, int Top, int Right, int Bottom)
{
  if (!DC) return false;
  QPainterPath path;
  path.addEllipse(CentreBox(Left, Top, Right, Bottom));
  DrawClosed(DC, path, false, nullptr, 0);
  return true;
}

bool Polygon(HDC DC, const TPoint* Points, int Count)
{
  if (!DC || !Points || Count < 2) return false;
  QPolygonF poly;
  for (int i = 0; i < Count; ++i)
    poly << QPointF(Points[i].X + 0.5, Points[i].Y + 0.5);
  QPainterPath path;
  path.addPolygon(poly);
  path.closeSubpath();
  DrawClosed(DC, path, true, Points, Count);
  return true;
}

bool Arc(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd)
{
  TRasterView v = Target(DC);
  if (!DC) return false;
  if (!v.Bits || !PenVisible(*DC)) return true;
  EnsureGuiApplication();
  StrokePath(*DC, v, ArcPath(CentreBox(Left, Top, Right, Bottom), XStart, YStart, XEnd, YEnd, 0));
  return true;
}

bool Chord(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd)
{
  if (!DC) return false;
  DrawClosed(DC, ArcPath(CentreBox(Left, Top, Right, Bottom), XStart, YStart, XEnd, YEnd, 1), false, nullptr,
             0);
  return true;
}

bool Pie(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd)
{
  if (!DC) return false;
  DrawClosed(DC, ArcPath(CentreBox(Left, Top, Right, Bottom), XStart, YStart, XEnd, YEnd, 2), false, nullptr,
             0);
  return true;
}

namespace gdishared {
// A rectangle with its corners brought within 2^29 of the origin, far beyond any device, so
// that its width, its height and Qt's own corners stay inside an int.
TRect Bounded(const TRect& R)
{
  constexpr int32_t k = 1 << 29;
  return TRect{std::clamp(R.Left, -k, k), std::clamp(R.Top, -k, k), std::clamp(R.Right, -k, k),
               std::clamp(R.Bottom, -k, k)};
}
} // namespace gdishared

int FillRect(HDC DC, const TRect& Rect, HBRUSH Brush)
{
  const TRect R = Bounded(Rect);
  TRasterView v = Target(DC);
  if (!DC || !Brush) return 0;
  if (!v.Bits || Brush->Style == BS_NULL || R.IsEmpty()) return 1;
  QRegion rgn = EffectiveClip(*DC).intersected(QRect(R.Left, R.Top, R.Width(), R.Height()));
  FillRegion(v, rgn, BrushPaint(*DC, v, *Brush, true), R2_COPYPEN);
  return 1;
}

int FrameRect(HDC DC, const TRect& R, HBRUSH Brush)
{
  if (!DC || !Brush) return 0;
  if (R.IsEmpty()) return 1;
  FillRect(DC, TRect{R.Left, R.Top, R.Right, R.Top + 1}, Brush);
  FillRect(DC, TRect{R.Left, R.Bottom - 1, R.Right, R.Bottom}, Brush);
  FillRect(DC, TRect{R.Left, R.Top + 1, R.Left + 1, R.Bottom - 1}, Brush);
  FillRect(DC, TRect{R.Right - 1, R.Top + 1, R.Right, R.Bottom - 1}, Brush);
  return 1;
}

bool InvertRect(HDC DC, const TRect& Rect)
{
  const TRect R = Bounded(Rect);
  return PatBlt(DC, R.Left, R.Top, R.Width(), R.Height(), DSTINVERT);
}

bool DrawFocusRect(HDC DC, const TRect& R)
{
  // A dotted frame drawn by inverting every other pixel, so a second call removes it.
  TRasterView v = Target(DC);
  if (!v.Bits) return false;
  QRegion clip = EffectiveClip(*DC);
  auto inv = [&](int x, int y) {
    if (((x + y) & 1) == 0 && clip.contains(QPoint(x, y)))
      SetNative(v, v.Row(y), x, ~GetNative(v, v.Row(y), x) & v.ValueMask());
  };
  for (int x = R.Left; x < R.Right; ++x) {
    inv(x, R.Top);
    if (R.Bottom - 1 > R.Top) inv(x, R.Bottom - 1);
  }
  for (int y = R.Top + 1; y < R.Bottom - 1; ++y) {
    inv(R.Left, y);
    if (R.Right - 1 > R.Left) inv(R.Right - 1, y);
  }
  return true;
}

bool DrawEdge(HDC DC, TRect& R, uint32_t Edge, uint32_t Flags)
{
  if (!DC) return false;
  TRect r = R;
  // One ring: the top-left colour along the left and top sides, the other along the rest.
  auto ring = [&](COLORREF tl, COLORREF br) {
    TGdiBrush a{BS_SOLID, 0, ColorToRGB(tl), false, {}}, b{BS_SOLID, 0, ColorToRGB(br), false, {}};
    if (Flags & BF_LEFT) FillRect(DC, TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, &a);
    if (Flags & BF_TOP) FillRect(DC, TRect{r.Left, r.Top, r.Right, r.Top + 1}, &a);
    if (Flags & BF_RIGHT) FillRect(DC, TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, &b);
    if (Flags & BF_BOTTOM) FillRect(DC, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, &b);
    if (Flags & BF_LEFT) ++r.Left;
    if (Flags & BF_TOP) ++r.Top;
    if (Flags & BF_RIGHT) --r.Right;
    if (Flags & BF_BOTTOM) --r.Bottom;
  };
  if (Edge & BDR_RAISEDOUTER)
    ring(cl3DLight, cl3DDkShadow);
  else if (Edge & BDR_SUNKENOUTER)
    ring(clBtnShadow, clBtnHighlight);
  if (Edge & BDR_RAISEDINNER)
    ring(clBtnHighlight, clBtnShadow);
  else if (Edge & BDR_SUNKENINNER)
    ring(cl3DDkShadow, cl3DLight);
  if (Flags & BF_MIDDLE) {
    TGdiBrush face{BS_SOLID, 0, ColorToRGB(clBtnFace), false, {}};
    FillRect(DC, r, &face);
  }
  if (Flags & BF_ADJUST) R = r;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Blits

bool PatBlt(HDC DC, int X, int Y, int Width, int Height, uint32_t Rop)
{
  TRasterView v = Target(DC);
  if (!DC) return false;
  if (!v.Bits) return true;
  TBlit b;
  b.DX = X;
  b.DY = Y;
  b.DW = Width;
  b.DH = Height;
  b.Rop = Rop;
  b.Pattern = BrushPaint(*DC, v, DC->S.Brush, true);
  Blit(v, EffectiveClip(*DC), b);
  return true;
}

bool StretchBlt(HDC Dest, int XDest, int YDest, int WDest, int HDest, HDC Src, int XSrc, int YSrc, int WSrc,
                int HSrc, uint32_t Rop)
{
  if (!Dest) return false;
  TRasterView d = Target(Dest);
  TRasterView s = Target(Src);
  if (!d.Bits) return true;
  TBlit b;
  b.Src = &s;
  b.SX = XSrc;
  b.SY = YSrc;
  b.SW = WSrc;
  b.SH = HSrc;
  b.DX = XDest;
  b.DY = YDest;
  b.DW = WDest;
  b.DH = HDest;
  b.Rop = Rop;
  b.Halftone = Dest->S.StretchMode == HALFTONE;
  b.Pattern = BrushPaint(*Dest, d, Dest->S.Brush, true);
  if (Src && Src->Target == Dest->Target && s.Bits) {
    // Source and destination overlap: read from a copy.
    TBitmap copy;
    copy.Assign(Src->Target);
    TRasterView c = ViewOf(&copy);
    b.Src = &c;
    Blit(d, EffectiveClip(*Dest), b);
    return true;
  }
  Blit(d, EffectiveClip(*Dest), b);
  return true;
}

bool BitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, uint32_t Rop)
{
  return StretchBlt(Dest, X, Y, Width, Height, Src, XSrc, YSrc, Width, Height, Rop);
}

int StretchDIBits(HDC DC, int XDest, int YDest, int WDest, int HDest, int XSrc, int YSrc, int WSrc, int HSrc,
                  const void* Bits, const BITMAPINFO* Info, uint32_t Usage, uint32_t Rop)
{
  if (!DC || !Info || Usage != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  int bc = h.biBitCount == 16 ? 15 : h.biBitCount;
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      (bc != 1 && bc != 4 && bc != 8 && bc != 15 && bc != 24 && bc != 32))
    return 0;
  TRasterView d = Target(DC);
  if (!d.Bits) return 0;
  TRasterView s;
  s.Bits = static_cast<uint8_t*>(const_cast<void*>(Bits));
  s.Width = h.biWidth;
  s.Height = std::abs(h.biHeight);
  s.TopDown = h.biHeight < 0;
  s.BitCount = bc;
  // Counted in 64 bits (a wide row overflowed the int product); the view holds an int.
  const int64_t rowBytes = DIBRowBytes(h.biWidth, h.biBitCount);
  if (rowBytes > INT32_MAX) return 0;
  s.RowBytes = static_cast<int>(rowBytes);
  if (bc <= 8) {
    s.Colors = Info->bmiColors;
    s.ColorCount = h.biClrUsed ? static_cast<int>(std::min<uint32_t>(h.biClrUsed, 1u << bc)) : 1 << bc;
  }
  if (!s.Bits && ((Rop >> 16) & 0xFF) != 0) return 0;
  TBlit b;
  b.Src = &s;
  b.SX = XSrc;
  // A bottom-up DIB counts its source rows from the bottom.
  b.SY = s.TopDown ? YSrc : s.Height - YSrc - HSrc;
  b.SW = WSrc;
  b.SH = HSrc;
  b.DX = XDest;
  b.DY = YDest;
  b.DW = WDest;
  b.DH = HDest;
  b.Rop = Rop;
  b.Halftone = DC->S.StretchMode == HALFTONE;
  b.Pattern = BrushPaint(*DC, d, DC->S.Brush, true);
  Blit(d, EffectiveClip(*DC), b);
  return std::abs(HSrc);
}

bool GradientFill(HDC DC, const TRIVERTEX* Vertices, uint32_t NumVertices, const void* Mesh, uint32_t NumMesh,
                  uint32_t Mode)
{
  TRasterView v = Target(DC);
  if (!DC || !Vertices || !Mesh || (Mode != GRADIENT_FILL_RECT_H && Mode != GRADIENT_FILL_RECT_V))
    return false;
  if (!v.Bits) return true;
  QRegion clip = EffectiveClip(*DC);
  const auto* rects = static_cast<const GRADIENT_RECT*>(Mesh);
  for (uint32_t i = 0; i < NumMesh; ++i) {
    if (rects[i].UpperLeft >= NumVertices || rects[i].LowerRight >= NumVertices) return false;
    const TRIVERTEX& a = Vertices[rects[i].UpperLeft];
    const TRIVERTEX& b = Vertices[rects[i].LowerRight];
    QRect box = QRect(QPoint(std::min(a.x, b.x), std::min(a.y, b.y)),
                      QPoint(std::max(a.x, b.x) - 1, std::max(a.y, b.y) - 1));
    bool horiz = Mode == GRADIENT_FILL_RECT_H;
    int len = horiz ? box.width() : box.height();
    ForEachSpan(clip, box, [&](int y, int x0, int x1) {
      for (int x = x0; x < x1; ++x) {
        int t = horiz ? x - box.left() : y - box.top();
        auto lerp = [&](uint16_t c0, uint16_t c1) {
          return static_cast<uint8_t>((c0 + (static_cast<int64_t>(c1) - c0) * t / std::max(1, len)) >> 8);
        };
        SetNative(v, v.Row(y), x,
                  ColorToNative(v, RGB(lerp(a.Red, b.Red), lerp(a.Green, b.Green), lerp(a.Blue, b.Blue))));
      }
    });
  }
  return true;
}
