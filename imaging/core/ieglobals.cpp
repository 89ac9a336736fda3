// Process-wide values of the image library (see ieglobals.h).
#include "imaging/core/ieglobals.h"

#include <cmath>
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

void IEFillCosTable()
{
  for (int i = 0; i < 256; ++i)
    IECosTable[i] = Round(64 - std::cos(i * std::numbers::pi / 255) * 64);
}
