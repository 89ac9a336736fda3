// The parameters dialog and the print dialog run modally in a private Xvfb with openbox: a
// script acts on the shown controls while the modal loop runs, and answers the colour and
// printer dialogs the forms open (the real Qt dialogs, found as the active modal window).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviewsview.h"
#include "imaging/dialogs/ieprintview.h"
#include "imaging/io/vavevodio.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/printers.h"
#include "platform/ui/stdctrls.h"
#include "tests/support/openbox.h"
#include "tests/support/pagepicture.h"
#include "tests/support/programs.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1280x1024x24", false)));

// Steps run one after the other from a timer while a modal loop runs; a step returning false
// is tried again on the next tick. Gives up (and says where) after a minute: the dialogs may
// take seconds each to come up on a loaded machine.
class TScript
{
public:
  explicit TScript(std::vector<std::function<bool()>> Steps) : FSteps(std::move(Steps))
  {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (!Failed && FNext < FSteps.size() && FSteps[FNext]()) ++FNext;
      // The whole run, the modal window's closing included.
      if (FElapsed.elapsed() <= 60000) return;
      // Giving up closes whatever is shown, and goes on doing so at every tick (a dialog may
      // still be on its way), so the test fails instead of waiting for ever.
      Failed = true;
      for (int i = 0; i < 5; ++i)
        if (QWidget* w = QApplication::activeModalWidget()) {
          if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
          else
            w->close();
        }
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    });
    FElapsed.start();
    FTimer.start(50);
  }
  size_t Done() const { return FNext; }
  bool Failed = false;

private:
  std::vector<std::function<bool()>> FSteps;
  size_t FNext = 0;
  QElapsedTimer FElapsed;
  QTimer FTimer;
};

