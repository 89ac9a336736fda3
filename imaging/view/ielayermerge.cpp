// Layer merging: the pixel work (IELayersMerge) and the view's operations that pick two layers
// and put their merge in their place.
#include "imaging/view/ielayermerge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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

// Round((B x a2 + L x k) / A) of the over-blend, exactly: with a1 and a2 in 0..255 the weights
// are wu = 255 a2 and wl = (255 - a2) a1 over den = wu + wl, so the quotient is a fraction of
// integers; a float reciprocal gives it to within one, an integer remainder fixes it and rounds
// halves to even.
inline uint8_t Over(int B, int L, int wu, int wl, int den, float inv)
{
  const int num = B * wu + L * wl;
  int q = static_cast<int>(static_cast<float>(num) * inv);
  int r = num - q * den;
  if (r < 0) {
    --q;
    r += den;
  } else if (r >= den) {
    ++q;
    r -= den;
  }
  if (2 * r > den || (2 * r == den && (q & 1)))
    ++q;
  return static_cast<uint8_t>(q);
}

// 1 / den for every denominator of the over-blend (0 to 255 x 255): no division per pixel.
const float* Reciprocals()
{
  static const std::vector<float> table = [] {
    std::vector<float> t(65026, 0.0f);
    for (int i = 1; i <= 65025; ++i)
      t[static_cast<size_t>(i)] = 1.0f / static_cast<float>(i);
    return t;
  }();
  return table.data();
}

// Both layers cover the pixel: a1 and a2 their alphas (opacity, mask included).
inline void Blend(const TRGB& U, const TRGB& L, int a1, int a2, TIERenderOperation Op, const float* Rec, TRGB& D,
                  uint8_t& A)
{
  const int wu = 255 * a2, wl = (255 - a2) * a1, den = wu + wl;
  TRGB b = L;
  if (Op == ielNormal)
    b = U;
  else
    IEBlend(U, b, Op);
  if (den == 0) {
    D = b;
    A = 0;
    return;
  }
  if (a2 == 255) {
    D = b;
    A = 255;
    return;
  }
  const float inv = Rec[den];
  D = TRGB{Over(b.b, L.b, wu, wl, den, inv), Over(b.g, L.g, wu, wl, den, inv), Over(b.r, L.r, wu, wl, den, inv)};
  A = static_cast<uint8_t>((den + 127) / 255);
}

void MergeRows(TMergeSource& lo, TMergeSource& up, TMergeSource& mk, bool HasMask, TIEBitmap* Dest, int ox, int oy,
               TColor Background, TIERenderOperation Op)
{
  const TRGB bg = TColor2TRGB(Background);
  TIEBitmap* da = Dest->GetAlphaChannel();
  const int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  const int lt = lo.Transparency, ut = up.Transparency;
  const float* rec = Reciprocals();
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
    // Columns of the row each layer covers, as dest columns.
    const int l0 = rowL ? std::clamp(lo.X - ox, 0, dw) : 0, l1 = rowL ? std::clamp(lo.X + lo.W - ox, 0, dw) : 0;
    const int u0 = rowU ? std::clamp(up.X - ox, 0, dw) : 0, u1 = rowU ? std::clamp(up.X + up.W - ox, 0, dw) : 0;
    const int dl = ox - lo.X, du = ox - up.X, dm = ox - mk.X;
    // The upper layer's alpha at dest column c: its own, its opacity and the mask (0 outside it).
    auto upperAlpha = [&](int c) {
      int a = std::min(au ? int(au[c + du]) : 255, ut);
      if (HasMask) {
        const int m = c + dm;
        a = pm && m >= 0 && m < mk.W ? std::min(a, int(pm[m])) : 0;
      }
      return a;
    };
    // Walk the row in spans where the covering is the same.
    const int cuts[6] = {0, l0, l1, u0, u1, dw};
    int points[6];
    std::copy(cuts, cuts + 6, points);
    std::sort(points, points + 6);
    for (int k = 0; k < 5; ++k) {
      const int s = points[k], e = points[k + 1];
      if (s >= e)
        continue;
      const bool inL = s >= l0 && s < l1, inU = s >= u0 && s < u1;
      if (!inL && !inU) {
        std::fill(pd + s, pd + e, bg);
        std::memset(ad + s, 0, static_cast<size_t>(e - s));
      } else if (!inU) {
        std::memcpy(pd + s, pl + s + dl, static_cast<size_t>(e - s) * sizeof(TRGB));
        for (int c = s; c < e; ++c)
          ad[c] = static_cast<uint8_t>(std::min(al ? int(al[c + dl]) : 255, lt));
      } else if (!inL) {
        std::memcpy(pd + s, pu + s + du, static_cast<size_t>(e - s) * sizeof(TRGB));
        for (int c = s; c < e; ++c)
          ad[c] = static_cast<uint8_t>(upperAlpha(c));
      } else {
        if (Op == ielNormal && !HasMask && al && au) {
          // The common case in a loop of its own: plain over-blend of two layers with alpha.
          const TRGB* u = pu + du;
          const TRGB* l = pl + dl;
          const uint8_t* ua = au + du;
          const uint8_t* la = al + dl;
          for (int c = s; c < e; ++c) {
            const int a1 = std::min(int(la[c]), lt), a2 = std::min(int(ua[c]), ut);
            const int wu = 255 * a2, wl = (255 - a2) * a1, den = wu + wl;
            if (a2 == 255 || den == 0) {
              pd[c] = u[c];
              ad[c] = static_cast<uint8_t>(a2);
              continue;
            }
            const float inv = rec[den];
            pd[c] = TRGB{Over(u[c].b, l[c].b, wu, wl, den, inv), Over(u[c].g, l[c].g, wu, wl, den, inv),
                         Over(u[c].r, l[c].r, wu, wl, den, inv)};
            ad[c] = static_cast<uint8_t>((den + 127) / 255);
          }
        } else {
          for (int c = s; c < e; ++c)
            Blend(pu[c + du], pl[c + dl], std::min(al ? int(al[c + dl]) : 255, lt), upperAlpha(c), Op, rec, pd[c],
                  ad[c]);
        }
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
