// A save reads the image: whatever it converts to (a palette, one bit, a lossy code, a
// transparent colour, a page), it converts a copy. The image of every pixel format, with its
// alpha channel, palette, selection and the other layer of its view, stays as it was, the
// parameter record keeps what the caller set, and a second save writes the bytes of the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/ieglobals.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/view/view_fixture.h"

namespace {

// Saves one image repeatedly and compares bytes: of the image and its surroundings before and
// after, and of one output with the next. SaveCases lists the writers with their settings, Load
// rebuilds a two-layer view for each case, and State and UnwrittenParamsBytes flatten the view and
// the parameter record into byte strings. The settings must be applied before the record is
// captured, or they would count as changes made by the writer. Some cases are written a third time
// with the default file threshold at zero. A second test puts the multi-image component through a
// similar cycle, with several stored images of different formats.
class TSaveView : public TVavevOdView
{
public:
  using TVavevOdView::TVavevOdView;
};

class TSaveView;

struct TSave
{
  std::string Name;
  // Not used when Write is set; the layers entries carry ioBMP here only to fill the field.
  TIEFileFormat Format;
  // Applied on top of the default record, so it sets only what the case needs. Null leaves the
  // defaults as they are.
  std::function<void(TIOParamsVals&)> Params;
  // Another writer than the I/O component's SaveToStream(Format).
  std::function<void(TSaveView&, TStream&)> Write = nullptr;
};

// Builds the Params function of a case from a depth and optional further settings. Bits(8, 4) asks
// for four samples of eight bits each.
std::function<void(TIOParamsVals&)> Bits(int Bps, int Spp, std::function<void(TIOParamsVals&)> More = nullptr)
{
  // Captures by value: the returned function runs long after the arguments of Bits, More among
  // them, are gone.
  return [=](TIOParamsVals& p) {
    p.BITSPERSAMPLE = Bps;
    p.SAMPLESPERPIXEL = Spp;
    // Runs after the depth is set, so it could also override it. A null More is skipped, because
    // calling an empty std::function throws.
    if (More) More(p);
  };
}

// Called again for every image, so each run of the table starts with new closures.
std::vector<TSave> SaveCases()
{
  // The names go into the failure trace, so they should stay distinct. A depth is given by sample,
  // not by pixel: Bits(5, 3) is three samples of five bits, 15 bits in all, which fit a 16-bit
  // pixel.
  std::vector<TSave> s = {
      {"bmp", ioBMP, nullptr},
      {"bmp 1-bit", ioBMP, Bits(1, 1)},
      {"bmp 4-bit", ioBMP, Bits(4, 1)},
      {"bmp 8-bit rle", ioBMP, Bits(8, 1, [](TIOParamsVals& p) { p.BMP_COMPRESSION = ioBMP_RLE; })},
      {"bmp 16-bit", ioBMP, Bits(5, 3)},
      {"bmp alpha", ioBMP, Bits(8, 4)},
      {"bmp os/2", ioBMP, [](TIOParamsVals& p) { p.BMP_VERSION = ioBMP_BMOS2V1; }},
      {"png", ioPNG, nullptr},
      {"png 1-bit", ioPNG, Bits(1, 1)},
      {"png 4-bit", ioPNG, Bits(4, 1)},
      {"png 8-bit", ioPNG, Bits(8, 1)},
      {"png 16-bit", ioPNG, Bits(16, 1)},
      {"png alpha interlaced", ioPNG, Bits(8, 4, [](TIOParamsVals& p) { p.PNG_INTERLACED = true; })},
      {"png background", ioPNG,
       [](TIOParamsVals& p) {
         p.PNG_BACKGROUND = TRGB{9, 200, 40};
       }},
      {"jpeg 20", ioJPEG, [](TIOParamsVals& p) { p.JPEG_QUALITY = 20; }},
      {"jpeg progressive optimal", ioJPEG,
       [](TIOParamsVals& p) {
         p.JPEG_PROGRESSIVE = true;
         p.JPEG_OPTIMALHUFFMAN = true;
       }},
      {"jpeg gray", ioJPEG, [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_GRAYLEV; }},
      {"jpeg cmyk", ioJPEG, [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_CMYK; }},
      {"gif", ioGIF, nullptr},
      {"gif transparent colour", ioGIF,
       [](TIOParamsVals& p) {
         // Of these three only the transparency flag is blanked by UnwrittenParamsBytes; the
         // colour and the interlacing are not.
         p.GIF_TRANSPARENT = true;
         p.GIF_TRANSPCOLOR = TRGB{0, 0, 200};
         p.GIF_INTERLACED = true;
       }},
      {"gif 1-bit", ioGIF, Bits(1, 1)},
      {"pcx", ioPCX, nullptr},
      {"pcx 1-bit", ioPCX, Bits(1, 1)},
      {"pcx 8-bit plain", ioPCX,
       Bits(8, 1, [](TIOParamsVals& p) { p.PCX_COMPRESSION = ioPCX_UNCOMPRESSED; })},
      {"tga", ioTGA, nullptr},
      {"tga alpha plain", ioTGA, Bits(8, 4, [](TIOParamsVals& p) { p.TGA_COMPRESSED = false; })},
      {"tga gray", ioTGA, [](TIOParamsVals& p) { p.TGA_GRAYLEVEL = true; }},
      {"tga 8-bit", ioTGA, Bits(8, 1)},
      {"pbm", ioPXM, Bits(1, 1)},
      {"pgm", ioPXM, Bits(8, 1)},
      {"ppm 16-bit", ioPXM, Bits(16, 3)},
      {"ico", ioICO, nullptr},
      {"wbmp", ioWBMP, nullptr},
      {"dcx", ioDCX, nullptr},
      {"j2k", ioJ2K, [](TIOParamsVals& p) { p.J2000_RATE = 0.2; }},
      {"jp2 gray", ioJP2, [](TIOParamsVals& p) { p.J2000_COLORSPACE = ioJ2000_GRAYLEV; }},
      {"tiff palette", ioTIFF,
       Bits(8, 1, [](TIOParamsVals& p) { p.TIFF_PHOTOMETINTEPRET = ioTIFF_RGBPALETTE; })},
      {"tiff alpha deflate", ioTIFF,
       Bits(8, 4, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_DEFLATE; })},
      {"tiff 16-bit gray", ioTIFF,
       Bits(16, 1, [](TIOParamsVals& p) { p.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO; })},
      {"tiff cmyk", ioTIFF, Bits(8, 4, [](TIOParamsVals& p) { p.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK; })},
      {"tiff lab", ioTIFF, [](TIOParamsVals& p) { p.TIFF_PHOTOMETINTEPRET = ioTIFF_CIELAB; }},
      {"tiff jpeg", ioTIFF,
       [](TIOParamsVals& p) {
         p.TIFF_COMPRESSION = ioTIFF_JPEG;
         p.TIFF_JPEGQUALITY = 30;
       }},
  };
  // The layers writer stores every layer's image in a format.
  for (int f : {-1, int(ioPNG), int(ioJPEG), int(ioBMP)})
    s.push_back({"layers as " + std::to_string(f), ioBMP, nullptr,
                 [f](TSaveView& v, TStream& out) { v.LayersSaveToStream(&out, f); }});
  // All at one bit and one sample, because the CCITT and fax codes describe only black and white
  // pixels. The loop variable is copied into the closure, which outlives it.
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_CCITT1D,
                               ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX})
    s.push_back({"tiff 1-bit compression " + std::to_string(int(c)), ioTIFF,
                 Bits(1, 1, [c](TIOParamsVals& p) { p.TIFF_COMPRESSION = c; })});
  // No depth is set with these, so the fax codes, which hold only black and white, are requested
  // on top of the default record.
  for (TIOPSCompression c : {ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG})
    s.push_back(
        {"ps compression " + std::to_string(int(c)), ioPS, [c](TIOParamsVals& p) { p.PS_COMPRESSION = c; }});
  for (TIOPDFCompression c :
       {ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW})
    s.push_back({"pdf compression " + std::to_string(int(c)), ioPDF,
                 [c](TIOParamsVals& p) { p.PDF_COMPRESSION = c; }});
  return s;
}

