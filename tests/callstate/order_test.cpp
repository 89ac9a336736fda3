// An operation gives the same bytes whatever ran before it: the resamplers (whose weight plans
// are kept between calls), blur and sharpen, the tone tables, the transitions' frames, the
// view's paint after a zoom change, the readers and the writers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ieglobals.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/core/ieresample.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/view/view_fixture.h"

namespace {

// The caller picks the seed so that a case can be rebuilt with the same picture each time it runs;
// a fresh random picture per run would make the byte comparisons meaningless.
std::unique_ptr<TIEBitmap> Noise(int W, int H, TIEPixelFormat Format, bool Alpha, uint32_t Seed)
{
  auto b = std::make_unique<TIEBitmap>(W, H, Format);
  FillRandom(*b, Seed, Alpha);
  return b;
}

// A smooth picture with edges: noise alone hides what a wrong table or plan would change.
std::unique_ptr<TIEBitmap> Picture(int W, int H, uint32_t Seed)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      // The ramp runs from 0 in the first column to 255 in the last: with W = 150, x = 75 gives 75
      // * 255 / 149 = 128. The max keeps a picture one pixel wide or high from dividing by zero.
      p[3 * x] = uint8_t(x * 255 / std::max(W - 1, 1));
      p[3 * x + 1] = uint8_t(y * 255 / std::max(H - 1, 1));
      // Cells 7 wide and 5 high step through 0, 120 and 240, which gives the hard edges. The seed
      // only shifts the phase, modulo 3: at x = 14, y = 5 with seed 1 the sum is 2 + 1 + 1 = 4, so
      // the value is 120. Seeds 1 and 4 therefore draw the same pattern.
      p[3 * x + 2] = uint8_t(((x / 7 + y / 5 + int(Seed)) % 3) * 120);
    }
  }
  return b;
}

// One resize: source size SW x SH, destination size DW x DH, and the filter. Alpha asks for random
// alpha in the source.
struct TResizeCase
{
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  int SW, SH, DW, DH;
  TResampleFilter Filter;
};

// Builds its source and destination afresh on each call, so the only thing that can carry over
// from one call to the next is what the resampler itself keeps.
TBytes Resize(const TResizeCase& C)
{
  // The seed comes from the source size, so cases with the same size, format and alpha resample
  // identical pixels: 97 x 61 gives 97 * 131 + 61 = 12768, while 61 x 97 gives 8088.
  auto src = Noise(C.SW, C.SH, C.Format, C.Alpha, uint32_t(C.SW * 131 + C.SH));
  // A 1-bit source is resampled into a 24-bit destination; the other formats keep their own.
  TIEBitmap dest(C.DW, C.DH, C.Format == ie1g ? ie24RGB : C.Format);
  _IEResampleIEBitmap(src.get(), &dest, C.Filter, nullptr, nullptr);
  return ImageBytes(dest);
}

} // namespace

TEST(CallOrder, ResamplersGiveTheSameBytesWhateverWasResizedBefore)
{
  // Pairs that share some of a kept plan's key (the sizes with another filter, the filter with
  // other sizes, one side alike) and the kinds that share plans (colour, 1-bit, alpha).
  const std::vector<TResizeCase> cases = {
      {"lanczos 97x61->40x25", ie24RGB, false, 97, 61, 40, 25, rfLanczos3},
      {"triangle 97x61->40x25", ie24RGB, false, 97, 61, 40, 25, rfTriangle},
      {"lanczos 61x97->40x25", ie24RGB, false, 61, 97, 40, 25, rfLanczos3},
      {"lanczos 97x61->40x60", ie24RGB, false, 97, 61, 40, 60, rfLanczos3},
      {"mitchell 97x61->200x130", ie24RGB, false, 97, 61, 200, 130, rfMitchell},
      {"bspline 97x61->200x130", ie24RGB, false, 97, 61, 200, 130, rfBSpline},
      {"bilinear 97x61->40x25", ie24RGB, false, 97, 61, 40, 25, rfBilinear},
      {"bicubic 97x61->40x25", ie24RGB, false, 97, 61, 40, 25, rfBicubic},
      {"bicubic 97x61->41x25", ie24RGB, false, 97, 61, 41, 25, rfBicubic},
      {"fast linear 97x61->40x25", ie24RGB, false, 97, 61, 40, 25, rfFastLinear},
      {"1-bit hermite 97x61->40x25", ie1g, false, 97, 61, 40, 25, rfHermite},
      {"1-bit project 97x61->40x25", ie1g, false, 97, 61, 40, 25, rfProjectBW},
      {"alpha bell 97x61->40x25", ie24RGB, true, 97, 61, 40, 25, rfBell},
      {"alpha nearest 97x61->40x25", ie24RGB, true, 97, 61, 40, 25, rfNearest},
  };
  std::vector<std::string> names;
  for (const auto& c : cases)
    names.emplace_back(c.Name);
  // b is the case whose bytes are judged and a the one run just before it, its result thrown away;
  // a negative a means nothing runs first. Both index cases, so names must keep the same order.
  ExpectOrderFree(names, [&](int b, int a) {
    if (a >= 0) Resize(cases[size_t(a)]);
    return Resize(cases[size_t(b)]);
  });
}

