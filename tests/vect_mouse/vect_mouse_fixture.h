// A vector view on a form (borderless, no scroll bars, image at the client's corner) whose mouse
// and key handlers the tests call as the window would, at a chosen zoom and scroll.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "imaging/vect/vavevodvect.h"
#include "tests/view/view_fixture.h"

struct TTestVectView : TVavevOdVect
{
  using TVavevOdVect::Paint;
  using TVavevOdVect::Resize;
  using TVavevOdVect::TVavevOdVect;
  void Drag(int x0, int y0, int x1, int y1, TShiftState Shift = 0)
  {
    MouseDown(mbLeft, Shift | ssLeft, x0, y0);
    MouseMove(Shift | ssLeft, (x0 + x1) / 2, (y0 + y1) / 2);
    MouseMove(Shift | ssLeft, x1, y1);
    MouseUp(mbLeft, Shift, x1, y1);
  }
  void Click(int x, int y, TShiftState Shift = 0)
  {
    MouseDown(mbLeft, Shift | ssLeft, x, y);
    MouseUp(mbLeft, Shift, x, y);
  }
  // A double click as the window delivers it: press, release, press with ssDouble, release.
  void DoubleClick(int x, int y, TShiftState Shift = 0)
  {
    Click(x, y, Shift);
    MouseDown(mbLeft, Shift | ssLeft | ssDouble, x, y);
    MouseUp(mbLeft, Shift, x, y);
  }
  void Key(uint16_t k, TShiftState Shift = 0) { KeyDown(k, Shift); }
};

struct VectMouseFixture : testing::Test
{
  std::unique_ptr<TCustomControl> Form;
  TTestVectView* View = nullptr;
  void SetUp() override
  {
    View = PlaceTestView<TTestVectView>(Form, 400, 300);
    View->SetCenter(false);
    View->SetBounds(0, 0, 400, 300);
    Form->Show();
    Load(300, 200);
  }
  void Load(int w, int h)
  {
    TIEBitmap* b = View->GetIEBitmap();
    b->Allocate(w, h, ie24RGB);
    b->Fill(0xFFFFFF);
    View->Update();
  }
  // Zoom in percent, then scroll to (vx, vy) client pixels of the zoomed image.
  void At(double zoom, int vx = 0, int vy = 0)
  {
    View->SetZoom(zoom);
    View->SetViewXY(vx, vy);
    View->Update();
  }
  int32_t Add(TIEVObjectKind K, TRect R)
  {
    const int32_t h = View->AddNewObject();
    View->SetObjKind(h, K);
    View->SetObjRect(h, R);
    return h;
  }
  // Client coordinates of a bitmap point.
  int SX(int x) { return View->XBmp2Scr(x); }
  int SY(int y) { return View->YBmp2Scr(y); }
  TRect Rect(int32_t h) { return View->GetObjRect(h); }
};
