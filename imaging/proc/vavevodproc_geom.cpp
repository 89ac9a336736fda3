// The processing component's geometric operations (rotation, mirroring, cropping, canvas and
// tiles), its distortions (lens, wave, radial stretch, bump map), the skew and orientation
// measurements and the image comparisons.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/core/ierotate.h"
#include "imaging/core/iesupport.h"
#include "imaging/proc/iecompare.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ierotation.h"
#include "imaging/proc/ieskew.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// Changes the component's current image in place or measures it. Operations that alter its size or
// orientation work directly on FIEBitmap: they ask MakeConsistentBitmap for a usable image, change
// the pixels, then call Update and DoFinishWork. The distortions hand a kernel to RunInBracket
// instead, which supplies the bitmap to work on. Measurements read the image directly, through
// RunInAnalysis or through the copy MeasuredImage may make. AutoCrop only finds the bounds and
// leaves the cutting to Crop, which puts its result in place through ReplaceImage.
void TVavevOdProc::ReplaceImage(TIEBitmap* Source)
{
  FIEBitmap->Assign(Source);
}

// ---- rotation ----

void TVavevOdProc::Rotate(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, TColor Background)
{
  // NaN compares unequal to zero, so it passes this test and is caught by the finiteness check
  // below.
  if (Angle == 0 || !MakeConsistentBitmap({})) return;
  if (!std::isfinite(Angle))
    throw EInvalidOperation(FormatMsg("Rotation angle %g is not a finite number", Angle));
  // A turn is a turn: huge angles are reduced first, so no engine turns them into overflowing
  // integers; a whole number of turns changes nothing.
  Angle = std::fmod(Angle, 360.0);
  if (Angle == 0) return;
  if (FIEBitmap->IsEmpty()) return;
  if (FAutoUndo) SaveUndoCaptioned("Rotate " + IEFloatToStr(Angle), ieuImage);
  // -1 stands for "use the component's own background colour"; any other value is taken as the
  // colour itself.
  if (Background == -1) Background = this->Background();
  TIEPixelFormat format = FIEBitmap->GetPixelFormat();
  // The alpha channel is copied before an engine touches the image, turned separately with the
  // same angle, and put back at the end. Its fill value is 0, so the corners uncovered by the turn
  // get alpha 0 rather than the background colour.
  std::unique_ptr<TIEBitmap> alpha;
  if (FIEBitmap->GetHasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->Assign(FIEBitmap->GetAlphaChannel());
  }
  // True for whole multiples of 90, negative ones included: -270 and 180 qualify, 90.5 and 45 do
  // not. Such turns need no interpolation, so they skip the resampling engine even when
  // antialiasing is asked for.
  bool rightAngle = Angle == std::trunc(Angle) && std::fmod(Angle, 90.0) == 0;
  if (format == ie24RGB && AntiAlias && AntiAliasMode != ierFast && !rightAngle) {
    if (alpha) _IEQRotate8(alpha.get(), Angle, 0, AntiAliasMode);
    _IEQRotate(FIEBitmap, Angle, Background, AntiAliasMode, KernelProgress(), this);
  } else if (format == ie24RGB || format == ie1g || format == ie8g || format == ie8p) {
    // Palette indexes cannot be mixed.
    bool aa = AntiAlias && format != ie8p;
    if (alpha) {
      // The alpha channel has to follow the engine used for the image: a 1-bit image turns without
      // smoothing, so its alpha does too.
      if (format == ie1g)
        _rotate8bit(alpha.get(), Angle, 0);
      else
        _RotateEx8(alpha.get(), Angle, aa, 0, nullptr, nullptr);
    }
    _RotateEx(FIEBitmap, Angle, aa, TColor2TRGB(Background), KernelProgress(), this);
  } else if (rightAngle) {
    // The shear engine takes only 1, 8 and 24-bit images: other formats turn exactly here.
    alpha.reset();
    // The angle is already within one turn, so the quarter count runs from -3 to 3: 270 gives 3
    // and -90 gives -1. With the alpha copy dropped above, the write-back below is skipped and the
    // alpha channel stays as this call leaves it.
    IERotateQuarters(FIEBitmap, static_cast<int>(std::fmod(Angle, 360.0) / 90));
  } else {
    // Without antialiasing the mode is ierFast. With it, bicubic is kept and every other mode,
    // ierFast included, becomes bilinear.
    TIEAntialiasMode mode = !AntiAlias ? ierFast : AntiAliasMode == ierBicubic ? ierBicubic : ierBilinear;
    if (alpha) IERotateAnyFormat(alpha.get(), Angle, 0, mode, nullptr, nullptr);
    IERotateAnyFormat(FIEBitmap, Angle, Background, mode, KernelProgress(), this);
  }
  if (alpha) {
    TIEBitmap* a = FIEBitmap->GetAlphaChannel();
    a->Assign(alpha.get());
    // The engines size the alpha channel like the image; a mismatch must not leave them apart.
    if (a->GetWidth() != FIEBitmap->GetWidth() || a->GetHeight() != FIEBitmap->GetHeight())
      a->Resize(FIEBitmap->GetWidth(), FIEBitmap->GetHeight(), 0, 0, iehLeft, ievTop);
    // The turned alpha may now hold zeros in the corners, so the channel must not stay marked as
    // full.
    a->SetFull(false);
  }
  Update();
  DoFinishWork();
}

