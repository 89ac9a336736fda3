// The thumbnail grid: layout of the cells, the view origin and the scroll bars, hit tests, the
// scroll and wheel messages, and painting through a 24-bit back buffer.
#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/wintimer.h"

namespace {

// Sizes, borders and gaps are held where every sum of the layout stays inside an int: a cell
// side or a gap of up to 65536 pixels, grid places of up to 2^30.
constexpr int kMaxCellSide = 1 << 16;
// A clamped place plus the largest thumbnail and border still fits an int: 2^30 + 8192 + 65536 =
// 1073815552, about half of INT_MAX, so UpdateCoords can add up the extents in plain int.
constexpr int64_t kMaxPlace = int64_t(1) << 30;
// A thumbnail is a picture the paint makes whole (fitted, cached, or the question mark): a side
// of up to 8192 pixels (an 8K screen), so that it is an image the paint can hold (at most 2 GB;
// at a side of 65536 every paint would raise).
constexpr int kMaxThumbSide = 1 << 13;

} // namespace

// ---- layout -----------------------------------------------------------------------------------

int TVavevOdMView::ColumnCount()
{
  // A setting of -1 fits the columns to the client; any other value is returned as it stands, 0
  // included, which UpdateCoords and the hit tests treat as one endless row.
  if (FGridWidth != -1) return FGridWidth;
  const int step = FHorizBorder + FThumbWidth;
  // One border is taken off first because the row starts with a gap. With thumbnails of 100 and a
  // border of 10, a client of 340 gives 330 / 110 = 3 columns, while 330 gives 320 / 110 = 2.
  return step > 0 ? std::max((ClientWidth() - FHorizBorder) / step, 0) : 0;
}

// Writes the place of each record in content pixels, before the view origin is taken off, and
// derives the two extents from the largest places. The scroll limits, hit tests and visibility
// tests read these results, so they hold only after this has run for the current sizes.
void TVavevOdMView::UpdateCoords()
{
  const int c = ColumnCount();
  int j = 0, r = 0, maxX = 0, maxY = 0;
  for (auto& info : FImageInfo) {
    // Computed in 64 bits, since a row number times the cell height can pass the int range before
    // the clamp below. In grid mode column 2, with thumbnails of 100 and a border of 10, lands at
    // 2 * 110 + 10 = 230.
    int64_t x64 = int64_t(j) * (FThumbWidth + FHorizBorder), y64 = int64_t(r) * (FThumbHeight + FVertBorder);
    if (FDisplayMode == mdGrid) {
      x64 += FHorizBorder;
      y64 += FVertBorder;
    }
    const int x = static_cast<int>(std::min(x64, kMaxPlace)), y = static_cast<int>(std::min(y64, kMaxPlace));
    info->X = x;
    info->Y = y;
    info->Row = r;
    info->Col = j;
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    ++j;
    // In single mode the counters go back to zero after each record, so all images share the place
    // 0,0 and the extent is that of one cell.
    if (FDisplayMode == mdSingle) {
      j = 0;
      // The test comes after ++j, so j is at least 1 here and a column count of 0 never matches:
      // the row then goes on without a break.
      r = 0;
    } else if (j == c) {
      j = 0;
      ++r;
    }
  }
  // The right border is part of the extent: a last column at 230 with thumbnails of 100 and a
  // border of 10 gives 340, the client width that just holds three columns.
  FExtentWidth = maxX + FThumbWidth + FHorizBorder;
  FExtentHeight = maxY + FThumbHeight + FVertBorder;
}

bool TVavevOdMView::HasParentWindow() const
{
  return Parent() != nullptr;
}

// An update needs a parent, no paint lock, no update already running and a component state of
// either nothing or designing alone. A refused update is not queued; UnLockPaint makes up for it
// by calling Update when the lock count reaches zero, but NPUnLockPaint does not.
bool TVavevOdMView::CanUpdate() const
{
  const uint8_t state = ComponentState();
  return FLockPaint == 0 && !FUpdating && !FDestroying && (state == 0 || state == csDesigning) &&
         HasParentWindow();
}

