// TIEDirectShow over the media engine. Connect turns the chosen devices, file and flags into a
// graph plan (source, middle, end), has the engine build it and keeps nothing when the build
// fails. The graph's sides (control, seeking, events, frame step, grabber, compression) are the
// one engine object; the capture device's configuration, inputs and tuner are its V4L2 node.
#include "imaging/acquire/iedshow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iewindowed.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/media.h"

// ---- tables -------------------------------------------------------------------------------------

namespace {
struct TSubtype
{
  uint32_t Code;
  const char* Name;
};

// Entry 0 doubles as the fallback of SubtypeFromName, so the order matters. The count is spelled
// out: removing a row without lowering it leaves a zeroed entry whose null Name the search would
// compare.
const TSubtype kSubtypes[36] = {
    {IEFourCC("CLPL"), "CLPL"},     {IEFourCC("YUYV"), "YUYV"},     {IEFourCC("IYUV"), "IYUV"},
    {IEFourCC("YVU9"), "YVU9"},     {IEFourCC("Y411"), "Y411"},     {IEFourCC("Y41P"), "Y41P"},
    {IEFourCC("YUY2"), "YUY2"},     {IEFourCC("YVYU"), "YVYU"},     {IEFourCC("UYVY"), "UYVY"},
    {IEFourCC("Y211"), "Y211"},     {IEFourCC("YV12"), "YV12"},     {IEFourCC("CLJR"), "CLJR"},
    {IEFourCC("IF09"), "IF09"},     {IEFourCC("CPLA"), "CPLA"},     {IEFourCC("MJPG"), "MJPG"},
    {IEFourCC("TVMJ"), "TVMJ"},     {IEFourCC("WAKE"), "WAKE"},     {IEFourCC("CFCC"), "CFCC"},
    {IEFourCC("IJPG"), "IJPG"},     {IEFourCC("Plum"), "Plum"},     {IEFourCC("DVCS"), "DVCS"},
    {IEFourCC("DVSD"), "DVSD"},     {IEFourCC("MDVF"), "MDVF"},     {kSubtypeRGB1, "RGB1"},
    {kSubtypeRGB4, "RGB4"},         {kSubtypeRGB8, "RGB8"},         {kSubtypeRGB565, "RGB565"},
    {kSubtypeRGB555, "RGB555"},     {kSubtypeRGB24, "RGB24"},       {kSubtypeRGB32, "RGB32"},
    {kSubtypeARGB1555, "ARGB1555"}, {kSubtypeARGB4444, "ARGB4444"}, {kSubtypeARGB32, "ARGB32"},
    {IEFourCC("AYUV"), "AYUV"},     {IEFourCC("AI44"), "AI44"},     {IEFourCC("IA44"), "IA44"},
};

struct TStandard
{
  uint32_t Bit;
  const char* Name;
};

// The "None" row has no bit, so VideoStandardText has to skip it explicitly.
const TStandard kStandards[20] = {
    {0, "None"},           {0x1, "NTSC_M"},      {0x2, "NTSC_M_J"},     {0x4, "NTSC_433"},
    {0x10, "PAL_B"},       {0x20, "PAL_D"},      {0x80, "PAL_H"},       {0x100, "PAL_I"},
    {0x200, "PAL_M"},      {0x400, "PAL_N"},     {0x800, "PAL_60"},     {0x1000, "SECAM_B"},
    {0x2000, "SECAM_D"},   {0x4000, "SECAM_G"},  {0x8000, "SECAM_H"},   {0x10000, "SECAM_K"},
    {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"}, {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"},
};

// Bits per pixel of the uncompressed subtypes (for a capability's bit rate); 0 compressed.
int BitsOf(uint32_t Subtype)
{
  // Planar counts spread the chroma over the pixels: YV12 is 8 bits of luma plus two quarter-size
  // planes, 8 + 2 + 2 = 12, and YVU9 has sixteenth-size planes, 8 + 0.5 + 0.5 = 9.
  switch (Subtype) {
  case kSubtypeRGB24:
    return 24;
  case kSubtypeRGB32:
  case kSubtypeARGB32:
  case IEFourCC("AYUV"):
    return 32;
  case kSubtypeRGB565:
  case kSubtypeRGB555:
  case IEFourCC("YUY2"):
  case IEFourCC("YVYU"):
  case IEFourCC("UYVY"):
    return 16;
  case IEFourCC("IYUV"):
  case IEFourCC("YV12"):
  case IEFourCC("Y411"):
  case IEFourCC("Y41P"):
    return 12;
  case IEFourCC("YVU9"):
    return 9;
  case kSubtypeRGB8:
    return 8;
  default:
    return 0;
  }
}

// Video carriers in hertz of the broadcast channels: the American table for the M standards,
// the European (CCIR) one for the others; 0 for a channel the table does not have.
int64_t ChannelHz(int32_t Channel, bool American)
{
  const int64_t mhz = 1000000, k250 = 250000;
  if (American) {
    // The ranges are split where the spacing breaks: channel 4 is 55.25 + 12 = 67.25 MHz, but
    // channel 5 is 77.25, not 73.25.
    if (Channel >= 2 && Channel <= 4) return 55 * mhz + k250 + 6 * mhz * (Channel - 2);
    if (Channel >= 5 && Channel <= 6) return 77 * mhz + k250 + 6 * mhz * (Channel - 5);
    if (Channel >= 7 && Channel <= 13) return 175 * mhz + k250 + 6 * mhz * (Channel - 7);
    if (Channel >= 14 && Channel <= 69) return 471 * mhz + k250 + 6 * mhz * (Channel - 14);
    return 0;
  }
  // Steps are 7 MHz up to channel 12 and 8 MHz from 21, so channel 22 is 479.25 MHz. Channels 13
  // to 20 fall in the gap and give 0, which SetVideoTunerChannel refuses.
  if (Channel >= 2 && Channel <= 4) return 48 * mhz + k250 + 7 * mhz * (Channel - 2);
  if (Channel >= 5 && Channel <= 12) return 175 * mhz + k250 + 7 * mhz * (Channel - 5);
  if (Channel >= 21 && Channel <= 69) return 471 * mhz + k250 + 8 * mhz * (Channel - 21);
  return 0;
}

// Guards gLive and gNextId. Window messages carry an id rather than a pointer, so a message that
// arrives after its graph is destroyed finds no entry.
std::mutex gLiveMx;
std::map<intptr_t, TIEDirectShow*> gLive;
// Starts at 1 and only grows, so an old id does not come to mean a newer graph, and 0 stays free
// for "none".
intptr_t gNextId = 1;
} // namespace

