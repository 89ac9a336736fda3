// The thumbnail view's queries and copies out read: the stored images (pixels, format, alpha,
// palette), their sizes, records and resolution, the selection, the scroll position and the
// last operation stay as they were, with images of several formats and odd sizes, in the
// store's memory and in temporary files; and a query answers the same twice and after any
// other query.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

// Compares a thumbnail view's state before and after a query, and a query's answers with each
// other. Queries() holds the calls as named lambdas that return their answer as bytes; the
// fixture's Build() makes a form, a view and an attached MIO, and State() reads them into a
// TThumbState. The first test builds anew for each query and compares the two states. The second
// builds one view and runs its queries on that, so whatever one query leaves behind can reach the
// next. Build() must come before State() or a query, since View is null until then.
struct TThumbState
{
  TBytes Images;
  std::vector<int> Sizes, Selected, Dpi;
  int ViewX = 0, ViewY = 0, LastOp = 0, LastOpIdx = 0, Count = 0;
  bool operator==(const TThumbState&) const = default;
};

class ThumbnailReads : public testing::Test
{
protected:
  // May be called repeatedly; each call replaces the form, the view and the MIO, so nothing of the
  // former scene carries over.
  void Build()
  {
    EnsureApplication();
    // The MIO goes while the view it is attached to still exists; replacing Form on the next line
    // destroys the old form, which was given to that view as its owner.
    MIO.reset();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 230, 170);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 230, 170);
    Form->Show();
    MIO = std::make_unique<TVavevOdMIO>(nullptr);
    MIO->SetAttachedMView(View);
    uint32_t seed = 3;
    // Six images, no two of one size: seed 3 gives 46 x 26, seed 4 gives 49 x 25, and so on to 61
    // x 21 for seed 8.
    for (TIEPixelFormat f : {ie24RGB, ie8p, ie1g, ie16g, ie48RGB, ieCMYK}) {
      TIEBitmap b(37 + int(seed) * 3, 29 - int(seed), ie24RGB);
      FillRandom(b, seed++, true);
      b.GetAlphaChannel()->SetFull(false);
      // Converted after the fill, so the random pixels are written as 24-bit colour whatever the
      // final format is.
      if (f != ie24RGB) b.SetPixelFormat(f);
      const int idx = View->AppendImage();
      View->SetIEBitmap(idx, &b);
      // Image 0 gets 100 by 50 and image 5 gets 105 by 55, so records swapped between images, or X
      // taken for Y, show up.
      MIO->GetParams(idx)->SetDpiX(100 + idx);
      MIO->GetParams(idx)->SetDpiY(50 + idx);
    }
    View->SetEnableMultiSelect(true);
    View->SetSelectedItem(1);
    View->SetViewXY(0, 3);
  }

  // Appends in a fixed order, five sizes and two resolutions per image, so six images give 30 and
  // 12 entries and equal vectors mean equal values image by image.
  TThumbState State()
  {
    TThumbState s;
    s.Count = View->GetImageCount();
    for (int i = 0; i < s.Count; ++i) {
      // Through the store's own copy, which checks nothing out.
      TIEBitmap b;
      View->CopyToIEBitmap(i, &b);
      AppendImage(s.Images, b);
      s.Sizes.insert(s.Sizes.end(),
                     {View->GetImageWidth(i), View->GetImageHeight(i), View->GetImageOriginalWidth(i),
                      View->GetImageOriginalHeight(i), View->GetImageBitCount(i)});
      s.Dpi.insert(s.Dpi.end(), {MIO->GetParams(i)->DPIX, MIO->GetParams(i)->DPIY});
    }
    // The single selected item always takes the first place; the multiple selection follows in the
    // view's own order.
    s.Selected.push_back(View->SelectedItem());
    for (int i = 0; i < View->GetMultiSelectedImagesCount(); ++i)
      s.Selected.push_back(View->GetMultiSelectedImages(i));
    s.ViewX = View->ViewX();
    s.ViewY = View->ViewY();
    s.LastOp = View->GetLastOp();
    s.LastOpIdx = View->GetLastOpIdx();
    return s;
  }

  // Members are destroyed in reverse order, so the MIO goes before the form, as in Build().
  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View = nullptr;
  std::unique_ptr<TVavevOdMIO> MIO;
};

struct TQuery
{
  std::string Name;
  std::function<TBytes(TVavevOdMView&)> Run;
};

