// GIF: the LZW codec round trips and its failure rules; frames of files gifsicle and ImageMagick
// write read exactly as ImageMagick decodes them; every GIF we write passes gifsicle --info and
// reads back exactly in ImageMagick; damaged files abort without harm; frame editing.
#include "gif_helpers.h"

#include <sys/stat.h>

#include <random>

#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/giflzw.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace {

struct TGifRead
{
  std::atomic<bool> Aborted{false};
  int32_t Frames = -1;
  TIEBitmap Bitmap;
  std::unique_ptr<TIEMask> Mask;
  TIOParamsVals Params{nullptr};
  std::string Error;
};

void ReadBytes(const std::vector<uint8_t>& bytes, TGifRead& r, int Index = 0, bool Native = false)
{
  IEEnsureInitialized();
  TReadOnlyMemoryStream m(bytes.data(), int64_t(bytes.size()));
  TProgressRec p;
  p.Aborting = &r.Aborted;
  p.Error = &r.Error;
  r.Params.GIF_IMAGEINDEX = Index;
  r.Params.ISNATIVEPIXELFORMAT = Native;
  ReadGIFStream(&m, &r.Bitmap, r.Frames, r.Params, p, false, r.Mask, false);
}

std::vector<uint8_t> Write(TIEBitmap& b, TIOParamsVals& params, bool* aborted = nullptr)
{
  IEEnsureInitialized();
  TMemoryStream m;
  std::atomic<bool> ab{false};
  TProgressRec p;
  p.Aborting = &ab;
  WriteGIFStream(&m, &b, params, p);
  if (aborted) *aborted = ab;
  const auto* d = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(d, d + m.Size());
}

// Our frame as RGBA: the bitmap's colours and the mask's transparency.
TRgbaImage RgbaOfRead(TGifRead& r)
{
  TRgbaImage im = RgbaOf(r.Bitmap);
  if (r.Mask)
    for (int y = 0; y < im.H; y++)
      for (int x = 0; x < im.W; x++)
        im.Px[(size_t(y) * im.W + x) * 4 + 3] = uint8_t(r.Mask->GetPixel(x, y));
  return im;
}

bool GifsicleAccepts(const std::string& path)
{
  return RunTool("gifsicle --info " + path + " >/dev/null") == 0;
}

std::vector<uint8_t> RandomIndexes(size_t n, int bits, uint32_t seed, int runiness)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  uint8_t cur = 0;
  for (auto& x : v) {
    if (int(rng() % 100) >= runiness) cur = uint8_t(rng() & ((1u << bits) - 1));
    x = cur;
  }
  return v;
}

std::vector<uint8_t> Decode(TStream& s, int W, int H, bool interlaced, int64_t* endPos = nullptr)
{
  std::vector<uint8_t> out(size_t(W) * H, 0xEE);
  s.SetPosition(0);
  GIFLZWDecompress(&s, H, W, interlaced, out.data());
  if (endPos) *endPos = s.Position();
  return out;
}

} // namespace

// ---- LZW ----

TEST(GIFLZW, BothEncodersDecodeBackToTheSameIndexes)
{
  struct Case
  {
    int W, H, Bits;
    bool Interlaced;
    int Runiness;
  };
  const Case cases[] = {{1, 1, 1, false, 0},    {9, 3, 1, true, 50},       {300, 1, 8, false, 100},
                        {17, 17, 4, true, 30},  {640, 48, 8, false, 0},    {640, 48, 8, false, 90},
                        {333, 77, 2, true, 70}, {1000, 200, 8, false, 97}, {5, 2, 3, true, 0},
                        {2048, 64, 8, false, 0}};
  for (const Case& c : cases) {
    for (auto encode : {&GIFLZWCompress, &GIFNONLZWCompress}) {
      const auto idx = RandomIndexes(size_t(c.W) * c.H, c.Bits, uint32_t(c.W * 31 + c.H), c.Runiness);
      TMemoryStream m;
      encode(&m, c.H, c.W, c.Interlaced, idx.data(), c.Bits);
      int64_t end = 0;
      EXPECT_EQ(Decode(m, c.W, c.H, c.Interlaced, &end), idx)
          << c.W << "x" << c.H << " bits " << c.Bits
          << (encode == &GIFNONLZWCompress ? " run codes" : " LZW");
      EXPECT_EQ(end, m.Size());
      EXPECT_EQ(static_cast<const uint8_t*>(m.Memory())[0], std::max(c.Bits, 2)); // 1 bit writes m = 2
    }
  }
}

