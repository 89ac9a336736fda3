// TIEDirectShow over a scripted graph and a scripted V4L2 kernel: how Connect lays out the
// path, what a missing graph does, frames copied into bitmaps, the capture device's formats,
// inputs, standards, tuner and controls, and the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "imaging/core/iebitmap.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"
#include "tests/dshow/dshow_fakes.h"
#include "tests/view/view_fixture.h"

namespace {
// Drives TIEDirectShow through its public calls and checks both its answers and what reached the
// fakes. The DShow fixture hands it two factories: one makes a TFakeGraph that writes to the
// shared log, the other wraps the shared card in a TFakeProxy, which forwards each call and does
// not own the card, so the card's state survives when the object closes its device. A test sets
// the choices first, calls Connect, and only then scripts the graph, because Connect creates it.
// Frames and events are fired by hand from the logged plan and arrive when the message queue is
// processed.
class TFakeProxy : public TV4L2Device
{
public:
  explicit TFakeProxy(TFakeV4L2* D) : F(D) {}
  int Ioctl(unsigned long R, void* A) override { return F->Ioctl(R, A); }
  const std::string& Path() const override { return F->Path(); }
  TFakeV4L2* F;
};

class DShow : public testing::Test
{
protected:
  // Declared before ds and so destroyed after it: a graph still alive in ds writes to the log from
  // its destructor.
  TFakeGraphLog log;
  // Borrowed from the unique_ptr handed to the object, so it dangles once that graph is freed; use
  // it only while the graph from the latest Connect lives.
  TFakeGraph* graph = nullptr; // the last one made
  TFakeV4L2 card;
  // Copied into each graph as it is made, so it must be set before Connect.
  bool buildOk = true;
  std::unique_ptr<TIEDirectShow> ds;

