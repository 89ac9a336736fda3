// Media files through TIEDirectShow and the I/O component: frame-exact seeks against ffmpeg's
// own decode, both directions and steps, counts against ffprobe, and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "imaging/acquire/iedshow.h"
#include "imaging/io/vavevodio.h"
#include "tests/media/media_fixture.h"

namespace {
constexpr int W = 96, H = 64;
const std::string kSource = "-f lavfi -i testsrc2=size=96x64:rate=10:duration=3 ";

struct TFileCase
{
  const char* Name;
  const char* Args;
};

// The containers and codecs a user meets, each 30 frames of testsrc2.
const TFileCase kFiles[] = {
    {"raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
    // Full range: a converter that ignores the range is off by up to 20.
    {"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 3"},
    {"h264.avi", "-c:v libx264 -g 8 -bf 0 -pix_fmt yuv420p"},
    {"h264.mp4", "-c:v libx264 -g 8 -bf 2 -pix_fmt yuv420p"},
    {"h264.mkv", "-c:v libx264 -g 8 -bf 2 -pix_fmt yuv420p"},
    {"wmv2.asf", "-c:v wmv2 -g 8"},
};

class MediaFiles : public testing::TestWithParam<TFileCase>
{
protected:
  void SetUp() override
  {
    if (!TestHaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

TEST_P(MediaFiles, SeekAndStepGiveFFmpegsFramesByteForByte)
{
  const std::string file = MakeMedia(GetParam().Name, kSource + GetParam().Args);
  const std::vector<std::string> reference = FFmpegFrames(file, W, H);
  ASSERT_EQ(reference.size(), 30u);
  EXPECT_EQ(ProbeVideo(file)["nb_read_frames"], "30");

  TIEDirectShow ds;
  ds.SourceFileName = file;
  ds.GrabFrames = true;
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  ASSERT_EQ(ds.GetXTimeFormat(), tfFrame);
  EXPECT_EQ(ds.GetDuration(), 30);
  TIEBitmap b;
  // Backwards, forwards, across key frames, the first and the last.
  for (int n : {17, 3, 29, 0, 18, 19, 12, 11, 25}) {
    ASSERT_TRUE(ds.SetPosition(n)) << n;
    ds.GetSample(&b);
    ASSERT_EQ(b.GetWidth(), W);
    ASSERT_EQ(b.GetHeight(), H);
    EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
    EXPECT_TRUE(BitmapBGR(b) == reference[size_t(n)])
        << "frame " << n << ", off by up to " << MaxDiff(BitmapBGR(b), reference[size_t(n)]);
    EXPECT_EQ(ds.GetPosition(), n);
  }
  // Steps give the next frames.
  ASSERT_TRUE(ds.SetPosition(6));
  for (int n = 7; n <= 9; ++n) {
    ASSERT_TRUE(ds.Step(1));
    ds.GetSample(&b);
    EXPECT_TRUE(BitmapBGR(b) == reference[size_t(n)]) << "step to " << n;
  }
  // In media time: frame 21 starts at 2.1 s.
  ds.SetXTimeFormat(tfTime);
  EXPECT_EQ(ds.GetDuration(), 30000000);
  ASSERT_TRUE(ds.SetPosition(21000000));
  ds.GetSample(&b);
  EXPECT_TRUE(BitmapBGR(b) == reference[21]);
  EXPECT_FALSE(ds.SetPosition(31000000)); // past the end
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<TFileCase>& i) {
                           std::string s = i.param.Name;
                           for (char& c : s)
                             c = std::isalnum(uint8_t(c)) ? c : '_';
                           return s;
                         });

class MediaIndex : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!TestHaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // Red of the frame = its index x 10; H.264 keeps it within a few levels.
  static std::string IndexFile(const std::string& Name, const std::string& Codec)
  {
    return MakeMedia(Name, "-f lavfi -i color=c=black:s=32x32:r=10:d=2.5,format=rgb24,geq=r='N*10':g=0:b=0 " +
                               Codec);
  }
  static int Red(TIEBitmap& B) { return static_cast<const uint8_t*>(B.GetScanLine(16))[16 * 3 + 2]; }
};

TEST_F(MediaIndex, SeeksBothWaysReadTheFrameIndexBack)
{
  for (const char* codec :
       {"-c:v rawvideo -pix_fmt bgr24", "-c:v libx264 -g 6 -bf 2 -pix_fmt yuv444p -crf 1"}) {
    const std::string file =
        IndexFile(std::string(codec).find("264") != std::string::npos ? "idx.mp4" : "idx.avi", codec);
    TVavevOdIO io(nullptr);
    ASSERT_EQ(io.OpenMediaFile(file), 25) << codec;
    ASSERT_TRUE(io.IsOpenMediaFile());
    EXPECT_EQ(io.Params()->WIDTH, 32);
    for (int n : {24, 0, 13, 7, 8, 22, 1}) {
      io.LoadFromMediaFile(n);
      ASSERT_FALSE(io.Aborting) << n;
      EXPECT_NEAR(Red(*io.IEBitmap()), n * 10, 3) << codec << " frame " << n;
      EXPECT_EQ(io.Params()->IMAGEINDEX, n);
    }
    EXPECT_EQ(io.Params()->MEDIAFILE_FRAMEDELAYTIME, 10);
    io.CloseMediaFile();
    EXPECT_FALSE(io.IsOpenMediaFile());
  }
}

TEST_F(MediaIndex, OpenMediaFileCountsFramesAndDelay)
{
  // 10 s at 25 frames per second.
  const std::string file = MakeMedia(
      "ten.mp4", "-f lavfi -i testsrc2=size=32x32:rate=25:duration=10 -c:v libx264 -preset ultrafast");
  TVavevOdIO io(nullptr);
  EXPECT_EQ(io.OpenMediaFile(file), 250);
  EXPECT_EQ(io.Params()->MEDIAFILE_FRAMECOUNT, 250);
  io.LoadFromMediaFile(249);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->MEDIAFILE_FRAMEDELAYTIME, 4);
  EXPECT_EQ(IEGetFileFramesCount(file), 250);
  EXPECT_EQ(IEGetFileFramesCount(IndexFile("idx.avi", "-c:v rawvideo -pix_fmt bgr24")), 25);
}

// A small file's frames decode on the opening thread: slice threads would cost its opening more
// than its frames cost to decode (each must have run before the decoder opens). The streaming
// thread, too, waits for Run.
TEST_F(MediaIndex, OpeningASmallFileStartsNoThreads)
{
  const std::string file = MakeMedia(
      "ten.mp4", "-f lavfi -i testsrc2=size=32x32:rate=25:duration=10 -c:v libx264 -preset ultrafast");
  auto threads = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  TVavevOdIO io(nullptr);
  ASSERT_EQ(io.OpenMediaFile(file), 250); // FFmpeg loaded and set up
  io.CloseMediaFile();
  const int before = threads();
  ASSERT_EQ(io.OpenMediaFile(file), 250);
  io.LoadFromMediaFile(100);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(threads(), before);
  io.CloseMediaFile();
}

TEST_F(MediaIndex, FramesOutsideTheFileLeaveTheImageAsItWas)
{
  const std::string file = IndexFile("idx.avi", "-c:v rawvideo -pix_fmt bgr24");
  TVavevOdIO io(nullptr);
  ASSERT_EQ(io.OpenMediaFile(file), 25);
  io.LoadFromMediaFile(5);
  ASSERT_EQ(Red(*io.IEBitmap()), 50);
  for (int bad : {25, -1, INT32_MIN, INT32_MAX}) {
    io.LoadFromMediaFile(bad);
    EXPECT_TRUE(io.Aborting) << bad;
    EXPECT_EQ(Red(*io.IEBitmap()), 50) << bad;
  }
}

TEST_F(MediaIndex, UnreadableFilesGiveNoGraph)
{
  const std::string junk = MediaTestDir() + "junk.mp4";
  {
    std::ofstream out(junk, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245 + 12345;
      out.put(char(x >> 24));
    }
  }
  for (const std::string& f : {junk, MediaTestDir() + "missing.avi", std::string()}) {
    TIEDirectShow ds;
    ds.SourceFileName = f;
    ds.GrabFrames = true;
    ds.Connect();
    EXPECT_FALSE(ds.GetGraphCreated()) << f;
    TVavevOdIO io(nullptr);
    EXPECT_EQ(io.OpenMediaFile(f), 0);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastErrorText().empty());
    EXPECT_EQ(IEGetFileFramesCount(f), 0);
  }
}

// A playlist on the disk reads its segments from the disk, never from the network: a folder of
// downloaded files shown in a thumbnail view must not make the program fetch addresses named in
// them.
TEST_F(MediaIndex, PlaylistsOnTheDiskReachNoNetwork)
{
  const std::string seg =
      MakeMedia("seg.ts", "-f lavfi -i testsrc2=size=32x32:rate=10:duration=1 -c:v mpeg2video -f mpegts");
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto playlist = [](const std::string& Name, const std::string& Segment) {
    const std::string path = MediaTestDir() + Name;
    std::ofstream(path) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                        << Segment << "\n#EXT-X-ENDLIST\n";
    return path;
  };
  const std::string local = playlist("local.m3u8", seg);
  const std::string remote =
      playlist("remote.m3u8", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/seg.ts");
  {
    TVavevOdIO io(nullptr);
    EXPECT_EQ(io.OpenMediaFile(local), 10);
    io.LoadFromMediaFile(3);
    EXPECT_FALSE(io.Aborting);
  }
  {
    TVavevOdIO io(nullptr);
    EXPECT_EQ(io.OpenMediaFile(remote), 0);
    EXPECT_TRUE(io.Aborting);
  }
  EXPECT_EQ(IEGetFileFramesCount(remote), 0);
  const int peer = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "the remote playlist's segment was fetched";
  if (peer >= 0) ::close(peer);
  ::close(listener);
}
} // namespace

namespace {
// Frames large enough for the converter's slice threads and the banded row copy, too.
TEST_F(MediaIndex, LargeFramesConvertByteForByte)
{
  for (const char* pix : {"yuv420p", "yuv422p"}) {
    const std::string file =
        MakeMedia(std::string("large-") + pix + "-640.mkv",
                  std::string("-f lavfi -i testsrc2=size=640x576:rate=10:duration=0.6 -c:v "
                              "libx264 -g 3 -pix_fmt ") +
                      pix);
    const auto reference = FFmpegFrames(file, 640, 576);
    ASSERT_EQ(reference.size(), 6u);
    TIEDirectShow ds;
    ds.SourceFileName = file;
    ds.GrabFrames = true;
    ds.Connect();
    ds.Pause();
    ds.SetXTimeFormat(tfFrame);
    TIEBitmap b;
    for (int n : {5, 1}) {
      ASSERT_TRUE(ds.SetPosition(n));
      ds.GetSample(&b);
      EXPECT_TRUE(BitmapBGR(b) == reference[size_t(n)]) << pix << " frame " << n;
    }
  }
}
} // namespace

namespace {
// Absurd arguments in both time formats: refused, the grabber's frame and the bitmap kept.
TEST_F(MediaIndex, ExtremeArgumentsAreRefusedAndChangeNothing)
{
  const std::string file = IndexFile("idx.avi", "-c:v rawvideo -pix_fmt bgr24");
  TIEDirectShow ds;
  ds.SourceFileName = file;
  ds.GrabFrames = true;
  ds.Connect();
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  ASSERT_TRUE(ds.SetPosition(4));
  TIEBitmap b;
  for (TIETimeFormat f : {tfFrame, tfTime}) {
    ds.SetXTimeFormat(f);
    for (int64_t v : {INT64_MIN, int64_t(-1), INT64_MAX, INT64_MAX - 500})
      EXPECT_FALSE(ds.SetPosition(v)) << v;
    EXPECT_EQ(ds.ConvertTimeFormat(INT64_MAX, tfFrame, tfTime) != 0, true); // saturates, no overflow trap
  }
  ds.SetXTimeFormat(tfFrame);
  EXPECT_FALSE(ds.Step(INT32_MAX));
  EXPECT_FALSE(ds.Step(0));
  EXPECT_FALSE(ds.Step(INT32_MIN));
  for (double r : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    ds.SetRate(r);
    EXPECT_EQ(ds.GetRate(), 1.0) << r;
  }
  // An out-of-range seek is no decode failure: the frame that was cued stays.
  ds.GetSample(&b);
  EXPECT_EQ(static_cast<const uint8_t*>(b.GetScanLine(16))[16 * 3 + 2], 40);
  int32_t code = 0;
  EXPECT_FALSE(ds.GetEventCode(code));
}
} // namespace

namespace {
// Widths that are no multiple of the converter's vector width: its writes past a row's end
// must land in slack of its own, not in the neighbouring row or past the bitmap.
TEST_F(MediaIndex, OddWidthsConvertByteForByte)
{
  struct TCase
  {
    const char* Name;
    int W, H;
    const char* Pix;
  };
  for (const TCase& c : {TCase{"odd-420.mkv", 42, 30, "yuv420p"}, TCase{"odd-444.mkv", 38, 26, "yuv444p"},
                         TCase{"odd-422.mkv", 10, 4, "yuv422p"}}) {
    const std::string file =
        MakeMedia(c.Name, "-f lavfi -i testsrc2=size=" + std::to_string(c.W) + "x" + std::to_string(c.H) +
                              ":rate=10 -frames:v 3 -c:v libx264 -pix_fmt " + c.Pix);
    const auto reference = FFmpegFrames(file, c.W, c.H);
    ASSERT_EQ(reference.size(), 3u) << c.Name;
    TIEDirectShow ds;
    ds.SourceFileName = file;
    ds.GrabFrames = true;
    ds.Connect();
    ds.Pause();
    ds.SetXTimeFormat(tfFrame);
    for (int n : {2, 0}) {
      ASSERT_TRUE(ds.SetPosition(n));
      TIEBitmap b;
      ds.GetSample(&b);
      EXPECT_TRUE(BitmapBGR(b) == reference[size_t(n)]) << c.Name << " frame " << n;
    }
  }
}
} // namespace

namespace {
// Files that end before their headers say: cut short (the AVI's index and the Matroska file's
// cues gone with the tail), and an AVI of 50 frames whose headers claim a million. The count
// goes no further than the frames that are there, and a frame past the last one that decodes is
// a failure that says so, the image and its index as they were.
TEST_F(MediaIndex, FilesEndingBeforeTheirHeadersSayStopAtTheirLastFrame)
{
  const std::string fifty =
      MakeMedia("fifty.avi", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -c:v mjpeg -q:v 3");
  const std::string h264 =
      MakeMedia("fifty.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -c:v libx264 -g 10 -bf 2");
  std::ifstream in(fifty, std::ios::binary);
  std::string avi((std::istreambuf_iterator<char>(in)), {});
  std::ifstream inMkv(h264, std::ios::binary);
  const std::string mkv((std::istreambuf_iterator<char>(inMkv)), {});
  const auto write = [](const std::string& Name, const std::string& Bytes) {
    std::ofstream(MediaTestDir() + Name, std::ios::binary) << Bytes;
    return MediaTestDir() + Name;
  };
  const std::string cutAvi = write("cut.avi", avi.substr(0, avi.size() / 2));
  const std::string cutMkv = write("cut.mkv", mkv.substr(0, mkv.size() * 2 / 3));
  for (const char* chunk : {"avih", "strh"}) {
    const size_t at = avi.find(chunk);
    ASSERT_NE(at, std::string::npos);
    avi.replace(at + 8 + (chunk[0] == 'a' ? 16 : 32), 4, "\x40\x42\x0f\x00", 4); // 1,000,000
  }
  const std::string claims = write("claims.avi", avi);

  for (const std::string& file : {claims, cutAvi, cutMkv}) {
    const std::vector<std::string> reference = FFmpegFrames(file, 64, 48);
    ASSERT_GT(reference.size(), 5u) << file;
    TVavevOdIO io(nullptr);
    const int32_t frames = io.OpenMediaFile(file);
    EXPECT_LE(frames, int32_t(reference.size()) + 1) << file;
    EXPECT_GE(frames, int32_t(reference.size()) - 1) << file;
    if (file == claims) {
      EXPECT_EQ(frames, 50);
      TVavevOdIO avi(nullptr);
      EXPECT_EQ(avi.OpenAVIFile(file), 50);
      EXPECT_EQ(IEGetFileFramesCount(file), 50);
    }
    // Every frame up to the count is ffmpeg's, or past the last one: then the count drops to it.
    int32_t read = 0;
    for (int32_t n = 0; n < io.Params()->MEDIAFILE_FRAMECOUNT; ++n, ++read) {
      io.LoadFromMediaFile(n);
      if (io.Aborting) {
        EXPECT_NE(io.LastErrorText().find("past the last frame"), std::string::npos)
            << file << ": " << io.LastErrorText();
        EXPECT_EQ(io.Params()->MEDIAFILE_FRAMECOUNT, n) << file;
        break;
      }
      ASSERT_LT(size_t(n), reference.size()) << file;
      EXPECT_LE(MaxDiff(BitmapBGR(*io.IEBitmap()), reference[size_t(n)]), 0) << file << " frame " << n;
    }
    EXPECT_GE(read, int32_t(reference.size()) - 1) << file;
    io.LoadFromMediaFile(3);
    ASSERT_FALSE(io.Aborting) << file;
    const std::string third = BitmapBGR(*io.IEBitmap());
    for (int32_t past : {read, read + 5, 55, frames + 1, 999999}) {
      io.LoadFromMediaFile(past);
      EXPECT_TRUE(io.Aborting) << file << " frame " << past;
      EXPECT_NE(io.LastErrorText().find("past the last frame"), std::string::npos)
          << file << ": " << io.LastErrorText();
      EXPECT_EQ(io.Params()->IMAGEINDEX, 3) << file;
      EXPECT_TRUE(BitmapBGR(*io.IEBitmap()) == third) << file;
    }
  }
}
} // namespace
