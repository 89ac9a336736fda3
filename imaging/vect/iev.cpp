// IEV object streams: the objects of a vector view with the images they show.
//
// Layout (little-endian): "IEV", the version character ('1' to 'K'; 'K' written), an int32 total
// length from the magic to the end of the compressed part, the scale (a double; an int32 in
// '1'), an int32 pool count N and N pool entries (an int32 reference count R and, when R > 0, a
// PNG, a BMP before '3', followed for '7' to '<' by an int32 length and a zlib block of alpha
// rows, bottom row first), then a zlib stream holding an int32 object count and the object
// records in drawing order. Fields of a record depend on the kind and carry version gates; a
// record of kind 0 is a group announcing how many records follow it.
//
// Pitfalls: every length and count comes from the stream and is checked against the bytes that
// are really there before anything is allocated; the body is inflated with a ceiling; groups
// are read without recursion; a stream is read into a scratch store, so a damaged one raises
// EReadError and leaves the view exactly as it was. Texts are Windows-1252 in the stream.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/iebitmap.h"
#include <zlib.h>

#include "imaging/core/iebytes.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iezlib.h"
#include "imaging/io/vavevodio.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"

namespace {

// The inflated body may not exceed this; a legitimate stream of a million objects stays far
// below it, while a small hostile stream cannot make the reader allocate gigabytes.
constexpr int64_t kMaxBody = int64_t(512) << 20;
// A record takes as little as 40 bytes of the body but a whole record in the store: the
// records kept are held to the larger of 64 MiB and 1024 times the stream's bytes (deflate's
// own best ratio), so a small stream of many tiny records cannot make the store take
// gigabytes. Records that differ compress far less than that, so real streams stay below it.
constexpr int64_t kStoreFloor = int64_t(64) << 20;
constexpr int64_t kStoreRatio = 1024;

// ---- writing ----

class TIEVWriter
{
public:
  std::string Out;

