// The default sink against a real sound server: a private PulseAudio daemon of our own (in the
// scratch folder, its only output a null sink, so nothing reaches a sound device) takes what the
// player writes, and parec records the null sink's monitor. The recording must hold the file's
// samples unchanged, and pausing must stop the sound within the short server buffer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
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
    InstallRecordingSink();
    if (!FOldServer.empty())
      setenv("PULSE_SERVER", FOldServer.c_str(), 1);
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
                           "--latency-msec=20 > '" + File + "'"},
                          FEnv);
    ASSERT_TRUE(TestWaitUntil([&] { return Run("pactl list short source-outputs | grep -q .") == 0; }));
  }

  std::string FRoot, FSocket, FOldServer;
  std::vector<std::pair<std::string, std::string>> FEnv;
  pid_t FDaemon = -1, FRecorder = -1;
};

std::vector<int16_t> ReadSamples(const std::string& File, size_t Skip = 0)
{
  std::ifstream in(File, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() > Skip ? (bytes.size() - Skip) / 2 : 0);
  if (!s.empty())
    std::memcpy(s.data(), bytes.data() + Skip, s.size() * 2);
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
    if (j < S.size())
      out.push_back(S[j]);
    i = j + 1;
  }
  return out;
}
}  // namespace

TEST_F(PulseServer, TheFilesSamplesReachTheServerUnchanged)
{
  // Half a second of a stereo chord, at the null sink's own rate so nothing is resampled.
  const std::string wav = Scratch("chord.wav"), capture = FRoot + "/capture.raw";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 sine 660 vol 0.5"), 0);
  Record(capture);
  TSoundPlayer p(wav);
  bool ended = false;
  p.OnEnd = [&] { ended = true; };
  p.Play();
  ASSERT_TRUE(TestWaitUntil([&] { return p.Mode() == smStopped; }));
  EXPECT_TRUE(ended);
  const std::vector<int16_t> sent = ReadSamples(wav, 44);
  ASSERT_EQ(sent.size(), 44100u);
  // On a loaded machine the server may run dry for a moment and fill the gap with silence; the
  // chord has no such runs of zeros, so they are taken out before the samples are compared.
  // The recorder is stopped once the file's last samples are in the recording (or after the
  // wait's bound): a loaded machine may pass them on well after the player has stopped.
  std::vector<int16_t> got;
  TestWaitUntil([&] {
    got = WithoutSilentRuns(ReadSamples(capture), 64);
    return std::search(got.begin(), got.end(), sent.end() - 2000, sent.end()) != got.end();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TestKill(FRecorder);
  got = WithoutSilentRuns(ReadSamples(capture), 64);
  // The monitor may miss the first few milliseconds while the idle sink wakes up; from a tenth of
  // a second in, every sample of the file must be in the recording, in order and unchanged.
  const size_t from = 4410 * 2;
  auto at = std::search(got.begin(), got.end(), sent.begin() + from, sent.begin() + from + 2000);
  ASSERT_NE(at, got.end()) << "the sound did not reach the server unchanged";
  ASSERT_GE(got.end() - at, static_cast<ptrdiff_t>(sent.size() - from));
  EXPECT_TRUE(std::equal(sent.begin() + from, sent.end(), at));
}

TEST_F(PulseServer, APausedPlayIsSilentAndResumesWhereItStopped)
{
  const std::string wav = Scratch("long.wav"), paused = FRoot + "/paused.raw", resumed = FRoot + "/resumed.raw";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 8 sine 500 vol 0.5"), 0);
  TSoundPlayer p(wav);
  p.Play();
  ASSERT_TRUE(TestWaitUntil([&] { return p.PositionMs() >= 600; }));
  p.Pause();
  // The block being written when the pause came still goes out, and what the server held (its
  // buffer is a fifth of a second) is heard first.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const int64_t position = p.PositionMs();
  Record(paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  TestKill(FRecorder);
  EXPECT_EQ(p.PositionMs(), position);
  const std::vector<int16_t> quiet = ReadSamples(paused);
  EXPECT_FALSE(quiet.empty()) << "the recorder got nothing";
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; })) << "sound while paused";

  Record(resumed);
  p.Resume();
  ASSERT_TRUE(TestWaitUntil([&] { return p.PositionMs() >= position + 500; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TestKill(FRecorder);
  const std::vector<int16_t> loud = ReadSamples(resumed);
  EXPECT_GT(std::count_if(loud.begin(), loud.end(), [](int16_t v) { return v > 8000; }), 1000) << "no sound after resuming";
  p.Stop();
}
