// The GIF reader (one frame decoded, all counted) and the writer of one-frame files; the
// conversion of a bitmap to palette indexes shared with the frame insertion.
#include "imaging/formats/gif.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/gifframe.h"
#include "imaging/formats/gifinput.h"
#include "imaging/formats/giflzw.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace {

// A colour table of Count entries read as red, green, blue (entries the file lacks stay black).
std::vector<TRGB> ReadColorTable(TIEGIFInput& In, int Count)
{
  std::vector<uint8_t> raw(static_cast<size_t>(Count) * 3, 0);
  In.Read(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<TRGB> table(static_cast<size_t>(Count));
  for (size_t i = 0; i < table.size(); i++) {
    table[i] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
  }
  return table;
}

// What the reader keeps while it walks the blocks.
struct TReadState
{
  std::vector<TRGB> Global;
  uint8_t ScreenPacked = 0;
  uint8_t Control[4] = {0, 0, 0, 0}; // packed byte, delay (2), transparent index
  bool Found = false;
};

// A graphic control extension: its first sub-block's first 4 bytes, whatever its size says, and
// the rest of its sub-blocks skipped.
void ReadControl(TIEGIFInput& In, uint8_t Control[4])
{
  uint8_t size = 0;
  if (!In.ReadByte(size) || size == 0) {
    return;
  }
  uint8_t b[255] = {};
  In.Read(b, size);
  std::memcpy(Control, b, 4);
  In.ReadSubBlocks(nullptr);
}

// The comment sub-blocks, each cut at its first zero byte, as lines.
void ReadComments(TIEGIFInput& In, TStringList* Comments)
{
  for (;;) {
    uint8_t len = 0;
    if (!In.ReadByte(len) || len == 0) {
      return;
    }
    char b[256];
    const int64_t got = In.Read(b, len);
    const std::string line(b, strnlen(b, static_cast<size_t>(got)));
    if (!line.empty()) {
      Comments->Add(line);
    }
    if (got < len) {
      return;
    }
  }
}

// The frame's palette when the file gives none: a gray ramp over the entries the codes can use.
std::vector<TRGB> DefaultPalette(int Count)
{
  std::vector<TRGB> p(static_cast<size_t>(Count));
  for (int i = 0; i < Count; i++) {
    const auto v = static_cast<uint8_t>(Count > 1 ? i * 255 / (Count - 1) : 0);
    p[static_cast<size_t>(i)] = TRGB{v, v, v};
  }
  return p;
}

// Moves the decoded indexes into the bitmap; an index past the colour map is taken as 0, and
// the mask gets 0 where the index is the transparent one.
void StoreFrame(const uint8_t* Index, int W, int H, TIEBitmap* Bitmap, TIOParamsVals& Params, TIEMask* Mask,
                int Transparent)
{
  const int count = Params.COLORMAPCOUNT;
  const TRGB* map = Params.ColorMap.data();
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  if (pf == ie8p) {
    for (int i = 0; i < count && i < 256; i++) {
      Bitmap->SetPalette(i, map[i]);
    }
  }
  for (int y = 0; y < H; y++) {
    const uint8_t* src = Index + size_t(y) * size_t(W);
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    if (pf == ie1g) {
      std::memset(row, 0, static_cast<size_t>((W + 7) / 8));
      for (int x = 0; x < W; x++) {
        if (src[x] == 1) {
          row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
    } else if (pf == ie8p) {
      for (int x = 0; x < W; x++) {
        row[x] = src[x] < count ? src[x] : 0;
      }
    } else {
      auto* rgb = reinterpret_cast<TRGB*>(row);
      for (int x = 0; x < W; x++) {
        rgb[x] = map[src[x] < count ? src[x] : 0];
      }
    }
    if (Mask != nullptr) {
      auto* m = static_cast<uint8_t*>(Mask->GetScanLine(y));
      for (int x = 0; x < W; x++) {
        if (src[x] == Transparent) {
          m[x] = 0;
        }
      }
    }
  }
}

// Decodes the frame whose descriptor (9 bytes) and local table were just read. False leaves the
// block loop (the abort flag is then set).
bool DecodeFrame(TIEGIFInput& In, const uint8_t* Desc, const std::vector<TRGB>& Local, TReadState& St,
                 TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                 std::unique_ptr<TIEMask>& AlphaMask, bool IgnoreTransparency)
{
  Progress.Report(30);
  if (Progress.Aborted()) {
    return false;
  }
  const bool hasLocal = (Desc[8] & 0x80) != 0;
  const int bits = (hasLocal ? (Desc[8] & 7) : (St.ScreenPacked & 7)) + 1;
  const int count = 1 << bits;
  std::vector<TRGB> palette = hasLocal ? Local : St.Global;
  if (palette.empty()) {
    palette = DefaultPalette(count);
  }
  palette.resize(static_cast<size_t>(count), TRGB{0, 0, 0});
  const int transparent = St.Control[3];
  Params.GIF_TRANSPCOLOR = transparent < count ? palette[static_cast<size_t>(transparent)] : TRGB{0, 0, 0};
  const int W = IEGet16LE(Desc + 4), H = IEGet16LE(Desc + 6);
  Params.GIF_XPOS = IEGet16LE(Desc);
  Params.GIF_YPOS = IEGet16LE(Desc + 2);
  Params.WIDTH = W;
  Params.HEIGHT = H;
  Params.GIF_DELAYTIME = IEGet16LE(St.Control + 1);
  Params.GIF_TRANSPARENT = (St.Control[0] & 1) != 0;
  const int disposal = (St.Control[0] >> 2) & 7;
  Params.GIF_Action = disposal <= 3 ? TIEGIFAction(disposal) : ioGIF_None;
  Params.GIF_INTERLACED = (Desc[8] & 0x40) != 0;
  Params.FreeColorMap();
  Params.BITSPERSAMPLE = bits;
  Params.COLORMAPCOUNT = count;
  Params.ColorMap = palette;
  St.Found = true;
  if (Preview) {
    uint8_t m;
    In.ReadByte(m);
    In.ReadSubBlocks(nullptr);
    return true;
  }
  const bool bw = bits == 1 && palette[0] == TRGB{0, 0, 0} && palette[1] == TRGB{255, 255, 255};
  // How much the image data can describe decides what may be allocated for it.
  const int64_t dataAt = In.Position();
  uint8_t m = 0;
  const bool haveCodeSize = In.ReadByte(m);
  int64_t dataLength = 0;
  for (uint8_t len = 0; In.ReadByte(len) && len != 0; In.Skip(len)) {
    dataLength += std::min<int64_t>(len, In.Remaining());
  }
  In.Seek(dataAt);
  const int64_t pixels = int64_t(W) * H;
  // Past what its codes can reach, a frame may still take the readers' 64 MiB floor: about ten
  // bytes a pixel on its way (the indexes, the frame, the composed picture and its alpha).
  constexpr int64_t kFloorPixels = (int64_t(64) << 20) / 10;
  if ((!bw && (W > 65000 || H > 65000) && In.Remaining() < 2000) ||
      pixels > std::max<int64_t>(kFloorPixels, IEGIFLZWMaxPixels(dataLength, m))) {
    Progress.Fail(FormatMsg("GIF: a frame of %d x %d pixels is too large for its %lld bytes of data", W, H,
                            static_cast<long long>(dataLength)));
    return false;
  }
  TGIFLZWDecompFunc decode =
      Params.GIF_LZWDecompFunc != nullptr ? Params.GIF_LZWDecompFunc : DefGIF_LZWDECOMPFUNC;
  // Kept per thread: the frames of an animation are read one call each, and fresh memory costs a
  // page fault per page. Pixels no code reaches read as index 0. The frame takes the kept buffer
  // for itself while it runs: a load started from its progress event finds none and makes its
  // own, instead of writing its indexes into this frame's.
  thread_local std::vector<uint8_t> kept;
  std::vector<uint8_t> index;
  index.swap(kept);
  struct TGiveBack
  {
    std::vector<uint8_t>& V;
    std::vector<uint8_t>& Kept;
    ~TGiveBack()
    {
      if (V.capacity() <= (size_t(16) << 20) && V.capacity() > Kept.capacity()) Kept.swap(V);
    }
  } giveBack{index, kept};
  try {
    index.assign(static_cast<size_t>(std::max<int64_t>(pixels, 1)), 0);
  } catch (const std::bad_alloc&) {
    Progress.Fail(FormatMsg("GIF: not enough memory for a frame of %d x %d pixels", W, H));
    return false;
  }
  if (decode == nullptr) {
    Progress.Fail("GIF: no LZW decoder is available");
    return false;
  }
  In.Sync();
  decode(In.Stream(), H, W, Params.GIF_INTERLACED, index.data());
  In.Reload();
  // A decoder that consumed nothing refused the data; only a stream that ends here is short.
  if (In.Position() == dataAt) {
    if (!haveCodeSize)
      Progress.Fail("GIF: the file ends before the frame's image data");
    else if (m < 2 || m > kGIFMaxMinCodeSize)
      Progress.Fail(
          FormatMsg("GIF: the frame's LZW minimum code size %d is not 2 to %d", m, kGIFMaxMinCodeSize));
    else
      Progress.Fail("GIF: the frame's LZW image data is damaged and cannot be decoded");
    return false;
  }
  Progress.Report(70);
  if (Progress.Aborted()) {
    return false;
  }
  Bitmap->Allocate(W, H, bw ? ie1g : Params.ISNATIVEPIXELFORMAT ? ie8p : ie24RGB);
  TIEMask* mask = nullptr;
  if (!IgnoreTransparency && !Params.GIF_TRANSPARENT) {
    AlphaMask.reset(); // an opaque frame: the mask would be full, and a full mask is dropped
  } else if (!IgnoreTransparency) {
    if (!AlphaMask) {
      AlphaMask = std::make_unique<TIEMask>();
    }
    AlphaMask->AllocateBits(W, H, 8);
    AlphaMask->Fill(255);
    mask = AlphaMask.get();
  }
  if (pixels > 0) {
    StoreFrame(index.data(), W, H, Bitmap, Params, Params.GIF_TRANSPARENT ? mask : nullptr, transparent);
  }
  if (mask != nullptr) {
    mask->SyncFull();
    if (mask->Full() || pixels == 0) {
      AlphaMask.reset();
    }
  }
  return true;
}

} // namespace

namespace {

// The logical screen: the header, the screen descriptor and the global colour table. False when
// the stream holds no GIF.
bool ReadScreen(TIEGIFInput& In, TReadState& St, uint8_t H[13])
{
  if (In.Read(H, 13) < 13 || H[0] != 'G' || H[1] != 'I' || H[2] != 'F') {
    return false;
  }
  St.ScreenPacked = H[10];
  if (H[10] & 0x80) {
    St.Global = ReadColorTable(In, 2 << (H[10] & 7));
  }
  return !In.AtEnd();
}

// What the screen gives every frame's record.
void ScreenToParams(const uint8_t H[13], const TReadState& St, TIOParamsVals& Params)
{
  Params.GIF_VERSION.assign(reinterpret_cast<const char*>(H), strnlen(reinterpret_cast<const char*>(H), 6));
  Params.GIF_VERSION.push_back('\0');
  Params.GIF_WINWIDTH = IEGet16LE(H + 6);
  Params.GIF_WINHEIGHT = IEGet16LE(H + 8);
  Params.GIF_RATIO = H[12];
  Params.SetDpiX(gDefaultDPIX);
  Params.SetDpiY(gDefaultDPIY);
  Params.SAMPLESPERPIXEL = 1;
  if (H[11] < St.Global.size()) {
    Params.GIF_BACKGROUND = St.Global[H[11]];
  }
}

// Passes over an image descriptor's local table and data.
void SkipImage(TIEGIFInput& In, const uint8_t Desc[9])
{
  if (Desc[8] & 0x80) {
    In.Skip(int64_t(6) << (Desc[8] & 7));
  }
  uint8_t m;
  In.ReadByte(m);
  In.ReadSubBlocks(nullptr);
}

// Walks the blocks from the stream's position to the trailer or the end of the data: each
// extension's label goes to Extension, which reads its sub-blocks, and each image descriptor to
// Image, which reads or skips its table and data. Either returns false to stop there, and the
// walk then returns true (the stream just after what the visitor read); false when the blocks
// ended. Bytes between blocks that start none are passed over.
template <class TOnExtension, class TOnImage>
bool WalkBlocks(TIEGIFInput& In, TOnExtension&& Extension, TOnImage&& Image)
{
  for (;;) {
    uint8_t b = 0;
    if (!In.ReadByte(b) || b == 0x3B) {
      return false;
    }
    if (b == 0x21) {
      uint8_t label = 0;
      if (!In.ReadByte(label)) {
        return false;
      }
      if (!Extension(label)) {
        return true;
      }
    } else if (b == 0x2C) {
      uint8_t desc[9];
      if (In.Read(desc, 9) < 9) {
        return false;
      }
      if (!Image(desc)) {
        return true;
      }
    }
  }
}

// An extension whose contents the walk does not want.
bool SkipExtension(TIEGIFInput& In)
{
  In.ReadSubBlocks(nullptr);
  return true;
}

} // namespace

void ReadGIFStream(TStream* Stream, TIEBitmap* Bitmap, int32_t& NumFrames, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaMask,
                   bool IgnoreTransparency)
{
  NumFrames = 0;
  Progress.Report(0);
  if (Progress.Aborted()) {
    return;
  }
  TIEGIFInput in(Stream);
  TReadState st;
  const int32_t wanted = Params.GIF_IMAGEINDEX;
  uint8_t h[13];
  const bool screen = ReadScreen(in, st, h);
  if (in.Position() < 13 || h[0] != 'G' || h[1] != 'I' || h[2] != 'F') {
    Progress.Fail("GIF: no GIF header");
    return;
  }
  ScreenToParams(h, st, Params);
  // Each read collects the comments of the whole file afresh.
  Params.GIF_Comments->Clear();
  if (!screen) {
    Progress.Fail("GIF: the file ends inside its header");
  }
  if (!Progress.Aborted()) {
    WalkBlocks(
        in,
        [&](uint8_t Label) {
          if (Label == 0xF9 && NumFrames == wanted) {
            ReadControl(in, st.Control);
          } else if (Label == 0xFE) {
            ReadComments(in, Params.GIF_Comments.get());
          } else {
            in.ReadSubBlocks(nullptr);
          }
          return true;
        },
        [&](const uint8_t* Desc) {
          if (NumFrames == wanted) {
            std::vector<TRGB> local;
            if (Desc[8] & 0x80) {
              local = ReadColorTable(in, 2 << (Desc[8] & 7));
            }
            if (!DecodeFrame(in, Desc, local, st, Bitmap, Params, Progress, Preview, AlphaMask,
                             IgnoreTransparency)) {
              Progress.Abort();
              return false;
            }
          } else {
            SkipImage(in, Desc);
          }
          NumFrames++;
          return !Progress.Aborted();
        });
  }
  Params.SetImageCount(NumFrames);
  if (!st.Found && !Progress.Aborted()) {
    Progress.Fail(FormatMsg("GIF: the file ends before frame %d", wanted));
  }
  in.Sync();
  if (!Progress.Aborted()) {
    Progress.Report(100);
  }
}

struct TIEGIFFrameReader::TState
{
  explicit TState(TStream* Stream) : In(Stream) {}
  TIEGIFInput In;
  TReadState Read;
  uint8_t Screen[13] = {};
  int64_t FirstBlock = 0;
  int32_t Count = 0;
  int32_t Done = 0;
  bool Ended = false;
};

TIEGIFFrameReader::TIEGIFFrameReader(TStream* Stream) : F(std::make_unique<TState>(Stream))
{
  if (!ReadScreen(F->In, F->Read, F->Screen)) {
    F->Ended = true;
    F->Count = -1;
    return;
  }
  F->FirstBlock = F->In.Position();
  // Counted without decoding: the sub-block lengths are all that is read.
  WalkBlocks(
      F->In, [&](uint8_t) { return SkipExtension(F->In); },
      [&](const uint8_t* Desc) {
        SkipImage(F->In, Desc);
        F->Count++;
        return true;
      });
  F->In.Seek(F->FirstBlock);
}

TIEGIFFrameReader::~TIEGIFFrameReader() = default;

void TIEGIFFrameReader::ReadComments(TIOParamsVals& Params)
{
  TIEGIFInput& in = F->In;
  if (!F->Ended) {
    WalkBlocks(
        in,
        [&](uint8_t Label) {
          if (Label == 0xFE) {
            ::ReadComments(in, Params.GIF_Comments.get());
          } else {
            in.ReadSubBlocks(nullptr);
          }
          return true;
        },
        [&](const uint8_t* Desc) {
          SkipImage(in, Desc);
          return true;
        });
  }
  F->Ended = true;
}

int32_t TIEGIFFrameReader::FrameCount() const
{
  return std::max(F->Count, 0);
}
bool TIEGIFFrameReader::IsGIF() const
{
  return F->Count >= 0;
}
int32_t TIEGIFFrameReader::FramesRead() const
{
  return F->Done;
}

int32_t TIEGIFFrameReader::ScreenWidth() const
{
  return F->Count < 0 ? 0 : IEGet16LE(F->Screen + 6);
}
int32_t TIEGIFFrameReader::ScreenHeight() const
{
  return F->Count < 0 ? 0 : IEGet16LE(F->Screen + 8);
}

bool TIEGIFFrameReader::PeekFrameSize(int32_t& Width, int32_t& Height)
{
  if (F->Count < 0 || F->Ended) {
    return false;
  }
  // The blocks are walked as Next walks them, lengths only.
  TIEGIFInput& in = F->In;
  const int64_t at = in.Position();
  const bool found = WalkBlocks(
      in, [&](uint8_t) { return SkipExtension(in); },
      [&](const uint8_t* Desc) {
        Width = IEGet16LE(Desc + 4);
        Height = IEGet16LE(Desc + 6);
        return false;
      });
  in.Seek(at);
  return found;
}

bool TIEGIFFrameReader::Next(TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                             std::unique_ptr<TIEMask>& AlphaMask)
{
  if (F->Count < 0) {
    Progress.Abort();
    return false;
  }
  TIEGIFInput& in = F->In;
  ScreenToParams(F->Screen, F->Read, Params);
  if (F->Done == 0) {
    Params.GIF_Comments->Clear();
  }
  Params.SetImageCount(F->Count);
  bool decoded = false;
  const bool stopped = !F->Ended && !Progress.Aborted() &&
                       WalkBlocks(
                           in,
                           [&](uint8_t Label) {
                             if (Label == 0xF9) {
                               ReadControl(in, F->Read.Control);
                             } else if (Label == 0xFE) {
                               ::ReadComments(in, Params.GIF_Comments.get());
                             } else {
                               in.ReadSubBlocks(nullptr);
                             }
                             return true;
                           },
                           [&](const uint8_t* Desc) {
                             std::vector<TRGB> local;
                             if (Desc[8] & 0x80) {
                               local = ReadColorTable(in, 2 << (Desc[8] & 7));
                             }
                             Params.SetImageIndex(F->Done);
                             decoded = DecodeFrame(in, Desc, local, F->Read, Bitmap, Params, Progress, false,
                                                   AlphaMask, false);
                             // A graphic control extension describes the one frame that follows it.
                             std::memset(F->Read.Control, 0, sizeof F->Read.Control);
                             return false;
                           });
  if (stopped) {
    if (!decoded) {
      Progress.Abort();
      F->Ended = true;
      return false;
    }
    F->Done++;
    return true;
  }
  F->Ended = true;
  if (F->Done < F->Count) {
    Progress.Fail(FormatMsg("GIF: the file ends inside frame %d", F->Done));
  }
  return false;
}

void ReadGIF(const std::string& FileName, TIEBitmap* Bitmap, int32_t& NumFrames, TIOParamsVals& Params,
             TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaMask, bool IgnoreTransparency)
{
  TFileStream f(FileName, fmOpenRead);
  ReadGIFStream(&f, Bitmap, NumFrames, Params, Progress, false, AlphaMask, IgnoreTransparency);
}

// ---- Writing ----

namespace {

// Palette indexes of colours, through a small direct-mapped cache in front of the quantizer.
class TColorIndexCache
{
public:
  explicit TColorIndexCache(TIEQuantizer& Q) : FQ(Q), FKeys(4096, 0), FIndex(4096, 0) {}
  int Get(TRGB c)
  {
    const uint32_t key = (uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) + 1;
    const size_t slot = (key * 2654435761u) >> 20;
    if (FKeys[slot] != key) {
      FKeys[slot] = key;
      FIndex[slot] = std::max(FQ.GetRGBIndex(c), 0);
    }
    return FIndex[slot];
  }

private:
  TIEQuantizer& FQ;
  std::vector<uint32_t> FKeys;
  std::vector<int> FIndex;
};

// The index of a colour the way the writer picks the background and transparent entries: the
// quantizer's for a quantized palette (when it has one in range), else the nearest entry.
int EntryOf(TIEQuantizer* Q, const TIEGIFIndexed& F, TRGB Color)
{
  if (Q != nullptr && F.Quantized) {
    const int i = Q->GetRGBIndex(Color);
    if (i >= 0 && i < F.Colors) {
      return i;
    }
  }
  return _GetSimilColor(F.Palette, F.Colors, Color);
}

// The colours of the visible pixels of a 24-bit image as the palette, when they fit: such a frame
// is written without loss. False when there are more than F.Colors of them.
bool ExactPalette(TIEBitmap* Work, TIEBitmap* Alpha, TIEGIFIndexed& F)
{
  std::unordered_map<uint32_t, uint8_t> seen;
  uint32_t lastKey = 0xFFFFFFFF;
  uint8_t lastIndex = 0;
  for (int y = 0; y < F.Height; y++) {
    uint8_t* out = F.Index.data() + size_t(y) * size_t(F.Width);
    const auto* rgb = static_cast<const TRGB*>(Work->GetScanLine(y));
    const auto* a = Alpha != nullptr ? static_cast<const uint8_t*>(Alpha->GetScanLine(y)) : nullptr;
    for (int x = 0; x < F.Width; x++) {
      if (a != nullptr && a[x] < 255) {
        out[x] = static_cast<uint8_t>(F.Colors);
        continue;
      }
      const uint32_t key = uint32_t(rgb[x].r) << 16 | uint32_t(rgb[x].g) << 8 | rgb[x].b;
      if (key != lastKey) {
        auto it = seen.find(key);
        if (it == seen.end()) {
          if (static_cast<int>(seen.size()) == F.Colors) {
            return false;
          }
          const auto i = static_cast<uint8_t>(seen.size());
          F.Palette[i] = rgb[x];
          it = seen.emplace(key, i).first;
        }
        lastKey = key;
        lastIndex = it->second;
      }
      out[x] = lastIndex;
    }
  }
  return true;
}

bool Opaque(TIEBitmap* Alpha)
{
  for (int y = 0; y < Alpha->GetHeight(); y++) {
    const auto* a = static_cast<const uint8_t*>(Alpha->GetScanLine(y));
    for (int x = 0; x < Alpha->GetWidth(); x++) {
      if (a[x] < 255) {
        return false;
      }
    }
  }
  return true;
}

void IndexRows(TIEBitmap* Work, TIEBitmap* Alpha, TIEGIFIndexed& F, TIEQuantizer* Q)
{
  const int W = F.Width, H = F.Height;
  const TIEPixelFormat pf = Work->GetPixelFormat();
  uint8_t lut[256];
  if (pf == ie8p) {
    // Own indexes where they fit the table; others (and the transparent one) by colour.
    const int usable = std::max(1, std::min(F.Colors, Work->GetPaletteLen()));
    for (int i = 0; i < 256; i++) {
      lut[i] = static_cast<uint8_t>(i < usable ? i : _GetSimilColor(F.Palette, usable, Work->GetPalette(i)));
    }
  }
  std::unique_ptr<TColorIndexCache> cache;
  if (pf == ie24RGB) {
    cache = std::make_unique<TColorIndexCache>(*Q);
  }
  for (int y = 0; y < H; y++) {
    uint8_t* out = F.Index.data() + size_t(y) * size_t(W);
    const auto* row = static_cast<const uint8_t*>(Work->GetScanLine(y));
    if (pf == ie1g) {
      for (int x = 0; x < W; x++) {
        out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
    } else if (pf == ie8p) {
      for (int x = 0; x < W; x++) {
        out[x] = lut[row[x]];
      }
    } else {
      const auto* rgb = reinterpret_cast<const TRGB*>(row);
      for (int x = 0; x < W; x++) {
        out[x] = static_cast<uint8_t>(cache->Get(rgb[x]));
      }
    }
    if (Alpha != nullptr) {
      const auto* a = static_cast<const uint8_t*>(Alpha->GetScanLine(y));
      for (int x = 0; x < W; x++) {
        if (a[x] < 255) {
          out[x] = static_cast<uint8_t>(F.Colors);
        }
      }
    }
  }
}

} // namespace

namespace {

std::vector<uint8_t>& SpareIndex()
{
  thread_local std::vector<uint8_t> spare;
  return spare;
}

} // namespace

void IEGIFRecycleIndex(std::vector<uint8_t>& Index)
{
  std::vector<uint8_t>& spare = SpareIndex();
  if (Index.capacity() > spare.capacity() && Index.capacity() <= (size_t(16) << 20)) {
    spare.swap(Index);
  }
  std::vector<uint8_t>().swap(Index);
}

bool IEGIFMakeIndexed(TIEBitmap* Bitmap, TIOParamsVals& Params, bool ForInsert, TIEGIFIndexed& Out)
{
  Out.Width = Bitmap->GetWidth();
  Out.Height = Bitmap->GetHeight();
  if (Out.Width <= 0 || Out.Height <= 0 || Out.Width > 65535 || Out.Height > 65535) {
    return false;
  }
  // An alpha channel without a transparent pixel gives up no palette entry; it still says which
  // pixels are transparent (none), whatever the record kept from an earlier read.
  Out.Alpha = Bitmap->GetHasAlphaChannel() && !Opaque(Bitmap->GetAlphaChannel());
  if (Bitmap->GetHasAlphaChannel() && !Out.Alpha) {
    Params.GIF_TRANSPARENT = false;
  }
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  std::unique_ptr<TIEBitmap> copy;
  auto converted = [&](TIEPixelFormat Format) {
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(Bitmap);
    copy->RemoveAlphaChannel();
    copy->SetPixelFormat(Format);
    return copy.get();
  };
  TIEBitmap* work = Bitmap;
  Out.Palette[0] = TRGB{0, 0, 0};
  Out.Palette[1] = TRGB{255, 255, 255};
  if (std::clamp(Params.BITSPERSAMPLE, 1, 8) == 1) {
    Out.Bits = 1;
    TRGB c1{}, c2{};
    if (pf != ie1g) {
      copy.reset(IEOneBitOfFewColours(Bitmap, c1, c2));
      if (copy) {
        // The colours the image has (one or two) are kept as they are.
        work = copy.get();
        Out.Palette[0] = c1;
        Out.Palette[1] = c2;
      } else if (ForInsert) {
        Out.Bits = 8;
        work = pf == ie8p || pf == ie24RGB ? Bitmap : converted(ie24RGB);
      } else {
        work = converted(ie1g);
      }
    }
  } else {
    Out.Bits = std::clamp(Params.BITSPERSAMPLE, 1, 8);
    // A palette longer than the table is reduced from the colours, not cut to its first entries.
    const int room = (1 << Out.Bits) - (Out.Alpha ? 1 : 0);
    if ((pf != ie8p && pf != ie24RGB) || (pf == ie8p && Bitmap->GetPaletteLen() > room)) {
      work = converted(ie24RGB);
    }
  }
  // A 1-bit frame with transparency needs a third entry: white must stay white.
  if (Out.Alpha && Out.Bits == 1) {
    Out.Bits = 2;
  }
  Out.Colors = 1 << Out.Bits;
  if (Out.Alpha) {
    Out.Colors--;
    Params.GIF_TRANSPARENT = true;
  }
  if (Out.Index.capacity() == 0) {
    Out.Index.swap(SpareIndex());
  }
  Out.Index.assign(size_t(Out.Width) * size_t(Out.Height) + 9, 0);
  TIEBitmap* alpha = Out.Alpha ? Bitmap->GetAlphaChannel() : nullptr;
  std::unique_ptr<TIEQuantizer> q;
  if (work->GetPixelFormat() != ie24RGB || !ExactPalette(work, alpha, Out)) {
    if (work->GetPixelFormat() != ie1g) {
      q = std::make_unique<TIEQuantizer>(work, Out.Palette, 255, Out.Colors, -1, 0);
      Out.Quantized = work->GetPixelFormat() == ie24RGB;
    }
    IndexRows(work, alpha, Out, q.get());
  }
  if (Out.Alpha) {
    Out.Palette[Out.Colors] = Params.GIF_TRANSPCOLOR;
  }
  Out.BackgroundIndex = EntryOf(q.get(), Out, Params.GIF_BACKGROUND);
  Out.TransparentIndex = Out.Alpha ? Out.Colors : EntryOf(q.get(), Out, Params.GIF_TRANSPCOLOR);
  return true;
}

void IEGIFControlBlock(const TIOParamsVals& Params, int TransparentIndex, uint8_t Out[8])
{
  Out[0] = 0x21;
  Out[1] = 0xF9;
  Out[2] = 4;
  Out[3] = static_cast<uint8_t>((Params.GIF_Action & 7) * 4 + (Params.GIF_TRANSPARENT ? 1 : 0));
  IEGIFPut16(Out + 4, Params.GIF_DELAYTIME);
  Out[6] = static_cast<uint8_t>(TransparentIndex);
  Out[7] = 0;
}

std::vector<uint8_t> IEGIFColorTable(const TIEGIFIndexed& Frame)
{
  std::vector<uint8_t> t(size_t(3) << Frame.Bits);
  for (size_t i = 0; i < (size_t(1) << Frame.Bits); i++) {
    t[3 * i] = Frame.Palette[i].r;
    t[3 * i + 1] = Frame.Palette[i].g;
    t[3 * i + 2] = Frame.Palette[i].b;
  }
  return t;
}

void WriteGIFStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  Progress.Report(0);
  std::atomic<bool> own{false};
  std::atomic<bool>& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : own;
  if (aborting) {
    return;
  }
  TIEGIFIndexed f;
  if (!IEGIFMakeIndexed(Bitmap, Params, false, f)) {
    aborting = true;
    return;
  }
  Progress.Report(30);
  if (aborting) {
    return;
  }
  // The header: a version the file cannot carry is written as "GIF89a".
  uint8_t h[13];
  const std::string& v = Params.GIF_VERSION;
  std::memcpy(h,
              v.size() >= 6 && (v.compare(0, 6, "GIF87a") == 0 || v.compare(0, 6, "GIF89a") == 0) ? v.data()
                                                                                                  : "GIF89a",
              6);
  IEGIFPut16(h + 6, f.Width);
  IEGIFPut16(h + 8, f.Height);
  h[10] = static_cast<uint8_t>(0x80 + (f.Bits - 1) * 16 + (f.Bits - 1));
  h[11] = static_cast<uint8_t>(f.BackgroundIndex);
  h[12] = 0;
  SafeStreamWrite(Stream, aborting, h, 13);
  const std::vector<uint8_t> table = IEGIFColorTable(f);
  SafeStreamWrite(Stream, aborting, table.data(), static_cast<int64_t>(table.size()));
  uint8_t gce[8];
  IEGIFControlBlock(Params, f.TransparentIndex, gce);
  SafeStreamWrite(Stream, aborting, gce, 8);
  uint8_t d[10] = {0x2C};
  IEGIFPut16(d + 1, Params.GIF_XPOS);
  IEGIFPut16(d + 3, Params.GIF_YPOS);
  IEGIFPut16(d + 5, f.Width);
  IEGIFPut16(d + 7, f.Height);
  d[9] = Params.GIF_INTERLACED ? 0x40 : 0;
  SafeStreamWrite(Stream, aborting, d, 10);
  Progress.Report(70);
  if (aborting) {
    return;
  }
  TGIFLZWCompFunc encode = Params.GIF_LZWCompFunc != nullptr ? Params.GIF_LZWCompFunc : DefGIF_LZWCOMPFUNC;
  if (encode == nullptr) {
    aborting = true;
    return;
  }
  TIEGIFWriteCheck check(Stream);
  encode(&check, f.Height, f.Width, Params.GIF_INTERLACED, f.Index.data(), f.Bits);
  if (check.Short) {
    aborting = true;
  }
  IEGIFRecycleIndex(f.Index);
  // Comments: every line in sub-blocks of up to 255 bytes; empty lines have no place in them.
  std::vector<uint8_t> c = {0x21, 0xFE};
  for (int i = 0; i < Params.GIF_Comments->Count(); i++) {
    const std::string& line = Params.GIF_Comments->Strings(i);
    for (size_t at = 0; at < line.size(); at += 255) {
      const size_t n = std::min<size_t>(255, line.size() - at);
      c.push_back(static_cast<uint8_t>(n));
      c.insert(c.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
               line.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  c.push_back(0);
  c.push_back(0x3B);
  SafeStreamWrite(Stream, aborting, c.data(), static_cast<int64_t>(c.size()));
  Progress.Report(100);
}

void WriteGIF(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::atomic<bool> own{false};
  std::atomic<bool>& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : own;
  TReplacingFileStream f(FileName);
  WriteGIFStream(&f, Bitmap, Params, Progress);
  if (!aborting) {
    try {
      f.Commit();
    } catch (const EFCreateError&) {
      aborting = true;
    }
  }
}
