// Camera RAW sensor loaders: the bit reader, canonical Huffman trees, and one loader per way a
// camera family packs its samples. Each writes 14-bit-scale samples into the state's image.
//
// Unlike the cameras' own software we trust nothing the file says: a code that reaches an empty
// tree node, a missing table, a tone curve longer than 4096 entries or data that ends early is an
// error, not a picture of whatever the buffer held.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/core/iebytes.h"
#include "imaging/formats/camraw_state.h"
#include "platform/rtl/textnumbers.h"

// ---- bits and codes ----

uint32_t TRawState::GetBits(int N)
{
  if (N == -1) {
    BitBuf = 0;
    VBits = 0;
  } else if (N == 0) {
    return 0;
  } else if (N > 25 || N < -1) {
    IECodecFail("Camera RAW: a code of %d bits", N);
  }
  uint32_t r = 0;
  if (N > 0) {
    r = BitBuf << (32 - VBits) >> (32 - N);
    VBits -= N;
  }
  while (VBits < 25) {
    const int c = Get();
    BitBuf = BitBuf << 8 | uint32_t(c);
    if (c == 0xFF && ZeroAfterFF) Get();
    VBits += 8;
  }
  return r;
}

int32_t TRawState::NewNode()
{
  if (Tree.size() >= 512 * 4) IECodecFail("Camera RAW: decoder table overflow");
  Tree.emplace_back();
  return int32_t(Tree.size() - 1);
}

int32_t TRawState::MakeTree(const uint8_t* Source, int Symbols)
{
  // Counts of codes of 1..16 bits, then the symbols; codes are canonical. Codes beyond the
  // symbols there are lead nowhere.
  int total = 0;
  for (int i = 0; i < 16; i++)
    total += Source[i];
  total = std::min(total, Symbols);
  int leaf = 0;
  struct TBuild
  {
    TRawState& S;
    const uint8_t* Src;
    int Total;
    int& Leaf;
    int32_t Run(int Level)
    {
      const int32_t node = S.NewNode();
      int i = 1, sum = Src[0];
      while (i <= 16 && Leaf >= sum)
        sum += i < 16 ? Src[i] : 0, i++;
      if (i <= 16 && Level < i) {
        const int32_t a = Run(Level + 1);
        const int32_t b = Run(Level + 1);
        S.Tree[size_t(node)].B[0] = a;
        S.Tree[size_t(node)].B[1] = b;
      } else if (Leaf < Total) {
        S.Tree[size_t(node)].Leaf = Src[16 + Leaf++];
      } else {
        S.Tree[size_t(node)].Leaf = -1; // no code ends here
      }
      return node;
    }
  } b{*this, Source, total, leaf};
  return b.Run(0);
}

int32_t TRawState::Decode(int32_t Root)
{
  if (Root < 0) IECodecFail("Camera RAW: missing decoder table");
  int32_t n = Root;
  while (Tree[size_t(n)].B[0] >= 0) {
    n = Tree[size_t(n)].B[GetBits(1)];
    if (n < 0) IECodecFail("Camera RAW: invalid code");
  }
  const int32_t leaf = Tree[size_t(n)].Leaf;
  if (leaf < 0) IECodecFail("Camera RAW: invalid code");
  return leaf;
}

int32_t TRawState::Diff(int N)
{
  if (N == 0) return 0;
  if (N > 16) IECodecFail("Camera RAW: a difference of %d bits", N);
  int32_t v = int32_t(GetBits(N));
  if ((v & (1 << (N - 1))) == 0) v -= (1 << N) - 1;
  return v;
}

