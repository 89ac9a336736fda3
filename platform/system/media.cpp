// FFmpeg underneath the AVI reader and writer. Reading seeks to the key frame at or before the
// frame asked for and decodes forward (frames read in order need no seek); frames are turned
// into BGR rows by swscale. Writing converts BGR (or palette) rows into the encoder's pixel
// format and muxes the packets into a temporary file beside the target, renamed over it when
// the trailer is written.
#include "platform/system/media.h"
#include "platform/system/mediaffmpeg.h"
#include "platform/system/mediamemory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/streams.h"

void IEInitFFmpeg()
{
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    // No single block larger than the largest frame the readers take (8K by 8K at 32 bits, and
    // some slack): a few KB of header that claim a table of a billion entries (an MP4's) make
    // the demuxer fail instead of allocating gigabytes.
    av_max_alloc(size_t(IEMaxVideoSide) * IEMaxVideoSide * 4 + (size_t(1) << 20));
  });
}

namespace {

std::string AvError(int Code)
{
  char b[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(Code, b, sizeof b);
  return b;
}

// Packets read after the seek near the claimed end before the claim is taken as it is.
constexpr int kMaxEndPackets = 4096;
// Bytes a read after the seek may pass over, besides one whole frame of the stream, before the
// claim is taken as it is: a demuxer that resynchronises scans byte by byte, and a file padded
// with gigabytes of zeros after its last chunk cost a minute of processor time.
constexpr int64_t kEndReadSlack = int64_t(16) << 20;

// How far the reading may go: checked by FFmpeg's interrupt callback for a file, and by the
// memory reader's limit for a block.
struct TEndReadBudget
{
  AVFormatContext* In = nullptr;
  TMediaMemory* Memory = nullptr;
  int64_t Limit = INT64_MAX;

  bool Spent() const { return In->pb != nullptr && In->pb->pos > Limit; }

  // The next read may fetch Allowance bytes past where the source stands now.
  void Allow(int64_t Allowance)
  {
    const int64_t pos = In->pb != nullptr ? In->pb->pos : 0;
    Limit = pos > INT64_MAX - Allowance ? INT64_MAX : pos + Allowance;
    if (Memory != nullptr) {
      Memory->ReadLimit = Limit >= int64_t(Memory->Size) ? SIZE_MAX : size_t(Limit);
    }
  }

  static int Interrupt(void* Opaque) { return static_cast<const TEndReadBudget*>(Opaque)->Spent() ? 1 : 0; }
};

// IEMediaStreamEnd's reading, on a demuxer of its own. TimeBase, Start: those of the caller's
// stream.
int64_t LastPacketEnd(AVFormatContext* In, TEndReadBudget& Budget, int Stream, AVRational TimeBase,
                      AVRational FrameRate, int64_t Start, int64_t Claimed)
{
  const AVStream* st = In->streams[Stream];
  const int64_t ts =
      av_rescale_q(Start + av_rescale_q(Claimed - 1, av_inv_q(FrameRate), TimeBase), TimeBase, st->time_base);
  if (av_seek_frame(In, Stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    return -1;
  }
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) {
    return -1;
  }
  const int64_t frame = std::max<int64_t>(av_rescale_q(1, av_inv_q(FrameRate), st->time_base), 1);
  // One frame of the stream at four bytes a pixel: the largest packet a raw stream holds.
  const AVCodecParameters* par = st->codecpar;
  const int64_t frameBytes =
      int64_t(std::clamp(par->width, 0, IEMaxVideoSide)) * std::clamp(par->height, 0, IEMaxVideoSide) * 4;
  int64_t end = -1;
  bool ended = false;
  for (int n = 0; n < kMaxEndPackets; ++n) {
    Budget.Allow(kEndReadSlack + frameBytes);
    if (av_read_frame(In, packet) < 0) {
      ended = !Budget.Spent() && (Budget.Memory == nullptr || Budget.Memory->Pos < Budget.Memory->ReadLimit);
      break;
    }
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (packet->stream_index == Stream && t != AV_NOPTS_VALUE && t < INT64_MAX / 2) {
      const int64_t span =
          packet->duration > 0 && packet->duration < INT64_MAX / 4 ? packet->duration : frame;
      end = std::max(end, av_rescale_q(t + span, st->time_base, TimeBase) - Start);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Nothing after the seek says nothing: the seek may have landed past the stream's packets. A
  // read stopped by the budget says nothing either.
  return ended ? end : -1;
}

} // namespace

int64_t IEMediaStreamEnd(const AVFormatContext* Opened, const TMediaMemory* Memory, int Stream,
                         AVRational FrameRate, int64_t Start, int64_t Claimed)
{
  if (Claimed <= 0 || FrameRate.num <= 0 || FrameRate.den <= 0 || Opened->pb == nullptr ||
      !(Opened->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    return -1;
  }
  // A demuxer of its own: reading packets through the caller's would use up what some formats
  // give only with the first packet (an AVI's or a QuickTime file's palette).
  TMediaMemory memory = Memory != nullptr ? TMediaMemory{Memory->Data, Memory->Size, 0} : TMediaMemory{};
  AVFormatContext* in = avformat_alloc_context();
  AVIOContext* io = nullptr;
  if (in != nullptr && Memory != nullptr) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
    io = buffer != nullptr
             ? avio_alloc_context(buffer, 32768, 0, &memory, MediaMemoryRead, nullptr, MediaMemorySeek)
             : nullptr;
    if (io == nullptr) {
      av_free(buffer);
      avformat_free_context(in);
      return -1;
    }
    in->pb = io;
    in->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  TEndReadBudget budget{in, Memory != nullptr ? &memory : nullptr};
  if (in != nullptr) {
    in->interrupt_callback = AVIOInterruptCB{&TEndReadBudget::Interrupt, &budget};
  }
  int64_t result = -1;
  if (in != nullptr &&
      avformat_open_input(&in, Memory != nullptr ? nullptr : Opened->url, Opened->iformat, nullptr) >= 0) {
    if (Stream < int(in->nb_streams) && in->streams[Stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      for (unsigned i = 0; i < in->nb_streams; ++i) {
        in->streams[i]->discard = int(i) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
      }
      result =
          LastPacketEnd(in, budget, Stream, Opened->streams[Stream]->time_base, FrameRate, Start, Claimed);
    }
    avformat_close_input(&in);
  } else {
    avformat_free_context(in);
  }
  if (io != nullptr) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  return result;
}

AVPixelFormat IEEncoderPixelFormat(const AVCodec* Encoder, AVPixelFormat Source, int Width, int Height)
{
  if (Encoder->pix_fmts == nullptr) {
    return Source;
  }
  const AVCodecDescriptor* d = avcodec_descriptor_get(Encoder->id);
  const bool lossless =
      d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) != 0 && (d->props & AV_CODEC_PROP_LOSSY) == 0;
  if (!lossless || Source == AV_PIX_FMT_NONE) {
    return Encoder->pix_fmts[0];
  }
  // The formats whose colour grid fits the frame; Source itself always (it holds the frames as
  // they are, whatever its grid).
  std::vector<AVPixelFormat> fitting;
  for (const AVPixelFormat* p = Encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == Source) {
      return Source;
    }
    const AVPixFmtDescriptor* f = av_pix_fmt_desc_get(*p);
    const int gridW = f != nullptr ? 1 << f->log2_chroma_w : 1;
    const int gridH = f != nullptr ? 1 << f->log2_chroma_h : 1;
    if (Width % gridW == 0 && Height % gridH == 0) {
      fitting.push_back(*p);
    }
  }
  if (fitting.empty()) {
    return Encoder->pix_fmts[0];
  }
  fitting.push_back(AV_PIX_FMT_NONE);
  const AVPixelFormat from = Source == AV_PIX_FMT_PAL8 ? AV_PIX_FMT_BGR24 : Source;
  int loss = 0;
  const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(fitting.data(), from, 0, &loss);
  return best != AV_PIX_FMT_NONE ? best : fitting[0];
}

// ---- Reading ----

struct TAVIReader::TState
{
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVIOContext* IO = nullptr;
  std::unique_ptr<TMediaMemory> Memory;
  SwsContext* Sws = nullptr;
  AVFrame* Frame = nullptr;
  AVFrame* Out = nullptr; // the converter's output, with FFmpeg's row slack
  AVPacket* Packet = nullptr;
  int Stream = -1;
  AVRational FrameRate{0, 1};
  int64_t NextIndex = -1; // index of the frame that the next decode gives; -1: unknown
  bool Drained = false;

  ~TState()
  {
    sws_freeContext(Sws);
    av_frame_free(&Frame);
    av_frame_free(&Out);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
    if (IO != nullptr) {
      av_freep(&IO->buffer);
      avio_context_free(&IO);
    }
  }
};

TAVIReader::TAVIReader() : F(std::make_unique<TState>()) {}
TAVIReader::~TAVIReader() = default;

std::unique_ptr<TAVIReader> TAVIReader::Open(const std::string& FileName, std::string& Error)
{
  IEInitFFmpeg();
  std::unique_ptr<TAVIReader> r(new TAVIReader());
  const AVInputFormat* avi = av_find_input_format("avi");
  const int rc = avformat_open_input(&r->F->Format, FileName.c_str(), avi, nullptr);
  if (rc < 0) {
    Error = FileName + ": " + AvError(rc);
    return nullptr;
  }
  return r->Start(Error) ? std::move(r) : nullptr;
}

std::unique_ptr<TAVIReader> TAVIReader::OpenBuffer(const uint8_t* Data, size_t Size, std::string& Error)
{
  IEInitFFmpeg();
  std::unique_ptr<TAVIReader> r(new TAVIReader());
  r->F->Memory = std::make_unique<TMediaMemory>(TMediaMemory{Data, Size});
  auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
  r->F->IO =
      avio_alloc_context(buffer, 32768, 0, r->F->Memory.get(), MediaMemoryRead, nullptr, MediaMemorySeek);
  r->F->Format = avformat_alloc_context();
  r->F->Format->pb = r->F->IO;
  r->F->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int rc = avformat_open_input(&r->F->Format, nullptr, av_find_input_format("avi"), nullptr);
  if (rc < 0) {
    Error = "AVI data: " + AvError(rc);
    return nullptr;
  }
  return r->Start(Error) ? std::move(r) : nullptr;
}

bool TAVIReader::Start(std::string& Error)
{
  TState& s = *F;
  // Finding the streams' parameters decodes their first frames, so the decoders refuse frames of
  // more pixels than the largest frame this reader takes: a few KB whose frames claim 512 x 196608
  // pixels would otherwise take seconds there.
  const int64_t maxPixels = int64_t(IEMaxVideoSide) * IEMaxVideoSide;
  std::vector<AVDictionary*> options(s.Format->nb_streams, nullptr);
  for (AVDictionary*& d : options) {
    av_dict_set_int(&d, "max_pixels", maxPixels, 0);
  }
  const int found = avformat_find_stream_info(s.Format, options.data());
  for (AVDictionary*& d : options) {
    av_dict_free(&d);
  }
  if (found < 0) {
    Error = "the AVI holds no readable streams";
    return false;
  }
  const AVCodec* decoder = nullptr;
  s.Stream = av_find_best_stream(s.Format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.Stream < 0 || decoder == nullptr) {
    Error = s.Stream < 0 ? "the AVI has no video stream" : "no decoder for the AVI's video";
    return false;
  }
  AVStream* st = s.Format->streams[s.Stream];
  s.Codec = avcodec_alloc_context3(decoder);
  if (s.Codec != nullptr) {
    s.Codec->max_pixels = maxPixels;
  }
  if (avcodec_parameters_to_context(s.Codec, st->codecpar) < 0 ||
      avcodec_open2(s.Codec, decoder, nullptr) < 0) {
    Error = std::string("the ") + decoder->name + " decoder does not accept the AVI's video";
    return false;
  }
  FWidth = st->codecpar->width;
  FHeight = st->codecpar->height;
  if (FWidth <= 0 || FHeight <= 0 || FWidth > IEMaxVideoSide || FHeight > IEMaxVideoSide) {
    Error = "the AVI's frames are " + std::to_string(FWidth) + " x " + std::to_string(FHeight) + " pixels";
    return false;
  }
  s.FrameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (s.FrameRate.num > 0 && s.FrameRate.den > 0) {
    FRate = s.FrameRate.num;
    FScale = s.FrameRate.den;
  }
  FFrameCount = st->nb_frames;
  if (FFrameCount <= 0 && st->duration > 0 && FRate > 0) {
    FFrameCount = av_rescale_q(st->duration, st->time_base, av_inv_q(s.FrameRate));
  }
  FFrameCount = std::max<int64_t>(FFrameCount, 0);
  // The headers' count is a claim: every frame is a chunk with an 8-byte header at least (an
  // empty one for a dropped frame), so a few KB that claim 2^31 frames have far fewer, and
  // callers that walk the frames must not walk the claim.
  if (const int64_t bytes = avio_size(s.Format->pb); bytes > 0) {
    FFrameCount = std::min<int64_t>(FFrameCount, bytes / 8);
  }
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // The headers' count is a claim again: the last packets tell where the stream ends.
  if (const int64_t end =
          IEMediaStreamEnd(s.Format, s.Memory.get(), s.Stream, s.FrameRate, start, FFrameCount);
      end >= 0) {
    FFrameCount =
        std::min(FFrameCount, av_rescale_q_rnd(end, st->time_base, av_inv_q(s.FrameRate), AV_ROUND_NEAR_INF));
  }
  FCodecName = decoder->name;
  s.Frame = av_frame_alloc();
  s.Packet = av_packet_alloc();
  s.NextIndex = 0;
  return true;
}

// Decodes the next frame into F->Frame; false at the end or on an error.
bool TAVIReader::DecodeNext(std::string& Error)
{
  TState& s = *F;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const int rc = avcodec_receive_frame(s.Codec, s.Frame);
    if (rc == 0) {
      return true;
    }
    if (rc != AVERROR(EAGAIN)) {
      Error = rc == AVERROR_EOF ? "past the last frame" : "the frame cannot be decoded: " + AvError(rc);
      return false;
    }
    if (s.Drained) {
      Error = "past the last frame";
      return false;
    }
    const int read = av_read_frame(s.Format, s.Packet);
    if (read < 0) {
      s.Drained = true;
      avcodec_send_packet(s.Codec, nullptr);
      continue;
    }
    if (s.Packet->stream_index == s.Stream) {
      const int sent = avcodec_send_packet(s.Codec, s.Packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(s.Packet);
        Error = "the frame cannot be decoded: " + AvError(sent);
        return false;
      }
    }
    av_packet_unref(s.Packet);
  }
  Error = "the AVI's packets lead to no frame";
  return false;
}

bool TAVIReader::ReadFrame(int64_t Index, uint8_t* Dest, int64_t Stride, std::string& Error)
{
  return ReadFrameAt(Index, FWidth, FHeight, Dest, Stride, Error);
}

bool TAVIReader::ReadFrameAt(int64_t Index, int32_t Width, int32_t Height, uint8_t* Dest, int64_t Stride,
                             std::string& Error)
{
  TState& s = *F;
  if (Width <= 0 || Height <= 0 || Width > FWidth || Height > FHeight) {
    Error = "a frame of " + std::to_string(Width) + " x " + std::to_string(Height) +
            " cannot be made from one of " + std::to_string(FWidth) + " x " + std::to_string(FHeight);
    return false;
  }
  if (Index < 0 || Index >= FFrameCount) {
    Error = "frame " + std::to_string(Index) + " is not in the file";
    return false;
  }
  AVStream* st = s.Format->streams[s.Stream];
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  auto indexOf = [&](int64_t ts) {
    if (ts == AV_NOPTS_VALUE || s.FrameRate.num <= 0) {
      return int64_t(-1);
    }
    return av_rescale_q_rnd(ts - start, st->time_base, av_inv_q(s.FrameRate),
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  };
  // Frames asked in order decode on; anything else seeks to the key frame before it.
  if (s.NextIndex < 0 || Index < s.NextIndex || Index > s.NextIndex + 32) {
    const int64_t ts =
        start +
        av_rescale_q(Index, av_inv_q(s.FrameRate.num > 0 ? s.FrameRate : AVRational{1, 1}), st->time_base);
    if (av_seek_frame(s.Format, s.Stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      av_seek_frame(s.Format, s.Stream, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    }
    avcodec_flush_buffers(s.Codec);
    s.Drained = false;
    s.NextIndex = -1;
  }
  for (;;) {
    const int64_t next = s.NextIndex;
    if (!DecodeNext(Error)) {
      // The stream ended sooner than its count said: the frames after it are not there.
      if (s.Drained && next > 0) {
        FFrameCount = std::min(FFrameCount, next);
      }
      s.NextIndex = -1;
      return false;
    }
    int64_t at = indexOf(s.Frame->best_effort_timestamp);
    if (at < 0) {
      at = s.NextIndex >= 0 ? s.NextIndex : Index;
    }
    s.NextIndex = at + 1;
    if (at >= Index) {
      break;
    }
    av_frame_unref(s.Frame);
  }
  AVFrame* fr = s.Frame;
  if (fr->width != FWidth || fr->height != FHeight) {
    av_frame_unref(fr);
    Error = "the frame's size differs from the stream's";
    return false;
  }
  s.Sws = sws_getCachedContext(s.Sws, fr->width, fr->height, static_cast<AVPixelFormat>(fr->format), Width,
                               Height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (s.Sws == nullptr) {
    av_frame_unref(fr);
    Error = "the frame's pixel format cannot be converted";
    return false;
  }
  // The scaler's vector code writes past a row's last pixel: it converts into a frame of
  // FFmpeg's own (rows with slack), whose rows then go to the caller's.
  if (s.Out == nullptr || s.Out->width != Width || s.Out->height != Height) {
    av_frame_free(&s.Out);
    s.Out = av_frame_alloc();
    if (s.Out != nullptr) {
      s.Out->format = AV_PIX_FMT_BGR24;
      s.Out->width = Width;
      s.Out->height = Height;
      if (av_frame_get_buffer(s.Out, 0) < 0) {
        av_frame_free(&s.Out);
      }
    }
    if (s.Out == nullptr) {
      av_frame_unref(fr);
      Error = "out of memory";
      return false;
    }
  }
  sws_scale(s.Sws, fr->data, fr->linesize, 0, fr->height, s.Out->data, s.Out->linesize);
  for (int32_t y = 0; y < Height; ++y) {
    std::memcpy(Dest + Stride * y, s.Out->data[0] + int64_t(s.Out->linesize[0]) * y, size_t(Width) * 3);
  }
  av_frame_unref(fr);
  return true;
}

// ---- Writing ----

const std::vector<std::pair<std::string, std::string>>& IEAVICompressors()
{
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"DIB ", "rawvideo"}, {"RGB ", "rawvideo"}, {"RAW ", "rawvideo"}, {"MJPG", "mjpeg"},
      {"XVID", "mpeg4"},    {"DIVX", "mpeg4"},    {"DX50", "mpeg4"},    {"FMP4", "mpeg4"},
      {"MP4V", "mpeg4"},    {"MSVC", "msvideo1"}, {"CRAM", "msvideo1"}, {"WHAM", "msvideo1"},
      {"CVID", "cinepak"},  {"HFYU", "huffyuv"},  {"FFV1", "ffv1"},     {"ZMBV", "zmbv"},
      {"MPNG", "png"},      {"PNG1", "png"},      {"H264", "libx264"},  {"X264", "libx264"},
      {"AVC1", "libx264"},
  };
  return table;
}

struct TAVIWriter::TState
{
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVStream* Stream = nullptr;
  SwsContext* Sws = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  AVPixelFormat Source = AV_PIX_FMT_BGR24;
  std::unique_ptr<TReplacingFileStream> File;
  AVIOContext* IO = nullptr;
  bool Closed = false;
  std::string Failed; // why a frame was lost: the file is not completed then

  ~TState()
  {
    sws_freeContext(Sws);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_free_context(Format);
    if (IO != nullptr) {
      av_freep(&IO->buffer);
      avio_context_free(&IO);
    }
  }

  // Sends Frame (nullptr: flush) and writes every packet that comes out.
  bool Encode(AVFrame* Frame, std::string& Error)
  {
    int rc = avcodec_send_frame(Codec, Frame);
    if (rc < 0) {
      Error = "the encoder refused the frame: " + AvError(rc);
      return false;
    }
    while ((rc = avcodec_receive_packet(Codec, Packet)) == 0) {
      av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
      Packet->stream_index = Stream->index;
      rc = av_interleaved_write_frame(Format, Packet);
      if (rc < 0) {
        Error = "the frame cannot be written: " + AvError(rc);
        return false;
      }
    }
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
  }
};

TAVIWriter::TAVIWriter() : F(std::make_unique<TState>()) {}
TAVIWriter::~TAVIWriter() = default;

namespace {
std::string UpperFourCC(const std::string& FourCC)
{
  std::string s = FourCC.substr(0, 4);
  for (char& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

const AVCodec* EncoderFor(const std::string& FourCC)
{
  const std::string code = UpperFourCC(FourCC);
  if (code.empty()) {
    return avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
  }
  for (const auto& [tag, name] : IEAVICompressors()) {
    if (tag == code) {
      return avcodec_find_encoder_by_name(name.c_str());
    }
  }
  // Any other FourCC the AVI tag table knows and an encoder exists for.
  if (FourCC.size() >= 4) {
    const AVCodecTag* tables[] = {avformat_get_riff_video_tags(), nullptr};
    const auto* c = reinterpret_cast<const unsigned char*>(FourCC.data());
    const AVCodecID id = av_codec_get_id(tables, MKTAG(c[0], c[1], c[2], c[3]));
    if (id != AV_CODEC_ID_NONE) {
      return avcodec_find_encoder(id);
    }
  }
  return nullptr;
}
// The muxer writes through the replacing file stream (seeking back for the index and sizes).
int FileWrite(void* Opaque, uint8_t* Buf, int Size)
{
  try {
    static_cast<TStream*>(Opaque)->WriteBuffer(Buf, Size);
    return Size;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

int64_t FileSeek(void* Opaque, int64_t Offset, int Whence)
{
  auto* f = static_cast<TStream*>(Opaque);
  try {
    if (Whence == AVSEEK_SIZE) {
      return f->Size();
    }
    return f->Seek(Offset, static_cast<uint16_t>(Whence & 3));
  } catch (const std::exception&) {
    return -1;
  }
}
} // namespace

std::unique_ptr<TAVIWriter> TAVIWriter::Create(const std::string& FileName, int32_t Width, int32_t Height,
                                               int32_t Rate, const std::string& FourCC, bool Paletted,
                                               std::string& Error, int32_t Scale)
{
  IEInitFFmpeg();
  if (Width <= 0 || Height <= 0 || Width > IEMaxVideoSide || Height > IEMaxVideoSide || Rate <= 0 ||
      Scale <= 0) {
    Error = "an AVI of " + std::to_string(Width) + " x " + std::to_string(Height) + " pixels at " +
            std::to_string(Rate) + " frames per second cannot be made";
    return nullptr;
  }
  const AVCodec* encoder = EncoderFor(FourCC);
  if (encoder == nullptr) {
    Error = "no compressor \"" + FourCC + "\" is available";
    return nullptr;
  }
  std::unique_ptr<TAVIWriter> w(new TAVIWriter());
  TState& s = *w->F;
  try {
    s.File = std::make_unique<TReplacingFileStream>(FileName);
  } catch (const std::exception& e) {
    Error = std::string("unable to create AVI file: ") + e.what();
    return nullptr;
  }
  if (avformat_alloc_output_context2(&s.Format, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr) <
      0) {
    Error = "unable to create AVI file";
    return nullptr;
  }
  s.IO = avio_alloc_context(static_cast<uint8_t*>(av_malloc(65536)), 65536, 1, s.File.get(), nullptr,
                            FileWrite, FileSeek);
  s.Format->pb = s.IO;
  s.Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.Codec = avcodec_alloc_context3(encoder);
  s.Codec->width = Width;
  s.Codec->height = Height;
  s.Codec->time_base = AVRational{Scale, Rate};
  s.Codec->framerate = AVRational{Rate, Scale};
  s.Source = Paletted ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
  s.Codec->pix_fmt = IEEncoderPixelFormat(encoder, s.Source, Width, Height);
  if (encoder->id == AV_CODEC_ID_MJPEG) {
    s.Codec->color_range = AVCOL_RANGE_JPEG; // the full-range 4:2:0 MJPEG takes
    s.Codec->qmin = s.Codec->qmax = 3;
  }
  if (s.Format->oformat->flags & AVFMT_GLOBALHEADER) {
    s.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  int rc = avcodec_open2(s.Codec, encoder, nullptr);
  if (rc < 0) {
    Error = std::string("the ") + encoder->name + " compressor cannot be opened: " + AvError(rc);
    return nullptr;
  }
  s.Stream = avformat_new_stream(s.Format, nullptr);
  avcodec_parameters_from_context(s.Stream->codecpar, s.Codec);
  s.Stream->time_base = s.Codec->time_base;
  s.Stream->avg_frame_rate = s.Codec->framerate;
  const std::string code = UpperFourCC(FourCC);
  if (!code.empty() && encoder->id != AV_CODEC_ID_RAWVIDEO && code.size() == 4) {
    s.Stream->codecpar->codec_tag = MKTAG(code[0], code[1], code[2], code[3]);
    // Keep the tag only where the AVI tag table agrees with the encoder.
    const AVCodecTag* tables[] = {avformat_get_riff_video_tags(), nullptr};
    if (av_codec_get_id(tables, s.Stream->codecpar->codec_tag) != encoder->id) {
      s.Stream->codecpar->codec_tag = 0;
    }
  }
  rc = avformat_write_header(s.Format, nullptr);
  if (rc < 0) {
    Error = "unable to create AVI file: " + AvError(rc);
    return nullptr;
  }
  s.Frame = av_frame_alloc();
  s.Packet = av_packet_alloc();
  s.Frame->format = s.Codec->pix_fmt;
  s.Frame->width = Width;
  s.Frame->height = Height;
  if (av_frame_get_buffer(s.Frame, 0) < 0) {
    Error = "out of memory for an AVI frame";
    return nullptr;
  }
  return w;
}

bool TAVIWriter::WriteFrame(const uint8_t* Rows, int64_t Stride, const uint8_t* Palette, std::string& Error)
{
  TState& s = *F;
  if (s.Closed || av_frame_make_writable(s.Frame) < 0) {
    Error = "the AVI file is closed";
    return false;
  }
  const int w = s.Codec->width, h = s.Codec->height;
  uint32_t pal[256] = {};
  if (s.Source == AV_PIX_FMT_PAL8) {
    for (int i = 0; i < 256 && Palette != nullptr; ++i) {
      const uint8_t* e = Palette + 4 * i;
      pal[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
  }
  if (s.Codec->pix_fmt == s.Source) {
    for (int y = 0; y < h; ++y) {
      std::memcpy(s.Frame->data[0] + int64_t(y) * s.Frame->linesize[0], Rows + y * Stride,
                  size_t(s.Source == AV_PIX_FMT_PAL8 ? w : w * 3));
    }
    if (s.Source == AV_PIX_FMT_PAL8) {
      std::memcpy(s.Frame->data[1], pal, sizeof pal);
    }
  } else {
    s.Sws = sws_getCachedContext(s.Sws, w, h, s.Source, w, h, s.Codec->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
    if (s.Sws == nullptr) {
      Error = "the frame cannot be converted for the compressor";
      s.Failed = s.Failed.empty() ? "frame " + std::to_string(FFrames) + ": " + Error : s.Failed;
      return false;
    }
    const uint8_t* src[4] = {Rows,
                             s.Source == AV_PIX_FMT_PAL8 ? reinterpret_cast<const uint8_t*>(pal) : nullptr,
                             nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(Stride), 0, 0, 0};
    sws_scale(s.Sws, src, srcStride, 0, h, s.Frame->data, s.Frame->linesize);
  }
  s.Frame->pts = FFrames;
  if (!s.Encode(s.Frame, Error)) {
    s.Failed = s.Failed.empty() ? "frame " + std::to_string(FFrames) + ": " + Error : s.Failed;
    return false;
  }
  ++FFrames;
  return true;
}

bool TAVIWriter::Close(std::string& Error)
{
  TState& s = *F;
  if (s.Closed) {
    return true;
  }
  // A file that lacks a frame it was given is no good file: the target stays as it was.
  bool ok = s.Failed.empty();
  if (!ok) {
    Error = "a frame could not be written (" + s.Failed + ")";
  }
  ok = ok && s.Encode(nullptr, Error);
  if (ok) {
    const int rc = av_write_trailer(s.Format);
    if (rc < 0) {
      Error = "the AVI file cannot be completed: " + AvError(rc);
      ok = false;
    }
  }
  avio_flush(s.IO);
  if (ok) {
    try {
      s.File->Commit();
    } catch (const std::exception& e) {
      Error = e.what();
      ok = false;
    }
  }
  s.File.reset(); // without a commit, the new file goes and the target stays as it was
  s.Closed = true;
  return ok;
}
