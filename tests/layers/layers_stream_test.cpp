// The layers stream: round trips in the raw form and in file formats, older versions, hostile
// streams; and the layer merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../view/view_fixture.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblend.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iezlib.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/ielayermerge.h"
#include "imaging/view/ielayersstream.h"
#include "imaging/view/vavevod.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "tests/selection/selection_fixture.h"

namespace {
// A deterministic picture: every pixel a function of its place and a seed.
void Paint(TIEBitmap* b, int w, int h, int seed, TIEPixelFormat pf = ie24RGB)
{
  b->Allocate(w, h, pf);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    const int n = pf == ie24RGB ? w * 3 : pf == ie8g ? w : (w + 7) / 8;
    for (int x = 0; x < n; ++x)
      row[x] = static_cast<uint8_t>(x * 7 + y * 13 + seed * 31);
  }
}

bool SamePixels(TIEBitmap* a, TIEBitmap* b)
{
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() ||
      a->GetPixelFormat() != b->GetPixelFormat())
    return false;
  const int n = a->GetRowLen();
  for (int y = 0; y < a->GetHeight(); ++y) {
    std::vector<uint8_t> ra(static_cast<uint8_t*>(a->GetScanLine(y)),
                            static_cast<uint8_t*>(a->GetScanLine(y)) + n);
    if (std::memcmp(ra.data(), b->GetScanLine(y), static_cast<size_t>(n)) != 0) return false;
  }
  return true;
}

class LayersFixture : public ::testing::Test
{
protected:
  void SetUp() override { view = PlaceTestView(form, 200, 150); }
  // Three layers: the image, a named one with user data and alpha, and its gray mask.
  void BuildThree()
  {
    Paint(view->Layers(0)->Bitmap(), 40, 30, 1);
    view->LayersAdd();
    TIELayer* l = view->Layers(1);
    Paint(l->Bitmap(), 20, 10, 2);
    TIEBitmap* a = l->Bitmap()->GetAlphaChannel();
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x)
        static_cast<uint8_t*>(a->GetScanLine(y))[x] = static_cast<uint8_t>(x * 12);
    a->SetFull(false);
    l->PosX = -5;
    l->PosY = 7;
    l->Transparency = 200;
    l->Name = "Ünder – the top";
    l->UserData = std::malloc(5);
    std::memcpy(l->UserData, "abcde", 5);
    l->UserDataLen = 5;
    l->Operation = ielMul;
    l->Width = 30;
    l->Magnification.Rate = 3.5;
    l->ResampleFilter = rfLanczos3;
    l->UseResampleFilter = true;
    l->DrawOuter = true;
    view->LayersAdd();
    TIELayer* m = view->Layers(2);
    Paint(m->Bitmap(), 20, 10, 3, ie8g);
    m->IsMask = true;
    m->Selectable = false;
  }
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = nullptr;
};
} // namespace

TEST_F(LayersFixture, RawRoundTripKeepsEveryLayerSettingAndPixel)
{
  BuildThree();
  TMemoryStream s;
  view->LayersSaveToStream(&s, -1);
  // A second view reads it back.
  std::unique_ptr<TCustomControl> form2;
  TVavevOdView* other = PlaceTestView(form2, 100, 100);
  s.SetPosition(0);
  other->LayersAdd();
  TIEBitmap* image = other->Layers(0)->Bitmap();
  ASSERT_TRUE(other->LayersLoadFromStream(&s));
  ASSERT_EQ(other->LayersCount(), 3);
  // The image keeps its bitmap object (components and a navigator hold on to it).
  EXPECT_EQ(other->Layers(0)->Bitmap(), image);
  for (int i = 0; i < 3; ++i) {
    TIELayer* a = view->Layers(i);
    TIELayer* b = other->Layers(i);
    SCOPED_TRACE(i);
    EXPECT_TRUE(SamePixels(a->Bitmap(), b->Bitmap()));
    EXPECT_EQ(a->Bitmap()->GetHasAlphaChannel(), b->Bitmap()->GetHasAlphaChannel());
    if (a->Bitmap()->GetHasAlphaChannel()) {
      EXPECT_TRUE(SamePixels(a->Bitmap()->GetAlphaChannel(), b->Bitmap()->GetAlphaChannel()));
    }
    EXPECT_EQ(a->PosX, b->PosX);
    EXPECT_EQ(a->PosY, b->PosY);
    EXPECT_EQ(a->Transparency, b->Transparency);
    EXPECT_EQ(a->Name, b->Name);
    EXPECT_EQ(a->IsMask, b->IsMask);
    EXPECT_EQ(a->Selectable, b->Selectable);
    EXPECT_EQ(a->Operation, b->Operation);
    EXPECT_EQ(a->Width, b->Width);
    EXPECT_EQ(a->Magnification.Rate, b->Magnification.Rate);
    EXPECT_EQ(a->ResampleFilter, b->ResampleFilter);
    EXPECT_EQ(a->UseResampleFilter, b->UseResampleFilter);
    EXPECT_EQ(a->DrawOuter, b->DrawOuter);
    EXPECT_EQ(a->VisibleBox, b->VisibleBox);
    EXPECT_EQ(a->Locked, b->Locked);
    ASSERT_EQ(a->UserDataLen, b->UserDataLen);
    if (a->UserDataLen > 0) {
      EXPECT_EQ(std::memcmp(a->UserData, b->UserData, 5), 0);
    }
  }
  // The last layer that can be current is: the mask cannot, so its layer is.
  EXPECT_EQ(other->LayersCurrent(), 1);
  // A stream of no layers removes the layers above the image and keeps the image.
  TMemoryStream empty;
  empty.WriteBuffer("VAVEVODLAYERS", 13);
  for (int32_t v : {6, -1, 0})
    IEWriteInt32LE(&empty, v);
  empty.SetPosition(0);
  ASSERT_TRUE(other->LayersLoadFromStream(&empty));
  EXPECT_EQ(other->LayersCount(), 1);
  EXPECT_TRUE(SamePixels(other->Layers(0)->Bitmap(), view->Layers(0)->Bitmap()));
}

