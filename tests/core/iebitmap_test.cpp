#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <tuple>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tempdir.h"

namespace {

// Every byte of the pixel part of each row gets a value from its position.
uint8_t PatternByte(int x, int y)
{
  return static_cast<uint8_t>(x * 31 + y * 17 + 5);
}

void WritePattern(TIEBitmap& b)
{
  int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < bytes; ++x)
      r[x] = PatternByte(x, y);
  }
}

// Rows 0..h-1, bytes 0..bytes-1 hold the pattern.
::testing::AssertionResult HasPattern(TIEBitmap& b, int w, int h, int bytesPerPixel)
{
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w * bytesPerPixel; ++x)
      if (r[x] != PatternByte(x, y))
        return ::testing::AssertionFailure() << "byte " << x << " of row " << y << " is " << int(r[x]);
  }
  return ::testing::AssertionSuccess();
}

// A bitmap in the given location: ieFile is forced by a minimum file size of 0.
std::unique_ptr<TIEBitmap> Made(TIELocation loc, int w, int h, TIEPixelFormat f)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(loc == ieFile ? 0 : 1 << 30);
  b->SetLocation(loc == ieTBitmap ? ieTBitmap : loc == ieFile ? ieFile : ieMemory);
  b->Allocate(w, h, f);
  return b;
}

class BitmapTest : public ::testing::Test
{
protected:
  TPrivateTempDir Dir;
};

} // namespace

TEST_F(BitmapTest, StorageFollowsTheMinimumFileSize)
{
  TIEBitmap b;
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_EQ(b.DataAccess(), iedRead | iedWrite);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.GetPixelFormat(), ienull);
  EXPECT_TRUE(b.IsEmpty());
  // Half the free memory, a 64-bit count: small images stay in memory on any machine.
  EXPECT_GT(b.MinFileSize(), 0);
  EXPECT_LE(b.MinFileSize(), int64_t(GetFreePhysicalMemory() / 2) + (int64_t(1) << 30));
  b.Allocate(10, 10, ie24RGB);
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_EQ(b.GetRowLen(), 32);

  struct Case
  {
    TIELocation asked;
    int minFileSize;
    TIELocation expected;
  } cases[] = {
      {ieMemory, 319, ieFile}, {ieMemory, 320, ieMemory}, {ieFile, 320, ieFile},
      {ieFile, 321, ieMemory}, {ieMemory, 0, ieFile},     {ieFile, 0, ieFile},
  };
  for (const Case& c : cases) {
    TIEBitmap t;
    t.SetMinFileSize(c.minFileSize);
    t.SetLocation(c.asked);
    t.Allocate(10, 10, ie24RGB);
    EXPECT_EQ(t.Location(), c.expected) << int(c.asked) << " " << c.minFileSize;
  }
  EXPECT_TRUE(Dir.Files().empty()); // every file went with its bitmap

  int32_t saved = IEDefMinFileSize;
  IEDefMinFileSize = 0;
  TIEBitmap z(4, 4, ie8g);
  EXPECT_EQ(z.MinFileSize(), 0);
  EXPECT_EQ(z.Location(), ieFile);
  IEDefMinFileSize = saved;
}

TEST_F(BitmapTest, RowLayoutInMemoryAndFile)
{
  TIEBitmap m;
  m.SetLocation(ieMemory);
  m.SetMinFileSize(1 << 30);
  m.Allocate(10, 7, ie1g);
  EXPECT_EQ(m.GetRowLen(), 4);
  m.SetBitAlignment(8);
  EXPECT_EQ(m.GetRowLen(), 2);
  EXPECT_THROW(m.SetBitAlignment(12), EInvalidOperation);
  m.SetBitAlignment(32);
  m.Allocate(5, 7, ie24RGB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Pixels()) % 32, 0u);
  EXPECT_EQ(m.GetScanLine(0), static_cast<uint8_t*>(m.Pixels()) + m.GetRowLen() * 6);
  EXPECT_EQ(m.GetScanLine(6), m.Pixels());

  auto f = Made(ieFile, 5, 7, ie24RGB);
  ASSERT_EQ(f->Location(), ieFile);
  f->SetBitAlignment(8); // file images keep their alignment
  EXPECT_EQ(f->BitAlignment(), 32);
  WritePattern(*f);
  EXPECT_TRUE(HasPattern(*f, 5, 7, 3));
  // Rows lie top-down in the file.
  f->FreeAllMaps();
  std::vector<uint8_t> row1(16);
  f->TempStore()->ReadAt(16, row1.data(), 16);
  EXPECT_EQ(row1[0], PatternByte(0, 1));
}

