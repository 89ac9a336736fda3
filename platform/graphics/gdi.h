// The GDI-like drawing functions, with the names and argument orders the imaging code calls:
// device contexts, pens, brushes, fonts, regions, blits and stretches, shapes and text, all
// drawing on our own rasters (a TBitmap selected into a device context).
//
// Handles are typed pointers to objects of ours; HBITMAP is a TBitmap*. A device context keeps
// copies of the pen, brush and font selected into it, so deleting a selected pen, brush or font
// is harmless; a bitmap selected into a context is not deleted (DeleteObject answers false).
// Coordinates are device pixels with (0, 0) at the top-left; rectangles are half-open.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/graphics.h"
#include "platform/rtl/types.h"

struct TDeviceContext;
struct TGdiPen;
struct TGdiBrush;
struct TGdiFont;
struct TGdiRegion;
struct TGdiPalette;

using HDC = TDeviceContext*;
using HPEN = TGdiPen*;
using HBRUSH = TGdiBrush*;
using HFONT = TGdiFont*;
using HRGN = TGdiRegion*;
using HPALETTE = TGdiPalette*;
using HBITMAP = TBitmap*;
using COLORREF = TColor;
using LPARAM = intptr_t;

// Raster operations of blits (ternary: pattern, source, destination).
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// Mix modes of pens and brushes (binary: pen, destination).
enum : int
{
  R2_BLACK = 1,
  R2_NOTMERGEPEN,
  R2_MASKNOTPEN,
  R2_NOTCOPYPEN,
  R2_MASKPENNOT,
  R2_NOT,
  R2_XORPEN,
  R2_NOTMASKPEN,
  R2_MASKPEN,
  R2_NOTXORPEN,
  R2_NOP,
  R2_MERGENOTPEN,
  R2_COPYPEN,
  R2_MERGEPENNOT,
  R2_MERGEPEN,
  R2_WHITE
};

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Background modes of text, hatches and styled lines.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// Pen styles (the low nibble) and the geometric pen's bits.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;
constexpr int PS_STYLE_MASK = 0x0F;
constexpr int PS_ENDCAP_ROUND = 0x000;
constexpr int PS_ENDCAP_SQUARE = 0x100;
constexpr int PS_ENDCAP_FLAT = 0x200;
constexpr int PS_JOIN_ROUND = 0x0000;
constexpr int PS_JOIN_BEVEL = 0x1000;
constexpr int PS_JOIN_MITER = 0x2000;
constexpr int PS_COSMETIC = 0x00000;
constexpr int PS_GEOMETRIC = 0x10000;

// Brush styles and hatches.
constexpr uint32_t BS_SOLID = 0;
constexpr uint32_t BS_NULL = 1;
constexpr uint32_t BS_HOLLOW = BS_NULL;
constexpr uint32_t BS_HATCHED = 2;
constexpr uint32_t BS_PATTERN = 3;
constexpr uint32_t BS_DIBPATTERNPT = 6;
constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;

struct LOGBRUSH
{
  uint32_t lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  uintptr_t lbHatch = 0;
};

// Fonts. LOGFONT has the fields and sizes of the 60-byte record (face name of 32 characters).
constexpr int LF_FACESIZE = 32;
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t GREEK_CHARSET = 161;
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;

struct LOGFONT
{
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0; // tenths of a degree, counter-clockwise
  int32_t lfOrientation = 0;
  int32_t lfWeight = FW_NORMAL;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = DEFAULT_CHARSET;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = DEFAULT_QUALITY;
  uint8_t lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};
using LOGFONTA = LOGFONT;
static_assert(sizeof(LOGFONT) == 60);

// Text alignment.
constexpr uint32_t TA_NOUPDATECP = 0;
constexpr uint32_t TA_UPDATECP = 1;
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;

// ExtTextOut options.
constexpr uint32_t ETO_OPAQUE = 2;
constexpr uint32_t ETO_CLIPPED = 4;
constexpr uint32_t ETO_PDY = 0x2000;

// An affine transform: x' = x eM11 + y eM21 + eDx, y' = x eM12 + y eM22 + eDy.
struct XFORM
{
  float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};

// A region as a list of rectangles (the header, then nCount RECTs of 4 int32 each).
constexpr uint32_t RDH_RECTANGLES = 1;
struct RGNDATAHEADER
{
  uint32_t dwSize = 32;
  uint32_t iType = RDH_RECTANGLES;
  uint32_t nCount = 0;
  uint32_t nRgnSize = 0;
  TRect rcBound;
};
static_assert(sizeof(RGNDATAHEADER) == 32);

