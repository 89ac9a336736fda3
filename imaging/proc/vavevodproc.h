// TVavevOdProc: the component every image operation runs in. It is attached to one image
// holder at a time (a view, an image control, a platform bitmap or a bare TIEBitmap) and works
// on that holder's TIEBitmap in place. Each operation runs inside a bracket: an undo entry, a
// pixel-format check with automatic conversion, the region and mask of the selection, a copy of
// the mask's box that the kernel works on and that goes back through the mask, the update of
// the holder and the finish step. Undo and redo are two stacks of image copies (in memory or in
// temporary files) or saved selections, each entry with a caption.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/iewords.h"
#include "imaging/proc/ieipdialogparams.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/types.h"

class TIEView;
class TIEMask;
class TImage;
class TFont;
class TMemoryStream;
struct TGraphFilter;
struct THistogramItem;
struct TIEChannels;
class TIEFtImage;
enum TIEFtImageType : uint8_t;
enum TIEMedFilType : uint8_t;

enum TIEUndoSource : uint8_t
{
  ieuUnknown,
  ieuImage,
  ieuSelection
};

enum TPRPreviewsParam : uint8_t
{
  prppDefaultLockPreview
};
// A set of TPRPreviewsParam: bit i stands for value i.
using TPRPreviewsParams = uint8_t;

class TVavevOdProc : public TComponent
{
public:
  explicit TVavevOdProc(TComponent* Owner);
  ~TVavevOdProc() override;

  // ---- attachment ----
  // From the progress event of a running operation the setters take effect for the next one:
  // the running one ends on the image it started with (one the component made is kept until
  // the component goes).
  TIEView* AttachedVavevOd() const { return FAttachedView; }
  void SetAttachedVavevOd(TIEView* View);
  TImage* AttachedTImage() const { return FAttachedTImage; }
  void SetTImage(TImage* Image);
  TBitmap* AttachedBitmap() const { return FAttachedBitmap; }
  void SetAttachedBitmap(TBitmap* Bitmap);
  TIEBitmap* AttachedIEBitmap() const { return FIEBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* Bitmap);
  // The working image; nullptr only while an attached view has no image.
  TIEBitmap* IEBitmap() const { return FIEBitmap; }
  void SetIEBitmap(TIEBitmap* Bitmap);

  // ---- properties ----
  bool AutoUndo() const { return FAutoUndo; }
  void SetAutoUndo(bool Value) { FAutoUndo = Value; }
  // The attached view's background when a view is attached, else the component's own.
  TColor Background() const;
  void SetBackground(TColor Value);
  TMsgLanguage MsgLanguage() const { return FMsgLanguage; }
  void SetMsgLanguage(TMsgLanguage Value) { FMsgLanguage = Value; }
  TPRPreviewsParams PreviewsParams() const { return FPreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams Value) { FPreviewsParams = Value; }
  TFont* PreviewFont() const { return FPreviewFont.get(); }
  // Copies the font's attributes into the component's own font.
  void SetPreviewFont(TFont* Value);
  int UndoLimit() const { return FUndoLimit; }
  // Values below 1 are taken as 1.
  void SetUndoLimit(int Value) { FUndoLimit = Value < 1 ? 1 : Value; }
  bool AutoConvertFormat() const { return FAutoConvertFormat; }
  void SetAutoConvertFormat(bool Value) { FAutoConvertFormat = Value; }
  // ieMemory keeps the undo and redo copies in memory; ieFile (the default) puts each into a
  // temporary file of its own, removed when the entry is dropped; ieTBitmap keeps platform
  // bitmaps (memory for the formats a platform bitmap cannot hold).
  TIELocation UndoLocation() const { return FUndoLocation; }
  void SetUndoLocation(TIELocation Value) { FUndoLocation = Value; }

