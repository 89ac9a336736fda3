// The picture class's chunks: framing and CRC, the chunk-class registry, the chunk list with its
// placement rules, and the known chunks other than IDAT (pngidat.cpp).
//
// A chunk is a big-endian data length (at most 2^31 - 1), a 4-letter name, the data and a CRC-32
// over name and data. Every length read from a file is checked against what the stream still
// holds before memory is taken for it.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/core/iebytes.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/formats/pngimage.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- CRC ----

// zlib computes the same CRC, table-driven and several bytes at a time; the running value here
// is kept inverted (started at 0xFFFFFFFF, inverted once at the end).
uint32_t update_crc(uint32_t Crc, const uint8_t* Data, size_t Length)
{
  // Hence the early return, which hands the running value back unchanged for an empty block
  // instead of zlib's start value.
  if (Length == 0) return Crc; // zlib restarts on a null buffer
  // Inverting on the way in and again on the way out turns the running value into zlib's own form
  // and back, so calls can be chained: first the name, then the data.
  return uint32_t(crc32(Crc ^ 0xFFFFFFFFu, Data, uInt(Length))) ^ 0xFFFFFFFFu;
}

uint32_t ByteSwap(uint32_t Value)
{
  return ByteSwap32(Value);
}

// Reads exactly four characters and no terminator, so Name must point at four or more.
TChunkName ChunkNameOf(const char* Name)
{
  return TChunkName{Name[0], Name[1], Name[2], Name[3]};
}

// ---- TChunk ----

TChunk::TChunk(TPNGObject* Owner) : FOwner(Owner)
{
  // One spare byte follows the data even when there is none, so FData.data() is valid for an empty
  // chunk. ResizeData and LoadFromStream keep the same layout, and FDataSize leaves the spare byte
  // out.
  FData.assign(1, 0);
}

// The class's own name once the object is whole (a constructor cannot ask the class).
const TChunkName& TChunk::GetChunkName() const
{
  // An all-zero name means not set yet. The first call derives it from the class and caches it; a
  // class name that yields no four letters leaves it zero.
  if (FName == TChunkName{}) {
    const std::string n = GetName();
    if (n.size() == 4) FName = ChunkNameOf(n.c_str());
  }
  return FName;
}

TChunk::~TChunk() = default;

// The chunk name is the tail of the class name: "TChunkgAMA" has ten characters, and dropping the
// first six leaves "gAMA". A class name of another length gives an empty string.
std::string TChunk::GetName() const
{
  const std::string cls = ClassType()->ClassName;
  return cls.size() == 10 ? cls.substr(6) : "";
}

void TChunk::Assign(TChunk* Source)
{
  FName = Source->FName;
  ResizeData(Source->FDataSize);
  std::memcpy(FData.data(), Source->FData.data(), FDataSize);
}

// Clears the old contents as well as changing the size, so a caller must write the whole chunk
// again afterwards.
void TChunk::ResizeData(uint32_t NewSize)
{
  FData.assign(size_t(NewSize) + 1, 0);
  FDataSize = NewSize;
}

// Reads data and CRC; the length and name have already been read by the caller and arrive as
// arguments. The overrides call this first and then interpret FData, so they work only on data
// whose CRC matched.
bool TChunk::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  const int64_t left = IEKnownRemaining(Stream);
  if (Size > 0x7FFFFFFFu) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGChunkTooLongText);
  // The 4 is the CRC behind the data: a chunk of 10 bytes needs 14 left in the stream. A negative
  // remainder means the size is unknown, and the check is left to the reads below.
  if (left >= 0 && int64_t(Size) + 4 > left) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
  // A stream of unknown size gives its data in pieces, so a lying length costs only what came.
  FData.clear();
  FDataSize = 0;
  for (uint32_t done = 0; done < Size;) {
    // Pieces of at most 1 MiB: a length of 2.5 MiB is read as 1, 1 and 0.5 MiB, and the buffer
    // grows only as each piece is asked for.
    const uint32_t n = std::min<uint32_t>(Size - done, 1u << 20);
    FData.resize(size_t(done) + n);
    if (Stream->Read(FData.data() + done, n) != n)
      TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
    done += n;
  }
  // Puts back the spare zero byte behind the data. FDataSize is set only now, so a read that fails
  // part way leaves the size at 0.
  FData.push_back(0);
  FDataSize = Size;
  FName = ChunkName;
  uint8_t crc[4];
  if (Stream->Read(crc, 4) != 4) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
  // The CRC covers the name and the data but not the length, so the two are fed in this order and
  // the result is inverted once at the end.
  uint32_t c = update_crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(ChunkName.data()), 4);
  c = update_crc(c, FData.data(), FDataSize) ^ 0xFFFFFFFFu;
  if (c != IEGet32BE(crc)) TPNGObject::RaiseError(peInvalidCRC, _EPngInvalidCRCText);
  return true;
}

