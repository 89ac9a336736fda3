#include "imaging/core/iebitmap.h"

#include "imaging/core/ieblockcache.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ieutils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sanitizer/asan_interface.h>
#include <sys/statvfs.h>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- helpers ----------------------------------------------------------------------------------

static const char* FormatName(TIEPixelFormat f)
{
  static const char* const names[] = {"ienull",  "ie1g",  "ie8p",   "ie8g",    "ie16g",
                                      "ie24RGB", "ie32f", "ieCMYK", "ie48RGB", "ieCIELab"};
  return f < IEPixelFormatCount ? names[f] : "unknown";
}

// Refuses sizes the image cannot hold before anything is freed: negative sizes and a row whose
// bit count overflows 32 bits (the row length is an int). The byte size of the whole image is
// a 64-bit count and has no bound of its own: storage that cannot be had (memory, then disk)
// refuses it.
static void CheckImageSize(int Width, int Height, TIEPixelFormat Format, int BitAlignment)
{
  if (Width < 0 || Height < 0)
    throw EInvalidOperation(FormatMsg("Image size %d x %d is negative", Width, Height));
  if (Format >= IEPixelFormatCount)
    throw EInvalidOperation(FormatMsg("Pixel format %d is unknown", static_cast<int>(Format)));
  if (Width == 0 || Height == 0 || Format == ienull) return;
  int64_t rowBits = static_cast<int64_t>(Width) * IEBitsPerPixel[Format];
  int64_t align = BitAlignment > 0 ? BitAlignment : 32;
  if (rowBits + align > UINT32_MAX)
    throw EInvalidOperation(
        FormatMsg("Image of %d x %d pixels in %s: a row of %lld bits is too long; a row holds "
                  "at most 4294967295 bits",
                  Width, Height, FormatName(Format), static_cast<long long>(rowBits)));
}

// Refuses, before anything changes, an image that neither the free memory nor the temporary
// folder can hold: an operation made of several allocations (a resize is a width, then a
// height) would otherwise be left half done by the last one's refusal.
static void CheckStorageFor(int Width, int Height, TIEPixelFormat Format, int BitAlignment,
                            int64_t MinFileSize)
{
  if (Width <= 0 || Height <= 0 || Format == ienull || Format >= IEPixelFormatCount) return;
  const int64_t size = int64_t(IEBitmapRowLen(Width, IEBitsPerPixel[Format], BitAlignment)) * Height;
  if (size <= MinFileSize) return;
  struct statvfs vs;
  if (::statvfs(IETempFolder().c_str(), &vs) != 0 || uint64_t(vs.f_bavail) * vs.f_frsize >= uint64_t(size))
    return;
  const int64_t freeMem = IEGetFreeMemory();
  if (freeMem <= 0 || size <= freeMem) return;
  throw EOutOfMemory(FormatMsg("Out of memory for an image of %d x %d pixels in %s (%lld bytes): neither the "
                               "temporary folder nor the free memory (%lld bytes) holds it",
                               Width, Height, FormatName(Format), static_cast<long long>(size),
                               static_cast<long long>(freeMem)));
}

namespace {
// Why a platform bitmap cannot hold the format; nullptr when it can.
const char* TBitmapRefusal(TIEPixelFormat f)
{
  switch (f) {
  case ie32f:
    return "ie32f pixel format not allowed when Location=ieTBitmap";
  case ieCMYK:
    return "ieCMYK pixel format not allowed when Location=ieTBitmap";
  case ie48RGB:
    return "ieRGB48 pixel format not allowed when Location=ieTBitmap";
  case ieCIELab:
    return "ieCIELab pixel format not allowed when Location=ieTBitmap";
  default:
    return nullptr;
  }
}
} // namespace

bool IETBitmapHoldsFormat(TIEPixelFormat Format)
{
  return TBitmapRefusal(Format) == nullptr;
}

void CheckTBitmapFormat(TIEPixelFormat f)
{
  if (const char* why = TBitmapRefusal(f)) throw Exception(why);
}

