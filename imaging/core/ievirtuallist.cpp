// The virtual image list: block placement (first fit on the free list, else the append
// position with a growing step), the mapping window of ten blocks in LRU order, and the
// check-out of images as TIEBitmap copies.
#include "imaging/core/ievirtuallist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imaging/core/iebitmap.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"

namespace {

// Pixel rows plus, with alpha, the all-opaque byte and the alpha rows.
int64_t BlockBytes(int32_t Width, int32_t Height, int32_t BitCount, bool HasAlpha)
{
  int64_t need = DIBRowBytes(Width, BitCount) * Height;
  if (HasAlpha) {
    need += DIBRowBytes(Width, 8) * Height + 1;
  }
  return need;
}

// A bitmap's row y copied to or from block row (Height - 1 - y): the block is bottom-up.
void CopyRowsToBlock(TIEBitmap* Bitmap, uint8_t* Block, int64_t RowLen)
{
  const int h = Bitmap->GetHeight();
  const int64_t n = std::min<int64_t>(RowLen, Bitmap->GetRowLen());
  for (int y = 0; y < h; ++y) {
    std::memcpy(Block + (h - 1 - y) * RowLen, Bitmap->GetScanLine(y), static_cast<size_t>(n));
  }
}

void CopyRowsFromBlock(const uint8_t* Block, int64_t RowLen, TIEBitmap* Bitmap)
{
  const int h = Bitmap->GetHeight();
  const int64_t n = std::min<int64_t>(RowLen, Bitmap->GetRowLen());
  for (int y = 0; y < h; ++y) {
    std::memcpy(Bitmap->GetScanLine(y), Block + (h - 1 - y) * RowLen, static_cast<size_t>(n));
  }
}
} // namespace

TIEVirtualImageList::TIEVirtualImageList(const std::string& FilePrefix) : FFilePrefix(FilePrefix)
{
  ReAllocateBits();
}

TIEVirtualImageList::~TIEVirtualImageList()
{
  FToRelease.clear();
  FImages.clear();
  FMapped.clear();
  FFileBuffer.DeAllocate();
}

void TIEVirtualImageList::ReAllocateBits()
{
  FFreeBlocks.clear();
  if (FFileBuffer.IsAllocated()) {
    // Mapped blocks are heap copies that a larger file leaves valid: only a smaller one writes
    // them back first. (Each growth wrote every mapped image out again: with ten whole photos
    // mapped, a gigabyte of writes for one more image.)
    if (FFileSize < FFileBuffer.FileSize()) DiscardAll();
    FFileBuffer.ReAllocateFile(FFileSize);
    return;
  }
  FreeBits();
  if (!FFileBuffer.AllocateFile(FFileSize, FFilePrefix)) {
    // Without its file the list could only hand out blocks of nothing.
    throw EInOutError(FormatMsg("Image list: cannot create a temporary file of %lld bytes with prefix \"%s\"",
                                static_cast<long long>(FFileSize), FFilePrefix.c_str()));
  }
}

void TIEVirtualImageList::FreeBits()
{
  while (!FImages.empty()) {
    RemoveImageInfo(0);
  }
  FMapped.clear();
  FMappedCount = 0;
  FMappedBytes = 0;
  FFreeBlocks.clear();
  FToRelease.clear();
  FFileBuffer.DeAllocate();
  FAppendPosition = 0;
}

