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

// One row of the plain over-blend, the heart of the merge: n pixels of U (alpha UA, opacity UT)
// over n pixels of L (alpha LA, opacity LT) into D and its alpha DA. A null alpha row is opaque.
// Each channel is Round((U x wu + L x wl) / (wu + wl)) with wu = 255 a2, wl = (255 - a2) a1,
// a1 = min(LA, LT), a2 = min(UA, UT), rounded half to even; the alpha is Round((wu + wl) / 255);
// where both weights are 0 the pixel is U with alpha 0. IEMergeOverRow picks the fastest form
// once per process; the plain, AVX2 and AVX-512 forms (the last two only where IEHaveAVX2() and
// IEHaveAVX512() are true) give the same bytes and are there for tests that hold one against the
// other.
void IEMergeOverRow(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA, int LT,
                    uint8_t* D, uint8_t* DA, int n);
void IEMergeOverRowPlain(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                         int LT, uint8_t* D, uint8_t* DA, int n);
void IEMergeOverRowAVX2(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                        int LT, uint8_t* D, uint8_t* DA, int n);
void IEMergeOverRowAVX512(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n);
// The same bytes with stores that bypass the caches where the processor and the rows' alignment
// allow it, for destinations far larger than the caches.
void IEMergeOverRowStream(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n);
bool IEHaveAVX512();
