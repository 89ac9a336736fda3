// The libpng writer: every colour plan the record can ask for, checked by pngcheck and read
// back by ImageMagick pixel for pixel; the chunks it writes; failures that must not pass as
// success or leave half a file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/png.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_helpers.h"

namespace {

// The image as a TIEBitmap: ie24RGB with an alpha channel when any pixel is not opaque.
void ToBitmap(const TRgba& Im, TIEBitmap& B)
{
  B.Allocate(Im.W, Im.H, ie24RGB);
  bool alpha = false;
  // The pixels lie as R, G, B, A bytes, so starting at 3 and stepping by 4 visits the alpha bytes
  // alone.
  for (size_t i = 3; i < Im.Px.size(); i += 4)
    alpha |= Im.Px[i] != 255;
  for (int y = 0; y < Im.H; y++)
    for (int x = 0; x < Im.W; x++) {
      const uint8_t* p = &Im.Px[(size_t(y) * Im.W + x) * 4];
      B.SetPixels_ie24RGB(x, y, CreateRGB(p[0], p[1], p[2]));
    }
  if (alpha) {
    // The channel is asked for only when some pixel needs it, so an opaque source reaches the
    // writer without a mask. SyncFull follows the last alpha write, as it does wherever these
    // tests fill a mask.
    TIEBitmap* a = B.GetAlphaChannel();
    for (int y = 0; y < Im.H; y++)
      for (int x = 0; x < Im.W; x++)
        a->SetPixels_ie8(x, y, Im.Px[(size_t(y) * Im.W + x) * 4 + 3]);
    a->SyncFull();
  }
}

// One save and what must come of it. Spp, Bps and Interlaced go into the parameter record as the
// request; Depth and ColorType are what the IHDR must then hold, in PNG's own numbering: 0 gray, 2
// RGB, 3 palette, 6 RGB with alpha. Request and result may differ: pal3bits asks for 3 bits, which
// PNG does not have, and expects 4.
struct TWriteCase
{
  const char* Name;
  int Spp, Bps;
  bool Interlaced;
  // A function rather than an image, so that the table stays constant data and each picture is
  // built inside the test that uses it.
  TRgba (*Make)();
  int Depth, ColorType;
  bool Exact; // ImageMagick gives back the source itself
};

// All the sources are 41 x 19. At 1, 2 or 4 bits a pixel a row of 41 takes 41, 82 or 164 bits,
// none a whole number of bytes, so the packed depths are tested with a partly filled last byte.
// The 779 pixels also leave room for 256 different colours.
TRgba Photo()
{
  return MakeRgba(41, 19, false);
}
TRgba PhotoAlpha()
{
  return MakeRgba(41, 19, true);
}
TRgba Few2()
{
  return MakeFewColours(41, 19, 2, false, false);
}
TRgba Few4()
{
  return MakeFewColours(41, 19, 4, false, false);
}
TRgba Few16()
{
  return MakeFewColours(41, 19, 16, false, false);
}
TRgba Few200()
{
  return MakeFewColours(41, 19, 200, false, false);
}
TRgba Few16Alpha()
{
  return MakeFewColours(41, 19, 16, true, false);
}
TRgba Gray256()
{
  return MakeFewColours(41, 19, 256, false, true);
}
TRgba Gray16()
{
  return MakeFewColours(41, 19, 16, false, true);
}
TRgba Gray4()
{
  return MakeFewColours(41, 19, 4, false, true);
}
TRgba BlackWhite()
{
  return MakeFewColours(41, 19, 2, false, true);
}

// The last column picks how the expected pixels are found. The palette cases with transparency are
// not exact because fully transparent pixels lose their colour, and two_colours_1 because its
// colours turn into black and white. At 1 bit a sample the result is gray whether 1 or 3 samples
// are asked for, and a 4-bit palette with transparency is written at 8 bits.
const TWriteCase kWriteCases[] = {
    {"rgb", 3, 8, false, Photo, 8, 2, true},
    {"rgb_i", 3, 8, true, Photo, 8, 2, true},
    {"rgba", 3, 8, false, PhotoAlpha, 8, 6, true},
    {"rgba_i", 4, 8, true, PhotoAlpha, 8, 6, true},
    {"pal8", 1, 8, false, Few200, 8, 3, true},
    {"pal4", 1, 4, false, Few16, 4, 3, true},
    {"pal4_i", 1, 4, true, Few16, 4, 3, true},
    {"pal2", 1, 2, false, Few4, 2, 3, true},
    {"pal3bits", 1, 3, false, Few4, 4, 3, true},
    {"pal_trns", 1, 8, false, Few16Alpha, 8, 3, false},
    {"pal4_trns_i", 1, 4, true, Few16Alpha, 8, 3, false},
    {"gray8", 1, 8, false, Gray256, 8, 0, true},
    {"gray4", 1, 4, false, Gray16, 4, 0, true},
    {"gray2_i", 1, 2, true, Gray4, 2, 0, true},
    {"gray16", 1, 16, false, Gray256, 16, 0, true},
    {"bw1", 1, 1, false, BlackWhite, 1, 0, true},
    {"bw1_i", 3, 1, true, BlackWhite, 1, 0, true},
    {"two_colours_1", 1, 1, false, Few2, 1, 0, false},
};

class PngWrite : public ::testing::TestWithParam<TWriteCase>
{
protected:
  static void SetUpTestSuite() { IEEnsureInitialized(); }
};

TEST_P(PngWrite, PassesPngcheckAndReadsBackInImageMagick)
{
  const TWriteCase& c = GetParam();
  const TRgba src = c.Make();
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  ToBitmap(src, b);
  io.SetAttachedIEBitmap(&b);
  // A reference to the component's own record: the settings made through it are the ones
  // SaveToFile uses.
  TIOParamsVals& p = *io.Params();
  p.SAMPLESPERPIXEL = c.Spp;
  p.BITSPERSAMPLE = c.Bps;
  p.PNG_INTERLACED = c.Interlaced;
  // Three different values, so that a swapped channel order would show up where transparent pixels
  // take this colour.
  p.PNG_BACKGROUND = CreateRGB(1, 2, 3);
  const std::string out = PngScratch(std::string("w_") + c.Name + ".png");
  io.SaveToFile(out);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Tool("pngcheck -v " + out), 0) << out;
  const std::vector<uint8_t> file = ReadAll(out);
  const TIhdr ih = IhdrOf(file);
  EXPECT_EQ(ih.Depth, c.Depth);
  EXPECT_EQ(ih.ColorType, c.ColorType);
  EXPECT_EQ(ih.Interlace, c.Interlaced ? 1 : 0);
  TRgba got = ReferenceRgba(out);
  ASSERT_FALSE(got.Px.empty());
  TRgba want = src;
  if (!c.Exact && c.ColorType == 3) {
    // Transparent pixels take the background colour; alpha is kept.
    for (size_t i = 0; i < want.Px.size(); i += 4)
      if (want.Px[i + 3] == 0) want.Px[i] = 1, want.Px[i + 1] = 2, want.Px[i + 2] = 3;
  } else if (!c.Exact) {
    // Two colours become black and white, the darker one black.
    TIEBitmap ours;
    // Here the expected pixels come from our own reader, so the comparison below checks that
    // ImageMagick decodes the file to the same black and white picture.
    ASSERT_TRUE(IEPNGDecodeBuffer(file.data(), file.size(), &ours));
    want = RgbaOf(ours);
    for (size_t i = 0; i < want.Px.size(); i += 4)
      EXPECT_TRUE(want.Px[i] == 0 || want.Px[i] == 255);
  }
  EXPECT_EQ(FirstDifference(got, want), "") << c.Name;

