// The margin is computed in 64 bits and any radius works on any image: a shadow wider than the
// image only blurs the alpha further (the blur clamps at the image's borders) and an offset past
// the image moves everything out.
#include "imaging/proc/iesoftshadow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieutils.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iefilter3x3.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

// Where the original alpha A0 is 0 and the shadow alpha is not, the pixel takes the colour;
// elsewhere the alpha returns to A0. Over x1..x2, y1..y2 inclusive.
// A0Row(y) gives row y of A0 from column A0X on.
template <class TRow>
void Compose(TIEBitmap* Bitmap, TRow&& A0Row, int A0X, TRGB Color, int x1, int y1, int x2, int y2)
{
  const TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (f != ie24RGB && f != ie1g) return;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  for (int y = y1; y <= y2; ++y) {
    const uint8_t* a0 = A0Row(y);
    auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = x1; x <= x2; ++x) {
      if (const uint8_t v = a0[x - A0X]) {
        a[x] = v;
      } else if (a[x]) {
        if (f == ie24RGB)
          reinterpret_cast<TRGB*>(row)[x] = Color;
        else
          row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    }
  }
}

std::unique_ptr<TIEBitmap> CopyOf(TIEBitmap* b)
{
  auto c = std::make_unique<TIEBitmap>();
  c->SetLocation(ieMemory);
  c->Assign(b);
  return c;
}

std::atomic<int64_t> gLargestWork{0};

void NoteWork(int64_t Pixels)
{
  int64_t seen = gLargestWork.load(std::memory_order_relaxed);
  while (Pixels > seen && !gLargestWork.compare_exchange_weak(seen, Pixels, std::memory_order_relaxed)) {
  }
}

void CheckRadius(double Radius)
{
  if (!std::isfinite(Radius))
    throw EInvalidOperation(FormatMsg("Shadow radius %g is not a finite number", Radius));
}

} // namespace

int IEShadowMargin(double Radius, int OffsetX, int OffsetY)
{
  const int64_t off = std::max(std::llabs(int64_t(OffsetX)), std::llabs(int64_t(OffsetY)));
  const double blur = std::isfinite(Radius) ? std::clamp(std::trunc(5 * Radius), -1e9, 1e9) : 0;
  return int(std::clamp<int64_t>(2 * off + int64_t(blur), 1, INT32_MAX));
}

void IECheckSoftShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize)
{
  CheckRadius(Radius);
  if (!AdaptSize || !Bitmap) return;
  const int g = IEShadowMargin(Radius, OffsetX, OffsetY);
  const int64_t w = int64_t(Bitmap->GetWidth()) + g, h = int64_t(Bitmap->GetHeight()) + g;
  if (w > INT32_MAX || h > INT32_MAX)
    throw EInvalidOperation(
        FormatMsg("A shadow margin of %d pixels would make the %d x %d image %lld x %lld, past "
                  "the largest side of %d pixels",
                  g, Bitmap->GetWidth(), Bitmap->GetHeight(), static_cast<long long>(w),
                  static_cast<long long>(h), INT32_MAX));
}

void _IEAddSoftShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize,
                      TRGB ShadowColor, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return;
  IECheckSoftShadow(Bitmap, Radius, OffsetX, OffsetY, AdaptSize);
  Bitmap->GetAlphaChannel()->SetFull(false);
  if (AdaptSize) {
    const int g = IEShadowMargin(Radius, OffsetX, OffsetY);
    Bitmap->Resize(Bitmap->GetWidth() + g, Bitmap->GetHeight() + g, 0, 0, iehCenter, ievCenter);
  }
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  NoteWork(int64_t(alpha->GetWidth()) * alpha->GetHeight());
  auto a0 = CopyOf(alpha);
  _IEGBlur(alpha, Radius, OnProgress, Sender);
  if (OffsetX || OffsetY)
    alpha->MoveRegion(0, 0, alpha->GetWidth() - 1, alpha->GetHeight() - 1, OffsetX, OffsetY, 0);
  Compose(
      Bitmap, [&](int y) { return static_cast<const uint8_t*>(a0->GetScanLine(y)); }, 0, ShadowColor, 0, 0,
      Bitmap->GetWidth() - 1, Bitmap->GetHeight() - 1);
}