std::string SubtypeName(uint32_t Subtype)
{
  for (const TSubtype& s : kSubtypes) {
    if (s.Code == Subtype) {
      return s.Name;
    }
  }
  return "";
}

// The match is exact, case included. An unknown name gives the first table entry rather than an
// error, so a caller cannot tell the two apart.
uint32_t SubtypeFromName(const std::string& Name)
{
  for (const TSubtype& s : kSubtypes) {
    if (Name == s.Name) {
      return s.Code;
    }
  }
  return kSubtypes[0].Code;
}

// Names come in table order, not in order of request: 0x3 gives "NTSC_M NTSC_M_J". Bits without a
// row are dropped, and a mask with no known bit gives an empty text.
std::string VideoStandardText(uint32_t Standard)
{
  std::string text;
  for (const TStandard& s : kStandards) {
    if (s.Bit != 0 && (Standard & s.Bit) != 0) {
      if (!text.empty()) text += ' ';
      text += s.Name;
    }
  }
  return text;
}

// ---- notifications ------------------------------------------------------------------------------

struct TIESampleGrabberCB::TNotify
{
  // Guards the window and its message numbers, which the owner may change while the engine posts.
  // FramePosted is atomic because it is also cleared without this lock.
  std::mutex Mx;
  HWND Window = 0;
  uint32_t NewFrame = 0, Event = 0;
  intptr_t Id = 0;
  // A new-frame message waits in the queue: no other is posted until GetSample runs.
  std::atomic<bool> FramePosted{false};

  // Posting happens under the lock, so once SetNotifyWindow has returned no event goes to the
  // previous window. Unlike frames, events are not merged: each call posts one message.
  void PostEvent()
  {
    std::lock_guard<std::mutex> lock(Mx);
    if (Window != 0) {
      IEPostToWindow(Window, Event, 0, Id);
    }
  }
};

int32_t TIESampleGrabberCB::SampleCB(double, const void*)
{
  return 0;
}

// Only announces that a frame exists; the arguments are unused, and the pixels are fetched later
// through GetSample.
int32_t TIESampleGrabberCB::BufferCB(double, const uint8_t*, int32_t)
{
  TNotify& n = *FOwner;
  std::lock_guard<std::mutex> lock(n.Mx);
  // The window is tested first, so the flag is not raised when there is nobody to tell. The
  // exchange lets just one caller post, and a failed post lowers the flag again, or no later frame
  // would be announced.
  if (n.Window != 0 && !n.FramePosted.exchange(true) && !IEPostToWindow(n.Window, n.NewFrame, 0, n.Id)) {
    n.FramePosted = false;
  }
  return 0;
}

// The lock covers the lookup only. The caller must make sure that the graph is not destroyed while
// it uses the pointer.
TIEDirectShow* IEDirectShowFromId(intptr_t Id)
{
  std::lock_guard<std::mutex> lock(gLiveMx);
  const auto it = gLive.find(Id);
  return it != gLive.end() ? it->second : nullptr;
}

// ---- lifecycle ------------------------------------------------------------------------------------

