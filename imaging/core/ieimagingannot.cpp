// Imaging annotations (see the header).
#include "imaging/core/ieimagingannot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/formats/iedibconv.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

int32_t I32(const uint8_t* p) { return IEGetInt32LE(p); }
void P32(std::vector<uint8_t>& o, int32_t v)
{
  uint8_t b[4];
  IEPutInt32LE(b, v);
  o.insert(o.end(), b, b + 4);
}

// A coordinate offset by another, held in the file's 32 bits: a mark whose points lie further
// apart than those hold (a hostile block, a layer object spanning more than 2^31) ends at the
// edge of the range instead of wrapping.
int32_t Offset32(int64_t V, int64_t By) { return int32_t(std::clamp<int64_t>(V + By, INT32_MIN, INT32_MAX)); }

int32_t RoundEven(double v) { return int32_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

TColor ColorOf(const uint8_t* BGR0) { return TColor(BGR0[2] | (BGR0[1] << 8) | (BGR0[0] << 16)); }
void PutColor(uint8_t* BGR0, TColor C)
{
  const uint32_t c = uint32_t(ColorToRGB(C));
  BGR0[0] = uint8_t(c >> 16), BGR0[1] = uint8_t(c >> 8), BGR0[2] = uint8_t(c), BGR0[3] = 0;
}

// A named block: its name (8 bytes, zero-padded), the data size patched in after the data.
void NamedBlock(std::vector<uint8_t>& o, int32_t Type, const char* Name, const std::vector<uint8_t>& Data)
{
  P32(o, Type);
  P32(o, 12);
  char name[8] = {};
  std::memcpy(name, Name, std::min<size_t>(8, std::strlen(Name)));
  o.insert(o.end(), name, name + 8);
  P32(o, int32_t(Data.size()));
  o.insert(o.end(), Data.begin(), Data.end());
}

std::vector<uint8_t> TextData(const std::string& S)
{
  std::vector<uint8_t> d(S.begin(), S.end());
  d.push_back(0);
  return d;
}

}  // namespace

void TIEMarkAttributes::Load(const uint8_t* P)
{
  MarkType = I32(P);
  for (int i = 0; i < 4; i++) Bounds[i] = I32(P + 4 + 4 * i);
  std::memcpy(Color1, P + 20, 4);
  std::memcpy(Color2, P + 24, 4);
  Highlighting = I32(P + 28);
  Transparent = I32(P + 32);
  LineSize = I32(P + 36);
  StartingPoint = I32(P + 40);
  EndPoint = I32(P + 44);
  const uint8_t* f = P + 48;
  Font.Height = I32(f), Font.Width = I32(f + 4), Font.Escapement = I32(f + 8), Font.Orientation = I32(f + 12);
  Font.Weight = I32(f + 16);
  Font.Italic = f[20], Font.Underline = f[21], Font.StrikeOut = f[22], Font.CharSet = f[23];
  Font.OutPrecision = f[24], Font.ClipPrecision = f[25], Font.Quality = f[26], Font.PitchAndFamily = f[27];
  std::memcpy(Font.FaceName, f + 28, 32);
  Minimizable = I32(P + 108);
  Time = I32(P + 112);
  Visible = I32(P + 116);
  Permissions = I32(P + 120);
  for (int i = 0; i < 10; i++) Reserved[i] = I32(P + 124 + 4 * i);
}

