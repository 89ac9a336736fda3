// The arithmetic of the multi-image component's video and download loads, apart from the
// loads so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <string>

// The delay of one frame at Rate / Scale frames per second, in milliseconds (at most INT32_MAX);
// 100 when the file gives no usable rate.
int32_t IEMIOFrameDelay(int64_t Rate, int64_t Scale);
// The frame rate Rate / Scale (reduced) of frames shown DelayMs each; a delay below 1 counts as 1.
void IEMIOAVIRate(int32_t DelayMs, int32_t& Rate, int32_t& Scale);
// The file suffix of a downloaded body: the registry's first extension of the format found in
// the content, else the content type's subtype cut at its first character that is not a letter,
// digit, "-" or "+" (at most 16 of them); "bin" when nothing is left.
std::string IEMIODownloadSuffix(int32_t Format, const std::string& ContentType);
