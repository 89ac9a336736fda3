// The processing-previews dialog run modally by DoPreviews on a private Xvfb with openbox, the
// real pointer and keyboard through xdotool: a ruler grip dragged past the end (the window keeps
// answering while it scrolls), a drag in the HSV box, a filter saved and loaded through the real
// file dialog (the visited pages survive it), "<<", OK and Cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/iehsvbox.h"
#include "imaging/dialogs/iepreviews.h"
#include "imaging/dialogs/ierulerbox.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"
#include "tests/support/dbus.h"
#include "tests/support/magick.h"
#include "tests/support/openbox.h"
#include "tests/support/pagepicture.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

std::vector<uint8_t> Bytes(TIEBitmap* b)
{
  std::vector<uint8_t> out;
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    out.insert(out.end(), row, row + b->GetWidth() * 3);
  }
  return out;
}

std::string At(TControl* C, int x, int y)
{
  const TPoint p = C->ClientToScreen(Point(x, y));
  return ' ' + std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
}

class PreviewsX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xdotool", "xprop"}))
      GTEST_SKIP() << p << " is not installed";
    IEEnsureInitialized();
    char tmpl[] = "/tmp/ie-prevx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = std::string(tmpl) + "/";
    ASSERT_TRUE(TestOpenboxOnce(Dir, [] { Settle(1); })) << "openbox did not come up";
    View = std::make_unique<TVavevOdView>(nullptr);
    View->SetBounds(0, 0, 200, 150);
    View->GetIEBitmap()->Assign(PhotoLike(200, 150).get());
    View->Update();
    Proc = View->GetVavevOdProc();
    Proc->SetAutoUndo(true);
  }
  void TearDown() override
  {
    View.reset();
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // Runs DoPreviews on the given page with Script played inside its modal loop.
  bool Run(TPreviewsTag Page, const std::function<void(TfPreviews*)>& Script)
  {
    Proc->OnPreview = [&, Page](TObject*, TObject* D) {
      auto* dlg = static_cast<TfPreviews*>(D);
      dlg->StartPage = dlg->Sheet(Page);
      Start(dlg, Page, Script);
    };
    const bool ok = Proc->DoPreviews(PreviewEffectBit(peAll));
    Proc->OnPreview = nullptr;
    return ok;
  }
  // Plays Script once the dialog is shown and has opened its page (showing may run events
  // before the form's opening step).
  static void Start(TfPreviews* Dlg, TPreviewsTag Page, const std::function<void(TfPreviews*)>& Script)
  {
    QTimer::singleShot(50, [Dlg, Page, &Script] {
      if (!Dlg->PageLoaded[Page] || !Dlg->Showing()) {
        Start(Dlg, Page, Script);
        return;
      }
      if (!WaitManagedAndStill(Dlg->Widget()->winId(), Dlg->Button1)) {
        ADD_FAILURE() << "openbox does not manage the dialog";
        Dlg->SetModalResult(mrCancel);
        return;
      }
      Script(Dlg);
    });
  }
  void Click(TControl* C, int x, int y)
  {
    ASSERT_EQ(Shell("xdotool mousemove" + At(C, x, y) + "click 1"), 0);
    Settle(10);
  }
  void ClickCentre(TControl* C) { Click(C, C->Width() / 2, C->Height() / 2); }
  void Tab(TfPreviews* D, TPreviewsTag Tag)
  {
    auto* bar = D->PageControl1->Widget()->findChild<QTabBar*>();
    const int index = D->Sheet(Tag)->PageIndex();
    const QPoint c = bar->tabRect(index).center();
    const QPoint g = bar->mapToGlobal(c);
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " click 1"),
              0);
    ASSERT_TRUE(Until([&] { return D->ActiveTag() == Tag; }));
  }
  // Types Name into the file dialog titled Title once it shows, and confirms; runs in the
  // background, since the file dialog's own loop holds this thread until it closes.
  pid_t AnswerFileDialog(const std::string& Title, const std::string& Name)
  {
    return TestSpawn(
        {"sh", "-c",
         "xdotool search --sync --onlyvisible --name '" + Title +
             "' windowactivate --sync; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 15 '" + Name +
             "'; sleep 0.2; xdotool key Return"});
  }
  std::string Dir;
  std::unique_ptr<TVavevOdView> View;
  TVavevOdProc* Proc = nullptr;
};
} // namespace

