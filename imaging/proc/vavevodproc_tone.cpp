// The colour and tone operations of the processing component: 3x3 filters, colour and tone
// operations, histograms and measurements, colour balance, automatic enhancement and tone and
// channel adjustments. Each runs its kernel inside the processing bracket.
#include "imaging/proc/vavevodproc.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/core/iebalance.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/proc/ieadjust.h"
#include "imaging/proc/ieenhance.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ietone.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {
// Applies colour and tone kernels to the current image and takes colour measurements from it.
// Operations that change pixels pass a lambda to RunInBracket, which opens the bracket with the
// accepted formats and a caption, runs the kernel on the bitmap and box it receives, and closes
// the bracket. Measurements go through RunInAnalysis, read the image directly, or read the bitmap
// MeasuredImage picks, whose conversions stay in a copy. Many kernels also get KernelProgress and
// the component itself for reporting progress.
std::string Join(std::initializer_list<int> Values)
{
  std::string s;
  for (int v : Values) {
    // The comma goes before each value but the first, so {10, -5, 0} becomes "10,-5,0" in the undo
    // caption.
    if (!s.empty()) s += ',';
    s += std::to_string(v);
  }
  return s;
}
} // namespace

// Runs Kernel between the begin and end calls of image processing. An empty format set accepts any
// format. The box is half-open: x2 and y2 lie one past the last column and row, so the whole image
// is 0, 0, width, height. The kernel is called before this method returns, which is why the
// callers' lambdas may capture their parameters by reference.
void TVavevOdProc::RunInBracket(TIEPixelFormatSet Formats, const std::string& Caption, bool Finish,
                                const std::function<void(TIEBitmap*, int, int, int, int)>& Kernel)
{
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  TIEMask* mask = nullptr;
  // A refused start ends the operation quietly: the kernel does not run and DoFinishWork is not
  // called.
  if (!BeginImageProcessing(Formats, x1, y1, x2, y2, Caption, proc, mask)) return;
  try {
    Kernel(proc, x1, y1, x2, y2);
  } catch (...) {
    // The box copy of a masked selection is the bracket's to free.
    EndImageAnalysis(proc);
    throw;
  }
  // A handler may have attached another image meanwhile: the bracket's end knows which image
  // the box belongs to.
  EndImageProcessing(proc, mask);
  if (Finish) DoFinishWork();
}

// The read-only counterpart of RunInBracket: it takes no caption, accepts any format and closes
// with EndImageAnalysis on both paths. It returns false when the analysis could not begin, in
// which case Measure has not run and the caller's result variables keep their initial values.
bool TVavevOdProc::RunInAnalysis(const std::function<void(TIEBitmap*, int, int, int, int)>& Measure)
{
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageAnalysis({}, x1, y1, x2, y2, proc, mask)) return false;
  try {
    Measure(proc, x1, y1, x2, y2);
  } catch (...) {
    EndImageAnalysis(proc);
    throw;
  }
  EndImageAnalysis(proc);
  DoFinishWork();
  return true;
}

// ---- 3x3 filters ----

void TVavevOdProc::ApplyFilter(const TGraphFilter& Filter)
{
  // Finish is false, so unlike the other bracketed operations here this one does not call
  // DoFinishWork when the kernel is done.
  RunInBracket({ie24RGB}, "ApplyFilter", false, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    TProgressRec r = Progress();
    _ApplyFilter(b, Filter, x1, y1, x2, y2, r);
  });
}

void TVavevOdProc::ApplyFilterPreset(int Index)
{
  // A null filter is skipped before the bracket is opened, so such an index leaves the image alone
  // and raises no error.
  if (const TGraphFilter* f = IEGetFilter(Index)) ApplyFilter(*f);
}

// ---- colour and tone ----

void TVavevOdProc::HSLvar(int Hue, int Saturation, int Lightness)
{
  RunInBracket({ie24RGB}, "HSLvar " + Join({Hue, Saturation, Lightness}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _HSLvar(b, Hue, Saturation, Lightness, x1, y1, x2, y2, KernelProgress(), this);
               });
}

void TVavevOdProc::HSVvar(int Hue, int Saturation, int Value)
{
  RunInBracket({ie24RGB}, "HSVvar " + Join({Hue, Saturation, Value}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _HSVvar(b, Hue, Saturation, Value, x1, y1, x2, y2, KernelProgress(), this);
               });
}

