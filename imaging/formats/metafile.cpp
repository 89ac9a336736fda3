// The WMF and EMF record player; see metafile.h for the layouts.
#include "imaging/formats/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/formats/iecodecio.h"
#include "platform/rtl/streams.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxCoord = 1 << 20;  // output coordinates are clamped to this
constexpr int64_t kMaxMetafile = int64_t(1) << 30;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;

struct TPt
{
  double X = 0, Y = 0;
};

// x' = A x + C y + E, y' = B x + D y + F.
struct TXform
{
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  TPt Apply(double x, double y) const { return {A * x + C * y + E, B * x + D * y + F}; }
  // This transform followed by N.
  TXform Then(const TXform& N) const
  {
    return {A * N.A + B * N.C, A * N.B + B * N.D, C * N.A + D * N.C, C * N.B + D * N.D, E * N.A + F * N.C + N.E,
            E * N.B + F * N.D + N.F};
  }
  double ScaleX() const { return std::hypot(A, B); }
  double ScaleY() const { return std::hypot(C, D); }
};

int Out(double v)
{
  if (!std::isfinite(v)) return 0;
  return int(std::lround(std::clamp(v, -kMaxCoord, kMaxCoord)));
}

// The text of a record in Windows-1252 (bytes 0x80-0x9F as that code page has them).
std::string FromAnsi(const uint8_t* p, size_t n)
{
  static const uint16_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                    0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  std::string s;
  for (size_t i = 0; i < n && p[i]; i++) {
    uint32_t c = p[i] >= 0x80 && p[i] < 0xA0 ? high[p[i] - 0x80] : p[i];
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | c >> 6)), s.push_back(char(0x80 | (c & 63)));
    } else {
      s.push_back(char(0xE0 | c >> 12)), s.push_back(char(0x80 | ((c >> 6) & 63))), s.push_back(char(0x80 | (c & 63)));
    }
  }
  return s;
}

std::string FromUtf16(const uint8_t* p, size_t Chars)
{
  std::string s;
  for (size_t i = 0; i < Chars; i++) {
    uint32_t c = IEGet16LE(p + 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Chars) {
      const uint32_t lo = IEGet16LE(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), i++;
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | c >> 6)), s.push_back(char(0x80 | (c & 63)));
    } else if (c < 0x10000) {
      s.push_back(char(0xE0 | c >> 12)), s.push_back(char(0x80 | ((c >> 6) & 63))), s.push_back(char(0x80 | (c & 63)));
    } else {
      s.push_back(char(0xF0 | c >> 18)), s.push_back(char(0x80 | ((c >> 12) & 63)));
      s.push_back(char(0x80 | ((c >> 6) & 63))), s.push_back(char(0x80 | (c & 63)));
    }
  }
  return s;
}

// A logical object of the metafile's table.
struct TObject
{
  enum TKind { None, Pen, Brush, Font, Other } Kind = None;
  int Style = 0;
  double Width = 0;  // pens: logical units (0 = one pixel)
  COLORREF Color = 0;
  int Hatch = 0;
  LOGFONT Log{};
};

struct TState
{
  TXform World;
  int MapMode = 1;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
  double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  bool WindowSet = false;
  TObject Pen, Brush, Font;
  double CurX = 0, CurY = 0;
  uint32_t TextAlign = 0;
  COLORREF TextColor = 0, BkColor = 0xFFFFFF;
  int BkMode = OPAQUE, PolyFill = ALTERNATE, Rop2 = R2_COPYPEN;
};

// What both kinds share: the state, the object table, the GDI objects made from the logical
// ones, and drawing in logical coordinates.
class TPlayer
{
public:
  TPlayer(HDC DC, int W, int H) : DC(DC), OutW(W), OutH(H)
  {
    S.Pen.Kind = TObject::Pen;
    S.Brush.Kind = TObject::Brush;
    S.Brush.Color = 0xFFFFFF;
    S.Font.Kind = TObject::Font;
    S.Font.Log.lfHeight = 12;
    std::strcpy(S.Font.Log.lfFaceName, "DejaVu Sans");
  }
  virtual ~TPlayer()
  {
    if (FPen) DeleteObject(FPen);
    if (FBrush) DeleteObject(FBrush);
    if (FFont) DeleteObject(FFont);
  }

protected:
  // Logical coordinates to output pixels.
  virtual TXform Full() const = 0;

  TPt Map(double x, double y) const { return Full().Apply(x, y); }

  void Realise()
  {
    const TXform f = Full();
    const double scale = std::sqrt(std::fabs(f.A * f.D - f.B * f.C));
    if (FPen) DeleteObject(FPen);
    const int style = S.Pen.Style & PS_STYLE_MASK;
    // Pens and glyphs larger than the output draw nothing more, only more slowly.
    const long cap = 2L * std::max(OutW, OutH) + 16;
    const int width = S.Pen.Width <= 0 ? 1 : int(std::clamp(std::lround(S.Pen.Width * scale), 1L, cap));
    FPen = CreatePen(style > PS_INSIDEFRAME ? PS_SOLID : style, width, S.Pen.Color & 0xFFFFFF);
    SelectObject(DC, FPen);
    if (FBrush) DeleteObject(FBrush);
    if (S.Brush.Style == int(BS_NULL)) {
      LOGBRUSH lb;
      lb.lbStyle = BS_NULL;
      FBrush = CreateBrushIndirect(lb);
    } else if (S.Brush.Style == int(BS_HATCHED)) {
      FBrush = CreateHatchBrush(std::clamp(S.Brush.Hatch, 0, 5), S.Brush.Color & 0xFFFFFF);
    } else {
      FBrush = CreateSolidBrush(S.Brush.Color & 0xFFFFFF);
    }
    SelectObject(DC, FBrush);
    if (FFont) DeleteObject(FFont);
    LOGFONT lf = S.Font.Log;
    lf.lfHeight = int32_t(std::clamp(std::lround(lf.lfHeight * f.ScaleY()), -cap, cap));
    if (lf.lfHeight == 0) lf.lfHeight = -int32_t(std::clamp(std::lround(12 * f.ScaleY()), 1L, cap));
    lf.lfWidth = int32_t(std::clamp(std::lround(lf.lfWidth * f.ScaleX()), 0L, cap));
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    FFont = CreateFontIndirect(lf);
    SelectObject(DC, FFont);
    SetTextColor(DC, S.TextColor & 0xFFFFFF);
    SetBkColor(DC, S.BkColor & 0xFFFFFF);
    SetBkMode(DC, S.BkMode == TRANSPARENT ? TRANSPARENT : OPAQUE);
    SetPolyFillMode(DC, S.PolyFill == WINDING ? WINDING : ALTERNATE);
    SetROP2(DC, std::clamp(S.Rop2, 1, 16));
    SetTextAlign(DC, S.TextAlign & ~TA_UPDATECP);
    FDirty = false;
  }
  void Ready()
  {
    if (FDirty) Realise();
  }
  void Changed() { FDirty = true; }

