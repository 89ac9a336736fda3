// The view's scroll bars, wheel, messages, background settings, painting through the back
// buffer and its layer list.
#include <algorithm>
#include <cmath>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/scrollbar.h"

namespace {
// Layer positions and sizes are any int: their sums saturate instead of overflowing.
int32_t Sum(double a, double b)
{
  // Doubles hold any int32 exactly, so the sum is exact before it is limited. The lower limit is
  // -INT32_MAX, not INT32_MIN, so a result can be negated without overflowing, as RenderLayer does
  // for its crop offsets.
  return SatInt32(a + b, TRound::Trunc, -INT32_MAX, INT32_MAX);
}
int32_t Diff(double a, double b)
{
  return SatInt32(a - b, TRound::Trunc, -INT32_MAX, INT32_MAX);
}
} // namespace

// ---- scroll bars ------------------------------------------------------------------------------

void TVavevOdView::UpdateScrollBars()
{
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  HWND h = Handle();
  if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) {
    // Each axis is handled just when the style includes it; a bar the style leaves out is not
    // touched here, so SetScrollBars hides it itself.
    FScrollBarObjects->SetTracking(SB_HORZ, HScrollBarParams.Tracking);
    if (maxX >= 1) {
      FHScrollBarShown = true;
      // The bar has a fixed range of 0 to 65535 and the factor is the number of view pixels per
      // bar unit. With a client width of 800 and maxX 1200 it is 2000 / 65536, about 0.0305: the
      // page becomes 26214 and FViewX 1200 becomes 39321, which together end exactly at 65535.
      // WndProc multiplies by the same factor to get back to pixels.
      FHScrollFactor = (GetClientWidth() + static_cast<double>(maxX)) / 65536;
      SetScrollRange(h, SB_HORZ, 0, 65535, false);
      SetScrollPageSize(h, SB_HORZ, Trunc(GetClientWidth() / FHScrollFactor), true);
      SetScrollPos(h, SB_HORZ, Trunc(FViewX / FHScrollFactor), false);
      EnableScrollBar(h, SB_HORZ, ESB_ENABLE_BOTH);
      ShowScrollBar(h, SB_HORZ, true);
    } else if (FScrollBarsAlwaysVisible) {
      // The image fits, so the bar is shown disabled. The scroll factor keeps its last value, as
      // there is nothing to scroll.
      FHScrollBarShown = true;
      EnableScrollBar(h, SB_HORZ, ESB_DISABLE_BOTH);
      ShowScrollBar(h, SB_HORZ, true);
    } else
      HideHorizScrollBar();
  }
  if (FScrollBars == ssVertical || FScrollBars == ssBoth) {
    FScrollBarObjects->SetTracking(SB_VERT, VScrollBarParams.Tracking);
    if (maxY >= 1) {
      FVScrollBarShown = true;
      // Same mapping as the horizontal bar, with its own factor. The cast to double keeps the
      // height plus maxY from overflowing an int.
      FVScrollFactor = (GetClientHeight() + static_cast<double>(maxY)) / 65536;
      SetScrollRange(h, SB_VERT, 0, 65535, false);
      SetScrollPageSize(h, SB_VERT, Trunc(GetClientHeight() / FVScrollFactor), true);
      SetScrollPos(h, SB_VERT, Trunc(FViewY / FVScrollFactor), false);
      EnableScrollBar(h, SB_VERT, ESB_ENABLE_BOTH);
      ShowScrollBar(h, SB_VERT, true);
    } else if (FScrollBarsAlwaysVisible) {
      FVScrollBarShown = true;
      EnableScrollBar(h, SB_VERT, ESB_DISABLE_BOTH);
      ShowScrollBar(h, SB_VERT, true);
    } else
      HideVertScrollBar();
  }
}

void TVavevOdView::HideHorizScrollBar()
{
  if (!FHScrollBarShown) return;
  // The flag is cleared before the platform call, so a nested call made while the bar disappears
  // returns at once.
  FHScrollBarShown = false;
  ShowScrollBar(Handle(), SB_HORZ, false);
}

void TVavevOdView::HideVertScrollBar()
{
  if (!FVScrollBarShown) return;
  FVScrollBarShown = false;
  ShowScrollBar(Handle(), SB_VERT, false);
}

void TVavevOdView::SetScrollBars(TScrollStyle Value)
{
  FScrollBars = Value;
  // Bars dropped from the style have to be hidden here, because UpdateScrollBars skips an axis the
  // style does not include. Update then works out the remaining ones.
  if (Value != ssVertical && Value != ssBoth) ShowScrollBar(Handle(), SB_VERT, false);
  if (Value != ssHorizontal && Value != ssBoth) ShowScrollBar(Handle(), SB_HORZ, false);
  Update();
}

void TVavevOdView::SetFlatScrollBars(bool Value)
{
  // Flat bars are drawn like plain ones here; the value is kept for callers.
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  if (Value) {
    // Puts both bars back to the full range and hides them. Nothing here shows them again; that is
    // left to UpdateScrollBars.
    SetScrollRange(Handle(), SB_HORZ, 0, 65535, false);
    SetScrollRange(Handle(), SB_VERT, 0, 65535, false);
    HideHorizScrollBar();
    HideVertScrollBar();
  }
}

void TVavevOdView::SetScrollBarsAlwaysVisible(bool Value)
{
  FScrollBarsAlwaysVisible = Value;
  Update();
}

bool TVavevOdView::RequiresScrollBars()
{
  int maxX, maxY;
  // Answers from the scrollable distance alone: the scroll bar style and the bars now on screen
  // play no part.
  GetMaxViewXY(maxX, maxY);
  return maxX > 0 || maxY > 0;
}

void TVavevOdView::DoVertScroll(TIEScrollCommand Command, int Pos)
{
  // One step is the screen size of an image pixel, at least 1: zoom 250 gives 2, zoom 50 would
  // give 0 and is raised to 1.
  int step = std::max(Trunc(FZoomY / 100), 1);
  // Sums are made in 64 bits, since a large LineStep or PageStep times the step can leave the int
  // range.
  int64_t v = FViewY;
  switch (Command) {
  case iescPosition:
    v = Pos;
    break;
  case iescBottom: {
    int maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    v = maxY;
    break;
  }
  case iescLineDown:
    // A LineStep of -1 stands for one step; other values count steps. At zoom 250 a LineStep of 10
    // moves 20 pixels.
    v += VScrollBarParams.LineStep == -1 ? step : int64_t(step) * VScrollBarParams.LineStep;
    break;
  case iescLineUp:
    v -= VScrollBarParams.LineStep == -1 ? step : int64_t(step) * VScrollBarParams.LineStep;
    break;
  case iescPageDown:
    // A PageStep of -1 moves by the visible height, while other values count steps as for lines.
    v += VScrollBarParams.PageStep == -1 ? GetClientHeight() : int64_t(step) * VScrollBarParams.PageStep;
    break;
  case iescPageUp:
    v -= VScrollBarParams.PageStep == -1 ? GetClientHeight() : int64_t(step) * VScrollBarParams.PageStep;
    break;
  // Takes iescTop, which has no case of its own, and goes to the start.
  default:
    v = 0;
    break;
  }
  // Brings the 64-bit result back into int range before the narrowing cast, which would otherwise
  // wrap a huge step round to the opposite side.
  SetViewY(static_cast<int>(std::clamp<int64_t>(v, -2147483647, 2147483647)));
}

