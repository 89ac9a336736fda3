// Selection of the multi-image view: the selected image, the multi-selection, selection by
// mouse (click, shift ranges or regions, ctrl toggling, drag selection), drag scrolling and
// keyboard moves. The select and deselect events fire only while an input handler runs.
#include <algorithm>
#include <climits>

#include "imaging/core/ievirtuallist.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/saturate.h"
#include "platform/ui/dragdrop.h"

bool TVavevOdMView::IEBeginDrag(bool Immediate, int Threshold)
{
  // FDragging already reads true while BeginDrag runs; the result then decides. When BeginDrag
  // returns false, FDragPending makes MouseMove ask DragMoved on each move until the drag starts,
  // or MouseUp cancels it.
  FDragging = true;
  FDragging = BeginDrag(this, Immediate, Threshold);
  FDragPending = !FDragging;
  return FDragging;
}

void TVavevOdMView::IEEndDrag()
{
  // The drop point is the last recorded pointer position, so MouseUp stores X and Y before it
  // calls this. The flags fall after EndDrag, and code run by the drop still sees FDragging as
  // true.
  EndDrag(this, true, ClientToScreen(TPoint{FPointerX, FPointerY}));
  FDragging = false;
  FDragPending = false;
}

void TVavevOdMView::DoImageSelect(int idx)
{
  // Through a copy: a handler may unassign itself.
  if (auto keep = OnImageSelect; keep && FUserAction) keep(this, idx);
}

void TVavevOdMView::DoImageDeselect(int idx)
{
  if (auto keep = OnImageDeselect; keep && FUserAction && !FDestroying) keep(this, idx);
}

// The selected image's checked-out bitmap goes back into the store with its pixels.
void TVavevOdMView::ReleaseCheckedOut()
{
  if (FCheckedOutBitmap && FImageList) FImageList->ReleaseBitmap(FCheckedOutBitmap, true);
  FCheckedOutBitmap = nullptr;
}

void TVavevOdMView::SetSelectedItem(int idx)
{
  // The current image passes again when FAddToSelection is set, because SetSelectedItemNU may then
  // have to toggle it off.
  if (FPlaying || (idx == FSelectedItem && !FAddToSelection) || idx < 0 || idx >= GetImageCount()) return;
  SetSelectedItemNU(idx);
  // Between BeginSelectImages and EndSelectImages the repaint is left to EndSelectImages.
  if (!FSelectingImages) UpdateEx(false);
}

void TVavevOdMView::SetSelectedItemNU(int idx)
{
  FSelectionChanged = false;
  if (FPlaying || idx < 0 || idx >= GetImageCount()) return;
  // The checked-out bitmap belongs to the old FSelectedItem, so it goes back before the index
  // changes.
  if (FSelectedItem >= 0) ReleaseCheckedOut();
  // A deselect handler may change the list (or free the view): idx is selected only while it
  // still names the image it named.
  const TEntryWatch watch(this, idx);
  auto moved = [&] { return !watch.Here(); };
  if (FEnableMultiSelect) {
    if (!FAddToSelection) {
      // Runs over a copy, since a handler may change the member list; ViewGone is tested before
      // the view's members are touched again.
      for (int m : std::vector<int>(FMultiSelectedImages)) {
        DoImageDeselect(m);
        if (watch.ViewGone()) return;
      }
      FMultiSelectedImages.clear();
      FSelectionChanged = true;
      if (moved()) return;
    } else if (!FSelectingImages) {
      // Adding an image that is already listed toggles it. With {2, 5, 7} and idx 5 the list
      // becomes {2, 7} and no image is current; under FKeepSelected 5 goes back in at the end,
      // giving {2, 7, 5} with 5 current.
      auto it = std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(), idx);
      if (it != FMultiSelectedImages.end()) {
        DoImageDeselect(idx);
        if (moved()) return;
        std::erase(FMultiSelectedImages, idx);
        FSelectionChanged = true;
        if (!FKeepSelected) {
          FSelectedItem = -1;
          return;
        }
      }
    }
    FMultiSelectedImages.push_back(idx);
    FSelectionChanged = true;
  }
  // While images are being collected none is current and no select event fires; EndSelectImages
  // picks the current one.
  if (FSelectingImages) {
    FSelectedItem = -1;
    FSelectionChanged = true;
    return;
  }
  FSelectedItem = idx;
  FSelectionChanged = true;
  // Cleared so that GetIEBitmap checks out the bitmap of the new image on its next call.
  FCheckedOutBitmap = nullptr;
  CallBitmapChangeEvents();
  DoImageSelect(idx);
}