// Drops the drawn thumbnails as well, for changes that alter how cells look. Callers that only
// move or add cells use UpdateEx(false) and keep them.
void TVavevOdMView::Update()
{
  UpdateEx(true);
}

void TVavevOdMView::UpdateEx(bool ClearCacheFirst)
{
  if (!CanUpdate()) return;
  // At design time only the repaint is asked for: no layout, no scroll bar work and no change
  // events.
  if (!(ComponentState() & csDesigning)) {
    // The view-change handler (a clamp of the view) may free the view.
    const std::weak_ptr<bool> life = FLife;
    // Handlers called below may change a property and so come back to UpdateEx; the flag makes
    // CanUpdate turn that nested call away.
    FUpdating = true;
    if (ClearCacheFirst) ClearCache();
    UpdateCoords();
    FitScrollBars();
    if (life.expired()) return;
    CallBitmapChangeEvents();
    // Once the view is gone even resetting the flag would write to freed memory, so the member is
    // touched only after this test.
    if (life.expired()) return;
    FUpdating = false;
  }
  Invalidate();
}

// Clamps the view and fits the bars; showing or hiding a bar changes the client size, so this
// repeats (at most nine times) until the client size holds still.
void TVavevOdMView::FitScrollBars()
{
  for (int round = 0; round < 9; ++round) {
    const int cw = ClientWidth(), ch = ClientHeight();
    // Repeated in each round because a vertical bar narrows the client, which can lower the column
    // count and so lengthen the grid.
    UpdateCoords();
    const int maxX = std::max(FExtentWidth - cw, 0), maxY = std::max(FExtentHeight - ch, 0);
    bool changed = false;
    if (FViewX > maxX) {
      FViewX = maxX;
      changed = true;
    }
    if (FViewY > maxY) {
      FViewY = maxY;
      changed = true;
    }
    // The view origin was pulled back to the new limit, for instance after images were deleted.
    // The handler may free the view, hence the life test before the bars are touched.
    if (changed) {
      const std::weak_ptr<bool> life = FLife;
      ViewChange(0);
      if (life.expired()) return;
    }
    // Bars run from 0 to 65535 whatever the content size, and Factor is the number of pixels per
    // bar unit. With a client of 300, a Max of 701 and a view of 350, Factor is 1000 / 65536, the
    // page 19660 and the position 22937. ScrollMessage multiplies by the same factor to get back
    // to pixels.
    auto fit = [this](int Bar, int Max, int Client, int View, double& Factor) {
      // With nothing to scroll, the bar is either shown disabled or hidden, and Factor keeps its
      // earlier value.
      if (Max == 0) {
        if (FScrollBarsAlwaysVisible) {
          FScrollBarObjects->Enable(Bar, false);
          FScrollBarObjects->Show(Bar, true);
        } else {
          FScrollBarObjects->Show(Bar, false);
        }
        return;
      }
      Factor = (static_cast<double>(Client) + Max - 1) / 65536.0;
      FScrollBarObjects->SetRange(Bar, 0, 65535);
      FScrollBarObjects->SetPage(Bar, Trunc(Client / Factor));
      FScrollBarObjects->SetPos(Bar, Trunc(View / Factor));
      FScrollBarObjects->Enable(Bar, true);
      FScrollBarObjects->Show(Bar, true);
    };
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) fit(SB_HORZ, maxX, cw, FViewX, FHScrollFactor);
    if (FScrollBars == ssVertical || FScrollBars == ssBoth) fit(SB_VERT, maxY, ch, FViewY, FVScrollFactor);
    FScrollBarObjects->Layout();
    // An unchanged client size means that the limits and the bars set in this round agree with
    // each other.
    if (ClientWidth() == cw && ClientHeight() == ch) break;
  }
}

