// Capture from a lavfi test source registered as a device, into AVI and ASF files that ffprobe
// reads; playback to the end with its events; the view's 8025/8026 handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "imaging/acquire/iedshow.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/vavevodview.h"
#include "platform/system/sound.h"
#include "platform/ui/application.h"
#include "tests/media/media_fixture.h"
#include "tests/view/view_fixture.h"

namespace {
// Drives TIEDirectShow graphs from start to end and checks the outcome against ffmpeg and ffprobe,
// run as commands on the same material. A test picks a source and codecs, names an output file or
// turns on frame grabbing, then calls Connect and Run, and a capture calls Stop before its file is
// read. The fixture registers the shared test device and clears the registry after each test.
// WaitFor bridges Run and the checks, because a graph reports its end through queued events. With
// a view, posted messages pumped by Application->ProcessMessages take the place of that polling.
class Capture : public testing::Test
{
protected:
  void SetUp() override
  {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must cope
    // with no device having been registered.
    if (!TestHaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    // Two seconds at 10 frames a second give 20 frames of 160 x 120, the numbers the capture tests
    // expect back from ffprobe.
    IERegisterMediaDevice(
        mcVideoInput,
        TMediaDevice{"Test pattern", TMediaSource{"lavfi", "testsrc2=size=160x120:rate=10:duration=2", {}}});
  }
  // Also drops the devices that single tests register for themselves, so none shows up in the
  // lists of the next test.
  void TearDown() override { IEUnregisterMediaDevices(); }

  // Waits (at most 20 s) for Code among the graph's events; the events seen on the way.
  static std::vector<int32_t> WaitFor(TIEDirectShow& Ds, int32_t Code)
  {
    std::vector<int32_t> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On a timeout the list comes back without Code, so the caller's comparison fails instead of
    // the test hanging.
    while (std::chrono::steady_clock::now() < until) {
      int32_t c = 0;
      // The queue is emptied before Code is looked for, so events queued behind it are returned
      // too. A caller that compares the list with exactly {EC_COMPLETE} therefore also checks that
      // no error event came along.
      while (Ds.GetEventCode(c))
        seen.push_back(c);
      if (std::find(seen.begin(), seen.end(), Code) != seen.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }
};

// Ten MJPEG frames of 64 x 48, then ten of 96 x 80.
std::string SizeChangingAvi()
{
  const std::string a = MakeMedia("a.avi", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v mjpeg");
  const std::string b = MakeMedia("b.avi", "-f lavfi -i testsrc2=size=96x80:rate=10:duration=1 -c:v mjpeg");
  {
    // The inner block closes the list, and so flushes it to disk, before ffmpeg opens it.
    std::ofstream list(MediaTestDir() + "list.txt");
    list << "file '" << a << "'\nfile '" << b << "'\n";
  }
  // Stream copy keeps the packets as they were encoded, so the frame size really changes at frame
  // 10; encoding again would bring all frames to one size. The option -safe 0 lets the list name
  // files by absolute path.
  return MakeMedia("ab.avi", "-f concat -safe 0 -i " + MediaTestDir() + "list.txt -c copy");
}

struct TCaptureCase
{
  // Used both as the output's name and as the text searched for among the files left in the
  // folder.
  const char* File;
  const char* Codec; // FFmpeg's name of the encoder, as ffprobe reports the stream
};

TEST_F(Capture, TestSourceToAviAndAsfReadsBackInFFprobe)
{
  for (const TCaptureCase& c : {TCaptureCase{"cap.avi", "mjpeg"}, TCaptureCase{"cap.asf", "wmv2"}}) {
    TIEDirectShow ds;
    const int input = ds.GetVideoInputs()->IndexOf("Test pattern");
    ASSERT_GE(input, 0);
    ds.SetVideoInput(input);
    int codec = -1;
    // An encoder's FFmpeg name is in Source.Url, while the graph's codec list is searched by
    // friendly name, so the index is found by going from one to the other. It stays -1 if no
    // registered device has that encoder.
    for (const TMediaDevice& d : IEMediaDevices(mcVideoCodec))
      if (d.Source.Url == c.Codec) codec = ds.GetVideoCodecs()->IndexOf(d.FriendlyName);
    ASSERT_GE(codec, 0) << c.Codec;
    ds.SetVideoCodec(codec);
    const std::string out = MediaTestDir() + c.File;
    ds.OutputFileName = out;
    ds.Connect();
    ASSERT_TRUE(ds.GetGraphCreated());
    // The whole list is compared, so an extra piece, such as a grabber or an audio branch, fails
    // the test as much as a missing one.
    EXPECT_EQ(
        ds.GraphPieces(),
        (std::vector<std::string>{"source:lavfi", std::string("encoder:") + c.Codec,
                                  std::string("mux:") + (c.Codec == std::string("mjpeg") ? "avi" : "asf")}));
    ds.Run();
    EXPECT_EQ(ds.State(), gsRunning);
    const auto events = WaitFor(ds, EC_COMPLETE);
    EXPECT_EQ(events, std::vector<int32_t>{EC_COMPLETE});
    EXPECT_FALSE(std::filesystem::exists(out)) << "the file takes its name when the capture stops";
    // Stop has to come before the probe: until then nothing exists under the output name.
    ds.Stop();
    auto probe = ProbeVideo(out);
    EXPECT_EQ(probe["codec_name"], c.Codec);
    EXPECT_EQ(probe["width"], "160");
    EXPECT_EQ(probe["height"], "120");
    EXPECT_EQ(probe["nb_read_frames"], "20");
    // Nothing else is left beside it.
    int files = 0;
    // Matching on part of the name also counts a leftover whose name merely contains the output's,
    // such as a temporary file with a suffix. The two cases don't disturb each other, as neither
    // "cap.avi" nor "cap.asf" contains the other.
    for (const auto& e : std::filesystem::directory_iterator(MediaTestDir()))
      files += e.path().filename().string().find(c.File) != std::string::npos;
    EXPECT_EQ(files, 1);
  }
}

// A lossless encoder stores the source's pixels as they came, in the source's own format when it
// takes it (FFV1 takes 4:4:4, HuffYUV RGB, ZMBV 32-bit RGB), also at odd sizes: ffmpeg decodes the
// capture to exactly what it makes of the source itself.
TEST_F(Capture, LosslessEncodersCaptureEveryPixel)
{
  struct TCase
  {
    const char* Codec;
    const char* Format; // the source's pixel format, and the one the two are compared in
    const char* Size;
  };
  // The odd widths and heights exercise row padding and the rounding of halves, where a copy that
  // assumes even sizes would lose or shift pixels.
  for (const TCase& c : {TCase{"ffv1", "yuv444p", "161x121"}, TCase{"huffyuv", "rgb24", "161x121"},
                         TCase{"zmbv", "bgr0", "161x120"}}) {
    const std::string label = std::string(c.Codec) + " " + c.Size;
    SCOPED_TRACE(label);
    const std::string source =
        std::string("testsrc2=size=") + c.Size + ":rate=10:duration=1,format=" + c.Format;
    // The label joins codec and size, so each case finds its own device by name although those of
    // earlier cases stay registered until TearDown.
    IERegisterMediaDevice(mcVideoInput, TMediaDevice{label, TMediaSource{"lavfi", source, {}}});
    TIEDirectShow ds;
    ds.SetVideoInput(ds.GetVideoInputs()->IndexOf(label));
    for (const TMediaDevice& d : IEMediaDevices(mcVideoCodec))
      if (d.Source.Url == c.Codec) ds.SetVideoCodec(ds.GetVideoCodecs()->IndexOf(d.FriendlyName));
    // Stops the case if the loop above selected no encoder, since the pixel comparison would then
    // mean nothing.
    ASSERT_NE(ds.VideoCodecFilter, nullptr);
    ds.OutputFileName = MediaTestDir() + "lossless-" + c.Codec + "-" + c.Size + ".avi";
    ds.Connect();
    ASSERT_TRUE(ds.GetGraphCreated());
    ds.Run();
    EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
    ds.Stop();
    auto probe = ProbeVideo(ds.OutputFileName);
    EXPECT_EQ(probe["codec_name"], c.Codec);
    EXPECT_EQ(probe["width"] + "x" + probe["height"], c.Size);
    EXPECT_EQ(probe["nb_read_frames"], "10");
    // The fourth byte of bgr0 is padding with no picture in it, so that case is compared as bgr24;
    // the others are compared in the source's own format.
    const std::string compare =
        std::string(" -f rawvideo -pix_fmt ") + (std::string(c.Format) == "bgr0" ? "bgr24" : c.Format) + " -";
    // The source description is rendered afresh by ffmpeg. For ffv1 that is 161 x 121 x 3 = 58443
    // bytes a frame, 584430 for the ten.
    const std::string want = TestCommandOutput("ffmpeg -nostdin -v error -f lavfi -i " + source + compare);
    const std::string got =
        TestCommandOutput("ffmpeg -nostdin -v error -i '" + ds.OutputFileName + "'" + compare);
    // Two failed commands would both give empty output and compare equal, so the reference must
    // hold something first.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing hundreds of kilobytes of raw
    // pixels, as EXPECT_EQ would.
    EXPECT_TRUE(got == want) << "the capture is not the source, pixel for pixel";
  }
}

// A capture that loses a frame on the way (here the source's frames change size half-way) ends
// with EC_ERRORABORT and leaves no file: the one that was under the name stays as it was, and
// no partial file is left beside it.
TEST_F(Capture, AFailedCaptureLeavesNoFile)
{
  const std::string changing = SizeChangingAvi();
  // A folder of its own lets the count at the end cover all regular files in it, whatever name a
  // partial file might have.
  const std::string folder = MediaTestDir() + "failed/";
  std::filesystem::create_directories(folder);
  const std::string out = folder + "kept.avi";
  {
    // Closing the stream at the end of the block puts the old content on disk before the graph is
    // given the same name.
    std::ofstream old(out, std::ios::binary);
    old << "the file that was there";
  }
  TIEDirectShow ds;
  ds.SourceFileName = changing;
  for (const TMediaDevice& d : IEMediaDevices(mcVideoCodec))
    if (d.Source.Url == "ffv1") ds.SetVideoCodec(ds.GetVideoCodecs()->IndexOf(d.FriendlyName));
  ds.OutputFileName = out;
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  ds.Run();
  const auto events = WaitFor(ds, EC_ERRORABORT);
  // Only the presence of the error is required here; other events may come with it.
  EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
  ds.Stop();
  std::ifstream in(out, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == "the file that was there");
  int files = 0;
  // One regular file means just the old one is left, whose content was compared above.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Capture, GrabbedPlaybackEndsWithCompleteAndKeepsTheLastFrame)
{
  // 0.4 s at 50 frames a second gives 20 frames, stored as raw BGR so that the grabbed pixels can
  // be compared exactly with what ffmpeg decodes.
  const std::string file = MakeMedia(
      "play.avi", "-f lavfi -i testsrc2=size=64x48:rate=50:duration=0.4 -c:v rawvideo -pix_fmt bgr24");
  const auto reference = FFmpegFrames(file, 64, 48);
  ASSERT_EQ(reference.size(), 20u);
  TIEDirectShow ds;
  ds.SourceFileName = file;
  ds.GrabFrames = true;
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  EXPECT_FALSE(ds.GetEndOfStream());
  // At four times the speed the 20 frames take about 0.1 s instead of 0.4 s.
  ds.SetRate(4);
  EXPECT_EQ(ds.GetRate(), 4);
  ds.Run();
  EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
  EXPECT_TRUE(ds.GetEndOfStream());
  TIEBitmap b;
  ds.GetSample(&b);
  // The grabber still holds frame 19 after the end of the stream, so a sample can be taken once
  // playback is over.
  EXPECT_TRUE(BitmapBGR(b) == reference.back());
  int32_t code = 0;
  EXPECT_FALSE(ds.GetEventCode(code)); // none pending: false at once
  // A seek after the end plays on.
  ds.SetXTimeFormat(tfFrame);
  // Positions now count frames. The graph was never stopped, so the seek alone resumes playback
  // from frame 10, without another Run, and the end is reported a second time.
  ASSERT_TRUE(ds.SetPosition(10));
  EXPECT_FALSE(ds.GetEndOfStream());
  EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
  ds.Disconnect();
  EXPECT_FALSE(ds.GetGraphCreated());
  EXPECT_EQ(ds.State(), gsStopped);
}

// A file whose frames change size half-way: the graph refuses the first frame of the new size.
TEST_F(Capture, SizeChangeMidStreamIsAnErrorNotACrash)
{
  const std::string file = SizeChangingAvi();
  TIEDirectShow ds;
  ds.SourceFileName = file;
  ds.GrabFrames = true;
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  // Paused, the graph moves only by the seeks below, so it is known which frame the grabber should
  // hold.
  ds.Pause();
  ds.SetXTimeFormat(tfFrame);
  TIEBitmap bitmap;
  // Frame 5 lies in the 64 x 48 half, frames 0 to 9; frame 15, asked for below, lies in the 96 x
  // 80 half.
  ASSERT_TRUE(ds.SetPosition(5));
  ds.GetSample(&bitmap);
  EXPECT_EQ(bitmap.GetWidth(), 64);
  const std::string before = BitmapBGR(bitmap);
  EXPECT_FALSE(ds.SetPosition(15));
  // After the refused seek the grabber must still give the earlier frame, with its size and pixels
  // unchanged.
  ds.GetSample(&bitmap);
  EXPECT_EQ(bitmap.GetWidth(), 64);
  EXPECT_TRUE(BitmapBGR(bitmap) == before);
  int32_t code = 0;
  // Read without waiting: the error has to be in the queue by the time the failed SetPosition
  // returns.
  ASSERT_TRUE(ds.GetEventCode(code));
  EXPECT_EQ(code, EC_ERRORABORT);
}

// Files cut at every KiB: either no graph, or frames that decode, or an error event; the bitmap
// given to GetSample is never left half-written or resized to nonsense (a failed seek leaves it,
// or gives the whole frame the grabber held).
TEST_F(Capture, CutFilesFailCleanly)
{
  for (const char* name : {"h264.mp4", "mjpeg.avi"}) {
    // The first letter of the name picks the encoder. Both files hold 30 frames; the H.264 one has
    // B-frames and key frames at most 8 apart, so reaching a frame can mean decoding others around
    // it.
    const std::string src =
        MakeMedia(name, std::string("-f lavfi -i testsrc2=size=96x64:rate=10:duration=3 ") +
                            (name[0] == 'h' ? "-c:v libx264 -g 8 -bf 2 -pix_fmt yuv420p"
                                            : "-c:v mjpeg -pix_fmt yuvj420p -q:v 3"));
    std::ifstream in(src, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    const std::string cut = MediaTestDir() + "cut-" + name;
    // Starts with an empty file and stops short of the whole one: 2500 bytes would be tried at 0,
    // 1024 and 2048.
    for (size_t size = 0; size < whole.size(); size += 1024) {
      {
        std::ofstream out(cut, std::ios::binary | std::ios::trunc);
        out.write(whole.data(), std::streamsize(size));
      }
      TIEDirectShow ds;
      ds.SourceFileName = cut;
      ds.GrabFrames = true;
      ds.Connect();
      // Refusing a cut file outright is one of the accepted outcomes.
      if (!ds.GetGraphCreated()) continue;
      ds.Pause();
      ds.SetXTimeFormat(tfFrame);
      TIEBitmap bitmap(8, 8, ie8g);
      // Frame 29 is the last of the intact file and so the likeliest to be missing; going back to
      // 0 and on to 15 then shows whether the graph still seeks after a failure.
      for (int n : {29, 0, 15}) {
        const bool ok = ds.SetPosition(n);
        // Resets the bitmap to an 8 x 8 grey marker before each sample. Without it, a 96 x 64
        // frame from the previous round could pass for the result of this one.
        bitmap.Allocate(8, 8, ie8g);
        ds.GetSample(&bitmap);
        if (ok) {
          EXPECT_EQ(bitmap.GetWidth(), 96) << name << " cut at " << size;
        } else if (bitmap.GetWidth() != 8) {
          // A frame past the count the cut file has keeps the frame cued before, whole.
          EXPECT_EQ(bitmap.GetWidth(), 96) << name << " cut at " << size;
          EXPECT_EQ(bitmap.GetHeight(), 64) << name << " cut at " << size;
        } else {
          // Width 8 means GetSample wrote nothing, so the pixel format must still be the marker's
          // as well.
          EXPECT_EQ(bitmap.GetPixelFormat(), ie8g);
        }
      }
    }
  }
}

// Adds nothing to the fixture; it gives the tests that need a view a suite name of their own while
// keeping the ffmpeg check and the device clean-up.
class ViewMessages : public Capture
{
};

TEST_F(ViewMessages, NewFramesAndTheEndReachTheView)
{
  const std::string file = MakeMedia(
      "view.avi", "-f lavfi -i testsrc2=size=64x48:rate=50:duration=0.4 -c:v rawvideo -pix_fmt bgr24");
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 200, 150);
  TIEDirectShow* ds = view->GetVavevOdIO()->GetDShowParams();
  // Nothing was set by hand: the capture object obtained through the view already points at the
  // view's window and message ids.
  ASSERT_EQ(ds->NotifyWindow(), view->Handle());
  EXPECT_EQ(ds->NewFrameMessage(), IEM_DSHOWNEWFRAME);
  EXPECT_EQ(ds->EventMessage(), IEM_DSHOWEVENT);
  ds->SourceFileName = file;
  ds->GrabFrames = true;
  ds->Connect();
  ASSERT_TRUE(ds->GetGraphCreated());
  int frames = 0;
  std::vector<int32_t> events;
  // Samples are taken inside the handler, straight into the view's own bitmap, whose width is
  // checked at the end.
  view->OnDShowNewFrame = [&](TObject* Sender) {
    EXPECT_EQ(Sender, view);
    ++frames;
    ds->GetSample(view->GetIEBitmap());
  };
  view->OnDShowEvent = [&](TObject*) {
    int32_t code;
    // Empties the queue on each message, so that one message may stand for several events.
    while (ds->GetEventCode(code))
      events.push_back(code);
  };
  ds->SetRate(4);
  ds->Run();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (events.empty() && std::chrono::steady_clock::now() < until) {
    // Posted messages reach the handlers only when this thread pumps them; sleeping alone would
    // wait out the full 20 s.
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(events, std::vector<int32_t>{EC_COMPLETE});
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 20); // coalesced: never more messages than frames
  EXPECT_EQ(view->GetIEBitmap()->GetWidth(), 64);

  // Messages that arrive after the graph is gone fire nothing; nor do unknown ids.
  frames = 0;
  ds->Disconnect();
  // Three ids that must be ignored: that of a graph that exists but is disconnected, zero, and one
  // far from the graph's own.
  PostMessage(view->Handle(), IEM_DSHOWNEWFRAME, 0, ds->Id());
  PostMessage(view->Handle(), IEM_DSHOWNEWFRAME, 0, 0);
  PostMessage(view->Handle(), IEM_DSHOWNEWFRAME, 0, ds->Id() + 1000);
  // The handlers run within this call, so a wrongly delivered message would already be counted at
  // the check below.
  Application->ProcessMessages();
  EXPECT_EQ(frames, 0);
}

TEST_F(ViewMessages, AFreedGraphsPendingMessagesFireNothing)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 100, 100);
  int fired = 0;
  view->OnDShowNewFrame = [&](TObject*) { ++fired; };
  view->OnDShowEvent = [&](TObject*) { ++fired; };
  intptr_t id;
  {
    // The graph lives only in this block. Its messages are posted while it exists but pumped after
    // its destruction, the order in which a stale message could reach a dead object.
    TIEDirectShow ds;
    ds.SourceFileName = MakeMedia(
        "view.avi", "-f lavfi -i testsrc2=size=64x48:rate=50:duration=0.4 -c:v rawvideo -pix_fmt bgr24");
    ds.GrabFrames = true;
    ds.Connect();
    // Copied out, because the id is needed after the graph is gone.
    id = ds.Id();
    PostMessage(view->Handle(), IEM_DSHOWNEWFRAME, 0, id);
    PostMessage(view->Handle(), IEM_DSHOWEVENT, 0, id);
  }
  // Messages carry an id rather than a pointer, so a late one can be looked up and found to belong
  // to nothing.
  EXPECT_EQ(IEDirectShowFromId(id), nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(fired, 0);
}
} // namespace

namespace {
// Records what reaches the sound seam; nothing is played.
struct TRecordedSound
{
  // Guards Format and Samples, since the sink may be called from a different thread than the one
  // that reads the record.
  std::mutex Lock;
  TSoundFormat Format;
  // Channels interleaved, in the order written.
  std::vector<int16_t> Samples;
};

// Shares ownership of the record with the test, so what was heard can still be read after the
// graph has destroyed its sink.
class TRecordingSink : public TSoundSink
{
public:
  explicit TRecordingSink(std::shared_ptr<TRecordedSound> R) : F(std::move(R)) {}
  // Has to come before the first Write, which needs the channel count stored here.
  void Start(const TSoundFormat& Format) override
  {
    std::lock_guard<std::mutex> l(F->Lock);
    F->Format = Format;
  }
  void Write(const int16_t* Samples, size_t Frames) override
  {
    std::lock_guard<std::mutex> l(F->Lock);
    // A frame is one sample for each channel, so 100 stereo frames append 200 values.
    F->Samples.insert(F->Samples.end(), Samples, Samples + Frames * size_t(F->Format.Channels));
  }
  // Nothing is queued for playing, so there is nothing to wait for.
  void Drain() override {}
  void Flush() override {}

private:
  std::shared_ptr<TRecordedSound> F;
};

TEST_F(Capture, PlayFileAudioGoesToTheSoundSeam)
{
  const std::string file =
      MakeMedia("sound.mkv", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.5 -f lavfi -i "
                             "sine=frequency=440:sample_rate=8000:duration=0.5 -ac 2 "
                             "-c:v mjpeg -c:a pcm_s16le");
  auto recorded = std::make_shared<TRecordedSound>();
  // The factory is replaced for the whole process, so the previous one is kept and put back below.
  // The lambda holds the record by shared pointer, and any sink it makes appends to that same
  // record.
  const TSoundSinkFactory saved =
      SetSoundSinkFactory([recorded] { return std::make_unique<TRecordingSink>(recorded); });
  {
    // The graph is destroyed at the end of this block, before the old factory returns and the
    // record is read.
    TIEDirectShow ds;
    ds.SourceFileName = file;
    ds.GrabFrames = true;
    ds.PlayFileAudio = true;
    ds.Connect();
    ASSERT_TRUE(ds.GetGraphCreated());
    const auto pieces = ds.GraphPieces();
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), "audio:renderer"), pieces.end());
    // Playing eight times faster must not drop or resample sound: the recorded format and samples
    // are still compared with the file's own.
    ds.SetRate(8);
    ds.Run();
    EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
  }
  SetSoundSinkFactory(saved);
  std::lock_guard<std::mutex> l(recorded->Lock);
  EXPECT_EQ(recorded->Format.SampleRate, 8000);
  EXPECT_EQ(recorded->Format.Channels, 2);
  // The samples ffmpeg decodes, all of them, in order.
  const std::string pcm = TestCommandOutput("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -f s16le -");
  // Half a second at 8000 Hz is 4000 frames; with two channels of two bytes each that makes 16000
  // bytes.
  ASSERT_EQ(pcm.size(), 8000u * 2);
  // Equal sizes are required before memcmp, which would otherwise read past the shorter buffer.
  ASSERT_EQ(recorded->Samples.size() * 2, pcm.size());
  EXPECT_EQ(std::memcmp(recorded->Samples.data(), pcm.data(), pcm.size()), 0);
}
} // namespace

namespace {
// ffprobe's codec of the first audio stream.
std::string AudioCodec(const std::string& File)
{
  // The csv=p=0 format prints the bare codec name, without a section prefix. A file with no audio
  // stream gives an empty string.
  std::string s = TestCommandOutput(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + File + "'");
  // Strips the line ending ffprobe prints, so the result can be compared with a plain codec name.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

TEST_F(Capture, SoundFromAnAudioDeviceIsRecordedBesideThePicture)
{
  // As long as the test pattern, 2 s, so sound and picture end together.
  const std::string tone = "sine=frequency=440:sample_rate=8000:duration=2";
  IERegisterMediaDevice(mcAudioInput, TMediaDevice{"Test tone", TMediaSource{"lavfi", tone, {}}});
  struct TCase
  {
    const char* File;
    const char* Video;
    const char* Audio; // "" leaves the sound uncompressed
    const char* Expect;
  };
  for (const TCase& c :
       {TCase{"av.avi", "mjpeg", "", "pcm_s16le"}, TCase{"av.asf", "wmv2", "wmav2", "wmav2"}}) {
    SCOPED_TRACE(c.File);
    TIEDirectShow ds;
    ds.SetVideoInput(ds.GetVideoInputs()->IndexOf("Test pattern"));
    ds.SetAudioInput(ds.GetAudioInputs()->IndexOf("Test tone"));
    ASSERT_NE(ds.AudioInputFilter, nullptr);
    for (const TMediaDevice& d : IEMediaDevices(mcVideoCodec))
      if (d.Source.Url == c.Video) ds.SetVideoCodec(ds.GetVideoCodecs()->IndexOf(d.FriendlyName));
    for (const TMediaDevice& d : IEMediaDevices(mcAudioCodec))
      if (d.Source.Url == c.Audio) ds.SetAudioCodec(ds.GetAudioCodecs()->IndexOf(d.FriendlyName));
    ds.OutputFileName = MediaTestDir() + c.File;
    ds.Connect();
    ASSERT_TRUE(ds.GetGraphCreated());
    ds.Run();
    EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
    ds.Stop();
    EXPECT_EQ(ProbeVideo(ds.OutputFileName)["nb_read_frames"], "20");
    EXPECT_EQ(AudioCodec(ds.OutputFileName), c.Expect);
    const std::string heard =
        TestCommandOutput("ffmpeg -nostdin -v error -i '" + ds.OutputFileName + "' -map 0:a -f s16le -");
    const std::string played =
        TestCommandOutput("ffmpeg -nostdin -v error -f lavfi -i " + tone + " -f s16le -");
    // Two seconds of mono 16-bit sound at 8000 Hz are 2 x 8000 x 2 = 32000 bytes. The compressed
    // case below may differ by 8192 bytes, so 23808 to 40192 passes.
    ASSERT_EQ(played.size(), 32000u);
    if (std::string(c.Audio).empty()) {
      EXPECT_TRUE(heard == played); // uncompressed: every sample as the device gave it
    } else {
      // Whole frames, the last padded with silence, less the decoder's start-up delay.
      EXPECT_NEAR(double(heard.size()), double(played.size()), 2 * 4096.0);
    }
  }
}
} // namespace

namespace {
TEST_F(Capture, AFilesSoundIsReencodedIntoTheOutputWithAnAudioCodec)
{
  const std::string file =
      MakeMedia("sound.mkv", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.5 -f lavfi -i "
                             "sine=frequency=440:sample_rate=8000:duration=0.5 -ac 2 "
                             "-c:v mjpeg -c:a pcm_s16le");
  TIEDirectShow ds;
  ds.SourceFileName = file;
  // The file already holds MJPEG and PCM, but choosing both codecs sends picture and sound through
  // encoders into the new file.
  for (const TMediaDevice& d : IEMediaDevices(mcVideoCodec))
    if (d.Source.Url == "mjpeg") ds.SetVideoCodec(ds.GetVideoCodecs()->IndexOf(d.FriendlyName));
  for (const TMediaDevice& d : IEMediaDevices(mcAudioCodec))
    if (d.Source.Url == "pcm_s16le") ds.SetAudioCodec(ds.GetAudioCodecs()->IndexOf(d.FriendlyName));
  ds.OutputFileName = MediaTestDir() + "recoded.avi";
  ds.Connect();
  ASSERT_TRUE(ds.GetGraphCreated());
  ds.Run();
  EXPECT_EQ(WaitFor(ds, EC_COMPLETE), std::vector<int32_t>{EC_COMPLETE});
  ds.Stop();
  // 0.5 s at 25 frames a second is 12.5, which comes out as 13 frames.
  EXPECT_EQ(ProbeVideo(ds.OutputFileName)["nb_read_frames"], "13");
  EXPECT_EQ(AudioCodec(ds.OutputFileName), "pcm_s16le");
  const std::string in = TestCommandOutput("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -f s16le -");
  const std::string out =
      TestCommandOutput("ffmpeg -nostdin -v error -i '" + ds.OutputFileName + "' -map 0:a -f s16le -");
  // 4000 stereo frames of 16-bit samples: 4000 x 2 x 2 bytes.
  ASSERT_EQ(in.size(), 16000u);
  // PCM to PCM at the same rate loses nothing, so the sound must match byte for byte although it
  // was encoded again.
  EXPECT_TRUE(in == out);
}
} // namespace

namespace {
TEST_F(ViewMessages, TheCaptureObjectNotifiesTheViewAttachedNow)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 100, 100);
  TVavevOdIO io(nullptr);
  TIEDirectShow* ds = io.GetDShowParams();
  // With no view attached there is no window to notify, and the handle is 0.
  EXPECT_EQ(ds->NotifyWindow(), 0);
  io.SetAttachedVavevOd(view);
  // The capture object was made before the view was attached, so the window must follow the
  // attachment and not be fixed at creation.
  EXPECT_EQ(ds->NotifyWindow(), view->Handle());
  EXPECT_EQ(ds->EventMessage(), IEM_DSHOWEVENT);
  io.SetAttachedVavevOd(nullptr);
  EXPECT_EQ(ds->NotifyWindow(), 0);
  // Attaching and detaching must not replace the object, or pointers such as ds that callers hold
  // would go stale.
  EXPECT_EQ(io.GetDShowParams(), ds); // made once
}
} // namespace