// ---- mirroring, cropping, canvas, tiles ----

void TVavevOdProc::Flip(TFlipDir Direction)
{
  if (!MakeConsistentBitmap({})) return;
  if (FAutoUndo) SaveUndoCaptioned("Flip", ieuImage);
  _FlipEx(FIEBitmap, Direction);
  Update();
  DoFinishWork();
}

// Both corners belong to the rectangle. On a 40 x 20 image, Crop(50, 10, -5, 30) is reordered to x
// -5..50, cut to x 0..39 and y 10..19, and gives a 40 x 10 result.
void TVavevOdProc::Crop(int x1, int y1, int x2, int y2)
{
  if (!MakeConsistentBitmap({})) return;
  // Reversed corners are put in order and the rectangle is cut to the image; one wholly
  // outside it changes nothing.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  int W = FIEBitmap->GetWidth(), H = FIEBitmap->GetHeight();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W - 1);
  y2 = std::min(y2, H - 1);
  if (x1 > x2 || y1 > y2) return;
  // The undo step is taken only once the rectangle is known to be usable, so a crop that changes
  // nothing leaves no step behind.
  if (FAutoUndo) SaveUndoCaptioned("Crop", ieuImage);
  int w = x2 - x1 + 1, h = y2 - y1 + 1;
  TIEBitmap cut;
  // The result is built in a temporary bitmap that keeps the image's storage location, except that
  // a TBitmap-backed image gets a plain memory buffer.
  cut.SetLocation(FIEBitmap->Location() == ieTBitmap ? ieMemory : FIEBitmap->Location());
  cut.Allocate(w, h, FIEBitmap->GetPixelFormat());
  // Copied pixels of a palette image are indexes, so they keep their colours only if the palette
  // goes with them. The loop stops at the shorter of the two palettes.
  for (int i = 0; i < FIEBitmap->GetPaletteLen() && i < cut.GetPaletteLen(); ++i)
    cut.SetPalette(i, FIEBitmap->GetPalette(i));
  FIEBitmap->CopyRectTo(&cut, x1, y1, 0, 0, w, h);
  if (FIEBitmap->GetHasAlphaChannel()) {
    FIEBitmap->GetAlphaChannel()->CopyRectTo(cut.GetAlphaChannel(), x1, y1, 0, 0, w, h);
    cut.GetAlphaChannel()->SetFull(false);
  }
  ReplaceImage(&cut);
  Update();
  DoFinishWork();
}

