// The clock's dialogs against the main window's settings: the alarm dialog fills from them and
// writes them back only on OK, hostile values give defaults; the options window acts at once
// and never moves the zoom by being opened; the calendar sits over the clock; the about box
// opens its web address through the replaceable shell call.
#include "alarm_fixture.h"

#include <QDateEdit>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "app/about.h"
#include "app/calendar.h"
#include "app/options.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/inifiles.h"
#include "platform/system/autostart.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/screen.h"
#include "platform/ui/shell.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"

TEST_F(AlarmTest, AlarmDialogFillsFromTheSettingsAndSavesOnlyOnOk)
{
  TForm1* f = Start();
  f->FAlarmOn = true;
  f->FCountdown = false;
  f->FCountStart = 7;
  f->FPeriod = 3;
  f->FAlarmDate = AlarmDateText(EncodeDate(2024, 12, 24));
  f->FAlarmTime = "06:15";
  f->FPlaySound = true;
  f->FSoundFile = "/x/bell.wav";
  f->FShutdown = true;
  f->FShutdownType = 1;
  FormAlarm->Show();
  EXPECT_TRUE(FormAlarm->CheckBoxAlarm->Checked());
  EXPECT_TRUE(FormAlarm->RadioButtonAt->Checked());
  EXPECT_FALSE(FormAlarm->RadioButtonIn->Checked());
  EXPECT_TRUE(FormAlarm->MaskEditTime->Enabled());
  EXPECT_FALSE(FormAlarm->CSpinEditTime->Enabled());
  EXPECT_EQ(FormAlarm->CSpinEditTime->Value(), 7);
  EXPECT_EQ(FormAlarm->ComboBoxPeriod->ItemIndex(), 3);
  EXPECT_EQ(FormAlarm->DateTimePicker1->Date(), EncodeDate(2024, 12, 24));
  EXPECT_EQ(FormAlarm->MaskEditTime->Text(), "06:15");
  EXPECT_TRUE(FormAlarm->CheckBoxPlaySound->Checked());
  EXPECT_TRUE(FormAlarm->ButtonTest->Enabled());
  EXPECT_EQ(FormAlarm->EditFileSound->Text(), "/x/bell.wav");
  EXPECT_EQ(FormAlarm->RadioGroupShutdown->ItemIndex(), 1);
  EXPECT_TRUE(FormAlarm->RadioGroupShutdown->Enabled());

  // Changes without OK change nothing, "Play Sound" included.
  FormAlarm->CheckBoxPlaySound->SetChecked(false);
  EXPECT_FALSE(FormAlarm->ButtonTest->Enabled());
  FormAlarm->CheckBoxAlarm->SetChecked(false);
  EXPECT_FALSE(FormAlarm->RadioGroupShutdown->Enabled());
  EXPECT_FALSE(FormAlarm->CheckBoxPlaySound->Enabled());
  FormAlarm->Close();
  EXPECT_TRUE(f->FPlaySound);
  EXPECT_TRUE(f->FAlarmOn);

  // Filling again and OK writes every control back.
  FormAlarm->Show();
  FormAlarm->RadioButtonIn->SetChecked(true);
  EXPECT_FALSE(FormAlarm->RadioButtonAt->Checked());
  FormAlarm->CSpinEditTime->SetValue(3);
  FormAlarm->ComboBoxPeriod->SetItemIndex(1);
  FormAlarm->RadioGroupShutdown->SetItemIndex(4);
  FormAlarm->ButtonOk->Click();
  EXPECT_TRUE(f->FCountdown);
  EXPECT_EQ(f->FCountStart, 3);
  EXPECT_EQ(f->FPeriod, 1);
  EXPECT_EQ(FormAlarm->Alarm().FRemaining, 3 * 3600);
  EXPECT_EQ(f->FShutdownType, 4);
  EXPECT_EQ(f->FAlarmDate, "24/12/2024");
  EXPECT_EQ(f->FAlarmTime, "06:15");
}

