// Morphology: colour windows against ImageMagick's -morphology on gray images (where the gray
// level is the value itself), the raster-order tie rule on colour, and the binary operations
// with their cleared frame, including openings and closings that are the two steps in order.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "filtersfixture.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/iemorph.h"

namespace {

std::unique_ptr<TIEBitmap> GrayNoise(int w, int h, uint32_t seed)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_ie24RGB(x, y, Gray(int(rng() % 6) * 51)); // few levels: many ties
  return b;
}

} // namespace

TEST(Morphology, GrayWindowsMatchImageMagick)
{
  ASSERT_TRUE(TestProgramOnPath(kConvert));
  TPrivateTempDir dir;
  struct
  {
    int op;
    const char* magick;
  } ops[] = {{0, "Dilate"}, {1, "Erode"}, {2, "Open"}, {3, "Close"}};
  for (auto o : ops)
    for (int r : {1, 2, 4})
      for (auto [w, h] : {std::pair{17, 11}, std::pair{3, 9}}) {
        SCOPED_TRACE(std::string(o.magick) + " radius " + std::to_string(r) + " on " + std::to_string(w));
        auto img = GrayNoise(w, h, uint32_t(r * 10 + o.op + w));
        std::vector<uint8_t> theirs = RunMagick(
            img.get(), std::string("-morphology ") + o.magick + " Square:" + std::to_string(r), dir);
        _MorphFilter(img.get(), r, o.op, 0, 0, w, h, nullptr, nullptr);
        EXPECT_EQ(Compare(img.get(), theirs).Max, 0);
      }
}

TEST(Morphology, ColourTakesTheFirstBrightestPixelOfTheWindow)
{
  // Equal gray levels, different colours: the first one in raster order wins.
  TIEBitmap b;
  const TRGB A{0, 100, 0}, B{100, 0, 0}, C{0, 0, 100}; // grays 71, 8, 21
  const TRGB A2{100, 89, 10};                          // gray (10 x 21 + 89 x 71 + 100 x 8) / 100 = 73
  const TRGB A3{0, 103, 0};                            // gray 73 as well
  Put(b, {{B, A, C}, {C, A3, A2}, {B, B, B}});
  _MorphFilter(&b, 1, 0, 0, 0, 3, 3, nullptr, nullptr);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), A3);
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 2), A3);
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 0), A3);
  // A region leaves the rest alone; a uniform image stays as it is under every operation.
  TIEBitmap u(9, 9, ie24RGB);
  FillGray(u, 40);
  u.SetPixels_ie24RGB(0, 0, Gray(200));
  _MorphFilter(&u, 2, 0, 3, 3, 9, 9, nullptr, nullptr);
  EXPECT_EQ(u.GetPixels_ie24RGB(3, 3), Gray(40));
  for (int op = 0; op < 4; ++op) {
    TIEBitmap f(6, 5, ie24RGB);
    f.Fill(0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        f.SetPixels_ie24RGB(x, y, TRGB{10, 20, 30});
    TSnapshot s = Snap(f);
    _MorphFilter(&f, 3, op, 0, 0, 6, 5, nullptr, nullptr);
    EXPECT_EQ(Snap(f), s) << op;
  }
}