void TIEMarkAttributes::Save(uint8_t* P) const
{
  IEPutInt32LE(P, MarkType);
  for (int i = 0; i < 4; i++) IEPutInt32LE(P + 4 + 4 * i, Bounds[i]);
  std::memcpy(P + 20, Color1, 4);
  std::memcpy(P + 24, Color2, 4);
  IEPutInt32LE(P + 28, Highlighting);
  IEPutInt32LE(P + 32, Transparent);
  IEPutInt32LE(P + 36, LineSize);
  IEPutInt32LE(P + 40, StartingPoint);
  IEPutInt32LE(P + 44, EndPoint);
  uint8_t* f = P + 48;
  IEPutInt32LE(f, Font.Height), IEPutInt32LE(f + 4, Font.Width), IEPutInt32LE(f + 8, Font.Escapement);
  IEPutInt32LE(f + 12, Font.Orientation), IEPutInt32LE(f + 16, Font.Weight);
  f[20] = Font.Italic, f[21] = Font.Underline, f[22] = Font.StrikeOut, f[23] = Font.CharSet;
  f[24] = Font.OutPrecision, f[25] = Font.ClipPrecision, f[26] = Font.Quality, f[27] = Font.PitchAndFamily;
  std::memcpy(f + 28, Font.FaceName, 32);
  IEPutInt32LE(P + 108, Minimizable);
  IEPutInt32LE(P + 112, Time);
  IEPutInt32LE(P + 116, Visible);
  IEPutInt32LE(P + 120, Permissions);
  for (int i = 0; i < 10; i++) IEPutInt32LE(P + 124 + 4 * i, Reserved[i]);
}

TIEImagingObject::TIEImagingObject() = default;
TIEImagingObject::~TIEImagingObject() = default;

TIEImagingAnnot::TIEImagingAnnot() = default;
TIEImagingAnnot::~TIEImagingAnnot() = default;

void TIEImagingAnnot::Clear() { FObjects.clear(); }

TIEImagingObject* TIEImagingAnnot::GetObject(int32_t Index) const
{
  if (Index < 0 || Index >= GetObjectsCount())
    throw EListError(FormatMsg("Imaging annotations: index %d out of bounds (%d marks)", Index, GetObjectsCount()));
  return FObjects[size_t(Index)].get();
}

void TIEImagingAnnot::Assign(const TIEImagingAnnot* Source)
{
  if (Source == this) return;
  Clear();
  if (!Source) return;
  for (const auto& s : Source->FObjects) {
    auto o = std::make_unique<TIEImagingObject>();
    o->FMarkAttributes = s->FMarkAttributes;
    o->FPoints = s->FPoints;
    o->FPointCount = s->FPointCount;
    o->FText = s->FText;
    if (s->FImage) {
      o->FImage = std::make_unique<TIEBitmap>();
      o->FImage->Assign(s->FImage.get());
    }
    FObjects.push_back(std::move(o));
  }
}

void TIEImagingAnnot::LoadFromStandardBuffer(const void* Buffer, int32_t Length)
{
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (!p || Length < 8) return;
  const int64_t n = Length;
  const bool older = I32(p + 4) == 0;
  TIEMarkAttributes cur;
  std::map<std::string, std::vector<uint8_t>> named;  // of the current mark
  auto finish = [&]() {
    if (cur.MarkType < 1) return;
    auto o = std::make_unique<TIEImagingObject>();
    o->FMarkAttributes = cur;
    const int type = cur.MarkType;
    if (type == 1 && named.count("OiDIB")) {
      const auto& dib = named["OiDIB"];
      auto image = std::make_unique<TIEBitmap>();
      try {
        _CopyDIB2BitmapEx(dib.data(), dib.size(), image.get());
        o->FImage = std::move(image);
      } catch (const Exception&) {
      }
    }
    if ((type == 3 || type == 4) && named.count("OiAnoDat")) {
      const auto& d = named["OiAnoDat"];
      if (d.size() >= 8) {
        const int64_t count = std::clamp<int64_t>(I32(d.data() + 4), 0, int64_t(d.size() - 8) / 8);
        for (int64_t i = 0; i < count; i++)
          o->FPoints.push_back(TPoint{I32(&d[8 + size_t(i) * 8]), I32(&d[12 + size_t(i) * 8])});
        o->FPointCount = int32_t(o->FPoints.size());
      }
    }
    if (type >= 7 && type <= 10 && named.count("OiAnText")) {
      const auto& d = named["OiAnText"];
      if (d.size() >= 16) {
        const int64_t len = std::clamp<int64_t>(I32(d.data() + 12), 0, int64_t(d.size() - 16));
        o->FText.assign(reinterpret_cast<const char*>(d.data() + 16), size_t(len));
        const size_t zero = o->FText.find('\0');
        if (zero != std::string::npos) o->FText.resize(zero);
        const int32_t scale = I32(d.data() + 8);
        if (scale != 0 && gSystemDPIY != 0)
          o->FMarkAttributes.Font.Height =
              RoundEven(72000.0 / scale * o->FMarkAttributes.Font.Height / gSystemDPIY);
      }
    }
    FObjects.push_back(std::move(o));
  };
  int64_t pos = 8;
  while (pos + 8 <= n) {
    const int32_t type = I32(p + pos);
    pos += 8;
    if (type == 2 || type == 6) {
      if (pos + 12 + (older ? 4 : 0) > n) break;
      char name[9] = {};
      std::memcpy(name, p + pos, 8);
      pos += 8;
      const int64_t size = I32(p + pos);
      pos += 4 + (older ? 4 : 0);
      if (size < 0 || size > n - pos) break;
      if (type == 6) named[name].assign(p + pos, p + pos + size);
      pos += size;
    } else if (type == 5) {
      finish();
      named.clear();
      if (pos + TIEMarkAttributes::Size > n) {
        cur = TIEMarkAttributes{};
        break;
      }
      cur.Load(p + pos);
      pos += TIEMarkAttributes::Size;
    }
  }
  finish();
}

