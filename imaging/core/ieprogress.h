// Progress reporting of kernels and codecs: the event (sender, percent) and the record a
// long operation fills as it goes, with a pointer to the caller's abort flag.
#pragma once

#include <functional>

#include "platform/rtl/classes.h"

using TIEProgressEvent = std::function<void(TObject* Sender, int per)>;

struct TProgressRec
{
  bool* Aborting = nullptr;
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int val = 0;
  int tot = 0;
  double per1 = 0;  // the factor that turns a row count into percent
  double per2 = 0;
};
