// A media graph and a V4L2 kernel the capture tests script: the graph records the plan it was
// built from and answers from fields; the kernel answers the ioctls from a small device model.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "imaging/acquire/iedshow.h"

// Plays the two parts a capture object talks to, a media graph and a video device, so that tests
// need no hardware. A graph writes into a TFakeGraphLog that must outlive it, since even its
// destructor does so. Build copies the plan there, which lets a test fire the plan's callbacks
// itself, also after the graph is gone. Answers come from public fields that a test sets between
// calls. The device keeps its state in fields as well: Ioctl reads and changes them, and returns 0
// or an errno value.
struct TFakeGraphLog
{
  TMediaGraphPlan Plan;
  // Builds counts failed builds too, because Build adds to it before it answers from BuildOk.
  int Builds = 0, Runs = 0, Pauses = 0, Stops = 0;
  std::vector<int64_t> Seeks;
  // Set by the graph's destructor and not cleared here, so with several graphs on one log it says
  // that at least one has gone.
  bool Destroyed = false;
};

class TFakeGraph : public TMediaGraph
{
public:
  explicit TFakeGraph(TFakeGraphLog& Log) : FLog(Log) {}
  ~TFakeGraph() override { FLog.Destroyed = true; }

  bool BuildOk = true;
  // The third value is the time per frame in units of 100 ns: 400000 is 1/25 s, the same factor
  // ConvertTime uses.
  TMediaVideoFormat Format{4, 3, 400000};
  bool HasFormat = true;
  std::vector<uint8_t> Frame; // bottom-up rows padded to 4 (or top-down with a negative height)
  std::deque<int32_t> Events;
  bool Done = false;

  bool Build(const TMediaGraphPlan& Plan, std::string& Error) override
  {
    FLog.Plan = Plan;
    ++FLog.Builds;
    Error = BuildOk ? "" : "scripted failure";
    return BuildOk;
  }
  std::vector<std::string> Pieces() const override { return {"fake"}; }
  // The comma expression counts the call, moves the state and yields true; Pause and Stop work the
  // same way, so these transitions cannot fail.
  bool Run() override { return ++FLog.Runs, FState = mgsRunning, true; }
  bool Pause() override { return ++FLog.Pauses, FState = mgsPaused, true; }
  bool Stop() override { return ++FLog.Stops, FState = mgsStopped, true; }
  TMediaGraphState State() const override { return FState; }
  // Zero, negative and NaN rates fail the comparison and leave the old rate. Infinity passes here,
  // so a test that sees it refused has seen the caller refuse it.
  bool SetRate(double R) override { return R > 0 ? (FRate = R, true) : false; }
  double Rate() const override { return FRate; }
  bool SetTimeFormat(TMediaTimeFormat F) override { return FFormat = F, true; }
  TMediaTimeFormat TimeFormat() const override { return FFormat; }
  bool ConvertTime(int64_t S, TMediaTimeFormat From, TMediaTimeFormat To, int64_t& R) const override
  {
    // Equal formats pass through, frames are multiplied and the remaining case divides, rounding
    // towards zero: 3 frames give 1200000, and 1200000 gives 3 frames again.
    R = From == To ? S : From == mtfFrame ? S * 400000 : S / 400000;
    return true;
  }
  // Both answers are the same length: 25 frames of 400000 make 10000000.
  bool Duration(int64_t& V) const override { return V = FFormat == mtfFrame ? 25 : 10000000, true; }
  bool Position(int64_t& V) const override { return V = FPos, true; }
  bool SetPosition(int64_t V) override
  {
    // The raw value is logged without a range check, so a test sees exactly what reached the
    // graph.
    FLog.Seeks.push_back(V);
    FPos = V;
    return true;
  }
  bool Step(int32_t F) override { return FPos += F, true; }
  bool GetEvent(int32_t& Code, intptr_t& P1, intptr_t& P2) override
  {
    // With no event queued the three outputs keep the caller's values; otherwise events leave in
    // the order they were queued, with both parameters 0.
    if (Events.empty()) return false;
    Code = Events.front(), P1 = P2 = 0;
    Events.pop_front();
    return true;
  }
  bool Completed() const override { return Done; }
  // F is left untouched when there is no format.
  bool GrabberFormat(TMediaVideoFormat& F) const override { return HasFormat ? (F = Format, true) : false; }
  int64_t GrabberBufferSize() const override { return int64_t(Frame.size()); }
  bool GrabberBuffer(uint8_t* Dest, int64_t Size) override
  {
    // An empty Frame means that no sample has arrived yet. The size must match exactly, so a
    // caller has to ask GrabberBufferSize first.
    if (Frame.empty() || Size != int64_t(Frame.size())) return false;
    std::memcpy(Dest, Frame.data(), Frame.size());
    // Only successful copies count, which lets a test prove that the grabber was not used.
    ++Copies;
    return true;
  }
  bool SetVideoQuality(double Q) override { return Q >= 0 && Q <= 1 ? (FQuality = Q, true) : false; }
  bool VideoQuality(double& Q) const override { return Q = FQuality, true; }
  int Copies = 0;

private:
  TFakeGraphLog& FLog;
  TMediaGraphState FState = mgsStopped;
  TMediaTimeFormat FFormat = mtfTime;
  double FRate = 1, FQuality = -1;
  int64_t FPos = 0;
};

