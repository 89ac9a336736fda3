// The 38 ways a source pixel combines with the destination pixel under it when one image is
// drawn on another (the render operation of a layer or of a render call). IEBlend and
// IEBlendRGBA do one pixel; the row forms pick one loop per operation once and run it over a
// whole row, so renderers pay no per-pixel switch.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"

enum TIERenderOperation : uint8_t
{
  ielNormal,
  ielAdd,
  ielSub,
  ielDiv,
  ielMul,
  ielOR,
  ielAND,
  ielXOR,
  ielMAX,
  ielMIN,
  ielAverage,
  ielScreen,
  ielNegation,
  ielExclusion,
  ielOverlay,
  ielHardLight,
  ielSoftLight,
  ielXFader,
  ielColorEdge,
  ielColorBurn,
  ielInverseColorDodge,
  ielInverseColorBurn,
  ielSoftDodge,
  ielSoftBurn,
  ielReflect,
  ielGlow,
  ielFreeze,
  ielEat,
  ielSubtractive,
  ielInterpolation,
  ielStamp,
  ielRed,
  ielGreen,
  ielBlue,
  ielHue,
  ielSaturation,
  ielColor,
  ielLuminosity,
};
constexpr int IERenderOperationCount = 38;

// Replaces Dest by its combination with Source; an operation above 37 leaves Dest unchanged.
void IEBlend(const TRGB& Source, TRGB& Dest, TIERenderOperation Operation);
// The same on the colour bytes; both alpha bytes stay as they are.
void IEBlendRGBA(const TRGBA& Source, TRGBA& Dest, TIERenderOperation Operation);

// Count pixels of Source combined into Dest (the rows may not overlap unless equal).
void IEBlendRow(const TRGB* Source, TRGB* Dest, int Count, TIERenderOperation Operation);
void IEBlendRowRGBA(const TRGBA* Source, TRGBA* Dest, int Count, TIERenderOperation Operation);
// Count pixels of Source combined into Dest by Operation and weighted by Alpha (a byte per
// pixel): each channel d becomes d + floor((c - d) * a / 256), c the combined channel, so a
// weight of 255 stops one short of c. Rows may not overlap unless equal.
void IEBlendRowAlpha(const TRGB* Source, TRGB* Dest, const uint8_t* Alpha, int Count,
                     TIERenderOperation Operation);
