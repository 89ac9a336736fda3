// Background of a view: what the image does not cover (margins of a small or centred image,
// the area under transparent pixels or layers). One routine draws every style on any canvas;
// the view calls it for its back buffer and through DrawBackgroundToCanvas.
#pragma once

#include <cstdint>

#include "platform/graphics/canvas.h"

enum TIEBackgroundStyle : uint8_t
{
  iebsSolid,
  iebsHorizontal,
  iebsVertical,
  iebsFDiagonal,
  iebsBDiagonal,
  iebsCross,
  iebsDiagCross,
  iebsChessboard,
  iebsDiagonals,
  iebsCropped,
  iebsCropShadow,
  iebsGradient
};

enum TIEWallPaperStyle : uint8_t
{
  iewoNormal,
  iewoStretch,
  iewoTile
};

// Fills (x, y, x + Width, y + Height) of Canvas. Bitmap (may be nullptr) is the bitmap behind
// Canvas, used for the fast chessboard; the image rectangle says where the image lies (frame and
// shadow). The wallpaper (nullptr or empty: none) is placed from the canvas origin.
void IEDrawBackground(uint8_t ComponentState, TCanvas* Canvas, TBitmap* Bitmap, TIEBackgroundStyle Style,
                      TColor Color, int x, int y, int Width, int Height, int ImgLeft, int ImgTop,
                      int ImgRight, int ImgBottom, int ChessboardSize, TBrushStyle ChessboardBrushStyle,
                      TColor GradientEndColor, TBitmap* WallPaper, TIEWallPaperStyle WallPaperStyle);

// Fills R with a two-colour linear blend (From at the top or left). False when nothing was drawn.
bool IEDrawGradient(const TRect& R, HDC DC, TColor From, TColor To, bool Vertical);