// The horizontal twin of DoVertScroll. The commands keep their vertical names: iescLineDown and
// iescPageDown move right, iescBottom goes to the right end and iescTop to the left one.
void TVavevOdView::DoHorizScroll(TIEScrollCommand Command, int Pos)
{
  int step = std::max(Trunc(FZoomX / 100), 1);
  int64_t v = FViewX;
  switch (Command) {
  case iescPosition:
    v = Pos;
    break;
  case iescBottom: {
    int maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    v = maxX;
    break;
  }
  case iescLineDown:
    v += HScrollBarParams.LineStep == -1 ? step : int64_t(step) * HScrollBarParams.LineStep;
    break;
  case iescLineUp:
    v -= HScrollBarParams.LineStep == -1 ? step : int64_t(step) * HScrollBarParams.LineStep;
    break;
  case iescPageDown:
    v += HScrollBarParams.PageStep == -1 ? GetClientWidth() : int64_t(step) * HScrollBarParams.PageStep;
    break;
  case iescPageUp:
    v -= HScrollBarParams.PageStep == -1 ? GetClientWidth() : int64_t(step) * HScrollBarParams.PageStep;
    break;
  default:
    v = 0;
    break;
  }
  SetViewX(static_cast<int>(std::clamp<int64_t>(v, -2147483647, 2147483647)));
}

// Runs a handler between two SwapSelectionBase calls, the second undoing the first. Returns false
// when the view was destroyed by the handler, after which the caller must not touch any member; a
// missing handler counts as success and swaps nothing.
template <class E, class... A> bool TVavevOdView::FireWithSavedSelectionBase(const E& Event, A&&... Args)
{
  if (!Event) return true;
  // The token lives on the stack, so it can still be asked after the view itself is gone.
  const auto life = Life();
  SwapSelectionBase();
  bool alive = false;
  try {
    alive = Fire(Event, std::forward<A>(Args)...);
  } catch (...) {
    // An exception leaves no result from Fire, so the token decides whether there is still a view
    // whose base has to be swapped back.
    if (!life.expired()) SwapSelectionBase();
    throw;
  }
  if (alive) SwapSelectionBase();
  return alive;
}

// NewZoom is handed on by reference, and DoMouseWheelScroll zooms to whatever it holds afterwards.
// The result tells whether the view is still alive, not whether the zoom was accepted.
bool TVavevOdView::DoZoomIn(double& NewZoom)
{
  return FireWithSavedSelectionBase(OnZoomIn, this, NewZoom);
}

bool TVavevOdView::DoZoomOut(double& NewZoom)
{
  return FireWithSavedSelectionBase(OnZoomOut, this, NewZoom);
}

void TVavevOdView::DoMouseInResizingGrip(TIEGrip Grip)
{
  FireWithSavedSelectionBase(OnMouseInResizingGrip, this, Grip);
}

void TVavevOdView::DoMouseInSel()
{
  FireWithSavedSelectionBase(OnMouseInSel, this);
}

void TVavevOdView::DoSelectionChanging()
{
  FireWithSavedSelectionBase(OnSelectionChanging, this);
}

void TVavevOdView::DoBeforeSelectionChange()
{
  FireWithSavedSelectionBase(OnBeforeSelectionChange, this);
}

// Fires directly, without the swap the neighbouring notifications make, so the handler sees the
// selection base as it currently stands.
void TVavevOdView::DoSelectionChange()
{
  Fire(OnSelectionChange, this);
}

void TVavevOdView::DoLayerNotify(int layer, TIELayerEvent event)
{
  FireWithSavedSelectionBase(OnLayerNotify, this, layer, event);
}

// Turns a wheel turn into a scroll or a zoom, depending on MouseWheelParams. With AutoFit on it
// does nothing.
void TVavevOdView::DoMouseWheelScroll(int Delta, int MouseX, int MouseY, bool CtrlPressed)
{
  const TIEMouseWheelParams& p = MouseWheelParams;
  if (p.Action == iemwNone || AutoFit) return;
  // Just the sign of Delta counts, not its size. A positive one gives -1, towards the start of the
  // image or a smaller zoom, unless the direction is inverted; zero is treated like a negative
  // one.
  int dir = Delta > 0 ? -1 : 1;
  if (p.InvertDirection) dir = -dir;
  // Doubles: a Value of any size gives a step that clamps instead of overflowing.
  const double v = p.Value;
  if (p.Action == iemwVScroll) {
    int maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    // Ctrl turns the scroll sideways, and so does an image that overflows the window in width
    // alone, where a vertical scroll would have no effect.
    bool horiz = CtrlPressed || (maxX > 0 && maxY == 0);
    if (horiz) {
      // An absolute Value counts image pixels at the current zoom; otherwise it is a percentage of
      // the client width, at least 1 pixel. With a width of 800, a Value of 8 scrolls 64 pixels.
      double d = p.Variation == iemwAbsolute
                     ? dir * v * std::max(Trunc(FZoomX / 100), 1)
                     : dir * std::max(std::nearbyint(GetClientWidth() * v / 100.0), 1.0);
      SetViewX(SatInt32(FViewX + d, TRound::Trunc, -INT32_MAX, INT32_MAX));
    } else {
      double d = p.Variation == iemwAbsolute
                     ? dir * v * std::max(Trunc(FZoomY / 100), 1)
                     : dir * std::max(std::nearbyint(GetClientHeight() * v / 100.0), 1.0);
      SetViewY(SatInt32(FViewY + d, TRound::Trunc, -INT32_MAX, INT32_MAX));
    }
    return;
  }
  // An absolute Value is added to the zoom as it is; otherwise it is a percentage of the current
  // zoom, at least 1. At zoom 100 a Value of 8 steps by 8, while at zoom 5 the step of 0.4 rounds
  // to 0 and is raised to 1, so small zooms still change.
  double z = p.Variation == iemwAbsolute ? FZoomX + dir * v
                                         : FZoomX + dir * std::max(std::nearbyint(v * FZoomX / 100), 1.0);
  // A false result means the handler destroyed the view, so nothing below may run.
  if (z > FZoomX && !DoZoomIn(z)) return;
  if (z < FZoomX && !DoZoomOut(z)) return;
  if (p.ZoomPosition == iemwCenter)
    SetZoom(z);
  else
    ZoomAt(MouseX, MouseY, z, false);
}

