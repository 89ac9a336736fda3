// Three-shear rotation. The angle is cut to thousandths of a degree and brought into -45..45 by
// exact quarter turns; the rest is a horizontal, a vertical and a horizontal shear, each row or
// column moved by a rounded offset and, with antialias, mixed with its neighbour by the
// fractional part in 1/4096. The sizes of the three buffers follow from the two shear factors.
#include "imaging/proc/ierotation.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ierotate.h"
#include "platform/rtl/sysutils.h"

namespace {

template <int N>
void Rot90(TIEBitmap* Source, TIEBitmap* Dest, bool CounterClockwise)
{
  int W = Source->GetWidth(), H = Source->GetHeight();
  TIEPixelFormat format = Source->GetPixelFormat();
  if (W <= 0 || H <= 0 || Source->GetBitCount() != N * 8) return;
  TIEBytePlane src(Source->GetRowLen(), H, 1);
  IECopyRowsToPlane(Source, src);
  Dest->Allocate(H, W, format);
  if (format == ie8p)
    for (int i = 0; i < Source->GetPaletteLen() && i < Dest->GetPaletteLen(); ++i)
      Dest->SetPalette(i, Source->GetPalette(i));
  IEParallelRows(IEParallelBands(W, 2 * int64_t(H) * N, Dest), W, [&](int y) {
    uint8_t* out = static_cast<uint8_t*>(Dest->GetScanLine(y));
    if (CounterClockwise) {  // destination row W-1-x, column c = source (x, c)
      size_t x = static_cast<size_t>(W - 1 - y) * N;
      for (int c = 0; c < H; ++c)
        std::memcpy(out + c * N, src.Row(c) + x, N);
    } else {  // destination row x, column c = source (x, H-1-c)
      size_t x = static_cast<size_t>(y) * N;
      for (int c = 0; c < H; ++c)
        std::memcpy(out + c * N, src.Row(H - 1 - c) + x, N);
    }
  });
}

// Mixes the previous pixel P (weight B) with the pixel S (weight C = 4096 - B), rounding to
// nearest with the usual half-up shift, so a uniform area keeps its value.
template <int N>
inline void Mix(const uint8_t* P, const uint8_t* S, int32_t B, uint8_t* Out)
{
  int32_t C = 4096 - B;
  for (int ch = 0; ch < N; ++ch)
    Out[ch] = blimit((P[ch] * B + S[ch] * C + 2048) >> 12);
}

// Shears one line of Count pixels into an output line of OutCount pixels at offset A; P is
// the previous pixel that landed inside (the background before the first).
template <int N>
void ShearLine(const uint8_t* Src, int Count, uint8_t* Out, int OutCount, int A, int32_t B, bool AntiAlias,
               const uint8_t* Bg)
{
  for (int x = 0; x < OutCount; ++x)
    std::memcpy(Out + x * N, Bg, N);
  const uint8_t* P = Bg;
  for (int x = 0; x < Count; ++x) {
    int o = A + x;
    if (o < 0 || o >= OutCount) continue;
    const uint8_t* S = Src + x * N;
    if (AntiAlias)
      Mix<N>(P, S, B, Out + o * N);
    else
      std::memcpy(Out + o * N, S, N);
    P = S;
  }
  int t = A + Count;
  if (AntiAlias && B > 0 && t >= 0 && t < OutCount) Mix<N>(P, Bg, B, Out + t * N);
}

template <int N>
void Shear(TIEBitmap* Bitmap, double Angle, bool AntiAlias, const uint8_t* Bg, const TIEProgressEvent& OnProgress,
           TObject* Sender)
{
  if (Angle == 0) return;
  if (!std::isfinite(Angle)) throw EInvalidOperation(FormatMsg("Rotation angle %g is not a finite number", Angle));
  if (Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  double angle = std::fmod(std::trunc(Angle * 1000), 360000.0) / 1000;

  // Quarter turns bring the angle into -45..45; T holds the turned image.
  std::unique_ptr<TIEBitmap> T;
  TIEBitmap* cur = Bitmap;
  while (angle > 45 || angle < -45) {
    auto next = std::make_unique<TIEBitmap>();
    Rot90<N>(cur, next.get(), angle > 45);
    angle += angle > 45 ? -90 : 90;
    T = std::move(next);
    cur = T.get();
  }
  auto assignBack = [&] {
    if (N == 3)
      Bitmap->AssignImage(T.get());
    else
      Bitmap->Assign(T.get());
  };
  if (angle == 0) {
    if (T) assignBack();
    return;
  }

  int W = cur->GetWidth(), H = cur->GetHeight();
  TIEBytePlane src(cur->GetRowLen(), H, 1);
  IECopyRowsToPlane(cur, src);
  T.reset();

  double theta = angle * M_PI / 180;
  double t = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
  double s = std::fabs(std::sin(theta));
  int W1 = Round(H * t + W + 1);
  int V = Round((W1 - W) * s);
  int Hfull = Round(s * W1 + H + 1);
  int U = Round(t * (Hfull - H - V));
  int H2 = Hfull - 2 * V;
  int W3 = Round(t * H2 + W1 + 1 - 2 * U);
  if (H2 <= 0 || W3 <= 0) return;
  double total = static_cast<double>(H) + W1 + H2;
  auto report = [&](int count) {
    if (OnProgress) OnProgress(Sender, Trunc(count * 100.0 / total));
  };

  // Each pass in bands over the threads: rows (or columns) of a pass are independent.
  // Pass 1: horizontal shear into W1 x H.
  TIEBytePlane p1(W1, H, N);
  IEParallelRows(
      IEParallelBands(H, 2 * int64_t(W1) * N), H,
      [&](int r) {
        double o = theta > 0 ? r * t : (H - r) * t;
        int A = Round(o);
        ShearLine<N>(src.Row(r), W, p1.Row(r), W1, A, Trunc((o - A) * 4096), AntiAlias, Bg);
      },
      report);
  // Pass 2: vertical shear into W1 x H2, a column at a time.
  TIEBytePlane p2(W1, H2, N);
  IEParallelBandsRun(
      W1, IEParallelBands(W1, 4 * (int64_t(H) + H2) * N),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<uint8_t> colIn(static_cast<size_t>(H) * N), colOut(static_cast<size_t>(H2) * N);
        for (int c = first; c < last; ++c) {
          double o = theta > 0 ? (W1 - c) * s : c * s;
          int R = Round(o);
          for (int j = 0; j < H; ++j)
            std::memcpy(&colIn[static_cast<size_t>(j) * N], p1.Row(j) + static_cast<size_t>(c) * N, N);
          ShearLine<N>(colIn.data(), H, colOut.data(), H2, R - V, Round((o - R) * 4096), AntiAlias, Bg);
          for (int j = 0; j < H2; ++j)
            std::memcpy(p2.Row(j) + static_cast<size_t>(c) * N, &colOut[static_cast<size_t>(j) * N], N);
          if (!done.Done()) return;
        }
      },
      [&](int c) { report(H + c); });
  // Pass 3: horizontal shear into the image, now W3 x H2.
  Bitmap->Resize(W3, H2, N == 3 ? static_cast<int>(TRGB2TColor(TRGB{Bg[0], Bg[1], Bg[2 % N]})) : Bg[0], 255,
                 iehLeft, ievTop);
  IEParallelBandsRun(
      H2, IEParallelBands(H2, 3 * int64_t(W3) * N, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<uint8_t> row(static_cast<size_t>(W3) * N);
        for (int r = first; r < last; ++r) {
          double o = theta > 0 ? r * t : (H2 - r) * t;
          int R = Round(o);
          ShearLine<N>(p2.Row(r), W1, row.data(), W3, R - U, Round((o - R) * 4096), AntiAlias, Bg);
          std::memcpy(Bitmap->GetScanLine(r), row.data(), row.size());
          if (!done.Done()) return;
        }
      },
      [&](int r) { report(H + W1 + r); });
}

} // namespace

