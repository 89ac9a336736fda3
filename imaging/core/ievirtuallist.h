// TIEVirtualImageList: many images (thumbnails, a cache of full images) in one temporary file.
// Each image is one contiguous block of the file: its rows bottom row first, each padded to 32
// bits, then, with alpha, one byte (non-zero: the alpha is all 255) and the alpha rows bottom
// row first. At most ten blocks (or a set count, or bytes) are held in memory at a time (least
// recently used dropped first, its write to the file left to the file buffer's writer thread); a caller
// checks an image out as a TIEBitmap, works on it and releases it. Deleted blocks are reused first fit; the
// file grows in steps and shrinks to one step when emptied.
//
// Handles are the records' addresses, valid until Delete. A checked-out bitmap stays valid
// until its release, even when its image is deleted meanwhile (it is then written nowhere). An address from
// GetImageBits or GetAlphaBits is valid until the image is unmapped (ten other images mapped after it, a
// mapping with another access, a shrinking of the file, its deletion). Used from one thread at a time (the
// writer thread is the buffer's own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/iefilebuffer.h"

class TIEBitmap;
class TBitmap;

struct TIEVirtualImageInfo
{
  int64_t Position = 0;
  int64_t DataSize = 0;
  int64_t BlockSize = 0;
  void* Mapped = nullptr;
  bool CheckedOut = false;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  bool HasAlpha = false;
  TIEDataAccess MapAccess = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;
  TIEPixelFormat PixelFormat = ienull;
};

struct TIEVirtualFreeBlock
{
  int64_t Position;
  int64_t Size;
};

// A picture laid out as a block of the list (rows bottom row first, then the alpha), made on any
// thread by Pack; AddPacked takes the block over without copying it.
struct TIEVirtualPacked
{
  TIEVirtualPacked() = default;
  TIEVirtualPacked(TIEVirtualPacked&& Other) noexcept { *this = std::move(Other); }
  TIEVirtualPacked& operator=(TIEVirtualPacked&& Other) noexcept;
  ~TIEVirtualPacked();
  void* Block = nullptr; // from malloc
  int64_t Size = 0;
  int32_t Width = 0, Height = 0, BitCount = 0;
  TIEPixelFormat PixelFormat = ienull;
  bool HasAlpha = false;
};

struct TIEVirtualToReleaseBmp
{
  TIEVirtualImageInfo* Image;
  std::unique_ptr<TIEBitmap> Bitmap;
  int32_t RefCount;
};

class TIEVirtualImageList : public TObject
{
public:
  // Raises EInOutError when the temporary file cannot be made.
  explicit TIEVirtualImageList(const std::string& FilePrefix);
  ~TIEVirtualImageList() override;
  TIEVirtualImageList(const TIEVirtualImageList&) = delete;
  TIEVirtualImageList& operator=(const TIEVirtualImageList&) = delete;

