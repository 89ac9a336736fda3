// The download both I/O components share: one http or https GET into memory, through a proxy
// when one is given, within the process's limits (IEHttpLimits), reporting whole percents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/system/http.h"

class TMemoryStream;

struct TIEDownloadProxy
{
  std::string Address, User, Password; // Address empty: none
};

// Appends the body of URL to Body. Progress (may be empty) receives Trunc(received x (100 /
// length)), at most 100, each time it changes while the length is known; Stopped is asked as
// the bytes come, and a true answer ends the transfer (hrAborted).
THttpResponse IEDownloadURL(const std::string& URL, const TIEDownloadProxy& Proxy, TMemoryStream& Body,
                            const std::function<void(int32_t Percent)>& Progress,
                            const std::function<bool()>& Stopped);
