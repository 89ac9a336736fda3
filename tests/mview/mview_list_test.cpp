// The thumbnail view's list: records, list operations with their last-operation reports, the
// selection that follows its images, and the errors of bad indices.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "imaging/core/ieglobals.h"
#include "imaging/core/ievirtuallist.h"
#include "platform/rtl/exceptions.h"
#include "tests/mview/mview_fixture.h"

// Fills the fixture's view with numbered images, changes the list, and compares the outcome with
// one worked out by hand. Three things are watched: the reports collected in ops, the number each
// image carries as read by Tag, and the selected index. Tag tells an image from its position,
// which matters because moves, swaps and inserts keep the selection on its image while a sort
// keeps it on its position. The later tests cover captions, fonts and the temporary files behind
// the list.
TEST_F(MViewTest, DefaultsOfANewView)
{
  EXPECT_EQ(view->GetImageCount(), 0);
  EXPECT_EQ(view->ThumbWidth(), 100);
  EXPECT_EQ(view->ThumbHeight(), 100);
  EXPECT_EQ(view->HorizBorder(), 4);
  EXPECT_EQ(view->VertBorder(), 4);
  EXPECT_EQ(view->SelectedItem(), -1);
  EXPECT_EQ(view->GridWidth(), 0);
  EXPECT_EQ(view->Style(), iemsACD);
  EXPECT_EQ(view->ThreadPoolSize, 5);
  EXPECT_EQ(view->OnDemandKeepCount, 15);
  EXPECT_EQ(view->ImageCacheSize(), 10);
  EXPECT_EQ(view->ImageStore()->MaxMapped(), 10);
  EXPECT_EQ(view->GetMouseInteract(), mmiSelect);
  EXPECT_EQ(view->GetKeyInteract(), mkiMoveSelected);
  EXPECT_EQ(view->GetIEBitmap(), nullptr);
}

TEST_F(MViewTest, InsertingReportsTheIndexEachFormPromises)
{
  Fill(3);
  view->InsertImage(10);   // appended, selected, reported at its real index
  view->InsertImageEx(20); // appended, reported as given
  view->InsertImageEx(1);
  // Each report holds the operation, its index and a second index; 1 is an insertion. With three
  // images, InsertImage(10) lands at 3 and reports 3, but InsertImageEx(20) then lands at 4 and
  // still reports 20, so a listener must limit that index itself.
  std::vector<TOp> want{{1, 3, 0}, {1, 20, 0}, {1, 1, 0}};
  EXPECT_EQ(ops, want);
  EXPECT_EQ(view->GetImageCount(), 6);
  EXPECT_EQ(view->GetLastOp(), 0); // cleared once the callbacks ran
}

TEST_F(MViewTest, ListOperationsReportEachStepOnce)
{
  Fill(5);
  view->MoveImage(0, 3);
  view->SwapImages(1, 2);
  view->DeleteImage(4);
  view->MoveImage(1, 1); // same index: nothing
  view->MoveImage(9, 0); // outside: nothing
  // Code 3 is a move (from, to), 4 a swap of two indices, and 2 a deletion, which leaves the last
  // field 0.
  std::vector<TOp> want{{3, 0, 3}, {4, 1, 2}, {2, 4, 0}};
  EXPECT_EQ(ops, want);
  // 0 1 2 3 4 -> 1 2 3 0 4 -> 1 3 2 0 4 -> 1 3 2 0
  std::vector<int> tags;
  for (int i = 0; i < view->GetImageCount(); ++i)
    tags.push_back(Tag(i));
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 2, 0}));
}

TEST_F(MViewTest, DeletingReselectsByPosition)
{
  struct Case
  {
    int selected, deleted, after;
  } cases[] = {
      {4, 4, 3},   // the selected last image: the new last one
      {2, 2, 2},   // the selected middle image: the one that moved into its place
      {3, 1, 2},   // an image before the selection: the selection moves down with its image
      {1, 3, 1},   // an image after it: unchanged
      {-1, 2, -1}, // no selection stays none
  };
  for (const Case& c : cases) {
    Place(350, 400);
    Fill(5);
    // The case of -1 relies on the view starting with nothing selected.
    if (c.selected >= 0) view->SetSelectedItem(c.selected);
    view->DeleteImage(c.deleted);
    EXPECT_EQ(view->SelectedItem(), c.after) << c.selected << " " << c.deleted;
  }
}

