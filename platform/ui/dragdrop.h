// In-application drag and drop of controls: a control starts dragging itself (at once, or once
// the pointer has moved a threshold away from where the drag was asked for); ending the drag
// as a drop hands it to the drop target under the pointer, if that target accepts it. One drag
// runs at a time, on the user-interface thread.
#pragma once

#include <functional>

#include "platform/ui/controls.h"

// Target, dragged control, pointer in the target's client coordinates.
using TDragOverEvent = std::function<bool(TControl* Target, TControl* Source, int X, int Y)>;
using TDragDropEvent = std::function<void(TControl* Target, TControl* Source, int X, int Y)>;

// Makes Control a drop target (nullptr handlers: no longer one). Accept decides whether a drop
// is taken (none: every drop is).
void SetDropTarget(TControl* Control, TDragOverEvent Accept, TDragDropEvent Drop);

// Starts dragging Control: at once when Immediate, else when the pointer has moved Threshold
// pixels (a negative threshold: the desktop's drag distance). True when dragging began now.
bool BeginDrag(TControl* Control, bool Immediate, int Threshold);
// Tells a pending drag where the pointer is (screen coordinates); true when it began now.
bool DragMoved(TControl* Control, TPoint ScreenPos);
// Whether Control is being dragged (a pending drag is not yet dragging).
bool Dragging(TControl* Control);
// Ends the drag of Control; with Drop, the target under ScreenPos receives it.
void EndDrag(TControl* Control, bool Drop, TPoint ScreenPos);
// Forgets a control that goes away (as source or target).
void DragControlGone(TControl* Control);
