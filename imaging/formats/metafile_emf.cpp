// The EMF record player: TEmfPlayer walks the 32-bit records of an enhanced metafile, with the
// EMF+ records carried in its comments, and plays them through the shared TPlayer base of
// metafileplay.h: world transforms, objects, paths, clipping, text, bitmaps and the EMF+
// graphics state.
#include "imaging/formats/metafileplay.h"

namespace metafileplay {

class TEmfPlayer : public TPlayer
{
public:
  TEmfPlayer(const std::vector<uint8_t>& D, HDC DC, int W, int H) : TPlayer(DC, W, H), D(D) {}
  ~TEmfPlayer() override { FreePlusStack(); }

  void Play()
  {
    if (D.size() < 88) return;
    for (int i = 0; i < 4; i++)
      Bounds[i] = int32_t(IEGet32LE(&D[8 + 4 * i])), Frame[i] = int32_t(IEGet32LE(&D[24 + 4 * i]));
    Objects.Reset(std::min<size_t>(IEGet16LE(&D[56]), 65535));
    DevX = int32_t(IEGet32LE(&D[72])), DevY = int32_t(IEGet32LE(&D[76]));
    MmX = int32_t(IEGet32LE(&D[80])), MmY = int32_t(IEGet32LE(&D[84]));
    if (DevX <= 0 || DevY <= 0 || MmX <= 0 || MmY <= 0) DevX = DevY = 96, MmX = MmY = 25; // about 96 per inch
    size_t pos = 0;
    SetWorkBudget(D.size());
    while (pos + 8 <= D.size() && !Spent()) {
      const uint32_t type = IEGet32LE(&D[pos]), size = IEGet32LE(&D[pos + 4]);
      if (size < 8 || size % 4 != 0 || size > D.size() - pos) return;
      if (type == 14) return;
      R = &D[pos];
      N = size;
      // In an EMF+ only file the EMF records draw only where the EMF+ records hand over.
      if (type == 70)
        Comment();
      else if (GdiOn || type == 1)
        Record(type);
      pos += size;
    }
  }

private:
  // ---- EMF+: GDI+ records carried in comments ----
  // A dual file draws the same picture with its EMF records, so its EMF+ records are skipped.
  // An EMF+ only file is drawn from them, and its EMF records only where a GetDC record hands
  // the drawing back to them.
  enum class TPlusMode
  {
    None,
    Dual,
    Only
  };
  TPlusMode PlusMode = TPlusMode::None;
  bool GdiOn = true;
  bool PlusActive = false; // Full() maps EMF+ world coordinates
  TXform PlusWorld;
  int PageUnit = 2;
  double PageScale = 1, PlusDpiX = 96, PlusDpiY = 96;
  // An image object decoded once: top-down 32-bit pixels and, where some are less than half
  // opaque, the mask of those (white) with the pixels there black.
  struct TPlusPicture
  {
    int W = 0, H = 0;
    std::vector<uint8_t> Bgra, Mask;
  };
  struct TPlusObject
  {
    int Type = 0;
    std::vector<uint8_t> Data;
    std::shared_ptr<const TPlusPicture> Picture; // images, once drawn (empty when unusable)
  };
  TPlusObject PlusObjects[64];
  int ContId = -1;
  uint64_t ContTotal = 0;
  struct TPlusSaved
  {
    uint32_t Id;
    TXform World;
    int Unit;
    double Scale;
    HRGN Clip; // null: no clip of the picture's own
  };
  std::vector<TPlusSaved> PlusStack;
  static constexpr size_t kMaxPlusObject = size_t(1) << 26;

  void FreePlusStack()
  {
    for (TPlusSaved& s : PlusStack)
      if (s.Clip) DeleteObject(s.Clip);
    PlusStack.clear();
  }

  // Pixels of the device per unit: world and display units count as pixels.
  double UnitPixels(int Unit, bool Y) const
  {
    const double dpi = Y ? PlusDpiY : PlusDpiX;
    switch (Unit) {
    case 3:
      return dpi / 72;
    case 4:
      return dpi;
    case 5:
      return dpi / 300;
    case 6:
      return dpi / 25.4;
    default:
      return 1;
    }
  }
  TXform PlusFull() const
  {
    TXform page;
    page.A = UnitPixels(PageUnit, false) * PageScale, page.D = UnitPixels(PageUnit, true) * PageScale;
    return PlusWorld.Then(page).Then(DeviceToOutput());
  }

  // The comment: identifier, then EMF+ records of type, flags, size and data size.
  void Comment()
  {
    if (N < 16 || U32(12) != 0x2B464D45u) return; // "EMF+"
    const size_t end = 12 + std::min<size_t>(U32(8), N - 12);
    if (PlusMode == TPlusMode::Dual) return;
    if (PlusMode == TPlusMode::Only) GdiOn = false;
    size_t at = 16;
    while (at + 12 <= end && !Spent()) {
      const uint16_t type = I16(at), flags = uint16_t(I16(at + 2));
      const size_t size = U32(at + 4), dataSize = U32(at + 8);
      if (size < 12 || size > end - at || dataSize > size - 12) return;
      if (PlusMode == TPlusMode::None) {
        // The first record is the header: version, flags, dots per inch.
        if (type != 0x4001) return;
        PlusMode = flags & 1 ? TPlusMode::Dual : TPlusMode::Only;
        if (PlusMode == TPlusMode::Dual) return;
        GdiOn = false;
        const double dx = dataSize >= 16 ? U32(at + 20) : 96, dy = dataSize >= 16 ? U32(at + 24) : 96;
        PlusDpiX = dx >= 1 && dx <= 10000 ? dx : 96, PlusDpiY = dy >= 1 && dy <= 10000 ? dy : 96;
      } else {
        PlusActive = true;
        PlusRecord(type, flags, R + at + 12, dataSize);
        PlusActive = false;
      }
      at += size;
    }
  }

  // Little-endian fields of an EMF+ record's data; 0 past its end.
  struct TData
  {
    const uint8_t* P;
    size_t N;
    uint32_t U(size_t o) const { return o + 4 <= N ? IEGet32LE(P + o) : 0; }
    int16_t S(size_t o) const { return o + 2 <= N ? int16_t(IEGet16LE(P + o)) : 0; }
    double F(size_t o) const
    {
      const uint32_t u = U(o);
      float f;
      std::memcpy(&f, &u, 4);
      return std::isfinite(f) ? double(std::clamp(f, -1e9f, 1e9f)) : 0.0;
    }
  };

