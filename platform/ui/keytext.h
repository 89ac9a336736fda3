// A typed character that is more than one byte of UTF-8 (an accented letter, a symbol, what an
// input method commits) reaches a windowed control as this message: WParam points at the text
// (a const std::string, UTF-8), valid during the call. A single byte reaches KeyPress as usual.
#pragma once

#include <cstdint>

constexpr uint32_t CM_KEYTEXT = 0xB0F1;
