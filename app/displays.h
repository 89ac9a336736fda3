// Whether the toolkit will find a display, asked before it starts: it ends the program with an
// abort and advice to reinstall it when no display it tries can be reached, so the clock says what
// is wrong first. The reachability of each kind is asked of the caller (main.cpp connects).
#pragma once

#include <functional>
#include <string>

enum class TDisplayKind
{
  X11,
  Wayland
};

struct TDisplayEnvironment
{
  // QT_QPA_PLATFORM: a platform, or a list the toolkit tries in order ("wayland;xcb"), each
  // entry perhaps with arguments after a colon ("xcb:nograb").
  std::string Platform;
  // DISPLAY and WAYLAND_DISPLAY.
  std::string Display, Wayland;
};

// Empty when the toolkit will find a display (or needs none, as the offscreen platform); else
// why not, naming every display it would try.
std::string UnreachableDisplays(const TDisplayEnvironment& Env,
                                const std::function<bool(TDisplayKind)>& Reachable);
