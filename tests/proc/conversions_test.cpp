// Conversions, negative and resampling of the processing component: undo after each, the
// negative of every format, the two-colour and nearest-colour kernels, and Floyd-Steinberg and
// the 256-colour reduction against ImageMagick on a photo-like image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "../core/tempdir.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconversions.h"
#include "imaging/proc/vavevodproc.h"
#include "procfixture.h"

namespace {
class ConvTest : public ::testing::Test
{
protected:
  TPrivateTempDir Temp;
};

// A smooth photo-like image: gradients and a soft disc.
void FillPhoto(TIEBitmap& b)
{
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      double dx = x - b.GetWidth() / 2.0, dy = y - b.GetHeight() / 2.0;
      double d = std::sqrt(dx * dx + dy * dy);
      b.SetPixels_ie24RGB(x, y,
                          CreateRGB(static_cast<uint8_t>(255.0 * x / b.GetWidth()),
                                    static_cast<uint8_t>(127 + 127 * std::sin(d / 9.0)),
                                    static_cast<uint8_t>(255.0 * y / b.GetHeight())));
    }
}

void WritePPM(TIEBitmap& b, const std::string& Name)
{
  std::ofstream f(Name, std::ios::binary);
  f << "P6\n" << b.GetWidth() << " " << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      TRGB c = b.GetPixels_ie24RGB(x, y);
      f.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
    }
}

// Reads a binary PPM (P6) or PGM (P5) written by ImageMagick as RGB triples.
std::vector<uint8_t> ReadPNM(const std::string& Name, int& W, int& H)
{
  std::ifstream f(Name, std::ios::binary);
  std::string magic;
  int maxv = 0;
  f >> magic >> W >> H >> maxv;
  f.get();
  int ch = magic == "P6" ? 3 : 1;
  std::vector<uint8_t> raw(static_cast<size_t>(W * H * ch));
  f.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < raw.size(); i += static_cast<size_t>(ch))
    for (int c = 0; c < 3; ++c)
      rgb.push_back(static_cast<uint8_t>(raw[i + static_cast<size_t>(ch == 3 ? c : 0)] * 255 / maxv));
  return rgb;
}

// Mean of a box-blurred luminance difference: dithers are compared as the eye sees them.
double BlurredGrayError(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int W, int H, int R)
{
  auto gray = [&](const std::vector<uint8_t>& v, int x, int y) {
    size_t i = static_cast<size_t>((y * W + x) * 3);
    return (v[i] + v[i + 1] + v[i + 2]) / 3.0;
  };
  double sum = 0;
  int n = 0;
  for (int y = R; y < H - R; y += R)
    for (int x = R; x < W - R; x += R) {
      double a = 0, b = 0;
      for (int j = -R; j <= R; ++j)
        for (int i = -R; i <= R; ++i) {
          a += gray(A, x + i, y + j);
          b += gray(B, x + i, y + j);
        }
      sum += std::abs(a - b) / ((2 * R + 1) * (2 * R + 1));
      ++n;
    }
  return sum / n;
}

std::vector<uint8_t> AsRGB(TIEBitmap& b)
{
  std::vector<uint8_t> v;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      TRGB c = b.GetPixels(x, y);
      v.insert(v.end(), {c.r, c.g, c.b});
    }
  return v;
}
} // namespace

