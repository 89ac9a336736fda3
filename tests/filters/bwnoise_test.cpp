// Noise removal of black-and-white images: isolated pixels by count, and kFill's erase and fill
// passes with the corner rule, the untouched frame and the inverted sense.
#include <gtest/gtest.h>

#include "filtersfixture.h"
#include "imaging/proc/iebwnoise.h"

namespace {
std::vector<std::string> Swap(std::vector<std::string> rows)
{
  for (auto& r : rows)
    for (char& c : r)
      c = c == '.' ? '#' : '.';
  return rows;
}
} // namespace

TEST(BWNoise, IsolatedPixelsByTheirNeighbourhoodCount)
{
  const std::vector<std::string> img = {"#######", "#.###..", "####...", "#######", "##.##.#"};
  TIEBitmap b;
  PutBits(b, img);
  _IERemoveIsolatedPixels1Bit(&b, 0, 0, 7, 5, 1, 1);
  EXPECT_EQ(GetBits(b), (std::vector<std::string>{"#######", "#####..", "####...", "#######", "#######"}));
  // The clear pixels: a lone clear pixel among set ones is set.
  PutBits(b, Swap(img));
  _IERemoveIsolatedPixels1Bit(&b, 0, 0, 7, 5, 0, 1);
  EXPECT_EQ(GetBits(b), Swap({"#######", "#####..", "####...", "#######", "#######"}));
  // MaxCount 0 changes nothing, as does a region outside the image.
  PutBits(b, img);
  TProcOn on(b);
  on.P.RemoveIsolatedPixels(1, 0);
  EXPECT_EQ(on.P.GetUndoCount(), 0);
  _IERemoveIsolatedPixels1Bit(&b, 50, 50, 90, 90, 1, 9);
  EXPECT_EQ(GetBits(b), img);
  on.P.RemoveIsolatedPixels(1, 1);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "RemoveIsolatedPixels");
}

TEST(BWNoise, KFillErasesSpecksAndFillsHoles)
{
  // One pass (an erase pass with k = 3, strict): a set pixel goes only when its 8 neighbours
  // are clear, or when 5 are and the 3 set ones are one group holding two corners.
  const std::vector<std::string> img = {
      "###########", "#.#########", "#####.#####", "###########", "#######..##", "#######.###", "###########",
  };
  TIEBitmap b;
  PutBits(b, img);
  _kf_kfill(&b, true, true, 1, 3, false);
  EXPECT_EQ(GetBits(b), (std::vector<std::string>{"###########", "###########", "###########", "###########",
                                                  "#######..##", "#######.###", "###########"}));
  // The corner rule: three set pixels as one group holding two corners of the ring.
  PutBits(b, {"#####", "#...#", "##.##", "#####", "#####"});
  _kf_kfill(&b, true, true, 1, 3, false);
  EXPECT_EQ(GetBits(b), (std::vector<std::string>{"#####", "#...#", "#####", "#####", "#####"}));
  // Later passes fill a one-pixel hole in a set area.
  PutBits(b, {".......", ".......", "...#...", ".......", "......."});
  _kf_kfill(&b, true, true, 4, 3, false);
  EXPECT_EQ(GetBits(b), (std::vector<std::string>{".......", ".......", ".......", ".......", "......."}));
  // Invert exchanges the roles: the lone set pixel is a hole of the inverted image, filled by
  // the second pass.
  PutBits(b, {"#######", "#######", "###.###", "#######", "#######"});
  _kf_kfill(&b, true, true, 1, 3, true);
  EXPECT_TRUE(b.GetPixels_ie1g(3, 2));
  _kf_kfill(&b, true, true, 2, 3, true);
  EXPECT_EQ(GetBits(b), (std::vector<std::string>{"#######", "#######", "#######", "#######", "#######"}));
  // The outermost rows and columns never change.
  PutBits(b, {".#.#.", "#####", ".###.", "#####", "#.#.#"});
  _kf_kfill(&b, true, true, 6, 3, false);
  EXPECT_EQ(GetBits(b)[0], ".#.#.");
  EXPECT_EQ(GetBits(b)[4], "#.#.#");
}

TEST(BWNoise, RemoveNoiseThroughTheComponent)
{
  TIEBitmap b;
  PutBits(b, {"#######", "#######", "###.###", "#######", "#######"});
  TProcOn on(b);
  on.P.RemoveNoise(0, false);
  EXPECT_EQ(on.P.GetUndoCount(), 0);
  on.P.RemoveNoise(3, false);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "RemoveNoise");
  EXPECT_FALSE(b.GetPixels_ie1g(3, 2));
  on.P.Undo();
  EXPECT_TRUE(b.GetPixels_ie1g(3, 2));
  // Larger windows and every pass limit run on a random page.
  TIEBitmap page(61, 37, ie1g);
  FillRandom(page, 12, false);
  for (int k : {3, 4, 5, 9})
    _kf_kfill(&page, true, false, 5, k, k % 2);
}
