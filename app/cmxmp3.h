// TcmxMP3: plays one MP3 (or WAV) file through the sound device of the platform layer, driven
// by MCI-style primitives, reports the end of a play and, while OnPlayProgress is set, the
// position once a second; reads and writes the file's ID3v1 tag and names its genres.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

class TSoundPlayer;
class TcmxNotifyWindow;
struct TMessage;

// Every failure of the sound device: "<number> - <text>".
IE_DECLARE_EXCEPTION(eMciDeviceError, Exception)

// The ID3v1 tag, 128 bytes at the end of the file; texts are 8-bit, zero-padded.
struct TcmxID3
{
  std::array<uint8_t, 3> Tag{};
  std::array<uint8_t, 30> Title{};
  std::array<uint8_t, 30> Artist{};
  std::array<uint8_t, 30> Album{};
  std::array<uint8_t, 4> Year{};
  std::array<uint8_t, 28> Comment{};
  uint8_t Zero = 0;
  uint8_t Track = 0;
  uint8_t Genre = 0;
  std::array<uint8_t, 128> ToBytes() const;
  static TcmxID3 FromBytes(const std::array<uint8_t, 128>& B);
};

enum TMPMode : uint8_t
{
  mpNotReady,
  mpStopped,
  mpPlaying,
  mpRecording,
  mpSeeking,
  mpPaused,
  mpOpen,
  mpUnknown
};
enum TMPTimeFormat : uint8_t
{
  tfMilliseconds,
  tfHMS,
  tfMSF,
  tfFrames,
  tfSMPTE24,
  tfSMPTE25,
  tfSMPTE30,
  tfSMPTE30Drop,
  tfBytes,
  tfSamples,
  tfTMSF
};

using TcmxPlayProgress = std::function<void(TObject* Sender, int32_t Position)>;

constexpr uint32_t MM_MCINOTIFY = 0x3B9;
constexpr intptr_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr intptr_t MCI_NOTIFY_SUPERSEDED = 2;
constexpr intptr_t MCI_NOTIFY_ABORTED = 4;

class TcmxMP3;

// Hands the progress callback to the user-interface thread once a second until terminated.
class TcmxProgressThread
{
public:
  TcmxProgressThread(std::function<void()> Callback, TcmxMP3* Player);
  ~TcmxProgressThread();
  void Terminate();
  void Suspend();
  void Resume();

private:
  void Execute();
  void DoExecute();
  void SyncOnProgress();
  std::function<void()> FCallback;
  TcmxMP3* FPlayer;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  bool FSuspended = false;
  std::thread FThread;
};

class TcmxMP3 : public TObject
{
public:
  // Reads the tag (a missing file raises EFOpenError) and measures the length (a file the
  // device cannot play raises eMciDeviceError).
  explicit TcmxMP3(const std::string& FileName);
  // Stops a play in progress and closes the device: a destroyed player never keeps sounding.
  ~TcmxMP3() override;

  void Play();
  void Stop();
  void Pause();
  void Resume();
  TMPMode getState();
  int32_t getLengthInSeconds() const { return FLength; }

  std::string getFileName() const;
  std::string getFilePath() const;
  bool ChgFilePath(const std::string& Folder, const std::string& Name);

  std::string getTitle() const;
  std::string getArtist() const;
  std::string getAlbum() const;
  std::string getYear() const;
  std::string getComment() const;
  uint8_t getTrack() const { return FTag.Track; }
  uint8_t getGenreNdx() const { return FTag.Genre; }
  static std::string getGenreText(int32_t Index);
  static constexpr int32_t MaxGenreID = 147;
  // Writes a new tag (texts UTF-8, stored as 8-bit Latin-1 and cut to their fields) and
  // reads it back into the player.
  void ChgID3(const std::string& Title, const std::string& Artist, const std::string& Album,
              const std::string& Comment, int32_t Year, uint8_t Track, uint8_t Genre);
  static void id3Init(TcmxID3& Tag);
  void id3Get(TcmxID3& Tag);
  void id3Put(const TcmxID3& Tag);

  // MCI primitives: without an open device they do nothing and answer 0 or mpUnknown.
  void mciOpen();
  void mciClose();
  TMPMode mciGetMode();
  void mciSetTimeFormat(TMPTimeFormat Format);
  int32_t mciGetLength();
  int32_t mciGetPosition();
  void mciPlay();
  void mciStop();
  void mciPause();
  void mciResume();
  static void mciCheckError(int32_t Code, const std::string& Detail = {});
  static std::string mciGetErrorMessage(int32_t Code);
  int32_t mciLgthInSecs();
  void mciWndMethod(TMessage& Msg);
  void mciNotifyEvent(intptr_t Code, intptr_t Device);
  void OnProgressTimer();

  uint16_t Device() const { return FDevice; }

  TcmxPlayProgress OnPlayProgress;
  TNotifyEvent OnPlayEnd;

private:
  uint16_t FDevice = 0;
  std::string FFileName;
  TcmxNotifyWindow* FNotifyWindow = nullptr;
  TcmxID3 FTag;
  int32_t FLength = 0;
  TMPTimeFormat FTimeFormat = tfMilliseconds;
  std::unique_ptr<TSoundPlayer> FPlayer;
  std::unique_ptr<TcmxProgressThread> FProgressThread;
};
