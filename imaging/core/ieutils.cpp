// Free routines of the core (see ieutils.h).
#include "imaging/core/ieutils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

bool IEDirectoryExists(const std::string& Name)
{
  return DirectoryExists(Name);
}

void IEForceDirectories(std::string Dir)
{
  if (Dir.empty()) throw Exception("Cannot Create Directory");
  if (Dir.back() == '/') Dir.pop_back();
  // The root (nothing left once its separator is dropped) always exists.
  if (Dir.empty() || IEDirectoryExists(Dir)) return;
  // mkdir makes one level only, so the parents come first; the recursion ends at the first
  // directory that already exists.
  std::string parent = ExtractFilePath(Dir);
  if (parent != Dir) IEForceDirectories(parent);
  ::mkdir(Dir.c_str(), 0777);
}

int32_t _getfilesize(const std::string& FileName)
{
  struct stat st;
  // Missing files, and anything that is not a regular file, such as a directory or a pipe, give
  // -1. Larger sizes than an int32 can hold are capped, so 2147483647 can mean "at least this
  // much".
  if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return SatInt32(static_cast<int64_t>(st.st_size));
}

int64_t IEGetFreeMemory()
{
  uint64_t m = GetFreePhysicalMemory();
  // The cap is applied while the value is still unsigned; casting first could turn a huge amount
  // negative.
  return static_cast<int64_t>(std::min<uint64_t>(m, std::numeric_limits<int64_t>::max()));
}

bool IEIsRemoteSession()
{
  for (const char* name : {"XRDP_SESSION", "SSH_CONNECTION"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    if (v && *v) return true;
  }
  return false;
}

bool _InRect(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
  // All four edges belong to the rectangle, and the corners must be in order: with X1 > X2 no
  // point is ever inside. _InRectO orders them first.
  return X >= X1 && X <= X2 && Y >= Y1 && Y <= Y2;
}

bool _InRectO(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
  return _InRect(X, Y, std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2));
}

bool _RectXRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
                int32_t Y4)
{
  // The first rectangle may have its corners in any order, but the second must have X3 <= X4 and
  // Y3 <= Y4. Shared edges count, so 0..10 meets 10..20.
  return std::max(X1, X2) >= X3 && std::min(X1, X2) <= X4 && std::max(Y1, Y2) >= Y3 && std::min(Y1, Y2) <= Y4;
}

// Judges by the second rectangle's corners: 2 when all of them lie in the first, 1 when only some
// do, 0 when none does. Against 0,0,10,10 the rectangle 5,5,20,8 gives 1. The arguments are not
// interchangeable: a second rectangle that encloses the first gives 0.
int32_t _RectPRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
                   int32_t Y4)
{
  bool a = X3 >= X1 && X3 <= X2, b = X4 >= X1 && X4 <= X2;
  bool c = Y3 >= Y1 && Y3 <= Y2, d = Y4 >= Y1 && Y4 <= Y2;
  if ((a != b && (c || d)) || ((a || b) && c != d) || (a != b && c != d)) return 1;
  return a && b && c && d ? 2 : 0;
}

void IESetplim(TRect& R, int32_t X, int32_t Y)
{
  // R only grows, so it must start from a real point or area; starting from all zeros would pull
  // the origin into the result.
  R.Left = std::min(R.Left, X);
  R.Right = std::max(R.Right, X);
  R.Top = std::min(R.Top, Y);
  R.Bottom = std::max(R.Bottom, Y);
}

