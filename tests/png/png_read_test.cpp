// The libpng reader against files ImageMagick and netpbm make at test time: every colour type
// and depth, interlaced or not, with transparency, gamma, resolution and texts, compared pixel
// by pixel with ImageMagick's own decoding; then damaged and hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iezlib.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/png.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "tests/png/png_cases.h"

namespace {

using namespace pngcases;

class PngRead : public ::testing::TestWithParam<TReadCase>
{
protected:
  static void SetUpTestSuite() { IEEnsureInitialized(); }
};

TEST_P(PngRead, MatchesImageMagickPixelForPixel)
{
  const TReadCase& c = GetParam();
  const std::string out = MakeCaseFile(c);
  ASSERT_NE(out, "") << "the tool failed or made another depth or colour type: " << c.Make;
  const std::vector<uint8_t> file = ReadAll(out);
  const TIhdr ih = IhdrOf(file);
  TRgba want = ReferenceRgba(out);
  ASSERT_FALSE(want.Px.empty());
  const bool trns = std::string(c.Name).find("trns") != std::string::npos;
  if (trns) { // the transparency cases do carry the chunk
    EXPECT_NE(Capture("pngcheck -v " + out).find("tRNS"), std::string::npos) << c.Name;
  }

  for (bool native : {false, true}) {
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.ISNATIVEPIXELFORMAT = native;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    ReadPNGStream(&s, &b, params, progress, false);
    ASSERT_FALSE(aborting) << c.Name;
    EXPECT_EQ(params.WIDTH, want.W);
    EXPECT_EQ(params.BITSPERSAMPLE, c.Depth);
    EXPECT_EQ(params.PNG_INTERLACED, ih.Interlace == 1);
    const bool keepsIndexes = native && c.Depth == 8 && (c.ColorType == 3 || c.ColorType == 0);
    if (keepsIndexes) {
      EXPECT_EQ(b.GetPixelFormat(), c.ColorType == 3 ? ie8p : ie8g);
      // Indexes kept, and a tRNS chunk's transparency with them, as the expanded load has it.
      EXPECT_EQ(b.GetHasAlphaChannel(), trns) << c.Name;
    }
    TRgba got = RgbaOf(b);
    EXPECT_EQ(FirstDifference(got, want), "") << c.Name << (native ? " native" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, PngRead, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One file read through the component, with the record's fields checked.
class PngReadFields : public ::testing::Test
{
protected:
  void SetUp() override { IEEnsureInitialized(); }
};

TEST_F(PngReadFields, ResolutionTextsAndColourMap)
{
  const std::string in = Source("few16");
  MakeNetpbmSides(in);
  WriteAll(PngScratch("t1"), {'A', 'u', 't', 'h', 'o', 'r', ' ', 'M', 'e', '\n'});
  const std::string out = PngScratch("fields.png");
  ASSERT_EQ(Tool("pnmtopng -ztxt=" + PngScratch("t1") + " -size='3780 2835 1' " + in + ".ppm > " + out), 0);
  // A tEXt before the image data and an iTXt with UTF-8 text after it.
  std::vector<uint8_t> f = ReadAll(out);
  const std::string text = std::string("Description") + '\0' + "long";
  f = InsertChunk(f, MakeChunk("tEXt", std::vector<uint8_t>(text.begin(), text.end())), "IDAT");
  const std::string itxt = std::string("Title") + '\0' + '\0' + '\0' + '\0' + '\0' +
                           "Gr\xC3\xBC\xC3\x9F"
                           "e";
  f = InsertChunk(f, MakeChunk("iTXt", std::vector<uint8_t>(itxt.begin(), itxt.end())), "IEND");
  WriteAll(out, f);
  ASSERT_EQ(Tool("pngcheck " + out), 0);

  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFile(out);
  ASSERT_FALSE(io.Aborting);
  TIOParamsVals& p = *io.Params();
  EXPECT_EQ(p.FILETYPE, ioPNG);
  EXPECT_EQ(p.FILENAME, out);
  EXPECT_EQ(p.DPIX, 96);
  EXPECT_EQ(p.DPIY, 72);
  EXPECT_EQ(p.BITSPERSAMPLE, 4);
  EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
  EXPECT_EQ(p.COLORMAPCOUNT, 16);
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  ASSERT_EQ(p.PNG_TextKeys->Count(), 3);
  EXPECT_EQ(p.PNG_TextKeys->Strings(0), "Author");
  EXPECT_EQ(p.PNG_TextValues->Strings(0), "Me");
  EXPECT_EQ(p.PNG_TextKeys->Strings(1), "Description");
  EXPECT_EQ(p.PNG_TextValues->Strings(1), "long");
  EXPECT_EQ(p.PNG_TextKeys->Strings(2), "Title");
  EXPECT_EQ(p.PNG_TextValues->Strings(2), "Gr\xC3\xBC\xC3\x9F"
                                          "e");

  // Parameters alone: the same record, the image untouched.
  TIEBitmap other;
  io.SetAttachedIEBitmap(&other);
  io.ParamsFromFile(out);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  EXPECT_EQ(io.Params()->WIDTH, 37);
  EXPECT_EQ(other.GetWidth(), 0);
}

TEST_F(PngReadFields, ResolutionWithoutMetreUnitIsTheDefault)
{
  const std::string in = Source("rgb");
  MakeNetpbmSides(in);
  const std::string out = PngScratch("unit0.png");
  ASSERT_EQ(Tool("pnmtopng -size='3000 3000 0' " + in + ".ppm > " + out), 0);
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFilePNG(out);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->DPIX, gDefaultDPIX);
  EXPECT_EQ(io.Params()->DPIY, gDefaultDPIY);
}

TEST_F(PngReadFields, ProbeLooksAtFourBytesAndKeepsThePosition)
{
  struct
  {
    std::vector<uint8_t> Bytes;
    bool Png;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, true},
      {{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5}, true},
      {{0x89, 'P', 'N', 'X', 0x0D, 0x0A, 0x1A, 0x0A}, false},
      {{0x89, 'P', 'N'}, false},
      {{}, false},
  };
  for (auto& c : cases) {
    TMemoryStream m;
    m.WriteBuffer("xy", 2);
    if (!c.Bytes.empty()) m.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    m.SetPosition(2);
    EXPECT_EQ(IsPNGStream(&m), c.Png);
    EXPECT_EQ(m.Position(), 2);
  }
}

// A valid RGB file made once for the damage cases.
std::vector<uint8_t> GoodFile()
{
  const std::string out = PngScratch("good.png");
  if (ReadAll(out).empty()) Tool("/usr/bin/convert " + Source("rgb") + " PNG24:" + out);
  return ReadAll(out);
}

struct TReadResult
{
  bool Aborted;
  int Width;
};
TReadResult ReadBytes(const std::vector<uint8_t>& F, TIEBitmap& B)
{
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TReadOnlyMemoryStream s(F.data(), int64_t(F.size()));
  ReadPNGStream(&s, &B, params, progress, false);
  return {aborting, params.WIDTH};
}

TEST_F(PngReadFields, TruncatedFileIsReportedWithTheRowsSoFar)
{
  std::vector<uint8_t> f = GoodFile();
  ASSERT_GT(f.size(), 200u);
  for (size_t cut : {f.size() - 1, f.size() - 13, f.size() / 2, size_t(40), size_t(20), size_t(8)}) {
    TIEBitmap b;
    const TReadResult r = ReadBytes(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)), b);
    EXPECT_TRUE(r.Aborted) << "cut at " << cut;
  }
  // The rows the file never reached are cleared, not left as the memory was: the bitmap is
  // reused at its size (its block kept) after being painted, for the rows inflated here, the rows
  // through libpng and the Adam7 passes.
  const std::string gray = PngScratch("good_gray.png"), inter = PngScratch("good_interlaced.png");
  Tool("/usr/bin/convert " + Source("rgb") + " -colorspace gray PNG8:" + gray);
  Tool("/usr/bin/convert " + Source("rgb") + " -interlace PNG PNG24:" + inter);
  for (const std::vector<uint8_t>& file : {f, ReadAll(gray), ReadAll(inter)}) {
    ASSERT_GT(file.size(), 200u);
    TIEBitmap b;
    ASSERT_FALSE(ReadBytes(file, b).Aborted);
    const int w = b.GetWidth(), h = b.GetHeight();
    for (int y = 0; y < h; y++)
      std::memset(b.GetScanLine(y), 0xAB, size_t(b.GetRowLen()));
    EXPECT_TRUE(
        ReadBytes(std::vector<uint8_t>(file.begin(), file.begin() + long(file.size() / 2)), b).Aborted);
    ASSERT_EQ(b.GetWidth(), w);
    const auto* last = static_cast<const uint8_t*>(b.GetScanLine(h - 1));
    for (int i = 0; i < b.GetRowLen(); i++)
      ASSERT_NE(last[i], 0xAB) << "byte " << i << " of the last row, " << file.size() << " bytes";
  }
  // The decoder buffer form says why.
  std::string why;
  TIEBitmap b;
  EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size() / 2, &b, &why));
  EXPECT_NE(why.find("ends early"), std::string::npos) << why;
  EXPECT_TRUE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
  EXPECT_EQ(b.GetWidth(), 37);
}

