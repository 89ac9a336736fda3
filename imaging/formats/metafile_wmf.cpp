// The WMF record player: TWmfPlayer walks the 16-bit records of a Windows metafile (with or
// without the placeable header) and plays them through the shared TPlayer base of
// metafileplay.h: objects and their table, window and viewport, shapes, text, bitmaps, palettes
// and regions in the 16-bit layouts.
#include "imaging/formats/metafileplay.h"

#include "platform/rtl/rowbytes.h"

namespace metafileplay {

class TWmfPlayer : public TPlayer
{
public:
  TWmfPlayer(const std::vector<uint8_t>& D, HDC DC, int W, int H) : TPlayer(DC, W, H), D(D) {}

  void Play()
  {
    size_t pos = 0;
    if (D.size() >= 22 && IEGet32LE(D.data()) == kPlaceableKey) {
      const int16_t l = int16_t(IEGet16LE(&D[6])), t = int16_t(IEGet16LE(&D[8])),
                    r = int16_t(IEGet16LE(&D[10])), b = int16_t(IEGet16LE(&D[12]));
      BoxX = l, BoxY = t, BoxW = r - l, BoxH = b - t;
      pos = 22;
    }
    if (pos + 18 > D.size()) return;
    const size_t objects = IEGet16LE(&D[pos + 10]);
    Objects.Reset(std::min<size_t>(objects, 65535));
    pos += size_t(IEGet16LE(&D[pos + 2])) * 2;
    SetWorkBudget(D.size());
    while (pos + 6 <= D.size() && !Spent()) {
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
    for (size_t i = 0; i < Count; i++)
      p.push_back({double(W16(First + 2 * i)), double(W16(First + 2 * i + 1))});
    return p;
  }

  void AddObject(const TObject& o) { Objects.Add(o); }

  void Record(uint16_t fn)
  {
    switch (fn) {
    case 0x0201:
      S.BkColor = U32(0);
      Changed();
      break;
    case 0x0102:
      S.BkMode = W16(0);
      Changed();
      break;
    case 0x0103:
      S.MapMode = W16(0);
      break;
    case 0x0104:
      S.Rop2 = W16(0);
      Changed();
      break;
    case 0x0106:
      S.PolyFill = W16(0);
      Changed();
      break;
    case 0x0209:
      S.TextColor = U32(0);
      Changed();
      break;
    case 0x012E:
      S.TextAlign = U16(0);
      Changed();
      break;
    case 0x020B:
      S.WinOrgY = W16(0), S.WinOrgX = W16(1), S.WindowSet = true;
      Changed();
      break;
    case 0x020C:
      S.WinExtY = W16(0), S.WinExtX = W16(1), S.WindowSet = true;
      Changed();
      break;
    case 0x020F:
      S.WinOrgY += W16(0), S.WinOrgX += W16(1);
      Changed();
      break;
    case 0x0410:
      if (W16(0) && W16(2)) S.WinExtY = S.WinExtY * W16(1) / W16(0), S.WinExtX = S.WinExtX * W16(3) / W16(2);
      Changed();
      break;
    case 0x0214:
      S.CurY = W16(0), S.CurX = W16(1);
      break;
    case 0x0213:
      LineTo(W16(1), W16(0));
      break;
    case 0x041B:
      RectShape(W16(3), W16(2), W16(1), W16(0));
      break;
    case 0x061C:
      RoundRectShape(W16(5), W16(4), W16(3), W16(2), W16(1), W16(0));
      break;
    case 0x0418:
      EllipseShape(W16(3), W16(2), W16(1), W16(0));
      break;
    case 0x0817:
    case 0x0830:
    case 0x081A:
      ArcShape(fn == 0x0817   ? 0
               : fn == 0x0830 ? 1
                              : 2,
               W16(7), W16(6), W16(5), W16(4), W16(3), W16(2), W16(1), W16(0));
      break;
    case 0x0324:
      Poly(Points(1, U16(0)), true);
      break;
    case 0x0325:
      Poly(Points(1, U16(0)), false);
      break;
    case 0x0538:
      PolyPolygon();
      break;
    case 0x041F:
      SetPixelAt(W16(3), W16(2), U32(0));
      break;
    case 0x0521:
      TextOutRecord();
      break;
    case 0x0A32:
      ExtTextOutRecord();
      break;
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
    case 0x02FB:
      FontRecord();
      break;
    case 0x0142: // a pattern brush from a DIB: style, colour usage (colours for BS_PATTERN), the DIB
      if (N >= 2)
        AddObject(
            PatternObject(P + 4, 2 * N - 4, U16(1) == 1 && U16(0) != BS_PATTERN ? kUsePalette : kUseRgb));
      break;
    case 0x01F9:
      AddObject(OldPatternBrush());
      break;
    case 0x00F7: { // palette: start, count, entries
      TObject o;
      o.Kind = TObject::Palette;
      PaletteEntries(o.Entries, 0, true);
      AddObject(o);
      break;
    }
    case 0x0234:
      S.Palette = int(U16(0));
      Changed();
      break;
    case 0x0035:
      Changed();
      break; // realising maps nothing more on a true-colour output
    case 0x0037:
    case 0x0436:
      if (TObject* pal = SelectedPaletteMutable()) PaletteEntries(pal->Entries, U16(0), false);
      Changed();
      break;
    case 0x0139:
      if (TObject* pal = SelectedPaletteMutable()) pal->Entries.resize(std::min<size_t>(U16(0), 1024), 0);
      Changed();
      break;
    case 0x06FF:
      AddObject(RegionObject());
      break;
    case 0x012C:
      SelectRegion(U16(0));
      break;
    case 0x012B:
      if (const TObject* r = RegionAt(U16(0))) RegionDraw(0, r->Rgn, nullptr);
      break;
    case 0x0228: // fill region: region, brush
      if (const TObject* r = RegionAt(U16(0));
          r && U16(1) < Objects.size() && Objects[U16(1)].Kind == TObject::Brush)
        RegionDraw(1, r->Rgn, &Objects[U16(1)]);
      break;
    case 0x0429: // frame region: region, brush, height, width
      if (const TObject* r = RegionAt(U16(0));
          r && U16(1) < Objects.size() && Objects[U16(1)].Kind == TObject::Brush)
        RegionDraw(2, r->Rgn, &Objects[U16(1)], W16(3), W16(2));
      break;
    case 0x012A:
      if (const TObject* r = RegionAt(U16(0))) RegionDraw(3, r->Rgn, nullptr);
      break;
    case 0x0220: { // offset clip region: y, x
      const TPt a = Map(0, 0), b = Map(W16(1), W16(0));
      OffsetClipRgn(DC, Out(b.X - a.X), Out(b.Y - a.Y));
      if (HasBase) ExtSelectClipRgn(DC, Base, RGN_AND);
      break;
    }
    case 0x012D: {
      const size_t i = U16(0);
      if (i >= Objects.size()) break;
      const TObject& o = Objects[i];
      if (o.Kind == TObject::Pen) S.Pen = o;
      if (o.Kind == TObject::Brush) S.Brush = o;
      if (o.Kind == TObject::Font) S.Font = o;
      if (o.Kind == TObject::Region) SelectRegion(i);
      Changed();
      break;
    }
    case 0x01F0:
      if (U16(0) < Objects.size()) Objects[U16(0)] = TObject{};
      break;
    case 0x001E:
      SaveState();
      break;
    case 0x0127:
      RestoreState(W16(0));
      break;
    case 0x0416:
      ClipRect(W16(3), W16(2), W16(1), W16(0), false);
      break;
    case 0x0415:
      ClipRect(W16(3), W16(2), W16(1), W16(0), true);
      break;
    case 0x0F43: // StretchDIB: rop, usage, source h, w, y, x, dest h, w, y, x, DIB
      DibAt(22, W16(10), W16(9), W16(8), W16(7), W16(6), W16(5), W16(4), W16(3),
            U16(2) == 1 ? kUsePalette : kUseRgb);
      break;
    case 0x0B41: // DIBStretchBlt: rop, source h, w, y, x, dest h, w, y, x, DIB
      DibAt(20, W16(9), W16(8), W16(7), W16(6), W16(5), W16(4), W16(3), W16(2));
      break;
    case 0x0940: // DIBBitBlt: rop, source y, x, h, w, dest y, x, DIB
      DibAt(16, W16(7), W16(6), W16(5), W16(4), W16(3), W16(2), W16(5), W16(4));
      break;
    case 0x061D:
      PatRect(W16(5), W16(4), W16(3), W16(2));
      break; // PatBlt: rop, h, w, y, x
    default:
      break;
    }
  }

  // Palette entries (red, green, blue, flags) of the record from word 2 (start and count before
  // them) into Entries from index Start (Whole: the record gives the whole palette).
  void PaletteEntries(std::vector<COLORREF>& Entries, size_t Start, bool Whole) const
  {
    const size_t count = U16(1);
    if (N < 2 || count > (N - 2) / 2) return;
    if (Whole) Start = 0, Entries.assign(std::min<size_t>(count, 1024), 0);
    for (size_t i = 0; i < count && Start + i < Entries.size(); i++) {
      const uint8_t* e = P + 4 + 4 * i;
      Entries[Start + i] = COLORREF(e[0] | e[1] << 8 | e[2] << 16);
    }
  }

  // The old pattern brush: a device bitmap (type, width, height, bytes a row, planes, bits a
  // pixel, a pointer), 18 reserved bytes, then the rows top down. Only monochrome ones are
  // device-independent: their zeros take the text colour, their ones the background colour.
  TObject OldPatternBrush() const
  {
    const size_t w = U16(1), h = U16(2), rowBytes = U16(3);
    const bool mono = N >= 7 && P[8] == 1 && P[9] == 1;
    if (!mono || w == 0 || h == 0 || rowBytes * 8 < w || rowBytes * h > 2 * N - std::min<size_t>(2 * N, 32) ||
        int64_t(w) * int64_t(h) > kMaxPatternPixels || w > size_t(kMaxPatternSide) ||
        h > size_t(kMaxPatternSide)) {
      TObject o;
      o.Kind = TObject::Brush, o.Color = 0x808080;
      return o;
    }
    // As a top-down monochrome DIB.
    const size_t dibRow = size_t(DIBRowBytes(int64_t(w), 1));
    std::vector<uint8_t> dib(40 + 8 + dibRow * h, 0);
    IEPut32LE(&dib[0], 40);
    IEPut32LE(&dib[4], uint32_t(w));
    IEPut32LE(&dib[8], uint32_t(-int32_t(h)));
    dib[12] = 1, dib[14] = 1;
    for (size_t y = 0; y < h; y++)
      std::memcpy(&dib[48 + y * dibRow], P + 32 + y * rowBytes, std::min(rowBytes, dibRow));
    return PatternObject(dib.data(), dib.size(), kUseMono);
  }

  // A region: a header (chain, type, count, size, scans, largest scan, bounds), then scans of a
  // count of coordinates, top, bottom, that many left/right coordinates and the count again.
  TObject RegionObject() const
  {
    TObject o;
    o.Kind = TObject::Region;
    std::vector<int32_t> quads;
    const size_t scans = U16(5);
    size_t at = 11; // words
    for (size_t k = 0; k < scans; k++) {
      const size_t count = U16(at);
      if (count % 2 || at + 3 + count + 1 > N || U16(at + 3 + count) != count) break;
      const int top = W16(at + 1), bottom = W16(at + 2);
      for (size_t i = 0; i < count; i += 2)
        quads.insert(quads.end(), {W16(at + 3 + i), top, W16(at + 4 + i), bottom});
      at += 3 + count + 1;
    }
    o.Rgn = RegionData(quads);
    return o;
  }

  const TObject* RegionAt(size_t i) const
  {
    return i < Objects.size() && Objects[i].Kind == TObject::Region && Objects[i].Rgn ? &Objects[i] : nullptr;
  }

  // A region object as the clip (logical units); anything else removes the picture's clip.
  void SelectRegion(size_t i)
  {
    const TObject* r = RegionAt(i);
    SetClip(r ? KeptRegion(r->Rgn, Full()) : nullptr, RGN_COPY);
  }

  // A DIB at byte Off of the record, drawn from the source rectangle into the destination.
  void DibAt(size_t Off, double xd, double yd, double wd, double hd, int xs, int ys, int ws, int hs,
             int Usage = kUseRgb)
  {
    if (2 * N < Off + 40) return;
    const uint8_t* info = P + Off;
    const size_t len = 2 * N - Off;
    const uint32_t head = IEGet32LE(info);
    const int bits = IEGet16LE(info + 14);
    const uint32_t used = IEGet32LE(info + 32), compression = IEGet32LE(info + 16);
    const size_t colours = bits <= 8          ? (used && used < (1u << bits) ? used : (1u << bits))
                           : compression == 3 ? 3
                                              : 0;
    const size_t infoLen = size_t(head) + colours * (Usage == kUsePalette && bits <= 8 ? 2 : 4);
    if (head < 40 || infoLen > len) return;
    Dib(info, infoLen, info + infoLen, len - infoLen, xd, yd, wd, hd, xs, ys, ws, hs, U32(0), Usage);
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
    if (ChargeBox(0, 0, 0, 0)) SetPixel(DC, Out(p.X), Out(p.Y), c & 0xFFFFFF);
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
      for (int i = 0; i < 4; i++)
        rect[i] = W16(at + size_t(i));
      at += 4;
    }
    if (at + (len + 1) / 2 > N) return;
    // The advances follow the string when the record holds them.
    std::vector<double> dx;
    const size_t dxAt = at + (len + 1) / 2;
    if (len && dxAt + len <= N)
      for (size_t i = 0; i < len; i++)
        dx.push_back(W16(dxAt + i));
    Text(W16(1), W16(0), FromAnsi(P + 2 * at, len), opt, hasRect ? rect : nullptr, &dx);
  }

  void FontRecord()
  {
    TObject o;
    o.Kind = TObject::Font;
    LOGFONT& f = o.Log;
    f.lfHeight = W16(0), f.lfWidth = W16(1), f.lfEscapement = W16(2), f.lfOrientation = W16(3),
    f.lfWeight = W16(4);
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

void PlayWmf(const std::vector<uint8_t>& D, HDC DC, int W, int H)
{
  TWmfPlayer(D, DC, W, H).Play();
}

} // namespace metafileplay
