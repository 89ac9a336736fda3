// The imaging annotations' copies to and from a vector layer, and their drawing through one:
// these members of TIEImagingAnnot live with the vector objects they make.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/ieimagingannotkit.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"

using namespace IEAnnotKit;

// Adds to Target one object for each mark that has a counterpart. Target is not cleared first, so
// objects it already holds stay, whereas CopyFromTVavevOdVect begins by clearing the marks.
void TIEImagingAnnot::CopyToTVavevOdVect(TVavevOdVect* Target) const
{
  for (const auto& mp : FObjects) {
    const TIEImagingObject& m = *mp;
    const TIEMarkAttributes& a = m.FMarkAttributes;
    const TRect bounds{a.Bounds[0], a.Bounds[1], a.Bounds[2], a.Bounds[3]};
    const int type = a.MarkType;
    // These tests come before AddNewObject, so a mark that is passed over leaves no half-made
    // object in Target.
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
      // A mark's points are relative to the left top corner of its bounds, an object's are
      // absolute: with Bounds[0] = 100, a point at X = 5 lands at 105. CopyFromTVavevOdVect
      // subtracts the same corner.
      for (const TPoint& q : m.FPoints)
        pts.push_back(TPoint{Offset32(a.Bounds[0], q.X), Offset32(a.Bounds[1], q.Y)});
      if (type == 3) {
        Target->SetObjKind(h, iekLINE);
        // A line mark may hold too few points: with none the line shrinks to the corner of the
        // bounds, with one it starts and ends there.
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
      // The way back reads a transparency below 200 as highlighting, so 127 and 255 both return as
      // the flag they came from.
      Target->SetObjTransparency(h, a.Highlighting ? 127 : 255);
      break;
    }
    case 5:
    case 6:
      Target->SetObjKind(h, iekBOX);
      Target->SetObjRect(h, bounds);
      // Both box types keep their colour in Color1. Type 5 is an outline with a clear brush, type
      // 6 a fill with a clear pen, and the brush style alone tells them apart on the way back.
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
    default: { // 7 to 10: text
      Target->SetObjKind(h, iekMEMO);
      Target->SetObjRect(h, bounds);
      // The colours change places with the type: in type 10 Color1 is the background and Color2
      // the text, while in 7 to 9 Color1 is the text and the brush stays clear.
      Target->SetObjPenColor(h, ColorOf(type == 10 ? a.Color2 : a.Color1));
      Target->SetObjBrushColor(h, type == 10 ? ColorOf(a.Color1) : TColor(0xFFFFFF));
      Target->SetObjBrushStyle(h, type == 10 ? bsSolid : bsClear);
      Target->SetObjMemoBorderStyle(h, psClear);
      // Negated before rounding: a height from the file near the int32 limits has no negative.
      Target->SetObjFontHeight(h, SatInt32(-(a.Font.Height / 72.0 * gSystemDPIY), TRound::HalfEven));
      // A face name that fills all 32 bytes has no terminating zero, hence the bounded length.
      Target->SetObjFontName(h, std::string(a.Font.FaceName, strnlen(a.Font.FaceName, 32)));
      TFontStyles st = 0;
      // Weight is reduced to bold or not: a mark of weight 900 comes back from the layer as 700,
      // one of 500 as 400.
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

// Replaces the marks with ones made from Source's objects, in index order. Kinds without a mark
// type here, such as ellipses and arcs, are left out, so a copy there and back can lose objects.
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
    // An object's rectangle may run right to left or bottom to top, but the bounds are put in
    // order. A line from (50,10) to (20,40) gets the bounds 20, 10, 50, 40.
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
        // Taken from the unsorted rectangle, so the line keeps its direction: the example above
        // gives the points (30,0) and (0,30).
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
      // Any brush style other than clear makes a filled box, and the object's pen colour and width
      // are then dropped.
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
      // An object without a bitmap still makes a mark, with FImage null; CopyToTVavevOdVect passes
      // over such a mark.
      if (TIEBitmap* b = Source->GetObjBitmap(h)) {
        m->FImage = std::make_unique<TIEBitmap>();
        m->FImage->Assign(b);
      }
      break;
    default: { // text and memo
      const bool clear = Source->GetObjBrushStyle(h) == bsClear;
      // Types 8 and 9 are not told apart from 7 once they are memo objects, so they come back as
      // 7.
      a.MarkType = clear ? 7 : 10;
      if (clear) {
        PutColor(a.Color1, Source->GetObjPenColor(h));
      } else {
        PutColor(a.Color1, Source->GetObjBrushColor(h));
        PutColor(a.Color2, Source->GetObjPenColor(h));
      }
      // Pixels to points, stored negative whatever the sign of the object's height: at 96 dpi a
      // height of 16 gives -12, which CopyToTVavevOdVect turns back into 16. A resolution of zero
      // gives 0 instead of a division by zero.
      a.Font.Height =
          gSystemDPIY != 0
              ? -SatInt32(std::abs(double(Source->GetObjFontHeight(h))) / double(gSystemDPIY) * 72,
                          TRound::HalfEven)
              : 0;
      // A longer name is cut to 31 bytes, which leaves the last byte of FaceName unwritten.
      const std::string face = Source->GetObjFontName(h).substr(0, 31);
      std::memcpy(a.Font.FaceName, face.data(), face.size());
      const TFontStyles st = Source->GetObjFontStyles(h);
      a.Font.Weight = (st & fsBold) ? 700 : 400;
      a.Font.Italic = (st & fsItalic) ? 1 : 0;
      a.Font.Underline = (st & fsUnderline) ? 1 : 0;
      a.Font.StrikeOut = (st & fsStrikeOut) ? 1 : 0;
      // Lines end in carriage return and line feed.
      const std::string text = Source->GetObjText(h);
      // Only a line feed without a carriage return before it gets one: "a\nb" becomes "a\r\nb",
      // and text that already has both is unchanged.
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

// The marks are drawn as vector objects of a layer that lives only for this call, so each call
// converts them anew, and marks that CopyToTVavevOdVect passes over are not drawn.
void TIEImagingAnnot::DrawToBitmap(TIEBitmap* Bitmap, bool Flag) const
{
  TVavevOdVect layer(nullptr);
  CopyToTVavevOdVect(&layer);
  layer.SetObjGraphicRender(true);
  layer.DrawObjectsToBitmap(Bitmap, Flag);
}
