// AVI files: what we write plays in ffprobe with the right count, size and rate; what ffmpeg
// writes from its test sources we read as ffmpeg decodes it; broken files give clear errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/graphic.h"
#include "platform/ui/avidialog.h"
#include "tests/core/tempdir.h"
#include "tests/support/magick.h"
#include "tests/support/programs.h"

namespace {
// ffprobe's view of the first video stream, key=value.
std::map<std::string, std::string> Probe(const std::string& File)
{
  std::map<std::string, std::string> m;
  // With -count_frames ffprobe reads the stream through, so nb_read_frames counts real frames and
  // not a number claimed by a header. nw=1 drops the section wrappers and leaves bare key=value
  // lines.
  std::istringstream in(TestCommandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt -of default=nw=1 '" +
      File + "'"));
  for (std::string l; std::getline(in, l);)
    if (const size_t eq = l.find('='); eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  // When ffprobe fails the map is empty, and the callers' at() throws, which fails the test.
  return m;
}

// Frame k of a test sequence: a colour per frame over a gradient.
void PaintFrame(TIEBitmap* b, int k)
{
  // For 64 x 48 frames 0 to 4 no channel wraps: red ends at 160 + 63 = 223, green at 200 - 120 =
  // 80, blue at 47 * 4 = 188. Neighbouring frames differ by 40 in red and 30 in green, a mean of
  // 70 / 3 = 23.3, so a frame read from the wrong index exceeds every tolerance used below.
  for (int y = 0; y < b->GetHeight(); ++y)
    for (int x = 0; x < b->GetWidth(); ++x)
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(40 * k + x), uint8_t(200 - 30 * k), uint8_t(y * 4)));
}

// Mean absolute difference per channel, on the 0 to 255 scale. b is read at a's coordinates, so it
// must be at least as large as a.
double MeanDiff(TIEBitmap* a, TIEBitmap* b)
{
  double sum = 0;
  for (int y = 0; y < a->GetHeight(); ++y)
    for (int x = 0; x < a->GetWidth(); ++x) {
      const TRGB p = a->GetPixels_ie24RGB(x, y), q = b->GetPixels_ie24RGB(x, y);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  return sum / (3.0 * a->GetWidth() * a->GetHeight());
}

struct Avi : testing::Test
{
  // Declared before io and so destroyed after it: a file io still has open is completed while the
  // directory exists.
  TPrivateTempDir dir;
  TVavevOdIO io{nullptr};
  void SetUp() override
  {
    if (!TestProgramOnPath("ffprobe") || !TestProgramOnPath("ffmpeg"))
      GTEST_SKIP() << "ffmpeg is not installed";
  }
  std::string WriteSequence(const std::string& Name, const std::string& Codec, int Frames, bool Gray = false)
  {
    const std::string path = dir.Path + Name;
    // CreateAVIFile gets no bitmap, so the frame size and format must be in Params first. The
    // frames saved below have the same size, as another one is refused.
    io.Params()->WIDTH = 64;
    io.Params()->HEIGHT = 48;
    io.Params()->BITSPERSAMPLE = 8;
    io.Params()->SAMPLESPERPIXEL = Gray ? 1 : 3;
    // No codec named: the compression dialog asks, and the user picks uncompressed frames.
    AVICompressorDialogHook = [](const std::vector<std::pair<std::string, std::string>>&,
                                 std::string& FourCC) {
      // A FourCC is four characters, so the short name is padded with a space.
      FourCC = "DIB ";
      return true;
    };
    io.CreateAVIFile(path, 25, Codec);
    // The hook is global, so it is taken back as soon as the file is created.
    AVICompressorDialogHook = nullptr;
    for (int k = 0; k < Frames; ++k) {
      io.IEBitmap()->Allocate(64, 48, ie24RGB);
      PaintFrame(io.IEBitmap(), k);
      // Converted after painting, because PaintFrame writes 24-bit pixels.
      if (Gray) io.IEBitmap()->ConvertToPixelFormat(ie8g);
      io.SaveToAVI();
      EXPECT_FALSE(io.Aborting) << io.LastErrorText();
    }
    EXPECT_FALSE(std::filesystem::exists(path)); // the file takes its name when complete
    io.CloseAVIFile();
    EXPECT_FALSE(io.Aborting) << io.LastErrorText();
    return path;
  }
};
} // namespace

