// The image data of a PNG being written: filtered rows (each its filter byte first) deflated into
// one zlib stream cut into IDAT chunks, and the row filters themselves.
//
// The rows of an image up to kPngWholeBytes are gathered and deflated in one libdeflate call,
// more than twice as fast as zlib's stream at the same level, for a file of about the same size;
// larger images (or when the memory for a whole copy is not there) go through zlib's stream row
// by row, which needs no copy.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

constexpr uint64_t kPngWholeBytes = uint64_t(256) << 20;

// Writes one chunk (length, type, data, CRC). When the stream takes less: with Aborting, sets it
// (and writes nothing more once it is set); without, raises EWriteError.
void IEPngWriteChunk(TStream* Stream, const char* Type, const uint8_t* Data, size_t Count,
                     std::atomic<bool>* Aborting = nullptr);

class TPngIdatSink
{
public:
  // Level 0 to 9 as zlib's; TotalBytes is the size of every row with its filter byte. Aborting as
  // IEPngWriteChunk's.
  TPngIdatSink(TStream* Stream, int Level, uint32_t MaxChunk, uint64_t TotalBytes,
               std::atomic<bool>* Aborting = nullptr);
  ~TPngIdatSink();
  TPngIdatSink(const TPngIdatSink&) = delete;
  TPngIdatSink& operator=(const TPngIdatSink&) = delete;
  void Row(const uint8_t* Data, size_t Count);
  // Ends the stream and writes the last chunks.
  void Finish();

private:
  void Deflate(const uint8_t* Data, size_t Count, int Flush);
  void PutChunks(const uint8_t* Data, size_t Count);
  TStream* FStream;
  std::atomic<bool>* FAborting;
  int FLevel;
  uint32_t FMaxChunk;
  std::vector<uint8_t> FWhole; // the gathered rows (whole-buffer path)
  bool FStreaming = false;
  z_stream FZ{};
  std::vector<uint8_t> FOut;
};

// PNG row filters (1 Sub, 2 Up, 3 Average, 4 Paeth; 0 copies) of Count bytes of Raw against Prev
// (the unfiltered row above, zeros for the first), Bpp bytes a pixel (at least 1).
void IEPngFilterRow(int Filter, const uint8_t* Raw, const uint8_t* Prev, uint8_t* Out, size_t Count, int Bpp);
// The filter of least sum of absolute (signed) bytes among the five, libpng's choice for images of
// 8 bits or more a sample; Out gets the filter byte and the filtered row (Count + 1 bytes),
// Scratch room for Count + 1 bytes.
void IEPngAdaptiveRow(const uint8_t* Raw, const uint8_t* Prev, uint8_t* Out, uint8_t* Scratch, size_t Count,
                      int Bpp);
