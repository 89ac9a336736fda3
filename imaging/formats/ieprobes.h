// Content probes of the image formats: each tells from the bytes at the stream's position
// whether the stream holds its format, and leaves the position where it found it (also when a
// read fails). A stream too short for a probe is not a match.
#pragma once

#include <cstdint>

class TStream;

// One of the I/O component's 12-byte stream headers whose name (text up to a zero, at most 5
// characters) is Name ("JFIF", "TIFF", "PCX2"), with data after it.
bool IsStreamHeader(TStream* Stream, const char* Name);
// The older PCX stream header: "PCX" and a zero, with data after it.
bool IsOldPCXStreamHeader(TStream* Stream);
bool IsGIFStream(TStream* Stream);
bool IsBMPStream(TStream* Stream);
// PCX's own two bytes (0x0A, a version up to 5) in a stream of more than 128 bytes.
bool IsPCXStream(TStream* Stream);
// RIFF with the form type "AVI ".
bool IsAVIStream(TStream* Stream);
bool IsTIFFStream(TStream* Stream);
bool IsDNGStream(TStream* Stream);
bool IsPNGStream(TStream* Stream);
bool ICOTryStream(TStream* Stream);
bool CURTryStream(TStream* Stream);
bool TryTGA(TStream* Stream);
bool TryPXM(TStream* Stream);
// The position of FF D8 FF within the 100 positions from the current one, or -1.
int64_t JpegTryStream(TStream* Stream);
bool J2KTryStreamJP2(TStream* Stream);
bool J2KTryStreamJ2K(TStream* Stream);
bool IEDCXTryStream(TStream* Stream);
bool IEWMFTryStream(TStream* Stream);
bool IEEMFTryStream(TStream* Stream);
bool IERAWTryStream(TStream* Stream);
