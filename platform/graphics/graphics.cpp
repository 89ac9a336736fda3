#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "platform/graphics/canvas.h"
#include "platform/graphics/pixelmemory.h"
#include "platform/graphics/raster.h"
#include "platform/rtl/byteorder.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMappedMin = size_t(4) << 20;
// Under AddressSanitizer every block comes from its heap, which catches a row written past the end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bytes a block of Bytes takes: large ones are whole 2 MiB pages.
size_t BlockCapacity(size_t Bytes)
{
  return Bytes >= kMappedMin ? (Bytes + kHugePage - 1) & ~(kHugePage - 1) : Bytes;
}

// Freed mapped blocks kept for the next request of the same capacity: a decoder that takes and
// gives back its image and row buffers on every load would otherwise have the kernel clear fresh
// pages every time (a third of a PNG decode). At most kKeptBlocks blocks and a sixteenth of the
// physical memory; the oldest goes first. Trivially destructible, so bitmaps freed during exit
// still find it; what it holds at exit goes with the process.
constexpr int kKeptBlocks = 4;
struct TKeptBlocks
{
  std::mutex Lock;
  uint8_t* Block[kKeptBlocks] = {};
  size_t Capacity[kKeptBlocks] = {};
  int Count = 0; // Block[0] is the oldest
  size_t Bytes = 0;
};
constinit TKeptBlocks gKept;

size_t KeptBytesMax()
{
  static const size_t max = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<size_t>(pages) / 16 * static_cast<size_t>(page)
                                 : size_t(64) << 20;
  }();
  return max;
}

uint8_t* TakeKept(size_t Capacity)
{
  std::lock_guard<std::mutex> g(gKept.Lock);
  for (int i = gKept.Count - 1; i >= 0; --i)
    if (gKept.Capacity[i] == Capacity) {
      uint8_t* b = gKept.Block[i];
      std::copy(gKept.Block + i + 1, gKept.Block + gKept.Count, gKept.Block + i);
      std::copy(gKept.Capacity + i + 1, gKept.Capacity + gKept.Count, gKept.Capacity + i);
      --gKept.Count;
      gKept.Bytes -= Capacity;
      return b;
    }
  return nullptr;
}

// Pixel memory of Capacity bytes (BlockCapacity). Large blocks are private mappings on 2 MiB
// boundaries with transparent huge pages advised: their pages arrive zeroed on first touch, one
// fault per 2 MiB instead of per 4 KiB, which on a virtual machine cost more than decoding a
// whole picture into them. Small blocks come from the heap. Zero asks for zeroed bytes.
uint8_t* NewBlock(size_t Capacity, bool Zero)
{
  if (Capacity < kMappedMin || kSanitized)
    return static_cast<uint8_t*>(Zero ? std::calloc(Capacity, 1) : std::malloc(Capacity));
  if (uint8_t* kept = TakeKept(Capacity)) {
    if (Zero) std::memset(kept, 0, Capacity);
    return kept;
  }
  const size_t span = Capacity + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    // Kept blocks of other sizes may be what stands in the way.
    uint8_t* out[kKeptBlocks];
    size_t caps[kKeptBlocks];
    int n;
    {
      std::lock_guard<std::mutex> g(gKept.Lock);
      n = gKept.Count;
      std::copy(gKept.Block, gKept.Block + n, out);
      std::copy(gKept.Capacity, gKept.Capacity + n, caps);
      gKept.Count = 0;
      gKept.Bytes = 0;
    }
    for (int i = 0; i < n; ++i)
      munmap(out[i], caps[i]);
    if (n == 0 ||
        (p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED)
      return nullptr;
  }
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  if (const uintptr_t tail = start + span - (aligned + Capacity); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + Capacity), tail);
  madvise(reinterpret_cast<void*>(aligned), Capacity, MADV_HUGEPAGE); // a hint; may be ignored
  return reinterpret_cast<uint8_t*>(aligned);
}

