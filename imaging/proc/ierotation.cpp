// Three-shear rotation. The angle is cut to thousandths of a degree and brought into -45..45 by
// exact quarter turns; the rest is a horizontal, a vertical and a horizontal shear, each row or
// column moved by a rounded offset and, with antialias, mixed with its neighbour by the
// fractional part in 1/4096. The sizes of the three buffers follow from the two shear factors.
#include "imaging/proc/ierotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/iergbplanes.h"
#include "imaging/core/ierotate.h"
#include "imaging/core/iesimd512.h"
#include "platform/rtl/sysutils.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// A quarter turn moves tiles of kTurnTileRows destination rows by up to kTurnTileCols
// destination columns (source rows), in spans of kTurnSpan destination rows (the sizes measured
// best on 4000 x 3000 pictures); the columns past the last whole tile of kTurnTileCols go in
// tiles of kTurnTileRows columns, the last few pixel by pixel.
constexpr int kTurnTileRows = 16;
constexpr int kTurnTileCols = 32;
constexpr int kTurnSpan = 128;
// Turned images of at least this many bytes are written past the caches, where the processor
// has the 16 x 16 register form: far larger than the caches, nothing reads them back soon.
constexpr int64_t kTurnStreamBytes = int64_t(32) << 20;

// Destination pixel (row y, column c) of a quarter turn: source row c, pixel W-1-y counter-
// clockwise; source row H-1-c, pixel y clockwise.
template <int N, bool CCW>
inline const uint8_t* TurnSource(const uint8_t* const* Rows, int W, int H, int y, int c)
{
  return CCW ? Rows[c] + static_cast<size_t>(W - 1 - y) * N : Rows[H - 1 - c] + static_cast<size_t>(y) * N;
}

