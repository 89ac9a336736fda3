// The magic wand. A scan-line seed fill marks the region in a one-bit map (similarity is worked
// out a row at a time, when the fill first reaches the row); the outline is traced on a grid
// four times the region's box, where the cells just outside the region form a chain that an
// eight-direction walk follows.
#include "imaging/core/iewand.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/exceptions.h"

namespace {

inline bool Similar(TRGB a, TRGB s, int Tol)
{
  return std::abs(a.r - s.r) <= Tol && std::abs(a.g - s.g) <= Tol && std::abs(a.b - s.b) <= Tol;
}

// The 24-bit row kernel of SimilarBits, sixteen pixels (48 bytes) a step: each byte's distance
// to the seed's byte against the tolerance, the 48 answers as a bit mask, and a pixel's three
// bits joined and gathered into one. Returns the pixels done; the caller does the rest.
__attribute__((target("avx2,bmi2"))) int SimilarBits24Avx2(const uint8_t* Row, int W, TRGB Seed, uint8_t Tol,
                                                           uint64_t* Out)
{
  uint8_t pattern[48];
  for (int i = 0; i < 48; i += 3)
    std::memcpy(pattern + i, &Seed, 3);
  const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern));
  const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  const __m256i t0 = _mm256_set1_epi8(static_cast<char>(Tol));
  const __m128i t1 = _mm_set1_epi8(static_cast<char>(Tol));
  int x = 0;
  for (; x + 16 <= W; x += 16) {
    const uint8_t* p = Row + 3 * static_cast<ptrdiff_t>(x);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m256i da = _mm256_or_si256(_mm256_subs_epu8(a, s0), _mm256_subs_epu8(s0, a));
    const __m128i db = _mm_or_si128(_mm_subs_epu8(b, s1), _mm_subs_epu8(s1, b));
    const uint64_t m =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(da, t0), da))) |
        uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(db, t1), db)))) << 32;
    Out[x >> 6] |= _pext_u64(m & (m >> 1) & (m >> 2), 0x249249249249ull) << (x & 63);
  }
  return x;
}

// Bit x of Out (words of 64 pixels, the first pixel in the lowest bit; (W + 63) / 64 words)
// tells whether pixel x of row y is similar to the seed.
void SimilarBits(TIEBitmap* B, int y, TRGB Seed, int Tol, uint64_t* Out)
{
  const int w = B->GetWidth();
  std::fill(Out, Out + (static_cast<size_t>(w) + 63) / 64, uint64_t(0));
  if (Tol < 0) return;
  int x = 0;
  if (B->GetPixelFormat() == ie24RGB) {
    const bool vector = RtlCpu().AVX2 && RtlCpu().BMI2;
    const auto* row = static_cast<const uint8_t*>(B->GetScanLine(y));
    if (vector) x = SimilarBits24Avx2(row, w, Seed, static_cast<uint8_t>(std::min(Tol, 255)), Out);
    for (; x < w; ++x) {
      TRGB c;
      std::memcpy(&c, row + 3 * static_cast<ptrdiff_t>(x), 3);
      Out[x >> 6] |= uint64_t(Similar(c, Seed, Tol)) << (x & 63);
    }
    return;
  }
  for (; x < w; ++x)
    Out[x >> 6] |= uint64_t(Similar(B->GetPixels(x, y), Seed, Tol)) << (x & 63);
}

// The first x from X on (before W) whose bit is Value, or W.
int NextBit(const uint64_t* Bits, int X, int W, bool Value)
{
  while (X < W) {
    uint64_t word = Bits[X >> 6];
    if (!Value) word = ~word;
    word >>= (X & 63);
    if (word) return std::min(W, X + std::countr_zero(word));
    X = (X | 63) + 1;
  }
  return W;
}

class TBitPlane
{
public:
  TBitPlane(int W, int H)
      : FStride((static_cast<size_t>(W) + 63) >> 6), FWords(FStride * static_cast<size_t>(H))
  {
  }
  bool Get(int x, int y) const { return (FWords[y * FStride + (x >> 6)] >> (x & 63)) & 1; }
  uint64_t* Row(int y) { return &FWords[y * FStride]; }
  const uint64_t* Row(int y) const { return &FWords[y * FStride]; }
  size_t Stride() const { return FStride; }

private:
  size_t FStride; // words a row; the bits past the width stay 0
  std::vector<uint64_t> FWords;
};

