// Process-wide values of the image library. The start-up sequence (iestartup.h) sets them in
// a fixed order before any component exists; their initial values here are the start-up values.
// They are written only during start-up and read freely afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/sync.h"

// The library's one process-wide lock.
extern TCriticalSection gThreadCS;

// Size in bytes from which a new image is kept in a temporary file; -1 asks the system for its
// free memory each time a bitmap is created. A 64-bit count, as every byte size of an image.
extern int64_t IEDefMinFileSize;

// The library's temporary folder (with its trailing "/"); empty means the system's.
extern std::string DefTEMPPATH;

extern bool gAVIFILEinit;

// When set, IECenterWindow hands the window (an opaque window handle) to it instead of
// centring the window itself.
using TIEDialogCenter = void (*)(void* Window);
extern TIEDialogCenter IEDefDialogCenter;

// Weights of the interpolation blend: entry i = Round(64 - cos(i x pi / 255) x 64), 0 to 128.
extern int32_t IECosTable[256];
void IEFillCosTable();

// Resolution and screen metrics of the views. The view unit's start-up sets them; headless
// values (96 dpi, 32 bits per pixel) stand until a screen is known.
extern int32_t gDefaultDPIX;
extern int32_t gDefaultDPIY;
extern int32_t gSystemDPIX;
extern int32_t gSystemDPIY;
extern int32_t gSystemColors; // bits per pixel of the screen
extern bool gIsRemoteSession;
extern bool gMMX;      // kept for callers; the library does not read it
extern int32_t gEdgeX; // 3D edge width and height
extern int32_t gEdgeY;
extern int32_t gBorderX; // border width and height
extern int32_t gBorderY;
extern int32_t gVScrollWidth;  // holds the height of a horizontal scroll bar
extern int32_t gHScrollHeight; // holds the width of a vertical scroll bar
