/*
 * Keeps two kinds of image metadata in memory, JPEG markers and IPTC items, and reads and writes
 * them. Each list is a pair of parallel vectors matched by index, so whatever adds, removes or
 * replaces an entry must change both. The stream format is a count followed by length-prefixed
 * entries; loading builds new vectors first and moves them in at the end, so a failed read leaves
 * the list as it was. IPTC items also convert to and from the standard dataset bytes, bare or
 * inside a Photoshop resource block. FUserChanged goes up on every IPTC edit and comes down once a
 * standard buffer has been parsed.
 */
#include "imaging/core/iemarkers.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/core/iebytes.h"
#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// ---- TIEMarkerList ----------------------------------------------------------------------------

constexpr int64_t kMaxMarkerLength = 65535;

// A length of 0 never touches Data, so it may then be nullptr. Writing leaves the position at the
// end, hence the rewind.
static std::unique_ptr<TMemoryStream> MakeMarkerStream(const void* Data, int64_t Length)
{
  auto s = std::make_unique<TMemoryStream>();
  if (Length > 0) s->WriteBuffer(Data, Length);
  s->SetPosition(0);
  return s;
}

TIEMarkerList::TIEMarkerList() = default;
TIEMarkerList::~TIEMarkerList() = default;

// AllowEnd is for insertion: in a list of 3, index 3 is accepted as the place after the last
// marker, while other operations stop at 2.
void TIEMarkerList::CheckIndex(int32_t Index, bool AllowEnd) const
{
  if (Index < 0 || Index > GetCount() || (!AllowEnd && Index == GetCount()))
    throw EListError(FormatMsg("Marker list index out of bounds (%d)", Index));
}

int32_t TIEMarkerList::AddMarker(uint8_t Type, const void* Data, uint16_t Length)
{
  FMarkerData.push_back(MakeMarkerStream(Data, Length));
  FMarkerType.push_back(Type);
  return GetCount() - 1;
}

// Data comes before Type here, the reverse of AddMarker and SetMarker. An Index equal to the count
// appends.
void TIEMarkerList::InsertMarker(int32_t Index, const void* Data, uint8_t Type, uint16_t Length)
{
  CheckIndex(Index, true);
  FMarkerData.insert(FMarkerData.begin() + Index, MakeMarkerStream(Data, Length));
  FMarkerType.insert(FMarkerType.begin() + Index, Type);
}

// The old stream is destroyed, so pointers obtained earlier from GetMarkerData or GetMarkerStream
// for this index become invalid.
void TIEMarkerList::SetMarker(int32_t Index, uint8_t Type, const void* Data, uint16_t Length)
{
  CheckIndex(Index);
  FMarkerData[Index] = MakeMarkerStream(Data, Length);
  FMarkerType[Index] = Type;
}

void TIEMarkerList::DeleteMarker(int32_t Index)
{
  CheckIndex(Index);
  FMarkerData.erase(FMarkerData.begin() + Index);
  FMarkerType.erase(FMarkerType.begin() + Index);
}

void TIEMarkerList::Clear()
{
  FMarkerData.clear();
  FMarkerType.clear();
}

// Finds the first marker of the type, or -1. Types may repeat, since adding does not look for an
// existing one.
int32_t TIEMarkerList::IndexOf(uint8_t Type) const
{
  for (size_t i = 0; i < FMarkerType.size(); ++i)
    if (FMarkerType[i] == Type) return static_cast<int32_t>(i);
  return -1;
}

uint8_t TIEMarkerList::GetMarkerType(int32_t Index) const
{
  CheckIndex(Index);
  return FMarkerType[Index];
}

int32_t TIEMarkerList::GetMarkerLength(int32_t Index) const
{
  CheckIndex(Index);
  return static_cast<int32_t>(FMarkerData[Index]->Size());
}

