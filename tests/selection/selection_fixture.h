// A view on a form (borderless, no scroll bars, image at the client's corner) whose mouse and
// key handlers the tests can call, and helpers that read a selection mask.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/iecolor.h"
#include "imaging/view/vavevodview.h"
#include "tests/view/view_fixture.h"

struct TTestSelView : TVavevOdView
{
  using TVavevOdView::DblClick;
  using TVavevOdView::KeyDown;
  using TVavevOdView::KeyUp;
  using TVavevOdView::MouseDown;
  using TVavevOdView::MouseMove;
  using TVavevOdView::MouseUp;
  using TVavevOdView::Paint;
  using TVavevOdView::TVavevOdView;
  void Drag(int x0, int y0, int x1, int y1, TShiftState Shift = 0)
  {
    MouseDown(mbLeft, Shift | ssLeft, x0, y0);
    MouseMove(Shift | ssLeft, (x0 + x1) / 2, (y0 + y1) / 2);
    MouseMove(Shift | ssLeft, x1, y1);
    MouseUp(mbLeft, Shift, x1, y1);
  }
  void Click(int x, int y, TShiftState Shift = 0, TMouseButton B = mbLeft)
  {
    MouseDown(B, Shift | (B == mbLeft ? ssLeft : ssRight), x, y);
    MouseUp(B, Shift, x, y);
  }
};

struct SelectionFixture : testing::Test
{
  std::unique_ptr<TCustomControl> Form;
  TTestSelView* View = nullptr;
  void SetUp() override
  {
    View = PlaceTestView<TTestSelView>(Form, 400, 300);
    View->SetCenter(false);
    View->SetBounds(0, 0, 400, 300);
    Form->Show();
    Load(100, 80);
  }
  void Load(int w, int h)
  {
    TIEBitmap* b = View->GetIEBitmap();
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b->SetPixels_ie24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 100});
    View->Update();
  }
  TIEMask* Mask() { return View->SelectionMask(); }
  int Selected()
  {
    int n = 0;
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        n += Mask()->IsPointInside(x, y);
    return n;
  }
  // True when the mask holds exactly the rectangle x1..x2-1, y1..y2-1.
  bool MaskIsRect(int x1, int y1, int x2, int y2)
  {
    for (int y = 0; y < Mask()->Height(); ++y)
      for (int x = 0; x < Mask()->Width(); ++x)
        if (Mask()->IsPointInside(x, y) != (x >= x1 && x < x2 && y >= y1 && y < y2)) return false;
    return true;
  }
};