// Destination rows [y0, y0 + Rows) (a whole number of kTurnTileRows, at most kTurnSpan) and
// columns [c0, c0 + Cols x TC), written to Out[0 .. Rows). For each TC source rows, the run of
// each that the span's pixels come from is copied whole into a stage in the first-level cache
// (whole lines, in address order, which the prefetchers follow), then moved a tile at a time: a
// stage row gives a column of the tile, a tile row a run of a destination row. A 3-byte pixel
// moves as one 4-byte word (its neighbour's first byte, rewritten next, or a spare byte along).
template <int N, bool CCW, int TC>
void TurnTiles(const uint8_t* const* Src, int W, int H, uint8_t* const* Out, int y0, int Rows, int c0,
               int Cols)
{
  constexpr int TR = kTurnTileRows;
  const int x0 = CCW ? W - y0 - Rows : y0; // the span's leftmost source pixel
  const size_t run = static_cast<size_t>(Rows) * N;
  uint8_t stage[TC][kTurnSpan * N + 4];
  for (auto& r : stage)
    std::memset(r + run, 0, 4);
  for (int t = 0; t < Cols; ++t, c0 += TC) {
    for (int j = 0; j < TC; ++j)
      std::memcpy(stage[j], (CCW ? Src[c0 + j] : Src[H - 1 - c0 - j]) + static_cast<size_t>(x0) * N, run);
    for (int k = 0; k < Rows; k += TR) {
      uint8_t tile[TR][TC * N + 4];
      for (int j = 0; j < TC; ++j)
        for (int i = 0; i < TR; ++i) {
          // Destination row y0+k+i takes source pixel W-1-(y0+k+i) counter-clockwise, y0+k+i clockwise.
          const uint8_t* px = stage[j] + static_cast<size_t>(CCW ? Rows - 1 - k - i : k + i) * N;
          if constexpr (N == 3) {
            uint32_t v;
            std::memcpy(&v, px, 4);
            std::memcpy(&tile[i][j * N], &v, 4);
          } else {
            std::memcpy(&tile[i][j * N], px, N);
          }
        }
      for (int i = 0; i < TR; ++i)
        std::memcpy(Out[k + i] + static_cast<size_t>(c0) * N, tile[i], TC * N);
    }
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define IE_TURN_SSSE3 1
// TurnTiles for 3-byte pixels with byte shuffles, 4 x 4 pixels at a time: four stage rows' runs
// of 4 pixels widened to 32-bit lanes (in the order of the destination rows), the 4 x 4 lanes
// transposed, each destination row's 4 pixels packed back to 12 bytes and stored with one
// 16-byte store (its last 4 bytes are rewritten by the next store, or the row's last 12 bytes go
// alone). The same bytes as the plain tiles.
template <bool CCW, int TC>
__attribute__((target("ssse3"))) void TurnTiles24(const uint8_t* const* Src, int W, int H,
                                                  uint8_t* const* Out, int y0, int Rows, int c0, int Cols)
{
  const int x0 = CCW ? W - y0 - Rows : y0;
  const size_t run = static_cast<size_t>(Rows) * 3;
  alignas(16) uint8_t stage[TC][kTurnSpan * 3 + 16];
  for (auto& r : stage)
    std::memset(r + run, 0, 16);
  // Widen 4 pixels to lanes: in order clockwise, last first counter-clockwise.
  const __m128i widen = CCW ? _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1)
                            : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int t = 0; t < Cols; ++t, c0 += TC) {
    for (int j = 0; j < TC; ++j)
      std::memcpy(stage[j], (CCW ? Src[c0 + j] : Src[H - 1 - c0 - j]) + static_cast<size_t>(x0) * 3, run);
    for (int k = 0; k < Rows; k += 4) {
      // Destination rows y0+k .. y0+k+3 take stage pixels k .. k+3 clockwise, Rows-1-k down to
      // Rows-4-k counter-clockwise.
      const size_t at = static_cast<size_t>(CCW ? Rows - 4 - k : k) * 3;
      uint8_t* o[4] = {Out[k] + static_cast<size_t>(c0) * 3, Out[k + 1] + static_cast<size_t>(c0) * 3,
                       Out[k + 2] + static_cast<size_t>(c0) * 3, Out[k + 3] + static_cast<size_t>(c0) * 3};
      for (int j = 0; j < TC; j += 4) {
        __m128i r[4];
        for (int m = 0; m < 4; ++m)
          r[m] =
              _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stage[j + m] + at)), widen);
        const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
        const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
        const __m128i rows[4] = {_mm_shuffle_epi8(_mm_unpacklo_epi64(a, c), pack),
                                 _mm_shuffle_epi8(_mm_unpackhi_epi64(a, c), pack),
                                 _mm_shuffle_epi8(_mm_unpacklo_epi64(b, d), pack),
                                 _mm_shuffle_epi8(_mm_unpackhi_epi64(b, d), pack)};
        const bool last = c0 + j + 4 >= H;
        for (int i = 0; i < 4; ++i) {
          uint8_t* dst = o[i] + static_cast<size_t>(j) * 3;
          if (!last) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), rows[i]);
          } else {
            alignas(16) uint8_t tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), rows[i]);
            std::memcpy(dst, tmp, 12);
          }
        }
      }
    }
  }
}

// Streaming: each destination row's 48-byte runs are gathered into whole 64-byte lines of
// the destination (a line of pending bytes per row, kept in the first-level cache) and written
// past the caches, so that no destination line is read in before being overwritten; the partial
// lines at both ends of a row, which the rows around share, take masked plain stores.
struct TTurnStreamRows
{
  // Join[f]: a row's f pending bytes followed by a new run (byte j is pending byte j where
  // j < f, else byte j - f of the run); Rest[f]: the run's bytes past that line, moved down.
  alignas(64) uint8_t Join[64][64];
  alignas(64) uint8_t Rest[64][64];
};
constexpr TTurnStreamRows MakeTurnStreamRows()
{
  TTurnStreamRows t{};
  for (int f = 0; f < 64; ++f)
    for (int j = 0; j < 64; ++j) {
      t.Join[f][j] = static_cast<uint8_t>(j < f ? j : 64 + j - f);
      t.Rest[f][j] = static_cast<uint8_t>((j + 64 - f) & 63);
    }
  return t;
}
inline constexpr TTurnStreamRows kTurnStreamRows = MakeTurnStreamRows();