TEST(CallOrder, ResamplingLeavesTheSourceAlone)
{
  // The transparent pixels' colours stay in the source: a size change is a read of it.
  for (TResampleFilter f : {rfNone, rfLanczos3, rfFastLinear, rfBilinear}) {
    auto src = Noise(40, 30, ie24RGB, true, 7);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 10; ++x)
        src->GetAlphaChannel()->SetPixels_ie8(x, y, 0);
    // The channel now holds zeros in its ten left columns, so it must not be marked as wholly
    // opaque.
    src->GetAlphaChannel()->SetFull(false);
    // Taken after the alpha edits and before the resize, so a difference can come from the
    // resampler alone.
    const TBytes before = ImageBytes(*src);
    TIEBitmap dest(20, 15, ie24RGB);
    _IEResampleIEBitmap(src.get(), &dest, f, nullptr, nullptr);
    EXPECT_TRUE(ImageBytes(*src) == before) << int(f);
  }
}

namespace {

// A named operation on an attached processor. Op changes the bitmap in place and returns nothing;
// RunProc reads the result from the bitmap.
struct TProcCase
{
  const char* Name;
  std::function<void(TVavevOdProc&)> Op;
};

// Runs one case on its own copy of Source, so the cases can share one picture without seeing each
// other's changes. The copy is declared before the processor attached to it and so outlives it.
TBytes RunProc(const TProcCase& C, const TIEBitmap& Source)
{
  TIEBitmap b;
  b.Assign(const_cast<TIEBitmap*>(&Source));
  // With the threshold at 0 the copy must really lie in a file; otherwise the file pass would
  // repeat the memory pass and prove nothing.
  if (IEDefMinFileSize == 0) {
    EXPECT_EQ(int(b.Location()), int(ieFile));
  }
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&b);
  proc.SetAutoUndo(false);
  C.Op(proc);
  return ImageBytes(b);
}

// Each case after every other, and each case with every image, its copies and work images in
// temporary files (a row's address then holds only until the next row of that image is asked
// for): the bytes of the case alone in memory.
void ExpectProcOrderFree(const std::vector<TProcCase>& Cases, const TIEBitmap& Source)
{
  std::vector<std::string> names;
  for (const auto& c : Cases)
    names.emplace_back(c.Name);
  ExpectOrderFree(names, [&](int b, int a) {
    if (a >= 0) RunProc(Cases[size_t(a)], Source);
    return RunProc(Cases[size_t(b)], Source);
  });
  // The threshold is a global that every later image obeys, so it is saved here and put back after
  // each case.
  const int32_t keep = IEDefMinFileSize;
  for (const TProcCase& c : Cases) {
    // The reference is made while the threshold still has its saved value, before it drops to 0
    // for the second run.
    const TBytes inMemory = RunProc(c, Source);
    IEDefMinFileSize = 0;
    TBytes inFiles;
    // An exception is caught and reported here so that the threshold is still restored and the
    // remaining cases run. inFiles then stays empty, and the comparison below fails as well.
    try {
      inFiles = RunProc(c, Source);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.Name << " in files raised " << e.what();
    }
    IEDefMinFileSize = keep;
    EXPECT_TRUE(inFiles == inMemory) << c.Name << " in files: " << FirstDifference(inFiles, inMemory);
  }
}

} // namespace

