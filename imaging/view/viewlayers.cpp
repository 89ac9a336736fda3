// The view's layer list: the current layer, adding, inserting, removing and moving layers
// (a mask layer stays directly above its layer), size synchronisation, hit tests and boxes.
#include <algorithm>
#include <cstdint>

#include "imaging/core/iecolor.h"
#include "imaging/view/ietransitions.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"

// Keeps the view's layers in FLayers, bottom first, and answers where they are on screen.
// FLayersCurrent picks one layer, and SetLayersCurrent re-aims FIEBitmap and FBitmap at its
// bitmap, so adding, inserting, removing and clearing all pass through it. Moving a layer changes
// no bitmap and only recomputes the index. Hit tests, grips and shading work from each layer's
// ClientAreaBox and count its edges as inside. Access through Layers throws EListError for a bad
// index, whereas most of the editing calls ignore or clamp one.
TIELayer* TVavevOdView::Layers(int Index)
{
  if (Index < 0 || Index >= LayersCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FLayers[static_cast<size_t>(Index)].get();
}

// Copies the source's location, size and pixel format but not its pixels; a source with no format
// yet (ienull) gives 24-bit RGB.
std::unique_ptr<TIEBitmap> TVavevOdView::NewLayerBitmapLike(TIEBitmap* Source)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetLocation(Source->Location());
  b->Allocate(Source->GetWidth(), Source->GetHeight(),
              Source->GetPixelFormat() == ienull ? ie24RGB : Source->GetPixelFormat());
  return b;
}

void TVavevOdView::SetLayersCurrent(int Value)
{
  // Asking for the index already held does nothing, so a caller that changed the list must set
  // FLayersCurrent to -1 first, or the bitmap pointers stay on the old layer.
  if (Value < 0 || Value >= LayersCount() || Value == FLayersCurrent) return;
  // An unselectable layer passes the choice downwards: if 1 and 2 are unselectable, asking for 2
  // gives 0. Layer 0 is accepted even when unselectable.
  while (Value > 0 && !FLayers[static_cast<size_t>(Value)]->Selectable)
    --Value;
  FLayersCurrent = Value;
  FIEBitmap = CurrentLayer()->Bitmap();
  FBitmap = FIEBitmap->Location() == ieTBitmap ? FIEBitmap->GetVclBitmap() : nullptr;
  CallBitmapChangeEvents();
  Update();
}

int TVavevOdView::LayersAdd()
{
  FLayers.push_back(std::make_unique<TIELayer>(this, nullptr, true));
  FLayers.back()->SetBitmap(NewLayerBitmapLike(FIEBitmap).release(), true);
  int index = LayersCount() - 1;
  SetLayersCurrent(index);
  // Clear comes after the switch, when the new layer is already the current one.
  Clear();
  return index;
}

void TVavevOdView::LayersInsert(int Index)
{
  Index = std::clamp(Index, 0, LayersCount());
  // An index that falls on a mask would split it from its layer, so the new layer goes below both:
  // inserting at 2 in [A, B, mask] gives [A, new, B, mask].
  if (Index < LayersCount() && FLayers[static_cast<size_t>(Index)]->IsMask) Index = std::max(Index - 1, 0);
  auto layer = std::make_unique<TIELayer>(this, nullptr, true);
  layer->SetBitmap(NewLayerBitmapLike(FIEBitmap).release(), true);
  FLayers.insert(FLayers.begin() + Index, std::move(layer));
  // The current index may have moved up with the insertion; select the new layer afresh.
  FLayersCurrent = -1;
  SetLayersCurrent(Index);
}

