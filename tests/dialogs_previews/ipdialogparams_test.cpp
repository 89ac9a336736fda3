/*
 * Checks the dialog parameter record three ways: its saved byte layout, its access by text
 * keyword, and its loading and saving through streams and files. Records are mostly compared
 * through their serialized bytes, so one equality test covers whatever the stream carries. The
 * layout test pins fixed offsets, while the other tests change fields and read them back. Moving
 * or resizing a stored field therefore breaks the first test even if loading and saving still
 * agree with each other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/proc/ieipdialogparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
std::vector<uint8_t> Saved(const TIPDialogParams& p)
{
  TMemoryStream s;
  p.SaveToStream(&s);
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  // Writing leaves the position at the end, so the read must start from a rewound stream.
  s.SetPosition(0);
  s.ReadBuffer(out.data(), s.Size());
  return out;
}
} // namespace

TEST(IPDialogParams, AFreshRecordIs221BytesWithTheIdentityKernelAndZeroPadding)
{
  TIPDialogParams p;
  const auto b = Saved(p);
  ASSERT_EQ(b.size(), 221u);
  for (int i = 0; i < 44; ++i)
    EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[60], 1); // the kernel's centre
  // Defaults at their offsets, little-endian; padding zero.
  EXPECT_EQ(b[87], 255);
  EXPECT_EQ(b[104], 150);
  EXPECT_EQ(b[115], 0);
  EXPECT_EQ(b[120], 1);
  // These gaps follow narrower fields: byte 120 holds a value, and 121 to 123 fill up to 124. They
  // must be zero, or equal records could save as different bytes and break the vector comparisons.
  for (int i : {121, 122, 123, 149, 150, 151, 165, 166, 167, 176, 177, 178, 179})
    EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[172], 1);
  EXPECT_EQ(b[196], 1);
  EXPECT_EQ(b[200], 4);
  for (int i = 204; i < 220; ++i)
    EXPECT_EQ(b[i], 255) << i; // the four -1
  // The last stored byte. Nothing pads the record after it, hence the odd total of 221.
  EXPECT_EQ(b[220], 1);
  // 1.7 and 1.0 as IEEE doubles.
  double ref, gamma;
  // Offset 140 is not a multiple of 8, so the double is copied out rather than read through a cast
  // pointer.
  std::memcpy(&ref, &b[140], 8);
  std::memcpy(&gamma, &b[188], 8);
  EXPECT_EQ(ref, 1.7);
  EXPECT_EQ(gamma, 1.0);
}

TEST(IPDialogParams, KeywordsReadAndWriteEveryKind)
{
  TIPDialogParams p;
  struct Case
  {
    const char* key;
    // Null means the case only reads, which exposes the default.
    const char* set;
    const char* get;
  };
  const Case cases[] = {
      {"lens_ref", nullptr, "1.7"},
      {"FFT_GRAYSCALE", nullptr, "1"},
      {"USERFILTER_VALUES11", "5", "5"},
      {"USERFILTER_VALUES", "-7", "-7"}, // the top-left value
      {"BUMPMAP_COL", " 255 , 0 ,128", "255,0,128"},
      {"BUMPMAP_COL", "12", "12,0,0"}, // missing parts 0
      {"EQUALIZATION_EQUP", "junk", "0,0,0"},
      {"Wave_Reflect", "true", "1"},
      {"WAVE_REFLECT", "t", "1"},
      {"WAVE_REFLECT", "yes", "0"},
      {"CONTRAST_CONTRAST", "abc", "0"},
      {"HSV_\tH", "-180", "-180"},      // control characters dropped from keys
      {"ROTATE_ANGLE", "12,5", "12.5"}, // either decimal separator
      {"ROTATE_ANGLE", "x", "0"},
      {"LENS_REF", "x", "1.7"},
      {"GAMMACORRECTION_VALUE", "2.2\n", "2.2"},
      {"GAMMACORRECTION_VALUE", "inf", "0"},
      {"NOT_A_KEY", "1", "INVALID PROPERTY"},
      {"USERFILTER_VALUES31", "9", "INVALID PROPERTY"},
  };
  // All cases share one record, so their order matters: "yes" must turn an earlier true into 0,
  // and "x" must replace the angle 12.5 with 0.
  for (const Case& c : cases) {
    if (c.set) p.SetProperty(c.key, c.set);
    EXPECT_EQ(p.GetProperty(c.key), c.get) << c.key << " = " << (c.set ? c.set : "");
  }
  EXPECT_EQ(p.USERFILTER.Values[1][1], 5);
  EXPECT_EQ(p.USERFILTER.Values[0][0], -7);
  EXPECT_EQ(p.BUMPMAP_COL, (TRGB{0, 0, 12})); // the last write, red first in text, blue first in memory
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != 1 || c != 1) {
        EXPECT_NE(p.USERFILTER.Values[r][c], 9); // the row 3 write went nowhere
      }
}

TEST(IPDialogParams, StreamsAndFilesRoundTripAndShortInputFillsTheLeadingPart)
{
  TIPDialogParams a;
  a.HSL_L = -42;
  a.LENS_REF = 2.25;
  a.FFT_BOTTOM = 77;
  a.WAVE_REFLECT = true;
  const auto bytes = Saved(a);

  TIPDialogParams b;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), 221);
  s.SetPosition(0);
  b.LoadFromStream(&s);
  EXPECT_EQ(Saved(b), bytes);

  // 30 bytes: HSL_L's bytes (28..31) are half new, half old; everything after stays.
  TIPDialogParams c;
  // Four different bytes, stored as 04 03 02 01, show exactly which ones the short load replaces.
  c.HSL_L = 0x01020304;
  c.RGB_B = 99;
  TMemoryStream shortStream;
  shortStream.WriteBuffer(bytes.data(), 30);
  shortStream.SetPosition(0);
  c.LoadFromStream(&shortStream);
  // -42 is 0xFFFFFFD6, so bytes 28 and 29 bring in 0xFFD6 and the result is 0x0102FFD6.
  EXPECT_EQ(static_cast<uint32_t>(c.HSL_L), (0x0102u << 16) | (static_cast<uint32_t>(-42) & 0xFFFF));
  EXPECT_EQ(c.RGB_B, 99);

  const std::string dir = std::string(getenv("HOME")) + "/ipparams";
  std::filesystem::create_directories(dir);
  a.SaveToFile(dir + "/p.dat");
  EXPECT_EQ(std::filesystem::file_size(dir + "/p.dat"), 221u);
  TIPDialogParams d;
  d.LoadFromFile(dir + "/p.dat");
  EXPECT_EQ(Saved(d), bytes);
  TIPDialogParams e;
  EXPECT_THROW(e.LoadFromFile(dir + "/missing.dat"), EFOpenError);
  // The failed open must leave the record at its defaults.
  EXPECT_EQ(Saved(e), Saved(TIPDialogParams()));
  // A folder that cannot take the file leaves the good one alone.
  EXPECT_THROW(a.SaveToFile(dir + "/no/such/p.dat"), Exception);
  EXPECT_EQ(std::filesystem::file_size(dir + "/p.dat"), 221u);
}