// The bars take their room out of the base client area, so a shown vertical bar is subtracted
// here. Layout and painting use this reduced size, held at zero when the control is narrower than
// the bar.
int TVavevOdMView::ClientWidth() const
{
  int w = TIEView::ClientWidth();
  if (FScrollBarObjects && FScrollBarObjects->Shown(SB_VERT)) w -= FScrollBarObjects->Extent();
  return std::max(w, 0);
}

int TVavevOdMView::ClientHeight() const
{
  int h = TIEView::ClientHeight();
  if (FScrollBarObjects && FScrollBarObjects->Shown(SB_HORZ)) h -= FScrollBarObjects->Extent();
  return std::max(h, 0);
}

bool TVavevOdMView::ScrollBarShown(int Bar) const
{
  return FScrollBarObjects && FScrollBarObjects->Shown(Bar);
}

bool TVavevOdMView::ScrollBarEnabled(int Bar) const
{
  return FScrollBarObjects && FScrollBarObjects->Enabled(Bar);
}

// The thumbnails keep their size when the control changes, so the update leaves the cache alone
// and only lays out the grid anew.
void TVavevOdMView::Resize()
{
  TIEView::Resize();
  if (FScrollBarObjects) FScrollBarObjects->Layout();
  UpdateEx(false);
}

// ---- view position ----------------------------------------------------------------------------

void TVavevOdMView::GetMaxViewXY(int& MaxX, int& MaxY)
{
  MaxX = std::max(FExtentWidth - ClientWidth(), 0);
  MaxY = std::max(FExtentHeight - ClientHeight(), 0);
}

int TVavevOdMView::GetMaximumViewX()
{
  int x, y;
  GetMaxViewXY(x, y);
  return x;
}

int TVavevOdMView::GetMaximumViewY()
{
  int x, y;
  GetMaxViewXY(x, y);
  return y;
}

// Clamps to the extents of the last layout and moves the bar to match. It does not report the
// change: callers such as ScrollMessage and DoMouseWheel call ViewChange themselves.
void TVavevOdMView::SetViewX(int x)
{
  if (x == FViewX) return;
  FViewX = std::clamp(x, 0, GetMaximumViewX());
  Invalidate();
  if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
    FScrollBarObjects->SetPos(SB_HORZ, Trunc(FViewX / FHScrollFactor));
}

void TVavevOdMView::SetViewY(int y)
{
  if (y == FViewY) return;
  FViewY = std::clamp(y, 0, GetMaximumViewY());
  Invalidate();
  if (FScrollBars == ssVertical || FScrollBars == ssBoth)
    FScrollBarObjects->SetPos(SB_VERT, Trunc(FViewY / FVScrollFactor));
}

void TVavevOdMView::SetViewXY(int x, int y)
{
  if (x == FViewX && y == FViewY) return;
  // Values that differ from x and y, so both setters run (~x, since x + 1 overflows at the int
  // range's end).
  FViewX = ~x;
  // Both members hold placeholders until their own setter has run, so SetViewX must not come to
  // depend on FViewY, which is still wrong while it runs.
  FViewY = ~y;
  SetViewX(x);
  SetViewY(y);
}

void TVavevOdMView::ViewChange(int Change)
{
  // The handler is called through a copy, so it may replace OnViewChange or free the view while it
  // runs. Changes made outside a user action are not reported.
  if (auto keep = OnViewChange; keep && FUserAction) keep(this, Change);
}

void TVavevOdMView::SetScrollBars(TScrollStyle Value)
{
  FScrollBars = Value;
  if (!HasParentWindow()) return;
  // FitScrollBars handles only the bars the setting allows, so a bar that is no longer allowed has
  // to be hidden here or it would stay on screen.
  if (Value != ssVertical && Value != ssBoth) FScrollBarObjects->Show(SB_VERT, false);
  if (Value != ssHorizontal && Value != ssBoth) FScrollBarObjects->Show(SB_HORZ, false);
  FScrollBarObjects->Layout();
  UpdateEx(false);
}

