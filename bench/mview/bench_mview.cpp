// The thumbnail view's speed goals:
// - scrolling one row of a 10,000 and a 100,000-cell grid in a 1920 x 1080 view, frame time
//   over one memcpy of the back buffer (x_memcpy; goal: within 4);
// - thumbnails of a folder of photographs, from FillFromDirectory until every entry holds its
//   100 x 100 (or 200 x 200) thumbnail, at one thread and at the core count, against
//   libjpeg-turbo's 1/8 decode of the same files in this process (x_decode8; goal within 1.3),
//   vipsthumbnail and ImageMagick's convert run as that many processes (x_vips, x_magick; goal
//   below 1). IE_BENCH_JPEGS sets the file count (default 1,000) and IE_BENCH_MP the size in
//   megapixels (default 12); the files are made once under $TMPDIR and kept;
// - resident memory after filling 1,000 and 10,000 entries with ImageCacheSize 10 and 100
//   (rss_mb): it should grow with the mapped images, not with the count;
// - the paints of a 3,000-image window of 100 x 100 thumbnails (1200 x 900) after jumping to the
//   end and back, every thumbnail drawn once before: the longest paint (max_paint_ms; goal within
//   a frame, 16.7 ms), with the stores' files dropped from the page cache before the jump back
//   (as a machine short of memory leaves them: every read then waits for the disk) and without,
//   with the cache as it is and (second argument 1) as it was, ten thumbnails in memory;
// - a paint of 20 small images in soft-shadowed cells of 1024, 4096 and 8192 pixels a side in a
//   1200 x 900 view, every cell fitted anew (paint_ms, peak_mb): the shadow's cost should follow
//   what shows, not the cell's size;
// - the first screen of 100 x 100 thumbnails of a folder of photographs (IE_BENCH_MP megapixels,
//   default 24), from FillFromDirectory until every visible cell shows its thumbnail
//   (first_screen_s), against vipsthumbnail making the same thumbnails with the same cores
//   (x_vips; goal at most 1) and the time until the names show (names_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/ui/application.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double MemcpySeconds(size_t Bytes)
{
  static std::vector<uint8_t> a(Bytes, 1), b(Bytes);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::memcpy(b.data(), a.data(), Bytes);
    benchmark::DoNotOptimize(b.data());
  }
  return Seconds(t0) / 20;
}

struct TPlacedView
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View;
  TPlacedView(int W, int H)
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, W, H);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, W, H);
  }
};