// The record but the fields the writers set to what they wrote: the depth, the palette, the
// TIFF photometric state, the JPEG 2000 colour space, TGA's compression and GIF's transparency.
TBytes UnwrittenParamsBytes(TIOParamsVals& P)
{
  // Works on a copy, so blanking the fields leaves the caller's record alone.
  TIOParamsVals copy(nullptr);
  copy.Assign(&P);
  // The blanked fields get the same fixed values on both sides of the comparison. If a writer
  // changes the depth from 8 to 1, both records still carry 0 here and compare equal, while a
  // change in a field that is not blanked remains visible. A new field that writers update has to
  // be added to this list.
  copy.BITSPERSAMPLE = copy.SAMPLESPERPIXEL = 0;
  copy.ColorMap.clear();
  // Cleared together with the colour map, so the count and the map keep agreeing.
  copy.COLORMAPCOUNT = 0;
  copy.TIFF_PHOTOMETINTEPRET = ioTIFF_RGB;
  copy.J2000_COLORSPACE = ioJ2000_RGB;
  copy.TGA_COMPRESSED = false;
  copy.GIF_TRANSPARENT = false;
  TMemoryStream s;
  // Serialising turns the record into one byte string, so the comparison reaches as far as what
  // this stream holds.
  copy.SaveToStream(&s);
  return StreamBytes(s);
}

