// The picture framework: graphics, their registry by extension, and the picture holder.
#include "platform/graphics/graphic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/graphics/canvas.h"
#include "platform/rtl/byteorder.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- TGraphic ----

void TGraphic::SetTransparent(bool Value)
{
  // Setting the value it already has does nothing, so OnChange fires and the modified flag is set
  // just for real changes.
  if (Value != FTransparent) {
    FTransparent = Value;
    Changed(this);
  }
}

void TGraphic::Changed(TObject*)
{
  // The flag is set before the handler runs, so a handler that asks Modified() already sees true.
  // The sender passed in is ignored, and handlers receive the graphic itself.
  FModified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

void TGraphic::SaveToFile(const std::string& FileName)
{
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  // Reached only when SaveToStream returned normally; an exception there skips the commit.
  f.Commit();
}

// ---- Packed DIBs ----

namespace {

// Appends V's low Bytes bytes (2 or 4), little-endian.
void PutLE(std::vector<uint8_t>& D, uint32_t V, int Bytes)
{
  uint8_t b[4];
  // All four bytes are stored lowest first, so the first Bytes of them are the low part: V = 24
  // with Bytes = 2 appends 18 00 in hex.
  StoreLE32(b, V);
  D.insert(D.end(), b, b + Bytes);
}

} // namespace

void BitmapToClipboardDIB(TBitmap* Bitmap, TClipboardData& Data)
{
  const int bits = Bitmap->BitCount();
  // The table is written with all 2^bits entries, black where the bitmap has fewer. A 4-bit bitmap
  // gets 16 entries, or 64 bytes, so its pixels start at offset 104.
  const int colours = bits <= 8 ? 1 << bits : 0;
  const uint32_t image = uint32_t(Bitmap->RowBytes()) * uint32_t(Bitmap->Height());
  Data.clear();
  PutLE(Data, 40, 4);
  PutLE(Data, uint32_t(Bitmap->Width()), 4);
  PutLE(Data, uint32_t(Bitmap->Height()), 4);
  PutLE(Data, 1, 2);
  PutLE(Data, uint32_t(bits), 2);
  PutLE(Data, 0, 4); // BI_RGB
  PutLE(Data, image, 4);
  PutLE(Data, 0, 4);
  PutLE(Data, 0, 4);
  PutLE(Data, uint32_t(colours), 4);
  PutLE(Data, 0, 4);
  for (int i = 0; i < colours; i++) {
    const TRGBQuad q = i < Bitmap->ColorTableSize() ? Bitmap->ColorTable()[i] : TRGBQuad{0, 0, 0, 0};
    Data.insert(Data.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
  }
  // The bitmap already stores its rows bottom-up, which is what the positive height in the header
  // means, so the block is copied whole.
  if (image > 0) Data.insert(Data.end(), Bitmap->Bits(), Bitmap->Bits() + image);
}

void BitmapFromClipboardDIB(TBitmap* Bitmap, const TClipboardData& Data)
{
  const auto bad = [] { throw EInvalidGraphic("The clipboard holds no valid bitmap"); };
  // The fixed header fields below are read without further checks, so this test must come first.
  if (Data.size() < 40) bad();
  const uint8_t* d = Data.data();
  const uint32_t head = LoadLE32(d);
  const int32_t w = int32_t(LoadLE32(d + 4)), h = int32_t(LoadLE32(d + 8));
  const int bits = int(LoadLE16(d + 14));
  const uint32_t compression = LoadLE32(d + 16);
  uint32_t used = LoadLE32(d + 32);
  // INT32_MIN is refused because its row count, 2^31, does not fit the int that SetSize takes.
  if (head < 40 || head > Data.size() || w <= 0 || h == 0 || h == INT32_MIN || compression != 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    bad();
  // A count of zero means a full table; a count too large for the depth is cut to the same size.
  if (bits <= 8 && (used == 0 || used > (1u << bits))) used = 1u << bits;
  if (bits > 8) used = 0;
  const uint64_t rowBytes = uint64_t(DIBRowBytes(w, bits));
  const uint64_t rows = uint64_t(h < 0 ? -int64_t(h) : h);
  const uint64_t table = uint64_t(head) + 4 * uint64_t(used);
  // The table is tested first so that the subtraction cannot wrap. An 8-bit 10 x 4 block with a
  // 40-byte header and a count of 0 has its table end at 40 + 1024 = 1064, then needs 4 rows of 12
  // bytes, 1112 bytes in all.
  if (table > Data.size() || rowBytes * rows > Data.size() - table) bad();
  // Everything is built in a local bitmap, so an exception before the final Assign leaves the
  // caller's bitmap untouched.
  TBitmap b;
  b.SetPixelFormat(bits == 1    ? pf1bit
                   : bits == 4  ? pf4bit
                   : bits == 8  ? pf8bit
                   : bits == 24 ? pf24bit
                                : pf32bit);
  b.SetSize(w, int(rows));
  std::vector<TRGBQuad> colours(used);
  for (uint32_t i = 0; i < used; i++) {
    const uint8_t* q = d + head + 4 * i;
    colours[i] = TRGBQuad{q[0], q[1], q[2], 0};
  }
  // SetColorTable only overwrites entries that exist, so the pixel format, which creates the
  // default table, has to be set earlier. Entries past the count keep their defaults.
  if (used > 0) b.SetColorTable(0, int(used), colours.data());
  const uint8_t* px = d + table;
  for (uint64_t r = 0; r < rows; r++) {
    // Bottom-up unless the height is negative.
    const int y = h > 0 ? int(rows - 1 - r) : int(r);
    std::memcpy(b.ScanLine(y), px + r * rowBytes,
                size_t(std::min<uint64_t>(rowBytes, uint64_t(b.RowBytes()))));
  }
  Bitmap->Assign(&b);
}

// ---- Registry ----

namespace {

std::mutex gRegistryLock;
std::vector<TFileFormat>& Registry()
{
  // Built on first use, so registrations made during static initialisation find a live list.
  // Callers hold gRegistryLock while they use it.
  static std::vector<TFileFormat> formats;
  return formats;
}

} // namespace

std::string GraphicExtensionOf(const std::string& FileName)
{
  const std::string ext = ExtractFileExtLower(FileName);
  return ext.empty() ? ext : ext.substr(1);
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicClass GraphicClass)
{
  std::lock_guard<std::mutex> lock(gRegistryLock);
  // Lookup takes the first match, so inserting at the front lets a later registration hide an
  // earlier one.
  Registry().insert(Registry().begin(), TFileFormat{Extension, Description, GraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass)
{
  std::lock_guard<std::mutex> lock(gRegistryLock);
  auto& r = Registry();
  // Removes each extension registered for the class; an older registration it was hiding then
  // answers again.
  r.erase(std::remove_if(r.begin(), r.end(),
                         [&](const TFileFormat& f) { return f.GraphicClass == GraphicClass; }),
          r.end());
}

TGraphicClass TPicture::GraphicClassOfExtension(const std::string& Extension)
{
  std::string ext = LowerCase(Extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::lock_guard<std::mutex> lock(gRegistryLock);
  for (const TFileFormat& f : Registry())
    if (LowerCase(f.Extension) == ext) return f.GraphicClass;
  return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
  std::lock_guard<std::mutex> lock(gRegistryLock);
  // Returns a copy, which the caller can walk without the lock.
  return Registry();
}

// ---- TPicture ----

TPicture::~TPicture() = default;

void TPicture::Changed()
{
  if (OnChange) OnChange(this);
}

void TPicture::Take(std::unique_ptr<TGraphic> Graphic)
{
  // The picture holds a graphic or a bitmap, not both, so taking one drops the other. The handler
  // captures this picture and is attached after the graphic was filled, so listeners get a single
  // notice from here.
  FGraphic = std::move(Graphic);
  FBitmap.reset();
  if (FGraphic) FGraphic->OnChange = [this](TObject*) { Changed(); };
  Changed();
}

void TPicture::SetGraphic(TGraphic* Value)
{
  if (Value == nullptr) {
    FGraphic.reset();
    FBitmap.reset();
    Changed();
    return;
  }
  // The copy is complete before the old graphic is released, so Value may be the graphic already
  // held, and a failing Assign changes nothing.
  std::unique_ptr<TGraphic> copy(Value->ClassType()->Create());
  copy->Assign(Value);
  Take(std::move(copy));
}

TBitmap* TPicture::Bitmap()
{
  // Even a caller that only wants to look loses the held graphic here. The returned bitmap stays
  // owned by the picture.
  if (FGraphic) {
    FGraphic.reset();
    FBitmap.reset();
  }
  if (!FBitmap) {
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->OnChange = [this](TObject*) { Changed(); };
  }
  return FBitmap.get();
}

int TPicture::Width()
{
  // Asks the held object directly, since Bitmap() would discard a graphic or create a bitmap.
  if (FGraphic) return FGraphic->GetWidth();
  return FBitmap ? FBitmap->Width() : 0;
}

int TPicture::Height()
{
  if (FGraphic) return FGraphic->GetHeight();
  return FBitmap ? FBitmap->Height() : 0;
}

void TPicture::LoadFromFile(const std::string& FileName)
{
  const std::string ext = GraphicExtensionOf(FileName);
  TGraphicClass cls = GraphicClassOfExtension(ext);
  if (cls == nullptr) throw EInvalidGraphic(FormatMsg("Unknown picture file extension (.%s)", ext.c_str()));
  // The file is read into a fresh instance, and Take runs only after that succeeds, so a failed
  // load keeps the old picture.
  std::unique_ptr<TGraphic> g(cls->Create());
  g->LoadFromFile(FileName);
  Take(std::move(g));
}

void TPicture::SaveToFile(const std::string& FileName)
{
  // A picture holding a plain bitmap also takes the throwing branch.
  if (FGraphic)
    FGraphic->SaveToFile(FileName);
  else
    throw EInvalidGraphicOperation(
        FormatMsg("Cannot save %s: the picture holds no graphic", FileName.c_str()));
}

void TPicture::Assign(TPersistent* Source)
{
  if (Source == nullptr) {
    SetGraphic(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(Source)) {
    // Copies whichever kind the source holds, reading its fields because calling Bitmap() on the
    // source would alter it.
    if (p->FGraphic)
      SetGraphic(p->FGraphic.get());
    else if (p->FBitmap)
      Bitmap()->Assign(p->FBitmap.get());
    else
      SetGraphic(nullptr);
  } else if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(g);
  } else if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    Bitmap()->Assign(b);
  } else {
    TPersistent::Assign(Source);
  }
}
