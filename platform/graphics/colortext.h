// Colours as text: a standard colour's name ("clTeal"), else "$" and eight hexadecimal digits
// (00BBGGRR). Reading also takes decimal and "0x" numbers.
#pragma once

#include <string>

#include "platform/graphics/graphics.h"

std::string ColorToString(TColor Color);
// Raises EConvertError for a text that is neither a colour name nor a number.
TColor StringToColor(const std::string& S);
// False (and Color unchanged) for such a text.
bool TryStringToColor(const std::string& S, TColor& Color);
