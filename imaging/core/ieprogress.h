// Progress reporting of kernels and codecs: the event (sender, percent) a kernel calls only
// when it is assigned, and the record a long operation fills as it goes, with a pointer to the
// caller's abort flag.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/classes.h"

using TIEProgressEvent = std::function<void(TObject* Sender, int32_t Percent)>;

struct TProgressRec
{
  bool* Aborting = nullptr;
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;  // step counter (rows, strips or tiles done)
  int32_t tot = 0;
  double per1 = 0;  // the factor that turns a row count into percent
  double per2 = 0;  // a second factor for strips or tiles
};

inline void IEReportProgress(const TIEProgressEvent& OnProgress, TObject* Sender, int32_t Percent)
{
  if (OnProgress)
    OnProgress(Sender, Percent);
}
