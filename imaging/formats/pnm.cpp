// PNM and WBMP reading and writing; see pnm.h for the layouts.
#include "imaging/formats/pnm.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieresample.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/iobase/iecolorconvert.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"

namespace {

bool IsAlnum(int c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsEol(int c)
{
  return c == '\n' || c == '\r';
}

// One header token. Tokens are runs of letters and digits; anything else separates them. "#"
// makes a comment token running to the end of the line (the line end is consumed); a comment may
// follow a token without a separator. The byte that ends a word is consumed unless it opens a
// comment. Words are kept to 24 characters (longer ones are no valid number anyway). Nothing is
// read at or past Stop: what reaches it ends the tokens.
enum class TTok
{
  End,
  Word,
  Comment
};

TTok NextToken(TIEByteReader& r, std::string& Out, int64_t Stop = INT64_MAX)
{
  Out.clear();
  int c = -1;
  while (r.Position() < Stop && (c = r.Peek()) >= 0 && !IsAlnum(c) && c != '#')
    r.Byte("PNM header");
  if (c < 0 || r.Position() >= Stop) return TTok::End;
  if (c == '#') {
    r.Byte("PNM header");
    std::string text;
    while (r.Position() < Stop && (c = r.Peek()) >= 0 && !IsEol(c)) {
      if (text.size() < 4096) text.push_back(char(c));
      r.Byte("PNM header");
    }
    if (c >= 0 && r.Position() < Stop) r.Byte("PNM header");
    Out = Trim(text);
    return TTok::Comment;
  }
  while (r.Position() < Stop && (c = r.Peek()) >= 0 && IsAlnum(c)) {
    if (Out.size() < 24) Out.push_back(char(c));
    r.Byte("PNM header");
  }
  if (c >= 0 && c != '#' && r.Position() < Stop) r.Byte("PNM header");
  return TTok::Word;
}

// The whole token as a decimal number of digits alone (the format has no signs), else Default.
int64_t TokenInt(const std::string& t, int64_t Default)
{
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return Default;
  return TextToIntDef<int64_t>(t, Default);
}

struct THeader
{
  std::string Magic;
  int64_t Width = -1, Height = -1, MaxVal = -1;
};

// A header is the magic, two or three numbers and some comment lines: one that has not ended
// after this many bytes is no header, and reading on would cost what the file holds (a file of
// gigabytes with no letter in it would be read to its end before being turned down).
constexpr int64_t kMaxHeaderBytes = int64_t(1) << 20;

// Reads the header; comment lines go to Comments when given. False when the stream or the
// header's bytes end first.
bool ReadHeader(TIEByteReader& r, THeader& h, TStringList* Comments, int MaxTokens)
{
  const int64_t stop = r.Position() + kMaxHeaderBytes;
  std::string t;
  int stage = 0;
  // A comment right after the last token of a binary header ends at its line end, which then
  // separates it from the raster.
  auto lastToken = [&] {
    if (h.Magic >= "P4" && r.Peek() == '#') {
      NextToken(r, t, stop);
      if (Comments) Comments->Add(t);
    }
    return true;
  };
  for (int i = 0; i < MaxTokens; i++) {
    const TTok k = NextToken(r, t, stop);
    if (k == TTok::End) return false;
    if (k == TTok::Comment) {
      if (Comments) Comments->Add(t);
      continue;
    }
    switch (stage++) {
    case 0:
      h.Magic = t;
      if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
      if (t == "P1" || t == "P4") h.MaxVal = 1;
      break;
    case 1:
      h.Width = TokenInt(t, -1);
      break;
    case 2:
      h.Height = TokenInt(t, -1);
      if (h.MaxVal == 1) return lastToken();
      break;
    default:
      h.MaxVal = TokenInt(t, -1);
      return lastToken();
    }
  }
  return false;
}

constexpr int64_t kMaxSide = 1 << 28;

void Report(TProgressRec& p, int64_t Done, int64_t Total)
{
  if (p.fOnProgress) p.Report(int32_t(Done * 100 / std::max<int64_t>(1, Total)));
}

// Sample scaling to 8 and 16 bits for one maxval.
struct TScale
{
  int MaxVal;
  bool Wide; // two bytes a sample
  std::vector<uint8_t> To8;
  explicit TScale(int M) : MaxVal(M), Wide(M > 255)
  {
    if (!Wide) {
      To8.resize(256);
      for (int v = 0; v < 256; v++)
        To8[v] = uint8_t(std::min<int64_t>(255, int64_t(v) * 255 / M));
    }
  }
  uint16_t To16(uint32_t v) const
  {
    if (v >= uint32_t(MaxVal)) return 65535;
    return MaxVal == 65535 ? uint16_t(v)
                           : uint16_t((uint64_t(v) * 65535 + uint32_t(MaxVal) / 2) / uint32_t(MaxVal));
  }
  uint8_t Byte(uint32_t v) const { return Wide ? uint8_t(To16(v) >> 8) : To8[std::min<uint32_t>(v, 255)]; }
};

// Rows walked top-down over a bottom-up image run backwards through memory, which the hardware
// prefetchers do not follow. The exchange of red and blue runs in slices, and each slice first
// asks for the matching slice of Ahead, the next row to be read (or written, Write), so its cache
// lines are on their way when it comes. Ahead may be null; prefetches never fault.
void SwapRB24Ahead(const uint8_t* In, uint8_t* Out, int Count, const uint8_t* Ahead, bool Write)
{
  constexpr int kSlice = 256;
  for (int x = 0; x < Count; x += kSlice) {
    const int n = std::min(kSlice, Count - x);
    if (Ahead != nullptr) {
      const uint8_t* a = Ahead + 3 * x;
      for (int b = 0; b < 3 * n; b += 64) {
        if (Write)
          __builtin_prefetch(a + b, 1);
        else
          __builtin_prefetch(a + b, 0);
      }
    }
    IESwapRB24(In + 3 * x, Out + 3 * x, n);
  }
}

// From one row's address to the next one's for an image in memory, 0 for one whose rows are
// mapped from a file (their addresses change between calls).
ptrdiff_t RowStep(TIEBitmap* B)
{
  if (B->Location() != ieMemory || B->GetHeight() < 2) return 0;
  return static_cast<uint8_t*>(B->GetScanLine(1)) - static_cast<uint8_t*>(B->GetScanLine(0));
}

class TPXMReader
{
public:
  TPXMReader(TStream* S, TIEBitmap* B, TIOParamsVals& P, TProgressRec& Pr)
      : R(S), Src(S), Bmp(B), Params(P), Prog(Pr)
  {
  }

  void Run(bool Preview)
  {
    Params.PXM_Comments->Clear();
    THeader h;
    if (!ReadHeader(R, h, Params.PXM_Comments.get(), INT32_MAX)) {
      if (h.Magic.size() != 2 || h.Magic[0] != 'P' || h.Magic[1] < '1' || h.Magic[1] > '6')
        IECodecFail("PNM header: magic \"%s\" is not P1 to P6", h.Magic.c_str());
      IECodecFail("PNM header: the header ends early");
    }
    if (h.Width <= 0 || h.Height <= 0 || h.Width > kMaxSide || h.Height > kMaxSide)
      IECodecFail("PNM header: size %lld x %lld is not a valid image size", (long long)h.Width,
                  (long long)h.Height);
    if (h.MaxVal < 1 || h.MaxVal > 65535)
      IECodecFail("PNM header: maxval %lld is not 1 to 65535", (long long)h.MaxVal);
    W = int(h.Width), H = int(h.Height);
    Magic = h.Magic[1] - '0';
    Params.FreeColorMap();
    Params.WIDTH = W;
    Params.HEIGHT = H;
    Params.SetDpiX(gDefaultDPIX);
    Params.SetDpiY(gDefaultDPIY);
    const bool bits = Magic == 1 || Magic == 4;
    const bool colour = Magic == 3 || Magic == 6;
    Params.BITSPERSAMPLE = bits ? 1 : h.MaxVal > 255 ? 16 : 8;
    Params.SAMPLESPERPIXEL = colour ? 3 : 1;
    if (Preview) return;
    Scale = std::make_unique<TScale>(int(h.MaxVal));
    Native = Params.ISNATIVEPIXELFORMAT && Scale->Wide;
    const TIEPixelFormat pf = bits ? ie1g : !Native ? ie24RGB : colour ? ie48RGB : ie16g;
    const int samples = colour ? 3 : 1;
    if (Magic >= 4) {
      const int64_t rowBytes =
          Magic == 4 ? (int64_t(W) + 7) / 8 : int64_t(W) * samples * (Scale->Wide ? 2 : 1);
      IECheckDataFits(rowBytes * H, R.Remaining(), 1, "PNM pixel data");
    } else {
      // A text sample takes one character at least.
      IECheckDataFits(int64_t(W) * samples * H, R.Remaining() + 1, 1, "PNM pixel data");
    }
    Bmp->Allocate(W, H, pf);
    switch (Magic) {
    case 1:
      ReadP1();
      break;
    case 2:
    case 3:
      ReadText(samples);
      break;
    case 4:
      ReadP4();
      break;
    default:
      ReadBinary(samples);
      break;
    }
  }

private:
  void RowDone(int y) { Report(Prog, y + 1, H); }

  void ReadP1()
  {
    for (int y = 0; y < H; y++) {
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      std::fill(row, row + (W + 7) / 8, 0);
      for (int x = 0; x < W;) {
        const uint8_t c = R.Byte("PBM pixel data");
        if (c == '0') {
          row[x >> 3] |= uint8_t(0x80 >> (x & 7));
          x++;
        } else if (c == '1') {
          x++;
        } else if (c == '#') {
          while (!IsEol(R.Byte("PBM pixel data"))) {
          }
        }
      }
      if (Prog.Aborted()) return;
      if (y + 1 < H) RowDone(y);
    }
  }

  uint32_t TextSample()
  {
    std::string t;
    TTok k;
    while ((k = NextToken(R, t)) == TTok::Comment) {
    }
    if (k == TTok::End) IECodecFail("PNM pixel data: the data ends early");
    return uint32_t(std::min<int64_t>(TokenInt(t, 0), 65535));
  }

  void ReadText(int Samples)
  {
    for (int y = 0; y < H; y++) {
      void* line = Bmp->GetScanLine(y);
      for (int x = 0; x < W; x++) {
        uint32_t v[3];
        for (int c = 0; c < Samples; c++)
          v[c] = TextSample();
        if (Samples == 1) v[1] = v[2] = v[0];
        Store(line, x, v);
      }
      if (Prog.Aborted()) return;
      RowDone(y);
    }
  }

  // One pixel of red, green, blue samples (as read) into the row.
  void Store(void* Line, int x, const uint32_t* v)
  {
    if (Bmp->GetPixelFormat() == ie48RGB) {
      static_cast<TRGB48*>(Line)[x] = TRGB48{Scale->To16(v[0]), Scale->To16(v[1]), Scale->To16(v[2])};
    } else if (Bmp->GetPixelFormat() == ie16g) {
      static_cast<uint16_t*>(Line)[x] = Scale->To16(v[0]);
    } else {
      static_cast<TRGB*>(Line)[x] = CreateRGB(Scale->Byte(v[0]), Scale->Byte(v[1]), Scale->Byte(v[2]));
    }
  }

  void ReadP4()
  {
    const int n = (W + 7) / 8;
    for (int y = 0; y < H; y++) {
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      R.Read(row, n, "PBM pixel data");
      for (int i = 0; i < n; i++)
        row[i] = uint8_t(~row[i]);
      if (Prog.Aborted()) return;
      RowDone(y);
    }
  }

  void ReadBinary(int Samples)
  {
    const bool wide = Scale->Wide;
    const int64_t n = int64_t(W) * Samples * (wide ? 2 : 1);
    const TIEPixelFormat pf = Bmp->GetPixelFormat();
    std::vector<uint8_t> buf;
    // P6 bytes of maxval 255 come into a row buffer that stays in the cache and are swapped from
    // there into the row; other P6 bytes land in the row and are scaled there.
    const bool direct = !wide && Samples == 3;
    const ptrdiff_t step = RowStep(Bmp);
    auto* mem = dynamic_cast<TCustomMemoryStream*>(Src);
    if (direct && Scale->MaxVal == 255 && mem != nullptr && R.Remaining() >= n * H) {
      // From memory the bytes are swapped straight from the stream's block into the rows.
      const uint8_t* in = static_cast<const uint8_t*>(mem->Memory()) + R.Position();
      for (int y = 0; y < H; y++, in += n) {
        auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
        SwapRB24Ahead(in, row, W, step != 0 && y + 1 < H ? row + step : nullptr, true);
        if (Prog.Aborted()) {
          R.Skip(n * (y + 1), "PPM pixel data");
          return;
        }
        RowDone(y);
      }
      R.Skip(n * H, "PPM pixel data");
      return;
    }
    buf.resize(size_t(n));
    for (int y = 0; y < H; y++) {
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      if (direct && Scale->MaxVal == 255) {
        R.Read(buf.data(), n, "PPM pixel data");
        SwapRB24Ahead(buf.data(), row, W, step != 0 && y + 1 < H ? row + step : nullptr, true);
      } else if (direct) {
        R.Read(row, n, "PPM pixel data");
        RgbToBgr8(row, W, Scale->To8.data());
      } else {
        R.Read(buf.data(), n, "PNM pixel data");
        if (!wide) {
          Gray8(buf.data(), reinterpret_cast<TRGB*>(row));
        } else if (pf == ie48RGB || pf == ie16g) {
          Wide16(buf.data(), reinterpret_cast<uint16_t*>(row), W * Samples);
        } else {
          WideTo24(buf.data(), reinterpret_cast<TRGB*>(row), Samples);
        }
      }
      if (Prog.Aborted()) return;
      RowDone(y);
    }
  }

  // Red, green, blue bytes to blue, green, red in place, through the scale table when given.
  static void RgbToBgr8(uint8_t* p, int Count, const uint8_t* Lut)
  {
    if (Lut == nullptr) {
      IESwapRB24(p, p, Count);
      return;
    }
    for (int i = 0; i < Count; i++, p += 3) {
      const uint8_t r = Lut[p[0]], g = Lut[p[1]], b = Lut[p[2]];
      p[0] = b, p[1] = g, p[2] = r;
    }
  }
  void Gray8(const uint8_t* In, TRGB* Out) const
  {
    const uint8_t* lut = Scale->To8.data();
    for (int x = 0; x < W; x++) {
      const uint8_t g = lut[In[x]];
      Out[x] = TRGB{g, g, g};
    }
  }
  void Wide16(const uint8_t* In, uint16_t* Out, int Count) const
  {
    for (int i = 0; i < Count; i++)
      Out[i] = Scale->To16(IEGet16BE(In + 2 * i));
  }
  void WideTo24(const uint8_t* In, TRGB* Out, int Samples) const
  {
    for (int x = 0; x < W; x++, In += 2 * Samples) {
      uint8_t v[3];
      for (int c = 0; c < 3; c++) {
        const int k = Samples == 3 ? c : 0;
        v[c] = uint8_t(Scale->To16(IEGet16BE(In + 2 * k)) >> 8);
      }
      Out[x] = CreateRGB(v[0], v[1], v[2]);
    }
  }

  TIEByteReader R;
  TStream* Src;
  TIEBitmap* Bmp;
  TIOParamsVals& Params;
  TProgressRec& Prog;
  int W = 0, H = 0, Magic = 0;
  bool Native = false;
  std::unique_ptr<TScale> Scale;
};

// ---- Writing ----

std::string CommentPart(TIOParamsVals& Params)
{
  std::string out;
  TStringList* c = Params.PXM_Comments.get();
  for (int i = 0; c && i < c->Count(); i++) {
    std::string line = c->Strings(i);
    // A line end inside a comment would end it and break the header.
    std::replace_if(
        line.begin(), line.end(), [](char ch) { return IsEol(ch); }, ' ');
    out += "\n# " + line + "\n";
  }
  return out;
}

void WriteHeader(TStream* s, const char* Magic, const std::string& Comments, int W, int H, const char* MaxVal)
{
  std::string h = std::string(Magic) + " " + Comments + std::to_string(W) + " " + std::to_string(H);
  if (MaxVal) h += std::string(" ") + MaxVal;
  h += "\n";
  IEWriteAll(s, h.data(), int64_t(h.size()), "PNM writer");
}

std::unique_ptr<TIEBitmap> OneBitCopy(TIEBitmap* b)
{
  TRGB c0, c1;
  return IEOneBitCopy(b, c0, c1);
}

void WritePXM(TStream* s, TIEBitmap* Bmp, TIOParamsVals& Params, TProgressRec& Prog)
{
  const int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  if (W <= 0 || H <= 0) IECodecFail("PNM writer: the image is %d x %d", W, H);
  const std::string comments = CommentPart(Params);
  const TIEPixelFormat pf = Bmp->GetPixelFormat();
  const int bps = Params.BITSPERSAMPLE, spp = Params.SAMPLESPERPIXEL;
  std::unique_ptr<TIEBitmap> copy;
  std::vector<uint8_t> out;
  auto rowDone = [&](int y) { Report(Prog, y + 1, H); };

  if ((bps == 1 && spp == 1) || pf == ie1g) {
    TIEBitmap* src = Bmp;
    if (pf != ie1g) src = (copy = OneBitCopy(Bmp)).get();
    WriteHeader(s, "P4", comments, W, H, nullptr);
    const int n = (W + 7) / 8;
    out.resize(size_t(n));
    for (int y = 0; y < H; y++) {
      const auto* row = static_cast<const uint8_t*>(src->GetScanLine(y));
      for (int i = 0; i < n; i++)
        out[i] = uint8_t(~row[i]);
      if (W & 7) out[n - 1] &= uint8_t(0xFF00 >> (W & 7));
      IEWriteAll(s, out.data(), n, "PNM writer");
      rowDone(y);
    }
    return;
  }
  // Every other road reads 24-bit rows (or 48-bit, or 16-bit gray rows kept as they are).
  TIEBitmap* src = Bmp;
  if (pf != ie24RGB && pf != ie48RGB && !(pf == ie16g && bps == 16 && spp == 1))
    src = (copy = IE24BitCopy(Bmp)).get();
  const TIEPixelFormat spf = src->GetPixelFormat();
  if (spp == 1 && (bps == 8 || bps == 16)) {
    const bool wide = bps == 16;
    WriteHeader(s, "P5", comments, W, H, wide ? "65535" : "255");
    out.resize(size_t(W) * (wide ? 2 : 1));
    std::vector<uint8_t> gray(static_cast<size_t>(W));
    std::vector<TRGB> row24;
    for (int y = 0; y < H; y++) {
      void* line = src->GetScanLine(y);
      if (spf == ie16g) {
        const auto* g = static_cast<const uint16_t*>(line);
        for (int x = 0; x < W; x++)
          out[2 * x] = uint8_t(g[x] >> 8), out[2 * x + 1] = uint8_t(g[x]);
      } else {
        void* bgr = line;
        if (spf == ie48RGB) {
          row24.resize(size_t(W));
          const auto* p = static_cast<const TRGB48*>(line);
          for (int x = 0; x < W; x++)
            row24[x] = CreateRGB(uint8_t(p[x].r >> 8), uint8_t(p[x].g >> 8), uint8_t(p[x].b >> 8));
          bgr = row24.data();
        }
        IEDefaultConvertColorFunction(bgr, iecmsBGR, gray.data(), iecmsGray8, W, &Params);
        if (wide)
          for (int x = 0; x < W; x++)
            out[2 * x] = out[2 * x + 1] = gray[x];
        else
          std::copy(gray.begin(), gray.end(), out.begin());
      }
      IEWriteAll(s, out.data(), int64_t(out.size()), "PNM writer");
      rowDone(y);
    }
    return;
  }
  const bool wide = spf == ie48RGB || (bps == 16 && spp == 3);
  WriteHeader(s, "P6", comments, W, H, wide ? "65535" : "255");
  if (auto* m = dynamic_cast<TMemoryStream*>(s); m && !wide) {
    // Into memory the rows are swapped straight into the stream's block: one pass over the
    // pixels instead of a swap into a row buffer and a copy of it.
    const int64_t row = int64_t(W) * 3, at = m->Position();
    if (m->Size() < at + row * H) m->SetSize(at + row * H);
    auto* o = static_cast<uint8_t*>(m->Memory()) + at;
    const ptrdiff_t step = RowStep(src);
    for (int y = 0; y < H; y++, o += row) {
      const auto* line = static_cast<const uint8_t*>(src->GetScanLine(y));
      SwapRB24Ahead(line, o, W, step != 0 && y + 1 < H ? line + step : nullptr, false);
      rowDone(y);
    }
    m->SetPosition(at + row * H);
    return;
  }
  out.resize(size_t(W) * (wide ? 6 : 3));
  for (int y = 0; y < H; y++) {
    const void* line = src->GetScanLine(y);
    uint8_t* o = out.data();
    if (spf == ie48RGB) {
      const auto* p = static_cast<const TRGB48*>(line);
      for (int x = 0; x < W; x++, o += 6) {
        o[0] = uint8_t(p[x].r >> 8), o[1] = uint8_t(p[x].r);
        o[2] = uint8_t(p[x].g >> 8), o[3] = uint8_t(p[x].g);
        o[4] = uint8_t(p[x].b >> 8), o[5] = uint8_t(p[x].b);
      }
    } else if (wide) {
      // x 257: the byte repeated.
      const auto* p = static_cast<const TRGB*>(line);
      for (int x = 0; x < W; x++, o += 6)
        o[0] = o[1] = p[x].r, o[2] = o[3] = p[x].g, o[4] = o[5] = p[x].b;
    } else {
      IESwapRB24(static_cast<const uint8_t*>(line), o, W);
    }
    IEWriteAll(s, out.data(), int64_t(out.size()), "PNM writer");
    rowDone(y);
  }
}

// ---- WBMP ----

uint32_t ReadMultiByte(TIEByteReader& r)
{
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    const uint8_t b = r.Byte("WBMP header");
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  IECodecFail("WBMP header: a number longer than 4 bytes");
}

void PutMultiByte(std::vector<uint8_t>& out, uint32_t v)
{
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1)
    out.push_back(uint8_t(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

void ReadWBMP(TStream* s, TIEBitmap* Bmp, TIOParamsVals& Params, TProgressRec& Prog, bool Preview)
{
  TIEByteReader r(s);
  const uint32_t type = ReadMultiByte(r), fixed = ReadMultiByte(r);
  const uint32_t w = ReadMultiByte(r), h = ReadMultiByte(r);
  if (type != 0 || fixed != 0)
    IECodecFail("WBMP header: type %u, fixed header %u (both must be 0)", type, fixed);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
    IECodecFail("WBMP header: size %u x %u is not valid", w, h);
  Params.BITSPERSAMPLE = 1;
  Params.SAMPLESPERPIXEL = 1;
  Params.WIDTH = int32_t(w);
  Params.HEIGHT = int32_t(h);
  Params.SetDpiX(gDefaultDPIX);
  Params.SetDpiY(gDefaultDPIY);
  Params.FreeColorMap();
  if (Preview) return;
  const int64_t n = (int64_t(w) + 7) / 8;
  IECheckDataFits(n * h, r.Remaining(), 1, "WBMP pixel data");
  Bmp->Allocate(int(w), int(h), ie1g);
  for (int y = 0; y < int(h); y++) {
    r.Read(Bmp->GetScanLine(y), n, "WBMP pixel data");
    Report(Prog, y, h);
  }
}

void WriteWBMP(TStream* s, TIEBitmap* Bmp, TProgressRec& Prog)
{
  int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  if (W <= 0 || H <= 0) IECodecFail("WBMP writer: the image is %d x %d", W, H);
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = Bmp;
  if (W > 255 || H > 255) {
    // Scaled to fit, so nothing of the picture is cut away.
    const int nw = W >= H ? 255 : int(int64_t(W) * 255 / H), nh = H > W ? 255 : int(int64_t(H) * 255 / W);
    auto work = std::make_unique<TIEBitmap>();
    work->Assign(Bmp);
    work->RemoveAlphaChannel();
    if (work->GetPixelFormat() != ie24RGB) work->SetPixelFormat(ie24RGB);
    copy = std::make_unique<TIEBitmap>(std::max(1, nw), std::max(1, nh), ie24RGB);
    _IEResampleIEBitmap(work.get(), copy.get(), rfFastLinear, nullptr, nullptr);
    copy->SetPixelFormat(ie1g);
    src = copy.get();
  } else if (Bmp->GetPixelFormat() != ie1g) {
    copy = OneBitCopy(Bmp);
    src = copy.get();
  }
  W = src->GetWidth(), H = src->GetHeight();
  std::vector<uint8_t> head;
  PutMultiByte(head, 0);
  PutMultiByte(head, 0);
  PutMultiByte(head, uint32_t(W));
  PutMultiByte(head, uint32_t(H));
  IEWriteAll(s, head.data(), int64_t(head.size()), "WBMP writer");
  const int n = (W + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(n));
  for (int y = 0; y < H; y++) {
    const auto* line = static_cast<const uint8_t*>(src->GetScanLine(y));
    std::copy(line, line + n, row.begin());
    if (W & 7) row.back() &= uint8_t(0xFF00 >> (W & 7));
    IEWriteAll(s, row.data(), n, "WBMP writer");
    Report(Prog, y, H);
  }
}

} // namespace

bool TryPXM(TStream* Stream)
{
  const int64_t start = Stream->Position();
  bool ok = false;
  try {
    TIEByteReader r(Stream, -1, 4096);
    THeader h;
    ReadHeader(r, h, nullptr, 501);
    ok = h.Width > 0 && h.Height > 0;
  } catch (const TIECodecFail&) {
  }
  Stream->SetPosition(start);
  return ok;
}

void PXMReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview)
{
  IERunCodec(Progress, [&] { TPXMReader(Stream, Bitmap, Params, Progress).Run(Preview); });
}

void PXMWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { WritePXM(Stream, Bitmap, Params, Progress); });
}

void WBMPReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    bool Preview)
{
  IERunCodec(Progress, [&] { ReadWBMP(Stream, Bitmap, Params, Progress, Preview); });
}

void WBMPWriteStream(TStream* Stream, TIEBitmap* Bitmap, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { WriteWBMP(Stream, Bitmap, Progress); });
}
