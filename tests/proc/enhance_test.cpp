// Automatic enhancement on small images: the local transfer's exact cases, ACE on a reduced
// copy and on flat images, the recursive Gaussian's gain and spread, Retinex's defined results
// for every scale setting, and the saturation and brightness equalisation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iesatbyte.h"
#include "imaging/proc/ieadjust.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/ieenhance.h"
#include "imaging/proc/ieshencastan.h"
#include "platform/rtl/exceptions.h"
#include "procfixture.h"

namespace {

// A smooth photo-like picture with some noise.
void Scene(TIEBitmap& b, int w, int h)
{
  b.Allocate(w, h, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28);
      b.SetPixels_ie24RGB(x, y,
                          TRGB{uint8_t(40 + x * 100 / w + n), uint8_t(int(60 + 80 * std::sin(y * 0.2) + n)),
                               uint8_t(30 + (x + y) * 60 / (w + h) + n)});
    }
}
} // namespace

TEST(Enhance, LocalTransferMapsThroughTheWindow)
{
  TIEBitmap a(6, 4, ie24RGB), b, c(12, 8, ie24RGB);
  FillRandom(a, 1, false);
  b.Assign(&a);
  FillRandom(c, 2, false);
  TSnapshot before = Snap(c);
  IELLLUT(&a, &b, &c, 1, nullptr, nullptr, 0, 100);
  EXPECT_EQ(Snap(c), before) << "B equal to A";

  // Above every A value of the window: between the nearest below (100 -> 50) and 255.
  TIEBitmap a2(3, 3, ie24RGB), b2(3, 3, ie24RGB), c2(3, 3, ie24RGB);
  a2.Fill(RGB2TColor(100, 100, 100));
  b2.Fill(RGB2TColor(50, 50, 50));
  c2.Fill(RGB2TColor(200, 200, 200));
  std::vector<int> seen;
  IELLLUT(
      &a2, &b2, &c2, 2, [&](TObject*, int p) { seen.push_back(p); }, nullptr, 10, 30);
  EXPECT_EQ(c2.GetPixels_ie24RGB(1, 1), Gray(182)); // 205 x 100 / 155 + 50
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30})) << "reported when the percentage changes";
}

namespace {
// The local transfer of one sample, pixel by pixel over the window as the rule states it.
uint8_t LocalTransferOf(TIEBitmap& A, TIEBitmap& B, int wc, int K, int x, int y, int ch, int q)
{
  const int wa = A.GetWidth(), ha = A.GetHeight();
  const double s = double(wc) / wa;
  K = std::clamp(K, 0, wa);
  const int tx = int(x / s), ty = int(y / s);
  int au = 255, bu = 255, al = 0, bl = 0, up = 256, down = 256;
  for (int r = std::max(0, ty - 1); r <= std::min(ha - 1, ty + 1); r++)
    for (int c = std::max(0, tx - K); c <= std::min(wa - 1, tx + K); c++) {
      const int a = static_cast<const uint8_t*>(A.GetScanLine(r))[3 * c + ch];
      const int b = static_cast<const uint8_t*>(B.GetScanLine(r))[3 * c + ch];
      if (a >= q && a - q < up) up = a - q, au = a, bu = b;
      if (a <= q && q - a < down) down = q - a, al = a, bl = b;
    }
  return IESatByte(double((bu - bl) * (q - al)) / std::max(1, au - al) + bl, TRound::HalfEven);
}

// A with few levels (so values repeat across the window and ties matter), B any mapping of them.
void TransferPair(TIEBitmap& A, TIEBitmap& B, int W, int H, uint32_t Seed)
{
  FillRandom(A, Seed, false);
  for (int y = 0; y < H; y++) {
    auto* p = static_cast<uint8_t*>(A.GetScanLine(y));
    for (int i = 0; i < 3 * W; i++)
      p[i] = uint8_t(p[i] / 37 * 37);
  }
  B.Allocate(W, H, ie24RGB);
  FillRandom(B, Seed + 1, false);
}
} // namespace

