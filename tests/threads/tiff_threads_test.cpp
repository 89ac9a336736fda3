// TIFF pages whose strips or tiles decode on several threads: the pixels, the alpha and the
// progress percentages are those of one thread for every compression that splits, and a damaged
// page fails with the message of its first damaged chunk, as one loop meets it. Pages whose strips
// are encoded on several threads are the bytes one thread writes, with the same progress.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/programs.h"
#include "threads_fixture.h"

namespace {

// Every file of these tests lives in one directory, made on the first call and kept for the
// process by the function's static. mkdtemp writes the real name over the six X's in place, so it
// needs the writable string t and not a literal. The result ends in a slash, and callers append a
// bare file name.
std::string Dir()
{
  static const std::string d = [] {
    std::string t = (std::filesystem::temp_directory_path() / "tiffthreads-XXXXXX").string();
    return std::string(::mkdtemp(t.data())) + "/";
  }();
  return d;
}

// A path that can't be opened gives an empty vector, not an error, so callers check the tool that
// wrote the file first.
std::vector<uint8_t> FileBytes(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 640 x 480 picture with texture (so every compression has work) as a PPM and a PAM with alpha.
void WriteSources()
{
  const int w = 640, h = 480;
  std::string ppm = "P6\n640 480\n255\n",
              pam = "P7\nWIDTH 640\nHEIGHT 480\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The generator starts from a constant and relies on unsigned wrap-around, so each run produces
  // the same picture.
  uint32_t seed = 11;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      seed = seed * 1664525u + 1013904223u;
      // Red is a ramp plus noise of 0 to 7 from the top three bits of the seed. At x = 639 the
      // ramp is 254, and with noise 7 the sum 261 is stored as 5. Green is a smooth ramp and blue
      // an XOR pattern.
      const uint8_t r = uint8_t(x * 255 / w + (seed >> 29)), g = uint8_t(y * 255 / h),
                    b = uint8_t((x ^ y) & 0xFF);
      ppm += char(r), ppm += char(g), ppm += char(b);
      pam += char(r), pam += char(g), pam += char(b), pam += char((x + y) & 0xFF);
    }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before an external tool opens it.
  std::ofstream(Dir() + "src.ppm", std::ios::binary) << ppm;
  std::ofstream(Dir() + "src.pam", std::ios::binary) << pam;
}

// What one read produced, in a form two runs can be compared by. Pixels and Alpha stay empty when
// the read was aborted.
struct TRead
{
  std::vector<uint8_t> Pixels, Alpha;
  std::vector<int> Percents;
  std::string Error;
  bool Aborted = false;
  int Warnings = 0;
};

// The page read, its progress; a handler that sets Aborting once AbortAt percent is reached.
TRead Read(const std::vector<uint8_t>& File, int AbortAt = -1)
{
  TRead r;
  TIOParamsVals params(nullptr);
  // The reader gets this flag by pointer through p, so it has to outlive the call below.
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  // The list grows without a lock, so the handler depends on progress events not overlapping,
  // whatever the thread count. The percentage is stored before the abort check, so the event that
  // triggers the abort is in the list too. With AbortAt at -1 the handler never aborts.
  p.fOnProgress = [&](TObject*, int32_t Percent) {
    r.Percents.push_back(Percent);
    if (AbortAt >= 0 && Percent >= AbortAt) aborted = true;
  };
  TReadOnlyMemoryStream s(File.data(), int64_t(File.size()));
  TIEBitmap b;
  std::unique_ptr<TIEMask> alpha;
  int32_t pages = 0;
  TIFFReadStream(&b, &s, pages, &params, p, false, alpha, false, false, false, &r.Error);
  r.Aborted = aborted;
  r.Warnings = params.TIFF_WARNINGTOT;
  // Rows are copied one by one through GetScanLine, so the comparison doesn't depend on how the
  // bitmap lays its rows out in memory.
  for (int y = 0; y < b.GetHeight() && !r.Aborted; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.Pixels.insert(r.Pixels.end(), row, row + b.GetRowLen());
  }
  // The alpha pointer may still be null after the read, which leaves Alpha empty. The mask
  // contributes one byte per pixel.
  if (alpha && alpha->Width() > 0 && !r.Aborted)
    for (int y = 0; y < alpha->Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(alpha->GetScanLine(y));
      r.Alpha.insert(r.Alpha.end(), row, row + alpha->Width());
    }
  return r;
}

TEST(TIFFThreads, ChunksDecodeToTheSameBytesAndProgressAtEveryThreadCount)
{
  WriteSources();
  const std::string base = Dir() + "base.tif", rgba = Dir() + "rgba.tif", bw = Dir() + "bw.tif";
  ASSERT_EQ(std::system(("ppm2tiff " + Dir() + "src.ppm " + base).c_str()), 0);
  ASSERT_EQ(
      std::system(
          ("convert " + Dir() + "src.pam -define tiff:alpha=unassociated " + rgba + " 2>/dev/null").c_str()),
      0);
  // The two tools are joined with &&, so a failed conversion to 1 bit also gives a non-zero status
  // and stops the test here.
  ASSERT_EQ(std::system(("convert " + Dir() + "src.ppm -monochrome " + Dir() + "bw.pbm && pnmtotiff " +
                         Dir() + "bw.pbm > " + bw + " 2>/dev/null")
                            .c_str()),
            0);
  // The options set how many chunks there are to share out. For the 480 rows, -r 8 gives 60 strips
  // and -r 16 gives 30; with separate planes, -r 8 gives 60 for each of the three. Tiles of 64 x
  // 48 fit exactly as 10 x 10, while 128 x 128 makes 5 x 4 with the bottom row only partly filled.
  const struct
  {
    const char* Name;
    std::string Source, Options;
  } cases[] = {
      {"lzw-predictor", base, "-c lzw:2 -r 8"},
      {"deflate", base, "-c zip -r 16"},
      {"packbits", base, "-c packbits -r 4"},
      {"jpeg", base, "-c jpeg:90 -r 16"},
      {"lzw-tiles", base, "-c lzw -t -w 64 -l 48"},
      {"jpeg-tiles", base, "-c jpeg -t -w 128 -l 128"},
      {"deflate-planar", base, "-c zip -p separate -r 8"},
      {"alpha-deflate", rgba, "-c zip -r 8"},
      {"fax-g4", bw, "-c g4 -r 8"},
      {"fax-g3-2d", bw, "-c g3:2d -r 8"},
  };
  // A threshold of 1 lets pages this small be split; the scope puts the old value back when the
  // test ends, also after a failed ASSERT.
  TMinCostScope split(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Dir() + c.Name + ".tif";
    ASSERT_EQ(std::system(("tiffcp " + c.Options + " " + c.Source + " " + out).c_str()), 0);
    const std::vector<uint8_t> file = FileBytes(out);
    TRead one;
    // The list is built once, before the first scope exists, because ThreadCounts itself resets
    // the pool's count. It starts with 1, so the reference run comes before the runs compared with
    // it.
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      TRead r = Read(file);
      EXPECT_FALSE(r.Aborted) << r.Error;
      if (threads == 1) {
        // Without this check two reads that both gave nothing would compare equal.
        ASSERT_FALSE(r.Pixels.empty());
        one = std::move(r);
        continue;
      }
      EXPECT_TRUE(r.Pixels == one.Pixels) << threads << " threads";
      EXPECT_TRUE(r.Alpha == one.Alpha) << threads << " threads";
      EXPECT_EQ(r.Percents, one.Percents) << threads << " threads";
    }
    // Equal but empty alpha vectors would pass the comparison above, so this case must show that
    // alpha was really read.
    if (std::string(c.Name) == "alpha-deflate") {
      EXPECT_FALSE(one.Alpha.empty());
    }
  }
}

