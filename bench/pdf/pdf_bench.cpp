// PostScript and PDF documents and their encoders, one thread, output to memory.
//   Documents: 20 pages of 2480 x 3508 (A4 at 300 dpi), bilevel Group 4 or RGB JPEG at quality
//   85, written to a file. Counter "x_encoders" is the document's time over the time of the same pages'
//   encoders alone (the CCITT or JPEG coding of every page into memory): what the document layer costs.
//   Encoders: Group 4 against libtiff's Group 4 coder on the same page (counter "x_libtiff",
//   libtiff's time over ours, writing a one-strip TIFF to memory); the run-length coder against
//   libtiff's PackBits (the same scheme) on the same rows ("x_libtiff"); ASCII85 against one
//   memcpy of its output size ("x_memcpy").
// Ratios take the best time of each side, so load on a shared machine weighs on neither side more.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iepdf.h"
#include "imaging/formats/pagecodec.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kW = 2480, kH = 3508, kPages = 20;

// A scanned text page: lines of word-like black runs on white, margins, a few rules.
TIEBitmap& TextPage()
{
  static TIEBitmap b;
  if (b.GetWidth() == 0) {
    IEDefMinFileSize = INT32_MAX;
    b.Allocate(kW, kH, ie1g);
    b.Fill(1);
    uint32_t s = 99;
    for (int y = 300; y < kH - 300; y++) {
      if ((y / 25) % 2 == 0 && y % 50 > 8) {
        continue;
      }
      auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
      for (int x = 250; x < kW - 250;) {
        s = s * 1664525u + 1013904223u;
        const int run = 2 + int(s >> 28);
        const bool black = (s >> 20) & 1;
        for (int k = 0; k < run && x < kW - 250; k++, x++) {
          if (black) {
            row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          }
        }
        x += int((s >> 8) & 7);
      }
    }
  }
  return b;
}

TIEBitmap& PhotoPage()
{
  static TIEBitmap b;
  if (b.GetWidth() == 0) {
    IEDefMinFileSize = INT32_MAX;
    b.Allocate(kW, kH, ie24RGB);
    uint32_t s = 12345;
    for (int y = 0; y < kH; y++) {
      auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < kW; x++) {
        s = s * 1664525u + 1013904223u;
        const int n = int(s >> 28) - 8;
        const int edge = ((x / 97) ^ (y / 61)) & 1 ? 40 : 0;
        row[3 * x] = uint8_t(std::clamp(x * 255 / kW + n + edge, 0, 255));
        row[3 * x + 1] = uint8_t(std::clamp(y * 255 / kH + n, 0, 255));
        row[3 * x + 2] = uint8_t(std::clamp((x + y) * 255 / (kW + kH) + n - edge, 0, 255));
      }
    }
  }
  return b;
}

struct TParams
{
  TIOParamsVals P{nullptr};
  std::atomic<bool> Aborted{false};
  TProgressRec Progress;
  explicit TParams(bool Jpeg)
  {
    Progress.Aborting = &Aborted;
    P.PDF_COMPRESSION = Jpeg ? ioPDF_JPEG : ioPDF_G4FAX;
    P.PS_COMPRESSION = Jpeg ? ioPS_JPEG : ioPS_G4FAX;
    P.JPEG_QUALITY = 85;
  }
};

// Where the documents go: a file, as they do in use.
std::string Output()
{
  static const std::string name = [] {
    std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/iepdfbenchXXXXXX");
    const char* dir = mkdtemp(t.data());
    return std::string(dir != nullptr ? dir : "/tmp") + "/document";
  }();
  return name;
}

// The page encoders alone for all pages: the floor of a document. With Keep, every page's
// data stays in memory until the end, as a PDF document keeps it until its close.
double EncodersOnce(bool Jpeg, bool Keep)
{
  TParams p(Jpeg);
  std::vector<TIEPageData> kept;
  const auto t0 = Clock::now();
  for (int i = 0; i < kPages; i++) {
    TIEPageData d =
        Jpeg ? IEPageJpeg(&PhotoPage(), p.P, p.Progress) : IEPageCCITT(&TextPage(), true, p.Progress);
    if (Keep) {
      kept.push_back(std::move(d));
    }
  }
  const double t = Since(t0);
  return t;
}