void _IESoftShadowWindow(TIEBitmap* Source, double Radius, int OffsetX, int OffsetY, TRGB ShadowColor,
                         const TRect& Window, TIEBitmap* Out)
{
  if (!Source || !Out || Source->IsEmpty() || Source->GetPixelFormat() != ie24RGB) return;
  IECheckSoftShadow(Source, Radius, OffsetX, OffsetY, true);
  const int g = IEShadowMargin(Radius, OffsetX, OffsetY);
  const int W = Source->GetWidth(), H = Source->GetHeight();
  const int64_t SW = int64_t(W) + g, SH = int64_t(H) + g, L = g / 2, T = g / 2; // as Resize centres
  const int64_t x1 = std::max<int64_t>(Window.Left, 0), y1 = std::max<int64_t>(Window.Top, 0);
  const int64_t x2 = std::min<int64_t>(Window.Right, SW), y2 = std::min<int64_t>(Window.Bottom, SH);
  if (x2 <= x1 || y2 <= y1) return;
  TIEBitmap* sourceAlpha = Source->GetHasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  // The blurred alpha the window takes (moved by the offset), from the grown alpha within the
  // blur's reach of it: the blur repeats the borders of what it is given, so the part beyond
  // the reach stands for the rest of the grown image, and the grown image's own borders are
  // the same ones.
  const int64_t bx1 = std::max<int64_t>(x1 - OffsetX, 0), by1 = std::max<int64_t>(y1 - OffsetY, 0);
  const int64_t bx2 = std::min<int64_t>(x2 - OffsetX, SW), by2 = std::min<int64_t>(y2 - OffsetY, SH);
  const int64_t reach = IEGBlurReach(Radius);
  const int64_t qx1 = std::max<int64_t>(bx1 - reach, 0), qy1 = std::max<int64_t>(by1 - reach, 0);
  const int64_t qx2 = std::min<int64_t>(bx2 + reach, SW), qy2 = std::min<int64_t>(by2 + reach, SH);
  // Whether row y of the grown image holds a row of the source, and that row's alpha (none: 255).
  auto grownAlpha = [&](int64_t y, const uint8_t*& Row) {
    const int64_t py = y - T;
    const bool inside = py >= 0 && py < H;
    Row = inside && sourceAlpha ? static_cast<const uint8_t*>(sourceAlpha->GetScanLine(int(py))) : nullptr;
    return inside;
  };
  TIEBitmap blurred;
  blurred.SetLocation(ieMemory);
  const bool shadowReaches = bx1 < bx2 && by1 < by2;
  if (shadowReaches) {
    const int qw = int(qx2 - qx1), qh = int(qy2 - qy1);
    blurred.Allocate(qw, qh, ie8g);
    NoteWork(int64_t(qw) * qh);
    for (int64_t y = qy1; y < qy2; ++y) {
      auto* q = static_cast<uint8_t*>(blurred.GetScanLine(int(y - qy1)));
      const uint8_t* a = nullptr;
      const bool inside = grownAlpha(y, a);
      for (int64_t x = qx1; x < qx2; ++x) {
        const int64_t px = x - L;
        q[x - qx1] = inside && px >= 0 && px < W ? (a ? a[px] : 255) : 0;
      }
    }
    _IEGBlur(&blurred, Radius, nullptr, nullptr);
  }
  // Composed as _IEAddSoftShadow composes: the source where it shows, the shadow's colour where
  // only the shadow does, and elsewhere alpha 0 over the grown image's colour.
  const int ww = int(x2 - x1), wh = int(y2 - y1);
  Out->Allocate(ww, wh, ie24RGB);
  TIEBitmap* outAlpha = Out->GetAlphaChannel();
  for (int64_t y = y1; y < y2; ++y) {
    const uint8_t* a = nullptr;
    const bool inside = grownAlpha(y, a);
    const auto* src = inside ? static_cast<const TRGB*>(Source->GetScanLine(int(y - T))) : nullptr;
    const int64_t by = y - OffsetY;
    const uint8_t* b = shadowReaches && by >= by1 && by < by2
                           ? static_cast<const uint8_t*>(blurred.GetScanLine(int(by - qy1)))
                           : nullptr;
    auto* oa = static_cast<uint8_t*>(outAlpha->GetScanLine(int(y - y1)));
    auto* o = static_cast<TRGB*>(Out->GetScanLine(int(y - y1)));
    for (int64_t x = x1; x < x2; ++x) {
      const int64_t px = x - L, bx = x - OffsetX;
      const bool in = inside && px >= 0 && px < W;
      const uint8_t v0 = in ? (a ? a[px] : 255) : 0;
      const uint8_t v = b && bx >= bx1 && bx < bx2 ? b[bx - qx1] : 0;
      TRGB& out = o[x - x1];
      if (v0) {
        out = src[px];
        oa[x - x1] = v0;
      } else {
        out = v ? ShadowColor : in ? src[px] : TRGB{0, 0, 0};
        oa[x - x1] = v;
      }
    }
  }
  outAlpha->SetFull(false);
}

