// The file dialog's type column in the dialog's language without touching the program's default
// locale: each type's description in each dialog language is the one Qt's own lookup gives when
// that language is the default.
#include <gtest/gtest.h>

#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <string>

#include "platform/ui/filedialoghost.h"

TEST(FileTypeWords, EachLanguageGetsTheDescriptionQtWouldGiveAsTheDefault)
{
  const QLocale program;
  const QMimeDatabase db;
  std::string wrong;
  // Every dialog language, with and without a region, the C locale and one the database lacks.
  for (const char* locale : {"en", "it", "de", "es", "fr", "pt_BR", "pt",    "el",    "ru", "nl", "sv",
                             "pl", "ja", "cs", "fi", "fa", "zh_CN", "zh_TW", "de_CH", "C",  "yo"}) {
    // Translated widely, rarely, not at all; a type only read by content.
    for (const char* name : {"image/png", "image/jpeg", "image/x-portable-pixmap", "text/plain",
                             "application/octet-stream", "application/x-zerosize", "image/x-xcf"}) {
      const QMimeType type = db.mimeTypeForName(name);
      ASSERT_TRUE(type.isValid()) << name;
      QLocale::setDefault(QLocale(locale));
      const QString qt = type.comment();
      QLocale::setDefault(program);
      const QString ours = MimeTypeComment(type, QLocale(locale));
      if (ours != qt)
        wrong += std::string(locale) + " " + name + ": \"" + ours.toStdString() + "\", not \"" +
                 qt.toStdString() + "\"\n";
    }
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(MimeTypeComment(QMimeType(), QLocale("ru")), "");
}
