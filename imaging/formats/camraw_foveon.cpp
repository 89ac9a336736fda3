// Foveon (Sigma) sensors: three stacked colour layers, Huffman-coded row differences, and the
// fixed-point interpolation that turns the layers into usable colour.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/formats/camraw_state.h"

namespace {

// Shift right that truncates towards zero.
inline int64_t Sh(int64_t x, int n)
{
  // A plain right shift rounds negative numbers down: -5 >> 1 is -3. Negating first gives -2, the
  // mirror of Sh(5, 1), so a correction and its opposite have the same size.
  return x >= 0 ? x >> n : -((-x) >> n);
}

// Writes out a table given as values with run lengths: {{0, 1}, {1, 2}} becomes 0, 1, 1. The runs
// must stand in index order, since the position in the result is what Curve looks up.
std::vector<int> Runs(std::initializer_list<std::pair<int, int>> r)
{
  std::vector<int> v;
  for (auto [value, count] : r)
    for (int i = 0; i < count; i++)
      v.push_back(value);
  return v;
}

// Tables that compress a difference, indexed by its size and read through Curve. They start at 0,
// rise in steps of one and flatten towards their end. Their lengths differ (72 entries in A, 20 in
// B), and the length is the point from which Curve stops rising.
struct TCurves
{
  std::vector<int> A =
      Runs({{0, 1},  {1, 1},  {2, 2},  {3, 1},  {4, 1},  {5, 1},  {6, 2},  {7, 1},  {8, 1},
            {9, 2},  {10, 1}, {11, 2}, {12, 1}, {13, 2}, {14, 2}, {15, 1}, {16, 2}, {17, 2},
            {18, 3}, {19, 2}, {20, 3}, {21, 3}, {22, 3}, {23, 5}, {24, 5}, {25, 8}, {26, 14}});
  std::vector<int> B = Runs({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 7}});
  std::vector<int> C[3] = {
      Runs({{0, 1},
            {1, 2},
            {2, 2},
            {3, 1},
            {4, 2},
            {5, 2},
            {6, 2},
            {7, 2},
            {8, 3},
            {9, 2},
            {10, 4},
            {11, 3},
            {12, 6},
            {13, 8},
            {14, 32}}),
      Runs({{0, 1},
            {1, 2},
            {2, 1},
            {3, 2},
            {4, 2},
            {5, 1},
            {6, 2},
            {7, 3},
            {8, 2},
            {9, 3},
            {10, 3},
            {11, 5},
            {12, 9}}),
      Runs({{0, 1},  {1, 2},  {2, 1},  {3, 2},  {4, 1},  {5, 1},  {6, 2},  {7, 2},   {8, 1},
            {9, 2},  {10, 1}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2},  {17, 2},
            {18, 3}, {19, 3}, {20, 3}, {21, 4}, {22, 5}, {23, 5}, {24, 8}, {25, 12}, {26, 37}}),
  };
};
// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// thread-safe, so no lock is needed here.
const TCurves& Curves()
{
  static const TCurves c;
  return c;
}

// Looks up the size of x and puts the sign back. Beyond the table the result stays at the last
// entry plus one: B has 20 entries ending in 7, so 19 gives 7, 20 and above give 8, and -20 gives
// -8. The table must not be empty.
inline int64_t Curve(const std::vector<int>& c, int64_t x)
{
  const int64_t n = int64_t(c.size());
  if (x >= n) return c[size_t(n - 1)] + 1;
  if (x <= -n) return -c[size_t(n - 1)] - 1;
  return x >= 0 ? c[size_t(x)] : -c[size_t(-x)];
}

