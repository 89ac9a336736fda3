// The kernel side of TV4L2Device and the typed queries over any device.
#include "platform/system/v4l2device.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/rtl/textnumbers.h"

namespace {
// V4L2 pixel formats whose layout is a subtype under another code.
const std::pair<uint32_t, uint32_t> kPixelFormats[] = {
    {V4L2_PIX_FMT_YUYV, v4l2_fourcc('Y', 'U', 'Y', '2')},
    {V4L2_PIX_FMT_YUV420, v4l2_fourcc('I', 'Y', 'U', 'V')},
    {V4L2_PIX_FMT_YVU420, v4l2_fourcc('Y', 'V', '1', '2')},
    {V4L2_PIX_FMT_MJPEG, v4l2_fourcc('M', 'J', 'P', 'G')},
    {V4L2_PIX_FMT_JPEG, v4l2_fourcc('M', 'J', 'P', 'G')},
    {V4L2_PIX_FMT_YVU410, v4l2_fourcc('Y', 'V', 'U', '9')},
    {V4L2_PIX_FMT_YUV411P, v4l2_fourcc('Y', '4', '1', '1')},
    {V4L2_PIX_FMT_DV, v4l2_fourcc('D', 'V', 'S', 'D')},
    {V4L2_PIX_FMT_BGR24, kSubtypeRGB24},
    {V4L2_PIX_FMT_RGB565, kSubtypeRGB565},
    {V4L2_PIX_FMT_RGB555, kSubtypeRGB555},
    {V4L2_PIX_FMT_XBGR32, kSubtypeRGB32},
    {V4L2_PIX_FMT_BGR32, kSubtypeRGB32},
    {V4L2_PIX_FMT_ABGR32, kSubtypeARGB32},
    {V4L2_PIX_FMT_RGB332, kSubtypeRGB8},
};

// Each row pairs a mask of V4L2 standards with one DirectShow bit. A mask may hold several V4L2
// standards, and one of them is enough to select the row: a device that reports just
// V4L2_STD_PAL_G still yields 0x10. Standards without a row add nothing to the result.
const std::pair<uint64_t, uint32_t> kV4L2Standards[] = {
    {V4L2_STD_NTSC_M, 0x1},
    {V4L2_STD_NTSC_M_JP, 0x2},
    {V4L2_STD_NTSC_443, 0x4},
    {V4L2_STD_PAL_B | V4L2_STD_PAL_B1 | V4L2_STD_PAL_G, 0x10},
    {V4L2_STD_PAL_D | V4L2_STD_PAL_D1 | V4L2_STD_PAL_K, 0x20},
    {V4L2_STD_PAL_H, 0x80},
    {V4L2_STD_PAL_I, 0x100},
    {V4L2_STD_PAL_M, 0x200},
    {V4L2_STD_PAL_N, 0x400},
    {V4L2_STD_PAL_60, 0x800},
    {V4L2_STD_PAL_Nc, 0x100000},
    {V4L2_STD_SECAM_B, 0x1000},
    {V4L2_STD_SECAM_D, 0x2000},
    {V4L2_STD_SECAM_G, 0x4000},
    {V4L2_STD_SECAM_H, 0x8000},
    {V4L2_STD_SECAM_K, 0x10000},
    {V4L2_STD_SECAM_K1, 0x20000},
    {V4L2_STD_SECAM_L, 0x40000},
    {V4L2_STD_SECAM_LC, 0x80000},
};

// Entries any enumeration reads at most: real devices list a few dozen.
constexpr uint32_t kMaxEntries = 256;

// Owns the descriptor: the destructor closes it, so FFd must have no second owner.
class TKernelDevice final : public TV4L2Device
{
public:
  TKernelDevice(int Fd, std::string Path) : FFd(Fd), FPath(std::move(Path)) {}
  ~TKernelDevice() override { close(FFd); }
  // A signal can interrupt an ioctl before it has done its work, so EINTR alone is retried; other
  // errors go back at once. The retries are bounded, so a call interrupted 100 times in a row ends
  // with EINTR instead of hanging the caller.
  int Ioctl(unsigned long Request, void* Arg) override
  {
    for (int tries = 0; tries < 100; ++tries) {
      if (ioctl(FFd, Request, Arg) == 0) {
        return 0;
      }
      if (errno != EINTR) {
        return errno;
      }
    }
    return EINTR;
  }
  const std::string& Path() const override { return FPath; }

private:
  int FFd;
  std::string FPath;
};

// A name that fills its field has no terminating zero, so the search stays within the N bytes: a
// 32-byte field without a zero gives 32 characters, and nothing behind the field is read.
template <size_t N> std::string Text(const uint8_t (&Field)[N])
{
  const auto* end = static_cast<const uint8_t*>(std::memchr(Field, 0, N));
  return std::string(reinterpret_cast<const char*>(Field), end != nullptr ? size_t(end - Field) : N);
}
template <size_t N> std::string Text(const char (&Field)[N])
{
  const auto* end = static_cast<const char*>(std::memchr(Field, 0, N));
  return std::string(Field, end != nullptr ? size_t(end - Field) : N);
}

// Limits a width, height or step to 65535, so that the cast to int32_t cannot turn negative. A
// larger value becomes 0, which the callers must expect.
int32_t Side(uint32_t v)
{
  return v > 65535 ? 0 : int32_t(v);
}
} // namespace

