// TIFF reader against files other programs wrote: fill order 2 over every compression.
#include "tiff_helpers.h"

// tiffcp -f lsb2msb stores every byte of the data with its bits reversed, whatever the
// compression: the page reads as the one in the usual order (16-, 4- and 2-bit gray showed noise).
TEST(TIFFDamage, FillOrderTwoReadsAsTheUsualOrder)
{
  const int W = 61, H = 37;
  std::vector<uint8_t> gray(size_t(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) gray[size_t(y) * W + x] = uint8_t((x * 4 + y * 3 + ((x ^ y) & 8) * 9) & 255);
  const std::string pgm = Scratch("fill.pgm");
  WritePGM(W, H, gray, pgm);
  TIEBitmap pic;
  MakePicture(pic, W, H);
  const std::string ppm = Scratch("fill.ppm");
  WritePPM(pic, ppm);
  struct
  {
    const char* Name;
    std::string Make;
    std::vector<const char*> Compressions;
  } bases[] = {
      {"gray16", std::string(CONVERT) + " " + pgm + " -depth 16 -compress none ", {"none", "lzw", "zip", "packbits", "lzw:2"}},
      {"gray4", std::string(CONVERT) + " " + pgm + " -depth 4 -compress none ", {"none", "lzw", "zip", "packbits"}},
      {"gray2", std::string(CONVERT) + " " + pgm + " -depth 2 -compress none ", {"none", "lzw", "packbits"}},
      {"rgb8", "ppm2tiff -c none " + ppm + " ", {"none", "zip:2", "lzw:2"}},
  };
  for (const auto& base : bases) {
    const std::string msb = Scratch(std::string("fill_") + base.Name + ".tif");
    Tool(base.Make + msb);
    TTiffPage want;
    LoadTiff(msb, want, 0, true);
    ASSERT_FALSE(want.Aborted) << base.Name << ": " << want.Error;
    for (const char* c : base.Compressions) {
      SCOPED_TRACE(std::string(base.Name) + " " + c);
      const std::string lsb = Scratch("fill_lsb.tif");
      Tool(std::string(TIFFCP) + " -f lsb2msb -c " + c + " " + msb + " " + lsb);
      TTiffPage got;
      LoadTiff(lsb, got, 0, true);
      ASSERT_FALSE(got.Aborted) << got.Error;
      EXPECT_EQ(got.Params.TIFF_FILLORDER, 2);
      ASSERT_EQ(got.Bitmap.GetPixelFormat(), want.Bitmap.GetPixelFormat());
      const size_t bytes = size_t(W) * IEBitsPerPixel[want.Bitmap.GetPixelFormat()] / 8;
      int wrong = 0;
      for (int y = 0; y < H; y++)
        wrong += std::memcmp(got.Bitmap.GetScanLine(y), want.Bitmap.GetScanLine(y), bytes) != 0;
      EXPECT_EQ(wrong, 0) << "rows differ";
    }
  }
}