class Saves : public testing::Test
{
protected:
  void SetUp() override
  {
    View = PlaceTestView<TSaveView>(Form, 120, 90);
    View->SetBounds(0, 0, 120, 90);
    Form->Show();
    View->SetLegacyBitmap(false);
    IO = View->GetVavevOdIO();
  }

  // Layer 0 a plain picture, layer 1 (current, the one saved) the image in Format with a
  // partly transparent alpha channel, and a selection on it.
  void Load(TIEPixelFormat Format, TIELocation Location)
  {
    // Removes from the top down until one layer is left, so layers of the previous case do not
    // pile up.
    while (View->LayersCount() > 1)
      View->LayersRemove(View->LayersCount() - 1);
    // GetIEBitmap gives the bitmap of the current layer, so layer 0 has to be current before it is
    // filled, and the pointer is fetched again after LayersAdd.
    View->SetLayersCurrent(0);
    View->GetIEBitmap()->Allocate(50, 40, ie24RGB);
    View->GetIEBitmap()->Fill(0x336699);
    View->LayersAdd();
    TIEBitmap* b = View->GetIEBitmap();
    // The gradients reach 44 * 5 = 220 and 32 * 7 = 224 without wrapping, and the third component
    // takes the values 0, 100 and 200. At one bit a pixel, a row of 45 ends inside a byte (5 bytes
    // and 5 bits), which exercises the end of packed rows.
    b->Allocate(45, 33, ie24RGB);
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 45; ++x)
        b->SetPixels_ie24RGB(x, y,
                             TRGB{uint8_t(x * 5), uint8_t(y * 7), uint8_t(((x / 5 + y / 4) % 3) * 100)});
    if (Format != ie24RGB) b->SetPixelFormat(Format);
    // A small image goes to a temporary file only below its own threshold.
    b->SetMinFileSize(Location == ieFile ? 0 : INT32_MAX);
    b->SetLocation(Location);
    TIEBitmap* a = b->GetAlphaChannel();
    // Nine columns are fully transparent; the rest go from 255 in the top row down to 255 - 3 * 32
    // = 159.
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 45; ++x)
        a->SetPixels_ie8(x, y, uint8_t(x < 9 ? 0 : 255 - 3 * y));
    a->SetFull(false);
    View->SetEnableAlphaChannel(true);
    View->Update();
    View->SelectionBase = iesbBitmap;
    View->Select(4, 3, 30, 20);
    EXPECT_EQ(int(b->Location()), int(Location));
  }

  // Everything the save must leave: each layer's image, the selection, the current layer.
  TBytes State()
  {
    TBytes s;
    // The current layer is part of the state, so a writer that walks through the layers has to
    // come back to the one it started on.
    const int current = View->LayersCurrent(), count = View->LayersCount();
    Append(s, &current, sizeof current);
    Append(s, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      // All layers are included, not only the saved one, so a writer that disturbs the picture
      // below is noticed too.
      const TBytes b = ImageBytes(*View->Layers(i)->Bitmap());
      Append(s, b.data(), b.size());
    }
    for (int i = 0; i < View->GetPolySelCount(); ++i) {
      const TPoint p = View->GetPolySel(i);
      Append(s, &p, sizeof p);
    }
    return s;
  }

  // Owns the form; the two pointers below are borrowed from the view and are not deleted here.
  std::unique_ptr<TCustomControl> Form;
  TSaveView* View = nullptr;
  TVavevOdIO* IO = nullptr;
};

} // namespace

