// TPNGObject: loading and saving the chunk list, drawing, transparency, palette, pixels, the
// platform bitmap and clipboard exchanges, and the registration with the picture framework.
#include "imaging/formats/pngimage.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/iereadcheck.h"
#include "imaging/core/iestartup.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// The eight bytes that open a PNG stream. LoadFromStream compares them before it reads any chunk,
// and SaveToStream writes them first.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Compares exactly four bytes, so S must hold at least four characters. Case counts, because PNG
// gives the letter case of a chunk name a meaning.
bool NameIs(const TChunkName& N, const char* S)
{
  return std::memcmp(N.data(), S, 4) == 0;
}

} // namespace

// The chunk list only stores the owner pointer here. Both gamma tables are zeroed by their
// initialisers, so they must be filled before use, or every sample would map to 0.
TPNGObject::TPNGObject() : FChunkList(this)
{
  InitializeGamma();
}

// The chunks hold a pointer back to this object, so they are freed here while its members still
// exist. The cached palette is a system handle that no member destructor would release.
TPNGObject::~TPNGObject()
{
  ClearChunks();
  ReleasePalette();
}

// Turns a kind code into its own exception type, so callers can catch one failure apart from the
// rest. It never returns, which lets GetHeader end on it without a return value. peError and
// unknown codes become a plain EPngError.
void TPNGObject::RaiseError(int ExceptionClass, const char* Text)
{
  switch (ExceptionClass) {
  case peUnexpectedEnd:
    throw EPngUnexpectedEnd(Text);
  case peInvalidCRC:
    throw EPngInvalidCRC(Text);
  case peInvalidIHDR:
    throw EPngInvalidIHDR(Text);
  case peMissingMultipleIDAT:
    throw EPNGMissingMultipleIDAT(Text);
  case peZLIBError:
    throw EPNGZLIBError(Text);
  case peInvalidPalette:
    throw EPNGInvalidPalette(Text);
  case peInvalidFileHeader:
    throw EPNGInvalidFileHeader(Text);
  case peIHDRNotFirst:
    throw EPNGIHDRNotFirst(Text);
  case peSizeExceeds:
    throw EPNGSizeExceeds(Text);
  case peUnknownCriticalChunk:
    throw EPNGUnknownCriticalChunk(Text);
  case peUnknownCompression:
    throw EPNGUnknownCompression(Text);
  case peUnknownInterlace:
    throw EPNGUnknownInterlace(Text);
  case peNoImageData:
    throw EPNGNoImageData(Text);
  case peCouldNotLoadResource:
    throw EPNGCouldNotLoadResource(Text);
  case peOutMemory:
    throw EPNGOutMemory(Text);
  case peCannotChangeTransparent:
    throw EPNGCannotChangeTransparent(Text);
  case peHeaderNotPresent:
    throw EPNGHeaderNotPresent(Text);
  default:
    throw EPngError(Text);
  }
}

// Sets both tables to the identity, so sample 200 displays as 200 and maps back to 200.
void TPNGObject::InitializeGamma()
{
  for (int i = 0; i < 256; i++)
    GammaTable[size_t(i)] = InverseGamma[size_t(i)] = uint8_t(i);
}

// Clearing the pointer after the delete makes a second call harmless and tells GetPalette to build
// a fresh palette from the current colours.
void TPNGObject::ReleasePalette()
{
  if (FTempPalette != nullptr) DeleteObject(FTempPalette);
  FTempPalette = nullptr;
}

// The gamma tables are reset together with the chunks, so that the tables of one image do not
// carry over into the next.
void TPNGObject::ClearChunks()
{
  FChunkList.Clear();
  InitializeGamma();
}

// Raises when there is no usable image, so callers need no null test. Those that must tolerate an
// empty picture ask HeaderPresent first.
TChunkIHDR* TPNGObject::GetHeader()
{
  if (HeaderPresent()) return static_cast<TChunkIHDR*>(FChunkList.Item(0));
  RaiseError(peHeaderNotPresent, _EPNGHeaderNotPresentText);
}

// An empty list gives a null Item(0), which the cast passes on as null. A header without a bitmap
// also counts as absent, so true means that the pixels can be reached too.
bool TPNGObject::HeaderPresent()
{
  auto* h = dynamic_cast<TChunkIHDR*>(FChunkList.Item(0));
  return h != nullptr && h->ImageHandle() != nullptr;
}

