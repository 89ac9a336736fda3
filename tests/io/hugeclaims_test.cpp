// Small files whose headers claim a huge picture, and truncated files of every format: every reader
// refuses them before it allocates what the header claims, and the component says why
// (LastError, LastErrorText) in the reader's own words. Under the sanitizers the test follows the
// heap's peak through the allocator's hooks; elsewhere it checks the refusal alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "../camraw/rawwriter.h"
#include "../codecs/codec_helpers.h"
#include "../codecs/gif_helpers.h"
#include "../codecs/raster_helpers.h"
#include "byte_writers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/heappeak.h"

namespace {

void Append(std::vector<uint8_t>& B, const std::string& S)
{
  B.insert(B.end(), S.begin(), S.end());
}

// Fits the 16-bit size fields of PCX, TGA, JPEG and GIF, while its square, 3,600,000,000, is over
// the range of a signed 32-bit int.
constexpr uint32_t kSide = 60000;

// The 14-byte file header, 40-byte info header and 64 data bytes make 118 bytes. The pixel offset,
// 1078, counts a palette of 256 four-byte entries at both depths.
std::vector<uint8_t> Bmp(int Bits, int Compression)
{
  std::vector<uint8_t> b{'B', 'M'};
  Put32(b, 14 + 40 + 64), Put32(b, 0), Put32(b, 14 + 40 + 1024);
  Put32(b, 40), Put32(b, kSide), Put32(b, kSide), Put16(b, 1), Put16(b, uint32_t(Bits)),
      Put32(b, uint32_t(Compression));
  for (int i = 0; i < 5; i++)
    Put32(b, 0);
  b.resize(b.size() + 64, 0x11);
  return b;
}

// The window's corners are inclusive, hence kSide - 1. The bytes from 128 on, all 0xC1, read as
// pairs of "run of one" and its value, so 72 of them give 36 bytes where one row of three planes
// needs 180,000.
std::vector<uint8_t> Pcx()
{
  std::vector<uint8_t> b{10, 5, 1, 8};
  Put16(b, 0), Put16(b, 0), Put16(b, kSide - 1), Put16(b, kSide - 1), Put16(b, 72), Put16(b, 72);
  b.resize(65, 0);
  b.push_back(3), Put16(b, kSide), Put16(b, 1);
  b.resize(128, 0);
  b.resize(200, 0xC1);
  return b;
}

// Type 2 is plain true colour and type 10 its run-length form. In the latter 0xFF opens a run of
// 128 pixels and three bytes of colour follow, so the 64 bytes yield 16 runs, 2048 pixels.
std::vector<uint8_t> Tga(int Type)
{
  std::vector<uint8_t> b{0, 0, uint8_t(Type), 0, 0, 0, 0, 0};
  Put16(b, 0), Put16(b, 0), Put16(b, kSide), Put16(b, kSide), b.push_back(24), b.push_back(0x20);
  b.resize(b.size() + 64, 0xFF);
  return b;
}

// An icon whose one entry holds a bitmap header of the claimed size.
std::vector<uint8_t> Ico()
{
  std::vector<uint8_t> b;
  Put16(b, 0), Put16(b, 1), Put16(b, 1);
  // Width and height 0 stand for 256 in a directory entry, so the huge size is stated only in the
  // bitmap header, at offset 22 = 6 + 16.
  b.insert(b.end(), {0, 0, 0, 0}), Put16(b, 1), Put16(b, 32), Put32(b, 40 + 64), Put32(b, 22);
  // An icon's bitmap header counts the colour rows and the mask rows together, so a picture 60000
  // high is written as 120000.
  Put32(b, 40), Put32(b, kSide), Put32(b, 2 * kSide), Put16(b, 1), Put16(b, 32), Put32(b, 0);
  for (int i = 0; i < 5; i++)
    Put32(b, 0);
  b.resize(b.size() + 64, 0x22);
  return b;
}

// Fill must suit the magic in Head: a raw byte for P4, P5 and P6, but a digit for P3, whose
// samples are text.
std::vector<uint8_t> Pnm(const std::string& Head, uint8_t Fill)
{
  std::vector<uint8_t> b;
  Append(b, Head);
  b.resize(b.size() + 64, Fill);
  return b;
}

// The high bit of a size byte says that another group follows: 0x83, 0xD4, 0x60 is 3 * 16384 + 83
// * 128 + 96 = 60000. At one bit a pixel a row takes 7500 bytes, and 64 are there.
std::vector<uint8_t> Wbmp()
{
  // 60000 in 7-bit groups: 3, 83, 96.
  std::vector<uint8_t> b{0, 0, 0x83, 0xD4, 0x60, 0x83, 0xD4, 0x60};
  b.resize(b.size() + 64, 0x55);
  return b;
}

// The checksum covers the type and the data but not the length, so its start is noted after the
// length is written. A wrong checksum could get the file refused for that instead of its size.
void PngChunk(std::vector<uint8_t>& B, const char* Type, const std::vector<uint8_t>& Data)
{
  Put32(B, uint32_t(Data.size()), true);
  const size_t at = B.size();
  B.insert(B.end(), Type, Type + 4);
  B.insert(B.end(), Data.begin(), Data.end());
  Put32(B, uint32_t(crc32(0, B.data() + at, uInt(B.size() - at))), true);
}

std::vector<uint8_t> Png()
{
  std::vector<uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, kSide, true), Put32(ihdr, kSide, true);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(b, "IHDR", ihdr);
  // A valid zlib stream, so that the data itself is not corrupt, but it unpacks to 4096 bytes
  // where one RGB row with its filter byte takes 180,001.
  std::vector<uint8_t> raw(4096, 0), packed(compressBound(4096));
  // compress takes the buffer's capacity in n and returns the packed length there, to which the
  // buffer is then trimmed.
  uLongf n = uLongf(packed.size());
  compress(packed.data(), &n, raw.data(), raw.size());
  packed.resize(n);
  PngChunk(b, "IDAT", packed);
  PngChunk(b, "IEND", {});
  return b;
}