  // Output points of logical ones, a path figure when a path is open.
  void Poly(const std::vector<TPt>& Logical, bool Closed)
  {
    if (Logical.empty()) return;
    std::vector<TPt> pts;
    pts.reserve(Logical.size());
    for (const TPt& p : Logical) pts.push_back(Map(p.X, p.Y));
    if (InPath) {
      Path.push_back({pts, Closed});
      return;
    }
    Ready();
    std::vector<TPoint> ip;
    for (const TPt& p : pts) ip.push_back(TPoint{Out(p.X), Out(p.Y)});
    if (Closed && ip.size() >= 2) {
      Polygon(DC, ip.data(), int(ip.size()));
    } else if (ip.size() >= 2) {
      Polyline(DC, ip.data(), int(ip.size()));
    }
  }

  void RectShape(double l, double t, double r, double b) { Poly({{l, t}, {r, t}, {r, b}, {l, b}}, true); }
  // A pattern blit: the rectangle filled with the brush, no outline.
  void PatRect(double x, double y, double w, double h)
  {
    const TObject pen = S.Pen;
    S.Pen.Style = PS_NULL;
    Changed();
    RectShape(x, y, x + w, y + h);
    S.Pen = pen;
    Changed();
  }

  // Points of an elliptic arc in the box, counter-clockwise (y down) from angle A0 over Sweep.
  static void ArcPoints(double l, double t, double r, double b, double A0, double Sweep, std::vector<TPt>& Out)
  {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    const double steps = (rx + ry) * std::fabs(Sweep) / 4 + 8;
    const int n = std::isfinite(steps) ? int(std::clamp(steps, 8.0, 720.0)) : 8;
    for (int i = 0; i <= n; i++) {
      const double a = A0 + Sweep * i / n;
      Out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
  }
  static double AngleOf(double l, double t, double r, double b, double x, double y)
  {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::max(1e-9, std::fabs(r - l) / 2), ry = std::max(1e-9, std::fabs(b - t) / 2);
    return std::atan2(-(y - cy) / ry, (x - cx) / rx);
  }
  void EllipseShape(double l, double t, double r, double b)
  {
    std::vector<TPt> p;
    ArcPoints(l, t, r, b, 0, 2 * kPi, p);
    p.pop_back();
    Poly(p, true);
  }
  // Kind 0 arc, 1 chord, 2 pie.
  void ArcShape(int Kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye)
  {
    const double a0 = AngleOf(l, t, r, b, xs, ys), a1 = AngleOf(l, t, r, b, xe, ye);
    double sweep = a1 - a0;
    if (sweep <= 0) sweep += 2 * kPi;
    std::vector<TPt> p;
    ArcPoints(l, t, r, b, a0, sweep, p);
    if (Kind == 2) p.push_back({(l + r) / 2, (t + b) / 2});
    Poly(p, Kind != 0);
  }
  void RoundRectShape(double l, double t, double r, double b, double w, double h)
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
  void LineTo(double x, double y)
  {
    Poly({{S.CurX, S.CurY}, {x, y}}, false);
    S.CurX = x, S.CurY = y;
  }

  void Text(double x, double y, const std::string& Str, uint32_t Options, const double* Rect)
  {
    Ready();
    if (S.TextAlign & TA_UPDATECP) x = S.CurX, y = S.CurY;
    const TPt p = Map(x, y);
    TRect r{};
    if (Rect) {
      const TPt a = Map(Rect[0], Rect[1]), b = Map(Rect[2], Rect[3]);
      r = TRect{Out(std::min(a.X, b.X)), Out(std::min(a.Y, b.Y)), Out(std::max(a.X, b.X)), Out(std::max(a.Y, b.Y))};
    }
    ExtTextOut(DC, Out(p.X), Out(p.Y), Options & (ETO_OPAQUE | ETO_CLIPPED), Rect ? &r : nullptr, Str);
  }

  // A packed DIB (header, colours, bits) drawn into the logical rectangle.
  void Dib(const uint8_t* Info, size_t InfoLen, const uint8_t* Bits, size_t BitsLen, double x, double y, double w,
           double h, int xs, int ys, int ws, int hs, uint32_t Rop)
  {
    if (InfoLen < 40 || IEGet32LE(Info) < 40 || IEGet32LE(Info) > InfoLen) return;
    const int32_t bw = int32_t(IEGet32LE(Info + 4)), bh = int32_t(IEGet32LE(Info + 8));
    const int bits = IEGet16LE(Info + 14);
    const uint32_t compression = IEGet32LE(Info + 16), used = IEGet32LE(Info + 32);
    if (bw <= 0 || bh == 0 || bh == INT32_MIN || bw > 65536 || std::abs(bh) > 65536) return;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return;
    const size_t colours = bits <= 8 ? (used && used < (1u << bits) ? used : (1u << bits)) : compression == 3 ? 3 : 0;
    const size_t head = IEGet32LE(Info);
    const size_t infoNeed = head + colours * 4;
    const int64_t rowLen = (int64_t(bw) * bits + 31) / 32 * 4;
    if (infoNeed > InfoLen || int64_t(BitsLen) < rowLen * std::abs(bh)) return;
    // An aligned copy of the header and colours, as the GDI layer reads a BITMAPINFO.
    std::vector<uint32_t> info((std::max(infoNeed, sizeof(BITMAPINFO)) + 3) / 4, 0);
    std::memcpy(info.data(), Info, infoNeed);
    if (bits <= 8) IEPut32LE(reinterpret_cast<uint8_t*>(info.data()) + 32, uint32_t(colours));
    const TPt a = Map(x, y), b = Map(x + w, y + h);
    Ready();
    StretchDIBits(DC, Out(a.X), Out(a.Y), Out(b.X) - Out(a.X), Out(b.Y) - Out(a.Y), xs, ys, ws, hs, Bits,
                  reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, Rop);
  }

  void ClipRect(double l, double t, double r, double b, bool Exclude)
  {
    const TPt a = Map(l, t), c = Map(r, b);
    const int x1 = Out(std::min(a.X, c.X)), y1 = Out(std::min(a.Y, c.Y)), x2 = Out(std::max(a.X, c.X)), y2 = Out(std::max(a.Y, c.Y));
    if (Exclude)
      ExcludeClipRect(DC, x1, y1, x2, y2);
    else
      IntersectClipRect(DC, x1, y1, x2, y2);
  }

  void SaveState()
  {
    if (Stack.size() >= 4096) return;
    Stack.push_back(S);
    SaveDC(DC);
  }
  void RestoreState(int Relative)
  {
    const int64_t depth = int64_t(Stack.size());
    const int n = int(std::min<int64_t>(Relative < 0 ? -int64_t(Relative) : depth - Relative + 1, depth));
    if (n <= 0) return;
    S = Stack[Stack.size() - size_t(n)];
    Stack.resize(Stack.size() - size_t(n));
    RestoreDC(DC, -n);
    Changed();
  }

  // ---- Paths (output coordinates) ----
  struct TFigure
  {
    std::vector<TPt> Points;
    bool Closed = false;
  };
  void FillPath(bool Fill, bool Stroke)
  {
    Ready();
    if (Fill) {
      HRGN all = nullptr;
      for (const TFigure& f : Path) {
        if (f.Points.size() < 3) continue;
        std::vector<TPoint> ip;
        for (const TPt& p : f.Points) ip.push_back(TPoint{Out(p.X), Out(p.Y)});
        HRGN r = CreatePolygonRgn(ip.data(), int(ip.size()), S.PolyFill == WINDING ? WINDING : ALTERNATE);
        if (!all) {
          all = r;
        } else {
          CombineRgn(all, all, r, S.PolyFill == WINDING ? RGN_OR : RGN_XOR);
          DeleteObject(r);
        }
      }
      if (all) {
        FillRgn(DC, all, FBrush);
        DeleteObject(all);
      }
    }
    if (Stroke) {
      for (const TFigure& f : Path) {
        std::vector<TPoint> ip;
        for (const TPt& p : f.Points) ip.push_back(TPoint{Out(p.X), Out(p.Y)});
        if (f.Closed && !ip.empty()) ip.push_back(ip.front());
        if (ip.size() >= 2) Polyline(DC, ip.data(), int(ip.size()));
      }
    }
    Path.clear();
  }

  HDC DC;
  int OutW, OutH;
  TState S;
  std::vector<TState> Stack;
  std::vector<TObject> Objects;
  bool InPath = false;
  std::vector<TFigure> Path;

private:
  HPEN FPen = nullptr;
  HBRUSH FBrush = nullptr;
  HFONT FFont = nullptr;
  bool FDirty = true;
};

// ---- WMF ----

class TWmfPlayer : public TPlayer
{
public:
  TWmfPlayer(const std::vector<uint8_t>& D, HDC DC, int W, int H) : TPlayer(DC, W, H), D(D) {}

