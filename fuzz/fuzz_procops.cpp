// Runs a sequence of the processing component's operations, taken from the bytes, on a small
// image of any pixel format: arguments mostly near the image, sometimes zero, negative, at the
// ends of the int range, NaN or infinite; undo and redo between them, the image detached and
// attached again, given another size or format or an alpha channel under the component.
// Nothing may crash, overflow, hang or allocate out of proportion to the image; the library's
// own refusals (its exceptions) are fine.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/iesoftshadow.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"

namespace {

// The image's pixels at most: the instrumented build must run a sequence of heavy operations
// (a multi-scale enhancement costs a few hundred passes) well within the time limit; costs that
// grow with an argument rather than the image show at this size as well as at any other.
constexpr int64_t kMaxPixels = int64_t(1) << 14;

struct TArgs : TFuzzScript
{
  // Mostly small values around the image's size, sometimes anything, sometimes an edge.
  int Int() { return EdgeInt(); }
  double Real() { return EdgeReal(1 / 8.0); }
  // A size the caller asks for: the ends and what is not a size, or up to a few thousand (a
  // large size asked for is the caller's to pay, not a fault).
  int Size()
  {
    const uint8_t k = U8();
    static const int kEdges[] = {0, -1, INT32_MIN, -37}; // a negative size but -1 counts as its magnitude
    const int v = k < 16 ? kEdges[k % 4] : 1 + (k < 200 ? U8() % 64 : U16() % 400);
    if (Trace) std::fprintf(stderr, "  size %d\n", v);
    return v;
  }
  // Two sizes; a negative one keeps the image's aspect, so the other stays small then (a long
  // thin image would otherwise ask for millions of pixels, which is the caller's to pay).
  std::pair<int, int> Sizes()
  {
    int w = Size(), h = Size();
    if (w == -1 && h > 0) h = 1 + h % 16;
    if (h == -1 && w > 0) w = 1 + w % 16;
    // INT_MIN asks for 2^31 pixels a line: refused only beside a second line.
    if (w == INT32_MIN && h >= 0) h = std::max(h, 2);
    if (h == INT32_MIN && w >= 0) w = std::max(w, 2);
    return {w, h};
  }
  TRGB Rgb() { return TRGB{U8(), U8(), U8()}; }
  TColor Color() { return static_cast<TColor>(U8() < 240 ? U32() & 0xffffff : U32()); }
  // An image side: mostly 1..32, sometimes 0 or a long thin side.
  int Side()
  {
    const uint8_t k = U8();
    if (k < 220) return 1 + k % 32;
    if (k < 235) return 0;
    return 1 + U16() % 1000;
  }
};

void Paint(TIEBitmap& B, TArgs& A, TIEPixelFormat F)
{
  IE_DRAWN_CALL(B.Allocate, A.Side(), A.Side(), F);
  if (B.GetWidth() > 0 && B.GetHeight() * int64_t(B.GetWidth()) > kMaxPixels) B.Allocate(1, 1, F);
  const int len = B.GetRowLen();
  const uint8_t seed = A.U8(), step = A.U8();
  for (int y = 0; y < B.GetHeight(); ++y) {
    auto* p = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < len; ++x)
      p[x] = static_cast<uint8_t>(seed + (x + y) * step);
  }
  if (F == ie32f)
    for (int y = 0; y < B.GetHeight(); ++y) {
      auto* p = static_cast<float*>(B.GetScanLine(y));
      for (int x = 0; x < B.GetWidth(); ++x)
        p[x] = (x % 7 == 3) ? std::numeric_limits<float>::quiet_NaN() : float(x * y % 9) / 8;
    }
}

