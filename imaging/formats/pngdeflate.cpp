// Deflating a PNG's rows into IDAT chunks, and the row filters of the writers (see pngdeflate.h).
#include "imaging/formats/pngdeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/core/iebytes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// Turns a PNG's raw rows into IDAT chunks and supplies the row filters applied before that. The
// sink's constructor chooses between two ways: small images are collected whole and compressed by
// libdeflate in Finish, larger ones go through zlib as rows arrive, with a chunk written whenever
// the output buffer fills. Rows must come in file order, with Finish called once after the last.
// Chunks leave through IEPngWriteChunk, where a failed write either raises or sets the shared
// abort flag, depending on whether a flag was given.
[[noreturn]] void RaiseZlibError(int Code);

namespace {
// Without a flag, errors surface as WriteBuffer's exceptions. With one, nothing is thrown: the
// flag is set and false returned.
bool WriteAll(TStream* Stream, const void* Data, int64_t Count, std::atomic<bool>* Aborting)
{
  if (Aborting == nullptr) {
    Stream->WriteBuffer(Data, Count);
    return true;
  }
  int64_t put = -1;
  try {
    put = Stream->Write(Data, Count);
  } catch (...) {
    put = -1; // a stream that raises fails the write as one that takes less
  }
  if (put != Count) *Aborting = true;
  return put == Count;
}
} // namespace

// Writes one complete chunk, or nothing once the flag is set, so later calls after a failure cost
// no I/O. Count may be 0, and Data is then not touched.
void IEPngWriteChunk(TStream* Stream, const char* Type, const uint8_t* Data, size_t Count,
                     std::atomic<bool>* Aborting)
{
  if (Aborting != nullptr && *Aborting) return;
  uint8_t h[8];
  IEPut32BE(h, uint32_t(Count));
  std::memcpy(h + 4, Type, 4);
  uLong crc = crc32(0, h + 4, 4);
  if (Count > 0) crc = crc32_z(crc, Data, Count);
  uint8_t t[4];
  IEPut32BE(t, uint32_t(crc));
  // The first part that fails stops the rest, so no CRC follows data that was cut short.
  if (WriteAll(Stream, h, 8, Aborting) && (Count == 0 || WriteAll(Stream, Data, int64_t(Count), Aborting)))
    WriteAll(Stream, t, 4, Aborting);
}

TPngIdatSink::TPngIdatSink(TStream* Stream, int Level, uint32_t MaxChunk, uint64_t TotalBytes,
                           std::atomic<bool>* Aborting)
    : FStream(Stream), FAborting(Aborting), FLevel(std::clamp(Level, 0, 9)),
      FMaxChunk(std::max<uint32_t>(MaxChunk, 1))
{
  // TotalBytes is the expected sum of all rows. The reservation is made up front, so a shortage of
  // memory shows here, where streaming can still take over, and not halfway through the rows.
  if (TotalBytes <= kPngWholeBytes) {
    try {
      FWhole.reserve(size_t(TotalBytes));
      return;
    } catch (const std::bad_alloc&) {
      FWhole = {};
    }
  }
  FStreaming = true;
  if (deflateInit(&FZ, FLevel) != Z_OK) RaiseZlibError(Z_MEM_ERROR);
  FOut.resize(FMaxChunk);
  FZ.next_out = FOut.data();
  FZ.avail_out = uInt(FOut.size());
}

TPngIdatSink::~TPngIdatSink()
{
  if (FStreaming) deflateEnd(&FZ);
}

void TPngIdatSink::Row(const uint8_t* Data, size_t Count)
{
  if (FStreaming)
    Deflate(Data, Count, Z_NO_FLUSH);
  else
    FWhole.insert(FWhole.end(), Data, Data + Count);
}

// Feeds one block to zlib and returns when it is used up or, for Z_FINISH, when the stream has
// ended. Output left in FOut waits for the next call.
void TPngIdatSink::Deflate(const uint8_t* Data, size_t Count, int Flush)
{
  FZ.next_in = const_cast<uint8_t*>(Data);
  FZ.avail_in = uInt(Count);
  for (;;) {
    const int r = deflate(&FZ, Flush);
    // Z_BUF_ERROR only says that no progress was possible, which happens when the loop comes round
    // after a full buffer with no input left.
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) RaiseZlibError(r);
    if (FZ.avail_out == 0) {
      IEPngWriteChunk(FStream, "IDAT", FOut.data(), FOut.size(), FAborting);
      FZ.next_out = FOut.data();
      FZ.avail_out = uInt(FOut.size());
    } else if (Flush == Z_FINISH ? r == Z_STREAM_END : FZ.avail_in == 0) {
      break;
    }
  }
}

void TPngIdatSink::PutChunks(const uint8_t* Data, size_t Count)
{
  // With a limit of 8192, 20000 bytes make chunks of 8192, 8192 and 3616.
  for (size_t at = 0; at < Count; at += FMaxChunk)
    IEPngWriteChunk(FStream, "IDAT", Data + at, std::min<size_t>(FMaxChunk, Count - at), FAborting);
}

