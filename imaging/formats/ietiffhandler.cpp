// TIETIFFHandler (declared with the tag readers in imaging/core/ietagshandler.h): the TIFF
// editor's reading, tag and value editing and writing. Its members live beside the TIFF codec,
// whose directory copy they use; those that make pages from images are in
// imaging/view/ietiffhandlerpages.cpp.
#include "imaging/core/ietagshandler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "imaging/core/iereadcheck.h"
#include "imaging/core/tiffdir.h"
#include "imaging/formats/tiff.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- TIETIFFHandler ----

namespace {

int TypeSize(int Type)
{
  return IETagTypeSize(Type);
}

// The values of a block turned to the other byte order, value by value.
void SwapValues(uint8_t* D, size_t N, int Type)
{
  // A rational is two 4-byte numbers, each turned on its own; reversing all 8 bytes would also
  // exchange numerator and denominator. Single-byte types have no order and are left alone.
  const int unit = Type == ttRational || Type == ttSRational ? 4 : TypeSize(Type);
  if (unit < 2) return;
  for (size_t i = 0; i + size_t(unit) <= N; i += size_t(unit))
    std::reverse(D + i, D + i + unit);
}

// One row of the table GetTagDescription searches from top to bottom; it serves display only, and
// reading and writing do not depend on it.
struct TTagName
{
  int Code;
  const char* Name;
};
constexpr TTagName kTagNames[] = {
    {254, "NewSubfileType"},
    {255, "SubfileType"},
    {256, "ImageWidth"},
    {257, "ImageLength"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation"},
    {263, "Thresholding"},
    {264, "CellWidth"},
    {265, "CellHeight"},
    {266, "FillOrder"},
    {269, "DocumentName"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {273, "StripOffsets"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},
    {279, "StripByteCounts"},
    {280, "MinSampleValue"},
    {281, "MaxSampleValue"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {285, "PageName"},
    {286, "XPosition"},
    {287, "YPosition"},
    {288, "FreeOffsets"},
    {289, "FreeByteCounts"},
    {290, "GratResponseUnit"},
    {291, "GrayResponseCurve"},
    {292, "T4Options"},
    {293, "T6Options"},
    {296, "ResolutionUnit"},
    {297, "PageNumber"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {316, "HostComputer"},
    {317, "Predictor"},
    {318, "WhitePoint"},
    {319, "PrimaryChromaticities"},
    {320, "ColorMap"},
    {321, "HalftoneHints"},
    {322, "TileWidth"},
    {323, "TileLength"},
    {324, "TileOffsets"},
    {325, "TileByteCounts"},
    {326, "BadFaxLines"},
    {327, "CleanFaxData"},
    {328, "ConsecutiveBadFaxLines"},
    {330, "SubIFDs"},
    {332, "InkSet"},
    {333, "InkNames"},
    {334, "NumberOfInks"},
    {336, "DotRange"},
    {337, "TargetPrinter"},
    {338, "ExtraSamples"},
    {339, "SampleFormat"},
    {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"},
    {342, "TransferRange"},
    {347, "JPEGTables"},
    {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength"},
    {515, "JPEGRestartInterval"},
    {517, "JPEGLosslessPredictors"},
    {518, "JPEGPointTransforms"},
    {519, "JPEGQTables"},
    {520, "JPEGDCTables"},
    {521, "JPEGACTables"},
    {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {700, "XMP"},
    {32932, "Imaging Wang annot."},
    {33432, "Copyright"},
    {33723, "IPTC info"},
    {34377, "PhotoshopTags"},
    {34665, "Sub EXIF"},
    {34675, "ICC Color Profile"},
    {34853, "GPS IFD"},
    {37398, "EP Standard"},
    {40965, "Interoperability IFD"},
    {50706, "DNGVersion"},
};

// Tags whose values are offsets of image data. Their data is held in the entry's Chunks, and the
// offsets are made anew by WritePage.
bool IsChunkTag(int Code)
{
  return Code == 273 || Code == 324 || Code == 513;
}
// Tags whose values are offsets of further directories, which are held as copies in the entry's
// Dirs.
bool IsDirectoryPointer(int Code)
{
  return Code == 34665 || Code == 34853 || Code == 40965 || Code == 330;
}
// The tag with the byte counts for an offset tag. Call it only with codes IsChunkTag accepts, as
// any other code also gives 514.
int PairOf(int Code)
{
  return Code == 273 ? 279 : Code == 324 ? 325 : 514;
}

} // namespace

TIETIFFHandler::TIETIFFHandler() = default;
TIETIFFHandler::~TIETIFFHandler()
{
  FreeData();
}

uint16_t TIETIFFHandler::xword(uint16_t v) const
{
  return FBigEndian ? ByteSwap16(v) : v;
}
uint32_t TIETIFFHandler::xdword(uint32_t v) const
{
  return FBigEndian ? ByteSwap32(v) : v;
}

void TIETIFFHandler::FreeData()
{
  FPages.clear();
}

bool TIETIFFHandler::ReadFile(const std::string& FileName)
{
  if (!FileExists(FileName)) return false;
  TFileStream f(FileName, fmOpenRead);
  return ReadStream(&f);
}

// Replaces all pages and takes over the file's byte order, so nothing has to be swapped. The old
// pages are gone even when the header is refused.
bool TIETIFFHandler::ReadStream(TStream* Stream)
{
  FreeData();
  if (!ReadHeader(Stream)) return false;
  // Must be set before ReadIFD, which compares the file's order with it to decide on swapping.
  FBigEndian = !FReadIntel;
  return ReadIFD(Stream, 0);
}

// Adds the stream's pages before PageIndex, which is clamped to the existing range. A handler that
// already has pages keeps its byte order and the new values are converted; an empty one takes the
// order of the stream.
bool TIETIFFHandler::InsertTIFFStream(TStream* Stream, int PageIndex)
{
  if (!ReadHeader(Stream)) return false;
  if (FPages.empty()) FBigEndian = !FReadIntel;
  return ReadIFD(Stream, std::clamp(PageIndex, 0, GetPagesCount()));
}

bool TIETIFFHandler::InsertTIFFFile(const std::string& FileName, int PageIndex)
{
  if (!FileExists(FileName)) return false;
  TFileStream f(FileName, fmOpenRead);
  return InsertTIFFStream(&f, PageIndex);
}

// Sets FReadIntel and leaves the stream at the first directory, where ReadIFD goes on. An offset
// of 0 is accepted and gives no pages, which matches what WriteStream writes for an empty handler.
bool TIETIFFHandler::ReadHeader(TStream* Stream)
{
  uint8_t h[8];
  if (Stream->Read(h, 8) != 8) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  FReadIntel = h[0] == 'I';
  Stream->SetPosition(IEGet32(h + 4, FReadIntel));
  return true;
}

bool TIETIFFHandler::ReadIFD(TStream* Stream, int PageIndex)
{
  const int before = GetPagesCount();
  if (!ReadIFDChain(Stream, PageIndex, FReadIntel)) {
    // Pages that cannot take this handler's byte order are taken out again.
    const int added = GetPagesCount() - before;
    // The chain inserts its pages side by side from PageIndex on, so the added ones form a single
    // run, including the page that caused the refusal.
    FPages.erase(FPages.begin() + PageIndex, FPages.begin() + PageIndex + added);
    return false;
  }
  return true;
}

// Follows the linked directories. For each it reads the entries into the handler's byte order,
// inserts the page, loads the image data and sub-directories into memory, and sorts the tags. A
// chain that breaks off keeps its pages and returns true; false means that the caller must take
// them out.
bool TIETIFFHandler::ReadIFDChain(TStream* Stream, int PageIndex, bool Intel)
{
  const int64_t size = Stream->Size();
  // A little-endian file (Intel true) read into a big-endian handler (FBigEndian true) makes the
  // two equal, so its values are swapped.
  const bool swap = Intel == FBigEndian; // the file's order differs from the handler's
  // A directory offset seen before ends the chain, so files whose directories point back at each
  // other do not loop.
  std::unordered_set<int64_t> visited;
  // What the pages hold stays within a small multiple of the file: each block and each
  // sub-directory is read once however many entries or pages name it, and a file whose blocks
  // would still take more than twice its size (claims that overlap) is refused.
  int64_t budget = 2 * size + 65536;
  // Keyed by offset and length, because two entries may name the same offset with different
  // lengths.
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const std::vector<uint8_t>>> blocks;
  // Keyed by offset. A failed copy is remembered with a null block, so it is not tried again.
  std::map<int64_t, std::pair<std::shared_ptr<TMemoryStream>, int64_t>> subs;
  int64_t at = Stream->Position();
  while (at > 0 && at < size && visited.insert(at).second) {
    auto page = std::make_unique<TPage>();
    uint8_t b[12];
    Stream->SetPosition(at);
    if (Stream->Read(b, 2) != 2) break;
    const int n = IEGet16(b, Intel);
    for (int i = 0; i < n; i++) {
      // The place is worked out for each entry because reading an entry's outlying values moves
      // the stream.
      Stream->SetPosition(at + 2 + int64_t(i) * 12);
      if (Stream->Read(b, 12) != 12) break;
      TEntry e;
      e.Code = IEGet16(b, Intel);
      const int type = IEGet16(b + 2, Intel);
      e.Count = IEGet32(b + 4, Intel);
      if (type < 1 || type > 12) continue; // no size known: left out
      e.Type = TIETagType(type);
      const int64_t bytes = int64_t(e.Count) * TypeSize(type);
      std::memcpy(e.Value, b + 8, 4);
      // Up to 4 bytes sit in the entry itself; anything longer is stored elsewhere and the field
      // holds its offset. Three SHORTs take 6 bytes and so lie outside.
      if (bytes > 4) {
        const int64_t off = IEGet32(b + 8, Intel);
        if (bytes >= size || off + bytes > size) continue; // an impossible length
        budget -= bytes;
        if (budget < 0) return false;
        e.Data.resize(size_t(bytes));
        Stream->SetPosition(off);
        Stream->ReadBuffer(e.Data.data(), bytes);
        if (swap) SwapValues(e.Data.data(), e.Data.size(), type);
        // The file's offset means nothing once the data is in memory; WritePage gives the value a
        // new place.
        std::memset(e.Value, 0, 4);
      } else if (swap) {
        // Only the bytes in use are swapped: a single SHORT turns its first two bytes and leaves
        // the other two.
        SwapValues(e.Value, size_t(bytes), type);
      }
      page->push_back(std::move(e));
    }
    // The page goes in before its image data is loaded because the Get functions used below find
    // tags by page index.
    FPages.insert(FPages.begin() + PageIndex, std::move(page));
    TPage& p = *FPages[size_t(PageIndex)];
    // Pixel data wider than a byte keeps the order of its own file.
    if (swap) {
      // Image data is never swapped, so samples of more than 8 bits in the other byte order cannot
      // join this handler. Compressions 6 and 7 are JPEG, whose data does not depend on the TIFF's
      // order.
      const int bits = GetIntegerByCode(PageIndex, 258, 0), comp = GetIntegerByCode(PageIndex, 259, 0);
      if (bits > 8 && comp != 6 && comp != 7) return false;
    }
    // Strips, tiles and the JPEG stream into memory.
    for (TEntry& e : p) {
      if (!IsChunkTag(e.Code)) continue;
      std::vector<int64_t> offsets, lengths;
      for (uint32_t k = 0; k < e.Count && k < 1u << 24; k++) {
        // GetInteger returns a signed number; the cast brings offsets above 2 GB back, so that
        // 0x80000010 counts as 2147483664 and not as a negative value.
        offsets.push_back(uint32_t(GetIntegerByCode(PageIndex, e.Code, int(k))));
        lengths.push_back(uint32_t(GetIntegerByCode(PageIndex, PairOf(e.Code), int(k))));
      }
      // A sorted copy serves to find the next block, while offsets keeps the order of the strips
      // or tiles.
      std::vector<int64_t> starts = offsets;
      std::sort(starts.begin(), starts.end());
      for (size_t k = 0; k < offsets.size(); k++) {
        const int64_t off = offsets[k];
        // A block that starts past the end of the file becomes an empty one, so there is still one
        // chunk for each index.
        int64_t len = off < size ? std::clamp<int64_t>(lengths[k], 0, size - off) : 0;
        // Finds the first start greater than off, so blocks with the same offset do not cut each
        // other to nothing. With offsets 100 and 300 and a stated length of 500, the first block
        // is cut to 200 bytes.
        const auto next = std::upper_bound(starts.begin(), starts.end(), off);
        if (next != starts.end()) len = std::min(len, *next - off); // a block ends where the next begins
        auto& held = blocks[{off, len}];
        if (!held) {
          budget -= len;
          if (budget < 0) return false;
          auto chunk = std::make_shared<std::vector<uint8_t>>(size_t(len));
          if (len > 0) {
            Stream->SetPosition(off);
            Stream->ReadBuffer(chunk->data(), len);
          }
          held = std::move(chunk);
        }
        e.Chunks.push_back(held);
      }
      // The entry now counts as LONGs with zeroed values, sized so that the Get functions still
      // read inside Data. This has to come after the loop above, which reads the original offsets
      // in their original type.
      e.Type = ttLong;
      e.Data.assign(e.Count > 1 ? size_t(e.Count) * 4 : 0, 0);
      std::memset(e.Value, 0, 4);
    }
    // Sub-directories are copied whole into blocks of their own; one that cannot be copied is
    // left out with its pointer.
    for (size_t i = 0; i < p.size(); i++) {
      TEntry& e = p[i];
      if (!IsDirectoryPointer(e.Code) || e.Type != ttLong) continue;
      for (uint32_t k = 0; k < e.Count && k < 4096; k++) {
        const int64_t sub = uint32_t(GetInteger(PageIndex, int(i), int(k)));
        auto found = subs.find(sub);
        if (found == subs.end()) {
          auto block = std::make_shared<TMemoryStream>();
          const uint8_t pad[8] = {}; // offsets below 8 are no directory's
          block->WriteBuffer(pad, 8);
          // The copy is made in the handler's byte order, so a later write needs no conversion.
          // The offset returned lies within the block and is stored beside it.
          const int64_t at = _CopyTIFFDirectory(Stream, Intel, sub, block.get(), !FBigEndian, 0, budget);
          found = subs.emplace(sub, std::pair{at < 0 ? nullptr : block, at}).first;
        }
        if (found->second.first) e.Dirs.push_back(found->second);
      }
    }
    // A pointer without a copied directory would otherwise be written with an offset that belongs
    // to the old file. This also removes pointers of a type other than LONG.
    p.erase(std::remove_if(p.begin(), p.end(),
                           [](const TEntry& e) { return IsDirectoryPointer(e.Code) && e.Dirs.empty(); }),
            p.end());
    // An old-style JPEG page is kept as its JPEG stream alone.
    if (GetIntegerByCode(PageIndex, 259, 0) == 6 && FindTag(PageIndex, 273) >= 0 &&
        FindTag(PageIndex, 513) >= 0)
      for (int code : {273, 519, 520, 521})
        DeleteTag(PageIndex, FindTag(PageIndex, code));
    // Files may hold their tags in any order; from here on the page lists them by ascending code.
    SortTags(PageIndex);
    // The offset of the next directory follows the last entry. If it cannot be read, the page just
    // added stays and the chain ends.
    Stream->SetPosition(at + 2 + int64_t(n) * 12);
    if (Stream->Read(b, 4) != 4) break;
    at = IEGet32(b, Intel);
    // Later directories go in behind this one, so the pages keep the order of the file.
    PageIndex++;
  }
  return true;
}

void TIETIFFHandler::DeletePage(int Page)
{
  if (Page < 0 || Page >= GetPagesCount()) return;
  FPages.erase(FPages.begin() + Page);
}

void TIETIFFHandler::DeleteTag(int Page, int Tag)
{
  SimpleDeleteTag(Page, Tag);
}

// Positions outside the page are ignored, so the -1 of a failed FindTag can be passed straight in.
// The indexes of the tags behind the deleted one move down by one.
void TIETIFFHandler::SimpleDeleteTag(int Page, int Tag)
{
  if (Page < 0 || Page >= GetPagesCount() || Tag < 0 || Tag >= GetTagsCount(Page)) return;
  TPage& p = *FPages[size_t(Page)];
  p.erase(p.begin() + Tag);
}

// Gives the index of the first tag with that code, or -1. The index holds only until tags are
// added, deleted or sorted.
int TIETIFFHandler::FindTag(int Page, int Code) const
{
  if (Page < 0 || Page >= GetPagesCount()) return -1;
  const TPage& p = *FPages[size_t(Page)];
  for (size_t i = 0; i < p.size(); i++)
    if (p[i].Code == Code) return int(i);
  return -1;
}

// The tag keeps its place and value, and the page is not sorted again here; WritePage sorts before
// writing. The code is cut to 16 bits.
void TIETIFFHandler::ChangeTagCode(int Page, int Tag, int NewCode)
{
  if (TEntry* e = Entry(Page, Tag)) e->Code = uint16_t(NewCode);
}

// The sort is stable, so tags with the same code stay in their order and FindTag keeps finding the
// same one first.
void TIETIFFHandler::SortTags(int Page)
{
  if (Page < 0 || Page >= GetPagesCount()) return;
  TPage& p = *FPages[size_t(Page)];
  std::stable_sort(p.begin(), p.end(), [](const TEntry& a, const TEntry& b) { return a.Code < b.Code; });
}

int TIETIFFHandler::GetTagsCount(int Page) const
{
  return Page < 0 || Page >= GetPagesCount() ? 0 : int(FPages[size_t(Page)]->size());
}

// The range check shared by the tag functions: null for a page or tag that does not exist. The
// pointer goes stale when tags are added to or removed from the page.
const TIETIFFHandler::TEntry* TIETIFFHandler::Entry(int Page, int Tag) const
{
  if (Page < 0 || Page >= GetPagesCount() || Tag < 0 || Tag >= GetTagsCount(Page)) return nullptr;
  return &(*FPages[size_t(Page)])[size_t(Tag)];
}

TIETIFFHandler::TEntry* TIETIFFHandler::Entry(int Page, int Tag)
{
  return const_cast<TEntry*>(static_cast<const TIETIFFHandler*>(this)->Entry(Page, Tag));
}

int TIETIFFHandler::GetTagCode(int Page, int Tag) const
{
  const TEntry* e = Entry(Page, Tag);
  return e ? e->Code : -1;
}

TIETagType TIETIFFHandler::GetTagType(int Page, int Tag) const
{
  const TEntry* e = Entry(Page, Tag);
  return e ? e->Type : ttUnknown;
}

int TIETIFFHandler::GetTagLength(int Page, int Tag) const
{
  const TEntry* e = Entry(Page, Tag);
  return e ? int(e->Count) : 0;
}

// The number of values times the size of one: three SHORTs give 6.
int TIETIFFHandler::GetTagLengthInBytes(int Page, int Tag) const
{
  const TEntry* e = Entry(Page, Tag);
  return e ? int(int64_t(e->Count) * TypeSize(e->Type)) : 0;
}

// Follows the storage rule used by ReadIFDChain and SetValueRAW: values of more than 4 bytes in
// total are in Data, others in Value.
const uint8_t* TIETIFFHandler::Bytes(const TEntry& E) const
{
  return int64_t(E.Count) * TypeSize(E.Type) > 4 && !E.Data.empty() ? E.Data.data() : E.Value;
}

const uint8_t* TIETIFFHandler::GetValueRAWEx(int Page, int Tag, int Index, TIETagType& TagType) const
{
  const TEntry* e = Entry(Page, Tag);
  TagType = e ? e->Type : ttUnknown;
  if (!e || Index < 0 || uint32_t(Index) >= std::max<uint32_t>(e->Count, 1)) return nullptr;
  // The bytes are in the handler's order and belong to the entry, so callers must decode them with
  // FBigEndian and not free them.
  return Bytes(*e) + size_t(Index) * size_t(TypeSize(e->Type));
}

const uint8_t* TIETIFFHandler::GetValueRAW(int Page, int Tag, int Index) const
{
  TIETagType t;
  return GetValueRAWEx(Page, Tag, Index, t);
}

// Reads one value of an integer type. A missing tag, an index out of range and the fractional
// types all give 0.
int32_t TIETIFFHandler::GetInteger(int Page, int Tag, int Index) const
{
  TIETagType t;
  const uint8_t* p = GetValueRAWEx(Page, Tag, Index, t);
  if (!p) return 0;
  const bool intel = !FBigEndian;
  switch (t) {
  case ttByte:
  case ttAscii:
  case ttUndefined:
    return p[0];
  case ttSByte:
    return int8_t(p[0]);
  case ttShort:
  case ttSShort:
    return IEGet16(p, intel);
  case ttLong:
  case ttSLong:
    // LONG values from 2147483648 up come out negative; callers that need offsets cast them back
    // to uint32_t.
    return int32_t(IEGet32(p, intel));
  default:
    return 0;
  }
}

// A missing tag gives 0, the same as a stored 0; use FindTag where the difference matters.
int32_t TIETIFFHandler::GetIntegerByCode(int Page, int Code, int Index) const
{
  const int t = FindTag(Page, Code);
  return t < 0 ? 0 : GetInteger(Page, t, Index);
}

// Reads one value of a fractional type; integer types give 0 here, so GetValue picks the function
// by type.
double TIETIFFHandler::GetFloat(int Page, int Tag, int Index) const
{
  TIETagType t;
  const uint8_t* p = GetValueRAWEx(Page, Tag, Index, t);
  if (!p) return 0;
  const bool intel = !FBigEndian;
  switch (t) {
  case ttRational: {
    const uint32_t d = IEGet32(p + 4, intel);
    // A zero denominator is taken as 1, so 300/0 reads as 300 instead of infinity.
    return double(IEGet32(p, intel)) / (d == 0 ? 1.0 : double(d));
  }
  case ttSRational: {
    const int32_t d = int32_t(IEGet32(p + 4, intel));
    return double(int32_t(IEGet32(p, intel))) / (d == 0 ? 1.0 : double(d));
  }
  case ttFloat: {
    const uint32_t v = IEGet32(p, intel);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  case ttDouble: {
    return std::bit_cast<double>(IEGet64(p, intel));
  }
  default:
    return 0;
  }
}

std::string TIETIFFHandler::GetString(int Page, int Tag) const
{
  const TEntry* e = Entry(Page, Tag);
  if (!e) return "";
  const size_t n = size_t(int64_t(e->Count) * TypeSize(e->Type));
  // For types wider than a byte no more than Count bytes are returned. An ASCII value's closing
  // zero is part of Count and stays in the string.
  return std::string(reinterpret_cast<const char*>(Bytes(*e)), std::min<size_t>(n, e->Count));
}

// Picks the reader by the tag's type. Text is returned whole, whatever Index is, and a tag that
// does not exist gives the empty alternative.
TIETagValue TIETIFFHandler::GetValue(int Page, int Tag, int Index) const
{
  switch (GetTagType(Page, Tag)) {
  case ttAscii:
    return GetString(Page, Tag);
  case ttRational:
  case ttSRational:
  case ttFloat:
  case ttDouble:
    return GetFloat(Page, Tag, Index);
  case ttUnknown:
    return std::monostate{};
  default:
    return int64_t(GetInteger(Page, Tag, Index));
  }
}

// Replaces the first tag of that code, or adds one. Data must already be in the handler's byte
// order; null gives zeros. It may not point into the tag being replaced, which is deleted before
// the copy.
void TIETIFFHandler::SetValueRAW(int Page, int Code, TIETagType TagType, int Count, const void* Data)
{
  if (Page < 0 || Page >= GetPagesCount() || TagType == ttUnknown || TagType > ttDouble || Count < 0) return;
  DeleteTag(Page, FindTag(Page, Code));
  TEntry e;
  e.Code = uint16_t(Code);
  e.Type = TagType;
  e.Count = uint32_t(Count);
  const size_t bytes = size_t(Count) * size_t(TypeSize(TagType));
  if (bytes > 4) {
    e.Data.assign(bytes, 0);
    if (Data) std::memcpy(e.Data.data(), Data, bytes);
  } else if (Data) {
    std::memcpy(e.Value, Data, bytes);
  }
  // The new tag goes to the end of the page, so indexes found earlier may no longer fit.
  FPages[size_t(Page)]->push_back(std::move(e));
}

// Encodes a single value in the handler's byte order and passes it to SetValueRAW. Unknown and
// undefined types are ignored, leaving the page as it was.
void TIETIFFHandler::SetValue(int Page, int Code, TIETagType TagType, const TIETagValue& Value)
{
  if (TagType == ttUnknown || TagType == ttUndefined || TagType > ttDouble) return;
  const bool intel = !FBigEndian;
  auto asInt = [&]() -> int64_t {
    if (auto* i = std::get_if<int64_t>(&Value)) return *i;
    // Fractions are cut toward zero. The result is then narrowed to the field's width, so 70000
    // stored as a SHORT becomes 4464.
    if (auto* d = std::get_if<double>(&Value)) return int64_t(std::trunc(*d));
    if (auto* s = std::get_if<std::string>(&Value)) return StrToIntDef(*s, 0);
    return 0;
  };
  // Text is not converted here and gives 0, unlike in asInt.
  auto asDouble = [&]() -> double {
    if (auto* d = std::get_if<double>(&Value)) return *d;
    if (auto* i = std::get_if<int64_t>(&Value)) return double(*i);
    return 0;
  };
  uint8_t b[8] = {};
  switch (TagType) {
  case ttAscii: {
    std::string s;
    if (auto* t = std::get_if<std::string>(&Value))
      s = *t;
    else if (auto* i = std::get_if<int64_t>(&Value))
      s = std::to_string(*i);
    std::vector<uint8_t> d(s.begin(), s.end());
    // The closing zero counts as part of the value: "abc" is stored with Count 4 and just fits
    // into the entry itself.
    d.push_back(0);
    SetValueRAW(Page, Code, ttAscii, int(d.size()), d.data());
    return;
  }
  case ttByte:
  case ttSByte:
    b[0] = uint8_t(asInt());
    break;
  case ttShort:
  case ttSShort:
    IEPut16(b, uint16_t(asInt()), intel);
    break;
  case ttLong:
  case ttSLong:
    IEPut32(b, uint32_t(asInt()), intel);
    break;
  case ttRational:
  case ttSRational:
    // Fractions keep four decimals: 72.5 becomes 725000/10000. The product has to fit 32 signed
    // bits, which limits the value to about 214748 either way.
    IEPut32(b, uint32_t(int32_t(std::trunc(asDouble() * 10000))), intel);
    IEPut32(b + 4, 10000, intel);
    break;
  case ttFloat: {
    const float f = float(asDouble());
    uint32_t v;
    std::memcpy(&v, &f, 4);
    IEPut32(b, v, intel);
    break;
  }
  case ttDouble: {
    IEPut64(b, std::bit_cast<uint64_t>(asDouble()), intel);
    break;
  }
  default:
    return;
  }
  SetValueRAW(Page, Code, TagType, 1, b);
}

std::string TIETIFFHandler::GetTagDescription(int Page, int Tag) const
{
  const int code = GetTagCode(Page, Tag);
  for (const TTagName& t : kTagNames)
    if (t.Code == code) return t.Name;
  return "Unknown";
}

void TIETIFFHandler::SaveTagToFile(int Page, int Tag, const std::string& FileName) const
{
  const TEntry* e = Entry(Page, Tag);
  if (!e) return;
  TReplacingFileStream f(FileName);
  // For image data the blocks themselves are written, one after another, and not their offsets,
  // which are zero in memory.
  if (IsChunkTag(e->Code) && !e->Chunks.empty()) {
    for (const auto& c : e->Chunks)
      f.WriteBuffer(c->data(), int64_t(c->size()));
  } else {
    f.WriteBuffer(Bytes(*e), int64_t(e->Count) * TypeSize(e->Type));
  }
  f.Commit();
}

void TIETIFFHandler::WriteFile(const std::string& FileName)
{
  TReplacingFileStream f(FileName);
  WriteStream(&f);
  f.Commit();
}

// Writes the header at the current position and the pages behind it. Offsets are absolute stream
// positions, so a TIFF written at position 100 names 108 as its first directory.
void TIETIFFHandler::WriteStream(TStream* Stream)
{
  const bool intel = !FBigEndian;
  uint8_t h[8];
  h[0] = h[1] = intel ? 'I' : 'M';
  IEPut16(h + 2, 42, intel);
  IEPut32(h + 4, uint32_t(Stream->Position() + 8), intel);
  Stream->WriteBuffer(h, 8);
  // Shared by all pages, so a block or sub-directory that several of them hold is written once and
  // then only pointed to.
  TWritten written;
  for (size_t i = 0; i < FPages.size(); i++)
    WritePage(Stream, *FPages[i], i + 1 == FPages.size(), written);
  if (FPages.empty()) {
    // A TIFF without pages: the first-directory offset is 0.
    Stream->Seek(-4, soCurrent);
    const uint8_t zero[4] = {};
    Stream->WriteBuffer(zero, 4);
  }
}

// Writes the directory at the current position with its values behind it. Room for the directory
// is reserved first and its entries are filled in by seeking back. The stream is left where the
// next page begins, which is the offset this page gives as its successor.
void TIETIFFHandler::WritePage(TStream* S, TPage& Page, bool Last, TWritten& Written)
{
  const bool intel = !FBigEndian;
  std::stable_sort(Page.begin(), Page.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Code < b.Code; });
  const bool hasJpeg = std::any_of(Page.begin(), Page.end(), [](const TEntry& e) { return e.Code == 513; });
  const bool hasStrips = std::any_of(Page.begin(), Page.end(), [](const TEntry& e) { return e.Code == 273; });
  // An old-style JPEG page gets a strip that points at the start of scan of its JPEG stream.
  const bool tempStrip = hasJpeg && !hasStrips;
  // Byte counts follow the blocks actually held.
  for (const TEntry& e : Page) {
    if (!IsChunkTag(e.Code) || e.Chunks.empty()) continue;
    for (TEntry& pair : Page) {
      if (pair.Code != PairOf(e.Code)) continue;
      // Edited or cut blocks may no longer match the counts read, and the old type may have been
      // too narrow, so the counts are rebuilt as LONGs. Only an existing count tag is updated;
      // none is added.
      pair.Type = ttLong;
      pair.Count = uint32_t(e.Chunks.size());
      pair.Data.assign(pair.Count > 1 ? e.Chunks.size() * 4 : 0, 0);
      for (size_t k = 0; k < e.Chunks.size(); k++)
        IEPut32(pair.Count > 1 ? &pair.Data[k * 4] : pair.Value, uint32_t(e.Chunks[k]->size()), intel);
    }
  }
  const size_t n = Page.size() + (tempStrip ? 1 : 0);
  const int64_t dir = S->Position();
  // The first free place after the entry count, the entries and the next-directory offset. A
  // directory at 8 with 10 entries gives 8 + 2 + 120 + 4 = 134.
  int64_t data = dir + 2 + int64_t(n) * 12 + 4;
  uint8_t b[12];
  IEPut16(b, uint16_t(n), intel);
  S->WriteBuffer(b, 2);
  // Appends a block behind what is already written and returns its offset. It moves data forward,
  // so each call gets its own place.
  auto writeAt = [&](const void* d, size_t len) {
    if (data & 1) data++; // values on even positions
    const int64_t at = data;
    S->SetPosition(at);
    if (len) S->WriteBuffer(d, int64_t(len));
    data = at + int64_t(len);
    return at;
  };
  int64_t jpegAt = -1, sos = 0;
  // Offsets are 32 bits: a file that would need more is refused, not wrapped.
  auto offset32 = [](int64_t at) {
    if (at < 0 || at > int64_t(UINT32_MAX)) throw EWriteError("TIFF: the file would be larger than 4 GB");
    return uint32_t(at);
  };
  auto putEntry = [&](size_t index, uint16_t code, uint16_t type, uint32_t count, const uint8_t* value4) {
    IEPut16(b, code, intel);
    IEPut16(b + 2, type, intel);
    IEPut32(b + 4, count, intel);
    std::memcpy(b + 8, value4, 4);
    // The slot follows from the index alone, so entries can be written between the data blocks in
    // any order.
    S->SetPosition(dir + 2 + int64_t(index) * 12);
    S->WriteBuffer(b, 12);
  };
  for (size_t i = 0; i < Page.size(); i++) {
    TEntry& e = Page[i];
    uint8_t v[4];
    std::memcpy(v, e.Value, 4);
    uint32_t count = e.Count;
    uint16_t type = e.Type;
    if (IsChunkTag(e.Code) && !e.Chunks.empty()) {
      std::vector<uint8_t> offsets(e.Chunks.size() * 4);
      for (size_t k = 0; k < e.Chunks.size(); k++) {
        const std::vector<uint8_t>& block = *e.Chunks[k];
        // Blocks are recognised by address, which works because the pages keep them alive during
        // the whole write.
        auto done = Written.Blocks.find(&block);
        if (done == Written.Blocks.end())
          done = Written.Blocks.emplace(&block, writeAt(block.data(), block.size())).first;
        const int64_t at = done->second;
        IEPut32(&offsets[k * 4], offset32(at), intel);
        if (e.Code == 513 && k == 0) {
          jpegAt = at;
          const auto& j = block;
          // Searches for the start-of-scan marker FF DA. Without one, sos stays at the length of
          // the stream.
          sos = int64_t(j.size());
          for (size_t q = 0; q + 1 < j.size(); q++)
            if (j[q] == 0xFF && j[q + 1] == 0xDA) {
              sos = int64_t(q);
              break;
            }
        }
      }
      type = ttLong;
      count = uint32_t(e.Chunks.size());
      // One offset fits into the entry itself; several go out as an array and the entry holds the
      // array's place.
      if (count == 1) {
        std::memcpy(v, offsets.data(), 4);
      } else {
        IEPut32(v, offset32(writeAt(offsets.data(), offsets.size())), intel);
      }
    } else if (!e.Dirs.empty()) {
      // Sub-directories go out with everything they point to, each once.
      std::vector<uint8_t> offsets(e.Dirs.size() * 4);
      for (size_t k = 0; k < e.Dirs.size(); k++) {
        // A directory is identified by its block and its offset in it, the same pair ReadIFDChain
        // stored.
        const auto key = std::pair<const void*, int64_t>(e.Dirs[k].first.get(), e.Dirs[k].second);
        auto done = Written.Dirs.find(key);
        if (done == Written.Dirs.end()) {
          // Moves to an even position, as writeAt does, because the copy writes to the stream
          // directly.
          data += data & 1;
          S->SetPosition(data);
          int64_t budget = 2 * e.Dirs[k].first->Size() + 65536;
          const int64_t at =
              _CopyTIFFDirectory(e.Dirs[k].first.get(), intel, e.Dirs[k].second, S, intel, 0, budget);
          if (at < 0) throw EWriteError("TIFF: a sub-directory could not be written");
          // The copy's size is not known beforehand, so the next free place is taken from where
          // the stream stands afterwards.
          data = S->Position();
          done = Written.Dirs.emplace(key, at).first;
        }
        IEPut32(&offsets[k * 4], offset32(done->second), intel);
      }
      type = ttLong;
      count = uint32_t(e.Dirs.size());
      if (count == 1) {
        std::memcpy(v, offsets.data(), 4);
      } else {
        IEPut32(v, offset32(writeAt(offsets.data(), offsets.size())), intel);
      }
    } else if (int64_t(count) * TypeSize(type) > 4) {
      // The values are already in the handler's byte order and go out unchanged; v then holds
      // their place. Shorter values stay in v as copied from the entry.
      IEPut32(v, offset32(writeAt(e.Data.data(), e.Data.size())), intel);
    }
    putEntry(i, e.Code, type, count, v);
  }
  if (tempStrip) {
    uint8_t v[4];
    // The strip starts at the scan inside the JPEG block: a block at 500 with the marker at byte
    // 620 gives 1120. It exists only in the file, and the page in memory is not changed.
    IEPut32(v, offset32(std::max<int64_t>(jpegAt, 0) + sos), intel);
    putEntry(Page.size(), 273, ttLong, 1, v);
  }
  S->SetPosition(dir + 2 + int64_t(n) * 12);
  // The next directory starts exactly at data, so data has to be even before it is written as the
  // offset.
  if (!Last && (data & 1)) data++;
  IEPut32(b, Last ? 0 : offset32(data), intel);
  S->WriteBuffer(b, 4);
  // The next WritePage takes its directory's place from this position; leaving the stream
  // elsewhere would break the link just written.
  S->SetPosition(data);
}
