// The I/O component under calls in unusual orders (run under AddressSanitizer): the parameter
// record changed from the progress event of a running load or save, the stream shortened under a
// load, and a file saved over while it is being read. Each ends with a clear error or a sound
// image, and never writes past what it allocated.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieview.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
const TIEFileFormat kFormats[] = {ioBMP, ioPNG, ioTIFF, ioJPEG, ioGIF, ioPCX, ioTGA, ioPXM,
                                  ioJ2K, ioJP2, ioICO,  ioWBMP, ioDCX, ioPS,  ioPDF};

// What a progress handler does to the record under the running codec.
const std::pair<const char*, std::function<void(TIOParamsVals*)>> kParamChanges[] = {
    {"depth to 1 bit",
     [](TIOParamsVals* p) {
       p->BITSPERSAMPLE = 1;
       p->SAMPLESPERPIXEL = 1;
     }},
    {"depth to 16 x 4",
     [](TIOParamsVals* p) {
       p->BITSPERSAMPLE = 16;
       p->SAMPLESPERPIXEL = 4;
     }},
    {"absurd depth",
     [](TIOParamsVals* p) {
       p->BITSPERSAMPLE = INT_MAX;
       p->SAMPLESPERPIXEL = INT_MIN;
     }},
    {"size",
     [](TIOParamsVals* p) {
       p->WIDTH = INT_MAX;
       p->HEIGHT = -5;
     }},
    {"colour map without entries",
     [](TIOParamsVals* p) {
       p->ColorMap.clear();
       p->COLORMAPCOUNT = 256;
     }},
    {"compressions",
     [](TIOParamsVals* p) {
       p->TIFF_COMPRESSION = ioTIFF_G4FAX;
       p->BMP_COMPRESSION = TIOBMPCompression(1);
       p->PCX_COMPRESSION = TIOPCXCompression(0);
       p->TGA_COMPRESSED = !p->TGA_COMPRESSED;
       p->PNG_INTERLACED = true;
       p->JPEG_QUALITY = INT_MIN;
       p->JPEG_PROGRESSIVE = true;
       p->GIF_INTERLACED = true;
       p->J2000_RATE = -1;
     }},
    {"page indices",
     [](TIOParamsVals* p) {
       p->IMAGEINDEX = INT_MAX;
       p->TIFF_IMAGEINDEX = -1;
       p->GIF_IMAGEINDEX = INT_MAX;
       p->DCX_IMAGEINDEX = -1;
       p->ICO_IMAGEINDEX = INT_MAX;
     }},
    {"paper",
     [](TIOParamsVals* p) {
       p->PS_PAPERWIDTH = 0;
       p->PS_PAPERHEIGHT = INT_MIN;
       p->PDF_PAPERWIDTH = INT_MAX;
       p->PDF_PAPERHEIGHT = 0;
     }},
};

void Paint(TIEBitmap& b, int w, int h)
{
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w * 3; ++x)
      row[x] = static_cast<uint8_t>(x * 9 + y * 5);
  }
}

// A stream of the format, written with the default record.
std::string Encoded(TIEFileFormat f)
{
  TIEBitmap b;
  Paint(b, 37, 29);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  TStringStream s;
  try {
    io.SaveToStream(&s, f);
  } catch (const Exception&) {
    return {};
  }
  return io.Aborting ? std::string() : s.DataString();
}

void ReadWhole(TIEBitmap& b)
{
  const int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  volatile uint8_t sink = 0;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < bytes; ++x)
      sink = sink ^ r[x];
  }
}
} // namespace

// Every change of the record from every progress event of a save and of a load, in every
// format with a writer.
TEST(IOCallOrders, ParamsChangedFromTheProgressEvent)
{
  for (TIEFileFormat f : kFormats) {
    const std::string encoded = Encoded(f);
    for (const auto& pc : kParamChanges) {
      const auto& change = pc.second;
      SCOPED_TRACE(std::string(pc.first) + " format " + std::to_string(f));
      TIEBitmap b;
      Paint(b, 37, 29);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&b);
      io.OnProgress = [&io, &change](TObject*, int) { change(io.Params()); };
      TStringStream out;
      try {
        io.SaveToStream(&out, f);
      } catch (const Exception&) {
      }
      ReadWhole(b);
      if (encoded.empty()) continue;
      TStringStream in(encoded);
      try {
        io.LoadFromStreamFormat(&in, f);
      } catch (const Exception&) {
      }
      ReadWhole(b);
    }
  }
}

