// TPNGObject: a PNG picture for the platform's picture framework, kept as the ordered list of
// its chunks. It reads and writes PNG itself (chunk framing and CRC here, image data coding in
// pngidat.cpp over zlib) and shares nothing with the libpng reader and writer of png.h.
//
// The decoded image lives in the header chunk: a bottom-up platform bitmap of 1, 4, 8 or 24
// bits per pixel (2-bit samples held at 4 bits, 16-bit samples at their high byte) and, for
// gray+alpha and RGBA, an alpha buffer of one byte per pixel with rows top-down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/pnglang.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/resources.h"

class TStream;
class TPNGObject;
class TChunk;
class TChunkIHDR;

enum TFilter : uint8_t
{
  pfNone,
  pfSub,
  pfUp,
  pfAverage,
  pfPaeth
};
using TFilters = uint8_t; // bit n for TFilter n
constexpr TFilters FilterSet(TFilter f)
{
  return static_cast<TFilters>(1u << f);
}
using TCompressionLevel = uint8_t; // 0 to 9
enum TPNGTransparencyMode : uint8_t
{
  ptmNone,
  ptmBit,
  ptmPartial
};

using TChunkName = std::array<char, 4>;
TChunkName ChunkNameOf(const char* Name);

// A chunk class: its class name and how to make one for an owner.
struct TChunkClassInfo
{
  const char* ClassName;
  TChunk* (*Create)(TPNGObject* Owner);
};
using TChunkClass = const TChunkClassInfo*;
#define IE_CHUNK_CLASS(T)                                                                                    \
  static TChunkClass StaticClass()                                                                           \
  {                                                                                                          \
    static const TChunkClassInfo info{#T, [](TPNGObject* o) -> TChunk* { return new T(o); }};                \
    return &info;                                                                                            \
  }                                                                                                          \
  TChunkClass ClassType() const override                                                                     \
  {                                                                                                          \
    return StaticClass();                                                                                    \
  }

// The PNG CRC-32 (reflected 0xEDB88320): a running value continued over Data.
uint32_t update_crc(uint32_t Crc, const uint8_t* Data, size_t Length);
uint32_t ByteSwap(uint32_t Value);

class TChunk : public TObject
{
public:
  explicit TChunk(TPNGObject* Owner);
  ~TChunk() override;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;
  static TChunkClass StaticClass()
  {
    static const TChunkClassInfo info{"TChunk", [](TPNGObject* o) { return new TChunk(o); }};
    return &info;
  }
  virtual TChunkClass ClassType() const { return StaticClass(); }

  // The name the class stands for ("TChunkIHDR" gives "IHDR"); "" for the plain class.
  virtual std::string GetName() const;
  virtual void Assign(TChunk* Source);
  // Reads Size data bytes and the CRC; a CRC mismatch raises EPngInvalidCRC.
  virtual bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size);
  virtual bool SaveToStream(TStream* Stream);

  const TChunkName& GetChunkName() const;
  void SetChunkName(const TChunkName& Name) { FName = Name; }
  int GetIndex() const;
  TChunkIHDR* GetHeader() const;
  TPNGObject* Owner() const { return FOwner; }
  void ResizeData(uint32_t NewSize);
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }
  uint32_t DataSize() const { return FDataSize; }
  // Length, name, data and CRC.
  bool SaveData(TStream* Stream);

protected:
  TPNGObject* FOwner;
  mutable TChunkName FName{};
  std::vector<uint8_t> FData;
  uint32_t FDataSize = 0;
};

class TChunkIEND : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunkIEND)
};

class TChunkIHDR : public TChunk
{
public:
  explicit TChunkIHDR(TPNGObject* Owner);
  ~TChunkIHDR() override;
  IE_CHUNK_CLASS(TChunkIHDR)
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;

  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;

