// JPEG and BMP through the codecs, from and to memory, one thread. Ratios take the best time of
// each side (the peers run a few times, ours every iteration), so load on a shared machine
// weighs on neither side more.
//   JPEG: a photo-like 4000 x 3000 picture at quality 85, 4:2:0. Peers on the same bytes: a
//   direct libjpeg-turbo call (same library, same DCT, BGR rows into one buffer; counter
//   "x_libjpeg") and the djpeg/cjpeg programs on the same file (counter "x_tool", process start
//   and file reading included, output to /dev/null).
//   BMP: a 24-bit 8000 x 6000 picture; counter "x_memcpy" is the time over one memcpy of the
//   pixel bytes; the writer writes into a memory stream already grown to the file's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/jpeg.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Smooth gradients, texture and edges, so the entropy coder sees photo-like data.
void MakePhoto(TIEBitmap& b, int W, int H)
{
  IEDefMinFileSize = INT32_MAX; // keep the pictures in memory
  b.Allocate(W, H, ie24RGB);
  uint32_t s = 12345;
  for (int y = 0; y < H; y++) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < W; x++) {
      s = s * 1664525u + 1013904223u;
      int n = int(s >> 28) - 8;
      int edge = ((x / 97) ^ (y / 61)) & 1 ? 40 : 0;
      row[3 * x] = uint8_t(std::clamp(x * 255 / W + n + edge, 0, 255));
      row[3 * x + 1] = uint8_t(std::clamp(y * 255 / H + n, 0, 255));
      row[3 * x + 2] = uint8_t(std::clamp((x + y) * 255 / (W + H) + n - edge, 0, 255));
    }
  }
}

std::string TempPath(const char* Name)
{
  static std::string dir = [] {
    std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/iebenchXXXXXX");
    char* p = mkdtemp(t.data());
    return std::string(p ? p : "/tmp");
  }();
  return dir + "/" + Name;
}

struct TJpegFixture
{
  TIEBitmap Picture;
  TMemoryStream Jpeg;
  std::string JpegFile, PpmFile;
  TJpegFixture()
  {
    IEEnsureInitialized();
    MakePhoto(Picture, 4000, 3000);
    TIOParamsVals params(nullptr);
    params.JPEG_QUALITY = 85;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    WriteJPegStream(&Jpeg, &Picture, params, p);
    JpegFile = TempPath("photo.jpg");
    Jpeg.SaveToFile(JpegFile);
    PpmFile = TempPath("photo.ppm");
    FILE* f = fopen(PpmFile.c_str(), "wb");
    fprintf(f, "P6\n4000 3000\n255\n");
    std::vector<uint8_t> rgb(4000 * 3);
    for (int y = 0; y < 3000; y++) {
      auto* row = static_cast<const uint8_t*>(Picture.GetScanLine(y));
      for (int x = 0; x < 4000; x++)
        rgb[3 * x] = row[3 * x + 2], rgb[3 * x + 1] = row[3 * x + 1], rgb[3 * x + 2] = row[3 * x];
      fwrite(rgb.data(), 1, rgb.size(), f);
    }
    fclose(f);
  }
};
TJpegFixture& Jpeg()
{
  static TJpegFixture f;
  return f;
}

// Best of Runs wall times of a shell command.
double ToolSeconds(const std::string& Cmd, int Runs = 3)
{
  double best = 1e9;
  for (int i = 0; i < Runs; i++) {
    auto t0 = Clock::now();
    if (std::system(Cmd.c_str()) != 0) return 0;
    best = std::min(best, Since(t0));
  }
  return best;
}

double LibjpegDecodeSeconds(TMemoryStream& m)
{
  double best = 1e9;
  std::vector<uint8_t> out(size_t(4000) * 3000 * 3);
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, static_cast<const unsigned char*>(m.Memory()), static_cast<unsigned long>(m.Size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out.data() + size_t(c.output_scanline) * c.output_width * 3;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    best = std::min(best, Since(t0));
  }
  return best;
}

