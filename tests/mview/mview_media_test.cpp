// Frames of a video that the AVI reader does not decode, on demand: counted and read by the
// media engine, each frame exactly the one ffmpeg decodes at that index, with its delay.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/mview/mview_fixture.h"

TEST_F(MViewTest, VideoFramesOnDemandThroughTheMediaEngine)
{
  const std::string dir = std::string(getenv("HOME")) + "/mview-media";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=4 -t 3 "
                         "-c:v mpeg4 -q:v 2 " + dir + "/clip.mkv && ffmpeg -v error -y -i " + dir +
                         "/clip.mkv -f rawvideo -pix_fmt rgb24 " + dir + "/clip.rgb")
                            .c_str()),
            0);
  view->ThreadPoolSize = 0;
  view->LoadFromFileOnDemand(dir + "/clip.mkv");
  ASSERT_EQ(view->GetImageCount(), 12);
  EXPECT_EQ(view->GetImageFileName(7), dir + "/clip.mkv::7");
  std::ifstream f(dir + "/clip.rgb", std::ios::binary);
  const std::vector<char> rgb((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rgb.size(), size_t(12 * 32 * 24 * 3));
  for (int i : {7, 0, 11}) {
    ASSERT_TRUE(view->ObtainImageNow(i)) << i;
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    ASSERT_EQ(b.GetWidth(), 32);
    double sum = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        const TRGB c = b.GetPixels_ie24RGB(x, y);
        const auto* t = reinterpret_cast<const uint8_t*>(&rgb[((size_t(i) * 24 + y) * 32 + x) * 3]);
        sum += std::abs(c.r - t[0]) + std::abs(c.g - t[1]) + std::abs(c.b - t[2]);
      }
    EXPECT_LE(sum / (32 * 24 * 3), 4.0) << "frame " << i;
    EXPECT_EQ(view->GetImageDelayTime(i), 250) << i;
  }
}