// The memory belongs to the marker's stream and lasts only until the marker is replaced or
// deleted.
void* TIEMarkerList::GetMarkerData(int32_t Index) const
{
  CheckIndex(Index);
  return FMarkerData[Index]->Memory();
}

// The list keeps ownership. The stream is rewound on every call, so a second call also moves the
// position for a holder of the first pointer.
TMemoryStream* TIEMarkerList::GetMarkerStream(int32_t Index)
{
  CheckIndex(Index);
  FMarkerData[Index]->SetPosition(0);
  return FMarkerData[Index].get();
}

// The data is copied into new streams, so the two lists share nothing afterwards.
void TIEMarkerList::Assign(const TIEMarkerList* Source)
{
  if (!Source || Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source->GetCount(); ++i)
    AddMarker(Source->FMarkerType[i], Source->FMarkerData[i]->Memory(),
              static_cast<uint16_t>(Source->FMarkerData[i]->Size()));
}

// Layout: a zero byte, a 32-bit count, then type, 32-bit length and data for each marker. One
// marker with 3 data bytes makes 5 + 5 + 3 = 13 bytes.
void TIEMarkerList::SaveToStream(TStream* Stream) const
{
  uint8_t zero = 0;
  Stream->WriteBuffer(&zero, 1);
  IEWriteInt32LE(Stream, GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    Stream->WriteBuffer(&FMarkerType[i], 1);
    int64_t n = FMarkerData[i]->Size();
    IEWriteInt32LE(Stream, static_cast<int32_t>(n));
    Stream->WriteBuffer(FMarkerData[i]->Memory(), n);
  }
}

void TIEMarkerList::LoadFromStream(TStream* Stream)
{
  uint8_t ignored;
  if (Stream->Read(&ignored, 1) != 1) throw EReadError("JPEG marker list: the stream ends before the list");
  int32_t count = IEReadInt32LE(Stream, "JPEG marker list: marker count");
  // Each marker takes at least 5 bytes (type and length).
  int64_t left = IEKnownRemaining(Stream);
  // Rejects an absurd count before the loop: 1000 markers need at least 5000 bytes. A negative
  // left skips the test, and then the reads themselves find the end.
  if (count < 0 || (left >= 0 && static_cast<int64_t>(count) * 5 > left))
    throw EReadError(FormatMsg("JPEG marker list: marker count %d does not fit the stream", count));
  std::vector<std::unique_ptr<TMemoryStream>> data;
  std::vector<uint8_t> types;
  std::vector<uint8_t> block;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t type;
    if (Stream->Read(&type, 1) != 1)
      throw EReadError(FormatMsg("JPEG marker list: the stream ends before marker %d", i));
    int32_t n = IEReadInt32LE(Stream, "JPEG marker list: marker length");
    // The limit is the largest length that AddMarker's 16-bit parameter can carry.
    IEReadBlock(Stream, block, n, kMaxMarkerLength, "JPEG marker list: marker length");
    data.push_back(MakeMarkerStream(block.data(), n));
    types.push_back(type);
  }
  FMarkerData = std::move(data);
  FMarkerType = std::move(types);
}

// ---- TIEIPTCInfoList --------------------------------------------------------------------------

void TIEIPTCInfoList::CheckIndex(int32_t Index, bool AllowEnd) const
{
  if (Index < 0 || Index > GetCount() || (!AllowEnd && Index == GetCount()))
    throw EListError(FormatMsg("IPTC list index out of bounds (%d)", Index));
}

// The length is the string's size, so embedded zero characters are kept and no terminator is
// stored.
int32_t TIEIPTCInfoList::AddStringItem(int32_t Record, int32_t DataSet, const std::string& Value)
{
  return AddBufferItem(Record, DataSet, Value.data(), static_cast<int32_t>(Value.size()));
}

