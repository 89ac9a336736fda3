// The metafile loader (WMF, placeable WMF, EMF) and the entry that plays one; the record players
// are in metafile_wmf.cpp and metafile_emf.cpp, their shared base in metafileplay.h.
#include "imaging/formats/metafile.h"

#include "imaging/formats/metafileplay.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/saturate.h"

namespace metafileplay {

// Non-finite coordinates become 0 and the rest are held within plus or minus kMaxCoord, so a
// corrupt record cannot hand GDI an undefined integer conversion.
int Out(double v)
{
  constexpr int32_t kMax = int32_t(kMaxCoord);
  return std::isfinite(v) ? SatInt32(v, TRound::HalfAway, -kMax, kMax) : 0;
}

// Decodes Windows-1252 to UTF-8, stopping at n bytes or the first zero byte. Only 0x80 to 0x9F
// need the table, as the other bytes equal their code points.
std::string FromAnsi(const uint8_t* p, size_t n)
{
  // The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
  // themselves.
  static const uint16_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                    0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  std::string s;
  for (size_t i = 0; i < n && p[i]; i++) {
    uint32_t c = p[i] >= 0x80 && p[i] < 0xA0 ? high[p[i] - 0x80] : p[i];
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | c >> 6)), s.push_back(char(0x80 | (c & 63)));
    } else {
      // Three bytes are enough, since the table stays below 0x10000: 0x80 gives 0x20AC, written E2
      // 82 AC.
      s.push_back(char(0xE0 | c >> 12)), s.push_back(char(0x80 | ((c >> 6) & 63))),
          s.push_back(char(0x80 | (c & 63)));
    }
  }
  return s;
}

// Chars counts 16-bit units, not characters. The caller must guarantee 2 * Chars readable bytes,
// though a zero unit ends the text sooner.
std::string FromUtf16(const uint8_t* p, size_t Chars)
{
  std::string s;
  for (size_t i = 0; i < Chars; i++) {
    uint32_t c = IEGet16LE(p + 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Chars) {
      const uint32_t lo = IEGet16LE(p + 2 * i + 2);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra i++ consumes the low
      // half.
      if (lo >= 0xDC00 && lo < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), i++;
    }
    // A surrogate still here had no partner, and UTF-8 cannot encode one, so it becomes the
    // replacement character.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | c >> 6)), s.push_back(char(0x80 | (c & 63)));
    } else if (c < 0x10000) {
      s.push_back(char(0xE0 | c >> 12)), s.push_back(char(0x80 | ((c >> 6) & 63))),
          s.push_back(char(0x80 | (c & 63)));
    } else {
      s.push_back(char(0xF0 | c >> 18)), s.push_back(char(0x80 | ((c >> 12) & 63)));
      s.push_back(char(0x80 | ((c >> 6) & 63))), s.push_back(char(0x80 | (c & 63)));
    }
  }
  return s;
}

// Returns the bytes taken by header, colour table and rows together, or 0 when the format is
// unsupported or Len is too short to hold them.
size_t PackedDibSize(const uint8_t* Info, size_t Len, int Usage)
{
  if (Len < 40) return 0;
  const uint32_t head = IEGet32LE(Info);
  // Height is signed: a negative one marks a top-down bitmap, and only its magnitude counts
  // towards the size.
  const int64_t w = int32_t(IEGet32LE(Info + 4)), h = int32_t(IEGet32LE(Info + 8));
  const int bits = IEGet16LE(Info + 14);
  const uint32_t compression = IEGet32LE(Info + 16), used = IEGet32LE(Info + 32);
  if (head < 40 || head > Len || w <= 0 || h == 0 || w > 65536 || h > 65536 || h < -65536) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return 0;
  // A used count of 0 or beyond the depth's maximum means a full table: at 8 bits, 16 gives 16
  // entries, while 0 or 300 gives 256.
  const size_t colours = bits <= 8          ? (used && used < (1u << bits) ? used : (1u << bits))
                         : compression == 3 ? 3
                                            : 0;
  // Palette usage stores 16-bit palette indexes in the table instead of 4-byte colours.
  const size_t each = bits <= 8 && Usage == kUsePalette ? 2 : 4;
  const size_t table = compression == 3 ? 12 : colours * each;
  const uint64_t rows = uint64_t(DIBRowBytes(w, bits)) * uint64_t(h < 0 ? -h : h);
  const uint64_t need = uint64_t(head) + table + rows;
  return need <= Len ? size_t(need) : 0;
}

} // namespace metafileplay