// Trunc of a real into 64 bits without undefined behaviour (NaN gives 0, huge values clamp);
// callers take the low bits they need.
static int64_t SafeTrunc(double v)
{
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

static float ToSingle(double v)
{
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return v > 0 ? INFINITY : -INFINITY;
  return static_cast<float>(v);
}

static bool GetBit(const uint8_t* row, int x)
{
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

static void SetBit(uint8_t* row, int x, bool v)
{
  uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}

// Copies Count bits, most significant first, byte at a time once the destination is aligned.
static void CopyBitRun(uint8_t* dst, int dstBit, const uint8_t* src, int srcBit, int count)
{
  while (count > 0 && (dstBit & 7)) {
    SetBit(dst, dstBit++, GetBit(src, srcBit++));
    --count;
  }
  uint8_t* d = dst + (dstBit >> 3);
  while (count >= 8) {
    int sb = srcBit >> 3, sh = srcBit & 7;
    *d++ = sh ? static_cast<uint8_t>((src[sb] << sh) | (src[sb + 1] >> (8 - sh))) : src[sb];
    srcBit += 8;
    dstBit += 8;
    count -= 8;
  }
  while (count-- > 0)
    SetBit(dst, dstBit++, GetBit(src, srcBit++));
}

// Sets the data access of a bitmap for the time of a copy and restores it after.
class TIEAccessGuard
{
public:
  TIEAccessGuard(TIEBitmap* b, TIEDataAccess a) : FBitmap(b), FSaved(b->FDataAccess) { b->FDataAccess = a; }
  ~TIEAccessGuard() { FBitmap->FDataAccess = FSaved; }
  TIEAccessGuard(const TIEAccessGuard&) = delete;
  TIEAccessGuard& operator=(const TIEAccessGuard&) = delete;

private:
  TIEBitmap* FBitmap;
  TIEDataAccess FSaved;
};

// Half the free physical memory, counted in 64 bits: a 32-bit count would send every image
// above 1 GiB to disk however much memory is free. Every bitmap is a component of the library,
// so start-up has run first.
static int64_t DefaultMinFileSize()
{
  IEEnsureInitialized();
  if (IEDefMinFileSize != -1) return IEDefMinFileSize;
  int64_t freeMem = IEGetFreeMemory();
  if (freeMem <= 0) return 33554432;
  return freeMem / 2;
}

// ---- construction -----------------------------------------------------------------------------

TIEBitmap::TIEBitmap() : TIEBitmap(TInternal{}, DefaultMinFileSize()) {}

TIEBitmap::TIEBitmap(TInternal, int64_t MinFileSize)
    : FTempStore(std::make_unique<TIEFileBuffer>()), FMinFileSize(MinFileSize)
{
  FDataAccess = iedRead | iedWrite;
}

TIEBitmap::TIEBitmap(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) : TIEBitmap()
{
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TIEBitmap::TIEBitmap(int ImageWidth, int ImageHeight, TIELocation ImageLocation) : TIEBitmap()
{
  FWrapsVclBitmap = false;
  FWrapsMemory = false;
  FIsAlphaChannel = true;
  FLocation = ImageLocation == ieTBitmap ? ieMemory : ImageLocation;
  Allocate(ImageWidth, ImageHeight, ie8g);
  Fill(255);
}

TIEBitmap::~TIEBitmap()
{
  if (FHold) {
    FHold->Alive = false;
    if (FHold->Keeps > 0 && !FHold->Deferred) {
      // Destroyed in place while held (not through delete): the rows a holder took stay
      // readable until its hold ends.
      auto remains = NewTemporary();
      MoveStorageTo(remains.get());
      FHold->Remains = std::move(remains);
    }
  }
  ReleaseStorage(true);
}

void TIEBitmap::operator delete(TIEBitmap* Bitmap, std::destroying_delete_t)
{
  if (Bitmap->FHold && Bitmap->FHold->Keeps > 0) {
    Bitmap->FHold->Alive = false;
    Bitmap->FHold->Deferred = Bitmap;
    return;
  }
  // The block starts at the most-derived object, which a class deriving from this one may place
  // elsewhere: ask before the destructor runs.
  void* block = dynamic_cast<void*>(Bitmap);
  Bitmap->~TIEBitmap();
  ::operator delete(block);
}

namespace {
// Platform bitmaps under a held image. Several images may wrap one platform bitmap (each
// component attached to it makes its own), and a change through any of them frees the rows
// the held one's operation works on; each hold of a wrapping image is counted here.
std::mutex gHeldTBitmapsLock;
std::unordered_map<const TBitmap*, int> gHeldTBitmaps;
std::unordered_map<const TIEBitmapHold*, const TBitmap*> gHoldsOfTBitmaps;

bool TBitmapHeld(const TBitmap* B)
{
  std::lock_guard<std::mutex> lock(gHeldTBitmapsLock);
  const auto at = gHeldTBitmaps.find(B);
  return at != gHeldTBitmaps.end() && at->second > 0;
}
} // namespace

void TIEBitmap::CheckNotHeld() const
{
  if (Held() || (FLocation == ieTBitmap && FVclBitmap && TBitmapHeld(FVclBitmap)))
    throw EInvalidOperation(
        "The image is in use by a running operation (one of its events is running): its size, "
        "format or storage cannot change until the operation ends");
}

// ---- holds ------------------------------------------------------------------------------------

std::shared_ptr<TIEBitmap::THoldState> TIEBitmapLife::Keep(TIEBitmap* Bitmap)
{
  if (!Bitmap) return nullptr;
  if (!Bitmap->FHold) Bitmap->FHold = std::make_shared<TIEBitmap::THoldState>();
  ++Bitmap->FHold->Keeps;
  return Bitmap->FHold;
}

void TIEBitmapLife::LetGo(std::shared_ptr<TIEBitmap::THoldState>& State, bool Held)
{
  if (!State) return;
  std::shared_ptr<TIEBitmap::THoldState> s = std::move(State);
  if (Held) --s->Count;
  if (--s->Keeps > 0) return;
  s->Remains.reset();
  if (TIEBitmap* b = std::exchange(s->Deferred, nullptr)) delete b; // no longer kept: destroyed now
}

TIEBitmapLife::TIEBitmapLife(TIEBitmap* Bitmap) : FBitmap(Bitmap), FState(Keep(Bitmap)) {}

TIEBitmapLife::~TIEBitmapLife()
{
  LetGo(FState, false);
}

void TIEBitmapLife::CheckAlive() const
{
  if (!Alive())
    throw EInvalidOperation(
        "The image was freed by a handler of the running operation's events; the operation "
        "ended without it");
}

TIEBitmapHold::TIEBitmapHold(TIEBitmap* Bitmap) : TIEBitmapLife(Bitmap)
{
  auto hold = [](TIEBitmap* b) {
    std::shared_ptr<TIEBitmap::THoldState> s = Keep(b);
    if (s) ++s->Count;
    return s;
  };
  FImage = hold(Bitmap);
  if (Bitmap && Bitmap->FAlphaBitmap) FAlpha = hold(Bitmap->FAlphaBitmap.get());
  if (Bitmap && Bitmap->FLocation == ieTBitmap && Bitmap->FVclBitmap) {
    std::lock_guard<std::mutex> lock(gHeldTBitmapsLock);
    ++gHeldTBitmaps[Bitmap->FVclBitmap];
    gHoldsOfTBitmaps[this] = Bitmap->FVclBitmap;
  }
}

TIEBitmapHold::~TIEBitmapHold()
{
  {
    std::lock_guard<std::mutex> lock(gHeldTBitmapsLock);
    const auto at = gHoldsOfTBitmaps.find(this);
    if (at != gHoldsOfTBitmaps.end()) {
      if (--gHeldTBitmaps[at->second] <= 0) gHeldTBitmaps.erase(at->second);
      gHoldsOfTBitmaps.erase(at);
    }
  }
  // The alpha channel first: an image deleted meanwhile deletes its alpha channel with it.
  LetGo(FAlpha, true);
  LetGo(FImage, true);
}

std::unique_ptr<TIEBitmap> TIEBitmap::NewTemporary() const
{
  return std::unique_ptr<TIEBitmap>(new TIEBitmap(TInternal{}, FMinFileSize));
}

// ---- queries ----------------------------------------------------------------------------------

int TIEBitmap::GetWidth()
{
  UpdateFromTBitmap();
  return FBitmapWidth;
}

int TIEBitmap::GetHeight()
{
  UpdateFromTBitmap();
  return FBitmapHeight;
}

int TIEBitmap::GetBitCount()
{
  UpdateFromTBitmap();
  return FBitsPerPixel;
}

TIEPixelFormat TIEBitmap::GetPixelFormat()
{
  UpdateFromTBitmap();
  return FFormat;
}

int TIEBitmap::GetRowLen()
{
  UpdateFromTBitmap();
  return FRowBytes;
}

int TIEBitmap::GetChannelCount()
{
  UpdateFromTBitmap();
  return FChannels;
}

bool TIEBitmap::IsEmpty()
{
  UpdateFromTBitmap();
  return FBitmapWidth == 0 || FBitmapHeight == 0 || FRowBytes == 0 || FBitsPerPixel == 0;
}

void TIEBitmap::SetBitsFromFormat()
{
  FBitsPerPixel = IEBitsPerPixel[FFormat];
  FChannels = IEChannelsPerPixel[FFormat];
  if (FLocation == ieTBitmap && FVclBitmap)
    FRowBytes = FVclBitmap->RowBytes();
  else
    FRowBytes = IEBitmapRowLen(FBitmapWidth, FBitsPerPixel, FBitAlignment);
}

// The palette is always stored with 256 entries (SetPaletteLen only shortens the used part), so
// every index of an ie8p pixel reads inside it.
void TIEBitmap::EnsurePalette()
{
  if (!FPalette) FPalette = std::make_unique<TRGB[]>(256);
  if (FPaletteCount != 256) FPaletteCount = 256;
}

// ---- storage ----------------------------------------------------------------------------------

void TIEBitmap::CheckAllocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) const
{
  const int align = FLocation == ieTBitmap ? 32 : FBitAlignment;
  CheckImageSize(ImageWidth, ImageHeight, ImagePixelFormat, align);
  CheckStorageFor(ImageWidth, ImageHeight, ImagePixelFormat, align, FMinFileSize);
}

void TIEBitmap::Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat)
{
  CheckNotHeld();
  CheckImageSize(ImageWidth, ImageHeight, ImagePixelFormat, FBitAlignment);
  bool hasPixels = ImageWidth > 0 && ImageHeight > 0 && ImagePixelFormat != ienull;
  if (FLocation == ieTBitmap && hasPixels) CheckTBitmapFormat(ImagePixelFormat);
  if (FLocation == ieTBitmap && FVclBitmap && !FWrapsVclBitmap && hasPixels) {
    // The platform bitmap stays the same object, so a canvas or bitmap a caller took from this
    // image keeps drawing on it (a new one freed theirs).
    FFilteredRender.reset();
    FAlphaBitmap.reset();
    if (ImagePixelFormat != ie8p) {
      FPalette.reset();
      FPaletteCount = 0;
    }
    FBitmapWidth = ImageWidth;
    FBitmapHeight = ImageHeight;
    FFormat = ImagePixelFormat;
    AllocateImage();
    return;
  }
  if (FWrapsVclBitmap) {
    FAlphaBitmap.reset();
    FBitmapWidth = ImageWidth;
    FBitmapHeight = ImageHeight;
    FFormat = ImagePixelFormat;
    AllocateImage();
    return;
  }
  if (hasPixels && FLocation == ieMemory && FPixelBlock && !FWrapsMemory &&
      FBlockAllocator == FMemoryAllocator) {
    // The same byte count in memory again: the block is kept (new pixels are undefined anyway),
    // which spares the page faults of a fresh block of that size.
    int64_t size =
        static_cast<int64_t>(IEBitmapRowLen(ImageWidth, IEBitsPerPixel[ImagePixelFormat], FBitAlignment)) *
        ImageHeight;
    if (size == static_cast<int64_t>(FRowBytes) * FBitmapHeight && size <= FMinFileSize) {
      FAlphaBitmap.reset();
      if (ImagePixelFormat == ie8p) {
        EnsurePalette();
      } else {
        FPalette.reset();
        FPaletteCount = 0;
      }
      FBitmapWidth = ImageWidth;
      FBitmapHeight = ImageHeight;
      FFormat = ImagePixelFormat;
      SetBitsFromFormat();
      FFull = false;
      return;
    }
  }
  // The new storage is made aside first, so that a refusal (memory, disk) leaves this image as
  // it was.
  auto tmp = NewTemporary();
  tmp->FLocation = FLocation;
  tmp->FBitAlignment = FBitAlignment;
  tmp->FMemoryAllocator = FMemoryAllocator;
  tmp->FIsAlphaChannel = FIsAlphaChannel;
  tmp->FDitherMethod = FDitherMethod;
  tmp->FBitmapWidth = ImageWidth;
  tmp->FBitmapHeight = ImageHeight;
  tmp->FFormat = ImagePixelFormat;
  tmp->AllocateImage();
  // A bitmap that now needs a quarter of its block or less gives the block back as outgrown:
  // kept for reuse only while as many bytes of other images are in use, or a one-shot resize
  // keeps its whole source resident beside the save that follows.
  if (FPixelBlock && !FWrapsMemory && tmp->FPixelBlock && tmp->FPixelBlockBytes <= FPixelBlockBytes / 4) {
    IEPixelBlockFreeOutgrown(FPixelBlock, FPixelBlockBytes, FBlockAllocator);
    FPixelBlock = nullptr;
  }
  ReleaseStorage(true);
  tmp->MoveStorageTo(this);
}

void TIEBitmap::AllocateImage()
{
  if (FFormat == ienull) return;
  if (FBitmapWidth <= 0 || FBitmapHeight <= 0) {
    // No pixels, but the format's depth and palette: a later size change needs them.
    if (FFormat == ie8p) EnsurePalette();
    SetBitsFromFormat();
    FFull = false;
    return;
  }
  CheckImageSize(FBitmapWidth, FBitmapHeight, FFormat, FBitAlignment);
  if (FFormat == ie8p) EnsurePalette();
  SetBitsFromFormat();
  int64_t size = static_cast<int64_t>(FRowBytes) * FBitmapHeight;
  if (FLocation == ieFile && size < FMinFileSize)
    FLocation = ieMemory;
  else if (FLocation == ieMemory && size > FMinFileSize)
    FLocation = ieFile;

  if (FLocation == ieFile && !FTempStore->AllocateFile(size, "IMG")) {
    // No file for it (a full disk, a folder that refuses): memory instead, but not past the
    // memory that is free, where a block the kernel promises would end the process once its
    // pages were touched.
    const int64_t freeMem = IEGetFreeMemory();
    if (freeMem > 0 && size > freeMem)
      throw EOutOfMemory(
          FormatMsg("Out of memory for an image of %d x %d pixels in %s (%lld bytes): no temporary "
                    "file could be made for it and %lld bytes of memory are free",
                    FBitmapWidth, FBitmapHeight, FormatName(FFormat), static_cast<long long>(size),
                    static_cast<long long>(freeMem)));
    FLocation = ieMemory;
  }
  if (FLocation == ieMemory) {
    size_t bytes = static_cast<size_t>(size) + 32;
    void* block = IEPixelBlockAlloc(bytes, FMemoryAllocator, FPixelBlockBytes);
    if (!block)
      throw EOutOfMemory(FormatMsg("Out of memory for an image of %d x %d pixels in %s (%lld bytes)",
                                   FBitmapWidth, FBitmapHeight, FormatName(FFormat),
                                   static_cast<long long>(size)));
    FPixelBlock = block;
    FBlockAllocator = FMemoryAllocator;
    FPixels = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31));
  }
  if (FLocation == ieTBitmap) AllocateInTBitmap();
  FFull = false;
}