// The bytes are copied, so the caller keeps its buffer. The length is tested first because it is
// used to form the end pointer.
int32_t TIEIPTCInfoList::AddBufferItem(int32_t Record, int32_t DataSet, const void* Buffer, int32_t Length)
{
  if (Length < 0)
    throw EListError(FormatMsg("IPTC item %d:%d: length %d is negative", Record, DataSet, Length));
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FBuffers.emplace_back(p, p + Length);
  FInfo.push_back({Record, DataSet, Length});
  FUserChanged = true;
  return GetCount() - 1;
}

void TIEIPTCInfoList::InsertStringItem(int32_t Index, int32_t Record, int32_t DataSet,
                                       const std::string& Value)
{
  CheckIndex(Index, true);
  FBuffers.emplace(FBuffers.begin() + Index, Value.begin(), Value.end());
  FInfo.insert(FInfo.begin() + Index, {Record, DataSet, static_cast<int32_t>(Value.size())});
  FUserChanged = true;
}

// A bad index gives an empty string instead of raising, so the -1 of IndexOf can be passed
// straight in. An empty result may thus also be an item with no bytes.
std::string TIEIPTCInfoList::GetStrings(int32_t Index) const
{
  if (Index < 0 || Index >= GetCount()) return std::string();
  const auto& b = FBuffers[Index];
  return std::string(b.begin(), b.end());
}

void TIEIPTCInfoList::SetStrings(int32_t Index, const std::string& Value)
{
  CheckIndex(Index);
  FBuffers[Index].assign(Value.begin(), Value.end());
  // Length must follow the buffer, because SaveToStream writes that many bytes from it.
  FInfo[Index].Length = static_cast<int32_t>(Value.size());
  FUserChanged = true;
}

int32_t TIEIPTCInfoList::GetRecordNumber(int32_t Index) const
{
  CheckIndex(Index);
  return FInfo[Index].RecordNumber;
}

void TIEIPTCInfoList::SetRecordNumber(int32_t Index, int32_t Value)
{
  CheckIndex(Index);
  FInfo[Index].RecordNumber = Value;
  FUserChanged = true;
}

int32_t TIEIPTCInfoList::GetDataSet(int32_t Index) const
{
  CheckIndex(Index);
  return FInfo[Index].DataSet;
}

void TIEIPTCInfoList::SetDataSet(int32_t Index, int32_t Value)
{
  CheckIndex(Index);
  FInfo[Index].DataSet = Value;
  FUserChanged = true;
}

// Returns the first match. The same record and dataset pair may occur several times, as adding
// does not replace.
int32_t TIEIPTCInfoList::IndexOf(int32_t Record, int32_t DataSet) const
{
  for (size_t i = 0; i < FInfo.size(); ++i)
    if (FInfo[i].RecordNumber == Record && FInfo[i].DataSet == DataSet) return static_cast<int32_t>(i);
  return -1;
}

void TIEIPTCInfoList::DeleteItem(int32_t Index)
{
  CheckIndex(Index);
  FBuffers.erase(FBuffers.begin() + Index);
  FInfo.erase(FInfo.begin() + Index);
  FUserChanged = true;
}

void TIEIPTCInfoList::Clear()
{
  FBuffers.clear();
  FInfo.clear();
  FUserChanged = true;
}

// The copy counts as changed whatever Source's own flag says.
void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* Source)
{
  if (!Source || Source == this) return;
  FBuffers = Source->FBuffers;
  FInfo = Source->FInfo;
  FUserChanged = true;
}

// Layout: a zero, the count, then for each item three 32-bit fields (record, dataset, length) and
// its bytes. Numbers are stored whole here, unlike in the standard buffer, which has one byte for
// each.
void TIEIPTCInfoList::SaveToStream(TStream* Stream) const
{
  IEWriteInt32LE(Stream, 0);
  IEWriteInt32LE(Stream, GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    IEWriteInt32LE(Stream, FInfo[i].RecordNumber);
    IEWriteInt32LE(Stream, FInfo[i].DataSet);
    IEWriteInt32LE(Stream, FInfo[i].Length);
    Stream->WriteBuffer(FBuffers[i].data(), FInfo[i].Length);
  }
}

