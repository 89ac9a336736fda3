// The windows of the parameters dialog and the print forms, built offscreen in every language:
// no caption may be cut, and each page is saved on a contact sheet for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviewsview.h"
#include "imaging/dialogs/ieprintview.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls2.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"
#include "tests/support/pagepicture.h"

namespace {

const TMsgLanguage kLanguages[] = {msEnglish,
                                   msItalian,
                                   msGerman,
                                   msSpanish,
                                   msFrench,
                                   msPortuguese,
                                   msGreek,
                                   msRussian,
                                   msDutch,
                                   msSwedish,
                                   msPolish,
                                   msJapanese,
                                   msCzech,
                                   msFinnish,
                                   msFarsi,
                                   msChinese,
                                   msChineseTraditional};

std::string ShotDir()
{
  const char* keep = std::getenv("IE_DIALOG_SHOTS"); // a folder to keep the sheets in
  const std::string dir = keep ? keep : std::string(std::getenv("HOME")) + "/shots";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Report(const std::vector<std::pair<std::string, std::string>>& Cut, TMsgLanguage L,
                   const std::string& Where)
{
  std::ostringstream o;
  for (const auto& [name, text] : Cut)
    o << "language " << int(L) << ", " << Where << ", " << name << ": \"" << text << "\"\n";
  return o.str();
}

// What a translation did to the designed layout that a user sees: controls designed as one
// column (same parent and left) no longer in line, a button of a column narrower than its
// neighbours, a control of the window closer to its right edge than designed (at most the
// dialog's margin of 8 pixels), a tool button's caption cut, a number field of a tool bar with
// nothing naming it.
std::string LayoutFaults(TIEDlgView* View, const std::vector<TIEDlgItem>& Items, int DesignWidth,
                         TMsgLanguage L, const std::string& Where)
{
  std::ostringstream o;
  const std::string at = "language " + std::to_string(int(L)) + ", " + Where + ": ";
  for (const TIEDlgItem& a : Items)
    for (const TIEDlgItem& b : Items) {
      if (&a >= &b || a.Kind == dkSheet || b.Kind == dkSheet || a.Kind == dkHost || b.Kind == dkHost)
        continue;
      if (std::string(a.Parent) != b.Parent || a.Left != b.Left) continue;
      TControl* ca = View->Control(a.Name);
      TControl* cb = View->Control(b.Name);
      if (!ca || !cb || !ca->Visible() || !cb->Visible()) continue;
      if (ca->Left() != cb->Left())
        o << at << a.Name << " at " << ca->Left() << ", " << b.Name << " at " << cb->Left() << "\n";
      if (a.Kind == dkButton && b.Kind == dkButton && a.Width == b.Width && ca->Width() != cb->Width())
        o << at << a.Name << " " << ca->Width() << " wide, " << b.Name << " " << cb->Width() << "\n";
    }
  TForm* f = View->Form();
  for (const TIEDlgItem& a : Items) {
    TControl* c = View->Control(a.Name);
    if (*a.Parent || a.Kind == dkHost || !c || !c->Visible()) continue;
    const int designed = std::min(8, DesignWidth - a.Left - a.Width);
    const int gap = f->ClientWidth() - c->Left() - c->Width();
    if (designed > 0 && gap < designed) o << at << a.Name << " " << gap << " from the right edge\n";
  }
  for (const TIEDlgItem& a : Items) {
    auto* b = dynamic_cast<TSpeedButton*>(View->Control(a.Name));
    if (b && b->Visible() && ControlTextWidth(b, b->Caption()) + 4 > b->Width())
      o << at << a.Name << " cuts \"" << b->Caption() << "\"\n";
  }
  for (const TIEDlgItem& a : Items) {
    auto* e = dynamic_cast<TEdit*>(View->Control(a.Name));
    if (!e || !e->Visible() || std::string(a.Parent).rfind("Panel", 0) != 0) continue;
    bool named = false;
    for (int i = 0; i < e->Parent()->ControlCount(); ++i) {
      auto* l = dynamic_cast<TLabel*>(e->Parent()->Controls(i));
      named = named || (l && l->Visible() && !l->Caption().empty() && l->Left() + l->Width() <= e->Left() &&
                        l->Left() + l->Width() >= e->Left() - 6 && l->Top() < e->Top() + e->Height() &&
                        l->Top() + l->Height() > e->Top());
    }
    if (!named) o << at << a.Name << " has no label\n";
  }
  return o.str();
}

// The parameters dialog over Image for a JPEG's pages in a language, its window built and the
// form activated as a modal run does.
struct TParametersWindow
{
  TIOParamsVals Params{nullptr};
  TfIOPreviews Form{nullptr};
  TIEIOPreviewsWindow Window;

  TParametersWindow(TIEBitmap& Image, TMsgLanguage Language, TPreviewParams Pages)
  {
    Params.FILETYPE = ioJPEG;
    Form.TargetParams = &Params;
    Form.AttachSource(&Image);
    Form.BlankResult();
    Form.SetLanguage(Language);
    Ready = Form.SetPreviewParams(Pages);
    if (!Ready) return;
    Form.Host = &Window;
    Window.Build(Form);
    Form.FormActivate();
  }
  ~TParametersWindow() { Form.Host = nullptr; }

  bool Ready = false;
};

// Print form N (1 to 3) over Image, in Language where one is given, its window built and the
// form activated as a modal run does.
struct TPrintFormWindow
{
  TVavevOdIO IO{nullptr};
  TVavevOdMView MView{nullptr};
  TVavevOdMIO MIO{nullptr};
  std::unique_ptr<TIEPrintFormBase> Form;
  TIEPrintWindow Window;

  TPrintFormWindow(TIEBitmap& Image, int N, std::optional<TMsgLanguage> Language = std::nullopt)
  {
    IO.SetAttachedIEBitmap(&Image);
    if (N == 1) Form = std::make_unique<TfiePrnForm1>(nullptr);
    if (N == 2) Form = std::make_unique<TfiePrnForm2>(nullptr);
    if (N != 3 && Language) Form->SetLanguage(*Language);
    if (N == 3) {
      MView.SetIEBitmap(MView.AppendImage(), &Image);
      MIO.SetAttachedMView(&MView);
      auto f3 = std::make_unique<TfiePrnForm3>(nullptr);
      f3->Component = &MIO;
      if (Language) f3->SetLanguage3(*Language);
      Form = std::move(f3);
    }
    Form->IO = &IO;
    Form->Params = &IO.PrintPreviewParams;
    Form->Host = &Window;
    Window.Build(*Form);
    Form->FormActivate();
  }
  ~TPrintFormWindow() { Form->Host = nullptr; }
};

} // namespace

// A print form's control name whose number is none or past int answers nothing (std::stoi
// raised out of the handler).
TEST(DialogWindows, PrintFormNamesWithoutANumberAnswerNothing)
{
  TIEBitmap image(64, 48, ie24RGB);
  TPrintFormWindow w(image, 2);
  const std::string margin = w.Form->C["Edit1"].Text;
  for (const char* name : {"UpDown", "UpDownX", "UpDown99999999999"})
    EXPECT_NO_THROW(w.Window.View()->OnUpDown(name, true)) << name;
  for (const char* name : {"SpeedButton", "SpeedButtonX", "SpeedButton99999999999"})
    EXPECT_NO_THROW(w.Window.View()->OnChanged(name)) << name;
  EXPECT_EQ(w.Form->C["Edit1"].Text, margin);
  w.Window.View()->OnUpDown("UpDown1", true);
  EXPECT_NE(w.Form->C["Edit1"].Text, margin);
}

TEST(DialogWindows, ParametersDialogPagesInEveryLanguage)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  std::string cuts;
  for (TMsgLanguage L : kLanguages) {
    TParametersWindow dialog(image, L, PreviewSet(ppALL));
    ASSERT_TRUE(dialog.Ready);
    TfIOPreviews& form = dialog.Form;
    TIEIOPreviewsWindow& window = dialog.Window;
    // Both views show transparency (over their chessboard), as designed.
    for (const char* v : {"VavevOd1", "VavevOd2"})
      EXPECT_TRUE(dynamic_cast<TVavevOdView*>(window.View()->Control(v))->EnableAlphaChannel()) << v;
    if (L == msEnglish) {
      // The smoothing factor's arrows stop at 100, the image index's at 1000.
      for (const auto& [upDown, edit, top] :
           {std::tuple{"UpDown11", "Edit23", "100"}, std::tuple{"UpDown1", "Edit1", "1000"}}) {
        form.C[edit].Text = "99";
        for (int i = 0; i < 1000; ++i)
          window.View()->OnUpDown(upDown, true);
        EXPECT_EQ(form.C[edit].Text, top) << upDown;
      }
    }
    for (int p = 0; p < iopPageCount; ++p) {
      if (!form.PageTab(TIOPreviewsPage(p)).Visible) continue;
      form.ChangePage(TIOPreviewsPage(p));
      window.View()->SetActivePage(p);
      window.View()->ToControls();
      // Only the active page's controls show; the others' texts are checked on their turn.
      std::vector<std::pair<std::string, std::string>> shown;
      TControl* active = window.View()->Control(IOPreviewsPageName(TIOPreviewsPage(p)));
      for (const auto& c : window.View()->CutTexts()) {
        bool onOtherPage = false;
        for (TControl* q = window.View()->Control(c.first); q; q = q->Parent())
          if (dynamic_cast<TTabSheet*>(q) && q != active) onOtherPage = true;
        if (!onOtherPage) shown.push_back(c);
      }
      cuts += Report(shown, L, IOPreviewsPageName(TIOPreviewsPage(p)));
      cuts += LayoutFaults(window.View(), IOPreviewsLayout(), 527, L, IOPreviewsPageName(TIOPreviewsPage(p)));
      // The page shows the dialog's colour under its labels (it once painted nothing: black).
      if (L == msEnglish || L == msFarsi)
        if (auto* sheet = dynamic_cast<TTabSheet*>(active))
          cuts += PagePictureFaults(window.View()->Form(), sheet);
      EXPECT_TRUE(SaveControlImage(window.View()->Form(), ShotDir() + "/params-" + std::to_string(int(L)) +
                                                              "-" + std::to_string(p) + ".png"));
    }
  }
  EXPECT_EQ(cuts, "");
}

