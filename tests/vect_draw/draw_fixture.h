// A vector view on an offscreen form, an image under it, and helpers to paint and read pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

// TView is the view class (a test may derive one to reach protected members).
template <class TView> struct VectDrawFixtureOf : testing::Test
{
  void SetUp() override
  {
    MakeView(320, 240);
    Load(400, 300, clWhite);
  }
  // A shown offscreen form of w x h filled by the view: no border, no scroll bars, not centred.
  void MakeView(int w, int h)
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, w, h);
    View = new TView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, w, h);
    View->SetCenter(false);
    Form->Show();
  }
  void Load(int w, int h, TColor c)
  {
    View->GetIEBitmap()->Allocate(w, h, ie24RGB);
    View->GetIEBitmap()->Fill(c);
    View->Update();
  }
  // An object of a kind over (x1, y1)-(x2, y2) with a pen colour and width.
  int32_t Add(TIEVObjectKind Kind, int x1, int y1, int x2, int y2, TColor Pen = clBlack, int Width = 1)
  {
    const int32_t h = View->AddNewObject();
    View->SetObjKind(h, Kind);
    View->SetObjRect(h, TRect{x1, y1, x2, y2});
    View->SetObjPenColor(h, Pen);
    View->SetObjPenWidth(h, Width);
    return h;
  }
  void Paint()
  {
    View->Update();
    View->PaintRect(View->ClientRect());
  }
  TColor Px(int x, int y) { return View->BackBuffer()->GetPixel(x, y) & 0xFFFFFF; }
  std::unique_ptr<TCustomControl> Form;
  TView* View = nullptr;
};
using VectDrawFixture = VectDrawFixtureOf<TVavevOdVect>;

// A plain 24-bit platform bitmap filled with a colour.
inline std::unique_ptr<TBitmap> Raster(int w, int h, TColor c)
{
  auto b = std::make_unique<TBitmap>();
  b->Recreate(w, h, pf24bit);
  b->Canvas()->Brush()->SetColor(c);
  b->Canvas()->Brush()->SetStyle(bsSolid);
  b->Canvas()->FillRect(TRect{0, 0, w, h});
  return b;
}