TEST_F(BitmapTest, FileRowAddressesLiveAsPromised)
{
  auto f = Made(ieFile, 100, 4, ie8g);
  auto* r0 = static_cast<uint8_t*>(f->GetScanLine(0));
  std::memset(r0, 11, 100);
  auto* r1 = static_cast<uint8_t*>(f->GetScanLine(1)); // r0 is written back and released
  std::memset(r1, 22, 100);
  EXPECT_EQ(static_cast<uint8_t*>(f->GetScanLine(0))[99], 11);
  EXPECT_EQ(static_cast<uint8_t*>(f->GetScanLine(1))[0], 22);

  // Held rows stay valid across GetScanLine and other holds; FreeRow writes them back.
  auto* h2 = static_cast<uint8_t*>(f->GetRow(2));
  auto* h3 = static_cast<uint8_t*>(f->GetRow(3));
  std::memset(h2, 33, 100);
  f->GetScanLine(0);
  f->GetScanLine(1);
  std::memset(h3, 44, 100);
  EXPECT_EQ(h2[50], 33);
  f->FreeRow(2);
  f->FreeRow(3);
  EXPECT_EQ(f->GetPixels_ie8(7, 2), 33);
  EXPECT_EQ(f->GetPixels_ie8(7, 3), 44);

  // With read-only access, changes to a mapped row are not written.
  f->SetDataAccess(iedRead);
  static_cast<uint8_t*>(f->GetScanLine(0))[0] = 99;
  f->GetScanLine(1);
  f->SetDataAccess(iedRead | iedWrite);
  EXPECT_EQ(f->GetPixels_ie8(0, 0), 11);
}

// A row mapped for writing only is not read first: what the caller does not write (a 24-bit row's
// padding) must reach the file as zeros, never as the heap's old bytes.
TEST_F(BitmapTest, WriteOnlyRowsOfAFileKeepTheirPaddingZero)
{
  auto f = Made(ieFile, 50, 4, ie24RGB); // 150 bytes of pixels in rows of 152
  f->SetDataAccess(iedWrite);
  for (int y = 0; y < 4; ++y)
    std::memset(f->GetScanLine(y), 0x5A, 150);
  f->SetDataAccess(iedRead | iedWrite);
  for (int y = 0; y < 4; ++y) {
    const auto* row = static_cast<const uint8_t*>(f->GetScanLine(y));
    EXPECT_EQ(row[149], 0x5A) << y;
    EXPECT_EQ(row[150], 0) << y;
    EXPECT_EQ(row[151], 0) << y;
  }
}

TEST_F(BitmapTest, BadSizesRaiseAndKeepTheImage)
{
  for (TIELocation loc : {ieMemory, ieFile, ieTBitmap}) {
    auto b = Made(loc, 6, 5, ie24RGB);
    WritePattern(*b);
    struct Bad
    {
      int w, h;
      TIEPixelFormat f;
    } bad[] = {
        {-1, 5, ie24RGB},        {5, -1, ie8g},           {INT32_MIN, INT32_MIN, ie8g},
        {INT32_MAX, 1, ie48RGB}, {178956970, 1, ie24RGB}, {1 << 29, 1, ie8g}, // row bits past 32 bits
    };
    for (const Bad& c : bad) {
      EXPECT_THROW(b->Allocate(c.w, c.h, c.f), EInvalidOperation) << c.w << " x " << c.h;
      EXPECT_EQ(b->GetWidth(), 6);
      EXPECT_EQ(b->GetPixelFormat(), ie24RGB);
      EXPECT_TRUE(HasPattern(*b, 6, 5, 3));
    }
    EXPECT_THROW(b->SetWidth(-3), EInvalidOperation);
    EXPECT_THROW(b->SetWidth(INT32_MAX), EInvalidOperation);
    EXPECT_THROW(b->Resize(-1, 10, 0, 255, iehLeft, ievTop), EInvalidOperation);
    EXPECT_EQ(b->GetHeight(), 5);
    EXPECT_TRUE(HasPattern(*b, 6, 5, 3));
  }
  TIEBitmap e;
  EXPECT_THROW(TIEBitmap(-5, 5, ie8g), EInvalidOperation);
  EXPECT_THROW(e.EncapsulateMemory(&e, -1, 1, ie8g, true), EInvalidOperation);
}

TEST_F(BitmapTest, FullDiskIsReportedFromTheRowMapping)
{
  auto f = Made(ieFile, 1000, 200, ie8g); // 200 kB file
  ASSERT_EQ(f->Location(), ieFile);
  auto old = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit l = saved;
  l.rlim_cur = 65536;
  ::setrlimit(RLIMIT_FSIZE, &l);
  f->GetScanLine(150);
  EXPECT_THROW(f->GetScanLine(151), EInOutError); // row 150 could not be written back
  EXPECT_THROW(f->Fill(3), EInOutError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old);
  f->Fill(4);
  EXPECT_EQ(f->GetPixels_ie8(999, 199), 4);
}

