// Gaussian blur and the unsharp mask: against ImageMagick, against the windowed mean worked out
// pixel by pixel, and through the component (selection, undo, finish step).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filtersfixture.h"
#include "imaging/core/ieparallel.h"
#include "imaging/proc/ieblur.h"
#include "platform/rtl/threadpool.h"

namespace {

class FiltersMagick : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(TestProgramOnPath(kConvert)) << "ImageMagick is installed by scripts/deps";
  }
  TPrivateTempDir Dir;
};

// The unsharp mask as the rule says it, one window at a time.
uint8_t SharpenAt(TIEBitmap& src, int x, int y, int c, int Intensity, int Neighbourhood)
{
  const int W = src.GetWidth(), H = src.GetHeight(), h = Neighbourhood / 2;
  auto ch = [&](int xx, int yy) {
    return int(reinterpret_cast<uint8_t*>(src.GetPPixels_ie24RGB(xx, yy))[c]);
  };
  long sum = 0, count = 0;
  for (int yy = std::max(0, y - h); yy <= std::min(H - 1, y + h); ++yy)
    for (int xx = std::max(0, x - h); xx <= std::min(W - 1, x + h); ++xx)
      if (yy != y && xx != x) {
        sum += ch(xx, yy);
        ++count;
      }
  const long mean = count ? sum / count : 0;
  const double v = std::trunc((ch(x, y) - mean) * (Intensity / 10.0) + ch(x, y));
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

} // namespace

TEST_F(FiltersMagick, GaussianBlurMatchesImageMagick)
{
  for (double sigma : {0.5, 2.0, 10.0}) {
    SCOPED_TRACE(sigma);
    auto img = PhotoLike(120, 80);
    std::vector<uint8_t> theirs = RunMagick(img.get(), "-gaussian-blur 0x" + std::to_string(sigma), Dir);
    _IEGBlur(img.get(), sigma, nullptr, nullptr);
    Diff d = Compare(img.get(), theirs);
    EXPECT_LE(d.Max, 2) << d.Mean;
    EXPECT_LT(d.Mean, 0.75) << d.Max;
  }
}

TEST_F(FiltersMagick, UnsharpMaskFollowsImageMagicksUnsharp)
{
  // A 5 x 5 window without its centre row and column against a Gaussian of about its spread:
  // the masks differ in shape, so the check is that both push the same samples the same way.
  auto img = PhotoLike(120, 80), before = PhotoLike(120, 80);
  std::vector<uint8_t> theirs = RunMagick(img.get(), "-unsharp 0x1.2+1+0", Dir);
  _Sharpen(img.get(), 0, 0, 120, 80, 10, 4, nullptr, nullptr);
  int pushed = 0, agree = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x)
      for (int c = 0; c < 3; ++c) {
        const int o = reinterpret_cast<uint8_t*>(before->GetPPixels_ie24RGB(x, y))[c];
        const int ours = reinterpret_cast<uint8_t*>(img->GetPPixels_ie24RGB(x, y))[c];
        const int t = theirs[(size_t(y) * 120 + x) * 3 + (2 - c)];
        if (std::abs(t - o) < 8) continue;
        ++pushed;
        agree += (t > o) == (ours > o) && ours != o;
      }
  EXPECT_GT(pushed, 300);
  EXPECT_GT(agree, pushed * 95 / 100);
}