// Writes length, name, data and a freshly computed CRC from FData. Overrides of SaveToStream
// rebuild FData from their fields first and then call this.
bool TChunk::SaveData(TStream* Stream)
{
  uint8_t head[8];
  IEPut32BE(head, FDataSize);
  std::memcpy(head + 4, GetChunkName().data(), 4);
  uint32_t c = update_crc(0xFFFFFFFFu, head + 4, 4);
  c = update_crc(c, FData.data(), FDataSize) ^ 0xFFFFFFFFu;
  uint8_t tail[4];
  IEPut32BE(tail, c);
  Stream->WriteBuffer(head, 8);
  Stream->WriteBuffer(FData.data(), FDataSize);
  Stream->WriteBuffer(tail, 4);
  return true;
}

bool TChunk::SaveToStream(TStream* Stream)
{
  return SaveData(Stream);
}

// Position by identity in the owner's list, found by a linear search; -1 when the chunk is not in
// it.
int TChunk::GetIndex() const
{
  const TPNGList& list = FOwner->Chunks();
  for (int i = 0; i < list.Count(); i++)
    if (list.Item(i) == this) return i;
  return -1;
}

// Relies on the header being the first item of the list. The result is null when the first item is
// of another class.
TChunkIHDR* TChunk::GetHeader() const
{
  return dynamic_cast<TChunkIHDR*>(FOwner->Chunks().Item(0));
}

// ---- Registry ----

namespace {

std::mutex gChunkLock;
// Built on first use, so a registration made during static initialisation finds a ready vector.
// Callers hold gChunkLock while they use the reference.
std::vector<TChunkClass>& ChunkRegistry()
{
  static std::vector<TChunkClass> classes;
  return classes;
}

} // namespace

void RegisterChunk(TChunkClass ChunkClass)
{
  std::lock_guard<std::mutex> lock(gChunkLock);
  ChunkRegistry().push_back(ChunkClass);
}

void UnregisterChunks()
{
  std::lock_guard<std::mutex> lock(gChunkLock);
  ChunkRegistry().clear();
}

// Picks the class whose name ends in the four letters; with two registered for one name, the
// earlier registration wins. The caller receives a chunk that is not yet in any list.
TChunk* CreateChunkByName(TPNGObject* Owner, const TChunkName& Name)
{
  TChunkClass found = nullptr;
  {
    std::lock_guard<std::mutex> lock(gChunkLock);
    for (TChunkClass c : ChunkRegistry()) {
      const std::string cls = c->ClassName;
      if (cls.size() == 10 && std::memcmp(cls.data() + 6, Name.data(), 4) == 0) {
        found = c;
        break;
      }
    }
  }
  // The lock is released before the constructor runs. A name without a class becomes a plain
  // TChunk, which carries its data as raw bytes and can write them out again.
  TChunk* chunk = found != nullptr ? found->Create(Owner) : new TChunk(Owner);
  // A plain TChunk cannot derive its name from its class, so the name from the file has to be set
  // here.
  chunk->SetChunkName(Name);
  return chunk;
}

// ---- Lists ----

void TPNGPointerList::Insert(void* Item, int Position)
{
  // A position out of range goes to the nearest end rather than failing; Count() itself is valid
  // and appends.
  Position = std::clamp(Position, 0, Count());
  FItems.insert(FItems.begin() + Position, Item);
}

// Takes the pointer out without deleting what it points to, and returns null when it was not in
// the list.
void* TPNGPointerList::Remove(void* Item)
{
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return nullptr;
  FItems.erase(it);
  return Item;
}

void TPNGPointerList::SetSize(int Size)
{
  // Growing fills with null pointers, so code that walks the list must expect empty items. A
  // negative size counts as 0.
  FItems.resize(size_t(std::max(Size, 0)), nullptr);
}

void* TPNGPointerList::GetItem(int Index) const
{
  return Index >= 0 && Index < Count() ? FItems[size_t(Index)] : nullptr;
}

void TPNGPointerList::SetItem(int Index, void* Item)
{
  if (Index >= 0 && Index < Count()) FItems[size_t(Index)] = Item;
}