std::unique_ptr<TV4L2Device> IEOpenV4L2Device(const std::string& Path)
{
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
  // hold the device open after the destructor has closed this one.
  const int fd = open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<TKernelDevice>(fd, Path);
}

std::vector<std::string> IEV4L2DevicePaths()
{
  // The number is kept beside the path because readdir gives no useful order and sorting the text
  // would put video10 before video2. When /dev cannot be opened the result is empty.
  std::vector<std::pair<int, std::string>> found;
  if (DIR* d = opendir("/dev")) {
    while (dirent* e = readdir(d)) {
      int number = 0;
      if (std::strncmp(e->d_name, "video", 5) == 0 && TryLeadingInt(e->d_name + 5, number))
        found.emplace_back(number, std::string("/dev/") + e->d_name);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) {
    paths.push_back(std::move(f.second));
  }
  return paths;
}

bool IEV4L2QueryCapture(TV4L2Device& Device, std::string& Card)
{
  v4l2_capability cap{};
  if (Device.Ioctl(VIDIOC_QUERYCAP, &cap) != 0) {
    return false;
  }
  // The capabilities field covers the whole physical device, device_caps just the node that was
  // opened. A webcam's metadata node can list video capture in the first but not in the second,
  // and must be refused here.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
    return false;
  }
  Card = Text(cap.card);
  return true;
}

// Walks the pixel formats and, for each, its frame sizes; a refused index ends either walk. Beside
// the limit on each walk, the list as a whole stops at 4 x 256 = 1024 entries.
std::vector<TV4L2FrameSize> IEV4L2Formats(TV4L2Device& Device)
{
  std::vector<TV4L2FrameSize> list;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_fmtdesc fmt{};
    fmt.index = i;
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Device.Ioctl(VIDIOC_ENUM_FMT, &fmt) != 0) {
      break;
    }
    for (uint32_t k = 0; k < kMaxEntries && list.size() < kMaxEntries * 4; ++k) {
      v4l2_frmsizeenum size{};
      size.index = k;
      size.pixel_format = fmt.pixelformat;
      if (Device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
        // Failing at index 0 means the driver does not list sizes for this format, so the format
        // is kept with all sizes 0. Failing at a later index is just the end of the list.
        if (k == 0) {
          list.push_back(TV4L2FrameSize{fmt.pixelformat, Text(fmt.description)});
        }
        break;
      }
      TV4L2FrameSize e{fmt.pixelformat, Text(fmt.description)};
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        e.MinWidth = e.MaxWidth = Side(size.discrete.width);
        e.MinHeight = e.MaxHeight = Side(size.discrete.height);
      } else {
        // Stepwise and continuous ranges both arrive in the stepwise member.
        e.MinWidth = Side(size.stepwise.min_width);
        e.MaxWidth = Side(size.stepwise.max_width);
        e.MinHeight = Side(size.stepwise.min_height);
        e.MaxHeight = Side(size.stepwise.max_height);
        e.StepX = Side(size.stepwise.step_width);
        e.StepY = Side(size.stepwise.step_height);
      }
      // Also catches a range whose maximum was too large for Side: 48 to 70000 becomes 48 to 0 and
      // is dropped. The format gets no entry without sizes in its place, since k is past 0 by
      // then.
      if (e.MinWidth > e.MaxWidth || e.MinHeight > e.MaxHeight) {
        continue;
      }
      list.push_back(e);
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        break; // a range is the only entry
      }
    }
  }
  return list;
}

bool IEV4L2GetFormat(TV4L2Device& Device, int32_t& Width, int32_t& Height, uint32_t& PixelFormat)
{
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Device.Ioctl(VIDIOC_G_FMT, &f) != 0) {
    return false;
  }
  Width = Side(f.fmt.pix.width);
  Height = Side(f.fmt.pix.height);
  PixelFormat = f.fmt.pix.pixelformat;
  return true;
}

