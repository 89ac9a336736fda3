// DXF import: the lines, circles and arcs of a drawing exchange file become line, ellipse and
// arc objects, fitted to the view's image with the drawing's y axis pointing up.
//
// The text form is a sequence of pairs of lines, a group code (an integer) and a value. Sections
// open with the pair (0, SECTION) followed by (2, name); the header's $EXTMIN and $EXTMAX give
// the extents through codes 10 and 20; entities start with (0, name) and carry their points in
// codes 10/20 and 11/21, radii in 40 and angles (degrees) in 50 and 51.
//
// Pitfalls: lines may end in CR LF; numbers always use '.' whatever the locale (they are read
// with TryTextToFloat, never through a process-wide setting); real writers put absurd extents
// in empty drawings (+1e20 .. -1e20) and entities outside the header's extents, so extents that
// enclose nothing are ignored and every mapped coordinate saturates to int32.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <numbers>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/textnumbers.h"

namespace {

struct TDxfBad
{
};

class TDxfLines
{
public:
  explicit TDxfLines(std::string Text) : FText(std::move(Text)) {}
  // The next line without its line end; false at the end of the file.
  bool Next(std::string_view& Line)
  {
    if (FPos >= FText.size()) return false;
    size_t e = FText.find('\n', FPos);
    if (e == std::string::npos) e = FText.size();
    Line = std::string_view(FText).substr(FPos, e - FPos);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    FPos = e + 1;
    return true;
  }
  // A code line and a value line.
  bool Pair(int& Code, std::string_view& Value)
  {
    std::string_view c;
    if (!Next(c) || !Next(Value)) return false;
    Code = TextToIntDef(c, -1);
    return true;
  }
  // A real; anything else ends the import (TryTextToFloat: a number past a double's range is no
  // number either, one too small for it reads as 0).
  static double Real(std::string_view S)
  {
    double v = 0;
    if (!TryTextToFloat(S, v)) throw TDxfBad{};
    return v;
  }

private:
  std::string FText;
  size_t FPos = 0;
};

// Reads pairs until every wanted code has been seen (or the file ends); the values land in Out
// in the order of Codes.
template <size_t N> void ReadCodes(TDxfLines& L, const int (&Codes)[N], double (&Out)[N])
{
  bool seen[N] = {};
  size_t left = N;
  int code;
  std::string_view value;
  while (left > 0 && L.Pair(code, value)) {
    for (size_t i = 0; i < N; i++)
      if (Codes[i] == code) {
        Out[i] = TDxfLines::Real(value);
        if (!seen[i]) {
          seen[i] = true;
          left--;
        }
      }
  }
}

// The file's text: a regular file only, and no more than its size when opened. A FIFO at the
// path would block the import for good, a link to a device would never end, and a file that
// grows while it is read would be read without end.
bool ReadDxfFile(const std::string& FileName, std::string& Text)
{
  const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st = {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
  if (ok) {
    try {
      Text.resize(size_t(st.st_size));
    } catch (const std::exception&) {
      ok = false;
    }
  }
  size_t got = 0;
  while (ok && got < Text.size()) {
    const ssize_t n = read(fd, Text.data() + got, Text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  Text.resize(ok ? got : 0); // a file cut short while read gives what it held
  return ok;
}

} // namespace

bool TVavevOdVect::ImportDXF(const std::string& FileName)
{
  TIEBitmap* image = GetIEBitmap();
  const double W = image ? image->GetWidth() : 0, H = image ? image->GetHeight() : 0;
  std::string text;
  if (!ReadDxfFile(FileName, text)) {
    Update();
    return false;
  }
  TIEVObject tmpl = FStore.Default;
  tmpl.BeginShape = tmpl.EndShape = iesNONE;
  tmpl.ShapeWidth = 10;
  tmpl.ShapeHeight = 20;
  tmpl.PenWidth = 1;
  tmpl.LabelPos = ielEnd;

  double minX = 0, minY = 0, maxX = 1000, maxY = 1000, s = 1, yoff = 0;
  auto fit = [&] {
    s = std::min(W / (maxX - minX + 1), H / (maxY - minY + 1));
    yoff = H - std::trunc((maxY - minY) * s);
  };
  fit();
  auto mx = [&](double x) { return SatInt32((x - minX) * s, TRound::Trunc); };
  auto my = [&](double y) { return SatInt32(H - std::trunc((y - minY) * s) - yoff, TRound::Trunc); };

  static constexpr const char* kSections[] = {"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"};
  TDxfLines lines(std::move(text));
  bool ok = true;
  try {
    int section = 0, code;
    std::string_view value;
    while (lines.Pair(code, value)) {
      if (code == 0 && value == "SECTION") {
        section = 0;
        int c;
        std::string_view name;
        if (!lines.Pair(c, name)) break;
        if (c == 2)
          for (int i = 0; i < 6; i++)
            if (name == kSections[i]) section = i + 1;
      } else if (code == 9 && section == 1 && (value == "$EXTMIN" || value == "$EXTMAX")) {
        const bool isMin = value == "$EXTMIN";
        double xy[2] = {0, 0};
        ReadCodes(lines, {10, 20}, xy);
        if (isMin) {
          minX = xy[0], minY = xy[1];
        } else if (xy[0] >= minX && xy[1] >= minY) {
          maxX = xy[0], maxY = xy[1];
          fit();
        } else {
          // Extents that enclose nothing (an empty drawing's +1e20 .. -1e20) fit nothing: the
          // defaults are taken.
          minX = 0, minY = 0, maxX = 1000, maxY = 1000;
          fit();
        }
      } else if (code == 0 && section == 5 && (value == "LINE" || value == "CIRCLE" || value == "ARC")) {
        TIEVObject o = tmpl;
        if (value == "LINE") {
          double v[4] = {0, 0, 0, 0};
          ReadCodes(lines, {10, 20, 11, 21}, v);
          o.Kind = iekLINE;
          o.x1 = mx(v[0]), o.y1 = my(v[1]), o.x2 = mx(v[2]), o.y2 = my(v[3]);
        } else {
          const bool arc = value == "ARC";
          double v[5] = {0, 0, 0, 0, 0};
          if (arc) {
            ReadCodes(lines, {10, 20, 40, 50, 51}, v);
          } else {
            double c[3] = {0, 0, 0};
            ReadCodes(lines, {10, 20, 40}, c);
            std::copy(c, c + 3, v);
          }
          const double cx = v[0], cy = v[1], r = v[2];
          o.Kind = arc ? iekARC : iekELLIPSE;
          o.x1 = SatInt32((cx - minX - r) * s, TRound::Trunc);
          o.y1 = SatInt32(H - std::trunc((cy - minY - r) * s) - yoff, TRound::Trunc);
          o.x2 = SatInt32((cx - minX + r) * s, TRound::Trunc);
          o.y2 = SatInt32(H - std::trunc((cy - minY + r) * s) - yoff, TRound::Trunc);
          if (arc) {
            // The y flip reverses the direction of the angles. An angle whose radians pass a
            // double's range is a bad number: the object takes only what its setters accept.
            o.ArcStartingAngle = 2 * std::numbers::pi - v[3] * std::numbers::pi / 180;
            o.ArcEndingAngle = 2 * std::numbers::pi - v[4] * std::numbers::pi / 180;
            if (!std::isfinite(o.ArcStartingAngle) || !std::isfinite(o.ArcEndingAngle)) throw TDxfBad{};
          }
        }
        FStore.AddVObject(std::move(o));
      }
    }
  } catch (const TDxfBad&) {
    ok = false;
  }
  Update();
  return ok;
}
