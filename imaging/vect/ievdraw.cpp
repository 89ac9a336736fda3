// Drawing the vector objects: onto the view's back buffer at its zoom and scroll, into any image
// in bitmap coordinates, and through the alpha renderer (transparency, soft shadow and 2:1
// supersampled antialiasing). The kinds with text, rulers and angles have their painters in
// ievtextobj.cpp and ievruler.cpp; this file owns the mapping, the pens, the visibility test,
// the draw events, lines with arrows, boxes, ellipses, arcs, images, polylines and the paint
// hook.
//
// Shapes keep GDI's corner rules: a box or ellipse of an object covering pixels x1..x2 is drawn
// over (x1, y1, x2 + 1, y2 + 1), the right and bottom edges being exclusive.
//
// The alpha renderer keeps a work bitmap of the target's size (times the supersampling factor)
// between paints: its colour part is drawn as the object, an 8-bit twin as the object's alpha
// mask (the colours set to the gray of its transparency); then only the region the object drew
// (plus its pen and shadow border) is blended onto the target and cleared again, so each object
// costs what it covers, not the view's area. Antialiased lines, arrows, boxes, ellipses, arcs and
// polylines without a shadow or draw events skip the work bitmaps: their shapes are rasterised as
// exact coverage at the target's resolution and blended straight onto it (ievdirect.h); images
// and opaque texts and memos are drawn onto it at its own resolution (DrawObjectDirect).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedefs.h"
#include "imaging/core/ieutils.h"
#include "imaging/proc/iesoftshadow.h"
#include "imaging/vect/ievdrawutil.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/restore.h"
#include "platform/rtl/saturate.h"

namespace {

// Work bitmaps beyond this many pixels are drawn without supersampling: an antialiased drawing
// into a very large image would otherwise need four times its size in scratch memory.
constexpr int64_t kMaxSupersampledPixels = int64_t(16) << 20;

void DrawLineAsPolygon(HDC DC, int x1, int y1, int x2, int y2, TColor Colour, int Pen)
{
  if (x1 == x2 && y1 == y2) {
    // A line of no length is its end point: a pixel, or a dot of the pen's width.
    if (Pen <= 1) {
      SetPixel(DC, x1, y1, ColorToRGB(Colour));
    } else {
      HBRUSH b = CreateSolidBrush(ColorToRGB(Colour));
      HBRUSH oldBrush = SelectObject(DC, b);
      const int r = Pen / 2;
      Ellipse(DC, x1 - r, y1 - r, x1 - r + Pen, y1 - r + Pen);
      SelectObject(DC, oldBrush);
      DeleteObject(b);
    }
    return;
  }
  // A two-point polygon paints both end pixels, which a LineTo would leave out.
  const TPoint pts[2] = {{x1, y1}, {x2, y2}};
  Polygon(DC, pts, 2);
}

} // namespace

// The mask pass draws an object in the gray of its transparency: its three colours are replaced
// in the record while it draws, and given back at the end (also when a painter throws) and while
// a draw handler runs, so that a handler sees, and a drawing it starts uses, the object's own
// colours. The record is found again by its handle each time: a handler may have grown the
// record array or removed the object, or freed the view with its store.
struct TVavevOdVect::TGraySwap
{
  TVavevOdVect* View;
  int32_t Handle;
  std::weak_ptr<bool> Life;
  TColor Gray, Pen = 0, Brush = 0, Label = 0;
  bool Applied = false;
  TGraySwap* Outer;
  TGraySwap(TVavevOdVect* V, int32_t H, TColor G)
      : View(V), Handle(H), Life(V->Life()), Gray(G), Outer(V->FGraySwap)
  {
    View->FGraySwap = this;
    Apply();
  }
  ~TGraySwap()
  {
    if (Life.expired()) return;
    Restore();
    View->FGraySwap = Outer;
  }
  void Apply()
  {
    TIEVObject* o = View->FStore.GetObj(Handle);
    if (Applied || !o) return;
    Pen = o->PenColor, Brush = o->BrushColor, Label = o->LabelBrushColor;
    o->PenColor = o->BrushColor = o->LabelBrushColor = Gray;
    Applied = true;
  }
  void Restore()
  {
    if (!Applied) return;
    Applied = false;
    if (TIEVObject* o = View->FStore.GetObj(Handle)) {
      o->PenColor = Pen;
      o->BrushColor = Brush;
      o->LabelBrushColor = Label;
    }
  }
};

// ---- setters ----

void TVavevOdVect::SetObjGraphicRender(bool Value)
{
  FGraphicRender = Value;
}

void TVavevOdVect::SetObjAntialias(bool Value)
{
  if (ObjAntialias == Value) return;
  ObjAntialias = Value;
  Update();
}

void TVavevOdVect::SetZoomObjectsWidth(bool Value)
{
  ZoomObjectsWidth = Value;
  Update();
}

void TVavevOdVect::SetBitmapResampleFilter(TResampleFilter Value)
{
  BitmapResampleFilter = Value;
  Update();
}

void TVavevOdVect::SetAllObjectsHidden(bool Value)
{
  if (FAllHidden == Value) return;
  FAllHidden = Value;
  Invalidate();
}

// ---- mapping ----

int TVavevOdVect::VXBmp2Scr(int X, bool ScreenCoords, int Factor)
{
  return SatInt32(int64_t(ScreenCoords ? XBmp2Scr(X) : X) * Factor);
}

int TVavevOdVect::VYBmp2Scr(int Y, bool ScreenCoords, int Factor)
{
  return SatInt32(int64_t(ScreenCoords ? YBmp2Scr(Y) : Y) * Factor);
}

int TVavevOdVect::AdjustCoords(const TIEVObject& Obj, int& X1, int& Y1, int& X2, int& Y2, int& X2Next,
                               int& Y2Next, double ZoomX, double ZoomY)
{
  (void)X1, (void)Y1;
  // A high-lighting box is drawn with a one-pixel pen; the object keeps its own width.
  const int32_t w = Obj.BoxHighLight ? 1 : Obj.PenWidth;
  int pen = w;
  if (ZoomObjectsWidth) pen = SatInt32(std::max(std::min(ZoomX, ZoomY) * w, 1.0), TRound::Ceil);
  pen = std::clamp(pen, 1, kIEVMaxPenWidth);
  if (Obj.Kind == iekBITMAP) {
    if (ZoomX != 1) X2 = SatInt32(int64_t(X2Next) - 1);
    if (ZoomY != 1) Y2 = SatInt32(int64_t(Y2Next) - 1);
  }
  return pen;
}