int TPNGObject::GetWidth()
{
  return HeaderPresent() ? int(GetHeader()->Width) : 0;
}
int TPNGObject::GetHeight()
{
  return HeaderPresent() ? int(GetHeader()->Height) : 0;
}
// The size comes from the header and cannot be set from outside, so both setters raise whatever
// the value. AssignHandle is the way to bring in an image of another size.
void TPNGObject::SetWidth(int)
{
  throw EPngError(_EPNGCannotChangeSizeText);
}
void TPNGObject::SetHeight(int)
{
  throw EPngError(_EPNGCannotChangeSizeText);
}

// ---- Loading and saving ----

void TPNGObject::LoadFromStream(TStream* Stream)
{
  // All state of the former image goes before the first byte is read, so a load that fails does
  // not leave the old picture in place.
  ClearChunks();
  ReleasePalette();
  TextsCompressed = TextsInflated = 0;
  uint8_t sig[8];
  if (Stream->Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0)
    RaiseError(peInvalidFileHeader, _EPNGInvalidFileHeaderText);
  bool hasIdat = false;
  for (;;) {
    uint8_t head[8];
    const int64_t got = Stream->Read(head, 8);
    // The loop ends normally only at IEND, so a stream that stops earlier, even exactly between
    // two chunks, is an error.
    if (got != 8) RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
    const uint32_t size = IEGet32BE(head);
    const TChunkName name{char(head[4]), char(head[5]), char(head[6]), char(head[7])};
    if (FChunkList.Count() == 0 && !NameIs(name, "IHDR")) RaiseError(peIHDRNotFirst, _EPNGIHDRNotFirstText);
    if (FChunkList.Count() > 0 && NameIs(name, "IHDR"))
      RaiseError(peInvalidIHDR, _EPNGInvalidIHDRText); // a second header would replace the image
    // Image data is decoded once, by the first IDAT together with those directly after it. An IDAT
    // met later in the loop must not start a second decode over the finished image.
    if (NameIs(name, "cHRM") || (NameIs(name, "IDAT") && hasIdat)) {
      // Passed over, but its CRC is still checked.
      TChunk skipped(this);
      skipped.LoadFromStream(Stream, name, size);
      continue;
    }
    // Measured again for every chunk, after its eight header bytes, so that the chunk's loader
    // knows how much the stream can still supply.
    SourceRemaining = IEKnownRemaining(Stream);
    std::unique_ptr<TChunk> chunk(CreateChunkByName(this, name));
    // A plain TChunk means that no class is registered for the name. Bit 0x20 of the first letter
    // is its lower-case bit: clear, as in "IDAT", marks a chunk the image cannot be read without,
    // while set, as in "tEXt", allows it to be kept undecoded.
    if (chunk->ClassType() == TChunk::StaticClass() && (head[4] & 0x20) == 0)
      RaiseError(peUnknownCriticalChunk, _EPNGUnknownCriticalChunkText);
    // Kept only once loaded, so a header that failed never stands for an image.
    chunk->LoadFromStream(Stream, name, size);
    // From here the list owns the chunk. Until the release, the unique_ptr frees it if its load
    // throws.
    FChunkList.Add(static_cast<void*>(chunk.release()));
    hasIdat |= NameIs(name, "IDAT");
    if (NameIs(name, "IEND")) break;
  }
  if (!hasIdat) RaiseError(peNoImageData, _EPNGNoImageDataText);
  Changed(this);
}

void TPNGObject::SaveToStream(TStream* Stream)
{
  // Chunks are written in list order, so the list itself must hold a valid PNG order: header
  // first, palette before image data, end chunk last.
  Stream->WriteBuffer(kSignature, 8);
  for (int i = 0; i < FChunkList.Count(); i++)
    FChunkList.Item(i)->SaveToStream(Stream);
}

void TPNGObject::LoadFromResourceName(HINSTANCE Instance, const std::string& Name)
{
  // Declared outside the try block so that only a missing resource is translated. Errors in the
  // PNG data itself come from LoadFromStream with their own types.
  std::unique_ptr<TResourceStream> s;
  try {
    s = std::make_unique<TResourceStream>(Instance, Name, RT_RCDATA);
  } catch (const EResNotFound&) {
    RaiseError(peCouldNotLoadResource, _EPNGCouldNotLoadResourceText);
  }
  LoadFromStream(s.get());
}

