// Frames grabbed per second from 1080p files of 600 frames (H.264 in MP4, MJPEG in AVI, made from
// testsrc2), opened as OpenMediaFile does, every frame reached by SetPosition and copied by
// GetSample into a 24-bit bitmap, against "ffmpeg -threads N -i file -f rawvideo -pix_fmt bgr24
// -y /dev/null" with the same decoder threads; and a capture of a lavfi source into an MJPEG AVI
// against ffmpeg writing the same; and the opening of a short file against FFmpeg's own probe
// and ffprobe's process. Each side is timed in the same run; the x_ counters are our time over
// the peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "imaging/acquire/iedshow.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
constexpr int kThreads = 4;

const std::string& Dir()
{
  static const std::string d = [] {
    std::string p = (std::filesystem::temp_directory_path() / "iemedia-bench").string() + "/";
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

double Seconds(std::chrono::steady_clock::time_point T0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

double TimeCommand(const std::string& Command)
{
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(Command.c_str()) != 0) return -1;
  return Seconds(t0);
}

std::string Make(const std::string& Name, const std::string& Codec)
{
  const std::string path = Dir() + Name;
  if (!std::filesystem::exists(path))
    std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 " +
                 Codec + " " + path)
                    .c_str());
  return path;
}

void Grab(benchmark::State& State, const std::string& File)
{
  IEEnsureInitialized();
  double ours = 0, peer = 0;
  int64_t frames = 0;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    TIEDirectShow ds;
    ds.SourceFileName = File;
    ds.GrabFrames = true;
    ds.DecoderThreads = kThreads;
    ds.Connect();
    ds.Pause();
    ds.SetXTimeFormat(tfFrame);
    frames = ds.GetDuration();
    TIEBitmap bitmap;
    bitmap.SetMinFileSize(INT32_MAX);
    bitmap.SetLocation(ieMemory);
    bitmap.Allocate(1920, 1080, ie24RGB);
    for (int64_t i = 0; i < frames; ++i) {
      ds.SetPosition(i);
      ds.GetSample(&bitmap);
    }
    ours = Seconds(t0);
    peer = TimeCommand("ffmpeg -nostdin -v error -threads " + std::to_string(kThreads) + " -i " + File +
                       " -f rawvideo -pix_fmt bgr24 -y /dev/null");
  }
  State.counters["frames"] = double(frames);
  State.counters["fps"] = frames / ours;
  State.counters["ffmpeg_fps"] = frames / peer;
  State.counters["x_ffmpeg"] = ours / peer;
}

void BM_GrabH264Mp4(benchmark::State& State)
{
  Grab(State, Make("h264.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"));
}
void BM_GrabMjpegAvi(benchmark::State& State)
{
  Grab(State, Make("mjpeg.avi", "-c:v mjpeg -q:v 4"));
}

// 300 frames of 1280 x 720 from lavfi into an MJPEG AVI.
void BM_CaptureToAvi(benchmark::State& State)
{
  IEEnsureInitialized();
  const std::string source = "testsrc2=size=1280x720:rate=30:duration=10";
  IERegisterMediaDevice(mcVideoInput, TMediaDevice{"bench source", TMediaSource{"lavfi", source, {}}});
  double ours = 0, peer = 0;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    TIEDirectShow ds;
    ds.SetVideoInput(ds.GetVideoInputs()->IndexOf("bench source"));
    ds.SetVideoCodec(ds.GetVideoCodecs()->IndexOf("MJPEG (Motion JPEG)"));
    ds.OutputFileName = Dir() + "cap.avi";
    ds.Connect();
    ds.Run();
    for (int32_t code = 0; code != EC_COMPLETE;) {
      if (!ds.GetEventCode(code)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ds.Stop();
    ours = Seconds(t0);
    peer = TimeCommand("ffmpeg -nostdin -v error -f lavfi -i " + source + " -c:v mjpeg -y " + Dir() +
                       "peer.avi");
  }
  IEUnregisterMediaDevices();
  State.counters["fps"] = 300 / ours;
  State.counters["ffmpeg_fps"] = 300 / peer;
  State.counters["x_ffmpeg"] = ours / peer;
}

// What ffprobe does to a file before printing: the demuxer opened and the streams probed,
// through FFmpeg in this process. Its time in seconds.
double FFmpegProbe(const std::string& File)
{
  const auto t0 = std::chrono::steady_clock::now();
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, File.c_str(), nullptr, nullptr) < 0) return -1;
  const int found = avformat_find_stream_info(in, nullptr);
  avformat_close_input(&in);
  return found < 0 ? -1 : Seconds(t0);
}

// OpenMediaFile on a ten-second file of about 300 KB (as a thumbnail view opens every video of
// a folder), against FFmpeg's own probe of it (as ffprobe runs it, in this process) and against
// ffprobe's process. The program's first open loads FFmpeg (first_ms: BM_OpenH264Mp4 runs first);
// open_ms and open_min_ms are the mean and the least of the nine opens after it, probe_min_ms the
// least of ten probes, ffprobe_ms the least of ten ffprobe processes (their loading included).
// x_probe: our least open over the least probe; x_ffprobe_process: our first open over ffprobe's
// process. Least times, as the machine is shared.
void OpenTen(benchmark::State& State, const std::string& File)
{
  IEEnsureInitialized();
  constexpr int kOpens = 10;
  double first = 0, sum = 0, least = 1e9, probe = 1e9, peer = 1e9;
  for (auto _ : State) {
    for (int i = 0; i < kOpens; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      TVavevOdIO io(nullptr);
      if (io.OpenMediaFile(File) != 250) State.SkipWithError("the file does not have 250 frames");
      io.CloseMediaFile();
      const double t = Seconds(t0);
      if (i == 0) {
        first = t;
      } else {
        sum += t;
        least = std::min(least, t);
      }
    }
    for (int i = 0; i < kOpens; ++i) {
      const double p = FFmpegProbe(File);
      const double t = TimeCommand("ffprobe -v error -show_format -show_streams " + File + " >/dev/null");
      if (p < 0 || t < 0) State.SkipWithError("the peer cannot read the file");
      probe = std::min(probe, p);
      peer = std::min(peer, t);
    }
  }
  State.counters["first_ms"] = first * 1000;
  State.counters["open_ms"] = sum / (kOpens - 1) * 1000;
  State.counters["open_min_ms"] = least * 1000;
  State.counters["probe_min_ms"] = probe * 1000;
  State.counters["ffprobe_ms"] = peer * 1000;
  State.counters["x_probe"] = least / probe;
  State.counters["x_ffprobe_process"] = first / peer;
}

std::string MakeTen(const std::string& Name, const std::string& Codec)
{
  const std::string path = Dir() + Name;
  if (!std::filesystem::exists(path))
    std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=10 " +
                 Codec + " " + path)
                    .c_str());
  return path;
}

void BM_OpenH264Mp4(benchmark::State& State)
{
  OpenTen(State, MakeTen("ten.mp4", "-c:v libx264 -preset fast -b:v 240k"));
}
void BM_OpenMpeg4Avi(benchmark::State& State)
{
  OpenTen(State, MakeTen("ten.avi", "-c:v mpeg4 -b:v 240k"));
}

BENCHMARK(BM_OpenH264Mp4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMpeg4Avi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabH264Mp4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabMjpegAvi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureToAvi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
