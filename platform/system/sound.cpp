// The sound device: sinks (a PulseAudio stream, or silence at real-time pace), the sink factory
// tests replace, TSoundPlayer (one file played on a thread of its own) and PlaySound. The
// player writes blocks of about 50 ms; a stop flushes the sink, which ends a write waiting on it.
#include "platform/system/sound.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/rtl/sysutils.h"

std::string SoundErrorText(int32_t Code)
{
  switch (Code) {
  case sndErrInvalidDeviceId:
    return "Invalid device ID. Use the ID given to the device when the device was opened";
  case sndErrHardware:
    return "The sound device is not ready or cannot be reached";
  case sndErrFileNotFound:
    return "Cannot find the specified file. Make sure the path and filename are correct";
  case sndErrExtensionNotFound:
    return "Cannot determine the device type from the given filename extension";
  case sndErrInvalidFile:
    return "The specified file cannot be played on the specified device";
  case sndErrFileRead:
    return "A problem occurred in reading the specified file";
  default:
    return {};
  }
}

std::unique_ptr<TSoundDecoder> OpenSoundDecoder(const std::string& FileName)
{
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec))
    throw ESoundError(sndErrFileNotFound, SoundErrorText(sndErrFileNotFound) + ": " + FileName);
  const std::string ext = ExtractFileExtLower(FileName);
  if (ext == ".wav") return OpenWaveDecoder(FileName);
  if (ext == ".mp3") return OpenMp3Decoder(FileName);
  throw ESoundError(sndErrExtensionNotFound, SoundErrorText(sndErrExtensionNotFound) + ": " + FileName);
}

// ---- sinks ------------------------------------------------------------------------------------

