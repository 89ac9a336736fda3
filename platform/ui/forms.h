// TForm: a top-level window over a QWidget: caption, border style, position, stay-on-top,
// client size, shape and translucency, the create/destroy/close events, modeless and modal
// showing with a modal result. Also the window region (ShowMessage is in dialogs.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/graphics/gdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/modalresult.h"

class QKeyEvent;

enum TFormStyle : uint8_t
{
  fsNormal,
  fsStayOnTop
};
enum TPosition : uint8_t
{
  poDesigned,
  poScreenCenter,
  poMainFormCenter
};
enum TWindowState : uint8_t
{
  wsNormal,
  wsMaximized
};
enum TCloseAction : uint8_t
{
  caNone,
  caHide,
  caFree,
  caMinimize
};

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TCustomControl, public TModalResultTarget
{
public:
  explicit TForm(TComponent* AOwner);
  // Runs OnDestroy when a derived form has not (see DoDestroy).
  ~TForm() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  // bsNone: no frame at all; bsSingle and bsDialog: a fixed frame; bsSizeable: a frame that
  // resizes. A form without a frame has no task-bar entry either (a tool window).
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  // wsMaximized: the window is shown in the window manager's maximised state, filling the work
  // area (its own button restores it to its bounds). While shown, the state is the window's.
  TWindowState WindowState() const;
  void SetWindowState(TWindowState Value);
  // The window has no frame of its own on the client side, so the client is the widget.
  int ClientWidth() const override { return Width(); }
  int ClientHeight() const override { return Height(); }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void SetClientWidth(int Value) { SetWidth(Value); }
  void SetClientHeight(int Value) { SetHeight(Value); }
  // 255 is opaque; shows only where a compositor runs.
  uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(uint8_t Value);
  // Keys reach the form's OnKeyDown, OnKeyPress and OnKeyUp before its focused control; a key
  // the form sets to 0, or one that closes the form, goes no further. Tab stays with the focus.
  bool KeyPreview = false;

  void Show();
  void Hide();
  bool Showing() const;
  // Runs OnClose; caHide hides the form, caFree frees it later, caNone keeps it. The main
  // window's close ends the application.
  void Close();
  // Shows the form modal and returns once ModalResult is set or the form is closed.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  // A button with a modal result sets it too; a modal form then closes.
  void SetModalResult(TModalResult Value) override { FModalResult = Value; }
  void BringToFront();
  // Moves the window with the pointer until the left button goes up: the window manager's own
  // move where it offers one (true), else the window follows the pointer itself (false).
  // Nothing moves when the button is already up again (true).
  bool StartSystemMove();

  TNotifyEvent OnCreate, OnDestroy, OnShow, OnActivate;
  TCloseEvent OnClose;

  // Fires OnCreate: the form's builder calls it once its components exist.
  void DoCreate();
  // Fires OnDestroy once; a derived form calls it first thing in its destructor, while its
  // members still exist.
  void DoDestroy();

protected:
  void Paint() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;

private:
  friend class TKeyPreviewFilter;
  // Offers a key bound for one of the form's controls to the form first; true when the control
  // must not have it.
  bool PreviewKey(const QKeyEvent* Event);
  void ApplyFlags();
  // Holds a fixed frame's window at its size, so the window manager offers no resizing.
  void ApplySizeLimits();
  std::string FCaption;
  TBorderStyle FBorderStyle = bsSizeable;
  TFormStyle FFormStyle = fsNormal;
  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
  uint8_t FAlphaBlendValue = 255;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FDestroyed = false;
  bool FPlaced = false;
  // While a key is offered to the form: whether its handlers set it to 0.
  bool FPreviewing = false;
  bool FPreviewTaken = false;
};

// The form whose close ends the application (the first one made, unless set).
TForm* MainForm();
void SetMainForm(TForm* Form);

// Cuts the window to the region (nullptr: the whole window); the window takes over the region.
void SetWindowRgn(TWinControl* Window, HRGN Region, bool Redraw);
// A message box with an OK button; on the offscreen platform the text goes to standard error.
