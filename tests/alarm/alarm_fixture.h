// A clock in a scratch program folder (see the clock tests' fixture) whose sound goes to a
// recording sink, whose session service is a fake that only counts requests, and whose escaped
// errors are collected; the clock's time moves one second per tick.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "../clock/clock_fixture.h"
#include "../clock_services/helpers.h"
#include "app/alarm.h"
#include "platform/system/session.h"
#include "platform/ui/application.h"

class TFakeSession : public TSessionService
{
public:
  explicit TFakeSession(std::shared_ptr<std::vector<TSessionAction>> Log) : FLog(std::move(Log)) {}
  bool Request(TSessionAction Action) override
  {
    FLog->push_back(Action);
    return true;
  }

private:
  std::shared_ptr<std::vector<TSessionAction>> FLog;
};

class AlarmTest : public ClockTest
{
protected:
  void SetUp() override
  {
    ClockTest::SetUp();
    setenv("LC_ALL", "C", 1);
    FRec = InstallRecordingSink();
    SetSessionService(std::make_unique<TFakeSession>(FSessions));
    Application->OnException = [this](TObject*, const std::exception& E) { FErrors.push_back(E.what()); };
  }
  void TearDown() override
  {
    ClockTest::TearDown();
    SetSoundSinkFactory({});
    SetSessionService(nullptr);
    Application->OnException = nullptr;
    unsetenv("LC_ALL");
  }
  // One tick one second later.
  void Tick(int Count = 1)
  {
    for (int i = 0; i < Count; ++i) {
      FTime += 1.0 / 86400;
      FForm->Timer1Timer(FForm.get());
    }
  }
  TClockAlarm& Alarm() { return FormAlarm->Alarm(); }
  // The sink's starts, once the player threads have had the chance to start.
  int StartsAfterSettling(int Expected)
  {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard l(FRec->Lock);
        if (FRec->Starts >= Expected) return FRec->Starts;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard l(FRec->Lock);
    return FRec->Starts;
  }

  // The sink's starts when none more is expected: a started player reaches its sink at once, so
  // a short pause shows one that should not have started (and never fails a correct run).
  int StartsSoFar()
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard l(FRec->Lock);
    return FRec->Starts;
  }

  std::shared_ptr<TRecording> FRec;
  std::shared_ptr<std::vector<TSessionAction>> FSessions = std::make_shared<std::vector<TSessionAction>>();
  std::vector<std::string> FErrors;
};

// A mono 16-bit WAV file of Frames frames of a square wave.
inline void WriteWave(const std::string& Path, int Frames)
{
  std::ofstream f(Path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + Frames * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(Frames * 2);
  for (int i = 0; i < Frames; ++i)
    u16(static_cast<uint16_t>((i / 8) % 2 ? 8000 : -8000));
}
