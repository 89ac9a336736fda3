// The length-prefixed string forms, TIEByteArray, TNulStream and _GetNumCol. Every length read
// from a stream is checked against what remains before memory is taken for it.
#include "imaging/core/iestreamhelpers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

// ---- string forms -------------------------------------------------------------------------------

static int32_t ReadInt32(TStream* Stream, const char* Caller, const char* Field)
{
  return IEReadInt32LE(Stream, [=] { return FormatMsg("%s: the stream ends inside the %s", Caller, Field); });
}

void SaveStringToStream(TStream* Stream, const std::string& S)
{
  if (S.size() > INT32_MAX)
    throw EWriteError(FormatMsg("SaveStringToStream: string length %zu exceeds 2147483647", S.size()));
  IEWriteInt32LE(Stream, static_cast<int32_t>(S.size()));
  Stream->WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

void LoadStringFromStream(TStream* Stream, std::string& S)
{
  int32_t len = ReadInt32(Stream, "LoadStringFromStream", "string length");
  if (len < 0) throw EReadError(FormatMsg("LoadStringFromStream: string length %d is negative", len));
  int64_t left = IEKnownRemaining(Stream);
  if (left >= 0 && len > left)
    throw EReadError(
        FormatMsg("LoadStringFromStream: string length %d exceeds the %lld bytes left in the stream", len,
                  static_cast<long long>(left)));
  // In bounded steps: a stream that cannot tell its size gets no more memory than it delivers.
  std::string s;
  constexpr int32_t kChunk = 1 << 20;
  while (static_cast<int32_t>(s.size()) < len) {
    const int32_t done = static_cast<int32_t>(s.size());
    const int32_t n = std::min(kChunk, len - done);
    s.resize(static_cast<size_t>(done) + static_cast<size_t>(n));
    if (Stream->Read(s.data() + done, n) != n)
      throw EReadError(FormatMsg("LoadStringFromStream: the stream ends inside a string of %d bytes", len));
  }
  S = std::move(s);
}

void SaveStringListToStream(TStream* Stream, const TStringList* List)
{
  IEWriteInt32LE(Stream, List->Count());
  for (int i = 0; i < List->Count(); ++i)
    SaveStringToStream(Stream, List->Strings(i));
}

void LoadStringListFromStream(TStream* Stream, TStringList* List)
{
  int32_t count = ReadInt32(Stream, "LoadStringListFromStream", "string count");
  if (count < 0) throw EReadError(FormatMsg("LoadStringListFromStream: string count %d is negative", count));
  int64_t left = IEKnownRemaining(Stream);
  if (left >= 0 && count > left / 4)
    throw EReadError(FormatMsg("LoadStringListFromStream: string count %d needs at least %lld bytes, "
                               "the stream has %lld left",
                               count, 4LL * count, static_cast<long long>(left)));
  // Read everything first, so that a damaged stream leaves the list as it was; grown as the
  // strings arrive, so a count no stream backs takes no memory.
  std::vector<std::string> strings;
  for (int32_t i = 0; i < count; ++i)
    LoadStringFromStream(Stream, strings.emplace_back());
  List->Clear();
  for (auto& s : strings)
    List->Add(s);
}

// ---- TIEByteArray -------------------------------------------------------------------------------

TIEByteArray::TIEByteArray()
{
  Reallocate(FBlockSize, 0);
}

void TIEByteArray::Reallocate(int32_t NewCapacity, int32_t Keep)
{
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(NewCapacity));
  if (Keep > 0) std::memcpy(block.get(), FData.get(), static_cast<size_t>(Keep));
  FData = std::move(block);
  FCapacity = NewCapacity;
}

void TIEByteArray::AddByte(uint8_t b)
{
  SetSize(FSize + 1);
  FData[FSize - 1] = b;
}

void TIEByteArray::Clear()
{
  FData.reset();
  FSize = 0;
  Reallocate(FBlockSize, 0);
}

void TIEByteArray::SetSize(int32_t n)
{
  if (n < 0 || n > INT32_MAX - FBlockSize)
    throw EInvalidOperation(
        FormatMsg("TIEByteArray: size %d is out of range 0..%d", n, INT32_MAX - FBlockSize));
  if (n > FSize) {
    // Growing beyond the block leaves one step of room.
    if (n > FCapacity) Reallocate(n + FBlockSize, FSize);
  } else if (n < FCapacity - FBlockSize) {
    // Shrinking keeps the block at most one step larger than needed.
    Reallocate(n + FBlockSize, n);
  }
  FSize = n;
}

int32_t TIEByteArray::AppendFromStream(TStream* Stream, int32_t Count)
{
  int64_t left = IEKnownRemaining(Stream);
  if (left >= 0 && Count > left) Count = static_cast<int32_t>(left);
  if (Count <= 0) return 0;
  int32_t old = FSize;
  if (Count > INT32_MAX - FBlockSize - old)
    throw EInvalidOperation(
        FormatMsg("TIEByteArray: appending %d bytes to %d exceeds the largest size", Count, old));
  // In bounded steps, for a stream that cannot tell what it holds.
  constexpr int32_t kChunk = 1 << 20;
  int32_t got = 0;
  while (got < Count) {
    const int32_t n = std::min(kChunk, Count - got);
    SetSize(old + got + n);
    const int64_t r = Stream->Read(FData.get() + old + got, n);
    got += static_cast<int32_t>(std::max<int64_t>(r, 0));
    if (r < n) break;
  }
  SetSize(old + got);
  return got;
}

// ---- TNulStream ---------------------------------------------------------------------------------

int64_t TNulStream::Advance(int64_t Count)
{
  if (Count <= 0) return 0;
  if (FPosition > INT64_MAX - Count)
    throw EStreamError(FormatMsg("TNulStream: position %lld + %lld overflows",
                                 static_cast<long long>(FPosition), static_cast<long long>(Count)));
  FPosition += Count;
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t TNulStream::Read(void*, int64_t Count)
{
  return Advance(Count);
}

int64_t TNulStream::Write(const void*, int64_t Count)
{
  return Advance(Count);
}

int64_t TNulStream::Seek(int64_t Offset, uint16_t Origin)
{
  int64_t base;
  switch (Origin) {
  case soBeginning:
    base = 0;
    break;
  case soCurrent:
    base = FPosition;
    break;
  case soEnd:
    base = FSize;
    break;
  default:
    return FPosition;
  }
  int64_t pos;
  if (__builtin_add_overflow(base, Offset, &pos))
    throw EStreamError(FormatMsg("TNulStream: seek offset %lld overflows", static_cast<long long>(Offset)));
  FPosition = pos;
  if (Origin != soEnd && FPosition > FSize) FSize = FPosition;
  return FPosition;
}

// ---- _GetNumCol ---------------------------------------------------------------------------------

int32_t _GetNumCol(int32_t BitsPerSample, int32_t SamplesPerPixel)
{
  // Unsigned so that the wrap is defined; the loop stops once the value cannot change any more,
  // so a huge sample count costs nothing.
  uint32_t factor = uint32_t(1) << (BitsPerSample & 31);
  uint32_t v = 1;
  for (int32_t i = 0; i < SamplesPerPixel && v != 0 && factor != 1; ++i)
    v *= factor;
  return static_cast<int32_t>(v);
}