int64_t IESoftShadowLargestWork(bool Reset)
{
  return Reset ? gLargestWork.exchange(0) : gLargestWork.load();
}

void _IEAddInnerShadow(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, TRGB ShadowColor,
                       const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return;
  CheckRadius(Radius);
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  const int g = IEShadowMargin(Radius, OffsetX, OffsetY);
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // The alpha is blurred on a frame of zeros: beyond the kernel's reach (at most 100 pixels) a
  // wider frame only adds zeros, so the frame is the margin's half or 101, whichever is less,
  // and reads past it are 0, as the moved-in area is.
  const int q = std::min(g / 2, 101);
  auto A = CopyOf(alpha);
  A->Resize(W + 2 * q, H + 2 * q, 0, 0, iehCenter, ievCenter);
  _IEGBlur(A.get(), Radius, OnProgress, Sender);
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  const int C[3] = {ShadowColor.b, ShadowColor.g, ShadowColor.r};
  for (int y = 0; y < H; ++y) {
    const int64_t ay = int64_t(y) - OffsetY + q;
    const auto* a =
        ay >= 0 && ay < H + 2 * q ? static_cast<const uint8_t*>(A->GetScanLine(int(ay))) : nullptr;
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int64_t ax = int64_t(x) - OffsetX + q;
      const int k = 255 - (a && ax >= 0 && ax < W + 2 * q ? a[ax] : 0);
      uint8_t* p = row + size_t(x) * 3;
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(p[c] + ((int64_t(C[c] - p[c]) * k * 1024) >> 18));
    }
  }
}