void TIEBitmap::AllocateInTBitmap()
{
  CheckTBitmapFormat(FFormat);
  if (!FVclBitmap) {
    FVclBitmap = new TBitmap;
    FWrapsVclBitmap = false;
  }
  FVclBitmap->SetSize(1, 1);
  FVclBitmap->SetPixelFormat(pfDevice);
  switch (FFormat) {
  case ie1g:
    FVclBitmap->SetPixelFormat(pf1bit);
    break;
  case ie8p:
  case ie8g:
    FVclBitmap->SetPixelFormat(pf8bit);
    break;
  case ie16g:
    FVclBitmap->SetPixelFormat(pf8bit);
    FFormat = ie8g;
    break;
  default:
    FVclBitmap->SetPixelFormat(pf24bit);
    break;
  }
  FVclBitmap->SetSize(FBitmapWidth, FBitmapHeight);
  if (FFormat == ie8g) IESetGrayPalette(FVclBitmap);
  SetBitsFromFormat();
  BuildBitmapScanlines();
}

void TIEBitmap::FreeImage(bool FreeAlpha)
{
  CheckNotHeld();
  ReleaseStorage(FreeAlpha);
}

void TIEBitmap::ReleaseStorage(bool FreeAlpha)
{
  FFilteredRender.reset();
  if (FreeAlpha) FAlphaBitmap.reset();
  FPalette.reset();
  FPaletteCount = 0;
  // Mapped rows are dropped, not written back: their file goes with them.
  FScanLineMap = nullptr;
  FreeRowBlocks();
  FHeldRows.clear();
  FTempStore->DeAllocate();
  if (FPixelBlock && !FWrapsMemory) IEPixelBlockFree(FPixelBlock, FPixelBlockBytes, FBlockAllocator);
  if (FVclBitmap && !FWrapsVclBitmap) delete FVclBitmap;
  FreeBitmapScanlines();
  FPixels = nullptr;
  FPixelBlock = nullptr;
  FVclBitmap = nullptr;
  FBitmapWidth = FBitmapHeight = 0;
  FRowBytes = FBitsPerPixel = FChannels = 0;
  FFull = false;
  FWrapsVclBitmap = false;
  FWrapsMemory = false;
}

void TIEBitmap::EncapsulateTBitmap(TBitmap* Bitmap, bool FreeFirst)
{
  CheckNotHeld();
  // Without FreeFirst the alpha channel stays; storage of our own is freed either way.
  FreeImage(FreeFirst);
  if (!Bitmap) return;
  FBitmapWidth = Bitmap->Width();
  FBitmapHeight = Bitmap->Height();
  if (Bitmap->PixelFormat() == pf1bit)
    FFormat = ie1g;
  else if (Bitmap->PixelFormat() == pf24bit)
    FFormat = ie24RGB;
  FLocation = ieTBitmap;
  FWrapsVclBitmap = true;
  FVclBitmap = Bitmap;
  SetBitsFromFormat();
  BuildBitmapScanlines();
  UpdateFromTBitmap();
}

void TIEBitmap::EncapsulateMemory(void* Buffer, int ImageWidth, int ImageHeight,
                                  TIEPixelFormat ImagePixelFormat, bool FreeFirst)
{
  CheckNotHeld();
  if (Buffer) CheckImageSize(ImageWidth, ImageHeight, ImagePixelFormat, FBitAlignment);
  FreeImage(FreeFirst);
  if (!Buffer) return;
  FBitmapWidth = ImageWidth;
  FBitmapHeight = ImageHeight;
  FFormat = ImagePixelFormat;
  FLocation = ieMemory;
  FWrapsMemory = true;
  FPixels = static_cast<uint8_t*>(Buffer);
  FPixelBlock = Buffer;
  if (FFormat == ie8p) EnsurePalette();
  SetBitsFromFormat();
}

void TIEBitmap::SwitchTo(TIEBitmap* Target)
{
  if (!Target || Target == this) return;
  CheckNotHeld();
  Target->CheckNotHeld();
  MoveStorageTo(Target);
}

void TIEBitmap::MoveStorageTo(TIEBitmap* Target)
{
  Target->ReleaseStorage(true);
  Target->FBitmapWidth = FBitmapWidth;
  Target->FBitmapHeight = FBitmapHeight;
  Target->FBitsPerPixel = FBitsPerPixel;
  Target->FChannels = FChannels;
  Target->FScanLineMap = FScanLineMap;
  Target->FScanLineRow = FScanLineRow;
  Target->FScanLineAccess = FScanLineAccess;
  for (int i = 0; i < 2; ++i) {
    Target->FRowBlocks[i] = FRowBlocks[i];
    FRowBlocks[i] = TRowBlock{};
  }
  Target->FNextRowBlock = FNextRowBlock;
  Target->FRowBytes = FRowBytes;
  Target->FFormat = FFormat;
  Target->FPalette = std::move(FPalette);
  Target->FPaletteCount = FPaletteCount;
  Target->FAlphaBitmap = std::move(FAlphaBitmap);
  Target->FIsAlphaChannel = FIsAlphaChannel;
  Target->FPixels = FPixels;
  Target->FPixelBlock = FPixelBlock;
  Target->FBlockAllocator = FBlockAllocator;
  Target->FPixelBlockBytes = FPixelBlockBytes;
  Target->FVclBitmap = FVclBitmap;
  Target->FLocation = FLocation;
  Target->FFull = FFull;
  Target->FWrapsVclBitmap = FWrapsVclBitmap;
  Target->FWrapsMemory = FWrapsMemory;
  Target->FVclRows = std::move(FVclRows);
  Target->FTempStore = std::move(FTempStore);
  Target->FHeldRows = std::move(FHeldRows);
  Target->FDitherMethod = FDitherMethod;
  Target->FBitAlignment = FBitAlignment;
  Target->FMemoryAllocator = FMemoryAllocator;

  FTempStore = std::make_unique<TIEFileBuffer>();
  FHeldRows.clear();
  FVclRows.clear();
  FScanLineMap = nullptr;
  FPalette.reset();
  FPaletteCount = 0;
  FPixels = nullptr;
  FPixelBlock = nullptr;
  FVclBitmap = nullptr;
  FBitmapWidth = FBitmapHeight = 0;
  FBitsPerPixel = FChannels = FRowBytes = 0;
  FFormat = ienull;
  FFull = false;
  FWrapsVclBitmap = false;
  FWrapsMemory = false;
}

bool TIEBitmap::CanTakeImageFrom(TIEBitmap* Source)
{
  if (!Source || Source == this || typeid(*this) != typeid(TIEBitmap) || typeid(*Source) != typeid(TIEBitmap))
    return false;
  // One's alpha channel: emptying or replacing the other would free it.
  if (Source == FAlphaBitmap.get() || Source->FAlphaBitmap.get() == this) return false;
  // Blocks of our own in memory on both sides, no row held or mapped (a descendant or a
  // wrapped block stores or frees its pixels otherwise).
  auto owned = [](const TIEBitmap* b) {
    return b->FLocation == ieMemory && !b->FWrapsMemory && !b->FWrapsVclBitmap && !b->FVclBitmap &&
           b->FHeldRows.empty() && !b->FScanLineMap;
  };
  if (!owned(this) || !owned(Source) || !Source->FPixelBlock || Source->FBlockAllocator != FMemoryAllocator)
    return false;
  if (Source->FBitmapWidth <= 0 || Source->FBitmapHeight <= 0 || Source->FFormat == ienull) return false;
  // Assign would move a larger image to a file, and gives an ie8p image all 256 entries.
  if (static_cast<int64_t>(Source->FRowBytes) * Source->FBitmapHeight > FMinFileSize) return false;
  if (Source->FFormat == ie8p && (!Source->FPalette || Source->FPaletteCount != 256)) return false;
  if (FIsAlphaChannel || !Source->FAlphaBitmap) return true;
  return FAlphaBitmap && FAlphaBitmap->CanTakeImageFrom(Source->FAlphaBitmap.get());
}

bool TIEBitmap::TakeImageFrom(TIEBitmap* Source)
{
  if (!CanTakeImageFrom(Source)) return false;
  CheckNotHeld();
  Source->CheckNotHeld();
  // Checked whole above, so nothing below can fail half-way.
  if (!FIsAlphaChannel) {
    if (Source->FAlphaBitmap)
      FAlphaBitmap->TakeImageFrom(Source->FAlphaBitmap.get());
    else
      RemoveAlphaChannel();
  }
  FreeImage(false);
  FBitmapWidth = Source->FBitmapWidth;
  FBitmapHeight = Source->FBitmapHeight;
  FFormat = Source->FFormat;
  FBitAlignment = Source->FBitAlignment;
  SetBitsFromFormat();
  FPixels = Source->FPixels;
  FPixelBlock = Source->FPixelBlock;
  FPixelBlockBytes = Source->FPixelBlockBytes;
  FBlockAllocator = Source->FBlockAllocator;
  if (FFormat == ie8p) {
    FPalette = std::move(Source->FPalette);
    FPaletteCount = 256;
  }
  FFull = Source->FFull;
  FDitherMethod = Source->FDitherMethod;
  Source->FPixels = nullptr;
  Source->FPixelBlock = nullptr;
  Source->FPixelBlockBytes = 0;
  Source->FreeImage(true);
  return true;
}