  // Grows the file once for ImageCount images of that geometry (alpha not counted).
  void PrepareSpaceFor(int32_t Width, int32_t Height, int32_t BitCount, int32_t ImageCount);
  // A block of undefined contents, left mapped for writing.
  TIEVirtualImageInfo* AddBlankImage(int32_t Width, int32_t Height, int32_t BitCount,
                                     TIEPixelFormat PixelFormat, bool HasAlpha);
  TIEVirtualImageInfo* AddIEBitmap(TIEBaseBitmap* Bitmap);
  // Bitmap as AddIEBitmap stores it, in a block of its own; touches no list. Raises
  // EOutOfMemory when the block cannot be had.
  static TIEVirtualPacked Pack(TIEBitmap* Bitmap);
  // The packed picture as a new image, its block taken over (Packed is left empty).
  TIEVirtualImageInfo* AddPacked(TIEVirtualPacked& Packed);
  TIEVirtualImageInfo* AddBitmap(TBitmap* Bitmap);
  TIEVirtualImageInfo* AddBitmapRect(TBitmap* Bitmap, int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void Delete(TIEVirtualImageInfo* Image);
  int32_t GetImageCount() const { return static_cast<int32_t>(FImages.size()); }

  // Checks the image out (one bitmap per image, reference counted); nullptr when it cannot be
  // read. The bitmap belongs to the list.
  TIEBitmap* GetBitmap(TIEVirtualImageInfo* Image);
  void ReleaseBitmap(TIEBitmap* Bitmap, bool WriteBack);
  void ReleaseBitmapByImage(TIEVirtualImageInfo* Image, bool WriteBack);
  // The stored image into Bitmap, rebuilt in its own pixel format (an ie8p image comes back
  // with a gray palette: the list keeps no palettes).
  void CopyToIEBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap);
  void DirectCopyToBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap);
  // Bitmap into the image; a different geometry gets a new block (the old one is abandoned).
  void CopyFromIEBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap);

  int32_t GetImageWidth(TIEVirtualImageInfo* Image);
  int32_t GetImageHeight(TIEVirtualImageInfo* Image);
  int32_t GetImageBitCount(TIEVirtualImageInfo* Image);
  TIEPixelFormat GetImagePixelFormat(TIEVirtualImageInfo* Image);
  int32_t GetImageOriginalWidth(TIEVirtualImageInfo* Image) const { return Image->OriginalWidth; }
  int32_t GetImageOriginalHeight(TIEVirtualImageInfo* Image) const { return Image->OriginalHeight; }
  void SetImageOriginalWidth(TIEVirtualImageInfo* Image, int32_t Value) { Image->OriginalWidth = Value; }
  void SetImageOriginalHeight(TIEVirtualImageInfo* Image, int32_t Value) { Image->OriginalHeight = Value; }
  void* GetImageBits(TIEVirtualImageInfo* Image);
  void* GetAlphaBits(TIEVirtualImageInfo* Image);

  // Internal operations, reachable for callers that manage mappings themselves.
  void ReAllocateBits();
  void FreeBits();
  void RemoveImageInfo(int32_t Index);
  void DiscardImage(TIEVirtualImageInfo* Image);
  void DiscardOne();
  void DiscardAll();
  void MapImage(TIEVirtualImageInfo* Image, TIEDataAccess Access);
  bool AllocImage(TIEVirtualImageInfo* Image, int32_t Width, int32_t Height, int32_t BitCount,
                  TIEPixelFormat PixelFormat, bool HasAlpha, TIEVirtualPacked* Adopt = nullptr);
  int32_t BmpToReleaseIndexOf(TIEVirtualImageInfo* Image) const;

  // State, for callers and tests that watch the store.
  int64_t FileSize() const { return FFileSize; }
  int64_t AppendPosition() const { return FAppendPosition; }
  int32_t MappedCount() const { return FMappedCount; }
  int32_t MaxMapped() const { return FMaxMapped; }
  // Later mappings keep at most this many images in memory (at least one).
  void SetMaxMapped(int32_t Value) { FMaxMapped = Value < 1 ? 1 : Value; }
  // ... and at most this many bytes of them (one image is kept whatever its size).
  void SetMaxMappedBytes(int64_t Value) { FMaxMappedBytes = Value < 0 ? 0 : Value; }
  int64_t MaxMappedBytes() const { return FMaxMappedBytes; }
  int64_t MappedBytes() const { return FMappedBytes; }
  int32_t FreeBlockCount() const { return static_cast<int32_t>(FFreeBlocks.size()); }
  // Bitmaps handed out and not yet released (those of deleted images included).
  int32_t CheckedOutCount() const { return static_cast<int32_t>(FToRelease.size()); }
  TIEVirtualImageInfo* Image(int32_t Index) const { return FImages[static_cast<size_t>(Index)].get(); }
  const TIEFileBuffer& FileBuffer() const { return FFileBuffer; }
  // Waits until the images pushed out of memory are in the file.
  void FlushWrites() { FFileBuffer.Flush(); }

private:
  int32_t IndexOfImage(TIEVirtualImageInfo* Image) const;
  TIEBitmap* CheckedOutBitmap(TIEVirtualImageInfo* Image) const;
  void WriteRows(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap);

  TIEFileBuffer FFileBuffer;
  int64_t FFileSize = 262144;
  std::vector<std::unique_ptr<TIEVirtualImageInfo>> FImages;
  std::vector<TIEVirtualImageInfo*> FMapped;
  std::vector<TIEVirtualFreeBlock> FFreeBlocks;
  int64_t FAppendPosition = 0;
  int64_t FGrowStep = 262144;
  int32_t FMaxMapped = 10;
  int32_t FMappedCount = 0;
  int64_t FMaxMappedBytes = INT64_MAX;
  int64_t FMappedBytes = 0;
  // Pushes the least recently used images out until one of Bytes more fits the limits.
  void MakeRoomFor(int64_t Bytes);
  std::vector<std::unique_ptr<TIEVirtualToReleaseBmp>> FToRelease;
  int64_t FLastNewSize = 0;
  std::string FFilePrefix;
};
