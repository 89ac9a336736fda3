// Text on device contexts: LOGFONT to QFont, measuring through QFontMetrics, and glyphs
// rendered by QPainter into a coverage mask that is blended onto the target raster in the text
// colour (the background box first, when the background mode is opaque).
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdiprivate.h"
#include "platform/graphics/raster.h"
#include "platform/graphics/textmetrics.h"

const char* DefaultFontFamily()
{
  return "DejaVu Sans";
}

QFont QFontFromLogFont(const LOGFONT& Log)
{
  // One font is usually drawn many times in a row; keep the last conversion. The angles are
  // not part of the font (text is turned as it is drawn), so characters each turned their own
  // way along a curve share it.
  thread_local LOGFONT lastLog;
  thread_local QFont lastFont;
  thread_local bool have = false;
  LOGFONT key = Log;
  key.lfEscapement = key.lfOrientation = 0;
  if (have && std::memcmp(&lastLog, &key, sizeof(LOGFONT)) == 0) return lastFont;
  EnsureGuiApplication();
  std::string face(Log.lfFaceName, strnlen(Log.lfFaceName, LF_FACESIZE));
  QFont f;
  QStringList families;
  if (!face.empty()) families << QString::fromUtf8(face.c_str());
  families << QString::fromLatin1(DefaultFontFamily());
  f.setFamilies(families);
  // Faces come in the nine weights of a hundred each; a weight between them picks the nearest
  // (as the font mapper would), and each distinct weight would cost a font engine of its own.
  const int weight =
      Log.lfWeight <= 0 ? int(QFont::Normal) : (std::clamp(Log.lfWeight, 100, 900) + 50) / 100 * 100;
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(Log.lfItalic != 0);
  f.setUnderline(Log.lfUnderline != 0);
  f.setStrikeOut(Log.lfStrikeOut != 0);
  f.setStyleStrategy(Log.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferDefault);
  f.setHintingPreference(QFont::PreferFullHinting);
  int h = Log.lfHeight;
  if (h == 0) h = -12;
  if (h < 0) {
    // Negative: the character height (em size) in pixels.
    // Negated in 64 bits: INT_MIN has no positive twin in int.
    f.setPixelSize(static_cast<int>(std::clamp<int64_t>(-int64_t(h), 1, 4096)));
  } else {
    // Positive: the cell height (ascent + descent); find the em size that gives it.
    QFont probe = f;
    probe.setPixelSize(100);
    QFontMetricsF fm(probe);
    qreal cell = fm.ascent() + fm.descent();
    f.setPixelSize(
        static_cast<int>(std::clamp<long>(std::lround(h * 100.0 / std::max<qreal>(cell, 1)), 1, 4096)));
  }
  lastLog = key;
  lastFont = f;
  have = true;
  return f;
}

namespace {

struct TTextLayout
{
  QFont Font;
  QString Text;
  int Width = 0, Ascent = 0, Descent = 0;
};

TTextLayout Layout(HDC DC, const std::string& Text)
{
  TTextLayout l;
  l.Font = QFontFromLogFont(DC->S.Font.Log);
  l.Text = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  QFontMetrics fm(l.Font);
  l.Width = fm.horizontalAdvance(l.Text);
  l.Ascent = fm.ascent();
  l.Descent = fm.descent();
  return l;
}

} // namespace

bool GetTextMetrics(HDC DC, TEXTMETRIC* Metrics)
{
  if (!DC || !Metrics) return false;
  const QFont f = QFontFromLogFont(DC->S.Font.Log);
  const QFontMetrics fm(f);
  TEXTMETRIC m;
  m.tmAscent = fm.ascent();
  m.tmDescent = fm.descent();
  m.tmHeight = m.tmAscent + m.tmDescent;
  m.tmInternalLeading = m.tmHeight - f.pixelSize();
  m.tmExternalLeading = std::max(0, fm.leading());
  m.tmAveCharWidth = fm.averageCharWidth();
  m.tmMaxCharWidth = fm.maxWidth();
  *Metrics = m;
  return true;
}

bool ExtTextOut(HDC DC, int X, int Y, uint32_t Options, const TRect* R, const std::string& Text)
{
  return ExtTextOut(DC, X, Y, Options, R, Text, nullptr, 0);
}

