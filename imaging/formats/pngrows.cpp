// Four pixels a step through one SSSE3 byte shuffle where the processor has it; the plain loop
// finishes the row and runs everywhere else.
#include "imaging/formats/pngrows.h"

#include <immintrin.h>

#include <cstring>

namespace {

// The shuffle puts the three colour bytes of four pixels in bytes 0-11 and their alphas in
// 12-15. The 16-byte store runs 4 bytes past the 12 it means, into pixels the next steps or the
// plain loop write, so the loop stops 6 pixels before the end.
__attribute__((target("ssse3"))) int SplitAlphaSsse3(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha, int Width,
                                                     bool SwapRB)
{
  const __m128i order = SwapRB ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15)
                               : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  int x = 0;
  for (; x + 6 <= Width; x += 4) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 4 * x)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Bgr + 3 * x), v);
    const int a = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
    std::memcpy(Alpha + x, &a, 4);
  }
  return x;
}

bool HaveSsse3()
{
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

}  // namespace

void IEPngSplitAlpha(const uint8_t* In, uint8_t* Bgr, uint8_t* Alpha, int Width, bool SwapRB)
{
  int x = HaveSsse3() ? SplitAlphaSsse3(In, Bgr, Alpha, Width, SwapRB) : 0;
  const int r = SwapRB ? 2 : 0, b = 2 - r;
  for (; x < Width; x++) {
    Bgr[3 * x] = In[4 * x + r];
    Bgr[3 * x + 1] = In[4 * x + 1];
    Bgr[3 * x + 2] = In[4 * x + b];
    Alpha[x] = In[4 * x + 3];
  }
}
