/*
 * Carries one page's numbers from the caller's record into a TPreviewsValues, runs the page's
 * operation with them on a bitmap, and copies them back into the record. No state is kept here
 * between calls: what a page remembers lives in the caller's TPreviewsValues, so a page has to be
 * loaded before it is run or written back. Bump, lens and wave measures stay in source pixels and
 * are scaled at the moment of a run, which lets the same values serve both the preview and the
 * full image. The FFT page takes its own route, with a trial on a ready transform and a commit
 * that builds a new one from the source.
 */
#include "imaging/dialogs/iepreviewsmodel.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iesupport.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemorph.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/textnumbers.h"

// The rows follow the tabs, not the tag values: ptHSV is tag 5 but sits second. Never index this
// table by tag; go through PreviewsPageOf.
const TPreviewsPageInfo PreviewsPages[PreviewsPageCount] = {
    {ptContrast, "Contrast", peContrast, "Contrast/Brightness", true},
    {ptHSV, "HSV", peHSV, "HSV adjust", true},
    {ptHSL, "HSL", peHSL, "HSL adjust", true},
    {ptRGB, "RGB", peRGB, "RGB adjust", true},
    {ptUserFilter, "User filter", peUserFilt, "Convolution Filter", true},
    {ptEqualize, "Equalization", peEqualize, "Histogram adjust", true},
    {ptBumpMap, "Bump map", peBumpMap, "Bump Map", false},
    {ptLens, "Lens", peLens, "Lens effect", false},
    {ptWave, "Wave", peWave, "Wave effect", false},
    {ptMorph, "Morph filters", peMorph, "Morph", true},
    {ptRotate, "Rotate", peRotate, "Rotate", false},
    {ptFFT, "FFT", peFFT, "FFT", false},
    {ptGamma, "Gamma Correction", peGamma, "Gamma Correction", true},
    {ptSharpen, "Sharpen", peSharpen, "Sharpen", true},
};

// Searches the table by tag. A tag without a row, such as ptNone, gets the Contrast row, so the
// reference is always valid but a miss can't be told from ptContrast.
const TPreviewsPageInfo& PreviewsPageOf(TPreviewsTag Tag)
{
  for (const TPreviewsPageInfo& p : PreviewsPages)
    if (p.Tag == Tag) return p;
  return PreviewsPages[0];
}

namespace {
// Takes 64 bits so that a value is limited before it is narrowed to int.
int Clamp(int64_t V, int Lo, int Hi)
{
  return static_cast<int>(std::clamp<int64_t>(V, Lo, Hi));
}

// A length or position in source pixels at the result view's scale, cut toward zero and kept
// within int (a record may hold any value).
int Scaled(int32_t V, double Z, int Offset)
{
  // Offset is in displayed pixels already, so it comes off after the scaling and before the cut:
  // 101 at Z 0.5 scrolled by 20 gives 50.5 - 20 = 30.5, hence 30. A negative result is a place
  // left of or above the visible part.
  return SatInt32(static_cast<double>(V) * Z - Offset, TRound::Trunc);
}

// Automatic placement takes the image's middle point as position and half the longer side for both
// sizes: 400 x 300 gives 200, 150 and 200 x 200. Without a source the record's own numbers are
// used even when Auto is set.
void LoadRect(bool Auto, int32_t L, int32_t T, int32_t W, int32_t H, TIEBitmap* Source, int32_t& OL,
              int32_t& OT, int32_t& OW, int32_t& OH)
{
  if (Auto && Source) {
    const int sw = Source->GetWidth(), sh = Source->GetHeight();
    OL = sw / 2;
    OT = sh / 2;
    OW = OH = std::max(sw, sh) / 2;
  } else {
    OL = L;
    OT = T;
    OW = W;
    OH = H;
  }
}
} // namespace

