// TIFF directory access (see tiffdir.h).
#include "imaging/core/tiffdir.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/rtl/streams.h"

int IETagTypeSize(int DataType)
{
  // Slot 0 only pads the table so that DataType indexes it directly, for example 3 gives 2 bytes
  // and 5 gives 8. The range test keeps types read from a file from indexing past it.
  static constexpr int sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return DataType >= 1 && DataType <= 12 ? sizes[DataType] : 0;
}

namespace {

// Reads Count bytes at Pos; false when the stream holds fewer (Buf then partly unset).
bool ReadAt(TStream* S, int64_t Pos, void* Buf, int64_t Count)
{
  if (Pos < 0 || Count < 0) return false;
  S->SetPosition(Pos);
  return S->Read(Buf, Count) == Count;
}

// The reads of a walk along a directory chain, served from one window of the stream. A
// directory's entry count and its next-directory offset lie a few hundred bytes apart, and
// writers put directories together or each just after its page's data: read one by one they
// cost a seek and a read each (four system calls a page for a file), through the window
// mostly none.
class TChainWindow
{
public:
  explicit TChainWindow(TStream* S) : FStream(S), FSize(S->Size()) {}
  // Count bytes at Pos; false when the stream holds fewer.
  bool Read(int64_t Pos, void* Buf, int64_t Count)
  {
    // Comparing with FSize - Count keeps a huge Pos from overflowing in Pos + Count.
    if (Pos < 0 || Count < 0 || Count > kWindow || Pos > FSize - Count) return false;
    if (Pos < FStart || Pos + Count > FStart + FLength) Fill(Pos);
    // Fill may get fewer bytes than asked for, so the range is tested again before the copy.
    if (Pos < FStart || Pos + Count > FStart + FLength) return false;
    std::memcpy(Buf, FBuffer + (Pos - FStart), size_t(Count));
    return true;
  }

private:
  static constexpr int64_t kWindow = 8192;
  // From the 4 KiB boundary below Pos: a chain that runs backwards a little stays in the window.
  void Fill(int64_t Pos)
  {
    // Position 5000, for example, gives a window from 4096 to at most 12287, which leaves at least
    // 4097 bytes from Pos on. The chain walks ask for 2 or 4 at a time.
    FStart = Pos & ~int64_t(4095);
    // Emptied before the seek and the read, so that an exception there cannot leave old bytes
    // passing for the new range.
    FLength = 0;
    FStream->SetPosition(FStart);
    FLength = std::max<int64_t>(0, FStream->Read(FBuffer, std::min(kWindow, FSize - FStart)));
  }
  TStream* FStream;
  int64_t FSize;
  int64_t FStart = 0, FLength = 0;
  uint8_t FBuffer[kWindow];
};

const TTIFFTAG* Find(const TTIFFEnv& Env, int Tag)
{
  const int i = TIFFFindTAG(Tag, Env);
  // The pointer reaches into Env.Entries and dies when the entries are cleared or reloaded.
  return i < 0 ? nullptr : &Env.Entries[size_t(i)];
}

// The value field's bytes in file order.
void FieldBytes(const TTIFFEnv& Env, const TTIFFTAG& E, uint8_t* Out)
{
  // Writing the host-order number back in the file's byte order restores the four original bytes.
  // A big-endian SHORT 5 is stored as 00 05 00 00, loaded as 0x00050000, and its first two bytes
  // read 5 again.
  IEPut32(Out, E.DataPos, Env.IntelOrder);
}

// Whether the value of an entry lies outside the entry, and where.
int64_t ValueBytes(const TTIFFTAG& E)
{
  // The length of the value in bytes, where 4 or less means that it sits in the entry. The product
  // is taken in 64 bits because a 32-bit count times 8 would overflow. An unknown type gives 0 and
  // so counts as inline.
  return int64_t(E.DataNum) * IETagTypeSize(E.DataType);
}

} // namespace

int TIFFFindTAG(int Tag, const TTIFFEnv& Env)
{
  // The entries are not assumed to be sorted, and the first of several with the same tag wins.
  for (size_t i = 0; i < Env.Entries.size(); i++)
    if (Env.Entries[i].IdTag == Tag) return int(i);
  return -1;
}

int64_t TIFFGetDataLength(const TTIFFEnv& Env, int Tag)
{
  const TTIFFTAG* e = Find(Env, Tag);
  // This counts values of the tag's type, not bytes.
  return e ? int64_t(e->DataNum) : 0;
}