  // And our reader gives the same back.
  TIEBitmap back;
  ASSERT_TRUE(IEPNGDecodeBuffer(file.data(), file.size(), &back));
  TRgba ours = RgbaOf(back);
  EXPECT_EQ(FirstDifference(ours, want), "") << c.Name << " through our reader";
}

INSTANTIATE_TEST_SUITE_P(Plans, PngWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class PngWriteDetails : public ::testing::Test
{
protected:
  void SetUp() override { IEEnsureInitialized(); }
};

// The data of the first chunk named Name.
std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& F, const std::string& Name)
{
  // The walk starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte
  // name, the data and a 4-byte CRC, hence 12 + len to the next: IHDR with its 13 bytes starts at
  // 8 and the following chunk at 33. The lengths are taken as they stand, so F must be a
  // well-formed file. An absent chunk and one without data both give an empty result.
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const size_t len = size_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    if (std::string(reinterpret_cast<const char*>(&F[p + 4]), 4) == Name)
      return std::vector<uint8_t>(F.begin() + long(p + 8), F.begin() + long(p + 8 + len));
    p += 12 + len;
  }
  return {};
}

// The inflated image data of a file whose IDAT chunks follow one another.
std::vector<uint8_t> InflatedIdat(const std::vector<uint8_t>& F, size_t Expected)
{
  // The IDAT chunks carry one zlib stream cut at arbitrary places, so their data is joined before
  // anything is inflated.
  std::vector<uint8_t> z;
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const size_t len = size_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    if (std::string(reinterpret_cast<const char*>(&F[p + 4]), 4) == "IDAT")
      z.insert(z.end(), F.begin() + long(p + 8), F.begin() + long(p + 8 + len));
    p += 12 + len;
  }
  std::vector<uint8_t> out(Expected);
  // uncompress reads the room available from n and leaves in it the number of bytes produced, to
  // which the result is then cut.
  uLongf n = uLongf(Expected);
  if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK) out.clear();
  out.resize(n);
  return out;
}

