// Tone and channel adjustments. Arithmetic on parameters runs in 64 bits or doubles and every
// result is clamped before it becomes a byte, so no argument can overflow.
#include "imaging/proc/ieadjust.h"
#include "imaging/core/iesatbyte.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieprockit.h"

namespace {

// Round(n / 100) with halves to even: n / 100.0 is a tie exactly when n ends in 50.
int64_t Round100(double n)
{
  // nearbyint follows the current rounding mode, so halves to even relies on the default one: 250
  // gives 2 and 350 gives 4.
  return static_cast<int64_t>(std::nearbyint(n / 100));
}

// Each pixel of the whole image through Fn(TRGB&), progress after each row.
template <class Fn>
void ForEachPixel(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender, Fn fn)
{
  // The cast below takes each row as packed three-byte pixels, so callers check IEIs24 first.
  // Pixels change in place, and fn sees one at a time.
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      fn(p[x]);
    IEHeightProgress(OnProgress, Sender, y, h);
  }
}

// The luma and the colour differences shared by saturation and tint.
struct TDiffs
{
  int64_t Y, R, G, B;
};
// The weights sum to 100 in Y and to 0 in each difference, so a gray pixel gives its own level and
// three zeros. Red 200, green 100, blue 50 gives Y 124 and differences 76, -24 and -74.
TDiffs Differences(TRGB c)
{
  return {Round100(c.g * 59 + c.r * 30 + c.b * 11), Round100(c.r * 70 - c.g * 59 - c.b * 11),
          Round100(c.g * 41 - c.r * 30 - c.b * 11), Round100(c.b * 89 - c.r * 30 - c.g * 59)};
}

} // namespace

// Integer steps lose a little on the way back: 200, 100, 50 becomes hue 20, saturation 191,
// brightness 200, which IEHSBtoRGB returns as 200, 101, 51.
void IERGBtoHSB(int R, int G, int B, int& H, int& S, int& Br)
{
  const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
  Br = mx;
  S = mx == 0 ? 0 : (mx - mn) * 255 / mx;
  // S is nonzero only when max and min differ, so the divisions by d below never meet zero.
  if (S == 0) {
    H = 0;
    return;
  }
  const int d = mx - mn;
  if (R == mx)
    H = (G - B) * 60 / d;
  else if (G == mx)
    H = (B - R) * 60 / d + 120;
  else
    H = (R - G) * 60 / d + 240;
  // Only the red branch can go negative, when blue exceeds green: 255, 0, 255 gives -60, which
  // becomes 300.
  if (H < 0) H += 360;
}

void IEHSBtoRGB(int H, int S, int Br, int& R, int& G, int& B)
{
  if (S == 0) {
    R = G = B = Br;
    return;
  }
  H %= 360;
  // The remainder keeps the sign of H, and a negative one would index before the sector table.
  if (H < 0) H += 360;
  const int64_t f = int64_t(S) * Br, hm = H % 60;
  // 15300 is 255 x 60, the saturation range times the sector width, so q falls from Br to p across
  // a sector while t rises from p to Br.
  const int p = int(Br - f / 255), q = int(Br - f * hm / 15300), t = int(Br - f * (60 - hm) / 15300);
  // Each 60-degree sector takes red, green and blue from Br, q, t and p.
  const int v[4] = {Br, q, t, p};
  static const uint8_t sector[6][3] = {{0, 2, 3}, {1, 0, 3}, {3, 0, 2}, {3, 1, 0}, {2, 3, 0}, {0, 3, 1}};
  const uint8_t* k = sector[H / 60];
  R = v[k[0]];
  G = v[k[1]];
  B = v[k[2]];
}

