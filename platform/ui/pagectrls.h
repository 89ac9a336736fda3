// Controls that arrange or step the others: a page control with its tab sheets, an up-down
// button beside an edit, and speed buttons that stay down in groups. Thin wrappers over Qt
// widgets placed over the control's own window, like the standard controls.
//
// As on the original platform, only the user's change of page runs OnChange (a program that
// sets ActivePage calls its own handler when it wants it); a speed button's Click, by the user
// or the program, runs OnClick after its Down state has changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QTabBar;
class QToolButton;
class QWidget;
class TEdit;
class TPageControl;

// One page of a page control: its child controls lie on it, shown while it is the active page.
class TTabSheet : public TWinControl
{
public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  // Puts the sheet on a page control (as its last page) or takes it off (nullptr).
  TPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TPageControl* Value);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  // A page whose tab is hidden cannot be chosen by the user; the program still can.
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool Value);
  // Its place among the pages, -1 off any page control.
  int PageIndex() const;

private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  std::string FCaption;
  bool FTabVisible = true;
};

class TPageControl : public TWinControl
{
public:
  explicit TPageControl(TComponent* AOwner);
  // The pages go with it.
  ~TPageControl() override;
  int PageCount() const { return static_cast<int>(FPages.size()); }
  // Raises EListError outside 0..PageCount-1.
  TTabSheet* Pages(int Index) const;
  TTabSheet* ActivePage() const { return FActive; }
  // A page of another control (or nullptr) leaves no page active. Runs no event.
  void SetActivePage(TTabSheet* Page);
  int ActivePageIndex() const { return FActive ? FActive->PageIndex() : -1; }
  void SetActivePageIndex(int Index);
  // The next or previous page with a visible tab after Current (wrapping), nullptr when none.
  TTabSheet* FindNextPage(TTabSheet* Current, bool GoForward, bool CheckTabVisible) const;
  // Tabs light up under the mouse.
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool Value);
  // The area the pages fill, below the tabs.
  TRect DisplayRect() const;
  // The user chose another page.
  TNotifyEvent OnChange;

protected:
  void Resize() override;
  // The tabs' height follows the font: the pages move under them.
  void FontChanged() override;

private:
  friend class TTabSheet;
  void UserChose(int Tab);
  void InsertPage(TTabSheet* Page);
  void RemovePage(TTabSheet* Page);
  void SyncTabs();
  void PlacePages();
  std::unique_ptr<QTabBar> FTabs;
  std::vector<TTabSheet*> FPages;
  // Which page each tab of the bar shows (hidden tabs are left out of the bar).
  std::vector<TTabSheet*> FTabPages;
  TTabSheet* FActive = nullptr;
  bool FHotTrack = false;
  bool FSyncing = false;
};

// Arrows that step a number; with an associated edit they sit at its right and step the
// number it shows. Typed text stays the user's: the limits hold only for the arrows' steps.
class TUpDown : public TWinControl
{
public:
  explicit TUpDown(TComponent* AOwner);
  ~TUpDown() override;
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  void SetMin(int Value);
  void SetMax(int Value);
  // Kept inside Min..Max; shown in the associated edit.
  int Position() const;
  void SetPosition(int Value);
  int Increment() const { return FIncrement; }
  void SetIncrement(int Value) { FIncrement = Value; }
  // Thousands separators in the edit's text.
  bool Thousands() const { return FThousands; }
  void SetThousands(bool Value);
  // A step past one end goes to the other.
  bool Wrap() const { return FWrap; }
  void SetWrap(bool Value) { FWrap = Value; }
  TEdit* Associate() const { return FAssociate; }
  // Moves the arrows to the edit's right and shows Position there; a freed edit is let go.
  void SetAssociate(TEdit* Value);
  // One step as the arrows take it: up (true) or down; runs OnClick.
  void Step(bool Up);
  TNotifyEvent OnChanging;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::string Format(int V) const;
  std::unique_ptr<QWidget> FPanel;
  QToolButton* FUp = nullptr;
  QToolButton* FDown = nullptr;
  TEdit* FAssociate = nullptr;
  int FMin = 0, FMax = 100, FPosition = 0, FIncrement = 1;
  bool FThousands = true, FWrap = false;
};

// A flat button. With a GroupIndex other than 0 it stays down when clicked: buttons of the
// same parent and group are down one at a time; AllowAllUp lets a click raise the one down.
class TSpeedButton : public TWinControl
{
public:
  explicit TSpeedButton(TComponent* AOwner);
  ~TSpeedButton() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value);
  bool AllowAllUp() const { return FAllowAllUp; }
  // Taken by every button of the group, as the original platform does.
  void SetAllowAllUp(bool Value);
  bool Down() const { return FDown; }
  // Only within a group; a button down raises the others of its group. Runs no event.
  void SetDown(bool Value);
  bool Flat() const;
  void SetFlat(bool Value);
  // As the user clicks: the Down state follows the group's rule, then OnClick.
  void Click() override;

private:
  template <class F> void ForGroup(F&& Fn);
  void ShowDown();
  std::unique_ptr<QToolButton> FButton;
  int FGroupIndex = 0;
  bool FAllowAllUp = false, FDown = false;
};