void TIEBitmap::SetLocation(TIELocation Value)
{
  if (Value == FLocation) return;
  CheckNotHeld();
  if (Value == ieTBitmap && FBitmapWidth > 0 && FBitmapHeight > 0)
    CheckTBitmapFormat(FFormat); // refused before anything moves: the image stays
  FreeAllMaps();                 // rows held through GetRow go back into the file that is copied
  auto tmp = NewTemporary();
  SwitchTo(tmp.get());
  FLocation = Value;
  try {
    Allocate(tmp->FBitmapWidth, tmp->FBitmapHeight, tmp->FFormat);
    CopyRowsFrom(tmp.get());
  } catch (...) {
    tmp->SwitchTo(this);
    throw;
  }
  CopyPaletteFrom(tmp.get());
  FIsAlphaChannel = tmp->FIsAlphaChannel;
  FAlphaBitmap = std::move(tmp->FAlphaBitmap);
  FFull = tmp->FFull;
}

TCanvas* TIEBitmap::GetCanvas()
{
  return GetVclBitmap()->Canvas();
}

TBitmap* TIEBitmap::GetVclBitmap()
{
  SetLocation(ieTBitmap);
  if (!FVclBitmap) {
    // An empty image still gets a platform bitmap to draw on, of its own size: the image is read
    // back from it, and one of no rows but some width (or the reverse) became 0 x 0.
    FVclBitmap = new TBitmap;
    FWrapsVclBitmap = false;
    FVclBitmap->SetPixelFormat(FFormat == ie1g                        ? pf1bit
                               : (FFormat == ie8p || FFormat == ie8g) ? pf8bit
                                                                      : pf24bit);
    try {
      FVclBitmap->SetSize(std::max(FBitmapWidth, 0), std::max(FBitmapHeight, 0));
    } catch (const Exception&) {
      // A row past what a platform bitmap holds (2 GiB), in an image of no rows: it stays 0 x 0.
    }
    BuildBitmapScanlines();
  }
  return FVclBitmap;
}

namespace {
// A kept alpha channel brought to its image's size: what overlaps stays, the rest is opaque. An
// alpha channel of another size would be read at the image's places past its own rows. The
// channel stays the same object, since callers hold it across changes of the image.
void FitAlphaToImage(TIEBitmap* Alpha, int Width, int Height)
{
  if (!Alpha || (Alpha->GetWidth() == Width && Alpha->GetHeight() == Height)) return;
  TIEBitmap old;
  old.SetLocation(ieMemory);
  old.Assign(Alpha);
  Alpha->Allocate(Width, Height, ie8g);
  Alpha->Fill(255);
  old.CopyRectTo(Alpha, 0, 0, 0, 0, old.GetWidth(), old.GetHeight());
  Alpha->SetFull(false);
}
} // namespace

void TIEBitmap::UpdateFromTBitmap()
{
  if (FLocation != ieTBitmap || !FVclBitmap) return;
  TPixelFormat pf = FVclBitmap->PixelFormat();
  if (pf != pf1bit && pf != pf8bit && pf != pf24bit) {
    // Rows are read as 1, 8 or 24 bits; a bitmap changed to another depth is made 24-bit so
    // that its rows are as long as this image expects.
    FVclBitmap->SetPixelFormat(pf24bit);
    pf = pf24bit;
  }
  TIEPixelFormat fmt = pf == pf1bit   ? ie1g
                       : pf == pf8bit ? ((FIsAlphaChannel || IEIsGrayPalette(FVclBitmap)) ? ie8g : ie8p)
                                      : ie24RGB;
  int w = FVclBitmap->Width(), h = FVclBitmap->Height();
  if (w != FBitmapWidth || h != FBitmapHeight || fmt != FFormat) {
    FBitmapWidth = w;
    FBitmapHeight = h;
    FFormat = fmt;
    SetBitsFromFormat();
    FitAlphaToImage(FAlphaBitmap.get(), w, h);
    BuildBitmapScanlines();
  }
  // Written only when changed: the getters call this from the bands of a split loop, where an
  // unchanged bitmap must be only read.
  if (const int rowBytes = FVclBitmap->RowBytes(); FRowBytes != rowBytes) FRowBytes = rowBytes;
  if (h > 0 && FRowBytes > 0 &&
      (FVclRows.size() != static_cast<size_t>(h) || FVclRows[0] != FVclBitmap->ScanLine(0)))
    BuildBitmapScanlines();
  if (FFormat == ie8p) {
    EnsurePalette();
    IECopyTBitmapPaletteToTIEBitmap(FVclBitmap, this);
  }
}

