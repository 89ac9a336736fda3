// The processing component's filters (blur, unsharp mask, edges, morphology, noise removal,
// median and Wallis), its Fourier-transform bridge, hidden data, pen marker and mark grid, and
// the alpha-channel effects (soft and inner shadows, round corners).
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestretch.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ieview.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iebwnoise.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iehidden.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/iemorph.h"
#include "imaging/proc/iepenmarker.h"
#include "imaging/proc/ieshencastan.h"
#include "imaging/proc/iesoftshadow.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/restore.h"
#include "platform/rtl/sysutils.h"

namespace {
// Whether an operation on formats Takes will run on Image, converting it when it must and may.
bool WillRun(TIEBitmap* Image, TIEPixelFormatSet Takes, bool Converts)
{
  return Image && (Takes.Empty() || Takes.Contains(Image->GetPixelFormat()) || Converts);
}
} // namespace

// ---- blur and sharpening ----

void TVavevOdProc::Blur(double Radius)
{
  RunInBracket({ie8g, ie24RGB}, "Blur " + IEFloatToStr(Radius), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 // A part of the image blurs on its own: its borders are the lines' ends.
                 if (x1 == 0 && y1 == 0 && x2 >= b->GetWidth() && y2 >= b->GetHeight())
                   _IEGBlur(b, Radius, KernelProgress(), this);
                 else
                   _IEGBlurRect(b, x1, y1, x2 - 1, y2 - 1, Radius);
               });
}

void TVavevOdProc::Sharpen(int Intensity, int Neighbourhood)
{
  RunInBracket({ie24RGB}, "Sharpen", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Sharpen(b, x1, y1, x2, y2, Intensity, Neighbourhood, KernelProgress(), this);
  });
}

// ---- edges ----

void TVavevOdProc::EdgeDetect_ShenCastan(double Ratio, double ISEFFactor, int WindowSize, int ThinFactor,
                                         bool DoHysteresis)
{
  // The undo entry is saved before the conversion to ie24RGB: undo gives back the image as it was.
  // A smoothing factor that cannot smooth is refused before either.
  IECheckIsefFactor(ISEFFactor);
  if (FAutoUndo && WillRun(FIEBitmap, {ie24RGB}, FAutoConvertFormat))
    SaveUndoCaptioned("EdgeDetect", ieuImage);
  if (!MakeConsistentBitmap({ie24RGB})) return;
  TProgressRec r = Progress();
  _IEEdgeDetect_ShenCastan(FIEBitmap, FIEBitmap, Ratio, ISEFFactor, WindowSize, ThinFactor, DoHysteresis, r);
  Update();
  DoFinishWork();
}

// ---- morphology ----

namespace {
// Caption, ie1g operation code and iterations, colour operation.
struct TMorphOp
{
  const char* Caption;
  int BitOp, BitIterations, ColourOp;
};
// On ie1g images an opening is an erosion followed by a dilation (two iterations starting with
// the erosion), a closing the reverse.
constexpr TMorphOp kMaximum{"Maximum ", 1, 1, 0}, kMinimum{"Minimum ", 2, 1, 1},
    kOpening{"Opening ", 4, 2, 2}, kClosing{"Closing ", 3, 2, 3};
} // namespace

#define IE_MORPH(Name, Op)                                                                                   \
  void TVavevOdProc::Name(int Size)                                                                          \
  {                                                                                                          \
    RunInBracket({}, Op.Caption + std::to_string(Size), true,                                                \
                 [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {                                         \
                   if (b->GetPixelFormat() == ie1g)                                                          \
                     IEmorph1bit(b, Op.BitIterations, Op.BitOp, Size, true, KernelProgress(), this);         \
                   else                                                                                      \
                     _MorphFilter(b, Size, Op.ColourOp, x1, y1, x2, y2, KernelProgress(), this);             \
                 });                                                                                         \
  }
IE_MORPH(Maximum, kMaximum)
IE_MORPH(Minimum, kMinimum)
IE_MORPH(Opening, kOpening)
IE_MORPH(Closing, kClosing)
#undef IE_MORPH

// ---- black-and-white noise ----

void TVavevOdProc::RemoveIsolatedPixels(int Colour, int MaxCount)
{
  if (MaxCount == 0) return;
  RunInBracket({ie1g}, "RemoveIsolatedPixels", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _IERemoveIsolatedPixels1Bit(b, x1, y1, x2, y2, Colour, MaxCount);
  });
}