// A click the window system would deliver: posted, so a modal dialog it opens runs its own
// loop outside the script's step.
void ClickWidget(QWidget* W)
{
  const QPointF p(W->width() / 2.0, W->height() / 2.0);
  QCoreApplication::postEvent(W, new QMouseEvent(QEvent::MouseButtonPress, p, W->mapToGlobal(p),
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(W, new QMouseEvent(QEvent::MouseButtonRelease, p, W->mapToGlobal(p),
                                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Runs Fn from the event loop after the current step.
void Later(std::function<void()> Fn)
{
  QTimer::singleShot(0, qApp, std::move(Fn));
}

class DialogsX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xprop"})) GTEST_SKIP() << p << " is not installed";
    Dir = std::string(std::getenv("HOME")) + "/x11/";
    std::filesystem::create_directories(Dir);
    ASSERT_TRUE(TestOpenboxOnce(Dir, [] { Settle(1); })) << "openbox did not come up";
    Image = std::make_unique<TIEBitmap>(200, 100, ie24RGB);
    for (int y = 0; y < 100; ++y) {
      auto* row = static_cast<uint8_t*>(Image->GetScanLine(y));
      for (int x = 0; x < 600; ++x)
        row[x] = uint8_t(x * 7 + y * 3);
    }
    IO.SetAttachedIEBitmap(Image.get());
  }
  std::string Dir;
  std::unique_ptr<TIEBitmap> Image;
  TVavevOdIO IO{nullptr};
  TIEIOPreviewsWindow* Window = nullptr;
  TfIOPreviews* Form = nullptr;
  template <class T> T* Ctl(const char* Name) { return dynamic_cast<T*>(Window->View()->Control(Name)); }
};

} // namespace

TEST_F(DialogsX11, LockPreviewApplyThenCancel)
{
  IO.Params()->FILETYPE = ioJPEG;
  IO.Params()->JPEG_QUALITY = 80;
  IO.PreviewsParams = 1u << ioppApplyButton;
  IO.SimplifiedParamsDialogs = false;
  IO.OnIOPreview = [this](TObject*, TObject* F) {
    Form = dynamic_cast<TfIOPreviews*>(F);
    Window = dynamic_cast<TIEIOPreviewsWindow*>(Form->Host);
  };
  std::vector<std::string> sizes;
  TScript script({
      [&] { return Window && Window->View() && Form->Activated; },
      [&] {
        Ctl<TCheckBox>("chkLockPreview")->SetChecked(true); // as a click: the preview runs
        sizes.push_back(Form->C["Label25"].Text);
        return true;
      },
      [&] {
        Ctl<TTrackBar>("TrackBar13")->SetPosition(10);
        sizes.push_back(Form->C["Label25"].Text);
        return true;
      },
      [&] {
        Ctl<TTrackBar>("TrackBar13")->SetPosition(95);
        sizes.push_back(Form->C["Label25"].Text);
        return true;
      },
      [&] {
        Ctl<TButton>("Button4")->Click(); // Apply
        return true;
      },
      [&] {
        Ctl<TTrackBar>("TrackBar13")->SetPosition(40);
        Ctl<TButton>("Button2")->Click(); // Cancel
        return true;
      },
  });
  EXPECT_FALSE(IO.DoPreviews(PreviewSet(ppAUTO)));
  ASSERT_FALSE(script.Failed) << "stopped at step " << script.Done();
  ASSERT_EQ(sizes.size(), 3u);
  // Each change while locked encoded again: three different sizes.
  EXPECT_NE(sizes[0], sizes[1]);
  EXPECT_NE(sizes[1], sizes[2]);
  EXPECT_EQ(IO.Params()->JPEG_QUALITY, 95); // what Apply wrote stays after Cancel
}

TEST_F(DialogsX11, SwatchThroughTheColourDialogKeepsThePagesEdits)
{
  IO.Params()->FILETYPE = ioTGA;
  IO.SimplifiedParamsDialogs = false;
  IO.OnIOPreview = [this](TObject*, TObject* F) {
    Form = dynamic_cast<TfIOPreviews*>(F);
    Window = dynamic_cast<TIEIOPreviewsWindow*>(Form->Host);
  };
  TScript script({
      [&] { return Window && Window->View() && Form->Activated; },
      [&] {
        Ctl<TEdit>("Edit13")->SetText("Kept");
        ClickWidget(Window->View()->Control("Panel5")->Widget()); // opens the colour dialog
        return true;
      },
      [&] {
        auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (d == nullptr) return false;
        d->setCurrentColor(QColor(10, 200, 30));
        d->accept();
        return true;
      },
      [&] {
        // The form is active again: its edit and the swatch hold what was done.
        if (QApplication::activeModalWidget() != Window->View()->Form()->Widget()->window()) return false;
        Settle();
        return Ctl<TEdit>("Edit13")->Text() == "Kept" && Form->W.FTgaImageName == "Kept";
      },
      [&] {
        Ctl<TButton>("Button1")->Click(); // OK
        return true;
      },
  });
  EXPECT_TRUE(IO.DoPreviews(PreviewSet(ppAUTO)));
  ASSERT_FALSE(script.Failed) << "stopped at step " << script.Done();
  EXPECT_EQ(IO.Params()->TGA_IMAGENAME, "Kept");
  EXPECT_EQ(IO.Params()->TGA_BACKGROUND.r, 10);
  EXPECT_EQ(IO.Params()->TGA_BACKGROUND.g, 200);
  EXPECT_EQ(IO.Params()->TGA_BACKGROUND.b, 30);
}

TEST_F(DialogsX11, PrinterSetupChoosesPrintToFileAndOkPrintsThere)
{
  const std::string pdf = Dir + "setup.pdf";
  std::filesystem::remove(pdf);
  IO.ResetPrinter = false;
  Printer()->SetPrinterName("");
  TIEPrintWindow* window = nullptr;
  IO.OnIOPreview = [&](TObject*, TObject* F) {
    window = dynamic_cast<TIEPrintWindow*>(dynamic_cast<TIEPrintFormBase*>(F)->Host);
  };
  bool chose = false;
  TScript script({
      [&] { return window && window->View() && window->View()->Form()->Showing(); },
      [&] {
        Later(
            [&] { dynamic_cast<TButton*>(window->View()->Control("Button4"))->Click(); }); // Printer Setup...
        return true;
      },
      [&] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (d == nullptr) return false;
        for (QComboBox* c : d->findChildren<QComboBox*>()) {
          const int i = c->findText(QStringLiteral("Print to File (PDF)"));
          if (i < 0) continue;
          c->setCurrentIndex(i);
          chose = true;
        }
        for (QLineEdit* e : d->findChildren<QLineEdit*>())
          if (e->objectName() == QLatin1String("filename")) e->setText(QString::fromStdString(pdf));
        d->accept();
        return true;
      },
      [&] {
        if (QApplication::activeModalWidget() != window->View()->Form()->Widget()->window()) return false;
        dynamic_cast<TButton*>(window->View()->Control("Button1"))->Click(); // OK: prints
        return true;
      },
  });
  EXPECT_TRUE(IO.DoPrintPreviewDialog(iedtDialog, "Setup job", false, "Print"));
  ASSERT_FALSE(script.Failed) << "stopped at step " << script.Done();
  EXPECT_TRUE(chose);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string info = TestCommandOutput("pdfinfo '" + pdf + "' | tr -s ' '");
  EXPECT_NE(info.find("Pages: 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title: Setup job\n"), std::string::npos) << info;
}

// The parameters dialog's picture as the X server shows it, page by page: each page shows the
// dialog's colour under its labels (the pages once painted nothing, black on the screen, which
// only a real server shows).
TEST_F(DialogsX11, EveryParametersPageShowsItsBackgroundOnTheScreen)
{
  if (!TestProgramOnPath("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  IO.Params()->FILETYPE = ioJPEG;
  IO.SimplifiedParamsDialogs = false;
  IO.OnIOPreview = [this](TObject*, TObject* F) {
    Form = dynamic_cast<TfIOPreviews*>(F);
    Window = dynamic_cast<TIEIOPreviewsWindow*>(Form->Host);
  };
  std::string faults;
  TScript script({
      [&] {
        return Window && Window->View() && Form->Activated && Window->View()->Form()->Widget()->isVisible();
      },
      [&] {
        Settle(10);
        for (int p = 0; p < iopPageCount; ++p) {
          if (!Form->PageTab(TIOPreviewsPage(p)).Visible) continue;
          Form->ChangePage(TIOPreviewsPage(p));
          Window->View()->SetActivePage(p);
          Window->View()->ToControls();
          Settle(10);
          auto* sheet =
              dynamic_cast<TTabSheet*>(Window->View()->Control(IOPreviewsPageName(TIOPreviewsPage(p))));
          const TShot shot = Grab();
          if (!sheet || shot.W == 0) {
            faults += "no page or no screenshot; ";
            break;
          }
          const QImage screen(shot.Rgb.data(), shot.W, shot.H, shot.W * 3, QImage::Format_RGB888);
          TForm* f = Window->View()->Form();
          const std::string fault = PageFaultsIn(screen, f->Widget()->mapToGlobal(QPoint(0, 0)), f, sheet);
          if (!fault.empty())
            faults += std::string(IOPreviewsPageName(TIOPreviewsPage(p))) + ": " + fault + "\n";
        }
        Ctl<TButton>("Button2")->Click(); // Cancel
        return true;
      },
  });
  EXPECT_FALSE(IO.DoPreviews(PreviewSet(ppALL)));
  ASSERT_FALSE(script.Failed) << "stopped at step " << script.Done();
  EXPECT_EQ(faults, "");
}

// Esc answers Cancel and Enter OK wherever a user's click left the focus, the keys going
// through the X server to that focus: the parameters dialog after a click on a page's tab or
// on its source view, the print dialog after a click on its preview. (A click on a tab hid the
// page whose field had the focus, and the keys then reached nothing.)
TEST_F(DialogsX11, EscAndEnterAfterAClickAnswerTheDialogs)
{
  if (const char* p = TestMissingProgram({"xdotool"})) GTEST_SKIP() << p << " is not installed";
  auto clickAt = [](QWidget* W, QPoint P) {
    const QPoint g = W->mapToGlobal(P);
    return Shell("xdotool mousemove " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " click 1") ==
           0;
  };
  enum TTarget
  {
    tTab,
    tView
  };
  struct Case
  {
    const char* Name;
    TTarget Target;
    int Tab;
    const char* Key;
    bool Ok;
  } cases[] = {{"TIFF tab, Esc", tTab, 1, "Escape", false},
               {"PNG tab, Enter", tTab, 5, "Return", true},
               {"source view, Esc", tView, 0, "Escape", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IO.Params()->FILETYPE = ioJPEG;
    IO.SimplifiedParamsDialogs = false;
    Window = nullptr;
    IO.OnIOPreview = [this](TObject*, TObject* F) {
      Form = dynamic_cast<TfIOPreviews*>(F);
      Window = dynamic_cast<TIEIOPreviewsWindow*>(Form->Host);
    };
    // The last step waits for the key to close the dialog: a key that does nothing runs the
    // script out of time.
    TScript script({
        [&] {
          return Window && Window->View() && Form->Activated && Window->View()->Form()->Widget()->isVisible();
        },
        [&] {
          Settle(10);
          if (c.Target == tTab) {
            auto* bar = Window->View()->Control("PageControl1")->Widget()->findChild<QTabBar*>();
            EXPECT_TRUE(bar && clickAt(bar, bar->tabRect(c.Tab).center()));
          } else {
            QWidget* view = Window->View()->Control("VavevOd1")->Widget();
            EXPECT_TRUE(clickAt(view, view->rect().center()));
          }
          Settle(10);
          EXPECT_EQ(Shell(std::string("xdotool key ") + c.Key), 0);
          return true;
        },
        [] { return false; },
    });
    EXPECT_EQ(IO.DoPreviews(PreviewSet(ppALL)), c.Ok);
    EXPECT_FALSE(script.Failed) << c.Key << " did nothing";
  }
  // The print dialog, after a click on its preview.
  IO.ResetPrinter = false;
  TIEPrintWindow* window = nullptr;
  IO.OnIOPreview = [&](TObject*, TObject* F) {
    window = dynamic_cast<TIEPrintWindow*>(dynamic_cast<TIEPrintFormBase*>(F)->Host);
  };
  TScript script({
      [&] { return window && window->View() && window->View()->Form()->Showing(); },
      [&] {
        Settle(10);
        QWidget* preview = window->View()->Control("VavevOdView1")->Widget();
        EXPECT_TRUE(clickAt(preview, preview->rect().center()));
        Settle(10);
        EXPECT_EQ(Shell("xdotool key Escape"), 0);
        return true;
      },
      [] { return false; },
  });
  EXPECT_FALSE(IO.DoPrintPreviewDialog(iedtDialog, "keys", false, "Print"));
  EXPECT_FALSE(script.Failed) << "Esc did nothing";
}
