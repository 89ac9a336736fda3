// GIF against giflib, one thread, from and to memory. Ratios (x_giflib) take the best time of
// each side: below 1 means faster than giflib.
//   Decode: a 100-frame 640 x 480 animation of 256 colours (moving shapes over a textured
//   background, every frame whole). Ours reads every frame through ReadGIFStream into a palette
//   image (ISNATIVEPIXELFORMAT, the indexes giflib gives); giflib's DGifSlurp decodes all frames
//   into its raster buffers.
//   Encode: a 4000 x 3000 picture of 256 colours given as an ie8p image. Ours is WriteGIFStream
//   at 8 bits (palette kept, LZW codes); giflib gets the same indexes row by row (EGifPutLine).
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/giflzw.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  // Clock is steady_clock, so a change of the system time during a run cannot bend the figure.
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Indexes of a textured picture: smooth bands, noise, and shapes that move with Frame.
void MakeIndexes(uint8_t* Out, int W, int H, int Frame)
{
  // The noise is seeded from Frame alone, so a given frame has the same bytes in every run, while
  // neighbouring frames differ.
  uint32_t s = 12345u + uint32_t(Frame);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      s = s * 1664525u + 1013904223u;
      // The bands give 0 to 63 and the top two bits of s add 0 to 3, so the background stays
      // within 0 to 66.
      int v = (x / 6 + y / 9) % 64 + int(s >> 30);
      // The centre moves 4 right and 3 down a frame: frame 0 has it at (100, 80), frame 99 at
      // (496, 377) in a 640 x 480 picture.
      const int dx = x - (100 + 4 * Frame) % W, dy = y - (80 + 3 * Frame) % H;
      // 3600 is 60 squared, so this is a disc of radius 60 with values 128 to 191.
      if (dx * dx + dy * dy < 3600) v = 128 + (x + y) / 16 % 64;
      // Drawn last, so the bars cover the disc. They use 200 to 206, which keeps the highest index
      // below 256.
      if ((x + 2 * Frame) / 40 % 5 == 0 && y / 30 % 4 == 1) v = 200 + x % 7;
      Out[size_t(y) * W + x] = uint8_t(v);
    }
}

void Palette(TRGB* P)
{
  // The product i * 7 wraps at 256 (37 gives 259, stored as 3), but red equals i, so no two
  // entries are the same colour.
  for (int i = 0; i < 256; i++)
    P[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
}

struct TAnimation
{
  static constexpr int W = 640, H = 480, N = 100;
  TMemoryStream Gif;
  TAnimation()
  {
    IEEnsureInitialized();
    TRGB pal[256];
    Palette(pal);
    // Sizes are stored low byte first: 640 becomes 128, 2. The low three bits of 0xF7 are 7, which
    // announces a global table of 2^8 = 256 colours, so exactly 768 bytes of palette must follow.
    uint8_t head[13] = {'G', 'I', 'F', '8', '9', 'a', W & 255, W >> 8, H & 255, H >> 8, 0xF7, 0, 0};
    Gif.WriteBuffer(head, 13);
    for (auto& c : pal) {
      const uint8_t rgb[3] = {c.r, c.g, c.b};
      Gif.WriteBuffer(rgb, 3);
    }
    std::vector<uint8_t> idx(size_t(W) * H);
    for (int f = 0; f < N; f++) {
      MakeIndexes(idx.data(), W, H, f);
      // Each frame is left in place when the next is drawn and is shown for 5 hundredths of a
      // second; no index is transparent.
      const uint8_t gce[8] = {0x21, 0xF9, 4, 4, 5, 0, 0, 0};
      // The frame starts at (0, 0) and covers the whole screen; the last byte, 0, means no local
      // palette and no interlacing.
      const uint8_t desc[10] = {0x2C, 0, 0, 0, 0, W & 255, W >> 8, H & 255, H >> 8, 0};
      Gif.WriteBuffer(gce, 8);
      Gif.WriteBuffer(desc, 10);
      // Height is passed before width here. Nothing else in the loop writes image data, so this
      // call has to supply the code size and the data blocks.
      GIFLZWCompress(&Gif, H, W, false, idx.data(), 8);
    }
    const uint8_t trailer = 0x3B;
    Gif.WriteBuffer(&trailer, 1);
  }
};
TAnimation& Animation()
{
  // Built on the first call, which the benchmark makes before its clock starts.
  static TAnimation a;
  return a;
}

struct TMemReader
{
  const uint8_t* Data;
  size_t Size, Pos;
};
int ReadMem(GifFileType* g, GifByteType* buf, int n)
{
  auto* r = static_cast<TMemReader*>(g->UserData);
  // A request beyond the end is cut to what is left, and at the end 0 is returned. Pos never
  // passes Size, so the subtraction cannot wrap.
  const size_t k = std::min(size_t(n), r->Size - r->Pos);
  std::memcpy(buf, r->Data + r->Pos, k);
  r->Pos += k;
  return int(k);
}
int WriteMem(GifFileType* g, const GifByteType* buf, int n)
{
  static_cast<std::vector<uint8_t>*>(g->UserData)
      ->insert(static_cast<std::vector<uint8_t>*>(g->UserData)->end(), buf, buf + n);
  return n;
}

double GiflibDecodeSeconds(TMemoryStream& m)
{
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    // A new reader each round puts Pos back to 0; it only borrows the stream's memory.
    TMemReader r{static_cast<const uint8_t*>(m.Memory()), size_t(m.Size()), 0};
    int err = 0;
    GifFileType* g = DGifOpen(&r, ReadMem, &err);
    // A failed or partial decode stops the program, since its short time would look like a win for
    // giflib.
    if (g == nullptr || DGifSlurp(g) != GIF_OK || g->ImageCount != TAnimation::N) std::abort();
    // Freeing giflib's frames is timed, as the destruction of our bitmap is.
    DGifCloseFile(g, &err);
    best = std::min(best, Since(t0));
  }
  return best;
}

