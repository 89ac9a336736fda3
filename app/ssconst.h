// The shell component library's message table: texts by number.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t ssscTrayIconAdd = 119;
constexpr int32_t ssscTrayIconError = 121;
constexpr int32_t ssscTrayIconClose = 127;
constexpr int32_t ssscTrayIconRestore = 128;
constexpr int32_t ssscTrayIconDuplicate = 133;
constexpr int32_t ssscImageListInvalid = 135;

// The text of a message number; empty for a number not in the table.
std::string SsMessageStr(int32_t Number);
