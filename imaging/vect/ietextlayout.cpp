// The editor's data, its layout and its painting: the text, the format pool with its use
// counts, inserting and deleting characters, the formatting commands and set-up; then each line
// is walked twice, first measuring (to find its height, its leading and where it wraps), then
// drawing at the line's offset for its alignment. Every character's place is recorded for caret
// moves and hit tests. At a zoom other than 1 the characters are collected first and drawn
// scaled at the end. Keys, mouse, caret moves and the clipboard are in ietextinput.cpp, the
// windowed control around the layout in ietextcontrol.cpp.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "imaging/vect/iecp1252.h"
#include "imaging/vect/ietextcontrol.h"
#include "platform/graphics/textmetrics.h"
#include "platform/rtl/saturate.h"

namespace {
// Arrays grow in steps of 256 entries, so typing does not reallocate at every character.
// Room grows by half again at least, so text typed or pasted a character at a time costs
// amortised constant time per character.
void Reserve(std::string& S, size_t N)
{
  if (S.capacity() < N) S.reserve(std::max(N, S.capacity() + S.capacity() / 2) + 256);
}
template <class T> void Reserve(std::vector<T>& V, size_t N)
{
  if (V.capacity() < N) V.reserve(std::max(N, V.capacity() + V.capacity() / 2) + 256);
}
} // namespace

TIETextLayout::TIETextLayout() : PaintBitmap(std::make_unique<TBitmap>())
{
  PaintBitmap->SetPixelFormat(pf24bit);
  DefaultBack.SetStyle(bsClear);
}

TIETextLayout::~TIETextLayout() = default;

void TIETextLayout::FillRecordFromDefaults(TIECharInfo& R) const
{
  R.SetFontNameBytes(IEUtf8ToCp1252(DefaultFont.Name()));
  R.FontHeight = DefaultFont.Height();
  R.FontStyle = DefaultFont.Style();
  std::memset(R.Pad1, 0, sizeof R.Pad1);
  R.FontColor = DefaultFont.Color();
  R.BackColor = DefaultBack.Color();
  R.BackStyle = DefaultBack.Style();
  R.CharAlign = DefaultAlign;
  std::memset(R.Pad2, 0, sizeof R.Pad2);
}

// A lent index array may come from a stream: every character gets an entry that names a record
// of the pool, and the use counts are what the characters use, so that RemoveUnreferenced never
// drops a record still in use.
void TIETextLayout::EnsureIndexesValid()
{
  if (CharIndexes.size() < size_t(TextLen) + 1) CharIndexes.resize(size_t(TextLen) + 1, 0);
  if (TextLen > 0 && CharInfos.empty()) {
    TIECharInfo r;
    FillRecordFromDefaults(r);
    CharInfos.push_back(r);
  }
  for (auto& r : CharInfos)
    r.UseCount = 0;
  const auto k = int32_t(CharInfos.size());
  if (k == 1) {
    // One record (the usual memo): every character names it, in a loop the compiler vectorises.
    int32_t* x = CharIndexes.data();
    for (int32_t i = 0; i < TextLen; ++i)
      x[i] = 0;
    CharInfos[0].UseCount = TextLen;
    CharIndexes[size_t(TextLen)] = 0;
    return;
  }
  for (int32_t i = 0; i < TextLen; ++i) {
    int32_t& x = CharIndexes[size_t(i)];
    if (x < 0 || x >= k) x = 0;
    ++CharInfos[size_t(x)].UseCount;
  }
  CharIndexes[size_t(TextLen)] = 0;
}

void TIETextLayout::Init()
{
  SelStart = SelStop = 0;
  CaretPos = 0;
  // The text ends at its first zero, as a zero-terminated text would.
  const size_t z = TextBuf.find('\0');
  if (z != std::string::npos) TextBuf.resize(z);
  TextLen = int32_t(std::min<size_t>(TextBuf.size(), INT32_MAX - 1));
  TextBuf.resize(size_t(TextLen));
  if (CharIndexes.empty()) CharIndexes.assign(size_t(TextLen) + 1, 0);
  EnsureIndexesValid();
  // A paint that wants the picture alone sizes the caches as its walk reaches the characters
  // (PaintTo grows them), so a long text costs what its box shows, not its length.
  const size_t n = PaintOnly ? std::min<size_t>(size_t(TextLen) + 1, kPaintOnlyCache) : size_t(TextLen) + 1;
  CharHeights.assign(n, 0);
  CharWidths.assign(n, 0);
  CharLeadings.assign(n, 0);
  CharX.assign(n, -1);
  CharY.assign(n, -1);
  const int32_t use = CurCharInfo.UseCount;
  FillRecordFromDefaults(CurCharInfo);
  CurCharInfo.UseCount = use;
  ClearBitmap();
}

void TIETextLayout::SetFontLocked(bool Value)
{
  FontLocked = Value;
  Update();
}