TIEDirectShow::TIEDirectShow() : FNotify(std::make_shared<TIESampleGrabberCB::TNotify>())
{
  // Captures nothing and looks the id up at each call, so it depends on no particular instance and
  // may be assigned again by every constructor.
  IEDShowGraphLive = [](intptr_t Id) {
    TIEDirectShow* graph = IEDirectShowFromId(Id);
    return graph != nullptr && graph->GetGraphCreated();
  };
  // Connect calls the factories through these members, so a replacement takes effect at the next
  // Connect. An empty GraphFactory counts as a failed build.
  GraphFactory = [] { return IECreateMediaGraph(); };
  DeviceFactory = [](const std::string& Path) { return IEOpenV4L2Device(Path); };
  std::lock_guard<std::mutex> lock(gLiveMx);
  FId = gNextId++;
  gLive[FId] = this;
  FNotify->Id = FId;
}

TIEDirectShow::~TIEDirectShow()
{
  {
    // Unregistered first, so a late message cannot reach a graph being torn down. The inner scope
    // frees the lock before Disconnect, so lookups of other graphs do not wait for the engine to
    // stop.
    std::lock_guard<std::mutex> lock(gLiveMx);
    gLive.erase(FId);
  }
  Disconnect();
  ClearVideoFormats();
}

HWND TIEDirectShow::NotifyWindow() const
{
  std::lock_guard<std::mutex> lock(FNotify->Mx);
  return FNotify->Window;
}

uint32_t TIEDirectShow::NewFrameMessage() const
{
  std::lock_guard<std::mutex> lock(FNotify->Mx);
  return FNotify->NewFrame;
}

uint32_t TIEDirectShow::EventMessage() const
{
  std::lock_guard<std::mutex> lock(FNotify->Mx);
  return FNotify->Event;
}

void TIEDirectShow::SetNotifyWindow(HWND Window, uint32_t NewFrameMessage, uint32_t EventMessage)
{
  // All three change together, so a poster cannot pair a new window with an old message number.
  // Connect installs the frame callback only if a window is already set: one set later receives
  // events, but no frame notices until the next Connect.
  std::lock_guard<std::mutex> lock(FNotify->Mx);
  FNotify->Window = Window;
  FNotify->NewFrame = NewFrameMessage;
  FNotify->Event = EventMessage;
}

// ---- devices ---------------------------------------------------------------------------------------

std::vector<TMediaDevice> TIEDirectShow::Devices(TMediaCategory Category)
{
  std::vector<TMediaDevice> list;
  if (Category == mcVideoInput) {
    for (const std::string& path : IEV4L2DevicePaths()) {
      std::string card;
      // Each node is opened just to be asked. One that does not open or does not answer as a
      // capture device is skipped, and a nameless card is listed by its path.
      if (auto dev = DeviceFactory(path); dev != nullptr && IEV4L2QueryCapture(*dev, card)) {
        list.push_back(TMediaDevice{card.empty() ? path : card, TMediaSource{"v4l2", path, {}}});
      }
    }
  }
  for (TMediaDevice& d : IEMediaDevices(Category)) {
    list.push_back(std::move(d));
  }
  return list;
}

void TIEDirectShow::EnumerateDevices(TMediaCategory Category, TStringList& List)
{
  List.Clear();
  for (const TMediaDevice& d : Devices(Category)) {
    List.Add(d.FriendlyName);
  }
}

TStringList* TIEDirectShow::GetVideoInputs()
{
  // Filled at first use and kept while it has entries; an empty list is searched again at each
  // call. The other three lists work the same way. The pointer refers to this object's own member,
  // so the caller must not free it.
  if (VideoInputs.Count() == 0) {
    EnumerateDevices(mcVideoInput, VideoInputs);
  }
  return &VideoInputs;
}

TStringList* TIEDirectShow::GetAudioInputs()
{
  if (AudioInputs.Count() == 0) {
    EnumerateDevices(mcAudioInput, AudioInputs);
  }
  return &AudioInputs;
}

TStringList* TIEDirectShow::GetVideoCodecs()
{
  if (VideoCodecs.Count() == 0) {
    EnumerateDevices(mcVideoCodec, VideoCodecs);
  }
  return &VideoCodecs;
}

TStringList* TIEDirectShow::GetAudioCodecs()
{
  if (AudioCodecs.Count() == 0) {
    EnumerateDevices(mcAudioCodec, AudioCodecs);
  }
  return &AudioCodecs;
}

// The Instance-th device (0 the first) named like entry Index of the category's list.
std::unique_ptr<TIEFilter> TIEDirectShow::BindDevice(TMediaCategory Category, int32_t Index, int32_t Instance)
{
  // Index refers to the cached list the caller has seen, while the device comes from a fresh
  // search by name. A device added or removed meanwhile therefore cannot shift the choice to a
  // differently named one; one that has gone gives null.
  TStringList* list = Category == mcVideoInput   ? GetVideoInputs()
                      : Category == mcAudioInput ? GetAudioInputs()
                      : Category == mcVideoCodec ? GetVideoCodecs()
                                                 : GetAudioCodecs();
  if (Index < 0 || Index >= list->Count() || Instance < 0) {
    return nullptr;
  }
  const std::string name = list->Strings(Index);
  int32_t seen = 0;
  for (const TMediaDevice& d : Devices(Category)) {
    // The counter moves only on a name match: with two cameras called "Cam", Instance 1 passes the
    // first (seen goes from 0 to 1) and takes the second.
    if (d.FriendlyName == name && seen++ == Instance) {
      return std::make_unique<TIEFilter>(TIEFilter{"", d.FriendlyName, d.Source});
    }
  }
  return nullptr;
}