TPNGList::~TPNGList()
{
  Clear();
}

void TPNGList::Clear()
{
  // The items are moved out before any is deleted, so a chunk destructor that looks at the list
  // finds it empty instead of holding dangling pointers.
  std::vector<void*> items;
  items.swap(FItems);
  for (void* p : items)
    delete static_cast<TChunk*>(p);
}

// Matches the exact class, not descendants, and returns the first such chunk, so for IDAT it is
// the start of the run.
TChunk* TPNGList::ItemFromClass(TChunkClass ChunkClass) const
{
  for (int i = 0; i < Count(); i++)
    if (TChunk* c = Item(i); c != nullptr && c->ClassType() == ChunkClass) return c;
  return nullptr;
}

void TPNGList::RemoveChunk(TChunk* Chunk)
{
  // Deletes only what was really in this list; a chunk that is not in it is left alone.
  if (Remove(Chunk) != nullptr) delete Chunk;
}

// Creates an empty chunk of the class and puts it where PNG's ordering rules allow. The list owns
// the result; the returned pointer is for filling in the fields.
TChunk* TPNGList::Add(TChunkClass ChunkClass)
{
  if (ChunkClass == TChunkIHDR::StaticClass() || ChunkClass == TChunkIDAT::StaticClass() ||
      ChunkClass == TChunkPLTE::StaticClass() || ChunkClass == TChunkIEND::StaticClass())
    throw EPngError(_EPNGCannotAddChunkText);
  if ((ChunkClass == TChunkgAMA::StaticClass() && ItemFromClass(ChunkClass) != nullptr) ||
      (ChunkClass == TChunktRNS::StaticClass() && ItemFromClass(ChunkClass) != nullptr))
    throw EPngError(_EPNGCannotAddChunkText);
  // The positions below are worked out from IHDR and IEND, so both must be present.
  if (ItemFromClass(TChunkIEND::StaticClass()) == nullptr ||
      ItemFromClass(TChunkIHDR::StaticClass()) == nullptr)
    throw EPngError(_EPNGCannotAddInvalidImageText);
  // Held by a unique_ptr until the list has it, so an exception from Insert does not leak the
  // chunk.
  std::unique_ptr<TChunk> chunk(ChunkClass->Create(FOwner));
  auto indexOf = [&](TChunkClass c) {
    TChunk* k = ItemFromClass(c);
    return k != nullptr ? k->GetIndex() : -1;
  };
  int at;
  if (ChunkClass == TChunkgAMA::StaticClass()) {
    // Gamma has to precede the palette and the pixels, so it goes straight after the header.
    at = indexOf(TChunkIHDR::StaticClass()) + 1;
  } else if (ChunkClass == TChunktRNS::StaticClass()) {
    const int plte = indexOf(TChunkPLTE::StaticClass()), idat = indexOf(TChunkIDAT::StaticClass());
    // Transparency refers to palette entries and must come before the pixels. With IHDR 0, PLTE 1,
    // IDAT 2 it goes in at 2; without a palette it takes the place of the first IDAT and pushes
    // that back.
    at = plte >= 0 ? plte + 1 : idat >= 0 ? idat : indexOf(TChunkIHDR::StaticClass()) + 1;
  } else {
    at = indexOf(TChunkIEND::StaticClass());
  }
  Insert(chunk.get(), at);
  return chunk.release();
}

// ---- IHDR ----

TChunkIHDR::TChunkIHDR(TPNGObject* Owner) : TChunk(Owner) {}

TChunkIHDR::~TChunkIHDR()
{
  FreeImageData();
}

// shrink_to_fit follows clear because clear alone keeps the vector's capacity, and an alpha plane
// takes a byte per pixel.
void TChunkIHDR::FreeImageData()
{
  FImage.reset();
  FAlpha.clear();
  FAlpha.shrink_to_fit();
}

namespace {

// The depths PNG allows for each colour type.
bool ValidDepth(uint8_t ColorType, uint8_t Depth)
{
  switch (ColorType) {
  case 0:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8 || Depth == 16;
  case 3:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8;
  case 2:
  case 4:
  case 6:
    return Depth == 8 || Depth == 16;
  default:
    return false;
  }
}

// Bits per pixel of the bitmap in memory, not of the file. Alpha is held apart, so type 6 needs 24
// and type 4 no more than its grey byte; 16-bit samples shrink to 8, and 2-bit ones widen to 4
// because a DIB has no 2-bit format.
int HeldBitsPerPixel(uint8_t ColorType, uint8_t Depth)
{
  if (ColorType == 2 || ColorType == 6) return 24;
  return Depth == 2 ? 4 : Depth == 16 ? 8 : Depth;
}

} // namespace

