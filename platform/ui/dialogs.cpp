#include "platform/ui/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <cmath>
#include <cstdio>

#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/filedialoghost.h"
#include "platform/ui/forms.h"

std::function<bool(TOpenDialog*)> OpenDialogHook;
std::function<bool(TSaveDialog*)> SaveDialogHook;
std::function<bool(TColorDialog*)> ColorDialogHook;
std::function<bool(TFontDialog*)> FontDialogHook;
std::function<void(const std::string&)> ShowMessageHook;

namespace {
// The offscreen and minimal platforms show nothing, so a modal loop there would never end.
bool NobodyCanAnswer()
{
  EnsureApplication();
  QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

QString Q(const std::string& S)
{
  return QString::fromStdString(S);
}

// The window a common dialog belongs to, which the window manager keeps it above: the modal
// dialog that opened it, else the shown main form. Without one it is stacked as the
// application's loose window, under a window that stays on top (the Options dialog hid its own
// colour dialog; the ringing clock covered the report of its sound).
QWidget* DialogOwner()
{
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  TForm* main = MainForm();
  return main && main->Showing() ? main->Widget() : nullptr;
}

// Qt centres a dialog over its owner from its own record of the owner's place, which can be
// stale for the frameless clock (the box landed in the screen's corner): a dialog of a window
// that is not a modal dialog is centred on the screen instead.
void Place(QDialog& D)
{
  QWidget* owner = D.parentWidget();
  if (!owner || owner == QApplication::activeModalWidget()) return;
  D.adjustSize();
  const QRect area = owner->screen()->availableGeometry();
  D.move(area.x() + (area.width() - D.width()) / 2, area.y() + (area.height() - D.height()) / 2);
}
// A filter shows as its description alone, as the program words it: Qt would add the patterns
// after it, and descriptions often name them already ("Sounds (*.wav;*.mp3) (*.wav *.mp3)").
// The file list's columns fit what they show.
void ShowFiltersAsWorded(QFileDialog& D)
{
  D.setOption(QFileDialog::HideNameFilterDetails);
  KeepFileListColumnsFitted(&D);
}
} // namespace

std::string QtFileFilter(const std::string& Filter)
{
  QStringList parts = Q(Filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns)
      p = p.trimmed();
    // Qt reads the patterns from the last parentheses of each entry.
    out << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return out.join(";;").toStdString();
}

bool TOpenDialog::Execute()
{
  if (OpenDialogHook) return OpenDialogHook(this);
  if (NobodyCanAnswer()) return false;
  QFileDialog dlg(DialogOwner());
  ShowFiltersAsWorded(dlg);
  dlg.setNameFilter(Q(QtFileFilter(FFilter)));
  dlg.setFileMode((FOptions & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setSizeGripEnabled(FOptions & ofEnableSizing);
  if (!FTitle.empty()) dlg.setWindowTitle(Q(FTitle));
  if (!FDefaultExt.empty()) dlg.setDefaultSuffix(Q(FDefaultExt));
  QFileInfo initial(Q(FInitialDir));
  if (!FInitialDir.empty()) dlg.setDirectory(initial.isDir() ? initial.filePath() : initial.path());
  if (!FFileName.empty())
    dlg.selectFile(Q(FFileName));
  else if (initial.isFile())
    dlg.selectFile(initial.fileName());
  Place(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  FFileName = dlg.selectedFiles().first().toStdString();
  return true;
}

bool TSaveDialog::Execute()
{
  if (SaveDialogHook) return SaveDialogHook(this);
  if (NobodyCanAnswer()) return false;
  QFileDialog dlg(DialogOwner());
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  ShowFiltersAsWorded(dlg);
  dlg.setOption(QFileDialog::DontConfirmOverwrite, !(FOptions & ofOverwritePrompt));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  if (!FFilter.empty()) dlg.setNameFilter(Q(QtFileFilter(FFilter)));
  dlg.setSizeGripEnabled(FOptions & ofEnableSizing);
  if (!FTitle.empty()) dlg.setWindowTitle(Q(FTitle));
  if (!FDefaultExt.empty()) dlg.setDefaultSuffix(Q(FDefaultExt));
  QFileInfo initial(Q(FInitialDir));
  if (!FInitialDir.empty()) dlg.setDirectory(initial.isDir() ? initial.filePath() : initial.path());
  if (!FFileName.empty()) dlg.selectFile(Q(FFileName));
  Place(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  FFileName = dlg.selectedFiles().first().toStdString();
  return true;
}

bool TColorDialog::Execute()
{
  if (ColorDialogHook) return ColorDialogHook(this);
  if (NobodyCanAnswer()) return false;
  TColor rgb = ColorToRGB(FColor);
  QColorDialog dlg(QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF), DialogOwner());
  Place(dlg);
  if (dlg.exec() != QDialog::Accepted) return false;
  QColor c = dlg.selectedColor();
  FColor = static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
  return true;
}

TFontDialog::TFontDialog(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {}

TFontDialog::~TFontDialog() = default;

void TFontDialog::SetFont(TFont* Value)
{
  FFont->Assign(Value);
}

bool TFontDialog::Execute()
{
  if (FontDialogHook) return FontDialogHook(this);
  if (NobodyCanAnswer()) return false;
  QFont initial(Q(FFont->Name()));
  initial.setPixelSize(std::max(1, std::abs(FFont->Height())));
  initial.setBold(FFont->Style() & fsBold);
  initial.setItalic(FFont->Style() & fsItalic);
  initial.setUnderline(FFont->Style() & fsUnderline);
  initial.setStrikeOut(FFont->Style() & fsStrikeOut);
  QFontDialog dlg(initial, DialogOwner());
  Place(dlg);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QFont f = dlg.selectedFont();
  FFont->SetName(f.family().toStdString());
  // A height in pixels is a character height: negative, as a LOGFONT's.
  const int px =
      f.pixelSize() > 0 ? f.pixelSize() : int(std::lround(f.pointSizeF() * FFont->PixelsPerInch() / 72.0));
  FFont->SetHeight(-std::max(1, px));
  TFontStyles st = 0;
  if (f.bold()) st |= fsBold;
  if (f.italic()) st |= fsItalic;
  if (f.underline()) st |= fsUnderline;
  if (f.strikeOut()) st |= fsStrikeOut;
  FFont->SetStyle(st);
  return true;
}

void ShowMessage(const std::string& Msg)
{
  ShowMessage(Msg, "", false);
}

void ShowMessage(const std::string& Msg, const std::string& OkText, bool RightToLeft)
{
  if (ShowMessageHook) {
    ShowMessageHook(Msg);
    return;
  }
  if (NobodyCanAnswer()) {
    std::fprintf(stderr, "%s\n", Msg.c_str());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, Q(Application->Title), Q(Msg), QMessageBox::Ok, DialogOwner());
  if (!OkText.empty()) box.button(QMessageBox::Ok)->setText(Q(OkText));
  if (RightToLeft) {
    box.setLayoutDirection(Qt::RightToLeft);
    // The style sets the button's icon against its word's first letter, into which a joined
    // script's strokes run: the word alone.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
  }
  Place(box);
  box.exec();
}

bool NobodyCanAnswerDialogs()
{
  return NobodyCanAnswer();
}
