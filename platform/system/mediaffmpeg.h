// FFmpeg helpers that the AVI reader and writer (media.cpp) and the media graph share: how many
// frames a stream really holds, the pixel format an encoder is fed, and the options that keep a
// file's opening short. Private to platform/system.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct TMediaMemory;

// Once per process, before FFmpeg reads anything: its log silenced, and no single allocation
// larger than the largest frame the readers take.
void IEInitFFmpeg();

// Where video stream Stream of Opened ends by its last packets, in the stream's time base from
// Start: the headers' count (Claimed frames at FrameRate) or duration is a claim, and a file cut
// short or one whose header claims a million frames ends sooner. A second demuxer over the same
// file (Memory: the block Opened reads, else Opened's name; Opened itself is not read) seeks to
// the key frame before the claimed last frame and reads the packets after it, without decoding:
// the latest end of a packet (its time stamp and duration) ends the stream. -1 when that cannot
// be told: the file cannot seek, or the read reaches no end within a bounded number of packets.
int64_t IEMediaStreamEnd(const AVFormatContext* Opened, const TMediaMemory* Memory, int Stream,
                         AVRational FrameRate, int64_t Start, int64_t Claimed);

// The pixel format Encoder gets frames of Width x Height in, for frames that come as Source. A
// lossless encoder gets Source itself when it takes it, else the format of its list nearest Source
// (for BGR24: another RGB packing before any YUV, which would lose colour; palette frames are judged
// as the BGR24 they expand to), so what it stores decodes to the frames given; a format whose
// colour is sampled on a coarser grid than an odd side (4:2:2 at an odd width) is passed over, as
// encoders refuse or cut it. A lossy one gets its own first format, the one its decoders expect
// most (for MJPEG the full-range one it takes without options). The AVI writer and the media
// graph's capture both choose through this.
AVPixelFormat IEEncoderPixelFormat(const AVCodec* Encoder, AVPixelFormat Source, int Width, int Height);