// A capture card: two inputs and a tuner, PAL and NTSC, YUYV in two sizes and MJPEG in a range,
// brightness and a switch among its controls. Every ioctl is logged.
class TFakeV4L2 : public TV4L2Device
{
public:
  // Tests open the card by this path, so it has to equal the Url under which the device is
  // registered.
  std::string Name = "/dev/fakecam0";
  std::string Card = "Fake Capture Card";
  uint32_t Width = 640, Height = 480, Pixel = V4L2_PIX_FMT_YUYV;
  int Input = 0;
  uint64_t Std = V4L2_STD_PAL_B | V4L2_STD_PAL_G;
  uint32_t Frequency = 0;
  bool TunerLow = false, Signal = true, HasTuner = true;
  // The map is ordered by id, and the control walk in VIDIOC_QUERYCTRL depends on that order:
  // brightness comes before the gain switch.
  std::map<uint32_t, int32_t> Controls{{V4L2_CID_BRIGHTNESS, 128}, {V4L2_CID_AUTOGAIN, 1}};
  std::vector<unsigned long> Log;
  // Hostile answers: every enumeration succeeds for ever, names fill their fields without a 0.
  bool Endless = false;

  int Ioctl(unsigned long Request, void* Arg) override
  {
    // Logged before the switch, so refused and unknown requests count too.
    Log.push_back(Request);
    switch (Request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(Arg);
      std::memset(c, 0, sizeof *c);
      Fill(c->card, Card);
      c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(Arg);
      const uint32_t formats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
      if (f->index >= 2 && !Endless) return EINVAL;
      // The remainder keeps the array index valid when Endless lets the index run on: index 7
      // gives entry 1.
      f->pixelformat = formats[f->index % 2];
      Fill(f->description, f->index % 2 ? "Motion-JPEG" : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(Arg);
      if (s->pixel_format == V4L2_PIX_FMT_YUYV) {
        if (s->index >= 2 && !Endless) return EINVAL;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = s->index % 2 ? 320 : 640;
        s->discrete.height = s->index % 2 ? 240 : 480;
        return 0;
      }
      // Formats other than YUYV have one stepwise entry, so the walk ends at index 1, with Endless
      // set too.
      if (s->index >= 1) return EINVAL;
      s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
      // The order is minimum, maximum and step of the width, then of the height: 160 to 1920 by 16
      // and 120 to 1080 by 8.
      s->stepwise = {160, 1920, 16, 120, 1080, 8};
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(Arg);
      if (Request == VIDIOC_S_FMT) {
        // The request is taken as it comes, without rounding to a supported size, so the fields
        // show what the caller sent.
        Width = f->fmt.pix.width, Height = f->fmt.pix.height, Pixel = f->fmt.pix.pixelformat;
        return 0;
      }
      f->fmt.pix.width = Width, f->fmt.pix.height = Height, f->fmt.pix.pixelformat = Pixel;
      return 0;
    }
    case VIDIOC_G_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(Arg);
      // 1/25 s per frame, which is 400000 in units of 100 ns.
      p->parm.capture.timeperframe = {1, 25};
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(Arg);
      const char* names[] = {"Composite", "S-Video", "Television"};
      if (in->index >= 3 && !Endless) return EINVAL;
      Fill(in->name, names[in->index % 3]);
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(Arg) = Input;
      return 0;
    case VIDIOC_S_INPUT: {
      const int i = *static_cast<int*>(Arg);
      // An index outside 0 to 2 gives EINVAL and keeps the current input.
      return i >= 0 && i < 3 ? (Input = i, 0) : EINVAL;
    }
    case VIDIOC_ENUMSTD: {
      auto* s = static_cast<v4l2_standard*>(Arg);
      if (s->index >= 2 && !Endless) return EINVAL;
      // The | binds tighter than the ?:, so even indexes answer PAL B and G together as one
      // standard.
      s->id = s->index % 2 ? V4L2_STD_NTSC_M : V4L2_STD_PAL_B | V4L2_STD_PAL_G;
      return 0;
    }
    case VIDIOC_G_STD:
      *static_cast<v4l2_std_id*>(Arg) = Std;
      return 0;
    case VIDIOC_G_TUNER: {
      if (!HasTuner) return EINVAL;
      auto* t = static_cast<v4l2_tuner*>(Arg);
      t->type = V4L2_TUNER_ANALOG_TV;
      // With the low capability V4L2 counts frequencies in steps of 62.5 Hz instead of 62.5 kHz,
      // so the same channel gives a number 1000 times larger.
      t->capability = TunerLow ? V4L2_TUNER_CAP_LOW : 0;
      t->signal = Signal ? 0xFFFF : 0;
      return 0;
    }
    case VIDIOC_S_FREQUENCY:
      Frequency = static_cast<v4l2_frequency*>(Arg)->frequency;
      return 0;
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(Arg);
      // The id has to be read before the memset below wipes it. Without the flag bit, upper_bound
      // finds the first control with a greater id, so id 0 starts the walk and the last id ends it
      // with EINVAL. Endless answers the first control each time.
      const uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
      auto it = Endless ? Controls.begin() : Controls.upper_bound(id);
      if (it == Controls.end()) return EINVAL;
      std::memset(q, 0, sizeof *q);
      q->id = it->first;
      const bool toggle = it->first == V4L2_CID_AUTOGAIN;
      q->type = toggle ? V4L2_CTRL_TYPE_BOOLEAN : V4L2_CTRL_TYPE_INTEGER;
      Fill(q->name, toggle ? "Gain, Automatic" : "Brightness");
      q->minimum = 0, q->maximum = toggle ? 1 : 255, q->step = 1, q->default_value = toggle ? 1 : 128;
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* c = static_cast<v4l2_control*>(Arg);
      // Checked first because operator[] would add an unknown id to the map as a new control.
      if (!Controls.count(c->id)) return EINVAL;
      if (Request == VIDIOC_S_CTRL)
        Controls[c->id] = c->value;
      else
        c->value = Controls[c->id];
      return 0;
    }
    default:
      return ENOTTY;
    }
  }
  const std::string& Path() const override { return Name; }
  int Count(unsigned long Request) const { return int(std::count(Log.begin(), Log.end(), Request)); }

private:
  // Copies Text into a fixed field of N elements. Normally at most N - 1 are copied and the rest
  // stays 0: 200 characters in a field of 32 leave 31 and a terminator. With Endless all 32 are
  // filled, and a shorter text is followed by x up to the end, without a terminator.
  template <size_t N, class C> void Fill(C (&Field)[N], const std::string& Text)
  {
    std::memset(Field, Endless ? 'x' : 0, N);
    std::memcpy(Field, Text.data(), std::min(N - (Endless ? 0 : 1), Text.size()));
  }
};
