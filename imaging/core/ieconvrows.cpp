// Scalar row kernels of ie24RGB -> ie8g and -> ie32f, and the choice of version.
#include "imaging/core/ieconvrows.h"

#include "imaging/core/iergbplanes.h"

#include <cstring>

#include "platform/rtl/cpufeatures.h"

using namespace ieconvrows;

// Must hold before IERGBToGrayRowVBMI is called, as its instructions fault on other processors.
bool IEHaveVBMI()
{
  return RtlCpu().HasAVX512VBMI();
}

bool IEHaveAVX2()
{
  return RtlCpu().AVX2;
}

void IERGBToGrayRowScalar(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  // Multiplying by 41944 and shifting by 22 replaces the division by 100. For weights summing to
  // 100, n is at most 25500, where the result is exact and the product fits 32 bits: 12799 gives
  // 127 and 12800 gives 128.
  if (GrayByShift(Cr, Cg, Cb)) {
    for (int x = 0; x < Width; ++x) {
      const uint32_t n = static_cast<uint32_t>(Src[3 * x + 2] * Cr + Src[3 * x + 1] * Cg + Src[3 * x] * Cb);
      Dst[x] = static_cast<uint8_t>((n * 41944u) >> 22);
    }
    return;
  }
  for (int x = 0; x < Width; ++x)
    Dst[x] = static_cast<uint8_t>((Src[3 * x + 2] * Cr + Src[3 * x + 1] * Cg + Src[3 * x] * Cb) / 100);
}

void IERGBToGrayFloatRowScalar(const uint8_t* Src, uint8_t* Dst, int Width)
{
  for (int x = 0; x < Width; ++x) {
    // The sum stays in integers, leaving rounding to the conversion and the single division.
    const int n = Src[3 * x + 2] * kFloatWR + Src[3 * x + 1] * kFloatWG + Src[3 * x] * kFloatWB;
    const float v = static_cast<float>(n) / kFloatDiv;
    std::memcpy(Dst + 4 * static_cast<size_t>(x), &v, sizeof v);
  }
}

// Takes the widest version the processor has. A change to the arithmetic belongs in all three, or
// the same image would convert differently between machines.
void IERGBToGrayRow(const uint8_t* Src, uint8_t* Dst, int Width, int Cr, int Cg, int Cb)
{
  if (IEHaveVBMI())
    IERGBToGrayRowVBMI(Src, Dst, Width, Cr, Cg, Cb);
  else if (IEHaveAVX2())
    IERGBToGrayRowAVX2(Src, Dst, Width, Cr, Cg, Cb);
  else
    IERGBToGrayRowScalar(Src, Dst, Width, Cr, Cg, Cb);
}

void IERGBToGrayFloatRow(const uint8_t* Src, uint8_t* Dst, int Width)
{
  if (IEHaveAVX2())
    IERGBToGrayFloatRowAVX2(Src, Dst, Width);
  else
    IERGBToGrayFloatRowScalar(Src, Dst, Width);
}
