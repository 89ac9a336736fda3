// The colour-conversion hook the readers and writers turn sample layouts into blue, green, red
// rows (and back) with.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieicc.h"

class TIOParamsVals;

using TIEConvertColorFunction = void (*)(void* InputScanline, TIEColorSpace InputColorSpace,
                                         void* OutputScanline, TIEColorSpace OutputColorSpace,
                                         int32_t ImageWidth, TIOParamsVals* IOParams);
// The hook in use; IEDefaultConvertColorFunction at start-up.
extern TIEConvertColorFunction IEConvertColorFunction;
// Through the ICC profiles of IOParams when iegEnableCMS allows and both are valid, else by the
// fixed per-layout rules (conversions not listed there leave the output untouched).
void IEDefaultConvertColorFunction(void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                                   TIEColorSpace OutputColorSpace, int32_t ImageWidth,
                                   TIOParamsVals* IOParams);
