// TVavevOdMView: a windowed control that shows an ordered list of images as a grid of equal
// cells (thumbnails) or one image at a time. Each image is a TIEImageInfo record; its pixels
// live in the image store ("ILIST") and, once drawn, its finished thumbnail in the cache store
// ("ICACHE"), two file-backed TIEVirtualImageList. An entry may hold no pixels yet and name a
// file, a frame of a multi-frame file ("file::n") or an application ID: it is loaded when its
// cell is painted.
//
// Every list operation (insert, delete, move, swap) sets the last-operation record, runs the
// bitmap-change callbacks (which see it) and clears it again, so a listener can mirror the list.
// Selection, layout and painting run on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/iegeom.h"
#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/ieview.h"
#include "imaging/core/ievsoftshadow.h"
#include "imaging/view/iebackground.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"

class TIEBitmap;
class TIEBaseBitmap;
class TIEVirtualImageList;
struct TIEVirtualPacked;
struct TIEVirtualImageInfo;
class TVavevOdIO;
class TVavevOdProc;
class TVavevOdMIO;
class TIEMIOFileBudget;
class TWindowScrollBars;
class TVavevOdMView;
class TStream;
class TIEMViewLoaders;
class TVavevOdVect;

enum TIEStoreType : uint8_t
{
  ietNormal,
  ietThumb
};
enum TIEMDisplayMode : uint8_t
{
  mdGrid,
  mdSingle
};
enum TIEMStyle : uint8_t
{
  iemsFlat,
  iemsACD
};
enum TIESStyle : uint8_t
{
  iessAround,
  iessACD
};
enum TIEMTextPos : uint8_t
{
  iemtpTop,
  iemtpBottom,
  iemtpInfo
};
enum TIEMTruncSide : uint8_t
{
  iemtsLeft,
  iemtsRight
};
enum TIESeek : uint8_t
{
  iskLeft,
  iskRight,
  iskUp,
  iskDown,
  iskFirst,
  iskLast,
  iskPagDown,
  iskPagUp
};

// Sets as bit masks.
using TIEMMouseInteract = uint8_t;
constexpr TIEMMouseInteract mmiScroll = 1, mmiSelect = 2;
using TIEMKeyInteract = uint8_t;
constexpr TIEMKeyInteract mkiMoveSelected = 1;
using TIEMultiSelectionOptions = uint8_t;
constexpr TIEMultiSelectionOptions iemoRegion = 1, iemoSelectOnMouseUp = 2;

// The kinds of the last-operation record.
constexpr int ieloNone = 0, ieloInsert = 1, ieloDelete = 2, ieloMove = 3, ieloSwap = 4;

using TIEImageSelectEvent = std::function<void(TObject* Sender, int idx)>;
using TIEImageIDRequestEvent = std::function<void(TObject* Sender, int ID, TBitmap*& Bitmap)>;
using TIEImageIDRequestExEvent = std::function<void(TObject* Sender, int ID, TIEBitmap*& Bitmap)>;
using TIEImageDrawEvent = std::function<void(TObject* Sender, int idx, int Left, int Top, TCanvas* Canvas)>;
using TIEImageDrawEventEx =
    std::function<void(TObject* Sender, int idx, int Left, int Top, TBitmap* Dest, TRect& ThumbRect)>;
using TIEMProgressEvent = std::function<void(TObject* Sender, int per, int idx)>;
using TIEWrongImageEvent = std::function<void(TObject* Sender, TIEBitmap* OutBitmap, int idx, bool& Handled)>;

// Splits a frame name "file::n" into the file and n: only when the text after the last "::"
// is decimal digits and the rest names an existing file (Linux file names may hold "::").
bool IESplitFrameName(const std::string& Name, std::string& File, int& Frame);

// The caption cut to Width in the canvas's font: "..." and its end (cut on the left) or its
// start and "..." (cut on the right), one more character dropped at each step, as long as
// something is left.
std::string IETruncateCaption(TCanvas* Canvas, const std::string& Caption, int Width, TIEMTruncSide Side);