// A display size the caller set, however absurd, is part of the layer: what was saved reads back
// (a negative one was written, then refused as damage, and the whole file with it).
TEST_F(LayersFixture, ANegativeDisplaySizeReadsBackAsItWasWritten)
{
  BuildThree();
  view->Layers(1)->Width = -64;
  view->Layers(2)->Height = INT32_MIN;
  TMemoryStream s;
  view->LayersSaveToStream(&s, -1);
  std::unique_ptr<TCustomControl> form2;
  TVavevOdView* other = PlaceTestView(form2, 100, 100);
  s.SetPosition(0);
  ASSERT_TRUE(other->LayersLoadFromStream(&s));
  ASSERT_EQ(other->LayersCount(), 3);
  EXPECT_EQ(other->Layers(1)->Width, -64);
  EXPECT_EQ(other->Layers(2)->Height, INT32_MIN);
  EXPECT_TRUE(SamePixels(view->Layers(1)->Bitmap(), other->Layers(1)->Bitmap()));
}

// Any magnification rate a caller gives a layer is written and read back: a rate below 1 (or not
// a number) shows no magnifier, a huge one a magnifier of no area, and the saved stack is not lost.
TEST_F(LayersFixture, AnyMagnificationRateReadsBackAsItWasWritten)
{
  BuildThree();
  for (const double rate : {-1.25, 0.0, 0.5, 1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    view->Layers(1)->Magnification.Enabled = true;
    view->Layers(1)->Magnification.Rate = rate;
    TMemoryStream s;
    view->LayersSaveToStream(&s, -1);
    std::unique_ptr<TCustomControl> form2;
    TVavevOdView* other = PlaceTestView(form2, 100, 100);
    s.SetPosition(0);
    ASSERT_TRUE(other->LayersLoadFromStream(&s)) << rate;
    ASSERT_EQ(other->LayersCount(), 3);
    const double back = other->Layers(1)->Magnification.Rate;
    EXPECT_TRUE(back == rate || (std::isnan(rate) && std::isnan(back))) << rate << " read back as " << back;
  }
}

// An image of no rows but some width (or the reverse) is a size the raw form stores. A view whose
// image is a platform bitmap read it back as 0 x 0 (the platform bitmap it was then given had no
// size), and over an image of another size kept that image instead.
TEST_F(LayersFixture, AnImageOfNoPixelsInAPlatformBitmapReadsBackWithItsSize)
{
  view->SetLegacyBitmap(true);
  struct TCase
  {
    int W, H;
    bool OverAnother;
  };
  for (const TCase c : {TCase{54, 0, false}, TCase{0, 7, false}, TCase{54, 0, true}, TCase{0, 7, true}}) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) +
                 (c.OverAnother ? ", over a 30 x 20 image" : ""));
    view->GetIEBitmap()->Allocate(c.W, c.H, ie24RGB);
    view->Update();
    ASSERT_EQ(view->GetIEBitmap()->Location(), ieTBitmap);
    ASSERT_EQ(view->GetIEBitmap()->GetWidth(), c.W);
    TMemoryStream s;
    view->LayersSaveToStream(&s, -1);
    if (c.OverAnother) {
      Paint(view->GetIEBitmap(), 30, 20, 4);
      view->Update();
    }
    s.SetPosition(0);
    ASSERT_TRUE(view->LayersLoadFromStream(&s));
    TIEBitmap* b = view->GetIEBitmap();
    EXPECT_EQ(b->GetWidth(), c.W);
    EXPECT_EQ(b->GetHeight(), c.H);
    // The view's platform bitmap is the image's, of the same size.
    ASSERT_NE(view->GetFBitmap(), nullptr);
    EXPECT_EQ(view->GetFBitmap()->Width(), c.W);
    EXPECT_EQ(view->GetFBitmap()->Height(), c.H);
  }
}

