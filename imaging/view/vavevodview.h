// TVavevOdView: the windowed control that shows an image. It lays the image out at any zoom
// (with a view origin in zoomed pixels and tables that convert client coordinates to bitmap
// coordinates and back), scrolls it with its window's scroll bars and the wheel, composes
// every paint in a 24-bit back buffer (background, then each layer) that fires
// OnDrawBackBuffer once per composition, and turns the messages its I/O workers post into
// events on the GUI thread. Off-screen views (no parent window) serve as image holders and lay
// out as if their client were 50 x 50.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedraw.h"
#include "imaging/core/iegeom.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieview.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/view/iebackground.h"
#include "imaging/view/ielayers.h"
#include "imaging/view/ieselection.h"
#include "imaging/view/ietransitions.h"
#include "platform/ui/cursors.h"

class TWindowScrollBars;
class TIETransitionEffects;
class TStream;
class TTimer;
class TVavevOdIO;
class TVavevOdProc;

enum TScrollStyle : uint8_t
{
  ssNone,
  ssHorizontal,
  ssVertical,
  ssBoth
};
enum TIEScrollCommand : uint8_t
{
  iescPosition,
  iescBottom,
  iescTop,
  iescLineDown,
  iescLineUp,
  iescPageDown,
  iescPageUp
};

constexpr uint32_t WM_SIZE = 5;
constexpr uint32_t WM_MOUSEWHEEL = 522;

using TViewChangeEvent = std::function<void(TObject* Sender, int Change)>;
using TIEZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
// A navigation key offered to the view; Handled true makes the view take it.
using TIESpecialKeyEvent = std::function<void(TObject* Sender, uint16_t CharCode, bool& Handled)>;
using TIEProgressEvent = std::function<void(TObject* Sender, int per)>;
using TIELayerNotify = std::function<void(TObject* Sender, int layer, TIELayerEvent event)>;
using TIEOnDrawBackground =
    std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, bool& Handled)>;
using TIEOnDrawCanvas = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect)>;
using TIEDrawLayerBoxEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int layer)>;
using TIEDrawLayerGrip =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int layer, int grip, TRect rect)>;
using TIEMouseInResizingGripEvent = std::function<void(TObject* Sender, TIEGrip Grip)>;
// Whether selection coordinates given to the view are client or bitmap coordinates.
enum TIESelectionBase : uint8_t
{
  iesbClientArea,
  iesbBitmap
};
// Fired for each outline point as an animated outline is drawn (Polygon: its index in the list).
using TIEDrawPolygonEvent =
    std::function<void(TObject* Sender, int Polygon, int Point, TCanvas* Canvas, int X, int Y)>;
class TStream;
class TMemoryStream;

// Whether the capture or media graph of a message's id still exists with its graph made. The
// capture objects (imaging/acquire) set it when the first of them is made; until then no message
// can name one, and a view fires nothing.
extern std::atomic<bool (*)(intptr_t Id)> IEDShowGraphLive;

class TVavevOdView : public TIEView
{
public:
  explicit TVavevOdView(TComponent* Owner);
  ~TVavevOdView() override;

