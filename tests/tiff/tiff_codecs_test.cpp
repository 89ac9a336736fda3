// The CCITT and LZW codecs and the directory routines on their own: coding details, round
// trips, and our encoders' strips decoded by libtiff.
#include "tiff_helpers.h"

#include <random>

#include "imaging/core/tiffdir.h"
#include "imaging/formats/tifccitt.h"
#include "imaging/formats/tiflzw.h"

namespace {

// Bits of a stream of bytes as text, most significant first.
std::string BitText(const std::vector<uint8_t>& d, size_t n)
{
  // n must not exceed d.size() * 8. It need not be a multiple of 8, so codes that end inside a
  // byte can be compared without the padding after them.
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += (d[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return s;
}

// Feeds the rows to Put in order and returns the bytes written. ref, bits and byte belong to the
// strip, not to a row: they carry the reference row and a partly filled byte from one call to the
// next, so they are set up once, outside the loop. The closing call with a null row ends the
// strip; without it, bits still waiting in byte would be missing.
std::vector<uint8_t> Encode(void (*Put)(const uint8_t*, int, TStream*, int, std::atomic<bool>&,
                                        std::vector<uint8_t>&, int&, uint8_t&),
                            const std::vector<std::vector<uint8_t>>& Rows, int W, int FillOrder = 1)
{
  TMemoryStream m;
  std::atomic<bool> abort{false};
  std::vector<uint8_t> ref;
  int bits = 0;
  uint8_t byte = 0;
  for (const auto& r : Rows)
    Put(r.data(), W, &m, FillOrder, abort, ref, bits, byte);
  Put(nullptr, W, &m, FillOrder, abort, ref, bits, byte);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

// Rows of an image, 1 bits black, with runs of many lengths.
std::vector<std::vector<uint8_t>> FaxRows(int W, int H, unsigned Seed)
{
  // The raw output of mt19937 is fixed by the standard, so a seed gives the same rows on every run
  // and a failure can be repeated.
  std::mt19937 rng(Seed);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> prev(size_t((W + 7) / 8), 0);
  for (int y = 0; y < H; y++) {
    // Starting from the row above gives the 2-D coders small shifts to code. When k starts at 0
    // the row is an exact copy of it.
    std::vector<uint8_t> r = prev;
    // Mostly like the row above, with a few runs moved or flipped, as scanned pages are.
    for (int k = int(rng() % 4); k > 0; k--) {
      // The last change of a row (k == 1) may be as long as the whole width, the others at most 40
      // pixels, so both short and long runs occur. The loop below stops at W, as a + len may lie
      // beyond it.
      const int a = int(rng() % W), len = int(rng() % (k == 1 ? W : 40)) + 1;
      for (int x = a; x < std::min(W, a + len); x++)
        r[size_t(x / 8)] ^= uint8_t(0x80 >> (x % 8));
    }
    // Unused bits of the last byte must be zero, since FillOrderAndLeadingEOLs compares whole
    // bytes. For W = 100 the mask is 0xF0 and keeps four pixels.
    if (W % 8) r.back() &= uint8_t(0xFF << (8 - W % 8));
    rows.push_back(r);
    prev = r;
  }
  return rows;
}

} // namespace

TEST(CCITT, ModifiedHuffmanCodes)
{
  // A white row of 1728: make-up 1728 (010011011) and terminating 0 (00110101).
  std::vector<uint8_t> row(216, 0);
  TMemoryStream m;
  std::atomic<bool> abort{false};
  CCITTHuffmanPutLine(row.data(), 1728, &m, 1, abort);
  std::vector<uint8_t> d(static_cast<const uint8_t*>(m.Memory()),
                         static_cast<const uint8_t*>(m.Memory()) + m.Size());
  EXPECT_EQ(BitText(d, 17), "01001101100110101");
  std::vector<uint8_t> out(216);
  // The result is in whole bytes: 17 bits of code take 3.
  EXPECT_EQ(CCITTHuffmanGetLine(out.data(), d.data(), int64_t(d.size()), 1, 1728), 3);
  // The decoder's output has the opposite sense to the encoder's input: the row went in with 0 for
  // white and comes out with 1 for white.
  EXPECT_EQ(out, std::vector<uint8_t>(216, 0xFF));
  // A row starting black begins with a white run of 0; a run of 3000 is 2560 + 384 + 56.
  std::vector<uint8_t> black(size_t((3000 + 7) / 8), 0xFF);
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  // This variant counts in bits: pos ends at 8 + 12 + 12 + 12 = 44, and the matching reader below
  // must return the same position. 3000 exceeds the largest make-up code, 2560, so a second
  // make-up code is needed.
  _CCITTHuffmanPutLine(black.data(), 3000, buf, 1, pos);
  EXPECT_EQ(BitText(buf, size_t(pos)),
            std::string("00110101") + "000000011111" + "000000110100" + "000000101000");
  std::vector<uint8_t> back(black.size());
  EXPECT_EQ(_CCITTHuffmanGetLine(back.data(), buf.data(), int64_t(buf.size()), 1, 0, 3000), pos);
  EXPECT_EQ(back, std::vector<uint8_t>(black.size(), 0));
}

TEST(CCITT, Group4IdenticalRowsAreVerticalZero)
{
  std::vector<uint8_t> r(4, 0);
  // Pixels 10 to 13 are black.
  r[1] = 0x3C;
  const auto d = Encode(CCITTHuffmanPutLineG4, {r, r}, 32);
  TCCITTDecoder dec(d.data(), int64_t(d.size()), 1, 32);
  dec.DecodeRow2D(false);
  const int64_t afterFirst = dec.BitPos;
  // The second row: one V0 per changing element and one for the end of the row, a bit each.
  dec.DecodeRow2D(false);
  // The changing elements are at pixels 10 and 14, and the row ends at 32: three V0 codes of one
  // bit.
  EXPECT_EQ(dec.BitPos - afterFirst, 3);
  std::vector<uint8_t> out(4);
  dec.WriteRow(out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xC3, 0xFF, 0xFF}));
}

TEST(CCITT, FillOrderAndLeadingEOLs)
{
  const int W = 100;
  auto rows = FaxRows(W, 6, 7);
  std::vector<uint8_t> msb, lsb;
  {
    TMemoryStream a, b;
    std::atomic<bool> abort{false};
    // Both streams are written in the same loop, so each needs its own pending bits; sharing them
    // would mix the two fill orders.
    int bits = 0, bits2 = 0;
    uint8_t byte = 0, byte2 = 0;
    for (auto& r : rows) {
      CCITTHuffmanPutLineG3(r.data(), W, &a, 1, abort, bits, byte);
      CCITTHuffmanPutLineG3(r.data(), W, &b, 2, abort, bits2, byte2);
    }
    CCITTHuffmanPutLineG3(nullptr, W, &a, 1, abort, bits, byte);
    CCITTHuffmanPutLineG3(nullptr, W, &b, 2, abort, bits2, byte2);
    msb.assign(static_cast<uint8_t*>(a.Memory()), static_cast<uint8_t*>(a.Memory()) + a.Size());
    lsb.assign(static_cast<uint8_t*>(b.Memory()), static_cast<uint8_t*>(b.Memory()) + b.Size());
  }
  // Fill bits and extra EOLs in front of the first row are skipped.
  std::vector<uint8_t> padded = {0x00, 0x01, 0x00, 0x10};
  // The four bytes in front hold two EOLs of eleven zeros and a 1: the first after four fill bits,
  // the second followed by four zeros that run into the first bits of msb.
  padded.insert(padded.end(), msb.begin(), msb.end());
  for (const auto* data : {&msb, &padded, &lsb}) {
    TCCITTDecoder dec(data->data(), int64_t(data->size()), data == &lsb ? 2 : 1, W);
    for (auto& r : rows) {
      dec.DecodeRow1D();
      std::vector<uint8_t> out(r.size());
      dec.WriteRow(out.data());
      // The decoded row is inverted back to 1 for black before comparing. 100 pixels fill 12 bytes
      // and half of the 13th, so the mask 0xF0 leaves the four padding bits out.
      for (size_t i = 0; i < r.size(); i++)
        out[i] = uint8_t(~out[i]) & (i + 1 == r.size() ? 0xF0 : 0xFF);
      EXPECT_EQ(out, r);
    }
  }
}

TEST(CCITT, UncompressedModeInBothCodings)
{
  // 2-D: extension 0000001111, then "1" (black), "01" (white, black), "000001" (5 white),
  // exit "00000011" (0 white, next run black), then V0 would follow; the row is 16 wide.
  // Bits: 0000001111 1 01 000001 00000011 ... then horizontal 001 with black run 8 (000101)
  // and white run 0 (00110101).
  const std::string bits = "0000001111"
                           "1"
                           "01"
                           "000001"
                           "00000011"
                           "001"
                           "000101"
                           "00110101";
  // The codes take 44 bits, so six bytes, and four zero bytes follow them so that the row does not
  // end right at the end of the data.
  std::vector<uint8_t> data((bits.size() + 7) / 8 + 4, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') data[i / 8] |= uint8_t(0x80 >> (i % 8));
  TCCITTDecoder dec(data.data(), int64_t(data.size()), 1, 16);
  dec.DecodeRow2D(false);
  std::vector<uint8_t> out(2);
  dec.WriteRow(out.data());
  // Pixels: B W B W W W W W, then 8 black.
  EXPECT_EQ(out[0], 0x5F);
  EXPECT_EQ(out[1], 0x00);
}

TEST(CCITT, HostileDataNeverOverrunsOrHangs)
{
  // There is no expectation in this test: it passes by returning from every call without a crash.
  // Memory errors that do not crash show up only under a checking tool.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; trial++) {
    // The length is 0 to 63 bytes, so empty input is covered too.
    std::vector<uint8_t> data(size_t(rng() % 64));
    for (auto& b : data)
      b = uint8_t(trial % 3 == 0 ? 0 : rng());
    // trial % 3 picks the case: 0 is all zero bytes read as 2-D, 1 random bytes read as 1-D, 2
    // random bytes read as 2-D. trial % 2 varies the fill order independently, so both orders meet
    // all three cases.
    const int W = int(rng() % 70) + 1;
    TCCITTDecoder dec(data.data(), int64_t(data.size()), trial % 2 + 1, W);
    std::vector<uint8_t> out(size_t((W + 7) / 8));
    // Rows are asked for without checking whether data is left, so short inputs are also read past
    // their end.
    for (int r = 0; r < 20; r++) {
      if (trial % 3 == 1) {
        dec.DecodeRow1D();
      } else {
        dec.DecodeRow2D(trial % 2 == 0);
      }
      dec.WriteRow(out.data());
    }
  }
}

TEST(CCITT, OurStripsReadByLibtiff)
{
  // 257 is one more than a multiple of 8, so the last byte of a row holds a single pixel.
  const int W = 257, H = 40;
  auto rows = FaxRows(W, H, 11);
  // Compression is the value of the TIFF compression tag. T4 is the value of tag 292 and matters
  // for compression 3 alone, where 1 means 2-D coding.
  struct
  {
    int Compression, T4;
    const char* Name;
  } kinds[] = {{2, 0, "mh"}, {3, 0, "g3"}, {3, 1, "g32d"}, {4, 0, "g4"}};
  for (auto k : kinds) {
    TMemoryStream m;
    std::atomic<bool> abort{false};
    int bits = 0;
    uint8_t byte = 0;
    std::vector<uint8_t> ref;
    for (auto& r : rows) {
      switch (k.Compression) {
      case 2:
        CCITTHuffmanPutLine(r.data(), W, &m, 1, abort);
        break;
      case 3:
        if (k.T4) {
          CCITTHuffmanPutLineG32D(r.data(), W, &m, 1, abort, ref, bits, byte);
        } else {
          CCITTHuffmanPutLineG3(r.data(), W, &m, 1, abort, bits, byte);
        }
        break;
      default:
        CCITTHuffmanPutLineG4(r.data(), W, &m, 1, abort, ref, bits, byte);
      }
    }
    // Compression 2 has no closing call: its encoder takes no bits or byte to carry over, as its
    // rows end on byte boundaries.
    if (k.Compression == 3 && k.T4) CCITTHuffmanPutLineG32D(nullptr, W, &m, 1, abort, ref, bits, byte);
    if (k.Compression == 3 && !k.T4) CCITTHuffmanPutLineG3(nullptr, W, &m, 1, abort, bits, byte);
    if (k.Compression == 4) CCITTHuffmanPutLineG4(nullptr, W, &m, 1, abort, ref, bits, byte);
    TTiffBuilder b;
    // Photometric 0 means white is zero, which matches rows whose 1 bits are black.
    BasicPage(b, W, H, 1, 1, 0, k.Compression);
    if (k.Compression == 3) b.Add(292, 4, {uint32_t(k.T4)});
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    b.SetStrip(std::vector<uint8_t>(p, p + m.Size()));
    const std::string f = Scratch(std::string("ours_") + k.Name + ".tif"), pbm = Scratch("ours.pgm");
    WriteBytes(f, b.Build());
    EXPECT_EQ(ToolOutput("tiffinfo -D " + f + " | grep -ci -E 'warn|error|bad'"), "0\n") << k.Name;
    Tool(std::string(CONVERT) + " " + f + " pgm:" + pbm);
    const TRgbImage im = ReadPNM(pbm);
    ASSERT_EQ(im.W, W) << k.Name;
    // Mismatches are summed and checked once, so a broken codec gives one failure instead of up to
    // 257 * 40 = 10280.
    int wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        wrong += (im.Rgb[3 * (size_t(y) * W + x)] == 0) !=
                 bool(rows[size_t(y)][size_t(x / 8)] & (0x80 >> (x % 8)));
    EXPECT_EQ(wrong, 0) << k.Name;
    // And by our own reader.
    TTiffPage page;
    LoadTiffBytes(b.Build(), page);
    ASSERT_FALSE(page.Aborted) << page.Error;
    // Our bitmap holds 1 for white and the rows hold 1 for black, so here equal values count as
    // wrong.
    wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        wrong += page.Bitmap.GetPixels_ie1g(x, y) == bool(rows[size_t(y)][size_t(x / 8)] & (0x80 >> (x % 8)));
    EXPECT_EQ(wrong, 0) << k.Name;
  }
}

TEST(LZW, CodeSequencesAndWidthChanges)
{
  // Clear, 'A', 258 (the string being defined), End: "AAA".
  const uint16_t codes[] = {256, 'A', 258, 257};
  // Four codes of 9 bits take 36 bits, which fit in five of these bytes.
  std::vector<uint8_t> d(8, 0);
  int bit = 0;
  for (uint16_t c : codes)
    for (int i = 8; i >= 0; i--, bit++)
      if (c & (1 << i)) d[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
  // The handle starts at 0 and the decoder keeps its state in it between calls. A call with null
  // data ends the decoder and sets the handle back to 0, as checked below.
  intptr_t h = 0;
  const uint8_t* row = TIFFLZWDecompress(d.data(), int64_t(d.size()), 3, h);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), 3), "AAA");
  EXPECT_EQ(TIFFLZWDecompress(nullptr, 0, 3, h), nullptr);
  EXPECT_EQ(h, 0);
}