// Finds the smallest rectangle holding the pixels that differ from Background and passes its
// inclusive corners to Crop, which takes the undo step and finishes the work.
void TVavevOdProc::AutoCrop(int Tolerance, TRGB Background)
{
  if (!MakeConsistentBitmap({}) || FIEBitmap->IsEmpty()) return;
  TIEBitmap* b = FIEBitmap;
  int W = b->GetWidth(), H = b->GetHeight();
  // A pixel is content when at least one channel is off by more than Tolerance. With a background
  // of 255 in each channel and a tolerance of 10, a channel value of 245 still counts as
  // background and 244 is content.
  auto content = [&](int x, int y) {
    TRGB c = b->GetPixels(x, y);
    return std::abs(c.r - Background.r) > Tolerance || std::abs(c.g - Background.g) > Tolerance ||
           std::abs(c.b - Background.b) > Tolerance;
  };
  int top = 0, left = 0;
  bool found = false;
  // The first content pixel in reading order fixes the top row for good; its x is only a first
  // bound for the left edge, since lower rows may reach further left.
  for (int y = 0; y < H && !found; ++y)
    for (int x = 0; x < W; ++x)
      if (content(x, y)) {
        top = y;
        left = x;
        found = true;
        break;
      }
  // Each row is searched only to the left of the best edge so far, so the edge can only move
  // outwards. If the top row starts at x = 40 and a later one at 12, that row is searched over
  // 0..39 and the rows after it over 0..11.
  for (int y = top; y < H; ++y)
    for (int x = 0; x < left; ++x)
      if (content(x, y)) {
        left = x;
        break;
      }
  // The right edge mirrors this: it starts at the left edge and each row is searched inwards from
  // the image border, stopping at the best edge so far.
  int right = left;
  for (int y = top; y < H; ++y)
    for (int x = W - 1; x > right; --x)
      if (content(x, y)) {
        right = x;
        break;
      }
  int bottom = H - 1;
  // Going upwards from the last row, the first row with content ends the search, so rows above it
  // are not read again.
  for (int y = H - 1; y >= 0; --y) {
    bool any = false;
    for (int x = 0; x < W && !any; ++x)
      any = content(x, y);
    if (any) {
      bottom = y;
      break;
    }
  }
  // The pixel scan is over; the bitmap's maps are released before Crop replaces its contents.
  b->FreeAllMaps();
  Crop(left, top, right, bottom);
}

void TVavevOdProc::ImageResize(int NewWidth, int NewHeight, TIEHAlign HorizAlign, TIEVAlign VertAlign)
{
  if (!MakeConsistentBitmap({}) || NewWidth <= 0 || NewHeight <= 0) return;
  // With automatic undo on, this path records two steps, "Clear" and then the resize, so undoing
  // once brings back the cleared image and not the original.
  if (FIEBitmap->GetWidth() <= 1 && FIEBitmap->GetHeight() <= 1) {
    // A (nearly) empty image is cleared to the background first.
    if (FAutoUndo) SaveUndoCaptioned("Clear", ieuImage);
    FIEBitmap->Fill(this->Background());
    Update();
    DoFinishWork();
  }
  if (FAutoUndo)
    SaveUndoCaptioned("ImageResize " + std::to_string(NewWidth) + "," + std::to_string(NewHeight), ieuImage);
  FIEBitmap->Resize(NewWidth, NewHeight, this->Background(), 255, HorizAlign, VertAlign);
  Update();
  DoFinishWork();
}