// Minimum code sizes 10 and 11 lie outside the format's text but are written by real programs
// and decoded by other readers: their codes fit 12 bits. Literal codes past 255 name no palette
// entry and read as index 0. Code size 12 cannot form a stream and is refused with its reason,
// not as a file that ends early.
TEST(GIFLZW, CodeSizesTenAndElevenDecode)
{
  for (int m : {10, 11}) {
    SCOPED_TRACE(m);
    const uint32_t clear = 1u << m;
    TCodePacker c;
    for (uint32_t code : {clear, 7u, 8u, clear + 2, 300u, clear + 1})
      c.Put(code, m + 1);
    const std::vector<uint8_t> data = c.Done();
    TMemoryStream s;
    TGifBytes g;
    g.Bytes({m});
    g.B.push_back(uint8_t(data.size()));
    g.B.insert(g.B.end(), data.begin(), data.end());
    g.Bytes({0});
    s.WriteBuffer(g.B.data(), int64_t(g.B.size()));
    int64_t end;
    EXPECT_EQ(Decode(s, 5, 1, false, &end), (std::vector<uint8_t>{7, 8, 7, 8, 0}));
    EXPECT_EQ(end, s.Size());

    // A whole frame through the reader, coded as such writers do: literal codes only, the width
    // growing to 12 bits as the decoder's table fills, a clear whenever it is full.
    const auto idx = RandomIndexes(120 * 90, 8, uint32_t(m), 60);
    TCodePacker lit;
    int width = m + 1;
    uint32_t next = clear + 2;
    bool first = true;
    lit.Put(clear, width);
    for (uint8_t v : idx) {
      lit.Put(v, width);
      if (!first && ++next == (1u << width) && width < 12) width++;
      first = false;
      if (next == 4096) {
        lit.Put(clear, width);
        width = m + 1, next = clear + 2, first = true;
      }
    }
    lit.Put(clear + 1, width);
    std::vector<TRGB> table(256);
    for (int i = 0; i < 256; i++)
      table[size_t(i)] = CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    TGifBytes file;
    file.Head(120, 90, table).Image(0, 0, 120, 90, m, lit.Done()).Trailer();
    TGifRead r;
    ReadBytes(file.B, r, 0, true);
    ASSERT_FALSE(r.Aborted) << r.Error;
    for (int y = 0; y < 90; y++)
      for (int x = 0; x < 120; x++)
        ASSERT_EQ(r.Bitmap.GetPixels_ie8(x, y), idx[size_t(y) * 120 + size_t(x)]) << x << "," << y;
    // ImageMagick reads the same file to the same picture.
    const std::string gif = Scratch("m" + std::to_string(m) + ".gif");
    WriteBytes(gif, file.B);
    TGifRead rgb;
    ReadBytes(file.B, rgb);
    const std::vector<TRgbaImage> theirs = MagickFrames(gif, false);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(FrameDiff(RgbaOfRead(rgb), theirs[0]), "");
  }
  for (int m : {12, 13, 0}) {
    SCOPED_TRACE(m);
    TGifBytes file;
    file.Head(4, 1, {CreateRGB(0, 0, 0), CreateRGB(9, 9, 9)}).Image(0, 0, 4, 1, m, {1, 2, 3, 4, 5}).Trailer();
    TGifRead r;
    ReadBytes(file.B, r);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Error, "GIF: the frame's LZW minimum code size " + std::to_string(m) + " is not 2 to 11");
  }
}

TEST(GIFLZW, InterlacedRowOrderAndSubBlockSizes)
{
  EXPECT_EQ(IEGIFInterlacedRows(3), (std::vector<int32_t>{0, 2, 1}));
  EXPECT_EQ(IEGIFInterlacedRows(2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(IEGIFInterlacedRows(10), (std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  // The LZW encoder writes sub-blocks of 254 bytes, the run-code encoder of 255.
  const auto idx = RandomIndexes(20000, 8, 7, 0);
  for (auto [encode, size] : {std::pair{&GIFLZWCompress, 254}, std::pair{&GIFNONLZWCompress, 255}}) {
    TMemoryStream m;
    encode(&m, 100, 200, false, idx.data(), 8);
    EXPECT_EQ(static_cast<const uint8_t*>(m.Memory())[1], size);
  }
}

TEST(GIFLZW, DecoderFailureRulesAndTruncation)
{
  auto stream = [](int m, const std::vector<uint8_t>& data) {
    auto s = std::make_unique<TMemoryStream>();
    TGifBytes g;
    g.Bytes({m});
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      g.B.push_back(uint8_t(n));
      g.B.insert(g.B.end(), data.begin() + at, data.begin() + at + n);
    }
    g.Bytes({0});
    s->WriteBuffer(g.B.data(), int64_t(g.B.size()));
    return s;
  };
  { // m = 8 without an end code: the pixels the codes give, the rest untouched
    TCodePacker c;
    c.Put(256, 9), c.Put(7, 9), c.Put(8, 9), c.Put(258, 9);
    auto s = stream(8, c.Done());
    int64_t end;
    auto out = Decode(*s, 3, 2, false, &end);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 7, 8, 0xEE, 0xEE}));
    EXPECT_EQ(end, s->Size());
  }
  { // a code past the next free one: failure, the position set back
    TCodePacker c;
    c.Put(256, 9), c.Put(7, 9), c.Put(300, 9);
    auto s = stream(8, c.Done());
    int64_t end;
    Decode(*s, 3, 1, false, &end);
    EXPECT_EQ(end, 0);
  }
  for (int m : {0, 1, 12, 255}) { // unsupported code sizes
    auto s = stream(m, {1, 2, 3});
    int64_t end;
    Decode(*s, 3, 1, false, &end);
    EXPECT_EQ(end, 0) << m;
  }
  { // a clear and the end code with data bytes left over
    TCodePacker c;
    c.Put(4, 3), c.Put(5, 3), c.Put(0, 8), c.Put(0, 8);
    auto s = stream(2, c.Done());
    int64_t end;
    Decode(*s, 2, 1, false, &end);
    EXPECT_EQ(end, 0);
  }
  // Whatever follows the last pixel is not read: the frame is whole (every peer shows it).
  const std::vector<std::pair<uint32_t, int>> tails[] = {
      {{300, 9}, {511, 9}},         // codes past the next free one
      {{256, 9}, {257, 9}, {0, 8}}, // a clear and the end code with data left
      {{0xFFFF, 16}, {0xFFFF, 16}}, // plain junk
  };
  for (const auto& tail : tails) {
    TCodePacker c;
    c.Put(256, 9), c.Put(7, 9), c.Put(8, 9), c.Put(258, 9), c.Put(9, 9);
    for (auto [code, width] : tail)
      c.Put(code, width);
    auto s = stream(8, c.Done());
    int64_t end;
    EXPECT_EQ(Decode(*s, 5, 1, false, &end), (std::vector<uint8_t>{7, 8, 7, 8, 9})) << tail[0].first;
    EXPECT_EQ(end, s->Size()) << tail[0].first;
  }
  { // no data at all: nothing decoded, counted as success
    auto s = stream(8, {});
    int64_t end;
    EXPECT_EQ(Decode(*s, 2, 1, false, &end), (std::vector<uint8_t>{0xEE, 0xEE}));
    EXPECT_EQ(end, s->Size());
  }
}

