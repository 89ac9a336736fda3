// The thumbnail view under calls in unusual orders: list operations from inside its own paint,
// progress and selection events, out-of-range indexes, an image deleted while checked out or
// while a transition or an animation runs, and the multi-image I/O component moved between
// views and freed in either order. Each case must leave a view that still paints and whose
// remaining images are their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ietransitions.h"
#include "platform/rtl/exceptions.h"
#include "tests/mview/mview_fixture.h"
#include "tests/support/pump.h"

namespace {

class MViewReentry : public MViewTest
{
protected:
  void Paint()
  {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(view->ClientWidth(), view->ClientHeight());
    view->PaintTo(&b);
  }
  // Every image with pixels still holds a picture of Fill, each number at most once (an entry
  // inserted by a case has none).
  void ExpectDistinctTags()
  {
    std::vector<int> seen;
    for (int i = 0; i < view->GetImageCount(); ++i) {
      const int t = Tag(i);
      if (t < 0) continue;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << i;
      seen.push_back(t);
    }
  }
};

using Action = std::function<void(TVavevOdMView*)>;

struct NamedAction
{
  const char* what;
  Action act;
  int countAfter; // from 6 images
};

const NamedAction kActions[] = {
    {"clear", [](TVavevOdMView* v) { v->Clear(); }, 0},
    {"delete the first", [](TVavevOdMView* v) { v->DeleteImage(0); }, 5},
    {"delete the last", [](TVavevOdMView* v) { v->DeleteImage(v->GetImageCount() - 1); }, 5},
    {"move the first to the end", [](TVavevOdMView* v) { v->MoveImage(0, v->GetImageCount() - 1); }, 6},
    {"insert at the front", [](TVavevOdMView* v) { v->InsertImageEx(0); }, 7},
    {"delete all but one",
     [](TVavevOdMView* v) {
       while (v->GetImageCount() > 1)
         v->DeleteImage(0);
     },
     1},
};

} // namespace

// Paint events whose handlers change the list while the paint walks it. Handlers run through a
// copy, so their one-shot flags live outside them.
TEST_F(MViewReentry, ListChangedFromInsideThePaint)
{
  using Hook = std::function<void(TVavevOdMView*, const Action&)>;
  struct Event
  {
    const char* what;
    Hook hook;
  } events[] = {
      {"OnDrawProgress",
       [](TVavevOdMView* v, const Action& a) {
         v->OnDrawProgress = [v, a, done = std::make_shared<bool>(false)](TObject*, int, int) {
           if (!std::exchange(*done, true)) a(v);
         };
       }},
      {"OnBeforeImageDraw",
       [](TVavevOdMView* v, const Action& a) {
         v->OnBeforeImageDraw = [v, a, done = std::make_shared<bool>(false)](TObject*, int, int, int,
                                                                             TCanvas*) {
           if (!std::exchange(*done, true)) a(v);
         };
       }},
      {"OnBeforeImageDrawEx",
       [](TVavevOdMView* v, const Action& a) {
         v->OnBeforeImageDrawEx = [v, a, done = std::make_shared<bool>(false)](TObject*, int, int, int,
                                                                               TBitmap*, TRect&) {
           if (!std::exchange(*done, true)) a(v);
         };
       }},
      {"OnImageDraw",
       [](TVavevOdMView* v, const Action& a) {
         v->OnImageDraw = [v, a, done = std::make_shared<bool>(false)](TObject*, int, int, int, TCanvas*) {
           if (!std::exchange(*done, true)) a(v);
         };
       }},
      {"OnAllDisplayed",
       [](TVavevOdMView* v, const Action& a) {
         v->OnAllDisplayed = [v, a, done = std::make_shared<bool>(false)](TObject*) {
           if (!std::exchange(*done, true)) a(v);
         };
       }},
  };
  for (const Event& e : events)
    for (const NamedAction& a : kActions) {
      SCOPED_TRACE(std::string(e.what) + ": " + a.what);
      Place(350, 400);
      view->SetThumbWidth(40), view->SetThumbHeight(40);
      Fill(6);
      e.hook(view, a.act);
      Paint();
      EXPECT_EQ(view->GetImageCount(), a.countAfter);
      // Unhooked, the next paint shows the list as it now is.
      view->OnDrawProgress = nullptr, view->OnBeforeImageDraw = nullptr, view->OnImageDraw = nullptr;
      view->OnBeforeImageDrawEx = nullptr, view->OnAllDisplayed = nullptr;
      Paint();
      for (int i = 0; i < view->GetImageCount(); ++i)
        EXPECT_EQ(view->GetImageWidth(i) > 0, Tag(i) >= 0) << i;
    }
}