TEST(LZW, RoundTripsAcrossClearsAndIsReadByLibtiff)
{
  std::mt19937 rng(5);
  const int rowLen = 600, rows = 300;
  std::vector<uint8_t> img(size_t(rowLen) * rows);
  // About one byte in seven is random and the rest is a slow ramp, so there are strings to find
  // but the code table still fills up and has to be cleared.
  for (size_t i = 0; i < img.size(); i++)
    img[i] = uint8_t(rng() % 7 == 0 ? rng() : (i / 3) % 251);
  TMemoryStream m;
  intptr_t h = 0;
  // The strip is one LZW stream across all rows, so the same handle goes to every call, and the
  // null row finishes the stream.
  for (int r = 0; r < rows; r++)
    TIFFLZWCompress(&img[size_t(r) * rowLen], rowLen, &m, h);
  TIFFLZWCompress(nullptr, 0, &m, h);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  std::vector<uint8_t> strip(p, p + m.Size());
  intptr_t d = 0;
  for (int r = 0; r < rows; r++) {
    const uint8_t* got = TIFFLZWDecompress(strip.data(), int64_t(strip.size()), rowLen, d);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::memcmp(got, &img[size_t(r) * rowLen], rowLen), 0) << "row " << r;
  }
  TIFFLZWDecompress(nullptr, 0, rowLen, d);
  // Rows longer than the output the decoder keeps to copy strings from, with long repeats.
  {
    const int longRow = 70001, longRows = 3;
    std::vector<uint8_t> big(size_t(longRow) * longRows);
    // Runs of 97 equal bytes, with about one byte in five replaced by a random one.
    for (size_t i = 0; i < big.size(); i++)
      big[i] = uint8_t(rng() % 5 == 0 ? rng() : (i / 97) % 3);
    TMemoryStream lm;
    intptr_t lh = 0;
    for (int r = 0; r < longRows; r++)
      TIFFLZWCompress(&big[size_t(r) * longRow], longRow, &lm, lh);
    TIFFLZWCompress(nullptr, 0, &lm, lh);
    const auto* lp = static_cast<const uint8_t*>(lm.Memory());
    intptr_t ld = 0;
    for (int r = 0; r < longRows; r++) {
      const uint8_t* got = TIFFLZWDecompress(lp, lm.Size(), longRow, ld);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(std::memcmp(got, &big[size_t(r) * longRow], longRow), 0) << "long row " << r;
    }
    TIFFLZWDecompress(nullptr, 0, longRow, ld);
  }
  // libtiff reads the same strip as an 8-bit gray page.
  TTiffBuilder b;
  // Compression 5 is LZW. With photometric 1 black is zero, so the gray values read back can be
  // compared with img directly.
  BasicPage(b, rowLen, rows, 8, 1, 1, 5);
  b.SetStrip(strip);
  const std::string f = Scratch("ours_lzw.tif"), pgm = Scratch("ours_lzw.pgm");
  WriteBytes(f, b.Build());
  EXPECT_EQ(ToolOutput("tiffinfo -D " + f + " | grep -ci -E 'warn|error'"), "0\n");
  Tool(std::string(CONVERT) + " " + f + " pgm:" + pgm);
  EXPECT_EQ(GrayOf(ReadPNM(pgm)), img);
}

