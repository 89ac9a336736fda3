// Draws the four decorative thumbnail frames of the thumbnail view (album page, film strip,
// screen, passe-partout) as PNG files with alpha, in white and light grays so that a tint
// colours them, and writes them as C++ byte arrays for the library:
//   build/<flavour>/tools/make_preset_frames imaging/view/iepresetimages_data.inc
// Each frame leaves its picture rectangle white; outside its shape it is transparent.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "platform/rtl/streams.h"

namespace {

struct TFrame
{
  int W, H;
  int L, T, R, B; // picture rectangle
  int Style;
};

// Inside a rectangle with rounded corners of radius Radius.
bool InRounded(int x, int y, int W, int H, int Radius)
{
  const int cx = x < Radius ? Radius : x >= W - Radius ? W - Radius - 1 : x;
  const int cy = y < Radius ? Radius : y >= H - Radius ? H - Radius - 1 : y;
  const double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= double(Radius) * Radius;
}

// Gray level and coverage of the frame at (x, y).
void Shade(const TFrame& f, int x, int y, uint8_t& Gray, uint8_t& Alpha)
{
  Alpha = 255;
  const bool inside = x >= f.L && x < f.R && y >= f.T && y < f.B;
  if (inside) {
    Gray = 255;
    return;
  }
  // The picture's own edge: a thin gray line, a bevel into the frame.
  const int d = std::min(std::min(std::abs(x - f.L), std::abs(x - (f.R - 1))),
                         std::min(std::abs(y - f.T), std::abs(y - (f.B - 1))));
  switch (f.Style) {
  case 0: // album page: a rounded card with a soft edge and a bevel round the picture
    if (!InRounded(x, y, f.W, f.H, 12)) {
      Alpha = 0;
      Gray = 255;
      return;
    }
    Gray = static_cast<uint8_t>(d <= 2 ? 180 + d * 20 : 250 - std::min(20, (x + y) / 16));
    if (x < 3 || y < 3 || x >= f.W - 3 || y >= f.H - 3) Gray = 200;
    return;
  case 1: { // film strip: sprocket holes down both sides
    const bool side = x < f.L || x >= f.R;
    const int hx = x < f.L ? f.L / 2 : (f.R + f.W) / 2;
    if (side && std::abs(x - hx) <= 3 && (y % 14) >= 4 && (y % 14) <= 10) {
      Alpha = 0;
      Gray = 255;
      return;
    }
    Gray = 235;
    return;
  }
  case 2: // screen: a rounded bezel on a small stand
    if (y >= f.B + 6) {
      const bool stand = std::abs(x - f.W / 2) <= 14 + (y - f.B - 6);
      Alpha = stand ? 255 : 0;
      Gray = 215;
      return;
    }
    if (!InRounded(x, y, f.W, f.B + 6, 8)) {
      Alpha = 0;
      Gray = 255;
      return;
    }
    Gray = static_cast<uint8_t>(d <= 1 ? 170 : 240);
    return;
  default: // passe-partout: a square mat with a bevelled opening and an outer line
    Gray = static_cast<uint8_t>(d <= 3 ? 200 + d * 12 : 248);
    if (x < 2 || y < 2 || x >= f.W - 2 || y >= f.H - 2) Gray = 190;
    return;
  }
}

std::vector<uint8_t> DrawPng(const TFrame& f)
{
  TIEBitmap b(f.W, f.H, ie24RGB);
  TIEBitmap* alpha = b.GetAlphaChannel();
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      uint8_t g, a;
      Shade(f, x, y, g, a);
      b.SetPixels_ie24RGB(x, y, TRGB{g, g, g});
      alpha->SetPixels_ie8(x, y, a);
    }
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  TMemoryStream s;
  io.SaveToStream(&s, ioPNG);
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  s.Read(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_preset_frames <output .inc>\n");
    return 2;
  }
  IEEnsureInitialized();
  const TFrame frames[] = {
      {162, 159, 18, 29, 140, 119, 0},
      {112, 100, 13, 1, 95, 98, 1},
      {163, 108, 30, 14, 147, 92, 2},
      {150, 150, 17, 17, 131, 131, 3},
  };
  std::ofstream out(argv[1]);
  out << "// Made by tools/make_preset_frames.cpp; do not edit.\n#include <cstdint>\n";
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> png = DrawPng(frames[i]);
    out << "static const uint8_t iePRESETTHUMB" << i + 1 << "[" << png.size() << "] = {";
    for (size_t k = 0; k < png.size(); ++k)
      out << (k % 20 == 0 ? "\n  " : "") << static_cast<int>(png[k]) << ",";
    out << "\n};\n";
  }
  return out.good() ? 0 : 1;
}
