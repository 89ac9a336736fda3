// Every table that names a built-in format agrees with the format's row (TIEBuiltinFormat): the
// registry and the graphic classes by extension, detection by content from small samples, the
// record's type text, the parameters dialog's pages and the save dialog's fixed filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/iegraphicclasses.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tests/codecs/codec_helpers.h"
#include "tests/core/tempdir.h"

namespace {

using TBytes = std::vector<uint8_t>;

std::unique_ptr<TIEBitmap> Picture()
{
  auto b = std::make_unique<TIEBitmap>(16, 12, ie24RGB);
  for (int y = 0; y < 12; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < 16 * 3; ++x)
      row[x] = uint8_t(x * 5 + y * 20);
  }
  return b;
}

TBytes StreamBytes(TMemoryStream& M)
{
  const auto* p = static_cast<const uint8_t*>(M.Memory());
  return TBytes(p, p + M.Size());
}

// Small samples of each format with content tests, by file type: what our writers make (with
// and without the I/O component's stream headers), and for the formats we do not write, a
// hand-made header or a kept input.
std::map<int32_t, std::vector<TBytes>> Samples()
{
  std::map<int32_t, std::vector<TBytes>> samples;
  const auto image = Picture();
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->Probes[0].Test == nullptr) continue;
    for (const bool headers : {false, true}) {
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(image.get());
      io.StreamHeaders = headers;
      TMemoryStream m;
      io.SaveToStream(&m, f->FileType);
      if (!io.Aborting && m.Size() > 0) samples[f->FileType].push_back(StreamBytes(m));
    }
  }
  // Samples that also pass a test that runs later, so that its place shows: a TIFF of JPEG
  // strips (JPEG's marker search), a camera's TIFF-structured file (camera RAW's parse), and
  // the directory of a 256 x 256 icon of 32 bits (TGA's plausible header).
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(image.get());
  io.Params()->TIFF_COMPRESSION = ioTIFF_JPEG;
  TMemoryStream jpegTiff;
  io.SaveToStream(&jpegTiff, ioTIFF);
  samples[ioTIFF].push_back(StreamBytes(jpegTiff));
  samples[ioTIFF].push_back(FileBytes(std::string(IE_TEST_DATA) + "/../fuzz/corpus/camraw/d1x.nef"));
  samples[ioICO].push_back({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 0x28, 0, 4, 0, 22, 0, 0, 0, 0});
  // The older PCX stream header: "PCX", a zero, the file.
  TBytes pcx = {'P', 'C', 'X', 0};
  const TBytes& plainPcx = samples.at(ioPCX).front();
  pcx.insert(pcx.end(), plainPcx.begin(), plainPcx.end());
  samples[ioPCX].push_back(pcx);
  // A cursor is an icon file of type 2.
  for (TBytes cur : samples.at(ioICO)) {
    cur[2] = 2;
    samples[ioCUR].push_back(cur);
  }
  // A metafile header (type 1, 9 words, version 3) and its end record.
  samples[ioWMF].push_back({1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0});
  // An enhanced metafile's header record: type 1, " EMF" at 40.
  TBytes emf(108, 0);
  emf[0] = 1;
  emf[4] = 108;
  std::memcpy(emf.data() + 40, " EMF", 4);
  samples[ioEMF].push_back(emf);
  samples[ioAVI].push_back({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
  samples[ioRAW].push_back(FileBytes(std::string(IE_TEST_DATA) + "/../fuzz/corpus/camraw/small.crw"));
  return samples;
}

class FormatRows : public ::testing::Test
{
protected:
  void SetUp() override { IEEnsureInitialized(); }
};

// Each extension of a row names it in the registry; each extension of its graphic class is one
// of its own and loads through a class of its file type, registered under its name.
TEST_F(FormatRows, ExtensionsNameTheirRowInTheRegistryAndTheGraphicClasses)
{
  IERegisterFormats();
  const std::vector<TFileFormat> graphics = TPicture::FileFormats();
  int classes = 0;
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->Name == nullptr) continue;
    SCOPED_TRACE(f->Name);
    const std::vector<std::string> exts = SplitText(f->Extensions, ';');
    for (const std::string& ext : exts) {
      const TIEFileFormatInfo* info = IEFileFormatGetInfo2(ext);
      ASSERT_NE(info, nullptr) << ext;
      EXPECT_EQ(info->FileType, f->FileType) << ext;
      EXPECT_EQ(info->FullName, f->Name);
      EXPECT_EQ(info->DialogPage, f->DialogPage);
    }
    if (f->GraphicClass == nullptr) continue;
    ++classes;
    const char* graphicExts = f->GraphicExtensions != nullptr ? f->GraphicExtensions : f->Extensions;
    for (const std::string& ext : SplitText(graphicExts, ';')) {
      EXPECT_NE(std::find(exts.begin(), exts.end(), ext), exts.end()) << ext << " is not the row's";
      const TGraphicClass cls = TPicture::GraphicClassOfExtension(ext);
      ASSERT_EQ(cls, f->GraphicClass()) << ext;
      const std::unique_ptr<TGraphic> g(cls->Create());
      ASSERT_NE(dynamic_cast<TIEGraphicBase*>(g.get()), nullptr) << ext;
      EXPECT_EQ(static_cast<TIEGraphicBase*>(g.get())->FileType(), f->FileType) << ext;
      for (const TFileFormat& r : graphics) {
        if (r.Extension == ext) {
          EXPECT_EQ(r.Description, f->Name) << ext;
        }
      }
    }
  }
  EXPECT_EQ(classes, 10);
  IEUnregisterFormats();
}