TEST_F(BitmapTest, TemporaryFilesGoWithTheBitmap)
{
  {
    auto f = Made(ieFile, 64, 64, ie24RGB);
    TIEBitmap g;
    g.SetMinFileSize(0);
    g.Assign(f.get());
    EXPECT_EQ(g.Location(), ieFile);
    EXPECT_EQ(Dir.Files().size(), 2u);
    f->FreeImage(true);
    EXPECT_EQ(Dir.Files().size(), 1u);
  }
  EXPECT_TRUE(Dir.Files().empty());
}

TEST_F(BitmapTest, AlphaChannelAndFullFlag)
{
  auto b = Made(ieMemory, 4, 3, ie24RGB);
  EXPECT_FALSE(b->GetHasAlphaChannel());
  TIEBitmap* a = b->GetAlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetPixelFormat(), ie8g);
  EXPECT_TRUE(a->IsAlphaChannel());
  EXPECT_TRUE(a->Full());
  EXPECT_EQ(b->GetAlpha(3, 2), 255);
  EXPECT_EQ(a->GetAlphaChannel(), nullptr);
  a->RemoveAlphaChannel();
  EXPECT_TRUE(b->GetHasAlphaChannel());
  b->Fill(clWhite);
  EXPECT_TRUE(b->Full());
  b->SetAlpha(1, 1, 254);
  EXPECT_FALSE(a->Full());
  EXPECT_FALSE(b->Full());
  a->SetPixels_ie8(1, 1, 255);
  a->SyncFull();
  EXPECT_TRUE(a->Full());
  b->RemoveAlphaChannel();
  EXPECT_FALSE(b->GetHasAlphaChannel());
  b->SetAlpha(0, 0, 9);
  EXPECT_EQ(b->GetAlphaChannel()->GetPixels_ie8(0, 0), 9);

  // Fill sets Full by the value; FillRect leaves it alone.
  auto g = Made(ieMemory, 5, 5, ie8g);
  g->Fill(255);
  EXPECT_TRUE(g->Full());
  g->FillRect(0, 0, 1, 1, 3);
  EXPECT_TRUE(g->Full());
  g->Fill(254);
  EXPECT_FALSE(g->Full());
  g->FillRect(0, 0, 4, 4, 255);
  EXPECT_FALSE(g->Full());
}

TEST_F(BitmapTest, FillAndGetPixelsPerFormat)
{
  struct Case
  {
    TIEPixelFormat f;
    double value;
    TRGB expected;
    bool full;
  } cases[] = {
      {ie1g, 1, CreateRGB(255, 255, 255), true},
      {ie1g, 0, CreateRGB(0, 0, 0), false},
      {ie8g, 300, CreateRGB(44, 44, 44), false},
      {ie8g, 255.9, CreateRGB(255, 255, 255), true},
      {ie16g, 65535, CreateRGB(255, 255, 255), true},
      {ie16g, 0x1280, CreateRGB(0x12, 0x12, 0x12), false},
      {ie24RGB, double(RGB(1, 2, 3)), CreateRGB(1, 2, 3), false},
      {ie24RGB, clWhite, CreateRGB(255, 255, 255), true},
      {ie32f, 0.5, CreateRGB(127, 127, 127), false},
      {ie32f, 1.0, CreateRGB(255, 255, 255), true},
      {ie48RGB, double(RGB(10, 20, 30)), CreateRGB(10, 20, 30), false},
      {ieCMYK, clWhite, CreateRGB(255, 255, 255), true},
      {ie32f, std::nan(""), CreateRGB(0, 0, 0), false},
  };
  for (TIELocation loc : {ieMemory, ieFile})
    for (const Case& c : cases) {
      auto b = Made(loc, 13, 3, c.f);
      b->Fill(c.value);
      EXPECT_EQ(b->Full(), c.full) << int(c.f) << " " << c.value;
      for (int y = 0; y < 3; ++y)
        for (int x : {0, 6, 12})
          EXPECT_EQ(b->GetPixels(x, y), c.expected) << int(c.f) << " " << c.value << " at " << x << "," << y;
    }
  // ie32f: Fill stores the value, FillRect its whole-number part.
  auto f = Made(ieMemory, 4, 4, ie32f);
  f->Fill(2.75);
  f->FillRect(1, 1, 2, 2, 2.75);
  EXPECT_FLOAT_EQ(f->GetPixels_ie32f(0, 0), 2.75f);
  EXPECT_FLOAT_EQ(f->GetPixels_ie32f(1, 1), 2.0f);
  // ie1g FillRect sets single bits, clipped to the image.
  auto w = Made(ieFile, 20, 3, ie1g);
  w->Fill(0);
  w->FillRect(3, -5, 10, 1, 1);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(w->GetPixels_ie1g(x, 0), x >= 3 && x <= 10) << x;
    EXPECT_FALSE(w->GetPixels_ie1g(x, 2));
  }
  // ie8p reads through the palette.
  auto p = Made(ieMemory, 2, 2, ie8p);
  EXPECT_EQ(p->GetPaletteLen(), 256);
  p->SetPalette(7, CreateRGB(1, 2, 3));
  p->SetPalette(256, CreateRGB(9, 9, 9));
  p->Fill(7);
  EXPECT_EQ(p->GetPixels(1, 1), CreateRGB(1, 2, 3));
}