using namespace metafileplay;

// Checks only the headers; bad records are left to the player. Success can still leave Width and
// Height at 0, and a failure after the read leaves the bytes in M.Data.
bool IELoadMetafile(TStream* Stream, TIEMetafile& M, std::string& Error)
{
  M = TIEMetafile{};
  const int64_t size = Stream->Size() - Stream->Position();
  if (size < 18 || size > kMaxMetafile) {
    Error = "Metafile: " + std::to_string(size) + " bytes is no metafile";
    return false;
  }
  M.Data.resize(size_t(size));
  if (Stream->Read(M.Data.data(), size) != size) {
    Error = "Metafile: the stream ends early";
    return false;
  }
  const std::vector<uint8_t>& d = M.Data;
  if (d.size() >= 88 && IEGet32LE(d.data()) == 1 && IEGet32LE(&d[40]) == kEmfSignature) {
    M.Enhanced = true;
    // The frame is in 0.01 mm, 2540 to the inch, so 21000 gives 794 pixels. Subtracting as doubles
    // avoids 32-bit overflow.
    const double fw = int32_t(IEGet32LE(&d[32])) - double(int32_t(IEGet32LE(&d[24])));
    const double fh = int32_t(IEGet32LE(&d[36])) - double(int32_t(IEGet32LE(&d[28])));
    M.Width = fw > 0 ? int(std::min(1e7, std::round(fw * 96 / 2540))) : 0;
    M.Height = fh > 0 ? int(std::min(1e7, std::round(fh * 96 / 2540))) : 0;
    return true;
  }
  size_t pos = 0;
  if (d.size() >= 22 + 18 && IEGet32LE(d.data()) == kPlaceableKey) {
    // The corners are signed, and abs accepts a box whose sides are swapped.
    const int w = std::abs(int16_t(IEGet16LE(&d[10])) - int16_t(IEGet16LE(&d[6])));
    const int h = std::abs(int16_t(IEGet16LE(&d[12])) - int16_t(IEGet16LE(&d[8])));
    // Zero units per inch would divide by zero, so 1440 (twips) stands in; a box 2880 wide is then
    // 192 pixels.
    const int inch = IEGet16LE(&d[14]) ? IEGet16LE(&d[14]) : 1440;
    M.Width = int(std::lround(double(w) * 96 / inch));
    M.Height = int(std::lround(double(h) * 96 / inch));
    pos = 22;
  }
  if (pos + 18 > d.size() || IEGet16LE(&d[pos]) > 2 || IEGet16LE(&d[pos + 2]) != 9) {
    Error = "Metafile: the header is neither a Windows nor an enhanced metafile header";
    return false;
  }
  if (pos == 0) {
    // Without the placeable header the size is the first window extent.
    size_t p = 18;
    while (p + 6 <= d.size()) {
      const uint64_t words = IEGet32LE(&d[p]);
      const uint16_t fn = IEGet16LE(&d[p + 4]);
      // A record needs three words for its size and function; a size of 0 would also keep the loop
      // from advancing. Function 0 is the end record.
      if (words < 3 || words * 2 > d.size() - p || fn == 0) break;
      // SetWindowExt stores its height before its width.
      if (fn == 0x020C && words >= 5) {
        M.Height = std::abs(int16_t(IEGet16LE(&d[p + 6])));
        M.Width = std::abs(int16_t(IEGet16LE(&d[p + 8])));
        break;
      }
      p += size_t(words) * 2;
    }
  }
  return true;
}

void IEPlayMetafile(const TIEMetafile& M, HDC DC, int Width, int Height)
{
  if (Width <= 0 || Height <= 0) return;
  const int saved = SaveDC(DC);
  if (M.Enhanced) {
    PlayEmf(M.Data, DC, Width, Height);
  } else {
    PlayWmf(M.Data, DC, Width, Height);
  }
  // Restoring to the saved level also unwinds states the player saved and left open, so the
  // caller's DC keeps its own objects, clip and modes.
  RestoreDC(DC, saved);
}