// Every operation, on every format it takes, is undone exactly (in memory and in files).
TEST_F(ConvTest, EveryOperationIsUndoneExactly)
{
  using Op = std::function<void(TVavevOdProc&)>;
  const std::pair<const char*, Op> ops[] = {
      {"ConvertTo 16", [](TVavevOdProc& p) { p.ConvertTo(16); }},
      {"ConvertTo 2", [](TVavevOdProc& p) { p.ConvertTo(2, ieOrdered); }},
      {"BWThreshold", [](TVavevOdProc& p) { p.ConvertToBWThreshold(100); }},
      {"FloydSteinberg", [](TVavevOdProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"ConvertTo24Bit", [](TVavevOdProc& p) { p.ConvertTo24Bit(); }},
      {"ConvertToGray", [](TVavevOdProc& p) { p.ConvertToGray(); }},
      {"Negative", [](TVavevOdProc& p) { p.Negative(); }},
      {"Resample", [](TVavevOdProc& p) { p.Resample(13, 7, rfTriangle); }},
  };
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab};
  for (TIELocation loc : {ieMemory, ieFile})
    for (auto& [name, op] : ops)
      for (TIEPixelFormat f : formats) {
        SCOPED_TRACE(testing::Message() << name << " format " << int(f) << " location " << int(loc));
        TIEBitmap img(19, 11, f);
        FillRandom(img, 31u + f, f != ie1g);
        TSnapshot before = Snap(img);
        TVavevOdProc p(nullptr);
        p.SetAttachedIEBitmap(&img);
        p.SetUndoLocation(loc);
        op(p);
        ASSERT_EQ(p.GetUndoCount(), 1);
        p.Undo();
        EXPECT_EQ(Snap(img), before);
      }
}

TEST_F(ConvTest, NegativeOfEveryFormat)
{
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab};
  for (TIEPixelFormat f : formats) {
    SCOPED_TRACE(int(f));
    TIEBitmap img(9, 5, f);
    FillRandom(img, 3, false);
    TIEBitmap orig;
    orig.Assign(&img);
    _Negative(&img, 0, 0, 9, 5, nullptr, nullptr);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) {
        TRGB a = orig.GetPixels(x, y), b = img.GetPixels(x, y);
        // CMYK and Lab go through RGB: within the rounding of two conversions .
        int tol = (f == ieCMYK || f == ieCIELab) ? 3 : 0;
        if (f == ie32f) {
          EXPECT_FLOAT_EQ(img.GetPixels_ie32f(x, y), 1.0f - orig.GetPixels_ie32f(x, y));
          continue;
        }
        if (f == ie16g || f == ie48RGB) continue; // checked exactly below
        if (f == ieCIELab) {
          // The byte Lab form cannot hold every RGB colour: the rule is the round trip itself.
          TRGB c = IECIELAB2RGB(orig.GetPixels_ieCIELab(x, y));
          EXPECT_EQ(img.GetPixels_ieCIELab(x, y), IERGB2CIELAB(CreateRGB(255 - c.r, 255 - c.g, 255 - c.b)));
          continue;
        }
        EXPECT_NEAR(b.r, 255 - a.r, tol);
        EXPECT_NEAR(b.g, 255 - a.g, tol);
        EXPECT_NEAR(b.b, 255 - a.b, tol);
      }
    if (f == ie16g || f == ie48RGB) {
      EXPECT_EQ(f == ie16g ? img.GetPixels_ie16g(2, 3) : img.GetPixels_ie48RGB(2, 3).g,
                65535 - (f == ie16g ? orig.GetPixels_ie16g(2, 3) : orig.GetPixels_ie48RGB(2, 3).g));
      _Negative(&img, 0, 0, 9, 5, nullptr, nullptr);
      EXPECT_EQ(Snap(img), Snap(orig));
    }
  }
}

