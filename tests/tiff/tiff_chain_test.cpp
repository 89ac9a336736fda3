// Loading a many-page TIFF page after page: every page as it is, and the directory chain walked
// once for all of them (counted in reads of the stream), from one stream or from the file opened
// again per page; a file rewritten in place is read as it is now.
#include "tiff_helpers.h"

#include <fcntl.h>

namespace {

// A file stream that counts its reads.
class TCountingFileStream : public TFileStream
{
public:
  using TFileStream::TFileStream;
  int64_t Read(void* Buffer, int64_t Count) override
  {
    ++Reads;
    return TFileStream::Read(Buffer, Count);
  }
  int64_t Reads = 0;
};

// A memory stream that counts its reads.
class TCountingMemoryStream : public TMemoryStream
{
public:
  int64_t Read(void* Buffer, int64_t Count) override
  {
    ++Reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Reads = 0;
};

constexpr int kPages = 240;

// Three one-page files of different gray pictures (and sizes), and a file of kPages pages
// cycling through them, joined by tiffcp. Gray[k] is page k's picture.
std::string ManyPages(std::vector<std::vector<uint8_t>>& Gray)
{
  std::string parts[3];
  Gray.clear();
  for (int k = 0; k < 3; k++) {
    const int W = 5 + k, H = 3 + k;
    std::vector<uint8_t> g(size_t(W) * H);
    for (size_t i = 0; i < g.size(); i++)
      g[i] = uint8_t(i * 11 + k * 70);
    const std::string pgm = Scratch("chain_" + std::to_string(k) + ".pgm");
    WritePGM(W, H, g, pgm);
    parts[k] = Scratch("chain_" + std::to_string(k) + ".tif");
    Tool("pnmtotiff -none " + pgm + " > " + parts[k]);
    Gray.push_back(g);
  }
  std::string cmd = TIFFCP;
  for (int p = 0; p < kPages; p++)
    cmd += " " + parts[p % 3];
  const std::string all = Scratch("chain_all.tif");
  Tool(cmd + " " + all);
  return all;
}

// Reads page Index of Stream (offsets from its start); the gray bytes, or empty on failure.
std::vector<uint8_t> ReadGray(TStream* Stream, int Index, int32_t& Pages, TTIFFPages* Chain = nullptr)
{
  TIEBitmap b;
  TIOParamsVals params(nullptr);
  params.TIFF_IMAGEINDEX = Index;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  std::unique_ptr<TIEMask> alpha;
  Stream->SetPosition(0);
  TIFFReadStream(&b, Stream, Pages, &params, p, false, alpha, false, false, false, nullptr, Chain);
  if (aborted || params.TIFF_IMAGECOUNT != Pages) return {};
  return GrayOf(FromBitmap(b));
}

} // namespace

TEST(TIFFChain, EveryPageOfOneStreamWithTheChainWalkedOnce)
{
  std::vector<std::vector<uint8_t>> gray;
  const std::string file = ManyPages(gray);
  TCountingMemoryStream m;
  m.LoadFromFile(file);
  TTIFFPages chain;
  m.Reads = 0;
  for (int i = 0; i < kPages; i++) {
    int32_t pages = 0;
    ASSERT_EQ(ReadGray(&m, i, pages, &chain), gray[size_t(i % 3)]) << i;
    ASSERT_EQ(pages, kPages) << i;
  }
  // One walk (two reads a directory) and a few reads a page; walking to each page anew would
  // take kPages x kPages reads.
  EXPECT_LT(m.Reads, 40 * kPages);
  int32_t pages = 0;
  EXPECT_TRUE(ReadGray(&m, kPages, pages, &chain).empty()); // past the last page
  EXPECT_EQ(pages, kPages);
}

// Counting the pages walks the chain through a window of the stream: directories a few hundred
// bytes apart are not read one small read (and seek) at a time.
TEST(TIFFChain, CountingThePagesReadsTheChainInLargeReads)
{
  std::vector<std::vector<uint8_t>> gray;
  const std::string file = ManyPages(gray);
  TCountingMemoryStream m;
  m.LoadFromFile(file);
  m.Reads = 0;
  m.SetPosition(0);
  EXPECT_EQ(_EnumTIFFImStream(&m), kPages);
  // Two small reads a directory before; the whole file is about 60 KB.
  EXPECT_LT(m.Reads, kPages / 8);
}

TEST(TIFFChain, AFileOpenedAgainPerPageIsWalkedOnce)
{
  std::vector<std::vector<uint8_t>> gray;
  const std::string file = ManyPages(gray);
  int64_t reads = 0;
  for (int i = 0; i < kPages; i++) {
    TCountingFileStream f(file, fmOpenRead);
    int32_t pages = 0;
    ASSERT_EQ(ReadGray(&f, i, pages), gray[size_t(i % 3)]) << i;
    ASSERT_EQ(pages, kPages) << i;
    reads += f.Reads;
  }
  EXPECT_LT(reads, 40 * kPages);
}

TEST(TIFFChain, AFileRewrittenInPlaceIsReadAsItIsNow)
{
  std::vector<std::vector<uint8_t>> gray;
  const std::string many = ManyPages(gray);
  const std::string file = Scratch("chain_rewritten.tif");
  std::vector<uint8_t> before = FileBytes(many);
  // The same file (same inode) holding another TIFF of the same length whose first page is the
  // same: two pages, padded.
  const std::string two = Scratch("chain_two.tif");
  Tool(std::string(TIFFCP) + " " + Scratch("chain_0.tif") + " " + Scratch("chain_2.tif") + " " + two);
  std::vector<uint8_t> after = FileBytes(two);
  ASSERT_LT(after.size(), before.size());
  after.resize(before.size(), 0);
  WriteBytes(file, before);
  int32_t pages = 0;
  {
    TFileStream f(file, fmOpenRead);
    ASSERT_EQ(ReadGray(&f, 1, pages), gray[1]);
  }
  {
    TFileStream w(file, fmOpenReadWrite);
    w.WriteBuffer(after.data(), int64_t(after.size()));
  }
  TFileStream f(file, fmOpenRead);
  EXPECT_EQ(ReadGray(&f, 1, pages), gray[2]);
  EXPECT_EQ(pages, 2);
  EXPECT_TRUE(ReadGray(&f, 2, pages).empty());
}

namespace {
// Pages directories all naming one PackBits strip of W x H zero bytes (8-bit gray), each page
// claiming the strip's whole expansion (64:1).
std::vector<uint8_t> PagesSharingOneStrip(int Pages, int W, int H)
{
  std::vector<uint8_t> strip;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x += 128) {
      strip.push_back(uint8_t(-(std::min(128, W - x) - 1)));
      strip.push_back(0);
    }
  TTiffBuilder b;
  BasicPage(b, W, H, 8, 1, 1, 32773);
  b.SetStrip(strip);
  std::vector<uint8_t> file = b.Build();
  // The directory (all values inline) is the file's tail; each copy is chained after the last.
  const size_t dirAt = 8 + strip.size() + (strip.size() & 1);
  const std::vector<uint8_t> dir(file.begin() + std::ptrdiff_t(dirAt), file.end());
  size_t nextAt = file.size() - 4;
  for (int p = 1; p < Pages; p++) {
    const uint32_t at = uint32_t(file.size());
    for (int k = 0; k < 4; k++)
      file[nextAt + size_t(k)] = uint8_t(at >> (8 * k));
    file.insert(file.end(), dir.begin(), dir.end());
    nextAt = file.size() - 4;
  }
  return file;
}
} // namespace

