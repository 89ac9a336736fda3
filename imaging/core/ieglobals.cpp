#include "imaging/core/ieglobals.h"

TCriticalSection gThreadCS;
int32_t IEDefMinFileSize = -1;
std::string DefTEMPPATH;
bool gAVIFILEinit = false;
int32_t gDefaultDPIX = 300;
int32_t gDefaultDPIY = 300;
