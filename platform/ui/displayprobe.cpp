/*
 * Opens a throwaway XCB connection and reports whether it came up without error.
 */
#include "platform/ui/displayprobe.h"

#include <xcb/xcb.h>

bool XReachable()
{
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool reached = c && !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return reached;
}