// The desktop's scroll bars have one look; the flat setting is kept for callers and shows the
// bars again at the next update, as switching it does elsewhere.
void TVavevOdMView::SetFlatScrollBars(bool Value)
{
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  if (Value) {
    FScrollBarObjects->SetRange(SB_HORZ, 0, 65535);
    FScrollBarObjects->SetRange(SB_VERT, 0, 65535);
    FScrollBarObjects->Show(SB_HORZ, false);
    FScrollBarObjects->Show(SB_VERT, false);
  }
}

void TVavevOdMView::SetScrollBarsAlwaysVisible(bool Value)
{
  FScrollBarsAlwaysVisible = Value;
  Update();
}

// ---- hit tests --------------------------------------------------------------------------------

int TVavevOdMView::ImageAtGridPos(int Row, int Col)
{
  // Row 2, column 1 of a three-column grid gives 1 + 2 * 3 = 7. The result is saturated but not
  // checked against the list; the caller has to do that.
  return SatInt32(Col + int64_t(Row) * ColumnCount());
}

int TVavevOdMView::ImageAtPos(int X, int Y)
{
  const int sx = FHorizBorder + FThumbWidth, sy = FVertBorder + FThumbHeight;
  if (sx <= 0 || sy <= 0) return -1;
  // The division finds the cell whose step holds the point, gap included; the rectangle test below
  // decides. With thumbnails of 100, a border of 10 and the view at 0, X = 115 gives column 1,
  // whose image starts at 120, so the point is in the gap and the result is -1.
  const int col = SatInt32((int64_t(X) + FViewX) / sx), row = SatInt32((int64_t(Y) + FViewY) / sy);
  const int idx = ImageAtGridPos(row, col);
  if (idx < 0 || idx >= GetImageCount()) return -1;
  const TIEImageInfo& info = *FImageInfo[static_cast<size_t>(idx)];
  const int left = info.X - FViewX, top = info.Y - FViewY;
  // This also rejects a point right of the last column, for which the computed index is that of an
  // image in the next row, and points left of or above the grid, which the division rounds towards
  // cell 0.
  if (X >= left && int64_t(X) - left < FThumbWidth && Y >= top && int64_t(Y) - top < FThumbHeight) return idx;
  return -1;
}

int TVavevOdMView::InsertingPoint(int X, int Y)
{
  const int sx = FHorizBorder + FThumbWidth, sy = FVertBorder + FThumbHeight;
  if (sx <= 0 || sy <= 0) return GetImageCount();
  const int c = ColumnCount();
  int64_t col = (int64_t(X) + FViewX) / sx;
  const int64_t row = (int64_t(Y) + FViewY) / sy;
  // A point right of the grid inserts after the last image of its row: with three columns, row 1
  // and a computed column of 5, col becomes 3 and the index 3 + 1 * 3 = 6. Within a cell the index
  // is that of the cell itself, so the new image goes before it.
  if (c > 0 && col > c) col = c;
  // A point above or left of the grid inserts at the start.
  return static_cast<int>(std::clamp<int64_t>(col + row * c, 0, GetImageCount()));
}

bool TVavevOdMView::IsVisible(int idx)
{
  const TIEImageInfo* info = ImageInfo(idx);
  if (!info) return false;
  const int l = info->X - FViewX, t = info->Y - FViewY;
  const int r = l + FThumbWidth - 1, b = t + FThumbHeight - 1;
  // Measured against the whole control and not the client without its bars, so a cell hidden
  // behind a scroll bar still counts here; GetImageVisibility uses the reduced client.
  return l <= Width() - 1 && r >= 0 && t <= Height() - 1 && b >= 0;
}

