// Handlers that free the control they run for, its parent or its form, from inside a real event
// of the window system: the dispatch ends without touching any of them again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace {
struct Painted : TCustomControl
{
  using TCustomControl::TCustomControl;
  std::function<void()> OnPaintHook;
  void Paint() override
  {
    if (auto hook = OnPaintHook) hook();
  }
};

// A form with a panel-like parent control on it and a control on that parent.
struct Scene
{
  TForm* Form = new TForm(nullptr);
  Painted* Parent = new Painted(Form);
  Painted* Child = new Painted(Form);
  Scene()
  {
    Form->SetBounds(0, 0, 200, 150);
    Parent->SetParent(Form);
    Parent->SetBounds(10, 10, 150, 100);
    Child->SetParent(Parent);
    Child->SetBounds(5, 5, 80, 60);
    Form->Show();
  }
  ~Scene() { delete Form; }
  // Frees what the case names; the form goes with everything on it.
  void Free(const std::string& what)
  {
    if (what == "control")
      delete Child;
    else if (what == "parent")
      delete Parent;
    else
      delete std::exchange(Form, nullptr);
  }
};

void SendMouse(QWidget* w, QEvent::Type type, QPoint at = QPoint(10, 10))
{
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void SendKey(QWidget* w, int key, const QString& text)
{
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &e);
}
} // namespace

TEST(FreedByHandler, ControlParentOrFormFreedInsideItsOwnEvent)
{
  // Each case fires the first handler from a real event; the one after it in the same dispatch
  // must not run once the handler freed anything on the way.
  struct Case
  {
    const char* what;
    std::function<void(Scene&, std::function<void()> free, bool& after)> run;
  } cases[] = {
      {"key down, then key press",
       [](Scene& s, auto free, bool& after) {
         s.Child->OnKeyDown = [free](TObject*, uint16_t&, TShiftState) { free(); };
         s.Child->OnKeyPress = [&after](TObject*, char&) { after = true; };
         SendKey(s.Child->Widget(), Qt::Key_A, "a");
       }},
      {"mouse down, then double click",
       [](Scene& s, auto free, bool& after) {
         s.Child->OnMouseDown = [free](TObject*, TMouseButton, TShiftState, int, int) { free(); };
         s.Child->OnDblClick = [&after](TObject*) { after = true; };
         SendMouse(s.Child->Widget(), QEvent::MouseButtonDblClick);
       }},
      {"mouse up, then click",
       [](Scene& s, auto free, bool& after) {
         s.Child->OnMouseUp = [free](TObject*, TMouseButton, TShiftState, int, int) { free(); };
         s.Child->OnClick = [&after](TObject*) { after = true; };
         SendMouse(s.Child->Widget(), QEvent::MouseButtonRelease);
       }},
      {"paint",
       [](Scene& s, auto free, bool&) {
         s.Child->OnPaintHook = free;
         s.Child->Widget()->grab();
       }},
      {"key down of the form previewing its keys",
       [](Scene& s, auto free, bool& after) {
         s.Form->KeyPreview = true;
         s.Form->OnKeyDown = [free](TObject*, uint16_t&, TShiftState) { free(); };
         s.Child->OnKeyDown = [&after](TObject*, uint16_t&, TShiftState) { after = true; };
         QApplication::setActiveWindow(s.Form->Widget());
         s.Child->SetFocus();
         ASSERT_EQ(QApplication::focusWidget(), s.Child->Widget());
         SendKey(s.Child->Widget(), Qt::Key_B, "b");
       }},
  };
  for (const Case& c : cases)
    for (const char* what : {"control", "parent", "form"}) {
      SCOPED_TRACE(std::string(c.what) + ", freeing the " + what);
      Scene s;
      bool freed = false, after = false;
      // The handler keeps using what it captured after the free: it must still be there.
      std::string note = what;
      c.run(
          s,
          [&s, &freed, what, note] {
            s.Free(what);
            freed = note.size() > 0;
          },
          after);
      EXPECT_TRUE(freed);
      EXPECT_FALSE(after);
      Application->ProcessMessages();
    }
}

TEST(FreedByHandler, StandardControlsFreeTheirFormFromTheirOwnEvents)
{
  // The event reaches the control through its inner toolkit widget, which the form's
  // destruction would otherwise delete under it.
  {
    TForm* form = new TForm(nullptr);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(0, 0, 80, 30);
    form->Show();
    bool clicked = false;
    button->OnClick = [&](TObject*) {
      delete form;
      clicked = true;
    };
    QWidget* inner = button->Widget()->focusProxy();
    ASSERT_NE(inner, nullptr);
    SendMouse(inner, QEvent::MouseButtonPress);
    SendMouse(inner, QEvent::MouseButtonRelease);
    EXPECT_TRUE(clicked);
    Application->ProcessMessages();
  }
  {
    TForm* form = new TForm(nullptr);
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(0, 0, 80, 30);
    form->Show();
    int presses = 0;
    edit->OnKeyPress = [&](TObject*, char&) {
      ++presses;
      delete form;
    };
    QWidget* inner = edit->Widget()->focusProxy();
    ASSERT_NE(inner, nullptr);
    SendKey(inner, Qt::Key_A, "a");
    // A key still queued for the line edit of the freed control reaches nothing of it.
    SendKey(inner, Qt::Key_B, "b");
    EXPECT_EQ(presses, 1);
    Application->ProcessMessages();
  }
}

TEST(FreedByHandler, ModalFormFreedInsideItsLoopReturnsCancel)
{
  // Freed by its own OnClose, and with its owner, by handlers that run inside its loop.
  for (bool byOwner : {false, true}) {
    SCOPED_TRACE(byOwner ? "its owner freed" : "freed by its OnClose");
    TForm* owner = new TForm(nullptr);
    TForm* form = new TForm(owner);
    form->SetBounds(0, 0, 120, 80);
    bool closed = false;
    form->OnClose = [&](TObject*, TCloseAction&) {
      delete form;
      closed = true;
    };
    if (byOwner)
      QTimer::singleShot(0, [&] {
        delete owner;
        owner = nullptr;
        closed = true;
      });
    else
      QTimer::singleShot(0, [&] { form->Close(); });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_TRUE(closed);
    delete owner;
    Application->ProcessMessages();
  }
}

// A scroll of the image view's own bar whose view-change handler frees the view: the bar (the
// view's child) is not deleted under its own signal, and the release's second message does not
// reach the freed view.
TEST(FreedByHandler, ImageViewFreedByAScrollOfItsOwnBar)
{
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "a step of the arrow" : "the thumb released");
    auto* form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 300);
    auto* view = new TVavevOdView(form);
    view->SetParent(form);
    view->SetBounds(0, 0, 300, 300);
    view->SetScrollBars(ssBoth);
    form->Show();
    view->GetIEBitmap()->Allocate(1000, 1000, ie24RGB);
    view->Update();
    QScrollBar* bar = nullptr;
    for (QScrollBar* b : view->Widget()->findChildren<QScrollBar*>())
      if (b->orientation() == Qt::Vertical) bar = b;
    ASSERT_NE(bar, nullptr);
    int heard = 0;
    view->OnViewChange = [&](TObject*, int) {
      if (heard++ == 0) delete form;
    };
    if (how == 0) {
      bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else {
      // The thumb is dragged without tracking: the view hears of it when it is released.
      bar->setSliderDown(true);
      {
        const QSignalBlocker quiet(bar);
        bar->setSliderPosition(bar->sliderPosition() + 1000);
      }
      bar->setSliderDown(false);
    }
    EXPECT_GE(heard, 1);
    Application->ProcessMessages();
  }
}