TEST_F(BitmapTest, PixelAccessorsAndGrayTest)
{
  auto b = Made(ieFile, 8, 8, ie24RGB);
  b->Fill(clWhite);
  b->SetPixels_ie24RGB(3, 4, CreateRGB(1, 2, 3));
  EXPECT_FALSE(b->Full());
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 4), CreateRGB(1, 2, 3));
  EXPECT_EQ(*b->GetPPixels_ie24RGB(3, 4), CreateRGB(1, 2, 3));
  EXPECT_FALSE(b->IsGrayScale());
  b->SetPixels_ie24RGB(3, 4, CreateRGB(9, 9, 9));
  EXPECT_TRUE(b->IsGrayScale());

  auto h = Made(ieMemory, 3, 3, ie48RGB);
  h->Fill(clWhite);
  EXPECT_TRUE(h->Full());
  h->SetPixels_ie48RGB(0, 0, TRGB48{65535, 1, 65535});
  EXPECT_FALSE(h->Full());
  EXPECT_EQ(h->GetPPixels_ie48RGB(0, 0)->g, 1);
  EXPECT_TRUE(h->IsGrayScale()); // only ie8p and ie24RGB are examined

  auto p = Made(ieMemory, 2, 2, ie8p);
  for (int i = 0; i < 256; ++i)
    p->SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
  EXPECT_TRUE(p->IsGrayScale());
  p->SetPalette(200, CreateRGB(1, 2, 2));
  EXPECT_FALSE(p->IsGrayScale());

  auto l = Made(ieMemory, 2, 2, ieCIELab);
  l->SetPixels_ieCIELab(1, 1, TCIELab{255, 0, 0});
  EXPECT_EQ(l->GetPixels(1, 1), CreateRGB(255, 255, 255));
  auto g = Made(ieMemory, 2, 2, ie16g);
  g->SetPixels_ie16g(0, 1, 0xABCD);
  EXPECT_EQ(g->GetPixels_ie16g(0, 1), 0xABCD);
}

TEST_F(BitmapTest, AssignAcrossLocations)
{
  for (TIELocation from : {ieMemory, ieFile, ieTBitmap})
    for (TIELocation to : {ieMemory, ieFile, ieTBitmap}) {
      auto s = Made(from, 17, 9, ie8p);
      WritePattern(*s);
      s->SetPalette(3, CreateRGB(3, 4, 5));
      s->SetAlpha(2, 2, 100);
      s->SetDitherMethod(ieOrdered);
      auto t = Made(to, 3, 3, ie24RGB);
      t->Assign(s.get());
      SCOPED_TRACE(::testing::Message() << int(from) << " -> " << int(to));
      EXPECT_EQ(t->GetWidth(), 17);
      EXPECT_EQ(t->GetPixelFormat(), ie8p);
      EXPECT_TRUE(HasPattern(*t, 17, 9, 1));
      EXPECT_EQ(t->GetPalette(3), CreateRGB(3, 4, 5));
      ASSERT_TRUE(t->GetHasAlphaChannel());
      EXPECT_EQ(t->GetAlpha(2, 2), 100);
      EXPECT_EQ(t->DitherMethod(), ieOrdered);
      // AssignImage keeps the target's alpha channel and clears Full.
      auto u = Made(to, 3, 3, ie8g);
      u->SetAlpha(0, 0, 7);
      u->AssignImage(s.get());
      EXPECT_TRUE(HasPattern(*u, 17, 9, 1));
      EXPECT_EQ(u->GetAlpha(0, 0), 7);
      EXPECT_FALSE(u->Full());
    }
  // Both in files: a file copy, whole.
  auto a = Made(ieFile, 40, 30, ie24RGB);
  WritePattern(*a);
  auto b = Made(ieFile, 1, 1, ie8g);
  b->Assign(a.get());
  EXPECT_EQ(b->Location(), ieFile);
  EXPECT_EQ(b->TempStore()->FileSize(), a->TempStore()->FileSize());
  EXPECT_TRUE(HasPattern(*b, 40, 30, 3));
  EXPECT_FALSE(b->GetHasAlphaChannel());

  // Empty sources: a platform-bitmap target stays, a memory target empties.
  TIEBitmap empty;
  auto tb = Made(ieTBitmap, 5, 5, ie24RGB);
  tb->Assign(&empty);
  EXPECT_EQ(tb->GetWidth(), 5);
  auto mb = Made(ieMemory, 5, 5, ie24RGB);
  mb->Assign(&empty);
  EXPECT_TRUE(mb->IsEmpty());
  // A format a platform bitmap cannot hold is refused there, the target unchanged.
  auto cm = Made(ieMemory, 4, 4, ieCMYK);
  EXPECT_THROW(tb->Assign(cm.get()), Exception);
  EXPECT_EQ(tb->GetWidth(), 5);
}