void TIEBitmap::BuildBitmapScanlines()
{
  FreeBitmapScanlines();
  // Rows of no bytes need no table (a bitmap 0 pixels wide may be INT_MAX rows high).
  if (!FVclBitmap || FVclBitmap->RowBytes() == 0) return;
  int h = FVclBitmap->Height();
  FVclRows.resize(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    FVclRows[static_cast<size_t>(y)] = static_cast<uint8_t*>(FVclBitmap->ScanLine(y));
}

void TIEBitmap::FreeBitmapScanlines()
{
  FVclRows.clear();
  FVclRows.shrink_to_fit();
}

// ---- rows -------------------------------------------------------------------------------------

void* TIEBitmap::GetScanLine(int Row)
{
  switch (FLocation) {
  case ieMemory:
    return FPixels + static_cast<size_t>(FRowBytes) * static_cast<size_t>(FBitmapHeight - 1 - Row);
  case ieTBitmap:
    if (FVclRows.empty()) return FVclBitmap ? FVclBitmap->ScanLine(Row) : nullptr;
    return FVclRows.data()[Row];
  case ieFile:
  default:
    ReleaseScanLineMap();
    return MapScanLine(Row);
  }
}

void TIEBitmap::ReleaseScanLineMap()
{
  if (!FScanLineMap) return;
  void* m = FScanLineMap;
  FScanLineMap = nullptr;
  if (FScanLineAccess & iedWrite)
    FTempStore->WriteAt(static_cast<int64_t>(FScanLineRow) * FRowBytes, m, FRowBytes);
  ASAN_POISON_MEMORY_REGION(m, static_cast<size_t>(FRowBytes));
}

void* TIEBitmap::MapScanLine(int Row)
{
  TRowBlock& b = FRowBlocks[FNextRowBlock];
  size_t need = static_cast<size_t>(std::max(FRowBytes, 1));
  if (b.Size < need) {
    std::free(b.Data);
    // Zeroed: a row mapped for writing only is not read first, and its padding, which no caller
    // writes, would otherwise carry old heap bytes into the file and out through its readers.
    b.Data = std::calloc(need, 1);
    b.Size = b.Data ? need : 0;
    if (!b.Data) throw EOutOfMemory(FormatMsg("Out of memory for a row of %d bytes", FRowBytes));
  }
  ASAN_UNPOISON_MEMORY_REGION(b.Data, b.Size);
  if (FDataAccess & iedRead) FTempStore->ReadAt(static_cast<int64_t>(Row) * FRowBytes, b.Data, FRowBytes);
  FNextRowBlock ^= 1;
  FScanLineMap = b.Data;
  FScanLineRow = Row;
  FScanLineAccess = FDataAccess;
  return FScanLineMap;
}

void TIEBitmap::FreeRowBlocks()
{
  for (TRowBlock& b : FRowBlocks) {
    if (b.Data) {
      ASAN_UNPOISON_MEMORY_REGION(b.Data, b.Size);
      std::free(b.Data);
    }
    b = TRowBlock{};
  }
}

uint8_t* TIEBitmap::OutRow(int y)
{
  uint8_t* r = Row(y);
  if (FLocation == ieFile) std::memset(r, 0, static_cast<size_t>(FRowBytes));
  return r;
}

void* TIEBitmap::GetRow(int Row)
{
  if (FLocation != ieFile) return GetScanLine(Row);
  void* block = FTempStore->Map(static_cast<int64_t>(Row) * FRowBytes, FRowBytes, FDataAccess);
  FHeldRows.push_back({Row, block});
  return block;
}

void TIEBitmap::FreeRow(int Row)
{
  if (FLocation != ieFile) return;
  // A row held more than once: the latest hold goes first.
  for (size_t i = FHeldRows.size(); i-- > 0;)
    if (FHeldRows[i].Row == Row) {
      void* block = FHeldRows[i].Block;
      FHeldRows.erase(FHeldRows.begin() + static_cast<std::ptrdiff_t>(i));
      FTempStore->UnMap(block);
      return;
    }
}

void TIEBitmap::FreeAllMaps()
{
  std::exception_ptr first;
  auto release = [&](void* block) {
    try {
      FTempStore->UnMap(block);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  try {
    ReleaseScanLineMap();
  } catch (...) {
    first = std::current_exception();
  }
  while (!FHeldRows.empty()) {
    void* b = FHeldRows.back().Block;
    FHeldRows.pop_back();
    release(b);
  }
  if (first) std::rethrow_exception(first);
}

// ---- palette ----------------------------------------------------------------------------------

TRGB TIEBitmap::GetPalette(int Index)
{
  if (Index >= 0 && Index < FPaletteCount) return FPalette[static_cast<size_t>(Index)];
  return TRGB{0, 0, 0};
}

void TIEBitmap::SetPalette(int Index, TRGB Value)
{
  if (Index < 0 || Index >= FPaletteCount) return;
  FPalette[static_cast<size_t>(Index)] = Value;
  UpdateTBitmapPalette();
}

int TIEBitmap::GetPaletteLen()
{
  return FPaletteCount;
}

void TIEBitmap::SetPaletteLen(int Count)
{
  UpdateFromTBitmap();
  if (FFormat != ie8p || !FPalette) return;
  FPaletteCount = std::clamp(Count, 1, 256);
  UpdateTBitmapPalette();
}

void TIEBitmap::UpdateTBitmapPalette()
{
  if (FLocation != ieTBitmap || !FVclBitmap || FPaletteCount < 1) return;
  std::vector<TRGBQuad> table(static_cast<size_t>(FPaletteCount));
  for (int i = 0; i < FPaletteCount; ++i) {
    const TRGB& c = FPalette[static_cast<size_t>(i)];
    table[static_cast<size_t>(i)] = {c.b, c.g, c.r, 0};
  }
  FVclBitmap->SetColorTable(0, FPaletteCount, table.data());
}

void TIEBitmap::CopyPaletteFrom(TIEBitmap* Source)
{
  int n = std::min(FPaletteCount, Source->FPaletteCount);
  for (int i = 0; i < n; ++i)
    FPalette[static_cast<size_t>(i)] = Source->FPalette[static_cast<size_t>(i)];
  UpdateTBitmapPalette();
}

void IECopyTBitmapPaletteToTIEBitmap(TBitmap* Bitmap, TIEBitmap* Target)
{
  if (!Bitmap || !Target || Bitmap->PixelFormat() != pf8bit || Target->FFormat != ie8p) return;
  TRGBQuad table[256];
  const int n = std::min(Bitmap->GetColorTable(0, 256, table), Target->FPaletteCount);
  // The entries are set first and the table written back once: a write-back for each entry
  // that changed (as SetPalette does) would make a whole palette's copy 256 x 256 steps.
  bool changed = false;
  for (int i = 0; i < n; ++i) {
    const TRGB c = CreateRGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    TRGB& e = Target->FPalette[static_cast<size_t>(i)];
    if (!(e == c)) {
      e = c;
      changed = true;
    }
  }
  if (changed) Target->UpdateTBitmapPalette();
}

// ---- alpha channel ----------------------------------------------------------------------------

TIEBitmap* TIEBitmap::GetAlphaChannel()
{
  if (FIsAlphaChannel) return nullptr;
  if (!FAlphaBitmap) {
    int w = GetWidth(), h = GetHeight();
    FAlphaBitmap = std::make_unique<TIEBitmap>(w, h, FLocation);
  }
  return FAlphaBitmap.get();
}

void TIEBitmap::RemoveAlphaChannel()
{
  if (FAlphaBitmap) CheckNotHeld();
  FAlphaBitmap.reset();
}

void TIEBitmap::SyncFull()
{
  TIEAccessGuard g(this, iedRead);
  int h = GetHeight(), len = FRowBytes;
  bool full = true;
  for (int y = 0; y < h && full; ++y) {
    const uint8_t* r = Row(y);
    for (int i = 0; i < len; ++i)
      if (r[i] != 255) {
        full = false;
        break;
      }
  }
  ReleaseScanLineMap();
  FFull = full;
}

uint8_t TIEBitmap::GetAlpha(int x, int y)
{
  TIEBitmap* a = FIsAlphaChannel ? this : GetAlphaChannel();
  return a->Row(y)[x];
}

void TIEBitmap::SetAlpha(int x, int y, uint8_t Value)
{
  TIEBitmap* a = FIsAlphaChannel ? this : GetAlphaChannel();
  a->Row(y)[x] = Value;
  if (Value != 255) {
    a->FFull = false;
    FFull = false;
  }
}

// ---- copying ----------------------------------------------------------------------------------

// Copies every row of Source (the fewer rows, the shorter row length) into this bitmap, which
// is already allocated. ie16g into ie8g keeps the high byte of each sample.
void TIEBitmap::CopyRowsFrom(TIEBitmap* Source)
{
  int h = std::min(FBitmapHeight, Source->FBitmapHeight);
  // Rows of no bytes hold nothing to copy, however many there are (an image 0 pixels wide, or
  // of no pixel format, may have INT_MAX of them).
  if (h <= 0 || FRowBytes <= 0 || Source->FRowBytes <= 0) return;
  bool narrow16 = Source->FFormat == ie16g && FFormat == ie8g;
  int len = std::min(FRowBytes, Source->FRowBytes);
  // Two files of the same size: a file copy (a whole-file copy takes the source's size, so
  // files of different heights go row by row).
  if (!narrow16 && Source->FLocation == ieFile && FLocation == ieFile && Source->FRowBytes == FRowBytes &&
      Source->FBitmapHeight == FBitmapHeight && Source->FTempStore->IsAllocated() &&
      FTempStore->IsAllocated()) {
    Source->FreeAllMaps();
    FreeAllMaps();
    Source->FTempStore->CopyTo(FTempStore.get(), 0, static_cast<int64_t>(FRowBytes) * h);
    return;
  }
  if (!narrow16 && Source->FLocation == ieFile && Source->FTempStore->IsAllocated() && FLocation != ieFile) {
    Source->FreeAllMaps();
    for (int y = 0; y < h; ++y)
      Source->FTempStore->ReadAt(static_cast<int64_t>(y) * Source->FRowBytes, Row(y), len);
    return;
  }
  if (!narrow16 && FLocation == ieFile && FTempStore->IsAllocated() && Source->FLocation != ieFile) {
    FreeAllMaps();
    for (int y = 0; y < h; ++y)
      FTempStore->WriteAt(static_cast<int64_t>(y) * FRowBytes, Source->Row(y), len);
    return;
  }
  TIEAccessGuard gs(Source, iedRead);
  TIEAccessGuard gt(this, iedWrite);
  int w = std::min(FBitmapWidth, Source->FBitmapWidth);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = Source->Row(y);
    uint8_t* d = Row(y);
    if (narrow16) {
      // A row alignment of an odd number of bytes puts 16-bit rows at odd addresses: each sample
      // is loaded by a copy, which any address allows.
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, s + 2 * size_t(x), 2);
        d[x] = static_cast<uint8_t>(v >> 8);
      }
    } else if (len > 0) { // a source without columns has no rows to copy from
      std::memcpy(d, s, static_cast<size_t>(len));
    }
    if (FLocation == ieFile && FRowBytes > len) std::memset(d + len, 0, static_cast<size_t>(FRowBytes - len));
  }
  Source->ReleaseScanLineMap();
  ReleaseScanLineMap();
}

void TIEBitmap::Assign(TPersistent* Source)
{
  if (auto* b = dynamic_cast<TIEBitmap*>(Source)) {
    AssignFrom(b, false);
    return;
  }
  if (auto* t = dynamic_cast<TBitmap*>(Source)) {
    CopyFromTBitmap(t);
    return;
  }
  TPersistent::Assign(Source);
}

void TIEBitmap::AssignImage(TIEBitmap* Source)
{
  AssignFrom(Source, true);
}

void TIEBitmap::TakeImage(TIEBitmap* Source)
{
  if (!Source || Source == this) return;
  CheckNotHeld();
  Source->CheckNotHeld();
  Source->UpdateFromTBitmap();
  // The block changes hands under the conditions TakeImageFrom has (blocks of our own in memory,
  // no row held or mapped), and AssignImage keeps this bitmap's row alignment.
  if (!CanTakeImageFrom(Source) || Source->FBitAlignment != FBitAlignment) {
    AssignImage(Source);
    Source->FreeImage(true);
    return;
  }
  // What AssignImage keeps of this bitmap survives the switch.
  std::unique_ptr<TIEBitmap> keptAlpha = std::move(FAlphaBitmap);
  const TIEDitherMethod dither = FDitherMethod;
  const TIEMemoryAllocator allocator = FMemoryAllocator;
  const bool isAlpha = FIsAlphaChannel;
  Source->FAlphaBitmap.reset();
  Source->SwitchTo(this);
  FAlphaBitmap = std::move(keptAlpha);
  FDitherMethod = dither;
  FMemoryAllocator = allocator;
  FIsAlphaChannel = isAlpha;
  FFull = false;
  FitAlphaToImage(FAlphaBitmap.get(), FBitmapWidth, FBitmapHeight);
}

void TIEBitmap::AssignToTBitmapTarget(TIEBitmap* Source, bool ImageOnly)
{
  TIEPixelFormat sf = Source->FFormat;
  CheckTBitmapFormat(sf); // nothing changes when refused
  CheckImageSize(Source->FBitmapWidth, Source->FBitmapHeight, sf, 32);
  if (!FVclBitmap) {
    FVclBitmap = new TBitmap;
    FWrapsVclBitmap = false;
  }
  FBitmapWidth = Source->FBitmapWidth;
  FBitmapHeight = Source->FBitmapHeight;
  FFormat = sf == ie16g ? ie8g : sf;
  FFull = ImageOnly ? false : Source->FFull;
  FVclBitmap->SetSize(1, 1);
  FVclBitmap->SetPixelFormat(FFormat == ie1g ? pf1bit : FFormat == ie24RGB ? pf24bit : pf8bit);
  FVclBitmap->SetSize(FBitmapWidth, FBitmapHeight);
  if (FFormat == ie8g) IESetGrayPalette(FVclBitmap);
  if (FFormat == ie8p) EnsurePalette();
  SetBitsFromFormat();
  BuildBitmapScanlines();
}

