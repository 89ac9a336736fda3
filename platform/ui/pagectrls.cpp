#include "platform/ui/pagectrls.h"

#include <QLocale>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/innerwidget.h"
#include "platform/ui/stdctrls.h"

namespace {
QString Q(const std::string& S)
{
  return QString::fromStdString(S);
}
} // namespace

// ---- TTabSheet --------------------------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {}

TTabSheet::~TTabSheet()
{
  SetPageControl(nullptr);
}

void TTabSheet::SetPageControl(TPageControl* Value)
{
  if (Value == FPageControl) return;
  if (FPageControl) FPageControl->RemovePage(this);
  FPageControl = Value;
  if (Value) Value->InsertPage(this);
}

void TTabSheet::SetCaption(const std::string& Value)
{
  FCaption = Value;
  if (FPageControl) FPageControl->SyncTabs();
}

void TTabSheet::SetTabVisible(bool Value)
{
  if (Value == FTabVisible) return;
  FTabVisible = Value;
  if (FPageControl) FPageControl->SyncTabs();
}

int TTabSheet::PageIndex() const
{
  if (!FPageControl) return -1;
  const auto& p = FPageControl->FPages;
  return static_cast<int>(std::find(p.begin(), p.end(), this) - p.begin());
}

// ---- TPageControl -----------------------------------------------------------------------------

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner), FTabs(std::make_unique<QTabBar>())
{
  FTabs->setParent(Widget());
  FTabs->setDrawBase(true);
  FTabs->setExpanding(false);
  FTabs->setUsesScrollButtons(true);
  // A click on a tab focuses the tab bar, as the tab control takes the focus on the desktop:
  // the focused field may go with the page it was on, and the dialog keys need a focus.
  FTabs->setFocusPolicy(Qt::StrongFocus);
  FTabs->show();
  // A click on the tab that looks current still chooses its page: the active page may be one
  // whose tab is hidden, and Qt keeps some tab current whenever it has tabs. Any other tab is
  // chosen by the tab bar itself, after it has read which tab lies under the pointer: choosing
  // it here, before that, scrolls a scrolled bar and the bar then takes the tab that the
  // scroll brought under the pointer.
  QObject::connect(FTabs.get(), &QTabBar::tabBarClicked, [this](int tab) {
    if (tab == FTabs->currentIndex()) UserChose(tab);
  });
  QObject::connect(FTabs.get(), &QTabBar::currentChanged, [this](int tab) { UserChose(tab); });
  PlacePages();
}

void TPageControl::UserChose(int tab)
{
  if (FSyncing || tab < 0 || tab >= static_cast<int>(FTabPages.size())) return;
  GuardUserEvent([this, tab] {
    TTabSheet* page = FTabPages[static_cast<size_t>(tab)];
    if (page == FActive) return;
    SetActivePage(page);
    if (OnChange) OnChange(this);
  });
}

TPageControl::~TPageControl()
{
  // The pages (our children) are freed after this body; they must not call back into us.
  for (TTabSheet* p : FPages)
    p->FPageControl = nullptr;
  FPages.clear();
  FTabPages.clear();
  FActive = nullptr;
  ReleaseInnerWidget(FTabs);
}

TTabSheet* TPageControl::Pages(int Index) const
{
  if (Index < 0 || Index >= PageCount()) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
  return FPages[static_cast<size_t>(Index)];
}

void TPageControl::InsertPage(TTabSheet* Page)
{
  FPages.push_back(Page);
  Page->SetParent(this);
  Page->SetVisible(false);
  SyncTabs();
  PlacePages();
}

void TPageControl::RemovePage(TTabSheet* Page)
{
  std::erase(FPages, Page);
  if (FActive == Page) FActive = nullptr;
  if (Page->Parent() == this) Page->SetParent(nullptr);
  SyncTabs();
}

void TPageControl::SetActivePage(TTabSheet* Page)
{
  if (Page && Page->FPageControl != this) Page = nullptr;
  if (Page == FActive) return;
  if (FActive) FActive->SetVisible(false);
  FActive = Page;
  if (FActive) {
    PlacePages();
    FActive->SetVisible(true);
  }
  SyncTabs();
}

