// A vector view on an offscreen form, an image under it, and helpers to paint and read pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

struct VectDrawFixture : testing::Test
{
  void SetUp() override
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 320, 240);
    View = new TVavevOdVect(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 320, 240);
    View->SetCenter(false);
    Form->Show();
    Load(400, 300, clWhite);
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
  TVavevOdVect* View = nullptr;
};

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