// A complete baseline grey JPEG. Both Huffman tables hold a single one-bit code, so a flat block
// costs two zero bits: the 64 zero bytes decode to 256 blocks, against the 7500 * 7500 =
// 56,250,000 claimed.
std::vector<uint8_t> Jpeg()
{
  std::vector<uint8_t> b{0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  b.resize(b.size() + 64, 1);
  b.insert(b.end(), {0xFF, 0xC0, 0, 11, 8}), Put16(b, kSide, true), Put16(b, kSide, true);
  b.insert(b.end(), {1, 1, 0x11, 0});
  b.insert(b.end(), {0xFF, 0xC4, 0, 20, 0x00, 1}); // one code of length 1 for symbol 0
  b.resize(b.size() + 15, 0), b.push_back(0);
  b.insert(b.end(), {0xFF, 0xC4, 0, 20, 0x10, 1});
  b.resize(b.size() + 15, 0), b.push_back(0);
  b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  b.resize(b.size() + 64, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

std::vector<uint8_t> Tiff()
{
  std::vector<uint8_t> b{'I', 'I', 42, 0};
  Put32(b, 8);
  // Tag, field type (3 is 16 bits, 4 is 32) and value, in the ascending order TIFF asks for. A
  // value of 0 stands for kSide: width, height and rows per strip, which makes the whole picture
  // one strip of 64 bytes at offset 200.
  const uint16_t tags[][3] = {{256, 4, 0},   {257, 4, 0}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                              {273, 4, 200}, {277, 3, 1}, {278, 4, 0}, {279, 4, 64}};
  Put16(b, 9);
  for (const auto& t : tags) {
    Put16(b, t[0]), Put16(b, t[1]), Put32(b, 1);
    if (t[1] == 3) {
      // A 16-bit value sits in the first half of the four-byte value field in little-endian order;
      // the zero fills the rest and keeps each entry at 12 bytes.
      Put16(b, t[2]), Put16(b, 0);
    } else {
      Put32(b, t[2] ? t[2] : kSide);
    }
  }
  Put32(b, 0);
  // Pads past the directory, which ends at 122, and up to the end of the strip: 200 + 64.
  b.resize(264, 0x33);
  return b;
}

// A JPEG 2000 code stream of one tile as large as the image.
std::vector<uint8_t> J2k(uint32_t Side)
{
  std::vector<uint8_t> b{0xFF, 0x4F, 0xFF, 0x51};
  Put16(b, 41, true), Put16(b, 0, true);
  Put32(b, Side, true), Put32(b, Side, true), Put32(b, 0, true), Put32(b, 0, true);
  // The tile size repeats the image size, so there is one tile and no small one to start with.
  Put32(b, Side, true), Put32(b, Side, true), Put32(b, 0, true), Put32(b, 0, true);
  Put16(b, 1, true), b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0});
  b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});
  // A tile-part length of 0 means that the part runs to the end of the code stream, so no length
  // has to be worked out.
  b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0}), Put32(b, 0, true), b.insert(b.end(), {0, 1});
  b.insert(b.end(), {0xFF, 0x93});
  b.resize(b.size() + 64, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The page list holds one offset and a closing 0; after three four-byte words the page starts at
// 12. The huge claim is the one in the PCX page.
std::vector<uint8_t> Dcx()
{
  std::vector<uint8_t> b;
  Put32(b, 987654321), Put32(b, 12), Put32(b, 0);
  const std::vector<uint8_t> page = Pcx();
  b.insert(b.end(), page.begin(), page.end());
  return b;
}

std::vector<uint8_t> Gif()
{
  TGifBytes g;
  g.Head(65535, 65535, {{0, 0, 0}, {255, 255, 255}});
  // Taken as 3-bit codes from the low bit up, 0x44 0x01 reads 4, 0, 5: clear, one pixel of colour
  // 0, end. The frame lies within the 65535 x 65535 screen.
  g.Image(0, 0, 60000, 60000, 2, {0x44, 0x01});
  g.Trailer();
  return g.B;
}

} // namespace

