// TIFF decode and encode against libtiff on the same bytes, one thread: a 4000 x 3000 RGB page
// uncompressed, LZW with the horizontal predictor and Deflate with it, and a 2480 x 3508 Group 4
// page (an A4 sheet at 300 dpi). Files are made by libtiff and read by both; encodes write the
// same image into memory. Compare each "Ours" row with its "Libtiff" row.
// Pages1000: a 1,000-page file of 32 x 32 RGB pages (libtiff's), every page loaded one by one:
// through the I/O component (the file opened again per page, as the thumbnail view's "file::n"
// entries do) and from one open stream (as the multi-image I/O does), against libtiff reading
// the pages in order on one handle. Loading page n must not cost n. Count1000: the pages of
// such a file counted (EnumTIFFIm) the first time it is met, against libtiff's count.
// Our encodes run at 1 thread and at the core count (argument "threads", 0 = every processor the
// process may use; libtiff encodes on one): the strips are encoded in bands over the worker pool.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/threadpool.h"

namespace {

// ---- libtiff over a memory block ----

struct TMem
{
  std::vector<uint8_t> Data;
  toff_t Pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n)
{
  auto* m = static_cast<TMem*>(h);
  const tsize_t k = std::max<tsize_t>(0, std::min<tsize_t>(n, tsize_t(m->Data.size()) - tsize_t(m->Pos)));
  std::memcpy(buf, m->Data.data() + m->Pos, size_t(k));
  m->Pos += toff_t(k);
  return k;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n)
{
  auto* m = static_cast<TMem*>(h);
  if (m->Pos + toff_t(n) > m->Data.size()) m->Data.resize(size_t(m->Pos + toff_t(n)));
  std::memcpy(m->Data.data() + m->Pos, buf, size_t(n));
  m->Pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
  auto* m = static_cast<TMem*>(h);
  m->Pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->Pos + off : m->Data.size() + off;
  return m->Pos;
}
int MemClose(thandle_t)
{
  return 0;
}
toff_t MemSize(thandle_t h)
{
  return static_cast<TMem*>(h)->Data.size();
}
int MemMap(thandle_t, tdata_t*, toff_t*)
{
  return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(TMem& m, const char* mode)
{
  return TIFFClientOpen("mem", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// ---- the pictures ----

constexpr int kW = 4000, kH = 3000, kFaxW = 2480, kFaxH = 3508;

// A photo-like picture: smooth gradients, edges and some noise, as RGB rows.
const std::vector<uint8_t>& Picture()
{
  static std::vector<uint8_t> rgb = [] {
    std::vector<uint8_t> p(size_t(kW) * kH * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        uint8_t* q = &p[(size_t(y) * kW + x) * 3];
        const int n = int(rng() % 9) - 4;
        q[0] = uint8_t(std::clamp(x * 255 / kW + n, 0, 255));
        q[1] = uint8_t(std::clamp(y * 255 / kH + n, 0, 255));
        q[2] = uint8_t(((x / 97) ^ (y / 61)) & 1 ? 200 + n : 60 + n);
      }
    return p;
  }();
  return rgb;
}

// A page of "text": short black strokes in lines, 1 bit, 0 = white (MinIsWhite), rows of bytes.
const std::vector<uint8_t>& FaxPage()
{
  static std::vector<uint8_t> bits = [] {
    const int rb = (kFaxW + 7) / 8;
    std::vector<uint8_t> b(size_t(rb) * kFaxH, 0);
    std::mt19937 rng(2);
    for (int line = 200; line + 40 < kFaxH - 200; line += 60)
      for (int x = 150; x < kFaxW - 150;) {
        const int w = 4 + int(rng() % 30), h = 20 + int(rng() % 20);
        for (int y = line; y < line + h; y++)
          for (int k = x; k < x + w; k += 1 + int(rng() % 3))
            b[size_t(y) * rb + size_t(k / 8)] |= uint8_t(0x80 >> (k % 8));
        x += w + 6 + int(rng() % 20);
      }
    return b;
  }();
  return bits;
}

// A TIFF written by libtiff: compression, predictor, one strip of 8 rows (libtiff's default
// size) or more.
std::vector<uint8_t> LibtiffFile(int Compression, int Predictor, bool Fax)
{
  TMem m;
  TIFF* t = OpenMem(m, "w");
  const int w = Fax ? kFaxW : kW, h = Fax ? kFaxH : kH;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, Fax ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, Fax ? 1 : 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, Fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
  if (Predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, Predictor);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, Fax ? h : TIFFDefaultStripSize(t, 0));
  const std::vector<uint8_t>& src = Fax ? FaxPage() : Picture();
  const size_t rowBytes = Fax ? size_t((w + 7) / 8) : size_t(w) * 3;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < h; y++) {
    std::memcpy(row.data(), &src[size_t(y) * rowBytes], rowBytes);
    TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
  }
  TIFFClose(t);
  return m.Data;
}

void OursDecode(benchmark::State& State, const std::vector<uint8_t>& File)
{
  IEEnsureInitialized();
  TIEBitmap b;
  b.SetLocation(ieMemory);
  for (auto _ : State) {
    TReadOnlyMemoryStream s(File.data(), int64_t(File.size()));
    TIOParamsVals p(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    std::unique_ptr<TIEMask> alpha;
    int32_t pages = 0;
    TIFFReadStream(&b, &s, pages, &p, pr, false, alpha, true, true, false);
    if (aborting) State.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
}

void LibtiffDecode(benchmark::State& State, const std::vector<uint8_t>& File)
{
  TIFFSetWarningHandler(nullptr);
  std::vector<uint8_t> out;
  for (auto _ : State) {
    TMem m;
    m.Data = File;
    TIFF* t = OpenMem(m, "r");
    const tstrip_t strips = TIFFNumberOfStrips(t);
    const tmsize_t stripSize = TIFFStripSize(t);
    out.resize(size_t(stripSize) * strips);
    for (tstrip_t s = 0; s < strips; s++)
      TIFFReadEncodedStrip(t, s, out.data() + size_t(s) * stripSize, -1);
    TIFFClose(t);
    benchmark::DoNotOptimize(out.data());
  }
}

void OursEncode(benchmark::State& State, TIOTIFFCompression Compression)
{
  IEEnsureInitialized();
  TIEBitmap b(kW, kH, ie24RGB);
  const std::vector<uint8_t>& src = Picture();
  for (int y = 0; y < kH; y++) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < kW; x++) {
      const uint8_t* q = &src[(size_t(y) * kW + x) * 3];
      row[x] = CreateRGB(q[0], q[1], q[2]);
    }
  }
  int64_t size = 0;
  RtlSetThreadCount(int(State.range(0)));
  State.counters["threads"] = RtlThreadCount();
  for (auto _ : State) {
    TMemoryStream m;
    TIOParamsVals p(nullptr);
    p.TIFF_COMPRESSION = Compression;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TIFFWriteStream(&m, false, &b, p, pr);
    size = m.Size();
  }
  RtlSetThreadCount(0);
  State.counters["bytes"] = double(size);
}

void LibtiffEncode(benchmark::State& State, int Compression, int Predictor)
{
  size_t size = 0;
  for (auto _ : State) {
    const std::vector<uint8_t> f = LibtiffFile(Compression, Predictor, false);
    size = f.size();
  }
  State.counters["bytes"] = double(size);
}

const std::vector<uint8_t>& File(int Which)
{
  static std::vector<uint8_t> files[4] = {
      LibtiffFile(COMPRESSION_NONE, 1, false), LibtiffFile(COMPRESSION_LZW, 2, false),
      LibtiffFile(COMPRESSION_ADOBE_DEFLATE, 2, false), LibtiffFile(COMPRESSION_CCITTFAX4, 1, true)};
  return files[Which];
}

// ---- many pages ----

constexpr int kPages = 1000, kPageSide = 32;

// The 1,000-page file, written once into the temporary folder by libtiff.
const std::string& ManyPagesFile()
{
  static std::string path = [] {
    const std::string name =
        (std::filesystem::temp_directory_path() / ("bench_tiff_pages_" + std::to_string(getpid()) + ".tif"))
            .string();
    TIFF* t = TIFFOpen(name.c_str(), "w");
    std::vector<uint8_t> row(size_t(kPageSide) * 3);
    for (int page = 0; page < kPages; page++) {
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageSide);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageSide);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kPageSide);
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      for (int y = 0; y < kPageSide; y++) {
        for (int x = 0; x < kPageSide * 3; x++)
          row[size_t(x)] = uint8_t(page + x + y);
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
      }
      TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    std::atexit([] { std::remove(ManyPagesFile().c_str()); });
    return name;
  }();
  return path;
}