  void Play()
  {
    size_t pos = 0;
    if (D.size() >= 22 && IEGet32LE(D.data()) == kPlaceableKey) {
      const int16_t l = int16_t(IEGet16LE(&D[6])), t = int16_t(IEGet16LE(&D[8])), r = int16_t(IEGet16LE(&D[10])),
                    b = int16_t(IEGet16LE(&D[12]));
      BoxX = l, BoxY = t, BoxW = r - l, BoxH = b - t;
      pos = 22;
    }
    if (pos + 18 > D.size()) return;
    const size_t objects = IEGet16LE(&D[pos + 10]);
    Objects.assign(std::min<size_t>(objects, 65535), TObject{});
    pos += size_t(IEGet16LE(&D[pos + 2])) * 2;
    while (pos + 6 <= D.size()) {
      const uint64_t words = IEGet32LE(&D[pos]);
      const uint16_t fn = IEGet16LE(&D[pos + 4]);
      if (words < 3 || words * 2 > D.size() - pos) return;
      if (fn == 0) return;
      P = &D[pos + 6];
      N = size_t(words - 3);
      Record(fn);
      pos += size_t(words) * 2;
    }
  }

private:
  TXform Full() const override
  {
    // The window (or, without one, the placeable box) fills the output.
    double ox = BoxX, oy = BoxY, ex = BoxW, ey = BoxH;
    if (S.WindowSet) ox = S.WinOrgX, oy = S.WinOrgY, ex = S.WinExtX, ey = S.WinExtY;
    if (ex == 0) ex = 1;
    if (ey == 0) ey = 1;
    TXform t;
    t.A = OutW / ex, t.D = OutH / ey, t.E = -ox * t.A, t.F = -oy * t.D;
    return t;
  }