void TVavevOdMView::DeselectNU()
{
  if (FSelectedItem >= 0) ReleaseCheckedOut();
  if (FEnableMultiSelect) {
    std::vector<int> list;
    // The list is emptied before the events, so a handler finds no multi-selection, while
    // FSelectedItem still names the old image.
    list.swap(FMultiSelectedImages);
    for (int m : list)
      DoImageDeselect(m);
  } else {
    FMultiSelectedImages.clear();
    DoImageDeselect(FSelectedItem);
  }
  FSelectedItem = -1;
}

void TVavevOdMView::Deselect()
{
  DeselectNU();
  UpdateEx(false);
}

void TVavevOdMView::UnSelectImage(int idx)
{
  if (idx >= 0 && idx < GetImageCount()) {
    if (idx == FSelectedItem) {
      ReleaseCheckedOut();
      // The bitmap just released may have been drawn on, so the cached thumbnail of the old pixels
      // is dropped.
      ClearImageCache(idx);
      std::erase(FMultiSelectedImages, idx);
      FSelectedItem = -1;
    } else {
      std::erase(FMultiSelectedImages, idx);
    }
    DoImageDeselect(idx);
  }
  UpdateEx(false);
}

void TVavevOdMView::BeginSelectImages()
{
  // Collecting starts from an empty selection. From here SetSelectedItem appends to the list
  // without toggling, until EndSelectImages resets both flags.
  DeselectNU();
  FSelectingImages = true;
  FAddToSelection = true;
}

void TVavevOdMView::EndSelectImages()
{
  FSelectingImages = false;
  FAddToSelection = false;
  if (!FMultiSelectedImages.empty()) {
    // The image added last becomes the current one. With nothing added, FSelectedItem stays at the
    // -1 that DeselectNU left.
    FSelectedItem = FMultiSelectedImages.back();
    FCheckedOutBitmap = nullptr;
  }
  CallBitmapChangeEvents();
  UpdateEx(false);
}

void TVavevOdMView::SelectAll()
{
  if (!FEnableMultiSelect) return;
  DeselectNU();
  const bool saved = FAddToSelection;
  // Without this the call for the last image would clear the entries pushed by the loop.
  FAddToSelection = true;
  // The loop stops one short: of four images 0, 1 and 2 are pushed here without events, and 3 goes
  // through SetSelectedItemNU to become the current one. In an empty view that call gets -1 and
  // returns.
  for (int i = 0; i + 1 < GetImageCount(); ++i)
    FMultiSelectedImages.push_back(i);
  SetSelectedItemNU(GetImageCount() - 1);
  FAddToSelection = saved;
  UpdateEx(false);
}

bool TVavevOdMView::IsSelected(int idx) const
{
  // Looks at the multi-selection list alone, so with multi-selection off it is false even for
  // FSelectedItem.
  return std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(), idx) !=
         FMultiSelectedImages.end();
}

int TVavevOdMView::GetMultiSelectedImages(int i) const
{
  return i >= 0 && i < GetMultiSelectedImagesCount() ? FMultiSelectedImages[static_cast<size_t>(i)] : -1;
}

void TVavevOdMView::MultiSelectSortList()
{
  // The order of selection is lost, but FSelectedItem stays as it was.
  std::sort(FMultiSelectedImages.begin(), FMultiSelectedImages.end());
}

void TVavevOdMView::SetEnableMultiSelect(bool Value)
{
  if (Value == FEnableMultiSelect) return;
  FEnableMultiSelect = Value;
  // Without multi-selection the list is always empty.
  if (!Value) FMultiSelectedImages.clear();
  Update();
}

void TVavevOdMView::SetVisibleSelection(bool Value)
{
  FVisibleSelection = Value;
  Update();
}

void TVavevOdMView::SetSelectionWidth(int Value)
{
  FSelectionWidth = Value;
  Update();
}