// ---- one object ----

bool TVavevOdVect::DrawObject(TIEVObject& Obj, int32_t Handle, TBitmap* Target, bool ClipToView,
                              bool ScreenCoords, TIEBitmap* TargetIE, int Factor, bool DrawingAlpha)
{
  if (FAllHidden || !Target || Target->Empty()) return false;
  Factor = std::clamp(Factor, 1, 2);
  double zx = ScreenCoords ? ZoomD100X() : 1.0, zy = ScreenCoords ? ZoomD100Y() : 1.0;
  if (Factor > 1) zx *= Factor, zy *= Factor;
  int x1 = VXBmp2Scr(Obj.x1, ScreenCoords, Factor), y1 = VYBmp2Scr(Obj.y1, ScreenCoords, Factor);
  int x2 = VXBmp2Scr(Obj.x2, ScreenCoords, Factor), y2 = VYBmp2Scr(Obj.y2, ScreenCoords, Factor);
  int x2n = VXBmp2Scr(SatInt32(int64_t(Obj.x2) + 1), ScreenCoords, Factor);
  int y2n = VYBmp2Scr(SatInt32(int64_t(Obj.y2) + 1), ScreenCoords, Factor);
  const int pen = AdjustCoords(Obj, x1, y1, x2, y2, x2n, y2n, zx, zy);

  TCanvas* C = Target->Canvas();
  C->Pen()->SetColor(Obj.PenColor);
  C->Pen()->SetStyle(Obj.PenStyle);
  C->Pen()->SetWidth(pen);
  C->Pen()->SetMode(pmCopy);
  Obj.DrawnArea = TRect{2000000000, 2000000000, -2000000000, -2000000000};
  Obj.DrawnPenWidth = pen;
  if (!(Obj.Style & ievsVisible)) return false;
  if (ClipToView) {
    const int ox = OffX() * Factor, oy = OffY() * Factor;
    // The part of the image shown on the client.
    const int ex = SatInt32(int64_t(ox) + int64_t(DrawWidth()) * Factor),
              ey = SatInt32(int64_t(oy) + int64_t(DrawHeight()) * Factor);
    // The mapped rectangle widened by what may stick out of it (pen, arrows, labels).
    const int64_t m =
        int64_t(pen) + (Obj.Kind == iekLINE || Obj.Kind == iekLINELABEL ? IEVShapeReach(Obj, zx, zy) : 0);
    const int64_t l = std::min(x1, x2) - m, t = std::min(y1, y2) - m, r = int64_t(std::max(x1, x2)) + m,
                  b = int64_t(std::max(y1, y2)) + m;
    const bool unboxed = Obj.Kind == iekRULER || Obj.Kind == iekANGLE || Obj.Kind == iekLINELABEL;
    if (!unboxed && !_RectXRect(SatInt32(l), SatInt32(t), SatInt32(r), SatInt32(b), ox, oy, ex, ey))
      return false;
  }

  bool handled = false;
  const TRect dest{x1, y1, x2, y2};
  // A handler may free the view (and with it the back buffer drawn into): nothing is touched
  // after that, and the caller learns it from its own token.
  const auto life = Life();
  TGraySwap* const gray = DrawingAlpha && FGraySwap && FGraySwap->Handle == Handle ? FGraySwap : nullptr;
  if (auto keep = OnBeforeDrawObject) {
    if (gray) gray->Restore();
    keep(this, Handle, Target, dest, DrawingAlpha, handled);
    if (life.expired()) return false;
    if (gray) gray->Apply();
    // The handler may have removed or added objects: the record is looked up again.
    TIEVObject* again = Handle >= 0 ? FStore.GetObj(Handle) : &Obj;
    if (!again || (Handle >= 0 && !FStore.IsListed(Handle))) return true;
    IESetplim(again->DrawnArea, x1, y1);
    IESetplim(again->DrawnArea, x2, y2);
    if (!handled)
      PaintKind(*again, Handle, Target, C, x1, y1, x2, y2, ScreenCoords, TargetIE, Factor, DrawingAlpha, zx,
                zy);
  } else {
    PaintKind(Obj, Handle, Target, C, x1, y1, x2, y2, ScreenCoords, TargetIE, Factor, DrawingAlpha, zx, zy);
  }
  if (auto keep = OnAfterDrawObject) {
    bool after = handled;
    if (gray) gray->Restore();
    keep(this, Handle, Target, dest, DrawingAlpha, after);
    if (life.expired()) return false;
    if (gray) gray->Apply();
    TIEVObject* again = Handle >= 0 ? FStore.GetObj(Handle) : &Obj;
    if (again && (Handle < 0 || FStore.IsListed(Handle))) {
      IESetplim(again->DrawnArea, x1, y1);
      IESetplim(again->DrawnArea, x2, y2);
    }
  }
  return true;
}

