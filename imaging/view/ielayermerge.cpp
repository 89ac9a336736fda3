// Layer merging: the pixel work (IELayersMerge) and the view's operations that pick two layers
// and put their merge in their place.
#include "imaging/view/ielayermerge.h"

#include <algorithm>
#include <array>
#include <memory>

#include <immintrin.h>

#include "imaging/core/ieblend.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {
// A layer's pixels at its display size in ie24RGB: its own bitmap when it already is, else a
// converted and resampled copy (the layer's bitmap is never touched).
struct TMergeSource
{
  TIEBitmap* Bmp = nullptr;
  TIEBitmap* Alpha = nullptr;  // nullptr: opaque
  std::unique_ptr<TIEBitmap> Own;
  int X = 0, Y = 0, W = 0, H = 0;
  int Transparency = 255;
};

void Prepare(TIELayer* L, TResampleFilter Filter, TMergeSource& s)
{
  TIEBitmap* b = L->Bitmap();
  s.W = L->GetWidth();
  s.H = L->GetHeight();
  s.X = L->PosX;
  s.Y = L->PosY;
  s.Transparency = std::clamp(L->Transparency, 0, 255);
  if (!b || b->GetWidth() < 1 || b->GetHeight() < 1 || s.W < 1 || s.H < 1) {
    s.W = s.H = 0;
    return;
  }
  if (b->GetPixelFormat() != ie24RGB || b->GetWidth() != s.W || b->GetHeight() != s.H) {
    s.Own = std::make_unique<TIEBitmap>();
    s.Own->SetLocation(ieMemory);
    s.Own->Assign(b);
    if (s.Own->GetPixelFormat() != ie24RGB)
      s.Own->ConvertToPixelFormat(ie24RGB);
    if (s.Own->GetWidth() != s.W || s.Own->GetHeight() != s.H)
      _IEResampleIEBitmap2(s.Own.get(), Filter, s.W, s.H, nullptr, nullptr);
    b = s.Own.get();
  }
  s.Bmp = b;
  if (b->GetHasAlphaChannel() && !b->GetAlphaChannel()->Full())
    s.Alpha = b->GetAlphaChannel();
}

// The mask as ie8g gray values at its display size.
void PrepareMask(TIELayer* M, TMergeSource& s)
{
  TIEBitmap* b = M->Bitmap();
  s.W = M->GetWidth();
  s.H = M->GetHeight();
  s.X = M->PosX;
  s.Y = M->PosY;
  if (!b || b->GetWidth() < 1 || b->GetHeight() < 1 || s.W < 1 || s.H < 1) {
    s.W = s.H = 0;
    return;
  }
  if (b->GetPixelFormat() != ie8g) {
    s.Own = std::make_unique<TIEBitmap>();
    s.Own->SetLocation(ieMemory);
    s.Own->Assign(b);
    s.Own->ConvertToPixelFormat(ie8g);
    b = s.Own.get();
  }
  if (b->GetWidth() != s.W || b->GetHeight() != s.H) {
    auto stretched = std::make_unique<TIEBitmap>();
    stretched->SetLocation(ieMemory);
    stretched->Allocate(s.W, s.H, ie8g);
    _IEBmpStretchEx(b, stretched.get(), nullptr, nullptr);
    s.Own = std::move(stretched);
    b = s.Own.get();
  }
  s.Bmp = b;
}

// Weights of the over-blend for every pair (lower alpha, upper alpha), so the pixel loop does
// no division: colour = B x Up + Lower x Low, alpha = Alpha.
struct TOverTable
{
  std::array<float, 65536> Up, Low;
  std::array<uint8_t, 65536> Alpha;
  TOverTable()
  {
    for (int a1i = 0; a1i < 256; ++a1i)
      for (int a2i = 0; a2i < 256; ++a2i) {
        const double a1 = a1i / 255.0, a2 = a2i / 255.0;
        const double k = (1 - a2) * a1, A = a2 + k;
        const size_t i = static_cast<size_t>(a1i << 8 | a2i);
        Up[i] = A != 0 ? static_cast<float>(a2 / A) : 1.0f;
        Low[i] = A != 0 ? static_cast<float>(k / A) : 0.0f;
        Alpha[i] = static_cast<uint8_t>(std::clamp(Round(A * 255), 0, 255));
      }
  }
};
const TOverTable& OverTable()
{
  static const TOverTable table;
  return table;
}