// The tables are built in the reverse of the order a pixel meets them: saturation comes first,
// then levels applies brightness and contrast in one lookup.
void IEAdjustBrightnessContrastSaturation(TIEBitmap* Bitmap, int BrightnessFactor, int Contrast,
                                          int SaturationFactor, const TIEProgressEvent& OnProgress,
                                          TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  // 1. Contrast around 170: past 99 the cosine reaches 0 and then turns negative, inverting
  //    the table, so the range stops at -100..99.
  const int contrast = std::clamp(Contrast, -100, 99);
  // Contrast 0 gives a factor of 1 and leaves the table as it is. 50 gives about 1.414, taking
  // level 200 to 212; -100 gives nearly 0, so all levels land on 170.
  const double factor =
      contrast > 0 ? 1 / std::cos(contrast * 0.015707963267948967) : std::cos(contrast * 0.015708);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = IESatByte((i - 170) * factor + 170, TRound::HalfEven);
  // 2. Brightness scales the level before the contrast table.
  const int64_t bf = BrightnessFactor;
  uint8_t levels[256];
  // Level 1 is the fixed point of the scaling: a factor of 512 takes level 100 to 199, and 256
  // leaves each level alone. The clamp keeps the table index in range.
  for (int j = 0; j < 256; ++j)
    levels[j] = table[std::clamp<int64_t>((256 - bf + bf * j) / 256, 0, 255)];
  // 3. Saturation scales each channel's distance from the pixel's average.
  int64_t s[256];
  // The added 1 cancels at 256, where s[v] is v + 1 and base is -1, giving v back. At 128 with an
  // average of 100, a channel of 200 becomes 50 + 100 = 150.
  for (int v = 0; v < 256; ++v)
    s[v] = ((v + 1) * int64_t(SaturationFactor)) >> 8;
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    const int a = (c.r + c.g + c.b) / 3;
    const int64_t base = a - s[a];
    c = TRGB{levels[IESatByte(base + s[c.b])], levels[IESatByte(base + s[c.g])],
             levels[IESatByte(base + s[c.r])]};
  });
}

void IEContrast2(TIEBitmap* Bitmap, float Exponent, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<int64_t> hist(256, 0);
  // The counts must be complete before any pixel is rewritten, because the new brightness of each
  // depends on the whole histogram.
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      ++hist[std::max({p[x].r, p[x].g, p[x].b})];
  }
  // An empty level weighs nothing; IEPower would give it an infinite weight for a negative
  // exponent.
  float weight[256], cum[256], total = 0;
  for (int i = 0; i < 256; ++i) {
    weight[i] = hist[i] == 0 && Exponent < 0 ? 0.0f : float(IEPower(double(hist[i]), Exponent));
    total += weight[i];
    cum[i] = total;
  }
  // Written this way, the first test also rejects a NaN total. The bitmap is still untouched here.
  if (!(total > 0) || !std::isfinite(total)) return;
  const float scale = 255 / total;
  // Only brightness is remapped; hue and saturation go back in as they were. With two pixels at
  // level 100, two at 200 and an exponent of 1, scale is 63.75 and the levels become 127 and 255.
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    int hue, sat, br, r, g, b;
    IERGBtoHSB(c.r, c.g, c.b, hue, sat, br);
    IEHSBtoRGB(hue, sat, IESatByte(scale * cum[br], TRound::Trunc), r, g, b);
    c = TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
  });
}

void IEContrast3(TIEBitmap* Bitmap, int Contrast, int PivotOffset, bool Red, bool Green, bool Blue,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Contrast == 0 || !IEIs24(Bitmap)) return;
  const int contrast = std::clamp(Contrast, -255, 255), pivot = std::clamp(PivotOffset, -100, 100) + 100;
  // Both forms approach 1 near contrast 0, and the negative one's divisor stays above 1. 50 gives
  // 2, so around pivot 100 level 150 goes to 200; -100 gives 0.2, taking it to 110.
  const double factor = contrast > 0 ? contrast / 50.0 + 1 : 1 / (5 - (contrast + 100) / 25.0);
  TIELut3 lut;
  // The order follows the bytes of a pixel: blue, green, red.
  const bool use[3] = {Blue, Green, Red};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      lut.T[c][i] = use[c] ? IESatByte((i - pivot) * factor + pivot, TRound::Trunc) : uint8_t(i);
  IEMapImage24(Bitmap, lut, OnProgress, Sender);
}