  void I32(int32_t v)
  {
    uint8_t b[4];
    IEPutInt32LE(b, v);
    Bytes(b, 4);
  }
  void U8(uint8_t v) { Out += char(v); }
  void Bool(bool v) { Out += char(v ? 1 : 0); }
  void F64(double v)
  {
    uint8_t b[8];
    IEPut64LE(b, std::bit_cast<uint64_t>(v));
    Bytes(b, 8);
  }
  void Bytes(const void* p, size_t n) { Out.append(static_cast<const char*>(p), n); }
  // A text in Windows-1252 with its int32 length.
  void Str(const std::string& Utf8)
  {
    const std::string b = Cp1252FromUtf8(Utf8);
    I32(int32_t(b.size()));
    Out += b;
  }
  void Font(const std::optional<LOGFONTA>& F)
  {
    Bool(F.has_value());
    if (!F) return;
    I32(F->lfHeight);
    I32(F->lfWidth);
    I32(F->lfEscapement);
    I32(F->lfOrientation);
    I32(F->lfWeight);
    const uint8_t b[8] = {F->lfItalic,       F->lfUnderline,     F->lfStrikeOut, F->lfCharSet,
                          F->lfOutPrecision, F->lfClipPrecision, F->lfQuality,   F->lfPitchAndFamily};
    Bytes(b, 8);
    char face[LF_FACESIZE] = {};
    const std::string f =
        Cp1252FromUtf8(std::string_view(F->lfFaceName, strnlen(F->lfFaceName, LF_FACESIZE)));
    std::memcpy(face, f.data(), std::min<size_t>(f.size(), LF_FACESIZE - 1));
    Bytes(face, LF_FACESIZE);
  }
};

void WriteRecord(TIEVWriter& W, const TIEVObject& O, int32_t Handle)
{
  const TIEVObjectKind k = O.Kind;
  W.I32(Handle);
  W.I32(O.x1);
  W.I32(O.y1);
  W.I32(O.x2);
  W.I32(O.y2);
  W.U8(k);
  W.Bool(O.SoftShadow.Enabled);
  W.F64(O.SoftShadow.Radius);
  W.I32(O.SoftShadow.OffsetX);
  W.I32(O.SoftShadow.OffsetY);
  W.Str(O.Name);
  W.I32(O.ID);
  W.I32(int32_t(O.PenColor));
  W.U8(O.PenStyle);
  W.I32(O.PenWidth);
  W.I32(int32_t(O.BrushColor));
  W.U8(O.BrushStyle);
  W.U8(O.Style);
  W.I32(O.Transparency);
  W.Bool(O.BoxHighLight);
  const int32_t u = O.UserData.Length > 0 && O.UserData.Data ? O.UserData.Length : 0;
  W.I32(u);
  if (u > 0) W.Bytes(O.UserData.Data, size_t(u));
  // An object of no kind is written as an empty group: it draws nothing, and the stream stays
  // readable (a reader takes kind 0 as a group).
  if (k == iekNONE) W.I32(0);
  if (k == iekLINELABEL) {
    W.I32(int32_t(O.LabelBrushColor));
    W.U8(O.LabelBrushStyle);
    W.U8(O.LabelPos);
  }
  if (k == iekLINE || k == iekLINELABEL) {
    W.U8(O.BeginShape);
    W.U8(O.EndShape);
    W.I32(O.ShapeWidth);
    W.I32(O.ShapeHeight);
  }
  if (k == iekARC) {
    W.F64(O.ArcStartingAngle);
    W.F64(O.ArcEndingAngle);
  }
  if (k == iekBITMAP) {
    W.I32(O.BitmapIdx);
    W.Bool(O.BitmapBorder);
    W.Str(O.Text);
  }
  if (k == iekTEXT || k == iekLINELABEL) {
    W.U8(O.TextAlign);
    W.Bool(O.TextAutoSize);
    W.Str(O.Text);
    W.Font(O.LogFont);
    W.I32(int32_t(O.CurvePoints.size()));
    for (const TDPoint& p : O.CurvePoints) {
      W.F64(p.X);
      W.F64(p.Y);
    }
    if (!O.CurvePoints.empty()) W.I32(O.CurveCharRot);
  }
  if (k == iekMEMO) {
    const std::string text = Cp1252FromUtf8(O.Text);
    W.I32(int32_t(text.size()));
    W.Out += text;
    W.Font(O.LogFont);
    W.Bool(O.MemoCharIndexes.has_value());
    if (O.MemoCharIndexes) {
      // One index per character of the text as written.
      const std::vector<int32_t>& ix = *O.MemoCharIndexes;
      for (size_t i = 0; i < text.size(); i++)
        W.I32(i < ix.size() ? ix[i] : 0);
    }
    const size_t kc = O.MemoCharInfo ? O.MemoCharInfo->size() : 0;
    W.I32(int32_t(kc));
    for (size_t i = 0; i < kc; i++) {
      uint8_t rec[TIECharInfo::RecordSize];
      (*O.MemoCharInfo)[i].Write(rec);
      W.Bytes(rec, sizeof rec);
    }
    W.Bool(O.FontLocked);
    W.Bool(O.TextAutoSize);
    W.I32(O.MemoLineSpace);
    W.I32(int32_t(O.MemoBorderColor));
    W.U8(O.MemoBorderStyle);
    W.U8(O.TextAlign);
    W.I32(O.MemoFixedHeight);
    W.Bool(O.MemoHasBitmap);
    if (O.MemoHasBitmap) {
      W.I32(O.BitmapIdx);
      W.Bool(O.BitmapBorder);
    }
    W.F64(O.MemoMarginLeft);
    W.F64(O.MemoMarginTop);
    W.F64(O.MemoMarginRight);
    W.F64(O.MemoMarginBottom);
  }
  W.Bool(O.TextEditable);
  if (k == iekRULER) {
    W.U8(O.RulerUnit);
    W.U8(O.RulerType);
    W.Font(O.LogFont);
  }
  if (k == iekPOLYLINE) {
    W.I32(int32_t(O.PolyPoints.size()));
    for (const TPoint& p : O.PolyPoints) {
      W.I32(p.X);
      W.I32(p.Y);
    }
    W.I32(O.PolyBox.Left);
    W.I32(O.PolyBox.Top);
    W.I32(O.PolyBox.Right);
    W.I32(O.PolyBox.Bottom);
    W.Bool(O.PolyClosed);
  }
  if (k == iekANGLE) {
    for (const TPoint& p : O.AnglePoints) {
      W.I32(p.X);
      W.I32(p.Y);
    }
    W.Font(O.LogFont);
  }
}

// ---- reading ----

[[noreturn]] void Damaged(const char* What)
{
  throw EReadError(FormatMsg("IEV stream: %s", What));
}

// A cursor over the inflated body; every read is checked against what is left.
class TIEVReader
{
public:
  TIEVReader(const uint8_t* Data, size_t Size) : P(Data), End(Data + Size) {}
  size_t Left() const { return size_t(End - P); }
  // Set when a read failed for want of bytes (more of the stream might have held them).
  bool Short = false;
  void Need(size_t n, const char* What)
  {
    if (Left() < n) {
      Short = true;
      Damaged(What);
    }
  }
  int32_t I32(const char* What)
  {
    Need(4, What);
    const int32_t v = IEGetInt32LE(P);
    P += 4;
    return v;
  }
  uint8_t U8(const char* What)
  {
    Need(1, What);
    return *P++;
  }
  bool Bool(const char* What) { return U8(What) != 0; }
  double F64(const char* What)
  {
    Need(8, What);
    const double v = std::bit_cast<double>(IEGet64LE(P));
    P += 8;
    return v;
  }
  // A count of Size-byte items that must all be there.
  size_t Count(size_t Size, const char* What)
  {
    const int32_t n = I32(What);
    if (n < 0) Damaged(What);
    if (Size && size_t(n) > Left() / Size) {
      Short = true;
      Damaged(What);
    }
    return size_t(n);
  }
  std::string_view Raw(size_t n, const char* What)
  {
    Need(n, What);
    std::string_view s(reinterpret_cast<const char*>(P), n);
    P += n;
    return s;
  }
  std::string Str(const char* What) { return Utf8FromCp1252(Raw(Count(1, What), What)); }
  template <class E> E Enum(uint8_t Max, const char* What)
  {
    const uint8_t v = U8(What);
    if (v > Max) Damaged(What);
    return E(v);
  }
  std::optional<LOGFONTA> Font()
  {
    if (!Bool("font flag")) return std::nullopt;
    Need(60, "font");
    LOGFONTA f;
    f.lfHeight = I32("font");
    f.lfWidth = I32("font");
    f.lfEscapement = I32("font");
    f.lfOrientation = I32("font");
    f.lfWeight = I32("font");
    f.lfItalic = U8("font");
    f.lfUnderline = U8("font");
    f.lfStrikeOut = U8("font");
    f.lfCharSet = U8("font");
    f.lfOutPrecision = U8("font");
    f.lfClipPrecision = U8("font");
    f.lfQuality = U8("font");
    f.lfPitchAndFamily = U8("font");
    const std::string_view face = Raw(LF_FACESIZE, "font");
    const std::string utf8 = Utf8FromCp1252(face.substr(0, strnlen(face.data(), LF_FACESIZE - 1)));
    size_t n = std::min<size_t>(utf8.size(), LF_FACESIZE - 1);
    if (n < utf8.size())
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        n--;
    std::memset(f.lfFaceName, 0, LF_FACESIZE);
    std::memcpy(f.lfFaceName, utf8.data(), n);
    return f;
  }

private:
  const uint8_t* P;
  const uint8_t* End;
};

// The font a ruler or an angle gets when its record has none.
std::optional<LOGFONTA> DefaultMeasureFont(const TIEVObject& Default, int32_t Height)
{
  LOGFONTA f = Default.LogFont ? *Default.LogFont : LOGFONTA{};
  f.lfHeight = Height;
  std::memset(f.lfFaceName, 0, LF_FACESIZE);
  std::memcpy(f.lfFaceName, "Arial", 5);
  return f;
}

// Reads one record of version V into O; a group gives its count of nested records in Group.
void ReadRecord(TIEVReader& R, char V, TIEVObject& O, const TIEVObject& Default, int64_t& Group)
{
  if (V >= '<') R.I32("handle");
  O.x1 = R.I32("rectangle");
  O.y1 = R.I32("rectangle");
  O.x2 = R.I32("rectangle");
  O.y2 = R.I32("rectangle");
  const auto k = R.Enum<TIEVObjectKind>(iekLINELABEL, "kind");
  O.Kind = k;
  if (V >= '=') {
    O.SoftShadow.Enabled = R.Bool("shadow");
    O.SoftShadow.Radius = R.F64("shadow");
    O.SoftShadow.OffsetX = R.I32("shadow");
    O.SoftShadow.OffsetY = R.I32("shadow");
  } else {
    O.SoftShadow = TIEVSoftShadow{false, 3.0, 2, 2};
  }
  O.Name = R.Str("name");
  O.ID = R.I32("ID");
  O.PenColor = TColor(R.I32("pen colour"));
  O.PenStyle = R.Enum<TPenStyle>(psInsideFrame, "pen style");
  O.PenWidth = R.I32("pen width");
  O.BrushColor = TColor(R.I32("brush colour"));
  O.BrushStyle = R.Enum<TBrushStyle>(bsDiagCross, "brush style");
  O.Style = R.U8("style") & ievsAll;
  O.Transparency = V >= '=' ? R.I32("transparency") : 255;
  O.BoxHighLight = V >= '@' ? R.Bool("high-light") : false;
  if (V >= 'I') {
    const size_t u = R.Count(1, "user data length");
    if (u > 0) {
      const std::string_view b = R.Raw(u, "user data");
      void* block = std::malloc(u);
      if (!block) throw EOutOfMemory(FormatMsg("IEV stream: no memory for %zu bytes of user data", u));
      std::memcpy(block, b.data(), u);
      O.UserData.Data = block;
      O.UserData.Length = int32_t(u);
    }
  }
  Group = -1;
  if (k == iekNONE) Group = R.Count(0, "group count");
  if (k == iekLINELABEL) {
    O.LabelBrushColor = TColor(R.I32("label"));
    O.LabelBrushStyle = R.Enum<TBrushStyle>(bsDiagCross, "label brush style");
    O.LabelPos = R.Enum<TIELabelPos>(ielEnd, "label position");
  }
  if (k == iekLINE || k == iekLINELABEL) {
    O.BeginShape = R.Enum<TIEShape>(iesOUTARROW, "line shape");
    O.EndShape = R.Enum<TIEShape>(iesOUTARROW, "line shape");
    O.ShapeWidth = R.I32("shape size");
    O.ShapeHeight = R.I32("shape size");
  }
  if (k == iekARC) {
    O.ArcStartingAngle = R.F64("arc");
    O.ArcEndingAngle = R.F64("arc");
  }
  if (k == iekBITMAP) {
    O.BitmapIdx = R.I32("image index");
    if (V >= 'B') O.BitmapBorder = R.Bool("image border");
    if (V >= 'F') O.Text = R.Str("image text");
  }
  if (k == iekTEXT || k == iekLINELABEL) {
    if (V >= '4') O.TextAlign = R.Enum<TIEAlignment>(iejJustify, "alignment");
    if (V >= '9') O.TextAutoSize = R.Bool("auto size");
    O.Text = R.Str("text");
    O.LogFont = R.Font();
    if (V >= '?') {
      const size_t c = R.Count(16, "curve point count");
      O.CurvePoints.resize(c);
      for (TDPoint& p : O.CurvePoints) {
        p.X = R.F64("curve");
        p.Y = R.F64("curve");
      }
      if (c > 0) O.CurveCharRot = R.I32("curve rotation");
    }
  }
  if (k == iekMEMO) {
    const std::string_view text = R.Raw(R.Count(1, "memo text length"), "memo text");
    O.Text = Utf8FromCp1252(text);
    O.LogFont = R.Font();
    if (V >= 'C' ? R.Bool("memo index flag") : true) {
      R.Need(text.size() * 4, "memo character indexes");
      O.MemoCharIndexes.emplace(text.size());
      for (int32_t& ix : *O.MemoCharIndexes)
        ix = R.I32("memo character indexes");
    }
    const size_t kc = R.Count(TIECharInfo::RecordSize, "memo format count");
    if (O.MemoCharIndexes)
      for (int32_t ix : *O.MemoCharIndexes)
        if (ix < 0 || size_t(ix) >= std::max<size_t>(kc, 1)) Damaged("memo character index past the formats");
    O.MemoCharInfo.emplace(kc);
    for (TIECharInfo& ci : *O.MemoCharInfo)
      ci.Read(reinterpret_cast<const uint8_t*>(R.Raw(TIECharInfo::RecordSize, "memo format").data()));
    O.FontLocked = R.Bool("memo");
    O.TextAutoSize = R.Bool("memo");
    O.MemoLineSpace = R.I32("memo");
    O.MemoBorderColor = TColor(R.I32("memo"));
    O.MemoBorderStyle = R.Enum<TPenStyle>(psInsideFrame, "memo border style");
    O.TextAlign = R.Enum<TIEAlignment>(iejJustify, "alignment");
    O.MemoFixedHeight = R.I32("memo");
    if (V >= 'I') O.MemoHasBitmap = R.Bool("memo");
    if (O.MemoHasBitmap) {
      O.BitmapIdx = R.I32("memo image index");
      if (V >= 'B') O.BitmapBorder = R.Bool("memo image border");
    }
    if (V >= 'H') {
      O.MemoMarginLeft = R.F64("memo margins");
      O.MemoMarginTop = R.F64("memo margins");
      O.MemoMarginRight = R.F64("memo margins");
      O.MemoMarginBottom = R.F64("memo margins");
    }
  }
  if (V >= 'J') O.TextEditable = R.Bool("editable");
  if (k == iekRULER) {
    if (V >= '5') {
      O.RulerUnit = R.Enum<TIEUnits>(ieuNANOMETERS, "ruler unit");
      O.RulerType = R.Enum<TIEVRulerType>(iertQUOTEEND, "ruler type");
    }
    if (V >= 'A') O.LogFont = R.Font();
    if (!O.LogFont) O.LogFont = DefaultMeasureFont(Default, 12);
  }
  if (k == iekPOLYLINE && V >= '8') {
    const size_t p = R.Count(8, "polyline point count");
    O.PolyPoints.resize(p);
    for (TPoint& q : O.PolyPoints) {
      q.X = R.I32("polyline");
      q.Y = R.I32("polyline");
    }
    O.PolyBox.Left = R.I32("polyline box");
    O.PolyBox.Top = R.I32("polyline box");
    O.PolyBox.Right = R.I32("polyline box");
    O.PolyBox.Bottom = R.I32("polyline box");
    if (V >= ';') O.PolyClosed = R.Bool("polyline");
  }
  if (k == iekANGLE) {
    if (V >= ':')
      for (TPoint& q : O.AnglePoints) {
        q.X = R.I32("angle");
        q.Y = R.I32("angle");
      }
    if (V >= 'K') O.LogFont = R.Font();
    if (!O.LogFont) O.LogFont = DefaultMeasureFont(Default, 10);
  }
}

int32_t ReadI32(TStream* S, const char* What)
{
  return IEReadInt32LE(S, [What] { return FormatMsg("IEV stream: %s", What); });
}

// A PNG whose header asks for more pixels than the stream could hold refuses before decoding.
void CheckPngSize(TStream* S)
{
  const int64_t at = S->Position();
  uint8_t h[24];
  const int64_t got = S->Read(h, 24);
  S->SetPosition(at);
  if (got != 24 || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0) Damaged("pool image is not a PNG");
  const uint64_t w = IEGet32BE(h + 16), hh = IEGet32BE(h + 20);
  // Deflate cannot expand beyond 1032:1, and a pixel is at least one bit.
  const uint64_t room = uint64_t(std::max<int64_t>(S->Remaining(), 64)) * 1032 * 8;
  if (w == 0 || hh == 0 || w > 1000000 || hh > 1000000 || w * hh > room) Damaged("pool image size");
}

void ReadPoolImage(TStream* S, char V, TIEBitmap* B)
{
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(B);
  if (V > '2') {
    CheckPngSize(S);
    io.LoadFromStreamPNG(S);
  } else {
    io.LoadFromStreamBMP(S);
  }
  if (io.Aborting || B->IsEmpty()) Damaged("pool image");
  if (V >= '7' && V < '=') {
    // The alpha rows, bottom first, zlib-compressed.
    const int32_t a = ReadI32(S, "alpha length");
    if (a < 0 || a > S->Remaining()) Damaged("alpha length");
    std::vector<uint8_t> packed(size_t(a), 0);
    if (S->Read(packed.data(), a) != a) Damaged("alpha block");
    TIEBitmap* alpha = B->GetAlphaChannel();
    const size_t rowLen = size_t(alpha->GetRowLen()), need = rowLen * size_t(alpha->GetHeight());
    TZBlock out;
    int outSize = 0;
    try {
      ZDecompress(packed.data(), a, out, outSize, int(std::min<size_t>(need, INT32_MAX)));
    } catch (const EZLibError&) {
      Damaged("alpha block");
    }
    if (size_t(outSize) < need) Damaged("alpha block too short");
    for (int y = 0; y < alpha->GetHeight(); y++)
      std::memcpy(alpha->GetScanLine(alpha->GetHeight() - 1 - y), out.get() + size_t(y) * rowLen, rowLen);
  }
}

// Inflates the zlib stream at S's position, up to kMaxBody bytes, and leaves S right after it.
// A stream that ends before zlib's end mark (its checksum included) is damaged.
std::vector<uint8_t> InflateBody(TStream* S)
{
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EOutOfMemory("IEV stream: cannot start inflating");
  struct TEnd
  {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  // Most bodies are a few hundred bytes: the input is read in blocks of at most what the stream
  // holds, and the body starts small and doubles when full (two zeroed 64 KB buffers at every
  // load, undo step and paste, and a read-ahead of 64 KB, were most of loading a few objects).
  const size_t block = size_t(std::clamp<int64_t>(S->Remaining(), 256, 65536));
  const std::unique_ptr<uint8_t[]> in(new uint8_t[block]);
  std::vector<uint8_t> body(4096);
  size_t used = 0;
  for (;;) {
    if (z.avail_in == 0) {
      const int64_t n = S->Read(in.get(), int64_t(block));
      if (n <= 0) Damaged("the body ends early");
      z.next_in = in.get();
      z.avail_in = uInt(n);
    }
    if (used == body.size()) {
      if (int64_t(body.size()) >= kMaxBody) Damaged("body too large");
      body.resize(body.size() * 2);
    }
    z.next_out = body.data() + used;
    z.avail_out = uInt(body.size() - used);
    const int ret = inflate(&z, Z_NO_FLUSH);
    used = body.size() - z.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK) Damaged("damaged body");
  }
  S->Seek(-int64_t(z.avail_in), soCurrent);
  body.resize(used);
  return body;
}

// Deflates Body onto S as one zlib stream at zlib's default level, with the window and the hash
// sized to the body: a window as long as the body reaches every match the full one would, and
// one block still holds a body of up to 16 KB. Deflate's default state (some 260 KB allocated,
// 64 KB of it zeroed) was most of saving a few objects, at every save, undo step and copy.
void DeflateBody(TStream* S, const std::string& Body)
{
  int bits = 9;
  while (bits < 15 && (size_t(1) << bits) < Body.size())
    bits++;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, std::clamp(bits - 6, 1, 8),
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw EOutOfMemory("IEV stream: cannot start deflating");
  struct TEnd
  {
    z_stream* Z;
    ~TEnd() { deflateEnd(Z); }
  } end{&z};
  uint8_t out[4096];
  size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < Body.size()) {
      const size_t n = std::min<size_t>(Body.size() - fed, size_t(1) << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Body.data() + fed));
      z.avail_in = uInt(n);
      fed += n;
    }
    z.next_out = out;
    z.avail_out = uInt(sizeof out);
    const int ret = deflate(&z, fed == Body.size() ? Z_FINISH : Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR) throw EWriteError("IEV stream: deflating failed");
    S->WriteBuffer(out, int64_t(sizeof out - z.avail_out));
    if (ret == Z_STREAM_END) return;
  }
}

} // namespace

