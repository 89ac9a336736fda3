// Playing the list as an animation: one frame at a time in mdSingle, each for its own delay,
// driven by a window timer re-armed for every frame; a change of the shown frame may run a
// transition of the transition engine.
#include <algorithm>

#include "imaging/mview/vavevodmview.h"
#include "imaging/view/ietransitions.h"
#include "platform/ui/wintimer.h"

namespace {
constexpr uintptr_t kAnimationTimer = 1;
}

void TVavevOdMView::SetPlaying(bool Value)
{
  if (Value == FPlaying) return;
  if (Value) {
    FSavedDisplayMode = FDisplayMode;
    FSavedSelectedItem = FSelectedItem;
    Deselect();
  }
  FPlaying = Value;
  PlayFrame();
  if (!FPlaying) {
    SetDisplayMode(FSavedDisplayMode);
    SetSelectedItem(FSavedSelectedItem);
  }
}

void TVavevOdMView::PlayFrame()
{
  if (FPlayFrameRunning || FDestroying) return;
  FPlayFrameRunning = true;
  if (FTimerArmed) {
    KillTimer(Handle(), kAnimationTimer);
    FTimerArmed = false;
  }
  if (FPlaying) {
    if (FDisplayMode != mdSingle) {
      FDisplayMode = mdSingle;
      Update();
    }
    if (FVisibleFrame >= GetImageCount()) FVisibleFrame = GetImageCount() - 1;
    if (FVisibleFrame < 0) {
      FVisibleFrame = 0;
      FPlayFrameRunning = false;
      return;
    }
    const int f = FVisibleFrame;
    const int delay = FImageInfo[static_cast<size_t>(f)]->DelayTime;
    const std::weak_ptr<bool> life = FLife;
    Repaint();
    if (life.expired()) return;
    if (f == GetImageCount() - 1) {
      FVisibleFrame = 0;
      CallBitmapChangeEvents();
      if (!PlayLoop) {
        // A run that does not loop ends here, in mdSingle and without selection.
        FPlaying = false;
        FPlayFrameRunning = false;
        return;
      }
    } else {
      FVisibleFrame = f + 1;
    }
    FTimerArmed = SetTimer(Handle(), kAnimationTimer, static_cast<uint32_t>(std::max(delay, 10))) != 0;
  }
  FPlayFrameRunning = false;
}

void TVavevOdMView::SetVisibleFrame(int idx)
{
  if (idx == FVisibleFrame || idx < 0 || idx >= GetImageCount()) return;
  if (TransitionEffect == iettNone || !HasParentWindow()) {
    FVisibleFrame = idx;
    UpdateEx(false);
    return;
  }
  if (!FTransition) FTransition = std::make_unique<TIETransitionEffects>(this);
  FTransition->Transition = TransitionEffect;
  FTransition->Duration = static_cast<uint32_t>(std::max(TransitionDuration, 0));
  FTransition->SetSizes(FThumbWidth, FThumbHeight);
  // Both pictures are composed by the paint, whose load and draw handlers may free the view.
  const std::weak_ptr<bool> life = FLife;
  PaintTo(FTransition->StartBitmap());
  if (life.expired()) return;
  FVisibleFrame = idx;
  PaintTo(FTransition->EndBitmap());
  if (life.expired()) return;
  FTransition->Run(true);
}

bool TVavevOdMView::GetTransitionRunning() const
{
  return FTransition && FTransition->Running();
}

void TVavevOdMView::CenterFrame()
{
  if (FSelectedItem < 0 || GetImageCount() == 0) return;
  const TIEImageInfo& info = Info(std::clamp(FVisibleFrame, 0, GetImageCount() - 1));
  SetViewXY(info.X - (ClientWidth() - FThumbWidth) / 2, info.Y - (ClientHeight() - FThumbHeight) / 2);
}