int _IEAddSoftShadowRect(TIEBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, int x1, int y1, int x2,
                         int y2)
{
  const bool box = Radius == 0;
  const int g = IEShadowMargin(box ? 2 : Radius, OffsetX, OffsetY);
  if (!Bitmap || Bitmap->IsEmpty() || !std::isfinite(Radius)) return g;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight(), h = g / 2;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  auto cx = [&](int64_t v) { return int(std::clamp<int64_t>(v, 0, W - 1)); };
  auto cy = [&](int64_t v) { return int(std::clamp<int64_t>(v, 0, H - 1)); };
  const int wx1 = cx(int64_t(x1) - h), wy1 = cy(int64_t(y1) - h), wx2 = cx(int64_t(x2) + h),
            wy2 = cy(int64_t(y2) + h);
  // The alpha before the shadow, over the part the shadow may change only: a renderer shadows
  // one object at a time on an alpha the size of its view.
  const int kx1 = cx(int64_t(x1) - g), ky1 = cy(int64_t(y1) - g), kx2 = cx(int64_t(x2) + g),
            ky2 = cy(int64_t(y2) + g);
  const size_t kw = size_t(kx2 - kx1 + 1);
  std::vector<uint8_t> a0(kw * size_t(ky2 - ky1 + 1));
  for (int y = ky1; y <= ky2; ++y)
    std::copy_n(static_cast<const uint8_t*>(alpha->GetScanLine(y)) + kx1, kw,
                a0.data() + size_t(y - ky1) * kw);
  if (box) {
    for (int i = 0; i < IEGetFiltersCount(); ++i)
      if (IEGetFilterName(i) == "Blur") _ApplyFilter8(alpha, *IEGetFilter(i), wx1, wy1, wx2 + 1, wy2 + 1);
  } else {
    _IEGBlurRect8(alpha, wx1, wy1, wx2, wy2, Radius);
  }
  if (OffsetX || OffsetY)
    alpha->MoveRegion(wx1, wy1, wx2, wy2,
                      int(std::clamp<int64_t>(int64_t(wx1) + OffsetX, INT32_MIN / 2, INT32_MAX / 2)),
                      int(std::clamp<int64_t>(int64_t(wy1) + OffsetY, INT32_MIN / 2, INT32_MAX / 2)), 0);
  Compose(
      Bitmap, [&](int y) { return a0.data() + size_t(y - ky1) * kw; }, kx1, TRGB{0, 0, 0}, kx1, ky1, kx2,
      ky2);
  return g;
}

void _IEAddSoftShadowRect2(TIEBitmap* Bitmap, int Size, double Intensity, int OffsetX, int OffsetY, int x1,
                           int y1, int x2, int y2)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || Bitmap->IsEmpty() || Size < 1 || Size > 4096) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const double F = (100 - Intensity) / 100;
  const int half = Size / 2;
  std::vector<double> p(static_cast<size_t>(Size));
  for (int i = 0; i < Size; ++i) {
    const double v = (i - half) / (Size / 5.0);
    p[size_t(i)] = std::exp(-F - v * v / 2);
  }
  std::vector<int64_t> k(size_t(Size) * Size);
  for (int i = 0; i < Size; ++i)
    for (int j = 0; j < Size; ++j)
      k[size_t(i) * Size + j] = int64_t(std::trunc(p[size_t(i)] * p[size_t(j)] * 65536));
  const int wx1 = std::max(x1 - half, 0), wy1 = std::max(y1 - half, 0);
  const int wx2 = std::min(int(std::min<int64_t>(int64_t(x2) + half, INT32_MAX)), W - 1);
  const int wy2 = std::min(int(std::min<int64_t>(int64_t(y2) + half, INT32_MAX)), H - 1);
  if (wx2 < wx1 || wy2 < wy1) return;
  const int tw = wx2 - wx1 + 1, th = wy2 - wy1 + 1;
  std::vector<uint8_t> tmp(size_t(tw) * th, 0);
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  auto A = [&](int x, int y) { return static_cast<const uint8_t*>(alpha->GetScanLine(y))[x]; };
  for (int y = std::max(wy1, 1); y <= std::min(wy2, H - 2); ++y)
    for (int x = std::max(wx1, 1); x <= std::min(wx2, W - 2); ++x) {
      const int a = A(x, y);
      if (!a) continue;
      const int around = A(x - 1, y - 1) + A(x, y - 1) + A(x + 1, y - 1) + A(x - 1, y) + A(x + 1, y) +
                         A(x - 1, y + 1) + A(x, y + 1) + A(x + 1, y + 1);
      if (around < 2040) {
        for (int i = 0; i < 2 * half; ++i) {
          const int64_t ty = int64_t(y) + OffsetY - half + i;
          if (ty < wy1 || ty > wy2) continue;
          for (int j = 0; j < 2 * half; ++j) {
            const int64_t tx = int64_t(x) + OffsetX - half + j;
            if (tx < wx1 || tx > wx2) continue;
            uint8_t& t = tmp[size_t(ty - wy1) * tw + size_t(tx - wx1)];
            t = uint8_t(std::max<int64_t>(t, a * k[size_t(i) * Size + j] / 65536));
          }
        }
      }
      tmp[size_t(y - wy1) * tw + size_t(x - wx1)] = uint8_t(a);
    }
  alpha->SetFull(false);
  for (int y = wy1; y <= wy2; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = wx1; x <= wx2; ++x) {
      if (!a[x]) reinterpret_cast<TRGB*>(row)[x] = TRGB{0, 0, 0};
      a[x] = tmp[size_t(y - wy1) * tw + size_t(x - wx1)];
    }
  }
}

