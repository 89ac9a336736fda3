// TVavevOdVect: the view with a layer of vector objects over its image. It owns the object
// store (ievobjects.h) and the default object that seeds new objects, names objects by handle,
// reads and changes their properties, keeps them in IEV streams and files (iev.cpp), imports DXF
// drawings (iedxf.cpp) and draws them into any bitmap.
//
// Setters given handle -1 change the default object without repainting; on an object they
// repaint (Update). A handle that names no record (past the array, -3, -4) is ignored by the
// setters and read as a zero value by the getters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/ieresamplefilter.h"
#include "imaging/vect/ietextcontrol.h"
#include "imaging/vect/ietextformat.h"
#include "imaging/vect/ievdirect.h"
#include "imaging/vect/ievobjects.h"
#include "imaging/view/vavevodview.h"

using TIEMouseInteractVtItems = uint8_t;
constexpr TIEMouseInteractVtItems miArea = 0, miLineLen = 1, miPutLine = 2, miPutBox = 3, miPutEllipse = 4,
                                  miPutBitmap = 5, miPutText = 6, miObjectSelect = 7, miDragLen = 8,
                                  miPutRuler = 9, miPutPolyLine = 10, miPutAngle = 11, miPutMemo = 12,
                                  miPutLineLabel = 13, miEditPolyline = 14, miUnStampMode = 15;
// A set of those items, bit 1 << item.
using TIEMouseInteractVt = uint16_t;
constexpr TIEMouseInteractVt IEVMI(TIEMouseInteractVtItems Item)
{
  return TIEMouseInteractVt(1u << Item);
}

enum TIERotateCenter : uint8_t
{
  ierObject,
  ierImage
};
// Generated curves for curved text.
enum TIECurve : uint8_t
{
  iecNone,
  iecEllipse,
  iecCosine,
  iecVertical,
  iecHorizontal,
  iecArc
};

// Value with Digits decimals after rounding to Precision significant digits (exponent form when
// the integer part needs more), with DecimalPoint in place of '.'.
std::string IEFloatToStrFixed(double Value, int32_t Precision, int32_t Digits, char DecimalPoint);

// The format version the writer produces; the reader takes '1' to this.
constexpr char IEVVER = 'K';

class TIEMemoEditCharInfo;

class TVavevOdVect : public TVavevOdView
{
public:
  explicit TVavevOdVect(TComponent* Owner);
  ~TVavevOdVect() override;

