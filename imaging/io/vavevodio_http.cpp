// Loading from http and https addresses: the body is downloaded into memory (within the
// limits of IEHttpLimits) and loaded by content. A download that fails, is refused or holds
// no known image sets Aborting, says why in LastErrorText and ends with the finish report;
// one stopped through Aborting (a progress handler, WaitThreads(true)) reports nothing.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/io/vavevodio_http.h"
#include "platform/rtl/streams.h"
#include "platform/system/http.h"

bool IEIsURL(const std::string& Name)
{
  std::string head = Name.substr(0, 8);
  for (char& c : head) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

namespace {
// A port that is not a number (or is missing after its colon) is the scheme's own: 80 for http.
std::string WithNumericPort(const std::string& URL)
{
  const size_t host = URL.find("://");
  if (host == std::string::npos) return URL;
  const size_t end = std::min(URL.find_first_of("/?#", host + 3), URL.size());
  // Past a user name and password, and past the brackets of an IPv6 address.
  size_t from = host + 3;
  if (const size_t at = URL.rfind('@', end); at != std::string::npos && at > from) from = at + 1;
  if (const size_t bracket = URL.rfind(']', end); bracket != std::string::npos && bracket > from) from = bracket;
  const size_t colon = URL.find(':', from);
  if (colon >= end) return URL;
  const bool digits = colon + 1 < end && std::all_of(URL.begin() + colon + 1, URL.begin() + end,
                                                     [](unsigned char c) { return std::isdigit(c); });
  return digits ? URL : URL.substr(0, colon) + URL.substr(end);
}
} // namespace

THttpResponse IEDownloadURL(const std::string& URL, const TIEDownloadProxy& Proxy, TMemoryStream& Body,
                            const std::function<void(int32_t Percent)>& Progress,
                            const std::function<bool()>& Stopped)
{
  THttpRequest request;
  request.Url = WithNumericPort(URL);
  request.ProxyAddress = Proxy.Address;
  request.ProxyUser = Proxy.User;
  request.ProxyPassword = Proxy.Password;
  int32_t lastPercent = -1;
  return IEHttpGet(
      request, IEHttpLimits(),
      [&](const void* Data, size_t Size) {
        Body.WriteBuffer(Data, static_cast<int64_t>(Size));
        return !Stopped();
      },
      [&](int64_t Received, int64_t Length) {
        if (Length > 0 && Progress) {
          const double share = std::trunc(double(Received) * (100.0 / double(Length)));
          const auto percent = static_cast<int32_t>(std::min(share, 100.0));
          if (percent != lastPercent) {
            lastPercent = percent;
            Progress(percent);
          }
        }
        return !Stopped();
      });
}

void TVavevOdIO::LoadFromURL(const std::string& URL)
{
  const TKeep op(this);
  if (RunAsync(ieLoadFromURL, [this, URL]() { LoadFromURL(URL); })) {
    return;
  }
  Aborting = false;
  FLastError = 0;
  FLastErrorText.clear();
  auto fail = [&](int32_t Code, const std::string& Why) {
    Aborting = true;
    FLastError = Code;
    FLastErrorText = "Cannot load " + URL + ": " + Why;
    DoFinishWork();
  };
  if (!IEIsURL(URL)) {
    fail(hrBadAddress, "not an http or https address");
    return;
  }
  TMemoryStream body;
  const THttpResponse response = IEDownloadURL(
      URL, TIEDownloadProxy{ProxyAddress, ProxyUser, ProxyPassword}, body,
      [&](int32_t Percent) { DoIntProgress(this, Percent); }, [&] { return bool(Aborting); });
  if (response.Result == hrAborted && Aborting) {
    return;
  }
  if (response.Result != hrOK) {
    fail(response.Result, response.Error);
    return;
  }
  body.SetPosition(0);
  if (FindStreamFormat(&body) == ioUnknown) {
    fail(hrFailed, "the server sent no image of a known format");
    return;
  }
  body.SetPosition(0);
  LoadFromStream(&body);
}
