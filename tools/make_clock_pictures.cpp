// Draws the clock's pictures into <folder>/images: sixteen dial backgrounds (512 x 512 JPEG,
// drawn four times larger and scaled down so edges are smooth), the read-out background
// (256 x 144 JPEG) and seven digit strips (480 x 56 BMP: twelve 40 x 56 cells of crisp
// seven-segment digits, AM/PM and two colon phases on the key grey 0x808080), and the clock's
// icon (PNG with transparency, one file per size of the desktop's icon theme: images/icon/N.png).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "app/clockfiles.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {
// Dials are drawn on a 2048 x 2048 canvas and reduced to 512. Nearly every measure below is a
// fraction of the half width kBig / 2 = 1024, so a change of kScale alters the smoothing and the
// cost, not the layout.
constexpr int kOut = 512, kScale = 4, kBig = kOut * kScale;
constexpr double kPi = 3.14159265358979323846;

struct TRGBf
{
  double r, g, b;
};
// The clamp lets callers pass a weight outside 0 to 1: FillShader does so for the corners beyond
// the dial and simply gets the end colour b.
TRGBf Mix(TRGBf a, TRGBf b, double t)
{
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
TRGBf Hex(uint32_t rgb)
{
  return {double(rgb >> 16 & 255), double(rgb >> 8 & 255), double(rgb & 255)};
}
// TColor keeps red in the low byte, the reverse of the order Hex reads: Hex(0x3B2A17) comes out as
// 0x172A3B. Fractions are cut off, not rounded.
TColor ToColor(TRGBf c)
{
  auto b = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
  return b(c.r) | b(c.g) << 8 | b(c.b) << 16;
}
// Hue in degrees, of any size or sign, with s and v from 0 to 1; the result is on the 0 to 255
// scale of TRGBf. Hue(90, 1, 1) has c = 1 and x = 0.5, falls in the second sextant and gives
// (127.5, 255, 0).
TRGBf Hue(double h, double s, double v)
{
  h = std::fmod(h, 360.0);
  if (h < 0) h += 360;
  double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  if (h < 60)
    r = c, g = x;
  else if (h < 120)
    r = x, g = c;
  else if (h < 180)
    g = c, b = x;
  else if (h < 240)
    g = x, b = c;
  else if (h < 300)
    r = x, b = c;
  else
    r = c, b = x;
  return {(r + m) * 255, (g + m) * 255, (b + m) * 255};
}

// A face: the background shader (r from 0 at the centre to 1 at the rim, a clockwise from
// twelve in radians), then rings, ticks and numerals drawn on top.
struct TFace
{
  // Called once for each pixel inside the rim, so r stays at or below 1 - RimWidth. The angle a
  // runs from 0 up to 2 pi; x and y run from -1 to 1 with y pointing down.
  std::function<TRGBf(double r, double a, double x, double y)> Shade;
  TRGBf Rim = Hex(0x303030);
  double RimWidth = 0.035;
  TRGBf Ticks = Hex(0x202020);
  int MinuteTicks = 1; // 0 none, 1 thin lines
  // Also places the numerals: with 0 they move outwards into the room the marks would have taken.
  int HourMarks = 1;   // 0 none, 1 bars, 2 dots, 3 triangles
  int Numerals = 1;    // 0 none, 1 all twelve, 2 the quarters, 3 roman
  TRGBf NumeralColor = Hex(0x202020);
  // Font height as a fraction of the radius: 0.13 gives 133 pixels on the large canvas, about 33
  // in the finished picture.
  double NumeralSize = 0.13;
  TRGBf Centre = Hex(0x202020);
};

// Overwrites every pixel of a kBig x kBig ie24RGB bitmap, so it has to run before DrawMarks.
void FillShader(TIEBitmap* B, const TFace& F)
{
  const double c = kBig / 2.0;
  for (int y = 0; y < kBig; ++y) {
    auto* row = static_cast<uint8_t*>(B->GetScanLine(y));
    for (int x = 0; x < kBig; ++x) {
      // Sampling at pixel centres keeps the dial symmetric, and since no sample falls exactly on
      // the middle, the angle below is defined for each pixel.
      double dx = (x + 0.5 - c) / c, dy = (y + 0.5 - c) / c;
      double r = std::sqrt(dx * dx + dy * dy);
      // Swapping the usual arguments and negating dy turns the angle clockwise from twelve: three
      // o'clock (dx = 1, dy = 0) gives pi / 2. The left half comes out negative and is moved up by
      // a full turn on the next line.
      double a = std::atan2(dx, -dy);
      if (a < 0) a += 2 * kPi;
      // The rim darkens outwards, 40 % towards black at r = 1. The weight keeps growing past the
      // circle and reaches 1 at r = 1 + 1.5 * RimWidth, about 1.05 by default, so the picture's
      // corners are plain black.
      TRGBf col = r > 1 - F.RimWidth ? Mix(F.Rim, Hex(0x000000), (r - 1 + F.RimWidth) / F.RimWidth * 0.4)
                                     : F.Shade(r, a, dx, dy);
      // Rows hold blue, green, red. The clamp comes before the cast because converting a double
      // outside the byte's range is undefined.
      row[3 * x] = static_cast<uint8_t>(std::clamp(col.b, 0.0, 255.0));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(col.g, 0.0, 255.0));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(col.r, 0.0, 255.0));
    }
  }
}