bool TChunkIHDR::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  // A longer header is accepted and its extra bytes ignored; a shorter one would make the reads
  // below run past the data.
  if (FDataSize < 13) TPNGObject::RaiseError(peInvalidIHDR, _EPNGInvalidIHDRText);
  const uint8_t* d = FData.data();
  Width = IEGet32BE(d);
  Height = IEGet32BE(d + 4);
  BitDepth = d[8];
  ColorType = d[9];
  CompressionMethod = d[10];
  FilterMethod = d[11];
  InterlaceMethod = d[12];
  if (Width > 65535 || Height > 65535) TPNGObject::RaiseError(peSizeExceeds, _EPNGSizeExceedsText);
  if (Width == 0 || Height == 0 || !ValidDepth(ColorType, BitDepth) || FilterMethod != 0)
    TPNGObject::RaiseError(peInvalidIHDR, _EPNGInvalidIHDRText);
  if (CompressionMethod != 0) TPNGObject::RaiseError(peUnknownCompression, _EPNGUnknownCompressionText);
  if (InterlaceMethod > 1) TPNGObject::RaiseError(peUnknownInterlace, _EPNGUnknownInterlaceText);
  // The owner's copy is the one SaveToStream writes, so a loaded picture keeps its interlacing
  // unless the owner's value is changed.
  FOwner->InterlaceMethod = InterlaceMethod;
  // Refused before allocation: more memory than an image may hold, or more pixels than the
  // data left in the stream could describe (deflate expands at most about 1032:1).
  const uint64_t held = uint64_t(DIBRowBytes(Width, HeldBitsPerPixel(ColorType, BitDepth))) * Height;
  const int channels = ColorType == 2 ? 3 : ColorType == 4 ? 2 : ColorType == 6 ? 4 : 1;
  // Size of the unpacked rows, with one filter byte each. An RGB picture of 1000 x 1000 at 8 bits
  // gives 3,001,000; with 1000 bytes left the limit is 1000 * 1040 + 65536 = 1,105,536, so it is
  // refused. The fixed part leaves room for small files.
  const double raw = (double(Width) * channels * BitDepth / 8 + 1) * Height;
  if (held > 0x7FFFFFFFu ||
      (FOwner->SourceRemaining >= 0 && raw > double(FOwner->SourceRemaining) * 1040 + 65536))
    TPNGObject::RaiseError(peSizeExceeds, _EPNGImageTooLargeText);
  PrepareImageData();
  return true;
}

// Builds an empty picture from the header fields, which must be set and checked by now. Both
// loading and Assign come through here.
void TChunkIHDR::PrepareImageData()
{
  FreeImageData();
  FPalette.fill(TRGBQuad{0, 0, 0, 0});
  FBitsPerPixel = HeldBitsPerPixel(ColorType, BitDepth);
  FHasPalette = FBitsPerPixel <= 8;
  FRowSize = int(DIBRowBytes(Width, FBitsPerPixel));
  // Alpha is a separate plane of one byte per pixel, starting fully clear; other colour types
  // leave it empty.
  if (ColorType == 4 || ColorType == 6) FAlpha.assign(size_t(Width) * Height, 0);
  FImage = std::make_unique<TBitmap>();
  FImage->Recreate(int(Width), int(Height),
                   FBitsPerPixel == 1   ? pf1bit
                   : FBitsPerPixel == 4 ? pf4bit
                   : FBitsPerPixel == 8 ? pf8bit
                                        : pf24bit);
  if (FHasPalette) SyncPalette();
  FOwner->ReleasePalette();
}

// Copies FPalette into the bitmap's colour table: 2, 16 or 256 entries for 1, 4 or 8 bits. Whoever
// changes FPalette must call this, or the bitmap goes on showing the old colours.
void TChunkIHDR::SyncPalette()
{
  if (FImage && FHasPalette) FImage->SetColorTable(0, 1 << FBitsPerPixel, FPalette.data());
}

bool TChunkIHDR::SaveToStream(TStream* Stream)
{
  ResizeData(13);
  uint8_t* d = FData.data();
  IEPut32BE(d, Width);
  IEPut32BE(d + 4, Height);
  d[8] = BitDepth == 2 ? 4 : BitDepth; // held at 4 bits per pixel, and written so
  d[9] = ColorType;
  d[10] = CompressionMethod;
  d[11] = FilterMethod;
  d[12] = FOwner->InterlaceMethod;
  return SaveData(Stream);
}

