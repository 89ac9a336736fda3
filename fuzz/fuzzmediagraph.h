// A media graph that builds and runs without doing anything: harnesses that reach the media
// engine through a graph of their own override the few calls their input scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/mediagraph.h"

// Nothing here holds state. Out parameters are left unwritten by the calls that return false, so a
// caller must not read them after a failure.
class TIdleMediaGraph : public TMediaGraph
{
public:
  // The plan is dropped along with its callbacks, so OnNewFrame and OnEvent do not fire unless an
  // override keeps them.
  bool Build(const TMediaGraphPlan&, std::string&) override { return true; }
  std::vector<std::string> Pieces() const override { return {}; }
  bool Run() override { return true; }
  bool Pause() override { return true; }
  bool Stop() override { return true; }
  // Still stopped after a successful Run, so an owner that stops only a running graph skips Stop.
  TMediaGraphState State() const override { return mgsStopped; }
  bool SetRate(double) override { return false; }
  double Rate() const override { return 1; }
  bool SetTimeFormat(TMediaTimeFormat) override { return false; }
  TMediaTimeFormat TimeFormat() const override { return mtfTime; }
  bool ConvertTime(int64_t, TMediaTimeFormat, TMediaTimeFormat, int64_t&) const override { return false; }
  bool Duration(int64_t&) const override { return false; }
  bool Position(int64_t&) const override { return false; }
  bool SetPosition(int64_t) override { return false; }
  bool Step(int32_t) override { return false; }
  bool GetEvent(int32_t&, intptr_t&, intptr_t&) override { return false; }
  bool Completed() const override { return false; }
  bool GrabberFormat(TMediaVideoFormat&) const override { return false; }
  // A frame needs GrabberFormat, this size and GrabberBuffer overridden together, since a reader
  // compares the size with the format's.
  int64_t GrabberBufferSize() const override { return 0; }
  bool GrabberBuffer(uint8_t*, int64_t) override { return false; }
  bool SetVideoQuality(double) override { return false; }
  bool VideoQuality(double&) const override { return false; }
};