// A frame whose data goes on after its last pixel reads as ImageMagick shows it.
TEST(GIFLZW, JunkAfterTheLastPixelKeepsTheFile)
{
  TCodePacker c;
  c.Put(4, 3), c.Put(1, 3), c.Put(2, 3), c.Put(7, 3), c.Put(7, 3), c.Put(6, 4), c.Put(15, 4);
  TGifBytes g;
  g.Head(2, 1, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}).Image(0, 0, 2, 1, 2, c.Done()).Trailer();
  TGifRead r;
  ReadBytes(g.B, r);
  ASSERT_FALSE(r.Aborted);
  const std::string path = Scratch("junk-after.gif");
  WriteBytes(path, g.B);
  auto magick = MagickFrames(path, false);
  ASSERT_EQ(magick.size(), 1u);
  r.Mask.reset();
  EXPECT_EQ(FrameDiff(RgbaOfRead(r), magick[0]), "");
}

// Encoders may keep sending 12-bit codes once the table is full; every peer decodes such files.
TEST(GIFLZW, DeferredClearDecodesLikeImageMagick)
{
  const int W = 100, H = 60;
  TCodePacker c;
  std::vector<uint8_t> want;
  int width = 3, next = 6;
  c.Put(4, 3);
  for (int i = 0; i < W * H; i++) {
    const int v = (i * 7 + i / 13) & 3;
    c.Put(uint32_t(v), width);
    want.push_back(uint8_t(v));
    if (i > 0 && next < 4096) {
      next++;
      if (next == (1 << width) && width < 12) width++;
    }
  }
  c.Put(5, width);
  TGifBytes g;
  g.Head(W, H, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}).Image(0, 0, W, H, 2, c.Done()).Trailer();
  TGifRead r;
  ReadBytes(g.B, r, 0, true);
  ASSERT_FALSE(r.Aborted);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      ASSERT_EQ(r.Bitmap.GetPixels_ie8(x, y), want[size_t(y) * W + x]) << x << "," << y;
  const std::string path = Scratch("deferred.gif");
  WriteBytes(path, g.B);
  auto magick = MagickFrames(path, false);
  ASSERT_EQ(magick.size(), 1u);
  r.Mask.reset();
  EXPECT_EQ(FrameDiff(RgbaOfRead(r), magick[0]), "");
}

// ---- Reading what the peers write ----

namespace {

// Frames drawn by ImageMagick: shapes of a few colours, some white for transparency.
void MakeFrameFiles(int n, int W, int H)
{
  const char* fills[] = {"red", "blue", "green", "yellow", "magenta", "cyan", "orange", "black"};
  for (int i = 0; i < n; i++) {
    RunTool(std::string(CONVERT " -size ") + std::to_string(W) + "x" + std::to_string(H) +
            " xc:white -fill " + fills[i % 8] + " -draw 'rectangle " + std::to_string(3 + 4 * i) + ",2 " +
            std::to_string(20 + 5 * i) + ",20' -fill " + fills[(i + 3) % 8] + " -draw 'circle 30,15 " +
            std::to_string(33 + i) + ",19' " + Scratch('f' + std::to_string(i) + ".gif"));
  }
}

} // namespace