void TIEIPTCInfoList::LoadFromStream(TStream* Stream)
{
  // The leading value is read only to step over it; it is not checked.
  IEReadInt32LE(Stream, "IPTC list: header");
  int32_t count = IEReadInt32LE(Stream, "IPTC list: item count");
  // Each item takes at least 12 bytes (its header).
  int64_t left = IEKnownRemaining(Stream);
  if (count < 0 || (left >= 0 && static_cast<int64_t>(count) * 12 > left))
    throw EReadError(FormatMsg("IPTC list: item count %d does not fit the stream", count));
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<TIEIPTCInfo> info;
  for (int32_t i = 0; i < count; ++i) {
    TIEIPTCInfo h;
    h.RecordNumber = IEReadInt32LE(Stream, "IPTC list: record number");
    h.DataSet = IEReadInt32LE(Stream, "IPTC list: dataset number");
    h.Length = IEReadInt32LE(Stream, "IPTC list: item length");
    std::vector<uint8_t> data;
    IEReadBlock(Stream, data, h.Length, std::numeric_limits<int32_t>::max(), "IPTC list: item length");
    buffers.push_back(std::move(data));
    info.push_back(h);
  }
  FBuffers = std::move(buffers);
  FInfo = std::move(info);
  FUserChanged = true;
}

// ---- IPTC standard buffer ---------------------------------------------------------------------

const uint8_t kPhotoshopSig[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
// Offset of the resource's size field: 14 signature bytes, then 4 for "8BIM", 2 for the id and 2
// for the empty name.
constexpr int kWrapperSizeField = 22;
const uint8_t kRecordVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};

// The block comes from std::malloc and passes to the caller, who frees it with std::free. Both
// outputs are cleared first, so an empty list or an exception leaves nullptr and 0.
void TIEIPTCInfoList::SaveToStandardBuffer(void*& Buffer, int32_t& Length, bool Wrapper) const
{
  Buffer = nullptr;
  Length = 0;
  if (GetCount() == 0) return;
  std::vector<uint8_t> out;
  if (Wrapper) {
    out.assign(kPhotoshopSig, kPhotoshopSig + 14);
    const uint8_t res[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0, 0, 0, 0};
    out.insert(out.end(), res, res + 12);
  } else {
    out.assign(kRecordVersion, kRecordVersion + 7);
  }
  // Counts the dataset headers and data only, for the resource's size field; the wrapper and the
  // padding byte stay out of it.
  int64_t itemBytes = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TIEIPTCInfo& h = FInfo[i];
    // Dataset 2:0 and empty items are not written, so a list loaded back may be shorter and have
    // other indices.
    if ((h.RecordNumber == 2 && h.DataSet == 0) || h.Length == 0) continue;
    out.push_back(0x1C);
    out.push_back(static_cast<uint8_t>(h.RecordNumber));
    out.push_back(static_cast<uint8_t>(h.DataSet));
    uint8_t len[6];
    // The top bit of the two-byte length marks the long form, so the short form ends at 0x7FFF. A
    // length of 300 is written as 01 2C, and 40000 as 80 04 00 00 9C 40.
    if (h.Length <= 0x7FFF) {
      len[0] = static_cast<uint8_t>(h.Length >> 8);
      len[1] = static_cast<uint8_t>(h.Length);
      out.insert(out.end(), len, len + 2);
      itemBytes += 5;
    } else {
      len[0] = 0x80;
      len[1] = 0x04;
      IEPut32BE(len + 2, static_cast<uint32_t>(h.Length));
      out.insert(out.end(), len, len + 6);
      itemBytes += 9;
    }
    out.insert(out.end(), FBuffers[i].begin(), FBuffers[i].end());
    itemBytes += h.Length;
    // The 1 taken off leaves room for the padding byte, so that the final size still fits the
    // 32-bit Length.
    if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1)
      throw EOutOfMemory("IPTC standard buffer: the items exceed 2 GiB");
  }
  if (out.size() % 2 != 0) out.push_back(0);
  // Filled in last, when the total is known. A single 4-byte item gives 9 here, while the block is
  // 26 + 9 bytes padded to 36.
  if (Wrapper) IEPut32BE(out.data() + kWrapperSizeField, static_cast<uint32_t>(itemBytes));
  void* block = std::malloc(out.size());
  if (!block) throw EOutOfMemory(FormatMsg("IPTC standard buffer: cannot allocate %zu bytes", out.size()));
  std::memcpy(block, out.data(), out.size());
  Buffer = block;
  Length = static_cast<int32_t>(out.size());
}

