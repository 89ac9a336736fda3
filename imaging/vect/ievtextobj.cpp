// Text objects: straight text turned by its font angle, text laid character by character along a
// curve of relative points, memos painted through a windowless formatted-text layout, the text
// box of line labels, and the curve generators.
//
// Drawing never changes the object: the font is made from a copy of its LOGFONT (antialiased
// quality, the zoomed height), and the canvas's own font is put back afterwards. Text is UTF-8
// and is walked by code points.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "imaging/core/ieutils.h"
#include "imaging/vect/ietextcontrol.h"
#include "imaging/vect/ievdrawutil.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/textmetrics.h"
#include "platform/rtl/saturate.h"

namespace {

const double kPi = 3.14159265358979323846;
// Font heights past this many pixels only cost time in the rasteriser.
constexpr int kMaxFontPixels = 16384;

// Puts the object's font (at Height) and colour on the canvas; the destructor restores the
// canvas's former font.
class TObjectFont
{
public:
  TObjectFont(TCanvas* C, const std::optional<LOGFONTA>& Log, int Height, TColor Colour) : FCanvas(C)
  {
    FSaved.Assign(C->Font());
    LOGFONTA lf = Log ? *Log : LOGFONTA{};
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfHeight = std::clamp(Height, -kMaxFontPixels, kMaxFontPixels);
    HFONT f = CreateFontIndirect(lf);
    C->Font()->SetHandle(f);
    DeleteObject(f);
    C->Font()->SetColor(Colour);
  }
  ~TObjectFont() { FCanvas->Font()->Assign(&FSaved); }
  TObjectFont(const TObjectFont&) = delete;
  TObjectFont& operator=(const TObjectFont&) = delete;

private:
  TCanvas* FCanvas;
  TFont FSaved;
};

// The code point of UTF-8 text at byte i and its byte count; a malformed byte stands for itself.
size_t NextCodePoint(std::string_view s, size_t i, uint32_t& Cp)
{
  const auto c = uint8_t(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; k++) {
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) {
      n = 1, cp = c;
      break;
    }
    cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
  }
  Cp = cp;
  return n;
}

size_t CodePointCount(std::string_view s)
{
  size_t count = 0;
  uint32_t cp;
  for (size_t i = 0; i < s.size(); i += NextCodePoint(s, i, cp))
    ++count;
  return count;
}

// A text longer than this many bytes cannot show whole in any box: it is measured by its
// characters' advances and laid out only where it can reach the box, so a paint costs what
// shows, not what the text holds. Shorter texts are laid out whole, exactly as the platform
// shapes them.
constexpr size_t kWholeText = 2048;

// Advances of the canvas font's characters, each measured once per paint. Text that names
// more distinct characters than a paint measures takes the font's average width for the rest.
class TAdvances
{
public:
  explicit TAdvances(TCanvas* C) : FCanvas(C)
  {
    TEXTMETRICA tm;
    GetTextMetricsA(C->Handle(), &tm);
    FAverage = std::max(1, tm.tmAveCharWidth);
    FMax = std::max(FAverage, tm.tmMaxCharWidth);
    std::fill(std::begin(FLow), std::end(FLow), -1);
  }
  int Of(std::string_view Bytes, uint32_t Cp)
  {
    if (Cp < 256) {
      int& w = FLow[Cp];
      if (w < 0) w = FCanvas->TextWidth(std::string(Bytes));
      return w;
    }
    const auto it = FHigh.find(Cp);
    if (it != FHigh.end()) return it->second;
    if (FHigh.size() >= kMeasured) return FAverage;
    return FHigh[Cp] = FCanvas->TextWidth(std::string(Bytes));
  }
  // The widest character of the font: how far one may reach past its advance.
  int Max() const { return FMax; }
  int64_t Width(std::string_view s)
  {
    int64_t w = 0;
    uint32_t cp;
    for (size_t i = 0, n; i < s.size(); i += n) {
      n = NextCodePoint(s, i, cp);
      w += Of(s.substr(i, n), cp);
    }
    return w;
  }

private:
  static constexpr size_t kMeasured = 4096;
  TCanvas* FCanvas;
  int FAverage = 1, FMax = 1;
  int FLow[256];
  std::unordered_map<uint32_t, int> FHigh;
};