// One date rule: under the C locale, whose own short form puts the month first, the alarm's
// date picker writes the date day first, as the read-out and the Options dialog's list do.
TEST_F(AlarmTest, ThePickerWritesTheDateAsTheReadOutAndTheOptionsList)
{
  TForm1* f = Start();
  f->FDateFormat = 3;
  f->Timer1Timer(f);
  ASSERT_EQ(f->FDateText, "05/03/2024");
  FormOptions->Show();
  EXPECT_EQ(FormOptions->RadioGroupDateFormat->Items()->Strings(3), f->FDateText);
  EXPECT_EQ(FormOptions->RadioGroupDateFormat->Items()->Strings(0), "05/03/24");
  FormOptions->Close();
  FormAlarm->Show();
  auto* edit = FormAlarm->DateTimePicker1->Widget()->findChild<QDateEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), f->FDateText);
  FormAlarm->RadioButtonAt->SetChecked(true);
  FormAlarm->ButtonOk->Click();
  EXPECT_EQ(f->FAlarmDate, f->FDateText);
  // Read back the same way: the picker shows the stored date again.
  f->FAlarmDate = "24/12/2024";
  FormAlarm->Show();
  EXPECT_EQ(FormAlarm->DateTimePicker1->Date(), EncodeDate(2024, 12, 24));
  EXPECT_EQ(edit->text().toStdString(), "24/12/2024");
  FormAlarm->Close();
}

TEST_F(AlarmTest, AlarmDialogTakesTodayAndNowForEmptyOrInvalidDates)
{
  TForm1* f = Start();
  for (const char* date : {"", "02/31/2024", "garbage", "99/99/99999", "1/2"}) {
    f->FAlarmDate = date;
    f->FAlarmTime.clear();
    FormAlarm->Show();
    EXPECT_EQ(FormAlarm->DateTimePicker1->Date(), EncodeDate(2024, 3, 5)) << date;
    EXPECT_EQ(FormAlarm->MaskEditTime->Text(), "13:45") << date;
    FormAlarm->Close();
  }
}

TEST_F(AlarmTest, AlarmDialogSelectAndTest)
{
  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& M) { messages.push_back(M); };
  std::string initial;
  OpenDialogHook = [&](TOpenDialog* D) {
    initial = D->InitialDir();
    D->SetFileName(ChimePath());
    return true;
  };
  Start();
  FormAlarm->Show();
  FormAlarm->CheckBoxAlarm->SetChecked(true);
  FormAlarm->CheckBoxPlaySound->SetChecked(true);
  FormAlarm->ButtonSelectSound->Click();
  EXPECT_EQ(initial, FDir + "alarm/");
  EXPECT_EQ(FormAlarm->EditFileSound->Text(), ChimePath());
  FormAlarm->ButtonTest->Click();
  EXPECT_EQ(FormAlarm->FTestExt, ".mp3");
  EXPECT_EQ(StartsAfterSettling(1), 1);
  FormAlarm->EditFileSound->SetText(FDir + "nothing.mp3");
  FormAlarm->ButtonTest->Click();
  EXPECT_EQ(messages, std::vector<std::string>{"Wrong Filename!"});
  FormAlarm->Close();
  ShowMessageHook = nullptr;
  OpenDialogHook = nullptr;
}

// The sound controls' label looks disabled with them: its darkest pixel turns from the text's
// black to the style's gray.
TEST_F(AlarmTest, TheSoundFileLabelGraysOutWithTheSoundControls)
{
  auto darkest = [](TControl* C) {
    const QImage im = C->Widget()->grab().toImage();
    int d = 255;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x)
        d = std::min(d, qGray(im.pixel(x, y)));
    return d;
  };
  Start();
  FormAlarm->Show();
  FormAlarm->CheckBoxAlarm->SetChecked(true);
  FormAlarm->CheckBoxPlaySound->SetChecked(true);
  ASSERT_TRUE(FormAlarm->LabelFileSound->Enabled());
  const int enabled = darkest(FormAlarm->LabelFileSound);
  FormAlarm->CheckBoxPlaySound->SetChecked(false);
  ASSERT_FALSE(FormAlarm->LabelFileSound->Enabled());
  const int disabled = darkest(FormAlarm->LabelFileSound);
  EXPECT_LT(enabled, 60);
  EXPECT_GT(disabled, enabled + 60);
  FormAlarm->Close();
}

