// The GIF LZW codec. The decoder keeps every table entry as a stretch of output already written
// (its start and length), since an entry is always the previous code's output followed by the
// next byte written: expanding a code is one copy, with no per-byte stack walk. The encoder
// finds strings in a hash of 5003 slots (the classic shift-4 hash with backward probing).
#include "imaging/formats/giflzw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/formats/gifinput.h"
#include "platform/rtl/streams.h"

namespace {

constexpr int kMaxCodes = 4096;
// Scratch buffers larger than this are given back after use.
constexpr size_t kKeepScratch = size_t(16) << 20;

// Codes from the gathered bytes, least significant bit first. Data must be followed by 8
// readable bytes (the caller pads it).
class TCodeReader
{
public:
  TCodeReader(const uint8_t* Data, size_t Length) : FData(Data), FLength(Length) {}

  // False when fewer than Width bits are left.
  bool Next(int Width, uint32_t& Code)
  {
    if (FCount < Width) {
      if (FPos + 8 <= FLength) {
        uint64_t v;
        std::memcpy(&v, FData + FPos, 8);
        FBits |= v << FCount;
        const int take = (63 - FCount) >> 3;
        FPos += static_cast<size_t>(take);
        FCount += take * 8;
      } else {
        while (FCount < Width && FPos < FLength) {
          FBits |= uint64_t(FData[FPos++]) << FCount;
          FCount += 8;
        }
        if (FCount < Width) {
          return false;
        }
      }
    }
    Code = static_cast<uint32_t>(FBits & ((uint64_t(1) << Width) - 1));
    FBits >>= Width;
    FCount -= Width;
    return true;
  }
  // Whole bytes not touched by the codes read so far.
  size_t BytesLeft() const
  {
    const size_t used = (FPos * 8 - static_cast<size_t>(FCount) + 7) / 8;
    return FLength - std::min(FLength, used);
  }

private:
  const uint8_t* FData;
  size_t FLength;
  size_t FPos = 0;
  uint64_t FBits = 0;
  int FCount = 0;
};

struct TEntry
{
  uint32_t Start;
  uint32_t Len;
};

// The decoder's table and width, shared by the writing loop and the checking loop that runs
// once the output is full.
struct TDecodeState
{
  int MinCodeSize;
  uint32_t Clear, End;
  int Width;
  uint32_t Limit, Next;
  bool HavePrev;

  void Reset()
  {
    Width = MinCodeSize + 1;
    Limit = 1u << Width;
    Next = End + 1;
    HavePrev = false;
  }
  // Makes room for the entry a code adds; false once the table is full.
  bool Grow()
  {
    if (Next >= kMaxCodes) {
      return false;
    }
    Next++;
    if (Next == Limit && Width < 12) {
      Width++;
      Limit <<= 1;
    }
    return true;
  }
};

enum class TStep
{
  Code,
  Stop,
  Fail
};

// Reads the code after a clear (and any further clears): Stop at the end of the data, Fail for
// the end code with data left, Stop for the end code at the end of the data; Code otherwise,
// where a code at or past the next free one is taken as 0.
TStep AfterClear(TCodeReader& In, TDecodeState& St, uint32_t& Code)
{
  St.Reset();
  do {
    if (!In.Next(St.Width, Code)) {
      return TStep::Stop;
    }
  } while (Code == St.Clear);
  if (Code == St.End) {
    return In.BytesLeft() > 0 ? TStep::Fail : TStep::Stop;
  }
  if (Code >= St.Next) {
    Code = 0;
  }
  return TStep::Code;
}

// A string of Len bytes from Src to Dst (Src + Len <= Dst, both inside a buffer with 16 bytes
// of slack past the output).
inline void CopyString(uint8_t* Dst, const uint8_t* Src, uint32_t Len)
{
  const size_t gap = static_cast<size_t>(Dst - Src);
  if (Len <= 8 && gap >= 8) {
    std::memcpy(Dst, Src, 8);
  } else if (Len <= 16 && gap >= 16) {
    std::memcpy(Dst, Src, 16);
  } else {
    std::memcpy(Dst, Src, Len);
  }
}

} // namespace

