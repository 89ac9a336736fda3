// PCX images and DCX multi-page files (all numbers little-endian).
//
// PCX: a 128-byte header (manufacturer 10, version, encoding 0 raw / 1 run-length, bits per pixel
// per plane, the window xmin, ymin, xmax, ymax, resolution, a 16-entry red-green-blue palette,
// planes, bytes per line per plane (even), palette information), then per row one line per plane
// of bytes-per-line bytes. Run-length: a byte of 0xC0 + n repeats the next byte n times (n 0 to
// 63), any smaller byte stands for itself; a run may carry over into the next line or row. An
// 8-bit single-plane file ends with the byte 12 and a 768-byte palette.
// Layouts read: 1 plane of 1, 2, 4 or 8 bits; 2 to 4 bit planes of 1 bit (an index into the header
// palette); 3 or 4 planes of 8 bits (red, green, blue; a fourth plane is not used). An 8-bit file
// without its trailing palette is read as gray.
//
// DCX: the int32 987654321, a table of page offsets from the stream start ended by 0 (at most
// 1024 entries read), then the PCX pages; a page runs to the nearest greater offset of another
// page, or to the end of the stream. The DCX routines take the DCX to start at position 0. An
// offset the table names again is the same page, counted once.
#pragma once

#include <cstdint>
#include <string>

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Reads the PCX at the stream position whose data (header included) is Length bytes long; Preview
// fills Params only. A damaged file sets the abort flag; rows decoded before the damage stay.
void ReadPcxStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, int64_t Length,
                   TProgressRec& Progress, bool Preview);
void ReadPcx(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes 1, 4, 8 or 24 bits a pixel by BITSPERSAMPLE x SAMPLESPERPIXEL (1 when BITSPERSAMPLE is 1;
// up to 4 gives 4, up to 8 gives 8, more gives 24), run-length encoded unless PCX_COMPRESSION is 0.
void WritePcxStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes a new file beside FileName and renames it over FileName only when all was written.
void WritePcx(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// The number of pages; the position is restored.
int32_t IEDCXCountStream(TStream* Stream);
// Reads page DCX_IMAGEINDEX (brought into the pages and stored back through SetImageIndex).
void IEDCXReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview);
// Rewrites the stream with Bitmap as a new page at DCX_IMAGEINDEX (0 to the page count); an
// empty stream becomes a one-page DCX. An index out of range, a full table or a failed page sets
// the abort flag and leaves the stream as it was.
void IEDCXInsertStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Rewrites the stream without page Index; nothing for a stream that is not a DCX. An index that
// names no page raises EListError and leaves the stream as it was.
void IEDCXDeleteStream(TStream* Stream, int32_t Index);
