// Detection by content: FindStreamFormat runs the built-in rows' content tests in their stated
// order, with the registry's own tests at theirs; FindFileFormat adds the camera-RAW and
// extension rules of a file name.
#include <algorithm>
#include <vector>

#include "imaging/core/iebytes.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// The stream as the probes see it: the same bytes and positions, but reads end once kBudget
// bytes have been read in all. A probe that parses structures (camera RAW, a plug-in) or skips
// separators (PNM) then reads a bounded amount whatever the file holds, so telling a file of
// gigabytes apart costs what a small one does (the open dialog probes on the user-interface
// thread). What a real header needs is far below the budget: the largest fixed probe reads an
// icon directory of 65535 entries, 1 MB.
class TProbeView : public TStream
{
public:
  static constexpr int64_t kBudget = int64_t(4) << 20;
  explicit TProbeView(TStream* Source) : FSource(Source) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = FSource->Read(Buffer, std::min(Count, kBudget - FRead));
    FRead += std::max<int64_t>(0, n);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override { return FSource->Seek(Offset, Origin); }
  int64_t Size() override { return FSource->Size(); }

private:
  TStream* FSource;
  int64_t FRead = 0;
};

// The built-in formats' content tests in the order they run (see TIEContentProbe).
struct TProbeStep
{
  int16_t Order;
  int32_t FileType;
  bool (*Test)(TStream* Stream);
};

static const std::vector<TProbeStep>& ProbeChain()
{
  static const std::vector<TProbeStep> chain = [] {
    std::vector<TProbeStep> steps;
    for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
      for (const TIEContentProbe& p : f->Probes) {
        if (p.Test != nullptr) steps.push_back({p.Order, f->FileType, p.Test});
      }
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TProbeStep& a, const TProbeStep& b) { return a.Order < b.Order; });
    return steps;
  }();
  return chain;
}

// The registry's own tests, in registration order (the built-in rows' answer false).
static int32_t RegistryTests(TStream* Stream, int64_t start)
{
  for (const auto& f : iegFileFormats) {
    if (f->TryFunction != nullptr) {
      Stream->SetPosition(start);
      if (f->TryFunction(Stream, f->FileType)) {
        Stream->SetPosition(start);
        return f->FileType;
      }
    }
  }
  Stream->SetPosition(start);
  return ioUnknown;
}

static int32_t FindStreamFormatSteps(TStream* Stream, int64_t start)
{
  bool registryAsked = false;
  for (const TProbeStep& step : ProbeChain()) {
    if (!registryAsked && step.Order > kIERegistryProbesOrder) {
      registryAsked = true;
      if (const int32_t id = RegistryTests(Stream, start); id != ioUnknown) return id;
    }
    Stream->SetPosition(start);
    if (step.Test(Stream)) return step.FileType;
  }
  return registryAsked ? ioUnknown : RegistryTests(Stream, start);
}

int32_t FindStreamFormat(TStream* Stream)
{
  IEEnsureInitialized();
  int64_t start = 0;
  try {
    start = Stream->Position();
    TProbeView view(Stream);
    const int32_t id = FindStreamFormatSteps(&view, start);
    Stream->SetPosition(start);
    return id;
  } catch (const Exception&) {
    // A probe that failed is no match; the position still goes back.
    try {
      Stream->SetPosition(start);
    } catch (const Exception&) {
    }
    return ioUnknown;
  }
}

int32_t FindFileFormat(const std::string& FileName, bool VerifyExtension)
{
  if (FileName.empty()) {
    return ioUnknown;
  }
  int32_t result = ioUnknown;
  try {
    TFileStream f(FileName, fmOpenRead);
    result = FindStreamFormat(&f);
  } catch (const Exception&) {
    result = ioUnknown;
  }
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo2(ExtractFileExtLower(FileName));
  if (entry != nullptr && entry->FileType == ioRAW && result == ioTIFF) {
    return ioRAW;
  }
  if (VerifyExtension && result != ioUnknown) {
    if (entry == nullptr) {
      return ioUnknown;
    }
    if (result == ioICO || result == ioCUR) {
      return entry->FileType;
    }
    return result == entry->FileType ? result : ioUnknown;
  }
  return result;
}
