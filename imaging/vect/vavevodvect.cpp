// The vector objects' store and drawing (see the header).
#include "imaging/vect/vavevodvect.h"

#include <algorithm>
#include <sstream>

#include "imaging/core/iebitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"

TVavevOdVect::TVavevOdVect(TComponent* Owner) : TVavevOdView(Owner) {}
TVavevOdVect::~TVavevOdVect() = default;

int32_t TVavevOdVect::AddNewObject()
{
  FObjects.push_back(FDefault);
  return int32_t(FObjects.size()) - 1;
}

int32_t TVavevOdVect::GetObjFromIndex(int32_t Index) const
{
  return Index >= 0 && Index < ObjectsCount() ? Index : -1;
}

TVavevOdVect::TObj* TVavevOdVect::Obj(int32_t Handle)
{
  return Handle >= 0 && Handle < ObjectsCount() ? &FObjects[size_t(Handle)] : nullptr;
}

const TVavevOdVect::TObj* TVavevOdVect::Obj(int32_t Handle) const
{
  return Handle >= 0 && Handle < ObjectsCount() ? &FObjects[size_t(Handle)] : nullptr;
}

// A setter and a getter per field; a handle of no object does nothing and reads the default.
#define IE_VOBJ_FIELD(Name, Field, Type)                                                                         \
  void TVavevOdVect::SetObj##Name(int32_t Handle, Type Value)                                                    \
  {                                                                                                              \
    if (TObj* o = Obj(Handle)) o->Field = Value;                                                                 \
  }
#define IE_VOBJ_GETTER(Name, Field, Type)                                                                        \
  Type TVavevOdVect::GetObj##Name(int32_t Handle) const                                                          \
  {                                                                                                              \
    const TObj* o = Obj(Handle);                                                                                 \
    return o ? o->Field : FDefault.Field;                                                                        \
  }
IE_VOBJ_FIELD(Kind, Kind, TIEVObjectKind)
IE_VOBJ_GETTER(Kind, Kind, TIEVObjectKind)
IE_VOBJ_FIELD(PenColor, PenColor, TColor)
IE_VOBJ_GETTER(PenColor, PenColor, TColor)
IE_VOBJ_FIELD(PenStyle, PenStyle, TPenStyle)
IE_VOBJ_GETTER(PenStyle, PenStyle, TPenStyle)
IE_VOBJ_GETTER(PenWidth, PenWidth, int32_t)
IE_VOBJ_FIELD(BrushColor, BrushColor, TColor)
IE_VOBJ_GETTER(BrushColor, BrushColor, TColor)
IE_VOBJ_FIELD(BrushStyle, BrushStyle, TBrushStyle)
IE_VOBJ_GETTER(BrushStyle, BrushStyle, TBrushStyle)
IE_VOBJ_GETTER(Transparency, Transparency, int32_t)
IE_VOBJ_FIELD(BoxHighLight, BoxHighLight, bool)
IE_VOBJ_GETTER(BoxHighLight, BoxHighLight, bool)
IE_VOBJ_FIELD(BeginShape, BeginShape, TIEShape)
IE_VOBJ_FIELD(EndShape, EndShape, TIEShape)
IE_VOBJ_FIELD(MemoBorderStyle, MemoBorderStyle, TPenStyle)
IE_VOBJ_GETTER(FontHeight, FontHeight, int32_t)
IE_VOBJ_FIELD(FontStyles, FontStyles, TFontStyles)
IE_VOBJ_GETTER(FontStyles, FontStyles, TFontStyles)
IE_VOBJ_FIELD(TextAlign, TextAlign, TIEAlignment)
IE_VOBJ_FIELD(FontLocked, FontLocked, bool)
#undef IE_VOBJ_FIELD
#undef IE_VOBJ_GETTER

void TVavevOdVect::SetObjPenWidth(int32_t Handle, int32_t Value)
{
  if (TObj* o = Obj(Handle)) o->PenWidth = std::max(0, Value);
}

void TVavevOdVect::SetObjTransparency(int32_t Handle, int32_t Value)
{
  if (TObj* o = Obj(Handle)) o->Transparency = std::clamp(Value, 0, 255);
}