void TIEDirectShow::SetVideoInput(int32_t Index, int32_t Instance)
{
  // A negative index clears the choice, while one that cannot be bound leaves the earlier choice
  // in place. Either way a built graph is unaffected until Connect runs again. The other three
  // setters follow the same rule.
  if (Index < 0) {
    VideoInputFilter.reset();
  } else if (auto f = BindDevice(mcVideoInput, Index, Instance)) {
    VideoInputFilter = std::move(f);
  }
}

void TIEDirectShow::SetAudioInput(int32_t Index, int32_t Instance)
{
  if (Index < 0) {
    AudioInputFilter.reset();
  } else if (auto f = BindDevice(mcAudioInput, Index, Instance)) {
    AudioInputFilter = std::move(f);
  }
}

void TIEDirectShow::SetVideoCodec(int32_t Index)
{
  if (Index < 0) {
    VideoCodecFilter.reset();
  } else if (auto f = BindDevice(mcVideoCodec, Index, 0)) {
    VideoCodecFilter = std::move(f);
  }
}

void TIEDirectShow::SetAudioCodec(int32_t Index)
{
  if (Index < 0) {
    AudioCodecFilter.reset();
  } else if (auto f = BindDevice(mcAudioCodec, Index, 0)) {
    AudioCodecFilter = std::move(f);
  }
}

// ---- the graph -------------------------------------------------------------------------------------

void TIEDirectShow::Connect()
{
  // The old graph goes first, so it no longer holds the devices and files the new one may need.
  // Disconnect keeps the chosen inputs and codecs, which are read below.
  Disconnect();
  TMediaGraphPlan plan;
  plan.DecoderThreads = DecoderThreads;
  if (VideoInputFilter) {
    VideoInputFilter->Name = "VideoCapture";
    plan.VideoInput = VideoInputFilter->Source;
  }
  if (AudioInputFilter) {
    AudioInputFilter->Name = "AudioCapture";
    plan.AudioInput = AudioInputFilter->Source;
  }
  if (!SourceFileName.empty()) {
    SourceFilter = std::make_unique<TIEFilter>(TIEFilter{"FileFilter", SourceFileName, {}});
    plan.SourceFile = SourceFileName;
  }
  if (VideoCodecFilter) {
    VideoCodecFilter->Name = "VideoCodec";
    plan.VideoEncoder = VideoCodecFilter->Source.Url;
  }
  if (AudioCodecFilter) {
    AudioCodecFilter->Name = "AudioCodec";
    plan.AudioEncoder = AudioCodecFilter->Source.Url;
  }
  if (!OutputFileName.empty()) {
    const std::string ext = ExtractFileExtLower(OutputFileName);
    // The extension alone picks the container: "clip.AVI" gives mmAVI, while "clip.mp4" gives
    // mmNone, which leaves OutputFile unset and adds the null renderer below.
    plan.Muxer = ext == ".avi" ? mmAVI : ext == ".asf" ? mmASF : mmNone;
    if (plan.Muxer != mmNone) {
      plan.OutputFile = OutputFileName;
    }
  }
  // Choosing a video codec rules out the grabber even when GrabFrames is set, so GetSample then
  // leaves its bitmap alone.
  if (!VideoCodecFilter) {
    ColorConverterFilter = std::make_unique<TIEFilter>(TIEFilter{"ColorConverter", "", {}});
    if (GrabFrames) {
      GrabberFilter = std::make_unique<TIEFilter>(TIEFilter{"SampleGrabber", "", {}});
      plan.Grab = true;
      if (NotifyWindow() != 0) {
        GrabberCallback = std::make_unique<TIESampleGrabberCB>(FNotify);
        // The plan holds a bare pointer to the callback, so GrabberCallback must outlive the
        // graph. Disconnect destroys them in that order.
        TIESampleGrabberCB* cb = GrabberCallback.get();
        plan.OnNewFrame = [cb] { cb->BufferCB(0, nullptr, 0); };
      }
    }
  }
  if (plan.Muxer == mmNone) {
    NullRendererFilter = std::make_unique<TIEFilter>(TIEFilter{"NullRenderer", "", {}});
  }
  plan.PlayFileAudio = PlayFileAudio;
  // The closure shares the notify state instead of capturing this, so the state lives as long as
  // the closure does.
  auto notify = FNotify;
  plan.OnEvent = [notify] { notify->PostEvent(); };

  // Held locally until Build succeeds, so the member pointers never refer to a half-built graph.
  std::unique_ptr<TMediaGraph> graph = GraphFactory ? GraphFactory() : nullptr;
  std::string error;
  if (graph == nullptr || !graph->Build(plan, error)) {
    // A graph that cannot carry its streams is no graph: nothing of it is kept.
    graph.reset();
    // Clears the filters and the callback made above. The local graph had to go before this,
    // because its plan may still point to that callback.
    Disconnect();
    return;
  }
  Graph = std::move(graph);
  // These are views of the one object Graph owns. The other methods test them for null to learn
  // whether a graph, a grabber or an encoder is there.
  MediaControl = MediaSeeking = MediaEvent = FrameStep = Graph.get();
  SampleGrabber = plan.Grab ? Graph.get() : nullptr;
  VideoCompression = VideoCodecFilter ? Graph.get() : nullptr;
  // A new graph starts without the quality accepted by an earlier one, so it is handed over again;
  // a negative value means there is none to pass on.
  if (FQuality >= 0 && VideoCompression != nullptr) {
    VideoCompression->SetVideoQuality(FQuality);
  }
  if (VideoInputFilter && VideoInputFilter->Source.Format == "v4l2" && DeviceFactory) {
    // A handle of its own on the capture node, beside the one in the graph. Crossbar and Tuner
    // merely point to it, and are set only when the node reports inputs or a tuner.
    StreamConfig = DeviceFactory(VideoInputFilter->Source.Url);
    if (StreamConfig != nullptr) {
      if (!IEV4L2Inputs(*StreamConfig).empty()) {
        Crossbar = StreamConfig.get();
        CrossbarFilter =
            std::make_unique<TIEFilter>(TIEFilter{"Crossbar", VideoInputFilter->FriendlyName, {}});
      }
      if (IEV4L2HasTuner(*StreamConfig)) {
        Tuner = StreamConfig.get();
        TunerFilter = std::make_unique<TIEFilter>(TIEFilter{"Tuner", VideoInputFilter->FriendlyName, {}});
      }
    }
  }
  // Both need StreamConfig and Crossbar settled. They run for a file graph too, where they empty
  // the lists left by an earlier device; Disconnect alone does not clear them.
  FillVideoFormats();
  FillVideoInputSources();
}