// The selection events fire from the mouse and the keyboard: their handlers change the list.
TEST_F(MViewReentry, ListChangedFromInsideTheSelectionEvents)
{
  for (const NamedAction& a : kActions)
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(a.what) + (multi ? ", multi-select" : ""));
      Place(350, 400);
      view->SetThumbWidth(40), view->SetThumbHeight(40);
      view->SetEnableMultiSelect(multi);
      Fill(6);
      view->SetSelectedItem(2);
      // The first event of either kind changes the list.
      int fired = 0;
      bool done = false;
      view->OnImageDeselect = [&](TObject*, int) {
        ++fired;
        if (!std::exchange(done, true)) a.act(view);
      };
      view->OnImageSelect = [&](TObject*, int idx) {
        ++fired;
        EXPECT_LT(idx, view->GetImageCount());
        if (!std::exchange(done, true)) a.act(view);
      };
      const int x = view->GetImageX(0) - view->ViewX() + 5, y = view->GetImageY(0) - view->ViewY() + 5;
      view->MouseDown(mbLeft, ssLeft, x, y);
      view->MouseUp(mbLeft, 0, x, y);
      uint16_t key = 39; // right arrow
      view->KeyDown(key, 0);
      EXPECT_GT(fired, 0);
      EXPECT_EQ(view->GetImageCount(), a.countAfter);
      EXPECT_LT(view->SelectedItem(), view->GetImageCount());
      Paint();
      ExpectDistinctTags();
    }
}

TEST_F(MViewReentry, IndexesOutsideTheList)
{
  Fill(3);
  const int bad[] = {-1, 3, INT_MIN, INT_MAX};
  const std::function<void(int)> calls[] = {
      [&](int i) { view->DeleteImage(i); },
      [&](int i) { view->MoveImage(i, 0); },
      [&](int i) { view->MoveImage(0, i); },
      [&](int i) { view->SwapImages(i, 0); },
      [&](int i) { view->SetSelectedItem(i); },
      [&](int i) { view->UnSelectImage(i); },
      [&](int i) { view->GetTIEBitmap(i); },
      [&](int i) { view->ReleaseBitmap(i); },
      [&](int i) {
        TIEBitmap b;
        view->CopyToIEBitmap(i, &b);
      },
      [&](int i) { view->SetImageID(i, 1); },
      [&](int i) { view->SetImageDelayTime(i, 10); },
      [&](int i) { view->UpdateImage(i); },
      [&](int i) { view->IsVisible(i); },
      [&](int i) { view->ClearImageCache(i); },
      [&](int i) { view->SetVisibleFrame(i); },
      [&](int i) { view->ReloadImage(i); },
      [&](int i) { view->GetImageTopText(i); },
      [&](int i) { view->ImageAtGridPos(i, i); },
  };
  int k = 0;
  for (const auto& call : calls) {
    for (int i : bad) {
      SCOPED_TRACE("call " + std::to_string(k) + " at " + std::to_string(i));
      // Ignored, or refused with the library's error: never a crash, never a changed list.
      try {
        call(i);
      } catch (const Exception&) {
      }
      ASSERT_EQ(view->GetImageCount(), 3);
    }
    ++k;
  }
  // Inserting past the end appends, and MoveImage past the end moves to the end.
  view->InsertImageEx(INT_MAX);
  EXPECT_EQ(view->GetImageCount(), 4);
  view->DeleteImage(3);
  view->MoveImage(0, INT_MAX);
  EXPECT_EQ(view->GetImageCount(), 3);
  EXPECT_THROW(view->InsertImageEx(INT_MIN), Exception);
  Paint();
  ExpectDistinctTags();
}

