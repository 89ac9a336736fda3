// Without a progress event the weighted resampler runs both passes per band of target rows, each
// band making the source rows it reads; with one it makes the whole intermediate first. Both
// must give the same bytes at 1, 2 and the core count, on heights that cut the bands anywhere,
// shrinking and enlarging, for 24-bit and 1-bit sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieresample.h"
#include "tests/threads/threads_fixture.h"

namespace {

void Fill(TIEBitmap& B, uint32_t Seed)
{
  std::mt19937 g(Seed);
  for (int y = 0; y < B.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < B.GetRowLen(); ++x)
      row[x] = uint8_t(g() >> 24);
  }
}

std::string FirstDifferentRow(TIEBitmap& A, TIEBitmap& B)
{
  for (int y = 0; y < A.GetHeight(); ++y)
    if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(A.GetWidth()) * 3) != 0)
      return "row " + std::to_string(y);
  return "";
}

TEST(ResampleBands, SameBytesAsTheWholePasses)
{
  struct TCase
  {
    int sw, sh, dw, dh;
  };
  // Down to a quarter and below, up, one target row, a shrink whose taps span most rows, rows
  // wide enough to be read in place.
  const TCase cases[] = {{9, 1, 4, 1},       {9, 2, 5, 17},     {11, 17, 6, 5},    {13, 1001, 7, 250},
                         {13, 1001, 5, 999}, {6, 300, 4, 1001}, {5, 2000, 3, 3},   {17, 777, 19, 777},
                         {7, 1001, 3, 1},    {8, 1001, 4, 83},  {203, 61, 50, 15}, {64, 33, 150, 70}};
  TMinCostScope cost(1);
  for (const TCase& c : cases)
    for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell})
      for (TIEPixelFormat format : {ie24RGB, ie1g}) {
        const std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                                 std::to_string(c.dw) + "x" + std::to_string(c.dh) + ", filter " +
                                 std::to_string(int(f)) + (format == ie1g ? ", 1-bit" : "");
        SCOPED_TRACE(name);
        TIEBitmap src;
        src.Allocate(c.sw, c.sh, format);
        Fill(src, uint32_t(c.sw * 31 + c.sh + int(f)));
        // The whole passes on one thread: the reference.
        TIEBitmap whole;
        whole.Allocate(c.dw, c.dh, ie24RGB);
        int calls = 0;
        const TIEProgressEvent progress = [&](TObject*, int32_t) { ++calls; };
        {
          TThreadCountScope one(1);
          if (format == ie1g) {
            // The 1-bit route always bands; the whole passes run on the same pixels as 24-bit
            // black and white, which the 1-bit route's gray result matches in every channel.
            TIEBitmap rgb;
            rgb.Allocate(c.sw, c.sh, ie24RGB);
            for (int y = 0; y < c.sh; ++y)
              for (int x = 0; x < c.sw; ++x) {
                const uint8_t v = src.GetPixels(x, y).r;
                std::memset(static_cast<uint8_t*>(rgb.GetScanLine(y)) + 3 * x, v, 3);
              }
            _ResampleEx(&rgb, &whole, f, progress, nullptr);
          } else {
            _ResampleEx(&src, &whole, f, progress, nullptr);
          }
        }
        EXPECT_GT(calls, 0);
        for (const int threads : ThreadCounts()) {
          TThreadCountScope scope(threads);
          TIEBitmap banded;
          banded.Allocate(c.dw, c.dh, ie24RGB);
          if (format == ie1g)
            _Resample1bitEx(&src, &banded, f);
          else
            _ResampleEx(&src, &banded, f, nullptr, nullptr);
          EXPECT_EQ(FirstDifferentRow(banded, whole), "") << threads << " threads";
        }
      }
}

} // namespace
