// Pasting 108 KB of text (words, 60-word paragraphs) into the formatted text editor's layout at
// the caret in the middle of a 20,000-character memo, then laying it out and drawing it into a
// 1000 x 1000 picture; the peer is QTextDocument inserting the same text at the same place and
// drawing. Times are the thread's CPU time (the machine may be shared); x_qtextdocument = our
// time / the peer's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <ctime>
#include <string>

#include "imaging/vect/ietextcontrol.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/clipboard.h"

namespace {
constexpr int kSide = 1000;

std::string Words(size_t Bytes)
{
  static const char* words[] = {"layout", "of",  "the", "formatted", "text",
                                "in",     "its", "box", "with",      "caret"};
  std::string s;
  size_t w = 0;
  while (s.size() < Bytes) {
    s += words[w % 10];
    s += ++w % 60 == 0 ? '\n' : ' ';
  }
  s.resize(Bytes);
  return s;
}

double Now()
{
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_PasteLargeText(benchmark::State& State)
{
  EnsureGuiApplication();
  const std::string memo = Words(20000), paste = Words(108 * 1024);
  std::vector<uint8_t> clip(paste.begin(), paste.end());
  clip.push_back(0);
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(kSide, kSide);
  double mine = 1e9;
  for (auto _ : State) {
    State.PauseTiming();
    TIETextLayout t;
    t.DefaultFont.SetName("DejaVu Sans");
    t.DefaultFont.SetHeight(-13);
    t.FillBrush.SetColor(clWhite);
    t.SetText(memo);
    t.PaintTo(bmp.Canvas(), 0, 0, kSide, kSide);
    t.CaretPos = int32_t(memo.size() / 2);
    OpenClipboard(0);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, clip);
    CloseClipboard();
    State.ResumeTiming();
    const double t0 = Now();
    t.PasteFromClipboard();
    t.PaintTo(bmp.Canvas(), 0, 0, kSide, kSide);
    mine = std::min(mine, Now() - t0);
  }
  double theirs = 1e9;
  for (int run = 0; run < 3; run++) {
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setTextWidth(kSide - 2);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    doc.setDefaultFont(f);
    doc.setPlainText(QString::fromLatin1(memo.data(), qsizetype(memo.size())));
    QImage img(kSide, kSide, QImage::Format_RGB888);
    {
      QPainter p(&img);
      doc.drawContents(&p, QRectF(0, 0, kSide, kSide));
    }
    const double t0 = Now();
    QTextCursor c(&doc);
    c.setPosition(int(memo.size() / 2));
    c.insertText(QString::fromLatin1(paste.data(), qsizetype(paste.size())));
    img.fill(Qt::white);
    QPainter p(&img);
    doc.drawContents(&p, QRectF(0, 0, kSide, kSide));
    theirs = std::min(theirs, Now() - t0);
  }
  State.counters["ours_ms"] = mine * 1e3;
  State.counters["qt_ms"] = theirs * 1e3;
  State.counters["x_qtextdocument"] = mine / theirs;
}
BENCHMARK(BM_PasteLargeText)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