  // ---- image as a whole ----
  void Clear();
  void Blank();
  void Assign(TPersistent* Source) override;
  // The platform bitmap that holds the image, or nullptr: asked of the image each time, since the
  // caller may have reallocated it (a new platform bitmap) without telling the view.
  TBitmap* GetFBitmap() override;
  TIEBitmap* GetIEBitmap() override { return FIEBitmap; }
  bool LegacyBitmap() const { return FLegacyBitmap; }
  virtual void SetLegacyBitmap(bool Value);
  // The current layer shows Bitmap without owning it; nullptr gives it a bitmap of its own again.
  void SetExternalBitmap(TIEBitmap* Bitmap);
  void SetBackGround(TColor Value) override;
  void ImageChange() override;
  virtual bool GetIsEmpty();
  bool IsEmpty() { return GetIsEmpty(); }
  void DrawTo(TCanvas* Canvas);
  // While the control is being read, loaded or designed, the image takes the control's size and
  // is cleared.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  int GetIdealComponentWidth();
  int GetIdealComponentHeight();
  static const char* VavevOdVersion() { return "2.2.3"; }
  // Shows the version in the client's bottom-left corner after each paint.
  bool DrawVersion() const { return FDrawVersion; }
  void SetDrawVersion(bool Value);
  // A 256-entry palette (version 0x300) chosen for the current image; the caller deletes it.
  HPALETTE _CreatePalette();
  // Realises the view's DrawDib palette on the main form's canvas in the foreground and
  // invalidates when that changed the screen's colours (always without a main form).
  virtual bool PaletteChanged(bool Foreground);
  // True for four points tracing an axis-parallel rectangle, edges alternately vertical and
  // horizontal, no two consecutive points alike.
  static bool _IsRectangle(const TPoint* Points, int Count);
  // The pixels inside the polygon (image coordinates) copied to Dest at Offset, and back.
  void CopyFromPolygon(TBitmap* Dest, const TPoint* Points, int Count, TPoint Offset);
  void CopyToPolygon(TBitmap* Source, const TPoint* Points, int Count, TPoint Offset);

  // ---- selection state ----
  // The mask has the image's size; it is reallocated whenever the image's size changes.
  TIEMask* SelectionMask() const override { return FSelectionMask.get(); }
  bool SelectionExists() const override { return FSelectionExists; }
#include "imaging/view/viewselect_members.inc"

  // ---- locks ----
  void LockPaint() override;
  int UnLockPaint() override;
  int NPUnLockPaint() override;
  int LockPaintCount() const
  {
    return FLockPaintCount;
  }
  void LockUpdate();
  int UnLockUpdate();
  void UpdateNoPaint();

  // ---- alpha channel ----
  TIEBitmap* GetAlphaChannel() override;
  bool GetHasAlphaChannel() override;
  void RemoveAlphaChannel(bool Merge) override;
  bool EnableAlphaChannel() const
  {
    return FEnableAlphaChannel;
  }
  void SetEnableAlphaChannel(bool Value);

  // ---- cursors ----
  TCursor Cursor() const
  {
    return FViewCursor;
  }
  void SetCursor(TCursor Value);
  void SetTempCursor(TCursor Value);
  void RestoreCursor();
  TCursor CurrentCursor() const
  {
    return FCursor;
  }

  // ---- zoom, origin and layout ----
  double Zoom() const
  {
    return FZoomX;
  }
  double ZoomX() const
  {
    return FZoomX;
  }
  double ZoomY() const
  {
    return FZoomY;
  }
  void SetZoom(double Value);
  void SetZoomX(double Value);
  void SetZoomY(double Value);
  virtual void SetZoomNoUpdate(double Value);
  virtual void SetZoomXNoUpdate(double Value);
  virtual void SetZoomYNoUpdate(double Value);
  void ZoomAt(int x, int y, double ZoomVal, bool Center);
  void Fit();
  void Stretch();
  void FitToWidth();
  void FitToHeight();
  void CenterImage();
  double GetFitValue();
  void GetFitValueXY(double& zx, double& zy);
  double GetIdealZoom();
  double GetOptimalZoom(int bmpW, int bmpH, int availW, int availH, bool CanStretch, bool CanShrink);
  void CalcEdges(int& xEdge, int& yEdge, bool BorderX, bool BorderY);
  int ViewX() const
  {
    return FViewX;
  }
  int ViewY() const
  {
    return FViewY;
  }
  void SetViewX(int v);
  void SetViewY(int v);
  void SetViewXY(int x, int y);
  void GetMaxViewXY(int& MaxX, int& MaxY);
  bool Center() const
  {
    return FCenter;
  }
  void SetCenter(bool Value);
  bool AutoFit = false;
  bool AutoStretch = false;
  bool AutoShrink = false;
  bool DoubleBuffer = true;
  bool DelayZoomFilter = false;
  // The filter zoomed layers are rendered with (rfNone: nearest pixel).
  TResampleFilter ZoomFilter() const
  {
    return FZoomFilter;
  }
  void SetZoomFilter(TResampleFilter Value);
  // Shows the bitmap rectangle R (kept at the client's aspect ratio) filling the client height.
  void DisplayImageRect(const TRect& R);
  // R widened or heightened around its centre to the client's aspect ratio; R for an empty view.
  TRect AdjustRectToAspectRatio(const TRect& R);