void TIETextLayout::DoCursorMoved()
{
  // A copy: the handler may free the editor (with the view that owns it), and with it this event.
  if (auto keep = OnCursorMoved) keep(dynamic_cast<TObject*>(this));
}

std::string TIETextLayout::Text() const
{
  return IECp1252ToUtf8(std::string_view(TextBuf).substr(0, size_t(TextLen)));
}

void TIETextLayout::SetText(const std::string& Utf8)
{
  TextBuf = IEUtf8ToCp1252(Utf8);
  CharIndexes.clear();
  CharInfos.clear();
  Init();
}

void TIETextLayout::RemoveUnreferenced()
{
  // One pass: the new place of every kept record, then the indexes renumbered at once.
  std::vector<int32_t> newIndex(CharInfos.size(), 0);
  size_t kept = 0;
  for (size_t k = 0; k < CharInfos.size(); ++k) {
    newIndex[k] = int32_t(kept);
    if (CharInfos[k].UseCount != 0) {
      if (kept != k) CharInfos[kept] = CharInfos[k];
      ++kept;
    }
  }
  CharInfos.resize(kept);
  for (int32_t i = 0; i < TextLen && size_t(i) < CharIndexes.size(); ++i) {
    const int32_t x = CharIndexes[size_t(i)];
    if (x >= 0 && size_t(x) < newIndex.size())
      CharIndexes[size_t(i)] = std::min(newIndex[size_t(x)], int32_t(kept) - 1 < 0 ? 0 : int32_t(kept) - 1);
  }
}

// One more entry in every cache; the entries from the caret on are reset afterwards.
void TIETextLayout::GrowCaches()
{
  const size_t n = size_t(TextLen) + 2;
  for (auto* v : {&CharHeights, &CharWidths, &CharLeadings, &CharX, &CharY}) {
    Reserve(*v, n);
    v->resize(n, 0);
  }
}

void TIETextLayout::AddChar(char C)
{
  InsertChars(std::string_view(&C, 1), nullptr);
}

void TIETextLayout::InsertChars(std::string_view Chars, const TIECharInfo* Formats)
{
  const size_t n =
      std::min<size_t>(Chars.size(), size_t(std::max<int64_t>(0, int64_t(INT32_MAX) - 2 - TextLen)));
  if (n == 0) return;
  CaretPos = std::clamp(CaretPos, 0, TextLen);
  const auto at = size_t(CaretPos);
  const auto where = std::ptrdiff_t(at);
  Reserve(TextBuf, size_t(TextLen) + n + 1);
  TextBuf.insert(at, Chars.substr(0, n));
  Reserve(CharIndexes, size_t(TextLen) + n + 1);
  if (CharIndexes.size() < size_t(TextLen) + 1) CharIndexes.resize(size_t(TextLen) + 1, 0);
  // The new characters have no record yet: SaveCharInfo must not lower another's count.
  CharIndexes.insert(CharIndexes.begin() + where, n, -1);
  CharIndexes.resize(size_t(TextLen) + n + 1);
  // A run of characters in one format looks its record up once.
  const TIECharInfo* last = nullptr;
  int32_t lastIndex = -1;
  for (size_t k = 0; k < n; ++k) {
    const TIECharInfo& f = Formats ? Formats[k] : CurCharInfo;
    if (last && lastIndex >= 0 && size_t(lastIndex) < CharInfos.size() &&
        (last == &f || last->SameFormat(f))) {
      CharIndexes[at + k] = lastIndex;
      ++CharInfos[size_t(lastIndex)].UseCount;
      continue;
    }
    SaveCharInfo(int32_t(at + k), f);
    last = &f;
    lastIndex = CharIndexes[at + k];
  }
  // The characters after the insertion keep their measures (they move with them); only the
  // new ones are measured at the next painting, and every place from the insertion on is
  // unknown until then.
  for (auto* v : {&CharHeights, &CharWidths, &CharLeadings, &CharX, &CharY}) {
    if (v->size() < size_t(TextLen) + 1) v->resize(size_t(TextLen) + 1, 0);
    Reserve(*v, size_t(TextLen) + n + 2);
    v->insert(v->begin() + where, n, 0);
  }
  TextLen += int32_t(n);
  GrowCaches();
  for (size_t k = at; k < CharX.size(); ++k)
    CharX[k] = CharY[k] = -1;
  CaretPos += int32_t(n);
}