TEST(HugeClaims, SmallFilesClaimingHugePicturesFailBeforeAllocating)
{
  struct TCase
  {
    // Format is passed to the loader outright, so these cases don't depend on detection by
    // content.
    const char* What;
    int32_t Format;
    std::vector<uint8_t> File;
  };
  const TCase cases[] = {
      {"BMP 24 bits", ioBMP, Bmp(24, 0)},
      {"BMP 8-bit run-length", ioBMP, Bmp(8, 1)},
      {"PCX", ioPCX, Pcx()},
      {"DCX", ioDCX, Dcx()},
      {"TGA", ioTGA, Tga(2)},
      {"TGA run-length", ioTGA, Tga(10)},
      {"ICO", ioICO, Ico()},
      {"PPM", ioPXM, Pnm("P6\n60000 60000\n255\n", 7)},
      {"PGM of 16 bits", ioPXM, Pnm("P5\n60000 60000\n65535\n", 7)},
      {"PBM", ioPXM, Pnm("P4\n60000 60000\n", 7)},
      {"plain PPM", ioPXM, Pnm("P3\n60000 60000\n255\n", '1')},
      {"WBMP", ioWBMP, Wbmp()},
      {"GIF", ioGIF, Gif()},
      {"PNG", ioPNG, Png()},
      {"JPEG", ioJPEG, Jpeg()},
      {"TIFF", ioTIFF, Tiff()},
      {"JPEG 2000 code stream", ioJ2K, J2k(kSide)},
      // Within what the reader holds at all, but a flat picture cannot come from 200 bytes.
      {"JPEG 2000 code stream of 16000 x 16000", ioJ2K, J2k(16000)},
  };
  {
    // The measure sees an allocation of the size it guards against.
    const THeapPeak heap;
    // Twice the 16 MiB allowed to a reader below, so a measure that sees this block would also
    // notice a reader going over its limit.
    std::vector<uint8_t> big(size_t(32) << 20);
#ifdef IE_HEAP_HOOKS
    // Where the hooks are built in, the measure has to work; otherwise the heap checks would be
    // skipped without a word.
    EXPECT_TRUE(heap.Available);
#endif
    if (heap.Available) {
      EXPECT_GE(heap.Growth(), int64_t(32) << 20);
    }
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_LT(c.File.size(), 1000u);
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    TReadOnlyMemoryStream s(c.File.data(), int64_t(c.File.size()));
    bool raised = false;
    // Starts after the file and the bitmap exist, so that the growth is the load's own.
    const THeapPeak heap;
    try {
      io.LoadFromStreamFormat(&s, c.Format);
    } catch (const Exception&) {
      raised = true;
    }
    // Read before the expectations, whose strings allocate too.
    const int64_t growth = heap.Growth();
    EXPECT_TRUE(io.Aborting || raised);
    EXPECT_NE(io.LastError(), 0);
    EXPECT_NE(io.LastErrorText(), "");
    // FailureText gives the component's general message for the format; getting that one would
    // mean the reader's reason was lost.
    EXPECT_NE(io.LastErrorText(), TVavevOdIO::FailureText(c.Format, false))
        << "no reason of the reader's own";
    // Multiplied in 64 bits, since 60000 * 60000 overflows an int.
    EXPECT_LT(int64_t(image.GetWidth()) * image.GetHeight(), int64_t(kSide) * kSide);
    if (heap.Available) {
      // Even at one bit a pixel, 60000 x 60000 takes 450,000,000 bytes, so a buffer for the
      // claimed picture breaks this limit.
      EXPECT_LT(growth, int64_t(16) << 20);
    }
  }
}

