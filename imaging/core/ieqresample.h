// Area-coverage resampling of 24-bit images: every destination pixel is the area-weighted mean
// of the samples of the fragments it covers, sampled bilinearly or bicubically along the axes
// that enlarge. The resampling engine runs its bilinear and bicubic filters through it.
#pragma once

#include <cstdint>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"

// Resamples an ie24RGB Source into Dest, an ie24RGB bitmap already at the target size.
// Mode 0 bilinear, 1 bicubic. Other formats or empty bitmaps: no effect.
void _IEQResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, int32_t Mode,
                  const TIEProgressEvent& OnProgress, TObject* Sender);
// Tests pass false to run the plain kernels of the exact reduction on a processor with AVX2,
// true to go back.
void IEUseAvx2AreaKernels(bool Use);
// Tests pass false to keep the vector kernels of the exact reduction off the step that reads the
// source bytes straight (AVX-512 VBMI and VNNI), true to go back.
void IEUseByteAreaKernels(bool Use);