namespace {

// 16 counts and the symbols of each table, as the cameras store them.
const uint8_t kCanonFirst[3][29] = {
    {0, 1,    4,    2,    3,    1,    2,    0,    0,    0,    0,    0,    0,    0,   0,
     0, 0x04, 0x03, 0x05, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x00, 0x0a, 0x0b, 0xff},
    {0, 2,    2,    3,    1,    1,    1,    1,    2,    0,    0,    0,    0,    0,   0,
     0, 0x03, 0x02, 0x04, 0x01, 0x05, 0x00, 0x06, 0x07, 0x09, 0x08, 0x0a, 0x0b, 0xff},
    {0, 0,    6,    3,    1,    1,    2,    0,    0,    0,    0,    0,    0,    0,   0,
     0, 0x06, 0x05, 0x07, 0x04, 0x08, 0x03, 0x09, 0x02, 0x00, 0x0a, 0x01, 0x0b, 0xff},
};
const uint8_t kCanonSecondCounts[3][16] = {
    {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 0x8b},
    {0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 0x8c},
    {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 0x0a, 0, 0x75},
};
const char* const kCanonSecondSymbols[3] = {
    "0304020501060708121311140915220021160af023172431321819332541344235513637382979261a3956572827525558437659"
    "775461f97178"
    "75969749b753d774b698474895699991fab868b5b9d6f7d86746459489f881d5f6b488b12a4472d98766d4f53aa773a9a88662c7"
    "65c8c9a1f4d1"
    "e95a9285a6e793e8c1c67a64e14a6ae6b3f1d3a58ab29aba84a463e5c5f3d2c482aadae4f2ca83a3a2c3eac2e2e3ffff",
    "02030104051211061307081422092100231531320a16f0243341421917251851344352293561397162365326381a378127917955"
    "45287259a1b1"
    "44695458d1fa57e1f1b94947636af95646a82a4a78993a75748665c176b696d68985c9f595b4c7f78a97b873b7d8d987a77a4882"
    "84eaf4a6c55a"
    "94a4c692c368b5c8e4e5e6e9a2a3e3c2666793aad4d5e7f8889ad777c464e298a5cadae8f3f6a9b2b3f2d283bad3ffff",
    "04050306020701080912131411150a1617f000222118231924323125333837343536397957585928567827412977264276991a55"
    "9897f948549"
    "68947b749fa7568b66769b9b8d852d788b5745146d9f83ad687457a95d5f686b4a994532aa843f5f7d466a75a448ac9e8c8e79a6"
    "a734a61c7f4c"
    "665e972e6719193a6da928562f3c5b2a484ba64a5b3d281e5d3aac4caf2b1e4d18363eac3e282f1a3c2a1c1e3a2e1ffff",
};
const uint8_t kNikonTree[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0,  0,  0, 0,
                              0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

std::vector<uint8_t> CanonSecond(int t)
{
  std::vector<uint8_t> v(kCanonSecondCounts[t], kCanonSecondCounts[t] + 16);
  const char* h = kCanonSecondSymbols[t];
  for (size_t i = 0; h[i] && h[i + 1]; i += 2)
    v.push_back(TextToIntDef<uint8_t>(std::string_view(h + i, 2), 0, 16));
  return v;
}

void SetBlack(TRawState& S, int64_t Sum, int64_t Scale, int64_t Cells)
{
  if (Cells > 0) S.Black = int32_t(std::clamp<int64_t>(Sum * Scale / Cells, 0, 0xFFFF));
}

// The running sums of the coded loaders (predictors, a block's DC) add differences the file
// gives, as many as it has samples: held in 64 bits they stay exact whatever the file, and the
// sample taken from one is held to the 16-bit sample range where it is stored or counted.
inline int32_t Sample16(int64_t V)
{
  return int32_t(std::clamp<int64_t>(V, 0, 0xFFFF));
}

// The number after a Coolpix model's letter ("E4500": 4500), saturated: the model is the file's
// text, of any length.
int64_t ModelNumber(const std::string& Model)
{
  int64_t n = 0;
  for (size_t i = 1; i < Model.size() && Model[i] >= '0' && Model[i] <= '9'; i++)
    n = std::min<int64_t>(n * 10 + (Model[i] - '0'), INT32_MAX);
  return n;
}

// Kodak's tone curve (the identity for every other maker).
void ReadCurve(TRawState& S)
{
  for (int i = 0; i < 4096; i++)
    S.Curve[size_t(i)] = uint16_t(i);
  if (S.Make != "KODAK") return;
  if (S.CurveOffset) {
    S.Seek(12);
    const int entries = S.Get2();
    for (int i = 0; i < entries && i < 1024; i++) {
      const int tag = S.Get2();
      S.Get2();
      const uint32_t count = S.Get4(), value = S.Get4();
      if (tag == 2317) {
        S.CurveLength = count;
        S.CurveOffset = value;
        break;
      }
    }
  }
  if (S.CurveOffset > 0 && S.CurveLength > 0) {
    if (S.CurveLength > 4096)
      IECodecFail("Camera RAW: a tone curve of %lld entries", (long long)S.CurveLength);
    S.Seek(S.CurveOffset);
    int i = 0;
    for (; i < S.CurveLength; i++)
      S.Curve[size_t(i)] = S.Get2();
    for (; i < 4096; i++)
      S.Curve[size_t(i)] = S.Curve[size_t(i - 1)];
    S.Maximum = S.Curve[4095] << 2;
  }
  S.Seek(S.DataOffset);
}

void Unpacked(TRawState& S, bool BigEndian, int Shift)
{
  std::vector<uint8_t> row(size_t(S.RawWidth) * 2);
  S.Seek(S.DataOffset);
  for (int r = 0; r < S.Height; r++) {
    S.Read(row.data(), int64_t(row.size()));
    for (int c = 0; c < S.Width && c < S.RawWidth; c++) {
      const uint8_t* p = &row[size_t(c) * 2];
      const uint32_t w = IEGet16(p, !BigEndian);
      S.Put(r, c, int((w * 256 >> (8 + Shift)) & 0xFFFF));
    }
    S.LoaderProgress(r, S.Height);
  }
}

} // namespace

namespace rawload {

void CanonCompressed(TRawState& S)
{
  if (S.RawWidth % 8 || S.RawWidth <= 0)
    IECodecFail("Camera RAW: a Canon sensor row of %d samples", S.RawWidth);
  // Files that keep two low bits per sample in a block of their own.
  int lowbits = 1;
  {
    S.Seek(0);
    std::vector<int> test;
    for (int i = 0; i < 16384; i++) {
      const int c = S.GetOrEnd();
      if (c < 0) break;
      test.push_back(c);
    }
    for (size_t i = 540; i + 1 < test.size(); i++)
      if (test[i] == 0xFF) {
        if (test[i + 1]) {
          lowbits = 1;
          break;
        }
        lowbits = 0;
      }
  }
  const int shift = 4 - lowbits * 2;
  S.Seek(540 + int64_t(lowbits) * S.RawHeight * S.RawWidth / 4);
  S.ZeroAfterFF = true;
  S.ResetBits();
  const int t = std::clamp(S.CanonTable, 0, 2);
  S.Tree.clear();
  const int32_t first = S.MakeTree(kCanonFirst[t], 13);
  const std::vector<uint8_t> second = CanonSecond(t);
  const int32_t other = S.MakeTree(second.data(), int(second.size()) - 16);
  std::vector<int64_t> pixel(size_t(S.RawWidth) * 8);
  int64_t carry = 0, base[2] = {512, 512};
  int64_t pnum = 0, bsum = 0;
  for (int row = 0; row < S.RawHeight; row += 8) {
    for (int block = 0; block < S.RawWidth * 8 / 64; block++) {
      int32_t diffbuf[64] = {};
      for (int i = 0; i < 64; i++) {
        const int leaf = S.Decode(i ? other : first);
        if (leaf == 0 && i) break;
        if (leaf == 0xFF) continue;
        i += leaf >> 4;
        const int len = leaf & 15;
        if (len == 0) continue;
        const int32_t diff = S.Diff(len);
        if (i < 64) diffbuf[i] = diff;
      }
      carry += diffbuf[0];
      for (int i = 0; i < 64; i++) {
        if (pnum++ % S.RawWidth == 0) base[0] = base[1] = 512;
        pixel[size_t(block * 64 + i)] = (base[i & 1] += i ? diffbuf[i] : carry);
      }
    }
    if (lowbits) {
      const int64_t save = S.Tell();
      S.Seek(26 + int64_t(row) * S.RawWidth / 4);
      int64_t* p = pixel.data();
      for (int i = 0; i < S.RawWidth * 2; i++) {
        const int c = S.Get();
        for (int r = 0; r < 8; r += 2, p++) {
          int64_t v = *p * 4 + ((c >> r) & 3);
          if (S.RawWidth == 2672 && v < 512) v += 2;
          *p = v;
        }
      }
      S.Seek(save);
    }
    for (int r = 0; r < 8; r++) {
      const int irow = row + r - S.TopMargin;
      if (irow < 0 || irow >= S.Height) continue;
      for (int col = 0; col < S.RawWidth; col++) {
        const int64_t v = pixel[size_t(r * S.RawWidth + col)];
        const int icol = col - S.LeftMargin;
        if (icol >= 0 && icol < S.Width)
          S.Put(irow, icol, Sample16(v * (1 << shift)));
        else
          bsum += Sample16(v);
      }
    }
    S.LoaderProgress(row, S.RawHeight);
  }
  if (S.RawWidth > S.Width) SetBlack(S, bsum << shift, 1, int64_t(S.RawWidth - S.Width) * S.Height);
}

void LosslessJpeg(TRawState& S)
{
  ReadCurve(S);
  S.Order = 0x4D4D;
  S.Seek(S.DataOffset);
  if (S.Get2() != 0xFFD8) return;
  int jrows = 0, jwide = 0;
  int32_t roots[2] = {-1, -1};
  S.Tree.clear();
  int tag;
  do {
    tag = S.Get2();
    const int len = S.Get2() - 2;
    if (tag < 0xFF01 || len >= 256 || len < 0) return;
    uint8_t data[256] = {};
    S.Read(data, len);
    if (tag == 0xFFC3) {
      jrows = IEGet16BE(&data[1]);
      jwide = IEGet16BE(&data[3]) * 2;
    }
    if (tag == 0xFFC4) {
      S.Tree.clear();
      roots[0] = roots[1] = -1;
      int p = 0;
      while (p + 17 <= len && (data[p] == 0 || data[p] == 1)) {
        const int id = data[p];
        int n = 0;
        for (int i = 0; i < 16; i++)
          n += data[p + 1 + i];
        if (p + 17 + n > len) IECodecFail("Camera RAW: a Huffman table runs past its segment");
        roots[id] = S.MakeTree(data + p + 1, n);
        p += 17 + n;
      }
    }
  } while (tag != 0xFFDA);
  S.ZeroAfterFF = true;
  S.ResetBits();
  int64_t vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  int64_t bsum = 0;
  int minv = 0xFFFF;
  const int64_t wide = std::max(1, jwide);
  for (int jrow = 0; jrow < jrows; jrow++) {
    for (int jcol = 0; jcol < jwide; jcol++) {
      const int32_t diff = S.Diff(S.Decode(roots[jcol & 1]));
      if (jcol < 2) {
        vpred[jcol] += diff;
        hpred[jcol] = vpred[jcol];
      } else {
        hpred[jcol & 1] += diff;
      }
      const int v = Sample16(hpred[jcol & 1]);
      const int64_t i = int64_t(jrow) * wide + jcol;
      int64_t row, col;
      if (S.RawWidth == 5108) {
        const int64_t s = i / (int64_t(jrows) * 1680);
        if (s > 1) {
          row = (i - int64_t(jrows) * 3360) / 1748;
          col = (i - int64_t(jrows) * 3360) % 1748 + 3360;
        } else {
          row = (i / 1680) % jrows;
          col = i % 1680 + s * 1680;
        }
      } else {
        row = i / S.RawWidth;
        col = i % S.RawWidth;
      }
      row -= S.TopMargin;
      col -= S.LeftMargin;
      if (row < 0 || row >= S.Height) continue;
      const int cv = S.Curve[size_t(std::min(v, 4095))];
      if (col >= 0 && col < S.Width) {
        S.Put(int(row), int(col), cv << 2);
        minv = std::min(minv, cv);
      } else if (col >= S.Width) {
        bsum += cv;
      }
    }
    S.LoaderProgress(jrow, jrows);
  }
  if (S.RawWidth > S.Width) SetBlack(S, bsum << 2, 1, int64_t(S.RawWidth - S.Width) * S.Height);
  if (S.Make == "KODAK") S.Black = minv << 2;
}

void NikonCompressed(TRawState& S)
{
  S.Tree.clear();
  const int32_t root = S.MakeTree(kNikonTree, int(sizeof kNikonTree) - 16);
  S.Seek(S.CurveOffset);
  int64_t vpred[4];
  for (int64_t& v : vpred)
    v = S.Get2();
  const int csize = S.Get2();
  if (csize < 1 || csize > 4096) IECodecFail("Camera RAW: a tone curve of %d entries", csize);
  for (int i = 0; i < csize; i++)
    S.Curve[size_t(i)] = S.Get2();
  S.Seek(S.DataOffset);
  S.ResetBits();
  for (int row = 0; row < S.Height; row++) {
    int64_t hpred[2] = {0, 0};
    for (int col = 0; col < S.RawWidth; col++) {
      const int32_t diff = S.Diff(S.Decode(root));
      if (col < 2) {
        const int i = 2 * (row & 1) + (col & 1);
        vpred[i] += diff;
        hpred[col] = vpred[i];
      } else {
        hpred[col & 1] += diff;
      }
      const int icol = col - S.LeftMargin;
      if (icol >= 0 && icol < S.Width)
        S.Put(row, icol, S.Curve[size_t(std::clamp<int64_t>(hpred[col & 1], 0, csize - 1))] << 2);
    }
    S.LoaderProgress(row, S.Height);
  }
}

void Nikon12(TRawState& S)
{
  S.Seek(S.DataOffset);
  S.ResetBits();
  const int half = std::max(1, S.Height / 2);
  const bool coolpix = !S.Model.empty() && S.Model[0] == 'E';
  for (int irow = 0; irow < S.Height; irow++) {
    int row = irow;
    if (coolpix) {
      row = irow / half + (2 * irow) % S.Height;
      if (row == 1 && ModelNumber(S.Model) < 5000) {
        S.Seek(S.Size / 2);
        S.ResetBits();
      }
    }
    for (int col = 0; col < S.RawWidth; col++) {
      const int v = int(S.GetBits(12));
      const int icol = col - S.LeftMargin;
      if (icol >= 0 && icol < S.Width) S.Put(row, icol, v << 2);
      if (S.Compression == 34713 && col % 10 == 9) S.GetBits(8);
    }
    S.LoaderProgress(irow, S.Height);
  }
}

void Canon600(TRawState& S)
{
  if (S.Width > 896) IECodecFail("Camera RAW: a row of %d samples in 896", S.Width);
  uint8_t data[1120];
  int pixel[896];
  int64_t bsum = 0;
  S.Seek(S.DataOffset);
  for (int irow = 0, row = 0; irow < S.Height; irow++) {
    S.Read(data, 1120);
    for (int k = 0; k < 112; k++) {
      const uint8_t* b = data + k * 10;
      int* p = pixel + k * 8;
      p[0] = b[0] << 2 | b[1] >> 6;
      p[1] = b[2] << 2 | (b[1] >> 4 & 3);
      p[2] = b[3] << 2 | (b[1] >> 2 & 3);
      p[3] = b[4] << 2 | (b[1] & 3);
      p[4] = b[5] << 2 | (b[9] & 3);
      p[5] = b[6] << 2 | (b[9] >> 2 & 3);
      p[6] = b[7] << 2 | (b[9] >> 4 & 3);
      p[7] = b[8] << 2 | b[9] >> 6;
    }
    for (int col = 0; col < S.Width; col++)
      S.Put(row, col, pixel[col] << 4);
    for (int col = S.Width; col < 896; col++)
      bsum += pixel[col];
    row += 2;
    if (row >= S.Height) row = 1;
    S.LoaderProgress(irow, S.Height);
  }
  SetBlack(S, bsum, 16, int64_t(896 - S.Width) * S.Height);
}

void CanonA5(TRawState& S)
{
  if (S.RawWidth % 8) IECodecFail("Camera RAW: a packed row of %d samples", S.RawWidth);
  std::vector<uint8_t> data(size_t(S.RawWidth) * 10 / 8);
  std::vector<int> pixel(size_t(S.RawWidth));
  int64_t bsum = 0;
  S.Seek(S.DataOffset);
  for (int row = 0; row < S.Height; row++) {
    S.Read(data.data(), int64_t(data.size()));
    for (int k = 0; k < S.RawWidth / 8; k++) {
      const uint8_t* b = &data[size_t(k) * 10];
      int* p = &pixel[size_t(k) * 8];
      p[0] = b[1] << 2 | b[0] >> 6;
      p[1] = b[0] << 4 | b[3] >> 4;
      p[2] = b[3] << 6 | b[2] >> 2;
      p[3] = b[2] << 8 | b[5];
      p[4] = b[4] << 2 | b[7] >> 6;
      p[5] = b[7] << 4 | b[6] >> 4;
      p[6] = b[6] << 6 | b[9] >> 2;
      p[7] = b[9] << 8 | b[8];
      for (int i = 0; i < 8; i++)
        p[i] &= 0x3FF;
    }
    for (int col = 0; col < S.Width; col++)
      S.Put(row, col, pixel[size_t(col)] << 4);
    for (int col = S.Width; col < S.RawWidth; col++)
      bsum += pixel[size_t(col)];
    S.LoaderProgress(row, S.Height);
  }
  SetBlack(S, bsum, 16, int64_t(S.RawWidth - S.Width) * S.Height);
}

void Nikon950(TRawState& S)
{
  S.Seek(S.DataOffset);
  S.ResetBits();
  for (int irow = 0; irow < S.Height; irow++) {
    const int row = int(int64_t(irow) * 2 % S.Height);
    for (int col = 0; col < S.Width; col++)
      S.Put(row, col, int(S.GetBits(10)) << 4);
    for (int i = 0; i < 28; i++)
      S.GetBits(8);
    S.LoaderProgress(irow, S.Height);
  }
}

void Fuji45(TRawState& S)
{
  S.Seek(S.DataOffset + 141376);
  std::vector<uint8_t> data(5888);
  for (int i = 0; i < 2144; i++) {
    S.Read(data.data(), 5888);
    for (int j = 0; j < 2880; j++) {
      const int w = IEGet16BE(&data[size_t(j) * 2]);
      S.Put((j + 1) / 2 + i, j / 2 - i + 2143, w << 2);
    }
    S.LoaderProgress(i, 2144);
  }
  S.FujiLayout = true;
}

// Sensors turned by 45 degrees, stored as rows of little-endian words: word c of file row r
// lands on the diagonal through (ICols + r / 2 - c, c + (r + 1) / 2).
void FujiRotated(TRawState& S, int NCols, int ICols, int NRows)
{
  std::vector<uint8_t> data(size_t(NCols) * 2);
  for (int r = 0; r < NRows; r++) {
    S.Read(data.data(), int64_t(data.size()));
    for (int c = 0; c <= ICols && c < NCols; c++)
      S.Put(ICols + r / 2 - c, c + (r + 1) / 2, IEGet16LE(&data[size_t(c) * 2]) << 2);
    S.LoaderProgress(r, NRows);
  }
  S.FujiLayout = true;
}

void FujiS5000(TRawState& S)
{
  S.Seek(S.DataOffset + 11824);
  FujiRotated(S, 1472, 1423, 2152);
}

void FujiS7000(TRawState& S)
{
  S.Seek(S.DataOffset);
  FujiRotated(S, 2048, 2047, 3080);
}

void FujiF700(TRawState& S)
{
  S.Seek(S.DataOffset);
  std::vector<uint8_t> data(5888);
  for (int i = 0; i < 2168; i++) {
    S.Read(data.data(), 5888);
    for (int j = 0; j <= 1439; j++)
      S.Put(i / 2 - j + 1439, j + (i + 1) / 2, IEGet16LE(&data[size_t(j) * 2]));
    S.LoaderProgress(i, 2168);
  }
  S.FujiLayout = true;
}

void UnpackedBE0(TRawState& S)
{
  Unpacked(S, true, 0);
}
void UnpackedBE2(TRawState& S)
{
  Unpacked(S, true, 2);
}
void UnpackedBEm2(TRawState& S)
{
  Unpacked(S, true, -2);
}
void UnpackedBEm4(TRawState& S)
{
  Unpacked(S, true, -4);
}
void UnpackedLE2(TRawState& S)
{
  Unpacked(S, false, 2);
}

void Plain12(TRawState& S)
{
  S.Seek(S.DataOffset);
  S.ResetBits();
  // The headerless cameras of this family give their row length in bytes (Optio S: 3136 for
  // 2068 samples), the others in samples as long as the image row: what a row holds beyond its
  // packed samples is skipped.
  const int64_t skip = std::max<int64_t>(0, S.RawWidth - int64_t(S.Width) * 3 / 2);
  for (int row = 0; row < S.Height; row++) {
    for (int col = 0; col < S.Width; col++)
      S.Put(row, col, int(S.GetBits(12)) << 2);
    for (int64_t i = 0; i < skip; i++)
      S.GetBits(8);
    S.LoaderProgress(row, S.Height);
  }
}

void Olympus12(TRawState& S)
{
  const int half = std::max(1, S.Height / 2);
  const int64_t block = (int64_t(S.Width) * S.Height * 3 / 4 + 2047) / 2048 * 2048;
  for (int irow = 0; irow < S.Height; irow++) {
    const int row = (2 * irow) % S.Height + irow / half;
    if (row < 2) {
      S.Seek(S.DataOffset + row * block);
      S.ResetBits();
    }
    for (int col = 0; col < S.Width; col++)
      S.Put(row, col, int(S.GetBits(12)) << 2);
    S.LoaderProgress(irow, S.Height);
  }
}

// Twelve-bit samples in byte-swapped groups of 12 bytes (8 samples), the even rows first and then,
// after a gap, the odd ones.
void Swapped12(TRawState& S)
{
  if (S.Width % 8) IECodecFail("Camera RAW: a packed row of %d samples", S.Width);
  std::vector<uint8_t> data(size_t(S.Width) * 3 / 2);
  S.Seek(S.DataOffset);
  for (int irow = 0, row = 0; irow < S.Height; irow++) {
    S.Read(data.data(), int64_t(data.size()));
    for (int col = 0; col < S.Width; col += 8) {
      const uint8_t* b = &data[size_t(col) * 3 / 2];
      const int v[8] = {b[2] >> 4 | b[3] << 4, b[2] << 8 | b[1],  b[7] >> 4 | b[0] << 4,  b[7] << 8 | b[6],
                        b[4] >> 4 | b[5] << 4, b[4] << 8 | b[11], b[9] >> 4 | b[10] << 4, b[9] << 8 | b[8]};
      for (int i = 0; i < 8; i++)
        S.Put(row, col + i, (v[i] & 0xFFF) << 2);
    }
    row += 2;
    if (row >= S.Height && (row & 1) == 0) {
      S.Skip(S.Width == 1616 ? 8792 : 424);
      row = 1;
    }
    S.LoaderProgress(irow, S.Height);
  }
}

// Casio's ten-bit packing: 5 bytes give 4 samples, rows of 3232 bytes.
void Casio10(TRawState& S)
{
  if (S.Width > 2584) IECodecFail("Camera RAW: a row of %d samples in 3232 bytes", S.Width);
  uint8_t data[3232];
  S.Seek(S.DataOffset);
  for (int row = 0; row < S.Height; row++) {
    S.Read(data, sizeof data);
    for (int col = 0; col < S.Width; col += 4) {
      const uint8_t* b = data + col / 4 * 5;
      const int v[4] = {b[0] << 2 | b[1] >> 6, b[1] << 4 | b[2] >> 4, b[2] << 6 | b[3] >> 2,
                        b[3] << 8 | b[4]};
      for (int i = 0; i < 4 && col + i < S.Width; i++)
        S.Put(row, col + i, (v[i] & 0x3FF) << 4);
    }
    S.LoaderProgress(row, S.Height);
  }
}

// Rollei: groups of 10 bytes, five 16-bit samples for the next positions of the first 5/8 of
// the sensor, and from the top six bits of their first bytes three more 10-bit samples for the
// next positions of the remaining 3/8. Read until the file ends.
void Scrambled(TRawState& S)
{
  IECodecFail(
      "Camera RAW: the %s %s stores its sensor data scrambled with a key of its own, which this reader "
      "cannot undo",
      S.Make.c_str(), S.Model.c_str());
}

void Rollei(TRawState& S)
{
  if (S.RawWidth <= 0) IECodecFail("Camera RAW: a sensor row of %d samples", S.RawWidth);
  const int64_t total = int64_t(S.RawWidth) * S.RawHeight;
  int64_t ten = 0, six = total * 5 / 8;
  uint32_t bits = 0;
  S.Seek(S.DataOffset);
  const auto put = [&S](int64_t pos, uint32_t v) {
    const int64_t row = pos / S.RawWidth - S.TopMargin, col = pos % S.RawWidth - S.LeftMargin;
    if (row >= 0 && row < S.Height && col >= 0 && col < S.Width)
      S.Put(int(row), int(col), int(v & 0x3FF) << 4);
  };
  uint8_t b[10];
  for (int64_t group = 0; ten < total; group++) {
    int n = 0;
    for (; n < 10; n++) {
      const int c = S.GetOrEnd();
      if (c < 0) break;
      b[n] = uint8_t(c);
    }
    if (n < 10) break;
    for (int i = 0; i < 10; i += 2) {
      put(ten++, IEGet16BE(&b[i]));
      bits = bits << 6 | b[i] >> 2;
    }
    for (int shift = 20; shift >= 0; shift -= 10)
      put(six++, bits >> shift);
    if (group % 4096 == 0) S.LoaderProgress(int(ten / S.RawWidth), S.RawHeight * 5 / 8);
  }
}

void EightBit(TRawState& S)
{
  std::vector<uint8_t> row(size_t(S.RawWidth));
  S.Seek(S.DataOffset);
  const int rows = S.Height + S.TopMargin;
  for (int r = 0; r < rows; r++) {
    S.Read(row.data(), int64_t(row.size()));
    if (r >= S.TopMargin)
      for (int c = S.LeftMargin; c < S.Width + S.LeftMargin && c < S.RawWidth; c++)
        S.Put(r - S.TopMargin, c - S.LeftMargin, row[size_t(c)] << 6);
    S.LoaderProgress(r, rows);
  }
}

void Nucore(TRawState& S)
{
  std::vector<uint8_t> data(size_t(S.Width) * 2);
  S.Seek(S.DataOffset);
  const bool interlaced = !S.Model.empty() && S.Model[0] == 'B' && S.Width == 2598;
  for (int irow = 0; irow < S.Height; irow++) {
    S.Read(data.data(), int64_t(data.size()));
    int row = irow;
    if (interlaced) row = S.Height - 1 - irow / 2 - (irow & 1 ? S.Height / 2 : 0);
    for (int c = 0; c < S.Width; c++)
      S.Put(row, c, IEGet16LE(&data[size_t(c) * 2]) << 2);
    S.LoaderProgress(irow, S.Height);
  }
}

void KodakEasy(TRawState& S)
{
  ReadCurve(S);
  std::vector<uint8_t> data(size_t(S.RawWidth));
  int64_t bsum = 0;
  S.Seek(S.DataOffset);
  const int rows = S.Height + S.TopMargin;
  for (int r = 0; r < rows; r++) {
    S.Read(data.data(), int64_t(data.size()));
    const int row = r - S.TopMargin;
    if (row < 0) continue;
    for (int c = 0; c < S.RawWidth; c++) {
      const int col = c - S.LeftMargin;
      if (col >= 0 && col < S.Width)
        S.Put(row, col, S.Curve[data[size_t(c)]] << 2);
      else
        bsum += S.Curve[data[size_t(c)]];
    }
    S.LoaderProgress(r, rows);
  }
  S.Black = 0;
  if (S.RawWidth > S.Width) SetBlack(S, bsum, 4, int64_t(S.RawWidth - S.Width) * S.Height);
  if (S.Starts(S.Model, "DC2")) S.Black = 0;
}

void Ixpress(TRawState& S)
{
  std::vector<uint8_t> data(8180);
  S.Seek(49384);
  for (int row = S.Height - 1; row >= 0; row--) {
    S.Read(data.data(), 8180);
    for (int c = 0; c < S.Width && c < 4090; c++) {
      const int k = S.Width - 1 - c;
      S.Put(row, c, IEGet16LE(&data[size_t(k) * 2]));
    }
    S.LoaderProgress(S.Height - 1 - row, S.Height);
  }
}

// Kodak's 65000 coding: Count 4-bit code lengths (low nibble first), then the differences LSB
// first from 32-bit groups stored in the byte order 1, 0, 3, 2. False (the stream back at the
// block start) when a length above 12 says the block is stored plainly.
bool Kodak65000Decode(TRawState& S, int16_t* Out, int Count)
{
  const int64_t save = S.Tell();
  uint8_t blen[768];
  for (int i = 0; i < Count; i += 2) {
    const int c = S.Get();
    blen[i] = uint8_t(c & 15);
    blen[i + 1] = uint8_t(c >> 4);
    if (blen[i] > 12 || blen[i + 1] > 12) {
      S.Seek(save);
      return false;
    }
  }
  uint64_t bitbuf = 0;
  int bits = 0;
  if ((Count & 7) == 4) {
    bitbuf = uint64_t(S.Get()) << 8;
    bitbuf += uint64_t(S.Get());
    bits = 16;
  }
  for (int i = 0; i < Count; i++) {
    const int len = blen[i];
    if (bits < len) {
      const uint64_t b0 = uint64_t(S.Get()), b1 = uint64_t(S.Get()), b2 = uint64_t(S.Get()),
                     b3 = uint64_t(S.Get());
      bitbuf += (b0 << 8 | b1 | b2 << 24 | b3 << 16) << bits;
      bits += 32;
    }
    int32_t diff = int32_t(bitbuf & (0xFFFFu >> (16 - len)));
    if (len == 0) diff = 0;
    bitbuf >>= len;
    bits -= len;
    if (len && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
    Out[i] = int16_t(diff);
  }
  return true;
}

void KodakAdaptive(TRawState& S)
{
  ReadCurve(S);
  int16_t buf[256];
  int32_t value[256 + 8];
  for (int row = 0; row < S.Height; row++) {
    for (int col = 0; col < S.Width; col += 256) {
      const int len = std::min(256, S.Width - col);
      if (len & 1) IECodecFail("Camera RAW: a coded block of %d samples", len);
      // The sums of a block (128 differences of up to 12 bits) pass 16 bits: kept in 32 and
      // held to the curve, not wrapped.
      if (Kodak65000Decode(S, buf, len)) {
        int32_t pred[2] = {0, 0};
        for (int i = 0; i < len; i++)
          value[i] = pred[i & 1] += buf[i];
      } else {
        // Plain values come in whole groups of eight; the last group of a block whose length
        // is not a multiple of 8 still holds eight, those past the block unused.
        for (int i = 0; i < len; i += 8) {
          uint32_t w[6];
          for (uint32_t& x : w)
            x = uint32_t(S.Get() << 8 | S.Get());
          value[i] = int32_t((w[0] >> 12) << 8 | (w[2] >> 12) << 4 | w[4] >> 12);
          value[i + 1] = int32_t((w[1] >> 12) << 8 | (w[3] >> 12) << 4 | w[5] >> 12);
          for (int j = 0; j < 6; j++)
            value[i + 2 + j] = int32_t(w[j] & 0xFFF);
        }
      }
      for (int i = 0; i < len; i++)
        S.Put(row, col + i, S.Curve[size_t(std::clamp(value[i], 0, 4095))] << 2);
    }
    S.LoaderProgress(row, S.Height);
  }
}

void KodakYCbCr(TRawState& S)
{
  ReadCurve(S);
  int16_t buf[384];
  for (int row = 0; row < S.Height; row += 2) {
    for (int col = 0; col < S.Width; col += 128) {
      const int len = std::min(384, ((S.Width - col) * 3 + 3) & ~3);
      if (!Kodak65000Decode(S, buf, len)) IECodecFail("Camera RAW: a plain block in YCbCr data");
      int32_t y[2][2] = {}, cb = 0, cr = 0;
      const int16_t* bp = buf;
      for (int c = col; c < col + 128 && c < S.Width; c += 2) {
        if (bp + 6 > buf + len) break;
        cb += bp[4];
        cr += bp[5];
        int32_t yv[4];
        for (int half = 0; half < 2; half++) {
          y[half][0] = y[half][1] + bp[2 * half];
          y[half][1] = y[half][0] + bp[2 * half + 1];
          yv[2 * half] = y[half][0];
          yv[2 * half + 1] = y[half][1];
        }
        bp += 6;
        for (int k = 0; k < 4; k++) {
          const int r = row + k / 2, cc = c + k % 2;
          if (unsigned(r) >= unsigned(S.Height) || unsigned(cc) >= unsigned(S.Width)) continue;
          const int32_t rgb[3] = {yv[k] + cr, yv[k], yv[k] + cb};
          auto& px = S.Px(r, cc);
          for (int ch = 0; ch < 3; ch++)
            if (rgb[ch] > 0) px[size_t(ch)] = uint16_t(S.Curve[size_t(std::min(rgb[ch], 4095))] << 2);
        }
      }
    }
    S.LoaderProgress(row, S.Height);
  }
}

} // namespace rawload

int64_t IERawMinimumBytes(const TRawState& S)
{
  using namespace rawload;
  const int64_t rw = std::max(S.RawWidth, S.Width), h = S.Height;
  const TRawLoader l = S.Loader;
  if (l == UnpackedBE0 || l == UnpackedBE2 || l == UnpackedBEm2 || l == UnpackedBEm4 || l == UnpackedLE2 ||
      l == Nucore)
    return rw * h * 2;
  if (l == Plain12) return std::max<int64_t>(S.Width * 3 / 2, S.RawWidth) * h;
  if (l == Nikon12 || l == Olympus12 || l == Swapped12) return S.Width * h * 3 / 2;
  if (l == Casio10) return h * 3232;
  if (l == Rollei) return int64_t(S.RawWidth) * S.RawHeight * 10 / 8;
  if (l == DC120) return h * 848;
  // A band of four rows codes its multipliers and at least a code a colour; a JPEG its headers.
  if (l == Scrambled) return 0; // refused by the loader with its own reason
  if (l == KodakRadial) return h / 4 * 3;
  if (l == KodakJpeg) return 128;
  if (l == Canon600) return h * 1120;
  if (l == CanonA5 || l == Nikon950) return S.Width * h * 10 / 8;
  if (l == EightBit || l == KodakEasy) return rw * (h + S.TopMargin);
  if (l == Fuji45) return 141376 + 2144 * 5888;
  if (l == FujiS5000) return 11824 + 2152 * 1472 * 2;
  if (l == FujiS7000) return 3080 * 2048 * 2;
  if (l == FujiF700) return 2168 * 5888;
  if (l == Ixpress) return 49384 - S.DataOffset + h * 8180;
  // Entropy-coded data: at least a bit for every eight samples.
  return int64_t(S.RawWidth) * std::max<int64_t>(S.RawHeight, h) / 64;
}