// A shadow that adapts the size grows the image by its margin both ways, a size the caller asks
// for (Size()'s rule): an offset of 32767 grew a 1 x 1 image to 65631 x 65631, a file-located image
// of gigabytes that the blur then walked. So a margin that would take the image past kMaxPixels is
// folded within it (the offsets, then the radius), and false is returned where not even the
// smallest margin fits. A margin that takes a side past INT32_MAX, and a radius that is not
// finite, stay as drawn: they are refused before anything is done. The offsets of a shadow that
// keeps the size, and of the inner one, stay as drawn too: they grow nothing.
bool FitShadow(TIEBitmap* B, double& Radius, int& Dx, int& Dy)
{
  if (B == nullptr || !std::isfinite(Radius)) return true;
  const int64_t w = B->GetWidth(), h = B->GetHeight(), g = IEShadowMargin(Radius, Dx, Dy);
  if (w <= 0 || h <= 0 || w + g > INT32_MAX || h + g > INT32_MAX || (w + g) * (h + g) <= kMaxPixels)
    return true;
  int64_t room = 0; // the largest margin within the bound: at most 127 steps
  while ((w + room + 1) * (h + room + 1) <= kMaxPixels)
    ++room;
  if (room == 0) return false;
  // At most room / 2 from the offsets and room / 2 from the blur (5 x the radius, truncated).
  Dx %= int(room / 4 + 1);
  Dy %= int(room / 4 + 1);
  Radius = std::fmod(Radius, double(room) / 10 + 0.1);
  return true;
}

TIEPixelFormat Format(TArgs& A)
{
  return static_cast<TIEPixelFormat>(1 + A.U8() % (IEPixelFormatCount - 1));
}