void TVavevOdVect::PaintKind(TIEVObject& O, int32_t Handle, TBitmap* Target, TCanvas* C, int x1, int y1,
                             int x2, int y2, bool ScreenCoords, TIEBitmap* TargetIE, int Factor,
                             bool DrawingAlpha, double zx, double zy)
{
  TRect& area = O.DrawnArea;
  const int pen = O.DrawnPenWidth;
  if (O.Kind != iekLINE && O.Kind != iekLINELABEL && O.Kind != iekNONE) {
    C->Brush()->SetColor(O.BrushColor);
    C->Brush()->SetStyle(O.BrushStyle);
  }
  switch (O.Kind) {
  case iekNONE:
    break;
  case iekLINE:
  case iekLINELABEL: {
    int lx1 = x1, ly1 = y1, lx2 = x2, ly2 = y2;
    HDC dc = C->Handle();
    if (IEVClipSegment(lx1, ly1, lx2, ly2, Target->Width(), Target->Height(), pen)) {
      if (FDirect) {
        if (pen > 1 && (lx1 != lx2 || ly1 != ly2))
          FDirect->Line(lx1, ly1, lx2, ly2, pen, O.PenColor);
        else
          FDirect->Fail(); // a cosmetic line, or the dot of a line of no length
      } else if (pen > 1) {
        // Solid, with round ends and joins, whatever the pen's style.
        LOGBRUSH lb;
        lb.lbStyle = BS_SOLID;
        lb.lbColor = ColorToRGB(O.PenColor);
        HPEN geometric = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                      uint32_t(pen), lb, 0, nullptr);
        HPEN old = SelectObject(dc, geometric);
        DrawLineAsPolygon(dc, lx1, ly1, lx2, ly2, O.PenColor, pen);
        SelectObject(dc, old);
        DeleteObject(geometric);
      } else {
        DrawLineAsPolygon(dc, lx1, ly1, lx2, ly2, O.PenColor, pen);
      }
    }
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    C->Brush()->SetColor(O.BrushColor);
    C->Brush()->SetStyle(O.BrushStyle);
    const int w = SatInt32(O.ShapeWidth * zx, TRound::Trunc), h = SatInt32(O.ShapeHeight * zy, TRound::Trunc);
    DrawLineShape(O, C, x1, y1, x2, y2, O.BeginShape, w, h, area);
    DrawLineShape(O, C, x2, y2, x1, y1, O.EndShape, w, h, area);
    if (O.Kind == iekLINELABEL) DrawObjectLineLabel(C, x1, y1, x2, y2, O, zx, zy, area);
    break;
  }
  case iekBOX:
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    if (O.BoxHighLight) {
      HighLightBox(Target, O.PenColor, x1, y1, x2, y2);
    } else {
      const TRect r = IEVDrawBox(x1, y1, x2, y2, Target->Width(), Target->Height(), pen);
      if (FDirect)
        FDirect->Rectangle(C, r.Left, r.Top, r.Right, r.Bottom);
      else
        C->Rectangle(r.Left, r.Top, r.Right, r.Bottom);
    }
    break;
  case iekELLIPSE: {
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    // Ellipses and arcs reaching millions of pixels out are left out: the rasteriser cannot
    // place them, and nothing of such a curve but a straight-looking edge could show.
    if (!IEVShapeTooLarge(x1, y1, x2, y2)) {
      if (FDirect)
        FDirect->Ellipse(C, x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1));
      else
        C->Ellipse(x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1));
    }
    break;
  }
  case iekARC: {
    const double rx = (double(x2) - x1) / 2, ry = (double(y2) - y1) / 2;
    const double a0 = std::isfinite(O.ArcStartingAngle) ? O.ArcStartingAngle : 0;
    const double a1 = std::isfinite(O.ArcEndingAngle) ? O.ArcEndingAngle : 0;
    // sin(2 pi) is -2.4e-16, not 0: truncated, ry less that lands a pixel short when ry is whole,
    // and the default arc from 0 to 2 pi, whose ends should meet (the whole ellipse), shrank to
    // a sliver. Cosines and sines that are zero but for rounding count as zero.
    auto trig = [](double v) { return std::fabs(v) < 1e-12 ? 0.0 : v; };
    const int sx = SatInt32(x1 + int64_t(SatInt32(rx + trig(std::cos(a0)) * rx, TRound::Trunc))),
              sy = SatInt32(y1 + int64_t(SatInt32(ry + trig(std::sin(a0)) * ry, TRound::Trunc)));
    const int ex = SatInt32(x1 + int64_t(SatInt32(rx + trig(std::cos(a1)) * rx, TRound::Trunc))),
              ey = SatInt32(y1 + int64_t(SatInt32(ry + trig(std::sin(a1)) * ry, TRound::Trunc)));
    if (!IEVShapeTooLarge(x1, y1, x2, y2)) {
      if (FDirect)
        FDirect->Arc(C, x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1), sx, sy, ex, ey);
      else
        C->Arc(x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1), sx, sy, ex, ey);
    }
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    break;
  }
  case iekBITMAP:
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    DrawBitmapObject(Target, O, x1, y1, x2, y2, TargetIE, pen);
    break;
  case iekTEXT:
  case iekMEMO:
    IESetplim(area, x1, y1);
    IESetplim(area, x2, y2);
    if (O.Kind == iekMEMO && O.MemoHasBitmap && !DrawingAlpha)
      DrawBitmapObject(Target, O, x1, y1, x2, y2, TargetIE, pen);
    DrawObjectText(C, x1, y1, x2, y2, O, Handle, zx, zy, DrawingAlpha, area);
    break;
  case iekRULER:
    DrawRuler(C, x1, y1, x2, y2, O.RulerUnit, O.PenColor, pen, O.RulerType, 1 / zx, 1 / zy, area,
              O.LogFont ? &*O.LogFont : nullptr, std::fabs(double(O.x2) - O.x1) + 1,
              std::fabs(double(O.y2) - O.y1) + 1);
    break;
  case iekPOLYLINE:
    DrawPolylineObject(O, C, x1, y1, x2, y2, ScreenCoords, Factor);
    break;
  case iekANGLE:
    DrawAngle(C, O.AnglePoints, 2, O.PenColor, pen, area, ScreenCoords, Factor, 1 / zx, 1 / zy,
              O.LogFont ? &*O.LogFont : nullptr);
    break;
  default:
    break;
  }
}

void TVavevOdVect::DrawPolylineObject(TIEVObject& O, TCanvas* C, int x1, int y1, int x2, int y2,
                                      bool ScreenCoords, int Factor)
{
  const TRect& b = O.PolyBox;
  if (b.Left == b.Right && b.Top == b.Bottom) return;
  const size_t n = O.PolyPoints.size();
  if (O.DrawnPolyPoints.size() != n) O.DrawnPolyPoints.assign(n, TPoint{});
  double zx, zy;
  CalcZxZyPolyline(O, zx, zy);
  for (size_t i = 0; i < n; i++) {
    const TPoint& p = O.PolyPoints[i];
    const int64_t bx = IEVRoundI((double(p.X) - b.Left) * zx) + int64_t(O.x1);
    const int64_t by = IEVRoundI((double(p.Y) - b.Top) * zy) + int64_t(O.y1);
    O.DrawnPolyPoints[i] =
        TPoint{VXBmp2Scr(SatInt32(bx), ScreenCoords, Factor), VYBmp2Scr(SatInt32(by), ScreenCoords, Factor)};
  }
  if (FDirect) {
    // Points past the coordinate limit are cut by the canvas road.
    if (IEVPolygonTooLarge(O.DrawnPolyPoints.data(), int(n)))
      FDirect->Fail();
    else
      FDirect->Polyline(C, O.DrawnPolyPoints, O.PolyClosed);
  } else if (n > 0 && C->Bitmap())
    IEVDrawPolyline(C, O.DrawnPolyPoints, O.PolyClosed, C->Bitmap()->Width(), C->Bitmap()->Height(),
                    O.DrawnPenWidth);
  if (Factor != 1)
    for (TPoint& p : O.DrawnPolyPoints)
      p = TPoint{p.X / Factor, p.Y / Factor};
  IESetplim(O.DrawnArea, x1, y1);
  IESetplim(O.DrawnArea, x2, y2);
}