TEST_F(Avi, FilesWePlayInFFprobeAndReadBack)
{
  const struct
  {
    const char* Codec;
    const char* Expect;
    // Uncompressed frames must come back exactly. The lossy codecs get some room, yet less than
    // the 23.3 between neighbouring frames.
    double Tolerance;
  } cases[] = {{"", "rawvideo", 0}, {"MJPG", "mjpeg", 6}, {"XVID", "mpeg4", 8}, {"MSVC", "msvideo1", 12}};
  for (const auto& c : cases) {
    const std::string file = WriteSequence(std::string("w") + c.Expect + ".avi", c.Codec, 5);
    const auto probe = Probe(file);
    EXPECT_EQ(probe.at("codec_name"), c.Expect) << c.Codec;
    EXPECT_EQ(probe.at("width"), "64");
    EXPECT_EQ(probe.at("height"), "48");
    EXPECT_EQ(probe.at("r_frame_rate"), "25/1");
    EXPECT_EQ(probe.at("nb_read_frames"), "5");
    TVavevOdIO in(nullptr);
    ASSERT_EQ(in.OpenAVIFile(file), 5) << in.LastErrorText();
    TIEBitmap expected(64, 48, ie24RGB);
    for (int k : {4, 0, 2, 3}) { // out of order: seeks back to key frames
      in.LoadFromAVI(k);
      ASSERT_FALSE(in.Aborting) << c.Codec << " frame " << k << ": " << in.LastErrorText();
      PaintFrame(&expected, k);
      EXPECT_LE(MeanDiff(in.IEBitmap(), &expected), c.Tolerance) << c.Codec << " frame " << k;
    }
    // 25 frames a second is 1000 / 25 = 40 ms a frame.
    EXPECT_EQ(in.Params()->AVI_FrameDelayTime, 40);
    in.CloseAVIFile();
  }
}

// A bitmap's pixels as top-down BGR rows without padding.
static std::string Rows24(TIEBitmap* B)
{
  TIEBitmap c;
  // Converts a copy: the lossless test calls this on a gray frame just before saving it, and
  // converting in place would make the file store 24-bit frames.
  c.Assign(B);
  c.ConvertToPixelFormat(ie24RGB);
  std::string s;
  for (int y = 0; y < c.GetHeight(); ++y)
    s.append(static_cast<const char*>(c.GetScanLine(y)), size_t(c.GetWidth()) * 3);
  return s;
}