void TIEBitmap::AssignFrom(TIEBitmap* Source, bool ImageOnly)
{
  if (!Source || Source == this) return;
  CheckNotHeld();
  // This image's own alpha channel as the source: the new storage frees the old alpha channel,
  // so the source is held aside until its rows are copied (and comes back on a refusal).
  if (!ImageOnly && Source == FAlphaBitmap.get()) {
    std::unique_ptr<TIEBitmap> held = std::move(FAlphaBitmap);
    try {
      AssignFrom(held.get(), false);
    } catch (...) {
      if (!FAlphaBitmap) FAlphaBitmap = std::move(held);
      throw;
    }
    return;
  }
  Source->UpdateFromTBitmap();
  bool empty = Source->IsEmpty();
  if (ImageOnly && empty) return;
  if (FLocation == ieTBitmap) {
    if (empty) return;
    AssignToTBitmapTarget(Source, ImageOnly);
  } else {
    std::unique_ptr<TIEBitmap> keptAlpha;
    if (ImageOnly) keptAlpha = std::move(FAlphaBitmap);
    int savedAlign = FBitAlignment;
    if (!ImageOnly) FBitAlignment = Source->FBitAlignment;
    try {
      Allocate(Source->FBitmapWidth, Source->FBitmapHeight, Source->FFormat);
    } catch (...) {
      FBitAlignment = savedAlign;
      if (ImageOnly) FAlphaBitmap = std::move(keptAlpha);
      throw;
    }
    if (ImageOnly) FAlphaBitmap = std::move(keptAlpha);
    FFull = ImageOnly ? false : Source->FFull;
  }
  CopyRowsFrom(Source);
  if (ImageOnly) FitAlphaToImage(FAlphaBitmap.get(), FBitmapWidth, FBitmapHeight);
  if (!ImageOnly && !FIsAlphaChannel) {
    if (Source->FAlphaBitmap)
      GetAlphaChannel()->AssignFrom(Source->FAlphaBitmap.get(), false);
    else
      RemoveAlphaChannel();
  }
  CopyPaletteFrom(Source);
  if (!ImageOnly) FDitherMethod = Source->FDitherMethod;
}

bool TIEBitmap::ClipCopyRect(int& SrcX, int& SrcY, int& DstX, int& DstY, int& Width, int& Height, int SrcW,
                             int SrcH, int DstW, int DstH)
{
  // A negative destination start moves the source start and shortens the run.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = Width, h = Height;
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  dx = std::min<int64_t>(dx, DstW - 1);
  dy = std::min<int64_t>(dy, DstH - 1);
  sx = std::clamp<int64_t>(sx, 0, SrcW - 1);
  sy = std::clamp<int64_t>(sy, 0, SrcH - 1);
  w = std::min({w, SrcW - sx, DstW - dx});
  h = std::min({h, SrcH - sy, DstH - dy});
  if (w <= 0 || h <= 0) return false;
  SrcX = static_cast<int>(sx), SrcY = static_cast<int>(sy), DstX = static_cast<int>(dx),
  DstY = static_cast<int>(dy);
  Width = static_cast<int>(w), Height = static_cast<int>(h);
  return true;
}

void TIEBitmap::CopyRectTo(TIEBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height)
{
  if (!Dest) return;
  TIEPixelFormat sf = GetPixelFormat(), df = Dest->GetPixelFormat();
  bool same = sf == df && sf != ienull;
  bool bwToRgb = sf == ie1g && df == ie24RGB;
  if (!same && !bwToRgb) return;
  int sw = FBitmapWidth, sh = FBitmapHeight, dw = Dest->FBitmapWidth, dh = Dest->FBitmapHeight;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (!ClipCopyRect(SrcX, SrcY, DstX, DstY, Width, Height, sw, sh, dw, dh)) return;

  int bpp = IEBitsPerPixel[sf] / 8;
  auto copyRow = [&](uint8_t* d, const uint8_t* s) {
    if (sf == ie1g && df == ie1g) {
      CopyBitRun(d, DstX, s, SrcX, Width);
    } else if (bwToRgb) {
      for (int x = 0; x < Width; ++x) {
        uint8_t v = GetBit(s, SrcX + x) ? 255 : 0;
        std::memset(d + 3 * (DstX + x), v, 3);
      }
    } else {
      std::memmove(d + static_cast<size_t>(DstX) * bpp, s + static_cast<size_t>(SrcX) * bpp,
                   static_cast<size_t>(Width) * bpp);
    }
  };

  if (Dest == this) {
    // The same bitmap: each source row goes through a copy (a file-located image maps one row
    // at a time), and rows run away from the overlap.
    std::vector<uint8_t> buf(static_cast<size_t>(FRowBytes));
    bool down = DstY > SrcY;
    for (int i = 0; i < Height; ++i) {
      int y = down ? Height - 1 - i : i;
      std::memcpy(buf.data(), Row(SrcY + y), buf.size());
      copyRow(Row(DstY + y), buf.data());
    }
    return;
  }
  TIEAccessGuard g(this, iedRead);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* s = Row(SrcY + y);
    copyRow(Dest->Row(DstY + y), s);
  }
  ReleaseScanLineMap();
}

// A 1-bit platform bitmap whose table puts white first gets its bits inverted and the table
// black first, so that a set bit is white as in every 1-bit image of the library.
static void NormalizeWhiteFirstTable(TBitmap* Bitmap)
{
  TRGBQuad two[2];
  if (Bitmap->PixelFormat() != pf1bit || Bitmap->GetColorTable(0, 2, two) < 2) return;
  auto is = [](const TRGBQuad& q, uint8_t v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
  if (!is(two[0], 255) || !is(two[1], 0)) return;
  for (int y = 0; y < Bitmap->Height(); ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->ScanLine(y));
    for (int i = 0; i < Bitmap->RowBytes(); ++i)
      row[i] = static_cast<uint8_t>(~row[i]);
  }
  std::swap(two[0], two[1]);
  Bitmap->SetColorTable(0, 2, two);
}

void TIEBitmap::CopyFromTBitmap(TBitmap* Bitmap)
{
  if (!Bitmap) return;
  CheckNotHeld();
  if (FLocation == ieTBitmap) {
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap;
      FWrapsVclBitmap = false;
    }
    FVclBitmap->Assign(Bitmap);
    NormalizeWhiteFirstTable(FVclBitmap);
    FBitmapWidth = FVclBitmap->Width();
    FBitmapHeight = FVclBitmap->Height();
    if (FVclBitmap->PixelFormat() == pf1bit)
      FFormat = ie1g;
    else if (FVclBitmap->PixelFormat() == pf24bit)
      FFormat = ie24RGB;
    SetBitsFromFormat();
    BuildBitmapScanlines();
    UpdateFromTBitmap();
    FFull = false;
    FitAlphaToImage(FAlphaBitmap.get(), FBitmapWidth, FBitmapHeight);
    return;
  }
  int w = Bitmap->Width(), h = Bitmap->Height();
  // A bitmap without width has rows of no storage: its height is kept, nothing is copied.
  const int rows = w > 0 ? h : 0;
  TPixelFormat pf = Bitmap->PixelFormat();
  auto readPalette = [&](int n) {
    TRGBQuad table[256];
    int got = Bitmap->GetColorTable(0, std::min(n, 256), table);
    for (int i = 0; i < got && i < FPaletteCount; ++i)
      FPalette[static_cast<size_t>(i)] = CreateRGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
  };
  TIEAccessGuard g(this, iedWrite);
  switch (pf) {
  case pf1bit:
  case pf8bit: {
    // A 1-bit bitmap is black and white by its colour table, not by its depth: black-first
    // copies its bits, white-first inverts them, any other pair of colours becomes a palette.
    TRGBQuad two[2] = {};
    const bool oneBit = pf == pf1bit;
    if (oneBit && Bitmap->GetColorTable(0, 2, two) < 2) {
      two[0] = TRGBQuad{0, 0, 0, 0};
      two[1] = TRGBQuad{255, 255, 255, 0};
    }
    auto is = [](const TRGBQuad& q, uint8_t v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
    const bool blackFirst = oneBit && is(two[0], 0) && is(two[1], 255);
    const bool whiteFirst = oneBit && is(two[0], 255) && is(two[1], 0);
    const bool mono = blackFirst || whiteFirst;
    Allocate(w, h, mono ? ie1g : ie8p);
    if (!mono) readPalette(oneBit ? 2 : 256);
    int len = std::min(FRowBytes, Bitmap->RowBytes());
    for (int y = 0; y < rows; ++y) {
      const auto* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
      uint8_t* d = OutRow(y);
      if (oneBit && !mono) {
        for (int x = 0; x < w; ++x)
          d[x] = GetBit(s, x);
      } else {
        std::memcpy(d, s, static_cast<size_t>(len));
        if (whiteFirst)
          for (int i = 0; i < len; ++i)
            d[i] = static_cast<uint8_t>(~d[i]);
      }
    }
    break;
  }
  case pf4bit:
    Allocate(w, h, ie8p);
    readPalette(16);
    for (int y = 0; y < rows; ++y) {
      const auto* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
      uint8_t* d = OutRow(y);
      for (int x = 0; x < w; ++x)
        d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
    }
    break;
  case pf15bit:
  case pf16bit:
    Allocate(w, h, ie24RGB);
    for (int y = 0; y < rows; ++y) {
      const auto* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
      uint8_t* d = OutRow(y);
      for (int x = 0; x < w; ++x) {
        unsigned v = IEGet16LE(s + 2 * x);
        uint8_t r, gr, b;
        if (pf == pf15bit) {
          r = static_cast<uint8_t>(((v >> 10) & 31) << 3);
          gr = static_cast<uint8_t>(((v >> 5) & 31) << 3);
        } else {
          r = static_cast<uint8_t>((v >> 11) << 3);
          gr = static_cast<uint8_t>(((v >> 5) & 63) << 2);
        }
        b = static_cast<uint8_t>((v & 31) << 3);
        d[3 * x] = b;
        d[3 * x + 1] = gr;
        d[3 * x + 2] = r;
      }
    }
    break;
  case pf24bit:
    Allocate(w, h, ie24RGB);
    for (int y = 0; y < rows; ++y)
      std::memcpy(OutRow(y), Bitmap->ScanLine(y),
                  static_cast<size_t>(std::min(FRowBytes, Bitmap->RowBytes())));
    break;
  case pf32bit:
  case pfDevice: // the platform's device format is 32 bits per pixel
    Allocate(w, h, ie24RGB);
    for (int y = 0; y < rows; ++y) {
      const auto* s = static_cast<const uint8_t*>(Bitmap->ScanLine(y));
      uint8_t* d = OutRow(y);
      for (int x = 0; x < w; ++x)
        std::memcpy(d + 3 * x, s + 4 * x, 3);
    }
    break;
  default:
    return;
  }
  ReleaseScanLineMap();
  FFull = false;
}

