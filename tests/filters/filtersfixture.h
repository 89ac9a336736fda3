// What the filter tests share: ImageMagick run on our image, gray images, and the component
// attached to a bitmap with undo in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/core/tempdir.h"
#include "tests/proc/procfixture.h"
#include "tests/support/magick.h"

// convert in.ppm <options> out.ppm; the result as RGB triples (empty when it failed).
inline std::vector<uint8_t> RunMagick(TIEBitmap* b, const std::string& Options, const TPrivateTempDir& Dir)
{
  const std::string in = Dir.Path + "in.ppm", out = Dir.Path + "out.ppm";
  WritePPM(b, in);
  const std::string cmd = std::string(kConvert) + " " + in + " " + Options + " -depth 8 " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  int w = 0, h = 0;
  std::vector<uint8_t> px = ReadPPM(out, w, h);
  EXPECT_TRUE(w == b->GetWidth() && h == b->GetHeight()) << cmd;
  return px;
}

// The component on Image, undo entries in memory.
struct TProcOn
{
  explicit TProcOn(TIEBitmap& Image) : P(nullptr)
  {
    P.SetUndoLocation(ieMemory);
    P.SetAttachedIEBitmap(&Image);
  }
  TVavevOdProc P;
};

inline void FillGray(TIEBitmap& b, uint8_t v)
{
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x)
      b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
}

// A 1-bit image from rows of '#' (clear, black) and '.' (set, white), and back.
inline void PutBits(TIEBitmap& b, const std::vector<std::string>& rows)
{
  b.Allocate(int(rows[0].size()), int(rows.size()), ie1g);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      b.SetPixels_ie1g(int(x), int(y), rows[y][x] == '.');
}
inline std::vector<std::string> GetBits(TIEBitmap& b)
{
  std::vector<std::string> r;
  for (int y = 0; y < b.GetHeight(); ++y) {
    std::string s;
    for (int x = 0; x < b.GetWidth(); ++x)
      s += b.GetPixels_ie1g(x, y) ? '.' : '#';
    r.push_back(s);
  }
  return r;
}
