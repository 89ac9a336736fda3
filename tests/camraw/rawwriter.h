// Synthetic camera RAW files for the tests: sensor samples packed as each camera family stores
// them, inside the container it uses (headerless files of a known size, CIFF heaps with Canon's
// Huffman coding and embedded JPEGs, TIFF files with maker texts, the smaller proprietary headers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawwriter {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v, bool le)
{
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(le ? v : v >> 8);
  b[at + 1] = uint8_t(le ? v >> 8 : v);
}
inline void Put32(Bytes& b, size_t at, uint32_t v, bool le)
{
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; i++)
    b[at + size_t(i)] = uint8_t(v >> (le ? 8 * i : 24 - 8 * i));
}
inline void Add16(Bytes& b, uint32_t v, bool le)
{
  Put16(b, b.size(), v, le);
}
inline void Add32(Bytes& b, uint32_t v, bool le)
{
  Put32(b, b.size(), v, le);
}
inline void AddText(Bytes& b, const std::string& s)
{
  b.insert(b.end(), s.begin(), s.end()), b.push_back(0);
}

// MSB-first bits; Stuff puts a zero byte after every 0xFF.
struct BitWriter
{
  Bytes Out;
  uint64_t Acc = 0;
  int N = 0;
  bool Stuff = false;
  void Bits(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; i--) {
      Acc = Acc << 1 | ((v >> i) & 1);
      if (++N == 8) {
        Out.push_back(uint8_t(Acc));
        if (Stuff && uint8_t(Acc) == 0xFF) Out.push_back(0);
        Acc = 0, N = 0;
      }
    }
  }
  void Flush()
  {
    while (N)
      Bits(0, 1);
  }
};

// A sample the tests can predict: smooth with some structure, never equal to its same-colour
// neighbour (so the Canon coder's run-less differences are never zero), within Bits bits.
inline int Sample(int r, int c, int Bits)
{
  return (300 + ((r * 131 + c * 37) % 700) + (c & 1) * 11 + (r & 1) * 5) % (1 << Bits);
}

// Nikon E950: headerless, 2465792 bytes; 1203 rows of 1616 10-bit samples and 28 pad bytes, file
// row r holding image row 2r mod 1203.
inline Bytes E950(const std::function<int(int, int)>& V)
{
  BitWriter w;
  for (int r = 0; r < 1203; r++) {
    const int row = r * 2 % 1203;
    for (int c = 0; c < 1616; c++)
      w.Bits(uint32_t(V(row, c)), 10);
    for (int i = 0; i < 28; i++)
      w.Bits(0, 8);
  }
  w.Out.resize(2465792);
  return w.Out;
}

// Kodak DC20: headerless, 62464 bytes; rows of 256 bytes from byte 257.
inline Bytes DC20(const std::function<int(int, int)>& V)
{
  Bytes b(62464);
  for (int r = 0; r < 242; r++)
    for (int c = 0; c < 256; c++)
      b[257 + size_t(r) * 256 + size_t(c)] = uint8_t(V(r, c));
  return b;
}

// Creative PC-CAM 600: headerless, 787456 bytes of 8-bit samples, 1024 a row, the picture from
// the second row.
inline Bytes PCCam(const std::function<int(int, int)>& V)
{
  Bytes b(787456);
  for (int r = 0; r < 768; r++)
    for (int c = 0; c < 1024; c++)
      b[size_t(r + 1) * 1024 + size_t(c)] = uint8_t(V(r, c));
  return b;
}

// A headerless file of Size bytes whose rows of W 12-bit samples (MSB first) are stored as
// Coolpix cameras do: the even rows from the start, the odd ones from the middle of the file.
inline Bytes Coolpix12(size_t Size, int H, int W, const std::function<int(int, int)>& V)
{
  Bytes b(Size);
  for (int half = 0; half < 2; half++) {
    BitWriter w;
    for (int r = half; r < H; r += 2)
      for (int c = 0; c < W; c++)
        w.Bits(uint32_t(V(r, c)), 12);
    w.Flush();
    std::copy(w.Out.begin(), w.Out.end(), b.begin() + (half ? std::ptrdiff_t(Size / 2) : 0));
  }
  return b;
}