  void SetUp() override
  {
    IERegisterMediaDevice(mcVideoInput,
                          TMediaDevice{"Fake Capture Card", TMediaSource{"v4l2", "/dev/fakecam0", {}}});
    // Two devices share one name and differ only in their path, which is what the instance
    // argument of SetVideoInput has to tell apart.
    IERegisterMediaDevice(mcVideoInput, TMediaDevice{"Twin Cam", TMediaSource{"v4l2", "/dev/twin0", {}}});
    IERegisterMediaDevice(mcVideoInput, TMediaDevice{"Twin Cam", TMediaSource{"v4l2", "/dev/twin1", {}}});
    ds = Make();
  }
  void TearDown() override
  {
    // The object goes first, while the devices it was bound to are still registered. The registry
    // is emptied because it is shared between tests; otherwise the next SetUp would add to it and
    // the count of three inputs would no longer hold.
    ds.reset();
    IEUnregisterMediaDevices();
  }
  // Makes an object wired to this fixture. Both factories capture this, so the object must not
  // outlive the test. Objects made by one test share the log, and the latest Connect overwrites
  // the plan in it.
  std::unique_ptr<TIEDirectShow> Make()
  {
    auto d = std::make_unique<TIEDirectShow>();
    d->GraphFactory = [this] {
      auto g = std::make_unique<TFakeGraph>(log);
      g->BuildOk = buildOk;
      graph = g.get();
      return g;
    };
    d->DeviceFactory = [this](const std::string& Path) -> std::unique_ptr<TV4L2Device> {
      // Other paths get a null device, so the twin cameras can be chosen by name but not opened.
      return Path == card.Name ? std::make_unique<TFakeProxy>(&card) : nullptr;
    };
    return d;
  }
  // Chooses the card by name and connects, for tests that need a live capture graph.
  void UseCard()
  {
    ds->SetVideoInput(ds->GetVideoInputs()->IndexOf("Fake Capture Card"));
    ds->Connect();
    ASSERT_TRUE(ds->GetGraphCreated());
  }
};

// One row of the path table: the first three fields are the choices made, the others are what the
// connected object must then show.
struct TPathCase
{
  bool Codec, Grab;
  const char* Output;
  TMediaMuxer Muxer;
  bool Converter, Grabber, Null;
};

// The rows pin four rules. The colour converter exists exactly when there is no codec, the grabber
// needs frame grabbing and no codec, the null renderer ends the path exactly when there is no
// muxer, and the muxer follows the file's extension. The extension is matched in either case, so
// .AVI counts, while .mp4, a dot in a directory name and a plain name avi select nothing.
TEST_F(DShow, ConnectLaysOutThePathByCodecGrabberAndOutputName)
{
  const TPathCase cases[] = {
      {false, false, "", mmNone, true, false, true},
      {false, true, "", mmNone, true, true, true},
      {true, true, "", mmNone, false, false, true}, // a codec takes the grabber's place
      {false, true, "/tmp/out.AVI", mmAVI, true, true, false},
      {true, false, "/tmp/out.asf", mmASF, false, false, false},
      {true, false, "/tmp/out.mp4", mmNone, false, false, true},
      {true, false, "/tmp/dir.avi/out", mmNone, false, false, true},
      {true, false, "/tmp/avi", mmNone, false, false, true},
  };
  const int mjpeg = ds->GetVideoCodecs()->IndexOf("MJPEG (Motion JPEG)");
  // An index of -1 would mean no codec, and the codec rows would then test the wrong path.
  ASSERT_GE(mjpeg, 0);
  for (const TPathCase& c : cases) {
    SCOPED_TRACE(std::string(c.Output) + (c.Codec ? " codec" : "") + (c.Grab ? " grab" : ""));
    ds->SetVideoCodec(c.Codec ? mjpeg : -1);
    ds->GrabFrames = c.Grab;
    ds->OutputFileName = c.Output;
    ds->SourceFileName = "/tmp/in.mkv";
    // Connects again on an object that already has a graph from the second row on, so pieces of
    // the previous row must not linger.
    ds->Connect();
    ASSERT_TRUE(ds->GetGraphCreated());
    EXPECT_EQ(log.Plan.Muxer, c.Muxer);
    // Without a muxer the plan carries no output file, even where OutputFileName was set, as for
    // /tmp/out.mp4.
    EXPECT_EQ(log.Plan.OutputFile.empty(), c.Muxer == mmNone);
    EXPECT_EQ(log.Plan.VideoEncoder, c.Codec ? "mjpeg" : "");
    EXPECT_EQ(log.Plan.Grab, c.Grabber);
    EXPECT_EQ(ds->ColorConverterFilter != nullptr, c.Converter);
    EXPECT_EQ(ds->GrabberFilter != nullptr, c.Grabber);
    EXPECT_EQ(ds->SampleGrabber != nullptr, c.Grabber);
    EXPECT_EQ(ds->NullRendererFilter != nullptr, c.Null);
    EXPECT_EQ(ds->VideoCompression != nullptr, c.Codec);
    ASSERT_NE(ds->SourceFilter, nullptr);
    EXPECT_EQ(ds->SourceFilter->Name, "FileFilter");
    EXPECT_EQ(log.Plan.SourceFile, "/tmp/in.mkv");
  }
  // Disconnect keeps the choices, so Connect builds the same graph again.
  ds->Disconnect();
  EXPECT_TRUE(log.Destroyed);
  EXPECT_EQ(ds->SourceFilter, nullptr);
  // The last row chose a codec, and that choice outlives the graph, unlike the source filter,
  // which belongs to the connection.
  EXPECT_NE(ds->VideoCodecFilter, nullptr);
}

// The graph is made but its Build says no, so the object must drop it and every piece that goes
// with it. Later calls then answer neutral values and do not reach a graph.
TEST_F(DShow, AFailedBuildLeavesNoGraphAndEveryOperationDoesNothing)
{
  buildOk = false;
  ds->SourceFileName = "/tmp/in.avi";
  ds->GrabFrames = true;
  ds->Connect();
  EXPECT_FALSE(ds->GetGraphCreated());
  EXPECT_EQ(ds->SourceFilter, nullptr);
  EXPECT_EQ(ds->GrabberFilter, nullptr);
  EXPECT_EQ(ds->ColorConverterFilter, nullptr);
  EXPECT_EQ(ds->MediaControl, nullptr);
  ds->Run();
  ds->Pause();
  EXPECT_EQ(ds->State(), gsStopped);
  EXPECT_EQ(log.Runs + log.Pauses, 0);
  EXPECT_EQ(ds->GetDuration(), 0);
  EXPECT_EQ(ds->GetRate(), 0);
  EXPECT_FALSE(ds->SetPosition(5));
  EXPECT_FALSE(ds->Step(1));
  // Without a graph the stream counts as ended, so a loop that waits for the end finishes.
  EXPECT_TRUE(ds->GetEndOfStream());
  int32_t code = 7;
  EXPECT_FALSE(ds->GetEventCode(code));
  // The output keeps its old value when no event is returned.
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ds->GetXTimeFormat(), tfNone);
  TIEBitmap b(3, 3, ie8g);
  ds->GetSample(&b);
  // The bitmap keeps its size, since nothing was there to copy.
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_FALSE(ds->SaveGraph("/tmp/never-written.txt"));
}