// The stream shortened (to nothing, to half) or emptied from a load's progress event: the load
// stops with an error or the image read so far, never reading past the data.
TEST(IOCallOrders, StreamShortenedUnderALoad)
{
  for (TIEFileFormat f : kFormats) {
    const std::string encoded = Encoded(f);
    if (encoded.empty()) continue;
    for (int64_t keep : {int64_t(0), int64_t(encoded.size() / 2), int64_t(20)}) {
      SCOPED_TRACE("format " + std::to_string(f) + " keep " + std::to_string(keep));
      TIEBitmap b;
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&b);
      TStringStream in(encoded);
      int calls = 0;
      io.OnProgress = [&](TObject*, int) {
        if (calls++ == 0) in.SetSize(std::min<int64_t>(keep, in.Size()));
      };
      try {
        io.LoadFromStreamFormat(&in, f);
      } catch (const Exception&) {
      }
      ReadWhole(b);
    }
  }
}

// The loading component itself saves from its load's progress event: the save is refused before
// it touches the file or Aborting, and the load goes on to the whole image.
TEST(IOCallOrders, ASaveRefusedFromTheLoadsProgressEventLeavesTheLoadAlone)
{
  const std::string source = Scratch("io-call-orders-busy.bmp");
  TIEBitmap first;
  Paint(first, 64, 48);
  TVavevOdIO writer(nullptr);
  writer.SetAttachedIEBitmap(&first);
  writer.SaveToFile(source);
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif", "pcx", "dcx", "tga", "ppm", "ps", "pdf"}) {
    SCOPED_TRACE(ext);
    const std::string target = Scratch(std::string("io-call-orders-refused.") + ext);
    TIEBitmap loaded;
    TVavevOdIO reader(nullptr);
    reader.SetAttachedIEBitmap(&loaded);
    int refused = 0;
    bool tried = false;
    reader.OnProgress = [&](TObject*, int) {
      if (tried) return;
      tried = true;
      try {
        reader.SaveToFile(target);
      } catch (const EInvalidOperation&) {
        ++refused;
      }
      EXPECT_FALSE(reader.Aborting) << "after the refused save";
    };
    reader.LoadFromFile(source);
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(reader.Aborting);
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(loaded.GetWidth(), 64);
    ASSERT_EQ(loaded.GetHeight(), 48);
    EXPECT_EQ(std::memcmp(loaded.GetScanLine(47), first.GetScanLine(47), 64 * 3), 0);
  }
}

// A second component saves over the file the first is loading, from its progress event: the
// load reads the file it opened to its end, and the new file is whole afterwards.
TEST(IOCallOrders, SaveOverTheFileBeingRead)
{
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif", "pcx", "tga", "ppm"}) {
    SCOPED_TRACE(ext);
    const std::string name = Scratch(std::string("io-call-orders.") + ext);
    TIEBitmap first, second;
    Paint(first, 64, 48);
    Paint(second, 13, 11);
    TVavevOdIO writer(nullptr);
    writer.SetAttachedIEBitmap(&first);
    writer.SaveToFile(name);
    TIEBitmap loaded;
    TVavevOdIO reader(nullptr);
    reader.SetAttachedIEBitmap(&loaded);
    TVavevOdIO other(nullptr);
    other.SetAttachedIEBitmap(&second);
    bool saved = false;
    reader.OnProgress = [&](TObject*, int) {
      if (saved) return;
      saved = true;
      other.SaveToFile(name);
      EXPECT_FALSE(reader.Aborting) << "after the other component's save";
    };
    reader.LoadFromFile(name);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(reader.Aborting);
    EXPECT_EQ(loaded.GetWidth(), 64);
    EXPECT_EQ(loaded.GetHeight(), 48);
    ReadWhole(loaded);
    reader.OnProgress = nullptr;
    reader.LoadFromFile(name);
    EXPECT_EQ(loaded.GetWidth(), 13);
  }
}

// A cancel asked while workers are still starting: the operations clear Aborting when they begin,
// so the cancel must hold until they have ended, and the wait reports it. Files saved this way
// are either the old one or a whole new one.
TEST(IOCallOrders, ACancelAskedBeforeTheWorkerStartsHolds)
{
  const std::string target = Scratch("io-call-orders-cancelled.bmp");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  TIEBitmap b;
  Paint(b, 64, 48);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.AsyncMode = true;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TMemoryStream out;
    io.SaveToStream(&out, ioBMP);
    io.WaitThreads(true);
    EXPECT_TRUE(io.Aborting) << "stream save";
    WriteBytes(target, old);
    io.SaveToFile(target);
    io.WaitThreads(true);
    EXPECT_TRUE(io.Aborting) << "file save";
    if (FileBytes(target) != old) {
      TIEBitmap back;
      TVavevOdIO reader(nullptr);
      reader.SetAttachedIEBitmap(&back);
      reader.LoadFromFile(target);
      EXPECT_FALSE(reader.Aborting);
      EXPECT_EQ(back.GetWidth(), 64);
    }
  }
  EXPECT_EQ(io.ThreadsCount(), 0);
}

