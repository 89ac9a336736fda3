// Inverse-mapping rotation. The source is framed by three pixels of background and the turned
// image is sized to hold the framed source's corners; every destination pixel maps back to a
// source position and is sampled there. Only the part inside the frame is computed, which is
// what remains once the frame is cut off again. The source sits in a plane with two more
// pixels of background on every side, so a kernel whose taps reach the plane reads no bounds;
// a kernel entirely beyond it gives the background.
#include "imaging/core/ieqrotate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_HAVE_AVX2_ROTATE 1
#endif

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ierotate.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

constexpr int kFrame = 3;  // background frame around the source, cut off at the end
constexpr int kMargin = 2; // further background so that bicubic taps stay in the plane

// Channel access per pixel format: Get reads channel c of a pixel as a double, Put stores a
// sample (Cubic: the bicubic rule for values outside the range).
struct TU8
{
  static double Get(const uint8_t* p, int c) { return p[c]; }
  static void Put(uint8_t* p, int c, double v, bool Cubic)
  {
    int t = Trunc(v);
    if (Cubic) {
      if (t < 0) t = -t; // a negative bicubic result is mirrored, not clipped
      if (t > 255) t = 255;
    }
    p[c] = static_cast<uint8_t>(t);
  }
};
struct TU16
{
  static double Get(const uint8_t* p, int c)
  {
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v;
  }
  static void Put(uint8_t* p, int c, double v, bool Cubic)
  {
    int t = Trunc(v);
    if (Cubic) {
      if (t < 0) t = -t;
      if (t > 65535) t = 65535;
    }
    uint16_t s = static_cast<uint16_t>(t);
    std::memcpy(p + 2 * c, &s, 2);
  }
};
struct TF32
{
  static double Get(const uint8_t* p, int c)
  {
    float v;
    std::memcpy(&v, p + 4 * c, 4);
    return v;
  }
  static void Put(uint8_t* p, int c, double v, bool)
  {
    float s = static_cast<float>(v);
    std::memcpy(p + 4 * c, &s, 4);
  }
};
// L is unsigned, a and b are signed bytes.
struct TLab
{
  static double Get(const uint8_t* p, int c)
  {
    return c == 0 ? double(p[0]) : double(static_cast<int8_t>(p[c]));
  }
  static void Put(uint8_t* p, int c, double v, bool)
  {
    int t = Trunc(v);
    if (c == 0)
      p[0] = static_cast<uint8_t>(std::clamp(t, 0, 255));
    else
      p[c] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(t, -128, 127)));
  }
};

// Cubic convolution weights with a = -1 for the fraction d.
inline void CubicWeights(double d, double* w)
{
  double d2 = d * d, d3 = d2 * d;
  w[0] = -d * (1 - d) * (1 - d);
  w[1] = 1 - 2 * d2 + d3;
  w[2] = d + d2 - d3;
  w[3] = d2 * (d - 1);
}

struct TGeometry
{
  int Wp = 0, Hp = 0; // framed source
  int Wn = 0, Hn = 0; // turned framed image
  double Cos = 0, Sin = 0;
  double Cxs = 0, Cys = 0, Cxd = 0, Cyd = 0;
};

TGeometry Geometry(int W, int H, double Angle)
{
  TGeometry g;
  g.Wp = W + 2 * kFrame;
  g.Hp = H + 2 * kFrame;
  double theta = Angle * M_PI / 180;
  g.Cos = std::cos(theta);
  g.Sin = std::sin(theta);
  double ac = std::fabs(g.Cos), as = std::fabs(g.Sin);
  g.Wn = Round(ac * (g.Wp - 1) + as * (g.Hp - 1));
  g.Hn = Round(as * (g.Wp - 1) + ac * (g.Hp - 1));
  g.Cxs = (g.Wp - 1) / 2.0;
  g.Cys = (g.Hp - 1) / 2.0;
  g.Cxd = (g.Wn - 1) / 2.0;
  g.Cyd = (g.Hn - 1) / 2.0;
  return g;
}

