// Morphing sequences: the images appended, their order and contents against the warp and the
// blend made directly, the cases that append nothing, and handlers that change the list.
// IE_MORPH_CONTACT_SHEET=<file.png> writes a sequence as a grid (morph_contact_sheet.png here).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "imaging/io/vavevodio.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "tests/mview/mview_fixture.h"

namespace {

// A vector view over a W x H image of Format painted with a pattern of Seed, with one object
// per rectangle.
std::unique_ptr<TVavevOdVect> MakeVect(int Seed, const std::vector<TRect>& Objects, int W = 48, int H = 36,
                                       TIEPixelFormat Format = ie24RGB)
{
  // The view starts with no owner and no pixels. With W of 0 the bitmap is left unallocated, which
  // gives the tests a view without an image.
  auto v = std::make_unique<TVavevOdVect>(nullptr);
  if (W > 0) {
    TIEBitmap* b = v->GetIEBitmap();
    b->Allocate(W, H, ie24RGB);
    // Squares of 6 pixels alternate between a gradient and a flat colour, and Seed enters both, so
    // two seeds give different pictures. At Seed 1, pixel (6, 0) has 1 + 0 odd and takes the
    // gradient {31, 0, 194}. Larger values wrap in uint8_t: y 35 at Seed 2 gives 490, stored as
    // 234.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b->SetPixels_ie24RGB(x, y,
                             ((x / 6 + y / 6) & 1)
                                 ? TRGB{uint8_t(x * 5 + Seed), uint8_t(y * 7 * Seed), uint8_t(200 - x * Seed)}
                                 : TRGB{40, 40, uint8_t(60 * Seed)});
    // Converted last, because the loop above writes 24-bit pixels.
    if (Format != ie24RGB) b->SetPixelFormat(Format);
  }
  for (const TRect& r : Objects)
    v->SetObjRect(v->AddNewObject(), r);
  return v;
}

// Source and target rectangles pair up by index, so both lists keep the same length and order.
// They lie inside the default 48 x 36 image.
const std::vector<TRect> kSourceRects{{4, 4, 20, 10}, {30, 5, 40, 30}, {10, 25, 25, 33}};
const std::vector<TRect> kTargetRects{{8, 6, 24, 16}, {26, 2, 44, 28}, {6, 20, 30, 30}};

// Turns each rectangle into its diagonal from the left top to the right bottom corner, in list
// order. The expected frames below are warped along these lines.
std::vector<TIELine> Lines(const std::vector<TRect>& Rects)
{
  std::vector<TIELine> l;
  for (const TRect& r : Rects)
    l.push_back({r.Left, r.Top, r.Right, r.Bottom});
  return l;
}

// Size and format are compared before the pixels, so the loops, which run over A's size, stay
// within B as well.
bool SamePixels(TIEBitmap* A, TIEBitmap* B)
{
  if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
      A->GetPixelFormat() != B->GetPixelFormat())
    return false;
  for (int y = 0; y < A->GetHeight(); ++y)
    for (int x = 0; x < A->GetWidth(); ++x) {
      const TRGB a = A->GetPixels_ie24RGB(x, y), b = B->GetPixels_ie24RGB(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
  return true;
}

class MViewMorphTest : public MViewTest
{
protected:
  // Returns a copy the caller owns, so a later change of the list does not reach it.
  std::unique_ptr<TIEBitmap> Image(int idx)
  {
    auto b = std::make_unique<TIEBitmap>();
    view->CopyToIEBitmap(idx, b.get());
    return b;
  }
};

} // namespace

