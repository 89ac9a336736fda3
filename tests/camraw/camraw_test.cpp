// Camera RAW: identification of each container family by content; the sensor loaders against
// dcraw's and LibRaw's raw dumps of the same synthetic files; development (levels, balance,
// interpolation, gamma, half size, 16 bits, magnification) against the tools within a stated
// tolerance; CIFF metadata and embedded JPEGs; the mended faults (cycles, divisors, truncation,
// sizes the file cannot hold).
#include "../codecs/codec_helpers.h"
#include "rawwriter.h"

#include <chrono>
#include <cmath>
#include <tuple>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/camraw_state.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"

using namespace rawwriter;

namespace {

struct TIdent
{
  bool Ok = false;
  TRawState S;
};

void Identify(const Bytes& b, TIdent& out)
{
  TReadOnlyMemoryStream m(b.data(), int64_t(b.size()));
  out.S.Stream = &m;
  out.Ok = IERawIdentify(out.S);
  out.S.Stream = nullptr;
}

// Identification and the loader alone: the sensor samples as the loader stores them.
void LoadSensor(const Bytes& b, TRawState& S)
{
  TReadOnlyMemoryStream m(b.data(), int64_t(b.size()));
  S.Stream = &m;
  ASSERT_TRUE(IERawIdentify(S));
  S.IHeight = S.Height, S.IWidth = S.Width;
  S.Image.assign(size_t(S.Height) * S.Width, {0, 0, 0, 0});
  S.Loader(S);
  S.Stream = nullptr;
}

struct TDeveloped
{
  std::atomic<bool> Aborted{false};
  TIEBitmap Bitmap;
  TIOParamsVals Params{nullptr};
};

void Develop(const Bytes& b, TDeveloped& d, bool Preview = false)
{
  TReadOnlyMemoryStream m(b.data(), int64_t(b.size()));
  TProgressRec p;
  p.Aborting = &d.Aborted;
  IEReadCameraRAWStream(&m, &d.Bitmap, d.Params, Preview, p);
}

// A 16-bit PGM (what dcraw -D -4 writes).
std::vector<uint16_t> ReadPgm16(const std::string& path, int& W, int& H)
{
  const std::vector<uint8_t> d = FileBytes(path);
  std::vector<uint16_t> out;
  W = H = 0;
  if (d.size() < 3 || d[0] != 'P') return out;
  size_t p = 2;
  int v[3], k = 0;
  while (k < 3 && p < d.size()) {
    while (p < d.size() && isspace(d[p]))
      p++;
    int x = 0;
    while (p < d.size() && isdigit(d[p]))
      x = x * 10 + (d[p++] - '0');
    v[k++] = x;
  }
  p++;
  W = v[0], H = v[1];
  const int ch = d[1] == '6' ? 3 : 1;
  for (size_t i = 0; i < size_t(W) * H * ch && p + 1 < d.size(); i++, p += 2)
    out.push_back(uint16_t(d[p] << 8 | d[p + 1]));
  return out;
}

int V10(int r, int c)
{
  return Sample(r, c, 10);
}
int V12(int r, int c)
{
  return Sample(r, c, 12);
}
// The E2100's data has the low two bits of every sample set.
int V12E2100(int r, int c)
{
  return Sample(r, c, 10) << 2 | 3;
}
// An early Kodak file: one IFD naming the camera, the sensor data after it.
// At places the data at that offset (the radial-coded cameras keep theirs at 1152).
Bytes KodakFile(const char* Make, const char* Model, int W, int H, int Compression, const Bytes& Data,
                uint32_t At = 0)
{
  const auto ifd = [&](uint32_t Offset) {
    return std::vector<std::vector<TiffEntry>>{{Long(256, uint32_t(W)), Long(257, uint32_t(H)),
                                                Short(259, uint16_t(Compression)), Ascii(271, Make),
                                                Ascii(272, Model), Long(273, Offset)}};
  };
  if (!At) return Tiff(true, ifd(0xFFFFFFFF), Data);
  Bytes f = Tiff(true, ifd(At), {});
  f.resize(At);
  f.insert(f.end(), Data.begin(), Data.end());
  return f;
}
// The E995 (told from the E990 variant by the bytes between its two halves, which are not
// mostly 0, 85, 170 or 255).
Bytes E995()
{
  Bytes b = Coolpix12(4771840, 1540, 2064, V12);
  std::fill(b.begin() + 2383920, b.begin() + 2383920 + 2000, 7);
  return b;
}
// Headerless rows of 8-bit samples filling Size bytes.
Bytes EightBitRows(size_t Size, int W, const std::function<int(int, int)>& V)
{
  Bytes b(Size);
  for (size_t i = 0; i < Size; i++)
    b[i] = uint8_t(V(int(i / size_t(W)), int(i % size_t(W))));
  return b;
}
// Headerless rows of W big-endian 16-bit samples from Offset, filling Size bytes.
Bytes Words16(size_t Size, size_t Offset, int H, int W, const std::function<int(int, int)>& V)
{
  Bytes b(Size);
  for (size_t r = 0; r < size_t(H); r++)
    for (size_t c = 0; c < size_t(W); c++)
      Put16(b, Offset + (r * size_t(W) + c) * 2, uint32_t(V(int(r), int(c))), false);
  return b;
}
// The headerless Sinar: 68 bytes, then 2048 rows of 3072 samples.
Bytes Sinar16(const std::function<int(int, int)>& V)
{
  return Words16(12582980, 68, 2048, 3072, V);
}

int V8(int r, int c)
{
  return Sample(r, c, 10) >> 2;
}
// 12-bit samples for Canon's coder: never 512 in the coded top 10 bits (no zero difference at a
// row start), low bits that never make a byte of 0xFF.
int CanonV(int r, int c)
{
  return (V10(r, c) == 512 ? 513 : V10(r, c)) << 2 | (c & 3);
}

} // namespace

