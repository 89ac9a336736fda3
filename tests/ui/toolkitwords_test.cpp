// Qt's own texts in each language of the library's dialogs: none of the words a file dialog
// shows stays English where the language has a word of its own, and a dialog in English stays
// English over a desktop in another language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/toolkitwords.h"

namespace {
bool CatalogsInstalled()
{
  return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm");
}

// Installs the translator for Locale for the life of the object.
class TInstalled
{
public:
  explicit TInstalled(const std::string& Locale) : FTranslator(MakeToolkitTranslator(Locale))
  {
    if (FTranslator) QCoreApplication::installTranslator(FTranslator.get());
  }
  ~TInstalled()
  {
    if (FTranslator) QCoreApplication::removeTranslator(FTranslator.get());
  }
  bool Installed() const { return FTranslator != nullptr; }

private:
  std::unique_ptr<QTranslator> FTranslator;
};

std::string Tr(const char* Context, const char* Source)
{
  return QCoreApplication::translate(Context, Source).toStdString();
}
} // namespace

TEST(ToolkitWords, EveryDialogLanguageHasTheFileListsWordsAndOurOwn)
{
  EnsureApplication();
  if (!CatalogsInstalled()) GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed";
  // The words the file dialog shows, by the context Qt 6 asks them under.
  const struct
  {
    const char* Context;
    const char* Source;
  } words[] = {
      {"QAbstractFileIconProvider", "Folder"},
      {"QAbstractFileIconProvider", "%1 File"},
      {"QFileSystemModel", "Date Modified"},
      {"QFileSystemModel", "Size"},
      {"QFileDialog", "Look in:"},
      {"QFileDialog", "Files of type:"},
      {"QFileDialog", "Detail View"},
      {"QPlatformTheme", "Cancel"},
      {"QPlatformTheme", "Open"},
      {kToolkitOwnContext, "%1 does not exist.\nCreate it?"},
  };
  for (const char* locale : {"it", "de", "es", "fr", "pt_BR", "el", "ru", "nl", "sv", "pl", "ja", "cs", "fi",
                             "fa", "zh_CN", "zh_TW"}) {
    TInstalled t(locale);
    ASSERT_TRUE(t.Installed()) << locale;
    for (const auto& w : words) {
      const std::string text = Tr(w.Context, w.Source);
      EXPECT_FALSE(text.empty()) << locale << ": " << w.Source;
      EXPECT_NE(text, w.Source) << locale << ": " << w.Context << " " << w.Source;
    }
    // A placeholder survives the translation.
    EXPECT_NE(Tr("QAbstractFileIconProvider", "%1 File").find("%1"), std::string::npos) << locale;
    EXPECT_NE(Tr(kToolkitOwnContext, "%1 does not exist.\nCreate it?").find("%1"), std::string::npos)
        << locale;
  }
}

TEST(ToolkitWords, EnglishStaysEnglishOverTheDesktopsLanguageAndUnknownLocalesGetNone)
{
  EnsureApplication();
  if (!CatalogsInstalled()) GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed";
  ASSERT_TRUE(SetToolkitLanguage("ru_RU"));
  EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), "Отмена");
  // The older context fills the newer one's hole.
  EXPECT_EQ(Tr("QAbstractFileIconProvider", "Folder"), "Папка");
  {
    TInstalled english("en");
    ASSERT_TRUE(english.Installed());
    EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(Tr("QAbstractFileIconProvider", "Folder"), "Folder");
  }
  EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), "Отмена");
  EXPECT_FALSE(TInstalled("xx_YY").Installed());
  EXPECT_FALSE(TInstalled("").Installed());
  SetToolkitLanguage("");
}
