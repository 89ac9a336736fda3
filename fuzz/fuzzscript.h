// The input of a harness read as a script of numbers: a read past the end gives zeros, so a
// harness never checks the length between reads.
//
// Draws are made in the order the source shows them, left to right. The language leaves open the
// order in which a call's arguments, or the operands of |, + and the like, are evaluated: clang,
// which builds the fuzzers that find inputs, goes left to right, and GCC, which builds the
// replays CI runs, right to left for arguments, so a call drawing two arguments gave them other
// values in the replay and a kept input no longer went the way it was found. Each draw of more
// than one value is therefore made in a sequenced place: a braced list (evaluated in order), a
// declaration of its own, or IE_DRAWN_CALL below.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

// Calls F with the arguments evaluated left to right: they are gathered in a braced list first.
// F itself is evaluated last, so it draws nothing (`(A.Bool() ? V : W).Set(A.Int(), ...)` takes
// its object before). The arguments are passed on as values: an out parameter is named in a
// declaration of its own.
#define IE_DRAWN_CALL(F, ...)                                                                                \
  std::apply([&](auto&&... Drawn) -> decltype(auto) { return F(std::forward<decltype(Drawn)>(Drawn)...); },  \
             std::tuple{__VA_ARGS__})

struct TFuzzScript
{
  const uint8_t* P = nullptr;
  size_t N = 0;
  // Prints each drawn argument (the harnesses' trace switches set it).
  bool Trace = false;

  bool Empty() const { return N == 0; }
  uint8_t U8()
  {
    if (N == 0) return 0;
    --N;
    return *P++;
  }
  // Little-endian: the first byte drawn is the low one.
  uint16_t U16()
  {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | U8() << 8);
  }
  uint32_t U32()
  {
    const uint32_t lo = U16();
    return lo | static_cast<uint32_t>(U16()) << 16;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool Bool() { return U8() & 1; }
  // One of N choices.
  int Pick(int N)
  {
    const int v = U8() % N;
    if (Trace) std::fprintf(stderr, "  choice %d of %d\n", v, N);
    return v;
  }
  // Size bytes into D (what the input still has; the rest of D is left alone).
  void Fill(uint8_t* D, size_t Size)
  {
    const size_t n = std::min(Size, N);
    if (D != nullptr && n > 0) std::memcpy(D, P, n);
    P += n;
    N -= n;
  }
  // An argument as a caller may pass it: mostly small around zero, sometimes any value, sometimes
  // an end of the range (and for reals NaN, the infinities and the tiniest values). Step scales
  // the small reals.
  int EdgeInt()
  {
    const int v = DrawEdgeInt();
    if (Trace) std::fprintf(stderr, "  int %d\n", v);
    return v;
  }
  double EdgeReal(double Step)
  {
    const double v = DrawEdgeReal(Step);
    if (Trace) std::fprintf(stderr, "  real %g\n", v);
    return v;
  }

private:
  int DrawEdgeInt()
  {
    const uint8_t k = U8();
    if (k < 200) return int(U8()) - 64;
    if (k < 230) return I32();
    static const int kEdges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
                                 0,         -1,        1 << 20,       -(1 << 20)};
    return kEdges[k % 8];
  }
  double DrawEdgeReal(double Step)
  {
    const uint8_t k = U8();
    if (k < 200) return (int(U8()) - 64) * Step;
    if (k < 220) {
      const double v = I32();
      return v / (1 + U8());
    }
    static const double kEdges[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e300,
                                    -1e300,
                                    1e-300,
                                    std::numeric_limits<double>::denorm_min(),
                                    0.0};
    return kEdges[k % 8];
  }
};
