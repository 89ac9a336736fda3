// Globals of the I/O unit that the codecs read too: the LZW coders the GIF and TIFF codecs call
// (set by the unit's start-up), whether colour management is used, the TIFF tag that holds a
// page's vector objects, and the TWAIN log file.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/iobase/ieiotypes.h"

// Globals of the I/O unit, set by its start-up.
extern TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC;
extern TGIFLZWCompFunc DefGIF_LZWCOMPFUNC;
extern TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC;
extern TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC;
extern std::string iegTWainLogName;
extern bool iegEnableCMS;
extern int32_t iegObjectsTIFFTag;