int64_t TIFFReadSingleValDef(const TTIFFEnv& Env, int Tag, int64_t Default)
{
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e) return Default;
  uint8_t b[4];
  FieldBytes(Env, *e, b);
  switch (e->DataType) {
  case 3:
    return IEGet16(b, Env.IntelOrder);
  case 8:
    return int16_t(IEGet16(b, Env.IntelOrder));
  case 1:
  case 7:
    return b[0];
  case 6:
    return int8_t(b[0]);
  case 9:
    return int32_t(e->DataPos);
  default:
    // For a value too long for the entry this is its offset in the file, without BaseOffset.
    return e->DataPos;
  }
}

double TIFFReadRationalIndex(const TTIFFEnv& Env, int Tag, int Index)
{
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e || Index < 0 || uint32_t(Index) >= e->DataNum) return 0;
  uint8_t b[8];
  // A rational takes 8 bytes, so it never fits in the entry and DataPos is always an offset here.
  if (!ReadAt(Env.Stream, Env.BaseOffset + e->DataPos + 8 * int64_t(Index), b, 8)) return 0;
  const uint32_t n = IEGet32(b, Env.IntelOrder), d = IEGet32(b + 4, Env.IntelOrder);
  // Type 10 has signed halves. A zero denominator counts as 1 in both forms, so 72/0 gives 72 and
  // no infinity.
  if (e->DataType == 10) return double(int32_t(n)) / (d == 0 ? 1.0 : double(int32_t(d)));
  return double(n) / (d == 0 ? 1.0 : double(d));
}

double TIFFReadSingleRational(const TTIFFEnv& Env, int Tag)
{
  return TIFFReadRationalIndex(Env, Tag, 0);
}

int64_t TIFFReadIndexValN(const TTIFFEnv& Env, int Tag, int Index)
{
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e || Index < 0) return 0;
  uint8_t b[4];
  const bool intel = Env.IntelOrder;
  if (e->DataType == 4 || e->DataType == 9) {
    // A single 32-bit value fills the entry's field itself; from two on, DataPos is the offset of
    // the array.
    if (e->DataNum == 1) return Index == 0 ? int64_t(e->DataPos) : 0;
    if (uint32_t(Index) >= e->DataNum) return 0;
    if (!ReadAt(Env.Stream, Env.BaseOffset + e->DataPos + 4 * int64_t(Index), b, 4)) return 0;
    return IEGet32(b, intel);
  }
  if (e->DataType == 3 || e->DataType == 8) {
    if (e->DataNum == 1) return TIFFReadSingleValDef(Env, Tag, 0);
    // Two 16-bit values still fit in the field, side by side in file order, so Index picks bytes
    // 0-1 or 2-3.
    if (e->DataNum == 2) {
      if (Index > 1) return 0;
      FieldBytes(Env, *e, b);
      return IEGet16(b + 2 * Index, intel);
    }
    if (uint32_t(Index) >= e->DataNum) return 0;
    if (!ReadAt(Env.Stream, Env.BaseOffset + e->DataPos + 2 * int64_t(Index), b, 2)) return 0;
    return IEGet16(b, intel);
  }
  return 0;
}

int TIFFReadArrayIntegers(const TTIFFEnv& Env, std::vector<int64_t>& Values, int Tag)
{
  Values.clear();
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e || e->DataNum == 0) return 0;
  const bool isLong = e->DataType == 4 || e->DataType == 9;
  const bool isShort = e->DataType == 3 || e->DataType == 8;
  if (!isLong && !isShort) return 0;
  const int size = isLong ? 4 : 2;
  // True for one 32-bit value or for one or two 16-bit ones; anything longer lies at DataPos.
  if (int64_t(e->DataNum) * size <= 4) {
    uint8_t b[4];
    FieldBytes(Env, *e, b);
    for (uint32_t i = 0; i < e->DataNum; i++)
      Values.push_back(isLong ? int64_t(IEGet32(b, Env.IntelOrder))
                              : int64_t(IEGet16(b + 2 * i, Env.IntelOrder)));
    return int(Values.size());
  }
  // Only the values the stream holds are taken, so a hostile count costs no memory.
  const int64_t at = Env.BaseOffset + e->DataPos;
  const int64_t avail = std::max<int64_t>(0, Env.Stream->Size() - at);
  // A tag claiming 1000 LONGs with 10 bytes left in the stream yields 10 / 4 = 2 values.
  const int64_t n = std::min<int64_t>(e->DataNum, avail / size);
  if (n <= 0) return 0;
  std::vector<uint8_t> raw(size_t(n) * size);
  if (!ReadAt(Env.Stream, at, raw.data(), int64_t(raw.size()))) return 0;
  Values.resize(size_t(n));
  for (int64_t i = 0; i < n; i++)
    Values[size_t(i)] = isLong ? int64_t(IEGet32(&raw[size_t(i) * 4], Env.IntelOrder))
                               : int64_t(IEGet16(&raw[size_t(i) * 2], Env.IntelOrder));
  return int(n);
}

