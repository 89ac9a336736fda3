// The portable bitmap family (PBM, PGM, PPM: magic P1 to P6) and wireless bitmaps (WBMP type 0).
//
// PNM: a text header of tokens (magic, width, height and, but for P1/P4, the maximum sample value
// maxval), "#" comments to the end of a line anywhere in the header; the binary forms start their
// pixels right after the one separator byte that ends the last token. P4 rows are bits (1 black,
// first pixel in the high bit, rows padded to bytes); P5 one sample a pixel, P6 red, green, blue;
// samples are one byte below maxval 256 and two big-endian bytes from 256 on. P1, P2, P3 give
// each sample as a decimal token.
// Samples are scaled to the full range: maxval 15 gives 7 -> 119 at 8 bits; two-byte samples are
// first brought to 16 bits (v x 65535 / maxval, rounded) and at 8 bits keep their high byte.
// 16-bit files load as ie48RGB (colour) or ie16g (gray) when the record asks for the native
// pixel format, else as ie24RGB.
//
// WBMP type 0: four multi-byte integers (type 0, fixed header 0, width, height; 7 bits a byte,
// big-endian, the high bit set on all but the last byte), then rows top first, one bit a pixel,
// 1 white, first pixel in the high bit, padded to bytes.
#pragma once

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Fills Params from the header and, unless Preview, the pixels into Bitmap (ie1g for P1/P4).
// A damaged file sets the abort flag; rows read before the damage stay.
void PXMReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview);
// P4 for BITSPERSAMPLE 1 / SAMPLESPERPIXEL 1 or an ie1g image, P5 for 8/1 (255) or 16/1 (65535),
// P6 at 65535 for 16/3 or an ie48RGB image, P6 at 255 otherwise. PXM_Comments become "# " lines.
void PXMWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

void WBMPReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    bool Preview);
// Images larger than 255 x 255 are scaled down to fit (the longer side becomes 255).
void WBMPWriteStream(TStream* Stream, TIEBitmap* Bitmap, TProgressRec& Progress);