TEST_F(MViewTest, TheSelectionStaysOnItsImageAcrossMovesInsertsAndSwaps)
{
  // The number in selected is both the index at the start and the tag expected at the end. Moving
  // image 0 to 4 with 3 selected gives 1 2 3 4 0 5, so the selection has to drop to index 2, where
  // tag 3 now is.
  struct Case
  {
    const char* what;
    int selected;
    std::function<void(TVavevOdMView*)> op;
  } cases[] = {
      {"move the selected image to the end", 0,
       [](TVavevOdMView* v) { v->MoveImage(0, v->GetImageCount() + 5); }},
      {"move the selected image forward", 1, [](TVavevOdMView* v) { v->MoveImage(1, 4); }},
      {"move another image over the selection", 3, [](TVavevOdMView* v) { v->MoveImage(0, 4); }},
      {"move another image before the selection", 1, [](TVavevOdMView* v) { v->MoveImage(4, 0); }},
      {"insert before the selection", 2, [](TVavevOdMView* v) { v->InsertImageEx(0); }},
      {"swap the selected image", 2, [](TVavevOdMView* v) { v->SwapImages(2, 4); }},
  };
  for (const Case& c : cases) {
    Place(350, 400);
    Fill(6);
    view->SetSelectedItem(c.selected);
    // The selected bitmap is fetched before the change, so the list changes while that bitmap is
    // in use. Fetching it again must give the pixels of the same image, whose red value is its
    // number.
    TIEBitmap* checkedOut = view->GetIEBitmap();
    ASSERT_NE(checkedOut, nullptr);
    c.op(view);
    ASSERT_GE(view->SelectedItem(), 0) << c.what;
    EXPECT_EQ(Tag(view->SelectedItem()), c.selected) << c.what;
    TIEBitmap* now = view->GetIEBitmap();
    ASSERT_NE(now, nullptr) << c.what;
    EXPECT_EQ(now->GetPixels_ie24RGB(0, 0).r, c.selected) << c.what;
  }
}

TEST_F(MViewTest, TheMultiSelectionFollowsInsertsAndSwaps)
{
  view->SetEnableMultiSelect(true);
  Fill(6);
  // Between the begin and end calls each SetSelectedItem adds to the picks instead of replacing
  // them.
  view->BeginSelectImages();
  view->SetSelectedItem(1);
  view->SetSelectedItem(3);
  view->EndSelectImages();
  // The new image at 2 pushes the pick at 3 to 4 and leaves the pick at 1 alone.
  view->InsertImageEx(2);
  EXPECT_TRUE(view->IsSelected(1));
  EXPECT_TRUE(view->IsSelected(4));
  EXPECT_EQ(view->SelectedItem(), 4);
  view->SwapImages(1, 0);
  EXPECT_TRUE(view->IsSelected(0));
  EXPECT_FALSE(view->IsSelected(1));
}

// An image inserted while images are being picked is reported where it went, and the images
// picked before it stay picked, wherever the insertion moved them.
TEST_F(MViewTest, InsertingWhileImagesArePicked)
{
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi);
    view->Clear();
    view->SetEnableMultiSelect(multi);
    // On the second pass Clear has just reported deletions, so the exact comparison of ops below
    // needs a log that starts afresh with this fill.
    Fill(4);
    view->BeginSelectImages();
    view->SetSelectedItem(2);
    view->InsertImage(1);
    view->AppendImage();
    view->EndSelectImages();
    EXPECT_EQ(ops, (std::vector<TOp>{{1, 1, 0}, {1, 5, 0}}));
    if (multi) {
      std::vector<int> picked;
      for (int i = 0; i < view->GetMultiSelectedImagesCount(); ++i)
        picked.push_back(view->GetMultiSelectedImages(i));
      // Picks are listed in the order they were made, at their present indices: the pick at 2 was
      // pushed to 3 by the insertion at 1, and the two new images picked themselves at 1 and 5.
      EXPECT_EQ(picked, (std::vector<int>{3, 1, 5}));
      EXPECT_EQ(view->SelectedItem(), 5);
    }
  }
}