// Pages that share one strip: within one load each byte lets one page claim its expansion, so
// the second page, having no bytes of its own, gets only the floor every page has. A page read
// again in the same load gets what it got the first time and charges nothing more. A load of
// that page alone still reads it.
TEST(TIFFChain, PagesSharingOneStripClaimItsExpansionOncePerLoad)
{
  const int W = 8192, H = 8200; // 67 MB of pixels, above the 64 MB every page may take
  const std::vector<uint8_t> file = PagesSharingOneStrip(3, W, H);
  auto read = [&](int Index, TTIFFPages* Chain, std::string& Error) {
    TReadOnlyMemoryStream m(file.data(), int64_t(file.size()));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.TIFF_IMAGEINDEX = Index;
    params.ISNATIVEPIXELFORMAT = true; // 8-bit gray stays 8 bits a pixel
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    std::unique_ptr<TIEMask> alpha;
    int32_t pages = 0;
    Error.clear();
    TIFFReadStream(&b, &m, pages, &params, p, false, alpha, false, false, false, &Error, Chain);
    EXPECT_EQ(pages, 3);
    return !aborted && b.GetWidth() == W && b.GetHeight() == H;
  };
  TTIFFPages chain;
  std::string error;
  EXPECT_TRUE(read(0, &chain, error)) << error;
  EXPECT_TRUE(read(0, &chain, error)) << error;
  EXPECT_FALSE(read(1, &chain, error));
  EXPECT_NE(error.find("bytes of image data"), std::string::npos) << error;
  EXPECT_TRUE(read(0, &chain, error)) << error;
  EXPECT_FALSE(read(2, &chain, error));
  EXPECT_TRUE(read(1, nullptr, error)) << error;
}

// Pages whose EXIF directory is the chain's first directory (so it heads a chain as long as the
// file): each page loads that one directory, not the chain behind it, or a load of every page
// would cost the square of the page count.
TEST(TIFFChain, AnExifDirectoryHeadingTheChainIsNotWalkedPerPage)
{
  const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                              {273, 4}, {277, 3}, {278, 4}, {279, 4}, {34665, 4}};
  const uint32_t values[] = {1, 1, 8, 1, 1, 8, 1, 1, 1, 12};
  const uint32_t dirSize = 2 + 10 * 12 + 4;
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 12, 0, 0, 0, 0x5A, 0, 0, 0};
  auto put = [&](uint32_t V, int Bytes) {
    for (int b = 0; b < Bytes; b++)
      f.push_back(uint8_t(V >> (8 * b)));
  };
  for (int p = 0; p < kPages; p++) {
    put(10, 2);
    for (int e = 0; e < 10; e++) {
      put(tags[e][0], 2), put(tags[e][1], 2), put(1, 4), put(values[e], 4);
    }
    put(p + 1 < kPages ? 12 + uint32_t(p + 1) * dirSize : 0, 4);
  }
  TCountingMemoryStream m;
  m.WriteBuffer(f.data(), int64_t(f.size()));
  TTIFFPages chain;
  m.Reads = 0;
  for (int i = 0; i < kPages; i++) {
    int32_t pages = 0;
    ASSERT_EQ(ReadGray(&m, i, pages, &chain), std::vector<uint8_t>{0x5A}) << i;
  }
  EXPECT_LT(m.Reads, 40 * kPages);
}