void TPNGObject::LoadFromResourceID(HINSTANCE Instance, int ResID)
{
  // A name made of "#" and decimal digits is the Windows form for a numeric resource, so ID 101 is
  // looked up as "#101".
  LoadFromResourceName(Instance, '#' + std::to_string(ResID));
}

// ---- Copies ----

void TPNGObject::AssignPNG(TPNGObject* Source)
{
  // Settings and gamma tables are copied along with the chunks, because the copied pixels already
  // have the source's gamma applied and saving needs the matching reverse table.
  InterlaceMethod = Source->InterlaceMethod;
  FMaxIdatSize = Source->FMaxIdatSize;
  CompressionLevel = Source->CompressionLevel;
  Filters = Source->Filters;
  GammaTable = Source->GammaTable;
  InverseGamma = Source->InverseGamma;
  FChunkList.Clear();
  ReleasePalette();
  for (int i = 0; i < Source->FChunkList.Count(); i++) {
    TChunk* s = Source->FChunkList.Item(i);
    // Creating through the source chunk's class gives the same derived type with this object as
    // its owner. Its contents follow in Assign, once the new chunk is in the list and can find its
    // header there.
    std::unique_ptr<TChunk> c(s->ClassType()->Create(this));
    FChunkList.Add(c.get());
    c.release()->Assign(s);
  }
  Changed(this);
}

void TPNGObject::Assign(TPersistent* Source)
{
  // Without this test AssignPNG would clear the very list it is about to copy.
  if (Source == this) return;
  if (auto* p = dynamic_cast<TPNGObject*>(Source)) {
    AssignPNG(p);
  } else if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    AssignHandle(b, b->Transparent, ColorToRGB(b->TransparentColor));
  } else {
    TGraphic::Assign(Source);
  }
}

void TPNGObject::AssignTo(TPersistent* Dest)
{
  // Handled before the bitmap case so that a PNG target receives all chunks, with texts and alpha,
  // and not just the pixels.
  if (auto* p = dynamic_cast<TPNGObject*>(Dest)) {
    p->AssignPNG(this);
    return;
  }
  auto* b = dynamic_cast<TBitmap*>(Dest);
  if (b == nullptr || !HeaderPresent()) {
    TGraphic::AssignTo(Dest);
    return;
  }
  TChunkIHDR* h = GetHeader();
  const int bits = h->BitsPerPixel();
  // The bitmap takes the depth in which the header holds the image, so rows can be copied byte for
  // byte without converting pixels.
  b->SetPixelFormat(bits == 1 ? pf1bit : bits == 4 ? pf4bit : bits == 8 ? pf8bit : pf24bit);
  b->SetSize(int(h->Width), int(h->Height));
  if (h->HasPalette()) b->SetColorTable(0, 1 << bits, h->Palette());
  // The two row lengths may differ in padding, and the smaller one keeps the copy inside both
  // buffers.
  const size_t bytes = size_t(std::min(b->RowBytes(), h->RowSize()));
  for (uint32_t y = 0; y < h->Height; y++)
    std::memcpy(b->ScanLine(int(y)), h->ImageHandle()->ScanLine(int(y)), bytes);
  // A bitmap can express one transparent colour only. With partial transparency the flag stays off
  // and the alpha values are not carried over.
  b->Transparent = GetTransparencyMode() == ptmBit;
  if (b->Transparent) b->TransparentColor = GetTransparentColor();
  b->Modified();
}

