// JPEG 2000 through OpenJPEG's own threads: the code stream written and the pixels read are the
// same at 1, 2 and the core count, lossless and lossy.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "threads_fixture.h"

namespace {

// Encodes the bitmap to JP2 in memory and returns the bytes themselves, so that two runs can be
// compared exactly.
std::vector<uint8_t> Write(TIEBitmap& b, double Rate)
{
  TIOParamsVals params(nullptr);
  params.J2000_RATE = Rate;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  // The record holds only a pointer to the flag, so the flag has to outlive the codec call.
  p.Aborting = &aborted;
  TMemoryStream m;
  J2KWriteStream(&m, &b, params, p, IEJ2K_FORMAT_JP2);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> out(size_t(m.Size()));
  // Reading starts at the stream's current position, so it must go back to the start after the
  // write.
  m.SetPosition(0);
  m.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

std::vector<uint8_t> ReadJ2KPixels(const std::vector<uint8_t>& Bytes)
{
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  TReadOnlyMemoryStream s(Bytes.data(), int64_t(Bytes.size()));
  TIEBitmap b;
  J2KReadStream(&s, &b, params, p, false);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> px;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    // Takes three bytes a pixel, 2100 for a row 700 wide, so nothing past the last pixel enters
    // the comparison.
    px.insert(px.end(), row, row + size_t(b.GetWidth()) * 3);
  }
  return px;
}

TEST(CodecThreads, Jpeg2000SameStreamAndPixelsAtEveryThreadCount)
{
  // Large enough for the codec's threads: 700 x 420 pixels, a code stream above 256 KiB lossless.
  TIEBitmap image(700, 420, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < image.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(image.GetScanLine(y));
    for (int i = 0; i < image.GetWidth() * 3; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // A diagonal ramp shared by a pixel's three channels, plus noise of 0 to 15 from the seed's
      // top four bits; sums above 255 wrap. The noise keeps the lossless stream large.
      row[i] = uint8_t((i / 3 + y) / 2 + (seed >> 28));
    }
  }
  for (const double rate : {1.0, 0.1}) {
    std::vector<uint8_t> stream, pixels;
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      const std::vector<uint8_t> s = Write(image, rate);
      const std::vector<uint8_t> p = ReadJ2KPixels(s);
      // The run with one thread sets the reference, so ThreadCounts() must give 1 first; otherwise
      // the others would be compared with empty vectors.
      if (threads == 1) {
        stream = s, pixels = p;
        if (rate == 1.0) {
          ASSERT_GE(stream.size(), size_t(1) << 18);
        }
        continue;
      }
      EXPECT_TRUE(s == stream) << "rate " << rate << ", " << threads << " threads";
      // Each run decodes its own stream, so a difference in the stream can show up here as well.
      EXPECT_TRUE(p == pixels) << "rate " << rate << ", " << threads << " threads";
    }
  }
}

} // namespace
