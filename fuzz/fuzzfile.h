// The input as a file a reader opens by name: a memory file (memfd) named through
// /proc/self/fd, so no run leaves a file behind, even one that crashes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TFuzzFile
{
public:
  TFuzzFile(const char* Name, const uint8_t* Data, size_t Size) : FFd(memfd_create(Name, MFD_CLOEXEC))
  {
    if (FFd < 0) return;
    size_t done = 0;
    while (done < Size) {
      const ssize_t n = write(FFd, Data + done, Size - done);
      if (n <= 0) return;
      done += size_t(n);
    }
    FPath = "/proc/self/fd/" + std::to_string(FFd);
  }
  ~TFuzzFile()
  {
    if (FFd >= 0) close(FFd);
  }
  TFuzzFile(const TFuzzFile&) = delete;
  TFuzzFile& operator=(const TFuzzFile&) = delete;
  // Empty when the file could not be made whole.
  const std::string& Path() const { return FPath; }

private:
  int FFd;
  std::string FPath;
};