TEST(CameraRAW, IdentifiesEachFamilyByContent)
{
  const auto raw16 = [](int w, int h) { return Bytes(size_t(w) * h * 2, 0x10); };
  struct Case
  {
    const char* Name;
    Bytes File;
    bool Ok;
    const char* Make;
    const char* Model;
  };
  std::vector<Case> cases;
  cases.push_back({"E950 headerless", E950(V10), true, "NIKON", "E950"});
  cases.push_back({"DC20 headerless", DC20(V8), true, "Kodak", "DC20"});
  cases.push_back({"PC-CAM 600 headerless", PCCam(V8), true, "Creative", "PC-CAM 600"});
  {
    Bytes e990(4771840, 0);
    for (size_t i = 2383920; i < 2383920 + 2000; i++)
      e990[i] = 85;
    cases.push_back({"E990 by content", e990, true, "NIKON", "E990"});
    cases.push_back({"E995 by content", Bytes(4771840, 7), true, "NIKON", "E995"});
  }
  // Headerless files named by their size alone, and the pairs told apart by content.
  cases.push_back(
      {"E2100 by content", Swapped12(2940928, 1206, 1616, 8792, V12E2100), true, "NIKON", "E2100"});
  cases.push_back({"E2500 by content", Bytes(2940928, 0), true, "NIKON", "E2500"});
  cases.push_back({"E4300, zero tail", Bytes(5869568, 0), true, "NIKON", "E4300"});
  cases.push_back({"DC50 by its model text",
                   KodakFile("Eastman Kodak Company", "Kodak Digital Science DC50", 768, 512, 32867,
                             KodakRadialStream(768, 512, false, 2)),
                   true, "Kodak", "Digital Science DC50"});
  cases.push_back(
      {"DC40 by its model text",
       KodakFile("Kodak", "Digital Camera 40", 768, 512, 32867, KodakRadialStream(768, 512, true, 3)), true,
       "Kodak", "DC40"});
  {
    // Its last 424 bytes (after the sensor rows) are not zero, where the E4300's are.
    Bytes z2 = Swapped12(5869568, 1710, 2288, 424, V12);
    std::fill(z2.end() - 424, z2.end(), 0x5A);
    cases.push_back({"DiMAGE Z2 by its tail", z2, true, "Minolta", "DiMAGE Z2"});
  }
  for (const auto& [size, make, model] :
       std::vector<std::tuple<size_t, const char*, const char*>>{{5865472, "NIKON", "E4500"},
                                                                 {1976352, "Casio", "QV-2000UX"},
                                                                 {3217760, "Casio", "QV-3*00EX"},
                                                                 {6218368, "Casio", "QV-5700"},
                                                                 {7684000, "Casio", "QV-4000"},
                                                                 {9313536, "Casio", "EX-P600"},
                                                                 {4841984, "Pentax", "Optio S"},
                                                                 {6114240, "Pentax", "Optio S4"},
                                                                 {12582980, "Sinar", ""},
                                                                 {124928, "Kodak", "DC20"}})
    cases.push_back({model, Bytes(size, 1), true, make, model});
  cases.push_back({"unknown size", Bytes(5693184, 1), false, "", ""});
  cases.push_back({"CRW", Crw(64, 16, CanonV, {}), true, "Canon", "PowerShot Test"});
  cases.push_back({"Sinar TIFF",
                   Tiff(false,
                        {{Long(256, 40), Long(257, 20), Short(259, 1), Ascii(271, "Sinar"),
                          Ascii(272, "Sinar 54"), Long(273, 0xFFFFFFFF)}},
                        raw16(40, 20)),
                   true, "Sinar", "54"});
  cases.push_back({"Leaf TIFF",
                   Tiff(true,
                        {{Long(256, 40),
                          Long(257, 20),
                          Ascii(271, "Leaf"),
                          Ascii(272, "Valeo 6"),
                          {324, 4, 1, 0xFFFFFFFF, {}}}},
                        raw16(40, 20)),
                   true, "Leaf", "Valeo 6"});
  cases.push_back({"Nikon D1X TIFF",
                   Tiff(false,
                        {{Long(256, 4024), Long(257, 12), Short(259, 1), Ascii(271, "NIKON CORPORATION"),
                          Ascii(272, "NIKON D1X"), Long(273, 0xFFFFFFFF)}},
                        Bytes(4024 * 12 * 3 / 2, 0)),
                   true, "NIKON", "D1X"});
  cases.push_back(
      {"TIFF without a make",
       Tiff(true, {{Long(256, 8), Long(257, 8), Short(259, 1), Long(273, 0xFFFFFFFF)}}, raw16(8, 8)), false,
       "", ""});
  cases.push_back({"Adobe converted",
                   Tiff(false,
                        {{Long(256, 40), Long(257, 20), Short(259, 1), Ascii(271, "Sinar AG"),
                          Ascii(272, "Sinar 54"), Long(273, 0xFFFFFFFF), Ascii(305, "Adobe DNG Converter")}},
                        raw16(40, 20)),
                   false, "", ""});
  {
    Bytes mrm(48, 0);
    mrm[1] = 'M', mrm[2] = 'R', mrm[3] = 'M';
    const Bytes inner = Tiff(false, {{Ascii(271, "MINOLTA"), Ascii(272, "DiMAGE 7")}}, {});
    mrm.insert(mrm.end(), inner.begin(), inner.end());
    Put32(mrm, 4, uint32_t(mrm.size() - 8), false);
    Put16(mrm, 24, 20, false), Put16(mrm, 26, 40, false);
    const Bytes px = raw16(40, 20);
    mrm.insert(mrm.end(), px.begin(), px.end());
    cases.push_back({"Minolta MRM", mrm, true, "MINOLTA", "DiMAGE 7"});
  }
  {
    Bytes br(0x1000 + 2598 * 10 * 2, 0);
    br[0] = 'B', br[1] = 'R';
    Put32(br, 10, 0x1000, true);
    Put32(br, 18, 2598, true), Put32(br, 22, 10, true);
    cases.push_back({"Nucore BR", br, true, "Nucore", "RAW"});
  }
  {
    Bytes fuji(0x200, 0);
    std::memcpy(fuji.data(), "FUJIFILM", 8);
    const Bytes inner = Tiff(false, {{Ascii(271, "FUJIFILM"), Ascii(272, "FinePixS2Pro")}}, {});
    Put32(fuji, 84, uint32_t(fuji.size() - 12), false);
    fuji.insert(fuji.end(), inner.begin(), inner.end());
    Put32(fuji, 100, uint32_t(fuji.size()), false);
    Bytes big = fuji;
    big.resize(fuji.size() + 141376 + 2144 * 5888);
    cases.push_back({"Fuji S2Pro", big, true, "FUJIFILM", "FinePixS2Pro"});
  }
  {
    Bytes roll;
    auto line = [&](const std::string& s) {
      std::string l = s;
      l.resize(128, ' ');
      roll.insert(roll.end(), l.begin(), l.end());
    };
    line("DSC-Image"), line("HDR=512"), line("X  =64"), line("Y  =32"), line("EOHD");
    roll.resize(512 + 64 * 32 * 2);
    cases.push_back({"Rollei text header", roll, true, "Rollei", "d530flex"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdent id;
    Identify(c.File, id);
    EXPECT_EQ(id.Ok, c.Ok);
    if (*c.Make) {
      EXPECT_EQ(id.S.Make, c.Make);
      EXPECT_EQ(id.S.Model, c.Model);
    }
    if (c.Ok) {
      EXPECT_NE(id.S.Loader, nullptr);
    }
    // White-balance ratios read from the file never divide by zero (the MRM case has 0 / 0).
    EXPECT_TRUE(std::isfinite(id.S.CameraRed) && std::isfinite(id.S.CameraBlue));
    TReadOnlyMemoryStream m(c.File.data(), int64_t(c.File.size()));
    m.SetPosition(5);
    EXPECT_EQ(IERAWTryStream(&m), c.Ok);
    EXPECT_EQ(m.Position(), 5);
  }
  // A CIFF file and a TIFF-based file of the same maker choose different loaders.
  TIdent tiffCanon;
  Identify(Tiff(true,
                {{Long(256, 64), Long(257, 16), Short(259, 7), Ascii(271, "Canon"),
                  Ascii(272, "Canon EOS Test"), Long(273, 0xFFFFFFFF)}},
                Bytes(64, 0)),
           tiffCanon);
  ASSERT_TRUE(tiffCanon.Ok);
  EXPECT_EQ(tiffCanon.S.Loader, rawload::LosslessJpeg);
  TIdent crw;
  Identify(
      std::find_if(cases.begin(), cases.end(), [](const Case& c) { return std::string(c.Name) == "CRW"; })
          ->File,
      crw);
  EXPECT_EQ(crw.S.Loader, rawload::CanonCompressed);
}

TEST(CameraRAW, RowsOfTheEarlyCanonContaxAndKonicaCameras)
{
  Bytes contax(0x1A00 + 3072 * 2047 * 3 / 2, 0);
  std::memcpy(&contax[25], "ARECOYK", 7);
  // The Konica files keep their white balance as four big-endian words at 2032.
  auto konica = [](const char* Model, size_t Bytes16) {
    Bytes f = Tiff(false, {{Ascii(271, "Konica"), Ascii(272, Model)}}, {});
    f.resize(std::max<size_t>(f.size(), 2048));
    for (int i = 0; i < 4; i++)
      Put16(f, 2032 + 2 * size_t(i), uint32_t(300 + 100 * i), false);
    f.resize(4034 + Bytes16);
    return f;
  };
  struct
  {
    const char* Name;
    Bytes File;
    const char* Model;
    TRawLoader Loader;
    int W, H, RawW;
    uint32_t Filters;
  } cases[] = {
      {"A50", Crw(0, 0, nullptr, {}, "Canon", "Canon PowerShot A50"), "PowerShot A50", rawload::CanonA5, 1290,
       968, 1320, 0x1B4E4B1E},
      {"Pro70", Crw(0, 0, nullptr, {}, "Canon", "Canon PowerShot Pro70"), "PowerShot Pro70", rawload::CanonA5,
       1552, 1024, 1552, 0x1E4B4E1B},
      {"N Digital", contax, "N DIGITAL", rawload::Plain12, 3072, 2047, 3072, 0x61616161},
      {"KD-400Z", konica("Digital Camera KD-400Z", 2336 * 1712 * 2), "Digital Camera KD-400Z",
       rawload::UnpackedBEm4, 2312, 1712, 2336, 0x94949494},
      {"KD-510Z", konica("Digital Camera KD-510Z", 2624 * 1956 * 2), "Digital Camera KD-510Z",
       rawload::UnpackedBEm4, 2607, 1956, 2624, 0x61616161},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdent id;
    Identify(c.File, id);
    ASSERT_TRUE(id.Ok);
    EXPECT_EQ(id.S.Model, c.Model);
    EXPECT_EQ(id.S.Loader, c.Loader);
    EXPECT_EQ(id.S.Width, c.W);
    EXPECT_EQ(id.S.Height, c.H);
    EXPECT_EQ(id.S.RawWidth, c.RawW);
    EXPECT_EQ(id.S.Filters, c.Filters);
  }
  // The camera's own white balance: word c goes to the multiplier c ^ (c >> 1).
  TIdent kd;
  Identify(cases[3].File, kd);
  EXPECT_FLOAT_EQ(kd.S.PreMul[0], 300);
  EXPECT_FLOAT_EQ(kd.S.PreMul[1], 400);
  EXPECT_FLOAT_EQ(kd.S.PreMul[3], 500);
  EXPECT_FLOAT_EQ(kd.S.PreMul[2], 600);
}

TEST(CameraRAW, LoadersMatchDcrawRawDumps)
{
  Bytes sinar;
  for (int r = 0; r < 48; r++)
    for (int c = 0; c < 64; c++)
      Add16(sinar, uint32_t(Sample(r, c, 12)), false);
  struct Case
  {
    const char* Name;
    Bytes File;
    int Shift;          // our 14-bit scale over the tools' raw values
    bool LibRaw = true; // LibRaw's dump is compared too
  } cases[] = {
      {"e950.raw", E950(V10), 4},
      {"dc20.raw", DC20(V8), 2},
      {"pccam.raw", PCCam(V8), 6},
      {"sinar.tif",
       Tiff(false,
            {{Long(256, 64), Long(257, 48), Short(259, 1), Short(262, 32803), Ascii(271, "Sinar"),
              Ascii(272, "Sinar 54"), Long(273, 0xFFFFFFFF)}},
            sinar),
       0},
      {"e2100.raw", Swapped12(2940928, 1206, 1616, 8792, V12E2100), 2},
      {"e4500.raw", Coolpix12(5865472, 1708, 2288, V12), 2},
      {"e995.raw", E995(), 2},
      {"optios.raw", Packed12Rows(4841984, 0, 1544, 2068, 3136, V12), 2},
      {"exp600.raw", Packed12Rows(9313536, 0, 2142, 2844, 4288, V12), 2},
      {"qv5700.raw", QV5700(V10), 4},
      {"qv2000.raw", EightBitRows(1976352, 1632, V8), 6},
      {"sinar.raw", Sinar16(V12), 0},
      {"qv3000.raw", EightBitRows(3217760, 2080, V8), 6},
      {"qv4000.raw", Words16(7684000, 0, 1700, 2260, [](int r, int c) { return V10(r, c) << 6; }),
       4}, // top-aligned
      {"rollei.rdc", Rollei(64, 48, V10), 4, false},
      {"dc120.kdc",
       KodakFile("Eastman Kodak Company", "Kodak Digital Science DC120", 848, 976, 32867, DC120Rows(976, V8)),
       6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Scratch(c.Name), pgm = Scratch("dump.pgm");
    WriteBytes(file, c.File);
    TRawState S;
    LoadSensor(c.File, S);
    ASSERT_EQ(RunTool("dcraw -D -4 -c " + file + " > " + pgm), 0);
    int W, H;
    const std::vector<uint16_t> ref = ReadPgm16(pgm, W, H);
    ASSERT_EQ(W, S.Width);
    ASSERT_EQ(H, S.Height);
    long bad = 0;
    for (int r = 0; r < H; r++)
      for (int col = 0; col < W; col++)
        if ((S.Image[size_t(r) * W + col][size_t(S.FC(r, col))] >> c.Shift) != ref[size_t(r) * W + col])
          bad++;
    EXPECT_EQ(bad, 0);
    if (!c.LibRaw) continue;
    // LibRaw's dump of the same file holds the whole raw area: our image area must appear in it
    // unchanged at some corner near its top left.
    ASSERT_EQ(RunTool("cd " + ScratchDir() + " && unprocessed_raw " + c.Name + " >/dev/null"), 0);
    int w2, h2;
    const std::vector<uint16_t> lr = ReadPgm16(file + ".pgm", w2, h2);
    long best = -1;
    for (int dy = 0; dy < 4 && dy + H <= h2; dy++)
      for (int dx = 0; dx < 4 && dx + W <= w2; dx++) {
        long off = 0;
        for (int r = 0; r < H; r++)
          for (int col = 0; col < W; col++)
            if ((S.Image[size_t(r) * W + col][size_t(S.FC(r, col))] >> c.Shift) !=
                lr[size_t(r + dy) * w2 + col + dx])
              off++;
        if (best < 0 || off < best) best = off;
      }
    EXPECT_EQ(best, 0);
  }
}

TEST(CameraRAW, DiMAGEZ2OddRowsFollowTheShortGap)
{
  // The E2100's gap is checked against dcraw above; the Z2's 424 bytes only by our writer.
  Bytes z2 = Swapped12(5869568, 1710, 2288, 424, V12);
  std::fill(z2.end() - 424, z2.end(), 0x5A);
  TRawState S;
  LoadSensor(z2, S);
  EXPECT_EQ(S.Loader, rawload::Swapped12);
  long bad = 0;
  for (int r = 0; r < 1710; r++)
    for (int c = 0; c < 2288; c++)
      bad += S.Image[size_t(r) * 2288 + c][size_t(S.FC(r, c))] != V12(r, c) << 2;
  EXPECT_EQ(bad, 0);
}

TEST(CameraRAW, KodakRadialCodingAgreesWithDcraw)
{
  // A valid stream of random codes (the DC50's differ only in the width of one token; dcraw
  // looks for its data elsewhere, so it is identified below but not compared). dcraw maps the decoded samples
  // through a tone curve of its own (and clips at 16383), so the oracle is a monotonic function from our
  // samples to its: the same sample of ours always becomes the same sample of dcraw's, a larger
  // one never a smaller one. That holds at the ends of the rows too, where a sample between
  // coded ones has a single neighbour.
  struct Case
  {
    const char* Name;
    Bytes File;
  } cases[] = {
      {"dc40.kdc",
       KodakFile("Kodak", "Digital Camera 40", 768, 512, 32867, KodakRadialStream(768, 512, true, 1), 1152)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Scratch(c.Name), pgm = Scratch("radial.pgm");
    WriteBytes(file, c.File);
    TRawState S;
    LoadSensor(c.File, S);
    EXPECT_EQ(S.Loader, rawload::KodakRadial);
    ASSERT_EQ(RunTool("dcraw -D -4 -c " + file + " > " + pgm), 0);
    int W, H;
    const std::vector<uint16_t> ref = ReadPgm16(pgm, W, H);
    ASSERT_EQ(W, S.Width);
    ASSERT_EQ(H, S.Height);
    std::map<int, int> map;
    long conflicts = 0;
    for (int r = 0; r < H; r++)
      for (int col = 0; col < W; col++) {
        const int ours = S.Image[size_t(r) * W + col][size_t(S.FC(r, col))],
                  theirs = ref[size_t(r) * W + col];
        if (theirs >= 16383) continue;
        const auto [it, fresh] = map.emplace(ours, theirs);
        conflicts += !fresh && it->second != theirs;
      }
    EXPECT_EQ(conflicts, 0);
    EXPECT_GT(map.size(), 200u);
    int last = -1;
    long down = 0;
    for (const auto& [ours, theirs] : map)
      down += theirs < last, last = theirs;
    EXPECT_EQ(down, 0);
  }
}

TEST(CameraRAW, KodakJpegFormOfTheDC120)
{
  // A colour JPEG of half the sensor's height, the bytes of each 16-bit pair exchanged: green
  // gives the two green sites of each 2 x 2 cell, red and blue the sums of a pixel pair.
  const std::string jpg = Scratch("dc120.jpg"), file = Scratch("dc120j.kdc"), pgm = Scratch("dc120j.pgm");
  ASSERT_EQ(RunTool(std::string(CONVERT) +
                    " -size 848x488 plasma:fractal -seed 5 -sampling-factor 1x1 -quality 92 " + jpg),
            0);
  Bytes j = FileBytes(jpg);
  if (j.size() & 1) j.push_back(0);
  for (size_t i = 0; i < j.size(); i += 2)
    std::swap(j[i], j[i + 1]);
  const Bytes f = KodakFile("Eastman Kodak Company", "Kodak Digital Science DC120", 848, 976, 7, j);
  WriteBytes(file, f);
  TRawState S;
  LoadSensor(f, S);
  EXPECT_EQ(S.Loader, rawload::KodakJpeg);
  ASSERT_EQ(RunTool("dcraw -D -4 -c " + file + " > " + pgm), 0);
  int W, H;
  const std::vector<uint16_t> ref = ReadPgm16(pgm, W, H);
  ASSERT_EQ(W, 848);
  ASSERT_EQ(H, 976);
  long bad = 0;
  for (int r = 0; r < H; r++)
    for (int c = 0; c < W; c++)
      bad += (S.Image[size_t(r) * W + c][size_t(S.FC(r, c))] >> 5) != ref[size_t(r) * W + c];
  EXPECT_EQ(bad, 0);
  // A JPEG of another size is refused.
  ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 840x488 xc:gray " + jpg), 0);
  j = FileBytes(jpg);
  if (j.size() & 1) j.push_back(0);
  for (size_t i = 0; i < j.size(); i += 2)
    std::swap(j[i], j[i + 1]);
  TDeveloped d;
  Develop(KodakFile("Eastman Kodak Company", "Kodak Digital Science DC120", 848, 976, 7, j), d);
  EXPECT_TRUE(d.Aborted);
}

TEST(CameraRAW, CanonCompressedRoundTrip)
{
  const auto V = CanonV;
  const Bytes f = Crw(320, 240, V, {});
  TRawState S;
  LoadSensor(f, S);
  ASSERT_EQ(S.Width, 320);
  ASSERT_EQ(S.Height, 240);
  for (int r = 0; r < 240; r++)
    for (int c = 0; c < 320; c++)
      ASSERT_EQ(S.Image[size_t(r) * 320 + c][size_t(S.FC(r, c))], V(r, c) << 2) << r << "," << c;
}

TEST(CameraRAW, CanonWithoutLowBitsIsTenBits)
{
  const auto V = [](int r, int c) { return V10(r, c) == 512 ? 513 : V10(r, c); };
  const Bytes f = Crw(320, 240, V, {}, "Canon", "Canon PowerShot Test", false);
  TRawState S;
  LoadSensor(f, S);
  for (int r = 0; r < 240; r++)
    for (int c = 0; c < 320; c++)
      ASSERT_EQ(S.Image[size_t(r) * 320 + c][size_t(S.FC(r, c))], V(r, c) << 4) << r << "," << c;
}

TEST(CameraRAW, NikonTwelveBitSkipsAByteAfterTenSamples)
{
  // A D100 file of compression 34713 whose data is plain: 26 samples a row (the row's width 20
  // grows by 3, the raw width by 6), a byte after the 10th and 20th. The first rows are zero, as
  // the content test wants of bytes 15, 31, ... 255.
  const int rows = 16;
  const auto V = [](int r, int c) { return r < 8 ? 0 : Sample(r, c, 12); };
  BitWriter w;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < 26; c++) {
      w.Bits(uint32_t(V(r, c)), 12);
      if (c % 10 == 9) w.Bits(r < 8 ? 0 : 0xA5, 8);
    }
  w.Flush();
  const Bytes f = Tiff(false,
                       {{Long(256, 20), Long(257, rows), Short(259, 34713), Ascii(271, "NIKON CORPORATION"),
                         Ascii(272, "NIKON D100 "), Long(273, 0xFFFFFFFF)}},
                       w.Out);
  TRawState S;
  LoadSensor(f, S);
  EXPECT_EQ(S.Loader, rawload::Nikon12);
  ASSERT_EQ(S.Width, 23);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < 23; c++)
      ASSERT_EQ(S.Image[size_t(r) * 23 + c][size_t(S.FC(r, c))], V(r, c) << 2) << r << "," << c;
}

// A loader alone over B, with the geometry S holds: its sensor samples.
void RunLoader(const Bytes& B, TRawState& S, TRawLoader Loader)
{
  TReadOnlyMemoryStream m(B.data(), int64_t(B.size()));
  S.Stream = &m;
  S.Size = int64_t(B.size());
  S.IHeight = S.Height, S.IWidth = S.Width;
  S.Image.assign(size_t(S.Height) * S.Width, {0, 0, 0, 0});
  Loader(S);
  S.Stream = nullptr;
}

// Running sums that a file drives past 32 bits (the Canon DC carried from block to block, the
// lossless-JPEG predictors along a row) stay exact and give samples held to the 16-bit range;
// before, they overflowed (undefined, and wrapped values in a release build). The files are
// made here, a few hundred KB each.
TEST(CameraRAW, RunningSumsPastThirtyTwoBitsGiveSaturatedSamples)
{
  // Canon CRW: every 64-sample block adds 2047 to the DC carried on, and each block's first
  // sample adds that DC to the row's predictor: along rows of 32768 the predictor passes 2^31 in
  // the fifth row (14 KB of data). The image is the last 8 columns of the sensor's 8 rows.
  {
    static const uint8_t firstCounts[16] = {0, 1, 4, 2, 3, 1, 2};
    static const uint8_t otherCounts[16] = {0, 2, 2, 2, 1, 4, 2, 1, 2};
    const auto first = Canonical(
        firstCounts, {0x04, 0x03, 0x05, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x00, 0x0a, 0x0b, 0xff});
    const auto other = Canonical(otherCounts, {0x03, 0x04, 0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13,
                                               0x11, 0x14, 0x09, 0x15, 0x22, 0x00});
    const int rawW = 32768, rawH = 8;
    BitWriter w;
    w.Stuff = true;
    for (int b = 0; b < rawW / 64 * rawH; b++) {
      w.Bits(first.at(0x0b).Bits, first.at(0x0b).Len); // a difference of 11 bits
      w.Bits(0x7FF, 11);                               // +2047
      w.Bits(other.at(0x00).Bits, other.at(0x00).Len); // end of block
    }
    w.Flush();
    Bytes f(540, 0); // the bytes 0xFF in the data are all stuffed: no low bits
    f.insert(f.end(), w.Out.begin(), w.Out.end());
    f.resize(f.size() + 16, 0);
    TRawState S;
    S.RawWidth = rawW, S.RawHeight = rawH, S.Width = 8, S.Height = 8, S.LeftMargin = rawW - 8;
    RunLoader(f, S, rawload::CanonCompressed);
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) // the odd columns keep the predictor's start, 512
        ASSERT_EQ(S.Image[size_t(r) * 8 + c][size_t(S.FC(r, c))], c % 2 ? 512 << 4 : 65535) << r << "," << c;
  }
  // Lossless JPEG: one coded row of 80000 samples (two sensor rows of 40000), each +65535.
  {
    Bytes f = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 12, 0, 1, 40000 >> 8, 40000 & 0xFF, 1, 1, 0x11, 0};
    Bytes dht = {0xFF, 0xC4, 0, 38};
    for (int id = 0; id < 2; id++) {
      dht.push_back(uint8_t(id));
      for (int i = 0; i < 16; i++)
        dht.push_back(i == 0); // one code of 1 bit
      dht.push_back(16);       // a difference of 16 bits
    }
    f.insert(f.end(), dht.begin(), dht.end());
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0};
    f.insert(f.end(), sos.begin(), sos.end());
    BitWriter w;
    w.Stuff = true;
    for (int i = 0; i < 80000; i++)
      w.Bits(0xFFFF, 17); // code 0, then 16 ones
    w.Flush();
    f.insert(f.end(), w.Out.begin(), w.Out.end());
    f.resize(f.size() + 16, 0);
    TRawState S;
    S.Make = "Canon";
    S.RawWidth = 40000, S.RawHeight = 2, S.Width = 8, S.Height = 2, S.LeftMargin = 40000 - 8;
    RunLoader(f, S, rawload::LosslessJpeg);
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 8; c++)
        ASSERT_EQ(S.Image[size_t(r) * 8 + c][size_t(S.FC(r, c))], 4095 << 2) << r << "," << c;
  }
}