bool IEGIFLZWDecodeData(const uint8_t* Data, size_t Length, int MinCodeSize, uint8_t* Out, size_t OutLength)
{
  if (MinCodeSize < 2 || MinCodeSize > kGIFMaxMinCodeSize) {
    return false;
  }
  // Padded copies, kept per thread: the reader loads 8 bytes at a time, and a string may run
  // up to 4096 bytes past the last pixel, a short copy 16.
  thread_local std::vector<uint8_t> data, out;
  thread_local std::vector<TEntry> table(kMaxCodes);
  if (data.size() < Length + 8) {
    data.resize(Length + 8);
  }
  if (Length > 0) {
    std::memcpy(data.data(), Data, Length);
  }
  std::memset(data.data() + Length, 0, 8);
  if (out.size() < OutLength + 4096 + 32) {
    out.resize(OutLength + 4096 + 32);
  }
  TCodeReader in(data.data(), Length);
  TDecodeState st{MinCodeSize, 1u << MinCodeSize, (1u << MinCodeSize) + 1, 0, 0, 0, false};
  st.Reset();
  uint8_t* o = out.data();
  size_t pos = 0;
  uint32_t prevStart = 0, prevLen = 0;
  bool ok = true;
  uint32_t code = 0;
  while (pos < OutLength) {
    if (!in.Next(st.Width, code)) {
      break;
    }
    if (code == st.Clear) {
      const TStep s = AfterClear(in, st, code);
      if (s != TStep::Code) {
        ok = s == TStep::Stop;
        break;
      }
      st.HavePrev = false;
    } else if (code == st.End) {
      break;
    }
    if (!st.HavePrev) {
      if (code >= st.Next || code > 255) {
        code = 0;
      }
      o[pos] = static_cast<uint8_t>(code);
      prevStart = static_cast<uint32_t>(pos);
      prevLen = 1;
      pos++;
      st.HavePrev = true;
      continue;
    }
    uint32_t len;
    if (code < st.Clear) {
      o[pos] = code <= 255 ? static_cast<uint8_t>(code) : 0;
      len = 1;
    } else if (code < st.Next) {
      const TEntry e = table[code];
      CopyString(o + pos, o + e.Start, e.Len);
      len = e.Len;
    } else if (code == st.Next && st.Next < kMaxCodes) {
      CopyString(o + pos, o + prevStart, prevLen);
      o[pos + prevLen] = o[prevStart];
      len = prevLen + 1;
    } else {
      ok = false;
      break;
    }
    if (st.Next < kMaxCodes) {
      table[st.Next] = TEntry{prevStart, prevLen + 1};
      st.Grow();
    }
    prevStart = static_cast<uint32_t>(pos);
    prevLen = len;
    pos += len;
  }
  // Once every pixel is decoded the frame is whole: codes after it (padding, junk some encoders
  // leave) are not read, as every peer ignores them.
  std::memcpy(Out, o, std::min(pos, OutLength));
  if (out.size() > kKeepScratch) {
    std::vector<uint8_t>().swap(out);
  }
  if (data.size() > kKeepScratch) {
    std::vector<uint8_t>().swap(data);
  }
  return ok;
}

std::vector<int32_t> IEGIFInterlacedRows(int32_t Height)
{
  std::vector<int32_t> rows;
  rows.reserve(static_cast<size_t>(std::max(Height, 0)));
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++) {
    for (int32_t y = kStart[pass]; y < Height; y += kStep[pass]) {
      rows.push_back(y);
    }
  }
  return rows;
}

int64_t IEGIFLZWMaxPixels(int64_t Length, int MinCodeSize)
{
  const int64_t codes = Length * 8 / (std::max(MinCodeSize, 2) + 1);
  if (codes <= kMaxCodes) {
    return codes * (codes + 1) / 2;
  }
  return int64_t(kMaxCodes) * (kMaxCodes + 1) / 2 + (codes - kMaxCodes) * kMaxCodes;
}

void GIFLZWDecompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer)
{
  TIEGIFInput in(Stream);
  const int64_t start = in.Position();
  uint8_t m = 0;
  if (!in.ReadByte(m) || m < 2 || m > kGIFMaxMinCodeSize) {
    Stream->SetPosition(start);
    return;
  }
  thread_local std::vector<uint8_t> data;
  data.clear();
  in.ReadSubBlocks(&data);
  in.Sync();
  if (data.empty()) {
    return;
  }
  const size_t w = static_cast<size_t>(std::max(Width, 0));
  const size_t h = static_cast<size_t>(std::max(Height, 0));
  bool ok;
  if (!Interlaced || h < 2 || w == 0) {
    ok = IEGIFLZWDecodeData(data.data(), data.size(), m, Buffer, w * h);
  } else {
    // Decoded in stored order, then each row put in its display place.
    std::vector<uint8_t> stored(Buffer, Buffer + w * h);
    const std::vector<int32_t> rows = IEGIFInterlacedRows(Height);
    for (size_t k = 0; k < h; k++) {
      std::memcpy(&stored[k * w], Buffer + size_t(rows[k]) * w, w);
    }
    ok = IEGIFLZWDecodeData(data.data(), data.size(), m, stored.data(), w * h);
    for (size_t k = 0; k < h; k++) {
      std::memcpy(Buffer + size_t(rows[k]) * w, &stored[k * w], w);
    }
  }
  if (data.capacity() > kKeepScratch) {
    std::vector<uint8_t>().swap(data);
  }
  if (!ok) {
    Stream->SetPosition(start);
  }
}

namespace {

// Packs codes least significant bit first into data sub-blocks of BlockSize bytes, each after
// its length byte, and writes them to the stream in large pieces.
class TCodeWriter
{
public:
  TCodeWriter(TStream* Stream, int BlockSize) : FStream(Stream), FBlockSize(BlockSize)
  {
    FBuffer.resize(static_cast<size_t>(64 * (BlockSize + 1)));
  }
  void Put(uint32_t Code, int Width)
  {
    FBits |= uint64_t(Code) << FCount;
    FCount += Width;
    while (FCount >= 8) {
      PutByte(static_cast<uint8_t>(FBits));
      FBits >>= 8;
      FCount -= 8;
    }
  }
  // Writes the partial last byte, the last sub-block and the terminating length byte 0.
  void Finish()
  {
    if (FCount > 0) {
      PutByte(static_cast<uint8_t>(FBits));
    }
    FBits = 0;
    FCount = 0;
    CloseBlock();
    FBuffer[FUsed++] = 0;
    Flush();
  }

private:
  void PutByte(uint8_t b)
  {
    if (FInBlock == 0) {
      if (FUsed + FBlockSize + 1 > FBuffer.size()) {
        Flush();
      }
      FLenAt = FUsed++;
    }
    FBuffer[FUsed++] = b;
    if (++FInBlock == FBlockSize) {
      CloseBlock();
    }
  }
  void CloseBlock()
  {
    if (FInBlock > 0) {
      FBuffer[FLenAt] = static_cast<uint8_t>(FInBlock);
      FInBlock = 0;
    }
  }
  void Flush()
  {
    if (FUsed > 0) {
      FStream->Write(FBuffer.data(), static_cast<int64_t>(FUsed));
    }
    FUsed = 0;
  }

  TStream* FStream;
  size_t FBlockSize;
  std::vector<uint8_t> FBuffer;
  size_t FUsed = 0;
  size_t FLenAt = 0;
  size_t FInBlock = 0;
  uint64_t FBits = 0;
  int FCount = 0;
};

// The pixels of the index buffer in coding order.
class TPixelSource
{
public:
  TPixelSource(const uint8_t* Buffer, int32_t Height, int32_t Width, bool Interlaced)
      : FBuffer(Buffer), FWidth(static_cast<size_t>(std::max(Width, 0)))
  {
    if (Interlaced) {
      FRows = IEGIFInterlacedRows(Height);
    } else {
      FRows.resize(static_cast<size_t>(std::max(Height, 0)));
      for (int32_t y = 0; y < Height; y++) {
        FRows[static_cast<size_t>(y)] = y;
      }
    }
    if (FWidth == 0) {
      FRows.clear();
    }
  }
  size_t RowCount() const { return FRows.size(); }
  size_t Width() const { return FWidth; }
  const uint8_t* Row(size_t k) const { return FBuffer + size_t(FRows[k]) * FWidth; }

private:
  const uint8_t* FBuffer;
  size_t FWidth;
  std::vector<int32_t> FRows;
};

int CodeSizeOf(int32_t BitsPerPixel)
{
  return std::clamp(BitsPerPixel, 2, 8);
}

} // namespace

void GIFLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                    int32_t BitsPerPixel)
{
  constexpr int kHashSize = 5003;
  constexpr int kHashShift = 4;
  const int m = CodeSizeOf(BitsPerPixel);
  const uint8_t mb = static_cast<uint8_t>(m);
  Stream->Write(&mb, 1);
  const uint32_t clear = 1u << m, end = clear + 1;
  TCodeWriter out(Stream, 254);
  int width = m + 1;
  uint32_t maxCode = (1u << width) - 1;
  uint32_t next = clear + 2;
  std::vector<int32_t> keys(kHashSize, -1);
  std::vector<uint16_t> codes(kHashSize, 0);
  const uint32_t pixelMask = (1u << m) - 1;
  // After each code: the width grows once the next free code no longer fits it.
  auto emit = [&](uint32_t code) {
    out.Put(code, width);
    if (next > maxCode && width < 12) {
      width++;
      maxCode = width == 12 ? kMaxCodes : (1u << width) - 1;
    }
  };
  emit(clear);
  TPixelSource src(Buffer, Height, Width, Interlaced);
  if (src.RowCount() > 0) {
    uint32_t cur = src.Row(0)[0] & pixelMask;
    for (size_t k = 0; k < src.RowCount(); k++) {
      const uint8_t* row = src.Row(k);
      for (size_t x = k == 0 ? 1 : 0; x < src.Width(); x++) {
        const uint32_t c = row[x] & pixelMask;
        const int32_t key = static_cast<int32_t>((c << 12) + cur);
        int slot = static_cast<int>((c << kHashShift) ^ cur);
        if (keys[size_t(slot)] == key) {
          cur = codes[size_t(slot)];
          continue;
        }
        if (keys[size_t(slot)] >= 0) {
          const int step = slot == 0 ? 1 : kHashSize - slot;
          bool found = false;
          do {
            slot -= step;
            if (slot < 0) {
              slot += kHashSize;
            }
            if (keys[size_t(slot)] == key) {
              found = true;
              break;
            }
          } while (keys[size_t(slot)] >= 0);
          if (found) {
            cur = codes[size_t(slot)];
            continue;
          }
        }
        emit(cur);
        if (next > kMaxCodes - 1) {
          std::fill(keys.begin(), keys.end(), -1);
          next = clear + 2;
          out.Put(clear, width);
          width = m + 1;
          maxCode = (1u << width) - 1;
        } else {
          keys[size_t(slot)] = key;
          codes[size_t(slot)] = static_cast<uint16_t>(next++);
        }
        cur = c;
      }
    }
    emit(cur);
  }
  emit(end);
  out.Finish();
}

namespace {

// The run-code encoder. It never builds strings: after a clear it sends a run of one value as
// codes for 1, 2, 3, ... pixels, each of which the decoder's table then holds, and later runs
// of that value reuse the longest one. Clears are placed where they cost less than plain codes.
class TRunEncoder
{
public:
  TRunEncoder(TStream* Stream, int M) : FOut(Stream, 255)
  {
    FClear = 1u << M;
    FEnd = FClear + 1;
    FBase = FClear + 2;
    FWidthInit = M + 1;
    FBumpInit = int(FClear) - 1;
    FClearInit = FWidthInit <= 3 ? 9 : int(FClear) - 2;
    FMaxCodes = 4093 - int(FClear);
    DidClear();
    FOut.Put(FClear, FWidth);
  }

  void Pixel(uint32_t c)
  {
    if (FRunCount > 0 && c != FRunPixel) {
      FlushRun();
    }
    if (FRunCount > 0) {
      FRunCount++;
    } else {
      FRunPixel = c;
      FRunCount = 1;
    }
  }

