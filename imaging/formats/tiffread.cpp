// TIFF reader: one page (image file directory) into a bitmap, an alpha mask and the record.
//
// A page's pixels lie in strips (full-width bands of RowsPerStrip rows) or tiles (TileWidth x
// TileLength blocks, the right and bottom ones running past the image), each compressed on its
// own; with PlanarConfiguration 2 every sample has its own set. The reader walks the chunks,
// pulls rows from a row source per chunk and plane (raw, PackBits, LZW, Deflate, CCITT), undoes
// the horizontal predictor, widens the samples to 8 or 16 bits and converts them into the
// bitmap's format. JPEG chunks (compression 7) and old-style JPEG pages go through the JPEG
// codec whole.
// Pitfalls: counts and offsets come from the file and are held against the stream's size; a
// header may promise a huge image (refused unless the data could plausibly fill it); CCITT
// white is the "0" of WhiteIsZero, so BlackIsZero CCITT pages are inverted.
// The pixels are decoded by TPageReader (tiffdecode.cpp); this file reads the tags, old-style
// JPEG pages and the directory chains, and drives the decoder page by page.
#include "imaging/formats/tiffdecode.h"
#include "platform/rtl/saturate.h"

#include <optional>
#include <string>

using namespace tiffread;

namespace {

// ---- reading the tags ----

void ReadVars(const TTIFFEnv& Env, TTIFFVars& V)
{
  V.Width = TIFFReadSingleValDef(Env, 256, 0);
  V.Height = TIFFReadSingleValDef(Env, 257, 0);
  V.SamplesPerPixel = int(TIFFReadSingleValDef(Env, 277, 1));
  std::vector<int64_t> bits;
  if (TIFFReadArrayIntegers(Env, bits, 258) > 0) {
    for (int64_t b : bits)
      if (b != bits[0])
        Fail(FormatMsg("TIFF: samples of %d and %d bits in one pixel are not supported", int(bits[0]),
                       int(b)));
    V.BitsPerSample = int(bits[0]);
  }
  V.RowsPerStrip = TIFFReadSingleValDef(Env, 278, V.Height);
  if (V.RowsPerStrip <= 0 || V.RowsPerStrip == 0xFFFFFFFF || V.RowsPerStrip > V.Height)
    V.RowsPerStrip = V.Height;
  V.TileWidth = TIFFReadSingleValDef(Env, 322, -1);
  V.TileLength = TIFFReadSingleValDef(Env, 323, -1);
  V.Photometric = int(TIFFReadSingleValDef(Env, 262, 2));
  V.Planar = int(TIFFReadSingleValDef(Env, 284, 1));
  V.Orientation = int(TIFFReadSingleValDef(Env, 274, 1));
  V.Compression = int(TIFFReadSingleValDef(Env, 259, 1));
  V.Predictor = int(TIFFReadSingleValDef(Env, 317, 1));
  V.ResolutionUnit = int(TIFFReadSingleValDef(Env, 296, 2));
  V.XResolution = TIFFReadSingleRational(Env, 282);
  V.YResolution = TIFFReadSingleRational(Env, 283);
  V.T4Options = int(TIFFReadSingleValDef(Env, 292, 0));
  V.FillOrder = int(TIFFReadSingleValDef(Env, 266, 1));
  V.XPosition = TIFFReadSingleRational(Env, 286);
  V.YPosition = TIFFReadSingleRational(Env, 287);
  TIFFReadString(Env, 305, V.Software);
  V.JPEGProc = int(TIFFReadSingleValDef(Env, 512, 0));
  V.JPEGInterchange = TIFFReadSingleValDef(Env, 513, 0);
  V.JPEGInterchangeLength = TIFFReadSingleValDef(Env, 514, 0);
  V.ExtraSamples = int(TIFFReadIndexValN(Env, 338, 0));
  V.SampleFormat = int(TIFFReadIndexValN(Env, 339, 0));
  if (V.SampleFormat == 0) V.SampleFormat = 1;
  TIFFReadArrayIntegers(Env, V.StripOffsets, 273);
  TIFFReadArrayIntegers(Env, V.StripByteCounts, 279);
  TIFFReadArrayIntegers(Env, V.TileOffsets, 324);
  TIFFReadArrayIntegers(Env, V.TileByteCounts, 325);
  TIFFReadRawData(Env, 347, V.JpegTables);
  // The colour map: 3 x 2^bits SHORTs, all reds, all greens, all blues; 8-bit values when none
  // reaches 256, else their high bytes.
  if (TIFFFindTAG(320, Env) >= 0 && V.BitsPerSample >= 1 && V.BitsPerSample <= 16) {
    std::vector<int64_t> map;
    const int n = 1 << V.BitsPerSample;
    if (TIFFReadArrayIntegers(Env, map, 320) >= 3 * n) {
      const bool wide = *std::max_element(map.begin(), map.begin() + 3 * n) >= 256;
      V.ColorMap.resize(size_t(n));
      for (int i = 0; i < n; i++) {
        auto c = [&](int k) { return uint8_t(wide ? map[size_t(k * n + i)] >> 8 : map[size_t(k * n + i)]); };
        V.ColorMap[size_t(i)] = CreateRGB(c(0), c(1), c(2));
      }
    }
  }
}

std::u16string ReadXP(const TTIFFEnv& Env, int Tag)
{
  std::vector<uint8_t> d;
  if (!TIFFReadRawData(Env, Tag, d)) return {};
  std::u16string s;
  for (size_t i = 0; i + 1 < d.size(); i += 2)
    s.push_back(char16_t(IEGet16LE(&d[i])));
  if (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

TIOTIFFCompression CompressionOf(const TTIFFVars& V)
{
  switch (V.Compression) {
  case 1:
    return ioTIFF_UNCOMPRESSED;
  case 2:
    return ioTIFF_CCITT1D;
  case 3:
    return (V.T4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
  case 4:
    return ioTIFF_G4FAX;
  case 5:
    return ioTIFF_LZW;
  case 6:
    return ioTIFF_OLDJPEG;
  case 7:
    return ioTIFF_JPEG;
  case kDeflate:
  case kAdobeDeflate:
    return ioTIFF_DEFLATE;
  case kPackBits:
    return ioTIFF_PACKBITS;
  default:
    return ioTIFF_UNKNOWN;
  }
}

// The maker note of the EXIF directory, rebuilt as a little-endian directory followed by the
// data of its entries; entries whose data lies outside the stream are left out.
void LoadMakerNote(const TTIFFEnv& Env, TIETagsHandler* Handler)
{
  TMemoryStream* out = Handler->GetData();
  out->Clear();
  Handler->Update();
  std::vector<uint8_t> note;
  if (!TIFFReadRawData(Env, 37500, note) || note.size() < 2) return;
  const bool intel = Env.IntelOrder;
  const int count = IEGet16(note.data(), intel);
  if (count > 256 || 2 + int64_t(count) * 12 > int64_t(note.size())) return;
  struct TEntry
  {
    uint16_t Tag, Type;
    uint32_t Count;
    uint8_t Value[4];
    std::vector<uint8_t> Data;
  };
  std::vector<TEntry> kept;
  // Entries may all name the same block: what is copied stays within the stream's own size.
  int64_t copied = 0;
  for (int k = 0; k < count; k++) {
    const uint8_t* e = &note[2 + size_t(k) * 12];
    TEntry t{IEGet16(e, intel), IEGet16(e + 2, intel), IEGet32(e + 4, intel), {}, {}};
    if (t.Type > 12) return; // a note of unknown entries is dropped whole
    const int size = IETagTypeSize(t.Type);
    const int64_t bytes = int64_t(t.Count) * size;
    if (bytes > 4) {
      const int64_t at = Env.BaseOffset + IEGet32(e + 8, intel);
      if (at < 0 || bytes > Env.Stream->Size() - at || copied + bytes > Env.Stream->Size()) continue;
      copied += bytes;
      t.Data.resize(size_t(bytes));
      Env.Stream->SetPosition(at);
      if (Env.Stream->Read(t.Data.data(), bytes) != bytes) continue;
    } else {
      // Inline values go to little-endian order value by value.
      std::memset(t.Value, 0, 4);
      for (int64_t j = 0; size > 0 && j < bytes / size; j++)
        for (int b = 0; b < size; b++)
          t.Value[j * size + b] = e[8 + j * size + (intel ? b : size - 1 - b)];
    }
    kept.push_back(std::move(t));
  }
  std::vector<uint8_t> table(2 + kept.size() * 12);
  IEPut16(table.data(), uint16_t(kept.size()), true);
  std::vector<uint8_t> data;
  for (size_t k = 0; k < kept.size(); k++) {
    TEntry& t = kept[k];
    uint8_t* o = &table[2 + k * 12];
    IEPut16(o, t.Tag, true);
    IEPut16(o + 2, t.Type, true);
    IEPut32(o + 4, t.Count, true);
    if (!t.Data.empty()) {
      IEPut32(o + 8, uint32_t(table.size() + data.size()), true);
      data.insert(data.end(), t.Data.begin(), t.Data.end());
    } else {
      std::memcpy(o + 8, t.Value, 4);
    }
  }
  out->WriteBuffer(table.data(), int64_t(table.size()));
  if (!data.empty()) out->WriteBuffer(data.data(), int64_t(data.size()));
  out->SetPosition(0);
  Handler->Update();
}

void ReadExifDirectory(const TTIFFEnv& Env, TIOParamsVals& P)
{
  P.EXIF_EXPOSURETIME = TIFFReadSingleRational(Env, 33434);
  P.EXIF_FNUMBER = TIFFReadSingleRational(Env, 33437);
  P.EXIF_EXPOSUREPROGRAM = int32_t(TIFFReadSingleValDef(Env, 34850, 0));
  P.SetEXIF_ISOSpeedRatings(0, int32_t(TIFFReadIndexValN(Env, 34855, 0)));
  P.SetEXIF_ISOSpeedRatings(1, TIFFGetDataLength(Env, 34855) > 1 ? int32_t(TIFFReadIndexValN(Env, 34855, 1))
                                                                 : 0);
  P.EXIF_EXIFVERSION.clear();
  TIFFReadMiniString(Env, 36864, P.EXIF_EXIFVERSION);
  P.EXIF_FLASHPIXVERSION.clear();
  TIFFReadMiniString(Env, 40960, P.EXIF_FLASHPIXVERSION);
  struct
  {
    int Tag;
    std::string* Text;
  } texts[] = {{36867, &P.EXIF_DATETIMEORIGINAL},    {36868, &P.EXIF_DATETIMEDIGITIZED},
               {37520, &P.EXIF_SUBSECTIME},          {37521, &P.EXIF_SUBSECTIMEORIGINAL},
               {37522, &P.EXIF_SUBSECTIMEDIGITIZED}, {40964, &P.EXIF_RELATEDSOUNDFILE}};
  for (auto& t : texts) {
    t.Text->clear();
    TIFFReadString(Env, t.Tag, *t.Text);
  }
  struct
  {
    int Tag;
    double* Value;
  } rationals[] = {{37122, &P.EXIF_COMPRESSEDBITSPERPIXEL}, {37377, &P.EXIF_SHUTTERSPEEDVALUE},
                   {37378, &P.EXIF_APERTUREVALUE},          {37379, &P.EXIF_BRIGHTNESSVALUE},
                   {37380, &P.EXIF_EXPOSUREBIASVALUE},      {37381, &P.EXIF_MAXAPERTUREVALUE},
                   {37382, &P.EXIF_SUBJECTDISTANCE},        {37386, &P.EXIF_FOCALLENGTH},
                   {41486, &P.EXIF_FOCALPLANEXRESOLUTION},  {41487, &P.EXIF_FOCALPLANEYRESOLUTION},
                   {41493, &P.EXIF_EXPOSUREINDEX}};
  for (auto& r : rationals)
    *r.Value = TIFFReadSingleRational(Env, r.Tag);
  struct
  {
    int Tag;
    int32_t* Value;
  } ints[] = {{37383, &P.EXIF_METERINGMODE},
              {37384, &P.EXIF_LIGHTSOURCE},
              {37385, &P.EXIF_FLASH},
              {40961, &P.EXIF_COLORSPACE},
              {40962, &P.EXIF_EXIFIMAGEWIDTH},
              {40963, &P.EXIF_EXIFIMAGEHEIGHT},
              {41488, &P.EXIF_FOCALPLANERESOLUTIONUNIT},
              {41495, &P.EXIF_SENSINGMETHOD},
              {41728, &P.EXIF_FILESOURCE},
              {41729, &P.EXIF_SCENETYPE}};
  for (auto& n : ints)
    *n.Value = int32_t(TIFFReadSingleValDef(Env, n.Tag, 0));
  std::string comment;
  TIFFReadString(Env, 37510, comment);
  P.EXIF_USERCOMMENTCODE = comment.substr(0, std::min<size_t>(8, comment.size()));
  P.EXIF_USERCOMMENT = comment.size() > 8 ? comment.substr(8) : std::string();
  LoadMakerNote(Env, P.EXIF_MakerNote.get());
}

void FillParams(const TTIFFEnv& Env, const TTIFFVars& V, TIOParamsVals& P, int PageCount)
{
  P.WIDTH = int32_t(std::min<int64_t>(V.Width, INT32_MAX));
  P.HEIGHT = int32_t(std::min<int64_t>(V.Height, INT32_MAX));
  P.SAMPLESPERPIXEL = V.SamplesPerPixel;
  P.BITSPERSAMPLE = V.BitsPerSample;
  P.TIFF_COMPRESSION = CompressionOf(V);
  if (V.Photometric >= 0 && V.Photometric <= 6) {
    P.TIFF_PHOTOMETINTEPRET = TIOTIFFPhotometInterpret(V.Photometric);
  } else if (V.Photometric == 8) {
    P.TIFF_PHOTOMETINTEPRET = ioTIFF_CIELAB;
  }
  P.TIFF_PLANARCONF = V.Planar;
  P.TIFF_FILLORDER = V.FillOrder;
  P.FreeColorMap();
  if (!V.ColorMap.empty()) {
    P.ColorMap = V.ColorMap;
    P.COLORMAPCOUNT = int32_t(V.ColorMap.size());
  }
  P.EXIF_RESOLUTIONUNIT = V.ResolutionUnit;
  const double factor = V.ResolutionUnit == 3 ? 2.54 : 1.0;
  auto dpi = [](double v) {
    return std::isfinite(v) ? SatInt32(v, TRound::Trunc, -INT32_MAX, INT32_MAX) : 0;
  };
  const int32_t dx = dpi(V.XResolution * factor), dy = dpi(V.YResolution * factor);
  P.SetDpiX(dx > 0 ? dx : gDefaultDPIX);
  P.SetDpiY(dy > 0 ? dy : gDefaultDPIY);
  // The EXIF resolution is the file's own number (its setter would round the DPI again).
  P.EXIF_XRESOLUTION = V.XResolution;
  P.EXIF_YRESOLUTION = V.YResolution;
  P.TIFF_XPOS = dpi(V.XPosition * factor);
  P.TIFF_YPOS = dpi(V.YPosition * factor);
  P.SetImageCount(PageCount);
  P.SetTIFF_Orientation(V.Orientation);
  P.TIFF_DOCUMENTNAME.clear();
  P.TIFF_IMAGEDESCRIPTION.clear();
  P.TIFF_PAGENAME.clear();
  TIFFReadString(Env, 269, P.TIFF_DOCUMENTNAME);
  TIFFReadString(Env, 270, P.TIFF_IMAGEDESCRIPTION);
  TIFFReadString(Env, 285, P.TIFF_PAGENAME);
  P.TIFF_PAGENUMBER = int32_t(TIFFReadIndexValN(Env, 297, 0));
  P.TIFF_PAGECOUNT = int32_t(TIFFReadIndexValN(Env, 297, 1));
  P.EXIF_SOFTWARE = V.Software;
  for (auto [tag, text] :
       {std::pair{315, &P.EXIF_Artist}, std::pair{271, &P.EXIF_MAKE}, std::pair{272, &P.EXIF_MODEL},
        std::pair{306, &P.EXIF_DATETIME}, std::pair{33432, &P.EXIF_COPYRIGHT}}) {
    text->clear();
    TIFFReadString(Env, tag, *text);
  }
  P.EXIF_XPTitle = ReadXP(Env, 40091);
  P.EXIF_XPComment = ReadXP(Env, 40092);
  P.EXIF_XPAuthor = ReadXP(Env, 40093);
  P.EXIF_XPKeywords = ReadXP(Env, 40094);
  P.EXIF_XPSubject = ReadXP(Env, 40095);
  for (int i = 0; i < 2; i++)
    P.SetEXIF_WhitePoint(i, TIFFReadRationalIndex(Env, 318, i));
  for (int i = 0; i < 6; i++)
    P.SetEXIF_PrimaryChromaticities(i, TIFFReadRationalIndex(Env, 319, i));
  for (int i = 0; i < 3; i++)
    P.SetEXIF_YCbCrCoefficients(i, TIFFReadRationalIndex(Env, 529, i));
  P.EXIF_YCbCrPositioning = int32_t(TIFFReadSingleValDef(Env, 531, 0));
  for (int i = 0; i < 6; i++)
    P.SetEXIF_ReferenceBlackWhite(i, TIFFReadRationalIndex(Env, 532, i));
  // Metadata blocks.
  std::vector<uint8_t> block;
  const int iptc = TIFFFindTAG(33723, Env);
  if (iptc >= 0 && TIFFReadRawData(Env, 33723, block,
                                   int64_t(Env.Entries[size_t(iptc)].DataNum) *
                                       std::max(1, IETagTypeSize(Env.Entries[size_t(iptc)].DataType)))) {
    P.IPTC_Info->LoadFromStandardBuffer(block.data(), int32_t(std::min<size_t>(block.size(), INT32_MAX)));
  } else {
    P.IPTC_Info->Clear();
  }
  if (TIFFReadRawData(Env, 32932, block) && !block.empty())
    P.GetImagingAnnot()->LoadFromStandardBuffer(block.data(),
                                                int32_t(std::min<size_t>(block.size(), INT32_MAX)));
  if (TIFFReadRawData(Env, 34675, block) && !block.empty())
    P.GetInputICC()->LoadFromBuffer(block.data(), int(std::min<size_t>(block.size(), INT32_MAX)));
}

} // namespace

// ---- the page ----

namespace {

bool StartsJpeg(TStream* S, int64_t At)
{
  uint8_t b[2];
  if (At < 0 || At > S->Size() - 2) return false;
  S->SetPosition(At);
  return S->Read(b, 2) == 2 && b[0] == 0xFF && b[1] == 0xD8;
}

// ---- old-style JPEG whose strips hold only their scans ----
//
// Some writers put the tables and the frame header (and maybe a scan header) at
// JPEGInterchangeFormat, often with the tables also in JPEGQTables, JPEGDCTables and
// JPEGACTables, and in each strip only that strip's entropy-coded scan, each begun anew (its DC
// predictions and restarts reset). Read as one stream the strips after the first are noise; each
// strip is decoded instead as a stream of its own: the tables, the frame header with the strip's
// size, the scan header, the strip's bytes.

// Far more than a tables-and-frame header holds (four quantization and eight Huffman tables take
// under 3 KB): the head goes before every strip, so a larger one is refused.
constexpr int kOldJpegSegments = 64;
constexpr size_t kOldJpegHeadBytes = 16 << 10;

bool IsFrameMarker(int M)
{
  return M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC;
}

struct TOldJpegParts
{
  std::vector<uint8_t> Tables, Frame, Scan;
  int64_t ScanEnd = -1; // where the stream's scan data would begin
  bool Dc[4] = {}, Ac[4] = {};
};

// Marks the Huffman tables a DHT segment's body defines.
void NoteHuffman(const uint8_t* D, size_t N, TOldJpegParts& P)
{
  for (size_t i = 0; i + 17 <= N;) {
    const int cls = D[i] >> 4, id = D[i] & 15;
    size_t count = 0;
    for (int k = 1; k <= 16; k++)
      count += D[i + size_t(k)];
    if (id < 4) (cls == 0 ? P.Dc : P.Ac)[id] = true;
    i += 17 + count;
  }
}

void AddSegment(std::vector<uint8_t>& To, int Marker, const std::vector<uint8_t>& Body)
{
  To.insert(To.end(), {0xFF, uint8_t(Marker), uint8_t((Body.size() + 2) >> 8), uint8_t(Body.size() + 2)});
  To.insert(To.end(), Body.begin(), Body.end());
}

// The segments of the stream at At up to its scan header: tables, frame header, scan header.
void ReadInterchangeParts(TStream* S, int64_t At, TOldJpegParts& P)
{
  const int64_t size = S->Size();
  int64_t pos = At + 2;
  for (int n = 0; n < kOldJpegSegments && pos + 4 <= size; n++) {
    uint8_t m[4];
    S->SetPosition(pos);
    if (S->Read(m, 4) != 4 || m[0] != 0xFF) return;
    if (m[1] == 0xFF) {
      pos++;
      continue;
    }
    if (m[1] == 0xD8) {
      pos += 2;
      continue;
    }
    if (m[1] == 0xD9 || m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) return;
    const int len = IEGet16BE(m + 2);
    if (len < 2 || pos + 2 + len > size) return;
    const bool keep = m[1] == 0xDB || m[1] == 0xC4 || m[1] == 0xDD || m[1] == 0xDA || IsFrameMarker(m[1]);
    if (keep) {
      if (P.Tables.size() + P.Frame.size() + size_t(len) > kOldJpegHeadBytes) return;
      std::vector<uint8_t> body(size_t(len - 2));
      if (S->Read(body.data(), len - 2) != len - 2) return;
      if (m[1] == 0xDA) {
        AddSegment(P.Scan, 0xDA, body);
        P.ScanEnd = pos + 2 + len;
        return;
      }
      if (m[1] == 0xC4) NoteHuffman(body.data(), body.size(), P);
      if (IsFrameMarker(m[1])) P.Frame.clear();
      AddSegment(IsFrameMarker(m[1]) ? P.Frame : P.Tables, m[1], body);
    }
    pos += 2 + len;
  }
}

// The tables of JPEGQTables, JPEGDCTables and JPEGACTables (table i for component i).
void ReadTagTables(TStream* S, const TTIFFEnv& Env, int Components, TOldJpegParts& P)
{
  const int64_t size = S->Size();
  std::vector<int64_t> q, dc, ac;
  TIFFReadArrayIntegers(Env, q, 519);
  TIFFReadArrayIntegers(Env, dc, 520);
  TIFFReadArrayIntegers(Env, ac, 521);
  // N bytes at the offset the tag gives for component I, into To.
  auto read = [&](const std::vector<int64_t>& v, int i, int64_t skip, int64_t n, uint8_t* To) {
    const int64_t o = size_t(i) < v.size() ? Env.BaseOffset + v[size_t(i)] + skip : -1;
    if (o <= 0 || o > size - n) return false;
    S->SetPosition(o);
    return S->Read(To, n) == n;
  };
  for (int i = 0; i < std::min(Components, 4); i++) {
    std::vector<uint8_t> body(65);
    body[0] = uint8_t(i);
    if (read(q, i, 0, 64, body.data() + 1)) AddSegment(P.Tables, 0xDB, body);
    for (int cls = 0; cls < 2; cls++) {
      const std::vector<int64_t>& v = cls == 0 ? dc : ac;
      std::vector<uint8_t> h(17);
      h[0] = uint8_t(cls << 4 | i);
      if (!read(v, i, 0, 16, h.data() + 1)) continue;
      int64_t n = 0;
      for (int k = 1; k <= 16; k++)
        n += h[size_t(k)];
      if (n > 256) continue;
      h.resize(17 + size_t(n));
      if (!read(v, i, 16, n, h.data() + 17)) continue;
      AddSegment(P.Tables, 0xC4, h);
      (cls == 0 ? P.Dc : P.Ac)[i] = true;
    }
  }
}

// The frame a page whose strips hold bare scans shares, or null when the page is not of that
// layout (its strips are whole streams, or lie in place after the interchange stream's scan
// header joined by restart markers: one stream then) or gives nothing to build a frame from.
std::shared_ptr<const TOldJpegFrame> BuildOldJpegFrame(TStream* S, const TTIFFEnv& Env, const TTIFFVars& V)
{
  const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
  const std::vector<int64_t>& offsets = tiled ? V.TileOffsets : V.StripOffsets;
  if (offsets.empty() || StartsJpeg(S, Env.BaseOffset + offsets[0])) return nullptr;
  // The tags' tables first: those of the stream, read after them, win.
  TOldJpegParts parts;
  const int components = V.SamplesPerPixel;
  ReadTagTables(S, Env, components, parts);
  const int64_t at = V.JPEGInterchange != 0 ? Env.BaseOffset + V.JPEGInterchange : -1;
  if (at > 0 && StartsJpeg(S, at)) ReadInterchangeParts(S, at, parts);
  if (parts.ScanEnd >= 0 && Env.BaseOffset + offsets[0] == parts.ScanEnd) {
    // The strips follow the scan header: one stream when each begins after a restart marker.
    bool joined = true;
    for (size_t i = 1; i < offsets.size() && joined; i++) {
      uint8_t b[2];
      const int64_t o = Env.BaseOffset + offsets[i] - 2;
      S->SetPosition(std::max<int64_t>(o, 0));
      joined = o >= 0 && S->Read(b, 2) == 2 && b[0] == 0xFF && b[1] >= 0xD0 && b[1] <= 0xD7;
    }
    if (joined) return nullptr;
  } else if (parts.ScanEnd >= 0 &&
             !(V.JPEGInterchangeLength > 0 && at + V.JPEGInterchangeLength <= parts.ScanEnd)) {
    // A stream with scan data of its own, and strips elsewhere: which of them is the picture
    // cannot be told.
    return nullptr;
  }
  // The frame header comes from the stream (a page whose only tables are the tags' is refused:
  // nothing says how its components are sampled).
  if (parts.Tables.empty() || parts.Frame.empty() ||
      parts.Tables.size() + parts.Frame.size() + parts.Scan.size() > kOldJpegHeadBytes)
    return nullptr;
  // The frame header holds a strip's size in 16 bits.
  const int64_t chunkW = tiled ? V.TileWidth : V.Width, chunkH = tiled ? V.TileLength : V.RowsPerStrip;
  if (chunkW <= 0 || chunkW > 65535 || chunkH <= 0 || chunkH > 65535) return nullptr;
  const size_t nf = parts.Frame.size() >= 10 ? parts.Frame[9] : 0;
  if (nf == 0 || parts.Frame.size() < 10 + 3 * nf) return nullptr;
  if (parts.Scan.empty()) {
    // Every component, with table i for component i where one is defined (else the luma and
    // chroma pair, 0 and 1).
    std::vector<uint8_t> body = {uint8_t(nf)};
    for (size_t k = 0; k < nf; k++) {
      const auto pick = [&](const bool* defined) {
        return k < 4 && defined[k] ? int(k) : k > 0 && defined[1] ? 1 : 0;
      };
      body.insert(body.end(), {parts.Frame[10 + 3 * k], uint8_t(pick(parts.Dc) << 4 | pick(parts.Ac))});
    }
    body.insert(body.end(), {0, 63, 0});
    AddSegment(parts.Scan, 0xDA, body);
  }
  auto f = std::make_shared<TOldJpegFrame>();
  f->Head = {0xFF, 0xD8};
  f->Head.insert(f->Head.end(), parts.Tables.begin(), parts.Tables.end());
  f->SizeAt = f->Head.size() + 5;
  f->Head.insert(f->Head.end(), parts.Frame.begin(), parts.Frame.end());
  f->Scan = std::move(parts.Scan);
  return f;
}

// Old-style JPEG pages come in several shapes. A whole JPEG stream at JPEGInterchangeFormat or in
// the one strip, its scan data in place (several strips joined by restart markers), is decoded
// here. Strips that are each a whole stream, or each a bare scan (see BuildOldJpegFrame), go
// through the chunk reader as JPEG tiles do (see ReadPage). What is left (no frame header and
// no tables to build one from, or scan data both in the stream and elsewhere) is refused: decoding what
// stands at the stream's place would give noise. Where the page's one JPEG stream lies: At and its length
// Len.
void OldJpegStream(TStream* S, const TTIFFEnv& Env, const TTIFFVars& V, int64_t& At, int64_t& Len)
{
  int64_t at = V.JPEGInterchange != 0 ? V.JPEGInterchange : (V.StripOffsets.empty() ? 0 : V.StripOffsets[0]);
  at += Env.BaseOffset;
  if (at <= 0 || at >= S->Size()) Fail("TIFF: the old-style JPEG page has no JPEG data");
  if (!StartsJpeg(S, at))
    Fail(V.JPEGInterchange == 0 || TIFFFindTAG(519, Env) >= 0
             ? "TIFF: old-style JPEG with its tables in JPEGQTables, JPEGDCTables and JPEGACTables is not "
               "supported"
             : "TIFF: the old-style JPEG data does not begin with a JPEG stream");
  S->SetPosition(at);
  const int64_t len = IEGetJpegLength(S);
  if (len <= 0 || len > S->Size() - at) Fail("TIFF: the old-style JPEG data runs past the end of the file");
  for (int64_t o : V.StripOffsets)
    if (Env.BaseOffset + o < at || Env.BaseOffset + o >= at + len)
      Fail("TIFF: old-style JPEG whose scan data lies in strips outside its JPEG stream is not supported");
  At = at, Len = len;
}

// The page's stream charged to the load as one strip of JPEG data is, before it is decoded: the
// pages of a load naming one stream share its expansion and the load's floor.
void AdmitOldJpegPage(TStream* S, const TTIFFEnv& Env, const TTIFFVars& V, TIOParamsVals& P, TIEBitmap* B,
                      TProgressRec& Progress, TTIFFPages* Pages, int64_t Directory)
{
  int64_t at = 0, len = 0;
  OldJpegStream(S, Env, V, at, len);
  TTIFFVars strip = V;
  strip.Compression = 7;
  strip.BitsPerSample = 8;
  strip.Planar = 1;
  strip.TileWidth = strip.TileLength = -1;
  strip.RowsPerStrip = V.Height;
  strip.StripOffsets = {at - Env.BaseOffset};
  strip.StripByteCounts = {len};
  TPageReader reader(S, Env, strip, P, B, Progress, nullptr, false);
  reader.ChargeTo(Pages, Directory);
  reader.Admit();
}

// Damage receives why the picture is not whole (libjpeg made up what the stream lacks).
void DecodeOldJpegPage(TStream* S, const TTIFFEnv& Env, const TTIFFVars& V, TIEBitmap* B,
                       TProgressRec& Progress, bool Thumbnail, std::string& Damage)
{
  int64_t at = 0, len = 0;
  OldJpegStream(S, Env, V, at, len);
  std::vector<uint8_t> data(static_cast<size_t>(len));
  S->SetPosition(at);
  S->ReadBuffer(data.data(), len);
  TReadOnlyMemoryStream m(data.data(), len);
  TIOParamsVals own(nullptr);
  TIEJpegReadInfo info;
  info.ConvertParams = &own;
  std::string error;
  std::atomic<bool> local{false};
  // The frame size is checked before the stream is decoded (a small stream may state any size).
  {
    TIEJpegReadInfo probe;
    probe.ConvertParams = &own;
    std::atomic<bool> stop{false};
    std::string ignored;
    if (IEJpegRead(&m, nullptr, B, probe, nullptr, nullptr, &stop, {}, true, false, false, ignored)) {
      if (Thumbnail && (probe.Width > 400 || probe.Height > 400))
        Fail("TIFF: the thumbnail is larger than 400 x 400");
      if (!Thumbnail && V.Width > 0 && V.Height > 0 && (probe.Width != V.Width || probe.Height != V.Height))
        Fail(FormatMsg("TIFF: the old-style JPEG stream holds %d x %d pixels, not the page's %lld x %lld",
                       int(probe.Width), int(probe.Height), (long long)V.Width, (long long)V.Height));
    }
    m.SetPosition(0);
  }
  if (!IEJpegRead(&m, nullptr, B, info, nullptr, own.GetInputICC(),
                  Progress.Aborting ? Progress.Aborting : &local, {}, false, false, false, error)) {
    B->FreeImage(true); // rows the stream did not reach were never written
    Fail("TIFF: " + error);
  }
  if (info.WarningTot > 0) Damage = "TIFF: the old-style JPEG data is damaged or ends before its rows";
  if (Thumbnail && (B->GetWidth() > 400 || B->GetHeight() > 400)) {
    B->FreeImage(true);
    Fail("TIFF: the thumbnail is larger than 400 x 400");
  }
  // A stream that is only part of the page (one of several) is not the picture.
  if (!Thumbnail && V.Width > 0 && V.Height > 0 && (B->GetWidth() != V.Width || B->GetHeight() != V.Height)) {
    const int w = B->GetWidth(), h = B->GetHeight();
    B->FreeImage(true);
    Fail(FormatMsg("TIFF: the old-style JPEG stream holds %d x %d pixels, not the page's %lld x %lld", w, h,
                   (long long)V.Width, (long long)V.Height));
  }
}

// Turns the mask as the orientation turns the image.
void OrientMask(TIEMask* Mask, int Orientation)
{
  TIEBitmap m(Mask->Width(), Mask->Height(), ie8g);
  for (int y = 0; y < Mask->Height(); y++)
    std::memcpy(m.GetScanLine(y), Mask->GetScanLine(y), size_t(Mask->Width()));
  IEAdjustEXIFOrientation(&m, Orientation);
  const bool full = Mask->Full();
  Mask->AllocateBits(m.GetWidth(), m.GetHeight(), 8);
  for (int y = 0; y < m.GetHeight(); y++)
    std::memcpy(Mask->GetScanLine(y), m.GetScanLine(y), size_t(m.GetWidth()));
  Mask->SetFull(full);
}

// ---- directory chains remembered between reads ----
//
// The thumbnail view and the multi-image I/O load a many-page file page by page, opening it
// again for each. Walking the chain to page n on every load made loading all pages quadratic;
// the chains walked in files are therefore kept, keyed by the file's identity (device, inode,
// size, modification and change times), so that a changed file is walked anew. A file rewritten
// in place within one tick of the file system's clock keeps its identity: the entry count of
// the directory about to be loaded is checked against the walk's, and a difference walks anew.

struct TFileKey
{
  dev_t Dev;
  ino_t Ino;
  off_t Size;
  int64_t MTime, CTime; // nanoseconds
  bool operator==(const TFileKey&) const = default;
};

bool FileKeyOf(TStream* Stream, TFileKey& Key)
{
  auto* h = dynamic_cast<THandleStream*>(Stream);
  struct stat st;
  if (!h || h->Handle() < 0 || ::fstat(h->Handle(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Key =
      TFileKey{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return true;
}

class TChainCache
{
public:
  std::shared_ptr<const TTIFFChain> Find(const TFileKey& Key, bool Intel, int64_t Base, int64_t First)
  {
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
      if (it->Key == Key && it->Chain->Describes(Intel, Base, First)) {
        FEntries.splice(FEntries.begin(), FEntries, it); // most recently used first
        return FEntries.front().Chain;
      }
    return nullptr;
  }
  void Add(const TFileKey& Key, std::shared_ptr<const TTIFFChain> Chain)
  {
    // A chain longer than this is walked each time rather than kept: eight of them hold 20 MB.
    if (Chain->Directories.size() > (size_t(1) << 18)) return;
    std::lock_guard lock(FLock);
    FEntries.remove_if([&](const TEntry& e) {
      return e.Key == Key && e.Chain->Describes(Chain->IntelOrder, Chain->BaseOffset, Chain->FirstOffset);
    });
    FEntries.push_front(TEntry{Key, std::move(Chain)});
    if (FEntries.size() > 8) FEntries.pop_back();
  }

private:
  struct TEntry
  {
    TFileKey Key;
    std::shared_ptr<const TTIFFChain> Chain;
  };
  std::mutex FLock;
  std::list<TEntry> FEntries;
};

TChainCache& Chains()
{
  static TChainCache cache;
  return cache;
}

// Whether directory Index of a chain walked before still has the entry count it had.
bool StillHolds(const TTIFFChain& Chain, int Index, TStream* Stream)
{
  if (Index < 0 || size_t(Index) >= Chain.Directories.size()) return true;
  uint8_t b[2];
  Stream->SetPosition(Chain.BaseOffset + Chain.Directories[size_t(Index)]);
  return Stream->Read(b, 2) == 2 && IEGet16(b, Chain.IntelOrder) == Chain.EntryCounts[size_t(Index)];
}

// The chain of the TIFF whose first directory is at First: the caller's, the file's remembered
// one, or a new walk (then remembered).
std::shared_ptr<const TTIFFChain> PageChain(TStream* Stream, const TTIFFEnv& Env, int64_t First, int Index,
                                            TTIFFPages* Pages)
{
  std::shared_ptr<const TTIFFChain> chain;
  if (Pages && Pages->Chain && Pages->Chain->Describes(Env.IntelOrder, Env.BaseOffset, First))
    chain = Pages->Chain;
  TFileKey key{};
  const bool file = !chain && FileKeyOf(Stream, key);
  if (file) chain = Chains().Find(key, Env.IntelOrder, Env.BaseOffset, First);
  if (!chain || !StillHolds(*chain, Index, Stream)) {
    chain = std::make_shared<const TTIFFChain>(TIFFWalkChain(Stream, Env.IntelOrder, Env.BaseOffset, First));
    if (file || FileKeyOf(Stream, key)) Chains().Add(key, chain);
  }
  if (Pages) Pages->Chain = chain;
  return chain;
}

// AdmitOnly stops where the page's pixels would be allocated, once it is charged to Pages.
void ReadPage(TIEBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
              TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TIEMask>& AlphaMask,
              bool RelativeOffsets, bool NoAlpha, bool Thumbnail, TTIFFPages* Pages, std::string& Warning,
              bool AdmitOnly = false)
{
  PageCount = 0;
  TTIFFEnv env;
  env.Stream = Stream;
  env.BaseOffset = RelativeOffsets ? Stream->Position() : 0;
  uint8_t h[8];
  if (Stream->Read(h, 8) != 8) Fail("TIFF: the stream is shorter than a TIFF header");
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')))
    Fail("TIFF: the header is not \"II\" or \"MM\"");
  env.IntelOrder = h[0] == 'I';
  if (IEGet16(h + 2, env.IntelOrder) == 43) Fail("TIFF: BigTIFF files are not supported");
  const int64_t first = IEGet32(h + 4, env.IntelOrder);
  if (first == 0) return;
  const int index = Params ? Params->TIFF_IMAGEINDEX : -1;
  const std::shared_ptr<const TTIFFChain> chain = PageChain(Stream, env, first, index, Pages);
  const int count = chain->Count;
  const bool found = TIFFLoadDirectory(*chain, index, env);
  PageCount = count;
  if (!found) {
    if (index < 0) return;
    Fail(FormatMsg("TIFF: the file has no page %d (it has %d)", index, count));
  }
  TIOParamsVals& p = *Params;
  p.TIFF_WARNINGTOT = 0;
  TTIFFVars v;
  ReadVars(env, v);
  // One sample of one bit that says RGB is a bilevel page.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == 2)
    v.Photometric = 0;
  FillParams(env, v, p, count);
  const int64_t exifAt = TIFFReadSingleValDef(env, 34665, 0);
  if (exifAt > 0) {
    TTIFFEnv exif;
    exif.Stream = Stream;
    exif.IntelOrder = env.IntelOrder;
    exif.BaseOffset = env.BaseOffset;
    TIFFLoadDirectoryAt(exifAt, exif);
    ReadExifDirectory(exif, p);
    p.EXIF_HASEXIF = true;
  }
  if (!(p.WIDTH != 0 && p.HEIGHT != 0) && !Thumbnail) Fail("TIFF: the page has no width or no height");
  if (v.Compression == 5 && !p.TIFF_LZWDecompFunc && !DefTIFF_LZWDECOMPFUNC)
    Fail("TIFF: no LZW decoder is installed");
  if (ParamsOnly) return;
  if (!Bitmap) return;
  const bool oldJpeg =
      (v.Compression == 6 || v.JPEGInterchange != 0) && v.JPEGProc <= 1 && v.Compression != 7;
  const int64_t directory = env.BaseOffset + chain->Directories[size_t(index)];
  TIEMask* mask = nullptr;
  const int spp = v.SamplesPerPixel;
  const bool hasAlpha = !oldJpeg && v.Compression != 7 &&
                        ((spp == 4 && v.Photometric == 2) || (spp == 4 && v.ExtraSamples == 2) ||
                         (spp == 2 && v.BitsPerSample >= 8 && (v.Photometric <= 1 || v.Photometric == 3)) ||
                         (spp == 5 && v.Photometric == 5 && v.ExtraSamples != 0));
  if (!NoAlpha && hasAlpha) {
    if (!AlphaMask) AlphaMask = std::make_unique<TIEMask>();
    mask = AlphaMask.get();
  }
  const TIEDataAccess access = Bitmap->DataAccess();
  Bitmap->SetDataAccess(iedWrite);
  TPageReader::TFault missing, damage;
  try {
    const bool jpegPerStrip = oldJpeg && v.StripOffsets.size() > 1 &&
                              std::all_of(v.StripOffsets.begin(), v.StripOffsets.end(),
                                          [&](int64_t o) { return StartsJpeg(Stream, env.BaseOffset + o); });
    std::shared_ptr<const TOldJpegFrame> frame =
        oldJpeg && !jpegPerStrip ? BuildOldJpegFrame(Stream, env, v) : nullptr;
    if (jpegPerStrip || frame) {
      TTIFFVars strips = v;
      strips.Compression = 7;
      strips.OldJpeg = std::move(frame);
      TPageReader reader(Stream, env, strips, p, Bitmap, Progress, nullptr, Thumbnail);
      reader.ChargeTo(Pages, directory);
      AdmitOnly ? void(reader.Admit()) : reader.Decode();
      missing = reader.Missing(), damage = reader.Damage();
    } else if (oldJpeg) {
      if (Thumbnail && (v.Width > 400 || v.Height > 400))
        Fail("TIFF: the thumbnail is larger than 400 x 400");
      // An EXIF thumbnail may state no size; its stream is held to 400 x 400 instead.
      if (!Thumbnail) AdmitOldJpegPage(Stream, env, v, p, Bitmap, Progress, Pages, directory);
      if (!AdmitOnly) DecodeOldJpegPage(Stream, env, v, Bitmap, Progress, Thumbnail, damage.Why);
      damage.Chunks = damage.Why.empty() ? 0 : 1;
    } else {
      TPageReader reader(Stream, env, v, p, Bitmap, Progress, mask, Thumbnail);
      reader.ChargeTo(Pages, directory);
      AdmitOnly ? void(reader.Admit()) : reader.Decode();
      missing = reader.Missing(), damage = reader.Damage();
    }
  } catch (...) {
    Bitmap->SetDataAccess(access);
    throw;
  }
  Bitmap->SetDataAccess(access);
  if (AdmitOnly) return;
  if (p.TIFF_ENABLEADJUSTORIENTATION && v.Orientation > 1 && v.Orientation <= 8) {
    IEAdjustEXIFOrientation(Bitmap, v.Orientation);
    if (mask && mask->Width() > 0) OrientMask(mask, v.Orientation);
  }
  // A page whose data is missing fails, with every pixel written (blank where its data is
  // missing). One whose data ends early or is damaged loads as far as its data decodes, as a
  // JPEG cut short does, and says so: the strips or tiles concerned are counted in
  // TIFF_WARNINGTOT and Warning names the first.
  if (missing.Chunks > 0) Fail(missing.Why);
  p.TIFF_WARNINGTOT = int32_t(std::min<int64_t>(damage.Chunks, INT32_MAX));
  Warning = damage.Why;
}

// Runs Read and gives the reader's message for what it raised; nothing when it succeeded.
template <typename TRead> std::optional<std::string> TIFFFailure(TRead&& Read)
{
  try {
    Read();
    return std::nullopt;
  } catch (const TTIFFFail& e) {
    return e.Message;
  } catch (const Exception& e) {
    return std::string("TIFF: ") + e.what();
  } catch (const std::bad_alloc&) {
    return std::string("TIFF: not enough memory for the image");
  }
}

} // namespace

void TIFFReadStream(TIEBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TIEMask>& AlphaMask,
                    bool RelativeOffsets, bool NoAlpha, bool Thumbnail, std::string* Error, TTIFFPages* Pages)
{
  std::string warning;
  const std::optional<std::string> failure = TIFFFailure([&] {
    ReadPage(Bitmap, Stream, PageCount, Params, Progress, ParamsOnly, AlphaMask, RelativeOffsets, NoAlpha,
             Thumbnail, Pages, warning);
  });
  if (Params && Params->HasInputICC()) Params->GetInputICC()->FreeTransform();
  if (!failure) {
    if (Error && !warning.empty()) *Error = warning;
    return;
  }
  Progress.Abort();
  if (Error) *Error = *failure;
}

bool TIFFAdmitPage(TStream* Stream, int32_t Index, TTIFFPages& Pages, std::string* Error)
{
  TIOParamsVals params(nullptr);
  params.SetImageIndex(Index);
  std::atomic<bool> failed{false};
  TProgressRec progress;
  progress.Aborting = &failed;
  TIEBitmap none;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  std::string warning;
  const std::optional<std::string> failure = TIFFFailure([&] {
    ReadPage(&none, Stream, pages, &params, progress, false, mask, false, true, false, &Pages, warning, true);
  });
  if (failure && Error) *Error = *failure;
  return !failure;
}

int32_t _EnumTIFFImStream(TStream* Stream)
{
  int32_t pages = 0;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> none;
  TIFFReadStream(nullptr, Stream, pages, nullptr, progress, false, none, true, true, false);
  return pages;
}