bool TVavevOdView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
  // The base class sees the wheel first, but its answer does not hold back the scroll. The wheel
  // counts as handled whenever an action is set, including when AutoFit makes DoMouseWheelScroll
  // return early.
  bool handled = TIEView::DoMouseWheel(Shift, WheelDelta, MousePos);
  DoMouseWheelScroll(WheelDelta, MousePos.X, MousePos.Y, (Shift & ssCtrl) != 0);
  return handled || MouseWheelParams.Action != iemwNone;
}

// ---- messages ---------------------------------------------------------------------------------

void TVavevOdView::WndProc(TMessage& Message)
{
  switch (Message.Msg) {
  case IEM_UPDATE: {
    // A worker finished changing the image: what the I/O component does itself when it runs on
    // this thread.
    const auto life = Life();
    Update();
    // Update can lead to the view being destroyed, so the token is asked before the second call.
    if (!life.expired()) ImageChange();
    return;
  }
  case IEM_PROGRESS:
    Fire(FOnProgress, this, static_cast<int>(Message.WParam));
    return;
  case IEM_FINISHWORK:
    Fire(FOnFinishWork, this);
    return;
  case IEM_DSHOWNEWFRAME:
  case IEM_DSHOWEVENT: {
    // lParam is the sender's id, looked up among the live objects: one freed meanwhile, or one
    // whose graph is gone, fires nothing.
    const auto live = IEDShowGraphLive.load();
    if (Message.LParam != 0 && live != nullptr && live(Message.LParam))
      Fire(Message.Msg == IEM_DSHOWNEWFRAME ? OnDShowNewFrame : OnDShowEvent, this);
    return;
  }
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
    TIEView::WndProc(Message);
    Invalidate();
    return;
  case WM_HSCROLL:
  case WM_VSCROLL: {
    TIEView::WndProc(Message);
    bool vert = Message.Msg == WM_VSCROLL;
    int code = static_cast<int>(Message.WParam & 0xFFFF);
    // The position has 16 bits, which is why UpdateScrollBars maps the view onto 0 to 65535
    // instead of using pixels: a large zoomed image would not fit.
    int pos = static_cast<int>((static_cast<uint64_t>(Message.WParam) >> 16) & 0xFFFF);
    const TIEScrollBarParams& bp = vert ? VScrollBarParams : HScrollBarParams;
    double factor = vert ? FVScrollFactor : FHScrollFactor;
    TIEScrollCommand cmd = iescPosition;
    // Starts from the current position, so a code without a case below, such as the end of a
    // scroll, sets the view where it already is.
    int p = vert ? FViewY : FViewX;
    switch (code) {
    case SB_LINEUP:
      cmd = iescLineUp;
      break;
    case SB_LINEDOWN:
      cmd = iescLineDown;
      break;
    case SB_PAGEUP:
      cmd = iescPageUp;
      break;
    case SB_PAGEDOWN:
      cmd = iescPageDown;
      break;
    case SB_TOP:
      cmd = iescTop;
      break;
    case SB_BOTTOM:
      cmd = iescBottom;
      break;
    case SB_THUMBTRACK:
      // Without tracking the view stays still during the drag and moves on SB_THUMBPOSITION, when
      // the thumb is released.
      if (!bp.Tracking) return;
      // Back from bar units to view pixels. With the factor 2000 / 65536, position 39321 gives
      // 1199.98 and so 1199: truncating both ways can lose a pixel.
      p = Trunc(pos * factor);
      break;
    case SB_THUMBPOSITION:
      p = Trunc(pos * factor);
      break;
    default:
      break;
    }
    if (vert)
      DoVertScroll(cmd, p);
    else
      DoHorizScroll(cmd, p);
    return;
  }
  case CM_WANTSPECIALKEY: {
    TIEView::WndProc(Message);
    bool handled = false;
    auto key = static_cast<uint16_t>(Message.WParam);
    // Fire returns false when the handler destroyed the view. Message belongs to the caller, so
    // its result can still be set, but no member may be used.
    if (!Fire(OnSpecialKey, this, key, handled)) {
      Message.Result = handled ? 1 : 0;
      return;
    }
    if (handled) {
      Message.Result = 1;
    } else if (key >= 33 && key <= 40) {
      // Page Up to the arrows: the view takes them, and what a released key does runs now.
      Message.Result = 1;
      // KeyUp takes the key by reference; here it gets the local copy, so a change made to it does
      // not reach the message.
      KeyUp(key, static_cast<TShiftState>(Message.LParam));
    }
    return;
  }
  default:
    TIEView::WndProc(Message);
    return;
  }
}

void TVavevOdView::Resize()
{
  TIEView::Resize();
  // A running transition is stopped because the window it draws in has changed size. Both objects
  // are tested first, so a resize that comes while either is absent passes.
  if (FTransitionEffects) FTransitionEffects->Stop();
  if (FScrollBarObjects) FScrollBarObjects->Layout();
  // While FUpdating is set, a resize does not start another Update from here.
  if (!FUpdating) Update();
}

// ---- background settings ----------------------------------------------------------------------

void TVavevOdView::SetBackgroundStyle(TIEBackgroundStyle Value)
{
  FBackgroundStyle = Value;
  Invalidate();
  Update();
}

void TVavevOdView::SetChessboardStyle(int Size, TBrushStyle BrushStyle)
{
  // Stores the values without repainting: they show the next time a background is drawn.
  FChessboardSize = Size;
  FChessboardBrushStyle = BrushStyle;
}

void TVavevOdView::SetGradientEndColor(TColor Value)
{
  FGradientEndColor = Value;
  Update();
}

void TVavevOdView::SetWallPaper(TBitmap* Value)
{
  // A null or empty bitmap removes the wallpaper. Otherwise the picture is assigned to a bitmap
  // the view owns, and the caller's pointer is not kept.
  if (!Value || Value->Empty())
    FWallPaper.reset();
  else {
    if (!FWallPaper) FWallPaper = std::make_unique<TBitmap>();
    FWallPaper->Assign(Value);
  }
  Update();
}

void TVavevOdView::SetWallPaperStyle(TIEWallPaperStyle Value)
{
  if (Value == FWallPaperStyle) return;
  FWallPaperStyle = Value;
  Update();
}

