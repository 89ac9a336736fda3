#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tempdir.h"
#include "tests/support/pipestream.h"

namespace {
std::vector<uint8_t> Dump(TIEBitmap& b)
{
  std::vector<uint8_t> out(static_cast<size_t>(b.CalcRAWSize()));
  b.SaveRAWToBufferOrStream(out.data(), nullptr);
  return out;
}

// The process's peak resident memory so far.
long PeakKiB()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Fills every byte of every row (padding included) with a pattern that depends on the row.
void SeededRows(TIEBitmap& b, int seed)
{
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < b.GetRowLen(); ++i)
      row[i] = static_cast<uint8_t>(seed + y * 31 + i * 7);
  }
}
} // namespace

TEST(RawDump, SizesAndLayout)
{
  TIEBitmap rgb(2, 2, ie24RGB);
  EXPECT_EQ(rgb.CalcRAWSize(), 92);
  SeededRows(rgb, 1);
  std::vector<uint8_t> d = Dump(rgb);
  EXPECT_EQ(std::memcmp(d.data(), "TIEBITMAPRAW", 12), 0);
  EXPECT_EQ(std::memcmp(d.data() + 75, rgb.GetScanLine(0), 8), 0); // rows start at 75, top first

  TIEBitmap pal(3, 1, ie8p);
  EXPECT_EQ(pal.CalcRAWSize(), 848);

  rgb.SetAlpha(0, 0, 7);
  EXPECT_EQ(rgb.CalcRAWSize(), 101);
  d = Dump(rgb);
  EXPECT_EQ(d.back(), 0); // the alpha channel is not opaque throughout
}

TEST(RawDump, EveryFormatRoundTripsWithPaletteSettingsAndAlpha)
{
  for (int f = ie1g; f <= ieCIELab; ++f) {
    SCOPED_TRACE(f);
    TIEBitmap src(13, 5, static_cast<TIEPixelFormat>(f));
    SeededRows(src, f);
    for (int i = 0; i < src.GetPaletteLen(); ++i)
      src.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
    src.SetContrast(-12);
    src.SetBlackValue(0.25);
    src.SetWhiteValue(0.75);
    src.SetQuantizeColors(64);
    if (f % 2) src.SetAlpha(3, 4, 99);

    TMemoryStream s;
    src.SaveRAWToBufferOrStream(nullptr, &s);
    EXPECT_EQ(s.Size(), src.CalcRAWSize());
    s.SetPosition(0);
    TIEBitmap dst(1, 1, ie24RGB);
    dst.GetAlphaChannel();
    ASSERT_TRUE(dst.LoadRAWFromBufferOrStream(nullptr, 0, &s));
    EXPECT_EQ(dst.GetWidth(), 13);
    EXPECT_EQ(dst.GetPixelFormat(), f);
    EXPECT_EQ(dst.Contrast(), -12);
    EXPECT_EQ(dst.BlackValue(), 0.25);
    EXPECT_EQ(dst.QuantizeColors(), 64);
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(std::memcmp(dst.GetScanLine(y), src.GetScanLine(y), static_cast<size_t>(src.GetRowLen())), 0);
    for (int i = 0; i < src.GetPaletteLen(); ++i)
      EXPECT_EQ(dst.GetPalette(i), src.GetPalette(i));
    EXPECT_EQ(dst.GetHasAlphaChannel(), src.GetHasAlphaChannel());
    if (src.GetHasAlphaChannel()) {
      EXPECT_EQ(dst.GetAlpha(3, 4), 99);
      EXPECT_FALSE(dst.GetAlphaChannel()->Full());
    }
  }
}