void BM_Pages1000_FilePerPage_Ours(benchmark::State& State)
{
  IEEnsureInitialized();
  const std::string& file = ManyPagesFile();
  TIEBitmap b;
  b.SetLocation(ieMemory);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  for (auto _ : State)
    for (int page = 0; page < kPages; page++) {
      io.Params()->SetImageIndex(page);
      io.LoadFromFileTIFF(file);
      if (io.Aborting || b.GetWidth() != kPageSide) State.SkipWithError("a page did not load");
    }
  State.counters["pages"] = kPages;
}

void BM_Pages1000_OneStream_Ours(benchmark::State& State)
{
  IEEnsureInitialized();
  TFileStream f(ManyPagesFile(), fmOpenRead);
  TIEBitmap b;
  b.SetLocation(ieMemory);
  TIOParamsVals params(nullptr);
  for (auto _ : State)
    for (int page = 0; page < kPages; page++) {
      std::atomic<bool> aborting{false};
      TProgressRec progress;
      progress.Aborting = &aborting;
      std::unique_ptr<TIEMask> mask;
      int32_t pages = 0;
      params.SetImageIndex(page);
      f.SetPosition(0);
      TIFFReadStream(&b, &f, pages, &params, progress, false, mask, false, false, false);
      if (aborting || pages != kPages) State.SkipWithError("a page did not load");
    }
  State.counters["pages"] = kPages;
}

