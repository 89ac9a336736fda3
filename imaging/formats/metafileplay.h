// What the WMF player (metafile_wmf.cpp) and the EMF player (metafile_emf.cpp) share, private to
// this folder: the logical object and playback state, the object table, the text decoders, and
// TPlayer, the base that maps logical coordinates, realises pens, brushes and fonts as GDI
// objects, draws shapes, paths and regions, and charges the work budget (its members are in
// metafileplay.cpp). metafile.cpp holds the loader and the entry that picks a player.
#pragma once

#include "imaging/formats/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/png.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace metafileplay {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxCoord = 1 << 20; // output coordinates are clamped to this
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
    return {A * N.A + B * N.C, A * N.B + B * N.D,       C * N.A + D * N.C,
            C * N.B + D * N.D, E * N.A + F * N.C + N.E, E * N.B + F * N.D + N.F};
  }
  double ScaleX() const { return std::hypot(A, B); }
  double ScaleY() const { return std::hypot(C, D); }
};

int Out(double v);

// The text of a record in Windows-1252 (bytes 0x80-0x9F as that code page has them).
std::string FromAnsi(const uint8_t* p, size_t n);
std::string FromUtf16(const uint8_t* p, size_t Chars);

// Pattern brushes tile at most this many pixels (a side, in all), as the GDI layer takes them.
constexpr int64_t kMaxPatternSide = 4096, kMaxPatternPixels = 1 << 18;
// Colour usages of a DIB: colours, 16-bit indexes into the selected palette, or the text and
// background colours (monochrome brushes).
constexpr int kUseRgb = 0, kUsePalette = 1, kUseMono = 2;

// The 20 colours of the default palette, for palette indexes while no palette is selected.
constexpr COLORREF kDefaultPalette[20] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// A logical object of the metafile's table.
struct TObject
{
  enum TKind
  {
    None,
    Pen,
    Brush,
    Font,
    Palette,
    Region,
    Other
  } Kind = None;
  int Style = 0;
  double Width = 0; // pens: logical units (0 = one pixel)
  COLORREF Color = 0;
  int Hatch = 0;
  LOGFONT Log{};
  // Pattern brushes (Style BS_DIBPATTERNPT): the packed DIB as stored, and its colour usage.
  std::shared_ptr<const std::vector<uint8_t>> Dib;
  int Usage = kUseRgb;
  // Palettes: the entries (colour values).
  std::vector<COLORREF> Entries;
  // Regions: rectangles as region data (header and rectangles) in the units they came in.
  std::shared_ptr<const std::vector<uint8_t>> Rgn;
  int64_t Back = -1;     // hatch brushes of EMF+: the background colour, -1 transparent
  double FontHeight = 0; // fonts: a height in logical units finer than lfHeight, when not 0
};

// The bytes of a packed DIB at Info (header, colour table of 4 bytes an entry, or 2 for
// palette indexes, then the rows) when they fit in Len; 0 when they do not or the DIB is not
// one a pattern or a blit can use.
size_t PackedDibSize(const uint8_t* Info, size_t Len, int Usage);

struct TState
{
  TXform World;
  int MapMode = 1;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
  double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  bool WindowSet = false;
  TObject Pen, Brush, Font;
  int Palette = -1; // the object index of the selected palette; -1: the default one
  double CurX = 0, CurY = 0;
  uint32_t TextAlign = 0;
  COLORREF TextColor = 0, BkColor = 0xFFFFFF;
  int BkMode = OPAQUE, PolyFill = ALTERNATE, Rop2 = R2_COPYPEN;
};

