// Flattening two layers (and the mask layer of the upper one) into one 24-bit image with an
// alpha channel: each layer brought to its display size and placed at its position, the upper
// one blended onto the lower one with its render operation, both opacities and both alphas.
#pragma once

#include "imaging/core/iebitmap.h"
#include "imaging/view/ielayers.h"

// Writes the merge of Upper (masked by Mask when given) over Lower into Dest. The area covered
// by neither layer gets Background and alpha 0. With CropToLayers the image starts at the
// layers' top-left corner, else at (0, 0). The layers' own bitmaps are left as they are. A
// result that is opaque everywhere carries no alpha channel.
void IELayersMerge(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask, TIEBitmap* Dest, TResampleFilter Filter,
                   TColor Background, bool CropToLayers);