TEST(Sharpen, WindowMeanWithoutCentreRowAndColumn)
{
  struct
  {
    int w, h, intensity, neighbourhood;
  } cases[] = {{23, 17, 10, 4}, {23, 17, 25, 7}, {23, 17, -5, 3}, {1, 9, 10, 4},
               {9, 1, 10, 4},   {12, 12, 10, 0}, {12, 12, 10, 1}, {8, 6, 10, 40}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.intensity) + "/" +
                 std::to_string(c.neighbourhood));
    TIEBitmap src(c.w, c.h, ie24RGB), img(c.w, c.h, ie24RGB);
    FillRandom(src, 7, false);
    img.Assign(&src);
    _Sharpen(&img, 0, 0, c.w, c.h, c.intensity, c.neighbourhood, nullptr, nullptr);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(reinterpret_cast<uint8_t*>(img.GetPPixels_ie24RGB(x, y))[ch],
                    SharpenAt(src, x, y, ch, c.intensity, c.neighbourhood))
              << x << "," << y << " channel " << ch;
  }
  // A uniform image stays as it is; a region leaves the rest alone.
  TIEBitmap flat(10, 10, ie24RGB);
  FillGray(flat, 90);
  _Sharpen(&flat, 0, 0, 10, 10, 30, 5, nullptr, nullptr);
  EXPECT_EQ(flat.GetPixels_ie24RGB(4, 4), Gray(90));
  TIEBitmap part(10, 10, ie24RGB), copy(10, 10, ie24RGB);
  FillRandom(part, 3, false);
  copy.Assign(&part);
  _Sharpen(&part, 2, 3, 6, 8, 20, 4, nullptr, nullptr);
  EXPECT_EQ(part.GetPixels_ie24RGB(1, 1), copy.GetPixels_ie24RGB(1, 1));
  EXPECT_EQ(part.GetPixels_ie24RGB(6, 5), copy.GetPixels_ie24RGB(6, 5));
  EXPECT_EQ(part.GetPixels_ie24RGB(3, 4).r, SharpenAt(copy, 3, 4, 2, 20, 4));
}

TEST(Blur, RecursiveSumsFollowTheTappedKernel)
{
  // Above sigma 16 and up to 25 the blur sums recursively; it stays within a level of the taps,
  // on a photo and on noise, whole images and rectangles, both formats.
  for (double sigma : {16.5, 20.0, 25.0})
    for (TIEPixelFormat f : {ie24RGB, ie8g})
      for (bool noise : {false, true}) {
        SCOPED_TRACE(std::to_string(sigma) + (f == ie8g ? " gray" : " rgb") + (noise ? " noise" : " photo"));
        auto photo = PhotoLike(150, 70);
        TIEBitmap a(150, 70, f), b(150, 70, f);
        if (noise)
          FillRandom(a, 11, false);
        else if (f == ie24RGB)
          a.Assign(photo.get());
        else
          a.CopyAndConvertFormat(photo.get());
        b.Assign(&a);
        _IEGBlur(&a, sigma, nullptr, nullptr);
        _IEGBlurRect(&a, 20, 5, 90, 60, sigma);
        gIEBlurRecursive = false;
        _IEGBlur(&b, sigma, nullptr, nullptr);
        _IEGBlurRect(&b, 20, 5, 90, 60, sigma);
        gIEBlurRecursive = true;
        TSnapshot sa = Snap(a), sb = Snap(b);
        int worst = 0;
        for (size_t i = 0; i < sa.Pixels.size(); ++i)
          worst = std::max(worst, std::abs(sa.Pixels[i] - sb.Pixels[i]));
        EXPECT_LE(worst, 1);
      }
}

namespace {

// The blur worked out in doubles: the Gaussian sampled at -100..100 and normalised over those
// taps, across then down, the ends repeated: the value of each byte before rounding.
std::vector<double> ExactBlur(TIEBitmap& b, double Sigma)
{
  const int W = b.GetWidth(), H = b.GetHeight(), B = b.GetPixelFormat() == ie8g ? 1 : 3;
  double g[201], sum = 0;
  for (int k = -100; k <= 100; ++k)
    sum += g[k + 100] = std::exp(-(k / Sigma) * (k / Sigma) / 2);
  int reach = 100; // the taps beyond add nothing a double holds
  for (double& v : g)
    v /= sum;
  while (reach > 0 && g[100 + reach] < 1e-17)
    --reach;
  std::vector<double> across(size_t(W) * H * B), out(across.size());
  auto at = [&](int x, int y, int c) { return (size_t(y) * W + x) * B + c; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < B; ++c) {
        double v = 0;
        for (int k = -reach; k <= reach; ++k)
          v += g[k + 100] *
               static_cast<uint8_t*>(b.GetScanLine(y))[size_t(std::clamp(x + k, 0, W - 1)) * B + c];
        across[at(x, y, c)] = v;
      }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < B; ++c) {
        double v = 0;
        for (int k = -reach; k <= reach; ++k)
          v += g[k + 100] * across[at(x, std::clamp(y + k, 0, H - 1), c)];
        out[at(x, y, c)] = v;
      }
  return out;
}

} // namespace

