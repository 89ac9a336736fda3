/*
 * Puts a memory buffer between a caller and another stream, one class for each direction. When
 * reading, FPosition is the caller's place in the source and FIndex the matching place in the
 * buffer; copying advances both, and a seek or a new buffer size reloads from FPosition. When
 * writing, FWaiting counts the bytes gathered but not yet passed on, which go out when the buffer
 * fills, on a seek or flush, or at destruction.
 */
#include "imaging/core/iestreams.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"

// A request larger than the buffer grows it, but never past what is left in the source nor
// past this bound, so an absurd count from a broken file cannot allocate without limit.
constexpr int64_t kMaxGrownBuffer = 64 << 20;

TIEBufferedReadStream::TIEBufferedReadStream(TStream* Source, int32_t BufferSize) : FSource(Source)
{
  FSize = Source->Size();
  FPosition = Source->Position();
  AllocBufferSize(BufferSize);
}

void TIEBufferedReadStream::AllocBufferSize(int32_t Size)
{
  FBuffer.assign(static_cast<size_t>(std::max(Size, 1)), 0);
  LoadData();
}

void TIEBufferedReadStream::LoadData()
{
  FIndex = 0;
  FLoaded = 0;
  if (FPosition < 0 || FPosition >= FSize) return;
  // The source usually stands ahead of the caller after a refill, so its position is set anew each
  // time.
  FSource->SetPosition(FPosition);
  int64_t n = FSource->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  FLoaded = static_cast<int32_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(FBuffer.size())));
}

int64_t TIEBufferedReadStream::Read(void* Buffer, int64_t Count)
{
  if (Count <= 0 || FPosition < 0) return 0;
  if (Count > static_cast<int64_t>(FBuffer.size())) {
    // With a 4096-byte buffer, a Count of 10000 and 6000 bytes left, the buffer grows to 6000.
    int64_t grow = std::min({Count, FSize - FPosition, kMaxGrownBuffer});
    if (grow > static_cast<int64_t>(FBuffer.size())) AllocBufferSize(static_cast<int32_t>(grow));
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && FPosition < FSize) {
    if (FIndex >= FLoaded) {
      LoadData();
      if (FLoaded == 0) break; // the source ended before the size it reported
    }
    int64_t n = std::min({Count - done, static_cast<int64_t>(FLoaded - FIndex), FSize - FPosition});
    std::memcpy(out + done, FBuffer.data() + FIndex, static_cast<size_t>(n));
    done += n;
    FIndex += static_cast<int32_t>(n);
    FPosition += n;
  }
  return done;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t)
{
  throw Exception("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t Offset, uint16_t Origin)
{
  int64_t pos = FPosition;
  switch (Origin) {
  case soBeginning:
    pos = Offset;
    break;
  case soCurrent:
    pos = StreamSeekTarget(FPosition, Offset);
    break;
  case soEnd:
    pos = StreamSeekTarget(FSize, Offset);
    break;
  default:
    break;
  }
  // Asking for the position with Seek(0, soCurrent) thus costs no source read.
  if (pos != FPosition) {
    FPosition = pos;
    LoadData();
  }
  return FPosition;
}

TIEBufferedWriteStream::TIEBufferedWriteStream(TStream* Target, int32_t BufferSize)
    : FTarget(Target), FBuffer(static_cast<size_t>(std::max(BufferSize, 1)))
{
}

TIEBufferedWriteStream::~TIEBufferedWriteStream()
{
  try {
    FlushData();
  } catch (const Exception&) {
  }
}

int64_t TIEBufferedWriteStream::Read(void*, int64_t)
{
  throw Exception("TIEBufferedWriteStream cannot read!");
}

int64_t TIEBufferedWriteStream::Write(const void* Buffer, int64_t Count)
{
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    // At least 1, since a full buffer is flushed below. With 4 bytes of buffer and 3 waiting, a
    // Count of 6 copies 1, 4 and 1, leaving the last waiting.
    int64_t n = std::min(Count - done, static_cast<int64_t>(FBuffer.size()) - FWaiting);
    std::memcpy(FBuffer.data() + FWaiting, in + done, static_cast<size_t>(n));
    FWaiting += static_cast<int32_t>(n);
    done += n;
    if (FWaiting == static_cast<int32_t>(FBuffer.size())) FlushData();
  }
  return Count;
}

void TIEBufferedWriteStream::FlushData()
{
  if (FWaiting == 0) return;
  int32_t n = FWaiting;
  // Reset before the write, so after a failure the destructor does not send the same bytes again.
  FWaiting = 0;
  if (FTarget->Write(FBuffer.data(), n) != n)
    throw EWriteError(FormatMsg("Buffered write: the target stream took fewer than %d bytes", n));
}

int64_t TIEBufferedWriteStream::Seek(int64_t Offset, uint16_t Origin)
{
  // The waiting bytes belong at the target's old position, so they go out before it moves.
  FlushData();
  return FTarget->Seek(Offset, Origin);
}
