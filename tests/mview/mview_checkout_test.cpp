// Bitmaps a caller checked out of the thumbnail view while their entries change under them, and
// loads whose handlers change the list or free the view: the caller's bitmap stays its own until
// the view goes, and a load lands on its own entry or nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "tests/mview/mview_fixture.h"

namespace {

struct TOrder
{
  const char* What;
  std::function<void(TVavevOdMView*)> Act;
};

// Entry 2 (of 6) is the one checked out.
const TOrder kOrders[] = {
    {"delete it", [](TVavevOdMView* v) { v->DeleteImage(2); }},
    {"clear", [](TVavevOdMView* v) { v->Clear(); }},
    {"move it to the front", [](TVavevOdMView* v) { v->MoveImage(2, 0); }},
    {"give it another picture",
     [](TVavevOdMView* v) {
       TIEBitmap other(7, 7, ie24RGB);
       other.Fill(0x4080c0);
       v->SetIEBitmap(2, &other);
     }},
    {"delete every entry",
     [](TVavevOdMView* v) {
       while (v->GetImageCount() > 0)
         v->DeleteImage(0);
     }},
};

void Scribble(TIEBitmap* b)
{
  b->Fill(0xc8c8c8); // red 200: no tag of Fill
  b->SetPixels_ie24RGB(b->GetWidth() - 1, b->GetHeight() - 1, TRGB{1, 2, 3});
}

} // namespace

TEST_F(MViewTest, CheckedOutBitmapsOutliveTheirEntries)
{
  for (const TOrder& order : kOrders) {
    SCOPED_TRACE(order.What);
    Place(350, 400);
    Fill(6);
    view->SetSelectedItem(2);
    TIEBitmap* selected = view->GetIEBitmap();
    TIEBitmap* mine = view->GetTIEBitmap(2);
    TBitmap* platform = view->GetBitmap(2);
    ASSERT_TRUE(selected && mine && platform);
    order.Act(view);
    // The caller goes on with what it holds.
    for (TIEBitmap* b : {selected, mine}) {
      Scribble(b);
      EXPECT_EQ(b->GetPixels_ie24RGB(0, 0).r, 200);
    }
    platform->Canvas()->FillRect(TRect{0, 0, 2, 2});
    for (int i = 0; i < view->GetImageCount(); ++i)
      view->ReleaseBitmap(i);
    // No entry took the caller's writes.
    for (int i = 0; i < view->GetImageCount(); ++i)
      EXPECT_NE(Tag(i), 200) << i;
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(350, 400);
    view->PaintTo(&canvas);
    form.reset(); // the view goes with bitmaps still out
  }
}

// Loads from a file or stream fire the I/O progress (and, for a broken file, the wrong-image
// event) from inside the load: a handler that changes the list or frees the view (and with it
// the I/O component that runs the load).
TEST_F(MViewTest, LoadHandlersThatChangeTheListOrFreeTheView)
{
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "mview_checkout";
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "good.bmp").string(), bad = (dir / "bad.bmp").string();
  {
    TIEBitmap b(40, 30, ie24RGB);
    b.Fill(0x646464); // red 100: no tag of Fill
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToFile(good);
    TFileStream s(bad, fmCreate);
    s.WriteBuffer("BM broken", 9);
  }
  struct TChange
  {
    const char* What;
    std::function<void()> Act;
    bool Frees;
  };
  const TChange changes[] = {
      {"delete the entry", [this] { view->DeleteImage(2); }, false},
      {"insert before it", [this] { view->InsertImageEx(0); }, false},
      {"clear", [this] { view->Clear(); }, false},
      {"free the view", [this] { form.reset(); }, true},
  };
  for (const std::string& file : {good, bad})
    for (bool wrongImage : {false, true})
      for (bool stream : {false, true})
        for (const TChange& change : changes) {
          if (wrongImage && file == good) continue;
          SCOPED_TRACE(file + ", " + change.What +
                       (wrongImage ? " from the wrong-image event" : " from progress") +
                       (stream ? ", from a stream" : ""));
          Place(350, 400);
          Fill(4);
          int fired = 0;
          auto once = [&] {
            if (fired++ == 0) change.Act();
          };
          if (wrongImage)
            view->OnWrongImage = [&](TObject*, TIEBitmap*, int, bool&) { once(); };
          else
            view->OnIOProgress = [&](TObject*, int) { once(); };
          bool loaded;
          if (stream) {
            TFileStream in(file, fmOpenRead);
            loaded = view->SetImageFromStream(2, &in);
          } else {
            loaded = view->SetImageFromFile(2, file);
          }
          if (fired == 0) continue; // this load fired no such event
          EXPECT_FALSE(loaded);
          if (change.Frees) {
            EXPECT_EQ(form, nullptr);
            continue;
          }
          view->OnIOProgress = nullptr;
          view->OnWrongImage = nullptr;
          // The load went nowhere: the entries that stayed keep their own pictures.
          for (int i = 0; i < view->GetImageCount(); ++i) {
            EXPECT_NE(Tag(i), 100) << i;
          }
        }
}