void TVavevOdVect::DrawLineShape(TIEVObject& Obj, TCanvas* Canvas, int X1, int Y1, int X2, int Y2,
                                 TIEShape Shape, int W, int H, TRect& DrawnArea)
{
  (void)Obj;
  if (Shape != iesINARROW && Shape != iesOUTARROW) return;
  const double dx = double(X2) - X1, dy = double(Y2) - Y1, len = std::hypot(dx, dy);
  // A line of no length has no direction to point an arrow along.
  if (!(len > 0)) return;
  const double ux = dx / len, uy = dy / len, nx = -uy, ny = ux, hw = W / 2.0;
  const int64_t bx = X1 + int64_t(SatInt32(H * ux, TRound::Trunc)),
                by = Y1 + int64_t(SatInt32(H * uy, TRound::Trunc));
  TPoint p[3];
  if (Shape == iesINARROW) {
    p[0] = TPoint{SatInt32(X1 + int64_t(SatInt32(nx * hw, TRound::Trunc))),
                  SatInt32(Y1 + int64_t(SatInt32(ny * hw, TRound::Trunc)))};
    p[1] = TPoint{SatInt32(X1 + int64_t(SatInt32(-nx * hw, TRound::Trunc))),
                  SatInt32(Y1 + int64_t(SatInt32(-ny * hw, TRound::Trunc)))};
    p[2] = TPoint{SatInt32(bx), SatInt32(by)};
  } else {
    p[0] = TPoint{SatInt32(bx + SatInt32(nx * hw, TRound::Trunc)),
                  SatInt32(by + SatInt32(ny * hw, TRound::Trunc))};
    p[1] = TPoint{SatInt32(bx + SatInt32(-nx * hw, TRound::Trunc)),
                  SatInt32(by + SatInt32(-ny * hw, TRound::Trunc))};
    p[2] = TPoint{X1, Y1};
  }
  if (!IEVPolygonTooLarge(p, 3)) {
    if (FDirect)
      FDirect->Polygon(Canvas, p, 3);
    else
      Canvas->Polygon(p, 3);
  }
  for (const TPoint& q : p)
    IESetplim(DrawnArea, q.X, q.Y);
}

void TVavevOdVect::HighLightBox(TBitmap* Target, TColor Color, int x1, int y1, int x2, int y2)
{
  const TColor c = ColorToRGB(Color);
  const int W = Target->Width(), H = Target->Height();
  int l = std::clamp(x1, 0, W - 1), r = std::clamp(x2, 0, W - 1), t = std::clamp(y1, 0, H - 1),
      b = std::clamp(y2, 0, H - 1);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (Target->PixelFormat() == pf24bit) {
    const uint8_t mb = uint8_t(c >> 16), mg = uint8_t(c >> 8), mr = uint8_t(c);
    for (int y = t; y <= b; y++) {
      auto* row = static_cast<uint8_t*>(Target->ScanLine(y)) + size_t(l) * 3;
      for (int x = l; x <= r; x++, row += 3) {
        row[0] &= mb;
        row[1] &= mg;
        row[2] &= mr;
      }
    }
  } else if (Target->PixelFormat() == pf8bit) {
    // The alpha pass: the pen colour is the object's gray.
    for (int y = t; y <= b; y++)
      std::memset(static_cast<uint8_t*>(Target->ScanLine(y)) + l, uint8_t(c), size_t(r - l + 1));
  }
}

void TVavevOdVect::DrawBitmapObject(TBitmap* Target, TIEVObject& Obj, int X1, int Y1, int X2, int Y2,
                                    TIEBitmap* TargetIE, int PenWidth)
{
  TCanvas* C = Target->Canvas();
  TIEBitmap* src = FStore.GetBitmap(Obj.BitmapIdx);
  if (Obj.BitmapIdx < 0 || !src || src->IsEmpty()) {
    if (IEVShapeTooLarge(X1, Y1, X2, Y2)) return;
    C->MoveTo(X1, Y1);
    C->LineTo(X2, Y2);
    C->MoveTo(X2, Y1);
    C->LineTo(X1, Y2);
    C->Rectangle(X1, Y1, SatInt32(int64_t(X2) + 1), SatInt32(int64_t(Y2) + 1));
    return;
  }
  int l = std::min(X1, X2), r = std::max(X1, X2), t = std::min(Y1, Y2), b = std::max(Y1, Y2);
  if (Obj.BitmapBorder && PenWidth > 0) {
    TIEBitmap wrapped;
    TIEBitmap* border = TargetIE;
    if (!border) {
      wrapped.EncapsulateTBitmap(Target, false);
      border = &wrapped;
    }
    IEVDrawBorder(border, TargetIE != nullptr, ColorToRGB(Obj.PenColor), l, t, r, b, PenWidth);
    l = SatInt32(int64_t(l) + PenWidth), t = SatInt32(int64_t(t) + PenWidth);
    r = SatInt32(int64_t(r) - PenWidth), b = SatInt32(int64_t(b) - PenWidth);
    if (l > r || t > b) return;
  }
  // Far beyond the target the stretch is cut to what shows, at the same scale.
  TRect dst{l, t, SatInt32(int64_t(r) + 1), SatInt32(int64_t(b) + 1)};
  TRect srcRect{0, 0, src->GetWidth(), src->GetHeight()};
  if (!IEVCutStretch(dst, srcRect, Target->Width(), Target->Height())) return;
  const TResampleFilter filter = ObjDragInProgress >= 1 ? rfNone : BitmapResampleFilter;
  const int transparency = std::clamp(Obj.Transparency, 0, 255);
  if (TargetIE) {
    src->StretchRectTo(TargetIE, dst.Left, dst.Top, dst.Right - dst.Left, dst.Bottom - dst.Top, srcRect.Left,
                       srcRect.Top, srcRect.Right - srcRect.Left, srcRect.Bottom - srcRect.Top, filter,
                       transparency);
  } else if (Target->PixelFormat() == pf24bit) {
    src->RenderToTBitmapEx(Target, dst.Left, dst.Top, dst.Right - dst.Left, dst.Bottom - dst.Top,
                           srcRect.Left, srcRect.Top, srcRect.Right - srcRect.Left,
                           srcRect.Bottom - srcRect.Top, transparency, filter, ielNormal);
  }
}