// The current format is read first, so that the fields not set here keep the driver's values. A
// PixelFormat of 0 keeps the current one. The driver may adjust the size to one it supports and
// still report success, so IEV4L2GetFormat tells what is really in force.
bool IEV4L2SetFormat(TV4L2Device& Device, int32_t Width, int32_t Height, uint32_t PixelFormat)
{
  if (Width <= 0 || Height <= 0 || Width > 65535 || Height > 65535) {
    return false;
  }
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Device.Ioctl(VIDIOC_G_FMT, &f) != 0) {
    return false;
  }
  f.fmt.pix.width = uint32_t(Width);
  f.fmt.pix.height = uint32_t(Height);
  if (PixelFormat != 0) {
    f.fmt.pix.pixelformat = PixelFormat;
  }
  return Device.Ioctl(VIDIOC_S_FMT, &f) == 0;
}

int64_t IEV4L2TimePerFrame(TV4L2Device& Device)
{
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Device.Ioctl(VIDIOC_G_PARM, &p) != 0) {
    return 0;
  }
  const v4l2_fract t = p.parm.capture.timeperframe;
  if (t.denominator == 0) {
    return 0;
  }
  // Widened before multiplying, as the product soon exceeds 32 bits. For 1001/30000 s this is
  // 10010000000 / 30000 = 333666, the fraction cut off.
  return int64_t(t.numerator) * 10000000 / t.denominator;
}

// The walk stops at the first refused index, so a name's position in the list is the index
// IEV4L2SetInput takes.
std::vector<std::string> IEV4L2Inputs(TV4L2Device& Device)
{
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_input in{};
    in.index = i;
    if (Device.Ioctl(VIDIOC_ENUMINPUT, &in) != 0) {
      break;
    }
    names.push_back(Text(in.name));
  }
  return names;
}

int32_t IEV4L2GetInput(TV4L2Device& Device)
{
  int index = -1;
  // The upper bound matches the limit of IEV4L2Inputs, so an index beyond what that list can hold
  // counts as unknown.
  if (Device.Ioctl(VIDIOC_G_INPUT, &index) != 0 || index < 0 || uint32_t(index) >= kMaxEntries) {
    return -1;
  }
  return index;
}

bool IEV4L2SetInput(TV4L2Device& Device, int32_t Index)
{
  if (Index < 0) {
    return false;
  }
  int index = Index;
  return Device.Ioctl(VIDIOC_S_INPUT, &index) == 0;
}

uint64_t IEV4L2Standards(TV4L2Device& Device)
{
  uint64_t all = 0;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_standard s{};
    s.index = i;
    if (Device.Ioctl(VIDIOC_ENUMSTD, &s) != 0) {
      break;
    }
    all |= s.id;
  }
  return all;
}

uint64_t IEV4L2GetStandard(TV4L2Device& Device)
{
  v4l2_std_id id = 0;
  return Device.Ioctl(VIDIOC_G_STD, &id) == 0 ? id : 0;
}

// Asks for tuner 0, the same one that the frequency and signal functions use.
bool IEV4L2HasTuner(TV4L2Device& Device)
{
  v4l2_tuner t{};
  t.index = 0;
  return Device.Ioctl(VIDIOC_G_TUNER, &t) == 0;
}

bool IEV4L2SetFrequencyHz(TV4L2Device& Device, int64_t Hertz)
{
  v4l2_tuner t{};
  if (Hertz <= 0 || Device.Ioctl(VIDIOC_G_TUNER, &t) != 0) {
    return false;
  }
  // Both units are doubled to stay in whole numbers, hence Hertz * 2 below. For 196250000 Hz,
  // 392500000 / 125000 gives 3140 steps, or 3140000 with the low flag. The division rounds down,
  // so less than one unit gives 0 steps and is refused.
  const int64_t unit = (t.capability & V4L2_TUNER_CAP_LOW) ? 125 : 125000; // halves of 62.5 Hz / kHz
  const int64_t steps = Hertz * 2 / unit;
  if (steps <= 0 || steps > UINT32_MAX) {
    return false;
  }
  v4l2_frequency f{};
  f.tuner = 0;
  // The driver refuses a frequency whose type differs from the tuner's, so the type is taken from
  // its own answer.
  f.type = t.type;
  f.frequency = uint32_t(steps);
  return Device.Ioctl(VIDIOC_S_FREQUENCY, &f) == 0;
}

int32_t IEV4L2Signal(TV4L2Device& Device)
{
  v4l2_tuner t{};
  if (Device.Ioctl(VIDIOC_G_TUNER, &t) != 0) {
    return 0;
  }
  return t.signal > 0 ? 1 : 0;
}

