// Reading GIF block structure from any stream, shared by the GIF reader, the frame editing and
// the LZW decoder. GIF files are walked a byte or a sub-block at a time, which costs a virtual
// call (or a system call on a file) per byte when done on the stream itself: this cursor reads a
// memory stream's bytes in place and any other stream through a window of its own. It owns the
// logical position; Sync hands it back to the stream, Reload takes it from the stream after
// someone else (an LZW hook) read there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TStream;

class TIEGIFInput
{
public:
  explicit TIEGIFInput(TStream* Stream);
  TIEGIFInput(const TIEGIFInput&) = delete;
  TIEGIFInput& operator=(const TIEGIFInput&) = delete;

  TStream* Stream() const { return FStream; }
  int64_t Position() const { return FPos; }
  int64_t Size() const { return FSize; }
  int64_t Remaining() const { return FPos < FSize ? FSize - FPos : 0; }
  bool AtEnd() const { return FPos >= FSize; }

  // False at the end of the stream.
  bool ReadByte(uint8_t& Byte);
  // Up to Count bytes; returns how many were read.
  int64_t Read(void* Buffer, int64_t Count);
  // Moves on by Count bytes, at most to the end.
  void Skip(int64_t Count);
  void Seek(int64_t Pos);

  // A sequence of data sub-blocks (length byte 1-255, then the bytes; a length byte 0 ends it).
  // Appends their bytes to Out when given. False when the stream ended before the length byte 0
  // (the bytes that were there are appended).
  bool ReadSubBlocks(std::vector<uint8_t>* Out);

  // The stream's own position becomes this cursor's.
  void Sync();
  // This cursor's position becomes the stream's own.
  void Reload();

private:
  bool Fill();

  TStream* FStream;
  const uint8_t* FMemory = nullptr; // the whole stream, for memory streams
  int64_t FSize = 0;
  int64_t FPos = 0;
  // Window of a non-memory stream: FWindow holds FLoaded bytes from FBase on.
  std::unique_ptr<uint8_t[]> FWindow;
  int64_t FWindowSize = 0;
  int64_t FBase = 0;
  int64_t FLoaded = 0;
};