void TIEDirectShow::Disconnect()
{
  // The graph must be stopped and destroyed before GrabberCallback below, which its frame closure
  // calls through a bare pointer.
  if (Graph != nullptr && Graph->State() != mgsStopped) {
    Graph->Stop();
  }
  Graph.reset();
  MediaControl = MediaSeeking = MediaEvent = FrameStep = SampleGrabber = VideoCompression = nullptr;
  Crossbar = Tuner = nullptr;
  StreamConfig.reset();
  CrossbarFilter.reset();
  TunerFilter.reset();
  ColorConverterFilter.reset();
  SourceFilter.reset();
  GrabberFilter.reset();
  NullRendererFilter.reset();
  GrabberCallback.reset();
  // A notice still queued for the old graph may never be answered by GetSample; left raised, the
  // flag would silence the next graph.
  FNotify->FramePosted = false;
}

std::vector<std::string> TIEDirectShow::GraphPieces() const
{
  return Graph != nullptr ? Graph->Pieces() : std::vector<std::string>{};
}

void TIEDirectShow::Run()
{
  if (MediaControl != nullptr) {
    MediaControl->Run();
  }
}

void TIEDirectShow::Pause()
{
  if (MediaControl != nullptr) {
    MediaControl->Pause();
  }
}

void TIEDirectShow::Stop()
{
  if (MediaControl != nullptr) {
    MediaControl->Stop();
  }
}

TIEDirectShowState TIEDirectShow::State() const
{
  // No graph reads as stopped, so callers need no separate test.
  if (MediaControl == nullptr) {
    return gsStopped;
  }
  switch (MediaControl->State()) {
  case mgsPaused:
    return gsPaused;
  case mgsRunning:
    return gsRunning;
  default:
    return gsStopped;
  }
}

void TIEDirectShow::SetRate(double Value)
{
  // Only a finite, positive rate reaches the graph (an infinite one would stall the clock).
  if (!std::isfinite(Value) || Value <= 0) return;
  if (MediaSeeking != nullptr) {
    MediaSeeking->SetRate(Value);
  }
}

double TIEDirectShow::GetRate() const
{
  // SetRate refuses 0, so here it can stand for "no graph".
  return MediaSeeking != nullptr ? MediaSeeking->Rate() : 0;
}

namespace {
// tfNone stands for the format in use, passed as Current. For an unknown value Result stays
// unwritten, so it may be read only after true.
bool ToMedia(TIETimeFormat Format, TMediaTimeFormat Current, TMediaTimeFormat& Result)
{
  switch (Format) {
  case tfNone:
    Result = Current;
    return true;
  case tfFrame:
    Result = mtfFrame;
    return true;
  case tfTime:
    Result = mtfTime;
    return true;
  default:
    return false;
  }
}
} // namespace

void TIEDirectShow::SetXTimeFormat(TIETimeFormat Value)
{
  TMediaTimeFormat f;
  if (MediaSeeking != nullptr && Value != tfNone && ToMedia(Value, mtfTime, f)) {
    MediaSeeking->SetTimeFormat(f);
  }
}

