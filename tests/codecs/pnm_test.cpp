// PBM/PGM/PPM and WBMP: every variant netpbm and ImageMagick write reads pixel-exact against
// ImageMagick's own decoding; what we write reads back in ImageMagick and in netpbm's pamfile;
// damaged headers give the abort flag.
#include "raster_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/formats/ieprobes.h"
#include "imaging/formats/pnm.h"
#include "platform/rtl/lists.h"

namespace {

// The outcome of one load. The progress record holds a pointer to Aborted, so the flag lives here,
// beside the bitmap, and outlasts the call that sets it.
struct TPnm
{
  std::atomic<bool> Aborted{false};
  TIEBitmap Bitmap;
  TIOParamsVals Params{nullptr};
};

// Failure shows only in out.Aborted, which is not cleared here, so each load needs a fresh TPnm.
// Native asks for the file's own sample depth instead of a reduction to 8 bits.
void LoadPnm(const std::vector<uint8_t>& bytes, TPnm& out, bool Native)
{
  TMemoryStream m;
  TProgressRec p;
  p.Aborting = &out.Aborted;
  out.Params.ISNATIVEPIXELFORMAT = Native;
  PXMReadStream(StreamOf(bytes, m), &out.Bitmap, out.Params, p, false);
}

// Our 8-bit value of a sample ImageMagick read as V16 from a file of maxval M.
uint16_t Expected8(uint16_t V16, int M)
{
  // Deep samples keep only their high byte, and times 257 repeats it in both halves: 0x1234 gives
  // 0x12, then 0x1212.
  if (M > 255) return uint16_t((V16 >> 8) * 257);
  // Undo ImageMagick's scaling to get the sample as stored in the file. With maxval 15, 30583
  // comes back as 7, and the next line makes it 7 * 255 / 15 = 119, widened again to 30583.
  // Rounding matters here, while the step to 8 bits truncates.
  const long v = std::lround(double(V16) * M / 65535);
  return uint16_t((v * 255 / M) * 257);
}

std::string Pnm(const std::string& Name)
{
  return Scratch(Name);
}

} // namespace

TEST(PNM, ReadsEveryVariantNetpbmAndImageMagickWrite)
{
  // The odd width matters for the packed bitmaps: 29 pixels take 4 bytes a row and leave 3 bits of
  // padding.
  const std::string src = Pnm("src.ppm");
  ASSERT_EQ(RunTool(CONVERT " -size 29x13 gradient:yellow-navy -swirl 120 -depth 8 " + src), 0);
  const std::string gray = Pnm("gray.pgm");
  ASSERT_EQ(RunTool("ppmtopgm " + src + " > " + gray), 0);
  // MaxVal has to agree with what Cmd writes, since both the expected samples and the expected bit
  // depth are worked out from it. The first letters of Name count too: the depth check below reads
  // the digit after the p.
  struct
  {
    const char* Name;
    std::string Cmd;
    int MaxVal;
  } cases[] = {
      {"p1.pbm", "pgmtopbm -threshold " + gray + " | pnmtoplainpnm", 1},
      {"p2_15.pgm", "pamdepth 15 " + gray + " | pnmtoplainpnm", 15},
      {"p2_65535.pgm", "pamdepth 65535 " + gray + " | pnmtoplainpnm", 65535},
      {"p3_255.ppm", "pnmtoplainpnm " + src, 255},
      {"p3_4095.ppm", "pamdepth 4095 " + src + " | pnmtoplainpnm", 4095},
      {"p4.pbm", "pgmtopbm -threshold " + gray, 1},
      {"p5_1.pgm", "pamdepth 1 " + gray, 1},
      {"p5_15.pgm", "pamdepth 15 " + gray, 15},
      {"p5_255.pgm", "cat " + gray, 255},
      {"p5_4095.pgm", "pamdepth 4095 " + gray, 4095},
      {"p5_65535.pgm", "pamdepth 65535 " + gray, 65535},
      {"p6_15.ppm", "pamdepth 15 " + src, 15},
      {"p6_255.ppm", "cat " + src, 255},
      {"p6_4095.ppm", "pamdepth 4095 " + src, 4095},
      {"p6_65535.ppm", "pamdepth 65535 " + src, 65535},
      {"im_plain.ppm", CONVERT " " + src + " -compress none ppm:-", 255},
      {"im_16.pgm", CONVERT " " + gray + " -depth 16 pgm:-", 65535},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Pnm(c.Name);
    // The redirection belongs to the last command of a pipe, so the file gets the final stage's
    // output.
    ASSERT_EQ(RunTool(c.Cmd + " > " + file), 0);
    const TRgb16Image ref = MagickDecode(file);
    ASSERT_GT(ref.W, 0);
    for (bool native : {false, true}) {
      TPnm im;
      LoadPnm(FileBytes(file), im, native);
      ASSERT_FALSE(im.Aborted);
      TRgb16Image want = ref;
      // Sixteen bits survive only when native format is asked for and the file has more than 8
      // bits. In every other case the reference is brought down to the 8-bit value first; it is a
      // fresh copy on each pass because it is changed in place.
      const bool keeps16 = native && c.MaxVal > 255;
      if (!keeps16)
        for (uint16_t& v : want.Rgb)
          v = Expected8(v, c.MaxVal);
      EXPECT_EQ(FirstDiff(Widen(im.Bitmap), want), -1) << "native " << native;
      // This is the depth of the file, not of the bitmap: a maxval of 4095 reports 16 even when
      // the pixels were reduced to 8. Maxval 1 alone does not mean 1 bit either, as p5_1.pgm is a
      // graymap and reports 8; only P1 and P4 report 1.
      EXPECT_EQ(im.Params.BITSPERSAMPLE, c.MaxVal == 1 && (c.Name[1] == '1' || c.Name[1] == '4') ? 1
                                         : c.MaxVal > 255                                        ? 16
                                                                                                 : 8);
    }
  }
}