// A number that keeps itself within [Lo, Hi] as it is set (NaN becomes Lo): a plain field an
// application sets directly, held to what the paint can draw.
template <class T, int32_t Lo, int32_t Hi> class TIEClamped
{
public:
  constexpr TIEClamped(T Value = T()) : FValue(Clamp(Value)) {}
  constexpr TIEClamped& operator=(T Value)
  {
    FValue = Clamp(Value);
    return *this;
  }
  constexpr operator T() const { return FValue; }

private:
  static constexpr T Clamp(T Value) { return !(Value >= T(Lo)) ? T(Lo) : Value > T(Hi) ? T(Hi) : Value; }
  T FValue;
};

// The soft shadow under each thumbnail. Its offsets and radius widen the cell's picture on every
// side (twice the offset, five times the radius): they are held within what a cell's picture can
// take, so no paint fails for a shadow of two billion pixels.
struct TIEMSoftShadow
{
  static constexpr int32_t kMaxOffset = 1024;
  bool Enabled = false;
  TIEClamped<double, 0, 200> Radius = 3.0;
  TIEClamped<int32_t, -kMaxOffset, kMaxOffset> OffsetX = 3, OffsetY = 3;
  operator TIEVSoftShadow() const { return TIEVSoftShadow{Enabled, Radius, OffsetX, OffsetY}; }
};

// One caption of a cell.
class TIEMText
{
public:
  TIEMText(TComponent* Owner, TIEMTextPos Position);
  ~TIEMText();
  TIEMText(const TIEMText&) = delete;
  TIEMText& operator=(const TIEMText&) = delete;

  const std::string& Caption() const { return FCaption; }
  // Widens the view's gap for a top or bottom caption when the text needs more room.
  void SetCaption(const std::string& Value);
  TFont* Font() { return FFont.get(); }
  TComponent* Owner() const { return FOwner; }
  TIEMTextPos Position() const { return FPosition; }
  // The caption cut to Width in the canvas's font (IETruncateCaption), kept from the last call:
  // every paint draws the same cut, and a long caption takes as many measures as it has
  // characters.
  const std::string& CutCaption(TCanvas* Canvas, int Width);

  TColor Background;
  TBrushStyle BackgroundStyle = bsSolid;
  TIEMTruncSide TruncSide = iemtsRight;

private:
  std::string FCaption;
  std::unique_ptr<TFont> FFont;
  // What the kept cut was made for.
  struct TCut
  {
    std::string Caption, FontName, Text;
    int Width = 0, FontHeight = 0, Orientation = 0, PixelsPerInch = 0;
    TFontStyles Style = 0;
    TIEMTruncSide Side = iemtsRight;
    bool Valid = false;
  } FCut;
  TComponent* FOwner;
  TIEMTextPos FPosition;
};

// One image of the view.
struct TIEImageInfo
{
  TVavevOdMView* Owner = nullptr;
  TIEVirtualImageInfo* StoreImage = nullptr;
  TIEVirtualImageInfo* CacheImage = nullptr;
  // What the cached thumbnail was drawn for: the cell's image area and the settings that shape
  // it, several of them plain fields a caller may change without an Update.
  struct TCacheKey
  {
    int32_t Width = 0, Height = 0, Radius = 0;
    TResampleFilter Filter = rfNone;
    TIEVSoftShadow Shadow;
    // The shadow is left out of the fitted picture and drawn at each paint over the part of the
    // cell that shows: a cell larger than the view would cost its whole area at every fit.
    bool ShadowAtPaint = false;
    bool operator==(const TCacheKey&) const = default;
  } CacheKey;
  int32_t X = 0, Y = 0, Row = 0, Col = 0;
  TColor Background = clBtnFace;
  std::string FileName; // empty: none
  int32_t ID = -1;
  int32_t DelayTime = 0;
  std::unique_ptr<TIEMText> TopText, BottomText, InfoText;
  TRect InternalRect{};
  // Unique within the view for the record's life: finished background loads find their
  // entry by it, wherever list operations moved it.
  uint64_t Serial = 0;
};

class TVavevOdMView : public TIEView
{
  friend class TIEMText;
  friend class TIEMViewLoaders;

public:
  explicit TVavevOdMView(TComponent* Owner);
  ~TVavevOdMView() override;