TEST(GIF, FramesOfPeerFilesReadAsImageMagickDecodesThem)
{
  MakeFrameFiles(4, 48, 32);
  auto f = [](int i) { return Scratch('f' + std::to_string(i) + ".gif"); };
  struct Case
  {
    const char* Name;
    std::string Cmd;
  };
  const Case cases[] = {
      {"still", "cp " + f(0) + " %o"},
      {"interlaced", "gifsicle --interlace " + f(1) + " > %o"},
      {"gifsicle-anim",
       "gifsicle --loopcount=3 --comment 'made for a test' --delay 7 --disposal background " + f(0) +
           " --disposal previous --transparent '#ffffff' " + f(1) + " --disposal none --position 5,4 " +
           f(2) + " --disposal asis " + f(3) + " > %o"},
      {"magick-anim", std::string(CONVERT) + " -delay 20 -dispose Previous " + f(0) +
                          " -dispose Background " + f(1) + " -dispose None " + f(2) + " " + f(3) +
                          " -loop 0 %o"},
      {"magick-local-palettes", std::string(CONVERT) + " " + f(0) + " -colors 3 " + f(1) + " -colors 5 %o"},
  };
  for (const Case& c : cases) {
    const std::string out = Scratch(std::string(c.Name) + ".gif");
    std::string cmd = c.Cmd;
    cmd.replace(cmd.find("%o"), 2, out);
    ASSERT_EQ(RunTool(cmd), 0) << cmd;
    const auto bytes = FileBytes(out);
    const auto magick = MagickFrames(out, false);
    ASSERT_FALSE(magick.empty()) << c.Name;
    for (size_t i = 0; i < magick.size(); i++) {
      TGifRead r;
      ReadBytes(bytes, r, int(i));
      ASSERT_FALSE(r.Aborted) << c.Name << " frame " << i;
      EXPECT_EQ(r.Frames, int(magick.size())) << c.Name;
      EXPECT_EQ(r.Params.GIF_IMAGECOUNT, int(magick.size()));
      EXPECT_EQ(FrameDiff(RgbaOfRead(r), magick[i]), "") << c.Name << " frame " << i;
    }
  }
  // What the control extensions and the comment say, frame by frame.
  const auto bytes = FileBytes(Scratch("gifsicle-anim.gif"));
  const TIEGIFAction disposals[] = {ioGIF_DrawBackground, ioGIF_RestorePrev, ioGIF_None, ioGIF_DontRemove};
  for (int i = 0; i < 4; i++) {
    TGifRead r;
    ReadBytes(bytes, r, i);
    EXPECT_EQ(r.Params.GIF_Action, disposals[i]) << i;
    EXPECT_EQ(r.Params.GIF_DELAYTIME, 7);
    EXPECT_EQ(r.Params.GIF_TRANSPARENT, i >= 1); // gifsicle's frame options hold for the frames after
    EXPECT_EQ(r.Params.GIF_XPOS, i >= 2 ? 5 : 0);
    ASSERT_EQ(r.Params.GIF_Comments->Count(), 1);
    EXPECT_EQ(r.Params.GIF_Comments->Strings(0), "made for a test");
    EXPECT_EQ(r.Params.GIF_VERSION, std::string("GIF89a", 7));
  }
  TGifRead inter;
  ReadBytes(FileBytes(Scratch("interlaced.gif")), inter);
  EXPECT_TRUE(inter.Params.GIF_INTERLACED);
}

TEST(GIF, ReaderEdgeCases)
{
  const std::vector<TRGB> bw = {{0, 0, 0}, {255, 255, 255}};
  // Width 9, black and white: ie1g with its ninth pixel; no transparency, no mask.
  std::vector<uint8_t> idx(18);
  for (size_t i = 0; i < idx.size(); i++)
    idx[i] = uint8_t((i * 5 / 3) & 1);
  TMemoryStream data;
  GIFLZWCompress(&data, 2, 9, false, idx.data(), 1);
  const auto* d = static_cast<const uint8_t*>(data.Memory());
  TGifBytes g;
  g.Head(9, 2, bw);
  g.B.insert(g.B.end(), {0x2C, 0, 0, 0, 0, 9, 0, 2, 0, 0});
  g.B.insert(g.B.end(), d, d + data.Size());
  g.Trailer();
  TGifRead r;
  ReadBytes(g.B, r);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Bitmap.GetPixelFormat(), ie1g);
  EXPECT_EQ(r.Bitmap.GetPixels_ie1g(8, 0), idx[8] == 1);
  EXPECT_EQ(r.Bitmap.GetPixels_ie1g(8, 1), idx[17] == 1);
  EXPECT_FALSE(r.Mask);
  // White then black is not black and white: 24-bit, or the palette in native mode.
  TGifBytes wb = g;
  wb.B[13] = wb.B[14] = wb.B[15] = 255, wb.B[16] = wb.B[17] = wb.B[18] = 0;
  TGifRead r24, r8;
  ReadBytes(wb.B, r24);
  ReadBytes(wb.B, r8, 0, true);
  EXPECT_EQ(r24.Bitmap.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(r8.Bitmap.GetPixelFormat(), ie8p);
  // A transparent index no pixel uses: no mask.
  TGifBytes t;
  t.Head(9, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}).Control(0, true, 0, 2);
  t.B.insert(t.B.end(), g.B.begin() + 19, g.B.end());
  TGifRead rt;
  ReadBytes(t.B, rt);
  ASSERT_FALSE(rt.Aborted);
  EXPECT_FALSE(rt.Mask);
  EXPECT_TRUE(rt.Params.GIF_TRANSPARENT);
  EXPECT_EQ(rt.Params.GIF_TRANSPCOLOR, (TRGB{7, 8, 9}));
}