// Lossless compressors keep every pixel at any width, colour or gray: stored in a format of the
// encoder's that loses nothing (RGB, never the YUV that rounds colours away), decoded by ffmpeg
// and by us to the very frames given.
TEST_F(Avi, LosslessCompressorsKeepEveryPixel)
{
  // Odd sizes bring out padding and chroma mistakes: a row is 33 * 3 = 99 bytes, no multiple of
  // four, and neither side can be halved evenly.
  constexpr int W = 33, H = 17, N = 3;
  const struct
  {
    const char* Codec;
    const char* Name;
    bool Gray; // 8-bit frames with a palette, which these encoders do not take
  } cases[] = {{"FFV1", "ffv1", false}, {"HFYU", "huffyuv", false}, {"ZMBV", "zmbv", false},
               {"MPNG", "png", false},  {"FFV1", "ffv1", true},     {"HFYU", "huffyuv", true}};
  // A fixed seed gives the same noise on every run. It is carried on through frames and cases, so
  // the pictures differ from each other.
  uint32_t seed = 7;
  for (const auto& c : cases) {
    const bool gray = c.Gray;
    const std::string path = dir.Path + c.Name + (gray ? "-gray" : "") + ".avi";
    const std::string what = path;
    io.Params()->WIDTH = W;
    io.Params()->HEIGHT = H;
    io.Params()->BITSPERSAMPLE = 8;
    io.Params()->SAMPLESPERPIXEL = gray ? 1 : 3;
    io.CreateAVIFile(path, 25, c.Codec);
    ASSERT_FALSE(io.Aborting) << what;
    std::vector<std::string> given;
    for (int k = 0; k < N; ++k) {
      io.IEBitmap()->Allocate(W, H, ie24RGB);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          seed = seed * 1103515245u + 12345u;
          // The top three bytes are used because the low bits of such a generator repeat after
          // short periods.
          io.IEBitmap()->SetPixels_ie24RGB(
              x, y, CreateRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
        }
      if (gray) io.IEBitmap()->ConvertToPixelFormat(ie8g);
      // Taken after the gray conversion, so the reference is what the encoder is really given.
      given.push_back(Rows24(io.IEBitmap()));
      io.SaveToAVI();
      ASSERT_FALSE(io.Aborting) << what << " frame " << k << ": " << io.LastErrorText();
    }
    io.CloseAVIFile();
    ASSERT_FALSE(io.Aborting) << what << ": " << io.LastErrorText();
    const std::string probe =
        TestCommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt "
                          "-of csv=p=0 '" +
                          path + "'");
    // rfind from position 0 is a "starts with" test. The comma ends the name, so a longer codec
    // name with the same start doesn't match.
    EXPECT_EQ(probe.rfind(std::string(c.Name) + ",", 0), 0u) << what << ": " << probe;
    EXPECT_EQ(probe.find(",yuv"), std::string::npos) << what << ": " << probe;
    // Raw bgr24 output is all frames one after another in unpadded rows, the layout Rows24 builds.
    const std::string raw =
        TestCommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
    // 33 * 17 * 3 = 1683 bytes a frame, 5049 for three. This must hold before the substr calls
    // below, which throw when they start past the end.
    ASSERT_EQ(raw.size(), size_t(W * H * 3 * N)) << what;
    TVavevOdIO in(nullptr), media(nullptr);
    ASSERT_EQ(in.OpenAVIFile(path), N) << what << ": " << in.LastErrorText();
    ASSERT_EQ(media.OpenMediaFile(path), N) << what << ": " << media.LastErrorText();
    // Last frame first, so each read goes back, which a codec that stores differences between
    // frames can't serve by just decoding on.
    for (int k = N - 1; k >= 0; --k) {
      // Compared inside EXPECT_TRUE, so a failure doesn't print two binary strings of 1683 bytes.
      EXPECT_TRUE(raw.substr(size_t(W * H * 3 * k), size_t(W * H * 3)) == given[size_t(k)])
          << what << ": ffmpeg's frame " << k;
      in.LoadFromAVI(k);
      ASSERT_FALSE(in.Aborting) << what << ": " << in.LastErrorText();
      EXPECT_TRUE(Rows24(in.IEBitmap()) == given[size_t(k)]) << what << ": our frame " << k;
      media.LoadFromMediaFile(k);
      ASSERT_FALSE(media.Aborting) << what << ": " << media.LastErrorText();
      EXPECT_TRUE(Rows24(media.IEBitmap()) == given[size_t(k)]) << what << ": the media engine's frame " << k;
    }
  }
}

TEST_F(Avi, GrayImagesAreStoredAsPaletteFrames)
{
  const std::string file = WriteSequence("gray.avi", "", 3, true);
  const auto probe = Probe(file);
  EXPECT_EQ(probe.at("pix_fmt"), "pal8");
  EXPECT_EQ(probe.at("nb_read_frames"), "3");
  TVavevOdIO in(nullptr);
  ASSERT_EQ(in.OpenAVIFile(file), 3);
  in.LoadFromAVI(2);
  TIEBitmap expected(64, 48, ie24RGB);
  PaintFrame(&expected, 2);
  // Through gray and back to 24 bits, the reference loses its colour as the stored frame did. What
  // remains is at most a rounding difference.
  expected.ConvertToPixelFormat(ie8g);
  expected.ConvertToPixelFormat(ie24RGB);
  EXPECT_LE(MeanDiff(in.IEBitmap(), &expected), 1.0);
}