// Edges.
constexpr uint32_t BDR_RAISEDOUTER = 0x1;
constexpr uint32_t BDR_SUNKENOUTER = 0x2;
constexpr uint32_t BDR_RAISEDINNER = 0x4;
constexpr uint32_t BDR_SUNKENINNER = 0x8;
constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr uint32_t EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr uint32_t BF_LEFT = 0x1;
constexpr uint32_t BF_TOP = 0x2;
constexpr uint32_t BF_RIGHT = 0x4;
constexpr uint32_t BF_BOTTOM = 0x8;
constexpr uint32_t BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr uint32_t BF_MIDDLE = 0x800;
constexpr uint32_t BF_ADJUST = 0x2000;

// Regions.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Device-independent bitmaps.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t DIB_PAL_COLORS = 1; // the colour table holds 16-bit palette indexes

struct BITMAPINFOHEADER
{
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0; // positive: rows bottom-up; negative: top-down
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The header followed by the colour table (as many entries as the caller allocated).
struct BITMAPINFO
{
  BITMAPINFOHEADER bmiHeader;
  TRGBQuad bmiColors[1];
};

// Palettes.
struct PALETTEENTRY
{
  uint8_t peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE
{
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

// Device capabilities.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;

// Glyph metrics (GetGlyphOutline with GGO_METRICS).
constexpr uint32_t GGO_METRICS = 0;
struct GLYPHMETRICS
{
  uint32_t gmBlackBoxX = 0;
  uint32_t gmBlackBoxY = 0;
  TPoint gmptGlyphOrigin;
  int16_t gmCellIncX = 0;
  int16_t gmCellIncY = 0;
};

// The screen's figures the drawing code asks for: 32 bits per pixel, 96 pixels per inch.
constexpr int ScreenPixelsPerInch = 96;

// Device contexts. A memory context starts with no bitmap (drawing does nothing) until one is
// selected; the reference context is ignored (every context is like the screen).
HDC CreateCompatibleDC(HDC Reference);
bool DeleteDC(HDC DC);
int GetDeviceCaps(HDC DC, int Index);
int SaveDC(HDC DC);
bool RestoreDC(HDC DC, int Saved);

// Objects. SelectObject returns the object selected before (nullptr on failure).
HPEN CreatePen(int Style, int Width, COLORREF Color);
HPEN ExtCreatePen(uint32_t Style, uint32_t Width, const LOGBRUSH& Brush, uint32_t StyleCount,
                  const uint32_t* StyleData);
HBRUSH CreateSolidBrush(COLORREF Color);
HBRUSH CreateHatchBrush(int Hatch, COLORREF Color);
HBRUSH CreateBrushIndirect(const LOGBRUSH& Brush);
// A brush that tiles a packed DIB (header, colour table, rows) from the brush origin, one DIB
// pixel a device pixel: 1, 4, 8, 16, 24 or 32 bits, uncompressed (or 16/32-bit bit fields),
// at most 4096 pixels a side and 2^18 pixels in all. Size is the number of bytes readable at
// PackedDib; nullptr when the DIB is refused or does not fit in it.
HBRUSH CreateDIBPatternBrushPt(const void* PackedDib, uint32_t Usage, size_t Size);
HFONT CreateFontIndirect(const LOGFONT& Font);
inline HFONT CreateFontIndirectA(const LOGFONT& Font)
{
  return CreateFontIndirect(Font);
}
HPALETTE CreatePalette(const LOGPALETTE* Palette);
HPEN SelectObject(HDC DC, HPEN Pen);
HBRUSH SelectObject(HDC DC, HBRUSH Brush);
HFONT SelectObject(HDC DC, HFONT Font);
HBITMAP SelectObject(HDC DC, HBITMAP Bitmap);
bool DeleteObject(HPEN Pen);
bool DeleteObject(HBRUSH Brush);
bool DeleteObject(HFONT Font);
bool DeleteObject(HRGN Region);
bool DeleteObject(HPALETTE Palette);
bool DeleteObject(HBITMAP Bitmap); // false while the bitmap is selected into a context
// The LOGFONT of a font; returns the bytes written (60) or 0.
int GetObject(HFONT Font, int Size, LOGFONT* Out);
HFONT GetCurrentFont(HDC DC);
int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Out);

// A bottom-up DIB section of 1, 4, 8, 16 (5-5-5), 24 or 32 bits with the header's colour table;
// Bits receives the address of its pixels (the bottom row). Top-down headers (negative height)
// and compressed ones are refused (nullptr).
HBITMAP CreateDIBSection(HDC DC, const BITMAPINFO* Info, uint32_t Usage, void** Bits, void* Section,
                         uint32_t Offset);
// The colour table of the bitmap selected into DC.
uint32_t SetDIBColorTable(HDC DC, uint32_t Start, uint32_t Count, const TRGBQuad* Colors);
uint32_t GetDIBColorTable(HDC DC, uint32_t Start, uint32_t Count, TRGBQuad* Colors);

// Attributes.
COLORREF SetTextColor(HDC DC, COLORREF Color);
COLORREF GetTextColor(HDC DC);
COLORREF SetBkColor(HDC DC, COLORREF Color);
COLORREF GetBkColor(HDC DC);
int SetBkMode(HDC DC, int Mode);
int GetBkMode(HDC DC);
int SetROP2(HDC DC, int Mode);
int GetROP2(HDC DC);
int SetStretchBltMode(HDC DC, int Mode);
int GetStretchBltMode(HDC DC);
int SetPolyFillMode(HDC DC, int Mode);
uint32_t SetTextAlign(HDC DC, uint32_t Align);
uint32_t GetTextAlign(HDC DC);
bool SetBrushOrgEx(HDC DC, int X, int Y, TPoint* Old);

// Pixels and lines.
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color);
COLORREF GetPixel(HDC DC, int X, int Y); // clInvalid (0xFFFFFFFF) outside the bitmap
// Many pixels at once: each run covers columns X1..X2 (inclusive) of row Y, moved by (DX, DY),
// its first pixel taking Pattern[(Phase + PhaseShift) mod Length] and each next one the
// following entry, cyclically. The clip and the colours are worked out once for the whole list,
// so long outlines cost little per pixel, and a list kept between frames is drawn anywhere
// without copying it. Returns the number of pixels written.
struct TPixelRun
{
  int Y, X1, X2, Phase;
};
int SetPixelRuns(HDC DC, const TPixelRun* Runs, size_t RunCount, const COLORREF* Pattern, int PatternLength,
                 int DX = 0, int DY = 0, int PhaseShift = 0);
constexpr COLORREF CLR_INVALID = static_cast<COLORREF>(0xFFFFFFFF);
bool MoveToEx(HDC DC, int X, int Y, TPoint* Old);
bool GetCurrentPositionEx(HDC DC, TPoint* Pos);
bool LineTo(HDC DC, int X, int Y); // the end point is left out
bool Polyline(HDC DC, const TPoint* Points, int Count);
bool PolyPolyline(HDC DC, const TPoint* Points, const uint32_t* Counts, uint32_t Lines);
// Calls Proc for every point of the line from (X1, Y1) towards (X2, Y2), the end point left out.
using LINEDDAPROC = void (*)(int X, int Y, LPARAM Data);
bool LineDDA(int X1, int Y1, int X2, int Y2, LINEDDAPROC Proc, LPARAM Data);

// Shapes: outlined with the pen, filled with the brush; boxes exclude their right and bottom.
bool Rectangle(HDC DC, int Left, int Top, int Right, int Bottom);
bool RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int Width, int Height);
bool Ellipse(HDC DC, int Left, int Top, int Right, int Bottom);
bool Polygon(HDC DC, const TPoint* Points, int Count);
bool Arc(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd);
bool Pie(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd);
bool Chord(HDC DC, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd);
int FillRect(HDC DC, const TRect& R, HBRUSH Brush);
int FrameRect(HDC DC, const TRect& R, HBRUSH Brush);
bool InvertRect(HDC DC, const TRect& R);
bool DrawEdge(HDC DC, TRect& R, uint32_t Edge, uint32_t Flags);
bool DrawFocusRect(HDC DC, const TRect& R);

