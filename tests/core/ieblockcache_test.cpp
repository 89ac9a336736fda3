#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblockcache.h"

namespace {

std::unique_ptr<TIEBitmap> MemoryBitmap(int w, int h, TIEPixelFormat f, TIEMemoryAllocator kind)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT32_MAX);
  b->SetLocation(ieMemory);
  b->SetMemoryAllocator(kind);
  b->Allocate(w, h, f);
  return b;
}

class PixelBlockCache : public ::testing::TestWithParam<TIEMemoryAllocator>
{
protected:
  void SetUp() override { IEPixelBlockCacheClear(); }
  void TearDown() override { IEPixelBlockCacheClear(); }
};

// A freed large block comes back for the next bitmap of its size class and allocator, never to
// one of another class or allocator, and never to two living bitmaps at once; the pixels of
// the new bitmap are writable to their end.
TEST_P(PixelBlockCache, ReusesFreedBlocksOfTheSameClassOnce)
{
  TIEMemoryAllocator kind = GetParam();
  TIEMemoryAllocator other = kind == iemaVCL ? iemaSystem : iemaVCL;
  auto held = MemoryBitmap(2000, 1000, ie24RGB, kind);  // an image in use: the store may keep as much
  void* first;
  {
    auto a = MemoryBitmap(2000, 1000, ie24RGB, kind);
    first = a->PixelBlock();
  }
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);
  auto bigger = MemoryBitmap(4000, 1000, ie24RGB, kind);
  auto otherKind = MemoryBitmap(2000, 1000, ie24RGB, other);
  EXPECT_NE(bigger->PixelBlock(), first);
  EXPECT_NE(otherKind->PixelBlock(), first);
  // Same byte count in another shape is the same class.
  auto again = MemoryBitmap(1000, 2000, ie24RGB, kind);
  EXPECT_EQ(again->PixelBlock(), first);
  auto second = MemoryBitmap(2000, 1000, ie24RGB, kind);
  EXPECT_NE(second->PixelBlock(), first);
  for (auto* b : {again.get(), second.get()})
    std::memset(b->GetScanLine(b->GetHeight() - 1), 0x5A, size_t(b->GetRowLen()));
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 0);
}

// The store keeps at most its count and byte share; small blocks stay with the heap; an image
// converted to a wider format hands its old block to the store.
TEST_P(PixelBlockCache, StaysWithinItsBounds)
{
  TIEMemoryAllocator kind = GetParam();
  auto held = MemoryBitmap(12000, 1000, ie24RGB, kind);
  {
    std::vector<std::unique_ptr<TIEBitmap>> many;
    for (int i = 0; i < 8; ++i)
      many.push_back(MemoryBitmap(1000 + 300 * i, 1000, ie24RGB, kind));
    many.push_back(MemoryBitmap(100, 100, ie24RGB, kind));
  }
  auto s = IEPixelBlockCacheState();
  EXPECT_EQ(s.Blocks, s.MaxBlocks);
  EXPECT_LE(s.Bytes, s.MaxBytes);
  IEPixelBlockCacheClear();
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 0);

  auto b = MemoryBitmap(2000, 1000, ie24RGB, kind);
  b->ConvertToPixelFormat(ieCMYK);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);
  EXPECT_GE(IEPixelBlockCacheState().Bytes, size_t(2000) * 3 * 1000);
}

// What a program no longer holds images for is not kept: a picture made smaller gives its block
// back to the system at once (a one-shot resize would otherwise carry the whole source through
// its save), and once the last image goes the store is empty.
TEST_P(PixelBlockCache, KeepsNoMoreThanTheImagesInUse)
{
  TIEMemoryAllocator kind = GetParam();
  auto image = MemoryBitmap(4000, 3000, ie24RGB, kind);
  image->Allocate(1000, 750, ie24RGB);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 0);
  {
    auto copy = MemoryBitmap(1000, 750, ie24RGB, kind);
  }
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);  // as large as the image still in use
  image.reset();
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 0);
  EXPECT_EQ(IEPixelBlockCacheState().Bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Allocators, PixelBlockCache, ::testing::Values(iemaVCL, iemaSystem));

}  // namespace
