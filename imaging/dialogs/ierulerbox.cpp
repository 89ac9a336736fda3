#include "imaging/dialogs/ierulerbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/ui/timer.h"

namespace {

// Nearest integer, halves to even, kept inside the int range so that far-off values still
// give a pixel (off the control) rather than undefined behaviour.
int RoundPix(double v)
{
  if (std::isnan(v)) return 0;
  v = std::nearbyint(v);
  return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

bool Usable(double v)
{
  return std::isfinite(v) && v > 0;
}

// The auto-scroll runs on a timer so that the window stays responsive while a grip is held
// past an end; a short interval keeps the speed close to a continuous drag.
constexpr uint32_t ScrollInterval = 10;

} // namespace

TRulerBox::TRulerBox(TComponent* AOwner) : TCustomControl(AOwner), FBitmap(std::make_unique<TBitmap>())
{
  FBitmap->SetPixelFormat(pf24bit);
  FGrips.resize(1);
  FFont.OnChange = [this](TObject*) { Update(); };
  FScrollTimer = std::make_unique<TTimer>(nullptr);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetInterval(ScrollInterval);
  FScrollTimer->OnTimer = [this](TObject*) { ScrollStep(); };
  // A hidden control hears of its first size at once: Resize draws the picture.
  SetBounds(0, 0, 300, 40);
}

TRulerBox::~TRulerBox()
{
  FFont.OnChange = nullptr;
}

// ---- grips ---------------------------------------------------------------------------------------

TRulerGrip* TRulerBox::GripAt(int Index)
{
  if (Index < 0) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return Index < GripsCount() ? &FGrips[static_cast<size_t>(Index)] : nullptr;
}

const TRulerGrip* TRulerBox::GripAt(int Index) const
{
  return const_cast<TRulerBox*>(this)->GripAt(Index);
}

double TRulerBox::GetGripsPos(int Index) const
{
  const TRulerGrip* g = GripAt(Index);
  return g ? g->GripPos : 0;
}

void TRulerBox::SetGripsPos(int Index, double Value)
{
  TRulerGrip* g = GripAt(Index);
  if (!g || std::isnan(Value)) return;
  g->GripPos = Value;
  AdjustGripLimits(Index);
  if (auto keep = OnRulerPosChange) keep(this, Index);
  Redraw(true, false);
  Repaint();
}

TColor TRulerBox::GetGripsCol(int Index) const
{
  const TRulerGrip* g = GripAt(Index);
  return g ? g->GripColor : 0;
}

void TRulerBox::SetGripsCol(int Index, TColor Value)
{
  if (TRulerGrip* g = GripAt(Index)) {
    g->GripColor = Value;
    Redraw(true, false);
  }
}

TGripKind TRulerBox::GetGripsKind(int Index) const
{
  const TRulerGrip* g = GripAt(Index);
  return g ? g->GripKind : gkTriangle;
}

void TRulerBox::SetGripsKind(int Index, TGripKind Value)
{
  if (TRulerGrip* g = GripAt(Index)) g->GripKind = Value;
  Redraw(true, false);
}

double TRulerBox::GetGripsMin(int Index) const
{
  const TRulerGrip* g = GripAt(Index);
  return g ? g->GripMin : 0;
}

void TRulerBox::SetGripsMin(int Index, double Value)
{
  TRulerGrip* g = GripAt(Index);
  if (!g || std::isnan(Value)) return;
  g->GripMin = Value;
  for (int i = 0; i < GripsCount(); ++i)
    AdjustGripLimits(i);
  Redraw(true, false);
}

double TRulerBox::GetGripsMax(int Index) const
{
  const TRulerGrip* g = GripAt(Index);
  return g ? g->GripMax : 0;
}

void TRulerBox::SetGripsMax(int Index, double Value)
{
  TRulerGrip* g = GripAt(Index);
  if (!g || std::isnan(Value)) return;
  g->GripMax = Value;
  for (int i = 0; i < GripsCount(); ++i)
    AdjustGripLimits(i);
  Redraw(true, false);
}

void TRulerBox::SetGripsCount(int Value)
{
  Value = std::max(0, Value);
  if (Value == GripsCount()) return;
  if (Value < GripsCount()) {
    FGrips.resize(static_cast<size_t>(Value));
    if (FPressed >= Value) FPressed = -1;
  } else {
    TRulerGrip g;
    g.GripColor = FBackground;
    g.GripMin = FViewMin;
    g.GripMax = FViewMax;
    FGrips.resize(static_cast<size_t>(Value), g);
  }
  Redraw(true, false);
}

void TRulerBox::AdjustGripLimits(int Index)
{
  const TRulerGrip* g = GripAt(Index);
  if (!g || g->GripMax <= g->GripMin) return;
  // Through SetGripsPos, so the clamped value is reported too.
  if (g->GripPos < g->GripMin)
    SetGripsPos(Index, g->GripMin);
  else if (g->GripPos > g->GripMax)
    SetGripsPos(Index, g->GripMax);
}

// ---- view ----------------------------------------------------------------------------------------

int TRulerBox::Length() const
{
  return FRulerDir == rdHorizontal ? FBitmap->Width() : FBitmap->Height();
}

double TRulerBox::GetWidthInUnit() const
{
  return Length() / FDotPerUnit;
}

void TRulerBox::AdjustViewLimits()
{
  if (FViewMin >= FViewMax) return;
  if (FViewPos < FViewMin)
    FViewPos = FViewMin;
  else if (FViewMax - GetWidthInUnit() < FViewPos)
    FViewPos = std::max(FViewMax - GetWidthInUnit(), 0.0);
}

void TRulerBox::SetViewPos(double Value)
{
  if (!std::isfinite(Value)) return;
  FViewPos = Value;
  AdjustViewLimits();
  Update();
  Repaint();
}

void TRulerBox::SetViewMin(double Value)
{
  if (std::isnan(Value)) return;
  FViewMin = Value;
  AdjustViewLimits();
  for (TRulerGrip& g : FGrips)
    g.GripMin = Value;
  Update();
}

void TRulerBox::SetViewMax(double Value)
{
  if (std::isnan(Value)) return;
  FViewMax = Value;
  AdjustViewLimits();
  for (TRulerGrip& g : FGrips)
    g.GripMax = Value;
  Update();
}

void TRulerBox::SetDotPerUnit(double Value)
{
  if (!Usable(Value) || Value == FDotPerUnit) return;
  FDotPerUnit = Value;
  Update();
  Repaint();
}

void TRulerBox::SetFrequency(double Value)
{
  if (!Usable(Value) || Value == FFrequency) return;
  FFrequency = Value;
  Redraw(false, true);
  Repaint();
}

void TRulerBox::SetLabelFreq(double Value)
{
  if (!Usable(Value) || Value == FLabelFreq) return;
  FLabelFreq = Value;
  Redraw(false, true);
  Repaint();
}

void TRulerBox::SetBackground(TColor Value)
{
  if (Value == FBackground) return;
  FBackground = Value;
  Redraw(true, false);
}

void TRulerBox::SetGripBaseDim(int Value)
{
  if (Value == FGripBaseDim) return;
  FGripBaseDim = Value;
  Redraw(true, false);
}

void TRulerBox::SetGripsDir(TGripsDir Value)
{
  if (Value == FGripsDir) return;
  FGripsDir = Value;
  Update();
}

void TRulerBox::SetRuler(bool Value)
{
  if (Value == FRuler) return;
  FRuler = Value;
  Update();
}

void TRulerBox::SetRulerColor(TColor Value)
{
  if (Value == FRulerColor) return;
  FRulerColor = Value;
  Redraw(false, true);
}

void TRulerBox::SetRulerDir(TRulerDir Value)
{
  if (Value == FRulerDir) return;
  FRulerDir = Value;
  Update();
}

void TRulerBox::SetFitInView(bool Value)
{
  if (Value == FFitInView) return;
  FFitInView = Value;
  Update();
}

void TRulerBox::SetHexLabels(bool Value)
{
  if (Value == FHexLabels) return;
  FHexLabels = Value;
  Redraw(false, true);
}

// ---- geometry --------------------------------------------------------------------------------

int TRulerBox::ValueToPixel(double Value) const
{
  return RoundPix((Value - FViewPos) * FDotPerUnit);
}

int TRulerBox::GetXGripPos(int Index) const
{
  return ValueToPixel(GetGripsPos(Index));
}

int TRulerBox::GetRulerHeight() const
{
  return FRuler ? static_cast<int>(std::abs(FFont.Height()) * 1.7) + 3 : 0;
}

void TRulerBox::GetGripPoly(int Index, std::vector<TPoint>& Points) const
{
  Points.clear();
  const TRulerGrip* g = GripAt(Index);
  if (!g) return;
  const int p = GetXGripPos(Index);
  const int R = GetRulerHeight();
  const int E = (FRulerDir == rdHorizontal ? FBitmap->Height() : FBitmap->Width()) - 1;
  const int b = FGripsDir == gdUp ? E : 0;
  const int t = FGripsDir == gdUp ? R : E - R;
  const int h = FGripBaseDim / 2, q = FGripBaseDim / 4;
  std::vector<std::pair<int, int>> pts; // (along, across)
  switch (g->GripKind) {
  case gkTriangle:
    pts = {{p - h, b}, {p + h, b}, {p, t}};
    break;
  case gkLeftTriangle:
    pts = {{p - h, b}, {p, b}, {p, t}};
    break;
  case gkRightTriangle:
    pts = {{p, b}, {p + h, b}, {p, t}};
    break;
  case gkArrow: {
    const int m = FGripsDir == gdUp ? t + (b - t) / 3 : b + 2 * ((t - b) / 3);
    pts = {{p - q, b}, {p + q, b}, {p + q, m}, {p + h, m}, {p, t}, {p - h, m}, {p - q, m}};
    break;
  }
  case gkArrow2: {
    const int m2 = FGripsDir == gdUp ? t + (b - t) / 2 : b + (t - b) / 2;
    pts = {{p - h, b}, {p + h, b}, {p + h, m2}, {p, t}, {p - h, m2}};
    break;
  }
  }
  for (auto [along, across] : pts)
    Points.push_back(FRulerDir == rdHorizontal ? TPoint{along, across} : TPoint{across, along});
}

void TRulerBox::GetGripRect(int Index, TRect& R) const
{
  std::vector<TPoint> pts;
  GetGripPoly(Index, pts);
  if (pts.empty()) {
    R = Rect(0, 0, 0, 0);
    return;
  }
  R = Rect(pts[0].X, pts[0].Y, pts[0].X, pts[0].Y);
  for (const TPoint& pt : pts) {
    R.Left = std::min(R.Left, pt.X);
    R.Top = std::min(R.Top, pt.Y);
    R.Right = std::max(R.Right, pt.X);
    R.Bottom = std::max(R.Bottom, pt.Y);
  }
  ++R.Right;
  ++R.Bottom;
}

int TRulerBox::GetClickedGrip(int X, int Y) const
{
  for (int i = GripsCount() - 1; i >= 0; --i) {
    TRect r;
    GetGripRect(i, r);
    if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return i;
  }
  return -1;
}

// ---- drawing ---------------------------------------------------------------------------------

std::string TRulerBox::LabelText(double Value) const
{
  char buf[64];
  if (FHexLabels) {
    const double a = std::min(std::trunc(std::abs(Value)), 1.8e19);
    std::snprintf(buf, sizeof buf, "%06llX", static_cast<unsigned long long>(a));
    std::string s(buf);
    s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
    if (s.empty()) s.assign(1, '0');
    return Value < 0 ? "-" + s : s;
  }
  // General format with 15 significant digits: plain decimals without trailing zeros, and an
  // exponent of at least three digits where scientific notation takes over.
  std::snprintf(buf, sizeof buf, "%.15G", Value);
  std::string s(buf);
  if (size_t e = s.find('E'); e != std::string::npos) {
    std::string mant = s.substr(0, e), sign(1, s[e + 1]), digits = s.substr(e + 2);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    s = mant + "E" + sign + digits;
  }
  if (s == "-0") s = "0";
  return s;
}

void TRulerBox::Update()
{
  Redraw(true, true);
}

// The grips' band and the scale's are drawn apart, so a change that leaves one as it was
// redraws the other alone (a grip dragged redrew every label). The picture must stay the one
// a full redraw makes, so either part alone is drawn only while the scale's labels stay
// inside its band and the grips' band does not reach into it. The one line both touch
// (horizontal scale above the grips: the row where the band meets the grips) belongs to the
// scale, which covers it whole: a redraw of the grips alone puts it back. With the scale left
// of the grips its ticks draw into the grips' first column, and every change redraws both.
void TRulerBox::Redraw(bool Grips, bool Scale)
{
  const double dpu = FDotPerUnit, pos = FViewPos;
  if (FFitInView && FViewMax > FViewMin) {
    const double d = Length() / (FViewMax - FViewMin);
    if (Usable(d)) FDotPerUnit = d;
    AdjustViewLimits();
  }
  const bool apart = FScaleApart && !(FRulerDir == rdVertical && FGripsDir == gdUp);
  if (!apart || FDotPerUnit != dpu || FViewPos != pos) Grips = Scale = true;
  if (Grips && !Scale && FRuler && FRulerDir == rdHorizontal && FGripsDir == gdUp) {
    // The scale's last row, under the grips' band.
    const int row = GetRulerHeight(), bytes = FBitmap->Width() * 3;
    std::vector<uint8_t> kept(static_cast<size_t>(bytes));
    std::memcpy(kept.data(), FBitmap->ScanLine(row), kept.size());
    RepaintGrips();
    std::memcpy(FBitmap->ScanLine(row), kept.data(), kept.size());
  } else if (Grips) {
    RepaintGrips();
  }
  if (Scale) RepaintRuler();
  Invalidate();
}

void TRulerBox::Paint()
{
  Canvas()->Draw(0, 0, FBitmap.get());
}

void TRulerBox::Resize()
{
  int w = 0, h = 0;
  BoundedSurfaceSize(ClientWidth(), ClientHeight(), w, h);
  // Past the surface bound a new client size can leave the surface, and with it the length the
  // scale and the picture follow, as it was.
  const bool same = w == FBitmap->Width() && h == FBitmap->Height();
  FBitmap->SetSize(w, h);
  TCustomControl::Resize();
  if (!same) Update();
}

void TRulerBox::RepaintGrips()
{
  if (FBitmap->Empty()) return;
  TCanvas* c = FBitmap->Canvas();
  const int W = FBitmap->Width(), H = FBitmap->Height(), R = GetRulerHeight();
  TRect band;
  if (FRulerDir == rdHorizontal)
    band = FGripsDir == gdUp ? Rect(0, R, W, H) : Rect(0, 0, W, H - R);
  else
    band = FGripsDir == gdUp ? Rect(R, 0, W, H) : Rect(0, 0, W - R, H);
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(FBackground);
  c->FillRect(band);
  c->Pen()->SetMode(pmCopy);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  c->Pen()->SetColor(clBlack);
  std::vector<TPoint> pts;
  for (int i = 0; i < GripsCount(); ++i) {
    GetGripPoly(i, pts);
    c->Brush()->SetColor(FGrips[static_cast<size_t>(i)].GripColor);
    c->Polygon(pts);
  }
}

void TRulerBox::DrawTicks(TCanvas* C, double F, int TickLen, bool Labels)
{
  const int W = FBitmap->Width(), H = FBitmap->Height(), R = GetRulerHeight();
  const double count = std::trunc(GetWidthInUnit() / F) + 1;
  // Ticks closer than a pixel apart would only fill the band; such a series is left out, which
  // also bounds the work for a tiny spacing.
  if (!(count <= Length() + 2.0)) return;
  const double first = std::trunc(FViewPos / F) * F;
  const int fh = std::abs(FFont.Height());
  for (int k = 0; k <= static_cast<int>(count); ++k) {
    const double v = first + k * F;
    const int x = ValueToPixel(v);
    if (FRulerDir == rdHorizontal) {
      const int y0 = FGripsDir == gdUp ? R : H - R;
      C->MoveTo(x, y0);
      C->LineTo(x, FGripsDir == gdUp ? R - TickLen : y0 + TickLen);
    } else {
      const int x0 = FGripsDir == gdUp ? R : W - R;
      C->MoveTo(x0, x);
      C->LineTo(FGripsDir == gdUp ? R - TickLen : x0 + TickLen, x);
    }
    if (!Labels) continue;
    // A label is centred on its tick, but kept inside the ruler: the end labels ("255") would
    // otherwise be cut in half.
    const std::string s = LabelText(v);
    const int w = LabelWidth(C, s);
    const int along = FRulerDir == rdHorizontal ? W : H;
    const int start = std::max(0, std::min(x - w / 2, along - w));
    if (FRulerDir == rdHorizontal)
      C->TextOut(start, FGripsDir == gdUp ? 0 : H - fh, s);
    else if (FGripsDir == gdUp)
      C->TextOut(0, start + w, s);
    else
      C->TextOut(W, start, s);
  }
}

int TRulerBox::LabelWidth(TCanvas* C, const std::string& Text)
{
  const TFont& f = *C->Font();
  if (f.Name() != FLabelFontName || f.Height() != FLabelFontHeight || f.Style() != FLabelFontStyle ||
      f.Charset() != FLabelFontCharset || f.Orientation() != FLabelFontOrientation ||
      f.PixelsPerInch() != FLabelFontPPI) {
    for (TLabelWidth& k : FLabelWidths)
      k.Width = -1;
    FLabelFontName = f.Name();
    FLabelFontHeight = f.Height();
    FLabelFontStyle = f.Style();
    FLabelFontCharset = f.Charset();
    FLabelFontOrientation = f.Orientation();
    FLabelFontPPI = f.PixelsPerInch();
    FLabelCellHeight = -1;
  }
  if (FLabelCellHeight < 0) FLabelCellHeight = C->TextHeight("0");
  if (Text.size() > std::tuple_size_v<decltype(TLabelWidth::Text)>) return C->TextWidth(Text);
  TLabelWidth& k = FLabelWidths[std::hash<std::string>{}(Text) % FLabelWidths.size()];
  if (k.Width >= 0 && k.Length == Text.size() && std::memcmp(k.Text.data(), Text.data(), Text.size()) == 0)
    return k.Width;
  k.Width = C->TextWidth(Text);
  k.Length = static_cast<uint8_t>(Text.size());
  std::memcpy(k.Text.data(), Text.data(), Text.size());
  return k.Width;
}

void TRulerBox::RepaintRuler()
{
  // Without a scale the grips' band is the whole picture.
  FScaleApart = !FRuler && !FBitmap->Empty();
  if (!FRuler || FBitmap->Empty()) return;
  TCanvas* c = FBitmap->Canvas();
  const int W = FBitmap->Width(), H = FBitmap->Height(), R = GetRulerHeight();
  TRect band;
  if (FRulerDir == rdHorizontal)
    band = FGripsDir == gdUp ? Rect(0, 0, W, R + 1) : Rect(0, H - R, W, H);
  else
    band = FGripsDir == gdUp ? Rect(0, 0, R, H) : Rect(W - R, 0, W, H);
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(FRulerColor);
  c->FillRect(band);
  c->Pen()->SetMode(pmCopy);
  c->Pen()->SetColor(FFont.Color());
  c->SetFont(&FFont);
  if (FRulerDir == rdVertical) {
    // Vertical labels read along the ruler: a turned copy of the font.
    TFont turned;
    turned.Assign(&FFont);
    turned.SetOrientation(FGripsDir == gdUp ? 900 : -900);
    c->SetFont(&turned);
  }
  DrawTicks(c, FFrequency, R / 4, false);
  DrawTicks(c, FLabelFreq, R / 2, true);
  // The labels' cells (across the scale) within its band, and the band short of the far edge.
  FScaleApart = FLabelCellHeight >= 0 && FLabelCellHeight < R && R < (FRulerDir == rdHorizontal ? H : W);
  c->SetFont(&FFont);
}

// ---- mouse -----------------------------------------------------------------------------------

void TRulerBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FCaptured = true;
  FPressed = GetClickedGrip(X, Y);
  FPressPt = TPoint{X, Y};
  FLastAlong = Along(X, Y);
  if (FPressed >= 0) {
    FPressPix = GetXGripPos(FPressed);
    if (auto keep = OnRulerGripDblClick; keep && (Shift & ssDouble)) keep(this, FPressed);
  } else if (auto keep = OnRulerClick) {
    keep(this, Along(X, Y) / FDotPerUnit + FViewPos);
  }
}