// The source in framed coordinates (-kMargin .. Wp + kMargin - 1), background around it.
struct TFramedPlane
{
  TIEBytePlane Plane;
  int Bpp;
  TFramedPlane(TIEBitmap* Source, const TGeometry& g, int Bpp, const uint8_t* Bg)
      : Plane(g.Wp + 2 * kMargin, g.Hp + 2 * kMargin, Bpp), Bpp(Bpp)
  {
    for (int y = 0; y < Plane.Height; ++y) {
      uint8_t* r = Plane.Row(y);
      for (int x = 0; x < Plane.Width; ++x)
        std::memcpy(r + size_t(x) * Bpp, Bg, size_t(Bpp));
    }
    int W = Source->GetWidth(), H = Source->GetHeight();
    for (int y = 0; y < H; ++y)
      std::memcpy(Plane.Row(y + kFrame + kMargin) + size_t(kFrame + kMargin) * Bpp, Source->GetScanLine(y),
                  size_t(W) * Bpp);
  }
  // Pixel at framed (x, y), which must lie in the plane.
  const uint8_t* At(int x, int y) { return Plane.Row(y + kMargin) + size_t(x + kMargin) * Bpp; }
};

// 8-bit channels (gray, RGB, CMYK): the same mapping in fixed point. Source positions advance by
// a constant step along a row (32 fractional bits, so the drift over a row stays far below a
// pixel's 1/256), the fractions are 8-bit weights and the sums truncate as the general path does;
// weights that sum exactly to one keep a uniform area at its value.
struct TCubicTable
{
  int W[256][4];
  TCubicTable()
  {
    for (int f = 0; f < 256; ++f) {
      double w[4];
      CubicWeights(f / 256.0, w);
      int s = 0;
      for (int k = 0; k < 4; ++k) {
        W[f][k] = int(std::lround(w[k] * 4096));
        s += W[f][k];
      }
      W[f][1] += 4096 - s;
    }
  }
};

#ifdef IE_HAVE_AVX2_ROTATE
// The bicubic samples of a 24-bit row from sample I on, while their 4 x 4 blocks lie inside the
// source (InLo/InHi, framed coordinates); returns the first sample not taken, with X, Y and O
// moved to it. Each block row's three channel sums come from two multiply-adds of 16-bit tap
// pairs (exact, as the plain form's int sums); the four rows are weighted in doubles, which hold
// the plain form's int64 sums exactly (below 2^33), so |sum| >> 24 and the bytes are the same.
__attribute__((target("avx2,fma"))) int BicubicRun3(const uint8_t* const* Rows, int Frame,
                                                    const TCubicTable& C, int64_t& X, int64_t& Y,
                                                    int64_t StepX, int64_t StepY, int I, int End, int InLoX,
                                                    int InHiX, int InLoY, int InHiY, uint8_t*& O)
{
  // Tap pairs (columns 0 and 1, then 2 and 3) of each channel as 16-bit words.
  const __m128i pairLo = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m128i pairHi = _mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m256d scale = _mm256_set1_pd(1.0 / 16777216), sign = _mm256_set1_pd(-0.0);
  for (; I < End; ++I, X += StepX, Y += StepY, O += 3) {
    const int x0 = int(X >> 32), y0 = int(Y >> 32);
    if (x0 < InLoX || x0 > InHiX || y0 < InLoY || y0 > InHiY) break;
    const int* wx = C.W[(X >> 24) & 0xFF];
    const int* wy = C.W[(Y >> 24) & 0xFF];
    const __m128i w01 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(wx[0])) | uint32_t(wx[1]) << 16));
    const __m128i w23 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(wx[2])) | uint32_t(wx[3]) << 16));
    const size_t left = size_t(x0 - 1 - Frame) * 3;
    __m256d acc = _mm256_setzero_pd();
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = Rows[size_t(y0 - 1 + k - Frame)] + left;
      int32_t tail;
      std::memcpy(&tail, p + 8, 4);
      const __m128i v = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), tail, 2);
      const __m128i h = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, pairLo), w01),
                                      _mm_madd_epi16(_mm_shuffle_epi8(v, pairHi), w23));
      acc = _mm256_fmadd_pd(_mm256_cvtepi32_pd(h), _mm256_set1_pd(double(wy[k])), acc);
    }
    // Negative results are mirrored, as the plain form does.
    __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_andnot_pd(sign, acc), scale));
    q = _mm_min_epi32(q, _mm_set1_epi32(255));
    q = _mm_packus_epi16(_mm_packus_epi32(q, q), q);
    const uint32_t px = uint32_t(_mm_cvtsi128_si32(q));
    if (I + 1 < End) {
      std::memcpy(O, &px, 4); // the next sample overwrites the fourth byte
    } else {
      O[0] = uint8_t(px), O[1] = uint8_t(px >> 8), O[2] = uint8_t(px >> 16);
    }
  }
  return I;
}
#endif