void TIEImagingAnnot::SaveToStandardBuffer(void*& Buffer, int32_t& Length) const
{
  Buffer = nullptr;
  Length = 0;
  if (FObjects.empty()) return;
  std::vector<uint8_t> o;
  P32(o, 0);
  P32(o, 1);
  NamedBlock(o, 2, "OiGroup", TextData("0"));
  NamedBlock(o, 2, "OiIndex", TextData("1"));
  for (size_t i = 0; i < FObjects.size(); i++) {
    const TIEImagingObject& m = *FObjects[i];
    P32(o, 5);
    P32(o, TIEMarkAttributes::Size);
    uint8_t rec[TIEMarkAttributes::Size];
    m.FMarkAttributes.Save(rec);
    o.insert(o.end(), rec, rec + TIEMarkAttributes::Size);
    const int type = m.FMarkAttributes.MarkType;
    if (type == 1) {
      std::vector<uint8_t> ano;
      for (int32_t v : {1, 1000, gSystemDPIX, gSystemDPIY, gSystemDPIX, gSystemDPIY, 0, 0, 0, 0, 0, 0, 0, 0}) P32(ano, v);
      NamedBlock(o, 6, "OiAnoDat", ano);
      if (m.FImage && !m.FImage->IsEmpty()) NamedBlock(o, 6, "OiDIB", _CopyBitmaptoDIBEx(m.FImage.get(), 0, 0, 0, 0));
    } else if (type == 3 || type == 4) {
      std::vector<uint8_t> pts;
      P32(pts, int32_t(m.FPoints.size()));
      P32(pts, int32_t(m.FPoints.size()));
      for (const TPoint& q : m.FPoints) P32(pts, q.X), P32(pts, q.Y);
      NamedBlock(o, 6, "OiAnoDat", pts);
    } else if (type >= 7 && type <= 10) {
      std::vector<uint8_t> t;
      P32(t, 0);
      P32(t, 1000);
      P32(t, gSystemDPIY != 0 ? int32_t(72000 / gSystemDPIY) : 750);
      P32(t, int32_t(m.FText.size()));
      t.insert(t.end(), m.FText.begin(), m.FText.end());
      t.push_back(0);
      NamedBlock(o, 6, "OiAnText", t);
    }
    NamedBlock(o, 6, "OiGroup", TextData("0"));
    NamedBlock(o, 6, "OiIndex", TextData(std::to_string(i)));
  }
  Buffer = std::malloc(o.size());
  if (Buffer == nullptr)
    throw EOutOfMemory(FormatMsg("Imaging annotations: cannot allocate %zu bytes", o.size()));
  std::memcpy(Buffer, o.data(), o.size());
  Length = int32_t(o.size());
}