// The graphic classes used to miss extensions their rows name and spelled one name otherwise.
TEST_F(FormatRows, GraphicClassesTakeEveryExtensionOfTheirRow)
{
  IERegisterFormats();
  const struct
  {
    const char* Ext;
    TGraphicClass Class;
  } cases[] = {{"jif", TIEJpegImage::StaticClass()}, {"xif", TIETIFFImage::StaticClass()},
               {"pnm", TIEPXMImage::StaticClass()},  {"jpx", TIEJP2Image::StaticClass()},
               {"jpf", TIEJP2Image::StaticClass()},  {"dib", TIEBMPImage::StaticClass()}};
  for (const auto& c : cases)
    EXPECT_EQ(TPicture::GraphicClassOfExtension(c.Ext), c.Class) << c.Ext;
  EXPECT_EQ(TPicture::GraphicClassOfExtension("bmp"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassOfExtension("ico"), nullptr);
  for (const TFileFormat& r : TPicture::FileFormats()) {
    if (r.Extension == "PGM") {
      EXPECT_EQ(r.Description, "Portable Pixmap, GrayMap, BitMap");
    }
  }
  IEUnregisterFormats();
}

// Every content test of a row passes a sample of the row's format, and detection then names the
// row; every sample is detected as its format; the order of the tests is stated once.
TEST_F(FormatRows, EveryContentTestNamesItsRowFromASmallSample)
{
  const std::map<int32_t, std::vector<TBytes>> samples = Samples();
  std::set<int16_t> orders;
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    for (const TIEContentProbe& p : f->Probes) {
      if (p.Test == nullptr) continue;
      SCOPED_TRACE("file type " + std::to_string(f->FileType) + ", test " + std::to_string(p.Order));
      EXPECT_TRUE(orders.insert(p.Order).second) << "two tests at one place";
      EXPECT_NE(p.Order, kIERegistryProbesOrder);
      ASSERT_TRUE(samples.count(f->FileType)) << "no sample";
      int passed = 0;
      for (const TBytes& b : samples.at(f->FileType)) {
        TReadOnlyMemoryStream m(b.data(), int64_t(b.size()));
        if (!p.Test(&m)) continue;
        ++passed;
        EXPECT_EQ(m.Position(), 0);
        EXPECT_EQ(FindStreamFormat(&m), f->FileType);
      }
      EXPECT_GT(passed, 0) << "no sample passes the test";
    }
  }
  for (const auto& [type, list] : samples) {
    for (const TBytes& b : list) {
      TReadOnlyMemoryStream m(b.data(), int64_t(b.size()));
      EXPECT_EQ(FindStreamFormat(&m), type) << "a sample of file type " << type;
    }
  }
}