// Parses IIM datasets from the first 1C byte up to Length; stops at the first malformed or
// truncated dataset, keeping those before it.
void TIEIPTCInfoList::ParseDataSets(const uint8_t* p, int64_t Length)
{
  int64_t pos = 0;
  // Leading bytes before the first dataset marker are skipped; between datasets no such skipping
  // happens.
  while (pos < Length && p[pos] != 0x1C)
    ++pos;
  while (pos < Length) {
    if (p[pos] != 0x1C || pos + 5 >= Length) break;
    int32_t record = p[pos + 1];
    int32_t dataSet = p[pos + 2];
    int64_t len;
    int64_t data;
    if (p[pos + 3] & 0x80) {
      if (pos + 9 > Length) break;
      // The absolute value of a signed 32-bit length, taken in 64 bits so that 0x80000000
      // stays positive and fails the bound check below.
      int64_t v = static_cast<int32_t>(IEGet32BE(p + pos + 5));
      len = v < 0 ? -v : v;
      data = pos + 9;
    } else {
      len = IEGet16BE(p + pos + 3);
      data = pos + 5;
    }
    // The sum is taken in 64 bits, so a huge length cannot wrap past the test.
    if (data + len > Length) break;
    FBuffers.emplace_back(p + data, p + data + len);
    FInfo.push_back({record, dataSet, static_cast<int32_t>(len)});
    pos = data + len;
  }
}

// Replaces the list's contents. A buffer that opens with the Photoshop signature is searched for
// its IPTC resource; other buffers are parsed as bare datasets.
void TIEIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, int32_t Length)
{
  Clear();
  if (Length <= 0 || !Buffer) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (Length >= 14 && std::memcmp(p, kPhotoshopSig, 14) == 0) {
    // Walk the image resources: "8BIM", id, padded Pascal name, size, data padded to even.
    int64_t pos = 14;
    // 12 bytes is the smallest resource header: 4 signature, 2 id, 2 for an empty name, 4 size.
    // The test keeps the fixed reads below inside the buffer.
    while (pos + 12 <= Length && std::memcmp(p + pos, "8BIM", 4) == 0) {
      uint32_t id = IEGet16BE(p + pos + 4);
      // The length byte plus the name, rounded up to even: an empty name takes 2 bytes, 3
      // characters take 4, and 4 characters take 6.
      int64_t nameField = (1 + static_cast<int64_t>(p[pos + 6]) + 1) & ~int64_t(1);
      int64_t sizePos = pos + 6 + nameField;
      // A long name can push the size field past the end, which the 12-byte test does not cover.
      if (sizePos + 4 > Length) break;
      int64_t size = IEGet32BE(p + sizePos);
      int64_t data = sizePos + 4;
      if (id == 0x0404) {
        // A size beyond the buffer is cut to what is there, so the datasets of a truncated block
        // can still be read.
        ParseDataSets(p + data, std::min<int64_t>(size, Length - data));
        break;
      }
      // The size field leaves out the padding byte, so an odd size of 9 advances by 10.
      pos = data + size + (size & 1);
    }
  } else {
    ParseDataSets(p, Length);
  }
  // Has to come after the parse, since Clear above raised the flag. Freshly parsed items thus
  // count as unedited.
  FUserChanged = false;
}