void TVavevOdVect::DrawPolylinePoints(TCanvas* Canvas)
{
  if (!Canvas || FStore.SelList.size() != 1) return;
  const TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE) return;
  Canvas->Brush()->SetColor(clRed);
  Canvas->Brush()->SetStyle(bsSolid);
  Canvas->Pen()->SetColor(clBlack);
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Pen()->SetMode(pmCopy);
  Canvas->Pen()->SetWidth(1);
  const int W = Canvas->Bitmap() ? Canvas->Bitmap()->Width() : 0,
            H = Canvas->Bitmap() ? Canvas->Bitmap()->Height() : 0;
  for (const TPoint& p : o->DrawnPolyPoints)
    if (p.X > -4 && p.Y > -4 && p.X < W + 4 && p.Y < H + 4)
      Canvas->Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
}

// ---- all objects ----

void TVavevOdVect::EnsureWorkBitmap(int Width, int Height)
{
  if (FWork && FWorkRGB->Width() == Width && FWorkRGB->Height() == Height) return;
  FWork.reset();
  FWorkRGB = std::make_unique<TBitmap>();
  FWorkRGB->Recreate(Width, Height, pf24bit);
  FWorkAlpha = std::make_unique<TBitmap>();
  FWorkAlpha->Recreate(Width, Height, pf8bit);
  IESetGrayPalette(FWorkAlpha.get());
  FWork = std::make_unique<TIEBitmap>();
  FWork->EncapsulateTBitmap(FWorkRGB.get(), true);
  FWork->GetAlphaChannel()->Fill(0);
  FWork->GetAlphaChannel()->SetFull(false);
  FWork->GetAlphaChannel()->SetLocation(ieMemory);
  // Whatever the new bitmap holds is cleared before the first colour pass.
  FWorkDirty = TRect{0, 0, Width - 1, Height - 1};
}

namespace {
void FillRect24(TBitmap* B, TRect R, TColor Colour)
{
  R = TRect{std::max(R.Left, 0), std::max(R.Top, 0), std::min(R.Right, B->Width() - 1),
            std::min(R.Bottom, B->Height() - 1)};
  if (R.Left > R.Right || R.Top > R.Bottom) return;
  const uint8_t b = GetBValue(Colour), g = GetGValue(Colour), r = GetRValue(Colour);
  // One row's bytes made once, then copied into every row.
  const size_t n = size_t(R.Right - R.Left + 1) * 3;
  uint8_t* first = static_cast<uint8_t*>(B->ScanLine(R.Top)) + size_t(R.Left) * 3;
  first[0] = b, first[1] = g, first[2] = r;
  for (size_t k = 3; k < n; k *= 2)
    std::memcpy(first + k, first, std::min(k, n - k));
  for (int y = R.Top + 1; y <= R.Bottom; y++)
    std::memcpy(static_cast<uint8_t*>(B->ScanLine(y)) + size_t(R.Left) * 3, first, n);
}

// Fills the parts of R outside Keep (at most four rectangles).
void FillRect24Outside(TBitmap* B, const TRect& R, const TRect& Keep, TColor Colour)
{
  if (R.Left > R.Right || R.Top > R.Bottom) return;
  if (Keep.Left > Keep.Right || Keep.Top > Keep.Bottom || Keep.Right < R.Left || Keep.Left > R.Right ||
      Keep.Bottom < R.Top || Keep.Top > R.Bottom) {
    FillRect24(B, R, Colour);
    return;
  }
  if (R.Top < Keep.Top) FillRect24(B, TRect{R.Left, R.Top, R.Right, Keep.Top - 1}, Colour);
  if (R.Bottom > Keep.Bottom) FillRect24(B, TRect{R.Left, Keep.Bottom + 1, R.Right, R.Bottom}, Colour);
  const int t = std::max(R.Top, Keep.Top), bo = std::min(R.Bottom, Keep.Bottom);
  if (R.Left < Keep.Left) FillRect24(B, TRect{R.Left, t, Keep.Left - 1, bo}, Colour);
  if (R.Right > Keep.Right) FillRect24(B, TRect{Keep.Right + 1, t, R.Right, bo}, Colour);
}
} // namespace

void TVavevOdVect::FillWorkColour(const TIEVObject& Obj, bool ScreenCoords, int Factor)
{
  // Each colour pass starts on the object's pen colour, so that its soft edges (antialiased
  // text) fade towards that colour and never towards what an earlier object or paint left.
  // Filling the whole work bitmap for every object would cost more than drawing most of them:
  // the colours are kept black outside the last pass's area, and only the area this object
  // may reach (its mapped box widened by its pen and what sticks out of it) takes the pen
  // colour. Rulers, angles and line labels put their text anywhere around their points: for
  // them, the whole bitmap.
  const int W = FWorkRGB->Width(), H = FWorkRGB->Height();
  TRect reach{0, 0, W - 1, H - 1};
  if (Obj.Kind != iekRULER && Obj.Kind != iekANGLE && Obj.Kind != iekLINELABEL) {
    double zx = ScreenCoords ? ZoomD100X() : 1.0, zy = ScreenCoords ? ZoomD100Y() : 1.0;
    zx *= Factor, zy *= Factor;
    const int64_t x1 = VXBmp2Scr(Obj.x1, ScreenCoords, Factor), y1 = VYBmp2Scr(Obj.y1, ScreenCoords, Factor);
    const int64_t x2 = VXBmp2Scr(SatInt32(int64_t(Obj.x2) + 1), ScreenCoords, Factor);
    const int64_t y2 = VYBmp2Scr(SatInt32(int64_t(Obj.y2) + 1), ScreenCoords, Factor);
    const double pen =
        std::min<double>(std::abs(double(Obj.PenWidth)) * std::max({zx, zy, 1.0}), kIEVMaxPenWidth);
    const int64_t m =
        int64_t(std::ceil(pen)) + 4 * Factor + (Obj.Kind == iekLINE ? IEVShapeReach(Obj, zx, zy) : 0);
    reach = TRect{int(std::clamp<int64_t>(std::min(x1, x2) - m, 0, W - 1)),
                  int(std::clamp<int64_t>(std::min(y1, y2) - m, 0, H - 1)),
                  int(std::clamp<int64_t>(std::max(x1, x2) + m, 0, W - 1)),
                  int(std::clamp<int64_t>(std::max(y1, y2) + m, 0, H - 1))};
  }
  // The last area turns black where the pen colour does not cover it.
  FillRect24Outside(FWorkRGB.get(), FWorkDirty, reach, clBlack);
  FillRect24(FWorkRGB.get(), reach, ColorToRGB(Obj.PenColor));
  FWorkDirty = reach;
}

