// Shared by the clock-service tests: a recording sound sink and shell helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/sound.h"

struct TRecording
{
  std::mutex Lock;
  TSoundFormat Format;
  int64_t Frames = 0;
  int Starts = 0;
};

// Takes the frames as fast as they come and counts them; never touches a device.
class TRecordingSink : public TSoundSink
{
public:
  explicit TRecordingSink(std::shared_ptr<TRecording> R) : FRec(std::move(R)) {}
  void Start(const TSoundFormat& F) override
  {
    std::lock_guard l(FRec->Lock);
    FRec->Format = F;
    ++FRec->Starts;
  }
  void Write(const int16_t*, size_t Frames) override
  {
    std::lock_guard l(FRec->Lock);
    FRec->Frames += static_cast<int64_t>(Frames);
  }
  void Drain() override {}
  void Flush() override {}

private:
  std::shared_ptr<TRecording> FRec;
};

inline std::shared_ptr<TRecording> InstallRecordingSink()
{
  auto rec = std::make_shared<TRecording>();
  SetSoundSinkFactory([rec] { return std::make_unique<TRecordingSink>(rec); });
  return rec;
}

inline std::string Scratch(const std::string& Name)
{
  return std::string(std::getenv("HOME")) + "/" + Name;
}

inline std::string ChimePath()
{
  return std::string(IE_TEST_DATA) + "/../app/assets/alarm/clock1.mp3";
}

inline int Shell(const std::string& Command)
{
  return std::system(Command.c_str());
}