void TChunkIHDR::Assign(TChunk* Source)
{
  auto* s = dynamic_cast<TChunkIHDR*>(Source);
  if (s == nullptr) throw EPngError(_EPNGCannotAssignChunkText);
  TChunk::Assign(Source);
  Width = s->Width;
  Height = s->Height;
  BitDepth = s->BitDepth;
  ColorType = s->ColorType;
  CompressionMethod = s->CompressionMethod;
  FilterMethod = s->FilterMethod;
  InterlaceMethod = s->InterlaceMethod;
  // Allocates with the fields just copied, so both bitmaps have the same row layout and the pixels
  // can be copied as one block. It also clears the palette and alpha, which is why those are
  // copied after it.
  PrepareImageData();
  if (s->FImage && FImage && FImage->Bits() != nullptr)
    std::memcpy(FImage->Bits(), s->FImage->Bits(), size_t(FImage->RowBytes()) * Height);
  FAlpha = s->FAlpha;
  FPalette = s->FPalette;
  SyncPalette();
}

// ---- PLTE ----

bool TChunkPLTE::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  // Three bytes per entry: 768 bytes make the full 256 entries, while 769 or 771 are refused.
  if (FDataSize % 3 != 0 || FDataSize / 3 > 256)
    TPNGObject::RaiseError(peInvalidPalette, _EPNGInvalidPaletteText);
  TChunkIHDR* h = GetHeader();
  FCount = int(FDataSize / 3);
  const auto& g = FOwner->GammaTable;
  for (int i = 0; i < FCount; i++) {
    const uint8_t* p = FData.data() + 3 * i;
    // The file stores red, green, blue and TRGBQuad starts with blue, hence the reversed indexes.
    // Gamma is applied here, once, so a gAMA chunk affects the palette only when it was loaded
    // earlier.
    h->Palette()[i] = TRGBQuad{g[p[2]], g[p[1]], g[p[0]], 0};
  }
  h->SyncPalette();
  FOwner->ReleasePalette();
  return true;
}

bool TChunkPLTE::SaveToStream(TStream* Stream)
{
  TChunkIHDR* h = GetHeader();
  ResizeData(uint32_t(FCount) * 3);
  // The palette in memory holds gamma-corrected colours; the inverse table takes them back to file
  // values, otherwise each load and save would apply the gamma again.
  const auto& inv = FOwner->InverseGamma;
  for (int i = 0; i < FCount; i++) {
    const TRGBQuad q = h->Palette()[i];
    uint8_t* p = FData.data() + 3 * i;
    p[0] = inv[q.rgbRed], p[1] = inv[q.rgbGreen], p[2] = inv[q.rgbBlue];
  }
  return SaveData(Stream);
}

TRGBQuad TChunkPLTE::GetPaletteItem(int Index)
{
  if (Index < 0 || Index >= FCount) throw EPngError(_EPNGUnknownPalEntryText);
  return GetHeader()->Palette()[Index];
}

void TChunkPLTE::Assign(TChunk* Source)
{
  auto* s = dynamic_cast<TChunkPLTE*>(Source);
  if (s == nullptr) throw EPngError(_EPNGCannotAssignChunkText);
  TChunk::Assign(Source);
  // Only the count is copied: the colours live in the header chunk, whose own Assign carries them
  // over.
  FCount = s->FCount;
}

// ---- tRNS ----

bool TChunktRNS::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (FDataSize > 256) TPNGObject::RaiseError(peInvalidPalette, _EPNGInvalidPaletteText);
  // A chunk may list fewer entries than the palette has; those it leaves out are opaque.
  FPaletteValues.fill(255);
  std::memcpy(FPaletteValues.data(), FData.data(), FDataSize);
  const uint8_t type = GetHeader()->ColorType;
  if (type == 0 || type == 2) {
    FBitTransparency = true;
  } else if (type == 3) {
    // One fully clear entry is bit transparency; any other mix needs alpha per entry.
    int differ = 0, clear = 0;
    for (uint32_t i = 0; i < FDataSize; i++) {
      differ += FPaletteValues[i] != 255;
      clear += FPaletteValues[i] == 0;
    }
    // Values 255, 255, 0 count as bit transparency. Values 0, 0 or a single 128 do not, since one
    // transparent colour could not express them.
    FBitTransparency = differ == 1 && clear == 1;
  }
  return true;
}