TEST(Morphology, ColourWindowsMatchAPlainSearch)
{
  // The plain rule, window by window on the pass's input: the first pixel in raster order whose
  // gray level beats every one before it, starting from 0 (brightest) or 255 (darkest), or the
  // pixel itself when none does. Few colours, many of them sharing a gray level, and near-black
  // colours of gray 0 (the brightest search keeps its own pixel there) and white (the darkest
  // keeps its own).
  const TRGB palette[] = {{0, 100, 0}, {0, 103, 0},     {100, 89, 10}, {1, 0, 0},   {0, 0, 1},
                          {0, 0, 0},   {255, 255, 255}, {3, 1, 2},     {40, 40, 40}};
  auto gray = [](TRGB c) { return _RGBToGray(c); };
  for (int op = 0; op < 4; ++op)
    for (int r : {0, 1, 2, 3})
      for (auto [w, h, rx, ry, rw, rh] :
           {std::array{13, 9, 0, 0, 13, 9}, std::array{12, 11, 2, 3, 7, 6}, std::array{1, 7, 0, 0, 1, 7}}) {
        SCOPED_TRACE(::testing::Message() << "op " << op << " radius " << r << " size " << w << "x" << h);
        TIEBitmap b(w, h, ie24RGB);
        std::mt19937 rng(uint32_t(op * 100 + r * 10 + w));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            b.SetPixels_ie24RGB(x, y, palette[rng() % std::size(palette)]);
        // Maximum, minimum, opening, closing: true for a brightest pass.
        const bool passes[4][2] = {{true, true}, {false, false}, {false, true}, {true, false}};
        std::vector<TRGB> want(size_t(w) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            want[size_t(y) * w + x] = b.GetPixels_ie24RGB(x, y);
        for (int pass = 0; pass < (op < 2 ? 1 : 2); ++pass) {
          const bool max = passes[op][pass];
          std::vector<TRGB> in = want;
          for (int y = ry; y < ry + rh; ++y)
            for (int x = rx; x < rx + rw; ++x) {
              int best = max ? 0 : 255;
              TRGB pick = in[size_t(y) * w + x];
              for (int yy = std::max(ry, y - r); yy <= std::min(ry + rh - 1, y + r); ++yy)
                for (int xx = std::max(rx, x - r); xx <= std::min(rx + rw - 1, x + r); ++xx) {
                  const TRGB c = in[size_t(yy) * w + xx];
                  if (max ? gray(c) > best : gray(c) < best) {
                    best = gray(c);
                    pick = c;
                  }
                }
              want[size_t(y) * w + x] = pick;
            }
        }
        _MorphFilter(&b, r, op, rx, ry, rx + rw, ry + rh, nullptr, nullptr);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(b.GetPixels_ie24RGB(x, y), want[size_t(y) * w + x]) << x << "," << y;
      }
}

TEST(Morphology, BilevelOperationsWorkOnTheBlackPixels)
{
  const std::vector<std::string> img = {
      "..........", "..........", "...##.....", "...##.....",
      "..........", "......#...", "..........", "..........",
  };
  struct
  {
    void (TVavevOdProc::*Op)(int);
    int Size;
    const char* Caption;
    std::vector<std::string> Want;
  } cases[] = {
      {&TVavevOdProc::Maximum,
       3,
       "Maximum 3",
       {"..........", "..####....", "..####....", "..####....", "..######..", ".....###..", ".....###..",
        ".........."}},
      {&TVavevOdProc::Minimum,
       3,
       "Minimum 3",
       {"..........", "..........", "..........", "..........", "..........", "..........", "..........",
        ".........."}},
      // An opening removes the speck and the small square, a closing keeps both as they were.
      {&TVavevOdProc::Opening,
       3,
       "Opening 3",
       {"..........", "..........", "..........", "..........", "..........", "..........", "..........",
        ".........."}},
      {&TVavevOdProc::Closing,
       3,
       "Closing 3",
       {"..........", "..........", "...##.....", "...##.....", "..........", "......#...", "..........",
        ".........."}},
      // Size 1 is a 1 x 1 window: the inside stays, the outer frame becomes white.
      {&TVavevOdProc::Maximum, 1, "Maximum 1", img},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Caption);
    TIEBitmap b;
    PutBits(b, img);
    TProcOn on(b);
    (on.P.*c.Op)(c.Size);
    EXPECT_EQ(GetBits(b), c.Want);
    EXPECT_EQ(on.P.GetUndoCaptions(0), c.Caption);
  }
  // A bigger square survives an opening whole.
  TIEBitmap sq;
  std::vector<std::string> big(12, "............");
  for (int y = 3; y < 8; ++y)
    big[y] = "...#####....";
  PutBits(sq, big);
  TProcOn on(sq);
  on.P.Opening(3);
  EXPECT_EQ(GetBits(sq), big);
  // Windows larger than the image leave only the cleared frame.
  TIEBitmap tiny;
  PutBits(tiny, {"##", "##"});
  IEmorph1bit(&tiny, 1, 1, 9, true, nullptr, nullptr);
  EXPECT_EQ(GetBits(tiny), (std::vector<std::string>{"..", ".."}));
}