TEST_F(PreviewsX11, CancelAfterCommitsLeavesImageRecordAndUndoAlone)
{
  const auto before = Bytes(View->GetIEBitmap());
  Proc->IPDialogParams()->CONTRAST_CONTRAST = 5;
  bool ran = false;
  const bool ok = Run(ptContrast, [&](TfPreviews* d) {
    ran = true;
    Click(d->Edit1, d->Edit1->Width() / 2, d->Edit1->Height() / 2);
    ASSERT_EQ(Shell("xdotool key ctrl+a type '60'"), 0);
    EXPECT_TRUE(Until([&] { return d->Values.ContrastValue == 60; })) << d->Values.ContrastValue;
    ClickCentre(d->Button6); // "<<"
    EXPECT_TRUE(Until([&] { return d->UndoCaption == "Contrast/Brightness,"; })) << d->UndoCaption;
    EXPECT_NE(Bytes(d->VavevOd1->GetIEBitmap()), before);
    ClickCentre(d->Button2); // Cancel
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Bytes(View->GetIEBitmap()), before);
  EXPECT_EQ(Proc->IPDialogParams()->CONTRAST_CONTRAST, 5);
  EXPECT_EQ(Proc->GetUndoCount(), 0);
}

TEST_F(PreviewsX11, RulerHsvBoxFilterFilesAndOk)
{
  const std::string file = Dir + "mine.flt";
  int ticks = 0;
  const bool ok = Run(ptEqualize, [&](TfPreviews* d) {
    // The lower threshold grip dragged past the ruler's right end: it stops at 255, takes the
    // upper grip along, and the window answers its timers while the button is held.
    TRulerBox* r = d->RulerBox1;
    const int gx = r->GetXGripPos(0), gy = r->Height() - 3;
    ASSERT_EQ(r->GetClickedGrip(gx, gy), 0);
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
    counter.start(20);
    ASSERT_EQ(Shell("xdotool mousemove" + At(r, gx, gy) + "mousedown 1 sleep 0.1 mousemove" +
                    At(r, r->Width() / 2, gy) + "sleep 0.1 mousemove" + At(r, r->Width() + 40, gy)),
              0);
    // Held past the end the ruler scrolls from its timer, and the other timers keep coming.
    EXPECT_TRUE(Until([&] { return r->AutoScrolling(); }));
    const int held = ticks;
    EXPECT_TRUE(Until([&] { return ticks > held + 5; })) << ticks - held;
    ASSERT_EQ(Shell("xdotool mouseup 1"), 0);
    EXPECT_TRUE(Until([&] { return !r->AutoScrolling(); }));
    counter.stop();
    EXPECT_EQ(r->GetGripsPos(0), 255);
    EXPECT_EQ(r->GetGripsPos(1), 255);
    EXPECT_EQ(d->Values.ThresholdDown, (TRGB{255, 255, 255}));

    // A drag in the new colour's square to its top-right corner: saturation and value 99.
    Tab(d, ptHSV);
    THSVBox* box = d->HSVBox1;
    const int w = box->Width() - 5 - 20;
    ASSERT_EQ(Shell("xdotool mousemove" + At(box, 1, box->Height() - 2) + "mousedown 1 sleep 0.1 mousemove" +
                    At(box, w / 2, box->Height() / 2) + "sleep 0.1 mousemove" + At(box, w + 30, -20) +
                    "sleep 0.1 mouseup 1"),
              0);
    EXPECT_TRUE(Until([&] { return box->Sat() == 99 && box->Val() == 99; }))
        << box->Sat() << " " << box->Val();
    EXPECT_EQ(d->TrackBar10->Position(), 99);
    EXPECT_EQ(d->Values.HsvVal, 99);

    // Save and load through the real file dialog.
    Tab(d, ptUserFilter);
    Click(d->FilterCells[0], 5, 5);
    ASSERT_EQ(Shell("xdotool key ctrl+a type -- '-3'"), 0);
    ASSERT_TRUE(Until([&] { return d->FilterCells[0]->Text() == "-3"; }));
    pid_t typer = AnswerFileDialog("Save filter", file);
    ClickCentre(d->Button5);
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(file); }));
    TestKill(typer);
    EXPECT_EQ(std::filesystem::file_size(file), 43u);
    d->FilterCells[0]->SetText("7");
    typer = AnswerFileDialog("Load filter", file);
    ClickCentre(d->Button4);
    EXPECT_TRUE(Until([&] { return d->FilterCells[0]->Text() == "-3"; }));
    TestKill(typer);
    Settle(10);
    // The file dialogs did not reload the pages visited before.
    EXPECT_TRUE(d->PageLoaded[ptHSV]);
    EXPECT_EQ(d->Values.HsvVal, 99);
    EXPECT_EQ(d->Values.ThresholdDown.r, 255);

    ClickCentre(d->Button6); // "<<" on the filter page
    ClickCentre(d->Button1); // OK
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Proc->GetUndoCount(), 1);
  EXPECT_EQ(Proc->GetUndoCaptions(0), "Convolution Filter,Convolution Filter");
  // "<<" forgot every visited page: OK wrote back only the filter page, which it had loaded
  // again from the record (the identity kernel).
  TIPDialogParams* rec = Proc->IPDialogParams();
  EXPECT_EQ(rec->HSV_V, 0);
  EXPECT_EQ(rec->EQUALIZATION_THRESHOLDDOWN, (TRGB{0, 0, 0}));
  EXPECT_EQ(rec->USERFILTER, TIPDialogParams().USERFILTER);
  // The committed source took the saved kernel.
  EXPECT_NE(Bytes(View->GetIEBitmap()), Bytes(PhotoLike(200, 150).get()));
}