void TPngIdatSink::Finish()
{
  if (FStreaming) {
    Deflate(nullptr, 0, Z_FINISH);
    // Writes the last, partly filled buffer; when the stream ended exactly on a full one, nothing
    // is left and no empty chunk appears.
    if (FZ.avail_out < FOut.size())
      IEPngWriteChunk(FStream, "IDAT", FOut.data(), FOut.size() - FZ.avail_out, FAborting);
    return;
  }
  struct TFree
  {
    void operator()(libdeflate_compressor* C) const { libdeflate_free_compressor(C); }
  };
  const std::unique_ptr<libdeflate_compressor, TFree> c(libdeflate_alloc_compressor(FLevel));
  if (!c) throw EOutOfMemory("PNG: not enough memory for the compressor");
  // The bound is the worst case, so a result of 0 is treated as a failure.
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c.get(), FWhole.size()));
  const size_t n = libdeflate_zlib_compress(c.get(), FWhole.data(), FWhole.size(), out.data(), out.size());
  if (n == 0) throw EOutOfMemory("PNG: the compressed data did not fit its bound");
  FWhole = {};
  PutChunks(out.data(), n);
}

// ---- Row filters ----

namespace {

inline uint8_t Paeth(int A, int B, int C)
{
  // Worked in int, since the estimate can leave 0..255. For A 10, B 20, C 15 it is 15, and C is
  // chosen. Ties go to A, then B, the order decoders use.
  const int p = A + B - C;
  const int pa = std::abs(p - A), pb = std::abs(p - B), pc = std::abs(p - C);
  return uint8_t(pa <= pb && pa <= pc ? A : pb <= pc ? B : C);
}

// The sum libpng's heuristic compares: each byte as a signed distance from zero.
inline uint64_t AbsSum(const uint8_t* P, size_t Count)
{
  uint64_t s = 0;
  for (size_t i = 0; i < Count; i++)
    s += P[i] < 128 ? P[i] : 256 - P[i];
  return s;
}

} // namespace

// Out must not overlap Raw, because later bytes still need the unfiltered ones before them.
// Filters 2 to 4 read Count bytes of Prev, which is all zeros for the first row of an image.
void IEPngFilterRow(int Filter, const uint8_t* Raw, const uint8_t* Prev, uint8_t* Out, size_t Count, int Bpp)
{
  // The first lead bytes have no pixel to their left, which counts as 0. The minimum covers rows
  // shorter than one pixel.
  const size_t bpp = size_t(std::max(Bpp, 1)), lead = std::min(bpp, Count);
  switch (Filter) {
  case 1:
    std::memcpy(Out, Raw, lead);
    for (size_t i = bpp; i < Count; i++)
      Out[i] = uint8_t(Raw[i] - Raw[i - bpp]);
    break;
  case 2:
    for (size_t i = 0; i < Count; i++)
      Out[i] = uint8_t(Raw[i] - Prev[i]);
    break;
  case 3:
    for (size_t i = 0; i < lead; i++)
      Out[i] = uint8_t(Raw[i] - (Prev[i] >> 1));
    // The sum is taken in int and does not wrap: 200 and 100 average to 150.
    for (size_t i = bpp; i < Count; i++)
      Out[i] = uint8_t(Raw[i] - ((Raw[i - bpp] + Prev[i]) >> 1));
    break;
  case 4:
    // With left and upper left both 0, Paeth always yields the byte above, so plain subtraction
    // does.
    for (size_t i = 0; i < lead; i++)
      Out[i] = uint8_t(Raw[i] - Prev[i]);
    for (size_t i = bpp; i < Count; i++)
      Out[i] = uint8_t(Raw[i] - Paeth(Raw[i - bpp], Prev[i], Prev[i - bpp]));
    break;
  default:
    std::memcpy(Out, Raw, Count);
    break;
  }
}

// Tries all five filters and keeps the row with the smallest sum. Out and Scratch each need Count
// + 1 bytes, the first being the filter number.
void IEPngAdaptiveRow(const uint8_t* Raw, const uint8_t* Prev, uint8_t* Out, uint8_t* Scratch, size_t Count,
                      int Bpp)
{
  // None first: the best so far stays in Out, each other candidate is made in Scratch.
  Out[0] = 0;
  std::memcpy(Out + 1, Raw, Count);
  uint64_t best = AbsSum(Out + 1, Count);
  for (int f = 1; f <= 4; f++) {
    IEPngFilterRow(f, Raw, Prev, Scratch + 1, Count, Bpp);
    const uint64_t s = AbsSum(Scratch + 1, Count);
    // Strictly smaller, so on a tie the lower filter number stays.
    if (s < best) {
      best = s;
      Scratch[0] = uint8_t(f);
      std::memcpy(Out, Scratch, Count + 1);
    }
  }
}
