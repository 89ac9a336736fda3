// The media engine: one graph per capture or playback, over FFmpeg. A graph has a source (a
// capture device opened through libavdevice, or a media file through libavformat), a middle
// (an encoder by name, or the frame grabber that keeps the last decoded frame) and an end (an
// AVI or ASF file, or none). It runs on one streaming thread of its own; everything else is
// called from the owner's thread. The streaming thread reaches the owner only through the two
// notification callbacks of the plan, which must be quick and must not call back into the graph.
//
// Positions are in 100-ns units (mtfTime) or frame indexes (mtfFrame). Seeking goes to the key
// frame at or before the frame asked for and decodes forward to that exact frame; the grabber
// then holds it. The grabber gives frames as bottom-up BGR24 rows padded to 4 bytes, converted
// on request with the frame's own colour range and matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum TMediaTimeFormat : uint8_t
{
  mtfTime,
  mtfFrame
};
enum TMediaGraphState : uint8_t
{
  mgsStopped,
  mgsPaused,
  mgsRunning
};
enum TMediaMuxer : uint8_t
{
  mmNone,
  mmAVI,
  mmASF
};

// Graph event codes, numbered as the capture API numbers them.
constexpr int32_t EC_COMPLETE = 0x01;
constexpr int32_t EC_USERABORT = 0x02;
constexpr int32_t EC_ERRORABORT = 0x03;
constexpr int32_t EC_DEVICE_LOST = 0x1F;

// A capture source: libavdevice's input format ("v4l2", "pulse", "alsa", "lavfi") and the
// device it opens, with the demuxer's options (video_size, input_format, framerate, standard,
// channel). Empty Format: no source.
struct TMediaSource
{
  std::string Format;
  std::string Url;
  std::map<std::string, std::string> Options;
  bool Empty() const { return Format.empty(); }
};

struct TMediaGraphPlan
{
  TMediaSource VideoInput, AudioInput;
  std::string SourceFile;
  // A file in memory instead of SourceFile (kept alive by the caller while the graph lives).
  const uint8_t* SourceData = nullptr;
  size_t SourceSize = 0;
  // Encoders by FFmpeg name; empty: none (the video path then gets the converter).
  std::string VideoEncoder, AudioEncoder;
  bool Grab = false;
  std::string OutputFile;
  TMediaMuxer Muxer = mmNone;
  bool PlayFileAudio = false;
  // Decoder threads; 0 lets FFmpeg choose (for a file: slice threads only, which cost a seek
  // nothing, and for frames smaller than 720p one thread, which opens sooner).
  int32_t DecoderThreads = 0;
  // Called on the streaming thread (or inside SetPosition and Step) when the grabber took a
  // new frame, and when an event was queued.
  std::function<void()> OnNewFrame;
  std::function<void()> OnEvent;
};

struct TMediaVideoFormat
{
  int32_t Width = 0, Height = 0;
  int64_t AvgTimePerFrame = 0; // 100-ns units; 0 unknown
};

class TMediaGraph
{
public:
  virtual ~TMediaGraph() = default;
  // Builds the graph (stopped); false with Error set when a piece cannot be made.
  virtual bool Build(const TMediaGraphPlan& Plan, std::string& Error) = 0;
  // The pieces built, in path order, as "role:name" (e.g. "source:file", "grabber",
  // "encoder:mjpeg", "mux:avi", "null").
  virtual std::vector<std::string> Pieces() const = 0;

  virtual bool Run() = 0;
  virtual bool Pause() = 0;
  virtual bool Stop() = 0;
  virtual TMediaGraphState State() const = 0;
  virtual bool SetRate(double Rate) = 0;
  virtual double Rate() const = 0;

  virtual bool SetTimeFormat(TMediaTimeFormat Format) = 0;
  virtual TMediaTimeFormat TimeFormat() const = 0;
  virtual bool ConvertTime(int64_t Source, TMediaTimeFormat From, TMediaTimeFormat To,
                           int64_t& Result) const = 0;
  // A file's length: no more frames than its last packets reach (the headers' claim checked at
  // Build), and fewer once a seek found the stream ending sooner.
  virtual bool Duration(int64_t& Value) const = 0;
  virtual bool Position(int64_t& Value) const = 0;
  // Seeks in the current time format; returns once the grabber holds the frame there (or a
  // bounded decode failed, which posts EC_ERRORABORT). False for a frame past the last one that
  // decodes, the grabber keeping the frame it held.
  virtual bool SetPosition(int64_t Value) = 0;
  // Decodes Frames more frames forward while paused.
  virtual bool Step(int32_t Frames) = 0;

  // The oldest queued event; false when none is waiting.
  virtual bool GetEvent(int32_t& Code, intptr_t& Param1, intptr_t& Param2) = 0;
  // True once the source reached its end.
  virtual bool Completed() const = 0;

  // The grabber's connected format; false without a grabber or video.
  virtual bool GrabberFormat(TMediaVideoFormat& Format) const = 0;
  // Bytes of the current frame as BGR24 bottom-up rows padded to 4; 0 without a frame.
  virtual int64_t GrabberBufferSize() const = 0;
  // Writes the current frame into Dest (Size bytes); false when Size is not the frame's size
  // or no frame is held.
  virtual bool GrabberBuffer(uint8_t* Dest, int64_t Size) = 0;

  // The video encoder's quality, 0..1 (bit rate chosen from it); false without an encoder.
  virtual bool SetVideoQuality(double Quality) = 0;
  virtual bool VideoQuality(double& Quality) const = 0;
};

std::unique_ptr<TMediaGraph> IECreateMediaGraph();

// ---- devices and encoders -----------------------------------------------------------------------

enum TMediaCategory : uint8_t
{
  mcVideoInput,
  mcAudioInput,
  mcVideoCodec,
  mcAudioCodec
};

// A device or encoder by its friendly name; for codecs Source.Url is the FFmpeg encoder name.
struct TMediaDevice
{
  std::string FriendlyName;
  TMediaSource Source;
};

// Video inputs: the V4L2 capture devices (through the TV4L2Device seam) and the registered
// ones; audio inputs: PulseAudio and ALSA sources and the registered ones; codecs: FFmpeg's
// encoders of that kind.
std::vector<TMediaDevice> IEMediaDevices(TMediaCategory Category);
// Adds a device that the system does not list (a test source such as lavfi's testsrc2).
void IERegisterMediaDevice(TMediaCategory Category, const TMediaDevice& Device);
void IEUnregisterMediaDevices();
