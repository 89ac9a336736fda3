// Edits a formatted text with a sequence of keys, typed characters and text, mouse presses and
// moves, format commands, clipboard copies and pastes, taken from the bytes, laying it out and
// painting it between steps at sizes, zooms, margins and line spaces that may be absurd. After
// each step the text, its formats and the caret must agree: one format index per character,
// each naming a record of the pool, the caret and a selection inside the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz/fuzzscript.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/ietextcontrol.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

double Real(TFuzzScript& A)
{
  const uint8_t k = A.U8();
  if (k < 220) return (int(A.U8()) - 32) / 4.0;
  static const double kEdges[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  1e300,
                                  -1e300,
                                  1e-300,
                                  0.0,
                                  1e9};
  return kEdges[k % 8];
}

int Int(TFuzzScript& A)
{
  const uint8_t k = A.U8();
  if (k < 220) return int(A.U8()) - 32;
  static const int kEdges[] = {INT32_MIN, INT32_MAX, -1, 0, 1 << 20, -(1 << 20), 65535, 1 << 30};
  return kEdges[k % 8];
}

void Check(const TIETextLayout& T)
{
  static const bool trace = std::getenv("TEXTEDIT_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "text %d (%zu bytes), caret %d, selection %d..%d, %zu indexes, %zu formats\n",
                 T.TextLen, T.TextBuf.size(), T.CaretPos, T.SelStart, T.SelStop, T.CharIndexes.size(),
                 T.CharInfos.size());
  if (T.TextLen < 0 || size_t(T.TextLen) != T.TextBuf.size()) std::abort();
  if (T.CharIndexes.size() < size_t(T.TextLen)) std::abort();
  for (int32_t i = 0; i < T.TextLen; ++i)
    if (T.CharIndexes[size_t(i)] < 0 || size_t(T.CharIndexes[size_t(i)]) >= T.CharInfos.size()) std::abort();
  if (T.CaretPos < 0 || T.CaretPos > T.TextLen) std::abort();
  // An empty selection is no selection, wherever it stands.
  if (T.SelStart < T.SelStop && (T.SelStart < 0 || T.SelStop > T.TextLen)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TFuzzScript a;
  a.P = data;
  a.N = size;
  static TIEFixedTextMetrics fixed(7, 9, 2);
  TIETextLayout t;
  // Fixed glyphs mostly (fast, exact); the platform's fonts sometimes.
  t.Metrics = a.U8() < 200 ? static_cast<TIETextMetrics*>(&fixed) : IECanvasTextMetrics();
  t.Init();
  static TBitmap* bmp = [] {
    auto* b = new TBitmap;
    b->SetPixelFormat(pf24bit);
    b->SetSize(96, 64);
    return b;
  }();
  // Every command key but Ctrl+F and Ctrl+G, which open modal dialogs.
  static const uint16_t kKeys[] = {8,   13,  33,  34,  35,  36,  37,  38,  39,  40,  45,
                                   46,  'B', 'I', 'U', 'C', 'X', 'V', 'E', 'J', 'L', 'R',
                                   'A', 'Z', 107, 109, 187, 189, 113, 9,   0};
  for (int step = 0; step < 64 && !a.Empty(); ++step) {
    const TShiftState shift = TShiftState(a.U8() & (ssShift | ssCtrl | ssAlt));
    const int op = a.U8() % 16;
    if (std::getenv("TEXTEDIT_TRACE")) std::fprintf(stderr, "op %d shift %d\n", op, int(shift));
    switch (op) {
    case 0:
    case 1:
    case 2:
      t.EditKeyDown(kKeys[a.U8() % (sizeof kKeys / sizeof kKeys[0])], shift);
      break;
    case 3:
    case 4:
    case 5: {
      const uint8_t c = a.U8();
      t.EditKeyPress(char(c < 200 ? 'a' + c % 26 : c == 200 ? '\r' : c == 201 ? '\n' : c));
      break;
    }
    case 6: {
      std::string s;
      for (int n = a.U8() % 12; n > 0; --n)
        s += char(a.U8());
      if (a.U8() & 1)
        t.TypeText(s);
      else
        t.SetText(s);
      break;
    }
    case 7:
      IE_DRAWN_CALL(t.EditMouseDown, shift, Int(a), Int(a));
      break;
    case 8:
      IE_DRAWN_CALL(t.EditMouseMove, shift | ssLeft, Int(a), Int(a));
      break;
    case 9:
      t.EditDblClick(shift);
      break;
    case 10:
      switch (a.U8() % 6) {
      case 0:
        t.IncFontSize();
        break;
      case 1:
        t.DecFontSize();
        break;
      case 2:
        t.SwitchFontStyle(TFontStyles(a.U8() & 15));
        break;
      case 3:
        t.InsertAlign(TIEAlignment(a.U8() % 4));
        break;
      case 4:
        t.SetXBackColor(TColor(a.U32() & 0xffffff));
        break;
      default: {
        TFont f;
        f.SetHeight(Int(a) % 300);
        f.SetStyle(TFontStyles(a.U8() & 15));
        t.SetXFont(&f);
        break;
      }
      }
      break;
    case 11:
      switch (a.U8() % 5) {
      case 0:
        t.CopyToClipboard();
        break;
      case 1:
        t.PasteFromClipboard();
        break;
      case 2:
        t.RemoveSelected();
        break;
      case 3:
        t.RemoveUnreferenced();
        break;
      default:
        IE_DRAWN_CALL(t.MoveTo, Int(a), Int(a));
        break;
      }
      break;
    case 12:
      switch (a.U8() % 6) {
      case 0:
        t.ZoomFactor = Real(a);
        break;
      case 1:
        t.MarginLeft = Real(a), t.MarginTop = Real(a);
        break;
      case 2:
        t.MarginRight = Real(a), t.MarginBottom = Real(a);
        break;
      case 3:
        t.LineSpace = Int(a);
        break;
      case 4:
        t.FixedHeight = Int(a);
        break;
      default:
        t.AutoGrow = a.U8() & 1;
        break;
      }
      break;
    case 13:
      t.SetFontLocked(a.U8() & 1);
      break;
    case 14:
      t.InsertMode = a.U8() & 1;
      break;
    default: {
      // Laid out and painted as a memo is, in a box of any size.
      const int w = a.U8() < 240 ? a.U8() : Int(a), h = a.U8() < 240 ? a.U8() : Int(a);
      t.CollectText = a.U8() & 1;
      if (w > 0 && h > 0 && int64_t(w) * h <= 1 << 16) t.PaintTo(bmp->Canvas(), 0, 0, w, h);
      break;
    }
    }
    Check(t);
  }
  return 0;
}