TEST_F(DShow, TimeFormatsOtherThanTimeAndFrameAreRefused)
{
  ds->SourceFileName = "/tmp/in.avi";
  ds->Connect();
  ds->SetXTimeFormat(tfFrame);
  EXPECT_EQ(ds->GetXTimeFormat(), tfFrame);
  // Each refused format must leave the frame format set before it in force.
  for (TIETimeFormat f : {tfSample, tfField, tfByte, tfNone}) {
    ds->SetXTimeFormat(f);
    EXPECT_EQ(ds->GetXTimeFormat(), tfFrame);
  }
  // 25 is the fake's length in frames; in time units it would have answered 10000000, so the
  // format did reach the graph.
  EXPECT_EQ(ds->GetDuration(), 25);
  // 3 frames of 400000 each.
  EXPECT_EQ(ds->ConvertTimeFormat(3, tfFrame, tfTime), 1200000);
  // A format that cannot be converted gives 0, not the unchanged input.
  EXPECT_EQ(ds->ConvertTimeFormat(3, tfByte, tfTime), 0);
  EXPECT_EQ(ds->ConvertTimeFormat(3, tfNone, tfTime), 1200000); // none: the current format
}

// A 5 x 3 frame: rows of 15 bytes padded to 16.
std::vector<uint8_t> Frame5x3()
{
  // The padding byte of each row stays 0xEE, a value no pixel byte takes, since the largest is 34.
  std::vector<uint8_t> f(16 * 3, 0xEE);
  // Byte i of row k holds 10 * k + i, so the rows start at 0, 10 and 20 and a swapped row fails
  // the comparison.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 15; ++i)
      f[size_t(16 * k + i)] = uint8_t(10 * k + i);
  return f;
}

// GetSample has to reshape whatever it is given: a smaller or larger bitmap, another pixel format
// or another location ends up as 5 x 3 in 24 bits. A file-based bitmap must also leave the file
// location.
TEST_F(DShow, GetSampleFillsBitmapsOfEveryShapeAndPlace)
{
  ds->SourceFileName = "/tmp/in.avi";
  ds->GrabFrames = true;
  ds->Connect();
  // Set after Connect, because the graph is created there.
  graph->Format = {5, 3, 0};
  graph->Frame = Frame5x3();
  struct TCase
  {
    int W, H;
    TIEPixelFormat Format;
    TIELocation Location;
  };
  for (const TCase c :
       {TCase{5, 3, ie24RGB, ieMemory}, TCase{9, 9, ie8g, ieMemory}, TCase{5, 3, ie24RGB, ieFile},
        TCase{1, 1, ie1g, ieFile}, TCase{5, 3, ie24RGB, ieTBitmap}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " location " + std::to_string(c.Location));
    TIEBitmap b;
    b.SetLocation(c.Location);
    b.Allocate(c.W, c.H, c.Format);
    ds->GetSample(&b);
    ASSERT_EQ(b.GetWidth(), 5);
    ASSERT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
    EXPECT_NE(b.Location(), ieFile);
    // Bottom-up source: its first row is the bitmap's last.
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::memcmp(b.GetScanLine(2 - k), &graph->Frame[size_t(16 * k)], 15), 0) << "row " << k;
  }
  // A negative height: the rows come top-down.
  graph->Format = {5, -3, 0};
  TIEBitmap b;
  // This bitmap was never allocated, so GetSample gives it its size as well.
  ds->GetSample(&b);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(b.GetScanLine(k), &graph->Frame[size_t(16 * k)], 15), 0) << "row " << k;
}

// Each failure has to be found before the bitmap is resized, so the 2 x 2 grey bitmap shows at
// once if one is noticed too late.
TEST_F(DShow, NoFrameNoFormatOrAShortBufferLeaveTheBitmapAsItWas)
{
  ds->SourceFileName = "/tmp/in.avi";
  ds->GrabFrames = true;
  ds->Connect();
  graph->Format = {5, 3, 0};
  TIEBitmap b(2, 2, ie8g);
  ds->GetSample(&b); // no sample yet
  EXPECT_EQ(b.GetWidth(), 2);
  graph->Frame = Frame5x3();
  graph->HasFormat = false; // no video format
  ds->GetSample(&b);
  EXPECT_EQ(b.GetWidth(), 2);
  graph->HasFormat = true;
  const std::vector<uint8_t> frame = Frame5x3();
  // Three rows of 15 bytes padded to 16 need 48 bytes; 47 are offered.
  ds->BufferToTIEBitmap(frame.data(), int64_t(frame.size()) - 1, &b); // one byte short
  EXPECT_EQ(b.GetWidth(), 2);
  // A zero width, a height that cannot be negated in 32 bits, a negative width, and a size whose
  // byte count does not fit in 32 bits.
  for (TMediaVideoFormat f : {TMediaVideoFormat{0, 3, 0}, TMediaVideoFormat{5, INT32_MIN, 0},
                              TMediaVideoFormat{-5, 3, 0}, TMediaVideoFormat{INT32_MAX, INT32_MAX, 0}}) {
    graph->Format = f;
    ds->GetSample(&b);
    ds->BufferToTIEBitmap(frame.data(), int64_t(frame.size()), &b);
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_EQ(b.GetPixelFormat(), ie8g);
  }
  graph->Format = {5, 3, 0};
  ds->BufferToTIEBitmap(frame.data(), int64_t(frame.size()), &b);
  EXPECT_EQ(b.GetWidth(), 5);
  EXPECT_EQ(graph->Copies, 0); // a given buffer is used, the grabber is not asked
  // No expectation follows: a null bitmap must simply be ignored, and returning is the check.
  ds->BufferToTIEBitmap(frame.data(), int64_t(frame.size()), nullptr);
}