// The size of a one-line text in the canvas's font, as TextExtent gives it; a long text is
// measured by its characters.
TSize LineExtent(TCanvas* C, const std::string& Text, std::optional<TAdvances>& Adv)
{
  if (Text.size() <= kWholeText) return C->TextExtent(Text);
  Adv.emplace(C);
  const TSize cell = C->TextExtent(std::string());
  return TSize{int(std::min<int64_t>(Adv->Width(Text), INT32_MAX)), cell.cy};
}

// Writes a one-line text with TextRect, its cell's top-left corner at (X, Y), turned by A
// (radians, counter-clockwise), clipped to Clip. A long text writes only the characters whose
// advance, widened by the widest character and the cell's height either way, meets the
// projection of Clip (cut to the canvas) on the baseline: at most a few times the box's
// diagonal in characters, placed where the whole line puts them.
void WriteLine(TCanvas* C, const TRect& Clip, int X, int Y, double A, const std::string& Text,
               std::optional<TAdvances>& Adv, int CellHeight)
{
  if (Text.size() <= kWholeText || !Adv) {
    C->TextRect(Clip, X, Y, Text);
    return;
  }
  const TRect box{std::max(Clip.Left, 0), std::max(Clip.Top, 0), std::min(Clip.Right, C->Bitmap()->Width()),
                  std::min(Clip.Bottom, C->Bitmap()->Height())};
  if (box.Left >= box.Right || box.Top >= box.Bottom) return;
  const double ux = std::cos(A), uy = -std::sin(A);
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const int cx : {box.Left, box.Right})
    for (const int cy : {box.Top, box.Bottom}) {
      const double along = (double(cx) - X) * ux + (double(cy) - Y) * uy;
      lo = std::min(lo, along), hi = std::max(hi, along);
    }
  const double reach = double(Adv->Max()) + std::max(CellHeight, 0) + 2;
  lo -= reach, hi += reach;
  // Characters of no advance could crowd any window: its length is bounded too.
  const size_t most = size_t(std::min(hi - lo, 1e6)) * 2 + 64;
  std::string_view s = Text;
  size_t i = 0, n = 0;
  int64_t at = 0;
  uint32_t cp;
  for (; i < s.size(); i += n) {
    n = NextCodePoint(s, i, cp);
    const int w = Adv->Of(s.substr(i, n), cp);
    if (double(at + w) >= lo) break;
    at += w;
  }
  const size_t first = i;
  const int64_t firstAt = at;
  for (size_t count = 0; i < s.size() && double(at) <= hi && count < most; i += n, ++count) {
    n = NextCodePoint(s, i, cp);
    at += Adv->Of(s.substr(i, n), cp);
  }
  if (i == first) return;
  const int sx = SatInt32(int64_t(X) + int64_t(std::lround(double(firstAt) * ux)));
  const int sy = SatInt32(int64_t(Y) + int64_t(std::lround(double(firstAt) * uy)));
  C->TextRect(Clip, sx, sy, std::string(s.substr(first, i - first)));
}

// Offsets of a text of Tw x Th turned by a (radians) inside a box of Bw x Bh.
void TextOffsets(TIEAlignment Align, double a, double Tw, double Th, double Bw, double Bh, int& dx, int& dy)
{
  dy = int(std::floor(SatInt32(Bh - std::cos(a) * Th + std::sin(a) * Tw, TRound::Trunc) / 2.0));
  switch (Align) {
  case iejLeft:
    dx = std::abs(SatInt32(std::sin(a) * Th, TRound::Trunc));
    break;
  case iejRight:
    dx = SatInt32(Bw - std::cos(a) * Tw, TRound::Trunc);
    break;
  default:
    dx = int(std::floor(SatInt32(Bw - std::cos(a) * Tw - std::sin(a) * Th, TRound::Trunc) / 2.0));
    break;
  }
}

int ZoomedHeight(int32_t lfHeight, double ZoomY)
{
  return SatInt32(ZoomY * lfHeight, TRound::Trunc);
}

} // namespace