void TVavevOdView::DrawBackgroundToCanvas(TCanvas* Canvas)
{
  // Fills the whole control, for the design-time window: there is no target bitmap, and the image
  // rectangle is passed as zeros.
  IEDrawBackground(ComponentState(), Canvas, nullptr, FBackgroundStyle, Background(), 0, 0, Width(), Height(),
                   0, 0, 0, 0, FChessboardSize, FChessboardBrushStyle, FGradientEndColor, FWallPaper.get(),
                   FWallPaperStyle);
}

// ---- painting ---------------------------------------------------------------------------------

int TVavevOdView::CopyPathFor(int BitsPerPixel, bool RemoteSession)
{
  // Picks how PaintRect copies the back buffer: 0 is a plain BitBlt, 1 a halftone StretchBlt, 2
  // the DrawDib path. A 16-bit screen gives 1 and an 8-bit one 2, but a remote session gives 0 at
  // any depth.
  if (BitsPerPixel >= 24 || RemoteSession) return 0;
  return BitsPerPixel >= 9 ? 1 : 2;
}

void TVavevOdView::Paint()
{
  try {
    int cw = ClientWidth(), ch = ClientHeight();
    if (!HasParentWindow() || cw == 0 || ch == 0) return;
    if (ComponentState() & csDesigning) {
      DrawBackgroundToCanvas(Canvas());
      return;
    }
    const auto life = Life();
    if (FLockPaintCount == 0) {
      // A full repaint ignores the clip rectangle. A clip whose right or bottom is 0 is widened to
      // the client edge below, as it would otherwise copy nothing.
      TRect r = FRepaintAll ? Rect(0, 0, cw, ch) : Canvas()->ClipRect();
      if (r.Right == 0) r.Right = cw;
      if (r.Bottom == 0) r.Bottom = ch;
      PaintRect(r);
      // PaintRect runs handlers during the composition, so the token is checked before any member
      // is used again, and Fire's result after it.
      if (life.expired() || !Fire(OnDrawCanvas, this, Canvas(), Rect(0, 0, cw, ch))) return;
      if (FDrawVersion) {
        TCanvas* c = Canvas();
        // Black on white, legible over any image.
        c->Brush()->SetStyle(bsSolid);
        c->Brush()->SetColor(clWhite);
        c->Font()->SetColor(clBlack);
        c->TextOut(2, ch - 2 - c->TextHeight(VavevOdVersion()), VavevOdVersion());
      }
    }
    FRepaintAll = false;
    if (!FMaskOutdated)
      AniPolyFunc(this, false);
    else
      DrawAnimatedPolygons();
    // Reached with painting locked too: FLockPaintCount holds back the image and OnDrawCanvas, not
    // this event.
    if (!life.expired()) Fire(OnPaint, this);
  } catch (...) {
    // A failing paint leaves the window as it was.
  }
}

// Brings the back buffer up to date if it is dirty, then copies the rectangle to the window. With
// a clean buffer the layers are not drawn again, which keeps plain repaints cheap.
void TVavevOdView::PaintRect(const TRect& R)
{
  if (!HasParentWindow()) return;
  // A handler running inside PaintToEx can ask for a paint while the buffer is half drawn. The
  // request is noted and served after the composition.
  if (FComposing) {
    FComposeAgain = true;
    return;
  }
  int cw = ClientWidth(), ch = ClientHeight();
  if (FBackBuffer->Width() != cw || FBackBuffer->Height() != ch) {
    FBackBuffer->SetSize(cw, ch);
    // The row pointers lead into the bitmap's pixels, so they must be fetched again whenever
    // SetSize replaces them. Entry 0 is the top row.
    FBackBufferRows.resize(static_cast<size_t>(ch));
    for (int i = 0; i < ch; ++i)
      FBackBufferRows[static_cast<size_t>(i)] = static_cast<uint8_t*>(FBackBuffer->ScanLine(i));
    FBackBufferDirty = true;
  }
  if (FBackBufferDirty) {
    TRect u = R;
    const auto life = Life();
    {
      // Ends with the composition however it ends (a handler may raise or destroy the view).
      struct TComposition
      {
        TVavevOdView* View;
        const std::weak_ptr<bool>& Life;
        ~TComposition()
        {
          if (!Life.expired()) View->FComposing = false;
        }
      } composition{this, life};
      FComposing = true;
      FComposeAgain = false;
      PaintToEx(FBackBuffer.get(), FBackBufferRows.data(), &u);
      // On this early exit the view may be gone, so the dirty flag is left alone; the guard above
      // checks the token for the same reason.
      if (life.expired() || !Fire(OnDrawBackBuffer, this)) return;
    }
    // A paint asked for during the composition gets one of its own.
    FBackBufferDirty = FComposeAgain;
    if (FComposeAgain) Invalidate();
  }
  FDibInfo.bmiHeader = BITMAPINFOHEADER{};
  FDibInfo.bmiHeader.biWidth = cw;
  FDibInfo.bmiHeader.biHeight = ch;
  FDibInfo.bmiHeader.biBitCount = 24;
  // Source and target use the same coordinates, so the copy is 1:1; the size is limited to the
  // client area, which is also the size of the buffer.
  int w = std::min(R.Right - R.Left, cw), h = std::min(R.Bottom - R.Top, ch);
  HDC dst = Canvas()->Handle(), src = FBackBuffer->Canvas()->Handle();
  switch (CopyPathFor(gSystemColors, gIsRemoteSession)) {
  case 0:
    BitBlt(dst, R.Left, R.Top, w, h, src, R.Left, R.Top, SRCCOPY);
    break;
  case 1:
    SetStretchBltMode(dst, HALFTONE);
    StretchBlt(dst, R.Left, R.Top, w, h, src, R.Left, R.Top, w, h, SRCCOPY);
    break;
  default:
    // The bottom row starts the bottom-up pixel block the DIB header describes.
    if (ch > 0)
      IEDrawDibDraw(FDrawDib, dst, R.Left, R.Top, w, h, &FDibInfo, FBackBuffer->ScanLine(ch - 1), R.Left,
                    R.Top, w, h, 0);
    break;
  }
  // A recreated window tells the I/O component, whose video capture draws into it.
  HWND current = Handle();
  if (FLastHandle && FLastHandle != current) GetVavevOdIO();
  FLastHandle = current;
}

void TVavevOdView::ComposeAgain()
{
  // During a composition just the request is recorded. A dirty flag set now would be lost, because
  // PaintRect overwrites it with FComposeAgain when the composition ends.
  if (FComposing) {
    FComposeAgain = true;
    return;
  }
  FBackBufferDirty = true;
  Invalidate();
}

void TVavevOdView::UpdateRect(const TRect&)
{
  // The whole window is invalidated: the platform has no partial invalidation, and a paint
  // copies only its clip rectangle anyway.
  FBackBufferDirty = true;
  Invalidate();
}