  // Parameter word i as signed; 0 past the record.
  int W16(size_t i) const { return i < N ? int16_t(IEGet16LE(P + 2 * i)) : 0; }
  uint32_t U16(size_t i) const { return i < N ? IEGet16LE(P + 2 * i) : 0; }
  uint32_t U32(size_t i) const { return U16(i) | U16(i + 1) << 16; }

  std::vector<TPt> Points(size_t First, size_t Count) const
  {
    std::vector<TPt> p;
    if (First + Count * 2 > N) return p;
    for (size_t i = 0; i < Count; i++) p.push_back({double(W16(First + 2 * i)), double(W16(First + 2 * i + 1))});
    return p;
  }

  void AddObject(const TObject& o)
  {
    for (TObject& slot : Objects)
      if (slot.Kind == TObject::None) {
        slot = o;
        return;
      }
  }

  void Record(uint16_t fn)
  {
    switch (fn) {
    case 0x0201: S.BkColor = U32(0); Changed(); break;
    case 0x0102: S.BkMode = W16(0); Changed(); break;
    case 0x0103: S.MapMode = W16(0); break;
    case 0x0104: S.Rop2 = W16(0); Changed(); break;
    case 0x0106: S.PolyFill = W16(0); Changed(); break;
    case 0x0209: S.TextColor = U32(0); Changed(); break;
    case 0x012E: S.TextAlign = U16(0); Changed(); break;
    case 0x020B: S.WinOrgY = W16(0), S.WinOrgX = W16(1), S.WindowSet = true; Changed(); break;
    case 0x020C: S.WinExtY = W16(0), S.WinExtX = W16(1), S.WindowSet = true; Changed(); break;
    case 0x020F: S.WinOrgY += W16(0), S.WinOrgX += W16(1); Changed(); break;
    case 0x0410:
      if (W16(0) && W16(2)) S.WinExtY = S.WinExtY * W16(1) / W16(0), S.WinExtX = S.WinExtX * W16(3) / W16(2);
      Changed();
      break;
    case 0x0214: S.CurY = W16(0), S.CurX = W16(1); break;
    case 0x0213: LineTo(W16(1), W16(0)); break;
    case 0x041B: RectShape(W16(3), W16(2), W16(1), W16(0)); break;
    case 0x061C: RoundRectShape(W16(5), W16(4), W16(3), W16(2), W16(1), W16(0)); break;
    case 0x0418: EllipseShape(W16(3), W16(2), W16(1), W16(0)); break;
    case 0x0817:
    case 0x0830:
    case 0x081A:
      ArcShape(fn == 0x0817 ? 0 : fn == 0x0830 ? 1 : 2, W16(7), W16(6), W16(5), W16(4), W16(3), W16(2), W16(1), W16(0));
      break;
    case 0x0324: Poly(Points(1, U16(0)), true); break;
    case 0x0325: Poly(Points(1, U16(0)), false); break;
    case 0x0538: PolyPolygon(); break;
    case 0x041F: SetPixelAt(W16(3), W16(2), U32(0)); break;
    case 0x0521: TextOutRecord(); break;
    case 0x0A32: ExtTextOutRecord(); break;
    case 0x02FA: {
      TObject o;
      o.Kind = TObject::Pen, o.Style = int(U16(0)), o.Width = W16(1), o.Color = U32(3);
      AddObject(o);
      break;
    }
    case 0x02FC: {
      TObject o;
      o.Kind = TObject::Brush, o.Style = int(U16(0)), o.Color = U32(1), o.Hatch = int(U16(3));
      if (o.Style != int(BS_NULL) && o.Style != int(BS_HATCHED)) o.Style = int(BS_SOLID);
      AddObject(o);
      break;
    }
    case 0x02FB: FontRecord(); break;
    case 0x0142:  // a pattern brush from a DIB: drawn as a mid gray
    case 0x01F9: {
      TObject o;
      o.Kind = TObject::Brush, o.Color = 0x808080;
      AddObject(o);
      break;
    }
    case 0x00F7:
    case 0x06FF: {
      TObject o;
      o.Kind = TObject::Other;
      AddObject(o);
      break;
    }
    case 0x012D: {
      const size_t i = U16(0);
      if (i >= Objects.size()) break;
      const TObject& o = Objects[i];
      if (o.Kind == TObject::Pen) S.Pen = o;
      if (o.Kind == TObject::Brush) S.Brush = o;
      if (o.Kind == TObject::Font) S.Font = o;
      Changed();
      break;
    }
    case 0x01F0:
      if (U16(0) < Objects.size()) Objects[U16(0)] = TObject{};
      break;
    case 0x001E: SaveState(); break;
    case 0x0127: RestoreState(W16(0)); break;
    case 0x0416: ClipRect(W16(3), W16(2), W16(1), W16(0), false); break;
    case 0x0415: ClipRect(W16(3), W16(2), W16(1), W16(0), true); break;
    case 0x0F43:  // StretchDIB: rop, usage, source h, w, y, x, dest h, w, y, x, DIB
      DibAt(22, W16(10), W16(9), W16(8), W16(7), W16(6), W16(5), W16(4), W16(3));
      break;
    case 0x0B41:  // DIBStretchBlt: rop, source h, w, y, x, dest h, w, y, x, DIB
      DibAt(20, W16(9), W16(8), W16(7), W16(6), W16(5), W16(4), W16(3), W16(2));
      break;
    case 0x0940:  // DIBBitBlt: rop, source y, x, h, w, dest y, x, DIB
      DibAt(16, W16(7), W16(6), W16(5), W16(4), W16(3), W16(2), W16(5), W16(4));
      break;
    case 0x061D: PatRect(W16(5), W16(4), W16(3), W16(2)); break;  // PatBlt: rop, h, w, y, x
    default: break;
    }
  }