  // Count points at Off: relative (packed integers), 16-bit integers or floats.
  static std::vector<TPt> PlusPoints(const TData& d, size_t Off, size_t Count, uint16_t Flags)
  {
    std::vector<TPt> p;
    if (Flags & 0x0800) {
      // Each coordinate one byte (7 bits signed) or two (15 bits signed), from the last point.
      double x = 0, y = 0;
      size_t at = Off;
      auto next = [&](double& v) {
        if (at >= d.N) return false;
        const uint8_t b = d.P[at];
        if (!(b & 0x80)) {
          v = int8_t(uint8_t(b << 1)) >> 1, at += 1;
          return true;
        }
        if (at + 1 >= d.N) return false;
        v = int16_t(uint16_t(((b & 0x7F) << 8 | d.P[at + 1]) << 1)) >> 1, at += 2;
        return true;
      };
      for (size_t i = 0; i < Count; i++) {
        double dx, dy;
        if (!next(dx) || !next(dy)) return {};
        x += dx, y += dy;
        p.push_back({x, y});
      }
      return p;
    }
    const size_t each = Flags & 0x4000 ? 4 : 8;
    if (Off > d.N || Count > (d.N - Off) / each) return p;
    for (size_t i = 0; i < Count; i++) {
      const size_t o = Off + i * each;
      p.push_back(each == 4 ? TPt{double(d.S(o)), double(d.S(o + 2))} : TPt{d.F(o), d.F(o + 4)});
    }
    return p;
  }
  // A rectangle (x, y, width, height) at Off as 16-bit integers or floats.
  static void PlusRect(const TData& d, size_t Off, bool Short, double r[4])
  {
    for (int i = 0; i < 4; i++)
      r[i] = Short ? double(d.S(Off + 2 * size_t(i))) : d.F(Off + 4 * size_t(i));
  }

  static COLORREF Argb(uint32_t c) { return RGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

  // A brush object's data (version, type, ...) as a GDI brush; transparent colours draw nothing,
  // gradients their middle colour, textures a mid gray.
  TObject PlusBrushData(const TData& d) const
  {
    TObject o;
    o.Kind = TObject::Brush;
    auto solid = [&](uint32_t c) {
      o.Style = (c >> 24) == 0 ? int(BS_NULL) : int(BS_SOLID), o.Color = Argb(c);
    };
    switch (d.U(4)) {
    case 0:
      solid(d.U(8));
      break;
    case 1: {
      const uint32_t style = d.U(8), fore = d.U(12), back = d.U(16);
      if (style <= 5 && (fore >> 24)) {
        o.Style = int(BS_HATCHED), o.Hatch = int(style), o.Color = Argb(fore);
        o.Back = (back >> 24) ? int64_t(Argb(back)) : -1;
      } else {
        const COLORREF f = Argb(fore), b = Argb(back);
        solid(0xFF000000u | (((f & 0xFF) + (b & 0xFF)) / 2) << 16 |
              ((((f >> 8) & 0xFF) + ((b >> 8) & 0xFF)) / 2) << 8 |
              (((f >> 16) & 0xFF) + ((b >> 16) & 0xFF)) / 2);
      }
      break;
    }
    case 3:
      solid(d.U(16));
      break;
    case 4: {
      const uint32_t a = d.U(32), b = d.U(36);
      uint32_t m = 0;
      for (int sh = 0; sh < 32; sh += 8)
        m |= (((a >> sh) & 0xFF) + ((b >> sh) & 0xFF)) / 2 << sh;
      solid(m);
      break;
    }
    default:
      solid(0xFF808080u);
      break;
    }
    return o;
  }
  TObject PlusBrush(uint32_t IdOrColour, bool IsColour) const
  {
    if (IsColour) return PlusSolid(IdOrColour);
    if (IdOrColour < 64 && PlusObjects[IdOrColour].Type == 1)
      return PlusBrushData(TData{PlusObjects[IdOrColour].Data.data(), PlusObjects[IdOrColour].Data.size()});
    TObject o;
    o.Kind = TObject::Brush, o.Style = int(BS_NULL);
    return o;
  }
  static TObject PlusSolid(uint32_t c)
  {
    TObject o;
    o.Kind = TObject::Brush, o.Style = (c >> 24) == 0 ? int(BS_NULL) : int(BS_SOLID), o.Color = Argb(c);
    return o;
  }

  // A pen object: version, type, flags, unit, width, the optional fields the flags name, then
  // its brush, whose colour the pen takes.
  TObject PlusPen(uint32_t Id) const
  {
    TObject o;
    o.Kind = TObject::Pen, o.Style = PS_NULL;
    if (Id >= 64 || PlusObjects[Id].Type != 2) return o;
    const TData d{PlusObjects[Id].Data.data(), PlusObjects[Id].Data.size()};
    const uint32_t flags = d.U(8);
    size_t at = 20;
    int style = PS_SOLID;
    static const size_t fixed[] = {24, 4, 4, 4, 4, 4, 4, 4};
    for (int bit = 0; bit < 8; bit++)
      if (flags & (1u << bit)) {
        if (bit == 5) style = int(std::min<uint32_t>(d.U(at), 4));
        at += fixed[bit];
      }
    if (flags & 0x100) at += 4 + 4 * size_t(std::min<uint32_t>(d.U(at), 1u << 20));
    if (flags & 0x200) at += 4;
    if (flags & 0x400) at += 4 + 4 * size_t(std::min<uint32_t>(d.U(at), 1u << 20));
    if (flags & 0x800) at += 4 + size_t(std::min<uint32_t>(d.U(at), 1u << 26));
    if (flags & 0x1000) at += 4 + size_t(std::min<uint32_t>(d.U(at), 1u << 26));
    if (at >= d.N) return o;
    const TObject b = PlusBrushData(TData{d.P + at, d.N - at});
    if (b.Style == int(BS_NULL)) return o;
    o.Style = style, o.Color = b.Color;
    // The width in the pen's unit, as world units of the page.
    const int unit = int(d.U(12));
    o.Width =
        d.F(16) *
        (unit == 0 || unit == 1 ? 1 : UnitPixels(unit, false) / (UnitPixels(PageUnit, false) * PageScale));
    return o;
  }

  // A path object: version, count, flags, points, then their types (or runs of types).
  std::vector<TFigure> PlusPath(uint32_t Id) const
  {
    std::vector<TFigure> figures;
    if (Id >= 64 || PlusObjects[Id].Type != 3) return figures;
    const TData d{PlusObjects[Id].Data.data(), PlusObjects[Id].Data.size()};
    const size_t count = d.U(4);
    const uint16_t flags = uint16_t(d.U(8));
    if (count == 0 || count > d.N) return figures;
    const std::vector<TPt> pts = PlusPoints(d, 12, count, flags);
    if (pts.size() != count) return figures;
    size_t at = 12;
    if (flags & 0x0800) {
      // The relative points' size: walk them again.
      for (size_t i = 0; i < 2 * count && at < d.N; i++)
        at += d.P[at] & 0x80 ? 2 : 1;
    } else {
      at += count * (flags & 0x4000 ? 4 : 8);
    }
    std::vector<uint8_t> types;
    while (types.size() < count && at < d.N) {
      if (flags & 0x1000) {
        if (at + 1 >= d.N) break;
        types.insert(types.end(), std::min<size_t>(d.P[at] & 0x3F, count - types.size()), d.P[at + 1]);
        at += 2;
      } else {
        types.push_back(d.P[at++]);
      }
    }
    if (types.size() != count) return figures;
    for (size_t i = 0; i < count; i++) {
      const int kind = types[i] & 7;
      if (kind == 0 || figures.empty())
        figures.push_back({{Map(pts[i].X, pts[i].Y)}, false});
      else if (kind == 3 && i + 2 < count) {
        // A cubic from the last point through two controls.
        const TPt p0 = pts[i - 1], c1 = pts[i], c2 = pts[i + 1], e = pts[i + 2];
        for (int k = 1; k <= 16; k++) {
          const double t = k / 16.0, u = 1 - t;
          figures.back().Points.push_back(
              Map(u * u * u * p0.X + 3 * u * u * t * c1.X + 3 * u * t * t * c2.X + t * t * t * e.X,
                  u * u * u * p0.Y + 3 * u * u * t * c1.Y + 3 * u * t * t * c2.Y + t * t * t * e.Y));
        }
        i += 2;
      } else {
        figures.back().Points.push_back(Map(pts[i].X, pts[i].Y));
      }
      if (types[std::min(i, count - 1)] & 0x80) figures.back().Closed = true;
    }
    return figures;
  }

  // Shapes with a brush (no outline) or a pen (no filling).
  void WithBrush(const TObject& b)
  {
    S.Brush = b, S.Pen = TObject{}, S.Pen.Kind = TObject::Pen, S.Pen.Style = PS_NULL;
    if (b.Style == int(BS_HATCHED))
      S.BkMode = b.Back >= 0 ? OPAQUE : TRANSPARENT, S.BkColor = COLORREF(std::max<int64_t>(b.Back, 0));
    Changed();
  }
  void WithPen(const TObject& p)
  {
    S.Pen = p, S.Brush = TObject{}, S.Brush.Kind = TObject::Brush, S.Brush.Style = int(BS_NULL);
    Changed();
  }
  bool Visible() const { return S.Brush.Style != int(BS_NULL) || (S.Pen.Style & PS_STYLE_MASK) != PS_NULL; }

  void PlusFigures(std::vector<TFigure> Figures, bool Fill)
  {
    const bool savedIn = InPath;
    std::vector<TFigure> saved;
    saved.swap(Path);
    Path = std::move(Figures);
    const int fill = S.PolyFill;
    S.PolyFill = ALTERNATE;
    FillPath(Fill, !Fill);
    S.PolyFill = fill;
    Path.swap(saved);
    InPath = savedIn;
  }

  // A clip from output-space figures, combined by the EMF+ mode (replace, intersect, union,
  // xor, exclude).
  void PlusClip(const std::vector<TFigure>& Figures, int Mode)
  {
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const TFigure& f : Figures) {
      if (f.Points.size() < 3) continue;
      HRGN r = FigureRegion(f.Points, ALTERNATE);
      CombineRgn(all, all, r, RGN_XOR);
      DeleteObject(r);
    }
    static const int modes[] = {RGN_COPY, RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF};
    SetClip(all, Mode >= 0 && Mode <= 4 ? modes[Mode] : RGN_COPY);
    DeleteObject(all);
  }
  std::vector<TFigure> RectFigure(const double r[4]) const
  {
    return {{{Map(r[0], r[1]), Map(r[0] + r[2], r[1]), Map(r[0] + r[2], r[1] + r[3]), Map(r[0], r[1] + r[3])},
             true}};
  }

