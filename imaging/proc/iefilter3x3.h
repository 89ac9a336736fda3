// 3x3 convolution: the filter record, the kernels over a region of an ie24RGB or ie8g image,
// the process-wide registry of named filters (nine presets at start-up) and the filter file.
//
// Filter file ("flt"): 43 bytes, nothing else: the bytes 1, 3, 3, then the record as ten
// little-endian signed 32-bit integers: the kernel row by row (top-left .. bottom-right), then
// the divisor. The reader refuses a record cut short and a kernel whose sums cannot be held in
// 32 bits (the sum of its magnitudes x 255 above 2^31 - 1); a file that does not start with
// 1, 3, 3 is not a filter file and leaves the caller's record as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/ieprogress.h"

class TIEBitmap;
class TStream;

struct TGraphFilter
{
  int32_t Values[3][3]; // [row][column]
  int32_t Divisor;      // 0 is taken as 1
  bool operator==(const TGraphFilter&) const = default;
};

// Each channel of each region pixel becomes |sum of kernel x neighbour| div divisor, clamped to
// 0..255, from the unfiltered image; neighbours beyond the image repeat its border pixels.
// ie24RGB only (others unchanged); x2, y2 exclusive and clipped. Any record is safe, the sums
// are exact.
void _ApplyFilter(TIEBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2,
                  TProgressRec& Progress);
// The same for one 8-bit channel of an ie8g image, without progress.
void _ApplyFilter8(TIEBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2);

// ---- the registry of named filters ----

// Appends a copy of Filter with its name; the new index.
int IEAddNewFilter(const TGraphFilter& Filter, const std::string& Name);
// The stored record (valid until the library shuts down); nullptr outside 0..count-1.
const TGraphFilter* IEGetFilter(int Index);
// "" outside 0..count-1.
std::string IEGetFilterName(int Index);
int IEGetFiltersCount();

// ---- the filter file ----

inline constexpr size_t IEFilterFileSize = 43;
// Reads a filter file from its bytes into Filter. False (Filter untouched) when the bytes do
// not start with 1, 3, 3; EReadError (Filter untouched) for a record cut short or hostile
// values. Where names the source in messages.
bool IEReadFilter(const uint8_t* Data, size_t Size, TGraphFilter& Filter, const std::string& Where);
// The 43 bytes of the file of Filter.
void IEWriteFilter(const TGraphFilter& Filter, uint8_t (&Data)[IEFilterFileSize]);
// Reads the file: as IEReadFilter; a file that cannot be opened raises EFOpenError.
bool LoadFilterFromFile(const std::string& FileName, TGraphFilter& Filter);
// Writes the file through a new file beside it, renamed over FileName only when whole.
void SaveFilterToFile(const std::string& FileName, const TGraphFilter& Filter);