namespace {

// A 40 x 30 picture in Format, as our writer saves it.
std::vector<uint8_t> Saved(int32_t Format)
{
  TVavevOdIO io(nullptr);
  MakeFewColours(*io.IEBitmap(), 40, 30);
  TMemoryStream m;
  io.SaveToStream(&m, Format);
  EXPECT_FALSE(io.Aborting);
  std::vector<uint8_t> b(size_t(m.Size()));
  std::memcpy(b.data(), m.Memory(), b.size());
  return b;
}

// The minimum keeps a file shorter than Keep as it is; resize alone would lengthen it with zeros.
std::vector<uint8_t> Cut(std::vector<uint8_t> B, size_t Keep)
{
  B.resize(std::min(B.size(), Keep));
  return B;
}

// A Rollei camera file whose header gives Width x Height, with the samples of 8 x 8 behind it.
std::vector<uint8_t> Rollei(const std::string& Width, const std::string& Height)
{
  std::vector<uint8_t> b = rawwriter::Rollei(8, 8, [](int y, int x) { return (x + y) * 40; });
  std::string head(b.begin(), b.begin() + 1024);
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"X  =8", "X  =" + Width}, {"Y  =8", "Y  =" + Height}}) {
    const size_t at = head.find(key);
    // Overwrites as many characters as the new text has, so "X  =60000" also covers the four after
    // "X  =8". The head stays 1024 bytes long and the samples behind it don't move. A key that
    // isn't found makes replace throw std::out_of_range.
    head.replace(at, value.size(), value);
  }
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

} // namespace