TEST_F(Saves, AWriterLeavesImageLayersSelectionAndRecordAndWritesTheSameBytesTwice)
{
  struct TImage
  {
    TIEPixelFormat Format;
    TIELocation Location;
  };
  std::vector<TImage> images;
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab})
    images.push_back({f, ieMemory});
  // Rows in a temporary file and in a platform bitmap are reached another way by the writers.
  for (TIEPixelFormat f : {ie1g, ie8p, ie24RGB, ie48RGB})
    images.push_back({f, ieFile});
  for (TIEPixelFormat f : {ie1g, ie24RGB})
    images.push_back({f, ieTBitmap});
  for (const TImage& image : images)
    for (const TSave& save : SaveCases()) {
      SCOPED_TRACE(testing::Message() << save.Name << " of format " << int(image.Format) << " at location "
                                      << int(image.Location));
      // A full reload for each case, so a change made by one writer cannot reach the next.
      Load(image.Format, image.Location);
      IO->Params()->SetDefaultParams();
      if (save.Params) save.Params(*IO->Params());
      // Captured after the case's settings are in place, so only what the writers do can differ
      // from it.
      const TBytes state = State(), record = UnwrittenParamsBytes(*IO->Params());
      auto write = [&] {
        TMemoryStream s;
        if (save.Write)
          save.Write(*View, s);
        else
          IO->SaveToStream(&s, save.Format);
        // The saves happen at different moments, so the outputs go through Undated before they are
        // compared.
        return Undated(StreamBytes(s));
      };
      // Both start empty, which decides how a refusal counts. If the first save throws, both stay
      // empty and compare equal. If only the second throws, it stays empty against a filled first
      // and the comparison fails.
      TBytes first, second;
      try {
        first = write();
        // Checked between the saves, so damage by the first is reported as such and not mixed up
        // with the second.
        EXPECT_TRUE(State() == state) << "the first save changed the image, a layer or the selection";
        EXPECT_TRUE(UnwrittenParamsBytes(*IO->Params()) == record)
            << "the first save changed a parameter it does not write";
        // The record is not reset in between: this save starts from whatever the first one stored
        // in it and must still produce the same bytes.
        second = write();
      } catch (const Exception&) {
        // A writer may refuse a depth; it must still leave everything alone.
      }
      EXPECT_TRUE(State() == state) << "a save changed the image, a layer or the selection";
      EXPECT_TRUE(second == first) << "saved twice: " << FirstDifference(second, first);
      // The third save needs a first output to compare with, so a refused case ends here. It is
      // run only for images in memory, and for four of the formats.
      if (image.Location != ieMemory || first.empty() ||
          (image.Format != ie1g && image.Format != ie8p && image.Format != ie24RGB &&
           image.Format != ie48RGB))
        continue;
      // The writer's copies and work images in temporary files (rows mapped one at a time):
      // the same bytes.
      const int32_t keep = IEDefMinFileSize;
      // A global, so the old value is kept and put back before the next case starts.
      IEDefMinFileSize = 0;
      TBytes filed;
      try {
        filed = write();
      } catch (const std::exception& e) {
        // Here an exception is a failure and not a refusal, because the same case has already been
        // written once.
        ADD_FAILURE() << "with work images in files, raised " << e.what();
      }
      IEDefMinFileSize = keep;
      EXPECT_TRUE(filed == first) << "with work images in files: " << FirstDifference(filed, first);
    }
}