std::vector<uint8_t> WriteToMemory(TIEBitmap& B, TIOParamsVals& P, bool& Aborting)
{
  TMemoryStream m;
  // The flag starts from the caller's value and is handed back after the write. The progress
  // record only points to it, so it has to outlive the call.
  std::atomic<bool> aborting{Aborting};
  TProgressRec progress;
  progress.Aborting = &aborting;
  IEWritePNGWithAlpha(&m, &B, P, progress);
  Aborting = aborting;
  std::vector<uint8_t> out(size_t(m.Size()));
  // Writing leaves the position at the end, so it goes back to the start before the bytes are read
  // out.
  m.SetPosition(0);
  m.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

TEST_F(PngWriteDetails, ResolutionFilterTextsAndBackground)
{
  TIEBitmap b;
  ToBitmap(MakeRgba(30, 10, false), b);
  TIOParamsVals p(nullptr);
  // pHYs counts pixels per metre, so the writer has to convert and round: 96 / 0.0254 is 3779.5,
  // stored as 3780, and 72 / 0.0254 is 2834.6, stored as 2835. Reading back must round to 96 and
  // 72 again.
  p.SetDpiX(96);
  p.SetDpiY(72);
  p.PNG_FILTER = ioPNG_FILTER_PAETH;
  p.PNG_BACKGROUND = CreateRGB(10, 20, 30);
  p.PNG_TextKeys->Add("Title");
  p.PNG_TextValues->Add("Caf\xC3\xA9"); // Latin-1 can hold it: tEXt
  p.PNG_TextKeys->Add("Comment");
  p.PNG_TextValues->Add("\xE2\x82\xAC 5"); // the euro sign needs iTXt
  p.PNG_TextKeys->Add("Unpaired");         // no value: not written
  bool aborting = false;
  const std::vector<uint8_t> f = WriteToMemory(b, p, aborting);
  ASSERT_FALSE(aborting);
  const std::vector<uint8_t> phys = ChunkData(f, "pHYs");
  EXPECT_EQ(phys, (std::vector<uint8_t>{0, 0, 0x0E, 0xC4, 0, 0, 0x0B, 0x13, 1})); // 3780, 2835, metre
  // For an RGB image bKGD holds two bytes a sample even at 8 bits, so 10 is stored as 0, 10.
  EXPECT_EQ(ChunkData(f, "bKGD"), (std::vector<uint8_t>{0, 10, 0, 20, 0, 30}));
  // A row is 30 * 3 sample bytes behind one filter byte, 91 in all and 910 for ten rows. The loop
  // looks at that leading byte, where 4 stands for Paeth.
  const std::vector<uint8_t> raw = InflatedIdat(f, size_t(30 * 3 + 1) * 10);
  ASSERT_EQ(raw.size(), size_t(30 * 3 + 1) * 10);
  for (int y = 0; y < 10; y++)
    EXPECT_EQ(raw[size_t(y) * (30 * 3 + 1)], 4) << "row " << y << " is not Paeth-filtered";
  const std::vector<std::string> names = ChunkNames(f);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tEXt"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "iTXt"), 1);

  TIOParamsVals back(nullptr);
  TIEBitmap im;
  TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
  std::atomic<bool> readAborting{false};
  TProgressRec progress;
  progress.Aborting = &readAborting;
  ReadPNGStream(&s, &im, back, progress, false);
  ASSERT_EQ(back.PNG_TextKeys->Count(), 2);
  EXPECT_EQ(back.PNG_TextValues->Strings(0), "Caf\xC3\xA9");
  EXPECT_EQ(back.PNG_TextValues->Strings(1), "\xE2\x82\xAC 5");
  EXPECT_EQ(back.DPIX, 96);
  EXPECT_EQ(back.DPIY, 72);
}

TEST_F(PngWriteDetails, PaletteWithTransparencyStartsWithTheBackground)
{
  // The 255 quantized colours and the background in front of them fill the 256 entries. With the
  // one transparent entry at index 0, tRNS needs a single byte, as entries beyond its end count as
  // opaque.
  TIEBitmap b;
  ToBitmap(MakeRgba(50, 50, true), b); // many colours: the quantizer picks 255
  TIOParamsVals p(nullptr);
  p.SAMPLESPERPIXEL = 1;
  p.BITSPERSAMPLE = 8;
  p.PNG_BACKGROUND = CreateRGB(7, 8, 9);
  bool aborting = false;
  const std::vector<uint8_t> f = WriteToMemory(b, p, aborting);
  ASSERT_FALSE(aborting);
  const std::vector<uint8_t> plte = ChunkData(f, "PLTE");
  ASSERT_EQ(plte.size(), 256u * 3);
  EXPECT_EQ(std::vector<uint8_t>(plte.begin(), plte.begin() + 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(ChunkData(f, "tRNS"), std::vector<uint8_t>{0});
}

TEST_F(PngWriteDetails, AFullMaskGivesRgb)
{
  TIEBitmap b;
  ToBitmap(MakeRgba(20, 5, false), b);
  // ToBitmap gives an opaque image no mask, so one is added here by hand. The writer must go by
  // the mask's values, not by its presence: all 255 means colour type 2, not 6.
  TIEBitmap* a = b.GetAlphaChannel();
  a->Fill(255);
  a->SyncFull();
  TIOParamsVals p(nullptr);
  bool aborting = false;
  EXPECT_EQ(IhdrOf(WriteToMemory(b, p, aborting)).ColorType, 2);
}

TEST_F(PngWriteDetails, EmptyImageRaisesAndLeavesTheOldFile)
{
  const std::string out = PngScratch("keep.png");
  WriteAll(out, {'o', 'l', 'd'});
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  b.Allocate(0, 0, ie24RGB);
  try {
    io.SaveToFilePNG(out);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
  // Raised or not, a failed save is a failure with its reason, as every other writer's.
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastErrorText(), "Error on creating PNG");
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
    files += e.path().filename().string().rfind("keep.png", 0) == 0;
  EXPECT_EQ(files, 1) << "a temporary file was left beside the target";
}

// A stream that takes only so many bytes.
class TShortStream : public TMemoryStream
{
public:
  explicit TShortStream(int64_t Room) : FRoom(Room) {}
  // Takes what still fits and returns that count, without raising. With room for 10, a write of 8
  // is whole, a following write of 4 stores 2 and returns 2, and later ones return 0.
  int64_t Write(const void* Buffer, int64_t Count) override
  {
    const int64_t n = std::min(Count, FRoom);
    FRoom -= n;
    return TMemoryStream::Write(Buffer, n);
  }

private:
  // Bytes still accepted; each write lowers it by what was stored.
  int64_t FRoom;
};

TEST_F(PngWriteDetails, ShortWriteSetsTheAbortFlag)
{
  TIEBitmap b;
  ToBitmap(MakeRgba(300, 300, true), b);
  TIOParamsVals p(nullptr);
  p.PNG_COMPRESSION = 0;
  // The rooms make the stream run out at different stages: 0 refuses the very first byte, 10 ends
  // inside the IHDR chunk right after the signature, and the larger ones end further on. The
  // picture has 360000 bytes of samples, far more than 5000.
  for (int64_t room : {0, 10, 100, 5000}) {
    TShortStream s(room);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    IEWritePNGWithAlpha(&s, &b, p, progress);
    EXPECT_TRUE(aborting) << room;
  }
}

TEST_F(PngWriteDetails, FailedFileSaveLeavesTheOldFile)
{
  const std::string out = PngScratch("guarded.png");
  WriteAll(out, {'g', 'o', 'o', 'd'});
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  ToBitmap(MakeRgba(20, 20, false), b);
  io.SetAttachedIEBitmap(&b);
  bool cancel = true;
  // The handler stays attached for both saves and sees cancel by reference, so clearing the
  // variable is enough to let the second one finish.
  io.OnProgress = [&](TObject*, int per) {
    if (per > 30 && cancel) io.Aborting = true; // a user's cancel midway
  };
  io.SaveToFilePNG(out);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{'g', 'o', 'o', 'd'}));
  cancel = false;
  // The same component saves again while Aborting is still set from the cancelled save, so a save
  // has to clear the flag when it starts. The old content was no PNG, so pngcheck passing shows
  // that the file was really replaced.
  io.SaveToFilePNG(out);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(Tool("pngcheck " + out), 0);
}

TEST_F(PngWriteDetails, StreamSaveAndLoadKeepPixelFormatAndAlpha)
{
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  ToBitmap(MakeRgba(33, 17, true), b);
  io.SetAttachedIEBitmap(&b);
  TMemoryStream m;
  io.SaveToStream(&m, ioPNG);
  ASSERT_FALSE(io.Aborting);
  // Saving must leave the attached bitmap as it was, since b is also the reference for the
  // comparison at the end.
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  TIEBitmap c;
  io.SetAttachedIEBitmap(&c);
  // The load starts at the current position, which the save left at the end of the data.
  m.SetPosition(0);
  io.LoadFromStream(&m);
  ASSERT_FALSE(io.Aborting);
  TRgba x = RgbaOf(b), y = RgbaOf(c);
  EXPECT_EQ(FirstDifference(x, y), "");
}

} // namespace