// TurnTiles24 with AVX-512 VBMI, 16 x 16 pixels at a time through registers: each of 16 stage
// rows gives 16 pixels widened to 32-bit lanes by one byte permute (in the order of the
// destination rows), the 16 x 16 lanes are transposed in four steps (32-bit and 64-bit unpacks
// within 128-bit lanes, then two exchanges of 128-bit lanes), and each destination row's 16
// pixels are packed back to 48 bytes and stored (a whole vector where the next 16 bytes are
// written again later, else under a mask), or gathered into whole lines and streamed. The same
// bytes as the plain tiles.
template <bool CCW, bool Stream>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
TurnTiles24Vbmi(const uint8_t* const* Src, int W, int H, uint8_t* const* Out, int y0, int Rows, int c0,
                int Cols)
{
  using namespace iesimd512;
  constexpr int T = 16;
  const int x0 = CCW ? W - y0 - Rows : y0;
  const size_t run = static_cast<size_t>(Rows) * 3;
  alignas(64) uint8_t stage[T][kTurnSpan * 3 + 64];
  for (auto& r : stage)
    std::memset(r + run, 0, 64);
  alignas(64) uint8_t widenIdx[64], packIdx[64];
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b)
      widenIdx[4 * i + b] = static_cast<uint8_t>(3 * (CCW ? 15 - i : i) + (b < 3 ? b : 2));
  for (int k = 0; k < 64; ++k)
    packIdx[k] = static_cast<uint8_t>(k < 48 ? 4 * (k / 3) + k % 3 : 0);
  const __m512i widen = _mm512_load_si512(widenIdx), pack = _mm512_load_si512(packIdx);
  constexpr __mmask64 kRow48 = (uint64_t{1} << 48) - 1;
  // Streaming: row i's first fill[i] bytes in pend[i] (of which the first from[i] are not the
  // row's) belong at the 64-byte aligned destination line line[i].
  alignas(64) uint8_t pend[Stream ? kTurnSpan : 1][64];
  uint8_t* line[Stream ? kTurnSpan : 1];
  int fill[Stream ? kTurnSpan : 1], from[Stream ? kTurnSpan : 1];
  if constexpr (Stream)
    for (int i = 0; i < Rows; ++i) {
      std::memset(pend[i], 0, 64);
      uint8_t* at = Out[i] + static_cast<size_t>(c0) * 3;
      line[i] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) & ~uintptr_t(63));
      fill[i] = from[i] = static_cast<int>(at - line[i]);
    }
  auto lineMask = [](int Lo, int Hi) {
    return (Hi >= 64 ? ~uint64_t{0} : (uint64_t{1} << Hi) - 1) & ~((uint64_t{1} << Lo) - 1);
  };
  for (int t = 0; t < Cols; ++t, c0 += T) {
    for (int j = 0; j < T; ++j)
      std::memcpy(stage[j], (CCW ? Src[c0 + j] : Src[H - 1 - c0 - j]) + static_cast<size_t>(x0) * 3, run);
    // The runs two tiles on asked for now: source rows lie a row length apart, which the
    // hardware prefetchers do not follow.
    if (t + 2 < Cols)
      for (int j = 0; j < T; ++j) {
        const uint8_t* p =
            (CCW ? Src[c0 + 2 * T + j] : Src[H - 1 - c0 - 2 * T - j]) + static_cast<size_t>(x0) * 3;
        for (size_t o = 0; o < run; o += 64)
          _mm_prefetch(reinterpret_cast<const char*>(p + o), _MM_HINT_T0);
      }
    for (int k = 0; k < Rows; k += T) {
      // Destination rows y0+k .. y0+k+15 take stage pixels k .. k+15 clockwise, Rows-1-k down to
      // Rows-16-k counter-clockwise.
      const size_t at = static_cast<size_t>(CCW ? Rows - T - k : k) * 3;
      __m512i r[T], u[T];
      for (int m = 0; m < T; ++m)
        r[m] = PermuteBytes(widen, _mm512_loadu_si512(stage[m] + at));
      // r[m] lane i: source row m, destination row i. After the unpacks, u[4g + c] holds in its
      // 128-bit lane L the destination row 4L + c, source rows 4g .. 4g+3.
      for (int p = 0; p < T; p += 2) {
        u[p] = UnpackLo32(r[p], r[p + 1]);
        u[p + 1] = UnpackHi32(r[p], r[p + 1]);
      }
      for (int g = 0; g < T; g += 4) {
        r[g] = UnpackLo64(u[g], u[g + 2]);
        r[g + 1] = UnpackHi64(u[g], u[g + 2]);
        r[g + 2] = UnpackLo64(u[g + 1], u[g + 3]);
        r[g + 3] = UnpackHi64(u[g + 1], u[g + 3]);
      }
      // Destination row 4L + c gathers lane L of r[c], r[4 + c], r[8 + c], r[12 + c].
      for (int c = 0; c < 4; ++c) {
        u[c] = ShuffleLanes<0x88>(r[c], r[4 + c]);
        u[4 + c] = ShuffleLanes<0xdd>(r[c], r[4 + c]);
        u[8 + c] = ShuffleLanes<0x88>(r[8 + c], r[12 + c]);
        u[12 + c] = ShuffleLanes<0xdd>(r[8 + c], r[12 + c]);
      }
      for (int c = 0; c < 4; ++c) {
        r[c] = ShuffleLanes<0x88>(u[c], u[8 + c]);
        r[8 + c] = ShuffleLanes<0xdd>(u[c], u[8 + c]);
        r[4 + c] = ShuffleLanes<0x88>(u[4 + c], u[12 + c]);
        r[12 + c] = ShuffleLanes<0xdd>(u[4 + c], u[12 + c]);
      }
      if constexpr (Stream) {
        for (int i = 0; i < T; ++i) {
          const int row = k + i, f = fill[row];
          const __m512i run = PermuteBytes(pack, r[i]);
          const __m512i joined = _mm512_permutex2var_epi8(_mm512_load_si512(pend[row]),
                                                          _mm512_load_si512(kTurnStreamRows.Join[f]), run);
          if (f + 48 < 64) {
            _mm512_store_si512(pend[row], joined);
            fill[row] = f + 48;
            continue;
          }
          if (from[row] == 0)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(line[row]), joined);
          else
            _mm512_mask_storeu_epi8(line[row], lineMask(from[row], 64), joined);
          _mm512_store_si512(pend[row], PermuteBytes(_mm512_load_si512(kTurnStreamRows.Rest[f]), run));
          from[row] = 0;
          fill[row] = f + 48 - 64;
          line[row] += 64;
        }
      } else if (c0 + T + 6 <= H) {
        // A whole 64-byte store: the 16 bytes past the tile's 48 are columns that a later tile
        // or the pixel-by-pixel rest writes again (masked stores cost several times more).
        for (int i = 0; i < T; ++i)
          _mm512_storeu_si512(Out[k + i] + static_cast<size_t>(c0) * 3, PermuteBytes(pack, r[i]));
      } else
        for (int i = 0; i < T; ++i)
          _mm512_mask_storeu_epi8(Out[k + i] + static_cast<size_t>(c0) * 3, kRow48, PermuteBytes(pack, r[i]));
    }
  }
  if constexpr (Stream) {
    for (int i = 0; i < Rows; ++i)
      if (fill[i] > from[i])
        _mm512_mask_storeu_epi8(line[i], lineMask(from[i], fill[i]), _mm512_load_si512(pend[i]));
    _mm_sfence();
  }
}

