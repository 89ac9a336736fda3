// Rotation by inverse mapping: every pixel of the turned image is sampled from the source with
// a bilinear or bicubic kernel, the source framed by three pixels of background. Also the
// quarter turns and the any-angle rotation of the pixel formats the shear engine does not take.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

enum TIEAntialiasMode : uint8_t
{
  ierFast,
  ierBilinear,
  ierBicubic
};

// Turns an ie24RGB Bitmap in place by Angle degrees (positive counter-clockwise). Background is
// a TColor; Mode ierBilinear or ierBicubic (ierFast leaves the new pixels background). Other
// formats, empty images: no effect. A non-finite Angle raises EInvalidOperation.
void _IEQRotate(TIEBitmap* Bitmap, double Angle, TColor Background, TIEAntialiasMode Mode,
                const TIEProgressEvent& OnProgress, TObject* Sender);
// The same for one byte per pixel (ie8g, ie8p and alpha channels), no progress.
void _IEQRotate8(TIEBitmap* Bitmap, double Angle, uint8_t Background, TIEAntialiasMode Mode);

// Quarter turns of any pixel format (palette and alpha channel kept): Quarters counted
// counter-clockwise, any integer.
void IERotateQuarters(TIEBitmap* Bitmap, int Quarters);
// Any angle for ie16g, ie32f, ieCMYK, ie48RGB and ieCIELab images (and the others): the
// inverse-mapping geometry in the image's own format, sampled bilinearly or bicubically by
// Mode, or the nearest pixel with ierFast. Background is a TColor, converted to the format.
void IERotateAnyFormat(TIEBitmap* Bitmap, double Angle, TColor Background, TIEAntialiasMode Mode,
                       const TIEProgressEvent& OnProgress, TObject* Sender);
