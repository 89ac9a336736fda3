// Nearest-neighbour stretch: the fast size change used when no resampling filter is chosen.
// It copies pixels without arithmetic, so every pixel format (palette indexes, CMYK, Lab,
// 16-bit and float values) keeps its values.
#pragma once

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// Stretches Source into Dest, which already has the target size. Dest must have Source's pixel
// format; a Dest in another format (or either bitmap empty) is left unchanged. Returns Dest.
TIEBaseBitmap* _IEBmpStretchEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                               TObject* Sender);

// Stretches one platform bitmap into another of Dest's size; Dest takes Source's pixel format.
void _IEBmpStretch(TBitmap* Source, TBitmap* Dest);