// ---- dimensions -------------------------------------------------------------------------------

void TIEBitmap::SetWidth(int Value)
{
  ChangeDimension(Value, FLocation == ieTBitmap ? GetHeight() : FBitmapHeight);
}

void TIEBitmap::SetHeight(int Value)
{
  ChangeDimension(FLocation == ieTBitmap ? GetWidth() : FBitmapWidth, Value);
}

void TIEBitmap::ChangeDimension(int NewWidth, int NewHeight)
{
  UpdateFromTBitmap();
  if (NewWidth == FBitmapWidth && NewHeight == FBitmapHeight) return;
  CheckNotHeld();
  CheckImageSize(NewWidth, NewHeight, FFormat, FLocation == ieTBitmap ? 32 : FBitAlignment);
  if (FAlphaBitmap) FAlphaBitmap->ChangeDimension(NewWidth, NewHeight);
  if (FLocation == ieTBitmap) {
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap;
      FWrapsVclBitmap = false;
      FVclBitmap->SetPixelFormat(FFormat == ie1g                        ? pf1bit
                                 : (FFormat == ie8p || FFormat == ie8g) ? pf8bit
                                                                        : pf24bit);
    }
    FVclBitmap->SetSize(NewWidth, NewHeight);
    FBitmapWidth = FVclBitmap->Width();
    FBitmapHeight = FVclBitmap->Height();
    SetBitsFromFormat();
    BuildBitmapScanlines();
    return;
  }
  const bool hadPixels = FBitmapWidth > 0 && FBitmapHeight > 0;
  const bool hasPixels = NewWidth > 0 && NewHeight > 0;
  if (FFormat != ienull && (hadPixels || hasPixels)) {
    // Re-allocated at the new size, the overlapping rows copied; palette and alpha channel
    // stay. A dimension of 0 takes the pixels and their row length with it, so a later size
    // never walks the old block. Rows held through GetRow go back into the file first.
    FreeAllMaps();
    auto tmp = NewTemporary();
    SwitchTo(tmp.get());
    try {
      Allocate(NewWidth, NewHeight, tmp->FFormat);
      if (hadPixels && hasPixels) CopyRowsFrom(tmp.get());
    } catch (...) {
      tmp->SwitchTo(this);
      throw;
    }
    CopyPaletteFrom(tmp.get());
    FAlphaBitmap = std::move(tmp->FAlphaBitmap);
    FFull = false;
    return;
  }
  FBitmapWidth = NewWidth;
  FBitmapHeight = NewHeight;
  SetBitsFromFormat();
}

void TIEBitmap::SetBitAlignment(int Value)
{
  if (Value <= 0 || Value % 8 != 0)
    throw EInvalidOperation(FormatMsg("Row alignment %d is not a positive multiple of 8 bits", Value));
  if (Value == FBitAlignment || FLocation != ieMemory) return;
  CheckNotHeld();
  auto tmp = NewTemporary();
  SwitchTo(tmp.get());
  FBitAlignment = Value;
  try {
    Allocate(tmp->FBitmapWidth, tmp->FBitmapHeight, tmp->FFormat);
    CopyRowsFrom(tmp.get());
  } catch (...) {
    tmp->SwitchTo(this); // the old alignment comes back with the image
    throw;
  }
  CopyPaletteFrom(tmp.get());
  FAlphaBitmap = std::move(tmp->FAlphaBitmap);
  FFull = tmp->FFull;
}

void TIEBitmap::Resize(int NewWidth, int NewHeight, int Background, int AlphaBackground, TIEHAlign HorizAlign,
                       TIEVAlign VertAlign)
{
  CheckNotHeld();
  UpdateFromTBitmap();
  CheckImageSize(NewWidth, NewHeight, FFormat, FLocation == ieTBitmap ? 32 : FBitAlignment);
  CheckStorageFor(NewWidth, NewHeight, FFormat, FLocation == ieTBitmap ? 32 : FBitAlignment, FMinFileSize);
  int W = FBitmapWidth, H = FBitmapHeight;
  auto before = [&](TIEBitmap* b, int bg) {
    if (NewWidth < W) {
      if (HorizAlign == iehCenter)
        b->MoveRegion((W - NewWidth) / 2, 0, (W - NewWidth) / 2 + NewWidth - 1, H - 1, 0, 0, bg);
      else if (HorizAlign == iehRight)
        b->MoveRegion(W - NewWidth, 0, W - 1, H - 1, 0, 0, bg);
    }
    if (NewHeight < H) {
      if (VertAlign == ievCenter)
        b->MoveRegion(0, (H - NewHeight) / 2, W - 1, (H - NewHeight) / 2 + NewHeight - 1, 0, 0, bg);
      else if (VertAlign == ievBottom)
        b->MoveRegion(0, H - NewHeight, W - 1, H - 1, 0, 0, bg);
    }
  };
  auto after = [&](TIEBitmap* b, int bg) {
    if (W < NewWidth) {
      b->FillRect(W, 0, NewWidth - 1, NewHeight - 1, bg);
      if (HorizAlign == iehCenter)
        b->MoveRegion(0, 0, W - 1, H - 1, (NewWidth - W) / 2, 0, bg);
      else if (HorizAlign == iehRight)
        b->MoveRegion(0, 0, W - 1, H - 1, NewWidth - W, 0, bg);
    }
    if (H < NewHeight) {
      b->FillRect(0, H, NewWidth - 1, NewHeight - 1, bg);
      if (VertAlign == ievCenter)
        b->MoveRegion(0, 0, NewWidth - 1, H - 1, 0, (NewHeight - H) / 2, bg);
      else if (VertAlign == ievBottom)
        b->MoveRegion(0, 0, NewWidth - 1, H - 1, 0, NewHeight - H, bg);
    }
  };
  before(this, Background);
  if (FAlphaBitmap) before(FAlphaBitmap.get(), AlphaBackground);
  SetWidth(NewWidth);
  SetHeight(NewHeight);
  after(this, Background);
  if (FAlphaBitmap) after(FAlphaBitmap.get(), AlphaBackground);
}

void TIEBitmap::MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, int Background)
{
  UpdateFromTBitmap();
  // Only the part inside the image is carried; a temporary larger than the image would bring
  // back pixels that were never set.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, FBitmapWidth - 1);
  y2 = std::min(y2, FBitmapHeight - 1);
  // In 64 bits: corners at opposite ends of the int range.
  const int64_t wide = int64_t(x2) - x1 + 1, high = int64_t(y2) - y1 + 1;
  if (wide <= 0 || high <= 0 || FFormat == ienull) return;
  const int w = int(wide), h = int(high);
  auto tmp = NewTemporary();
  tmp->Allocate(w, h, FFormat);
  CopyRectTo(tmp.get(), x1, y1, 0, 0, w, h);
  FillRect(x1, y1, x2, y2, Background);
  tmp->CopyRectTo(this, 0, 0, DstX, DstY, w, h);
}

// ---- pixels -----------------------------------------------------------------------------------

bool TIEBitmap::GetPixels_ie1g(int x, int y)
{
  return GetBit(Row(y), x);
}

void TIEBitmap::SetPixels_ie1g(int x, int y, bool Value)
{
  SetBit(Row(y), x, Value);
  if (!Value) FFull = false;
}

uint8_t TIEBitmap::GetPixels_ie8(int x, int y)
{
  return Row(y)[x];
}

void TIEBitmap::SetPixels_ie8(int x, int y, uint8_t Value)
{
  Row(y)[x] = Value;
  if (Value != 255) FFull = false;
}

uint16_t TIEBitmap::GetPixels_ie16g(int x, int y)
{
  uint16_t v;
  std::memcpy(&v, Row(y) + 2 * static_cast<size_t>(x), 2);
  return v;
}

void TIEBitmap::SetPixels_ie16g(int x, int y, uint16_t Value)
{
  std::memcpy(Row(y) + 2 * static_cast<size_t>(x), &Value, 2);
  if (Value != 65535) FFull = false;
}

float TIEBitmap::GetPixels_ie32f(int x, int y)
{
  float v;
  std::memcpy(&v, Row(y) + 4 * static_cast<size_t>(x), 4);
  return v;
}

void TIEBitmap::SetPixels_ie32f(int x, int y, float Value)
{
  std::memcpy(Row(y) + 4 * static_cast<size_t>(x), &Value, 4);
  if (Value < 1.0f) FFull = false;
}

