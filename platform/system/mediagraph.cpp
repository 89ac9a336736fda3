// The FFmpeg media graph. Demuxing and decoding state lives under one mutex: the streaming
// thread takes it for one frame at a time, so a seek or step from the owner's thread slips in
// between two frames. The grabber keeps a reference to the last decoded frame (no copy on the
// streaming thread); GrabberBuffer converts it with swscale straight into the caller's block.
//
// Every loop is bounded: a decode gives up after a fixed number of packets without a frame, a
// seek that keeps landing after its target backs off a bounded number of times, and a frame
// whose size differs from the connected one is refused (EC_ERRORABORT) instead of reaching a
// buffer sized for the first.
#include "platform/system/mediagraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "platform/rtl/rowbytes.h"
#include "platform/rtl/threadpool.h"
#include "platform/system/media.h"
#include "platform/system/mediaffmpeg.h"
#include "platform/system/mediamemory.h"
#include "platform/system/sound.h"

namespace {
void InitLibraries()
{
  IEInitFFmpeg();
}

// The capture devices' demuxers (v4l2, pulse, alsa, lavfi): libavdevice, loaded on first use with
// the eighty-odd libraries it needs, which a file's playback does not.
void InitDevices()
{
  InitLibraries();
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

std::string AvError(int Code)
{
  char b[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(Code, b, sizeof b);
  return b;
}

// Packets read without a frame before a decode gives up (a stream of undecodable packets).
constexpr int kMaxPacketsPerFrame = 4096;
// Frames decoded forward from a key frame before a seek gives up.
constexpr int64_t kMaxDecodeRun = 1 << 16;
// Frames decoded forward instead of seeking when the target is just ahead.
constexpr int64_t kForwardWindow = 48;
// Frames of fewer pixels than this (720p) decode on one thread when the caller leaves the choice.
constexpr int64_t kSliceThreadPixels = int64_t(1280) * 720;
// The scaler flags the converter uses (those of FFmpeg's own format conversion).
constexpr int kSwsFlags = SWS_BICUBIC;

class TFFmpegGraph final : public TMediaGraph
{
public:
  TFFmpegGraph() { InitLibraries(); }
  ~TFFmpegGraph() override;

  bool Build(const TMediaGraphPlan& Plan, std::string& Error) override;
  std::vector<std::string> Pieces() const override { return FPieces; }
  bool Run() override;
  bool Pause() override;
  bool Stop() override;
  TMediaGraphState State() const override { return FState.load(); }
  bool SetRate(double Rate) override;
  double Rate() const override { return FRate.load(); }
  bool SetTimeFormat(TMediaTimeFormat Format) override;
  TMediaTimeFormat TimeFormat() const override { return FTimeFormat; }
  bool ConvertTime(int64_t Source, TMediaTimeFormat From, TMediaTimeFormat To,
                   int64_t& Result) const override;
  bool Duration(int64_t& Value) const override;
  bool Position(int64_t& Value) const override;
  bool SetPosition(int64_t Value) override;
  bool Step(int32_t Frames) override;
  bool GetEvent(int32_t& Code, intptr_t& Param1, intptr_t& Param2) override;
  bool Completed() const override { return FCompleted.load(); }
  bool GrabberFormat(TMediaVideoFormat& Format) const override;
  int64_t GrabberBufferSize() const override;
  bool GrabberBuffer(uint8_t* Dest, int64_t Size) override;
  bool SetVideoQuality(double Quality) override;
  bool VideoQuality(double& Quality) const override;

private:
  bool OpenSource(std::string& Error);
  bool CheckEncoder(const std::string& Name, AVMediaType Type, std::string& Error);
  bool OpenOutput(std::string& Error);
  void CloseOutput(bool Keep);
  bool EncodeFrame(AVFrame* Frame, std::string& Error);
  // One decoded frame into FFrame: 1, 0 at the end, -1 on an error (Error set), -2 when a device
  // failed, 2 when a device has nothing ready yet.
  int DecodeOne(std::string& Error);
  int64_t IndexOf(const AVFrame* Frame) const;
  // Notes the palette a video packet carries, or gives it the last one after a seek.
  void KeepPalette(AVPacket* Packet);
  // Decodes to frame Index and hands it to the grabber; under FDecodeMx.
  bool CueFrame(int64_t Index, std::string& Error);
  void TakeFrame(AVFrame* Frame, int64_t Index);
  void PostEvent(int32_t Code, intptr_t Param = 0);
  void StreamLoop();
  void StopThread();
  int64_t FrameTime(int64_t Index) const; // 100-ns units from the start

  TMediaGraphPlan FPlan;
  std::vector<std::string> FPieces;

  // The source.
  AVFormatContext* FIn = nullptr;
  AVIOContext* FIO = nullptr;
  TMediaMemory FMemory;
  AVCodecContext* FDec = nullptr;
  int FStream = -1;
  bool FLive = false;
  AVRational FFrameRate{0, 1};
  int64_t FStart = 0;
  int64_t FFrameCount = 0;
  int64_t FDurationTime = 0;
  int FWidth = 0, FHeight = 0;
  AVPacket* FPacket = nullptr;
  AVFrame* FFrame = nullptr;
  AVFrame* FPrevious = nullptr;
  int64_t FPreviousIndex = -1;
  int64_t FDecodedIndex = -1; // index of the frame the decoder gave last; -1 unknown
  int64_t FLiveCount = 0;
  bool FDrained = false;
  bool FEof = false;
  // No seek yet: the demuxer still holds the packets the probe read (with what only the first
  // packet carries), so the first frames are decoded on from there.
  bool FAtStart = true;
  // The last palette a packet carried (some formats send it with the first packet only), given
  // again to the first packet after a seek.
  std::vector<uint8_t> FPalette;
  bool FPaletteAgain = false;

  // The file's sound, played through the sound seam while the graph runs.
  int FAudioStream = -1;
  AVCodecContext* FAudioDec = nullptr;
  AVFrame* FAudioFrame = nullptr;
  std::unique_ptr<TSoundSink> FSink;
  TSoundFormat FSinkFormat;
  std::vector<int16_t> FPcm;
  bool FPlayingAudio = false; // set while the streaming thread decodes
  void OpenAudio();
  void PlayAudio(const AVPacket* Packet);

  // The sound recorded into the output: from an audio device of its own (read without
  // blocking after each video frame) or from the file's audio stream.
  struct TAudioOut
  {
    AVFormatContext* Device = nullptr;
    int Stream = -1;
    AVCodecContext* Dec = nullptr;
    AVCodecContext* Enc = nullptr;
    AVAudioFifo* Fifo = nullptr;
    AVFrame* Frame = nullptr;
    AVFrame* EncFrame = nullptr;
    AVPacket* Packet = nullptr;
    int OutStream = -1;
    int64_t Samples = 0;
    bool Ended = false;
  } FAudio;
  bool OpenAudioSource(std::string& Error);
  bool OpenAudioOutput(std::string& Error);
  void CloseAudioOutput();
  bool RecordAudioPacket(const AVPacket* Packet, std::string& Error);
  bool EncodeAudio(bool Flush, std::string& Error);
  bool WritePackets(AVCodecContext* Enc, int Stream, std::string& Error);
  void PumpAudioDevice();

  // The grabber.
  mutable std::mutex FGrabMx;
  AVFrame* FGrabbed = nullptr;
  int64_t FGrabbedIndex = -1;
  SwsContext* FGrabSws = nullptr;
  int FGrabSwsFormat = -1;
  AVFrame* FGrabOut = nullptr; // the converter's output, with FFmpeg's row slack

  // The end.
  AVFormatContext* FOut = nullptr;
  AVCodecContext* FEnc = nullptr;
  AVFrame* FEncFrame = nullptr;
  SwsContext* FEncSws = nullptr;
  std::string FOutTemp;
  int64_t FEncCount = 0;
  // A frame of the capture was lost (it could not be decoded, converted, encoded or written): the
  // file would lack it, so it is not kept. Set on the streaming thread, read after it ended.
  bool FOutFailed = false;
  double FQuality = -1;

  // Threads and state.
  std::mutex FDecodeMx;
  std::mutex FStateMx;
  std::condition_variable FWake;
  std::thread FThread;
  bool FQuit = false;
  std::atomic<TMediaGraphState> FState{mgsStopped};
  std::atomic<double> FRate{1.0};
  TMediaTimeFormat FTimeFormat = mtfTime;
  std::chrono::steady_clock::time_point FPaceClock;
  int64_t FPaceFrom = 0;
  bool FPaceSet = false;

  std::mutex FEventMx;
  std::deque<std::tuple<int32_t, intptr_t, intptr_t>> FEvents;
  std::atomic<bool> FCompleted{false};
};

TFFmpegGraph::~TFFmpegGraph()
{
  StopThread();
  CloseOutput(false);
  sws_freeContext(FGrabSws);
  sws_freeContext(FEncSws);
  av_frame_free(&FGrabbed);
  av_frame_free(&FGrabOut);
  av_frame_free(&FPrevious);
  av_frame_free(&FFrame);
  av_frame_free(&FEncFrame);
  av_packet_free(&FPacket);
  av_frame_free(&FAudioFrame);
  avcodec_free_context(&FAudioDec);
  CloseAudioOutput();
  avcodec_free_context(&FAudio.Dec);
  av_frame_free(&FAudio.Frame);
  av_packet_free(&FAudio.Packet);
  avformat_close_input(&FAudio.Device);
  avcodec_free_context(&FDec);
  avformat_close_input(&FIn);
  if (FIO != nullptr) {
    av_freep(&FIO->buffer);
    avio_context_free(&FIO);
  }
}

bool TFFmpegGraph::Build(const TMediaGraphPlan& Plan, std::string& Error)
{
  FPlan = Plan;
  const bool file = !Plan.SourceFile.empty() || Plan.SourceData != nullptr;
  if (!file && Plan.VideoInput.Empty()) {
    Error = Plan.AudioInput.Empty() ? "the graph has no source" : "audio-only capture is not supported";
    return false;
  }
  if (!OpenSource(Error)) {
    return false;
  }
  FPieces.push_back(file ? "source:file" : "source:" + Plan.VideoInput.Format);
  if (!Plan.VideoEncoder.empty()) {
    if (!CheckEncoder(Plan.VideoEncoder, AVMEDIA_TYPE_VIDEO, Error)) {
      return false;
    }
    FPieces.push_back("encoder:" + Plan.VideoEncoder);
  } else {
    FPieces.push_back("converter");
    if (Plan.Grab) {
      FPieces.push_back("grabber");
    }
  }
  if (!Plan.AudioEncoder.empty() && !CheckEncoder(Plan.AudioEncoder, AVMEDIA_TYPE_AUDIO, Error)) {
    return false;
  }
  // Sound goes into an output: a capture's audio device, or the file's sound with an encoder.
  if (Plan.Muxer != mmNone && !Plan.OutputFile.empty() &&
      (!Plan.AudioInput.Empty() || (file && !Plan.AudioEncoder.empty()))) {
    if (!OpenAudioSource(Error)) {
      return false;
    }
    if (FAudio.Dec != nullptr) {
      FPieces.push_back("audio:" +
                        (Plan.AudioEncoder.empty() ? std::string("pcm_s16le") : Plan.AudioEncoder));
    }
  }
  if (Plan.PlayFileAudio && file) {
    OpenAudio();
    if (FAudioDec != nullptr) {
      FPieces.push_back("audio:renderer");
    }
  }
  if (Plan.Muxer != mmNone && !Plan.OutputFile.empty()) {
    if (Plan.VideoEncoder.empty()) {
      // The multiplexers take compressed video; without a chosen encoder the frames go raw.
      FPlan.VideoEncoder = "rawvideo";
    }
    FPieces.push_back(Plan.Muxer == mmAVI ? "mux:avi" : "mux:asf");
  } else {
    FPlan.Muxer = mmNone;
    FPieces.push_back("null");
  }
  FPacket = av_packet_alloc();
  FFrame = av_frame_alloc();
  FPrevious = av_frame_alloc();
  if (FPacket == nullptr || FFrame == nullptr || FPrevious == nullptr) {
    Error = "out of memory";
    return false;
  }
  return true;
}

bool TFFmpegGraph::OpenSource(std::string& Error)
{
  AVDictionary* options = nullptr;
  const AVInputFormat* format = nullptr;
  std::string url;
  if (FPlan.SourceData != nullptr) {
    FMemory = TMediaMemory{FPlan.SourceData, FPlan.SourceSize, 0};
    auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
    FIO = buffer != nullptr
              ? avio_alloc_context(buffer, 32768, 0, &FMemory, MediaMemoryRead, nullptr, MediaMemorySeek)
              : nullptr;
    FIn = avformat_alloc_context();
    if (FIO == nullptr || FIn == nullptr) {
      av_free(FIO == nullptr ? buffer : nullptr);
      Error = "out of memory";
      return false;
    }
    FIn->pb = FIO;
    FIn->flags |= AVFMT_FLAG_CUSTOM_IO;
    url = "memory";
  } else if (!FPlan.SourceFile.empty()) {
    url = FPlan.SourceFile;
  } else {
    InitDevices();
    format = av_find_input_format(FPlan.VideoInput.Format.c_str());
    if (format == nullptr) {
      Error = "no input device kind \"" + FPlan.VideoInput.Format + "\"";
      return false;
    }
    for (const auto& [k, v] : FPlan.VideoInput.Options) {
      av_dict_set(&options, k.c_str(), v.c_str(), 0);
    }
    url = FPlan.VideoInput.Url;
    FLive = true;
    // Devices are read without blocking, so a device that stops sending never holds up a stop.
    FIn = avformat_alloc_context();
    if (FIn == nullptr) {
      av_dict_free(&options);
      Error = "out of memory";
      return false;
    }
    FIn->flags |= AVFMT_FLAG_NONBLOCK;
  }
  const int rc = avformat_open_input(&FIn, url.c_str(), format, &options);
  av_dict_free(&options);
  if (rc < 0) {
    Error = url + ": " + AvError(rc);
    return false;
  }
  // The probe decodes the first frames at whatever size they claim (seconds for a few KB that
  // claim 100 megapixels): its decoders, and the graph's, refuse frames larger than it takes.
  const int64_t maxPixels = int64_t(IEMaxVideoSide) * IEMaxVideoSide;
  std::vector<AVDictionary*> probeOptions(FIn->nb_streams, nullptr);
  for (AVDictionary*& d : probeOptions) {
    av_dict_set_int(&d, "max_pixels", maxPixels, 0);
  }
  const int found = avformat_find_stream_info(FIn, probeOptions.data());
  for (AVDictionary*& d : probeOptions) {
    av_dict_free(&d);
  }
  if (found < 0) {
    Error = url + ": no readable streams";
    return false;
  }
  const AVCodec* decoder = nullptr;
  FStream = av_find_best_stream(FIn, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (FStream < 0 || decoder == nullptr) {
    Error = url + (FStream < 0 ? ": no video stream" : ": no decoder for its video");
    return false;
  }
  for (unsigned i = 0; i < FIn->nb_streams; ++i) {
    FIn->streams[i]->discard = int(i) == FStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVStream* st = FIn->streams[FStream];
  FWidth = st->codecpar->width;
  FHeight = st->codecpar->height;
  if (FWidth <= 0 || FHeight <= 0 || FWidth > IEMaxVideoSide || FHeight > IEMaxVideoSide) {
    Error = url + ": frames of " + std::to_string(FWidth) + " x " + std::to_string(FHeight) + " pixels";
    return false;
  }
  FDec = avcodec_alloc_context3(decoder);
  if (FDec != nullptr) {
    FDec->max_pixels = maxPixels;
  }
  if (FDec == nullptr || avcodec_parameters_to_context(FDec, st->codecpar) < 0) {
    Error = "out of memory";
    return false;
  }
  FDec->thread_count = FPlan.DecoderThreads;
  if (FPlan.DecoderThreads == 0 && !FLive) {
    // A file's frames are reached by seeks: frame threads would copy the decoder's state into
    // each of their contexts at the opening (the better part of a second on a busy machine) and
    // refill their pipeline, one frame a thread, after every seek. Slices only, unless asked, and
    // only for frames large enough to pay for them: the opening starts every slice thread and
    // waits until each has run (16 to 40 ms on a busy machine, most of a small file's opening),
    // while a small frame decodes in a millisecond or two on one thread.
    FDec->thread_type = FF_THREAD_SLICE;
    if (int64_t(FWidth) * FHeight < kSliceThreadPixels) {
      FDec->thread_count = 1;
    }
  }
  if (avcodec_open2(FDec, decoder, nullptr) < 0) {
    Error = url + ": the " + decoder->name + " decoder refuses the video";
    return false;
  }
  FFrameRate =
      st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (FFrameRate.num <= 0 || FFrameRate.den <= 0 || av_q2d(FFrameRate) > 1000) {
    FFrameRate = AVRational{0, 1};
  }
  FStart = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (!FLive) {
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
      FDurationTime = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
    } else if (FIn->duration > 0 && FIn->duration != AV_NOPTS_VALUE) {
      FDurationTime = av_rescale(FIn->duration, 10, 1);
    }
    FFrameCount = st->nb_frames > 0 ? st->nb_frames : 0;
    if (FFrameCount == 0 && FDurationTime > 0 && FFrameRate.num > 0) {
      FFrameCount = av_rescale_rnd(FDurationTime, FFrameRate.num, int64_t(FFrameRate.den) * 10000000,
                                   AV_ROUND_NEAR_INF);
    }
    // The headers' count and duration are claims; the packets at the end tell how far the
    // stream goes (a file cut short, or one whose header claims a million frames).
    const int64_t end = IEMediaStreamEnd(FIn, FPlan.SourceData != nullptr ? &FMemory : nullptr, FStream,
                                         FFrameRate, FStart, FFrameCount);
    if (end >= 0) {
      const int64_t time = av_rescale_q(end, st->time_base, AVRational{1, 10000000});
      FDurationTime = FDurationTime > 0 ? std::min(FDurationTime, time) : time;
      FFrameCount = std::min(FFrameCount,
                             av_rescale_q_rnd(end, st->time_base, av_inv_q(FFrameRate), AV_ROUND_NEAR_INF));
    }
    if (FDurationTime <= 0 && FFrameCount > 0 && FFrameRate.num > 0) {
      FDurationTime = FrameTime(FFrameCount);
    }
  }
  return true;
}

void TFFmpegGraph::OpenAudio()
{
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(FIn, AVMEDIA_TYPE_AUDIO, -1, FStream, &decoder, 0);
  if (stream < 0 || decoder == nullptr) {
    return;
  }
  AVCodecContext* dec = avcodec_alloc_context3(decoder);
  const AVCodecParameters* par = FIn->streams[stream]->codecpar;
  if (dec == nullptr || avcodec_parameters_to_context(dec, par) < 0 ||
      avcodec_open2(dec, decoder, nullptr) < 0 || dec->ch_layout.nb_channels <= 0 ||
      dec->ch_layout.nb_channels > 8 || dec->sample_rate <= 0 || dec->sample_rate > 384000 ||
      (FAudioFrame = av_frame_alloc()) == nullptr) {
    avcodec_free_context(&dec);
    return;
  }
  FAudioDec = dec;
  FAudioStream = stream;
  FIn->streams[stream]->discard = AVDISCARD_DEFAULT;
}

namespace {
// One sample of any plain FFmpeg sample format as a 16-bit integer.
int16_t SampleS16(const AVFrame* F, int Channel, int Index, int Channels)
{
  const auto fmt = AVSampleFormat(F->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const uint8_t* base = F->extended_data[planar ? Channel : 0];
  const int at = planar ? Index : Index * Channels + Channel;
  auto clip = [](double v) { return int16_t(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0)); };
  switch (av_get_packed_sample_fmt(fmt)) {
  case AV_SAMPLE_FMT_U8:
    return int16_t((int(base[at]) - 128) << 8);
  case AV_SAMPLE_FMT_S16:
    return reinterpret_cast<const int16_t*>(base)[at];
  case AV_SAMPLE_FMT_S32:
    return int16_t(reinterpret_cast<const int32_t*>(base)[at] >> 16);
  case AV_SAMPLE_FMT_FLT:
    return clip(reinterpret_cast<const float*>(base)[at]);
  case AV_SAMPLE_FMT_DBL:
    return clip(reinterpret_cast<const double*>(base)[at]);
  case AV_SAMPLE_FMT_S64:
    return int16_t(reinterpret_cast<const int64_t*>(base)[at] >> 48);
  default:
    return 0;
  }
}
} // namespace

void TFFmpegGraph::PlayAudio(const AVPacket* Packet)
{
  if (avcodec_send_packet(FAudioDec, Packet) < 0) {
    return; // a broken sound packet is skipped; the picture goes on
  }
  while (avcodec_receive_frame(FAudioDec, FAudioFrame) == 0) {
    const int channels = FAudioFrame->ch_layout.nb_channels;
    const int samples = FAudioFrame->nb_samples;
    if (channels != FAudioDec->ch_layout.nb_channels || samples <= 0 || samples > 1 << 20) {
      av_frame_unref(FAudioFrame);
      continue;
    }
    const TSoundFormat format{FAudioFrame->sample_rate, channels};
    if (FSink == nullptr || format.SampleRate != FSinkFormat.SampleRate ||
        format.Channels != FSinkFormat.Channels) {
      if (FSink == nullptr) {
        FSink = CreateSoundSink();
      }
      FSink->Start(format);
      FSinkFormat = format;
    }
    FPcm.resize(size_t(samples) * size_t(channels));
    for (int i = 0; i < samples; ++i) {
      for (int c = 0; c < channels; ++c) {
        FPcm[size_t(i) * size_t(channels) + size_t(c)] = SampleS16(FAudioFrame, c, i, channels);
      }
    }
    FSink->Write(FPcm.data(), size_t(samples));
    av_frame_unref(FAudioFrame);
  }
}

bool TFFmpegGraph::OpenAudioSource(std::string& Error)
{
  AVFormatContext* in = FIn;
  if (!FPlan.AudioInput.Empty()) {
    InitDevices();
    const AVInputFormat* format = av_find_input_format(FPlan.AudioInput.Format.c_str());
    if (format == nullptr) {
      Error = "no input device kind \"" + FPlan.AudioInput.Format + "\"";
      return false;
    }
    AVDictionary* options = nullptr;
    for (const auto& [k, v] : FPlan.AudioInput.Options) {
      av_dict_set(&options, k.c_str(), v.c_str(), 0);
    }
    FAudio.Device = avformat_alloc_context();
    if (FAudio.Device == nullptr) {
      av_dict_free(&options);
      Error = "out of memory";
      return false;
    }
    FAudio.Device->flags |= AVFMT_FLAG_NONBLOCK;
    int rc = avformat_open_input(&FAudio.Device, FPlan.AudioInput.Url.c_str(), format, &options);
    av_dict_free(&options);
    if (rc >= 0) {
      rc = avformat_find_stream_info(FAudio.Device, nullptr);
    }
    if (rc < 0) {
      Error = FPlan.AudioInput.Url + ": " + AvError(rc);
      return false;
    }
    in = FAudio.Device;
  }
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) {
    if (FAudio.Device != nullptr) {
      Error = FPlan.AudioInput.Url + ": no sound";
      return false;
    }
    return true; // a file without sound records its picture alone
  }
  FAudio.Dec = avcodec_alloc_context3(decoder);
  if (FAudio.Dec == nullptr || avcodec_parameters_to_context(FAudio.Dec, in->streams[stream]->codecpar) < 0 ||
      avcodec_open2(FAudio.Dec, decoder, nullptr) < 0 || FAudio.Dec->ch_layout.nb_channels <= 0 ||
      FAudio.Dec->ch_layout.nb_channels > 8 || FAudio.Dec->sample_rate <= 0 ||
      FAudio.Dec->sample_rate > 384000) {
    Error = "the sound cannot be decoded";
    avcodec_free_context(&FAudio.Dec);
    return false;
  }
  FAudio.Frame = av_frame_alloc();
  FAudio.Packet = av_packet_alloc();
  if (FAudio.Frame == nullptr || FAudio.Packet == nullptr) {
    Error = "out of memory";
    return false;
  }
  FAudio.Stream = stream;
  in->streams[stream]->discard = AVDISCARD_DEFAULT;
  return true;
}

bool TFFmpegGraph::OpenAudioOutput(std::string& Error)
{
  const std::string name = FPlan.AudioEncoder.empty() ? "pcm_s16le" : FPlan.AudioEncoder;
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  FAudio.Enc = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (FAudio.Enc == nullptr) {
    Error = "no audio encoder \"" + name + "\"";
    return false;
  }
  AVCodecContext* enc = FAudio.Enc;
  enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  enc->sample_rate = FAudio.Dec->sample_rate;
  av_channel_layout_default(&enc->ch_layout, FAudio.Dec->ch_layout.nb_channels);
  enc->time_base = AVRational{1, enc->sample_rate};
  if (codec->id != AV_CODEC_ID_PCM_S16LE) {
    enc->bit_rate = 64000 * enc->ch_layout.nb_channels;
  }
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) {
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVStream* st = avformat_new_stream(FOut, nullptr);
  if (st == nullptr || avcodec_open2(enc, codec, nullptr) < 0 ||
      avcodec_parameters_from_context(st->codecpar, enc) < 0) {
    Error = "the " + name + " encoder refuses the sound";
    return false;
  }
  st->time_base = enc->time_base;
  FAudio.OutStream = st->index;
  FAudio.Fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096);
  FAudio.EncFrame = av_frame_alloc();
  if (FAudio.Fifo == nullptr || FAudio.EncFrame == nullptr) {
    Error = "out of memory";
    return false;
  }
  FAudio.Samples = 0;
  FAudio.Ended = false;
  return true;
}

void TFFmpegGraph::CloseAudioOutput()
{
  avcodec_free_context(&FAudio.Enc);
  av_frame_free(&FAudio.EncFrame);
  if (FAudio.Fifo != nullptr) {
    av_audio_fifo_free(FAudio.Fifo);
    FAudio.Fifo = nullptr;
  }
  FAudio.OutStream = -1;
}

namespace {
// One 16-bit sample into a sample of the encoder's format.
void PutSample(uint8_t** Planes, AVSampleFormat Format, int Channels, int Channel, int Index, int16_t V)
{
  const bool planar = av_sample_fmt_is_planar(Format) != 0;
  uint8_t* base = Planes[planar ? Channel : 0];
  const int at = planar ? Index : Index * Channels + Channel;
  switch (av_get_packed_sample_fmt(Format)) {
  case AV_SAMPLE_FMT_U8:
    base[at] = uint8_t((V >> 8) + 128);
    break;
  case AV_SAMPLE_FMT_S16:
    reinterpret_cast<int16_t*>(base)[at] = V;
    break;
  case AV_SAMPLE_FMT_S32:
    reinterpret_cast<int32_t*>(base)[at] = int32_t(V) * 65536;
    break;
  case AV_SAMPLE_FMT_FLT:
    reinterpret_cast<float*>(base)[at] = float(V) / 32768.0f;
    break;
  case AV_SAMPLE_FMT_DBL:
    reinterpret_cast<double*>(base)[at] = double(V) / 32768.0;
    break;
  case AV_SAMPLE_FMT_S64:
    reinterpret_cast<int64_t*>(base)[at] = int64_t(V) * (int64_t(1) << 48);
    break;
  default:
    break;
  }
}
} // namespace

bool TFFmpegGraph::RecordAudioPacket(const AVPacket* Packet, std::string& Error)
{
  if (FAudio.Enc == nullptr || FAudio.Ended || avcodec_send_packet(FAudio.Dec, Packet) < 0) {
    return true; // a broken sound packet is skipped; the picture goes on
  }
  AVCodecContext* enc = FAudio.Enc;
  const int channels = enc->ch_layout.nb_channels;
  while (avcodec_receive_frame(FAudio.Dec, FAudio.Frame) == 0) {
    const int samples = FAudio.Frame->nb_samples;
    if (FAudio.Frame->ch_layout.nb_channels != channels || samples <= 0 || samples > 1 << 20) {
      av_frame_unref(FAudio.Frame);
      continue;
    }
    uint8_t* planes[8] = {};
    if (av_samples_alloc(planes, nullptr, channels, samples, enc->sample_fmt, 0) < 0) {
      av_frame_unref(FAudio.Frame);
      Error = "out of memory";
      return false;
    }
    for (int i = 0; i < samples; ++i) {
      for (int c = 0; c < channels; ++c) {
        PutSample(planes, enc->sample_fmt, channels, c, i, SampleS16(FAudio.Frame, c, i, channels));
      }
    }
    const int written = av_audio_fifo_write(FAudio.Fifo, reinterpret_cast<void**>(planes), samples);
    av_freep(&planes[0]);
    av_frame_unref(FAudio.Frame);
    if (written < samples || !EncodeAudio(false, Error)) {
      return false;
    }
  }
  return true;
}

// Sends what the FIFO holds in the encoder's frame size (all of it, the last frame padded with
// silence, when Flush).
bool TFFmpegGraph::EncodeAudio(bool Flush, std::string& Error)
{
  AVCodecContext* enc = FAudio.Enc;
  const bool variable = enc->frame_size <= 0 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int size = variable ? 4096 : enc->frame_size;
  while (av_audio_fifo_size(FAudio.Fifo) >= (Flush || variable ? 1 : size)) {
    AVFrame* f = FAudio.EncFrame;
    av_frame_unref(f);
    const int take = std::min(av_audio_fifo_size(FAudio.Fifo), size);
    f->nb_samples = variable ? take : size;
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
      Error = "out of memory";
      return false;
    }
    if (take < f->nb_samples) {
      av_samples_set_silence(f->extended_data, 0, f->nb_samples, enc->ch_layout.nb_channels, enc->sample_fmt);
    }
    av_audio_fifo_read(FAudio.Fifo, reinterpret_cast<void**>(f->extended_data), take);
    f->pts = FAudio.Samples;
    FAudio.Samples += f->nb_samples;
    if (avcodec_send_frame(enc, f) < 0 || !WritePackets(enc, FAudio.OutStream, Error)) {
      Error = Error.empty() ? "the sound cannot be encoded" : Error;
      return false;
    }
  }
  if (Flush) {
    avcodec_send_frame(enc, nullptr);
    return WritePackets(enc, FAudio.OutStream, Error);
  }
  return true;
}

// Takes what the audio device has ready, without waiting for more.
void TFFmpegGraph::PumpAudioDevice()
{
  std::string error;
  for (int n = 0; n < 256 && !FAudio.Ended; ++n) {
    const int rc = av_read_frame(FAudio.Device, FAudio.Packet);
    if (rc == AVERROR(EAGAIN)) {
      return;
    }
    if (rc < 0) {
      FAudio.Ended = true;
      if (rc != AVERROR_EOF) {
        PostEvent(EC_DEVICE_LOST);
      }
      return;
    }
    if (FAudio.Packet->stream_index == FAudio.Stream && !RecordAudioPacket(FAudio.Packet, error)) {
      FAudio.Ended = true;
      PostEvent(EC_ERRORABORT);
    }
    av_packet_unref(FAudio.Packet);
  }
}

bool TFFmpegGraph::CheckEncoder(const std::string& Name, AVMediaType Type, std::string& Error)
{
  const AVCodec* c = avcodec_find_encoder_by_name(Name.c_str());
  if (c == nullptr || c->type != Type) {
    Error = "no " + std::string(Type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " encoder \"" + Name + "\"";
    return false;
  }
  return true;
}

int64_t TFFmpegGraph::FrameTime(int64_t Index) const
{
  if (FFrameRate.num <= 0) {
    return 0;
  }
  return av_rescale_rnd(Index, int64_t(FFrameRate.den) * 10000000, FFrameRate.num, AV_ROUND_NEAR_INF);
}

int64_t TFFmpegGraph::IndexOf(const AVFrame* Frame) const
{
  const int64_t ts = Frame->best_effort_timestamp;
  if (FLive || ts == AV_NOPTS_VALUE || FFrameRate.num <= 0) {
    return FDecodedIndex + 1;
  }
  const AVStream* st = FIn->streams[FStream];
  return av_rescale_q_rnd(ts - FStart, st->time_base, av_inv_q(FFrameRate),
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int TFFmpegGraph::DecodeOne(std::string& Error)
{
  for (int packets = 0; packets < kMaxPacketsPerFrame;) {
    int rc = avcodec_receive_frame(FDec, FFrame);
    if (rc == 0) {
      if (FFrame->width != FWidth || FFrame->height != FHeight) {
        Error = "a frame of " + std::to_string(FFrame->width) + " x " + std::to_string(FFrame->height) +
                " pixels in a stream of " + std::to_string(FWidth) + " x " + std::to_string(FHeight);
        av_frame_unref(FFrame);
        return -1;
      }
      const int64_t index = IndexOf(FFrame);
      FDecodedIndex = std::max(index, FDecodedIndex + 1);
      return 1;
    }
    if (rc == AVERROR_EOF) {
      FEof = true;
      return 0;
    }
    if (rc != AVERROR(EAGAIN)) {
      Error = "the video cannot be decoded: " + AvError(rc);
      return -1;
    }
    if (FDrained) {
      FEof = true;
      return 0;
    }
    rc = av_read_frame(FIn, FPacket);
    ++packets;
    if (rc == AVERROR(EAGAIN)) {
      if (FLive) {
        return 2; // nothing yet: the caller waits without holding the decoder
      }
      --packets;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (rc < 0) {
      if (FLive && rc != AVERROR_EOF) {
        Error = "the device stopped answering: " + AvError(rc);
        return -2;
      }
      if (rc != AVERROR_EOF && !(FIn->pb != nullptr && avio_feof(FIn->pb))) {
        Error = "the file cannot be read: " + AvError(rc);
        return -1;
      }
      FDrained = true;
      avcodec_send_packet(FDec, nullptr);
      continue;
    }
    if (FPacket->stream_index == FAudio.Stream && FAudio.Device == nullptr && FPlayingAudio &&
        FOut != nullptr) {
      RecordAudioPacket(FPacket, Error);
    }
    if (FPacket->stream_index == FAudioStream && FPlayingAudio) {
      PlayAudio(FPacket);
    } else if (FPacket->stream_index == FStream) {
      KeepPalette(FPacket);
      rc = avcodec_send_packet(FDec, FPacket);
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
        av_packet_unref(FPacket);
        Error = "the video cannot be decoded: " + AvError(rc);
        return -1;
      }
    }
    av_packet_unref(FPacket);
  }
  Error = "the file's packets lead to no frame";
  return -1;
}

void TFFmpegGraph::KeepPalette(AVPacket* Packet)
{
  size_t size = 0;
  if (const uint8_t* p = av_packet_get_side_data(Packet, AV_PKT_DATA_PALETTE, &size); p != nullptr) {
    FPalette.assign(p, p + size);
  } else if (FPaletteAgain && !FPalette.empty()) {
    if (uint8_t* q = av_packet_new_side_data(Packet, AV_PKT_DATA_PALETTE, FPalette.size()); q != nullptr) {
      std::memcpy(q, FPalette.data(), FPalette.size());
    }
  }
  FPaletteAgain = false;
}

void TFFmpegGraph::TakeFrame(AVFrame* Frame, int64_t Index)
{
  if (FPlan.Grab) {
    std::lock_guard<std::mutex> lock(FGrabMx);
    if (FGrabbed == nullptr) {
      FGrabbed = av_frame_alloc();
    }
    if (FGrabbed != nullptr) {
      av_frame_unref(FGrabbed);
      if (av_frame_ref(FGrabbed, Frame) < 0) {
        av_frame_free(&FGrabbed);
      }
      FGrabbedIndex = Index;
    }
  } else {
    std::lock_guard<std::mutex> lock(FGrabMx);
    FGrabbedIndex = Index;
  }
  if (FPlan.Grab && FPlan.OnNewFrame) {
    FPlan.OnNewFrame();
  }
}

bool TFFmpegGraph::CueFrame(int64_t Index, std::string& Error)
{
  if (FLive || FIn == nullptr) {
    Error = "a live source cannot seek";
    return false;
  }
  if (Index < 0 || (FFrameCount > 0 && Index >= FFrameCount)) {
    Error = "frame " + std::to_string(Index) + " is not in the file";
    return false;
  }
  // Just behind the decoder, or at it: the kept frames answer without seeking.
  if (Index == FDecodedIndex && FDecodedIndex >= 0 && FFrame->buf[0] != nullptr) {
    TakeFrame(FFrame, Index);
    return true;
  }
  const bool forward =
      (FAtStart && FDecodedIndex < Index && Index < kForwardWindow && !FEof) ||
      (FDecodedIndex >= 0 && Index > FDecodedIndex && Index - FDecodedIndex <= kForwardWindow && !FEof);
  AVStream* st = FIn->streams[FStream];
  int64_t back = 0;
  for (int attempt = 0;; ++attempt) {
    if (!forward || attempt > 0) {
      const int64_t target = std::max<int64_t>(0, Index - back);
      const int64_t ts =
          FStart + (FFrameRate.num > 0 ? av_rescale_q(target, av_inv_q(FFrameRate), st->time_base) : 0);
      if (av_seek_frame(FIn, FStream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
          av_seek_frame(FIn, FStream, FStart, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 &&
          avformat_seek_file(FIn, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
        Error = "the file cannot seek";
        return false;
      }
      avcodec_flush_buffers(FDec);
      FAtStart = false;
      FPaletteAgain = true;
      if (FAudioDec != nullptr) {
        avcodec_flush_buffers(FAudioDec);
      }
      if (FSink != nullptr) {
        FSink->Flush();
      }
      FDrained = false;
      FEof = false;
      FDecodedIndex = -1;
      av_frame_unref(FPrevious);
      FPreviousIndex = -1;
    }
    bool first = true;
    for (int64_t run = 0; run < kMaxDecodeRun; ++run) {
      const int rc = DecodeOne(Error);
      if (rc < 0) {
        return false;
      }
      if (rc == 0) {
        // The stream ends before the frame: the frames from the last one decoded on are not
        // there, whatever the headers counted.
        if (FDecodedIndex >= 0 && FDecodedIndex < Index) {
          FFrameCount = FFrameCount > 0 ? std::min(FFrameCount, FDecodedIndex + 1) : FDecodedIndex + 1;
          FDurationTime =
              FDurationTime > 0 ? std::min(FDurationTime, FrameTime(FFrameCount)) : FrameTime(FFrameCount);
        }
        Error = "frame " + std::to_string(Index) + " is past the last frame";
        return false;
      }
      if (first && FDecodedIndex > Index && attempt < 6 && (back == 0 || Index - back > 0)) {
        back = back == 0 ? 16 : back * 4; // landed after the target: seek further back
        break;
      }
      first = false;
      if (FDecodedIndex == Index) {
        TakeFrame(FFrame, Index);
        return true;
      }
      if (FDecodedIndex > Index) {
        // No frame carries this index: the one before shows during its time.
        TakeFrame(FPreviousIndex >= 0 ? FPrevious : FFrame, Index);
        return true;
      }
      av_frame_unref(FPrevious);
      av_frame_move_ref(FPrevious, FFrame);
      FPreviousIndex = FDecodedIndex;
      if (run + 1 == kMaxDecodeRun) {
        Error = "frame " + std::to_string(Index) + " is too far from a key frame";
        return false;
      }
    }
    if (attempt >= 6) {
      Error = "the file's time stamps do not lead to frame " + std::to_string(Index);
      return false;
    }
  }
}

bool TFFmpegGraph::SetPosition(int64_t Value)
{
  if (FLive) {
    return false;
  }
  int64_t index = Value;
  if (FTimeFormat == mtfTime) {
    if (FFrameRate.num <= 0 || Value < 0 || Value > INT64_MAX / 2) {
      return false;
    }
    // A time at the start of a frame may be a truncated product of the frame time: 0.1 ms of slack.
    index = av_rescale_rnd(Value + 1000, FFrameRate.num, int64_t(FFrameRate.den) * 10000000, AV_ROUND_DOWN);
  }
  std::string error;
  bool ok;
  const int64_t counted = FFrameCount; // a cue that finds the stream ending sooner lowers it
  {
    std::lock_guard<std::mutex> lock(FDecodeMx);
    ok = CueFrame(index, error);
    if (ok) {
      FCompleted = false;
      std::lock_guard<std::mutex> state(FStateMx);
      FPaceSet = false;
    }
  }
  if (!ok && FIn != nullptr && (index >= 0 && (counted == 0 || index < counted))) {
    // The frame that was there is not the one asked for: the grabber holds none until a cue works.
    {
      std::lock_guard<std::mutex> lock(FGrabMx);
      av_frame_free(&FGrabbed);
    }
    PostEvent(EC_ERRORABORT);
  }
  FWake.notify_all();
  return ok;
}

bool TFFmpegGraph::Step(int32_t Frames)
{
  if (FLive || Frames <= 0 || FState == mgsStopped) {
    return false;
  }
  std::string error;
  std::lock_guard<std::mutex> lock(FDecodeMx);
  const int64_t from = FGrabbedIndex >= 0 ? FGrabbedIndex : -1;
  if (FFrameCount > 0 && from + Frames >= FFrameCount) {
    return false;
  }
  return CueFrame(from + Frames, error);
}

bool TFFmpegGraph::Run()
{
  if (FIn == nullptr) {
    return false;
  }
  std::string error;
  if (FPlan.Muxer != mmNone && FOut == nullptr && !OpenOutput(error)) {
    PostEvent(EC_ERRORABORT);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(FStateMx);
    FState = mgsRunning;
    FPaceSet = false;
  }
  if (!FThread.joinable()) {
    FQuit = false;
    FThread = std::thread([this] { StreamLoop(); });
  }
  FWake.notify_all();
  return true;
}

bool TFFmpegGraph::Pause()
{
  if (FIn == nullptr) {
    return false;
  }
  const TMediaGraphState was = FState.exchange(mgsPaused);
  FWake.notify_all();
  if (was == mgsStopped && !FLive) {
    // Cue the first frame, as a paused player shows it.
    std::lock_guard<std::mutex> lock(FDecodeMx);
    bool have;
    {
      std::lock_guard<std::mutex> grab(FGrabMx);
      have = FGrabbedIndex >= 0;
    }
    std::string error;
    if (!have && !CueFrame(0, error)) {
      PostEvent(EC_ERRORABORT);
    }
  }
  return true;
}

bool TFFmpegGraph::Stop()
{
  StopThread();
  if (FSink != nullptr) {
    FSink->Flush();
  }
  FState = mgsStopped;
  CloseOutput(true);
  return true;
}

void TFFmpegGraph::StopThread()
{
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FStateMx);
      FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
    FQuit = false;
  }
}

void TFFmpegGraph::StreamLoop()
{
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FStateMx);
      FWake.wait(lock, [this] { return FQuit || (FState == mgsRunning && !FCompleted); });
      if (FQuit) {
        return;
      }
    }
    std::string error;
    int rc;
    int64_t index = -1;
    {
      std::lock_guard<std::mutex> lock(FDecodeMx);
      FPlayingAudio = true;
      rc = DecodeOne(error);
      FPlayingAudio = false;
      if (rc == 1) {
        index = FLive ? FLiveCount++ : FDecodedIndex;
        TakeFrame(FFrame, index);
        if (FOut != nullptr && !EncodeFrame(FFrame, error)) {
          rc = -1;
        }
      }
      if (rc >= 1 && FOut != nullptr && FAudio.Device != nullptr) {
        PumpAudioDevice();
      }
    }
    if (rc == 2) {
      // The device has nothing yet: wait a little, free to stop or pause meanwhile.
      std::unique_lock<std::mutex> lock(FStateMx);
      FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return FQuit || FState != mgsRunning; });
      continue;
    }
    if (rc == 0) {
      FCompleted = true;
      PostEvent(EC_COMPLETE);
      continue;
    }
    if (rc < 0) {
      FCompleted = true; // nothing more comes until a seek
      // A device that went ends the file where it went; a frame lost on the way spoils it.
      FOutFailed = FOutFailed || (rc == -1 && FOut != nullptr);
      PostEvent(rc == -2 ? EC_DEVICE_LOST : EC_ERRORABORT);
      continue;
    }
    // A file played without an output keeps its own pace, scaled by the rate.
    if (!FLive && FOut == nullptr) {
      std::unique_lock<std::mutex> lock(FStateMx);
      const int64_t t = FrameTime(index);
      if (!FPaceSet) {
        FPaceSet = true;
        FPaceClock = std::chrono::steady_clock::now();
        FPaceFrom = t;
      }
      const double rate = FRate.load();
      const auto due =
          FPaceClock + std::chrono::microseconds(static_cast<int64_t>((t - FPaceFrom) / 10.0 / rate));
      FWake.wait_until(lock, due, [this] { return FQuit || FState != mgsRunning || !FPaceSet; });
    }
  }
}