// DoPreviews gives the window the component's preview font: every control shows it, and what
// it would cut widens. Every trackbar has a 10-pixel thumb; both views' I/O components carry
// the designed preview font.
TEST(DialogWindows, ParametersDialogTakesThePreviewFont)
{
  class TCheckingWindow : public TIEIOPreviewsWindow
  {
  public:
    int* Shown = nullptr;
    TModalResult ShowModal(TfIOPreviews& Form) override
    {
      ++*Shown;
      Build(Form);
      Form.FormActivate();
      View()->ToControls();
      TForm* f = View()->Form();
      EXPECT_EQ(f->Font()->Name(), "DejaVu Serif");
      EXPECT_EQ(f->Font()->Height(), -15);
      int bars = 0;
      for (const TIEDlgItem& item : IOPreviewsLayout()) {
        TControl* c = View()->Control(item.Name);
        EXPECT_EQ(c->Font()->Name(), "DejaVu Serif") << item.Name;
        EXPECT_EQ(c->Font()->Height(), -15) << item.Name;
        if (auto* t = dynamic_cast<TTrackBar*>(c)) {
          ++bars;
          EXPECT_EQ(t->ThumbLength(), 10) << item.Name;
        }
      }
      EXPECT_GT(bars, 0);
      EXPECT_EQ(Report(View()->CutTexts(), msEnglish, "large font"), "");
      for (TVavevOdIO* io : {Form.SourceIO(), Form.ResultIO()}) {
        EXPECT_EQ(io->PreviewFont()->Name(), "MS Sans Serif");
        EXPECT_EQ(io->PreviewFont()->Height(), -11);
      }
      return mrCancel;
    }
  };
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.Params()->FILETYPE = ioJPEG;
  TFont font;
  font.SetName("DejaVu Serif");
  font.SetHeight(-15);
  io.SetPreviewFont(&font);
  int shown = 0;
  IEIOPreviewsHostFactory = [&]() -> std::unique_ptr<TIEIOPreviewsHost> {
    auto w = std::make_unique<TCheckingWindow>();
    w->Shown = &shown;
    return w;
  };
  EXPECT_FALSE(io.DoPreviews(PreviewSet(ppALL)));
  IEIOPreviewsHostFactory = nullptr;
  EXPECT_EQ(shown, 1);
}

