// Windowed controls over Qt Widgets: TControl, TWinControl and TCustomControl with the shapes
// the library calls (bounds, visibility, parent, mouse and key events, posted messages,
// painting through a canvas). Each control owns one QWidget; its window handle is a number
// in a process-wide table, so worker threads can post messages to a control that may be gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/types.h"
#include "platform/ui/modalresult.h"

class QWidget;
class TCanvas;
class TFont;
class TWinControl;
class TControlWidget;
class TPopupMenu;

// A window handle: 0 is none.
using HWND = uintptr_t;

struct TMessage
{
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// Messages the controls send themselves.
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_SETFOCUS = 7;
constexpr uint32_t WM_KILLFOCUS = 8;
constexpr uint32_t CM_MOUSEENTER = 0xB013;
constexpr uint32_t CM_MOUSELEAVE = 0xB014;
// Asked of a windowed control before a navigation key reaches it: Tab, Return, Escape, Page Up,
// Page Down, End, Home and the arrows (WParam the key, LParam the shift state). A result of 1
// means the control takes the key. A Tab it does not take moves the focus; the other keys reach
// it either way, since no form here uses them to move between controls.
constexpr uint32_t CM_WANTSPECIALKEY = 0xB036;

enum TMouseButton : uint8_t
{
  mbLeft,
  mbRight,
  mbMiddle
};
using TShiftState = uint16_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32,
                      ssDouble = 64;

// The result a modal window closes with (forms and the buttons that close them share it).

enum TBorderStyle : uint8_t
{
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow
};

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent =
    std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class TControl : public TComponent
{
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // For a shown window, where the window system has it now.
  int Left() const;
  int Top() const;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The sides not given stay where the window system has them (see Left), never where the
  // toolkit last thought they were.
  void SetLeft(int V) { SetBounds(V, Top(), FWidth, FHeight); }
  void SetTop(int V) { SetBounds(Left(), V, FWidth, FHeight); }
  void SetWidth(int V) { SetBounds(Left(), Top(), V, FHeight); }
  void SetHeight(int V) { SetBounds(Left(), Top(), FWidth, V); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  // The client area excludes the border.
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;

  // Right to left, as a dialog of a language written that way is mirrored: the controls on a
  // windowed control are placed from its right edge (Left still counts from the left, as the
  // layout was designed; the screen shows it mirrored, and it stays so when the parent is
  // resized), and the toolkit's controls read right to left. A control that draws itself
  // keeps its picture. Passed to every control on this one, and taken by controls placed on it.
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool Value);

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  // On the screen: visible, and so are its parents.
  bool Showing() const;
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);

  TWinControl* Parent() const { return FParent; }
  // A control with ParentFont takes its parent's font when it is placed on a parent whose font
  // was set, and again whenever that font changes.
  virtual void SetParent(TWinControl* AParent);

  // The font of the control's texts. Until it is set (or reached from a parent) the control
  // shows the desktop's font. Setting it clears ParentFont and passes the font on to the
  // controls on this one that keep ParentFont.
  TFont* Font() const { return FFont.get(); }
  bool ParentFont() const { return FParentFont; }
  // True takes the parent's font now (the desktop's, when the parent's was never set).
  void SetParentFont(bool Value);

  virtual void Invalidate();
  // Paints now.
  void Repaint();
  // Paints what is pending now; controls that lay themselves out override it.
  virtual void Update();

  std::string Hint;
  bool ShowHint = false;
  // Shown at the mouse on a right click (the menu belongs to its own owner).
  TPopupMenu* PopupMenu = nullptr;

  TNotifyEvent OnClick, OnDblClick, OnResize;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;

  // Delivers a message to the control now, on the calling thread.
  intptr_t Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam);
  virtual void WndProc(TMessage& Message);

  QWidget* Widget() const;
  // Makes the control a floating popup of its own (a tool window without a frame, shown
  // without taking focus) that mouse input passes through to the windows below.
  void SetFloatingPopup();