void IEFitResample(int32_t SrcWidth, int32_t SrcHeight, int32_t MaxWidth, int32_t MaxHeight, int32_t& Width,
                   int32_t& Height)
{
  // Width and Height keep the caller's values here, so they should be set before the call.
  if (SrcWidth == 0 || SrcHeight == 0) return;
  // The smaller ratio makes both sides fit: 400x300 into 100x100 scales by 0.25 to 100x75. Sources
  // smaller than the limits are enlarged.
  double s = std::min(static_cast<double>(MaxHeight) / SrcHeight, static_cast<double>(MaxWidth) / SrcWidth);
  auto fit = [s](int32_t src) {
    // Very flat images would truncate to nothing: 1000x2 into 100x100 gives a height of 0.2, which
    // is raised to 1.
    return std::max<int32_t>(1, SatInt32(src * s, TRound::Trunc, 0, INT32_MAX));
  };
  Width = fit(SrcWidth);
  Height = fit(SrcHeight);
}

long double IEArcCos(long double X)
{
  if (X == 1 || X == -1) return 0;
  // atan2 needs no division, so X = 0 gives pi/2, and a negative X gives an angle above pi/2.
  return std::atan2(std::sqrt(1 - X * X), X);
}

// Measures the change of direction at the second point, in radians and without a side: going on
// straight gives 0, and (0,0), (10,0), (10,10) gives pi/2. Coinciding neighbours have no direction
// and give 0.
long double IEAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3)
{
  long double ax = static_cast<long double>(X2) - X1, ay = static_cast<long double>(Y2) - Y1;
  long double bx = static_cast<long double>(X3) - X2, by = static_cast<long double>(Y3) - Y2;
  long double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  if (la == 0 || lb == 0) return 0;
  long double d = (ax * bx + ay * by) / (la * lb);
  // Rounding can push the cosine of nearly parallel lines just past 1, where the square root in
  // IEArcCos would have a negative argument.
  return std::fabs(d) <= 1 ? IEArcCos(d) : 0;
}

// Snaps X,Y to a line through X0,Y0. When one distance exceeds the other by more than 30, the
// point goes onto the vertical or horizontal; otherwise it is moved towards a diagonal. From 0,0
// the point 100,50 becomes 100,0 and 100,80 becomes 100,100.
void _CastPolySelCC(int32_t X0, int32_t Y0, int32_t& X, int32_t& Y)
{
  int64_t dx = std::llabs(static_cast<int64_t>(X0) - X), dy = std::llabs(static_cast<int64_t>(Y0) - Y);
  if (dx + 30 < dy) {
    X = X0;
    return;
  }
  if (dy < dx - 30) {
    Y = Y0;
    return;
  }
  // The difference between the distances is put on one coordinate to make them equal. Up and to
  // the left the longer one shrinks (-100,-80 becomes -80,-80); in the other quadrants the shorter
  // one grows.
  int64_t e = std::llabs(dx - dy), nx = X, ny = Y;
  bool wide = dx >= dy;
  if (X > X0 && Y > Y0)
    (wide ? ny : nx) += e;
  else if (X < X0 && Y < Y0)
    (wide ? nx : ny) += e;
  else if (X < X0)
    wide ? ny += e : nx -= e;
  else if (Y < Y0)
    wide ? ny -= e : nx += e;
  X = SatInt32(nx);
  Y = SatInt32(ny);
}

void IEBezier2D4Controls(const TPoint& P0, const TPoint& P1, const TPoint& P2, const TPoint& P3,
                         TPoint* Points, int32_t Count)
{
  if (Count <= 0 || !Points) return;
  long double step = 1.0L / Count, t = 0;
  auto coord = [](long double v) { return SatInt32(v, TRound::HalfEven); };
  for (int32_t i = 0; i < Count; ++i) {
    // Stepping before the first point leaves P0 out and ends on P3: a Count of 4 samples t at
    // 0.25, 0.5, 0.75 and 1. Points must have room for Count items.
    t += step;
    long double u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    Points[i].X = coord(a * P0.X + b * P1.X + c * P2.X + d * P3.X);
    Points[i].Y = coord(a * P0.Y + b * P1.Y + c * P2.Y + d * P3.Y);
  }
}