// Every format's reader, from the stream and from a file named for it: a truncated file sets
// Aborting and both error fields, in the reader's words, which start with the format's name (the
// JPEG reader passed libjpeg's own text on bare).
TEST(HugeClaims, TruncatedFilesOfEveryFormatSayWhy)
{
  struct TCase
  {
    const char* What;
    int32_t Format;
    const char* Ext;
    std::vector<uint8_t> File;
    const char* Says; // what the reason starts with
  };
  std::vector<uint8_t> cur = Saved(ioICO);
  // The low byte of the type field: 1 is an icon, 2 a cursor.
  cur[2] = 2;
  // The prefix names the reader that speaks, which can differ from the format asked for: DCX
  // answers as PCX, CUR as ICO, and JP2 and J2K share one.
  const std::vector<TCase> cases = {
      {"JPEG", ioJPEG, ".jpg", Cut(Saved(ioJPEG), 300), "JPEG: "},
      {"BMP", ioBMP, ".bmp", Cut(Saved(ioBMP), 1000), "BMP "},
      {"PNG", ioPNG, ".png", Cut(Saved(ioPNG), 60), "PNG: "},
      {"PCX", ioPCX, ".pcx", Cut(Saved(ioPCX), 300), "PCX "},
      {"DCX", ioDCX, ".dcx", Cut(Saved(ioDCX), 300), "PCX "},
      {"TGA", ioTGA, ".tga", Cut(Saved(ioTGA), 300), "TGA "},
      {"ICO", ioICO, ".ico", Cut(Saved(ioICO), 300), "ICO "},
      {"CUR", ioCUR, ".cur", Cut(cur, 300), "ICO "},
      {"PPM", ioPXM, ".ppm", Cut(Saved(ioPXM), 300), "PNM "},
      {"WBMP", ioWBMP, ".wbmp", Cut(Saved(ioWBMP), 40), "WBMP "},
      {"GIF", ioGIF, ".gif", Cut(Saved(ioGIF), 40), "GIF: "},
      {"TIFF", ioTIFF, ".tif", Cut(Saved(ioTIFF), 300), "TIFF: "},
      {"JP2", ioJP2, ".jp2", Cut(Saved(ioJP2), 100), "JPEG 2000: "},
      {"J2K", ioJ2K, ".j2k", Cut(Saved(ioJ2K), 60), "JPEG 2000: "},
      {"camera RAW", ioRAW, ".raw", Cut(Rollei("8", "8"), 1100), "Camera RAW: "},
      {"camera RAW of 60000 x 60000", ioRAW, ".raw", Rollei("60000", "60000"), "Camera RAW: "},
      {"WMF", ioWMF, ".wmf", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0}, "Metafile: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "file" : "stream");
      TVavevOdIO io(nullptr);
      // The bitmap already holds a picture, so the load fails over existing content rather than an
      // empty bitmap.
      MakeFewColours(*io.IEBitmap(), 4, 4);
      bool raised = false;
      try {
        if (fromFile) {
          const std::string name = Scratch(std::string("truncated") + c.Ext);
          {
            TFileStream f(name, fmCreate);
            f.WriteBuffer(c.File.data(), int64_t(c.File.size()));
          }
          io.LoadFromFile(name);
        } else if (c.Format == ioWMF) {
          continue; // metafiles load from files only
        } else {
          TReadOnlyMemoryStream s(c.File.data(), int64_t(c.File.size()));
          io.LoadFromStreamFormat(&s, c.Format);
        }
      } catch (const Exception&) {
        raised = true;
      }
      EXPECT_TRUE(io.Aborting);
      // Stricter than the test above: here the failure must come through Aborting and the error
      // fields, and an exception that reaches the caller fails the case.
      EXPECT_FALSE(raised);
      EXPECT_NE(io.LastError(), 0);
      EXPECT_NE(io.LastErrorText(), "");
      EXPECT_NE(io.LastErrorText(), TVavevOdIO::FailureText(c.Format, false))
          << "no reason of the reader's own";
      // rfind from position 0 can match only at the start, so this checks the prefix.
      EXPECT_EQ(io.LastErrorText().rfind(c.Says, 0), 0u) << io.LastErrorText();
    }
  }
}