// The Options window's layout: every control inside the window and clear of the others, and each
// group box as tall as what it holds (the analog colours' box was mostly empty below its row).
TEST_F(AlarmTest, TheOptionsControlsFillTheirBoxesAndNeverOverlap)
{
  Start();
  FormOptions->Show();
  const auto bottom = [](const TControl* C) { return C->Top() + C->Height(); };
  const auto right = [](const TControl* C) { return C->Left() + C->Width(); };
  for (int i = 0; i < FormOptions->ControlCount(); ++i) {
    const TControl* a = FormOptions->Controls(i);
    SCOPED_TRACE(a->Name());
    EXPECT_GE(a->Left(), 0);
    EXPECT_GE(a->Top(), 0);
    EXPECT_LE(right(a), FormOptions->ClientWidth());
    EXPECT_LE(bottom(a), FormOptions->ClientHeight());
    for (int j = i + 1; j < FormOptions->ControlCount(); ++j) {
      const TControl* b = FormOptions->Controls(j);
      const bool apart =
          right(a) <= b->Left() || right(b) <= a->Left() || bottom(a) <= b->Top() || bottom(b) <= a->Top();
      EXPECT_TRUE(apart) << b->Name();
    }
  }
  for (const TWinControl* box : {static_cast<TWinControl*>(FormOptions->GroupBoxAClock),
                                 static_cast<TWinControl*>(FormOptions->GroupBoxDClock)}) {
    SCOPED_TRACE(box->Name());
    int lowest = 0;
    for (int i = 0; i < box->ControlCount(); ++i) {
      EXPECT_LE(right(box->Controls(i)), box->ClientWidth());
      lowest = std::max(lowest, bottom(box->Controls(i)));
    }
    EXPECT_LE(box->ClientHeight() - lowest, 16);
  }
  // No more room below the last control than the margins around it.
  int lowest = 0;
  for (int i = 0; i < FormOptions->ControlCount(); ++i)
    lowest = std::max(lowest, bottom(FormOptions->Controls(i)));
  EXPECT_LE(FormOptions->ClientHeight() - lowest, 16);
  FormOptions->Close();
}

TEST_F(AlarmTest, OptionsActAtOnceAndOpeningNeverMovesTheZoom)
{
  TForm1* f = Start();
  // A zoom whose width does not read back to it (110 % is 140 pixels, 140 x 100 div 128 = 109).
  FormOptions->TrackBarZoom->SetPosition(110);
  EXPECT_EQ(f->FZoom, 110);
  EXPECT_EQ(f->ClientWidth(), 140);
  for (int i = 0; i < 3; ++i) {
    FormOptions->Show();
    FormOptions->Close();
  }
  EXPECT_EQ(f->FZoom, 110);
  EXPECT_EQ(f->ClientWidth(), 140);
  EXPECT_EQ(f->ClientHeight(), 140 + 48 * 110 / 100 * 3 / 2);

  FormOptions->Show();
  EXPECT_EQ(FormOptions->EditZoom->Text(), "110");
  FormOptions->TBOpacity->SetPosition(0);
  EXPECT_EQ(f->FOpacity, 0);
  EXPECT_EQ(FormOptions->EditOpacity->Text(), "0");
  FormOptions->TBOpacity->SetPosition(255);
  EXPECT_EQ(f->AlphaBlendValue(), 255);
  FormOptions->CheckBoxOnTop->SetChecked(false);
  EXPECT_FALSE(f->FOnTop);
  EXPECT_EQ(f->FormStyle(), fsNormal);
  FormOptions->RadioGroupDateFormat->SetItemIndex(6);
  EXPECT_EQ(f->FDateFormat, 6);
  FormOptions->cbShowAM->SetChecked(true);
  EXPECT_TRUE(f->FShowAM);
  ColorDialogHook = [](TColorDialog* D) {
    D->SetColor(0x123456);
    return true;
  };
  FormOptions->ImageArrowsColor->OnMouseDown(FormOptions->ImageArrowsColor, mbLeft, 0, 1, 1);
  FormOptions->ImageDateColor->OnMouseDown(FormOptions->ImageDateColor, mbLeft, 0, 1, 1);
  ColorDialogHook = [](TColorDialog*) { return false; };
  FormOptions->ImageDateColor->OnMouseDown(FormOptions->ImageDateColor, mbLeft, 0, 1, 1);
  ColorDialogHook = nullptr;
  EXPECT_EQ(f->FArrowsColor, 0x123456);
  EXPECT_EQ(f->FDateColor, 0x123456);
  EXPECT_EQ(FormOptions->ImageArrowsColor->Picture()->Bitmap()->Canvas()->Pixels(2, 2), 0x123456);
  FormOptions->ButtonOk->Click();
  EXPECT_FALSE(FormOptions->Showing());

  // The options list the eight date patterns of the start-up day.
  ASSERT_EQ(FormOptions->RadioGroupDateFormat->Items()->Count(), 8);
  EXPECT_EQ(FormOptions->RadioGroupDateFormat->Items()->Strings(4), "05 Mar 2024");

  Stop();
  TIniFile ini(Ini());
  EXPECT_EQ(ini.ReadInteger("Options", "zoom", 0), 110);
  EXPECT_EQ(ini.ReadInteger("Options", "Date Format", 0), 6);
  EXPECT_EQ(ini.ReadString("Options", "AClockArrows", ""), "$00123456");
}