void TIEImagingAnnot::CopyToTVavevOdVect(TVavevOdVect* Target) const
{
  for (const auto& mp : FObjects) {
    const TIEImagingObject& m = *mp;
    const TIEMarkAttributes& a = m.FMarkAttributes;
    const TRect bounds{a.Bounds[0], a.Bounds[1], a.Bounds[2], a.Bounds[3]};
    const int type = a.MarkType;
    if (type == 2 || type == 12 || type < 1 || type > 10) continue;
    if (type == 1 && !m.FImage) continue;
    const int32_t h = Target->AddNewObject();
    switch (type) {
    case 1:
      Target->SetObjKind(h, iekBITMAP);
      Target->SetObjRect(h, bounds);
      Target->SetObjBitmap(h, m.FImage.get());
      break;
    case 3:
    case 4: {
      std::vector<TPoint> pts;
      for (const TPoint& q : m.FPoints) pts.push_back(TPoint{Offset32(a.Bounds[0], q.X), Offset32(a.Bounds[1], q.Y)});
      if (type == 3) {
        Target->SetObjKind(h, iekLINE);
        const TPoint p1 = pts.size() > 0 ? pts[0] : TPoint{a.Bounds[0], a.Bounds[1]};
        const TPoint p2 = pts.size() > 1 ? pts[1] : p1;
        Target->SetObjRect(h, TRect{p1.X, p1.Y, p2.X, p2.Y});
      } else {
        Target->SetObjKind(h, iekPOLYLINE);
        Target->SetObjRect(h, bounds);
        Target->SetObjPolylinePoints(h, pts.data(), int32_t(pts.size()) - 1);
      }
      Target->SetObjPenColor(h, ColorOf(a.Color1));
      Target->SetObjPenStyle(h, psSolid);
      Target->SetObjPenWidth(h, a.LineSize);
      Target->SetObjBeginShape(h, iesNONE);
      Target->SetObjEndShape(h, iesNONE);
      Target->SetObjTransparency(h, a.Highlighting ? 127 : 255);
      break;
    }
    case 5:
    case 6:
      Target->SetObjKind(h, iekBOX);
      Target->SetObjRect(h, bounds);
      if (type == 5) {
        Target->SetObjPenColor(h, ColorOf(a.Color1));
        Target->SetObjPenWidth(h, a.LineSize);
        Target->SetObjPenStyle(h, psSolid);
        Target->SetObjBrushStyle(h, bsClear);
      } else {
        Target->SetObjBrushColor(h, ColorOf(a.Color1));
        Target->SetObjBrushStyle(h, bsSolid);
        Target->SetObjPenStyle(h, psClear);
      }
      Target->SetObjBoxHighLight(h, a.Highlighting != 0);
      break;
    default: {  // 7 to 10: text
      Target->SetObjKind(h, iekMEMO);
      Target->SetObjRect(h, bounds);
      Target->SetObjPenColor(h, ColorOf(type == 10 ? a.Color2 : a.Color1));
      Target->SetObjBrushColor(h, type == 10 ? ColorOf(a.Color1) : TColor(0xFFFFFF));
      Target->SetObjBrushStyle(h, type == 10 ? bsSolid : bsClear);
      Target->SetObjMemoBorderStyle(h, psClear);
      // Negated before rounding: a height from the file near the int32 limits has no negative.
      Target->SetObjFontHeight(h, RoundEven(-(a.Font.Height / 72.0 * gSystemDPIY)));
      Target->SetObjFontName(h, std::string(a.Font.FaceName, strnlen(a.Font.FaceName, 32)));
      TFontStyles st = 0;
      if (a.Font.Weight >= 700) st |= fsBold;
      if (a.Font.Italic) st |= fsItalic;
      if (a.Font.Underline) st |= fsUnderline;
      if (a.Font.StrikeOut) st |= fsStrikeOut;
      Target->SetObjFontStyles(h, st);
      Target->SetObjTextAlign(h, iejLeft);
      Target->SetObjFontLocked(h, true);
      Target->SetObjText(h, m.FText);
      break;
    }
    }
  }
}

