/*
 * Turns the user's actions on a pair of QScrollBars into WM_HSCROLL and WM_VSCROLL messages
 * performed on the owning control. The thumb does not follow those actions by itself: the control
 * answers a message by setting the position. The free functions find the pair through gBars, which
 * the constructor fills and the destructor clears, and do nothing for a handle that is not in it.
 */
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <cstdint>

#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWidget>
#include <map>
#include <mutex>

#include "platform/ui/controlevents.h"

namespace {
// Bars by window handle, for the Win32-named calls.
std::mutex gBarsLock;
// The map does not own the bars; gBarsLock guards every access to it.
std::map<HWND, TWindowScrollBars*> gBars;

// Code 5 at position 300 packs to 300 * 65536 + 5 = 19660805. Only the low 16 bits of a position
// fit, so 70000 arrives as 4464.
intptr_t Pack(int Code, int Pos)
{
  return static_cast<intptr_t>((static_cast<uint32_t>(Pos) & 0xFFFF) << 16 |
                               (static_cast<uint32_t>(Code) & 0xFFFF));
}

TWindowScrollBars* BarsOf(HWND Wnd)
{
  std::lock_guard lock(gBarsLock);
  auto it = gBars.find(Wnd);
  return it == gBars.end() ? nullptr : it->second;
}
} // namespace

TWindowScrollBars::TWindowScrollBars(TWinControl* Owner) : FOwner(Owner)
{
  // The loop index is SB_HORZ (0) or SB_VERT (1), which is also the bar's index in FBars.
  for (int b = 0; b < 2; ++b) {
    auto* bar = new QScrollBar(b == SB_HORZ ? Qt::Horizontal : Qt::Vertical, Owner->Widget());
    FBars[b].reset(bar);
    bar->hide();
    bar->setRange(0, 0);
    uint32_t msg = b == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this, bar, msg](int action) {
      // Minus one marks an action without a scroll code; zero would not do, since it is SB_LINEUP.
      int code = -1;
      switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
      case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
      case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
      case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
      case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
      case QAbstractSlider::SliderMove:
        code = SB_THUMBTRACK;
        break;
      default:
        break;
      }
      if (code < 0) return;
      // The control moves the thumb itself; keep Qt from moving it first.
      int pos = bar->sliderPosition();
      {
        // Qt reports the action when sliderPosition already holds the target and value still the
        // old place. With value 10 and a step of 1, the message carries 11 while the thumb goes
        // back to 10 until the control calls SetPos.
        QSignalBlocker block(bar);
        bar->setSliderPosition(bar->value());
      }
      // The owner's handler may free it (and this bar with it, after the event).
      const TControlEventScope scope;
      FOwner->Perform(msg, Pack(code, pos), 0);
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [this, bar, msg] {
      const TControlEventScope scope;
      // Taken before the first message, because its handler may free the control; the
      // end-of-scroll message is then left out.
      const auto life = ControlLife(FOwner);
      FOwner->Perform(msg, Pack(SB_THUMBPOSITION, bar->sliderPosition()), 0);
      if (!life.expired()) FOwner->Perform(msg, Pack(SB_ENDSCROLL, 0), 0);
    });
  }
  std::lock_guard lock(gBarsLock);
  gBars[Owner->Handle()] = this;
}

TWindowScrollBars::~TWindowScrollBars()
{
  {
    std::lock_guard lock(gBarsLock);
    auto it = gBars.find(FOwner->Handle());
    // Another object may have registered under the same handle since, and its entry must stay.
    if (it != gBars.end() && it->second == this) gBars.erase(it);
  }
  // The owner (which holds this object) still has its widget here, so the bars leave it now;
  // inside an event, where one of them may be the widget dispatched, they go with the owner's
  // window after it (see ~TControl), silent meanwhile.
  if (TControlEventScope::Inside())
    for (auto& bar : FBars)
      if (bar && bar->parent() != nullptr) {
        // Releasing the pointer leaves the bar to its Qt parent, so it is not deleted in the
        // middle of its own event.
        bar->blockSignals(true);
        (void)bar.release();
      }
}

QScrollBar* TWindowScrollBars::BarOf(int Bar) const
{
  // SB_BOTH is 3 and would index past the two bars, so callers that accept it split it up first.
  return Bar == SB_HORZ || Bar == SB_VERT ? FBars[Bar].get() : nullptr;
}

void TWindowScrollBars::Show(int Bar, bool Value)
{
  if (Bar == SB_BOTH) {
    Show(SB_HORZ, Value);
    Show(SB_VERT, Value);
    return;
  }
  if (QScrollBar* b = BarOf(Bar)) {
    // The property records what was asked for. Qt's own visibility would also be false whenever
    // the parent window is hidden.
    if (b->property("ieShown").toBool() == Value) return;
    b->setProperty("ieShown", Value);
    b->setVisible(Value);
    Layout();
  }
}