// A handler that sets Aborting stops the page after the same events at every thread count.
TEST(TIFFThreads, AnAbortFromProgressStopsAfterTheSameEvents)
{
  WriteSources();
  const std::string base = Dir() + "base3.tif";
  ASSERT_EQ(std::system(("ppm2tiff " + Dir() + "src.ppm " + base).c_str()), 0);
  TMinCostScope split(1);
  // 480 rows at 4 a strip give 120 strips, and 64 x 32 tiles give 10 x 15 = 150, so many chunks
  // are still to come when 40 percent is reached.
  for (const char* options : {"-c zip -r 4", "-c lzw -t -w 64 -l 32"}) {
    SCOPED_TRACE(options);
    const std::string out = Dir() + "abort.tif";
    ASSERT_EQ(std::system(("tiffcp " + std::string(options) + " " + base + " " + out).c_str()), 0);
    const std::vector<uint8_t> file = FileBytes(out);
    std::vector<int> one;
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      const TRead r = Read(file, 40);
      EXPECT_TRUE(r.Aborted) << threads << " threads";
      ASSERT_FALSE(r.Percents.empty());
      // A few events may follow the one that set the flag, but a last value under 60 shows that
      // the page did not run to its end.
      EXPECT_LT(r.Percents.back(), 60) << threads << " threads";
      if (threads == 1) one = r.Percents;
      EXPECT_EQ(r.Percents, one) << threads << " threads";
    }
  }
}