  void Assign(TPersistent* Source) override;
  // UpdateEx(true).
  void Update() override;
  void UpdateEx(bool ClearCache);
  void UpdateCoords();

  // ---- TIEView ----
  void SetBackGround(TColor Value) override;
  TBitmap* GetFBitmap() override;
  TIEBitmap* GetIEBitmap() override;
  TIEBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override;
  int UnLockPaint() override;
  int NPUnLockPaint() override;
  void CallBitmapChangeEvents() override;

  // The view's multi-image I/O component (one parameter record per image), made on first call.
  TVavevOdMIO* GetVavevOdMIO();
  TVavevOdProc* GetVavevOdProc();
  TIEProgressEvent GetOnProgress() const { return FOnProgress; }
  void SetOnProgress(const TIEProgressEvent& Value);

  // ---- list ----
  int GetImageCount() const { return static_cast<int>(FImageInfo.size()); }
  void InsertImage(int idx);
  void InsertImageEx(int idx);
  int AppendImage();
  int AppendImage2(int Width, int Height, TIEPixelFormat PixelFormat);
  bool DeleteImageNU(int idx);
  void DeleteImage(int idx);
  void DeleteSelectedImages();
  void MoveImage(int idx, int NewIdx);
  void SwapImages(int idx1, int idx2);
  // Compare receives two current positions and answers <0, 0 or >0.
  void Sort(const std::function<int(int, int)>& Compare);
  void Clear();
  int GetLastOp() const { return FLastOp; }
  // The serial of the newest record the view made: a record made later has a greater one.
  uint64_t LastSerial() const { return FNextSerial; }
  int GetLastOpIdx() const { return FLastOpIdx; }
  int GetLastOpP1() const { return FLastOpP1; }

  std::string GetImageFileName(int idx) const;
  void SetImageFileName(int idx, const std::string& Name);
  int GetImageID(int idx) const;
  void SetImageID(int idx, int ID);
  TColor GetImageBackground(int idx) const;
  void SetImageBackground(int idx, TColor Color);
  int GetImageDelayTime(int idx) const;
  void SetImageDelayTime(int idx, int ms);
  int GetImageX(int idx) const;
  int GetImageY(int idx) const;
  int GetImageRow(int idx) const;
  int GetImageCol(int idx) const;
  TIEMText* GetImageTopText(int idx) const;
  TIEMText* GetImageBottomText(int idx) const;
  TIEMText* GetImageInfoText(int idx) const;
  // The record itself (nullptr outside the list).
  TIEImageInfo* ImageInfo(int idx) const;

  // ---- image store ----
  void SetIEBitmapEx(int idx, TIEBaseBitmap* Bitmap);
  void SetIEBitmap(int idx, TIEBaseBitmap* Bitmap);
  void SetImageEx(int idx, TBitmap* Bitmap);
  void SetImage(int idx, TBitmap* Bitmap);
  void SetImageRect(int idx, TBitmap* Bitmap, int x1, int y1, int x2, int y2);
  // Checked out of the store (load first when needed); pair with ReleaseBitmap.
  TIEBitmap* GetTIEBitmap(int idx);
  TBitmap* GetBitmap(int idx);
  void ReleaseBitmap(int idx);
  void CopyToIEBitmap(int idx, TIEBitmap* Dest);
  int GetImageWidth(int idx) const;
  int GetImageHeight(int idx) const;
  int GetImageOriginalWidth(int idx) const;
  int GetImageOriginalHeight(int idx) const;
  void SetImageOriginalWidth(int idx, int Value);
  void SetImageOriginalHeight(int idx, int Value);
  int GetImageBitCount(int idx) const;
  void PrepareSpaceFor(int Width, int Height, int BitCount, int Count);
  int ImageCacheSize() const { return FImageCacheSize; }
  void SetImageCacheSize(int Value);
  void ClearImageCache(int idx);
  void ClearCache();
  bool EnableImageCaching() const { return FEnableImageCaching; }
  void SetEnableImageCaching(bool Value);
  TIEVirtualImageList* ImageStore() const { return FImageList.get(); }
  TIEVirtualImageList* CacheStore() const { return FCacheList.get(); }