  void PlusSave(uint32_t Id)
  {
    if (PlusStack.size() >= 4096) return;
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    if (GetClipRgn(DC, clip) != 1) DeleteObject(clip), clip = nullptr;
    PlusStack.push_back({Id, PlusWorld, PageUnit, PageScale, clip});
  }
  void PlusRestore(uint32_t Id)
  {
    for (size_t i = PlusStack.size(); i-- > 0;) {
      if (PlusStack[i].Id != Id) continue;
      TPlusSaved s = PlusStack[i];
      PlusWorld = s.World, PageUnit = s.Unit, PageScale = s.Scale;
      SelectClipRgn(DC, s.Clip ? s.Clip : HasBase ? Base : nullptr);
      for (size_t k = i; k < PlusStack.size(); k++)
        if (PlusStack[k].Clip) DeleteObject(PlusStack[k].Clip);
      PlusStack.resize(i);
      Changed();
      return;
    }
  }

  void PlusObject(uint16_t Flags, const TData& d)
  {
    const int id = Flags & 0x3F, type = (Flags >> 8) & 0x7F;
    if (Flags & 0x8000) {
      // A piece of an object too large for one record: the total size, then the piece.
      if (d.N < 4) return;
      if (ContId != id) {
        ContId = id, ContTotal = d.U(0);
        PlusObjects[id] = TPlusObject{type, {}, nullptr};
      }
      std::vector<uint8_t>& data = PlusObjects[id].Data;
      if (ContTotal > kMaxPlusObject || data.size() + (d.N - 4) > ContTotal) {
        PlusObjects[id] = TPlusObject{}, ContId = -1;
        return;
      }
      data.insert(data.end(), d.P + 4, d.P + d.N);
      PlusObjects[id].Picture.reset();
      return;
    }
    if (ContId == id) {
      // The last piece.
      std::vector<uint8_t>& data = PlusObjects[id].Data;
      ContId = -1;
      if (data.size() + d.N <= kMaxPlusObject) data.insert(data.end(), d.P, d.P + d.N);
      PlusObjects[id].Picture.reset();
      return;
    }
    ContId = -1;
    PlusObjects[id] = TPlusObject{type, std::vector<uint8_t>(d.P, d.P + d.N), nullptr};
  }

  // An image object drawn into the destination rectangle from the source rectangle: bitmaps of
  // 24 or 32 bits, or PNG files; pixels less than half opaque are left out.
  void PlusImage(uint32_t Id, const double Src[4], TPt a, TPt b)
  {
    if (Id >= 64 || PlusObjects[Id].Type != 5) return;
    if (!PlusObjects[Id].Picture) PlusObjects[Id].Picture = DecodePicture(PlusObjects[Id].Data);
    const TPlusPicture& pic = *PlusObjects[Id].Picture;
    if (pic.Bgra.empty()) return;
    std::vector<uint8_t> dib(40, 0);
    IEPut32LE(&dib[0], 40);
    IEPut32LE(&dib[4], uint32_t(pic.W));
    IEPut32LE(&dib[8], uint32_t(-pic.H));
    dib[12] = 1, dib[14] = 32;
    const int xs = int(std::lround(Src[0])), ys = int(std::lround(Src[1]));
    const int ws = int(std::lround(Src[2])), hs = int(std::lround(Src[3]));
    // The destination corners are in output pixels already.
    if (!ChargeBox(std::min(Out(a.X), Out(b.X)), std::min(Out(a.Y), Out(b.Y)),
                   std::max(Out(a.X), Out(b.X)) + 1, std::max(Out(a.Y), Out(b.Y)) + 1))
      return;
    auto blit = [&](const std::vector<uint8_t>& px, uint32_t rop) {
      ::StretchDIBits(DC, Out(a.X), Out(a.Y), Out(b.X) - Out(a.X), Out(b.Y) - Out(a.Y), xs, ys, ws, hs,
                      px.data(), reinterpret_cast<const BITMAPINFO*>(AlignedInfo(dib).data()), DIB_RGB_COLORS,
                      rop);
    };
    if (pic.Mask.empty()) {
      blit(pic.Bgra, SRCCOPY);
      return;
    }
    // Holes: the mask ANDed, then the picture ORed.
    blit(pic.Mask, SRCAND);
    blit(pic.Bgra, SRCPAINT);
  }

