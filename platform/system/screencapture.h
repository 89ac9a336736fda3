// Reading the screen of the X display (xcb, with XFixes for the pointer's image), in place of
// the platform's desktop device context. Each call opens its own connection, so it may run in
// any thread. The root window already spans every monitor (the virtual screen). Rectangles are
// clipped to the screen: what lies off it is not there to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TScreenCaptureSource : uint8_t
{
  scsScreen,
  scsActiveWindow,
  scsActiveWindowClient
};

struct TScreenCapture
{
  int32_t X = 0, Y = 0; // where the copied rectangle lies on the screen
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rows; // top-down rows of blue, green, red bytes
};

// False with Error empty when there is nothing to copy (no active window, or it lies off the
// screen); false with Error set when the display cannot be read. WithPointer draws the
// pointer's image with its hot spot at the pointer's position.
bool IECaptureScreen(TScreenCaptureSource Source, bool WithPointer, TScreenCapture& Out, std::string& Error);