void TVavevOdView::UpdateAroundBitmapPoint(int X, int Y, int Radius)
{
  const int sx = XBmp2Scr(X), sy = YBmp2Scr(Y);
  // Half the side of the square, in screen pixels. One more image pixel is added for the extent of
  // the point itself: radius 3 at zoom 200 gives (3 + 1) * 200 / 100 = 8. A negative radius counts
  // as 0.
  const int e = Round((std::max(Radius, 0) + 1) * ZoomX() / 100);
  UpdateRect(TRect{sx - e, sy - e, sx + e + 1, sy + e + 1});
}

TPoint TVavevOdView::SelectionPointToBitmap(int X, int Y)
{
  // Selection points are client coordinates or already bitmap coordinates, depending on
  // SelectionBase; just the former need converting.
  return SelectionBase == iesbClientArea ? TPoint{XScr2Bmp(X), YScr2Bmp(Y)} : TPoint{X, Y};
}

void TVavevOdView::SetDisplayGrid(bool Value)
{
  FDisplayGrid = Value;
  Update();
}

// Draws what lies under the first visible layer, through the handler or, if that leaves handled
// false, by the background settings. Returns false when the view was destroyed, and the caller
// must then stop.
bool TVavevOdView::DrawPendingBackground(TBitmap* Dest, const TRect* UpdateRect)
{
  TCanvas* c = Dest->Canvas();
  HDC dc = c->Handle();
  if (UpdateRect) {
    // A region leaves out its right and bottom edges, so 1 is added to keep the rectangle's last
    // column and row. SelectClipRgn works on a copy, so the region can be deleted at once.
    HRGN rgn =
        CreateRectRgn(UpdateRect->Left, UpdateRect->Top, UpdateRect->Right + 1, UpdateRect->Bottom + 1);
    SelectClipRgn(dc, rgn);
    DeleteObject(rgn);
  }
  bool handled = false;
  if (!Fire(OnDrawBackground, this, c, Rect(0, 0, Dest->Width(), Dest->Height()), handled)) return false;
  if (!handled)
    IEDrawBackground(ComponentState(), c, Dest, FBackgroundStyle, Background(), 0, 0, Dest->Width(),
                     Dest->Height(), FOffX, FOffY, FOffX + FPaintWidth, FOffY + FPaintHeight, FChessboardSize,
                     FChessboardBrushStyle, FGradientEndColor, FWallPaper.get(), FWallPaperStyle);
  // The clip is taken off again so that it does not limit what is drawn on this canvas next.
  if (UpdateRect) SelectClipRgn(dc, nullptr);
  return true;
}

// Fills the magnifier layer's own bitmap with an enlarged view of what lies under it, then shapes
// its alpha. RenderLayer calls it just before drawing the layer, when Dest already holds the
// layers below.
void TVavevOdView::RefreshMagnifier(TBitmap* Dest, int Index, TResampleFilter Filter)
{
  TIELayer* L = FLayers[static_cast<size_t>(Index)].get();
  TIEBitmap* b = L->Bitmap();
  // A display size below 1 pixel (a negative one) has no bitmap to match.
  if (FLayerGrip == 0 && (L->Width != 0 || L->Height != 0) && L->GetWidth() >= 1 && L->GetHeight() >= 1 &&
      (b->GetWidth() != L->GetWidth() || b->GetHeight() != L->GetHeight())) {
    try {
      b->Resize(L->GetWidth(), L->GetHeight(), 0, 255, iehLeft, ievTop);
    } catch (const Exception&) {
      // A display size no image can hold: the magnifier keeps its bitmap, stretched to the box.
    }
  }
  const int bw = b->GetWidth(), bh = b->GetHeight();
  const double rate = L->Magnification.Rate;
  // The client rectangle under the layer that is shown Rate times larger.
  const int a = SatInt32(bw / (rate / FZoomD100X), TRound::Trunc, -INT32_MAX, INT32_MAX),
            bb = SatInt32(bh / (rate / FZoomD100Y), TRound::Trunc, -INT32_MAX, INT32_MAX);
  // Centres the source rectangle in the layer. For a 200-pixel bitmap at Rate 2 and zoom 100, a is
  // 100; with the layer at screen x 50, left is 50 + 100 - 50 = 100, so 100 to 200 is shown across
  // 50 to 250.
  const int left = SatInt32(static_cast<double>(XBmp2Scr(L->PosX)) + Trunc(bw * FZoomD100X / 2) - a / 2,
                            TRound::Trunc, -INT32_MAX, INT32_MAX);
  const int top = SatInt32(static_cast<double>(YBmp2Scr(L->PosY)) + Trunc(bh * FZoomD100Y / 2) - bb / 2,
                           TRound::Trunc, -INT32_MAX, INT32_MAX);
  if (bw < 1 || bh < 1) return;
  if (L->Magnification.Source == iemBackgroundLayer) {
    b->SetPixelFormat(ie24RGB);
    TIEBitmap* base = FLayers[0]->Bitmap();
    const int x1 = XScr2Bmp(left), y1 = YScr2Bmp(top);
    // Converts the last screen pixel, not the one past it, and counts both ends. At zoom 100
    // without offsets, left 100 and a 100 give 199 - 99 = 100 columns.
    const int sw = Diff(XScr2Bmp(Sum(left, a - 1.0)), x1 - 1.0),
              sh = Diff(YScr2Bmp(Sum(top, bb - 1.0)), y1 - 1.0);
    const int w0 = base->GetWidth(), h0 = base->GetHeight();
    // Samples the image just when the source rectangle lies inside it. Near the edges nothing is
    // rendered and the bitmap keeps the pixels it had.
    if (a >= 1 && bb >= 1 && x1 >= 0 && y1 >= 0 && x1 < w0 - sw && y1 < h0 - sh && sw < w0 && sh < h0) {
      b->Fill(0);
      base->RenderToTIEBitmapEx(b, 0, 0, bw, bh, x1, y1, sw, sh, 255, Filter, ielNormal);
    }
  } else {
    // The window's pixels are copied in: a format no platform bitmap holds takes the 24 bits
    // they come in, or the paint would raise.
    if (!IETBitmapHoldsFormat(b->GetPixelFormat())) b->SetPixelFormat(ie24RGB);
    b->SetLocation(ieTBitmap);
    // CopyRect stretches the smaller rectangle over the whole bitmap, which is what enlarges it.
    // This source shows the lower layers and the background too, as they are drawn in Dest so far.
    if (a >= 1 && bb >= 1)
      b->GetCanvas()->CopyRect(Rect(0, 0, bw, bh), Dest->Canvas(),
                               Rect(left, top, Sum(left, a), Sum(top, bb)));
  }
  TIEBitmap* alpha = b->GetAlphaChannel();
  if (L->Magnification.Style == iemRectangle) {
    alpha->Fill(255);
    alpha->SetFull(true);
  } else {
    alpha->SetLocation(ieTBitmap);
    // The ellipse starts from a fully transparent channel, and the full flag is cleared so the
    // zeros outside it count when the layer is drawn.
    alpha->Fill(0);
    alpha->SetFull(false);
    TCanvas* c = alpha->GetCanvas();
    // White is entry 255 of the alpha channel's gray palette.
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clWhite);
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetColor(clWhite);
    c->Pen()->SetWidth(1);
    c->Pen()->SetMode(pmCopy);
    c->Ellipse(0, 0, bw - 1, bh - 1);
  }
}

