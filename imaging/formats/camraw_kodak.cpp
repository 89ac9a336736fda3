// The sensor loaders of Kodak's early cameras: the DC120's rotated rows and its JPEG form (a
// colour JPEG of half the sensor's height whose samples are the mosaic's), and the radial coder
// of the DC40 and DC50.
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>

#include "imaging/formats/camraw_state.h"
#include "imaging/formats/jpegcodec.h"

namespace {

// ---- the DC120's JPEG form ----

// The data comes with the bytes of each 16-bit pair exchanged: libjpeg gets them put back.
struct TSwapSource
{
  TRawState* S = nullptr;
  uint8_t Buf[4096 + 2];
};

bool FillSwapped(void* DecompStruct)
{
  auto* src = static_cast<TSwapSource*>(static_cast<jpeg_decompress_struct*>(DecompStruct)->client_data);
  TRawState& S = *src->S;
  int n = 0;
  for (; n < 4096; n++) {
    const int c = S.GetOrEnd();
    if (c < 0) break;
    src->Buf[n] = uint8_t(c);
  }
  for (int i = 0; i + 1 < n; i += 2)
    std::swap(src->Buf[i], src->Buf[i + 1]);
  if (n == 0) {
    // The data ended inside the picture: an end marker, so libjpeg stops instead of waiting.
    src->Buf[0] = 0xFF;
    src->Buf[1] = JPEG_EOI;
    n = 2;
    if (++S.Overrun > 64) IECodecFail("Camera RAW: the file ends inside the JPEG data");
  }
  IEJPEG_SetNextInput(DecompStruct, src->Buf, size_t(n));
  return true;
}

// The decompressor and its error manager, destroyed however the loader ends.
struct TJpegSession
{
  void* D = IEJPEG_CreateDecompStruct();
  void* Err = IEJPEG_CreateErrMgr(D);
  bool Created = false;
  ~TJpegSession()
  {
    if (Created) IEJPEG_DestroyDecompress(D);
    IEJPEG_FreeDecompStruct(D);
    IEJPEG_FreeErrMgr(Err);
  }
};

// ---- the radial coder ----

// Code trees listed leaf by leaf in code order as (length, value) pairs.
const int8_t kRadialTrees[18][2 * 9] = {
    {1, 1, 2, 3, 3, 4, 4, 2, 5, 7, 6, 5, 7, 6, 7, 8},
    {1, 0, 2, 1, 3, 3, 4, 4, 5, 2, 6, 7, 7, 6, 8, 5, 8, 8},
    {2, 1, 2, 3, 3, 0, 3, 2, 3, 4, 4, 6, 5, 5, 6, 7, 6, 8},
    {2, 0, 2, 1, 2, 3, 3, 2, 4, 4, 5, 6, 6, 7, 7, 5, 7, 8},
    {2, 1, 2, 4, 3, 0, 3, 2, 3, 3, 4, 7, 5, 5, 6, 6, 6, 8},
    {2, 3, 3, 1, 3, 2, 3, 4, 3, 5, 3, 6, 4, 7, 5, 0, 5, 8},
    {2, 3, 2, 6, 3, 0, 3, 1, 4, 4, 4, 5, 4, 7, 5, 2, 5, 8},
    {2, 4, 2, 7, 3, 3, 3, 6, 4, 1, 4, 2, 4, 5, 5, 0, 5, 8},
    {2, 6, 3, 1, 3, 3, 3, 5, 3, 7, 3, 8, 4, 0, 5, 2, 5, 4},
    {2, 0, 2, 1, 3, 2, 3, 3, 4, 4, 4, 5, 5, 6, 5, 7, 4, 8},
    {1, 0, 2, 2, 2, -2},
    {1, -3, 1, 3},
    {2, -17, 2, -5, 2, 5, 2, 17},
    {2, -7, 2, 2, 2, 9, 2, 18},
    {2, -18, 2, -9, 2, -2, 2, 7},
    {2, -28, 2, 28, 3, -49, 3, -9, 3, 9, 4, 49, 5, -79, 5, 79},
    {2, -1, 2, 13, 2, 26, 3, 39, 4, -16, 5, 55, 6, -37, 6, 76},
    {2, -26, 2, -13, 2, 1, 3, -39, 4, 16, 5, -55, 6, -76, 6, 37},
};

struct TRadial
{
  TRawState& S;
  int32_t Root[18];
  int Pairs = 0, Next = 0;
  const int8_t* Table = nullptr;