void TVavevOdProc::Contrast(int Amount)
{
  RunInBracket({ie24RGB}, "Contrast " + std::to_string(Amount), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 // The mean is the whole image's: one job reads it and maps it when the region
                 // is the whole image too.
                 if (b == FIEBitmap && x1 == 0 && y1 == 0 && x2 == b->GetWidth() && y2 == b->GetHeight()) {
                   IEContrastAboutMean24(b, Amount, KernelProgress(), this);
                   return;
                 }
                 int32_t r, g, bl;
                 // The mean is read from FIEBitmap and not from b, so a selection is adjusted
                 // about the same centre as the full image would be. It has to be read before
                 // _ContrastRGB starts to change pixels.
                 _GetMediaContrastRGB(FIEBitmap, r, g, bl);
                 _ContrastRGB(b, Amount, r, g, bl, x1, y1, x2, y2, KernelProgress(), this);
               });
}

void TVavevOdProc::IntensityRGBall(int Red, int Green, int Blue)
{
  RunInBracket({ie24RGB}, "IntensityRGBall " + Join({Red, Green, Blue}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _IntensityRGBall(b, Red, Green, Blue, x1, y1, x2, y2, KernelProgress(), this);
               });
}

void TVavevOdProc::Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue)
{
  RunInBracket({ie24RGB}, "Threshold", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Threshold(b, DownLimit, UpLimit, DownValue, UpValue, x1, y1, x2, y2, KernelProgress(), this);
  });
}

void TVavevOdProc::Threshold2(int First, int Second, bool Red, bool Green, bool Blue)
{
  RunInBracket({ie24RGB}, "Threshold2", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Threshold2(b, First, Second, Red, Green, Blue, x1, y1, x2, y2, KernelProgress(), this);
  });
}

void TVavevOdProc::HistAutoEqualize()
{
  RunInBracket({ie24RGB}, "HistAutoEqualize", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _HistAutoEqualize(b, x1, y1, x2, y2, KernelProgress(), this);
  });
}

void TVavevOdProc::HistEqualize(TRGB LowColor, TRGB HighColor)
{
  RunInBracket({ie24RGB}, "HistEqualize", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _HistEqualize(b, LowColor, HighColor, x1, y1, x2, y2, KernelProgress(), this);
  });
}

void TVavevOdProc::MergeIEBitmap(TIEBitmap* Source, int Percent)
{
  RunInBracket({ie24RGB}, "Merge " + std::to_string(Percent), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _Merge(b, Source, Percent, x1, y1, x2, y2, KernelProgress(), this);
               });
}

void TVavevOdProc::Merge(TBitmap* Source, int Percent)
{
  // Without a source there is nothing to blend, so the call returns before any bracket is opened.
  if (!Source) return;
  // The wrapper lets a TBitmap go through the same path as a TIEBitmap. It is local, so it lives
  // just long enough for the merge, which completes within the call below.
  TIEBitmap wrapped;
  wrapped.EncapsulateTBitmap(Source, true);
  MergeIEBitmap(&wrapped, Percent);
  DoFinishWork();
}

void TVavevOdProc::CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor)
{
  RunInBracket({ie24RGB}, "CastColorRange", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _CastColorRange(b, BeginColor, EndColor, CastColor, x1, y1, x2, y2, KernelProgress(), this);
  });
}

void TVavevOdProc::Fill(TRGB Color)
{
  // The empty format set means that no conversion is requested: the fill works on the image in the
  // format it has.
  RunInBracket({}, "Fill", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Fill(b, x1, y1, x2, y2, Color, KernelProgress(), this);
  });
}

void TVavevOdProc::GammaCorrect(double Gamma, TIEChannels Channels)
{
  // The table is one byte per channel of ie24RGB pixels: other rows would be read past their
  // end, so the image is converted (or refused) as for every ie24RGB operation.
  // 1/Gamma is the exponent: zero, a negative or a non-finite gamma is no correction at all
  // (it blackened or inverted the image), and it is refused before any undo step is taken.
  if (!(Gamma > 0) || !std::isfinite(Gamma))
    throw EInvalidOperation(FormatMsg("GammaCorrect: gamma %g is not a positive finite number", Gamma));
  RunInBracket({ie24RGB}, "GammaCorrect", true, [&](TIEBitmap* b, int, int, int, int) {
    _IEGammaCorrect(b, Channels, KernelProgress(), this, Gamma);
  });
}

void TVavevOdProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha)
{
  // Like Fill, this accepts any pixel format, so setting alpha does not force a conversion of the
  // image.
  RunInBracket({}, "SetTransparentColors", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _SetTransparentColors(b, x1, y1, x2, y2, MinColor, MaxColor, Alpha, KernelProgress(), this);
  });
}

void TVavevOdProc::RemoveRedEyes()
{
  RunInBracket({ie24RGB}, "RemoveRedEyes", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _IERemoveRedEyes(b, x1, y1, x2, y2, KernelProgress(), this);
  });
}

// ---- measurements ----

TIEBitmap* TVavevOdProc::MeasuredImage(TIEPixelFormatSet Formats, TIEPixelFormat Target,
                                       std::unique_ptr<TIEBitmap>& Copy)
{
  if (!MakeConsistentBitmap({})) return nullptr;
  if (Formats.Empty() || Formats.Contains(FIEBitmap->GetPixelFormat())) return FIEBitmap;
  if (!FAutoConvertFormat) return nullptr;
  Copy = std::make_unique<TIEBitmap>();
  Copy->Assign(FIEBitmap);
  // Only the copy changes format; the user's image keeps its own after the measurement.
  Copy->SetPixelFormat(Target);
  return Copy.get();
}

void TVavevOdProc::GetHistogram(THistogramItem (&Hist)[256])
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  // On refusal Hist is left as the caller passed it, so it holds no new counts.
  if (!b) return;
  int x1, y1, x2, y2, polyCount;
  TPoint* poly;
  TIEMask* mask;
  // The selection is given in image coordinates. They fit the converted copy as well, because the
  // conversion changes the pixel format and not the size.
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  _GetHistogram(b, Hist, x1, y1, x2, y2, mask);
}

int TVavevOdProc::CalcImageNumColors()
{
  if (!MakeConsistentBitmap({})) return 0;
  // A 1-bit image is answered without looking at its pixels: the result is 2 even if just one of
  // the two values occurs.
  if (FIEBitmap->GetPixelFormat() == ie1g) return 2;
  // No conversion is tried for the remaining formats. A result of 0 therefore means "not counted"
  // and not "no colours".
  if (FIEBitmap->GetPixelFormat() != ie24RGB) return 0;
  int x1, y1, x2, y2, polyCount;
  TPoint* poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  return _GetImageNumColors(FIEBitmap, x1, y1, x2, y2);
}

double TVavevOdProc::GetDominantColor(TRGB& Color)
{
  // -1 marks a missing or empty image. Color is not written in that case, so the result should be
  // tested before it is used.
  if (!MakeConsistentBitmap({}) || FIEBitmap->IsEmpty()) return -1;
  double r = _GetDominantColor(FIEBitmap, Color);
  DoFinishWork();
  return r;
}

void TVavevOdProc::CalcDensityHistogram(std::vector<int32_t>& RowValues, std::vector<int32_t>& ColumnValues,
                                        int RowScale, int ColumnScale)
{
  // The box handed over by the analysis limits the count, whereas CalcOrientation calls the same
  // kernel on the whole image. If the analysis cannot begin, both vectors keep their old contents.
  RunInAnalysis([&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _CalcDensityHistogram(b, x1, y1, x2, y2, KernelProgress(), this, RowValues, ColumnValues, RowScale,
                          ColumnScale);
  });
}

std::unique_ptr<TIEBitmap> TVavevOdProc::GetRGBChannel(int Channel)
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  // Null tells the caller that no channel was extracted; otherwise the caller owns the returned
  // bitmap.
  if (!b) return nullptr;
  auto r = _GetRGBChannel(b, Channel, KernelProgress(), this);
  DoFinishWork();
  return r;
}

std::unique_ptr<TIEBitmap> TVavevOdProc::GetHSVChannel(int Channel)
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  if (!b) return nullptr;
  auto r = _GetHSVChannel(b, Channel, KernelProgress(), this);
  DoFinishWork();
  return r;
}

void TVavevOdProc::GetRGBChannelAll(TIEBitmap* Red, TIEBitmap* Green, TIEBitmap* Blue)
{
  std::unique_ptr<TIEBitmap> copy;
  // The three target bitmaps belong to the caller. If no readable image is available, none of them
  // is touched and nothing reports it.
  if (TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy)) {
    _GetRGBChannelAll(b, Red, Green, Blue, KernelProgress(), this);
    DoFinishWork();
  }
}

