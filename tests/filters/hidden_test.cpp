// Hidden data in the low bits: written and read back, at most one level of change per byte,
// refused past the capacity, invalid headers and tiny images.
#include <gtest/gtest.h>

#include "filtersfixture.h"
#include "imaging/proc/iehidden.h"

TEST(HiddenData, TextRoundTripAndCarrierChanges)
{
  TIEBitmap img(20, 10, ie24RGB);
  FillRandom(img, 31, false);
  img.SetPixels_ie24RGB(0, 0, TRGB{255, 255, 255}); // header bits of 0 meet odd 255s
  TSnapshot before = Snap(img);
  TProcOn on(img);
  EXPECT_EQ(on.P.GetHiddenDataSpace(), 20 * 10 * 3 / 8 - 8);
  EXPECT_EQ(on.P.WriteHiddenText("abc"), 3);
  EXPECT_EQ(on.P.GetUndoCaptions(0), "WriteHiddenData");
  EXPECT_EQ(on.P.ReadHiddenData(nullptr, 0), 3);
  EXPECT_EQ(on.P.ReadHiddenText(), "abc");
  char two[2] = {};
  EXPECT_EQ(on.P.ReadHiddenData(two, 2), 3);
  EXPECT_EQ(std::string(two, 2), "ab");
  TSnapshot after = Snap(img);
  for (size_t i = 0; i < after.Pixels.size(); ++i)
    ASSERT_LE(std::abs(after.Pixels[i] - before.Pixels[i]), 1) << i;
  EXPECT_EQ(img.GetPixels_ie24RGB(0, 0), (TRGB{254, 254, 254}));

  // The whole capacity fits; one byte more is refused and nothing changes.
  std::string full(size_t(on.P.GetHiddenDataSpace()), 'x');
  full[5] = '\0';
  EXPECT_EQ(on.P.WriteHiddenData(full.data(), int(full.size())), int(full.size()));
  EXPECT_EQ(on.P.ReadHiddenText(), full);
  TSnapshot kept = Snap(img);
  const int undo = on.P.GetUndoCount();
  std::string more = full + "y";
  EXPECT_EQ(on.P.WriteHiddenData(more.data(), int(more.size())), 0);
  EXPECT_EQ(on.P.WriteHiddenData(more.data(), -2), 0);
  EXPECT_EQ(Snap(img), kept);
  EXPECT_EQ(on.P.GetUndoCount(), undo);

  // Length -1 writes a header that reads as no data; clearing leaves an empty text.
  EXPECT_EQ(on.P.WriteHiddenData(nullptr, -1), -1);
  EXPECT_EQ(on.P.ReadHiddenData(nullptr, 0), 0);
  on.P.WriteHiddenText("again");
  on.P.ClearHiddenText();
  EXPECT_EQ(on.P.ReadHiddenText(), "");
}

TEST(HiddenData, ClearingIsOneUndoStep)
{
  // With room for one undo step, undoing the clearing gives the text back.
  TIEBitmap img(20, 10, ie24RGB);
  FillRandom(img, 7, false);
  TProcOn on(img);
  on.P.SetUndoLimit(1);
  ASSERT_EQ(on.P.WriteHiddenText("keep me"), 7);
  const TSnapshot written = Snap(img);
  const int undos = on.P.GetUndoCount();
  on.P.ClearHiddenText();
  EXPECT_EQ(on.P.ReadHiddenText(), "");
  EXPECT_EQ(on.P.GetUndoCount(), std::min(undos + 1, 1));
  on.P.Undo();
  EXPECT_EQ(Snap(img), written);
  EXPECT_EQ(on.P.ReadHiddenText(), "keep me");
}

TEST(HiddenData, HeadersThatReadAsNoData)
{
  // An all-even image holds a valid empty header; a length beyond the capacity or negative is
  // no data.
  TIEBitmap img(16, 16, ie24RGB);
  img.Fill(0);
  EXPECT_EQ(IEReadHiddenData(&img, nullptr, 0), 0);
  auto putLength = [&](uint32_t len) {
    img.Fill(0);
    auto* row = static_cast<uint8_t*>(img.GetScanLine(0));
    for (int bit = 0; bit < 32; ++bit)
      row[32 + bit] = uint8_t((len >> bit) & 1);
  };
  putLength(5);
  EXPECT_EQ(IEReadHiddenData(&img, nullptr, 0), 5);
  putLength(uint32_t(IEHiddenCapacity(16, 16) + 1));
  EXPECT_EQ(IEReadHiddenData(&img, nullptr, 0), 0);
  putLength(0xFFFFFFF0u);
  EXPECT_EQ(IEReadHiddenData(&img, nullptr, 0), 0);

  // Tiny images carry nothing; other formats are converted by the component.
  TIEBitmap tiny(4, 4, ie24RGB);
  tiny.Fill(0);
  TProcOn t(tiny);
  EXPECT_EQ(t.P.GetHiddenDataSpace(), 0);
  EXPECT_EQ(t.P.WriteHiddenText("a"), 0);
  t.P.ClearHiddenText();
  EXPECT_EQ(t.P.ReadHiddenText(), "");
  TIEBitmap gray(30, 30, ie8g);
  gray.Fill(10);
  TProcOn g(gray);
  EXPECT_EQ(g.P.WriteHiddenText("gray"), 4);
  EXPECT_EQ(g.P.ReadHiddenText(), "gray");
  TProcOn none(tiny);
  none.P.SetAutoConvertFormat(false);
  TIEBitmap bw(40, 40, ie1g);
  none.P.SetAttachedIEBitmap(&bw);
  EXPECT_EQ(none.P.WriteHiddenText("x"), 0);
}
