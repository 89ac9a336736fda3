// Small facilities of the view: the navigator link (a second view shows the whole image and
// marks the part this one shows), the view's side of its transition engine, and the resolution
// change.
#include <algorithm>
#include <cmath>

#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- navigator -------------------------------------------------------------------------------

void TVavevOdView::SetNavigator(TVavevOdView* Nav)
{
  if (FNavigator) {
    TVavevOdView* old = FNavigator;
    FNavigator = nullptr;
    old->FNavigatorOf = nullptr;
    old->OnSelectionChanging = nullptr;
    old->RemoveFreeNotification(this);
    old->ReplaceShownImage(FNavigatorShown, nullptr);
  }
  FNavigatorShown = nullptr;
  if (FNavigatorFollow) {
    RemoveBitmapChangeEvent(FNavigatorFollow);
    FNavigatorFollow = 0;
  }
  if (!Nav) return;
  // A view cannot navigate a view that (through its navigators) navigates it: each would show
  // the other's image, and the first image would be owned by no one.
  for (TVavevOdView* v = Nav; v; v = v->FNavigator)
    if (v == this) return;
  // A navigator serves one view: the one it served before lets it go.
  if (Nav->FNavigatorOf) Nav->FNavigatorOf->SetNavigator(nullptr);
  FNavigator = Nav;
  Nav->FNavigatorOf = this;
  Nav->AutoFit = true;
  Nav->SetMouseInteract({miSelect});
  Nav->SelectionBase = iesbBitmap;
  Nav->SetSelectionOptions({iesoMoveable, iesoCanScroll});
  Nav->SetExternalBitmap(GetIEBitmap());
  FNavigatorShown = GetIEBitmap();
  Nav->OnSelectionChanging = [this](TObject* Sender) { NavigatorSelectionChanging(Sender); };
  Nav->FreeNotification(this);
  // The navigator shows this view's current image, which a layer change or a new image
  // replaces (and may free): it follows at once, before anything can draw the old one.
  FNavigatorFollow = RegisterBitmapChangeEvent([this](TObject*, bool) {
    if (FNavigator && FNavigatorShown != GetIEBitmap()) {
      // The former image may be freed already: it is only compared, never read.
      TIEBitmap* former = FNavigatorShown;
      FNavigatorShown = GetIEBitmap();
      FNavigator->ReplaceShownImage(former, FNavigatorShown);
    }
  });
  SetNavigatorRect();
}

void TVavevOdView::ReplaceShownImage(TIEBitmap* Old, TIEBitmap* New)
{
  if (!Old) return;
  bool changed = false;
  for (auto& l : FLayers)
    if (l->Bitmap() == Old && !l->FreeBitmapOnDestroy) {
      // The engine reads the image it was given, which may be freed from here on.
      AbortTransition();
      l->SetBitmap(New ? New : new TIEBitmap(), New == nullptr);
      changed = true;
    }
  if (!changed) return;
  FIEBitmap = CurrentLayer()->Bitmap();
  FBitmap = FIEBitmap->Location() == ieTBitmap ? FIEBitmap->GetVclBitmap() : nullptr;
  // The attached components let go of the former image, which its owner may free now.
  CallBitmapChangeEvents();
  Update();
}

void TVavevOdView::Notification(TComponent* AComponent, TOperation Operation)
{
  TIEView::Notification(AComponent, Operation);
  // The caller may delete (or take) the view's own components: the view forgets them, and the
  // next request makes new ones.
  if (Operation == opRemove && AComponent != nullptr && AComponent == FVavevOdIO) FVavevOdIO = nullptr;
  if (Operation == opRemove && AComponent != nullptr && AComponent == FVavevOdProc) FVavevOdProc = nullptr;
  if (Operation == opRemove && AComponent == FNavigator) {
    FNavigator = nullptr;
    FNavigatorShown = nullptr;
    if (FNavigatorFollow) {
      RemoveBitmapChangeEvent(FNavigatorFollow);
      FNavigatorFollow = 0;
    }
  }
}