TEST(GIF, ThreeFramesAndAControlExtensionOfAnotherSize)
{
  const std::vector<TRGB> pal = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  TGifBytes g;
  g.Head(4, 2, pal, 3);
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < 3; f++) {
    std::vector<uint8_t> idx(8, uint8_t(f));
    TMemoryStream data;
    GIFLZWCompress(&data, 2, 4, false, idx.data(), 2);
    const auto* d = static_cast<const uint8_t*>(data.Memory());
    if (f == 1) {
      // A six-byte control extension: the first four bytes count, the rest is passed over.
      g.Bytes({0x21, 0xF9, 6, 3 * 4 + 1, 9, 0, 1, 0xAA, 0xBB, 0});
    } else {
      g.Control(1, false, 5, 0);
    }
    g.B.insert(g.B.end(), {0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0});
    g.B.insert(g.B.end(), d, d + data.Size());
  }
  g.Trailer();
  TGifRead r;
  ReadBytes(g.B, r, 1);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Frames, 3);
  EXPECT_EQ(r.Params.GIF_DELAYTIME, 9);
  EXPECT_EQ(r.Params.GIF_Action, ioGIF_RestorePrev);
  EXPECT_TRUE(r.Params.GIF_TRANSPARENT);
  EXPECT_EQ(r.Bitmap.GetPixels(0, 0), pal[1]);
  ASSERT_TRUE(r.Mask); // index 1 is the transparent one
  EXPECT_EQ(r.Mask->GetPixel(0, 0), 0);
  EXPECT_EQ(r.Params.GIF_BACKGROUND, pal[3]);
  // A frame index past the last frame: the count, and the abort flag.
  TGifRead past;
  ReadBytes(g.B, past, 3);
  EXPECT_TRUE(past.Aborted);
  EXPECT_EQ(past.Frames, 3);
  EXPECT_EQ(past.Params.GIF_IMAGECOUNT, 3);
}

namespace {

// A stream over bytes that is no memory stream (so the reader goes through its window), counting
// the bytes read from it.
class TCountingReadStream : public TStream
{
public:
  explicit TCountingReadStream(const std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  int64_t BytesRead = 0;
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, int64_t(FBytes.size()) - FAt));
    std::memcpy(Buffer, FBytes.data() + FAt, size_t(n));
    FAt += n;
    BytesRead += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    FAt = (Origin == soBeginning ? 0 : Origin == soCurrent ? FAt : int64_t(FBytes.size())) + Offset;
    return FAt;
  }

private:
  const std::vector<uint8_t>& FBytes;
  int64_t FAt = 0;
};

} // namespace

// The frames of a file read one by one cost what they hold: 5,000 one-pixel frames (75 KB) read
// each frame's image data through a window of its own, which read 64 KB a frame (320 MB) before.
TEST(GIF, FramesFromAFileCostTheirOwnBytes)
{
  IEEnsureInitialized();
  TGifBytes g;
  g.Head(1, 1, {{0, 0, 0}, {255, 255, 255}, {9, 9, 9}, {7, 7, 7}});
  std::vector<uint8_t> pixels[4];
  for (uint8_t i = 0; i < 4; i++) {
    TMemoryStream data;
    GIFLZWCompress(&data, 1, 1, false, &i, 2);
    const auto* d = static_cast<const uint8_t*>(data.Memory());
    pixels[i].assign(d, d + data.Size());
  }
  constexpr int kFrames = 5000;
  for (int f = 0; f < kFrames; f++) {
    g.B.insert(g.B.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    g.B.insert(g.B.end(), pixels[f & 3].begin(), pixels[f & 3].end());
  }
  g.Trailer();
  ASSERT_GT(g.B.size(), size_t(65536));
  TCountingReadStream s(g.B);
  TIEGIFFrameReader reader(&s);
  ASSERT_EQ(reader.FrameCount(), kFrames);
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TIEBitmap b;
  std::unique_ptr<TIEMask> mask;
  const TRGB palette[4] = {{0, 0, 0}, {255, 255, 255}, {9, 9, 9}, {7, 7, 7}};
  int read = 0;
  while (reader.Next(&b, params, p, mask)) {
    ASSERT_EQ(b.GetPixels(0, 0), palette[read & 3]) << read;
    read++;
  }
  EXPECT_FALSE(aborted);
  EXPECT_EQ(read, kFrames);
  EXPECT_LT(s.BytesRead, 8 * int64_t(g.B.size()));
}

// Damaged input ends with the abort flag (or a safe picture), never with a crash or a huge
// allocation.
TEST(GIF, DamagedFilesAreSafe)
{
  // Codes past a two-entry table: those pixels take entry 0.
  {
    TCodePacker c;
    c.Put(256, 9), c.Put(200, 9), c.Put(1, 9), c.Put(255, 9), c.Put(257, 9);
    TGifBytes g;
    g.Head(3, 1, {{1, 2, 3}, {4, 5, 6}}).Image(0, 0, 3, 1, 8, c.Done()).Trailer();
    for (bool native : {false, true}) {
      TGifRead r;
      ReadBytes(g.B, r, 0, native);
      ASSERT_FALSE(r.Aborted);
      EXPECT_EQ(r.Bitmap.GetPixels(0, 0), (TRGB{1, 2, 3}));
      EXPECT_EQ(r.Bitmap.GetPixels(1, 0), (TRGB{4, 5, 6}));
      EXPECT_EQ(r.Bitmap.GetPixels(2, 0), (TRGB{1, 2, 3}));
    }
  }
  // A 30-byte file that claims 65535 x 65535: refused before anything is allocated.
  {
    TGifBytes g;
    g.Head(65535, 65535, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}}).Image(0, 0, 65535, 65535, 2, {0x44, 0x01});
    TGifRead r;
    ReadBytes(g.B, r);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetWidth(), 0);
  }
  // A frame its codes cannot reach may take the readers' floor (64 MiB at about ten bytes a
  // pixel on its way), not more: 2500 x 2500 of two data bytes loads, 4096 x 4096 is refused.
  for (int side : {2500, 4096}) {
    TGifBytes g;
    g.Head(side, side, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}})
        .Image(0, 0, side, side, 2, {0x44, 0x01})
        .Trailer();
    TGifRead r;
    ReadBytes(g.B, r);
    EXPECT_EQ(r.Aborted, side == 4096) << side;
    EXPECT_EQ(r.Bitmap.GetWidth(), side == 4096 ? 0 : side);
  }
  // Image data that ends early: the pixels no code reaches are 0 (entry 0), never memory garbage.
  {
    TCodePacker c;
    c.Put(4, 3), c.Put(2, 3), c.Put(2, 3);
    TGifBytes g;
    g.Head(50, 40, {{9, 9, 9}, {0, 0, 0}, {200, 100, 50}, {0, 0, 0}})
        .Image(0, 0, 50, 40, 2, c.Done())
        .Trailer();
    TGifRead r;
    ReadBytes(g.B, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixels(1, 0), (TRGB{200, 100, 50}));
    for (int y = 0; y < 40; y++)
      for (int x = (y == 0 ? 2 : 0); x < 50; x++)
        ASSERT_EQ(r.Bitmap.GetPixels(x, y), (TRGB{9, 9, 9}));
  }
  // Not a GIF; a header alone; a file cut in every place.
  {
    TGifRead r;
    ReadBytes({'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0}, r);
    EXPECT_TRUE(r.Aborted);
    TGifRead h;
    ReadBytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, h);
    EXPECT_TRUE(h.Aborted);
    TIEBitmap pic;
    MakeFewColors(pic, 31, 17, 6);
    TIOParamsVals params(nullptr);
    params.GIF_Comments->Add("cut");
    const auto whole = Write(pic, params);
    for (size_t n = 0; n < whole.size(); n++) {
      TGifRead cut;
      ReadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)), cut);
      EXPECT_LE(cut.Bitmap.GetWidth(), 31);
    }
  }
}