// ---- the view's members ----

void TVavevOdVect::SaveObj(TStream* Stream, int32_t hobj)
{
  TIEVWriter w;
  auto one = [&](int32_t h) {
    if (const TIEVObject* o = FStore.GetObj(h)) WriteRecord(w, *o, h);
  };
  if (hobj == -3) {
    for (int32_t h : FStore.DrawList)
      one(h);
  } else if (hobj >= 0) {
    one(hobj);
  }
  Stream->WriteBuffer(w.Out.data(), int64_t(w.Out.size()));
}

int32_t TVavevOdVect::ReadObj(TStream* Stream, char Version, bool UseBitmaps)
{
  if (!Stream) throw EReadError("IEV record: no stream");
  if (Version < '1' || Version > IEVVER)
    throw EReadError(FormatMsg("IEV record: unknown version %d", int(Version)));
  const int64_t at = Stream->Position();
  const int64_t left = std::max<int64_t>(Stream->Remaining(), 0);
  // A record's length shows only once it is read: the bytes are taken in a window that doubles
  // until the record (with a group's nested records) fits in it, or the stream ends.
  std::vector<TIEVObject> recs;
  bool group = false;
  size_t used = 0;
  for (int64_t window = std::min<int64_t>(left, 4096);; window = std::min(left, window * 2)) {
    std::vector<uint8_t> buf(static_cast<size_t>(window));
    Stream->SetPosition(at);
    const int64_t got = std::max<int64_t>(Stream->Read(buf.data(), window), 0);
    buf.resize(size_t(got));
    const int64_t maxRecords = std::max(kStoreFloor, kStoreRatio * got) / int64_t(sizeof(TIEVObject));
    TIEVReader r(buf.data(), buf.size());
    try {
      recs.clear();
      group = false;
      int64_t pending = 1;
      bool top = true;
      while (pending-- > 0) {
        TIEVObject rec;
        int64_t nested = -1;
        ReadRecord(r, Version, rec, FStore.Default, nested);
        if (nested >= 0) {
          group = group || top;
          pending += nested;
        } else {
          // Only the record asked for may do without its image; a group's records keep theirs.
          if (top && !UseBitmaps) rec.BitmapIdx = -1;
          if (int64_t(recs.size()) >= maxRecords) Damaged("more records than a stream of this size can hold");
          recs.push_back(std::move(rec));
        }
        top = false;
      }
      used = buf.size() - r.Left();
      break;
    } catch (const EReadError&) {
      // Only a record that ran past the window is tried again in a larger one.
      if (!r.Short || got < window || window >= left) {
        Stream->SetPosition(at);
        throw;
      }
    }
  }
  Stream->SetPosition(at + int64_t(used));
  int32_t h = -4;
  for (TIEVObject& rec : recs)
    h = FStore.AddVObject(std::move(rec));
  return group ? -4 : h;
}