  // Frees the image and makes a new zeroed one for the header's values.
  void PrepareImageData();
  TBitmap* ImageHandle() const { return FImage.get(); }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int RowSize() const { return FRowSize; }
  bool HasPalette() const { return FHasPalette; }
  // The colour table (blue, green, red, 0), 256 entries; SyncPalette hands it to the bitmap.
  TRGBQuad* Palette() { return FPalette.data(); }
  void SyncPalette();
  // Top-down alpha rows of Width bytes (colour types 4 and 6), else empty.
  std::vector<uint8_t>& Alpha() { return FAlpha; }
  bool HasAlpha() const { return !FAlpha.empty(); }

private:
  void FreeImageData();
  std::unique_ptr<TBitmap> FImage;
  int FBitsPerPixel = 0;
  int FRowSize = 0;
  bool FHasPalette = false;
  std::array<TRGBQuad, 256> FPalette{};
  std::vector<uint8_t> FAlpha;
};

class TChunkPLTE : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunkPLTE)
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
  TRGBQuad GetPaletteItem(int Index);
  int Count() const { return FCount; }
  void SetCount(int Value) { FCount = Value; }

private:
  int FCount = 0;
};

class TChunktRNS : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunktRNS)
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
  TColor GetTransparentColor();
  void SetTransparentColor(TColor Value);
  bool BitTransparency() const { return FBitTransparency; }
  void SetBitTransparency(bool Value) { FBitTransparency = Value; }
  std::array<uint8_t, 256>& PaletteValues() { return FPaletteValues; }

private:
  std::array<uint8_t, 256> FPaletteValues{};
  bool FBitTransparency = false;
};

class TChunkgAMA : public TChunk
{
public:
  explicit TChunkgAMA(TPNGObject* Owner);
  IE_CHUNK_CLASS(TChunkgAMA)
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  uint32_t GetValue();
  void SetValue(uint32_t Value);
};

class TChunktIME : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunktIME)
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunktEXt)
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
  std::string Keyword, Text;
};

class TChunkzTXt : public TChunktEXt
{
public:
  using TChunktEXt::TChunktEXt;
  IE_CHUNK_CLASS(TChunkzTXt)
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

class TChunkIDAT : public TChunk
{
public:
  using TChunk::TChunk;
  IE_CHUNK_CLASS(TChunkIDAT)
  // Decodes the whole image from this and the IDAT chunks that follow it.
  bool LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size) override;
  // Writes every IDAT chunk of the image.
  bool SaveToStream(TStream* Stream) override;
};

// Pointers with an owner; out-of-range reads give nullptr and writes do nothing.
class TPNGPointerList
{
public:
  explicit TPNGPointerList(TPNGObject* Owner) : FOwner(Owner) {}
  virtual ~TPNGPointerList() = default;
  TPNGPointerList(const TPNGPointerList&) = delete;
  TPNGPointerList& operator=(const TPNGPointerList&) = delete;
  void Add(void* Item) { FItems.push_back(Item); }
  void Insert(void* Item, int Position);
  void* Remove(void* Item);
  void SetSize(int Size);
  void* GetItem(int Index) const;
  void SetItem(int Index, void* Item);
  int Count() const { return static_cast<int>(FItems.size()); }
  TPNGObject* Owner() const { return FOwner; }

protected:
  TPNGObject* FOwner;
  std::vector<void*> FItems;
};

// The chunk list: it owns its chunks.
class TPNGList : public TPNGPointerList
{
public:
  using TPNGPointerList::TPNGPointerList;
  ~TPNGList() override;
  // A new chunk of the class, placed where the class belongs.
  TChunk* Add(TChunkClass ChunkClass);
  TChunk* ItemFromClass(TChunkClass ChunkClass) const;
  void RemoveChunk(TChunk* Chunk);
  TChunk* Item(int Index) const { return static_cast<TChunk*>(GetItem(Index)); }
  // Frees every chunk and empties the list.
  void Clear();
  using TPNGPointerList::Add;
};

// The chunk-class registry, in registration order.
void RegisterChunk(TChunkClass ChunkClass);
void UnregisterChunks();
// A chunk of the first registered class for Name, else a plain TChunk; its stored name is Name.
TChunk* CreateChunkByName(TPNGObject* Owner, const TChunkName& Name);