// The object table: as many slots as the header states (up to 65535), an object kept only where
// a record put one. A table filled up front cost its header's count in every playback: 189 bytes
// stating 65535 objects spent 0.4 s copying empty objects.
class TObjectTable
{
public:
  void Reset(size_t Slots)
  {
    FSlots = Slots;
    FKept.clear();
  }
  size_t size() const { return FSlots; }
  const TObject& operator[](size_t I) const
  {
    static const TObject empty;
    const auto it = FKept.find(I);
    return it == FKept.end() ? empty : it->second;
  }
  // A slot to write (the caller keeps to size()); its object stays where it is as others come.
  TObject& operator[](size_t I) { return FKept[I]; }
  // The object into the first empty slot, if any.
  void Add(const TObject& O)
  {
    for (size_t i = 0; i < FSlots; i++) {
      const auto it = FKept.find(i);
      if (it == FKept.end() || it->second.Kind == TObject::None) {
        FKept[i] = O;
        return;
      }
    }
  }

private:
  size_t FSlots = 0;
  std::map<size_t, TObject> FKept;
};

// What both kinds share: the state, the object table, the GDI objects made from the logical
// ones, and drawing in logical coordinates.
class TPlayer
{
public:
  TPlayer(HDC DC, int W, int H);
  virtual ~TPlayer();

protected:
  // Logical coordinates to output pixels.
  virtual TXform Full() const = 0;

  TPt Map(double x, double y) const;

  void Realise();
  void Ready();

  // A colour value: plain, an index into the selected palette, or a palette-relative colour
  // (the output has all colours, so its own).
  COLORREF Rgb(COLORREF c) const;
  const TObject* SelectedPalette() const;
  TObject* SelectedPaletteMutable();

  // A packed DIB with its colour table as colours: palette indexes looked up in the selected
  // palette, a monochrome one in the text and background colours. Empty when it does not fit.
  std::vector<uint8_t> ResolvedDib(const uint8_t* Info, size_t Len, int Usage) const;

  // A GDI brush of the object; the caller deletes it unless it is the kept pattern brush.
  HBRUSH MakeBrush(const TObject& b);

  HBRUSH PatternBrush(const TObject& b);
  // Deletes a brush of MakeBrush.
  void Drop(HBRUSH h);

  // A pattern brush object from a packed DIB of Len bytes, copied; Mono: drawn in the text
  // and background colours.
  static TObject PatternObject(const uint8_t* Info, size_t Len, int Usage);
  void Changed();

  // The pixels the drawing may still cover. Each record may cover the whole output whatever its
  // bytes, so a few KB of records filling a large output again and again cost seconds: the
  // records of one playback share the larger of 2^25 pixels and 4 times the output, and 4096
  // pixels for each byte of the file. Each drawing is charged what it can reach (its box within
  // the output; a line its length times the pen), and once the budget is spent the playback
  // ends, as at a bad record. Real pictures cover their output a few times over.
  void SetWorkBudget(size_t Bytes);
  bool Spent() const;
  // Charges the output pixels of the box [L, R) x [T, B), with Extra; false (draw nothing) when
  // the budget is spent.
  bool ChargeBox(int64_t L, int64_t T, int64_t R, int64_t B, int64_t Extra = 0);
  // A polygon (Fill) or a line through output points, with the pen's width around it.
  bool ChargePoints(const TPoint* P, size_t N, bool Fill);
  bool ChargeRegion(HRGN R);

  // Output points of logical ones, a path figure when a path is open.
  void Poly(const std::vector<TPt>& Logical, bool Closed);

  void RectShape(double l, double t, double r, double b);
  // A pattern blit: the rectangle filled with the brush, no outline.
  void PatRect(double x, double y, double w, double h);