// Writes the fields of the given page and leaves those of the other pages alone, so pages can be
// loaded one by one into the same V.
void PreviewsLoadPage(TPreviewsTag Tag, const TIPDialogParams& R, TIEBitmap* Source, TPreviewsValues& V)
{
  using namespace PreviewsRange;
  switch (Tag) {
  case ptContrast:
    // The means are measured once, on the source, and kept in V. PreviewsApply uses them for the
    // small preview too, so that preview and commit pivot on the same means instead of each
    // bitmap's own.
    if (Source)
      _GetMediaContrastRGB(Source, V.MeanRed, V.MeanGreen, V.MeanBlue);
    else
      V.MeanRed = V.MeanGreen = V.MeanBlue = 0;
    V.ContrastValue = Clamp(R.CONTRAST_CONTRAST, ContrastMin, ContrastMax);
    V.BrightnessValue = Clamp(R.CONTRAST_BRIGHTNESS, ContrastMin, ContrastMax);
    break;
  case ptHSV:
    V.HsvHue = Clamp(R.HSV_H, HueMin, HueMax);
    V.HsvSat = Clamp(R.HSV_S, PercentMin, PercentMax);
    V.HsvVal = Clamp(R.HSV_V, PercentMin, PercentMax);
    break;
  case ptHSL:
    V.HslHue = Clamp(R.HSL_H, HueMin, HueMax);
    V.HslSat = Clamp(R.HSL_S, PercentMin, PercentMax);
    V.HslLum = Clamp(R.HSL_L, PercentMin, PercentMax);
    break;
  case ptRGB:
    V.RgbRed = Clamp(R.RGB_R, RGBMin, RGBMax);
    V.RgbGreen = Clamp(R.RGB_G, RGBMin, RGBMax);
    V.RgbBlue = Clamp(R.RGB_B, RGBMin, RGBMax);
    break;
  case ptUserFilter:
    V.UserFilter = R.USERFILTER;
    break;
  case ptEqualize:
    V.ThresholdDown = R.EQUALIZATION_THRESHOLDDOWN;
    V.ThresholdUp = R.EQUALIZATION_THRESHOLDUP;
    V.EqualizeDown = R.EQUALIZATION_EQDOWN;
    V.EqualizeUp = R.EQUALIZATION_EQUP;
    // Not part of the record, so it starts off at each load.
    V.AutoEqualize = false;
    break;
  case ptBumpMap:
    LoadRect(R.BUMPMAP_AUTO, R.BUMPMAP_LEFT, R.BUMPMAP_TOP, R.BUMPMAP_WIDTH, R.BUMPMAP_HEIGHT, Source,
             V.BumpLeft, V.BumpTop, V.BumpWidth, V.BumpHeight);
    V.BumpColor = R.BUMPMAP_COL;
    V.BumpSrc = R.BUMPMAP_SRC;
    break;
  case ptLens: {
    LoadRect(R.LENS_AUTO, R.LENS_LEFT, R.LENS_TOP, R.LENS_WIDTH, R.LENS_HEIGHT, Source, V.LensLeft, V.LensTop,
             V.LensWidth, V.LensHeight);
    // The refraction edit holds whole tenths above 1 (0..32767 by its arrows).
    const double ref = std::isfinite(R.LENS_REF) ? R.LENS_REF : 1.7;
    // The finite test above has to come first: std::clamp returns a NaN unchanged. A record value
    // of 0.5 becomes 1.0, and the top is 3277.7.
    V.LensRef = std::clamp(ref, 1.0, 1.0 + 32767 / 10.0);
    break;
  }
  case ptWave:
    V.WaveAmplitude = R.WAVE_AMPLITUDE;
    V.WaveLength = R.WAVE_WAVELENGTH;
    V.WavePhase = R.WAVE_PHASE;
    V.WaveReflect = R.WAVE_REFLECT;
    break;
  case ptMorph:
    V.MorphFilter = Clamp(R.MORPH_FILTER, 0, 3);
    V.MorphWinSize = Clamp(R.MORPH_WINSIZE, WindowMin, WindowMax);
    break;
  case ptRotate:
    V.RotateAngle = PreviewsRotateAngle(R.ROTATE_ANGLE);
    // The record keeps the angle alone; the flips start off at each load.
    V.FlipHor = V.FlipVer = false;
    break;
  case ptFFT:
    V.FFTGray = R.FFT_GRAYSCALE;
    // Left alone decides whether there is a selection; the other three sides are not checked.
    if (R.FFT_LEFT >= 0)
      V.FFTSel = TRect{R.FFT_LEFT, R.FFT_TOP, R.FFT_RIGHT, R.FFT_BOTTOM};
    else
      V.FFTSel = TRect{-1, -1, -1, -1};
    break;
  case ptGamma: {
    const double g = std::isfinite(R.GAMMACORRECTION_VALUE) ? R.GAMMACORRECTION_VALUE : 1.0;
    // Limited while still a double, so a huge value can't overflow the cast. 2.25 gives 22 and is
    // written back as 2.2; 0 gives 1, which is gamma 0.1.
    V.GammaPos = static_cast<int32_t>(std::clamp(std::trunc(g * 10), double(GammaMin), double(GammaMax)));
    V.GammaChannels = TIEChannels{iecRed, iecGreen, iecBlue};
    break;
  }
  case ptSharpen:
    V.SharpenAmount = Clamp(R.SHARPEN_SHARPEN, SharpenMin, SharpenMax);
    V.SharpenSize = Clamp(R.SHARPEN_SIZE, WindowMin, WindowMax);
    break;
  case ptNone:
    break;
  }
}

