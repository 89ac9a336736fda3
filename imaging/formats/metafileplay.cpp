// TPlayer, the base both record players (metafile_wmf.cpp, metafile_emf.cpp) build on: logical
// coordinates mapped to output pixels, pens, brushes and fonts realised as GDI objects, shapes,
// text, DIBs, regions, clips, saved states and paths drawn through the GDI layer, and the work
// budget each drawing is charged against.
#include "imaging/formats/metafileplay.h"

#include "platform/rtl/rowbytes.h"

namespace metafileplay {

// Sets the drawing state a picture starts with before any record changes it: a white brush and a
// 12-unit font. The region created for Base is only a container, which GetClipRgn fills if the
// context has a clip.
TPlayer::TPlayer(HDC DC, int W, int H) : DC(DC), OutW(W), OutH(H)
{
  S.Pen.Kind = TObject::Pen;
  S.Brush.Kind = TObject::Brush;
  S.Brush.Color = 0xFFFFFF;
  S.Font.Kind = TObject::Font;
  S.Font.Log.lfHeight = 12;
  std::strcpy(S.Font.Log.lfFaceName, "DejaVu Sans");
  // Clip regions of the picture stay inside the clip the caller gave.
  Base = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only when a clip region exists. Otherwise HasBase stays false and SetClip
  // has nothing to intersect with.
  HasBase = GetClipRgn(DC, Base) == 1;
}

TPlayer::~TPlayer()
{
  DeleteObject(Base);
  if (FPen) DeleteObject(FPen);
  // FBrush may be the same handle as FPattern. Drop skips it in that case, so the pattern is
  // deleted once, by the next line.
  Drop(FBrush);
  if (FPattern) DeleteObject(FPattern);
  if (FRgn) DeleteObject(FRgn);
  if (FFont) DeleteObject(FFont);
}

TPt TPlayer::Map(double x, double y) const
{
  return Full().Apply(x, y);
}

// Rebuilds every GDI object and context setting from the current state and transform. It runs
// lazily through Ready, so a run of state records costs one rebuild at the next drawing. Code that
// alters the state or the mapping must call Changed, or the old objects stay in use.
void TPlayer::Realise()
{
  const TXform f = Full();
  // The square root of the determinant gives one pen scale for both axes: with A = 2 and D = 0.5
  // it is 1, so a pen 5 units wide stays 5 pixels wide.
  const double scale = std::sqrt(std::fabs(f.A * f.D - f.B * f.C));
  if (FPen) DeleteObject(FPen);
  const int style = S.Pen.Style & PS_STYLE_MASK;
  // Pens and glyphs larger than the output draw nothing more, only more slowly.
  const long cap = 2L * std::max(OutW, OutH) + 16;
  // Zero and negative widths become a one-pixel pen, and thin pens never round away to nothing.
  // The upper limit for an 800 by 600 output is 2 * 800 + 16 = 1616 pixels.
  const int width = S.Pen.Width <= 0 ? 1 : int(std::clamp(std::lround(S.Pen.Width * scale), 1L, cap));
  FPen = CreatePen(style > PS_INSIDEFRAME ? PS_SOLID : style, width, Rgb(S.Pen.Color));
  FPenPixels = width;
  SelectObject(DC, FPen);
  Drop(FBrush);
  // Cleared before MakeBrush because PatternBrush compares FBrush with FPattern, and a handle that
  // was just deleted must not take part in that.
  FBrush = nullptr;
  FBrush = MakeBrush(S.Brush);
  SelectObject(DC, FBrush);
  if (FFont) DeleteObject(FFont);
  LOGFONT lf = S.Font.Log;
  const double height = S.Font.FontHeight != 0 ? S.Font.FontHeight : lf.lfHeight;
  // The sign survives scaling and clamping, since GDI reads a positive height as the cell height
  // and a negative one as the character height. A height that rounds to 0 would select a default
  // size, so the next line substitutes 12 scaled units.
  lf.lfHeight = int32_t(std::clamp(std::lround(height * f.ScaleY()), -cap, cap));
  if (lf.lfHeight == 0) lf.lfHeight = -int32_t(std::clamp(std::lround(12 * f.ScaleY()), 1L, cap));
  lf.lfWidth = int32_t(std::clamp(std::lround(lf.lfWidth * f.ScaleX()), 0L, cap));
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  // Text charges its glyphs by this size, so it has to run Ready before it works out the charge.
  FFontPixels = std::abs(int64_t(lf.lfHeight));
  FFont = CreateFontIndirect(lf);
  SelectObject(DC, FFont);
  SetTextColor(DC, Rgb(S.TextColor));
  SetBkColor(DC, Rgb(S.BkColor));
  SetBkMode(DC, S.BkMode == TRANSPARENT ? TRANSPARENT : OPAQUE);
  SetPolyFillMode(DC, S.PolyFill == WINDING ? WINDING : ALTERNATE);
  SetROP2(DC, std::clamp(S.Rop2, 1, 16));
  // TA_UPDATECP is withheld from the context because Text keeps the current position itself, in
  // logical units.
  SetTextAlign(DC, S.TextAlign & ~TA_UPDATECP);
  FDirty = false;
}

void TPlayer::Ready()
{
  if (FDirty) Realise();
}

// Turns a COLORREF into plain RGB. A high byte of 1 marks a palette index in the low 16 bits:
// 0x01000005 takes entry 5 of the selected palette, or of the default one if none is selected. An
// index past the end takes entry 0, and an empty palette gives black. With another high byte, the
// low 24 bits are the colour.
COLORREF TPlayer::Rgb(COLORREF c) const
{
  if ((c >> 24) != 1) return c & 0xFFFFFF;
  const size_t i = c & 0xFFFF;
  if (const TObject* p = SelectedPalette())
    return i < p->Entries.size() ? p->Entries[i] : p->Entries.empty() ? 0 : p->Entries[0];
  return i < 20 ? kDefaultPalette[i] : kDefaultPalette[0];
}

// Looks the palette up by index on each call, so a slot that was deleted or now holds another kind
// of object gives null. The pointer leads into the object table; don't hold it while the table
// changes.
const TObject* TPlayer::SelectedPalette() const
{
  const int i = S.Palette;
  return i >= 0 && size_t(i) < Objects.size() && Objects[size_t(i)].Kind == TObject::Palette
             ? &Objects[size_t(i)]
             : nullptr;
}

TObject* TPlayer::SelectedPaletteMutable()
{
  return const_cast<TObject*>(SelectedPalette());
}

// Returns a packed DIB whose colour table holds real colours, or an empty vector if PackedDibSize
// finds no valid size. A 4-bit DIB with palette indexes and a used count of 0 has 16 entries: its
// 32-byte index table becomes a 64-byte colour table, and the rows follow unchanged.
std::vector<uint8_t> TPlayer::ResolvedDib(const uint8_t* Info, size_t Len, int Usage) const
{
  const size_t size = PackedDibSize(Info, Len, Usage);
  if (!size) return {};
  const size_t head = IEGet32LE(Info);
  const int bits = IEGet16LE(Info + 14);
  if (bits > 8 || Usage == kUseRgb) return std::vector<uint8_t>(Info, Info + size);
  const uint32_t used = IEGet32LE(Info + 32);
  // A used count of 0, or one beyond what the bit depth can address, means a full table.
  const size_t colours = used && used < (1u << bits) ? used : (1u << bits);
  const size_t each = Usage == kUsePalette ? 2 : 4;
  std::vector<uint8_t> out(Info, Info + head);
  for (size_t i = 0; i < colours; i++) {
    COLORREF c;
    if (Usage == kUsePalette)
      c = Rgb(0x01000000u | IEGet16LE(Info + head + 2 * i));
    else
      c = Rgb(i == 0 ? S.TextColor : S.BkColor);
    // DIB colour entries are stored blue, green, red, reserved, while a COLORREF has red in its
    // lowest byte.
    out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
  }
  out.insert(out.end(), Info + head + colours * each, Info + size);
  return out;
}

// The result may be the kept pattern brush, so callers release it with Drop and not with
// DeleteObject.
HBRUSH TPlayer::MakeBrush(const TObject& b)
{
  if (b.Style == int(BS_NULL)) {
    LOGBRUSH lb;
    lb.lbStyle = BS_NULL;
    return CreateBrushIndirect(lb);
  }
  if (b.Style == int(BS_HATCHED)) return CreateHatchBrush(std::clamp(b.Hatch, 0, 5), Rgb(b.Color));
  if (b.Style == int(BS_DIBPATTERNPT)) return PatternBrush(b);
  return CreateSolidBrush(Rgb(b.Color));
}

HBRUSH TPlayer::PatternBrush(const TObject& b)
{
  if (!b.Dib) return CreateSolidBrush(0x808080);
  // Making a pattern brush decodes its DIB: the last one is kept while its DIB and the
  // colours its table takes stay the same.
  std::vector<COLORREF> colours;
  const uint8_t* info = b.Dib->data();
  const int bits = IEGet16LE(info + 14);
  if (bits <= 8 && b.Usage != kUseRgb) {
    const uint32_t used = IEGet32LE(info + 32);
    const size_t n = b.Usage == kUseMono ? 2 : used && used < (1u << bits) ? used : (1u << bits);
    for (size_t i = 0; i < n; i++)
      colours.push_back(b.Usage == kUseMono ? Rgb(i ? S.BkColor : S.TextColor)
                                            : Rgb(0x01000000u | IEGet16LE(info + IEGet32LE(info) + 2 * i)));
  }
  // Comparing the shared pointers is enough: FPatternDib keeps the old DIB alive, so its address
  // cannot be reused for another one. The colours are compared as well because a palette or text
  // colour change alters the pattern without changing the DIB.
  if (FPattern && FPatternDib == b.Dib && FPatternColours == colours) return FPattern;
  HBRUSH h = nullptr;
  const std::vector<uint8_t> dib = ResolvedDib(info, b.Dib->size(), b.Usage);
  if (!dib.empty()) h = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS, dib.size());
  // A pattern the GDI layer refuses (too large) keeps the picture's shapes visible.
  if (!h) return CreateSolidBrush(0x808080);
  if (FPattern) {
    if (FBrush == FPattern) FBrush = nullptr; // the context holds its own copy
    DeleteObject(FPattern);
  }
  FPattern = h, FPatternDib = b.Dib, FPatternColours = std::move(colours);
  return h;
}