TEST_F(MViewTest, DeleteSelectedImagesGoesFromTheHighest)
{
  view->SetEnableMultiSelect(true);
  Fill(8);
  view->BeginSelectImages();
  for (int i : {2, 5, 3})
    view->SetSelectedItem(i);
  view->EndSelectImages();
  ops.clear();
  view->DeleteSelectedImages();
  // Going down keeps the indices still to be deleted valid. Deleting 2 first would shift 3 to 2
  // and 5 to 4, and the wrong images would go.
  std::vector<TOp> want{{2, 5, 0}, {2, 3, 0}, {2, 2, 0}};
  EXPECT_EQ(ops, want);
  EXPECT_EQ(view->GetImageCount(), 5);
}

TEST_F(MViewTest, DeleteSelectedImagesWithoutMultiSelectionDeletesNothing)
{
  Fill(3);
  view->SetSelectedItem(1);
  // Item 1 is selected, but a single selection does not count as a set to delete.
  view->DeleteSelectedImages();
  EXPECT_EQ(view->GetImageCount(), 3);
}

TEST_F(MViewTest, SortReportsSwapsAndKeepsThePosition)
{
  Fill(5);
  // Reverse order by the number each image carries.
  std::vector<int> tags{0, 1, 2, 3, 4};
  view->SetSelectedItem(1);
  // The callback gets indices into the list, not tags, and a negative result puts a first, so
  // subtracting in this order sorts downwards.
  view->Sort([&](int a, int b) { return Tag(b) - Tag(a); });
  for (const TOp& op : ops)
    EXPECT_EQ(std::get<0>(op), 4);
  EXPECT_FALSE(ops.empty());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Tag(i), 4 - i);
  // Index 1 held image 1 before the sort and holds image 3 after it. A plain SwapImages would have
  // taken the selection along.
  EXPECT_EQ(view->SelectedItem(), 1);
}

TEST_F(MViewTest, BadIndicesRaiseTheListErrorOrAreIgnored)
{
  Fill(3);
  EXPECT_THROW(view->DeleteImageNU(-1), EListError);
  EXPECT_THROW(view->DeleteImage(INT_MIN), EListError);
  EXPECT_THROW(view->SwapImages(-1, 0), EListError);
  EXPECT_THROW(view->SwapImages(0, 3), EListError);
  EXPECT_THROW(view->InsertImage(-1), EListError);
  EXPECT_THROW(view->GetTIEBitmap(-1), EListError);
  // Past the end this call only returns false; a negative index raises, as above.
  EXPECT_FALSE(view->DeleteImageNU(3));
  EXPECT_FALSE(view->DeleteImageNU(INT_MAX));
  view->MoveImage(-1, 0);
  view->SetImageFileName(7, "x");
  view->SetImageID(-3, 4);
  view->SetSelectedItem(INT_MAX);
  EXPECT_EQ(view->GetImageFileName(7), "");
  EXPECT_EQ(view->GetImageID(-3), -1);
  EXPECT_EQ(view->GetImageTopText(3), nullptr);
  EXPECT_EQ(view->GetImageWidth(-1), 0);
  // Sizes no image can have raise before anything is appended.
  EXPECT_THROW(view->AppendImage2(-1, 5, ie24RGB), Exception);
  // This is 10,000,000,000 pixels, more than a 32-bit product can hold, so the size has to be
  // checked without wrapping.
  EXPECT_THROW(view->AppendImage2(100000, 100000, ie24RGB), Exception);
  EXPECT_EQ(view->GetImageCount(), 3);
  EXPECT_TRUE(ops.empty());
}

