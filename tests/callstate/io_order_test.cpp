// Readers and writers keep nothing of the file before: loading Y after X into the same
// component and bitmap gives what loading Y alone gives, and a save with its parameters gives
// the bytes it gives alone, whatever was saved before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

// The recipe for one test file: the picture to draw and the parameters to save it with. Write
// turns it into bytes, and the loading test then works from those bytes.
struct TFile
{
  std::string Name;
  TIEFileFormat Format;
  // May be empty; Write then saves with the parameters a new component starts with.
  std::function<void(TIOParamsVals&)> Params;
  int W, H;
  // The format of the picture in memory, not of the file: "bmp 8p rle" is drawn in 24 bits and its
  // parameters ask the writer for one 8-bit sample per pixel.
  TIEPixelFormat Pixels;
  bool Alpha;
  // Shifts the green and blue patterns of DrawPicture, so pictures differ in content and not just
  // in size.
  int Seed;
};

// Draws the picture and saves it through a component of its own, so no entry's parameters reach
// another entry's file.
TBytes Write(const TFile& F)
{
  TIEBitmap b;
  DrawPicture(b, F.W, F.H, F.Pixels, F.Alpha, F.Seed);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  if (F.Params) F.Params(*io.Params());
  TMemoryStream s;
  io.SaveToStream(&s, F.Format);
  return StreamBytes(s);
}

// Loads into the caller's component, which may have loaded another file already; that reuse is
// what the test is about. The format is given by the caller.
void Load(TVavevOdIO& IO, const TBytes& File, TIEFileFormat Format)
{
  TMemoryStream s;
  s.Write(File.data(), int64_t(File.size()));
  // Writing left the position at the end of the data; the load has to start from the first byte.
  s.SetPosition(0);
  IO.LoadFromStreamFormat(&s, Format);
}

// What a caller reads after a load besides the pixels.
TBytes InfoBytes(TIOParamsVals& P)
{
  TBytes out;
  // All values are widened to int32_t, so the array has no padding bytes and can be compared raw.
  const int32_t v[] = {P.WIDTH, P.HEIGHT,     P.BITSPERSAMPLE, P.SAMPLESPERPIXEL, P.DPIX,
                       P.DPIY,  P.IMAGECOUNT, P.COLORMAPCOUNT, P.FILETYPE,        int32_t(P.HasInputICC())};
  Append(out, v, sizeof v);
  // A colour map left over from the file before shows up here as extra or different bytes, even
  // where the pixels are right.
  for (const TRGB& c : P.ColorMap)
    Append(out, &c, sizeof c);
  return out;
}