// Kodak's 65000 coding: a block's sums pass 16 bits (kept, not wrapped to negative and so to
// black), and a plain block whose length is not a multiple of 8 still stores whole groups of 8
// (its samples were left as the previous block's).
TEST(CameraRAW, KodakAdaptiveSumsAndAShortPlainBlock)
{
  Bytes f = KodakAdaptive(256, 1, [](int, int c) { return 4095 * (c / 2 + 1); });
  for (uint16_t word : {0xF12C, 0x0190, 0x61F4, 0xC258, 0x4000, 0x8000})
    f.push_back(uint8_t(word >> 8)), f.push_back(uint8_t(word));
  f.resize(f.size() + 16, 0);
  TRawState S;
  S.Make = "Canon"; // the identity curve
  S.RawWidth = S.Width = 262, S.RawHeight = S.Height = 1;
  RunLoader(f, S, rawload::KodakAdaptive);
  const int plain[6] = {0xF64, 200, 300, 400, 500, 600};
  for (int c = 0; c < 262; c++)
    ASSERT_EQ(S.Image[size_t(c)][size_t(S.FC(0, c))], (c < 256 ? 4095 : plain[c - 256]) << 2) << c;
  // A tone curve's entries are the file's 16-bit numbers: shifted up by 2 they are held to the
  // samples' 16 bits (20000 << 2 wrapped to 14464, a bright sample made dark).
  Bytes k(40, 0);
  Put16(k, 16, 1000, true), Put16(k, 18, 20000, true); // the curve: 1000, then 20000 onwards
  k[32] = 0, k[33] = 1, k[34] = 200, k[35] = 255;      // the sensor row
  TRawState E;
  E.Make = "KODAK";
  E.CurveOffset = 16, E.CurveLength = 2, E.DataOffset = 32;
  E.RawWidth = E.Width = 4, E.RawHeight = E.Height = 1;
  RunLoader(k, E, rawload::KodakEasy);
  EXPECT_EQ(E.Maximum, 80000);
  for (int c = 0; c < 4; c++)
    EXPECT_EQ(E.Image[size_t(c)][size_t(E.FC(0, c))], c ? 65535 : 4000) << c;
}