// An image with no pixels (never allocated, or freed) has nothing to write: every save reports
// the failure (an error, or Aborting) and leaves the file it would have replaced as it was.
TEST(IOCallOrders, SavingAnEmptyImageFailsAndKeepsTheFile)
{
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif", "pcx", "dcx", "tga", "ppm", "ico", "wbmp", "j2k",
                          "jp2", "ps", "pdf"}) {
    SCOPED_TRACE(ext);
    const std::string target = Scratch(std::string("io-call-orders-empty.") + ext);
    WriteBytes(target, old);
    TIEBitmap empty;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&empty);
    bool raised = false;
    try {
      io.SaveToFile(target);
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_TRUE(raised || io.Aborting);
    EXPECT_EQ(FileBytes(target), old);
    TMemoryStream s;
    raised = false;
    try {
      io.SaveToStream(&s, IEExtToFileFormat(std::string(".") + ext));
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_TRUE(raised || io.Aborting) << "stream";
  }
}

// Resolutions at the ends of int reach every writer: the file is written and reads back.
TEST(IOCallOrders, ResolutionsAtTheEndsOfTheRangeAreWritten)
{
  for (int32_t dpi : {INT_MAX, INT_MIN, 0, -1})
    for (const char* ext : {"png", "tif", "jpg", "bmp", "pcx", "tga", "jp2", "ps", "pdf"}) {
      SCOPED_TRACE(std::string(ext) + " at " + std::to_string(dpi));
      const std::string target = Scratch(std::string("io-call-orders-dpi.") + ext);
      TIEBitmap b;
      Paint(b, 12, 9);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&b);
      io.Params()->SetDpiX(dpi);
      io.Params()->SetDpiY(dpi);
      io.SaveToFile(target);
      ASSERT_FALSE(io.Aborting);
      if (std::string(ext) == "ps" || std::string(ext) == "pdf") continue; // written only
      TIEBitmap back;
      TVavevOdIO reader(nullptr);
      reader.SetAttachedIEBitmap(&back);
      reader.LoadFromFile(target);
      EXPECT_FALSE(reader.Aborting);
      EXPECT_EQ(back.GetWidth(), 12);
    }
}

// A progress handler (on a worker thread, or in the foreground) lets go of the bare image the
// load works on and deletes it: the load ends without touching freed memory, and the component
// works on its own image afterwards.
TEST(IOCallOrders, AWorkersHandlerFreesTheImageItLoads)
{
  const std::string source = Scratch("io-call-orders-worker-free.png");
  {
    TIEBitmap b;
    Paint(b, 64, 48);
    TVavevOdIO w(nullptr);
    w.SetAttachedIEBitmap(&b);
    w.SaveToFile(source);
    ASSERT_FALSE(w.Aborting);
  }
  for (const char* how : {"file", "stream", "file in the foreground"}) {
    SCOPED_TRACE(how);
    auto* image = new TIEBitmap();
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(image);
    io.AsyncMode = std::string(how) != "file in the foreground";
    bool freed = false;
    io.OnProgress = [&](TObject*, int) {
      if (freed) return;
      freed = true;
      io.SetAttachedVavevOd(nullptr);
      delete image;
    };
    TFileStream f(source, fmOpenRead);
    if (std::string(how) != "stream")
      io.LoadFromFile(source);
    else
      io.LoadFromStream(&f);
    io.WaitThreads(false);
    EXPECT_TRUE(freed);
    ASSERT_NE(io.IEBitmap(), nullptr);
    ReadWhole(*io.IEBitmap());
  }
}

namespace {
// A 5 x 3 and a 64 x 48 picture as BMP files: what a second component loads, and what the
// first one works on, in the busy-image tests.
void WriteSmallAndLarge(const std::string& Small, const std::string& Large)
{
  TIEBitmap b;
  TVavevOdIO w(nullptr);
  w.SetAttachedIEBitmap(&b);
  Paint(b, 5, 3);
  w.SaveToFile(Small);
  Paint(b, 64, 48);
  w.SaveToFile(Large);
}
} // namespace

