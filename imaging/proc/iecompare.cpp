// Image comparison and pattern search.
#include "imaging/proc/iecompare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieresample.h"

void _IEComputeDiff(TIEBitmap* A, TIEBitmap* B, double& PSNRMin, double& PSNRMax, double& MSEMin,
                    double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax,
                    double& MAEMin, double& MAEMax, bool& Equal)
{
  Equal = false;
  if (!A || !B || A->GetPixelFormat() != ie24RGB || B->GetPixelFormat() != ie24RGB ||
      A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() || A->IsEmpty())
    return;
  int W = A->GetWidth(), H = A->GetHeight();
  double n = double(W) * H;
  double sq[3] = {0, 0, 0}, ab[3] = {0, 0, 0};
  int pae[3] = {0, 0, 0};
  for (int y = 0; y < H; ++y) {
    // A row of a file-located image is valid until the next GetScanLine of that image (B may
    // be A): it is copied from the one address that call gave.
    const auto* pa = static_cast<const uint8_t*>(A->GetScanLine(y));
    std::vector<uint8_t> ra(pa, pa + size_t(W) * 3);
    const auto* rb = static_cast<const uint8_t*>(B->GetScanLine(y));
    int64_t s2[3] = {0, 0, 0}, s1[3] = {0, 0, 0};
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        int d = rb[x * 3 + c] - ra[size_t(x) * 3 + c];
        s2[c] += d * d;
        s1[c] += std::abs(d);
        pae[c] = std::max(pae[c], std::abs(d));
      }
    for (int c = 0; c < 3; ++c) {
      sq[c] += double(s2[c]);
      ab[c] += double(s1[c]);
    }
  }
  A->FreeAllMaps();
  B->FreeAllMaps();
  PSNRMin = MSEMin = RMSEMin = PAEMin = MAEMin = 1000000000;
  PSNRMax = MSEMax = RMSEMax = PAEMax = MAEMax = 0;
  auto widen = [](double v, double& lo, double& hi) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  Equal = true;
  for (int c = 0; c < 3; ++c) {
    double mse = sq[c] / n, rmse = std::sqrt(mse);
    widen(mse != 0 ? 20 * std::log10(255 / rmse) : 0, PSNRMin, PSNRMax);
    widen(mse, MSEMin, MSEMax);
    widen(rmse, RMSEMin, RMSEMax);
    widen(pae[c], PAEMin, PAEMax);
    widen(ab[c] / n, MAEMin, MAEMax);
    if (pae[c] != 0) Equal = false;
  }
}

double IECompareImages(TIEBitmap* A, TIEBitmap* B, TIEBitmap* DiffMap)
{
  if (!A || !B || A->GetPixelFormat() != ie24RGB || B->GetPixelFormat() != ie24RGB) return 0;
  int w = std::min(A->GetWidth(), B->GetWidth()), h = std::min(A->GetHeight(), B->GetHeight());
  if (w <= 0 || h <= 0) return 0;
  if (DiffMap) {
    // Rows too short for a byte per pixel (1 bit, or no format yet) take gray bytes.
    TIEPixelFormat f = DiffMap->GetPixelFormat();
    DiffMap->Allocate(w, h, f == ienull || f == ie1g ? ie8g : f);
    DiffMap->Fill(255);
  }
  auto gray = [](const uint8_t* p) {
    return (p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100;
  };
  std::vector<uint8_t> ra(size_t(w) * 3);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    std::memcpy(ra.data(), A->GetScanLine(y), ra.size());
    const auto* rb = static_cast<const uint8_t*>(B->GetScanLine(y));
    int64_t s = 0;
    uint8_t* m = DiffMap ? static_cast<uint8_t*>(DiffMap->GetScanLine(y)) : nullptr;
    for (int x = 0; x < w; ++x) {
      int d = std::abs(gray(&ra[size_t(x) * 3]) - gray(rb + size_t(x) * 3));
      s += d;
      if (m) m[x] = uint8_t(d);
    }
    sum += double(s) / 255;
  }
  A->FreeAllMaps();
  B->FreeAllMaps();
  return 1 - sum / (double(w) * h);
}