void TVavevOdVect::SaveToStreamIEV(TStream* Stream)
{
  FStore.PackBMP();
  const int64_t start = Stream->Position();
  TIEVWriter head;
  head.Bytes("IEV", 3);
  head.U8(uint8_t(IEVVER));
  head.I32(0);
  head.F64(FScale);
  head.I32(int32_t(FStore.Pool.size()));
  Stream->WriteBuffer(head.Out.data(), int64_t(head.Out.size()));
  for (size_t i = 0; i < FStore.Pool.size(); i++) {
    const TIEVBitmap& e = FStore.Pool[i];
    const int32_t r = e.RefCount - (FStore.Default.BitmapIdx == int32_t(i) ? 1 : 0);
    const bool image = r > 0 && e.Bitmap;
    TIEVWriter w;
    w.I32(image ? r : 0);
    Stream->WriteBuffer(w.Out.data(), 4);
    if (image) {
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(e.Bitmap.get());
      io.SaveToStreamPNG(Stream);
      if (io.Aborting) throw EWriteError("IEV stream: a pool image could not be written");
    }
  }
  TIEVWriter body;
  body.Out.reserve(size_t(FStore.DrawList.size()) * 96 + 4);
  body.I32(int32_t(FStore.DrawList.size()));
  for (int32_t h : FStore.DrawList)
    if (const TIEVObject* o = FStore.GetObj(h)) WriteRecord(body, *o, h);
  DeflateBody(Stream, body.Out);
  const int64_t end = Stream->Position();
  Stream->SetPosition(start + 4);
  TIEVWriter len;
  len.I32(int32_t(std::min<int64_t>(end - start, INT32_MAX)));
  Stream->WriteBuffer(len.Out.data(), 4);
  Stream->SetPosition(end);
}