protected:
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
  virtual void Click();
  virtual void DblClick();
  virtual void Resize();
  // Called with the control's canvas ready; the base draws nothing.
  virtual void PaintWindow() {}
  virtual int BorderWidth() const { return 0; }
  // The font changed (set here or taken from the parent): the base shows it in the control's
  // window, whose inner windows inherit it.
  virtual void FontChanged();
  // For a shown window: takes its place from the X server, and puts the toolkit's own record
  // right where a window manager left it wrong, before the toolkit works from it (a move by
  // the window manager starts from it; a window hidden and shown again is mapped there).
  void CorrectWindowPlace();
  // Gives the control's window its colour as its background role.
  void ShowColor();

  friend class TControlWidget;
  friend class TWinControl;
  std::unique_ptr<TControlWidget> FWidgetOwner;
  TControlWidget* FWidget = nullptr;
  TWinControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  TColor FColor = clBtnFace;
  bool FRightToLeft = false;

private:
  // Puts the window where FLeft, FTop, FWidth and FHeight say, mirrored in a right-to-left
  // parent.
  void PlaceWidget();
  // The controls on this one, placed again after its width changed (right to left only).
  void PlaceChildren();
  void FontSet();
  void TakeParentFont();
  // The desktop's font, keeping ParentFont (for a control whose parent has no font set).
  void TakeDesktopFont();
  // Source's font as this control's, keeping ParentFont.
  void TakeFont(TFont* Source);
  std::unique_ptr<TFont> FFont;
  bool FParentFont = true;
  // Expires when the control is destroyed (see ControlLife in controlevents.h).
  friend std::weak_ptr<const void> ControlLife(const TControl* Control);
  std::shared_ptr<const void> FLife = std::make_shared<bool>(true);
  // Whether FFont is what the window shows (else the toolkit's inherited font).
  bool FFontShown = false;
  bool FTakingParentFont = false;
};

class TWinControl : public TControl
{
public:
  explicit TWinControl(TComponent* AOwner);
  // Child controls go with their parent.
  ~TWinControl() override;

  HWND Handle() const { return FHandle; }
  bool HandleAllocated() const { return FHandle != 0; }
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(static_cast<size_t>(Index)); }
  bool Focused() const;
  void SetFocus();
  bool TabStop = false;
  // Rebuilds the window's style (border, frame) after a style property changed.
  virtual void RecreateWnd();

  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;

protected:
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

private:
  friend class TControl;
  friend class TControlWidget;
  std::vector<TControl*> FControls;
  HWND FHandle = 0;
};

// The size of an off-screen picture a control paints into, for a client area of W x H: at most
// 16384 pixels a side and 2^25 pixels (an 8K screen's worth). No screen shows more of one
// control, and a control sized beyond that (by mistake or by a hostile caller) must not cost
// unbounded memory: it paints the bounded part.
void BoundedSurfaceSize(int W, int H, int& SurfaceW, int& SurfaceH);

// True while a control paints itself (its Paint runs inside the toolkit's paint pass). A
// repaint asked for then would start a second pass inside the first, whose painters the toolkit
// refuses: what the nested pass drew is lost. Repaint and Update then only schedule one.
bool IsPaintingControl();

// A windowed control that paints itself on its Canvas in Paint.
class TCustomControl : public TWinControl
{
public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;
  // The canvas of the control's window surface; drawing on it outside Paint shows at the next
  // repaint.
  TCanvas* Canvas();
  TBorderStyle BorderStyleValue() const { return FBorder; }
  // bsSingle is a sunken 3D edge of 2 pixels, or a plain line of 1 pixel.
  bool PlainBorder() const { return FPlainBorder; }

protected:
  virtual void Paint() {}
  void PaintWindow() override;
  int BorderWidth() const override { return FBorder == bsSingle ? (FPlainBorder ? 1 : 2) : 0; }
  void SetBorderValue(TBorderStyle B, bool Sunken = true);

private:
  friend class TControlWidget;
  std::unique_ptr<TBitmap> FSurface;
  TBorderStyle FBorder = bsNone;
  bool FPlainBorder = false;
};

// Posts a message to a control's queue from any thread; false when the window is gone.
bool PostMessage(HWND Wnd, uint32_t Msg, intptr_t WParam, intptr_t LParam);
// Delivers a message now (on the GUI thread); 0 when the window is gone.
intptr_t SendMessage(HWND Wnd, uint32_t Msg, intptr_t WParam, intptr_t LParam);
TWinControl* FindControl(HWND Wnd);
