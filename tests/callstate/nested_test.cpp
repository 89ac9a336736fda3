// A progress handler may load or save another picture on the same thread (a preview, a
// thumbnail): what a reader or writer keeps per thread between its steps must not be taken by
// that inner call. The outer load gives the pixels, and the outer save the bytes, it gives
// with no handler.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/core/ieqrotate.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

struct TFormatCase
{
  std::string Name;
  TIEFileFormat Format;
  TIEPixelFormat Pixels;
  // Adjusts the writer's settings before the save; null keeps the defaults.
  std::function<void(TIOParamsVals&)> Params;
  bool Read = true; // false: a format this library writes only
};

// Draws a picture fixed by size, format and seed and returns the file written from it. Equal
// arguments give the same picture, so a difference between two results comes from the writing.
TBytes Save(const TFormatCase& C, int W, int H, int Seed, const TIEProgressEvent& Progress = nullptr)
{
  TIEBitmap b;
  DrawPicture(b, W, H, C.Pixels, false, Seed);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  // Settings are changed after the bitmap is attached and before the save starts.
  if (C.Params) C.Params(*io.Params());
  io.OnProgress = Progress;
  TMemoryStream s;
  io.SaveToStream(&s, C.Format);
  return StreamBytes(s);
}

// Reads File as the given Format and returns the pixels. Without a handler it gives the reference;
// with one, it is the outer load that the handler interrupts.
TBytes Load(const TBytes& File, TIEFileFormat Format, const TIEProgressEvent& Progress = nullptr)
{
  TIEBitmap b;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.OnProgress = Progress;
  TMemoryStream s;
  s.Write(File.data(), int64_t(File.size()));
  // Writing leaves the position at the end of the stream, so it has to go back to 0 or the reader
  // would find no data.
  s.SetPosition(0);
  io.LoadFromStreamFormat(&s, Format);
  return ImageBytes(b);
}

const std::vector<TFormatCase>& Cases()
{
  // A format appears several times when its variants take different coding paths, such as the TIFF
  // compressions or interlaced PNG. The fax compressions and WBMP hold one bit per pixel, hence
  // ie1g for them.
  static const std::vector<TFormatCase> cases = {
      {"BMP", ioBMP, ie24RGB, nullptr},
      {"BMP RLE", ioBMP, ie8p, [](TIOParamsVals& p) { p.BMP_COMPRESSION = ioBMP_RLE; }},
      {"PNG", ioPNG, ie24RGB, nullptr},
      {"PNG palette", ioPNG, ie8p, nullptr},
      {"JPEG", ioJPEG, ie24RGB, nullptr},
      {"TIFF deflate", ioTIFF, ie24RGB, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_DEFLATE; }},
      {"TIFF LZW", ioTIFF, ie8p, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_LZW; }},
      {"TIFF G4", ioTIFF, ie1g, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_G4FAX; }},
      {"TIFF packbits", ioTIFF, ie24RGB, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_PACKBITS; }},
      {"GIF", ioGIF, ie8p, nullptr},
      {"GIF interlaced", ioGIF, ie8p, [](TIOParamsVals& p) { p.GIF_INTERLACED = true; }},
      {"PCX", ioPCX, ie24RGB, nullptr},
      {"TGA", ioTGA, ie24RGB, nullptr},
      {"PXM", ioPXM, ie24RGB, nullptr},
      {"ICO", ioICO, ie24RGB, nullptr},
      {"J2K", ioJ2K, ie24RGB, nullptr},
      {"DCX", ioDCX, ie24RGB, nullptr},
      {"WBMP", ioWBMP, ie1g, nullptr},
      {"PNG interlaced", ioPNG, ie24RGB, [](TIOParamsVals& p) { p.PNG_INTERLACED = true; }},
      {"JPEG progressive", ioJPEG, ie24RGB, [](TIOParamsVals& p) { p.JPEG_PROGRESSIVE = true; }},
      {"TIFF JPEG", ioTIFF, ie24RGB, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_JPEG; }},
      {"TIFF G3 2D", ioTIFF, ie1g, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_G3FAX2D; }},
      {"JP2", ioJP2, ie24RGB, nullptr},
      {"PS", ioPS, ie24RGB, nullptr, false},
      {"PDF", ioPDF, ie24RGB, nullptr, false},
  };
  return cases;
}

} // namespace