bool TVavevOdView::LayerPlaced(int Index) const
{
  const TIELayer* L = FLayers[static_cast<size_t>(Index)].get();
  // Tells whether a layer has a box of its own or takes the view's image rectangle. Layers above 0
  // have their own; layer 0 does once a size or position is set. With FLayersSync on, none does.
  return !FLayersSync && (Index != 0 || L->Width != 0 || L->Height != 0 || L->PosX != 0 || L->PosY != 0);
}

// Tells whether a layer fills a W by H target, so that PaintToEx can skip the background under it.
// A wrong yes would leave stale pixels around the layer, so doubtful cases answer no.
bool TVavevOdView::LayerCovers(int Index, int W, int H)
{
  if (!LayerPlaced(Index)) return FOffX < 1 && FOffY < 1 && FPaintWidth >= W && FPaintHeight >= H;
  const TIELayer* L = FLayers[static_cast<size_t>(Index)].get();
  // A cropped layer or a magnifier draws a part of its box only: the background goes under them.
  if (L->Cropped || (Index > 0 && L->Magnification.Enabled && L->Magnification.Rate >= 1)) return false;
  // The box RenderLayer draws into.
  const int x = XBmp2Scr(L->PosX), y = YBmp2Scr(L->PosY);
  const int w = Diff(XBmp2Scr(Sum(L->PosX, L->GetWidth())), x),
            h = Diff(YBmp2Scr(Sum(L->PosY, L->GetHeight())), y);
  // The ends are added in 64 bits because position and size may each be near the int limit. With x
  // -10, w 820 and W 800 the end is 810 and the width is covered.
  return x < 1 && y < 1 && int64_t(x) + w >= W && int64_t(y) + h >= H;
}

void TVavevOdView::RenderLayer(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect, int Index,
                               bool SolidBackground)
{
  TIELayer* L = FLayers[static_cast<size_t>(Index)].get();
  TIEBitmap* b = L->Bitmap();
  // Zoomed layers are filtered unless a delayed filter is still pending.
  TResampleFilter filter = rfNone;
  if (FZoomFilterDelay < 1 && (L->Width != 0 || L->Height != 0 || FZoomX != 100 || FZoomY != 100))
    filter = L->UseResampleFilter ? L->ResampleFilter : FZoomFilter;
  TIERenderTables tables;
  tables.Rows = Rows;
  if (LayerPlaced(Index)) {
    // Done before the sizes below are read, because it may resize the layer's bitmap.
    if (Index > 0 && L->Magnification.Enabled && L->Magnification.Rate >= 1)
      RefreshMagnifier(Dest, Index, filter);
    int lw = L->GetWidth(), lh = L->GetHeight();
    int x = XBmp2Scr(L->PosX), y = YBmp2Scr(L->PosY);
    // The size is the difference of the two converted edges, not a scaled width, so a layer
    // starting where this one ends meets it without a gap from rounding.
    int w = Diff(XBmp2Scr(Sum(L->PosX, lw)), x), h = Diff(YBmp2Scr(Sum(L->PosY, lh)), y);
    int sx = 0, sy = 0, sw = b->GetWidth(), sh = b->GetHeight();
    if (L->Cropped && lw > 0 && lh > 0) {
      if (XScr2Bmp(x) < 0 || L->PosX < 0) {
        // Cuts off what lies left of the image and skips the matching source columns. A 200-pixel
        // bitmap shown 100 wide at PosX -30 starts at column 60 and keeps 140; its box then runs
        // from image x 0 to 70.
        sx = -SatInt32(static_cast<double>(b->GetWidth()) / lw * L->PosX, TRound::Trunc, -INT32_MAX,
                       INT32_MAX);
        sw = b->GetWidth() - sx;
        x = XBmp2Scr(0);
        w = Diff(XBmp2Scr(Sum(L->PosX, lw)), x);
      }
      if (YScr2Bmp(y) < 0 || L->PosY < 0) {
        sy = -SatInt32(static_cast<double>(b->GetHeight()) / lh * L->PosY, TRound::Trunc, -INT32_MAX,
                       INT32_MAX);
        sh = b->GetHeight() - sy;
        y = YBmp2Scr(0);
        h = Diff(YBmp2Scr(Sum(L->PosY, lh)), y);
      }
      int right0 = XBmp2Scr(FLayers[0]->Bitmap()->GetWidth());
      if (static_cast<int64_t>(x) + w > right0 && w > 0) {
        // Cuts the box at the image's right edge and shrinks the source in proportion. A 200-pixel
        // bitmap in a 100-pixel box at x 750, with the edge at 800, keeps w 50 and sw 100. The
        // test for w above 0 also keeps the division valid.
        int boxW = w;
        w = Diff(right0, x);
        sw = SatInt32(static_cast<double>(b->GetWidth()) / boxW * w, TRound::Trunc, -INT32_MAX, INT32_MAX);
      }
      int bottom0 = YBmp2Scr(FLayers[0]->Bitmap()->GetHeight());
      if (static_cast<int64_t>(y) + h > bottom0 && h > 0) {
        int boxH = h;
        h = Diff(bottom0, y);
        sh = SatInt32(static_cast<double>(b->GetHeight()) / boxH * h, TRound::Trunc, -INT32_MAX, INT32_MAX);
      }
    }
    L->ClientAreaBox = Rect(x, y, Sum(x, w), Sum(y, h));
    b->RenderToTBitmap(Dest, tables, UpdateRect, x, y, w, h, sx, sy, sw, sh, FEnableAlphaChannel,
                       SolidBackground, L->Transparency, filter, true, L->Operation);
    // Keeps the target and source rectangles as actually drawn, after any cropping, next to the
    // box in ClientAreaBox.
    L->PaintedDst[0] = x, L->PaintedDst[1] = y, L->PaintedDst[2] = w, L->PaintedDst[3] = h;
    L->PaintedSrc[0] = sx, L->PaintedSrc[1] = sy, L->PaintedSrc[2] = sw, L->PaintedSrc[3] = sh;
  } else {
    L->ClientAreaBox = Rect(FOffX, FOffY, FOffX + FPaintWidth, FOffY + FPaintHeight);
    // The lookup tables are built for the view's image rectangle by CalcPaintCoordsAndLUT, so they
    // are passed in this branch and not for a layer with a box of its own.
    tables.XTable = FXScr2BmpPtr;
    tables.YTable = FYScr2BmpPtr;
    b->RenderToTBitmap(Dest, tables, UpdateRect, FOffX, FOffY, FPaintWidth, FPaintHeight, FVisibleBmpX,
                       FVisibleBmpY, FVisibleBmpW, FVisibleBmpH, FEnableAlphaChannel, SolidBackground,
                       L->Transparency, filter, true, L->Operation);
    L->PaintedDst[0] = FOffX, L->PaintedDst[1] = FOffY, L->PaintedDst[2] = FPaintWidth,
    L->PaintedDst[3] = FPaintHeight;
    L->PaintedSrc[0] = FVisibleBmpX, L->PaintedSrc[1] = FVisibleBmpY, L->PaintedSrc[2] = FVisibleBmpW,
    L->PaintedSrc[3] = FVisibleBmpH;
  }
}