void BM_Pages1000_InOrder_Libtiff(benchmark::State& State)
{
  const std::string& file = ManyPagesFile();
  std::vector<uint8_t> row(size_t(kPageSide) * 3);
  for (auto _ : State) {
    TIFF* t = TIFFOpen(file.c_str(), "r");
    int pages = 0;
    do {
      for (int y = 0; y < kPageSide; y++)
        TIFFReadScanline(t, row.data(), uint32_t(y), 0);
      pages++;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    if (pages != kPages) State.SkipWithError("libtiff read another page count");
  }
  State.counters["pages"] = kPages;
}

// Sixteen copies of the 1,000-page file: more files than the directory chains kept in memory
// (eight), so each count walks its file's chain from the disk's cache.
const std::vector<std::string>& ManyPagesCopies()
{
  static std::vector<std::string> copies = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 16; i++) {
      names.push_back(ManyPagesFile() + "." + std::to_string(i) + ".tif");
      std::filesystem::copy_file(ManyPagesFile(), names.back(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::atexit([] {
      for (const std::string& n : ManyPagesCopies())
        std::remove(n.c_str());
    });
    return names;
  }();
  return copies;
}

// Counting the pages of a file met for the first time (an open dialog's pane, a folder of
// thumbnails): the directory chain read from the file, against libtiff's count on a new handle.
void BM_Count1000_Ours(benchmark::State& State)
{
  IEEnsureInitialized();
  const std::vector<std::string>& files = ManyPagesCopies();
  size_t i = 0;
  for (auto _ : State)
    if (EnumTIFFIm(files[i++ % files.size()]) != kPages) State.SkipWithError("another page count");
  State.counters["pages"] = kPages;
}

void BM_Count1000_Libtiff(benchmark::State& State)
{
  const std::vector<std::string>& files = ManyPagesCopies();
  size_t i = 0;
  for (auto _ : State) {
    TIFF* t = TIFFOpen(files[i++ % files.size()].c_str(), "r");
    if (TIFFNumberOfDirectories(t) != kPages) State.SkipWithError("libtiff counted another number");
    TIFFClose(t);
  }
  State.counters["pages"] = kPages;
}

void BM_Decode_None_Ours(benchmark::State& s)
{
  OursDecode(s, File(0));
}
void BM_Decode_None_Libtiff(benchmark::State& s)
{
  LibtiffDecode(s, File(0));
}
void BM_Decode_LZWPredictor_Ours(benchmark::State& s)
{
  OursDecode(s, File(1));
}
void BM_Decode_LZWPredictor_Libtiff(benchmark::State& s)
{
  LibtiffDecode(s, File(1));
}
void BM_Decode_DeflatePredictor_Ours(benchmark::State& s)
{
  OursDecode(s, File(2));
}
void BM_Decode_DeflatePredictor_Libtiff(benchmark::State& s)
{
  LibtiffDecode(s, File(2));
}
void BM_Decode_G4Page_Ours(benchmark::State& s)
{
  OursDecode(s, File(3));
}
void BM_Decode_G4Page_Libtiff(benchmark::State& s)
{
  LibtiffDecode(s, File(3));
}
void BM_Encode_None_Ours(benchmark::State& s)
{
  OursEncode(s, ioTIFF_UNCOMPRESSED);
}
void BM_Encode_None_Libtiff(benchmark::State& s)
{
  LibtiffEncode(s, COMPRESSION_NONE, 1);
}
void BM_Encode_LZWPredictor_Ours(benchmark::State& s)
{
  OursEncode(s, ioTIFF_LZW);
}
void BM_Encode_LZWPredictor_Libtiff(benchmark::State& s)
{
  LibtiffEncode(s, COMPRESSION_LZW, 2);
}
void BM_Encode_DeflatePredictor_Ours(benchmark::State& s)
{
  OursEncode(s, ioTIFF_DEFLATE);
}
void BM_Encode_DeflatePredictor_Libtiff(benchmark::State& s)
{
  LibtiffEncode(s, COMPRESSION_ADOBE_DEFLATE, 2);
}

} // namespace

BENCHMARK(BM_Pages1000_FilePerPage_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pages1000_OneStream_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pages1000_InOrder_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count1000_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Count1000_Libtiff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_None_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_None_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_LZWPredictor_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_LZWPredictor_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_DeflatePredictor_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_DeflatePredictor_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_G4Page_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_G4Page_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_None_Ours)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_None_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_LZWPredictor_Ours)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_LZWPredictor_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_DeflatePredictor_Ours)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_DeflatePredictor_Libtiff)->Unit(benchmark::kMillisecond);
