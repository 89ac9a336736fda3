#include "platform/ui/extctrls2.h"

#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/innerwidget.h"

namespace {
QString Q(const std::string& S)
{
  return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}
} // namespace

// ---- TBevel ----

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner), FFrame(std::make_unique<QFrame>())
{
  FFrame->setParent(Widget());
  FFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
  FFrame->show();
  Place();
}

TBevel::~TBevel() = default;

void TBevel::SetShape(TBevelShape Value)
{
  FShape = Value;
  Place();
}

void TBevel::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  Place();
}

void TBevel::Place()
{
  if (!FFrame) return;
  const int w = Width(), h = Height();
  switch (FShape) {
  case bsBox:
  case bsFrame:
    FFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    FFrame->setGeometry(0, 0, w, h);
    break;
  case bsTopLine:
  case bsBottomLine:
    FFrame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    FFrame->setGeometry(0, FShape == bsTopLine ? 0 : std::max(0, h - 2), w, 2);
    break;
  case bsLeftLine:
  case bsRightLine:
    FFrame->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    FFrame->setGeometry(FShape == bsLeftLine ? 0 : std::max(0, w - 2), 0, 2, h);
    break;
  }
}

// ---- TSplitter ----

TSplitter::TSplitter(TComponent* AOwner) : TCustomControl(AOwner)
{
  Widget()->setCursor(Qt::SplitHCursor);
}

void TSplitter::MoveBy(int Delta)
{
  if (Control == nullptr || Delta == 0 || Parent() == nullptr) return;
  const bool across = Width() <= Height();
  const int room = across ? Parent()->ClientWidth() : Parent()->ClientHeight();
  const int size = across ? Control->Width() : Control->Height();
  const int limit = std::max(MinSize, room - MinSize - (across ? Width() : Height()));
  const int next = std::clamp(size + Delta, MinSize, limit);
  if (next == size) return;
  if (across) {
    Control->SetWidth(next);
    SetLeft(Left() + (next - size));
  } else {
    Control->SetHeight(next);
    SetTop(Top() + (next - size));
  }
  if (OnMoved) OnMoved(this);
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState, int X, int Y)
{
  if (Button != mbLeft) return;
  FDragging = true;
  FFrom = Width() <= Height() ? X : Y;
}

void TSplitter::MouseMove(TShiftState, int X, int Y)
{
  if (FDragging) MoveBy((Width() <= Height() ? X : Y) - FFrom);
}

void TSplitter::MouseUp(TMouseButton, TShiftState, int, int)
{
  FDragging = false;
}

void TSplitter::Paint()
{
  Canvas()->Brush()->SetColor(clBtnFace);
  Canvas()->FillRect(ClientRect());
}

// ---- TMainMenu ----

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TMainMenu::~TMainMenu() = default;

namespace {
// Keeps a form's menu bar as wide as the form, which may grow after the bar is placed
// (maximised): right to left the menus stand at the bar's right end.
class TMenuBarWidth : public QObject
{
public:
  TMenuBarWidth(QWidget* Form, QMenuBar* Bar) : QObject(Bar), FBar(Bar) { Form->installEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    if (E->type() == QEvent::Resize)
      FBar->setGeometry(0, 0, static_cast<QWidget*>(Watched)->width(), FBar->sizeHint().height());
    return QObject::eventFilter(Watched, E);
  }

private:
  QMenuBar* FBar;
};
} // namespace

void TMainMenu::AttachTo(TForm* Form)
{
  FBar = std::make_unique<QMenuBar>(Form->Widget());
  Rebuild();
  FBar->setGeometry(0, 0, Form->Width(), FBar->sizeHint().height());
  new TMenuBarWidth(Form->Widget(), FBar.get());
  FBar->show();
}

int TMainMenu::BarHeight() const
{
  return FBar ? FBar->sizeHint().height() : 0;
}

