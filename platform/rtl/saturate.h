// Saturating conversions to int32 and int64: an integer of any width held to int32's range, and a
// floating value made whole by a rounding the caller names, then held to a range. A plain cast of
// a value past the target's range is undefined behaviour; these give the range's nearest end.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

// ---- integers to int32 ---------------------------------------------------------------------------

// V held to [INT32_MIN, INT32_MAX], for any integer type, signed or not.
template <std::integral T> constexpr int32_t SatInt32(T V)
{
  if (std::cmp_less(V, INT32_MIN)) return INT32_MIN;
  if (std::cmp_greater(V, INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(V);
}

// ---- floating values to whole numbers ------------------------------------------------------------

// How a floating value becomes whole. HalfEven: halves to the even neighbour (std::nearbyint in
// the default rounding mode, which nothing here changes); HalfAway: halves away from zero
// (std::lround's rule); HalfUp: floor(V + 1/2), the sum made in V's own type (so a float's ties
// are the float sum's); Trunc: toward zero; Floor, Ceil: down, up.
enum class TRound
{
  HalfEven,
  HalfAway,
  HalfUp,
  Trunc,
  Floor,
  Ceil
};

// The whole number R makes of V, for a V that is a number within int32's range (wider callers
// clamp first). Trunc, Floor, Ceil and HalfUp are made by casts, so a kernel's loop calls no
// library function for them.
template <std::floating_point T> int64_t RoundToWhole(T V, TRound R)
{
  const auto i = static_cast<int64_t>(V);
  switch (R) {
  case TRound::Trunc:
    return i;
  case TRound::Floor:
    return static_cast<T>(i) > V ? i - 1 : i;
  case TRound::Ceil:
    return static_cast<T>(i) < V ? i + 1 : i;
  case TRound::HalfUp:
    return RoundToWhole(static_cast<T>(V + static_cast<T>(0.5)), TRound::Floor);
  case TRound::HalfAway:
    return static_cast<int64_t>(std::round(V));
  case TRound::HalfEven:
    return static_cast<int64_t>(std::nearbyint(V));
  }
  return i;
}

// V made whole by R, then held to [Lo, Hi] (Lo <= Hi): the infinities give the range's ends, NaN
// counts as 0 (so gives 0 wherever the range holds 0).
template <std::floating_point T>
int32_t SatInt32(T V, TRound R, int32_t Lo = INT32_MIN, int32_t Hi = INT32_MAX)
{
  // Compared in a type that holds every int32 exactly (a float does not).
  using W = std::common_type_t<T, double>;
  if (std::isnan(V)) V = 0;
  if (static_cast<W>(V) <= Lo) return Lo;
  if (static_cast<W>(V) >= Hi) return Hi;
  // Rounding is monotone and keeps whole numbers, so rounding the held value is holding the
  // rounded one; the clamp only catches a float's V + 1/2 rounded up past Hi.
  return static_cast<int32_t>(std::clamp<int64_t>(RoundToWhole(V, R), Lo, Hi));
}
template <std::floating_point T> int32_t SatInt32(T V) = delete; // say how to round

// V made whole by R, held to int64's range; NaN gives 0.
template <std::floating_point T> int64_t SatInt64(T V, TRound R)
{
  if (std::isnan(V)) return 0;
  // 2^63 is exact in every floating type; below it a whole value fits int64.
  if (V >= static_cast<T>(0x1p63)) return INT64_MAX;
  if (V <= static_cast<T>(-0x1p63)) return INT64_MIN;
  switch (R) {
  case TRound::HalfEven:
    V = std::nearbyint(V);
    break;
  case TRound::HalfAway:
    V = std::round(V);
    break;
  case TRound::HalfUp:
    V = std::floor(V + static_cast<T>(0.5));
    break;
  case TRound::Trunc:
    V = std::trunc(V);
    break;
  case TRound::Floor:
    V = std::floor(V);
    break;
  case TRound::Ceil:
    V = std::ceil(V);
    break;
  }
  return V >= static_cast<T>(0x1p63) ? INT64_MAX : static_cast<int64_t>(V);
}