namespace {
class TSilentSink : public TSoundSink
{
public:
  void Start(const TSoundFormat& Format) override
  {
    {
      std::lock_guard lock(FLock);
      FRate = Format.SampleRate;
    }
    Flush();
  }
  void Write(const int16_t*, size_t Frames) override
  {
    std::chrono::steady_clock::time_point until;
    {
      std::lock_guard lock(FLock);
      FFrames += static_cast<int64_t>(Frames);
      until = FStart + std::chrono::microseconds(FFrames * 1000000 / std::max(FRate, 1));
    }
    std::this_thread::sleep_until(until);
  }
  void Drain() override {}
  void Flush() override
  {
    std::lock_guard lock(FLock);
    FStart = std::chrono::steady_clock::now();
    FFrames = 0;
    if (FPausedAt != std::chrono::steady_clock::time_point{})
      FPausedAt = FStart; // still paused: the pause counts from here
  }
  // The pace resumes where it stopped, so a resumed play does not rush through the pause.
  void Pause(bool Paused) override
  {
    std::lock_guard lock(FLock);
    const auto now = std::chrono::steady_clock::now();
    if (Paused)
      FPausedAt = now;
    else if (FPausedAt != std::chrono::steady_clock::time_point{})
      FStart += now - FPausedAt;
    if (!Paused) FPausedAt = {};
  }

private:
  std::mutex FLock;
  int32_t FRate = 1;
  int64_t FFrames = 0;
  std::chrono::steady_clock::time_point FStart, FPausedAt;
};

// PulseAudio when a server answers at Start; silence otherwise, so a desktop without a sound
// server still runs the alarm's timing.
//
// The stream asks for 0.6 s of latency, which the server shares between its queue and the
// device: a player thread the machine keeps waiting for less than that is not heard. A pause
// corks the stream and the position subtracts what is still queued, so neither lags behind the
// queue. Should the player fall further behind, the server plays silence until the next samples
// arrive and then plays them, late but in full: they are written after the previous ones, never
// at an offset. Prebuffering is a tenth of a second, so the sound starts as soon as that much
// is written (at once: the decoder is far faster than real time), and the server re-arms it
// after an underrun, so the sound comes back with that much in hand.
class TDefaultSink : public TSoundSink
{
public:
  ~TDefaultSink() override { Close(); }
  void Start(const TSoundFormat& Format) override
  {
    Close();
    FSpec = pa_sample_spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(Format.SampleRate),
                           static_cast<uint8_t>(Format.Channels)};
    if (!pa_sample_spec_valid(&FSpec) || !Open()) Close();
    if (!FStream) FSilent.Start(Format);
  }
  void Write(const int16_t* Samples, size_t Frames) override
  {
    if (!FStream) return FSilent.Write(Samples, Frames);
    const size_t frame = pa_frame_size(&FSpec);
    const auto* p = reinterpret_cast<const uint8_t*>(Samples);
    size_t left = Frames * frame;
    TLock lock(FLoop);
    const uint64_t generation = FGeneration;
    while (left > 0) {
      size_t room = 0;
      // Blocks while the queue is full (or the stream is corked by a pause); a flush from
      // another thread ends the wait and drops the rest of the block.
      for (;;) {
        Check();
        if (FGeneration != generation) return;
        room = pa_stream_writable_size(FStream);
        if (room == static_cast<size_t>(-1)) Fail();
        room -= room % frame;
        if (room > 0) break;
        pa_threaded_mainloop_wait(FLoop);
      }
      const size_t n = std::min(room, left);
      if (pa_stream_write(FStream, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) Fail();
      p += n;
      left -= n;
    }
  }
  void Drain() override
  {
    if (!FStream) return;
    TLock lock(FLoop);
    const uint64_t generation = FGeneration;
    pa_operation* op = pa_stream_drain(FStream, &TDefaultSink::Done, this);
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && FGeneration == generation &&
           PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
      pa_threaded_mainloop_wait(FLoop);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  void Flush() override
  {
    if (!FStream) return FSilent.Flush();
    TLock lock(FLoop);
    ++FGeneration;
    Forget(pa_stream_flush(FStream, nullptr, nullptr));
    pa_threaded_mainloop_signal(FLoop, 0);
  }
  void Pause(bool Paused) override
  {
    if (!FStream) return FSilent.Pause(Paused);
    TLock lock(FLoop);
    Forget(pa_stream_cork(FStream, Paused ? 1 : 0, nullptr, nullptr));
  }
  int64_t QueuedFrames() override
  {
    if (!FStream) return 0;
    TLock lock(FLoop);
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(FStream, &usec, &negative) < 0 || negative) return 0;
    return static_cast<int64_t>(usec * FSpec.rate / 1000000);
  }

private:
  struct TLock
  {
    explicit TLock(pa_threaded_mainloop* L) : FLoop(L) { pa_threaded_mainloop_lock(FLoop); }
    ~TLock() { pa_threaded_mainloop_unlock(FLoop); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    pa_threaded_mainloop* FLoop;
  };

  static void Signal(pa_threaded_mainloop* Loop) { pa_threaded_mainloop_signal(Loop, 0); }
  static void ContextChanged(pa_context*, void* Self) { Signal(static_cast<TDefaultSink*>(Self)->FLoop); }
  static void StreamChanged(pa_stream*, void* Self) { Signal(static_cast<TDefaultSink*>(Self)->FLoop); }
  static void Writable(pa_stream*, size_t, void* Self) { Signal(static_cast<TDefaultSink*>(Self)->FLoop); }
  static void Done(pa_stream*, int, void* Self) { Signal(static_cast<TDefaultSink*>(Self)->FLoop); }
  static void Forget(pa_operation* Op)
  {
    if (Op) pa_operation_unref(Op);
  }

  // Connects to the server and opens the stream; false when no server answers.
  bool Open()
  {
    FLoop = pa_threaded_mainloop_new();
    if (!FLoop) return false;
    FContext = pa_context_new(pa_threaded_mainloop_get_api(FLoop), "tivorra");
    if (!FContext) return false;
    pa_context_set_state_callback(FContext, &TDefaultSink::ContextChanged, this);
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        pa_threaded_mainloop_start(FLoop) < 0)
      return false;
    TLock lock(FLoop);
    pa_context_state_t cs;
    while ((cs = pa_context_get_state(FContext)) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(cs)) return false;
      pa_threaded_mainloop_wait(FLoop);
    }
    FStream = pa_stream_new(FContext, "alarm", &FSpec, nullptr);
    if (!FStream) return false;
    pa_stream_set_state_callback(FStream, &TDefaultSink::StreamChanged, this);
    pa_stream_set_write_callback(FStream, &TDefaultSink::Writable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(600000, &FSpec));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(100000, &FSpec));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(50000, &FSpec));
    attr.fragsize = static_cast<uint32_t>(-1);
    // The latency as a whole: without this the server gives the device nearly all of it.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(FStream, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
    pa_stream_state_t ss;
    while ((ss = pa_stream_get_state(FStream)) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(ss)) return false;
      pa_threaded_mainloop_wait(FLoop);
    }
    return true;
  }
  void Close()
  {
    if (FLoop) pa_threaded_mainloop_stop(FLoop);
    if (FStream) {
      pa_stream_disconnect(FStream);
      pa_stream_unref(FStream);
      FStream = nullptr;
    }
    if (FContext) {
      pa_context_disconnect(FContext);
      pa_context_unref(FContext);
      FContext = nullptr;
    }
    if (FLoop) {
      pa_threaded_mainloop_free(FLoop);
      FLoop = nullptr;
    }
  }
  // Raises the server's error when the stream or the connection has failed (the lock held).
  void Check()
  {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)) ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext)))
      Fail();
  }
  [[noreturn]] void Fail()
  {
    throw ESoundError(sndErrHardware, std::string("PulseAudio: ") + pa_strerror(pa_context_errno(FContext)));
  }

  pa_threaded_mainloop* FLoop = nullptr;
  pa_context* FContext = nullptr;
  pa_stream* FStream = nullptr;
  pa_sample_spec FSpec{};
  uint64_t FGeneration = 0; // raised by each flush: a waiting write or drain gives up
  TSilentSink FSilent;
};