void TVavevOdVect::DrawObjectText(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj,
                                  int32_t Handle, double ZoomX, double ZoomY, bool DrawingAlpha,
                                  TRect& DrawnArea)
{
  (void)ZoomX;
  if (!Canvas) return;
  if (Obj.Kind == iekMEMO) {
    if (Handle >= 0 && Handle == FTextEditHandle) return;
    DrawMemo(Canvas, x1, y1, x2, y2, Obj, Handle, ZoomY, DrawingAlpha);
    return;
  }
  if (Obj.Text.empty()) return;
  if (Handle >= 0 && Handle == FTextEditHandle) {
    // The in-place editor shows the text; only its frame is drawn.
    Canvas->Brush()->SetStyle(bsClear);
    Canvas->Rectangle(SatInt32(int64_t(x1) - 1), SatInt32(int64_t(y1) - 1), SatInt32(int64_t(x2) + 1),
                      SatInt32(int64_t(y2) + 1));
    return;
  }
  const int32_t lfh = Obj.LogFont ? Obj.LogFont->lfHeight : 0;
  const int height = lfh != 0 ? ZoomedHeight(lfh, ZoomY) : SatInt32(int64_t(y2) - y1);
  TObjectFont font(Canvas, Obj.LogFont, height, Obj.PenColor);
  if (!Obj.CurvePoints.empty()) {
    DrawCurvedText(Canvas, x1, y1, x2, y2, Obj, DrawnArea);
    return;
  }
  const TRect box =
      IEVDrawBox(x1, y1, x2, y2, Canvas->Bitmap()->Width(), Canvas->Bitmap()->Height(), Obj.DrawnPenWidth);
  Canvas->Rectangle(box.Left, box.Top, box.Right, box.Bottom);
  Canvas->Brush()->SetStyle(bsClear);
  std::optional<TAdvances> adv;
  const TSize ext = LineExtent(Canvas, Obj.Text, adv);
  const double a = (Obj.LogFont ? Obj.LogFont->lfEscapement : 0) / 10.0 * kPi / 180;
  int dx, dy;
  TextOffsets(Obj.TextAlign, a, ext.cx, ext.cy, double(x2) - x1, double(y2) - y1, dx, dy);
  const int tx = SatInt32(int64_t(x1) + dx), ty = SatInt32(int64_t(y1) + dy);
  // Text millions of pixels away from the target cannot show.
  if (IEVShapeTooLarge(tx, ty, tx, ty)) return;
  // (The far corner may lie at the int limit: its last pixel is taken in 64 bits.)
  const TRect clip = IEVDrawBox(x1, y1, SatInt32(int64_t(x2) - 1), SatInt32(int64_t(y2) - 1),
                                Canvas->Bitmap()->Width(), Canvas->Bitmap()->Height(), 0);
  WriteLine(Canvas, clip, tx, ty, a, Obj.Text, adv, ext.cy);
}

namespace {
// The part [T0, T1] of the segment from A to B inside the rectangle (clipping by parameter);
// false when none of it is.
bool SegmentInside(TDPoint A, TDPoint B, double Left, double Top, double Right, double Bottom, double& T0,
                   double& T1)
{
  T0 = 0, T1 = 1;
  const double d[2] = {B.X - A.X, B.Y - A.Y}, o[2] = {A.X, A.Y}, lo[2] = {Left, Top}, hi[2] = {Right, Bottom};
  for (int k = 0; k < 2; k++) {
    if (d[k] == 0) {
      if (o[k] < lo[k] || o[k] > hi[k]) return false;
      continue;
    }
    double ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
    if (ta > tb) std::swap(ta, tb);
    T0 = std::max(T0, ta), T1 = std::min(T1, tb);
  }
  return T0 <= T1;
}

// How many steps of P fit in A (A - k P >= 0), exact while both are whole-pixel sized; at most
// Most.
size_t StepsIn(double A, double P, size_t Most)
{
  if (!(A >= P)) return 0;
  double k = std::floor(A / P);
  if (k < 4503599627370496.0) {
    if (A - k * P < 0)
      k -= 1;
    else if (A - (k + 1) * P >= 0)
      k += 1;
  }
  return k >= double(Most) ? Most : size_t(k);
}
} // namespace