  // ---- store ----
  // The record of a handle, or null (see ievobjects.h for handles).
  TIEVObject* GetObj(int32_t hobj) { return FStore.GetObj(hobj); }
  // A copy of obj appended (owned data copied, images shared through the pool); the handle.
  int32_t AddVObject(const TIEVObject& Obj) { return FStore.AddVObject(Obj); }
  // A copy of the default object, then Update.
  int32_t AddNewObject();
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();
  void AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y) { FStore.AddPolyLinePoint(hobj, x, y); }
  // Objects present (the drawing list), and the handle at a position of that list (-1 outside).
  int32_t ObjectsCount() const { return int32_t(FStore.DrawList.size()); }
  int32_t GetObjFromIndex(int32_t Index) const;
  // The whole store, for the stream formats and the operations of the layer.
  TIEVStore& Store() { return FStore; }

  // ---- selection ----
  void AddSelObjectNS(int32_t hobj) { FStore.AddSelNS(hobj); }
  void AddSelObjectEx(int32_t hobj);
  void AddSelObject(int32_t hobj);
  void UnSelObject(int32_t hobj);
  void UnSelAllObjectsNU();
  void UnSelAllObjects();
  bool IsSelObject(int32_t hobj) const { return FStore.IsSel(hobj); }
  void SelAllObjects();
  // Selects every listed object (hobj -3) or hobj when its rectangle lies within the box.
  void SelInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
  {
    FStore.SelInRect(hobj, x1, y1, x2, y2);
  }
  int32_t SelObjectsCount() const { return int32_t(FStore.SelList.size()); }
  // The handle at a position of the selection list; -1 outside it (0 is a handle).
  int32_t GetSelObjects(int32_t Index) const;
  TRect GetSelectedObjectsRect();

  // ---- pool ----
  TIEBitmap* GetBitmap(int32_t Index) const { return FStore.GetBitmap(Index); }
  TIEBitmap* GetBitmapAlpha(int32_t Index) const;
  void SetObjBitmapNU(int32_t hobj, TIEBitmap* Bitmap) { FStore.SetObjBitmapNU(hobj, Bitmap); }
  void SetObjBitmapIdxNU(int32_t hobj, int32_t Index) { FStore.SetObjBitmapIdxNU(hobj, Index); }
  void PackBMP() { FStore.PackBMP(); }
  int32_t PoolCount() const { return int32_t(FStore.Pool.size()); }
  int32_t PoolRefCount(int32_t Index) const;

  // ---- properties of the layer ----
  bool ShareBitmaps() const { return FStore.ShareBitmaps; }
  void SetShareBitmaps(bool Value) { FStore.ShareBitmaps = Value; }
  TIEUnits MUnit() const { return FMUnit; }
  void SetMUnit(TIEUnits Value);
  double Scale() const { return FScale; }
  void SetScale(double Value);
  void SetDPIX(int Value) override;
  void SetDPIY(int Value) override;
  // Units per image pixel for a unit, from the view's resolution and Scale.
  void CalcCoef(double& cx, double& cy, TIEUnits Unit) const;
  int32_t FloatDigits = 2;
  int32_t FloatPrecision = 15;
  // Store, then show the measure hint again in the new format.
  void SetFloatDigits(int32_t Value);
  void SetFloatPrecision(int32_t Value);
  bool ZoomObjectsWidth = true;
  TResampleFilter BitmapResampleFilter = rfNone;
  bool ObjAntialias = false;
  int32_t ObjUndoLimit = 1;
  bool ObjAutoUndo = false;
  bool SelectOnMouseDown = true;
  int32_t MaxSelectionDistance = -1;
  bool CenterMoveGrip = false;
  bool MeasureToCursor = true;
  bool CenterNewObjects = false;
  bool AllowOutOfBitmapMoving = true;
  bool SelectionByRectangle = true;
  bool EditNewText = true;

  // At most one mode besides miUnStampMode is active; see SetMouseInteractVt.
  TIEMouseInteractVt MouseInteractVt() const { return FMouseInteractVt; }
  void SetMouseInteractVt(TIEMouseInteractVt Value);
  void CancelInteracts();

  TNotifyEvent OnSelectObject;
  TNotifyEvent OnVectorialChanged;
  TNotifyEvent OnBeforeVectorialChanged;

  // Sets the changed flag, clears the before-change latch and fires OnVectorialChanged.
  virtual void DoVectorialChanged();
  // Fires OnBeforeVectorialChanged once for a series of changes ended by DoVectorialChanged.
  virtual void DoBeforeVectorialChange();
  bool VectorialChangedFlag() const { return FChanged; }

  // ---- operations (ievoperations.cpp) ----
  // The topmost object with that name or ID; -1 when none.
  int32_t GetObjFromName(const std::string& Name) const;
  int32_t GetObjFromID(int32_t ID) const;
  int32_t GetObjPos(int32_t hobj) const;
  void ReInsertVObject(int32_t hobj, int32_t Position);
  // Just above hOther (on top for a negative one), or just below it (at the bottom for a
  // negative one); an hOther that is not listed puts the object at the bottom.
  void SetObjFrontOf(int32_t hobj, int32_t hOther);
  void SetObjBackTo(int32_t hobj, int32_t hOther);
  // Copies into Dest, each image in a pool entry of its own there.
  int32_t CopyObjectTo(int32_t hobj, TVavevOdVect* Dest);
  void CopyAllObjectsTo(TVavevOdVect* Dest);
  void CopySelectedObjectsTo(TVavevOdVect* Dest);
  void Assign(TPersistent* Source) override;
  // Counter-clockwise for a positive angle (degrees). An image shared by several objects turns
  // once.
  void RotateObject(int32_t hobj, double Angle, TIERotateCenter Center);
  void RotateAllObjects(double Angle, TIERotateCenter Center);
  void CalcRotateValues(const TIEVObject& Obj, double Angle, TIERotateCenter Center, int32_t& cx, int32_t& cy,
                        double& Sin, double& Cos);
  void RotateObjectEx(int32_t hobj, double Angle, double Sin, double Cos, int32_t cx, int32_t cy,
                      std::set<int32_t>* Turned);
  // Undo steps: all objects as IEV streams, at most ObjUndoLimit (at least one) kept.
  void ObjSaveUndo();
  // Index 0 is the newest step; the step stays in the list.
  void ObjUndoAt(int32_t Index);
  void ObjUndo() { ObjUndoAt(0); }
  void ObjClearUndo();
  void ObjClearAllUndo()
  {
    FUndo.clear();
    ++FUndoSerial;
  }
  bool GetObjCanUndo() const { return !FUndo.empty(); }
  int32_t GetObjUndoCount() const { return int32_t(FUndo.size()); }
  // The rectangle from the shown points, the box from the stored ones.
  void RecalcPolylineBox(int32_t hobj);
  static void RecalcPolylineBoxOf(TIEVObject& Obj);

  // ---- measures (iemeasure.cpp) ----
  // The length of the view's selection polygon in MUnit: sub-polygons closed, the open one
  // measured to the mouse while it is drawn (MeasureToCursor).
  double GetSelectionLen();
  // The measure hint's text for the active measuring mode at client point (X, Y): the value
  // (a 0 shows the previous value again), a space, the unit and, for areas, a superscript two;
  // OnMeasureHint may reword it. Empty without a measuring mode.
  std::string MeasureHintText(int32_t X, int32_t Y);
  // Where a drag-length measure started, in client pixels.
  void SetDragStart(int32_t X, int32_t Y) { FDragX0 = X, FDragY0 = Y; }
  std::function<void(TObject* Sender, std::string& Text, double Value)> OnMeasureHint;

  // ---- polygon geometry (iepolygeom.cpp) ----
  // A closed polyline around the colour region at a client point (the magic wand's outline);
  // -1 when nothing is traced.
  int32_t CreatePolygonFromEdge(int32_t X, int32_t Y, bool Flag, int32_t Tolerance);
  // Thins a polyline to at most MaxPoints points (at least 2), with a growing tolerance.
  void SimplifyPolygon(int32_t hobj, int32_t MaxPoints);
  // The view's selection as a new bitmap object, its edge faded over Feather pixels and smoothed.
  int32_t CreateImageFromSelectedArea(int32_t Feather, bool Smooth);

  // ---- containers (iecontainers.cpp) ----
  // The selected objects onto the desktop clipboard; nothing when it cannot be opened.
  void ObjCopyToClipboard();
  // One undo step (with ObjAutoUndo) for the whole cut.
  void ObjCutToClipboard();
  // The clipboard's objects, shifted by (dx, dy), replace the selection and become it. A block
  // that cannot be read whole raises EReadError and changes nothing.
  void ObjPasteFromClipboard(int32_t dx, int32_t dy);
  // The objects as the raw value of the objects tag on one page of a TIFF file.
  void SaveObjectsToTIFF(const std::string& FileName, int32_t ImageIndex);
  void LoadObjectsFromTIFF(const std::string& FileName, int32_t ImageIndex);
  // Layers and objects in one stream: int32 position P of the objects, the layers stream, the
  // IEV stream at P.
  void SaveToStreamAll(TStream* Stream, int32_t ImageFormat);
  bool LoadFromStreamAll(TStream* Stream);
  void SaveToFileAll(const std::string& FileName, int32_t ImageFormat);
  bool LoadFromFileAll(const std::string& FileName);

  // ---- accessors ----
