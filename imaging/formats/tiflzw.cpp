// TIFF LZW codec (see tiflzw.h). The decoder copies a string from where it was last written
// (or writes it out backwards from its prefix codes); the encoder finds strings in an
// open-addressing hash of 5003 slots keyed by (byte, prefix).
#include "imaging/formats/tiflzw.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebytes.h"
#include "platform/rtl/streams.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;

// The decoder keeps each string as its prefix code and last byte, and also where in the output
// it was last written whole: a new string is the previous one plus one byte, and both stand next
// to each other in the output, so most strings are copied from there instead of walked byte by
// byte through their prefixes. The output keeps up to kHistory bytes before the row being made;
// a string written before that is walked as before.
struct TLZWDecoder
{
  static constexpr size_t kHistory = 65536;
  const uint8_t* Data = nullptr;
  int64_t Size = 0;
  int64_t BitPos = 0;
  int64_t BitEnd = 0;
  int32_t RowLength = 0;
  // History, a row and the longest string; left uninitialised, since only bytes written are
  // read (a decoder per strip of a one-row-strip image must not clear 64 KB a row).
  std::unique_ptr<uint8_t[]> Out;
  std::vector<uint8_t> Row; // the row handed out
  size_t OutLen = 0;
  size_t RowStart = 0;   // where the row handed out last begins in Out
  size_t Consumed = 0;   // bytes of Out up to the end of that row
  int64_t Base = 0;      // the output position of Out[0]
  int64_t PrevStart = 0; // the output position of the previous code's string
  int Width = 9;
  int Prev = -1;
  int Free = kFirstFree;
  bool Ended = false;
  bool Padded = false; // a row was made up with zeros: the data ended before it
  uint16_t Prefix[kTableSize];
  uint16_t Len[kTableSize];
  uint8_t Suffix[kTableSize];
  uint8_t First[kTableSize];
  int64_t Where[kTableSize]; // the output position of the string, for codes from kFirstFree

  TLZWDecoder(const uint8_t* D, int64_t N, int32_t Row) : Data(D), Size(N < 0 ? 0 : N), RowLength(Row)
  {
    BitEnd = Size * 8;
    Out.reset(new uint8_t[kHistory + size_t(Row) + kTableSize + 8]);
    this->Row.resize(size_t(Row));
    for (int i = 0; i < 256; i++) {
      Prefix[i] = 0, Len[i] = 1, Suffix[i] = uint8_t(i), First[i] = uint8_t(i);
    }
  }

  // The next code, or -1 when the data holds no whole code more.
  int NextCode()
  {
    if (BitPos + Width > BitEnd) return -1;
    const int64_t byte = BitPos >> 3;
    uint32_t v;
    if (byte + 4 <= Size) {
      v = IEGet32BE(Data + byte);
    } else {
      v = 0;
      for (int i = 0; i < 4; i++)
        v = v << 8 | (byte + i < Size ? Data[byte + i] : 0);
    }
    const int code = int((v << (BitPos & 7)) >> (32 - Width));
    BitPos += Width;
    return code;
  }

  void Emit(int Code)
  {
    const int n = Len[Code];
    uint8_t* dst = Out.get() + OutLen;
    PrevStart = Base + int64_t(OutLen);
    OutLen += size_t(n);
    if (Code >= kFirstFree && Where[Code] >= Base) {
      // Forward, byte by byte where the string reaches into its own copy (a code defined by
      // itself: its last byte is its first).
      const uint8_t* src = Out.get() + (Where[Code] - Base);
      if (src + n <= dst) {
        std::memcpy(dst, src, size_t(n));
      } else {
        for (int i = 0; i < n; i++)
          dst[i] = src[i];
      }
      return;
    }
    uint8_t* p = dst + n;
    while (Code >= 256) {
      *--p = Suffix[Code];
      Code = Prefix[Code];
    }
    *--p = uint8_t(Code);
  }

  // The new string is the previous code's string and one byte more: where that one was written.
  bool Add(int PrefixCode, uint8_t Byte, int64_t At)
  {
    if (Free >= kTableSize) return false;
    Prefix[Free] = uint16_t(PrefixCode);
    Suffix[Free] = Byte;
    First[Free] = First[PrefixCode];
    Len[Free] = uint16_t(Len[PrefixCode] + 1);
    Where[Free] = At;
    Free++;
    if (Free + 1 >= (1 << Width) && Width < 12) Width++;
    return true;
  }

  // Decodes until a row is there; false on corrupt data.
  bool Fill()
  {
    if (Consumed > 0) {
      // Keep up to kHistory bytes before what is left over for the next row.
      const size_t keepFrom = Consumed > kHistory ? Consumed - kHistory : 0;
      if (keepFrom > 0) {
        std::memmove(Out.get(), Out.get() + keepFrom, OutLen - keepFrom);
        OutLen -= keepFrom;
        Base += int64_t(keepFrom);
      }
      RowStart = Consumed - keepFrom;
      Consumed = 0;
    }
    const size_t row = size_t(RowLength);
    while (OutLen - RowStart < row && !Ended) {
      int code = NextCode();
      if (code < 0 || code == kEnd) {
        Ended = true;
        break;
      }
      if (code == kClear) {
        Free = kFirstFree;
        Width = 9;
        Prev = -1;
        continue;
      }
      if (Prev < 0) {
        // The first code after Clear (or of a strip without one) stands alone.
        if (code >= 256) return false;
        PrevStart = Base + int64_t(OutLen);
        Out[OutLen++] = uint8_t(code);
        Prev = code;
        continue;
      }
      const int64_t prevStart = PrevStart;
      if (code < Free) {
        Emit(code);
        if (!Add(Prev, First[code], prevStart)) return false;
      } else if (code == Free) {
        if (!Add(Prev, First[Prev], prevStart)) return false;
        Emit(code);
      } else {
        return false;
      }
      Prev = code;
    }
    if (OutLen - RowStart < row) {
      Padded = true;
      std::memset(Out.get() + OutLen, 0, row - (OutLen - RowStart));
      OutLen = RowStart + row;
    }
    Consumed = RowStart + row;
    return true;
  }
};