TEST(NestedIO, ALoadInsideAnotherLoadsProgressLeavesItsPixels)
{
  for (const TFormatCase& c : Cases()) {
    // Formats that are only written have no reader to nest; the save test below still covers them.
    if (!c.Read) continue;
    SCOPED_TRACE(c.Name);
    // The inner pictures are larger and smaller than the outer one, in turn.
    const TBytes outer = Save(c, 61, 43, 1), bigger = Save(c, 97, 71, 2), smaller = Save(c, 13, 9, 3);
    // The reference load runs with no handler, before any nesting.
    const TBytes alone = Load(outer, c.Format);
    int calls = 0;
    const TBytes nested =
        Load(outer, c.Format, [&](TObject*, int32_t) { Load(++calls % 2 ? bigger : smaller, c.Format); });
    // Without this check a reader that never calls the handler would pass, as nothing would have
    // been nested.
    EXPECT_GT(calls, 0) << "no progress reported";
    EXPECT_TRUE(nested == alone) << FirstDifference(nested, alone);
  }
}

TEST(NestedIO, ASaveInsideAnotherSavesProgressLeavesItsBytes)
{
  for (const TFormatCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const TBytes alone = Save(c, 61, 43, 1);
    int calls = 0;
    // The first call saves a 97 x 71 picture, the second 13 x 9, and so on, around an outer one of
    // 61 x 43. The inner save uses the same format and settings, so it goes through the same
    // writer, and it has no handler, so nesting stops at one level.
    const TBytes nested = Save(c, 61, 43, 1, [&](TObject*, int32_t) {
      const bool odd = ++calls % 2;
      Save(c, odd ? 97 : 13, odd ? 71 : 9, 2);
    });
    EXPECT_GT(calls, 0) << "no progress reported";
    // PS and PDF stamp their creation time to the second: a save made after the nested one
    // stands in for the first when the clock ticked between them.
    EXPECT_TRUE(nested == alone || nested == Save(c, 61, 43, 1)) << FirstDifference(nested, alone);
  }
}

namespace {

// One image operation with its arguments fixed, so that it can be run alone, as the outer call or
// as the inner one.
struct TProcOp
{
  const char* Name;
  std::function<void(TVavevOdProc&)> Op;
};

// Kernels that keep plans, tables or work images between calls.
const std::vector<TProcOp>& ProcOps()
{
  static const std::vector<TProcOp> ops = {
      {"resample lanczos", [](TVavevOdProc& p) { p.Resample(71, 53, rfLanczos3); }},
      {"resample shrink", [](TVavevOdProc& p) { p.Resample(37, 23, rfFastLinear); }},
      {"blur 4", [](TVavevOdProc& p) { p.Blur(4); }},
      {"sharpen", [](TVavevOdProc& p) { p.Sharpen(10, 4); }},
      {"contrast", [](TVavevOdProc& p) { p.Contrast(40); }},
      {"hsv", [](TVavevOdProc& p) { p.HSVvar(40, 10, -5); }},
      {"median", [](TVavevOdProc& p) { p.MedianFilter(5, 3, 0, 0, 100, 0, mfMedianFilter); }},
      {"wallis", [](TVavevOdProc& p) { p.WallisFilter(9, 9, 120, 40, 10, 50, 200, false); }},
      {"fourier",
       [](TVavevOdProc& p) {
         // The transform is made at 64 x 64 and converted back into the attached image; if no
         // transform image is returned, the operation does nothing more.
         if (auto ft = p.FTCreateImage(ieitRGB, 64, 64)) p.FTConvertFrom(ft.get());
       }},
      {"rotate", [](TVavevOdProc& p) { p.Rotate(17, true, ierBilinear, 0x00FF00); }},
      {"64 colours", [](TVavevOdProc& p) { p.ConvertTo(64); }},
      {"1 bit floyd", [](TVavevOdProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"soft shadow", [](TVavevOdProc& p) { p.AddSoftShadow(3, 4, 4); }},
  };
  return ops;
}

// Runs one operation on a freshly drawn picture with its own processor and returns the resulting
// image. As bitmap and processor are local, an inner run can disturb an outer one only through
// state kept outside them.
TBytes RunOp(const TProcOp& Op, int W, int H, uint32_t Seed, const TIEProgressEvent& Progress = nullptr)
{
  TIEBitmap b;
  DrawPicture(b, W, H, ie24RGB, false, int(Seed));
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&b);
  // The bitmap is discarded after the run, so no undo copy is needed.
  proc.SetAutoUndo(false);
  proc.OnProgress = Progress;
  Op.Op(proc);
  return ImageBytes(b);
}

} // namespace

