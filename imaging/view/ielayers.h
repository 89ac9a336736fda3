// TIELayer: one layer of a view. Layer 0 is the view's image; every further layer is an image
// of its own with a position and display size in layer-0 bitmap coordinates, a visibility, a
// box, a global opacity, cropping to layer 0 and a flag that makes it the mask of the layer
// below. The view paints them in order (bottom first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/types.h"

class TVavevOdView;

enum TIELayerEvent : uint8_t
{
  ielSelected,
  ielMoved,
  ielResized,
  ielMoving,
  ielResizing
};
enum TIEMagnifyStyle : uint8_t
{
  iemRectangle,
  iemEllipse
};
enum TIEMagnifySource : uint8_t
{
  iemBackgroundLayer,
  iemCanvas
};
// The eight grips of a box, corners first (0: none).
enum TIEGrip : uint8_t
{
  ieNone,
  ieTopLeft,
  ieTopRight,
  ieBottomRight,
  ieBottomLeft,
  ieLeftSide,
  ieRightSide,
  ieTopSide,
  ieBottomSide
};

// A layer that shows, zoomed by Rate, what lies under it: layer 0's pixels or what is already
// drawn on the view; in a rectangle or an ellipse.
struct TIELayerMagnification
{
  bool Enabled = false;
  double Rate = 2.0;
  TIEMagnifyStyle Style = iemRectangle;
  TIEMagnifySource Source = iemCanvas;
};

class TIELayer
{
public:
  // With UseSource the layer shows Source (owned); otherwise it gets a new bitmap modelled on
  // Source (same place, size and format; nullptr: an empty bitmap).
  TIELayer(TVavevOdView* Owner, TIEBitmap* Source, bool UseSource);
  ~TIELayer();
  TIELayer(const TIELayer&) = delete;
  TIELayer& operator=(const TIELayer&) = delete;

  void Assign(TIELayer* Source);
  int GetWidth() const;
  int GetHeight() const;
  int ConvXScr2Bmp(int x);
  int ConvYScr2Bmp(int y);
  int ConvXBmp2Scr(int x);
  int ConvYBmp2Scr(int y);

  TIEBitmap* Bitmap() const { return FBitmap; }
  // Takes Value; the layer owns it when Owned.
  void SetBitmap(TIEBitmap* Value, bool Owned);
  // Releases the bitmap without freeing it (the caller took it over).
  TIEBitmap* ReleaseBitmap();

  int32_t Width = 0, Height = 0; // display size; 0 = the bitmap's own
  TVavevOdView* Owner;
  bool Visible = true;
  bool VisibleBox = true;
  int32_t Transparency = 255;
  int32_t PosX = 0, PosY = 0;
  TRect ClientAreaBox{0, 0, 0, 0};
  bool Cropped = false;
  bool Locked = false;
  bool Selectable = true;
  TIELayerMagnification Magnification;
  std::string Name;
  bool IsMask = false;
  bool DrawOuter = false;
  TIERenderOperation Operation = ielNormal; // how the layer combines with what is under it
  TResampleFilter ResampleFilter = rfNone;  // the layer's own zoom filter,
  bool UseResampleFilter = false;           // used instead of the view's when set
  // Destination x, y, width, height and source x, y, width, height of the last paint.
  int32_t PaintedDst[4] = {0, 0, 0, 0};
  int32_t PaintedSrc[4] = {0, 0, 0, 0};
  // The caller's data block (std::malloc'ed); the layer frees it when UserDataLen > 0. A layer
  // that got the pointer through Assign shares the block without owning it (length 0).
  void* UserData = nullptr;
  int32_t UserDataLen = 0;
  bool FreeBitmapOnDestroy = true; // the layer owns Bitmap

private:
  TIEBitmap* FBitmap = nullptr;
};
