// The TIFF page decoder: TPageReader checks a page's layout and size against the stream, walks
// its strips or tiles (in parallel where they are independent), pulls rows from a row source per
// chunk and plane (raw, PackBits, LZW, Deflate, CCITT), undoes the horizontal predictor, widens
// the samples to 8 or 16 bits and converts them into the bitmap's format; JPEG chunks go through
// the JPEG codec. tiffread.cpp reads the tags and drives it page by page.
#include "imaging/formats/tiffdecode.h"

#include "imaging/core/iebytes.h"

namespace tiffread {

// ---- row sources: one per chunk and plane, each giving the chunk's rows in turn ----

// PackBits decoded as one stream over the whole chunk (runs may cross rows).
struct TPackBits
{
  const uint8_t* In;
  size_t Size, Pos = 0;
  int Literal = 0, Repeat = 0;
  uint8_t RepeatByte = 0;
  void Row(uint8_t* Out, size_t N)
  {
    size_t o = 0;
    while (o < N) {
      if (Literal > 0) {
        const size_t k = std::min({size_t(Literal), N - o, Size - Pos});
        if (k == 0) break;
        std::memcpy(Out + o, In + Pos, k);
        o += k, Pos += k, Literal -= int(k);
        continue;
      }
      if (Repeat > 0) {
        const size_t k = std::min(size_t(Repeat), N - o);
        std::memset(Out + o, RepeatByte, k);
        o += k, Repeat -= int(k);
        continue;
      }
      if (Pos >= Size) break;
      const int8_t n = int8_t(In[Pos++]);
      if (n >= 0) {
        Literal = n + 1;
      } else if (n != -128) {
        if (Pos >= Size) break;
        RepeatByte = In[Pos++];
        Repeat = 1 - n;
      }
    }
    if (o < N) {
      Short = true;
      std::memset(Out + o, 0, N - o);
    }
  }
  bool Short = false; // a row was made up with zeros: the data ended before it
};

// Bytes with their bits in reverse order: data of FillOrder 2 begins each byte at its least
// significant bit, and is turned into the usual order before it is decompressed.
void ReverseBits(uint8_t* P, size_t N)
{
  for (size_t i = 0; i < N; i++)
    P[i] = kIEReversedBits[P[i]];
}

// libdeflate inflates a whole chunk in one call, several times faster than zlib a row at a time.
// It only takes streams that end inside the chunk's rows; the rest (short, long or damaged data)
// goes through zlib, which keeps what decodes. One decompressor per thread, made on first use.
libdeflate_decompressor* ChunkInflater()
{
  struct TFree
  {
    void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

// Chunks above this many bytes are inflated a row at a time (no chunk-sized buffer).
constexpr size_t kWholeChunkLimit = size_t(64) << 20;

class TRowSource
{
public:
  // Size is the stream's (asked once per page); StreamLock, when chunks decode on several threads,
  // keeps their reads of the one stream apart.
  TRowSource(const TTIFFVars& V, TStream* S, int64_t Size, std::mutex* StreamLock, int64_t Offset,
             int64_t Count, size_t RowBytes, int Width, TTIFFLZWDecompFunc Lzw, int64_t Rows)
      : FV(V), FS(S), FRowBytes(RowBytes), FLzw(Lzw)
  {
    FRow.resize(RowBytes + 8);
    const int64_t size = Size;
    // A chunk that starts outside the stream holds nothing (its rows decode as missing data).
    const int64_t room = Offset < 0 || Offset >= size ? 0 : size - Offset;
    Count = std::clamp<int64_t>(Count, 0, room);
    FPos = Offset;
    FLeft = Count;
    if (V.Compression == 1) return; // raw rows are read from the stream as they are needed
    FData.resize(size_t(Count));
    if (Count > 0) {
      std::unique_lock<std::mutex> lock;
      if (StreamLock) lock = std::unique_lock<std::mutex>(*StreamLock);
      S->SetPosition(Offset);
      FData.resize(size_t(S->Read(FData.data(), Count)));
    }
    if (Reversed()) ReverseBits(FData.data(), FData.size());
    switch (V.Compression) {
    case 2:
    case 3:
    case 4:
      FFax = std::make_unique<TCCITTDecoder>(FData.data(), int64_t(FData.size()), V.FillOrder, Width);
      break;
    case kPackBits:
      FPack = TPackBits{FData.data(), FData.size()};
      break;
    case kDeflate:
    case kAdobeDeflate:
      if (InflateWhole(Rows)) break;
      if (inflateInit(&FZ) != Z_OK) Fail("TIFF: the Deflate decoder could not start");
      FZActive = true;
      FZ.next_in = FData.data();
      FZ.avail_in = uInt(std::min<size_t>(FData.size(), UINT32_MAX));
      break;
    default:
      break;
    }
  }
  ~TRowSource()
  {
    if (FZActive) inflateEnd(&FZ);
    if (FLzwHandle != 0) FLzw(nullptr, 0, 0, FLzwHandle);
  }
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;

  // The next row of RowBytes bytes (valid until the next call; may be changed by the caller).
  uint8_t* Next()
  {
    uint8_t* row = FRow.data();
    switch (FV.Compression) {
    case 1: {
      const int64_t k = std::min<int64_t>(FLeft, int64_t(FRowBytes));
      int64_t got = 0;
      if (k > 0) {
        FS->SetPosition(FPos);
        got = FS->Read(row, k);
      }
      FPos += int64_t(FRowBytes);
      FLeft -= std::min<int64_t>(FLeft, int64_t(FRowBytes));
      if (Reversed() && got > 0) ReverseBits(row, size_t(got));
      if (got < int64_t(FRowBytes)) {
        Fault = kCutShort;
        std::memset(row + got, 0, FRowBytes - size_t(got));
      }
      return row;
    }
    case 2:
      FFax->DecodeRow1D();
      FFax->WriteRow(row);
      FFax->AlignToByte();
      NoteFax();
      return row;
    case 3:
      if (FV.T4Options & 1) {
        FFax->DecodeRow2D(true);
      } else {
        FFax->DecodeRow1D();
      }
      FFax->WriteRow(row);
      NoteFax();
      return row;
    case 4:
      FFax->DecodeRow2D(false);
      FFax->WriteRow(row);
      NoteFax();
      return row;
    case 5: {
      uint8_t* r = FData.empty() || Fault == kDamaged
                       ? nullptr
                       : FLzw(FData.data(), int64_t(FData.size()), int32_t(FRowBytes), FLzwHandle);
      if (r == nullptr) {
        // Damaged from here on: the chunk's other rows are blank.
        if (!FData.empty()) Fault = kDamaged;
        std::memset(row, 0, FRowBytes);
        return row;
      }
      if (!Fault && FLzw == TIFFLZWDecompress && TIFFLZWRowsPadded(FLzwHandle)) Fault = kCutShort;
      return r;
    }
    case kPackBits:
      FPack.Row(row, FRowBytes);
      if (FPack.Short && !Fault) Fault = kCutShort;
      return row;
    case kDeflate:
    case kAdobeDeflate: {
      if (FWholeAt < FWholeEnd) {
        uint8_t* r = FWhole.data() + FWholeAt;
        FWholeAt += FRowBytes;
        return r;
      }
      FZ.next_out = row;
      FZ.avail_out = uInt(FRowBytes);
      while (FZ.avail_out > 0 && !FZEnded) {
        const int r = inflate(&FZ, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
          FZEnded = true;
        } else if (r == Z_BUF_ERROR && FZ.avail_in == 0) {
          FZEnded = true; // the data ends early: the rest of the chunk stays blank
        } else if (r != Z_OK) {
          FZEnded = true;
          Fault = kDamaged;
        }
      }
      if (FZ.avail_out > 0) {
        if (!Fault) Fault = kCutShort;
        std::memset(FZ.next_out, 0, FZ.avail_out);
      }
      return row;
    }
    default:
      std::memset(row, 0, FRowBytes);
      return row;
    }
  }

  // What is wrong with the chunk's data so far (nullptr: nothing): its rows then hold zeros, or
  // what a fax decoder made of damaged codes, where the data fails them.
  static constexpr const char* kCutShort = "ends before its rows";
  static constexpr const char* kDamaged = "is damaged";
  const char* Fault = nullptr;

private:
  // Bits of FillOrder 2 are turned, except for the fax codings, whose decoders read them so.
  bool Reversed() const
  {
    const int c = FV.Compression;
    return FV.FillOrder == 2 && c != 2 && c != 3 && c != 4;
  }
  void NoteFax()
  {
    if (FFax->DamagedRows > 0 && !Fault) Fault = FFax->AtEnd() ? kCutShort : kDamaged;
  }

  // The whole chunk through libdeflate into FWhole; false leaves the zlib path to do it.
  bool InflateWhole(int64_t Rows)
  {
    if (Rows <= 0 || FData.empty() || FRowBytes == 0 || uint64_t(Rows) > kWholeChunkLimit / FRowBytes)
      return false;
    // Deflate codes at most 1032 bytes a byte: a chunk its data cannot fill (a strip cut short)
    // goes row by row, its missing rows blank, instead of taking a buffer of its whole size.
    if (uint64_t(Rows) * FRowBytes > uint64_t(FData.size()) * 1032 + 64) return false;
    libdeflate_decompressor* d = ChunkInflater();
    if (d == nullptr) return false;
    const size_t n = size_t(Rows) * FRowBytes;
    FWhole.resize(n + 8);
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, FData.data(), FData.size(), FWhole.data(), n, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != n) {
      FWhole.clear();
      return false;
    }
    FWholeEnd = n; // the 8 bytes past it are slack, as in FRow
    return true;
  }

  const TTIFFVars& FV;
  TStream* FS;
  size_t FRowBytes;
  TTIFFLZWDecompFunc FLzw;
  std::vector<uint8_t> FRow, FData, FWhole;
  size_t FWholeAt = 0, FWholeEnd = 0;
  int64_t FPos = 0, FLeft = 0;
  intptr_t FLzwHandle = 0;
  std::unique_ptr<TCCITTDecoder> FFax;
  TPackBits FPack{nullptr, 0};
  z_stream FZ{};
  bool FZActive = false, FZEnded = false;
};

// ---- the page decoder ----

// Whether N bytes are all zero (each byte equal to the one after it, and the first zero).
bool AllZero(const uint8_t* P, size_t N)
{
  return N == 0 || (P[0] == 0 && std::memcmp(P, P + 1, N - 1) == 0);
}

void TPageReader::Check()
{
  const TTIFFVars& v = FV;
  const int c = v.Compression;
  if (v.SampleFormat == 3) Fail("TIFF: floating-point samples are not supported");
  if (v.SamplesPerPixel < 1 || v.SamplesPerPixel > 64)
    Fail(FormatMsg("TIFF: %d samples per pixel are not supported", v.SamplesPerPixel));
  const bool fax = c == 2 || c == 3 || c == 4;
  if (fax && (v.BitsPerSample != 1 || v.SamplesPerPixel != 1))
    Fail("TIFF: CCITT compression needs one sample of 1 bit");
  // The fax decoders count a row's pixels in an int.
  if (fax && std::max(v.Width, v.TileWidth) > (int64_t(1) << 30))
    Fail(FormatMsg("TIFF: CCITT rows of %lld pixels are not supported",
                   (long long)std::max(v.Width, v.TileWidth)));
  if (c != 1 && !fax && c != 5 && c != 6 && c != 7 && c != kDeflate && c != kAdobeDeflate && c != kPackBits)
    Fail(FormatMsg("TIFF: compression %d is not supported", c));
  if (v.TileWidth > 0 || v.TileLength > 0) {
    if (v.TileWidth <= 0 || v.TileLength <= 0) Fail("TIFF: a tile width or length of 0");
  } else if (v.StripOffsets.empty()) {
    Fail("TIFF: the page has neither strips nor tiles");
  }
  if (c == 7) {
    if (v.BitsPerSample != 8)
      Fail(FormatMsg("TIFF: JPEG data of %d bits per sample is not supported", v.BitsPerSample));
    if (v.Planar == 2 && v.SamplesPerPixel > 1) Fail("TIFF: JPEG data in separate planes is not supported");
    return;
  }
  if (v.BitsPerSample < 1 || v.BitsPerSample > 16)
    Fail(FormatMsg("TIFF: %d bits per sample are not supported", v.BitsPerSample));
  if (v.Planar != 1 && v.Planar != 2)
    Fail(FormatMsg("TIFF: planar configuration %d is not supported", v.Planar));
  const int p = v.Photometric, spp = v.SamplesPerPixel, bits = v.BitsPerSample;
  switch (p) {
  case 0:
  case 1:
    break;
  case 2:
    if (spp < 3 && !(spp == 1 && bits == 16)) Fail(FormatMsg("TIFF: RGB with %d samples per pixel", spp));
    break;
  case 3:
    if (v.ColorMap.empty()) Fail("TIFF: a palette image without a colour map");
    if (bits > 8) Fail(FormatMsg("TIFF: palette indexes of %d bits are not supported", bits));
    break;
  case 5:
    if (spp < 4) Fail(FormatMsg("TIFF: CMYK with %d samples per pixel", spp));
    break;
  case 8:
    if (spp < 3 || bits != 8) Fail("TIFF: only 8-bit CIELab is supported");
    break;
  default:
    Fail(FormatMsg("TIFF: photometric interpretation %d is not supported without JPEG", p));
  }
  if (v.Predictor == 2 && bits != 8 && bits != 16)
    Fail(FormatMsg("TIFF: the horizontal predictor with %d-bit samples is not supported", bits));
  if (v.Predictor != 1 && v.Predictor != 2)
    Fail(FormatMsg("TIFF: predictor %d is not supported", v.Predictor));
}

TIEPixelFormat TPageReader::ChooseFormat()
{
  const int bits = FV.BitsPerSample, spp = FV.SamplesPerPixel, p = FV.Photometric;
  const bool native = FP.ISNATIVEPIXELFORMAT;
  if (FV.Compression == 7) {
    if (native && spp == 1 && (p == 0 || p == 1)) return ie8g;
    if (native && spp == 4 && p == 5) return ieCMYK;
    return ie24RGB;
  }
  if (bits == 1 && spp == 1 && p != 3) return ie1g;
  if (bits == 8 && spp == 1 && p == 3) return native ? ie8p : ie24RGB;
  if (bits == 8 && spp == 1 && (p == 0 || p == 1)) return native ? ie8g : ie24RGB;
  if (bits == 16 && spp == 1 && (p == 0 || p == 1)) return native ? ie16g : ie24RGB;
  if (bits == 8 && spp >= 4 && p == 5) return native ? ieCMYK : ie24RGB;
  if (bits == 16 && spp == 4 && p == 5) return native ? ieCMYK : ie24RGB;
  if (bits == 16 && spp == 3 && p == 2) return native ? ie48RGB : ie24RGB;
  return ie24RGB;
}

// The union of two sets of sorted, disjoint ranges, sorted and disjoint.
std::vector<std::pair<int64_t, int64_t>> MergedRanges(std::vector<std::pair<int64_t, int64_t>> A,
                                                      const std::vector<std::pair<int64_t, int64_t>>& B)
{
  // A (a page's own ranges) is sorted here, B is sorted already: one linear merge, so a load of
  // many pages does not sort everything charged so far once a page.
  std::sort(A.begin(), A.end());
  const auto mid = static_cast<std::ptrdiff_t>(A.size());
  A.insert(A.end(), B.begin(), B.end());
  std::inplace_merge(A.begin(), A.begin() + mid, A.end());
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& r : A) {
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// Adds [From, To) to the disjoint ranges of Charged (by their start), joined with those it meets.
void ChargeRange(std::map<int64_t, int64_t>& Charged, int64_t From, int64_t To)
{
  auto j = Charged.upper_bound(From);
  if (j != Charged.begin() && std::prev(j)->second >= From) --j;
  while (j != Charged.end() && j->first <= To) {
    From = std::min(From, j->first);
    To = std::max(To, j->second);
    j = Charged.erase(j);
  }
  Charged.emplace_hint(j, From, To);
}

// A page with little data may still have this many rows and chunks (about a second of work in
// a sanitizer build), and this many bytes.
constexpr long double kRowFloor = TTIFFPages::kFloorRows, kChunkFloor = TTIFFPages::kFloorChunks;
constexpr long double kByteFloor = TTIFFPages::kFloorBytes;

// Refuses a size the data cannot plausibly fill before anything is allocated: the decoded
// bytes may exceed what the chunks hold only by the largest expansion of their compression.
void TPageReader::CheckSize(TIEPixelFormat Format)
{
  const int64_t w = FV.Width, h = FV.Height;
  if (w > 0x3FFFFFFF / 8 || h > 0x3FFFFFFF / 8)
    Fail(FormatMsg("TIFF: an image of %lld x %lld pixels is too large", (long long)w, (long long)h));
  const long double pixelBytes = (long double)w * h * std::max(1, IEBitsPerPixel[Format]) / 8;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // A page this load read before gets what it got then: its own bytes are among the charged
  // ones now, and counting them against it again left it only the floor.
  const auto granted = FPages ? FPages->Granted.find(FDirectory) : std::map<int64_t, int64_t>::iterator{};
  const bool again = FPages && granted != FPages->Granted.end();
  const long double data = again ? (long double)granted->second : (long double)ChunkDataBytes(ranges);
  long double ratio;
  switch (FV.Compression) {
  case 1:
    ratio = 1;
    break;
  case kPackBits:
    ratio = 64;
    break;
  case 5:
    ratio = 4096;
    break;
  case kDeflate:
  case kAdobeDeflate:
    ratio = 1032;
    break;
  case 2:
  case 3:
  case 4:
    ratio = 8192;
    break;
  default:
    ratio = 2048;
    break; // JPEG
  }
  const long double floor = kByteFloor;
  const long double coded = data * ratio * 1.01L; // the most the data can decode to
  const long double allowed = std::max(floor, coded);
  // The image may take more bytes a pixel than the file's samples (gray or a palette widened to
  // 24 bits): the data answers for the samples, the widening for the rest, up to 2048 bytes of
  // picture a byte of data (a 1-bit palette widened from Deflate's best ratio came to 25 KB).
  const int bits = FV.Compression == 7 ? 8 : FV.BitsPerSample;
  const long double sampleBits = (long double)std::max(1, FV.SamplesPerPixel) * std::max(1, bits);
  const long double widening = std::max(1.0L, std::max(1, IEBitsPerPixel[Format]) / sampleBits);
  const long double supplied = std::max(std::min(coded * widening, data * 2048), coded);
  if (pixelBytes > std::max(floor, supplied))
    Fail(FormatMsg(
        "TIFF: the header promises %lld x %lld pixels, more than the %lld bytes of image data can hold",
        (long long)w, (long long)h, (long long)std::min<long double>(data, 9e18L)));
  // The work follows the file's layout, not the picture: every chunk row is decoded at its full
  // width (a tile may reach far past the image) with every sample, and one row is unpacked to a
  // byte or a word per sample. Both are held to the same bound as the pixels.
  const bool tiled = FV.TileWidth > 0 || FV.TileLength > 0;
  const long double chunkW = tiled ? (long double)std::max<int64_t>(FV.TileWidth, 1) : (long double)w;
  const long double across = tiled ? std::ceil((long double)w / chunkW) : 1;
  const long double rowBytes = std::ceil(chunkW * FV.SamplesPerPixel * bits / 8);
  const long double decoded = across * h * rowBytes;
  const long double unpacked = chunkW * FV.SamplesPerPixel * (bits > 8 ? 2 : 1);
  if (decoded > allowed || unpacked > allowed)
    Fail(FormatMsg(
        "TIFF: %lld samples per pixel in %s %lld pixels wide need more memory than the %lld bytes of "
        "image data can fill",
        (long long)FV.SamplesPerPixel, tiled ? "tiles" : "rows",
        (long long)std::min<long double>(chunkW, 9e18L), (long long)std::min<long double>(data, 9e18L)));
  // Time follows the data as well: every chunk costs a set-up and every chunk row a pass through
  // the row decoders, however narrow. A page one pixel wide and millions of rows high fits the
  // memory floor, but it may have no more rows than its data can make (a row takes a byte at
  // least, at the compression's best ratio), and no more chunks than it lists.
  const long double planes = FV.Planar == 2 && FV.Compression != 7 ? FV.SamplesPerPixel : 1;
  const long double chunkRows = across * h * planes;
  if (chunkRows > std::max<long double>(kRowFloor, data * ratio))
    Fail(FormatMsg("TIFF: %lld rows are more than the %lld bytes of image data can make", (long long)h,
                   (long long)std::min<long double>(data, 9e18L)));
  const long double chunkH =
      tiled ? (long double)std::max<int64_t>(FV.TileLength, 1)
            : (long double)std::clamp<int64_t>(FV.RowsPerStrip, 1, std::max<int64_t>(h, 1));
  const long double chunks = across * std::ceil((long double)h / chunkH) * planes;
  const size_t listed = tiled && !FV.TileOffsets.empty() ? FV.TileOffsets.size() : FV.StripOffsets.size();
  if (chunks > std::max<long double>(kChunkFloor, (long double)listed))
    Fail(FormatMsg("TIFF: the page is cut into %lld %s but lists %lld",
                   (long long)std::min<long double>(chunks, 9e18L), tiled ? "tiles" : "strips",
                   (long long)listed));
  if (FPages && !again) {
    // What the page makes beyond what its data can supply comes out of the load's one floor.
    const long double beyond[3] = {std::max({0.0L, pixelBytes - supplied, decoded - coded}),
                                   std::max(0.0L, chunkRows - data * ratio),
                                   std::max(0.0L, chunks - (long double)listed)};
    std::array<int64_t, 3>& left = FPages->FloorLeft;
    for (int k = 0; k < 3; k++)
      if (beyond[k] > (long double)left[size_t(k)])
        Fail(FormatMsg(
            "TIFF: the page's %lld x %lld pixels need more than the %lld bytes of image data no earlier page "
            "decoded from can hold, and the pages before it took what a load may make without data",
            (long long)w, (long long)h, (long long)std::min<long double>(data, 9e18L)));
    for (int k = 0; k < 3; k++)
      left[size_t(k)] -= int64_t(beyond[k]);
    for (const auto& r : ranges)
      ChargeRange(FPages->Charged, r.first, r.second);
    FPages->Granted.emplace(FDirectory, int64_t(data));
  }
}

// The bytes the chunks can decode from: the union of their ranges in the stream (a missing or
// absurd count reaches the stream's end), each byte counted once however many chunks name it, so
// strips that share or overlap their data do not raise what the page may claim. Bytes an earlier
// page of the same load decoded from are not counted again: pages sharing one strip cost what
// one page of that strip costs, plus what they take of the load's floor. Ranges receives the
// union.
int64_t TPageReader::ChunkDataBytes(std::vector<std::pair<int64_t, int64_t>>& Ranges) const
{
  const bool tiled = FV.TileWidth > 0 || FV.TileLength > 0;
  const auto& offsets = tiled && !FV.TileOffsets.empty() ? FV.TileOffsets : FV.StripOffsets;
  const auto& counts = tiled && !FV.TileOffsets.empty() ? FV.TileByteCounts : FV.StripByteCounts;
  const int64_t size = FS->Size();
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (offsets.empty()) {
    ranges.emplace_back(0, size);
  } else {
    ranges.reserve(offsets.size());
    for (size_t i = 0; i < offsets.size(); i++) {
      const int64_t at = FEnv.BaseOffset + offsets[i];
      if (at < 0 || at >= size) continue;
      const int64_t c = i < counts.size() ? counts[i] : -1;
      if (c == 0) continue; // no data: the chunk is missing
      ranges.emplace_back(at, c < 0 || c > size - at ? size : at + c);
    }
  }
  Ranges = MergedRanges(std::move(ranges), {});
  int64_t total = 0;
  for (const auto& [from, to] : Ranges) {
    total += to - from;
    if (!FPages) continue;
    // Less what the charged ranges overlapping [from, to) cover: the one that starts before it,
    // then those that start inside it.
    const std::map<int64_t, int64_t>& charged = FPages->Charged;
    auto j = charged.upper_bound(from);
    if (j != charged.begin()) --j;
    for (; j != charged.end() && j->first < to; ++j)
      if (j->second > from) total -= std::min(to, j->second) - std::max(from, j->first);
  }
  return total;
}

TIEPixelFormat TPageReader::Admit()
{
  Check();
  if (FThumbnail && (FV.Width > 400 || FV.Height > 400))
    Fail(FormatMsg("TIFF: a thumbnail of %lld x %lld pixels is larger than 400 x 400", (long long)FV.Width,
                   (long long)FV.Height));
  if (FV.Width <= 0 || FV.Height <= 0) Fail("TIFF: the image has no width or no height");
  const TIEPixelFormat pf = ChooseFormat();
  CheckSize(pf);
  return pf;
}

void TPageReader::Decode()
{
  const TIEPixelFormat pf = Admit();
  FB->Allocate(int(FV.Width), int(FV.Height), pf);
  if (FMask) {
    FMask->AllocateBits(int(FV.Width), int(FV.Height), 8);
    FMask->Fill(255);
    FMask->SetFull(true);
  }
  if (pf == ie8p) {
    for (int i = 0; i < 256; i++)
      FB->SetPalette(i, size_t(i) < FV.ColorMap.size() ? FV.ColorMap[size_t(i)] : TRGB{0, 0, 0});
  }
  // JPEG chunks are copied in whole or not at all: the page starts blank, so that one that
  // fails or decodes smaller than its place leaves no pixel unwritten.
  if (FThumbnail || FV.Compression == 7) FB->Fill(0);
  FRowsTotal = std::max<int64_t>(1, FV.Height);
  if (FV.Compression == 7) {
    DecodeChunksOrClear();
    return;
  }
  const int p = FV.Photometric, bits = FV.BitsPerSample, spp = FV.SamplesPerPixel;
  FInvert = (p == 0 && !(FV.Compression >= 2 && FV.Compression <= 4)) ||
            (p == 1 && FV.Compression >= 2 && FV.Compression <= 4);
  FMolli = bits == 16 && FV.Software.compare(0, 15, "Look@Molli v1.1") == 0;
  FAssociated = FV.ExtraSamples == 1;
  const int colourSamples = p == 5 ? 4 : (p == 2 || p == 8) ? 3 : 1;
  if (FMask && spp > colourSamples && !(p == 2 && spp == 1)) FAlphaSample = colourSamples;
  switch (pf) {
  case ie1g:
    FMode = omBits;
    break;
  case ie8g:
    FMode = omGray8;
    break;
  case ie16g:
    FMode = omGray16;
    break;
  case ie8p:
    FMode = omPal8;
    break;
  case ie48RGB:
    FMode = omRGB48;
    break;
  case ieCMYK:
    FMode = omCMYK;
    break;
  default:
    FMode = p == 3   ? omPal24
            : p == 5 ? omCMYK24
            : p == 8 ? omLab24
            : p == 2 ? (spp == 1 ? omRGB555 : omRGB24)
                     : omGray24;
  }
  // n-bit values scaled to 0..255 (palette indexes stay indexes).
  if (bits < 8) {
    const int max = (1 << bits) - 1;
    FScale.resize(256);
    for (int i = 0; i < 256; i++)
      FScale[size_t(i)] = uint8_t(std::min(i, max) * 255 / max);
  }
  if (FMode != omBits) PrepareBlankRow();
  DecodeChunksOrClear();
}

// Every chunk writes all its rows, blank where its data is missing, cut short or damaged; a
// decode that stops on the way (a stop request, a failure of the stream or of memory) leaves
// rows unwritten, and the image is cleared instead.
void TPageReader::DecodeChunksOrClear()
{
  try {
    DecodeChunks();
  } catch (...) {
    FB->Fill(0);
    throw;
  }
  if (FProgress.Aborted()) FB->Fill(0);
}

// What a row of zero samples converts to, once for the page. Every decoder gives zero samples
// where its data ends (a strip cut short, or lying outside the stream), and a few hundred bytes
// may claim a page of tens of megabytes: such rows are copies of this one, not conversions, so
// the time a page takes follows its data. A caller's colour conversion may count its calls or
// keep state, so it still sees every row. A page of few rows converts each row instead: its rows
// are long (the page's size is bounded), and a kept row would add a large part of the page to
// what the load holds while sparing little.
void TPageReader::PrepareBlankRow()
{
  if (IEConvertColorFunction != IEDefaultConvertColorFunction) return;
  if (FV.Height < kBlankRowMinRows) return;
  const int64_t w = FV.Width;
  const int planes = FV.Planar == 2 ? FV.SamplesPerPixel : 1;
  const int sppPlane = planes > 1 ? 1 : FV.SamplesPerPixel;
  std::vector<uint8_t> zeros(size_t((w * sppPlane * FV.BitsPerSample + 7) / 8) + 8, 0);
  TRowScratch s;
  for (int pl = 0; pl < planes; pl++)
    Widen(zeros.data(), w, sppPlane, pl, FV.SamplesPerPixel, s);
  // Converted into a row of its own: the image's rows are not read back while a page is written
  // (a file-located image maps them write-only). Convert writes alpha into the mask's first row,
  // which then goes back to the opaque fill Decode gave the mask.
  const size_t bytes = size_t(w) * size_t(IEBitsPerPixel[FB->GetPixelFormat()] / 8);
  FBlankRow.assign(std::max(bytes, size_t(FB->GetRowLen())), 0);
  uint8_t* alpha = FAlphaSample >= 0 ? static_cast<uint8_t*>(FMask->GetScanLine(0)) : nullptr;
  const bool full = FAlphaSample >= 0 && FMask->Full();
  Convert(0, 0, w, s, FBlankRow.data());
  if (alpha) {
    FBlankAlpha.assign(alpha, alpha + w);
    std::memset(alpha, 255, size_t(w));
    FMask->SetFull(full);
  }
  FBlankReady = true;
}

void TPageReader::PutRowPart(int64_t Y, size_t Offset, const uint8_t* Data, size_t Bytes)
{
  if (Bytes == 0) return;
  if (FB->Location() != ieFile) {
    std::memcpy(static_cast<uint8_t*>(FB->GetScanLine(int(Y))) + Offset, Data, Bytes);
    return;
  }
  // Straight into the image's file (rows top-down, each GetRowLen bytes), once the row it
  // mapped last has gone back, so that row cannot overwrite the part later.
  FB->FreeAllMaps();
  FB->TempStore()->WriteAt(Y * FB->GetRowLen() + int64_t(Offset), Data, int64_t(Bytes));
}

void TPageReader::GetRowPart(int64_t Y, size_t Offset, uint8_t* Data, size_t Bytes)
{
  FB->FreeAllMaps();
  FB->TempStore()->ReadAt(Y * FB->GetRowLen() + int64_t(Offset), Data, int64_t(Bytes));
}

void TPageReader::CopyBlankRow(int64_t X0, int64_t Y, int64_t N)
{
  const size_t bpp = size_t(IEBitsPerPixel[FB->GetPixelFormat()] / 8);
  PutRowPart(Y, size_t(X0) * bpp, FBlankRow.data() + size_t(X0) * bpp, size_t(N) * bpp);
  if (FAlphaSample < 0) return;
  std::memcpy(static_cast<uint8_t*>(FMask->GetScanLine(int(Y))) + X0, FBlankAlpha.data() + X0, size_t(N));
  if (FMask->Full()) FMask->SetFull(false);
}

void TPageReader::DecodeChunks()
{
  const TTIFFVars& v = FV;
  const bool tiled = v.TileWidth > 0 || v.TileLength > 0;
  const int planes = v.Planar == 2 ? v.SamplesPerPixel : 1;
  FStreamSize = FS->Size();
  FStarts = tiled && !v.TileOffsets.empty() ? v.TileOffsets : v.StripOffsets;
  for (int64_t& o : FStarts)
    o += FEnv.BaseOffset;
  std::sort(FStarts.begin(), FStarts.end());
  FStarts.erase(std::unique(FStarts.begin(), FStarts.end()), FStarts.end());
  // Chunk k of the page (planes together): where it lies and how many rows it reports.
  int64_t across = 1, chunks, chunkW, chunkH, planeStride;
  if (tiled) {
    across = (v.Width + v.TileWidth - 1) / v.TileWidth;
    const int64_t down = (v.Height + v.TileLength - 1) / v.TileLength;
    FRowsTotal = std::max<int64_t>(1, across * v.Height);
    chunks = across * down, chunkW = v.TileWidth, chunkH = v.TileLength;
  } else {
    chunks = (v.Height + v.RowsPerStrip - 1) / v.RowsPerStrip;
    chunkW = v.Width, chunkH = v.RowsPerStrip;
  }
  planeStride = planes > 1 ? chunks : 0;
  auto x0 = [&](int64_t k) { return (k % across) * chunkW; };
  auto y0 = [&](int64_t k) { return (k / across) * chunkH; };
  auto h = [&](int64_t k) { return tiled ? chunkH : std::min(chunkH, v.Height - y0(k)); };
  // A tile may be far longer than the image: only its rows inside the image are made.
  const int64_t chunkBytes =
      chunkW * std::min(chunkH, v.Height) * std::max(1, IEBitsPerPixel[FB->GetPixelFormat()] / 8);
  if (!ChunksSplit(chunks, chunkBytes)) {
    for (int64_t k = 0; k < chunks && !FProgress.Aborted(); k++)
      DecodeChunk(k, x0(k), y0(k), chunkW, h(k), planeStride, FScratch, nullptr);
    return;
  }
  // Each chunk decodes on its own (its own row sources and scratch rows) into rows no other chunk
  // writes, so the pixels do not depend on the split. Progress goes out on this thread as the
  // chunks before it in page order are done, with the same percentages as one loop; a failing
  // chunk's message is the one of the first failing chunk in page order, as one loop would meet it.
  std::mutex streamLock, failLock;
  int64_t failedAt = chunks;
  std::exception_ptr failure;
  if (FAlphaSample >= 0) FMask->SetFull(false);
  const int bands = int(std::min<int64_t>(chunks, RtlThreadCount()));
  IEParallelBandsRun(
      int(chunks), bands,
      [&](int first, int last, TIEBandRows& rows) {
        TRowScratch scratch;
        const TChunkBand band{&streamLock, &rows};
        for (int64_t k = first; k < last; k++) {
          try {
            DecodeChunk(k, x0(k), y0(k), chunkW, h(k), planeStride, scratch, &band);
          } catch (...) {
            std::lock_guard<std::mutex> g(failLock);
            if (k < failedAt) failedAt = k, failure = std::current_exception();
            return;
          }
          if (!rows.Done()) return;
        }
      },
      [&](int k) {
        ReportRows(std::min(h(k), v.Height - y0(k)));
        return !FProgress.Aborted();
      });
  if (failure) std::rethrow_exception(failure);
}

// Chunks decode on several threads when there are enough of them and every hook they call is this
// library's own (a caller's LZW decoder or colour conversion may not be safe to share), no colour
// profile transform runs (it keeps state between rows) and the rows stay in memory.
bool TPageReader::ChunksSplit(int64_t Chunks, int64_t ChunkBytes) const
{
  if (Chunks < 2 || Chunks > INT32_MAX) return false;
  switch (FV.Compression) {
  case 2:
  case 3:
  case 4:
  case 7:
  case kDeflate:
  case kAdobeDeflate:
  case kPackBits:
    break;
  case 5:
    if ((FP.TIFF_LZWDecompFunc ? FP.TIFF_LZWDecompFunc : DefTIFF_LZWDECOMPFUNC) != TIFFLZWDecompress)
      return false;
    break;
  default:
    return false; // raw rows are read from the stream row by row
  }
  if (IEConvertColorFunction != IEDefaultConvertColorFunction) return false;
  if (iegEnableCMS && FP.HasInputICC()) return false;
  if (!IERowsShareable(FB)) return false;
  return IEParallelBands(int(std::min<int64_t>(Chunks, INT32_MAX)), ChunkBytes) > 1;
}

void TPageReader::DecodeChunk(int64_t Index, int64_t X0, int64_t Y0, int64_t W, int64_t H,
                              int64_t PlaneStride, TRowScratch& S, const TChunkBand* Band)
{
  const TTIFFVars& v = FV;
  const bool tiled = v.TileWidth > 0 || v.TileLength > 0;
  const auto& offsets = tiled && !v.TileOffsets.empty() ? v.TileOffsets : v.StripOffsets;
  const auto& counts = tiled && !v.TileOffsets.empty() ? v.TileByteCounts : v.StripByteCounts;
  const int64_t size = FStreamSize;
  const int planes = PlaneStride > 0 ? v.SamplesPerPixel : 1;
  const int sppPlane = planes > 1 ? 1 : v.SamplesPerPixel;
  const size_t rowBytes = size_t((W * sppPlane * (v.Compression == 7 ? 8 : v.BitsPerSample) + 7) / 8);
  const int64_t rows = std::min(H, v.Height - Y0);
  // A chunk's bytes end where the next chunk begins, and never exceed what its rows can need
  // at the worst expansion of their compression: counts that all claim the rest of the file
  // cost each chunk its own share, not the file.
  int64_t need;
  switch (v.Compression) {
  case 2:
  case 3:
  case 4:
    need = rows * (W * 2 + 16) + 64;
    break;
  case 7:
    need = std::min(H, rows + 16) * int64_t(rowBytes) * 4 + 65536;
    break; // whole rows of blocks
  default:
    need = rows * int64_t(rowBytes) * 2 + 64;
    break;
  }
  // Where chunk i's bytes lie; false, with the page's fault noted, when it has none: it is not
  // listed, lies outside the stream or counts 0 bytes (a missing count reaches to the next
  // chunk or the stream's end). A count past the stream's end is read to the end: the decoder
  // finds whether the rows are cut short.
  auto chunkAt = [&](int64_t i, int64_t& off, int64_t& cnt) {
    const char* missing = nullptr;
    if (i < 0 || size_t(i) >= offsets.size()) {
      missing = "is not listed";
    } else {
      off = FEnv.BaseOffset + offsets[size_t(i)];
      cnt = size_t(i) < counts.size() ? counts[size_t(i)] : -1;
      if (cnt == 0)
        missing = "has a byte count of 0";
      else if (off < 0 || off >= size)
        missing = "lies past the end of the file";
    }
    if (missing) {
      NoteFault(
          i,
          FormatMsg("TIFF: %s %lld of the page %s: its data is missing", ChunkName(), (long long)i, missing),
          true);
      off = cnt = 0;
      return false;
    }
    if (cnt < 0 || cnt > size - off) cnt = size - off;
    const auto next = std::upper_bound(FStarts.begin(), FStarts.end(), off);
    if (next != FStarts.end()) cnt = std::min(cnt, *next - off);
    cnt = std::min(cnt, need);
    return cnt > 0;
  };
  if (v.Compression == 7) {
    int64_t off, cnt;
    if (chunkAt(Index, off, cnt)) DecodeJpegChunk(Index, off, cnt, X0, Y0, W, H, Band);
    return;
  }
  TTIFFLZWDecompFunc lzw = FP.TIFF_LZWDecompFunc ? FP.TIFF_LZWDecompFunc : DefTIFF_LZWDECOMPFUNC;
  std::vector<std::unique_ptr<TRowSource>> src;
  for (int pl = 0; pl < planes; pl++) {
    int64_t off = 0, cnt = 0;
    chunkAt(Index + pl * PlaneStride, off, cnt);
    src.push_back(std::make_unique<TRowSource>(v, FS, size, Band ? Band->StreamLock : nullptr, off, cnt,
                                               rowBytes, int(W), lzw, H));
  }
  const int64_t visibleW = std::min(W, v.Width - X0);
  std::vector<uint8_t*> raw(static_cast<size_t>(planes));
  auto stopped = [&] { return Band ? Band->Rows->Stopped() : FProgress.Aborted(); };
  for (int64_t r = 0; r < rows && !stopped(); r++) {
    if (FMode == omBits) {
      uint8_t* row = src[0]->Next();
      // A file-located image gets the part made apart and written alone; the bytes it shares
      // with a neighbouring tile (one not starting on a byte) are read first.
      const bool mapped = FB->Location() == ieFile;
      const int64_t firstByte = X0 / 8, partBytes = (X0 + visibleW - 1) / 8 - firstByte + 1;
      uint8_t* out;
      if (mapped) {
        S.Row.assign(size_t(FB->GetRowLen()), 0);
        out = S.Row.data();
        if (X0 % 8) GetRowPart(Y0 + r, size_t(firstByte), out + firstByte, size_t(partBytes));
      } else {
        out = static_cast<uint8_t*>(FB->GetScanLine(int(Y0 + r)));
      }
      const int64_t bytes = (visibleW + 7) / 8;
      if (X0 % 8 == 0) {
        uint8_t* o = out + X0 / 8;
        if (FInvert && AllZero(row, size_t(bytes))) {
          std::memset(o, 0xFF, size_t(bytes)); // a row no data reached, at the speed of a fill
        } else if (FInvert) {
          for (int64_t i = 0; i < bytes; i++)
            o[i] = uint8_t(~row[i]);
        } else {
          std::memcpy(o, row, size_t(bytes));
        }
      } else {
        for (int64_t x = 0; x < visibleW; x++) {
          const bool bit = ((row[x >> 3] >> (7 - (x & 7))) & 1) != FInvert;
          const int64_t d = X0 + x;
          if (bit) {
            out[d >> 3] |= uint8_t(0x80 >> (d & 7));
          } else {
            out[d >> 3] &= uint8_t(~(0x80 >> (d & 7)));
          }
        }
      }
      if (mapped && partBytes > 0) PutRowPart(Y0 + r, size_t(firstByte), out + firstByte, size_t(partBytes));
      if (!Band) ReportRow();
      continue;
    }
    bool blank = FBlankReady;
    for (int pl = 0; pl < planes; pl++) {
      raw[size_t(pl)] = src[size_t(pl)]->Next();
      blank = blank && AllZero(raw[size_t(pl)], rowBytes);
    }
    if (blank) {
      CopyBlankRow(X0, Y0 + r, visibleW);
    } else {
      for (int pl = 0; pl < planes; pl++) {
        uint8_t* row = raw[size_t(pl)];
        if (v.Predictor == 2) UndoPredictor(row, W, sppPlane);
        Widen(row, visibleW, sppPlane, pl, v.SamplesPerPixel, S);
      }
      Convert(X0, Y0 + r, visibleW, S);
    }
    if (!Band) ReportRow();
  }
  for (int pl = 0; pl < planes; pl++)
    if (src[size_t(pl)]->Fault)
      NoteFault(Index + pl * PlaneStride, ChunkFault(Index + pl * PlaneStride, src[size_t(pl)]->Fault));
}

const char* TPageReader::ChunkName() const
{
  return FV.TileWidth > 0 || FV.TileLength > 0 ? "tile" : "strip";
}

std::string TPageReader::ChunkFault(int64_t Chunk, const char* What) const
{
  const char* codec;
  switch (FV.OldJpeg ? 6 : FV.Compression) {
  case 1:
    codec = "uncompressed";
    break;
  case 2:
  case 3:
  case 4:
    codec = "CCITT";
    break;
  case 5:
    codec = "LZW";
    break;
  case 6:
  case 7:
    codec = "JPEG";
    break;
  case kPackBits:
    codec = "PackBits";
    break;
  default:
    codec = "Deflate";
    break;
  }
  return FormatMsg("TIFF: the %s data of %s %lld %s", codec, ChunkName(), (long long)Chunk, What);
}

void TPageReader::NoteFault(int64_t Chunk, std::string Why, bool Missing)
{
  std::lock_guard<std::mutex> g(FFaultLock);
  TFault& f = Missing ? FMissing : FDamage;
  f.Chunks++;
  if (Chunk >= f.First) return;
  f.First = Chunk;
  f.Why = std::move(Why);
}

void TPageReader::ReportRow()
{
  FRowsDone++;
  if (FProgress.fOnProgress) FProgress.Report(int32_t(std::min<int64_t>(100, FRowsDone * 100 / FRowsTotal)));
}

// The rows of one chunk done elsewhere, reported as its own loop would: row by row, or at once for
// a JPEG chunk.
void TPageReader::ReportRows(int64_t Rows)
{
  if (FV.Compression == 7) {
    FRowsDone += std::max<int64_t>(0, Rows);
    if (FProgress.fOnProgress)
      FProgress.Report(int32_t(std::min<int64_t>(100, FRowsDone * 100 / FRowsTotal)));
    return;
  }
  for (int64_t r = 0; r < Rows && !FProgress.Aborted(); r++)
    ReportRow();
}

#if defined(__x86_64__)
namespace {
// The horizontal predictor of 8-bit rows with 1, 3 or 4 samples a pixel: sums of every sample
// with the same sample of all pixels before it. Done byte after byte, each sum waits for the
// one before it through memory; here a 16-byte block of whole pixels (12 bytes for 3 samples)
// is summed in two to four shift-and-add steps and the last pixel of the block before is added
// to all of it. The bytes past a 12-byte block are stored back as they were read. Returns the
// bytes done; the caller does the rest.
__attribute__((target("ssse3"))) int64_t UndoPredictor8Ssse3(uint8_t* Row, int64_t N, int Samples)
{
  const int block = Samples == 3 ? 12 : 16;
  alignas(16) uint8_t spread[16], keep[16];
  for (int j = 0; j < 16; j++) {
    spread[j] = uint8_t(block - Samples + j % Samples);
    keep[j] = j < block ? 0xFF : 0;
  }
  const __m128i toAll = _mm_load_si128(reinterpret_cast<const __m128i*>(spread));
  const __m128i mine = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
  // The first pixel stands as it is: the carry starts as that pixel, and the blocks after it.
  alignas(16) uint8_t first[16] = {};
  for (int j = 0; j < 16; j++)
    first[j] = Row[j % Samples];
  __m128i carry = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
  // Each block is read before the block ahead of it is stored: a 12-byte step would otherwise
  // read bytes just stored by a wider store, which the processor cannot forward, and wait.
  int64_t i = Samples;
  if (i + 16 > N) return i;
  __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i));
  for (; i + 16 <= N; i += block) {
    const __m128i raw = next;
    if (i + block + 16 <= N) next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i + block));
    __m128i v = raw;
    if (Samples == 1) {
      v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    } else if (Samples == 3) {
      v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
    } else {
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    }
    v = _mm_add_epi8(v, carry);
    v = _mm_or_si128(_mm_and_si128(mine, v), _mm_andnot_si128(mine, raw));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + i), v);
    carry = _mm_shuffle_epi8(v, toAll);
  }
  return i;
}
} // namespace
#endif