TEST(NestedIO, AnOperationInsideAnotherOperationsProgressLeavesItsResult)
{
  const auto& ops = ProcOps();
  for (const TProcOp& outer : ops) {
    // One reference serves all the inner operations paired with this outer one.
    const TBytes alone = RunOp(outer, 123, 91, 1);
    for (const TProcOp& inner : ops) {
      int calls = 0;
      const TBytes nested = RunOp(outer, 123, 91, 1, [&](TObject*, int32_t) {
        // A few times, on a larger and a smaller image in turn.
        if (calls >= 4) return;
        // The four nested runs use 157 x 133, 29 x 17, 157 x 133 and 29 x 17, against 123 x 91
        // outside, so kept tables or work images are asked to grow and to shrink.
        const bool odd = ++calls % 2;
        RunOp(inner, odd ? 157 : 29, odd ? 133 : 17, 2);
      });
      // The number of calls is not checked here, unlike in the load and save tests: an operation
      // that reports no progress simply compares two plain runs.
      EXPECT_TRUE(nested == alone) << outer.Name << " around " << inner.Name << ": "
                                   << FirstDifference(nested, alone);
    }
  }
}

namespace {

// A multi-image file of three pages of the writer's format, each of another size.
TBytes MultiFile(TIEFileFormat Format, int Seed)
{
  // Has to come before the first control is created.
  EnsureApplication();
  TCustomControl form(nullptr);
  auto* view = new TVavevOdMView(&form);
  // Declared after the form, so it is destroyed first, while the form that was given the view
  // still exists.
  TVavevOdMIO mio(nullptr);
  mio.SetAttachedMView(view);
  for (int i = 0; i < 3; ++i) {
    TIEBitmap b;
    // The seed also widens the pages: seed 1 gives 32 x 23, 49 x 34 and 66 x 45, seed 40 gives 71
    // x 23, 88 x 34 and 105 x 45. GIF pages are drawn with a palette, as that format stores no
    // others.
    DrawPicture(b, 31 + 17 * i + Seed, 23 + 11 * i, Format == ioGIF ? ie8p : ie24RGB, false, Seed + i);
    view->SetIEBitmap(view->AppendImage(), &b);
  }
  TMemoryStream s;
  if (Format == ioGIF)
    mio.SaveToStreamGIF(&s);
  else
    mio.SaveToStreamTIFF(&s);
  return StreamBytes(s);
}

// Loads all pages into a new view and returns them one after another. It does not set up the
// application itself; the test builds its files with MultiFile first, which does.
TBytes LoadMulti(const TBytes& File, TIEFileFormat Format, const TIEProgressEvent& Progress = nullptr)
{
  TCustomControl form(nullptr);
  auto* view = new TVavevOdMView(&form);
  TVavevOdMIO mio(nullptr);
  mio.SetAttachedMView(view);
  mio.OnProgress = Progress;
  TMemoryStream s;
  s.Write(File.data(), int64_t(File.size()));
  s.SetPosition(0);
  if (Format == ioGIF)
    mio.LoadFromStreamGIF(&s);
  else
    mio.LoadFromStreamTIFF(&s);
  TBytes out;
  // Every page is appended in order, so a lost, extra or swapped page shows as well as a wrong
  // pixel.
  for (int i = 0; i < view->GetImageCount(); ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    AppendImage(out, b);
  }
  return out;
}

} // namespace

TEST(NestedIO, AMultiImageLoadInsideAnotherLoadsProgressLeavesItsPages)
{
  for (TIEFileFormat format : {ioGIF, ioTIFF}) {
    SCOPED_TRACE(format);
    const TBytes outer = MultiFile(format, 1), inner = MultiFile(format, 40);
    const TBytes alone = LoadMulti(outer, format);
    int calls = 0;
    const TBytes nested = LoadMulti(outer, format, [&](TObject*, int32_t) {
      // Only the first six progress calls nest, which bounds the running time. Each loads the
      // other file twice, through the multi-image component and through the single-image one,
      // since either could touch what the outer load keeps.
      if (calls++ < 6) {
        LoadMulti(inner, format);
        Load(inner, format);
      }
    });
    EXPECT_GT(calls, 0) << "no progress reported";
    // Two empty results would compare equal, so the reference must hold something.
    EXPECT_FALSE(alone.empty());
    EXPECT_TRUE(nested == alone) << FirstDifference(nested, alone);
  }
}