  // Points of an elliptic arc in the box, counter-clockwise (y down) from angle A0 over Sweep.
  static void ArcPoints(double l, double t, double r, double b, double A0, double Sweep,
                        std::vector<TPt>& Out);
  static double AngleOf(double l, double t, double r, double b, double x, double y);
  void EllipseShape(double l, double t, double r, double b);
  // Kind 0 arc, 1 chord, 2 pie.
  void ArcShape(int Kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
  void RoundRectShape(double l, double t, double r, double b, double w, double h);
  void LineTo(double x, double y);

  // Text at the reference point (or the current position), with the advances of its characters
  // in logical units when Dx is given.
  void Text(double x, double y, const std::string& Str, uint32_t Options, const double* Rect,
            const std::vector<double>* Dx = nullptr);

  // A packed DIB (header, colours, bits) drawn into the logical rectangle.
  void Dib(const uint8_t* Info, size_t InfoLen, const uint8_t* Bits, size_t BitsLen, double x, double y,
           double w, double h, int xs, int ys, int ws, int hs, uint32_t Rop, int Usage = kUseRgb);

  void ClipRect(double l, double t, double r, double b, bool Exclude);

  // ---- Regions ----
  // Region data (header, then rectangles) from (left, top, right, bottom) quadruples.
  static std::shared_ptr<const std::vector<uint8_t>> RegionData(const std::vector<int32_t>& Quads);
  // Region data from a record as it stands (header and rectangles checked), or null.
  static std::shared_ptr<const std::vector<uint8_t>> RegionData(const uint8_t* p, size_t Len);
  static XFORM ToXform(const TXform& t);
  // The region of the data in output pixels through the transform; null when refused.
  static HRGN MakeRegion(const std::vector<uint8_t>& Data, const TXform& t);

  // The region of an object through the transform, kept for the next use while neither
  // changes (a region object may be painted many times); null when refused. Not to be deleted.
  HRGN KeptRegion(const std::shared_ptr<const std::vector<uint8_t>>& Data, const TXform& t);

  // Kind 0 paint with the selected brush, 1 fill with Brush, 2 frame with Brush, 3 invert.
  void RegionDraw(int Kind, const std::shared_ptr<const std::vector<uint8_t>>& Data, const TObject* Brush,
                  double FrameW = 0, double FrameH = 0);

  // The clip combined with a region in output pixels (null: the clip the caller gave), kept
  // within the caller's clip.
  void SetClip(HRGN Region, int Mode);

  void SaveState();
  void RestoreState(int Relative);

  // The polygon cut to the box output coordinates are held to (Sutherland-Hodgman): a point
  // beyond it moves along its edges, where clamping each coordinate would turn the edges.
  static std::vector<TPoint> CutToReach(const std::vector<TPt>& In);
  // A figure's region, made over the output and a margin of 16 pixels (a clip offset a little
  // later keeps its edge): all it can fill or clip, at the cost of the output whatever the
  // extent of its points, with the pixels of the whole polygon there.
  HRGN FigureRegion(const std::vector<TPt>& Points, int FillMode) const;

  // ---- Paths (output coordinates) ----
  struct TFigure
  {
    std::vector<TPt> Points;
    bool Closed = false;
  };
  void FillPath(bool Fill, bool Stroke);

  HDC DC;
  int OutW, OutH;
  int64_t WorkLeft = INT64_MAX;
  int64_t FPenPixels = 1, FFontPixels = 12;
  HRGN Base = nullptr;
  bool HasBase = false;
  TState S;
  std::vector<TState> Stack;
  TObjectTable Objects;
  bool InPath = false;
  std::vector<TFigure> Path;

  HPEN FPen = nullptr;
  HBRUSH FBrush = nullptr;
  HBRUSH FPattern = nullptr;
  HRGN FRgn = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> FRgnData;
  TXform FRgnXform;
  std::shared_ptr<const std::vector<uint8_t>> FPatternDib; // held, so that its address stays its own
  std::vector<COLORREF> FPatternColours;

private:
  HFONT FFont = nullptr;
  bool FDirty = true;
};

// Plays the records of a Windows metafile (metafile_wmf.cpp) or an enhanced one (metafile_emf.cpp).
void PlayWmf(const std::vector<uint8_t>& D, HDC DC, int W, int H);
void PlayEmf(const std::vector<uint8_t>& D, HDC DC, int W, int H);

} // namespace metafileplay
