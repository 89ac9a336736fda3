// Feeds arbitrary bytes, as a media file in memory (a custom I/O context), through a grabbing
// playback graph: build, pause, seeks both ways, a step, and every frame reached into a bitmap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/acquire/iedshow.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"

namespace {
// The engine's graph, opened on the fuzz input instead of a file.
class TMemoryGraph final : public TMediaGraph
{
public:
  // The input bytes are borrowed, not copied, so they must outlive the graph; here they last for
  // the whole run.
  TMemoryGraph(const uint8_t* Data, size_t Size) : F(IECreateMediaGraph()), FData(Data), FSize(Size) {}
  bool Build(const TMediaGraphPlan& Plan, std::string& Error) override
  {
    // The caller's plan is const, so a copy is redirected: the file name is emptied, the memory
    // source takes its place, and the thread count is forced to 1. Every other setting passes
    // through as given.
    TMediaGraphPlan p = Plan;
    p.SourceFile.clear();
    p.SourceData = FData;
    p.SourceSize = FSize;
    p.DecoderThreads = 1;
    return F->Build(p, Error);
  }
  // From here on each call is forwarded unchanged, so only Build differs from the engine's own
  // graph.
  std::vector<std::string> Pieces() const override { return F->Pieces(); }
  bool Run() override { return F->Run(); }
  bool Pause() override { return F->Pause(); }
  bool Stop() override { return F->Stop(); }
  TMediaGraphState State() const override { return F->State(); }
  bool SetRate(double R) override { return F->SetRate(R); }
  double Rate() const override { return F->Rate(); }
  bool SetTimeFormat(TMediaTimeFormat T) override { return F->SetTimeFormat(T); }
  TMediaTimeFormat TimeFormat() const override { return F->TimeFormat(); }
  bool ConvertTime(int64_t S, TMediaTimeFormat A, TMediaTimeFormat B, int64_t& R) const override
  {
    return F->ConvertTime(S, A, B, R);
  }
  bool Duration(int64_t& V) const override { return F->Duration(V); }
  bool Position(int64_t& V) const override { return F->Position(V); }
  bool SetPosition(int64_t V) override { return F->SetPosition(V); }
  bool Step(int32_t N) override { return F->Step(N); }
  bool GetEvent(int32_t& C, intptr_t& A, intptr_t& B) override { return F->GetEvent(C, A, B); }
  bool Completed() const override { return F->Completed(); }
  bool GrabberFormat(TMediaVideoFormat& V) const override { return F->GrabberFormat(V); }
  int64_t GrabberBufferSize() const override { return F->GrabberBufferSize(); }
  bool GrabberBuffer(uint8_t* D, int64_t S) override { return F->GrabberBuffer(D, S); }
  bool SetVideoQuality(double Q) override { return F->SetVideoQuality(Q); }
  bool VideoQuality(double& Q) const override { return F->VideoQuality(Q); }

private:
  std::unique_ptr<TMediaGraph> F;
  const uint8_t* FData;
  size_t FSize;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TIEDirectShow ds;
  ds.GraphFactory = [&] { return std::make_unique<TMemoryGraph>(data, size); };
  // Build clears the plan's SourceFile, so the wrapped graph reads the fuzz bytes whatever this
  // name says.
  ds.SourceFileName = "fuzz";
  ds.GrabFrames = true;
  ds.Connect();
  if (!ds.GetGraphCreated()) {
    return 0;
  }
  int32_t w = 0, h = 0;
  std::string name;
  ds.GetCurrentVideoFormat(w, h, name);
  // The size is tested before the first GetSample, so a stream with oversized frames ends the run
  // before any is copied into the bitmap.
  if (FuzzTooLarge(w, h)) {
    return 0;
  }
  ds.Pause();
  TIEBitmap bitmap;
  ds.GetSample(&bitmap);
  // Must come before GetDuration and SetPosition, so that both count in frames.
  ds.SetXTimeFormat(tfFrame);
  const int64_t frames = ds.GetDuration();
  // With 10 frames and 100 input bytes the seeks go to 9, 0, 5, 2 and 10. A duration of 0 gives -1
  // first, so positions outside the range are tried too.
  for (int64_t n : {frames - 1, int64_t(0), frames / 2, int64_t(size % 7), frames}) {
    ds.SetPosition(n);
    ds.GetSample(&bitmap);
  }
  ds.Step(1);
  ds.GetSample(&bitmap);
  int32_t code = 0;
  // The body is empty because the call itself takes the events; the loop ends once it returns
  // false.
  while (ds.GetEventCode(code)) {
  }
  return 0;
}