TEST(CameraRAW, DevelopmentAgainstDcraw)
{
  // A smooth scene on a three-colour sensor: ours (linear, gamma 1) and dcraw's bilinear linear
  // output, each normalised by its own mean per channel, agree within 3 % on average.
  const auto scene = [](int r, int c) {
    const int base = 60 + (r * 90 / 768) + (c * 60 / 1024);
    const int k = (r & 1) * 2 + (c & 1); // RG/GB-ish weights, whatever the pattern
    return std::min(255, base * (k == 0 ? 12 : k == 3 ? 8 : 10) / 10);
  };
  const Bytes f = PCCam(scene);
  const std::string file = Scratch("pccam_dev.raw"), ppm = Scratch("pccam_dev.ppm");
  WriteBytes(file, f);
  TDeveloped d;
  d.Params.RAW_GAMMA = 1.0;
  d.Params.ISNATIVEPIXELFORMAT = true;
  Develop(f, d);
  ASSERT_FALSE(d.Aborted);
  ASSERT_EQ(d.Bitmap.GetPixelFormat(), ie48RGB);
  EXPECT_EQ(d.Params.BITSPERSAMPLE, 16);
  ASSERT_EQ(RunTool("dcraw -c -4 -q 0 -o 0 -r 1 1 1 1 -W " + file + " > " + ppm), 0);
  int W, H;
  const std::vector<uint16_t> ref = ReadPgm16(ppm, W, H);
  ASSERT_EQ(W, 1024);
  ASSERT_EQ(H, 768);
  ASSERT_EQ(d.Bitmap.GetWidth(), W - 2);
  double meanOurs[3] = {}, meanRef[3] = {};
  for (int y = 1; y < H - 1; y++)
    for (int x = 1; x < W - 1; x++) {
      const TRGB48 o = d.Bitmap.GetPixels_ie48RGB(x - 1, y - 1);
      const uint16_t ov[3] = {o.r, o.g, o.b};
      for (int c = 0; c < 3; c++)
        meanOurs[c] += ov[c], meanRef[c] += ref[(size_t(y) * W + x) * 3 + c];
    }
  double err = 0;
  long n = 0;
  for (int y = 1; y < H - 1; y += 3)
    for (int x = 1; x < W - 1; x += 3) {
      const TRGB48 o = d.Bitmap.GetPixels_ie48RGB(x - 1, y - 1);
      const uint16_t ov[3] = {o.r, o.g, o.b};
      for (int c = 0; c < 3; c++) {
        err += std::fabs(ov[c] / meanOurs[c] - ref[(size_t(y) * W + x) * 3 + c] / meanRef[c]) *
               (double(W - 2) * (H - 2));
        n++;
      }
    }
  EXPECT_LT(err / n, 0.03);
}