#define IE_VOBJ_PROP(Name, Type)                                                                             \
  Type GetObj##Name(int32_t hobj) const;                                                                     \
  void SetObj##Name(int32_t hobj, Type Value);
  IE_VOBJ_PROP(PenColor, TColor)
  IE_VOBJ_PROP(PenStyle, TPenStyle)
  IE_VOBJ_PROP(PenWidth, int32_t)
  IE_VOBJ_PROP(BrushColor, TColor)
  IE_VOBJ_PROP(BrushStyle, TBrushStyle)
  IE_VOBJ_PROP(Transparency, int32_t)
  IE_VOBJ_PROP(UserData, void*)
  IE_VOBJ_PROP(UserDataLength, int32_t)
  IE_VOBJ_PROP(ID, int32_t)
  IE_VOBJ_PROP(BoxHighLight, bool)
  IE_VOBJ_PROP(BeginShape, TIEShape)
  IE_VOBJ_PROP(EndShape, TIEShape)
  IE_VOBJ_PROP(ShapeWidth, int32_t)
  IE_VOBJ_PROP(ShapeHeight, int32_t)
  IE_VOBJ_PROP(LabelBrushColor, TColor)
  IE_VOBJ_PROP(LabelBrushStyle, TBrushStyle)
  IE_VOBJ_PROP(LabelPos, TIELabelPos)
  IE_VOBJ_PROP(ArcStartingAngle, double)
  IE_VOBJ_PROP(ArcEndingAngle, double)
  IE_VOBJ_PROP(BitmapBorder, bool)
  IE_VOBJ_PROP(FontLocked, bool)
  IE_VOBJ_PROP(TextAlign, TIEAlignment)
  IE_VOBJ_PROP(TextAutoSize, bool)
  IE_VOBJ_PROP(TextEditable, bool)
  IE_VOBJ_PROP(MemoBorderColor, TColor)
  IE_VOBJ_PROP(MemoBorderStyle, TPenStyle)
  IE_VOBJ_PROP(MemoHasBitmap, bool)
  IE_VOBJ_PROP(MemoLineSpace, int32_t)
  IE_VOBJ_PROP(MemoMarginLeft, double)
  IE_VOBJ_PROP(MemoMarginTop, double)
  IE_VOBJ_PROP(MemoMarginRight, double)
  IE_VOBJ_PROP(MemoMarginBottom, double)
  IE_VOBJ_PROP(RulerUnit, TIEUnits)
  IE_VOBJ_PROP(RulerType, TIEVRulerType)
  IE_VOBJ_PROP(PolylineClosed, bool)
  // Kind: text kinds get a font and a text, rulers, angles and memos a font, when they lack one.
  IE_VOBJ_PROP(Kind, TIEVObjectKind)
  // Style: an object that stops being selectable leaves the selection first.
  IE_VOBJ_PROP(Style, TIEVStyle)
  // Left and Top move the object; Width and Height move the right and bottom corner.
  IE_VOBJ_PROP(Left, int32_t)
  IE_VOBJ_PROP(Top, int32_t)
  IE_VOBJ_PROP(Width, int32_t)
  IE_VOBJ_PROP(Height, int32_t)
  // Never repaints.
  IE_VOBJ_PROP(MemoFixedHeight, int32_t)
  // The font's lfHeight (0 and ignored without a font).
  IE_VOBJ_PROP(FontHeight, int32_t)
  // Degrees; stored as Trunc(degrees x 10) tenths.
  IE_VOBJ_PROP(FontAngle, double)
  IE_VOBJ_PROP(TextCurveCharRot, double)
  IE_VOBJ_PROP(FontStyles, TFontStyles)