// Twelve-bit samples in byte-swapped groups of 12 bytes (8 samples): the even rows, Gap bytes,
// the odd rows (Nikon E2100: gap 8792; Minolta DiMAGE Z2: 424), in a file of Size bytes.
inline Bytes Swapped12(size_t Size, int H, int W, size_t Gap, const std::function<int(int, int)>& V)
{
  Bytes b;
  for (int half = 0; half < 2; half++) {
    for (int r = half; r < H; r += 2)
      for (int c = 0; c < W; c += 8) {
        int v[8];
        for (int i = 0; i < 8; i++)
          v[i] = V(r, c + i) & 0xFFF;
        uint8_t g[12];
        g[3] = uint8_t(v[0] >> 4), g[2] = uint8_t((v[0] & 15) << 4 | v[1] >> 8), g[1] = uint8_t(v[1]);
        g[0] = uint8_t(v[2] >> 4), g[7] = uint8_t((v[2] & 15) << 4 | v[3] >> 8), g[6] = uint8_t(v[3]);
        g[5] = uint8_t(v[4] >> 4), g[4] = uint8_t((v[4] & 15) << 4 | v[5] >> 8), g[11] = uint8_t(v[5]);
        g[10] = uint8_t(v[6] >> 4), g[9] = uint8_t((v[6] & 15) << 4 | v[7] >> 8), g[8] = uint8_t(v[7]);
        b.insert(b.end(), g, g + 12);
      }
    if (!half) b.resize(b.size() + Gap);
  }
  b.resize(Size);
  return b;
}

// Rows of RowBytes bytes holding W 12-bit samples MSB first, the rest of each row zero.
inline Bytes Packed12Rows(size_t Size, size_t Offset, int H, int W, size_t RowBytes,
                          const std::function<int(int, int)>& V)
{
  Bytes b(Size);
  for (int r = 0; r < H; r++) {
    BitWriter w;
    for (int c = 0; c < W; c++)
      w.Bits(uint32_t(V(r, c)), 12);
    w.Flush();
    std::copy(w.Out.begin(), w.Out.end(), b.begin() + std::ptrdiff_t(Offset + size_t(r) * RowBytes));
  }
  return b;
}

// Casio QV-5700: 6218368 bytes, 1924 rows of 3232 bytes, 5 bytes for 4 10-bit samples.
inline Bytes QV5700(const std::function<int(int, int)>& V)
{
  Bytes b(6218368);
  for (int r = 0; r < 1924; r++) {
    BitWriter w;
    for (int c = 0; c < 2584; c++)
      w.Bits(uint32_t(V(r, c)), 10);
    std::copy(w.Out.begin(), w.Out.end(), b.begin() + std::ptrdiff_t(size_t(r) * 3232));
  }
  return b;
}

// A Rollei "DSC-Image" file: 128-byte header lines (each ending in two newlines, so that
// line-reading tools find the same lines), then groups of 10 bytes: five big-endian samples for
// the first 5/8 of the sensor, and in the top six bits of their first bytes three 10-bit samples
// of the last 3/8. V gives 10-bit samples by sensor position.
inline Bytes Rollei(int W, int H, const std::function<int(int, int)>& V)
{
  Bytes b;
  for (const std::string& l :
       {std::string("DSC-Image"), std::string("HDR=1024"), "X  =" + std::to_string(W),
        "Y  =" + std::to_string(H), std::string("TX =0"), std::string("TY =0"), std::string("EOHD")}) {
    std::string t = l;
    t.resize(126, ' ');
    t += "\n\n";
    b.insert(b.end(), t.begin(), t.end());
  }
  b.resize(1024);
  const int64_t total = int64_t(W) * H;
  const auto at = [&](int64_t pos) { return pos < total ? V(int(pos / W), int(pos % W)) & 0x3FF : 0; };
  for (int64_t ten = 0, six = total * 5 / 8; ten < total * 5 / 8; ten += 5, six += 3) {
    const uint32_t bits = uint32_t(at(six)) << 20 | uint32_t(at(six + 1)) << 10 | uint32_t(at(six + 2));
    for (int i = 0; i < 5; i++) {
      const int top = int(bits >> (24 - 6 * i) & 63); // six bits of the 30, first the highest
      const int v = at(ten + i);
      // The sample's high byte holds the six bits above its own two top bits.
      b.push_back(uint8_t(top << 2 | (v >> 8 & 3)));
      b.push_back(uint8_t(v));
    }
  }
  return b;
}

// Kodak DC120: rows of 848 bytes, each turned by an amount that depends on the row.
inline Bytes DC120Rows(int H, const std::function<int(int, int)>& V)
{
  static const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  Bytes b(size_t(H) * 848);
  for (int r = 0; r < H; r++)
    for (int c = 0; c < 848; c++)
      b[size_t(r) * 848 + size_t((r * mul[r & 3] + add[r & 3] + c) % 848)] = uint8_t(V(r, c));
  return b;
}