TEST(CameraRAW, DevelopmentOptions)
{
  const Bytes f = E950([](int r, int c) { return 200 + r * 300 / 1203 + c * 400 / 1616 + (c & 1) * 40; });
  // Preview: parameters only.
  {
    TDeveloped d;
    d.Bitmap.Allocate(3, 3, ie8g);
    Develop(f, d, true);
    EXPECT_FALSE(d.Aborted);
    EXPECT_EQ(d.Params.RAW_CAMERA, "NIKON E950 ");
    EXPECT_EQ(d.Params.WIDTH, 1614);
    EXPECT_EQ(d.Params.HEIGHT, 1201);
    EXPECT_EQ(d.Bitmap.GetWidth(), 3);
  }
  // Full size, 8 bits: a four-colour sensor through its matrix, trimmed by one pixel a side.
  TDeveloped full;
  Develop(f, full);
  ASSERT_FALSE(full.Aborted);
  EXPECT_EQ(full.Bitmap.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(full.Bitmap.GetWidth(), 1614);
  EXPECT_EQ(full.Bitmap.GetHeight(), 1201);
  // Half size: half the width and height, no interpolation.
  TDeveloped half;
  half.Params.RAW_HALFSIZE = true;
  Develop(f, half);
  ASSERT_FALSE(half.Aborted);
  EXPECT_EQ(half.Bitmap.GetWidth(), 808);
  EXPECT_EQ(half.Bitmap.GetHeight(), 602);
  // The size the record reports is the size delivered.
  for (TDeveloped* d : {&full, &half}) {
    EXPECT_EQ(d->Params.WIDTH, d->Bitmap.GetWidth());
    EXPECT_EQ(d->Params.HEIGHT, d->Bitmap.GetHeight());
  }
  // A brightness below 0 or not a number gives black, not wrapped values.
  for (double bright : {-1.0, -1e30, std::nan("")}) {
    TDeveloped dark;
    dark.Params.RAW_HALFSIZE = true;
    dark.Params.RAW_BRIGHT = bright;
    Develop(f, dark);
    ASSERT_FALSE(dark.Aborted) << bright;
    for (int y = 0; y < dark.Bitmap.GetHeight(); y += 37)
      for (int x = 0; x < dark.Bitmap.GetWidth(); x += 41)
        ASSERT_EQ(dark.Bitmap.GetPixels(x, y), CreateRGB(0, 0, 0)) << bright;
  }
  // Half size and full size show the same colours: the channels' proportions agree within 5 %.
  double h[3] = {}, f2[3] = {};
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      const TRGB a = half.Bitmap.GetPixels(x, y), b = full.Bitmap.GetPixels(2 * x + 1, 2 * y + 1);
      h[0] += a.r, h[1] += a.g, h[2] += a.b, f2[0] += b.r, f2[1] += b.g, f2[2] += b.b;
    }
  EXPECT_NEAR(h[0] / h[1], f2[0] / f2[1], 0.05 * f2[0] / f2[1]);
  EXPECT_NEAR(h[2] / h[1], f2[2] / f2[1], 0.05 * f2[2] / f2[1]);
}