TEST(Blur, TapsWithinALevelOfTheExactGaussian)
{
  // Sizes that cut the rows into several column tiles and steps, and the thinnest images;
  // sigmas from nearly nothing to the 100-tap cut (the recursion off, so the taps run).
  struct
  {
    int w, h;
    TIEPixelFormat f;
  } sizes[] = {{211, 75, ie24RGB}, {230, 41, ie8g}, {1, 9, ie24RGB}, {9, 1, ie8g}, {2, 2, ie24RGB}};
  gIEBlurRecursive = false;
  for (auto sz : sizes)
    for (double sigma : {0.3, 0.8, 2.0, 3.7, 8.0, 15.0, 21.0, 40.0, 1e9}) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + (sz.f == ie8g ? " gray" : " rgb") +
                   " sigma " + std::to_string(sigma));
      TIEBitmap b(sz.w, sz.h, sz.f);
      FillRandom(b, uint32_t(sz.w + sz.h), false);
      const std::vector<double> exact = ExactBlur(b, sigma);
      _IEGBlur(&b, sigma, nullptr, nullptr);
      const int B = sz.f == ie8g ? 1 : 3;
      double worst = 0;
      for (int y = 0; y < sz.h; ++y)
        for (int i = 0; i < sz.w * B; ++i)
          worst = std::max(
              worst, std::abs(static_cast<uint8_t*>(b.GetScanLine(y))[i] - exact[size_t(y) * sz.w * B + i]));
      EXPECT_LT(worst, 1.0);
    }
  gIEBlurRecursive = true;
}

namespace {

// The tapped blur's integer sums worked out plainly over the inclusive rectangle, in place: the
// taps in 0.15 fixed point (the centre takes the rounding), across into 8.6 fixed point, then
// down into bytes, the rectangle's ends repeated.
void IntegerBlur(TIEBitmap& b, int x1, int y1, int x2, int y2, double Sigma)
{
  const int R = IEGaussKernel(Sigma).Radius, B = b.GetPixelFormat() == ie8g ? 1 : 3;
  double g[101], sum = 0;
  for (int k = 0; k <= 100; ++k)
    sum += (k ? 2 : 1) * (g[k] = std::exp(-(k / Sigma) * (k / Sigma) / 2));
  int32_t w[101] = {}, side = 0;
  for (int k = 1; k <= R; ++k)
    side += w[k] = int32_t(std::lround(g[k] / sum * 32768));
  w[0] = 32768 - 2 * side;
  const int W = x2 - x1 + 1, H = y2 - y1 + 1;
  const size_t len = size_t(W) * B;
  std::vector<uint8_t> src(len * H);
  for (int y = 0; y < H; ++y)
    std::memcpy(&src[len * y], static_cast<uint8_t*>(b.GetScanLine(y1 + y)) + size_t(x1) * B, len);
  std::vector<int32_t> across(len * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < B; ++c) {
        int32_t acc = 1 << 8;
        for (int k = -R; k <= R; ++k)
          acc += w[std::abs(k)] * src[len * y + size_t(std::clamp(x + k, 0, W - 1)) * B + c];
        across[len * y + size_t(x) * B + c] = acc >> 9;
      }
  for (int y = 0; y < H; ++y) {
    auto* out = static_cast<uint8_t*>(b.GetScanLine(y1 + y)) + size_t(x1) * B;
    for (size_t i = 0; i < len; ++i) {
      int32_t acc = 1 << 20;
      for (int k = -R; k <= R; ++k)
        acc += w[std::abs(k)] * across[len * size_t(std::clamp(y + k, 0, H - 1)) + i];
      out[i] = uint8_t(acc >> 21);
    }
  }
}

class ThreadsAndBands
{
public:
  ThreadsAndBands(int Threads, int64_t MinCost) : FCost(gIEParallelMinCost)
  {
    RtlSetThreadCount(Threads);
    gIEParallelMinCost = MinCost;
  }
  ~ThreadsAndBands()
  {
    RtlSetThreadCount(0);
    gIEParallelMinCost = FCost;
  }

private:
  int64_t FCost;
};

} // namespace