  // Bitmaps of 24 or 32 bits, or PNG and JPEG files; an empty picture when refused.
  static std::shared_ptr<const TPlusPicture> DecodePicture(const std::vector<uint8_t>& Data)
  {
    auto pic = std::make_shared<TPlusPicture>();
    const TData d{Data.data(), Data.size()};
    if (d.U(4) != 1) return pic; // a bitmap
    const int64_t w = int32_t(d.U(8)), h = int32_t(d.U(12)), stride = int32_t(d.U(16));
    const uint32_t format = d.U(20);
    std::vector<uint8_t>& bgra = pic->Bgra; // top-down, 4 bytes a pixel
    int& iw = pic->W;
    int& ih = pic->H;
    if (d.U(24) == 1) {
      // Compressed: a PNG or a JPEG of at most 2^24 pixels (other kinds are left out).
      TIEBitmap bmp;
      if (!DecodeCompressed(d.P + 28, d.N - std::min<size_t>(d.N, 28), bmp)) return pic;
      iw = bmp.GetWidth(), ih = bmp.GetHeight();
      TIEBitmap* alpha = bmp.GetHasAlphaChannel() ? bmp.GetAlphaChannel() : nullptr;
      bgra.resize(size_t(iw) * size_t(ih) * 4);
      for (int y = 0; y < ih; y++)
        for (int x = 0; x < iw; x++) {
          const TRGB p = bmp.GetPixels_ie24RGB(x, y);
          uint8_t* q = &bgra[(size_t(y) * size_t(iw) + size_t(x)) * 4];
          q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = alpha ? alpha->GetPixels_ie8(x, y) : 255;
        }
    } else {
      const int bpp = format == 0x00021808                                                   ? 3
                      : format == 0x00022009 || format == 0x0026200A || format == 0x000E200B ? 4
                                                                                             : 0;
      if (!bpp || w <= 0 || h <= 0 || w * h > (1 << 24) || stride < w * bpp || stride > (int64_t(1) << 28))
        return pic;
      if (uint64_t(stride) * uint64_t(h) > d.N - std::min<size_t>(d.N, 28)) return pic;
      iw = int(w), ih = int(h);
      bgra.resize(size_t(w * h) * 4);
      for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
          const uint8_t* s = d.P + 28 + y * stride + x * bpp;
          uint8_t* q = &bgra[size_t(y * w + x) * 4];
          q[0] = s[0], q[1] = s[1], q[2] = s[2], q[3] = bpp == 4 && format != 0x00022009 ? s[3] : 255;
        }
    }
    bool holes = false;
    for (size_t i = 3; i < bgra.size(); i += 4)
      holes |= bgra[i] < 128;
    if (holes) {
      std::vector<uint8_t>& mask = pic->Mask;
      mask.resize(bgra.size());
      for (size_t i = 0; i < bgra.size(); i += 4) {
        const uint8_t m = bgra[i + 3] < 128 ? 255 : 0;
        mask[i] = mask[i + 1] = mask[i + 2] = m;
        if (m) bgra[i] = bgra[i + 1] = bgra[i + 2] = 0;
      }
    }
    return pic;
  }
  static bool DecodeCompressed(const uint8_t* P, size_t Len, TIEBitmap& Bmp)
  {
    if (Len >= 24 && IEGet32LE(P) == 0x474E5089u) {
      const uint32_t w = IEGet32BE(P + 16), h = IEGet32BE(P + 20);
      if (w == 0 || h == 0 || uint64_t(w) * h > (1u << 24)) return false;
      return IEPNGDecodeBuffer(P, Len, &Bmp) && Bmp.GetPixelFormat() == ie24RGB;
    }
    if (Len >= 3 && P[0] == 0xFF && P[1] == 0xD8 && P[2] == 0xFF) {
      TReadOnlyMemoryStream s(P, int64_t(Len));
      TIOParamsVals params(nullptr);
      std::atomic<bool> aborted{false};
      TProgressRec progress;
      progress.Aborting = &aborted;
      ReadJPegStream(&s, nullptr, &Bmp, params, progress, true, false, false, false, false);
      if (aborted || params.WIDTH <= 0 || params.HEIGHT <= 0 ||
          int64_t(params.WIDTH) * params.HEIGHT > (1 << 24))
        return false;
      s.SetPosition(0);
      ReadJPegStream(&s, nullptr, &Bmp, params, progress, false, false, false, false, false);
      return !aborted && Bmp.GetWidth() > 0 && Bmp.GetPixelFormat() == ie24RGB;
    }
    return false;
  }
  static std::vector<uint32_t> AlignedInfo(const std::vector<uint8_t>& Header)
  {
    std::vector<uint32_t> info((std::max(Header.size(), sizeof(BITMAPINFO)) + 3) / 4, 0);
    std::memcpy(info.data(), Header.data(), Header.size());
    return info;
  }

