/*
 * Asks the user for a video compressor in a modal list and hands back the tag of the chosen row. A
 * hook, when set, answers in place of everything else, so it is called even for an empty list;
 * after it, an empty list or a platform without a screen counts as a refusal. The dialog path
 * writes FourCC only on acceptance.
 */
#include "platform/ui/avidialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QVBoxLayout>

#include "platform/ui/application.h"

std::function<bool(const std::vector<std::pair<std::string, std::string>>&, std::string&)>
    AVICompressorDialogHook;

bool IEShowAVICompressorDialog(const std::vector<std::pair<std::string, std::string>>& Compressors,
                               std::string& FourCC)
{
  if (AVICompressorDialogHook) {
    return AVICompressorDialogHook(Compressors, FourCC);
  }
  if (Compressors.empty()) {
    return false;
  }
  EnsureApplication();
  // Without a screen (offscreen, minimal) nobody could answer: the dialog is not shown.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
      QGuiApplication::platformName() == QLatin1String("minimal"))
    return false;
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Video Compression"));
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* list = new QListWidget(&dialog);
  for (const auto& [tag, encoder] : Compressors) {
    list->addItem(QString::fromStdString(tag + "  (" + encoder + ")"));
  }
  list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) {
    return false;
  }
  // Rows were added in the order of Compressors, so the row number indexes it directly; the test
  // above has ruled out -1, which Qt gives for no current row.
  FourCC = Compressors[size_t(list->currentRow())].first;
  return true;
}