bool TVavevOdVect::LoadFromStreamIEV(TStream* Stream)
{
  const int64_t start = Stream->Position();
  uint8_t magic[4];
  if (Stream->Read(magic, 4) != 4) return false;
  const char v = char(magic[3]);
  if (std::memcmp(magic, "IEV", 3) != 0 || v < '1' || v > IEVVER) return false;

  // Everything is read into a scratch store that replaces the view's only when it is whole.
  TIEVStore scratch;
  scratch.Default = FStore.Default;
  scratch.Default.BitmapIdx = -1;
  scratch.ShareBitmaps = true;
  ReadI32(Stream, "total length");
  double scale;
  if (v == '1') {
    scale = ReadI32(Stream, "scale");
  } else {
    uint8_t b[8];
    if (Stream->Read(b, 8) != 8) Damaged("scale");
    TIEVReader r(b, 8);
    scale = r.F64("scale");
  }
  if (!std::isfinite(scale)) Damaged("scale is not a number");
  const int32_t n = ReadI32(Stream, "pool count");
  // Every entry takes at least its four bytes.
  if (n < 0 || n > Stream->Remaining() / 4) Damaged("pool count");
  scratch.Pool.resize(size_t(n));
  for (TIEVBitmap& e : scratch.Pool) {
    const int32_t r = ReadI32(Stream, "pool reference count");
    if (r <= 0) continue;
    e.Bitmap = std::make_unique<TIEBitmap>();
    try {
      ReadPoolImage(Stream, v, e.Bitmap.get());
    } catch (const EReadError&) {
      throw;
    } catch (const Exception& ex) {
      throw EReadError(FormatMsg("IEV stream: damaged pool image (%s)", ex.Message().c_str()));
    }
    e.Hash = IEVBitmapHash(e.Bitmap.get());
  }

  const std::vector<uint8_t> body = InflateBody(Stream);
  const int64_t maxRecords =
      std::max(kStoreFloor, kStoreRatio * (Stream->Position() - start)) / int64_t(sizeof(TIEVObject));
  TIEVReader r(body.data(), body.size());
  // Groups only add to the records still to read, so nesting costs no stack.
  int64_t pending = r.Count(0, "object count");
  // Room for the records at once, and no more: a record takes at least 40 bytes of the body, so
  // a false count reserves nothing the body could not fill, and objects added later grow the
  // array as any other.
  scratch.Objs.reserve(size_t(std::min({pending, int64_t(r.Left() / 40), maxRecords})));
  scratch.DrawList.reserve(scratch.Objs.capacity());
  int64_t kept = 0;
  while (pending-- > 0) {
    TIEVObject rec;
    int64_t group = -1;
    ReadRecord(r, v, rec, scratch.Default, group);
    if (group >= 0) {
      pending += group;
      continue;
    }
    if (++kept > maxRecords) Damaged("more records than a stream of this size can hold");
    scratch.AddVObject(std::move(rec));
  }
  // Entries no object refers to are not kept.
  for (TIEVBitmap& e : scratch.Pool)
    if (e.RefCount == 0) e = TIEVBitmap{};
  scratch.SetObjBitmapNU(-1, FStore.GetBitmap(FStore.Default.BitmapIdx));
  scratch.ShareBitmaps = FStore.ShareBitmaps;

  // Closing an open editor fires events: a handler that freed the view ends the load.
  const auto life = Life();
  CancelInteracts();
  if (life.expired()) return false;
  FStore.Swap(scratch);
  FStore.Default.UserData = std::move(scratch.Default.UserData); // copies never carry it
  FScale = scale;
  RecalcCoef();
  DoVectorialChanged();
  if (!life.expired()) Update();
  return true;
}