void TPNGObject::AssignHandle(TBitmap* Handle, bool Transparent, TColor TransparentColor)
{
  const int bits = Handle->BitCount();
  // 16 bits and more arrive as 24-bit rows.
  TBitmap converted;
  TBitmap* src = Handle;
  // Depths below 16 keep their palette and 24-bit rows already fit, so only the others, such as 16
  // or 32 bits, need the converted copy. The caller's bitmap is not altered.
  if (bits >= 16 && bits != 24) {
    converted.Assign(Handle);
    converted.SetPixelFormat(pf24bit);
    src = &converted;
  }
  FChunkList.Clear();
  InitializeGamma();
  ReleasePalette();
  auto* h = new TChunkIHDR(this);
  // The list stores void pointers and Item casts them back to TChunk, so the pointer has to be a
  // TChunk pointer when it goes in.
  FChunkList.Add(static_cast<TChunk*>(h));
  h->Width = uint32_t(Handle->Width());
  // A bitmap height can be negative to mark top-down rows, while the PNG header holds a plain
  // count.
  h->Height = uint32_t(std::abs(Handle->Height()));
  // An 8-bit source gives depth 8 with colour type 3 (palette). A 32-bit source gives depth 8 with
  // colour type 2, three samples per pixel.
  h->BitDepth = uint8_t(bits < 16 ? bits : 8);
  h->ColorType = bits < 16 ? 3 : 2;
  h->CompressionMethod = 0;
  h->FilterMethod = 0;
  h->InterlaceMethod = 0;
  InterlaceMethod = 0;
  // The bitmap is laid out from the header values, so size, depth and colour type must all be set
  // before this call.
  h->PrepareImageData();
  const size_t bytes = size_t(std::min(src->RowBytes(), h->RowSize()));
  for (uint32_t y = 0; y < h->Height; y++)
    std::memcpy(h->ImageHandle()->ScanLine(int(y)), src->ScanLine(int(y)), bytes);
  if (bits < 16) {
    src->GetColorTable(0, 1 << bits, h->Palette());
    // The table was written straight into the header's array, and the bitmap sees those colours
    // only after this call.
    h->SyncPalette();
    std::unique_ptr<TChunk> plte(TChunkPLTE::StaticClass()->Create(this));
    static_cast<TChunkPLTE*>(plte.get())->SetCount(1 << bits);
    // The palette chunk is added before IDAT because PNG requires that order and saving follows
    // the list.
    FChunkList.Add(plte.release());
  }
  FChunkList.Add(static_cast<TChunk*>(new TChunkIDAT(this)));
  FChunkList.Add(static_cast<TChunk*>(new TChunkIEND(this)));
  // Left until the header, image and palette exist, since SetTransparentColor needs the header and
  // works with the finished chunk list.
  if (Transparent) SetTransparentColor(TransparentColor);
  Changed(this);
}

// ---- Transparency ----

TPNGTransparencyMode TPNGObject::GetTransparencyMode()
{
  if (!HeaderPresent()) return ptmNone;
  // Gray and RGB images can name one transparent colour, so a tRNS chunk means ptmBit. A palette
  // image has an alpha per entry and is ptmBit only when the chunk says that one clear entry is
  // enough. Types 4 and 6 are partial even if each pixel is opaque.
  auto* trns = static_cast<TChunktRNS*>(FChunkList.ItemFromClass(TChunktRNS::StaticClass()));
  switch (GetHeader()->ColorType) {
  case 0:
  case 2:
    return trns != nullptr ? ptmBit : ptmNone;
  case 3:
    return trns == nullptr ? ptmNone : trns->BitTransparency() ? ptmBit : ptmPartial;
  case 4:
  case 6:
    return ptmPartial;
  default:
    return ptmNone;
  }
}

TColor TPNGObject::GetTransparentColor()
{
  auto* trns = static_cast<TChunktRNS*>(FChunkList.ItemFromClass(TChunktRNS::StaticClass()));
  // The result 0 is also the value of black, so callers should check GetTransparencyMode before
  // relying on it.
  return trns != nullptr && HeaderPresent() ? trns->GetTransparentColor() : 0;
}

void TPNGObject::SetTransparentColor(TColor Value)
{
  // Raises without an image. Types 4 and 6 are refused because PNG does not allow tRNS beside an
  // alpha channel.
  TChunkIHDR* h = GetHeader();
  if (h->ColorType == 4 || h->ColorType == 6)
    RaiseError(peCannotChangeTransparent, _EPNGCannotChangeTransparentText);
  auto* trns = static_cast<TChunktRNS*>(FChunkList.ItemFromClass(TChunktRNS::StaticClass()));
  // Adding by class lets the list choose the position, which matters because tRNS must come after
  // the palette and before the image data.
  if (trns == nullptr) trns = static_cast<TChunktRNS*>(FChunkList.Add(TChunktRNS::StaticClass()));
  trns->SetTransparentColor(ColorToRGB(Value));
  Changed(this);
}