int32_t TIETextLayout::DelChar(int32_t I)
{
  if (I < 0 || I >= TextLen) return I;
  const auto at = size_t(I);
  const int32_t k = CharIndexes[at];
  if (k >= 0 && size_t(k) < CharInfos.size() && CharInfos[size_t(k)].UseCount > 0)
    --CharInfos[size_t(k)].UseCount;
  TextBuf.erase(at, 1);
  CharIndexes.erase(CharIndexes.begin() + std::ptrdiff_t(at));
  for (auto* v : {&CharHeights, &CharWidths, &CharLeadings, &CharX, &CharY})
    if (v->size() > at) v->erase(v->begin() + std::ptrdiff_t(at));
  --TextLen;
  for (auto* v : {&CharHeights, &CharWidths, &CharLeadings, &CharX, &CharY})
    v->resize(size_t(TextLen) + 1, 0);
  ResetCache(I, TextLen + 1 - I);
  if (CaretPos > TextLen) CaretPos = TextLen;
  return I;
}

void TIETextLayout::ResetCache(int32_t I, int32_t N)
{
  const int32_t lo = std::max(0, I);
  const int32_t hi = std::min<int64_t>(int64_t(I) + N, int64_t(CharX.size()));
  for (int32_t k = lo; k < hi; ++k) {
    CharHeights[size_t(k)] = CharWidths[size_t(k)] = CharLeadings[size_t(k)] = 0;
    CharX[size_t(k)] = CharY[size_t(k)] = -1;
  }
}

int32_t TIETextLayout::FindCharInfo(const TIECharInfo& R) const
{
  for (size_t k = 0; k < CharInfos.size(); ++k)
    if (CharInfos[k].SameFormat(R)) return int32_t(k);
  return -1;
}

void TIETextLayout::SaveCharInfo(int32_t I, const TIECharInfo& R)
{
  if (I < 0 || size_t(I) >= CharIndexes.size()) return;
  // The record the character used before loses it, so that formats no character uses any more
  // leave the pool at RemoveUnreferenced.
  const int32_t old = CharIndexes[size_t(I)];
  if (old >= 0 && size_t(old) < CharInfos.size() && CharInfos[size_t(old)].UseCount > 0)
    --CharInfos[size_t(old)].UseCount;
  int32_t k = FindCharInfo(R);
  if (k < 0) {
    TIECharInfo copy = R;
    copy.UseCount = 0;
    CharInfos.push_back(copy);
    k = int32_t(CharInfos.size()) - 1;
  }
  CharIndexes[size_t(I)] = k;
  ++CharInfos[size_t(k)].UseCount;
}

int32_t TIETextLayout::FormatOf(int32_t I) const
{
  if (I < 0 || size_t(I) >= CharIndexes.size()) return -1;
  const int32_t k = CharIndexes[size_t(I)];
  return k >= 0 && size_t(k) < CharInfos.size() ? k : -1;
}

void TIETextLayout::CopyCharInfoTo(int32_t I, TIECharInfo& R) const
{
  const int32_t j = std::clamp(I, 0, TextLen - 1);
  if (j < 0) return;
  const int32_t k = FormatOf(j);
  if (k >= 0) R = CharInfos[size_t(k)];
}

void TIETextLayout::ApplyToSelection(void (*Change)(TIECharInfo&, intptr_t), intptr_t Arg)
{
  const int32_t lo = std::max(0, SelStart), hi = std::min(SelStop, TextLen);
  if (lo >= hi) return;
  for (int32_t i = lo; i < hi; ++i) {
    TIECharInfo r;
    CopyCharInfoTo(i, r);
    Change(r, Arg);
    SaveCharInfo(i, r);
  }
  ResetCache(lo, TextLen + 1 - lo);
}

namespace {
void Larger(TIECharInfo& R, intptr_t)
{
  R.FontHeight = R.FontHeight < 0 ? R.FontHeight - 1 : R.FontHeight + 1;
  if (R.FontHeight == 0) R.FontHeight = 1;
}
void Smaller(TIECharInfo& R, intptr_t)
{
  R.FontHeight = R.FontHeight < 0 ? R.FontHeight + 1 : R.FontHeight - 1;
  if (R.FontHeight == 0) R.FontHeight = 1;
}
void Back(TIECharInfo& R, intptr_t Color)
{
  R.BackColor = TColor(Color);
}
void Styles(TIECharInfo& R, intptr_t S)
{
  R.FontStyle = TFontStyles(S);
}
} // namespace

void TIETextLayout::IncFontSize()
{
  // Heights stay within what a font can have; a step past it changes nothing.
  if (CurCharInfo.FontHeight > -4096 && CurCharInfo.FontHeight < 4096) Larger(CurCharInfo, 0);
  ApplyToSelection(
      [](TIECharInfo& r, intptr_t) {
        if (r.FontHeight > -4096 && r.FontHeight < 4096) Larger(r, 0);
      },
      0);
}

void TIETextLayout::DecFontSize()
{
  Smaller(CurCharInfo, 0);
  ApplyToSelection(Smaller, 0);
}