namespace {

// A short text drawn upright at a whole-pixel point looks the same wherever it is drawn: the
// painter only moves by whole pixels, so every glyph keeps its place within the pixel grid. Its
// measures and its coverage mask (and that of its background cell) are found once per font and
// kept. Text drawn a character at a time (the formatted editor) then costs a blend per
// character, and the labels a ruler or a histogram redraws cost a blend each instead of a
// shaping and a rendering.
struct TGlyph
{
  QImage Mask, Cell; // Alpha8, both over Box; null until drawn, and for a text too large to keep
  QRect Box;         // relative to the reference point on the baseline
  QRect CellRect;    // what Cell covers when it is one whole rectangle (else empty)
  int Width = 0, Ascent = 0, Descent = 0;
  bool Rendered = false; // the images were made (or found too large to keep)
  TGlyph() = default;
  // Moved by copying the images (a reference count): QImage's own move names Qt's data
  // (NewQtImage in gdiprivate.h).
  TGlyph(TGlyph&& G) noexcept
      : Mask(G.Mask), Cell(G.Cell), Box(G.Box), CellRect(G.CellRect), Width(G.Width), Ascent(G.Ascent),
        Descent(G.Descent), Rendered(G.Rendered)
  {
  }
};

// The whole rectangle a mask covers (values 128 and up), or an empty one when it covers
// something else.
QRect SolidRectOf(const QImage& M, QPoint Origin)
{
  int l = M.width(), t = M.height(), r = -1, b = -1;
  for (int y = 0; y < M.height(); ++y)
    for (int x = 0; x < M.width(); ++x)
      if (M.constScanLine(y)[x] >= 128)
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  if (r < 0) return {};
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x)
      if (M.constScanLine(y)[x] < 128) return {};
  return QRect(QPoint(l, t) + Origin, QPoint(r, b) + Origin);
}

// Blending a glyph's coverage on 24 and 32-bit rasters inside one clip rectangle, straight on
// the bytes: what BlendMask does there, pixel for pixel, without its per-pixel calls.
bool FastBlend(const TRasterView& V, const QRect& Clip, const QRect& Box, const uint8_t* Mask, int Stride,
               TColor Color)
{
  if (V.BitCount != 24 && V.BitCount != 32) return false;
  Color = ColorToRGB(Color);
  const int cr = GetRValue(Color), cg = GetGValue(Color), cb = GetBValue(Color);
  const int bpp = V.BitCount / 8;
  const QRect r = Box.intersected(Clip).intersected(QRect(0, 0, V.Width, V.Height));
  for (int y = r.top(); y <= r.bottom(); ++y) {
    uint8_t* row = V.Row(y);
    const uint8_t* m = Mask + ptrdiff_t(y - Box.top()) * Stride - Box.left();
    for (int x = r.left(); x <= r.right(); ++x) {
      const int a = m[x];
      if (a == 0) continue;
      uint8_t* p = row + ptrdiff_t(x) * bpp;
      if (a == 255) {
        p[0] = uint8_t(cb), p[1] = uint8_t(cg), p[2] = uint8_t(cr);
        continue;
      }
      auto mix = [a](int s, int t) { return uint8_t((t * 255 + (s - t) * a + 127) / 255); };
      p[0] = mix(cb, p[0]), p[1] = mix(cg, p[1]), p[2] = mix(cr, p[2]);
    }
  }
  return true;
}

// A solid rectangle on 24 and 32-bit rasters.
bool FastFill(const TRasterView& V, const QRect& R, TColor Color)
{
  if (V.BitCount != 24 && V.BitCount != 32) return false;
  Color = ColorToRGB(Color);
  const uint8_t c[3] = {GetBValue(Color), GetGValue(Color), GetRValue(Color)};
  const int bpp = V.BitCount / 8;
  const QRect r = R.intersected(QRect(0, 0, V.Width, V.Height));
  for (int y = r.top(); y <= r.bottom(); ++y) {
    uint8_t* p = V.Row(y) + ptrdiff_t(r.left()) * bpp;
    for (int x = r.left(); x <= r.right(); ++x, p += bpp)
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
  }
  return true;
}

class TGlyphCache
{
public:
  // Texts up to this many bytes are kept; longer ones are laid out each time.
  static constexpr size_t kLongestText = 32;