// 2 wholly visible, 1 partly, 0 not at all. A cell larger than the client on both sides of an
// axis that still covers part of it counts as partly visible.
int TVavevOdMView::GetImageVisibility(int idx)
{
  const TIEImageInfo* info = ImageInfo(idx);
  if (!info) return 0;
  const int cw = ClientWidth(), ch = ClientHeight();
  const int l = info->X - FViewX, t = info->Y - FViewY;
  const int r = l + FThumbWidth - 1, b = t + FThumbHeight - 1;
  // Each edge is tested by itself: with a client width of 300, a cell from 230 to 329 has its left
  // edge inside and its right edge outside, so it can be partly visible at best.
  const bool a = l >= 0 && l <= cw - 1, bb = r >= 0 && r <= cw - 1;
  const bool c = t >= 0 && t <= ch - 1, d = b >= 0 && b <= ch - 1;
  if (a && bb && c && d) return 2;
  const bool overlaps = l <= cw - 1 && r >= 0 && t <= ch - 1 && b >= 0;
  return overlaps ? 1 : 0;
}

// Drops the drawn thumbnail of this one image, so the others need not be drawn anew. An index
// outside the list is ignored.
void TVavevOdMView::UpdateImage(int idx)
{
  if (!ImageInfo(idx)) return;
  ClearImageCache(idx);
  UpdateEx(false);
}

void TVavevOdMView::CenterSelected()
{
  if (FSelectedItem < 0) return;
  const TIEImageInfo& info = Info(FSelectedItem);
  // With a client width of 340 and thumbnails of 100, an image at 450 asks for a view of 450 - 120
  // = 330. The setters clamp this, so images near the edges of the grid end up off centre.
  SetViewXY(info.X - (ClientWidth() - FThumbWidth) / 2, info.Y - (ClientHeight() - FThumbHeight) / 2);
}

// ---- layout settings --------------------------------------------------------------------------

void TVavevOdMView::SetThumbWidth(int Value)
{
  FThumbWidth = std::clamp(Value, 1, kMaxThumbSide);
  // Cleared here and not left to Update, which does nothing while painting is locked or the view
  // has no parent: thumbnails of the old size would then stay in the cache.
  ClearCache();
  Update();
}

void TVavevOdMView::SetThumbHeight(int Value)
{
  FThumbHeight = std::clamp(Value, 1, kMaxThumbSide);
  ClearCache();
  Update();
}

void TVavevOdMView::SetHorizBorder(int Value)
{
  FHorizBorder = std::clamp(Value, 0, kMaxCellSide);
  Update();
}

void TVavevOdMView::SetVertBorder(int Value)
{
  FVertBorder = std::clamp(Value, 0, kMaxCellSide);
  Update();
}

void TVavevOdMView::SetUpperGap(int Value)
{
  FUpperGap = std::clamp(Value, -kMaxCellSide, kMaxCellSide);
  // The base value is kept apart because a top caption can raise FUpperGap later; SetCaption
  // leaves the base as it was set here.
  FBaseUpperGap = FUpperGap;
  Update();
}

void TVavevOdMView::SetBottomGap(int Value)
{
  FBottomGap = std::clamp(Value, -kMaxCellSide, kMaxCellSide);
  FBaseBottomGap = FBottomGap;
  Update();
}

void TVavevOdMView::SetGridWidth(int Value)
{
  // -1 fits the columns to the client, 0 puts all images in one row, and a positive value fixes
  // the number of columns. Anything below -1 becomes -1.
  FGridWidth = std::max(Value, -1);
  Update();
}

void TVavevOdMView::SetDisplayMode(TIEMDisplayMode Value)
{
  // During playback the mode on screen stays as it is and the new one is only noted in
  // FSavedDisplayMode.
  if (FPlaying) {
    FSavedDisplayMode = Value;
    return;
  }
  FDisplayMode = Value;
  FSavedDisplayMode = Value;
  Update();
}

void TVavevOdMView::SetBackgroundStyle(TIEBackgroundStyle Value)
{
  FBackgroundStyle = Value;
  Update();
}

void TVavevOdMView::SetThumbnailsBackgroundStyle(TIEBackgroundStyle Value)
{
  FThumbnailsBackgroundStyle = Value;
  Update();
}

// Only stores the pattern for the next PaintTo; unlike the neighbouring setters it does not ask
// for a repaint.
void TVavevOdMView::SetChessboardStyle(int Size, TBrushStyle BrushStyle)
{
  FChessboardSize = Size;
  FChessboardBrushStyle = BrushStyle;
}