void TPageReader::UndoPredictor(uint8_t* Row, int64_t Pixels, int Samples)
{
  if (FV.BitsPerSample == 8) {
    const int64_t n = Pixels * Samples;
    int64_t i = Samples;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && (Samples == 1 || Samples == 3 || Samples == 4) && n > Samples)
      i = UndoPredictor8Ssse3(Row, n, Samples);
#endif
    for (; i < n; i++)
      Row[i] = uint8_t(Row[i] + Row[i - Samples]);
    return;
  }
  // 16-bit sums in the file's byte order.
  const bool intel = FEnv.IntelOrder;
  const int64_t n = Pixels * Samples;
  for (int64_t i = Samples; i < n; i++) {
    const uint16_t s = uint16_t(IEGet16(Row + 2 * i, intel) + IEGet16(Row + 2 * (i - Samples), intel));
    IEPut16(Row + 2 * i, s, intel);
  }
}

// Unpacks a row of one plane (or of all samples) into F8 or F16 at sample Plane of each pixel.
template <int Per> void UnpackBytes(const uint8_t* Row, int64_t Whole, const uint64_t* Table, uint8_t* Out)
{
  for (int64_t b = 0; b < Whole; b++)
    std::memcpy(Out + b * Per, &Table[Row[b]], Per);
}

