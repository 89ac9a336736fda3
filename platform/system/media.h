// AVI video through FFmpeg, in place of the platform's AVIFile interface: a reader that gives
// any frame of an AVI file as 24-bit rows, and a writer that appends frames, compressed by the
// encoder its FourCC names (IEAVICompressors lists the table) or stored raw. Only the AVI
// demuxer is used for reading, whatever the file holds. Sides are capped at IEMaxVideoSide (8K
// video fits) so a hostile header cannot make anyone allocate gigabytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int32_t IEMaxVideoSide = 8192;

class TAVIReader
{
public:
  // nullptr when the data is no readable AVI with a video stream; Error says why.
  static std::unique_ptr<TAVIReader> Open(const std::string& FileName, std::string& Error);
  // Over a block of memory that stays alive as long as the reader (fuzzing, tests).
  static std::unique_ptr<TAVIReader> OpenBuffer(const uint8_t* Data, size_t Size, std::string& Error);
  ~TAVIReader();

  // The frames the file holds: the headers' count, no more than the packets at its end reach,
  // and lowered when a read finds the stream ending sooner.
  int64_t FrameCount() const { return FFrameCount; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // Frames per second as the fraction Rate / Scale (0 / 1 when the file does not say).
  int32_t Rate() const { return FRate; }
  int32_t Scale() const { return FScale; }
  const std::string& CodecName() const { return FCodecName; }
  // Frame Index (0 first) as top-down BGR rows: Width() x Height() pixels at Stride bytes per
  // row. False when the frame cannot be reached or decoded; Error says why.
  bool ReadFrame(int64_t Index, uint8_t* Dest, int64_t Stride, std::string& Error);
  // The same frame reduced to Width x Height (at most the frame's own size) in the conversion.
  bool ReadFrameAt(int64_t Index, int32_t Width, int32_t Height, uint8_t* Dest, int64_t Stride,
                   std::string& Error);

  struct TState;

private:
  TAVIReader();
  bool Start(std::string& Error);
  bool DecodeNext(std::string& Error);
  std::unique_ptr<TState> F;
  int64_t FFrameCount = 0;
  int32_t FWidth = 0, FHeight = 0, FRate = 0, FScale = 1;
  std::string FCodecName;
};

class TAVIWriter
{
public:
  // A new AVI of Width x Height at Rate frames per second, frames compressed as FourCC says
  // ("" or "DIB ": uncompressed). Paletted: frames are 8-bit indexes with a palette each.
  // Scale: the rate is Rate / Scale frames per second (slower than one a second too).
  // The file appears under FileName only when Close succeeds. nullptr with Error set when the
  // compressor is unknown or the file cannot be made.
  static std::unique_ptr<TAVIWriter> Create(const std::string& FileName, int32_t Width, int32_t Height,
                                            int32_t Rate, const std::string& FourCC, bool Paletted,
                                            std::string& Error, int32_t Scale = 1);
  ~TAVIWriter();
  // Top-down rows: BGR triples, or indexes with Palette (256 entries blue, green, red, 0).
  bool WriteFrame(const uint8_t* Rows, int64_t Stride, const uint8_t* Palette, std::string& Error);
  // Completes the file and gives it its name; false (nothing left behind, the target as it was)
  // when that fails or a frame given to WriteFrame could not be written.
  bool Close(std::string& Error);
  int64_t FramesWritten() const { return FFrames; }

  struct TState;

private:
  TAVIWriter();
  std::unique_ptr<TState> F;
  int64_t FFrames = 0;
};

// The compressors by FourCC: (FourCC, FFmpeg encoder name), in table order.
const std::vector<std::pair<std::string, std::string>>& IEAVICompressors();
