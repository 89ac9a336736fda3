// Selection streams of TVavevOdView (the whole selection written to a stream, read back as the
// selection or merged into it) and the stack of saved selections.
#include <algorithm>

#include "imaging/view/vavevodview.h"
#include "platform/rtl/streams.h"

void TVavevOdView::SaveSelectionToStream(TStream* Stream)
{
  if (!Stream) return;
  IEWriteSelection(Stream, *FSelectionPolygon, FSelectionExists, FSelectionMask.get());
}

void TVavevOdView::FitSelectionToImage(const int32_t StoredBox[4], int W, int H)
{
  const int iw = FIEBitmap->GetWidth(), ih = FIEBitmap->GetHeight();
  if (iw == W && ih == H) return;
  if (!FSelectionMask->IsEmpty()) {
    const int64_t x1 = StoredBox[0], y1 = StoredBox[1], x2 = StoredBox[2], y2 = StoredBox[3];
    int64_t dx = 0, dy = 0;
    if (iw < x2) dx = -(x1 - (iw - (x2 - x1 + 1)));
    if (ih < y2) dy = -(y1 - (ih - (y2 - y1 + 1)));
    if (dx || dy)
      MoveSelection(static_cast<int>(std::clamp<int64_t>(dx, -W, W)),
                    static_cast<int>(std::clamp<int64_t>(dy, -H, H)));
  }
  // An empty mask is brought to the image's size too, so mask and image always agree.
  FSelectionMask->Resize(iw, ih);
}

bool TVavevOdView::LoadSelectionFromStream(TStream* Stream)
{
  if (!Stream) return false;
  // Read and checked whole before anything of the current selection changes.
  TIESelectionRecord rec;
  IEReadSelection(Stream, rec);
  FSelectionPolygon->Points = std::move(rec.Points);
  FSelectionPolygon->X1 = rec.X1;
  FSelectionPolygon->Y1 = rec.Y1;
  FSelectionPolygon->X2 = rec.X2;
  FSelectionPolygon->Y2 = rec.Y2;
  FSelectionExists = rec.Exists;
  FSelectionMask->Assign(&rec.Mask);
  ShowSelectionEx(true);
  Update();
  FitSelectionToImage(rec.StoredMaskBox, rec.Width, rec.Height);
  return true;
}

bool TVavevOdView::MergeSelectionFromStream(TStream* Stream)
{
  if (!Stream) return false;
  TIESelectionRecord rec;
  IEReadSelection(Stream, rec);
  FSelectionExists = rec.Exists;
  // A merged selection has no outline.
  AnimPolygonClear(FSelectionPolygon);
  TIEMask* m = FSelectionMask.get();
  TIEMask& t = rec.Mask;
  if (!t.IsEmpty())
    for (int y = t.Y1(); y <= t.Y2(); ++y)
      for (int x = t.X1(); x <= t.X2(); ++x) {
        if (x >= m->Width() || y >= m->Height()) continue;
        const int v = t.GetPixel(x, y);
        if (v > m->GetPixel(x, y)) m->SetPixel(x, y, v);
      }
  m->SetFull(m->Full() && t.Full());
  SelectCustom();
  return true;
}

void TVavevOdView::SaveSelection()
{
  auto s = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(s.get());
  FSavedSelections.push_back(std::move(s));
}

bool TVavevOdView::RestoreSelection()
{
  if (FSavedSelections.empty()) return false;
  std::unique_ptr<TMemoryStream> s = std::move(FSavedSelections.back());
  FSavedSelections.pop_back();
  s->SetPosition(0);
  return LoadSelectionFromStream(s.get());
}

bool TVavevOdView::DiscardSavedSelection()
{
  if (FSavedSelections.empty()) return false;
  FSavedSelections.pop_back();
  return true;
}