// The type text is the registry's name, the first extension and what the row adds; the pages
// ppAUTO shows are the row's.
TEST_F(FormatRows, TypeTextAndDialogPagesAreTheRows)
{
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    SCOPED_TRACE(f->FileType);
    TIOParamsVals p(nullptr);
    p.FILETYPE = f->FileType;
    const std::string head =
        f->Name != nullptr ? std::string(f->Name) + " (" + UpperCase(SplitText(f->Extensions, ';')[0]) + ")"
                           : "";
    EXPECT_EQ(p.GetFileTypeStr(), head + (f->TypeDetails != nullptr ? f->TypeDetails(p) : ""));
    TfIOPreviews form(nullptr);
    form.TargetParams = &p;
    EXPECT_EQ(form.SetPreviewParams(PreviewSet(ppAUTO)), f->DialogPage != 0);
    EXPECT_EQ(form.ShownPages, PreviewSet(ppAUTO) | f->DialogPage);
  }
  // What the rows add, as the record's readers have always shown it.
  TIOParamsVals p(nullptr);
  const auto text = [&](int32_t Type) {
    p.FILETYPE = Type;
    return p.GetFileTypeStr();
  };
  p.TIFF_COMPRESSION = ioTIFF_LZW;
  EXPECT_EQ(text(ioTIFF), "TIFF Bitmap (TIF) LZW");
  p.TIFF_COMPRESSION = TIOTIFFCompression(9);
  EXPECT_EQ(text(ioTIFF), "TIFF Bitmap (TIF)");
  p.GIF_INTERLACED = true;
  EXPECT_EQ(text(ioGIF), "CompuServe Bitmap (GIF) Interlaced");
  p.JPEG_COLORSPACE = ioJPEG_RGB;
  EXPECT_EQ(text(ioJPEG), "JPEG Bitmap (JPG)");
  p.JPEG_COLORSPACE = ioJPEG_CMYK;
  EXPECT_EQ(text(ioJPEG), "JPEG Bitmap (JPG) CMYK");
  p.PCX_COMPRESSION = ioPCX_UNCOMPRESSED;
  EXPECT_EQ(text(ioPCX), "PaintBrush (PCX) Uncompressed");
  p.BMP_VERSION = ioBMP_BMOS2V2;
  EXPECT_EQ(text(ioBMP), "Windows Bitmap (BMP) OS/2 v.2");
  EXPECT_EQ(text(ioPNG), "Portable Network Graphics (PNG)");
  p.TGA_COMPRESSED = true;
  EXPECT_EQ(text(ioTGA), "Targa Bitmap (TGA) Compressed");
  EXPECT_EQ(text(ioPXM), "Portable Pixmap, GrayMap, BitMap (PXM)");
  p.J2000_COLORSPACE = ioJ2000_YCbCr;
  EXPECT_EQ(text(ioJ2K), "JPEG2000 Code Stream (J2K) YCbCr");
  p.RAW_CAMERA = "Canon PowerShot";
  EXPECT_EQ(text(ioRAW), "Camera RAW (CRW) (Canon PowerShot)");
  EXPECT_EQ(text(ioAVI), "");
  // A plug-in's type has no row: no page.
  p.FILETYPE = 4096;
  TfIOPreviews form(nullptr);
  form.TargetParams = &p;
  EXPECT_FALSE(form.SetPreviewParams(PreviewSet(ppAUTO)));
}

// Each pair of the save dialog's fixed filter belongs to a row the component writes: a file
// saved under the pair's pattern is detected as that row's format.
TEST_F(FormatRows, TheSaveDialogsFixedFilterNamesWritableRows)
{
  TPrivateTempDir dir;
  const auto image = Picture();
  TSaveVavevOdDialog d(nullptr);
  const std::vector<std::string> parts = SplitText(d.Filter, '|');
  ASSERT_EQ(parts.size() % 2, 0u) << d.Filter;
  for (size_t i = 1; i < parts.size(); i += 2) {
    SCOPED_TRACE(parts[i - 1]);
    ASSERT_EQ(parts[i].rfind("*.", 0), 0u);
    const std::string ext = parts[i].substr(1);
    const TIEBuiltinFormat* row = IEBuiltinFormatOf(IEExtToFileFormat(ext));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->SaveFilter.Pairs, nullptr);
    EXPECT_NE(std::string(row->SaveFilter.Pairs).find(parts[i - 1] + "|" + parts[i]), std::string::npos);
    const std::string name = dir.Path + "saved" + std::to_string(i) + ext;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(image.get());
    io.SaveToFile(name);
    EXPECT_FALSE(io.Aborting) << io.LastErrorText();
    EXPECT_EQ(FindFileFormat(name, true), row->FileType);
  }
  // By the rows' places, not their order.
  EXPECT_EQ(
      d.Filter.rfind("JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF)|*.tif|", 0),
      0u);
}

} // namespace