TEST_F(MViewTest, FileNameAndIDExcludeEachOther)
{
  Fill(1);
  // Setting either source resets the other: a file name puts the ID back to -1, and an ID empties
  // the file name.
  view->SetImageID(0, 7);
  view->SetImageFileName(0, "/x/a.png");
  EXPECT_EQ(view->GetImageID(0), -1);
  view->SetImageID(0, 9);
  EXPECT_EQ(view->GetImageFileName(0), "");
  EXPECT_EQ(view->GetImageID(0), 9);
}

TEST_F(MViewTest, CaptionGapsOnlyGrow)
{
  Fill(2);
  TIEMText* bottom = view->GetImageBottomText(0);
  bottom->Font()->SetHeight(-11);
  // The expected height must be measured in the caption's own font, or it would not match the gap
  // that SetCaption works out.
  view->Canvas()->Font()->Assign(bottom->Font());
  const int h = view->Canvas()->TextHeight("Tall caption");
  bottom->SetCaption("Tall caption");
  EXPECT_EQ(view->BottomGap(), h + 4); // iemsACD: two more for the edge
  bottom->Font()->SetHeight(-6);
  bottom->SetCaption("small");
  EXPECT_EQ(view->BottomGap(), h + 4);
  view->SetStyle(iemsFlat);
  TIEMText* top = view->GetImageTopText(1);
  top->SetCaption("Top");
  view->Canvas()->Font()->Assign(top->Font());
  EXPECT_EQ(view->UpperGap(), view->Canvas()->TextHeight("Top") + 2);
  view->GetImageInfoText(1)->SetCaption("info never changes a gap");
  EXPECT_EQ(view->UpperGap(), view->Canvas()->TextHeight("Top") + 2);
}

// Captions start in the view's font, whatever font another caption was last measured in.
TEST_F(MViewTest, NewCaptionsTakeTheViewsFont)
{
  view->Font()->SetHeight(-21);
  view->Font()->SetStyle(fsItalic);
  Fill(1);
  TIEMText* first = view->GetImageBottomText(0);
  EXPECT_EQ(first->Font()->Height(), -21);
  EXPECT_EQ(first->Font()->Style(), fsItalic);
  first->Font()->SetHeight(-40);
  first->Font()->SetStyle(fsBold);
  first->SetCaption("large and bold");
  // Appended after the -40 bold caption, so a font carried over from it would show up here.
  view->AppendImage();
  for (TIEMText* t : {view->GetImageTopText(1), view->GetImageBottomText(1), view->GetImageInfoText(1)}) {
    EXPECT_EQ(t->Font()->Height(), -21);
    EXPECT_EQ(t->Font()->Style(), fsItalic);
  }
}

TEST_F(MViewTest, ClearEmptiesTheListAndRenewsTheStores)
{
  Fill(4);
  view->SetSelectedItem(2);
  view->Clear();
  EXPECT_EQ(view->GetImageCount(), 0);
  EXPECT_EQ(view->SelectedItem(), -1);
  EXPECT_EQ(view->ImageStore()->GetImageCount(), 0);
  // Clear reports one deletion per image, so a listener that mirrors the list needs no special
  // case for it.
  EXPECT_EQ(ops.size(), 4u);
  for (const TOp& op : ops)
    EXPECT_EQ(std::get<0>(op), 2);
}

TEST_F(MViewTest, AFreedViewLeavesNoTemporaryFiles)
{
  const std::string saved = DefTEMPPATH;
  // The array has to be writable, since mkdtemp puts the real name in place of the X characters.
  char tmpl[] = "/tmp/ie-mview-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  DefTEMPPATH = std::string(tmpl) + "/";
  // The view is placed after the path changes so that its files land in the new directory.
  Place(350, 400);
  Fill(3);
  view->Clear();
  Fill(2);
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(tmpl), std::filesystem::directory_iterator());
  };
  // Proves that files are written here at all; without it the count of 0 below could pass for
  // nothing.
  EXPECT_GT(count(), 0);
  form.reset(); // the form owns the view
  view = nullptr;
  EXPECT_EQ(count(), 0);
  // Restored before the directory goes, so that later tests do not write to a path that no longer
  // exists.
  DefTEMPPATH = saved;
  std::filesystem::remove_all(tmpl);
}