// Canvas point at radius r and clockwise angle a. The cosine is subtracted because y grows
// downwards: At(0.5, pi / 2) is (1536, 1024), halfway out towards three o'clock.
TPoint At(double r, double a)
{
  const double c = kBig / 2.0;
  return Point(static_cast<int>(std::lround(c + std::sin(a) * r * c)),
               static_cast<int>(std::lround(c - std::cos(a) * r * c)));
}

// A quadrilateral along the radius from r1 to r2, w wide (fractions of the radius).
void Bar(TCanvas* C, double a, double r1, double r2, double w)
{
  // p is the direction a quarter turn clockwise from the radius; off() goes r along the radius and
  // s along p. The corners are listed in order round the outline, so the polygon does not cross
  // itself.
  double p = a + kPi / 2, h = w / 2;
  auto off = [&](double r, double s) {
    const double c = kBig / 2.0;
    return Point(static_cast<int>(std::lround(c + (std::sin(a) * r + std::sin(p) * s) * c)),
                 static_cast<int>(std::lround(c - (std::cos(a) * r + std::cos(p) * s) * c)));
  };
  C->Polygon({off(r1, -h), off(r2, -h), off(r2, h), off(r1, h)});
}

// Paints over the finished background in layers: ticks and hour marks, then numerals, then the
// hub, each covering what lies below it. The pen stays clear throughout, so shapes are exactly as
// large as their fill.
void DrawMarks(TIEBitmap* B, const TFace& F)
{
  TCanvas* C = B->GetCanvas();
  C->Pen()->SetStyle(psClear);
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(ToColor(F.Ticks));
  // Outer end of the ticks, a small gap inside the rim: 0.945 with the default width. The hour
  // marks and the numerals are measured inwards from here, so a wider rim pushes them all towards
  // the centre.
  const double edge = 1 - F.RimWidth - 0.02;
  for (int m = 0; m < 60; ++m) {
    double a = m * kPi / 30;
    bool hour = m % 5 == 0;
    if (!hour && F.MinuteTicks) Bar(C, a, edge - 0.045, edge, 0.008);
    if (hour) {
      bool quarter = m % 15 == 0;
      if (F.HourMarks == 1)
        Bar(C, a, edge - (quarter ? 0.15 : 0.11), edge, quarter ? 0.035 : 0.025);
      else if (F.HourMarks == 2) {
        TPoint p = At(edge - 0.05, a);
        // Radius in canvas pixels: 40 for a quarter and 28 for the other hours, a fourth of that
        // in the finished picture.
        int rr = static_cast<int>((quarter ? 0.04 : 0.028) * kBig / 2);
        C->Ellipse(p.X - rr, p.Y - rr, p.X + rr, p.Y + rr);
      } else if (F.HourMarks == 3) {
        double h = quarter ? 0.06 : 0.04;
        double p = a + kPi / 2;
        const double c = kBig / 2.0;
        auto pt = [&](double r, double s) {
          return Point(static_cast<int>(c + (std::sin(a) * r + std::sin(p) * s) * c),
                       static_cast<int>(c - (std::cos(a) * r + std::cos(p) * s) * c));
        };
        // The base lies on the edge and the tip points at the centre.
        C->Polygon({pt(edge, -h / 2), pt(edge, h / 2), pt(edge - 0.11, 0)});
      }
    }
  }
  if (F.Numerals) {
    static const char* roman[] = {"XII", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI"};
    // With a clear brush the text is drawn without a filled box behind it. The hub needs the solid
    // style again, which is why it is set back after the numerals.
    C->Brush()->SetStyle(bsClear);
    C->Font()->SetName("DejaVu Sans");
    C->Font()->SetHeight(static_cast<int>(F.NumeralSize * kBig / 2));
    C->Font()->SetStyle(F.Numerals == 3 ? TFontStyles{} : TFontStyles{fsBold});
    C->Font()->SetColor(ToColor(F.NumeralColor));
    for (int h = 0; h < 12; ++h) {
      if (F.Numerals == 2 && h % 3) continue;
      // Position 0 is twelve o'clock, hence the 12 in place of 0 and XII as the first roman entry.
      std::string t = F.Numerals == 3 ? roman[h] : std::to_string(h == 0 ? 12 : h);
      TPoint p = At(edge - (F.HourMarks ? 0.27 : 0.15), h * kPi / 6);
      // The point is the middle of the numeral, while TextOut takes the top left corner, so half
      // the measured size is taken off.
      TSize s = C->TextExtent(t);
      C->TextOut(p.X - s.cx / 2, p.Y - s.cy / 2, t);
    }
  }
  // A small hub where the hands meet.
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(ToColor(F.Centre));
  // Evaluated from left to right in integers: 1024 * 3 / 100 = 30. With 3 / 100 taken first the
  // hub would have no size.
  int rr = kBig / 2 * 3 / 100;
  C->Ellipse(kBig / 2 - rr, kBig / 2 - rr, kBig / 2 + rr, kBig / 2 + rr);
}

// The encoder reports failure through the flag that progress points to, so the flag must live
// until the call returns. A raised flag becomes an exception here, which main turns into exit code
// 1. WriteBmp works the same way.
void WriteJpeg(TIEBitmap* B, const std::string& Path)
{
  TIOParamsVals params(nullptr);
  params.JPEG_QUALITY = 92;
  std::atomic<bool> abort{false};
  TProgressRec progress;
  progress.Aborting = &abort;
  TFileStream f(Path, fmCreate);
  WriteJPegStream(&f, B, params, progress);
  if (abort) throw Exception("Cannot write " + Path);
}

void WriteBmp(TIEBitmap* B, const std::string& Path)
{
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TProgressRec progress;
  progress.Aborting = &abort;
  TFileStream f(Path, fmCreate);
  BMPWriteStream(&f, B, params, progress);
  if (abort) throw Exception("Cannot write " + Path);
}

// The large bitmap is drawn completely, marks and text included, before it is reduced, so the one
// resampling step smooths all edges alike.
void MakeDial(const TFace& F, const std::string& Path)
{
  TIEBitmap big;
  big.SetLocation(ieMemory);
  big.Allocate(kBig, kBig, ie24RGB);
  FillShader(&big, F);
  DrawMarks(&big, F);
  TIEBitmap out;
  out.SetLocation(ieMemory);
  out.Allocate(kOut, kOut, ie24RGB);
  _IEResampleIEBitmap(&big, &out, rfTriangle, {}, nullptr);
  WriteJpeg(&out, Path);
}

// The position in the list becomes the file name in main, so inserting or reordering faces renames
// the pictures. f is reset to TFace{} after each push; without that a face would inherit the
// settings of the one before.
std::vector<TFace> SimpleFaces()
{
  std::vector<TFace> v;
  // Squaring r keeps the inner colour wide: halfway out only a quarter of the outer colour is
  // mixed in. The returned function copies both colours because it outlives this call.
  auto radial = [](uint32_t in, uint32_t out) {
    return [=](double r, double, double, double) { return Mix(Hex(in), Hex(out), r * r); };
  };
  TFace f;
  f.Shade = radial(0xFAFAF7, 0xC9CCD1); // 1: white, numerals, bars
  v.push_back(f);
  f = TFace{};
  f.Shade = radial(0xF6EBD2, 0xD9C39A); // 2: cream, roman numerals
  f.Rim = Hex(0x6B4E2E);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x3B2A17);
  f.Numerals = 3;
  f.HourMarks = 0;
  f.NumeralSize = 0.12;
  v.push_back(f);
  f = TFace{};
  f.Shade = radial(0x2E4A7A, 0x0E1A33); // 3: navy, white bars only
  f.Rim = Hex(0x9AA7BD);
  f.Ticks = f.Centre = Hex(0xF0F0F0);
  f.Numerals = 0;
  v.push_back(f);
  f = TFace{};
  // cos(2a) peaks twice per turn, so the bright bands lie towards twelve and six and the dark ones
  // towards three and nine, weakening towards the rim.
  f.Shade = [](double r, double a, double, double) { // 4: brushed silver, dots
    double sheen = 0.5 + 0.5 * std::cos(2 * a);
    return Mix(Hex(0xB8BCC2), Hex(0xE9EBEE), 0.6 * sheen * (1 - 0.4 * r));
  };
  f.HourMarks = 2;
  f.Numerals = 0;
  f.Ticks = f.Centre = Hex(0x2B2F36);
  v.push_back(f);
  f = TFace{};
  f.Shade = radial(0x7FD1C9, 0x2D7F86); // 5: teal, quarter numerals
  f.Rim = Hex(0x1D4F54);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0xFFFFFF);
  f.Numerals = 2;
  f.NumeralSize = 0.18;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double, double, double, double y) {
    return Mix(Hex(0xFFD27F), Hex(0xE8684A), (y + 1) / 2);
  }; // 6: sunset
  f.Rim = Hex(0x7A2E1E);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x3A1410);
  f.Numerals = 0;
  f.HourMarks = 3;
  v.push_back(f);
  f = TFace{};
  f.Shade = radial(0xD8D8D8, 0xA9A9A9); // 7: plain grey, twelve dots
  f.MinuteTicks = 0;
  f.HourMarks = 2;
  f.Numerals = 0;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double, double, double) { // 8: green with an inner ring
    TRGBf c = Mix(Hex(0xCFE8C4), Hex(0x5E9A58), r * r);
    // The ring is 0.016 of the radius wide, about 16 pixels on the large canvas and 4 in the
    // finished picture.
    return std::fabs(r - 0.55) < 0.008 ? Hex(0x2F5A2A) : c;
  };
  f.Rim = Hex(0x2F5A2A);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x1E3B1B);
  v.push_back(f);
  f = TFace{};
  f.Shade = radial(0xC9B3E6, 0x5B3F8C); // 9: violet, quarters and thin ticks
  f.Rim = Hex(0x3A2560);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0xFFFFFF);
  f.Numerals = 2;
  f.HourMarks = 0;
  f.NumeralSize = 0.16;
  v.push_back(f);
  return v;
}