// Ten steps give 11 images: the source, nine frames between and the target. With two images there
// before, they take the indexes 2 to 12.
TEST_F(MViewMorphTest, TenStepsAppendSourceNineBlendedWarpsAndTarget)
{
  Fill(2);
  auto source = MakeVect(1, kSourceRects), target = MakeVect(2, kTargetRects);
  view->CreateMorphingSequence(source.get(), target.get(), 10);
  ASSERT_EQ(view->GetImageCount(), 2 + 11);
  // Each append selected its image and was reported as an insert.
  ASSERT_EQ(ops.size(), 11u);
  for (int k = 0; k < 11; ++k)
    EXPECT_EQ(ops[size_t(k)], TOp(ieloInsert, 2 + k, 0)) << k;
  EXPECT_EQ(view->SelectedItem(), 12);
  EXPECT_EQ(Tag(0), 0); // the images already there are untouched
  EXPECT_TRUE(SamePixels(Image(2).get(), source->GetIEBitmap()));
  EXPECT_TRUE(SamePixels(Image(12).get(), target->GetIEBitmap()));

  // The frames between, made directly from both warps and the blend.
  const auto sl = Lines(kSourceRects), tl = Lines(kTargetRects);
  std::vector<std::unique_ptr<TIEBitmap>> w1, w2;
  // The second warp runs with the line lists swapped, from the target's shapes towards the
  // source's. Its frames therefore come in the opposite order of the sequence.
  IEFields_warp(source->GetIEBitmap(), sl.data(), tl.data(), 3, 10, w1);
  IEFields_warp(target->GetIEBitmap(), tl.data(), sl.data(), 3, 10, w2);
  ASSERT_EQ(w1.size(), 9u);
  const int n = 9;
  TVavevOdProc proc(nullptr);
  for (int i = 0; i < n; ++i) {
    proc.SetAttachedIEBitmap(w1[size_t(i)].get());
    // The index n - 1 - i pairs frames of the same shape: i 0 takes w2[8], i 8 takes w2[0]. The
    // percentage falls from 100 at i 0 over 55 at i 4 (5 / 9, truncated) to 11 at i 8. The merge
    // changes w1[i] in place, so that bitmap is then the expected frame.
    proc.MergeIEBitmap(w2[size_t(n - 1 - i)].get(), Trunc(double(n - i) / n * 100));
    EXPECT_TRUE(SamePixels(Image(3 + i).get(), w1[size_t(i)].get())) << i;
  }
  // The sequence really moves: the middle differs from both ends.
  EXPECT_FALSE(SamePixels(Image(7).get(), source->GetIEBitmap()));
  EXPECT_FALSE(SamePixels(Image(7).get(), target->GetIEBitmap()));

  // Runs only with the variable set and checks nothing; it leaves a picture to look at.
  if (const char* out = std::getenv("IE_MORPH_CONTACT_SHEET")) {
    // The same sequence, larger and four cells a row, for the eye.
    Place(4 * 128 + 4, 3 * 104 + 4);
    view->SetGridWidth(4);
    view->SetThumbWidth(120);
    view->SetThumbHeight(96);
    auto big = [](const std::vector<TRect>& Rects) {
      std::vector<TRect> r;
      // The factor 5 / 2 is also that from 48 x 36 to 120 x 90, so the objects stay on the same
      // parts of the picture. Multiplying first keeps the half: 5 becomes 25 / 2 = 12, not 10.
      for (const TRect& q : Rects)
        r.push_back({q.Left * 5 / 2, q.Top * 5 / 2, q.Right * 5 / 2, q.Bottom * 5 / 2});
      return r;
    };
    auto a = MakeVect(1, big(kSourceRects), 120, 90), b = MakeVect(2, big(kTargetRects), 120, 90);
    view->CreateMorphingSequence(a.get(), b.get(), 10);
    view->Deselect();
    TBitmap sheet;
    sheet.SetPixelFormat(pf24bit);
    sheet.SetSize(view->ClientWidth(), view->ClientHeight());
    view->PaintTo(&sheet);
    TIEBitmap png;
    png.CopyFromTBitmap(&sheet);
    TVavevOdIO io(nullptr);
    // The bitmap is attached, not handed over: png is declared before io and so outlives it.
    io.SetAttachedIEBitmap(&png);
    io.SaveToFile(out);
  }
}

// One step leaves no frame between the ends. Zero and negative counts must act the same, down to
// INT_MIN, where subtracting one would overflow.
TEST_F(MViewMorphTest, FewerThanTwoStepsAppendSourceAndTargetOnly)
{
  auto source = MakeVect(1, kSourceRects), target = MakeVect(2, kTargetRects);
  for (int steps : {1, 0, -3, INT_MIN}) {
    view->Clear();
    view->CreateMorphingSequence(source.get(), target.get(), steps);
    ASSERT_EQ(view->GetImageCount(), 2) << steps;
    EXPECT_TRUE(SamePixels(Image(0).get(), source->GetIEBitmap())) << steps;
    EXPECT_TRUE(SamePixels(Image(1).get(), target->GetIEBitmap())) << steps;
  }
}

