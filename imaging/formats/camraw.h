// Camera RAW files (file type 20): identification of the camera by content, the sensor data
// developed into an RGB image, and the metadata and JPEG images of Canon CRW (CIFF) files.
//
// Development: black and saturation levels, white balance (camera, automatic or fixed per
// model), bilinear interpolation of the colour-filter mosaic, the camera's colour matrix where
// one is known, a power-law gamma with an automatic white point, 8 or 16 bits a sample. Which
// cameras are known is listed in docs/DECISIONS.md.
#pragma once

#include <cstdint>

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// IERAWTryStream (the probe) is declared with the other probes in ieprobes.h.

// Preview: RAW_CAMERA, WIDTH and HEIGHT only. RAW_GETEXIFTHUMBNAIL gives the embedded thumbnail
// when the file has one. A file that is not a known camera RAW, or whose data is damaged or
// shorter than its header promises, sets the abort flag and leaves the bitmap as it was.
void IEReadCameraRAWStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                           TProgressRec& Progress);
// From a CIFF heap at the stream position: EXIF_MAKE, EXIF_MODEL, EXIF_SOFTWARE,
// EXIF_IMAGEDESCRIPTION, the image size, the Canon setting arrays as maker-note tags 1 and 4, and
// the smallest embedded JPEG as EXIF_Bitmap. True when the stream held a CIFF heap.
bool IECRWGetCIFFAsExif(TStream* Stream, TIOParamsVals& Params);
// The largest JPEG embedded in a CIFF heap, decoded into Bitmap. True when one was loaded.
bool IECRWGetJpeg(TIEBitmap* Bitmap, TStream* Stream);