TEST(RawDump, FileLocatedImagesDumpAndLoad)
{
  TPrivateTempDir tmp;
  TIEBitmap src;
  src.SetMinFileSize(0);
  src.Allocate(40, 30, ie24RGB);
  ASSERT_EQ(src.Location(), ieFile);
  SeededRows(src, 5);
  std::vector<uint8_t> d = Dump(src);
  TIEBitmap dst;
  dst.SetMinFileSize(0);
  ASSERT_TRUE(dst.LoadRAWFromBufferOrStream(d.data(), static_cast<int64_t>(d.size()), nullptr));
  EXPECT_EQ(dst.Location(), ieFile);
  for (int y = 0; y < 30; ++y) {
    const auto* row = static_cast<const uint8_t*>(src.GetScanLine(y));
    std::vector<uint8_t> a(row, row + 120); // a file-located row stays valid only until the next call
    EXPECT_EQ(std::memcmp(dst.GetScanLine(y), a.data(), 120), 0);
  }
}

TEST(RawDump, WrongMagicOrNegativeVersionLoadsNothingAndNewerVersionsRead)
{
  TIEBitmap src(2, 2, ie8g);
  SeededRows(src, 9);
  std::vector<uint8_t> d = Dump(src);
  TIEBitmap dst(5, 5, ie24RGB);
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> bad = d;
    bad[static_cast<size_t>(i)] ^= 0x20; // also changes letter case
    EXPECT_FALSE(dst.LoadRAWFromBufferOrStream(bad.data(), static_cast<int64_t>(bad.size()), nullptr));
    EXPECT_EQ(dst.GetWidth(), 5);
  }
  std::vector<uint8_t> neg = d;
  neg[15] = 0x80;
  EXPECT_FALSE(dst.LoadRAWFromBufferOrStream(neg.data(), static_cast<int64_t>(neg.size()), nullptr));
  EXPECT_EQ(dst.GetPixelFormat(), ie24RGB);
  std::vector<uint8_t> v7 = d;
  v7[12] = 7;
  EXPECT_TRUE(dst.LoadRAWFromBufferOrStream(v7.data(), static_cast<int64_t>(v7.size()), nullptr));
  EXPECT_EQ(dst.GetPixelFormat(), ie8g);
}

TEST(RawDump, DamagedDumpsRaiseBeforeTheImageChanges)
{
  TIEBitmap src(4, 3, ie24RGB);
  SeededRows(src, 3);
  std::vector<uint8_t> d = Dump(src);
  // Every truncation is refused and leaves the target as it was, also one inside the alpha rows,
  // from a block and from a stream that cannot tell its size.
  TIEBitmap withAlpha(4, 3, ie24RGB);
  SeededRows(withAlpha, 4);
  withAlpha.SetAlpha(1, 2, 50);
  for (TIEBitmap* source : {&src, &withAlpha}) {
    const std::vector<uint8_t> whole = Dump(*source);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      for (bool unsized : {false, true}) {
        TIEBitmap dst(6, 6, ie8g);
        TPipeStream pipe(whole.data(), cut);
        bool ok = false;
        EXPECT_THROW(
            ok = unsized ? dst.LoadRAWFromBufferOrStream(nullptr, 0, &pipe)
                         : dst.LoadRAWFromBufferOrStream(whole.data(), static_cast<int64_t>(cut), nullptr),
            EReadError)
            << cut << " " << unsized;
        EXPECT_FALSE(ok);
        EXPECT_EQ(dst.GetWidth(), 6) << cut << " " << unsized;
        EXPECT_FALSE(dst.GetHasAlphaChannel()) << cut << " " << unsized;
      }
    }
    TIEBitmap dst;
    TPipeStream pipe(whole.data(), whole.size());
    ASSERT_TRUE(dst.LoadRAWFromBufferOrStream(nullptr, 0, &pipe));
    EXPECT_EQ(std::memcmp(dst.GetScanLine(2), source->GetScanLine(2), 12), 0);
    EXPECT_EQ(dst.GetHasAlphaChannel(), source->GetHasAlphaChannel());
    if (dst.GetHasAlphaChannel()) {
      EXPECT_EQ(dst.GetAlpha(1, 2), 50);
    }
  }
  // An absurd size is refused from the header alone, with nothing allocated.
  std::vector<uint8_t> huge = d;
  const int32_t big = 0x7FFFFFFF;
  std::memcpy(huge.data() + 20, &big, 4);
  std::memcpy(huge.data() + 24, &big, 4);
  TIEBitmap dst(6, 6, ie8g);
  EXPECT_THROW(dst.LoadRAWFromBufferOrStream(huge.data(), static_cast<int64_t>(huge.size()), nullptr),
               EReadError);
  EXPECT_EQ(dst.GetWidth(), 6);
  // From a stream that cannot tell its size, a 16384 x 32768 claim (1.6 GB of rows) in a few
  // bytes costs what the bytes hold: refused when they end, with no image made.
  std::vector<uint8_t> tall = d;
  const int32_t w = 16384, h = 32768;
  std::memcpy(tall.data() + 20, &w, 4);
  std::memcpy(tall.data() + 24, &h, 4);
  const long before = PeakKiB();
  TPipeStream pipe(tall.data(), tall.size());
  EXPECT_THROW(dst.LoadRAWFromBufferOrStream(nullptr, 0, &pipe), EReadError);
  EXPECT_EQ(dst.GetWidth(), 6);
  EXPECT_LT(PeakKiB() - before, 64 * 1024);
  std::vector<uint8_t> badFormat = d;
  badFormat[28] = 10;
  EXPECT_THROW(
      dst.LoadRAWFromBufferOrStream(badFormat.data(), static_cast<int64_t>(badFormat.size()), nullptr),
      EReadError);
}