void TPNGObject::RemoveTransparency()
{
  if (TChunk* trns = FChunkList.ItemFromClass(TChunktRNS::StaticClass())) {
    FChunkList.RemoveChunk(trns);
    Changed(this);
  }
}

void TPNGObject::CreateAlpha()
{
  TChunkIHDR* h = GetHeader();
  // An alpha channel already exists, so a repeated call keeps its values.
  if (h->ColorType == 4 || h->ColorType == 6) return;
  if (h->ColorType == 3) {
    // One alpha entry per palette entry: those the image has keep their value, the new ones are
    // opaque. A tRNS longer than the palette is not valid PNG.
    auto* plte = static_cast<TChunkPLTE*>(FChunkList.ItemFromClass(TChunkPLTE::StaticClass()));
    const int entries = plte != nullptr ? plte->Count() : 1 << std::min<int>(h->BitDepth, 8);
    auto* trns = static_cast<TChunktRNS*>(FChunkList.ItemFromClass(TChunktRNS::StaticClass()));
    int kept = 0;
    if (trns == nullptr)
      trns = static_cast<TChunktRNS*>(FChunkList.Add(TChunktRNS::StaticClass()));
    else
      kept = int(std::min<uint32_t>(trns->DataSize(), 256));
    auto& values = trns->PaletteValues();
    // With 16 palette entries and a tRNS of 3 bytes, entries 0 to 2 keep their alpha and 3 to 255
    // become 255. The chunk data is then resized to 16 bytes.
    std::fill(values.begin() + std::min(kept, entries), values.end(), 255);
    trns->ResizeData(uint32_t(entries));
    int differ = 0, clear = 0;
    for (int i = 0; i < entries; i++) {
      differ += values[size_t(i)] != 255;
      clear += values[size_t(i)] == 0;
    }
    // One transparent colour describes the image only if exactly one entry is not opaque and that
    // entry is fully clear. Alphas 255, 0, 255 qualify; 255, 128, 255 or two zeros do not, nor
    // does a fully opaque table, which therefore draws through the blending path.
    trns->SetBitTransparency(differ == 1 && clear == 1);
    Changed(this);
    return;
  }
  // Gray becomes gray+alpha, RGB becomes RGBA; the pixels stay.
  h->ColorType = h->ColorType == 0 ? 4 : 6;
  if (h->ColorType == 4 && h->BitDepth < 8) {
    // Gray+alpha has 8 or 16 bits: the held levels move to 8 bits through the ramp.
    TBitmap old;
    // Pixels and depth are saved first, because PrepareImageData frees the current bitmap and lays
    // out a new one for the changed header.
    old.Assign(h->ImageHandle());
    const int oldBits = h->BitsPerPixel();
    h->BitDepth = 8;
    h->PrepareImageData();
    for (uint32_t y = 0; y < h->Height; y++) {
      const auto* s = static_cast<const uint8_t*>(old.ScanLine(int(y)));
      auto* d = static_cast<uint8_t*>(h->ImageHandle()->ScanLine(int(y)));
      for (uint32_t x = 0; x < h->Width; x++) {
        const int v = oldBits == 1 ? (s[x >> 3] >> (7 - (x & 7))) & 1 : (s[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
        // Scales the full range of the old depth to 0 to 255. At 4 bits, level 10 becomes 10 * 255
        // / 15 = 170; at 1 bit, level 1 becomes 255.
        d[x] = uint8_t(v * 255 / ((1 << oldBits) - 1));
      }
    }
  }
  // Every pixel starts opaque. The buffer is sized here in every case, since an 8-bit gray or RGB
  // image reaches this line without a new PrepareImageData call.
  h->Alpha().assign(size_t(h->Width) * h->Height, 255);
  if (TChunk* trns = FChunkList.ItemFromClass(TChunktRNS::StaticClass()))
    FChunkList.RemoveChunk(trns); // tRNS is not allowed with an alpha channel
  Changed(this);
}

// ---- Pixels ----

void* TPNGObject::GetScanline(int Index)
{
  // Raises without an image. The index goes to the bitmap as given, so the caller keeps it below
  // the height.
  return GetHeader()->ImageHandle()->ScanLine(Index);
}

uint8_t* TPNGObject::GetAlphaScanline(int Index)
{
  TChunkIHDR* h = GetHeader();
  // Returns null for images without an alpha channel and for rows outside the image, so callers
  // must test the result. A palette image has its alpha in tRNS and gives null too.
  if ((h->ColorType != 4 && h->ColorType != 6) || !h->HasAlpha() || Index < 0 || uint32_t(Index) >= h->Height)
    return nullptr;
  return h->Alpha().data() + size_t(Index) * h->Width;
}

namespace {

// The held sample of pixel X (at the bitmap's bits per pixel).
int HeldSample(const uint8_t* Row, int X, int Bits)
{
  switch (Bits) {
  case 1:
    // The leftmost pixel is in the highest bit. Pixel 10 is in byte 1 at bit 7 - 2 = 5.
    return (Row[X >> 3] >> (7 - (X & 7))) & 1;
  case 4:
    // Two pixels share a byte, the even one in the high half. Pixel 5 is the low half of byte 2.
    return (Row[X >> 1] >> (X & 1 ? 0 : 4)) & 15;
  default:
    return Row[X];
  }
}

// The counterpart of HeldSample with the same bit layout. Below 8 bits it clears only the target
// pixel's bits before setting them, so the neighbours in the byte survive.
void PutSample(uint8_t* Row, int X, int Bits, int V)
{
  switch (Bits) {
  case 1:
    Row[X >> 3] = uint8_t((Row[X >> 3] & ~(1 << (7 - (X & 7)))) | (V & 1) << (7 - (X & 7)));
    break;
  case 4:
    Row[X >> 1] = uint8_t(X & 1 ? (Row[X >> 1] & 0xF0) | (V & 15) : (Row[X >> 1] & 0x0F) | (V & 15) << 4);
    break;
  default:
    Row[X] = uint8_t(V);
    break;
  }
}

} // namespace

TColor TPNGObject::GetPixels(int X, int Y)
{
  if (!HeaderPresent()) return 0;
  TChunkIHDR* h = GetHeader();
  // A point outside the image reads as 0, the same value as a black pixel. The sign is tested
  // first, since the unsigned comparison needs a non-negative number.
  if (X < 0 || Y < 0 || uint32_t(X) >= h->Width || uint32_t(Y) >= h->Height) return 0;
  const auto* row = static_cast<const uint8_t*>(h->ImageHandle()->ScanLine(Y));
  switch (h->ColorType) {
  case 0:
  case 3:
  case 4: {
    // The colour table already holds display values (gamma applied once, on loading).
    const TRGBQuad q = h->Palette()[HeldSample(row, X, h->BitsPerPixel())];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  default: {
    const uint8_t* p = row + 3 * size_t(X);
    // Rows of 24 bits hold blue, green, red, so the bytes are taken in reverse.
    return RGB(p[2], p[1], p[0]);
  }
  }
}

void TPNGObject::SetPixels(int X, int Y, TColor Value)
{
  if (!HeaderPresent()) return;
  TChunkIHDR* h = GetHeader();
  if (X < 0 || Y < 0 || uint32_t(X) >= h->Width || uint32_t(Y) >= h->Height) return;
  // System colour codes become real RGB before their components are compared or stored.
  Value = ColorToRGB(Value);
  auto* row = static_cast<uint8_t*>(h->ImageHandle()->ScanLine(Y));
  switch (h->ColorType) {
  case 0:
  case 3: {
    // The nearest entry of the colour table.
    const int n = 1 << h->BitsPerPixel();
    // Picks the smallest squared distance. Against black and white, RGB(100, 100, 100) gives 30000
    // and 72075, so black is used. The strict comparison lets the lowest index win a tie, and the
    // largest distance, 3 * 255 * 255, fits an int easily.
    int best = 0, bestD = INT32_MAX;
    for (int i = 0; i < n; i++) {
      const TRGBQuad q = h->Palette()[i];
      const int dr = q.rgbRed - GetRValue(Value), dg = q.rgbGreen - GetGValue(Value),
                db = q.rgbBlue - GetBValue(Value);
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestD) best = i, bestD = d;
    }
    PutSample(row, X, h->BitsPerPixel(), best);
    break;
  }
  case 4:
    // One level is held per pixel and it is taken from the red component, which is exact for gray
    // values. The pixel's alpha stays as it was.
    row[X] = GetRValue(Value);
    break;
  default: {
    uint8_t* p = row + 3 * size_t(X);
    p[0] = GetBValue(Value), p[1] = GetGValue(Value), p[2] = GetRValue(Value);
    break;
  }
  }
  Changed(this);
}

// ---- Palette ----

HPALETTE TPNGObject::GetPalette()
{
  if (!HeaderPresent()) return nullptr;
  TChunkIHDR* h = GetHeader();
  if (h->ColorType != 0 && h->ColorType != 3) return nullptr;
  // Built on the first request and then kept. The handle belongs to this object and is deleted by
  // ReleasePalette, so callers must not delete it or hold it across a change of the image.
  if (FTempPalette == nullptr) {
    // LOGPALETTE already contains one entry, so 255 more make room for 256.
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    for (int i = 0; i < 256; i++) {
      const TRGBQuad q = h->Palette()[i];
      lp->palPalEntry[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    FTempPalette = CreatePalette(lp);
  }
  return FTempPalette;
}

void TPNGObject::SetPalette(HPALETTE Value)
{
  if (!HeaderPresent() || Value == nullptr) return;
  TChunkIHDR* h = GetHeader();
  if (h->ColorType != 0 && h->ColorType != 3) return;
  PALETTEENTRY entries[256];
  // The system returns how many entries it delivered. If there are fewer than 256, the later
  // colours keep their old values.
  const int n = GetPaletteEntries(Value, 0, 256, entries);
  for (int i = 0; i < n; i++)
    h->Palette()[i] = TRGBQuad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  h->SyncPalette();
  // The cached handle still has the former colours and must go, or GetPalette would continue to
  // return it.
  ReleasePalette();
  Changed(this);
}

// ---- Texts ----

void TPNGObject::AddtEXt(const std::string& Keyword, const std::string& Text)
{
  // The list creates the chunk and places it by its class, so the text is written in that position
  // on the next save.
  auto* c = static_cast<TChunktEXt*>(FChunkList.Add(TChunktEXt::StaticClass()));
  c->Keyword = Keyword;
  c->Text = Text;
}

void TPNGObject::AddzTXt(const std::string& Keyword, const std::string& Text)
{
  // The text is held uncompressed here, just as for tEXt. The different class decides how the
  // chunk is written.
  auto* c = static_cast<TChunkzTXt*>(FChunkList.Add(TChunkzTXt::StaticClass()));
  c->Keyword = Keyword;
  c->Text = Text;
}

// ---- Drawing ----

void TPNGObject::Draw(TCanvas* ACanvas, const TRect& Rect)
{
  if (!HeaderPresent() || ACanvas == nullptr) return;
  TBitmap* image = GetHeader()->ImageHandle();
  switch (GetTransparencyMode()) {
  case ptmPartial:
    DrawPartialTrans(ACanvas, Rect);
    break;
  case ptmBit:
    // The flag is set on the held bitmap only for this call and then cleared, as that same bitmap
    // is the image's pixel store.
    image->Transparent = true;
    image->TransparentColor = GetTransparentColor();
    ACanvas->StretchDraw(Rect, image);
    image->Transparent = false;
    break;
  default:
    ACanvas->StretchDraw(Rect, image);
    break;
  }
}

// Alpha blending at the image's own size, top-left at the rectangle's corner.
void TPNGObject::DrawPartialTrans(TCanvas* ACanvas, const TRect& Rect)
{
  TChunkIHDR* h = GetHeader();
  TBitmap* dest = ACanvas->Bitmap();
  if (dest == nullptr || dest->Empty()) return;
  const TRect clip = ACanvas->ClipRect();
  // The area drawn is the overlap of image, clip rectangle and target. With Rect.Left = -5 drawing
  // starts at x = 0, and sx = 0 - (-5) = 5 picks the matching image column.
  const int x0 = std::max({Rect.Left, clip.Left, 0}), y0 = std::max({Rect.Top, clip.Top, 0});
  const int x1 = std::min({Rect.Left + int(h->Width), clip.Right, dest->Width()});
  const int y1 = std::min({Rect.Top + int(h->Height), clip.Bottom, dest->Height()});
  if (x0 >= x1 || y0 >= y1) return;
  // Per-entry alpha of a palette image comes from tRNS.
  std::array<uint8_t, 256> entryAlpha;
  // Opaque is the default for images without tRNS. The table is used only where the image has no
  // alpha rows.
  entryAlpha.fill(255);
  if (auto* trns = static_cast<TChunktRNS*>(FChunkList.ItemFromClass(TChunktRNS::StaticClass())))
    entryAlpha = trns->PaletteValues();
  const int bits = h->BitsPerPixel();
  for (int y = y0; y < y1; y++) {
    const int sy = y - Rect.Top;
    const auto* src = static_cast<const uint8_t*>(h->ImageHandle()->ScanLine(sy));
    const uint8_t* alpha = h->HasAlpha() ? h->Alpha().data() + size_t(sy) * h->Width : nullptr;
    for (int x = x0; x < x1; x++) {
      const int sx = x - Rect.Left;
      uint8_t r, g, b, a;
      if (bits == 24) {
        b = src[3 * sx], g = src[3 * sx + 1], r = src[3 * sx + 2];
        // A 24-bit image arrives here only as colour type 6, so its alpha row is expected to
        // exist.
        a = alpha[sx];
      } else {
        const int i = HeldSample(src, sx, bits);
        const TRGBQuad q = h->Palette()[i];
        r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
        a = alpha != nullptr ? alpha[sx] : entryAlpha[size_t(i)];
      }
      // A fully clear pixel leaves the target as it is and saves the read and write.
      if (a == 0) continue;
      const TColor under = dest->GetPixel(x, y);
      // Adding 255 before the shift makes the ends exact without a division: alpha 255 with value
      // 255 gives 65280 >> 8 = 255, not 254. Alpha 128 with 200 over 100 gives 38555 >> 8 = 150.
      const auto mix = [a](int img, int back) { return uint8_t((a * img + (255 - a) * back + 255) >> 8); };
      dest->SetPixel(x, y, RGB(mix(r, GetRValue(under)), mix(g, GetGValue(under)), mix(b, GetBValue(under))));
    }
  }
  dest->Modified();
}

// ---- Clipboard ----

void TPNGObject::SaveToClipboardFormat(uint16_t& AFormat, TClipboardData& AData, HPALETTE& APalette)
{
  // The clipboard gets the picture as drawn, flattened to 24 bits, so neither transparency nor
  // text chunks survive. Without a colour table there is no palette to hand over.
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(GetWidth(), GetHeight());
  Draw(b.Canvas(), TRect{0, 0, GetWidth(), GetHeight()});
  BitmapToClipboardDIB(&b, AData);
  AFormat = CF_DIB;
  APalette = nullptr;
}

void TPNGObject::LoadFromClipboardFormat(uint16_t AFormat, const TClipboardData& AData, HPALETTE)
{
  if (AFormat != CF_DIB) throw EInvalidGraphic("Unsupported clipboard format");
  TBitmap b;
  BitmapFromClipboardDIB(&b, AData);
  // AssignHandle copies the rows into its own bitmap, so the local one may go when the function
  // ends. The new image has no transparency.
  AssignHandle(&b, false, 0);
}

// ---- Registration ----

void IERegisterPNGPicture()
{
  // Chunk classes are registered before the picture class, so a PNG opened through the framework
  // finds its chunk loaders. Without them even IHDR would come out as a plain TChunk and be
  // refused as an unknown critical chunk.
  for (TChunkClass c : {TChunkIEND::StaticClass(), TChunkIHDR::StaticClass(), TChunkIDAT::StaticClass(),
                        TChunkPLTE::StaticClass(), TChunkgAMA::StaticClass(), TChunktRNS::StaticClass(),
                        TChunktIME::StaticClass(), TChunktEXt::StaticClass(), TChunkzTXt::StaticClass()})
    RegisterChunk(c);
  TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", TPNGObject::StaticClass());
}

void IEUnregisterPNGPicture()
{
  // The reverse order of registration: the picture class is withdrawn before the chunk classes
  // that its loading depends on.
  TPicture::UnregisterGraphicClass(TPNGObject::StaticClass());
  UnregisterChunks();
}

// As a static object it is constructed without a call from other code, and it receives the
// register and unregister functions as a pair.
static TIEUnitRegistrar Registrar(IEStepPlatform, 1, "Pngimage", &IERegisterPNGPicture,
                                  &IEUnregisterPNGPicture);
