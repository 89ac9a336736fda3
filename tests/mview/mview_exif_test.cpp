// Thumbnails of photographs: JPEGs made by our writer, EXIF thumbnails and orientations set by
// exiftool, results compared with ImageMagick's own thumbnails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/io/vavevodio.h"
#include "tests/mview/mview_fixture.h"
#include "tests/support/magick.h"

namespace fs = std::filesystem;

namespace {

// Runs a thumbnail view over JPEG files made on the spot and checks the picture it stores for
// each. A test writes a photograph through the I/O component, may change its metadata or bytes on
// disk, hands the path to the view and forces the load with ObtainImageNow, then reads back pixels
// or sizes. The files sit in a temporary directory per test, which goes after the view does. Tests
// that call Place again get a new view and must repeat the settings made in SetUp.
class MViewExif : public MViewTest
{
protected:
  void SetUp() override
  {
    // The skip comes before the form and directory exist, yet TearDown still runs, so it has to
    // cope with a null form and an empty dir.
    if (!TestProgramOnPath("exiftool") || !TestProgramOnPath("convert"))
      GTEST_SKIP() << "exiftool or ImageMagick missing";
    MViewTest::SetUp();
    char tmpl[] = "/tmp/ie-mview-exif-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    view->StoreType = ietThumb;
    view->ThreadPoolSize = 0;
  }
  void TearDown() override
  {
    form.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  std::string Jpeg(const std::string& Name, TIEBitmap* B)
  {
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(B);
    const std::string path = dir + "/" + Name;
    io.SaveToFile(path);
    return path;
  }

  // Returns what std::system gives, 0 when the command succeeded; its output is dropped.
  int Run(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()); }

  // A photograph of W x H carrying a solid green EXIF thumbnail of 160 x 120.
  std::string WithThumbnail(const std::string& Name, int W, int H)
  {
    auto photo = PhotoLike(W, H);
    const std::string path = Jpeg(Name, photo.get());
    const std::string thumb = dir + "/thumb-" + Name;
    EXPECT_EQ(Run(std::string(kConvert) + " -size 160x120 xc:'#00ff00' -quality 95 " + thumb), 0);
    // The single quotes keep the shell from taking < as a redirection; exiftool reads <= as "take
    // the value from this file".
    EXPECT_EQ(Run("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + path), 0);
    return path;
  }

  std::unique_ptr<TIEBitmap> Stored(int idx)
  {
    auto b = std::make_unique<TIEBitmap>();
    view->CopyToIEBitmap(idx, b.get());
    return b;
  }

  std::string dir;
};

// Tolerances instead of an exact 0,255,0, because the green has been through JPEG compression and
// scaling.
bool Greenish(TRGB c)
{
  return c.g > 200 && c.r < 60 && c.b < 60;
}

} // namespace

// Photograph and EXIF thumbnail share the 4:3 shape, so only the colour tells which one was used.
// The 160 x 120 thumbnail is expected to serve up to 200, enlarged, and no longer at 201.
TEST_F(MViewExif, TheExifThumbnailServesSmallThumbnailsAndTheTrueSizeIsReported)
{
  const std::string path = WithThumbnail("p.jpg", 1200, 900);
  struct Case
  {
    int thumb;
    bool exifAllowed, green;
  } cases[] = {{100, true, true}, {200, true, true}, {201, true, false}, {100, false, false}};
  for (const Case& c : cases) {
    Place(700, 700);
    view->StoreType = ietThumb;
    view->ThreadPoolSize = 0;
    view->SetThumbWidth(c.thumb);
    view->SetThumbHeight(c.thumb);
    view->EnableLoadEXIFThumbnails = c.exifAllowed;
    const int idx = view->AppendImage();
    view->SetImageFileName(idx, path);
    ASSERT_TRUE(view->ObtainImageNow(idx));
    auto b = Stored(idx);
    EXPECT_EQ(b->GetWidth(), c.thumb) << c.thumb;
    // Integer division: 201 gives 603 / 4 = 150.
    EXPECT_EQ(b->GetHeight(), c.thumb * 3 / 4) << c.thumb;
    EXPECT_EQ(Greenish(b->GetPixels_ie24RGB(b->GetWidth() / 2, b->GetHeight() / 2)), c.green) << c.thumb;
    EXPECT_EQ(view->GetImageOriginalWidth(idx), 1200) << c.thumb;
    EXPECT_EQ(view->GetImageOriginalHeight(idx), 900) << c.thumb;
  }
}

TEST_F(MViewExif, ThumbnailsMatchImageMagicksWithinASmallError)
{
  auto photo = PhotoLike(1600, 1200);
  const std::string path = Jpeg("big.jpg", photo.get());
  const std::string theirs = dir + "/theirs.ppm";
  ASSERT_EQ(Run(std::string(kConvert) + " " + path + " -thumbnail 100x100 " + theirs), 0);
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, path);
  ASSERT_TRUE(view->ObtainImageNow(idx));
  auto ours = Stored(idx);
  int w = 0, h = 0;
  const std::vector<uint8_t> px = ReadPPM(theirs, w, h);
  // The sizes must agree first, since Compare gets the bare pixels without their dimensions.
  ASSERT_EQ(w, ours->GetWidth());
  ASSERT_EQ(h, ours->GetHeight());
  const Diff d = Compare(ours.get(), px);
  EXPECT_LT(d.Mean, 4.0);
  EXPECT_LE(d.P99, 40);
  EXPECT_EQ(view->GetImageOriginalWidth(idx), 1600);
}

TEST_F(MViewExif, OrientationIsAppliedOnRequest)
{
  auto photo = PhotoLike(400, 200);
  const std::string path = Jpeg("turned.jpg", photo.get());
  // With -n exiftool takes the raw number; 6 stands for a quarter turn, so the 400 x 200 picture
  // becomes upright only when adjusted.
  ASSERT_EQ(Run("exiftool -overwrite_original -n -Orientation=6 " + path), 0);
  for (bool adjust : {false, true}) {
    Place(350, 400);
    view->StoreType = ietThumb;
    view->ThreadPoolSize = 0;
    view->EnableAdjustOrientation = adjust;
    const int idx = view->AppendImage();
    view->SetImageFileName(idx, path);
    ASSERT_TRUE(view->ObtainImageNow(idx));
    auto b = Stored(idx);
    EXPECT_EQ(b->GetWidth() < b->GetHeight(), adjust) << adjust;
  }
}

TEST_F(MViewExif, AHugeDeclaredSizeCostsNoGigabytes)
{
  // A tiny JPEG whose frame header claims 60000 x 60000 pixels.
  auto small = PhotoLike(16, 16);
  const std::string path = Jpeg("bomb.jpg", small.get());
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // After the two marker bytes come two of length and one of precision, so height is at i + 5
    // and width at i + 7, high byte first: 0xEA60 = 60000.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
      if (uint8_t(bytes[i]) == 0xFF && (uint8_t(bytes[i + 1]) == 0xC0 || uint8_t(bytes[i + 1]) == 0xC2)) {
        bytes[i + 5] = char(0xEA);
        bytes[i + 6] = char(0x60);
        bytes[i + 7] = char(0xEA);
        bytes[i + 8] = char(0x60);
        break;
      }
    // A filebuf needs a seek between reading and writing; the length is unchanged, so the file is
    // overwritten in place.
    f.seekp(0);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, path);
  view->ObtainImageNow(idx); // a picture or the question mark, either way bounded
  EXPECT_LE(view->GetImageWidth(idx), 100);
  EXPECT_LE(view->GetImageHeight(idx), 100);
}