TIETimeFormat TIEDirectShow::GetXTimeFormat() const
{
  if (MediaSeeking == nullptr) {
    return tfNone;
  }
  return MediaSeeking->TimeFormat() == mtfFrame ? tfFrame : tfTime;
}

int64_t TIEDirectShow::ConvertTimeFormat(int64_t Source, TIETimeFormat SourceFormat,
                                         TIETimeFormat TargetFormat) const
{
  TMediaTimeFormat from, to;
  int64_t result = 0;
  // The order carries the safety of the later tests: the null check precedes TimeFormat, and from
  // and to are set before ConvertTime reads them. A failure gives 0, the same as a genuine result
  // of 0.
  if (MediaSeeking == nullptr || !ToMedia(SourceFormat, MediaSeeking->TimeFormat(), from) ||
      !ToMedia(TargetFormat, MediaSeeking->TimeFormat(), to) ||
      !MediaSeeking->ConvertTime(Source, from, to, result)) {
    return 0;
  }
  return result;
}

int64_t TIEDirectShow::GetDuration() const
{
  int64_t v = 0;
  return MediaSeeking != nullptr && MediaSeeking->Duration(v) ? v : 0;
}

int64_t TIEDirectShow::GetPosition() const
{
  int64_t v = 0;
  return MediaSeeking != nullptr && MediaSeeking->Position(v) ? v : 0;
}

bool TIEDirectShow::SetPosition(int64_t Position)
{
  return MediaSeeking != nullptr && MediaSeeking->SetPosition(Position);
}

bool TIEDirectShow::GetEndOfStream() const
{
  // Without a graph the stream counts as ended, so a loop waiting for the end does not wait for
  // ever.
  return MediaEvent == nullptr || MediaEvent->Completed();
}

bool TIEDirectShow::Step(int32_t Frames)
{
  return FrameStep != nullptr && FrameStep->Step(Frames);
}

bool TIEDirectShow::GetEventCode(int32_t& Code)
{
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  // Takes one event per call and drops its two parameters, so a caller drains the queue by calling
  // until false. Code is written only on success.
  if (MediaEvent == nullptr || !MediaEvent->GetEvent(code, p1, p2)) {
    return false;
  }
  Code = code;
  return true;
}

// ---- capture formats, inputs, tuner --------------------------------------------------------------

void TIEDirectShow::ClearVideoFormats()
{
  VideoFormats.clear();
}

TIEVideoFormat* TIEDirectShow::GetVideoFormats(int32_t Index)
{
  // The format stays owned by the list. The pointer dies at the next refill, which Connect does,
  // and so may SetCurrentVideoFormat.
  return Index >= 0 && Index < GetVideoFormatsCount() ? VideoFormats[size_t(Index)].get() : nullptr;
}

void TIEDirectShow::FillVideoFormats()
{
  ClearVideoFormats();
  if (StreamConfig == nullptr) {
    return;
  }
  const std::string standard = VideoStandardText(IEStandardFromV4L2(IEV4L2Standards(*StreamConfig)));
  const int64_t perFrame = IEV4L2TimePerFrame(*StreamConfig);
  for (const TV4L2FrameSize& s : IEV4L2Formats(*StreamConfig)) {
    auto f = std::make_unique<TIEVideoFormat>();
    const uint32_t subtype = IESubtypeFromV4L2(s.PixelFormat);
    f->Format = SubtypeName(subtype);
    const int64_t bits = int64_t(BitsOf(subtype)) * s.MaxWidth * s.MaxHeight;
    // Frame time is in units of 100 ns, hence the 10000000. YUY2 at 640 x 480 is 4915200 bits a
    // frame; with 333333 units per frame that makes 147456147 bits a second. Large formats are
    // capped at INT32_MAX, and an unknown frame time gives 0 instead of a division by zero.
    f->BitRate = perFrame > 0 ? int32_t(std::min<int64_t>(bits * 10000000 / perFrame, INT32_MAX)) : 0;
    f->VideoStandard = standard;
    f->MinWidth = s.MinWidth;
    f->MinHeight = s.MinHeight;
    f->MaxWidth = s.MaxWidth;
    f->MaxHeight = s.MaxHeight;
    f->GranularityX = s.StepX;
    f->GranularityY = s.StepY;
    VideoFormats.push_back(std::move(f));
  }
}