#undef IE_VOBJ_PROP
  TRect GetObjRect(int32_t hobj) const;
  void SetObjRect(int32_t hobj, const TRect& Rect);
  TIEVSoftShadow* GetObjSoftShadow(int32_t hobj);
  // UTF-8. Setting drops carriage returns and the memo's character formats.
  std::string GetObjText(int32_t hobj) const;
  void SetObjText(int32_t hobj, const std::string& Text);
  std::string GetObjName(int32_t hobj) const;
  void SetObjName(int32_t hobj, const std::string& Name);
  // The font's attributes; PenColor takes the font's colour.
  void SetObjFont(int32_t hobj, TFont* Font);
  // The face name; at most 31 bytes are kept, never cutting a UTF-8 character.
  std::string GetObjFontName(int32_t hobj) const;
  void SetObjFontName(int32_t hobj, const std::string& Name);
  int32_t GetObjPolylinePointsCount(int32_t hobj) const;
  // A point as shown (the stored point mapped from the point box to the rectangle).
  TPoint GetObjPolylinePoints(int32_t hobj, int32_t Index) const;
  // The points in bitmap pixels; a point equal to its predecessor is dropped; always repaints.
  void SetObjPolylinePoints(int32_t hobj, std::span<const TPoint> Points);
  void SetObjPolylinePoints(int32_t hobj, const TPoint* Points, int32_t HighIndex);
  // The pooled image (null without one); shared by every object that uses the entry.
  TIEBitmap* GetObjBitmap(int32_t hobj) const;
  // A copy enters the pool, or an equal image there is shared; null removes the image.
  void SetObjBitmap(int32_t hobj, TIEBitmap* Bitmap);
  // The same from a platform bitmap (wrapped for the call, copied into the pool).
  void ObjSetTBitmap(int32_t hobj, TBitmap* Bitmap);
  TIEBitmap* GetObjBitmapAlpha(int32_t hobj) const;
  // Needs the object to have an image; nothing otherwise.
  void SetObjBitmapAlpha(int32_t hobj, TIEBitmap* Alpha);
  // A stock icon (32513 error, 32514 question, 32515 warning, 32516 information) drawn at the
  // size; an unknown number gives the blank (black) image.
  void SetObjBitmapICO(int32_t hobj, int32_t Ico, int32_t Width, int32_t Height);
  // False, with the image unchanged, when the file cannot be read.
  bool SetObjBitmapFromFile(int32_t hobj, const std::string& FileName);

  // ---- IEV streams (iev.cpp) ----
  // Writes the record of hobj (0 and up), or of every listed object (-3).
  void SaveObj(TStream* Stream, int32_t hobj);
  // Reads one record of a version as SaveObj writes it and adds its object: the new handle, or
  // -4 for a group (its nested records are added, each with its image). With UseBitmaps false
  // the object gets no image. A record that cannot be read whole raises EReadError, adds
  // nothing and leaves the stream where it was; otherwise the stream stops right after it.
  int32_t ReadObj(TStream* Stream, char Version, bool UseBitmaps);
  void SaveToStreamIEV(TStream* Stream);
  // False, with nothing changed, for a stream that is not IEV or of a later version; a damaged
  // stream raises EReadError and changes nothing.
  bool LoadFromStreamIEV(TStream* Stream);
  // Replaces the file only once it is whole.
  void SaveToFileIEV(const std::string& FileName);
  bool LoadFromFileIEV(const std::string& FileName);

  // The clipboard block of some objects (N, then each record, an image object's followed by its
  // PNG), and adding the objects of such a block shifted by (dx, dy) in place of the selection.
  // A block that cannot be read whole raises EReadError and changes nothing.
  std::string ObjectsBlock(const std::vector<int32_t>& Handles);
  // The copy to the clipboard; false when the clipboard could not take the block.
  bool CopySelectionToClipboard();
  // With SaveUndo an undo step is saved after the block was read, before anything changes.
  void PasteObjectsBlock(const std::vector<uint8_t>& Block, int32_t dx, int32_t dy, bool SaveUndo = false);

  // ---- DXF (iedxf.cpp) ----
  // Adds the drawing's lines, circles and arcs, fitted to the image; false when the file cannot
  // be opened or a value is not a number (the objects read before stay).
  bool ImportDXF(const std::string& FileName);

  // ---- drawing ----
  // Rendering (ievdraw.cpp), rulers, angles and measures (ievruler.cpp), text objects and curved
  // text (ievtextobj.cpp). Drawing reads the objects and writes only their DrawnArea,
  // DrawnPenWidth and DrawnPolyPoints.
  using TIEDrawObjectEvent = std::function<void(TObject* Sender, int32_t hobj, TBitmap* Destination,
                                                const TRect& DestRect, bool DrawingAlpha, bool& Handled)>;
  // Around each object's painter; Handled set by the first one skips the painter.
  TIEDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;
  // On: every object goes through the alpha renderer (transparency, soft shadow, antialiasing).
  virtual void SetObjGraphicRender(bool Value);
  bool ObjGraphicRender() const
  {
    return FGraphicRender;
  }
  void SetObjAntialias(bool Value);
  void SetZoomObjectsWidth(bool Value);
  void SetBitmapResampleFilter(TResampleFilter Value);
  void SetAllObjectsHidden(bool Value);
  bool AllObjectsHidden() const
  {
    return FAllHidden;
  }
  // While locked more often than unlocked the view shows its image without objects.
  void ObjLockPaint()
  {
    FObjLockPaint++;
  }
  void ObjUnLockPaint()
  {
    FObjLockPaint--;
  }
  // Set by the mouse handlers while objects are moved or resized: images stretch unfiltered.
  int32_t ObjDragInProgress = 0;

  // Every object of the drawing list bottom first, or only the listed object Index (0 and up),
  // onto Target: in bitmap coordinates, or in client coordinates (zoom, scroll, visibility).
  // Source is the image under the objects (for high-lighting boxes). False when a draw handler
  // cut the drawing short: it freed the view, replaced the view's image given as Source, or
  // changed Target's size or format.
  bool DrawObjectAll(TIEBitmap* Source, bool BitmapCoords, TBitmap* Target, bool Antialias, int32_t Index);
  // One object; false while all are hidden, for an invisible object, or one clipped away.
  // TargetIE wraps Target (images are stretched into it with their alpha); Factor is the
  // supersampling factor (1 or 2); DrawingAlpha paints the object's alpha mask.
  bool DrawObject(TIEVObject& Obj, int32_t Handle, TBitmap* Target, bool ClipToView, bool ScreenCoords,
                  TIEBitmap* TargetIE, int Factor, bool DrawingAlpha);
  // One arrow at (X1, Y1) of the segment towards (X2, Y2).
  void DrawLineShape(TIEVObject& Obj, TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShape Shape, int W,
                     int H, TRect& DrawnArea);
  void DrawBitmapObject(TBitmap* Target, TIEVObject& Obj, int X1, int Y1, int X2, int Y2, TIEBitmap* TargetIE,
                        int PenWidth);
  // Red markers on the points of the single selected polyline, as last drawn.
  void DrawPolylinePoints(TCanvas* Canvas);
  // The pen width to draw with; an image's right and bottom edge cover the zoomed last pixel.
  int AdjustCoords(const TIEVObject& Obj, int& X1, int& Y1, int& X2, int& Y2, int& X2Next, int& Y2Next,
                   double ZoomX, double ZoomY);
  int VXBmp2Scr(int X, bool ScreenCoords, int Factor);
  int VYBmp2Scr(int Y, bool ScreenCoords, int Factor);
  void PaintToEx(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect) override;
  // The layer's part of a paint over the back buffer: the objects, then the polyline markers;
  // the editing overlays (grips, rubber bands, in-place editors) are painted after them.
  virtual void VPaintTo(TBitmap* Dest);
  // Into any image, in bitmap coordinates; only the pixels an object covers change, whatever the
  // image's pixel format.
  void DrawObjectsToBitmapEx(TIEBitmap* Bitmap, bool Antialias, int32_t Index);
  void DrawObjectsToBitmap(TIEBitmap* Bitmap, bool Antialias)
  {
    DrawObjectsToBitmapEx(Bitmap, Antialias, -1);
  }
  void DrawOneObjectToBitmap(int32_t hobj, TIEBitmap* Bitmap, bool Antialias)
  {
    DrawObjectsToBitmapEx(Bitmap, Antialias, hobj);
  }
  // Into the view's own image (the objects stay in the layer).
  void CopyObjectsToBack(bool Antialias);
  void CopyObjectToBack(int32_t hobj, bool Antialias);

  // Rulers and angles: end points in target coordinates; angle points in bitmap coordinates.
  // PixelsX and PixelsY, when given, are the ruler's span in bitmap pixels per axis (ends
  // included), so its value does not depend on the zoom it is shown at.
  void DrawRuler(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEUnits Units, TColor Colour, int Width,
                 TIEVRulerType RulerType, double InvZoomX, double InvZoomY, TRect& DrawnArea,
                 const LOGFONTA* LogFont, double PixelsX = -1, double PixelsY = -1);
  void DrawAngle(TCanvas* Canvas, const TPoint* Points, int High, TColor Colour, int Width, TRect& DrawnArea,
                 bool ScreenCoords, int Factor, double InvZoomX, double InvZoomY, const LOGFONTA* LogFont);
  static int CountAnglePoints(const TPoint* Points, int High);
  // Degrees, 0 to 360 by the turn from the first leg to the second; 0 without three points.
  double GetAngleValue(int32_t hobj);
  // In MUnit; a closed polyline includes its closing segment.
  double GetPolylineLen(int32_t hobj);
  double GetPolylineArea(int32_t hobj);
  TPoint GetPolylineCentroid(int32_t hobj);
  double GetObjDiagLen(int32_t hobj);
  // The view's selection: polygons by the shoelace sum, else the pixels of a 1-bit mask.
  double GetSelectionArea();
  TPoint GetSelectionCentroid();
  TRect GetObjectsExtents();
  // Pixels pixels measure Value in MUnit afterwards (nothing for Pixels 0 or a non-finite ratio).
  void SetScaleFromPixels(int32_t Pixels, double Value);
  // The same with the current selection's length; nothing without a selection.
  void SetScaleFromSelectionLen(double Value);

  // Text objects, memos and labels (target coordinates; font heights follow ZoomY).
  void DrawObjectText(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj, int32_t Handle,
                      double ZoomX, double ZoomY, bool DrawingAlpha, TRect& DrawnArea);
  void DrawObjectLineLabel(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj, double ZoomX,
                           double ZoomY, TRect& DrawnArea);
  // Appends one relative point to a text's curve; no repaint.
  void SetObjTextCurve(int32_t hobj, double x, double y);
  void SetObjTextCurveShape(int32_t hobj, TIECurve Shape, int32_t Phase, bool Reverse);
  // The polyline's points relative to its point box; a flat box leaves the curve empty.
  void SetObjTextCurveFromPolyline(int32_t htext, int32_t hpolyline);
  // The memo's text with the line breaks its layout makes at zoom 1.
  std::string GetMemoFormattedString(int32_t hobj);
  // The object in in-place text editing (-1: none); the mouse side sets it.
  int32_t TextEditHandle() const
  {
    return FTextEditHandle;
  }
  void SetTextEditHandle(int32_t hobj)
  {
    FTextEditHandle = hobj;
  }

