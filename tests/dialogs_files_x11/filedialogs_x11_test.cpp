// The open and save dialogs as a user meets them: a private Xvfb with openbox, the real window
// (Qt's file dialog with the preview column and the information row), driven with xdotool from
// inside the dialog's modal loop. Names typed and confirmed, Escape, a veto that keeps the
// dialog open, a ctrl-click selection, the filter's case-blind patterns, the save dialog's name
// box and advanced button following the type and the name, the main window blocked meanwhile,
// and a save through the advanced settings read back by ImageMagick.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/iepreviewpane.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/view/vavevodview.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/filedialoghost.h"
#include "platform/ui/toolkitwords.h"
#include "tests/support/dbus.h"
#include "tests/support/openbox.h"
#include "tests/support/programs.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1280x1024x24", false)));

// What the screen shows of a widget (the views draw straight to their window, which a widget's
// own grab() does not see).
QImage ScreenOf(QWidget* W)
{
  const QPoint p = W->mapToGlobal(QPoint(0, 0));
  return W->screen()->grabWindow(0, p.x(), p.y(), W->width(), W->height()).toImage();
}

class FileDialogsX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xdotool", "xprop", "convert"}))
      GTEST_SKIP() << p << " is not installed";
    char tmpl[] = "/tmp/ie-filedlgx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    ASSERT_TRUE(TestOpenboxOnce(Dir, [] { Settle(1); })) << "openbox did not come up";
    EnsureApplication();
    ASSERT_EQ(Shell("cd '" + Dir +
                    "' && convert -size 40x30 xc:red a.png && convert -size 50x20 xc:blue b.png && "
                    "convert -size 64x48 xc:green PHOTO.JPG && convert -size 20x20 xc:gray notes.txt.png"),
              0);
  }
  void TearDown() override
  {
    FileDialogHostHook = nullptr;
    if (!Dir.empty()) fs::remove_all(Dir);
  }

  // Runs Drive once the dialog is up and managed by the window manager, with its windows.
  void OnShown(std::function<void(TFileDialogHost&)> Drive)
  {
    FileDialogHostHook = [this, Drive](TFileDialogHost& H) {
      QDialog* w = H.Window();
      ASSERT_NE(w, nullptr);
      ASSERT_TRUE(Until([&] {
        return Shell("xprop -root _NET_ACTIVE_WINDOW | grep -qi \"$(printf '0x%x' " +
                     std::to_string(w->winId()) + ")\"") == 0;
      })) << "the dialog never became the active window";
      Settle(10);
      // A failed step leaves no dialog waiting for a user who is not there.
      QTimer::singleShot(30000, w, [w] { w->reject(); });
      Drive(H);
      if (testing::Test::HasFailure() && H.Window() != nullptr) H.Window()->reject();
    };
  }
  static QLineEdit* NameBox(TFileDialogHost& H)
  {
    return H.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
  }
  // Types Text into the name box (focused first) with the keyboard.
  static void Type(TFileDialogHost& H, const std::string& Text)
  {
    QLineEdit* e = NameBox(H);
    ASSERT_NE(e, nullptr);
    e->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Until([&] { return e->hasFocus(); }));
    ASSERT_EQ(
        Shell("xdotool key --clearmodifiers ctrl+a BackSpace && xdotool type --delay 20 '" + Text + "'"), 0);
    ASSERT_TRUE(Until([&] { return e->text().toStdString() == Text; })) << e->text().toStdString();
  }
  static void Key(const std::string& K) { ASSERT_EQ(Shell("xdotool key --clearmodifiers " + K), 0); }
  // The list view's cell of a file, in screen coordinates; null when it is not listed (once it
  // is, when Wait: the folder is read in its own time).
  static QPoint Cell(TFileDialogHost& H, const std::string& Name, bool Wait = true)
  {
    // The detail view or the list view, whichever is shown.
    QAbstractItemView* list = H.FileDialog()->findChild<QAbstractItemView*>("treeView");
    if (list == nullptr || !list->isVisible()) list = H.FileDialog()->findChild<QListView*>("listView");
    if (list == nullptr) return {};
    QModelIndex found;
    const auto look = [&] {
      const QModelIndex root = list->rootIndex();
      for (int r = 0; r < list->model()->rowCount(root); ++r) {
        const QModelIndex i = list->model()->index(r, 0, root);
        if (i.data().toString().toStdString() == Name) found = i;
      }
      return found.isValid();
    };
    if (Wait)
      Until(look);
    else
      look();
    if (!found.isValid()) return {};
    list->scrollTo(found);
    Settle(4);
    return list->viewport()->mapToGlobal(list->visualRect(found).center());
  }
  static void Click(QPoint P, const std::string& Modifier = "")
  {
    std::string c = "xdotool mousemove " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " ";
    if (!Modifier.empty()) c += "keydown " + Modifier + " ";
    c += "click 1";
    if (!Modifier.empty()) c += " keyup " + Modifier;
    ASSERT_EQ(Shell(c), 0);
    Settle(6);
  }

  std::string Dir;
};

