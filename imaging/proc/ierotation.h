// Rotation of whole images by any angle with three shears, exact for multiples of 90 degrees
// and optionally smoothed by linear mixing, and the quarter turns it steps with.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// Quarter turns into Dest (allocated here in Source's format): counter-clockwise (_Rot90Ex)
// or clockwise (_Rot90oEx), three bytes per pixel; the Ex8 forms one byte per pixel.
void _Rot90Ex(TIEBitmap* Source, TIEBitmap* Dest);
void _Rot90oEx(TIEBitmap* Source, TIEBitmap* Dest);
void _Rot90Ex8(TIEBitmap* Source, TIEBitmap* Dest);
void _Rot90oEx8(TIEBitmap* Source, TIEBitmap* Dest);

// Turns Bitmap in place by Angle degrees (positive counter-clockwise), cut to thousandths of
// a degree. ie24RGB is sheared here, ie1g goes to the 1-bit rotation (white outside when all
// three bytes of Background are non-zero), ie8g and ie8p to _RotateEx8 with the gray of
// Background; other formats are left unchanged. A non-finite Angle raises EInvalidOperation.
void _RotateEx(TIEBitmap* Bitmap, double Angle, bool AntiAlias, TRGB Background,
               const TIEProgressEvent& OnProgress, TObject* Sender);
// The same for ie8g and ie8p images with a byte background; other formats: nothing.
void _RotateEx8(TIEBitmap* Bitmap, double Angle, bool AntiAlias, uint8_t Background,
                const TIEProgressEvent& OnProgress, TObject* Sender);