// Kodak's radial coder (DC40, DC50): a valid stream of random codes. Which code comes next
// depends only on the codes before it, never on the samples, so the writer walks the decoder's
// path drawing random bits for each code (a leaf comes with the probability 2^-length) and
// non-zero band multipliers.
inline Bytes KodakRadialStream(int W, int H, bool DC40, uint32_t Seed)
{
  static const int8_t trees[18][18] = {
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
  uint32_t state = Seed * 2654435761u + 1;
  const auto rnd = [&state]() { return (state = state * 1103515245u + 12345u) >> 16; };
  BitWriter w;
  // A code of tree t: random bits until they name a leaf. Leaves are listed in code order, so
  // the leaf a bit string reaches is the one whose code range holds it.
  const auto token = [&](int t) -> int {
    if (t == 18) {
      w.Bits(rnd() & 63, DC40 ? 5 : 6);
      return 0;
    }
    uint32_t code = 0;
    int len = 0;
    for (;;) {
      const uint32_t bit = rnd() & 1;
      w.Bits(bit, 1);
      code = code << 1 | bit;
      len++;
      // Leaf k covers the codes from its start; find a leaf of this length whose code is ours.
      uint32_t start = 0;
      int slen = 0;
      for (int k = 0; k < 9 && trees[t][2 * k] > 0; k++) {
        const int l = trees[t][2 * k];
        start = slen == 0 ? 0 : (l >= slen ? start << (l - slen) : start >> (slen - l));
        slen = l;
        if (l == len && start == code) return trees[t][2 * k + 1];
        start++;
      }
    }
  };
  for (int row = 0; row < H; row += 4) {
    for (int c = 0; c < 3; c++)
      w.Bits(8 + rnd() % 32, 6);
    for (int c = 0; c < 3; c++)
      for (int r = 0; r <= (c == 0); r++) {
        int tree = 1, x = W / 2;
        while (x > 0) {
          tree = token(tree);
          if (tree) {
            x -= 2;
            for (int k = 0; k < 4; k++)
              token(tree == 8 ? 18 : tree + 10);
          } else {
            int n;
            do {
              n = x > 2 ? token(9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < n && x > 0; rep++) {
                x -= 2;
                if (rep & 1) token(10);
              }
            } while (n == 9);
          }
        }
      }
  }
  w.Flush();
  w.Out.resize(w.Out.size() + 64);
  return w.Out;
}

// ---- TIFF ----

struct TiffEntry
{
  uint16_t Tag, Type;
  uint32_t Count;
  uint32_t Value; // used when Data is empty
  Bytes Data;     // stored after the directory, Value becomes its offset
};
inline TiffEntry Ascii(uint16_t Tag, const std::string& s)
{
  TiffEntry e{Tag, 2, uint32_t(s.size() + 1), 0, {}};
  AddText(e.Data, s);
  while (e.Data.size() < 64)
    e.Data.push_back(0);
  return e;
}
inline TiffEntry Long(uint16_t Tag, uint32_t v)
{
  return {Tag, 4, 1, v, {}};
}
inline TiffEntry Short(uint16_t Tag, uint16_t v)
{
  return {Tag, 3, 1, v, {}};
}

// A TIFF of IFDs (each a list of entries, each IFD followed by its entries' data) and then
// Payload, whose offset replaces every entry Value of 0xFFFFFFFF. NextLoop makes the last IFD
// point back at the first.
inline Bytes Tiff(bool le, std::vector<std::vector<TiffEntry>> IFDs, const Bytes& Payload,
                  bool NextLoop = false)
{
  std::vector<size_t> at;
  size_t pos = 8;
  for (auto& ifd : IFDs) {
    at.push_back(pos);
    pos += 2 + 12 * ifd.size() + 4;
    for (TiffEntry& e : ifd)
      if (!e.Data.empty()) {
        e.Value = uint32_t(pos);
        pos += e.Data.size();
      }
  }
  const uint32_t payloadAt = uint32_t((pos + 15) / 16 * 16);
  Bytes b(payloadAt, 0);
  b[0] = b[1] = le ? 'I' : 'M';
  Put16(b, 2, 42, le);
  Put32(b, 4, 8, le);
  for (size_t k = 0; k < IFDs.size(); k++) {
    size_t p = at[k];
    Put16(b, p, uint32_t(IFDs[k].size()), le);
    for (size_t i = 0; i < IFDs[k].size(); i++) {
      const TiffEntry& e = IFDs[k][i];
      const size_t q = p + 2 + 12 * i;
      Put16(b, q, e.Tag, le);
      Put16(b, q + 2, e.Type, le);
      Put32(b, q + 4, e.Count, le);
      const uint32_t v = e.Value == 0xFFFFFFFF ? payloadAt : e.Value;
      if (e.Type == 3 && e.Count < 3)
        Put16(b, q + 8, v, le);
      else
        Put32(b, q + 8, v, le);
      if (!e.Data.empty()) std::memcpy(&b[e.Value], e.Data.data(), e.Data.size());
    }
    const size_t next = k + 1 < IFDs.size() ? at[k + 1] : (NextLoop ? 8 : 0);
    Put32(b, p + 2 + 12 * IFDs[k].size(), uint32_t(next), le);
  }
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

// ---- Canon CRW ----

// The first and second coding tables of Canon's pair 0: code for each symbol.
struct Code
{
  uint32_t Bits = 0;
  int Len = 0;
};
inline std::map<int, Code> Canonical(const uint8_t* counts, const std::vector<uint8_t>& symbols)
{
  std::map<int, Code> m;
  uint32_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; len++) {
    for (int i = 0; i < counts[len - 1]; i++)
      m[symbols[k++]] = {code++, len};
    code <<= 1;
  }
  return m;
}
inline std::vector<uint8_t> Hex(const char* h)
{
  std::vector<uint8_t> v;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2)
    v.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return v;
}