namespace {

struct TMatch
{
  double Score;
  int X, Y, G;
};

// The search keeps an address for every row of the gray copy: it must stay in memory whatever
// its size (a temporary file maps one row at a time). Its own threshold would send a large copy
// to a file, so it has none.
std::unique_ptr<TIEBitmap> Gray8(TIEBitmap* Source)
{
  auto g = std::make_unique<TIEBitmap>();
  g->SetMinFileSize(INT64_MAX);
  g->SetLocation(ieMemory);
  g->AssignImage(Source);
  g->RemoveAlphaChannel();
  if (g->GetPixelFormat() != ie8g) g->SetPixelFormat(ie8g);
  return g;
}

// The outline of the rectangle x1..x2-1, y1..y2-1 in red, cut to the image.
void Outline(TIEBitmap* Image, int x1, int y1, int x2, int y2)
{
  TIEBitmap red(1, 1, ie24RGB);
  red.SetPixels_ie24RGB(0, 0, CreateRGB(255, 0, 0));
  TIEPixelFormat f = Image->GetPixelFormat();
  red.SetPixelFormat(f);
  int W = Image->GetWidth(), H = Image->GetHeight();
  int bpp = IEBitsPerPixel[f] / 8;
  // One address: a second GetScanLine of a file-located bitmap maps the row elsewhere.
  const auto* redRow = static_cast<const uint8_t*>(red.GetScanLine(0));
  std::vector<uint8_t> px(redRow, redRow + std::max(bpp, 1));
  bool bit = f == ie1g && red.GetPixels_ie1g(0, 0);
  auto put = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    if (f == ie1g)
      Image->SetPixels_ie1g(x, y, bit);
    else
      std::memcpy(static_cast<uint8_t*>(Image->GetScanLine(y)) + size_t(x) * bpp, px.data(), size_t(bpp));
  };
  for (int x = x1; x < x2; ++x) {
    put(x, y1);
    put(x, y2 - 1);
  }
  for (int y = y1; y < y2; ++y) {
    put(x1, y);
    put(x2 - 1, y);
  }
}

} // namespace

bool IEPatternSearch(TIEBitmap* Image, TIEBitmap* Pattern, TRect& Found, double MinSimilarity, int Steps)
{
  Found = TRect{};
  if (!Image || !Pattern || Image->IsEmpty() || Pattern->IsEmpty() || !std::isfinite(MinSimilarity))
    return false;
  auto img = Gray8(Image);
  auto pat = Gray8(Pattern);
  int iw = img->GetWidth(), ih = img->GetHeight(), pw = pat->GetWidth(), ph = pat->GetHeight();
  int M = std::min(iw - pw, ih - ph);
  std::vector<TMatch> matches;
  if (M > 0) {
    // The growth advances by at least one pixel, so that more steps than room still ends.
    int step = Steps > 0 ? std::max(1, M / Steps) : M;
    std::vector<const uint8_t*> rows(static_cast<size_t>(ih));
    for (int y = 0; y < ih; ++y)
      rows[size_t(y)] = static_cast<const uint8_t*>(img->GetScanLine(y));
    double thr = 1 - MinSimilarity;
    for (int g = 0; g < M; g += step) {
      int sw = pw + g, sh = ph + g;
      TIEBitmap scaled;
      scaled.SetLocation(ieMemory);
      scaled.Allocate(sw, sh, ie8g);
      _IEResampleIEBitmap(pat.get(), &scaled, rfNone, nullptr, nullptr);
      std::vector<uint8_t> p(size_t(sw) * sh);
      for (int y = 0; y < sh; ++y)
        std::memcpy(&p[size_t(y) * sw], scaled.GetScanLine(y), size_t(sw));
      double pixels = double(sw) * sh;
      for (int y = 0; y < ih - sh; ++y)
        for (int x = 0; x < iw - sw; ++x) {
          double sum = 0;
          int64_t count = 0;
          bool out = false;
          for (int r = 0; r < sh && !out; ++r) {
            const uint8_t* a = rows[size_t(y + r)] + x;
            const uint8_t* b = &p[size_t(r) * sw];
            for (int i = 0; i < sw; ++i) {
              sum += std::abs(int(a[i]) - int(b[i])) / 255.0;
              ++count;
              if (sum > thr * double(count)) {
                out = true;
                break;
              }
            }
          }
          double score = out ? 0 : 1 - sum / pixels;
          if (score >= MinSimilarity) matches.push_back({score, x, y, g});
        }
    }
  }
  if (matches.empty()) return false;
  std::stable_sort(matches.begin(), matches.end(),
                   [](const TMatch& a, const TMatch& b) { return a.Score > b.Score; });
  const TMatch& best = matches.front();
  Found = TRect{best.X, best.Y, best.X + pw + best.G, best.Y + ph + best.G};
  for (const TMatch& m : matches)
    Outline(Image, m.X, m.Y, m.X + pw + m.G, m.Y + ph + m.G);
  return true;
}