TEST_F(FileDialogsX11, TypedNameAndReturnConfirmsEscapeChangesNothing)
{
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  OnShown([](TFileDialogHost& H) {
    Type(H, "a.png");
    Key("Return");
  });
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.GetFileName(), Dir + "/a.png");
  EXPECT_EQ(d.Files, std::vector<std::string>{Dir + "/a.png"});

  bool shownPreview = false;
  int selections = 0;
  d.OnSelectionChange = [&](TObject*) { ++selections; };
  OnShown([&](TFileDialogHost& H) {
    Click(Cell(H, "b.png"));
    // The pane follows the selection.
    Until([&] { return d.Pane().State().PicLabel1 == "50 x 20 pixel"; });
    shownPreview = d.Pane().State().PicLabel1 == "50 x 20 pixel";
    // The blue image reaches the preview column.
    QWidget* place = H.Window()->findChild<QWidget*>("ViewPlace");
    EXPECT_TRUE(Until([&] {
      const QImage column = ScreenOf(place);
      bool blue = false;
      for (int y = 0; y < column.height() && !blue; y += 2)
        for (int x = 0; x < column.width() && !blue; x += 2)
          blue = column.pixel(x, y) == qRgb(0, 0, 255);
      return blue;
    })) << "the preview shows no blue pixel";
    auto* label = H.Window()->findChild<QLabel*>("PicLabel1");
    EXPECT_TRUE(label != nullptr && label->text() == "50 x 20 pixel")
        << d.Pane().State().PicLabel1 << "|" << H.CurrentPath() << "|" << selections;
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_TRUE(d.Files.empty());
  EXPECT_EQ(d.GetFileName(), Dir + "/a.png");
  EXPECT_TRUE(shownPreview);
}

TEST_F(FileDialogsX11, AVetoKeepsTheDialogOpen)
{
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  int asked = 0;
  d.OnCanClose = [&](TObject*, bool& Can) { Can = ++asked > 1; };
  bool stayed = false;
  OnShown([&](TFileDialogHost& H) {
    Type(H, "a.png");
    Key("Return");
    ASSERT_TRUE(Until([&] { return asked == 1; }));
    Settle(10);
    stayed = H.Window()->isVisible() && d.Shown();
    EXPECT_EQ(d.GetFileName(), Dir + "/a.png"); // the current path, not a kept choice
    Key("Return");
  });
  ASSERT_TRUE(d.Execute());
  EXPECT_TRUE(stayed);
  EXPECT_EQ(asked, 2);
}

TEST_F(FileDialogsX11, HelpButtonCallsTheApplicationsHelpAndThePlacesBarCanGo)
{
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  d.Options |= TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofShowHelp);
  d.HelpContext = 7;
  d.ShowPlacesBar = false;
  std::vector<int32_t> asked;
  IEApplicationHelp = [&](int32_t Context) { asked.push_back(Context); };
  bool sidebarHidden = false;
  OnShown([&](TFileDialogHost& H) {
    auto* help = H.Window()->findChild<QPushButton*>("HelpButton");
    ASSERT_NE(help, nullptr);
    Click(help->mapToGlobal(help->rect().center()));
    Until([&] { return !asked.empty(); });
    auto* side = H.FileDialog()->findChild<QWidget*>("sidebar");
    sidebarHidden = side == nullptr || !side->isVisible();
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  IEApplicationHelp = nullptr;
  EXPECT_EQ(asked, std::vector<int32_t>{7});
  EXPECT_TRUE(sidebarHidden);
}

TEST_F(FileDialogsX11, CtrlClickSelectsSeveralFiles)
{
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  d.Options |= TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofAllowMultiSelect);
  OnShown([](TFileDialogHost& H) {
    Click(Cell(H, "a.png"));
    Click(Cell(H, "b.png"), "ctrl");
    ASSERT_TRUE(Until([&] { return H.FileDialog()->selectedFiles().size() == 2; }));
    Key("Return");
  });
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.Files, (std::vector<std::string>{Dir + "/a.png", Dir + "/b.png"}));
}

// A name typed with its full path may lie in another folder than the one shown: it must come
// back as that file, not as a file of the same name in the shown folder.
TEST_F(FileDialogsX11, SeveralTypedNamesKeepTheirOwnFolders)
{
  const std::string other = Dir + "/other";
  ASSERT_EQ(Shell("mkdir '" + other + "' && convert -size 8x8 xc:red '" + other + "/c.png'"), 0);
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  d.Options |= TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofAllowMultiSelect);
  OnShown([&](TFileDialogHost& H) {
    QLineEdit* e = NameBox(H);
    ASSERT_NE(e, nullptr);
    e->setText(QString::fromStdString("\"a.png\" \"" + other + "/c.png\""));
    ASSERT_TRUE(Until([&] { return H.FileDialog()->selectedFiles().size() == 2; }));
    e->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Until([&] { return e->hasFocus(); }));
    Key("Return");
  });
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.Files, (std::vector<std::string>{Dir + "/a.png", other + "/c.png"}));
}

// "Extension different" compares the typed name with the default extension; without a default
// extension (the all-files entry) there is nothing to differ from.
TEST_F(FileDialogsX11, ExtensionDifferentNeedsADefaultExtension)
{
  struct Case
  {
    int32_t FilterIndex;
    bool Different;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.FilterIndex);
    TOpenVavevOdDialog d(nullptr);
    d.SetInitialDir(Dir);
    d.FilterIndex = c.FilterIndex;
    OnShown([](TFileDialogHost& H) {
      Type(H, "a.png");
      Key("Return");
    });
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.GetFileName(), Dir + "/a.png");
    EXPECT_EQ((d.Options & TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofExtensionDifferent)) != 0,
              c.Different);
  }
}

