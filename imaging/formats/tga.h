// Truevision TGA (all numbers little-endian), offsets counted from where the TGA data starts.
//
// Header, 18 bytes: ID length, colour-map type (0/1), image type (1 colour-mapped, 2 true-colour,
// 3 gray; 9, 10, 11 the same run-length encoded), colour-map first entry, length and entry size
// (15/16 as 5-5-5, 24 B-G-R, 32 B-G-R-A), X and Y origin, width, height, pixel depth (1, 4, 8, 15
// and 16 5-5-5, 16 in a gray image a gray byte then an alpha byte, 24, 32 with alpha), descriptor (bits 0-3
// alpha bits, bit 4 right-to-left, bit 5 top-down). Then the image ID, the colour map and the rows (bottom-up
// unless bit 5). Run-length packets: a header byte h, count (h and 127) + 1; bit 7 set: one pixel repeated,
// else count pixels; a packet may run on into the next row (we never write one that does).
// Optional 495-byte extension area (author, date, job name, key colour as zero, red, green,
// blue, aspect ratio, gamma) found through the 26-byte footer that ends in "TRUEVISION-XFILE.".
// Pitfalls: colour maps that reach past index 255 (their extra entries are skipped), image IDs
// padded with zero bytes (trailing zeros are dropped, so a descriptor does not grow by a byte
// each time it goes round), truncated pixel data (an error, not stale bytes).
#pragma once

#include <memory>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Preview: parameters only. AlphaChannel receives an 8-bit mask for 32-bit and 16-bit gray files with alpha
// bits and 32-bit colour maps (created when nullptr; freed again when every alpha byte is 0), unless
// IgnoreAlpha. A damaged file sets the abort flag.
void ReadTGAStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);
// Writes 8-bit gray (also for BITSPERSAMPLE 1, as 0 and 255), 8-bit colour-mapped (16 entries for
// BITSPERSAMPLE 4, 256 for 8) or gray (TGA_GRAYLEVEL), 24 bits, or 32 bits when an alpha mask that is not
// Full is given. Run-length encoded when TGA_COMPRESSED, for 8 and 24 bits. Images of other pixel formats are
// written from a 24-bit copy.
void WriteTGAStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TIEMask* Mask);
