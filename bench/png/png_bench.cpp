// PNG against libpng called directly and libspng, one thread, from and to memory, 4000 x 3000
// RGB and RGBA pictures (gradients, texture and noise, as a photo compresses), zlib level 6.
// Ratios take the best time of each side: below 1 means faster than the peer. On a loaded
// machine wall times swing; x_libpng_cpu compares the best process CPU times of the decodes.
//   Reader: ReadPNGStream into an ie24RGB image (and its alpha channel) vs libpng reading rows
//   into a buffer (png_read_row, no transformation) and libspng (spng_decode_image, RGB8/RGBA8).
//   Picture class: TPNGObject::LoadFromStream (its own unfiltering and inflate) on the same
//   bytes, and TPNGObject::SaveToStream (its default Sub filter) vs libpng writing the same rows
//   with its default filter choice and libspng's encoder.
//   Writer: WritePNGStream vs libpng writing the same rows.
#include <benchmark/benchmark.h>

#include <png.h>
#include <spng.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pngimage.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Process CPU time in seconds: the decodes run on one thread.
double CpuNow()
{
  // The clock sums CPU time over all threads of the process, so time spent waiting while other
  // programs run is not counted.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// kLevel goes to libpng, libspng and our two writers alike; the encode times compare only while
// all four use the same level.
constexpr int W = 4000, H = 3000, kLevel = 6;

// Rows of a photo-like picture, RGB or RGBA in file order.
std::vector<uint8_t> MakeRows(int Channels)
{
  std::vector<uint8_t> px(size_t(W) * H * Channels);
  // A fixed seed gives the same pixels on every run, and the same noise for three and four
  // channels, since one step is taken per pixel.
  uint32_t s = 7;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = &px[(size_t(y) * W + x) * Channels];
      // The top three bits give 0 to 7.
      const int n = int(s >> 29); // a little noise, as a sensor gives
      // The sum may pass 255 and wrap: at x = 3999 the ramp is 254, and noise 7 makes 261, stored
      // as 5.
      p[0] = uint8_t(x * 255 / W + n);
      p[1] = uint8_t((y * 255 / H + (x / 37 % 3) * 20) & 255);
      p[2] = uint8_t(((x / 50 + y / 40) % 2 ? 180 : 60) + n);
      // The left third is opaque; the rest is a diagonal ramp that starts at 66 for x = 1333, y =
      // 0 and wraps past 255, so 349 in the last corner is stored as 93.
      if (Channels == 4) p[3] = uint8_t(x < W / 3 ? 255 : (x + y) / 20);
    }
  return px;
}

