// Asking whether a display answers before the toolkit starts, which ends the program with an
// abort when none it tries does.
#pragma once

// Whether an X server answers at DISPLAY.
bool XReachable();