bool TFFmpegGraph::OpenOutput(std::string& Error)
{
  const char* name = FPlan.Muxer == mmAVI ? "avi" : "asf";
  const size_t slash = FPlan.OutputFile.find_last_of('/');
  FOutTemp = (slash == std::string::npos ? std::string() : FPlan.OutputFile.substr(0, slash + 1)) + "." +
             FPlan.OutputFile.substr(slash == std::string::npos ? 0 : slash + 1) + ".part" +
             std::to_string(getpid());
  if (avformat_alloc_output_context2(&FOut, nullptr, name, FOutTemp.c_str()) < 0 || FOut == nullptr) {
    Error = std::string("no ") + name + " multiplexer";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(FPlan.VideoEncoder.c_str());
  FEnc = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (FEnc == nullptr) {
    Error = "no video encoder \"" + FPlan.VideoEncoder + "\"";
    CloseOutput(false);
    return false;
  }
  FEnc->width = FWidth;
  FEnc->height = FHeight;
  const AVRational rate = FFrameRate.num > 0 ? FFrameRate : AVRational{25, 1};
  FEnc->time_base = av_inv_q(rate);
  FEnc->framerate = rate;
  // As the AVI writer chooses: a lossless encoder keeps the source's pixels (its own format when
  // the encoder takes it), at any size. Frames that go raw are the 24-bit rows of a plain DIB.
  FEnc->pix_fmt = codec->id == AV_CODEC_ID_RAWVIDEO
                      ? AV_PIX_FMT_BGR24
                      : IEEncoderPixelFormat(codec, FDec->pix_fmt, FWidth, FHeight);
  if (FEnc->pix_fmt == AV_PIX_FMT_NONE) {
    FEnc->pix_fmt = AV_PIX_FMT_YUV420P; // an encoder that lists none, from a source that says none
  }
  FEnc->thread_count = 0; // the encoder's own slice or frame threads, as many as it likes
  if (FQuality >= 0) {
    FEnc->flags |= AV_CODEC_FLAG_QSCALE;
    FEnc->global_quality = static_cast<int>(FF_QP2LAMBDA * (31 - 30 * FQuality));
  }
  if (FOut->oformat->flags & AVFMT_GLOBALHEADER) {
    FEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVStream* st = avformat_new_stream(FOut, nullptr);
  int rc = st == nullptr ? AVERROR(ENOMEM) : avcodec_open2(FEnc, codec, nullptr);
  if (rc >= 0) {
    rc = avcodec_parameters_from_context(st->codecpar, FEnc);
    st->time_base = FEnc->time_base;
  }
  if (rc >= 0 && FAudio.Dec != nullptr && !OpenAudioOutput(Error)) {
    CloseOutput(false);
    return false;
  }
  if (rc >= 0) {
    rc = avio_open(&FOut->pb, FOutTemp.c_str(), AVIO_FLAG_WRITE);
  }
  if (rc >= 0) {
    rc = avformat_write_header(FOut, nullptr);
  }
  FEncFrame = av_frame_alloc();
  if (rc < 0 || FEncFrame == nullptr) {
    Error = FPlan.OutputFile + ": " + AvError(rc);
    CloseOutput(false);
    return false;
  }
  FEncFrame->format = FEnc->pix_fmt;
  FEncFrame->width = FWidth;
  FEncFrame->height = FHeight;
  if (av_frame_get_buffer(FEncFrame, 0) < 0) {
    Error = "out of memory";
    CloseOutput(false);
    return false;
  }
  FEncCount = 0;
  FOutFailed = false;
  return true;
}

bool TFFmpegGraph::EncodeFrame(AVFrame* Frame, std::string& Error)
{
  AVFrame* in = nullptr;
  if (Frame != nullptr) {
    FEncSws = sws_getCachedContext(FEncSws, Frame->width, Frame->height, AVPixelFormat(Frame->format), FWidth,
                                   FHeight, FEnc->pix_fmt, kSwsFlags, nullptr, nullptr, nullptr);
    if (FEncSws == nullptr || av_frame_make_writable(FEncFrame) < 0) {
      Error = "the frame cannot be converted for the encoder";
      return false;
    }
    sws_scale(FEncSws, Frame->data, Frame->linesize, 0, Frame->height, FEncFrame->data, FEncFrame->linesize);
    FEncFrame->pts = FEncCount++;
    if (FQuality >= 0) {
      FEncFrame->quality = FEnc->global_quality;
    }
    in = FEncFrame;
  }
  const int rc = avcodec_send_frame(FEnc, in);
  if (rc < 0 && rc != AVERROR_EOF) {
    Error = FPlan.OutputFile + ": " + AvError(rc);
    return false;
  }
  return WritePackets(FEnc, 0, Error);
}

bool TFFmpegGraph::WritePackets(AVCodecContext* Enc, int Stream, std::string& Error)
{
  AVPacket* pkt = av_packet_alloc();
  int rc = pkt != nullptr ? 0 : AVERROR(ENOMEM);
  while (rc >= 0) {
    rc = avcodec_receive_packet(Enc, pkt);
    if (rc < 0) {
      break;
    }
    av_packet_rescale_ts(pkt, Enc->time_base, FOut->streams[Stream]->time_base);
    pkt->stream_index = Stream;
    rc = av_interleaved_write_frame(FOut, pkt);
  }
  av_packet_free(&pkt);
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
    Error = FPlan.OutputFile + ": " + AvError(rc);
    return false;
  }
  return true;
}

void TFFmpegGraph::CloseOutput(bool Keep)
{
  if (FOut == nullptr) {
    return;
  }
  bool ok = Keep && !FOutFailed && FEnc != nullptr && avcodec_is_open(FEnc) && FOut->pb != nullptr;
  if (ok) {
    std::string error;
    if (FAudio.Device != nullptr) {
      PumpAudioDevice();
    }
    ok = EncodeFrame(nullptr, error) && (FAudio.Enc == nullptr || EncodeAudio(true, error)) &&
         av_write_trailer(FOut) >= 0;
  }
  CloseAudioOutput();
  if (FOut->pb != nullptr) {
    ok = avio_closep(&FOut->pb) >= 0 && ok;
  }
  avformat_free_context(FOut);
  FOut = nullptr;
  avcodec_free_context(&FEnc);
  av_frame_free(&FEncFrame);
  if (ok && std::rename(FOutTemp.c_str(), FPlan.OutputFile.c_str()) == 0) {
    FOutTemp.clear();
    return;
  }
  std::remove(FOutTemp.c_str());
  FOutTemp.clear();
  if (Keep) {
    PostEvent(EC_ERRORABORT);
  }
}

void TFFmpegGraph::PostEvent(int32_t Code, intptr_t Param)
{
  {
    std::lock_guard<std::mutex> lock(FEventMx);
    // A burst of the same failure is one event.
    if (!FEvents.empty() && std::get<0>(FEvents.back()) == Code && Code != EC_COMPLETE) {
      return;
    }
    FEvents.emplace_back(Code, Param, 0);
  }
  if (FPlan.OnEvent) {
    FPlan.OnEvent();
  }
}

bool TFFmpegGraph::GetEvent(int32_t& Code, intptr_t& Param1, intptr_t& Param2)
{
  std::lock_guard<std::mutex> lock(FEventMx);
  if (FEvents.empty()) {
    return false;
  }
  std::tie(Code, Param1, Param2) = FEvents.front();
  FEvents.pop_front();
  return true;
}

bool TFFmpegGraph::SetRate(double Rate)
{
  if (FLive || !(Rate > 0) || Rate > 64) {
    return false;
  }
  std::lock_guard<std::mutex> lock(FStateMx);
  FRate = Rate;
  FPaceSet = false;
  return true;
}

bool TFFmpegGraph::SetTimeFormat(TMediaTimeFormat Format)
{
  if (Format == mtfFrame && (FLive || FFrameRate.num <= 0)) {
    return false;
  }
  FTimeFormat = Format;
  return true;
}

bool TFFmpegGraph::ConvertTime(int64_t Source, TMediaTimeFormat From, TMediaTimeFormat To,
                               int64_t& Result) const
{
  if (From == To) {
    Result = Source;
    return true;
  }
  if (FFrameRate.num <= 0) {
    return false;
  }
  Result = From == mtfFrame
               ? FrameTime(Source)
               : av_rescale_rnd(Source, FFrameRate.num, int64_t(FFrameRate.den) * 10000000, AV_ROUND_DOWN);
  return true;
}

bool TFFmpegGraph::Duration(int64_t& Value) const
{
  if (FLive || FIn == nullptr) {
    return false;
  }
  Value = FTimeFormat == mtfFrame ? FFrameCount : FDurationTime;
  return true;
}

bool TFFmpegGraph::Position(int64_t& Value) const
{
  if (FIn == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(FGrabMx);
  const int64_t index = std::max<int64_t>(FGrabbedIndex, 0);
  Value = FTimeFormat == mtfFrame ? index : FrameTime(index);
  return true;
}

bool TFFmpegGraph::GrabberFormat(TMediaVideoFormat& Format) const
{
  if (!FPlan.Grab || FIn == nullptr) {
    return false;
  }
  Format.Width = FWidth;
  Format.Height = FHeight;
  Format.AvgTimePerFrame = FFrameRate.num > 0 ? FrameTime(1) : 0;
  return true;
}

int64_t TFFmpegGraph::GrabberBufferSize() const
{
  std::lock_guard<std::mutex> lock(FGrabMx);
  return FGrabbed != nullptr && FGrabbed->buf[0] != nullptr ? DIBRowBytes(FWidth, 24) * FHeight : 0;
}

bool TFFmpegGraph::GrabberBuffer(uint8_t* Dest, int64_t Size)
{
  std::lock_guard<std::mutex> lock(FGrabMx);
  const int64_t row = DIBRowBytes(FWidth, 24);
  if (Dest == nullptr || FGrabbed == nullptr || FGrabbed->buf[0] == nullptr ||
      Size != int64_t(row) * FHeight) {
    return false;
  }
  const AVFrame* f = FGrabbed;
  if (FGrabSws == nullptr || f->format != FGrabSwsFormat) {
    // Slice threads, as FFmpeg's own scaler uses for a frame of this size.
    sws_freeContext(FGrabSws);
    FGrabSws = sws_alloc_context();
    FGrabSwsFormat = f->format;
    const int threads = FPlan.DecoderThreads > 0 ? FPlan.DecoderThreads : std::min(av_cpu_count(), 16);
    if (FGrabSws == nullptr || av_opt_set_int(FGrabSws, "srcw", f->width, 0) < 0 ||
        av_opt_set_int(FGrabSws, "srch", f->height, 0) < 0 ||
        av_opt_set_int(FGrabSws, "src_format", f->format, 0) < 0 ||
        av_opt_set_int(FGrabSws, "dstw", FWidth, 0) < 0 || av_opt_set_int(FGrabSws, "dsth", FHeight, 0) < 0 ||
        av_opt_set_int(FGrabSws, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(FGrabSws, "sws_flags", kSwsFlags, 0) < 0 ||
        av_opt_set_int(FGrabSws, "threads", f->height >= 256 ? threads : 1, 0) < 0 ||
        sws_init_context(FGrabSws, nullptr, nullptr) < 0) {
      sws_freeContext(FGrabSws);
      FGrabSws = nullptr;
      return false;
    }
  }
  // The frame's own matrix and range; the J formats carry their full range themselves.
  int* invTable = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(FGrabSws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0) {
    const int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(f->colorspace);
    const int range = f->color_range == AVCOL_RANGE_JPEG ? 1 : srcRange;
    sws_setColorspaceDetails(FGrabSws, sws_getCoefficients(space), range, table, dstRange, brightness,
                             contrast, saturation);
  }
  // The scaler's vector code writes past a row's last pixel, so it converts into a frame of
  // FFmpeg's own (rows with slack); the rows then go to the caller's block bottom-up.
  if (FGrabOut == nullptr) {
    FGrabOut = av_frame_alloc();
    if (FGrabOut == nullptr) {
      return false;
    }
    FGrabOut->format = AV_PIX_FMT_BGR24;
    FGrabOut->width = FWidth;
    FGrabOut->height = FHeight;
    if (av_frame_get_buffer(FGrabOut, 0) < 0) {
      av_frame_free(&FGrabOut);
      return false;
    }
  }
  if (sws_scale_frame(FGrabSws, FGrabOut, f) < 0) {
    return false;
  }
  const size_t used = size_t(FWidth) * 3;
  auto copy = [&](int From, int To) {
    for (int y = From; y < To; ++y) {
      uint8_t* to = Dest + int64_t(row) * (FHeight - 1 - y);
      std::memcpy(to, FGrabOut->data[0] + int64_t(FGrabOut->linesize[0]) * y, used);
      std::memset(to + used, 0, size_t(row) - used);
    }
  };
  // A large frame's rows are copied in bands on the library's pool (memory bandwidth of several
  // cores); a small one in one go.
  const int bands = Size >= (int64_t(1) << 20) ? std::min(RtlThreadCount(), 8) : 1;
  if (bands <= 1) {
    copy(0, FHeight);
    return true;
  }
  std::atomic<bool> stop{false};
  RtlRunBands(
      bands, [&](int b) { copy(int(int64_t(FHeight) * b / bands), int(int64_t(FHeight) * (b + 1) / bands)); },
      nullptr, stop);
  return true;
}

bool TFFmpegGraph::SetVideoQuality(double Quality)
{
  if (FPlan.VideoEncoder.empty() || !(Quality >= 0 && Quality <= 1)) {
    return false;
  }
  FQuality = Quality;
  return true;
}

bool TFFmpegGraph::VideoQuality(double& Quality) const
{
  if (FPlan.VideoEncoder.empty()) {
    return false;
  }
  Quality = FQuality;
  return true;
}

std::mutex gDevicesMx;
std::vector<std::pair<TMediaCategory, TMediaDevice>> gRegistered;
} // namespace

namespace {
// The sound server's socket: PulseAudio's, which PipeWire serves too.
bool SoundServerAnswers()
{
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != 0) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != 0 &&
         access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0;
}

// The system's sound inputs: the sound server's sources (only when a server already runs, so
// listing never starts one) and the ALSA capture devices.
void AudioSources(std::vector<TMediaDevice>& List)
{
  for (const char* kind : {"pulse", "alsa"}) {
    if (std::string(kind) == "pulse" && !SoundServerAnswers()) {
      continue;
    }
    const AVInputFormat* format = av_find_input_format(kind);
    AVDeviceInfoList* devices = nullptr;
    if (format == nullptr || avdevice_list_input_sources(format, nullptr, nullptr, &devices) < 0 ||
        devices == nullptr) {
      avdevice_free_list_devices(&devices);
      continue;
    }
    for (int i = 0; i < devices->nb_devices && i < 256; ++i) {
      const AVDeviceInfo* d = devices->devices[i];
      if (d == nullptr || d->device_name == nullptr) {
        continue;
      }
      const std::string name = d->device_description != nullptr && *d->device_description != 0
                                   ? d->device_description
                                   : d->device_name;
      List.push_back(TMediaDevice{name, TMediaSource{kind, d->device_name, {}}});
    }
    avdevice_free_list_devices(&devices);
  }
}
} // namespace

std::unique_ptr<TMediaGraph> IECreateMediaGraph()
{
  return std::make_unique<TFFmpegGraph>();
}

void IERegisterMediaDevice(TMediaCategory Category, const TMediaDevice& Device)
{
  std::lock_guard<std::mutex> lock(gDevicesMx);
  gRegistered.emplace_back(Category, Device);
}

void IEUnregisterMediaDevices()
{
  std::lock_guard<std::mutex> lock(gDevicesMx);
  gRegistered.clear();
}

std::vector<TMediaDevice> IEMediaDevices(TMediaCategory Category)
{
  InitLibraries();
  std::vector<TMediaDevice> list;
  if (Category == mcVideoCodec || Category == mcAudioCodec) {
    const AVMediaType type = Category == mcVideoCodec ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (av_codec_is_encoder(c) && c->type == type && !(c->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) {
        list.push_back(
            TMediaDevice{c->long_name != nullptr ? c->long_name : c->name, TMediaSource{"", c->name, {}}});
      }
    }
    return list;
  }
  if (Category == mcAudioInput) {
    InitDevices();
    AudioSources(list);
  }
  std::lock_guard<std::mutex> lock(gDevicesMx);
  for (const auto& [category, device] : gRegistered) {
    if (category == Category) {
      list.push_back(device);
    }
  }
  return list;
}