// The sliding window gives what a scan of every window pixel gives, for every shape of A and C
// and every window width.
TEST(Enhance, LocalTransferMatchesAScanOfTheWindow)
{
  const struct
  {
    int wa, ha, wc, hc;
  } shapes[] = {{1, 1, 5, 4}, {6, 4, 12, 8}, {7, 3, 7, 3}, {9, 5, 4, 11}, {13, 2, 40, 3}, {3, 9, 10, 30}};
  uint32_t seed = 10;
  for (const auto& sh : shapes)
    for (int K : {0, 1, 3, 100, INT_MAX}) {
      TIEBitmap a(sh.wa, sh.ha, ie24RGB), b, c(sh.wc, sh.hc, ie24RGB);
      TransferPair(a, b, sh.wa, sh.ha, seed++);
      FillRandom(c, seed++, false);
      TIEBitmap before;
      before.Assign(&c);
      IELLLUT(&a, &b, &c, K, nullptr, nullptr, 0, 100);
      for (int y = 0; y < sh.hc; y++)
        for (int x = 0; x < sh.wc; x++)
          for (int ch = 0; ch < 3; ch++) {
            const int q = static_cast<const uint8_t*>(before.GetScanLine(y))[3 * x + ch];
            ASSERT_EQ(static_cast<const uint8_t*>(c.GetScanLine(y))[3 * x + ch],
                      LocalTransferOf(a, b, sh.wc, K, x, y, ch, q))
                << sh.wa << "x" << sh.ha << " to " << sh.wc << "x" << sh.hc << " K " << K << " at " << x
                << "," << y;
          }
    }
}

// A window as wide as the reduced copy costs the pixels of the image, not the pixels times the
// window (this took minutes).
TEST(Enhance, LocalTransferWithAWideWindowIsBoundedByThePixels)
{
  TIEBitmap a(400, 300, ie24RGB), b, c(1200, 900, ie24RGB);
  TransferPair(a, b, 400, 300, 5);
  FillRandom(c, 6, false);
  TIEBitmap before;
  before.Assign(&c);
  IELLLUT(&a, &b, &c, 1000000, nullptr, nullptr, 0, 100);
  for (int k = 0; k < 500; k++) {
    const int x = (k * 7919) % 1200, y = (k * 104729) % 900, ch = k % 3;
    const int q = static_cast<const uint8_t*>(before.GetScanLine(y))[3 * x + ch];
    ASSERT_EQ(static_cast<const uint8_t*>(c.GetScanLine(y))[3 * x + ch],
              LocalTransferOf(a, b, 1200, 1000000, x, y, ch, q))
        << x << "," << y;
  }
}

TEST(Enhance, AceWorksOnAReducedCopyAndKeepsFlatChannels)
{
  TIEBitmap img;
  Scene(img, 40, 30);
  TSnapshot before = Snap(img);
  int last = -1;
  IEACE(
      &img, 1000, 45, 50, 3, [&](TObject*, int p) { last = p; }, nullptr); // working width past the image
  EXPECT_NE(Snap(img), before);
  EXPECT_GE(last, 95);
  // Spread after ACE reaches the whole range on each channel.
  int lo = 255, hi = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      lo = std::min<int>(lo, img.GetPixels_ie24RGB(x, y).g);
      hi = std::max<int>(hi, img.GetPixels_ie24RGB(x, y).g);
    }
  EXPECT_LT(lo, 10);
  EXPECT_GT(hi, 245);
  // A flat image has nothing to enhance: it is kept, not turned black.
  TIEBitmap flat(16, 12, ie24RGB);
  flat.Fill(RGB2TColor(90, 120, 30));
  TSnapshot fb = Snap(flat);
  IEACE(&flat, 8, 45, 50, 2, nullptr, nullptr);
  EXPECT_EQ(Snap(flat), fb);
  for (int width : {0, -5, INT_MAX}) {
    TIEBitmap t;
    Scene(t, 9, 7);
    IEACE(&t, width, 80, 300, INT_MAX, nullptr, nullptr);
  }
}

TEST(Enhance, RecursiveGaussianKeepsLevelsAndSpreadsBySigma)
{
  for (double sigma : {0.3, 1.0, 5.0, 20.0}) {
    std::vector<float> line(400, 7.0f), work(1200);
    IERecursiveGaussianLine(line.data(), 400, sigma, work.data());
    for (float v : line)
      ASSERT_NEAR(v, 7.0f, 1e-3) << sigma;
    std::fill(line.begin(), line.end(), 0.0f);
    line[200] = 1;
    IERecursiveGaussianLine(line.data(), 400, sigma, work.data());
    double sum = 0, var = 0;
    for (int i = 0; i < 400; ++i) {
      sum += line[size_t(i)];
      var += line[size_t(i)] * (i - 200.0) * (i - 200.0);
    }
    EXPECT_NEAR(sum, 1, 1e-3) << sigma;
    // The recursive form approximates the spread less closely below 2.5.
    if (sigma >= 1) {
      EXPECT_NEAR(std::sqrt(var), sigma, sigma * (sigma < 2.5 ? 0.3 : 0.15)) << sigma;
    }
  }
  float one[1] = {3}, w3[3];
  IERecursiveGaussianLine(one, 1, 4, w3);
  EXPECT_TRUE(std::isfinite(one[0]));
}