// Deletes a brush from MakeBrush unless it is the kept pattern, which PatternBrush or the
// destructor deletes.
void TPlayer::Drop(HBRUSH h)
{
  if (h && h != FPattern) DeleteObject(h);
}

// Builds a brush object with its own copy of the DIB, so the record's memory is not needed
// afterwards. Colours are not resolved here but when the brush is made, so they follow the palette
// and text colours of that moment.
TObject TPlayer::PatternObject(const uint8_t* Info, size_t Len, int Usage)
{
  TObject o;
  o.Kind = TObject::Brush, o.Style = int(BS_DIBPATTERNPT), o.Color = 0x808080, o.Usage = Usage;
  const size_t size = PackedDibSize(Info, Len, Usage);
  // Mono usage supplies just two colours, text and background, so it is accepted only for 1-bit
  // DIBs.
  if (size && (Usage != kUseMono || IEGet16LE(Info + 14) == 1)) {
    const int64_t w = int32_t(IEGet32LE(Info + 4)), h = std::abs(int64_t(int32_t(IEGet32LE(Info + 8))));
    if (w <= kMaxPatternSide && h <= kMaxPatternSide && w * h <= kMaxPatternPixels)
      o.Dib = std::make_shared<const std::vector<uint8_t>>(Info, Info + size);
  }
  if (!o.Dib) o.Style = int(BS_SOLID); // unusable: the mid gray it always was
  return o;
}

