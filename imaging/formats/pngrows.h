// Row kernels the PNG reader and the PNG picture class share.
#pragma once

#include <cstdint>

// Width 4-byte pixels from In into 3-byte pixels in Bgr and their fourth bytes in Alpha. With
// SwapRB the first and third bytes of each pixel change places (RGBA in, BGR out).
void IEPngSplitAlpha(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha, int Width, bool SwapRB);