  // A DIB at byte Off of the record, drawn from the source rectangle into the destination.
  void DibAt(size_t Off, double xd, double yd, double wd, double hd, int xs, int ys, int ws, int hs)
  {
    if (2 * N < Off + 40) return;
    const uint8_t* info = P + Off;
    const size_t len = 2 * N - Off;
    const uint32_t head = IEGet32LE(info);
    const int bits = IEGet16LE(info + 14);
    const uint32_t used = IEGet32LE(info + 32), compression = IEGet32LE(info + 16);
    const size_t colours = bits <= 8 ? (used && used < (1u << bits) ? used : (1u << bits)) : compression == 3 ? 3 : 0;
    const size_t infoLen = size_t(head) + colours * 4;
    if (head < 40 || infoLen > len) return;
    Dib(info, infoLen, info + infoLen, len - infoLen, xd, yd, wd, hd, xs, ys, ws, hs, U32(0));
  }

  void PolyPolygon()
  {
    const size_t n = U16(0);
    if (n == 0 || 1 + n > N) return;
    size_t at = 1 + n;
    for (size_t k = 0; k < n; k++) {
      const size_t c = U16(1 + k);
      if (at + 2 * c > N) return;
      Poly(Points(at, c), true);
      at += 2 * c;
    }
  }

  void SetPixelAt(double x, double y, COLORREF c)
  {
    const TPt p = Map(x, y);
    SetPixel(DC, Out(p.X), Out(p.Y), c & 0xFFFFFF);
  }

  void TextOutRecord()
  {
    const size_t len = U16(0), words = (len + 1) / 2;
    if (1 + words + 2 > N) return;
    Text(W16(1 + words + 1), W16(1 + words), FromAnsi(P + 2, len), 0, nullptr);
  }

  void ExtTextOutRecord()
  {
    const size_t len = U16(2);
    const uint32_t opt = U16(3);
    size_t at = 4;
    double rect[4];
    const bool hasRect = opt & (ETO_OPAQUE | ETO_CLIPPED);
    if (hasRect) {
      if (at + 4 > N) return;
      for (int i = 0; i < 4; i++) rect[i] = W16(at + size_t(i));
      at += 4;
    }
    if (at + (len + 1) / 2 > N) return;
    Text(W16(1), W16(0), FromAnsi(P + 2 * at, len), opt, hasRect ? rect : nullptr);
  }

  void FontRecord()
  {
    TObject o;
    o.Kind = TObject::Font;
    LOGFONT& f = o.Log;
    f.lfHeight = W16(0), f.lfWidth = W16(1), f.lfEscapement = W16(2), f.lfOrientation = W16(3), f.lfWeight = W16(4);
    if (N >= 9) {
      const uint8_t* b = P + 10;
      f.lfItalic = b[0], f.lfUnderline = b[1], f.lfStrikeOut = b[2], f.lfCharSet = b[3];
      f.lfQuality = b[6], f.lfPitchAndFamily = b[7];
      const size_t room = std::min<size_t>(LF_FACESIZE - 1, 2 * N - 18);
      const std::string face = FromAnsi(P + 18, room);
      std::strncpy(f.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    }
    AddObject(o);
  }

  const std::vector<uint8_t>& D;
  const uint8_t* P = nullptr;
  size_t N = 0;
  double BoxX = 0, BoxY = 0, BoxW = 1, BoxH = 1;
};

// ---- EMF ----

class TEmfPlayer : public TPlayer
{
public:
  TEmfPlayer(const std::vector<uint8_t>& D, HDC DC, int W, int H) : TPlayer(DC, W, H), D(D) {}

  void Play()
  {
    if (D.size() < 88) return;
    for (int i = 0; i < 4; i++) Bounds[i] = int32_t(IEGet32LE(&D[8 + 4 * i])), Frame[i] = int32_t(IEGet32LE(&D[24 + 4 * i]));
    Objects.assign(std::min<size_t>(IEGet16LE(&D[56]), 65535), TObject{});
    DevX = int32_t(IEGet32LE(&D[72])), DevY = int32_t(IEGet32LE(&D[76]));
    MmX = int32_t(IEGet32LE(&D[80])), MmY = int32_t(IEGet32LE(&D[84]));
    if (DevX <= 0 || DevY <= 0 || MmX <= 0 || MmY <= 0) DevX = DevY = 96, MmX = MmY = 25;  // about 96 per inch
    size_t pos = 0;
    while (pos + 8 <= D.size()) {
      const uint32_t type = IEGet32LE(&D[pos]), size = IEGet32LE(&D[pos + 4]);
      if (size < 8 || size % 4 != 0 || size > D.size() - pos) return;
      if (type == 14) return;
      R = &D[pos];
      N = size;
      Record(type);
      pos += size;
    }
  }

private:
  TXform Full() const override
  {
    // Page space to the reference device.
    TXform page;
    const double pxmmX = double(DevX) / MmX, pxmmY = double(DevY) / MmY;
    double sx = 1, sy = 1;
    switch (S.MapMode) {
    case 2: sx = pxmmX / 10, sy = -pxmmY / 10; break;
    case 3: sx = pxmmX / 100, sy = -pxmmY / 100; break;
    case 4: sx = pxmmX * 0.254, sy = -pxmmY * 0.254; break;
    case 5: sx = pxmmX * 0.0254, sy = -pxmmY * 0.0254; break;
    case 6: sx = pxmmX * 25.4 / 1440, sy = -pxmmY * 25.4 / 1440; break;
    case 7:
    case 8:
      sx = S.WinExtX ? S.VpExtX / S.WinExtX : 1, sy = S.WinExtY ? S.VpExtY / S.WinExtY : 1;
      if (S.MapMode == 7) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = sx < 0 ? -m : m, sy = sy < 0 ? -m : m;
      }
      break;
    default: break;
    }
    page.A = sx, page.D = sy, page.E = S.VpOrgX - S.WinOrgX * sx, page.F = S.VpOrgY - S.WinOrgY * sy;
    // The reference device to the output: through the frame (0.01 mm), or the bounds without one.
    TXform dev;
    const double fw = double(Frame[2]) - Frame[0], fh = double(Frame[3]) - Frame[1];
    if (fw > 0 && fh > 0) {
      dev.A = 100.0 * MmX / DevX * OutW / fw, dev.D = 100.0 * MmY / DevY * OutH / fh;
      dev.E = -double(Frame[0]) * OutW / fw, dev.F = -double(Frame[1]) * OutH / fh;
    } else {
      const double bw = std::max(1.0, double(Bounds[2]) - Bounds[0] + 1), bh = std::max(1.0, double(Bounds[3]) - Bounds[1] + 1);
      dev.A = OutW / bw, dev.D = OutH / bh, dev.E = -double(Bounds[0]) * dev.A, dev.F = -double(Bounds[1]) * dev.D;
    }
    return S.World.Then(page).Then(dev);
  }