// The marked region and its bounding box.
struct TRegion
{
  int W = 0, H = 0;
  int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
  TBitPlane Marked{0, 0};
};

// Similar pixels, a row of words at a time, computed on first use.
class TSimilarRows
{
public:
  TSimilarRows(TIEBitmap* B, TRGB Seed, int Tol)
      : FBitmap(B), FSeed(Seed), FTol(Tol), FDone(static_cast<size_t>(B->GetHeight())),
        FPlane(B->GetWidth(), B->GetHeight())
  {
  }
  const uint64_t* Row(int y)
  {
    if (!FDone[static_cast<size_t>(y)]) {
      FDone[static_cast<size_t>(y)] = 1;
      SimilarBits(FBitmap, y, FSeed, FTol, FPlane.Row(y));
    }
    return FPlane.Row(y);
  }

private:
  TIEBitmap* FBitmap;
  TRGB FSeed;
  int FTol;
  std::vector<uint8_t> FDone;
  TBitPlane FPlane;
};

// Bits Lo..Hi of a word (0 <= Lo <= Hi <= 63).
inline uint64_t BitsBetween(int Lo, int Hi)
{
  return (Hi == 63 ? ~uint64_t(0) : (uint64_t(2) << Hi) - 1) & (~uint64_t(0) << Lo);
}

// 4-connected scan-line fill from (X, Y); false when the seed is outside the image. Rows are
// words of 64 pixels: a pixel is open when similar and not yet marked, runs are found, marked
// and searched for the next seeds a word at a time.
bool FillRegion(TIEBitmap* B, int X, int Y, int Tol, TRegion& R)
{
  if (!B || X < 0 || Y < 0 || X >= B->GetWidth() || Y >= B->GetHeight()) return false;
  R.W = B->GetWidth();
  R.H = B->GetHeight();
  R.Marked = TBitPlane(R.W, R.H);
  R.X1 = R.X2 = X;
  R.Y1 = R.Y2 = Y;
  TSimilarRows sim(B, B->GetPixels(X, Y), Tol);
  const int words = static_cast<int>(R.Marked.Stride());
  auto openWord = [&](int y, int k) { return sim.Row(y)[k] & ~R.Marked.Row(y)[k]; };
  struct TSeed
  {
    int x, y;
  };
  std::vector<TSeed> stack{{X, Y}};
  while (!stack.empty()) {
    const TSeed s = stack.back();
    stack.pop_back();
    const int y = s.y;
    if (!((openWord(y, s.x >> 6) >> (s.x & 63)) & 1)) continue;
    // The run through the seed: open bits on both sides, a word at a time.
    int l = s.x, r = s.x;
    {
      int k = s.x >> 6;
      uint64_t closed = ~openWord(y, k) & BitsBetween(0, s.x & 63);
      while (!closed && k > 0)
        closed = ~openWord(y, --k);
      l = closed ? (k << 6) + 63 - std::countl_zero(closed) + 1 : 0;
      k = s.x >> 6;
      closed = ~openWord(y, k) & BitsBetween(s.x & 63, 63);
      while (!closed && k < words - 1)
        closed = ~openWord(y, ++k);
      r = closed ? std::min((k << 6) + std::countr_zero(closed) - 1, R.W - 1) : R.W - 1;
    }
    uint64_t* marked = R.Marked.Row(y);
    for (int k = l >> 6; k <= r >> 6; ++k)
      marked[k] |= BitsBetween(k == (l >> 6) ? l & 63 : 0, k == (r >> 6) ? r & 63 : 63);
    R.X1 = std::min(R.X1, l);
    R.X2 = std::max(R.X2, r);
    R.Y1 = std::min(R.Y1, y);
    R.Y2 = std::max(R.Y2, y);
    // One seed per run of open pixels above and below, at the run's first pixel within l..r.
    for (int ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= R.H) continue;
      bool before = false; // the pixel before the word's first was open (and inside l..r)
      for (int k = l >> 6; k <= r >> 6; ++k) {
        const uint64_t open =
            openWord(ny, k) & BitsBetween(k == (l >> 6) ? l & 63 : 0, k == (r >> 6) ? r & 63 : 63);
        uint64_t starts = open & ~(open << 1 | uint64_t(before));
        while (starts) {
          stack.push_back({(k << 6) + std::countr_zero(starts), ny});
          starts &= starts - 1;
        }
        before = open >> 63;
      }
    }
  }
  B->FreeAllMaps();
  return true;
}