void _Rot90Ex(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<3>(Source, Dest, true);
}

void _Rot90oEx(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<3>(Source, Dest, false);
}

void _Rot90Ex8(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<1>(Source, Dest, true);
}

void _Rot90oEx8(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<1>(Source, Dest, false);
}

void _RotateEx(TIEBitmap* Bitmap, double Angle, bool AntiAlias, TRGB Background, const TIEProgressEvent& OnProgress,
               TObject* Sender)
{
  if (Angle == 0) return;
  switch (Bitmap->GetPixelFormat()) {
    case ie24RGB: {
      uint8_t bg[3] = {Background.b, Background.g, Background.r};
      Shear<3>(Bitmap, Angle, AntiAlias, bg, OnProgress, Sender);
      break;
    }
    case ie1g: {
      TProgressRec progress;
      progress.fOnProgress = OnProgress;
      progress.Sender = Sender;
      bool white = Background.r != 0 && Background.g != 0 && Background.b != 0;
      _rotate1bitEx(Bitmap, Angle, white ? 1 : 0, progress);
      break;
    }
    case ie8g:
    case ie8p:
      // Other formats would be read as 1-bit rows; 8-bit images have a shear of their own.
      _RotateEx8(Bitmap, Angle, AntiAlias, static_cast<uint8_t>(_RGBToGray(Background)), OnProgress, Sender);
      break;
    default: break;
  }
}

void _RotateEx8(TIEBitmap* Bitmap, double Angle, bool AntiAlias, uint8_t Background,
                const TIEProgressEvent& OnProgress, TObject* Sender)
{
  TIEPixelFormat format = Bitmap->GetPixelFormat();
  if (format != ie8g && format != ie8p) return;
  Shear<1>(Bitmap, Angle, AntiAlias, &Background, OnProgress, Sender);
}
