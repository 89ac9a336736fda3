// Frames of a video that the AVI reader does not decode, on demand: counted and read by the
// media engine, each frame exactly the one ffmpeg decodes at that index, with its delay.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "tests/mview/mview_fixture.h"

TEST_F(MViewTest, VideoFramesOnDemandThroughTheMediaEngine)
{
  const std::string dir = std::string(getenv("HOME")) + "/mview-media";
  ASSERT_EQ(std::system(("mkdir -p " + dir +
                         " && ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=4 -t 3 "
                         "-c:v mpeg4 -q:v 2 " +
                         dir + "/clip.mkv && ffmpeg -v error -y -i " + dir +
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
  // A frame that claims to last for years: the longest delay the view holds, not a wrapped one.
  ASSERT_EQ(
      std::system(("ffmpeg -v error -y -f lavfi -i color=c=red:size=16x16:rate=1/3000000000 -frames:v 2 "
                   "-c:v mjpeg " +
                   dir + "/slow.mkv")
                      .c_str()),
      0);
  view->Clear();
  view->LoadFromFileOnDemand(dir + "/slow.mkv");
  ASSERT_GT(view->GetImageCount(), 0);
  ASSERT_TRUE(view->ObtainImageNow(0));
  EXPECT_EQ(view->GetImageDelayTime(0), INT32_MAX);
}

// The frames of a GIF on demand, obtained in order: each composed once (one I/O progress event
// a composed frame), not after all the frames before it again; a frame obtained out of order
// still shows what a load of that frame alone shows.
TEST_F(MViewTest, GIFFramesOnDemandInOrderComposeEachFrameOnce)
{
  const std::string dir = std::string(getenv("HOME")) + "/mview-gif";
  const int kFrames = 30;
  std::string cmd = "mkdir -p " + dir + " && cd " + dir;
  for (int i = 0; i < 3; i++)
    cmd += " && convert -size 16x12 xc:white -fill '#" +
           std::string(i == 0   ? "ff0000"
                       : i == 1 ? "00ff00"
                                : "0000ff") +
           "' -draw 'rectangle " + std::to_string(i * 4) + ",2 " + std::to_string(i * 4 + 5) + ",9' f" +
           std::to_string(i) + ".gif";
  cmd += " && gifsicle --disposal previous";
  for (int i = 0; i < kFrames; i++)
    cmd += " f" + std::to_string(i % 3) + ".gif";
  ASSERT_EQ(std::system((cmd + " > anim.gif").c_str()), 0);
  view->ThreadPoolSize = 0;
  view->LoadFromFileOnDemand(dir + "/anim.gif");
  ASSERT_EQ(view->GetImageCount(), kFrames);
  int events = 0;
  view->OnIOProgress = [&](TObject*, int) { ++events; };
  for (int i = 0; i < kFrames; i++)
    ASSERT_TRUE(view->ObtainImageNow(i)) << i;
  EXPECT_LE(events, 4 * kFrames) << "composing every frame before each would take "
                                 << kFrames * (kFrames + 1) / 2;
  for (int i : {kFrames - 1, 4}) {
    TVavevOdIO alone(nullptr);
    alone.Params()->SetImageIndex(i);
    alone.LoadFromFileGIF(dir + "/anim.gif");
    TIEBitmap b;
    view->ReloadImage(i);
    ASSERT_TRUE(view->ObtainImageNow(i)) << i;
    view->CopyToIEBitmap(i, &b);
    ASSERT_EQ(b.GetWidth(), alone.IEBitmap()->GetWidth());
    for (int y = 0; y < b.GetHeight(); ++y)
      for (int x = 0; x < b.GetWidth(); ++x)
        ASSERT_EQ(b.GetPixels_ie24RGB(x, y), alone.IEBitmap()->GetPixels_ie24RGB(x, y))
            << i << " at " << x << "," << y;
  }
}