namespace {

// A key sample of the file's depth as an 8-bit level, and back.
uint8_t KeyTo8(uint16_t Key, int Depth)
{
  // The low byte is dropped, as the picture holds only 8 bits per sample.
  if (Depth == 16) return uint8_t(Key >> 8);
  if (Depth == 8) return uint8_t(Key);
  // Scales the full range of the depth to 0..255: at depth 4 the key 5 becomes 5 * 255 / 15 = 85.
  // The mask discards bits above the depth.
  return uint8_t((Key & ((1 << Depth) - 1)) * 255 / ((1 << Depth) - 1));
}
uint16_t KeyFrom8(uint8_t V, int Depth)
{
  // Repeats the byte in both halves, 0xAB to 0xABAB, so KeyTo8 gives the same level back.
  if (Depth == 16) return uint16_t(V * 257);
  if (Depth == 8) return V;
  // The 127 rounds to the nearest key: at depth 4, 85 gives (85 * 15 + 127) / 255 = 5, the key it
  // came from.
  return uint16_t((V * ((1 << Depth) - 1) + 127) / 255);
}

} // namespace

// For grey and RGB the key is stored as big-endian 16-bit samples at the start of FPaletteValues;
// for a palette it is the colour of the first fully clear entry. Zero, which is also black, comes
// back when there is none.
TColor TChunktRNS::GetTransparentColor()
{
  TChunkIHDR* h = GetHeader();
  const auto key = [&](int i) { return IEGet16BE(&FPaletteValues[2 * i]); };
  switch (h->ColorType) {
  case 0: {
    const uint8_t g = KeyTo8(key(0), h->BitDepth);
    return RGB(g, g, g);
  }
  case 2:
    return RGB(KeyTo8(key(0), h->BitDepth), KeyTo8(key(1), h->BitDepth), KeyTo8(key(2), h->BitDepth));
  case 3:
    for (int i = 0; i < 256; i++)
      if (FPaletteValues[i] == 0) {
        const TRGBQuad q = h->Palette()[i];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
      }
    return 0;
  default:
    return 0;
  }
}

void TChunktRNS::SetTransparentColor(TColor Value)
{
  TChunkIHDR* h = GetHeader();
  FPaletteValues.fill(0);
  FBitTransparency = true;
  const auto putKey = [&](int i, uint8_t v) {
    const uint16_t k = KeyFrom8(v, h->BitDepth);
    FPaletteValues[2 * i] = uint8_t(k >> 8);
    FPaletteValues[2 * i + 1] = uint8_t(k);
  };
  switch (h->ColorType) {
  case 0:
    ResizeData(2);
    putKey(0, GetRValue(Value));
    break;
  case 2:
    ResizeData(6);
    putKey(0, GetRValue(Value));
    putKey(1, GetGValue(Value));
    putKey(2, GetBValue(Value));
    break;
  case 3: {
    int at = 0;
    for (int i = 0; i < 256; i++) {
      const TRGBQuad q = h->Palette()[i];
      if (RGB(q.rgbRed, q.rgbGreen, q.rgbBlue) == (Value & 0xFFFFFF)) {
        at = i;
        break;
      }
    }
    // Entries before the chosen one become opaque and the chosen one stays 0 from the fill above.
    // For entry 5 the chunk is six bytes: five of 255 and a 0.
    std::fill(FPaletteValues.begin(), FPaletteValues.begin() + at, 255);
    ResizeData(uint32_t(at) + 1);
    break;
  }
  default:
    break;
  }
  std::memcpy(FData.data(), FPaletteValues.data(), FDataSize);
}

bool TChunktRNS::SaveToStream(TStream* Stream)
{
  // FPaletteValues is the master copy, and FData is refreshed from it before writing.
  std::memcpy(FData.data(), FPaletteValues.data(), std::min<uint32_t>(FDataSize, 256));
  return SaveData(Stream);
}

void TChunktRNS::Assign(TChunk* Source)
{
  auto* s = dynamic_cast<TChunktRNS*>(Source);
  if (s == nullptr) throw EPngError(_EPNGCannotAssignChunkText);
  TChunk::Assign(Source);
  FPaletteValues = s->FPaletteValues;
  FBitTransparency = s->FBitTransparency;
}

// ---- gAMA ----

TChunkgAMA::TChunkgAMA(TPNGObject* Owner) : TChunk(Owner)
{
  // Gives a new chunk its four data bytes at once, so it can be saved without a value having been
  // set.
  SetValue(1);
}