  // A string in the layout rectangle with a font object and a brush; the format's alignment
  // (near, centre, far) places it across the rectangle.
  void PlusString(uint16_t Flags, const TData& d)
  {
    const uint32_t fontId = Flags & 0x3F;
    if (PlusObjects[fontId].Type != 6) return;
    const TData f{PlusObjects[fontId].Data.data(), PlusObjects[fontId].Data.size()};
    const size_t len = d.U(8);
    if (len > (d.N - std::min<size_t>(d.N, 28)) / 2) return;
    const TObject brush = PlusBrush(d.U(0), Flags & 0x8000);
    if (brush.Style == int(BS_NULL)) return;
    double rect[4];
    PlusRect(d, 12, false, rect);
    TObject font;
    font.Kind = TObject::Font;
    const double em = f.F(4);
    const int unit = int(f.U(8));
    font.FontHeight =
        -std::fabs(unit == 0 ? em : em * UnitPixels(unit, true) / (UnitPixels(PageUnit, true) * PageScale));
    const uint32_t style = f.U(12), nameLen = std::min<uint32_t>(f.U(20), 32);
    font.Log.lfWeight = style & 1 ? FW_BOLD : FW_NORMAL;
    font.Log.lfItalic = style & 2 ? 1 : 0, font.Log.lfUnderline = style & 4 ? 1 : 0,
    font.Log.lfStrikeOut = style & 8 ? 1 : 0;
    if (f.N >= 24 + 2 * size_t(nameLen)) {
      const std::string face = FromUtf16(f.P + 24, nameLen);
      std::strncpy(font.Log.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    }
    uint32_t align = TA_TOP | TA_LEFT;
    double x = rect[0];
    const uint32_t formatId = d.U(4);
    if (formatId < 64 && PlusObjects[formatId].Type == 7) {
      const TData sf{PlusObjects[formatId].Data.data(), PlusObjects[formatId].Data.size()};
      const uint32_t a = sf.U(12);
      if (a == 1) align = TA_TOP | TA_CENTER, x = rect[0] + rect[2] / 2;
      if (a == 2) align = TA_TOP | TA_RIGHT, x = rect[0] + rect[2];
    }
    const TObject keepFont = S.Font;
    const uint32_t keepAlign = S.TextAlign;
    const COLORREF keepColour = S.TextColor;
    const int keepMode = S.BkMode;
    S.Font = font, S.TextAlign = align, S.TextColor = brush.Color, S.BkMode = TRANSPARENT;
    Changed();
    Text(x, rect[1], FromUtf16(d.P + 28, len), 0, nullptr);
    S.Font = keepFont, S.TextAlign = keepAlign, S.TextColor = keepColour, S.BkMode = keepMode;
    Changed();
  }

  void PlusRecord(uint16_t Type, uint16_t Flags, const uint8_t* P, size_t Len)
  {
    const TData d{P, Len};
    const bool shortForm = Flags & 0x4000, colour = Flags & 0x8000;
    switch (Type) {
    case 0x4002:
      GdiOn = true;
      break; // end of file
    case 0x4004:
      GdiOn = true;
      break; // GetDC: the EMF records that follow draw
    case 0x4008:
      PlusObject(Flags, d);
      break;
    case 0x4009: { // clear
      const uint32_t c = d.U(0);
      HBRUSH b = CreateSolidBrush(Argb(c));
      const TRect all{0, 0, OutW, OutH};
      if (ChargeBox(0, 0, OutW, OutH)) FillRect(DC, all, b);
      DeleteObject(b);
      break;
    }
    case 0x400A: { // fill rectangles: brush, count, rectangles
      WithBrush(PlusBrush(d.U(0), colour));
      const size_t count = d.U(4), each = shortForm ? 8 : 16;
      if (!Visible() || count > (d.N - std::min<size_t>(d.N, 8)) / each) break;
      for (size_t i = 0; i < count; i++) {
        double r[4];
        PlusRect(d, 8 + i * each, shortForm, r);
        RectShape(r[0], r[1], r[0] + r[2], r[1] + r[3]);
      }
      break;
    }
    case 0x400B: { // draw rectangles: count, rectangles
      WithPen(PlusPen(Flags & 0x3F));
      const size_t count = d.U(0), each = shortForm ? 8 : 16;
      if (!Visible() || count > (d.N - std::min<size_t>(d.N, 4)) / each) break;
      for (size_t i = 0; i < count; i++) {
        double r[4];
        PlusRect(d, 4 + i * each, shortForm, r);
        RectShape(r[0], r[1], r[0] + r[2], r[1] + r[3]);
      }
      break;
    }
    case 0x400C: { // fill polygon: brush, count, points
      WithBrush(PlusBrush(d.U(0), colour));
      const std::vector<TPt> p = PlusPoints(d, 8, d.U(4), Flags);
      if (Visible() && p.size() >= 3) Poly(p, true);
      break;
    }
    case 0x400D: { // lines: count, points; closed with the L flag
      WithPen(PlusPen(Flags & 0x3F));
      const std::vector<TPt> p = PlusPoints(d, 4, d.U(0), Flags);
      if (Visible() && p.size() >= 2) Poly(p, Flags & 0x2000);
      break;
    }
    case 0x400E:
    case 0x400F: { // fill (brush, rectangle) or draw (rectangle) an ellipse
      double r[4];
      if (Type == 0x400E)
        WithBrush(PlusBrush(d.U(0), colour)), PlusRect(d, 4, shortForm, r);
      else
        WithPen(PlusPen(Flags & 0x3F)), PlusRect(d, 0, shortForm, r);
      if (Visible()) EllipseShape(r[0], r[1], r[0] + r[2], r[1] + r[3]);
      break;
    }
    case 0x4010:
    case 0x4011:
    case 0x4012: { // fill pie, draw pie, draw arc: angles, rectangle
      const bool fill = Type == 0x4010;
      const size_t at = fill ? 4 : 0;
      if (fill)
        WithBrush(PlusBrush(d.U(0), colour));
      else
        WithPen(PlusPen(Flags & 0x3F));
      const double start = d.F(at), sweep = std::clamp(d.F(at + 4), -360.0, 360.0);
      double r[4];
      PlusRect(d, at + 8, shortForm, r);
      if (!Visible()) break;
      // Angles run clockwise on the page; the arc points counter-clockwise.
      std::vector<TPt> p;
      ArcPoints(r[0], r[1], r[0] + r[2], r[1] + r[3], -start * kPi / 180, -sweep * kPi / 180, p);
      if (Type != 0x4012) p.push_back({r[0] + r[2] / 2, r[1] + r[3] / 2});
      Poly(p, Type != 0x4012);
      break;
    }
    case 0x4014: { // fill path: brush
      WithBrush(PlusBrush(d.U(0), colour));
      if (Visible()) PlusFigures(PlusPath(Flags & 0x3F), true);
      break;
    }
    case 0x4015: { // draw path: pen
      WithPen(PlusPen(d.U(0)));
      if (Visible()) PlusFigures(PlusPath(Flags & 0x3F), false);
      break;
    }
    case 0x4019: { // Béziers: count, points
      WithPen(PlusPen(Flags & 0x3F));
      const std::vector<TPt> p = PlusPoints(d, 4, d.U(0), Flags);
      if (Visible() && p.size() >= 4) Poly(Flatten(p, false), false);
      break;
    }
    case 0x401A: { // image: attributes, source unit, source rectangle, destination rectangle
      double src[4], dst[4];
      PlusRect(d, 8, false, src);
      PlusRect(d, 24, shortForm, dst);
      PlusImage(Flags & 0x3F, src, Map(dst[0], dst[1]), Map(dst[0] + dst[2], dst[1] + dst[3]));
      break;
    }
    case 0x401B: { // image at points: attributes, source unit, source rectangle, count 3, points
      double src[4];
      PlusRect(d, 8, false, src);
      const std::vector<TPt> p = PlusPoints(d, 28, d.U(24), Flags);
      if (p.size() != 3) break;
      // The first point is the top-left corner, the second the top-right, the third the bottom-left.
      PlusImage(Flags & 0x3F, src, Map(p[0].X, p[0].Y),
                Map(p[1].X + p[2].X - p[0].X, p[1].Y + p[2].Y - p[0].Y));
      break;
    }
    case 0x401C:
      PlusString(Flags, d);
      break;
    case 0x4025:
      PlusSave(d.U(0));
      break;
    case 0x4026:
      PlusRestore(d.U(0));
      break;
    case 0x4027: { // container: destination rectangle, source rectangle, id
      double dst[4], src[4];
      PlusRect(d, 0, false, dst);
      PlusRect(d, 16, false, src);
      PlusSave(d.U(32));
      if (src[2] != 0 && src[3] != 0) {
        TXform m;
        m.A = dst[2] / src[2], m.D = dst[3] / src[3], m.E = dst[0] - src[0] * m.A,
        m.F = dst[1] - src[1] * m.D;
        PlusWorld = m.Then(PlusWorld);
      }
      Changed();
      break;
    }
    case 0x4028:
      PlusSave(d.U(0));
      break;
    case 0x4029:
      PlusRestore(d.U(0));
      break;
    case 0x402A:
      PlusWorld = TXform{d.F(0), d.F(4), d.F(8), d.F(12), d.F(16), d.F(20)};
      Changed();
      break;
    case 0x402B:
      PlusWorld = TXform{};
      Changed();
      break;
    case 0x402C: {
      const TXform m{d.F(0), d.F(4), d.F(8), d.F(12), d.F(16), d.F(20)};
      PlusWorld = Flags & 0x2000 ? PlusWorld.Then(m) : m.Then(PlusWorld);
      Changed();
      break;
    }
    case 0x402D:
    case 0x402E:
    case 0x402F: { // translate, scale, rotate (degrees)
      TXform m;
      if (Type == 0x402D) m.E = d.F(0), m.F = d.F(4);
      if (Type == 0x402E) m.A = d.F(0), m.D = d.F(4);
      if (Type == 0x402F) {
        const double a = d.F(0) * kPi / 180;
        m.A = std::cos(a), m.B = std::sin(a), m.C = -std::sin(a), m.D = std::cos(a);
      }
      PlusWorld = Flags & 0x2000 ? PlusWorld.Then(m) : m.Then(PlusWorld);
      Changed();
      break;
    }
    case 0x4030: { // page transform: the unit in the flags, the scale
      PageUnit = Flags & 0xFF;
      const double s = d.F(0);
      PageScale = s > 1e-6 && s < 1e6 ? s : 1;
      Changed();
      break;
    }
    case 0x4031:
      SetClip(nullptr, RGN_COPY);
      break;
    case 0x4032: {
      double r[4];
      PlusRect(d, 0, false, r);
      PlusClip(RectFigure(r), (Flags >> 8) & 0xF);
      break;
    }
    case 0x4033:
      PlusClip(PlusPath(Flags & 0x3F), (Flags >> 8) & 0xF);
      break;
    case 0x4035: {
      const TPt a = Map(0, 0), b = Map(d.F(0), d.F(4));
      OffsetClipRgn(DC, Out(b.X - a.X), Out(b.Y - a.Y));
      if (HasBase) ExtSelectClipRgn(DC, Base, RGN_AND);
      break;
    }
    default:
      break;
    }
  }

  TXform Full() const override
  {
    if (PlusActive) return PlusFull();
    // Page space to the reference device.
    TXform page;
    const double pxmmX = double(DevX) / MmX, pxmmY = double(DevY) / MmY;
    double sx = 1, sy = 1;
    switch (S.MapMode) {
    case 2:
      sx = pxmmX / 10, sy = -pxmmY / 10;
      break;
    case 3:
      sx = pxmmX / 100, sy = -pxmmY / 100;
      break;
    case 4:
      sx = pxmmX * 0.254, sy = -pxmmY * 0.254;
      break;
    case 5:
      sx = pxmmX * 0.0254, sy = -pxmmY * 0.0254;
      break;
    case 6:
      sx = pxmmX * 25.4 / 1440, sy = -pxmmY * 25.4 / 1440;
      break;
    case 7:
    case 8:
      sx = S.WinExtX ? S.VpExtX / S.WinExtX : 1, sy = S.WinExtY ? S.VpExtY / S.WinExtY : 1;
      if (S.MapMode == 7) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = sx < 0 ? -m : m, sy = sy < 0 ? -m : m;
      }
      break;
    default:
      break;
    }
    page.A = sx, page.D = sy, page.E = S.VpOrgX - S.WinOrgX * sx, page.F = S.VpOrgY - S.WinOrgY * sy;
    return S.World.Then(page).Then(DeviceToOutput());
  }

