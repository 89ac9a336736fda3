// The multi-image I/O component's records follow the view's list: one record per image, moved,
// swapped, inserted and removed with its image, and filled by each load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/mview/mview_fixture.h"

// Labels the multi-image component's records with the numbers of their images, changes the view's
// list and checks that each label still sits beside its image. The component hears of changes as a
// listener of the view, so the tests also cover other listeners that change the list or raise in
// the middle of a notification. Others destroy the view or the component, at rest or from inside
// an event handler, and check that the survivor still works.
TEST_F(MViewTest, TheRecordsFollowTheList)
{
  Fill(5);
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  ASSERT_EQ(mio->GetParamsCount(), 5);
  for (int i = 0; i < 5; ++i)
    mio->GetParams(i)->FILENAME = std::to_string(i);
  auto expect = [&](const char* what) {
    ASSERT_EQ(mio->GetParamsCount(), view->GetImageCount()) << what;
    // An inserted image has a record with an empty name, so it is passed over here and only
    // labelled records are compared.
    for (int i = 0; i < view->GetImageCount(); ++i)
      if (!mio->GetParams(i)->FILENAME.empty()) {
        EXPECT_EQ(mio->GetParams(i)->FILENAME, std::to_string(Tag(i))) << what << " " << i;
      }
  };
  // The order runs 0 1 2 3 4, then 1 2 3 0 4, then 1 3 0 4 2 as index 50 means the last place,
  // then 2 3 0 4 1 after the swap, and 2 3 4 1 after the deletion.
  view->MoveImage(0, 3);
  expect("move");
  view->MoveImage(1, 50);
  expect("move past the end");
  view->SwapImages(0, 4);
  expect("swap");
  view->DeleteImage(2);
  expect("delete");
  view->InsertImageEx(1);
  EXPECT_TRUE(mio->GetParams(1)->FILENAME.empty());
  // The temporary bitmap is destroyed at the end of this statement, so the pointer is valid only
  // during the call.
  view->SetIEBitmap(1, std::make_unique<TIEBitmap>(2, 2, ie24RGB).get());
  view->InsertImageEx(99); // appended
  expect("insert");
  view->Sort([this](int a, int b) { return Tag(a) - Tag(b); });
  expect("sort");
  // Reading a record outside the list gives nullptr, while changing one raises.
  EXPECT_EQ(mio->GetParams(-1), nullptr);
  EXPECT_EQ(mio->GetParams(99), nullptr);
  EXPECT_THROW(mio->RemoveIOParam(99), EListError);
  EXPECT_THROW(mio->SwapIOParams(-1, 0), EListError);
}

TEST_F(MViewTest, ALoadFillsItsImagesRecord)
{
  char tmpl[] = "/tmp/ie-mview-mio-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/a.png";
  {
    // Width and height differ so that swapped fields would show. The block ends the writer before
    // the view reads the file.
    TIEBitmap b(37, 21, ie24RGB);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToFile(path);
  }
  Fill(2);
  view->ThreadPoolSize = 0;
  // The index is 2, so the record checked below is one that the append added behind those of the
  // filled images.
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, path);
  ASSERT_TRUE(view->ObtainImageNow(idx));
  TIOParamsVals* p = view->GetVavevOdMIO()->GetParams(idx);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->WIDTH, 37);
  EXPECT_EQ(p->HEIGHT, 21);
  std::filesystem::remove_all(tmpl);
}

TEST_F(MViewTest, TheComponentForgetsAViewThatGoes)
{
  // The component has no owner and is held by the test, so it outlives the form.
  auto mio = std::make_unique<TVavevOdMIO>(nullptr);
  Fill(3);
  mio->SetAttachedMView(view);
  EXPECT_EQ(mio->GetParamsCount(), 3);
  form.reset(); // the view goes first
  view = nullptr;
  // A pointer kept here would dangle, as the component is destroyed only when the test ends.
  EXPECT_EQ(mio->AttachedMView(), nullptr);
  EXPECT_EQ(mio->GetParamsCount(), 0); // its deletions were mirrored while it went
}