// Asked here, not through RtlCpu(): any other form changes the quarter turn's span loop, which
// is measured as it stands.
bool HaveSsse3()
{
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Destination rows [y0, y0 + Rows) of a quarter turn, at most kTurnSpan, written to
// Out[0 .. Rows): tiles where they are whole, the rest pixel by pixel, a source row at a time.
template <int N, bool CCW>
void TurnRows(const uint8_t* const* Src, int W, int H, uint8_t* const* Out, int y0, int Rows, bool Stream)
{
  const int whole = Rows / kTurnTileRows * kTurnTileRows;
  int c = 0;
  if (whole > 0) {
    int wide = H / kTurnTileCols, narrow = (H - wide * kTurnTileCols) / kTurnTileRows;
#ifdef IE_TURN_SSSE3
    if (N == 3 && IEHaveVBMI()) {
      if (Stream)
        TurnTiles24Vbmi<CCW, true>(Src, W, H, Out, y0, whole, 0, H / kTurnTileRows);
      else
        TurnTiles24Vbmi<CCW, false>(Src, W, H, Out, y0, whole, 0, H / kTurnTileRows);
      wide = 0;
      narrow = H / kTurnTileRows;
    } else if (N == 3 && HaveSsse3()) {
      TurnTiles24<CCW, kTurnTileCols>(Src, W, H, Out, y0, whole, 0, wide);
      TurnTiles24<CCW, kTurnTileRows>(Src, W, H, Out, y0, whole, wide * kTurnTileCols, narrow);
    } else
#endif
    {
      TurnTiles<N, CCW, kTurnTileCols>(Src, W, H, Out, y0, whole, 0, wide);
      TurnTiles<N, CCW, kTurnTileRows>(Src, W, H, Out, y0, whole, wide * kTurnTileCols, narrow);
    }
    c = wide * kTurnTileCols + narrow * kTurnTileRows;
  }
  for (int k = 0; k < Rows; ++k)
    for (int x = k < whole ? c : 0; x < H; ++x)
      std::memcpy(Out[k] + static_cast<size_t>(x) * N, TurnSource<N, CCW>(Src, W, H, y0 + k, x), N);
}

// Dest becomes Source turned a quarter. Source rows in memory are read where they lie (a
// file-located image, or one turned into itself, is copied to a plane first); destination rows
// go in bands of whole tiles over the threads.
template <int N> void Rot90(TIEBitmap* Source, TIEBitmap* Dest, bool CounterClockwise)
{
  int W = Source->GetWidth(), H = Source->GetHeight();
  TIEPixelFormat format = Source->GetPixelFormat();
  if (W <= 0 || H <= 0 || Source->GetBitCount() != N * 8) return;
  // Turned into itself, the source goes through the plane: Dest's new rows replace its own.
  const bool direct = Source != Dest && IERowsShareable(Source);
  TIEBytePlane plane(direct ? 0 : Source->GetRowLen(), direct ? 0 : H, 1);
  if (!direct) IECopyRowsToPlane(Source, plane);
  std::vector<const uint8_t*> rows(static_cast<size_t>(H));
  for (int r = 0; r < H; ++r)
    rows[static_cast<size_t>(r)] =
        direct ? static_cast<const uint8_t*>(Source->GetScanLine(r)) : plane.Row(r);
  Dest->Allocate(H, W, format);
  if (format == ie8p)
    for (int i = 0; i < Source->GetPaletteLen() && i < Dest->GetPaletteLen(); ++i)
      Dest->SetPalette(i, Source->GetPalette(i));
  // Bands of spans: only the image's last span may hold a part of a tile.
  const int spans = (W + kTurnSpan - 1) / kTurnSpan;
  // A span writes all its rows at once: a Dest in a temporary file (one row mapped at a time) is
  // turned into a block of the span's rows, then copied in row by row.
  const bool mapped = !IERowsShareable(Dest);
  const size_t outLen = static_cast<size_t>(Dest->GetRowLen());
  const bool stream = !mapped && int64_t(W) * H * N >= kTurnStreamBytes;
  const int64_t spanCost = 2 * int64_t(H) * N * kTurnSpan;
  IEParallelBandsRun(
      spans, direct ? IEParallelBands(spans, spanCost, Source, Dest) : IEParallelBands(spans, spanCost, Dest),
      [&](int first, int last, TIEBandRows& done) {
        uint8_t* out[kTurnSpan];
        std::vector<uint8_t> block(mapped ? outLen * kTurnSpan : 0);
        for (int sp = first; sp < last; ++sp) {
          const int y0 = sp * kTurnSpan, n = std::min(kTurnSpan, W - y0);
          for (int k = 0; k < n; ++k)
            out[k] = mapped ? block.data() + outLen * static_cast<size_t>(k)
                            : static_cast<uint8_t*>(Dest->GetScanLine(y0 + k));
          if (CounterClockwise)
            TurnRows<N, true>(rows.data(), W, H, out, y0, n, stream);
          else
            TurnRows<N, false>(rows.data(), W, H, out, y0, n, stream);
          if (mapped)
            for (int k = 0; k < n; ++k)
              std::memcpy(Dest->GetScanLine(y0 + k), out[k], outLen);
          if (!done.Done()) return;
        }
      },
      [](int) {});
}

// Mixes the previous pixel P (weight B) with the pixel S (weight C = 4096 - B), rounding to
// nearest with the usual half-up shift, so a uniform area keeps its value.
template <int N> inline void Mix(const uint8_t* P, const uint8_t* S, int32_t B, uint8_t* Out)
{
  int32_t C = 4096 - B;
  for (int ch = 0; ch < N; ++ch)
    Out[ch] = blimit((P[ch] * B + S[ch] * C + 2048) >> 12);
}

// Shears one line of Count pixels into an output line of OutCount pixels at offset A; P is
// the previous pixel that landed inside (the background before the first).
template <int N>
void ShearLine(const uint8_t* Src, int Count, uint8_t* Out, int OutCount, int A, int32_t B, bool AntiAlias,
               const uint8_t* Bg)
{
  for (int x = 0; x < OutCount; ++x)
    std::memcpy(Out + x * N, Bg, N);
  const uint8_t* P = Bg;
  for (int x = 0; x < Count; ++x) {
    int o = A + x;
    if (o < 0 || o >= OutCount) continue;
    const uint8_t* S = Src + x * N;
    if (AntiAlias)
      Mix<N>(P, S, B, Out + o * N);
    else
      std::memcpy(Out + o * N, S, N);
    P = S;
  }
  int t = A + Count;
  if (AntiAlias && B > 0 && t >= 0 && t < OutCount) Mix<N>(P, Bg, B, Out + t * N);
}

template <int N>
void Shear(TIEBitmap* Bitmap, double Angle, bool AntiAlias, const uint8_t* Bg,
           const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Angle == 0) return;
  if (!std::isfinite(Angle))
    throw EInvalidOperation(FormatMsg("Rotation angle %g is not a finite number", Angle));
  if (Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  double angle = std::fmod(std::trunc(Angle * 1000), 360000.0) / 1000;

  // Quarter turns bring the angle into -45..45; T holds the turned image.
  std::unique_ptr<TIEBitmap> T;
  TIEBitmap* cur = Bitmap;
  while (angle > 45 || angle < -45) {
    auto next = std::make_unique<TIEBitmap>();
    Rot90<N>(cur, next.get(), angle > 45);
    angle += angle > 45 ? -90 : 90;
    T = std::move(next);
    cur = T.get();
  }
  // The turned image is not needed afterwards: its pixels move instead of being copied.
  auto assignBack = [&] {
    if (N == 3)
      Bitmap->TakeImage(T.get());
    else
      Bitmap->Assign(T.get());
  };
  if (angle == 0) {
    if (T) assignBack();
    return;
  }

  int W = cur->GetWidth(), H = cur->GetHeight();
  TIEBytePlane src(cur->GetRowLen(), H, 1);
  IECopyRowsToPlane(cur, src);
  T.reset();

  double theta = angle * M_PI / 180;
  double t = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
  double s = std::fabs(std::sin(theta));
  int W1 = Round(H * t + W + 1);
  int V = Round((W1 - W) * s);
  int Hfull = Round(s * W1 + H + 1);
  int U = Round(t * (Hfull - H - V));
  int H2 = Hfull - 2 * V;
  int W3 = Round(t * H2 + W1 + 1 - 2 * U);
  if (H2 <= 0 || W3 <= 0) return;
  double total = static_cast<double>(H) + W1 + H2;
  auto report = [&](int count) {
    if (OnProgress) OnProgress(Sender, Trunc(count * 100.0 / total));
  };

  // Each pass in bands over the threads: rows (or columns) of a pass are independent.
  // Pass 1: horizontal shear into W1 x H.
  TIEBytePlane p1(W1, H, N);
  IEParallelRows(
      IEParallelBands(H, 2 * int64_t(W1) * N), H,
      [&](int r) {
        double o = theta > 0 ? r * t : (H - r) * t;
        int A = Round(o);
        ShearLine<N>(src.Row(r), W, p1.Row(r), W1, A, Trunc((o - A) * 4096), AntiAlias, Bg);
      },
      report);
  // Pass 2: vertical shear into W1 x H2, a column at a time.
  TIEBytePlane p2(W1, H2, N);
  IEParallelBandsRun(
      W1, IEParallelBands(W1, 4 * (int64_t(H) + H2) * N),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<uint8_t> colIn(static_cast<size_t>(H) * N), colOut(static_cast<size_t>(H2) * N);
        for (int c = first; c < last; ++c) {
          double o = theta > 0 ? (W1 - c) * s : c * s;
          int R = Round(o);
          for (int j = 0; j < H; ++j)
            std::memcpy(&colIn[static_cast<size_t>(j) * N], p1.Row(j) + static_cast<size_t>(c) * N, N);
          ShearLine<N>(colIn.data(), H, colOut.data(), H2, R - V, Round((o - R) * 4096), AntiAlias, Bg);
          for (int j = 0; j < H2; ++j)
            std::memcpy(p2.Row(j) + static_cast<size_t>(c) * N, &colOut[static_cast<size_t>(j) * N], N);
          if (!done.Done()) return;
        }
      },
      [&](int c) { report(H + c); });
  // Pass 3: horizontal shear into the image, now W3 x H2.
  Bitmap->Resize(W3, H2, N == 3 ? static_cast<int>(TRGB2TColor(TRGB{Bg[0], Bg[1], Bg[2 % N]})) : Bg[0], 255,
                 iehLeft, ievTop);
  IEParallelBandsRun(
      H2, IEParallelBands(H2, 3 * int64_t(W3) * N, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<uint8_t> row(static_cast<size_t>(W3) * N);
        for (int r = first; r < last; ++r) {
          double o = theta > 0 ? r * t : (H2 - r) * t;
          int R = Round(o);
          ShearLine<N>(p2.Row(r), W1, row.data(), W3, R - U, Round((o - R) * 4096), AntiAlias, Bg);
          std::memcpy(Bitmap->GetScanLine(r), row.data(), row.size());
          if (!done.Done()) return;
        }
      },
      [&](int r) { report(H + W1 + r); });
}

} // namespace

