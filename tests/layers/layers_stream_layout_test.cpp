// The layers stream's images follow its records, each after the one before: records that all
// point at one image (a 20 KB file read as 150 layers of 2000 x 2000) or into the records are
// refused, and well-formed streams still load.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/view/vavevod.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/selection/selection_fixture.h"

namespace {
constexpr size_t kHeader = 25, kRecord = 49, kSlot = kRecord + 8;

// One plain layer saved raw, cut into its record and its image (length and deflated dump).
struct TParts
{
  std::vector<uint8_t> Record, Image;
};

TParts SaveOne(TVavevOdView* View, int W, int H, uint8_t Seed)
{
  while (View->LayersCount() > 1)
    View->LayersRemove(View->LayersCount() - 1);
  TIEBitmap* b = View->Layers(0)->Bitmap();
  b->Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x + Seed), uint8_t(y), Seed});
  TMemoryStream s;
  View->LayersSaveToStream(&s, -1);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  EXPECT_EQ(IEGetInt32LE(p + kHeader + kRecord), int32_t(kHeader + kSlot)); // a plain 49-byte record
  return {std::vector<uint8_t>(p + kHeader, p + kHeader + kRecord),
          std::vector<uint8_t>(p + kHeader + kSlot, p + s.Size())};
}

// A stream of Records.size() records whose offsets are given, then the images' bytes.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& Record, const std::vector<int64_t>& Offsets,
                            const std::vector<std::vector<uint8_t>>& Images)
{
  std::vector<uint8_t> s(kHeader);
  std::memcpy(s.data(), "VAVEVODLAYERS", 13);
  IEPutInt32LE(&s[13], 6);
  IEPutInt32LE(&s[17], -1);
  IEPutInt32LE(&s[21], int32_t(Offsets.size()));
  for (int64_t off : Offsets) {
    s.insert(s.end(), Record.begin(), Record.end());
    uint8_t o[8];
    std::memcpy(o, &off, 8);
    s.insert(s.end(), o, o + 8);
  }
  for (const auto& im : Images)
    s.insert(s.end(), im.begin(), im.end());
  return s;
}
} // namespace

TEST(LayersStreamLayout, ImagesMustFollowTheRecordsWithoutOverlap)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 200, 150);
  const TParts a = SaveOne(view, 300, 200, 1), b = SaveOne(view, 30, 20, 2);
  const int n = 40;
  const int64_t images = int64_t(kHeader + size_t(n) * kSlot);
  auto loads = [&](const std::vector<uint8_t>& bytes) {
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    return view->LayersLoadFromStream(&s);
  };

  // Well formed: each record its own image, in order.
  std::vector<int64_t> offsets;
  std::vector<std::vector<uint8_t>> all;
  for (int i = 0; i < n; ++i) {
    offsets.push_back(images + int64_t(i) * int64_t(b.Image.size()));
    all.push_back(b.Image);
  }
  ASSERT_TRUE(loads(Stream(b.Record, offsets, all)));
  EXPECT_EQ(view->LayersCount(), n);
  view->LayersClear();
  const int kept = view->LayersCount();

  // Offsets of each case: I is where the images begin after its records, A the first image's
  // size.
  struct TCase
  {
    const char* What;
    int Records;
    std::function<std::vector<int64_t>(int64_t I, int64_t A)> Offsets;
  };
  const std::vector<TCase> cases = {
      {"every record on one image", n,
       [&](int64_t I, int64_t) { return std::vector<int64_t>(size_t(n), I); }},
      {"second record back on the first image", 2,
       [](int64_t I, int64_t) {
         return std::vector<int64_t>{I, I};
       }},
      {"second image inside the first", 2,
       [](int64_t I, int64_t) {
         return std::vector<int64_t>{I, I + 4};
       }},
      {"an image inside the records", 2,
       [](int64_t I, int64_t) {
         return std::vector<int64_t>{int64_t(kHeader), I};
       }},
      {"an image before an earlier one", 2,
       [](int64_t I, int64_t A) {
         return std::vector<int64_t>{I + A, I};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int64_t at = int64_t(kHeader + size_t(c.Records) * kSlot);
    std::vector<std::vector<uint8_t>> data = {a.Image, a.Image};
    EXPECT_THROW(loads(Stream(a.Record, c.Offsets(at, int64_t(a.Image.size())), data)), EReadError);
    EXPECT_EQ(view->LayersCount(), kept);
  }
}

TEST(LayersStreamLayout, LayerPositionsAtTheEndsOfTheRangeArePaintedAndMerged)
{
  std::unique_ptr<TCustomControl> form;
  TTestSelView* view = PlaceTestView<TTestSelView>(form, 200, 150);
  view->SetBounds(0, 0, 200, 150);
  form->Show();
  const TParts a = SaveOne(view, 30, 20, 3);
  for (int32_t pos : {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1}) {
    SCOPED_TRACE(pos);
    std::vector<uint8_t> moved = a.Record;
    IEPutInt32LE(&moved[6], pos);   // PosX
    IEPutInt32LE(&moved[10], ~pos); // PosY, the other end
    const int64_t at = int64_t(kHeader + 2 * kSlot);
    // Both records placed alike; each its own image.
    std::vector<uint8_t> bytes = Stream(moved, {at, at + int64_t(a.Image.size())}, {a.Image, a.Image});
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(view->LayersLoadFromStream(&s));
    ASSERT_EQ(view->LayersCount(), 2);
    EXPECT_EQ(view->Layers(1)->PosX, pos);
    view->Paint();
    EXPECT_EQ(view->FindLayerAt(5, 5) >= -1, true);
    // Layers that lie the int range apart cannot be merged into one image: a clear refusal
    // that leaves both layers, or a merge.
    try {
      TIEBitmap merged;
      view->LayersMergeTo(0, 1, &merged);
      view->LayersMerge(0, 1, true);
      EXPECT_EQ(view->LayersCount(), 1);
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Layer merge"), std::string::npos);
      EXPECT_EQ(view->LayersCount(), 2);
    }
    view->Paint();
  }
}