TCMYK TIEBitmap::GetPixels_ieCMYK(int x, int y)
{
  TCMYK v;
  std::memcpy(&v, Row(y) + 4 * static_cast<size_t>(x), 4);
  return v;
}

void TIEBitmap::SetPixels_ieCMYK(int x, int y, TCMYK Value)
{
  std::memcpy(Row(y) + 4 * static_cast<size_t>(x), &Value, 4);
}

TCIELab TIEBitmap::GetPixels_ieCIELab(int x, int y)
{
  TCIELab v;
  std::memcpy(&v, Row(y) + 3 * static_cast<size_t>(x), 3);
  return v;
}

void TIEBitmap::SetPixels_ieCIELab(int x, int y, TCIELab Value)
{
  std::memcpy(Row(y) + 3 * static_cast<size_t>(x), &Value, 3);
}

TRGB TIEBitmap::GetPixels_ie24RGB(int x, int y)
{
  TRGB v;
  std::memcpy(&v, Row(y) + 3 * static_cast<size_t>(x), 3);
  return v;
}

void TIEBitmap::SetPixels_ie24RGB(int x, int y, TRGB Value)
{
  std::memcpy(Row(y) + 3 * static_cast<size_t>(x), &Value, 3);
  if (!(Value.r == 255 && Value.g == 255 && Value.b == 255)) FFull = false;
}

TRGB48 TIEBitmap::GetPixels_ie48RGB(int x, int y)
{
  TRGB48 v;
  std::memcpy(&v, Row(y) + 6 * static_cast<size_t>(x), 6);
  return v;
}

void TIEBitmap::SetPixels_ie48RGB(int x, int y, TRGB48 Value)
{
  std::memcpy(Row(y) + 6 * static_cast<size_t>(x), &Value, 6);
  if (!(Value.r == 65535 && Value.g == 65535 && Value.b == 65535)) FFull = false;
}

TRGB* TIEBitmap::GetPPixels_ie24RGB(int x, int y)
{
  return reinterpret_cast<TRGB*>(Row(y) + 3 * static_cast<size_t>(x));
}

TRGB48* TIEBitmap::GetPPixels_ie48RGB(int x, int y)
{
  return reinterpret_cast<TRGB48*>(Row(y) + 6 * static_cast<size_t>(x));
}

TRGB TIEBitmap::GetPixels(int x, int y)
{
  auto gray = [](int v) {
    return CreateRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
  };
  switch (GetPixelFormat()) {
  case ie1g:
    return gray(GetPixels_ie1g(x, y) ? 255 : 0);
  case ie8p:
    return GetPalette(GetPixels_ie8(x, y));
  case ie8g:
    return gray(GetPixels_ie8(x, y));
  case ie16g:
    return gray(GetPixels_ie16g(x, y) >> 8);
  case ie24RGB:
    return GetPixels_ie24RGB(x, y);
  case ie32f:
    return gray(static_cast<int>(SafeTrunc(GetPixels_ie32f(x, y) * 255.0) & 0xFF));
  case ieCMYK:
    return IECMYK2RGB(GetPixels_ieCMYK(x, y));
  case ie48RGB: {
    TRGB48 p = GetPixels_ie48RGB(x, y);
    return CreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8),
                     static_cast<uint8_t>(p.b >> 8));
  }
  case ieCIELab:
    return IECIELAB2RGB(GetPixels_ieCIELab(x, y));
  default:
    return TRGB{0, 0, 0};
  }
}

// ---- filling ----------------------------------------------------------------------------------

// One pattern of the columns x1..x2 is built once and copied into every row. A whole-image
// fill writes whole rows (padding included), so a file-located image is written without being
// read first.
void TIEBitmap::FillRows(int x1, int y1, int x2, int y2, double Value, bool WholeImage)
{
  int64_t t = SafeTrunc(Value);
  TIEPixelFormat f = FFormat;
  std::vector<uint8_t> pattern;
  size_t offset = 0;
  auto colour = [&] { return TColor2TRGB(static_cast<TColor>(static_cast<uint32_t>(t))); };
  auto repeat = [&](const void* px, int size) {
    pattern.resize(static_cast<size_t>(x2 - x1 + 1) * static_cast<size_t>(size));
    for (size_t i = 0; i < pattern.size(); i += static_cast<size_t>(size))
      std::memcpy(pattern.data() + i, px, static_cast<size_t>(size));
    offset = static_cast<size_t>(x1) * static_cast<size_t>(size);
  };
  switch (f) {
  case ie1g:
  case ie8p:
  case ie8g:
    break;
  case ie16g: {
    uint16_t v = static_cast<uint16_t>(t);
    repeat(&v, 2);
    break;
  }
  case ie24RGB: {
    TRGB c = colour();
    repeat(&c, 3);
    break;
  }
  case ie32f: {
    float v = WholeImage ? ToSingle(Value) : ToSingle(std::trunc(Value));
    if (std::isnan(Value)) v = NAN;
    repeat(&v, 4);
    break;
  }
  case ieCMYK: {
    TCMYK c = IERGB2CMYK(colour());
    repeat(&c, 4);
    break;
  }
  case ie48RGB: {
    TRGB c = colour();
    TRGB48 p{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
             static_cast<uint16_t>(c.b * 257)};
    repeat(&p, 6);
    break;
  }
  case ieCIELab: {
    TCIELab c = IERGB2CIELAB(colour());
    repeat(&c, 3);
    break;
  }
  default:
    return;
  }
  uint8_t byte = f == ie1g ? (t != 0 ? 255 : 0) : static_cast<uint8_t>(t);
  bool wholeRows = WholeImage && FDataAccess & iedWrite;
  if (wholeRows && FLocation == ieFile && FTempStore->IsAllocated()) {
    // A whole file-located image: the rows are one run of the file, written in large pieces.
    std::vector<uint8_t> row(static_cast<size_t>(FRowBytes), 0);
    if (f == ie1g || f == ie8p || f == ie8g)
      std::memset(row.data(), byte, row.size());
    else
      std::memcpy(row.data(), pattern.data(), pattern.size());
    int perChunk = std::max(1, (1 << 20) / std::max(FRowBytes, 1));
    std::vector<uint8_t> chunk(static_cast<size_t>(perChunk) * row.size());
    for (int i = 0; i < perChunk; ++i)
      std::memcpy(chunk.data() + static_cast<size_t>(i) * row.size(), row.data(), row.size());
    ReleaseScanLineMap(); // held rows stay held, and are written back when freed
    for (int y = 0; y < FBitmapHeight; y += perChunk) {
      int n = std::min(perChunk, FBitmapHeight - y);
      FTempStore->WriteAt(static_cast<int64_t>(y) * FRowBytes, chunk.data(),
                          static_cast<int64_t>(n) * FRowBytes);
    }
    return;
  }
  TIEAccessGuard g(this, FDataAccess);
  for (int y = y1; y <= y2; ++y) {
    uint8_t* r = Row(y);
    if (f == ie1g && !WholeImage) {
      for (int x = x1; x <= x2; ++x)
        SetBit(r, x, t != 0);
    } else if (f == ie1g || f == ie8p || f == ie8g) {
      if (WholeImage)
        std::memset(r, byte, static_cast<size_t>(FRowBytes));
      else
        std::memset(r + x1, byte, static_cast<size_t>(x2 - x1 + 1));
    } else {
      std::memcpy(r + offset, pattern.data(), pattern.size());
      if (WholeImage && FLocation == ieFile)
        std::memset(r + pattern.size(), 0, static_cast<size_t>(FRowBytes) - pattern.size());
    }
  }
  ReleaseScanLineMap();
}

void TIEBitmap::Fill(double Value)
{
  UpdateFromTBitmap();
  if (FFormat == ienull || FBitmapWidth <= 0 || FBitmapHeight <= 0) return;
  FillRows(0, 0, FBitmapWidth - 1, FBitmapHeight - 1, Value, true);
  int64_t t = SafeTrunc(Value);
  TRGB c = TColor2TRGB(static_cast<TColor>(static_cast<uint32_t>(t)));
  bool white = c.r == 255 && c.g == 255 && c.b == 255;
  switch (FFormat) {
  case ie1g:
    FFull = t != 0;
    break;
  case ie8p:
  case ie8g:
    FFull = (t & 0xFF) == 255;
    break;
  case ie16g:
    FFull = (t & 0xFFFF) == 65535;
    break;
  case ie32f:
    FFull = Value == 1.0;
    break;
  default:
    FFull = white;
    break;
  }
}

void TIEBitmap::FillRect(int x1, int y1, int x2, int y2, double Value)
{
  UpdateFromTBitmap();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, FBitmapWidth - 1);
  y2 = std::min(y2, FBitmapHeight - 1);
  if (x1 > x2 || y1 > y2 || FFormat == ienull) return;
  FillRows(x1, y1, x2, y2, Value, false);
}

bool TIEBitmap::IsGrayScale()
{
  TIEPixelFormat f = GetPixelFormat();
  if (f == ie8p) {
    for (int i = 0; i < FPaletteCount; ++i) {
      const TRGB& c = FPalette[static_cast<size_t>(i)];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  if (f != ie24RGB) return true;
  TIEAccessGuard g(this, iedRead);
  bool gray = true;
  for (int y = 0; y < FBitmapHeight && gray; ++y) {
    const uint8_t* r = Row(y);
    for (int x = 0; x < FBitmapWidth; ++x, r += 3)
      if (r[0] != r[1] || r[1] != r[2]) {
        gray = false;
        break;
      }
  }
  ReleaseScanLineMap();
  return gray;
}
