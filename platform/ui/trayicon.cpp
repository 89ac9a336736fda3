#include "platform/ui/trayicon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"

TPlatformTrayIcon::TPlatformTrayIcon()
{
  EnsureApplication();
  FIcon = std::make_unique<QSystemTrayIcon>();
  SetIcon(nullptr);
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
    if (!OnActivated)
      return;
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
  if (gAvailableOverride >= 0)
    return gAvailableOverride == 1;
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
  if (icon.isNull())
    icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  FIcon->setIcon(icon);
}

// ---- form hooks -------------------------------------------------------------------------------

namespace {
class TSysCommandFilter : public QObject
{
public:
  explicit TSysCommandFilter(std::function<bool(TMessage&)> H) : FHandler(std::move(H)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    auto* w = qobject_cast<QWidget*>(Watched);
    if (!w)
      return false;
    if (E->type() == QEvent::Close)
      return Send(SC_CLOSE, E);
    if (E->type() == QEvent::WindowStateChange && (w->windowState() & Qt::WindowMinimized)) {
      if (Send(SC_MINIMIZE, E)) {
        // Taken: the window goes to the tray instead, and comes back unminimised.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        return true;
      }
    }
    return false;
  }

private:
  bool Send(intptr_t Command, QEvent* E)
  {
    TMessage m{WM_SYSCOMMAND, Command, 0, 0};
    bool taken = false;
    try {
      taken = FHandler(m);
    } catch (const std::exception& e) {
      Application->HandleException(e);
      taken = true;
    }
    if (taken)
      E->ignore();
    return taken;
  }
  std::function<bool(TMessage&)> FHandler;
};
}  // namespace

TWindowHook::TWindowHook(TWinControl* Form, std::function<bool(TMessage&)> Handler)
    : FFilter(std::make_unique<TSysCommandFilter>(std::move(Handler))), FForm(Form)
{
  Form->Widget()->installEventFilter(FFilter.get());
}

TWindowHook::~TWindowHook() = default;  // deleting the filter removes it from the widget

bool IsWindowMinimized(TWinControl* Form)
{
  return Form->Widget()->windowState() & Qt::WindowMinimized;
}

bool HasTaskbarEntry(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  return w->windowType() == Qt::Window && !(w->windowFlags() & Qt::FramelessWindowHint);
}

void ShowWindowNormal(TWinControl* Form)
{
  QWidget* w = Form->Widget();
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  // A control's Show only shows it inside a parent: a top-level window is shown as a window.
  if (auto* f = dynamic_cast<TForm*>(Form))
    f->Show();
  else
    Form->Show();
  if (w->isWindow())
    w->show();
}

void HideWindow(TWinControl* Form)
{
  if (auto* f = dynamic_cast<TForm*>(Form))
    f->Hide();
  else
    Form->Hide();
  if (Form->Widget()->isWindow())
    Form->Widget()->hide();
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