// Two components on one bare image: while the first saves or loads it, the second's load from
// the first's progress event fails and leaves the image as it was (the writer read rows past the
// new image's end); the first ends whole.
TEST(IOCallOrders, AnotherComponentsLoadIsRefusedOnABusyImage)
{
  const std::string small = Scratch("io-call-orders-busy-small.bmp");
  const std::string large = Scratch("io-call-orders-busy-large.bmp");
  WriteSmallAndLarge(small, large);
  for (const char* ext : {"tga", "bmp", "png", "tif", "pcx", "load"}) {
    SCOPED_TRACE(ext);
    TIEBitmap shared;
    Paint(shared, 64, 48);
    TVavevOdIO first(nullptr), second(nullptr);
    first.SetAttachedIEBitmap(&shared);
    second.SetAttachedIEBitmap(&shared);
    int refused = 0, calls = 0;
    first.OnProgress = [&](TObject*, int Percent) {
      if (Percent >= 100) return; // the finish report: the work is done and the image free
      ++calls;
      const int w = shared.GetWidth(), h = shared.GetHeight();
      try {
        second.LoadFromFile(small);
        refused += second.Aborting ? 1 : 0; // the reader's failure
      } catch (const EInvalidOperation&) {
        ++refused;
      }
      EXPECT_EQ(shared.GetWidth(), w);
      EXPECT_EQ(shared.GetHeight(), h);
    };
    if (std::string(ext) == "load")
      first.LoadFromFile(large);
    else
      first.SaveToFile(Scratch(std::string("io-call-orders-busy-out.") + ext));
    EXPECT_FALSE(first.Aborting);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(refused, calls);
    EXPECT_EQ(shared.GetWidth(), 64);
    ReadWhole(shared);
    first.OnProgress = nullptr;
    second.LoadFromFile(small); // the image is free again
    EXPECT_EQ(shared.GetWidth(), 5);
  }
}

// Two components attached to one platform bitmap wrap it in images of their own: while the first
// one's operation runs, the second one's load into the same bitmap is refused too.
TEST(IOCallOrders, AnotherComponentsLoadIsRefusedOnABusyPlatformBitmap)
{
  const std::string small = Scratch("io-call-orders-tbitmap-small.bmp");
  const std::string large = Scratch("io-call-orders-tbitmap-large.bmp");
  WriteSmallAndLarge(small, large);
  for (const char* ext : {"ppm", "tga", "bmp"}) {
    SCOPED_TRACE(ext);
    TBitmap shared;
    TVavevOdIO first(nullptr), second(nullptr);
    first.SetAttachedBitmap(&shared);
    second.SetAttachedBitmap(&shared);
    first.LoadFromFile(large);
    ASSERT_EQ(shared.Width(), 64);
    int refused = 0, calls = 0;
    first.OnProgress = [&](TObject*, int Percent) {
      if (Percent >= 100) return;
      ++calls;
      try {
        second.LoadFromFile(small);
        refused += second.Aborting ? 1 : 0;
      } catch (const EInvalidOperation&) {
        ++refused;
      }
      EXPECT_EQ(shared.Width(), 64);
    };
    first.SaveToFile(Scratch(std::string("io-call-orders-tbitmap-out.") + ext));
    EXPECT_FALSE(first.Aborting);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(refused, calls);
    first.OnProgress = nullptr;
    second.LoadFromFile(small); // free again
    EXPECT_EQ(shared.Width(), 5);
  }
}

// Depths whose product overflows int reach the writers: each writes a file or fails cleanly.
TEST(IOCallOrders, DepthsAtTheEndsOfTheRangeAreWrittenOrRefused)
{
  for (int32_t bits : {INT_MIN, INT_MAX, -640034343})
    for (const char* ext : {"pcx", "dcx", "bmp", "tif", "png", "tga", "ppm"}) {
      SCOPED_TRACE(std::string(ext) + " at " + std::to_string(bits));
      TIEBitmap b;
      Paint(b, 12, 9);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&b);
      io.Params()->BITSPERSAMPLE = bits;
      io.Params()->SAMPLESPERPIXEL = bits;
      try {
        io.SaveToFile(Scratch(std::string("io-call-orders-depth.") + ext));
      } catch (const Exception&) {
      }
      ReadWhole(b);
    }
}

namespace {
// A view that shows a platform bitmap only: a component attached to it wraps that bitmap in an
// image of its own.
struct PlatformBitmapView : TIEView
{
  using TIEView::TIEView;
  TBitmap* GetFBitmap() override { return &Shown; }
  TIEBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override {}
  int UnLockPaint() override { return 0; }
  int NPUnLockPaint() override { return 0; }
  TBitmap Shown;
};
} // namespace

// A component's own image goes when the view it was attached to goes: the wrap of the view's
// platform bitmap, or the image made for a platform bitmap given while attached.
TEST(IOCallOrders, TheOwnImageGoesWithTheViewFreed)
{
  for (const bool givenBitmap : {false, true}) {
    TBitmap platform;
    platform.Recreate(3, 2, pf24bit);
    TVavevOdIO io(nullptr);
    auto* view = new PlatformBitmapView(nullptr);
    view->Shown.Recreate(4, 4, pf24bit);
    io.SetAttachedVavevOd(view);
    if (givenBitmap) io.SetBitmap(&platform);
    TIEBitmapLife own(io.IEBitmap());
    delete view;
    EXPECT_FALSE(own.Alive()) << "platform bitmap given: " << givenBitmap;
    EXPECT_NE(io.IEBitmap(), nullptr);
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 0);
  }
}
