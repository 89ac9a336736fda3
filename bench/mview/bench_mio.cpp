// The multi-image I/O component's speed goals:
// - a 640 x 480 animated GIF of 100 and 400 frames (made once by ffmpeg under $TMPDIR) into a
//   thumbnail view, against ImageMagick's "convert a.gif -coalesce" on one thread (x_magick; goal
//   below 1); the 400-frame time over the 100-frame one is printed as x_per_100 by the 400 run
//   (goal within 4.4: linear in the frame count);
// - a 640 x 480 MJPEG AVI of 1,000 frames into a thumbnail view of 100 x 100 thumbnails, against
//   "ffmpeg -threads 1" decoding it and scaling every frame to 100 x 75 (x_ffmpeg; goal within
//   1.2), with the growth of the resident memory (rss_mb; bounded by ImageCacheSize);
// - 100 images of 640 x 480 saved as one LZW TIFF and one PDF through the component, against the
//   page encoders writing the same pages straight into one document (x_encoders; goal within 1.2);
// - files of many one-pixel frames (a GIF of 100,000 frames of 23 bytes each, 2.3 MB; a TIFF of
//   100,000 pages of 122 bytes each, 12 MB) loaded or refused: the time per source byte (us_per_byte)
//   and the growth of the resident memory over the source's size (x_bytes), the entries made
//   and whether the load was refused. Goal: within a small multiple of the size in both (the
//   fuzzers' line: 1 GB and 5 s for any input, 20 us a byte);
// - the 1,000 pages of such a TIFF listed on demand and loaded one by one (us_per_page).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/tiff.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string AnimatedGIF(int Frames)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ie-bench-anim-" + std::to_string(Frames) + ".gif"))
          .string();
  if (!std::filesystem::exists(path))
    std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
                 std::to_string(Frames) + " " + path)
                    .c_str());
  return path;
}

double MagickCoalesce(const std::string& Path)
{
  const auto t0 = std::chrono::steady_clock::now();
  std::system(("MAGICK_THREAD_LIMIT=1 convert " + Path + " -coalesce null: 2>/dev/null").c_str());
  return Since(t0);
}

struct TPlaced
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View;
  TPlaced()
  {
    IEEnsureInitialized();
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 800, 600);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 800, 600);
    View->ThreadPoolSize = 0;
  }
};

double gTime100 = 0;

void BM_GIFIntoView(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  const std::string path = AnimatedGIF(frames);
  double ours = 0;
  for (auto _ : state) {
    TPlaced p;
    const auto t0 = std::chrono::steady_clock::now();
    p.View->GetVavevOdMIO()->LoadFromFileGIF(path);
    ours = Since(t0);
    if (p.View->GetImageCount() != frames) state.SkipWithError("not every frame loaded");
  }
  state.counters["ours_s"] = ours;
  state.counters["x_magick"] = ours / MagickCoalesce(path);
  if (frames == 100)
    gTime100 = ours;
  else if (gTime100 > 0)
    state.counters["x_per_100"] = ours / gTime100;
}
BENCHMARK(BM_GIFIntoView)->Arg(100)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond);