TEST(Enhance, RetinexGivesDefinedResultsForEveryScaleSetting)
{
  struct
  {
    int n, distribution, largest;
    bool luma;
  } cases[] = {{1, 0, 40, false}, {2, 1, 40, true}, {3, 0, 40, false}, {3, 1, 40, false}, {4, 2, 40, true},
               {3, 7, 40, false}, {5, 0, 2, false}, {3, 1, -10, true}, {1000, 0, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " scales, distribution " << c.distribution << ", largest "
                                    << c.largest);
    TIEBitmap img;
    Scene(img, 24, 18);
    TSnapshot before = Snap(img);
    IERetinex(&img, c.n, c.distribution, 1.5f, c.largest, c.luma, nullptr, nullptr);
    TSnapshot after = Snap(img);
    EXPECT_NE(after, before);
    // Not collapsed to one value: the output covers a range.
    auto [lo, hi] = std::minmax_element(after.Pixels.begin(), after.Pixels.end());
    EXPECT_GT(*hi - *lo, 60);
  }
  TIEBitmap img;
  Scene(img, 8, 8);
  TSnapshot before = Snap(img);
  IERetinex(&img, 0, 0, 1, 40, false, nullptr, nullptr);
  EXPECT_EQ(Snap(img), before) << "no scale";
}

TEST(Enhance, SaturationAndBrightnessEqualisation)
{
  // Both exponents 0: S and Br go through Trunc(255 x (v + 1) / 256).
  TIEBitmap img(16, 1, ie24RGB);
  for (int x = 0; x < 16; ++x)
    img.SetPixels_ie24RGB(x, 0, TRGB{uint8_t(x * 3), uint8_t(x * 9), uint8_t(x * 16)});
  TIEBitmap want;
  want.Assign(&img);
  IEAutoSBHist(&img, 0, 0, nullptr, nullptr);
  for (int x = 0; x < 16; ++x) {
    TRGB c = want.GetPixels_ie24RGB(x, 0);
    int h, s, br, r, g, b;
    IERGBtoHSB(c.r, c.g, c.b, h, s, br);
    IEHSBtoRGB(h, 255 * (s + 1) / 256, 255 * (br + 1) / 256, r, g, b);
    EXPECT_EQ(img.GetPixels_ie24RGB(x, 0), (TRGB{uint8_t(b), uint8_t(g), uint8_t(r)})) << x;
  }
  // Exponents that overflow the weights leave that part as it was.
  TIEBitmap t;
  t.Assign(&want);
  IEAutoSBHist(&t, 1e30f, -1e30f, nullptr, nullptr);
}

namespace {
// A light image with a dark square from (20, 20) to (39, 39).
void Square(TIEBitmap& b, int w, int h)
{
  b.Allocate(w, h, ie24RGB);
  b.Fill(RGB2TColor(200, 200, 200));
  for (int y = 20; y < 40 && y < h; ++y)
    for (int x = 20; x < 40 && x < w; ++x)
      b.SetPixels_ie24RGB(x, y, Gray(40));
}

int Black(TIEBitmap& b)
{
  int n = 0;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x)
      n += !b.GetPixels_ie1g(x, y);
  return n;
}
} // namespace

TEST(Enhance, GaussianBlurOfWholeImages)
{
  TIEBitmap rgb(31, 17, ie24RGB);
  FillRandom(rgb, 4, false);
  // Each byte of a pixel is a channel of its own, blurred as an 8-bit image would be, and
  // the whole-image blur of an 8-bit image is the rectangle blur of all of it.
  TIEBitmap planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].Allocate(31, 17, ie8g);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x)
        planes[c].SetPixels_ie8(x, y, reinterpret_cast<uint8_t*>(rgb.GetPPixels_ie24RGB(x, y))[c]);
  }
  std::vector<int> seen;
  _IEGBlur(
      &rgb, 2.5, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_LE(seen.back(), 100);
  for (int c = 0; c < 3; ++c) {
    TIEBitmap whole;
    whole.Assign(&planes[c]);
    _IEGBlurRect8(&planes[c], 0, 0, 30, 16, 2.5);
    _IEGBlur(&whole, 2.5, nullptr, nullptr);
    EXPECT_EQ(Snap(whole), Snap(planes[c]));
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(rgb.GetPPixels_ie24RGB(x, y))[c], planes[c].GetPixels_ie8(x, y));
  }
  // A uniform image stays; no blur for a sigma of 0 or below.
  TIEBitmap flat(9, 9, ie24RGB);
  flat.Fill(RGB2TColor(3, 130, 254));
  TSnapshot fb = Snap(flat);
  _IEGBlur(&flat, 7, nullptr, nullptr);
  EXPECT_EQ(Snap(flat), fb);
  FillRandom(flat, 2, false);
  fb = Snap(flat);
  _IEGBlur(&flat, 0, nullptr, nullptr);
  _IEGBlur(&flat, -1, nullptr, nullptr);
  EXPECT_EQ(Snap(flat), fb);
}