void TVavevOdVect::SetObjFontHeight(int32_t Handle, int32_t Value)
{
  if (TObj* o = Obj(Handle)) o->FontHeight = Value;
}

void TVavevOdVect::SetObjRect(int32_t Handle, const TRect& Value)
{
  if (TObj* o = Obj(Handle)) o->Rect = Value;
}

TRect TVavevOdVect::GetObjRect(int32_t Handle) const
{
  const TObj* o = Obj(Handle);
  return o ? o->Rect : TRect{0, 0, 0, 0};
}

void TVavevOdVect::SetObjBitmap(int32_t Handle, TIEBitmap* Value)
{
  TObj* o = Obj(Handle);
  if (!o) return;
  o->Bitmap.reset();
  if (Value && !Value->IsEmpty()) {
    o->Bitmap = std::make_shared<TIEBitmap>();
    o->Bitmap->Assign(Value);
  }
}

TIEBitmap* TVavevOdVect::GetObjBitmap(int32_t Handle) const
{
  const TObj* o = Obj(Handle);
  return o ? o->Bitmap.get() : nullptr;
}

void TVavevOdVect::SetObjFontName(int32_t Handle, const std::string& Value)
{
  if (TObj* o = Obj(Handle)) o->FontName = Value;
}

std::string TVavevOdVect::GetObjFontName(int32_t Handle) const
{
  const TObj* o = Obj(Handle);
  return o ? o->FontName : FDefault.FontName;
}

void TVavevOdVect::SetObjText(int32_t Handle, const std::string& Value)
{
  if (TObj* o = Obj(Handle)) o->Text = Value;
}

std::string TVavevOdVect::GetObjText(int32_t Handle) const
{
  const TObj* o = Obj(Handle);
  return o ? o->Text : std::string();
}

void TVavevOdVect::SetObjPolylinePoints(int32_t Handle, const TPoint* Points, int32_t HighIndex)
{
  TObj* o = Obj(Handle);
  if (!o) return;
  o->Points.assign(Points, Points + std::max(0, HighIndex + 1));
}

int32_t TVavevOdVect::GetObjPolylinePointsCount(int32_t Handle) const
{
  const TObj* o = Obj(Handle);
  return o ? int32_t(o->Points.size()) : 0;
}

TPoint TVavevOdVect::GetObjPolylinePoints(int32_t Handle, int32_t Index) const
{
  const TObj* o = Obj(Handle);
  return o && Index >= 0 && Index < int32_t(o->Points.size()) ? o->Points[size_t(Index)] : TPoint{0, 0};
}

// ---- drawing ----