void TVavevOdView::SetNavigatorRect()
{
  if (!FNavigator || FNavigatorBusy) return;
  FNavigatorBusy = true;
  // The image the two views share may have a new size the navigator has not laid out yet.
  if (FNavigator->FLastBitmapWidth != FIEBitmap->GetWidth() ||
      FNavigator->FLastBitmapHeight != FIEBitmap->GetHeight())
    FNavigator->Update();
  const int a = XScr2Bmp(FOffX), b = YScr2Bmp(FOffY);
  const int c = XScr2Bmp(FOffX + FDrawWidth), d = YScr2Bmp(FOffY + FDrawHeight);
  FNavigatorRect = Rect(a, b, c, d);
  // The navigator's selection is this view's visible area: a fixed-size rectangle the user can
  // only drag, never resize.
  FNavigator->FixedSelectionWidth = c - a;
  FNavigator->FixedSelectionHeight = d - b;
  FNavigator->SetSelectionAspectRatio(0);
  if (c > a && d > b)
    FNavigator->Select(a, b, c, d, iespReplace);
  else
    FNavigator->DeSelect(); // nothing visible: no stale rectangle
  FNavigatorBusy = false;
}

void TVavevOdView::NavigatorMovedTo(int BmpX, int BmpY)
{
  if (FNavigatorBusy) return;
  FNavigatorBusy = true;
  SetViewXY(Round(BmpX * FZoomX / 100), Round(BmpY * FZoomY / 100));
  FNavigatorBusy = false;
}

void TVavevOdView::NavigatorSelectionChanging(TObject*)
{
  if (FNavigator) NavigatorMovedTo(FNavigator->SelX1(), FNavigator->SelY1());
}

// ---- transitions -----------------------------------------------------------------------------

TIETransitionEffects* TVavevOdView::TransitionEffects()
{
  if (!FTransitionEffects) FTransitionEffects = std::make_unique<TIETransitionEffects>(this);
  return FTransitionEffects.get();
}

bool TVavevOdView::TransitionRunning()
{
  return FTransitionEffects && FTransitionEffects->Running();
}

void TVavevOdView::PrepareTransition()
{
  const int cw = ClientWidth(), ch = ClientHeight();
  if (cw <= 0 || ch <= 0) return;
  TIETransitionEffects* t = TransitionEffects();
  t->SetSizes(cw, ch);
  PaintToEx(t->StartBitmap(), nullptr, nullptr);
}

void TVavevOdView::RunTransition(TIETransitionType Type, int Duration)
{
  const int cw = ClientWidth(), ch = ClientHeight();
  if (cw <= 0 || ch <= 0) return;
  TIETransitionEffects* t = TransitionEffects();
  FTransitionType = Type;
  FTransitionDuration = std::max(Duration, 1);
  t->Transition = FTransitionType;
  t->Duration = static_cast<uint32_t>(FTransitionDuration);
  // The end picture is the view as it now is, composed at the engine's size.
  if (t->EndBitmap()->Width() != t->FrameWidth() || t->EndBitmap()->Height() != t->FrameHeight()) {
    t->EndBitmap()->SetPixelFormat(pf24bit);
    t->EndBitmap()->SetSize(t->FrameWidth(), t->FrameHeight());
  }
  const auto life = Life();
  PaintToEx(t->EndBitmap(), nullptr, nullptr);
  if (life.expired()) // a paint handler freed the view
    return;
  t->SourceBitmap = GetIEBitmap();
  t->Run(true);
  FTransitionType = iettNone;
}

void TVavevOdView::PrepareTransitionBitmap(TBitmap* Before, TBitmap* After, TIETransitionType Type)
{
  TIETransitionEffects* t = TransitionEffects();
  t->Transition = Type;
  t->SourceBitmap = GetIEBitmap();
  t->PrepareBitmap(Before, After);
}

void TVavevOdView::CreateTransitionBitmapFrame(int Step, TBitmap* Dest)
{
  TransitionEffects()->CreateBitmapFrame(Step, Dest);
}

void TVavevOdView::AbortTransition()
{
  if (FTransitionEffects) FTransitionEffects->Stop();
}

TNotifyEvent TVavevOdView::GetOnTransitionStop()
{
  return TransitionEffects()->OnTransitionStop;
}
void TVavevOdView::SetOnTransitionStop(TNotifyEvent Value)
{
  TransitionEffects()->OnTransitionStop = std::move(Value);
}
TIETransitionTiming TVavevOdView::TransitionTiming()
{
  return TransitionEffects()->Timing;
}
void TVavevOdView::SetTransitionTiming(TIETransitionTiming Value)
{
  TransitionEffects()->Timing = Value;
}
TRect TVavevOdView::TransitionStartRect()
{
  return TransitionEffects()->StartRect;
}
TRect TVavevOdView::TransitionEndRect()
{
  return TransitionEffects()->EndRect;
}