TEST(CallOrder, BlurAndSharpenAtSeveralStrengths)
{
  // The strengths differ enough to call for different kernels, so one left over from the case
  // before would show in the bytes.
  auto src = Picture(150, 90, 1);
  ExpectProcOrderFree(
      {
          {"blur 0.5", [](TVavevOdProc& p) { p.Blur(0.5); }},
          {"blur 1.5", [](TVavevOdProc& p) { p.Blur(1.5); }},
          {"blur 4", [](TVavevOdProc& p) { p.Blur(4); }},
          {"blur 13", [](TVavevOdProc& p) { p.Blur(13); }},
          {"sharpen 10/4", [](TVavevOdProc& p) { p.Sharpen(10, 4); }},
          {"sharpen 30/2", [](TVavevOdProc& p) { p.Sharpen(30, 2); }},
          {"sharpen 5/9", [](TVavevOdProc& p) { p.Sharpen(5, 9); }},
      },
      *src);
  // The gray kernels are picked by format: a gray image after a colour one and back.
  TIEBitmap gray;
  // The conversion is done on a copy, leaving src in colour.
  gray.Assign(src.get());
  gray.SetPixelFormat(ie8g);
  ExpectProcOrderFree(
      {
          {"gray blur 0.8", [](TVavevOdProc& p) { p.Blur(0.8); }},
          {"gray blur 6", [](TVavevOdProc& p) { p.Blur(6); }},
      },
      gray);
}

TEST(CallOrder, ToneTablesAreBuiltForTheirOwnParameters)
{
  // 300 x 240 reaches the remembered colours of the HSV shift (regions of 65536 pixels and up).
  auto src = Picture(300, 240, 2);
  // The gamma cases capture these sets by reference, so they must live until ExpectProcOrderFree
  // returns. "gamma 2.2 rgb" and "gamma 2.2 red" differ in the channel set alone, which catches a
  // table matched by its gamma value only.
  const TIEChannels rgb{iecRed, iecGreen, iecBlue}, red{iecRed};
  ExpectProcOrderFree(
      {
          {"contrast 40", [](TVavevOdProc& p) { p.Contrast(40); }},
          {"contrast -60", [](TVavevOdProc& p) { p.Contrast(-60); }},
          {"gamma 0.5 rgb", [&](TVavevOdProc& p) { p.GammaCorrect(0.5, rgb); }},
          {"gamma 2.2 rgb", [&](TVavevOdProc& p) { p.GammaCorrect(2.2, rgb); }},
          {"gamma 2.2 red", [&](TVavevOdProc& p) { p.GammaCorrect(2.2, red); }},
          {"hsv +40", [](TVavevOdProc& p) { p.HSVvar(40, 10, -5); }},
          {"hsv -100", [](TVavevOdProc& p) { p.HSVvar(-100, -20, 30); }},
          {"hsl +40", [](TVavevOdProc& p) { p.HSLvar(40, 10, -5); }},
          {"hsl -100", [](TVavevOdProc& p) { p.HSLvar(-100, -20, 30); }},
          {"brightness/contrast/saturation",
           [](TVavevOdProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, -30); }},
          {"contrast2 1.5", [](TVavevOdProc& p) { p.Contrast2(1.5); }},
          {"contrast3", [](TVavevOdProc& p) { p.Contrast3(30, 10, true, false, true); }},
          {"intensity", [](TVavevOdProc& p) { p.IntensityRGBall(20, -10, 5); }},
          {"saturation", [](TVavevOdProc& p) { p.AdjustSaturation(-40); }},
          {"tint", [](TVavevOdProc& p) { p.AdjustTint(60); }},
          {"colorize", [](TVavevOdProc& p) { p.Colorize(200, 50, 1.1); }},
      },
      *src);
}