void TVavevOdView::LayersRemove(int Index)
{
  if (LayersCount() <= 1 || Index < 0 || Index >= LayersCount()) return;
  TIELayer* current = CurrentLayer();
  const bool removesCurrent = FLayersCurrent == Index;
  // A mask never outlives its layer.
  const bool maskGoes = Index + 1 < LayersCount() && FLayers[static_cast<size_t>(Index + 1)]->IsMask;
  // The view always keeps a layer: a layer whose mask is the only other one stays.
  if (maskGoes && LayersCount() <= 2) return;
  const bool currentGoes = removesCurrent || (maskGoes && FLayersCurrent == Index + 1);
  // The mask has the higher index, so erasing it first leaves Index valid for the layer itself.
  if (maskGoes) FLayers.erase(FLayers.begin() + Index + 1);
  FLayers.erase(FLayers.begin() + Index);
  // A layer above keeps being current where it now sits (two places lower when a mask went
  // too); a removed current layer hands over to the one that took its place.
  int next = std::min(Index, LayersCount() - 1);
  // The saved pointer is compared only when its layer survived. With [A, B, mask, C] and C
  // current, removing 1 leaves [A, C] and finds C at 1.
  if (!currentGoes)
    for (int i = 0; i < LayersCount(); ++i)
      if (FLayers[static_cast<size_t>(i)].get() == current) next = i;
  FLayersCurrent = -1;
  SetLayersCurrent(next);
}

// Drops the view's non-owning pointers to a layer or bitmap that is going away; either argument
// may be null and is then skipped.
void TVavevOdView::LayerGoes(const TIELayer* Layer, const TIEBitmap* Bitmap)
{
  if (Layer && Layer == FMovingLayerObj) {
    FMovingLayerObj = nullptr;
    FMovingLayer = -1;
  }
  // The pan-zoom shows a layer's bitmap without owning it: it shows nothing rather than freed
  // memory (frames already drawn stay).
  if (Bitmap && FTransitionEffects && FTransitionEffects->SourceBitmap == Bitmap)
    FTransitionEffects->SourceBitmap = nullptr;
}

// Inserting or removing layers shifts indexes, so the moving layer is found again by its pointer.
// If it is no longer in the list, the pointer is cleared too and the result is -1.
int TVavevOdView::FindMovingLayer()
{
  FMovingLayer = -1;
  for (int i = 0; FMovingLayerObj && i < LayersCount(); ++i)
    if (FLayers[static_cast<size_t>(i)].get() == FMovingLayerObj) FMovingLayer = i;
  if (FMovingLayer < 0) FMovingLayerObj = nullptr;
  return FMovingLayer;
}

void TVavevOdView::LayersClear()
{
  while (LayersCount() > 1)
    FLayers.pop_back();
  // Layer 0 may already be current, and the reset makes SetLayersCurrent refresh the bitmap
  // pointers regardless.
  FLayersCurrent = -1;
  SetLayersCurrent(0);
  Clear();
}

void TVavevOdView::LayersMove(int CurIndex, int NewIndex)
{
  // Called only for its range check: a bad CurIndex throws, while a bad NewIndex returns quietly.
  Layers(CurIndex);
  if (NewIndex < 0 || NewIndex >= LayersCount()) return;
  TIELayer* current = CurrentLayer();
  bool hasMask = CurIndex + 1 < LayersCount() && FLayers[static_cast<size_t>(CurIndex + 1)]->IsMask;
  // The slot just above is the layer's own mask, so one step up means passing the mask as well. In
  // [A, mask, B], moving 0 to 1 makes the target 2; taking the mask out lowers it to 1, and the
  // result is [B, A, mask].
  if (hasMask && NewIndex == CurIndex + 1) NewIndex = std::min(NewIndex + 1, LayersCount() - 1);
  std::unique_ptr<TIELayer> mask;
  if (hasMask) {
    mask = std::move(FLayers[static_cast<size_t>(CurIndex + 1)]);
    FLayers.erase(FLayers.begin() + CurIndex + 1);
  }
  auto layer = std::move(FLayers[static_cast<size_t>(CurIndex)]);
  FLayers.erase(FLayers.begin() + CurIndex);
  NewIndex = std::clamp(NewIndex - (hasMask && NewIndex > CurIndex ? 1 : 0), 0, LayersCount());
  FLayers.insert(FLayers.begin() + NewIndex, std::move(layer));
  if (mask) FLayers.insert(FLayers.begin() + NewIndex + 1, std::move(mask));
  for (int i = 0; i < LayersCount(); ++i)
    if (FLayers[static_cast<size_t>(i)].get() == current) FLayersCurrent = i;
  Update();
}