TEST_F(PngReadFields, CorruptDataAndCrcAbort)
{
  const std::vector<uint8_t> good = GoodFile();
  std::vector<uint8_t> f = good;
  f[30] ^= 0x40; // IHDR CRC no longer matches
  TIEBitmap b;
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
  f = good;
  f[0] = 'G'; // not a signature
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
  f = good;
  f[24] = 3; // bit depth 3 does not exist
  std::vector<uint8_t> fixed = MakeChunk("IHDR", std::vector<uint8_t>(f.begin() + 16, f.begin() + 29));
  std::copy(fixed.begin(), fixed.end(), f.begin() + 8);
  EXPECT_TRUE(ReadBytes(f, b).Aborted);
}

TEST_F(PngReadFields, HugeHeaderIsRefusedBeforeAllocation)
{
  std::vector<uint8_t> f = GoodFile();
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{100000, 100000}, {30000, 30000}, {1000000, 1}}) {
    const uint8_t ihdr[13] = {uint8_t(w >> 24),
                              uint8_t(w >> 16),
                              uint8_t(w >> 8),
                              uint8_t(w),
                              uint8_t(h >> 24),
                              uint8_t(h >> 16),
                              uint8_t(h >> 8),
                              uint8_t(h),
                              8,
                              2,
                              0,
                              0,
                              0};
    std::vector<uint8_t> c = MakeChunk("IHDR", std::vector<uint8_t>(ihdr, ihdr + 13));
    std::copy(c.begin(), c.end(), f.begin() + 8);
    TIEBitmap b;
    std::string why;
    EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
    EXPECT_NE(why.find("cannot come from"), std::string::npos) << why;
    EXPECT_EQ(b.GetWidth(), 0);
  }
}