  // A progress handler must not work on the image: the operation still runs on it. Calls that
  // would (any operation, measurement, undo or redo) raise EInvalidOperation from the handler.
  // Attaching another image is allowed: the running operation keeps the one it began on.
  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // ---- the processing bracket ----
  // False when the operation must do nothing more (no image, a format refused). ProcBitmap is
  // the working image, or a copy of the mask's box when a mask selects part of the image; the
  // region is x1, y1 inclusive, x2, y2 exclusive.
  bool BeginImageProcessing(TIEPixelFormatSet AllowedFormats, int& x1, int& y1, int& x2, int& y2,
                            const std::string& OpName, TIEBitmap*& ProcBitmap, TIEMask*& Mask);
  void EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* Mask);
  // The read-only twin: no undo entry, nothing copied back, no update.
  bool BeginImageAnalysis(TIEPixelFormatSet AllowedFormats, int& x1, int& y1, int& x2, int& y2,
                          TIEBitmap*& ProcBitmap, TIEMask*& Mask);
  void EndImageAnalysis(TIEBitmap* ProcBitmap);
  bool MakeConsistentBitmap(TIEPixelFormatSet AllowedFormats);
  bool CheckFormat(TIEPixelFormatSet AllowedFormats);
  void Update();
  virtual void DoFinishWork();

  // ---- the processing-previews dialog ----
  // Opens the dialog on a copy of the selection (the whole image without one), showing the
  // pages of Effects; on OK the result goes back through the selection with one undo entry
  // captioned with what was applied. True when the user confirmed. The dialog starts from, and
  // on OK updates, IPDialogParams(). Nothing opens for an image narrower and lower than 2.
  bool DoPreviews(TPreviewEffects Effects);
  TIPDialogParams* IPDialogParams() { return &FIPDialogParams; }
  // The folder the user filter page's file dialogs open in.
  std::string FilterDir;
  // Fired with the dialog (a TfPreviews) filled, before it is shown.
  std::function<void(TObject* Sender, TObject* Dialog)> OnPreview;

  // ---- undo ----
  virtual void SaveUndo(TIEUndoSource Source = ieuImage);
  void SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source = ieuImage);
  virtual void Undo() { UndoAt(0); }
  // Index 0 is the newest entry; the entry stays on the stack.
  virtual void UndoAt(int Index);
  // Undo of the newest entry in one pass with the work that follows it: Map writes every pixel
  // of the image (its second argument) from the saved copy (its first), as a kernel run on
  // the restored image would; the alpha channel is restored as Undo does. Only for a 24-bit
  // entry of the image's own shape (what the previews' trials restore): false, and nothing
  // done, otherwise.
  bool UndoThrough(const std::function<void(TIEBitmap* Saved, TIEBitmap* Image)>& Map);
  void UndoRect(int x1, int y1, int x2, int y2);
  void ClearUndo();
  void ClearUndoAt(int Index);
  void ClearAllUndo();
  // Index 0 is the OLDEST entry.
  TIEUndoSource UndoPeekAt(int Index);
  bool GetCanUndo() const { return !FUndo.empty(); }
  int GetUndoCount() const { return static_cast<int>(FUndo.size()); }
  std::string GetUndoCaptions(int Index) const;
  void SetUndoCaptions(int Index, const std::string& Caption);

  // ---- redo (filled only by callers) ----
  virtual void SaveRedo(TIEUndoSource Source = ieuImage);
  void SaveRedoCaptioned(const std::string& Caption, TIEUndoSource Source = ieuImage);
  virtual void ClearRedo();
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int Index);
  void ClearAllRedo();
  TIEUndoSource RedoPeekAt(int Index);
  bool GetCanRedo() const { return !FRedo.empty(); }
  int GetRedoCount() const { return static_cast<int>(FRedo.size()); }
  std::string GetRedoCaptions(int Index) const;

  // ---- format conversions, negative and resampling ----
  // NCol below 3: black and white by DitherMethod; 3..1024: NCol colours; above: no change.
  void ConvertTo(int NCol, TIEDitherMethod DitherMethod = ieThreshold);
  // As ConvertTo, Palette (NCol entries) receiving the colours; NCol 0 does nothing.
  void ConvertToPalette(int NCol, TRGB* Palette, TIEDitherMethod DitherMethod = ieThreshold);
  void ConvertToBWOrdered();
  void ConvertToBWThreshold(int Threshold = -1);
  void ConvertToBW_FloydSteinberg();
  void ConvertTo24Bit();
  void ConvertToGray();
  void Negative();
  // Dest receives the image at the new size: -1 keeps the aspect ratio, 0 keeps the size of
  // that side, other values are taken as their absolute value.
  void ResampleTo(TIEBitmap* Dest, int NewWidth, int NewHeight, TResampleFilter Filter);
  void Resample(int NewWidth, int NewHeight, TResampleFilter Filter = rfNone);
  // Palette receives NCol colours for the image; the image is not changed.
  void CalcImagePalette(TRGB* Palette, int NCol);

  // ---- colour and tone (vavevodproc_tone.cpp) ----
  // 3x3 convolution of the selection ({ie24RGB}); no finish step.
  void ApplyFilter(const TGraphFilter& Filter);
  // ApplyFilter with a filter of the registry; an index outside it does nothing.
  void ApplyFilterPreset(int Index);
  void HSLvar(int Hue, int Saturation, int Lightness);
  void HSVvar(int Hue, int Saturation, int Value);
  // Contrast around the whole image's mean colour.
  void Contrast(int Amount);
  void IntensityRGBall(int Red, int Green, int Blue);
  void Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue);
  void Threshold2(int First, int Second, bool Red, bool Green, bool Blue);
  void HistAutoEqualize();
  void HistEqualize(TRGB LowColor, TRGB HighColor);
  // Blends Source, stretched to the selection, into it; Percent is the weight of the image.
  void MergeIEBitmap(TIEBitmap* Source, int Percent);
  void Merge(TBitmap* Source, int Percent);
  void CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor);
  void Fill(TRGB Color);

  // ---- clipboard and selection editing (the clipboard's DIB plus, with Raw, the lossless
  // private format; a paste prefers the private format) ----
  void CopyToClipboard(bool Raw = true);
  void SelCopyToClip(bool Raw = true);
  // Copies the selection, then clears it to Background; nothing is cleared when the copy could
  // not reach the clipboard.
  void SelCutToClip(bool Raw = true);
  void PasteFromClipboard();
  // (x, y): the top-left corner, client coordinates of the attached view unless its
  // SelectionBase is iesbBitmap. MergeAlpha leaves pixels under transparent parts alone.
  void PointPasteFromClip(int x, int y, bool MergeAlpha = true);
  void SelPasteFromClip(bool MergeAlpha = true);
  void SelPasteFromClipStretch(bool MergeAlpha = true);
  void Clear();
  void ClearSel();
  void CropSel();
  // Works on ie24RGB images (others are converted first, or left alone without
  // AutoConvertFormat).
  void GammaCorrect(double Gamma, TIEChannels Channels);
  void SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha);
  void RemoveRedEyes();

  // Measurements: no undo entry, and the image is never converted: another format is measured
  // through a converted copy (nothing without AutoConvertFormat).
  void GetHistogram(THistogramItem (&Hist)[256]);
  int CalcImageNumColors();
  double GetDominantColor(TRGB& Color);
  void CalcDensityHistogram(std::vector<int32_t>& RowValues, std::vector<int32_t>& ColumnValues, int RowScale,
                            int ColumnScale);
  std::unique_ptr<TIEBitmap> GetRGBChannel(int Channel);
  std::unique_ptr<TIEBitmap> GetHSVChannel(int Channel);
  void GetRGBChannelAll(TIEBitmap* Red, TIEBitmap* Green, TIEBitmap* Blue);
  void GetHSVChannelAll(TIEBitmap* Hue, TIEBitmap* Saturation, TIEBitmap* Value);

  // Colour balance ({ie24RGB}; AdjustGainOffset also ie48RGB). Coordinates are on the image.
  void WhiteBalance_coef(double Red, double Green, double Blue);
  void WhiteBalance_GrayWorld();
  void WhiteBalance_WhiteAt(int X, int Y);
  void WhiteBalance_AutoWhite();
  void AdjustGainOffset();
  void CastColor(int X, int Y, TRGB NewColor, int Tolerance);
  void CastAlpha(int X, int Y, int Alpha, int Tolerance);
  // Hue 0..359, saturation 0..99; the gray level (0..99) times Factor is the value.
  void Colorize(int Hue, int Saturation, double Factor);

  // Automatic enhancement ({ie24RGB}: other formats are converted, or refused without
  // AutoConvertFormat).
  void AutoVavevOdhance1(int WorkingWidth, int SlopeAngle, int LimitPercent, int WindowHalfWidth);
  void AutoVavevOdhance2(int Scales, int ScaleDistribution, double Dynamic, int LargestScale,
                         bool LuminanceOnly);
  void AdjustLumSatHistogram(double SaturationExponent, double BrightnessExponent);
  // Intensity in tenths; Ratio sets the edge detector's high threshold.
  void AutoSharp(int Intensity, double Ratio);

  // Tone and channel adjustments ({ie24RGB}); percentages, 0 = unchanged.
  void AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation);
  void Contrast2(double Exponent);
  void Contrast3(int Contrast, int PivotOffset, bool Red, bool Green, bool Blue);
  // Amount -100 (gray) .. and up; 0 = unchanged.
  void AdjustSaturation(int Amount);
  void AdjustTint(int Angle);
  void Intensity(int Low, int High, int Amount, bool ByAverage, bool Red, bool Green, bool Blue);
  void ShiftChannel(int Dx, int Dy, int Channel, int Fill);
  void DisposeChannels(const std::string& Order);

  // ---- geometry, distortion, skew and comparison (vavevodproc_geom.cpp) ----
  // Turns the image by Angle degrees (counter-clockwise); Background -1 is the component's.
  void Rotate(double Angle, bool AntiAlias = true, TIEAntialiasMode AntiAliasMode = ierFast,
              TColor Background = -1);
  void Flip(TFlipDir Direction);
  // Corners inclusive, taken in either order and cut to the image.
  void Crop(int x1, int y1, int x2, int y2);
  void AutoCrop(int Tolerance, TRGB Background);
  void ImageResize(int NewWidth, int NewHeight, TIEHAlign HorizAlign = iehLeft, TIEVAlign VertAlign = ievTop);
  void MakeTile(int TilesX, int TilesY);
  void Lens(int X, int Y, int Width, int Height, double Refraction);
  void Wave(int Amplitude, int WaveLength, int Phase, bool Reflective);
  void RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen, double BGreen,
                     double CGreen, double DGreen, double ABlue, double BBlue, double CBlue, double DBlue);
  void BumpMapping(int LightX, int LightY, int LightWidth, int LightHeight, int Level, TRGB LightColor);
  // Skew of a scanned page in degrees; 0 for a page without ink.
  double SkewDetection(int ResampleWidth = 1000, int AngleRange = 20, double Precision = 0.1,
                       bool EdgeDetect = false);
  double SkewDetectionFine(double StartingAngle = 0, double Resolution = 0.1, int AngleRange = 10,
                           bool NoResample = false);
  // 90 when the text runs sideways, else 0.
  int CalcOrientation();
  bool ComputeImageEquality(TIEBitmap* Other, double& PSNRMin, double& PSNRMax, double& MSEMin,
                            double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax,
                            double& MAEMin, double& MAEMax);
  double CompareWith(TIEBitmap* Other, TIEBitmap* DiffMap = nullptr);

  // ---- filters, frequency domain, hidden data and effects (vavevodproc_filters.cpp) ----
  // Gaussian blur of standard deviation Radius ({ie8g, ie24RGB}); Radius <= 0 changes nothing.
  void Blur(double Radius);
  // Unsharp mask ({ie24RGB}): Intensity in tenths, Neighbourhood the side of the mean's window.
  void Sharpen(int Intensity = 10, int Neighbourhood = 4);
  // Whole image (whatever the selection) becomes an ie1g edge map, edges black.
  void EdgeDetect_ShenCastan(double Ratio = 0.99, double ISEFFactor = 0.9, int WindowSize = 7,
                             int ThinFactor = 0, bool DoHysteresis = true);
  // Morphology: colour images by the gray level of a (2 Size + 1)-square window, ie1g images by
  // the count of clear pixels in a Size-square window; other formats are left unchanged.
  void Maximum(int Size);
  void Minimum(int Size);
  void Opening(int Size);
  void Closing(int Size);
  // ie1g: pixels of value Colour (non-zero: set) with at most MaxCount such pixels in their
  // 3 x 3 neighbourhood (themselves included) take the other value.
  void RemoveIsolatedPixels(int Colour, int MaxCount);
  // ie1g: kFill noise removal, Iterations passes at most; Invert works on the clear pixels.
  void RemoveNoise(int Iterations, bool Invert);
  void MedianFilter(int WindowWidth, int WindowHeight, int Offset, int Edge, int Amount, int Threshold,
                    TIEMedFilType FilterType);
  void WallisFilter(int WinWidth, int WinHeight, int Mean, int StdDev, int Gain, int MeanWeight, int Limit,
                    bool Thresholding);
  // The Fourier transform of the working image (of a copy stretched to Width x Height, a negative
  // side keeping the aspect ratio, both negative: the image itself); nullptr when the image
  // cannot be had in ie24RGB or its transform cannot be made (a side of 0 or past 65536, a square
  // past the padding rule, planes past the free memory).
  std::unique_ptr<TIEFtImage> FTCreateImage(TIEFtImageType ImageType, int Width, int Height);
  // The working image becomes the inverse transform (FTConvertFrom) or the spectrum picture; a
  // transform that holds no square (none, never built) leaves the image as it is.
  void FTConvertFrom(TIEFtImage* FT);
  void FTDisplayFrom(TIEFtImage* FT);
  // Data in the lowest bit of each channel byte of an ie24RGB image. Write returns the bytes
  // stored: 0 without an image or when Size exceeds the capacity (nothing is written then);
  // Size -1 writes a header that reads as no data.
  int WriteHiddenData(const void* Data, int Size);
  int WriteHiddenText(const std::string& Text);
  // The stored length (0 for none); at most BufferSize bytes are copied into Buffer.
  int ReadHiddenData(void* Buffer, int BufferSize);
  std::string ReadHiddenText();
  // Bytes of data that fit; never negative.
  int GetHiddenDataSpace();
  void ClearHiddenText();
  // A dot of Color every Spacing + 1 pixels across the selection of an ie24RGB image.
  void PaintMark(int Spacing, TRGB Color);
  // Recolours the pixels within Tolerance of TargetColor in a disc of Width around (X, Y); no
  // undo entry.
  void PaintPenMarker(int X, int Y, int Width, TColor Color, TColor TargetColor, int Tolerance);
  void AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize = true, TColor ShadowColor = 0);
  void AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor = 0);
  void RoundImage(int RoundWidth, int RoundHeight);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The region to work on: the whole image, or the attached view's selection. Mask is the
  // selection's mask (nullptr without one). True when a selection exists.
  virtual bool GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount,
                        TIEMask*& Mask);

