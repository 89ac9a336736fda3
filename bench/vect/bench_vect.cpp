// Vector objects: IEV save and load of 100,000 objects against zlib deflating and inflating the
// same body bytes at the same level (the floor); DXF import of 100,000 lines and arcs against
// libdxflib parsing the same file; adding distinct images to the shared pool (per image, at two
// pool sizes: linear growth shows as an equal time per image).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iezlib.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/streams.h"

#ifdef IE_BENCH_DXFLIB
#include <dxflib/dl_creationadapter.h>
#include <dxflib/dl_dxf.h>
#endif

namespace {

// Each kind comes up once in five objects, and all fields derive from i alone, so two runs build
// the same view. Text objects get a different label each, so the saved body is not one record
// repeated.
void Fill(TVavevOdVect& V, int N)
{
  for (int i = 0; i < N; i++) {
    const int32_t h = V.AddNewObject();
    switch (i % 5) {
    case 0:
      V.SetObjKind(h, iekLINE);
      break;
    case 1:
      V.SetObjKind(h, iekBOX);
      break;
    case 2:
      V.SetObjKind(h, iekTEXT);
      V.SetObjText(h, "label " + std::to_string(i));
      break;
    case 3: {
      V.SetObjKind(h, iekPOLYLINE);
      const TPoint p[] = {{i % 100, 0}, {10, i % 50}, {20, 5}, {3, 30}};
      V.SetObjPolylinePoints(h, p);
      break;
    }
    default:
      V.SetObjKind(h, iekELLIPSE);
      break;
    }
    // The remainders differ between the two axes, and both divisors are prime, so an origin would
    // first repeat after 997 * 991 = 988,027 objects; 100,000 objects all start at different
    // points.
    V.SetObjRect(h, TRect{i % 997, i % 991, i % 997 + 40, i % 991 + 30});
    // The product wraps as unsigned 32-bit arithmetic, then the mask keeps 24 bits: i = 1 gives
    // 0x9E3779B1 and so 0x3779B1. The multiplier is odd, so no colour repeats below 2^24 objects.
    V.SetObjPenColor(h, TColor(i * 2654435761u & 0xFFFFFF));
  }
}

// Input shared by the four IEV benchmarks: the view to save, its saved stream, and the body in
// packed and unpacked form for the two zlib floors.
struct TIevData
{
  TVavevOdVect View{nullptr};
  std::string Stream, Body, Packed;
  TIevData()
  {
    Fill(View, 100000);
    TStringStream s;
    View.SaveToStreamIEV(&s);
    Stream = s.DataString();
    // The offset holds only while Fill makes no image objects; with some in the pool, the packed
    // body would start further on and the decompression below would get the wrong bytes.
    Packed = Stream.substr(24); // no images: the header and one empty pool entry
    Body = ZDecompressStr(Packed);
  }
};

// Built on the first call. Each benchmark calls it ahead of its loop, so filling and saving
// 100,000 objects is not timed.
TIevData& Iev()
{
  static TIevData d;
  return d;
}

void BM_IevSave(benchmark::State& state)
{
  TIevData& d = Iev();
  for (auto _ : state) {
    TStringStream s;
    d.View.SaveToStreamIEV(&s);
    benchmark::DoNotOptimize(s.Size());
  }
  // The rate counts unpacked body bytes, here and in the other three, so save, load and floors
  // compare directly as bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.Body.size()));
}
BENCHMARK(BM_IevSave)->Unit(benchmark::kMillisecond);

void BM_IevSaveFloorDeflate(benchmark::State& state)
{
  TIevData& d = Iev();
  for (auto _ : state)
    benchmark::DoNotOptimize(ZCompressStr(d.Body, zcDefault).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.Body.size()));
}
BENCHMARK(BM_IevSaveFloorDeflate)->Unit(benchmark::kMillisecond);

void BM_IevLoad(benchmark::State& state)
{
  TIevData& d = Iev();
  // One view serves all iterations: its construction is not timed, but from the second load on it
  // already holds the objects of the load before.
  TVavevOdVect v(nullptr);
  for (auto _ : state) {
    // A new stream each time, so each load starts at the first byte.
    TReadOnlyMemoryStream s(d.Stream.data(), int64_t(d.Stream.size()));
    v.LoadFromStreamIEV(&s);
    benchmark::DoNotOptimize(v.ObjectsCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.Body.size()));
}
BENCHMARK(BM_IevLoad)->Unit(benchmark::kMillisecond);