void _Rot90Ex(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<3>(Source, Dest, true);
}

void _Rot90oEx(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<3>(Source, Dest, false);
}

void _Rot90Ex8(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<1>(Source, Dest, true);
}

void _Rot90oEx8(TIEBitmap* Source, TIEBitmap* Dest)
{
  Rot90<1>(Source, Dest, false);
}

void _RotateEx(TIEBitmap* Bitmap, double Angle, bool AntiAlias, TRGB Background,
               const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Angle == 0) return;
  switch (Bitmap->GetPixelFormat()) {
  case ie24RGB: {
    uint8_t bg[3] = {Background.b, Background.g, Background.r};
    Shear<3>(Bitmap, Angle, AntiAlias, bg, OnProgress, Sender);
    break;
  }
  case ie1g: {
    TProgressRec progress;
    progress.fOnProgress = OnProgress;
    progress.Sender = Sender;
    bool white = Background.r != 0 && Background.g != 0 && Background.b != 0;
    _rotate1bitEx(Bitmap, Angle, white ? 1 : 0, progress);
    break;
  }
  case ie8g:
  case ie8p:
    // Other formats would be read as 1-bit rows; 8-bit images have a shear of their own.
    _RotateEx8(Bitmap, Angle, AntiAlias, static_cast<uint8_t>(_RGBToGray(Background)), OnProgress, Sender);
    break;
  default:
    break;
  }
}

void _RotateEx8(TIEBitmap* Bitmap, double Angle, bool AntiAlias, uint8_t Background,
                const TIEProgressEvent& OnProgress, TObject* Sender)
{
  TIEPixelFormat format = Bitmap->GetPixelFormat();
  if (format != ie8g && format != ie8p) return;
  Shear<1>(Bitmap, Angle, AntiAlias, &Background, OnProgress, Sender);
}