TEST_F(BitmapTest, PlatformBitmapLocation)
{
  auto f = Made(ieMemory, 4, 4, ie32f);
  f->Fill(0.5);
  try {
    f->SetLocation(ieTBitmap);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ie32f pixel format not allowed when Location=ieTBitmap");
  }
  EXPECT_EQ(f->Location(), ieMemory); // the image survives the refusal
  EXPECT_FLOAT_EQ(f->GetPixels_ie32f(3, 3), 0.5f);
  const char* msgs[] = {"ieCMYK pixel format not allowed when Location=ieTBitmap",
                        "ieRGB48 pixel format not allowed when Location=ieTBitmap",
                        "ieCIELab pixel format not allowed when Location=ieTBitmap"};
  TIEPixelFormat fmts[] = {ieCMYK, ie48RGB, ieCIELab};
  for (int i = 0; i < 3; ++i) {
    TIEBitmap t;
    t.SetLocation(ieTBitmap);
    try {
      t.Allocate(2, 2, fmts[i]);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), msgs[i]);
    }
  }

  // ie16g moves in as ie8g, keeping the high byte.
  auto g = Made(ieFile, 3, 2, ie16g);
  g->Fill(0xAB12);
  g->SetLocation(ieTBitmap);
  EXPECT_EQ(g->GetPixelFormat(), ie8g);
  EXPECT_EQ(g->GetBitCount(), 8);
  EXPECT_EQ(g->GetPixels_ie8(2, 1), 0xAB);
  TIEBitmap d;
  d.SetLocation(ieTBitmap);
  d.Allocate(5, 5, ie16g);
  EXPECT_EQ(d.GetPixelFormat(), ie8g);
  // Rows aligned to 3 bytes: 16-bit rows of 33 bytes, every other one at an odd address.
  auto odd = Made(ieMemory, 16, 3, ie16g);
  odd->SetBitAlignment(24);
  ASSERT_EQ(odd->GetRowLen(), 33);
  odd->Fill(0xCD34);
  odd->SetLocation(ieTBitmap);
  EXPECT_EQ(odd->GetPixelFormat(), ie8g);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(odd->GetPixels_ie8(15, y), 0xCD) << y;

  // Rows come from the platform bitmap; the canvas is its canvas.
  auto c = Made(ieMemory, 6, 4, ie24RGB);
  WritePattern(*c);
  TCanvas* canvas = c->GetCanvas();
  EXPECT_EQ(c->Location(), ieTBitmap);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->Bitmap(), c->GetVclBitmap());
  EXPECT_EQ(c->GetScanLine(2), c->GetVclBitmap()->ScanLine(2));
  EXPECT_TRUE(HasPattern(*c, 6, 4, 3));
  c->SetWidth(3);
  EXPECT_EQ(c->GetVclBitmap()->Width(), 3);
  EXPECT_TRUE(HasPattern(*c, 3, 4, 3));
  c->SetLocation(ieMemory);
  EXPECT_TRUE(HasPattern(*c, 3, 4, 3));

  // A wrapped platform bitmap: changes by its owner show in the queries.
  TBitmap vb;
  vb.SetPixelFormat(pf24bit);
  vb.SetSize(7, 3);
  {
    TIEBitmap w;
    w.EncapsulateTBitmap(&vb, true);
    EXPECT_EQ(w.GetPixelFormat(), ie24RGB);
    EXPECT_EQ(w.GetWidth(), 7);
    vb.SetPixelFormat(pf8bit);
    IESetGrayPalette(&vb);
    EXPECT_EQ(w.GetPixelFormat(), ie8g);
    TRGBQuad q{0, 0, 255, 0};
    vb.SetColorTable(0, 1, &q);
    EXPECT_EQ(w.GetPixelFormat(), ie8p);
    EXPECT_EQ(w.GetPalette(0), CreateRGB(255, 0, 0));
    vb.SetSize(9, 2);
    EXPECT_EQ(w.GetWidth(), 9);
    EXPECT_EQ(w.GetRowLen(), vb.RowBytes());
    // A depth the rows cannot be read in is turned into 24 bits.
    vb.SetPixelFormat(pf16bit);
    EXPECT_EQ(w.GetPixelFormat(), ie24RGB);
    EXPECT_EQ(vb.PixelFormat(), pf24bit);
  }
  EXPECT_EQ(vb.Width(), 9); // the wrapped bitmap stays the caller's
}

