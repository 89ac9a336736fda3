// The language files: each shipped file has the 63 keys, the clock applies them to its menu
// and dialogs by name, and a missing file, key or control leaves the texts as they were.
#include <QAbstractButton>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QStyle>
#include <QTranslator>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "app/about.h"
#include "app/alarm.h"
#include "app/calendar.h"
#include "app/language.h"
#include "app/options.h"
#include "clock_fixture.h"
#include "platform/rtl/inifiles.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/toolkitwords.h"

namespace {
const std::string kLanguageAssets = std::string(IE_TEST_DATA) + "/../app/assets/language/";

bool ValidUtf8(const std::string& S)
{
  for (size_t i = 0; i < S.size();) {
    auto c = static_cast<unsigned char>(S[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= S.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(S[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

class LanguageTest : public ClockTest
{
protected:
  void LinkLanguages() { std::filesystem::create_directory_symlink(kLanguageAssets, FDir + "language"); }
  void WriteLanguage(const std::string& Name, const std::string& Body)
  {
    std::filesystem::create_directories(FDir + "language");
    std::ofstream(FDir + "language/" + Name + ".ini") << "[Interface]\n" << Body;
  }
};
} // namespace

TEST(LanguageFiles, EachHasEveryKeyInUtf8)
{
  TIniFile english(kLanguageAssets + "English.ini");
  for (const char* name : {"English", "Russian", "Bulgarian"}) {
    TIniFile ini(kLanguageAssets + name + ".ini");
    int translated = 0;
    for (const char* key : kLanguageKeys) {
      std::string v = ini.ReadString("Interface", key, "");
      EXPECT_FALSE(v.empty()) << name << ": " << key;
      EXPECT_TRUE(ValidUtf8(v)) << name << ": " << key;
      translated += v != english.ReadString("Interface", key, "");
    }
    if (std::string(name) != "English") {
      EXPECT_GE(translated, 60) << name; // all but the web address and a few shared words
    }
    // Filters keep three pairs of description and patterns.
    std::string filter = ini.ReadString("Interface", "FormAlarm->OpenDialog1->Filter", "");
    EXPECT_EQ(std::count(filter.begin(), filter.end(), '|'), 5) << name;
  }
}

TEST_F(LanguageTest, RussianReplacesTheMenuAndBackToEnglish)
{
  LinkLanguages();
  TForm1* f = Start();
  EXPECT_EQ(f->PMExit->Caption, "Exit");
  f->PMLangRussian->Click();
  EXPECT_EQ(f->FLanguage, "Russian");
  EXPECT_TRUE(f->PMLangRussian->Checked());
  EXPECT_FALSE(f->PMLangEnglish->Checked());
  EXPECT_EQ(f->PMExit->Caption, "Выход");
  EXPECT_EQ(f->PMClockType->Caption, "Тип часов");
  EXPECT_EQ(f->PMStyleWhite->Caption, "Белый");
  EXPECT_EQ(FormCalendar->Caption(), "Календарь");
  EXPECT_EQ(AboutBox->Caption(), "О программе");
  f->PMLangBulgarian->Click();
  EXPECT_EQ(f->PMExit->Caption, "Изход");
  f->PMLangEnglish->Click();
  EXPECT_EQ(f->PMExit->Caption, "Exit");
  EXPECT_EQ(FormAlarm->Caption(), "Set Alarm");
  Stop();

  // The language is saved and applied at the next start.
  std::ofstream(Ini(), std::ios::app);
  TIniFile ini(Ini());
  ini.WriteString("Options", "Language", "Russian");
  ini.UpdateFile();
  f = Start();
  EXPECT_EQ(f->PMAlarm->Caption, "Установить будильник");
  EXPECT_TRUE(f->PMLangRussian->Checked());
  // Styles are still found by their item names, whatever the captions say.
  f->PMStyleRed->Click();
  EXPECT_EQ(f->FStyle, "Red");
}

// Qt's own words (the sound file dialog's buttons, a message box's) and its layout direction
// follow the clock's language, not the desktop's: on a Farsi desktop the English clock's dialogs
// say "Cancel" and read left to right (its menu had its checks and arrows mirrored), the
// Russian clock's say it in Russian.
TEST_F(LanguageTest, QtsOwnWordsFollowTheClocksLanguage)
{
  LinkLanguages();
  struct TRestore
  {
    ~TRestore() { SetToolkitLanguage(""); }
  } restore;
  if (!SetToolkitLanguage("fa_IR")) GTEST_SKIP() << "Qt's Farsi catalog is not installed";
  ASSERT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
  ASSERT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  TForm1* f = Start();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open").toStdString(), "&Open");
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  for (const auto& [language, locale] : {std::pair{"Russian", "ru"}, std::pair{"Bulgarian", "bg"}}) {
    const std::unique_ptr<QTranslator> words = MakeToolkitTranslator(locale);
    if (words == nullptr) continue;
    f->SelectLanguage(language);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(),
              words->translate("QPlatformTheme", "Cancel").toStdString())
        << language;
  }
  f->SelectLanguage("English");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
}

// Every key reaches its text in the clock itself: a file that marks each text with its key
// changes all 63, among them every kind of control of the three dialogs.
TEST_F(LanguageTest, EveryKeyReachesItsTextInTheMenuAndTheDialogs)
{
  std::string body;
  for (const char* key : kLanguageKeys)
    body += std::string(key) + "=<" + key + ">\n";
  WriteLanguage("Marked", body);
  TForm1* f = Start();
  EXPECT_EQ(f->ApplyLanguage("Marked"), 63);
  auto mark = [](const std::string& Key) { return "<" + Key + ">"; };
  EXPECT_EQ(f->PMExit->Caption, mark("PMExit->Caption"));
  EXPECT_EQ(FormOptions->cbShowAM->Caption(), mark("FormOptions->cbShowAM->Caption"));
  EXPECT_EQ(FormOptions->GroupBoxAClock->Caption(), mark("FormOptions->GroupBoxAClock->Caption"));
  EXPECT_EQ(FormOptions->RadioGroupDateFormat->Caption(), mark("FormOptions->RadioGroupDateFormat->Caption"));
  EXPECT_EQ(FormAlarm->CheckBoxAlarm->Caption(), mark("FormAlarm->CheckBoxAlarm->Caption"));
  EXPECT_EQ(FormAlarm->RadioButtonAt->Caption(), mark("FormAlarm->RadioButtonAt->Caption"));
  EXPECT_EQ(FormAlarm->ButtonTest->Caption(), mark("FormAlarm->ButtonTest->Caption"));
  EXPECT_EQ(FormAlarm->LabelFileSound->Caption(), mark("FormAlarm->LabelFileSound->Caption"));
  for (int i = 0; i < 5; ++i) {
    const std::string item = "->Items->Strings[" + std::to_string(i) + "]";
    EXPECT_EQ(FormAlarm->ComboBoxPeriod->Items()->Strings(i), mark("FormAlarm->ComboBoxPeriod" + item));
    EXPECT_EQ(FormAlarm->RadioGroupShutdown->Items()->Strings(i),
              mark("FormAlarm->RadioGroupShutdown" + item));
  }
  EXPECT_EQ(FormAlarm->ComboBoxPeriod->Items()->Count(), 5);
  EXPECT_EQ(FormAlarm->OpenDialog1->Filter(), mark("FormAlarm->OpenDialog1->Filter"));
  EXPECT_EQ(AboutBox->LabelSite->Caption(), mark("AboutBox->LabelSite->Caption"));
  EXPECT_EQ(FormCalendar->Caption(), mark("FormCalendar->Caption"));
}

TEST_F(LanguageTest, MissingFileOrKeyKeepsTheCaptions)
{
  TForm1* f = Start(); // no language folder at all
  f->PMLangRussian->Click();
  EXPECT_TRUE(f->PMLangRussian->Checked());
  EXPECT_EQ(f->PMExit->Caption, "Exit");
  EXPECT_EQ(f->PMAbout->Caption, "About Program");

  WriteLanguage("German", "PMExit->Caption=Beenden\n");
  f->SelectLanguage("German");
  EXPECT_EQ(f->PMExit->Caption, "Beenden"); // only the key the file has
  EXPECT_EQ(f->PMAbout->Caption, "About Program");
  EXPECT_FALSE(f->PMLangEnglish->Checked());
  EXPECT_FALSE(f->PMLangRussian->Checked());
  EXPECT_FALSE(f->PMLangBulgarian->Checked());

  // A list of names one short is passed over (the locale's names stay); a whole one is taken.
  WriteLanguage("German", "Dates->ShortDayNames=So,Mo,Di,Mi,Do,Fr\n"
                          "Dates->ShortMonthNames=Jan,Feb,Mär,Apr,Mai,Jun,Jul,Aug,Sep,Okt,Nov,Dez\n");
  f->SelectLanguage("German");
  f->FDateFormat = 6; // "ddd mmm yyyy"
  f->Timer1Timer(nullptr);
  EXPECT_EQ(f->FDateText, FormatDateTime("ddd", FTime) + " Mär 2024");
}

// The dates speak the clock's language whatever the desktop's: the read-out's day and month
// names, the Options dialog's date choices and the calendar's month and days.
TEST_F(LanguageTest, DayAndMonthNamesFollowTheLanguage)
{
  LinkLanguages();
  TForm1* f = Start(); // Tuesday 5 March 2024
  auto* calendar = FormCalendar->MonthCalendar1->Widget()->findChild<QCalendarWidget*>();
  ASSERT_NE(calendar, nullptr);
  const struct
  {
    const char* Language;
    const char* Short; // "ddd mmm yyyy"
    const char* Long;  // "dddd dd"
    QLocale::Language Calendar;
  } cases[] = {{"Russian", "Вт мар 2024", "вторник 05", QLocale::Russian},
               {"Bulgarian", "вт мар 2024", "вторник 05", QLocale::Bulgarian},
               {"English", "Tue Mar 2024", "Tuesday 05", QLocale::English}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Language);
    f->SelectLanguage(c.Language);
    f->FDateFormat = 6;
    f->Timer1Timer(nullptr);
    EXPECT_EQ(f->FDateText, c.Short);
    f->FDateFormat = 7;
    f->Timer1Timer(nullptr);
    EXPECT_EQ(f->FDateText, c.Long);
    FormOptions->FormShow(nullptr);
    EXPECT_EQ(FormOptions->RadioGroupDateFormat->Items()->Strings(6), c.Short);
    EXPECT_EQ(calendar->locale().language(), c.Calendar);
  }
}

TEST_F(LanguageTest, ControlsAreFoundByNameAndMissingOnesAreSkipped)
{
  // A window of its own with some of the named controls: a label, a list shorter than the
  // keys, a radio group and the open dialog; the rest are not there.
  TForm form(nullptr);
  auto named = [](TComponent* C, const char* N) {
    C->SetName(N);
    return C;
  };
  auto* label = static_cast<TLabel*>(named(new TLabel(&form), "LabelFileSound"));
  label->SetCaption("Sound File:");
  auto* combo = static_cast<TComboBox*>(named(new TComboBox(&form), "ComboBoxPeriod"));
  combo->Items()->Add("minute");
  combo->Items()->Add("hour");
  auto* group = static_cast<TRadioGroup*>(named(new TRadioGroup(&form), "RadioGroupShutdown"));
  for (const char* s : {"Shutdown", "Reboot", "Log off", "Power off", "Force"})
    group->Items()->Add(s);
  auto* open = static_cast<TOpenDialog*>(named(new TOpenDialog(&form), "OpenDialog1"));
  open->SetFilter("All|*.*");

  const std::string file = std::string(std::getenv("HOME")) + "/lang.ini";
  std::ofstream(file)
      << "[Interface]\nFormAlarm->Caption=Будильник\nFormAlarm->LabelFileSound->Caption=Файл:\n"
         "FormAlarm->ComboBoxPeriod->Items->Strings[1]=час\n"
         "FormAlarm->ComboBoxPeriod->Items->Strings[4]=месяц\n"
         "FormAlarm->RadioGroupShutdown->Items->Strings[2]=Выход\n"
         "FormAlarm->ButtonTest->Caption=Проверить\nFormAlarm->OpenDialog1->Filter=Звук|*.wav\n";
  ApplyLanguageFile(file,
                    [&](const std::string& N) -> TComponent* { return N == "FormAlarm" ? &form : nullptr; });
  EXPECT_EQ(form.Caption(), "Будильник");
  EXPECT_EQ(label->Caption(), "Файл:");
  ASSERT_EQ(combo->Items()->Count(), 2); // the list keeps its length
  EXPECT_EQ(combo->Items()->Strings(0), "minute");
  EXPECT_EQ(combo->Items()->Strings(1), "час");
  EXPECT_EQ(group->Items()->Count(), 5);
  EXPECT_EQ(group->Items()->Strings(2), "Выход");
  EXPECT_EQ(group->Items()->Strings(3), "Power off");
  EXPECT_EQ(open->Filter(), "Звук|*.wav");

  ApplyLanguageFile(file + ".missing", [&](const std::string&) -> TComponent* { return &form; });
  EXPECT_EQ(label->Caption(), "Файл:");
}

// In every shipped language each text of the dialogs fits its control: a caption, a check box's
// or a radio item's text, a label and a group box's title are not cut off, and every control
// lies inside its parent.
TEST_F(LanguageTest, EveryDialogTextFitsItsControlInEachLanguage)
{
  LinkLanguages();
  TForm1* f = Start();
  for (const char* language : {"English", "Russian", "Bulgarian"}) {
    f->SelectLanguage(language);
    for (TForm* dialog : std::initializer_list<TForm*>{FormOptions, FormAlarm, AboutBox}) {
      // Shown, as a user sees it: the controls' own widgets take their sizes then.
      dialog->Show();
      Application->ProcessMessages();
      for (QWidget* w : dialog->Widget()->findChildren<QWidget*>()) {
        if (w->window() != dialog->Widget() || w->isHidden())
          continue; // a popup of its own, or a part a control keeps out of sight
        const QWidget* parent = w->parentWidget();
        EXPECT_TRUE(parent->rect().contains(w->geometry()))
            << language << ": " << dialog->Caption() << ": " << w->metaObject()->className() << " at "
            << w->x() << "," << w->y() << " " << w->width() << "x" << w->height() << " leaves its parent";
        std::string text;
        int needs = 0;
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (b && b->inherits("QPushButton")) {
          // (A push button's size hint holds a least width of the style's, not of its text.)
          text = b->text().toStdString();
          needs = b->fontMetrics().horizontalAdvance(b->text()) +
                  2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin);
        } else if (b && (b->inherits("QCheckBox") || b->inherits("QRadioButton"))) {
          text = b->text().toStdString();
          needs = b->sizeHint().width();
        } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && !l->text().isEmpty()) {
          text = l->text().toStdString();
          needs = l->sizeHint().width();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
          // The title with the frame's margins, and the items a radio group lays out in it.
          text = g->title().toStdString();
          needs = g->minimumSizeHint().width();
        }
        EXPECT_LE(needs, w->width()) << language << ": " << dialog->Caption() << ": \"" << text
                                     << "\" is cut off";
      }
      dialog->Hide();
    }
  }
}
