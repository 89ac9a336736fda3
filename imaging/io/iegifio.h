// The I/O unit's GIF functions that work on files without a component: frame deletion,
// counting, the animation test, and the optimiser that rewrites an animation as frames holding
// only their changes.
#pragma once

#include <cstdint>
#include <string>

// Removes frame Index (and its control extension); returns the frames left. A file that cannot
// be opened raises the stream error; a damaged file is left unchanged (result 0).
int32_t DeleteGIFIm(const std::string& FileName, int32_t Index);
// The number of frames; 0 when anything fails.
int32_t EnumGIFIm(const std::string& FileName);
// True when the first block after the header and global colour table is the looping extension
// "NETSCAPE2.0"; false otherwise and when anything fails.
bool CheckAniGIF(const std::string& FileName);

// Writes DestName as SourceName played the same: the first frame whole, every later one as the
// smallest rectangle of its changes drawn over the frame before, or whole over the background
// where a visible pixel turns transparent. The source is not changed.
void IEOptimizeGIF(const std::string& SourceName, const std::string& DestName);
