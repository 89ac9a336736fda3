// The multi-image I/O component's records follow the view's list: one record per image, moved,
// swapped, inserted and removed with its image, and filled by each load.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/rtl/exceptions.h"
#include "tests/mview/mview_fixture.h"

TEST_F(MViewTest, TheRecordsFollowTheList)
{
  Fill(5);
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  ASSERT_EQ(mio->GetParamsCount(), 5);
  for (int i = 0; i < 5; ++i)
    mio->GetParams(i)->FILENAME = std::to_string(i);
  auto expect = [&](const char* what) {
    ASSERT_EQ(mio->GetParamsCount(), view->GetImageCount()) << what;
    for (int i = 0; i < view->GetImageCount(); ++i)
      if (!mio->GetParams(i)->FILENAME.empty()) {
        EXPECT_EQ(mio->GetParams(i)->FILENAME, std::to_string(Tag(i))) << what << " " << i;
      }
  };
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
  view->SetIEBitmap(1, std::make_unique<TIEBitmap>(2, 2, ie24RGB).get());
  view->InsertImageEx(99); // appended
  expect("insert");
  view->Sort([this](int a, int b) { return Tag(a) - Tag(b); });
  expect("sort");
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
    TIEBitmap b(37, 21, ie24RGB);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToFile(path);
  }
  Fill(2);
  view->ThreadPoolSize = 0;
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
  auto mio = std::make_unique<TVavevOdMIO>(nullptr);
  Fill(3);
  mio->SetAttachedMView(view);
  EXPECT_EQ(mio->GetParamsCount(), 3);
  form.reset(); // the view goes first
  view = nullptr;
  EXPECT_EQ(mio->AttachedMView(), nullptr);
  EXPECT_EQ(mio->GetParamsCount(), 0); // its deletions were mirrored while it went
}