TEST(PNM, CommentsAnywhereInTheHeader)
{
  const std::string src = Pnm("c_src.ppm");
  ASSERT_EQ(RunTool(CONVERT " -size 5x4 gradient:red-blue -depth 8 " + src), 0);
  std::vector<uint8_t> d = FileBytes(src);
  // Keep the pixels, put a header with comments in every odd place before them.
  const size_t pixels = d.size() - 5 * 4 * 3;
  // The comments touch the magic and the height, stand after a blank, and one ends in a bare
  // carriage return. The newline closing the last one is also the single separator before the
  // raster, so one byte skipped too many or too few would shift all pixels.
  const std::string head =
      "P6#right after the magic\n5 # after the width\n#own line\r4#glued\n255#after maxval\n";
  std::vector<uint8_t> file(head.begin(), head.end());
  file.insert(file.end(), d.begin() + long(pixels), d.end());
  TPnm im;
  LoadPnm(file, im, false);
  ASSERT_FALSE(im.Aborted);
  EXPECT_EQ(FirstDiff(Widen(im.Bitmap), MagickDecode(src)), -1);
  // One entry per comment in file order, without the # sign, so index 3 is the one glued to the
  // height.
  ASSERT_EQ(im.Params.PXM_Comments->Count(), 5);
  EXPECT_EQ(im.Params.PXM_Comments->Strings(0), "right after the magic");
  EXPECT_EQ(im.Params.PXM_Comments->Strings(3), "glued");
  // A plain P1 with a comment between pixels.
  TPnm p1;
  // In P1 a 0 is white and a 1 is black, while a set pixel in an ie1g bitmap is white, so the
  // expectations below are the inverse of the digits.
  const std::string plain = "P1\n# one\n2 2\n0 1\n# between\n1 0\n";
  LoadPnm(std::vector<uint8_t>(plain.begin(), plain.end()), p1, false);
  ASSERT_FALSE(p1.Aborted);
  EXPECT_TRUE(p1.Bitmap.GetPixels_ie1g(0, 0));
  EXPECT_FALSE(p1.Bitmap.GetPixels_ie1g(1, 0));
  EXPECT_FALSE(p1.Bitmap.GetPixels_ie1g(0, 1));
  EXPECT_TRUE(p1.Bitmap.GetPixels_ie1g(1, 1));
  EXPECT_EQ(p1.Params.PXM_Comments->Strings(0), "one");
  // A P4 whose height is followed by a comment: the raster starts after the comment's line.
  TPnm p4;
  // Each row of 3 pixels fills one byte from the top bit down. 0xA0 starts 101, which is black,
  // white, black; 0x40 starts 010, the opposite.
  std::string bin = "P4\n3 2#after the height\n";
  bin += char(0xA0);
  bin += char(0x40);
  LoadPnm(std::vector<uint8_t>(bin.begin(), bin.end()), p4, false);
  ASSERT_FALSE(p4.Aborted);
  ASSERT_EQ(p4.Bitmap.GetWidth(), 3);
  const bool want[2][3] = {{false, true, false}, {true, false, true}}; // set bits are black
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      EXPECT_EQ(p4.Bitmap.GetPixels_ie1g(x, y), want[y][x]) << x << "," << y;
  EXPECT_EQ(p4.Params.PXM_Comments->Strings(0), "after the height");
}