  // The measures of a text CachedText accepts, and its images when Images is set; null for a
  // font too large to keep (huge fonts are drawn the long way). The entry holds until the next
  // call.
  const TGlyph* Get(const LOGFONT& Log, const std::string& Text, bool Images)
  {
    if (std::abs(Log.lfHeight) > kLargestCached) return nullptr;
    // Text is mostly drawn in runs of one font: its texts are found without hashing the font.
    if (!FLast || std::memcmp(&FLastLog, &Log, sizeof Log) != 0) {
      FLast = &FFonts[std::string(reinterpret_cast<const char*>(&Log), sizeof Log)];
      FLastLog = Log;
    }
    auto it = FLast->find(Text);
    if (it == FLast->end()) {
      // A bound on the memory: many fonts, sizes and texts start the cache afresh. An entry
      // costs its key and its node besides its images.
      Charge(Text.size() + kEntryBytes, Log);
      it = FLast->emplace(Text, Measure(Log, Text)).first;
    }
    TGlyph* g = &it->second;
    if (Images && !g->Rendered) {
      const size_t bytes = ImageBytes(g->Box);
      if (bytes > kMaxGlyphBytes) {
        g->Rendered = true; // measured only: drawn the long way
      } else {
        if (Charge(bytes, Log)) g = &FLast->emplace(Text, Measure(Log, Text)).first->second;
        Render(Log, Text, *g);
      }
    }
    return g;
  }

private:
  // Counts Bytes against the bound; true when the cache was emptied to make room (the font's
  // table is made anew, empty).
  bool Charge(size_t Bytes, const LOGFONT& Log)
  {
    const bool full = FBytes + Bytes > kMaxBytes;
    if (full) {
      FFonts.clear();
      FBytes = 0;
      FLast = &FFonts[std::string(reinterpret_cast<const char*>(&Log), sizeof Log)];
    }
    FBytes += Bytes;
    return full;
  }
  static size_t ImageBytes(const QRect& Box)
  {
    // Two Alpha8 images, their rows padded to four bytes.
    return (size_t(Box.width()) + 3) / 4 * 4 * size_t(Box.height()) * 2;
  }
  static TGlyph Measure(const LOGFONT& Log, const std::string& Text)
  {
    TGlyph g;
    const QFontMetrics fm(QFontFromLogFont(Log));
    g.Width = fm.horizontalAdvance(QString::fromUtf8(Text.data(), qsizetype(Text.size())));
    g.Ascent = fm.ascent();
    g.Descent = fm.descent();
    const QRectF cell(0, -g.Ascent, g.Width, g.Ascent + g.Descent);
    g.Box = cell.toAlignedRect().adjusted(-2, -2, 2, 2);
    return g;
  }
  static void Render(const LOGFONT& Log, const std::string& Text, TGlyph& G)
  {
    G.Rendered = true;
    const QRectF cell(0, -G.Ascent, G.Width, G.Ascent + G.Descent);
    NewQtImage(G.Cell, G.Box.size(), QImage::Format_Alpha8);
    G.Cell.fill(0);
    {
      QPainter p(&G.Cell);
      p.translate(-G.Box.left() - 1.0 / 64, -G.Box.top() - 1.0 / 64);
      p.fillRect(cell, Qt::white);
    }
    G.CellRect = SolidRectOf(G.Cell, G.Box.topLeft());
    NewQtImage(G.Mask, G.Box.size(), QImage::Format_Alpha8);
    G.Mask.fill(0);
    {
      QPainter p(&G.Mask);
      p.translate(-G.Box.left(), -G.Box.top());
      p.setFont(QFontFromLogFont(Log));
      p.setPen(Qt::white);
      p.drawText(QPointF(0, 0), QString::fromUtf8(Text.data(), qsizetype(Text.size())));
    }
  }
  static constexpr int kLargestCached = 512;
  static constexpr size_t kEntryBytes = 160; // a node, its key's block and the entry
  static constexpr size_t kMaxGlyphBytes = 512 * 1024, kMaxBytes = 32 * 1024 * 1024;
  std::unordered_map<std::string, std::unordered_map<std::string, TGlyph>> FFonts;
  std::unordered_map<std::string, TGlyph>* FLast = nullptr;
  LOGFONT FLastLog{};
  size_t FBytes = 0;
};

TGlyphCache& GlyphCache()
{
  thread_local TGlyphCache cache;
  return cache;
}