// The multi-image component's handlers free the component or its view while a multi-page load
// or a document save runs: the operation stops at its next check, fires nothing more and never
// touches what went; a save leaves the file that was there.
TEST_F(MViewTest, MultiPageOperationsWhoseHandlersFreeTheComponentOrTheView)
{
  char tmpl[] = "/tmp/ie-mview-mio-freed-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, tif = dir + "/pages.tif", gif = dir + "/frames.gif";
  {
    TIEBitmap b(30, 20, ie24RGB);
    b.Fill(0x203040);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToFile(tif);
    io.SaveToFile(gif);
    // The saves above wrote page 0, and this loop adds pages 1 to 3 to both files, so a load has
    // work left after its first progress event.
    for (int page = 1; page < 4; ++page) {
      io.Params()->TIFF_IMAGEINDEX = page;
      io.InsertToFileTIFF(tif);
      io.Params()->GIF_IMAGEINDEX = page;
      io.InsertToFileGIF(gif);
    }
  }
  struct TOperation
  {
    const char* What;
    std::function<void(TVavevOdMIO*)> Run;
    // Empty for the operations that have no target file to compare afterwards.
    std::string Writes;
  };
  const std::string outTif = dir + "/out.tif", outPdf = dir + "/out.pdf";
  const TOperation operations[] = {
      {"load TIFF pages", [&](TVavevOdMIO* m) { m->LoadFromFileTIFF(tif); }, ""},
      {"load GIF frames", [&](TVavevOdMIO* m) { m->LoadFromFileGIF(gif); }, ""},
      {"save TIFF", [&](TVavevOdMIO* m) { m->SaveToFileTIFF(outTif); }, outTif},
      {"save PDF", [&](TVavevOdMIO* m) { m->SaveToFilePDF(outPdf); }, outPdf},
      {"save GIF stream",
       [](TVavevOdMIO* m) {
         TMemoryStream s;
         m->SaveToStreamGIF(&s);
       },
       ""},
  };
  for (const TOperation& op : operations)
    for (bool atFinish : {false, true})
      for (bool freeView : {false, true}) {
        SCOPED_TRACE(std::string(op.What) + (atFinish ? ", at the finish" : ", at the first progress") +
                     (freeView ? ", the view freed" : ", the component freed"));
        // A run that freed the view leaves form empty and view dangling, so each run has to place
        // a new one first.
        Place(350, 400);
        Fill(3, 30, 20);
        const std::vector<char> old = {'o', 'l', 'd'};
        if (!op.Writes.empty()) {
          TFileStream f(op.Writes, fmCreate);
          f.WriteBuffer(old.data(), 3);
        }
        // To free the view, the run uses the view's own component; otherwise it makes a separate
        // one without an owner, which the handler can delete.
        TVavevOdMIO* mio = freeView ? view->GetVavevOdMIO() : new TVavevOdMIO(nullptr);
        if (!freeView) mio->SetAttachedMView(view);
        int freed = 0, after = 0;
        auto free = [&] {
          // The count rises before anything is released, so an event fired during the destruction
          // itself already counts as late.
          if (freed++ > 0) {
            ++after;
            return;
          }
          if (freeView)
            form.reset();
          else
            delete mio;
        };
        mio->OnProgress = [&](TObject*, int percent) {
          if (!atFinish || percent == 100) free();
        };
        mio->OnFinishWork = [&](TObject*) {
          if (freed) ++after;
        };
        op.Run(mio);
        // Exactly one shows that the progress event came and that the release ran once; with 0 the
        // checks below would prove nothing.
        ASSERT_EQ(freed, 1);
        EXPECT_EQ(after, 0) << "events after the component went";
        // The old three bytes are checked only for an early stop, since at 100 percent the new
        // file may already have replaced them.
        if (!op.Writes.empty() && !atFinish) {
          TFileStream f(op.Writes, fmOpenRead);
          EXPECT_EQ(f.Size(), 3);
        }
        // Only the component went, so the view must still paint without reaching for it.
        if (!freeView) {
          TBitmap b;
          b.SetPixelFormat(pf24bit);
          b.SetSize(300, 300);
          view->PaintTo(&b);
        }
      }
  std::filesystem::remove_all(dir);
}

