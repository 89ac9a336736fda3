// Work copies and inputs whose rows may be mapped from a temporary file (one row at a time, an
// address valid until the next row of that image is asked for) give the bytes they give in
// memory: the pattern search, layer merges where two inputs are one bitmap, and the TIFF reader
// writing into an image kept in a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iemask.h"
#include "imaging/formats/tiff.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/iecompare.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ielayermerge.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/codecs/codec_helpers.h"

namespace {

struct TCase
{
  const char* Name;
  std::function<TBytes()> Run;
};

void ExpectCasesSameInFiles(const std::vector<TCase>& Cases)
{
  std::vector<std::string> names;
  for (const TCase& c : Cases)
    names.emplace_back(c.Name);
  ExpectSameInFiles(names, [&](int b, int) { return Cases[size_t(b)].Run(); });
}

// The search over Image for a piece of itself cut at (x, y); the rectangle found and the image
// with the outlines of every match drawn on it.
TBytes Search(TIEPixelFormat Format, int x, int y, int w, int h, int Steps)
{
  TIEBitmap image(41, 29, ie24RGB);
  FillRandom(image, 11, false);
  if (Format != ie24RGB) image.SetPixelFormat(Format);
  TIEBitmap pattern(w, h, Format);
  image.CopyRectTo(&pattern, x, y, 0, 0, w, h);
  TRect found{};
  TBytes out;
  AppendValue(out, IEPatternSearch(&image, &pattern, found, 0.9, Steps));
  AppendValue(out, found);
  AppendImage(out, image);
  return out;
}

} // namespace

TEST(MappedRows, PatternSearchFindsTheSameInFiles)
{
  ExpectCasesSameInFiles({
      {"colour, one size", [] { return Search(ie24RGB, 12, 9, 10, 7, 0); }},
      {"colour, growing", [] { return Search(ie24RGB, 3, 4, 8, 6, 4); }},
      {"gray, growing", [] { return Search(ie8g, 20, 11, 9, 9, 3); }},
  });
}

namespace {

// A layer of its own bitmap (W x H, random pixels and alpha) or showing another layer's.
std::unique_ptr<TIELayer> Layer(int W, int H, uint32_t Seed)
{
  auto l = std::make_unique<TIELayer>(nullptr, nullptr, false);
  l->Bitmap()->Allocate(W, H, ie24RGB);
  FillRandom(*l->Bitmap(), Seed, true);
  return l;
}

std::unique_ptr<TIELayer> Sharing(TIEBitmap* Bitmap)
{
  auto l = std::make_unique<TIELayer>(nullptr, Bitmap, true);
  l->FreeBitmapOnDestroy = false;
  return l;
}

TBytes Merged(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask)
{
  TIEBitmap out;
  IELayersMerge(Lower, Upper, Mask, &out, rfNone, 0x304050, false);
  return ImageBytes(out);
}

struct TMergeView : TVavevOdView
{
  using TVavevOdView::TVavevOdView;
};

// A view's second layer merged with itself: what the view shows afterwards.
TBytes ViewMergesALayerWithItself()
{
  EnsureApplication();
  TCustomControl form(nullptr);
  form.SetBounds(0, 0, 120, 90);
  auto* view = new TMergeView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 120, 90);
  view->GetIEBitmap()->Allocate(40, 30, ie24RGB);
  FillRandom(*view->GetIEBitmap(), 31, false);
  view->LayersAdd();
  view->GetIEBitmap()->Allocate(25, 17, ie24RGB);
  FillRandom(*view->GetIEBitmap(), 32, true);
  view->CurrentLayer()->PosX = 6;
  view->CurrentLayer()->PosY = 4;
  view->CurrentLayer()->Transparency = 190;
  view->LayersMerge(1, 1, false);
  TBytes out;
  AppendValue(out, view->LayersCount());
  for (int i = 0; i < view->LayersCount(); ++i)
    AppendImage(out, *view->Layers(i)->Bitmap());
  return out;
}

} // namespace

TEST(MappedRows, LayersThatShareABitmapMergeTheSameInFiles)
{
  ExpectCasesSameInFiles({
      {"a layer over itself",
       [] {
         auto l = Layer(23, 9, 1);
         l->Transparency = 200;
         return Merged(l.get(), l.get(), nullptr);
       }},
      {"two layers of one bitmap, apart, multiplied",
       [] {
         auto lower = Layer(19, 13, 2);
         auto upper = Sharing(lower->Bitmap());
         upper->PosX = 5;
         upper->PosY = 3;
         upper->Operation = ielMul;
         return Merged(lower.get(), upper.get(), nullptr);
       }},
      {"a mask that is the upper layer's alpha channel",
       [] {
         auto lower = Layer(21, 11, 3);
         auto upper = Layer(21, 11, 4);
         upper->PosY = 2;
         auto mask = Sharing(upper->Bitmap()->GetAlphaChannel());
         mask->IsMask = true;
         mask->PosY = 2;
         return Merged(lower.get(), upper.get(), mask.get());
       }},
      {"the view merges a layer with itself", ViewMergesALayerWithItself},
  });
}

