// Process-wide values of the image library (see ieglobals.h).
#include "imaging/core/ieglobals.h"

#include <numbers>

#include "platform/rtl/sysutils.h"

TCriticalSection gThreadCS;
int64_t IEDefMinFileSize = -1;
std::string DefTEMPPATH;
bool gAVIFILEinit = false;
TIEDialogCenter IEDefDialogCenter = nullptr;
int32_t IECosTable[256] = {};

int32_t gDefaultDPIX = 300;
int32_t gDefaultDPIY = 300;
int32_t gSystemDPIX = 96;
int32_t gSystemDPIY = 96;
int32_t gSystemColors = 32;
bool gIsRemoteSession = false;
bool gMMX = false;
int32_t gEdgeX = 2;
int32_t gEdgeY = 2;
int32_t gBorderX = 1;
int32_t gBorderY = 1;
int32_t gVScrollWidth = 17;
int32_t gHScrollHeight = 17;

namespace {

// cos on [0, pi], folded to [0, pi/2] where 20 terms of the series are exact to the last bit that
// matters here. At compile time, so start-up calls no libm (whose cosine tables alone would make
// a quarter of a megabyte resident in a program that never blends).
constexpr double ConstCos(double X)
{
  const bool fold = X > std::numbers::pi / 2;
  if (fold) X = std::numbers::pi - X;
  double term = 1, sum = 1;
  for (int k = 1; k <= 20; ++k) {
    term *= -X * X / ((2 * k - 1) * (2 * k));
    sum += term;
  }
  return fold ? -sum : sum;
}

struct TCosCurve
{
  double V[256];
  constexpr TCosCurve() : V()
  {
    for (int i = 0; i < 256; ++i)
      V[i] = 64 - ConstCos(i * std::numbers::pi / 255) * 64;
  }
};
constexpr TCosCurve kCosCurve;

} // namespace

void IEFillCosTable()
{
  for (int i = 0; i < 256; ++i)
    IECosTable[i] = Round(kCosCurve.V[i]);
}