void TVavevOdMView::SetGradientEndColor(TColor Value)
{
  FGradientEndColor = Value;
  Update();
}

void TVavevOdMView::SetWallPaper(TBitmap* Value)
{
  // Null or an empty picture removes the wallpaper. Otherwise the picture is assigned to a bitmap
  // the view owns, so the caller's pointer is not kept.
  if (!Value || Value->Empty()) {
    FWallPaper.reset();
  } else {
    if (!FWallPaper) FWallPaper = std::make_unique<TBitmap>();
    FWallPaper->Assign(Value);
  }
  Update();
}

void TVavevOdMView::SetWallPaperStyle(TIEWallPaperStyle Value)
{
  if (Value == FWallPaperStyle) return;
  FWallPaperStyle = Value;
  Update();
}

// ---- messages ---------------------------------------------------------------------------------

void TVavevOdMView::ScrollMessage(TMessage& Message)
{
  const bool vert = Message.Msg == WM_VSCROLL;
  const int code = static_cast<int>(Message.WParam & 0xFFFF);
  // The message carries the thumb position in 16 bits, which is why the bars are given the range 0
  // to 65535 and a pixel factor.
  const int pos = static_cast<int>((static_cast<uint64_t>(Message.WParam) >> 16) & 0xFFFF);
  const TIEScrollBarParams& bp = vert ? VScrollBarParams : HScrollBarParams;
  const double factor = vert ? FVScrollFactor : FHScrollFactor;
  const int line = vert ? FThumbHeight + FVertBorder : FThumbWidth + FHorizBorder;
  const int client = vert ? ClientHeight() : ClientWidth();
  // Held in 64 bits so that adding or subtracting a step cannot overflow; the result is saturated
  // to int and then clamped by the setter.
  int64_t v = vert ? FViewY : FViewX;
  switch (code) {
  case SB_LINEUP:
    // A step of -1 stands for one whole cell with its border; for pages, -1 stands for the client
    // size.
    v -= bp.LineStep == -1 ? line : bp.LineStep;
    break;
  case SB_LINEDOWN:
    v += bp.LineStep == -1 ? line : bp.LineStep;
    break;
  case SB_PAGEUP:
    v -= bp.PageStep == -1 ? client : bp.PageStep;
    break;
  case SB_PAGEDOWN:
    v += bp.PageStep == -1 ? client : bp.PageStep;
    break;
  case SB_THUMBTRACK:
    // Without tracking the view stays put during the drag and no change is reported; it moves when
    // SB_THUMBPOSITION arrives.
    if (!bp.Tracking) return;
    // Turns bar units back into pixels: with a factor of 1000 / 65536, position 32768 becomes 500.
    v = Trunc(pos * factor);
    break;
  case SB_THUMBPOSITION:
    v = Trunc(pos * factor);
    break;
  case SB_TOP:
    v = 0;
    break;
  case SB_BOTTOM:
    v = vert ? GetMaximumViewY() : GetMaximumViewX();
    break;
  default:
    break;
  }
  if (vert)
    SetViewY(SatInt32(v));
  else
    SetViewX(SatInt32(v));
  ViewChange(0);
}

bool TVavevOdMView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
  const bool handled = TIEView::DoMouseWheel(Shift, WheelDelta, MousePos);
  TUserActionScope action(this);
  // Fine-grained wheels send small steps: one row per 120 of them, in either direction.
  const int64_t sum = int64_t(FWheelSum) + WheelDelta;
  // The division rounds towards zero and the remainder is kept for the next message. Two steps of
  // -70 give first no row and a rest of -70, then -140, which is one row down and a rest of -20.
  const int64_t rows = sum / 120;
  FWheelSum = static_cast<int>(sum - rows * 120);
  if (rows != 0) {
    SetViewY(SatInt32(FViewY - rows * (FThumbHeight + FVertBorder)));
    ViewChange(0);
  }
  (void)handled;
  // The wheel counts as handled whatever the base class answered, even when the movement was too
  // small for a row.
  return true;
}