TEST_F(BitmapTest, CopyFromPlatformBitmap)
{
  TBitmap b16;
  b16.SetPixelFormat(pf16bit);
  b16.SetSize(2, 2);
  auto* r = static_cast<uint8_t*>(b16.ScanLine(1));
  r[2] = 0xFF;
  r[3] = 0xFF;
  TIEBitmap t;
  t.Assign(&b16);
  EXPECT_EQ(t.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(t.GetPixels_ie24RGB(1, 1), CreateRGB(248, 252, 248));

  TBitmap b8;
  b8.SetPixelFormat(pf8bit);
  b8.SetSize(3, 3);
  IESetGrayPalette(&b8);
  static_cast<uint8_t*>(b8.ScanLine(2))[1] = 77;
  t.Assign(&b8);
  EXPECT_EQ(t.GetPixelFormat(), ie8p);
  EXPECT_EQ(t.GetPalette(77), CreateRGB(77, 77, 77));
  EXPECT_EQ(t.GetPixels_ie8(1, 2), 77);

  TBitmap b4;
  b4.SetPixelFormat(pf4bit);
  b4.SetSize(3, 1);
  static_cast<uint8_t*>(b4.ScanLine(0))[0] = 0x9C;
  TIEBitmap f;
  f.SetMinFileSize(0);
  f.Assign(&b4);
  EXPECT_EQ(f.Location(), ieFile);
  EXPECT_EQ(f.GetPixels_ie8(0, 0), 9);
  EXPECT_EQ(f.GetPixels_ie8(1, 0), 12);
  EXPECT_EQ(f.GetPalette(9), CreateRGB(255, 0, 0));

  // A 1-bit bitmap is read by its colour table: white first inverts the bits, two colours
  // other than black and white give a palette image.
  TBitmap b1;
  b1.SetPixelFormat(pf1bit);
  b1.SetSize(8, 1);
  static_cast<uint8_t*>(b1.ScanLine(0))[0] = 0x0F;
  TRGBQuad whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  b1.SetColorTable(0, 2, whiteFirst);
  for (TIELocation loc : {ieMemory, ieTBitmap}) {
    TIEBitmap m;
    m.SetLocation(loc);
    m.Assign(&b1);
    EXPECT_EQ(m.GetPixelFormat(), ie1g) << loc;
    EXPECT_TRUE(m.GetPixels_ie1g(0, 0)) << loc;  // bit 0: entry 0, white
    EXPECT_FALSE(m.GetPixels_ie1g(7, 0)) << loc; // bit 1: entry 1, black
  }
  TRGBQuad redBlue[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  b1.SetColorTable(0, 2, redBlue);
  TIEBitmap c;
  c.Assign(&b1);
  EXPECT_EQ(c.GetPixelFormat(), ie8p);
  EXPECT_EQ(c.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(c.GetPixels_ie8(7, 0), 1);
  EXPECT_EQ(c.GetPalette(0), CreateRGB(255, 0, 0));
  EXPECT_EQ(c.GetPalette(1), CreateRGB(0, 0, 255));
}

TEST_F(BitmapTest, CopyRectToClipsAndConverts)
{
  for (TIELocation loc : {ieMemory, ieFile}) {
    auto s = Made(loc, 20, 10, ie24RGB);
    WritePattern(*s);
    auto d = Made(loc, 20, 10, ie24RGB);
    d->Fill(0);
    s->CopyRectTo(d.get(), 2, 1, -5, 3, 10, 4);
    // Source columns 7..11 land at destination 0..4 (5 columns fewer).
    EXPECT_EQ(d->GetPixels_ie24RGB(0, 3), s->GetPixels_ie24RGB(7, 1));
    EXPECT_EQ(d->GetPixels_ie24RGB(4, 6), s->GetPixels_ie24RGB(11, 4));
    EXPECT_EQ(d->GetPixels_ie24RGB(5, 3), CreateRGB(0, 0, 0));
    EXPECT_EQ(d->GetPixels_ie24RGB(0, 7), CreateRGB(0, 0, 0));

    // Within one bitmap, overlapping downwards and to the right.
    auto o = Made(loc, 8, 8, ie8g);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        o->SetPixels_ie8(x, y, uint8_t(y * 8 + x));
    o->CopyRectTo(o.get(), 0, 0, 1, 1, 7, 7);
    for (int y = 1; y < 8; ++y)
      for (int x = 1; x < 8; ++x)
        ASSERT_EQ(o->GetPixels_ie8(x, y), (y - 1) * 8 + x - 1);

    auto g = Made(loc, 4, 4, ie8g);
    g->Fill(9);
    d->Fill(0);
    g->CopyRectTo(d.get(), 0, 0, 0, 0, 4, 4); // unsupported pair: nothing
    EXPECT_EQ(d->GetPixels_ie24RGB(0, 0), CreateRGB(0, 0, 0));

    auto bw = Made(loc, 19, 2, ie1g);
    bw->Fill(0);
    for (int x = 0; x < 19; x += 3)
      bw->SetPixels_ie1g(x, 1, true);
    bw->CopyRectTo(d.get(), 0, 1, 0, 0, 19, 1);
    EXPECT_EQ(d->GetPixels_ie24RGB(3, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(d->GetPixels_ie24RGB(4, 0), CreateRGB(0, 0, 0));
    // Bit runs at any offset.
    auto bw2 = Made(loc, 40, 1, ie1g);
    bw2->Fill(0);
    bw->CopyRectTo(bw2.get(), 1, 1, 5, 0, 18, 1);
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(bw2->GetPixels_ie1g(x, 0), x >= 5 && x < 23 && (x - 4) % 3 == 0) << x;
  }
  // Offsets and sizes at the int limits clip without overflowing (UBSan stops on one).
  auto a = Made(ieMemory, 8, 8, ie8g);
  auto b = Made(ieMemory, 8, 8, ie8g);
  a->Fill(7);
  b->Fill(0);
  for (auto [sx, dx, w] : {std::tuple{INT_MAX, INT_MIN, INT_MAX}, std::tuple{0, INT_MIN, INT_MIN},
                           std::tuple{INT_MIN, INT_MIN + 1, INT_MAX}, std::tuple{0, -7, INT_MAX}})
    a->CopyRectTo(b.get(), sx, sx, dx, dx, w, w);
  EXPECT_EQ(b->GetPixels_ie8(0, 0), 7); // the last case copies the corner pixel
  EXPECT_EQ(b->GetPixels_ie8(1, 1), 0);
}

TEST_F(BitmapTest, ResizeAndMoveRegion)
{
  for (TIELocation loc : {ieMemory, ieFile, ieTBitmap}) {
    SCOPED_TRACE(int(loc));
    auto b = Made(loc, 100, 50, ie24RGB);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x)
        b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), 1));
    b->GetAlphaChannel()->Fill(200);
    b->Resize(120, 60, RGB(9, 9, 9), 0, iehCenter, ievBottom);
    ASSERT_EQ(b->GetWidth(), 120);
    ASSERT_EQ(b->GetHeight(), 60);
    EXPECT_EQ(b->GetPixels_ie24RGB(10, 10), CreateRGB(0, 0, 1));
    EXPECT_EQ(b->GetPixels_ie24RGB(109, 59), CreateRGB(99, 49, 1));
    EXPECT_EQ(b->GetPixels_ie24RGB(9, 30), CreateRGB(9, 9, 9));
    EXPECT_EQ(b->GetPixels_ie24RGB(110, 30), CreateRGB(9, 9, 9));
    EXPECT_EQ(b->GetPixels_ie24RGB(50, 9), CreateRGB(9, 9, 9));
    EXPECT_EQ(b->GetAlpha(10, 10), 200);
    EXPECT_EQ(b->GetAlpha(5, 5), 0);
    EXPECT_EQ(b->GetAlphaChannel()->GetWidth(), 120);

    auto c = Made(loc, 100, 50, ie24RGB);
    for (int x = 0; x < 100; ++x)
      c->SetPixels_ie24RGB(x, 7, CreateRGB(uint8_t(x), 0, 0));
    c->Resize(60, 50, 0, 0, iehRight, ievTop);
    EXPECT_EQ(c->GetPixels_ie24RGB(0, 7), CreateRGB(40, 0, 0));
    EXPECT_EQ(c->GetPixels_ie24RGB(59, 7), CreateRGB(99, 0, 0));

    auto m = Made(loc, 10, 10, ie8g);
    m->Fill(1);
    m->FillRect(0, 0, 1, 1, 5);
    m->MoveRegion(0, 0, 1, 1, 8, 8, 0);
    EXPECT_EQ(m->GetPixels_ie8(0, 0), 0);
    EXPECT_EQ(m->GetPixels_ie8(9, 9), 5);
    EXPECT_EQ(m->GetPixels_ie8(5, 5), 1);
    m->MoveRegion(-3, -3, 100, 100, 1, 0, 7); // clipped to the image
    EXPECT_EQ(m->GetPixels_ie8(0, 0), 7);
    EXPECT_EQ(m->GetPixels_ie8(1, 0), 0);
  }
}

TEST_F(BitmapTest, SetWidthHeightKeepOverlapAndPalette)
{
  for (TIELocation loc : {ieMemory, ieFile}) {
    auto b = Made(loc, 9, 6, ie8p);
    WritePattern(*b);
    b->SetPalette(5, CreateRGB(5, 6, 7));
    b->SetAlpha(8, 5, 3);
    b->SetWidth(4);
    b->SetHeight(8);
    EXPECT_TRUE(HasPattern(*b, 4, 6, 1));
    EXPECT_EQ(b->GetPalette(5), CreateRGB(5, 6, 7));
    EXPECT_EQ(b->GetAlphaChannel()->GetHeight(), 8);
    b->SetWidth(9);
    EXPECT_EQ(b->GetAlpha(3, 5), 255);
  }
  TIEBitmap e;
  e.SetHeight(5); // no format: only the value changes
  EXPECT_EQ(e.GetHeight(), 5);
  EXPECT_TRUE(e.IsEmpty());
}

// A dimension set to 0 and then another one raised: nothing may walk the old block with the old
// row length (ASan reads past it otherwise).
TEST_F(BitmapTest, ZeroDimensionDropsThePixels)
{
  for (TIELocation loc : {ieMemory, ieFile}) {
    for (bool widthFirst : {true, false}) {
      auto b = Made(loc, 40, 30, ie24RGB);
      b->Fill(100);
      b->GetAlphaChannel();
      if (widthFirst) {
        b->SetWidth(0);
        EXPECT_EQ(b->GetRowLen(), 0);
        b->SetHeight(300);
      } else {
        b->SetHeight(0);
        b->SetWidth(400);
      }
      EXPECT_EQ(b->GetBitCount(), 24);
      EXPECT_TRUE(b->GetHasAlphaChannel());
      TMemoryStream dump;
      b->SaveRAWToBufferOrStream(nullptr, &dump);
      EXPECT_EQ(b->CalcRAWSize(), dump.Size());
      EXPECT_LT(dump.Size(), 1000);
      b->SyncFull();
      // Back to both dimensions positive: a fresh block of the new size.
      b->SetWidth(widthFirst ? 50 : 400);
      b->SetHeight(widthFirst ? 300 : 60);
      b->Fill(64);
      EXPECT_EQ(b->GetPixels_ie24RGB(b->GetWidth() - 1, b->GetHeight() - 1).r, 64);
    }
  }
  TIEBitmap p;
  p.Allocate(8, 8, ie8p);
  p.SetPalette(3, CreateRGB(1, 2, 3));
  p.SetWidth(0);
  p.SetWidth(8);
  EXPECT_EQ(p.GetPalette(3), CreateRGB(1, 2, 3));
}

TEST_F(BitmapTest, SwitchToAndEncapsulateMemory)
{
  auto a = Made(ieFile, 10, 10, ie8g);
  WritePattern(*a);
  a->SetAlpha(1, 1, 5);
  TIEBitmap b;
  a->SwitchTo(&b);
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_FALSE(a->GetHasAlphaChannel());
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_TRUE(HasPattern(b, 10, 10, 1));
  EXPECT_EQ(b.GetAlpha(1, 1), 5);
  EXPECT_EQ(Dir.Files().size(), 1u);

  std::vector<uint8_t> mem(8 * 4, 0);
  mem[0] = 42; // first byte of the bottom row
  {
    TIEBitmap w;
    w.EncapsulateMemory(mem.data(), 8, 4, ie8g, true);
    EXPECT_EQ(w.Location(), ieMemory);
    EXPECT_EQ(w.GetPixels_ie8(0, 3), 42);
    w.SetPixels_ie8(7, 0, 9);
  }
  EXPECT_EQ(mem[3 * 8 + 7], 9); // the caller's block, not freed
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a row address used after the next GetScanLine of a file-located image
// is reported, so kernels that hold two rows of one bitmap show up in tests.
TEST_F(BitmapTest, StaleFileRowIsCaughtUnderAddressSanitizer)
{
  auto f = Made(ieFile, 64, 4, ie8g);
  auto* r0 = static_cast<volatile uint8_t*>(f->GetScanLine(0));
  f->GetScanLine(1);
  EXPECT_DEATH(r0[3] = 1, "use-after-poison");
}
#endif

TEST_F(BitmapTest, AllocateOfTheSameByteCountKeepsTheBlock)
{
  auto b = Made(ieMemory, 12, 5, ie8p);
  void* block = b->PixelBlock();
  b->SetAlpha(0, 0, 3);
  b->Allocate(4, 5, ie24RGB); // 12 bytes a row, 5 rows: the same 60 bytes
  EXPECT_EQ(b->PixelBlock(), block);
  EXPECT_EQ(b->GetPixelFormat(), ie24RGB);
  EXPECT_EQ(b->GetPaletteLen(), 0);
  EXPECT_FALSE(b->GetHasAlphaChannel());
  b->Allocate(6, 5, ie8p); // a different size takes a new block
  EXPECT_EQ(b->GetPaletteLen(), 256);
  EXPECT_EQ(b->GetRowLen(), 8);
}