void TIETextLayout::SetXFont(TFont* Font)
{
  if (!Font) return;
  struct TFrom
  {
    std::string Name;
    int32_t Height;
    TFontStyles Style;
    TColor Color;
  };
  static thread_local TFrom from;
  from = {IEUtf8ToCp1252(Font->Name()), Font->Height(), Font->Style(), Font->Color()};
  auto set = [](TIECharInfo& r, intptr_t) {
    r.SetFontNameBytes(from.Name);
    r.FontHeight = from.Height;
    r.FontStyle = from.Style;
    r.FontColor = from.Color;
  };
  set(CurCharInfo, 0);
  ApplyToSelection(set, 0);
}

void TIETextLayout::SetXBackColor(TColor Color)
{
  Back(CurCharInfo, intptr_t(Color));
  ApplyToSelection(Back, intptr_t(Color));
}

void TIETextLayout::SwitchFontStyle(TFontStyles Style)
{
  const int32_t lo = std::max(0, SelStart);
  if (lo < std::min(SelStop, TextLen)) {
    TIECharInfo first;
    CopyCharInfoTo(lo, first);
    ApplyToSelection(Styles, intptr_t(first.FontStyle ^ Style));
  } else {
    CurCharInfo.FontStyle ^= Style;
  }
}

void TIETextLayout::InsertAlign(TIEAlignment A)
{
  int32_t i = std::min(CaretPos, TextLen) - 1;
  while (i > 0 && TextBuf[size_t(i)] != '\n')
    --i;
  if (i < 0) i = 0;
  if (i < TextLen && TextBuf[size_t(i)] == '\n') ++i;
  for (; i < TextLen && TextBuf[size_t(i)] != '\n'; ++i) {
    TIECharInfo r;
    CopyCharInfoTo(i, r);
    r.CharAlign = A;
    SaveCharInfo(i, r);
  }
  CurCharInfo.CharAlign = A;
}

// ---- layout and painting ----------------------------------------------------------------------

namespace {
// Layout arithmetic, cut toward zero (SafeTrunc) or rounded half to even (SafeRound): held to
// +-2^30, and a value that is not finite (an absurd margin or zoom) gives 0.
constexpr int32_t kLayoutBound = 1 << 30;
int SafeTrunc(double V)
{
  return std::isfinite(V) ? SatInt32(V, TRound::Trunc, -kLayoutBound, kLayoutBound) : 0;
}
int SafeRound(double V)
{
  return std::isfinite(V) ? SatInt32(V, TRound::HalfEven, -kLayoutBound, kLayoutBound) : 0;
}

double SafeZoom(double Z)
{
  return std::isfinite(Z) && Z > 0 ? std::min(Z, 64.0) : 1.0;
}

std::string Utf8Of(uint8_t C)
{
  return IECp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(&C), 1));
}

// Widths and heights of the platform's fonts, kept per font: measuring a character asks the
// toolkit once per font and character, not once per character of the text.
class TCanvasMetrics : public TIETextMetrics
{
public:
  int CharWidth(TCanvas* Canvas, uint8_t C) override
  {
    TFontTable& t = Table(Canvas);
    if (t.Width[C] < 0) t.Width[C] = Canvas->TextWidth(Utf8Of(C));
    return t.Width[C];
  }
  void FontHeights(TCanvas* Canvas, int& Height, int& Leading) override
  {
    TFontTable& t = Table(Canvas);
    if (t.Height < 0) {
      TEXTMETRICA tm;
      GetTextMetricsA(Canvas->Handle(), &tm);
      t.Height = tm.tmHeight;
      t.Leading = tm.tmInternalLeading;
    }
    Height = t.Height;
    Leading = t.Leading;
  }

private:
  struct TFontTable
  {
    int Width[256];
    int Height = -1, Leading = 0;
    TFontTable() { std::fill(std::begin(Width), std::end(Width), -1); }
  };
  using TKey = std::tuple<std::string, int, TFontStyles>;
  TFontTable& Table(TCanvas* Canvas)
  {
    TFont* f = Canvas->Font();
    if (FLast && f->Height() == std::get<1>(FLastKey) && f->Style() == std::get<2>(FLastKey) &&
        f->Name() == std::get<0>(FLastKey))
      return *FLast;
    FLastKey = TKey{f->Name(), f->Height(), f->Style()};
    // Fonts named by pasted formats are not bounded in number: start afresh past a few.
    if (FTables.size() >= 256 && !FTables.count(FLastKey)) FTables.clear();
    FLast = &FTables[FLastKey];
    return *FLast;
  }
  std::map<TKey, TFontTable> FTables;
  TFontTable* FLast = nullptr;
  TKey FLastKey;
};
} // namespace

TIETextMetrics* IECanvasTextMetrics()
{
  static thread_local TCanvasMetrics m;
  return &m;
}

void TIETextLayout::RestoreCharInfo(int32_t I, TCanvas* Canvas)
{
  Restore(I, Canvas, 1.0);
}

