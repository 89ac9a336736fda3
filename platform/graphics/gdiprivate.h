// The objects behind the GDI handles, for the platform layer only (they hold Qt types, which
// the imaging code never sees): device contexts, pens, brushes, fonts, regions and palettes.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/gdi.h"

// A QRegion held in this layer's objects. QRegion's default and move constructors are inline and
// name Qt's shared empty region, data that a program loading Qt on first use (one that only
// reads and writes images, see imaging/core/iewindowed.h) cannot refer to; these go through
// Qt's out-of-line constructors instead (a copy of a region is a reference count).
// Makes Image a new image of Size. QImage's move construction and assignment are inline and name
// Qt's data (its table of virtual operations); swapping in a new image does not (see TQtRegion).
inline void NewQtImage(QImage& Image, QSize Size, QImage::Format Format)
{
  QImage made(Size, Format);
  Image.swap(made);
}

struct TQtRegion : QRegion
{
  TQtRegion() : QRegion(QRect()) {}
  TQtRegion(const QRegion& R) : QRegion(R) {}
  TQtRegion(int X, int Y, int W, int H) : QRegion(X, Y, W, H) {}
  TQtRegion(const TQtRegion& R) : QRegion(R) {}
  TQtRegion(TQtRegion&& R) noexcept : QRegion(static_cast<const QRegion&>(R)) {}
  TQtRegion& operator=(const QRegion& R)
  {
    QRegion::operator=(R);
    return *this;
  }
  TQtRegion& operator=(const TQtRegion& R)
  {
    QRegion::operator=(R);
    return *this;
  }
  TQtRegion& operator=(TQtRegion&& R) noexcept
  {
    swap(R);
    return *this;
  }
};

struct TGdiPen
{
  int Style = PS_SOLID; // the PS_ style, end cap and join bits, PS_GEOMETRIC
  int Width = 1;
  COLORREF Color = 0;
  bool Stock = false;
};

// The pixels of a pattern brush, top-down rows of colours, and the same as the native values
// of 24 and 32-bit rasters (so that drawing on those converts nothing).
struct TGdiPattern
{
  int Width = 0, Height = 0;
  std::vector<TColor> Colors;
  std::shared_ptr<const std::vector<uint32_t>> Rgb;
};

struct TGdiBrush
{
  uint32_t Style = BS_SOLID;
  int Hatch = 0;
  COLORREF Color = clWhite;
  bool Stock = false;
  std::shared_ptr<const TGdiPattern> Pattern; // BS_DIBPATTERNPT
};

struct TGdiFont
{
  LOGFONT Log;
  bool Stock = false;
};

struct TGdiRegion
{
  TQtRegion Region;
};

struct TGdiPalette
{
  std::vector<PALETTEENTRY> Entries;
};

// The font as Qt draws it: the family mapped, the LOGFONT height turned into a pixel size.
QFont QFontFromLogFont(const LOGFONT& Log);
// The family every font falls back to (DejaVu Sans, installed with the project's packages).
const char* DefaultFontFamily();

struct TDeviceContext
{
  struct TState
  {
    TGdiPen Pen;
    TGdiBrush Brush;
    TGdiFont Font;
    HPEN SelPen = nullptr;
    HBRUSH SelBrush = nullptr;
    HFONT SelFont = nullptr;
    COLORREF TextColor = clBlack;
    COLORREF BkColor = clWhite;
    int BkMode = OPAQUE;
    int Rop2 = R2_COPYPEN;
    int StretchMode = BLACKONWHITE;
    int PolyFillMode = ALTERNATE;
    uint32_t TextAlign = TA_TOP | TA_LEFT;
    TPoint Pos;
    TPoint BrushOrg;
    int StyleStep = 0; // position in the styled pen's dash pattern, kept along a polyline
    std::optional<TQtRegion> Clip;
  };

  TDeviceContext();
  ~TDeviceContext();

  // The raster this context draws on (the canvas's bitmap or the selected one); may be null.
  TBitmap* Target = nullptr;
  bool Memory = false; // made by CreateCompatibleDC: SelectObject(HBITMAP) changes the target
  TState S;
  std::vector<TState> Saved;
};

// Applies the context's clip and the bounds of its target to a rectangle in device pixels.
QRegion EffectiveClip(const TDeviceContext& DC);

// Whether shapes may take their span fast paths (on by default); tests turn them off to hold
// them against the general mask road.
void GdiUseShapeFastPaths(bool On);

class QPainterPath;
struct TPaint;
struct TRasterView;

// Helpers of the drawing functions (gdi.cpp) that the region functions (gdiregions.cpp) share.
namespace gdishared {

// The raster the context draws on (an empty view when it has none).
TRasterView Target(HDC DC);
bool BrushVisible(const TDeviceContext& dc);
// How the brush b paints on v: its colour, hatch or pattern, at the context's brush origin.
TPaint BrushPaint(const TDeviceContext& dc, const TRasterView& v, const TGdiBrush& b, bool opaqueBack);
// The pixels of a path as a region, rasterised over its box met with Within (see gdi.cpp).
bool RegionFromPath(const QPainterPath& path, Qt::FillRule rule, const QRect* Within, QRegion& Out);
// NULLREGION, SIMPLEREGION or COMPLEXREGION.
int RegionKind(const QRegion& r);
// A rectangle with its corners brought within 2^29 of the origin.
TRect Bounded(const TRect& R);

} // namespace gdishared