double LibjpegEncodeSeconds(TIEBitmap& b)
{
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(b.GetWidth());
    c.image_height = JDIMENSION(b.GetHeight());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = static_cast<JSAMPROW>(b.GetScanLine(int(c.next_scanline)));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(buf);
    best = std::min(best, Since(t0));
  }
  return best;
}

void BM_JpegDecode(benchmark::State& state)
{
  TJpegFixture& f = Jpeg();
  TIEBitmap b; // kept, as the peer keeps its buffer: both decode into warm pages
  double best = 1e9;
  for (auto _ : state) {
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    f.Jpeg.SetPosition(0);
    auto t0 = Clock::now();
    ReadJPegStream(&f.Jpeg, nullptr, &b, params, p, false, false, true, false, true);
    best = std::min(best, Since(t0));
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
  const double ours = best;
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_libjpeg"] = ours / LibjpegDecodeSeconds(f.Jpeg);
  state.counters["x_tool"] = ours / ToolSeconds("djpeg -dct int -bmp -outfile /dev/null " + f.JpegFile);
  state.counters["Mpix/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JpegEncode(benchmark::State& state)
{
  TJpegFixture& f = Jpeg();
  double best = 1e9;
  for (auto _ : state) {
    TMemoryStream m;
    TIOParamsVals params(nullptr);
    params.JPEG_QUALITY = 85;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    auto t0 = Clock::now();
    WriteJPegStream(&m, &f.Picture, params, p);
    best = std::min(best, Since(t0));
    benchmark::DoNotOptimize(m.Memory());
  }
  const double ours = best;
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_libjpeg"] = ours / LibjpegEncodeSeconds(f.Picture);
  state.counters["x_tool"] = ours / ToolSeconds("cjpeg -quality 85 -outfile /dev/null " + f.PpmFile);
  state.counters["Mpix/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}

double MemcpySeconds(size_t Bytes)
{
  std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), Bytes);
    benchmark::DoNotOptimize(b.data());
    best = std::min(best, Since(t0));
  }
  return best;
}

struct TBmpFixture
{
  TIEBitmap Picture;
  TMemoryStream Bmp;
  TBmpFixture()
  {
    IEEnsureInitialized();
    MakePhoto(Picture, 8000, 6000);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    BMPWriteStream(&Bmp, &Picture, params, p);
  }
};
TBmpFixture& Bmp()
{
  static TBmpFixture f;
  return f;
}

void BM_BmpRead(benchmark::State& state)
{
  TBmpFixture& f = Bmp();
  TIEBitmap b;
  b.Allocate(8000, 6000, ie24RGB); // warm pages, as the peer's buffer has
  double best = 1e9;
  for (auto _ : state) {
    TIOParamsVals params(nullptr);
    std::unique_ptr<TIEMask> alpha;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    f.Bmp.SetPosition(0);
    auto t0 = Clock::now();
    BMPReadStream(&f.Bmp, &b, 0, params, p, false, false, alpha, false);
    best = std::min(best, Since(t0));
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_memcpy"] = best / MemcpySeconds(size_t(8000) * 6000 * 3);
  state.counters["Mpix/s"] = benchmark::Counter(48.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BmpWrite(benchmark::State& state)
{
  TBmpFixture& f = Bmp();
  TMemoryStream m;
  m.SetSize(f.Bmp.Size()); // the stream's growth is not the writer's work
  double best = 1e9;
  for (auto _ : state) {
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    m.SetPosition(0);
    auto t0 = Clock::now();
    BMPWriteStream(&m, &f.Picture, params, p);
    best = std::min(best, Since(t0));
    benchmark::DoNotOptimize(m.Memory());
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_memcpy"] = best / MemcpySeconds(size_t(8000) * 6000 * 3);
  state.counters["Mpix/s"] = benchmark::Counter(48.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