// The font height is scaled here (by the zoom), so that a zoomed character changes the canvas's
// font once, not twice.
void TIETextLayout::Restore(int32_t I, TCanvas* Canvas, double HeightScale)
{
  auto scaled = [&](int H) { return HeightScale == 1.0 ? H : int(std::trunc(H * HeightScale)); };
  TFont* font = Canvas->Font();
  TBrush* brush = Canvas->Brush();
  if (FontLocked) {
    if (font->Name() != DefaultFont.Name()) font->SetName(DefaultFont.Name());
    if (font->Height() != scaled(DefaultFont.Height())) font->SetHeight(scaled(DefaultFont.Height()));
    if (font->Style() != DefaultFont.Style()) font->SetStyle(DefaultFont.Style());
    if (!KeepColors) {
      if (font->Color() != DefaultFont.Color()) font->SetColor(DefaultFont.Color());
      if (brush->Color() != DefaultBack.Color()) brush->SetColor(DefaultBack.Color());
    }
    if (brush->Style() != DefaultBack.Style()) brush->SetStyle(DefaultBack.Style());
    return;
  }
  const int32_t k = FormatOf(I);
  const TIECharInfo& r = k >= 0 ? CharInfos[size_t(k)] : CurCharInfo;
  const std::string_view name = r.FontNameBytes();
  // Face names are nearly always ASCII, which needs no conversion.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
  if (ascii ? font->Name() != name : font->Name() != IECp1252ToUtf8(name))
    font->SetName(ascii ? std::string(name) : IECp1252ToUtf8(name));
  if (font->Height() != scaled(r.FontHeight)) font->SetHeight(scaled(r.FontHeight));
  if (font->Style() != r.FontStyle) font->SetStyle(r.FontStyle);
  if (!KeepColors) {
    if (font->Color() != r.FontColor) font->SetColor(r.FontColor);
    if (brush->Color() != r.BackColor) brush->SetColor(r.BackColor);
  }
  const auto style = TBrushStyle(std::min<uint8_t>(r.BackStyle, bsDiagCross));
  if (brush->Style() != style) brush->SetStyle(style);
}

void TIETextLayout::ClearBitmap()
{
  TBitmap* b = PaintBitmap.get();
  if (!b || b->Width() <= 0 || b->Height() <= 0) return;
  const TRect all = Rect(0, 0, b->Width(), b->Height());
  if (FillBrush.Style() != bsSolid && BackBitmap) {
    const TPoint o = BoxOrigin();
    b->Canvas()->CopyRect(all, BackBitmap->Canvas(), Rect(o.X, o.Y, o.X + b->Width(), o.Y + b->Height()));
  }
  if (FillBrush.Style() != bsClear) {
    b->Canvas()->SetBrush(&FillBrush);
    b->Canvas()->FillRect(all);
  }
}

namespace {
// One line walk of PaintTo: the quantities of the line being laid out.
struct TWalk
{
  int32_t I = 0;
  bool Drawing = false;
  int LY = 0, LH = 0, LL = 0;
  int32_t LineStart = 0, LineEnd = -1;
  int X = 0, Nx = 0;
  int64_t Acc = 0;
  double F = 1.0;
  int LastH = 0, LastL = 0;
};

// A character drawn late, at a zoom other than 1: its place before scaling, the character and
// the index of the character whose format it takes.
struct TDeferred
{
  int X, Y;
  uint8_t C;
  int32_t I;
};

// Paints the background cells of spaces drawn at every pixel from X1 to X2 (inclusive) on the
// baseline Y: one rectangle, the union of the cells; nothing where the background is clear.
void FillSpaceRun(TCanvas* Canvas, int X1, int X2, int Y)
{
  if (Canvas->Brush()->Style() != bsSolid || X2 < X1) return;
  TEXTMETRICA tm;
  GetTextMetricsA(Canvas->Handle(), &tm);
  const int space = Canvas->TextWidth(" ");
  if (space <= 0) return;
  Canvas->FillRect(Rect(X1, Y - tm.tmAscent, X2 + space, Y + tm.tmDescent));
}

// The box's frame, as Rectangle draws it with the canvas's pen and brush. A solid pen of one
// pixel around a solid or clear fill (the usual memo) is four lines and one fill of spans,
// much quicker than the general shape on a large box.
void DrawFrame(TCanvas* Canvas, int X1, int Y1, int X2, int Y2)
{
  TPen* pen = Canvas->Pen();
  TBrush* brush = Canvas->Brush();
  const TBrushStyle fill = brush->Style();
  if (pen->Style() != psSolid || pen->Width() != 1 || (fill != bsSolid && fill != bsClear) || X2 - X1 < 2 ||
      Y2 - Y1 < 2) {
    Canvas->Rectangle(X1, Y1, X2, Y2);
    return;
  }
  const TColor inside = brush->Color();
  brush->SetStyle(bsSolid);
  if (fill == bsSolid) Canvas->FillRect(Rect(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1));
  brush->SetColor(pen->Color());
  Canvas->FillRect(Rect(X1, Y1, X2, Y1 + 1));
  Canvas->FillRect(Rect(X1, Y2 - 1, X2, Y2));
  Canvas->FillRect(Rect(X1, Y1 + 1, X1 + 1, Y2 - 1));
  Canvas->FillRect(Rect(X2 - 1, Y1 + 1, X2, Y2 - 1));
  brush->SetColor(inside);
  brush->SetStyle(fill);
}

void Complement(TCanvas* Canvas)
{
  Canvas->Brush()->SetColor(TColor(~uint32_t(ColorToRGB(Canvas->Brush()->Color())) & 0xFFFFFF));
  Canvas->Font()->SetColor(TColor(~uint32_t(ColorToRGB(Canvas->Font()->Color())) & 0xFFFFFF));
  Canvas->Brush()->SetStyle(bsSolid);
}
} // namespace