  int32_t Build(int Depth)
  {
    const int32_t node = S.NewNode();
    // A listing whose codes run out before the tree is full leaves the rest empty.
    if (Next >= Pairs) {
      S.Tree[size_t(node)].Leaf = INT32_MIN;
      return node;
    }
    if (Depth < Table[2 * Next]) {
      const int32_t a = Build(Depth + 1), b = Build(Depth + 1);
      S.Tree[size_t(node)].B[0] = a;
      S.Tree[size_t(node)].B[1] = b;
    } else {
      S.Tree[size_t(node)].Leaf = Table[2 * Next + 1];
      Next++;
    }
    return node;
  }

  explicit TRadial(TRawState& St) : S(St)
  {
    S.Tree.clear();
    for (int t = 0; t < 18; t++) {
      Table = kRadialTrees[t];
      Pairs = 0;
      while (Pairs < 9 && Table[2 * Pairs] > 0)
        Pairs++;
      Next = 0;
      Root[t] = Build(0);
    }
  }

  int Token(int Tree)
  {
    if (Tree == 18)
      return S.Model.size() > 2 && S.Model[2] == '4' ? int(S.GetBits(5)) * 8 + 4 : int(S.GetBits(6)) * 4 + 2;
    int32_t n = Root[Tree];
    while (S.Tree[size_t(n)].B[0] >= 0)
      n = S.Tree[size_t(n)].B[S.GetBits(1)];
    if (S.Tree[size_t(n)].Leaf == INT32_MIN) IECodecFail("Camera RAW: invalid radial code");
    return S.Tree[size_t(n)].Leaf;
  }
};

} // namespace