// Frames can arrive faster than a window handles them, so one message stands for all frames until
// the sample is fetched. Handling the message does not open the way for the next one; GetSample
// does.
TEST_F(DShow, NewFrameMessagesAreCoalescedUntilGetSample)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 100, 100);
  int fired = 0;
  view->OnDShowNewFrame = [&](TObject*) { ++fired; };
  // Has to come before Connect: the plan gets its new-frame callback only when a window is known,
  // as the quiet object below shows.
  ds->SetNotifyWindow(view->Handle(), IEM_DSHOWNEWFRAME, IEM_DSHOWEVENT);
  ds->SourceFileName = "/tmp/in.avi";
  ds->GrabFrames = true;
  ds->Connect();
  ASSERT_TRUE(log.Plan.OnNewFrame);
  // Ten frames before the queue is processed must arrive as one message.
  for (int i = 0; i < 10; ++i)
    log.Plan.OnNewFrame();
  Application->ProcessMessages();
  EXPECT_EQ(fired, 1);
  log.Plan.OnNewFrame();
  Application->ProcessMessages();
  EXPECT_EQ(fired, 1); // still waiting for GetSample
  TIEBitmap b;
  ds->GetSample(&b);
  log.Plan.OnNewFrame();
  Application->ProcessMessages();
  EXPECT_EQ(fired, 2);
  // Events are posted too, with the object's id.
  int events = 0;
  view->OnDShowEvent = [&](TObject*) { ++events; };
  log.Plan.OnEvent();
  Application->ProcessMessages();
  EXPECT_EQ(events, 1);
  // A graph connected without a notify window never announces frames.
  auto quiet = Make();
  quiet->SourceFileName = "/tmp/in.avi";
  quiet->GrabFrames = true;
  quiet->Connect();
  // The log now holds the plan of the quiet object, as both write to the same one.
  EXPECT_FALSE(log.Plan.OnNewFrame);
  EXPECT_EQ(quiet->GrabberCallback, nullptr);
  // Grabbing itself still works without a window; only the announcement is left out.
  EXPECT_NE(quiet->SampleGrabber, nullptr);
}

TEST_F(DShow, DevicesBindByNameAndInstance)
{
  TStringList* inputs = ds->GetVideoInputs();
  EXPECT_EQ(inputs->Count(), 3);
  const int twin = inputs->IndexOf("Twin Cam");
  // The second argument counts among the devices of the same name, from 0, so 1 picks the second
  // twin although IndexOf finds the first.
  ds->SetVideoInput(twin, 1);
  ASSERT_NE(ds->VideoInputFilter, nullptr);
  EXPECT_EQ(ds->VideoInputFilter->Source.Url, "/dev/twin1");
  ds->SetVideoInput(inputs->Count()); // beyond the list: nothing changes
  EXPECT_EQ(ds->VideoInputFilter->Source.Url, "/dev/twin1");
  ds->SetVideoInput(twin, 5); // no such instance
  EXPECT_EQ(ds->VideoInputFilter->Source.Url, "/dev/twin1");
  // -1 clears the choice, while an index past the end or a missing instance keeps it.
  ds->SetVideoInput(-1);
  EXPECT_EQ(ds->VideoInputFilter, nullptr);
  ds->SetVideoInput(INT32_MIN, INT32_MIN);
  EXPECT_EQ(ds->VideoInputFilter, nullptr);
  // Devices are opened only for what they answer; a V4L2 input becomes the plan's source.
  UseCard();
  EXPECT_EQ(log.Plan.VideoInput.Format, "v4l2");
  EXPECT_EQ(log.Plan.VideoInput.Url, "/dev/fakecam0");
  EXPECT_EQ(ds->VideoInputFilter->Name, "VideoCapture");
}