void TVavevOdProc::GetHSVChannelAll(TIEBitmap* Hue, TIEBitmap* Saturation, TIEBitmap* Value)
{
  std::unique_ptr<TIEBitmap> copy;
  // The pointer stays valid for the whole block because copy, declared outside it, owns any
  // converted bitmap.
  if (TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy)) {
    _GetHSVChannelAll(b, Hue, Saturation, Value, KernelProgress(), this);
    DoFinishWork();
  }
}

// ---- colour balance ----

void TVavevOdProc::WhiteBalance_coef(double Red, double Green, double Blue)
{
  RunInBracket({ie24RGB}, "WhiteBalance_coef", true, [&](TIEBitmap* b, int, int, int, int) {
    // The coefficients are stored blue first, the reverse of the parameter order. Red 1.2, green
    // 1.0 and blue 0.9 become {0.9, 1.0, 1.2}; changing the order here would swap the red and blue
    // corrections.
    const double k[3] = {Blue, Green, Red};
    IEApplyCoefficients(b, k, KernelProgress(), this);
  });
}

void TVavevOdProc::WhiteBalance_GrayWorld()
{
  RunInBracket({ie24RGB}, "WhiteBalance_GrayWorld", true, [&](TIEBitmap* b, int, int, int, int) {
    IEWhiteBalance_grayworld(b, KernelProgress(), this);
  });
}

void TVavevOdProc::WhiteBalance_WhiteAt(int X, int Y)
{
  RunInBracket({ie24RGB}, "WhiteBalance_WhiteAt", true,
               [&](TIEBitmap* b, int, int, int, int) { IEWhiteBalance_3(b, X, Y, KernelProgress(), this); });
}

void TVavevOdProc::WhiteBalance_AutoWhite()
{
  RunInBracket({ie24RGB}, "WhiteBalance_AutoWhite", true,
               [&](TIEBitmap* b, int, int, int, int) { IEWhiteBalance_2(b, KernelProgress(), this); });
}

void TVavevOdProc::AdjustGainOffset()
{
  // ie48RGB is accepted next to ie24RGB, so a 16-bit-per-channel image is adjusted at its own
  // depth and not reduced to 8 bits first.
  RunInBracket({ie24RGB, ie48RGB}, "AdjustGainOffset", true,
               [&](TIEBitmap* b, int, int, int, int) { IEAdjustGainOffset(b, KernelProgress(), this); });
}

void TVavevOdProc::CastColor(int X, int Y, TRGB NewColor, int Tolerance)
{
  RunInBracket({ie24RGB}, "CastColor", true, [&](TIEBitmap* b, int, int, int, int) {
    IECastColor(b, X, Y, NewColor, Tolerance, KernelProgress(), this);
  });
}

void TVavevOdProc::CastAlpha(int X, int Y, int Alpha, int Tolerance)
{
  RunInBracket({ie24RGB}, "CastAlpha", true, [&](TIEBitmap* b, int, int, int, int) {
    IECastAlpha(b, X, Y, Alpha, Tolerance, KernelProgress(), this);
  });
}

void TVavevOdProc::Colorize(int Hue, int Saturation, double Factor)
{
  RunInBracket({ie24RGB}, "Colorize", true, [&](TIEBitmap* b, int, int, int, int) {
    IEColorize(b, Hue, Saturation, Factor, KernelProgress(), this);
  });
}

// ---- automatic enhancement ----

// These kernels read and write three bytes per pixel: the bracket converts other formats (or
// refuses them) instead of accepting any.
void TVavevOdProc::AutoVavevOdhance1(int WorkingWidth, int SlopeAngle, int LimitPercent, int WindowHalfWidth)
{
  RunInBracket({ie24RGB}, "AutoVavevOdhance1", true, [&](TIEBitmap* b, int, int, int, int) {
    IEACE(b, WorkingWidth, SlopeAngle, LimitPercent, WindowHalfWidth, KernelProgress(), this);
  });
}

void TVavevOdProc::AutoVavevOdhance2(int Scales, int ScaleDistribution, double Dynamic, int LargestScale,
                                     bool LuminanceOnly)
{
  RunInBracket({ie24RGB}, "AutoVavevOdhance2", true, [&](TIEBitmap* b, int, int, int, int) {
    // The kernel works with a float, so Dynamic loses its extra double precision here.
    IERetinex(b, Scales, ScaleDistribution, float(Dynamic), LargestScale, LuminanceOnly, KernelProgress(),
              this);
  });
}