// A caller checks an image out, then deletes it (or clears the view) before releasing it: the
// store forgets the check-out and the other images stay whole.
TEST_F(MViewReentry, ImageDeletedWhileCheckedOut)
{
  for (const NamedAction& a : kActions) {
    SCOPED_TRACE(a.what);
    Place(350, 400);
    Fill(6);
    view->SetSelectedItem(0);
    TIEBitmap* selected = view->GetIEBitmap(); // the view's own check-out of the selected image
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(view->GetTIEBitmap(0), nullptr);
    ASSERT_NE(view->GetTIEBitmap(5), nullptr);
    a.act(view);
    for (int i = 0; i < view->GetImageCount(); ++i)
      view->ReleaseBitmap(i);
    Paint();
    ExpectDistinctTags();
    const int last = view->GetImageCount() - 1;
    if (last >= 0 && Tag(last) >= 0) {
      view->SetSelectedItem(last);
      EXPECT_NE(view->GetIEBitmap(), nullptr);
    }
  }
}

TEST_F(MViewReentry, ListChangedWhileATransitionOrAnAnimationRuns)
{
  for (const NamedAction& a : kActions)
    for (bool playing : {false, true}) {
      SCOPED_TRACE(std::string(a.what) + (playing ? ", playing" : ", transition"));
      Place(200, 200);
      form->Show();
      Fill(6);
      view->SetDisplayMode(mdSingle);
      view->TransitionEffect = iettCrossDissolve;
      view->TransitionDuration = 300;
      if (playing) {
        view->SetImageDelayTime(0, 10);
        view->SetPlaying(true);
        Pump(30);
      } else {
        view->SetVisibleFrame(3);
        ASSERT_TRUE(view->GetTransitionRunning());
      }
      a.act(view);
      EXPECT_FALSE(view->Playing());
      Pump(60);
      EXPECT_EQ(view->GetImageCount(), a.countAfter);
      view->SetVisibleFrame(0);
      PumpUntil([&] { return !view->GetTransitionRunning(); }, 5000);
      Paint();
      ExpectDistinctTags();
    }
}

// Freed from inside its own paint: the paint must not touch it again.
TEST_F(MViewReentry, FreedFromInsideItsPaint)
{
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    Place(350, 400);
    Fill(4);
    auto drop = [this](auto&&...) { form.reset(); };
    if (at == 0) view->OnDrawProgress = drop;
    if (at == 1) view->OnBeforeImageDraw = drop;
    if (at == 2) view->OnAllDisplayed = drop;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(300, 300);
    view->PaintTo(&b);
    EXPECT_EQ(form, nullptr);
  }
}

TEST_F(MViewReentry, IOComponentMovedBetweenViewsAndFreedInEitherOrder)
{
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    auto formA = std::make_unique<TCustomControl>(nullptr);
    auto formB = std::make_unique<TCustomControl>(nullptr);
    auto* a = new TVavevOdMView(formA.get());
    auto* b = new TVavevOdMView(formB.get());
    auto mio = std::make_unique<TVavevOdMIO>(nullptr);
    a->AppendImage(), a->AppendImage();
    b->AppendImage();
    mio->SetAttachedMView(a);
    EXPECT_EQ(mio->GetParamsCount(), 2);
    mio->SetAttachedMView(b);
    mio->SetAttachedMView(b); // again: still one record per image
    EXPECT_EQ(mio->GetParamsCount(), 1);
    a->AppendImage(); // the view it left no longer reports to it
    EXPECT_EQ(mio->GetParamsCount(), 1);
    b->AppendImage();
    EXPECT_EQ(mio->GetParamsCount(), 2);
    // A view's own component attached to the other view, the other way round.
    TVavevOdMIO* own = a->GetVavevOdMIO();
    own->SetAttachedMView(b);
    if (order == 0) {
      formB.reset(); // the view goes first: both components let it go
      EXPECT_EQ(mio->AttachedMView(), nullptr);
      EXPECT_EQ(own->AttachedMView(), nullptr);
      mio.reset();
      formA.reset();
    } else if (order == 1) {
      mio.reset(); // the free component goes first
      b->AppendImage();
      EXPECT_EQ(own->GetParamsCount(), 3);
      formA.reset(); // and its own component with it
      b->AppendImage();
      formB.reset();
    } else {
      formA.reset(); // the owner of a component attached elsewhere
      b->DeleteImage(0);
      EXPECT_EQ(mio->GetParamsCount(), 1);
      mio->SetAttachedMView(nullptr);
      b->AppendImage();
      formB.reset();
      mio.reset();
    }
  }
}