// Strips 10 and 40 of 60 damaged: every thread count keeps the same picture, counts both strips
// and names strip 10.
TEST(TIFFThreads, TheFirstDamagedChunkNamesTheFailure)
{
  WriteSources();
  const std::string base = Dir() + "base2.tif", lzw = Dir() + "damaged.tif";
  ASSERT_EQ(std::system(("ppm2tiff " + Dir() + "src.ppm " + base).c_str()), 0);
  ASSERT_EQ(std::system(("tiffcp -c lzw -r 8 " + base + " " + lzw).c_str()), 0);
  std::vector<uint8_t> file = FileBytes(lzw);
  // The strip offsets from tiffinfo's listing ("   10: [  offset,  count]").
  const std::string list = TestCommandOutput("tiffinfo -s " + lzw);
  // Each '[' after "Strips:" opens one strip's entry; strtol skips the padding and stops at the
  // comma, leaving the offset. If the heading is missing the loop never starts, and the count
  // check below fails before offsets is indexed.
  std::vector<long> offsets;
  for (size_t i = list.find("Strips:");
       i != std::string::npos && (i = list.find('[', i)) != std::string::npos; i++)
    offsets.push_back(std::strtol(list.c_str() + i + 1, nullptr, 10));
  ASSERT_EQ(offsets.size(), 60u);
  // The first 8 bytes of each strip stay intact and the next 64 are overwritten: for a strip at
  // offset 1000, bytes 1008 to 1071. The size of the file and the other strips don't change.
  for (int strip : {10, 40})
    for (int k = 0; k < 64; k++)
      file[size_t(offsets[size_t(strip)] + 8 + k)] = 0xFF;
  TMinCostScope split(1);
  std::string message;
  std::vector<uint8_t> pixels;
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    TRead r = Read(file);
    // Damage is not an abort: the flag must stay clear, and Read then copies the pixels, so the
    // damaged picture can be compared as well.
    EXPECT_FALSE(r.Aborted);
    // Both strips are counted although the message names just the first.
    EXPECT_EQ(r.Warnings, 2) << threads << " threads";
    EXPECT_NE(r.Error.find("LZW data of strip 10 "), std::string::npos) << threads << " threads: " << r.Error;
    if (threads == 1) message = r.Error, pixels = r.Pixels;
    EXPECT_EQ(r.Error, message);
    EXPECT_EQ(r.Pixels, pixels) << threads << " threads";
  }
}

struct TWrite
{
  std::vector<uint8_t> File;
  std::vector<int> Percents;
  bool Aborted = false;
};

// Encodes B into memory and returns the bytes with the progress events. AbortAt works as in Read;
// after an abort, File holds whatever was written up to then.
TWrite Write(TIEBitmap& B, TIOTIFFCompression Compression, int AbortAt = -1)
{
  TWrite w;
  TIOParamsVals params(nullptr);
  params.TIFF_COMPRESSION = Compression;
  // The sample layout is set to match 1-bit and 8-bit gray images; for other formats the
  // parameters keep their defaults.
  if (B.GetPixelFormat() == ie1g) params.BITSPERSAMPLE = 1, params.SAMPLESPERPIXEL = 1;
  if (B.GetPixelFormat() == ie8g) params.BITSPERSAMPLE = 8, params.SAMPLESPERPIXEL = 1;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  p.fOnProgress = [&](TObject*, int32_t Percent) {
    w.Percents.push_back(Percent);
    if (AbortAt >= 0 && Percent >= AbortAt) aborted = true;
  };
  TMemoryStream m;
  TIFFWriteStream(&m, false, &B, params, p);
  w.Aborted = aborted;
  w.File.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.Size());
  return w;
}