TEST_F(ConvTest, TwoColourImagesAndNearestColour)
{
  TIEBitmap img(10, 4, ie24RGB);
  img.Fill(0xFFFFFF);
  img.SetPixels_ie24RGB(0, 0, CreateRGB(255, 255, 255));
  img.SetPixels_ie24RGB(3, 2, CreateRGB(0, 0, 0));
  TRGB c1{}, c2{};
  std::unique_ptr<TIEBitmap> bw(_ConvertTo1bitEx(&img, c1, c2));
  ASSERT_NE(bw, nullptr);
  EXPECT_EQ(c1, CreateRGB(0, 0, 0));
  EXPECT_EQ(c2, CreateRGB(255, 255, 255));
  EXPECT_FALSE(bw->GetPixels_ie1g(3, 2));
  EXPECT_TRUE(bw->GetPixels_ie1g(0, 0));
  EXPECT_TRUE(bw->GetPixels_ie1g(9, 3));
  img.Fill(0x00FF00);
  EXPECT_EQ(_ConvertTo1bitEx(&img, c1, c2), nullptr);
  const TRGB pal[] = {CreateRGB(10, 10, 10), CreateRGB(30, 30, 30), CreateRGB(30, 30, 30)};
  EXPECT_EQ(_GetSimilColor(pal, 3, CreateRGB(20, 20, 20)), 0);
  EXPECT_EQ(_GetSimilColor(pal, 3, CreateRGB(29, 31, 30)), 1);
  EXPECT_EQ(_GetSimilColor(pal, 0, CreateRGB(29, 31, 30)), 0);
}

TEST_F(ConvTest, ConvertToCountsAndResampleSizes)
{
  TIEBitmap img(40, 20, ie24RGB);
  FillPhoto(img);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  int finishes = 0;
  p.OnFinishWork = [&](TObject*) { ++finishes; };
  for (int n : {2, 1, 0}) {
    p.ConvertTo(n);
    EXPECT_EQ(img.GetPixelFormat(), ie1g);
    p.Undo();
  }
  TSnapshot before = Snap(img);
  finishes = 0;
  p.ConvertTo(2000);
  EXPECT_EQ(Snap(img), before);
  EXPECT_EQ(finishes, 1);
  p.ClearAllUndo();
  TRGB pal[2];
  p.ConvertToPalette(0, pal);
  EXPECT_EQ(p.GetUndoCount(), 0);

  struct TCase
  {
    int W, H, WantW, WantH;
  };
  for (TCase c : {TCase{-1, 10, 20, 10}, TCase{20, -1, 20, 10}, TCase{0, 5, 40, 5}, TCase{-7, 3, 7, 3},
                  TCase{-1, 0, 40, 20}}) {
    TIEBitmap dest;
    p.ResampleTo(&dest, c.W, c.H, rfTriangle);
    EXPECT_EQ(dest.GetWidth(), c.WantW) << c.W << "," << c.H;
    EXPECT_EQ(dest.GetHeight(), c.WantH) << c.W << "," << c.H;
  }
  finishes = 0;
  p.ClearAllUndo();
  TIEBitmap dest;
  p.ResampleTo(&dest, -1, -1, rfTriangle);
  EXPECT_TRUE(dest.IsEmpty());
  EXPECT_EQ(p.GetUndoCount(), 1);
  p.Resample(20, 10, rfTriangle);
  EXPECT_EQ(finishes, 2);
  EXPECT_EQ(img.GetWidth(), 20);
  EXPECT_EQ(p.GetUndoCaptions(0), "Resample 20,10");
}

