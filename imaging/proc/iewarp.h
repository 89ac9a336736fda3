// Distortions of 24-bit images: a refracting elliptical lens, concentric waves, a per-channel
// radial polynomial stretch, bump mapping under a light, and the in-between frames of a
// line-pair (field) morph.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// Refraction through an ellipse fitted to the rectangle centred on (X, Y), cut to the image.
// Refraction 1 or below leaves it unchanged; a rectangle without width or height does nothing.
void _lens(TIEBitmap* Bitmap, int X, int Y, int Width, int Height, double Refraction, TProgressRec& Progress);
// Concentric sine waves about the centre; Amplitude or WaveLength 0 does nothing.
void _wave(TIEBitmap* Bitmap, int Amplitude, int WaveLength, int Phase, bool Reflective,
           TProgressRec& Progress);
// Per channel, the pixel at radius R (relative to half the shorter side) comes from radius
// R x (A R^3 + B R^2 + C R + D); 0, 0, 0, 1 leaves the channel unchanged.
void _IERadialStretch(TIEBitmap* Bitmap, double ARed, double BRed, double CRed, double DRed, double AGreen,
                      double BGreen, double CGreen, double DGreen, double ABlue, double BBlue, double CBlue,
                      double DBlue, const TIEProgressEvent& OnProgress, TObject* Sender);
// The gray levels of the region (x2, y2 exclusive) as heights lit from (LightX, LightY); Level
// is the percentage of the original colour kept.
void _BumpMapping(TIEBitmap* Bitmap, int LightX, int LightY, int LightWidth, int LightHeight, int Level,
                  TRGB LightColor, int x1, int y1, int x2, int y2, TProgressRec& Progress);

// A segment from (x1, y1) to (x2, y2).
struct TIELine
{
  int32_t x1, y1, x2, y2;
};
// Appends FrameCount - 1 frames to Frames: Source (ie24RGB) warped for t = k / FrameCount from
// SourceLines towards TargetLines. Zero-length lines take no part; any number of pairs.
void IEFields_warp(TIEBitmap* Source, const TIELine* SourceLines, const TIELine* TargetLines, int LineCount,
                   int FrameCount, std::vector<std::unique_ptr<TIEBitmap>>& Frames);
// Frame Step of those (0 < Step < FrameCount), made alone so that a long sequence never holds
// all its frames at once; nullptr where IEFields_warp would append nothing.
std::unique_ptr<TIEBitmap> IEFields_warpFrame(TIEBitmap* Source, const TIELine* SourceLines,
                                              const TIELine* TargetLines, int LineCount, int Step,
                                              int FrameCount);