TEST_F(DShow, CaptureFormatsComeFromTheDevice)
{
  UseCard();
  // Two fixed YUYV sizes and one MJPEG range make three entries.
  ASSERT_EQ(ds->GetVideoFormatsCount(), 3);
  const TIEVideoFormat* f = ds->GetVideoFormats(0);
  EXPECT_EQ(f->Format, "YUY2");
  EXPECT_EQ(f->MaxWidth, 640);
  EXPECT_EQ(f->MinHeight, 480);
  // Width by height by 16 bits per pixel by 25 frames a second: 122880000.
  EXPECT_EQ(f->BitRate, 640 * 480 * 16 * 25);
  // The names follow the order of the table, not of the device, which lists PAL first.
  EXPECT_EQ(f->VideoStandard, "NTSC_M PAL_B");
  const TIEVideoFormat* m = ds->GetVideoFormats(2);
  EXPECT_EQ(m->Format, "MJPG");
  EXPECT_EQ(m->MinWidth, 160);
  EXPECT_EQ(m->MaxHeight, 1080);
  EXPECT_EQ(m->GranularityX, 16);
  EXPECT_EQ(m->GranularityY, 8);
  // A compressed format has no fixed size per pixel, so no rate is worked out.
  EXPECT_EQ(m->BitRate, 0);
  EXPECT_EQ(ds->GetVideoFormats(3), nullptr);
  EXPECT_EQ(ds->GetVideoFormats(-1), nullptr);
  // 1/25 s in units of 100 ns.
  EXPECT_EQ(ds->GetAverageTimePerFrame(), 400000);

  int w = 0, h = 0;
  std::string name;
  ds->GetCurrentVideoFormat(w, h, name);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(name, "YUY2");
  // Remembered so that the next call can be shown to build exactly one more graph.
  const int builds = log.Builds;
  ds->SetCurrentVideoFormat(320, 240, "MJPG");
  EXPECT_EQ(card.Width, 320u);
  EXPECT_EQ(card.Pixel, uint32_t(V4L2_PIX_FMT_MJPEG));
  // The stopped graph is built again with the demuxer told the same.
  EXPECT_EQ(log.Builds, builds + 1);
  EXPECT_EQ(log.Plan.VideoInput.Options["video_size"], "320x240");
  EXPECT_EQ(log.Plan.VideoInput.Options["input_format"], "mjpeg");
  // An unknown name sets the table's first subtype.
  ds->SetCurrentVideoFormat(320, 240, "NOPE");
  // The fallback reaches the device as well, so an unknown name changes its pixel format.
  EXPECT_EQ(card.Pixel, SubtypeFromName("CLPL"));
  ds->SetCurrentVideoFormat(0, -5, ""); // absurd sizes are refused before the device
  EXPECT_EQ(card.Width, 320u);
}

TEST_F(DShow, InputsTunerAndControlsGoToTheDevice)
{
  UseCard();
  ASSERT_EQ(ds->GetVideoInputSources()->Count(), 3);
  EXPECT_EQ(ds->GetVideoInputSources()->Strings(1), "S-Video");
  EXPECT_NE(ds->CrossbarFilter, nullptr);
  ds->SetInputSource(2);
  EXPECT_EQ(card.Input, 2);
  EXPECT_EQ(ds->GetInputSource(), 2);
  // Out of range, so the device must stay on input 2.
  ds->SetInputSource(7);
  EXPECT_EQ(card.Input, 2);

  // Channel 21 of the European table is 471.25 MHz: 7540 steps of 62.5 kHz.
  ds->SetVideoTunerChannel(21);
  EXPECT_EQ(card.Frequency, 7540u);
  EXPECT_EQ(ds->GetVideoTunerChannel(), 21);
  card.Std = V4L2_STD_NTSC_M; // the American table: channel 14 is 471.25 MHz too, 21 is 513.25
  card.TunerLow = true;
  ds->SetVideoTunerChannel(21);
  // 513.25 MHz in steps of 62.5 Hz is 8212000, because the tuner now reports the low capability.
  EXPECT_EQ(card.Frequency, 8212000u);
  ds->SetVideoTunerChannel(500); // no such channel
  // A channel missing from the table leaves the last good one in place.
  EXPECT_EQ(ds->GetVideoTunerChannel(), 21);
  EXPECT_TRUE(ds->TunerFindSignal());
  card.Signal = false;
  EXPECT_FALSE(ds->TunerFindSignal());

  const auto controls = IEV4L2Controls(card);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].Name, "Brightness");
  EXPECT_EQ(controls[0].Value, 128);
  EXPECT_TRUE(IEV4L2SetControl(card, V4L2_CID_BRIGHTNESS, 40));
  EXPECT_EQ(card.Controls[V4L2_CID_BRIGHTNESS], 40);

  // A device without a tuner or inputs has neither piece.
  card.HasTuner = false;
  // The pieces are found while connecting, so a change of the device shows only after another
  // Connect.
  ds->Connect();
  EXPECT_EQ(ds->Tuner, nullptr);
  EXPECT_EQ(ds->GetVideoTunerChannel(), 0);
  EXPECT_FALSE(ds->TunerFindSignal());
}