// Lowers the layer's alpha by the mask in the next layer, which must exist. The mask's bitmap is
// converted to 8-bit gray for good; the layer's alpha is changed for one drawing, and the result
// must go to UndoMask.
std::unique_ptr<TIEBitmap> TVavevOdView::ApplyMask(int Index)
{
  TIELayer* L = FLayers[static_cast<size_t>(Index)].get();
  TIELayer* M = FLayers[static_cast<size_t>(Index) + 1].get();
  TIEBitmap* b = L->Bitmap();
  TIEBitmap* m = M->Bitmap();
  m->SetPixelFormat(ie8g);
  m->RemoveAlphaChannel();
  // The original alpha is kept aside (empty: the layer had none) and restored by UndoMask.
  auto saved = std::make_unique<TIEBitmap>();
  if (b->GetHasAlphaChannel()) {
    saved->Assign(b->GetAlphaChannel());
    saved->SetFull(b->GetAlphaChannel()->Full());
  }
  TIEBitmap* a = b->GetAlphaChannel();
  const int bw = b->GetWidth(), bh = b->GetHeight(), mw = m->GetWidth(), mh = m->GetHeight();
  // An empty mask hides the layer completely.
  if (mw < 1 || mh < 1 || bw < 1 || bh < 1) {
    a->Fill(0);
    a->SetFull(false);
    return saved;
  }
  // Maps layer pixels to mask pixels through their display sizes. A 100-pixel mask shown 200 wide
  // gives sx 2; a 50-pixel layer shown 100 wide gives fx 1; with the layer at 30 and the mask at
  // 10, ox is 10, so layer column 5 reads mask column 15.
  const double sx = static_cast<double>(M->GetWidth()) / mw, sy = static_cast<double>(M->GetHeight()) / mh;
  const double fx = static_cast<double>(L->GetWidth()) / bw / sx,
               fy = static_cast<double>(L->GetHeight()) / bh / sy;
  const double ox = (static_cast<double>(L->PosX) - M->PosX) / sx,
               oy = (static_cast<double>(L->PosY) - M->PosY) / sy;
  std::vector<int> cols(static_cast<size_t>(bw));
  for (int x = 0; x < bw; ++x)
    cols[static_cast<size_t>(x)] = SatInt32(fx * x + ox, TRound::HalfEven, -INT32_MAX, INT32_MAX);
  a->SetDataAccess(iedRead | iedWrite);
  for (int y = 0; y < bh; ++y) {
    const int r = SatInt32(fy * y + oy, TRound::HalfEven, -INT32_MAX, INT32_MAX);
    // Starts as zeros, so layer rows above or below the mask become transparent, as do columns
    // outside it.
    std::vector<uint8_t> mrow(static_cast<size_t>(mw), 0);
    if (r >= 0 && r < mh) std::copy_n(static_cast<const uint8_t*>(m->GetScanLine(r)), mw, mrow.data());
    auto* arow = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < bw; ++x) {
      const int c = cols[static_cast<size_t>(x)];
      const uint8_t v = c >= 0 && c < mw ? mrow[static_cast<size_t>(c)] : 0;
      // The smaller value wins: a mask can hide parts of the layer but not make transparent pixels
      // visible.
      arow[x] = std::min(arow[x], v);
    }
  }
  a->SetDataAccess(iedRead);
  a->SetFull(false);
  return saved;
}

void TVavevOdView::UndoMask(int Index, std::unique_ptr<TIEBitmap> Saved)
{
  TIEBitmap* b = FLayers[static_cast<size_t>(Index)]->Bitmap();
  // An empty saved bitmap means the layer had no alpha channel, so the one ApplyMask worked in is
  // removed instead of being filled with a copy.
  if (Saved->IsEmpty()) {
    b->RemoveAlphaChannel();
    return;
  }
  b->GetAlphaChannel()->Assign(Saved.get());
  b->GetAlphaChannel()->SetFull(Saved->Full());
}

