// The bitmap under calls in unusual orders: copies from itself, rows or a canvas held while the
// image is resized, freed or converted, sizes at the int limits, and every pixel format converted
// to every other on images of one pixel and of none. Run under AddressSanitizer.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "tempdir.h"

namespace {
const TIELocation kLocations[] = {ieMemory, ieFile, ieTBitmap};

std::unique_ptr<TIEBitmap> MadePatterned(TIELocation loc, int w, int h, TIEPixelFormat f)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(loc == ieFile ? 0 : 1 << 30);
  b->SetLocation(loc);
  b->Allocate(w, h, f);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < (w * b->GetBitCount() + 7) / 8; ++x)
      r[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return b;
}

// Every row of the visible width, read through the public accessor.
std::vector<uint8_t> Rows(TIEBitmap& b)
{
  std::vector<uint8_t> out;
  const int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), r, r + bytes);
  }
  return out;
}

class BitmapCallOrders : public ::testing::Test
{
protected:
  TPrivateTempDir Dir;
};
} // namespace

// Copying an image onto itself changes nothing, in every location and with an alpha channel.
TEST_F(BitmapCallOrders, CopiesFromItselfKeepTheImage)
{
  for (TIELocation loc : kLocations) {
    SCOPED_TRACE(loc);
    auto b = MadePatterned(loc, 7, 5, ie24RGB);
    b->GetAlphaChannel()->Fill(77);
    b->Assign(b.get());
    b->AssignImage(b.get());
    b->TakeImage(b.get());
    EXPECT_FALSE(b->TakeImageFrom(b.get()));
    b->CopyAndConvertFormat(b.get());
    b->CopyRectTo(b.get(), 0, 0, 0, 0, 7, 5);
    b->CopyRectTo(b.get(), 0, 0, 2, 1, 7, 5); // overlapping: moves within itself
    EXPECT_EQ(b->GetWidth(), 7);
    EXPECT_EQ(b->GetHeight(), 5);
    EXPECT_TRUE(b->GetHasAlphaChannel());
    EXPECT_EQ(b->GetAlpha(3, 3), 77);
    auto c = MadePatterned(loc, 7, 5, ie24RGB);
    c->CopyRectTo(b.get(), 0, 0, 0, 0, 7, 5);
    b->Assign(b->GetAlphaChannel()); // an image made from its own alpha channel
    EXPECT_EQ(b->GetPixelFormat(), ie8g);
    EXPECT_EQ(b->GetPixels_ie8(3, 3), 77);
  }
}

// A held row (GetRow) or a held canvas while the image is resized, converted, moved, freed or
// re-allocated: the held canvas stays the image's, a released row is not written into the new
// image, and nothing freed is touched.
TEST_F(BitmapCallOrders, HeldRowsAndCanvasSurviveChangesOfTheImage)
{
  struct TChange
  {
    const char* Name;
    std::function<void(TIEBitmap&)> Run;
    bool KeepsPixels; // pixel (0, 2) keeps its colour
  };
  const TChange changes[] = {
      {"resized", [](TIEBitmap& b) { b.Allocate(40, 30, b.GetPixelFormat()); }, false},
      {"width", [](TIEBitmap& b) { b.SetWidth(3); }, true},
      {"height to 0 and back",
       [](TIEBitmap& b) {
         b.SetHeight(0);
         b.SetHeight(4);
       },
       false},
      {"converted", [](TIEBitmap& b) { b.ConvertToPixelFormat(ie48RGB); }, true},
      {"freed", [](TIEBitmap& b) { b.FreeImage(true); }, false},
      {"moved to memory", [](TIEBitmap& b) { b.SetLocation(ieMemory); }, true},
      {"assigned",
       [](TIEBitmap& b) {
         TIEBitmap o(3, 3, ie24RGB);
         o.Fill(0x123456);
         b.Assign(&o);
       },
       false},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Name);
    for (TIELocation loc : {ieMemory, ieFile}) {
      auto b = MadePatterned(loc, 9, 6, ie24RGB);
      // Written through a held row before the change: the change keeps what was written.
      auto* held = static_cast<uint8_t*>(b->GetRow(2));
      held[0] = 10, held[1] = 20, held[2] = 30;
      b->GetRow(4);
      c.Run(*b);
      if (c.KeepsPixels) {
        const TRGB p = b->GetPixels(0, 2);
        EXPECT_EQ(p.b, 10);
        EXPECT_EQ(p.g, 20);
        EXPECT_EQ(p.r, 30);
      }
      b->FreeRow(2);
      b->FreeRow(4);
      b->FreeAllMaps();
      Rows(*b);
    }
    // A canvas asked for before the change still draws on the image afterwards.
    auto t = MadePatterned(ieTBitmap, 9, 6, ie24RGB);
    TCanvas* canvas = t->GetCanvas();
    try {
      c.Run(*t);
    } catch (const Exception&) {
      // A format a platform bitmap cannot hold is refused.
    }
    if (t->Location() == ieTBitmap && t->GetWidth() > 0 && t->GetHeight() > 0) {
      EXPECT_EQ(canvas, t->GetCanvas());
      canvas->SetPixels(0, 0, 0x00FF00);
      EXPECT_EQ(t->GetPixels(0, 0).g, 255);
    }
    Rows(*t);
  }
}