// N samples of 1, 2 or 4 bits, most significant first, to a byte each: every source byte gives
// its 8 / Bits samples at once from a table (a page of many samples a pixel, or at the size the
// floor allows, spent seconds in the bit-by-bit loop).
void UnpackSubByteSamples(const uint8_t* Row, int64_t N, int Bits, uint8_t* Out)
{
  static const auto tables = [] {
    std::array<std::array<uint64_t, 256>, 3> t{};
    for (int k = 0; k < 3; k++) {
      const int bits = 1 << k, per = 8 / bits, mask = (1 << bits) - 1;
      for (int b = 0; b < 256; b++) {
        uint8_t s[8]{};
        for (int j = 0; j < per; j++)
          s[j] = uint8_t((b >> (8 - bits * (j + 1))) & mask);
        std::memcpy(&t[size_t(k)][size_t(b)], s, 8);
      }
    }
    return t;
  }();
  const int per = 8 / Bits;
  const uint64_t* table = tables[Bits == 1 ? 0 : Bits == 2 ? 1 : 2].data();
  const int64_t whole = N / per;
  if (per == 8)
    UnpackBytes<8>(Row, whole, table, Out);
  else if (per == 4)
    UnpackBytes<4>(Row, whole, table, Out);
  else
    UnpackBytes<2>(Row, whole, table, Out);
  if (const int64_t rest = N - whole * per) std::memcpy(Out + whole * per, &table[Row[whole]], size_t(rest));
}