  void Finish()
  {
    if (FRunCount > 0) {
      FlushRun();
    }
    FOut.Put(FEnd, FWidth);
    FOut.Finish();
  }

private:
  void DidClear()
  {
    FWidth = FWidthInit;
    FBump = FBumpInit;
    FClearAt = FClearInit;
    FCount = 0;
    FTableMax = 0;
    FJustCleared = true;
  }
  void EmitClear()
  {
    FOut.Put(FClear, FWidth);
    DidClear();
  }
  void Plain(uint32_t Code)
  {
    FJustCleared = false;
    FOut.Put(Code, FWidth);
    FCount++;
    if (FCount >= FBump) {
      FWidth++;
      FBump += 1 << (FWidth - 1);
    }
    if (FCount >= FClearAt) {
      EmitClear();
    }
  }
  void LiftThreshold() { FClearAt = FMaxCodes; }
  void RestoreThreshold()
  {
    FClearAt = FClearInit;
    if (FCount >= FClearAt) {
      EmitClear();
    }
  }
  // Codes that c pixels of one value take when k codes are available between clears.
  static int TriangleCost(int c, int k)
  {
    int cost = 0;
    const int perRep = k * (k + 1) / 2;
    while (c >= perRep) {
      cost += k;
      c -= perRep;
    }
    if (c > 0) {
      int n = static_cast<int>(std::sqrt(static_cast<double>(c)));
      while (n * (n + 1) >= 2 * c) {
        n--;
      }
      while (n * (n + 1) < 2 * c) {
        n++;
      }
      cost += n;
    }
    return cost;
  }
  uint32_t RunCode(int n) const { return n == 1 ? FRunPixel : FBase + uint32_t(n) - 2; }

  void FlushFromClear(int count)
  {
    LiftThreshold();
    FTablePixel = FRunPixel;
    int n = 1;
    while (count > 0) {
      if (n == 1) {
        FTableMax = 1;
        Plain(FRunPixel);
        count--;
      } else if (count >= n) {
        FTableMax = n;
        Plain(FBase + uint32_t(n) - 2);
        count -= n;
      } else {
        FTableMax++;
        Plain(RunCode(count));
        count = 0;
      }
      n = FCount == 0 ? 1 : n + 1;
    }
    RestoreThreshold();
  }
  void FlushClearOrPlain(int count)
  {
    if (1 + TriangleCost(count, FMaxCodes) < count) {
      EmitClear();
      FlushFromClear(count);
    } else {
      for (; count > 0; count--) {
        Plain(FRunPixel);
      }
    }
  }
  void FlushWithTable(int count)
  {
    int repeats = count / FTableMax;
    int leftover = count % FTableMax;
    int leftCost = leftover != 0 ? 1 : 0;
    if (FCount + repeats + leftCost > FMaxCodes) {
      repeats = FMaxCodes - FCount;
      leftover = count - repeats * FTableMax;
      leftCost = 1 + TriangleCost(leftover, FMaxCodes);
    }
    if (1 + TriangleCost(count, FMaxCodes) < repeats + leftCost) {
      EmitClear();
      FlushFromClear(count);
      return;
    }
    LiftThreshold();
    for (; repeats > 0; repeats--) {
      Plain(FBase + uint32_t(FTableMax) - 2);
    }
    if (leftover > 0) {
      if (FJustCleared) {
        FlushFromClear(leftover);
      } else {
        Plain(RunCode(leftover));
      }
    }
    RestoreThreshold();
  }
  void FlushRun()
  {
    if (FRunCount == 1) {
      Plain(FRunPixel);
    } else if (FJustCleared) {
      FlushFromClear(FRunCount);
    } else if (FTableMax < 2 || FTablePixel != FRunPixel) {
      FlushClearOrPlain(FRunCount);
    } else {
      FlushWithTable(FRunCount);
    }
    FRunCount = 0;
  }

  TCodeWriter FOut;
  uint32_t FClear = 0, FEnd = 0, FBase = 0;
  int FWidthInit = 0, FBumpInit = 0, FClearInit = 0, FMaxCodes = 0;
  int FWidth = 0, FBump = 0, FClearAt = 0, FCount = 0, FTableMax = 0;
  bool FJustCleared = true;
  uint32_t FRunPixel = 0, FTablePixel = 0;
  int FRunCount = 0;
};

} // namespace

void GIFNONLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                       int32_t BitsPerPixel)
{
  const int m = CodeSizeOf(BitsPerPixel);
  const uint8_t mb = static_cast<uint8_t>(m);
  Stream->Write(&mb, 1);
  TRunEncoder enc(Stream, m);
  const uint32_t pixelMask = (1u << m) - 1;
  TPixelSource src(Buffer, Height, Width, Interlaced);
  for (size_t k = 0; k < src.RowCount(); k++) {
    const uint8_t* row = src.Row(k);
    for (size_t x = 0; x < src.Width(); x++) {
      enc.Pixel(row[x] & pixelMask);
    }
  }
  enc.Finish();
}
