// Compression streams and one-shot routines: round trips at every level, interchange with
// Python's zlib (a separate zlib user), the filters' stream positions and seeks, and hostile
// compressed data (truncated, wrong dictionary, bombs, declared sizes that lie).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "imaging/core/iezlib.h"
#include "platform/rtl/sysutils.h"

// Bytes that compress like photo rows: smooth ramps with noise.
static std::string PhotoLike(size_t n, uint32_t seed = 1)
{
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i / 3 % 256) + rng() % 8);
  return s;
}

static std::string Compress(const std::string& s, TZCompressionLevel level)
{
  TMemoryStream m;
  {
    TZCompressionStream z(&m, level);
    z.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  }
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

static std::string Decompress(const std::string& c)
{
  TReadOnlyMemoryStream src(c.data(), static_cast<int64_t>(c.size()));
  TZDecompressionStream z(&src);
  std::string out;
  char buf[5000];
  for (int64_t n; (n = z.Read(buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Runs a Python zlib one-liner over a file: "compress" or "decompress" In into Out.
static std::string Python(const std::string& op, const std::string& in)
{
  std::string dir = GetTempFolder();
  std::string a = dir + "zlib-test-in-" + std::to_string(getpid());
  std::string b = dir + "zlib-test-out-" + std::to_string(getpid());
  FILE* f = std::fopen(a.c_str(), "wb");
  std::fwrite(in.data(), 1, in.size(), f);
  std::fclose(f);
  std::string cmd =
      "python3 -c 'import sys,zlib; d=open(sys.argv[1],\"rb\").read(); open(sys.argv[2],\"wb\").write(zlib." +
      op + "(d))' " + a + " " + b;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string out;
  if (FILE* g = std::fopen(b.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, g)) > 0;)
      out.append(buf, n);
    std::fclose(g);
  }
  DeleteFile(a);
  DeleteFile(b);
  return out;
}

TEST(ZLib, EveryLevelRoundTripsThroughFiltersAndOneShots)
{
  const std::string data = PhotoLike(300000);
  for (auto level : {zcNone, zcFastest, zcDefault, zcMax}) {
    std::string c = Compress(data, level);
    EXPECT_EQ(Decompress(c), data) << "level " << int(level);
    EXPECT_EQ(ZDecompressStr(c), data);
    std::string c2 = ZCompressStr(data, level);
    EXPECT_EQ(Decompress(c2), data);

    TReadOnlyMemoryStream in(data.data(), static_cast<int64_t>(data.size()));
    TMemoryStream packed, unpacked;
    ZCompressStream(&in, &packed, level);
    packed.SetPosition(0);
    ZDecompressStream(&packed, &unpacked);
    EXPECT_EQ(unpacked.Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(std::memcmp(unpacked.Memory(), data.data(), data.size()), 0);
  }
}

TEST(ZLib, EmptyDataMakesACompleteStream)
{
  std::string c = Compress("", zcDefault);
  EXPECT_GE(c.size(), 8u);
  EXPECT_EQ(Decompress(c), "");
  TZBlock out;
  int n;
  ZCompress(nullptr, 0, out, n, zcDefault);
  EXPECT_GT(n, 0);
  TZBlock back;
  int m;
  ZDecompress(out.get(), n, back, m);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(Python("decompress", c), "");
}

TEST(ZLib, InterchangeWithPythonZlib)
{
  const std::string data = PhotoLike(200000, 7);
  EXPECT_EQ(Python("decompress", Compress(data, zcMax)), data);
  EXPECT_EQ(Python("decompress", ZCompressStr(data, zcFastest)), data);
  std::string theirs = Python("compress", data);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(Decompress(theirs), data);
  EXPECT_EQ(ZDecompressStr(theirs), data);
}

TEST(ZLib, DecompressionFilterStopsRightAfterTheCompressedData)
{
  const std::string data = PhotoLike(100000, 3);
  std::string c = Compress(data, zcDefault);
  TMemoryStream src;
  src.WriteBuffer("HEAD", 4);
  src.WriteBuffer(c.data(), static_cast<int64_t>(c.size()));
  src.WriteBuffer("TAIL", 4);
  src.SetPosition(4);
  TZDecompressionStream z(&src);
  std::string out(data.size() + 100, '\0');
  EXPECT_EQ(z.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(z.Read(out.data(), 10), 0);
  EXPECT_EQ(src.Position(), static_cast<int64_t>(4 + c.size()));
  char tail[4];
  src.ReadBuffer(tail, 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");

  // Seeks: the current count, a forward skip, back to the start of the compressed data.
  EXPECT_EQ(z.Seek(0, soCurrent), static_cast<int64_t>(data.size()));
  EXPECT_EQ(z.Seek(0, soBeginning), 0);
  EXPECT_EQ(z.Seek(1000, soCurrent), 1000);
  EXPECT_EQ(z.Seek(2000, soBeginning), 2000);
  char b[10];
  z.ReadBuffer(b, 10);
  EXPECT_EQ(std::string(b, 10), data.substr(2000, 10));
  EXPECT_EQ(z.Seek(0, soEnd), static_cast<int64_t>(data.size()));
  EXPECT_THROW(z.Seek(5, soEnd), EZDecompressionError);
  EXPECT_THROW(z.Seek(-1, soCurrent), EZDecompressionError);
  EXPECT_THROW(z.Write("x", 1), EZDecompressionError);
  z.Seek(0, soBeginning);
  EXPECT_THROW(z.Seek(static_cast<int64_t>(data.size()) + 1, soCurrent), EReadError);
}

TEST(ZLib, CompressionFilterPositionSeekAndRate)
{
  TMemoryStream dest;
  dest.WriteBuffer("pre", 3);
  int progress = 0;
  const std::string data = PhotoLike(1 << 20, 5);
  std::string c;
  {
    TZCompressionStream z(&dest, zcDefault);
    z.OnProgress = [&](TObject* s) {
      EXPECT_EQ(s, &z);
      ++progress;
    };
    EXPECT_THROW(z.Read(nullptr, 1), EZCompressionError);
    z.WriteBuffer(data.data(), 1000);
    EXPECT_EQ(z.Seek(0, soCurrent), 1000);
    EXPECT_THROW(z.Seek(5, soEnd), EZCompressionError);
    // Someone moves the destination meanwhile: the filter goes back to where it left it.
    dest.SetPosition(0);
    z.WriteBuffer(data.data() + 1000, static_cast<int64_t>(data.size()) - 1000);
    z.Finish();
    EXPECT_GT(z.GetCompressionRate(), 10.0f);
    EXPECT_LT(z.GetCompressionRate(), 100.0f);
  }
  EXPECT_GT(progress, 0);
  c.assign(static_cast<const char*>(dest.Memory()) + 3, static_cast<size_t>(dest.Size() - 3));
  EXPECT_EQ(std::string(static_cast<const char*>(dest.Memory()), 3), "pre");
  EXPECT_EQ(Decompress(c), data);
}

TEST(ZLib, HostileDataEndsWithAClearError)
{
  const std::string data = PhotoLike(50000, 9);
  const std::string good = ZCompressStr(data);
  std::string corrupt = good;
  corrupt[good.size() / 2] ^= 0x55;
  corrupt[good.size() / 2 + 1] ^= 0x55;
  // Header asking for a preset dictionary (FDICT set, check bits valid), then a dictionary id.
  const std::string dict("\x78\xBB\x00\x00\x00\x01\x4B\x04\x00", 9);
  const struct
  {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 2)},
      {"empty", ""},
      {"bad header", "\x12\x34garbage"},
      {"corrupt", corrupt},
      {"needs dictionary", dict},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ZDecompressStr(c.bytes), EZDecompressionError) << c.name;
    TReadOnlyMemoryStream in(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    TMemoryStream out;
    EXPECT_THROW(ZDecompressStream(&in, &out), EZDecompressionError) << c.name;
  }
  // The filter returns what the truncated data holds and then 0 (read-exactly raises).
  std::string cut = good.substr(0, good.size() / 2);
  EXPECT_LT(Decompress(cut).size(), data.size());
  TReadOnlyMemoryStream in(dict.data(), static_cast<int64_t>(dict.size()));
  TZDecompressionStream z(&in);
  char b[16];
  EXPECT_THROW(z.Read(b, 16), EZDecompressionError);
}

TEST(ZLib, DeclaredSizesAndBombsAreBounded)
{
  // A wildly wrong estimate costs nothing: the first block is clipped to what the input can give.
  std::string small = ZCompressStr("tiny");
  TZBlock out;
  int n;
  ZDecompress(small.data(), static_cast<int>(small.size()), out, n, 2000000000);
  EXPECT_EQ(n, 4);
  // 64 MiB of zeros from about 64 KiB: inflated in full, in logarithmic steps.
  std::string bomb = ZCompressStr(std::string(64 << 20, '\0'), zcMax);
  EXPECT_LT(bomb.size(), 100000u);
  ZDecompress(bomb.data(), static_cast<int>(bomb.size()), out, n);
  EXPECT_EQ(n, 64 << 20);
  EXPECT_THROW(ZDecompress("x", -1, out, n), EZDecompressionError);
  EXPECT_THROW(ZCompress("x", -1, out, n, zcDefault), EZCompressionError);
}

namespace {

// The filters' own buffer, seen from a descendant.
template <class TFilter> struct TBufferProbe : TFilter
{
  using TFilter::TFilter;
  const uint8_t* Buffer() const { return this->FBuffer.get(); }
};

// The whole pages of [P, P + N) that the kernel has given memory to: untouched memory has none.
size_t ResidentPages(const void* P, size_t N)
{
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (uintptr_t(P) + page - 1) & ~(page - 1), to = (uintptr_t(P) + N) & ~(page - 1);
  if (to <= from) return 0;
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return in.size();
  size_t n = 0;
  for (unsigned char c : in)
    n += c & 1;
  return n;
}

template <class TFilter> size_t ResidentPagesOfFilters(TStream& Other, int Count)
{
  std::vector<std::unique_ptr<TBufferProbe<TFilter>>> filters;
  size_t pages = 0;
  for (int i = 0; i < Count; ++i) {
    filters.push_back(std::make_unique<TBufferProbe<TFilter>>(&Other));
    pages += ResidentPages(filters.back()->Buffer(), 65536);
  }
  return pages;
}

} // namespace

// A filter made for a few bytes (a layer's or an object's small record) touches no more of its
// 64 KB buffer than zlib and the source write into it: the buffer is not zeroed at creation.
TEST(ZLib, FiltersLeaveTheirBuffersUntouchedUntilUsed)
{
  constexpr int kCount = 32;
  // Fresh blocks of the same size as a baseline: where the allocator hands out memory it has
  // touched before, residency tells nothing.
  std::vector<std::unique_ptr<uint8_t[]>> plain;
  size_t baseline = 0;
  for (int i = 0; i < kCount; ++i) {
    plain.push_back(std::make_unique_for_overwrite<uint8_t[]>(65536));
    baseline += ResidentPages(plain.back().get(), 65536);
  }
  const size_t whole = size_t(kCount) * 65536 / size_t(sysconf(_SC_PAGESIZE));
  if (baseline > whole / 2)
    GTEST_SKIP() << "fresh blocks come resident here: " << baseline << " of " << whole;
  // The measure sees a block that is zeroed: every whole page of it.
  const std::vector<uint8_t> zeroed(65536);
  EXPECT_GE(ResidentPages(zeroed.data(), zeroed.size()), whole / kCount - 1);
  TMemoryStream sink;
  const std::string packed = Compress("", zcDefault);
  TReadOnlyMemoryStream source(packed.data(), int64_t(packed.size()));
  const size_t slack = whole / 8;
  EXPECT_LE(ResidentPagesOfFilters<TZDecompressionStream>(source, kCount), baseline + slack);
  EXPECT_LE(ResidentPagesOfFilters<TZCompressionStream>(sink, kCount), baseline + slack);
}