// Lut is set only when the result is true. The steps and their order must stay matched to the same
// page's case in PreviewsApply, or the table and the kernels would give different pictures.
bool PreviewsPageLut(TPreviewsTag Tag, const TPreviewsValues& V, TIELut3& Lut)
{
  switch (Tag) {
  case ptContrast:
    // _ContrastRGB, then _IntensityRGBall on its result.
    Lut = IEComposeLut(IEContrastLut(V.ContrastValue, V.MeanRed, V.MeanGreen, V.MeanBlue),
                       IEIntensityLut(V.BrightnessValue, V.BrightnessValue, V.BrightnessValue));
    return true;
  case ptGamma: {
    const double g = V.GammaPos / 10.0;
    if (!(g > 0)) return false; // GammaCorrect refuses it
    Lut = IEGammaLut(g, V.GammaChannels);
    return true;
  }
  default:
    return false;
  }
}

// Changes B in place. A null bitmap or one that is not ie24RGB is left untouched, with no message
// or result to tell the caller.
void PreviewsApply(TPreviewsTag Tag, TIEBitmap* B, const TPreviewsValues& V, const TPreviewsScale& S,
                   TProgressRec& P, TColor Background)
{
  if (!B || B->GetPixelFormat() != ie24RGB) return;
  const int W = B->GetWidth(), H = B->GetHeight();
  // Z is a percentage, z a factor. For the source itself zoom and scroll are ignored; for the
  // result view a lens at 300, zoom 50, scrolled by 40, lands at 300 x 0.5 - 40 = 110.
  const double z = S.Result ? S.Z / 100 : 1.0;
  const int vx = S.Result ? S.VX : 0, vy = S.Result ? S.VY : 0;
  switch (Tag) {
  case ptContrast:
    _ContrastRGB(B, V.ContrastValue, V.MeanRed, V.MeanGreen, V.MeanBlue, 0, 0, W, H, P.fOnProgress, P.Sender);
    _IntensityRGBall(B, V.BrightnessValue, V.BrightnessValue, V.BrightnessValue, 0, 0, W, H, P.fOnProgress,
                     P.Sender);
    break;
  case ptHSV:
    _HSVvar(B, V.HsvHue, V.HsvSat, V.HsvVal, 0, 0, W, H, P.fOnProgress, P.Sender);
    break;
  case ptHSL:
    _HSLvar(B, V.HslHue, V.HslSat, V.HslLum, 0, 0, W, H, P.fOnProgress, P.Sender);
    break;
  case ptRGB:
    _IntensityRGBall(B, V.RgbRed, V.RgbGreen, V.RgbBlue, 0, 0, W, H, P.fOnProgress, P.Sender);
    break;
  case ptUserFilter:
    _ApplyFilter(B, V.UserFilter, 0, 0, W, H, P);
    break;
  case ptEqualize:
    // Each step works on the output of the one before: thresholds, then the equalisation range,
    // then the automatic equalisation if its button is down.
    _Threshold(B, V.ThresholdDown, V.ThresholdUp, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, W, H,
               P.fOnProgress, P.Sender);
    _HistEqualize(B, V.EqualizeDown, V.EqualizeUp, 0, 0, W, H, P.fOnProgress, P.Sender);
    if (V.AutoEqualize) _HistAutoEqualize(B, 0, 0, W, H, P.fOnProgress, P.Sender);
    break;
  case ptBumpMap:
    // Positions take the scroll off, sizes are only zoomed, since scrolling moves the light
    // without resizing it. The lens below follows the same rule.
    _BumpMapping(B, Scaled(V.BumpLeft, z, vx), Scaled(V.BumpTop, z, vy), Scaled(V.BumpWidth, z, 0),
                 Scaled(V.BumpHeight, z, 0), V.BumpSrc, V.BumpColor, 0, 0, W, H, P);
    break;
  case ptLens:
    _lens(B, Scaled(V.LensLeft, z, vx), Scaled(V.LensTop, z, vy), Scaled(V.LensWidth, z, 0),
          Scaled(V.LensHeight, z, 0), V.LensRef, P);
    break;
  case ptWave:
    // Amplitude and length shrink or grow with the zoom so the waves keep their proportion to the
    // picture; the phase is passed as it is.
    _wave(B, Scaled(V.WaveAmplitude, z, 0), Scaled(V.WaveLength, z, 0), V.WavePhase, V.WaveReflect, P);
    break;
  case ptMorph:
    // The window counts pixels of the bitmap at hand and is not scaled by z; the same holds for
    // the sharpen window.
    _MorphFilter(B, V.MorphWinSize, V.MorphFilter, 0, 0, W, H, P.fOnProgress, P.Sender);
    break;
  case ptSharpen:
    _Sharpen(B, 0, 0, W, H, V.SharpenAmount, V.SharpenSize, P.fOnProgress, P.Sender);
    break;
  case ptGamma:
  case ptRotate: {
    // Through a processor of the bitmap's own, as a program calls it (no undo entry).
    TVavevOdProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedIEBitmap(B);
    proc.SetBackground(Background);
    proc.OnProgress = P.fOnProgress;
    if (Tag == ptGamma) {
      proc.GammaCorrect(V.GammaPos / 10.0, V.GammaChannels);
    } else {
      // The flips must come before the turn: mirroring after a turn by some angle equals mirroring
      // first and turning by the opposite angle. A zero angle skips the rotation pass altogether.
      if (V.FlipHor) proc.Flip(fdHorizontal);
      if (V.FlipVer) proc.Flip(fdVertical);
      if (V.RotateAngle != 0) proc.Rotate(V.RotateAngle, true, ierFast, -1);
    }
    break;
  }
  case ptFFT:
  case ptNone:
    break;
  }
}