void TVavevOdVect::SaveToFileIEV(const std::string& FileName)
{
  TReplacingFileStream f(FileName);
  SaveToStreamIEV(&f);
  f.Commit();
}

bool TVavevOdVect::LoadFromFileIEV(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return LoadFromStreamIEV(&f);
}

// ---- the clipboard block: N, then each record as in an IEV body, an image object's record
// followed by its PNG; no compression ----

std::string TVavevOdVect::ObjectsBlock(const std::vector<int32_t>& Handles)
{
  TStringStream out;
  TIEVWriter w;
  w.I32(int32_t(Handles.size()));
  for (int32_t h : Handles) {
    const TIEVObject* o = FStore.GetObj(h);
    if (!o) {
      // Keeps N honest: a handle that names nothing is written as an empty group.
      TIEVObject none;
      WriteRecord(w, none, h);
      continue;
    }
    WriteRecord(w, *o, h);
    if (!o->HasImage()) continue;
    out.WriteBuffer(w.Out.data(), int64_t(w.Out.size()));
    w.Out.clear();
    TIEBitmap blank(1, 1, ie24RGB);
    TIEBitmap* img = FStore.GetBitmap(o->BitmapIdx);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(img ? img : &blank);
    io.SaveToStreamPNG(&out);
    if (io.Aborting) throw EWriteError("Objects block: an image could not be written");
  }
  out.WriteBuffer(w.Out.data(), int64_t(w.Out.size()));
  return out.DataString();
}