uint32_t TChunkgAMA::GetValue()
{
  if (FDataSize != 4) ResizeData(4);
  return IEGet32BE(FData.data());
}

void TChunkgAMA::SetValue(uint32_t Value)
{
  if (FDataSize != 4) ResizeData(4);
  IEPut32BE(FData.data(), Value);
}

// Fills the owner's two tables: GammaTable from file sample to display value, InverseGamma back
// again. They are read while other chunks load, so this one must come first.
bool TChunkgAMA::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  const uint32_t v = GetValue();
  // Zero would divide by zero in the exponent; the tables stay as they are.
  if (v == 0) return true;
  auto& gamma = FOwner->GammaTable;
  auto& inverse = FOwner->InverseGamma;
  std::array<bool, 256> mapped{};
  // The stored value is the gamma times 100000. For 45455 the exponent is almost exactly 1 and
  // samples pass unchanged; for 100000 it is about 0.45, and sample 1 becomes 21.
  const double exponent = 1.0 / (double(v) / 100000.0 * 2.2);
  for (int i = 0; i < 256; i++) {
    const int g = std::clamp(Round(255.0 * std::pow(i / 255.0, exponent)), 0, 255);
    gamma[size_t(i)] = uint8_t(g);
    // When several samples land on one display value, the last and largest wins.
    inverse[size_t(g)] = uint8_t(i);
    mapped[size_t(g)] = true;
  }
  // Display values no sample reaches take the nearest one below, so saving stays monotone.
  for (int v2 = 1; v2 < 256; v2++)
    if (!mapped[size_t(v2)]) inverse[size_t(v2)] = inverse[size_t(v2 - 1)];
  return true;
}

// ---- tIME ----

bool TChunktIME::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  // A chunk of another length is kept as raw data, and the date fields stay as they were.
  if (FDataSize == 7) {
    const uint8_t* d = FData.data();
    Year = IEGet16BE(d);
    Month = d[2], Day = d[3], Hour = d[4], Minute = d[5], Second = d[6];
  }
  return true;
}

bool TChunktIME::SaveToStream(TStream* Stream)
{
  ResizeData(7);
  uint8_t* d = FData.data();
  d[0] = uint8_t(Year >> 8), d[1] = uint8_t(Year);
  d[2] = Month, d[3] = Day, d[4] = Hour, d[5] = Minute, d[6] = Second;
  return SaveData(Stream);
}

void TChunktIME::Assign(TChunk* Source)
{
  auto* s = dynamic_cast<TChunktIME*>(Source);
  if (s == nullptr) throw EPngError(_EPNGCannotAssignChunkText);
  TChunk::Assign(Source);
  Year = s->Year, Month = s->Month, Day = s->Day, Hour = s->Hour, Minute = s->Minute, Second = s->Second;
}

// ---- tEXt, zTXt ----
// Keyword and text keep the file's bytes (Latin-1 in a valid file).

bool TChunktEXt::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (FDataSize > 2) {
    const char* d = reinterpret_cast<const char*>(FData.data());
    // The search stops at the end of the data. Without a zero byte the whole chunk is the keyword
    // and the text is empty.
    const size_t k = strnlen(d, FDataSize);
    Keyword.assign(d, k);
    Text = k < FDataSize ? std::string(d + k + 1, FDataSize - k - 1) : std::string();
  }
  return true;
}

bool TChunktEXt::SaveToStream(TStream* Stream)
{
  // The 1 is the zero byte between keyword and text; the text itself gets no terminator in the
  // file.
  ResizeData(uint32_t(Keyword.size() + 1 + Text.size()));
  std::memcpy(FData.data(), Keyword.data(), Keyword.size());
  FData[Keyword.size()] = 0;
  std::memcpy(FData.data() + Keyword.size() + 1, Text.data(), Text.size());
  return SaveData(Stream);
}

void TChunktEXt::Assign(TChunk* Source)
{
  auto* s = dynamic_cast<TChunktEXt*>(Source);
  if (s == nullptr) throw EPngError(_EPNGCannotAssignChunkText);
  TChunk::Assign(Source);
  Keyword = s->Keyword;
  Text = s->Text;
}