// Sizes at the ends of int, and rows whose bit count overflows: refused with the image kept. A
// tall image whose row fits is legal however many gigabytes it holds (its byte size is a 64-bit
// count), so heights past a few rows are asked only with a width that is refused or empty.
TEST_F(BitmapCallOrders, SizesAtTheIntLimits)
{
  const std::pair<int, int> sizes[] = {{INT_MAX, INT_MAX}, {INT_MAX, 1}, {1 << 29, 3}, {INT_MIN, 1},
                                       {1, INT_MIN},       {-1, -1},     {0, INT_MAX}, {INT_MAX, 0}};
  // ie1g is left out: a 1-bit image INT_MAX wide is a legal 256 MB, too slow to fill here.
  for (TIELocation loc : kLocations)
    for (int f = ie8p; f < IEPixelFormatCount; ++f)
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(loc) + " format " + std::to_string(f) + " " + std::to_string(w) + " x " +
                     std::to_string(h));
        auto b = MadePatterned(loc, 4, 3, ie24RGB);
        const std::vector<uint8_t> before = Rows(*b);
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { b->Allocate(w, h, TIEPixelFormat(f)); }, [&] { b->SetWidth(w); },
                 [&] {
                   if (h <= 3) b->SetHeight(h);
                 },
                 [&] { b->Resize(w, h, 0, 255, iehCenter, ievCenter); }}) {
          try {
            call();
          } catch (const Exception&) {
            EXPECT_EQ(Rows(*b), before);
            continue;
          }
          // Accepted: a size the image can hold.
          EXPECT_GE(b->GetWidth(), 0);
          EXPECT_GE(b->GetHeight(), 0);
          EXPECT_LE(int64_t(b->GetRowLen()) * b->GetHeight(), INT32_MAX);
          b = MadePatterned(loc, 4, 3, ie24RGB);
        }
      }
  TIEBitmap e;
  EXPECT_THROW(e.Allocate(INT_MAX, INT_MAX, ie8g), EInvalidOperation);
  // 2^59 bytes: its row fits, but neither a file nor memory can hold it.
  EXPECT_THROW(e.Allocate(INT_MAX, INT_MAX, ie1g), EOutOfMemory);
  EXPECT_TRUE(e.IsEmpty());
  // A resize to it is refused before its first step (the width alone is 256 MB a row): the
  // image stays whole.
  auto r = MadePatterned(ieMemory, 4, 3, ie1g);
  const std::vector<uint8_t> kept = Rows(*r);
  EXPECT_THROW(r->Resize(INT_MAX, INT_MAX, 0, 255, iehLeft, ievTop), EOutOfMemory);
  EXPECT_EQ(r->GetWidth(), 4);
  EXPECT_EQ(Rows(*r), kept);
  EXPECT_THROW(e.ConvertToPixelFormat(TIEPixelFormat(200)), EInvalidOperation);
}