void TPageReader::Widen(const uint8_t* Row, int64_t Pixels, int Samples, int Plane, int Stride,
                        TRowScratch& S)
{
  std::vector<uint8_t>& F8 = S.F8;
  std::vector<uint16_t>& F16 = S.F16;
  const int bits = FV.BitsPerSample;
  const size_t total = size_t(Pixels) * size_t(Stride);
  if (bits <= 8) {
    if (bits == 8 && Samples == Stride) {
      // Already as Convert reads them: no copy.
      S.Samples8 = Row;
      return;
    }
    if (F8.size() < total) F8.resize(total);
    S.Samples8 = F8.data();
    uint8_t* o = F8.data() + Plane;
    int64_t bit = 0;
    const int64_t n = Pixels * Samples;
    const bool dense = Samples == Stride;
    if (bits == 1 || bits == 2 || bits == 4) {
      if (dense) {
        UnpackSubByteSamples(Row, n, bits, o);
        return;
      }
      if (Samples == 1) {
        // One plane of several: unpacked in blocks, then spread to every Stride-th byte.
        constexpr int64_t kBlock = 4096; // a multiple of 8, so blocks start on whole bytes
        uint8_t block[kBlock];
        for (int64_t at = 0; at < n; at += kBlock) {
          const int64_t m = std::min(kBlock, n - at);
          UnpackSubByteSamples(Row + at * bits / 8, m, bits, block);
          for (int64_t i = 0; i < m; i++)
            o[(at + i) * Stride] = block[i];
        }
        return;
      }
    }
    for (int64_t i = 0; i < n; i++, bit += bits) {
      uint32_t v;
      if (bits == 8) {
        v = Row[i];
      } else {
        const uint32_t two =
            uint32_t(Row[bit >> 3]) << 8 | ((bit >> 3) + 1 < (n * bits + 7) / 8 ? Row[(bit >> 3) + 1] : 0);
        v = (two >> (16 - bits - (bit & 7))) & ((1u << bits) - 1);
      }
      o[dense ? i : (i / Samples) * Stride + (i % Samples)] = uint8_t(v);
    }
    return;
  }
  if (F16.size() < total) F16.resize(total);
  uint16_t* o = F16.data() + Plane;
  const bool intel = FEnv.IntelOrder;
  const int64_t n = Pixels * Samples;
  if (bits == 16) {
    for (int64_t i = 0; i < n; i++)
      o[(i / Samples) * Stride + (i % Samples)] = IEGet16(Row + 2 * i, intel);
    return;
  }
  // 9 to 15 bits, most significant first, scaled to 16 bits.
  int64_t bit = 0;
  const int64_t bytes = (n * bits + 7) / 8;
  for (int64_t i = 0; i < n; i++, bit += bits) {
    uint32_t three = 0;
    for (int k = 0; k < 3; k++)
      three = three << 8 | ((bit >> 3) + k < bytes ? Row[(bit >> 3) + k] : 0);
    const uint32_t v = (three >> (24 - bits - (bit & 7))) & ((1u << bits) - 1);
    o[(i / Samples) * Stride + (i % Samples)] = uint16_t(v << (16 - bits) | v >> (2 * bits - 16));
  }
}