protected:
  // Grips, rubber bands and in-place editors painted over the objects.
  virtual void PaintEditing(TBitmap* Dest);

private:
  void EnsureWorkBitmap(int Width, int Height);
  // Before an object's colour pass: the work colours back to black where the last pass drew,
  // and to the object's pen colour over the area it may draw.
  void FillWorkColour(const TIEVObject& Obj, bool ScreenCoords, int Factor);
  void DrawObjectAlpha(TIEVObject& Obj, int32_t Handle, TIEBitmap* Source, bool BitmapCoords, TBitmap* Target,
                       int Factor);
  void BlendWorkRegion(TIEVObject& Obj, TRect Area, TBitmap* Target, int Factor, bool FromMask,
                       const TRGB* Uniform);
  // The direct road of the alpha renderer (ievdirect.h) for the shapes it draws: false when the
  // object must take the work bitmaps' road (nothing was blended then).
  bool DrawObjectDirect(TIEVObject& Obj, int32_t Handle, bool BitmapCoords, TBitmap* Target, int Factor);
  void PaintKind(TIEVObject& O, int32_t Handle, TBitmap* Target, TCanvas* C, int x1, int y1, int x2, int y2,
                 bool ScreenCoords, TIEBitmap* TargetIE, int Factor, bool DrawingAlpha, double zx, double zy);
  void DrawPolylineObject(TIEVObject& O, TCanvas* C, int x1, int y1, int x2, int y2, bool ScreenCoords,
                          int Factor);
  // The angle at V from A to C, 0 to 2 pi by the turn.
  static double AngleOfPoints(TPoint A, TPoint V, TPoint C);
  // The polyline's or the selection's points as real bitmap coordinates (measures).
  std::vector<TDPoint> PolylineBitmapPoints(const TIEVObject& O) const;
  void HighLightBox(TBitmap* Target, TColor Color, int x1, int y1, int x2, int y2);
  void DrawCurvedText(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj, TRect& DrawnArea);
  void DrawMemo(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj, int32_t Handle,
                double ZoomY, bool DrawingAlpha);
  bool FAllHidden = false;
  int32_t FObjLockPaint = 0;
  int32_t FTextEditHandle = -1;
  int32_t FCollectHandle = -1;
  std::string FCollected;
  std::unique_ptr<TBitmap> FWorkRGB, FWorkAlpha;
  std::unique_ptr<TIEBitmap> FWork;
  // The area of the work colours that may differ from black (empty: Left > Right).
  TRect FWorkDirty{0, 0, -1, -1};
  // Drawings under way (a draw handler may start another).
  int32_t FDrawDepth = 0;
  // What the innermost drawing under way relies on: the view's image it reads (null when the
  // source is not the view's), and the target's size and format.
  struct TDrawScope
  {
    TIEBitmap* ViewSource;
    TBitmap* Target;
    int Width, Height;
    TPixelFormat Format;
  };
  TDrawScope* FDrawScope = nullptr;
  // The object whose mask is being drawn has its colours replaced by a gray (ievdraw.cpp).
  struct TGraySwap;
  TGraySwap* FGraySwap = nullptr;
  // Set while an object is drawn by the direct road: the painters hand it their shapes.
  TIEVDirect* FDirect = nullptr;
  // Set while an opaque text or memo is drawn straight onto the target by the direct road.
  bool FTextDirect = false;
  std::unique_ptr<TIEVDirect> FDirectSink;
  // False when a draw handler changed what the drawing under way relies on.
  bool DrawScopeKept();