  void Update() override;
  virtual void UpdateLimits();
  virtual void CalcPaintCoords();
  void CalcPaintCoordsEx(int& BmpX, int& BmpY, int& BmpW, int& BmpH, int& PaintW, int& PaintH, int VX,
                         int VY);
  virtual void CreateCoordConvLUT();
  // Both, the coordinates again when the tables were made anew (the origin is snapped through them).
  void CalcPaintCoordsAndLUT();
  int QuantizeViewX(int v);
  int QuantizeViewY(int v);
  void GetRenderRectangles(int& xDst, int& yDst, int& dxDst, int& dyDst, int& xSrc, int& ySrc, int& dxSrc,
                           int& dySrc);
  int XScr2Bmp(int x);
  int YScr2Bmp(int y);
  int XBmp2Scr(int x);
  int YBmp2Scr(int y);
  // Layout values (client offset of the image, its zoomed and drawn sizes, the bitmap rectangle
  // shown and its size on the client).
  int OffX() const
  {
    return FOffX;
  }
  int OffY() const
  {
    return FOffY;
  }
  int ExtentX() const
  {
    return FExtentX;
  }
  int ExtentY() const
  {
    return FExtentY;
  }
  int DrawWidth() const
  {
    return FDrawWidth;
  }
  int DrawHeight() const
  {
    return FDrawHeight;
  }
  // Zoom as a factor (1.0 = 100 %) and its inverse, the client-to-bitmap factor.
  double ZoomD100X() const
  {
    return FZoomD100X;
  }
  double ZoomD100Y() const
  {
    return FZoomD100Y;
  }
  double D100ZoomX() const
  {
    return FD100ZoomX;
  }
  double D100ZoomY() const
  {
    return FD100ZoomY;
  }
  // Ticks of the 210 ms timer left before a zoom or scroll is painted with the zoom filter.
  int ZoomFilterDelay() const
  {
    return FZoomFilterDelay;
  }
  TTimer* AntsTimer() const
  {
    return FAntsTimer.get();
  }
  TRect VisibleBitmapRect() const
  {
    return Rect(FVisibleBmpX, FVisibleBmpY, FVisibleBmpW, FVisibleBmpH);
  }
  int PaintWidth() const
  {
    return FPaintWidth;
  }
  int PaintHeight() const
  {
    return FPaintHeight;
  }
  virtual int GetClientWidth();
  virtual int GetClientHeight();
  virtual bool HasParentWindow();
  int ClientWidth() const override;
  int ClientHeight() const override;
  virtual void ViewChange(int Change);

  // ---- scroll bars and wheel ----
  TScrollStyle ScrollBars() const
  {
    return FScrollBars;
  }
  virtual void SetScrollBars(TScrollStyle Value);
  bool FlatScrollBars() const
  {
    return FFlatScrollBars;
  }
  void SetFlatScrollBars(bool Value);
  bool GetScrollBarsAlwaysVisible() const
  {
    return FScrollBarsAlwaysVisible;
  }
  void SetScrollBarsAlwaysVisible(bool Value);
  bool HScrollBarShown() const
  {
    return FHScrollBarShown;
  }
  bool VScrollBarShown() const
  {
    return FVScrollBarShown;
  }
  double HScrollFactor() const
  {
    return FHScrollFactor;
  }
  double VScrollFactor() const
  {
    return FVScrollFactor;
  }
  void DoVertScroll(TIEScrollCommand Command, int Pos);
  void DoHorizScroll(TIEScrollCommand Command, int Pos);
  bool RequiresScrollBars();
  void HideHorizScrollBar();
  void HideVertScrollBar();
  void DoMouseWheelScroll(int Delta, int MouseX, int MouseY, bool CtrlPressed);
  TIEScrollBarParams HScrollBarParams, VScrollBarParams;
  TIEMouseWheelParams MouseWheelParams;