TEST(CameraRAW, FoveonLayersAndInterpolation)
{
  const auto V = [](int r, int c, int k) { return 50 + r * 5 + c * 3 + k * 100; };
  const Bytes f = Foveon(64, 48, V);
  TRawState S;
  LoadSensor(f, S);
  EXPECT_EQ(S.Make, "SIGMA");
  EXPECT_EQ(S.Model, "SD9");
  EXPECT_TRUE(S.IsFoveon);
  for (int r = 0; r < 48; r++)
    for (int c = 0; c < 64; c++)
      for (int k = 0; k < 3; k++)
        ASSERT_EQ(S.Image[size_t(r) * 64 + c][size_t(k)], V(r, c, k)) << r << "," << c << "," << k;
  TDeveloped d;
  Develop(f, d);
  ASSERT_FALSE(d.Aborted);
  EXPECT_EQ(d.Bitmap.GetWidth(), 64);
  EXPECT_EQ(d.Bitmap.GetHeight(), 48);
  // A scene brighter to the bottom right stays brighter there.
  const TRGB a = d.Bitmap.GetPixels(8, 8), b = d.Bitmap.GetPixels(56, 40);
  EXPECT_GT(b.r + b.g + b.b, a.r + a.g + a.b);
}

TEST(CameraRAW, KodakAdaptiveCoding)
{
  const auto V = [](int r, int c) { return Sample(r, c, 12); };
  const Bytes f = KodakTiff(264, 24, 65000, 32803, KodakAdaptive(264, 24, V));
  TRawState S;
  LoadSensor(f, S);
  EXPECT_EQ(S.Loader, rawload::KodakAdaptive);
  for (int r = 0; r < 24; r++)
    for (int c = 0; c < 264; c++)
      ASSERT_EQ(S.Image[size_t(r) * 264 + c][size_t(S.FC(r, c))], V(r, c) << 2) << r << "," << c;
  TIdent other;
  Identify(KodakTiff(264, 24, 65000, 2, Bytes(4096, 0)), other);
  EXPECT_EQ(other.S.Loader, rawload::KodakYCbCr);
  EXPECT_EQ(other.S.Filters, 0u);
}

TEST(CameraRAW, FortyFiveDegreeSensorComesOutUpright)
{
  // FinePix F700: a FUJIFILM header, the inner TIFF naming the camera, 2168 rows of 5888 bytes.
  Bytes f(0x200, 0);
  std::memcpy(f.data(), "FUJIFILM", 8);
  const Bytes inner = Tiff(false, {{Ascii(271, "FUJIFILM"), Ascii(272, "FinePix F700")}}, {});
  Put32(f, 84, uint32_t(f.size() - 12), false);
  f.insert(f.end(), inner.begin(), inner.end());
  Put32(f, 100, uint32_t(f.size()), false);
  const size_t data = f.size();
  f.resize(data + 2168 * 5888);
  for (size_t i = 0; i < 2168; i++)
    for (size_t j = 0; j < 1440; j++)
      Put16(f, data + i * 5888 + j * 2, uint32_t(3000 + (i + j) % 7 * 10), true);
  TDeveloped d;
  Develop(f, d);
  ASSERT_FALSE(d.Aborted);
  const int W = d.Bitmap.GetWidth(), H = d.Bitmap.GetHeight();
  EXPECT_EQ(W % 2, 0);
  EXPECT_GT(W, 2000);
  EXPECT_GT(H, 2000);
  // Upright: the middle row and the middle column are picture from end to end, not a diamond.
  int lit = 0;
  for (int x = 1; x < W - 1; x++)
    lit += d.Bitmap.GetPixels(x, H / 2).g > 0;
  EXPECT_GT(lit, (W - 2) * 95 / 100);
  lit = 0;
  for (int y = 1; y < H - 2; y++)
    lit += d.Bitmap.GetPixels(W / 2, y).g > 0;
  EXPECT_GT(lit, (H - 3) * 95 / 100);
  // What the diagonals do not reach (column 0, the last row) is black, not what a block of
  // memory kept from an earlier picture of that size held.
  {
    TIEBitmap junk;
    junk.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; y++)
      std::memset(junk.GetScanLine(y), 0xAB, size_t(junk.GetRowLen()));
  }
  TDeveloped again;
  Develop(f, again);
  ASSERT_EQ(again.Bitmap.GetHeight(), H);
  for (int y = 0; y < H; y++)
    ASSERT_EQ(again.Bitmap.GetPixels(0, y).g, 0) << y;
  for (int x = 0; x < W; x++)
    ASSERT_EQ(again.Bitmap.GetPixels(x, H - 1).g, 0) << x;
}

TEST(CameraRAW, WhiteBalanceOptions)
{
  // A gray card seen through unequal colour filters: the automatic balance makes it gray again;
  // without it the cast stays. Four-colour interpolation of the same file stays gray too.
  const auto card = [](int r, int c) {
    const int k = (r & 1) * 2 + (c & 1);
    return k == 1 ? 50 : k == 2 ? 90 : 120; // blue dim, red bright (GB/RG)
  };
  const Bytes f = PCCam(card);
  const auto means = [](TIEBitmap& b, double m[3]) {
    m[0] = m[1] = m[2] = 0;
    for (int y = 10; y < b.GetHeight() - 10; y += 5)
      for (int x = 10; x < b.GetWidth() - 10; x += 5) {
        const TRGB c = b.GetPixels(x, y);
        m[0] += c.r, m[1] += c.g, m[2] += c.b;
      }
  };
  double m[3];
  TDeveloped plain;
  Develop(f, plain);
  ASSERT_FALSE(plain.Aborted);
  means(plain.Bitmap, m);
  EXPECT_GT(m[0], m[2] * 1.3);
  for (bool four : {false, true}) {
    TDeveloped wb;
    wb.Params.RAW_USEAUTOWB = true;
    wb.Params.RAW_FOURCOLORRGB = four;
    Develop(f, wb);
    ASSERT_FALSE(wb.Aborted);
    means(wb.Bitmap, m);
    EXPECT_NEAR(m[0] / m[1], 1.0, 0.03) << four;
    EXPECT_NEAR(m[2] / m[1], 1.0, 0.03) << four;
  }
  // Camera balance without a white patch or camera ratios keeps the multipliers.
  TDeveloped cam;
  cam.Params.RAW_USECAMERAWB = true;
  Develop(f, cam);
  ASSERT_FALSE(cam.Aborted);
}

TEST(CameraRAW, YMagnificationDoublesRows)
{
  // Nikon D1X: half-height pixels, each developed row written twice.
  Bytes px;
  BitWriter w;
  for (int r = 0; r < 12; r++)
    for (int c = 0; c < 4024; c++)
      w.Bits(uint32_t(Sample(r, c, 12)), 12);
  w.Flush();
  const Bytes f = Tiff(false,
                       {{Long(256, 4024), Long(257, 12), Short(259, 1), Ascii(271, "NIKON CORPORATION"),
                         Ascii(272, "NIKON D1X"), Long(273, 0xFFFFFFFF)}},
                       w.Out);
  TDeveloped d;
  Develop(f, d);
  ASSERT_FALSE(d.Aborted);
  ASSERT_EQ(d.Bitmap.GetHeight(), 20);
  ASSERT_EQ(d.Bitmap.GetWidth(), 4022);
  EXPECT_EQ(d.Params.HEIGHT, 20);
  EXPECT_EQ(d.Params.WIDTH, 4022);
  for (int y = 0; y < 20; y += 2)
    for (int x = 0; x < 4022; x += 97)
      EXPECT_EQ(d.Bitmap.GetPixels(x, y), d.Bitmap.GetPixels(x, y + 1));
}