// The dialog's picture as the X server shows it, page by page: each page shows the dialog's
// colour under its labels (the pages once painted nothing, black on the screen, which only a
// real server shows: the toolkit's own offscreen picture paints the parents under them).
TEST_F(PreviewsX11, EveryPageShowsItsBackgroundOnTheScreen)
{
  std::string faults;
  bool ran = false;
  Run(ptContrast, [&](TfPreviews* d) {
    ran = true;
    for (const TPreviewsPageInfo& page : PreviewsPages) {
      TTabSheet* sheet = d->Sheet(page.Tag);
      if (!sheet->TabVisible()) continue;
      d->PageControl1->SetActivePage(sheet);
      d->PageControl1Change();
      Settle(10);
      const TShot shot = Grab();
      if (shot.W == 0) {
        faults += "no screenshot; ";
        break;
      }
      const QImage screen(shot.Rgb.data(), shot.W, shot.H, shot.W * 3, QImage::Format_RGB888);
      const QPoint origin = d->Widget()->mapToGlobal(QPoint(0, 0));
      const std::string f = PageFaultsIn(screen, origin, d, sheet);
      if (!f.empty()) faults += std::string(page.Caption) + ": " + f + "\n";
    }
    d->SetModalResult(mrCancel);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(faults, "");
}

// The focus starts in the page's first field: a value typed at once goes there, and Enter then
// answers OK (the "<<" button held the focus, and Enter copied the result into the source).
TEST_F(PreviewsX11, TypingAndEnterRightAfterOpeningGoToThePageAndOk)
{
  bool ran = false;
  const bool ok = Run(ptContrast, [&](TfPreviews* d) {
    ran = true;
    ASSERT_EQ(Shell("xdotool key ctrl+a type '30'"), 0);
    EXPECT_TRUE(Until([&] { return d->Values.ContrastValue == 30; })) << d->Values.ContrastValue;
    ASSERT_EQ(Shell("xdotool key Return"), 0);
    if (!Until([&] { return d->ModalResult() != mrNone; })) d->SetModalResult(mrCancel);
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Proc->IPDialogParams()->CONTRAST_CONTRAST, 30);
}

// Esc answers Cancel and Enter answers OK wherever a user's click left the focus: on a page's
// tab (the focused field went with the page it was on, and the keys then reached nothing), on a
// view, on the dialog's own background. The keys go where the X server sends them: to the focus.
TEST_F(PreviewsX11, EscAndEnterAfterAClickAnswerTheDialog)
{
  enum TTarget
  {
    tTab,
    tView,
    tBackground
  };
  struct Case
  {
    const char* Name;
    TTarget Target;
    TPreviewsTag Page;
    const char* Key;
    bool Ok;
  } cases[] = {
      {"HSV tab, Esc", tTab, ptHSV, "Escape", false},
      {"HSL tab, Enter", tTab, ptHSL, "Return", true},
      {"Equalization tab, Esc", tTab, ptEqualize, "Escape", false},
      {"Contrast tab after HSV, Enter", tTab, ptContrast, "Return", true},
      {"source view, Esc", tView, ptContrast, "Escape", false},
      {"background, Enter", tBackground, ptContrast, "Return", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string focus = "nothing";
    bool ran = false;
    const bool ok = Run(c.Page == ptContrast && c.Target == tTab ? ptHSV : ptContrast, [&](TfPreviews* d) {
      ran = true;
      if (c.Target == tTab)
        Tab(d, c.Page);
      else if (c.Target == tView)
        ClickCentre(d->VavevOd1);
      else
        Click(d, d->ClientWidth() - 20, d->ClientHeight() - 8);
      Settle(10);
      if (QWidget* f = QApplication::focusWidget()) focus = f->metaObject()->className();
      ASSERT_EQ(Shell(std::string("xdotool key ") + c.Key), 0);
      if (!Until([&] { return d->ModalResult() != mrNone; })) {
        ADD_FAILURE() << c.Key << " did nothing; the focus was on " << focus;
        d->SetModalResult(mrCancel);
      }
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ok, c.Ok) << "focus on " << focus;
  }
}

// A refusal speaks the dialog's language in a box of that language: the FFT page's refusal of a
// long thin image in Farsi, its OK button's word and its direction too.
TEST_F(PreviewsX11, TheRefusalIsSaidInTheDialogsLanguage)
{
  TIEBitmap thin(4097, 200, ie24RGB);
  thin.Fill(0x406080);
  View->GetIEBitmap()->Assign(&thin);
  View->Update();
  Proc->SetMsgLanguage(msFarsi);
  std::string text, button;
  bool rtl = false, icon = true;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text().toStdString();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      button = ok->text().toStdString();
      icon = !ok->icon().isNull();
    }
    rtl = box->layoutDirection() == Qt::RightToLeft;
    box->accept();
  });
  look.start(100);
  bool ran = false;
  const bool ok = Run(ptFFT, [&](TfPreviews* d) {
    ran = true;
    ClickCentre(d->Button1); // OK
    EXPECT_TRUE(Until([&] { return !text.empty(); }));
    EXPECT_EQ(d->ModalResult(), mrNone); // the dialog stays open
    d->SetModalResult(mrCancel);
  });
  look.stop();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind(iedlgmsg(IEDLG_IMAGETOOTHINFORFFT, msFarsi), 0), 0u) << text;
  EXPECT_EQ(button, iemsg(IEMSG_OK, msFarsi));
  EXPECT_TRUE(rtl);
  EXPECT_FALSE(icon); // the style's icon ran into the word's first letter
}

// After the tab row is scrolled with its arrows, a click on a tab opens that tab's page: the
// bar once laid itself out again while it answered the click, scrolled back, and then took
// whichever tab the scroll had brought under the pointer (in Russian a click on "FFT" opened
// the morphing filters). Real clicks on the arrows and the tabs, in two languages.
TEST_F(PreviewsX11, AClickOnATabOfAScrolledRowOpensThatTab)
{
  for (TMsgLanguage lang : {msEnglish, msRussian}) {
    SCOPED_TRACE(int(lang));
    Proc->SetMsgLanguage(lang);
    std::string wrong;
    int tried = 0;
    bool ran = false;
    Run(ptContrast, [&](TfPreviews* d) {
      ran = true;
      auto* bar = d->PageControl1->Widget()->findChild<QTabBar*>();
      ASSERT_NE(bar, nullptr);
      auto* right = bar->findChild<QToolButton*>("ScrollRightButton");
      auto* left = bar->findChild<QToolButton*>("ScrollLeftButton");
      ASSERT_TRUE(right && left);
      ASSERT_TRUE(right->isVisible()) << "the tab row fits: nothing to scroll";
      const auto press = [&](QWidget* w, const QPoint& p) {
        const QPoint g = w->mapToGlobal(p);
        ASSERT_EQ(
            Shell("xdotool mousemove " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " click 1"),
            0);
        Settle(8);
      };
      // Each round scrolls some steps one way, then clicks a tab wholly in view that is not the
      // current one, from the row's far end towards the arrows.
      for (int round = 0; round < 6; ++round) {
        QToolButton* arrow = round % 3 == 2 ? left : right;
        for (int k = 0; k <= round % 3 && arrow->isEnabled(); ++k)
          press(arrow, arrow->rect().center());
        const int arrows = std::min(left->x(), right->x());
        std::vector<int> whole;
        for (int i = 0; i < bar->count(); ++i) {
          const QRect t = bar->tabRect(i);
          if (i != bar->currentIndex() && t.left() >= 0 && t.right() < arrows) whole.push_back(i);
        }
        if (whole.empty()) continue;
        const int tab = whole[static_cast<size_t>(round) % whole.size()];
        const std::string caption = bar->tabText(tab).toStdString();
        const int before = bar->currentIndex();
        press(bar, bar->tabRect(tab).center());
        ++tried;
        Until([&] { return bar->currentIndex() != before; });
        Settle(4);
        const std::string opened = d->PageControl1->ActivePage()->Caption();
        if (opened != caption) wrong += caption + " opened " + opened + "; ";
        if (bar->tabText(bar->currentIndex()).toStdString() != opened)
          wrong += "the current tab is not " + opened + "; ";
      }
      d->SetModalResult(mrCancel);
    });
    EXPECT_TRUE(ran);
    EXPECT_GE(tried, 4);
    EXPECT_EQ(wrong, "");
  }
}