bool TVavevOdVect::DrawObjectAll(TIEBitmap* Source, bool BitmapCoords, TBitmap* Target, bool Antialias,
                                 int32_t Index)
{
  if (FAllHidden || !Target || Target->Empty()) return true;
  // A copy: a draw event may change the list.
  std::vector<int32_t> handles;
  if (Index >= 0) {
    if (FStore.IsListed(Index)) handles.push_back(Index);
  } else {
    handles = FStore.DrawList;
  }
  // A draw event may remove objects: those are skipped (the look-up only runs with events).
  const bool events = OnBeforeDrawObject || OnAfterDrawObject;
  auto present = [&](int32_t h) { return !events || FStore.IsListed(h); };
  // It may also free the view, replace or remove the layer whose image is the source, or give
  // the target another size or format: the drawing then stops before it touches any of them
  // again.
  const auto life = Life();
  const int tw = Target->Width(), th = Target->Height();
  const TPixelFormat tf = Target->PixelFormat();
  TDrawScope scope{Source && Source == GetIEBitmap() ? Source : nullptr, Target, tw, th, tf};
  struct TScopeSet
  {
    TVavevOdVect* View;
    const std::weak_ptr<bool>& Life;
    TDrawScope* Outer;
    ~TScopeSet()
    {
      if (!Life.expired()) View->FDrawScope = Outer;
    }
  } scopeSet{this, life, FDrawScope};
  FDrawScope = &scope;
  auto goOn = [&] { return !life.expired() && DrawScopeKept(); };
  if (!FGraphicRender || FStore.DrawList.empty() || tf != pf24bit) {
    for (int32_t h : handles)
      if (TIEVObject* o = FStore.GetObj(h); o && present(h)) {
        DrawObject(*o, h, Target, !BitmapCoords, !BitmapCoords, nullptr, 1, false);
        if (events && !goOn()) return false;
      }
    return true;
  }
  int f = Antialias ? 2 : 1;
  if (int64_t(tw) * th * f * f > kMaxSupersampledPixels) f = 1;
  // A handler that draws the objects again (into another image, or a paint of its own) does
  // so with work bitmaps of its own: these are drawn into and blended from below it.
  struct TWorkSet
  {
    TVavevOdVect* View;
    const std::weak_ptr<bool>& Life;
    std::unique_ptr<TBitmap> RGB, Alpha;
    std::unique_ptr<TIEBitmap> Work;
    bool Nested;
    TWorkSet(TVavevOdVect* V, const std::weak_ptr<bool>& L) : View(V), Life(L), Nested(V->FDrawDepth > 0)
    {
      if (Nested) {
        RGB = std::move(View->FWorkRGB);
        Alpha = std::move(View->FWorkAlpha);
        Work = std::move(View->FWork);
        Dirty = View->FWorkDirty;
      }
      View->FDrawDepth++;
    }
    ~TWorkSet()
    {
      if (Life.expired()) return;
      View->FDrawDepth--;
      if (Nested) {
        View->FWork = std::move(Work);
        View->FWorkRGB = std::move(RGB);
        View->FWorkAlpha = std::move(Alpha);
        View->FWorkDirty = Dirty;
      }
    }
    TRect Dirty{0, 0, -1, -1};
  } workSet(this, life);
  EnsureWorkBitmap(tw * f, th * f);
  for (int32_t h : handles)
    if (TIEVObject* o = FStore.GetObj(h); o && present(h)) {
      DrawObjectAlpha(*o, h, Source, BitmapCoords, Target, f);
      if (events && !goOn()) return false;
    }
  return true;
}

bool TVavevOdVect::DrawScopeKept()
{
  if (!FDrawScope) return true;
  const TDrawScope& s = *FDrawScope;
  return (!s.ViewSource || GetIEBitmap() == s.ViewSource) && s.Target->Width() == s.Width &&
         s.Target->Height() == s.Height && s.Target->PixelFormat() == s.Format;
}

bool TVavevOdVect::DrawObjectDirect(TIEVObject& Obj, int32_t Handle, bool BitmapCoords, TBitmap* Target,
                                    int Factor)
{
  // Draw events may paint anything into the work bitmaps, and the soft shadow is made from the
  // work alpha; line labels, rulers and angles are drawn on the work bitmaps too.
  if (Factor < 2 || !IEVDirectRoad() || OnBeforeDrawObject || OnAfterDrawObject || Obj.SoftShadow.Enabled)
    return false;
  const bool screen = !BitmapCoords;
  switch (Obj.Kind) {
  case iekBITMAP: {
    // An image is resampled once, straight onto the target with its alpha and the object's
    // opacity (through the work bitmap it was resampled to twice its size, then filtered down).
    // Without an image the object draws a placeholder of cosmetic lines.
    // A border whose pen does not follow the zoom was half as wide at twice the resolution.
    TIEBitmap* src = FStore.GetBitmap(Obj.BitmapIdx);
    if (Obj.BitmapIdx < 0 || !src || src->IsEmpty() || (Obj.BitmapBorder && !ZoomObjectsWidth)) return false;
    DrawObject(Obj, Handle, Target, screen, screen, nullptr, 1, false);
    return true;
  }
  case iekTEXT:
  case iekMEMO: {
    // The font antialiases its glyphs at any scale, and a text's box is a frame of whole pixels
    // and pen widths: an opaque text is drawn straight onto the target as the plain path draws
    // it. A memo's frame keeps the half pixel it had through the work bitmaps
    // (IEVPaintMemoFrame). Dashes and hatches would come out at another scale, pens that do
    // not follow the zoom at another width, and a memo's picture under its fill.
    if (Obj.Transparency < 255 || !ZoomObjectsWidth ||
        (Obj.BrushStyle != bsSolid && Obj.BrushStyle != bsClear) ||
        (Obj.PenStyle != psSolid && Obj.PenStyle != psClear))
      return false;
    if (Obj.Kind == iekMEMO &&
        ((Obj.MemoBorderStyle != psSolid && Obj.MemoBorderStyle != psClear) || Obj.MemoHasBitmap))
      return false;
    const TRestoreOnExit<bool> text(FTextDirect, true);
    DrawObject(Obj, Handle, Target, screen, screen, nullptr, 1, false);
    return true;
  }
  case iekLINE:
  case iekELLIPSE:
  case iekARC:
  case iekPOLYLINE:
    break;
  case iekBOX:
    if (Obj.BoxHighLight) return false;
    break;
  default:
    return false;
  }
  if (!FDirectSink) FDirectSink = std::make_unique<TIEVDirect>();
  TIEVDirect& sink = *FDirectSink;
  sink.Begin(Target->Width(), Target->Height(), Factor);
  {
    const TRestoreOnExit<TIEVDirect*> direct(FDirect, &sink);
    // Mapped, clipped and painted as on the work bitmap, whose canvas holds the pen and brush.
    DrawObject(Obj, Handle, FWorkRGB.get(), screen, screen, nullptr, Factor, false);
  }
  return sink.Blend(Target, uint8_t(std::clamp(Obj.Transparency, 0, 255)));
}