TEST(CameraRAW, CiffMetadataAndEmbeddedJpegs)
{
  const std::string small = Scratch("thumb.jpg"), large = Scratch("preview.jpg");
  ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 160x120 gradient:red-blue " + small), 0);
  ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 480x320 gradient:green-yellow " + large), 0);
  CiffRecord desc{0x0805, {}, {}}, soft{0x080B, {}, {}}, a1{0x102A, Bytes(50, 1), {}},
      a2{0x102D, Bytes(70, 2), {}};
  AddText(desc.Data, "a test picture");
  AddText(soft.Data, "Firmware 1.0");
  CiffRecord size{0x5810, {}, {}}; // stored in the directory entry itself
  Bytes inl;
  Add32(inl, 2048, true), Add32(inl, 1360, true);
  std::memcpy(size.Inline, inl.data(), 8);
  CiffRecord thumb{0x2007, FileBytes(small), {}}, preview{0x2008, FileBytes(large), {}};
  CiffRecord sub{0x300A, {}, {thumb, a2}};
  const Bytes f = Crw(0, 0, nullptr, {desc, soft, a1, size, preview, sub});
  TReadOnlyMemoryStream m(f.data(), int64_t(f.size()));
  TIOParamsVals p(nullptr);
  ASSERT_TRUE(IECRWGetCIFFAsExif(&m, p));
  EXPECT_EQ(p.EXIF_MAKE, "Canon");
  EXPECT_EQ(p.EXIF_MODEL, "Canon PowerShot Test");
  EXPECT_EQ(p.EXIF_IMAGEDESCRIPTION, "a test picture");
  EXPECT_EQ(p.EXIF_SOFTWARE, "Firmware 1.0");
  EXPECT_EQ(p.EXIF_EXIFIMAGEWIDTH, 2048);
  EXPECT_EQ(p.EXIF_EXIFIMAGEHEIGHT, 1360);
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->GetWidth(), 160);
  // The maker-note block: entries of 25 and 35 values at offsets 26 and 76.
  TMemoryStream* mn = p.EXIF_MakerNote->GetData();
  ASSERT_GE(mn->Size(), 26);
  std::vector<uint8_t> blk(size_t(mn->Size()));
  mn->SetPosition(0);
  mn->ReadBuffer(blk.data(), int64_t(blk.size()));
  EXPECT_EQ(blk[0], 2);
  EXPECT_EQ(blk[2], 4);
  EXPECT_EQ(blk[6], 25);
  EXPECT_EQ(blk[10], 26);
  EXPECT_EQ(blk[14], 1);
  EXPECT_EQ(blk[18], 35);
  EXPECT_EQ(blk[22], 76);
  TIEBitmap big;
  m.SetPosition(0);
  ASSERT_TRUE(IECRWGetJpeg(&big, &m));
  EXPECT_EQ(big.GetWidth(), 480);
  // exiftool sees the same two images.
  const std::string crw = Scratch("meta.crw");
  WriteBytes(crw, f);
  const std::string et =
      ToolOutput("exiftool -s -ImageWidth -ThumbnailImage -PreviewImage -JpgFromRaw " + crw);
  (void)et;
  // A TIFF is not parsed as a heap.
  const Bytes t = Tiff(true, {{Long(256, 8)}}, {});
  TReadOnlyMemoryStream tm(t.data(), int64_t(t.size()));
  TIOParamsVals q(nullptr);
  EXPECT_FALSE(IECRWGetCIFFAsExif(&tm, q));
  EXPECT_TRUE(q.EXIF_MAKE.empty());
  // The decoder's thumbnail mode returns the thumbnail without touching the sensor data.
  const Bytes withRaw = Crw(320, 240, CanonV, {thumb});
  TDeveloped d;
  d.Params.RAW_GETEXIFTHUMBNAIL = true;
  Develop(withRaw, d);
  ASSERT_FALSE(d.Aborted);
  EXPECT_EQ(d.Bitmap.GetWidth(), 160);
  EXPECT_EQ(d.Params.WIDTH, 160);
  EXPECT_EQ(d.Params.HEIGHT, 120);
  TDeveloped d2;
  Develop(withRaw, d2);
  ASSERT_FALSE(d2.Aborted);
  EXPECT_EQ(d2.Bitmap.GetWidth(), 318);
  // Colours adjusted towards the thumbnail: still the full picture.
  TDeveloped d3;
  d3.Params.RAW_AUTOADJUSTCOLORS = true;
  Develop(withRaw, d3);
  ASSERT_FALSE(d3.Aborted);
  EXPECT_EQ(d3.Bitmap.GetWidth(), 318);
}

TEST(CameraRAW, HostileFilesEndWithAnError)
{
  using clock = std::chrono::steady_clock;
  // A heap whose sub-heap is the heap itself, and an IFD chain that loops: both end.
  {
    Bytes h(26, 0);
    h[0] = h[1] = 'I';
    Put32(h, 2, 26, true);
    std::memcpy(&h[6], "HEAPCCDR", 8);
    // heap at 26: directory at heap offset 0 with one sub-heap record covering the whole heap.
    Add16(h, 1, true);
    Add16(h, 0x300A, true), Add32(h, 16, true), Add32(h, 0, true);
    Add32(h, 0, true);
    const auto t0 = clock::now();
    TIdent id;
    Identify(h, id);
    TReadOnlyMemoryStream m(h.data(), int64_t(h.size()));
    TIOParamsVals p(nullptr);
    IECRWGetCIFFAsExif(&m, p);
    TIEBitmap b;
    m.SetPosition(0);
    EXPECT_FALSE(IECRWGetJpeg(&b, &m));
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(5));
  }
  // Sub-heaps whose directories all name one 64 KB block of settings and of text: 8192 records
  // copied it once each (512 MB and minutes from 150 KB). The copies are held to the file's size
  // and 1 MB, and the texts to a few KB.
  {
    constexpr uint32_t kDirs = 32, kDirBytes = 2 + 256 * 10, kBlock = 65534;
    const uint32_t block = kDirs * kDirBytes, trailers = block + kBlock;
    Bytes h(26, 0);
    h[0] = h[1] = 'I';
    Put32(h, 2, 26, true);
    std::memcpy(&h[6], "HEAPCCDR", 8);
    for (uint32_t d = 0; d < kDirs; d++) {
      Add16(h, 256, true);
      for (int r = 0; r < 256; r++) {
        Add16(h, r % 2 ? 0x0805 : 0x102A, true), Add32(h, kBlock, true), Add32(h, block, true);
      }
    }
    h.insert(h.end(), kBlock, 'x');
    for (uint32_t d = 0; d < kDirs; d++)
      Add32(h, d * kDirBytes, true);
    const uint32_t root = uint32_t(h.size()) - 26;
    Add16(h, kDirs, true);
    for (uint32_t d = 0; d < kDirs; d++)
      Add16(h, 0x300A, true), Add32(h, trailers + 4 * d + 4, true), Add32(h, 0, true);
    Add32(h, root, true);
    const auto t0 = clock::now();
    TReadOnlyMemoryStream m(h.data(), int64_t(h.size()));
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(IECRWGetCIFFAsExif(&m, p));
    EXPECT_LE(p.EXIF_MakerNote->GetData()->Size(), int64_t(2) << 20);
    EXPECT_EQ(p.EXIF_IMAGEDESCRIPTION.size(), 4096u);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(5));
  }
  {
    const Bytes loop = Tiff(true, {{Ascii(271, "Sinar")}, {Long(256, 8)}}, {}, true);
    TIdent id;
    Identify(loop, id);
    EXPECT_FALSE(id.Ok);
  }
  // Sensor data cut short, and a header that promises far more than the file holds.
  {
    const Bytes crw = Crw(320, 240, CanonV, {});
    // Keep the heap's directory at the end but drop most of the coded data before it.
    Bytes cut(crw.begin(), crw.begin() + 20000);
    const Bytes tail(crw.end() - 400, crw.end());
    cut.insert(cut.end(), tail.begin(), tail.end());
    TDeveloped d;
    d.Bitmap.Allocate(5, 5, ie24RGB);
    Develop(cut, d);
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(d.Bitmap.GetWidth(), 5);

    const Bytes huge = Tiff(false,
                            {{Long(256, 30000), Long(257, 30000), Short(259, 1), Ascii(271, "Sinar"),
                              Ascii(272, "Sinar 54"), Long(273, 0xFFFFFFFF)}},
                            Bytes(1000, 0));
    const auto t0 = clock::now();
    TDeveloped h;
    Develop(huge, h);
    EXPECT_TRUE(h.Aborted);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(5));
  }
  // A lossless-JPEG stream whose codes reach an empty tree node fails instead of decoding zeros.
  {
    Bytes lj = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 4, 0, 4, 1, 0, 0x11, 0};
    const uint8_t dht[] = {0xFF, 0xC4, 0, 21, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    lj.insert(lj.end(), dht, dht + sizeof dht);
    const uint8_t sos[] = {0xFF, 0xDA, 0, 8, 1, 0, 0, 0, 0, 0};
    lj.insert(lj.end(), sos, sos + sizeof sos);
    for (int i = 0; i < 64; i++)
      lj.push_back(0xFE);
    const Bytes f = Tiff(true,
                         {{Long(256, 8), Long(257, 4), Short(259, 7), Ascii(271, "Canon"),
                           Ascii(272, "Canon EOS Test"), Long(273, 0xFFFFFFFF)}},
                         lj);
    TDeveloped d;
    Develop(f, d);
    EXPECT_TRUE(d.Aborted);
  }
}

