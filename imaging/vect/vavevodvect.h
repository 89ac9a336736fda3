// TVavevOdVect: the view with vector objects drawn over its image. What is here is the object
// store and drawing the imaging annotations need: objects of every kind with their rectangle,
// pen, brush, font, text, bitmap and polyline points, added and read by handle, and drawn into
// any bitmap (lines, polylines, boxes, ellipses, bitmaps, texts and memos, with transparency and
// the box high-light filter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/vect/ietextformat.h"
#include "imaging/view/vavevodview.h"

enum TIEVObjectKind : uint8_t {
  iekNONE,
  iekLINE,
  iekBOX,
  iekELLIPSE,
  iekARC,
  iekBITMAP,
  iekTEXT,
  iekRULER,
  iekPOLYLINE,
  iekANGLE,
  iekMEMO,
  iekLINELABEL
};
enum TIEShape : uint8_t { iesNONE, iesINARROW, iesOUTARROW };

class TVavevOdVect : public TVavevOdView
{
public:
  explicit TVavevOdVect(TComponent* Owner);
  ~TVavevOdVect() override;

  // A new object, a copy of the default object; returns its handle.
  int32_t AddNewObject();
  // The handle of the object at a position of the drawing list (-1 outside it).
  int32_t GetObjFromIndex(int32_t Index) const;
  int32_t ObjectsCount() const { return int32_t(FObjects.size()); }

  void SetObjKind(int32_t Handle, TIEVObjectKind Value);
  TIEVObjectKind GetObjKind(int32_t Handle) const;
  // Bitmap pixels, corners inclusive.
  void SetObjRect(int32_t Handle, const TRect& Value);
  TRect GetObjRect(int32_t Handle) const;
  // Stores a copy.
  void SetObjBitmap(int32_t Handle, TIEBitmap* Value);
  TIEBitmap* GetObjBitmap(int32_t Handle) const;
  void SetObjPenColor(int32_t Handle, TColor Value);
  TColor GetObjPenColor(int32_t Handle) const;
  void SetObjPenStyle(int32_t Handle, TPenStyle Value);
  TPenStyle GetObjPenStyle(int32_t Handle) const;
  void SetObjPenWidth(int32_t Handle, int32_t Value);
  int32_t GetObjPenWidth(int32_t Handle) const;
  void SetObjBrushColor(int32_t Handle, TColor Value);
  TColor GetObjBrushColor(int32_t Handle) const;
  void SetObjBrushStyle(int32_t Handle, TBrushStyle Value);
  TBrushStyle GetObjBrushStyle(int32_t Handle) const;
  // 0 (invisible) to 255 (opaque).
  void SetObjTransparency(int32_t Handle, int32_t Value);
  int32_t GetObjTransparency(int32_t Handle) const;
  void SetObjBoxHighLight(int32_t Handle, bool Value);
  bool GetObjBoxHighLight(int32_t Handle) const;
  void SetObjBeginShape(int32_t Handle, TIEShape Value);
  void SetObjEndShape(int32_t Handle, TIEShape Value);
  void SetObjMemoBorderStyle(int32_t Handle, TPenStyle Value);
  // Pixels.
  void SetObjFontHeight(int32_t Handle, int32_t Value);
  int32_t GetObjFontHeight(int32_t Handle) const;
  void SetObjFontName(int32_t Handle, const std::string& Value);
  std::string GetObjFontName(int32_t Handle) const;
  void SetObjFontStyles(int32_t Handle, TFontStyles Value);
  TFontStyles GetObjFontStyles(int32_t Handle) const;
  void SetObjTextAlign(int32_t Handle, TIEAlignment Value);
  void SetObjFontLocked(int32_t Handle, bool Value);
  void SetObjText(int32_t Handle, const std::string& Value);
  std::string GetObjText(int32_t Handle) const;
  // All points of a polyline, in bitmap coordinates: Points[0 .. HighIndex].
  void SetObjPolylinePoints(int32_t Handle, const TPoint* Points, int32_t HighIndex);
  int32_t GetObjPolylinePointsCount(int32_t Handle) const;
  TPoint GetObjPolylinePoints(int32_t Handle, int32_t Index) const;

  void SetObjGraphicRender(bool Value) { FGraphicRender = Value; }
  bool ObjGraphicRender() const { return FGraphicRender; }
  // Draws every visible object onto Bitmap in bitmap coordinates.
  void DrawObjectsToBitmap(TIEBitmap* Bitmap, bool Antialias);

private:
  struct TObj
  {
    TIEVObjectKind Kind = iekLINE;
    TRect Rect{0, 0, 0, 0};
    TColor PenColor = 0;
    TPenStyle PenStyle = psSolid;
    int32_t PenWidth = 1;
    TColor BrushColor = 0xFFFFFF;
    TBrushStyle BrushStyle = bsSolid;
    int32_t Transparency = 255;
    bool BoxHighLight = false;
    TIEShape BeginShape = iesNONE, EndShape = iesNONE;
    TPenStyle MemoBorderStyle = psSolid;
    int32_t FontHeight = 16;
    std::string FontName = "Arial";
    TFontStyles FontStyles = 0;
    TIEAlignment TextAlign = iejLeft;
    bool FontLocked = false;
    std::string Text;
    std::shared_ptr<TIEBitmap> Bitmap;
    std::vector<TPoint> Points;
  };
  TObj* Obj(int32_t Handle);
  const TObj* Obj(int32_t Handle) const;
  void DrawObject(const TObj& O, TCanvas* C, TIEBitmap* Target);

  std::vector<TObj> FObjects;
  TObj FDefault;
  bool FGraphicRender = false;
};