// The image size follows layer 0 unless syncing is on with two or more layers; then it is the
// largest width and largest height taken separately, so 100x50 and 80x60 both become 100x60.
void TVavevOdView::DoLayersSync()
{
  if (FLayers.empty()) return;
  FImageWidth = FLayers[0]->Bitmap()->GetWidth();
  FImageHeight = FLayers[0]->Bitmap()->GetHeight();
  if (!FLayersSync || LayersCount() < 2) return;
  for (auto& l : FLayers) {
    FImageWidth = std::max(FImageWidth, l->Bitmap()->GetWidth());
    FImageHeight = std::max(FImageHeight, l->Bitmap()->GetHeight());
  }
  const int bg = static_cast<int>(ColorToRGB(Background()) & 0xFFFFFF);
  for (auto& l : FLayers) {
    TIEBitmap* b = l->Bitmap();
    if (b->GetWidth() != FImageWidth || b->GetHeight() != FImageHeight) {
      // The added margin is transparent, so the layers below show through it.
      b->GetAlphaChannel();
      b->Resize(FImageWidth, FImageHeight, bg, 0, iehLeft, ievTop);
    }
    if (b->GetHasAlphaChannel()) {
      TIEBitmap* a = b->GetAlphaChannel();
      if (a->GetWidth() != FImageWidth || a->GetHeight() != FImageHeight) {
        // Alpha still at the old size is grown with 0, which is transparent, so the channel can no
        // longer count as full.
        a->Resize(FImageWidth, FImageHeight, 0, 0, iehLeft, ievTop);
        a->SetFull(false);
      }
    }
  }
}

int TVavevOdView::LayersCreateFromSelection()
{
  const int previous = FLayersCurrent;
  const int index = LayersAdd();
  // LayersAdd made the empty layer current; switching back lets the selection and pixels be read
  // from the layer the user was on.
  SetLayersCurrent(previous);
  TIELayer* source = CurrentLayer();
  TIELayer* layer = FLayers[static_cast<size_t>(index)].get();
  // With a selection, its pixels at its place; without one, the whole current image (alpha
  // included) at the current layer's place.
  if (FSelectionExists) {
    CopySelectionToIEBitmap(layer->Bitmap());
    // A layer may be placed anywhere in the int range: its selection's place is held to it.
    layer->PosX = SatInt32(int64_t(SelX1()) + source->PosX);
    layer->PosY = SatInt32(int64_t(SelY1()) + source->PosY);
  } else {
    layer->Bitmap()->Assign(source->Bitmap());
    layer->PosX = source->PosX;
    layer->PosY = source->PosY;
  }
  SetLayersCurrent(index);
  return index;
}

void TVavevOdView::SetLayersSync(bool Value)
{
  if (Value == FLayersSync) return;
  FLayersSync = Value;
  if (Value) DoLayersSync();
}

void TVavevOdView::SetLayersDrawBox(bool Value)
{
  if (Value == FLayersDrawBox) return;
  FLayersDrawBox = Value;
  Update();
}

// Searches from the top layer down and returns -1 if nothing is hit. Where a layer's alpha is 0
// the search falls through to the layers below, unless SelectTranspLayers is set.
int TVavevOdView::FindLayerAt(int x, int y)
{
  for (int i = LayersCount() - 1; i >= 0; --i) {
    TIELayer* l = FLayers[static_cast<size_t>(i)].get();
    const TRect& r = l->ClientAreaBox;
    if (!l->Selectable || x < r.Left || x > r.Right || y < r.Top || y > r.Bottom) continue;
    TIEBitmap* b = l->Bitmap();
    if (!b->GetHasAlphaChannel() || SelectTranspLayers) return i;
    if (b->GetWidth() < 1 || b->GetHeight() < 1) continue;
    // The box test admits the right and bottom edges, which may convert to a pixel just past the
    // bitmap, hence the clamp.
    int bx = std::clamp(l->ConvXScr2Bmp(x), 0, b->GetWidth() - 1);
    int by = std::clamp(l->ConvYScr2Bmp(y), 0, b->GetHeight() - 1);
    if (b->GetAlpha(bx, by) != 0) return i;
  }
  return -1;
}

