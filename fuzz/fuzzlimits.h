// What the harnesses keep to. Fuzzed images stay in memory: a temporary file for every large
// image makes each run slow without reaching more code. Their size is bounded instead: an input
// whose header claims more than kFuzzMaxPixels is read for its parameters only.
#pragma once

#include <cstdint>

#include "imaging/core/ieglobals.h"

constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

// After IEEnsureInitialized, which sets the minimum file size of its own.
inline void FuzzKeepImagesInMemory()
{
  IEDefMinFileSize = INT32_MAX;
}

inline bool FuzzTooLarge(int64_t Width, int64_t Height)
{
  return Width < 0 || Height < 0 || Width * Height > kFuzzMaxPixels;
}