// Draws the background, the layers from the bottom up, the selection and the grid into Dest.
// PaintRect calls it for the back buffer, and it may return early after any handler.
void TVavevOdView::PaintToEx(TBitmap* Dest, uint8_t* const* Rows, const TRect* UpdateRect)
{
  DoLayersSync();
  // Runs before the checks below, so the view's coordinates are refreshed even when nothing gets
  // drawn.
  CalcPaintCoordsAndLUT();
  if (!Dest || (ComponentState() & csDesigning) || FIEBitmap->GetWidth() == 0 || FIEBitmap->GetHeight() == 0)
    return;
  if (FIEBitmap->GetHasAlphaChannel()) {
    TIEBitmap* a = FIEBitmap->GetAlphaChannel();
    if (a->GetWidth() != FIEBitmap->GetWidth() || a->GetHeight() != FIEBitmap->GetHeight()) return;
  }
  // True until a layer has been drawn. The background waits for the first visible layer, which may
  // cover it completely and save the work.
  bool pending = true;
  const auto life = Life();
  // The layers as the coordinates above were computed for them. A handler fired below may free
  // the view or change the layers (remove, move, merge, give an image another size): the
  // composition then stops where it is, the layer's own alpha goes back if the layer is still
  // there, and the view composes the new state again.
  struct TLayerShape
  {
    TIELayer* Layer;
    TIEBitmap* Bitmap;
    int Width, Height;
  };
  std::vector<TLayerShape> shapes;
  shapes.reserve(FLayers.size());
  for (auto& l : FLayers)
    shapes.push_back({l.get(), l->Bitmap(), l->Bitmap() ? l->Bitmap()->GetWidth() : 0,
                      l->Bitmap() ? l->Bitmap()->GetHeight() : 0});
  auto sameShapes = [&] {
    if (shapes.size() != FLayers.size()) return false;
    for (size_t k = 0; k < shapes.size(); ++k) {
      TIEBitmap* kb = FLayers[k]->Bitmap();
      // Compares the addresses before reading sizes, and does so through the current list, so a
      // layer or bitmap freed meanwhile is not dereferenced.
      if (FLayers[k].get() != shapes[k].Layer || kb != shapes[k].Bitmap ||
          (kb && (kb->GetWidth() != shapes[k].Width || kb->GetHeight() != shapes[k].Height)))
        return false;
    }
    return true;
  };
  for (int i = 0; i < LayersCount(); ++i) {
    TIELayer* L = FLayers[static_cast<size_t>(i)].get();
    TIEBitmap* b = L->Bitmap();
    const int bw = b ? b->GetWidth() : 0, bh = b ? b->GetHeight() : 0;
    std::unique_ptr<TIEBitmap> savedAlpha;
    auto layersChanged = [&] {
      // The token comes first, because the remaining tests read members of the view. A true result
      // tells the loop to return.
      if (life.expired()) return true;
      if (sameShapes()) return false;
      // L is looked for in the current list by address before it is used, since it may have been
      // freed. Moving savedAlpha empties it, which ends the loop; if the layer is gone, the saved
      // alpha is simply released.
      for (int j = 0; savedAlpha && j < LayersCount(); ++j)
        if (FLayers[static_cast<size_t>(j)].get() == L && L->Bitmap() == b && b->GetWidth() == bw &&
            b->GetHeight() == bh)
          UndoMask(j, std::move(savedAlpha));
      if (FComposing) FComposeAgain = true;
      return true;
    };
    if (!L->Visible || FPaintWidth == 0 || FPaintHeight == 0 || !b ||
        (b->GetWidth() < FMinLayerSize && b->GetHeight() < FMinLayerSize))
      continue;
    // Like the current image, a layer whose alpha channel disagrees with its size is not drawn
    // (it is repaired when it becomes current); the others still are.
    if (b->GetHasAlphaChannel() && (b->GetAlphaChannel()->GetWidth() != b->GetWidth() ||
                                    b->GetAlphaChannel()->GetHeight() != b->GetHeight()))
      continue;
    // A layer directly below a mask is drawn through it. From here on its alpha is the masked one,
    // so the paths below have to restore it, after a handler changed the layers as well.
    if (i + 1 < LayersCount() && FLayers[static_cast<size_t>(i) + 1]->IsMask && !L->IsMask)
      savedAlpha = ApplyMask(i);
    if (pending) {
      // A layer combined by an operation reads what lies under it: the background must be there.
      bool opaque = L->Transparency == 255 && L->Operation == ielNormal &&
                    (!FEnableAlphaChannel || !b->GetHasAlphaChannel() || b->GetAlphaChannel()->Full());
      // A layer placed by a position or display size of its own covers its box, not the image's.
      bool covers = opaque && LayerCovers(i, Dest->Width(), Dest->Height());
      // DrawPendingBackground returning false already means the view is gone. Otherwise its
      // handler may have changed the layers, and L and b are unusable until layersChanged has said
      // no.
      if (!covers && (!DrawPendingBackground(Dest, UpdateRect) || layersChanged())) return;
    }
    // The last argument can be true just for the first layer drawn, since later ones have other
    // layers beneath them and not a plain colour.
    RenderLayer(Dest, Rows, UpdateRect, i, FBackgroundStyle == iebsSolid && pending);
    if (L->VisibleBox) {
      // The current layer shows its box for the layer tools, and its grips for resizing.
      const bool current = i == FLayersCurrent;
      const bool tools = FMouseInteract.Contains(miMoveLayers) || FMouseInteract.Contains(miResizeLayers);
      if (current ? tools : FLayersDrawBox) {
        DrawLayerBox(Dest, i);
        if (layersChanged()) return;
      }
      if (current && FMouseInteract.Contains(miResizeLayers) && !L->Locked) {
        DrawLayerGrips(Dest, i);
        if (layersChanged()) return;
      }
    }
    if (L->DrawOuter && i == FLayersCurrent) DrawLayerOuter(Dest, i);
    // The layer gets its own alpha back before the next one is drawn, so the mask does not pile up
    // from paint to paint.
    if (savedAlpha) UndoMask(i, std::move(savedAlpha));
    pending = false;
  }
  // No layer was drawn, so the background is still due.
  if (pending && !DrawPendingBackground(Dest, UpdateRect)) return;
  PaintSelection(Dest);
  PaintGrid(Dest);
}

void TVavevOdView::PaintGrid(TBitmap* Dest)
{
  // The grid needs a zoom of 400 or more on at least one axis, as lines between smaller pixels
  // would hide the image, and an image larger than a single pixel.
  if (!FDisplayGrid || (FZoomX < 400 && FZoomY < 400) || (FImageWidth <= 1 && FImageHeight <= 1)) return;
  TCanvas* c = Dest->Canvas();
  // Inverts what is already there, so the lines show on light and dark pixels alike.
  c->Pen()->SetMode(pmNot);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  int x1 = XBmp2Scr(FVisibleBmpX), x2 = XBmp2Scr(FVisibleBmpX + FVisibleBmpW);
  // The last index is included, to draw the closing line at the far edge: n visible rows need n +
  // 1 lines.
  for (int r = FVisibleBmpY; r <= FVisibleBmpY + FVisibleBmpH; ++r) {
    int y = YBmp2Scr(r);
    c->MoveTo(x1, y);
    c->LineTo(x2, y);
  }
  int y1 = YBmp2Scr(FVisibleBmpY), y2 = YBmp2Scr(FVisibleBmpY + FVisibleBmpH);
  for (int col = FVisibleBmpX; col <= FVisibleBmpX + FVisibleBmpW; ++col) {
    int x = XBmp2Scr(col);
    c->MoveTo(x, y1);
    c->LineTo(x, y2);
  }
  // The canvas is shared with later drawing, which would otherwise invert too.
  c->Pen()->SetMode(pmCopy);
}

void TVavevOdView::KeyUp(uint16_t& Key, TShiftState Shift)
{
  TIEView::KeyUp(Key, Shift);
  // Once Shift is up, clicks no longer add to the selection, so the cursor goes back. WndProc also
  // gets here for Page Up to the arrow keys.
  if (!(Shift & ssShift) && FShiftAddsSelection) RestoreCursor();
}