template <int N>
void RotateRowsU8(TIEBitmap* Source, TIEBitmap& out, const TGeometry& g, const uint8_t* Bg,
                  TIEAntialiasMode Mode, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  static const TCubicTable cubic;
  constexpr int64_t kOne = int64_t(1) << 32;
  // Taps are read straight from the source rows; a sample whose taps reach the background
  // frame around the source takes background for those taps, as the framed plane would give.
  const int W = Source->GetWidth(), H = Source->GetHeight();
  std::vector<const uint8_t*> rows(static_cast<size_t>(H));
  for (int y = 0; y < H; ++y)
    rows[size_t(y)] = static_cast<const uint8_t*>(Source->GetScanLine(y));
  auto tap = [&](int fx, int fy) -> const uint8_t* {
    const int x = fx - kFrame, y = fy - kFrame;
    return x >= 0 && x < W && y >= 0 && y < H ? rows[size_t(y)] + size_t(x) * N : Bg;
  };
  const int loX = -kMargin, hiX = g.Wp + kMargin - 1, loY = -kMargin, hiY = g.Hp + kMargin - 1;
  const int64_t stepX = std::llround(g.Cos * double(kOne)), stepY = std::llround(g.Sin * double(kOne));
  const bool bicubic = Mode == ierBicubic;
  const int reach0 = bicubic ? 1 : 0, reach1 = bicubic ? 2 : 1;
  // Framed coordinates whose taps all lie on source pixels.
  const int inLoX = kFrame + reach0, inHiX = kFrame + W - 1 - reach1;
  const int inLoY = kFrame + reach0, inHiY = kFrame + H - 1 - reach1;
#ifdef IE_HAVE_AVX2_ROTATE
  const bool vector = RtlCpu().HasAVX2FMA();
#endif
  // Target rows are independent: bands of them over the threads.
  const int outRows = g.Hn - 2 * kFrame;
  const int64_t rowCost = int64_t(g.Wn) * N * (bicubic ? 24 : 8);
  IEParallelRows(
      IEParallelBands(outRows, rowCost, &out, Source), outRows,
      [&](int jr) {
        const int j = kFrame + jr;
        uint8_t* o = static_cast<uint8_t*>(out.GetScanLine(j - kFrame));
        const double dy = j - g.Cyd, dx0 = kFrame - g.Cxd;
        int64_t X = std::llround((g.Cxs + dx0 * g.Cos - dy * g.Sin) * double(kOne));
        int64_t Y = std::llround((g.Cys + dx0 * g.Sin + dy * g.Cos) * double(kOne));
        for (int i = kFrame; i < g.Wn - kFrame; ++i, X += stepX, Y += stepY, o += N) {
          const int x0 = int(X >> 32), y0 = int(Y >> 32);
#ifdef IE_HAVE_AVX2_ROTATE
          if (N == 3 && bicubic && vector && x0 >= inLoX && x0 <= inHiX && y0 >= inLoY && y0 <= inHiY) {
            // A run of samples inside the source; the loop steps past the last one taken.
            i = BicubicRun3(rows.data(), kFrame, cubic, X, Y, stepX, stepY, i, g.Wn - kFrame, inLoX, inHiX,
                            inLoY, inHiY, o);
            --i, X -= stepX, Y -= stepY, o -= N;
            continue;
          }
#endif
          if (x0 - reach0 < loX || x0 + reach1 > hiX || y0 - reach0 < loY || y0 + reach1 > hiY) {
            std::memcpy(o, Bg, N);
            continue;
          }
          const bool inside = x0 >= inLoX && x0 <= inHiX && y0 >= inLoY && y0 <= inHiY;
          const int fx = int((X >> 24) & 0xFF), fy = int((Y >> 24) & 0xFF);
          if (!bicubic) {
            const uint8_t *p00, *p10, *p01, *p11;
            if (inside) {
              p00 = rows[size_t(y0 - kFrame)] + size_t(x0 - kFrame) * N;
              p10 = p00 + N;
              p01 = rows[size_t(y0 + 1 - kFrame)] + size_t(x0 - kFrame) * N;
              p11 = p01 + N;
            } else {
              p00 = tap(x0, y0), p10 = tap(x0 + 1, y0), p01 = tap(x0, y0 + 1), p11 = tap(x0 + 1, y0 + 1);
            }
            for (int c = 0; c < N; ++c) {
              const int top = p00[c] * (256 - fx) + p10[c] * fx;
              const int bottom = p01[c] * (256 - fx) + p11[c] * fx;
              o[c] = uint8_t((top * (256 - fy) + bottom * fy) >> 16);
            }
          } else {
            const int* wx = cubic.W[fx];
            const int* wy = cubic.W[fy];
            if (inside) {
              // The four rows of the 4 x 4 block, read in place.
              const size_t left = size_t(x0 - 1 - kFrame) * N;
              const uint8_t* r[4] = {rows[size_t(y0 - 1 - kFrame)] + left, rows[size_t(y0 - kFrame)] + left,
                                     rows[size_t(y0 + 1 - kFrame)] + left,
                                     rows[size_t(y0 + 2 - kFrame)] + left};
              for (int c = 0; c < N; ++c) {
                int64_t sum = 0;
                for (int k = 0; k < 4; ++k)
                  sum += int64_t(r[k][c] * wx[0] + r[k][N + c] * wx[1] + r[k][2 * N + c] * wx[2] +
                                 r[k][3 * N + c] * wx[3]) *
                         wy[k];
                const int v = int((sum < 0 ? -sum : sum) >> 24);
                o[c] = uint8_t(v > 255 ? 255 : v);
              }
              continue;
            }
            const uint8_t* t[4][4];
            for (int k = 0; k < 4; ++k)
              for (int m = 0; m < 4; ++m)
                t[k][m] = tap(x0 - 1 + m, y0 - 1 + k);
            for (int c = 0; c < N; ++c) {
              int64_t sum = 0;
              for (int k = 0; k < 4; ++k)
                sum += int64_t(t[k][0][c] * wx[0] + t[k][1][c] * wx[1] + t[k][2][c] * wx[2] +
                               t[k][3][c] * wx[3]) *
                       wy[k];
              // Negative results are mirrored, as the general path does.
              const int v = int((sum < 0 ? -sum : sum) >> 24);
              o[c] = uint8_t(v > 255 ? 255 : v);
            }
          }
        }
      },
      [&](int jr) {
        if (OnProgress) OnProgress(Sender, Trunc((kFrame + jr) * 100.0 / g.Hn));
      });
}