  // Field helpers over the record (offsets from its start); 0 past its end.
  int32_t I32(size_t off) const { return off + 4 <= N ? int32_t(IEGet32LE(R + off)) : 0; }
  uint32_t U32(size_t off) const { return uint32_t(I32(off)); }
  int16_t I16(size_t off) const { return off + 2 <= N ? int16_t(IEGet16LE(R + off)) : 0; }
  float F32(size_t off) const
  {
    const uint32_t u = U32(off);
    float f;
    std::memcpy(&f, &u, 4);
    return std::isfinite(f) ? f : 0.0f;
  }

  // Count points at Off, 16 or 32 bits a coordinate.
  std::vector<TPt> Points(size_t Off, size_t Count, bool Short) const
  {
    std::vector<TPt> p;
    const size_t each = Short ? 4 : 8;
    if (Count > (N - std::min(N, Off)) / each) return p;
    for (size_t i = 0; i < Count; i++) {
      const size_t o = Off + i * each;
      p.push_back(Short ? TPt{double(I16(o)), double(I16(o + 2))} : TPt{double(I32(o)), double(I32(o + 4))});
    }
    return p;
  }

  // Cubic Bézier segments from the current point (To) or from the first point.
  std::vector<TPt> Flatten(const std::vector<TPt>& In, bool To)
  {
    std::vector<TPt> out;
    TPt p0 = To ? TPt{S.CurX, S.CurY} : (In.empty() ? TPt{} : In[0]);
    out.push_back(p0);
    for (size_t i = To ? 0 : 1; i + 3 <= In.size(); i += 3) {
      const TPt &c1 = In[i], &c2 = In[i + 1], &e = In[i + 2];
      for (int k = 1; k <= 16; k++) {
        const double t = k / 16.0, u = 1 - t;
        out.push_back({u * u * u * p0.X + 3 * u * u * t * c1.X + 3 * u * t * t * c2.X + t * t * t * e.X,
                       u * u * u * p0.Y + 3 * u * u * t * c1.Y + 3 * u * t * t * c2.Y + t * t * t * e.Y});
      }
      p0 = e;
    }
    return out;
  }

  void SetCurrent(const std::vector<TPt>& p)
  {
    if (!p.empty()) S.CurX = p.back().X, S.CurY = p.back().Y;
  }

  // Lines and curves continuing the current point; inside a path they extend the open figure.
  void PolyTo(std::vector<TPt> Pts, bool Bezier)
  {
    if (Pts.empty()) return;
    std::vector<TPt> line = Bezier ? Flatten(Pts, true) : Pts;
    if (!Bezier) line.insert(line.begin(), TPt{S.CurX, S.CurY});
    SetCurrent(Bezier ? std::vector<TPt>{Pts.back()} : Pts);
    if (InPath && !Path.empty() && !Path.back().Closed && !FigureStart) {
      for (size_t i = 1; i < line.size(); i++) Path.back().Points.push_back(Map(line[i].X, line[i].Y));
      return;
    }
    FigureStart = false;
    Poly(line, false);
  }

  void PolyPoly(bool Short, bool Closed)
  {
    const size_t n = U32(24), total = U32(28);
    if (n == 0 || n > (N - 32) / 4) return;
    size_t at = 32 + 4 * n;
    const size_t each = Short ? 4 : 8;
    if (total > (N - std::min(N, at)) / each) return;
    for (size_t k = 0; k < n; k++) {
      const size_t c = U32(32 + 4 * k);
      std::vector<TPt> p = Points(at, c, Short);
      if (p.size() != c) return;
      Poly(p, Closed);
      at += c * each;
    }
  }