// Two colours at a bit a pixel, 16384 x 16384 of one colour, code into 33 KB within Deflate's
// ratio, but the picture widened to 24 bits takes 805 MB: past the 64 MiB floor the picture may
// cost 2048 bytes a byte of the file, and this one is refused before allocation.
TEST_F(PngReadFields, WidenedPictureBeyondWhatTheFileCanPayIsRefused)
{
  const uint32_t side = 16384;
  std::vector<uint8_t> rows(size_t(side / 8 + 1) * side, 0);
  uLongf zn = compressBound(uLong(rows.size()));
  std::vector<uint8_t> z(zn);
  ASSERT_EQ(compress2(z.data(), &zn, rows.data(), uLong(rows.size()), 9), Z_OK);
  z.resize(zn);
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const uint8_t ihdr[13] = {0, 0, side >> 8, 0, 0, 0, side >> 8, 0, 1, 3, 0, 0, 0};
  for (const auto& c :
       {MakeChunk("IHDR", std::vector<uint8_t>(ihdr, ihdr + 13)), MakeChunk("PLTE", {255, 0, 0, 0, 255, 0}),
        MakeChunk("IDAT", z), MakeChunk("IEND", {})})
    f.insert(f.end(), c.begin(), c.end());
  ASSERT_LT(f.size(), 64u << 10);
  TIEBitmap b;
  std::string why;
  EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
  EXPECT_NE(why.find("cannot come from"), std::string::npos) << why;
  EXPECT_EQ(b.GetWidth(), 0);
}

// A text chunk after the image data whose header promises 200 MB in a small file: refused as
// the file's end at once (libpng would clear that much memory first), the image's rows kept.
TEST_F(PngReadFields, AChunkLongerThanTheFileIsTheFilesEnd)
{
  std::vector<uint8_t> f = GoodFile();
  const std::vector<uint8_t> iend(f.end() - 12, f.end());
  f.resize(f.size() - 12);
  const uint8_t forged[8] = {0x0C, 0x80, 0x00, 0x00, 't', 'E', 'X', 't'};
  f.insert(f.end(), forged, forged + 8);
  f.insert(f.end(), 40, uint8_t('x'));
  f.insert(f.end(), iend.begin(), iend.end());
  TIEBitmap b;
  std::string why;
  EXPECT_FALSE(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why));
  EXPECT_NE(why.find("runs past its end"), std::string::npos) << why;
  EXPECT_EQ(b.GetWidth(), 37);
}

