// The formatted text editor against QTextDocument on the same memo: 20,000 characters in words
// and paragraphs, eight character formats (three faces, sizes 11 to 18 pixels, bold, italic,
// underline, colours, some with a solid background) and the four paragraph alignments, laid
// out and drawn into a 1000 x 1000 picture, at zoom 1 and 2; and one keystroke in the middle of
// the text (insert, lay out again and repaint). Each row times ours in the loop and the peer by
// the best of several runs, and reports x_qtextdocument = our time / the peer's (below 1:
// ours is faster). Times are the thread's CPU time, as both sides run on one thread and the
// machine may be shared.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "imaging/vect/iecp1252.h"
#include "imaging/vect/ietextcontrol.h"
#include "platform/graphics/canvas.h"

namespace {
constexpr int kChars = 20000;
constexpr int kSide = 1000;

struct TFormat
{
  const char* Face;
  int Px;
  TFontStyles Style;
  TColor Fore, Back;
  bool SolidBack;
};
const TFormat kFormats[] = {
    {"DejaVu Sans", 13, 0, TColor(0x000000), TColor(0xFFFFFF), false},
    {"DejaVu Sans", 16, fsBold, TColor(0x0000C0), TColor(0xFFFFFF), false},
    {"DejaVu Serif", 14, fsItalic, TColor(0x008000), TColor(0xFFFFFF), false},
    {"DejaVu Sans Mono", 12, 0, TColor(0x404040), TColor(0xE0FFFF), true},
    {"DejaVu Serif", 18, fsBold | fsItalic, TColor(0x800000), TColor(0xFFFFFF), false},
    {"DejaVu Sans", 11, fsUnderline, TColor(0x000000), TColor(0xFFFFFF), false},
    {"DejaVu Sans", 15, 0, TColor(0xFFFFFF), TColor(0x303030), true},
    {"DejaVu Sans Mono", 14, fsBold, TColor(0x006060), TColor(0xFFFFFF), false},
};
const TIEAlignment kAligns[] = {iejLeft, iejJustify, iejCenter, iejRight};

// The memo: its characters, each one's format and each paragraph's alignment.
struct TMemo
{
  std::string Text;
  std::vector<int> Format;
  std::vector<int> Align; // per character (its paragraph's)
};

const TMemo& Memo()
{
  static const TMemo m = [] {
    TMemo t;
    uint32_t s = 2024;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    int format = 0, paragraph = 0, words = 0;
    while (int(t.Text.size()) < kChars) {
      const int len = 2 + int(next() >> 29);
      if (next() % 5 == 0) format = int(next() >> 16) % 8;
      for (int i = 0; i < len; ++i) {
        t.Text += char('a' + (next() >> 16) % 26);
        t.Format.push_back(format);
        t.Align.push_back(paragraph % 4);
      }
      const bool lf = ++words % 60 == 0;
      t.Text += lf ? '\n' : ' ';
      t.Format.push_back(format);
      t.Align.push_back(paragraph % 4);
      paragraph += lf;
    }
    t.Text.resize(kChars);
    t.Format.resize(kChars);
    t.Align.resize(kChars);
    return t;
  }();
  return m;
}

TIECharInfo RecordOf(int F, int A)
{
  const TFormat& f = kFormats[F];
  TIECharInfo r;
  r.SetFontNameBytes(f.Face);
  r.FontHeight = -f.Px;
  r.FontStyle = f.Style;
  r.FontColor = f.Fore;
  r.BackColor = f.Back;
  r.BackStyle = f.SolidBack ? bsSolid : bsClear;
  r.CharAlign = uint8_t(kAligns[A]);
  return r;
}

// Our editor holding the memo, painting into a 24-bit picture.
struct TOurs
{
  TIETextLayout T;
  TBitmap Bmp;
  explicit TOurs(double Zoom)
  {
    EnsureGuiApplication();
    const TMemo& m = Memo();
    T.TextBuf = m.Text;
    for (int i = 0; i < kChars; ++i) {
      const TIECharInfo r = RecordOf(m.Format[size_t(i)], m.Align[size_t(i)]);
      int32_t k = T.FindCharInfo(r);
      if (k < 0) {
        T.CharInfos.push_back(r);
        k = int32_t(T.CharInfos.size()) - 1;
      }
      T.CharIndexes.push_back(k);
    }
    T.FillBrush.SetColor(clWhite);
    T.ZoomFactor = Zoom;
    T.Init();
    Bmp.SetPixelFormat(pf24bit);
    Bmp.SetSize(kSide, kSide);
  }
  // The frame's fill clears the picture, as the peer's fill does.
  void Paint()
  {
    const int box = int(kSide / T.ZoomFactor);
    T.PaintTo(Bmp.Canvas(), 0, 0, box, box);
  }
  // Layout from scratch: every measure forgotten.
  void LayoutAndPaint()
  {
    T.ResetCache(0, T.TextLen + 1);
    Paint();
  }
};

// QTextDocument with the same characters, formats and alignments, drawn into a QImage.
struct TPeer
{
  QTextDocument Doc;
  QImage Img{kSide, kSide, QImage::Format_RGB888};
  double Zoom;
  explicit TPeer(double Z) : Zoom(Z)
  {
    EnsureGuiApplication();
    const TMemo& m = Memo();
    Doc.setDocumentMargin(0);
    QTextCursor c(&Doc);
    auto charFormat = [&](int F, double Scale) {
      const TFormat& f = kFormats[F];
      QTextCharFormat cf;
      QFont font(f.Face);
      font.setPixelSize(int(f.Px * Scale));
      font.setBold(f.Style & fsBold);
      font.setItalic(f.Style & fsItalic);
      font.setUnderline(f.Style & fsUnderline);
      cf.setFont(font);
      const TColor fc = f.Fore, bc = f.Back;
      cf.setForeground(QColor(fc & 0xFF, (fc >> 8) & 0xFF, (fc >> 16) & 0xFF));
      if (f.SolidBack) cf.setBackground(QColor(bc & 0xFF, (bc >> 8) & 0xFF, (bc >> 16) & 0xFF));
      return cf;
    };
    // Zoom: the text width is the box's, the fonts are scaled and the painter is not, as ours.
    Doc.setTextWidth(kSide - 2);
    size_t i = 0;
    while (i < m.Text.size()) {
      QTextBlockFormat bf;
      const Qt::Alignment al[] = {Qt::AlignLeft, Qt::AlignJustify, Qt::AlignHCenter, Qt::AlignRight};
      bf.setAlignment(al[m.Align[i]]);
      c.setBlockFormat(bf);
      size_t j = i;
      while (j < m.Text.size() && m.Text[j] != '\n') {
        size_t k = j;
        while (k < m.Text.size() && m.Text[k] != '\n' && m.Format[k] == m.Format[j])
          ++k;
        c.insertText(QString::fromLatin1(m.Text.data() + j, qsizetype(k - j)), charFormat(m.Format[j], Z));
        j = k;
      }
      if (j < m.Text.size()) c.insertBlock();
      i = j + 1;
    }
  }
  void Paint()
  {
    Img.fill(Qt::white);
    QPainter p(&Img);
    Doc.drawContents(&p, QRectF(0, 0, kSide, kSide));
  }
  void LayoutAndPaint()
  {
    Doc.markContentsDirty(0, Doc.characterCount());
    Paint();
  }
};

double Now()
{
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Best(int Runs, const std::function<void()>& Job, const std::function<void()>& After = {})
{
  double best = 1e9;
  for (int i = 0; i < Runs; ++i) {
    const double t0 = Now();
    Job();
    best = std::min(best, Now() - t0);
    if (After) After();
  }
  return best;
}

void LayoutAndPaint(benchmark::State& State, double Zoom)
{
  TOurs ours(Zoom);
  TPeer peer(Zoom);
  ours.LayoutAndPaint();
  peer.LayoutAndPaint();
  double mine = 1e9;
  for (auto _ : State) {
    const double t0 = Now();
    ours.LayoutAndPaint();
    mine = std::min(mine, Now() - t0);
    benchmark::DoNotOptimize(ours.Bmp.ScanLine(0));
  }
  const double theirs = Best(5, [&] { peer.LayoutAndPaint(); });
  State.counters["x_qtextdocument"] = mine / theirs;
  State.counters["qt_ms"] = theirs * 1e3;
  State.counters["ours_ms"] = mine * 1e3;
}

void Keystroke(benchmark::State& State, double Zoom)
{
  TOurs ours(Zoom);
  TPeer peer(Zoom);
  ours.Paint();
  peer.Paint();
  const int middle = kChars / 2;
  double mine = 1e9;
  for (auto _ : State) {
    ours.T.CaretPos = middle;
    const double t0 = Now();
    ours.T.EditKeyPress('x');
    ours.Paint();
    mine = std::min(mine, Now() - t0);
    State.PauseTiming();
    ours.T.DelChar(middle);
    ours.Paint();
    State.ResumeTiming();
  }
  QTextCursor c(&peer.Doc);
  const double theirs = Best(
      7,
      [&] {
        c.setPosition(middle);
        c.insertText("x");
        peer.Paint();
      },
      [&] {
        c.setPosition(middle);
        c.deleteChar();
        peer.Paint();
      });
  State.counters["x_qtextdocument"] = mine / theirs;
  State.counters["qt_ms"] = theirs * 1e3;
  State.counters["ours_ms"] = mine * 1e3;
}
} // namespace

BENCHMARK_CAPTURE(LayoutAndPaint, zoom1, 1.0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(LayoutAndPaint, zoom2, 2.0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Keystroke, zoom1, 1.0)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(Keystroke, zoom2, 2.0)->Unit(benchmark::kMillisecond)->Iterations(7);