void TIETextLayout::PaintTo(TCanvas* Canvas, int X, int Y, int W, int H)
{
  if (!Canvas || W <= 1 || H <= 1) return;
  TIETextMetrics* metrics = Metrics ? Metrics : IECanvasTextMetrics();
  const double z = SafeZoom(ZoomFactor);
  const bool zoomed = z != 1.0;
  FormattedText.clear();
  std::vector<TDeferred> deferred;
  TextLen = int32_t(std::min<size_t>(TextBuf.size(), size_t(TextLen)));
  CaretPos = std::clamp(CaretPos, 0, TextLen);
  // A paint-only layout keeps caches for the characters its walk reached (see Init).
  const size_t need =
      PaintOnly ? std::min<size_t>(size_t(TextLen) + 1, kPaintOnlyCache) : size_t(TextLen) + 1;
  if (CharX.size() < need || CharY.size() < need || CharWidths.size() < need || CharHeights.size() < need ||
      CharLeadings.size() < need || CharIndexes.size() < size_t(TextLen) + 1)
    Init();
  // The caches reach index I (doubling, up to the text's end).
  auto reach = [&](size_t I) {
    if (I < CharX.size()) return;
    const size_t n = std::min(std::max(I + 1, CharX.size() * 2), size_t(TextLen) + 1);
    CharHeights.resize(n, 0);
    CharWidths.resize(n, 0);
    CharLeadings.resize(n, 0);
    CharX.resize(n, -1);
    CharY.resize(n, -1);
  };

  // 3. The frame.
  TPen* pen = Canvas->Pen();
  pen->SetWidth(1);
  pen->SetStyle(BorderPen.Style());
  pen->SetColor(BorderPen.Color());
  pen->SetMode(pmCopy);
  Canvas->Font()->SetColor(DefaultFont.Color());
  Canvas->Brush()->SetColor(FillBrush.Color());
  Canvas->Brush()->SetStyle(FillBrush.Style());
  const int frameRight = X + SafeRound(W * z), frameBottom = Y + SafeRound(H * z);
  if (!OnPaintFrame || !OnPaintFrame(Canvas, X, Y, frameRight, frameBottom))
    DrawFrame(Canvas, X, Y, frameRight, frameBottom);
  pen->SetStyle(psSolid);

  // 4. The text area.
  const int Wt = SafeTrunc(W - W * MarginRight / 100 - W * MarginLeft / 100) - 2;
  const int Ht = SafeTrunc(H - H * MarginBottom / 100 - H * MarginTop / 100) - 2;
  const int L0 = SafeTrunc(W * MarginLeft / 100) + 1;
  const int T0 = SafeTrunc(H * MarginTop / 100) + 1;
  // The line space and a fixed height come from the memo (a stream may hold any number); like
  // the margins they are kept where the sums of a line's places stay inside an int, and the
  // height of the lines so far stops growing there.
  constexpr int kLineBound = 1 << 24, kDepthBound = 1 << 28;
  const int lineSpace = std::clamp(LineSpace, -kLineBound, kLineBound);
  const int fixedHeight = std::clamp(FixedHeight, -kLineBound, kLineBound);
  HDC dc = Canvas->Handle();
  const uint32_t oldAlign = GetTextAlign(dc);
  SetTextAlign(dc, TA_BASELINE);
  struct TRestore
  {
    HDC Dc;
    uint32_t Align;
    ~TRestore() { SetTextAlign(Dc, Align); }
  } restore{dc, oldAlign};

  const char* text = TextBuf.data();
  // The canvas holds the format last restored until a selection inverts its colours: runs of
  // characters in one format restore it once.
  int32_t restored = -2;
  auto restoreFormat = [&](int32_t i, double scale) {
    const int32_t k = FontLocked ? -3 : FormatOf(i);
    if (k != restored || k == -1) {
      Restore(i, Canvas, scale);
      restored = k;
    }
  };
  auto measure = [&](int32_t i, TWalk& w, bool Draw) {
    const bool needW = CharWidths[size_t(i)] == 0, needH = CharHeights[size_t(i)] == 0;
    if (needW || needH || Draw) restoreFormat(i, 1.0);
    if (needW) {
      auto c = uint8_t(text[i]);
      if (c < 31 || c == 127) c = ' ';
      CharWidths[size_t(i)] = metrics->CharWidth(Canvas, c);
    }
    if (needH) {
      int h = fixedHeight, l = 0;
      if (fixedHeight == 0) {
        metrics->FontHeights(Canvas, h, l);
        l = std::abs(l);
      }
      CharHeights[size_t(i)] = h;
      // The leading is part of the height: no baseline rises above its line's top.
      CharLeadings[size_t(i)] = std::min(l, std::max(h, 0));
    }
    if (!w.Drawing) {
      w.LH = std::max(w.LH, CharHeights[size_t(i)]);
      w.LL = std::max(w.LL, CharLeadings[size_t(i)]);
      w.LastH = CharHeights[size_t(i)];
      w.LastL = CharLeadings[size_t(i)];
    }
  };
  auto alignOf = [&](int32_t k) -> uint8_t {
    if (FontLocked) return DefaultAlign;
    const int32_t a = std::max(0, k - 1);
    const int32_t f = a < TextLen ? FormatOf(a) : -1;
    return f >= 0 ? CharInfos[size_t(f)].CharAlign : CurCharInfo.CharAlign;
  };
  // The offset of a line that ends at k, and its justification factor. The right end of the
  // line's last visible character is measured from the text area's left edge, so right,
  // centred and justified lines reach its right edge whatever the left margin.
  auto lineOffset = [&](int32_t k, double& f) -> int {
    f = 1.0;
    const uint8_t a = alignOf(k);
    if (a == iejLeft || a > iejJustify) return 0;
    int32_t j = k - 1;
    if (j >= 0 && j == TextLen) --j;
    if (j >= 0 && j < TextLen && text[j] == '\n') --j;
    if (j >= 0 && j < TextLen && text[j] == ' ') --j;
    if (j == -1) j = 0;
    if (j < -1) return 0;
    const int e = CharX[size_t(j)] - L0 + CharWidths[size_t(j)];
    if (a == iejRight) return Wt - e - 1;
    if (a == iejCenter) return (Wt - e) / 2;
    if (!(j + 1 >= TextLen || j + 2 == TextLen || text[j + 1] == '\n'))
      f = e + 1 == 0 ? 1.0 : double(Wt) / double(e + 1);
    return 0;
  };
  auto ruleD = [&](TWalk& w, int32_t k) {
    const int s = lineOffset(k, w.F);
    w.Drawing = true;
    w.X = s;
    w.Acc = s;
    w.Nx = 0;
    w.I = w.LineStart;
  };
  // Lines only go down when no line space or fixed height is negative: past the box, every
  // further line is clipped.
  const bool stopBelow = PaintOnly && lineSpace >= 0 && fixedHeight >= 0;
  auto ruleN = [&](TWalk& w) {
    if (CollectText) FormattedText += '\n';
    w.LY = int(std::clamp<int64_t>(int64_t(w.LY) + w.LH + lineSpace, -kDepthBound, kDepthBound));
    w.LineStart = w.I;
    w.Drawing = false;
    w.LH = w.LastH;
    w.LL = w.LastL;
    w.LineEnd = -1;
    w.X = w.Nx = 0;
    w.Acc = 0;
    w.F = 1.0;
  };
  auto ruleA = [&](TWalk& w, int wd) {
    w.Acc += wd;
    w.Nx = w.X + wd;
    w.X = SafeTrunc(double(w.Acc) * w.F);
    ++w.I;
  };
  auto textOut = [&](int x, int y, uint8_t c, int32_t i) {
    if (zoomed)
      deferred.push_back({x, y, c, i});
    else
      ::ExtTextOut(Canvas->Handle(), x, y, 0, nullptr, Utf8Of(c));
  };

  bool grown = false;
  if (TextLen > 0) {
    TWalk w;
    // 6. The walk.
    for (;;) {
      const int32_t i = w.I;
      reach(size_t(i));
      CharX[size_t(i)] = L0 + w.X;
      CharY[size_t(i)] = T0 + w.LY;
      if (i >= TextLen) {
        if (w.Drawing) break;
        w.LineEnd = -1;
        ruleD(w, i);
        continue;
      }
      const auto c = uint8_t(text[i]);
      if (c == '\n') {
        measure(i, w, false);
        ++w.I;
        if (CaretPos == i && i == 0) {
          CaretX = L0, CaretY = T0, CaretHeight = w.LH;
        } else if (CaretPos > i) {
          CaretX = L0, CaretY = T0 + w.LY + w.LH, CaretHeight = w.LH;
        }
        if (w.Drawing) {
          if (w.I >= TextLen) break;
          ruleN(w);
          if (stopBelow && w.LY >= Ht) break;
        } else {
          ruleD(w, i);
        }
        continue;
      }
      if (w.Drawing && i == w.LineEnd) {
        ruleN(w);
        if (stopBelow && w.LY >= Ht) break;
        continue;
      }
      // A character below the box is not drawn: its format is needed only to measure it.
      const bool below = Y + T0 + w.LY + w.LH - w.LL >= Y + T0 + Ht;
      measure(i, w, w.Drawing && !below);
      const int wd = CharWidths[size_t(i)], h = CharHeights[size_t(i)];
      if (!w.Drawing) {
        if (w.X + wd + 2 >= Wt) {
          // W: wrap after the last space of the line, or break the word that does not fit.
          int32_t q = i;
          while (q > w.LineStart && text[q] != ' ')
            --q;
          if (q == w.LineStart) q = i;
          if (text[q] == ' ') ++q;
          w.LineEnd = q;
          if (q == w.LineStart) break;
          ruleD(w, q);
        } else {
          ruleA(w, wd);
        }
        continue;
      }
      // G: draw the character.
      const int cx = X + L0 + w.X;
      const int cy = Y + T0 + w.LY + w.LH - w.LL;
      if (cy >= Y + T0 + Ht) {
        if (AutoGrow && BoxVisible()) {
          SetBoxHeight(BoxHeight() + SafeTrunc(h * z));
          grown = true;
          break;
        }
      } else {
        const bool selected = SelStart <= i && i < SelStop;
        if (selected) {
          Complement(Canvas);
          restored = -2;
        }
        if (w.Acc != w.X && w.Nx < w.X) {
          if (zoomed)
            deferred.push_back({X + L0 + w.Nx, cy, ' ', i});
          else
            FillSpaceRun(Canvas, X + L0 + w.Nx, X + L0 + w.X - 1, cy);
        }
        textOut(cx, cy, c, i);
        if (CollectText) FormattedText += Utf8Of(c);
      }
      if (CaretPos == i) {
        CaretX = L0 + w.X, CaretY = T0 + w.LY, CaretHeight = w.LH;
      } else if (CaretPos > i) {
        CaretX = L0 + w.X + wd, CaretY = T0 + w.LY, CaretHeight = w.LH;
      }
      ruleA(w, wd);
    }
  } else {
    // 7. An empty text: the caret at the start, as high as a line of the current format.
    CaretX = L0, CaretY = T0;
    int h = fixedHeight, l = 0;
    if (fixedHeight == 0) {
      RestoreCharInfo(-1, Canvas);
      metrics->FontHeights(Canvas, h, l);
    }
    CaretHeight = h;
  }
  if (grown) return;

  // 8. The characters collected at a zoom: drawn scaled, the gaps between neighbours of a line
  // in the background of the character on their left.
  if (zoomed) {
    restored = -2;
    for (size_t e = 0; e < deferred.size(); ++e) {
      const TDeferred& d = deferred[e];
      restoreFormat(d.I, z);
      const int dx = SafeTrunc((d.X - X) * z), dy = SafeTrunc((d.Y - Y) * z);
      if (SelStart <= d.I && d.I < SelStop) {
        Complement(Canvas);
        restored = -2;
      }
      if (e + 1 < deferred.size() && deferred[e + 1].Y == d.Y)
        FillSpaceRun(Canvas, X + dx, X + SafeTrunc((deferred[e + 1].X - X) * z), Y + dy);
      // A space draws only its background cell.
      if (d.C == ' ')
        FillSpaceRun(Canvas, X + dx, X + dx, Y + dy);
      else
        ::ExtTextOut(Canvas->Handle(), X + dx, Y + dy, 0, nullptr, Utf8Of(d.C));
    }
  }
  const int unscaledCaretBottom = CaretY + CaretHeight;
  if (zoomed) {
    for (int32_t i = 0; i < TextLen && size_t(i) < CharX.size(); ++i) {
      CharX[size_t(i)] = SafeTrunc(CharX[size_t(i)] * z);
      CharY[size_t(i)] = SafeTrunc(CharY[size_t(i)] * z);
    }
    CaretX = SafeTrunc(CaretX * z);
    CaretY = SafeTrunc(CaretY * z);
    CaretHeight = SafeTrunc(CaretHeight * z);
  }
  // 9. A growing box makes room for the caret's line (compared before scaling, as Ht is).
  if (AutoGrow && BoxVisible() && unscaledCaretBottom > Ht) SetBoxHeight(BoxHeight() + CaretHeight);
  reach(size_t(CaretPos));
  CharX[size_t(CaretPos)] = CaretX;
  CharY[size_t(CaretPos)] = CaretY;
}
