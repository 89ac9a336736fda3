// More controls of the dialogs: bevels (lines and frames), a splitter that resizes its
// neighbour, and a form's main menu bar (the progress bar is in comctrls.h). Thin wrappers over
// Qt widgets placed over the control's own window, like the standard controls.
#pragma once

#include <memory>

#include "platform/ui/comctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"

class QFrame;
class QMenuBar;
class TForm;

enum TBevelShape : uint8_t
{
  bsBox,
  bsFrame,
  bsTopLine,
  bsBottomLine,
  bsLeftLine,
  bsRightLine
};

class TBevel : public TControl
{
public:
  explicit TBevel(TComponent* AOwner);
  ~TBevel() override;
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape Value);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

private:
  void Place();
  std::unique_ptr<QFrame> FFrame;
  TBevelShape FShape = bsBox;
};

// A bar the user drags to resize the control on its left (or above it when it is wider than
// high). MinSize keeps both sides at least that wide.
class TSplitter : public TCustomControl
{
public:
  explicit TSplitter(TComponent* AOwner);
  TControl* Control = nullptr; // the neighbour it resizes
  int MinSize = 30;
  TNotifyEvent OnMoved;
  // Moves the bar by Delta pixels as a drag does.
  void MoveBy(int Delta);

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void Paint() override;

private:
  bool FDragging = false;
  int FFrom = 0;
};

// The menu bar of a form: one entry per top-level item, each opening its sub-items.
class TMainMenu : public TComponent
{
public:
  explicit TMainMenu(TComponent* AOwner);
  ~TMainMenu() override;
  TMenuItem* Items() { return FItems; }
  // Puts the bar at the top of the form (its height comes off the form's client area) and
  // builds its entries from the items as they are now.
  void AttachTo(TForm* Form);
  void Rebuild();
  int BarHeight() const;

private:
  TMenuItem* FItems;
  std::unique_ptr<QMenuBar> FBar;
};

// The width in pixels Text takes in the control's own font (its widget's), for checks that a
// caption fits.
int ControlTextWidth(TControl* Control, const std::string& Text);
// Gives the control and everything on it a font of Pixels pixels (the dialogs' 11-pixel text),
// family left to the desktop.
void SetControlFontPixels(TControl* Control, int Pixels);
// Saves what the control shows now (offscreen too) as a PNG; false when it cannot be written.
bool SaveControlImage(TControl* Control, const std::string& FileName);
// Whether windows reach a screen someone can answer (false on the offscreen and minimal
// platforms, where a modal window would wait for ever).
bool IEScreenAvailable();
