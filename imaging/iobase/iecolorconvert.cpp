/*
 * Converts one row of pixels between colour layouts, by ICC profiles where these apply and
 * otherwise by fixed rules chosen from the input space and then the output space. Callers can go
 * through a replaceable function pointer, which starts at the default converter. Blue, green, red
 * is the hub: each fixed rule starts from it or ends in it, so CMYK to gray, for example, takes
 * two calls.
 */
#include "imaging/iobase/iecolorconvert.h"

#include <cstring>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieicc.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"

TIEConvertColorFunction IEConvertColorFunction = IEDefaultConvertColorFunction;

void IEDefaultConvertColorFunction(void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                                   TIEColorSpace OutputColorSpace, int32_t ImageWidth,
                                   TIOParamsVals* IOParams)
{
  if (ImageWidth <= 0) {
    return;
  }
  // The tests run left to right, so the profiles are fetched only once IOParams is known to be
  // set. A Transform that returns false falls through to the fixed rules below.
  if (iegEnableCMS && IOParams != nullptr && IOParams->HasInputICC() && IOParams->GetInputICC()->IsValid() &&
      IOParams->GetOutputICC()->IsValid() &&
      IOParams->GetInputICC()->Transform(IOParams->GetOutputICC(), InputColorSpace, OutputColorSpace, 0, 0,
                                         InputScanline, OutputScanline, ImageWidth)) {
    return;
  }
  auto* in = static_cast<uint8_t*>(InputScanline);
  auto* out = static_cast<uint8_t*>(OutputScanline);
  auto* outRGB = static_cast<TRGB*>(OutputScanline);
  const int n = ImageWidth;
  switch (InputColorSpace) {
  case iecmsRGB:
    if (OutputColorSpace == iecmsBGR) {
      for (int x = 0; x < n; x++) {
        // All three samples are read before any is written, so input and output may be the same
        // row.
        const uint8_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
        out[3 * x] = b;
        out[3 * x + 1] = g;
        out[3 * x + 2] = r;
      }
    }
    break;
  case iecmsBGR: {
    const auto* inRGB = static_cast<const TRGB*>(InputScanline);
    if (OutputColorSpace == iecmsBGR) {
      // memmove, since the two rows may overlap or be the same.
      std::memmove(out, in, static_cast<size_t>(n) * 3);
    } else if (OutputColorSpace == iecmsCMYK) {
      auto* o = static_cast<TCMYK*>(OutputScanline);
      for (int x = 0; x < n; x++) {
        o[x] = IERGB2CMYK(inRGB[x]);
      }
    } else if (OutputColorSpace == iecmsCIELab) {
      IERGB2CIELABRow(inRGB, static_cast<TCIELab*>(OutputScanline), n);
    } else if (OutputColorSpace == iecmsGray8) {
      for (int x = 0; x < n; x++) {
        const TRGB c = inRGB[x];
        out[x] = static_cast<uint8_t>(
            (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100);
      }
    }
    break;
  }
  case iecmsCMYK:
    if (OutputColorSpace == iecmsBGR) {
      for (int x = 0; x < n; x++) {
        outRGB[x] = IECMYK2RGB(TCMYK{in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]});
      }
    }
    break;
  case iecmsCMYK6:
    if (OutputColorSpace == iecmsBGR) {
      for (int x = 0; x < n; x++) {
        uint8_t* p = in + 6 * x;
        for (int i = 0; i < 4; i++) {
          // The first four of the six samples are inverted in the input row itself, 255 becoming
          // 0, so the caller's row is changed; the last two are ignored.
          p[i] = static_cast<uint8_t>(255 - p[i]);
        }
        outRGB[x] = IECMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
      }
    }
    break;
  case iecmsCIELab:
    if (OutputColorSpace == iecmsBGR) {
      IECIELAB2RGBRow(static_cast<const TCIELab*>(InputScanline), outRGB, n);
    }
    break;
  case iecmsRGB48:
  case iecmsRGB48_SE:
    if (OutputColorSpace == iecmsBGR) {
      // Samples R, G, B of two bytes each: the high byte is the second of a little-endian
      // sample and the first of a swapped one.
      const int hi = InputColorSpace == iecmsRGB48 ? 1 : 0;
      for (int x = 0; x < n; x++) {
        const uint8_t* p = in + 6 * x;
        // For a little-endian sample stored as bytes 0x34 0x12, hi = 1 keeps 0x12; the low byte is
        // dropped without rounding. Blue is the third sample, hence offset 4.
        outRGB[x] = TRGB{p[4 + hi], p[2 + hi], p[0 + hi]};
      }
    }
    break;
  default:
    break;
  }
}
