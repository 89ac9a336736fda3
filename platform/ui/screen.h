// Screen metrics the views read at start-up: size, colour depth, logical resolution, and the
// sizes of edges, borders and scroll bars. Without a display the values are those of a
// common desktop (96 dpi, 32 bits), so offscreen runs lay out as on a real screen.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

struct TScreenMetrics
{
  int32_t Width = 1920;
  int32_t Height = 1080;
  int32_t BitsPerPixel = 32;
  int32_t PixelsPerInchX = 96;
  int32_t PixelsPerInchY = 96;
  int32_t EdgeX = 2, EdgeY = 2;     // a 3D edge
  int32_t BorderX = 1, BorderY = 1; // a plain border
  int32_t VScrollWidth = 16;        // width of a vertical scroll bar
  int32_t HScrollHeight = 16;       // height of a horizontal scroll bar
  bool RemoteSession = false;
};

// Reads the metrics of the primary screen (creating the application when needed).
TScreenMetrics GetScreenMetrics();

// The top-left corner that keeps a window of Width x Height, wanted at (Left, Top), wholly on
// the screen it mostly covers (the primary screen when it covers none); a window larger than
// the screen keeps its top-left corner on it. Without screens the place is returned unchanged.
TPoint PlaceOnScreen(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