void TIEImagingAnnot::CopyFromTVavevOdVect(TVavevOdVect* Source)
{
  Clear();
  for (int32_t i = 0; i < Source->ObjectsCount(); i++) {
    const int32_t h = Source->GetObjFromIndex(i);
    const TIEVObjectKind kind = Source->GetObjKind(h);
    if (kind != iekLINE && kind != iekPOLYLINE && kind != iekBOX && kind != iekBITMAP && kind != iekTEXT &&
        kind != iekMEMO)
      continue;
    auto m = std::make_unique<TIEImagingObject>();
    TIEMarkAttributes& a = m->FMarkAttributes;
    a.Permissions = 0xFF83F;
    a.Visible = 1;
    const TRect r = Source->GetObjRect(h);
    a.Bounds[0] = std::min(r.Left, r.Right), a.Bounds[1] = std::min(r.Top, r.Bottom);
    a.Bounds[2] = std::max(r.Left, r.Right), a.Bounds[3] = std::max(r.Top, r.Bottom);
    const TPoint origin{a.Bounds[0], a.Bounds[1]};
    switch (kind) {
    case iekLINE:
    case iekPOLYLINE:
      a.MarkType = kind == iekLINE ? 3 : 4;
      PutColor(a.Color1, Source->GetObjPenColor(h));
      a.LineSize = Source->GetObjPenWidth(h);
      a.Highlighting = Source->GetObjTransparency(h) < 200;
      if (kind == iekLINE) {
        m->FPoints = {TPoint{Offset32(r.Left, -int64_t(origin.X)), Offset32(r.Top, -int64_t(origin.Y))},
                       TPoint{Offset32(r.Right, -int64_t(origin.X)), Offset32(r.Bottom, -int64_t(origin.Y))}};
      } else {
        for (int32_t k = 0; k < Source->GetObjPolylinePointsCount(h); k++) {
          const TPoint q = Source->GetObjPolylinePoints(h, k);
          m->FPoints.push_back(TPoint{Offset32(q.X, -int64_t(origin.X)), Offset32(q.Y, -int64_t(origin.Y))});
        }
      }
      m->FPointCount = int32_t(m->FPoints.size());
      break;
    case iekBOX:
      if (Source->GetObjBrushStyle(h) == bsClear) {
        a.MarkType = 5;
        PutColor(a.Color1, Source->GetObjPenColor(h));
        a.LineSize = Source->GetObjPenWidth(h);
      } else {
        a.MarkType = 6;
        PutColor(a.Color1, Source->GetObjBrushColor(h));
      }
      a.Highlighting = Source->GetObjBoxHighLight(h);
      break;
    case iekBITMAP:
      a.MarkType = 1;
      if (TIEBitmap* b = Source->GetObjBitmap(h)) {
        m->FImage = std::make_unique<TIEBitmap>();
        m->FImage->Assign(b);
      }
      break;
    default: {  // text and memo
      const bool clear = Source->GetObjBrushStyle(h) == bsClear;
      a.MarkType = clear ? 7 : 10;
      if (clear) {
        PutColor(a.Color1, Source->GetObjPenColor(h));
      } else {
        PutColor(a.Color1, Source->GetObjBrushColor(h));
        PutColor(a.Color2, Source->GetObjPenColor(h));
      }
      a.Font.Height = gSystemDPIY != 0 ? -RoundEven(std::abs(double(Source->GetObjFontHeight(h))) / double(gSystemDPIY) * 72)
                                       : 0;
      const std::string face = Source->GetObjFontName(h).substr(0, 31);
      std::memcpy(a.Font.FaceName, face.data(), face.size());
      const TFontStyles st = Source->GetObjFontStyles(h);
      a.Font.Weight = (st & fsBold) ? 700 : 400;
      a.Font.Italic = (st & fsItalic) ? 1 : 0;
      a.Font.Underline = (st & fsUnderline) ? 1 : 0;
      a.Font.StrikeOut = (st & fsStrikeOut) ? 1 : 0;
      // Lines end in carriage return and line feed.
      const std::string text = Source->GetObjText(h);
      for (size_t k = 0; k < text.size(); k++) {
        if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) m->FText += '\r';
        m->FText += text[k];
      }
      break;
    }
    }
    FObjects.push_back(std::move(m));
  }
}

void TIEImagingAnnot::DrawToBitmap(TIEBitmap* Bitmap, bool Flag) const
{
  TVavevOdVect layer(nullptr);
  CopyToTVavevOdVect(&layer);
  layer.SetObjGraphicRender(true);
  layer.DrawObjectsToBitmap(Bitmap, Flag);
}
