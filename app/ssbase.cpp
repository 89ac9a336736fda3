// The shell component library's exceptions and component bases.
#include "app/ssbase.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/ssconst.h"
#include "app/ssversion.h"
#include "platform/ui/shell.h"

namespace {
// Raised both when the arguments run out and when a placeholder does not suit its argument; the
// whole format is quoted.
[[noreturn]] void BadFormat(const std::string& Fmt)
{
  throw EConvertError("Format '" + Fmt + "' invalid or incompatible with argument");
}

// One placeholder through snprintf, whose conversion letter now matches the argument's kind.
template <class T> std::string Printf(const std::string& Conv, T Value)
{
  // The first pass only measures. The count leaves out the terminating zero, hence one byte more
  // for the second pass, trimmed off afterwards. An empty text gives 0 and a failure a negative
  // count; both return an empty string.
  int n = std::snprintf(nullptr, 0, Conv.c_str(), Value);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), Conv.c_str(), Value);
  out.resize(static_cast<size_t>(n));
  return out;
}
} // namespace

// Arguments are consumed strictly from left to right, one per placeholder, and surplus ones are
// ignored.
std::string SsFormat(const std::string& Fmt, const TSsFormatArgs& Args)
{
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < Fmt.size(); ++i) {
    if (Fmt[i] != '%') {
      out += Fmt[i];
      continue;
    }
    // A lone "%" at the very end leaves i at the size of Fmt, which the bounds check below turns
    // into EConvertError.
    if (++i < Fmt.size() && Fmt[i] == '%') {
      out += '%';
      continue;
    }
    // "-", width and precision are kept; each is at most a few digits.
    std::string conv = "%";
    if (i < Fmt.size() && Fmt[i] == '-') conv += Fmt[i++];
    // The first round reads the width, the second the precision, and only after a dot: "%-8.2f"
    // leaves conv at "%-8.2" and i on the "f". A fifth digit in a row is not taken; it then stands
    // as the conversion letter and is refused.
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (i >= Fmt.size() || Fmt[i] != '.') break;
        conv += Fmt[i++];
      }
      size_t digits = 0;
      for (; i < Fmt.size() && std::isdigit(static_cast<unsigned char>(Fmt[i])) && digits < 4; ++digits)
        conv += Fmt[i++];
    }
    if (i >= Fmt.size() || next >= Args.size()) BadFormat(Fmt);
    const auto& arg = Args[next++].Value;
    // Lower-casing lets "%S" or "%D" pass too. Integers are held as 64 bits, so "%5d" goes to
    // snprintf as "%5lld"; n and m are printed as f, since C's own %n would write through a
    // pointer.
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(Fmt[i])));
    if (type == 's' && std::holds_alternative<std::string>(arg))
      out += Printf(conv + "s", std::get<std::string>(arg).c_str());
    else if ((type == 'd' || type == 'u' || type == 'x') && std::holds_alternative<int64_t>(arg))
      out += Printf(conv + "ll" + type, std::get<int64_t>(arg));
    else if (type != 0 && std::strchr("efgnm", type) && std::holds_alternative<double>(arg))
      out += Printf(conv + (type == 'n' || type == 'm' ? 'f' : type), std::get<double>(arg));
    else
      BadFormat(Fmt);
  }
  return out;
}

ESsException::ESsException(int32_t Number) : Exception(SsMessageStr(Number)), ErrorCode(Number) {}

// The base is built first, so a placeholder that does not fit Args lets EConvertError out instead
// of this exception.
ESsException::ESsException(int32_t Number, const TSsFormatArgs& Args)
    : Exception(SsFormat(SsMessageStr(Number), Args)), ErrorCode(Number)
{
}

void RaiseContainerError(int32_t Number)
{
  throw ESsContainerError(Number);
}

void RaiseContainerErrorFmt(int32_t Number, const TSsFormatArgs& Args)
{
  throw ESsContainerError(Number, Args);
}

std::string SysErrorMessage(int32_t Code)
{
  char buf[1024];
  // The GNU strerror_r returns the text, which may or may not be buf.
  const char* s = strerror_r(Code, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

TSsShellComponent::TSsShellComponent(TComponent* AOwner)
    : TSsComponent(AOwner), FShellVersion(SsVersionTextToFloat(ShellToolkitVersion()))
{
}

void TSsShellComponent::CheckSystemError(int32_t Code)
{
  // With Code 0 the call must directly follow the failed one, before anything else changes errno.
  FErrorCode = Code != 0 ? Code : errno;
  FErrorText = FErrorCode != 0 ? SysErrorMessage(FErrorCode) : std::string();
}

// Reports the code last stored by CheckSystemError, or 0 if that has never run; without a handler
// nothing happens.
void TSsShellComponent::DoError()
{
  if (OnError) OnError(this, FErrorCode);
}
