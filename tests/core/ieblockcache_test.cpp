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

// The store keeps at most its count and byte share; small blocks stay with the heap; a
// converted image hands its old block to the store.
TEST_P(PixelBlockCache, StaysWithinItsBounds)
{
  TIEMemoryAllocator kind = GetParam();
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
  b->ConvertToPixelFormat(ie8g);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);
  EXPECT_GE(IEPixelBlockCacheState().Bytes, size_t(2000) * 3 * 1000);
}

// A bitmap made a quarter of its size or less gives its block back to the system when no other
// image as large is in use (a one-shot resize would otherwise carry its whole source through the
// save), to the store while one is (a loop over the same source comes back to that size); one
// made smaller by less hands its block to the store as before.
TEST_P(PixelBlockCache, ABitmapMadeFarSmallerKeepsItsBlockOnlyBesideALargeImage)
{
  TIEMemoryAllocator kind = GetParam();
  auto image = MemoryBitmap(4000, 3000, ie24RGB, kind);
  image->Allocate(1000, 750, ie24RGB);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 0);
  std::memset(image->GetScanLine(image->GetHeight() - 1), 0x5A, size_t(image->GetRowLen()));

  auto source = MemoryBitmap(4000, 3000, ie24RGB, kind);
  auto copy = MemoryBitmap(4000, 3000, ie24RGB, kind);
  void* block = copy->PixelBlock();
  copy->Allocate(1000, 750, ie24RGB);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);
  EXPECT_EQ(MemoryBitmap(4000, 3000, ie24RGB, kind)->PixelBlock(), block);
  IEPixelBlockCacheClear();

  auto other = MemoryBitmap(2000, 1000, ie24RGB, kind);
  other->Allocate(1200, 1000, ie24RGB);
  EXPECT_EQ(IEPixelBlockCacheState().Blocks, 1);
  EXPECT_GE(IEPixelBlockCacheState().Bytes, size_t(2000) * 3 * 1000);
}

INSTANTIATE_TEST_SUITE_P(Allocators, PixelBlockCache, ::testing::Values(iemaVCL, iemaSystem));

} // namespace
