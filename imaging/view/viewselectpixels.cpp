// The selected pixels of TVavevOdView: copied out (to an image, a platform bitmap, another view
// or an image control, or rendered with their alpha channel) and recoloured in place.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iedib.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphic.h"
#include "platform/ui/extctrls.h"

void TVavevOdView::CopySelectionToIEBitmap(TIEBitmap* Dest)
{
  if (!Dest) return;
  // During a drag of a rectangle's outline the outline is ahead of the mask: the mask follows it
  // first. Other moves carry the mask along, and a selection without an outline (an inverted
  // one, an exclusive magic wand) has nothing to be rebuilt from: its mask is the selection.
  if (FSelectionPolygon->Count() > 0 && (FResizingGrip != ieNone || FRectSelecting || FMaskOutdated)) {
    FSelectionMask->Empty();
    EndSelect();
  }
  FIEBitmap->CopyWithMask1(Dest, FSelectionMask.get(), Background());
}

void TVavevOdView::CopySelectionToBitmap(TBitmap* Dest)
{
  if (!Dest) return;
  const bool mono = Dest->PixelFormat() == pf1bit;
  if (!mono) Dest->SetPixelFormat(pf24bit);
  // The cut-out takes the image's format; a 1-bit bitmap stays 1-bit.
  TIEBitmap cut;
  CopySelectionToIEBitmap(&cut);
  if (cut.GetWidth() == 0 || cut.GetHeight() == 0) return;
  if (mono && cut.GetPixelFormat() != ie1g) cut.SetPixelFormat(ie1g);
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Dest, false);
  wrap.Assign(&cut);
}

void TVavevOdView::AssignSelTo(TPersistent* Dest)
{
  if (auto* view = dynamic_cast<TVavevOdView*>(Dest)) {
    if (view == this) return;
    if (FSelectionMask->IsEmpty())
      view->GetIEBitmap()->Assign(FIEBitmap);
    else
      CopySelectionToIEBitmap(view->GetIEBitmap());
    view->SetBackGround(Background());
    view->SetDPI(DPIX(), DPIY());
    view->Update();
    view->ImageChange();
    return;
  }
  TBitmap* bmp = dynamic_cast<TBitmap*>(Dest);
  if (auto* image = dynamic_cast<TImage*>(Dest)) bmp = image->Picture()->Bitmap();
  if (!bmp) return;
  if (FSelectionMask->IsEmpty())
    IECopyBitmap(FIEBitmap->GetVclBitmap(), bmp);
  else
    CopySelectionToBitmap(bmp);
  bmp->Modified();
  if (auto* image = dynamic_cast<TImage*>(Dest)) image->Invalidate();
}

void TVavevOdView::CopyToBitmapWithAlpha(TBitmap* Dest, int X, int Y)
{
  if (!Dest) return;
  Dest->SetPixelFormat(pf24bit);
  if (!FIEBitmap->GetHasAlphaChannel()) return;
  TIERenderTables tables;
  const int w = FIEBitmap->GetWidth(), h = FIEBitmap->GetHeight();
  FIEBitmap->RenderToTBitmap(Dest, tables, nullptr, X, Y, w, h, 0, 0, w, h, true, false, 255, rfNone, true,
                             ielNormal);
}

void TVavevOdView::SetSelectedPixelsColor(TRGB Color)
{
  if (FIEBitmap->GetPixelFormat() != ie24RGB) return;
  TIEMask* m = FSelectionMask.get();
  if (!m->IsEmpty()) {
    const int y2 = std::min(m->Y2(), FIEBitmap->GetHeight() - 1),
              x2 = std::min(m->X2(), FIEBitmap->GetWidth() - 1);
    for (int y = m->Y1(); y <= y2; ++y) {
      auto* row = static_cast<TRGB*>(FIEBitmap->GetScanLine(y));
      for (int x = m->X1(); x <= x2; ++x)
        if (m->IsPointInside(x, y)) row[x] = Color;
    }
  }
  Update();
}

void TVavevOdView::SetAlphaRangePixelsColor(int Min, int Max, TRGB Color)
{
  if (FIEBitmap->GetPixelFormat() != ie24RGB || !FIEBitmap->GetHasAlphaChannel()) return;
  TIEBitmap* a = FIEBitmap->GetAlphaChannel();
  const int w = std::min(FIEBitmap->GetWidth(), a->GetWidth()),
            h = std::min(FIEBitmap->GetHeight(), a->GetHeight());
  std::vector<uint8_t> arow(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    // A file-located image keeps one mapped row: the alpha row is copied out first.
    std::memcpy(arow.data(), a->GetScanLine(y), arow.size());
    auto* row = static_cast<TRGB*>(FIEBitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      if (arow[static_cast<size_t>(x)] >= Min && arow[static_cast<size_t>(x)] <= Max) row[x] = Color;
  }
  Update();
}

void TVavevOdView::SetSelectedAreaAlpha(int Alpha)
{
  TIEBitmap* a = FIEBitmap->GetAlphaChannel();
  TIEMask* m = FSelectionMask.get();
  const auto v = static_cast<uint8_t>(Alpha);
  if (m->IsEmpty()) {
    a->Fill(v);
  } else {
    const int y2 = std::min(m->Y2(), a->GetHeight() - 1), x2 = std::min(m->X2(), a->GetWidth() - 1);
    for (int y = m->Y1(); y <= y2; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = m->X1(); x <= x2; ++x)
        if (m->GetPixel(x, y)) row[x] = v;
    }
  }
  a->SetFull(false);
  Update();
}