// A text the cache may keep: short, and with no control characters (a tab or a line break
// lays out differently from one place to another).
bool CachedText(const std::string& Text)
{
  if (Text.empty() || Text.size() > TGlyphCache::kLongestText) return false;
  for (char c : Text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// A text drawn upright, left-aligned, without given advances or a rectangle: what the cache
// serves.
bool CachedDrawing(const TDeviceContext& DC, uint32_t Options, const TRect* R, const std::string& Text,
                   const int* Dx, int Count)
{
  return !(Dx && Count > 0) && !(R && Options) && DC.S.Font.Log.lfEscapement == 0 &&
         (DC.S.TextAlign & (TA_UPDATECP | TA_CENTER)) == 0 && CachedText(Text);
}

} // namespace

bool GetTextExtentPoint32(HDC DC, const std::string& Text, TSize* Size)
{
  if (!DC || !Size) return false;
  if (CachedText(Text))
    if (const TGlyph* g = GlyphCache().Get(DC->S.Font.Log, Text, false)) {
      *Size = TSize{g->Width, g->Ascent + g->Descent};
      return true;
    }
  TTextLayout l = Layout(DC, Text);
  *Size = TSize{l.Width, l.Ascent + l.Descent};
  return true;
}

bool ExtTextOut(HDC DC, int X, int Y, uint32_t Options, const TRect* R, const std::string& Text,
                const int* Dx, int Count)
{
  if (!DC) return false;
  TRasterView v = ViewOf(DC->Target);
  if (!v.Bits) return true;
  const TGlyph* cached = CachedDrawing(*DC, Options, R, Text, Dx, Count)
                             ? GlyphCache().Get(DC->S.Font.Log, Text, true)
                             : nullptr;
  if (cached != nullptr && !cached->Mask.isNull()) {
    const TGlyph& g = *cached;
    const uint32_t align = DC->S.TextAlign;
    // The reference point moves to the left end of the baseline.
    int by = 0;
    if ((align & TA_BASELINE) != TA_BASELINE) by = (align & TA_BOTTOM) ? -g.Descent : g.Ascent;
    // Without a clip region the target's bounds clip, with no region to build.
    const QRegion clip = DC->S.Clip ? EffectiveClip(*DC) : QRegion();
    const QRect clipRect = DC->S.Clip ? clip.boundingRect() : QRect(0, 0, v.Width, v.Height);
    const bool oneRect = !DC->S.Clip || clip.rectCount() == 1;
    // Placed in 64 bits first: near the ends of the int range the box would wrap round onto the
    // surface. One that meets the clip lies near it, where ints hold.
    const int64_t bl = int64_t(X) + g.Box.left(), bt = int64_t(Y) + by + g.Box.top();
    if (bl > clipRect.right() || bt > clipRect.bottom() || bl + g.Box.width() <= clipRect.left() ||
        bt + g.Box.height() <= clipRect.top())
      return true;
    const QRect box = g.Box.translated(X, Y + by);
    if (DC->S.BkMode == OPAQUE) {
      const QRect cell = g.CellRect.translated(X, Y + by);
      if (!(oneRect && !g.CellRect.isEmpty() && FastFill(v, cell.intersected(clipRect), DC->S.BkColor))) {
        TPaint bk;
        bk.Fore = ColorToNative(v, DC->S.BkColor);
        CompositeMask(v, DC->S.Clip ? clip : QRegion(clipRect), box, g.Cell.constBits(),
                      static_cast<int>(g.Cell.bytesPerLine()), bk, R2_COPYPEN);
      }
    }
    if (!(oneRect &&
          FastBlend(v, clipRect, box, g.Mask.constBits(), int(g.Mask.bytesPerLine()), DC->S.TextColor)))
      BlendMask(v, DC->S.Clip ? clip : QRegion(clipRect), box, g.Mask.constBits(),
                static_cast<int>(g.Mask.bytesPerLine()), DC->S.TextColor);
    return true;
  }
  TTextLayout l = Layout(DC, Text);
  // Given advances place every unit of the text themselves: its start offsets along the baseline.
  std::vector<qreal> starts;
  if (Dx && Count > 0) {
    QFontMetricsF fm(l.Font);
    qreal at = 0;
    for (qsizetype i = 0; i < l.Text.size(); ++i) {
      starts.push_back(at);
      at += i < Count ? Dx[i] : fm.horizontalAdvance(l.Text.at(i));
    }
    l.Width = static_cast<int>(std::lround(at));
  }
  uint32_t align = DC->S.TextAlign;
  if (align & TA_UPDATECP) {
    X = DC->S.Pos.X;
    Y = DC->S.Pos.Y;
  }
  // The reference point moves to the left end of the baseline.
  qreal bx = 0, by = 0;
  if ((align & TA_CENTER) == TA_CENTER)
    bx = -l.Width / 2.0;
  else if (align & TA_RIGHT)
    bx = -l.Width;
  if ((align & TA_BASELINE) == TA_BASELINE)
    by = 0;
  else if (align & TA_BOTTOM)
    by = -l.Descent;
  else
    by = l.Ascent;
  if (align & TA_UPDATECP)
    DC->S.Pos.X += (align & TA_RIGHT) && (align & TA_CENTER) != TA_CENTER ? -l.Width : l.Width;

  QRegion clip = EffectiveClip(*DC);
  if (R && (Options & ETO_CLIPPED)) clip = clip.intersected(QRect(R->Left, R->Top, R->Width(), R->Height()));
  if (R && (Options & ETO_OPAQUE)) {
    TPaint bk;
    bk.Fore = ColorToNative(v, DC->S.BkColor);
    FillRegion(v, EffectiveClip(*DC).intersected(QRect(R->Left, R->Top, R->Width(), R->Height())), bk,
               R2_COPYPEN);
  }
  if (l.Text.isEmpty()) return true;

  // Text turned by the escapement (tenths of a degree, counter-clockwise) about (X, Y).
  QTransform t;
  t.translate(X, Y);
  t.rotate(-double(DC->S.Font.Log.lfEscapement) / 10.0);
  t.translate(bx, by);
  QRectF cell(0, -l.Ascent, l.Width, l.Ascent + l.Descent);
  // Met with the clip in doubles: text placed near the ends of the int range has an extent no
  // QRect holds.
  const QRectF ext = t.mapRect(cell);
  const QRect clipBox = clip.boundingRect();
  const double el = std::max(std::floor(ext.left()) - 2, double(clipBox.left()));
  const double et = std::max(std::floor(ext.top()) - 2, double(clipBox.top()));
  const double er = std::min(std::ceil(ext.right()) + 2, double(clipBox.left()) + clipBox.width());
  const double eb = std::min(std::ceil(ext.bottom()) + 2, double(clipBox.top()) + clipBox.height());
  if (!(el < er && et < eb)) return true;
  const QRect box(int(el), int(et), int(er - el), int(eb - et));
  if (DC->S.BkMode == OPAQUE && !(R && (Options & ETO_OPAQUE))) {
    QImage m(box.size(), QImage::Format_Alpha8);
    m.fill(0);
    {
      QPainter p(&m);
      p.translate(-box.left() - 1.0 / 64, -box.top() - 1.0 / 64);
      p.setTransform(t, true);
      p.fillRect(cell, Qt::white);
    }
    TPaint bk;
    bk.Fore = ColorToNative(v, DC->S.BkColor);
    CompositeMask(v, clip, box, m.constBits(), static_cast<int>(m.bytesPerLine()), bk, R2_COPYPEN);
  }
  QImage m(box.size(), QImage::Format_Alpha8);
  m.fill(0);
  {
    QPainter p(&m);
    p.translate(-box.left(), -box.top());
    p.setTransform(t, true);
    p.setFont(l.Font);
    p.setPen(Qt::white);
    if (starts.empty()) {
      p.drawText(QPointF(0, 0), l.Text);
    } else {
      for (qsizetype i = 0; i < l.Text.size(); ++i) {
        // A surrogate pair is one glyph at its first unit's place.
        const bool pair = l.Text.at(i).isHighSurrogate() && i + 1 < l.Text.size();
        p.drawText(QPointF(starts[static_cast<size_t>(i)], 0), l.Text.mid(i, pair ? 2 : 1));
        if (pair) ++i;
      }
    }
  }
  BlendMask(v, clip, box, m.constBits(), static_cast<int>(m.bytesPerLine()), DC->S.TextColor);
  return true;
}

bool TextOut(HDC DC, int X, int Y, const std::string& Text)
{
  return ExtTextOut(DC, X, Y, 0, nullptr, Text);
}

uint32_t GetGlyphOutline(HDC DC, uint32_t Char, uint32_t Format, GLYPHMETRICS* Metrics, uint32_t, void*,
                         const void*)
{
  if (!DC || !Metrics || Format != GGO_METRICS) return 0xFFFFFFFFu;
  QFont f = QFontFromLogFont(DC->S.Font.Log);
  QFontMetrics fm(f);
  QString s = QString::fromUcs4(reinterpret_cast<const char32_t*>(&Char), 1);
  QRect b = fm.boundingRect(s);
  Metrics->gmBlackBoxX = static_cast<uint32_t>(std::max(1, b.width()));
  Metrics->gmBlackBoxY = static_cast<uint32_t>(std::max(1, b.height()));
  Metrics->gmptGlyphOrigin = TPoint{b.left(), -b.top()};
  Metrics->gmCellIncX = static_cast<int16_t>(fm.horizontalAdvance(s));
  Metrics->gmCellIncY = 0;
  return 1;
}