// libpng calls this for each piece of output; the io pointer is the vector handed to
// png_set_write_fn, which must outlive the write struct.
void WriteMem(png_structp png, png_bytep data, size_t n)
{
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing to flush in a vector, but the function must be given: with a null one libpng falls back
// to its own, which takes the io pointer for a FILE.
void FlushMem(png_structp) {}

std::vector<uint8_t> LibpngEncode(const std::vector<uint8_t>& Rows, int Channels)
{
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here with a nonzero
  // value, and the benchmark stops rather than time a broken file.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WriteMem, FlushMem);
  png_set_IHDR(png, info, W, H, 8, Channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Only the level is set; the filter choice stays at libpng's default.
  png_set_compression_level(png, kLevel);
  png_write_info(png, info);
  for (int y = 0; y < H; y++)
    png_write_row(png, &Rows[size_t(y) * W * Channels]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A read cursor over borrowed bytes: the file's vector must stay alive and unchanged while libpng
// reads.
struct TMemRead
{
  const uint8_t* Data;
  size_t Size, Pos;
};
void ReadMem(png_structp png, png_bytep data, size_t n)
{
  auto* r = static_cast<TMemRead*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below is never reached with fewer than n bytes left.
  if (r->Pos + n > r->Size) png_error(png, "short");
  std::memcpy(data, r->Data + r->Pos, n);
  r->Pos += n;
}

// Decodes every row into the same one-row buffer, so the pixels are produced but not kept. A
// caller that passes the same Row again saves the allocation.
void LibpngDecode(const std::vector<uint8_t>& File, std::vector<uint8_t>& Row)
{
  TMemRead r{File.data(), File.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_read_fn(png, &r, ReadMem);
  png_read_info(png, info);
  // Must come before png_get_rowbytes, which then gives the final row size: 12000 bytes for RGB,
  // 16000 for RGBA.
  png_read_update_info(png, info);
  Row.resize(png_get_rowbytes(png, info));
  // One pass over the rows is enough because LibpngEncode writes without interlacing.
  for (int y = 0; y < H; y++)
    png_read_row(png, Row.data(), nullptr);
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Unlike LibpngDecode this fills a buffer for the whole picture, 36,000,000 bytes for RGB.
void SpngDecode(const std::vector<uint8_t>& File, int Channels, std::vector<uint8_t>& Out)
{
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, File.data(), File.size());
  const int fmt = Channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t n = 0;
  spng_decoded_image_size(ctx, fmt, &n);
  Out.resize(n);
  if (spng_decode_image(ctx, Out.data(), n, fmt, 0) != 0) std::abort();
  spng_ctx_free(ctx);
}

size_t SpngEncode(const std::vector<uint8_t>& Rows, int Channels)
{
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes libspng collect the file in a buffer of its own, which spng_get_png_buffer hands over
  // below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, kLevel);
  spng_ihdr ihdr{};
  ihdr.width = W, ihdr.height = H, ihdr.bit_depth = 8;
  ihdr.color_type = Channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  // SPNG_FMT_PNG says the rows already have the layout set in the header; SPNG_ENCODE_FINALIZE
  // also writes the end of the file.
  if (spng_encode_image(ctx, Rows.data(), Rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) std::abort();
  size_t n = 0;
  int err = 0;
  // The buffer now belongs to the caller, so it is freed here and not with the context; only its
  // size is returned.
  void* buf = spng_get_png_buffer(ctx, &n, &err);
  free(buf);
  spng_ctx_free(ctx);
  return n;
}

// Runs Job N times and returns the smallest wall time. The smallest CPU time is kept separately
// and may come from another run.
template <typename F> double Best(int N, F&& Job, double* BestCpu = nullptr)
{
  double best = 1e9, cpu = 1e9;
  for (int i = 0; i < N; i++) {
    const auto t0 = Clock::now();
    const double c0 = CpuNow();
    Job();
    cpu = std::min(cpu, CpuNow() - c0);
    best = std::min(best, Since(t0));
  }
  if (BestCpu != nullptr) *BestCpu = cpu;
  return best;
}

// One test picture in the three forms the benchmarks need (rows, PNG file, bitmap), with the
// peers' best times, measured once in the constructor.
struct TPicture4k
{
  std::vector<uint8_t> Rows, File;
  TIEBitmap Image; // the same pixels for our writers (BGR, alpha channel)
  double LibpngDecodeS = 0, SpngDecodeS = 0, LibpngEncodeS = 0, SpngEncodeS = 0, LibpngDecodeCpuS = 0;
  size_t LibpngBytes = 0;

  explicit TPicture4k(int Channels)
  {
    IEEnsureInitialized();
    IEDefMinFileSize = INT32_MAX; // images in memory
    Rows = MakeRows(Channels);
    File = LibpngEncode(Rows, Channels);
    LibpngBytes = File.size();
    Image.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; y++) {
      auto* d = static_cast<uint8_t*>(Image.GetScanLine(y));
      const uint8_t* s = &Rows[size_t(y) * W * Channels];
      // Swaps red and blue: byte 0 of the source pixel goes to byte 2 of ours. The step of
      // Channels skips alpha, which is copied below.
      for (int x = 0; x < W; x++)
        d[3 * x] = s[Channels * x + 2], d[3 * x + 1] = s[Channels * x + 1], d[3 * x + 2] = s[Channels * x];
      if (Channels == 4)
        for (int x = 0; x < W; x++)
          Image.GetAlphaChannel()->SetPixels_ie8(x, y, s[4 * x + 3]);
    }
    // Shared by both decoders. The first libspng run has to grow it from one row to the whole
    // picture; later runs reuse the memory, and the best time counts.
    std::vector<uint8_t> row;
    LibpngDecodeS = Best(
        5, [&] { LibpngDecode(File, row); }, &LibpngDecodeCpuS);
    SpngDecodeS = Best(3, [&] { SpngDecode(File, Channels, row); });
    LibpngEncodeS = Best(2, [&] { benchmark::DoNotOptimize(LibpngEncode(Rows, Channels).size()); });
    SpngEncodeS = Best(2, [&] { benchmark::DoNotOptimize(SpngEncode(Rows, Channels)); });
  }
};

// The first call builds both pictures and times all peers for both, whichever is asked for.
// Benchmarks therefore call it before their loop.
TPicture4k& Picture(int Channels)
{
  static TPicture4k rgb(3), rgba(4);
  return Channels == 4 ? rgba : rgb;
}

// Times are in seconds. Ours at 0.05 against 0.1 for a peer gives a ratio of 0.5; 12 million
// pixels in 0.1 s give 120 Mpix/s.
void Report(benchmark::State& State, double Best, double Libpng, double Spng)
{
  State.counters["best_ms"] = Best * 1e3;
  State.counters["x_libpng"] = Best / Libpng;
  State.counters["x_spng"] = Best / Spng;
  State.counters["Mpix/s"] = double(W) * H / Best / 1e6;
}

void BM_ReaderDecode(benchmark::State& State)
{
  TPicture4k& p = Picture(int(State.range(0)));
  double best = 1e9, bestCpu = 1e9, libpngCpu = p.LibpngDecodeCpuS;
  std::vector<uint8_t> row;
  for (auto _ : State) {
    // libpng in turn with ours, so that both meet the same load.
    State.PauseTiming();
    double cpu = 0;
    // Only the CPU time of this run is used; x_libpng still compares with the wall time taken when
    // the picture was built.
    Best(
        1, [&] { LibpngDecode(p.File, row); }, &cpu);
    libpngCpu = std::min(libpngCpu, cpu);
    State.ResumeTiming();
    const auto t0 = Clock::now();
    const double c0 = CpuNow();
    TReadOnlyMemoryStream s(p.File.data(), int64_t(p.File.size()));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    // The progress record only points to the flag, so the flag has to live as long as the call.
    pr.Aborting = &aborting;
    ReadPNGStream(&s, &b, params, pr, false);
    // A decode that set the flag would give a meaningless time, so the program ends.
    if (aborting) std::abort();
    bestCpu = std::min(bestCpu, CpuNow() - c0);
    // Read before the bitmap goes out of scope: its construction is in our time, its destruction
    // is not.
    best = std::min(best, Since(t0));
  }
  Report(State, best, p.LibpngDecodeS, p.SpngDecodeS);
  State.counters["x_libpng_cpu"] = bestCpu / libpngCpu;
}

void BM_PictureDecode(benchmark::State& State)
{
  TPicture4k& p = Picture(int(State.range(0)));
  double best = 1e9;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    TReadOnlyMemoryStream s(p.File.data(), int64_t(p.File.size()));
    TPNGObject png;
    png.LoadFromStream(&s);
    best = std::min(best, Since(t0));
  }
  Report(State, best, p.LibpngDecodeS, p.SpngDecodeS);
}

void BM_WriterEncode(benchmark::State& State)
{
  TPicture4k& p = Picture(int(State.range(0)));
  // Stays null for RGB, and the writer then gets no mask. For RGBA the conversion is done once
  // here, outside the timed loop.
  std::unique_ptr<TIEMask> mask;
  if (p.Image.GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    p.Image.GetAlphaChannel()->CopyToTIEMask(mask.get());
    mask->SetFull(false);
  }
  double best = 1e9;
  int64_t size = 0;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    // A new stream for each iteration, so size is that of one file and the growth of its memory is
    // part of the time.
    TMemoryStream m;
    TIOParamsVals params(nullptr);
    params.PNG_COMPRESSION = kLevel;
    params.PNG_FILTER = TIOPNGFilter(255); // libpng's own choice, as the peer
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    WritePNGStream(&m, &p.Image, params, pr, mask.get());
    size = m.Size();
    best = std::min(best, Since(t0));
  }
  Report(State, best, p.LibpngEncodeS, p.SpngEncodeS);
  // Above 1 means a larger file than libpng's from the same pixels; read the time ratio together
  // with it.
  State.counters["x_libpng_bytes"] = double(size) / double(p.LibpngBytes);
}

void BM_PictureEncode(benchmark::State& State)
{
  TPicture4k& p = Picture(int(State.range(0)));
  TPNGObject png;
  {
    // Loading happens once, before the loop, so only saving is timed.
    TReadOnlyMemoryStream s(p.File.data(), int64_t(p.File.size()));
    png.LoadFromStream(&s);
  }
  png.CompressionLevel = kLevel;
  double best = 1e9;
  int64_t size = 0;
  for (auto _ : State) {
    const auto t0 = Clock::now();
    TMemoryStream m;
    png.SaveToStream(&m);
    size = m.Size();
    best = std::min(best, Since(t0));
  }
  Report(State, best, p.LibpngEncodeS, p.SpngEncodeS);
  State.counters["x_libpng_bytes"] = double(size) / double(p.LibpngBytes);
}

} // namespace

// The argument is the channel count, 3 for RGB and 4 for RGBA. Iterations are fixed because the
// counters report the best single pass, not the average.
BENCHMARK(BM_ReaderDecode)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PictureDecode)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WriterEncode)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PictureEncode)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