TEST(TIFFDir, ValuesOfEveryShapeAndTheChain)
{
  // false makes the file big-endian, as the IntelOrder check confirms.
  TTiffBuilder b(false);
  // Two SHORTs fit in the entry's four-byte value field, as do the three characters of tag 305.
  // The three SHORTs of tag 258 (6 bytes) and the rational (8 bytes) do not, so the entry holds an
  // offset to them.
  b.Add(297, 3, {3, 10});
  b.AddRaw(305, 2, 3, {'a', 'b', 0});
  b.Add(256, 3, {700});
  b.Add(258, 3, {8, 8, 8});
  b.AddRational(282, 300, 2);
  b.NextOffset = 0;
  std::vector<uint8_t> f = b.Build();
  TReadOnlyMemoryStream m(f.data(), int64_t(f.size()));
  TTIFFEnv env;
  int count = 0;
  ASSERT_TRUE(TIFFLoadTags(&m, count, 0, env));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(env.IntelOrder);
  EXPECT_EQ(TIFFReadIndexValN(env, 297, 0), 3);
  EXPECT_EQ(TIFFReadIndexValN(env, 297, 1), 10);
  EXPECT_EQ(TIFFReadIndexValN(env, 258, 2), 8);
  EXPECT_EQ(TIFFReadSingleValDef(env, 256, 0), 700);
  EXPECT_EQ(TIFFReadSingleValDef(env, 999, -5), -5);
  EXPECT_DOUBLE_EQ(TIFFReadSingleRational(env, 282), 150.0);
  std::string s;
  TIFFReadString(env, 305, s);
  EXPECT_EQ(s, "ab");
  // A directory whose next offset points to itself counts once.
  const uint32_t ifd = uint32_t(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7];
  // The next offset follows the two-byte entry count and the five entries of 12 bytes; adding a
  // tag above changes the 5.
  const size_t link = ifd + 2 + 5 * 12;
  for (int i = 0; i < 4; i++)
    f[link + size_t(i)] = uint8_t(ifd >> (24 - 8 * i));
  TReadOnlyMemoryStream self(f.data(), int64_t(f.size()));
  ASSERT_TRUE(TIFFLoadTags(&self, count, 0, env));
  EXPECT_EQ(count, 1);
  // A chain cut before the next-offset field of its last directory counts the whole ones.
  std::vector<uint8_t> cut(f.begin(), f.begin() + long(link + 2));
  // Two of the four bytes of the next offset remain, so the only directory is incomplete. count
  // still holds 1 from the load before, so the 0 must come from this call.
  TReadOnlyMemoryStream short_(cut.data(), int64_t(cut.size()));
  TIFFLoadTags(&short_, count, -1, env);
  EXPECT_EQ(count, 0);
}
