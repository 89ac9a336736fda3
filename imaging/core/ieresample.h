// Resampling: the quality path of every size change. One dispatcher per kind of image (a whole
// TIEBitmap with its alpha channel, 24-bit colour, 1-bit, an 8-bit alpha plane), a separable
// weighted-filter engine shared by the three, and dedicated resamplers (fast linear,
// projection of line art, 1-bit area average). Dest always arrives at the target size.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/ieresamplefilter.h"
#include "platform/rtl/types.h"

// The weight functions of the weighted engine and their supports (half-widths in source pixels).
using TIEFilterFunction = double (*)(double);
struct TIEFilterEntry
{
  TIEFilterFunction Function;
  double Support;
};
double SincValue(double x);
double TriangleWeight(double x);
double HermiteWeight(double x);
double BellWeight(double x);
double BSplineWeight(double x);
double Lanczos3Weight(double x);
double MitchellWeight(double x);
double NearestWeight(double x);
double LinearWeight(double x);
// Indexed by filter ordinal minus 1, rfTriangle to rfLinear.
extern const TIEFilterEntry IEResampleFilters[8];

// Resamples Source into Dest (already at the target size) with its alpha channel. Fully
// transparent pixels of an ie24RGB Source are resampled as gray 128; Source is left as it is.
void _IEResampleIEBitmap(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter,
                         const TIEProgressEvent& OnProgress, TObject* Sender);
// Resizes Bitmap in place through a copy.
void _IEResampleIEBitmap2(TIEBitmap* Bitmap, TResampleFilter Filter, int NewWidth, int NewHeight,
                          const TIEProgressEvent& OnProgress, TObject* Sender);
// ie24RGB only: every pixel whose alpha is 0 becomes Color.
void _IESetAlpha0Color(TIEBitmap* Bitmap, TRGB Color);

// The 24-bit dispatcher (Source ie24RGB, else nothing).
void _ResampleEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TResampleFilter Filter,
                 const TIEProgressEvent& OnProgress, TObject* Sender);
// The 1-bit dispatcher (Source ie1g); Dest ie24RGB gray, or ie1g for the projections.
void _Resample1bitEx(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter);
// The alpha-plane dispatcher (one byte per pixel).
void _ResampleAlphaEx(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter);

// Fast linear resamplers: 24-bit, one byte per pixel, and 1-bit into an ie24RGB gray Dest.
void _ResampleLinearEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                       TObject* Sender);
void _ResampleLinearAlpha(TIEBitmap* Source, TIEBitmap* Dest, const TIEProgressEvent& OnProgress,
                          TObject* Sender);
void _ResampleLinear1BitEx(TIEBitmap* Source, TIEBitmap* Dest, const TIEProgressEvent& OnProgress,
                           TObject* Sender);

// Projection of line art into a 1-bit Dest that keeps thin lines visible; returns Dest.
TIEBaseBitmap* _ResampleProject24Bit(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, bool WhiteOnBlack,
                                     const TIEProgressEvent& OnProgress, TObject* Sender);
TIEBaseBitmap* _ResampleProject1Bit(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, bool WhiteOnBlack,
                                    const TIEProgressEvent& OnProgress, TObject* Sender);

// A read-only window on the rectangle R of Base, whose pixels start on a byte (1-bit images:
// R.Left a multiple of 8). Its rows are Base's rows, offset: resamplers read a part of an
// image in place instead of through a copy. R must lie inside Base.
class TIEBitmapWindow : public TIEBaseBitmap
{
public:
  TIEBitmapWindow(TIEBaseBitmap* Base, const TRect& R);
  void* GetScanLine(int Row) override;
  int GetBitCount() override { return FBase->GetBitCount(); }
  int GetHeight() override { return FRect.Bottom - FRect.Top; }
  int GetWidth() override { return FRect.Right - FRect.Left; }
  TIEPixelFormat GetPixelFormat() override { return FBase->GetPixelFormat(); }
  int GetRowLen() override;
  TRGB GetPalette(int Index) override { return FBase->GetPalette(Index); }
  void SetPalette(int Index, TRGB Value) override;
  int GetPaletteLen() override { return FBase->GetPaletteLen(); }
  void Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  void Assign(TPersistent* Source) override;
  // Whether a window on R can be made (R inside Base, first pixel on a byte).
  static bool Fits(TIEBaseBitmap* Base, const TRect& R);
  TIEBaseBitmap* Base() const { return FBase; }

private:
  TIEBaseBitmap* FBase;
  TRect FRect;
  size_t FByteOffset;
};

// The dispatchers on the rectangle SourceRect of Source: the same results as resampling a copy
// of that rectangle, without the copy. SourceRect must satisfy TIEBitmapWindow::Fits.
void _ResampleEx(TIEBaseBitmap* Source, const TRect& SourceRect, TIEBaseBitmap* Dest, TResampleFilter Filter,
                 const TIEProgressEvent& OnProgress, TObject* Sender);
void _ResampleAlphaEx(TIEBitmap* Source, const TRect& SourceRect, TIEBitmap* Dest, TResampleFilter Filter);

// Area average of the inclusive rectangle X1..X2 x Y1..Y2 of a 1-bit Source into a 24-bit gray
// Dest of any smaller size.
void _SubResample1bitFilteredEx(TIEBaseBitmap* Source, int X1, int Y1, int X2, int Y2, TIEBitmap* Dest);