TEST(Blur, StripsAndBandsGiveThePlainIntegerSums)
{
  // Rows wider than a strip (so each strip takes the pixels left of it from the one before),
  // rectangles whose strips start mid-pixel, heights that cut into several bands, at 1, 2 and 5
  // threads with tiny bands allowed.
  struct
  {
    int w, h;
    TIEPixelFormat f;
    double sigma;
    int x1, y1, x2, y2;
  } cases[] = {
      {1400, 220, ie24RGB, 4, 0, 0, 1399, 219},
      {1400, 220, ie24RGB, 4, 17, 9, 1302, 210},
      {4600, 60, ie8g, 10, 0, 0, 4599, 59},
      {4000, 90, ie8g, 2.5, 3, 1, 3990, 88},
      {200, 69, ie24RGB, 1, 0, 0, 199, 68}}; // the second step of 32 rows ends R + 1 rows before the end
  for (const auto& c : cases) {
    TIEBitmap source(c.w, c.h, c.f), ref(c.w, c.h, c.f);
    FillRandom(source, uint32_t(c.w + c.x1), false);
    ref.Assign(&source);
    IntegerBlur(ref, c.x1, c.y1, c.x2, c.y2, c.sigma);
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigma " + std::to_string(c.sigma) +
                   " x1 " + std::to_string(c.x1) + ", " + std::to_string(threads) + " threads");
      TIEBitmap b(c.w, c.h, c.f);
      b.Assign(&source);
      const ThreadsAndBands scope(threads, 1);
      if (c.x1 == 0 && c.y1 == 0 && c.x2 == c.w - 1 && c.y2 == c.h - 1)
        _IEGBlur(&b, c.sigma, nullptr, nullptr);
      else
        _IEGBlurRect(&b, c.x1, c.y1, c.x2, c.y2, c.sigma);
      EXPECT_TRUE(Snap(b) == Snap(ref));
    }
  }
}

TEST(Blur, VeryWideImagesInMemoryAndInAFile)
{
  // 140,000 pixels a row: many strips in memory, a few for a file-located image (which reads a
  // row whole for each strip), both with the plain sums' bytes.
  TIEBitmap memory(140000, 30, ie8g), file, ref(140000, 30, ie8g);
  FillRandom(memory, 3, false);
  ref.Assign(&memory);
  file.SetMinFileSize(0);
  file.SetLocation(ieFile);
  file.Assign(&memory);
  ASSERT_EQ(file.Location(), ieFile);
  ASSERT_NE(memory.Location(), ieFile);
  IntegerBlur(ref, 0, 0, 139999, 29, 1.0);
  _IEGBlur(&memory, 1.0, nullptr, nullptr);
  _IEGBlur(&file, 1.0, nullptr, nullptr);
  EXPECT_TRUE(Snap(memory) == Snap(ref));
  EXPECT_TRUE(Snap(file) == Snap(ref));
}