  void Record(uint32_t type)
  {
    switch (type) {
    case 2: case 85: {  // PolyBezier
      const bool s = type == 85;
      Poly(Flatten(Points(28, U32(24), s), false), false);
      break;
    }
    case 3: case 86: Poly(Points(28, U32(24), type == 86), true); break;
    case 4: case 87: Poly(Points(28, U32(24), type == 87), false); break;
    case 5: case 88: PolyTo(Points(28, U32(24), type == 88), true); break;
    case 6: case 89: PolyTo(Points(28, U32(24), type == 89), false); break;
    case 7: case 90: PolyPoly(type == 90, false); break;
    case 8: case 91: PolyPoly(type == 91, true); break;
    case 9: S.WinExtX = I32(8), S.WinExtY = I32(12); Changed(); break;
    case 10: S.WinOrgX = I32(8), S.WinOrgY = I32(12); Changed(); break;
    case 11: S.VpExtX = I32(8), S.VpExtY = I32(12); Changed(); break;
    case 12: S.VpOrgX = I32(8), S.VpOrgY = I32(12); Changed(); break;
    case 15: {
      const TPt p = Map(I32(8), I32(12));
      SetPixel(DC, Out(p.X), Out(p.Y), U32(16) & 0xFFFFFF);
      break;
    }
    case 17: S.MapMode = I32(8); Changed(); break;
    case 18: S.BkMode = I32(8); Changed(); break;
    case 19: S.PolyFill = I32(8); Changed(); break;
    case 20: S.Rop2 = I32(8); Changed(); break;
    case 22: S.TextAlign = U32(8); Changed(); break;
    case 24: S.TextColor = U32(8); Changed(); break;
    case 25: S.BkColor = U32(8); Changed(); break;
    case 27:
      S.CurX = I32(8), S.CurY = I32(12);
      if (InPath) FigureStart = true;
      break;
    case 29: ClipRect(I32(8), I32(12), I32(16), I32(20), true); break;
    case 30: ClipRect(I32(8), I32(12), I32(16), I32(20), false); break;
    case 33: SaveState(); break;
    case 34: RestoreState(I32(8)); break;
    case 35: S.World = XformAt(8); Changed(); break;
    case 36: {
      const TXform x = XformAt(8);
      switch (U32(32)) {
      case 1: S.World = TXform{}; break;
      case 2: S.World = x.Then(S.World); break;
      case 3: S.World = S.World.Then(x); break;
      case 4: S.World = x; break;
      default: break;
      }
      Changed();
      break;
    }
    case 37: Select(U32(8)); break;
    case 38: {  // CreatePen: index, style, width (x, y), colour
      TObject o;
      o.Kind = TObject::Pen, o.Style = I32(12), o.Width = I32(16), o.Color = U32(24);
      Store(U32(8), o);
      break;
    }
    case 95: {  // ExtCreatePen: index, bitmap offsets, style, width, brush style, colour, hatch
      TObject o;
      o.Kind = TObject::Pen, o.Style = I32(28), o.Width = (I32(28) & PS_GEOMETRIC) ? I32(32) : 0, o.Color = U32(40);
      if (U32(36) == BS_NULL) o.Style = PS_NULL;
      Store(U32(8), o);
      break;
    }
    case 39: {  // CreateBrushIndirect: index, style, colour, hatch
      TObject o;
      o.Kind = TObject::Brush, o.Style = I32(12), o.Color = U32(16), o.Hatch = I32(20);
      if (o.Style != int(BS_NULL) && o.Style != int(BS_HATCHED)) o.Style = int(BS_SOLID);
      Store(U32(8), o);
      break;
    }
    case 93: case 94: {  // pattern brushes: a mid gray
      TObject o;
      o.Kind = TObject::Brush, o.Color = 0x808080;
      Store(U32(8), o);
      break;
    }
    case 82: FontRecord(); break;
    case 40:
      if (U32(8) < Objects.size()) Objects[U32(8)] = TObject{};
      break;
    case 42: EllipseShape(I32(8), I32(12), I32(16), I32(20)); break;
    case 43: RectShape(I32(8), I32(12), I32(16), I32(20)); break;
    case 44: RoundRectShape(I32(8), I32(12), I32(16), I32(20), I32(24), I32(28)); break;
    case 45: case 46: case 47:
      ArcShape(type == 45 ? 0 : type == 46 ? 1 : 2, I32(8), I32(12), I32(16), I32(20), I32(24), I32(28), I32(32), I32(36));
      break;
    case 54:
      if (InPath && !FigureStart && !Path.empty() && !Path.back().Closed) {
        Path.back().Points.push_back(Map(I32(8), I32(12)));
        S.CurX = I32(8), S.CurY = I32(12);
      } else {
        FigureStart = false;
        LineTo(I32(8), I32(12));
      }
      break;
    case 59: InPath = true, Path.clear(), FigureStart = true; break;
    case 60: InPath = false; break;
    case 61:
      if (!Path.empty()) Path.back().Closed = true;
      FigureStart = true;
      break;
    case 62: FillPath(true, false); break;
    case 63: FillPath(true, true); break;
    case 64: FillPath(false, true); break;
    case 68: InPath = false, Path.clear(); break;
    case 84: ExtTextOutW(); break;
    case 81: StretchDIBitsRecord(); break;
    case 76: case 77: BitBltRecord(type == 77); break;
    default: break;
    }
  }

  TXform XformAt(size_t off) const
  {
    return TXform{F32(off), F32(off + 4), F32(off + 8), F32(off + 12), F32(off + 16), F32(off + 20)};
  }

  void Store(uint32_t Index, const TObject& o)
  {
    if (Index < Objects.size()) Objects[Index] = o;
  }

  void Select(uint32_t Index)
  {
    if (Index & 0x80000000u) {
      const uint32_t k = Index & 0x7FFFFFFF;
      TObject o;
      if (k <= 5) {
        static const COLORREF greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
        o.Kind = TObject::Brush, o.Style = k == 5 ? int(BS_NULL) : int(BS_SOLID), o.Color = k < 5 ? greys[k] : 0;
        S.Brush = o;
      } else if (k <= 8) {
        o.Kind = TObject::Pen, o.Style = k == 8 ? PS_NULL : PS_SOLID, o.Color = k == 6 ? 0xFFFFFF : 0;
        S.Pen = o;
      }
      Changed();
      return;
    }
    if (Index >= Objects.size()) return;
    const TObject& o = Objects[Index];
    if (o.Kind == TObject::Pen) S.Pen = o;
    if (o.Kind == TObject::Brush) S.Brush = o;
    if (o.Kind == TObject::Font) S.Font = o;
    Changed();
  }