std::mutex gFactoryLock;
TSoundSinkFactory gFactory;
} // namespace

std::unique_ptr<TSoundSink> CreateSilentSoundSink()
{
  return std::make_unique<TSilentSink>();
}

std::unique_ptr<TSoundSink> CreateDefaultSoundSink()
{
  return std::make_unique<TDefaultSink>();
}

TSoundSinkFactory SetSoundSinkFactory(TSoundSinkFactory Factory)
{
  std::lock_guard lock(gFactoryLock);
  std::swap(gFactory, Factory);
  return Factory;
}

std::unique_ptr<TSoundSink> CreateSoundSink()
{
  std::lock_guard lock(gFactoryLock);
  return gFactory ? gFactory() : CreateDefaultSoundSink();
}

// ---- the player -------------------------------------------------------------------------------

TSoundPlayer::TSoundPlayer(const std::string& FileName) : FDecoder(OpenSoundDecoder(FileName)) {}

TSoundPlayer::~TSoundPlayer()
{
  Stop();
}

void TSoundPlayer::Join()
{
  if (FThread.joinable()) FThread.join();
}

void TSoundPlayer::Play()
{
  std::unique_lock lock(FLock);
  if (FMode == smPlaying) return;
  if (FMode == smPaused) {
    FMode = smPlaying;
    FSink->Pause(false);
    FWake.notify_all();
    return;
  }
  lock.unlock();
  Join(); // a play that ran to its end
  if (!FSink) {
    std::unique_ptr<TSoundSink> sink = CreateSoundSink();
    sink->Start(FDecoder->Format());
    lock.lock();
    FSink = std::move(sink); // under the lock: PositionMs asks it from other threads
  } else {
    lock.lock();
  }
  if (FFramesPlayed >= FDecoder->LengthFrames()) {
    FDecoder->SeekFrame(0);
    FFramesPlayed = 0;
  }
  FStopRequest = false;
  FMode = smPlaying;
  FThread = std::thread([this] { Run(); });
}