void TIEDirectShow::SetCurrentVideoFormat(int32_t Width, int32_t Height, const std::string& Format)
{
  if (StreamConfig == nullptr) {
    return;
  }
  int32_t w = 0, h = 0;
  uint32_t pixel = 0;
  // Read for the pixel format alone: with an empty Format the device keeps the one it has, and
  // only the size changes.
  if (!IEV4L2GetFormat(*StreamConfig, w, h, pixel)) {
    return;
  }
  if (!Format.empty()) {
    pixel = IEV4L2FromSubtype(SubtypeFromName(Format));
  }
  // The device must accept the format before the options change, so a refused one does not reach
  // the next graph.
  if (!IEV4L2SetFormat(*StreamConfig, Width, Height, pixel) || !VideoInputFilter) {
    return;
  }
  // The capture demuxer sets its format when it opens: a stopped graph is built again with it.
  auto& options = VideoInputFilter->Source.Options;
  options["video_size"] = std::to_string(Width) + "x" + std::to_string(Height);
  if (!Format.empty()) {
    const char* name = IEV4L2DemuxerFormat(pixel);
    if (name != nullptr) {
      options["input_format"] = name;
    } else {
      // A name left from an earlier choice would contradict the format just set, so the demuxer is
      // left to choose.
      options.erase("input_format");
    }
  }
  // A running or paused graph is not interrupted; it keeps its format, and the options wait for
  // the next Connect.
  if (State() == gsStopped) {
    Connect();
  }
}

void TIEDirectShow::GetCurrentVideoFormat(int32_t& Width, int32_t& Height, std::string& Format)
{
  // The device's answer comes first, the grabber's serves when there is no device. The grabber
  // branch leaves Format alone, and a failure leaves all three arguments as they were.
  if (StreamConfig != nullptr) {
    int32_t w = 0, h = 0;
    uint32_t pixel = 0;
    if (IEV4L2GetFormat(*StreamConfig, w, h, pixel)) {
      Width = w;
      Height = h;
      Format = SubtypeName(IESubtypeFromV4L2(pixel));
    }
  } else if (SampleGrabber != nullptr) {
    TMediaVideoFormat f;
    if (SampleGrabber->GrabberFormat(f)) {
      Width = f.Width;
      Height = std::abs(f.Height);
    }
  }
}

int64_t TIEDirectShow::GetAverageTimePerFrame()
{
  if (StreamConfig != nullptr) {
    return IEV4L2TimePerFrame(*StreamConfig);
  }
  TMediaVideoFormat f;
  if (SampleGrabber != nullptr && SampleGrabber->GrabberFormat(f)) {
    return f.AvgTimePerFrame;
  }
  return 0;
}

void TIEDirectShow::FillVideoInputSources()
{
  VideoInputSources.Clear();
  if (Crossbar != nullptr) {
    for (const std::string& name : IEV4L2Inputs(*Crossbar)) {
      VideoInputSources.Add(name);
    }
  }
}

int32_t TIEDirectShow::GetInputSource()
{
  // A negative answer from the device becomes 0, so 0 means the first input, no crossbar or a
  // failed query alike.
  return Crossbar != nullptr ? std::max(IEV4L2GetInput(*Crossbar), 0) : 0;
}

void TIEDirectShow::SetInputSource(int32_t Index)
{
  if (Crossbar != nullptr && IEV4L2SetInput(*Crossbar, Index) && VideoInputFilter) {
    // Recorded only after the device accepted it, so that a graph built again opens on the same
    // input.
    VideoInputFilter->Source.Options["channel"] = std::to_string(Index);
  }
}

void TIEDirectShow::SetVideoTunerChannel(int32_t Channel)
{
  if (Tuner == nullptr) {
    return;
  }
  const uint32_t standard = IEStandardFromV4L2(IEV4L2GetStandard(*Tuner));
  // True only if at least one of NTSC_M, NTSC_M_J, NTSC_433 and PAL_M is set and nothing else: 0x3
  // is American, while 0x11 (with PAL_B) and 0 use the European table.
  const bool american =
      (standard & (0x1 | 0x2 | 0x4 | 0x200)) != 0 && (standard & ~uint32_t(0x1 | 0x2 | 0x4 | 0x200)) == 0;
  const int64_t hz = ChannelHz(Channel, american);
  // The channel is remembered only once the tuner took its frequency; an unknown or refused one
  // leaves the former channel in force.
  if (hz > 0 && IEV4L2SetFrequencyHz(*Tuner, hz)) {
    FTunerChannel = Channel;
  }
}

int32_t TIEDirectShow::GetVideoTunerChannel()
{
  return Tuner != nullptr ? FTunerChannel : 0;
}

bool TIEDirectShow::TunerFindSignal()
{
  if (Tuner == nullptr || FTunerChannel == 0) {
    return false;
  }
  // Tunes again first, since the signal is read for whatever frequency the device is on. Only an
  // answer of exactly 1 counts as found.
  SetVideoTunerChannel(FTunerChannel);
  return IEV4L2Signal(*Tuner) == 1;
}

void TIEDirectShow::SetVideoCodecQuality(double Value)
{
  // Kept for later graphs only if the present encoder accepts it. Without a graph that has a video
  // codec the value is dropped, so this belongs after Connect.
  if (VideoCompression != nullptr && VideoCompression->SetVideoQuality(Value)) {
    FQuality = Value;
  }
}

double TIEDirectShow::GetVideoCodecQuality() const
{
  double q = 0;
  return VideoCompression != nullptr && VideoCompression->VideoQuality(q) ? q : 0;
}

// ---- saving the graph -----------------------------------------------------------------------------