TEST(MultiSaves, AMultiImageWriterLeavesTheStoredImagesAndWritesTheSameBytesTwice)
{
  EnsureApplication();
  auto form = std::make_unique<TCustomControl>(nullptr);
  form->SetBounds(0, 0, 200, 150);
  auto* view = new TVavevOdMView(form.get());
  view->SetParent(form.get());
  // Declared after the form, so it is destroyed first, while the view it is attached to still
  // exists.
  TVavevOdMIO mio(nullptr);
  mio.SetAttachedMView(view);
  int seed = 1;
  for (TIEPixelFormat f : {ie24RGB, ie8p, ie1g, ie48RGB}) {
    // The seed also widens each image, so the four are 24, 25, 26 and 27 pixels wide and no two
    // stored images share a size.
    TIEBitmap b(23 + seed, 17, ie24RGB);
    FillRandom(b, uint32_t(seed++), true);
    // Converted after the random fill, so FillRandom always works on 24-bit pixels.
    b.SetPixelFormat(f);
    view->SetIEBitmap(view->AppendImage(), &b);
  }
  auto images = [&] {
    TBytes out;
    for (int i = 0; i < view->GetImageCount(); ++i) {
      const TBytes b = ImageBytes(*view->GetTIEBitmap(i));
      // Each GetTIEBitmap is paired with a release, and the bytes are copied out before it.
      view->ReleaseBitmap(i);
      Append(out, b.data(), b.size());
    }
    return out;
  };
  using TWrite = void (TVavevOdMIO::*)(TStream*);
  // Pointers to members let one loop drive all five writers, which share a signature.
  const std::vector<std::pair<const char*, TWrite>> writers = {{"gif", &TVavevOdMIO::SaveToStreamGIF},
                                                               {"tiff", &TVavevOdMIO::SaveToStreamTIFF},
                                                               {"dcx", &TVavevOdMIO::SaveToStreamDCX},
                                                               {"ps", &TVavevOdMIO::SaveToStreamPS},
                                                               {"pdf", &TVavevOdMIO::SaveToStreamPDF}};
  // Depth 0 leaves the default record; 1 and 8 ask for a single sample of that many bits.
  for (int depth : {0, 1, 8})
    for (const auto& [name, write] : writers) {
      SCOPED_TRACE(testing::Message() << name << " at depth " << depth);
      // Every stored image has its own record. All are reset for each writer, since the previous
      // one may have stored values in them.
      for (int i = 0; i < mio.GetParamsCount(); ++i) {
        mio.GetParams(i)->SetDefaultParams();
        if (depth) {
          mio.GetParams(i)->BITSPERSAMPLE = depth;
          mio.GetParams(i)->SAMPLESPERPIXEL = 1;
          // G4 codes only black and white, so it goes with one bit; eight bits use LZW.
          mio.GetParams(i)->TIFF_COMPRESSION = depth == 1 ? ioTIFF_G4FAX : ioTIFF_LZW;
        }
      }
      const TBytes before = images();
      TMemoryStream s1, s2;
      (mio.*write)(&s1);
      // Checked before the second save, so a changed image is reported by itself and not only as
      // differing output.
      EXPECT_TRUE(images() == before) << "the save changed a stored image";
      (mio.*write)(&s2);
      EXPECT_TRUE(Undated(StreamBytes(s2)) == Undated(StreamBytes(s1))) << "saved twice";
    }
}