// The components give their print forms their preview font: the window and every control show
// it, and nothing it would cut stays cut.
TEST(DialogWindows, PrintFormsTakeThePreviewFont)
{
  class TCheckingWindow : public TIEPrintWindow
  {
  public:
    std::vector<int>* Shown = nullptr;
    TModalResult ShowModal(TIEPrintFormBase& Form) override
    {
      Shown->push_back(Form.FormNumber());
      Build(Form);
      Form.FormActivate();
      View()->ToControls();
      TForm* f = View()->Form();
      EXPECT_EQ(f->Font()->Name(), "DejaVu Serif");
      EXPECT_EQ(f->Font()->Height(), -15);
      EXPECT_EQ(View()->Control("Edit1")->Font()->Height(), -15);
      EXPECT_EQ(Report(View()->CutTexts(), msEnglish, "print form " + std::to_string(Form.FormNumber())), "");
      return mrCancel;
    }
  };
  TFont font;
  font.SetName("DejaVu Serif");
  font.SetHeight(-15);
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.ResetPrinter = false;
  io.SetPreviewFont(&font);
  TVavevOdMView mview(nullptr);
  TVavevOdMIO mio(nullptr);
  mview.SetIEBitmap(mview.AppendImage(), &image);
  mio.SetAttachedMView(&mview);
  mio.AutoResetPrinter = false;
  mio.SetPreviewFont(&font);
  std::vector<int> shown;
  IEPrintFormHostFactory = [&](TIEPrintFormBase&) -> std::unique_ptr<TIEPrintFormHost> {
    auto w = std::make_unique<TCheckingWindow>();
    w->Shown = &shown;
    return w;
  };
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtMaxi, "t", false, "c"));
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "t", false, "c"));
  EXPECT_FALSE(mio.DoPrintPreviewDialog("t", false, "c"));
  IEPrintFormHostFactory = nullptr;
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3}));
}