TEST_F(MViewMorphTest, ViewsThatCannotMorphAppendNothing)
{
  struct Case
  {
    const char* name;
    std::unique_ptr<TVavevOdVect> source, target;
  };
  // Each entry breaks one condition and is valid otherwise, so a failure names the condition that
  // was missed. In the first, three objects face one.
  Case cases[] = {
      {"object counts differ", MakeVect(1, kSourceRects), MakeVect(2, {{0, 0, 5, 5}})},
      {"no objects", MakeVect(1, {}), MakeVect(2, {})},
      {"gray source", MakeVect(1, kSourceRects, 48, 36, ie8g), MakeVect(2, kTargetRects)},
      {"paletted target", MakeVect(1, kSourceRects), MakeVect(2, kTargetRects, 48, 36, ie8p)},
      {"no image", MakeVect(1, kSourceRects, 0, 0), MakeVect(2, kTargetRects)},
      {"no target view", MakeVect(1, kSourceRects), nullptr},
  };
  // One image is there beforehand, so the checks also show that a refused morph does not clear the
  // list.
  Fill(1);
  for (Case& c : cases) {
    view->CreateMorphingSequence(c.source.get(), c.target.get(), 5);
    EXPECT_EQ(view->GetImageCount(), 1) << c.name;
    EXPECT_TRUE(ops.empty()) << c.name;
  }
  view->CreateMorphingSequence(nullptr, cases[0].source.get(), 5);
  EXPECT_EQ(view->GetImageCount(), 1);
}

// Both arguments are the same object. Its lines map onto themselves and the blend mixes equal
// pixels, so all five images must match the source exactly.
TEST_F(MViewMorphTest, OneViewMorphedIntoItselfStaysTheSame)
{
  auto v = MakeVect(3, kSourceRects);
  view->CreateMorphingSequence(v.get(), v.get(), 4);
  ASSERT_EQ(view->GetImageCount(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(SamePixels(Image(i).get(), v->GetIEBitmap())) << i;
}

// INT_MAX - INT_MIN does not fit an int, some corners are reversed, and {0, 0, 0, 0} and {3, 3, 3,
// 3} give lines of length zero. Only the count is checked: three steps make 3 + 1 images.
TEST_F(MViewMorphTest, ObjectsAtTheEndsOfTheCoordinateRangeStillMorph)
{
  auto source = MakeVect(1, {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 0, 0}, {5, 5, 6, 6}});
  auto target = MakeVect(2, {{INT_MAX, INT_MIN, INT_MIN, INT_MAX}, {3, 3, 3, 3}, {INT_MAX, 0, 0, INT_MAX}});
  view->CreateMorphingSequence(source.get(), target.get(), 3);
  EXPECT_EQ(view->GetImageCount(), 4);
}

// A sequence has one image more than its steps, which for INT_MAX no longer fits an int. The
// exception must come before the first append, so the list and the reports stay as they were.
TEST_F(MViewMorphTest, StepsBeyondWhatAListHoldsAreRefusedUpFront)
{
  Fill(1);
  auto source = MakeVect(1, kSourceRects), target = MakeVect(2, kTargetRects);
  EXPECT_THROW(view->CreateMorphingSequence(source.get(), target.get(), INT_MAX), EListError);
  EXPECT_EQ(view->GetImageCount(), 1);
  EXPECT_TRUE(ops.empty());
}

TEST_F(MViewMorphTest, AHandlerThatChangesTheListStopsTheSequence)
{
  Fill(2);
  auto source = MakeVect(1, kSourceRects), target = MakeVect(2, kTargetRects);
  int inserts = 0;
  view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    // The destroying test comes first because the view belongs to the fixture and outlives the
    // locals captured here. The operation test lets inserts alone count towards the four.
    if (destroying || view->GetLastOp() != ieloInsert) return;
    // The vector views go away at the first insert: the sequence was copied before.
    source.reset();
    target.reset();
    if (++inserts == 4) view->DeleteImage(0);
  });
  EXPECT_THROW(view->CreateMorphingSequence(source.get(), target.get(), 10), EInvalidOperation);
  // Three images appended whole; the fourth entry went again; image 0 went by the handler.
  ASSERT_EQ(view->GetImageCount(), 2 + 3 - 1);
  EXPECT_EQ(Tag(0), 1);
  // No entry may be left without its picture by the sequence that broke off.
  for (int i = 0; i < view->GetImageCount(); ++i)
    EXPECT_NE(view->ImageInfo(i)->StoreImage, nullptr) << i;
}