// A binary code tree kept in one vector, with children named by index because the vector moves as
// it grows. -1 means no child, or in Leaf an inner node. Codes is borrowed and has to stay alive
// while Build runs.
struct TFoveonTree
{
  struct TNode
  {
    int32_t B[2] = {-1, -1};
    int32_t Leaf = -1;
  };
  std::vector<TNode> Nodes;
  const uint32_t* Codes;
  // Makes the node for the Len bits in Prefix and returns its index. A table word holds the code's
  // length in its top 5 bits and its bits in the lower 27; a match on both makes a leaf, and the
  // first of two equal codes wins. Without a match the two prefixes one bit longer are built.
  int32_t Build(uint32_t Prefix, int Len)
  {
    // A prefix that no code completes would double at each level down to 27 bits, so the node
    // count is capped.
    if (Nodes.size() >= 4096) IECodecFail("Camera RAW: decoder table overflow");
    const int32_t n = int32_t(Nodes.size());
    Nodes.emplace_back();
    for (int i = 0; i < 1024; i++)
      if (int(Codes[i] >> 27) == Len && (Codes[i] & 0x7FFFFFF) == Prefix) {
        Nodes[size_t(n)].Leaf = i;
        return n;
      }
    if (Len >= 27) return n; // no code ends below here
    // The recursion can reallocate Nodes, so the children's indexes are kept in locals and this
    // node is looked up again afterwards; a reference taken before would dangle.
    const int32_t a = Build(Prefix << 1, Len + 1);
    const int32_t b = Build(Prefix << 1 | 1, Len + 1);
    Nodes[size_t(n)].B[0] = a;
    Nodes[size_t(n)].B[1] = b;
    return n;
  }
};

} // namespace

namespace rawload {

void Foveon(TRawState& S)
{
  // The tables are little-endian and start at byte 260: 1024 differences of 2 bytes, then 1024
  // codes of 4, which puts the first row at 260 + 2048 + 4096 = 6404.
  S.Order = 0x4949;
  S.Seek(260);
  std::vector<int16_t> diff(1024);
  std::vector<uint32_t> code(1024);
  for (auto& d : diff)
    d = int16_t(S.Get2());
  for (auto& c : code)
    c = S.Get4();
  TFoveonTree tree;
  // The tree points into code, which must not be resized or destroyed before Build has finished.
  tree.Codes = code.data();
  tree.Build(0, 0);
  // A code of no bits would decode every sample of the sensor without reading the file.
  if (tree.Nodes[0].Leaf >= 0) IECodecFail("Camera RAW: a Foveon code of 0 bits");
  // The rows follow the tables.
  uint32_t word = 0;
  int bits = 0; // bits left in word
  bool boundary = false;
  for (int row = 0; row < S.RawHeight; row++) {
    // When the previous row used up its last word to the final bit, one more word stands before
    // the next row and is read and dropped.
    if (boundary) {
      S.Order = 0x4D4D;
      S.Get4();
    }
    // Leftover bits of the previous row are discarded, so a row starts on a fresh word.
    bits = 0;
    // A row adds a difference per sample: 64 bits keep the sum exact, stored held to 16 bits.
    int64_t pred[3] = {};
    for (int col = 0; col < S.RawWidth; col++)
      for (int c = 0; c < 3; c++) {
        int32_t n = 0;
        // Walks from the root to a leaf, one bit at a time with the highest bit of the word first.
        // The data words are big-endian, unlike the tables, so the order is set before a word is
        // read. A step to a missing child stops the decoding instead of indexing with -1.
        while (tree.Nodes[size_t(n)].Leaf < 0) {
          if (bits == 0) {
            S.Order = 0x4D4D;
            word = S.Get4();
            bits = 32;
          }
          const int bit = int(word >> --bits & 1);
          n = tree.Nodes[size_t(n)].B[bit];
          if (n < 0) IECodecFail("Camera RAW: invalid code");
        }
        // The leaf is an index into diff, and the three colours keep separate running sums that
        // restart at 0 in each row. Differences of 5, then -3, give the samples 5 and 2.
        pred[c] += diff[size_t(tree.Nodes[size_t(n)].Leaf)];
        // Margin samples are decoded too, because later sums depend on them, but not stored. As
        // unsigned numbers, rows and columns before the margin become huge and fail the same test
        // as those past the end.
        const int r = row - S.TopMargin, cc = col - S.LeftMargin;
        if (pred[c] > 0 && unsigned(r) < unsigned(S.Height) && unsigned(cc) < unsigned(S.Width))
          S.Px(r, cc)[size_t(c)] = uint16_t(std::min<int64_t>(pred[c], 65535));
      }
    boundary = bits == 0;
    S.LoaderProgress(row, S.RawHeight);
  }
}

} // namespace rawload