bool TIFFReadRawData(const TTIFFEnv& Env, int Tag, std::vector<uint8_t>& Data, int64_t ByteCount)
{
  Data.clear();
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e) return false;
  // Without ByteCount the value count serves as the byte count, which fits types of one byte per
  // value.
  const int64_t n = ByteCount >= 0 ? ByteCount : int64_t(e->DataNum);
  if (n == 0) return true;
  // Both tests are needed: the first 2 bytes of a 10-byte value must come from its offset, since
  // the field then holds that offset and not data.
  if (n <= 4 && ValueBytes(*e) <= 4) {
    uint8_t b[4];
    FieldBytes(Env, *e, b);
    Data.assign(b, b + n);
    return true;
  }
  const int64_t at = Env.BaseOffset + e->DataPos;
  // Tested before the resize, so a count beyond the stream's end allocates nothing.
  if (n > Env.Stream->Size() - at) return false;
  Data.resize(size_t(n));
  if (!ReadAt(Env.Stream, at, Data.data(), n)) {
    Data.clear();
    return false;
  }
  return true;
}

void TIFFReadMiniString(const TTIFFEnv& Env, int Tag, std::string& Text)
{
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e || e->DataNum < 1 || e->DataNum > 4) return;
  uint8_t b[4];
  FieldBytes(Env, *e, b);
  Text.assign(reinterpret_cast<const char*>(b), e->DataNum);
  // Only one NUL goes; any before it stay in the text.
  if (!Text.empty() && Text.back() == '\0') Text.pop_back();
}

void TIFFReadString(const TTIFFEnv& Env, int Tag, std::string& Text)
{
  const TTIFFTAG* e = Find(Env, Tag);
  if (!e) return;
  if (e->DataNum <= 4) {
    TIFFReadMiniString(Env, Tag, Text);
    return;
  }
  if (e->DataNum > 1048575) return;
  std::vector<uint8_t> d;
  if (!TIFFReadRawData(Env, Tag, d)) return;
  Text.assign(d.begin(), d.end());
  if (!Text.empty() && Text.back() == '\0') Text.pop_back();
}

TTIFFChain TIFFWalkChain(TStream* Stream, bool IntelOrder, int64_t Base, int64_t Offset)
{
  TTIFFChain chain;
  chain.IntelOrder = IntelOrder;
  chain.BaseOffset = Base;
  chain.FirstOffset = Offset;
  const int64_t size = Stream->Size();
  TChainWindow window(Stream);
  std::unordered_set<int64_t> visited; // a chain that comes back to a directory ends there
  // For A -> B -> A the second insert of A fails, which leaves A and B listed and Count at 2.
  while (Offset != 0 && visited.insert(Offset).second) {
    uint8_t b[4];
    if (!window.Read(Base + Offset, b, 2)) break;
    const int n = IEGet16(b, IntelOrder);
    if (n == 0) break;
    // Listed before the next-offset field is read, so a directory cut off there can be loaded
    // although Count leaves it out.
    chain.Directories.push_back(Offset);
    chain.EntryCounts.push_back(uint16_t(n));
    // The field follows the 2-byte count and the 12-byte entries: a directory at 8 with 10 entries
    // has it at 8 + 2 + 120 = 130.
    const int64_t nextAt = Base + Offset + 2 + int64_t(n) * 12;
    if (nextAt >= size) break;
    if (!window.Read(nextAt, b, 4)) break;
    int64_t next = IEGet32(b, IntelOrder);
    // A bad next offset ends the chain but does not spoil the current directory, which is still
    // counted below.
    if (next == Offset || next < 8 || Base + next >= size) next = 0;
    chain.Count++;
    Offset = next;
  }
  return chain;
}