// Entries loaded when they are needed (a file, or a page of a multi-page file through an I/O
// component of its own) by the paint, a check-out or a copy: the load's progress handler frees
// the view or clears the list (which frees the pages' components) under the load.
TEST_F(MViewTest, OnDemandLoadHandlersThatFreeTheViewOrClearTheList)
{
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "mview_ondemand";
  std::filesystem::create_directories(dir);
  const std::string single = (dir / "one.png").string(), pages = (dir / "pages.tif").string();
  {
    TIEBitmap b(60, 40, ie24RGB);
    b.Fill(0x646464);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToFile(single);
    io.SaveToFile(pages);
    io.Params()->TIFF_IMAGEINDEX = 1;
    io.InsertToFileTIFF(pages);
  }
  struct TRequest
  {
    const char* What;
    std::function<void(TVavevOdMView*)> Ask;
  };
  const TRequest requests[] = {
      {"paint",
       [](TVavevOdMView* v) {
         TBitmap b;
         b.SetPixelFormat(pf24bit);
         b.SetSize(300, 300);
         v->PaintTo(&b);
       }},
      {"check out", [](TVavevOdMView* v) { v->GetTIEBitmap(0); }},
      {"copy",
       [](TVavevOdMView* v) {
         TIEBitmap b;
         v->CopyToIEBitmap(0, &b);
       }},
      {"the selected image",
       [](TVavevOdMView* v) {
         v->SetSelectedItem(0);
         v->GetIEBitmap();
       }},
  };
  for (bool multi : {false, true})
    for (bool frees : {true, false})
      for (const TRequest& request : requests) {
        SCOPED_TRACE(std::string(request.What) + (multi ? ", a page" : ", a file") +
                     (frees ? ", the view freed" : ", the list cleared"));
        Place(350, 400);
        view->ThreadPoolSize = 0; // loads run in the paint
        if (multi) {
          view->LoadFromFileOnDemand(pages);
        } else {
          view->SetImageFileName(view->AppendImage(), single);
        }
        ASSERT_GT(view->GetImageCount(), 0);
        int fired = 0;
        view->OnIOProgress = [&](TObject*, int) {
          if (fired++ > 0) return;
          if (frees)
            form.reset();
          else
            view->Clear();
        };
        request.Ask(view);
        EXPECT_GT(fired, 0);
        if (frees) {
          EXPECT_EQ(form, nullptr);
          continue;
        }
        EXPECT_EQ(view->GetImageCount(), 0);
        view->OnIOProgress = nullptr;
        view->SetImageFileName(view->AppendImage(), multi ? pages + "::1" : single);
        TIEBitmap b;
        view->CopyToIEBitmap(0, &b); // the view still loads
        EXPECT_EQ(b.GetWidth(), 60);
      }
}