  // The reference device to the output: through the frame (0.01 mm), or the bounds without one.
  TXform DeviceToOutput() const
  {
    TXform dev;
    const double fw = double(Frame[2]) - Frame[0], fh = double(Frame[3]) - Frame[1];
    if (fw > 0 && fh > 0) {
      dev.A = 100.0 * MmX / DevX * OutW / fw, dev.D = 100.0 * MmY / DevY * OutH / fh;
      dev.E = -double(Frame[0]) * OutW / fw, dev.F = -double(Frame[1]) * OutH / fh;
    } else {
      const double bw = std::max(1.0, double(Bounds[2]) - Bounds[0] + 1),
                   bh = std::max(1.0, double(Bounds[3]) - Bounds[1] + 1);
      dev.A = OutW / bw, dev.D = OutH / bh, dev.E = -double(Bounds[0]) * dev.A,
      dev.F = -double(Bounds[1]) * dev.D;
    }
    return dev;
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
      for (size_t i = 1; i < line.size(); i++)
        Path.back().Points.push_back(Map(line[i].X, line[i].Y));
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
    case 2:
    case 85: { // PolyBezier
      const bool s = type == 85;
      Poly(Flatten(Points(28, U32(24), s), false), false);
      break;
    }
    case 3:
    case 86:
      Poly(Points(28, U32(24), type == 86), true);
      break;
    case 4:
    case 87:
      Poly(Points(28, U32(24), type == 87), false);
      break;
    case 5:
    case 88:
      PolyTo(Points(28, U32(24), type == 88), true);
      break;
    case 6:
    case 89:
      PolyTo(Points(28, U32(24), type == 89), false);
      break;
    case 7:
    case 90:
      PolyPoly(type == 90, false);
      break;
    case 8:
    case 91:
      PolyPoly(type == 91, true);
      break;
    case 9:
      S.WinExtX = I32(8), S.WinExtY = I32(12);
      Changed();
      break;
    case 10:
      S.WinOrgX = I32(8), S.WinOrgY = I32(12);
      Changed();
      break;
    case 11:
      S.VpExtX = I32(8), S.VpExtY = I32(12);
      Changed();
      break;
    case 12:
      S.VpOrgX = I32(8), S.VpOrgY = I32(12);
      Changed();
      break;
    case 15: {
      const TPt p = Map(I32(8), I32(12));
      if (ChargeBox(0, 0, 0, 0)) SetPixel(DC, Out(p.X), Out(p.Y), U32(16) & 0xFFFFFF);
      break;
    }
    case 17:
      S.MapMode = I32(8);
      Changed();
      break;
    case 18:
      S.BkMode = I32(8);
      Changed();
      break;
    case 19:
      S.PolyFill = I32(8);
      Changed();
      break;
    case 20:
      S.Rop2 = I32(8);
      Changed();
      break;
    case 22:
      S.TextAlign = U32(8);
      Changed();
      break;
    case 24:
      S.TextColor = U32(8);
      Changed();
      break;
    case 25:
      S.BkColor = U32(8);
      Changed();
      break;
    case 27:
      S.CurX = I32(8), S.CurY = I32(12);
      if (InPath) FigureStart = true;
      break;
    case 29:
      ClipRect(I32(8), I32(12), I32(16), I32(20), true);
      break;
    case 30:
      ClipRect(I32(8), I32(12), I32(16), I32(20), false);
      break;
    case 33:
      SaveState();
      break;
    case 34:
      RestoreState(I32(8));
      break;
    case 35:
      S.World = XformAt(8);
      Changed();
      break;
    case 36: {
      const TXform x = XformAt(8);
      switch (U32(32)) {
      case 1:
        S.World = TXform{};
        break;
      case 2:
        S.World = x.Then(S.World);
        break;
      case 3:
        S.World = S.World.Then(x);
        break;
      case 4:
        S.World = x;
        break;
      default:
        break;
      }
      Changed();
      break;
    }
    case 37:
      Select(U32(8));
      break;
    case 38: { // CreatePen: index, style, width (x, y), colour
      TObject o;
      o.Kind = TObject::Pen, o.Style = I32(12), o.Width = I32(16), o.Color = U32(24);
      Store(U32(8), o);
      break;
    }
    case 95: { // ExtCreatePen: index, bitmap offsets, style, width, brush style, colour, hatch
      TObject o;
      o.Kind = TObject::Pen, o.Style = I32(28), o.Width = (I32(28) & PS_GEOMETRIC) ? I32(32) : 0,
      o.Color = U32(40);
      if (U32(36) == BS_NULL) o.Style = PS_NULL;
      Store(U32(8), o);
      break;
    }
    case 39: { // CreateBrushIndirect: index, style, colour, hatch
      TObject o;
      o.Kind = TObject::Brush, o.Style = I32(12), o.Color = U32(16), o.Hatch = I32(20);
      if (o.Style != int(BS_NULL) && o.Style != int(BS_HATCHED)) o.Style = int(BS_SOLID);
      Store(U32(8), o);
      break;
    }
    case 93:
    case 94: { // pattern brushes: index, usage, DIB header offset and size, bits offset and size
      const size_t infoOff = U32(16), infoLen = U32(20), bitsOff = U32(24), bitsLen = U32(28);
      TObject o;
      o.Kind = TObject::Brush, o.Color = 0x808080;
      if (infoOff <= N && infoLen <= N - infoOff && bitsOff <= N && bitsLen <= N - bitsOff && infoLen >= 40) {
        // The header and colours, then the rows, as one packed DIB.
        const uint32_t usage = U32(12);
        const int use = type == 93 || usage == 2 ? kUseMono : usage == 1 ? kUsePalette : kUseRgb;
        std::vector<uint8_t> dib(R + infoOff, R + infoOff + infoLen);
        const size_t head = IEGet32LE(dib.data());
        if (use == kUseMono && head >= 40 && head <= dib.size()) {
          // A monochrome brush takes its two colours from the context: writers leave the table
          // out or fill it anyhow, so it is made anew.
          dib.resize(head);
          IEPut32LE(&dib[32], 2);
          dib.insert(dib.end(), 8, 0);
        }
        dib.insert(dib.end(), R + bitsOff, R + bitsOff + bitsLen);
        o = PatternObject(dib.data(), dib.size(), use);
      }
      Store(U32(8), o);
      break;
    }
    case 49: { // palette: index, version, count, entries
      TObject o;
      o.Kind = TObject::Palette;
      const size_t count = uint16_t(I16(14));
      if (count <= (N - std::min<size_t>(N, 16)) / 4) {
        for (size_t i = 0; i < std::min<size_t>(count, 1024); i++)
          o.Entries.push_back(U32(16 + 4 * i) & 0xFFFFFF);
      }
      Store(U32(8), o);
      break;
    }
    case 48: // select palette (the stock default one has the high bit)
      S.Palette = (U32(8) & 0x80000000u) || U32(8) >= Objects.size() ? -1 : int(U32(8));
      Changed();
      break;
    case 50: { // palette entries: index, start, count, entries
      const size_t i = U32(8), start = U32(12), count = U32(16);
      if (i < Objects.size() && Objects[i].Kind == TObject::Palette &&
          count <= (N - std::min<size_t>(N, 20)) / 4) {
        std::vector<COLORREF>& e = Objects[i].Entries;
        for (size_t k = 0; k < count && start < e.size() && k < e.size() - start; k++)
          e[start + k] = U32(20 + 4 * k) & 0xFFFFFF;
      }
      Changed();
      break;
    }
    case 51:
      if (U32(8) < Objects.size() && Objects[U32(8)].Kind == TObject::Palette)
        Objects[U32(8)].Entries.resize(std::min<size_t>(U32(12), 1024), 0);
      Changed();
      break;
    case 52:
      Changed();
      break;
    case 71:
    case 72:
    case 73:
    case 74: { // fill, frame, invert, paint region: bounds, data size, ...
      const size_t dataAt = type == 71 ? 32 : type == 72 ? 40 : 28;
      const size_t len = U32(24);
      if (dataAt > N || len > N - dataAt) break;
      const auto rgn = RegionData(R + dataAt, len);
      if (!rgn) break;
      const size_t brush = U32(28);
      const TObject* b = nullptr;
      if (type == 71 || type == 72) {
        b = BrushAt(brush);
        if (!b) break;
      }
      RegionDraw(type == 71 ? 1 : type == 72 ? 2 : type == 73 ? 3 : 0, rgn, b, I32(32), I32(36));
      break;
    }
    case 75: { // select clip region: data size, mode, data in the reference device's pixels
      const size_t len = U32(8);
      const int mode = I32(12);
      if (len == 0 || 16 > N || len > N - 16) {
        if (mode == RGN_COPY) SetClip(nullptr, RGN_COPY);
        break;
      }
      const auto rgn = RegionData(R + 16, len);
      if (!rgn) break;
      HRGN h = MakeRegion(*rgn, DeviceToOutput());
      if (!h) break;
      SetClip(h, mode);
      DeleteObject(h);
      break;
    }
    case 26: { // offset clip region (logical units)
      const TPt a = Map(0, 0), b = Map(I32(8), I32(12));
      OffsetClipRgn(DC, Out(b.X - a.X), Out(b.Y - a.Y));
      if (HasBase) ExtSelectClipRgn(DC, Base, RGN_AND);
      break;
    }
    case 67:
      ClipPath(I32(8));
      break;
    case 82:
      FontRecord();
      break;
    case 40:
      if (U32(8) < Objects.size()) Objects[U32(8)] = TObject{};
      break;
    case 42:
      EllipseShape(I32(8), I32(12), I32(16), I32(20));
      break;
    case 43:
      RectShape(I32(8), I32(12), I32(16), I32(20));
      break;
    case 44:
      RoundRectShape(I32(8), I32(12), I32(16), I32(20), I32(24), I32(28));
      break;
    case 45:
    case 46:
    case 47:
      ArcShape(type == 45   ? 0
               : type == 46 ? 1
                            : 2,
               I32(8), I32(12), I32(16), I32(20), I32(24), I32(28), I32(32), I32(36));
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
    case 59:
      InPath = true, Path.clear(), FigureStart = true;
      break;
    case 60:
      InPath = false;
      break;
    case 61:
      if (!Path.empty()) Path.back().Closed = true;
      FigureStart = true;
      break;
    case 62:
      FillPath(true, false);
      break;
    case 63:
      FillPath(true, true);
      break;
    case 64:
      FillPath(false, true);
      break;
    case 68:
      InPath = false, Path.clear();
      break;
    case 83:
      ExtTextOutRecord(false);
      break;
    case 84:
      ExtTextOutRecord(true);
      break;
    case 81:
      StretchDIBitsRecord();
      break;
    case 76:
    case 77:
      BitBltRecord(type == 77);
      break;
    default:
      break;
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
        o.Kind = TObject::Brush, o.Style = k == 5 ? int(BS_NULL) : int(BS_SOLID),
        o.Color = k < 5 ? greys[k] : 0;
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
    f.lfHeight = I32(12), f.lfWidth = I32(16), f.lfEscapement = I32(20), f.lfOrientation = I32(24),
    f.lfWeight = I32(28);
    const uint8_t* b = R + 32;
    f.lfItalic = b[0], f.lfUnderline = b[1], f.lfStrikeOut = b[2], f.lfCharSet = b[3];
    f.lfQuality = b[6], f.lfPitchAndFamily = b[7];
    const std::string face = FromUtf16(R + 40, 32);
    std::strncpy(f.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    Store(U32(8), o);
  }

  void ExtTextOutRecord(bool Wide)
  {
    // bounds, graphics mode, x and y scale, then the text: reference point, count, string offset,
    // options, rectangle, offset of the advances (one a character, or x and y pairs).
    const size_t t = 36;
    const size_t count = U32(t + 8), off = U32(t + 12), dxOff = U32(t + 36);
    const uint32_t opt = U32(t + 16);
    if (off > N || count > (N - off) / (Wide ? 2 : 1)) return;
    double rect[4] = {double(I32(t + 20)), double(I32(t + 24)), double(I32(t + 28)), double(I32(t + 32))};
    std::vector<double> dx;
    const size_t step = opt & ETO_PDY ? 8 : 4;
    if (count && dxOff >= 8 && dxOff <= N && count <= (N - dxOff) / step)
      for (size_t i = 0; i < count; i++)
        dx.push_back(I32(dxOff + step * i));
    Text(I32(t), I32(t + 4), Wide ? FromUtf16(R + off, count) : FromAnsi(R + off, count), opt,
         (opt & (ETO_OPAQUE | ETO_CLIPPED)) ? rect : nullptr, &dx);
  }

  const TObject* BrushAt(size_t i) const
  {
    return i < Objects.size() && Objects[i].Kind == TObject::Brush ? &Objects[i] : nullptr;
  }

  // The path as the clip, combined by Mode; the path is used up.
  void ClipPath(int Mode)
  {
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const TFigure& f : Path) {
      if (f.Points.size() < 3) continue;
      HRGN r = FigureRegion(f.Points, S.PolyFill == WINDING ? WINDING : ALTERNATE);
      CombineRgn(all, all, r, S.PolyFill == WINDING ? RGN_OR : RGN_XOR);
      DeleteObject(r);
    }
    SetClip(all, Mode);
    DeleteObject(all);
    InPath = false;
    Path.clear();
  }