// Blits. Rop is a ternary raster operation (SRCCOPY ...); negative widths or heights mirror.
bool PatBlt(HDC DC, int X, int Y, int Width, int Height, uint32_t Rop);
bool BitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, uint32_t Rop);
bool StretchBlt(HDC Dest, int XDest, int YDest, int WDest, int HDest, HDC Src, int XSrc, int YSrc, int WSrc,
                int HSrc, uint32_t Rop);
// Draws rows of a packed DIB. As in GDI, YSrc of a bottom-up DIB counts rows from the bottom.
// Returns the number of rows drawn (0 on failure).
int StretchDIBits(HDC DC, int XDest, int YDest, int WDest, int HDest, int XSrc, int YSrc, int WSrc, int HSrc,
                  const void* Bits, const BITMAPINFO* Info, uint32_t Usage, uint32_t Rop);

// Text. Strings are UTF-8.
bool TextOut(HDC DC, int X, int Y, const std::string& Text);
inline bool TextOutA(HDC DC, int X, int Y, const char* Text, int Count)
{
  return TextOut(DC, X, Y, std::string(Text, static_cast<size_t>(Count)));
}
bool ExtTextOut(HDC DC, int X, int Y, uint32_t Options, const TRect* R, const std::string& Text);
// With Dx: the advance of every UTF-16 unit of the text in device pixels (Count of them; units
// past Count advance by the font's own widths). The text's width is the sum of the advances.
bool ExtTextOut(HDC DC, int X, int Y, uint32_t Options, const TRect* R, const std::string& Text,
                const int* Dx, int Count);
