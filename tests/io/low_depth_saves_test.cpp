// Pictures saved at 1 and 4 bits, read back by third parties. A picture of one colour keeps its
// colour at 1 bit: the writers with a palette store that colour, the gray ones the nearer of black
// and white (the threshold at the mean, which the writers use for pictures of more than two
// colours, turned every one-colour picture white). A gray picture at 4 bits keeps the sixteen
// levels a 4-bit gray sample stands for, white included.
#include <gtest/gtest.h>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"

namespace {

struct TCase
{
  const char* Ext;
  bool Palette;       // the file carries the colour itself
  const char* Reader; // the third party that reads it back into a PPM ("%s" the file)
};

TEST(OneColourBilevel, SavedPicturesKeepTheirColourForThirdParties)
{
  // ImageMagick shows a two-colour PCX inverted (its own black one too); netpbm reads it as written.
  const char* magick = "convert %s -depth 8 ppm:-";
  const TCase cases[] = {{"bmp", true, magick},  {"gif", true, magick},  {"png", false, magick},
                         {"tif", false, magick}, {"pbm", false, magick}, {"pcx", true, "pcxtoppm %s"},
                         {"tga", false, magick}};
  const TRGB colours[] = {
      {0, 0, 0}, {255, 255, 255}, {10, 40, 120} /* dark red */, {40, 200, 230} /* light yellow */};
  for (const TCase& c : cases) {
    for (const TRGB& colour : colours) {
      const int gray = (colour.r * 21 + colour.g * 71 + colour.b * 8) / 100;
      SCOPED_TRACE(std::string(c.Ext) + " gray " + std::to_string(gray));
      TIEBitmap image(24, 8, ie24RGB);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x)
          image.SetPixels_ie24RGB(x, y, colour);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&image);
      io.Params()->BITSPERSAMPLE = 1;
      io.Params()->SAMPLESPERPIXEL = 1;
      const std::string file = Scratch(std::string("one-colour.") + c.Ext), ppm = Scratch("one-colour.ppm");
      io.SaveToFile(file);
      ASSERT_FALSE(io.Aborting) << io.LastErrorText();
      std::string read = c.Reader;
      read.replace(read.find("%s"), 2, file);
      ASSERT_EQ(RunTool(read + " >" + ppm), 0);
      const TRgbImage back = ReadPNM(ppm);
      ASSERT_EQ(back.W, 24);
      ASSERT_EQ(back.H, 8);
      const uint8_t level = gray < 128 ? 0 : 255;
      const TRGB want = c.Palette ? colour : TRGB{level, level, level};
      for (size_t i = 0; i < back.Rgb.size(); i += 3)
        ASSERT_TRUE(back.Rgb[i] == want.r && back.Rgb[i + 1] == want.g && back.Rgb[i + 2] == want.b)
            << "pixel " << i / 3 << ": " << int(back.Rgb[i]) << "," << int(back.Rgb[i + 1]) << ","
            << int(back.Rgb[i + 2]);
    }
  }
}

TEST(GrayRamp, SixteenGraysSavedAtFourBitsKeepTheirLevels)
{
  TIEBitmap image(16, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t v = uint8_t(x * 17);
      image.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
    }
  for (const char* ext : {"bmp", "tif", "pcx"}) {
    SCOPED_TRACE(ext);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    io.Params()->BITSPERSAMPLE = 4;
    io.Params()->SAMPLESPERPIXEL = 1;
    const std::string file = Scratch(std::string("ramp.") + ext), ppm = Scratch("ramp.ppm");
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting) << io.LastErrorText();
    ASSERT_EQ(RunTool("convert " + file + " -depth 8 ppm:" + ppm), 0);
    const TRgbImage back = ReadPNM(ppm);
    ASSERT_EQ(back.W, 16);
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(int(back.Rgb[size_t(x) * 3]), x * 17) << "level " << x;
  }
}

} // namespace
