// Progress reporting of the pixel kernels: the event a kernel calls with its sender and a
// percentage, and the record that codecs and the older kernels take by reference.
#pragma once

#include <cstdint>
#include <functional>

class TObject;

// Called with the sender and a percentage; a kernel calls it only when it is assigned.
using TIEProgressEvent = std::function<void(TObject* Sender, int32_t Percent)>;

struct TProgressRec
{
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;      // step counter (rows, strips or tiles done)
  double per1 = 0;      // turns the counter into percent
  double per2 = 0;      // a second factor for strips or tiles
  bool* Aborting = nullptr;
};

inline void IEReportProgress(const TIEProgressEvent& OnProgress, TObject* Sender, int32_t Percent)
{
  if (OnProgress) OnProgress(Sender, Percent);
}