// One-shot handlers that unassign themselves while they run: the view must not destroy the
// running handler under it.
TEST_F(MViewReentry, HandlersThatUnassignThemselves)
{
  view->SetThumbWidth(40), view->SetThumbHeight(40);
  Fill(4);
  const std::string tail(64, 't'); // held by each handler: read after it unassigned itself
  int heard = 0;
  view->OnDrawProgress = [this, tail, &heard](TObject*, int, int) {
    view->OnDrawProgress = nullptr;
    heard += int(tail.size());
  };
  view->OnBeforeImageDraw = [this, tail, &heard](TObject*, int, int, int, TCanvas*) {
    view->OnBeforeImageDraw = nullptr;
    heard += int(tail.size());
  };
  view->OnBeforeImageDrawEx = [this, tail, &heard](TObject*, int, int, int, TBitmap*, TRect&) {
    view->OnBeforeImageDrawEx = nullptr;
    heard += int(tail.size());
  };
  view->OnImageDraw = [this, tail, &heard](TObject*, int, int, int, TCanvas*) {
    view->OnImageDraw = nullptr;
    heard += int(tail.size());
  };
  view->OnAllDisplayed = [this, tail, &heard](TObject*) {
    view->OnAllDisplayed = nullptr;
    heard += int(tail.size());
  };
  Paint();
  EXPECT_EQ(heard, 5 * 64);
  view->OnImageSelect = [this, tail, &heard](TObject*, int) {
    view->OnImageSelect = nullptr;
    heard += int(tail.size());
  };
  view->OnImageDeselect = [this, tail, &heard](TObject*, int) {
    view->OnImageDeselect = nullptr;
    heard += int(tail.size());
  };
  view->SetSelectedItem(1);
  const int x = view->GetImageX(0) - view->ViewX() + 5, y = view->GetImageY(0) - view->ViewY() + 5;
  view->MouseDown(mbLeft, ssLeft, x, y);
  view->MouseUp(mbLeft, 0, x, y);
  view->UnSelectImage(0);
  EXPECT_EQ(heard, 6 * 64); // the click selects (a single selection hears no deselect)
  const int idx = view->AppendImage();
  view->SetImageID(idx, 3);
  view->OnImageIDRequestEx = [this, tail, &heard](TObject*, int, TIEBitmap*&) {
    view->OnImageIDRequestEx = nullptr;
    heard += int(tail.size());
  };
  view->ObtainImageNow(idx);
  EXPECT_EQ(heard, 7 * 64);
}

// The view freed from inside an insertion: by a view-change handler (heard in a user's scroll)
// when the insertion's update clamps the view, and by a bitmap-change callback while the
// multi-image component inserts a frame. Neither goes on in the freed view.
TEST_F(MViewReentry, ViewFreedFromInsideAnInsertion)
{
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "InsertImageEx" : "AppendImage");
    Place(350, 400);
    view->SetGridWidth(3);
    Fill(40);
    view->SetViewY(view->GetMaximumViewY());
    ASSERT_GT(view->ViewY(), 0);
    int heard = 0;
    view->OnViewChange = [this, how, &heard](TObject*, int) {
      if (++heard > 1) {
        form.reset();
        return;
      }
      // The list shrinks without an update, so the insertion's update clamps the view.
      while (view->GetImageCount() > 1)
        view->DeleteImageNU(view->GetImageCount() - 1);
      if (how == 0)
        view->InsertImageEx(0);
      else
        EXPECT_EQ(view->AppendImage(), -1);
    };
    view->DoMouseWheel(0, 120, TPoint{0, 0});
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(form, nullptr);
  }
  Place(350, 400);
  TMemoryStream gif;
  {
    TIEBitmap b(20, 10, ie24RGB);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    io.SaveToStream(&gif, ioGIF);
  }
  gif.SetPosition(0);
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  view->RegisterBitmapChangeEvent([this](TObject*, bool destroying) {
    if (!destroying) form.reset();
  });
  mio->LoadFromStreamGIF(&gif);
  EXPECT_EQ(form, nullptr);
}

// The caller deletes the view's own multi-image or processing component while the view lives:
// the view makes a new one when it next needs one (a background load delivers its parameters to
// it), and does not delete it again when it goes.
TEST_F(MViewReentry, OwnComponentsDeletedByTheCaller)
{
  Fill(3);
  delete view->GetVavevOdMIO();
  delete view->GetVavevOdProc();
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  EXPECT_EQ(mio->GetParamsCount(), 3);
  view->AppendImage();
  EXPECT_EQ(mio->GetParamsCount(), 4);
  EXPECT_NE(view->GetVavevOdProc(), nullptr);
  form.reset();
}

