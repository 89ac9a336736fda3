// What the clock takes from the runtime: dates and their texts, the settings file, colour texts,
// and the popup menu's structure and dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "clock_fixture.h"
#include "platform/graphics/colortext.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/inifiles.h"
#include "platform/ui/menus.h"

// Three plain tests call the runtime with fixed input and compare against literal results, while
// the last starts a whole clock form and drives it through its menu. The plain tests lean on the
// process environment: the date test sets LC_ALL and clears it at its end, and the settings test
// needs HOME to name a writable folder. In the menu test the order of clicks matters, as the
// expected heights build on the type and date setting left by earlier clicks.
TEST(ClockDates, EncodeDecodeAndFormatInTheCLocale)
{
  setenv("LC_ALL", "C", 1);
  TDateTime d = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10);
  // Whole days sit before the point and the time of day after it, so floor leaves the day count
  // from 30 December 1899.
  EXPECT_DOUBLE_EQ(std::floor(d), 45356.0);
  uint16_t y, m, dd, h, n, s, z;
  DecodeDate(d, y, m, dd);
  DecodeTime(d, h, n, s, z);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 3);
  EXPECT_EQ(dd, 5);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(z, 10);
  // The meaning of mm depends on its place: the month 03 in a date, but the minutes 08 once it
  // follows hh.
  struct
  {
    const char* fmt;
    const char* text;
  } cases[] = {{"dd/mm/yy", "05/03/24"},
               {"dd/mm/yy ddd", "05/03/24 Tue"},
               {"dd mmm yy ddd", "05 Mar 24 Tue"},
               {"dd/mm/yyyy", "05/03/2024"},
               {"dd mmm yyyy", "05 Mar 2024"},
               {"ddd mmm yyyy", "Tue Mar 2024"},
               {"dddd dd", "Tuesday 05"},
               {"hh:nn", "07:08"},
               {"hh:mm:ss", "07:08:09"},
               {"h am/pm", "7 am"},
               {"'at' hh", "at 07"}};
  for (auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.fmt, d), c.text) << c.fmt;
  EXPECT_EQ(FormatDateTime("hh", EncodeTime(23, 0, 0, 0)), "23");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(2000, 2, 29)), "2000-02-29");
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  // Days count from Sunday as 1, so a Tuesday gives 3.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);
  unsetenv("LC_ALL");
}

TEST(ClockIniFile, ProfileReadsAndAtomicWrites)
{
  std::string path = std::string(std::getenv("HOME")) + "/profile.ini";
  std::ofstream(path) << "; comment\n[options]\n  Left = 12 \nBad=1x\nHex=$10\nFlag=7\n[Other]\nLeft=99\n";
  TIniFile ini(path);
  // Section and key match in any case and the blanks around both key and value are dropped;
  // Left=99 under [Other] does not interfere.
  EXPECT_EQ(ini.ReadInteger("Options", "LEFT", 0), 12);
  EXPECT_EQ(ini.ReadInteger("Options", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadInteger("Options", "Hex", 0), 16);
  EXPECT_TRUE(ini.ReadBool("Options", "Flag", false));
  EXPECT_TRUE(ini.ReadBool("Options", "Missing", true));
  EXPECT_EQ(ini.ReadString("Missing", "Left", "d"), "d");
  // A raw line break would split the entry in the file, so it comes back as a space.
  ini.WriteString("Options", "Text", "two\nlines");
  ini.WriteBool("New", "On", true);
  ini.UpdateFile();
  // A second reader proves the values reached the disk, not just the first object's memory.
  TIniFile back(path);
  EXPECT_EQ(back.ReadString("Options", "Text", ""), "two lines");
  EXPECT_EQ(back.ReadString("New", "On", ""), "1");
  EXPECT_EQ(back.ReadInteger("Other", "Left", 0), 99);
  // No temporary file is left beside it (hidden or not).
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(std::getenv("HOME")))
    files += e.path().filename().string().find("profile.ini") != std::string::npos;
  EXPECT_EQ(files, 1);
  TIniFile nowhere("/nonexistent-folder/x.ini");
  // Setting the value does not throw; the absent folder only matters once UpdateFile writes.
  nowhere.WriteInteger("A", "B", 1);
  EXPECT_THROW(nowhere.UpdateFile(), EIniFileException);
}

TEST(ClockColourText, NamesHexAndDecimal)
{
  // Blue is the high byte, so 0x808000 is half blue and half green without red.
  EXPECT_EQ(ColorToString(0x808000), "clTeal");
  EXPECT_EQ(ColorToString(0xFFFFDE), "$00FFFFDE");
  EXPECT_EQ(StringToColor("clTeal"), 0x808000);
  EXPECT_EQ(StringToColor("$00DEFFFF"), 0xDEFFFF);
  EXPECT_EQ(StringToColor("8421376"), 0x808000);
  TColor c = 5;
  EXPECT_FALSE(TryStringToColor("tealish", c));
  // A failed parse leaves the caller's value alone.
  EXPECT_EQ(c, 5);
  EXPECT_THROW(StringToColor(""), EConvertError);
}

TEST_F(ClockTest, MenuHasItsEntriesAndDispatches)
{
  TForm1* f = Start();
  TMenuItem* root = f->PM1->Items();
  std::ostringstream captions;
  for (int i = 0; i < root->Count(); ++i)
    captions << root->Items(i)->Caption << "|";
  EXPECT_EQ(captions.str(), "Clock Type|Clock Background|Clock Style|Show Date|Calendar|Set Alarm|-|Options|"
                            "Language|About Program|-|Exit|");
  EXPECT_EQ(f->PMClockStyle->Count(), 9);
  EXPECT_EQ(f->PMClockBGArt->Count(), 7);
  EXPECT_EQ(f->PMClockBGSimple->Count(), 9);
  EXPECT_EQ(f->PMClockBGSimple->Items(8)->Tag, 9);
  EXPECT_TRUE(f->PMTypeBoth->Checked());
  EXPECT_TRUE(f->PMLangEnglish->Checked());

  f->PMTypeDigital->Click();
  EXPECT_EQ(f->FClockType, 1);
  EXPECT_TRUE(f->PMTypeDigital->Checked());
  EXPECT_FALSE(f->PMTypeBoth->Checked());
  EXPECT_FALSE(f->PMClockBG->Enabled);
  // With the date shown the read-out is 48 plus half of that, 72; without it, 48.
  EXPECT_EQ(f->ClientHeight(), 72);

  f->PMShowDate->Click();
  EXPECT_FALSE(f->FShowDate);
  EXPECT_EQ(f->FDigitalHeight, 48);
  EXPECT_EQ(f->ClientHeight(), 48);
  f->PMTypeBoth->Click();
  EXPECT_EQ(f->ClientHeight(), 128 + 48);

  // A background that is missing is reported and not kept.
  std::string before = f->FBackground;
  std::filesystem::remove(FDir + "images");
  // The empty folder leaves the first art entry without its picture.
  std::filesystem::create_directories(FDir + "images");
  EXPECT_ANY_THROW(f->PMClockBGArt->Items(0)->Click());
  EXPECT_EQ(f->FBackground, before);
}