void TVavevOdVect::DrawObjectAlpha(TIEVObject& Obj, int32_t Handle, TIEBitmap* Source, bool BitmapCoords,
                                   TBitmap* Target, int Factor)
{
  if (DrawObjectDirect(Obj, Handle, BitmapCoords, Target, Factor)) return;
  const bool screen = !BitmapCoords;
  // An object painted in its pen colour alone needs no colour pass: its mask is blended in that
  // colour (draw events may paint anything, and a shadow darkens the colour part).
  const bool uniform =
      !OnBeforeDrawObject && !OnAfterDrawObject && !Obj.SoftShadow.Enabled && IEVUniformColour(Obj);
  if (!uniform) FillWorkColour(Obj, screen, Factor);
  const TRect filled = FWorkDirty;
  if (Obj.Kind == iekBOX && Obj.BoxHighLight && Source && !Source->IsEmpty()) {
    // The image under the box, stretched to where the box lands on the work bitmap.
    const int l = std::min(Obj.x1, Obj.x2), t = std::min(Obj.y1, Obj.y2), r = std::max(Obj.x1, Obj.x2),
              b = std::max(Obj.y1, Obj.y2);
    const int mx = VXBmp2Scr(l, screen, Factor), my = VYBmp2Scr(t, screen, Factor);
    const int64_t mw = int64_t(VXBmp2Scr(SatInt32(int64_t(r) + 1), screen, Factor)) - mx + 1;
    const int64_t mh = int64_t(VYBmp2Scr(SatInt32(int64_t(b) + 1), screen, Factor)) - my + 1;
    TRect dst{mx, my, SatInt32(mx + mw), SatInt32(my + mh)};
    TRect src{l, t, SatInt32(int64_t(r) + 1), SatInt32(int64_t(b) + 1)};
    if (IEVCutStretch(dst, src, FWorkRGB->Width(), FWorkRGB->Height()))
      Source->StretchRectTo(FWork.get(), dst.Left, dst.Top, dst.Right - dst.Left, dst.Bottom - dst.Top,
                            src.Left, src.Top, src.Right - src.Left, src.Bottom - src.Top, ZoomFilter(), 255);
  }
  const TColor pen = ColorToRGB(Obj.PenColor);
  TRect colourArea{2000000000, 2000000000, -2000000000, -2000000000};
  TIEVObject* o = &Obj;
  const auto life = Life();
  if (!uniform) {
    const bool drawn = DrawObject(Obj, Handle, FWorkRGB.get(), screen, screen, FWork.get(), Factor, false);
    if (life.expired()) return;
    // Where the pass drew is known once it is blended; until then it may be anywhere.
    FWorkDirty = TRect{0, 0, FWorkRGB->Width() - 1, FWorkRGB->Height() - 1};
    if (!drawn || !DrawScopeKept()) return;
    o = FStore.GetObj(Handle);
    if (!o || (uniform ? false : (OnBeforeDrawObject || OnAfterDrawObject) && !FStore.IsListed(Handle)))
      return;
    colourArea = o->DrawnArea;
  }
  const bool image = o->Kind == iekBITMAP;
  if (!image) {
    const int T = std::clamp(o->Transparency, 0, 255);
    bool drawn;
    {
      TGraySwap gray(this, Handle, TColor(0x02000000 + T + T * 256 + T * 65536));
      drawn = DrawObject(*o, Handle, FWorkAlpha.get(), screen, screen, nullptr, Factor, true);
    }
    if (!drawn || life.expired() || !DrawScopeKept()) return;
    o = FStore.GetObj(Handle);
    if (!o || ((OnBeforeDrawObject || OnAfterDrawObject) && !FStore.IsListed(Handle))) return;
  }
  TRect a = o->DrawnArea;
  if (!image && !uniform) {
    IESetplim(a, colourArea.Left, colourArea.Top);
    IESetplim(a, colourArea.Right, colourArea.Bottom);
  }
  const TRGB colour{uint8_t(pen >> 16), uint8_t(pen >> 8), uint8_t(pen)};
  if (!uniform) FWorkDirty = filled;
  BlendWorkRegion(*o, a, Target, Factor, !image, uniform ? &colour : nullptr);
}