  // A DIB given by offsets into the record.
  bool DibAt(size_t InfoOff, size_t InfoLen, size_t BitsOff, size_t BitsLen, const uint8_t*& Info,
             const uint8_t*& Bits) const
  {
    if (InfoLen == 0 || InfoOff > N || InfoLen > N - InfoOff || BitsOff > N || BitsLen > N - BitsOff)
      return false;
    Info = R + InfoOff, Bits = R + BitsOff;
    return true;
  }

  void StretchDIBitsRecord()
  {
    // bounds, x/y dest, x/y source, cx/cy source, bmi offset and size, bits offset and size,
    // usage, rop, cx/cy dest.
    const uint8_t *info, *bits;
    if (!DibAt(U32(48), U32(52), U32(56), U32(60), info, bits)) return;
    Dib(info, U32(52), bits, U32(60), I32(24), I32(28), I32(72), I32(76), I32(32), I32(36), I32(40), I32(44),
        U32(68), U32(64) == 1 ? kUsePalette : kUseRgb);
  }

  void BitBltRecord(bool Stretch)
  {
    // bounds, x/y/cx/cy dest, rop, x/y source, transform, background, usage, bmi offset and size,
    // bits offset and size, [cx/cy source].
    const double x = I32(24), y = I32(28), w = I32(32), h = I32(36);
    const uint8_t *info, *bits;
    if (!DibAt(U32(84), U32(88), U32(92), U32(96), info, bits)) {
      PatRect(x, y, w, h); // no source: a pattern blit with the brush
      return;
    }
    const int sw = Stretch ? I32(100) : int(w), sh = Stretch ? I32(104) : int(h);
    Dib(info, U32(88), bits, U32(96), x, y, w, h, I32(44), I32(48), sw, sh, U32(40),
        U32(80) == 1 ? kUsePalette : kUseRgb);
  }

  const std::vector<uint8_t>& D;
  const uint8_t* R = nullptr;
  size_t N = 0;
  int32_t Bounds[4] = {}, Frame[4] = {};
  int32_t DevX = 96, DevY = 96, MmX = 25, MmY = 25;
  bool FigureStart = true;
};

void PlayEmf(const std::vector<uint8_t>& D, HDC DC, int W, int H)
{
  TEmfPlayer(D, DC, W, H).Play();
}

} // namespace metafileplay