void FreeBlock(uint8_t* Block, size_t Capacity)
{
  if (!Block) return;
  if (Capacity < kMappedMin || kSanitized) {
    std::free(Block);
    return;
  }
  uint8_t* out[kKeptBlocks + 1];
  size_t caps[kKeptBlocks + 1];
  int n = 0;
  {
    std::lock_guard<std::mutex> g(gKept.Lock);
    if (Capacity <= KeptBytesMax()) {
      while (gKept.Count > 0 && (gKept.Count == kKeptBlocks || gKept.Bytes + Capacity > KeptBytesMax())) {
        out[n] = gKept.Block[0];
        caps[n++] = gKept.Capacity[0];
        gKept.Bytes -= gKept.Capacity[0];
        std::copy(gKept.Block + 1, gKept.Block + gKept.Count, gKept.Block);
        std::copy(gKept.Capacity + 1, gKept.Capacity + gKept.Count, gKept.Capacity);
        --gKept.Count;
      }
      gKept.Block[gKept.Count] = Block;
      gKept.Capacity[gKept.Count++] = Capacity;
      gKept.Bytes += Capacity;
    } else {
      out[n] = Block;
      caps[n++] = Capacity;
    }
  }
  for (int i = 0; i < n; ++i)
    munmap(out[i], caps[i]);
}

} // namespace

uint8_t* AllocPixelMemory(size_t Bytes, bool Zero)
{
  return Bytes == 0 ? nullptr : NewBlock(BlockCapacity(Bytes), Zero);
}

void FreePixelMemory(uint8_t* Block, size_t Bytes)
{
  FreeBlock(Block, BlockCapacity(Bytes));
}

int BitmapBitCount(TPixelFormat Format)
{
  switch (Format) {
  case pf1bit:
    return 1;
  case pf4bit:
    return 4;
  case pf8bit:
    return 8;
  case pf15bit:
  case pf16bit:
    return 16;
  case pf24bit:
    return 24;
  case pfDevice:
  case pf32bit:
    return 32;
  default:
    return 0;
  }
}

TColor ColorToRGB(TColor Color)
{
  if (!(Color & clSystemColor)) return Color;
  // A light desktop theme; the index is the system colour's number.
  static const TColor kSystem[] = {0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464,
                                   0x000000, 0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800,
                                   0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF,
                                   0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF};
  unsigned idx = static_cast<unsigned>(Color) & 0xFF;
  return idx < std::size(kSystem) ? kSystem[idx] : 0;
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap()
{
  FCanvas.reset();
  FreeBlock(FBits, FCapacity);
}

int TBitmap::BitCount() const
{
  return BitmapBitCount(FPixelFormat);
}

void* TBitmap::ScanLine(int Row) const
{
  if (Row < 0 || Row >= FHeight) throw EInvalidOperation(FormatMsg("Scan line index out of range (%d)", Row));
  return FBits + static_cast<size_t>(FRowBytes) * static_cast<size_t>(FHeight - 1 - Row);
}

void TBitmap::DefaultColorTable(TPixelFormat Format)
{
  FColorTable.clear();
  if (Format == pf1bit) {
    FColorTable = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (Format == pf4bit) {
    // The sixteen colours of the standard VGA palette.
    static const TColor k16[] = {clBlack,  clMaroon, clGreen, clOlive,  clNavy, clPurple,  clTeal, clGray,
                                 clSilver, clRed,    clLime,  clYellow, clBlue, clFuchsia, clAqua, clWhite};
    for (TColor c : k16)
      FColorTable.push_back({GetBValue(c), GetGValue(c), GetRValue(c), 0});
  } else if (Format == pf8bit) {
    // A 6x6x6 colour cube followed by a gray ramp, so that any colour has a close entry.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          FColorTable.push_back(
              {static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(r * 51), 0});
    for (int i = 0; i < 40; ++i) {
      auto v = static_cast<uint8_t>(i * 255 / 39);
      FColorTable.push_back({v, v, v, 0});
    }
  }
}

int TBitmap::GetColorTable(int Start, int Count, TRGBQuad* Out) const
{
  int n = std::clamp(ColorTableSize() - Start, 0, std::max(Count, 0));
  if (Start < 0) return 0;
  std::copy_n(FColorTable.begin() + Start, n, Out);
  return n;
}

int TBitmap::SetColorTable(int Start, int Count, const TRGBQuad* In)
{
  if (Start < 0) return 0;
  int n = std::clamp(ColorTableSize() - Start, 0, std::max(Count, 0));
  std::copy_n(In, n, FColorTable.begin() + Start);
  return n;
}

uint8_t TBitmap::NearestIndex(uint8_t r, uint8_t g, uint8_t b) const
{
  return static_cast<uint8_t>(NearestColorIndex(FColorTable.data(), ColorTableSize(), r, g, b));
}

TColor TBitmap::GetPixel(int X, int Y) const
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return -1;
  const auto* row = static_cast<const uint8_t*>(ScanLine(Y));
  auto entry = [this](int i) {
    if (i >= ColorTableSize()) return TColor(0);
    const TRGBQuad& q = FColorTable[static_cast<size_t>(i)];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  };
  switch (FPixelFormat) {
  case pf1bit:
    return entry((row[X >> 3] >> (7 - (X & 7))) & 1);
  case pf4bit:
    return entry((X & 1) ? (row[X >> 1] & 0x0F) : (row[X >> 1] >> 4));
  case pf8bit:
    return entry(row[X]);
  case pf15bit: {
    uint16_t v = LoadLE16(row + 2 * X);
    auto c5 = [](int v5) { return static_cast<uint8_t>((v5 << 3) | (v5 >> 2)); };
    return RGB(c5((v >> 10) & 31), c5((v >> 5) & 31), c5(v & 31));
  }
  case pf16bit: {
    uint16_t v = LoadLE16(row + 2 * X);
    auto c5 = [](int v5) { return static_cast<uint8_t>((v5 << 3) | (v5 >> 2)); };
    auto c6 = [](int v6) { return static_cast<uint8_t>((v6 << 2) | (v6 >> 4)); };
    return RGB(c5((v >> 11) & 31), c6((v >> 5) & 63), c5(v & 31));
  }
  case pf24bit:
    return RGB(row[3 * X + 2], row[3 * X + 1], row[3 * X]);
  case pfDevice:
  case pf32bit:
    return RGB(row[4 * X + 2], row[4 * X + 1], row[4 * X]);
  default:
    return 0;
  }
}