std::vector<TFace> ArtFaces()
{
  std::vector<TFace> v;
  TFace f;
  f.Shade = [](double r, double a, double, double) { // 1: colour wheel fading to white
    return Mix(Hex(0xFFFFFF), Hue(a * 180 / kPi, 0.55, 0.95), std::pow(r, 1.5));
  };
  f.Numerals = 0;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double a, double, double) { // 2: sunburst
    // Wedges of 7.5 degrees, 48 to the turn. The even count lets light and dark still alternate
    // across twelve o'clock.
    bool ray = static_cast<int>(std::floor(a / (kPi / 24))) % 2 == 0;
    return Mix(ray ? Hex(0xFFE9A8) : Hex(0xF7C65C), Hex(0xE39B2D), r * r);
  };
  f.Rim = Hex(0x8A5A12);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x4A2C05);
  f.Numerals = 2;
  f.NumeralSize = 0.17;
  v.push_back(f);
  f = TFace{};
  {
    // 3: night sky with stars and gold numerals.
    auto stars = std::make_shared<std::vector<std::array<double, 3>>>();
    // The fixed seed gives the same sky on each run with the same standard library. Changing the
    // number or order of the draws below moves the stars.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1), s(0.004, 0.012);
    for (int i = 0; i < 140; ++i)
      stars->push_back({u(rng), u(rng), s(rng)});
    // The shared pointer keeps the list alive after this block ends, and copies of the face share
    // one list.
    f.Shade = [stars](double r, double, double x, double y) {
      TRGBf c = Mix(Hex(0x2A3B7A), Hex(0x070B1E), r);
      for (auto& st : *stars) {
        double d = std::hypot(x - st[0], y - st[1]);
        // A star fades from white in its middle to the sky colour at its edge. Where two overlap,
        // the earlier one in the list wins.
        if (d < st[2]) return Mix(Hex(0xFFFFFF), c, d / st[2]);
      }
      return c;
    };
  }
  f.Rim = Hex(0xC9A227);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0xE8C547);
  f.Numerals = 3;
  f.HourMarks = 0;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double a, double, double) { // 4: petals
    double petal = std::fabs(std::cos(6 * a));
    // The absolute value doubles the six waves to twelve petals, one at each hour. They reach r =
    // 0.85 at the tip and shrink to 0.1 between two petals; the colour below uses the same 0.85 to
    // reach its end tone at the tip.
    bool in = r < 0.75 * std::pow(petal, 0.6) + 0.1;
    return in ? Mix(Hex(0xFFF0F5), Hex(0xF48FB1), r / 0.85) : Mix(Hex(0xFCE4EC), Hex(0xF8BBD0), r);
  };
  f.Rim = Hex(0xAD1457);
  f.Ticks = f.Centre = Hex(0x880E4F);
  f.Numerals = 0;
  f.HourMarks = 2;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double, double, double) { // 5: ripples
    double w = 0.5 + 0.5 * std::sin(r * 38);
    return Mix(Hex(0x9FD3F0), Hex(0x4A90C2), w * 0.55 + r * 0.3);
  };
  f.Rim = Hex(0x1F4E79);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x0D2A45);
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double a, double, double) { // 6: mosaic of triangles
    int ring = static_cast<int>(r * 6), sector = static_cast<int>(a / (kPi / 6));
    static const uint32_t tiles[] = {0x264653, 0x2A9D8F, 0xE9C46A, 0xF4A261, 0xE76F51, 0x8AB17D};
    // One sector on moves the index by 7, one ring out by 5; neither is a multiple of 6, so
    // neighbouring tiles differ, also across twelve o'clock. Ring 2, sector 3 gives 31 % 6 = 1,
    // the second colour.
    TRGBf c = Hex(tiles[(ring * 5 + sector * 7) % 6]);
    double fa = std::fmod(a, kPi / 6) / (kPi / 6), fr = r * 6 - ring;
    // fa and fr are the position within the tile, from 0 to 1. The joint colour fills a thin line
    // along each ring's inner edge and a small triangle in one corner.
    return (fa + fr < 0.04 || fr < 0.03) ? Hex(0xFDF6E3) : Mix(c, Hex(0xFFFFFF), 0.25);
  };
  f.Rim = Hex(0x264653);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0xFDF6E3);
  f.Numerals = 0;
  f.HourMarks = 3;
  v.push_back(f);
  f = TFace{};
  f.Shade = [](double r, double a, double, double) { // 7: spiral
    // A full turn adds exactly 1, which fmod removes, so there is no seam at twelve. The visible
    // edge of the spiral is where t falls from 1 to 0 and the hue jumps from 320 back to 200.
    double t = std::fmod(a / (2 * kPi) + r * 1.5, 1.0);
    return Mix(Hue(200 + 120 * t, 0.45, 0.95), Hex(0x1B1B2F), r * r * 0.5);
  };
  f.Rim = Hex(0x1B1B2F);
  f.Ticks = f.NumeralColor = f.Centre = Hex(0x1B1B2F);
  f.Numerals = 2;
  f.NumeralSize = 0.16;
  v.push_back(f);
  return v;
}