TEST_F(LayersFixture, RecordLayoutOfOnePlainLayer)
{
  Paint(view->Layers(0)->Bitmap(), 4, 3, 5);
  TMemoryStream s;
  view->LayersSaveToStream(&s, -1);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 13), "VAVEVODLAYERS");
  EXPECT_EQ(IEGetInt32LE(p + 13), 6);
  EXPECT_EQ(IEGetInt32LE(p + 17), -1);
  EXPECT_EQ(IEGetInt32LE(p + 21), 1);
  // 25 header bytes, a 49-byte record, its 8-byte offset pointing just past itself.
  EXPECT_EQ(IEGetInt32LE(p + 25 + 49), 82);
  EXPECT_EQ(IEGetInt32LE(p + 25 + 53), 0);
  const int32_t len = IEGetInt32LE(p + 82);
  EXPECT_EQ(s.Size(), 86 + len);
  // The image is a deflated raw dump that any zlib reads.
  TReadOnlyMemoryStream packed(p + 86, len);
  TZDecompressionStream z(&packed);
  char magic[12];
  ASSERT_EQ(z.Read(magic, 12), 12);
  EXPECT_EQ(std::string(magic, 12), "TIEBITMAPRAW");
}

TEST_F(LayersFixture, FileFormatsStoreEachLayerThroughTheCodecAndTiffBecomesPng)
{
  BuildThree();
  for (int format : {1, 8, 5}) {
    SCOPED_TRACE(format);
    TMemoryStream s;
    // Asynchronous saving must not leave the stream to a worker.
    view->GetVavevOdIO()->AsyncMode = true;
    view->LayersSaveToStream(&s, format);
    view->GetVavevOdIO()->AsyncMode = false;
    EXPECT_EQ(IEGetInt32LE(static_cast<const uint8_t*>(s.Memory()) + 17), format == 1 ? 8 : format);
    std::unique_ptr<TCustomControl> form2;
    TVavevOdView* other = PlaceTestView(form2, 100, 100);
    s.SetPosition(0);
    ASSERT_TRUE(other->LayersLoadFromStream(&s));
    ASSERT_EQ(other->LayersCount(), 3);
    EXPECT_TRUE(SamePixels(view->Layers(0)->Bitmap(), other->Layers(0)->Bitmap()));
    // The mask keeps its gray format through a format that stores it so.
    if (format == 8) {
      EXPECT_TRUE(SamePixels(view->Layers(2)->Bitmap(), other->Layers(2)->Bitmap()));
    }
    EXPECT_EQ(other->Layers(1)->Name, view->Layers(1)->Name);
  }
}

TEST_F(LayersFixture, SavingKeepsTheCurrentLayerAndSavesLayersThatCannotBeSelected)
{
  BuildThree();
  view->SetLayersCurrent(1);
  TMemoryStream s;
  view->LayersSaveToStream(&s, 8);
  EXPECT_EQ(view->LayersCurrent(), 1);
  EXPECT_EQ(view->GetIEBitmap(), view->Layers(1)->Bitmap());
  std::unique_ptr<TCustomControl> form2;
  TVavevOdView* other = PlaceTestView(form2, 100, 100);
  s.SetPosition(0);
  ASSERT_TRUE(other->LayersLoadFromStream(&s));
  // The unselectable mask layer was saved, not the layer below it.
  EXPECT_EQ(other->Layers(2)->Bitmap()->GetWidth(), 20);
  EXPECT_TRUE(SamePixels(view->Layers(2)->Bitmap(), other->Layers(2)->Bitmap()));
}

