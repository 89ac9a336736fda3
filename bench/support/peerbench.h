// In-memory peer timing shared by the benchmarks that compare an operation of ours with libvips
// and ImageMagick (Magick++) on the photo-like image, one thread on every side: best of N runs,
// our operation through the processing component on a fresh copy, the peers from the same
// pixels, and the ratios as counters (x_vips, x_magick, x_faster_peer = ours / peer).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/support/photobench.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/vavevodproc.h"

// After our headers: ImageMagick defines a macro named like one of the component's operations.
#include <Magick++.h>
#include <vips/vips.h>

namespace peerbench {

inline double Best(int Runs, const std::function<void()>& Setup, const std::function<void()>& Job)
{
  double best = 1e9;
  for (int i = 0; i < Runs; ++i) {
    Setup();
    auto t0 = std::chrono::steady_clock::now();
    Job();
    best = std::min(best, Seconds(t0));
  }
  return best;
}

inline TIEBitmap& Source()
{
  static std::unique_ptr<TIEBitmap> p = Photo();
  return *p;
}

inline const std::vector<uint8_t>& Packed()
{
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> p(size_t(kW) * 3 * kH);
    for (int y = 0; y < kH; ++y)
      std::memcpy(p.data() + size_t(y) * kW * 3, Source().GetScanLine(y), size_t(kW) * 3);
    return p;
  }();
  return v;
}

inline void InitPeers()
{
  static bool done = [] {
    IEEnsureInitialized();
    if (VIPS_INIT("bench")) vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)done;
}

// Our component on an image kept in memory, without undo: what the timings measure.
struct TOursProc
{
  TIEBitmap Image;
  TVavevOdProc Proc{nullptr};
  TOursProc()
  {
    Image.SetMinFileSize(INT32_MAX);
    Image.SetLocation(ieMemory);
    Proc.SetAutoUndo(false);
    Proc.SetAttachedIEBitmap(&Image);
  }
};

// Ours on a fresh copy of From for each of Runs runs: the best time.
inline double OursOn(TIEBitmap* From, int Runs, const std::function<void(TVavevOdProc&)>& Op)
{
  TOursProc o;
  return Best(
      Runs, [&] { o.Image.Assign(From); }, [&] { Op(o.Proc); });
}

inline double Ours(const std::function<void(TVavevOdProc&)>& Op)
{
  return OursOn(&Source(), 5, Op);
}

// A vips pipeline from the photo in memory, evaluated into memory.
inline double Vips(const std::function<VipsImage*(VipsImage*)>& Build)
{
  VipsImage* in = vips_image_new_from_memory(Packed().data(), Packed().size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
  double t = Best(
      5, [] {},
      [&] {
        VipsImage* out = Build(in);
        if (!out) vips_error_exit(nullptr);
        size_t n = 0;
        g_free(vips_image_write_to_memory(out, &n));
        g_object_unref(out);
      });
  g_object_unref(in);
  return t;
}

inline double MagickTime(const std::function<void(Magick::Image&)>& Op)
{
  Magick::Image src(kW, kH, "BGR", Magick::CharPixel, Packed().data()), im;
  return Best(
      5,
      [&] {
        im = src;
        im.modifyImage();
      },
      [&] { Op(im); });
}

inline void Report(benchmark::State& state, double ours, double vips, double magick)
{
  state.counters["ms"] = ours * 1e3;
  state.counters["vips_ms"] = vips * 1e3;
  state.counters["magick_ms"] = magick * 1e3;
  state.counters["x_vips"] = ours / vips;
  state.counters["x_magick"] = ours / magick;
  state.counters["x_faster_peer"] = ours / std::min(vips, magick);
}

} // namespace peerbench
