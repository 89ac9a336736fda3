/*
 * Keeps one drag record and a list of drop targets, both shared by all functions here. BeginDrag
 * fills the record, DragMoved turns a pending drag into a started one, and EndDrag clears it and
 * looks for a target. DragMoved and EndDrag ignore a control that is not the recorded source.
 */
#include "platform/ui/dragdrop.h"

#include <QApplication>
#include <QCursor>
#include <cstdlib>
#include <vector>

namespace {

struct TTarget
{
  TControl* Control;
  TDragOverEvent Accept;
  TDragDropEvent Drop;
};

struct TDrag
{
  TControl* Source = nullptr;
  bool Started = false;
  TPoint Start{};
  int Threshold = 0;
};

std::vector<TTarget>& Targets()
{
  static std::vector<TTarget> targets;
  return targets;
}

TDrag& Current()
{
  static TDrag drag;
  return drag;
}

TPoint CursorPos()
{
  const QPoint p = QCursor::pos();
  return TPoint{p.x(), p.y()};
}

} // namespace

void SetDropTarget(TControl* Control, TDragOverEvent Accept, TDragDropEvent Drop)
{
  // Registering again moves the control to the list's end, where EndDrag looks first.
  std::erase_if(Targets(), [Control](const TTarget& t) { return t.Control == Control; });
  if (Control && Drop) Targets().push_back({Control, std::move(Accept), std::move(Drop)});
}

bool BeginDrag(TControl* Control, bool Immediate, int Threshold)
{
  if (!Control) return false;
  TDrag& d = Current();
  d.Source = Control;
  d.Started = Immediate;
  d.Start = CursorPos();
  d.Threshold = Threshold >= 0 ? Threshold : QApplication::startDragDistance();
  return d.Started;
}

bool DragMoved(TControl* Control, TPoint ScreenPos)
{
  TDrag& d = Current();
  if (d.Source != Control || d.Started) return false;
  // Either axis alone is enough: with a threshold of 4, a move of (4, 0) starts the drag and (3,
  // 3) does not.
  if (std::abs(ScreenPos.X - d.Start.X) >= d.Threshold || std::abs(ScreenPos.Y - d.Start.Y) >= d.Threshold)
    d.Started = true;
  return d.Started;
}

bool Dragging(TControl* Control)
{
  return Control && Current().Source == Control && Current().Started;
}

void EndDrag(TControl* Control, bool Drop, TPoint ScreenPos)
{
  TDrag& d = Current();
  if (!Control || d.Source != Control) return;
  const bool started = d.Started;
  // Cleared before the handlers run, so one of them can begin a new drag.
  d = TDrag{};
  if (!Drop || !started) return;
  // The last target made that contains the point and shows, so nested targets win.
  const std::vector<TTarget> targets = Targets();
  // Walks a copy, as a handler may change the target list.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    TControl* t = it->Control;
    if (!t->Showing()) continue;
    const TPoint p = t->ScreenToClient(ScreenPos);
    if (p.X < 0 || p.Y < 0 || p.X >= t->Width() || p.Y >= t->Height()) continue;
    if (!it->Accept || it->Accept(t, Control, p.X, p.Y)) it->Drop(t, Control, p.X, p.Y);
    // The first hit ends the search even when it refuses the drop.
    return;
  }
}

void DragControlGone(TControl* Control)
{
  std::erase_if(Targets(), [Control](const TTarget& t) { return t.Control == Control; });
  if (Current().Source == Control) Current() = TDrag{};
}
