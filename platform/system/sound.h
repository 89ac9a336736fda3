// The one seam for playing sound. A decoder (our own RIFF/WAVE reader, or libmpg123 for MP3)
// feeds 16-bit interleaved frames to a sink: PulseAudio (served by PipeWire on current
// desktops) when a sound server answers, else a silent sink that keeps real-time pace. Tests
// install their own sink factory so that nothing ever reaches a real device.
//
// TSoundPlayer is the device the MCI commands drive (open, play, stop, pause, resume, close,
// status mode, position and length); PlaySound is the fire-and-forget WAV call of the alarm.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

// A sound failure: Code is one of the sndErr numbers, Message the text SoundErrorText gives.
class ESoundError : public Exception
{
public:
  ESoundError(int32_t ACode, const std::string& AMessage) : Exception(AMessage), Code(ACode) {}
  int32_t Code;
};

// Error numbers of the sound device, in the range the MCI interface uses for its own.
constexpr int32_t sndErrInvalidDeviceId = 257;
constexpr int32_t sndErrHardware = 262;
constexpr int32_t sndErrFileNotFound = 275;
constexpr int32_t sndErrExtensionNotFound = 295;
constexpr int32_t sndErrInvalidFile = 296;
constexpr int32_t sndErrFileRead = 348;
// The text for an error number, empty when the number has none.
std::string SoundErrorText(int32_t Code);

// ---- decoding ---------------------------------------------------------------------------------

struct TSoundFormat
{
  int32_t SampleRate = 0;
  int32_t Channels = 0;
};

// Delivers a sound file as 16-bit interleaved frames.
class TSoundDecoder
{
public:
  virtual ~TSoundDecoder() = default;
  TSoundFormat Format() const { return FFormat; }
  // Frames in the whole sound.
  int64_t LengthFrames() const { return FLength; }
  // Reads up to MaxFrames frames into Buffer (MaxFrames x channels samples); 0 at the end.
  virtual size_t Read(int16_t* Buffer, size_t MaxFrames) = 0;
  virtual void SeekFrame(int64_t Frame) = 0;

protected:
  TSoundFormat FFormat;
  int64_t FLength = 0;
};

// The parsed header of a RIFF/WAVE file: where the samples are and how they are coded.
struct TWaveHeader
{
  uint16_t FormatTag = 0; // 1 integer PCM, 3 IEEE float (the extensible form resolved)
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint16_t BitsPerSample = 0;
  uint16_t BlockAlign = 0;
  uint64_t DataOffset = 0;
  uint64_t DataSize = 0; // whole frames only, cut to what the file holds
};
// Reads N bytes at offset At into Out; answers how many it read (fewer at the end).
using TWaveBytes = std::function<size_t(uint64_t At, uint8_t* Out, size_t N)>;
// Parses the header of a WAVE file of FileSize bytes: its chunks up to "data". Raises
// ESoundError naming the field.
TWaveHeader ParseWaveHeader(const TWaveBytes& Read, uint64_t FileSize);
// The same over Data (Size bytes: the whole file or at least its chunks up to "data").
TWaveHeader ParseWaveHeader(const uint8_t* Data, size_t Size, uint64_t FileSize);

// Opens a decoder for the file: by its extension (".wav", ".mp3"), else by its content.
std::unique_ptr<TSoundDecoder> OpenSoundDecoder(const std::string& FileName);
std::unique_ptr<TSoundDecoder> OpenWaveDecoder(const std::string& FileName);
std::unique_ptr<TSoundDecoder> OpenMp3Decoder(const std::string& FileName);

// ---- output -----------------------------------------------------------------------------------

class TSoundSink
{
public:
  virtual ~TSoundSink() = default;
  virtual void Start(const TSoundFormat& Format) = 0;
  // Plays Frames frames; blocks about as long as the device needs to take them.
  virtual void Write(const int16_t* Samples, size_t Frames) = 0;
  // Waits until what was written has been heard.
  virtual void Drain() = 0;
  // Drops what is queued; a Write or Drain waiting on the device in another thread returns.
  virtual void Flush() = 0;
  // Holds the sound (true) and lets it go on (false); what is queued stays queued.
  virtual void Pause(bool) {}
  // Frames written but not heard yet.
  virtual int64_t QueuedFrames() { return 0; }
};

using TSoundSinkFactory = std::function<std::unique_ptr<TSoundSink>()>;
// Installs the factory every player takes its sink from; an empty factory restores the
// default (PulseAudio, else silence). Returns the previous factory.
TSoundSinkFactory SetSoundSinkFactory(TSoundSinkFactory Factory);
// A sink from the installed factory, else the default one (what every player takes).
std::unique_ptr<TSoundSink> CreateSoundSink();
// The default choice: a PulseAudio sink when a server answers, else a silent sink.
std::unique_ptr<TSoundSink> CreateDefaultSoundSink();
// A sink that discards the frames at real-time pace.
std::unique_ptr<TSoundSink> CreateSilentSoundSink();

// ---- the device -------------------------------------------------------------------------------

enum TSoundMode : uint8_t
{
  smStopped,
  smPlaying,
  smPaused
};

// One open sound file, played on a thread of its own. OnEnd runs on that thread when a play
// reaches the end of the sound (not when stopped); the caller moves it to its own thread.
class TSoundPlayer
{
public:
  // Raises ESoundError when the file is missing or cannot be decoded.
  explicit TSoundPlayer(const std::string& FileName);
  ~TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // Plays from the current position (from the start after the end was reached).
  void Play();
  // Stops and goes back to the start.
  void Stop();
  void Pause();
  void Resume();
  TSoundMode Mode() const;
  int64_t LengthMs() const;
  int64_t PositionMs() const;
  std::function<void()> OnEnd;

private:
  void Run();
  void Join();
  int64_t HeardFrames() const; // FLock held
  std::unique_ptr<TSoundDecoder> FDecoder;
  std::unique_ptr<TSoundSink> FSink;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  TSoundMode FMode = smStopped;
  bool FStopRequest = false;
  int64_t FFramesPlayed = 0; // frames written to the sink
  int64_t FPausedFrames = 0; // the position a pause holds
};

// PlaySound flags as the alarm passes them.
constexpr uint32_t SND_SYNC = 0x0000;
constexpr uint32_t SND_ASYNC = 0x0001;
constexpr uint32_t SND_NODEFAULT = 0x0002;
constexpr uint32_t SND_PURGE = 0x0040;
constexpr uint32_t SND_FILENAME = 0x00020000;

// Plays a sound file (SND_ASYNC: returns at once), replacing the sound playing now; an empty
// name (or SND_PURGE) stops it. False when the file cannot be played; no default sound is
// played instead. Only file names are supported.
bool PlaySound(const std::string& FileName, uint32_t Flags);
// Whether the sound started by PlaySound is still playing.
bool SoundIsPlaying();