  TIEStoreType StoreType = ietNormal;
  bool EnableResamplingOnMinor() const { return FEnableResamplingOnMinor; }
  void SetEnableResamplingOnMinor(bool Value);
  TResampleFilter ThumbnailResampleFilter = rfFastLinear;
  TResampleFilter ThumbnailDisplayFilter = rfNone;

  // ---- on-demand loading ----
  bool IsOnDemand(const TIEImageInfo* Info) const;
  bool ObtainImageNow(int idx);
  // Queues the image for a loader thread: true when it is present, queued or loading; false
  // when the caller must load it now (frames of multi-frame files, IDs, no file).
  bool ObtainImageThreaded(int idx);
  int GetJobsRunning();
  int GetJobsWaiting();
  // The most loads that ran at once so far.
  int MaxJobsRunning() const;
  virtual void ClearThreadsAndRequests();
  virtual void DoWrongImage(TIEBitmap* Bitmap, int idx);
  void ReloadImage(int idx);
  bool SetImageFromFile(int idx, const std::string& FileName);
  bool SetImageFromStream(int idx, TStream* Stream);
  void LoadFromFileOnDemand(const std::string& FileName);
  void FillFromDirectory(const std::string& Directory);
  void ClearOnDemandIOList();
  int ThreadPoolSize = 5;
  int LookAheadCount = 0;
  int OnDemandKeepCount = 15;
  bool RemoveCorrupted() const { return FRemoveCorrupted; }
  void SetRemoveCorrupted(bool Value);
  bool EnableLoadEXIFThumbnails = true;
  bool EnableAdjustOrientation = false;