public:
  // ---- mouse ----
  // Hit testing. Distances are in bitmap pixels from a bitmap point; -1 for an object that has
  // no outline to hit (no kind, a polyline of fewer than two points), which is never found.
  double CalcDistPtObj(const TIEVObject& Obj, int32_t x, int32_t y);
  // The nearest object to a bitmap point among those over the visible part of the image, the
  // upper one on a tie; -3 when none (or none within MaxSelectionDistance client pixels).
  int32_t FindNearObj(int32_t x, int32_t y, double& dist, bool selectableOnly);
  // Whether client point (x, y) lies in the grip square centred on (gx, gy) (right and bottom
  // edges outside).
  static bool InGrip(int32_t gx, int32_t gy, int32_t x, int32_t y);
  // Shape 0 a square, 1 a diamond, in client pixels.
  void DrawGrip(TCanvas* Canvas, int32_t x, int32_t y, int32_t Shape);
  void DrawObjectGrips(TCanvas* Canvas, const TIEVObject& Obj);
  void DrawSelGrips(TCanvas* Canvas);
  // The position in the selection list of the object whose grip lies under client point
  // (x, y), -4 when none; Grip receives 1..9 (0 when none).
  int32_t FindSelGrip(int32_t x, int32_t y, int32_t& Grip);
  // The point (or the segment from point i to i + 1, the closing one counting as count - 1) of
  // the only selected polyline under client point (x, y); -1 when none.
  int32_t FindPolylinePoint(int32_t x, int32_t y);
  int32_t FindPolylineIntraPoint(int32_t x, int32_t y);
  // The object nearest to a client point (FindNearObj over every object).
  int32_t FindObjectAt(int32_t X, int32_t Y, double& Distance);
  // Where an object's corners stand on the client: (x1, y1) and (x2, y2) mapped; an image
  // covers its last zoomed pixel.
  TRect ObjectClientCorners(const TIEVObject& Obj);

  void MouseSelect(TShiftState Shift, int X, int Y, bool OnDown);
  // Moves an object (an angle's points with it), saturating at the int32 limits.
  void TraslateObject(int32_t hobj, int32_t dx, int32_t dy);
  // Moves corners; with KeepAspect grips 1, 2, 4 and 5 keep the ratio of SavedRect.
  void ChangeObjectCoor(int32_t hobj, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, bool KeepAspect,
                        int32_t Grip);
  // The rubber band of the running insertion, shown over the view until the next change.
  void DrawLineInserting();
  void DrawBoxInserting();
  void DrawEllipseInserting();
  void DrawRulerInserting();
  void DrawAngleInserting();
  // Paints what the mouse shows over the window (rubber band, the measure hint) on Canvas; the
  // grips go with the objects into the back buffer (PaintEditing).
  void PaintMouseOverlay(TCanvas* Canvas);

  // The mouse state, for callers that follow an edit.
  TIEVObjectKind InsertingKind() const
  {
    return FInsKind;
  }
  int32_t DraggedGrip() const
  {
    return FGrip;
  }
  TPoint LastMousePos() const
  {
    return TPoint{FLastX, FLastY};
  }
  TPoint RawMousePos() const
  {
    return TPoint{FMouseX, FMouseY};
  }

  std::function<void(TObject* Sender, int32_t hobj)> OnNewObject;
  std::function<void(TObject* Sender, int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY)>
      OnObjectMoveResize;
  std::function<void(TObject*Sender, int32_t hobj)> OnObjectClick, OnObjectDblClick, OnObjectOver;
  std::function<void(TObject* Sender, double Value)> OnDragLenEnd;
  TKeyEvent OnTextKeyDown;
  TNotifyEvent OnActivateTextEdit, OnDeactivateTextEdit;

  virtual void DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY);
  virtual void DoObjectClick(int32_t hobj);
  virtual void DoObjectDblClick(int32_t hobj);
  virtual void DoObjectOver(int32_t hobj);
  virtual void DoNewObject(int32_t hobj);

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

  // ---- in-place text editing ----
  // Enters text-edit mode on a text or memo object (closing any other editor first).
  void SetObjTextEditMode(int32_t hobj);
  int32_t GetObjTextEditMode() const
  {
    return FTextEditHandle;
  }
  bool IsEditMode() const
  {
    return FTextEditHandle >= 0;
  }
  void ActivateTextEdit();
  // Places and formats the open editor over its object.
  virtual void UpdateTextEdit();
  // Stores the editor's text back into its object and hides the editor.
  void RemoveTextEdit();
  void TextEditOnChange(TObject* Sender);
  void TextEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void MemoEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  // The character format at the memo editor's caret (the caller owns the result), and
  // applying one there.
  TIEMemoEditCharInfo* MemoEditingGetCharInfo();
  void MemoEditingSetCharInfo(TIEMemoEditCharInfo* Info);
  TNotifyEvent GetOnTextEditCursorMoved() const;
  void SetOnTextEditCursorMoved(TNotifyEvent Value);
  // The two editors, hidden until an object is edited (made on first use).
  TIEEdit* TextEditor();
  TIETextControl* MemoEditor();
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void WndProc(TMessage& Message) override;

  // ---- view slots ----
  // Keeps the measuring modes when a view selection mode is chosen; ends every interaction.
  void SetMouseInteract(TIEMouseInteract Value) override;
  // Replaces the staircase of a traced outline (a clockwise chain of 8-connected pixels) by
  // straight segments; false, with the polyline unchanged, when no shorter outline comes out.
  bool RemovePolygonJaggedEdges(int32_t hobj);
  // The vector modes (MouseInteractVt).
  TIEMouseInteractVt GetMouseInteract() const
  {
    return FMouseInteractVt;
  }
  void SubMouseMoveScroll(int DX, int DY) override;
  void Update() override;
  void ViewChange(int Change) override;
  // The measure hint at client point (x, y) (-1000000: the last place), and its removal.
  void HintShow(int32_t x, int32_t y);
  void HintRestore();
  void UpdateHint(int32_t x, int32_t y);
  bool HintVisible() const
  {
    return FHintVisible;
  }
  const std::string& HintText() const
  {
    return FHintText;
  }
  TPoint HintPos() const
  {
    return TPoint{FHintX, FHintY};
  }