// With the NEXT_CTRL flag the driver answers with the first control whose id is above the one
// given, so the walk starts from 0 and needs no list of known ids.
std::vector<TV4L2Control> IEV4L2Controls(TV4L2Device& Device)
{
  std::vector<TV4L2Control> list;
  uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_queryctrl q{};
    q.id = id;
    if (Device.Ioctl(VIDIOC_QUERYCTRL, &q) != 0) {
      break;
    }
    const uint32_t got = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    if (got <= (id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND)) && i > 0) {
      break; // the same or an earlier control again: the device loops
    }
    // Must come before the filters below: a skipped control would otherwise be asked for again on
    // each remaining round.
    id = got | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (q.flags & V4L2_CTRL_FLAG_DISABLED) {
      continue;
    }
    // Keeps the types whose value is a plain 32-bit number; buttons, strings, 64-bit values and
    // class headings are left out.
    if (q.type != V4L2_CTRL_TYPE_INTEGER && q.type != V4L2_CTRL_TYPE_BOOLEAN &&
        q.type != V4L2_CTRL_TYPE_MENU) {
      continue;
    }
    TV4L2Control c{got, Text(q.name), int32_t(q.type), q.minimum, q.maximum, q.step, q.default_value, 0};
    // Must precede the clamp, whose behaviour is undefined when the minimum exceeds the maximum.
    if (c.Minimum > c.Maximum) {
      continue;
    }
    v4l2_control v{};
    v.id = got;
    // A value that cannot be read, as with a write-only control, is replaced by the default.
    c.Value = Device.Ioctl(VIDIOC_G_CTRL, &v) == 0 ? std::clamp(v.value, c.Minimum, c.Maximum) : c.Default;
    list.push_back(c);
  }
  return list;
}

// Value is passed on as given; the driver may move it into range and still report success.
bool IEV4L2SetControl(TV4L2Device& Device, uint32_t Id, int32_t Value)
{
  v4l2_control v{};
  v.id = Id;
  v.value = Value;
  return Device.Ioctl(VIDIOC_S_CTRL, &v) == 0;
}

uint32_t IESubtypeFromV4L2(uint32_t PixelFormat)
{
  for (const auto& [v4l2, subtype] : kPixelFormats) {
    if (v4l2 == PixelFormat) {
      return subtype;
    }
  }
  return PixelFormat; // the other FourCCs mean the same layout in both
}

// Several V4L2 formats share a subtype and the first row wins, so the order of kPixelFormats
// matters: MJPG gives V4L2_PIX_FMT_MJPEG, not JPEG, and kSubtypeRGB32 gives XBGR32, not BGR32.
uint32_t IEV4L2FromSubtype(uint32_t Subtype)
{
  for (const auto& [v4l2, subtype] : kPixelFormats) {
    if (subtype == Subtype) {
      return v4l2;
    }
  }
  return Subtype;
}

// Collects the bit of each row that shares a standard with Std: PAL_B with PAL_I gives 0x10 |
// 0x100 = 0x110.
uint32_t IEStandardFromV4L2(uint64_t Std)
{
  uint32_t bits = 0;
  for (const auto& [v4l2, bit] : kV4L2Standards) {
    if (Std & v4l2) {
      bits |= bit;
    }
  }
  return bits;
}

// The names are FFmpeg's: "mjpeg" is a codec, the others are raw pixel layouts. They are string
// literals, so the caller must not free them.
const char* IEV4L2DemuxerFormat(uint32_t PixelFormat)
{
  switch (PixelFormat) {
  case V4L2_PIX_FMT_MJPEG:
  case V4L2_PIX_FMT_JPEG:
    return "mjpeg";
  case V4L2_PIX_FMT_YUYV:
    return "yuyv422";
  case V4L2_PIX_FMT_UYVY:
    return "uyvy422";
  case V4L2_PIX_FMT_YUV420:
    return "yuv420p";
  case V4L2_PIX_FMT_YUV411P:
    return "yuv411p";
  case V4L2_PIX_FMT_YVU410:
    return "yuv410p";
  case V4L2_PIX_FMT_BGR24:
    return "bgr24";
  case V4L2_PIX_FMT_RGB565:
    return "rgb565le";
  case V4L2_PIX_FMT_RGB555:
    return "rgb555le";
  case V4L2_PIX_FMT_XBGR32:
  case V4L2_PIX_FMT_BGR32:
    // The 0 in the name marks the fourth byte as padding, not alpha.
    return "bgr0";
  default:
    return nullptr;
  }
}