void BM_GifDecode100Frames(benchmark::State& state)
{
  TAnimation& a = Animation();
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int f = 0; f < TAnimation::N; f++) {
      // Each frame gets its own stream, bitmap and parameters, so their set-up and release count
      // 100 times in our time.
      TReadOnlyMemoryStream s(a.Gif.Memory(), a.Gif.Size());
      TIEBitmap b;
      TIOParamsVals params(nullptr);
      params.GIF_IMAGEINDEX = f;
      params.ISNATIVEPIXELFORMAT = true;
      std::unique_ptr<TIEMask> mask;
      std::atomic<bool> aborting{false};
      TProgressRec p;
      p.Aborting = &aborting;
      int32_t n = 0;
      ReadGIFStream(&s, &b, n, params, p, false, mask, false);
      // n comes back as the number of images in the file, not the index read, so it must be 100
      // for every f.
      if (aborting || n != TAnimation::N) std::abort();
      benchmark::DoNotOptimize(b.GetScanLine(0));
    }
    best = std::min(best, Since(t0));
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_giflib"] = best / GiflibDecodeSeconds(a.Gif);
  // 640 x 480 x 100 is 30.72 million pixels, so a best time of 0.1 s gives 307.2.
  state.counters["Mpix/s"] = TAnimation::W * TAnimation::H * double(TAnimation::N) / best / 1e6;
}

struct TStill
{
  static constexpr int W = 4000, H = 3000;
  TIEBitmap Image;
  std::vector<uint8_t> Index;
  TStill()
  {
    IEEnsureInitialized();
    IEDefMinFileSize = INT32_MAX; // keep the picture in memory
    Index.resize(size_t(W) * H);
    MakeIndexes(Index.data(), W, H, 0);
    Image.Allocate(W, H, ie8p);
    TRGB pal[256];
    Palette(pal);
    for (int i = 0; i < 256; i++)
      Image.SetPalette(i, pal[i]);
    // Rows are copied one at a time through GetScanLine, so nothing is assumed about how the
    // bitmap spaces them.
    for (int y = 0; y < H; y++)
      std::memcpy(Image.GetScanLine(y), &Index[size_t(y) * W], W);
  }
};
TStill& Still()
{
  static TStill s;
  return s;
}

double GiflibEncodeSeconds(TStill& s)
{
  double best = 1e9;
  TRGB pal[256];
  Palette(pal);
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    // The output starts empty and grows while timed, as our TMemoryStream does.
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, WriteMem, &err);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int k = 0; k < 256; k++)
      map->Colors[k] = GifColorType{pal[k].r, pal[k].g, pal[k].b};
    // giflib takes its own copy of the map, so the one made here still has to be freed below.
    EGifPutScreenDesc(g, TStill::W, TStill::H, 8, 0, map);
    EGifPutImageDesc(g, 0, 0, TStill::W, TStill::H, false, nullptr);
    for (int y = 0; y < TStill::H; y++)
      EGifPutLine(g, &s.Index[size_t(y) * TStill::W], TStill::W);
    // Closing writes the end of the file, so it belongs inside the timed part.
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    best = std::min(best, Since(t0));
  }
  return best;
}

void BM_GifEncode4000x3000(benchmark::State& state)
{
  TStill& s = Still();
  double best = 1e9;
  int64_t size = 0;
  for (auto _ : state) {
    TMemoryStream m;
    TIOParamsVals params(nullptr);
    params.BITSPERSAMPLE = 8;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    auto t0 = Clock::now();
    WriteGIFStream(&m, &s.Image, params, p);
    best = std::min(best, Since(t0));
    size = m.Size();
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_giflib"] = best / GiflibEncodeSeconds(s);
  state.counters["MB_out"] = double(size) / 1e6;
  // 12.0 is 4000 x 3000 in millions of pixels.
  state.counters["Mpix/s"] = 12.0 / best;
}

} // namespace

// The three iterations match the three rounds of the giflib functions, so both sides take the best
// of three.
BENCHMARK(BM_GifDecode100Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GifEncode4000x3000)->Unit(benchmark::kMillisecond)->Iterations(3);