TEST(DialogWindows, PrintFormsInEveryLanguage)
{
  auto img = std::make_unique<TIEBitmap>(60, 40, ie24RGB);
  img->Fill(0x336699);
  std::string cuts;
  for (TMsgLanguage L : kLanguages) {
    for (int n : {1, 2, 3}) {
      TPrintFormWindow dialog(*img, n, L);
      TIEPrintWindow& window = dialog.Window;
      window.View()->ToControls();
      cuts += Report(window.View()->CutTexts(), L, "print form " + std::to_string(n));
      cuts += LayoutFaults(window.View(),
                           n == 1   ? PrintForm1Layout()
                           : n == 2 ? PrintForm2Layout()
                                    : PrintForm3Layout(),
                           n == 1   ? 1024
                           : n == 2 ? 664
                                    : 898,
                           L, "print form " + std::to_string(n));
      EXPECT_TRUE(SaveControlImage(window.View()->Form(), ShotDir() + "/print" + std::to_string(n) + "-" +
                                                              std::to_string(int(L)) + ".png"));
    }
  }
  EXPECT_EQ(cuts, "");
}

namespace {
// Presses Esc in Form's window; the form's modal result after it.
TModalResult AfterEscape(TForm* Form)
{
  Form->SetModalResult(mrNone);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(Form->Widget(), &press);
  return Form->ModalResult();
}

// Enter presses the default button and Esc the one whose modal result is Cancel.
bool AnswersEnterAndEsc(TIEDlgView* View)
{
  auto* ok = dynamic_cast<TButton*>(View->Control("Button1"));
  auto* cancel = dynamic_cast<TButton*>(View->Control("Button2"));
  return ok && cancel && ok->Default() && !cancel->Default() && cancel->ModalResult() == mrCancel &&
         ok->ModalResult() == mrNone;
}
} // namespace