  // ---- background ----
  TIEBackgroundStyle BackgroundStyle() const
  {
    return FBackgroundStyle;
  }
  void SetBackgroundStyle(TIEBackgroundStyle Value);
  void SetChessboardStyle(int Size, TBrushStyle BrushStyle);
  TColor GradientEndColor() const
  {
    return FGradientEndColor;
  }
  void SetGradientEndColor(TColor Value);
  // The wallpaper picture (a copy is kept); nullptr removes it.
  TBitmap* WallPaper() const
  {
    return FWallPaper.get();
  }
  void SetWallPaper(TBitmap* Value);
  TIEWallPaperStyle WallPaperStyle() const
  {
    return FWallPaperStyle;
  }
  void SetWallPaperStyle(TIEWallPaperStyle Value);
  void DrawBackgroundToCanvas(TCanvas* Canvas);

  // ---- painting ----
  TBitmap* BackBuffer() const
  {
    return FBackBuffer.get();
  }
  void PaintRect(const TRect& R);
  virtual void PaintToEx(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect);
  void UpdateRect(const TRect& R);
  TPoint SelectionPointToBitmap(int X, int Y) override;
  void UpdateAroundBitmapPoint(int X, int Y, int Radius) override;
  bool DisplayGrid() const
  {
    return FDisplayGrid;
  }
  void SetDisplayGrid(bool Value);
  void PaintGrid(TBitmap* Dest);
  // How the back buffer reaches the window for a screen of that many bits per pixel: 0 plain
  // copy, 1 halftone stretch, 2 the palette path.
  static int CopyPathFor(int BitsPerPixel, bool RemoteSession);

  // ---- layers ----
  int LayersCount() const
  {
    return static_cast<int>(FLayers.size());
  }
  TIELayer* Layers(int Index);
  TIELayer* CurrentLayer()
  {
    return FLayers[static_cast<size_t>(FLayersCurrent)].get();
  }
  int LayersCurrent() const
  {
    return FLayersCurrent;
  }
  virtual void SetLayersCurrent(int Value);
  int LayersAdd();
  void LayersInsert(int Index);
  void LayersRemove(int Index);
  void LayersClear();
  void LayersMove(int CurIndex, int NewIndex);
  void DoLayersSync();
  // A layer calls this when it goes or frees its bitmap (Bitmap: the bitmap going, or
  // nullptr): the view stops dragging the layer and no transition keeps showing the bitmap.
  void LayerGoes(const TIELayer* Layer, const TIEBitmap* Bitmap);
  // Adds a layer holding a copy of the current image (the selected pixels once selections
  // exist) at the current layer's place, makes it current and returns its index.
  int LayersCreateFromSelection();
  int FindLayerAt(int x, int y);
  bool LayersSync() const
  {
    return FLayersSync;
  }
  void SetLayersSync(bool Value);
  bool LayersDrawBox() const
  {
    return FLayersDrawBox;
  }
  void SetLayersDrawBox(bool Value);
  virtual void DoLayerNotify(int layer, TIELayerEvent event);
  void DrawLayerBox(TBitmap* Dest, int layer);
  void DrawLayerOuter(TBitmap* Dest, int layer);
  void CalcLayerGripCoords(int layer, TRect Grips[8]);
  int FindLayerGrip(int x, int y);
  void DrawLayerGrips(TBitmap* Dest, int layer);
  bool SelectTranspLayers = false;

  // ---- layers stream and merging (ielayersstream.cpp, ielayermerge.cpp) ----
  // ImageFormat -1 stores each layer as a deflated raw dump, else in that file format (TIFF is
  // stored as PNG). Loading reads the whole stream before the layers change: false for a wrong
  // magic or version, an exception (layers untouched) for a damaged stream.
  void LayersSaveToStream(TStream* Stream, int ImageFormat);
  bool LayersLoadFromStream(TStream* Stream);
  void LayersSaveToFile(const std::string& FileName, int ImageFormat);
  bool LayersLoadFromFile(const std::string& FileName);
  void LayersMergeTo(int a, int b, TIEBitmap* Dest);
  void LayersMerge(int a, int b, bool RemoveUpper);