void TPlayer::Changed()
{
  FDirty = true;
}

// The budget is a pixel allowance plus 4096 units for each byte of input. For a 1000 by 1000
// output, 4 * W * H is 4,000,000, so the floor of 33,554,432 applies; a 10,000-byte file adds
// 40,960,000.
void TPlayer::SetWorkBudget(size_t Bytes)
{
  WorkLeft = std::max<int64_t>(int64_t(1) << 25, 4 * int64_t(OutW) * OutH) + 4096 * int64_t(Bytes);
}

bool TPlayer::Spent() const
{
  return WorkLeft < 0;
}

// Charges the part of a box that lies on the output, plus Extra and 1, so even drawings that land
// outside use up the budget. On a 100 by 100 output, the box from (-10, 0) to (50, 20) costs 50 *
// 20 + 1 = 1001. The charge is taken even when the answer is false, and the caller must then skip
// the drawing.
bool TPlayer::ChargeBox(int64_t L, int64_t T, int64_t R, int64_t B, int64_t Extra)
{
  L = std::clamp<int64_t>(L, 0, OutW), R = std::clamp<int64_t>(R, 0, OutW);
  T = std::clamp<int64_t>(T, 0, OutH), B = std::clamp<int64_t>(B, 0, OutH);
  WorkLeft -= (R > L && B > T ? (R - L) * (B - T) : 0) + Extra + 1;
  return WorkLeft >= 0;
}

