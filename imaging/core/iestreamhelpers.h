// Small services of the image core shared across the library: the length-prefixed string and
// string-list stream forms (parameter records, layer streams), the growable byte buffer
// TIEByteArray, the measuring stream TNulStream and the colour-count helper _GetNumCol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"

class TStringList;

// Writes an int32 byte length (little-endian) and the bytes, with no terminator.
void SaveStringToStream(TStream* Stream, const std::string& S);
// Reads the SaveStringToStream form. The length is checked against what remains in the stream
// before anything is allocated; a negative or too large length, or a short stream, raises
// EReadError and leaves S unchanged.
void LoadStringFromStream(TStream* Stream, std::string& S);
// Writes the int32 count and then every string in the SaveStringToStream form.
void SaveStringListToStream(TStream* Stream, const TStringList* List);
// Reads the SaveStringListToStream form and replaces the list's strings with it. The count is
// checked against what remains (each string takes at least 4 bytes); on any error EReadError is
// raised and the list is left as it was.
void LoadStringListFromStream(TStream* Stream, TStringList* List);

// A byte buffer that grows and shrinks in steps of FBlockSize bytes.
class TIEByteArray : public TObject
{
public:
  TIEByteArray();
  void AddByte(uint8_t b);
  // Frees the block and starts again with one empty step.
  void Clear();
  // Raises EInvalidOperation for a negative size or one the int32 length cannot hold.
  void SetSize(int32_t n);
  // Appends up to Count bytes read from Stream's position; returns the count read. Count is cut
  // to what remains in the stream before the buffer grows, so a huge Count allocates nothing.
  int32_t AppendFromStream(TStream* Stream, int32_t Count);

  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }
  int32_t BlockSize() const { return FBlockSize; }
  uint8_t* Data() { return FData.get(); }
  const uint8_t* Data() const { return FData.get(); }

private:
  void Reallocate(int32_t NewCapacity, int32_t Keep);

  int32_t FSize = 0;
  int32_t FCapacity = 0;
  int32_t FBlockSize = 8192;
  std::unique_ptr<uint8_t[]> FData;
};

// A stream that stores nothing and only measures: writes and reads advance the position, and the
// size is the largest position reached. Used to learn an encoded image's size without keeping it.
class TNulStream : public TStream
{
public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // soBeginning and soCurrent raise the size to the new position when it passes it; soEnd moves
  // to the size plus Offset, as every stream of the runtime does.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

private:
  int64_t Advance(int64_t Count);

  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// The number of colours of a pixel layout: (2 ^ BitsPerSample) ^ SamplesPerPixel in 32-bit
// arithmetic (it wraps: _GetNumCol(16, 2) is 0); SamplesPerPixel of 0 or less gives 1.
int32_t _GetNumCol(int32_t BitsPerSample, int32_t SamplesPerPixel);
