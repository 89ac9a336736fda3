// Numbers read from text one way everywhere, whatever the C library's locale: a program with a
// user interface takes LC_NUMERIC from the environment, where strtod reads "1.5" as 1 under a
// comma locale, atoi is undefined past int and std::stoi raises on a field that holds no number.
#pragma once

#include <charconv>
#include <concepts>
#include <string_view>

namespace textnumbers_detail {
// Text without its surrounding blanks (characters up to ' ') and without one "+" that a digit or
// a decimal point follows; empty when what is left cannot be a number's text.
std::string_view Body(std::string_view Text);
} // namespace textnumbers_detail

// The whole of Text as an integer of T in Base: surrounding blanks trimmed, an optional sign,
// nothing else; false (Value untouched) for anything else, a value outside T's range included.
template <std::integral T> bool TryTextToInt(std::string_view Text, T& Value, int Base = 10)
{
  const std::string_view body = textnumbers_detail::Body(Text);
  if (body.empty()) return false;
  T v{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, Base);
  if (ec != std::errc() || end != body.data() + body.size()) return false;
  Value = v;
  return true;
}

template <std::integral T> T TextToIntDef(std::string_view Text, T Default, int Base = 10)
{
  T v = Default;
  return TryTextToInt(Text, v, Base) ? v : Default;
}

// The decimal number at the start of Text after blanks, for the kernel's own texts (/proc, /sys,
// device names), where a number ends at a space, a newline or a bracket; Rest (when given) gets
// what follows it. False when no digit comes first or the number is outside T's range.
template <std::integral T>
bool TryLeadingInt(std::string_view Text, T& Value, std::string_view* Rest = nullptr)
{
  const size_t at = Text.find_first_not_of(" \t");
  if (at == std::string_view::npos || Text[at] < '0' || Text[at] > '9') return false;
  T v{};
  const auto [end, ec] = std::from_chars(Text.data() + at, Text.data() + Text.size(), v);
  if (ec != std::errc()) return false;
  Value = v;
  if (Rest) *Rest = Text.substr(size_t(end - Text.data()));
  return true;
}

// The whole of Text as a real, with DecimalPoint as its only decimal separator ("." unless a
// caller reads what a user typed in the locale's form): surrounding blanks trimmed, an optional
// sign, digits with at most one separator, an optional exponent ("1.5e3"). Text that says
// infinity or NaN is no number, nor is a value past a double's range; one too small for a double
// reads as 0. False (Value untouched) for anything else.
bool TryTextToFloat(std::string_view Text, double& Value, char DecimalPoint = '.');
double TextToFloatDef(std::string_view Text, double Default, char DecimalPoint = '.');

// The decimal point of the C library's current numeric locale, which the user's interface shows;
// "." when the locale's takes more than one byte (it cannot stand in a text read byte by byte).
char LocaleDecimalPoint();