// Without a title of the caller's the window says what it is for, as any file dialog does.
TEST_F(FileDialogsX11, AnEmptyTitleNamesTheDialogsTask)
{
  for (const bool save : {false, true}) {
    std::unique_ptr<TOpenVavevOdDialog> d(save ? new TSaveVavevOdDialog(nullptr)
                                               : new TOpenVavevOdDialog(nullptr));
    d->MsgLanguage = msEnglish;
    d->SetInitialDir(Dir);
    std::string title;
    OnShown([&](TFileDialogHost& H) {
      title = H.Window()->windowTitle().toStdString();
      Key("Escape");
    });
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(title, save ? "Save As" : "Open");
    d->Title = "Pick";
    OnShown([&](TFileDialogHost& H) {
      title = H.Window()->windowTitle().toStdString();
      Key("Escape");
    });
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(title, "Pick");
  }
}

// A page chosen among a multi-page file's thumbnails is the one the component opens.
TEST_F(FileDialogsX11, APageChosenInTheThumbnailsIsOpened)
{
  if (const char* p = TestMissingProgram({"tiffcp"})) GTEST_SKIP() << p << " is not installed";
  ASSERT_EQ(Shell("cd '" + Dir +
                  "' && for c in red green blue; do convert -size 40x30 xc:$c p-$c.tif; done && "
                  "tiffcp p-red.tif p-green.tif p-blue.tif pages.tif"),
            0);
  TVavevOdIO io(nullptr);
  // The thumbnails decode in their paint and the pane shows the decoding's progress: a repaint
  // then would nest a paint pass in the running one, which the toolkit refuses with warnings.
  static std::vector<std::string> refused;
  refused.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& M) {
        if (M.contains("paintEngine") || M.contains("Painter not active")) refused.push_back(M.toStdString());
      });
  OnShown([&](TFileDialogHost& H) {
    Click(Cell(H, "pages.tif"));
    QWidget* place = H.Window()->findChild<QWidget*>("ViewPlace");
    ASSERT_NE(place, nullptr);
    // The first thumbnail, then two to the right with the keys.
    Click(place->mapToGlobal(QPoint(40, 40)));
    Key("Right");
    Key("Right");
    Settle(10);
    auto* open = H.Window()->findChild<QDialogButtonBox*>();
    ASSERT_NE(open, nullptr);
    QPushButton* ok = open->button(QDialogButtonBox::Open);
    ASSERT_NE(ok, nullptr);
    Click(ok->mapToGlobal(ok->rect().center()));
  });
  EXPECT_EQ(io.ExecuteOpenDialog(Dir, "", false, 1, ""), Dir + "/pages.tif");
  qInstallMessageHandler(previous);
  EXPECT_EQ(io.Params()->TIFF_IMAGEINDEX, 2);
  EXPECT_TRUE(refused.empty()) << refused.size() << " painting warnings, the first: " << refused.front();
}