void MakeDigital(const std::string& Path)
{
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(256, 144, ie24RGB);
  std::mt19937 rng(3);
  std::normal_distribution<double> grain(0, 2.2);
  std::vector<double> streak(256);
  for (auto& s : streak)
    s = grain(rng);
  for (int y = 0; y < 144; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    double t = y / 143.0;
    // Grey falls from 150 at the top to 105 at the bottom, with a soft highlight of up to 10
    // around t = 0.12, near row 17.
    double base = 150 - 45 * t + 10 * std::exp(-std::pow((t - 0.12) / 0.08, 2));
    for (int x = 0; x < 256; ++x) {
      // Horizontal brushing: a streak per column pair, so any stretch keeps it smooth.
      double v = base + streak[(x + y * 37) % 256] * 0.6 + grain(rng) * 0.5;
      uint8_t g = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
    }
  }
  WriteJpeg(&b, Path);
}

// Seven segments a..g of a 40 x 56 cell: bold hexagons meeting at the corners with a small
// gap, thick enough to stay whole when the read-out samples every fourth pixel.
void Segment(TCanvas* C, int Ox, char S)
{
  // Centre lines of the strokes. With the half thickness h = 4 they cover x 5 to 35 and y 2 to 54
  // of the cell, so a digit never touches its neighbour in the strip; g pulls each tip back from
  // the corner.
  const int L = Ox + 9, R = Ox + 31, T = 6, M = 28, B = 50, h = 4, g = 1;
  auto hz = [&](int y) {
    C->Polygon({Point(L + g, y), Point(L + g + h, y - h), Point(R - g - h, y - h), Point(R - g, y),
                Point(R - g - h, y + h), Point(L + g + h, y + h)});
  };
  auto vt = [&](int x, int y1, int y2) {
    C->Polygon({Point(x, y1 + g), Point(x + h, y1 + g + h), Point(x + h, y2 - g - h), Point(x, y2 - g),
                Point(x - h, y2 - g - h), Point(x - h, y1 + g + h)});
  };
  switch (S) {
  case 'a':
    hz(T);
    break;
  case 'b':
    vt(R, T, M);
    break;
  case 'c':
    vt(R, M, B);
    break;
  case 'd':
    hz(B);
    break;
  case 'e':
    vt(L, M, B);
    break;
  case 'f':
    vt(L, T, M);
    break;
  case 'g':
    hz(M);
    break;
  }
}