void TVavevOdVect::PasteObjectsBlock(const std::vector<uint8_t>& Block, int32_t dx, int32_t dy, bool SaveUndo)
{
  // Everything is decoded before anything changes.
  struct TPasted
  {
    TIEVObject Obj;
    std::unique_ptr<TIEBitmap> Image;
  };
  std::vector<TPasted> pasted;
  TReadOnlyMemoryStream s(Block.data(), int64_t(Block.size()));
  TIEVReader r(Block.data(), Block.size());
  int64_t pending = r.Count(0, "object count");
  auto shift = [](int32_t& v, int32_t d) { v = SatInt32(int64_t(v) + d); };
  while (pending-- > 0) {
    TPasted p;
    int64_t group = -1;
    ReadRecord(r, IEVVER, p.Obj, FStore.Default, group);
    if (group >= 0) {
      pending += group;
      continue;
    }
    shift(p.Obj.x1, dx), shift(p.Obj.x2, dx), shift(p.Obj.y1, dy), shift(p.Obj.y2, dy);
    for (TPoint& q : p.Obj.AnglePoints)
      if (q.X != -1000000) shift(q.X, dx), shift(q.Y, dy);
    // A record written without an image (index -1) carries a blank PNG only to keep the block's
    // layout: its object stays without an image (it draws its placeholder, not a black box).
    const bool imaged = p.Obj.BitmapIdx >= 0;
    p.Obj.BitmapIdx = -1;
    if (p.Obj.HasImage()) {
      s.SetPosition(int64_t(Block.size() - r.Left()));
      p.Image = std::make_unique<TIEBitmap>();
      try {
        ReadPoolImage(&s, IEVVER, p.Image.get());
      } catch (const EReadError&) {
        throw;
      } catch (const Exception& ex) {
        throw EReadError(FormatMsg("Objects block: damaged image (%s)", ex.Message().c_str()));
      }
      r.Raw(size_t(s.Position()) - (Block.size() - r.Left()), "image");
      if (!imaged) p.Image.reset();
    }
    pasted.push_back(std::move(p));
  }
  if (SaveUndo) ObjSaveUndo();
  // The pasted objects take the place of the selection and become it.
  const bool undo = ObjAutoUndo;
  ObjAutoUndo = false;
  // A handler that frees the view meanwhile leaves nothing to paste into.
  if (!RemoveSelectedObjects()) return;
  ObjAutoUndo = undo;
  for (TPasted& p : pasted) {
    const int32_t h = FStore.AddVObject(std::move(p.Obj));
    if (p.Image) FStore.SetObjBitmapNU(h, p.Image.get());
    FStore.AddSelNS(h);
  }
  Update();
}