TEST_F(AlarmTest, StartWithLogonFollowsTheBoxAndAFailedWriteIsNotKept)
{
  TForm1* f = Start();
  const std::string entry = AutostartEntryPath(f->Caption());
  FormOptions->Show();
  // No entry yet: the box shows what the desktop will do.
  EXPECT_FALSE(FormOptions->CheckBoxAutoStart->Checked());
  EXPECT_FALSE(f->FAutoStart);
  FormOptions->CheckBoxAutoStart->SetChecked(true);
  EXPECT_TRUE(f->FAutoStart);
  EXPECT_EQ(QueryAutostartEntry(f->Caption()), FDir + "tivorra");
  FormOptions->CheckBoxAutoStart->SetChecked(false);
  EXPECT_FALSE(std::filesystem::exists(entry));

  // The autostart folder cannot be made: the error is shown and the setting stays off.
  const std::string folder = entry.substr(0, entry.rfind('/'));
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file in the folder's place";
  FormOptions->CheckBoxAutoStart->SetChecked(true);
  std::filesystem::remove(folder);
  EXPECT_FALSE(f->FAutoStart);
  EXPECT_FALSE(FormOptions->CheckBoxAutoStart->Checked());
  EXPECT_EQ(FErrors.size(), 1u);
  FormOptions->Close();
  Stop();
  EXPECT_FALSE(TIniFile(Ini()).ReadBool("Options", "Auto Start", true));
}