// Canon's compressed sensor data (table pair 0, with the low-bits block), for a raw size whose
// width is a multiple of 8; V gives 12-bit samples.
inline Bytes CanonData(int RawW, int RawH, const std::function<int(int, int)>& V, Bytes& LowBits,
                       bool WithLow = true)
{
  static const uint8_t c1[16] = {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t c2[16] = {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 0x8b};
  const std::vector<uint8_t> s1 = {0x04, 0x03, 0x05, 0x06, 0x02, 0x07, 0x01,
                                   0x08, 0x09, 0x00, 0x0a, 0x0b, 0xff};
  const std::vector<uint8_t> s2 =
      Hex("0304020501060708121311140915220021160af023172431321819332541344235513637382979261a3956572827525558"
          "437659775461f97178"
          "75969749b753d774b698474895699991fab868b5b9d6f7d86746459489f881d5f6b488b12a4472d98766d4f53aa773a9a8"
          "8662c765c8c9a1f4d1"
          "e95a9285a6e793e8c1c67a64e14a6ae6b3f1d3a58ab29aba84a463e5c5f3d2c482aadae4f2ca83a3a2c3eac2e2e3");
  const auto t1 = Canonical(c1, s1), t2 = Canonical(c2, s2);
  BitWriter w;
  w.Stuff = true;
  const auto diffBits = [&](int d, int& len) {
    const int a = d < 0 ? -d : d;
    len = 0;
    while ((1 << len) <= a)
      len++;
    return d < 0 ? uint32_t(d + (1 << len) - 1) : uint32_t(d);
  };
  LowBits.assign(size_t(RawW) * RawH / 4, 0);
  int64_t pnum = 0;
  int base[2] = {512, 512}, carry = 0;
  for (int row = 0; row < RawH; row += 8) {
    std::vector<int> hi(size_t(RawW) * 8);
    for (int i = 0; i < RawW * 8; i++) {
      const int r = row + i / RawW, c = i % RawW;
      const int v = r < RawH ? V(r, c) : 512 * 4 + 8;
      hi[size_t(i)] = WithLow ? v >> 2 : v;
      // Low bits: byte k of the strip holds four consecutive samples, two bits each.
      const size_t k = size_t(row) * RawW / 4 + size_t(i / 4);
      if (k < LowBits.size()) LowBits[k] |= uint8_t((v & 3) << (2 * (i % 4)));
    }
    for (int block = 0; block < RawW * 8 / 64; block++) {
      int diff[64];
      for (int i = 0; i < 64; i++) {
        if (pnum++ % RawW == 0) base[0] = base[1] = 512;
        const int v = hi[size_t(block * 64 + i)];
        diff[i] = v - base[i & 1];
        base[i & 1] = v;
      }
      const int dc = diff[0] - carry;
      carry = diff[0];
      int len;
      uint32_t bits = diffBits(dc, len);
      w.Bits(t1.at(len).Bits, t1.at(len).Len);
      w.Bits(bits, len);
      for (int i = 1; i < 64; i++) {
        bits = diffBits(diff[i], len);
        if (len == 0 || len > 10) throw std::runtime_error("sample pattern not codable");
        w.Bits(t2.at(len).Bits, t2.at(len).Len);
        w.Bits(bits, len);
      }
    }
  }
  w.Flush();
  for (int i = 0; i < 8; i++)
    w.Out.push_back(0);
  if (!WithLow) LowBits.clear();
  return w.Out;
}

struct CiffRecord
{
  uint16_t Type;
  Bytes Data;                  // for types below 0x4000
  std::vector<CiffRecord> Sub; // for sub-heaps
  uint8_t Inline[8] = {};      // for types 0x4000 and above
};

// A heap of records at its own offset 0: data, then the directory, then the directory offset.
inline Bytes Heap(const std::vector<CiffRecord>& Records, bool le = true)
{
  Bytes b;
  std::vector<std::pair<uint32_t, uint32_t>> where;
  for (const CiffRecord& r : Records) {
    Bytes d = r.Sub.empty() ? r.Data : Heap(r.Sub, le);
    where.push_back({uint32_t(b.size()), uint32_t(d.size())});
    b.insert(b.end(), d.begin(), d.end());
  }
  const uint32_t dir = uint32_t(b.size());
  Add16(b, uint32_t(Records.size()), le);
  for (size_t i = 0; i < Records.size(); i++) {
    Add16(b, Records[i].Type, le);
    if (Records[i].Type >= 0x4000) {
      b.insert(b.end(), Records[i].Inline, Records[i].Inline + 8);
    } else {
      Add32(b, where[i].second, le);
      Add32(b, where[i].first, le);
    }
  }
  Add32(b, dir, le);
  return b;
}

// A CRW file: the 26-byte header, the low-bits block at 26, the coded data at 540 + its size,
// then the heap's records. The heap itself starts at 26; record offsets count from there.
inline Bytes Crw(int RawW, int RawH, const std::function<int(int, int)>& V, std::vector<CiffRecord> Records,
                 const std::string& Make = "Canon", const std::string& Model = "Canon PowerShot Test",
                 bool WithLow = true)
{
  Bytes low;
  const Bytes coded = RawW > 0 ? CanonData(RawW, RawH, V, low, WithLow) : Bytes();
  // The low-resolution part from byte 26; the coded data follow at 540 + its size.
  Bytes f(540 + low.size(), 0);
  f[0] = 'I', f[1] = 'I';
  Put32(f, 2, 26, true);
  std::memcpy(&f[6], "HEAPCCDR", 8);
  std::copy(low.begin(), low.end(), f.begin() + 26);
  f.insert(f.end(), coded.begin(), coded.end());
  // Records' data follow; their offsets must count from 26, so the heap is laid out with a
  // prefix of the bytes already written.
  CiffRecord names{0x080A, {}, {}};
  AddText(names.Data, Make);
  AddText(names.Data, Model);
  Records.insert(Records.begin(), names);
  if (RawW > 0) {
    CiffRecord size{0x1031, Bytes(12, 0), {}};
    Put16(size.Data, 2, uint32_t(RawW), true);
    Put16(size.Data, 4, uint32_t(RawH), true);
    Records.push_back(size);
  }
  CiffRecord prefix{0x0000, Bytes(f.begin() + 26, f.end()), {}}; // type 0: ignored by readers
  Records.insert(Records.begin(), prefix);
  const Bytes heap = Heap(Records);
  f.resize(26);
  f.insert(f.end(), heap.begin(), heap.end());
  return f;
}

// Kodak's 65000 adaptive coding of W x H samples (W a multiple of 8): per row, blocks of up to
// 256 samples, each a header of 4-bit lengths and the differences LSB first in 32-bit groups
// stored in the byte order 1, 0, 3, 2.
inline Bytes KodakAdaptive(int W, int H, const std::function<int(int, int)>& V)
{
  Bytes out;
  for (int r = 0; r < H; r++)
    for (int c0 = 0; c0 < W; c0 += 256) {
      const int n = std::min(256, W - c0);
      std::vector<int> d(static_cast<size_t>(n)), len(static_cast<size_t>(n));
      int pred[2] = {0, 0};
      for (int i = 0; i < n; i++) {
        const int v = V(r, c0 + i);
        d[size_t(i)] = v - pred[i & 1];
        pred[i & 1] = v;
        const int a = d[size_t(i)] < 0 ? -d[size_t(i)] : d[size_t(i)];
        int l = 0;
        while ((1 << l) <= a)
          l++;
        len[size_t(i)] = l;
      }
      for (int i = 0; i < n; i += 2)
        out.push_back(uint8_t(len[size_t(i)] | len[size_t(i) + 1] << 4));
      std::vector<uint32_t> words;
      uint64_t acc = 0;
      int bits = 0;
      for (int i = 0; i < n; i++) {
        const int l = len[size_t(i)];
        const uint32_t v = d[size_t(i)] < 0 ? uint32_t(d[size_t(i)] + (1 << l) - 1) : uint32_t(d[size_t(i)]);
        acc |= uint64_t(v & ((1u << l) - 1)) << bits;
        bits += l;
        while (bits >= 32)
          words.push_back(uint32_t(acc)), acc >>= 32, bits -= 32;
      }
      if (bits) words.push_back(uint32_t(acc));
      for (uint32_t w : words) {
        out.push_back(uint8_t(w >> 8)), out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 24)), out.push_back(uint8_t(w >> 16));
      }
    }
  return out;
}

