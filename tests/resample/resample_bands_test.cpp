// The weighted resampler runs both passes per band of target rows, each band making the source
// rows it reads. With and without a progress event, at 1, 2 and the core count, on heights that
// cut the bands anywhere, shrinking and enlarging, 24-bit and 1-bit, it gives the same bytes, and
// the percentages are those of two whole passes: every source row, then every target row
// counted by the columns it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

TEST(ResampleBands, SameBytesAndPercentagesAtAnyThreadCount)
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
        // One thread without progress: the reference.
        auto run = [&](int Threads, bool WithProgress, std::vector<int>* Percents) {
          TThreadCountScope scope(Threads);
          auto out = std::make_unique<TIEBitmap>();
          out->Allocate(c.dw, c.dh, ie24RGB);
          const TIEProgressEvent progress = [&](TObject*, int32_t p) { Percents->push_back(p); };
          if (format == ie1g)
            _Resample1bitEx(&src, out.get(), f);
          else
            _ResampleEx(&src, out.get(), f, WithProgress ? progress : nullptr, nullptr);
          return out;
        };
        std::vector<int> none;
        const auto reference = run(1, false, &none);
        // Every source row, then every target row by the columns it stands for.
        std::vector<int> want;
        const double factor = 100.0 / (c.sh + c.dw + 0.5);
        for (int k = 1; k <= c.sh; ++k)
          want.push_back(int(k * factor));
        for (int i = 0; i < c.dh; ++i)
          want.push_back(int((c.sh + int64_t(i + 1) * c.dw / c.dh) * factor));
        for (const int threads : ThreadCounts())
          for (const bool withProgress : {false, true}) {
            std::vector<int> percents;
            const auto out = run(threads, withProgress, &percents);
            EXPECT_EQ(FirstDifferentRow(*out, *reference), "") << threads << " threads";
            // The 1-bit route reports no progress.
            if (withProgress && format == ie24RGB) {
              EXPECT_EQ(percents, want) << threads << " threads";
            }
          }
      }
}

} // namespace