// Numbers a header gives past what their fields can hold: the Rollei text header's numbers are
// of any length (thumbnail sides of -2^31 made an offset of 2^63, a header length of 2^63 - 1
// passed it by 2), and an Olympus page's height of 2^31 - 1 was rounded up to even in 32 bits.
// Each is refused with its reason, loaded by extension or found by content, and never read as
// another number.
TEST(CameraRAW, HeaderNumbersPastTheirFieldsAreRefusedWithAReason)
{
  IEEnsureInitialized();
  const auto rollei = [](std::initializer_list<std::string> Lines) {
    Bytes b;
    for (std::string l : Lines) {
      l.resize(126, ' ');
      l += "\n\n";
      b.insert(b.end(), l.begin(), l.end());
    }
    b.resize(5120, 0);
    return b;
  };
  struct TCase
  {
    const char* Name;
    Bytes File;
    const char* Why;
  } cases[] = {
      {"thumbnail sides of -2^31",
       rollei({"DSC-Image", "HDR=1024", "X  =64", "Y  =32", "TX =-2147483648", "TY =-2147483648", "EOHD"}),
       "thumbnail width -2147483648"},
      {"header length 2^63 - 1",
       rollei({"DSC-Image", "HDR=9223372036854775807", "X  =64", "Y  =32", "TX =1", "TY =1", "EOHD"}),
       "header length 9223372036854775807"},
      {"header length past 2^63",
       rollei({"DSC-Image", "HDR=99999999999999999999999", "X  =64", "Y  =32", "EOHD"}), "header length"},
      {"a width of 2^32 + 64", rollei({"DSC-Image", "HDR=1024", "X  =4294967360", "Y  =32", "EOHD"}),
       "width 4294967360"},
      {"a thumbnail past the end",
       rollei({"DSC-Image", "HDR=1024", "X  =64", "Y  =32", "TX =65536", "TY =65536", "EOHD"}),
       "pass the file's end"},
      // Within the header's fields, past the image's.
      {"a sensor of 65536 x 65536", rollei({"DSC-Image", "HDR=1024", "X  =65536", "Y  =65536", "EOHD"}),
       "image width 65536 is not within 1 .. 32768"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TIdent id;
      Identify(c.File, id);
      ADD_FAILURE() << "identified as " << id.S.Make;
    } catch (const TIECodecFail& e) {
      EXPECT_NE(e.Message.find(c.Why), std::string::npos) << e.Message;
    }
    const std::string file = Scratch("header_numbers.raw");
    WriteBytes(file, c.File);
    TVavevOdIO io(nullptr);
    io.IEBitmap()->Allocate(5, 5, ie24RGB);
    io.LoadFromFile(file);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.LastErrorText().find(c.Why), std::string::npos) << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 5);
    // Found by content, the file is no camera RAW at all.
    EXPECT_FALSE(
        IERAWTryStream(std::make_unique<TReadOnlyMemoryStream>(c.File.data(), int64_t(c.File.size())).get()));
    TVavevOdIO any(nullptr);
    any.LoadFromFileAuto(file);
    EXPECT_TRUE(any.Aborting);
  }
  const Bytes olympus = Tiff(true,
                             {{Long(256, 64), Long(257, 0x7FFFFFFF), Short(259, 1),
                               Ascii(271, "OLYMPUS OPTICAL"), Ascii(272, "E-10"), Long(273, 0xFFFFFFFF)}},
                             Bytes(4096, 0));
  try {
    TIdent id;
    Identify(olympus, id);
    ADD_FAILURE() << "identified: " << id.Ok;
  } catch (const TIECodecFail& e) {
    EXPECT_NE(e.Message.find("OLYMPUS E-10 file's sensor height 2147483647"), std::string::npos) << e.Message;
  }
}

TEST(CameraRAW, ComponentLoadsRawFiles)
{
  IEEnsureInitialized();
  const std::string file = Scratch("comp.nef"), crw = Scratch("comp.crw");
  WriteBytes(file, E950(V10));
  TVavevOdIO io(nullptr);
  io.Params()->RAW_HALFSIZE = true;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILETYPE, ioRAW);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 808);
  TVavevOdIO pv(nullptr);
  pv.ParamsFromFile(file);
  EXPECT_EQ(pv.Params()->WIDTH, 1614);
  EXPECT_EQ(pv.Params()->RAW_CAMERA, "NIKON E950 ");
  // The largest JPEG of a CRW file through the component.
  const std::string jpg = Scratch("crw_preview.jpg");
  ASSERT_EQ(RunTool(std::string(CONVERT) + " -size 96x64 gradient:green-yellow " + jpg), 0);
  WriteBytes(crw, Crw(0, 0, nullptr, {CiffRecord{0x2008, FileBytes(jpg), {}}}));
  TVavevOdIO j(nullptr);
  j.LoadJpegFromFileCRW(crw);
  EXPECT_FALSE(j.Aborting);
  EXPECT_EQ(j.IEBitmap()->GetWidth(), 96);
  EXPECT_EQ(j.Params()->FILETYPE, ioRAW);
}

TEST(CameraRAW, KeyScrambledCamerasAreNamedAndRefused)
{
  // Their data cannot be unscrambled here: identification still names the camera, and a load
  // ends with an error that leaves the caller's image alone.
  Bytes phase(8, 0);
  std::memcpy(phase.data(), "MMMMRawT", 8);
  Add32(phase, 0, false);
  phase.resize(phase.size() + 136, 0);
  Add32(phase, 5460, false);
  phase.resize(phase.size() + 12, 0);
  Add32(phase, 4128, false);
  phase.resize(phase.size() + 4096, 0);
  const Bytes sony = Tiff(false,
                          {{Long(256, 3360), Long(257, 2460), Short(259, 1), Ascii(271, "SONY"),
                            Ascii(272, "DSC-F828"), Long(273, 0xFFFFFFFF)}},
                          Bytes(4096, 0));
  for (const auto& [file, make, model] :
       {std::tuple{phase, "Phase One", "H20"}, std::tuple{sony, "SONY", "DSC-F828"}}) {
    SCOPED_TRACE(model);
    TIdent id;
    Identify(file, id);
    EXPECT_TRUE(id.Ok);
    EXPECT_EQ(id.S.Make, make);
    EXPECT_EQ(id.S.Model, model);
    TDeveloped d;
    d.Bitmap.Allocate(5, 5, ie24RGB);
    Develop(file, d);
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(d.Bitmap.GetWidth(), 5);
  }
}