void TVavevOdProc::MakeTile(int TilesX, int TilesY)
{
  if (!MakeConsistentBitmap({}) || TilesX < 1 || TilesY < 1 || FIEBitmap->IsEmpty()) return;
  int W = FIEBitmap->GetWidth(), H = FIEBitmap->GetHeight();
  // The products are formed in 64 bits so that the limit test sees the true size: 70000 x 40000 is
  // 2800000000, which does not fit in 32 bits and is refused. Passing the test also keeps the c *
  // W and d * H offsets below within int.
  int64_t nw = int64_t(W) * TilesX, nh = int64_t(H) * TilesY;
  if (nw > INT32_MAX || nh > INT32_MAX)
    throw EInvalidOperation(
        FormatMsg("Tiling %d x %d copies of a %d x %d image is too large", TilesX, TilesY, W, H));
  // Anchoring the old image at the top left makes it the first tile, which is then the source of
  // all the copies.
  FIEBitmap->Resize(int(nw), int(nh), 0, 255, iehLeft, ievTop);
  bool alpha = FIEBitmap->GetHasAlphaChannel();
  for (int d = 0; d < TilesY; ++d)
    for (int c = 0; c < TilesX; ++c) {
      // Tile (0, 0) is the source itself. The other tiles do not overlap it, so copying within one
      // bitmap never overwrites pixels still to be read.
      if (c == 0 && d == 0) continue;
      FIEBitmap->CopyRectTo(FIEBitmap, 0, 0, c * W, d * H, W, H);
      if (alpha)
        FIEBitmap->GetAlphaChannel()->CopyRectTo(FIEBitmap->GetAlphaChannel(), 0, 0, c * W, d * H, W, H);
    }
  Update();
  DoFinishWork();
}

// ---- distortions ----

void TVavevOdProc::Lens(int X, int Y, int Width, int Height, double Refraction)
{
  RunInBracket({ie24RGB}, "Lens", true, [&](TIEBitmap* b, int, int, int, int) {
    TProgressRec r = Progress();
    _lens(b, X, Y, Width, Height, Refraction, r);
  });
}

void TVavevOdProc::Wave(int Amplitude, int WaveLength, int Phase, bool Reflective)
{
  RunInBracket({ie24RGB}, "Wave", true, [&](TIEBitmap* b, int, int, int, int) {
    TProgressRec r = Progress();
    _wave(b, Amplitude, WaveLength, Phase, Reflective, r);
  });
}

void TVavevOdProc::RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen,
                                 double BGreen, double CGreen, double DGreen, double ABlue, double BBlue,
                                 double CBlue, double DBlue)
{
  RunInBracket({ie24RGB}, "RadialStretch", true, [&](TIEBitmap* b, int, int, int, int) {
    _IERadialStretch(b, ARed, BRed, CRed, DRed, AGreen, BGreen, CGreen, DGreen, ABlue, BBlue, CBlue, DBlue,
                     KernelProgress(), this);
  });
}

void TVavevOdProc::BumpMapping(int LightX, int LightY, int LightWidth, int LightHeight, int Level,
                               TRGB LightColor)
{
  // The light's rectangle and the processing box are separate: the first describes the light, the
  // second is the box supplied by the bracket.
  RunInBracket({ie24RGB}, "BumpMapping", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    TProgressRec r = Progress();
    _BumpMapping(b, LightX, LightY, LightWidth, LightHeight, Level, LightColor, x1, y1, x2, y2, r);
  });
}

// ---- skew and orientation ----

double TVavevOdProc::SkewDetection(int ResampleWidth, int AngleRange, double Precision, bool EdgeDetect)
{
  // A measurement: the kernel reads any format through its own copy, the image is never
  // converted.
  if (!MakeConsistentBitmap({}) ||
      (!AutoConvertFormat() && FIEBitmap->GetPixelFormat() != ie1g && FIEBitmap->GetPixelFormat() != ie24RGB))
    return 0;
  // The result stays 0 if the analysis cannot begin, the same value as for a refused image, so 0
  // does not prove that a level image was measured.
  double r = 0;
  RunInAnalysis([&](TIEBitmap* proc, int, int, int, int) {
    r = _IESkewDetection(proc, ResampleWidth, AngleRange, Precision, EdgeDetect, KernelProgress(), this);
  });
  return r;
}