TEST(CallOrder, FiltersGeometryAndReductionsKeepNothingOfTheCallBefore)
{
  // Kernels that keep plans, tables, windows or work images: 3x3 presets, median and Wallis
  // windows, morphology, edge maps, the Fourier round trip, rotations and distortions, palette
  // reductions and dithering.
  auto src = Picture(130, 90, 4);
  ExpectProcOrderFree(
      {
          {"preset 0", [](TVavevOdProc& p) { p.ApplyFilterPreset(0); }},
          {"preset 3", [](TVavevOdProc& p) { p.ApplyFilterPreset(3); }},
          {"median 5x3", [](TVavevOdProc& p) { p.MedianFilter(5, 3, 0, 0, 100, 0, mfMedianFilter); }},
          {"median sharpen 3x7", [](TVavevOdProc& p) { p.MedianFilter(3, 7, 0, 0, 60, 0, mfSharpen); }},
          {"wallis 9x9", [](TVavevOdProc& p) { p.WallisFilter(9, 9, 120, 40, 10, 50, 200, false); }},
          {"wallis 5x5 threshold", [](TVavevOdProc& p) { p.WallisFilter(5, 5, 100, 30, 5, 30, 150, true); }},
          {"maximum 2", [](TVavevOdProc& p) { p.Maximum(2); }},
          {"closing 1", [](TVavevOdProc& p) { p.Closing(1); }},
          {"edges", [](TVavevOdProc& p) { p.EdgeDetect_ShenCastan(0.9, 0.45, 7, 0, true); }},
          {"auto sharp", [](TVavevOdProc& p) { p.AutoSharp(12, 0.5); }},
          {"enhance 1", [](TVavevOdProc& p) { p.AutoVavevOdhance1(30, 10, 5, 6); }},
          {"enhance 2", [](TVavevOdProc& p) { p.AutoVavevOdhance2(3, 0, 1.5, 60, true); }},
          {"fourier 64",
           [](TVavevOdProc& p) {
             // If no transform image is created the picture stays as it was, and the case still
             // compares equal bytes. The transform image is freed when the if statement ends.
             if (auto ft = p.FTCreateImage(ieitRGB, 64, 64)) p.FTConvertFrom(ft.get());
           }},
          {"fourier 32x16",
           [](TVavevOdProc& p) {
             if (auto ft = p.FTCreateImage(ieitGrayscale, 32, 16)) p.FTDisplayFrom(ft.get());
           }},
          {"rotate 17 bilinear", [](TVavevOdProc& p) { p.Rotate(17, true, ierBilinear, 0x00FF00); }},
          {"rotate -33 bicubic", [](TVavevOdProc& p) { p.Rotate(-33, true, ierBicubic, 0x0000FF); }},
          {"rotate 5 fast", [](TVavevOdProc& p) { p.Rotate(5, true, ierFast, 0); }},
          {"lens", [](TVavevOdProc& p) { p.Lens(60, 40, 70, 50, 1.7); }},
          {"wave", [](TVavevOdProc& p) { p.Wave(5, 23, 10, false); }},
          {"bump",
           [](TVavevOdProc& p) {
             p.BumpMapping(30, 20, 50, 40, 60, TRGB{255, 240, 200});
           }},
          {"radial stretch",
           [](TVavevOdProc& p) { p.RadialStretch(0.1, -0.2, 0, 1, 0, 0, 0, 1, -0.1, 0.1, 0, 1); }},
          {"64 colours", [](TVavevOdProc& p) { p.ConvertTo(64); }},
          {"16 colours dithered", [](TVavevOdProc& p) { p.ConvertTo(16, ieOrdered); }},
          {"1 bit floyd", [](TVavevOdProc& p) { p.ConvertToBW_FloydSteinberg(); }},
          {"1 bit ordered", [](TVavevOdProc& p) { p.ConvertToBWOrdered(); }},
          {"soft shadow", [](TVavevOdProc& p) { p.AddSoftShadow(3, 4, 4); }},
      },
      *src);
}

TEST(CallOrder, TheRememberedHsvShiftEqualsThePixelByPixelOne)
{
  // A large region remembers colours by their 0..99 channel steps; tiles below the threshold
  // shift each pixel. Both must give the same bytes.
  auto whole = Noise(320, 256, ie24RGB, false, 11);
  // The copy must be made before whole is shifted, since both runs have to start from the same
  // pixels.
  TIEBitmap tiled;
  tiled.Assign(whole.get());
  // 320 x 256 is 81920 pixels, above the 65536 threshold; each 80 x 64 tile below has 5120. The 16
  // tiles cover the image without overlapping, so no pixel is shifted twice.
  _HSVvar(whole.get(), 77, 15, -12, 0, 0, 320, 256, nullptr, nullptr);
  for (int y = 0; y < 256; y += 64)
    for (int x = 0; x < 320; x += 80)
      _HSVvar(&tiled, 77, 15, -12, x, y, x + 80, y + 64, nullptr, nullptr);
  EXPECT_TRUE(ImageBytes(*whole) == ImageBytes(tiled));
}

namespace {

// An overload for the platform's bitmap, told apart from the one above by its first argument.
void Picture(TBitmap* B, int W, int H, int Seed)
{
  B->SetPixelFormat(pf24bit);
  B->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    // x counts bytes, not pixels, so the three channels of a pixel differ. With seed 1, x = 10 and
    // y = 3 give 40 ^ 24 = 48. Seeds 1, 2 and 5 use different multipliers, which keeps the three
    // test pictures distinct.
    auto* p = static_cast<uint8_t*>(B->ScanLine(y));
    for (int x = 0; x < W * 3; ++x)
      p[x] = static_cast<uint8_t>((x * (Seed + 3)) ^ (y * (Seed + 7)));
  }
}

// Copies three bytes a pixel, so B must be 24-bit. Any padding at a row's end is left out, as its
// content is not part of the picture.
TBytes FrameBytes(TBitmap& B)
{
  TBytes out;
  for (int y = 0; y < B.Height(); ++y)
    Append(out, B.ScanLine(y), size_t(B.Width()) * 3);
  return out;
}

