// Flips in place, row by row through GetScanLine, in bands of rows over the threads where the
// rows are in memory. A vertical flip exchanges rows two at a time (through copies in a
// file-located image, which maps one row at a time); a horizontal flip reverses each row with
// one loop per pixel size.
#include "imaging/core/ieflip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieparallel.h"
#include "platform/rtl/cpufeatures.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

template <int N> void ReverseRow(uint8_t* Row, int Width)
{
  for (int a = 0, b = Width - 1; a < b; ++a, --b) {
    uint8_t t[N];
    std::memcpy(t, Row + a * N, N);
    std::memcpy(Row + a * N, Row + b * N, N);
    std::memcpy(Row + b * N, t, N);
  }
}

// A 24-bit row reversed by blocks of 16 pixels (48 bytes, three vectors) from both ends, each
// block's pixels reversed by byte shuffles on the way to the other end; the middle pixel by
// pixel. Output byte j of a block is input byte (15 - j / 3) x 3 + j % 3.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define IE_FLIP_SSSE3 1
struct TReverse24Masks
{
  alignas(16) uint8_t M[3][3][16]; // [output vector][input vector]: index there, or 0x80
};

constexpr TReverse24Masks MakeReverse24Masks()
{
  TReverse24Masks m{};
  for (int v = 0; v < 3; ++v)
    for (int u = 0; u < 3; ++u)
      for (int k = 0; k < 16; ++k) {
        const int j = 16 * v + k, from = (15 - j / 3) * 3 + j % 3;
        m.M[v][u][k] = static_cast<uint8_t>(from / 16 == u ? from % 16 : 0x80);
      }
  return m;
}
constexpr TReverse24Masks kReverse24 = MakeReverse24Masks();

__attribute__((target("ssse3"))) inline void Reverse48(const __m128i (&In)[3], uint8_t* Out)
{
  for (int v = 0; v < 3; ++v) {
    __m128i r = _mm_setzero_si128();
    for (int u = 0; u < 3; ++u)
      r = _mm_or_si128(
          r, _mm_shuffle_epi8(In[u], _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse24.M[v][u]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * v), r);
  }
}

__attribute__((target("ssse3"))) int ReverseEnds24(uint8_t* Row, int Width)
{
  int a = 0, b = Width; // pixels [a, b) are still to reverse
  for (; b - a >= 32; a += 16, b -= 16) {
    uint8_t* l = Row + a * 3;
    uint8_t* r = Row + (b - 16) * 3;
    const __m128i left[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 32))};
    const __m128i right[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32))};
    Reverse48(right, l);
    Reverse48(left, r);
  }
  return a;
}
#endif

void ReverseRow24(uint8_t* Row, int Width)
{
  int a = 0;
#ifdef IE_FLIP_SSSE3
  if (RtlCpu().SSSE3) a = ReverseEnds24(Row, Width);
#endif
  // What is left is the middle of the row, [a, Width - a).
  ReverseRow<3>(Row + a * 3, Width - 2 * a);
}

// Pixel x takes pixel Width-1-x; the padding bits of the last byte are left as they were.
void ReverseBitRow(uint8_t* Row, int Width, std::vector<uint8_t>& Tmp)
{
  size_t bytes = (static_cast<size_t>(Width) + 7) / 8;
  Tmp.assign(Row, Row + bytes);
  for (int x = 0; x < Width; ++x) {
    int s = Width - 1 - x;
    uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    if (Tmp[s >> 3] & (0x80u >> (s & 7)))
      Row[x >> 3] |= mask;
    else
      Row[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

void FlipHorizontal(TIEBitmap* Bitmap)
{
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight(), bits = Bitmap->GetBitCount();
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 48) return;
  // Rows are independent: bands of them over the threads, each with its own 1-bit copy.
  IEParallelBandsRun(
      h, IEParallelBands(h, 2 * int64_t(Bitmap->GetRowLen()), Bitmap),
      [&](int first, int last, TIEBandRows&) {
        std::vector<uint8_t> tmp;
        for (int y = first; y < last; ++y) {
          uint8_t* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
          switch (bits) {
          case 1:
            ReverseBitRow(row, w, tmp);
            break;
          case 8:
            std::reverse(row, row + w);
            break;
          case 16:
            ReverseRow<2>(row, w);
            break;
          case 24:
            ReverseRow24(row, w);
            break;
          case 32:
            ReverseRow<4>(row, w);
            break;
          case 48:
            ReverseRow<6>(row, w);
            break;
          }
        }
      },
      [](int) {});
}

// Exchanges n bytes of A and B a slice at a time, so the slice stays in the first-level cache:
// each byte is read once and written once.
void SwapBytes(uint8_t* A, uint8_t* B, size_t n)
{
  uint8_t slice[2048];
  for (size_t i = 0; i < n; i += sizeof slice) {
    const size_t k = std::min(sizeof slice, n - i);
    std::memcpy(slice, A + i, k);
    std::memcpy(A + i, B + i, k);
    std::memcpy(B + i, slice, k);
  }
}

void FlipVertical(TIEBitmap* Bitmap)
{
  const int h = Bitmap->GetHeight();
  const size_t n = static_cast<size_t>(Bitmap->GetRowLen());
  if (IERowsShareable(Bitmap)) {
    // Rows in memory: pair y with h-1-y in bands of pairs over the threads.
    IEParallelRows(IEParallelBands(h / 2, 4 * int64_t(n)), h / 2, [&](int y) {
      SwapBytes(static_cast<uint8_t*>(Bitmap->GetScanLine(y)),
                static_cast<uint8_t*>(Bitmap->GetScanLine(h - 1 - y)), n);
    });
    return;
  }
  // A file-located image maps one row at a time: each row goes through a copy.
  std::vector<uint8_t> a(n), b(n);
  for (int y = 0; y < h / 2; ++y) {
    int z = h - 1 - y;
    std::memcpy(a.data(), Bitmap->GetScanLine(y), n);
    std::memcpy(b.data(), Bitmap->GetScanLine(z), n);
    std::memcpy(Bitmap->GetScanLine(y), b.data(), n);
    std::memcpy(Bitmap->GetScanLine(z), a.data(), n);
  }
}

void Flip(TIEBitmap* Bitmap, TFlipDir Direction)
{
  if (Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  if (Direction == fdHorizontal)
    FlipHorizontal(Bitmap);
  else if (Direction == fdVertical)
    FlipVertical(Bitmap);
}

} // namespace

void _FlipEx(TIEBitmap* Bitmap, TFlipDir Direction)
{
  Flip(Bitmap, Direction);
  if (Bitmap->GetHasAlphaChannel()) Flip(Bitmap->GetAlphaChannel(), Direction);
}
