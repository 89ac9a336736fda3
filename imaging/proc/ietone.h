// Point operations on colours and tones: HSL and HSV shifts, contrast around the image's mean
// colour, channel offsets, thresholds, histogram equalisation, blending with another image,
// colour-range recolouring, fill, gamma, transparency by colour range and red-eye removal.
//
// Region kernels take x1, y1 inclusive and x2, y2 exclusive (clipped to the bitmap), change
// ie24RGB images only unless said otherwise, and report after each row truncation of
// rows done x 100 / (rows - 1 + 0.5). Round halves to even.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

class TIEBitmap;
struct TIELut3;

enum TIEChannel : uint8_t
{
  iecRed,
  iecGreen,
  iecBlue
};
struct TIEChannels
{
  uint8_t Bits = 0;
  constexpr TIEChannels() = default;
  constexpr TIEChannels(std::initializer_list<TIEChannel> l)
  {
    for (auto c : l)
      Bits = static_cast<uint8_t>(Bits | (1u << c));
  }
  constexpr bool Contains(TIEChannel c) const { return (Bits >> c) & 1u; }
};

// Hue + Hue / 360, saturation + Saturation / 100, lightness + Lightness / 100 in the real HSL
// model (hue wrapped once, the others clamped to 0..1).
void _HSLvar(TIEBitmap* Bitmap, int Hue, int Saturation, int Lightness, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender);
// The offsets added in the integer HSV model (hue wrapped, saturation and value clamped 0..99).
void _HSVvar(TIEBitmap* Bitmap, int Hue, int Saturation, int Value, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender);
// Each channel v: clamp((v - mean) x k div 65536 + mean), k = (Amount / 10 + 1) x 65536 for
// Amount >= 0, (1 - sqrt(-Amount) / 10) x 65536 below.
void _ContrastRGB(TIEBitmap* Bitmap, int Amount, int MeanRed, int MeanGreen, int MeanBlue, int x1, int y1,
                  int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);
// Contrast about the image's own mean colour over the whole of an ie24RGB image: the bytes and
// progress of _GetMediaContrastRGB then _ContrastRGB over every row, both passes in one job
// (the second finds the rows the first read still in the caches). Other formats are unchanged.
void IEContrastAboutMean24(TIEBitmap* Bitmap, int Amount, const TIEProgressEvent& OnProgress,
                           TObject* Sender);
// The tables _ContrastRGB maps through (ieprockit.h), for a run from one image into another.
TIELut3 IEContrastLut(int Amount, int MeanRed, int MeanGreen, int MeanBlue);
// Each channel v: clamp(v + offset).
void _IntensityRGBall(TIEBitmap* Bitmap, int Red, int Green, int Blue, int x1, int y1, int x2, int y2,
                      const TIEProgressEvent& OnProgress, TObject* Sender);
// The tables _IntensityRGBall maps through.
TIELut3 IEIntensityLut(int Red, int Green, int Blue);
// Per channel: at or below DownLimit -> DownValue, then above UpLimit -> UpValue. Nothing when
// the limits are black and white.
void _Threshold(TIEBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue, int x1, int y1,
                int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);
// The chosen channels through t[i] = clamp(trunc((255 - i) / k1 + i)), then t / k2 above First,
// k = 255 / First (Second), 255 for 0.
void _Threshold2(TIEBitmap* Bitmap, int First, int Second, bool Red, bool Green, bool Blue, int x1, int y1,
                 int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);
// Equalisation by the gray histogram (without the last row and column), ties between output
// levels decided by the 3x3 neighbourhood mean.
void _HistAutoEqualize(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                       TObject* Sender);
// Each channel through b[a[v]]: a stretches low..255 to 0..255, b 0..high to 0..255.
void _HistEqualize(TIEBitmap* Bitmap, TRGB LowColor, TRGB HighColor, int x1, int y1, int x2, int y2,
                   const TIEProgressEvent& OnProgress, TObject* Sender);
// The region blended with Source stretched to its size; Percent is the weight of the image.
void _Merge(TIEBitmap* Bitmap, TIEBitmap* Source, int Percent, int x1, int y1, int x2, int y2,
            const TIEProgressEvent& OnProgress, TObject* Sender);
// Pixels whose three channels lie between BeginColor's and EndColor's become CastColor.
void _CastColorRange(TIEBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int x1, int y1,
                     int x2, int y2, const TIEProgressEvent& OnProgress, TObject* Sender);
// ie24RGB: the region becomes Color; ie1g: its bits become (Color's red != 0), no progress.
void _Fill(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB Color, const TIEProgressEvent& OnProgress,
           TObject* Sender);
// The channels in Channels of the whole ie24RGB image through round((i / 255) ^ (1 / Gamma) x 255);
// progress after row r: r x 100 / height. Other formats are left unchanged.
void _IEGammaCorrect(TIEBitmap* Bitmap, TIEChannels Channels, const TIEProgressEvent& OnProgress,
                     TObject* Sender, double Gamma);
// The tables _IEGammaCorrect maps through.
TIELut3 IEGammaLut(double Gamma, TIEChannels Channels);
// The alpha (made opaque when missing) becomes Alpha where the colour lies between MinColor
// and MaxColor (ie24RGB) or the bit equals (MinColor's red != 0) (ie1g); the alpha's opaque
// flag is recomputed.
void _SetTransparentColors(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB MinColor, TRGB MaxColor,
                           int Alpha, const TIEProgressEvent& OnProgress, TObject* Sender);
// Pixels whose red stands out against green and blue (ratio above 0.7) lose red.
void _IERemoveRedEyes(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                      TObject* Sender);