void _IERoundImage(TIEBitmap* Bitmap, int RoundWidth, int RoundHeight, const TIEProgressEvent&, TObject*)
{
  if (!Bitmap || Bitmap->IsEmpty() || RoundWidth <= 0 || RoundHeight <= 0) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  // One point per pixel of the curve's run is enough; huge corners need no more than the
  // image's own perimeter.
  const int n = int(std::min<int64_t>(int64_t(RoundWidth) + RoundHeight, 4 * (int64_t(W) + H)));
  std::vector<TPoint> pts(static_cast<size_t>(n));
  // Each point of a top curve clears the rows above it from the edge to its column, each point
  // of a bottom curve the rows below it: the union is cleared a row at a time, from the widest
  // reach any point gives the row, so the work is the curve's points and the cleared pixels
  // (a rectangle per point cost the image's area per point for corners as large as the image).
  auto clearRow = [&](int y, int xa, int xb) { // inclusive, cut to the image
    xa = std::max(xa, 0);
    xb = std::min(xb, W - 1);
    auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    if (xa <= xb) std::memset(a + xa, 0, size_t(xb - xa + 1));
  };
  std::vector<int> reach(static_cast<size_t>(H));
  // Top corners: row y is cleared to the largest column of the points at or below it.
  std::fill(reach.begin(), reach.end(), -1);
  IEBezier2D4Controls(TPoint{0, RoundHeight}, TPoint{0, 0}, TPoint{RoundWidth, 0}, TPoint{RoundWidth, 0},
                      pts.data(), n);
  for (const TPoint& p : pts) {
    int& r = reach[size_t(std::clamp(int(p.Y), 0, H - 1))];
    r = std::max(r, std::clamp(int(p.X), 0, W - 1));
  }
  for (int y = H - 1, x = -1; y >= 0; --y) {
    x = std::max(x, reach[size_t(y)]);
    if (x < 0) continue;
    clearRow(y, 0, x);
    clearRow(y, W - 1 - x, W - 1);
  }
  // Bottom corners: row y is cleared beyond the smallest column of the points at or above it.
  std::fill(reach.begin(), reach.end(), W);
  IEBezier2D4Controls(TPoint{W, H - RoundHeight}, TPoint{W, H}, TPoint{W - RoundWidth, H},
                      TPoint{W - RoundWidth, H}, pts.data(), n);
  for (const TPoint& p : pts) {
    const int X = std::max(int(p.X), 0), Y = std::max(int(p.Y), 0);
    if (Y < H && X < W) reach[size_t(Y)] = std::min(reach[size_t(Y)], X);
  }
  for (int y = 0, x = W; y < H; ++y) {
    x = std::min(x, reach[size_t(y)]);
    if (x >= W) continue;
    clearRow(y, x, W - 1);
    clearRow(y, 0, W - 1 - x);
  }
  alpha->SyncFull();
}