// A handler of the deletions that frees the view while it is emptied, alone or before the frames
// of a file are listed in it.
TEST_F(MViewReentry, ViewFreedFromInsideAClear)
{
  char dir[] = "/tmp/ie-mview-clear-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string gif = std::string(dir) + "/a.gif";
  const char* const kHow[] = {"Clear", "LoadFromFileOnDemand", "DeleteImage", "MoveImage",
                              "DeleteSelectedImages"};
  for (int how = 0; how < 5; ++how) {
    SCOPED_TRACE(kHow[how]);
    Place(350, 400);
    Fill(4);
    if (how == 0) {
      TVavevOdMIO* mio = view->GetVavevOdMIO();
      mio->SaveToFile(gif);
      ASSERT_FALSE(mio->Aborted);
    }
    int heard = 0;
    view->RegisterBitmapChangeEvent([this, &heard, how](TObject*, bool destroying) {
      if (!destroying && view->GetLastOp() != ieloNone && ++heard == (how < 2 ? 2 : 1)) form.reset();
    });
    if (how == 0)
      view->Clear();
    else if (how == 1)
      view->LoadFromFileOnDemand(gif);
    else if (how == 2)
      view->DeleteImage(1);
    else if (how == 3)
      view->MoveImage(0, 3);
    else {
      view->SetEnableMultiSelect(true);
      view->SelectAll();
      view->DeleteSelectedImages();
    }
    EXPECT_GE(heard, how < 2 ? 2 : 1);
    EXPECT_EQ(form, nullptr);
  }
  std::filesystem::remove_all(dir);
}

// A handler of the first insertion that inserts an image of its own while the frames of a file
// are listed: every frame's entry is named, in order, and the handler's image keeps no name.
TEST_F(MViewReentry, FramesListedWhileAHandlerInserts)
{
  char dir[] = "/tmp/ie-mview-list-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string gif = std::string(dir) + "/a.gif";
  Fill(3);
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  mio->SaveToFile(gif);
  ASSERT_FALSE(mio->Aborted);
  bool inserted = false;
  view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying && view->GetLastOp() == ieloInsert && !inserted) {
      inserted = true;
      view->InsertImageEx(0);
    }
  });
  view->LoadFromFileOnDemand(gif);
  ASSERT_EQ(view->GetImageCount(), 4);
  EXPECT_EQ(view->GetImageFileName(0), "");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(view->GetImageFileName(i + 1), gif + "::" + std::to_string(i));
  EXPECT_EQ(mio->GetParamsCount(), 4);
  std::filesystem::remove_all(dir);
}

// A handler that adds an image for every deletion: the clear ends all the same, with an empty
// list and the component's records emptied with it.
TEST_F(MViewReentry, ClearEndsWhenAHandlerAddsForEveryDeletion)
{
  Fill(3);
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  int added = 0;
  const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying && view->GetLastOp() == ieloDelete) {
      ++added;
      view->InsertImageEx(0);
    }
  });
  view->Clear();
  view->RemoveBitmapChangeEvent(listener);
  EXPECT_GT(added, 3);
  EXPECT_EQ(view->GetImageCount(), 0);
  EXPECT_EQ(mio->GetParamsCount(), 0);
}

// A handler that raises when the first frame of a file is listed: the error reaches the caller,
// and the entry made is named all the same.
TEST_F(MViewReentry, FramesListedWhileAHandlerRaises)
{
  char dir[] = "/tmp/ie-mview-raise-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string gif = std::string(dir) + "/a.gif";
  Fill(3);
  view->GetVavevOdMIO()->SaveToFile(gif);
  const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying && view->GetLastOp() == ieloInsert) throw Exception("the handler failed");
  });
  EXPECT_THROW(view->LoadFromFileOnDemand(gif), Exception);
  view->RemoveBitmapChangeEvent(listener);
  ASSERT_EQ(view->GetImageCount(), 1);
  EXPECT_EQ(view->GetImageFileName(0), gif + "::0");
  std::filesystem::remove_all(dir);
}