void TVavevOdProc::RemoveNoise(int Iterations, bool Invert)
{
  if (Iterations == 0) return;
  // The bracket hands out the mask's box when a mask selects part of the image and puts it back
  // through the mask; otherwise the whole image is filtered.
  RunInBracket({ie1g}, "RemoveNoise", true,
               [&](TIEBitmap* b, int, int, int, int) { _kf_kfill(b, true, true, Iterations, 3, Invert); });
}

// ---- median and Wallis ----

void TVavevOdProc::MedianFilter(int WindowWidth, int WindowHeight, int Offset, int Edge, int Amount,
                                int Threshold, TIEMedFilType FilterType)
{
  RunInBracket({ie24RGB}, "MedianFilter", true, [&](TIEBitmap* b, int, int, int, int) {
    _IEMedianFilter(b, WindowWidth, WindowHeight, Offset, Edge, Amount, Threshold, FilterType,
                    KernelProgress(), this);
  });
}

void TVavevOdProc::WallisFilter(int WinWidth, int WinHeight, int Mean, int StdDev, int Gain, int MeanWeight,
                                int Limit, bool Thresholding)
{
  RunInBracket({ie24RGB}, "WallisFilter", true, [&](TIEBitmap* b, int, int, int, int) {
    _IEWallisFilter(b, WinWidth, WinHeight, Mean, StdDev, Gain, MeanWeight, Limit, Thresholding,
                    KernelProgress(), this);
  });
}

// ---- Fourier transform ----

namespace {

// Whether a transform of a Width x Height picture can be made: its square within the padding
// rule, and its planes (8 bytes a value, three for a colour transform) and the stretched copy
// within the free memory. Refused before anything is allocated.
bool FTCanBuild(int64_t Width, int64_t Height, TIEFtImageType Type, bool Stretched)
{
  if (Width <= 0 || Height <= 0 || Width > 65536 || Height > 65536 ||
      !TIEFtImage::Fits(int(Width), int(Height)))
    return false;
  const uint64_t n = uint64_t(TIEFtImage::SquareSide(int(Width), int(Height)));
  const uint64_t planes = Type == ieitRGB ? 3 : Type == ieitGrayscale ? 1 : 0;
  const uint64_t bytes = planes * n * n * 8 + (Stretched ? uint64_t(Width) * uint64_t(Height) * 3 : 0);
  return bytes <= GetFreePhysicalMemory();
}

// A transform that holds no square (never built, or its build refused) has nothing to give back:
// converting it would leave an empty picture in place of the image.
bool FTHolds(const TIEFtImage* FT)
{
  return FT != nullptr && FT->ComplexSize() > 0;
}

} // namespace

std::unique_ptr<TIEFtImage> TVavevOdProc::FTCreateImage(TIEFtImageType ImageType, int Width, int Height)
{
  // A transform only reads the image: another format is transformed through a 24-bit copy.
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* image = MeasuredImage({ie24RGB}, ie24RGB, converted);
  if (!image || image->IsEmpty()) return nullptr;
  const int64_t W = image->GetWidth(), H = image->GetHeight();
  const bool stretched = Width >= 0 || Height >= 0;
  int64_t w = W, h = H;
  if (stretched) {
    w = Width, h = Height;
    if (w < 0) w = h * W / H;
    if (h < 0) h = w * H / W;
  }
  if (!FTCanBuild(w, h, ImageType, stretched)) return nullptr;
  auto ft = std::make_unique<TIEFtImage>();
  ft->OnProgress = KernelProgress();
  if (!stretched) {
    ft->BuildFT(image, ImageType);
  } else {
    TIEBitmap copy(int(w), int(h), ie24RGB);
    _IEBmpStretchEx(image, &copy, nullptr, nullptr);
    ft->BuildFT(&copy, ImageType);
  }
  // The transform outlives this call: it keeps the caller's handler, not the component.
  ft->OnProgress = OnProgress;
  DoFinishWork();
  return ft;
}

void TVavevOdProc::FTConvertFrom(TIEFtImage* FT)
{
  if (!FTHolds(FT) || !MakeConsistentBitmap({})) return;
  FT->BuildBitmap(FIEBitmap);
  Update();
  DoFinishWork();
}

void TVavevOdProc::FTDisplayFrom(TIEFtImage* FT)
{
  if (!FTHolds(FT) || !MakeConsistentBitmap({})) return;
  FT->GetFTImage(FIEBitmap);
  Update();
  DoFinishWork();
}

// ---- hidden data ----

