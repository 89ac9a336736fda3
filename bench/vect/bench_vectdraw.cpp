// Drawing vector objects: 10,000 mixed objects (arrowed lines, boxes, ellipses, arcs, texts,
// memos, polylines, 64 x 64 images) over a 1920 x 1080 target. The plain path against QPainter
// drawing the same shapes into a QImage without antialiasing; the alpha renderer with 2:1
// antialiasing against cairo drawing the same shapes antialiased. Also texts far longer than
// their box, against the same objects with a short text.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/ievdirect.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"

namespace {

constexpr int kW = 1920, kH = 1080, kObjects = 10000;

// One shape in neutral form, read by the view's scene and by both peers so that all draw the same
// geometry. Points is filled for polylines only.
struct TShape
{
  TIEVObjectKind Kind;
  int x1, y1, x2, y2;
  TColor Pen, Brush;
  bool Filled;
  std::vector<TPoint> Points;
};

// The fixed seed gives the same scene on each call. Origins stop 140 pixels short of the right and
// bottom edges and sizes reach 120 at most, so every shape's box lies inside the target: 1780 +
// 120 = 1900, below 1920.
std::vector<TShape> Scene()
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> px(0, kW - 140), py(0, kH - 140), sz(12, 120), col(0, 0xFFFFFF);
  static const TIEVObjectKind kinds[] = {iekLINE, iekBOX,  iekELLIPSE,  iekARC,
                                         iekTEXT, iekMEMO, iekPOLYLINE, iekBITMAP};
  std::vector<TShape> s;
  for (int i = 0; i < kObjects; i++) {
    TShape t;
    t.Kind = kinds[i % 8];
    t.x1 = px(rng), t.y1 = py(rng);
    // Corners are inclusive: a distance of 63 spans the 64 pixels of the icon. Other kinds draw a
    // width and a height of 12 to 120, so no box is empty.
    t.x2 = t.x1 + (t.Kind == iekBITMAP ? 63 : sz(rng)), t.y2 = t.y1 + (t.Kind == iekBITMAP ? 63 : sz(rng));
    t.Pen = TColor(col(rng)), t.Brush = TColor(col(rng));
    // Flips after each group of eight, that is after one round of the kinds, so every kind is
    // filled in half of its objects: 0 to 7 are filled, 8 to 15 are not.
    t.Filled = (i / 8) % 2 == 0;
    // The remainder keeps each point inside the box: with a width of 50, a draw of 120 gives an
    // offset of 20. The divisor is at least 12, so it cannot be zero.
    if (t.Kind == iekPOLYLINE)
      for (int k = 0; k < 6; k++)
        t.Points.push_back(TPoint{t.x1 + sz(rng) % (t.x2 - t.x1), t.y1 + sz(rng) % (t.y2 - t.y1)});
    s.push_back(std::move(t));
  }
  return s;
}

// The scene as view objects plus the bitmap they are drawn to. Shapes is initialised before the
// constructor body runs, which walks it to create one object per shape.
struct TScene
{
  std::vector<TShape> Shapes = Scene();
  TVavevOdVect View{nullptr};
  TBitmap Target;
  TScene()
  {
    View.GetIEBitmap()->Allocate(kW, kH, ie24RGB);
    View.GetIEBitmap()->Fill(0xFFFFFF);
    TIEBitmap icon(64, 64, ie24RGB);
    icon.Fill(0x3060C0);
    for (const TShape& t : Shapes) {
      const int32_t h = View.AddNewObject();
      View.SetObjKind(h, t.Kind);
      View.SetObjRect(h, TRect{t.x1, t.y1, t.x2, t.y2});
      View.SetObjPenColor(h, t.Pen);
      View.SetObjBrushColor(h, t.Brush);
      View.SetObjBrushStyle(h, t.Filled ? bsSolid : bsClear);
      if (t.Kind == iekLINE) {
        View.SetObjBeginShape(h, iesOUTARROW);
        View.SetObjEndShape(h, iesINARROW);
      }
      if (t.Kind == iekTEXT) View.SetObjText(h, "Label");
      if (t.Kind == iekMEMO) View.SetObjText(h, "two lines\nof memo");
      if (t.Kind == iekTEXT || t.Kind == iekMEMO) View.SetObjFontHeight(h, -12);
      if (t.Kind == iekPOLYLINE) View.SetObjPolylinePoints(h, t.Points);
      if (t.Kind == iekBITMAP) View.SetObjBitmap(h, &icon);
    }
    Target.Recreate(kW, kH, pf24bit);
  }
};

// One scene for all benchmarks that draw it, built on first use outside their loops. What a
// benchmark changes in the view stays in force for the next one, so the render flag has to be put
// back.
TScene& Shared()
{
  static TScene s;
  return s;
}

