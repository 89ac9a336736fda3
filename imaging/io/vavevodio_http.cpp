// Loading from http and https addresses: the body is downloaded (within the limits of
// IEHttpLimits; a large one into a temporary file) and loaded by content. A download that
// fails, is refused or holds no known image sets Aborting, says why in LastErrorText and ends
// with the finish report; one stopped through Aborting (a progress handler, a window event it
// lets run, another thread, WaitThreads(true)) ends within a tick of the transfer, reports nothing
// and says in LastErrorText that it was stopped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "imaging/core/iesupport.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/io/vavevodio_http.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/system/http.h"

TIEDownloadStream::TIEDownloadStream(int64_t MemoryBytes) : FMemoryBytes(std::max<int64_t>(MemoryBytes, 0)) {}

int64_t TIEDownloadStream::Read(void* Buffer, int64_t Count)
{
  return FFile ? FFile->Read(Buffer, Count) : FMemory.Read(Buffer, Count);
}

int64_t TIEDownloadStream::Write(const void* Buffer, int64_t Count)
{
  if (!FFile && Count > 0 && FMemory.Position() + Count > FMemoryBytes) {
    Spill();
  }
  return FFile ? FFile->Write(Buffer, Count) : FMemory.Write(Buffer, Count);
}

int64_t TIEDownloadStream::Seek(int64_t Offset, uint16_t Origin)
{
  return FFile ? FFile->Seek(Offset, Origin) : FMemory.Seek(Offset, Origin);
}

int64_t TIEDownloadStream::Size()
{
  return FFile ? FFile->Size() : FMemory.Size();
}

// Moves what memory holds into a new file without a name, at the same position.
void TIEDownloadStream::Spill()
{
  const std::string folder = IETempFolder();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  std::string name = folder;
  if (fd < 0) {
    // A file system without unnamed files: a named one, its name removed at once.
    fd = IECreateTempFile("iedownload", folder, name);
    if (fd >= 0) {
      ::unlink(name.c_str());
    }
  }
  if (fd < 0) {
    throw EFCreateError("Cannot create a temporary file for the download in " + folder + ": " +
                        std::strerror(errno));
  }
  auto file = std::make_unique<TFileStream>(fd, name);
  const int64_t at = FMemory.Position();
  file->WriteBuffer(FMemory.Memory(), FMemory.Size());
  file->Seek(at, soBeginning);
  FFile = std::move(file);
  FMemory.Clear();
}

bool IEIsURL(const std::string& Name)
{
  return IsHttpUrl(Name);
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
  if (const size_t bracket = URL.rfind(']', end); bracket != std::string::npos && bracket > from)
    from = bracket;
  const size_t colon = URL.find(':', from);
  if (colon >= end) return URL;
  const bool digits = colon + 1 < end && std::all_of(URL.begin() + colon + 1, URL.begin() + end,
                                                     [](unsigned char c) { return std::isdigit(c); });
  return digits ? URL : URL.substr(0, colon) + URL.substr(end);
}
} // namespace

namespace {
// A progress report that has not changed is repeated after this long, so that a progress
// handler (the user's way to stop, and the caller's chance to let its window answer) runs ten
// times a second while a server sends slowly or not at all.
constexpr auto kProgressRepeat = std::chrono::milliseconds(100);
} // namespace

THttpResponse IEDownloadURL(const std::string& URL, const TIEDownloadProxy& Proxy, TIEDownloadStream& Body,
                            const std::function<void(int32_t Percent)>& Progress,
                            const std::function<bool()>& Stopped)
{
  THttpRequest request;
  request.Url = WithNumericPort(URL);
  request.ProxyAddress = Proxy.Address;
  request.ProxyUser = Proxy.User;
  request.ProxyPassword = Proxy.Password;
  int32_t lastPercent = INT32_MIN; // none reported yet (-1 is a report: length unknown)
  auto lastReport = std::chrono::steady_clock::now();
  // No exception crosses the http library: why the body could not be kept, and what a progress
  // handler raised.
  std::string unkept;
  std::exception_ptr raised;
  THttpResponse response = IEHttpGet(
      request, IEHttpLimits(),
      [&](const void* Data, size_t Size) {
        try {
          Body.WriteBuffer(Data, static_cast<int64_t>(Size));
        } catch (const std::exception& e) {
          unkept = e.what();
          return false;
        }
        return !Stopped();
      },
      [&](int64_t Received, int64_t Length) {
        if (Progress && !raised) {
          const double share = Length > 0 ? std::trunc(double(Received) * (100.0 / double(Length))) : -1;
          const auto percent = static_cast<int32_t>(std::min(share, 100.0));
          const auto now = std::chrono::steady_clock::now();
          if (percent != lastPercent || now - lastReport >= kProgressRepeat) {
            lastPercent = percent;
            lastReport = now;
            try {
              Progress(percent);
            } catch (...) {
              raised = std::current_exception();
              return false;
            }
          }
        }
        return !Stopped();
      });
  if (raised) {
    std::rethrow_exception(raised); // a progress handler's exception reaches the caller
  }
  if (!unkept.empty()) {
    response.Result = hrFailed;
    response.Error = unkept;
  }
  return response;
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
  TIEDownloadStream body(IEHttpLimits().MemoryBytes);
  const THttpResponse response = IEDownloadURL(
      URL, TIEDownloadProxy{ProxyAddress, ProxyUser, ProxyPassword}, body,
      [&](int32_t Percent) { DoIntProgress(this, std::max(Percent, 0)); }, [&] { return bool(Aborting); });
  if (response.Result == hrAborted && Aborting) {
    // Stopped as asked: no finish report, but the reason is there to read.
    FLastError = hrAborted;
    FLastErrorText = "Cannot load " + URL + ": " + response.Error;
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