double TVavevOdProc::SkewDetectionFine(double StartingAngle, double Resolution, int AngleRange,
                                       bool NoResample)
{
  // A measurement: the kernel reads any format through its own copy, the image is never
  // converted.
  if (!MakeConsistentBitmap({}) ||
      (!AutoConvertFormat() && FIEBitmap->GetPixelFormat() != ie1g && FIEBitmap->GetPixelFormat() != ie24RGB))
    return StartingAngle;
  // On refusal the caller gets its own starting angle back, so an earlier estimate is not lost
  // when no refinement takes place.
  double r = StartingAngle;
  RunInAnalysis([&](TIEBitmap* proc, int, int, int, int) {
    r = _IESkewDetectionFine(proc, StartingAngle, Resolution, AngleRange, NoResample);
  });
  return r;
}

// Returns 90 when the column densities vary more than the row densities, otherwise 0; a tie gives
// 0. Lines of text running across the page make dense and empty rows alternate, while the columns
// stay more even. The whole image is measured, whatever is selected.
int TVavevOdProc::CalcOrientation()
{
  if (!MakeConsistentBitmap({}) || FIEBitmap->IsEmpty()) return 0;
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie1g, ie24RGB}, ie24RGB, copy);
  if (!b) return 0;
  std::vector<int32_t> rows, cols;
  _CalcDensityHistogram(b, 0, 0, b->GetWidth(), b->GetHeight(), KernelProgress(), this, rows, cols, 1000,
                        1000);
  // Sums the squared steps between neighbours: {0, 100, 0, 100} gives 30000 and a flat {50, 50,
  // 50, 50} gives 0. Working in double keeps the squares from overflowing, and testing i + 1 <
  // size copes with an empty vector, where size - 1 would wrap round.
  auto variation = [](const std::vector<int32_t>& v) {
    double s = 0;
    for (size_t i = 0; i + 1 < v.size(); ++i)
      s += (double(v[i + 1]) - v[i]) * (double(v[i + 1]) - v[i]);
    return s;
  };
  double sx = variation(cols), sy = variation(rows);
  DoFinishWork();
  return sx > sy ? 90 : 0;
}

// ---- comparison ----

bool TVavevOdProc::ComputeImageEquality(TIEBitmap* Other, double& PSNRMin, double& PSNRMax, double& MSEMin,
                                        double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin,
                                        double& PAEMax, double& MAEMin, double& MAEMax)
{
  // Nothing is converted here: both images must already be ie24RGB and of equal size. On refusal
  // the ten output values are left untouched, so a false result alone does not mean that they were
  // filled in.
  if (!Other || !MakeConsistentBitmap({}) || FIEBitmap->GetPixelFormat() != ie24RGB ||
      Other->GetPixelFormat() != ie24RGB || FIEBitmap->GetWidth() != Other->GetWidth() ||
      FIEBitmap->GetHeight() != Other->GetHeight())
    return false;
  bool equal = false;
  _IEComputeDiff(FIEBitmap, Other, PSNRMin, PSNRMax, MSEMin, MSEMax, RMSEMin, RMSEMax, PAEMin, PAEMax, MAEMin,
                 MAEMax, equal);
  DoFinishWork();
  return equal;
}

double TVavevOdProc::CompareWith(TIEBitmap* Other, TIEBitmap* DiffMap)
{
  if (!MakeConsistentBitmap({})) return 0;
  // The map is written while both images are read: it cannot be either of them.
  if (DiffMap && (DiffMap == FIEBitmap || DiffMap == Other))
    throw EInvalidOperation(
        "CompareWith: the difference map must be a bitmap of its own, not one of the images compared");
  double r = IECompareImages(FIEBitmap, Other, DiffMap);
  DoFinishWork();
  return r;
}
