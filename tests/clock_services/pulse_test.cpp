// The default sink against a real sound server: a private PulseAudio daemon of our own (in the
// scratch folder, its outputs a null sink and a pipe the test reads, so nothing reaches a sound
// device) takes what the player writes. What the pipe sink plays must hold the file's samples
// unchanged, also when the player falls behind; pausing, recorded by parec from the null sink's
// monitor, must stop the sound at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "helpers.h"
#include "tests/support/dbus.h"
#include "tests/support/programs.h"

namespace {
class PulseServer : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!TestProgramOnPath("pulseaudio") || !TestProgramOnPath("parec") || !TestProgramOnPath("pactl"))
      GTEST_SKIP() << "pulseaudio or pulseaudio-utils is not installed";
    FRoot = Scratch("pulse");
    std::filesystem::remove_all(FRoot);
    std::filesystem::create_directories(FRoot + "/run");
    std::filesystem::permissions(FRoot + "/run", std::filesystem::perms::owner_all);
    FSocket = FRoot + "/run/native";
    FEnv = {{"HOME", FRoot},
            {"XDG_RUNTIME_DIR", FRoot + "/run"},
            {"XDG_CONFIG_HOME", FRoot + "/config"},
            {"PULSE_SERVER", "unix:" + FSocket},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    const int log = open((FRoot + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FDaemon = TestSpawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                         "--use-pid-file=no", "--log-target=stderr",
                         "--load=module-null-sink sink_name=probe rate=44100 channels=2",
                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + FSocket},
                        FEnv, log);
    close(log);
    ASSERT_TRUE(TestWaitUntil([&] { return Run("pactl info >/dev/null 2>&1") == 0; }))
        << TestReadFile(FRoot + "/daemon.log");
    FOldServer = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + FSocket).c_str(), 1);
    SetSoundSinkFactory({});
  }
  void TearDown() override
  {
    StopHearing();
    InstallRecordingSink();
    if (!FOldServer.empty()) setenv("PULSE_SERVER", FOldServer.c_str(), 1);
    TestKill(FRecorder);
    TestKill(FDaemon);
  }
  int Run(const std::string& Command)
  {
    std::string line;
    for (const auto& [name, value] : FEnv)
      line += name + "='" + value + "' ";
    return Shell(line + Command);
  }
  // Records the null sink as raw 16-bit stereo at 44.1 kHz into File until stopped.
  void Record(const std::string& File)
  {
    FRecorder = TestSpawn({"sh", "-c",
                           "exec parec --device=probe.monitor --raw --format=s16le --rate=44100 --channels=2 "
                           "--latency-msec=20 > '" +
                               File + "'"},
                          FEnv);
    ASSERT_TRUE(TestWaitUntil([&] { return Run("pactl list short source-outputs | grep -q .") == 0; }));
  }

  // Makes the default output a pipe sink timed by the system clock and reads what it plays. The
  // null sink's monitor cannot show a late player: when samples come after the stream ran dry,
  // the null sink rewinds the silence it had rendered ahead to play them at once, but its monitor
  // has passed that silence on already and drops as many of the new samples instead. The pipe
  // sink does not rewind: what it plays is the silence of the gap, then every sample.
  void Hear()
  {
    const std::string fifo = FRoot + "/heard.fifo";
    ASSERT_EQ(Run("pactl load-module module-pipe-sink sink_name=heard file='" + fifo +
                  "' format=s16le rate=44100 channels=2 use_system_clock_for_timing=yes >/dev/null"),
              0);
    ASSERT_EQ(Run("pactl set-default-sink heard"), 0);
    FPipe = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(FPipe, 0);
    // Six seconds of room: a sink that finds the pipe full drops what it plays.
    fcntl(FPipe, F_SETPIPE_SZ, 1 << 20);
    FReader = std::thread([this] {
      std::vector<char> buf(1 << 16);
      while (!FStopReading) {
        pollfd pfd{FPipe, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        const ssize_t n = read(FPipe, buf.data(), buf.size());
        if (n > 0) {
          std::lock_guard lock(FHeardLock);
          FHeard.insert(FHeard.end(), buf.begin(), buf.begin() + n);
        }
      }
    });
  }
  void StopHearing()
  {
    FStopReading = true;
    if (FReader.joinable()) FReader.join();
    if (FPipe >= 0) close(FPipe);
    FPipe = -1;
  }
  // What the pipe sink has played so far, as samples.
  std::vector<int16_t> Heard()
  {
    std::lock_guard lock(FHeardLock);
    std::vector<int16_t> s(FHeard.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), FHeard.data(), s.size() * 2);
    return s;
  }

  std::string FRoot, FSocket, FOldServer;
  std::vector<std::pair<std::string, std::string>> FEnv;
  pid_t FDaemon = -1, FRecorder = -1;
  int FPipe = -1;
  std::thread FReader;
  std::atomic<bool> FStopReading{false};
  std::mutex FHeardLock;
  std::vector<char> FHeard;
};

std::vector<int16_t> ReadSamples(const std::string& File, size_t Skip = 0)
{
  std::ifstream in(File, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() > Skip ? (bytes.size() - Skip) / 2 : 0);
  if (!s.empty()) std::memcpy(s.data(), bytes.data() + Skip, s.size() * 2);
  return s;
}

