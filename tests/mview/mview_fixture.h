// A thumbnail view on a form of its own, borderless and without scroll bars unless a test
// asks for them, with its input handlers reachable and a record of the list operations its
// bitmap-change callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/ui/application.h"

class TTestMView : public TVavevOdMView
{
public:
  using TVavevOdMView::DoMouseWheel;
  using TVavevOdMView::KeyDown;
  using TVavevOdMView::MouseDown;
  using TVavevOdMView::MouseMove;
  using TVavevOdMView::MouseUp;
  using TVavevOdMView::TVavevOdMView;
};

using TOp = std::tuple<int, int, int>;

class MViewTest : public testing::Test
{
protected:
  // The view reports its last deletions to the record below while it goes.
  ~MViewTest() override { form.reset(); }
  void SetUp() override { Place(350, 400); }

  TTestMView* Place(int W, int H)
  {
    EnsureApplication();
    form.reset();
    form = std::make_unique<TCustomControl>(nullptr);
    form->SetBounds(0, 0, W, H);
    view = new TTestMView(form.get());
    view->SetParent(form.get());
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->SetBounds(0, 0, W, H);
    view->RegisterBitmapChangeEvent([this](TObject*, bool destroying) {
      if (!destroying && view->GetLastOp() != 0)
        ops.emplace_back(view->GetLastOp(), view->GetLastOpIdx(), view->GetLastOpP1());
    });
    return view;
  }

  // n images, none selected, each a solid picture whose red channel is its number (so moves are visible).
  void Fill(int n, int W = 20, int H = 10)
  {
    for (int i = 0; i < n; ++i) {
      int idx = view->AppendImage();
      TIEBitmap b(W, H, ie24RGB);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          b.SetPixels_ie24RGB(x, y, TRGB{0, 0, static_cast<uint8_t>(i)});
      view->SetIEBitmap(idx, &b);
    }
    view->Deselect(); // appending selected each new image
    ops.clear();
  }

  // The number an image of Fill was made with (-1 for an image without pixels).
  int Tag(int idx)
  {
    TIEBitmap b;
    view->CopyToIEBitmap(idx, &b);
    return b.IsEmpty() ? -1 : b.GetPixels_ie24RGB(0, 0).r;
  }

  std::unique_ptr<TCustomControl> form;
  TTestMView* view = nullptr;
  std::vector<TOp> ops;
};