namespace rawload {

void DC120(TRawState& S)
{
  static const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  uint8_t data[848];
  S.Seek(S.DataOffset);
  for (int row = 0; row < S.Height; row++) {
    S.Read(data, sizeof data);
    const int m = mul[row & 3], a = add[row & 3];
    for (int col = 0; col < S.Width && col < 848; col++)
      S.Put(row, col, data[(row * m + a + col) % 848] << 6);
    S.LoaderProgress(row, S.Height);
  }
}

void KodakJpeg(TRawState& S)
{
  TSwapSource src;
  src.S = &S;
  S.Seek(S.DataOffset);
  S.Overrun = 0;
  TJpegSession j;
  try {
    IEJPEG_CreateDecompress(j.D);
    j.Created = true;
    static_cast<jpeg_decompress_struct*>(j.D)->client_data = &src;
    IEJPEG_SetReadStream(j.D, S.Stream);
    IEJPEG_SetFillInputBuffer(j.D, FillSwapped);
    IEJPEG_ReadHeader(j.D, true);
    IEJPEG_StartDecompress(j.D);
    if (IEJPEG_GetOutputWidth(j.D) != S.Width || IEJPEG_GetOutputHeight(j.D) * 2 != S.Height ||
        IEJPEG_GetOutputComponents(j.D) != 3)
      IECodecFail("Camera RAW: incorrect JPEG dimensions");
    auto** rows = static_cast<uint8_t**>(IEJPEG_AllocSArray(j.D, JPOOL_IMAGE, unsigned(S.Width) * 3, 1));
    while (IEJPEG_GetOutputScanline(j.D) < S.Height / 2) {
      const int r = IEJPEG_GetOutputScanline(j.D);
      if (IEJPEG_ReadScanlines(j.D, rows, 1) != 1) IECodecFail("Camera RAW: the JPEG data ends early");
      // Rows come blue, green, red.
      const uint8_t* p = rows[0];
      for (int i = 0; i + 1 < S.Width; i += 2, p += 6) {
        S.Put(2 * r, i, p[1] << 6);
        S.Put(2 * r + 1, i + 1, p[4] << 6);
        S.Put(2 * r, i + 1, (p[2] + p[5]) << 5);
        S.Put(2 * r + 1, i, (p[0] + p[3]) << 5);
      }
      S.LoaderProgress(r, S.Height / 2);
    }
    IEJPEG_FinishDecompress(j.D);
  } catch (const std::exception& e) {
    IECodecFail("Camera RAW: %s", e.what());
  }
}

void KodakRadial(TRawState& S)
{
  const int half = S.Width / 2;
  if (S.Width < 2 || half + 1 >= 386) IECodecFail("Camera RAW: a radial-coded row of %d samples", S.Width);
  TRadial t(S);
  int16_t buf[3][3][386];
  for (auto& c : buf)
    for (auto& r : c)
      std::fill(r, r + 386, int16_t(2048));
  int last[3] = {16, 16, 16};
  // The band's sensor samples.
  std::vector<int32_t> band(size_t(S.Width) * 4);
  const auto at = [&](int y, int x) -> int32_t& { return band[size_t(y) * S.Width + size_t(x)]; };
  S.Seek(S.DataOffset);
  S.ResetBits();
  for (int row = 0; row < S.Height; row += 4) {
    std::fill(band.begin(), band.end(), 0);
    int mul[3];
    for (int& m : mul) {
      m = int(S.GetBits(6));
      if (m == 0) IECodecFail("Camera RAW: a radial band multiplier of 0");
    }
    for (int c = 0; c < 3; c++) {
      int f = ((0x1000000 / last[c] + 0x7FF) >> 12) * mul[c];
      const int s = f > 65564 ? 10 : 12;
      f >>= 12 - s;
      for (auto& r : buf[c])
        for (int16_t& v : r)
          v = int16_t((f * v + (1 << (s - 1)) - 1) >> s);
      last[c] = mul[c];
      const auto predict = [&](int y, int i) {
        const int up = buf[c][y - 1][i], right = buf[c][y][i + 1];
        return c ? (up + right) / 2 : (buf[c][y - 1][i + 1] + 2 * up + right) / 4;
      };
      for (int r = 0; r <= (c == 0); r++) {
        buf[c][1][half] = buf[c][2][half] = int16_t(mul[c] << 7);
        int tree = 1, x = half;
        while (x > 0) {
          tree = t.Token(tree);
          if (tree) {
            x -= 2;
            for (int y = 1; y < 3; y++)
              for (int i = x + 1; i >= x; i--)
                buf[c][y][i] =
                    int16_t(tree == 8 ? t.Token(18) * mul[c] : t.Token(tree + 10) * 16 + predict(y, i));
          } else {
            int n;
            do {
              n = x > 2 ? t.Token(9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < n && x > 0; rep++) {
                x -= 2;
                for (int y = 1; y < 3; y++)
                  for (int i = x + 1; i >= x; i--)
                    buf[c][y][i] = int16_t(predict(y, i));
                if (rep & 1) {
                  const int step = t.Token(10) << 4;
                  for (int y = 1; y < 3; y++)
                    for (int i = x + 1; i >= x; i--)
                      buf[c][y][i] = int16_t(buf[c][y][i] + step);
                }
              }
            } while (n == 9);
          }
        }
        for (int y = 0; y < 2; y++)
          for (int i = 0; i < half; i++) {
            int v = buf[c][y + 1][i] * 16 / mul[c];
            if (v & 0x100000) v = 0;
            if (c == 0)
              at(2 * r + y, 2 * i + y) = v;
            else
              at(2 * y + c - 1, 2 * i + 2 - c) = v;
          }
        const int k = c == 0;
        std::memmove(&buf[c][0][k], &buf[c][2][0], sizeof(int16_t) * size_t(386 - k));
      }
    }
    // The samples between the coded ones of each row.
    for (int y = 0; y < 4; y++)
      for (int x = (row + y + 1) & 1; x < S.Width; x += 2) {
        // A sample at either end of the row has one neighbour, which stands for both.
        const int left = at(y, x > 0 ? x - 1 : x + 1), right = at(y, x + 1 < S.Width ? x + 1 : x - 1);
        const int v = ((left + right) >> 1) + 2 * at(y, x) - 4096;
        at(y, x) = std::max(0, v);
      }
    for (int y = 0; y < 4 && row + y < S.Height; y++)
      for (int x = 0; x < S.Width; x++)
        S.Put(row + y, x, std::min(at(y, x), 0xFFFF));
    S.LoaderProgress(row, S.Height);
  }
}

} // namespace rawload