// With Endless set, the lists of formats, inputs and standards never report an end, so each reader
// needs a limit of its own. The test fails on a list that is too long, and on too many requests
// even if the lists stay short.
TEST_F(DShow, HostileDeviceAnswersAreBounded)
{
  card.Endless = true;
  card.Card = std::string(200, 'c');
  std::string name;
  ASSERT_TRUE(IEV4L2QueryCapture(card, name));
  // The field is full and has no terminator, so the reader must stop at its size instead of
  // searching for a 0.
  EXPECT_EQ(name.size(), 32u); // the field's size, without a terminator
  EXPECT_LE(IEV4L2Inputs(card).size(), 256u);
  EXPECT_LE(IEV4L2Formats(card).size(), 1024u);
  EXPECT_LE(IEV4L2Controls(card).size(), 2u); // the same control again ends the walk
  EXPECT_NE(IEV4L2Standards(card), 0u);
  EXPECT_LT(card.Log.size(), 20000u);
}

TEST_F(DShow, SaveGraphWritesTextAndKeepsAGoodFileOnFailure)
{
  // The process id keeps parallel runs apart, and the directory has to be empty for the file count
  // at the end.
  const std::string dir =
      std::filesystem::temp_directory_path().string() + "/dshow-save-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  ds->SourceFileName = "/tmp/in.avi";
  ds->Connect();
  ASSERT_TRUE(ds->SaveGraph(dir + "/g.txt"));
  std::ifstream in(dir + "/g.txt");
  std::string first, all;
  std::getline(in, first);
  EXPECT_EQ(first, "media graph 1");
  for (std::string l; std::getline(in, l);)
    all += l + "\n";
  EXPECT_NE(all.find("source-file=/tmp/in.avi\n"), std::string::npos);
  // The name comes from the fake graph's Pieces.
  EXPECT_NE(all.find("piece=fake\n"), std::string::npos);
  EXPECT_FALSE(ds->SaveGraph(dir + "/missing/g.txt"));
  EXPECT_FALSE(ds->SaveGraph(""));
  // One entry means that the failed saves left neither a partial file nor a temporary one behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(DShowTables, SubtypesStandardsAndPixelFormats)
{
  EXPECT_EQ(SubtypeName(SubtypeFromName("MJPG")), "MJPG");
  EXPECT_EQ(SubtypeName(SubtypeFromName("RGB24")), "RGB24");
  EXPECT_EQ(SubtypeName(SubtypeFromName("IA44")), "IA44");
  EXPECT_EQ(SubtypeName(0x12345678), "");
  // Unknown names share the entry that CLPL has, so a caller cannot tell them from that name.
  EXPECT_EQ(SubtypeFromName("nothing"), SubtypeFromName("CLPL"));
  EXPECT_EQ(VideoStandardText(0), "");
  // One name per set bit, from the lowest bit up, joined by spaces.
  EXPECT_EQ(VideoStandardText(0x1 | 0x10 | 0x100000), "NTSC_M PAL_B PAL_N_COMBO");
  EXPECT_EQ(VideoStandardText(0x8), ""); // a bit the table does not name
  // The two sets of bits are numbered differently, so each standard is translated on its own and
  // the results are combined.
  EXPECT_EQ(IEStandardFromV4L2(V4L2_STD_SECAM_L | V4L2_STD_PAL_Nc), 0x40000u | 0x100000u);
  EXPECT_EQ(SubtypeName(IESubtypeFromV4L2(V4L2_PIX_FMT_YUYV)), "YUY2");
  // The names differ for the same bytes: V4L2 names the order in memory, blue first, and the
  // DirectShow name for that layout is RGB24.
  EXPECT_EQ(SubtypeName(IESubtypeFromV4L2(V4L2_PIX_FMT_BGR24)), "RGB24");
  EXPECT_EQ(IEV4L2FromSubtype(SubtypeFromName("UYVY")), uint32_t(V4L2_PIX_FMT_UYVY));
}
} // namespace