// The encoder's strings sit in an open-addressing hash keyed by (byte, prefix), a quarter full
// at most, probed linearly. A Clear starts a new generation instead of wiping the table: a slot
// of an older generation counts as empty.
struct TLZWEncoder
{
  static constexpr int kHashBits = 14;
  static constexpr int kHashSize = 1 << kHashBits;
  static constexpr uint32_t kLastGeneration = (1u << 12) - 1; // 32 bits less 20 of key
  TStream* Stream = nullptr;
  uint64_t Acc = 0;
  int Bits = 0;
  int Width = 9;
  int MaxCode = 511;
  int Free = kFirstFree;
  int PrefixCode = -1;
  uint32_t Generation = 0;
  std::vector<uint8_t> Block;
  uint32_t Keys[kHashSize]; // generation << 20 | byte << 12 | prefix
  uint16_t Codes[kHashSize];

  explicit TLZWEncoder(TStream* S) : Stream(S)
  {
    Block.reserve(65536);
    std::memset(Keys, 0, sizeof Keys);
    ClearHash();
    Put(kClear);
  }

  void ClearHash()
  {
    if (++Generation > kLastGeneration) {
      std::memset(Keys, 0, sizeof Keys);
      Generation = 1;
    }
  }

  void FlushBlock()
  {
    if (!Block.empty()) Stream->WriteBuffer(Block.data(), int64_t(Block.size()));
    Block.clear();
  }

  void Put(int Code)
  {
    Acc = Acc << Width | uint32_t(Code);
    Bits += Width;
    while (Bits >= 8) {
      Bits -= 8;
      Block.push_back(uint8_t(Acc >> Bits));
    }
    if (Block.size() >= 65536) FlushBlock();
    if (Free >= MaxCode && Width < 12) {
      Width++;
      MaxCode = (1 << Width) - 1;
    }
  }

  void Encode(const uint8_t* Data, int32_t Length)
  {
    int32_t i = 0;
    if (PrefixCode < 0) {
      if (Length <= 0) return;
      PrefixCode = Data[0];
      i = 1;
    }
    int prefix = PrefixCode;
    uint32_t genNow = Generation << 20;
    for (; i < Length; i++) {
      const uint32_t c = Data[i];
      const uint32_t key = genNow | c << 12 | uint32_t(prefix);
      uint32_t slot = ((c << 12 | uint32_t(prefix)) * 2654435761u) >> (32 - kHashBits);
      bool found = false;
      for (;;) {
        const uint32_t k = Keys[slot];
        if (k == key) {
          prefix = Codes[slot];
          found = true;
          break;
        }
        if ((k & 0xFFF00000u) != genNow) break; // empty in this generation
        slot = (slot + 1) & (kHashSize - 1);
      }
      if (found) continue;
      Put(prefix);
      prefix = int(c);
      if (Free <= 4093) {
        Codes[slot] = uint16_t(Free++);
        Keys[slot] = key;
      } else {
        ClearHash();
        genNow = Generation << 20;
        Free = kFirstFree;
        Put(kClear);
        Width = 9;
        MaxCode = 511;
      }
    }
    PrefixCode = prefix;
  }

  void Finish()
  {
    if (PrefixCode >= 0) Put(PrefixCode);
    Put(kEnd);
    if (Bits > 0) Block.push_back(uint8_t(Acc << (8 - Bits)));
    Bits = 0;
    FlushBlock();
  }
};

} // namespace

uint8_t* TIFFLZWDecompress(const uint8_t* Data, int64_t DataLength, int32_t RowLength, intptr_t& Handle)
{
  if (Data == nullptr) {
    delete reinterpret_cast<TLZWDecoder*>(Handle);
    Handle = 0;
    return nullptr;
  }
  if (RowLength <= 0) return nullptr;
  if (Handle == 0) Handle = reinterpret_cast<intptr_t>(new TLZWDecoder(Data, DataLength, RowLength));
  auto* d = reinterpret_cast<TLZWDecoder*>(Handle);
  if (d->RowLength != RowLength) return nullptr;
  if (!d->Fill()) return nullptr;
  // The row goes out as a copy: callers undo predictors in place, and the decoder still copies
  // strings from these bytes.
  std::memcpy(d->Row.data(), d->Out.get() + d->RowStart, size_t(RowLength));
  return d->Row.data();
}

bool TIFFLZWRowsPadded(intptr_t Handle)
{
  return Handle != 0 && reinterpret_cast<const TLZWDecoder*>(Handle)->Padded;
}

void TIFFLZWCompress(const uint8_t* Data, int32_t Length, TStream* Stream, intptr_t& Handle)
{
  if (Data == nullptr) {
    std::unique_ptr<TLZWEncoder> e(reinterpret_cast<TLZWEncoder*>(Handle));
    Handle = 0;
    if (e) e->Finish();
    return;
  }
  if (Handle == 0) Handle = reinterpret_cast<intptr_t>(new TLZWEncoder(Stream));
  auto* e = reinterpret_cast<TLZWEncoder*>(Handle);
  try {
    e->Encode(Data, Length);
  } catch (...) {
    delete e;
    Handle = 0;
    throw;
  }
}