namespace {

// A compressed text inflates to at most this many bytes.
constexpr size_t kMaxTextSize = size_t(1) << 20;
// All the compressed texts of a load inflate to at most the larger of these: a few KB of chunks
// each inflating to a MiB would otherwise cost a second and tens of MB. Real texts are far below.
constexpr int64_t kTextsFloor = int64_t(2) << 20;
// From 8 KiB of compressed text on, the ratio takes over from the floor, as 8192 * 256 is exactly
// 2 MiB.
constexpr int64_t kTextsRatio = 256;

const char* ZlibCodeText(int Code)
{
  switch (Code) {
  case Z_VERSION_ERROR:
    return "incompatible version (-6)";
  case Z_BUF_ERROR:
    return "buffer error (-5)";
  case Z_MEM_ERROR:
    return "insufficient memory (-4)";
  case Z_DATA_ERROR:
    return "data error (-3)";
  case Z_STREAM_ERROR:
    return "stream error (-2)";
  case Z_ERRNO:
    return "file error (-1)";
  case Z_OK:
    return "(0)";
  case Z_STREAM_END:
    return "stream end (1)";
  case Z_NEED_DICT:
    return "need dictionary (2)";
  default:
    return "";
  }
}

} // namespace

// Shared with pngdeflate.cpp, which declares it itself.
[[noreturn]] void RaiseZlibError(int Code)
{
  throw EPNGZLIBError(std::string(_EPNGZLIBErrorText) + ZlibCodeText(Code));
}

bool TChunkzTXt::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (FDataSize <= 3) return true;
  const char* d = reinterpret_cast<const char*>(FData.data());
  const size_t k = strnlen(d, FDataSize);
  Keyword.assign(d, k);
  Text.clear();
  // Behind the keyword come its zero byte and the method byte, so the packed text starts at k + 2.
  // The size test comes first, as it guards the read of FData[k + 1].
  if (k + 2 > FDataSize || FData[k + 1] != 0)
    return true; // an unknown compression method leaves the text empty
  z_stream z{};
  if (inflateInit(&z) != Z_OK) RaiseZlibError(Z_MEM_ERROR);
  z.next_in = FData.data() + k + 2;
  z.avail_in = uInt(FDataSize - k - 2);
  int64_t budget = int64_t(kMaxTextSize);
  if (FOwner != nullptr) {
    FOwner->TextsCompressed += z.avail_in;
    // What is left for this text: after two texts of 1 MiB from a few KB of input, 2 MiB - 2 MiB
    // leaves 0, and a third with any content is refused.
    budget = std::min(budget,
                      std::max(kTextsFloor, FOwner->TextsCompressed * kTextsRatio) - FOwner->TextsInflated);
  }
  char out[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    r = inflate(&z, Z_NO_FLUSH);
    Text.append(out, sizeof out - z.avail_out);
    // Tested after each 16 KiB block, so Text exceeds the budget by at most one block before it is
    // given up.
    if (int64_t(Text.size()) > budget) {
      inflateEnd(&z);
      const bool alone = Text.size() > kMaxTextSize;
      Text.clear();
      throw EPNGZLIBError(alone ? _EPNGTextTooLongText : _EPNGTextsTooLongText);
    }
    if (r == Z_BUF_ERROR || (r == Z_OK && z.avail_in == 0 && z.avail_out != 0))
      break; // the data ends before its stream does: keep what it gave
  }
  inflateEnd(&z);
  // Z_BUF_ERROR here means only that the input ran out, so the partial text is kept. Other errors,
  // a wanted dictionary among them, discard it.
  if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
    Text.clear();
    RaiseZlibError(r);
  }
  if (FOwner != nullptr) FOwner->TextsInflated += int64_t(Text.size());
  return true;
}

bool TChunkzTXt::SaveToStream(TStream* Stream)
{
  // An empty text is written as a single space, so after a reload it is one space long.
  const std::string& text = Text.empty() ? std::string(" ") : Text;
  uLongf n = compressBound(uLong(text.size()));
  std::vector<uint8_t> packed(n);
  const int r = compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                          std::min<int>(FOwner->CompressionLevel, 9));
  if (r != Z_OK) RaiseZlibError(r);
  // Two extra bytes: the keyword's terminator and the compression method, 0 for deflate. After
  // compress2, n is the real packed size and no longer the bound.
  ResizeData(uint32_t(Keyword.size() + 2 + n));
  std::memcpy(FData.data(), Keyword.data(), Keyword.size());
  FData[Keyword.size()] = 0;
  FData[Keyword.size() + 1] = 0;
  std::memcpy(FData.data() + Keyword.size() + 2, packed.data(), n);
  return SaveData(Stream);
}