  void FontRecord()
  {
    if (N < 12 + 28 + 64) return;
    TObject o;
    o.Kind = TObject::Font;
    LOGFONT& f = o.Log;
    f.lfHeight = I32(12), f.lfWidth = I32(16), f.lfEscapement = I32(20), f.lfOrientation = I32(24), f.lfWeight = I32(28);
    const uint8_t* b = R + 32;
    f.lfItalic = b[0], f.lfUnderline = b[1], f.lfStrikeOut = b[2], f.lfCharSet = b[3];
    f.lfQuality = b[6], f.lfPitchAndFamily = b[7];
    const std::string face = FromUtf16(R + 40, 32);
    std::strncpy(f.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    Store(U32(8), o);
  }

  void ExtTextOutW()
  {
    // bounds, graphics mode, x and y scale, then the text: reference point, count, string offset,
    // options, rectangle, offset of the advances.
    const size_t t = 36;
    const size_t count = U32(t + 8), off = U32(t + 12);
    const uint32_t opt = U32(t + 16);
    if (off > N || count > (N - off) / 2) return;
    double rect[4] = {double(I32(t + 20)), double(I32(t + 24)), double(I32(t + 28)), double(I32(t + 32))};
    Text(I32(t), I32(t + 4), FromUtf16(R + off, count), opt, (opt & (ETO_OPAQUE | ETO_CLIPPED)) ? rect : nullptr);
  }

  // A DIB given by offsets into the record.
  bool DibAt(size_t InfoOff, size_t InfoLen, size_t BitsOff, size_t BitsLen, const uint8_t*& Info, const uint8_t*& Bits) const
  {
    if (InfoLen == 0 || InfoOff > N || InfoLen > N - InfoOff || BitsOff > N || BitsLen > N - BitsOff) return false;
    Info = R + InfoOff, Bits = R + BitsOff;
    return true;
  }

  void StretchDIBitsRecord()
  {
    // bounds, x/y dest, x/y source, cx/cy source, bmi offset and size, bits offset and size,
    // usage, rop, cx/cy dest.
    const uint8_t *info, *bits;
    if (!DibAt(U32(48), U32(52), U32(56), U32(60), info, bits)) return;
    Dib(info, U32(52), bits, U32(60), I32(24), I32(28), I32(72), I32(76), I32(32), I32(36), I32(40), I32(44), U32(68));
  }

  void BitBltRecord(bool Stretch)
  {
    // bounds, x/y/cx/cy dest, rop, x/y source, transform, background, usage, bmi offset and size,
    // bits offset and size, [cx/cy source].
    const double x = I32(24), y = I32(28), w = I32(32), h = I32(36);
    const uint8_t *info, *bits;
    if (!DibAt(U32(84), U32(88), U32(92), U32(96), info, bits)) {
      PatRect(x, y, w, h);  // no source: a pattern blit with the brush
      return;
    }
    const int sw = Stretch ? I32(100) : int(w), sh = Stretch ? I32(104) : int(h);
    Dib(info, U32(88), bits, U32(96), x, y, w, h, I32(44), I32(48), sw, sh, U32(40));
  }

  const std::vector<uint8_t>& D;
  const uint8_t* R = nullptr;
  size_t N = 0;
  int32_t Bounds[4] = {}, Frame[4] = {};
  int32_t DevX = 96, DevY = 96, MmX = 25, MmY = 25;
  bool FigureStart = true;
};

}  // namespace

bool IELoadMetafile(TStream* Stream, TIEMetafile& M, std::string& Error)
{
  M = TIEMetafile{};
  const int64_t size = Stream->Size() - Stream->Position();
  if (size < 18 || size > kMaxMetafile) {
    Error = "Metafile: " + std::to_string(size) + " bytes is no metafile";
    return false;
  }
  M.Data.resize(size_t(size));
  if (Stream->Read(M.Data.data(), size) != size) {
    Error = "Metafile: the stream ends early";
    return false;
  }
  const std::vector<uint8_t>& d = M.Data;
  if (d.size() >= 88 && IEGet32LE(d.data()) == 1 && IEGet32LE(&d[40]) == kEmfSignature) {
    M.Enhanced = true;
    const double fw = int32_t(IEGet32LE(&d[32])) - double(int32_t(IEGet32LE(&d[24])));
    const double fh = int32_t(IEGet32LE(&d[36])) - double(int32_t(IEGet32LE(&d[28])));
    M.Width = fw > 0 ? int(std::min(1e7, std::round(fw * 96 / 2540))) : 0;
    M.Height = fh > 0 ? int(std::min(1e7, std::round(fh * 96 / 2540))) : 0;
    return true;
  }
  size_t pos = 0;
  if (d.size() >= 22 + 18 && IEGet32LE(d.data()) == kPlaceableKey) {
    const int w = std::abs(int16_t(IEGet16LE(&d[10])) - int16_t(IEGet16LE(&d[6])));
    const int h = std::abs(int16_t(IEGet16LE(&d[12])) - int16_t(IEGet16LE(&d[8])));
    const int inch = IEGet16LE(&d[14]) ? IEGet16LE(&d[14]) : 1440;
    M.Width = int(std::lround(double(w) * 96 / inch));
    M.Height = int(std::lround(double(h) * 96 / inch));
    pos = 22;
  }
  if (pos + 18 > d.size() || IEGet16LE(&d[pos]) > 2 || IEGet16LE(&d[pos + 2]) != 9) {
    Error = "Metafile: the header is neither a Windows nor an enhanced metafile header";
    return false;
  }
  if (pos == 0) {
    // Without the placeable header the size is the first window extent.
    size_t p = 18;
    while (p + 6 <= d.size()) {
      const uint64_t words = IEGet32LE(&d[p]);
      const uint16_t fn = IEGet16LE(&d[p + 4]);
      if (words < 3 || words * 2 > d.size() - p || fn == 0) break;
      if (fn == 0x020C && words >= 5) {
        M.Height = std::abs(int16_t(IEGet16LE(&d[p + 6])));
        M.Width = std::abs(int16_t(IEGet16LE(&d[p + 8])));
        break;
      }
      p += size_t(words) * 2;
    }
  }
  return true;
}

void IEPlayMetafile(const TIEMetafile& M, HDC DC, int Width, int Height)
{
  if (Width <= 0 || Height <= 0) return;
  const int saved = SaveDC(DC);
  if (M.Enhanced) {
    TEmfPlayer(M.Data, DC, Width, Height).Play();
  } else {
    TWmfPlayer(M.Data, DC, Width, Height).Play();
  }
  RestoreDC(DC, saved);
}
