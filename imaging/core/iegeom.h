// Distances between points, lines, segments and polylines (hit-testing of grips and vector
// objects), rounding down of reals, the processor's MMX test, and the settings objects a view
// keeps for its scroll bars and the mouse wheel.
#pragma once

#include <cstdint>

#include "platform/rtl/classes.h"
#include "platform/rtl/types.h"

// The largest integer not above X; saturates beyond the int32 range, NaN gives 0.
int32_t IEFloor(long double X);

// The distance used when there is none to measure (too far, or no segment at all).
constexpr double IEFarDistance = 1000000;

double _DistPoint2Point(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
// Distance to the infinite line through (X1, Y1) and (X2, Y2); when the two points coincide,
// the distance to that point.
double _DistPoint2Line(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
double _DistPoint2Seg(int32_t X, int32_t Y, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
// Points are in image coordinates; each is mapped to the view as
// Round((P - Origin) x Zoom + Offset) before the segments are measured.
double _DistPoint2Polyline(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, int32_t OriginX,
                           int32_t OriginY, int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY);

bool IEMMXSupported();

class TIEScrollBarParams : public TObject
{
public:
  int32_t LineStep = -1; // multiplier of the view's line amount; -1: the line amount itself
  int32_t PageStep = -1; // multiplier of the line amount; -1: the client height or width
  bool Tracking = true;  // follow the thumb while it is dragged
};

enum TIEMouseWheelParamsAction : uint8_t
{
  iemwNone = 0,
  iemwVScroll = 1,
  iemwZoom = 2
};
enum TIEMouseWheelParamsVariation : uint8_t
{
  iemwAbsolute = 0,
  iemwPercentage = 1
};
enum TIEMouseWheelParamsZoomPosition : uint8_t
{
  iemwCenter = 0,
  iemwMouse = 1
};

class TIEMouseWheelParams : public TObject
{
public:
  bool InvertDirection = false;
  TIEMouseWheelParamsAction Action = iemwZoom;
  TIEMouseWheelParamsVariation Variation = iemwPercentage;
  int32_t Value = 8;
  TIEMouseWheelParamsZoomPosition ZoomPosition = iemwCenter;
};