void TRulerBox::MouseMove(TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseMove(Shift, X, Y);
  if (!FCaptured || FPressed < 0 || FPressed >= GripsCount()) return;
  const int c = Along(X, Y), L = Length();
  FLastAlong = c;
  if (c >= 0 && c <= L) {
    FScrollTimer->SetEnabled(false);
    SetGripsPos(FPressed, (c + FPressPix - Along(FPressPt.X, FPressPt.Y)) / FDotPerUnit + FViewPos);
    Repaint();
  } else if (!FScrollTimer->Enabled()) {
    ScrollStep();
    if (FCaptured) FScrollTimer->SetEnabled(true);
  }
}

bool TRulerBox::AutoScrolling() const
{
  return FScrollTimer->Enabled();
}

// One step of scrolling while a grip is held past an end: the grip and the view move by one
// pixel's worth. The timer stops when the pointer comes back or the button is released.
void TRulerBox::ScrollStep()
{
  const int L = Length();
  if (!FCaptured || FPressed < 0 || FPressed >= GripsCount() || (FLastAlong >= 0 && FLastAlong <= L)) {
    FScrollTimer->SetEnabled(false);
    return;
  }
  const int grip = FPressed;
  const int c0 = Along(FPressPt.X, FPressPt.Y);
  const double unit = 1 / FDotPerUnit;
  TRulerGrip& g = FGrips[static_cast<size_t>(grip)];
  const double oldPos = g.GripPos, oldView = FViewPos;
  if (FLastAlong < 0) {
    g.GripPos = (FPressPix - c0) / FDotPerUnit + FViewPos - unit;
    FViewPos -= unit;
  } else {
    g.GripPos = (L + FPressPix - 1 - c0) / FDotPerUnit + FViewPos + unit;
    FViewPos += unit;
  }
  // Clamped here rather than through SetGripsPos, which reports every value it is given: held
  // at the view's limit each tick clamped the grip to where it already was and reported it.
  if (g.GripMax > g.GripMin) g.GripPos = std::clamp(g.GripPos, g.GripMin, g.GripMax);
  AdjustViewLimits();
  // Held at the view's limit nothing moves any more: no repaint and no report, so a listener
  // is not asked to redo its work a hundred times a second for the same position.
  if (g.GripPos == oldPos && FViewPos == oldView) return;
  RepaintGrips();
  RepaintRuler();
  Repaint();
  if (auto keep = OnRulerPosChange; keep && grip < GripsCount()) keep(this, grip);
}

void TRulerBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FScrollTimer->SetEnabled(false);
  FCaptured = false;
  const int grip = FPressed;
  FPressed = -1;
  if (grip >= 0 && grip < GripsCount() && X == FPressPt.X && Y == FPressPt.Y && OnRulerGripClick)
    OnRulerGripClick(this, grip);
}

void TRulerBox::FontChanged()
{
  TCustomControl::FontChanged();
  FFont.Assign(TCustomControl::Font()); // redraws
}