// Grips 0 to 3 are the corners clockwise from top left, then come the middles of the left, right,
// top and bottom sides.
void TVavevOdView::CalcLayerGripCoords(int layer, TRect Grips[8])
{
  const TRect& r = Layers(layer)->ClientAreaBox;
  // 64 bits: a box at the int limits (a layer far off) has its middle too.
  int mx = static_cast<int>((static_cast<int64_t>(r.Left) + r.Right) / 2);
  int my = static_cast<int>((static_cast<int64_t>(r.Top) + r.Bottom) / 2);
  const TPoint c[8] = {{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom},
                       {r.Left, my},    {r.Right, my},    {mx, r.Top},         {mx, r.Bottom}};
  // Each grip reaches 4 pixels either way, so a corner at 100 spans 96 to 104. Limiting the centre
  // before adding or subtracting keeps the sum from overflowing.
  for (int i = 0; i < 8; ++i)
    Grips[i] = Rect(std::max(c[i].X, INT32_MIN + 4) - 4, std::max(c[i].Y, INT32_MIN + 4) - 4,
                    std::min(c[i].X, INT32_MAX - 4) + 4, std::min(c[i].Y, INT32_MAX - 4) + 4);
}

// Returns the grip number plus one, leaving 0 for no hit. Corners are tested first, so they win
// where grips overlap on a small box.
int TVavevOdView::FindLayerGrip(int x, int y)
{
  if (FLayersCurrent < 0 || FLayersCurrent >= LayersCount()) return 0;
  TRect g[8];
  CalcLayerGripCoords(FLayersCurrent, g);
  for (int i = 0; i < 8; ++i)
    if (x >= g[i].Left && x <= g[i].Right && y >= g[i].Top && y <= g[i].Bottom) return i + 1;
  return 0;
}

void TVavevOdView::DrawLayerBox(TBitmap* Dest, int layer)
{
  if (OnDrawLayerBox) {
    Fire(OnDrawLayerBox, this, Dest, layer);
    return;
  }
  TCanvas* c = Dest->Canvas();
  c->Pen()->SetStyle(psDot);
  // pmNot inverts the pixels beneath, keeping the outline visible on any colour, and the clear
  // brush leaves the inside untouched.
  c->Pen()->SetMode(pmNot);
  c->Brush()->SetStyle(bsClear);
  c->Rectangle(Layers(layer)->ClientAreaBox);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetMode(pmCopy);
  c->Brush()->SetStyle(bsSolid);
}

void TVavevOdView::DrawLayerGrips(TBitmap* Dest, int layer)
{
  TRect g[8];
  CalcLayerGripCoords(layer, g);
  TCanvas* c = Dest->Canvas();
  for (int i = 0; i < 8; ++i) {
    if (OnDrawLayerGrip) {
      // The handler gets the grip number from 0, unlike FindLayerGrip's result. When Fire returns
      // false, drawing stops before any member is read again.
      if (!Fire(OnDrawLayerGrip, this, Dest, layer, i, g[i])) return;
      continue;
    }
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetMode(pmCopy);
    c->Pen()->SetColor(clBlack);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clWhite);
    c->Rectangle(g[i]);
  }
}

// Greys every second pixel outside the box in a checkerboard, leaving the rest as drawn. Pixels
// are written as three-byte TRGB, so other formats are left alone.
void TVavevOdView::DrawLayerOuter(TBitmap* Dest, int layer)
{
  if (Dest->PixelFormat() != pf24bit) return;
  const TRect& r = Layers(layer)->ClientAreaBox;
  for (int y = 0; y < Dest->Height(); ++y) {
    auto* p = static_cast<TRGB*>(Dest->ScanLine(y));
    for (int x = 0; x < Dest->Width(); ++x)
      if ((x < r.Left || x > r.Right || y < r.Top || y > r.Bottom) && ((x & 1) == (y & 1)))
        p[x] = TRGB{97, 97, 97};
  }
}