void TVavevOdVect::DrawCurvedText(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj,
                                  TRect& DrawnArea)
{
  const std::vector<TDPoint>& cp = Obj.CurvePoints;
  const std::string_view text = Obj.Text;
  const size_t count = CodePointCount(text);
  if (cp.size() < 2 || count == 0) return;
  const double W = std::fabs(double(x2) - x1), H = std::fabs(double(y2) - y1);
  auto at = [&](const TDPoint& p) { return TDPoint{p.X * W, p.Y * H}; };
  double S = 0;
  for (size_t i = 1; i < cp.size(); i++) {
    const TDPoint a = at(cp[i - 1]), b = at(cp[i]);
    S += std::hypot(b.X - a.X, b.Y - a.Y);
  }
  if (!(S > 0) || !std::isfinite(S)) return;
  // Whole pixels between characters, one at least: a curve shorter than its text shows the
  // characters that fit, so that no text piles more glyphs on the curve than it has pixels.
  const double p = std::max(1.0, std::trunc(S / double(count)));

  HDC dc = Canvas->Handle();
  const uint32_t oldAlign = GetTextAlign(dc);
  SetTextAlign(dc, TA_BASELINE | TA_CENTER);
  struct TRestore
  {
    HDC Dc;
    uint32_t Align;
    ~TRestore() { SetTextAlign(Dc, Align); }
  } restore{dc, oldAlign};
  // Only characters whose point lies within a glyph's reach of the target are drawn and
  // measured; the walk passes over the others by counting.
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  const double reach = double(std::max(tm.tmHeight, 0)) + std::max(tm.tmMaxCharWidth, 0) + 2;
  const double left = -double(x1) - reach, top = -double(y1) - reach;
  const double right = double(Canvas->Bitmap()->Width()) - x1 + reach;
  const double bottom = double(Canvas->Bitmap()->Height()) - y1 + reach;
  int escapement = Canvas->Font()->Orientation();
  size_t next = 0, byte = 0;
  auto skip = [&](size_t k) {
    uint32_t c;
    for (size_t j = 0; j < k && byte < text.size(); j++)
      byte += NextCodePoint(text, byte, c);
    next += k;
  };
  TDPoint G = at(cp[0]);
  double a = 0;
  for (size_t i = 1; i < cp.size() && next < count; i++) {
    const TDPoint Q = at(cp[i]);
    a += std::hypot(Q.X - G.X, Q.Y - G.Y);
    const TDPoint G0 = G;
    const double a0 = a;
    // Character j of this segment stands at G0 + (Q - G0) j p / a0.
    const size_t k = StepsIn(a0, p, count - next);
    double t0, t1;
    size_t j0 = k, j1 = 0;
    if (k > 0 && SegmentInside(G0, Q, left, top, right, bottom, t0, t1)) {
      j0 = size_t(std::clamp(std::ceil(t0 * a0 / p) - 1, 0.0, double(k)));
      j1 = size_t(std::clamp(std::floor(t1 * a0 / p) + 1, 0.0, double(k)));
    }
    if (j0 > 0) {
      skip(j0);
      if (j0 < k)
        G = TDPoint{G0.X + (Q.X - G0.X) * (double(j0) * p / a0), G0.Y + (Q.Y - G0.Y) * (double(j0) * p / a0)};
      a = a0 - double(j0) * p;
    }
    for (size_t j = j0; j <= j1 && a >= p && next < count; j++) {
      const TDPoint old = G;
      if (a != 0) G = TDPoint{G.X + (Q.X - G.X) * p / a, G.Y + (Q.Y - G.Y) * p / a};
      a -= p;
      uint32_t ch;
      const size_t n = NextCodePoint(text, byte, ch);
      const std::string bytes(text.substr(byte, n));
      byte += n, ++next;
      if (!(old.X >= left && old.X <= right && old.Y >= top && old.Y <= bottom)) continue;
      int angle;
      if (Obj.CurveCharRot != -10) {
        angle = Obj.CurveCharRot;
      } else {
        const double ddx = G.X - old.X, ddy = G.Y - old.Y;
        if (std::fabs(ddx) >= 0.01) {
          double r = std::atan(-ddy / ddx);
          if (ddx < 0) r += kPi;
          angle = SatInt32(r * 1800 / kPi + 0.5, TRound::Trunc);
        } else {
          angle = ddy > 0 ? 2700 : 900;
        }
      }
      if (angle != escapement) {
        Canvas->Font()->SetOrientation(angle);
        escapement = angle;
        dc = Canvas->Handle();
      }
      const int px = SatInt32(int64_t(x1) + SatInt32(old.X, TRound::Trunc)),
                py = SatInt32(int64_t(y1) + SatInt32(old.Y, TRound::Trunc));
      if (!IEVShapeTooLarge(px, py, px, py)) Canvas->TextOut(px, py, bytes);
      GLYPHMETRICS gm;
      const int64_t bw =
          GetGlyphOutline(dc, ch, GGO_METRICS, &gm, 0, nullptr, nullptr) != 0xFFFFFFFFu ? gm.gmBlackBoxX : 0;
      const int64_t bh = gm.gmBlackBoxY;
      IESetplim(DrawnArea, px, py);
      IESetplim(DrawnArea, SatInt32(px - bw), SatInt32(py - bh));
      IESetplim(DrawnArea, SatInt32(px + bw), SatInt32(py + bh));
      // A turned glyph reaches as far as its box's diagonal (plus its offset from the reference
      // point) in any direction: all of it must lie in the area the alpha renderer blends.
      const int64_t far = int64_t(std::ceil(std::hypot(double(bw), double(bh)))) + std::max(bw, bh);
      IESetplim(DrawnArea, SatInt32(px - far), SatInt32(py - far));
      IESetplim(DrawnArea, SatInt32(px + far), SatInt32(py + far));
    }
    // The rest of the segment's characters lie beyond the target.
    if (a >= p && next < count) {
      const size_t rest = StepsIn(a, p, count - next);
      skip(rest);
      a -= double(rest) * p;
    }
    G = Q;
  }
}