void TSoundPlayer::Stop()
{
  bool paused = false;
  {
    std::lock_guard lock(FLock);
    FStopRequest = true;
    paused = FMode == smPaused;
    FWake.notify_all();
  }
  // The flush before the join ends a write that waits on a full (or paused) device; the one
  // after it drops what the thread wrote before it saw the request.
  if (FSink) FSink->Flush();
  Join();
  if (FSink) {
    FSink->Flush();
    if (paused) FSink->Pause(false);
  }
  std::lock_guard lock(FLock);
  FDecoder->SeekFrame(0);
  FFramesPlayed = 0;
  FMode = smStopped;
  FStopRequest = false;
}

void TSoundPlayer::Pause()
{
  std::lock_guard lock(FLock);
  if (FMode == smPlaying) {
    FPausedFrames = HeardFrames();
    FMode = smPaused;
    FSink->Pause(true);
  }
}

void TSoundPlayer::Resume()
{
  std::lock_guard lock(FLock);
  if (FMode == smPaused) {
    FMode = smPlaying;
    FSink->Pause(false);
    FWake.notify_all();
  }
}

TSoundMode TSoundPlayer::Mode() const
{
  std::lock_guard lock(FLock);
  return FMode;
}

int64_t TSoundPlayer::LengthMs() const
{
  return FDecoder->LengthFrames() * 1000 / FDecoder->Format().SampleRate;
}

int64_t TSoundPlayer::PositionMs() const
{
  std::lock_guard lock(FLock);
  const int64_t frames = FMode == smPlaying  ? HeardFrames()
                         : FMode == smPaused ? FPausedFrames
                                             : FFramesPlayed;
  return frames * 1000 / FDecoder->Format().SampleRate;
}

int64_t TSoundPlayer::HeardFrames() const
{
  return std::max<int64_t>(0, FFramesPlayed - (FSink ? FSink->QueuedFrames() : 0));
}

void TSoundPlayer::Run()
{
  TSoundFormat fmt = FDecoder->Format();
  size_t block = static_cast<size_t>(std::max(fmt.SampleRate / 20, 64));
  std::vector<int16_t> buffer(block * static_cast<size_t>(fmt.Channels));
  bool ended = false;
  try {
    for (;;) {
      {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [&] { return FStopRequest || FMode != smPaused; });
        if (FStopRequest) break;
      }
      size_t n = FDecoder->Read(buffer.data(), block);
      if (n == 0) {
        FSink->Drain();
        ended = true;
        break;
      }
      FSink->Write(buffer.data(), n);
      std::lock_guard lock(FLock);
      FFramesPlayed += static_cast<int64_t>(n);
    }
  } catch (const std::exception&) {
    ended = true; // a device that fails midway ends the play as if it had run out
  }
  if (!ended) return;
  {
    std::lock_guard lock(FLock);
    if (FStopRequest) return;
    FMode = smStopped;
    FFramesPlayed = FDecoder->LengthFrames();
  }
  if (OnEnd) OnEnd();
}

// ---- PlaySound --------------------------------------------------------------------------------

namespace {
std::mutex gPlaySoundLock;
std::shared_ptr<TSoundPlayer> gPlaySoundPlayer;
} // namespace

bool PlaySound(const std::string& FileName, uint32_t Flags)
{
  std::unique_lock lock(gPlaySoundLock);
  gPlaySoundPlayer.reset();
  if (FileName.empty() || (Flags & SND_PURGE)) return true;
  try {
    gPlaySoundPlayer = std::make_shared<TSoundPlayer>(FileName);
    gPlaySoundPlayer->Play();
  } catch (const std::exception&) {
    gPlaySoundPlayer.reset();
    return false;
  }
  if (!(Flags & SND_ASYNC)) {
    std::shared_ptr<TSoundPlayer> p = gPlaySoundPlayer;
    lock.unlock();
    while (p->Mode() == smPlaying)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool SoundIsPlaying()
{
  std::lock_guard lock(gPlaySoundLock);
  return gPlaySoundPlayer && gPlaySoundPlayer->Mode() == smPlaying;
}