// Direction table of the outline walk: step and chain code, tried in this order.
// A set of cell keys: open addressing, linear probing, kept at most half full. Keys are stored
// plus one, so 0 marks a free slot.
class TCellSet
{
public:
  bool Contains(uint64_t Key) const
  {
    if (FSlots.empty()) return false;
    for (size_t i = Slot(Key);; i = (i + 1) & (FSlots.size() - 1)) {
      if (FSlots[i] == 0) return false;
      if (FSlots[i] == Key + 1) return true;
    }
  }
  void Insert(uint64_t Key)
  {
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    for (size_t i = Slot(Key);; i = (i + 1) & (FSlots.size() - 1)) {
      if (FSlots[i] == Key + 1) return;
      if (FSlots[i] == 0) {
        FSlots[i] = Key + 1;
        ++FCount;
        return;
      }
    }
  }

private:
  size_t Slot(uint64_t Key) const { return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> FShift); }
  void Grow()
  {
    std::vector<uint64_t> old = std::move(FSlots);
    const size_t size = old.empty() ? 1024 : old.size() * 2;
    FSlots.assign(size, 0);
    FShift = 64 - std::countr_zero(size);
    FCount = 0;
    for (uint64_t k : old)
      if (k != 0) Insert(k - 1);
  }
  std::vector<uint64_t> FSlots;
  size_t FCount = 0;
  int FShift = 64;
};

constexpr int DirX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int DirY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr int DirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int CodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int CodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

} // namespace

std::unique_ptr<TPoint[]> _MakeMagicWandPoints(TIEBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance,
                                               int& Count)
{
  Count = 0;
  TRegion R;
  if (!FillRegion(Bitmap, X, Y, Tolerance, R)) return nullptr;
  // 1. The region in its box, dilated within the box when asked.
  int bw = R.X2 - R.X1 + 1, bh = R.Y2 - R.Y1 + 1;
  std::vector<uint8_t> box(static_cast<size_t>(bw) * bh);
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      if (!R.Marked.Get(R.X1 + i, R.Y1 + j)) continue;
      if (!MaxFilter) {
        box[static_cast<size_t>(j) * bw + i] = 1;
        continue;
      }
      for (int jj = std::max(j - 1, 0); jj <= std::min(j + 1, bh - 1); ++jj)
        for (int ii = std::max(i - 1, 0); ii <= std::min(i + 1, bw - 1); ++ii)
          box[static_cast<size_t>(jj) * bw + ii] = 1;
    }
  // 2. and 3. The grid four times larger with a margin of two cells is never made: a cell is
  //    "inside" (1) when its pixel of the box is set, "edge" (3) when it is not inside and one
  //    of its four neighbours is. Only the visited edge cells are stored, so a region the size
  //    of the picture costs its outline, not sixteen bytes a pixel.
  //    Cells are named by 64-bit keys, so only each side of the grid must fit an int (a box
  //    past 2^27 pixels, 11586 x 11586, is outlined as any other).
  int64_t gw64 = 4 * int64_t(bw) + 4, gh64 = 4 * int64_t(bh) + 4;
  if (gw64 > INT32_MAX || gh64 > INT32_MAX)
    throw EInvalidOperation(FormatMsg("Magic wand: region box %d x %d is too large to outline", bw, bh));
  const int gw = static_cast<int>(gw64), gh = static_cast<int>(gh64);
  auto inside = [&](int r, int c) {
    return r >= 2 && c >= 2 && r < gh - 2 && c < gw - 2 &&
           box[static_cast<size_t>((r - 2) >> 2) * bw + static_cast<size_t>((c - 2) >> 2)] != 0;
  };
  auto edge = [&](int r, int c) {
    return !inside(r, c) && (inside(r, c - 1) || inside(r, c + 1) || inside(r - 1, c) || inside(r + 1, c));
  };
  // 4. The start: the edge cell nearest the top-left corner of the edge cells' box (the first in
  //    raster order among the nearest). The box's first row and column hold a region pixel, so
  //    that corner is (1, 1); rows and columns further than the best distance found are skipped.
  const int minR = 1, minC = 1;
  int sr = -1, sc = -1;
  int64_t best = INT64_MAX;
  for (int r = minR; r < gh; ++r) {
    const int64_t dr = int64_t(r - minR) * (r - minR);
    if (dr >= best) break;
    for (int c = minC; c < gw; ++c) {
      const int64_t d = dr + int64_t(c - minC) * (c - minC);
      if (d >= best) break;
      if (edge(r, c)) {
        best = d;
        sr = r;
        sc = c;
      }
    }
  }
  if (sr < 0) return nullptr;
  // 5. The walk, over edge cells not yet visited.
  TCellSet visited;
  auto key = [&](int r, int c) { return uint64_t(r) * uint64_t(gw) + uint64_t(c); };
  auto isEdge = [&](int r, int c) {
    return r >= 0 && c >= 0 && r < gh && c < gw && edge(r, c) && !visited.Contains(key(r, c));
  };
  std::vector<uint8_t> codes;
  int cr = sr, cc = sc, dir = 4;
  visited.Insert(key(cr, cc));
  for (;;) {
    if (isEdge(cr + DirY[dir], cc + DirX[dir])) {
      cr += DirY[dir];
      cc += DirX[dir];
      visited.Insert(key(cr, cc));
      codes.push_back(static_cast<uint8_t>(DirCode[dir]));
    }
    int k = 0;
    while (k < 8 && !isEdge(cr + DirY[k], cc + DirX[k]))
      ++k;
    if (k == 8) break;
    cr += DirY[k];
    cc += DirX[k];
    visited.Insert(key(cr, cc));
    codes.push_back(static_cast<uint8_t>(DirCode[k]));
    dir = k;
  }
  for (int k = 0; k < 8; ++k)
    if (cr + DirY[k] == sr && cc + DirX[k] == sc) {
      codes.push_back(static_cast<uint8_t>(DirCode[k]));
      break;
    }
  // 6. and 7. Corners where the code changes, back at pixel scale.
  std::vector<TPoint> pts;
  int64_t px = sc + 4 * int64_t(R.X1) - 1, py = sr + 4 * int64_t(R.Y1) - 1;
  auto record = [&] { pts.push_back(TPoint{static_cast<int>(px / 4), static_cast<int>(py / 4)}); };
  record();
  int prev = codes.empty() ? 0 : codes[0];
  for (uint8_t code : codes) {
    if (code != prev) record();
    prev = code;
    px += CodeX[code];
    py += CodeY[code];
  }
  Count = static_cast<int>(pts.size());
  std::unique_ptr<TPoint[]> out(new TPoint[pts.size()]);
  std::copy(pts.begin(), pts.end(), out.get());
  return out;
}