inline uint8_t Mix(uint8_t B, uint8_t L, float Up, float Low)
{
  // Colours stay within 0..255 (the weights add up to 1); halves round to even as Round does,
  // in one instruction (the default rounding mode).
  return static_cast<uint8_t>(std::clamp(_mm_cvtss_si32(_mm_set_ss(B * Up + L * Low)), 0, 255));
}

void MergeRows(TMergeSource& lo, TMergeSource& up, TMergeSource& mk, bool HasMask, TIEBitmap* Dest, int ox, int oy,
               TColor Background, TIERenderOperation Op)
{
  const TRGB bg = TColor2TRGB(Background);
  const TOverTable& t = OverTable();
  TIEBitmap* da = Dest->GetAlphaChannel();
  const int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  for (int row = 0; row < dh; ++row) {
    const int Y = row + oy;
    const int y1 = Y - lo.Y, y2 = Y - up.Y, y3 = Y - mk.Y;
    const bool rowL = y1 >= 0 && y1 < lo.H, rowU = y2 >= 0 && y2 < up.H, rowM = HasMask && y3 >= 0 && y3 < mk.H;
    const TRGB* pl = rowL ? static_cast<const TRGB*>(lo.Bmp->GetScanLine(y1)) : nullptr;
    const uint8_t* al = rowL && lo.Alpha ? static_cast<const uint8_t*>(lo.Alpha->GetScanLine(y1)) : nullptr;
    const TRGB* pu = rowU ? static_cast<const TRGB*>(up.Bmp->GetScanLine(y2)) : nullptr;
    const uint8_t* au = rowU && up.Alpha ? static_cast<const uint8_t*>(up.Alpha->GetScanLine(y2)) : nullptr;
    const uint8_t* pm = rowM ? static_cast<const uint8_t*>(mk.Bmp->GetScanLine(y3)) : nullptr;
    auto* pd = static_cast<TRGB*>(Dest->GetScanLine(row));
    auto* ad = static_cast<uint8_t*>(da->GetScanLine(row));
    for (int col = 0; col < dw; ++col) {
      const int X = col + ox;
      const int x1 = X - lo.X, x2 = X - up.X;
      const bool inL = rowL && x1 >= 0 && x1 < lo.W, inU = rowU && x2 >= 0 && x2 < up.W;
      int a2 = 0;
      if (inU) {
        a2 = std::min(au ? int(au[x2]) : 255, up.Transparency);
        if (HasMask) {
          const int x3 = X - mk.X;
          a2 = pm && x3 >= 0 && x3 < mk.W ? std::min(a2, int(pm[x3])) : 0;
        }
      }
      if (!inL && !inU) {
        pd[col] = bg;
        ad[col] = 0;
      } else if (!inL) {
        pd[col] = pu[x2];
        ad[col] = static_cast<uint8_t>(a2);
      } else {
        const int a1 = std::min(al ? int(al[x1]) : 255, lo.Transparency);
        if (!inU) {
          pd[col] = pl[x1];
          ad[col] = static_cast<uint8_t>(a1);
          continue;
        }
        TRGB b = pl[x1];
        if (Op == ielNormal)
          b = pu[x2];
        else
          IEBlend(pu[x2], b, Op);
        const size_t i = static_cast<size_t>(a1 << 8 | a2);
        const float wu = t.Up[i], wl = t.Low[i];
        const TRGB l = pl[x1];
        pd[col] = TRGB{Mix(b.b, l.b, wu, wl), Mix(b.g, l.g, wu, wl), Mix(b.r, l.r, wu, wl)};
        ad[col] = t.Alpha[i];
      }
    }
  }
}
} // namespace