// A dump of no pixels may state any number of rows (none of them holds a byte): reading it and
// copying the image cost nothing per row, where the copy used to walk every one of the rows.
TEST(RawDump, ImagesOfNoPixelsButManyRowsCopyAtOnce)
{
  for (auto [w, format] : {std::pair{0, ie24RGB}, {5701634, ienull}}) {
    TIEBitmap src(1, 1, ie24RGB);
    std::vector<uint8_t> d = Dump(src);
    const int32_t h = INT32_MAX;
    std::memcpy(d.data() + 20, &w, 4);
    std::memcpy(d.data() + 24, &h, 4);
    d[28] = uint8_t(format);
    d.resize(76);
    d[75] = 0; // no rows, no alpha
    TIEBitmap dst;
    ASSERT_TRUE(dst.LoadRAWFromBufferOrStream(d.data(), static_cast<int64_t>(d.size()), nullptr)) << w;
    EXPECT_EQ(dst.GetHeight(), INT32_MAX);
    TIEBitmap copy;
    copy.Assign(&dst);
    EXPECT_EQ(copy.GetWidth(), w);
    EXPECT_EQ(copy.GetHeight(), INT32_MAX);
  }
  // Such an image with an alpha channel: 2^29 pixels a row of alpha overflowed the row length
  // counted in int (to 0), so the dump passed its checks and failed after the image changed.
  TIEBitmap src(1, 1, ie24RGB);
  std::vector<uint8_t> d = Dump(src);
  const int32_t w = 1 << 29, h = 6;
  std::memcpy(d.data() + 20, &w, 4);
  std::memcpy(d.data() + 24, &h, 4);
  d[28] = uint8_t(ienull);
  d.resize(80);
  d[75] = 1; // the alpha flag; its rows are not there
  for (bool unsized : {false, true}) {
    TIEBitmap dst(6, 6, ie8g);
    TPipeStream pipe(d.data(), d.size());
    EXPECT_THROW(unsized ? dst.LoadRAWFromBufferOrStream(nullptr, 0, &pipe)
                         : dst.LoadRAWFromBufferOrStream(d.data(), static_cast<int64_t>(d.size()), nullptr),
                 EReadError);
    EXPECT_EQ(dst.GetWidth(), 6) << unsized;
    EXPECT_EQ(dst.GetPixelFormat(), ie8g) << unsized;
  }
}