protected:
  void Resize() override;
  void Paint() override;
  // The hint's text and place for (x, y) (HintShow's steps but the repaint); false while hidden.
  bool PlaceHint(int32_t x, int32_t y);

private:
  void SetObjPolylinePointsNU(int32_t hobj, std::span<const TPoint> Points);
  void UpdateUnless(int32_t hobj);
  // False when a handler freed the view.
  bool FireSelect();
  // Empties the selection and tells the select handler; false when that handler freed the view.
  bool ClearSelection();
  // Removes the selected objects one at a time (each removal fires events); false when a
  // handler freed the view.
  bool RemoveSelectedObjects();
  void RecalcCoef();

  TIEVStore FStore;
  TIEUnits FMUnit = ieuPIXELS;
  double FScale = 1.0;
  double FCoefX = 1.0, FCoefY = 1.0;
  TIEMouseInteractVt FMouseInteractVt = 0;
  bool FGraphicRender = false;
  bool FChanged = false, FBeforeLatch = false;
  int32_t FMouseX = 0, FMouseY = 0, FDragX0 = 0, FDragY0 = 0;
  double FLastMeasure = 0;
  std::vector<std::string> FUndo;
  // Counts the changes of the undo list, so a step can be known as still the newest.
  uint64_t FUndoSerial = 0;
  // The oldest steps the press's own step pushed out, put back when the release drops it.
  std::vector<std::string> FUndoPushedOut;

  // ---- mouse ----
  enum TBand : uint8_t
  {
    bandNone,
    bandLine,
    bandBox,
    bandEllipse,
    bandRuler,
    bandAngle
  };
  void ShowBand(TBand Band);
  void ClampToImageArea(int& X, int& Y);
  void GripDrag(TShiftState Shift, int X, int Y);
  void PolylinePointDrag(int X, int Y);
  void EndInsertion(int X, int Y);
  void EndPolylineEdit(TShiftState Shift, int X, int Y);
  void ShowGripCursor(TShiftState Shift, int X, int Y);
  // The shown points of a polyline on the client.
  std::vector<TPoint> PolylineClientPoints(const TIEVObject& Obj);
  void ResetUnfinishedDefault();
  bool KeepAspect(TShiftState Shift) const
  {
    return (Shift & ssAlt) || AltKeyAlways;
  }
  TIEVObjectKind FInsKind = iekNONE;
  int32_t FGrip = 0;
  int32_t FPolyInserting = -1, FAngleInserting = -1;
  int32_t FLastPolyX = 0, FLastPolyY = 0;
  int32_t FLastX = 0, FLastY = 0;
  int32_t FAppliedDX = 0, FAppliedDY = 0;
  bool FDoubleClick = false, FReselect = false, FCaptured = false;
  // An undo step was saved by this press; a polyline point moved during this drag.
  bool FUndoSaved = false, FPointMoved = false;
  int32_t FPolyPoint = -1, FPolySegment = -1;
  TBand FBand = bandNone;
  int32_t FGripHalf = 4;
  // The default object's rectangle before a polyline or angle insertion set it to sentinels.
  TRect FDefaultRectSaved{0, 0, 0, 0};
  bool FDefaultRectPending = false;

  // ---- in-place text editing ----
  void UpdateMemoEdit(TIEVObject& O);
  void EnsureEditors();
  TNotifyEvent FOnTextEditCursorMoved;
  TIEEdit* FTextEdit = nullptr;
  TIETextControl* FMemoEdit = nullptr;
  // The kind whose editor is open (iekTEXT, iekMEMO, or iekNONE).
  TIEVObjectKind FEditorKind = iekNONE;
  bool FDestroying = false, FRemovingEdit = false;
  // An in-place edit is one undo step (with ObjAutoUndo): the objects as they stood when the
  // editor opened become a step when it closes with the object's record changed. An editor
  // opened on an object the mouse just inserted shares the insertion's step (FEditNew); Esc on
  // such an object still empty takes both back. The editor closed and opened again for a view
  // change (FReopeningEdit) stays one edit.
  void BeginEditUndo();
  void EndEditUndo(bool Changed);
  std::string EditState();
  TRect EditRect();
  bool NewTextEditEmpty();
  void CancelNewTextEdit();
  std::string FEditUndo, FEditRecord;
  TRect FEditRect{0, 0, -1, -1};
  bool FEditUndoPending = false, FEditNew = false, FReopeningEdit = false;
  // The insertion's step, by the undo list's serial at its saving (0: none), and the steps it
  // pushed out of a full list.
  uint64_t FEditNewSerial = 0;
  std::vector<std::string> FEditPushedOut;

  // ---- view slots ----
  bool FHintVisible = false;
  int32_t FHintX = 0, FHintY = 0;
  int32_t FHintAskX = 0, FHintAskY = 0;
  std::string FHintText;
  TFont FHintFont;
  TBrush FHintBrush;
  TRect FHintRect{0, 0, 0, 0};
};

// The character format at a memo editor's caret.
class TIEMemoEditCharInfo : public TObject
{
public:
  TIEMemoEditCharInfo() : Font(std::make_unique<TFont>()) {}
  std::unique_ptr<TFont> Font;
  TIEAlignment Align = iejLeft;
};