void TVavevOdVect::DrawObject(const TObj& O, TCanvas* C, TIEBitmap* Target)
{
  const TRect r{std::min(O.Rect.Left, O.Rect.Right), std::min(O.Rect.Top, O.Rect.Bottom),
                std::max(O.Rect.Left, O.Rect.Right), std::max(O.Rect.Top, O.Rect.Bottom)};
  C->Pen()->SetColor(O.PenColor);
  C->Pen()->SetStyle(O.PenStyle);
  C->Pen()->SetWidth(std::max(1, O.PenWidth));
  C->Brush()->SetColor(O.BrushColor);
  C->Brush()->SetStyle(O.BrushStyle);
  switch (O.Kind) {
  case iekLINE:
    C->MoveTo(O.Rect.Left, O.Rect.Top);
    C->LineTo(O.Rect.Right, O.Rect.Bottom);
    C->LineTo(O.Rect.Right + 1, O.Rect.Bottom);  // the end point belongs to the line
    break;
  case iekPOLYLINE:
    if (O.Points.size() >= 2) C->Polyline(O.Points);
    break;
  case iekBOX:
    if (O.BoxHighLight) {
      // A high-lighter: every pixel keeps only what the colour lets through.
      const TColor c = ColorToRGB(O.BrushStyle == bsSolid ? O.BrushColor : O.PenColor);
      const TRect cl{std::max(0, r.Left), std::max(0, r.Top), std::min(Target->GetWidth() - 1, r.Right),
                     std::min(Target->GetHeight() - 1, r.Bottom)};
      for (int y = cl.Top; y <= cl.Bottom; y++) {
        auto* row = static_cast<TRGB*>(Target->GetScanLine(y));
        for (int x = cl.Left; x <= cl.Right; x++)
          row[x] = TRGB{uint8_t(row[x].b & (c >> 16)), uint8_t(row[x].g & (c >> 8)), uint8_t(row[x].r & c)};
      }
      break;
    }
    C->Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
    break;
  case iekELLIPSE: C->Ellipse(r.Left, r.Top, r.Right + 1, r.Bottom + 1); break;
  case iekBITMAP:
    if (O.Bitmap) {
      const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
      TIEBitmap src;
      src.Assign(O.Bitmap.get());
      src.SetPixelFormat(ie24RGB);
      for (int y = std::max(0, r.Top); y <= std::min(Target->GetHeight() - 1, r.Bottom); y++) {
        auto* row = static_cast<TRGB*>(Target->GetScanLine(y));
        const int sy = int(int64_t(y - r.Top) * src.GetHeight() / h);
        for (int x = std::max(0, r.Left); x <= std::min(Target->GetWidth() - 1, r.Right); x++)
          row[x] = src.GetPixels(int(int64_t(x - r.Left) * src.GetWidth() / w), sy);
      }
    }
    break;
  case iekTEXT:
  case iekMEMO: {
    if (O.BrushStyle == bsSolid) C->FillRect(TRect{r.Left, r.Top, r.Right + 1, r.Bottom + 1});
    if (O.Kind == iekMEMO && O.MemoBorderStyle != psClear) {
      C->Pen()->SetStyle(O.MemoBorderStyle);
      C->Brush()->SetStyle(bsClear);
      C->Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
    }
    C->Font()->SetName(O.FontName);
    C->Font()->SetHeight(-std::abs(O.FontHeight));
    C->Font()->SetStyle(O.FontStyles);
    C->Font()->SetColor(O.PenColor);
    C->Brush()->SetStyle(bsClear);
    std::istringstream lines(O.Text);
    std::string line;
    int y = r.Top;
    const TRect clip{r.Left, r.Top, r.Right + 1, r.Bottom + 1};
    while (std::getline(lines, line) && y <= r.Bottom) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      int x = r.Left;
      const int tw = C->TextWidth(line);
      if (O.TextAlign == iejRight) x = r.Right + 1 - tw;
      if (O.TextAlign == iejCenter) x = r.Left + (r.Right + 1 - r.Left - tw) / 2;
      C->TextRect(clip, x, y, line);
      y += std::max(1, C->TextHeight(line.empty() ? std::string("X") : line));
    }
    break;
  }
  default: break;
  }
}

void TVavevOdVect::DrawObjectsToBitmap(TIEBitmap* Bitmap, bool Antialias)
{
  (void)Antialias;
  if (!Bitmap || Bitmap->IsEmpty() || FObjects.empty()) return;
  const TIEPixelFormat format = Bitmap->GetPixelFormat();
  TIEBitmap work;
  work.Assign(Bitmap);
  work.SetPixelFormat(ie24RGB);
  for (const TObj& o : FObjects) {
    if (o.Transparency <= 0) continue;
    if (o.Transparency >= 255) {
      DrawObject(o, work.GetCanvas(), &work);
      continue;
    }
    // Translucent: drawn on a copy, then mixed in by the transparency.
    TIEBitmap layer;
    layer.Assign(&work);
    DrawObject(o, layer.GetCanvas(), &layer);
    const int a = o.Transparency;
    for (int y = 0; y < work.GetHeight(); y++) {
      auto* d = static_cast<uint8_t*>(work.GetScanLine(y));
      const auto* s = static_cast<const uint8_t*>(layer.GetScanLine(y));
      for (int i = 0; i < work.GetWidth() * 3; i++) d[i] = uint8_t((s[i] * a + d[i] * (255 - a) + 127) / 255);
    }
  }
  if (format != ie24RGB) work.SetPixelFormat(format);
  Bitmap->Assign(&work);
}