std::string IEConvertGUIDToString(const GUID* G)
{
  // The text is always 38 characters, braces included, so it fits with its terminator.
  char s[40];
  std::snprintf(s, sizeof s, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", G->D1, G->D2, G->D3,
                G->D4[0], G->D4[1], G->D4[2], G->D4[3], G->D4[4], G->D4[5], G->D4[6], G->D4[7]);
  return s;
}

namespace {
// First counts from 1, as does the position in the error text. The caller must have checked that S
// reaches First + Digits - 1.
uint64_t HexField(const std::string& S, size_t First, size_t Digits)
{
  uint64_t v = 0;
  for (size_t i = First - 1; i < First - 1 + Digits; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(S[i])));
    int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
    if (d < 0)
      throw EConvertError(
          FormatMsg("GUID text: character '%c' at position %zu is not a hexadecimal digit", S[i], i + 1));
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}
} // namespace

void IEConvertStringToGUID(const std::string& S, GUID* G)
{
  // The last digit is at position 37, so the closing brace may be absent. The opening brace and
  // the dashes are skipped without being compared.
  if (S.size() < 37) throw EConvertError(FormatMsg("GUID text: length %zu is below 37", S.size()));
  G->D1 = static_cast<uint32_t>(HexField(S, 2, 8));
  G->D2 = static_cast<uint16_t>(HexField(S, 11, 4));
  G->D3 = static_cast<uint16_t>(HexField(S, 16, 4));
  G->D4[0] = static_cast<uint8_t>(HexField(S, 21, 2));
  G->D4[1] = static_cast<uint8_t>(HexField(S, 23, 2));
  for (int i = 0; i < 6; ++i)
    G->D4[2 + i] = static_cast<uint8_t>(HexField(S, 26 + 2 * static_cast<size_t>(i), 2));
}

void IEencode64(TStream* Stream, std::ostream& F, int32_t LineLength)
{
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const int32_t perLine = LineLength / 4;
  // The size is a multiple of 3, so "=" padding can only arise in the last block.
  uint8_t buf[3 * 4096];
  int32_t groups = 0;
  std::string out;
  for (;;) {
    int64_t got = 0;
    // A stream may return less than was asked for; filling the buffer first keeps the groups of
    // three whole.
    while (got < static_cast<int64_t>(sizeof buf)) {
      int64_t r = Stream->Read(buf + got, static_cast<int64_t>(sizeof buf) - got);
      if (r <= 0) break;
      got += r;
    }
    if (got == 0) break;
    // When the data ends exactly at a full buffer, only Remaining tells that this block is the
    // last and must close its line.
    bool last = got < static_cast<int64_t>(sizeof buf) || Stream->Remaining() == 0;
    out.clear();
    for (int64_t i = 0; i < got; i += 3) {
      int64_t n = std::min<int64_t>(3, got - i);
      uint32_t v =
          static_cast<uint32_t>(buf[i]) << 16 | (n > 1 ? buf[i + 1] << 8 : 0) | (n > 2 ? buf[i + 2] : 0);
      out += Alphabet[v >> 18 & 63];
      out += Alphabet[v >> 12 & 63];
      out += n > 1 ? Alphabet[v >> 6 & 63] : '=';
      out += n > 2 ? Alphabet[v & 63] : '=';
      ++groups;
      // A LineLength of 76 gives 19 groups per line, and below 4 every group gets its own line.
      // The count carries over between blocks, so line breaks do not depend on the buffer size.
      if (perLine <= groups || (last && i + 3 >= got)) {
        out += '\n';
        groups = 0;
      }
    }
    F << out;
  }
}

TFontStyles IEExtractStylesFromLogFont(const LOGFONT* Font)
{
  TFontStyles s = 0;
  if (!Font) return s;
  // 700 is the platform's bold weight; a semibold 600 does not count as bold.
  if (Font->lfWeight >= 700) s |= fsBold;
  if (Font->lfItalic) s |= fsItalic;
  if (Font->lfUnderline) s |= fsUnderline;
  if (Font->lfStrikeOut) s |= fsStrikeOut;
  return s;
}