// Every dialog answers Enter and Esc as the processing dialog does: the parameters dialog and
// the print dialog through their OK and Cancel buttons; the print preview windows, which have
// no Cancel, close on Esc.
TEST(DialogWindows, EnterAndEscAnswerAsInEveryDialog)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  {
    TParametersWindow dialog(image, msEnglish, PreviewSet(ppJPEG));
    ASSERT_TRUE(dialog.Ready);
    TIEIOPreviewsWindow& window = dialog.Window;
    window.View()->ToControls();
    EXPECT_TRUE(AnswersEnterAndEsc(window.View()));
    // OK still runs the dialog's own handler, which gives the modal result.
    window.View()->Form()->SetModalResult(mrNone);
    dynamic_cast<TButton*>(window.View()->Control("Button1"))->Click();
    EXPECT_EQ(window.View()->Form()->ModalResult(), mrOk);
  }
  for (int n : {1, 2, 3}) {
    TPrintFormWindow dialog(image, n);
    TIEPrintWindow& window = dialog.Window;
    window.View()->ToControls();
    if (n == 2) {
      EXPECT_TRUE(AnswersEnterAndEsc(window.View()));
    } else {
      EXPECT_EQ(AfterEscape(window.View()->Form()), mrCancel) << n;
    }
  }
}

// The print preview window opens maximised (it once opened at 1024 x 700 in the middle of the
// screen), and the page takes what the window has below the tool bar; the multi-image window's
// page takes what a resize gives.
TEST(DialogWindows, PrintPreviewOpensMaximisedWithThePageFillingIt)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  TfiePrnForm1 form(nullptr);
  form.IO = &io;
  form.Params = &io.PrintPreviewParams;
  TIEPrintWindow window;
  form.Host = &window;
  window.Build(form);
  TForm* f = window.View()->Form();
  f->Show();
  QApplication::processEvents();
  const QRect screen = f->Widget()->screen()->availableGeometry();
  EXPECT_EQ(f->WindowState(), wsMaximized);
  EXPECT_EQ(f->Widget()->frameGeometry().size(), screen.size());
  TControl* page = window.View()->Control("VavevOdView1");
  EXPECT_EQ(page->Left() + page->Width(), f->ClientWidth());
  EXPECT_EQ(page->Top() + page->Height(), f->ClientHeight());
  EXPECT_EQ(window.View()->Control("Panel1")->Width(), f->ClientWidth());
  f->Hide();
  form.Host = nullptr;

  TVavevOdMView mview(nullptr);
  TVavevOdMIO mio(nullptr);
  mview.SetIEBitmap(mview.AppendImage(), &image);
  mio.SetAttachedMView(&mview);
  TfiePrnForm3 form3(nullptr);
  form3.Component = &mio;
  form3.IO = &io;
  form3.Params = &io.PrintPreviewParams;
  TIEPrintWindow window3;
  form3.Host = &window3;
  window3.Build(form3);
  TForm* f3 = window3.View()->Form();
  f3->SetBounds(0, 0, 700, 500);
  TControl* page3 = window3.View()->Control("VavevOdView1");
  EXPECT_EQ(page3->Left() + page3->Width(), 700);
  EXPECT_EQ(page3->Top() + page3->Height(), 500);
  EXPECT_EQ(window3.View()->Control("VavevOdMView1")->Height(), page3->Height());
  form3.Host = nullptr;
}

// A Farsi dialog is mirrored as a whole, as the open dialog is: OK stands where the English
// dialog's left edge is mirrored to, and the toolkit's controls read right to left; the print
// forms' margin fields and position buttons picture the sheet and keep its sides.
TEST(DialogWindows, RightToLeftLanguagesMirrorEveryDialog)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  // Where a control stands on the screen, from its form's left edge.
  auto screenX = [](TControl* C, TForm* F) { return C->Widget()->mapTo(F->Widget(), QPoint(0, 0)).x(); };
  for (TMsgLanguage L : {msEnglish, msFarsi}) {
    SCOPED_TRACE(int(L));
    const bool rtl = L == msFarsi;
    {
      TParametersWindow dialog(image, L, PreviewSet(ppJPEG));
      ASSERT_TRUE(dialog.Ready);
      TForm* f = dialog.Window.View()->Form();
      TControl* ok = dialog.Window.View()->Control("Button1");
      EXPECT_EQ(screenX(ok, f), rtl ? f->ClientWidth() - ok->Left() - ok->Width() : ok->Left());
      EXPECT_EQ(ok->Widget()->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    }
    for (int n : {2, 3}) {
      TPrintFormWindow dialog(image, n, L);
      TIEPrintWindow& window = dialog.Window;
      TForm* f = window.View()->Form();
      EXPECT_EQ(f->RightToLeft(), rtl) << n;
      // The page's top-left button left of its top-right one, the left margin left of the right.
      EXPECT_LT(screenX(window.View()->Control("SpeedButton1"), f),
                screenX(window.View()->Control("SpeedButton3"), f))
          << n;
      if (n == 2) {
        EXPECT_LT(screenX(window.View()->Control("Edit2"), f), screenX(window.View()->Control("Edit3"), f));
        TControl* ok = window.View()->Control("Button1");
        EXPECT_EQ(screenX(ok, f), rtl ? f->ClientWidth() - ok->Left() - ok->Width() : ok->Left());
      }
    }
  }
}