void TBitmap::SetPixel(int X, int Y, TColor Color)
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  Color = ColorToRGB(Color);
  uint8_t r = GetRValue(Color), g = GetGValue(Color), b = GetBValue(Color);
  auto* row = static_cast<uint8_t*>(ScanLine(Y));
  switch (FPixelFormat) {
  case pf1bit: {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (X & 7));
    if (NearestIndex(r, g, b))
      row[X >> 3] |= bit;
    else
      row[X >> 3] &= static_cast<uint8_t>(~bit);
    break;
  }
  case pf4bit: {
    uint8_t i = NearestIndex(r, g, b);
    uint8_t& byte = row[X >> 1];
    byte = (X & 1) ? static_cast<uint8_t>((byte & 0xF0) | i) : static_cast<uint8_t>((byte & 0x0F) | (i << 4));
    break;
  }
  case pf8bit:
    row[X] = NearestIndex(r, g, b);
    break;
  case pf15bit: {
    auto v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    StoreLE16(row + 2 * X, v);
    break;
  }
  case pf16bit: {
    auto v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    StoreLE16(row + 2 * X, v);
    break;
  }
  case pf24bit:
    row[3 * X] = b;
    row[3 * X + 1] = g;
    row[3 * X + 2] = r;
    break;
  case pfDevice:
  case pf32bit:
    row[4 * X] = b;
    row[4 * X + 1] = g;
    row[4 * X + 2] = r;
    row[4 * X + 3] = 0;
    break;
  default:
    break;
  }
}

