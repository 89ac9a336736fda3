// Process-wide values of the image library. The start-up sequence (iestartup.h) sets them in
// a fixed order before any component exists; their initial values here are the start-up values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/sync.h"

// The library's one process-wide lock.
extern TCriticalSection gThreadCS;

// Size in bytes from which a new image is kept in a temporary file; -1 asks the system for its
// free memory each time a bitmap is created.
extern int32_t IEDefMinFileSize;

// The library's temporary folder (with its trailing "/"); empty means the system's.
extern std::string DefTEMPPATH;

extern bool gAVIFILEinit;
extern int32_t gDefaultDPIX;
extern int32_t gDefaultDPIY;
