// The parameter record: defaults, linked setters, copies and the file-type text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/lists.h"

// Checks the parameter record purely in memory, with no file or stream involved. The tests build
// fresh TIOParamsVals objects, change them through setters or by writing fields directly, and read
// the fields back. A setter can carry one value into several linked fields, while a direct write
// touches one field, which the copy test uses to build a source whose page indices disagree. The
// copy and file-type tests call IEEnsureInitialized before creating a record.
TEST(IOParams, NewRecordHasTheDefaults)
{
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.BITSPERSAMPLE, 8);
  EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
  EXPECT_EQ(p.JPEG_QUALITY, 80);
  EXPECT_EQ(p.GIF_VERSION, "GIF89a");
  EXPECT_EQ(p.PS_TITLE, "No Title");
  EXPECT_EQ(p.PS_PAPERWIDTH, 595);
  EXPECT_EQ(p.PDF_PAPERHEIGHT, 842);
  EXPECT_EQ(p.TIFF_ORIENTATION, 1);
  EXPECT_EQ(p.EXIF_ORIENTATION, 0);
  EXPECT_EQ(p.EXIF_XRESOLUTION, 0);
  EXPECT_EQ(p.ICO_Sizes[0].Width, 64);
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_BACKGROUND, CreateRGB(255, 255, 255));
  EXPECT_TRUE(p.TGA_COMPRESSED);
  EXPECT_GT(p.TGA_DATE, 40000); // a date after 2009
  EXPECT_FALSE(p.HasOutputICC());
}

TEST(IOParams, LinkedSetters)
{
  TIOParamsVals p(nullptr);
  p.SetImageIndex(3);
  for (int v : {p.IMAGEINDEX, p.TIFF_IMAGEINDEX, p.GIF_IMAGEINDEX, p.DCX_IMAGEINDEX, p.ICO_IMAGEINDEX,
                p.CUR_IMAGEINDEX}) {
    EXPECT_EQ(v, 3);
  }
  // The fraction is dropped, not rounded: 299.9 gives 299 in both the DPI field and its EXIF twin.
  p.SetEXIF_XResolution(299.9);
  EXPECT_EQ(p.DPIX, 299);
  EXPECT_EQ(p.EXIF_XRESOLUTION, 299);
  p.SetEXIF_Orientation(6);
  EXPECT_EQ(p.TIFF_ORIENTATION, 6);
  p.SetJPEG_GetExifThumbnail(true);
  EXPECT_TRUE(p.GETTHUMBNAIL);
  EXPECT_FALSE(p.RAW_GETEXIFTHUMBNAIL);
  // An EXIF white point is a pair of values, so index 2 is the first one past the end.
  EXPECT_THROW(p.SetEXIF_WhitePoint(2, 1.0), EListError);
}

// A file's resolution is a rational of two 32-bit numbers, scaled by 2.54 for centimetres: whole
// dots per inch stay within int (truncated as before inside it), and NaN is 0.
TEST(IOParams, ResolutionsPastIntAreBounded)
{
  const double inf = std::numeric_limits<double>::infinity();
  // Converting an out-of-range double to int is undefined in C++, so the limits must apply before
  // the cast. 2147483646.5 is still inside and truncates to 2147483646; -5.5 goes towards zero, to
  // -5, not down to -6.
  const struct
  {
    double In;
    int32_t Dpi;
  } kCases[] = {{299.9, 299},
                {4294967295.0, INT32_MAX},
                {4294967295.0 * 2.54, INT32_MAX},
                {2147483647.0, INT32_MAX},
                {2147483646.5, 2147483646},
                {inf, INT32_MAX},
                {-inf, INT32_MIN},
                {-4294967295.0, INT32_MIN},
                {std::nan(""), 0},
                {-5.5, -5},
                {0.4, 0}};
  for (const auto& c : kCases) {
    TIOParamsVals p(nullptr);
    p.SetEXIF_XResolution(c.In);
    p.SetEXIF_YResolution(c.In);
    EXPECT_EQ(p.DPIX, c.Dpi) << c.In;
    EXPECT_EQ(p.DPIY, c.Dpi) << c.In;
    EXPECT_EQ(IEWholeDpi(c.In), c.Dpi) << c.In;
  }
}

TEST(IOParams, AssignFollowsItsOrder)
{
  IEEnsureInitialized();
  TIOParamsVals src(nullptr), dst(nullptr);
  // The two indices differ on purpose: after Assign all six hold 2, so the CUR value wins and the
  // 5 is lost, where a plain field-by-field copy would keep it.
  src.CUR_IMAGEINDEX = 2;
  src.GIF_IMAGEINDEX = 5;
  src.GIF_Comments->Add("hello");
  src.AllocColorMap(2);
  src.ColorMap[1] = CreateRGB(1, 2, 3);
  src.JPEG_WARNINGTOT = 7;
  // The target starts with a thumbnail and annotations that the source lacks, because Assign
  // treats the two absences in opposite ways.
  dst.EXIF_Bitmap = std::make_unique<TIEBitmap>();
  dst.GetImagingAnnot();
  dst.Assign(&src);
  for (int v : {dst.IMAGEINDEX, dst.TIFF_IMAGEINDEX, dst.GIF_IMAGEINDEX, dst.DCX_IMAGEINDEX,
                dst.ICO_IMAGEINDEX, dst.CUR_IMAGEINDEX}) {
    EXPECT_EQ(v, 2);
  }
  EXPECT_EQ(dst.GIF_Comments->Strings(0), "hello");
  // Stops the test here on a wrong count, since the next line indexes entry 1.
  ASSERT_EQ(dst.COLORMAPCOUNT, 2);
  EXPECT_EQ(dst.ColorMap[1], CreateRGB(1, 2, 3));
  EXPECT_EQ(dst.JPEG_WARNINGTOT, 0);   // not copied
  EXPECT_NE(dst.EXIF_Bitmap, nullptr); // a source without thumbnail keeps ours
  EXPECT_FALSE(dst.HasImagingAnnot()); // a source without annotations frees ours
}

TEST(IOParams, FileTypeText)
{
  IEEnsureInitialized();
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.GetFileTypeStr(), "");
  p.FILETYPE = ioTIFF;
  p.TIFF_COMPRESSION = ioTIFF_G4FAX;
  EXPECT_EQ(p.GetFileTypeStr(), "TIFF Bitmap (TIF) Group 4 Fax");
  p.FILETYPE = ioTGA;
  // Targa compression is a flag that starts out true, so it is cleared to reach the other wording.
  p.TGA_COMPRESSED = false;
  EXPECT_EQ(p.GetFileTypeStr(), "Targa Bitmap (TGA) Uncompressed");
}