// Charges a figure before it is drawn: a filled one by its bounding box, an outline by the smaller
// of that box and its length times the pen width. With a 3-pixel pen on a 200 by 200 output, a
// line from (0, 0) to (99, 0) has length 100 and a box of 103 * 4 = 412, so it costs 300 + 2 + 1 =
// 303.
bool TPlayer::ChargePoints(const TPoint* P, size_t N, bool Fill)
{
  if (N == 0) return !Spent();
  int64_t l = P[0].X, t = P[0].Y, r = l, b = t, length = 0;
  for (size_t i = 0; i < N; i++) {
    l = std::min<int64_t>(l, P[i].X), r = std::max<int64_t>(r, P[i].X);
    t = std::min<int64_t>(t, P[i].Y), b = std::max<int64_t>(b, P[i].Y);
    if (i > 0)
      length += std::max(std::abs(int64_t(P[i].X) - P[i - 1].X), std::abs(int64_t(P[i].Y) - P[i - 1].Y)) + 1;
  }
  const int64_t pen = std::max<int64_t>(1, FPenPixels);
  // The box grows by the full pen width on each side, because the stroke reaches beyond the
  // points.
  l -= pen, t -= pen, r += pen + 1, b += pen + 1;
  if (Fill) return ChargeBox(l, t, r, b, int64_t(N));
  const int64_t lw = std::clamp<int64_t>(r, 0, OutW) - std::clamp<int64_t>(l, 0, OutW);
  const int64_t lh = std::clamp<int64_t>(b, 0, OutH) - std::clamp<int64_t>(t, 0, OutH);
  const int64_t box = lw > 0 && lh > 0 ? lw * lh : 0;
  WorkLeft -= std::min(box, length * pen) + int64_t(N) + 1;
  return WorkLeft >= 0;
}

bool TPlayer::ChargeRegion(HRGN R)
{
  TRect b{};
  GetRgnBox(R, &b);
  return ChargeBox(b.Left, b.Top, b.Right, b.Bottom);
}

// The common end of the shape methods: it takes logical points and either draws them at once or,
// inside a path, stores them for FillPath. Stored points are already mapped, so later changes to
// the transform don't move them.
void TPlayer::Poly(const std::vector<TPt>& Logical, bool Closed)
{
  if (Logical.empty()) return;
  std::vector<TPt> pts;
  pts.reserve(Logical.size());
  for (const TPt& p : Logical)
    pts.push_back(Map(p.X, p.Y));
  if (InPath) {
    Path.push_back({pts, Closed});
    return;
  }
  Ready();
  std::vector<TPoint> ip;
  for (const TPt& p : pts)
    ip.push_back(TPoint{Out(p.X), Out(p.Y)});
  if (!ChargePoints(ip.data(), ip.size(), Closed)) return;
  if (Closed && ip.size() >= 2) {
    Polygon(DC, ip.data(), int(ip.size()));
  } else if (ip.size() >= 2) {
    Polyline(DC, ip.data(), int(ip.size()));
  }
}

void TPlayer::RectShape(double l, double t, double r, double b)
{
  Poly({{l, t}, {r, t}, {r, b}, {l, b}}, true);
}

// Fills without an outline by switching to a null pen for one RectShape call. Changed is needed
// both times: first so that the null pen is realised, then so that the next drawing gets the old
// pen back.
void TPlayer::PatRect(double x, double y, double w, double h)
{
  const TObject pen = S.Pen;
  S.Pen.Style = PS_NULL;
  Changed();
  RectShape(x, y, x + w, y + h);
  S.Pen = pen;
  Changed();
}