void IELayersMerge(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask, TIEBitmap* Dest, TResampleFilter Filter,
                   TColor Background, bool CropToLayers)
{
  if (!Lower || !Upper || !Dest)
    return;
  // Merging into one of the merged layers' own bitmaps goes through a copy.
  if (Dest == Lower->Bitmap() || Dest == Upper->Bitmap() || (Mask && Dest == Mask->Bitmap())) {
    TIEBitmap tmp;
    tmp.SetLocation(ieMemory);
    IELayersMerge(Lower, Upper, Mask, &tmp, Filter, Background, CropToLayers);
    Dest->Assign(&tmp);
    return;
  }
  TMergeSource lo, up, mk;
  Prepare(Lower, Filter, lo);
  Prepare(Upper, Filter, up);
  if (Mask)
    PrepareMask(Mask, mk);
  // Positions shifted together so that neither layer starts left of or above 0.
  if (lo.X < 0) {
    up.X -= lo.X;
    mk.X -= lo.X;
    lo.X = 0;
  }
  if (up.X < 0) {
    lo.X -= up.X;
    mk.X -= up.X;
    up.X = 0;
  }
  if (lo.Y < 0) {
    up.Y -= lo.Y;
    mk.Y -= lo.Y;
    lo.Y = 0;
  }
  if (up.Y < 0) {
    lo.Y -= up.Y;
    mk.Y -= up.Y;
    up.Y = 0;
  }
  const int64_t W = std::max<int64_t>(int64_t(lo.W) + lo.X, int64_t(up.W) + up.X);
  const int64_t H = std::max<int64_t>(int64_t(lo.H) + lo.Y, int64_t(up.H) + up.Y);
  const int ox = CropToLayers ? std::min(lo.X, up.X) : 0;
  const int oy = CropToLayers ? std::min(lo.Y, up.Y) : 0;
  if (W - ox > INT32_MAX || H - oy > INT32_MAX)
    throw EOutOfMemory("Layer merge: the merged image of " + std::to_string(W - ox) + " x " +
                       std::to_string(H - oy) + " pixels is too large");
  Dest->Allocate(static_cast<int>(W - ox), static_cast<int>(H - oy), ie24RGB);
  Dest->GetAlphaChannel()->SetFull(false);
  MergeRows(lo, up, mk, Mask != nullptr, Dest, ox, oy, Background, Upper->Operation);
  Dest->GetAlphaChannel()->SyncFull();
  if (Dest->GetAlphaChannel()->Full())
    Dest->RemoveAlphaChannel();
}

// ---- the view's side -----------------------------------------------------------------------

void TVavevOdView::LayersMergeTo(int a, int b, TIEBitmap* Dest)
{
  const int lo = std::min(a, b), hi = std::max(a, b);
  TIELayer* mask = hi + 1 < LayersCount() && Layers(hi + 1)->IsMask ? Layers(hi + 1) : nullptr;
  IELayersMerge(Layers(lo), Layers(hi), mask, Dest, ZoomFilter(), Background(), lo > 0);
}

void TVavevOdView::LayersMerge(int a, int b, bool RemoveUpper)
{
  const int lo = std::min(a, b), hi = std::max(a, b);
  TIELayer* low = Layers(lo);
  TIELayer* high = Layers(hi);
  auto merged = std::make_unique<TIELayer>(this, Layers(a)->Bitmap(), false);
  LayersMergeTo(a, b, merged->Bitmap());
  if (lo > 0) {
    merged->PosX = std::min(low->PosX, high->PosX);
    merged->PosY = std::min(low->PosY, high->PosY);
  }
  merged->Locked = low->Locked;
  merged->VisibleBox = low->VisibleBox;
  merged->Selectable = low->Selectable;
  if (RemoveUpper) {
    if (hi + 1 < LayersCount() && FLayers[static_cast<size_t>(hi + 1)]->IsMask)
      FLayers.erase(FLayers.begin() + hi + 1);
    FLayers.erase(FLayers.begin() + hi);
  }
  FLayers[static_cast<size_t>(lo)] = std::move(merged);
  FLayersCurrent = -1;
  SetLayersCurrent(lo);
}