TEST_F(Avi, FramesOfFilesFFmpegWritesMatchItsOwnDecoding)
{
  for (const char* codec : {"mjpeg", "rawvideo -pix_fmt bgr24", "msmpeg4v2"}) {
    const std::string file = dir.Path + "src.avi", ppm = dir.Path + "f.ppm";
    // The codec is left unquoted for the shell to split, as one entry carries its own -pix_fmt
    // option. Each pass reuses the same file names, hence -y.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 12 -c:v " +
                           std::string(codec) + " '" + file + "'")
                              .c_str()),
              0);
    // ffmpeg's n counts from 0, as IMAGEINDEX does, so both pick the eighth frame. The backslash
    // keeps the filter parser from taking the comma as the end of the filter.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file +
                           "' -vf 'select=eq(n\\,7)' -frames:v 1 -pix_fmt rgb24 '" + ppm + "'")
                              .c_str()),
              0);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = ReadPPM(ppm, w, h);
    ASSERT_EQ(w, 96);
    TIEBitmap theirs(96, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) {
        const uint8_t* p = &rgb[size_t(y * 96 + x) * 3];
        theirs.SetPixels_ie24RGB(x, y, CreateRGB(p[0], p[1], p[2]));
      }
    io.Params()->IMAGEINDEX = 7;
    io.LoadFromFile(file);
    ASSERT_FALSE(io.Aborting) << codec << ": " << io.LastErrorText();
    EXPECT_EQ(io.Params()->FILETYPE, ioAVI);
    EXPECT_EQ(io.Params()->AVI_FrameCount, 12);
    EXPECT_EQ(io.Params()->AVI_FrameDelayTime, 100);
    // LoadFromFile reads one frame and leaves no AVI open, unlike OpenAVIFile.
    EXPECT_FALSE(io.IsOpenAVI());
    EXPECT_LE(MeanDiff(io.IEBitmap(), &theirs), 2.0) << codec;
    EXPECT_EQ(IEGetFileFramesCount(file), 12);
  }
}

TEST_F(Avi, BrokenFilesAndBadRequestsAreClearErrors)
{
  const std::string good = WriteSequence("good.avi", "MJPG", 4);
  std::ifstream in(good, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string cut = dir.Path + "cut.avi", junk = dir.Path + "junk.avi";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  std::ofstream(junk, std::ios::binary) << "RIFF\x10\0\0\0AVI LIST garbage that is no AVI";
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  // A 5 x 5 marker: its width is checked after each failed load to show that the failure left the
  // bitmap alone.
  io.IEBitmap()->Allocate(5, 5, ie8g);

  EXPECT_EQ(io.OpenAVIFile(junk), 0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("junk.avi"), std::string::npos) << io.LastErrorText();
  // Nothing is open after the failed OpenAVIFile, yet the load still reports its end through
  // OnFinishWork.
  io.LoadFromAVI(0);
  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 5);

  ASSERT_GT(io.OpenAVIFile(good), 0);
  // The file holds frames 0 to 3, so 4 is the first index past the end.
  for (int bad : {4, -1}) {
    io.LoadFromAVI(bad);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 5);
  }
  // One load with nothing open and two with bad indexes; opening a file doesn't raise the event.
  EXPECT_EQ(finishes, 3);
  io.CloseAVIFile();

  // Neither the count nor the loads are asserted, as both depend on where the cut falls. The calls
  // just have to return.
  if (io.OpenAVIFile(cut) > 0) { // the index is gone: what can be read is read, the rest fails
    for (int k = 0; k < io.Params()->AVI_FrameCount; ++k)
      io.LoadFromAVI(k);
  }
  io.CloseAVIFile();
  io.LoadFromFile(junk);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(IEGetFileFramesCount(junk), 0);

  // A valid size is set again, so the unknown codec is the one thing wrong. It is reported by an
  // exception, not through Aborting, and leaves no file.
  io.Params()->WIDTH = 64;
  io.Params()->HEIGHT = 48;
  EXPECT_THROW(io.CreateAVIFile(dir.Path + "z.avi", 25, "ZZZZ"), EInvalidGraphic);
  EXPECT_FALSE(std::filesystem::exists(dir.Path + "z.avi"));
  io.SaveToAVI(); // nothing open
  EXPECT_TRUE(io.Aborting);
}