TEST_F(FileDialogsX11, UpperCaseNamesAreListedUnderTheirTypeAndTheMainWindowIsBlocked)
{
  TCustomControl main(nullptr);
  main.SetBounds(0, 0, 300, 200);
  int clicks = 0;
  main.OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++clicks; };
  main.Show();
  main.Widget()->show();
  Settle(20);
  TOpenVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  const std::vector<std::string> filters = TOpenVavevOdDialog::QtNameFilters(d.BuildStrFilter());
  int jpeg = -1;
  for (size_t i = 0; i < filters.size(); ++i)
    if (jpeg < 0 && filters[i].find("*.jpg") != std::string::npos && i > 1) jpeg = int(i);
  ASSERT_GE(jpeg, 0);
  bool listed = false, pngHidden = false;
  OnShown([&](TFileDialogHost& H) {
    H.FileDialog()->selectNameFilter(QString::fromStdString(filters[size_t(jpeg)]));
    listed = !Cell(H, "PHOTO.JPG").isNull();
    Settle(10);
    pngHidden = Cell(H, "a.png", false).isNull();
    // The main window under the modal dialog takes no click.
    const QPoint p = main.Widget()->mapToGlobal(QPoint(20, 20));
    if (!H.Window()->frameGeometry().contains(p)) Click(p);
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_TRUE(listed);
  EXPECT_TRUE(pngHidden);
  EXPECT_EQ(clicks, 0);
}

TEST_F(FileDialogsX11, SaveNameBoxAndAdvancedButtonFollowTypeAndName)
{
  TVavevOdIO io(nullptr);
  TSaveVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  d.SetAttachedVavevOdIO(&io);
  std::string afterType;
  bool png = false, tiff = false;
  OnShown([&](TFileDialogHost& H) {
    Type(H, "my.holiday.jpg");
    auto* combo = H.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    Settle(4);
    Key("Down");
    ASSERT_TRUE(Until([&] { return NameBox(H)->text() != "my.holiday.jpg"; }));
    afterType = NameBox(H)->text().toStdString();
    auto* advanced = H.Window()->findChild<QPushButton*>("AdvancedButton");
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->isVisible());
    // The file list is the static rectangle; the preview column lies right of it.
    TRect r;
    d.GetStaticRect(r);
    EXPECT_EQ(r.Width(), H.FileDialog()->width());
    EXPECT_LE(r.Right, H.Window()->findChild<QWidget*>("PicturePanel")->x());
    // The watch timer makes the attached parameters' type follow the typed name.
    Type(H, "picture.png");
    png = Until([&] { return io.Params()->FILETYPE == ioPNG && advanced->isEnabled(); });
    Type(H, "picture.TIF");
    tiff = Until([&] { return io.Params()->FILETYPE == ioTIFF && advanced->isEnabled(); });
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  const std::string second =
      TOpenVavevOdDialog::FirstExtension(TOpenVavevOdDialog::FilterPatterns(d.Filter, 2));
  EXPECT_EQ(afterType, "my.holiday" + second); // the last extension only
  EXPECT_TRUE(png);
  EXPECT_TRUE(tiff);
}

// A type chosen in the real save dialog's list gives the name the type's extension by the same
// rule as the unit rows: the leading dot of a hidden name is no extension (the toolkit's own
// handler took all of ".hidden" for one first, and the name became ".gif.gif").
TEST_F(FileDialogsX11, SaveTypeChangeKeepsAHiddenNameWhole)
{
  TSaveVavevOdDialog d(nullptr);
  d.SetInitialDir(Dir);
  const struct
  {
    const char* Typed;
    const char* Stem;
  } cases[] = {{".hidden", ".hidden"},
               {"a.b/.hidden", "a.b/.hidden"},
               {".hidden.jpg", ".hidden"},
               {"my.holiday.jpg", "my.holiday"}};
  std::string wrong;
  OnShown([&](TFileDialogHost& H) {
    auto* combo = H.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(combo, nullptr);
    ASSERT_GT(combo->count(), 1);
    for (const auto& c : cases) {
      Type(H, c.Typed);
      combo->setFocus();
      Settle(4);
      Key(combo->currentIndex() + 1 < combo->count() ? "Down" : "Up");
      ASSERT_TRUE(Until([&] { return NameBox(H)->text() != c.Typed; })) << c.Typed;
      Settle(4);
      const std::string want = c.Stem + TOpenVavevOdDialog::FirstExtension(TOpenVavevOdDialog::FilterPatterns(
                                            d.Filter, combo->currentIndex() + 1));
      const std::string got = NameBox(H)->text().toStdString();
      if (got != want) wrong += std::string(c.Typed) + " became " + got + ", not " + want + "; ";
    }
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(wrong, "");
}

TEST_F(FileDialogsX11, SaveThroughTheAdvancedSettings)
{
  if (!TestProgramOnPath("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  TVavevOdView view(nullptr);
  TIEBitmap* b = view.GetIEBitmap();
  b->Allocate(64, 48, ie24RGB);
  b->Fill(128);
  TVavevOdIO* io = view.GetVavevOdIO();
  // The parameters dialog's answer: quality 30 and OK.
  int previews = 0;
  io->OnDoPreviews = [&](TObject* Sender, bool& Handled) {
    ++previews;
    ASSERT_EQ(Sender, io);
    io->Params()->JPEG_QUALITY = 30;
    Handled = true;
  };
  OnShown([](TFileDialogHost& H) {
    Type(H, "out.jpg");
    auto* advanced = H.Window()->findChild<QPushButton*>("AdvancedButton");
    ASSERT_TRUE(Until([&] { return advanced->isEnabled(); }));
    Click(advanced->mapToGlobal(advanced->rect().center()));
    Key("Return");
  });
  const std::string name = io->ExecuteSaveDialog(Dir, "", false, 1, "");
  ASSERT_EQ(name, Dir + "/out.jpg");
  EXPECT_EQ(previews, 1);
  io->SaveToFile(name);
  EXPECT_EQ(TestCommandOutput("identify -format '%Q' '" + name + "'"), "30");
}

} // namespace

namespace {

// The texts of a shown window that do not fit: a label, button or check box narrower than its
// text, our zoom list narrower than an item, a control outside its window, a caption wider than
// the title bar. Each named by control and text.
std::vector<std::string> CutTexts(QWidget* Window)
{
  std::vector<std::string> cut;
  const QRect inside = Window->rect();
  auto check = [&](QWidget* w, const QString& Text, int Needed) {
    if (!w->isVisibleTo(Window) || Text.isEmpty()) return;
    const QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
    if (Needed > w->width())
      cut.push_back(name.toStdString() + " \"" + Text.toStdString() + "\" needs " + std::to_string(Needed) +
                    " pixels, has " + std::to_string(w->width()));
    const QRect r(w->mapTo(Window, QPoint(0, 0)), w->size());
    if (!inside.contains(r))
      cut.push_back(name.toStdString() + " \"" + Text.toStdString() + "\" leaves the window");
  };
  for (QLabel* l : Window->findChildren<QLabel*>())
    if (l->pixmap().isNull() && !l->wordWrap()) check(l, l->text(), l->sizeHint().width());
  for (QAbstractButton* b : Window->findChildren<QAbstractButton*>())
    if (!b->text().isEmpty()) check(b, b->text(), b->sizeHint().width());
  if (auto* zoom = Window->findChild<QComboBox*>("ZoomCombo"))
    for (int i = 0; i < zoom->count(); ++i)
      check(zoom, zoom->itemText(i), zoom->fontMetrics().horizontalAdvance(zoom->itemText(i)) + 24);
  // Every combo's items in its open list (the closed box may elide the one it shows).
  for (QComboBox* combo : Window->findChildren<QComboBox*>()) {
    if (!combo->isVisibleTo(Window) || combo->count() == 0) continue;
    combo->showPopup();
    Settle(2);
    const int room = combo->view()->viewport()->width();
    for (int i = 0; i < combo->count(); ++i) {
      const QString text = combo->itemText(i);
      const int needed = combo->view()->fontMetrics().horizontalAdvance(text) +
                         (combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4);
      if (needed > room)
        cut.push_back(combo->objectName().toStdString() + " item \"" + text.toStdString() + "\" needs " +
                      std::to_string(needed) + " pixels, its list has " + std::to_string(room));
    }
    combo->hidePopup();
    Settle(2);
  }
  const int caption =
      QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(Window->windowTitle());
  if (caption > Window->width() - 100)
    cut.push_back("caption \"" + Window->windowTitle().toStdString() + "\" is wider than the title bar");
  return cut;
}

// Qt's English words left in a window of another language: in its labels, buttons and hints,
// in the file list's column titles and in its type column (a folder's type was "Folder" in
// every language but German). Each named with where it stands.
std::vector<std::string> EnglishLeft(QWidget* Window)
{
  static const std::set<QString> english = {"Look in:",
                                            "File name:",
                                            "Files of type:",
                                            "Open",
                                            "Save",
                                            "Cancel",
                                            "Back",
                                            "Forward",
                                            "Parent Directory",
                                            "Create New Folder",
                                            "List View",
                                            "Detail View",
                                            "Name",
                                            "Size",
                                            "Type",
                                            "Date Modified",
                                            "Folder",
                                            "Help",
                                            "Go back",
                                            "Go forward",
                                            "Computer",
                                            "My Computer",
                                            "Recent Places",
                                            "Create a New Folder",
                                            "Go to the parent directory",
                                            "Change to list view mode",
                                            "Change to detail view mode",
                                            "List of places and bookmarks"};
  std::vector<std::string> left;
  auto look = [&](const QString& Text, const std::string& Where) {
    QString t = Text;
    t.remove('&');
    if (english.count(t) != 0 || t.endsWith(" File")) left.push_back(Where + " \"" + t.toStdString() + "\"");
  };
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(Window)) continue;
    const std::string name =
        w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
    look(w->toolTip(), name + " hint");
    if (auto* l = qobject_cast<QLabel*>(w)) look(l->text(), name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) look(b->text(), name);
  }
  if (auto* tree = Window->findChild<QTreeView*>("treeView")) {
    QAbstractItemModel* m = tree->model();
    for (int c = 0; c < m->columnCount(tree->rootIndex()); ++c) {
      look(m->headerData(c, Qt::Horizontal).toString(), "column title");
      for (int r = 0; r < m->rowCount(tree->rootIndex()); ++r)
        look(m->index(r, c, tree->rootIndex()).data().toString(), "file list");
    }
  }
  return left;
}

// Whether the file list has entries and each has its type.
bool FileListTyped(QFileDialog* Dialog)
{
  auto* tree = Dialog->findChild<QTreeView*>("treeView");
  QAbstractItemModel* m = tree != nullptr ? tree->model() : nullptr;
  if (m == nullptr || m->rowCount(tree->rootIndex()) == 0) return false;
  for (int r = 0; r < m->rowCount(tree->rootIndex()); ++r)
    if (m->index(r, 2, tree->rootIndex()).data().toString().isEmpty()) return false;
  return true;
}

// The detail view's cells and column titles cut by their column (a date or a type elided).
std::vector<std::string> CutColumns(QWidget* Window)
{
  std::vector<std::string> cut;
  auto* tree = Window->findChild<QTreeView*>("treeView");
  if (tree == nullptr || !tree->isVisible()) return {"the detail view is not shown"};
  QAbstractItemModel* m = tree->model();
  QHeaderView* header = tree->header();
  const QModelIndex root = tree->rootIndex();
  for (int c = 0; c < m->columnCount(root); ++c) {
    if (header->isSectionHidden(c)) continue;
    const int room = header->sectionSize(c);
    const QString title = m->headerData(c, Qt::Horizontal).toString();
    if (header->sectionSizeHint(c) > room)
      cut.push_back("column title \"" + title.toStdString() + "\" is cut");
    for (int r = 0; r < m->rowCount(root); ++r) {
      const QModelIndex i = m->index(r, c, root);
      if (tree->sizeHintForIndex(i).width() > room)
        cut.push_back(title.toStdString() + " \"" + i.data().toString().toStdString() + "\" is cut");
    }
  }
  return cut;
}

} // namespace

TEST_F(FileDialogsX11, BothDialogsInEveryLanguageFitTheirTexts)
{
  if (!TestProgramOnPath("montage")) GTEST_SKIP() << "ImageMagick's montage is not installed";
  const std::string shots = Dir + "/shots";
  fs::create_directory(shots);
  struct Lang
  {
    TMsgLanguage Id;
    const char* Name;
  } langs[] = {{msEnglish, "English"},
               {msItalian, "Italian"},
               {msGerman, "German"},
               {msSpanish, "Spanish"},
               {msFrench, "French"},
               {msPortuguese, "Portuguese"},
               {msGreek, "Greek"},
               {msRussian, "Russian"},
               {msDutch, "Dutch"},
               {msSwedish, "Swedish"},
               {msPolish, "Polish"},
               {msJapanese, "Japanese"},
               {msCzech, "Czech"},
               {msFinnish, "Finnish"},
               {msFarsi, "Farsi"},
               {msChinese, "Chinese"},
               {msChineseTraditional, "ChineseTraditional"}};
  TVavevOdIO io(nullptr);
  // A folder among the files, so the type column names one.
  fs::create_directory(Dir + "/Holiday pictures");
  int n = 0;
  for (const Lang& l : langs) {
    for (int save = 0; save < 2; ++save) {
      std::unique_ptr<TOpenVavevOdDialog> d = save ? std::make_unique<TSaveVavevOdDialog>(nullptr)
                                                   : std::make_unique<TOpenVavevOdDialog>(nullptr);
      // Attaching takes the component's language: the dialog's own is set after.
      if (save) static_cast<TSaveVavevOdDialog*>(d.get())->SetAttachedVavevOdIO(&io);
      d->MsgLanguage = l.Id;
      d->Title = std::string(save ? "Save" : "Open") + " - " + l.Name;
      d->SetInitialDir(Dir);
      d->SetFileName(Dir + "/PHOTO.JPG");
      const std::string file = shots + "/" + std::to_string(n++) + ".png";
      FileDialogHostHook = [&](TFileDialogHost& H) {
        QDialog* w = H.Window();
        QTimer::singleShot(30000, w, [w] { w->reject(); });
        Until([&] { return w->isVisible() && !d->Pane().State().PicLabel1.empty(); });
        // Every entry's type is in (Qt's reader thread names the folders' in its own time).
        Until([&] { return FileListTyped(H.FileDialog()); });
        Settle(2);
        EXPECT_FALSE(d->Pane().State().PicLabel1.empty()) << l.Name;
        for (const std::string& c : CutTexts(w))
          ADD_FAILURE() << l.Name << (save ? " save" : " open") << " dialog: " << c;
        // The same word in both languages is no English left.
        const std::set<std::string> alike = {"German column title \"Name\"", "French column title \"Type\"",
                                             "Dutch column title \"Type\""};
        if (l.Id != msEnglish)
          for (const std::string& e : EnglishLeft(w))
            if (alike.count(std::string(l.Name) + " " + e) == 0)
              ADD_FAILURE() << l.Name << (save ? " save" : " open") << " dialog shows English: " << e;
        // The detail view, as a user switches to it, with its columns as wide as they need.
        H.FileDialog()->setViewMode(QFileDialog::Detail);
        // The columns are fitted once the view has been shown and laid out (the fitting runs
        // from the message loop just after the view shows).
        Settle(2);
        std::vector<std::string> columns;
        TestWaitUntil([&] { return (columns = CutColumns(w)).empty(); }, [] { Settle(1); }, 3000);
        for (const std::string& c : columns)
          ADD_FAILURE() << l.Name << (save ? " save" : " open") << " dialog: " << c;
        ScreenOf(w).save(QString::fromStdString(file));
        w->reject();
      };
      EXPECT_FALSE(d->Execute());
      EXPECT_TRUE(fs::exists(file)) << l.Name;
    }
  }
  // One contact sheet of all of them, beside the test's working folder.
  const std::string sheet = fs::absolute("dialogs_files_screens.png").string();
  std::string cmd = "montage -tile 6x -geometry +4+4";
  for (int i = 0; i < n; ++i)
    cmd += " '" + shots + "/" + std::to_string(i) + ".png'";
  EXPECT_EQ(Shell(cmd + " '" + sheet + "'"), 0);
  EXPECT_TRUE(fs::exists(sheet));
  RecordProperty("contact_sheet", sheet);
}

// The file list speaks the dialog's language, not the desktop's: a Russian dialog writes the
// sizes, dates and type names as Russian does, and its places list shows "Компьютер" whole.
TEST_F(FileDialogsX11, TheFileListAndPlacesSpeakTheDialogsLanguage)
{
  const QLocale russian("ru");
  ASSERT_NE(QLocale().language(), QLocale::Russian);
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msRussian;
  d.SetInitialDir(Dir);
  std::vector<std::string> wrong, cut;
  OnShown([&](TFileDialogHost& H) {
    H.FileDialog()->setViewMode(QFileDialog::Detail);
    Settle(10);
    auto* tree = H.FileDialog()->findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    QAbstractItemModel* m = tree->model();
    const QModelIndex root = tree->rootIndex();
    ASSERT_TRUE(Until([&] { return m->rowCount(root) >= 4; }));
    for (int r = 0; r < m->rowCount(root); ++r) {
      const QFileInfo info(QString::fromStdString(Dir) + "/" + m->index(r, 0, root).data().toString());
      const auto expect = [&](int Column, const QString& Want) {
        const QString shown = m->index(r, Column, root).data().toString();
        if (shown != Want)
          wrong.push_back(info.fileName().toStdString() + ": \"" + shown.toStdString() + "\", not \"" +
                          Want.toStdString() + "\"");
      };
      expect(1, russian.formattedDataSize(info.size()));
      expect(3, russian.toString(info.lastModified(), QLocale::ShortFormat));
      if (info.suffix() == "png") expect(2, "Изображение PNG");
    }
    auto* side = H.FileDialog()->findChild<QListView*>("sidebar");
    ASSERT_NE(side, nullptr);
    bool computer = false;
    for (int r = 0; r < side->model()->rowCount(); ++r) {
      const QModelIndex i = side->model()->index(r, 0);
      computer = computer || i.data().toString() == "Компьютер";
      if (side->sizeHintForIndex(i).width() > side->viewport()->width())
        cut.push_back(i.data().toString().toStdString());
    }
    EXPECT_TRUE(computer);
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(cut, std::vector<std::string>{});
  // The desktop's own language is back once the dialog is gone.
  EXPECT_NE(QLocale().language(), QLocale::Russian);
}

// The dialog's language stays its own: while a Russian dialog is open, the program's default
// locale (which Qt's file-information thread and every other window read) stays the program's.
TEST_F(FileDialogsX11, TheProgramsLocaleStaysItsOwnWhileTheDialogIsOpen)
{
  const QString program = QLocale().name();
  ASSERT_NE(QLocale().language(), QLocale::Russian);
  QWidget other;
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msRussian;
  d.SetInitialDir(Dir);
  QString during, otherWindow, otherThread, dialog;
  OnShown([&](TFileDialogHost& H) {
    during = QLocale().name();
    otherWindow = other.locale().name();
    std::thread([&] { otherThread = QLocale().name(); }).join();
    dialog = H.FileDialog()->locale().name();
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(during.toStdString(), program.toStdString());
  EXPECT_EQ(otherWindow.toStdString(), program.toStdString());
  EXPECT_EQ(otherThread.toStdString(), program.toStdString());
  EXPECT_EQ(dialog.toStdString(), "ru_RU");
}

// The plain open and save dialogs show each filter as the program words it: its description
// alone, which often names the patterns already ("All Supported Files (*.wav;*.mp3)" had the
// patterns a second time after it).
TEST_F(FileDialogsX11, ThePlainDialogsShowEachFilterAsItsDescription)
{
  const std::string filter = "Sounds (*.wav;*.mp3)|*.wav;*.mp3|WAV Files|*.wav";
  TOpenDialog open(nullptr);
  TSaveDialog save(nullptr);
  open.SetFilter(filter);
  save.SetFilter(filter);
  for (TOpenDialog* d : {static_cast<TOpenDialog*>(&open), static_cast<TOpenDialog*>(&save)}) {
    d->SetInitialDir(Dir);
    std::vector<std::string> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* w = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (w == nullptr || !w->isVisible()) return;
      if (auto* types = w->findChild<QComboBox*>("fileTypeCombo"))
        for (int i = 0; i < types->count(); ++i)
          shown.push_back(types->itemText(i).toStdString());
      w->reject();
    });
    poll.start(50);
    QTimer::singleShot(30000, &poll, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(shown, std::vector<std::string>({"Sounds (*.wav;*.mp3)", "WAV Files"}));
  }
}

// A dialog of another language leaves the rest of the program in its own: while a Farsi dialog
// is open in a German program, another window's Qt buttons, Qt's words for it and the layout
// direction stay German and left-to-right, and the dialog's own buttons and column titles are
// Farsi.
TEST_F(FileDialogsX11, OtherWindowsKeepTheProgramsLanguageWhileTheDialogSpeaksItsOwn)
{
  if (!SetToolkitLanguage("de_DE")) GTEST_SKIP() << "Qt's German catalog is not installed";
  struct TRestore
  {
    ~TRestore() { SetToolkitLanguage(""); }
  } restore;
  Settle(2);
  QDialog other;
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &other);
  other.show();
  Settle(2);
  const QString cancel = buttons->button(QDialogButtonBox::Cancel)->text();
  ASSERT_EQ(cancel.toStdString(), QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString());
  ASSERT_NE(cancel.toStdString(), "Cancel");
  const std::unique_ptr<QTranslator> farsi = MakeToolkitTranslator("fa");
  ASSERT_NE(farsi, nullptr);
  TOpenVavevOdDialog d(nullptr);
  d.MsgLanguage = msFarsi;
  d.SetInitialDir(Dir);
  QString otherCancel, qtCancel, dialogCancel, dialogTitle;
  Qt::LayoutDirection direction = Qt::LeftToRight, otherDirection = Qt::LeftToRight;
  OnShown([&](TFileDialogHost& H) {
    H.FileDialog()->setViewMode(QFileDialog::Detail);
    // Whatever the dialog set off in the other windows has arrived.
    Settle(10);
    otherCancel = buttons->button(QDialogButtonBox::Cancel)->text();
    qtCancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    direction = QGuiApplication::layoutDirection();
    otherDirection = other.layoutDirection();
    if (auto* box = H.FileDialog()->findChild<QDialogButtonBox*>("buttonBox"))
      dialogCancel = box->button(QDialogButtonBox::Cancel)->text();
    if (auto* tree = H.FileDialog()->findChild<QTreeView*>("treeView"))
      dialogTitle = tree->model()->headerData(0, Qt::Horizontal).toString();
    Key("Escape");
  });
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(otherCancel.toStdString(), cancel.toStdString());
  EXPECT_EQ(qtCancel.toStdString(), cancel.toStdString());
  EXPECT_EQ(direction, Qt::LeftToRight);
  EXPECT_EQ(otherDirection, Qt::LeftToRight);
  EXPECT_EQ(dialogCancel.toStdString(), farsi->translate("QPlatformTheme", "Cancel").toStdString());
  EXPECT_EQ(dialogTitle.toStdString(), farsi->translate("QFileSystemModel", "Name").toStdString());
  EXPECT_NE(dialogCancel.toStdString(), cancel.toStdString());
  // And after it.
  EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), cancel.toStdString());
}

// Saving over a file asks first, in the dialog's language, Yes and No too: No keeps the dialog
// open, Yes saves over it.
TEST_F(FileDialogsX11, TheReplaceQuestionSpeaksTheDialogsLanguage)
{
  const std::unique_ptr<QTranslator> german = MakeToolkitTranslator("de");
  ASSERT_NE(german, nullptr);
  TVavevOdIO io(nullptr);
  TSaveVavevOdDialog d(nullptr);
  d.SetAttachedVavevOdIO(&io);
  d.MsgLanguage = msGerman;
  d.Options |= TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofOverwritePrompt);
  d.SetInitialDir(Dir);
  std::vector<QStringList> asked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    asked.push_back(
        {box->text(), box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()});
    box->button(asked.size() == 1 ? QMessageBox::No : QMessageBox::Yes)->click();
  });
  answer.start(50);
  bool openAfterNo = false;
  OnShown([&](TFileDialogHost& H) {
    Type(H, "a.png");
    Key("Return");
    ASSERT_TRUE(Until([&] { return asked.size() == 1; }));
    Settle(4);
    openAfterNo = H.Window() != nullptr && H.Window()->isVisible();
    Key("Return");
    Until([&] { return asked.size() == 2; });
  });
  EXPECT_TRUE(d.Execute());
  EXPECT_TRUE(openAfterNo);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0][0].toStdString(),
            german->translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                .arg("a.png")
                .toStdString());
  EXPECT_EQ(asked[0][1].toStdString(), german->translate("QPlatformTheme", "&Yes").toStdString());
  EXPECT_EQ(asked[0][2].toStdString(), german->translate("QPlatformTheme", "&No").toStdString());
  EXPECT_NE(asked[0][1].toStdString(), "&Yes");
  EXPECT_EQ(d.GetFileName(), Dir + "/a.png");
}