namespace {
// A page exists only where the connected path has that piece. With true as the last argument the
// question is answered without a dialog, so nothing has to press a button here.
TEST_F(DShow, PropertyPagesExistWhereAPieceHasSettings)
{
  // Nothing connected yet: the graph is built first; a file graph's video input is its source.
  ds->SourceFileName = "/tmp/in.avi";
  ds->GrabFrames = true;
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietFilter, true));
  EXPECT_TRUE(ds->GetGraphCreated());
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietOutput, true));
  EXPECT_FALSE(ds->ShowPropertyPages(iepVideoInput, ietInput, true)); // a source has no input pin
  EXPECT_TRUE(ds->ShowPropertyPages(iepAudioInput, ietFilter, true));
  // A file graph without codecs has none of these four pieces.
  for (TIEPropertyPages p : {iepVideoCodec, iepAudioCodec, iepVideoInputSource, iepTuner})
    EXPECT_FALSE(ds->ShowPropertyPages(p, ietFilter, true)) << p;

  // Cleared so that the card, not the file, is the source when UseCard connects.
  ds->SourceFileName.clear();
  ds->SetVideoCodec(ds->GetVideoCodecs()->IndexOf("MJPEG (Motion JPEG)"));
  UseCard();
  for (TIEPropertyPages p : {iepVideoInput, iepVideoCodec, iepVideoInputSource, iepTuner})
    EXPECT_TRUE(ds->ShowPropertyPages(p, ietFilter, true)) << p;
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietOutput, true));
  EXPECT_FALSE(ds->ShowPropertyPages(iepAudioInput, ietFilter, true));
  EXPECT_FALSE(ds->ShowFilterPropertyPages(nullptr, true));
}

// Declared ahead because the timer's handler in AnswerNextDialog calls it before its definition.
void Answer(TForm* Form, int Value, const std::string& Button);

// Answers the next settings dialog: moves its first slider or list to Value and presses Button.
void AnswerNextDialog(int Value, const std::string& Button)
{
  // A global hook that stays set until it is replaced. The values are captured by copy, since the
  // timer fires after AnswerNextDialog has returned.
  IEDShowPropertyPagesShown = [Value, Button](TForm* Form) {
    // The answer comes from the dialog's own modal loop, as a user's would.
    auto* timer = new TTimer(Form);
    timer->SetInterval(1);
    timer->OnTimer = [Form, timer, Value, Button](TObject*) {
      // Stopped first, so that the answer is given once even if pressing the button runs the
      // message loop again.
      timer->SetEnabled(false);
      Answer(Form, Value, Button);
    };
  };
}

// Moves the first slider or list, whichever comes first among the controls, then presses the
// button with the given caption. The value is set before the button is pressed, because OK applies
// what the controls hold at that moment.
void Answer(TForm* Form, int Value, const std::string& Button)
{
  {
    for (int i = 0; i < Form->ControlCount(); ++i) {
      if (auto* bar = dynamic_cast<TTrackBar*>(Form->Controls(i))) {
        bar->SetPosition(Value);
        break;
      }
      if (auto* combo = dynamic_cast<TComboBox*>(Form->Controls(i))) {
        combo->SetItemIndex(Value);
        break;
      }
    }
    for (int i = 0; i < Form->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(Form->Controls(i)); b != nullptr && b->Caption() == Button)
        b->Click();
  }
}

// Each answer is armed before its dialog opens, as ShowPropertyPages returns only when the dialog
// has closed. Cancel must leave the device's 128, and the same move with OK must write 40.
TEST_F(DShow, PropertyDialogsApplyOnOkOnly)
{
  EnsureApplication();
  UseCard();
  AnswerNextDialog(40, "Cancel");
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietFilter, false));
  EXPECT_EQ(card.Controls[V4L2_CID_BRIGHTNESS], 128);
  AnswerNextDialog(40, "OK");
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietFilter, false));
  EXPECT_EQ(card.Controls[V4L2_CID_BRIGHTNESS], 40);
  EXPECT_EQ(card.Controls[V4L2_CID_AUTOGAIN], 1); // untouched settings are not sent
  AnswerNextDialog(1, "OK");
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInputSource, ietFilter, false));
  EXPECT_EQ(card.Input, 1);
  AnswerNextDialog(2, "OK"); // the third capture format: MJPEG up to 1920 x 1080
  EXPECT_TRUE(ds->ShowPropertyPages(iepVideoInput, ietOutput, false));
  EXPECT_EQ(card.Pixel, uint32_t(V4L2_PIX_FMT_MJPEG));
  // For a range of sizes the dialog takes the largest, here 1920.
  EXPECT_EQ(card.Width, 1920u);
  // Removed because the hook is global; otherwise a dialog in a later test would be answered by
  // this one.
  IEDShowPropertyPagesShown = nullptr;
}
} // namespace