void IEAdjustSaturation(TIEBitmap* Bitmap, int Percent, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  // A double keeps the product with a difference from overflowing for extreme percentages.
  const double a = Percent;
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    const TDiffs d = Differences(c);
    c = TRGB{IESatByte(d.Y + std::nearbyint(a * d.B / 100), TRound::HalfEven),
             IESatByte(d.Y + std::nearbyint(a * d.G / 100), TRound::HalfEven),
             IESatByte(d.Y + std::nearbyint(a * d.R / 100), TRound::HalfEven)};
  });
}

void IEAdjustTint(TIEBitmap* Bitmap, int Angle, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const float theta = float(Angle) * 3.14159f / 180;
  const double sn = float(std::sin(theta) * 256), cs = float(std::cos(theta) * 256);
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    const TDiffs d = Differences(c);
    // t and u are the turned red and blue differences; at angle 0 they equal d.R and d.B. Green's
    // is rebuilt from them: as 30 R + 59 G + 11 B is 0, it takes about -0.51 t - 0.19 u, which
    // roughly keeps the luma.
    const double t = std::nearbyint((d.B * sn + cs * d.R) / 256),
                 u = std::nearbyint((d.B * cs - sn * d.R) / 256);
    c = TRGB{IESatByte(d.Y + u, TRound::HalfEven),
             IESatByte(d.Y + std::nearbyint((t * -51 - u * 19) / 100), TRound::HalfEven),
             IESatByte(d.Y + t, TRound::HalfEven)};
  });
}

void IEIntensity(TIEBitmap* Bitmap, int Low, int High, int Amount, bool ByAverage, bool Red, bool Green,
                 bool Blue, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  // Ends at least 2 apart put mid above low for levels in the byte range, so step has a nonzero
  // divisor.
  if (Low == 255 || High == 0 || Low >= High || Amount == 0 || int64_t(High) - Low < 2 || !IEIs24(Bitmap))
    return;
  // 1. The bump rises from Low to its peak at mid, then falls to High. Levels far outside
  //    0..255 only lengthen the walk, so the ends are held within a bounded distance.
  const int low = std::max(Low, -65536), high = std::min(High, 65536 + 255);
  const int mid = int(std::trunc(low + (high - low) / 2.0));
  const double step = double(Amount) / (mid - low);
  uint8_t t[256];
  int d[256];
  for (int i = 0; i < 256; ++i) {
    t[i] = uint8_t(i);
    d[i] = 0;
  }
  double acc = 0;
  for (int i = low; i <= high; ++i) {
    // The step is added before the level is used, so low itself already moves. With Low 100, High
    // 110 and Amount 20, step is 4 and levels 100, 105 and 110 rise by 4, 24 and 4.
    acc += i <= mid ? step : -step;
    // The skip comes after acc has moved, so a bump that starts below 0 reaches level 0 at its
    // proper height.
    if (i < 0 || i > 255) continue;
    // 2. T clamped to the byte range (a falling bump can only cross 0, a rising one 255); D
    //    only needs to reach past that range.
    t[i] = IESatByte(i + acc, TRound::Trunc);
    d[i] = int(std::clamp(std::trunc(acc), -512.0, 512.0));
  }
  const bool use[3] = {Blue, Green, Red};
  if (!ByAverage) {
    TIELut3 lut;
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v)
        lut.T[c][v] = use[c] ? t[v] : uint8_t(v);
    IEMapImage24(Bitmap, lut, OnProgress, Sender);
    return;
  }
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    // The average is taken before any channel changes, so the chosen channels all move by the same
    // amount.
    const int bump = d[(c.r + c.g + c.b) / 3];
    uint8_t* ch = &c.b;
    for (int k = 0; k < 3; ++k)
      if (use[k]) ch[k] = blimit(ch[k] + bump);
  });
}

