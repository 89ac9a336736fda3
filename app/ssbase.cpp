// The shell component library's exceptions and component bases.
#include "app/ssbase.h"

#include <cerrno>
#include <cstring>

#include "app/ssconst.h"

ESsException::ESsException(int32_t Number) : Exception(SsMessageStr(Number)), ErrorCode(Number) {}

std::string SysErrorMessage(int32_t Code)
{
  char buf[1024];
  // The GNU strerror_r returns the text, which may or may not be buf.
  const char* s = strerror_r(Code, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

void TSsShellComponent::CheckSystemError(int32_t Code)
{
  FErrorCode = Code != 0 ? Code : errno;
  FErrorText = FErrorCode != 0 ? SysErrorMessage(FErrorCode) : std::string();
}

void TSsShellComponent::DoError()
{
  if (OnError)
    OnError(this, FErrorCode);
}
