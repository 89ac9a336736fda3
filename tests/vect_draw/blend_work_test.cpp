// The 2:1 blend of the alpha renderer's work bitmap onto the target against the filter written
// out pixel by pixel: sparse and dense alpha, regions at every edge, odd sizes, the uniform
// colour and the work colours.
#include <gtest/gtest.h>

#include <random>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/ievdrawutil.h"
#include "platform/graphics/canvas.h"

namespace {

// The filter as defined: target pixel (X, Y) takes the work pixels 2X - 1 .. 2X + 2 across and
// down with weights 1 3 3 1 (those inside the work bitmap), colours weighted by alpha.
void ReferenceBlend(TBitmap* T, TBitmap* Rgb, TIEBitmap* Alpha, int x, int y, int w, int h, const TRGB* U)
{
  static constexpr int kW[4] = {1, 3, 3, 1};
  const int TW = T->Width(), TH = T->Height(), WW = Rgb->Width(), WH = Rgb->Height();
  const int dx0 = std::max((x - 2) / 2, 0), dx1 = std::min((x + w + 2) / 2, TW - 1);
  const int dy0 = std::max((y - 2) / 2, 0), dy1 = std::min((y + h + 2) / 2, TH - 1);
  for (int Y = dy0; Y <= dy1; Y++)
    for (int X = dx0; X <= dx1; X++) {
      int64_t A = 0, c[3] = {0, 0, 0};
      for (int ky = 0; ky < 4; ky++)
        for (int kx = 0; kx < 4; kx++) {
          const int sx = 2 * X - 1 + kx, sy = 2 * Y - 1 + ky;
          if (sx < 0 || sy < 0 || sx >= WW || sy >= WH) continue;
          const int wa = kW[kx] * kW[ky] * static_cast<const uint8_t*>(Alpha->GetScanLine(sy))[sx];
          A += wa;
          const auto* s = static_cast<const uint8_t*>(Rgb->ScanLine(sy)) + sx * 3;
          for (int ch = 0; ch < 3; ch++)
            c[ch] += int64_t(wa) * (U ? (ch == 0 ? U->b : ch == 1 ? U->g : U->r) : s[ch]);
        }
      if (!A) continue;
      uint8_t* p = static_cast<uint8_t*>(T->ScanLine(Y)) + X * 3;
      constexpr int64_t kFull = 64 * 255;
      for (int ch = 0; ch < 3; ch++)
        p[ch] = uint8_t((p[ch] * (kFull - A) + c[ch] + kFull / 2) / kFull);
    }
}

TEST(BlendWork, SupersampledMatchesTheFilter)
{
  std::mt19937 rng(11);
  const TRGB uniform{30, 200, 90};
  struct Case
  {
    int TW, TH, x, y, w, h;
    bool Dense;
  };
  static const Case kCases[] = {
      {40, 30, 10, 8, 30, 20, true},   {40, 30, 10, 8, 30, 20, false}, {40, 30, 0, 0, 80, 60, true},
      {40, 30, 50, 40, 30, 20, false}, {37, 23, 3, 1, 71, 45, true},   {37, 23, 60, 30, 14, 16, false},
      {9, 7, 0, 0, 18, 14, false},     {64, 5, 1, 0, 127, 10, true},   {64, 5, 33, 2, 40, 3, false}};
  for (const Case& k : kCases)
    for (const TRGB* u : {static_cast<const TRGB*>(nullptr), &uniform}) {
      SCOPED_TRACE(testing::Message() << k.TW << "x" << k.TH << " at " << k.x << "," << k.y << " " << k.w
                                      << "x" << k.h << (u ? " uniform" : " colours"));
      TBitmap rgb, a, b;
      rgb.Recreate(2 * k.TW, 2 * k.TH, pf24bit);
      a.Recreate(k.TW, k.TH, pf24bit);
      b.Recreate(k.TW, k.TH, pf24bit);
      TIEBitmap alpha(2 * k.TW, 2 * k.TH, ie8g);
      for (int yy = 0; yy < 2 * k.TH; yy++) {
        auto* al = static_cast<uint8_t*>(alpha.GetScanLine(yy));
        auto* c = static_cast<uint8_t*>(rgb.ScanLine(yy));
        for (int xx = 0; xx < 2 * k.TW; xx++) {
          // Dense: most pixels set; sparse: short runs with long gaps (frames, thin lines).
          const bool on = k.Dense ? rng() % 8 != 0 : (xx / 3 + yy) % 23 == 0 || xx % 41 == 5;
          al[xx] = on ? uint8_t(rng() % 2 ? 255 : rng() % 256) : 0;
          for (int ch = 0; ch < 3; ch++)
            c[xx * 3 + ch] = uint8_t(rng());
        }
      }
      for (int yy = 0; yy < k.TH; yy++)
        for (int xx = 0; xx < k.TW * 3; xx++)
          static_cast<uint8_t*>(a.ScanLine(yy))[xx] = static_cast<uint8_t*>(b.ScanLine(yy))[xx] =
              uint8_t(rng());
      IEVBlendWork(&a, &rgb, &alpha, k.x, k.y, k.w, k.h, 2, u);
      ReferenceBlend(&b, &rgb, &alpha, k.x, k.y, k.w, k.h, u);
      for (int yy = 0; yy < k.TH; yy++)
        for (int xx = 0; xx < k.TW * 3; xx++)
          ASSERT_EQ(static_cast<uint8_t*>(a.ScanLine(yy))[xx], static_cast<uint8_t*>(b.ScanLine(yy))[xx])
              << "at byte " << xx << " of row " << yy;
    }
}

} // namespace
