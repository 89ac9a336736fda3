// The shell component library's message table: texts by number.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t ssscNoCompare = 51;
constexpr int32_t ssscNoStoreData = 59;
constexpr int32_t ssscNoLoadData = 60;
constexpr int32_t ssscFileOpenError = 73;
constexpr int32_t ssscNoVerInfo = 100;
constexpr int32_t ssscVerInfoFail = 101;
constexpr int32_t ssscShellVersionError = 110;
constexpr int32_t ssscTrayIconAdd = 119;
constexpr int32_t ssscTrayIconError = 121;
constexpr int32_t ssscTrayIconClose = 127;
constexpr int32_t ssscTrayIconRestore = 128;
constexpr int32_t ssscTrayIconDuplicate = 133;
constexpr int32_t ssscVerInfoKeyNotFound = 134;
constexpr int32_t ssscImageListInvalid = 135;

// The text of a message number; empty for a number not in the table.
std::string SsMessageStr(int32_t Number);