// The text form: a first line "media graph 1", then one "key=value" line per setting and one
// "piece=role:name" line per piece in path order.
bool TIEDirectShow::SaveGraph(const std::string& FileName)
{
  if (Graph == nullptr || FileName.empty()) {
    return false;
  }
  std::string text = "media graph 1\n";
  auto line = [&](const char* Key, const std::string& Value) {
    // Unset values write no line at all, so a key that is absent means "not set".
    if (!Value.empty()) {
      text += std::string(Key) + "=" + Value + "\n";
    }
  };
  line("video-input", VideoInputFilter ? VideoInputFilter->FriendlyName : "");
  line("audio-input", AudioInputFilter ? AudioInputFilter->FriendlyName : "");
  line("source-file", SourceFileName);
  line("video-codec", VideoCodecFilter ? VideoCodecFilter->Source.Url : "");
  line("audio-codec", AudioCodecFilter ? AudioCodecFilter->Source.Url : "");
  line("output-file", OutputFileName);
  for (const std::string& p : Graph->Pieces()) {
    line("piece", p);
  }
  // Written beside the target, so the rename stays within one file system and replaces the file in
  // one step. The process id keeps two programs saving the same name apart.
  const std::string temp = FileName + ".part" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because buffered text may fail to reach the disk only now, and the
    // destructor would not report it.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), FileName.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// ---- frames into bitmaps ---------------------------------------------------------------------------

void TIEDirectShow::GetSample(TIEBitmap* Bitmap)
{
  BufferToTIEBitmap(nullptr, 0, Bitmap);
}

void TIEDirectShow::CopyBufferToBitmap(const uint8_t* Buffer, int32_t Width, int32_t Height, bool TopDown,
                                       TIEBitmap* Bitmap)
{
  const int64_t row = DIBRowBytes(Width, 24);
  // A bottom-up buffer matches the bitmap's memory when the row lengths agree, so one copy
  // starting at the last row, the lowest address, moves the whole picture. The bitmap must already
  // be Width x Height in 24 bits.
  if (!TopDown && Bitmap->Location() == ieMemory && Bitmap->GetRowLen() == row) {
    std::memcpy(Bitmap->GetScanLine(Height - 1), Buffer, size_t(row) * size_t(Height));
    return;
  }
  for (int32_t k = 0; k < Height; ++k) {
    const int32_t y = TopDown ? k : Height - 1 - k;
    std::memcpy(Bitmap->GetScanLine(y), Buffer + int64_t(row) * k, size_t(Width) * 3);
  }
}

void TIEDirectShow::BufferToTIEBitmap(const uint8_t* Buffer, int64_t BufferLength, TIEBitmap* Bitmap)
{
  // Done before any early return, or a call that yields no picture would stop further notices.
  FNotify->FramePosted = false; // the next frame may be announced again
  TMediaVideoFormat format;
  if (SampleGrabber == nullptr || Bitmap == nullptr || !SampleGrabber->GrabberFormat(format)) {
    return;
  }
  // A negative height means top-down rows; either way the rows are padded to 4 bytes.
  const int32_t w = format.Width;
  const bool topDown = format.Height < 0;
  // INT32_MIN has no positive counterpart for abs to return, so it becomes 0 and is refused by the
  // next test.
  const int32_t h = format.Height == INT32_MIN ? 0 : std::abs(format.Height);
  if (w <= 0 || h <= 0 || w > IEMaxVideoSide || h > IEMaxVideoSide) {
    return;
  }
  const int64_t size = DIBRowBytes(w, 24) * h;
  std::vector<uint8_t> temp;
  if (Buffer != nullptr) {
    if (BufferLength < size) {
      return;
    }
  } else {
    if (SampleGrabber->GrabberBufferSize() != size) {
      return; // no frame yet, or one of another size
    }
    // When size, format and row length all agree, the grabber writes straight into the bitmap and
    // the temporary copy is saved.
    const bool straight = !topDown && Bitmap->Location() == ieMemory && Bitmap->GetPixelFormat() == ie24RGB &&
                          Bitmap->GetWidth() == w && Bitmap->GetHeight() == h &&
                          Bitmap->GetRowLen() == DIBRowBytes(w, 24);
    if (straight) {
      SampleGrabber->GrabberBuffer(static_cast<uint8_t*>(Bitmap->GetScanLine(h - 1)), size);
      return;
    }
    // Grabbing aside first means a failed grab leaves the bitmap untouched.
    temp.resize(size_t(size));
    if (!SampleGrabber->GrabberBuffer(temp.data(), size)) {
      return;
    }
    Buffer = temp.data();
  }
  if (Bitmap->Location() == ieFile) {
    Bitmap->SetLocation(ieMemory);
  }
  // Reallocated only on a mismatch, so a run of equal frames reuses the same storage.
  if (Bitmap->GetPixelFormat() != ie24RGB || Bitmap->GetWidth() != w || Bitmap->GetHeight() != h) {
    Bitmap->Allocate(w, h, ie24RGB);
  }
  CopyBufferToBitmap(Buffer, w, h, topDown, Bitmap);
}