void TVavevOdView::SetTransitionStartRect(const TRect& Value)
{
  TransitionEffects()->StartRect =
      FTransitionRectMaintainAspectRatio ? AdjustRectToAspectRatio(Value) : Value;
}

void TVavevOdView::SetTransitionEndRect(const TRect& Value)
{
  TransitionEffects()->EndRect = FTransitionRectMaintainAspectRatio ? AdjustRectToAspectRatio(Value) : Value;
}

void TVavevOdView::SetTransitionRectMaintainAspectRatio(bool Value)
{
  if (Value == FTransitionRectMaintainAspectRatio) return;
  FTransitionRectMaintainAspectRatio = Value;
  if (Value) {
    TIETransitionEffects* t = TransitionEffects();
    t->StartRect = AdjustRectToAspectRatio(t->StartRect);
    t->EndRect = AdjustRectToAspectRatio(t->EndRect);
  }
}

// ---- resolution ------------------------------------------------------------------------------

// The DPI of an image mostly comes from its file, and a file may claim 1 DPI: asking such an
// image for 300 multiplies each side by 300, and a small picture becomes gigabytes in the
// temporary folder. The result may take what a frame of a load may: the larger of 64 MiB and
// 2048 times the image's own bytes (about 45 times each side), and is refused with the sizes
// beyond that.
void TVavevOdView::CheckResolutionGrowth(int NewDPI, int64_t NewHeight, TResampleFilter Filter) const
{
  const int64_t w0 = FIEBitmap->GetWidth(), h0 = FIEBitmap->GetHeight();
  const TIEPixelFormat format = FIEBitmap->GetPixelFormat();
  if (w0 <= 0 || h0 <= 0 || format == ienull || format >= IEPixelFormatCount) return;
  // As the resampler sizes and formats its result: the width follows the height, a filtered
  // 1-bit image comes out in 24 bits.
  const int64_t w = std::clamp<int64_t>(NewHeight * w0 / h0, 1, INT32_MAX);
  const int bits = format == ie1g && Filter != rfNone && Filter < rfProjectBW ? 24 : IEBitsPerPixel[format];
  const int64_t bytes = (w * bits + 7) / 8 * NewHeight;
  const int64_t own = (w0 * IEBitsPerPixel[format] + 7) / 8 * h0;
  constexpr int64_t kFloor = int64_t(64) << 20, kRatio = 2048;
  const int64_t most = std::max(kFloor, kRatio * own);
  if (bytes > most)
    throw EInvalidOperation(
        FormatMsg("ChangeResolution: at %d DPI the image of %lld x %lld pixels would become %lld x "
                  "%lld (%lld bytes); a change of resolution may take at most %lld bytes, the "
                  "larger of 64 MiB and 2048 times the image's %lld",
                  NewDPI, static_cast<long long>(w0), static_cast<long long>(h0), static_cast<long long>(w),
                  static_cast<long long>(NewHeight), static_cast<long long>(bytes),
                  static_cast<long long>(most), static_cast<long long>(own)));
}

void TVavevOdView::ChangeResolution(int NewDPI, TResampleFilter Filter)
{
  const int dpix = DPIX(), dpiy = DPIY();
  if (dpix == 0 || dpiy == 0 || NewDPI <= 0) return;
  const int h = FIEBitmap->GetHeight();
  // The new size must be an image: a height that rounds to no row (or past the int range) would
  // leave the pixels as they are under a DPI that no longer describes them.
  const double newHeight = std::round(double(h) / dpiy * NewDPI);
  const double newDpiX = std::round(double(dpix) / dpiy * NewDPI);
  if (h > 0 && (newHeight < 1 || newHeight > INT32_MAX))
    throw EInvalidOperation(
        FormatMsg("ChangeResolution: at %d DPI the image would be %.0f rows high", NewDPI, newHeight));
  if (newDpiX < 1 || newDpiX > INT32_MAX)
    throw EInvalidOperation(
        FormatMsg("ChangeResolution: %d DPI vertically gives %.0f DPI horizontally", NewDPI, newDpiX));
  CheckResolutionGrowth(NewDPI, static_cast<int64_t>(newHeight), Filter);
  {
    TVavevOdProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedIEBitmap(FIEBitmap);
    proc.OnProgress = GetOnProgress();
    proc.OnFinishWork = GetOnFinishWork();
    proc.Resample(-1, static_cast<int>(newHeight), Filter);
  }
  SetDPIY(NewDPI);
  SetDPIX(static_cast<int>(newDpiX));
  CallBitmapChangeEvents();
  Update();
}