// The words the print forms show beyond their labels speak the form's language too: the size
// list of every form, the preview window's menu, the thumbnails' captions and their zoom menu
// (they stayed in English in every language).
TEST(DialogWindows, SizeListMenuAndThumbnailsSpeakTheFormsLanguage)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  // The texts in question of form N in a language: size list items, menu titles, captions.
  const auto texts = [&](int N, TMsgLanguage L) {
    TPrintFormWindow dialog(image, N, L);
    dialog.Window.View()->ToControls();
    std::vector<std::string> out;
    auto* sizes = dialog.Window.View()->Control("ComboBox1")->Widget()->findChild<QComboBox*>();
    for (int i = 0; sizes && i < sizes->count(); ++i)
      out.push_back(sizes->itemText(i).toStdString());
    if (auto* bar = dialog.Window.View()->Form()->Widget()->findChild<QMenuBar*>())
      for (QAction* a : bar->actions())
        out.push_back(a->text().toStdString());
    if (N == 3) {
      auto* f3 = static_cast<TfiePrnForm3*>(dialog.Form.get());
      for (int k = 0; k < f3->List()->GetImageCount(); ++k)
        out.push_back(f3->List()->GetImageTopText(k)->Caption());
      if (TPopupMenu* menu = f3->List()->PopupMenu)
        for (int k = 0; k < menu->Items()->Count(); ++k)
          out.push_back(menu->Items()->Items(k)->Caption);
    }
    return out;
  };
  for (int n : {1, 2, 3}) {
    const std::vector<std::string> english = texts(n, msEnglish);
    ASSERT_EQ(english.size(), n == 1 ? 5u : n == 2 ? 4u : 7u) << n;
    for (TMsgLanguage L : {msGerman, msRussian, msJapanese, msFarsi}) {
      // The words the language's own table says as English does ("Normal" in German).
      std::set<std::string> shared;
      for (int w = 0; w < IEMSG_WORD_COUNT; ++w)
        if (iemsg(TMsgLanguageWords(w), L) == iemsg(TMsgLanguageWords(w), msEnglish))
          shared.insert(iemsg(TMsgLanguageWords(w), L));
      const std::vector<std::string> own = texts(n, L);
      ASSERT_EQ(own.size(), english.size());
      for (size_t i = 0; i < own.size(); ++i)
        if (!shared.count(own[i])) {
          EXPECT_NE(own[i], english[i]) << "form " << n << ", language " << int(L);
        }
    }
  }
}

// The maximised preview window's menu stands where its language begins a line: at the right
// edge right to left (it stood in the middle of the bar, where the designed width had ended),
// at the left edge left to right.
TEST(DialogWindows, PreviewWindowMenuStandsAtTheLanguagesStart)
{
  TIEBitmap image(64, 48, ie24RGB);
  image.Fill(0x808080);
  for (TMsgLanguage L : {msEnglish, msFarsi}) {
    SCOPED_TRACE(int(L));
    TPrintFormWindow dialog(image, 1, L);
    TForm* f = dialog.Window.View()->Form();
    f->Show();
    QApplication::processEvents();
    auto* bar = f->Widget()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->actions().isEmpty());
    const QRect file = bar->actionGeometry(bar->actions().first());
    const QRect inForm(bar->mapTo(f->Widget(), file.topLeft()), file.size());
    EXPECT_EQ(bar->width(), f->ClientWidth());
    if (L == msFarsi) {
      EXPECT_GE(inForm.right(), f->ClientWidth() - 12) << inForm.right() << " of " << f->ClientWidth();
      EXPECT_LT(inForm.right(), f->ClientWidth());
    } else {
      EXPECT_LE(inForm.left(), 12);
    }
    f->Hide();
  }
}