template <class Fmt, int N>
void Rotate(TIEBitmap* Bitmap, double Angle, const uint8_t* Bg, int Bpp, TIEAntialiasMode Mode,
            const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!std::isfinite(Angle))
    throw EInvalidOperation(FormatMsg("Rotation angle %g is not a finite number", Angle));
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  if (W <= 0 || H <= 0) return;
  TGeometry g = Geometry(W, H, Angle);
  int outW = g.Wn - 2 * kFrame, outH = g.Hn - 2 * kFrame;
  if (outW <= 0 || outH <= 0) return;
  TIEPixelFormat format = Bitmap->GetPixelFormat();
  TIEBitmap out;
  out.SetLocation(Bitmap->Location() == ieTBitmap ? ieMemory : Bitmap->Location());
  out.Allocate(outW, outH, format);
  if constexpr (std::is_same_v<Fmt, TU8>) {
    if (Mode == ierBilinear || Mode == ierBicubic) {
      // The pass keeps a pointer to every source row: rows that live in a temporary file (one
      // mapped at a time) are read from a copy in memory.
      // The copy's own size threshold would send it to a file too: an image below 2 GiB is
      // copied with none, a larger one takes the framed plane below, which reads rows one at a
      // time (a copy of gigabytes in memory costs more than the framing).
      TIEBitmap copy;
      TIEBitmap* source = Bitmap;
      if (!IERowsShareable(Bitmap) && int64_t(Bitmap->GetRowLen()) * H <= INT32_MAX) {
        copy.SetMinFileSize(INT32_MAX);
        copy.SetLocation(ieMemory);
        copy.Assign(Bitmap);
        source = &copy;
      }
      if (IERowsShareable(source)) {
        RotateRowsU8<N>(source, out, g, Bg, Mode, OnProgress, Sender);
        if (format == ie8p)
          for (int i = 0; i < 256 && i < Bitmap->GetPaletteLen(); ++i)
            out.SetPalette(i, Bitmap->GetPalette(i));
        Bitmap->AssignImage(&out);
        return;
      }
    }
  }
  TFramedPlane src(Bitmap, g, Bpp, Bg);
  const int loX = -kMargin, hiX = g.Wp + kMargin - 1, loY = -kMargin, hiY = g.Hp + kMargin - 1;
  // Target rows are independent: bands of them over the threads.
  const int outRows = g.Hn - 2 * kFrame;
  IEParallelRows(
      IEParallelBands(outRows, int64_t(g.Wn) * Bpp * 16, &out), outRows,
      [&](int jr) {
        const int j = kFrame + jr;
        uint8_t* row = static_cast<uint8_t*>(out.GetScanLine(j - kFrame));
        double dy = j - g.Cyd;
        for (int i = kFrame; i < g.Wn - kFrame; ++i) {
          double dx = i - g.Cxd;
          double xs = g.Cxs + dx * g.Cos - dy * g.Sin;
          double ys = g.Cys + dx * g.Sin + dy * g.Cos;
          uint8_t* o = row + size_t(i - kFrame) * Bpp;
          if (Mode == ierBilinear) {
            int x0 = Trunc(xs), y0 = Trunc(ys);
            if (x0 < loX || x0 + 1 > hiX || y0 < loY || y0 + 1 > hiY) {
              std::memcpy(o, Bg, size_t(Bpp));
              continue;
            }
            double fx = xs - std::floor(xs), fy = ys - std::floor(ys);
            const uint8_t *p00 = src.At(x0, y0), *p10 = src.At(x0 + 1, y0);
            const uint8_t *p01 = src.At(x0, y0 + 1), *p11 = src.At(x0 + 1, y0 + 1);
            for (int c = 0; c < N; ++c) {
              double a = Fmt::Get(p00, c), b = Fmt::Get(p01, c);
              double top = a + (Fmt::Get(p10, c) - a) * fx;
              double bottom = b + (Fmt::Get(p11, c) - b) * fx;
              Fmt::Put(o, c, top + (bottom - top) * fy, false);
            }
          } else if (Mode == ierBicubic) {
            int x0 = Trunc(xs), y0 = Trunc(ys);
            if (x0 - 1 < loX || x0 + 2 > hiX || y0 - 1 < loY || y0 + 2 > hiY) {
              std::memcpy(o, Bg, size_t(Bpp));
              continue;
            }
            double wx[4], wy[4];
            CubicWeights(xs - x0, wx);
            CubicWeights(ys - y0, wy);
            for (int c = 0; c < N; ++c) {
              double sum = 0;
              for (int k = 0; k < 4; ++k) {
                const uint8_t* p = src.At(x0 - 1, y0 - 1 + k);
                double r = Fmt::Get(p, c) * wx[0] + Fmt::Get(p + Bpp, c) * wx[1] +
                           Fmt::Get(p + 2 * Bpp, c) * wx[2] + Fmt::Get(p + 3 * Bpp, c) * wx[3];
                sum += r * wy[k];
              }
              // The weights sum to one: a uniform area keeps its value despite rounding error.
              Fmt::Put(o, c, sum + (sum >= 0 ? 1e-7 : -1e-7), true);
            }
          } else { // nearest, for the formats without a shear engine
            int x = Round(xs), y = Round(ys);
            if (x < loX || x > hiX || y < loY || y > hiY)
              std::memcpy(o, Bg, size_t(Bpp));
            else
              std::memcpy(o, src.At(x, y), size_t(Bpp));
          }
        }
      },
      [&](int jr) {
        if (OnProgress) OnProgress(Sender, Trunc((kFrame + jr) * 100.0 / g.Hn));
      });
  if (format == ie8p)
    for (int i = 0; i < 256 && i < Bitmap->GetPaletteLen(); ++i)
      out.SetPalette(i, Bitmap->GetPalette(i));
  Bitmap->AssignImage(&out);
}