// Appends points along an ellipse in logical units, both ends included. Angles are in radians and
// y is subtracted, so a positive sweep runs counter-clockwise where y points down. Radii of 100
// and 50 over a full turn give 150 * 6.283 / 4 + 8, about 243 steps and so 244 points.
void TPlayer::ArcPoints(double l, double t, double r, double b, double A0, double Sweep,
                        std::vector<TPt>& Out)
{
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  const double steps = (rx + ry) * std::fabs(Sweep) / 4 + 8;
  const int n = std::isfinite(steps) ? int(std::clamp(steps, 8.0, 720.0)) : 8;
  for (int i = 0; i <= n; i++) {
    const double a = A0 + Sweep * i / n;
    Out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
}

// Gives the angle at which ArcPoints passes the ray from the centre through the point. Dividing by
// the radii makes it the ellipse parameter and not the plain geometric angle; the tiny minimum
// avoids division by zero for flat boxes.
double TPlayer::AngleOf(double l, double t, double r, double b, double x, double y)
{
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::max(1e-9, std::fabs(r - l) / 2),
               ry = std::max(1e-9, std::fabs(b - t) / 2);
  return std::atan2(-(y - cy) / ry, (x - cx) / rx);
}

void TPlayer::EllipseShape(double l, double t, double r, double b)
{
  std::vector<TPt> p;
  ArcPoints(l, t, r, b, 0, 2 * kPi, p);
  // A full turn ends where it began, and the closed polygon adds that last edge itself.
  p.pop_back();
  Poly(p, true);
}

// Kind 0 is an open arc, 1 a chord closed by a straight line, and 2 a pie closed through the
// centre.
void TPlayer::ArcShape(int Kind, double l, double t, double r, double b, double xs, double ys, double xe,
                       double ye)
{
  const double a0 = AngleOf(l, t, r, b, xs, ys), a1 = AngleOf(l, t, r, b, xe, ye);
  double sweep = a1 - a0;
  // Keeps the sweep counter-clockwise: from pi/2 to 0 the difference is -pi/2, which becomes 3 *
  // pi/2. Equal start and end angles give the whole ellipse.
  if (sweep <= 0) sweep += 2 * kPi;
  std::vector<TPt> p;
  ArcPoints(l, t, r, b, a0, sweep, p);
  if (Kind == 2) p.push_back({(l + r) / 2, (t + b) / 2});
  Poly(p, Kind != 0);
}

// Joins four quarter arcs, from the top right corner counter-clockwise to the bottom right; the
// polygon's edges between them form the straight sides. The swaps come first because the corner
// size is limited by r - l and b - t, which must not be negative.
void TPlayer::RoundRectShape(double l, double t, double r, double b, double w, double h)
{
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  w = std::min(std::fabs(w), r - l), h = std::min(std::fabs(h), b - t);
  std::vector<TPt> p;
  ArcPoints(r - w, t, r, t + h, 0, kPi / 2, p);
  ArcPoints(l, t, l + w, t + h, kPi / 2, kPi / 2, p);
  ArcPoints(l, b - h, l + w, b, kPi, kPi / 2, p);
  ArcPoints(r - w, b - h, r, b, 1.5 * kPi, kPi / 2, p);
  Poly(p, true);
}

void TPlayer::LineTo(double x, double y)
{
  Poly({{S.CurX, S.CurY}, {x, y}}, false);
  S.CurX = x, S.CurY = y;
}

void TPlayer::Text(double x, double y, const std::string& Str, uint32_t Options, const double* Rect,
                   const std::vector<double>* Dx)
{
  Ready();
  const bool cp = S.TextAlign & TA_UPDATECP;
  // With TA_UPDATECP the position in the record is ignored and the text starts at the current
  // position.
  if (cp) x = S.CurX, y = S.CurY;
  const TPt p = Map(x, y);
  TRect r{};
  if (Rect) {
    const TPt a = Map(Rect[0], Rect[1]), b = Map(Rect[2], Rect[3]);
    r = TRect{Out(std::min(a.X, b.X)), Out(std::min(a.Y, b.Y)), Out(std::max(a.X, b.X)),
              Out(std::max(a.Y, b.Y))};
  }
  // Advances in output pixels, rounded where they add up so that rounding does not drift.
  const TXform f = Full();
  const double scale = f.ScaleX();
  std::vector<int> dev;
  double logicalWidth = 0;
  if (Dx && !Dx->empty()) {
    double at = 0;
    int last = 0;
    for (double d : *Dx) {
      at += d;
      const int next = Out(at * scale);
      dev.push_back(next - last);
      last = next;
    }
    logicalWidth = at;
  }
  // A glyph covers at most a square of the font's height; the opaque box is filled.
  const int64_t glyphs = int64_t(Str.size()) * FFontPixels * FFontPixels;
  const bool opaque = Rect && (Options & ETO_OPAQUE);
  // The glyph charge is capped at the output's area. A false answer leaves both the drawing and
  // the current position untouched.
  if (!ChargeBox(opaque ? r.Left : 0, opaque ? r.Top : 0, opaque ? r.Right : 0, opaque ? r.Bottom : 0,
                 std::min(glyphs, int64_t(OutW) * OutH)))
    return;
  ExtTextOut(DC, Out(p.X), Out(p.Y), Options & (ETO_OPAQUE | ETO_CLIPPED), Rect ? &r : nullptr, Str,
             dev.empty() ? nullptr : dev.data(), int(dev.size()));
  if (cp) {
    // The current position moves past the text (back over it when aligned right, not at all when centred).
    if (dev.empty()) {
      TSize size{};
      GetTextExtentPoint32(DC, Str, &size);
      logicalWidth = scale > 0 ? size.cx / scale : 0;
    }
    // TA_CENTER contains the TA_RIGHT bit, so it works as a mask for both, and the result must be
    // compared for equality, not tested as a flag.
    const uint32_t h = S.TextAlign & TA_CENTER;
    if (h == TA_RIGHT)
      S.CurX -= logicalWidth;
    else if (h != TA_CENTER)
      S.CurX += logicalWidth;
  }
}

// Checks the header, colour table and row data against the lengths given before anything reaches
// StretchDIBits; a DIB that fails is skipped without a charge.
void TPlayer::Dib(const uint8_t* Info, size_t InfoLen, const uint8_t* Bits, size_t BitsLen, double x,
                  double y, double w, double h, int xs, int ys, int ws, int hs, uint32_t Rop, int Usage)
{
  if (InfoLen < 40 || IEGet32LE(Info) < 40 || IEGet32LE(Info) > InfoLen) return;
  // Declared outside the block because Info points into it until the end of the method.
  std::vector<uint8_t> resolved;
  if (Usage == kUsePalette && IEGet16LE(Info + 14) <= 8) {
    // Palette indexes: the header and table as colours, then the rows as they are.
    const uint32_t used = IEGet32LE(Info + 32);
    const int bits = IEGet16LE(Info + 14);
    const size_t colours = used && used < (1u << bits) ? used : (1u << bits), head = IEGet32LE(Info);
    if (head + 2 * colours > InfoLen) return;
    resolved.assign(Info, Info + head);
    for (size_t i = 0; i < colours; i++) {
      const COLORREF c = Rgb(0x01000000u | IEGet16LE(Info + head + 2 * i));
      resolved.insert(resolved.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
    }
    Info = resolved.data(), InfoLen = resolved.size();
  }
  const int32_t bw = int32_t(IEGet32LE(Info + 4)), bh = int32_t(IEGet32LE(Info + 8));
  const int bits = IEGet16LE(Info + 14);
  const uint32_t compression = IEGet32LE(Info + 16), used = IEGet32LE(Info + 32);
  // A negative height means top-down rows. INT32_MIN is ruled out before std::abs, which cannot
  // represent its positive value.
  if (bw <= 0 || bh == 0 || bh == INT32_MIN || bw > 65536 || std::abs(bh) > 65536) return;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return;
  const size_t colours = bits <= 8          ? (used && used < (1u << bits) ? used : (1u << bits))
                         : compression == 3 ? 3
                                            : 0;
  const size_t head = IEGet32LE(Info);
  const size_t infoNeed = head + colours * 4;
  const int64_t rowLen = DIBRowBytes(bw, bits);
  if (infoNeed > InfoLen || int64_t(BitsLen) < rowLen * std::abs(bh)) return;
  // An aligned copy of the header and colours, as the GDI layer reads a BITMAPINFO.
  std::vector<uint32_t> info((std::max(infoNeed, sizeof(BITMAPINFO)) + 3) / 4, 0);
  std::memcpy(info.data(), Info, infoNeed);
  // Writes the real entry count into the copy, so that its header agrees with the table: a used
  // count of 0 or 300 in an 8-bit DIB becomes 256.
  if (bits <= 8) IEPut32LE(reinterpret_cast<uint8_t*>(info.data()) + 32, uint32_t(colours));
  const TPt a = Map(x, y), b = Map(x + w, y + h);
  if (!ChargeBox(Out(std::min(a.X, b.X)), Out(std::min(a.Y, b.Y)), Out(std::max(a.X, b.X)) + 1,
                 Out(std::max(a.Y, b.Y)) + 1))
    return;
  Ready();
  // The extents keep their signs, so a mapping that flips an axis mirrors the image, while the
  // charge above used the sorted corners.
  StretchDIBits(DC, Out(a.X), Out(a.Y), Out(b.X) - Out(a.X), Out(b.Y) - Out(a.Y), xs, ys, ws, hs, Bits,
                reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, Rop);
}

// The corners are sorted after mapping, as the transform may flip an axis. Both calls can only
// shrink the clip, so Base need not be applied again.
void TPlayer::ClipRect(double l, double t, double r, double b, bool Exclude)
{
  const TPt a = Map(l, t), c = Map(r, b);
  const int x1 = Out(std::min(a.X, c.X)), y1 = Out(std::min(a.Y, c.Y)), x2 = Out(std::max(a.X, c.X)),
            y2 = Out(std::max(a.Y, c.Y));
  if (Exclude)
    ExcludeClipRect(DC, x1, y1, x2, y2);
  else
    IntersectClipRect(DC, x1, y1, x2, y2);
}

// Packs left, top, right, bottom quadruples as RGNDATA: a 32-byte header, then 16 bytes a
// rectangle. Two rectangles are 8 values and give 64 bytes. The header's bounds stay zero.
std::shared_ptr<const std::vector<uint8_t>> TPlayer::RegionData(const std::vector<int32_t>& Quads)
{
  auto d = std::make_shared<std::vector<uint8_t>>(32 + 4 * Quads.size(), 0);
  IEPut32LE(d->data(), 32);
  IEPut32LE(d->data() + 4, RDH_RECTANGLES);
  IEPut32LE(d->data() + 8, uint32_t(Quads.size() / 4));
  IEPut32LE(d->data() + 12, uint32_t(4 * Quads.size()));
  for (size_t i = 0; i < Quads.size(); i++)
    IEPut32LE(d->data() + 32 + 4 * i, uint32_t(Quads[i]));
  return d;
}

std::shared_ptr<const std::vector<uint8_t>> TPlayer::RegionData(const uint8_t* p, size_t Len)
{
  if (Len < 32 || IEGet32LE(p) != 32 || IEGet32LE(p + 4) != RDH_RECTANGLES) return nullptr;
  const uint64_t count = IEGet32LE(p + 8);
  // Dividing the room avoids overflow from a huge count: with Len = 64 at most (64 - 32) / 16 = 2
  // rectangles pass. Bytes after the last rectangle are not copied.
  if (count > (Len - 32) / 16) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(p, p + 32 + count * 16);
}

XFORM TPlayer::ToXform(const TXform& t)
{
  XFORM x;
  x.eM11 = float(t.A), x.eM12 = float(t.B), x.eM21 = float(t.C), x.eM22 = float(t.D), x.eDx = float(t.E),
  x.eDy = float(t.F);
  return x;
}

HRGN TPlayer::MakeRegion(const std::vector<uint8_t>& Data, const TXform& t)
{
  const XFORM x = ToXform(t);
  return ExtCreateRegion(&x, uint32_t(std::min<size_t>(Data.size(), UINT32_MAX)),
                         reinterpret_cast<const RGNDATAHEADER*>(Data.data()));
}

// Keeps the last region built, so repeated use of the same data under the same transform doesn't
// build it again. The player owns the handle: callers must not delete it, and a call with other
// data or another transform invalidates it. Data must not be null.
HRGN TPlayer::KeptRegion(const std::shared_ptr<const std::vector<uint8_t>>& Data, const TXform& t)
{
  const bool same = FRgnData == Data && FRgnXform.A == t.A && FRgnXform.B == t.B && FRgnXform.C == t.C &&
                    FRgnXform.D == t.D && FRgnXform.E == t.E && FRgnXform.F == t.F;
  if (!same) {
    if (FRgn) DeleteObject(FRgn);
    FRgn = MakeRegion(*Data, t), FRgnData = Data, FRgnXform = t;
  }
  return FRgn;
}

// Kind 0 paints with the selected brush, 1 fills and 2 frames with the given Brush, and 3 inverts.
// Kinds 1 and 2 draw nothing without a Brush.
void TPlayer::RegionDraw(int Kind, const std::shared_ptr<const std::vector<uint8_t>>& Data,
                         const TObject* Brush, double FrameW, double FrameH)
{
  HRGN r = KeptRegion(Data, Full());
  if (!r || !ChargeRegion(r)) return;
  Ready();
  if (Kind == 0) {
    PaintRgn(DC, r);
  } else if (Kind == 3) {
    InvertRgn(DC, r);
  } else if (Brush) {
    HBRUSH b = MakeBrush(*Brush);
    if (Kind == 1) {
      FillRgn(DC, r, b);
    } else {
      const TXform f = Full();
      const long cap = 2L * std::max(OutW, OutH) + 16;
      const int w = int(std::clamp(std::lround(std::fabs(FrameW) * f.ScaleX()), 1L, cap));
      const int h = int(std::clamp(std::lround(std::fabs(FrameH) * f.ScaleY()), 1L, cap));
      FrameRgn(DC, r, b, w, h);
    }
    Drop(b);
  }
}

// A null Region returns to the caller's clip, or to none if there was none. Otherwise Base is
// intersected last, because RGN_COPY, RGN_OR and RGN_XOR could open areas outside it.
void TPlayer::SetClip(HRGN Region, int Mode)
{
  if (!Region) {
    SelectClipRgn(DC, HasBase ? Base : nullptr);
    return;
  }
  ExtSelectClipRgn(
      DC, Region, Mode == RGN_AND || Mode == RGN_OR || Mode == RGN_XOR || Mode == RGN_DIFF ? Mode : RGN_COPY);
  if (HasBase) ExtSelectClipRgn(DC, Base, RGN_AND);
}

// The state stack and the context's own stack must grow together, since RestoreState pops the same
// number from both. At the limit of 4096 neither grows.
void TPlayer::SaveState()
{
  if (Stack.size() >= 4096) return;
  Stack.push_back(S);
  SaveDC(DC);
}

// A negative Relative counts back from the newest state, a positive one names a level from 1. At
// depth 3, -1 pops one state, while 2 pops 3 - 2 + 1 = 2 and restores the second one saved. Counts
// beyond the depth stop at the oldest state.
void TPlayer::RestoreState(int Relative)
{
  const int64_t depth = int64_t(Stack.size());
  const int n = int(std::min<int64_t>(Relative < 0 ? -int64_t(Relative) : depth - Relative + 1, depth));
  if (n <= 0) return;
  S = Stack[Stack.size() - size_t(n)];
  Stack.resize(Stack.size() - size_t(n));
  RestoreDC(DC, -n);
  // The restored context may refer to a pen, brush or font that has been deleted since, so all are
  // rebuilt before the next drawing.
  Changed();
}

// Clips a polygon to the square of plus and minus kMaxCoord, one side at a time, while the points
// are still doubles. Each pass keeps the inside points and adds one where an edge crosses the
// side, so the edges within the square keep their slope.
std::vector<TPoint> TPlayer::CutToReach(const std::vector<TPt>& In)
{
  const double lo[2] = {-kMaxCoord, -kMaxCoord}, hi[2] = {kMaxCoord, kMaxCoord};
  std::vector<TPt> p = In, q;
  for (int axis = 0; axis < 2; axis++)
    for (int side = 0; side < 2; side++) {
      q.clear();
      auto inside = [&](const TPt& a) {
        const double v = axis ? a.Y : a.X;
        return side ? v <= hi[axis] : v >= lo[axis];
      };
      const double edge = side ? hi[axis] : lo[axis];
      for (size_t i = 0; i < p.size(); i++) {
        const TPt &a = p[i], &b = p[(i + 1) % p.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) q.push_back(a);
        if (ia != ib) {
          // The ends lie on different sides of the edge, so va and vb differ and the division is
          // defined. From 0 to twice kMaxCoord, t is 0.5.
          const double va = axis ? a.Y : a.X, vb = axis ? b.Y : b.X, t = (edge - va) / (vb - va);
          q.push_back({a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t});
        }
      }
      p.swap(q);
    }
  std::vector<TPoint> out;
  for (const TPt& a : p)
    out.push_back(TPoint{Out(a.X), Out(a.Y)});
  return out;
}

// The region is bounded to the output plus 16 pixels on each side. The caller owns the result.
HRGN TPlayer::FigureRegion(const std::vector<TPt>& Points, int FillMode) const
{
  const std::vector<TPoint> ip = CutToReach(Points);
  return CreatePolygonRgnWithin(ip.data(), int(ip.size()), FillMode, TRect{-16, -16, OutW + 16, OutH + 16});
}

// Draws the figures Poly collected, the fill first so that the stroke lies on top, and then
// empties the path even if neither was asked for.
void TPlayer::FillPath(bool Fill, bool Stroke)
{
  Ready();
  if (Fill) {
    HRGN all = nullptr;
    for (const TFigure& f : Path) {
      if (f.Points.size() < 3) continue;
      HRGN r = FigureRegion(f.Points, S.PolyFill == WINDING ? WINDING : ALTERNATE);
      if (!all) {
        all = r;
      } else {
        // Under the alternate mode, XOR leaves a hole where one figure lies inside another; under
        // the winding mode, OR keeps that area filled.
        CombineRgn(all, all, r, S.PolyFill == WINDING ? RGN_OR : RGN_XOR);
        DeleteObject(r);
      }
    }
    if (all) {
      if (ChargeRegion(all)) FillRgn(DC, all, FBrush);
      DeleteObject(all);
    }
  }
  if (Stroke) {
    for (const TFigure& f : Path) {
      std::vector<TPoint> ip;
      for (const TPt& p : f.Points)
        ip.push_back(TPoint{Out(p.X), Out(p.Y)});
      // Polyline doesn't close a figure, so the first point is repeated at the end.
      if (f.Closed && !ip.empty()) ip.push_back(ip.front());
      if (ip.size() >= 2 && ChargePoints(ip.data(), ip.size(), false))
        Polyline(DC, ip.data(), int(ip.size()));
    }
  }
  Path.clear();
}

} // namespace metafileplay