namespace {
// A stream of the given version holding one 2 x 1 layer in the raw form.
std::vector<uint8_t> OldStream(int Version, TIEBitmap* Image)
{
  TMemoryStream s;
  s.WriteBuffer("VAVEVODLAYERS", 13);
  IEWriteInt32LE(&s, Version);
  IEWriteInt32LE(&s, -1);
  IEWriteInt32LE(&s, 1);
  const uint8_t head[] = {1, 0};
  s.WriteBuffer(head, 2);
  IEWriteInt32LE(&s, 128); // Transparency
  IEWriteInt32LE(&s, 3);   // PosX
  IEWriteInt32LE(&s, 4);   // PosY
  const uint8_t flags[] = {0, 1, 0};
  s.WriteBuffer(flags, 3);
  const double rate = 2.0;
  s.WriteBuffer(&rate, 8);
  uint8_t style = 0;
  s.WriteBuffer(&style, 1);
  if (Version >= 3) s.WriteBuffer(&style, 1);
  uint8_t op = 0;
  s.WriteBuffer(&op, 1);
  IEWriteInt32LE(&s, 0);
  IEWriteInt32LE(&s, 0);
  if (Version >= 3) {
    const uint8_t f[] = {0, 0};
    s.WriteBuffer(f, 2);
    IEWriteInt32LE(&s, 2);
    s.WriteBuffer("ab", 2);
    IEWriteInt32LE(&s, 0);
    s.WriteBuffer(&op, 1);
  }
  if (Version >= 4) s.WriteBuffer(&op, 1);  // Selectable false
  if (Version >= 6) s.WriteBuffer(head, 1); // DrawOuter true
  const int64_t off = s.Position() + 8;
  s.WriteBuffer(&off, 8);
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed);
    Image->SaveRAWToBufferOrStream(nullptr, &z);
    z.Finish();
  }
  IEWriteInt32LE(&s, static_cast<int32_t>(packed.Size()));
  s.WriteBuffer(packed.Memory(), packed.Size());
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}
} // namespace

TEST_F(LayersFixture, EveryOlderVersionLoadsAndLeavesTheFieldsItLacks)
{
  TIEBitmap img;
  Paint(&img, 2, 1, 9);
  for (int version : {1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(version);
    view->Layers(0)->Name = "kept";
    view->Layers(0)->DrawOuter = false;
    auto bytes = OldStream(version, &img);
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(view->LayersLoadFromStream(&s));
    TIELayer* l = view->Layers(0);
    EXPECT_TRUE(SamePixels(l->Bitmap(), &img));
    EXPECT_EQ(l->Transparency, 128);
    EXPECT_EQ(l->PosX, 3);
    EXPECT_EQ(l->Locked, true);
    EXPECT_EQ(l->Name, version >= 3 ? "ab" : "kept");
    EXPECT_EQ(l->Selectable, version < 4);
    EXPECT_EQ(l->DrawOuter, version >= 6);
  }
}

TEST_F(LayersFixture, HostileStreamsAreRefusedAndTheLayersStayAsTheyWere)
{
  BuildThree();
  TMemoryStream good;
  view->LayersSaveToStream(&good, -1);
  const auto* p = static_cast<const uint8_t*>(good.Memory());
  const std::vector<uint8_t> bytes(p, p + good.Size());
  auto loads = [&](std::vector<uint8_t> b) {
    TReadOnlyMemoryStream s(b.data(), static_cast<int64_t>(b.size()));
    return view->LayersLoadFromStream(&s);
  };
  // A wrong magic in any byte, or a version below 1: false, nothing changes.
  for (int i = 0; i < 13; ++i) {
    auto b = bytes;
    b[static_cast<size_t>(i)] ^= 0x20;
    EXPECT_FALSE(loads(b));
  }
  auto v0 = bytes;
  IEPutInt32LE(&v0[13], 0);
  EXPECT_FALSE(loads(v0));
  EXPECT_EQ(view->LayersCount(), 3);
  struct TCase
  {
    const char* What;
    size_t At;
    int32_t Value;
  };
  const size_t rec1 = 25 + 57; // second record
  const TCase cases[] = {
      {"huge count", 21, 0x7FFFFFFF},
      {"name longer than the stream", rec1 + 38, 0x7FFFFFF0},
      {"negative user data", rec1 + 42 + std::string("Ünder – the top").size(), -4},
      {"image offset past the end", 25 + 49, 0x7FFFFFF},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto b = bytes;
    IEPutInt32LE(&b[c.At], c.Value);
    EXPECT_THROW(loads(b), Exception);
    EXPECT_EQ(view->LayersCount(), 3);
    EXPECT_EQ(view->Layers(1)->Name, "Ünder – the top");
  }
  // Cut short anywhere past the header.
  for (size_t n : {size_t(30), size_t(100), bytes.size() - 1}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(loads(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n))), Exception);
    EXPECT_EQ(view->LayersCount(), 3);
  }
}