void TMainMenu::Rebuild()
{
  if (!FBar) return;
  FBar->clear();
  for (int i = 0; i < FItems->Count(); ++i) {
    TMenuItem* top = FItems->Items(i);
    if (!top->Visible) continue;
    QMenu* menu = FBar->addMenu(Q(top->Caption));
    for (int j = 0; j < top->Count(); ++j) {
      TMenuItem* item = top->Items(j);
      if (!item->Visible) continue;
      if (item->IsLine()) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(Q(item->Caption));
      a->setEnabled(item->Enabled);
      // The entry reaches its item through the item's handle: an item gone meanwhile is not run.
      std::weak_ptr<TMenuItem*> handle = item->Handle();
      QObject::connect(a, &QAction::triggered, [handle] {
        if (auto h = handle.lock(); h && *h) GuardUserEvent([&] { (*h)->Click(); });
      });
    }
  }
}

int ControlTextWidth(TControl* Control, const std::string& Text)
{
  // The dialogs measure their captions after every change of their model, and nearly all are
  // as they were: the last widths are kept in a small table by font and text (shaping the text
  // is the cost; ToControls and FitTexts spent a seventh of a parameters dialog's time in it).
  // An entry holds its key (the font's description, then the text) in place, so the table
  // never allocates; longer keys are measured every time. 1024 entries (180 KB): the
  // parameters dialog's captions and combo items in a few languages missed one time in seven
  // in 256, one in sixteen here. Widgets live on the toolkit's thread only, and so does the
  // table.
  struct TMeasured
  {
    std::array<char, 160> Key;
    size_t Length = 0;
    int Width = -1;
  };
  static std::array<TMeasured, 1024> measured;
  const QFont& font = Control->Widget()->font();
  // The font's description is formatted from every attribute, which cost more than the
  // measuring it saves: it is kept for the last font met, which the next call nearly always
  // meets again (a form's controls share its font). That one font is held for the process.
  static QFont* lastFont = nullptr;
  static QByteArray lastKey;
  if (lastFont == nullptr || !(*lastFont == font)) {
    if (lastFont == nullptr)
      lastFont = new QFont(font);
    else
      *lastFont = font;
    lastKey = font.key().toUtf8();
  }
  const QByteArray& fontKey = lastKey;
  const size_t length = size_t(fontKey.size()) + 1 + Text.size();
  TMeasured* m = nullptr;
  if (length <= std::tuple_size_v<decltype(TMeasured::Key)>) {
    const size_t slot = (qHash(fontKey) ^ std::hash<std::string>{}(Text)) % measured.size();
    m = &measured[slot];
    if (m->Width >= 0 && m->Length == length &&
        std::memcmp(m->Key.data(), fontKey.data(), size_t(fontKey.size())) == 0 &&
        m->Key[size_t(fontKey.size())] == '\0' &&
        std::memcmp(m->Key.data() + fontKey.size() + 1, Text.data(), Text.size()) == 0)
      return m->Width;
  }
  QString t = Q(Text);
  t.remove(QLatin1Char('&')); // accelerator marks are not shown
  const int width = QFontMetrics(font).horizontalAdvance(t);
  if (m != nullptr) {
    std::memcpy(m->Key.data(), fontKey.data(), size_t(fontKey.size()));
    m->Key[size_t(fontKey.size())] = '\0';
    std::memcpy(m->Key.data() + fontKey.size() + 1, Text.data(), Text.size());
    m->Length = length;
    m->Width = width;
  }
  return width;
}

void SetControlFontPixels(TControl* Control, int Pixels)
{
  QFont f = Control->Widget()->font();
  f.setPixelSize(std::max(1, Pixels));
  Control->Widget()->setFont(f);
}

bool SaveControlImage(TControl* Control, const std::string& FileName)
{
  return Control->Widget()->grab().save(QString::fromStdString(FileName), "PNG");
}

bool IEScreenAvailable()
{
  EnsureApplication();
  const QString p = QGuiApplication::platformName();
  return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}