// The whole dialog follows its language's direction: a Farsi dialog lays out every control
// right to left, the toolkit's list and buttons and the pane alike, in a program that is not
// Farsi; an English one left to right. The pictures are no text and keep theirs.
TEST_F(FileDialogsX11, TheWholeDialogFollowsItsLanguagesDirection)
{
  for (TMsgLanguage lang : {msFarsi, msEnglish}) {
    TOpenVavevOdDialog d(nullptr);
    d.MsgLanguage = lang;
    d.SetInitialDir(Dir);
    const Qt::LayoutDirection want = lang == msFarsi ? Qt::RightToLeft : Qt::LeftToRight;
    std::string wrong;
    int looked = 0;
    OnShown([&](TFileDialogHost& H) {
      Settle(4);
      QWidget* place = H.Window()->findChild<QWidget*>("ViewPlace");
      for (QWidget* w : H.Window()->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != H.Window()) continue;
        const bool picture = place && (w == place || place->isAncestorOf(w));
        ++looked;
        if (w->layoutDirection() != (picture ? Qt::LeftToRight : want))
          wrong += w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + "; ";
      }
      if (H.Window()->layoutDirection() != want) wrong += "the window; ";
      // Right to left, the style's icons ran into the buttons' first letters: words alone.
      if (auto* box = H.FileDialog()->findChild<QDialogButtonBox*>("buttonBox"))
        for (QAbstractButton* b : box->buttons())
          if (lang == msFarsi && !b->icon().isNull()) wrong += "an icon on " + b->text().toStdString() + "; ";
      Key("Escape");
    });
    EXPECT_FALSE(d.Execute());
    EXPECT_GT(looked, 20);
    EXPECT_EQ(wrong, "") << int(lang);
  }
}