// Compressed texts are inflated by the reader, once, and all the texts of a file share a budget
// bounded by the file: the larger of 256 KiB and 64 times the compressed text bytes seen, and
// 1024 text chunks. Eight chunks each inflating to 100 KB from 100 bytes keep the first two (the
// floor), the rest are dropped; a text of 600 KB of hexadecimal (a raw profile), which deflate
// halves, is kept whole; of 1100 tEXt chunks the first 1024 texts are kept. The image reads whole
// each time. Latin-1 zTXt becomes UTF-8, a compressed iTXt is taken as it is, and a text whose
// stream is broken is dropped alone.
TEST_F(PngReadFields, CompressedTextsShareOneBudget)
{
  const std::string good = ZCompressStr("Caf\xE9 au lait");
  const std::string utf8 = ZCompressStr("Gr\xC3\xBC\xC3\x9F"
                                        "e");
  const std::string big = ZCompressStr(std::string(100000, 'A'), zcMax);
  std::string hex(600000, '0');
  uint32_t seed = 1;
  for (char& c : hex)
    c = "0123456789abcdef"[(seed = seed * 1103515245 + 12345) >> 28];
  auto chunk = [](const char* Type, const std::string& Head, const std::string& Body) {
    const std::string d = Head + Body;
    return MakeChunk(Type, std::vector<uint8_t>(d.begin(), d.end()));
  };
  // Our texts, past ImageMagick's own (its dates), read from f, which reads whole.
  auto read = [](const std::vector<uint8_t>& f, size_t& Theirs) {
    TIEBitmap b;
    TIOParamsVals p(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    ReadPNGStream(&s, &b, p, progress, false);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(b.GetWidth(), 37);
    std::vector<std::pair<std::string, std::string>> ours;
    Theirs = 0;
    for (int i = 0; i < p.PNG_TextKeys->Count(); i++)
      if (p.PNG_TextKeys->Strings(i).rfind("date:", 0) != 0)
        ours.emplace_back(p.PNG_TextKeys->Strings(i), p.PNG_TextValues->Strings(i));
      else
        Theirs++;
    return ours;
  };
  std::vector<uint8_t> f = GoodFile();
  f = InsertChunk(f, chunk("zTXt", std::string("Latin", 6) + '\0', good), "IDAT");
  f = InsertChunk(f, chunk("zTXt", std::string("Broken", 7) + '\0', good.substr(0, good.size() / 2)), "IDAT");
  f = InsertChunk(f, chunk("iTXt", std::string("Word\0\1\0de\0Wort\0", 15), utf8), "IDAT");
  for (int i = 0; i < 8; i++)
    f = InsertChunk(f, chunk("zTXt", std::string("Big", 4) + '\0', big), "IEND");
  ASSERT_LT(f.size(), 16000u);
  size_t theirs = 0;
  std::vector<std::pair<std::string, std::string>> ours = read(f, theirs);
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0], std::make_pair(std::string("Latin"), std::string("Caf\xC3\xA9 au lait")));
  EXPECT_EQ(ours[1], std::make_pair(std::string("Word"), std::string("Gr\xC3\xBC\xC3\x9F"
                                                                     "e")));
  for (size_t i = 2; i < 4; i++) {
    EXPECT_EQ(ours[i].first, "Big");
    EXPECT_EQ(ours[i].second, std::string(100000, 'A'));
  }

  const std::vector<uint8_t> profile = InsertChunk(
      GoodFile(), chunk("zTXt", std::string("Raw profile type exif", 22) + '\0', ZCompressStr(hex)), "IEND");
  ours = read(profile, theirs);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_TRUE(ours[0].second == hex);

  std::vector<uint8_t> many = GoodFile();
  std::vector<uint8_t> texts;
  for (int i = 0; i < 1100; i++) {
    const std::vector<uint8_t> c = MakeChunk("tEXt", {'k', 0, uint8_t('0' + i % 10)});
    texts.insert(texts.end(), c.begin(), c.end());
  }
  many.insert(many.end() - 12, texts.begin(), texts.end()); // before IEND
  ours = read(many, theirs);
  EXPECT_EQ(ours.size() + theirs, 1024u);
  EXPECT_EQ(ours.back().second, std::string(1, char('0' + (ours.size() - 1) % 10)));
}

// Chunks the reader does not know: an ancillary one is passed over, a critical one fails the read.
TEST_F(PngReadFields, UnknownChunksArePassedOverUnlessCritical)
{
  for (const char* type : {"abCd", "ABCD"}) {
    const std::vector<uint8_t> f = InsertChunk(GoodFile(), MakeChunk(type, {1, 2, 3}), "IDAT");
    TIEBitmap b;
    std::string why;
    EXPECT_EQ(IEPNGDecodeBuffer(f.data(), f.size(), &b, &why), type[0] == 'a') << type << ": " << why;
    EXPECT_EQ(b.GetWidth(), type[0] == 'a' ? 37 : 0) << type;
  }
}

TEST_F(PngReadFields, LoadByContentAndBuffer)
{
  const std::vector<uint8_t> f = GoodFile();
  const std::string noext = PngScratch("picture_without_extension");
  WriteAll(noext, f);
  TVavevOdIO io(nullptr);
  TIEBitmap b;
  io.SetAttachedIEBitmap(&b);
  io.LoadFromFileAuto(noext);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
  EXPECT_EQ(b.GetWidth(), 37);
  TIEBitmap c;
  io.SetAttachedIEBitmap(&c);
  io.LoadFromBuffer(f.data(), int32_t(f.size()), 0);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(c.GetHeight(), 23);
}

} // namespace