void TPageControl::SetActivePageIndex(int Index)
{
  SetActivePage(Index >= 0 && Index < PageCount() ? FPages[static_cast<size_t>(Index)] : nullptr);
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* Current, bool GoForward, bool CheckTabVisible) const
{
  const int n = PageCount();
  if (n == 0) return nullptr;
  int start = Current ? Current->PageIndex() : -1;
  if (start < 0 || start >= n) start = GoForward ? n - 1 : 0;
  int i = start;
  for (int k = 0; k < n; ++k) {
    i = GoForward ? (i + 1) % n : (i + n - 1) % n;
    TTabSheet* p = FPages[static_cast<size_t>(i)];
    if (!CheckTabVisible || p->TabVisible()) return p;
  }
  return nullptr;
}

void TPageControl::SetHotTrack(bool Value)
{
  FHotTrack = Value;
  FTabs->setAttribute(Qt::WA_Hover, Value);
}

TRect TPageControl::DisplayRect() const
{
  const int top = FTabs->sizeHint().height();
  return Rect(2, top + 2, std::max(2, Width() - 2), std::max(top + 2, Height() - 2));
}

void TPageControl::Resize()
{
  PlacePages();
  TWinControl::Resize();
}

// The tab bar lists the pages whose tabs are visible, in page order, with the active one
// current (a page chosen by the program may have its tab hidden: then no tab is current).
// Only what differs is set: every text set lays the bar out again and scrolls it to its
// current tab, which must not happen under a click the bar is answering.
void TPageControl::SyncTabs()
{
  FSyncing = true;
  FTabPages.clear();
  for (TTabSheet* p : FPages)
    if (p->TabVisible()) FTabPages.push_back(p);
  while (FTabs->count() > static_cast<int>(FTabPages.size()))
    FTabs->removeTab(FTabs->count() - 1);
  for (size_t i = 0; i < FTabPages.size(); ++i) {
    const int t = static_cast<int>(i);
    const QString text = Q(FTabPages[i]->Caption());
    if (t >= FTabs->count())
      FTabs->addTab(text);
    else if (FTabs->tabText(t) != text)
      FTabs->setTabText(t, text);
  }
  auto it = std::find(FTabPages.begin(), FTabPages.end(), FActive);
  if (it != FTabPages.end() && FTabs->currentIndex() != static_cast<int>(it - FTabPages.begin()))
    FTabs->setCurrentIndex(static_cast<int>(it - FTabPages.begin()));
  FSyncing = false;
}

void TPageControl::FontChanged()
{
  TWinControl::FontChanged();
  PlacePages();
}

void TPageControl::PlacePages()
{
  FTabs->setGeometry(0, 0, Width(), FTabs->sizeHint().height());
  const TRect r = DisplayRect();
  for (TTabSheet* p : FPages)
    if (p->Left() != r.Left || p->Top() != r.Top || p->Width() != r.Right - r.Left ||
        p->Height() != r.Bottom - r.Top)
      p->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// ---- TUpDown ----------------------------------------------------------------------------------

TUpDown::TUpDown(TComponent* AOwner) : TWinControl(AOwner), FPanel(std::make_unique<QWidget>())
{
  auto* box = new QVBoxLayout(FPanel.get());
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  FUp = new QToolButton(FPanel.get());
  FDown = new QToolButton(FPanel.get());
  FUp->setArrowType(Qt::UpArrow);
  FDown->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {FUp, FDown}) {
    b->setAutoRepeat(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setFocusPolicy(Qt::NoFocus);
    box->addWidget(b);
  }
  SetBounds(0, 0, 17, 21);
  AttachInnerWidget(this, FPanel.get());
  QObject::connect(FUp, &QToolButton::clicked, [this] { GuardUserEvent([this] { Step(true); }); });
  QObject::connect(FDown, &QToolButton::clicked, [this] { GuardUserEvent([this] { Step(false); }); });
}

TUpDown::~TUpDown()
{
  if (FAssociate) FAssociate->RemoveFreeNotification(this);
  ReleaseInnerWidget(FPanel);
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation)
{
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAssociate) FAssociate = nullptr;
}

void TUpDown::SetMin(int Value)
{
  FMin = Value;
  SetPosition(FPosition);
}

void TUpDown::SetMax(int Value)
{
  FMax = Value;
  SetPosition(FPosition);
}

int TUpDown::Position() const
{
  return FPosition;
}