void BM_DrawPlain(benchmark::State& state)
{
  TScene& s = Shared();
  // Set here too, so that the plain path is measured whichever benchmark ran before.
  s.View.SetObjGraphicRender(false);
  for (auto _ : state)
    s.View.DrawObjectAll(s.View.GetIEBitmap(), true, &s.Target, false, -1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_DrawPlain)->Unit(benchmark::kMillisecond);

// The same shapes, arrows and texts through QPainter, no antialiasing.
void BM_DrawPeerQPainter(benchmark::State& state)
{
  TScene& s = Shared();
  QImage img(kW, kH, QImage::Format_RGB888);
  img.fill(Qt::white);
  QImage icon(64, 64, QImage::Format_RGB888);
  // The same colour as the view's icon, 0x3060C0, read with red in the low byte: red C0, green 60,
  // blue 30.
  icon.fill(QColor(0xC0, 0x60, 0x30));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  // TColor keeps red in its lowest byte and blue in its third, the reverse of the usual RRGGBB
  // notation: 0x3060C0 becomes (192, 96, 48).
  auto qc = [](TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); };
  for (auto _ : state) {
    // Created and destroyed in each iteration, so starting and ending the painter is part of the
    // time.
    QPainter p(&img);
    p.setFont(font);
    for (const TShape& t : s.Shapes) {
      p.setPen(qc(t.Pen));
      p.setBrush(t.Filled ? QBrush(qc(t.Brush)) : QBrush(Qt::NoBrush));
      // QRect takes a width, not a corner, hence the + 1: from x1 = 10 to x2 = 22 the width is 13
      // and right() is 22 again.
      const QRect r(t.x1, t.y1, t.x2 - t.x1 + 1, t.y2 - t.y1 + 1);
      switch (t.Kind) {
      case iekLINE: {
        p.drawLine(t.x1, t.y1, t.x2, t.y2);
        // (ux, uy) is the unit vector along the line and (-uy, ux) is perpendicular to it. Both
        // sides are at least 12, so len is about 17 or more and the division is defined.
        const double len = std::hypot(t.x2 - t.x1, t.y2 - t.y1), ux = (t.x2 - t.x1) / len,
                     uy = (t.y2 - t.y1) / len;
        // Arrowhead with its tip on the start point and its base 20 pixels along the line, 5 to
        // each side. For a 30 by 40 line, ux = 0.6 and uy = 0.8, and the base corners lie at (+8,
        // +19) and (+16, +13) from the start.
        p.drawPolygon(
            QPolygon({QPoint(t.x1, t.y1), QPoint(int(t.x1 + 20 * ux - 5 * uy), int(t.y1 + 20 * uy + 5 * ux)),
                      QPoint(int(t.x1 + 20 * ux + 5 * uy), int(t.y1 + 20 * uy - 5 * ux))}));
        // At the other end the head is turned round: the base sits on the end point and the tip
        // lies 20 pixels back along the line, at (-12, -16) for the same 30 by 40 line.
        p.drawPolygon(QPolygon({QPoint(int(t.x2 - 5 * uy), int(t.y2 + 5 * ux)),
                                QPoint(int(t.x2 + 5 * uy), int(t.y2 - 5 * ux)),
                                QPoint(int(t.x2 - 20 * ux), int(t.y2 - 20 * uy))}));
        break;
      }
      case iekBOX:
        p.drawRect(r);
        break;
      case iekELLIPSE:
        p.drawEllipse(r);
        break;
      case iekARC:
        // Qt counts angles in sixteenths of a degree, so this is a full turn. drawArc ignores the
        // brush, so arcs stay unfilled.
        p.drawArc(r, 0, 360 * 16);
        break;
      case iekTEXT:
        // Text objects get their box drawn with pen and brush, memos below get none; the cairo
        // version follows the same split.
        p.drawRect(r);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Label"));
        break;
      case iekMEMO:
        p.drawText(r, Qt::TextWordWrap, QStringLiteral("two lines\nof memo"));
        break;
      case iekPOLYLINE: {
        QPolygon poly;
        for (const TPoint& q : t.Points)
          poly << QPoint(q.X, q.Y);
        // Neither closed nor filled, whatever brush is set.
        p.drawPolyline(poly);
        break;
      }
      case iekBITMAP:
        p.drawImage(QPoint(t.x1, t.y1), icon);
        break;
      default:
        break;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_DrawPeerQPainter)->Unit(benchmark::kMillisecond);

void BM_DrawAlphaAntialiased(benchmark::State& state)
{
  TScene& s = Shared();
  s.View.SetObjGraphicRender(true);
  for (auto _ : state)
    s.View.DrawObjectAll(s.View.GetIEBitmap(), true, &s.Target, true, -1);
  // Back to the plain setting, as the view is shared.
  s.View.SetObjGraphicRender(false);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_DrawAlphaAntialiased)->Unit(benchmark::kMillisecond);

// The same with every object through the work bitmaps at twice the resolution (the direct road
// of the shapes turned off): the renderer as it was before that road.
void BM_DrawAlphaWorkBitmaps(benchmark::State& state)
{
  TScene& s = Shared();
  s.View.SetObjGraphicRender(true);
  // This switch is not a setting of the view, so it must be turned on again after the loop;
  // otherwise a later alpha benchmark would measure the work bitmaps too.
  IEVUseDirectRoad(false);
  for (auto _ : state)
    s.View.DrawObjectAll(s.View.GetIEBitmap(), true, &s.Target, true, -1);
  IEVUseDirectRoad(true);
  s.View.SetObjGraphicRender(false);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_DrawAlphaWorkBitmaps)->Unit(benchmark::kMillisecond);

// The same shapes through cairo, antialiased.
void BM_DrawPeerCairo(benchmark::State& state)
{
  TScene& s = Shared();
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
  {
    cairo_t* c = cairo_create(icon);
    // The icon colour as fractions: 0xC0 / 255 is about 0.75, 0x60 / 255 about 0.37 and 0x30 / 255
    // about 0.19. It is painted once, outside the timed loop.
    cairo_set_source_rgb(c, 0.75, 0.37, 0.19);
    cairo_paint(c);
    cairo_destroy(c);
  }
  auto rgb = [](cairo_t* c, TColor v) {
    cairo_set_source_rgb(c, (v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0);
  };
  for (auto _ : state) {
    cairo_t* c = cairo_create(surf);
    cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 12);
    cairo_set_line_width(c, 1);
    for (const TShape& t : s.Shapes) {
      // Cairo's whole coordinates lie on pixel edges. The half moves a one-unit stroke onto pixel
      // centres: at x1 = 10 it covers 10.0 to 11.0, one full column, instead of two half-covered
      // ones.
      const double x = t.x1 + 0.5, y = t.y1 + 0.5, w = t.x2 - t.x1, h = t.y2 - t.y1;
      // Fills first and strokes second, so the outline stays on top. The preserving fill keeps the
      // path for the stroke, and the stroke then clears it, ready for the next shape.
      auto fillStroke = [&] {
        if (t.Filled) {
          rgb(c, t.Brush);
          cairo_fill_preserve(c);
        }
        rgb(c, t.Pen);
        cairo_stroke(c);
      };
      switch (t.Kind) {
      case iekLINE: {
        rgb(c, t.Pen);
        cairo_move_to(c, x, y);
        cairo_line_to(c, t.x2 + 0.5, t.y2 + 0.5);
        cairo_stroke(c);
        const double len = std::hypot(w, h), ux = w / len, uy = h / len;
        cairo_move_to(c, x, y);
        cairo_line_to(c, x + 20 * ux - 5 * uy, y + 20 * uy + 5 * ux);
        cairo_line_to(c, x + 20 * ux + 5 * uy, y + 20 * uy - 5 * ux);
        cairo_close_path(c);
        fillStroke();
        cairo_move_to(c, t.x2 + 0.5 - 5 * uy, t.y2 + 0.5 + 5 * ux);
        cairo_line_to(c, t.x2 + 0.5 + 5 * uy, t.y2 + 0.5 - 5 * ux);
        cairo_line_to(c, t.x2 + 0.5 - 20 * ux, t.y2 + 0.5 - 20 * uy);
        cairo_close_path(c);
        fillStroke();
        break;
      }
      case iekBOX:
      case iekTEXT:
        cairo_rectangle(c, x, y, w, h);
        fillStroke();
        if (t.Kind == iekTEXT) {
          rgb(c, t.Pen);
          // cairo_show_text takes the left end of the baseline, so the 4 units below the middle
          // roughly centre the 12-unit font.
          cairo_move_to(c, x, y + h / 2 + 4);
          cairo_show_text(c, "Label");
        }
        break;
      case iekELLIPSE:
      case iekARC:
        // A unit circle scaled to the box gives the ellipse. The scale is undone before stroking,
        // or the pen would be stretched with it; the path itself keeps its shape. cairo_arc would
        // join a leftover current point with a line, but in this order of kinds the shape before
        // ended in a stroke, which leaves none.
        cairo_save(c);
        cairo_translate(c, x + w / 2, y + h / 2);
        // The lower bound guards against a zero scale, which would put the context into an error
        // state; boxes here are at least 12 wide, so it does not come into play.
        cairo_scale(c, std::max(w / 2, 0.5), std::max(h / 2, 0.5));
        cairo_arc(c, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(c);
        if (t.Kind == iekARC) {
          rgb(c, t.Pen);
          cairo_stroke(c);
        } else {
          fillStroke();
        }
        break;
      case iekMEMO:
        rgb(c, t.Pen);
        // cairo_show_text does not break lines, so the two lines are placed by hand with baselines
        // 14 units apart.
        cairo_move_to(c, x, y + 12);
        cairo_show_text(c, "two lines");
        cairo_move_to(c, x, y + 26);
        cairo_show_text(c, "of memo");
        break;
      case iekPOLYLINE:
        rgb(c, t.Pen);
        // Scene gives each polyline six points, so the first one exists.
        cairo_move_to(c, t.Points[0].X + 0.5, t.Points[0].Y + 0.5);
        for (size_t k = 1; k < t.Points.size(); k++)
          cairo_line_to(c, t.Points[k].X + 0.5, t.Points[k].Y + 0.5);
        cairo_stroke(c);
        break;
      case iekBITMAP:
        // The offset puts the icon's corner on the shape's. Outside the icon the source is
        // transparent, so the paint changes only its 64 x 64 pixels.
        cairo_set_source_surface(c, icon, t.x1, t.y1);
        cairo_paint(c);
        break;
      default:
        break;
      }
    }
    cairo_destroy(c);
    // Inside the loop, so drawing that cairo still holds back is finished within the measured
    // time.
    cairo_surface_flush(surf);
  }
  cairo_surface_destroy(icon);
  cairo_surface_destroy(surf);
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_DrawPeerCairo)->Unit(benchmark::kMillisecond);

// One text far longer than its 580 x 420 box (a straight line of 400,000 characters, a curve
// along an ellipse of 100,000, a memo of 400,000, a line label of 400,000), painted onto a
// target of the box's size: only what can reach the box is laid out and drawn, so a paint
// costs about what the same object with a short text (40 characters) costs. Counters: the
// ratio to that short paint, and nanoseconds per pixel of the box.
void BM_DrawLongText(benchmark::State& state)
{
  // Indexed by the first benchmark argument. 0 and 1 are the same kind; 1 gets its curve further
  // down.
  static const TIEVObjectKind kinds[] = {iekTEXT, iekTEXT, iekMEMO, iekLINELABEL};
  const int which = int(state.range(0));
  const size_t chars = size_t(state.range(1));
  constexpr int bw = 580, bh = 420;
  auto make = [&](size_t n) {
    auto v = std::make_unique<TVavevOdVect>(nullptr);
    v->GetIEBitmap()->Allocate(bw, bh, ie24RGB);
    v->GetIEBitmap()->Fill(0xFFFFFF);
    const int32_t h = v->AddNewObject();
    v->SetObjKind(h, kinds[which]);
    // The line label runs from the centre to 10 pixels short of the far corner, (290, 210) to
    // (570, 410); the others fill the whole box.
    v->SetObjRect(h, which == 3 ? TRect{bw / 2, bh / 2, bw - 10, bh - 10} : TRect{0, 0, bw - 1, bh - 1});
    std::string text;
    text.reserve(n);
    static const char words[] = "the quick brown fox jumps over a lazy dog ";
    // Repeats the 42 characters of the phrase; the - 1 leaves out its terminating null. The short
    // text of 40 is cut just before the phrase ends.
    for (size_t i = 0; i < n; i++)
      text += words[i % (sizeof words - 1)];
    v->SetObjText(h, text);
    v->SetObjFontHeight(h, -14);
    if (which == 1) v->SetObjTextCurveShape(h, iecEllipse, 0, false);
    return v;
  };
  TBitmap target;
  target.Recreate(bw, bh, pf24bit);
  auto paint = [&](TVavevOdVect& v) { v.DrawObjectAll(v.GetIEBitmap(), true, &target, false, -1); };
  auto brief = make(40);
  // One paint before the clock starts keeps first-use costs out of the short average. The long
  // text gets no such paint, so its first one counts.
  paint(*brief);
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int reps = 20;
  for (int i = 0; i < reps; i++)
    paint(*brief);
  const double shortPaint =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
  auto long_ = make(chars);
  double spent = 0;
  // Timed with the same clock as the short paint, so that the ratio below compares like with like.
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    paint(*long_);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  // The mean over all iterations; the lower bound of 1 avoids a division by zero.
  const double perPaint = spent / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["short_ms"] = shortPaint * 1e3;
  state.counters["x_short"] = perPaint / shortPaint;
  // The box has 580 * 420 = 243,600 pixels, so a paint of 1 ms reads as about 4.1.
  state.counters["ns_per_box_px"] = perPaint * 1e9 / (double(bw) * bh);
}
// The straight text runs at two lengths ten times apart: if cost depends on the box alone, both
// show about the same x_short.
BENCHMARK(BM_DrawLongText)
    ->ArgNames({"kind", "chars"})
    ->Args({0, 400000})
    ->Args({0, 4000000})
    ->Args({1, 100000})
    ->Args({2, 400000})
    ->Args({3, 400000})
    ->Unit(benchmark::kMillisecond);

} // namespace