void TVavevOdMView::WndProc(TMessage& Message)
{
  switch (Message.Msg) {
  case WM_HSCROLL:
  case WM_VSCROLL:
    TIEView::WndProc(Message);
    ScrollMessage(Message);
    return;
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
    TIEView::WndProc(Message);
    Invalidate();
    return;
  case WM_TIMER:
    if (static_cast<uintptr_t>(Message.WParam) == kDeliverTimer) {
      // The timer serves once: it is stopped and its flag cleared before the delivery, so that the
      // flag is already correct if the delivery needs the timer again.
      KillTimer(Handle(), kDeliverTimer);
      FDeliverTimerArmed = false;
      DeliverLoads();
    } else {
      PlayFrame();
    }
    return;
  case CM_WANTSPECIALKEY: {
    TIEView::WndProc(Message);
    const auto key = static_cast<uint16_t>(Message.WParam);
    // The virtual keys 33 to 40 are Page Up, Page Down, End, Home and the arrows. The result is
    // set after the base class has run, so that its answer does not replace this one.
    if (key >= 33 && key <= 40) Message.Result = 1;
    return;
  }
  default:
    if (IsLoadedMessage(Message.Msg)) {
      DeliverLoads();
      return;
    }
    TIEView::WndProc(Message);
    return;
  }
}

// ---- painting ---------------------------------------------------------------------------------

void TVavevOdMView::Paint()
{
  const int cw = ClientWidth(), ch = ClientHeight();
  if (FLockPaint > 0 || cw == 0 || ch == 0) return;
  // The buffer is kept between paints and allocated again only when the client size or the pixel
  // format no longer matches.
  if (FBackBuffer->GetWidth() != cw || FBackBuffer->GetHeight() != ch ||
      FBackBuffer->GetPixelFormat() != ie24RGB)
    FBackBuffer->Allocate(cw, ch, ie24RGB);
  const std::weak_ptr<bool> life = FLife;
  PaintTo(FBackBuffer->GetVclBitmap());
  // Handlers called during PaintTo may free the view, and the back buffer with it, so there is
  // nothing left to copy.
  if (life.expired()) return;
  HDC dst = Canvas()->Handle(), src = FBackBuffer->GetVclBitmap()->Canvas()->Handle();
  if (gSystemColors >= 24 || gIsRemoteSession) {
    BitBlt(dst, 0, 0, cw, ch, src, 0, 0, SRCCOPY);
  } else {
    // On a screen of fewer colours the copy is made at the same size through StretchBlt, because
    // the halftone mode, which approximates the 24-bit colours, applies to stretching calls only.
    SetStretchBltMode(dst, HALFTONE);
    StretchBlt(dst, 0, 0, cw, ch, src, 0, 0, cw, ch, SRCCOPY);
  }
}

void TVavevOdMView::PaintWallPaper(TBitmap* Bitmap)
{
  TBitmap* wp = FWallPaper.get();
  // An empty picture has nothing to tile (and would never advance).
  if (!wp || wp->Width() <= 0 || wp->Height() <= 0) return;
  TCanvas* canvas = Bitmap->Canvas();
  const int cw = ClientWidth(), ch = ClientHeight();
  switch (FWallPaperStyle) {
  case iewoNormal:
    canvas->Draw(0, 0, wp);
    break;
  case iewoStretch:
    canvas->StretchDraw(Rect(0, 0, cw, ch), wp);
    break;
  case iewoTile:
    for (int y = 0; y < ch; y += wp->Height())
      for (int x = 0; x < cw; x += wp->Width())
        canvas->Draw(x, y, wp);
    break;
  }
}

