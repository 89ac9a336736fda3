// What the controls' own sources need to fire events safely: a handler may assign the event it
// runs in, or free the control, its parent or its form, from inside an event of the window
// system. Shared by platform/ui's sources (no Qt here).
#pragma once

#include <memory>
#include <utility>

class TControl;

// Fires an event through a copy: its handler may assign the event, or free the control that
// holds it, while it runs.
template <class TEvent, class... TArgs> void FireEvent(const TEvent& Event, TArgs&&... Args)
{
  if (!Event) return;
  const TEvent keep = Event;
  keep(std::forward<TArgs>(Args)...);
}

// Expires when Control is destroyed: code that fires an event and then goes on with the control
// checks it first.
std::weak_ptr<const void> ControlLife(const TControl* Control);

// Counts, on this thread, the events from the window system that are reaching a control's code.
// A control destroyed meanwhile leaves its window (and the windows on it) to be destroyed once
// the event is over: the toolkit may still be working on any of them.
class TControlEventScope
{
public:
  TControlEventScope();
  ~TControlEventScope();
  TControlEventScope(const TControlEventScope&) = delete;
  TControlEventScope& operator=(const TControlEventScope&) = delete;
  static bool Inside();
};