  // ---- navigator, transitions, resolution (viewnavigator.cpp) ----
  TVavevOdView* Navigator() const
  {
    return FNavigator;
  }
  void SetNavigator(TVavevOdView* Nav);
  void SetNavigatorRect();
  void NavigatorSelectionChanging(TObject* Sender);
  // The bitmap rectangle the navigator marks: the part of the image this view shows.
  TRect NavigatorRect() const
  {
    return FNavigatorRect;
  }
  // Scrolls this view to show the bitmap area whose top-left corner the navigator marks.
  void NavigatorMovedTo(int BmpX, int BmpY);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TIETransitionEffects* TransitionEffects();
  bool TransitionRunning();
  void PrepareTransition();
  void RunTransition(TIETransitionType Type, int Duration);
  void PrepareTransitionBitmap(TBitmap* Before, TBitmap* After, TIETransitionType Type);
  void CreateTransitionBitmapFrame(int Step, TBitmap* Dest);
  void AbortTransition();
  TNotifyEvent GetOnTransitionStop();
  void SetOnTransitionStop(TNotifyEvent Value);
  TIETransitionTiming TransitionTiming();
  void SetTransitionTiming(TIETransitionTiming Value);
  TRect TransitionStartRect();
  void SetTransitionStartRect(const TRect& Value);
  TRect TransitionEndRect();
  void SetTransitionEndRect(const TRect& Value);
  bool TransitionRectMaintainAspectRatio() const
  {
    return FTransitionRectMaintainAspectRatio;
  }
  void SetTransitionRectMaintainAspectRatio(bool Value);
  void ChangeResolution(int NewDPI, TResampleFilter Filter);

  // ---- owned components ----
  // Created on first request, owned by and attached to this view, with its OnProgress and
  // OnFinishWork; the same component afterwards.
  TVavevOdIO* GetVavevOdIO();
  TVavevOdProc* GetVavevOdProc();

  // ---- events ----
  // Also set in the I/O and processing components when they exist.
  virtual void SetOnProgress(TIEProgressEvent Value);
  virtual void SetOnFinishWork(TNotifyEvent Value);
  virtual TIEProgressEvent GetOnProgress()
  {
    return FOnProgress;
  }
  virtual TNotifyEvent GetOnFinishWork()
  {
    return FOnFinishWork;
  }
  // Each fires its event when assigned; all but DoSelectionChange show the handler the
  // selection base the mouse code saved (SwapSelectionBase around the call).
  // DoZoomIn and DoZoomOut: false when the handler destroyed the view.
  bool DoZoomIn(double& NewZoom);
  bool DoZoomOut(double& NewZoom);
  void DoMouseInResizingGrip(TIEGrip Grip);
  void DoMouseInSel();
  void DoSelectionChanging();
  void DoBeforeSelectionChange();
  void DoSelectionChange();
  void SwapSelectionBase()
  {
    std::swap(SelectionBase, FSavedSelectionBase);
  }
  TIESelectionBase SelectionBase = iesbClientArea;

  TViewChangeEvent OnViewChange;
  TNotifyEvent OnImageChange, OnPaint, OnDrawBackBuffer;
  TIEZoomEvent OnZoomIn, OnZoomOut;
  TIELayerNotify OnLayerNotify;
  TIEOnDrawBackground OnDrawBackground;
  TIEOnDrawCanvas OnDrawCanvas;
  TIEDrawLayerBoxEvent OnDrawLayerBox;
  TIEDrawLayerGrip OnDrawLayerGrip;
  TIESpecialKeyEvent OnSpecialKey;
  TIEMouseInResizingGripEvent OnMouseInResizingGrip;
  TNotifyEvent OnMouseInSel, OnSelectionChanging, OnBeforeSelectionChange, OnSelectionChange;
  // A capture or media graph announced a new frame (8025) or an event (8026); fired only while
  // the graph named by the message still exists.
  TNotifyEvent OnDShowNewFrame, OnDShowEvent;