int32_t TIEVirtualImageList::IndexOfImage(TIEVirtualImageInfo* Image) const
{
  for (size_t i = 0; i < FImages.size(); ++i) {
    if (FImages[i].get() == Image) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t TIEVirtualImageList::BmpToReleaseIndexOf(TIEVirtualImageInfo* Image) const
{
  if (Image == nullptr) { // bitmaps whose image was deleted are no image's
    return -1;
  }
  for (size_t i = 0; i < FToRelease.size(); ++i) {
    if (FToRelease[i]->Image == Image) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

TIEBitmap* TIEVirtualImageList::CheckedOutBitmap(TIEVirtualImageInfo* Image) const
{
  const int32_t i = BmpToReleaseIndexOf(Image);
  return i < 0 ? nullptr : FToRelease[static_cast<size_t>(i)]->Bitmap.get();
}

void TIEVirtualImageList::RemoveImageInfo(int32_t Index)
{
  TIEVirtualImageInfo* image = FImages[static_cast<size_t>(Index)].get();
  if (image->CheckedOut) {
    // The holder of the checked-out bitmap still uses it: the bitmap stays until its release,
    // cut off from the image, which is gone.
    const int32_t r = BmpToReleaseIndexOf(image);
    if (r >= 0) {
      FToRelease[static_cast<size_t>(r)]->Image = nullptr;
    }
  }
  // The image is gone: its mapped block is freed, not written back (a whole photo's block took
  // a write of its size, a large part of a second, for a region about to be free).
  if (image->Mapped != nullptr) {
    void* block = std::exchange(image->Mapped, nullptr);
    std::erase(FMapped, image);
    --FMappedCount;
    FMappedBytes -= image->BlockSize;
    FFileBuffer.Forget(block);
  }
  FImages.erase(FImages.begin() + Index);
}

void TIEVirtualImageList::DiscardImage(TIEVirtualImageInfo* Image)
{
  if (Image->Mapped == nullptr) {
    return;
  }
  void* block = Image->Mapped;
  Image->Mapped = nullptr;
  std::erase(FMapped, Image);
  --FMappedCount;
  FMappedBytes -= Image->BlockSize;
  // Written by the buffer's writer thread: a whole photo pushed out took its caller a write of
  // its size (a quarter to half a second for 144 MB). Until then the block serves its reads.
  FFileBuffer.UnMapLater(block);
}

void TIEVirtualImageList::DiscardOne()
{
  if (!FMapped.empty()) {
    DiscardImage(FMapped.front());
  }
}

void TIEVirtualImageList::DiscardAll()
{
  while (!FMapped.empty()) {
    DiscardImage(FMapped.front());
  }
}

void TIEVirtualImageList::MakeRoomFor(int64_t Bytes)
{
  while (!FMapped.empty() && (FMappedCount + 1 > FMaxMapped || FMappedBytes > FMaxMappedBytes - Bytes)) {
    DiscardOne();
  }
}

void TIEVirtualImageList::MapImage(TIEVirtualImageInfo* Image, TIEDataAccess Access)
{
  // A block in memory serves any access it was mapped with, and reads besides: a block mapped
  // for writing holds the image as it is (a freshly added one, pushed out and read back, cost a
  // paint a write and a read of the file).
  const TIEDataAccess held =
      Image->MapAccess & iedWrite ? TIEDataAccess(Image->MapAccess | iedRead) : Image->MapAccess;
  if (Image->Mapped != nullptr && (held & Access) == Access) {
    std::erase(FMapped, Image);
    FMapped.push_back(Image);
    return;
  }
  if (Image->MapAccess != Access) {
    DiscardImage(Image);
  }
  if (Image->Mapped == nullptr) {
    MakeRoomFor(Image->BlockSize);
    Image->Mapped = FFileBuffer.Map(Image->Position, Image->BlockSize, Access);
    if (Image->Mapped != nullptr) {
      ++FMappedCount;
      FMappedBytes += Image->BlockSize;
      FMapped.push_back(Image);
    }
  } else {
    std::erase(FMapped, Image);
    FMapped.push_back(Image);
  }
  Image->MapAccess = Access;
}

bool TIEVirtualImageList::AllocImage(TIEVirtualImageInfo* Image, int32_t Width, int32_t Height,
                                     int32_t BitCount, TIEPixelFormat PixelFormat, bool HasAlpha,
                                     TIEVirtualPacked* Adopt)
{
  if (Width < 0 || Height < 0 || BitCount <= 0 || BitCount > 48) {
    throw EInvalidOperation(
        FormatMsg("Image list: no block for an image of %d x %d at %d bits", Width, Height, BitCount));
  }
  const int64_t need = BlockBytes(Width, Height, BitCount, HasAlpha);
  auto fit = std::find_if(FFreeBlocks.begin(), FFreeBlocks.end(),
                          [need](const TIEVirtualFreeBlock& b) { return b.Size >= need; });
  int64_t position;
  if (fit != FFreeBlocks.end()) {
    position = fit->Position; // the surplus of a larger block stays unused until the list empties
    FFreeBlocks.erase(fit);
  } else {
    position = FAppendPosition;
    if (FGrowStep < need) {
      FGrowStep = need + FLastNewSize;
    }
    FLastNewSize = need;
    if (FAppendPosition + need > FFileSize) {
      FFileSize += std::max(FGrowStep, FAppendPosition + need - FFileSize);
      ReAllocateBits();
    }
    // The block is taken even if mapping it fails below, so no later block overlaps it.
    FAppendPosition += need;
  }
  Image->Position = position;
  Image->DataSize = Image->BlockSize = need;
  Image->Mapped = nullptr;
  Image->CheckedOut = false;
  Image->OriginalWidth = Image->Width = Width;
  Image->OriginalHeight = Image->Height = Height;
  Image->HasAlpha = HasAlpha;
  Image->MapAccess = iedWrite;
  Image->BitCount = BitCount;
  Image->PixelFormat = PixelFormat;
  if (Adopt != nullptr && Adopt->Block != nullptr && Adopt->Size == need) {
    MakeRoomFor(need);
    Image->Mapped = FFileBuffer.Adopt(position, need, Adopt->Block, iedWrite);
    Adopt->Block = nullptr;
    ++FMappedCount;
    FMappedBytes += need;
    FMapped.push_back(Image);
    return true;
  }
  MapImage(Image, iedWrite);
  return true;
}

void TIEVirtualImageList::PrepareSpaceFor(int32_t Width, int32_t Height, int32_t BitCount, int32_t ImageCount)
{
  FFileSize += DIBRowBytes(Width, BitCount) * Height * static_cast<int64_t>(std::max(ImageCount, 0));
  ReAllocateBits();
}

TIEVirtualImageInfo* TIEVirtualImageList::AddBlankImage(int32_t Width, int32_t Height, int32_t BitCount,
                                                        TIEPixelFormat PixelFormat, bool HasAlpha)
{
  auto image = std::make_unique<TIEVirtualImageInfo>();
  AllocImage(image.get(), Width, Height, BitCount, PixelFormat, HasAlpha);
  FImages.push_back(std::move(image));
  return FImages.back().get();
}

void TIEVirtualImageList::WriteRows(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap)
{
  auto* block = static_cast<uint8_t*>(Image->Mapped);
  if (block == nullptr) {
    return;
  }
  const int64_t rowLen = DIBRowBytes(Image->Width, Image->BitCount);
  CopyRowsToBlock(Bitmap, block, rowLen);
  if (Image->HasAlpha && Bitmap->GetHasAlphaChannel()) {
    TIEBitmap* alpha = Bitmap->GetAlphaChannel();
    uint8_t* a = block + rowLen * Image->Height;
    a[0] = alpha->Full() ? 1 : 0;
    CopyRowsToBlock(alpha, a + 1, DIBRowBytes(Image->Width, 8));
  }
}

TIEVirtualPacked& TIEVirtualPacked::operator=(TIEVirtualPacked&& Other) noexcept
{
  if (this != &Other) {
    std::free(Block);
    Block = std::exchange(Other.Block, nullptr);
    Size = Other.Size;
    Width = Other.Width;
    Height = Other.Height;
    BitCount = Other.BitCount;
    PixelFormat = Other.PixelFormat;
    HasAlpha = Other.HasAlpha;
  }
  return *this;
}

TIEVirtualPacked::~TIEVirtualPacked()
{
  std::free(Block);
}

TIEVirtualPacked TIEVirtualImageList::Pack(TIEBitmap* Bitmap)
{
  TIEVirtualPacked p;
  p.Width = Bitmap->GetWidth();
  p.Height = Bitmap->GetHeight();
  p.BitCount = Bitmap->GetBitCount();
  p.PixelFormat = Bitmap->GetPixelFormat();
  p.HasAlpha = Bitmap->GetHasAlphaChannel();
  if (p.Width < 0 || p.Height < 0 || p.BitCount <= 0 || p.BitCount > 48) {
    throw EInvalidOperation(
        FormatMsg("Image list: no block for an image of %d x %d at %d bits", p.Width, p.Height, p.BitCount));
  }
  p.Size = BlockBytes(p.Width, p.Height, p.BitCount, p.HasAlpha);
  p.Block = std::malloc(static_cast<size_t>(std::max<int64_t>(p.Size, 1)));
  if (p.Block == nullptr) {
    throw EOutOfMemory(
        FormatMsg("Out of memory packing an image of %lld bytes", static_cast<long long>(p.Size)));
  }
  auto* block = static_cast<uint8_t*>(p.Block);
  const int64_t rowLen = DIBRowBytes(p.Width, p.BitCount);
  CopyRowsToBlock(Bitmap, block, rowLen);
  if (p.HasAlpha) {
    TIEBitmap* alpha = Bitmap->GetAlphaChannel();
    uint8_t* a = block + rowLen * p.Height;
    a[0] = alpha->Full() ? 1 : 0;
    CopyRowsToBlock(alpha, a + 1, DIBRowBytes(p.Width, 8));
  }
  return p;
}

TIEVirtualImageInfo* TIEVirtualImageList::AddPacked(TIEVirtualPacked& Packed)
{
  auto image = std::make_unique<TIEVirtualImageInfo>();
  AllocImage(image.get(), Packed.Width, Packed.Height, Packed.BitCount, Packed.PixelFormat, Packed.HasAlpha,
             &Packed);
  FImages.push_back(std::move(image));
  TIEVirtualImageInfo* added = FImages.back().get();
  if (Packed.Block != nullptr && added->Mapped != nullptr) {
    // Not taken over (a size that does not match): copied as AddIEBitmap would have.
    std::memcpy(added->Mapped, Packed.Block, static_cast<size_t>(std::min(Packed.Size, added->BlockSize)));
    std::free(std::exchange(Packed.Block, nullptr));
  }
  return added;
}

TIEVirtualImageInfo* TIEVirtualImageList::AddIEBitmap(TIEBaseBitmap* Bitmap)
{
  auto* ie = dynamic_cast<TIEBitmap*>(Bitmap);
  const bool alpha = ie != nullptr && ie->GetHasAlphaChannel();
  TIEVirtualImageInfo* image = AddBlankImage(Bitmap->GetWidth(), Bitmap->GetHeight(), Bitmap->GetBitCount(),
                                             Bitmap->GetPixelFormat(), alpha);
  if (image->Mapped != nullptr) {
    if (ie != nullptr) {
      WriteRows(image, ie);
    } else {
      const int64_t rowLen = DIBRowBytes(image->Width, image->BitCount);
      const int64_t n = std::min<int64_t>(rowLen, Bitmap->GetRowLen());
      for (int y = 0; y < image->Height; ++y) {
        std::memcpy(static_cast<uint8_t*>(image->Mapped) + (image->Height - 1 - y) * rowLen,
                    Bitmap->GetScanLine(y), static_cast<size_t>(n));
      }
    }
  }
  return image;
}

namespace {
// A platform bitmap as a TIEBitmap the list can read: wrapped when it is 1 or 24 bits, else a
// 24-bit copy.
std::unique_ptr<TIEBitmap> WrapPlatformBitmap(TBitmap* Bitmap, std::unique_ptr<TBitmap>& Copy)
{
  TBitmap* source = Bitmap;
  if (Bitmap->PixelFormat() != pf1bit && Bitmap->PixelFormat() != pf24bit) {
    Copy = std::make_unique<TBitmap>();
    Copy->Assign(Bitmap);
    Copy->SetPixelFormat(pf24bit);
    source = Copy.get();
  }
  auto wrap = std::make_unique<TIEBitmap>();
  wrap->EncapsulateTBitmap(source, true);
  return wrap;
}
} // namespace

TIEVirtualImageInfo* TIEVirtualImageList::AddBitmap(TBitmap* Bitmap)
{
  std::unique_ptr<TBitmap> copy;
  auto wrap = WrapPlatformBitmap(Bitmap, copy);
  return AddIEBitmap(wrap.get());
}

TIEVirtualImageInfo* TIEVirtualImageList::AddBitmapRect(TBitmap* Bitmap, int32_t X, int32_t Y, int32_t Width,
                                                        int32_t Height)
{
  std::unique_ptr<TBitmap> copy;
  auto wrap = WrapPlatformBitmap(Bitmap, copy);
  TIEVirtualImageInfo* image =
      AddBlankImage(Width, Height, wrap->GetBitCount(), wrap->GetPixelFormat(), false);
  if (image->Mapped != nullptr) {
    TIEBitmap rect;
    rect.SetLocation(ieMemory);
    rect.Allocate(Width, Height, wrap->GetPixelFormat());
    rect.Fill(0);
    wrap->CopyRectTo(&rect, X, Y, 0, 0, Width, Height);
    WriteRows(image, &rect);
  }
  return image;
}

void TIEVirtualImageList::Delete(TIEVirtualImageInfo* Image)
{
  const int32_t index = IndexOfImage(Image);
  if (index < 0) {
    return;
  }
  FFreeBlocks.push_back({Image->Position, Image->BlockSize});
  // A write of the region still pending is no longer wanted (and must not land on its reuse).
  FFileBuffer.ForgetRegion(Image->Position, Image->BlockSize);
  RemoveImageInfo(index);
  if (FImages.empty()) {
    FFileSize = FGrowStep;
    FAppendPosition = 0;
    ReAllocateBits();
  }
}

void TIEVirtualImageList::DirectCopyToBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap)
{
  MapImage(Image, iedRead);
  const auto* block = static_cast<const uint8_t*>(Image->Mapped);
  if (block == nullptr) {
    return;
  }
  const TIEPixelFormat pf =
      Image->PixelFormat != ienull ? Image->PixelFormat : (Image->BitCount == 1 ? ie1g : ie24RGB);
  if (Bitmap->GetWidth() != Image->Width || Bitmap->GetHeight() != Image->Height ||
      Bitmap->GetPixelFormat() != pf) {
    Bitmap->Allocate(Image->Width, Image->Height, pf);
  }
  const int64_t rowLen = DIBRowBytes(Image->Width, Image->BitCount);
  CopyRowsFromBlock(block, rowLen, Bitmap);
  const uint8_t* a = block + rowLen * Image->Height;
  if (!Image->HasAlpha || a[0] != 0) {
    Bitmap->RemoveAlphaChannel();
    return;
  }
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  CopyRowsFromBlock(a + 1, DIBRowBytes(Image->Width, 8), alpha);
}

void TIEVirtualImageList::CopyToIEBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap)
{
  if (TIEBitmap* out = Image->CheckedOut ? CheckedOutBitmap(Image) : nullptr) {
    Bitmap->Assign(out);
    return;
  }
  DirectCopyToBitmap(Image, Bitmap);
}

void TIEVirtualImageList::CopyFromIEBitmap(TIEVirtualImageInfo* Image, TIEBitmap* Bitmap)
{
  MapImage(Image, iedRead | iedWrite);
  if (Image->Width != Bitmap->GetWidth() || Image->Height != Bitmap->GetHeight() ||
      Image->BitCount != Bitmap->GetBitCount() || Image->HasAlpha != Bitmap->GetHasAlphaChannel()) {
    DiscardImage(Image);
    AllocImage(Image, Bitmap->GetWidth(), Bitmap->GetHeight(), Bitmap->GetBitCount(),
               Bitmap->GetPixelFormat(), Bitmap->GetHasAlphaChannel());
    MapImage(Image, iedRead | iedWrite);
  }
  Image->PixelFormat = Bitmap->GetPixelFormat();
  WriteRows(Image, Bitmap);
}

TIEBitmap* TIEVirtualImageList::GetBitmap(TIEVirtualImageInfo* Image)
{
  MapImage(Image, iedRead);
  if (Image->Mapped == nullptr) {
    return nullptr;
  }
  TIEBitmap* result;
  if (const int32_t i = BmpToReleaseIndexOf(Image); i >= 0) {
    ++FToRelease[static_cast<size_t>(i)]->RefCount;
    result = FToRelease[static_cast<size_t>(i)]->Bitmap.get();
  } else {
    auto entry = std::make_unique<TIEVirtualToReleaseBmp>();
    entry->Image = Image;
    entry->Bitmap = std::make_unique<TIEBitmap>();
    entry->Bitmap->SetLocation(ieMemory);
    entry->RefCount = 1;
    DirectCopyToBitmap(Image, entry->Bitmap.get());
    result = entry->Bitmap.get();
    FToRelease.push_back(std::move(entry));
  }
  Image->CheckedOut = true;
  return result;
}

void TIEVirtualImageList::ReleaseBitmap(TIEBitmap* Bitmap, bool WriteBack)
{
  // Only a bitmap this list handed out is touched: any other pointer may be stale.
  auto it = std::find_if(FToRelease.begin(), FToRelease.end(),
                         [Bitmap](const auto& e) { return e->Bitmap.get() == Bitmap; });
  if (Bitmap == nullptr || it == FToRelease.end()) {
    return;
  }
  TIEVirtualToReleaseBmp* entry = it->get();
  --entry->RefCount;
  if (entry->Image == nullptr) { // its image was deleted meanwhile: nothing to write back to
    if (entry->RefCount <= 0) {
      FToRelease.erase(it);
    }
    return;
  }
  if (Bitmap->Location() == ieTBitmap) {
    Bitmap->UpdateFromTBitmap();
  }
  if (WriteBack) {
    CopyFromIEBitmap(entry->Image, Bitmap);
  }
  if (entry->RefCount <= 0) {
    entry->Image->CheckedOut = false;
    FToRelease.erase(it);
  }
}

void TIEVirtualImageList::ReleaseBitmapByImage(TIEVirtualImageInfo* Image, bool WriteBack)
{
  ReleaseBitmap(CheckedOutBitmap(Image), WriteBack);
}

int32_t TIEVirtualImageList::GetImageWidth(TIEVirtualImageInfo* Image)
{
  TIEBitmap* b = Image->CheckedOut ? CheckedOutBitmap(Image) : nullptr;
  return b ? b->GetWidth() : Image->Width;
}

int32_t TIEVirtualImageList::GetImageHeight(TIEVirtualImageInfo* Image)
{
  TIEBitmap* b = Image->CheckedOut ? CheckedOutBitmap(Image) : nullptr;
  return b ? b->GetHeight() : Image->Height;
}

int32_t TIEVirtualImageList::GetImageBitCount(TIEVirtualImageInfo* Image)
{
  TIEBitmap* b = Image->CheckedOut ? CheckedOutBitmap(Image) : nullptr;
  return b ? b->GetBitCount() : Image->BitCount;
}

TIEPixelFormat TIEVirtualImageList::GetImagePixelFormat(TIEVirtualImageInfo* Image)
{
  TIEBitmap* b = Image->CheckedOut ? CheckedOutBitmap(Image) : nullptr;
  return b ? b->GetPixelFormat() : Image->PixelFormat;
}

void* TIEVirtualImageList::GetImageBits(TIEVirtualImageInfo* Image)
{
  if (Image->CheckedOut) {
    TIEBitmap* b = CheckedOutBitmap(Image);
    return b != nullptr && b->GetHeight() > 0 ? b->GetScanLine(b->GetHeight() - 1) : nullptr;
  }
  MapImage(Image, iedRead);
  return Image->Mapped;
}

void* TIEVirtualImageList::GetAlphaBits(TIEVirtualImageInfo* Image)
{
  if (!Image->HasAlpha) {
    return nullptr;
  }
  if (Image->CheckedOut) {
    TIEBitmap* b = CheckedOutBitmap(Image);
    if (b == nullptr || !b->GetHasAlphaChannel() || b->GetHeight() == 0) {
      return nullptr;
    }
    return b->GetAlphaChannel()->GetScanLine(b->GetHeight() - 1);
  }
  MapImage(Image, iedRead);
  auto* block = static_cast<uint8_t*>(Image->Mapped);
  if (block == nullptr) {
    return nullptr;
  }
  uint8_t* a = block + DIBRowBytes(Image->Width, Image->BitCount) * Image->Height;
  return a[0] == 0 ? a + 1 : nullptr;
}
