// TIEDirectShow: capture from video devices and playback of media files, with frames grabbed
// into TIEBitmap. The graph is the OS layer's media engine (TMediaGraph over FFmpeg); capture
// formats, inputs, analog standards, the tuner and the device's controls are V4L2 queries
// through the TV4L2Device seam.
//
// Notifications: the streaming thread only posts NewFrameMessage (at most one waiting until
// GetSample takes the frame) and EventMessage to NotifyWindow, with the object's id as the
// second parameter (never its address). A receiver resolves the id with IEDirectShowFromId on
// its own thread and gets nullptr for an object that is gone.
//
// Nothing here raises to the caller: an operation on a piece that does not exist does nothing
// and answers false or 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/iobase/ieiotypes.h"
#include "platform/rtl/lists.h"
#include "platform/system/mediagraph.h"
#include "platform/system/v4l2device.h"
#include "platform/ui/controls.h"

class TIEBitmap;
class TIEDirectShow;

enum TIEDirectShowState : uint8_t
{
  gsStopped,
  gsPaused,
  gsRunning
};
enum TIETimeFormat : uint8_t
{
  tfNone,
  tfFrame,
  tfSample,
  tfField,
  tfByte,
  tfTime
};
enum TIEPropertyPages : uint8_t
{
  iepVideoInput,
  iepAudioInput,
  iepVideoCodec,
  iepAudioCodec,
  iepVideoInputSource,
  iepTuner
};
enum TIEPropertyPagesType : uint8_t
{
  ietFilter,
  ietInput,
  ietOutput
};

// One capability of the capture stream.
struct TIEVideoFormat
{
  std::string Format; // subtype name
  int32_t BitRate = 0;
  std::string VideoStandard;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int32_t GranularityX = 0, GranularityY = 0;
};

// A piece of the graph: its name in the graph and, for devices and compressors, the friendly
// name and what opens it.
struct TIEFilter
{
  std::string Name;
  std::string FriendlyName;
  TMediaSource Source;
};

// The subtype names (36 entries) and their FourCC or RGB codes; SubtypeName gives "" for an
// unknown code, SubtypeFromName the first entry's code for an unknown name.
std::string SubtypeName(uint32_t Subtype);
uint32_t SubtypeFromName(const std::string& Name);
// The names of the analog standard bits present, in table order, joined by blanks.
std::string VideoStandardText(uint32_t Standard);

// The grabber callback: it only posts the owner's new-frame message (coalesced).
class TIESampleGrabberCB
{
public:
  struct TNotify;
  explicit TIESampleGrabberCB(std::shared_ptr<TNotify> Owner) : FOwner(std::move(Owner)) {}
  int32_t SampleCB(double SampleTime, const void* Sample);
  int32_t BufferCB(double SampleTime, const uint8_t* Buffer, int32_t Length);

private:
  std::shared_ptr<TNotify> FOwner;
};

class TIEDirectShow
{
public:
  TIEDirectShow();
  ~TIEDirectShow();
  TIEDirectShow(const TIEDirectShow&) = delete;
  TIEDirectShow& operator=(const TIEDirectShow&) = delete;

  // The object's id in the notifications (never 0, never reused).
  intptr_t Id() const { return FId; }

  // Devices and compressors by friendly name, listed on first request.
  TStringList* GetVideoInputs();
  TStringList* GetAudioInputs();
  TStringList* GetVideoCodecs();
  TStringList* GetAudioCodecs();
  void SetVideoInput(int32_t Index, int32_t Instance = 0);
  void SetAudioInput(int32_t Index, int32_t Instance = 0);
  void SetVideoCodec(int32_t Index);
  void SetAudioCodec(int32_t Index);

  std::string SourceFileName;
  std::string OutputFileName;
  bool GrabFrames = false;
  bool PlayFileAudio = false;
  // Decoder threads of file playback (0: FFmpeg chooses, one thread below 720p; see TMediaGraph).
  int32_t DecoderThreads = 0;

  void Connect();
  void Disconnect();
  bool GetGraphCreated() const { return Graph != nullptr; }
  void Run();
  void Pause();
  void Stop();
  TIEDirectShowState State() const;
  void SetRate(double Value);
  double GetRate() const;
  void SetXTimeFormat(TIETimeFormat Value);
  TIETimeFormat GetXTimeFormat() const;
  int64_t ConvertTimeFormat(int64_t Source, TIETimeFormat SourceFormat, TIETimeFormat TargetFormat) const;
  int64_t GetDuration() const;
  int64_t GetPosition() const;
  // Seeks and waits (bounded) until the frame there is cued; false when it could not be.
  bool SetPosition(int64_t Position);
  bool GetEndOfStream() const;
  bool Step(int32_t Frames);

  // Capture formats of the video input.
  void FillVideoFormats();
  void ClearVideoFormats();
  TIEVideoFormat* GetVideoFormats(int32_t Index);
  int32_t GetVideoFormatsCount() const { return static_cast<int32_t>(VideoFormats.size()); }
  void SetCurrentVideoFormat(int32_t Width, int32_t Height, const std::string& Format);
  void GetCurrentVideoFormat(int32_t& Width, int32_t& Height, std::string& Format);
  int64_t GetAverageTimePerFrame();

  // Inputs of the device (the crossbar), its tuner and the compressor's quality.
  void FillVideoInputSources();
  TStringList* GetVideoInputSources() { return &VideoInputSources; }
  int32_t GetInputSource();
  void SetInputSource(int32_t Index);
  void SetVideoTunerChannel(int32_t Channel);
  int32_t GetVideoTunerChannel();
  bool TunerFindSignal();
  void SetVideoCodecQuality(double Value);
  double GetVideoCodecQuality() const;

