// The editor's data: the text, the format pool with its use counts, inserting and deleting
// characters, the formatting commands and set-up. Layout and painting are in
// ietextlayout.cpp, keys, mouse, caret moves and the clipboard in ietextinput.cpp.
#include "imaging/vect/ietextcontrol.h"

#include <algorithm>

#include "imaging/vect/iecp1252.h"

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
  const size_t n = std::min<size_t>(Chars.size(), size_t(std::max<int64_t>(0, int64_t(INT32_MAX) - 2 - TextLen)));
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
    if (last && lastIndex >= 0 && size_t(lastIndex) < CharInfos.size() && (last == &f || last->SameFormat(f))) {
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
  for (size_t k = at; k < CharX.size(); ++k) CharX[k] = CharY[k] = -1;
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