// Works in place on S.Image, and each step reads what the one before it left, so the steps can't
// be reordered. The image needs at least one column, since step 1 reads column 0 of each row.
void IERawFoveonInterpolate(TRawState& S)
{
  const TCurves& cv = Curves();
  const int W = S.Width, H = S.Height;
  auto& img = S.Image;
  const auto at = [&](int r, int c) -> std::array<uint16_t, 4>& { return img[size_t(r) * W + c]; };
  // Weights with 14 fraction bits, one row per output channel. The columns follow the terms in tt:
  // three squares, three cross products, three cubes.
  static const int64_t K[3][9] = {{4141, 37726, 11265, -30437, 16066, -41102, 326, -413, 362},
                                  {1770, -1316, 3480, -2139, 213, -4998, -2381, 3496, -2008},
                                  {-3838, -24025, -12968, 20144, -12195, 30272, -631, -2025, 822}};
  static const double mul[3] = {1.0321, 1.0, 1.1124};
  // 1. Polynomial correction, with the previous pixel's original values.
  for (int r = 0; r < H; r++) {
    // The first pixel of a row counts as its own left neighbour, so its difference is zero.
    int64_t prev[3] = {at(r, 0)[0], at(r, 0)[1], at(r, 0)[2]};
    for (int c = 0; c < W; c++) {
      auto& px = at(r, c);
      int64_t a[3], orig[3];
      for (int j = 0; j < 3; j++) {
        const int64_t P = px[size_t(j)], O = prev[j];
        orig[j] = P;
        // Adds about 0.8 (13107 / 16384) of the step from the previous pixel, with a small term
        // for the step's square. With P = 1000 and O = 900 the square term is 0, the addition is
        // 79 and the result is 1079.
        a[j] = Sh((P + (P - O) * (P - O) / 16384 - O) * 13107, 14) + P;
      }
      const int64_t t[9] = {a[0] * a[0] >> 14,
                            a[1] * a[1] >> 14,
                            a[2] * a[2] >> 14,
                            a[0] * a[1] >> 14,
                            a[2] * a[0] >> 14,
                            a[1] * a[2] >> 14,
                            0,
                            0,
                            0};
      // The last three slots are filled with cubes, made from the squares in the first three and
      // scaled back by 14 bits.
      int64_t tt[9];
      std::copy(t, t + 9, tt);
      for (int j = 0; j < 3; j++)
        tt[6 + j] = a[j] * tt[j] >> 14;
      for (int j = 0; j < 3; j++) {
        int64_t s = 0;
        for (int k = 0; k < 9; k++)
          s += K[j][k] * tt[k];
        px[size_t(j)] = uint16_t(std::clamp<int64_t>(int64_t(double(a[j] + Sh(s, 14)) * mul[j]), 0, 32000));
      }
      // The next pixel is compared with the values as read, not with the corrected ones just
      // written to px.
      std::copy(orig, orig + 3, prev);
    }
  }
  // Steps 2 and 4 reach two pixels to each side. A smaller image leaves with only the polynomial
  // correction done.
  if (W < 5 || H < 5) return;
  // 2. Sharpening of channel 0 against a 5 x 5 low-pass of it.
  {
    // The horizontal half of the low-pass, with weights 1 4 6 4 1 over 16 and 8 added for
    // rounding. The two outer columns on each side stay zero and are not read below.
    std::vector<int32_t> hpass(size_t(W) * H);
    for (int r = 0; r < H; r++)
      for (int c = 2; c < W - 2; c++)
        hpass[size_t(r) * W + c] = ((at(r, c - 1)[0] + at(r, c + 1)[0]) * 4 + at(r, c)[0] * 6 +
                                    at(r, c - 2)[0] + at(r, c + 2)[0] + 8) >>
                                   4;
    std::vector<uint16_t> out(size_t(W) * H);
    for (int r = 2; r < H - 2; r++) {
      int64_t prevX = -1;
      for (int c = 2; c < W - 2; c++) {
        const auto h = [&](int rr) { return int64_t(hpass[size_t(rr) * W + c]); };
        // The vertical half, with the same weights. The result is then mixed 7 to 1 with the
        // previous column's; -1 marks that there is none yet, which works because X can't be
        // negative.
        const int64_t X = ((h(r - 1) + h(r + 1)) * 4 + h(r) * 6 + h(r - 2) + h(r + 2) + 8) >> 4;
        const int64_t Y = Sh(7 * X + (prevX < 0 ? X : prevX), 3);
        prevX = X;
        const int64_t c0 = at(r, c)[0];
        // Adds a quarter of the distance from the low-pass: a sample of 1000 over a low-pass of
        // 800 becomes 1050.
        out[size_t(r) * W + c] = uint16_t(std::clamp<int64_t>(c0 + Sh(c0 - Y, 2), 0, 10000));
      }
    }
    for (int r = 2; r < H - 2; r++)
      for (int c = 2; c < W - 2; c++)
        at(r, c)[0] = out[size_t(r) * W + c];
  }
  // 3. Each value kept within the range of its neighbours.
  for (int r = 1; r < H - 1; r++)
    for (int j = 0; j < 3; j++) {
      // Holds the left neighbour as it was before limiting, since the image already has the
      // limited value there. The row above is read in its limited form. With neighbours from 100
      // to 140, a value of 200 becomes 140.
      int left = at(r, 0)[size_t(j)];
      for (int c = 1; c < W - 1; c++) {
        int lo = left, hi = left;
        const int own = at(r, c)[size_t(j)];
        for (int k = -1; k <= 1; k++) {
          lo = std::min({lo, int(at(r - 1, c + k)[size_t(j)]), int(at(r + 1, c + k)[size_t(j)])});
          hi = std::max({hi, int(at(r - 1, c + k)[size_t(j)]), int(at(r + 1, c + k)[size_t(j)])});
        }
        lo = std::min(lo, int(at(r, c + 1)[size_t(j)]));
        hi = std::max(hi, int(at(r, c + 1)[size_t(j)]));
        left = own;
        at(r, c)[size_t(j)] = uint16_t(std::clamp(own, lo, hi));
      }
    }
  // 4. Chroma smoothing against 5 x 5 box sums.
  {
    // The box sums need unsmoothed pixels on all sides, so they read a copy while the image is
    // overwritten.
    const std::vector<std::array<uint16_t, 4>> src = img;
    for (int r = 2; r < H - 2; r++)
      for (int c = 2; c < W - 2; c++) {
        int64_t Sj[3] = {}, v[3], sumS = 0, sumV = 0;
        for (int y = -2; y <= 2; y++)
          for (int x = -2; x <= 2; x++)
            for (int j = 0; j < 3; j++)
              Sj[j] += src[size_t(r + y) * W + c + x][size_t(j)];
        for (int j = 0; j < 3; j++)
          v[j] = src[size_t(r) * W + c][size_t(j)], sumS += Sj[j], sumV += v[j];
        // The pixel's brightness over the box's, with 16 fraction bits. The offsets match, 1500
        // being 25 times 60, and keep the divisor above zero. Multiplying a channel's box sum by u
        // gives that channel's mean at the pixel's own brightness.
        const int64_t u = (60 + sumV) * 65536 / (1500 + sumS);
        int64_t a[3];
        for (int k = 0; k < 3; k++) {
          // In a flat grey of 100, u is 2621 and the scaled mean 99, so the curve gives -1 and z
          // is 86, 85, 86. Taking off Curve(B) leaves 78, 77, 78; M is 77, and the last line pulls
          // the three to 77.
          const int64_t z = Curve(cv.A, Sh(u * Sj[k], 16) - v[k]) + v[k] - 13 - (k == 1);
          a[k] = z - Curve(cv.B, z);
        }
        const int64_t M = Sh(a[0] + 2 * a[1] + a[2], 2);
        for (int k = 0; k < 3; k++)
          at(r, c)[size_t(k)] = uint16_t(std::clamp<int64_t>(a[k] - Curve(cv.B, a[k] - M), 0, 65535));
      }
  }
  // 5. Colour matrix.
  static const int64_t N[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};
  // The rows of the matrix sum to 5922 or 5923 out of 8192, so grey stays grey: 1000 in all three
  // channels gives 723 in all three. The inputs are copied to v first because each output needs
  // all of them.
  for (auto& px : img) {
    const int64_t v[3] = {px[0], px[1], px[2]};
    for (int j = 0; j < 3; j++)
      px[size_t(j)] = uint16_t(
          std::clamp<int64_t>(Sh(N[j][0] * v[0] + N[j][1] * v[1] + N[j][2] * v[2] + 4096, 13), 0, 24000));
  }
  // 6. A low-resolution table over 4 x 4 blocks, smoothed upwards.
  const int BW = W / 4, BH = H / 4;
  if (BW < 1 || BH < 1) return;
  std::vector<std::array<int64_t, 3>> blocks(size_t(BW) * BH);
  // Runs from the bottom up because a row of blocks reads the one below it. The bottom row is the
  // plain mean of 16 samples. Elsewhere 141 * 16 + 1840 = 4096 makes a weighted mean: a block of
  // 200s above a value of 100 gives 155.
  for (int by = BH - 1; by >= 0; by--)
    for (int bx = 0; bx < BW; bx++)
      for (int j = 0; j < 3; j++) {
        int64_t s = 0;
        for (int y = 0; y < 4; y++)
          for (int x = 0; x < 4; x++)
            s += at(by * 4 + y, bx * 4 + x)[size_t(j)];
        auto& b = blocks[size_t(by) * BW + bx][size_t(j)];
        b = by == BH - 1 ? s >> 4 : Sh(blocks[size_t(by + 1) * BW + bx][size_t(j)] * 1840 + s * 141, 12);
      }
  // 7. Low-frequency correction row by row.
  std::vector<std::array<int64_t, 3>> buf0(static_cast<size_t>(BW)), buf1(static_cast<size_t>(BW) * 4),
      buf2(static_cast<size_t>(BW) * 4);
  // Rows must run from the top down, as buf2 carries the vertical average from row to row. The
  // filters share the weights 1485 and 6707, which sum to 8192: buf0 runs right to left over
  // blocks, refreshed every fourth row, and buf1 left to right over pixels, repeating each block
  // four times.
  for (int J = 0; J < BH * 4; J++) {
    if (J % 4 == 0) {
      int64_t a[3] = {};
      for (int bx = BW - 1; bx >= 0; bx--)
        for (int j = 0; j < 3; j++)
          buf0[size_t(bx)][size_t(j)] = a[j] =
              Sh(blocks[size_t(J / 4) * BW + bx][size_t(j)] * 1485 + a[j] * 6707, 13);
    }
    int64_t a[3] = {};
    for (int q = 0; q < BW * 4; q++)
      for (int j = 0; j < 3; j++)
        buf1[size_t(q)][size_t(j)] = a[j] = Sh(buf0[size_t(q / 4)][size_t(j)] * 1485 + a[j] * 6707, 13);
    for (int q = 0; q < BW * 4; q++)
      for (int j = 0; j < 3; j++)
        buf2[size_t(q)][size_t(j)] =
            J == 0 ? buf1[size_t(q)][size_t(j)]
                   : Sh(buf2[size_t(q)][size_t(j)] * 6707 + buf1[size_t(q)][size_t(j)] * 1485, 13);
    for (int q = 0; q < BW * 4; q++) {
      auto& px = at(J, q);
      const int64_t g = 60 + buf2[size_t(q)][0] + buf2[size_t(q)][1] + buf2[size_t(q)][2];
      const int64_t y = 60 + px[0] + px[1] + px[2];
      if (g == 0) continue;
      // Scales the low-frequency colour to the pixel's own brightness, as step 4 does with its
      // box. The pixel then moves towards it by the curve's limited amount.
      const int64_t rr = y * 65536 / g;
      int64_t f[3];
      for (int k = 0; k < 3; k++)
        f[k] = Curve(cv.C[k], Sh(rr * buf2[size_t(q)][size_t(k)], 16) - px[size_t(k)]);
      // Takes an eighth of the summed corrections back from each channel: corrections of 8, 8 and
      // 8 give M = 3, so each channel rises by 5.
      const int64_t M = Sh(f[0] + f[1] + f[2], 3);
      for (int k = 0; k < 3; k++)
        px[size_t(k)] = uint16_t(std::clamp<int64_t>(px[size_t(k)] + f[k] - M, 0, 65535));
    }
  }
}