// Fills the rows with a pattern that depends only on Seed and the image's size and format. On
// 1-bit pages blocks of 16 bytes (128 pixels) by 40 rows alternate, and about one byte in 16 of
// the zero blocks gets noise. Elsewhere the value changes every 37 bytes and every 5 rows: byte 74
// of row 10 has the base (2 + 2) * 29 = 116, with noise added to about one byte in 32.
void Texture(TIEBitmap& B, uint32_t Seed)
{
  for (int y = 0; y < B.GetHeight(); y++) {
    auto* row = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int i = 0; i < B.GetRowLen(); i++) {
      Seed = Seed * 1664525u + 1013904223u;
      // Runs with some noise: every coder has both kinds of data (1-bit pages get long runs, as
      // scanned pages have).
      if (B.GetPixelFormat() == ie1g)
        row[i] = uint8_t(((i / 16 + y / 40) & 1) ? 0xFF : (Seed >> 28) == 0 ? Seed >> 20 : 0);
      else
        row[i] = uint8_t((i / 37 + y / 5) * 29 + ((Seed >> 27) == 0 ? Seed >> 20 : 0));
    }
  }
}

// Strips of about 512 KiB: these pages have 2 to 11 strips, the last one short, so they cut into
// bands (and groups of strips) unevenly.
TEST(TIFFThreads, StripsEncodeToTheSameBytesAndProgressAtEveryThreadCount)
{
  // The wide page has 90000 bytes a row, so a strip holds only five or six of its 17 rows. The
  // 1-bit page has 1024 bytes a row, about 1.1 MB in all, just over two full strips.
  TIEBitmap rgb(1200, 1600, ie24RGB), small(1000, 700, ie24RGB), wide(30000, 17, ie24RGB),
      alpha(1000, 700, ie24RGB), gray(1500, 1100, ie8g), bits(8192, 1100, ie1g);
  // The seed is the width, so small and alpha, both 1000 wide, get the same colours and differ in
  // the alpha channel.
  for (TIEBitmap* b : {&rgb, &small, &wide, &alpha, &gray, &bits})
    Texture(*b, uint32_t(b->GetWidth()));
  Texture(*alpha.GetAlphaChannel(), 3);
  alpha.GetAlphaChannel()->SetFull(false);
  const struct
  {
    const char* Name;
    TIEBitmap* Image;
    TIOTIFFCompression Compression;
  } cases[] = {
      {"deflate", &rgb, ioTIFF_DEFLATE}, {"deflate, 17 rows", &wide, ioTIFF_DEFLATE},
      {"lzw", &small, ioTIFF_LZW},       {"packbits with alpha", &alpha, ioTIFF_PACKBITS},
      {"gray lzw", &gray, ioTIFF_LZW},   {"g4", &bits, ioTIFF_G4FAX},
      {"g3 2d", &bits, ioTIFF_G3FAX2D},  {"ccitt 1d", &bits, ioTIFF_CCITT1D},
  };
  TMinCostScope split(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWrite one, oneAborted;
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      // Each count encodes the image twice, once to the end and once with an abort at 40 percent;
      // both one-thread results become references.
      TWrite w = Write(*c.Image, c.Compression), a = Write(*c.Image, c.Compression, 40);
      EXPECT_FALSE(w.Aborted);
      EXPECT_TRUE(a.Aborted);
      if (threads == 1) {
        ASSERT_GT(w.File.size(), 1000u);
        one = std::move(w), oneAborted = std::move(a);
        continue;
      }
      EXPECT_TRUE(w.File == one.File) << threads << " threads";
      EXPECT_EQ(w.Percents, one.Percents) << threads << " threads";
      // Only the events of the aborted runs are compared, not their partial files.
      EXPECT_EQ(a.Percents, oneAborted.Percents) << threads << " threads, aborted at 40 %";
    }
    // libtiff reads the page back.
    const std::string path = Dir() + "written-" + std::to_string(&c - cases) + ".tif";
    // The file is numbered by the case's position in the array, since the case names contain
    // spaces and commas. The unnamed stream closes it before tiffinfo starts.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(one.File.data()), std::streamsize(one.File.size()));
    EXPECT_EQ(std::system(("tiffinfo -D " + path + " >/dev/null 2>&1").c_str()), 0) << path;
    std::filesystem::remove(path);
  }
}