// ---- Writing ----

TEST(GIF, EveryKindWePassesGifsicleAndReadsBackInImageMagick)
{
  struct Case
  {
    const char* Name;
    TIEPixelFormat Format;
    int Bits;
    int Colors;
    bool Alpha, Interlaced, RunCodes;
  };
  const Case cases[] = {
      {"rgb-8", ie24RGB, 8, 200, false, false, false},
      {"rgb-4", ie24RGB, 4, 16, false, true, false},
      {"rgb-alpha", ie24RGB, 8, 100, true, false, false},
      {"rgb-2-alpha", ie24RGB, 2, 3, true, true, false},
      {"bw", ie1g, 1, 2, false, false, false},
      {"bw-alpha", ie1g, 1, 2, true, false, false},
      {"pal-8", ie8p, 8, 50, false, false, true},
      {"pal-3", ie8p, 3, 8, false, true, false},
      {"rgb-runs", ie24RGB, 6, 60, false, false, true},
      {"gray16", ie16g, 8, 256, false, false, false},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    MakeFewColors(b, 61, 37, c.Colors);
    if (c.Format == ie1g) {
      for (int y = 0; y < 37; y++)
        for (int x = 0; x < 61; x++)
          b.SetPixels_ie24RGB(x, y, (x * y + x / 3) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    }
    if (c.Format != ie24RGB) b.SetPixelFormat(c.Format);
    if (c.Alpha)
      for (int y = 0; y < 37; y++)
        for (int x = 0; x < 61; x++)
          b.SetAlpha(x, y, (x + y) % 5 ? 255 : 0);
    TIEBitmap want;
    want.Assign(&b);
    TIOParamsVals params(nullptr);
    IEEnsureInitialized();
    params.BITSPERSAMPLE = c.Bits;
    params.GIF_INTERLACED = c.Interlaced;
    params.GIF_DELAYTIME = 12;
    if (c.RunCodes) params.GIF_LZWCompFunc = GIFNONLZWCompress;
    params.GIF_Comments->Add("");
    params.GIF_Comments->Add(std::string(600, 'x'));
    params.GIF_Comments->Add("last");
    bool aborted = true;
    const auto bytes = Write(b, params, &aborted);
    ASSERT_FALSE(aborted) << c.Name;
    EXPECT_EQ(params.GIF_TRANSPARENT, c.Alpha) << c.Name;
    const std::string path = Scratch(std::string("w-") + c.Name + ".gif");
    WriteBytes(path, bytes);
    EXPECT_TRUE(GifsicleAccepts(path)) << c.Name;
    auto magick = MagickFrames(path, false);
    ASSERT_EQ(magick.size(), 1u) << c.Name;
    EXPECT_EQ(FrameDiff(RgbaOf(want), magick[0]), "") << c.Name;
    // And our reader agrees; the comment lines come back in 255-byte pieces, the empty one gone.
    TGifRead r;
    ReadBytes(bytes, r);
    ASSERT_FALSE(r.Aborted) << c.Name;
    EXPECT_EQ(FrameDiff(RgbaOfRead(r), magick[0]), "") << c.Name;
    EXPECT_EQ(r.Params.GIF_DELAYTIME, 12);
    ASSERT_EQ(r.Params.GIF_Comments->Count(), 4) << c.Name;
    EXPECT_EQ(r.Params.GIF_Comments->Strings(0), std::string(255, 'x'));
    EXPECT_EQ(r.Params.GIF_Comments->Strings(2), std::string(90, 'x'));
    EXPECT_EQ(r.Params.GIF_Comments->Strings(3), "last");
  }
}

TEST(GIF, WriterLayoutRules)
{
  IEEnsureInitialized();
  TIEBitmap b;
  MakeFewColors(b, 20, 10, 12);
  { // 4 bits: a 16-entry global table, screen packed byte 0xB3; no comment still writes 21 FE 00
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = 4;
    const auto d = Write(b, params);
    EXPECT_EQ(d[10], 0xB3);
    ASSERT_GT(d.size(), 13u + 48);
    EXPECT_EQ(d[13 + 48], 0x21);
    EXPECT_EQ(d[13 + 48 + 1], 0xF9);
    EXPECT_EQ(std::vector<uint8_t>(d.end() - 4, d.end()), (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));
  }
  { // an alpha channel at 8 bits: index 255 is the transparent one
    TIEBitmap a;
    a.Assign(&b);
    a.SetAlpha(3, 3, 10);
    TIOParamsVals params(nullptr);
    const auto d = Write(a, params);
    EXPECT_TRUE(params.GIF_TRANSPARENT);
    const size_t gce = 13 + 768;
    EXPECT_EQ(d[gce + 3] & 1, 1);
    EXPECT_EQ(d[gce + 6], 255);
    TGifRead r;
    ReadBytes(d, r, 0, true);
    EXPECT_EQ(r.Bitmap.GetPixels_ie8(3, 3), 255);
    ASSERT_TRUE(r.Mask);
    EXPECT_EQ(r.Mask->GetPixel(3, 3), 0);
  }
  { // depths past 8 are written at 8
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = 12;
    const auto d = Write(b, params);
    EXPECT_EQ(d[10], 0xF7);
  }
  { // no LZW encoder: the abort flag and no trailer
    TIOParamsVals params(nullptr);
    params.GIF_LZWCompFunc = nullptr;
    const TGIFLZWCompFunc saved = DefGIF_LZWCOMPFUNC;
    DefGIF_LZWCOMPFUNC = nullptr;
    bool aborted = false;
    const auto d = Write(b, params, &aborted);
    DefGIF_LZWCOMPFUNC = saved;
    EXPECT_TRUE(aborted);
    EXPECT_NE(d.back(), 0x3B);
  }
}

TEST(GIF, WriteFileReplacesTheTargetOnlyOnSuccess)
{
  IEEnsureInitialized();
  const std::string path = Scratch("keep.gif");
  WriteBytes(path, {'o', 'l', 'd'});
  TIEBitmap b;
  MakeFewColors(b, 8, 8, 4);
  TIOParamsVals params(nullptr);
  params.GIF_LZWCompFunc = nullptr;
  const TGIFLZWCompFunc saved = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWCOMPFUNC = nullptr;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  WriteGIF(path, &b, params, p);
  DefGIF_LZWCOMPFUNC = saved;
  EXPECT_TRUE(aborted);
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  aborted = false;
  WriteGIF(path, &b, params, p);
  EXPECT_FALSE(aborted);
  EXPECT_TRUE(GifsicleAccepts(path));
}

// ---- Frame editing ----

namespace {

// A three-frame GIF with a control extension before each frame and a comment after the second.
std::string MakeThreeFrames(const std::string& name, bool controls = true, size_t* frame1Data = nullptr)
{
  IEEnsureInitialized();
  TGifBytes g;
  g.Head(6, 4, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(255, 255, 255)});
  for (int f = 0; f < 3; f++) {
    std::vector<uint8_t> idx(24, uint8_t(f));
    TMemoryStream data;
    GIFLZWCompress(&data, 4, 6, false, idx.data(), 2);
    const auto* d = static_cast<const uint8_t*>(data.Memory());
    if (controls) g.Control(1, false, 10 + f, 0);
    if (f == 1 && frame1Data) *frame1Data = g.B.size() + 11;
    g.B.insert(g.B.end(), {0x2C, 0, 0, 0, 0, 6, 0, 4, 0, 0});
    g.B.insert(g.B.end(), d, d + data.Size());
    if (f == 1) g.Comment("between");
  }
  g.Trailer();
  const std::string path = Scratch(name);
  WriteBytes(path, g.B);
  return path;
}

// The colour of every frame's first pixel, as ImageMagick sees the file.
std::vector<std::string> FirstPixels(const std::string& path)
{
  std::vector<std::string> out;
  for (const auto& f : MagickFrames(path, false))
    out.push_back(std::to_string(f.Px[0]) + "," + std::to_string(f.Px[1]) + "," + std::to_string(f.Px[2]));
  return out;
}

int32_t Insert(const std::string& path, int index, TRGB color, bool* aborted = nullptr)
{
  TIEBitmap b(6, 4, ie24RGB);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++)
      b.SetPixels_ie24RGB(x, y, color);
  TIOParamsVals params(nullptr);
  params.BITSPERSAMPLE = 2;
  params.GIF_IMAGEINDEX = index;
  std::atomic<bool> ab{false};
  TProgressRec p;
  p.Aborting = &ab;
  const int32_t n = _InsertGIFIm(path, &b, params, p);
  if (aborted) *aborted = ab;
  return n;
}

} // namespace