void TPageReader::Convert(int64_t X0, int64_t Y, int64_t N, TRowScratch& S, uint8_t* Out)
{
  const int spp = FV.SamplesPerPixel;
  const bool wide = FV.BitsPerSample > 8;
  const uint8_t* s8 = S.Samples8 ? S.Samples8 : S.F8.data();
  const uint16_t* s16 = S.F16.data();
  std::vector<uint8_t>& FWork = S.Work;
  const bool mapped = !Out && FB->Location() == ieFile;
  if (mapped) S.Row.resize(size_t(FB->GetRowLen()));
  auto* row = Out ? Out : mapped ? S.Row.data() : static_cast<uint8_t*>(FB->GetScanLine(int(Y)));
  auto sample8 = [&](int64_t i, int k) -> uint8_t {
    if (wide) return FMolli ? uint8_t(std::min(255, s16[i * spp + k] >> 4)) : uint8_t(s16[i * spp + k] >> 8);
    return FScale.empty() ? s8[i * spp + k] : FScale[s8[i * spp + k]];
  };
  uint8_t* alpha = nullptr;
  if (FAlphaSample >= 0) alpha = static_cast<uint8_t*>(FMask->GetScanLine(int(Y))) + X0;
  switch (FMode) {
  case omGray8: {
    uint8_t* o = row + X0;
    for (int64_t i = 0; i < N; i++)
      o[i] = FInvert ? uint8_t(255 - sample8(i, 0)) : sample8(i, 0);
    break;
  }
  case omGray16: {
    auto* o = reinterpret_cast<uint16_t*>(row) + X0;
    for (int64_t i = 0; i < N; i++) {
      const uint16_t v = FMolli ? uint16_t(std::min(65535, s16[i * spp] << 4)) : s16[i * spp];
      o[i] = FInvert ? uint16_t(~v) : v;
    }
    break;
  }
  case omGray24: {
    auto* o = reinterpret_cast<TRGB*>(row) + X0;
    for (int64_t i = 0; i < N; i++) {
      const uint8_t g = FInvert ? uint8_t(255 - sample8(i, 0)) : sample8(i, 0);
      o[i] = TRGB{g, g, g};
    }
    break;
  }
  case omPal8: {
    uint8_t* o = row + X0;
    for (int64_t i = 0; i < N; i++)
      o[i] = s8[i * spp];
    break;
  }
  case omPal24: {
    auto* o = reinterpret_cast<TRGB*>(row) + X0;
    const size_t n = FV.ColorMap.size();
    for (int64_t i = 0; i < N; i++) {
      const size_t k = s8[i * spp];
      o[i] = k < n ? FV.ColorMap[k] : TRGB{0, 0, 0};
    }
    break;
  }
  case omRGB24: {
    auto* o = reinterpret_cast<TRGB*>(row) + X0;
    if (!wide && spp == 3 && FScale.empty()) {
      IEConvertColorFunction(const_cast<uint8_t*>(s8), iecmsRGB, o, iecmsBGR, int32_t(N), &FP);
    } else if (wide && spp == 3) {
      IEConvertColorFunction(const_cast<uint16_t*>(s16), iecmsRGB48, o, iecmsBGR, int32_t(N), &FP);
    } else {
      FWork.resize(size_t(N) * 3);
      for (int64_t i = 0; i < N; i++)
        for (int k = 0; k < 3; k++)
          FWork[size_t(i) * 3 + size_t(k)] = sample8(i, k);
      IEConvertColorFunction(FWork.data(), iecmsRGB, o, iecmsBGR, int32_t(N), &FP);
    }
    break;
  }
  case omRGB48: {
    auto* o = reinterpret_cast<TRGB48*>(row) + X0;
    for (int64_t i = 0; i < N; i++)
      o[i] = TRGB48{s16[i * spp], s16[i * spp + 1], s16[i * spp + 2]};
    break;
  }
  case omRGB555: {
    auto* o = reinterpret_cast<TRGB*>(row) + X0;
    for (int64_t i = 0; i < N; i++) {
      const uint16_t v = s16[i];
      o[i] = CreateRGB(uint8_t(((v >> 10) & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t((v & 31) * 8));
    }
    break;
  }
  case omCMYK:
  case omCMYK24: {
    uint8_t* o = FMode == omCMYK ? row + 4 * X0 : nullptr;
    if (!o) {
      FWork.resize(size_t(N) * 4);
      o = FWork.data();
    }
    for (int64_t i = 0; i < N; i++)
      for (int k = 0; k < 4; k++)
        o[i * 4 + k] = uint8_t(255 - sample8(i, k));
    if (FMode == omCMYK24)
      IEConvertColorFunction(FWork.data(), iecmsCMYK, reinterpret_cast<TRGB*>(row) + X0, iecmsBGR, int32_t(N),
                             &FP);
    break;
  }
  case omLab24: {
    FWork.resize(size_t(N) * 3);
    for (int64_t i = 0; i < N; i++)
      for (int k = 0; k < 3; k++)
        FWork[size_t(i) * 3 + size_t(k)] = s8[i * spp + k];
    IEConvertColorFunction(FWork.data(), iecmsCIELab, reinterpret_cast<TRGB*>(row) + X0, iecmsBGR, int32_t(N),
                           &FP);
    break;
  }
  default:
    break;
  }
  if (alpha) {
    for (int64_t i = 0; i < N; i++)
      alpha[i] = sample8(i, FAlphaSample);
    if (FMask->Full()) FMask->SetFull(false);
    // Premultiplied colour is divided back by its alpha.
    if (FAssociated && (FMode == omRGB24 || FMode == omGray24 || FMode == omGray8)) {
      const int ch = FMode == omGray8 ? 1 : 3;
      uint8_t* o = row + X0 * ch;
      for (int64_t i = 0; i < N; i++) {
        const int a = alpha[i];
        for (int k = 0; k < ch; k++)
          o[i * ch + k] = a == 0 ? 0 : uint8_t(std::min(255, (o[i * ch + k] * 255 + a / 2) / a));
      }
    }
  }
  if (mapped) {
    const size_t bpp = size_t(IEBitsPerPixel[FB->GetPixelFormat()] / 8);
    PutRowPart(Y, size_t(X0) * bpp, row + size_t(X0) * bpp, size_t(N) * bpp);
  }
}

void TPageReader::DecodeJpegChunk(int64_t Index, int64_t Offset, int64_t Count, int64_t X0, int64_t Y0,
                                  int64_t W, int64_t H, const TChunkBand* Band)
{
  std::vector<uint8_t> data(static_cast<size_t>(Count));
  {
    std::unique_lock<std::mutex> lock;
    if (Band) lock = std::unique_lock<std::mutex>(*Band->StreamLock);
    FS->SetPosition(Offset);
    data.resize(size_t(FS->Read(data.data(), Count)));
  }
  if (FV.OldJpeg) {
    // A bare scan: the page's tables and frame header (of this chunk's size) and the scan
    // header go before it, an end of image after it.
    const TOldJpegFrame& f = *FV.OldJpeg;
    std::vector<uint8_t> whole(f.Head);
    const int64_t rows = std::min(H, FV.Height - Y0);
    whole[f.SizeAt] = uint8_t(rows >> 8), whole[f.SizeAt + 1] = uint8_t(rows);
    whole[f.SizeAt + 2] = uint8_t(W >> 8), whole[f.SizeAt + 3] = uint8_t(W);
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xDA)
      whole.insert(whole.end(), f.Scan.begin(), f.Scan.end());
    whole.insert(whole.end(), data.begin(), data.end());
    whole.insert(whole.end(), {0xFF, 0xD9});
    data.swap(whole);
  }
  TReadOnlyMemoryStream chunk(data.data(), int64_t(data.size()));
  std::unique_ptr<TReadOnlyMemoryStream> tables;
  if (!FV.JpegTables.empty())
    tables = std::make_unique<TReadOnlyMemoryStream>(FV.JpegTables.data(), int64_t(FV.JpegTables.size()));
  TIEJpegReadInfo info;
  const TIEPixelFormat pf = FB->GetPixelFormat();
  info.Native = pf != ie24RGB;
  info.ConvertParams = &FP;
  switch (FV.Photometric) {
  case 0:
  case 1:
    info.KnownColorSpace = 1 + ioJPEG_GRAYLEV;
    break;
  case 2:
    info.KnownColorSpace = 1 + ioJPEG_RGB;
    break;
  case 6:
    info.KnownColorSpace = 1 + ioJPEG_YCbCr;
    break;
  default:
    break;
  }
  TIEBitmap temp;
  temp.SetLocation(ieMemory);
  std::string error;
  // The chunk's own flag: its failure is the page's fault, not a stop of the load (a stop request
  // is seen between chunks).
  std::atomic<bool> local{false};
  // The stream's own frame size is what gets allocated: one larger than its chunk (by more than
  // a block row of padding) is refused before anything is decoded.
  {
    TIEJpegReadInfo probe;
    probe.ConvertParams = &FP;
    std::atomic<bool> stop{false};
    std::string ignored;
    const bool tiled = FV.TileWidth > 0 || FV.TileLength > 0;
    const int64_t cw = tiled ? FV.TileWidth : FV.Width, ch = tiled ? FV.TileLength : FV.RowsPerStrip;
    if (IEJpegRead(&chunk, tables.get(), &temp, probe, nullptr, nullptr, &stop, {}, true, false, true,
                   ignored) &&
        (probe.Width > cw + 16 || probe.Height > ch + 16)) {
      NoteFault(Index,
                ChunkFault(Index, FormatMsg("holds %d x %d pixels, more than its %lld x %lld",
                                            int(probe.Width), int(probe.Height), (long long)cw, (long long)ch)
                                      .c_str()),
                true);
      return;
    }
    chunk.SetPosition(0);
    if (tables) tables->SetPosition(0);
  }
  // The page was cleared before its chunks decode: a chunk that cannot be decoded gives no
  // pixels (its data counts as missing), one that decodes smaller than its place leaves the
  // rest of it blank.
  // TIFF's CMYK is ink amounts (as libtiff writes and reads it), ours is stored inverted.
  if (!IEJpegRead(&chunk, tables.get(), &temp, info, nullptr, nullptr, &local, {}, false, false, true,
                  error)) {
    NoteFault(Index, ChunkFault(Index, ("cannot be read (" + error + ")").c_str()), true);
    return;
  }
  if (temp.GetPixelFormat() != pf) temp.SetPixelFormat(pf);
  const int64_t w = std::min({W, FV.Width - X0, int64_t(temp.GetWidth())});
  const int64_t h = std::min({H, FV.Height - Y0, int64_t(temp.GetHeight())});
  if (w < std::min(W, FV.Width - X0) || h < std::min(H, FV.Height - Y0))
    NoteFault(Index, ChunkFault(Index, FormatMsg("holds %lld x %lld pixels, fewer than its place",
                                                 (long long)temp.GetWidth(), (long long)temp.GetHeight())
                                           .c_str()));
  else if (info.WarningTot > 0)
    NoteFault(Index, ChunkFault(Index, "is damaged or ends before its rows"));
  const int bpp = IEBitsPerPixel[pf] / 8;
  for (int64_t r = 0; r < h && w > 0; r++) {
    PutRowPart(Y0 + r, size_t(X0 * bpp), static_cast<const uint8_t*>(temp.GetScanLine(int(r))),
               size_t(w * bpp));
  }
  if (Band) return;
  FRowsDone += std::max<int64_t>(0, h);
  if (FProgress.fOnProgress) FProgress.Report(int32_t(std::min<int64_t>(100, FRowsDone * 100 / FRowsTotal)));
}

} // namespace tiffread