// A listener called before the component that changes the list when it hears of a change: the
// component hears both changes, and every record stays with its image.
TEST_F(MViewTest, TheRecordsFollowAListThatAnotherListenerChanges)
{
  enum
  {
    kInsert,
    kDelete
  };
  struct TCase
  {
    int Op, Idx, NestedOp, NestedIdx;
  };
  // For the first case, 0 1 2 3 gets a new image at 1 and then another at 0, so the names must end
  // as empty, 0, empty, 1, 2, 3.
  const TCase cases[] = {
      {kInsert, 1, kInsert, 0}, {kInsert, 2, kDelete, 0}, {kDelete, 3, kDelete, 0},
      {kDelete, 1, kInsert, 3}, {kInsert, 4, kInsert, 4}, {kDelete, 0, kDelete, 0},
  };
  for (const TCase& c : cases) {
    Place(350, 400);
    Fill(4);
    bool done = false;
    // Registering before the component attaches puts this listener ahead of it. The done flag is
    // set before the nested change, because that change calls the listener again and would
    // otherwise nest without end.
    const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
      if (Destroying || done || view->GetLastOp() == ieloNone) return;
      done = true;
      if (c.NestedOp == kInsert)
        view->InsertImageEx(c.NestedIdx);
      else
        view->DeleteImage(c.NestedIdx);
    });
    TVavevOdMIO mio(nullptr);
    mio.SetAttachedMView(view);
    for (int i = 0; i < 4; ++i)
      mio.GetParams(i)->FILENAME = std::to_string(i);
    if (c.Op == kInsert)
      view->InsertImageEx(c.Idx);
    else
      view->DeleteImage(c.Idx);
    const std::string what = std::to_string(c.Op) + " " + std::to_string(c.Idx) + " then " +
                             std::to_string(c.NestedOp) + " " + std::to_string(c.NestedIdx);
    EXPECT_EQ(mio.GetParamsCount(), view->GetImageCount()) << what;
    // A negative tag marks an inserted image, whose record has no name. The smaller count keeps
    // the loop inside both lists even if the check above failed.
    for (int i = 0; i < std::min(view->GetImageCount(), mio.GetParamsCount()); ++i)
      EXPECT_EQ(mio.GetParams(i)->FILENAME, Tag(i) < 0 ? std::string() : std::to_string(Tag(i)))
          << what << " " << i;
    mio.SetAttachedMView(nullptr);
    // The listener refers to variables of this pass, so it must not stay registered after them.
    view->RemoveBitmapChangeEvent(listener);
  }
}

// A listener that raises when it hears of a change does not keep the change from the component
// called after it; the error still reaches the caller.
TEST_F(MViewTest, TheRecordsFollowTheListWhenAnEarlierListenerRaises)
{
  Fill(3);
  const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
    if (!Destroying && view->GetLastOp() != ieloNone) throw Exception("a listener failed");
  });
  TVavevOdMIO mio(nullptr);
  mio.SetAttachedMView(view);
  EXPECT_THROW(view->InsertImageEx(1), Exception);
  // The error does not undo the insertion: the caller sees the exception, yet the record is there.
  EXPECT_EQ(mio.GetParamsCount(), 4);
  EXPECT_THROW(view->DeleteImage(0), Exception);
  EXPECT_EQ(mio.GetParamsCount(), 3);
  // The last operation must be cleared even when a listener raises, or a later notification would
  // be taken for another list change.
  EXPECT_EQ(view->GetLastOp(), ieloNone);
  view->RemoveBitmapChangeEvent(listener);
  mio.SetAttachedMView(nullptr);
}
