// The download both I/O components share: one http or https GET, through a proxy when one is
// given, within the process's limits (IEHttpLimits), reporting whole percents; and the stream
// that keeps the body: memory for a small one, a temporary file for a large one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/streams.h"
#include "platform/system/http.h"

struct TIEDownloadProxy
{
  std::string Address, User, Password; // Address empty: none
};

// A download's body: in memory up to MemoryBytes, past that in a temporary file of the library's
// temporary folder that has no name from its creation on (nothing is left behind, whatever
// happens to the process). Reads, writes and seeks as any stream.
class TIEDownloadStream : public TStream
{
public:
  explicit TIEDownloadStream(int64_t MemoryBytes);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int64_t Size() override;
  // True once the body went to the file.
  bool Spilled() const { return FFile != nullptr; }

private:
  void Spill();
  int64_t FMemoryBytes;
  TMemoryStream FMemory;
  std::unique_ptr<TFileStream> FFile;
};

// Appends the body of URL to Body. Progress (may be empty) receives Trunc(received x (100 /
// length)), at most 100, each time it changes while the length is known, and again (-1 while the
// length is unknown) at least once a second while it does not change; Stopped is asked as the
// bytes come and at least once a second while none come, and a true answer ends the transfer
// (hrAborted).
THttpResponse IEDownloadURL(const std::string& URL, const TIEDownloadProxy& Proxy, TIEDownloadStream& Body,
                            const std::function<void(int32_t Percent)>& Progress,
                            const std::function<bool()>& Stopped);