class TPNGObject : public TGraphic
{
public:
  TPNGObject();
  ~TPNGObject() override;
  IE_GRAPHIC_CLASS(TPNGObject)

  void Assign(TPersistent* Source) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  bool GetEmpty() override { return FChunkList.Count() == 0; }
  int GetHeight() override;
  int GetWidth() override;
  void SetHeight(int Value) override;
  void SetWidth(int Value) override;
  HPALETTE GetPalette() override;
  void SetPalette(HPALETTE Value) override;
  bool GetTransparent() override { return GetTransparencyMode() != ptmNone; }
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void LoadFromClipboardFormat(uint16_t AFormat, const TClipboardData& AData, HPALETTE APalette) override;
  void SaveToClipboardFormat(uint16_t& AFormat, TClipboardData& AData, HPALETTE& APalette) override;
  virtual TColor GetPixels(int X, int Y);
  virtual void SetPixels(int X, int Y, TColor Value);

  // A PNG kept as a raw-data resource of a module (resources.h).
  void LoadFromResourceName(HINSTANCE Instance, const std::string& Name);
  void LoadFromResourceID(HINSTANCE Instance, int ResID);
  void AssignHandle(TBitmap* Handle, bool Transparent, TColor TransparentColor);
  void AssignPNG(TPNGObject* Source);
  TChunkIHDR* GetHeader();
  bool HeaderPresent();
  void* GetScanline(int Index);
  uint8_t* GetAlphaScanline(int Index);
  TPNGTransparencyMode GetTransparencyMode();
  TColor GetTransparentColor();
  void SetTransparentColor(TColor Value);
  void RemoveTransparency();
  void CreateAlpha();
  void AddtEXt(const std::string& Keyword, const std::string& Text);
  void AddzTXt(const std::string& Keyword, const std::string& Text);
  [[noreturn]] static void RaiseError(int ExceptionClass, const char* Text);

  // Row bytes in the file and the filter offset (bytes per complete pixel, at least 1).
  void GetPixelInfo(int& LineSize, int& Offset);

  TPNGList& Chunks() { return FChunkList; }
  TFilters Filters = FilterSet(pfSub);
  TCompressionLevel CompressionLevel = 7;
  uint32_t MaxIdatSize() const { return FMaxIdatSize; }
  void SetMaxIdatSize(uint32_t Value) { FMaxIdatSize = Value < 65535 ? 65535 : Value; }
  uint8_t InterlaceMethod = 0;
  // The display value of each file sample, and the reverse.
  std::array<uint8_t, 256> GammaTable{}, InverseGamma{};
  void InitializeGamma();
  // Forgets the cached palette (the image changed).
  void ReleasePalette();

  // What a decode may take: the bytes the stream still holds (-1 when unknown).
  int64_t SourceRemaining = -1;
  // The compressed texts of one load share a budget of inflated bytes (see TChunkzTXt): the
  // compressed bytes met and the bytes inflated so far.
  int64_t TextsCompressed = 0, TextsInflated = 0;

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  void ClearChunks();
  void DrawPartialTrans(TCanvas* ACanvas, const TRect& Rect);
  TPNGList FChunkList;
  uint32_t FMaxIdatSize = 65535;
  HPALETTE FTempPalette = nullptr;
};

// Exception kinds RaiseError makes, one per message stem.
enum TPngErrorKind : int
{
  peError,
  peUnexpectedEnd,
  peInvalidCRC,
  peInvalidIHDR,
  peMissingMultipleIDAT,
  peZLIBError,
  peInvalidPalette,
  peInvalidFileHeader,
  peIHDRNotFirst,
  peSizeExceeds,
  peUnknownCriticalChunk,
  peUnknownCompression,
  peUnknownInterlace,
  peNoImageData,
  peCouldNotLoadResource,
  peOutMemory,
  peCannotChangeTransparent,
  peHeaderNotPresent,
};

// Registers the chunk classes and the picture class ("PNG", "Portable Network Graphics").
void IERegisterPNGPicture();
void IEUnregisterPNGPicture();
