/*
 * Gives the image core its temporary files, the text forms of its values and a callback-driven
 * sort. The calls that make a temporary file all end in IECreateTempFile, which draws random names
 * and lets an exclusive open decide whether a name is free. The text readers fall back to a
 * default on unreadable input instead of raising an error. The sort reaches the data only through
 * its two index callbacks, so it can order storage it knows nothing about. The random generator is
 * state shared between threads, and a mutex guards it.
 */
#include "imaging/core/iesupport.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <unistd.h>

#include "imaging/core/ieglobals.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"

// ---- temporary names --------------------------------------------------------------------------

static std::string DrawTempName(const std::string& Prefix, const std::string& Folder,
                                const std::string& Suffix)
{
  // One generator for the process, seeded once; names are drawn from any thread.
  static std::mutex lock;
  static std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
  uint32_t n;
  {
    // Each draw changes the generator's state, so concurrent draws take turns; the distribution is
    // local to the call and needs no lock.
    std::lock_guard<std::mutex> g(lock);
    n = dist(gen);
  }
  return Folder + Prefix + "-" + IntToHex(n, 8) + ".tmp" + Suffix;
}

std::string IEGetTempFileName(const std::string& Prefix, const std::string& Folder)
{
  // The name is taken by creating its file: a name only looked up could be taken by anyone
  // (a file, a link to somewhere else) before the caller creates it.
  std::string name;
  const int fd = IECreateTempFile(Prefix, Folder, name);
  if (fd < 0)
    throw EFCreateError("Cannot create a temporary file in " + Folder + ": " + std::strerror(errno));
  ::close(fd);
  return name;
}

std::string IETempFolder()
{
  return DefTEMPPATH.empty() ? GetTempFolder() : DefTEMPPATH;
}

std::string IEGetTempFileName2()
{
  return IEGetTempFileName("ietemp", IETempFolder());
}

int IECreateTempFile(const std::string& Prefix, const std::string& Folder, std::string& Name,
                     const std::string& Suffix)
{
  // Bounded: a folder full of our names is not worth an endless loop.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Name = DrawTempName(Prefix, Folder, Suffix);
    int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A taken name (EEXIST) or an open broken off by a signal (EINTR) goes round again with a
    // fresh name. Another error, such as a missing folder, would not be cured by a new name, so it
    // ends the loop with errno as open left it.
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  errno = EEXIST;
  return -1;
}

// ---- text forms -------------------------------------------------------------------------------

std::string IEFloatToStr(long double Value)
{
  double v = static_cast<double>(Value);
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  // to_chars ignores the locale, and 15 digits hide the binary rounding of a double: 0.1 + 0.2
  // comes out as 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  // Exponents as the runtime writes them: "E", no "+", no leading zeros ("1E15", "1.5E-7").
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  size_t nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mant + "E" + (neg ? "-" : "") + exp;
}

long double IEStrToFloatDef(const std::string& S, long double Default)
{
  const char sep = LocaleDecimalPoint();
  double v;
  if (TryTextToFloat(S, v, sep)) return v;
  // The second attempt serves text written with the other separator: where "." is in force, "1,5"
  // is retried as "1.5".
  std::string t = S;
  size_t comma = t.find(',');
  size_t point = t.find('.');
  if (comma != std::string::npos)
    t[comma] = '.';
  else if (point != std::string::npos)
    t[point] = ',';
  else
    return Default;
  return TryTextToFloat(t, v, sep) ? v : Default;
}

std::string IERemoveCtrlChars(const std::string& S)
{
  std::string r;
  r.reserve(S.size());
  for (char c : S)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) r += c;
  return r;
}

std::string IErgb2str(TRGB Value)
{
  return IntToStr(Value.r) + "," + IntToStr(Value.g) + "," + IntToStr(Value.b);
}

void IEstr2rgb(const std::string& S, TRGB& Color)
{
  uint8_t* channel[3] = {&Color.r, &Color.g, &Color.b};
  size_t start = 0;
  // "300,,7" gives red 44 (300 & 0xFF), green 0 and blue 7, while "10,20" stops after green and
  // keeps the old blue. An empty S still has one empty piece, so it sets red to 0.
  for (int i = 0; i < 3; ++i) {
    size_t comma = S.find(',', start);
    std::string piece = S.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    *channel[i] = static_cast<uint8_t>(StrToIntDef(Trim(piece), 0) & 0xFF);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

bool IEstr2bool(const std::string& S)
{
  std::string u = UpperCase(S);
  return u == "1" || u == "TRUE" || u == "T";
}

void IEWriteStrLn(TStream* Stream, const std::string& S)
{
  std::string line = S + "\r\n";
  Stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

// ---- sorting ----------------------------------------------------------------------------------

void IEQuickSort(int Count, const TIECompareFunction& Compare, const TIESwapFunction& Swap)
{
  if (Count <= 0) return;
  struct Sorter
  {
    const TIECompareFunction& Compare;
    const TIESwapFunction& Swap;
    void Run(int L, int R)
    {
      int I;
      do {
        I = L;
        int J = R;
        int P = static_cast<int>((static_cast<unsigned>(L) + static_cast<unsigned>(R)) >> 1);
        do {
          // The scans have no bounds test: the pivot itself stops them, so Compare must return 0
          // for an item against itself and stay consistent between calls. Swap may be called with
          // two equal indexes.
          while (Compare(I, P) < 0)
            ++I;
          while (Compare(J, P) > 0)
            --J;
          if (I <= J) {
            Swap(I, J);
            // The pivot is an index: when a swap moves its element, follow it, or later
            // comparisons would be made against whatever landed there.
            if (P == I)
              P = J;
            else if (P == J)
              P = I;
            ++I;
            --J;
          }
        } while (I <= J);
        // Only the left part recurses; the right part, I..R, is handled by the outer loop with L
        // moved up.
        if (L < J) Run(L, J);
        L = I;
      } while (I < R);
    }
  };
  Sorter{Compare, Swap}.Run(0, Count - 1);
}