int TVavevOdProc::WriteHiddenData(const void* Data, int Size)
{
  CheckNotBusy();
  WrapAttachedBitmap(false); // the capacity of the image as it is now
  // Data that cannot be stored whole is refused before anything changes.
  if (!FIEBitmap || FIEBitmap->IsEmpty() || Size < -1 || Size > GetHiddenDataSpace() || (Size > 0 && !Data))
    return 0;
  // The undo entry is saved before the conversion to ie24RGB: undo gives back the image as it was.
  if (FAutoUndo && WillRun(FIEBitmap, {ie24RGB}, FAutoConvertFormat))
    SaveUndoCaptioned("WriteHiddenData", ieuImage);
  if (!MakeConsistentBitmap({ie24RGB})) return 0;
  const int written = IEWriteHiddenData(FIEBitmap, Data, Size);
  Update();
  DoFinishWork();
  return written;
}

int TVavevOdProc::WriteHiddenText(const std::string& Text)
{
  if (Text.size() > size_t(INT32_MAX)) return 0;
  return WriteHiddenData(Text.data(), int(Text.size()));
}

int TVavevOdProc::ReadHiddenData(void* Buffer, int BufferSize)
{
  // A read never changes the image: another format is read through a 24-bit copy.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  if (!b || b->IsEmpty()) return 0;
  const int n = IEReadHiddenData(b, Buffer, BufferSize);
  DoFinishWork();
  return n;
}

std::string TVavevOdProc::ReadHiddenText()
{
  const int n = ReadHiddenData(nullptr, 0);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  ReadHiddenData(s.data(), n);
  return s;
}

int TVavevOdProc::GetHiddenDataSpace()
{
  if (!FIEBitmap || FIEBitmap->IsEmpty()) return 0;
  return IEHiddenCapacity(FIEBitmap->GetWidth(), FIEBitmap->GetHeight());
}

void TVavevOdProc::ClearHiddenText()
{
  // The zeros and the empty header are one change with one undo step: saved per write, an undo
  // limit of 1 kept only the second and undo could not bring the text back.
  CheckNotBusy();
  WrapAttachedBitmap(false);
  if (FAutoUndo && FIEBitmap && !FIEBitmap->IsEmpty() && WillRun(FIEBitmap, {ie24RGB}, FAutoConvertFormat))
    SaveUndoCaptioned("WriteHiddenData", ieuImage);
  const TRestoreOnExit<bool> autoUndo(FAutoUndo, false);
  const int space = GetHiddenDataSpace();
  if (space > 0) {
    std::string zeros(size_t(space), '\0');
    WriteHiddenData(zeros.data(), space);
  }
  WriteHiddenData(nullptr, 0);
  DoFinishWork();
}

// ---- pen marker and mark grid ----

void TVavevOdProc::PaintMark(int Spacing, TRGB Color)
{
  RunInBracket({}, "PaintMark", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _IEPaintMark(b, x1, y1, x2, y2, Spacing, Color, KernelProgress(), this);
  });
}

void TVavevOdProc::PaintPenMarker(int X, int Y, int Width, TColor Color, TColor TargetColor, int Tolerance)
{
  if (!MakeConsistentBitmap({ie24RGB})) return;
  if (!IEPaintPenMarker(FIEBitmap, X, Y, Width, TColor2TRGB(Color), TColor2TRGB(TargetColor), Tolerance))
    return;
  // Only the touched square of the view is painted again.
  if (FAttachedView) FAttachedView->UpdateAroundBitmapPoint(X, Y, std::max(Width, 0) / 2);
}

// ---- shadows and round corners ----

void TVavevOdProc::AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor ShadowColor)
{
  if (!MakeConsistentBitmap({})) return;
  // Refused before the undo is saved: a refusal leaves no step to undo.
  if (!FIEBitmap->IsEmpty()) IECheckSoftShadow(FIEBitmap, Radius, OffsetX, OffsetY, AdaptSize);
  if (FAutoUndo) SaveUndoCaptioned("AddSoftShadow", ieuImage);
  _IEAddSoftShadow(FIEBitmap, Radius, OffsetX, OffsetY, AdaptSize, TColor2TRGB(ShadowColor), KernelProgress(),
                   this);
  Update();
  DoFinishWork();
}

void TVavevOdProc::AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor)
{
  if (!MakeConsistentBitmap({})) return;
  if (FAutoUndo) SaveUndoCaptioned("AddInnerShadow", ieuImage);
  _IEAddInnerShadow(FIEBitmap, Radius, OffsetX, OffsetY, TColor2TRGB(ShadowColor), KernelProgress(), this);
  Update();
  DoFinishWork();
}

void TVavevOdProc::RoundImage(int RoundWidth, int RoundHeight)
{
  RunInBracket({}, "RoundImage", true, [&](TIEBitmap* b, int, int, int, int) {
    _IERoundImage(b, RoundWidth, RoundHeight, KernelProgress(), this);
  });
}