void IEShift(TIEBitmap* Bitmap, int Dx, int Dy, int Channel, int Fill, const TIEProgressEvent& OnProgress,
             TObject* Sender)
{
  if (!IEIs24(Bitmap) || Channel < 0 || Channel > 2) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  TIEBitmap source;
  // Rows are written in place, so without this copy a downward shift would read rows already
  // shifted.
  source.Assign(Bitmap);
  const uint8_t fill = blimit(Fill);
  std::vector<uint8_t> from(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    const int64_t sy = int64_t(y) - Dy;
    const bool rowInside = sy >= 0 && sy < h;
    // For an uncovered row with a fill value, from keeps its old contents, which the loop below
    // does not read.
    if (rowInside || Fill < 0) {
      const auto* s = static_cast<const uint8_t*>(source.GetScanLine(int(std::clamp<int64_t>(sy, 0, h - 1))));
      std::copy(s, s + from.size(), from.begin());
    }
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      // 64 bits keep an extreme Dx from overflowing. With Dx 5, pixel 5 takes source pixel 0 and
      // pixels 0 to 4 are uncovered.
      const int64_t sx = int64_t(x) - Dx;
      uint8_t v;
      if (rowInside && sx >= 0 && sx < w)
        v = from[size_t(sx) * 3 + size_t(Channel)];
      else if (Fill >= 0)
        v = fill;
      else
        v = from[size_t(std::clamp<int64_t>(sx, 0, w - 1)) * 3 + size_t(Channel)];
      p[3 * x + Channel] = v;
    }
    IEHeightProgress(OnProgress, Sender, y, h);
  }
}

void IEDisposeChannels(TIEBitmap* Bitmap, const std::string& Order, const TIEProgressEvent& OnProgress,
                       TObject* Sender)
{
  if (!IEIs24(Bitmap) || Order.size() < 3) return;
  int from[3];
  // All three letters are checked before a pixel is touched, so a bad order changes nothing.
  // Repeats are allowed: "GGG" copies green into every channel.
  for (int k = 0; k < 3; ++k) {
    const char c = char(std::toupper(static_cast<unsigned char>(Order[size_t(k)])));
    from[k] = c == 'B' ? 0 : c == 'G' ? 1 : c == 'R' ? 2 : -1;
    if (from[k] < 0) return;
  }
  ForEachPixel(Bitmap, OnProgress, Sender, [&](TRGB& c) {
    const uint8_t s[3] = {c.b, c.g, c.r};
    c = TRGB{s[from[0]], s[from[1]], s[from[2]]};
  });
}

void IEChangeYCbCrCoefficients(TIEBitmap* Bitmap, double OldKR, double OldKG, double OldKB, double NewKR,
                               double NewKG, double NewKB)
{
  if (!IEIs24(Bitmap) || OldKR == 1 || OldKB == 1 || NewKG == 0) return;
  ForEachPixel(Bitmap, nullptr, nullptr, [&](TRGB& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = OldKR * r + OldKG * g + OldKB * b;
    // Dividing by 2 - 2 x OldKR gives the red colour difference under the old weights, and the new
    // factor turns it back into red around the same y. From 0.299 to 0.2126, a distance of 0.5
    // grows to about 0.56.
    const double r2 = y + (2 - 2 * NewKR) * (r - y) / (2 - 2 * OldKR);
    const double g2 = (y - NewKB * b - NewKR * r2) / NewKG;
    const double b2 = y + (2 - 2 * NewKB) * (b - y) / (2 - 2 * OldKB);
    c = TRGB{IESatByte(b2 * 255, TRound::HalfEven), IESatByte(g2 * 255, TRound::HalfEven),
             IESatByte(r2 * 255, TRound::HalfEven)};
  });
}