  // The graph as text (see the file's format in the source); false when there is no graph or
  // the file cannot be written (an existing file is then left as it was).
  bool SaveGraph(const std::string& FileName);
  // The settings pages of a piece, as our own dialog: with CheckOnly only whether it has any.
  // The capture device's controls, its capture format (output pin), the crossbar's input, the
  // tuner's channel, the compressor's quality, and what the file source reads (read only).
  bool ShowPropertyPages(TIEPropertyPages Which, TIEPropertyPagesType Kind, bool CheckOnly);
  bool ShowFilterPropertyPages(TIEFilter* Filter, bool CheckOnly);
  // Kind ietInput or ietOutput: the pages of the piece's first pin of that side.
  bool ShowPinPropertyPages(TIEFilter* Filter, TIEPropertyPagesType Kind, bool CheckOnly);
  // One setting of a page: a number in Min..Max, one of Choices (Value its index), or a read-only
  // Text; Apply takes the new value when the dialog is closed with OK.
  struct TPropertyItem
  {
    std::string Caption;
    int32_t Min = 0, Max = 0, Value = 0;
    std::vector<std::string> Choices;
    std::string Text;
    std::function<void(int32_t)> Apply;
  };
  std::vector<TPropertyItem> PropertyItems(TIEFilter* Filter, TIEPropertyPagesType Kind);

  // Notifications.
  void SetNotifyWindow(HWND Window, uint32_t NewFrameMessage, uint32_t EventMessage);
  bool GetEventCode(int32_t& Code);
  void GetSample(TIEBitmap* Bitmap);
  // A frame into Bitmap: from Buffer (BufferLength bytes of bottom-up rows padded to 4) or,
  // with Buffer nullptr, from the grabber. A buffer shorter than the frame, a grabber without
  // a frame or an unknown format leave Bitmap as it was.
  void BufferToTIEBitmap(const uint8_t* Buffer, int64_t BufferLength, TIEBitmap* Bitmap);

  // Makes the graphs (tests give a fake); by default the FFmpeg engine.
  std::function<std::unique_ptr<TMediaGraph>()> GraphFactory;
  // Opens V4L2 devices by path (tests give fake ioctls); by default the kernel's.
  std::function<std::unique_ptr<TV4L2Device>(const std::string&)> DeviceFactory;

  // The pieces in the graph (after Connect), as the engine names them.
  std::vector<std::string> GraphPieces() const;

  // ---- fields ----
  TStringList AudioInputs, VideoInputs, VideoCodecs, AudioCodecs;
  std::vector<std::unique_ptr<TIEVideoFormat>> VideoFormats;
  TStringList VideoInputSources;
  std::unique_ptr<TIEFilter> ColorConverterFilter;
  std::unique_ptr<TIEFilter> AudioInputFilter, VideoInputFilter;
  std::unique_ptr<TIEFilter> SourceFilter;
  std::unique_ptr<TIEFilter> VideoCodecFilter, AudioCodecFilter;
  std::unique_ptr<TMediaGraph> Graph;
  // The graph's control, seeking, event, frame-step, grabber and compression sides: the graph
  // itself where it has them, nullptr where it does not.
  TMediaGraph* MediaControl = nullptr;
  TMediaGraph* MediaSeeking = nullptr;
  TMediaGraph* MediaEvent = nullptr;
  TMediaGraph* FrameStep = nullptr;
  TMediaGraph* SampleGrabber = nullptr;
  TMediaGraph* VideoCompression = nullptr;
  // The capture device's stream configuration, crossbar and tuner: its V4L2 device when it
  // has the feature.
  std::unique_ptr<TV4L2Device> StreamConfig;
  TV4L2Device* Crossbar = nullptr;
  TV4L2Device* Tuner = nullptr;
  std::unique_ptr<TIEFilter> CrossbarFilter, TunerFilter;
  std::unique_ptr<TIEFilter> GrabberFilter;
  std::unique_ptr<TIESampleGrabberCB> GrabberCallback;
  std::unique_ptr<TIEFilter> NullRendererFilter;
  HWND NotifyWindow() const;
  uint32_t NewFrameMessage() const;
  uint32_t EventMessage() const;

private:
  // Shows the items as a modal dialog and applies the changed ones on OK; true once shown.
  bool ShowItems(TIEFilter* Filter, TIEPropertyPagesType Kind, std::vector<TPropertyItem> Items);
  void EnumerateDevices(TMediaCategory Category, TStringList& List);
  std::unique_ptr<TIEFilter> BindDevice(TMediaCategory Category, int32_t Index, int32_t Instance);
  std::vector<TMediaDevice> Devices(TMediaCategory Category);
  void CopyBufferToBitmap(const uint8_t* Buffer, int32_t Width, int32_t Height, bool TopDown,
                          TIEBitmap* Bitmap);

  intptr_t FId = 0;
  std::shared_ptr<TIESampleGrabberCB::TNotify> FNotify;
  TIETimeFormat FTimeFormat = tfTime;
  double FQuality = -1;
  int32_t FTunerChannel = 0;
};

class TForm;
// Called with a settings dialog just before it is shown modally (tests answer it from here).
extern std::function<void(TForm*)> IEDShowPropertyPagesShown;

// The live object of an id, or nullptr; call it on the thread that owns the objects.
TIEDirectShow* IEDirectShowFromId(intptr_t Id);