private:
  TIPDialogParams FIPDialogParams;
  void SelPasteEx(bool MergeAlpha, bool Stretch);
  // One stack entry: an image copy or a saved selection (exactly one is set).
  struct TEntry
  {
    std::unique_ptr<TIEBitmap> Image;
    std::unique_ptr<TMemoryStream> Selection;
    std::string Caption;
  };
  using TStack = std::vector<TEntry>;

  void OnBitmapChange(TObject* Sender, bool Destroying);
  void UnregisterFromView();
  void MakeOwnedEmptyImage();
  void FreeOwnedImage();
  void WrapAttachedBitmap(bool FreeFirst);
  void LeaveRunningImage();
  bool PushEntry(TStack& Stack, TIEUndoSource Source);
  void RestoreEntry(TEntry& Entry);
  static TIEUndoSource EntryKind(const TEntry& Entry);
  // Index counted from the newest entry; nullptr outside the stack.
  static TEntry* FromNewest(TStack& Stack, int Index);
  bool CanSaveState();
  bool BeginWholeImage(TIEPixelFormatSet Formats, const std::string& Caption);
  TProgressRec Progress();
  // OnProgress as the kernels get it: while the handler runs, CheckNotBusy refuses image work.
  TIEProgressEvent KernelProgress();
  void CheckNotBusy() const;
  // The image's pixels and alpha channel replaced by those of Source (geometry operations).
  void ReplaceImage(TIEBitmap* Source);
  void ReduceColors(int NCol, TRGB* Palette, TIEDitherMethod DitherMethod);
  void RegionOp(const std::string& Caption,
                void (*Kernel)(TIEBitmap*, int, int, int, int, const TIEProgressEvent&, TObject*));
  // An operation inside the bracket: Kernel gets the bitmap and the region to work on; the
  // finish step follows when Finish is true.
  void RunInBracket(TIEPixelFormatSet Formats, const std::string& Caption, bool Finish,
                    const std::function<void(TIEBitmap*, int, int, int, int)>& Kernel);
  // A measurement inside the read-only bracket (any format), then the finish step; false when
  // there is nothing to measure.
  bool RunInAnalysis(const std::function<void(TIEBitmap*, int, int, int, int)>& Measure);
  // The working image when its format is in Formats, else Copy holding it converted to the
  // set's format; nullptr when there is no image or AutoConvertFormat is off.
  TIEBitmap* MeasuredImage(TIEPixelFormatSet Formats, TIEPixelFormat Target,
                           std::unique_ptr<TIEBitmap>& Copy);

  bool FAutoUndo = true;
  TIEView* FAttachedView = nullptr;
  intptr_t FBitmapChangeHandle = -1;
  TColor FBackground = 0;
  TMsgLanguage FMsgLanguage = msSystem;
  std::unique_ptr<TFont> FPreviewFont;
  TImage* FAttachedTImage = nullptr;
  TIEBitmap* FIEBitmap = nullptr;
  // The image the open bracket began on: a handler may attach another one before it ends, and
  // only a box copy of that image is the bracket's to free.
  TIEBitmap* FBracketImage = nullptr;
  bool FOwnsIEBitmap = false;
  bool FAutoConvertFormat = true;
  TStack FUndo;
  TIELocation FUndoLocation = ieFile;
  int FUndoLimit = 1;
  TStack FRedo;
  TBitmap* FAttachedBitmap = nullptr;
  TPRPreviewsParams FPreviewsParams = 0;
  // Expires with the component: a dialog whose progress handler freed it (with its view) ends
  // without touching either.
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
  // Counts pushes, so a caption goes only to an entry that was just pushed.
  uint64_t FPushCount = 0;
  // Depth of progress handlers running inside an operation.
  int FInProgressEvent = 0;
  // Images the component made, replaced from a progress event while an operation still used them.
  std::vector<std::unique_ptr<TIEBitmap>> FRetired;
};