void TUpDown::SetPosition(int Value)
{
  const int lo = std::min(FMin, FMax), hi = std::max(FMin, FMax);
  FPosition = std::clamp(Value, lo, hi);
  if (FAssociate) FAssociate->SetText(Format(FPosition));
}

void TUpDown::SetThousands(bool Value)
{
  FThousands = Value;
  if (FAssociate) FAssociate->SetText(Format(FPosition));
}

std::string TUpDown::Format(int V) const
{
  if (!FThousands) return std::to_string(V);
  QLocale loc;
  return loc.toString(V).toStdString();
}

void TUpDown::SetAssociate(TEdit* Value)
{
  if (Value == FAssociate) return;
  if (FAssociate) FAssociate->RemoveFreeNotification(this);
  FAssociate = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  if (Value->Parent() != Parent()) SetParent(Value->Parent());
  SetBounds(Value->Left() + Value->Width(), Value->Top(), Width(), Value->Height());
  Value->SetText(Format(FPosition));
}

void TUpDown::Step(bool Up)
{
  // The edit's number is where a step starts: the user may have typed since the last one.
  if (FAssociate) {
    std::string t = FAssociate->Text();
    std::erase_if(t, [](char c) { return c == ',' || c == '.' || c == ' ' || c == '\''; });
    const int64_t typed = StrToInt64Def(t, INT64_MIN);
    if (typed != INT64_MIN) FPosition = SatInt32(typed);
  }
  const int lo = std::min(FMin, FMax), hi = std::max(FMin, FMax);
  const long long inc = std::max(1, std::abs(FIncrement));
  long long next = static_cast<long long>(FPosition) + (Up ? inc : -inc);
  if (next > hi)
    next = FWrap && FPosition >= hi ? lo : hi;
  else if (next < lo)
    next = FWrap && FPosition <= lo ? hi : lo;
  SetPosition(static_cast<int>(next));
  if (OnChanging) OnChanging(this);
  TWinControl::Click();
}

// ---- TSpeedButton -----------------------------------------------------------------------------

TSpeedButton::TSpeedButton(TComponent* AOwner) : TWinControl(AOwner), FButton(std::make_unique<QToolButton>())
{
  FButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  FButton->setFocusPolicy(Qt::NoFocus);
  SetBounds(0, 0, 23, 22);
  AttachInnerWidget(this, FButton.get());
  QObject::connect(FButton.get(), &QToolButton::clicked, [this] {
    // Qt's own checked state is ours to set.
    ShowDown();
    GuardUserEvent([this] { Click(); });
  });
}

TSpeedButton::~TSpeedButton()
{
  ReleaseInnerWidget(FButton);
}

std::string TSpeedButton::Caption() const
{
  return FButton->text().toStdString();
}

void TSpeedButton::SetCaption(const std::string& Value)
{
  FButton->setText(Q(Value));
}

template <class F> void TSpeedButton::ForGroup(F&& Fn)
{
  if (FGroupIndex == 0 || !Parent()) return;
  for (int i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
        b && b != this && b->FGroupIndex == FGroupIndex)
      Fn(b);
}

void TSpeedButton::SetGroupIndex(int Value)
{
  FGroupIndex = Value;
  FButton->setCheckable(Value != 0);
  if (Value == 0) FDown = false;
  ShowDown();
}

void TSpeedButton::SetAllowAllUp(bool Value)
{
  FAllowAllUp = Value;
  ForGroup([Value](TSpeedButton* b) { b->FAllowAllUp = Value; });
}

void TSpeedButton::SetDown(bool Value)
{
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown) return;
  FDown = Value;
  if (Value)
    ForGroup([](TSpeedButton* b) {
      b->FDown = false;
      b->ShowDown();
    });
  ShowDown();
}

bool TSpeedButton::Flat() const
{
  return FButton->autoRaise();
}

void TSpeedButton::SetFlat(bool Value)
{
  FButton->setAutoRaise(Value);
}

void TSpeedButton::ShowDown()
{
  TSignalBlock block(FButton.get());
  FButton->setChecked(FDown);
}

void TSpeedButton::Click()
{
  if (FGroupIndex != 0) {
    if (!FDown)
      SetDown(true);
    else if (FAllowAllUp)
      SetDown(false);
  }
  TWinControl::Click();
}