// Right to left the places list stands at the dialog's right edge and shows whole: its outer
// edge inside the dialog and every place inside the list's visible area, in the open and the
// save dialog.
TEST_F(FileDialogsX11, ThePlacesListIsWholeRightToLeft)
{
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "open");
    std::unique_ptr<TOpenVavevOdDialog> d =
        save ? std::make_unique<TSaveVavevOdDialog>(nullptr) : std::make_unique<TOpenVavevOdDialog>(nullptr);
    d->MsgLanguage = msFarsi;
    d->SetInitialDir(Dir);
    std::string faults;
    OnShown([&](TFileDialogHost& H) {
      Settle(10);
      if (const char* shot = std::getenv("IE_DIALOG_SHOTS"))
        Shell(std::string("import -window root '") + shot + "/places-rtl-" + (save ? "save" : "open") +
              ".png'");
      auto* side = H.FileDialog()->findChild<QListView*>("sidebar");
      ASSERT_TRUE(side != nullptr && side->isVisible());
      QWidget* w = H.Window();
      const QRect list(side->mapTo(w, QPoint(0, 0)), side->size());
      // What of it shows: the part inside every widget it lies in.
      QRect shown = list;
      for (QWidget* p = side->parentWidget(); p != nullptr && p != w; p = p->parentWidget())
        shown &= QRect(p->mapTo(w, QPoint(0, 0)), p->size());
      shown &= w->rect();
      const QRect view(side->viewport()->mapTo(w, QPoint(0, 0)), side->viewport()->size());
      const auto where = [](const QRect& R) {
        return std::to_string(R.left()) + ".." + std::to_string(R.right());
      };
      if (shown != list || list.left() < w->width() / 2)
        faults += "the list spans " + where(list) + ", shows " + where(shown) + " of a window 0.." +
                  std::to_string(w->width() - 1) + "; ";
      for (int r = 0; r < side->model()->rowCount(); ++r) {
        const QModelIndex i = side->model()->index(r, 0);
        const QRect item(side->viewport()->mapTo(w, side->visualRect(i).topLeft()),
                         side->visualRect(i).size());
        if (item.left() < view.left() || item.right() > view.right())
          faults += i.data().toString().toStdString() + " spans " + where(item) + " of " + where(view) + "; ";
      }
      Key("Escape");
    });
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(faults, "");
  }
}