void BM_IevLoadFloorInflate(benchmark::State& state)
{
  TIevData& d = Iev();
  for (auto _ : state)
    benchmark::DoNotOptimize(ZDecompressStr(d.Packed).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.Body.size()));
}
BENCHMARK(BM_IevLoadFloorInflate)->Unit(benchmark::kMillisecond);

// ---- DXF ----

const std::string& DxfFile()
{
  // The file is written once per process, and the process id in its name keeps parallel runs
  // apart. The ofstream closes when the lambda returns, before a reader can open the path.
  static const std::string path = [] {
    const std::string p = "/tmp/bench_vect_" + std::to_string(getpid()) + ".dxf";
    std::ofstream f(p);
    f << "0\nSECTION\n2\nHEADER\n9\n$EXTMIN\n10\n0.0\n20\n0.0\n9\n$EXTMAX\n10\n5000.0\n20\n4000."
         "0\n0\nENDSEC\n"
         "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 100000; i++) {
      // Both values are whole numbers, so the stream's default six significant digits write even
      // the largest sums below exactly: 4999 + 12.5 = 5011.5 and 3999 + 7.25 = 4006.25.
      const double x = (i * 37) % 5000, y = (i * 53) % 4000;
      if (i % 2 == 0)
        f << "0\nLINE\n8\n0\n10\n"
          << x << "\n20\n"
          << y << "\n30\n0.0\n11\n"
          << x + 12.5 << "\n21\n"
          << y + 7.25 << "\n31\n0.0\n";
      else
        f << "0\nARC\n8\n0\n10\n"
          << x << "\n20\n"
          << y << "\n30\n0.0\n40\n"
          << 3 + i % 40 << "\n50\n"
          << i % 360 << "\n51\n"
          << (i * 7) % 360 << "\n";
    }
    f << "0\nENDSEC\n0\nEOF\n";
    return p;
  }();
  return path;
}

void BM_DxfImport(benchmark::State& state)
{
  const std::string& file = DxfFile();
  for (auto _ : state) {
    // A new view per iteration, so building it, allocating its bitmap and destroying it count in
    // the import time.
    TVavevOdVect v(nullptr);
    v.GetIEBitmap()->Allocate(1000, 800, ie24RGB);
    v.ImportDXF(file);
    benchmark::DoNotOptimize(v.ObjectsCount());
  }
}
BENCHMARK(BM_DxfImport)->Unit(benchmark::kMillisecond);

#ifdef IE_BENCH_DXFLIB
// Receives the parser's callbacks and only counts them, so the peer's time is parsing without
// storing any objects.
struct TCount : DL_CreationAdapter
{
  int n = 0;
  void addLine(const DL_LineData&) override { n++; }
  void addArc(const DL_ArcData&) override { n++; }
};

void BM_DxfPeerDxflib(benchmark::State& state)
{
  const std::string& file = DxfFile();
  for (auto _ : state) {
    TCount c;
    DL_Dxf dxf;
    dxf.in(file, &c);
    benchmark::DoNotOptimize(c.n);
  }
}
BENCHMARK(BM_DxfPeerDxflib)->Unit(benchmark::kMillisecond);
#endif

// ---- pool ----

void BM_PoolAddDistinct(benchmark::State& state)
{
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TVavevOdVect v(nullptr);
    TIEBitmap img(16, 16, ie24RGB);
    img.Fill(0);
    state.ResumeTiming();
    for (int i = 0; i < n; i++) {
      // Overwrites the first four bytes of row 0, which is 48 bytes long. The values stay below
      // 10,000, so each i leaves a different pattern.
      static_cast<uint32_t*>(img.GetScanLine(0))[0] = uint32_t(i); // a distinct image each time
      const int32_t h = v.AddNewObject();
      v.SetObjKind(h, iekBITMAP);
      v.SetObjBitmap(h, &img);
    }
  }
  // Reported per image, so the runs with 1,000 and 10,000 images can be compared directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_PoolAddDistinct)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