// Background bytes of a pixel format for a TColor.
std::vector<uint8_t> BackgroundBytes(TIEPixelFormat Format, TColor Background)
{
  TIEBitmap b(1, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, TColor2TRGB(Background));
  b.SetPixelFormat(Format);
  int bpp = IEBitsPerPixel[Format] / 8;
  const auto* p = static_cast<const uint8_t*>(b.GetScanLine(0));
  return std::vector<uint8_t>(p, p + bpp);
}

void QuarterTurn(TIEBitmap* Source, TIEBitmap* Dest, bool CounterClockwise)
{
  int W = Source->GetWidth(), H = Source->GetHeight();
  TIEPixelFormat format = Source->GetPixelFormat();
  Dest->Allocate(H, W, format);
  for (int i = 0; i < Source->GetPaletteLen() && i < Dest->GetPaletteLen(); ++i)
    Dest->SetPalette(i, Source->GetPalette(i));
  TIEBytePlane src(Source->GetRowLen(), H, 1);
  IECopyRowsToPlane(Source, src);
  if (format == ie1g) {
    for (int y = 0; y < W; ++y) {
      auto* o = static_cast<uint8_t*>(Dest->GetScanLine(y));
      std::memset(o, 0, size_t(Dest->GetRowLen()));
      for (int c = 0; c < H; ++c) {
        int sx = CounterClockwise ? W - 1 - y : y, sy = CounterClockwise ? c : H - 1 - c;
        if (IEBitOf(src.Row(sy), sx)) o[c >> 3] |= uint8_t(0x80 >> (c & 7));
      }
    }
    return;
  }
  size_t n = size_t(IEBitsPerPixel[format] / 8);
  for (int y = 0; y < W; ++y) {
    auto* o = static_cast<uint8_t*>(Dest->GetScanLine(y));
    for (int c = 0; c < H; ++c) {
      int sx = CounterClockwise ? W - 1 - y : y, sy = CounterClockwise ? c : H - 1 - c;
      std::memcpy(o + size_t(c) * n, src.Row(sy) + size_t(sx) * n, n);
    }
  }
}