bool TIFFLoadDirectory(const TTIFFChain& Chain, int Index, TTIFFEnv& Env)
{
  // Cleared first, so after a failure no entries of an earlier directory remain.
  Env.Entries.clear();
  if (Index < 0 || size_t(Index) >= Chain.Directories.size()) return false;
  TStream* s = Env.Stream;
  const bool intel = Env.IntelOrder;
  // Base and byte order come from Env, not from the chain, so both must match those of the walk.
  // TIFFLoadDirectoryAt relies on this, as it fills in nothing but an offset.
  const int64_t at = Env.BaseOffset + Chain.Directories[size_t(Index)];
  uint8_t b[2];
  if (!ReadAt(s, at, b, 2)) return false;
  const int n = IEGet16(b, intel);
  const int64_t entriesAt = at + 2;
  // Only the entries the stream holds are read, so a hostile count costs no memory.
  const int64_t whole = std::min<int64_t>(n, std::max<int64_t>(0, s->Size() - entriesAt) / 12);
  if (whole <= 0) return false;
  std::vector<uint8_t> raw(size_t(whole) * 12);
  if (!ReadAt(s, entriesAt, raw.data(), whole * 12)) return false;
  Env.Entries.resize(size_t(whole));
  for (int64_t i = 0; i < whole; i++) {
    const uint8_t* p = &raw[size_t(i) * 12];
    TTIFFTAG& t = Env.Entries[size_t(i)];
    t.IdTag = IEGet16(p, intel);
    t.DataType = IEGet16(p + 2, intel);
    t.DataNum = IEGet32(p + 4, intel);
    t.DataPos = IEGet32(p + 8, intel);
  }
  return true;
}

bool TIFFLoadDirectoryAt(int64_t Offset, TTIFFEnv& Env)
{
  TTIFFChain one;
  // Offset 0 means no directory: the list stays empty and loading index 0 then returns false.
  if (Offset != 0) one.Directories.push_back(Offset);
  return TIFFLoadDirectory(one, 0, Env);
}

bool TIFFReadIFD(int Index, int64_t Offset, TTIFFEnv& Env, int& Count)
{
  const TTIFFChain chain = TIFFWalkChain(Env.Stream, Env.IntelOrder, Env.BaseOffset, Offset);
  // Set before the loading, so the count is valid even when Index names no directory.
  Count = chain.Count;
  return TIFFLoadDirectory(chain, Index, Env);
}

bool TIFFLoadTags(TStream* Stream, int& Count, int Index, TTIFFEnv& Env)
{
  TIFFFreeTags(Env);
  Env.Stream = Stream;
  // Offsets count from the start of the stream, wherever the header was read.
  Env.BaseOffset = 0;
  Count = 0;
  uint8_t h[8];
  if (Stream->Read(h, 8) != 8) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  // The byte order must be known before the first offset can be decoded.
  Env.IntelOrder = h[0] == 'I';
  const int64_t first = IEGet32(h + 4, Env.IntelOrder);
  if (first == 0) return false;
  return TIFFReadIFD(Index, first, Env, Count);
}

void TIFFFreeTags(TTIFFEnv& Env)
{
  // Stream, byte order and base stay as they were.
  Env.Entries.clear();
}

std::vector<int64_t> TIFFDirectoryOffsets(TStream* Stream, bool IntelOrder, int64_t Base, int64_t FirstOffset,
                                          int64_t Limit)
{
  std::vector<int64_t> out;
  std::unordered_set<int64_t> visited;
  const int64_t size = Stream->Size();
  TChainWindow window(Stream);
  int64_t off = FirstOffset;
  // The first offset and each one read later pass the same tests here. The insert comes last, so
  // an offset is marked as visited only once the others have passed.
  while (off >= 8 && Base + off < size && int64_t(out.size()) < Limit && visited.insert(off).second) {
    uint8_t b[4];
    if (!window.Read(Base + off, b, 2)) break;
    const int n = IEGet16(b, IntelOrder);
    if (n == 0) break;
    const int64_t nextAt = Base + off + 2 + int64_t(n) * 12;
    // Stricter than TIFFWalkChain: a directory whose next-offset field is cut off is not listed at
    // all.
    if (nextAt + 4 > size) break;
    out.push_back(off);
    if (!window.Read(nextAt, b, 4)) break;
    off = IEGet32(b, IntelOrder);
  }
  return out;
}