void TVavevOdVect::DrawMemo(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj, int32_t Handle,
                            double ZoomY, bool DrawingAlpha)
{
  (void)x2, (void)y2;
  // A memo whose corner lies millions of pixels out cannot be laid out onto the target.
  if (IEVShapeTooLarge(x1, y1, x1, y1)) return;
  TIETextLayout t;
  // The memo's buffers are lent to the layout and always taken back.
  t.TextBuf = Cp1252FromUtf8(Obj.Text);
  t.TextLen = int32_t(t.TextBuf.size());
  if (Obj.MemoCharIndexes) t.CharIndexes = std::move(*Obj.MemoCharIndexes);
  if (Obj.MemoCharInfo) t.CharInfos = std::move(*Obj.MemoCharInfo);
  struct TGiveBack
  {
    TIETextLayout& T;
    TIEVObject& O;
    ~TGiveBack()
    {
      if (O.MemoCharIndexes) *O.MemoCharIndexes = std::move(T.CharIndexes);
      if (O.MemoCharInfo) *O.MemoCharInfo = std::move(T.CharInfos);
    }
  } giveBack{t, Obj};
  t.ZoomFactor = ZoomY;
  t.MarginLeft = Obj.MemoMarginLeft;
  t.MarginTop = Obj.MemoMarginTop;
  t.MarginRight = Obj.MemoMarginRight;
  t.MarginBottom = Obj.MemoMarginBottom;
  const LOGFONTA lf = Obj.LogFont ? *Obj.LogFont : LOGFONTA{};
  t.DefaultFont.SetName(std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)));
  t.DefaultFont.SetStyle(IEExtractStylesFromLogFont(&lf));
  t.DefaultFont.SetColor(Obj.PenColor);
  t.DefaultFont.SetHeight(std::clamp(lf.lfHeight, -kMaxFontPixels, kMaxFontPixels));
  t.DefaultBack.SetColor(Obj.BrushColor);
  t.DefaultBack.SetStyle(Obj.BrushStyle);
  t.FillBrush.SetColor(Obj.BrushColor);
  t.FillBrush.SetStyle(Obj.BrushStyle);
  t.DefaultAlign = Obj.TextAlign;
  t.KeepColors = DrawingAlpha;
  t.SetFontLocked(Obj.FontLocked);
  t.AutoGrow = Obj.TextAutoSize;
  t.LineSpace = Obj.MemoLineSpace;
  t.BorderPen.SetColor(Obj.MemoBorderColor);
  t.BorderPen.SetStyle(Obj.MemoBorderStyle);
  t.FixedHeight = Obj.MemoFixedHeight;
  t.CollectText = Handle >= 0 && Handle == FCollectHandle;
  t.PaintOnly = !t.CollectText; // the collected layout keeps a line feed for every line
  t.BackBitmap = nullptr;
  if (FTextDirect) t.OnPaintFrame = IEVPaintMemoFrame;
  t.Init();
  const int64_t w = std::fabs(double(Obj.x2) - Obj.x1) + 1, h = std::fabs(double(Obj.y2) - Obj.y1) + 1;
  // A memo larger than the zoom can show on any target is painted at the size that covers it.
  const double z = ZoomY > 0 ? ZoomY : 1;
  const int64_t cap =
      int64_t(std::max(Canvas->Bitmap()->Width(), Canvas->Bitmap()->Height()) / z) + 2 * kMaxFontPixels;
  t.PaintTo(Canvas, x1, y1, int(std::min(w, cap)), int(std::min(h, cap)));
  if (t.CollectText) FCollected = t.FormattedText;
}