// A few KB whose headers claim 2^31 - 1 frames: the counts callers walk (the AVI reader's, the
// media engine's, the thumbnail view's frame list) stay within what the bytes can hold, and the
// real frames still read.
TEST_F(Avi, HeadersClaimingBillionsOfFramesAreHeldToTheFileSize)
{
  const std::string good = WriteSequence("claim.avi", "MJPG", 3);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Overwrites a 32-bit field in the first chunk of that name. A chunk starts with a four-byte
  // name and a four-byte size, so Field counts from 8 bytes after the name. The bytes are
  // 0x7FFFFFFF in little-endian order, and the file keeps its length.
  const auto patch = [&](const char* Chunk, size_t Field) {
    const size_t at = bytes.find(Chunk);
    ASSERT_NE(at, std::string::npos) << Chunk;
    bytes.replace(at + 8 + Field, 4, "\xff\xff\xff\x7f", 4);
  };
  patch("avih", 16); // total frames
  patch("strh", 32); // stream length
  const std::string file = dir.Path + "claims.avi";
  std::ofstream(file, std::ios::binary) << bytes;
  const auto limit = static_cast<int32_t>(bytes.size());

  // The index of the file's chunks tells the real count.
  EXPECT_EQ(io.OpenAVIFile(file), 3) << io.LastErrorText();
  io.LoadFromAVI(1);
  EXPECT_FALSE(io.Aborting) << io.LastErrorText();
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 64);
  io.LoadFromAVI(3); // past the real frames: a clear failure
  EXPECT_TRUE(io.Aborting);
  io.CloseAVIFile();
  EXPECT_EQ(IEGetFileFramesCount(file), 3);

  // Without the index (its tail cut off), the bytes still bound the count.
  const std::string cut = dir.Path + "claims-cut.avi";
  // The last "idx1" is taken, so the same four bytes turning up by chance in a frame's data don't
  // cut the file short.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.rfind("idx1"));
  const int32_t frames = io.OpenAVIFile(cut);
  EXPECT_GE(frames, 3) << io.LastErrorText();
  // Each frame needs at least a chunk header of 8 bytes, so 8000 bytes could hold 1000 frames at
  // most.
  EXPECT_LE(frames, limit / 8);
  EXPECT_LE(IEGetFileFramesCount(cut), limit);
}

TEST(AviHelpers, FourCCAndFrameCounts)
{
  // The first character is the lowest byte: M is 0x4D, J 0x4A, P 0x50, G 0x47.
  EXPECT_EQ(mmioFOURCC("MJPG"), 0x47504A4D);
  EXPECT_EQ(mmioFOURCC("DIB"), mmioFOURCC("DIB "));
  TPrivateTempDir dir;
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(4, 4, ie24RGB);
  io.SaveToFile(dir.Path + "x.png");
  // A still picture counts as one frame, where the unreadable AVI above gives 0.
  EXPECT_EQ(IEGetFileFramesCount(dir.Path + "x.png"), 1);
}

TEST_F(Avi, CallsInUnusualOrders)
{
  const std::string path = dir.Path + "left-open.avi";
  {
    TVavevOdIO w(nullptr);
    w.Params()->WIDTH = 32;
    w.Params()->HEIGHT = 16;
    w.CreateAVIFile(path, 10, "MJPG");
    w.IEBitmap()->Allocate(32, 16, ie24RGB);
    PaintFrame(w.IEBitmap(), 1);
    w.SaveToAVI();
    // The same bitmap saved twice makes two frames.
    w.SaveToAVI();
    w.IEBitmap()->Allocate(8, 8, ie24RGB); // another size: refused, the file stays sound
    w.SaveToAVI();
    EXPECT_TRUE(w.Aborting);
  } // the destructor completes the file
  // Two, not three: the refused 8 x 8 frame left nothing in the stream.
  EXPECT_EQ(Probe(path).at("nb_read_frames"), "2");
  // Closing with nothing open, even twice, must do no harm.
  io.CloseAVIFile();
  io.CloseAVIFile();
  io.IEBitmap()->Allocate(3, 3, ie24RGB);
  io.LoadFromAVI(0); // nothing open
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.OpenAVIFile(path), 2);
  io.SaveToAVI(); // open for reading, not writing
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.OpenAVIFile(path), 2); // opening again closes first
  io.LoadFromAVI(1);
  // The refused SaveToAVI had set Aborting, so this also shows that a later success clears it.
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 32);
}
