// The sound device: sinks (PulseAudio through its simple API, or silence at real-time pace),
// the sink factory tests replace, TSoundPlayer (one file played on a thread of its own) and
// PlaySound. The player writes short blocks (about 50 ms) so that stop and pause take effect
// quickly although the simple API can neither cork nor be interrupted in a write.
#include "platform/system/sound.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

std::string SoundErrorText(int32_t Code)
{
  switch (Code) {
  case sndErrInvalidDeviceId: return "Invalid device ID. Use the ID given to the device when the device was opened";
  case sndErrHardware: return "The sound device is not ready or cannot be reached";
  case sndErrFileNotFound: return "Cannot find the specified file. Make sure the path and filename are correct";
  case sndErrExtensionNotFound: return "Cannot determine the device type from the given filename extension";
  case sndErrInvalidFile: return "The specified file cannot be played on the specified device";
  case sndErrFileRead: return "A problem occurred in reading the specified file";
  default: return {};
  }
}

std::unique_ptr<TSoundDecoder> OpenSoundDecoder(const std::string& FileName)
{
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec))
    throw ESoundError(sndErrFileNotFound, SoundErrorText(sndErrFileNotFound) + ": " + FileName);
  std::string ext = std::filesystem::path(FileName).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".wav")
    return OpenWaveDecoder(FileName);
  if (ext == ".mp3")
    return OpenMp3Decoder(FileName);
  throw ESoundError(sndErrExtensionNotFound, SoundErrorText(sndErrExtensionNotFound) + ": " + FileName);
}

// ---- sinks ------------------------------------------------------------------------------------

namespace {
class TSilentSink : public TSoundSink
{
public:
  void Start(const TSoundFormat& Format) override
  {
    FRate = Format.SampleRate;
    Flush();
  }
  void Write(const int16_t*, size_t Frames) override
  {
    FFrames += static_cast<int64_t>(Frames);
    std::this_thread::sleep_until(FStart + std::chrono::microseconds(FFrames * 1000000 / std::max(FRate, 1)));
  }
  void Drain() override {}
  void Flush() override
  {
    FStart = std::chrono::steady_clock::now();
    FFrames = 0;
  }

private:
  int32_t FRate = 1;
  int64_t FFrames = 0;
  std::chrono::steady_clock::time_point FStart;
};

// PulseAudio when a server answers at Start; silence otherwise, so a desktop without a sound
// server still runs the alarm's timing.
class TDefaultSink : public TSoundSink
{
public:
  ~TDefaultSink() override
  {
    if (FPulse)
      pa_simple_free(FPulse);
  }
  void Start(const TSoundFormat& Format) override
  {
    pa_sample_spec ss{PA_SAMPLE_S16LE, static_cast<uint32_t>(Format.SampleRate),
                      static_cast<uint8_t>(Format.Channels)};
    FSpec = ss;
    // A short server buffer: the simple API cannot cork, so a pause or the position would
    // otherwise lag by the server's default of about two seconds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(200000, &ss));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    FPulse = pa_simple_new(nullptr, "tivorra", PA_STREAM_PLAYBACK, nullptr, "alarm", &ss, nullptr, &attr, &err);
    if (!FPulse)
      FSilent.Start(Format);
  }
  void Write(const int16_t* Samples, size_t Frames) override
  {
    if (!FPulse)
      return FSilent.Write(Samples, Frames);
    int err = 0;
    if (pa_simple_write(FPulse, Samples, Frames * pa_frame_size(&FSpec), &err) < 0)
      throw ESoundError(sndErrHardware, std::string("PulseAudio: ") + pa_strerror(err));
  }
  void Drain() override
  {
    int err = 0;
    if (FPulse)
      pa_simple_drain(FPulse, &err);
  }
  void Flush() override
  {
    int err = 0;
    if (FPulse)
      pa_simple_flush(FPulse, &err);
    else
      FSilent.Flush();
  }

private:
  pa_simple* FPulse = nullptr;
  pa_sample_spec FSpec{};
  TSilentSink FSilent;
};

std::mutex gFactoryLock;
TSoundSinkFactory gFactory;
}  // namespace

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
  if (FThread.joinable())
    FThread.join();
}

void TSoundPlayer::Play()
{
  std::unique_lock lock(FLock);
  if (FMode == smPlaying)
    return;
  if (FMode == smPaused) {
    FMode = smPlaying;
    FWake.notify_all();
    return;
  }
  lock.unlock();
  Join();  // a play that ran to its end
  if (!FSink) {
    FSink = CreateSoundSink();
    FSink->Start(FDecoder->Format());
  }
  lock.lock();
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
  {
    std::lock_guard lock(FLock);
    FStopRequest = true;
    FWake.notify_all();
  }
  Join();
  if (FSink)
    FSink->Flush();
  std::lock_guard lock(FLock);
  FDecoder->SeekFrame(0);
  FFramesPlayed = 0;
  FMode = smStopped;
  FStopRequest = false;
}

void TSoundPlayer::Pause()
{
  std::lock_guard lock(FLock);
  if (FMode == smPlaying)
    FMode = smPaused;
}

void TSoundPlayer::Resume()
{
  std::lock_guard lock(FLock);
  if (FMode == smPaused) {
    FMode = smPlaying;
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
  return FFramesPlayed * 1000 / FDecoder->Format().SampleRate;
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
        if (FStopRequest)
          break;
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
    ended = true;  // a device that fails midway ends the play as if it had run out
  }
  if (!ended)
    return;
  {
    std::lock_guard lock(FLock);
    if (FStopRequest)
      return;
    FMode = smStopped;
    FFramesPlayed = FDecoder->LengthFrames();
  }
  if (OnEnd)
    OnEnd();
}

// ---- PlaySound --------------------------------------------------------------------------------

namespace {
std::mutex gPlaySoundLock;
std::shared_ptr<TSoundPlayer> gPlaySoundPlayer;
}  // namespace

bool PlaySound(const std::string& FileName, uint32_t Flags)
{
  std::unique_lock lock(gPlaySoundLock);
  gPlaySoundPlayer.reset();
  if (FileName.empty() || (Flags & SND_PURGE))
    return true;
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