void TVavevOdVect::DrawObjectLineLabel(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEVObject& Obj,
                                       double ZoomX, double ZoomY, TRect& DrawnArea)
{
  (void)ZoomX;
  if (!Canvas || Obj.Text.empty()) return;
  if (Obj.LabelPos == ielEnd) std::swap(x1, x2), std::swap(y1, y2);
  const int32_t lfh = Obj.LogFont ? Obj.LogFont->lfHeight : 0;
  TObjectFont font(Canvas, Obj.LogFont, ZoomedHeight(lfh, ZoomY), Obj.PenColor);
  std::optional<TAdvances> adv;
  const TSize ext = LineExtent(Canvas, Obj.Text, adv);
  const int64_t left = x1 < x2 ? int64_t(x1) - ext.cx : x1, top = y1 < y2 ? int64_t(y1) - ext.cy : y1;
  const int64_t right = left + ext.cx, bottom = top + ext.cy;
  const double a = (Obj.LogFont ? Obj.LogFont->lfEscapement : 0) / 10.0 * kPi / 180;
  int dx, dy;
  TextOffsets(Obj.TextAlign, a, ext.cx, ext.cy, ext.cx, ext.cy, dx, dy);
  Canvas->Brush()->SetColor(Obj.LabelBrushColor);
  Canvas->Brush()->SetStyle(Obj.LabelBrushStyle);
  const TRect box{SatInt32(left), SatInt32(top), SatInt32(right), SatInt32(bottom)};
  if (!IEVShapeTooLarge(box.Left, box.Top, box.Right, box.Bottom))
    Canvas->Rectangle(box.Left, box.Top, SatInt32(right + 1), SatInt32(bottom + 1));
  IESetplim(DrawnArea, box.Left, box.Top);
  IESetplim(DrawnArea, SatInt32(right + 1), SatInt32(bottom + 1));
  Canvas->Brush()->SetStyle(bsClear);
  if (!IEVShapeTooLarge(box.Left, box.Top, box.Right, box.Bottom))
    WriteLine(Canvas, box, SatInt32(left + dx), SatInt32(top + dy), a, Obj.Text, adv, ext.cy);
}

// ---- curves ----

void TVavevOdVect::SetObjTextCurve(int32_t hobj, double x, double y)
{
  // Like every saved double, a curve point must be a number.
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (TIEVObject* o = FStore.GetObj(hobj)) o->CurvePoints.push_back(TDPoint{x, y});
}

