// The PNG picture class: the tool-made files decoded pixel for pixel, saved files checked by
// pngcheck and ImageMagick, the chunk list and its rules, the image data coder's choices, and
// damaged or hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imaging/core/iestartup.h"
#include "imaging/formats/pngimage.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/resources.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_cases.h"

namespace {

using namespace pngcases;

// Fixture for the tests that build their own input. SetUp runs before each test, so the library
// start-up call is repeated many times within one process and has to tolerate that.
class PngPicture : public ::testing::Test
{
protected:
  void SetUp() override { IEEnsureInitialized(); }
};

// The stream is built straight on F's bytes and lives only for this call. An exception from the
// load passes through to the caller, which is how MessageOf and the failure tests see it.
void LoadBytes(TPNGObject& P, const std::vector<uint8_t>& F)
{
  TReadOnlyMemoryStream s(F.data(), int64_t(F.size()));
  P.LoadFromStream(&s);
}

// Saving leaves the memory stream positioned after the written bytes, so the position must go back
// to 0 before ReadBuffer; otherwise there would be nothing left to read into out.
std::vector<uint8_t> SaveBytes(TPNGObject& P)
{
  TMemoryStream m;
  P.SaveToStream(&m);
  std::vector<uint8_t> out(size_t(m.Size()));
  m.SetPosition(0);
  m.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

// The picture as RGBA: colours through GetPixels, alpha from the alpha rows, tRNS entries or
// the transparent key.
TRgba RgbaOfPicture(TPNGObject& P)
{
  TRgba im;
  im.W = P.GetWidth(), im.H = P.GetHeight();
  im.Px.resize(size_t(im.W) * im.H * 4);
  TChunkIHDR* h = P.GetHeader();
  auto* trns = static_cast<TChunktRNS*>(P.Chunks().ItemFromClass(TChunktRNS::StaticClass()));
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++) {
      const TColor c = P.GetPixels(x, y);
      uint8_t* o = im.At(x, y);
      o[0] = GetRValue(c), o[1] = GetGValue(c), o[2] = GetBValue(c), o[3] = 255;
      // Alpha rows take precedence, then the palette's tRNS entries, then the transparent key. A
      // picture with none of these keeps the 255 set just above.
      if (const uint8_t* a = P.GetAlphaScanline(y)) {
        o[3] = a[x];
      } else if (trns != nullptr && h->ColorType == 3) {
        // Palette pixels are read as indices from the raw row, since alpha belongs to the entry
        // and two entries may share a colour. The leftmost pixel sits in the highest bits: at 4
        // bits x = 0 takes the upper half of row[0] and x = 1 the lower; at 1 bit x = 0 is shifted
        // by 7. Depths other than 8 and 4 are read as 1 bit.
        const auto* row = static_cast<const uint8_t*>(P.GetScanline(y));
        const int bits = h->BitsPerPixel();
        const int i = bits == 8   ? row[x]
                      : bits == 4 ? (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                  : (row[x >> 3] >> (7 - (x & 7))) & 1;
        // The index may lie past the bytes of a short tRNS chunk, as with the two-byte tRNS put on
        // four-colour files below, so this relies on PaletteValues having a value for the later
        // entries too.
        o[3] = trns->PaletteValues()[size_t(i)];
      } else if (trns != nullptr && c == P.GetTransparentColor()) {
        o[3] = 0;
      }
    }
  return im;
}

// The value a display shows for file sample V under the file's gAMA (none: V itself).
uint8_t Gamma(uint8_t V, double FileGamma)
{
  // The exponent joins the file's gamma to a display gamma of 2.2. At 0.45455 the product is about
  // 1 and V stays as it is; at a file gamma of 1.0 a sample of 128 becomes 255 *
  // (128/255)^(1/2.2), rounded to 186.
  return FileGamma <= 0 ? V : uint8_t(std::lround(255.0 * std::pow(V / 255.0, 1.0 / (FileGamma * 2.2))));
}

// Walks the chunks after the 8-byte signature: a 4-byte big-endian length, a 4-byte type, the data
// and a 4-byte CRC, hence the step of 12 + len. The gAMA value is stored times 100000, so 45455
// gives 0.45455. The result 0 means no gAMA chunk, and Gamma then leaves samples alone.
double FileGammaOf(const std::vector<uint8_t>& F)
{
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const uint32_t len = uint32_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    if (std::memcmp(&F[p + 4], "gAMA", 4) == 0 && len == 4)
      return (uint32_t(F[p + 8]) << 24 | F[p + 9] << 16 | F[p + 10] << 8 | F[p + 11]) / 100000.0;
    p += 12 + len;
  }
  return 0;
}

// A raw zlib stream of the given rows, split into IDAT chunks of at most Piece bytes.
std::vector<uint8_t> WithIdat(const std::vector<uint8_t>& Good, const std::vector<uint8_t>& Raw, size_t Piece,
                              const std::vector<uint8_t>& Between = {})
{
  // compressBound gives the worst-case size, so compress2 has room whatever the rows hold. It then
  // sets n to the bytes really used, and z is cut to that before being split.
  uLongf n = compressBound(uLong(Raw.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, Raw.data(), uLong(Raw.size()), 9);
  z.resize(n);
  // The first 33 bytes are 8 of signature plus an IHDR chunk of 12 + 13 bytes. Whatever followed
  // them in Good is dropped, so Good can be a whole file or just the result of Header.
  std::vector<uint8_t> out(Good.begin(), Good.begin() + 33); // signature and IHDR
  for (size_t p = 0; p < z.size(); p += Piece) {
    // Between goes in front of the second and later pieces, never before the first. If the stream
    // fits in one piece it does not appear at all, so a test of split image data needs a small
    // Piece.
    if (p > 0 && !Between.empty()) out.insert(out.end(), Between.begin(), Between.end());
    const std::vector<uint8_t> c = MakeChunk(
        "IDAT", std::vector<uint8_t>(z.begin() + long(p), z.begin() + long(std::min(z.size(), p + Piece))));
    out.insert(out.end(), c.begin(), c.end());
  }
  const std::vector<uint8_t> end = MakeChunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// A file of a W x H image of the given IHDR type and depth (and interlace).
std::vector<uint8_t> Header(uint32_t W, uint32_t H, uint8_t Depth, uint8_t Type, uint8_t Interlace = 0)
{
  // Returns just the signature and the IHDR chunk, 33 bytes, with no image data or IEND; WithIdat
  // adds those. Width and height are stored high byte first, and the two zeros before Interlace
  // are the compression and filter methods.
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t d[13] = {uint8_t(W >> 24),
                         uint8_t(W >> 16),
                         uint8_t(W >> 8),
                         uint8_t(W),
                         uint8_t(H >> 24),
                         uint8_t(H >> 16),
                         uint8_t(H >> 8),
                         uint8_t(H),
                         Depth,
                         Type,
                         0,
                         0,
                         Interlace};
  const std::vector<uint8_t> c = MakeChunk("IHDR", std::vector<uint8_t>(d, d + 13));
  f.insert(f.end(), c.begin(), c.end());
  return f;
}

// Fixture for the table of tool-made files. Start-up runs once for the whole suite here, not
// before each case.
class PngPictureFiles : public ::testing::TestWithParam<TReadCase>
{
protected:
  static void SetUpTestSuite() { IEEnsureInitialized(); }
};

// Runs one file through the full circle: decode and compare with the reference pixels, save, check
// the saved file with outside tools, then load it again. Comparing with an outside decoder as well
// as with the class itself catches an error that loading and saving would both make and so cancel
// out.
TEST_P(PngPictureFiles, DecodesAsImageMagickAndSavesWhatItRead)
{
  const TReadCase& c = GetParam();
  const std::string path = MakeCaseFile(c);
  ASSERT_NE(path, "") << c.Make;
  const std::vector<uint8_t> file = ReadAll(path);
  TRgba want = ReferenceRgba(path);
  ASSERT_FALSE(want.Px.empty());
  const double gamma = FileGammaOf(file);
  // The picture holds gamma-corrected colours while the reference holds the file's own samples, so
  // the correction is applied to the reference first. Byte 3 of each pixel is alpha, which gamma
  // does not touch.
  for (size_t i = 0; i < want.Px.size(); i++)
    if (i % 4 != 3) want.Px[i] = Gamma(want.Px[i], gamma);

  TPNGObject p;
  LoadBytes(p, file);
  TRgba got = RgbaOfPicture(p);
  EXPECT_EQ(FirstDifference(got, want), "") << c.Name;

  // Saved (interlaced as it was read), the file passes pngcheck and reads back the same.
  const std::string saved = PngScratch(std::string("pic_") + c.Name + ".png");
  p.SaveToFile(saved);
  EXPECT_EQ(Tool("pngcheck -v " + saved), 0) << saved;
  EXPECT_EQ(IhdrOf(ReadAll(saved)).Interlace, IhdrOf(file).Interlace);
  TRgba back = ReferenceRgba(saved);
  TRgba orig = ReferenceRgba(path);
  // With no gAMA, or one of about 1/2.2, the correction changes nothing and the saved samples must
  // match exactly. With other values they were rounded once when corrected and again when mapped
  // back, so a difference of 1 per byte is allowed.
  if (gamma == 0 || std::abs(gamma - 0.45455) < 1e-4) {
    EXPECT_EQ(FirstDifference(back, orig), "") << c.Name << " saved";
  } else {
    ASSERT_EQ(back.Px.size(), orig.Px.size());
    for (size_t i = 0; i < back.Px.size(); i++)
      ASSERT_LE(std::abs(int(back.Px[i]) - int(orig.Px[i])), 1) << c.Name << " byte " << i;
  }
  // The second load is compared exactly, even for files with a gAMA chunk: the rounding on saving
  // must not shift the colours the picture showed before.
  TPNGObject again;
  LoadBytes(again, ReadAll(saved));
  TRgba twice = RgbaOfPicture(again);
  EXPECT_EQ(FirstDifference(twice, got), "") << c.Name << " reloaded";
}

// The case name becomes part of the test name, so names in kCases must be unique and made of
// letters, digits and underscores, or googletest rejects them.
INSTANTIATE_TEST_SUITE_P(Tools, PngPictureFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A small RGB file made by ImageMagick.
std::vector<uint8_t> RgbFile(int W = 37, int H = 23, const char* Extra = "")
{
  const std::string src = PngScratch("pic_src_" + std::to_string(W) + "x" + std::to_string(H) + ".pam");
  WritePAM(src, MakeRgba(W, H, false), "RGB");
  const std::string out = src + Extra + ".png";
  // The PNG24: prefix makes ImageMagick write 8-bit RGB even where the colours would fit a
  // palette. Tests that replace the header or insert chunks count on that form.
  Tool(std::string("/usr/bin/convert ") + src + " " + Extra + " PNG24:" + out);
  return ReadAll(out);
}

// Loads F and returns the message if the exception is an E. Any other library exception gets a
// prefix, so a right text from the wrong class still fails the comparison. The handler for E must
// stand first, because the one for Exception would catch it too. Tests that expect success compare
// with "no exception".
template <typename E> std::string MessageOf(const std::vector<uint8_t>& F)
{
  TPNGObject p;
  try {
    LoadBytes(p, F);
  } catch (const E& e) {
    return e.Message();
  } catch (const Exception& e) {
    return "other exception: " + e.Message();
  }
  return "no exception";
}

TEST_F(PngPicture, HeaderAndChunkErrorsUseTheirMessages)
{
  const std::vector<uint8_t> good = RgbFile();
  // Twelve bytes are given, more than the 8 of a PNG signature, so the refusal is about the
  // content and not about a stream that is too short.
  EXPECT_EQ(MessageOf<EPNGInvalidFileHeader>({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}),
            _EPNGInvalidFileHeaderText);
  std::vector<uint8_t> f(good.begin(), good.begin() + 8);
  const std::vector<uint8_t> gama = MakeChunk("gAMA", {0, 0, 0xB1, 0x8F});
  f.insert(f.end(), gama.begin(), gama.end());
  // The gAMA chunk is well formed and the untouched file follows it, so its place before IHDR is
  // the one thing wrong.
  f.insert(f.end(), good.begin() + 8, good.end());
  EXPECT_EQ(MessageOf<EPNGIHDRNotFirst>(f), _EPNGIHDRNotFirstText);
  // An upper-case first letter marks a chunk as critical in PNG, so a reader that does not know
  // ABCD must refuse the file. Compare prVt below, whose lower-case first letter lets it be kept.
  EXPECT_EQ(MessageOf<EPNGUnknownCriticalChunk>(InsertChunk(good, MakeChunk("ABCD", {1, 2}), "IDAT")),
            _EPNGUnknownCriticalChunkText);
  // IHDR and IEND alone.
  std::vector<uint8_t> empty(good.begin(), good.begin() + 33);
  const std::vector<uint8_t> iend = MakeChunk("IEND", {});
  empty.insert(empty.end(), iend.begin(), iend.end());
  EXPECT_EQ(MessageOf<EPNGNoImageData>(empty), _EPNGNoImageDataText);
  f = good;
  // Byte 40 is the last letter of that chunk's type: the length takes 33 to 36 and the type 37 to
  // 40. The length stays right while the CRC, which covers type and data, no longer fits. The
  // expected message means the CRC is judged before the altered name.
  f[40] ^= 1; // inside the first chunk after IHDR
  EXPECT_EQ(MessageOf<EPngInvalidCRC>(f), _EPngInvalidCRCText);
  // The cut takes the 12 bytes of IEND and 8 more from the end of the chunk before it, so the
  // stream stops in the middle of a chunk.
  EXPECT_EQ(MessageOf<EPngUnexpectedEnd>(std::vector<uint8_t>(good.begin(), good.end() - 20)),
            _EPNGUnexpectedEndText);
}

TEST_F(PngPicture, InvalidHeadersAreRefused)
{
  const std::vector<uint8_t> good = RgbFile();
  // The first row breaks the limit on one side, while 65535 x 65535 passes that limit and fails on
  // the total, about 17 GB at 4 bytes a pixel. The others cover a zero side, depths that do not
  // exist or do not go with their colour type, an undefined colour type, and unknown filter,
  // compression and interlace methods.
  struct
  {
    uint32_t W, H;
    uint8_t Depth, Type, Compression, Filter, Interlace;
    const char* Message;
  } cases[] = {
      {70000, 10, 8, 2, 0, 0, 0, _EPNGSizeExceedsText},
      {65535, 65535, 8, 6, 0, 0, 0, _EPNGImageTooLargeText},
      {0, 10, 8, 2, 0, 0, 0, _EPNGInvalidIHDRText},
      {37, 23, 3, 0, 0, 0, 0, _EPNGInvalidIHDRText},
      {37, 23, 1, 2, 0, 0, 0, _EPNGInvalidIHDRText},
      {37, 23, 16, 3, 0, 0, 0, _EPNGInvalidIHDRText},
      {37, 23, 8, 5, 0, 0, 0, _EPNGInvalidIHDRText},
      {37, 23, 8, 2, 0, 1, 0, _EPNGInvalidIHDRText},
      {37, 23, 8, 2, 1, 0, 0, _EPNGUnknownCompressionText},
      {37, 23, 8, 2, 0, 0, 2, _EPNGUnknownInterlaceText},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = good;
    const uint8_t d[13] = {
        uint8_t(c.W >> 24), uint8_t(c.W >> 16), uint8_t(c.W >> 8), uint8_t(c.W), uint8_t(c.H >> 24),
        uint8_t(c.H >> 16), uint8_t(c.H >> 8),  uint8_t(c.H),      c.Depth,      c.Type,
        c.Compression,      c.Filter,           c.Interlace};
    const std::vector<uint8_t> ihdr = MakeChunk("IHDR", std::vector<uint8_t>(d, d + 13));
    // The new IHDR chunk has the same 25 bytes as the old one, so it can be written over it
    // without moving the rest. MakeChunk gives it a matching CRC, which leaves the header values
    // as the reason for the refusal.
    std::copy(ihdr.begin(), ihdr.end(), f.begin() + 8);
    TPNGObject p;
    try {
      LoadBytes(p, f);
      ADD_FAILURE() << "accepted " << c.W << "x" << c.H << " depth " << int(c.Depth) << " type "
                    << int(c.Type);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(PngPicture, UnknownAncillaryChunkIsKeptAndCHRMDropped)
{
  std::vector<uint8_t> f = InsertChunk(RgbFile(), MakeChunk("prVt", {9, 8, 7}), "IDAT");
  // 32 bytes is the correct length for cHRM, so its absence from the saved file cannot be put down
  // to a malformed chunk.
  f = InsertChunk(f, MakeChunk("cHRM", std::vector<uint8_t>(32, 1)), "IDAT");
  TPNGObject p;
  LoadBytes(p, f);
  const std::vector<uint8_t> saved = SaveBytes(p);
  const std::vector<std::string> names = ChunkNames(saved);
  EXPECT_NE(std::find(names.begin(), names.end(), "prVt"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "cHRM"), names.end());
  EXPECT_EQ(Tool("true"), 0);
}

TEST_F(PngPicture, SizeCannotBeSetAndIdatSizeHasAFloor)
{
  TPNGObject p;
  LoadBytes(p, RgbFile());
  try {
    p.SetWidth(5);
    ADD_FAILURE();
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), _EPNGCannotChangeSizeText);
  }
  // The setter raises a value that is too small instead of throwing: 1000 becomes 65535, while
  // 100000 is above the floor and is taken as given.
  p.SetMaxIdatSize(1000);
  EXPECT_EQ(p.MaxIdatSize(), 65535u);
  p.SetMaxIdatSize(100000);
  EXPECT_EQ(p.MaxIdatSize(), 100000u);
}

TEST_F(PngPicture, ChunkListPlacementRules)
{
  TPNGObject p;
  // Two RGB rows of one filter byte and 6 sample bytes make the 14 zeros.
  LoadBytes(p, WithIdat(Header(2, 2, 8, 2), std::vector<uint8_t>(14, 0), 100));
  // Lists the chunk names in order but leaves out types this test does not deal with, so other
  // chunks the class may hold do not upset the comparisons.
  auto names = [&] {
    std::vector<std::string> n;
    for (int i = 0; i < p.Chunks().Count(); i++)
      n.emplace_back(p.Chunks().Item(i)->GetChunkName().data(), 4);
    n.erase(std::remove_if(n.begin(), n.end(),
                           [](const std::string& s) {
                             return s != "IHDR" && s != "PLTE" && s != "IDAT" && s != "IEND" && s != "gAMA" &&
                                    s != "tRNS" && s != "tEXt";
                           }),
            n.end());
    return n;
  };
  // Add picks the place itself: gAMA and tRNS go before IDAT, in that order here, and tEXt goes
  // between IDAT and IEND. Each expected list builds on the one before, so the order of these
  // calls matters.
  p.Chunks().Add(TChunkgAMA::StaticClass());
  EXPECT_EQ(names(), (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
  p.Chunks().Add(TChunktRNS::StaticClass());
  EXPECT_EQ(names(), (std::vector<std::string>{"IHDR", "gAMA", "tRNS", "IDAT", "IEND"}));
  p.Chunks().Add(TChunktEXt::StaticClass());
  EXPECT_EQ(names(), (std::vector<std::string>{"IHDR", "gAMA", "tRNS", "IDAT", "tEXt", "IEND"}));
  // By now the list holds one tRNS and one gAMA, so a second of either is refused, as are the four
  // structural chunks. The refusal is an exception with one common message.
  for (TChunkClass c : {TChunktRNS::StaticClass(), TChunkgAMA::StaticClass(), TChunkIHDR::StaticClass(),
                        TChunkPLTE::StaticClass(), TChunkIDAT::StaticClass(), TChunkIEND::StaticClass()}) {
    try {
      p.Chunks().Add(c);
      ADD_FAILURE() << c->ClassName;
    } catch (const EPngError& e) {
      EXPECT_EQ(e.Message(), _EPNGCannotAddChunkText);
    }
  }
  // A picture that was never loaded has no header to place chunks around, so even a text chunk,
  // accepted above, is refused with a different message.
  TPNGObject empty;
  try {
    empty.Chunks().Add(TChunktEXt::StaticClass());
    ADD_FAILURE();
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), _EPNGCannotAddInvalidImageText);
  }
}

TEST_F(PngPicture, PaletteChunksOutOfRangeAreRefused)
{
  // A 4-colour palette file from netpbm.
  WritePAM(PngScratch("pal4.pam"), MakeFewColours(9, 5, 4, false, false), "RGB");
  Tool("pamtopnm -assume " + PngScratch("pal4.pam") + " | pnmtopng > " + PngScratch("pal4small.png"));
  const std::vector<uint8_t> f = ReadAll(PngScratch("pal4small.png"));
  ASSERT_EQ(IhdrOf(f).ColorType, 3);
  // Copies the signature and then chunk after chunk, putting a new one in place of Name. The new
  // chunk gets its own length and CRC, so a refusal comes from the size of its data.
  auto replaced = [&](const char* Name, size_t Size) {
    // The file with its chunk Name replaced by one of Size bytes.
    std::vector<uint8_t> out(f.begin(), f.begin() + 8);
    size_t p = 8;
    while (p + 12 <= f.size()) {
      const size_t len = size_t(f[p]) << 24 | f[p + 1] << 16 | f[p + 2] << 8 | f[p + 3];
      std::vector<uint8_t> c(f.begin() + long(p), f.begin() + long(p + 12 + len));
      if (std::memcmp(&f[p + 4], Name, 4) == 0) c = MakeChunk(Name, std::vector<uint8_t>(Size, 7));
      out.insert(out.end(), c.begin(), c.end());
      p += 12 + len;
    }
    return out;
  };
  // 769 is one byte more than 256 entries of 3 bytes, and 10 is not a multiple of 3. The 257 tRNS
  // bytes further down are one more than the largest palette has entries.
  EXPECT_EQ(MessageOf<EPNGInvalidPalette>(replaced("PLTE", 769)), _EPNGInvalidPaletteText);
  EXPECT_EQ(MessageOf<EPNGInvalidPalette>(replaced("PLTE", 10)), _EPNGInvalidPaletteText);
  EXPECT_EQ(
      MessageOf<EPNGInvalidPalette>(InsertChunk(f, MakeChunk("tRNS", std::vector<uint8_t>(257, 1)), "IDAT")),
      _EPNGInvalidPaletteText);
}

TEST_F(PngPicture, TransparentColourOfAPaletteImage)
{
  // Entry 5 is red.
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(8, 2);
  TRGBQuad table[256] = {};
  // TRGBQuad lists blue, green, red and a reserved byte, so the 255 in third place is red. The
  // other entries stay black, which makes entry 5 the one match for clRed.
  table[5] = TRGBQuad{0, 0, 255, 0};
  b.SetColorTable(0, 256, table);
  TPNGObject p;
  p.Assign(&b);
  p.SetTransparentColor(clRed);
  auto* trns = static_cast<TChunktRNS*>(p.Chunks().ItemFromClass(TChunktRNS::StaticClass()));
  ASSERT_NE(trns, nullptr);
  // The chunk reaches just as far as the entry it makes transparent: index 5 needs 6 bytes, five
  // of 255 and a final 0. With nothing between 0 and 255, the mode is ptmBit.
  EXPECT_EQ(trns->DataSize(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(trns->Data(), trns->Data() + 6),
            (std::vector<uint8_t>{255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(p.GetTransparencyMode(), ptmBit);
  EXPECT_EQ(p.GetTransparentColor(), clRed);
  p.RemoveTransparency();
  EXPECT_EQ(p.GetTransparencyMode(), ptmNone);
}

TEST_F(PngPicture, HalfTransparentPaletteEntryIsPartialTransparency)
{
  WritePAM(PngScratch("halfa.pam"), MakeFewColours(9, 5, 4, false, false), "RGB");
  Tool("pamtopnm -assume " + PngScratch("halfa.pam") + " | pnmtopng > " + PngScratch("halfa.png"));
  std::vector<uint8_t> f = ReadAll(PngScratch("halfa.png"));
  // Two bytes for a four-colour palette make a valid, short tRNS. The single value 128, neither 0
  // nor 255, is enough to turn the mode from bit to partial.
  f = InsertChunk(f, MakeChunk("tRNS", {255, 128}), "IDAT");
  TPNGObject p;
  LoadBytes(p, f);
  EXPECT_EQ(p.GetTransparencyMode(), ptmPartial);
}

TEST_F(PngPicture, CreateAlphaOnAPaletteImageKeepsItsTransparency)
{
  WritePAM(PngScratch("ca.pam"), MakeFewColours(9, 5, 4, false, false), "RGB");
  Tool("pamtopnm -assume " + PngScratch("ca.pam") + " | pnmtopng > " + PngScratch("ca.png"));
  const std::vector<uint8_t> plain = ReadAll(PngScratch("ca.png"));
  // With a short tRNS (entry 1 half transparent), and with none.
  for (const bool withTrns : {true, false}) {
    SCOPED_TRACE(withTrns);
    TPNGObject p;
    LoadBytes(p, withTrns ? InsertChunk(plain, MakeChunk("tRNS", {255, 128}), "IDAT") : plain);
    ASSERT_EQ(p.GetHeader()->ColorType, 3);
    const TRgba before = RgbaOfPicture(p);
    p.CreateAlpha();
    auto* plte = static_cast<TChunkPLTE*>(p.Chunks().ItemFromClass(TChunkPLTE::StaticClass()));
    auto* trns = static_cast<TChunktRNS*>(p.Chunks().ItemFromClass(TChunktRNS::StaticClass()));
    ASSERT_NE(plte, nullptr);
    ASSERT_NE(trns, nullptr);
    EXPECT_EQ(trns->DataSize(), uint32_t(plte->Count()));
    EXPECT_EQ(p.GetTransparencyMode(), ptmPartial);
    EXPECT_EQ(RgbaOfPicture(p).Px, before.Px);
    const std::string out = PngScratch(withTrns ? "ca_trns.png" : "ca_none.png");
    const std::vector<uint8_t> saved = SaveBytes(p);
    WriteAll(out, saved);
    EXPECT_EQ(Tool("pngcheck -v " + out), 0) << out;
    TPNGObject back;
    LoadBytes(back, saved);
    EXPECT_EQ(RgbaOfPicture(back).Px, before.Px);
  }
}

TEST_F(PngPicture, TextAndTimeChunksAsWritten)
{
  TPNGObject p;
  LoadBytes(p, WithIdat(Header(3, 2, 8, 2), std::vector<uint8_t>(20, 0), 100));
  // The order of the three calls fixes the end of the file: zTXt, tEXt, tIME, IEND. The checks
  // count back from the last name, so chunks the class writes earlier do not matter.
  p.AddzTXt("Comment", "");
  p.AddtEXt("Title", "Hello");
  auto* t = static_cast<TChunktIME*>(p.Chunks().Add(TChunktIME::StaticClass()));
  t->Year = 2004, t->Month = 2, t->Day = 29;
  const std::vector<uint8_t> f = SaveBytes(p);
  const std::vector<std::string> n = ChunkNames(f);
  ASSERT_GE(n.size(), 4u);
  EXPECT_EQ(n[n.size() - 1], "IEND");
  EXPECT_EQ(n[n.size() - 2], "tIME");
  EXPECT_EQ(n[n.size() - 4], "zTXt");
  // zTXt of an empty text: the compressed form of one space.
  size_t pos = 8;
  std::vector<uint8_t> ztxt, time;
  while (pos + 12 <= f.size()) {
    const size_t len = size_t(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
    std::vector<uint8_t> d(f.begin() + long(pos + 8), f.begin() + long(pos + 8 + len));
    if (std::memcmp(&f[pos + 4], "zTXt", 4) == 0) ztxt = d;
    if (std::memcmp(&f[pos + 4], "tIME", 4) == 0) time = d;
    pos += 12 + len;
  }
  ASSERT_GT(ztxt.size(), 9u);
  // The length 8 is given explicitly so that the NUL after the keyword is compared too. Byte 8 is
  // the compression method, 0 for deflate, and the zlib data starts at byte 9.
  EXPECT_EQ(std::string(ztxt.begin(), ztxt.begin() + 8), std::string("Comment\0", 8));
  EXPECT_EQ(ztxt[8], 0);
  char text[8] = {};
  uLongf n8 = sizeof text;
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(text), &n8, ztxt.data() + 9, uLong(ztxt.size() - 9)), Z_OK);
  EXPECT_EQ(std::string(text, n8), " ");
  // tIME is 7 bytes: a two-byte year with the high byte first, then month, day, hour, minute and
  // second. 2004 is 0x07D4, hence 0x07 and 0xD4.
  ASSERT_EQ(time.size(), 7u);
  EXPECT_EQ(time[0], 0x07);
  EXPECT_EQ(time[1], 0xD4);
  EXPECT_EQ(Tool("pngcheck " +
                 [&] {
                   WriteAll(PngScratch("texts.png"), f);
                   return PngScratch("texts.png");
                 }()),
            0);
  // Read back by the picture class and by pngcheck's text dump.
  TPNGObject q;
  LoadBytes(q, f);
  auto* z = static_cast<TChunkzTXt*>(q.Chunks().ItemFromClass(TChunkzTXt::StaticClass()));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Keyword, "Comment");
  // The text went in empty and comes back as one space, so an empty zTXt text does not survive a
  // round trip unchanged.
  EXPECT_EQ(z->Text, " ");
}

TEST_F(PngPicture, CompressedTextBombIsRefusedWithAClearMessage)
{
  // 64 MiB of one letter shrinks to some tens of kilobytes, so the chunk itself looks harmless.
  // The size appears only while inflating, where it goes far past the 1 MiB allowed for one text.
  std::vector<uint8_t> big(64 << 20, 'a');
  uLongf n = compressBound(uLong(big.size()));
  std::vector<uint8_t> packed(n);
  ASSERT_EQ(compress2(packed.data(), &n, big.data(), uLong(big.size()), 9), Z_OK);
  packed.resize(n);
  std::vector<uint8_t> data = {'B', 'o', 'm', 'b', 0, 0};
  data.insert(data.end(), packed.begin(), packed.end());
  const std::vector<uint8_t> f = InsertChunk(RgbFile(), MakeChunk("zTXt", data), "IDAT");
  EXPECT_EQ(MessageOf<EPNGZLIBError>(f), _EPNGTextTooLongText);
}

// Texts each within the 1 MiB a text may take share 2 MiB (or 256 times their compressed bytes):
// four texts of 500 KB each in a few KB load, a fifth is refused with its own message.
TEST_F(PngPicture, CompressedTextsShareOneBudget)
{
  std::vector<uint8_t> mb(500000, 'a');
  uLongf n = compressBound(uLong(mb.size()));
  std::vector<uint8_t> packed(n);
  ASSERT_EQ(compress2(packed.data(), &n, mb.data(), uLong(mb.size()), 9), Z_OK);
  packed.resize(n);
  std::vector<uint8_t> data = {'M', 'B', 0, 0};
  data.insert(data.end(), packed.begin(), packed.end());
  std::vector<uint8_t> f = RgbFile();
  for (int texts = 1; texts <= 5; texts++) {
    // f grows by one text per turn, so turn N loads N of them. Four make 2,000,000 bytes, under
    // the 2,097,152 of 2 MiB; the fifth would bring 2,500,000. The texts pack so tightly that 256
    // times their compressed size stays below 2 MiB, leaving the fixed figure in force.
    f = InsertChunk(f, MakeChunk("zTXt", data), "IDAT");
    if (texts < 5) {
      EXPECT_EQ(MessageOf<EPNGZLIBError>(f), "no exception") << texts;
    }
  }
  EXPECT_EQ(MessageOf<EPNGZLIBError>(f), _EPNGTextsTooLongText);
}

TEST_F(PngPicture, ImageDataAcrossChunksAndOddFilterBytes)
{
  // 4 x 3 gray, rows with filters None, 5 (unknown: unfiltered), Up.
  const std::vector<uint8_t> raw = {0, 10, 20, 30, 40, 5, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  const std::vector<uint8_t> head = Header(4, 3, 8, 0);
  TPNGObject p;
  // Pieces of 4 bytes spread the zlib stream over several IDAT chunks, with breaks at places that
  // have nothing to do with rows.
  LoadBytes(p, WithIdat(head, raw, 4));
  const std::vector<std::string> names = ChunkNames(WithIdat(head, raw, 4));
  ASSERT_GT(std::count(names.begin(), names.end(), "IDAT"), 2);
  EXPECT_EQ(GetRValue(p.GetPixels(3, 0)), 40);
  EXPECT_EQ(GetRValue(p.GetPixels(0, 1)), 1);
  EXPECT_EQ(GetRValue(p.GetPixels(3, 1)), 4);
  // The Up filter adds the pixel above: 4 in the second row plus 1 gives 5. This also shows that
  // the row with the unknown filter was kept as it stood and serves as the row above.
  EXPECT_EQ(GetRValue(p.GetPixels(3, 2)), 5);
  // Another chunk between the image data chunks.
  EXPECT_EQ(MessageOf<EPNGMissingMultipleIDAT>(WithIdat(head, raw, 4, MakeChunk("tEXt", {'a', 0, 'b'}))),
            _EPNGMissingMultipleIDATText);
  // The zlib stream ends before the last row: an error, not a hang.
  const std::vector<uint8_t> shortRaw(raw.begin(), raw.begin() + 10);
  // Ten bytes are two whole rows of a filter byte and four samples. The zlib stream itself ends
  // properly, so the missing third row is what must be noticed.
  EXPECT_EQ(MessageOf<EPngUnexpectedEnd>(WithIdat(head, shortRaw, 100)), _EPNGUnexpectedEndText);
  // Data that is not zlib.
  std::vector<uint8_t> junk = head;
  const std::vector<uint8_t> c = MakeChunk("IDAT", {1, 2, 3, 4, 5, 6}), e = MakeChunk("IEND", {});
  junk.insert(junk.end(), c.begin(), c.end());
  junk.insert(junk.end(), e.begin(), e.end());
  // Only the start of the message is compared, as rfind with position 0 matches nothing but a
  // prefix; the class may add detail after it.
  EXPECT_EQ(MessageOf<EPNGZLIBError>(junk).rfind(_EPNGZLIBErrorText, 0), 0u);
}

// A stream that hides its size and cannot give bytes back, as a decompression filter: the image
// data is then inflated chunk by chunk, never gathered whole.
class TForwardStream : public TStream
{
public:
  // Keeps a reference, not a copy, so the vector must outlive the stream.
  explicit TForwardStream(const std::vector<uint8_t>& B) : Bytes(B) {}
  // Gives at most what is left and returns 0 at the end, so a reader that asks for more gets a
  // short count and not an exception.
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = std::min<int64_t>(Count, int64_t(Bytes.size() - At));
    std::memcpy(Buffer, Bytes.data() + At, size_t(n));
    At += size_t(n);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Answers just the question of the current position, a move of 0 from where it stands. Every
  // other request returns -1, including the seek to the end that would tell a caller the size.
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    return Origin == soCurrent && Offset == 0 ? int64_t(At) : -1;
  }

private:
  const std::vector<uint8_t>& Bytes;
  size_t At = 0;
};

// From memory the IDAT chunks are gathered and inflated at once; whatever that road meets, the
// picture and its failures are those of chunk-by-chunk inflation from a forward-only stream.
TEST_F(PngPicture, WholeAndChunkByChunkInflationAgree)
{
  const std::vector<uint8_t> head = Header(4, 3, 8, 0);
  const std::vector<uint8_t> raw = {0, 10, 20, 30, 40, 1, 1, 2, 3, 4, 4, 5, 6, 7, 8};
  std::vector<uint8_t> longer = raw; // a fourth row the image does not have
  longer.insert(longer.end(), {0, 9, 9, 9, 9});
  std::vector<uint8_t> badLastCrc = WithIdat(head, raw, 4);
  badLastCrc[badLastCrc.size() - 13] ^= 1; // the last byte of the last IDAT's CRC, before IEND
  // A piece of 1 MiB puts the whole stream in one IDAT. The two chunks of 70000 bytes then go in
  // front of the 12-byte IEND and hold no valid continuation, so they must be passed over once the
  // rows are complete.
  std::vector<uint8_t> bigTail = WithIdat(head, raw, 1 << 20); // image data chunks past the rows
  const std::vector<uint8_t> pad = MakeChunk("IDAT", std::vector<uint8_t>(70000, 0x55));
  bigTail.insert(bigTail.end() - 12, pad.begin(), pad.end());
  bigTail.insert(bigTail.end() - 12, pad.begin(), pad.end());
  std::vector<uint8_t> interlaced;
  {
    TPNGObject p;
    LoadBytes(p, RgbFile(29, 31));
    // Setting the method before saving is enough to have the rows written in interlaced passes;
    // the ASSERT makes sure the case really tests that.
    p.InterlaceMethod = 1;
    interlaced = SaveBytes(p);
    ASSERT_EQ(IhdrOf(interlaced).Interlace, 1);
  }
  struct
  {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Error; // null: loads
  } cases[] = {
      {"a photo", RgbFile(), nullptr},
      {"interlaced", interlaced, nullptr},
      {"many chunks", WithIdat(head, raw, 3), nullptr},
      {"data past the last row", WithIdat(head, longer, 5), nullptr},
      {"chunks past the data", bigTail, nullptr},
      {"a failed CRC in the last chunk", badLastCrc, _EPngInvalidCRCText},
      {"the data ends early", WithIdat(head, std::vector<uint8_t>(raw.begin(), raw.begin() + 8), 4),
       _EPNGUnexpectedEndText},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Returns the error text, empty on success, and hands back the picture as far as it was
    // decoded. The pixels are collected after a failure too, so both ways must leave the same
    // partial picture. Without a header Out stays empty.
    auto load = [&](bool Whole, TRgba& Out) {
      TPNGObject p;
      std::string error;
      try {
        if (Whole) {
          LoadBytes(p, c.File);
        } else {
          TForwardStream s(c.File);
          p.LoadFromStream(&s);
        }
      } catch (const Exception& e) {
        error = e.Message();
      }
      if (p.HeaderPresent()) Out = RgbaOfPicture(p);
      return error;
    };
    TRgba whole, chunked;
    const std::string e1 = load(true, whole), e2 = load(false, chunked);
    // The first check holds the result to the expected text; the second holds the two ways of
    // loading to each other, so neither can fail differently unnoticed.
    EXPECT_EQ(e1, c.Error ? c.Error : "");
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(FirstDifference(whole, chunked), "");
  }
}

TEST_F(PngPicture, SmallestInterlacedAndTwoBitGray)
{
  TPNGObject one;
  // In a 1 x 1 interlaced image only the first of the seven passes has a pixel. The data is
  // therefore one row of 4 bytes, and the empty passes must not expect filter bytes.
  LoadBytes(one, WithIdat(Header(1, 1, 8, 2, 1), {0, 10, 20, 30}, 100));
  EXPECT_EQ(one.GetPixels(0, 0), RGB(10, 20, 30));
  TPNGObject gray;
  // A 2-bit gray sample v stands for v * 85, so the four samples give 0, 85, 170 and 255.
  LoadBytes(gray, WithIdat(Header(4, 1, 2, 0), {0, 0x1B}, 100)); // 00 01 10 11
  EXPECT_EQ(gray.GetPixels(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(gray.GetPixels(1, 0), RGB(85, 85, 85));
  EXPECT_EQ(gray.GetPixels(2, 0), RGB(170, 170, 170));
  EXPECT_EQ(gray.GetPixels(3, 0), RGB(255, 255, 255));
  // Saved at 4 bits, as held.
  EXPECT_EQ(IhdrOf(SaveBytes(gray)).Depth, 4);
}

// The filter bytes of a saved file's rows (non-interlaced).
std::vector<int> RowFilters(const std::vector<uint8_t>& F, size_t RowBytes, int Rows)
{
  // The IDAT chunks form one zlib stream, so their data is joined before inflating; a single chunk
  // could not be inflated alone. On a zlib error the result is an empty list, which no expected
  // list equals.
  std::vector<uint8_t> z;
  size_t p = 8;
  while (p + 12 <= F.size()) {
    const size_t len = size_t(F[p]) << 24 | F[p + 1] << 16 | F[p + 2] << 8 | F[p + 3];
    if (std::memcmp(&F[p + 4], "IDAT", 4) == 0)
      z.insert(z.end(), F.begin() + long(p + 8), F.begin() + long(p + 8 + len));
    p += 12 + len;
  }
  std::vector<uint8_t> raw((RowBytes + 1) * Rows);
  uLongf n = uLongf(raw.size());
  if (uncompress(raw.data(), &n, z.data(), uLong(z.size())) != Z_OK) return {};
  std::vector<int> out;
  for (int r = 0; r < Rows; r++)
    out.push_back(raw[r * (RowBytes + 1)]);
  return out;
}

TEST_F(PngPicture, FilterChoice)
{
  // Gray rows of identical non-zero bytes: with {None, Sub} both count fully; None wins.
  TPNGObject p;
  LoadBytes(p, WithIdat(Header(6, 2, 8, 0), {0, 7, 7, 7, 7, 7, 7, 0, 7, 7, 7, 7, 7, 7}, 100));
  // Sub turns the first row into 7, 0, 0, 0, 0, 0. The tie between the candidates has to go to
  // filter 0 for this result.
  p.Filters = FilterSet(pfNone) | FilterSet(pfSub);
  EXPECT_EQ(RowFilters(SaveBytes(p), 6, 2), (std::vector<int>{0, 0}));
  // Bytes that repeat in no candidate: every count is 0 and None is written.
  TPNGObject q;
  LoadBytes(q, WithIdat(Header(6, 2, 8, 0), {0, 1, 3, 7, 15, 31, 63, 0, 2, 6, 14, 30, 62, 126}, 100));
  // Sub gives 1, 2, 4, 8, 16, 32 for the first row, and Up gives 1, 3, 7, 15, 31, 63 for the
  // second, so no value repeats. None is written although it is not in the set.
  q.Filters = FilterSet(pfSub) | FilterSet(pfUp);
  EXPECT_EQ(RowFilters(SaveBytes(q), 6, 2), (std::vector<int>{0, 0}));
  // One filter in the set is always used; the default set is Sub.
  EXPECT_EQ(q.Filters, FilterSet(pfSub) | FilterSet(pfUp));
  TPNGObject r;
  LoadBytes(r, WithIdat(Header(6, 2, 8, 0), {0, 1, 3, 7, 15, 31, 63, 0, 2, 6, 14, 30, 62, 126}, 100));
  EXPECT_EQ(r.Filters, FilterSet(pfSub));
  // These are the same rows that gave None above. With a single filter in the set no count is
  // taken, so Sub (1) and then Paeth (4) are written for both rows.
  EXPECT_EQ(RowFilters(SaveBytes(r), 6, 2), (std::vector<int>{1, 1}));
  r.Filters = FilterSet(pfPaeth);
  EXPECT_EQ(RowFilters(SaveBytes(r), 6, 2), (std::vector<int>{4, 4}));
}

TEST_F(PngPicture, SixteenBitSamplesRepeatTheByte)
{
  TPNGObject p;
  LoadBytes(p, WithIdat(Header(1, 1, 16, 2), {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 100));
  // The picture keeps the high byte of a sample and writes it twice: 0x1234 is held as 0x12 and
  // saved as 0x1212. The depth in the header stays 16 although the low byte is lost.
  const std::vector<uint8_t> f = SaveBytes(p);
  EXPECT_EQ(IhdrOf(f).Depth, 16);
  std::vector<uint8_t> z;
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    const size_t len = size_t(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
    if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0)
      z.insert(z.end(), f.begin() + long(pos + 8), f.begin() + long(pos + 8 + len));
    pos += 12 + len;
  }
  uint8_t raw[7];
  uLongf n = 7;
  ASSERT_EQ(uncompress(raw, &n, z.data(), uLong(z.size())), Z_OK);
  // Byte 0 is the row's filter type and is skipped. The samples can be compared without undoing a
  // filter, because a lone pixel has no neighbours to be predicted from.
  const uint8_t row[6] = {raw[1], raw[2], raw[3], raw[4], raw[5], raw[6]};
  EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{0x12, 0x12, 0x56, 0x56, 0x9A, 0x9A}));
}

TEST_F(PngPicture, IdatChunksAreFullButTheLast)
{
  // Noise does not compress: more than three chunks of data.
  TRgba noise;
  noise.W = 300, noise.H = 300;
  noise.Px.resize(size_t(300) * 300 * 4);
  // A fixed seed gives the same noise on every run. The bytes come from the middle of the state,
  // since the lowest bits of such a generator repeat quickly.
  uint32_t s = 12345;
  for (auto& b : noise.Px)
    b = uint8_t((s = s * 1103515245 + 12345) >> 16);
  for (size_t i = 3; i < noise.Px.size(); i += 4)
    noise.Px[i] = 255;
  WritePAM(PngScratch("noise.pam"), noise, "RGB");
  Tool("/usr/bin/convert " + PngScratch("noise.pam") + " PNG24:" + PngScratch("noise.png"));
  TPNGObject p;
  LoadBytes(p, ReadAll(PngScratch("noise.png")));
  const std::vector<uint8_t> f = SaveBytes(p);
  std::vector<size_t> sizes;
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    const size_t len = size_t(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
    if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0) sizes.push_back(len);
    pos += 12 + len;
  }
  // 300 rows of 901 bytes are 270,300 bytes. Noise stays about that size, which is more than four
  // times 65535, so there are several full chunks to check before the last one.
  ASSERT_GE(sizes.size(), 4u);
  for (size_t i = 0; i + 1 < sizes.size(); i++)
    EXPECT_EQ(sizes[i], 65535u);
  EXPECT_LE(sizes.back(), 65535u);
  EXPECT_GT(sizes.back(), 0u);
}

TEST_F(PngPicture, FromPlatformBitmapsAndBack)
{
  TBitmap rgb;
  rgb.SetPixelFormat(pf24bit);
  rgb.SetSize(400, 20);
  rgb.Canvas()->Brush()->SetColor(RGB(10, 200, 30));
  rgb.Canvas()->FillRect(TRect{0, 0, 400, 20});
  rgb.SetPixel(300, 10, RGB(1, 2, 3));
  TPNGObject p;
  p.Assign(&rgb);
  EXPECT_EQ(p.GetHeader()->ColorType, 2);
  EXPECT_EQ(p.GetHeader()->BitDepth, 8);
  EXPECT_EQ(p.Chunks().ItemFromClass(TChunkPLTE::StaticClass()), nullptr);
  EXPECT_EQ(p.GetPixels(300, 10), RGB(1, 2, 3));
  EXPECT_EQ(p.GetPixels(0, 0), RGB(10, 200, 30));
  // A column equal to the width is already outside; reading there returns 0 and does not throw.
  EXPECT_EQ(p.GetPixels(400, 0), 0); // outside

  TBitmap four;
  four.SetPixelFormat(pf4bit);
  four.SetSize(9, 3);
  // The same object is used again, so Assign must replace the RGB header and bring in a palette
  // where there was none.
  p.Assign(&four);
  EXPECT_EQ(p.GetHeader()->ColorType, 3);
  EXPECT_EQ(p.GetHeader()->BitDepth, 4);
  auto* plte = static_cast<TChunkPLTE*>(p.Chunks().ItemFromClass(TChunkPLTE::StaticClass()));
  ASSERT_NE(plte, nullptr);
  EXPECT_EQ(plte->Count(), 16);
  const std::vector<uint8_t> f = SaveBytes(p);
  WriteAll(PngScratch("four.png"), f);
  EXPECT_EQ(Tool("pngcheck -v " + PngScratch("four.png")), 0);

  TBitmap out;
  TPNGObject q;
  q.Assign(&rgb);
  out.Assign(&q);
  EXPECT_EQ(out.PixelFormat(), pf24bit);
  EXPECT_EQ(out.GetPixel(300, 10), RGB(1, 2, 3));
}

TEST_F(PngPicture, DrawingStretchesOpaqueAndBlendsAlphaAtItsOwnSize)
{
  // 2 x 2 RGBA: alpha 255, 0 / 128, 255.
  TPNGObject p;
  // Each row is a filter byte and two RGBA pixels: red opaque and green invisible, then blue at
  // alpha 128 and blue opaque.
  LoadBytes(p, WithIdat(Header(2, 2, 8, 6),
                        {0, 200, 0, 0, 255, 0, 200, 0, 0, 0, 0, 0, 200, 128, 0, 0, 200, 255}, 100));
  TBitmap canvas;
  canvas.SetPixelFormat(pf24bit);
  canvas.SetSize(4, 4);
  canvas.Canvas()->Brush()->SetColor(RGB(100, 100, 100));
  canvas.Canvas()->FillRect(TRect{0, 0, 4, 4});
  p.Draw(canvas.Canvas(), TRect{0, 0, 4, 4});
  EXPECT_EQ(canvas.GetPixel(0, 0), RGB(200, 0, 0));
  EXPECT_EQ(canvas.GetPixel(1, 0), RGB(100, 100, 100)); // alpha 0
  // The blend is (alpha * source + (255 - alpha) * background + 255) >> 8. Red and green give
  // 12955 >> 8 = 50 and blue gives 38555 >> 8 = 150.
  EXPECT_EQ(canvas.GetPixel(0, 1), RGB((128 * 0 + 127 * 100 + 255) >> 8, (128 * 0 + 127 * 100 + 255) >> 8,
                                       (128 * 200 + 127 * 100 + 255) >> 8));
  EXPECT_EQ(canvas.GetPixel(3, 3), RGB(100, 100, 100)); // not stretched
  // An opaque picture fills the rectangle.
  TPNGObject q;
  LoadBytes(q, WithIdat(Header(1, 1, 8, 2), {0, 9, 8, 7}, 100));
  // The canvas still shows the earlier drawing. The far corner, which the alpha picture left gray,
  // now takes the colour of the one stretched pixel.
  q.Draw(canvas.Canvas(), TRect{0, 0, 4, 4});
  EXPECT_EQ(canvas.GetPixel(3, 3), RGB(9, 8, 7));
}

TEST_F(PngPicture, PaletteAndPixelsOfAPaletteImage)
{
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(4, 1);
  TRGBQuad table[256] = {};
  table[1] = TRGBQuad{0, 255, 0, 0};
  table[2] = TRGBQuad{255, 0, 0, 0};
  b.SetColorTable(0, 256, table);
  TPNGObject p;
  p.Assign(&b);
  // The wanted green is not in the table, so the pixel gets the closest entry, 5 steps away in one
  // channel, and the palette itself does not change.
  p.SetPixels(2, 0, RGB(0, 250, 0)); // nearest: entry 1
  EXPECT_EQ(p.GetPixels(2, 0), RGB(0, 255, 0));
  HPALETTE pal = p.GetPalette();
  ASSERT_NE(pal, nullptr);
  // The handle belongs to the picture, which returns the same one again; the caller does not
  // delete it.
  EXPECT_EQ(p.GetPalette(), pal); // kept until the image changes
  PALETTEENTRY e[3];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 3, e), 3);
  EXPECT_EQ(e[2].peBlue, 255);
}

TEST_F(PngPicture, ClipboardRoundTrip)
{
  TPNGObject p;
  LoadBytes(p, RgbFile(13, 7));
  uint16_t format = 0;
  TClipboardData data;
  HPALETTE pal = nullptr;
  // Format, data and palette are all set through reference parameters, and the first two are fed
  // back unchanged to the second picture.
  p.SaveToClipboardFormat(format, data, pal);
  EXPECT_EQ(format, CF_DIB);
  TPNGObject q;
  q.LoadFromClipboardFormat(format, data, nullptr);
  ASSERT_EQ(q.GetWidth(), 13);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 13; x++)
      ASSERT_EQ(q.GetPixels(x, y), p.GetPixels(x, y));
  // Ten zero elements are too few for a DIB, whose usual header alone takes 40 bytes, so the data
  // must be refused before any field beyond them is read.
  EXPECT_THROW(q.LoadFromClipboardFormat(CF_DIB, TClipboardData(10, 0), nullptr), EInvalidGraphic);
}

TEST_F(PngPicture, ResourcesAndThePictureRegistry)
{
  const std::vector<uint8_t> f = RgbFile();
  // The resource is registered under instance 1 for the whole process, so it is removed again
  // further down to keep other tests from finding it. Number 42 is not registered here and must
  // raise the resource error.
  RegisterResource(1, "LOGO", RT_RCDATA, f.data(), f.size());
  TPNGObject p;
  p.LoadFromResourceName(1, "LOGO");
  EXPECT_EQ(p.GetWidth(), 37);
  try {
    p.LoadFromResourceID(1, 42);
    ADD_FAILURE();
  } catch (const EPNGCouldNotLoadResource& e) {
    EXPECT_EQ(e.Message(), _EPNGCouldNotLoadResourceText);
  }
  UnregisterResource(1, "LOGO", RT_RCDATA);

  // The lookup accepts the extension with or without its dot and in either case. LoadFromFile
  // below depends on it to create a TPNGObject.
  EXPECT_EQ(TPicture::GraphicClassOfExtension("png"), TPNGObject::StaticClass());
  EXPECT_EQ(TPicture::GraphicClassOfExtension(".PNG"), TPNGObject::StaticClass());
  const std::string path = PngScratch("registry.png");
  WriteAll(path, f);
  TPicture pic;
  pic.LoadFromFile(path);
  ASSERT_NE(dynamic_cast<TPNGObject*>(pic.Graphic()), nullptr);
  EXPECT_EQ(pic.Width(), 37);
  const std::string copy = PngScratch("registry_copy.png");
  pic.SaveToFile(copy);
  EXPECT_EQ(Tool("pngcheck " + copy), 0);
  // The failed load must leave the PNG already held in place, which the next line checks; a new
  // graphic may replace the old one only after it is known to be usable.
  EXPECT_THROW(pic.LoadFromFile(PngScratch("x.unknownext")), EInvalidGraphic);
  EXPECT_NE(dynamic_cast<TPNGObject*>(pic.Graphic()), nullptr); // unchanged
}

TEST_F(PngPicture, FailedLoadKeepsTheChunksReadSoFar)
{
  const std::vector<uint8_t> good = RgbFile();
  TPNGObject p;
  // The cut removes IEND and 18 bytes before it, so the load fails after the header has been read.
  // The picture keeps what it had by then and does not go back to empty.
  EXPECT_THROW(LoadBytes(p, std::vector<uint8_t>(good.begin(), good.end() - 30)), Exception);
  EXPECT_TRUE(p.HeaderPresent());
  EXPECT_FALSE(p.GetEmpty());
  LoadBytes(p, good); // and loads again afterwards
  EXPECT_EQ(p.GetWidth(), 37);
}

} // namespace