void BM_Document(benchmark::State& state)
{
  const bool pdf = state.range(0) == 0;
  const bool jpeg = state.range(1) != 0;
  double best = 1e9, floor = 1e9, kept = 1e9;
  int64_t size = 0;
  for (auto _ : state) {
    // The floor in the same loop, so that changing load weighs on both sides alike.
    floor = std::min(floor, EncodersOnce(jpeg, false));
    kept = std::min(kept, EncodersOnce(jpeg, true));
    TParams p(jpeg);
    TFileStream m(Output(), fmCreate);
    const auto t0 = Clock::now();
    TIEBitmap* page = jpeg ? &PhotoPage() : &TextPage();
    if (pdf) {
      TIEPDFState* d = IEPDFCreate(p.P);
      for (int i = 0; i < kPages; i++) {
        IEPDFSave(d, page, p.P, p.Progress);
      }
      IEPDFClose(d, &m, p.P);
    } else {
      TIEPostScriptState* d = IEPostScriptCreate(&m, p.P);
      for (int i = 0; i < kPages; i++) {
        IEPostScriptSave(d, &m, page, p.P, p.Progress);
      }
      IEPostScriptClose(d, &m);
    }
    best = std::min(best, Since(t0));
    size = m.Size();
  }
  state.counters["x_encoders"] = best / floor;
  state.counters["x_kept"] = best / kept;
  state.counters["MB"] = double(size) / 1e6;
  state.SetLabel(std::string(pdf ? "PDF" : "PostScript") + ", 20 pages " +
                 (jpeg ? "RGB JPEG" : "bilevel G4"));
}
BENCHMARK(BM_Document)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// libtiff's coder on one strip of Rows rows (as stored, white 1: the same runs ours codes).
double LibtiffOnce(int Compression, const std::vector<uint8_t>& Rows, int Width, int Height, int Bits)
{
  const auto t0 = Clock::now();
  TIFF* t = TIFFOpen("/dev/null", "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, Width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, Height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, Height);
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(Rows.data()), tmsize_t(Rows.size()));
  TIFFClose(t);
  return Since(t0);
}

double BestLibtiff(int Compression, const std::vector<uint8_t>& Rows, int Width, int Height, int Bits)
{
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    best = std::min(best, LibtiffOnce(Compression, Rows, Width, Height, Bits));
  }
  return best;
}

std::vector<uint8_t> PageRows()
{
  TParams p(false);
  return IEPageBilevelRows(&TextPage(), p.Progress);
}

void BM_Group4(benchmark::State& state)
{
  const double peer = BestLibtiff(COMPRESSION_CCITTFAX4, PageRows(), kW, kH, 1);
  double best = 1e9;
  for (auto _ : state) {
    TParams p(false);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(IEPageCCITT(&TextPage(), true, p.Progress));
    best = std::min(best, Since(t0));
  }
  state.counters["x_libtiff"] = peer / best;
  state.counters["Mpx/s"] = double(kW) * kH / best / 1e6;
}
BENCHMARK(BM_Group4)->Unit(benchmark::kMillisecond);

void BM_RunLength(benchmark::State& state)
{
  // The photo page's bytes as 8-bit gray rows: short runs and literals, as colour pages give.
  const int w = kW * 3;
  std::vector<uint8_t> rows(size_t(w) * kH);
  for (int y = 0; y < kH; y++) {
    std::memcpy(rows.data() + size_t(y) * w, PhotoPage().GetScanLine(y), size_t(w));
  }
  const double peer = BestLibtiff(COMPRESSION_PACKBITS, rows, w, kH, 8);
  std::vector<uint8_t> out(static_cast<size_t>(IEPSRunLengthMaxEncodedSize(w)));
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int y = 0; y < kH; y++) {
      benchmark::DoNotOptimize(IEPSRunLengthEncode(rows.data() + size_t(y) * w, w, out.data()));
    }
    best = std::min(best, Since(t0));
  }
  state.counters["x_libtiff"] = peer / best;
  state.counters["MB/s"] = double(rows.size()) / best / 1e6;
}
BENCHMARK(BM_RunLength)->Unit(benchmark::kMillisecond);

void BM_ASCII85(benchmark::State& state)
{
  TParams p(true);
  const TIEPageData page = IEPageJpeg(&PhotoPage(), p.P, p.Progress);
  const auto* bytes = static_cast<const uint8_t*>(page->Memory());
  const std::vector<uint8_t> jpeg(bytes, bytes + page->Size());
  std::vector<char> out(size_t(IEASCII85MaxEncodedSize(int64_t(jpeg.size()))));
  std::vector<char> copy(out.size());
  double best = 1e9, bestCopy = 1e9;
  for (auto _ : state) {
    const uint8_t* src = jpeg.data();
    char* dst = out.data();
    int32_t counter = 0;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(IEASCII85EncodeBlock(src, int32_t(jpeg.size()), dst, counter));
    best = std::min(best, Since(t0));
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), out.data(), out.size());
    benchmark::DoNotOptimize(copy.data());
    bestCopy = std::min(bestCopy, Since(t1));
  }
  state.counters["x_memcpy"] = best / bestCopy;
  state.counters["MB/s"] = double(jpeg.size()) / best / 1e6;
}
BENCHMARK(BM_ASCII85)->Unit(benchmark::kMillisecond);

} // namespace
