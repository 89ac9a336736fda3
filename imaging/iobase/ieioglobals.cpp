/*
 * Defines the shared I/O globals with their initial values: null LZW hooks and colour management
 * off.
 */
#include "imaging/iobase/ieioglobals.h"

TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;
TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = nullptr;
std::string iegTWainLogName;
bool iegEnableCMS = false;
int32_t iegObjectsTIFFTag = 40101;