// Built once and returned by reference; the test keeps its written data in the same order and uses
// one index for both. Formats with several entries matter, since the whole parameter record is
// compared only between files of one format: the three BMP entries give six such ordered pairs,
// the single PCX entry none.
const std::vector<TFile>& Files()
{
  static const std::vector<TFile> files = {
      {"bmp 24", ioBMP, nullptr, 37, 23, ie24RGB, false, 1},
      {"bmp 8p rle", ioBMP,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 8;
         p.SAMPLESPERPIXEL = 1;
         // With "bmp 24" and "bmp 32 alpha" beside it, compression, depth and palette all change
         // between files of one format.
         p.BMP_COMPRESSION = ioBMP_RLE;
       },
       41, 19, ie24RGB, false, 2},
      {"bmp 32 alpha", ioBMP,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 8;
         p.SAMPLESPERPIXEL = 4;
       },
       30, 20, ie24RGB, true, 3},
      {"png rgba", ioPNG, nullptr, 33, 21, ie24RGB, true, 4},
      {"png gray", ioPNG,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 8;
         p.SAMPLESPERPIXEL = 1;
       },
       29, 31, ie8g, false, 5},
      {"png palette", ioPNG,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 4;
         p.SAMPLESPERPIXEL = 1;
       },
       27, 17, ie24RGB, false, 6},
      {"png 1-bit", ioPNG,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 1;
         p.SAMPLESPERPIXEL = 1;
       },
       45, 13, ie1g, false, 7},
      {"jpeg 90", ioJPEG, [](TIOParamsVals& p) { p.JPEG_QUALITY = 90; }, 40, 24, ie24RGB, false, 8},
      {"jpeg gray progressive", ioJPEG,
       [](TIOParamsVals& p) {
         p.JPEG_QUALITY = 50;
         // Paired with "jpeg 90", which sets neither progressive coding nor a colour space, so
         // leftovers of either show in the record.
         p.JPEG_PROGRESSIVE = true;
         p.JPEG_COLORSPACE = ioJPEG_GRAYLEV;
         p.SAMPLESPERPIXEL = 1;
       },
       24, 40, ie24RGB, false, 9},
      {"tiff lzw alpha", ioTIFF,
       [](TIOParamsVals& p) {
         p.TIFF_COMPRESSION = ioTIFF_LZW;
         p.SAMPLESPERPIXEL = 4;
       },
       35, 22, ie24RGB, true, 10},
      {"tiff g4", ioTIFF,
       [](TIOParamsVals& p) {
         // Group 4 fax coding works on bilevel rows, hence one bit and one sample.
         p.TIFF_COMPRESSION = ioTIFF_G4FAX;
         p.BITSPERSAMPLE = 1;
         p.SAMPLESPERPIXEL = 1;
         p.TIFF_PHOTOMETINTEPRET = ioTIFF_WHITEISZERO;
         // InfoBytes includes DPIX and DPIY, so a resolution carried over into the next file's
         // load would be seen.
         p.SetDpi(200);
       },
       64, 30, ie1g, false, 11},
      {"tiff deflate 8p", ioTIFF,
       [](TIOParamsVals& p) {
         p.TIFF_COMPRESSION = ioTIFF_DEFLATE;
         p.BITSPERSAMPLE = 8;
         p.SAMPLESPERPIXEL = 1;
         p.TIFF_PHOTOMETINTEPRET = ioTIFF_RGBPALETTE;
       },
       26, 26, ie24RGB, false, 12},
      {"gif transparent interlaced", ioGIF,
       [](TIOParamsVals& p) {
         // "gif plain" sets none of these three, so loading it after this file tests that the
         // flags are reset.
         p.GIF_TRANSPARENT = true;
         p.GIF_TRANSPCOLOR = TRGB{0, 0, 0};
         p.GIF_INTERLACED = true;
       },
       31, 29, ie24RGB, false, 13},
      {"gif plain", ioGIF, nullptr, 23, 37, ie24RGB, false, 14},
      {"pcx", ioPCX, nullptr, 30, 18, ie24RGB, false, 15},
      {"tga alpha", ioTGA, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 4; }, 28, 16, ie24RGB, true, 16},
      {"tga gray", ioTGA,
       [](TIOParamsVals& p) {
         p.TGA_GRAYLEVEL = true;
         p.TGA_COMPRESSED = false;
       },
       16, 28, ie24RGB, false, 17},
      {"ppm", ioPXM, nullptr, 21, 14, ie24RGB, false, 18},
      {"pbm", ioPXM,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 1;
         p.SAMPLESPERPIXEL = 1;
       },
       40, 10, ie1g, false, 19},
      {"ico", ioICO, nullptr, 32, 32, ie24RGB, true, 20},
  };
  return files;
}

} // namespace

TEST(IOCallOrder, ALoadKeepsNothingOfTheFileLoadedBefore)
{
  const auto& files = Files();
  std::vector<TBytes> data;
  std::vector<std::string> names;
  for (const TFile& f : files) {
    // Each file is written once, on a thread of its own, and the same bytes then serve every load
    // of it; a difference between loads cannot come from the writer.
    data.push_back(OnFreshThread([&] { return Write(f); }));
    // Stops the test here, as the later comparisons would say nothing about a file without
    // content.
    ASSERT_FALSE(data.back().empty()) << f.Name;
    names.push_back(f.Name);
  }
  // The 20 files give 20 loads alone and 20 * 19 = 380 ordered pairs, each run on a fresh thread.
  // The lambda may capture by reference because that thread is joined before the next run begins.
  ExpectOrderFree(names, [&](int b, int a) {
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    // With a = -1 this step is skipped, which gives the reference result. Otherwise both loads
    // share the component and the bitmap, so state kept in either can show.
    if (a >= 0) Load(io, data[size_t(a)], files[size_t(a)].Format);
    Load(io, data[size_t(b)], files[size_t(b)].Format);
    TBytes out = ImageBytes(image);
    const TBytes info = InfoBytes(*io.Params());
    Append(out, info.data(), info.size());
    // After a file of the same format the whole record must match: the reader sets every field
    // of its format, also those the file before had and this one lacks.
    if (a >= 0 && files[size_t(a)].Format == files[size_t(b)].Format) {
      // The reference record comes from a new component and bitmap that have loaded only file b.
      TIEBitmap fresh;
      TVavevOdIO alone(nullptr);
      alone.SetAttachedIEBitmap(&fresh);
      Load(alone, data[size_t(b)], files[size_t(b)].Format);
      EXPECT_TRUE(ParamsBytes(*io.Params()) == ParamsBytes(*alone.Params()))
          << files[size_t(b)].Name << " after " << files[size_t(a)].Name << ": parameter record";
    }
    return out;
  });
}

