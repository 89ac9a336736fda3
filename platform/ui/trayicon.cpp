#include "platform/ui/trayicon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

TPlatformTrayIcon::TPlatformTrayIcon()
{
  EnsureApplication();
  FIcon = std::make_unique<QSystemTrayIcon>();
  SetIcon(nullptr);
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
    // An XEmbed tray has shown the menu itself just before it reports the right button.
    if (!OnActivated || (r == QSystemTrayIcon::Context && FMenu && FMenu->isVisible())) return;
    TTrayActivation a = r == QSystemTrayIcon::Trigger       ? taLeftClick
                        : r == QSystemTrayIcon::DoubleClick ? taDoubleClick
                        : r == QSystemTrayIcon::MiddleClick ? taMiddleClick
                                                            : taContextMenu;
    try {
      OnActivated(a);
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
  });
}

TPlatformTrayIcon::~TPlatformTrayIcon() = default;

namespace {
int gAvailableOverride = -1;
}

void TPlatformTrayIcon::OverrideAvailable(int Value)
{
  gAvailableOverride = Value;
}

bool TPlatformTrayIcon::Available()
{
  if (gAvailableOverride >= 0) return gAvailableOverride == 1;
  EnsureApplication();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TPlatformTrayIcon::SetVisible(bool Value)
{
  FIcon->setVisible(Value);
}

bool TPlatformTrayIcon::Visible() const
{
  return FIcon->isVisible();
}

void TPlatformTrayIcon::SetToolTip(const std::string& Text)
{
  FIcon->setToolTip(QString::fromStdString(Text));
}

std::string TPlatformTrayIcon::ToolTip() const
{
  return FIcon->toolTip().toStdString();
}

void TPlatformTrayIcon::SetIcon(const TBitmap* Picture)
{
  if (Picture && Picture->Width() > 0 && Picture->Height() > 0) {
    TBitmap b;
    b.Assign(const_cast<TBitmap*>(Picture));
    b.SetPixelFormat(pf32bit);
    QImage img(b.Width(), b.Height(), QImage::Format_RGB32);
    for (int y = 0; y < b.Height(); ++y)
      std::memcpy(img.scanLine(y), b.ScanLine(y), static_cast<size_t>(b.Width()) * 4);
    FIcon->setIcon(QIcon(QPixmap::fromImage(img)));
    return;
  }
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  FIcon->setIcon(icon);
}

TPoint TPlatformTrayIcon::IconSize() const
{
  const QList<QSize> sizes = FIcon->icon().availableSizes();
  return sizes.isEmpty() ? TPoint{0, 0} : TPoint{sizes.front().width(), sizes.front().height()};
}

void TPlatformTrayIcon::SetMenu(TPopupMenu* Menu)
{
  FSource = Menu;
  if (!Menu) {
    FIcon->setContextMenu(nullptr);
    // A StatusNotifierItem keeps what it exported: it is emptied instead.
    if (FMenu) {
      const QList<QMenu*> subs = FMenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
      FMenu->clear();
      qDeleteAll(subs);
    }
    return;
  }
  if (!FMenu) {
    FMenu = std::make_unique<QMenu>();
    QObject::connect(FMenu.get(), &QMenu::aboutToShow, [this] { MenuAboutToShow(); });
  }
  Menu->Mirror(FMenu.get());
  FIcon->setContextMenu(FMenu.get());
}

void TPlatformTrayIcon::MenuAboutToShow()
{
  if (!FSource) return;
  try {
    if (OnMenuPopup) OnMenuPopup();
    if (FSource->OnPopup) FSource->OnPopup(FSource);
    FSource->Mirror(FMenu.get());
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

// ---- form hooks -------------------------------------------------------------------------------

namespace {
class TFormMessageFilter : public QObject
{
public:
  explicit TFormMessageFilter(std::function<bool(TMessage&)> H) : FHandler(std::move(H)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    auto* w = qobject_cast<QWidget*>(Watched);
    if (!w) return false;
    switch (E->type()) {
    case QEvent::Close:
      return Send(SC_CLOSE, E);
    case QEvent::Show:
    case QEvent::Hide:
      PostPositionChange(w);
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (w->isVisible()) PostPositionChange(w);
      break;
    case QEvent::WindowStateChange:
      // A hidden window's state is only a wish until it shows; nobody minimised it.
      if (!w->isVisible()) break;
      PostPositionChange(w);
      if (w->windowState() & Qt::WindowMinimized) PostMinimize(w);
      break;
    default:
      break;
    }
    return false;
  }

private:
  bool Send(intptr_t Command)
  {
    TMessage m{WM_SYSCOMMAND, Command, 0, 0};
    try {
      return FHandler(m);
    } catch (const std::exception& e) {
      Application->HandleException(e);
      return true;
    }
  }
  bool Send(intptr_t Command, QEvent* E)
  {
    const bool taken = Send(Command);
    if (taken) E->ignore();
    return taken;
  }
  // Runs Step(W) once Qt is done with the events in hand, at most one waiting per Pending flag;
  // nothing runs for a window gone meanwhile.
  template <class F> void PostOnce(bool& Pending, QWidget* W, F Step)
  {
    if (Pending) return;
    Pending = true;
    QMetaObject::invokeMethod(
        this,
        [&Pending, w = QPointer<QWidget>(W), Step] {
          Pending = false;
          if (w) Step(w.data());
        },
        Qt::QueuedConnection);
  }
  // A window system may report states late, an old one after a newer one: the window counts
  // as minimised once the reports in hand are delivered and it still is.
  void PostMinimize(QWidget* W)
  {
    PostOnce(FMinimizePending, W, [this](QWidget* w) {
      if (!w->isVisible() || !(w->windowState() & Qt::WindowMinimized)) return;
      // Taken: the window went to the tray instead, and comes back unminimised.
      if (Send(SC_MINIMIZE)) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    });
  }
  // Qt announces a showing before it maps the window, and a window hidden from inside that
  // announcement would be mapped all the same: the change is handed on once Qt is done. One
  // is waiting at a time; what the handler changes then reports anew.
  void PostPositionChange(QWidget* W)
  {
    PostOnce(FPositionPending, W, [this](QWidget*) {
      TMessage m{WM_WINDOWPOSCHANGING, 0, 0, 0};
      try {
        FHandler(m);
      } catch (const std::exception& e) {
        Application->HandleException(e);
      }
    });
  }
  std::function<bool(TMessage&)> FHandler;
  bool FPositionPending = false;
  bool FMinimizePending = false;
};
} // namespace

TWindowHook::TWindowHook(TWinControl* Form, std::function<bool(TMessage&)> Handler)
    : FFilter(std::make_unique<TFormMessageFilter>(std::move(Handler))), FForm(Form)
{
  Form->Widget()->installEventFilter(FFilter.get());
}

TWindowHook::~TWindowHook() = default; // deleting the filter removes it from the widget

bool IsWindowMinimized(TWinControl* Form)
{
  return Form->Widget()->windowState() & Qt::WindowMinimized;
}

bool HasTaskbarEntry(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  return w->windowType() == Qt::Window && !(w->windowFlags() & Qt::FramelessWindowHint);
}

void SetWindowNormal(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

void ShowFormWindow(TWinControl* Form)
{
  // A control's Show only shows it inside a parent: a top-level window is shown as a window.
  if (auto* f = dynamic_cast<TForm*>(Form))
    f->Show();
  else
    Form->Show();
  if (Form->Widget()->isWindow()) Form->Widget()->show();
}

void ShowWindowNormal(TWinControl* Form)
{
  SetWindowNormal(Form);
  ShowFormWindow(Form);
}

void HideWindow(TWinControl* Form)
{
  if (auto* f = dynamic_cast<TForm*>(Form))
    f->Hide();
  else
    Form->Hide();
  if (Form->Widget()->isWindow()) Form->Widget()->hide();
}

void MinimizeWindow(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  w->setWindowState(w->windowState() | Qt::WindowMinimized);
}

void SetForegroundWindow(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  w->raise();
  w->activateWindow();
}

TPoint GetCursorPos()
{
  QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}