  // ---- layout, scrolling, hit tests ----
  int ThumbWidth() const { return FThumbWidth; }
  void SetThumbWidth(int Value);
  int ThumbHeight() const { return FThumbHeight; }
  void SetThumbHeight(int Value);
  int HorizBorder() const { return FHorizBorder; }
  void SetHorizBorder(int Value);
  int VertBorder() const { return FVertBorder; }
  void SetVertBorder(int Value);
  int UpperGap() const { return FUpperGap; }
  void SetUpperGap(int Value);
  int BottomGap() const { return FBottomGap; }
  void SetBottomGap(int Value);
  int GridWidth() const { return FGridWidth; }
  void SetGridWidth(int Value);
  TIEMDisplayMode DisplayMode() const { return FDisplayMode; }
  void SetDisplayMode(TIEMDisplayMode Value);
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewX(int x);
  void SetViewY(int y);
  void SetViewXY(int x, int y);
  void GetMaxViewXY(int& MaxX, int& MaxY);
  int GetMaximumViewX();
  int GetMaximumViewY();
  int ExtentWidth() const { return FExtentWidth; }
  int ExtentHeight() const { return FExtentHeight; }
  TScrollStyle ScrollBars() const { return FScrollBars; }
  virtual void SetScrollBars(TScrollStyle Value);
  bool FlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool Value);
  bool GetScrollBarsAlwaysVisible() const { return FScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool Value);
  TIEScrollBarParams VScrollBarParams, HScrollBarParams;
  bool ScrollBarShown(int Bar) const;
  bool ScrollBarEnabled(int Bar) const;
  virtual void ViewChange(int Change);
  int ImageAtPos(int X, int Y);
  int ImageAtGridPos(int Row, int Col);
  int InsertingPoint(int X, int Y);
  bool IsVisible(int idx);
  int GetImageVisibility(int idx);
  void UpdateImage(int idx);
  void CenterSelected();
  // The column count the layout uses (GridWidth, or what fits when it is -1).
  int ColumnCount();

  int ClientWidth() const override;
  int ClientHeight() const override;

  // ---- background ----
  TIEBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TIEBackgroundStyle Value);
  TIEBackgroundStyle ThumbnailsBackgroundStyle() const { return FThumbnailsBackgroundStyle; }
  void SetThumbnailsBackgroundStyle(TIEBackgroundStyle Value);
  void SetChessboardStyle(int Size, TBrushStyle BrushStyle);
  int ChessboardSize() const { return FChessboardSize; }
  TBrushStyle ChessboardBrushStyle() const { return FChessboardBrushStyle; }
  TColor GradientEndColor() const { return FGradientEndColor; }
  void SetGradientEndColor(TColor Value);
  // The wallpaper's bitmap (nullptr: none).
  TBitmap* WallPaper() const { return FWallPaper.get(); }
  void SetWallPaper(TBitmap* Value);
  TIEWallPaperStyle WallPaperStyle() const { return FWallPaperStyle; }
  void SetWallPaperStyle(TIEWallPaperStyle Value);

  // ---- selection ----
  int SelectedItem() const { return FSelectedItem; }
  void SetSelectedItem(int idx);
  void SetSelectedItemNU(int idx);
  void DeselectNU();
  void Deselect();
  void UnSelectImage(int idx);
  void BeginSelectImages();
  void EndSelectImages();
  void SelectAll();
  bool IsSelected(int idx) const;
  int GetMultiSelectedImages(int i) const;
  int GetMultiSelectedImagesCount() const { return static_cast<int>(FMultiSelectedImages.size()); }
  void MultiSelectSortList();
  void SelectAtPos(int X, int Y, TShiftState Shift);
  void SelectSeek(TIESeek Seek);
  // Starts dragging the view (at once, or after the pointer moved Threshold pixels); true when
  // dragging began. IEEndDrag drops it on the target under the pointer.
  bool IEBeginDrag(bool Immediate, int Threshold);
  void IEEndDrag();
  bool IEDragging() const { return FDragging; }
  virtual void DoImageSelect(int idx);
  virtual void DoImageDeselect(int idx);
  bool EnableMultiSelect() const { return FEnableMultiSelect; }
  void SetEnableMultiSelect(bool Value);
  TIEMultiSelectionOptions MultiSelectionOptions = 0;
  TIEMMouseInteract GetMouseInteract() const { return FMouseInteract; }
  virtual void SetMouseInteract(TIEMMouseInteract Value) { FMouseInteract = Value; }
  TIEMKeyInteract GetKeyInteract() const { return FKeyInteract; }
  virtual void SetKeyInteract(TIEMKeyInteract Value) { FKeyInteract = Value; }
  bool VisibleSelection() const { return FVisibleSelection; }
  void SetVisibleSelection(bool Value);
  int SelectionWidth() const { return FSelectionWidth; }
  void SetSelectionWidth(int Value);
  int SelectionWidthNoFocus() const { return FSelectionWidthNoFocus; }
  void SetSelectionWidthNoFocus(int Value);
  TColor SelectionColor() const { return FSelectionColor; }
  void SetSelectionColor(TColor Value);
  TIESStyle SelectionStyle() const { return FSelectionStyle; }
  void SetSelectionStyle(TIESStyle Value);
  // Whether the control is in an input handler (mouse, key, wheel).
  bool UserAction() const { return FUserAction; }

  // ---- animation state read by the paint ----
  bool Playing() const { return FPlaying; }
  // Starts the animation (mdSingle, no selection, each frame for its own delay, at least
  // 10 ms) or stops it (the mode and selection of before come back).
  void SetPlaying(bool Value);
  // Shows the current frame and arms the timer for the next; WM_TIMER calls it.
  void PlayFrame();
  // Shows frame idx, through TransitionEffect when one is set.
  void SetVisibleFrame(int idx);
  bool GetTransitionRunning() const;
  void CenterFrame();
  // Appends the Source view's image, Steps - 1 frames morphing it into the Target view's image
  // (guided by their objects, taken pairwise in drawing order) and the Target view's image, each
  // selected and reported as an insert. Nothing unless both views hold the same, non-zero number
  // of objects over 24-bit images. Raises EInvalidOperation when a handler of the inserts changes
  // the list meanwhile (the images appended so far stay).
  void CreateMorphingSequence(TVavevOdVect* Source, TVavevOdVect* Target, int Steps);
  int VisibleFrame() const { return FVisibleFrame; }
  bool PlayLoop = true;
  TIETransitionType TransitionEffect = iettNone;
  int TransitionDuration = 1000;

  // ---- cell drawing ----
  TIEMStyle Style() const { return FStyle; }
  void SetStyle(TIEMStyle Value);
  TColor ThumbnailsBackground = clBtnFace;
  int ThumbnailsBorderWidth() const { return FThumbnailsBorderWidth; }
  void SetThumbnailsBorderWidth(int Value);
  TColor ThumbnailsBorderColor() const { return FThumbnailsBorderColor; }
  void SetThumbnailsBorderColor(TColor Value);
  bool ThumbnailsInternalBorder() const { return FThumbnailsInternalBorder; }
  void SetThumbnailsInternalBorder(bool Value);
  TColor ThumbnailsInternalBorderColor() const { return FThumbnailsInternalBorderColor; }
  void SetThumbnailsInternalBorderColor(TColor Value);
  bool DrawImageBackground() const { return FDrawImageBackground; }
  void SetDrawImageBackground(bool Value);
  bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool Value);
  bool FillThumbnail() const { return FFillThumbnail; }
  void SetFillThumbnail(bool Value);
  bool ShowText() const { return FShowText; }
  void SetShowText(bool Value);
  int ThumbnailsRoundness = 0;
  // The soft shadow drawn under each thumbnail.
  TIEMSoftShadow SoftShadow;
  // Draws preset frame Index (of iegPresetImages) round every cell, its white parts tinted
  // with Color (SelectedColor for the selected image); the cells take the frame's size.
  void SetPresetThumbnailFrame(int Index, TColor Color, TColor SelectedColor);
  bool HasPresetFrame() const { return FPresetFrame && FPresetFrameSelected; }

  // ---- painting ----
  void Paint() override;
  virtual void PaintTo(TBitmap* Bitmap);
  void WndProc(TMessage& Message) override;
  // The back buffer the last Paint drew (ie24RGB, client size).
  TIEBitmap* BackBuffer() const { return FBackBuffer.get(); }

  // ---- events ----
  TViewChangeEvent OnViewChange;
  TIEImageSelectEvent OnImageSelect, OnImageDeselect;
  TIEImageIDRequestEvent OnImageIDRequest;
  TIEImageIDRequestExEvent OnImageIDRequestEx;
  TIEImageDrawEvent OnBeforeImageDraw, OnImageDraw;
  TIEImageDrawEventEx OnBeforeImageDrawEx;
  TIEProgressEvent OnIOProgress;
  TIEMProgressEvent OnDrawProgress;
  TIEWrongImageEvent OnWrongImage;
  TNotifyEvent OnAllDisplayed;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  void Resize() override;
  // Forgets its own components when the caller deletes them (or gives them another owner).
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TIEImageInfo& Info(int idx) const;
  static std::unique_ptr<TIEVirtualImageList> NewCacheStore();
  // The entry at idx after its on-demand load; nullptr when a handler of the load deleted it or
  // freed the view.
  TIEImageInfo* ObtainStored(int idx);
  TIEImageInfo* NewRecord();
  void InsertRecord(int idx, bool Select);
  void SetLastOp(int Op, int Idx, int P1);
  void Reselect(int Selected, int Deleted);
  bool HasParentWindow() const;
  bool CanUpdate() const;
  void FitScrollBars();
  void ScrollMessage(TMessage& Message);
  void ReleaseCheckedOut();
  // The record's stored image goes, and with Thumbnail its drawn thumbnail too. DropStored takes
  // gThreadCS; DropHeld is for a caller that holds it.
  void DropStored(TIEImageInfo& Info, bool Thumbnail = false);
  void DropHeld(TIEImageInfo& Info, bool Image, bool Thumbnail);
  void StoreFitted(TIEImageInfo& Info, TIEBaseBitmap* Bitmap);
  void StorePacked(int idx, TIEVirtualPacked& Packed);
  void DrawImage(TBitmap* Dest, TIEImageInfo& Info, int idx, bool Selected);
  void DrawCaptions(TBitmap* Dest, TIEImageInfo& Info, bool Selected, int X, int Y, int W, int H,
                    int BottomGap, int ih, int& th, int& bh);
  void DrawCellImage(TBitmap* Dest, TIEImageInfo& Info, int X, int Y, int W, int IH, int TopGap, int Radius,
                     int& ix, int& iy, int& fw, int& fh);
  static bool FitCellPicture(TIEBitmap* Stored, const TIEImageInfo::TCacheKey& Key, bool ResampleOnMinor,
                             TIEBitmap& Dest, TRect& InternalRect, int& fw, int& fh);
  TIEImageInfo::TCacheKey ExpectedCellKey() const;
  // The look of a cell whose image area is W x IH (see TCacheKey::ShadowAtPaint).
  TIEImageInfo::TCacheKey CellKey(int W, int IH, int Radius) const;
  // A fitted picture (made for Key) at ix, iy of Dest.
  void DrawCellPicture(TBitmap* Dest, TIEBitmap* Picture, const TIEImageInfo::TCacheKey& Key, int ix, int iy);
  static bool StoresWhole(TIEStoreType Type, int ThumbWidth, int ThumbHeight, bool ResampleOnMinor, int Width,
                          int Height, int& W, int& H);
  static std::unique_ptr<TIEBitmap> StorableCopy(TIEBitmap* Source);
  void PaintWallPaper(TBitmap* Bitmap);
  TIEMViewLoaders* Loaders();
  void StopLoaders();
  void PublishWanted(const std::vector<uint64_t>& Serials);
  void DeliverLoads();
  static bool IsLoadedMessage(uint32_t Msg);
  bool ObtainVisible(int idx);
  void LookAhead(int Last, std::vector<uint64_t>& Wanted);
  void UnloadFar(int First, int Last);
  TVavevOdIO* GetOnDemandIO(const std::string& Name, int& n);
  // The frames of each multi-frame file loaded on demand: what they may still take, and the
  // file's format, found from its content at the first frame and reused for the others.
  struct TOnDemandFile
  {
    std::string Name;
    std::unique_ptr<TIEMIOFileBudget> Budget;
    int32_t Format = -1; // not looked for yet
  };
  TOnDemandFile& OnDemandFile(const std::string& File);
  // An entry watched across handler calls: a handler may delete, move or insert images or free
  // the view, so what a call brings goes to the entry only while Here() says it is still at idx.
  struct TEntryWatch
  {
    TEntryWatch(const TVavevOdMView* View, int idx);
    bool Here() const;
    bool ViewGone() const { return FLife.expired(); }
    const TVavevOdMView* FView;
    int FIdx;
    uint64_t FSerial;
    std::weak_ptr<bool> FLife;
  };
  // Where the entry of Serial is now: Hint when it is still there, else a search; -1 if none.
  int IndexOfSerial(uint64_t Serial, int Hint) const;
  // The handler that hands the entry's picture by its ID, if one is assigned; true if it ran.
  bool ObtainFromIDHandler(int idx, const TEntryWatch& Watch);
  // One frame of a multi-frame file, charged to the file's budget; the frame's delay in ms.
  int LoadFrameOnDemand(TVavevOdIO* IO, const std::string& File, int Frame, TIEBitmap& Bitmap);
  void PrepareLoad(TVavevOdIO* IO);
  void StoreLoad(int idx, TVavevOdIO* IO, TIEBitmap* Bitmap);
  bool SetImageFromStreamOrFile(int idx, TStream* Stream, const std::string& FileName);
  int PageSize();
  void AppendMorphImage(TIEBitmap* Bitmap, int Done, int Total);
  void SelectRangeFrom(int Anchor, int X, int Y);
  // The user-action flag while an input handler runs (restored unless the handler freed the view).
  struct TUserActionScope
  {
    explicit TUserActionScope(TVavevOdMView* View)
        : FView(View), FLife(View->FLife), FSaved(View->FUserAction)
    {
      View->FUserAction = true;
    }
    ~TUserActionScope()
    {
      if (!FLife.expired()) FView->FUserAction = FSaved;
    }
    TVavevOdMView* FView;
    std::weak_ptr<bool> FLife;
    bool FSaved;
  };

  std::vector<std::unique_ptr<TIEImageInfo>> FImageInfo;
  std::unique_ptr<TIEVirtualImageList> FImageList, FCacheList;
  // Stores replaced by Clear while a caller still had bitmaps of them checked out: kept, so
  // those bitmaps stay valid for as long as the view lives.
  std::vector<std::unique_ptr<TIEVirtualImageList>> FRetiredStores;
  std::unique_ptr<TIEBitmap> FBackBuffer;
  std::unique_ptr<TWindowScrollBars> FScrollBarObjects;
  std::unique_ptr<TIEBitmap> FPresetFrame, FPresetFrameSelected;
  TRect FPresetFrameRect{};
  std::unique_ptr<TBitmap> FWallPaper;
  std::vector<int> FMultiSelectedImages;
  std::vector<TVavevOdIO*> FOnDemandIOList;
  std::vector<TOnDemandFile> FOnDemandFiles;
  std::unique_ptr<TIEMViewLoaders> FLoaders;
  std::optional<TIEImageInfo::TCacheKey> FDrawnCellKey;
  uint64_t FNextSerial = 0;
  TVavevOdIO* FIO = nullptr;
  TVavevOdProc* FVavevOdProc = nullptr;
  TVavevOdMIO* FVavevOdMIO = nullptr;
  TIEBitmap* FCheckedOutBitmap = nullptr;
  TIEProgressEvent FOnProgress;

  int FLastOp = 0, FLastOpIdx = 0, FLastOpP1 = 0;
  int FLockPaint = 0;
  bool FUpdating = false;
  bool FDestroying = false;
  int FThumbWidth = 100, FThumbHeight = 100;
  int FHorizBorder = 4, FVertBorder = 4;
  int FUpperGap = 0, FBottomGap = 0, FBaseUpperGap = 0, FBaseBottomGap = 0;
  int FGridWidth = 0;
  TIEMDisplayMode FDisplayMode = mdGrid, FSavedDisplayMode = mdGrid;
  int FViewX = 0, FViewY = 0;
  int FExtentWidth = 0, FExtentHeight = 0;
  double FHScrollFactor = 1.0, FVScrollFactor = 1.0;
  TScrollStyle FScrollBars = ssBoth;
  bool FFlatScrollBars = false, FScrollBarsAlwaysVisible = false;
  TIEBackgroundStyle FBackgroundStyle = iebsSolid, FThumbnailsBackgroundStyle = iebsSolid;
  int FChessboardSize = 16;
  TBrushStyle FChessboardBrushStyle = bsSolid;
  TColor FGradientEndColor = 0xFF0000;
  TIEWallPaperStyle FWallPaperStyle = iewoNormal;
  int FImageCacheSize = 10;
  bool FEnableImageCaching = true, FEnableResamplingOnMinor = true, FRemoveCorrupted = false;

  int FSelectedItem = -1;
  bool FEnableMultiSelect = false;
  TIEMMouseInteract FMouseInteract = mmiSelect;
  TIEMKeyInteract FKeyInteract = mkiMoveSelected;
  bool FVisibleSelection = true;
  int FSelectionWidth = 3, FSelectionWidthNoFocus = 1;
  TColor FSelectionColor = clRed;
  TIESStyle FSelectionStyle = iessAround;
  bool FAddToSelection = false, FKeepSelected = false, FSelectingImages = false, FSelectionChanged = false;
  bool FMouseSelected = false, FMouseDownPending = false, FDblClickPending = false, FUserAction = false;
  bool FMouseCaptured = false, FDragPending = false, FDragging = false;
  int FPressX = 0, FPressY = 0, FPressViewX = 0, FPressViewY = 0, FPressImage = -1, FLastPassed = -1;
  int FSelectAnchor = -1;
  int FPointerX = 0, FPointerY = 0;

  bool FPlaying = false, FPlayFrameRunning = false, FTimerArmed = false;
  // Finished loads left for a later turn of the event loop (see DeliverLoads).
  bool FDeliverTimerArmed = false;
  static constexpr uintptr_t kDeliverTimer = 2;
  std::unique_ptr<TIETransitionEffects> FTransition;
  int FVisibleFrame = 0;
  int FSavedSelectedItem = -1;

  TIEMStyle FStyle = iemsACD;
  int FThumbnailsBorderWidth = 0;
  TColor FThumbnailsBorderColor = clBtnFace;
  bool FThumbnailsInternalBorder = false;
  TColor FThumbnailsInternalBorderColor = clBlack;
  bool FDrawImageBackground = false, FEnableAlphaChannel = true, FFillThumbnail = true, FShowText = true;

  bool FAllDisplayed = false;
  int FWheelSum = 0;
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
};