// A Kodak DCS-style TIFF: make and model in IFD 0, the raw image in one sub-IFD (size,
// compression, photometric, data offset), the data from byte 256.
inline Bytes KodakTiff(int W, int H, int Compression, int Photometric, const Bytes& Data)
{
  Bytes b(256, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 42, true), Put32(b, 4, 8, true);
  const auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
    Put16(b, at, tag, true), Put16(b, at + 2, type, true), Put32(b, at + 4, count, true),
        Put32(b, at + 8, v, true);
  };
  Put16(b, 8, 3, true);
  entry(10, 271, 2, 6, 50), entry(22, 272, 2, 13, 114), entry(34, 330, 4, 1, 178);
  std::memcpy(&b[50], "KODAK", 6);
  std::memcpy(&b[114], "DCS Pro Test", 13);
  Put16(b, 178, 5, true);
  entry(180, 256, 4, 1, uint32_t(W)), entry(192, 257, 4, 1, uint32_t(H)),
      entry(204, 259, 4, 1, uint32_t(Compression));
  entry(216, 262, 4, 1, uint32_t(Photometric)), entry(228, 273, 4, 1, 256);
  b.insert(b.end(), Data.begin(), Data.end());
  return b;
}

// A Foveon "FOVb" file of RawW x RawH pixels, three layers each, V(row, col, layer) in 1..1000:
// fixed 10-bit codes for differences -512..511, each row padded to whole 32-bit words (and one
// more word when it ends exactly on one), the camera's names in the property area.
inline Bytes Foveon(int RawW, int RawH, const std::function<int(int, int, int)>& V,
                    const std::string& Model = "SD9")
{
  Bytes f(260, 0);
  std::memcpy(f.data(), "FOVb", 4);
  Put32(f, 248, uint32_t(RawW), true);
  Put32(f, 252, uint32_t(RawH), true);
  for (int i = 0; i < 1024; i++)
    Add16(f, uint32_t(i - 512) & 0xFFFF, true);
  for (int i = 0; i < 1024; i++)
    Add32(f, 10u << 27 | uint32_t(i), true);
  for (int r = 0; r < RawH; r++) {
    BitWriter w;
    int pred[3] = {};
    for (int c = 0; c < RawW; c++)
      for (int k = 0; k < 3; k++) {
        const int d = V(r, c, k) - pred[k];
        pred[k] += d;
        w.Bits(uint32_t(d + 512), 10);
      }
    const bool exact = w.N == 0 && w.Out.size() % 4 == 0;
    w.Flush();
    while (w.Out.size() % 4)
      w.Out.push_back(0);
    if (exact) w.Out.insert(w.Out.end(), 4, 0);
    f.insert(f.end(), w.Out.begin(), w.Out.end());
  }
  // Property area, then the directory with its marker and the offset that leads to the area.
  const size_t area = f.size() + 16;
  f.resize(area);
  for (const std::string& t :
       {std::string("CAMMANUF"), std::string("SIGMA"), std::string("CAMMODEL"), Model}) {
    for (char ch : t)
      Add16(f, uint8_t(ch), true);
    Add16(f, 0, true);
  }
  const uint32_t dir = uint32_t(f.size());
  f.push_back('C'), f.push_back('A'), f.push_back('M'), f.push_back('F');
  Add32(f, uint32_t(area - 24), true); // count (0) at area - 16
  Add32(f, dir, true);
  return f;
}

} // namespace rawwriter
