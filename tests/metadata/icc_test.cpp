// ICC profiles: real profiles of Debian's icc-profiles-free load and convert rows there and
// back; truncated and garbage profiles are refused with a reason; the stream forms; rows of a
// bitmap converted into another and in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/ieicc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

static const char kIccDir[] = "/usr/share/color/icc/";

static std::vector<uint8_t> ReadProfile(const std::string& name)
{
  TMemoryStream m;
  m.LoadFromFile(kIccDir + name);
  auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

#define REQUIRE_PROFILES()                                                                                   \
  if (!FileExists(std::string(kIccDir) + "sRGB.icc"))                                                        \
  GTEST_SKIP() << "icc-profiles-free is not installed (scripts/deps)"

// A bottom-up-agnostic bitmap of plain rows, enough for the row-by-row conversions.
class TRowBitmap : public TIEBaseBitmap
{
public:
  TRowBitmap(int w, int h, TIEPixelFormat f) { Allocate(w, h, f); }
  void* GetScanLine(int Row) override { return FData.data() + static_cast<size_t>(Row) * FRowLen; }
  int GetBitCount() override { return IEBitsPerPixel[FFormat]; }
  int GetHeight() override { return FH; }
  int GetWidth() override { return FW; }
  TIEPixelFormat GetPixelFormat() override { return FFormat; }
  int GetRowLen() override { return FRowLen; }
  TRGB GetPalette(int) override { return TRGB{}; }
  void SetPalette(int, TRGB) override {}
  int GetPaletteLen() override { return 0; }
  void Allocate(int w, int h, TIEPixelFormat f) override
  {
    FW = w;
    FH = h;
    FFormat = f;
    FRowLen = IEBitmapRowLen(w, IEBitsPerPixel[f], 32);
    FData.assign(static_cast<size_t>(FRowLen) * h, 0);
  }
  void Assign(TPersistent*) override {}

private:
  int FW = 0, FH = 0, FRowLen = 0;
  TIEPixelFormat FFormat = ienull;
  std::vector<uint8_t> FData;
};

static const uint8_t kColorsBGR[] = {0, 0, 255, 0,  255, 0,   255, 0,   0,   255, 255, 255,
                                     0, 0, 0,   40, 90,  200, 128, 128, 128, 10,  200, 30};
constexpr int kColorCount = sizeof kColorsBGR / 3;

TEST(ICC, RealProfilesConvertThereAndBack)
{
  REQUIRE_PROFILES();
  TIEICC srgb, adobe;
  auto s = ReadProfile("sRGB.icc");
  ASSERT_TRUE(srgb.LoadFromBuffer(s.data(), static_cast<int>(s.size()))) << srgb.LastError();
  auto a = ReadProfile("compatibleWithAdobeRGB1998.icc");
  ASSERT_TRUE(adobe.LoadFromBuffer(a.data(), static_cast<int>(a.size()))) << adobe.LastError();
  EXPECT_EQ(srgb.RawLength(), static_cast<int>(s.size()));

  uint8_t wide[sizeof kColorsBGR], back[sizeof kColorsBGR];
  ASSERT_TRUE(srgb.Transform(&adobe, iecmsBGR, iecmsBGR, 0, 0, kColorsBGR, wide, kColorCount));
  EXPECT_TRUE(srgb.Applied());
  // Pure sRGB red and green lie inside the wider gamut: red is less than full there, and green
  // takes some red and blue.
  EXPECT_LT(wide[2], 235);
  EXPECT_GT(wide[5], 100);
  EXPECT_GT(wide[3], 30);
  ASSERT_TRUE(adobe.Transform(&srgb, iecmsBGR, iecmsBGR, 0, 0, wide, back, kColorCount));
  for (size_t i = 0; i < sizeof kColorsBGR; ++i)
    EXPECT_NEAR(back[i], kColorsBGR[i], 3) << "byte " << i;

  // The same through a Lab profile, in the RGB and Lab layouts.
  TIEICC lab;
  auto l = ReadProfile("LCMSLABI.ICM");
  ASSERT_TRUE(lab.LoadFromBuffer(l.data(), static_cast<int>(l.size()))) << lab.LastError();
  uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 200, 40, 90};
  uint8_t labPixels[9], rgbBack[9];
  ASSERT_TRUE(srgb.Transform(&lab, iecmsRGB, iecmsCIELab, 0, 0, rgb, labPixels, 3)) << srgb.LastError();
  EXPECT_GE(labPixels[0], 253); // white: L 100, a and b neutral
  EXPECT_NEAR(labPixels[1], 128, 2);
  EXPECT_NEAR(labPixels[2], 128, 2);
  EXPECT_LE(labPixels[3], 2);
  EXPECT_GT(labPixels[7], 150); // red-magenta: positive a
  ASSERT_TRUE(lab.Transform(&srgb, iecmsCIELab, iecmsRGB, 0, 0, labPixels, rgbBack, 3)) << lab.LastError();
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(rgbBack[i], rgb[i], 4) << "byte " << i;
}