void TurnInPlace(TIEBitmap* Bitmap, int Quarters)
{
  Quarters = ((Quarters % 4) + 4) % 4;
  if (Quarters == 0 || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  TIEBitmap t;
  t.SetLocation(Bitmap->Location() == ieTBitmap ? ieMemory : Bitmap->Location());
  if (Quarters == 2) {
    QuarterTurn(Bitmap, &t, true);
    TIEBitmap u;
    u.SetLocation(t.Location());
    QuarterTurn(&t, &u, true);
    Bitmap->AssignImage(&u);
    return;
  }
  QuarterTurn(Bitmap, &t, Quarters == 1);
  Bitmap->AssignImage(&t);
}

} // namespace

void _IEQRotate(TIEBitmap* Bitmap, double Angle, TColor Background, TIEAntialiasMode Mode,
                const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB) return;
  TRGB c = TColor2TRGB(Background);
  uint8_t bg[3] = {c.b, c.g, c.r};
  // ierFast samples nothing: the turned size, all background.
  Rotate<TU8, 3>(Bitmap, Angle, bg, 3, Mode == ierFast ? ierBilinear : Mode, OnProgress, Sender);
  if (Mode == ierFast) Bitmap->Fill(double(TRGB2TColor(c)));
}

void _IEQRotate8(TIEBitmap* Bitmap, double Angle, uint8_t Background, TIEAntialiasMode Mode)
{
  if (!Bitmap || Bitmap->GetBitCount() != 8) return;
  Rotate<TU8, 1>(Bitmap, Angle, &Background, 1, Mode == ierFast ? ierBilinear : Mode, nullptr, nullptr);
  if (Mode == ierFast) Bitmap->Fill(Background);
}

void IERotateQuarters(TIEBitmap* Bitmap, int Quarters)
{
  if (!Bitmap || Bitmap->GetPixelFormat() == ienull) return;
  std::unique_ptr<TIEBitmap> alpha;
  if (Bitmap->GetHasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->Assign(Bitmap->GetAlphaChannel());
    TurnInPlace(alpha.get(), Quarters);
  }
  TurnInPlace(Bitmap, Quarters);
  if (alpha) {
    Bitmap->GetAlphaChannel()->Assign(alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

void IERotateAnyFormat(TIEBitmap* Bitmap, double Angle, TColor Background, TIEAntialiasMode Mode,
                       const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return;
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (f == ie1g) {
    TProgressRec r;
    r.fOnProgress = OnProgress;
    r.Sender = Sender;
    TRGB c = TColor2TRGB(Background);
    _rotate1bitEx(Bitmap, Angle, (c.r && c.g && c.b) ? 1 : 0, r);
    return;
  }
  std::vector<uint8_t> bg = BackgroundBytes(f, Background);
  int bpp = int(bg.size());
  // Palette indexes cannot be mixed: they take the nearest pixel.
  TIEAntialiasMode m = f == ie8p ? ierFast : Mode;
  switch (f) {
  case ie8p:
  case ie8g:
    Rotate<TU8, 1>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ie24RGB:
    Rotate<TU8, 3>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ieCMYK:
    Rotate<TU8, 4>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ie16g:
    Rotate<TU16, 1>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ie48RGB:
    Rotate<TU16, 3>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ie32f:
    Rotate<TF32, 1>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  case ieCIELab:
    Rotate<TLab, 3>(Bitmap, Angle, bg.data(), bpp, m, OnProgress, Sender);
    break;
  default:
    break;
  }
}