void TVavevOdMView::SetSelectionWidthNoFocus(int Value)
{
  FSelectionWidthNoFocus = Value;
  Update();
}

void TVavevOdMView::SetSelectionColor(TColor Value)
{
  FSelectionColor = Value;
  Update();
}

void TVavevOdMView::SetSelectionStyle(TIESStyle Value)
{
  if (Value == FSelectionStyle) return;
  FSelectionStyle = Value;
  Update();
}

void TVavevOdMView::SelectAtPos(int X, int Y, TShiftState Shift)
{
  const bool saved = FAddToSelection;
  if (Shift & (ssCtrl | ssShift)) FAddToSelection = true;
  const int i = ImageAtPos(X, Y);
  if (i >= 0) {
    // Kept in a local because each add below moves FSelectedItem, while the range has to run from
    // the image that was current at the start.
    const int s = FSelectedItem;
    if ((Shift & ssShift) && (i != s || (FAddToSelection && FEnableMultiSelect))) {
      auto add = [this](int k) {
        // Images already selected are passed over, since SetSelectedItemNU could toggle them off.
        if (k >= 0 && k < GetImageCount() && !IsSelected(k)) SetSelectedItemNU(k);
      };
      if (MultiSelectionOptions & iemoRegion) {
        // The region is the rectangle of cells with both images as corners, in either direction.
        // From row 0, column 1 to row 2, column 3 it covers nine cells; the loop offers the seven
        // others to add. With no current image, image 0 is the corner.
        const int r0 = std::min(GetImageRow(std::max(s, 0)), GetImageRow(i));
        const int r1 = std::max(GetImageRow(std::max(s, 0)), GetImageRow(i));
        const int c0 = std::min(GetImageCol(std::max(s, 0)), GetImageCol(i));
        const int c1 = std::max(GetImageCol(std::max(s, 0)), GetImageCol(i));
        for (int r = r0; r <= r1; ++r)
          for (int c = c0; c <= c1; ++c) {
            const int k = ImageAtGridPos(r, c);
            if (k != s && k != i) add(k);
          }
      } else if (s < i) {
        // Both ends are left out: from 2 to 6 this adds 3, 4 and 5. With s at -1 it starts at
        // image 0.
        for (int k = s + 1; k < i; ++k)
          add(k);
      } else {
        for (int k = s - 1; k > i; --k)
          add(k);
      }
    }
    // The image at the point comes last so that it ends up as the current one.
    SetSelectedItemNU(i);
    if (FVisibleSelection) UpdateEx(false);
    // Also covers an image toggled off, where SetSelectedItemNU returns before its own call.
    CallBitmapChangeEvents();
  }
  FAddToSelection = saved;
}

// The selection becomes the range (or region) from Anchor to the image at (X, Y): a fresh
// selection of Anchor, then a shift-selection that keeps what it passes.
void TVavevOdMView::SelectRangeFrom(int Anchor, int X, int Y)
{
  const bool savedAdd = FAddToSelection, savedKeep = FKeepSelected;
  FAddToSelection = false;
  // Needed when the point is on Anchor itself: the shift-selection meets it already listed and
  // would otherwise toggle it off.
  FKeepSelected = true;
  DeselectNU();
  SetSelectedItemNU(Anchor);
  FAddToSelection = savedAdd;
  SelectAtPos(X, Y, ssShift);
  FKeepSelected = savedKeep;
}

void TVavevOdMView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  FPointerX = X;
  FPointerY = Y;
  TIEView::MouseDown(Button, Shift, X, Y);
  TUserActionScope action(this);
  // The second press ends here with FMouseDownPending still unset, so its release selects nothing
  // either.
  if (Shift & ssDouble) FDblClickPending = true; // the second press of a double click
  if (FDblClickPending) {
    FDblClickPending = false;
    return;
  }
  if (Enabled() && Visible()) SetFocus();
  FMouseCaptured = true;
  FPressX = X;
  FPressY = Y;
  FPressViewX = FViewX;
  FPressViewY = FViewY;
  FPressImage = ImageAtPos(X, Y);
  FLastPassed = FPressImage;
  FMouseSelected = false;
  FMouseDownPending = true;
  // Reset for this press; MouseUp uses it to see whether the selection still has to be made.
  FSelectionChanged = false;
  if (Button != mbLeft || !(FMouseInteract & mmiSelect) || (MultiSelectionOptions & iemoSelectOnMouseUp))
    return;
  const int i = FPressImage;
  if (Shift & ssShift) {
    // The anchor does not move on a shift press, so several in a row all extend from the same
    // image.
    SelectRangeFrom(std::max(FSelectAnchor, 0), X, Y);
    FMouseSelected = true;
  } else if (IsSelected(i)) {
    // The selection stays whole for now, so several images can be dragged together; MouseUp
    // changes it if no drag took place.
    FSelectAnchor = i;
  } else {
    FSelectAnchor = i;
    SelectAtPos(X, Y, Shift);
  }
}