bool RandomKind(int Kind)
{
  // An entry without a name becomes an empty string, matches none of the words and is therefore
  // tested.
  const std::string name = IETransitionList[Kind].Name ? IETransitionList[Kind].Name : "";
  // These draw random cells: each frame adds to the ones before by design.
  for (const char* word : {"Random", "Shredded", "Speckled"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

} // namespace

TEST(CallOrder, ATransitionFrameDependsOnItsStepAloneAndNotOnTheLastTransition)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 96, 64);
  view->GetIEBitmap()->Allocate(96, 64, ie24RGB);
  TBitmap before, after, other;
  Picture(&before, 96, 64, 1);
  Picture(&after, 96, 64, 2);
  Picture(&other, 96, 64, 5);
  // Kinds count from 1 up to and including the list's count, and the same number indexes the list
  // and is cast to the transition type.
  for (int kind = 1; kind <= IETransitionListCount; ++kind) {
    if (RandomKind(kind)) continue;
    SCOPED_TRACE(std::string(IETransitionList[kind].Name ? IETransitionList[kind].Name : "?"));
    const auto type = static_cast<TIETransitionType>(kind);
    // Each step is reached by three routes: as the first frame after preparing, after an earlier
    // frame (100 or 233, from step / 3), and after the same kind of transition has run on other
    // pictures. The first is the reference for the other two.
    for (int step : {300, 700}) {
      TBitmap alone, later, afterOther;
      view->PrepareTransitionBitmap(&before, &after, type);
      view->CreateTransitionBitmapFrame(step, &alone);
      // An earlier frame of the same transition, then this one.
      view->PrepareTransitionBitmap(&before, &after, type);
      TBitmap scratch;
      view->CreateTransitionBitmapFrame(step / 3, &scratch);
      view->CreateTransitionBitmapFrame(step, &later);
      EXPECT_TRUE(FrameBytes(alone) == FrameBytes(later)) << "after an earlier frame, step " << step;
      // A transition of other pictures played to its end, then this one prepared afresh.
      view->PrepareTransitionBitmap(&other, &before, type);
      view->CreateTransitionBitmapFrame(1000, &scratch);
      view->PrepareTransitionBitmap(&before, &after, type);
      view->CreateTransitionBitmapFrame(step, &afterOther);
      EXPECT_TRUE(FrameBytes(alone) == FrameBytes(afterOther)) << "after another transition, step " << step;
    }
  }
}

namespace {
// Inherits the constructors so that PlaceTestView can build it just as it builds the base view.
struct TPaintView : TVavevOdView
{
  using TVavevOdView::TVavevOdView;
};

TBytes BufferBytes(TBitmap* B)
{
  TBytes out;
  for (int y = 0; y < B->Height(); ++y)
    for (int x = 0; x < B->Width(); ++x) {
      const uint32_t p = B->GetPixel(x, y);
      Append(out, &p, sizeof p);
    }
  return out;
}
} // namespace

TEST(CallOrder, TheViewPaintsTheSameAfterAZoomChangeAndBack)
{
  std::unique_ptr<TCustomControl> form;
  auto* view = PlaceTestView<TPaintView>(form, 160, 120);
  view->SetBounds(0, 0, 160, 120);
  form->Show();
  auto pic = Picture(300, 200, 3);
  view->GetIEBitmap()->Assign(pic.get());
  view->Update();
  for (TResampleFilter filter : {rfNone, rfFastLinear, rfLanczos3}) {
    view->SetZoomFilter(filter);
    // One reduction, the natural size and one enlargement, as each may take another path through
    // the painting.
    for (double zoom : {37.0, 100.0, 250.0}) {
      SCOPED_TRACE(testing::Message() << "filter " << int(filter) << " zoom " << zoom);
      view->SetZoom(zoom);
      // Zoom, scroll and paint follow in the same order in both passes, so any effect the zoom has
      // on the scroll position is alike in each.
      view->SetViewXY(17, 9);
      view->PaintRect(view->ClientRect());
      const TBytes first = BufferBytes(view->BackBuffer());
      // None of these equals a zoom under test, so each detour is a real change, and it moves the
      // scroll as well. The same view is used throughout: the check after 800 also follows the
      // detours to 13 and 160.
      for (double other : {13.0, 160.0, 800.0}) {
        view->SetZoom(other);
        view->SetViewXY(40, 3);
        view->PaintRect(view->ClientRect());
        view->SetZoom(zoom);
        view->SetViewXY(17, 9);
        view->PaintRect(view->ClientRect());
        EXPECT_TRUE(BufferBytes(view->BackBuffer()) == first) << "after zoom " << other;
      }
    }
  }
}