void TVavevOdMView::PaintTo(TBitmap* Bitmap)
{
  const int cw = ClientWidth(), ch = ClientHeight();
  IEDrawBackground(ComponentState(), Bitmap->Canvas(), Bitmap, FBackgroundStyle, Background(), 0, 0, cw, ch,
                   0, 0, 0, 0, FChessboardSize, FChessboardBrushStyle, FGradientEndColor, nullptr,
                   iewoNormal);
  PaintWallPaper(Bitmap);
  const std::weak_ptr<bool> life = FLife;
  bool obtained = false;
  // Kept before the pass resets FAllDisplayed, so that the end of the paint can tell whether the
  // state has changed.
  const bool wasAllDisplayed = FAllDisplayed;
  int first, last, n, restarts = 0;
  std::vector<uint64_t> wanted;
// One pass over the cells. The count, the start index, the wanted list and the visible range are
// taken afresh after a restart, while the restart counter and the obtained flag, declared outside,
// carry over.
restart : {
  const int count = GetImageCount();
  n = FDisplayMode == mdSingle && count > 0 ? 1 : count;
  int i = 0;
  if ((FPlaying || FDisplayMode == mdSingle) && count > 0) {
    FVisibleFrame = std::clamp(FVisibleFrame, 0, count - 1);
    i = FVisibleFrame;
  }
  FAllDisplayed = true;
  wanted.clear();
  first = -1;
  // The value count - 1 also means that no end has been found yet; the last branch of the loop
  // relies on this.
  last = count - 1;
  // The index wraps, so a pass that starts at the visible frame still reaches each image: with
  // five images and frame 3 the order is 3, 4, 0, 1, 2.
  for (int k = 0; k < n; ++k, i = (i + 1 < count) ? i + 1 : 0) {
    if (auto keep = OnDrawProgress; keep && n > 1) {
      keep(this, Trunc(static_cast<double>(k) / n * 100), i);
      if (life.expired()) return;
      // The handler changed the list: the pass starts again over the list as it now is.
      if (GetImageCount() != count) {
        if (++restarts > 3) return;
        goto restart;
      }
    }
    if (IsVisible(i)) {
      if (first == -1) first = i;
      TIEImageInfo& info = *FImageInfo[static_cast<size_t>(i)];
      // Serial numbers stay with their records when insertions or deletions shift the indexes.
      wanted.push_back(info.Serial);
      if (!info.StoreImage && !info.CacheImage) {
        obtained = true;
        const bool loaded = ObtainVisible(i);
        if (life.expired()) return;
        // A handler of the load may have changed the list: the pass starts again (a few
        // times at most, so a handler that always does cannot hold the paint).
        if (i >= GetImageCount() || FImageInfo[static_cast<size_t>(i)].get() != &info) {
          if (++restarts > 3) return;
          goto restart;
        }
        if (!loaded && FRemoveCorrupted) {
          DeleteImageNU(i);
          goto restart;
        }
      }
      const bool selected = (i == FSelectedItem || (FEnableMultiSelect && IsSelected(i))) &&
                            FVisibleSelection && FDisplayMode == mdGrid;
      // The image is still missing after the attempt to obtain it, so this paint does not count as
      // complete.
      if (!info.StoreImage && !info.CacheImage) FAllDisplayed = false;
      DrawImage(Bitmap, info, i, selected);
      if (life.expired()) return;
      if (GetImageCount() != count) {
        if (++restarts > 3) return;
        goto restart;
      }
    } else if (first != -1 && last == count - 1) {
      // The first hidden cell after a visible one ends the range: if cells 4 to 9 of 100 are
      // visible, cell 10 sets last to 9, and later cells leave it alone.
      last = i - 1;
    }
  }
}
  // Runs after the drawing, because it needs the end of the visible range and the list of images
  // this paint wanted.
  LookAhead(last, wanted);
  UnloadFar(first, last);
  // The last report closes a pass of more than one cell (a single frame reports nothing).
  if (auto keep = OnDrawProgress; keep && n > 1) keep(this, 100, 0);
  if (life.expired()) return;
  // Reported when the view becomes complete or when a complete paint had to obtain an image;
  // repainting cells that were all there already stays silent.
  if (auto keep = OnAllDisplayed; keep && FAllDisplayed && (!wasAllDisplayed || obtained)) keep(this);
}