void TBitmap::Reallocate(int AWidth, int AHeight, TPixelFormat AFormat, bool Keep, TNewPixels Fill)
{
  if (AWidth < 0 || AHeight < 0)
    throw EInvalidOperation(FormatMsg("Invalid bitmap size %d x %d", AWidth, AHeight));
  int bits = BitmapBitCount(AFormat);
  if (bits == 0) throw EInvalidOperation("Invalid bitmap pixel format");
  uint64_t rowBytes = static_cast<uint64_t>(DIBRowBytes(AWidth, bits));
  uint64_t total = rowBytes * static_cast<uint64_t>(AHeight);
  if (rowBytes > INT32_MAX || total > (uint64_t(1) << 40))
    throw EOutOfMemory(FormatMsg("Bitmap of %d x %d pixels is too large", AWidth, AHeight));
  const size_t bytes = static_cast<size_t>(total);
  const size_t capacity = BlockCapacity(bytes);
  bool formatChange = AFormat != FPixelFormat;
  auto takeShape = [&] {
    FWidth = AWidth;
    FHeight = AHeight;
    FRowBytes = static_cast<int>(rowBytes);
    FPixelFormat = AFormat;
    if (formatChange) DefaultColorTable(AFormat);
    ++FGeneration;
  };

  if (!Keep && FBits && capacity == FCapacity) {
    // The block of the same size is kept: no allocation, and its pages are already in place.
    takeShape();
    if (Fill != TNewPixels::Undefined) std::memset(FBits, Fill == TNewPixels::White ? 0xFF : 0, bytes);
    return;
  }

  uint8_t* bits2 = nullptr;
  if (bytes > 0) {
    bits2 = NewBlock(capacity, Fill == TNewPixels::Zero);
    if (!bits2)
      throw EOutOfMemory(FormatMsg("Out of memory for a bitmap of %d x %d pixels", AWidth, AHeight));
  }

  // Keep the old pixels: same format copies rows; a format change goes through TColor.
  TBitmap old;
  std::swap(old.FBits, FBits);
  std::swap(old.FCapacity, FCapacity);
  old.FWidth = FWidth;
  old.FHeight = FHeight;
  old.FRowBytes = FRowBytes;
  old.FPixelFormat = FPixelFormat;
  old.FColorTable = FColorTable;

  FBits = bits2;
  FCapacity = bits2 ? capacity : 0;
  takeShape();

  const bool copyRows = Keep && old.FBits && !formatChange;
  const int keptRows = Keep && old.FBits ? std::min(old.FHeight, FHeight) : 0;
  const size_t keptBytes =
      copyRows
          ? std::min((static_cast<size_t>(std::min(old.FWidth, FWidth)) * static_cast<size_t>(bits) + 7) / 8,
                     static_cast<size_t>(FRowBytes))
          : 0;
  if (Fill == TNewPixels::White && bits2) {
    // New pixels are white, as a new GDI bitmap drawn by the runtime is; bytes copied next are
    // not written twice. Rows lie bottom-up, so the kept rows are the top of the block.
    const size_t row = static_cast<size_t>(FRowBytes);
    if (keptBytes == 0) {
      std::memset(bits2, 0xFF, bytes);
    } else {
      std::memset(bits2, 0xFF, row * static_cast<size_t>(FHeight - keptRows));
      if (keptBytes < row)
        for (int y = 0; y < keptRows; ++y)
          std::memset(static_cast<uint8_t*>(ScanLine(y)) + keptBytes, 0xFF, row - keptBytes);
    }
  }

  // A new size of no pixels (0 x h) has no block to copy into.
  if (keptRows > 0 && FBits) {
    int w = std::min(old.FWidth, FWidth);
    for (int y = 0; y < keptRows; ++y) {
      if (copyRows) {
        std::memcpy(ScanLine(y), old.ScanLine(y), keptBytes);
      } else {
        for (int x = 0; x < w; ++x)
          SetPixel(x, y, old.GetPixel(x, y));
      }
    }
  }
}

void TBitmap::Recreate(int AWidth, int AHeight, TPixelFormat AFormat)
{
  Reallocate(AWidth, AHeight, AFormat, false, TNewPixels::Zero);
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
  if (AWidth == FWidth && AHeight == FHeight) return;
  Reallocate(AWidth, AHeight, FPixelFormat, true, TNewPixels::White);
}

void TBitmap::SetPixelFormat(TPixelFormat Value)
{
  if (Value == FPixelFormat) return;
  Reallocate(FWidth, FHeight, Value, true, TNewPixels::White);
}

void TBitmap::SetMonochrome(bool Value)
{
  if (Value && FPixelFormat != pf1bit)
    SetPixelFormat(pf1bit);
  else if (!Value && FPixelFormat == pf1bit)
    SetPixelFormat(pfDevice);
}

TCanvas* TBitmap::Canvas()
{
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(this);
  return FCanvas.get();
}

void TBitmap::Assign(TPersistent* Source)
{
  auto* src = dynamic_cast<TBitmap*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  Reallocate(src->FWidth, src->FHeight, src->FPixelFormat, false, TNewPixels::Undefined);
  FColorTable = src->FColorTable;
  if (src->FBits && FBits)
    std::memcpy(FBits, src->FBits, static_cast<size_t>(FRowBytes) * static_cast<size_t>(FHeight));
  FHandleType = src->FHandleType;
}