// S without its runs of at least Run zero samples.
std::vector<int16_t> WithoutSilentRuns(const std::vector<int16_t>& S, size_t Run)
{
  std::vector<int16_t> out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size();) {
    size_t j = i;
    while (j < S.size() && S[j] == 0)
      ++j;
    if (j - i < Run)
      out.insert(out.end(), S.begin() + static_cast<ptrdiff_t>(i), S.begin() + static_cast<ptrdiff_t>(j));
    if (j < S.size()) out.push_back(S[j]);
    i = j + 1;
  }
  return out;
}
} // namespace

// The default sink with the player's thread held up for Late before its Nth block.
class TLateSink : public TSoundSink
{
public:
  TLateSink(int Nth, std::chrono::milliseconds Late) : FNth(Nth), FLate(Late) {}
  void Start(const TSoundFormat& Format) override { FSink->Start(Format); }
  void Write(const int16_t* Samples, size_t Frames) override
  {
    if (++FWrites == FNth) std::this_thread::sleep_for(FLate);
    FSink->Write(Samples, Frames);
  }
  void Drain() override { FSink->Drain(); }
  void Flush() override { FSink->Flush(); }
  void Pause(bool Paused) override { FSink->Pause(Paused); }
  int64_t QueuedFrames() override { return FSink->QueuedFrames(); }

private:
  std::unique_ptr<TSoundSink> FSink = CreateDefaultSoundSink();
  int FWrites = 0, FNth;
  std::chrono::milliseconds FLate;
};

// The longest run of zero samples in S.
size_t LongestSilence(const std::vector<int16_t>& S)
{
  size_t best = 0, run = 0;
  for (int16_t v : S)
    best = std::max(best, run = v == 0 ? run + 1 : 0);
  return best;
}

TEST_F(PulseServer, TheFilesSamplesReachTheServerUnchanged)
{
  // Half a second of a stereo chord, at the sinks' own rate so nothing is resampled. Its waves
  // start at their peaks and it holds no zero sample, so silence around it is told from it.
  const std::string wav = Scratch("chord.wav");
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 0 25 sine 660 0 25 vol 0.5"),
            0);
  const std::vector<int16_t> sent = ReadSamples(wav, 44);
  ASSERT_EQ(sent.size(), 44100u);
  Hear();
  // On time; then held up after its third block for longer than the server's queue lasts, so the
  // stream runs dry and the rest of the chord comes late.
  for (int late : {0, 1500}) {
    SCOPED_TRACE(late);
    if (late)
      SetSoundSinkFactory([late] { return std::make_unique<TLateSink>(3, std::chrono::milliseconds(late)); });
    const size_t before = Heard().size();
    TSoundPlayer p(wav);
    // OnEnd runs on the player's thread just after the mode turns stopped.
    std::atomic<bool> ended = false;
    p.OnEnd = [&] { ended = true; };
    p.Play();
    ASSERT_TRUE(TestWaitUntil([&] { return p.Mode() == smStopped && ended; }));
    // A loaded machine may pass the last samples on well after the player has stopped.
    std::vector<int16_t> heard;
    TestWaitUntil([&] {
      heard = Heard();
      heard.erase(heard.begin(), heard.begin() + static_cast<ptrdiff_t>(before));
      const std::vector<int16_t> got = WithoutSilentRuns(heard, 64);
      return std::search(got.begin(), got.end(), sent.end() - 2000, sent.end()) != got.end();
    });
    // A gap the server fills while it waits (or while the machine is slow) is silence, which is
    // taken out; every sample of the file must be there, in order and unchanged.
    const std::vector<int16_t> got = WithoutSilentRuns(heard, 64);
    auto at = std::search(got.begin(), got.end(), sent.begin(), sent.begin() + 2000);
    ASSERT_NE(at, got.end()) << "the sound did not reach the server unchanged";
    ASSERT_GE(got.end() - at, static_cast<ptrdiff_t>(sent.size()));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), at));
    if (late) {
      // The late samples were delayed, not dropped: the chord holds a second of silence.
      auto first = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; });
      auto last = std::find_if(heard.rbegin(), heard.rend(), [](int16_t v) { return v != 0; }).base();
      EXPECT_GT(LongestSilence(std::vector<int16_t>(first, last)), 44100u * 2);
    }
  }
}

TEST_F(PulseServer, APausedPlayIsSilentAndResumesWhereItStopped)
{
  const std::string wav = Scratch("long.wav"), paused = FRoot + "/paused.raw",
                    resumed = FRoot + "/resumed.raw";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 8 sine 500 vol 0.5"), 0);
  TSoundPlayer p(wav);
  p.Play();
  ASSERT_TRUE(TestWaitUntil([&] { return p.PositionMs() >= 600; }));
  p.Pause();
  // The pause corks the stream; the monitor passes on late what the sink had rendered ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const int64_t position = p.PositionMs();
  Record(paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  TestKill(FRecorder);
  EXPECT_EQ(p.PositionMs(), position);
  const std::vector<int16_t> quiet = ReadSamples(paused);
  EXPECT_FALSE(quiet.empty()) << "the recorder got nothing";
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }))
      << "sound while paused";

  Record(resumed);
  p.Resume();
  ASSERT_TRUE(TestWaitUntil([&] { return p.PositionMs() >= position + 500; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TestKill(FRecorder);
  const std::vector<int16_t> loud = ReadSamples(resumed);
  EXPECT_GT(std::count_if(loud.begin(), loud.end(), [](int16_t v) { return v > 8000; }), 1000)
      << "no sound after resuming";
  p.Stop();
}
