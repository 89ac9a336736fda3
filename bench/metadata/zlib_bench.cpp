// The compression filters against zlib called directly on the same 64 MiB of photo-like bytes:
// TZCompressionStream vs compress2, TZDecompressionStream vs inflate into one block. Each
// iteration times both; the counters give MB/s of each and the ratio ours / zlib (goal <= 1.1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/core/iezlib.h"

// Times the imaging library's zlib streams and bare zlib calls in the same loop pass over one
// shared buffer, so both sides meet the same bytes under much the same machine load. The buffer is
// built on first use and then handed out by reference. Each benchmark sums the seconds of its two
// sides separately and turns the sums into counters once its loop has ended. Allocating and sizing
// the main output buffers stays outside the timed lambdas.
static const std::vector<uint8_t>& PhotoBytes()
{
  // 24-bit rows of 4096 pixels: smooth gradients with sensor-like noise.
  static const std::vector<uint8_t> data = [] {
    // The size is no multiple of the row: 67,108,864 / 12,288 leaves 5,461 full rows and a last
    // one of 4,096 bytes.
    constexpr size_t kSize = 64u << 20, kRow = 4096 * 3;
    std::vector<uint8_t> d(kSize);
    // The fixed seed gives the same bytes in every run, so compressed sizes and times can be
    // compared between runs.
    std::mt19937 rng(42);
    for (size_t i = 0; i < kSize; ++i) {
      size_t y = i / kRow, x = i % kRow / 3, c = i % 3;
      // At y = 8, x = 16, c = 1 the gradient is 1 + 1 + 40 = 42 and the noise makes it 42 to 47.
      // Noise is added after the modulo, so 255 + 5 wraps to 4 in the cast.
      d[i] = static_cast<uint8_t>((x / 16 + y / 8 + c * 40) % 256 + rng() % 6);
    }
    return d;
  }();
  return data;
}

template <class F> static double Seconds(F&& f)
{
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both times are sums over all iterations, hence the bytes are multiplied by the iteration count:
// 3 passes make 201.3 MB, and 4 s would give 50.3 MB/s.
static void Report(benchmark::State& state, double ours, double peer, size_t bytes)
{
  double mb = static_cast<double>(bytes) * state.iterations() / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["zlib_MBps"] = mb / peer;
  state.counters["ratio"] = ours / peer;
}

static void BM_CompressionStreamVsCompress2(benchmark::State& state)
{
  const auto& data = PhotoBytes();
  double ours = 0, peer = 0;
  std::vector<uint8_t> out(compressBound(data.size()));
  for (auto _ : state) {
    peer += Seconds([&] {
      // compress2 reads n as the capacity and overwrites it with the compressed length, so it is
      // set anew each pass.
      uLongf n = out.size();
      compress2(out.data(), &n, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(n);
    });
    // The destination is sized up front as compress2's is.
    TMemoryStream m;
    m.SetSize(static_cast<int64_t>(out.size()));
    m.SetPosition(0);
    ours += Seconds([&] {
      TZCompressionStream z(&m, zcDefault);
      z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      z.Finish();
      benchmark::DoNotOptimize(m.Memory());
    });
  }
  Report(state, ours, peer, data.size());
}
BENCHMARK(BM_CompressionStreamVsCompress2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DecompressionStreamVsInflate(benchmark::State& state)
{
  const auto& data = PhotoBytes();
  std::vector<uint8_t> packed(compressBound(data.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
  std::vector<uint8_t> out(data.size());
  double ours = 0, peer = 0;
  for (auto _ : state) {
    peer += Seconds([&] {
      // Zeroed fields select zlib's default allocators and tell inflateInit that no input is there
      // yet.
      z_stream z{};
      inflateInit(&z);
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(packedSize);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // One call is enough because the whole input and room for the whole output are present.
      inflate(&z, Z_FINISH);
      inflateEnd(&z);
      benchmark::DoNotOptimize(out.data());
    });
    ours += Seconds([&] {
      TReadOnlyMemoryStream src(packed.data(), static_cast<int64_t>(packedSize));
      TZDecompressionStream z(&src);
      z.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
      benchmark::DoNotOptimize(out.data());
    });
  }
  Report(state, ours, peer, data.size());
}
BENCHMARK(BM_DecompressionStreamVsInflate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The filters as the layer stream uses them, one row per call, against zlib fed and drained
// in the same row-sized chunks (zlib's own per-call cost is then the same on both sides).
static void BM_RowWiseStreamsVsRowWiseZlib(benchmark::State& state)
{
  const auto& data = PhotoBytes();
  constexpr size_t kRow = 4096 * 3;
  // Shortens the last row to the 4,096 bytes left, keeping reads and writes inside the buffers.
  auto rowLen = [&](size_t i) { return std::min(kRow, data.size() - i); };
  std::vector<uint8_t> out(data.size()), direct(compressBound(data.size()));
  double ours = 0, peer = 0;
  for (auto _ : state) {
    peer += Seconds([&] {
      z_stream d{};
      deflateInit(&d, Z_DEFAULT_COMPRESSION);
      d.next_out = direct.data();
      d.avail_out = static_cast<uInt>(direct.size());
      for (size_t i = 0; i < data.size(); i += kRow) {
        d.next_in = const_cast<Bytef*>(data.data() + i);
        d.avail_in = static_cast<uInt>(rowLen(i));
        deflate(&d, Z_NO_FLUSH);
      }
      // No input is left here; this call writes out what deflate still holds plus the trailer,
      // which makes total_out the full length used below.
      deflate(&d, Z_FINISH);
      z_stream z{};
      inflateInit(&z);
      z.next_in = direct.data();
      z.avail_in = static_cast<uInt>(d.total_out);
      for (size_t i = 0; i < out.size(); i += kRow) {
        z.next_out = out.data() + i;
        z.avail_out = static_cast<uInt>(rowLen(i));
        inflate(&z, Z_NO_FLUSH);
      }
      inflateEnd(&z);
      deflateEnd(&d);
    });
    TMemoryStream m;
    m.SetSize(static_cast<int64_t>(direct.size()));
    m.SetPosition(0);
    ours += Seconds([&] {
      {
        // The inner scope destroys the compressor before m is rewound. Finish is not called here,
        // so the decompressor relies on the stream being complete once that destructor has run.
        TZCompressionStream z(&m, zcDefault);
        for (size_t i = 0; i < data.size(); i += kRow)
          z.WriteBuffer(data.data() + i, static_cast<int64_t>(rowLen(i)));
      }
      m.SetPosition(0);
      TZDecompressionStream z(&m);
      for (size_t i = 0; i < out.size(); i += kRow)
        z.ReadBuffer(out.data() + i, static_cast<int64_t>(rowLen(i)));
    });
  }
  Report(state, ours, peer, data.size());
}
BENCHMARK(BM_RowWiseStreamsVsRowWiseZlib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