long RssKiB()
{
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Appends Count pictures of W x H in fifteen grays, and leaves nothing selected.
void AppendGrayPictures(TVavevOdMView* v, int Count, int W, int H)
{
  v->LockPaint();
  TIEBitmap picture(W, H, ie24RGB);
  for (int i = 0; i < Count; ++i) {
    picture.Fill(TColor(0x101010 * (i % 15)));
    v->SetIEBitmapEx(v->AppendImage(), &picture);
  }
  v->UnLockPaint();
  v->Deselect();
}

// A 24-bit back buffer of the view's client size.
void SizeBackBuffer(TBitmap& Back, TVavevOdMView* v)
{
  Back.SetPixelFormat(pf24bit);
  Back.SetSize(v->ClientWidth(), v->ClientHeight());
}

void BM_ScrollRow(benchmark::State& state)
{
  const int cells = static_cast<int>(state.range(0));
  TPlacedView p(1920, 1080);
  TVavevOdMView* v = p.View;
  v->SetGridWidth(-1);
  v->LockPaint();
  TIEBitmap picture(80, 60, ie24RGB);
  picture.Fill(0x6080A0);
  for (int i = 0; i < cells; ++i)
    v->SetIEBitmapEx(v->AppendImage(), &picture);
  v->UnLockPaint();
  v->Deselect();
  TBitmap back;
  SizeBackBuffer(back, v);
  const int row = v->ThumbHeight() + v->VertBorder();
  v->SetViewY(row * 40);
  v->PaintTo(&back); // every visible cell drawn once into the cache
  v->SetViewY(row * 41);
  v->PaintTo(&back);
  int k = 0;
  double total = 0;
  for (auto _ : state) {
    v->SetViewY(row * (40 + (k++ & 1)));
    const auto t0 = std::chrono::steady_clock::now();
    v->PaintTo(&back);
    total += Seconds(t0);
  }
  const double frame = total / static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frame * 1000;
  state.counters["x_memcpy"] = frame / MemcpySeconds(static_cast<size_t>(back.RowBytes()) * back.Height());
}
BENCHMARK(BM_ScrollRow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rss(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  const int cache = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const long before = RssKiB();
    TPlacedView p(800, 600);
    p.View->SetImageCacheSize(cache);
    p.View->StoreType = ietThumb;
    p.View->LockPaint();
    TIEBitmap picture(400, 300, ie24RGB);
    picture.Fill(0x204060);
    for (int i = 0; i < count; ++i)
      p.View->SetIEBitmapEx(p.View->AppendImage(), &picture);
    p.View->NPUnLockPaint();
    state.counters["rss_mb"] = static_cast<double>(RssKiB() - before) / 1024;
    state.counters["store_mb"] = static_cast<double>(p.View->ImageStore()->FileSize()) / (1 << 20);
  }
}
BENCHMARK(BM_Rss)->Args({1000, 10})->Args({10000, 10})->Args({1000, 100})->Args({10000, 100})->Iterations(1);

// ---- soft-shadowed cells of any size ----

// Peak resident memory (VmHWM) in KiB, and its reset to the present (clear_refs 5).
long PeakRssKiB()
{
  std::ifstream f("/proc/self/status");
  std::string key;
  long value = 0;
  while (f >> key) {
    if (key == "VmHWM:") {
      f >> value;
      return value;
    }
    std::getline(f, key);
  }
  return 0;
}

void ResetPeakRss()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A paint of a 1200 x 900 view of 20 small images in soft-shadowed cells of the given side, every
// cell fitted anew (no thumbnail cache): the shadow's cost should follow what shows, not the
// cell's size (paint_ms, peak_mb: resident memory the paint added at its peak).
void BM_ShadowedCells(benchmark::State& state)
{
  const int side = static_cast<int>(state.range(0));
  TPlacedView p(1200, 900);
  TVavevOdMView* v = p.View;
  v->SetGridWidth(-1);
  v->SetThumbWidth(side);
  v->SetThumbHeight(side);
  v->SoftShadow.Enabled = true;
  v->SetEnableImageCaching(false);
  AppendGrayPictures(v, 20, 80, 60);
  TBitmap back;
  SizeBackBuffer(back, v);
  double total = 0, peak = 0;
  for (auto _ : state) {
    ResetPeakRss();
    const long before = RssKiB();
    const auto t0 = std::chrono::steady_clock::now();
    v->PaintTo(&back);
    total += Seconds(t0);
    peak = std::max(peak, static_cast<double>(PeakRssKiB() - before) / 1024);
  }
  state.counters["paint_ms"] = total / static_cast<double>(state.iterations()) * 1000;
  state.counters["peak_mb"] = peak;
}
BENCHMARK(BM_ShadowedCells)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- paints after jumping through a long list ----

// Drops a store's file from the page cache (its pages are clean once written), as memory pressure
// does on a loaded machine.
void DropFromPageCache(TIEVirtualImageList* Store)
{
  Store->FlushWrites();
  const int fd = ::open(Store->FileBuffer().FileName().c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void BM_PaintsAfterJump(benchmark::State& state)
{
  const bool cold = state.range(0) == 1;
  TPlacedView p(1200, 900);
  TVavevOdMView* v = p.View;
  if (state.range(1) == 1) {
    // As the cache was: ten thumbnails in memory, the rest read back from its file.
    v->CacheStore()->SetMaxMapped(10);
    v->CacheStore()->SetMaxMappedBytes(INT64_MAX);
  }
  v->SetGridWidth(-1);
  AppendGrayPictures(v, 3000, 320, 240);
  TBitmap back;
  SizeBackBuffer(back, v);
  // Every thumbnail drawn once, screen by screen, as a user scrolling through the list.
  for (int y = 0; y <= v->GetMaximumViewY(); y += v->ClientHeight()) {
    v->SetViewY(y);
    v->PaintTo(&back);
  }
  double longest = 0;
  auto paint = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    v->PaintTo(&back);
    longest = std::max(longest, Seconds(t0));
  };
  for (auto _ : state) {
    v->SetViewY(v->GetMaximumViewY());
    paint();
    if (cold) {
      DropFromPageCache(v->ImageStore());
      DropFromPageCache(v->CacheStore());
    }
    v->SetViewY(0);
    paint();
    // Then a few rows down, one wheel step at a time.
    for (int k = 1; k <= 5; ++k) {
      v->SetViewY(k * (v->ThumbHeight() + v->VertBorder()));
      paint();
    }
  }
  state.counters["max_paint_ms"] = longest * 1000;
  state.counters["x_frame"] = longest / (1.0 / 60);
}
BENCHMARK(BM_PaintsAfterJump)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- thumbnails of a folder of photographs ----

int EnvInt(const char* Name, int Default)
{
  const char* v = std::getenv(Name);
  return v ? std::max(1, std::atoi(v)) : Default;
}

// A folder of N photo-like JPEGs of about MP megapixels (4:3), made once and kept.
std::vector<std::string> PhotoFolder(int n, int mp)
{
  const int w = static_cast<int>(std::sqrt(mp * 1e6 * 4 / 3)), h = w * 3 / 4;
  const fs::path dir =
      fs::temp_directory_path() / ("ie-bench-mview-" + std::to_string(n) + "x" + std::to_string(mp));
  fs::create_directories(dir);
  TIEBitmap photo(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(photo.GetScanLine(y));
    for (int x = 0; x < w; ++x)
      row[x] = TRGB{static_cast<uint8_t>(128 + 100 * std::sin(x * 0.003)),
                    static_cast<uint8_t>((x / 7 ^ y / 5) & 0xFF),
                    static_cast<uint8_t>(128 + 100 * std::cos(y * 0.004))};
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const fs::path f = dir / ('p' + std::to_string(i) + ".jpg");
    if (!fs::exists(f)) {
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&photo);
      io.SaveToFile(f.string());
    }
    out.push_back(f.string());
  }
  return out;
}

// The folder of photographs of the thumbnails-of-every-entry runs.
const std::vector<std::string>& Photos()
{
  static const std::vector<std::string> files =
      PhotoFolder(EnvInt("IE_BENCH_JPEGS", 1000), EnvInt("IE_BENCH_MP", 12));
  return files;
}

double OursSeconds(int Threads, int Thumb)
{
  const std::string dir = fs::path(Photos().front()).parent_path().string();
  TPlacedView p(1200, 900);
  TVavevOdMView* v = p.View;
  v->StoreType = ietThumb;
  v->SetThumbWidth(Thumb);
  v->SetThumbHeight(Thumb);
  v->ThreadPoolSize = Threads;
  v->SetGridWidth(-1);
  const int total = static_cast<int>(Photos().size());
  v->LookAheadCount = total; // every entry loads, not only the visible ones
  v->OnDemandKeepCount = -1;
  const auto t0 = std::chrono::steady_clock::now();
  v->FillFromDirectory(dir);
  v->Deselect();
  TBitmap back;
  SizeBackBuffer(back, v);
  for (;;) {
    v->PaintTo(&back);
    int loaded = 0;
    for (int i = 0; i < v->GetImageCount(); ++i)
      loaded += v->ImageInfo(i)->StoreImage != nullptr;
    if (loaded == v->GetImageCount()) break;
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Seconds(t0);
}

// libjpeg-turbo's own 1/8 decode of every file, split over Threads threads.
double Decode8Seconds(int Threads)
{
  const auto& files = Photos();
  std::atomic<size_t> next{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < Threads; ++t)
    pool.emplace_back([&] {
      std::vector<uint8_t> row;
      for (size_t i; (i = next++) < files.size();) {
        FILE* f = std::fopen(files[i].c_str(), "rb");
        if (!f) continue;
        jpeg_decompress_struct c{};
        jpeg_error_mgr e{};
        c.err = jpeg_std_error(&e);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, f);
        jpeg_read_header(&c, TRUE);
        c.scale_num = 1;
        c.scale_denom = 8;
        jpeg_start_decompress(&c);
        row.resize(static_cast<size_t>(c.output_width) * c.output_components);
        while (c.output_scanline < c.output_height) {
          JSAMPROW r = row.data();
          jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(f);
      }
    });
  for (auto& t : pool)
    t.join();
  return Seconds(t0);
}

// A peer command over the files, as Processes processes each taking its share.
double
PeerSeconds(int Processes,
            const std::function<std::string(const std::vector<std::string>&, const std::string&)>& Command)
{
  const auto& files = Photos();
  const fs::path out = fs::temp_directory_path() / "ie-bench-mview-peer";
  fs::remove_all(out);
  fs::create_directories(out);
  std::string script;
  for (int p = 0; p < Processes; ++p) {
    std::vector<std::string> share;
    for (size_t i = p; i < files.size(); i += Processes)
      share.push_back(files[i]);
    script += '(' + Command(share, out.string()) + ") & ";
  }
  script += "wait";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(script.c_str());
  const double s = Seconds(t0);
  fs::remove_all(out);
  return rc == 0 ? s : -1;
}

void BM_Thumbnails(benchmark::State& state)
{
  IEEnsureInitialized();
  const int thumb = static_cast<int>(state.range(0));
  const int threads = state.range(1) == 0
                          ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                          : static_cast<int>(state.range(1));
  Photos();
  double ours = 0;
  for (auto _ : state)
    ours = OursSeconds(threads, thumb);
  const std::string size = std::to_string(thumb) + "x" + std::to_string(thumb);
  const double decode8 = Decode8Seconds(threads);
  const double vips = PeerSeconds(threads, [&](const std::vector<std::string>& f, const std::string& out) {
    std::string c = "vipsthumbnail --size " + size + " -o " + out + "/%s.ppm";
    for (const auto& s : f)
      c += " " + s;
    return "VIPS_CONCURRENCY=1 " + c + " >/dev/null 2>&1";
  });
  const double magick = PeerSeconds(threads, [&](const std::vector<std::string>& f, const std::string& out) {
    std::string c;
    for (const auto& s : f)
      c += "convert -define jpeg:size=" + std::to_string(thumb * 2) + "x" + std::to_string(thumb * 2) + " " +
           s + " -thumbnail " + size + " " + out + "/" + fs::path(s).stem().string() + ".ppm; ";
    return c;
  });
  state.counters["images_per_s"] = static_cast<double>(Photos().size()) / ours;
  state.counters["x_decode8"] = ours / decode8;
  if (vips > 0) state.counters["x_vips"] = ours / vips;
  if (magick > 0) state.counters["x_magick"] = ours / magick;
}
// The first screen of a folder: from FillFromDirectory until every visible cell shows its
// thumbnail, at ThreadPoolSize = the core count; vipsthumbnail makes the thumbnails of the same
// files as that many processes.
void BM_FirstScreen(benchmark::State& state)
{
  IEEnsureInitialized();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<std::string> files = PhotoFolder(160, EnvInt("IE_BENCH_MP", 24));
  const std::string dir = fs::path(files.front()).parent_path().string();
  double ours = 0, names = 0;
  std::vector<std::string> shown;
  for (auto _ : state) {
    TPlacedView p(1200, 900);
    TVavevOdMView* v = p.View;
    v->StoreType = ietThumb;
    v->ThreadPoolSize = cores;
    v->SetGridWidth(-1);
    TBitmap back;
    SizeBackBuffer(back, v);
    const auto t0 = std::chrono::steady_clock::now();
    v->FillFromDirectory(dir);
    v->PaintTo(&back);
    names = Seconds(t0);
    for (;;) {
      bool all = true;
      shown.clear();
      for (int i = 0; i < v->GetImageCount(); ++i)
        if (v->GetImageVisibility(i) > 0) {
          shown.push_back(v->GetImageFileName(i));
          all = all && (v->ImageInfo(i)->CacheImage || v->ImageInfo(i)->StoreImage);
        }
      if (all) break;
      Application->ProcessMessages();
      v->PaintTo(&back);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ours = Seconds(t0);
  }
  const fs::path out = fs::temp_directory_path() / "ie-bench-mview-first";
  fs::remove_all(out);
  fs::create_directories(out);
  std::string script;
  for (int p = 0; p < cores; ++p) {
    std::string c = "VIPS_CONCURRENCY=1 vipsthumbnail --size 100x100 -o " + out.string() + "/%s.ppm";
    for (size_t i = static_cast<size_t>(p); i < shown.size(); i += static_cast<size_t>(cores))
      c += " " + shown[i];
    script += "(" + c + " >/dev/null 2>&1) & ";
  }
  script += "wait";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(script.c_str());
  const double vips = Seconds(t0);
  fs::remove_all(out);
  state.counters["cells"] = static_cast<double>(shown.size());
  state.counters["names_ms"] = names * 1000;
  state.counters["first_screen_s"] = ours;
  if (rc == 0) state.counters["x_vips"] = ours / vips;
}
BENCHMARK(BM_FirstScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_Thumbnails)
    ->Args({100, 1})
    ->Args({100, 0})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