// Letters for AM and PM from text, thresholded so no edge pixel blends into the key grey.
void Letters(TIEBitmap* Strip, const std::string& Text, int Ox, int Oy, TColor Color)
{
  // Text is drawn white on black in a scratch bitmap of half a cell, so a pixel's brightness tells
  // how much of it the letter covers. Those at 128 or above are set in the full colour and the
  // others leave the strip untouched.
  TBitmap tmp;
  tmp.SetPixelFormat(pf24bit);
  tmp.SetSize(40, 28);
  TCanvas* c = tmp.Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 40, 28));
  c->Font()->SetName("DejaVu Sans");
  c->Font()->SetHeight(22);
  c->Font()->SetStyle(TFontStyles{fsBold});
  c->Font()->SetColor(clWhite);
  c->Brush()->SetStyle(bsClear);
  TSize s = c->TextExtent(Text);
  c->TextOut((40 - s.cx) / 2, (28 - s.cy) / 2, Text);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 40; ++x)
      if ((tmp.GetPixel(x, y) & 0xFF) >= 128) Strip->GetCanvas()->SetPixels(Ox + x, Oy + y, Color);
}

void MakeStrip(TColor On, TColor Dim, const std::string& Path)
{
  // The segments lit for each digit, indexed by the digit itself; 1 is "bc", the two strokes on
  // the right.
  static const char* digits[] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                 "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(480, 56, ie24RGB);
  TCanvas* C = b.GetCanvas();
  // All three bytes are equal, so the colour reads the same in either byte order. The whole strip
  // is filled first, and what nothing covers stays key colour.
  C->Brush()->SetColor(0x808080);
  C->FillRect(Rect(0, 0, 480, 56));
  C->Pen()->SetStyle(psClear);
  C->Brush()->SetColor(On);
  for (int d = 0; d < 10; ++d)
    for (const char* s = digits[d]; *s; ++s)
      Segment(C, d * 40, *s);
  Letters(&b, "AM", 400, 0, On);
  Letters(&b, "PM", 400, 28, On);
  for (int half = 0; half < 2; ++half) {
    C->Brush()->SetColor(half == 0 ? On : Dim);
    // The last cell, from x = 440, holds both colon phases side by side, 20 pixels each: bright
    // dots from 446 and dim ones from 466.
    int x = 440 + half * 20 + 7;
    C->Rectangle(x - 1, 15, x + 8, 24);
    C->Rectangle(x - 1, 33, x + 8, 42);
  }
  WriteBmp(&b, Path);
}