void TVavevOdMView::MouseMove(TShiftState Shift, int X, int Y)
{
  TIEView::MouseMove(Shift, X, Y);
  TUserActionScope action(this);
  FPointerX = X;
  FPointerY = Y;
  if (FDragPending && DragMoved(this, ClientToScreen(TPoint{X, Y}))) {
    FDragPending = false;
    FDragging = true;
  }
  if (!FMouseCaptured) return;
  if ((FMouseInteract & mmiSelect) && FEnableMultiSelect) {
    const int i = ImageAtPos(X, Y);
    // The range is rebuilt when the pointer reaches another image, from the pressed image each
    // time, so moving back shrinks it: pressed on 2, passing 5 gives 2 to 5, and returning to 3
    // gives 2 to 3.
    if (i >= 0 && i != FLastPassed) {
      FLastPassed = i;
      SelectRangeFrom(std::max(FPressImage, 0), X, Y);
      FMouseSelected = true;
    }
  }
  if (FMouseInteract & mmiScroll) {
    // Reckoned from the press, not from the last move, so errors do not add up: view at 100,
    // pressed at 50, pointer now at 30 gives 120. The 64-bit sum cannot overflow before it is
    // clamped.
    SetViewXY(SatInt32(int64_t(FPressViewX) + FPressX - X), SatInt32(int64_t(FPressViewY) + FPressY - Y));
    ViewChange(0);
  }
}

void TVavevOdMView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TIEView::MouseUp(Button, Shift, X, Y);
  TUserActionScope action(this);
  FMouseCaptured = false;
  FPointerX = X;
  FPointerY = Y;
  if (!FMouseDownPending) return;
  FMouseDownPending = false;
  if (FDragging) { // the release drops what was dragged and selects nothing
    IEEndDrag();
    return;
  }
  if (FDragPending) { // released before the threshold: no drag
    EndDrag(this, false, ClientToScreen(TPoint{X, Y}));
    FDragPending = false;
  }
  if (FPlaying || Button != mbLeft) return;
  if (MultiSelectionOptions & iemoSelectOnMouseUp) {
    if (!FMouseSelected && (FMouseInteract & mmiSelect)) SelectAtPos(X, Y, Shift);
  } else if (!FSelectionChanged && (FMouseInteract & mmiSelect)) {
    // The press changed nothing, as on an image already selected. A plain click now leaves just
    // the image under the pointer selected, and ctrl toggles it.
    SelectAtPos(X, Y, Shift);
  }
  if (FMouseInteract & mmiScroll)
    SetViewXY(SatInt32(int64_t(FPressViewX) + FPressX - X), SatInt32(int64_t(FPressViewY) + FPressY - Y));
}

void TVavevOdMView::KeyDown(uint16_t& Key, TShiftState Shift)
{
  TIEView::KeyDown(Key, Shift);
  TUserActionScope action(this);
  if (FPlaying || !(FKeyInteract & mkiMoveSelected)) return;
  const bool savedAdd = FAddToSelection, savedKeep = FKeepSelected;
  if (FEnableMultiSelect && (Shift & (ssCtrl | ssShift))) {
    // With both flags set a move adds the image it reaches, and one already selected stays
    // selected.
    FAddToSelection = true;
    FKeepSelected = true;
  }
  // In the order of virtual key codes 33 to 40, so the key code less 33 is the index: End is 35
  // and gives seeks[2], iskLast.
  static constexpr TIESeek seeks[] = {iskPagUp, iskPagDown, iskLast,  iskFirst,
                                      iskLeft,  iskUp,      iskRight, iskDown};
  const bool moves = Key >= 33 && Key <= 40;
  if (moves) {
    SelectSeek(seeks[Key - 33]);
    ViewChange(0);
  }
  FAddToSelection = savedAdd;
  FKeepSelected = savedKeep;
  if (moves) UpdateEx(false);
}

