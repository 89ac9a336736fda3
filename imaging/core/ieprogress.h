// Progress reporting of kernels and codecs: the event a long operation calls with its sender and
// a percentage, and the record codecs and kernels take by reference: they count rows (or strips,
// tiles) in val, turn them into percent with per1 (per2 for a second level, as the TIFF codec
// uses it), test *Aborting as they go and set it when they fail. The flag is atomic: a caller
// cancels by storing into it from another thread while the codec checks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/classes.h"

// Called with the sender and a percentage; fired only when assigned.
using TIEProgressEvent = std::function<void(TObject* Sender, int32_t Percent)>;

struct TProgressRec
{
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  std::atomic<bool>* Aborting = nullptr;
  // Where a codec leaves why it stopped (the first reason given stays); none: not kept.
  std::string* Error = nullptr;

  // Calls the event when one is assigned.
  void Report(int32_t per) const
  {
    if (fOnProgress) fOnProgress(Sender, per);
  }
  bool Aborted() const { return Aborting != nullptr && *Aborting; }
  void Abort() const
  {
    if (Aborting != nullptr) *Aborting = true;
  }
  // Stops the codec with its reason.
  void Fail(const std::string& Why) const
  {
    if (Error != nullptr && Error->empty()) *Error = Why;
    Abort();
  }
};

inline void IEReportProgress(const TIEProgressEvent& OnProgress, TObject* Sender, int32_t Percent)
{
  if (OnProgress) OnProgress(Sender, Percent);
}
