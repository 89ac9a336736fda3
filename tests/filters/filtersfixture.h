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
