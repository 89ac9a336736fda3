// GIF image data: the LZW decoder, the LZW encoder and an encoder of literal and run codes
// only. The GIF reader, writer and frame editing reach them only through the hooks of the
// parameter record or the I/O unit's defaults (TGIFLZWDecompFunc, TGIFLZWCompFunc).
//
// Layout: one byte m (the minimum code size), then data sub-blocks (a length byte 1-255 and that
// many bytes), then a length byte 0. Codes are 3 to 12 bits wide, packed least significant bit
// first: clear = 2^m, end = clear + 1, the first free code clear + 2; the width starts at m + 1
// and grows when the next free code passes the largest code of the current width.
// Pitfalls: encoders may keep sending 12-bit codes once the table is full (a deferred clear),
// which is valid and is decoded with the table frozen; data may end without the end code (the
// pixels decoded so far stay, the rest stay 0); an interlaced frame's rows come in four passes
// (0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...). The format's text allows m of 2 to 8, but
// writers use 9 to 11 too and other decoders read them: their codes still fit 12 bits (m 11
// starts at the full width). From m 12 on the clear code itself needs 13 bits and the table has
// no room, so no stream can be formed: refused. Literal codes past 255 (possible from m 9 on)
// name no palette entry and read as index 0, as indexes past a short colour table do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

// The largest minimum code size the decoder takes.
constexpr int kGIFMaxMinCodeSize = 11;

// Reads the image data at the stream position into Width x Height index bytes, rows in display
// order. On success the stream is left after the terminating length byte 0; on failure (an
// m outside 2 to kGIFMaxMinCodeSize, a code past the next free one, a clear followed by the end code with
// data left) it is set back where it was found. Pixels no code reaches are left as they are.
void GIFLZWDecompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer);
// Writes the image data of Width x Height index bytes (m = BitsPerPixel, at least 2).
void GIFLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                    int32_t BitsPerPixel);
// As GIFLZWCompress, with literal and run codes only: a stream every LZW decoder reads, made
// without building a string table.
void GIFNONLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                       int32_t BitsPerPixel);

// The decoder on gathered data bytes (the sub-blocks' contents, without length bytes): fills
// Out[0 .. OutLength) in code order (the caller places interlaced rows). False for the failures
// named above. Bytes past OutLength are dropped.
bool IEGIFLZWDecodeData(const uint8_t* Data, size_t Length, int MinCodeSize, uint8_t* Out, size_t OutLength);

// The display rows of an interlaced frame of Height rows, in the order they are stored.
std::vector<int32_t> IEGIFInterlacedRows(int32_t Height);

// The most pixels Length bytes of image data can describe at code size MinCodeSize: each code
// adds one byte to a string at most, and a string is at most 4096 bytes long.
int64_t IEGIFLZWMaxPixels(int64_t Length, int MinCodeSize);