// Every format to every other (and back to the first) on 1 x 1, 0 x 1, 1 x 0 and 0 x 0 images,
// in memory and in a file: the size is kept and every row can be read.
TEST_F(BitmapCallOrders, EveryFormatToEveryOtherOnTinyImages)
{
  const std::pair<int, int> sizes[] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}, {3, 2}};
  for (TIELocation loc : {ieMemory, ieFile})
    for (auto [w, h] : sizes)
      for (int from = ie1g; from < IEPixelFormatCount; ++from)
        for (int to = ie1g; to < IEPixelFormatCount; ++to) {
          SCOPED_TRACE(std::to_string(loc) + " " + std::to_string(w) + " x " + std::to_string(h) + " from " +
                       std::to_string(from) + " to " + std::to_string(to));
          auto b = MadePatterned(loc, w, h, TIEPixelFormat(from));
          const bool pixels = w > 0 && h > 0;
          if (pixels) b->GetAlphaChannel()->Fill(200);
          b->ConvertToPixelFormat(TIEPixelFormat(to));
          EXPECT_EQ(b->GetPixelFormat(), to);
          EXPECT_EQ(b->GetWidth(), w);
          EXPECT_EQ(b->GetHeight(), h);
          if (pixels) {
            EXPECT_TRUE(b->GetHasAlphaChannel());
            EXPECT_EQ(b->GetAlpha(0, 0), 200);
            b->GetPixels(0, 0);
          }
          Rows(*b);
          TIEBitmap copy(w, h, TIEPixelFormat(from));
          copy.CopyAndConvertFormat(b.get());
          EXPECT_EQ(copy.GetPixelFormat(), from);
          EXPECT_EQ(copy.GetHasAlphaChannel(), w * h != 0); // taken over from the source
          Rows(copy);
          b->ConvertToPixelFormat(TIEPixelFormat(from));
          Rows(*b);
        }
}

// An image replaced by one of another size keeps its alpha channel at the new size: what
// overlaps stays, the rest is opaque (it was left at the old size, and read past its rows).
// The ways: AssignImage, TakeImage, and a platform bitmap's image taken by a bitmap kept in one.
TEST_F(BitmapCallOrders, AKeptAlphaChannelFollowsTheNewSize)
{
  for (TIELocation loc : kLocations)
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::to_string(loc) + " way " + std::to_string(way));
      auto b = MadePatterned(loc, 3, 2, ie24RGB);
      b->GetAlphaChannel()->Fill(40);
      auto src = MadePatterned(ieMemory, 5, 4, way == 2 ? ie24RGB : ie8g);
      TBitmap platform;
      if (way == 2) {
        // A platform bitmap's image: a bitmap located in one takes it with its alpha channel.
        if (loc != ieTBitmap) continue;
        src->CopyToTBitmap(&platform);
        b->CopyFromTBitmap(&platform);
      } else if (way)
        b->TakeImage(src.get());
      else
        b->AssignImage(src.get());
      ASSERT_EQ(b->GetWidth(), 5);
      TIEBitmap* a = b->GetAlphaChannel();
      ASSERT_EQ(a->GetWidth(), 5);
      ASSERT_EQ(a->GetHeight(), 4);
      EXPECT_EQ(b->GetAlpha(2, 1), 40);
      EXPECT_EQ(b->GetAlpha(4, 3), 255);
    }
}

// Rectangles with corners at the ends of the int range: region moves and drawing into a canvas
// clip what lies on the image and draw the rest nowhere.
TEST_F(BitmapCallOrders, RectanglesWithFarCornersAreClipped)
{
  for (TIELocation loc : kLocations) {
    SCOPED_TRACE(loc);
    auto b = MadePatterned(loc, 6, 4, ie24RGB);
    const std::vector<uint8_t> before = Rows(*b);
    b->MoveRegion(INT_MAX - 1, 0, -64, 3, 0, 0, 0); // empty: nothing moves
    EXPECT_EQ(Rows(*b), before);
    b->MoveRegion(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1, 0, 0); // the whole image, one right
    EXPECT_EQ(b->GetPixels(1, 0).r, before[2]);
    TBitmap t;
    t.Recreate(8, 8, pf24bit);
    b->DrawToCanvas(t.Canvas(), -26, INT_MAX);
    b->DrawToCanvas(t.Canvas(), INT_MIN, 0);
    t.Canvas()->FillRect(Rect(-64, 0, INT_MAX - 1, 2));
    EXPECT_EQ(t.Canvas()->Pixels(7, 1), t.Canvas()->Brush()->Color());
  }
}