// The I/O component's progress event during a load split over the threads: another load or save
// from it is refused (the codec still writes the image from its bands); attaching another image
// takes effect for the next operation, the running load ending on the image it started with.
// Afterwards the component loads as usual.
TEST(TIFFThreads, TheIOComponentsProgressEventCannotPullTheImageFromUnderTheBands)
{
  TIEBitmap rgb(1200, 1600, ie24RGB);
  Texture(rgb, 5);
  const TWrite w = Write(rgb, ioTIFF_DEFLATE);
  // Loads from memory: each its own stream over the same bytes.
  auto load = [&](TVavevOdIO& io) {
    TReadOnlyMemoryStream s(w.File.data(), int64_t(w.File.size()));
    io.LoadFromStreamTIFF(&s);
  };
  TMinCostScope split(1);
  TIEBitmap spare(10, 10, ie24RGB);
  TBitmap other;
  // Refused says whether the call must throw EInvalidOperation when it is made from inside the
  // running load.
  const struct
  {
    const char* Name;
    bool Refused;
    std::function<void(TVavevOdIO&)> Call;
  } calls[] = {
      {"load again", true, [&](TVavevOdIO& io) { load(io); }},
      {"save", true,
       [&](TVavevOdIO& io) {
         TMemoryStream m;
         io.SaveToStreamTIFF(&m);
       }},
      {"attach another image", false, [&](TVavevOdIO& io) { io.SetAttachedIEBitmap(&spare); }},
      {"attach no image", false, [&](TVavevOdIO& io) { io.SetAttachedIEBitmap(nullptr); }},
      {"attach another TBitmap", false, [&](TVavevOdIO& io) { io.SetAttachedBitmap(&other); }},
  };
  for (const int threads : ThreadCounts()) {
    TThreadCountScope scope(threads);
    for (const auto& c : calls)
      for (const bool toTBitmap : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (toTBitmap ? ", loading into a TBitmap, " : ", ") +
                     std::to_string(threads) + " threads");
        TIEBitmap image;
        TBitmap picture;
        TVavevOdIO io(nullptr);
        if (toTBitmap)
          io.SetAttachedBitmap(&picture);
        else
          io.SetAttachedIEBitmap(&image);
        int events = 0, refused = 0;
        io.OnProgress = [&](TObject*, int) {
          // The call is made at the third event only, when the old count is 2. Events that arrive
          // during the call find a higher count and return, so the handler can't recurse.
          if (events++ != 2) return;
          try {
            // The exception is caught inside the handler, so a refusal does not unwind through the
            // load that raised the event.
            c.Call(io);
          } catch (const EInvalidOperation&) {
            ++refused;
          }
        };
        load(io);
        // Shows that the third event came and the call was really made; otherwise the attach cases
        // would pass with nothing tried.
        EXPECT_GT(events, 2);
        EXPECT_EQ(refused, c.Refused ? 1 : 0);
        // Only a refused call leaves the original target attached, so only then is the running
        // load's result checked through it.
        if (c.Refused) {
          EXPECT_FALSE(io.Aborting.load());
          TIEBitmap& got = toTBitmap ? *io.IEBitmap() : image;
          ASSERT_EQ(got.GetWidth(), 1200);
          // 3600 bytes are the 1200 pixels of a row at 3 bytes each, so any padding after them is
          // left out.
          EXPECT_EQ(std::memcmp(got.GetScanLine(777), rgb.GetScanLine(777), 3600), 0);
        }
        // Attached again, the component loads as usual.
        io.OnProgress = nullptr;
        TIEBitmap again;
        io.SetAttachedIEBitmap(&again);
        load(io);
        // The height must be right before the last row, 1599, is read.
        ASSERT_EQ(again.GetHeight(), 1600);
        EXPECT_EQ(std::memcmp(again.GetScanLine(1599), rgb.GetScanLine(1599), 3600), 0);
      }
  }
}

} // namespace