TEST_F(AlarmTest, CalendarSitsOverTheClockAtToday)
{
  TForm1* f = Start();
  f->SetBounds(500, 400, 128, 200);
  FormCalendar->Show();
  EXPECT_EQ(FormCalendar->Left(), 500 - (FormCalendar->ClientWidth() - 128) / 2);
  EXPECT_EQ(FormCalendar->Top(), 400 - (FormCalendar->ClientHeight() - 200) / 2);
  EXPECT_EQ(FormCalendar->MonthCalendar1->Date(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(FormCalendar->FormStyle(), fsStayOnTop);
  FormCalendar->Close();
  // Over a clock in a corner of the screen it stays on the screen.
  const TScreenMetrics sm = GetScreenMetrics();
  f->SetBounds(sm.Width - 128 - 30, sm.Height - 150, 128, 200);
  FormCalendar->Show();
  EXPECT_EQ(FormCalendar->Left() + FormCalendar->Width(), sm.Width);
  EXPECT_EQ(FormCalendar->Top() + FormCalendar->Height(), sm.Height);
  FormCalendar->Close();
  f->SetBounds(-20, -30, 128, 200);
  FormCalendar->Show();
  EXPECT_EQ(FormCalendar->Left(), 0);
  EXPECT_EQ(FormCalendar->Top(), 0);
  FormCalendar->Close();
}

TEST_F(AlarmTest, AboutBoxOpensItsSiteAndClosesWithOk)
{
  Start();
  std::vector<std::string> opened;
  ShellOpenHook = [&](const std::string& T) {
    opened.push_back(T);
    return true;
  };
  AboutBox->LabelSite->OnMouseMove(AboutBox->LabelSite, 0, 1, 1);
  EXPECT_EQ(AboutBox->LabelSite->Font()->Color(), 0x0000FF);
  AboutBox->Panel1->OnMouseMove(AboutBox->Panel1, 0, 1, 1);
  EXPECT_EQ(AboutBox->LabelSite->Font()->Color(), 0xFF0000);
  AboutBox->LabelSite->OnMouseDown(AboutBox->LabelSite, mbLeft, 0, 1, 1);
  ShellOpenHook = nullptr;
  EXPECT_EQ(opened, std::vector<std::string>{AboutBox->LabelSite->Caption()});
  EXPECT_EQ(AboutBox->LabelTitle->Caption(), "Tivorra 1.21");

  // OK ends the modal loop with its result.
  TTimer press(nullptr);
  press.SetInterval(1);
  press.OnTimer = [&](TObject*) {
    press.SetEnabled(false);
    AboutBox->OKButton->Click();
  };
  press.SetEnabled(true);
  EXPECT_EQ(AboutBox->ShowModal(), mrOk);
}

TEST(ShortDates, WriteAndReadInTheLocalesOrder)
{
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(ShortDateFormat(), "mm/dd/yyyy");
  unsetenv("LC_ALL");
  setenv("LC_ALL", "C", 1);
  TDateTime d = 0;
  EXPECT_TRUE(TryStrToDate(DateToStr(EncodeDate(2024, 2, 29)), d));
  EXPECT_EQ(d, EncodeDate(2024, 2, 29));
  for (const char* bad :
       {"", "02/30/2024", "13/01/2024", "1/2", "1/2/3/4", "a/b/c", "02/29/2023", "99999/1/1"})
    EXPECT_FALSE(TryStrToDate(bad, d)) << bad;
  EXPECT_TRUE(TryStrToDate("3/5/24", d));
  EXPECT_EQ(d, EncodeDate(2024, 3, 5));
  unsetenv("LC_ALL");
}

// The dialog's own warnings speak the clock's language (they were English in every language),
// and a language file without them falls back to English.
TEST_F(AlarmTest, TheDialogsWarningsFollowTheLanguage)
{
  std::filesystem::create_directory_symlink(std::string(IE_TEST_DATA) + "/../app/assets/language",
                                            FDir + "language");
  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& M) { messages.push_back(M); };
  TForm1* f = Start();
  const struct
  {
    const char* Language;
    const char* NoTime;
    const char* WrongName;
  } cases[] = {
      {"English", "\"25:00\" is no time of day: enter hours 0 to 23 and minutes 00 to 59", "Wrong Filename!"},
      {"Russian", "«25:00» — это не время суток: введите часы от 0 до 23 и минуты от 00 до 59",
       "Неверное имя файла!"},
      {"Bulgarian", "„25:00“ не е час от денонощието: въведете часове от 0 до 23 и минути от 00 до 59",
       "Грешно име на файл!"},
      {"German", "\"25:00\" is no time of day: enter hours 0 to 23 and minutes 00 to 59", "Wrong Filename!"},
  };
  for (const auto& c : cases) {
    messages.clear();
    f->SelectLanguage(c.Language);
    FormAlarm->Show();
    FormAlarm->CheckBoxAlarm->SetChecked(true);
    FormAlarm->RadioButtonAt->SetChecked(true);
    FormAlarm->MaskEditTime->SetText("25:00");
    FormAlarm->ButtonOk->Click();
    FormAlarm->CheckBoxPlaySound->SetChecked(true);
    FormAlarm->EditFileSound->SetText(FDir + "nothing.wav");
    FormAlarm->ButtonTest->Click();
    FormAlarm->Close();
    EXPECT_EQ(messages, (std::vector<std::string>{c.NoTime, c.WrongName})) << c.Language;
  }
  ShowMessageHook = nullptr;
}
