// The shell component library's base: the ESsException family (raised by message number,
// with the number kept as the error code), RaiseStError and RaiseContainerError, and the
// component bases TSsComponent and TSsShellComponent under the tray icon. The library's
// version information, containers, text routines and folder walks sit beside it in
// ssversion.h, sscontainer.h, sstext.h and ssfiles.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

// One argument of a formatted message: an integer, a floating-point number or a text.
struct TSsFormatArg
{
  template <class T>
  requires std::is_integral_v<T> TSsFormatArg(T V) : Value(static_cast<int64_t>(V)) {}
  TSsFormatArg(double V) : Value(V) {}
  TSsFormatArg(const char* V) : Value(std::string(V ? V : "")) {}
  TSsFormatArg(std::string V) : Value(std::move(V)) {}
  std::variant<int64_t, double, std::string> Value;
};
using TSsFormatArgs = std::vector<TSsFormatArg>;

// Fills a message's placeholders: %s takes a text, %d %u %x an integer, %e %f %g %n %m a number
// (width, "-" and precision as in printf, "%%" a percent sign). A placeholder without an
// argument or with one of another kind raises EConvertError, so a wrong call can never read
// past the arguments.
std::string SsFormat(const std::string& Fmt, const TSsFormatArgs& Args);

class ESsException : public Exception
{
public:
  // Message := the number's text.
  explicit ESsException(int32_t Number);
  // Message := the number's text formatted with Args.
  ESsException(int32_t Number, const TSsFormatArgs& Args);
  ESsException(const std::string& Msg, int32_t Code) : Exception(Msg), ErrorCode(Code) {}
  int32_t ErrorCode = 0;
};

#define SS_DECLARE_EXCEPTION(Name)                                                                           \
  class Name : public ESsException                                                                           \
  {                                                                                                          \
  public:                                                                                                    \
    using ESsException::ESsException;                                                                        \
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
template <class E> [[noreturn]] void RaiseStError(int32_t Number)
{
  throw E(Number);
}
// Raises ESsContainerError with the text of Number (formatted with Args).
[[noreturn]] void RaiseContainerError(int32_t Number);
[[noreturn]] void RaiseContainerErrorFmt(int32_t Number, const TSsFormatArgs& Args);
// Raises E with the system's text for an errno value, and " [Info]" when Info is given.
template <class E> [[noreturn]] void RaiseStWin32ErrorEx(int32_t Code, const std::string& Info);
std::string SysErrorMessage(int32_t Code);
template <class E> [[noreturn]] void RaiseStWin32ErrorEx(int32_t Code, const std::string& Info)
{
  throw E(SysErrorMessage(Code) + (Info.empty() ? std::string() : " [" + Info + "]"), Code);
}
template <class E> [[noreturn]] void RaiseStWin32Error(int32_t Code)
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
  // Reads the version of the toolkit that carries the tray icon and the shell services (Qt's
  // run-time version, "6.4.2" giving 6.4 by the version texts' number rule).
  explicit TSsShellComponent(TComponent* AOwner);
  double ShellVersion() const { return FShellVersion; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }
  // ErrorCode := Code, or errno when Code is 0; ErrorText := the system's text for it, or
  // empty for 0.
  void CheckSystemError(int32_t Code);
  std::function<void(TObject* Sender, int32_t ErrorCode)> OnError;

protected:
  void DoError();

private:
  double FShellVersion = 0;
  int32_t FErrorCode = 0;
  std::string FErrorText;
};