  void WndProc(TMessage& Message) override;

protected:
  void Paint() override;
  // The control's key events first; releasing a key without Shift puts the user's cursor back.
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void Resize() override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;

private:
  template <class E, class... A> bool FireWithSavedSelectionBase(const E& Event, A&&... Args);
  // Expires when the view is destroyed: a handler may destroy the view, and the code that
  // fired it then returns at once instead of touching freed members.
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);

protected:
  std::weak_ptr<bool> Life() const
  {
    return FLife;
  }
  // A handler fired while the back buffer is composed changed what the view shows: the
  // composition runs again once it ends (at the next paint when none is running).
  void ComposeAgain();

private:
  // Fires Event through a copy (the handler outlives a view it destroys); false when the view
  // is gone.
  template <class E, class... A> bool Fire(const E& Event, A&&... Args)
  {
    if (!Event) return true;
    std::weak_ptr<bool> life = FLife;
    E keep = Event;
    keep(std::forward<A>(Args)...);
    return !life.expired();
  }
  // A composition is running: a paint asked for meanwhile (a handler that zooms or resizes)
  // must not resize the buffer under it; it composes again afterwards.
  bool FComposing = false, FComposeAgain = false;
  TIESelectionBase FSavedSelectionBase = iesbClientArea;
  // Refuses a change of resolution whose result would take more than a load's frame may.
  void CheckResolutionGrowth(int NewDPI, int64_t NewHeight, TResampleFilter Filter) const;
  void EndZoomChange();
  // Paints at once: through the window when it is on the screen, else straight into the
  // control's surface (which the next paint event shows), so what a paint brings up to date is.
  void PaintNow();
  // Runs the timer's countdowns: the delayed filtered repaint and the outline pause after a
  // scroll; keeps the timer running while one is pending.
  void AniPolyFunc(TObject* Sender, bool HonourCanvasLock);
  void TimerEvent(TObject* Sender);
  void ArmDelayedFilter(bool ZoomNot100);
  void UpdateScrollBars();
  // False when OnDrawBackground destroyed the view.
  bool DrawPendingBackground(TBitmap* Dest, const TRect* UpdateRect);
  void RefreshMagnifier(TBitmap* Dest, int Index, TResampleFilter Filter);
  // Whether layer Index is drawn at a place and size of its own rather than as the view's image.
  bool LayerPlaced(int Index) const;
  // Whether layer Index, drawn where RenderLayer draws it, reaches over a W x H target.
  bool LayerCovers(int Index, int W, int H);
  void RenderLayer(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect, int Index,
                   bool SolidBackground);
  // Replaces layer Index's alpha by min(alpha, the mask layer above it) while it is drawn.
  std::unique_ptr<TIEBitmap> ApplyMask(int Index);
  void UndoMask(int Index, std::unique_ptr<TIEBitmap> Saved);
  void FreeCoordTables();
  void ZoomChanged();
  std::unique_ptr<TIEBitmap> NewLayerBitmapLike(TIEBitmap* Source);

  // Shift adds a shape to the selection instead of replacing it; the cursor follows Shift.
  bool FShiftAddsSelection = true;
  TVavevOdIO* FVavevOdIO = nullptr;
  TVavevOdProc* FVavevOdProc = nullptr;
  TResampleFilter FZoomFilter = rfNone, FSavedZoomFilter = rfNone;
  bool FLegacyBitmap = true;
  TCursor FViewCursor = 1785, FCursor = 1785;
  bool FCenter = true;
  bool FDrawVersion = false;
  TIEBackgroundStyle FBackgroundStyle = iebsSolid;
  double FHScrollFactor = 1.0, FVScrollFactor = 1.0;
  bool FDisplayGrid = false;
  bool FVScrollBarShown = false, FHScrollBarShown = false;
  TIEProgressEvent FOnProgress;
  TNotifyEvent FOnFinishWork;
  bool FRepaintAll = true;
  bool FUpdateNoPaint = false;
  bool FInnerUpdate = false;
  bool FUpdating = false;
  double FLutZoomX = -1, FLutZoomY = -1;
  int FLutPaintW = -1, FLutPaintH = -1, FLutImageW = -1, FLutImageH = -1;
  int FVisibleBmpX = 0, FVisibleBmpY = 0, FVisibleBmpW = 0, FVisibleBmpH = 0;
  int FPaintWidth = 0, FPaintHeight = 0;
  int FMinLayerSize = 2;
  bool FFlatScrollBars = false;
  std::unique_ptr<TBitmap> FWallPaper;
  TIEWallPaperStyle FWallPaperStyle = iewoNormal;
  int FZoomFilterDelayTicks = 4, FAntsPauseTicks = 2;
  int FZoomFilterDelay = 0, FAntsPause = 0;
  int FLastBitmapWidth = 0, FLastBitmapHeight = 0;
  bool FSelectionExists = false;
  bool FVisibleSelection = true;
  bool FMaskOutdated = false;
  std::unique_ptr<TIEMask> FSelectionMask;
  int FSelectionMaskDepth = 1;
  std::unique_ptr<TTimer> FAntsTimer;
  bool FBackBufferDirty = true;
  BITMAPINFO FDibInfo{}; // the back buffer described for the palette-screen copy
  HWND FLastHandle = 0;
  std::unique_ptr<TBitmap> FBackBuffer;
  std::vector<uint8_t*> FBackBufferRows;
  int FViewX = 0, FViewY = 0;
  double FZoomX = 100, FZoomY = 100;
  double FZoomD100X = 1, FD100ZoomX = 1, FZoomD100Y = 1, FD100ZoomY = 1;
  TScrollStyle FScrollBars = ssBoth;
  int FLockPaintCount = 0;
  int FOffX = 0, FOffY = 0;
  int FDrawWidth = 0, FDrawHeight = 0;
  int FExtentX = 0, FExtentY = 0;
  TBitmap* FBitmap = nullptr;
  int FChessboardSize = 16;
  TBrushStyle FChessboardBrushStyle = bsSolid;
  TColor FGradientEndColor = 0xFF0000;
  int FLockUpdateCount = 0;
  bool FScrollBarsAlwaysVisible = false;
  bool FEnableAlphaChannel = false;
  TIEBitmap* FIEBitmap = nullptr;
  std::vector<std::unique_ptr<TIELayer>> FLayers;
  int FLayersCurrent = 0;
  int FImageWidth = 0, FImageHeight = 0;
  bool FLayersSync = false, FLayersDrawBox = false;
  uint8_t FLayerGrip = 0; // layer grip dragged by the mouse (0: none)
  HDRAWDIB FDrawDib = 0;
  std::vector<int32_t> FXScr2BmpTable, FYScr2BmpTable, FXBmp2ScrTable, FYBmp2ScrTable;
  const int32_t* FXScr2BmpPtr = nullptr;
  const int32_t* FYScr2BmpPtr = nullptr;
  const int32_t* FXBmp2ScrPtr = nullptr;
  const int32_t* FYBmp2ScrPtr = nullptr;
  int FXScr2BmpLen = 0, FYScr2BmpLen = 0, FXBmp2ScrLen = 0, FYBmp2ScrLen = 0;
  std::unique_ptr<TWindowScrollBars> FScrollBarObjects;
  // Navigator and transitions (viewnavigator.cpp); the engine goes first when the view goes.
  TVavevOdView* FNavigator = nullptr;
  // On a navigator: the view it navigates. On that view: its callback that keeps the
  // navigator on its current image.
  TVavevOdView* FNavigatorOf = nullptr;
  intptr_t FNavigatorFollow = 0;
  // On the navigated view: the image the navigator was last given to show.
  TIEBitmap* FNavigatorShown = nullptr;
  // Every layer of this view that shows Old without owning it shows New instead (nullptr: an
  // empty image of its own). A navigator's layers change while it shows the other view's image,
  // so the layer that was given it need not be the current one any more.
  void ReplaceShownImage(TIEBitmap* Old, TIEBitmap* New);
  bool FNavigatorBusy = false;
  TRect FNavigatorRect{0, 0, 0, 0};
  TIETransitionType FTransitionType = iettNone;
  int FTransitionDuration = 1000;
  bool FTransitionRectMaintainAspectRatio = true;
  std::unique_ptr<TIETransitionEffects> FTransitionEffects;
};