TEST(Blur, EveryKernelGivesThePlainKernelsBytes)
{
  // Whole images and rectangles whose widths end mid-block, both formats, through each kernel
  // the processor has.
  ASSERT_TRUE(IEUseBlurKernels(0));
  std::vector<TSnapshot> plain;
  auto run = [](double sigma, TIEPixelFormat f) {
    TIEBitmap b(173, 61, f);
    FillRandom(b, 21, false);
    _IEGBlur(&b, sigma, nullptr, nullptr);
    _IEGBlurRect(&b, 13, 4, 150, 50, sigma);
    return Snap(b);
  };
  const double sigmas[] = {0.7, 2.0, 5.5, 12.0};
  for (double sigma : sigmas)
    for (TIEPixelFormat f : {ie24RGB, ie8g})
      plain.push_back(run(sigma, f));
  for (int kind = 1; kind <= 3; ++kind) {
    if (!IEUseBlurKernels(kind)) continue;
    size_t i = 0;
    for (double sigma : sigmas)
      for (TIEPixelFormat f : {ie24RGB, ie8g})
        EXPECT_EQ(run(sigma, f), plain[i++]) << "kernels " << kind << ", sigma " << sigma;
  }
  IEUseBlurKernels(-1);
  EXPECT_FALSE(IEUseBlurKernels(7));
}

TEST(Blur, ImagesInATemporaryFileBlurAsInMemory)
{
  // A file-located image maps one row at a time: no row address may be kept past the next.
  for (double sigma : {2.0, 9.0, 20.0})
    for (TIEPixelFormat f : {ie24RGB, ie8g}) {
      SCOPED_TRACE(std::to_string(sigma) + (f == ie8g ? " gray" : " rgb"));
      TIEBitmap memory(300, 50, f), file;
      FillRandom(memory, 8, false);
      file.SetMinFileSize(0); // forces a temporary file
      file.SetLocation(ieFile);
      file.Assign(&memory);
      ASSERT_EQ(file.Location(), ieFile);
      ASSERT_EQ(Snap(file), Snap(memory));
      _IEGBlur(&memory, sigma, nullptr, nullptr);
      _IEGBlur(&file, sigma, nullptr, nullptr);
      _IEGBlurRect(&memory, 7, 3, 280, 40, sigma);
      _IEGBlurRect(&file, 7, 3, 280, 40, sigma);
      EXPECT_EQ(Snap(file), Snap(memory));
    }
}

TEST(Blur, UniformImagesAndNoOpSigmas)
{
  for (TIEPixelFormat f : {ie8g, ie24RGB}) {
    TIEBitmap b(30, 20, f);
    if (f == ie8g)
      b.Fill(77);
    else
      FillGray(b, 77);
    _IEGBlur(&b, 7, nullptr, nullptr);
    TSnapshot s = Snap(b);
    for (size_t i = 0; i < s.Pixels.size(); ++i)
      ASSERT_EQ(s.Pixels[i], 77) << i << (f == ie8g ? " gray" : " rgb");
  }
  TIEBitmap b(9, 9, ie24RGB);
  FillRandom(b, 4, false);
  TSnapshot before = Snap(b);
  _IEGBlur(&b, 0, nullptr, nullptr);
  _IEGBlur(&b, -3, nullptr, nullptr);
  _IEGBlur(&b, NAN, nullptr, nullptr);
  EXPECT_EQ(Snap(b), before);
}

TEST(Blur, ComponentBlursTheSelectionWithUndo)
{
  TIEBitmap img(40, 30, ie24RGB);
  FillRandom(img, 5, false);
  TSnapshot before = Snap(img);
  TProcOn on(img);
  std::vector<int> progress;
  int finished = 0;
  on.P.OnProgress = [&](TObject*, int p) { progress.push_back(p); };
  on.P.OnFinishWork = [&](TObject*) { ++finished; };
  on.P.Blur(0);
  EXPECT_EQ(Snap(img), before);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "Blur 0");
  EXPECT_EQ(finished, 1);
  on.P.Blur(2.5);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "Blur 2.5");
  TIEBitmap ref(40, 30, ie24RGB);
  ref.Assign(&img);
  ASSERT_FALSE(Snap(img) == before);
  EXPECT_EQ(progress.back(), 100);
  on.P.Undo();
  EXPECT_EQ(Snap(img), before);
  // Sharpen refuses nothing: an ie8g image is converted first.
  TIEBitmap gray(12, 12, ie8g);
  gray.Fill(100);
  TProcOn g(gray);
  g.P.Sharpen(10, 4);
  EXPECT_EQ(gray.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(g.P.GetUndoCaptions(0), "Sharpen");
}