void _MakeMagicWandPointsEx(TIEBitmap* Bitmap, int X, int Y, bool Dilate, int Tolerance, TIEMask* Mask,
                            int Value)
{
  TRegion R;
  if (!Mask || !FillRegion(Bitmap, X, Y, Tolerance, R)) return;
  for (int y = R.Y1; y <= R.Y2; ++y)
    for (int x = R.X1; x <= R.X2; ++x) {
      if (!R.Marked.Get(x, y)) continue;
      if (!Dilate) {
        Mask->SetPixel(x, y, Value);
        continue;
      }
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, R.H - 1); ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, R.W - 1); ++xx)
          Mask->SetPixel(xx, yy, Value);
    }
}

void _MakeMagicWandPointsEx2(TIEBitmap* Bitmap, int X, int Y, int Tolerance, TIEMask* Mask, int Value)
{
  if (!Bitmap || !Mask || X < 0 || Y < 0 || X >= Bitmap->GetWidth() || Y >= Bitmap->GetHeight()) return;
  const TRGB seed = Bitmap->GetPixels(X, Y);
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<uint64_t> bits((static_cast<size_t>(w) + 63) / 64);
  for (int y = 0; y < h; ++y) {
    SimilarBits(Bitmap, y, seed, Tolerance, bits.data());
    // Runs of similar pixels: their ends set one by one (which grows the mask's box), the rest
    // in one line.
    for (int x = NextBit(bits.data(), 0, w, true); x < w; x = NextBit(bits.data(), x, w, true)) {
      const int e = NextBit(bits.data(), x, w, false) - 1;
      Mask->SetPixel(x, y, Value);
      Mask->SetPixel(e, y, Value);
      if (e - x > 1) Mask->DrawHorizontalLine(Value, x + 1, e - 1, y);
      x = e + 1;
    }
  }
  Bitmap->FreeAllMaps();
}