TEST(GIFEdit, InsertPlacesTheFrameAndReportsTheCount)
{
  const TRGB gray{128, 128, 128};
  struct Case
  {
    int Index;
    bool Controls;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {0, true, {"128,128,128", "255,0,0", "0,255,0", "0,0,255"}},
      {1, true, {"255,0,0", "128,128,128", "0,255,0", "0,0,255"}},
      {3, true, {"255,0,0", "0,255,0", "0,0,255", "128,128,128"}},
      {7, true, {"255,0,0", "0,255,0", "0,0,255", "128,128,128"}},  // past the end: appended
      {0, false, {"128,128,128", "255,0,0", "0,255,0", "0,0,255"}}, // no control extension: still first
      {2, false, {"255,0,0", "0,255,0", "128,128,128", "0,0,255"}},
  };
  for (const Case& c : cases) {
    const std::string path = MakeThreeFrames("ins.gif", c.Controls);
    EXPECT_EQ(Insert(path, c.Index, gray), 4) << c.Index;
    EXPECT_TRUE(GifsicleAccepts(path));
    EXPECT_EQ(FirstPixels(path), c.Want) << c.Index << (c.Controls ? "" : " without controls");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(FileBytes(path).data()), 6), "GIF89a");
  }
}

TEST(GIFEdit, FailedEditsLeaveTheFileAsItWas)
{
  size_t at = 0;
  const std::string path = MakeThreeFrames("damaged.gif", true, &at);
  auto bytes = FileBytes(path);
  // A sub-block length inside frame 1 made to run past the end of the file.
  ASSERT_LT(bytes[at], 100);
  bytes[at] = 250;
  WriteBytes(path, bytes);
  bool aborted = false;
  EXPECT_EQ(Insert(path, 3, TRGB{1, 2, 3}, &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(FileBytes(path), bytes);
  EXPECT_EQ(_DeleteGIFIm(path, 0, true), 0);
  EXPECT_EQ(FileBytes(path), bytes);
  // Not a GIF, a negative index.
  const std::string other = Scratch("other.gif");
  WriteBytes(other, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f', '.', '.', '.', '.', '.'});
  EXPECT_EQ(Insert(other, 0, TRGB{1, 2, 3}, &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(_DeleteGIFIm(other, 0, true), 0);
  const std::string good = MakeThreeFrames("neg.gif");
  const auto before = FileBytes(good);
  EXPECT_EQ(Insert(good, -1, TRGB{1, 2, 3}, &aborted), 0);
  EXPECT_EQ(FileBytes(good), before);
  // A missing file raises the stream error.
  EXPECT_THROW(Insert(Scratch("missing.gif"), 0, TRGB{1, 2, 3}), Exception);
  EXPECT_THROW(_DeleteGIFIm(Scratch("missing.gif"), -1, false), Exception);
}

TEST(GIFEdit, DeleteCountsAndRemovesWithItsControlExtension)
{
  const std::string path = MakeThreeFrames("del.gif");
  const auto before = FileBytes(path);
  EXPECT_EQ(_DeleteGIFIm(path, -1, false), 3);
  EXPECT_EQ(FileBytes(path), before);
  chmod(path.c_str(), 0640);
  EXPECT_EQ(_DeleteGIFIm(path, 1, true), 2);
  EXPECT_TRUE(GifsicleAccepts(path));
  EXPECT_EQ(FirstPixels(path), (std::vector<std::string>{"255,0,0", "0,0,255"}));
  const auto after = FileBytes(path);
  TGifRead r;
  ReadBytes(after, r, 1);
  EXPECT_EQ(r.Params.GIF_DELAYTIME, 12); // frame 2's own control extension
  ASSERT_EQ(r.Params.GIF_Comments->Count(), 1);
  EXPECT_EQ(r.Params.GIF_Comments->Strings(0), "between");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u); // the rewritten file keeps its permissions
}

TEST(GIFEdit, LoopingExtensionIsAddedOnceAndFound)
{
  const std::string path = MakeThreeFrames("loop.gif");
  const size_t size = FileBytes(path).size();
  EXPECT_FALSE(_CheckGIFAnimate(path));
  _GIFMakeAnimate(path, 5, 40, 30);
  EXPECT_EQ(FileBytes(path).size(), size + 19);
  EXPECT_TRUE(_CheckGIFAnimate(path));
  _GIFMakeAnimate(path, 0, 40, 30);
  EXPECT_EQ(FileBytes(path).size(), size + 19);
  EXPECT_TRUE(GifsicleAccepts(path));
  std::string info;
  {
    FILE* f = popen(("gifsicle --info " + path).c_str(), "r");
    char buf[256];
    while (f && fgets(buf, sizeof buf, f))
      info += buf;
    if (f) pclose(f);
  }
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  EXPECT_NE(info.find("logical screen 40x30"), std::string::npos) << info;
  // A looping extension behind a comment is not the first block.
  TGifBytes g;
  g.Head(1, 1, {{0, 0, 0}, {1, 1, 1}}).Comment("first");
  g.Bytes({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0}).Trailer();
  const std::string late = Scratch("late.gif");
  WriteBytes(late, g.B);
  EXPECT_FALSE(_CheckGIFAnimate(late));
  _GIFMakeAnimate(late, 0, 1, 1);
  EXPECT_TRUE(_CheckGIFAnimate(late));
  EXPECT_EQ(FileBytes(late).size(), g.B.size()); // the old one went, the new one came first
}