long RssKiB()
{
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

void BM_AVIIntoThumbnails(benchmark::State& state)
{
  const std::string path = (std::filesystem::temp_directory_path() / "ie-bench-mjpeg-1000.avi").string();
  if (!std::filesystem::exists(path))
    std::system(
        ("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 1000 -c:v mjpeg -q:v 3 " +
         path)
            .c_str());
  double ours = 0;
  long rss = 0;
  for (auto _ : state) {
    TPlaced p;
    p.View->StoreType = ietThumb;
    const long before = RssKiB();
    const auto t0 = std::chrono::steady_clock::now();
    p.View->GetVavevOdMIO()->LoadFromFileAVI(path);
    ours = Since(t0);
    rss = RssKiB() - before;
    if (p.View->GetImageCount() != 1000) state.SkipWithError("not every frame loaded");
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::system(("ffmpeg -v error -threads 1 -i " + path + " -vf scale=100:75 -f null - 2>/dev/null").c_str());
  state.counters["ours_s"] = ours;
  state.counters["x_ffmpeg"] = ours / Since(t0);
  state.counters["rss_mb"] = double(rss) / 1024;
}
BENCHMARK(BM_AVIIntoThumbnails)->Iterations(1)->Unit(benchmark::kSecond);

void MakePage(TIEBitmap& b, int i)
{
  b.Allocate(640, 480, ie24RGB);
  for (int y = 0; y < 480; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < 640; ++x)
      row[x] = TRGB{uint8_t((x + i) / 3), uint8_t(y / 2), uint8_t((x * y + i) >> 8)};
  }
}

void BM_SaveDocument(benchmark::State& state)
{
  const bool pdf = state.range(0) == 1;
  TPlaced p;
  TVavevOdMIO* mio = p.View->GetVavevOdMIO();
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  for (int i = 0; i < 100; ++i) {
    auto b = std::make_unique<TIEBitmap>();
    MakePage(*b, i);
    const int idx = p.View->AppendImage();
    p.View->SetIEBitmapEx(idx, b.get());
    mio->GetParams(idx)->TIFF_COMPRESSION = ioTIFF_LZW;
    pages.push_back(std::move(b));
  }
  // Each side three times, alternating, the best of each kept (the machine is shared).
  double ours = 1e9, floor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      TMemoryStream b;
      TIOParamsVals params(nullptr);
      params.TIFF_COMPRESSION = ioTIFF_LZW;
      std::atomic<bool> aborted{false};
      TProgressRec progress;
      progress.Aborting = &aborted;
      auto t0 = std::chrono::steady_clock::now();
      if (pdf) {
        TIEPDFState* doc = IEPDFCreate(params);
        for (auto& page : pages)
          IEPDFSave(doc, page.get(), params, progress);
        IEPDFClose(doc, &b, params);
      } else {
        for (size_t i = 0; i < pages.size(); ++i) {
          b.SetPosition(0);
          params.SetImageIndex(static_cast<int32_t>(i));
          TIFFWriteStream(&b, i > 0, pages[i].get(), params, progress);
        }
      }
      floor = std::min(floor, Since(t0));
      TMemoryStream a;
      t0 = std::chrono::steady_clock::now();
      pdf ? mio->SaveToStreamPDF(&a) : mio->SaveToStreamTIFF(&a);
      ours = std::min(ours, Since(t0));
      state.counters["bytes_ratio"] = double(a.Size()) / double(b.Size());
    }
  }
  state.counters["ours_s"] = ours;
  state.counters["x_encoders"] = ours / floor;
}
BENCHMARK(BM_SaveDocument)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// A GIF of Frames one-pixel frames, each behind its own graphic control (23 bytes a frame).
std::string TinyFramesGIF(int Frames)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ie-bench-tiny-" + std::to_string(Frames) + ".gif"))
          .string();
  if (std::filesystem::exists(path)) return path;
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int i = 0; i < Frames; ++i)
    b.insert(b.end(), {0x21, 0xF9, 4, 0, 1, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
  b.push_back(';');
  TFileStream f(path, fmCreate);
  f.WriteBuffer(b.data(), int64_t(b.size()));
  return path;
}

// A TIFF of Pages one-pixel gray pages, each a directory of nine entries and its own data byte.
std::string TinyPagesTIFF(int Pages)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ie-bench-tiny-" + std::to_string(Pages) + ".tif")).string();
  if (std::filesystem::exists(path)) return path;
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  constexpr uint32_t kDirectory = 2 + 9 * 12 + 4, kPage = kDirectory + 4;
  for (uint32_t p = 0; p < uint32_t(Pages); ++p) {
    const uint32_t at = 8 + p * kPage;
    const uint32_t e[9][3] = {{256, 4, 1}, {257, 4, 1}, {258, 3, 8},
                              {259, 3, 1}, {262, 3, 1}, {273, 4, at + kDirectory},
                              {277, 3, 1}, {278, 4, 1}, {279, 4, 1}};
    put16(9);
    for (const auto& x : e) {
      put16(x[0]), put16(x[1]), put32(1);
      x[1] == 3 ? (put16(x[2]), put16(0)) : put32(x[2]);
    }
    put32(p + 1 < uint32_t(Pages) ? at + kPage : 0);
    put32(p & 0xFF);
  }
  TFileStream f(path, fmCreate);
  f.WriteBuffer(b.data(), int64_t(b.size()));
  return path;
}

long PeakRssKiB()
{
  FILE* f = std::fopen("/proc/self/status", "r");
  long peak = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
  if (f) std::fclose(f);
  return peak;
}

// Run alone (--benchmark_filter) for the peak: the peak of the whole process is read.
void BM_ManyTinyFrames(benchmark::State& state)
{
  const bool tiff = state.range(0) == 1;
  const int frames = static_cast<int>(state.range(1));
  const std::string path = tiff ? TinyPagesTIFF(frames) : TinyFramesGIF(frames);
  const double bytes = double(std::filesystem::file_size(path));
  for (auto _ : state) {
    TPlaced p;
    const long before = PeakRssKiB();
    const auto t0 = std::chrono::steady_clock::now();
    tiff ? p.View->GetVavevOdMIO()->LoadFromFileTIFF(path) : p.View->GetVavevOdMIO()->LoadFromFileGIF(path);
    const double s = Since(t0);
    state.counters["us_per_byte"] = s * 1e6 / bytes;
    state.counters["x_bytes"] = double(PeakRssKiB() - before) * 1024 / bytes;
    state.counters["entries"] = p.View->GetImageCount();
    state.counters["refused"] = p.View->GetVavevOdMIO()->Aborted ? 1 : 0;
  }
}
// The pages of a file listed on demand ("file::n") and each loaded as it is asked for, as the
// view does while the user scrolls: the time a page (us_per_page).
void BM_OnDemandPages(benchmark::State& state)
{
  const int pages = static_cast<int>(state.range(0));
  const std::string path = TinyPagesTIFF(pages);
  for (auto _ : state) {
    state.PauseTiming();
    TPlaced p;
    p.View->LoadFromFileOnDemand(path);
    if (p.View->GetImageCount() != pages) state.SkipWithError("not every page listed");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pages; ++i) {
      TIEBitmap b;
      p.View->CopyToIEBitmap(i, &b);
      if (b.GetWidth() != 1) state.SkipWithError("a page did not load");
    }
    state.counters["us_per_page"] = Since(t0) * 1e6 / pages;
  }
}
BENCHMARK(BM_OnDemandPages)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ManyTinyFrames)
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
