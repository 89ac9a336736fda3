// The sound seam: MP3 and WAV decoding reach the sink whole at the file's rate; broken WAV
// headers are refused with a message naming the field; PlaySound plays asynchronously.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "helpers.h"

namespace {
void WaitStopped(TSoundPlayer& P)
{
  for (int i = 0; i < 2000 && P.Mode() != smStopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
} // namespace

TEST(Sound, Mp3ChimeReachesTheSinkWhole)
{
  auto rec = InstallRecordingSink();
  TSoundPlayer p(ChimePath());
  EXPECT_NEAR(p.LengthMs(), 2500, 60);
  EXPECT_LT(p.LengthMs(), 60000);
  // OnEnd runs on the player's thread just after the mode turns stopped.
  std::atomic<bool> ended = false;
  p.OnEnd = [&] { ended = true; };
  p.Play();
  WaitStopped(p);
  for (int i = 0; i < 2000 && !ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
  std::lock_guard l(rec->Lock);
  EXPECT_EQ(rec->Format.SampleRate, 44100);
  EXPECT_EQ(rec->Format.Channels, 1);
  EXPECT_NEAR(rec->Frames, 110250, 2 * 1152);
}

TEST(Sound, WavFromSoxReachesTheSinkWhole)
{
  struct Case
  {
    const char* Args;
    int Rate, Channels;
    int64_t Frames;
  } cases[] = {{"-r 8000 -c 2 -b 16", 8000, 2, 4000},
               {"-r 22050 -c 1 -b 8", 22050, 1, 11025},
               {"-r 48000 -c 2 -b 24", 48000, 2, 24000},
               {"-r 16000 -c 1 -e floating-point -b 32", 16000, 1, 8000}};
  for (const Case& c : cases) {
    std::string wav = Scratch("tone.wav");
    ASSERT_EQ(Shell(std::string("sox -n ") + c.Args + " " + wav + " synth 0.5 sine 440"), 0) << c.Args;
    auto rec = InstallRecordingSink();
    TSoundPlayer p(wav);
    EXPECT_EQ(p.LengthMs(), 500) << c.Args;
    p.Play();
    WaitStopped(p);
    std::lock_guard l(rec->Lock);
    EXPECT_EQ(rec->Format.SampleRate, c.Rate) << c.Args;
    EXPECT_EQ(rec->Format.Channels, c.Channels) << c.Args;
    EXPECT_EQ(rec->Frames, c.Frames) << c.Args;
  }
}

TEST(Sound, MetadataOfAnySizeMayComeBeforeTheSamples)
{
  std::string wav = Scratch("tagged.wav");
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.5 sine 440"), 0);
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // A chunk of odd size (with its pad byte) far larger than any header before "data".
  const uint32_t size = 100001;
  std::string chunk = "LIST";
  for (int i = 0; i < 4; ++i)
    chunk += static_cast<char>(size >> (8 * i) & 0xFF);
  chunk += std::string(size + 1, 'm');
  bytes.insert(bytes.find("data"), chunk);
  std::ofstream(wav, std::ios::binary | std::ios::trunc) << bytes;
  auto rec = InstallRecordingSink();
  TSoundPlayer p(wav);
  EXPECT_EQ(p.LengthMs(), 500);
  p.Play();
  WaitStopped(p);
  std::lock_guard l(rec->Lock);
  EXPECT_EQ(rec->Frames, 4000);
}

TEST(Sound, StopPauseResumeAndPlayAgain)
{
  // The silent sink keeps real-time pace, so the play lasts long enough to be stopped.
  SetSoundSinkFactory([] { return CreateSilentSoundSink(); });
  TSoundPlayer p(ChimePath());
  p.Play();
  EXPECT_EQ(p.Mode(), smPlaying);
  p.Pause();
  EXPECT_EQ(p.Mode(), smPaused);
  p.Resume();
  EXPECT_EQ(p.Mode(), smPlaying);
  // On a loaded machine the player's thread may start late: wait for it, not for a fixed time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (p.PositionMs() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(p.PositionMs(), 0);
  p.Stop();
  EXPECT_EQ(p.Mode(), smStopped);
  EXPECT_EQ(p.PositionMs(), 0);
  p.Play();
  EXPECT_EQ(p.Mode(), smPlaying);
  InstallRecordingSink();
}

TEST(Sound, DefaultSinkWithoutServerIsSilentAndPaced)
{
  auto sink = CreateDefaultSoundSink(); // PULSE_SERVER points nowhere in these tests
  std::vector<int16_t> block(800);
  // The silent sink paces from its Start, so the clock starts before it: 800 frames at 8 kHz
  // take at least 100 ms however long Start spent looking for a server.
  auto t0 = std::chrono::steady_clock::now();
  sink->Start({8000, 1});
  sink->Write(block.data(), 800);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

TEST(Sound, TheSilentSinksPaceResumesWhereAPauseStoppedIt)
{
  // Paused after 100 ms of sound for 300 ms, the next 100 ms still take 100 ms: the pace does
  // not rush through the length of the pause.
  auto sink = CreateSilentSoundSink();
  std::vector<int16_t> block(800);
  sink->Start({8000, 1});
  sink->Write(block.data(), 800);
  sink->Pause(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sink->Pause(false);
  const auto t0 = std::chrono::steady_clock::now();
  sink->Write(block.data(), 800);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
}

TEST(Sound, MissingBrokenAndUnknownFilesGiveClearErrors)
{
  std::string garbage = Scratch("garbage.mp3");
  std::ofstream(garbage) << std::string(5000, 'x');
  std::string text = Scratch("notes.txt");
  std::ofstream(text) << "hello";
  struct Case
  {
    std::string File;
    int32_t Code;
  } cases[] = {{Scratch("missing.mp3"), sndErrFileNotFound},
               {garbage, sndErrInvalidFile},
               {text, sndErrExtensionNotFound}};
  for (const Case& c : cases) {
    try {
      TSoundPlayer p(c.File);
      ADD_FAILURE() << c.File << " opened";
    } catch (const ESoundError& e) {
      EXPECT_EQ(e.Code, c.Code) << c.File << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.File), std::string::npos) << e.what();
    }
  }
}

TEST(Sound, HostileWaveHeadersAreRefusedNamingTheField)
{
  auto header = [](uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits,
                   uint32_t fmtSize) {
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    auto u16 = [&](uint16_t v) { h.push_back(v & 0xFF), h.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(fmtSize);
    u16(tag), u16(ch), u32(rate), u32(rate * align), u16(align), u16(bits);
    h.insert(h.end(), {'d', 'a', 't', 'a', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    return h;
  };
  struct Case
  {
    std::vector<uint8_t> Bytes;
    const char* Field;
  } cases[] = {{header(2, 1, 8000, 2, 16, 16), "format tag 2"},
               {header(1, 0, 8000, 2, 16, 16), "channel count 0"},
               {header(1, 1, 7, 2, 16, 16), "sample rate 7"},
               {header(1, 1, 8000, 2, 12, 16), "bits per sample 12"},
               {header(1, 2, 8000, 2, 16, 16), "block align 2"},
               {header(1, 1, 8000, 2, 16, 0xFFFFFF00u), "runs past the end"},
               {header(1, 1, 8000, 2, 16, 8), "shorter than 16"},
               {{'R', 'I', 'F', 'X'}, "no RIFF/WAVE signature"}};
  for (const Case& c : cases) {
    try {
      ParseWaveHeader(c.Bytes.data(), c.Bytes.size(), c.Bytes.size());
      ADD_FAILURE() << c.Field << ": accepted";
    } catch (const ESoundError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Field), std::string::npos) << e.what();
    }
  }
  // A data size past the end of the file is cut to the whole frames there.
  auto ok = header(1, 1, 8000, 2, 16, 16);
  ok[ok.size() - 12] = 0xFF;
  TWaveHeader h = ParseWaveHeader(ok.data(), ok.size() - 1, ok.size() - 1);
  EXPECT_EQ(h.DataSize, 6u);
}

TEST(Sound, PlaySoundIsAsynchronousAndReplaceable)
{
  SetSoundSinkFactory([] { return CreateSilentSoundSink(); });
  EXPECT_TRUE(PlaySound(ChimePath(), SND_ASYNC | SND_FILENAME | SND_NODEFAULT));
  EXPECT_TRUE(SoundIsPlaying());
  EXPECT_TRUE(PlaySound({}, SND_PURGE));
  EXPECT_FALSE(SoundIsPlaying());
  EXPECT_FALSE(PlaySound(Scratch("missing.wav"), SND_ASYNC | SND_FILENAME | SND_NODEFAULT));
  EXPECT_FALSE(SoundIsPlaying());
  InstallRecordingSink();
}