namespace {

struct TTiffKind
{
  const char* Name;
  TIEPixelFormat Format;
  bool Alpha;
  TIOTIFFCompression Compression;
  int Bits, Samples;
  TIOTIFFPhotometInterpret Photometric;
};

std::vector<uint8_t> TiffOf(const TTiffKind& K)
{
  TIEBitmap b(37, 23, ie24RGB);
  FillRandom(b, 41, K.Alpha);
  // White rows: zero samples for CMYK and white-is-zero pages, which the reader copies from the
  // blank row it converts once.
  for (int y = 5; y < 8; ++y)
    for (int x = 0; x < 37; ++x)
      b.SetPixels_ie24RGB(x, y, TRGB{255, 255, 255});
  if (K.Format != ie24RGB) b.SetPixelFormat(K.Format);
  TIOParamsVals p(nullptr);
  p.TIFF_COMPRESSION = K.Compression;
  p.BITSPERSAMPLE = K.Bits;
  p.SAMPLESPERPIXEL = K.Samples;
  p.TIFF_PHOTOMETINTEPRET = K.Photometric;
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIFFWriteStream(&m, false, &b, p, pr);
  EXPECT_FALSE(aborting.load()) << K.Name;
  const auto* d = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(d, d + m.Size());
}

// The page read into a bitmap kept in memory or in a temporary file: its bytes and its mask.
TBytes ReadTiff(const std::vector<uint8_t>& File, TIELocation Location)
{
  TIEBitmap b;
  b.SetMinFileSize(Location == ieFile ? 0 : INT32_MAX);
  TMemoryStream m;
  m.WriteBuffer(File.data(), int64_t(File.size()));
  m.SetPosition(0);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TIOParamsVals params(nullptr);
  int32_t pages = 0;
  std::unique_ptr<TIEMask> mask;
  std::string error;
  TIFFReadStream(&b, &m, pages, &params, p, false, mask, true, false, false, &error);
  EXPECT_FALSE(aborted.load()) << error;
  EXPECT_EQ(int(b.Location()), int(Location));
  TBytes out = ImageBytes(b);
  if (mask)
    for (int y = 0; y < mask->Height(); ++y)
      Append(out, mask->GetScanLine(y), size_t(mask->RowLen()));
  return out;
}

} // namespace

TEST(MappedRows, TheTiffReaderWritesTheSamePixelsIntoAnImageInAFile)
{
  const TTiffKind kinds[] = {
      {"rgb", ie24RGB, false, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB},
      {"rgb with alpha, lzw", ie24RGB, true, ioTIFF_LZW, 8, 3, ioTIFF_RGB},
      {"gray, deflate", ie8g, false, ioTIFF_DEFLATE, 8, 1, ioTIFF_BLACKISZERO},
      {"palette, packbits", ie8p, false, ioTIFF_PACKBITS, 8, 1, ioTIFF_RGB},
      {"4-bit gray", ie24RGB, false, ioTIFF_LZW, 4, 1, ioTIFF_RGB},
      {"bilevel, group 4", ie1g, false, ioTIFF_G4FAX, 1, 1, ioTIFF_RGB},
      {"cmyk, lzw", ie24RGB, false, ioTIFF_LZW, 8, 4, ioTIFF_CMYK},
      {"gray, white is zero", ie8g, false, ioTIFF_PACKBITS, 8, 1, ioTIFF_WHITEISZERO},
  };
  for (const TTiffKind& k : kinds) {
    const std::vector<uint8_t> file = TiffOf(k);
    const TBytes inMemory = ReadTiff(file, ieMemory), inFile = ReadTiff(file, ieFile);
    EXPECT_TRUE(inFile == inMemory) << k.Name << ": " << FirstDifference(inFile, inMemory);
    // In tiles of 16 x 16, three across a row: each tile writes a part of the rows it covers.
    const std::string strips = Scratch("strips.tif"), tiles = Scratch("tiles.tif");
    WriteBytes(strips, file);
    ASSERT_EQ(RunTool("tiffcp -t -w 16 -l 16 " + strips + " " + tiles), 0) << k.Name;
    const std::vector<uint8_t> tiled = FileBytes(tiles);
    const TBytes tiledInFile = ReadTiff(tiled, ieFile);
    EXPECT_TRUE(tiledInFile == inMemory) << k.Name << " in tiles: " << FirstDifference(tiledInFile, inMemory);
  }
}

namespace {

TBytes Rotated(TIEPixelFormat Format, bool Alpha, double Angle, bool AntiAlias)
{
  TIEBitmap b(37, 26, ie24RGB);
  FillRandom(b, 51, Alpha);
  if (Format != ie24RGB) b.SetPixelFormat(Format);
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&b);
  proc.SetAutoUndo(false);
  proc.Rotate(Angle, AntiAlias, ierFast, 0x00FF00);
  return ImageBytes(b);
}

} // namespace

TEST(MappedRows, QuarterTurnsOfTheShearRotationTurnTheSameInFiles)
{
  // Angles past 45 degrees are first turned by quarters into a new image, which a file may hold.
  ExpectCasesSameInFiles({
      {"colour 90", [] { return Rotated(ie24RGB, false, 90, false); }},
      {"colour with alpha -120 antialiased", [] { return Rotated(ie24RGB, true, -120, true); }},
      {"gray 270", [] { return Rotated(ie8g, false, 270, false); }},
      {"palette 180", [] { return Rotated(ie8p, false, 180, false); }},
  });
}