void TVavevOdMView::KeyUp(uint16_t& Key, TShiftState Shift)
{
  TIEView::KeyUp(Key, Shift);
}

int TVavevOdMView::PageSize()
{
  // Columns times the whole rows that fit; the division drops a partial row. With a client height
  // of 620, border 20, thumbnails 100 high and 4 columns: 600 / 120 = 5 rows, a page of 20.
  return SatInt32(int64_t(ColumnCount()) * ((ClientHeight() - FVertBorder) / (FVertBorder + FThumbHeight)));
}

void TVavevOdMView::SelectSeek(TIESeek Seek)
{
  const int count = GetImageCount();
  if (count == 0) return;
  const int c = ColumnCount();
  const int page = PageSize();
  const int s = FSelectedItem;
  const int cw = ClientWidth(), ch = ClientHeight();
  auto wholly = [this] { return GetImageVisibility(FSelectedItem) == 2; };
  auto scrollDown = [&] {
    const int x = GetImageX(FSelectedItem), y = GetImageY(FSelectedItem);
    if (!wholly()) {
      // Puts the image's lower border on the bottom edge of the client area: y 900, height 100,
      // border 10 and client height 500 give 510. The horizontal position changes only if that was
      // not enough.
      SetViewY(y + FThumbHeight + FVertBorder - ch);
      if (!wholly()) SetViewX(x + FThumbWidth + FHorizBorder - cw);
    }
  };
  auto scrollUp = [&] {
    const int x = GetImageX(FSelectedItem), y = GetImageY(FSelectedItem);
    if (!wholly()) {
      SetViewY(y - FVertBorder);
      if (!wholly()) SetViewX(x - FHorizBorder);
    }
  };
  switch (Seek) {
  case iskLeft:
    if (s < 0) return;
    // From image 0 this asks for -1, which SetSelectedItem refuses, so the selection stops at the
    // ends instead of wrapping; iskRight stops the same way at the last image.
    SetSelectedItem(s - 1);
    break;
  case iskRight:
    SetSelectedItem(s + 1);
    break;
  case iskUp:
    if (s < 0) return;
    // One row up, clamped to the first image: from 2 with 5 columns it goes to 0. With FGridWidth
    // 0 the step is a single image.
    SetSelectedItem(FGridWidth != 0 ? SatInt32(std::max<int64_t>(int64_t(s) - c, 0)) : s - 1);
    break;
  case iskDown:
    SetSelectedItem(FGridWidth != 0 ? SatInt32(std::min<int64_t>(int64_t(s) + c, count - 1)) : s + 1);
    break;
  case iskFirst:
    SetSelectedItem(0);
    break;
  case iskLast:
    SetSelectedItem(count - 1);
    break;
  case iskPagDown:
    SetSelectedItem(SatInt32(std::min<int64_t>(int64_t(s) + page, count - 1)));
    break;
  case iskPagUp:
    if (s < 0) return;
    SetSelectedItem(SatInt32(std::max<int64_t>(int64_t(s) - page, 0)));
    break;
  }
  // The selection may have been refused or toggled off, so scrolling follows FSelectedItem as it
  // now stands, not the index asked for.
  if (FSelectedItem < 0) return;
  const int x = GetImageX(FSelectedItem), y = GetImageY(FSelectedItem);
  switch (Seek) {
  case iskLeft:
    // Both axes are set, because the previous image may be at the far end of the row above;
    // iskRight has the same case with the row below.
    if (!wholly()) SetViewXY(x - FHorizBorder, y - FVertBorder);
    break;
  case iskRight:
    if (!wholly()) SetViewXY(x + FThumbWidth + FHorizBorder - cw, y + FThumbHeight + FVertBorder - ch);
    break;
  case iskFirst:
    if (!wholly()) SetViewXY(0, 0);
    break;
  case iskUp:
  case iskPagUp:
    scrollUp();
    break;
  case iskDown:
  case iskLast:
  case iskPagDown:
    scrollDown();
    break;
  }
}