// A smoothing factor outside (0, 1) makes the smoothing grow without bound (every gradient
// infinite or NaN, turned into histogram bins as integers): refused before anything changes,
// by the kernel and by the component before its undo step.
TEST(Enhance, ShenCastanRefusesASmoothingFactorThatCannotSmooth)
{
  for (double b : {0.0, 1.0, -0.5, 3.125, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(b);
    TIEBitmap img, edges;
    Square(img, 30, 30);
    const TSnapshot before = Snap(img);
    TProgressRec quiet;
    EXPECT_THROW(_IEEdgeDetect_ShenCastan(&img, &edges, 0.99, b, 7, 0, true, quiet), EInvalidOperation);
    EXPECT_TRUE(edges.IsEmpty());
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    p.SetAutoUndo(true);
    EXPECT_THROW(p.EdgeDetect_ShenCastan(0.99, b), EInvalidOperation);
    EXPECT_EQ(p.GetUndoCount(), 0);
    EXPECT_EQ(Snap(img), before);
  }
}

TEST(Enhance, ShenCastanFindsTheSquaresOutline)
{
  TIEBitmap img, edges;
  Square(img, 60, 60);
  std::vector<int> seen;
  TProgressRec r;
  r.fOnProgress = [&](TObject*, int p) { seen.push_back(p); };
  _IEEdgeDetect_ShenCastan(&img, &edges, 0.99, 0.9, 7, 0, true, r);
  EXPECT_EQ(seen, (std::vector<int>{16, 33, 50, 66, 83, 100}));
  ASSERT_EQ(edges.GetPixelFormat(), ie1g);
  ASSERT_EQ(edges.GetWidth(), 60);
  int near = 0, far = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      if (edges.GetPixels_ie1g(x, y)) continue;
      const int d = std::min({std::abs(x - 20), std::abs(x - 39), std::abs(y - 20), std::abs(y - 39)});
      const bool onOutline = d <= 2 && x >= 18 && x <= 41 && y >= 18 && y <= 41;
      (onOutline ? near : far)++;
    }
  EXPECT_GT(near, 60);
  EXPECT_EQ(far, 0);
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(edges.GetPixels_ie1g(0, i));
    EXPECT_TRUE(edges.GetPixels_ie1g(i, 59));
  }
  // Thinning keeps fewer pixels; without hysteresis only the strong ones stay.
  TIEBitmap thin, strong;
  TProgressRec quiet;
  _IEEdgeDetect_ShenCastan(&img, &thin, 0.99, 0.9, 7, 2, true, quiet);
  _IEEdgeDetect_ShenCastan(&img, &strong, 0.99, 0.9, 7, 0, false, quiet);
  EXPECT_LT(Black(thin), Black(edges));
  EXPECT_LE(Black(strong), Black(edges));
  // In place, on images smaller than the enlargement and with a window past the border.
  _IEEdgeDetect_ShenCastan(&img, &img, 0.99, 0.9, 7, 0, true, quiet);
  EXPECT_EQ(Snap(img), Snap(edges));
  for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{26, 30}}) {
    TIEBitmap small, out;
    Square(small, w, h);
    FillRandom(small, 9, false);
    _IEEdgeDetect_ShenCastan(&small, &out, 0.5, 0.9, 999, 3, true, quiet);
    EXPECT_EQ(out.GetWidth(), w);
    EXPECT_EQ(out.GetHeight(), h);
  }
}

TEST(Enhance, AutoSharpRaisesEdgeContrast)
{
  TIEBitmap img;
  Square(img, 60, 60);
  TSnapshot before = Snap(img);
  IEAutoSharp(&img, 0, 0.99, nullptr, nullptr);
  EXPECT_EQ(Snap(img), before) << "intensity 0";
  IEAutoSharp(&img, 40, 0.99, nullptr, nullptr);
  // Inside the square next to its edge gets darker, outside next to it lighter (clamped).
  EXPECT_LT(img.GetPixels_ie24RGB(21, 30).g, 40);
  EXPECT_GT(img.GetPixels_ie24RGB(18, 30).g, 200);
  // Far from any edge the image is flat and stays.
  EXPECT_EQ(img.GetPixels_ie24RGB(5, 5), Gray(200));
  TIEBitmap tiny(2, 1, ie24RGB);
  FillRandom(tiny, 1, false);
  IEAutoSharp(&tiny, INT_MAX, 0.99, nullptr, nullptr);
}
