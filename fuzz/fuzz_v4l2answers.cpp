// A V4L2 device whose every ioctl answer comes from the input (a status byte, then the bytes
// of the argument), queried by every typed query and by a capture graph's Connect.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzmediagraph.h"
#include "imaging/acquire/iedshow.h"

namespace {
class TFuzzDevice final : public TV4L2Device
{
public:
  TFuzzDevice(const uint8_t* Data, size_t Size) : P(Data), N(Size) {}
  int Ioctl(unsigned long Request, void* Arg) override
  {
    if (N == 0) {
      return EINVAL;
    }
    const uint8_t status = *P++;
    --N;
    if (status & 1) {
      return EINVAL;
    }
    const size_t size = _IOC_SIZE(Request);
    const size_t k = std::min(size, N);
    // Write requests keep what the caller put in; answers overwrite the rest.
    std::memcpy(Arg, P, k);
    P += k, N -= k;
    return 0;
  }
  const std::string& Path() const override { return FPath; }

private:
  const uint8_t* P;
  size_t N;
  std::string FPath = "/dev/fuzz0";
};

using TNullGraph = TIdleMediaGraph;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  {
    TFuzzDevice dev(data, size);
    std::string card;
    IEV4L2QueryCapture(dev, card);
    IEV4L2Formats(dev);
    int32_t w, h;
    uint32_t f;
    IEV4L2GetFormat(dev, w, h, f);
    IEV4L2TimePerFrame(dev);
    IEV4L2Inputs(dev);
    IEV4L2GetInput(dev);
    IEV4L2Standards(dev);
    IEV4L2GetStandard(dev);
    IEV4L2SetFrequencyHz(dev, 471250000);
    IEV4L2Signal(dev);
    IEV4L2Controls(dev);
  }
  IERegisterMediaDevice(mcVideoInput, TMediaDevice{"Fuzz", TMediaSource{"v4l2", "/dev/fuzz0", {}}});
  {
    TIEDirectShow ds;
    ds.GraphFactory = [] { return std::make_unique<TNullGraph>(); };
    ds.DeviceFactory = [&](const std::string& Path) -> std::unique_ptr<TV4L2Device> {
      return Path == "/dev/fuzz0" ? std::make_unique<TFuzzDevice>(data, size) : nullptr;
    };
    ds.SetVideoInput(ds.GetVideoInputs()->IndexOf("Fuzz"));
    ds.Connect();
    int32_t w = 0, h = 0;
    std::string name;
    ds.GetCurrentVideoFormat(w, h, name);
    ds.GetAverageTimePerFrame();
    ds.SetCurrentVideoFormat(320, 240, "MJPG");
    ds.SetInputSource(1);
    ds.GetInputSource();
    ds.SetVideoTunerChannel(30);
    ds.TunerFindSignal();
  }
  IEUnregisterMediaDevices();
  return 0;
}