void TVavevOdVect::SetObjTextCurveShape(int32_t hobj, TIECurve Shape, int32_t Phase, bool Reverse)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  std::vector<TDPoint>& c = o->CurvePoints;
  c.clear();
  const double step = 0.01745329252, ph = double(Phase) * kPi / 180;
  // r from a towards b by one degree, the last point the first r at or past b.
  auto sweep = [&](double a, double b, auto&& point) {
    const double s = b >= a ? step : -step;
    for (int k = 0;; k++) {
      const double r = a + k * s;
      point(r, k);
      if (s > 0 ? r >= b : r <= b) break;
    }
  };
  auto circle = [&](double r, int) { c.push_back(TDPoint{0.5 + std::sin(r) / 2, 0.5 + std::cos(r) / 2}); };
  switch (Shape) {
  case iecNone:
    break;
  case iecEllipse:
    if (Reverse)
      sweep(ph + 2 * kPi, ph, circle);
    else
      sweep(ph, ph + 2 * kPi, circle);
    break;
  case iecCosine:
    sweep(ph + 2 * kPi, ph, [&](double r, int k) {
      c.push_back(TDPoint{(k + 1) / 360.0, 0.5 + std::cos(r) / 2});
    });
    break;
  case iecVertical:
    c.push_back(Reverse ? TDPoint{0.5, 0} : TDPoint{0.5, 1});
    c.push_back(Reverse ? TDPoint{0.5, 1} : TDPoint{0.5, 0});
    break;
  case iecHorizontal:
    c.push_back(Reverse ? TDPoint{0, 0.5} : TDPoint{1, 0.5});
    c.push_back(Reverse ? TDPoint{1, 0.5} : TDPoint{0, 0.5});
    break;
  case iecArc:
    if (Reverse)
      sweep(ph + kPi / 2, ph - kPi / 2, circle);
    else
      sweep(ph - kPi / 2, ph + kPi / 2, circle);
    break;
  }
  Update();
}

void TVavevOdVect::SetObjTextCurveFromPolyline(int32_t htext, int32_t hpolyline)
{
  TIEVObject* t = FStore.GetObj(htext);
  const TIEVObject* p = FStore.GetObj(hpolyline);
  if (!t || !p) return;
  t->CurvePoints.clear();
  const double w = std::fabs(double(p->PolyBox.Right) - p->PolyBox.Left);
  const double h = std::fabs(double(p->PolyBox.Bottom) - p->PolyBox.Top);
  // A flat point box has no relative coordinates: the curve stays empty.
  if (w == 0 || h == 0) return;
  // The handles may name the same record: the points are read before the curve grows.
  const std::vector<TPoint> pts = p->PolyPoints;
  const double bx = p->PolyBox.Left, by = p->PolyBox.Top;
  for (const TPoint& q : pts)
    t->CurvePoints.push_back(TDPoint{(q.X - bx) / w, (q.Y - by) / h});
}

std::string TVavevOdVect::GetMemoFormattedString(int32_t hobj)
{
  hobj = FStore.Resolve(hobj);
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || o->Kind != iekMEMO) return std::string();
  // Laid out at zoom 1 on a scratch raster of the memo's size (capped), never on the screen.
  TBitmap scratch;
  const int64_t w = std::fabs(double(o->x2) - o->x1) + 1, h = std::fabs(double(o->y2) - o->y1) + 1;
  scratch.Recreate(int(std::clamp<int64_t>(w, 1, 4096)), int(std::clamp<int64_t>(h, 1, 4096)), pf24bit);
  FCollectHandle = hobj;
  FCollected.clear();
  struct TClear
  {
    int32_t& H;
    ~TClear() { H = -1; }
  } clear{FCollectHandle};
  TRect area;
  const int32_t edit = FTextEditHandle;
  FTextEditHandle = -1;
  DrawObjectText(scratch.Canvas(), 0, 0, int(w - 1), int(h - 1), *o, hobj, 1.0, 1.0, false, area);
  FTextEditHandle = edit;
  return FCollected;
}