TEST_F(LayersFixture, AnImageThatInflatesFarPastItsHeaderIsRefused)
{
  // A raw dump of a 1 x 1 image followed by 50 MB of zeros, all deflated to a small block.
  TIEBitmap one;
  Paint(&one, 1, 1, 0);
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed);
    one.SaveRAWToBufferOrStream(nullptr, &z);
    std::vector<uint8_t> zeros(1 << 20);
    for (int i = 0; i < 50; ++i)
      z.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
    z.Finish();
  }
  // A good version-6 stream whose image is replaced by the bomb.
  auto bytes = OldStream(6, &one);
  TMemoryStream s;
  const size_t imageAt = static_cast<size_t>(IEGetInt32LE(&bytes[25 + 51]));
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(imageAt));
  IEWriteInt32LE(&s, static_cast<int32_t>(packed.Size()));
  s.WriteBuffer(packed.Memory(), packed.Size());
  s.SetPosition(0);
  EXPECT_THROW(view->LayersLoadFromStream(&s), EReadError);
}

// Layers in TIFF, each 110 bytes that claim 3000 x 3000 RGB with one byte of strip: every one
// is within the TIFF reader's floor, but forty of them in 5 KB took gigabytes. The layers
// together are held to what the stream's size allows; the view keeps its layers.
TEST_F(LayersFixture, ManyLayersThatEachClaimTheReadersFloorAreRefused)
{
  BuildThree();
  auto put16 = [](std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
  put32(tiff, 8);
  const uint32_t entries[][3] = {{256, 4, 3000}, {257, 4, 3000}, {258, 3, 8},    {259, 3, 1}, {262, 3, 2},
                                 {273, 4, 8},    {277, 3, 3},    {278, 4, 3000}, {279, 4, 1}};
  put16(tiff, 9);
  for (const auto& e : entries) {
    put16(tiff, e[0]), put16(tiff, e[1]), put32(tiff, 1);
    put32(tiff, e[2]);
  }
  put32(tiff, 0);
  constexpr int kLayers = 40, kRecord = 57;
  const char magic[] = "VAVEVODLAYERS";
  std::vector<uint8_t> b(magic, magic + 13);
  put32(b, 6), put32(b, uint32_t(ioTIFF)), put32(b, kLayers);
  const size_t images = b.size() + size_t(kLayers) * kRecord;
  for (int i = 0; i < kLayers; ++i) {
    const size_t at = b.size();
    b.resize(at + kRecord, 0);
    b[at] = 1;                     // visible
    IEPutInt32LE(&b[at + 2], 255); // opacity
    const double rate = 1;
    std::memcpy(&b[at + 17], &rate, 8); // magnifier rate
    const uint64_t offset = images + size_t(i) * tiff.size();
    for (int k = 0; k < 8; ++k)
      b[at + 49 + size_t(k)] = uint8_t(offset >> (8 * k));
  }
  for (int i = 0; i < kLayers; ++i)
    b.insert(b.end(), tiff.begin(), tiff.end());
  TReadOnlyMemoryStream s(b.data(), int64_t(b.size()));
  try {
    view->LayersLoadFromStream(&s);
    ADD_FAILURE() << "the stream was read";
  } catch (const EReadError& e) {
    // Two layers of 27 MB fit the 64 MiB; the third is refused from its header, undecoded.
    EXPECT_NE(e.Message().find("3000 x 3000 image of layer 2"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(view->LayersCount(), 3);
  EXPECT_EQ(view->Layers(1)->Name, "Ünder – the top");
}

TEST_F(LayersFixture, FilesAreReplacedOnlyWhenWhole)
{
  BuildThree();
  const std::string dir = IncludeTrailingPathDelimiter(std::getenv("HOME"));
  const std::string path = dir + "layers.lyr";
  view->LayersSaveToFile(path, -1);
  std::unique_ptr<TCustomControl> form2;
  TVavevOd* other = PlaceTestView<TVavevOd>(form2, 100, 100);
  ASSERT_TRUE(other->LayersLoadFromFile(path));
  EXPECT_EQ(other->LayersCount(), 3);
  // A save that fails half way (format 99 has no writer) leaves the good file.
  EXPECT_ANY_THROW(view->LayersSaveToFile(path, 99));
  ASSERT_TRUE(other->LayersLoadFromFile(path));
  EXPECT_EQ(other->LayersCount(), 3);
  EXPECT_THROW(other->LayersLoadFromFile(dir + "missing.lyr"), EFOpenError);
}

// ---- merging ---------------------------------------------------------------------------------

TEST_F(LayersFixture, MergeOfTheImageAndAnOverhangingLayer)
{
  view->SetBackGround(0x00FF00);
  Paint(view->Layers(0)->Bitmap(), 100, 100, 1);
  view->LayersAdd();
  Paint(view->Layers(1)->Bitmap(), 50, 50, 2);
  view->Layers(1)->PosX = 80;
  view->Layers(1)->PosY = 80;
  TIEBitmap out;
  view->LayersMergeTo(0, 1, &out);
  ASSERT_EQ(out.GetWidth(), 130);
  ASSERT_EQ(out.GetHeight(), 130);
  ASSERT_TRUE(out.GetHasAlphaChannel());
  // The corner covered by neither: background colour, transparent.
  EXPECT_EQ(out.GetAlpha(120, 10), 0);
  TRGB bg = out.GetPixels_ie24RGB(120, 10);
  EXPECT_EQ(bg.g, 255);
  EXPECT_EQ(bg.r, 0);
  // Upper wins where both cover and both are opaque; lower shows elsewhere.
  EXPECT_EQ(out.GetPixels_ie24RGB(90, 90).r, view->Layers(1)->Bitmap()->GetPixels_ie24RGB(10, 10).r);
  EXPECT_EQ(out.GetPixels_ie24RGB(10, 10).g, view->Layers(0)->Bitmap()->GetPixels_ie24RGB(10, 10).g);
  EXPECT_EQ(out.GetAlpha(90, 90), 255);
}

TEST_F(LayersFixture, MergeOfTwoUpperLayersIsCroppedAndPlaced)
{
  Paint(view->Layers(0)->Bitmap(), 100, 100, 1);
  view->LayersAdd();
  view->LayersAdd();
  for (int i : {1, 2}) {
    Paint(view->Layers(i)->Bitmap(), 10, 10, i);
    view->Layers(i)->PosX = view->Layers(i)->PosY = 10 * i;
  }
  view->LayersMerge(1, 2, true);
  ASSERT_EQ(view->LayersCount(), 2);
  TIELayer* m = view->Layers(1);
  EXPECT_EQ(m->Bitmap()->GetWidth(), 20);
  EXPECT_EQ(m->Bitmap()->GetHeight(), 20);
  EXPECT_EQ(m->PosX, 10);
  EXPECT_EQ(m->PosY, 10);
  EXPECT_EQ(view->LayersCurrent(), 1);
  // The two quarters covered by neither layer are transparent.
  EXPECT_EQ(m->Bitmap()->GetAlpha(15, 5), 0);
  EXPECT_EQ(m->Bitmap()->GetAlpha(5, 5), 255);
}

TEST_F(LayersFixture, MergeBlendsByOpacityAlphaAndMaskAndKeepsTheSources)
{
  Paint(view->Layers(0)->Bitmap(), 8, 8, 0);
  view->Layers(0)->Bitmap()->Fill(0);
  view->LayersAdd();
  TIELayer* up = view->Layers(1);
  up->Bitmap()->Allocate(4, 4, ie24RGB);
  up->Bitmap()->Fill(255);
  up->Width = up->Height = 8; // displayed at twice its size
  up->Transparency = 0;
  TIEBitmap out;
  view->LayersMergeTo(0, 1, &out);
  // Transparency 0: the lower layer's pixels, and an opaque result carries no alpha.
  EXPECT_EQ(out.GetPixels_ie24RGB(3, 3).r, 0);
  EXPECT_FALSE(out.GetHasAlphaChannel());
  EXPECT_EQ(up->Bitmap()->GetWidth(), 4);
  // Half opacity over opaque black: half grey.
  up->Transparency = 128;
  view->LayersMergeTo(0, 1, &out);
  EXPECT_EQ(out.GetPixels_ie24RGB(3, 3).r, 128);
  // A mask layer above limits the upper layer: 0 on its left half, 255 on the right.
  view->LayersAdd();
  TIELayer* mask = view->Layers(2);
  mask->IsMask = true;
  mask->Bitmap()->Allocate(8, 8, ie8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      static_cast<uint8_t*>(mask->Bitmap()->GetScanLine(y))[x] = x < 4 ? 0 : 255;
  up->Transparency = 255;
  view->LayersMergeTo(0, 1, &out);
  EXPECT_EQ(out.GetPixels_ie24RGB(1, 1).r, 0);
  EXPECT_EQ(out.GetPixels_ie24RGB(6, 1).r, 255);
}

TEST_F(LayersFixture, MergeWithAnotherOperationAndIntoALayersOwnBitmap)
{
  Paint(view->Layers(0)->Bitmap(), 6, 6, 0);
  view->Layers(0)->Bitmap()->Fill(100);
  view->LayersAdd();
  view->Layers(1)->Bitmap()->Allocate(6, 6, ie24RGB);
  view->Layers(1)->Bitmap()->Fill(255);
  view->Layers(1)->Operation = ielMul;
  TIEBitmap* own = view->Layers(0)->Bitmap();
  TRGB expected = own->GetPixels_ie24RGB(2, 2);
  IEBlend(view->Layers(1)->Bitmap()->GetPixels_ie24RGB(2, 2), expected, ielMul);
  view->LayersMergeTo(0, 1, own);
  EXPECT_EQ(own->GetPixels_ie24RGB(2, 2).r, expected.r);
  EXPECT_EQ(own->GetPixels_ie24RGB(2, 2).g, expected.g);
  EXPECT_EQ(own->GetWidth(), 6);
}

TEST(ChangeResolution, ResamplesToTheNewDpi)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOd* view = PlaceTestView<TVavevOd>(form, 100, 100);
  Paint(view->GetIEBitmap(), 400, 600, 1);
  view->SetDPI(300, 300);
  view->ChangeResolution(150, rfNone);
  EXPECT_EQ(view->GetIEBitmap()->GetHeight(), 300);
  EXPECT_EQ(view->GetIEBitmap()->GetWidth(), 200);
  EXPECT_EQ(view->DPIX(), 150);
  EXPECT_EQ(view->DPIY(), 150);
}

TEST(Navigator, ShowsTheSameImageFollowsTheViewAndMayBeFreed)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 400, 300);
  view->SetCenter(false);
  view->SetBounds(0, 0, 100, 100);
  Paint(view->GetIEBitmap(), 400, 300, 1);
  auto* nav = new TTestSelView(form.get());
  nav->SetParent(form.get());
  nav->SetBorderStyle(bsNone);
  nav->SetScrollBars(ssNone);
  nav->SetCenter(false);
  nav->SetBounds(100, 0, 200, 150);
  form->Show();
  view->SetNavigator(nav);
  EXPECT_EQ(nav->GetIEBitmap(), view->GetIEBitmap());
  EXPECT_TRUE(nav->AutoFit);
  EXPECT_EQ(nav->MouseInteract(), (TIEMouseInteract{miSelect}));
  EXPECT_EQ(nav->SelectionBase, iesbBitmap);
  view->Update();
  nav->Update();
  auto navSel = [&] { return Rect(nav->SelX1(), nav->SelY1(), nav->SelX2(), nav->SelY2()); };
  // The navigator's selection is the visible area, in bitmap pixels (right and bottom inclusive).
  EXPECT_EQ(navSel(), Rect(0, 0, 99, 99));
  EXPECT_EQ(nav->SelectionAspectRatio(), 0);
  EXPECT_EQ(nav->FixedSelectionWidth, 100);
  view->SetViewXY(50, 40);
  EXPECT_EQ(navSel(), Rect(50, 40, 149, 139));
  // Dragging the rectangle in the navigator (fitted at 50 %) scrolls the view; the view's move
  // does not come back to the rectangle being dragged.
  ASSERT_EQ(nav->Zoom(), 50);
  int changes = 0;
  view->OnViewChange = [&](TObject*, int) { ++changes; };
  const int sx = nav->XBmp2Scr(80), sy = nav->YBmp2Scr(70);
  nav->MouseDown(mbLeft, ssLeft, sx, sy);
  nav->MouseMove(ssLeft, sx + 5, sy + 2);
  nav->MouseMove(ssLeft, sx + 10, sy + 5);
  EXPECT_EQ(view->ViewX(), 70);
  EXPECT_EQ(view->ViewY(), 50);
  nav->MouseUp(mbLeft, 0, sx + 10, sy + 5);
  EXPECT_EQ(navSel(), Rect(70, 50, 169, 149));
  EXPECT_EQ(view->ViewX(), 70);
  EXPECT_GE(changes, 1);
  view->OnViewChange = nullptr;
  // The rectangle moved to (10, 20) scrolls a view stretched to 200 x 100 % to (20, 20).
  view->SetZoomX(200);
  view->SetZoomY(100);
  view->NavigatorMovedTo(10, 20);
  EXPECT_EQ(view->ViewX(), 20);
  EXPECT_EQ(view->ViewY(), 20);
  // Unlinked, the navigator shows an image of its own again and no longer drives the view.
  view->SetNavigator(nullptr);
  EXPECT_NE(nav->GetIEBitmap(), view->GetIEBitmap());
  EXPECT_FALSE(nav->OnSelectionChanging);
  view->SetNavigator(nav);
  delete nav;
  EXPECT_EQ(view->Navigator(), nullptr);
  view->SetViewXY(0, 0);
  view->Update();
}

TEST_F(LayersFixture, MergedPixelsFollowTheOverBlendFormulaEverywhere)
{
  // Random colours and alphas on both layers, against the formula in double precision: the
  // plain over-blend, a gray mask layer, and another operation with the mask.
  struct TCase
  {
    const char* What;
    TIERenderOperation Op;
    bool Mask;
  };
  for (const TCase& c : {TCase{"normal", ielNormal, false}, TCase{"normal, masked", ielNormal, true},
                         TCase{"multiply, masked", ielMul, true}, TCase{"screen", ielScreen, false}}) {
    SCOPED_TRACE(c.What);
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    auto fill = [&](TIEBitmap* b) {
      b->Allocate(64, 64, ie24RGB);
      TIEBitmap* a = b->GetAlphaChannel();
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(next()), uint8_t(next()), uint8_t(next())});
          static_cast<uint8_t*>(a->GetScanLine(y))[x] = static_cast<uint8_t>(x % 3 == 0   ? 0
                                                                             : x % 3 == 1 ? 255
                                                                                          : next());
        }
      a->SetFull(false);
    };
    view->LayersClear();
    fill(view->Layers(0)->Bitmap());
    view->LayersAdd();
    fill(view->Layers(1)->Bitmap());
    view->Layers(0)->Transparency = 230;
    view->Layers(1)->Transparency = 190;
    view->Layers(1)->Operation = c.Op;
    // The mask covers the upper layer but for its last 8 columns, which lie outside it (0).
    TIEBitmap* mask = nullptr;
    if (c.Mask) {
      view->LayersAdd();
      view->Layers(2)->IsMask = true;
      mask = view->Layers(2)->Bitmap();
      mask->Allocate(56, 64, ie8g);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 56; ++x)
          static_cast<uint8_t*>(mask->GetScanLine(y))[x] =
              static_cast<uint8_t>((x * 37 + y * 11) % 3 ? next() : 255);
    }
    TIEBitmap out;
    view->LayersMergeTo(0, 1, &out);
    ASSERT_TRUE(out.GetHasAlphaChannel());
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB L = view->Layers(0)->Bitmap()->GetPixels_ie24RGB(x, y);
        const TRGB U = view->Layers(1)->Bitmap()->GetPixels_ie24RGB(x, y);
        TRGB B = L;
        IEBlend(U, B, c.Op);
        int m = 255;
        if (mask) m = x < 56 ? static_cast<uint8_t*>(mask->GetScanLine(y))[x] : 0;
        const double a1 = std::min<int>(view->Layers(0)->Bitmap()->GetAlpha(x, y), 230) / 255.0;
        const double a2 = std::min({int(view->Layers(1)->Bitmap()->GetAlpha(x, y)), 190, m}) / 255.0;
        const double k = (1 - a2) * a1, A = a2 + k;
        auto ch = [&](int b, int l) { return A != 0 ? std::clamp(Round((b * a2 + l * k) / A), 0, 255) : b; };
        const TRGB got = out.GetPixels_ie24RGB(x, y);
        wrong += got.b != ch(B.b, L.b) || got.g != ch(B.g, L.g) || got.r != ch(B.r, L.r) ||
                 out.GetAlpha(x, y) != std::clamp(Round(A * 255), 0, 255);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A magnifier shows the window's pixels: a layer image in a format no platform bitmap holds
// (floating point, CMYK, 48-bit, Lab) takes 24 bits for it; the paint raised before.
TEST_F(LayersFixture, AMagnifierOfAnyPixelFormatPaints)
{
  BuildThree();
  for (const TIEPixelFormat f : {ie32f, ieCMYK, ie48RGB, ieCIELab, ie8g, ie24RGB}) {
    TIELayer* l = view->Layers(1);
    l->Bitmap()->SetLocation(ieMemory); // as a layer's image may be, in any format
    l->Bitmap()->Allocate(20, 10, f);
    l->Magnification.Enabled = true;
    l->Magnification.Rate = 2;
    l->Magnification.Source = iemCanvas;
    view->Update();
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(100, 100);
    EXPECT_NO_THROW(view->PaintToEx(&target, nullptr, nullptr)) << int(f);
  }
}