void TVavevOdVect::BlendWorkRegion(TIEVObject& Obj, TRect Area, TBitmap* Target, int Factor, bool FromMask,
                                   const TRGB* Uniform)
{
  if (Area.Left > Area.Right || Area.Top > Area.Bottom) return;
  const int W = FWorkRGB->Width(), H = FWorkRGB->Height();
  const int64_t pw = Obj.DrawnPenWidth;
  int x1 = int(std::clamp<int64_t>(Area.Left - pw, 0, W - 1)),
      x2 = int(std::clamp<int64_t>(Area.Right + pw, 0, W - 1));
  int y1 = int(std::clamp<int64_t>(Area.Top - pw, 0, H - 1)),
      y2 = int(std::clamp<int64_t>(Area.Bottom + pw, 0, H - 1));
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  TIEBitmap* alpha = FWork->GetAlphaChannel();
  const bool shadow =
      Obj.SoftShadow.Enabled && std::isfinite(Obj.SoftShadow.Radius) && Obj.SoftShadow.Radius >= 0;
  // The mask drawn on the 8-bit twin becomes the work alpha, where the shadow is added to it;
  // without a shadow the blend reads the twin itself.
  if (FromMask && shadow)
    for (int y = y1; y <= y2; y++)
      std::memcpy(static_cast<uint8_t*>(alpha->GetScanLine(y)) + x1,
                  static_cast<const uint8_t*>(FWorkAlpha->ScanLine(y)) + x1, size_t(x2 - x1 + 1));
  int w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (shadow) {
    const double radius = std::min(Obj.SoftShadow.Radius, 1000.0) * Factor;
    const int ox = std::clamp(Obj.SoftShadow.OffsetX, -100000, 100000) * Factor;
    const int oy = std::clamp(Obj.SoftShadow.OffsetY, -100000, 100000) * Factor;
    const int t = _IEAddSoftShadowRect(FWork.get(), radius, ox, oy, x1, y1, x2, y2);
    w = int(std::min<int64_t>(int64_t(w) + 2 * int64_t(t), W));
    h = int(std::min<int64_t>(int64_t(h) + 2 * int64_t(t), H));
    x1 = std::max(x1 - t, 0);
    y1 = std::max(y1 - t, 0);
    w = std::min(w, W - x1);
    h = std::min(h, H - y1);
  }
  if (FromMask && !shadow)
    IEVBlendWorkWithin(Target, FWorkRGB.get(), FWorkAlpha.get(), x1, y1, w, h, Factor, Uniform);
  else
    IEVBlendWork(Target, FWorkRGB.get(), alpha, x1, y1, w, h, Factor, Uniform);
  // The colour pass drew inside its filled area and the blended one, the shadow inside the latter.
  if (!Uniform) {
    const TRect& d = FWorkDirty;
    FWorkDirty = TRect{std::min(d.Left, x1), std::min(d.Top, y1), std::max(d.Right, x1 + w - 1),
                       std::max(d.Bottom, y1 + h - 1)};
  }
  // Back to a clear work bitmap for the next object. The work alpha was written only by the
  // shadow, an image (an image object, a memo's picture, the image under a high-lighting box)
  // or, for all that is known, a draw handler.
  const bool alphaWritten = !FromMask || shadow || OnBeforeDrawObject || OnAfterDrawObject ||
                            Obj.Kind == iekMEMO || Obj.Kind == iekBITMAP ||
                            (Obj.Kind == iekBOX && Obj.BoxHighLight);
  for (int y = y1; y < y1 + h; y++) {
    if (alphaWritten) std::memset(static_cast<uint8_t*>(alpha->GetScanLine(y)) + x1, 0, size_t(w));
    std::memset(static_cast<uint8_t*>(FWorkAlpha->ScanLine(y)) + x1, 0, size_t(w));
  }
}

// ---- the paint path ----

void TVavevOdVect::PaintToEx(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect)
{
  const auto life = Life();
  TVavevOdView::PaintToEx(Dest, Rows, UpdateRect);
  if (!life.expired() && Dest && FObjLockPaint <= 0) VPaintTo(Dest);
}

void TVavevOdVect::VPaintTo(TBitmap* Dest)
{
  if (!Dest) return;
  const auto life = Life();
  if (!DrawObjectAll(GetIEBitmap(), false, Dest, ObjAntialias, -1)) {
    // A draw handler freed the view, or replaced the image it shows: a view still there
    // composes the new state afresh (the back buffer is left as far as it got).
    if (!life.expired()) ComposeAgain();
    return;
  }
  PaintEditing(Dest);
  if (FMouseInteractVt & IEVMI(miEditPolyline)) DrawPolylinePoints(Dest->Canvas());
}

// ---- into images ----

void TVavevOdVect::DrawObjectsToBitmapEx(TIEBitmap* Bitmap, bool Antialias, int32_t Index)
{
  if (!Bitmap || Bitmap->IsEmpty() || FStore.DrawList.empty()) return;
  const bool saved = FGraphicRender;
  if (Antialias) FGraphicRender = true;
  const auto life = Life();
  struct TRestore
  {
    bool& Flag;
    bool Value;
    const std::weak_ptr<bool>& Life;
    ~TRestore()
    {
      if (!Life.expired()) Flag = Value;
    }
  } restore{FGraphicRender, saved, life};
  // Straight into the image's platform bitmap, unless draw handlers may free or replace it
  // meanwhile: the copy below is all they can reach then.
  const bool events = OnBeforeDrawObject || OnAfterDrawObject;
  if (!events && Bitmap->Location() == ieTBitmap && Bitmap->GetPixelFormat() == ie24RGB &&
      Bitmap->GetVclBitmap()) {
    DrawObjectAll(Bitmap, true, Bitmap->GetVclBitmap(), Antialias, Index);
    return;
  }
  // Drawn on a 24-bit copy; only the pixels the drawing changed go back, so the others keep
  // their exact values in any pixel format.
  TIEBitmap work;
  work.SetLocation(ieMemory);
  work.Assign(Bitmap);
  work.RemoveAlphaChannel();
  if (work.GetPixelFormat() != ie24RGB) work.SetPixelFormat(ie24RGB);
  work.SetLocation(ieTBitmap);
  TIEBitmap before;
  before.Assign(&work);
  TIEBitmap* const image = GetIEBitmap();
  // Nothing goes back into an image a draw handler freed (the view's own, with the view or its
  // layer) or gave another size.
  if (!DrawObjectAll(&work, true, work.GetVclBitmap(), Antialias, Index) || life.expired()) return;
  if (Bitmap == image && GetIEBitmap() != image) return;
  if (Bitmap->GetWidth() != work.GetWidth() || Bitmap->GetHeight() != work.GetHeight()) return;
  IEVMergeChanged(Bitmap, &before, &work);
}

void TVavevOdVect::CopyObjectsToBack(bool Antialias)
{
  const auto life = Life();
  DrawObjectsToBitmapEx(GetIEBitmap(), Antialias, -1);
  if (life.expired()) return;
  Update();
  if (!life.expired()) ImageChange();
}

void TVavevOdVect::CopyObjectToBack(int32_t hobj, bool Antialias)
{
  hobj = FStore.Resolve(hobj);
  if (hobj < 0) return;
  const auto life = Life();
  DrawObjectsToBitmapEx(GetIEBitmap(), Antialias, hobj);
  if (life.expired()) return;
  Update();
  if (!life.expired()) ImageChange();
}