// Copies the page's values as they stand in V, so a record value that the load step limited comes
// back limited. Flips, gamma channels, the automatic equalisation and the automatic placement
// flags are not written.
void PreviewsWriteBack(TPreviewsTag Tag, const TPreviewsValues& V, TIPDialogParams& R)
{
  switch (Tag) {
  case ptContrast:
    R.CONTRAST_CONTRAST = V.ContrastValue;
    R.CONTRAST_BRIGHTNESS = V.BrightnessValue;
    break;
  case ptHSL:
    R.HSL_H = V.HslHue;
    R.HSL_S = V.HslSat;
    R.HSL_L = V.HslLum;
    break;
  case ptRGB:
    R.RGB_R = V.RgbRed;
    R.RGB_G = V.RgbGreen;
    R.RGB_B = V.RgbBlue;
    break;
  case ptUserFilter:
    R.USERFILTER = V.UserFilter;
    break;
  case ptHSV:
    R.HSV_H = V.HsvHue;
    R.HSV_S = V.HsvSat;
    R.HSV_V = V.HsvVal;
    break;
  case ptEqualize:
    R.EQUALIZATION_THRESHOLDDOWN = V.ThresholdDown;
    R.EQUALIZATION_THRESHOLDUP = V.ThresholdUp;
    R.EQUALIZATION_EQDOWN = V.EqualizeDown;
    R.EQUALIZATION_EQUP = V.EqualizeUp;
    break;
  case ptBumpMap:
    R.BUMPMAP_LEFT = V.BumpLeft;
    R.BUMPMAP_TOP = V.BumpTop;
    R.BUMPMAP_WIDTH = V.BumpWidth;
    R.BUMPMAP_HEIGHT = V.BumpHeight;
    R.BUMPMAP_COL = V.BumpColor;
    R.BUMPMAP_SRC = V.BumpSrc;
    break;
  case ptLens:
    R.LENS_LEFT = V.LensLeft;
    R.LENS_TOP = V.LensTop;
    R.LENS_WIDTH = V.LensWidth;
    R.LENS_HEIGHT = V.LensHeight;
    R.LENS_REF = V.LensRef;
    break;
  case ptWave:
    R.WAVE_AMPLITUDE = V.WaveAmplitude;
    R.WAVE_WAVELENGTH = V.WaveLength;
    R.WAVE_PHASE = V.WavePhase;
    R.WAVE_REFLECT = V.WaveReflect;
    break;
  case ptMorph:
    R.MORPH_FILTER = V.MorphFilter;
    R.MORPH_WINSIZE = V.MorphWinSize;
    break;
  case ptRotate:
    R.ROTATE_ANGLE = V.RotateAngle;
    break;
  case ptFFT:
    R.FFT_LEFT = V.FFTSel.Left;
    R.FFT_TOP = V.FFTSel.Top;
    R.FFT_RIGHT = V.FFTSel.Right;
    R.FFT_BOTTOM = V.FFTSel.Bottom;
    R.FFT_GRAYSCALE = V.FFTGray;
    break;
  case ptGamma:
    R.GAMMACORRECTION_VALUE = V.GammaPos / 10.0;
    break;
  case ptSharpen:
    R.SHARPEN_SHARPEN = V.SharpenAmount;
    R.SHARPEN_SIZE = V.SharpenSize;
    break;
  case ptNone:
    break;
  }
}

