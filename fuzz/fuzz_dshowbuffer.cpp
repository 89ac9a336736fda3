// BufferToTIEBitmap with a frame format, a buffer and a target bitmap all taken from the input:
// a given buffer of any length, and the grabber's buffer of any announced size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzmediagraph.h"
#include "imaging/acquire/iedshow.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"

namespace {
struct TInput
{
  const uint8_t* P;
  size_t N;
  template <class T> T Take()
  {
    T v{};
    const size_t k = std::min(sizeof v, N);
    std::memcpy(&v, P, k);
    P += k, N -= k;
    return v;
  }
};

class TScriptedGraph final : public TIdleMediaGraph
{
public:
  TMediaVideoFormat Format;
  std::vector<uint8_t> Frame;
  int64_t Announced = 0;
  TMediaGraphState State() const override { return mgsPaused; }
  bool GrabberFormat(TMediaVideoFormat& F) const override { return F = Format, true; }
  int64_t GrabberBufferSize() const override { return Announced; }
  bool GrabberBuffer(uint8_t* D, int64_t S) override
  {
    if (S != int64_t(Frame.size())) return false;
    std::memcpy(D, Frame.data(), Frame.size());
    return true;
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TInput in{data, size};
  auto graph = std::make_unique<TScriptedGraph>();
  // Sides are taken small (a few bits) or whole, so both the plain and the absurd are reached.
  const uint8_t mode = in.Take<uint8_t>();
  graph->Format.Width = (mode & 1) ? in.Take<int32_t>() : in.Take<uint8_t>() % 64;
  graph->Format.Height = (mode & 2) ? in.Take<int32_t>() : int8_t(in.Take<uint8_t>()) % 64;
  const int32_t bw = in.Take<uint8_t>() % 64, bh = in.Take<uint8_t>() % 64;
  const auto format = TIEPixelFormat(in.Take<uint8_t>() % 8 + 1);
  const auto location = TIELocation(in.Take<uint8_t>() % 3);
  graph->Announced = (mode & 4) ? in.Take<int64_t>() : int64_t(in.N);
  graph->Frame.assign(in.P, in.P + in.N);
  if (FuzzTooLarge(graph->Format.Width,
                   graph->Format.Height < 0 ? -int64_t(graph->Format.Height) : graph->Format.Height)) {
    return 0;
  }
  TScriptedGraph* g = graph.get();
  TIEDirectShow ds;
  ds.GraphFactory = [&] { return std::move(graph); };
  ds.SourceFileName = "fuzz";
  ds.GrabFrames = true;
  ds.Connect();
  TIEBitmap bitmap;
  bitmap.SetLocation(location);
  try {
    bitmap.Allocate(bw, bh, format);
  } catch (...) {
    return 0;
  }
  ds.BufferToTIEBitmap(g->Frame.data(), int64_t(g->Frame.size()) - int64_t(mode >> 4), &bitmap);
  ds.GetSample(&bitmap);
  return 0;
}
