// V4L2 capture devices: the ioctls the capture code needs, behind one seam (TV4L2Device) that
// tests answer with a fake kernel. The typed queries below never trust an answer: names are cut
// at their field's size, enumerations stop at a fixed count or at a repeated entry, and sizes
// out of range are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TV4L2Device
{
public:
  virtual ~TV4L2Device() = default;
  // One ioctl on the device: 0 on success, else the errno value.
  virtual int Ioctl(unsigned long Request, void* Arg) = 0;
  virtual const std::string& Path() const = 0;
};

// The kernel's device at Path (opened non-blocking, read-write); nullptr when it cannot be opened.
std::unique_ptr<TV4L2Device> IEOpenV4L2Device(const std::string& Path);
// The /dev/video* nodes, in number order.
std::vector<std::string> IEV4L2DevicePaths();

struct TV4L2FrameSize
{
  uint32_t PixelFormat = 0;
  std::string Description;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int32_t StepX = 0, StepY = 0;
};

struct TV4L2Control
{
  uint32_t Id = 0;
  std::string Name;
  int32_t Type = 0, Minimum = 0, Maximum = 0, Step = 0, Default = 0, Value = 0;
};

// The card name; false when the device is no video capture device.
bool IEV4L2QueryCapture(TV4L2Device& Device, std::string& Card);
// One entry per pixel format and frame-size range (a discrete size is its own range).
std::vector<TV4L2FrameSize> IEV4L2Formats(TV4L2Device& Device);
bool IEV4L2GetFormat(TV4L2Device& Device, int32_t& Width, int32_t& Height, uint32_t& PixelFormat);
bool IEV4L2SetFormat(TV4L2Device& Device, int32_t Width, int32_t Height, uint32_t PixelFormat);
// 100-ns units per frame from the streaming parameters; 0 when the device does not say.
int64_t IEV4L2TimePerFrame(TV4L2Device& Device);
std::vector<std::string> IEV4L2Inputs(TV4L2Device& Device);
// Index of the input in use; -1 when unknown.
int32_t IEV4L2GetInput(TV4L2Device& Device);
bool IEV4L2SetInput(TV4L2Device& Device, int32_t Index);
// The union of the standards the device lists, and the one in use (0 when none).
uint64_t IEV4L2Standards(TV4L2Device& Device);
uint64_t IEV4L2GetStandard(TV4L2Device& Device);
bool IEV4L2HasTuner(TV4L2Device& Device);
// Tuner frequency in the tuner's units (62.5 kHz, or 62.5 Hz with the low flag) and its signal.
bool IEV4L2SetFrequencyHz(TV4L2Device& Device, int64_t Hertz);
int32_t IEV4L2Signal(TV4L2Device& Device);
std::vector<TV4L2Control> IEV4L2Controls(TV4L2Device& Device);
bool IEV4L2SetControl(TV4L2Device& Device, uint32_t Id, int32_t Value);

// The capture objects above this layer speak DirectShow's terms: a media subtype is a FourCC, or
// for an RGB layout the first field of its identifier; analog video standards are bits.
enum : uint32_t
{
  kSubtypeRGB1 = 0xE436EB78,
  kSubtypeRGB4 = 0xE436EB79,
  kSubtypeRGB8 = 0xE436EB7A,
  kSubtypeRGB565 = 0xE436EB7B,
  kSubtypeRGB555 = 0xE436EB7C,
  kSubtypeRGB24 = 0xE436EB7D,
  kSubtypeRGB32 = 0xE436EB7E,
  kSubtypeARGB1555 = 0x297C55AF,
  kSubtypeARGB4444 = 0x6E6415E6,
  kSubtypeARGB32 = 0x773C9AC0,
};
// V4L2 pixel formats and standards in those terms, and back; a FourCC that names the same layout
// in both stands for itself.
uint32_t IESubtypeFromV4L2(uint32_t PixelFormat);
uint32_t IEV4L2FromSubtype(uint32_t Subtype);
uint32_t IEStandardFromV4L2(uint64_t Std);
// The capture demuxer's name for a V4L2 pixel format; nullptr when it has none.
const char* IEV4L2DemuxerFormat(uint32_t PixelFormat);