// The longer side becomes 128 and the other follows in proportion, cut down: 400 x 300 gives 128 x
// 96, and 2000 x 10 gives 128 x 1 rather than 0. The product is taken in 64 bits so a large side
// can't overflow. An empty source gives 0 x 0, which also keeps the division from a zero divisor.
void PreviewsSmallSize(int W, int H, int& SW, int& SH)
{
  // At least one row and one column, however thin the source.
  if (W <= 0 || H <= 0) {
    SW = SH = 0;
    return;
  }
  if (W > H) {
    SW = 128;
    SH = std::max(1, static_cast<int>(int64_t(H) * 128 / W));
  } else {
    SW = std::max(1, static_cast<int>(int64_t(W) * 128 / H));
    SH = 128;
  }
}

void PreviewsFFTTrial(TIEFtImage* Ft, const TRect& Sel, TIEBitmap* Spectrum, TIEBitmap* Result,
                      const TIEProgressEvent& OnProgress)
{
  if (!Ft || Ft->ComplexSize() == 0) return;
  TIEFtImage work;
  // The selection is cleared in a copy, so each trial starts from the full transform and a changed
  // selection doesn't add to earlier ones.
  work.Assign(Ft);
  work.OnProgress = OnProgress;
  // Must precede both outputs, so that the spectrum shows the cleared zone and the result lacks
  // it.
  if (Sel.Left >= 0) work.ClearZone(Sel.Left, Sel.Top, Sel.Right, Sel.Bottom);
  if (Spectrum) work.GetFTImage(Spectrum);
  if (Result) work.BuildBitmap(Result);
}

// Builds a new transform at the source's own size instead of reusing the small one from the
// trials. Source is left unchanged if it is null, empty, not ie24RGB, or yields no transform.
void PreviewsFFTCommit(TIEBitmap* Source, bool Gray, const TRect& Sel, int SmallSide,
                       const TIEProgressEvent& OnProgress)
{
  if (!Source || Source->GetPixelFormat() != ie24RGB || Source->GetWidth() == 0 || Source->GetHeight() == 0)
    return;
  TIEFtImage ft;
  ft.OnProgress = OnProgress;
  ft.BuildFT(Source, Gray ? ieitGrayscale : ieitRGB);
  if (ft.ComplexSize() == 0) return;
  if (Sel.Left >= 0 && SmallSide > 0) {
    // The selection was drawn on a smaller spectrum: with a full side of 1024 and SmallSide 128, k
    // is 8 and an edge at 10 moves to 80.
    const double k = static_cast<double>(ft.ComplexSize()) / SmallSide;
    auto at = [k](int v) { return SatInt32(v * k, TRound::Trunc); };
    ft.ClearZone(at(Sel.Left), at(Sel.Top), at(Sel.Right), at(Sel.Bottom));
  }
  ft.BuildBitmap(Source);
}

int PreviewsHueOffset(int BaseHue, int NewHue)
{
  // The remainder keeps the sign of the difference, so both corrections are needed: 350 to 10
  // gives -340, then 20; 10 to 350 gives 340, then -20. Exactly 180 or -180 stays, so the result
  // fits HueMin..HueMax.
  int d = (NewHue - BaseHue) % 360;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

double PreviewsRotateAngle(double Typed)
{
  // Infinity counts as no rotation, not as the nearest limit.
  if (!std::isfinite(Typed)) return 0;
  // Hundredths cut toward zero, but an angle that is a whole number of hundredths up to binary
  // noise (0.29 x 100 = 28.999...) keeps them.
  double h = Typed * 100;
  const double r = std::nearbyint(h);
  // The tolerance is far below one hundredth, so real extra digits are still cut: 12.345 gives
  // 12.34 and 0.299999 gives 0.29.
  h = std::fabs(h - r) < 1e-6 ? r : std::trunc(h);
  // Angles beyond a half turn are limited, not wrapped: 270 becomes 180, not -90.
  h = std::clamp(h, double(PreviewsRange::RotateMin), double(PreviewsRange::RotateMax));
  return h / 100;
}

std::string PreviewsRealText(double Value)
{
  std::string s = IEFloatToStr(Value);
  // A whole number has no point and passes unchanged; 2.5 reads 2,5 where the locale uses a comma.
  if (const size_t dot = s.find('.'); dot != std::string::npos) s[dot] = LocaleDecimalPoint();
  return s;
}
