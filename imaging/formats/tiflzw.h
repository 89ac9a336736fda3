// TIFF LZW (compression 5): codes of 9 to 12 bits, most significant bit first, Clear 256, End
// of Information 257, first free code 258; the code width grows one code early (when the next
// free code reaches 511, 1023 and 2047), as every TIFF writer does.
// Both functions keep their state behind a handle (0 = none) so a strip can be decoded or
// encoded a row at a time; the I/O unit's start-up installs them as the default TIFF LZW
// functions.
#pragma once

#include <cstdint>

class TStream;

// Handle 0 creates a decoder over Data (the whole strip, DataLength bytes) and sets Handle;
// Data nullptr frees the decoder and returns nullptr; otherwise the next row of RowLength bytes
// is returned (valid until the next call), nullptr when the data is corrupt. Rows past the end
// of the data (a strip shorter than its rows) come back filled with zeros.
uint8_t* TIFFLZWDecompress(const uint8_t* Data, int64_t DataLength, int32_t RowLength, intptr_t& Handle);
// Whether a row TIFFLZWDecompress gave from Handle so far was filled up with zeros because the
// data ended before it (a strip cut short).
bool TIFFLZWRowsPadded(intptr_t Handle);

// Handle 0 creates an encoder writing to Stream and emits Clear; each call with data encodes it,
// continuing the same code string; Data nullptr emits the pending string and End, pads to a
// byte, writes everything out and frees the encoder. The stream's own Write raises on failure.
void TIFFLZWCompress(const uint8_t* Data, int32_t Length, TStream* Stream, intptr_t& Handle);