void TVavevOdProc::AutoSharp(int Intensity, double Ratio)
{
  RunInBracket({ie24RGB}, "AutoSharp", true, [&](TIEBitmap* b, int, int, int, int) {
    IEAutoSharp(b, Intensity, Ratio, KernelProgress(), this);
  });
}

void TVavevOdProc::AdjustLumSatHistogram(double SaturationExponent, double BrightnessExponent)
{
  RunInBracket({ie24RGB}, "AdjustLumSatHistogram", true, [&](TIEBitmap* b, int, int, int, int) {
    IEAutoSBHist(b, float(SaturationExponent), float(BrightnessExponent), KernelProgress(), this);
  });
}

// ---- tone and channel adjustments ----

namespace {
// (Percent / 100 + 1) x 256, truncated; percentages far out of range are held where the factor
// still fits.
int Factor256(int Percent)
{
  // 0 gives 256 (no change), 50 gives 384, -100 gives 0 and 33 gives 340 after 340.48 is cut. The
  // clamp comes before the cast because converting a double that does not fit in int is undefined
  // in C++: 2000000000 percent would give about 5.12e9 and is held at 1e9.
  return int(std::clamp((Percent / 100.0 + 1) * 256, -1e9, 1e9));
}
} // namespace

void TVavevOdProc::AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation)
{
  RunInBracket({ie24RGB}, "AdjustBrightnessContrastSaturation", true, [&](TIEBitmap* b, int, int, int, int) {
    // Brightness and saturation go in as factors where 256 means unchanged, while Contrast is
    // passed on as given. The three arguments are therefore on different scales and cannot be
    // swapped.
    IEAdjustBrightnessContrastSaturation(b, Factor256(Brightness), Contrast, Factor256(Saturation),
                                         KernelProgress(), this);
  });
}

void TVavevOdProc::Contrast2(double Exponent)
{
  RunInBracket({ie24RGB}, "Contrast2", true, [&](TIEBitmap* b, int, int, int, int) {
    // The exponent is narrowed to float for the kernel, so values that differ only beyond float
    // precision give the same result.
    IEContrast2(b, float(Exponent), KernelProgress(), this);
  });
}

void TVavevOdProc::Contrast3(int Contrast, int PivotOffset, bool Red, bool Green, bool Blue)
{
  RunInBracket({ie24RGB}, "Contrast3", true, [&](TIEBitmap* b, int, int, int, int) {
    IEContrast3(b, Contrast, PivotOffset, Red, Green, Blue, KernelProgress(), this);
  });
}

void TVavevOdProc::AdjustSaturation(int Amount)
{
  RunInBracket({ie24RGB}, "AdjustSaturation", true, [&](TIEBitmap* b, int, int, int, int) {
    // The kernel takes a percentage where 100 is the present saturation: an Amount of 20 becomes
    // 120 and 0 becomes 100. The sum is made in 64 bits and then brought into the 32-bit range,
    // since adding 100 to an Amount near the int maximum would overflow.
    IEAdjustSaturation(b, SatInt32(int64_t(Amount) + 100), KernelProgress(), this);
  });
}

void TVavevOdProc::AdjustTint(int Angle)
{
  RunInBracket({ie24RGB}, "AdjustTint", true,
               [&](TIEBitmap* b, int, int, int, int) { IEAdjustTint(b, Angle, KernelProgress(), this); });
}

void TVavevOdProc::Intensity(int Low, int High, int Amount, bool ByAverage, bool Red, bool Green, bool Blue)
{
  RunInBracket({ie24RGB}, "Intensity", true, [&](TIEBitmap* b, int, int, int, int) {
    // The range, the amount and the channel flags go to the kernel unchanged; this method checks
    // none of them.
    IEIntensity(b, Low, High, Amount, ByAverage, Red, Green, Blue, KernelProgress(), this);
  });
}

void TVavevOdProc::ShiftChannel(int Dx, int Dy, int Channel, int Fill)
{
  RunInBracket({ie24RGB}, "ShiftChannel", true, [&](TIEBitmap* b, int, int, int, int) {
    IEShift(b, Dx, Dy, Channel, Fill, KernelProgress(), this);
  });
}

void TVavevOdProc::DisposeChannels(const std::string& Order)
{
  // Order is captured by reference and not copied, which holds only because the bracket runs the
  // kernel before returning. A deferred or threaded kernel would need its own copy of the string.
  RunInBracket({ie24RGB}, "DisposeChannels", true, [&](TIEBitmap* b, int, int, int, int) {
    IEDisposeChannels(b, Order, KernelProgress(), this);
  });
}
