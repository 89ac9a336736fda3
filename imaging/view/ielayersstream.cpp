// The layers stream: writing every layer of a view and reading them back (layout in
// ielayersstream.h).
#include "imaging/view/ielayersstream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iedefs.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iezlib.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
constexpr char kMagic[13] = {'V', 'A', 'V', 'E', 'V', 'O', 'D', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int kHeaderSize = 25;
// The smallest record (version 1 and 2): 36 bytes of settings and the 8-byte image offset.
constexpr int kMinRecordSize = 44;
// A name or a user-data block longer than this is taken for damage, not data.
constexpr int64_t kMaxBlock = int64_t(1) << 28;

void Put(TStream* S, const void* p, int64_t n)
{
  S->WriteBuffer(p, n);
}
void PutU8(TStream* S, bool v)
{
  uint8_t b = v ? 1 : 0;
  Put(S, &b, 1);
}
void PutByte(TStream* S, uint8_t b)
{
  Put(S, &b, 1);
}
void PutI32(TStream* S, int32_t v)
{
  IEWriteInt32LE(S, v);
}
void PutI64(TStream* S, int64_t v)
{
  uint8_t b[8];
  IEPut64LE(b, static_cast<uint64_t>(v));
  Put(S, b, 8);
}
void PutF64(TStream* S, double v)
{
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutI64(S, static_cast<int64_t>(u));
}

std::string CutShort(const char* What)
{
  return std::string("Layers stream: ") + What + " is cut short";
}

// Fields read one by one, each raising EReadError with the field's name when the stream ends.
class TRecordReader
{
public:
  explicit TRecordReader(TStream* S) : FS(S) {}
  void Bytes(void* p, int64_t n, const char* What)
  {
    if (FS->Read(p, n) != n) throw EReadError(CutShort(What));
  }
  uint8_t Byte(const char* What)
  {
    uint8_t b;
    Bytes(&b, 1, What);
    return b;
  }
  bool Flag(const char* What) { return Byte(What) != 0; }
  int32_t I32(const char* What)
  {
    return IEReadInt32LE(FS, [What] { return CutShort(What); });
  }
  int64_t I64(const char* What)
  {
    uint8_t b[8];
    Bytes(b, 8, What);
    return static_cast<int64_t>(IEGet64LE(b));
  }
  double F64(const char* What)
  {
    uint64_t u = static_cast<uint64_t>(I64(What));
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  // An enumeration byte, refused when it names no value.
  uint8_t Enum(const char* What, int Count)
  {
    uint8_t b = Byte(What);
    if (b >= Count)
      throw EReadError(std::string("Layers stream: ") + What + " " + std::to_string(b) + " is not below " +
                       std::to_string(Count));
    return b;
  }

private:
  TStream* FS;
};

void WriteRecord(TStream* S, const TIELayer& l)
{
  PutU8(S, l.Visible);
  PutU8(S, l.VisibleBox);
  PutI32(S, l.Transparency);
  PutI32(S, l.PosX);
  PutI32(S, l.PosY);
  PutU8(S, l.Cropped);
  PutU8(S, l.Locked);
  PutU8(S, l.Magnification.Enabled);
  PutF64(S, l.Magnification.Rate);
  PutByte(S, l.Magnification.Style);
  PutByte(S, l.Magnification.Source);
  PutByte(S, l.Operation);
  PutI32(S, l.Width);
  PutI32(S, l.Height);
  PutByte(S, l.ResampleFilter);
  PutU8(S, l.UseResampleFilter);
  PutI32(S, static_cast<int32_t>(l.Name.size()));
  Put(S, l.Name.data(), static_cast<int64_t>(l.Name.size()));
  const int32_t udl = l.UserData ? std::max(l.UserDataLen, 0) : 0;
  PutI32(S, udl);
  Put(S, l.UserData, udl);
  PutU8(S, l.IsMask);
  PutU8(S, l.Selectable);
  PutU8(S, l.DrawOuter);
}

// Reads one record of the given version into l; returns the image offset.
int64_t ReadRecord(TStream* S, int Version, TIELayer& l)
{
  TRecordReader r(S);
  l.Visible = r.Flag("Visible");
  l.VisibleBox = r.Flag("VisibleBox");
  l.Transparency = std::clamp(r.I32("Transparency"), 0, 255);
  l.PosX = r.I32("PosX");
  l.PosY = r.I32("PosY");
  l.Cropped = r.Flag("Cropped");
  l.Locked = r.Flag("Locked");
  l.Magnification.Enabled = r.Flag("magnifier Enabled");
  // Any rate the field can hold, as the view's own callers set it: below 1 (or not a number) the
  // layer shows no magnifier, and a huge one a magnifier of no area.
  l.Magnification.Rate = r.F64("magnifier Rate");
  l.Magnification.Style = static_cast<TIEMagnifyStyle>(r.Enum("magnifier Style", 2));
  if (Version >= 3) l.Magnification.Source = static_cast<TIEMagnifySource>(r.Enum("magnifier Source", 2));
  l.Operation = static_cast<TIERenderOperation>(r.Enum("Operation", ielLuminosity + 1));
  // Any display size the view holds is written, so any is read back: a negative one is the
  // caller's (drawn nowhere, as before the save), not damage.
  l.Width = r.I32("Width");
  l.Height = r.I32("Height");
  if (Version >= 3) {
    l.ResampleFilter = static_cast<TResampleFilter>(r.Enum("ResampleFilter", rfProjectWB + 1));
    l.UseResampleFilter = r.Flag("UseResampleFilter");
    std::vector<uint8_t> block;
    int32_t n = r.I32("Name length");
    IEReadBlock(S, block, n, kMaxBlock, "Layers stream: Name length");
    l.Name.assign(block.begin(), block.end());
    n = r.I32("UserDataLen");
    IEReadBlock(S, block, n, kMaxBlock, "Layers stream: UserDataLen");
    if (l.UserDataLen > 0) std::free(l.UserData);
    l.UserData = nullptr;
    l.UserDataLen = 0;
    if (n > 0) {
      l.UserData = std::malloc(static_cast<size_t>(n));
      if (!l.UserData)
        throw EOutOfMemory("Layers stream: no memory for " + std::to_string(n) + " bytes of user data");
      std::memcpy(l.UserData, block.data(), static_cast<size_t>(n));
      l.UserDataLen = n;
    }
    l.IsMask = r.Flag("IsMask");
  }
  if (Version >= 4) l.Selectable = r.Flag("Selectable");
  if (Version >= 6) l.DrawOuter = r.Flag("DrawOuter");
  l.ClientAreaBox = TRect{0, 0, 0, 0};
  return r.I64("image offset");
}

// The most bytes a raw dump whose header is in Head (at least its first 75 + 3N bytes, else
// the whole dump) can hold; -1 when the header cannot be read yet.
int64_t RawDumpBound(const std::vector<uint8_t>& Head)
{
  if (Head.size() < 20) return -1;
  int32_t n = IEGetInt32LE(&Head[16]);
  if (n < 0 || n > 256) return 0;
  size_t at = 20 + 3 * static_cast<size_t>(n);
  if (Head.size() < at + 55) return -1;
  int64_t w = IEGetInt32LE(&Head[at]), h = IEGetInt32LE(&Head[at + 4]);
  int32_t align = IEGetInt32LE(&Head[at + 51]);
  if (w < 0 || h < 0 || w > INT32_MAX / 64) return 0;
  // 48 bits per pixel at most; any alignment up to 1024 bits pads a row by 128 bytes at most.
  const int64_t row = w * 6 + 128 + std::max<int64_t>(0, std::min<int64_t>(align, 1024) / 8);
  const int64_t alphaRow = w + 128;
  return 80 + 3 * int64_t(n) + h * (row + alphaRow);
}

// Inflates Length bytes of S into the dump of a raw image and loads it into Dest.
void ReadRawImage(TStream* S, int32_t Length, TIEBitmap* Dest)
{
  const int64_t remaining = IEKnownRemaining(S);
  if (Length < 0 || (remaining >= 0 && Length > remaining))
    throw EReadError("Layers stream: image length " + std::to_string(Length) + " is beyond the stream's " +
                     std::to_string(remaining) + " bytes");
  TMemoryStream packed;
  if (Length > 0 && packed.CopyFrom(S, Length) != Length)
    throw EReadError("Layers stream: image of " + std::to_string(Length) + " bytes is cut short");
  packed.SetPosition(0);
  TZDecompressionStream z(&packed);
  std::vector<uint8_t> dump;
  int64_t bound = -1;
  uint8_t chunk[65536];
  for (;;) {
    int64_t got = z.Read(chunk, sizeof chunk);
    if (got <= 0) break;
    dump.insert(dump.end(), chunk, chunk + got);
    if (bound < 0) bound = RawDumpBound(dump);
    if (bound >= 0 && static_cast<int64_t>(dump.size()) > bound)
      throw EReadError("Layers stream: image inflates past the " + std::to_string(bound) +
                       " bytes its header allows");
  }
  if (!Dest->LoadRAWFromBufferOrStream(dump.data(), static_cast<int64_t>(dump.size()), nullptr))
    throw EReadError("Layers stream: image is not a raw image dump");
}

// What a read layer's pixels take, its alpha channel included.
int64_t LayerBytes(TIEBitmap* B)
{
  const int64_t h = B->GetHeight();
  int64_t n = int64_t(B->GetRowLen()) * h;
  if (B->GetHasAlphaChannel()) n += int64_t(B->GetWidth()) * h;
  return n;
}

// Room is what the layers' budget has left: an image whose header alone says it cannot fit is
// refused before it is decoded, as a reader's own floor lets a few bytes claim tens of megabytes.
// Its least size: a bit a pixel for two colours, else three bytes (converted), or its samples'
// bytes within one to three (native: its own format, a sample format of more than 24 bits may
// still come as 24-bit).
void ReadFormattedImage(TStream* S, int32_t Format, bool Native, TIEBitmap* Dest, int64_t Room, int32_t Index)
{
  // A component of its own, always synchronous: the stream is read here and now, and the
  // view's own component may be busy in a worker of its own.
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(Dest);
  io.SetNativePixelFormat(Native);
  const int64_t at = S->Position();
  io.ParamsFromStreamFormat(S, Format);
  if (!io.Aborting) {
    const TIOParamsVals* p = io.Params();
    if (IELeastDecodedBytes(p->WIDTH, p->HEIGHT, p->BITSPERSAMPLE, p->SAMPLESPERPIXEL, Native) > Room)
      throw EReadError("Layers stream: the " + std::to_string(p->WIDTH) + " x " + std::to_string(p->HEIGHT) +
                       " image of layer " + std::to_string(Index) +
                       " takes the layers past the bytes a stream of this size can hold");
  }
  S->SetPosition(at);
  io.LoadFromStreamFormat(S, Format);
  if (io.Aborting)
    throw EReadError("Layers stream: image in format " + std::to_string(Format) + " cannot be read");
}
} // namespace

bool IEReadLayersStream(TStream* S, TVavevOdView* Owner, const TIELayer* Template, bool NativePixelFormat,
                        std::vector<std::unique_ptr<TIELayer>>& Layers)
{
  Layers.clear();
  uint8_t head[kHeaderSize];
  if (!S || S->Read(head, kHeaderSize) != kHeaderSize || std::memcmp(head, kMagic, 13) != 0) return false;
  const int32_t version = std::min(IEGetInt32LE(head + 13), IELAYERS_STREAM_VERSION);
  if (version < 1) return false;
  const int32_t format = IEGetInt32LE(head + 17);
  const int32_t count = IEGetInt32LE(head + 21);
  if (count < 1) return true;
  const int64_t remaining = IEKnownRemaining(S);
  if (remaining >= 0 && int64_t(count) * kMinRecordSize > remaining)
    throw EReadError("Layers stream: " + std::to_string(count) + " layers do not fit in the stream's " +
                     std::to_string(remaining) + " bytes");
  try {
    // The images follow the records, each after the previous one: a record may not point into
    // the records or at an image already read (one small image shared by every record cost a
    // full decode per layer).
    int64_t firstImage = -1, imageEnd = 0;
    // Each reader bounds its own image by its bytes, with a floor (64 MB for a TIFF of a few
    // bytes): forty such images in 7 KB took gigabytes. The layers together may take the larger
    // of that floor and 2048 bytes for every byte of the stream (deflate's best is 1032).
    constexpr int64_t kFloor = int64_t(64) << 20, kRatio = 2048;
    const int64_t budget = std::max(kFloor, kRatio * std::clamp<int64_t>(S->Size(), 0, INT64_MAX / kRatio));
    int64_t taken = 0;
    for (int32_t i = 0; i < count; ++i) {
      auto layer = std::make_unique<TIELayer>(Owner, nullptr, false);
      if (i == 0) {
        if (Template) {
          // Settings only: the bitmap comes from the stream.
          TIEBitmap* keep = layer->ReleaseBitmap();
          layer->Assign(const_cast<TIELayer*>(Template));
          layer->SetBitmap(keep, true);
          // The template's user data stays the template's.
          layer->UserData = nullptr;
          layer->UserDataLen = 0;
        } else {
          layer->VisibleBox = false;
          layer->Locked = true;
        }
      }
      const int64_t offset = ReadRecord(S, version, *layer);
      const int64_t next = S->Position();
      const int64_t size = S->Size();
      if (offset < 0 || offset > size)
        throw EReadError("Layers stream: image offset " + std::to_string(offset) + " of layer " +
                         std::to_string(i) + " lies outside the stream's " + std::to_string(size) + " bytes");
      if (firstImage >= 0 && next > firstImage)
        throw EReadError("Layers stream: the record of layer " + std::to_string(i) +
                         " overlaps the images, which begin at byte " + std::to_string(firstImage));
      if (offset < std::max(next, imageEnd))
        throw EReadError("Layers stream: image offset " + std::to_string(offset) + " of layer " +
                         std::to_string(i) + " is not after the records and the images before it (byte " +
                         std::to_string(std::max(next, imageEnd)) + ")");
      if (firstImage < 0) firstImage = offset;
      S->SetPosition(offset);
      if (format == -1) {
        const int32_t length = TRecordReader(S).I32("image length");
        ReadRawImage(S, length, layer->Bitmap());
        imageEnd = offset + 4 + std::max<int64_t>(length, 0);
      } else {
        ReadFormattedImage(S, format, NativePixelFormat || layer->IsMask, layer->Bitmap(), budget - taken, i);
        // A reader may stop short of its image's end, never before its first byte.
        imageEnd = std::max(offset + 1, std::min(S->Position(), size));
      }
      taken += LayerBytes(layer->Bitmap());
      if (taken > budget)
        throw EReadError("Layers stream: layer " + std::to_string(i) + " takes the layers past the " +
                         std::to_string(budget) + " bytes a stream of this size can hold");
      S->SetPosition(next);
      Layers.push_back(std::move(layer));
    }
  } catch (...) {
    Layers.clear();
    throw;
  }
  return true;
}

// ---- the view's side -----------------------------------------------------------------------

void TVavevOdView::LayersSaveToStream(TStream* Stream, int ImageFormat)
{
  if (!Stream) throw EStreamError("Layers stream: no stream to write to");
  const int remembered = FLayersCurrent;
  if (ImageFormat == 1) ImageFormat = 8;
  Put(Stream, kMagic, 13);
  PutI32(Stream, IELAYERS_STREAM_VERSION);
  PutI32(Stream, ImageFormat);
  PutI32(Stream, LayersCount());
  std::vector<int64_t> places;
  for (auto& l : FLayers) {
    WriteRecord(Stream, *l);
    places.push_back(Stream->Position());
    PutI64(Stream, 0);
  }
  TVavevOdIO* io = ImageFormat == -1 ? nullptr : GetVavevOdIO();
  // The bytes must be in the stream before the next offset is written: no worker may write
  // them later. A load or save already running in a worker finishes first.
  const bool async = io && io->AsyncMode;
  if (io) {
    io->WaitThreads(false);
    io->AsyncMode = false;
  }
  bool switched = false;
  // The component saves the view's current image: each layer is shown to it in turn, directly
  // (a layer that cannot be selected must still be the one saved), and the current layer is
  // given back however the loop ends.
  auto show = [this](int Index) {
    FLayersCurrent = Index;
    FIEBitmap = CurrentLayer()->Bitmap();
    FBitmap = FIEBitmap->Location() == ieTBitmap ? FIEBitmap->GetVclBitmap() : nullptr;
    CallBitmapChangeEvents();
  };
  // A progress handler may free the view, and its I/O component with it.
  const auto life = Life();
  struct TRestore
  {
    std::function<void()> Undo;
    ~TRestore() { Undo(); }
  } restore{[&] {
    if (life.expired()) return;
    if (io) io->AsyncMode = async;
    if (switched) show(remembered);
  }};
  for (int i = 0; i < LayersCount(); ++i) {
    const int64_t p = Stream->Position();
    Stream->SetPosition(places[static_cast<size_t>(i)]);
    PutI64(Stream, p);
    Stream->SetPosition(p);
    TIEBitmap* b = FLayers[static_cast<size_t>(i)]->Bitmap();
    if (ImageFormat == -1) {
      TMemoryStream packed;
      {
        TZCompressionStream z(&packed, zcDefault);
        b->SaveRAWToBufferOrStream(nullptr, &z);
        z.Finish();
      }
      if (packed.Size() > INT32_MAX)
        throw EWriteError("Layers stream: layer " + std::to_string(i) + " deflates to more than 2 GiB");
      PutI32(Stream, static_cast<int32_t>(packed.Size()));
      packed.SetPosition(0);
      Stream->CopyFrom(&packed, packed.Size());
    } else {
      show(i);
      switched = true;
      TIOParamsVals* p = io->Params();
      const TIEPixelFormat pf = b->GetPixelFormat();
      p->BITSPERSAMPLE = pf == ie1g ? 1 : 8;
      p->SAMPLESPERPIXEL = (pf == ie1g || pf == ie8g) ? 1 : 3;
      io->SaveToStream(Stream, ImageFormat);
      if (life.expired())
        throw EWriteError("Layers stream: the view was freed while layer " + std::to_string(i) +
                          " was written");
      if (io->Aborting)
        throw EWriteError("Layers stream: layer " + std::to_string(i) + " cannot be written in format " +
                          std::to_string(ImageFormat));
    }
    Stream->Seek(0, soEnd);
  }
}

bool TVavevOdView::LayersLoadFromStream(TStream* Stream)
{
  std::vector<std::unique_ptr<TIELayer>> layers;
  const bool native = FVavevOdIO ? FVavevOdIO->GetNativePixelFormat() : false;
  // Everything is read before the view changes: a damaged stream leaves the layers as they were.
  if (!IEReadLayersStream(Stream, this, FLayers[0].get(), native, layers)) return false;
  if (FVavevOdIO) FVavevOdIO->WaitThreads(false);
  if (layers.empty()) {
    // No layers in the stream: only the layers above the image go.
    FLayers.resize(1);
  } else {
    // Layer 0 stays the same object with the same bitmap (the I/O component, a navigator and
    // the legacy platform bitmap hold on to it): it takes the read settings and pixels.
    TIELayer* base = FLayers[0].get();
    TIELayer* read = layers[0].get();
    if (base->UserDataLen > 0) std::free(base->UserData);
    base->UserData = nullptr;
    base->UserDataLen = 0;
    base->Assign(read);
    // An image of no pixels is not assigned into a platform bitmap (it keeps the image it had):
    // the stored one still takes its place, with its size.
    TIEBitmap* stored = read->Bitmap();
    if (stored->IsEmpty() && (base->Bitmap()->GetWidth() != stored->GetWidth() ||
                              base->Bitmap()->GetHeight() != stored->GetHeight()))
      base->Bitmap()->Allocate(stored->GetWidth(), stored->GetHeight(), stored->GetPixelFormat());
    base->UserData = read->UserData;
    base->UserDataLen = read->UserDataLen;
    read->UserData = nullptr;
    read->UserDataLen = 0;
    layers[0] = std::move(FLayers[0]);
    FLayers = std::move(layers);
  }
  FLayersCurrent = -1;
  SetLayersCurrent(LayersCount() - 1);
  return true;
}

void TVavevOdView::LayersSaveToFile(const std::string& FileName, int ImageFormat)
{
  // The new file replaces the old one only once it is whole.
  TReplacingFileStream f(FileName);
  LayersSaveToStream(&f, ImageFormat);
  f.Commit();
}

bool TVavevOdView::LayersLoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return LayersLoadFromStream(&f);
}
