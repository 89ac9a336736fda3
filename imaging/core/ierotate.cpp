// Rotation of 1-bit and 8-bit images. The source is first copied into one block so that any
// row can be read at any time; the result is built row by row in a memory bitmap, then
// assigned to the image. Quarter and half turns move pixels exactly; any other angle maps each
// target pixel back to one source pixel with cosine and sine cut to four decimals.
#include "imaging/core/ierotate.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "platform/rtl/sysutils.h"

void IECopyRowsToPlane(TIEBaseBitmap* Bitmap, TIEBytePlane& Plane)
{
  size_t n = static_cast<size_t>(Bitmap->GetRowLen());
  for (int y = 0; y < Plane.Height; ++y)
    std::memcpy(Plane.Row(y), Bitmap->GetScanLine(y), n);
}

namespace {

enum TTurn
{
  tkCCW,
  tkCW,
  tkHalf,
  tkGeneral
};

TTurn TurnOf(double Angle)
{
  if (Angle == 90) return tkCCW;
  if (Angle == -90 || Angle == 270) return tkCW;
  if (Angle == 180 || Angle == -180) return tkHalf;
  return tkGeneral;
}

// One pixel reader and writer per depth, so the paths below are written once.
struct TBit
{
  static uint8_t Get(const uint8_t* Row, int x) { return IEBitOf(Row, x); }
  static void Put(uint8_t* Row, int x, uint8_t v)
  {
    if (v) Row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
};
struct TByte
{
  static uint8_t Get(const uint8_t* Row, int x) { return Row[x]; }
  static void Put(uint8_t* Row, int x, uint8_t v) { Row[x] = v; }
};

// The general path: sizes and the per-column and per-row offsets of the backward mapping.
struct TGeneralMap
{
  int NW = 0, NH = 0;
  std::vector<int32_t> AX, AY;
  double C = 0, S = 0, CyN = 0, CxS = 0, CyS = 0;

  TGeneralMap(int W, int H, double Angle)
  {
    double theta = -Angle / 57.295779513082320877;
    C = Trunc(std::cos(theta) * 10000) / 10000.0;
    S = Trunc(std::sin(theta) * 10000) / 10000.0;
    // A sliver turned by a tiny angle would come out 0 pixels high (and the progress factor
    // would divide by 0); it keeps at least one pixel each way.
    NW = imax(1, Trunc(std::fabs(H * S) + std::fabs(W * C)));
    NH = imax(1, Trunc(std::fabs(H * C) + std::fabs(W * S)));
    double cxN = NW / 2.0 - 0.5;
    CyN = NH / 2.0 - 0.5;
    CxS = W / 2.0 - 0.5;
    CyS = H / 2.0 - 0.5;
    AX.resize(NW);
    AY.resize(NW);
    for (int i = 0; i < NW; ++i) {
      AX[i] = Trunc((i - cxN) * C);
      AY[i] = Trunc(-(i - cxN) * S);
    }
  }
};

// Builds the rotated image of a plane of W x H pixels into Result (already allocated).
template <class P>
void RotatePlane(TIEBytePlane& Src, int W, int H, TTurn Turn, double Angle, uint8_t Outside,
                 TIEBitmap* Result, const TProgressRec* Progress)
{
  int rw = Result->GetWidth(), rh = Result->GetHeight();
  size_t rowLen = static_cast<size_t>(Result->GetRowLen());
  std::vector<uint8_t> row(rowLen);
  std::unique_ptr<TGeneralMap> map;
  if (Turn == tkGeneral) map = std::make_unique<TGeneralMap>(W, H, Angle);
  double factor = 100.0 / rh;
  for (int y = 0; y < rh; ++y) {
    std::fill(row.begin(), row.end(), 0);
    uint8_t* out = row.data();
    switch (Turn) {
    case tkCCW: // result (i, W-1-r) = source (r, i)
      for (int i = 0; i < rw; ++i)
        P::Put(out, i, P::Get(Src.Row(i), W - 1 - y));
      break;
    case tkCW: // result (i, r) = source (r, H-1-i)
      for (int i = 0; i < rw; ++i)
        P::Put(out, i, P::Get(Src.Row(H - 1 - i), y));
      break;
    case tkHalf: {
      const uint8_t* src = Src.Row(H - 1 - y);
      for (int i = 0; i < rw; ++i)
        P::Put(out, i, P::Get(src, W - 1 - i));
      break;
    }
    case tkGeneral: {
      int bx = Trunc((y - map->CyN) * map->S + map->CxS);
      int by = Trunc((y - map->CyN) * map->C + map->CyS);
      for (int i = 0; i < rw; ++i) {
        int sx = map->AX[i] + bx, sy = map->AY[i] + by;
        bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
        P::Put(out, i, inside ? P::Get(Src.Row(sy), sx) : Outside);
      }
      if (Progress) {
        if (Progress->fOnProgress) Progress->fOnProgress(Progress->Sender, Trunc(y * factor));
      }
      break;
    }
    }
    std::memcpy(Result->GetScanLine(y), row.data(), rowLen);
  }
}

void Rotate(TIEBitmap* Bitmap, double Angle, uint8_t Outside, TProgressRec* Progress)
{
  if (!std::isfinite(Angle))
    throw EInvalidOperation(FormatMsg("Rotation angle %g is not a finite number", Angle));
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  TIEPixelFormat format = Bitmap->GetPixelFormat();
  if (W <= 0 || H <= 0) return;
  TTurn turn = TurnOf(Angle);
  int nw = W, nh = H;
  if (turn == tkCCW || turn == tkCW) {
    nw = H;
    nh = W;
  } else if (turn == tkGeneral) {
    TGeneralMap m(W, H, Angle);
    nw = m.NW;
    nh = m.NH;
  }
  TIEBytePlane src(Bitmap->GetRowLen(), H, 1);
  IECopyRowsToPlane(Bitmap, src);
  auto result = std::make_unique<TIEBitmap>();
  result->SetMinFileSize(INT64_MAX);
  result->SetLocation(ieMemory);
  result->Allocate(nw, nh, format);
  if (format == ie8p)
    for (int i = 0; i < Bitmap->GetPaletteLen() && i < result->GetPaletteLen(); ++i)
      result->SetPalette(i, Bitmap->GetPalette(i));
  if (Progress && turn == tkGeneral) Progress->per1 = 100.0 / nh;
  if (format == ie1g)
    RotatePlane<TBit>(src, W, H, turn, Angle, Outside, result.get(), Progress);
  else
    RotatePlane<TByte>(src, W, H, turn, Angle, Outside, result.get(), nullptr);
  Bitmap->Assign(result.get());
}

} // namespace

void _rotate1bitEx(TIEBitmap* Bitmap, double Angle, int Background, TProgressRec& Progress)
{
  if (Bitmap->GetPixelFormat() != ie1g) return;
  Rotate(Bitmap, Angle, Background != 0 ? 1 : 0, &Progress);
}

void _rotate1bit(TBitmap* Bitmap, double Angle, int Background, TProgressRec& Progress)
{
  auto wrapper = std::make_unique<TIEBitmap>();
  wrapper->EncapsulateTBitmap(Bitmap, true);
  _rotate1bitEx(wrapper.get(), Angle, Background, Progress);
}

void _rotate8bit(TIEBitmap* Bitmap, double Angle, int Background)
{
  TIEPixelFormat format = Bitmap->GetPixelFormat();
  if (format != ie8g && format != ie8p) return;
  Rotate(Bitmap, Angle, static_cast<uint8_t>(Background), nullptr);
}
