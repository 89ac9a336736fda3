// The shell component library's base: the ESsException family (raised by message number,
// with the number kept as the error code), RaiseStError, and the component bases
// TSsComponent and TSsShellComponent under the tray icon. Only what the tray icon and the
// clock use is here; the library's containers, version resources, folder walks and shell
// item lists are not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

class ESsException : public Exception
{
public:
  // Message := the number's text.
  explicit ESsException(int32_t Number);
  ESsException(const std::string& Msg, int32_t Code) : Exception(Msg), ErrorCode(Code) {}
  int32_t ErrorCode = 0;
};

#define SS_DECLARE_EXCEPTION(Name)                                                                       \
  class Name : public ESsException                                                                       \
  {                                                                                                      \
  public:                                                                                                \
    using ESsException::ESsException;                                                                    \
  };
SS_DECLARE_EXCEPTION(ESsContainerError)
SS_DECLARE_EXCEPTION(ESsStringError)
SS_DECLARE_EXCEPTION(ESsVersionInfoError)
SS_DECLARE_EXCEPTION(ESsShellError)
SS_DECLARE_EXCEPTION(ESsFileOpError)
SS_DECLARE_EXCEPTION(ESsTrayIconError)
SS_DECLARE_EXCEPTION(ESsDropFilesError)
SS_DECLARE_EXCEPTION(ESsShortcutError)
SS_DECLARE_EXCEPTION(ESsShellFormatError)
SS_DECLARE_EXCEPTION(ESsInvalidFolder)
SS_DECLARE_EXCEPTION(ESsInvalidSortDir)
SS_DECLARE_EXCEPTION(ESsBufStreamError)
SS_DECLARE_EXCEPTION(ESsRegExError)
#undef SS_DECLARE_EXCEPTION

// Raises E with the text of Number and ErrorCode := Number.
template <class E>
[[noreturn]] void RaiseStError(int32_t Number)
{
  throw E(Number);
}
// Raises E with the system's text for an errno value, and " [Info]" when Info is given.
template <class E>
[[noreturn]] void RaiseStWin32ErrorEx(int32_t Code, const std::string& Info);
std::string SysErrorMessage(int32_t Code);
template <class E>
[[noreturn]] void RaiseStWin32ErrorEx(int32_t Code, const std::string& Info)
{
  throw E(SysErrorMessage(Code) + (Info.empty() ? std::string() : " [" + Info + "]"), Code);
}
template <class E>
[[noreturn]] void RaiseStWin32Error(int32_t Code)
{
  RaiseStWin32ErrorEx<E>(Code, {});
}

class TSsComponent : public TComponent
{
public:
  explicit TSsComponent(TComponent* AOwner) : TComponent(AOwner) {}
  std::string Version() const { return "1.02"; }
  void SetVersion(const std::string&) {}
};

class TSsShellComponent : public TSsComponent
{
public:
  explicit TSsShellComponent(TComponent* AOwner) : TSsComponent(AOwner) {}
  // There is no shell library whose version could be read: the version is 0.
  double ShellVersion() const { return 0.0; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }
  // ErrorCode := Code, or errno when Code is 0; ErrorText := the system's text for it, or
  // empty for 0.
  void CheckSystemError(int32_t Code);
  std::function<void(TObject* Sender, int32_t ErrorCode)> OnError;

protected:
  void DoError();

private:
  int32_t FErrorCode = 0;
  std::string FErrorText;
};