TEST(ICC, EveryOutputLayoutIsWrittenAndTheTransformFollowsTheDestination)
{
  REQUIRE_PROFILES();
  TIEICC srgb, named, adobe;
  auto s = ReadProfile("sRGB.icc");
  ASSERT_TRUE(srgb.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  ASSERT_TRUE(named.Assign_sRGBProfile());
  auto a = ReadProfile("compatibleWithAdobeRGB1998.icc");
  ASSERT_TRUE(adobe.LoadFromBuffer(a.data(), static_cast<int>(a.size())));

  const uint8_t px[3] = {30, 140, 220}; // B, G, R
  uint16_t rgb48[3] = {0, 0, 0}, se[3] = {0, 0, 0};
  uint8_t rgb[3] = {0, 0, 0}, gray = 0;
  ASSERT_TRUE(srgb.Transform(&named, iecmsBGR, iecmsRGB48, 0, 0, px, rgb48, 1));
  EXPECT_NEAR(rgb48[0] >> 8, 220, 2);
  EXPECT_NEAR(rgb48[2] >> 8, 30, 2);
  ASSERT_TRUE(srgb.Transform(&named, iecmsBGR, iecmsRGB48_SE, 0, 0, px, se, 1));
  EXPECT_EQ(se[1], static_cast<uint16_t>(rgb48[1] << 8 | rgb48[1] >> 8));
  ASSERT_TRUE(srgb.Transform(&named, iecmsBGR, iecmsRGB, 0, 0, px, rgb, 1));
  EXPECT_NEAR(rgb[0], 220, 2);
  EXPECT_NEAR(rgb[2], 30, 2);
  // An RGB destination cannot take gray output: refused with a reason, not reported done.
  EXPECT_FALSE(srgb.Transform(&named, iecmsBGR, iecmsGray8, 0, 0, px, &gray, 1));
  EXPECT_FALSE(srgb.LastError().empty());
  EXPECT_FALSE(srgb.Transform(&named, iecmsBGR, 42, 0, 0, px, rgb, 1));

  // Same layouts, another destination: the result must be the new destination's.
  uint8_t toSrgb[3], toAdobe[3], direct[3];
  ASSERT_TRUE(srgb.Transform(&named, iecmsBGR, iecmsBGR, 0, 0, kColorsBGR + 3, toSrgb, 1));
  ASSERT_TRUE(srgb.Transform(&adobe, iecmsBGR, iecmsBGR, 0, 0, kColorsBGR + 3, toAdobe, 1));
  TIEICC fresh;
  ASSERT_TRUE(fresh.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  ASSERT_TRUE(fresh.Transform(&adobe, iecmsBGR, iecmsBGR, 0, 0, kColorsBGR + 3, direct, 1));
  EXPECT_EQ(std::memcmp(toAdobe, direct, 3), 0);
  EXPECT_NE(std::memcmp(toAdobe, toSrgb, 3), 0);
}

TEST(ICC, AFailedTransformIsRefusedAgainUntilTheLayoutsOrTheDestinationChange)
{
  REQUIRE_PROFILES();
  TIEICC srgb, named, gray;
  auto s = ReadProfile("sRGB.icc");
  ASSERT_TRUE(srgb.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  ASSERT_TRUE(named.Assign_sRGBProfile());
  auto g = ReadProfile("Gray.icc");
  ASSERT_TRUE(gray.LoadFromBuffer(g.data(), static_cast<int>(g.size())));
  const uint8_t px[4] = {30, 140, 220, 0};
  uint8_t out[4] = {};
  // The remembered failure must neither stick to another key nor let a failing one through.
  struct
  {
    TIEICC* dest;
    int in, out;
    bool ok;
  } steps[] = {
      {&named, iecmsCMYK, iecmsBGR, false}, // an RGB profile reads no CMYK
      {&named, iecmsCMYK, iecmsBGR, false}, // the same again
      {&named, iecmsBGR, iecmsBGR, true},   // other layouts
      {&named, iecmsCMYK, iecmsBGR, false},
      {&named, iecmsBGR, iecmsGray8, false}, // an RGB destination takes no grey
      {&gray, iecmsBGR, iecmsGray8, true},   // a grey destination does
      {&named, iecmsBGR, iecmsGray8, false},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(testing::Message() << st.in << " -> " << st.out);
    EXPECT_EQ(srgb.Transform(st.dest, st.in, st.out, 0, 0, px, out, 1), st.ok);
    EXPECT_EQ(srgb.LastError().empty(), st.ok);
  }
  // A profile loaded again starts afresh, and still refuses what it cannot do.
  ASSERT_TRUE(srgb.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  EXPECT_FALSE(srgb.Transform(&named, iecmsCMYK, iecmsBGR, 0, 0, px, out, 1));
  EXPECT_TRUE(srgb.Transform(&gray, iecmsBGR, iecmsGray8, 0, 0, px, out, 1));
}

TEST(ICC, TruncatedAndGarbageProfilesAreRefusedWithAReason)
{
  REQUIRE_PROFILES();
  auto s = ReadProfile("sRGB.icc");
  std::vector<uint8_t> garbage(600);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> badTag = s;
  badTag[128 + 4 + 4] = 0x7F; // first tag's offset far outside
  std::vector<uint8_t> manyTags = s;
  manyTags[128] = 0x10;
  const struct
  {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"truncated", std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(s.size() / 2)),
       "declared size"},
      {"header only", std::vector<uint8_t>(s.begin(), s.begin() + 100), "too few"},
      {"garbage", garbage, "declared size"},
      {"tag outside", badTag, "outside"},
      {"tag count", manyTags, "tag count"},
  };
  for (const auto& c : cases) {
    TIEICC p;
    EXPECT_FALSE(p.LoadFromBuffer(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.name;
    EXPECT_FALSE(p.IsValid()) << c.name;
    EXPECT_EQ(p.RawLength(), static_cast<int>(c.bytes.size())) << c.name; // the bytes are kept
    EXPECT_NE(p.LastError().find(c.reason), std::string::npos) << c.name << ": " << p.LastError();
    TIEICC named;
    named.Assign_sRGBProfile();
    uint8_t px[3] = {1, 2, 3};
    EXPECT_FALSE(p.Transform(&named, iecmsBGR, iecmsBGR, 0, 0, px, px, 1)) << c.name;
  }
}

TEST(ICC, StreamForms)
{
  REQUIRE_PROFILES();
  auto s = ReadProfile("sRGB.icc");
  TIEICC p;
  ASSERT_TRUE(p.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  TMemoryStream m;
  m.WriteBuffer("xyz", 3);
  p.SaveToStream(&m, false);
  m.SetPosition(3);
  TIEICC q;
  EXPECT_TRUE(q.LoadFromStream(&m, false));
  EXPECT_EQ(q.RawLength(), p.RawLength());

  // Raw only: the rest of the stream from the current position, not the stream's whole size.
  TMemoryStream raw;
  raw.WriteBuffer("prefix", 6);
  p.SaveToStream(&raw, true);
  raw.SetPosition(6);
  EXPECT_TRUE(q.LoadFromStream(&raw, true));
  EXPECT_EQ(q.RawLength(), static_cast<int>(s.size()));

  // A named sRGB profile stores no bytes and reads back empty.
  TIEICC named;
  ASSERT_TRUE(named.Assign_sRGBProfile());
  TMemoryStream n;
  named.SaveToStream(&n, false);
  EXPECT_EQ(n.Size(), 4);
  n.SetPosition(0);
  EXPECT_FALSE(q.LoadFromStream(&n, false));
  EXPECT_EQ(q.RawLength(), 0);

  named.Assign_XYZProfile();
  EXPECT_FALSE(named.IsValid());

  const std::vector<uint8_t> hostile[] = {{0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, {0xFF, 0xFF, 0xFF, 0xFF}, {9, 0}};
  for (const auto& h : hostile) {
    TReadOnlyMemoryStream hs(h.data(), static_cast<int64_t>(h.size()));
    EXPECT_THROW(q.LoadFromStream(&hs, false), EReadError);
  }
}

TEST(ICC, ApplyConvertsEveryRowAndRefusesRowsTooShort)
{
  REQUIRE_PROFILES();
  TIEICC srgb, adobe;
  auto s = ReadProfile("sRGB.icc");
  auto a = ReadProfile("compatibleWithAdobeRGB1998.icc");
  ASSERT_TRUE(srgb.LoadFromBuffer(s.data(), static_cast<int>(s.size())));
  ASSERT_TRUE(adobe.LoadFromBuffer(a.data(), static_cast<int>(a.size())));

  TRowBitmap src(kColorCount, 3, ie24RGB);
  for (int r = 0; r < 3; ++r)
    std::memcpy(src.GetScanLine(r), kColorsBGR, sizeof kColorsBGR);
  TRowBitmap dst(1, 1, ienull);
  ASSERT_TRUE(srgb.Apply(&src, iecmsBGR, &dst, iecmsBGR, &adobe, 0, 0)) << srgb.LastError();
  EXPECT_EQ(dst.GetWidth(), kColorCount);
  EXPECT_EQ(dst.GetHeight(), 3);
  EXPECT_EQ(dst.GetPixelFormat(), ie24RGB);
  uint8_t expected[sizeof kColorsBGR];
  srgb.Transform(&adobe, iecmsBGR, iecmsBGR, 0, 0, kColorsBGR, expected, kColorCount);
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(std::memcmp(dst.GetScanLine(r), expected, sizeof expected), 0) << "row " << r;

  ASSERT_TRUE(adobe.Apply2(&dst, iecmsBGR, iecmsBGR, &srgb, 0, 0));
  for (int i = 0; i < static_cast<int>(sizeof kColorsBGR); ++i)
    EXPECT_NEAR(static_cast<uint8_t*>(dst.GetScanLine(2))[i], kColorsBGR[i], 3);

  // Three bytes a pixel do not fit one-byte rows: refused before any row is touched.
  TRowBitmap gray(64, 2, ie8g);
  EXPECT_FALSE(srgb.Apply2(&gray, iecmsGray8, iecmsBGR, &adobe, 0, 0));
  EXPECT_NE(srgb.LastError().find("rows"), std::string::npos);
  TRowBitmap empty(0, 0, ie24RGB);
  EXPECT_FALSE(srgb.Apply2(&empty, iecmsBGR, iecmsBGR, &adobe, 0, 0));
}