// Filled on the first call and kept, so the indexes used by the order test stay valid.
const std::vector<TQuery>& Queries()
{
  static const std::vector<TQuery> queries = {
      {"GetTIEBitmap and ReleaseBitmap",
       [](TVavevOdMView& v) {
         TBytes out;
         for (int i = 0; i < v.GetImageCount(); ++i) {
           // A null bitmap adds nothing to the answer. The pixels are read before the release, and
           // the pointer is not used after it.
           if (TIEBitmap* b = v.GetTIEBitmap(i)) AppendImage(out, *b);
           v.ReleaseBitmap(i);
         }
         return out;
       }},
      {"GetTIEBitmap twice",
       [](TVavevOdMView& v) {
         TBytes out;
         // Image 2 is checked out twice with both pointers held at once, so two releases follow to
         // balance them.
         TIEBitmap* a = v.GetTIEBitmap(2);
         TIEBitmap* b = v.GetTIEBitmap(2);
         if (a && b) {
           AppendImage(out, *a);
           AppendImage(out, *b);
         }
         v.ReleaseBitmap(2);
         v.ReleaseBitmap(2);
         return out;
       }},
      {"GetBitmap and ReleaseBitmap",
       [](TVavevOdMView& v) {
         TBytes out;
         for (int i = 0; i < v.GetImageCount(); ++i) {
           if (TBitmap* b = v.GetBitmap(i))
             for (int y = 0; y < b->Height(); ++y)
               for (int x = 0; x < b->Width(); ++x)
                 AppendValue(out, uint32_t(b->GetPixel(x, y)));
           v.ReleaseBitmap(i);
         }
         return out;
       }},
      {"CopyToIEBitmap into a used image",
       [](TVavevOdMView& v) {
         TBytes out;
         // One target serves every image, from the last to the first, so each copy meets another
         // size: 300 x 2, then 61 x 21, then 58 x 22.
         TIEBitmap d(300, 2, ie48RGB);
         d.GetAlphaChannel()->Fill(7);
         for (int i = v.GetImageCount() - 1; i >= 0; --i) {
           v.CopyToIEBitmap(i, &d);
           AppendImage(out, d);
         }
         return out;
       }},
      {"positions",
       [](TVavevOdMView& v) {
         TBytes out;
         for (int i = 0; i < v.GetImageCount(); ++i)
           for (int q : {v.GetImageX(i), v.GetImageY(i), v.GetImageRow(i), v.GetImageCol(i),
                         int(v.IsVisible(i)), v.GetImageVisibility(i)})
             AppendValue(out, q);
         // Samples 14 rows by 21 columns, 294 points, including points that may lie between cells
         // or past the last image.
         for (int y = 0; y < 170; y += 13)
           for (int x = 0; x < 230; x += 11) {
             AppendValue(out, v.ImageAtPos(x, y));
             AppendValue(out, v.InsertingPoint(x, y));
           }
         // Sixteen cells are asked for with six images stored, so cells without an image are
         // covered too.
         for (int r = 0; r < 4; ++r)
           for (int c = 0; c < 4; ++c)
             AppendValue(out, v.ImageAtGridPos(r, c));
         AppendValue(out, v.ColumnCount());
         int mx = 0, my = 0;
         v.GetMaxViewXY(mx, my);
         AppendValue(out, mx);
         AppendValue(out, my);
         AppendValue(out, v.GetMaximumViewX());
         AppendValue(out, v.GetMaximumViewY());
         return out;
       }},
      {"PaintTo",
       [](TVavevOdMView& v) {
         TBitmap canvas;
         canvas.SetPixelFormat(pf24bit);
         canvas.SetSize(230, 170);
         v.PaintTo(&canvas);
         TBytes out;
         for (int y = 0; y < 170; ++y)
           for (int x = 0; x < 230; ++x)
             AppendValue(out, uint32_t(canvas.GetPixel(x, y)));
         return out;
       }},
  };
  return queries;
}

} // namespace

TEST_F(ThumbnailReads, QueriesAndCopiesOutLeaveTheStoreTheSelectionAndTheScrollAlone)
{
  // The threshold is global to the program, so the value found is kept and put back after the last
  // pass.
  const int32_t keep = IEDefMinFileSize;
  for (bool inFiles : {false, true})
    for (const TQuery& q : Queries()) {
      SCOPED_TRACE(testing::Message() << q.Name << (inFiles ? " with images in files" : ""));
      // Set before Build(), because the images are created there; 0 lets even these small ones go
      // to files.
      IEDefMinFileSize = inFiles ? 0 : keep;
      Build();
      const TThumbState before = State();
      // An exception counts as a failure here, yet the state is still compared afterwards.
      try {
        q.Run(*View);
      } catch (const Exception& e) {
        ADD_FAILURE() << "raised " << e.what();
      }
      const TThumbState after = State();
      EXPECT_TRUE(after.Images == before.Images) << FirstDifference(after.Images, before.Images);
      EXPECT_EQ(after.Sizes, before.Sizes);
      EXPECT_EQ(after.Dpi, before.Dpi);
      EXPECT_EQ(after.Selected, before.Selected);
      EXPECT_EQ(after.ViewX, before.ViewX);
      EXPECT_EQ(after.ViewY, before.ViewY);
      EXPECT_EQ(after.LastOp, before.LastOp);
      EXPECT_EQ(after.LastOpIdx, before.LastOpIdx);
      EXPECT_EQ(after.Count, before.Count);
    }
  IEDefMinFileSize = keep;
}

TEST_F(ThumbnailReads, AQueryAnswersTheSameTwiceAndAfterAnyOther)
{
  std::vector<std::string> names;
  for (const TQuery& q : Queries())
    names.push_back(q.Name);
  Build();
  // The lambda's b is the query whose answer counts and a the one run just before it; a negative a
  // means none.
  ExpectOrderFree(
      names,
      [&](int b, int a) {
        if (a >= 0) Queries()[size_t(a)].Run(*View);
        return Queries()[size_t(b)].Run(*View);
      },
      true, true);
}