void Run(TVavevOdProc& P, TIEBitmap& Image, TIEBitmap& Other, TArgs& A)
{
  switch (A.U8() % 72) {
  case 0:
    IE_DRAWN_CALL(P.ConvertTo, A.Int(), A.Bool() ? ieOrdered : ieThreshold);
    break;
  case 1:
    P.ConvertToBWOrdered();
    break;
  case 2:
    P.ConvertToBWThreshold(A.Int());
    break;
  case 3:
    P.ConvertToBW_FloydSteinberg();
    break;
  case 4:
    P.ConvertTo24Bit();
    break;
  case 5:
    P.ConvertToGray();
    break;
  case 6:
    P.Negative();
    break;
  case 7: {
    const auto [w, h] = A.Sizes();
    P.Resample(w, h, static_cast<TResampleFilter>(A.U8() % 16));
    break;
  }
  case 8: {
    TGraphFilter f{};
    for (auto& r : f.Values)
      for (auto& v : r)
        v = A.Int();
    f.Divisor = A.Int();
    P.ApplyFilter(f);
    break;
  }
  case 9:
    P.ApplyFilterPreset(A.Int());
    break;
  case 10:
    IE_DRAWN_CALL(P.HSLvar, A.Int(), A.Int(), A.Int());
    break;
  case 11:
    IE_DRAWN_CALL(P.HSVvar, A.Int(), A.Int(), A.Int());
    break;
  case 12:
    P.Contrast(A.Int());
    break;
  case 13:
    IE_DRAWN_CALL(P.IntensityRGBall, A.Int(), A.Int(), A.Int());
    break;
  case 14:
    IE_DRAWN_CALL(P.Threshold, A.Rgb(), A.Rgb(), A.Rgb(), A.Rgb());
    break;
  case 15:
    IE_DRAWN_CALL(P.Threshold2, A.Int(), A.Int(), A.Bool(), A.Bool(), A.Bool());
    break;
  case 16:
    P.HistAutoEqualize();
    break;
  case 17:
    IE_DRAWN_CALL(P.HistEqualize, A.Rgb(), A.Rgb());
    break;
  case 18:
    P.Fill(A.Rgb());
    break;
  case 19:
    switch (A.U8() % 3) {
    case 0:
      P.Clear();
      break;
    case 1:
      P.ClearSel();
      break;
    default:
      P.CropSel();
      break;
    }
    break;
  case 20: {
    TIEChannels channels;
    channels.Bits = A.U8() & 7;
    P.GammaCorrect(A.Real(), channels);
    break;
  }
  case 21:
    IE_DRAWN_CALL(P.SetTransparentColors, A.Rgb(), A.Rgb(), A.Int());
    break;
  case 22:
    P.RemoveRedEyes();
    break;
  case 23: {
    THistogramItem hist[256];
    P.GetHistogram(hist);
    P.CalcImageNumColors();
    TRGB c;
    P.GetDominantColor(c);
    std::vector<int32_t> rows, cols;
    const auto [rowScale, columnScale] = std::tuple{A.Int(), A.Int()};
    P.CalcDensityHistogram(rows, cols, rowScale, columnScale);
    break;
  }
  case 24:
    P.GetRGBChannel(A.Int());
    P.GetHSVChannel(A.Int());
    break;
  case 25:
    switch (A.U8() % 4) {
    case 0:
      IE_DRAWN_CALL(P.WhiteBalance_coef, A.Real(), A.Real(), A.Real());
      break;
    case 1:
      P.WhiteBalance_GrayWorld();
      break;
    case 2:
      IE_DRAWN_CALL(P.WhiteBalance_WhiteAt, A.Int(), A.Int());
      break;
    default:
      P.WhiteBalance_AutoWhite();
      break;
    }
    break;
  case 26:
    P.AdjustGainOffset();
    break;
  case 27:
    IE_DRAWN_CALL(P.CastColor, A.Int(), A.Int(), A.Rgb(), A.Int());
    break;
  case 28:
    IE_DRAWN_CALL(P.CastAlpha, A.Int(), A.Int(), A.Int(), A.Int());
    break;
  case 29:
    IE_DRAWN_CALL(P.Colorize, A.Int(), A.Int(), A.Real());
    break;
  case 30:
    // Its cost is the square of the pixels it works on (at most 2^15, whatever the image).
    if (int64_t(Image.GetWidth()) * Image.GetHeight() <= 1024)
      IE_DRAWN_CALL(P.AutoVavevOdhance1, A.Int(), A.Int(), A.Int(), A.Int());
    break;
  case 31:
    // Up to 64 scales, each a blur of every channel: a few hundred passes over the image, a cost
    // the caller's count of scales sets. Scales times pixels stay within 2^14 (64 scales of a
    // 16 x 16 image, or 4 of 64 x 64): at 4096 pixels and 64 scales the call took three quarters
    // of the harness's time, and every path (one, two and more scales, each distribution) runs
    // on a small image as well.
    if (const int64_t pixels = int64_t(Image.GetWidth()) * Image.GetHeight(); pixels <= 4096) {
      const int scales = A.Int(), distribution = A.Int();
      const double dynamic = A.Real();
      const int largest = A.Int();
      const bool luminance = A.Bool();
      if (pixels * std::clamp(scales, 1, 64) <= 16384)
        P.AutoVavevOdhance2(scales, distribution, dynamic, largest, luminance);
    }
    break;
  case 32:
    IE_DRAWN_CALL(P.AdjustLumSatHistogram, A.Real(), A.Real());
    break;
  case 33:
    IE_DRAWN_CALL(P.AutoSharp, A.Int(), A.Real());
    break;
  case 34:
    IE_DRAWN_CALL(P.AdjustBrightnessContrastSaturation, A.Int(), A.Int(), A.Int());
    break;
  case 35:
    P.Contrast2(A.Real());
    break;
  case 36:
    IE_DRAWN_CALL(P.Contrast3, A.Int(), A.Int(), A.Bool(), A.Bool(), A.Bool());
    break;
  case 37:
    P.AdjustSaturation(A.Int());
    P.AdjustTint(A.Int());
    break;
  case 38:
    IE_DRAWN_CALL(P.Intensity, A.Int(), A.Int(), A.Int(), A.Bool(), A.Bool(), A.Bool(), A.Bool());
    break;
  case 39:
    IE_DRAWN_CALL(P.ShiftChannel, A.Int(), A.Int(), A.Int(), A.Int());
    break;
  case 40: {
    std::string order(A.U8() % 6, ' ');
    for (auto& c : order)
      c = static_cast<char>(A.U8());
    P.DisposeChannels(order);
    break;
  }
  case 41:
    IE_DRAWN_CALL(P.Rotate, A.Real() * 16, A.Bool(), static_cast<TIEAntialiasMode>(A.U8() % 4),
                  A.U8() < 128 ? -1 : A.Color());
    break;
  case 42:
    P.Flip(A.Bool() ? fdHorizontal : fdVertical);
    break;
  case 43:
    IE_DRAWN_CALL(P.Crop, A.Int(), A.Int(), A.Int(), A.Int());
    break;
  case 44:
    IE_DRAWN_CALL(P.AutoCrop, A.Int(), A.Rgb());
    break;
  case 45:
    IE_DRAWN_CALL(P.ImageResize, A.Size(), A.Size(), static_cast<TIEHAlign>(A.U8() % 4),
                  static_cast<TIEVAlign>(A.U8() % 4));
    break;
  case 46:
    IE_DRAWN_CALL(P.MakeTile, A.Size() % 9, A.Size() % 9);
    break;
  case 47:
    IE_DRAWN_CALL(P.Lens, A.Int(), A.Int(), A.Int(), A.Int(), A.Real());
    break;
  case 48:
    IE_DRAWN_CALL(P.Wave, A.Int(), A.Int(), A.Int(), A.Bool());
    break;
  case 49: {
    double v[12];
    for (auto& d : v)
      d = A.Real();
    P.RadialStretch(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
    break;
  }
  case 50:
    IE_DRAWN_CALL(P.BumpMapping, A.Int(), A.Int(), A.Int(), A.Int(), A.Int(), A.Rgb());
    break;
  case 51:
    // Up to 200 trial angles, each on a turned copy as large as the square of the longer side
    // (at most 1024): bounded, but far more than a long thin image's own pixels.
    if (std::max(Image.GetWidth(), Image.GetHeight()) > 128) break;
    // The fine search resamples to at least 256 columns unless told not to.
    if (A.Bool())
      IE_DRAWN_CALL(P.SkewDetection, A.Int(), A.Int(), A.Real(), A.Bool());
    else
      IE_DRAWN_CALL(P.SkewDetectionFine, A.Real(), A.Real(), A.Int(), true);
    break;
  case 52:
    P.CalcOrientation();
    break;
  case 53: {
    double d[10];
    P.ComputeImageEquality(&Other, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9]);
    TIEBitmap diff;
    P.CompareWith(&Other, A.Bool() ? &diff : nullptr);
    break;
  }
  case 54:
    P.Blur(A.Real());
    break;
  case 55:
    IE_DRAWN_CALL(P.Sharpen, A.Int(), A.Int());
    break;
  case 56:
    IE_DRAWN_CALL(P.EdgeDetect_ShenCastan, A.Real(), A.Real(), A.Int(), A.Int(), A.Bool());
    break;
  case 57:
    switch (A.U8() % 4) {
    case 0:
      P.Maximum(A.Int());
      break;
    case 1:
      P.Minimum(A.Int());
      break;
    case 2:
      P.Opening(A.Int());
      break;
    default:
      P.Closing(A.Int());
      break;
    }
    break;
  case 58:
    IE_DRAWN_CALL(P.RemoveIsolatedPixels, A.Int(), A.Int());
    break;
  case 59:
    IE_DRAWN_CALL(P.RemoveNoise, A.Int(), A.Bool());
    break;
  case 60:
    IE_DRAWN_CALL(P.MedianFilter, A.Int(), A.Int(), A.Int(), A.Int(), A.Int(), A.Int(),
                  static_cast<TIEMedFilType>(A.U8() % 4));
    break;
  case 61:
    IE_DRAWN_CALL(P.WallisFilter, A.Int(), A.Int(), A.Int(), A.Int(), A.Int(), A.Int(), A.Int(), A.Bool());
    break;
  case 62: {
    std::string text(A.U8() % 40, 'x');
    for (auto& c : text)
      c = static_cast<char>(A.U8());
    P.WriteHiddenText(text);
    P.ReadHiddenText();
    uint8_t buf[64];
    P.ReadHiddenData(buf, A.U8() % 65);
    P.GetHiddenDataSpace();
    if (A.Bool()) P.ClearHiddenText();
    break;
  }
  case 63:
    IE_DRAWN_CALL(P.PaintMark, A.Int(), A.Rgb());
    break;
  case 64:
    IE_DRAWN_CALL(P.PaintPenMarker, A.Int(), A.Int(), A.Int(), A.Color(), A.Color(), A.Int());
    break;
  case 65:
    if (A.Bool()) {
      auto [radius, dx, dy, adapt, color] = std::tuple{A.Real(), A.Int(), A.Int(), A.Bool(), A.Color()};
      if (!adapt || FitShadow(P.AttachedIEBitmap(), radius, dx, dy))
        P.AddSoftShadow(radius, dx, dy, adapt, color);
    } else
      IE_DRAWN_CALL(P.AddInnerShadow, A.Real(), A.Int(), A.Int(), A.Color());
    break;
  case 66:
    IE_DRAWN_CALL(P.RoundImage, A.Int(), A.Int());
    break;
  case 67:
    switch (A.U8() % 9) {
    case 0:
      P.SaveUndo();
      break;
    case 1:
      P.Undo();
      break;
    case 2:
      P.Redo();
      break;
    case 3:
      P.UndoAt(A.Int());
      break;
    case 4:
      P.RedoAt(A.Int());
      break;
    case 5:
      P.ClearUndoAt(A.Int());
      break;
    case 6:
      P.SetUndoLimit(A.Int());
      break;
    case 7:
      IE_DRAWN_CALL(P.UndoRect, A.Int(), A.Int(), A.Int(), A.Int());
      break;
    default:
      P.SaveRedo();
      break;
    }
    break;
  case 68:
    P.MergeIEBitmap(&Other, A.Int());
    break;
  case 69: {
    TRGB pal[256];
    for (auto& c : pal)
      c = TRGB{A.U8(), A.U8(), A.U8()};
    IE_DRAWN_CALL(P.ConvertToPalette, A.Int(), pal, A.Bool() ? ieOrdered : ieThreshold);
    P.CalcImagePalette(pal, A.Int());
    break;
  }
  case 70: {
    // A negative side keeps the aspect: the other one stays small then (the transform of a
    // long thin image costs the square of its longer side, the caller's to pay).
    int w = std::min(A.Int(), 64), h = std::min(A.Int(), 64);
    if (w < 0 && h > 0) h = 1 + h % 4;
    if (h < 0 && w > 0) w = 1 + w % 4;
    auto ft = P.FTCreateImage(A.Bool() ? ieitRGB : ieitGrayscale, w, h);
    if (ft && A.Bool())
      P.FTConvertFrom(ft.get());
    else if (ft)
      P.FTDisplayFrom(ft.get());
    break;
  }
  default:
    // The image changes under the component: detached and attached again, a new size or
    // format, an alpha channel given or taken, or another image attached.
    switch (A.U8() % 5) {
    case 0:
      P.SetAttachedIEBitmap(nullptr);
      P.SetAttachedIEBitmap(&Image);
      break;
    case 1:
      Paint(Image, A, Format(A));
      break;
    case 2:
      Image.GetAlphaChannel();
      break;
    case 3:
      Image.RemoveAlphaChannel();
      break;
    default:
      P.SetAttachedIEBitmap(A.Bool() ? &Other : &Image);
      break;
    }
    break;
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TArgs a;
  a.P = data;
  a.N = size;
  TIEBitmap image, other;
  Paint(image, a, Format(a));
  Paint(other, a, Format(a));
  TVavevOdProc proc(nullptr);
  proc.SetUndoLocation(ieMemory);
  proc.SetAutoUndo(a.Bool());
  proc.SetAutoConvertFormat(a.Bool());
  proc.SetAttachedIEBitmap(&image);
  static const bool trace = std::getenv("PROCOPS_TRACE") != nullptr;
  a.Trace = trace;
  for (int i = 0; i < 24 && !a.Empty(); ++i) {
    if (trace)
      std::fprintf(stderr, "op %d at byte %zu: image %d x %d format %d\n", data[size - a.N] % 72, size - a.N,
                   image.GetWidth(), image.GetHeight(), int(image.GetPixelFormat()));
    try {
      Run(proc, image, other, a);
    } catch (const Exception&) {
    }
    // Either image may be the one attached (an op attaches the other): both are bounded, or
    // tiling the other grew it to 75 million pixels under a 1 x 1 image and the run timed out.
    if (int64_t(image.GetWidth()) * image.GetHeight() > kMaxPixels ||
        int64_t(other.GetWidth()) * other.GetHeight() > kMaxPixels)
      break;
  }
  return 0;
}