bool TWindowScrollBars::Shown(int Bar) const
{
  QScrollBar* b = BarOf(Bar);
  return b && b->property("ieShown").toBool();
}

void TWindowScrollBars::SetRange(int Bar, int Min, int Max)
{
  if (QScrollBar* b = BarOf(Bar)) {
    QSignalBlocker block(b);
    b->setRange(Min, Max);
  }
}

void TWindowScrollBars::SetPage(int Bar, int Page)
{
  if (QScrollBar* b = BarOf(Bar)) {
    QSignalBlocker block(b);
    // A page of zero or less becomes 1.
    b->setPageStep(Page > 0 ? Page : 1);
  }
}

void TWindowScrollBars::SetPos(int Bar, int Pos)
{
  if (QScrollBar* b = BarOf(Bar)) {
    QSignalBlocker block(b);
    // Qt clamps the position to the current range, so the range has to be set first.
    b->setValue(Pos);
  }
}

int TWindowScrollBars::Pos(int Bar) const
{
  QScrollBar* b = BarOf(Bar);
  return b ? b->value() : 0;
}

void TWindowScrollBars::Enable(int Bar, bool Value)
{
  if (Bar == SB_BOTH) {
    Enable(SB_HORZ, Value);
    Enable(SB_VERT, Value);
  } else if (QScrollBar* b = BarOf(Bar))
    b->setEnabled(Value);
}

bool TWindowScrollBars::Enabled(int Bar) const
{
  QScrollBar* b = BarOf(Bar);
  return b && b->isEnabled();
}

void TWindowScrollBars::SetTracking(int Bar, bool Value)
{
  if (QScrollBar* b = BarOf(Bar)) b->setTracking(Value);
}

int TWindowScrollBars::Extent() const
{
  int e = FBars[0]->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return e > 0 ? e : 16;
}

void TWindowScrollBars::Layout()
{
  QWidget* w = FOwner->Widget();
  if (!w) return;
  int e = Extent();
  bool h = Shown(SB_HORZ), v = Shown(SB_VERT);
  // The border is half of what the client area and a shown vertical bar leave over: width 200,
  // client width 180 and a 16-pixel bar give (200 - 180 - 16) / 2 = 2.
  int inner = FOwner->Width(), innerH = FOwner->Height();
  // Bars sit inside the border, which the control draws along its edges.
  int border = (inner - FOwner->ClientWidth() - (v ? e : 0)) / 2;
  if (border < 0) border = 0;
  // When both bars show, each stops one thickness short, which leaves the corner between them
  // free.
  if (h) FBars[SB_HORZ]->setGeometry(border, innerH - border - e, inner - 2 * border - (v ? e : 0), e);
  if (v) FBars[SB_VERT]->setGeometry(inner - border - e, border, e, innerH - 2 * border - (h ? e : 0));
}

bool ShowScrollBar(HWND Wnd, int Bar, bool Show)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  if (b) b->Show(Bar, Show);
  return b != nullptr;
}

bool SetScrollRange(HWND Wnd, int Bar, int Min, int Max, bool)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  if (b) b->SetRange(Bar, Min, Max);
  return b != nullptr;
}

bool SetScrollPageSize(HWND Wnd, int Bar, int Page, bool)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  if (b) b->SetPage(Bar, Page);
  return b != nullptr;
}

int SetScrollPos(HWND Wnd, int Bar, int Pos, bool)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  if (!b) return 0;
  // Read before the change, as the caller gets the previous position.
  int old = b->Pos(Bar);
  b->SetPos(Bar, Pos);
  return old;
}

bool EnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  // Only ESB_DISABLE_BOTH disables the bar; any other value enables it.
  if (b) b->Enable(Bar, Arrows != ESB_DISABLE_BOTH);
  return b != nullptr;
}

int SetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool)
{
  TWindowScrollBars* b = BarsOf(Wnd);
  if (!b) return 0;
  // Range goes before position: moving from 0..100 to 0..500 with position 300 would otherwise
  // stop at 100.
  if (Info.Mask & SIF_RANGE) b->SetRange(Bar, Info.Min, Info.Max);
  // Capped so that a large unsigned page does not turn negative in the cast and end up as 1.
  if (Info.Mask & SIF_PAGE) b->SetPage(Bar, static_cast<int>(std::min<uint32_t>(Info.Page, INT32_MAX)));
  if (Info.Mask & SIF_POS) b->SetPos(Bar, Info.Pos);
  return b->Pos(Bar);
}