bool GetTextExtentPoint32(HDC DC, const std::string& Text, TSize* Size);
uint32_t GetGlyphOutline(HDC DC, uint32_t Char, uint32_t Format, GLYPHMETRICS* Metrics, uint32_t BufferSize,
                         void* Buffer, const void* Matrix);

// Regions.
HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int WEllipse, int HEllipse);
// Rasterised over the polygon's whole box: nullptr when no mask of that size can be made. Where
// the region only clips or fills one surface, CreatePolygonRgnWithin costs that surface instead.
HRGN CreatePolygonRgn(const TPoint* Points, int Count, int FillMode);
// The part of the polygon's region inside Bounds (right and bottom exclusive): what clipping a
// painting on a surface of that size can see, at the cost of the surface whatever the points.
HRGN CreatePolygonRgnWithin(const TPoint* Points, int Count, int FillMode, const TRect& Bounds);
int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode);
int OffsetRgn(HRGN Region, int X, int Y);
bool PtInRegion(HRGN Region, int X, int Y);
bool RectInRegion(HRGN Region, const TRect& R);
bool EqualRgn(HRGN A, HRGN B);
int GetRgnBox(HRGN Region, TRect* Box);
bool FillRgn(HDC DC, HRGN Region, HBRUSH Brush);
// The selected brush over the region under the context's mix mode.
bool PaintRgn(HDC DC, HRGN Region);
// The region's inner border, Width pixels wide at its left and right edges and Height at its
// top and bottom, filled with the brush.
bool FrameRgn(HDC DC, HRGN Region, HBRUSH Brush, int Width, int Height);
bool InvertRgn(HDC DC, HRGN Region);
// A region from rectangles, each passed through the transform when one is given (turned
// rectangles become polygons); Size is the bytes readable at Data. nullptr when the data is
// short, not of rectangles, or holds more than 2^20 of them.
HRGN ExtCreateRegion(const XFORM* Xform, uint32_t Size, const RGNDATAHEADER* Data);
// Clipping: the region is copied; nullptr removes the clip.
int SelectClipRgn(HDC DC, HRGN Region);
// Combines the clip with the region (RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY); a null
// region with RGN_COPY removes the clip. Without a clip, the clip is the whole target.
int ExtSelectClipRgn(HDC DC, HRGN Region, int Mode);
// Copies the clip into Region: 1, or 0 when the context has none (Region left as it was).
int GetClipRgn(HDC DC, HRGN Region);
int OffsetClipRgn(HDC DC, int X, int Y);
int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int GetClipBox(HDC DC, TRect* R); // the clip's bounding box (the bitmap without a clip)

// Gradient fills of rectangles (colours of 16 bits per channel, as TRIVERTEX holds them).
struct TRIVERTEX
{
  int32_t x, y;
  uint16_t Red, Green, Blue, Alpha;
};
struct GRADIENT_RECT
{
  uint32_t UpperLeft, LowerRight;
};
constexpr uint32_t GRADIENT_FILL_RECT_H = 0;
constexpr uint32_t GRADIENT_FILL_RECT_V = 1;
bool GradientFill(HDC DC, const TRIVERTEX* Vertices, uint32_t NumVertices, const void* Mesh, uint32_t NumMesh,
                  uint32_t Mode);