// The frame and event messages' handlers stop, disconnect, reconnect or free the object whose
// message they handle; messages still queued fire nothing for a freed or disconnected one.
TEST_F(DShow, FrameHandlersThatStopDisconnectOrFreeTheGraph)
{
  enum TAct
  {
    actStop,
    actDisconnect,
    actReconnect,
    actFree
  };
  for (TAct act : {actStop, actDisconnect, actReconnect, actFree}) {
    SCOPED_TRACE(act);
    std::unique_ptr<TCustomControl> form;
    TVavevOdView* view = PlaceTestView(form, 100, 100);
    ds = Make();
    ds->SetNotifyWindow(view->Handle(), IEM_DSHOWNEWFRAME, IEM_DSHOWEVENT);
    ds->SourceFileName = "/tmp/in.avi";
    ds->GrabFrames = true;
    ds->Connect();
    ds->Run();
    graph->Format = {5, 3, 0};
    graph->Frame = Frame5x3();
    int frames = 0;
    const std::string tail(64, 't'); // held by the handler: freed with it if it goes too soon
    auto handler = [&, tail](TObject*) {
      ++frames;
      TIEBitmap b;
      ds->GetSample(&b);
      // Only the first call has a frame for certain: after a reconnect the new graph's Frame is
      // empty.
      if (frames == 1) {
        EXPECT_EQ(b.GetWidth(), 5);
      }
      switch (act) {
      case actStop:
        ds->Stop();
        break;
      case actDisconnect:
        ds->Disconnect();
        break;
      case actReconnect:
        ds->Disconnect();
        ds->Connect();
        break;
      case actFree:
        // Frees the object while its own message is being handled, so the code that sent the
        // message must not touch it afterwards.
        ds.reset();
        break;
      }
      EXPECT_EQ(tail.size(), 64u);
    };
    view->OnDShowNewFrame = handler;
    view->OnDShowEvent = handler;
    // Copied because a reconnect in the handler overwrites the plan in the log; these still belong
    // to the first graph.
    auto newFrame = log.Plan.OnNewFrame;
    auto event = log.Plan.OnEvent;
    newFrame();
    event(); // queued behind the frame: its object may be gone by then
    Application->ProcessMessages();
    // A disconnected graph's queued event fires nothing either.
    EXPECT_EQ(frames, act == actStop || act == actReconnect ? 2 : 1);
    // After a stop or a reconnect the object must still accept a frame; a freed object has nothing
    // left to ask.
    if (ds) {
      // The old callback belongs to the graph that was replaced, so the new plan's one is used.
      if (act == actReconnect) newFrame = log.Plan.OnNewFrame;
      if (ds->GetGraphCreated()) newFrame();
      Application->ProcessMessages();
    }
    // The object goes before the form, so it never holds the handle of a destroyed window.
    ds.reset();
    form.reset();
  }
  ds = Make();
}

// Negotiation with values outside every range: refused or clamped, never a crash or a
// conversion out of range.
TEST_F(DShow, OutOfRangeSettingsAreRefused)
{
  UseCard();
  // 0 is in range for several of these calls, so valid and refused settings alternate on one
  // object.
  const int32_t ints[] = {-1, INT32_MIN, INT32_MAX, 0};
  for (int32_t i : ints) {
    SCOPED_TRACE(i);
    ds->SetInputSource(i);
    ds->SetVideoTunerChannel(i);
    ds->SetVideoCodec(i);
    ds->GetVideoFormats(i);
    ds->SetCurrentVideoFormat(i, i, i == 0 ? "" : "no such format");
    ds->Step(i);
    ds->SetVideoInput(i, i);
    // A valid index with an odd instance, apart from the call above where both are out of range
    // together.
    ds->SetVideoInput(0, i);
  }
  const double reals[] = {0, -1, NAN, INFINITY, -INFINITY, 1e300};
  for (double r : reals) {
    SCOPED_TRACE(r);
    ds->SetRate(r);
    ds->SetVideoCodecQuality(r);
    // The fake graph would accept infinity itself, so this shows that TIEDirectShow filters it
    // out. The last value, 1e300, is finite.
    EXPECT_TRUE(std::isfinite(ds->GetRate()) && ds->GetRate() > 0) << "only finite positive rates are taken";
  }
  for (int64_t p : {INT64_MIN, INT64_MAX, int64_t(-1)})
    ds->SetPosition(p);
  ds->Disconnect();
  // After all the refused values the object must still connect, which UseCard asserts.
  UseCard();
}