// Floyd-Steinberg against ImageMagick's -monochrome (Floyd-Steinberg dither) and the 256-colour
// reduction against -colors 256, on the same photo-like image: the dithers have the same mean
// tone within 6 levels and ours keeps the local tone within 6 levels; the reduced colours differ from the
// original by at most 1.35 times as much as ImageMagick's do.
TEST_F(ConvTest, DitherAndReductionAgreeWithImageMagick)
{
  if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
  TIEBitmap img(160, 120, ie24RGB);
  FillPhoto(img);
  // The dither is compared on a gray image: each side turns colour into gray its own way.
  TIEBitmap gray;
  gray.Assign(&img);
  _ConvertToGray(&gray, 0, 0, 160, 120, nullptr, nullptr);
  std::string in = Temp.Path + "in.ppm", grayIn = Temp.Path + "gray.ppm", mono = Temp.Path + "mono.pgm",
              col = Temp.Path + "col.ppm";
  WritePPM(img, in);
  WritePPM(gray, grayIn);
  ASSERT_EQ(
      std::system(("convert " + grayIn + " -dither FloydSteinberg -monochrome -depth 8 " + mono).c_str()), 0);
  ASSERT_EQ(std::system(("convert " + in + " -dither None -colors 256 -depth 8 " + col).c_str()), 0);
  std::vector<uint8_t> orig = AsRGB(img);
  int w = 0, h = 0;

  TIEBitmap fs;
  fs.Assign(&gray);
  std::vector<uint8_t> grayPixels = AsRGB(gray);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&fs);
  p.ConvertToBW_FloydSteinberg();
  ASSERT_EQ(fs.GetPixelFormat(), ie1g);
  std::vector<uint8_t> theirsMono = ReadPNM(mono, w, h);
  ASSERT_EQ(w, 160);
  std::vector<uint8_t> oursMono = AsRGB(fs);
  // Ours keeps the local tone of the source (9 x 9 blur within 6 levels) and the same overall
  // tone as ImageMagick's dither (mean within 6 levels; ImageMagick's runs about 4.5 levels light).
  EXPECT_LT(BlurredGrayError(oursMono, grayPixels, w, h, 4), 6.0);
  auto mean = [](const std::vector<uint8_t>& v) {
    double t = 0;
    for (uint8_t b : v)
      t += b;
    return t / static_cast<double>(v.size());
  };
  EXPECT_NEAR(mean(oursMono), mean(theirsMono), 6.0);

  TIEBitmap q;
  q.Assign(&img);
  p.SetAttachedIEBitmap(&q);
  p.ConvertTo(256);
  std::vector<uint8_t> ours = AsRGB(q), theirs = ReadPNM(col, w, h);
  auto meanErr = [&](const std::vector<uint8_t>& v) {
    double s = 0;
    for (size_t i = 0; i < v.size(); ++i)
      s += std::abs(v[i] - orig[i]);
    return s / static_cast<double>(v.size());
  };
  EXPECT_LT(meanErr(ours), meanErr(theirs) * 1.35)
      << "ours " << meanErr(ours) << " theirs " << meanErr(theirs);
}

// Resample takes the result's block where it can (memory) and copies it otherwise (a file, an
// image that wraps the caller's memory): either way the image ends as ResampleTo and Assign
// leave it, alpha channel and location included.
TEST_F(ConvTest, ResampleEndsAsResampleToAndAssign)
{
  std::vector<uint8_t> outside[2] = {std::vector<uint8_t>(32 * 3 * 23), std::vector<uint8_t>(32 * 3 * 23)};
  struct TCase
  {
    const char* Name;
    int32_t MinFileSize;
    bool Alpha, Wrapped;
  };
  for (const TCase& c :
       {TCase{"memory", 1 << 30, false, false}, TCase{"memory with alpha", 1 << 30, true, false},
        TCase{"file", 0, true, false}, TCase{"caller's memory", 1 << 30, false, true}}) {
    SCOPED_TRACE(c.Name);
    auto make = [&](TIEBitmap& b, int k) {
      b.SetMinFileSize(c.MinFileSize);
      if (c.Wrapped)
        b.EncapsulateMemory(outside[k].data(), 31, 23, ie24RGB, true);
      else
        b.Allocate(31, 23, ie24RGB);
      FillRandom(b, 5, c.Alpha);
    };
    TIEBitmap image, expected;
    make(image, 0);
    make(expected, 1);
    {
      TVavevOdProc p(nullptr);
      p.SetAttachedIEBitmap(&expected);
      p.SetAutoUndo(false);
      TIEBitmap dest;
      p.ResampleTo(&dest, 12, 40, rfLanczos3);
      expected.Assign(&dest);
    }
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&image);
    p.SetAutoUndo(false);
    p.Resample(12, 40, rfLanczos3);
    EXPECT_TRUE(Snap(image) == Snap(expected));
    EXPECT_EQ(image.Location(), expected.Location());
    EXPECT_EQ(image.GetRowLen(), expected.GetRowLen());
  }
}
