// Window scroll bars: the horizontal and vertical bar a windowed control may show along its
// right and bottom edges, over QScrollBar. They work with the Win32 shapes the library calls
// (range, page, position, arrows enabled) and tell their control through WM_HSCROLL and
// WM_VSCROLL (low word the scroll code, high word the 16-bit thumb position). A control that
// shows bars takes their thickness off its client area.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"

constexpr uint32_t WM_HSCROLL = 276;
constexpr uint32_t WM_VSCROLL = 277;
constexpr int SB_HORZ = 0, SB_VERT = 1, SB_BOTH = 3;
constexpr int SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
              SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;
constexpr uint32_t ESB_ENABLE_BOTH = 0, ESB_DISABLE_BOTH = 3;

class QScrollBar;

class TWindowScrollBars
{
public:
  // The bars become children of Owner's widget; they start hidden.
  explicit TWindowScrollBars(TWinControl* Owner);
  ~TWindowScrollBars();
  TWindowScrollBars(const TWindowScrollBars&) = delete;
  TWindowScrollBars& operator=(const TWindowScrollBars&) = delete;

  void Show(int Bar, bool Value);
  bool Shown(int Bar) const;
  void SetRange(int Bar, int Min, int Max);
  void SetPage(int Bar, int Page);
  void SetPos(int Bar, int Pos);
  int Pos(int Bar) const;
  void Enable(int Bar, bool Value);
  bool Enabled(int Bar) const;
  // Thumb-track messages are sent only while tracking is on.
  void SetTracking(int Bar, bool Value);
  // Thickness of a bar in pixels.
  int Extent() const;
  // Places the shown bars inside the owner's widget (after a resize).
  void Layout();

private:
  QScrollBar* BarOf(int Bar) const;
  TWinControl* FOwner;
  std::unique_ptr<QScrollBar> FBars[2];
};

// The Win32-named calls on the bars of the control with that handle; false when the window has
// no bars.
bool ShowScrollBar(HWND Wnd, int Bar, bool Show);
bool SetScrollRange(HWND Wnd, int Bar, int Min, int Max, bool Redraw);
bool SetScrollPageSize(HWND Wnd, int Bar, int Page, bool Redraw);
int SetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw);
bool EnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows);

// Several settings of one bar at once: the members named by Mask are applied.
constexpr uint32_t SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_DISABLENOSCROLL = 0x8,
                   SIF_TRACKPOS = 0x10, SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
struct TScrollInfo
{
  uint32_t Size = 28; // the record's size in its original layout
  uint32_t Mask = 0;
  int32_t Min = 0, Max = 0;
  uint32_t Page = 0;
  int32_t Pos = 0, TrackPos = 0;
};
// Returns the bar's position afterwards; 0 when the window has no bars.
int SetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool Redraw);