TEST(IOCallOrder, ASaveGivesTheBytesOfItsOwnParameters)
{
  // Saves of one image by one component, each with its own parameters set before it.
  struct TSave
  {
    const char* Name;
    TIEFileFormat Format;
    std::function<void(TIOParamsVals&)> Params;
  };
  // Makes a parameter setter for a given depth and sample count. The inner lambda must copy Bps
  // and Spp, because it is called long after bits has returned.
  auto bits = [](int Bps, int Spp) {
    return [=](TIOParamsVals& p) {
      p.BITSPERSAMPLE = Bps;
      p.SAMPLESPERPIXEL = Spp;
    };
  };
  const std::vector<TSave> saves = {
      {"jpeg 20", ioJPEG, [](TIOParamsVals& p) { p.JPEG_QUALITY = 20; }},
      {"jpeg 95 optimal", ioJPEG,
       [](TIOParamsVals& p) {
         p.JPEG_QUALITY = 95;
         p.JPEG_OPTIMALHUFFMAN = true;
       }},
      {"jpeg progressive", ioJPEG,
       [](TIOParamsVals& p) {
         p.JPEG_QUALITY = 60;
         p.JPEG_PROGRESSIVE = true;
       }},
      {"png 9 paeth", ioPNG,
       [](TIOParamsVals& p) {
         p.PNG_COMPRESSION = 9;
         p.PNG_FILTER = ioPNG_FILTER_PAETH;
       }},
      {"png 1 interlaced", ioPNG,
       [](TIOParamsVals& p) {
         p.PNG_COMPRESSION = 1;
         p.PNG_INTERLACED = true;
       }},
      {"png 4-bit", ioPNG, bits(4, 1)},
      {"tiff lzw", ioTIFF, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_LZW; }},
      {"tiff deflate", ioTIFF, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_DEFLATE; }},
      {"tiff packbits", ioTIFF, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_PACKBITS; }},
      {"tiff jpeg", ioTIFF,
       [](TIOParamsVals& p) {
         p.TIFF_COMPRESSION = ioTIFF_JPEG;
         p.TIFF_JPEGQUALITY = 40;
       }},
      {"tiff g4", ioTIFF,
       [](TIOParamsVals& p) {
         p.TIFF_COMPRESSION = ioTIFF_G4FAX;
         p.BITSPERSAMPLE = 1;
         p.SAMPLESPERPIXEL = 1;
       }},
      {"gif", ioGIF, nullptr},
      {"gif interlaced transparent", ioGIF,
       [](TIOParamsVals& p) {
         p.GIF_INTERLACED = true;
         p.GIF_TRANSPARENT = true;
       }},
      {"bmp 24", ioBMP, bits(8, 3)},
      {"bmp 8 rle", ioBMP,
       [](TIOParamsVals& p) {
         p.BITSPERSAMPLE = 8;
         p.SAMPLESPERPIXEL = 1;
         p.BMP_COMPRESSION = ioBMP_RLE;
       }},
      {"bmp 4", ioBMP, bits(4, 1)},
      {"pcx", ioPCX, nullptr},
      {"tga rle", ioTGA, [](TIOParamsVals& p) { p.TGA_COMPRESSED = true; }},
      {"tga gray", ioTGA,
       [](TIOParamsVals& p) {
         p.TGA_COMPRESSED = false;
         p.TGA_GRAYLEVEL = true;
       }},
      {"pgm", ioPXM, bits(8, 1)},
      {"ps", ioPS, nullptr},
      {"pdf", ioPDF, nullptr},
  };
  std::vector<std::string> names;
  for (const auto& s : saves)
    names.emplace_back(s.Name);
  auto save = [&](TVavevOdIO& io, const TSave& s) {
    // Back to defaults first, so settings of the save before cannot explain a difference. Without
    // it "jpeg progressive" after "jpeg 95 optimal" would still have JPEG_OPTIMALHUFFMAN set and
    // could rightly give other bytes.
    io.Params()->SetDefaultParams();
    if (s.Params) s.Params(*io.Params());
    TMemoryStream out;
    io.SaveToStream(&out, s.Format);
    // The creation time is blanked here, so reference and later results are treated alike.
    return Undated(StreamBytes(out));
  };
  // Both saves go through one component and one image, so a writer that alters the picture or
  // keeps something in the component changes the second result. The bytes of the first save are
  // dropped.
  ExpectOrderFree(names, [&](int b, int a) {
    TIEBitmap image;
    DrawPicture(image, 70, 45, ie24RGB, false, 3);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    if (a >= 0) save(io, saves[size_t(a)]);
    return save(io, saves[size_t(b)]);
  });
  // A save writes nothing back that the next save with the same record would read.
  for (const TSave& s : saves) {
    TIEBitmap image;
    DrawPicture(image, 70, 45, ie24RGB, false, 3);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    // save sets the defaults and the entry's own parameters, then writes.
    const TBytes first = save(io, s);
    TMemoryStream again;
    // Saves directly, not through save, which would reset the record and so hide what the first
    // save left in it. This also covers an entry following itself, a pair that ExpectOrderFree
    // skips by default.
    io.SaveToStream(&again, s.Format);
    EXPECT_TRUE(Undated(StreamBytes(again)) == first) << s.Name << " saved twice";
  }
}