// The icon: a teal-rimmed dial at ten past ten, drawn per pixel from 8 x 8 samples so every size
// has smooth edges and a transparent surround. Small sizes keep only the quarter marks and drop
// the second hand, which would be a smear there.
struct TIconLayer
{
  TRGBf Color;
  // False outside the disc: such a sample adds no colour and only lowers the pixel's alpha.
  bool Hit;
};

// Distance to the nearest point of the segment from a to b. Limiting t to 0..1 makes points past
// an end measure to that end, which rounds the hands' tips: for (0,0)-(2,0) the point (3,0) has t
// = 1.5, cut to 1, and distance 1. The ends must differ, or the division has a zero divisor.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by)
{
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

// The tests run from the topmost layer down and the first hit decides: hub, second hand, the other
// hands, rim, marks, face. Reordering them changes what covers what. u points right and v down,
// with the disc's radius as 1.
TIconLayer IconSample(double u, double v, int Size)
{
  const double r = std::hypot(u, v);
  if (r > 1) return {{}, false};
  auto hand = [&](double degrees, double back, double length, double width) {
    double a = degrees * kPi / 180;
    double sx = std::sin(a), sy = -std::cos(a);
    return SegmentDistance(u, v, -sx * back, -sy * back, sx * length, sy * length) < width / 2;
  };
  if (r < 0.09) return {Hex(0x1E2A2A), true};
  if (Size >= 32 && hand(200, 0.18, 0.74, 0.045)) return {Hex(0xD0342C), true};
  // Ten past ten: the minute hand at 60 degrees, the hour hand at 10 * 30 + 5 = 305. Below 32
  // pixels both are thicker: at size 16 the radius is 7.68, so 0.12 is about 0.9 of a pixel where
  // 0.085 would be 0.65.
  if (hand(60, 0.0, 0.72, Size >= 32 ? 0.085 : 0.12) || hand(305, 0.0, 0.48, Size >= 32 ? 0.12 : 0.16))
    return {Hex(0x1E2A2A), true};
  if (r > 0.84) return {Mix(Hex(0x138A8A), Hex(0x0B5555), (r - 0.84) / 0.16), true};
  for (int h = 0; h < 12; ++h) {
    bool quarter = h % 3 == 0;
    if (!quarter && Size < 24) continue;
    double a = h * kPi / 6;
    // The sample in the mark's own axes: along is the distance outwards, across the distance to
    // its side. At three o'clock they are simply u and v.
    double along = u * std::sin(a) - v * std::cos(a), across = u * std::cos(a) + v * std::sin(a);
    if (along > (quarter ? 0.6 : 0.66) && along < 0.8 && std::fabs(across) < (quarter ? 0.06 : 0.035))
      return {Hex(0x2A3A3A), true};
  }
  return {Mix(Hex(0xFFFFFF), Hex(0xD8E6E6), r * r), true};
}

void MakeIcon(int Size, const std::string& Path)
{
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(Size, Size, ie24RGB);
  TIEBitmap* alpha = b.GetAlphaChannel();
  constexpr int kSamples = 8;
  // The radius is 0.48 rather than half the size, which leaves a narrow transparent margin on each
  // side.
  const double c = Size / 2.0, R = Size * 0.48;
  for (int y = 0; y < Size; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    auto* arow = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = 0; x < Size; ++x) {
      TRGBf sum{0, 0, 0};
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          double u = (x + (sx + 0.5) / kSamples - c) / R, v = (y + (sy + 0.5) / kSamples - c) / R;
          TIconLayer l = IconSample(u, v, Size);
          if (l.Hit) {
            sum = {sum.r + l.Color.r, sum.g + l.Color.g, sum.b + l.Color.b};
            ++hits;
          }
        }
      // The colour is averaged over the hits only, so an edge pixel keeps the disc's colour and
      // alpha alone carries the coverage: 16 hits of 64 give alpha 64. Dividing by all samples
      // would put a dark fringe round the icon. A pixel without hits gets white, which also avoids
      // dividing by zero.
      TRGBf col = hits ? TRGBf{sum.r / hits, sum.g / hits, sum.b / hits} : Hex(0xFFFFFF);
      row[3 * x] = static_cast<uint8_t>(std::lround(col.b));
      row[3 * x + 1] = static_cast<uint8_t>(std::lround(col.g));
      row[3 * x + 2] = static_cast<uint8_t>(std::lround(col.r));
      arow[x] = static_cast<uint8_t>(std::lround(255.0 * hits / (kSamples * kSamples)));
    }
  }
  alpha->SyncFull(); // written row by row: no longer all opaque
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.SaveToFile(Path);
  if (io.Aborting) throw Exception("Cannot write " + Path);
}
} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_clock_pictures <assets folder>\n");
    return 2;
  }
  // Declared outside the try block, so it outlives every bitmap and writer used inside, also when
  // an exception ends the work.
  TIELibrary library;
  try {
    // The delimiter is added only if it is absent, so the folder may be given with or without a
    // closing slash.
    std::string root = IncludeTrailingPathDelimiter(argv[1]) + "images/";
    ForceDirectories(root + "backgrounds/simple");
    ForceDirectories(root + "backgrounds/art");
    ForceDirectories(root + "digits");
    auto simple = SimpleFaces();
    for (size_t i = 0; i < simple.size(); ++i)
      MakeDial(simple[i], root + "backgrounds/simple/0" + std::to_string(i + 1) + ".jpg");
    auto art = ArtFaces();
    for (size_t i = 0; i < art.size(); ++i)
      MakeDial(art[i], root + "backgrounds/art/0" + std::to_string(i + 1) + ".jpg");
    MakeDigital(root + "digital.jpg");
    // Colours never equal the key grey; the dim colon phase is a darker shade of the digits.
    struct
    {
      const char* Name;
      // In TColor order, with red in the low byte: the blue strip's 0xE0500F is red 0x0F, green
      // 0x50, blue 0xE0.
      TColor On, Dim;
    } strips[] = {{"black", 0x141414, 0x505050},  {"blue", 0xE0500F, 0x8A3A16}, {"green", 0x2EB82E, 0x2A6A2A},
                  {"yellow", 0x1ED2F5, 0x2A7A8A}, {"pink", 0xB450F0, 0x7A3A8E}, {"red", 0x2020E0, 0x20207A},
                  {"white", 0xFAFAFA, 0xB4B4B4}};
    for (auto& s : strips)
      MakeStrip(s.On, s.Dim, root + "digits/" + s.Name + ".bmp");
    ForceDirectories(root + "icon");
    for (int size : kClockIconSizes)
      MakeIcon(size, root + "icon/" + std::to_string(size) + ".png");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_clock_pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