TEST(PNM, WhatWeWriteReadsBackInImageMagickAndNetpbm)
{
  TIEBitmap pic;
  MakePicture(pic, 23, 11);
  // The file becomes 16-bit either through Bps or through the bitmap's format: w_p6_48 asks for 8
  // bits per sample and still gets maxval 65535.
  struct
  {
    const char* Name;
    int Bps, Spp;
    TIEPixelFormat Format;
    const char* PamFile; // what pamfile says of it
  } cases[] = {
      {"w_p6.ppm", 8, 3, ie24RGB, "PPM raw, 23 by 11  maxval 255"},
      {"w_p6_16.ppm", 16, 3, ie24RGB, "PPM raw, 23 by 11  maxval 65535"},
      {"w_p6_48.ppm", 8, 3, ie48RGB, "PPM raw, 23 by 11  maxval 65535"},
      {"w_p5.pgm", 8, 1, ie24RGB, "PGM raw, 23 by 11  maxval 255"},
      {"w_p5_16.pgm", 16, 1, ie16g, "PGM raw, 23 by 11  maxval 65535"},
      {"w_p4.pbm", 1, 1, ie1g, "PBM raw, 23 by 11"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIEBitmap b;
    b.Assign(&pic);
    // Filled directly, so that the low bytes carry data of their own and losing them would show.
    // The largest values, 22 * 2851 = 62722, 10 * 5957 + 3 = 59573 and 22 * 10 * 251 = 55220, stay
    // within 16 bits.
    if (c.Format == ie48RGB) {
      b.Allocate(23, 11, ie48RGB);
      for (int y = 0; y < 11; y++)
        for (int x = 0; x < 23; x++)
          b.SetPixels_ie48RGB(x, y,
                              TRGB48{uint16_t(x * 2851), uint16_t(y * 5957 + 3), uint16_t(x * y * 251)});
    } else if (c.Format != ie24RGB) {
      b.SetPixelFormat(c.Format);
    }
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = c.Bps;
    params.SAMPLESPERPIXEL = c.Spp;
    params.PXM_Comments->Add("written by a test");
    TMemoryStream m;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    PXMWriteStream(&m, &b, params, p);
    ASSERT_FALSE(aborted);
    const std::string file = Scratch(c.Name);
    WriteBytes(file, StreamBytes(m));
    ASSERT_EQ(RunTool("pamfile " + file + " > " + file + ".txt"), 0);
    const std::vector<uint8_t> said = FileBytes(file + ".txt");
    EXPECT_NE(std::string(said.begin(), said.end()).find(c.PamFile), std::string::npos)
        << std::string(said.begin(), said.end());
    // ImageMagick sees what we meant, and so do we.
    TPnm back;
    // Native format is needed here, because the comparison below is with ImageMagick's full 16-bit
    // samples.
    LoadPnm(StreamBytes(m), back, true);
    ASSERT_FALSE(back.Aborted);
    EXPECT_EQ(FirstDiff(Widen(back.Bitmap), MagickDecode(file)), -1);
    EXPECT_EQ(back.Params.PXM_Comments->Strings(0), "written by a test");
    if (c.Spp == 3 && c.Format != ie1g) {
      TRgb16Image want = Widen(b);
      // Only where the file has the bitmap's own depth is the result also held against the source.
      // The w_p6_16 case and the one-sample cases rest on the comparison with ImageMagick.
      if ((c.Format == ie24RGB && c.Bps == 8) || c.Format == ie48RGB) {
        EXPECT_EQ(FirstDiff(Widen(back.Bitmap), want), -1);
      }
    }
  }
}

namespace {

// A stream over a vector that is no memory stream, so the codec cannot take its memory roads:
// writes append, reads and seeks move through what was written.
class TPlainStream : public TStream
{
public:
  std::vector<uint8_t> Bytes;
  int64_t Read(void* Buffer, int64_t Count) override
  {
    // Near the end a read comes up short: with 10 bytes, At 8 and Count 5, it gives 2. The outer
    // limit turns a negative remainder into 0.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, int64_t(Bytes.size()) - At));
    std::memcpy(Buffer, Bytes.data() + At, size_t(n));
    At += n;
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override
  {
    // Data goes to the end wherever At stands, so this suits only a writer that works strictly
    // forwards; seeking back to patch a header would add bytes instead of replacing them.
    Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(Buffer),
                 static_cast<const uint8_t*>(Buffer) + Count);
    At = int64_t(Bytes.size());
    return Count;
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    At = (Origin == soBeginning ? 0 : Origin == soCurrent ? At : int64_t(Bytes.size())) + Offset;
    return At;
  }

private:
  int64_t At = 0;
};

} // namespace

// P6 rows go straight into and out of a memory stream's block, in slices with the next row asked
// for ahead: the bytes are those any other stream gets, at the stream's position, with what lay
// past them kept; and they read back whole through either kind of stream (widths around the
// slice of 256 pixels and the 16-pixel step).
TEST(PNM, P6IntoMemoryMatchesAnyStreamAndReadsBack)
{
  // 17 is one step of 16 plus a single pixel, 300 is a full slice plus 44 pixels, and 513 is two
  // slices plus one pixel, so leftovers of both kinds occur.
  for (int w : {1, 17, 255, 256, 300, 513}) {
    SCOPED_TRACE(w);
    TIEBitmap pic;
    MakePicture(pic, w, 5);
    // The assertion inside leaves only the lambda, not the test, so the comparisons after a failed
    // write still run.
    auto write = [&](TStream* s) {
      TIOParamsVals params(nullptr);
      std::atomic<bool> aborted{false};
      TProgressRec p;
      p.Aborting = &aborted;
      PXMWriteStream(s, &pic, params, p);
      ASSERT_FALSE(aborted);
    };
    TPlainStream plain;
    write(&plain);
    // A memory stream holding other bytes before and after the place written.
    TMemoryStream m;
    // The pixels take w * 5 * 3 = 15w bytes. The tail is twice that plus 9, so that bytes past the
    // document remain to be checked for damage. Starting at 7 also keeps the document away from
    // the start of the block.
    const std::vector<uint8_t> before(7, 0xA5), after(size_t(w) * 30 + 9, 0x5A);
    m.WriteBuffer(before.data(), 7);
    m.WriteBuffer(after.data(), int64_t(after.size()));
    m.SetPosition(7);
    write(&m);
    EXPECT_EQ(m.Position(), 7 + int64_t(plain.Bytes.size()));
    const std::vector<uint8_t> all = StreamBytes(m);
    // The stream may grow only if the document reaches beyond the old tail; otherwise its size
    // must stay as it was.
    ASSERT_EQ(all.size(), std::max(7 + after.size(), 7 + plain.Bytes.size()));
    EXPECT_TRUE(std::equal(plain.Bytes.begin(), plain.Bytes.end(), all.begin() + 7));
    EXPECT_TRUE(std::all_of(all.begin() + 7 + int64_t(plain.Bytes.size()), all.end(),
                            [](uint8_t v) { return v == 0x5A; }));
    TPnm back;
    LoadPnm(plain.Bytes, back, false);
    ASSERT_FALSE(back.Aborted);
    EXPECT_EQ(FirstDiff(Widen(back.Bitmap), Widen(pic)), -1);
    TPnm fromPlain;
    TProgressRec p;
    p.Aborting = &fromPlain.Aborted;
    // Writing left the position at the end, where a read would return nothing.
    plain.SetPosition(0);
    PXMReadStream(&plain, &fromPlain.Bitmap, fromPlain.Params, p, false);
    ASSERT_FALSE(fromPlain.Aborted);
    EXPECT_EQ(FirstDiff(Widen(fromPlain.Bitmap), Widen(pic)), -1);
    EXPECT_EQ(plain.Position(), int64_t(plain.Bytes.size()));
  }
}

TEST(PNM, DamagedHeadersAbortAndProbeKeepsToTheHeader)
{
  const char* bad[] = {
      "P5 4 4 0\n0000000000000000",   // maxval 0
      "P6 2 2 70000\n",               // maxval beyond 16 bits
      "P5 0 4 255\n",                 // empty
      "P6 3 2 255\nabc",              // truncated pixels
      "P7 3 2 255\n",                 // no such magic
      "P2 2 2 255\n1 2 3",            // one text sample missing
      "P5 99999999 99999999 255\nxx", // absurd size over a few bytes
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    TPnm im;
    // None of these texts holds a zero byte, so strlen covers each one whole, pixels included.
    LoadPnm(std::vector<uint8_t>(b, b + strlen(b)), im, false);
    EXPECT_TRUE(im.Aborted);
  }
  // The probe must put the position back, so that whoever reads next starts at the magic. The
  // check is an EXPECT because ASSERT returns without a value, which a lambda returning bool does
  // not allow.
  auto probe = [](const std::string& s) {
    TMemoryStream m;
    m.WriteBuffer(s.data(), int64_t(s.size()));
    m.SetPosition(0);
    const bool r = TryPXM(&m);
    EXPECT_EQ(m.Position(), 0);
    return r;
  };
  // No pixels follow in the accepted samples: the probe judges the header alone.
  EXPECT_TRUE(probe("P5 10 10 255\n"));
  EXPECT_TRUE(probe("P1\n#c\n3 2\n"));
  EXPECT_FALSE(probe("P7 10 10 255\n"));
  // 600 lines of 10 bytes put 6000 bytes of comments before the magic, and the probe must turn
  // such a stream down.
  std::string many;
  for (int i = 0; i < 600; i++)
    many += "# comment\n";
  EXPECT_FALSE(probe(many + "P5 10 10 255\n"));
}

TEST(PNM, MaxvalFifteenScales)
{
  const std::string s = "P5 2 1 15\n";
  std::vector<uint8_t> d(s.begin(), s.end());
  // The two raw samples scale by 255 / 15 = 17, so 15 becomes 255 and 7 becomes 119.
  d.push_back(15);
  d.push_back(7);
  TPnm im;
  LoadPnm(d, im, false);
  ASSERT_FALSE(im.Aborted);
  EXPECT_EQ(im.Bitmap.GetPixels(0, 0).r, 255);
  EXPECT_EQ(im.Bitmap.GetPixels(1, 0).g, 119);
}

TEST(WBMP, ReadsWhatImageMagickAndNetpbmWriteAndWritesWhatTheyRead)
{
  // 37 pixels need 5 bytes a row with 3 bits left over, so row padding is exercised in both
  // directions of the conversion.
  const std::string src = Scratch("wb_src.pbm");
  ASSERT_EQ(RunTool(CONVERT " -size 37x19 gradient:white-black -swirl 200 -threshold 50% " + src), 0);
  for (std::string cmd : {"pbmtowbmp " + src, std::string(CONVERT " ") + src + " wbmp:-"}) {
    SCOPED_TRACE(cmd);
    const std::string file = Scratch("wb.wbmp");
    ASSERT_EQ(RunTool(cmd + " > " + file), 0);
    TMemoryStream m;
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    WBMPReadStream(StreamOf(FileBytes(file), m), &b, params, p, false);
    ASSERT_FALSE(aborted);
    // The reference is the source bitmap, not the WBMP, so the expected pixels do not depend on a
    // second WBMP decoder.
    EXPECT_EQ(FirstDiff(Widen(b), MagickDecode(src)), -1);
  }
  // 200 x 100: the width as the bytes 0x81 0x48; netpbm reads it back.
  TIEBitmap b(200, 100, ie1g);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++)
      b.SetPixels_ie1g(x, y, (x * 7 + y * 3) % 11 < 5);
  TMemoryStream m;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  WBMPWriteStream(&m, &b, p);
  ASSERT_FALSE(aborted);
  const std::vector<uint8_t> out = StreamBytes(m);
  // Two leading bytes, two for the width and one for the height, as 100 is below 128, make 5; the
  // check also guards the indexing below.
  ASSERT_GE(out.size(), 5u);
  // Seven bits go in each byte, high part first, and the top bit says that more follow: 200 = 1 *
  // 128 + 72, hence 0x80 + 1 and then 72, which is 0x48.
  EXPECT_EQ(out[2], 0x81);
  EXPECT_EQ(out[3], 0x48);
  WriteBytes(Scratch("w.wbmp"), out);
  ASSERT_EQ(RunTool("wbmptopbm " + Scratch("w.wbmp") + " > " + Scratch("w.pbm")), 0);
  EXPECT_EQ(FirstDiff(MagickDecode(Scratch("w.pbm")), Widen(b)), -1);
  // 300 x 150 is scaled to 255 x 127, the whole picture kept.
  TIEBitmap big;
  MakePicture(big, 300, 150);
  TMemoryStream m2;
  // p still points at the flag declared for the first write, so the check after the read covers
  // both this write and that read.
  WBMPWriteStream(&m2, &big, p);
  TIEBitmap back;
  TIOParamsVals params(nullptr);
  m2.SetPosition(0);
  WBMPReadStream(&m2, &back, params, p, false);
  ASSERT_FALSE(aborted);
  // The width sets the scale: 255 / 300 = 0.85, and 150 * 0.85 = 127.5 is cut to 127.
  EXPECT_EQ(back.GetWidth(), 255);
  EXPECT_EQ(back.GetHeight(), 127);
}
