// What the harnesses keep to. Fuzzed images stay in memory: a temporary file for every large
// image makes each run slow without reaching more code. Their size is bounded instead: an input
// whose header claims more than kFuzzMaxPixels (512 x 512) is read for its parameters only. A
// larger bound reaches no more code and lets a corpus fill with pictures of megabytes that
// every restart decodes again, a few runs a second.
#pragma once

#include <cstdint>

#include "imaging/core/ieglobals.h"

constexpr int64_t kFuzzMaxPixels = int64_t(1) << 18;

// After IEEnsureInitialized, which sets the minimum file size of its own.
inline void FuzzKeepImagesInMemory()
{
  IEDefMinFileSize = INT32_MAX;
}

// Past every reader's floor (64 MiB of samples, the most any reader grants a picture whatever
// its input): a small input claiming more must be refused before anything is allocated.
constexpr int64_t kFuzzPastEveryFloor = int64_t(1) << 30;

inline bool FuzzTooLarge(int64_t Width, int64_t Height)
{
  return Width < 0 || Height < 0 || Width * Height > kFuzzMaxPixels;
}

// A load worth running whole: a picture within kFuzzMaxPixels, or a claim past every floor that
// the reader must refuse at once. Between the two a reader rightly makes tens of megabytes, which
// only slows the run down.
inline bool FuzzWorthLoading(int64_t Width, int64_t Height)
{
  return !FuzzTooLarge(Width, Height) || Width * Height > kFuzzPastEveryFloor;
}
