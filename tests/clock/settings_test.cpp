// The settings file: first start, a full round trip of the 27 keys, broken values, a file grown
// past megabytes, and when the settings are written.
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/clocksettings.h"
#include "app/options.h"
#include "clock_fixture.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/inifiles.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/menus.h"
#include "platform/ui/screen.h"
#include "platform/ui/stdctrls.h"

namespace {
const char* const kKeys[27] = {
    "Language",     "Auto Start", "On Top",     "Left",        "Top",       "ClientWidth",  "Opacity",
    "Type",         "Show Date",  "showAM",     "Date Format", "zoom",      "Style",        "Background",
    "AClockArrows", "DClockBG",   "DClockDate", "Alarm",       "Countdown", "CountStart",   "Period",
    "Date",         "Time",       "Play Sound", "Sound File",  "Shutdown",  "Shutdown Type"};

void WriteFile(const std::string& Path, const std::string& Text)
{
  std::ofstream(Path) << Text;
}

std::string ReadFile(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST_F(ClockTest, FirstStartUsesDefaultsAndWritesEveryKeyOnExit)
{
  TForm1* f = Start();
  TScreenMetrics sm = GetScreenMetrics();
  EXPECT_EQ(f->Left(), sm.Width - 180);
  EXPECT_EQ(f->Top(), sm.Height - 276);
  EXPECT_EQ(f->ClientWidth(), 128);
  EXPECT_EQ(f->ClientHeight(), 128 + 72);
  EXPECT_EQ(f->FClockType, 2);
  EXPECT_EQ(f->FStyle, "None");
  EXPECT_EQ(f->FLanguage, "English");
  EXPECT_EQ(f->FBackground, FDir + "images/backgrounds/simple/01.jpg");
  EXPECT_EQ(f->FSoundFile, FDir + "alarm/clock1.mp3");
  Stop();

  TIniFile ini(Ini());
  for (const char* k : kKeys)
    EXPECT_TRUE(ini.ValueExists("Options", k)) << k;
  EXPECT_EQ(ini.ReadString("Options", "Show Date", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "On Top", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "AClockArrows", ""), "clBlack");
  EXPECT_EQ(ini.ReadString("Options", "zoom", ""), "100");
  // Paths into the clock's own data are kept relative to it.
  EXPECT_EQ(ini.ReadString("Options", "Background", ""), "images/backgrounds/simple/01.jpg");
  EXPECT_EQ(ini.ReadString("Options", "Sound File", ""), "alarm/clock1.mp3");

  // Read back the same on the next start.
  f = Start();
  EXPECT_EQ(f->Left(), sm.Width - 180);
  EXPECT_EQ(f->FStyle, "None");
  EXPECT_EQ(f->FBackground, FDir + "images/backgrounds/simple/01.jpg");
}

TEST_F(ClockTest, AllKeysRoundTripExceptTheOnesStartUpResets)
{
  const std::string bg = FDir + "images/backgrounds/art/03.jpg";
  WriteFile(Ini(),
            "[Options]\nLanguage=Russian\nAuto Start=0\nOn Top=0\nLeft=33\nTop=44\nClientWidth=128\n"
            "Opacity=200\nType=0\nShow Date=5\nshowAM=1\nDate Format=4\nzoom=100\nStyle=Blue\n"
            "Background=" +
                bg +
                "\nAClockArrows=$00123456\nDClockBG=clTeal\nDClockDate=255\n"
                "Alarm=1\nCountdown=0\nCountStart=7\nPeriod=3\nDate=01.02.2024\nTime=07:30\nPlay Sound=1\n"
                "Sound File=/tmp/x.wav\nShutdown=1\nShutdown Type=2\n");
  TForm1* f = Start();
  EXPECT_EQ(f->FLanguage, "Russian");
  EXPECT_FALSE(f->FAutoStart);
  EXPECT_FALSE(f->FOnTop);
  EXPECT_EQ(f->Left(), 33);
  EXPECT_EQ(f->Top(), 44);
  EXPECT_EQ(f->FOpacity, 200);
  EXPECT_EQ(f->FClockType, 0);
  EXPECT_TRUE(f->FShowDate);
  EXPECT_TRUE(f->FShowAM);
  EXPECT_EQ(f->FDateFormat, 4);
  EXPECT_EQ(f->FArrowsColor, 0x123456);
  EXPECT_EQ(f->FDateColor, 255);
  EXPECT_EQ(f->FCountStart, 1);
  EXPECT_EQ(f->FAlarmDate, "");
  EXPECT_EQ(f->FAlarmTime, "");
  EXPECT_EQ(f->FPeriod, 3);
  EXPECT_EQ(f->FShutdownType, 2);
  Stop();

  TIniFile ini(Ini());
  auto get = [&](const char* k) { return ini.ReadString("Options", k, "?"); };
  EXPECT_EQ(get("Language"), "Russian");
  EXPECT_EQ(get("Auto Start"), "0");
  EXPECT_EQ(get("Left"), "33");
  EXPECT_EQ(get("Opacity"), "200");
  EXPECT_EQ(get("Type"), "0");
  EXPECT_EQ(get("Show Date"), "1");
  EXPECT_EQ(get("showAM"), "1");
  EXPECT_EQ(get("Date Format"), "4");
  EXPECT_EQ(get("Style"), "Blue");
  EXPECT_EQ(get("AClockArrows"), "$00123456");
  EXPECT_EQ(get("DClockBG"), "clTeal");
  EXPECT_EQ(get("DClockDate"), "clRed");
  EXPECT_EQ(get("Alarm"), "1");
  EXPECT_EQ(get("Countdown"), "0");
  EXPECT_EQ(get("CountStart"), "1");
  EXPECT_EQ(get("Date"), "");
  EXPECT_EQ(get("Time"), "");
  EXPECT_EQ(get("Play Sound"), "1");
  EXPECT_EQ(get("Sound File"), "/tmp/x.wav");
  EXPECT_EQ(get("Shutdown"), "1");
  EXPECT_EQ(get("Shutdown Type"), "2");
}

TEST_F(ClockTest, BrokenValuesStartWithDefaultsAndAreNotWrittenBack)
{
  WriteFile(Ini(), "[Options]\nClientWidth=99999\nOpacity=-5\nType=7\nDate Format=9\nzoom=-40\nStyle=blue\n"
                   "Background=http://example.invalid/x.jpg\nAClockArrows=greenish\nDClockDate=$7FFFFFFF\n"
                   "Period=abc\nShutdown Type=12\nLeft=12x\n");
  TForm1* f = Start();
  EXPECT_EQ(f->ClientWidth(), 128);
  EXPECT_EQ(f->FOpacity, 255);
  EXPECT_EQ(f->FClockType, 2);
  EXPECT_EQ(f->FDateFormat, 1);
  EXPECT_EQ(f->FZoom, 100);
  EXPECT_EQ(f->FStyle, "None");
  EXPECT_EQ(f->FBackground, FDir + "images/backgrounds/simple/01.jpg");
  EXPECT_EQ(f->FArrowsColor, 0);
  EXPECT_EQ(f->FDateColor, 0xFFFFDE); // read again after the style, with the key's default
  EXPECT_EQ(f->FPeriod, 0);
  EXPECT_EQ(f->FShutdownType, 0);
  // The window is whole: both views sized, the read-out has an image to draw on.
  EXPECT_EQ(f->ImageAnalog->Width(), 128);
  EXPECT_EQ(f->ImageDigital->Height(), 72);
  EXPECT_FALSE(f->ImageDigital->GetIEBitmap()->IsEmpty());
  Stop();

  TIniFile ini(Ini());
  EXPECT_EQ(ini.ReadString("Options", "Style", ""), "None");
  EXPECT_EQ(ini.ReadString("Options", "Background", ""), "images/backgrounds/simple/01.jpg");
  EXPECT_EQ(ini.ReadString("Options", "zoom", ""), "100");
  EXPECT_EQ(ini.ReadString("Options", "AClockArrows", ""), "clBlack");
}

TEST_F(ClockTest, SettingsGoToTheConfigFolderWhenTheProgramFolderIsNotWritable)
{
  EXPECT_EQ(ClockSettingsPath(FDir + "tivorra"), FDir + "tivorra.ini");
  EXPECT_EQ(ClockSettingsPath("/nonexistent-folder/tivorra"),
            std::string(std::getenv("XDG_CONFIG_HOME")) + "/tivorra/tivorra.ini");
}

// The zoom and the dial's side are stored apart: the side follows a valid zoom, and the zoom a
// valid side when there is no zoom, so the dial and the read-out always agree. The read-out's
// height follows one rule, at start-up as on a zoom change (which opening the options applies):
// the window keeps its size when the same zoom is applied again.
TEST_F(ClockTest, TheStoredZoomAndSideAgreeOnceRead)
{
  const struct
  {
    const char* Stored;
    int Zoom;
  } cases[] = {{"zoom=200\nClientWidth=76\n", 200},
               {"zoom=60\nClientWidth=256\n", 60},
               {"ClientWidth=256\n", 200},
               {"ClientWidth=160\n", 125},
               {"ClientWidth=77\n", 60},
               {"zoom=abc\nClientWidth=999\n", 100},
               {"zoom=150\nClientWidth=-3\n", 150},
               {"", 100},
               {"zoom=70\n", 70},
               {"zoom=61\n", 61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    WriteFile(Ini(), std::string("[Options]\nShow Date=1\n") + c.Stored);
    TForm1* f = Start();
    EXPECT_EQ(f->FZoom, c.Zoom);
    EXPECT_EQ(f->ClientWidth(), c.Zoom * 128 / 100);
    EXPECT_EQ(f->ImageAnalog->Width(), c.Zoom * 128 / 100);
    EXPECT_EQ(f->ImageDigital->Width(), c.Zoom * 128 / 100);
    const int base = c.Zoom * 48 / 100;
    EXPECT_EQ(f->ImageDigital->Height(), base + base / 2);
    const int height = f->ClientHeight();
    f->ZoomChange(c.Zoom);
    EXPECT_EQ(f->ClientHeight(), height);
    Stop();
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadInteger("Options", "zoom", 0), c.Zoom);
    EXPECT_EQ(ini.ReadInteger("Options", "ClientWidth", 0), c.Zoom * 128 / 100);
  }
}

// An opacity that would hide the clock at every start (and leave nothing to find it by where no
// notification area shows) starts it opaque; a visible one is kept.
TEST_F(ClockTest, AStoredOpacityThatHidesTheClockStartsItOpaque)
{
  const struct
  {
    int Stored, Started;
  } cases[] = {
      {0, 255}, {kLeastVisibleOpacity - 1, 255}, {kLeastVisibleOpacity, kLeastVisibleOpacity}, {200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    WriteFile(Ini(), "[Options]\nOpacity=" + std::to_string(c.Stored) + "\n");
    TForm1* f = Start();
    EXPECT_EQ(f->FOpacity, c.Started);
    EXPECT_EQ(f->AlphaBlendValue(), c.Started);
    Stop();
  }
}

// The dial and the sound are kept relative to the clock's data, so they are found again when the
// data moves (a local install replaced by the package); files of the user's own stay absolute.
// A path into an earlier data folder that is gone is taken as relative to the current one.
TEST_F(ClockTest, PathsIntoTheClocksDataHoldWhenTheDataMoves)
{
  namespace fs = std::filesystem;
  // An installed clock: nothing beside the program, its data under $XDG_DATA_DIRS.
  const std::string share = FDir + "share/", data = share + "tivorra/";
  fs::remove(FDir + "images");
  fs::create_directories(data + "alarm");
  fs::create_directory_symlink(std::string(IE_TEST_DATA) + "/../app/assets/images", data + "images");
  std::ofstream(data + "alarm/bell.mp3") << "ID3";
  fs::copy_file(data + "images/backgrounds/art/01.jpg", FDir + "mine.jpg");
  gClockEnvironment.ProgramPath = FDir + "bin/tivorra";
  fs::create_directories(FDir + "bin");
  const char* old = std::getenv("XDG_DATA_DIRS");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_DIRS", share.c_str(), 1);
  const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tivorra/tivorra.ini";
  fs::create_directories(fs::path(ini).parent_path());

  const struct
  {
    std::string Background, Sound, ReadBackground, ReadSound, SavedBackground, SavedSound;
  } cases[] = {
      {"images/backgrounds/art/03.jpg", "alarm/bell.mp3", data + "images/backgrounds/art/03.jpg",
       data + "alarm/bell.mp3", "images/backgrounds/art/03.jpg", "alarm/bell.mp3"},
      {"/usr/local/bin/../share/tivorra/images/backgrounds/art/05.jpg", "/gone/share/tivorra/alarm/bell.mp3",
       data + "images/backgrounds/art/05.jpg", data + "alarm/bell.mp3", "images/backgrounds/art/05.jpg",
       "alarm/bell.mp3"},
      {FDir + "mine.jpg", FDir + "mine.mp3", FDir + "mine.jpg", FDir + "mine.mp3", FDir + "mine.jpg",
       FDir + "mine.mp3"},
      {"../../etc/passwd", "alarm/../../x.mp3", data + "images/backgrounds/simple/01.jpg",
       data + "alarm/../../x.mp3", "images/backgrounds/simple/01.jpg", "alarm/../../x.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Background);
    WriteFile(ini, "[Options]\nBackground=" + c.Background + "\nSound File=" + c.Sound + "\n");
    TForm1* f = Start();
    EXPECT_EQ(f->FBackground, c.ReadBackground);
    EXPECT_EQ(f->FSoundFile, c.ReadSound);
    Stop();
    TIniFile written(ini);
    EXPECT_EQ(written.ReadString("Options", "Background", ""), c.SavedBackground);
    EXPECT_EQ(written.ReadString("Options", "Sound File", ""), c.SavedSound);
  }
  if (old)
    setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_DIRS");
}

// A line far longer than any setting (a damaged or hostile file) is passed over whole: the keys
// around it are read, and it is not kept.
TEST_F(ClockTest, AnEndlessSettingsLineIsPassedOver)
{
  const std::string huge(100000, 'x');
  WriteFile(Ini(),
            "[Options]\nzoom=150\nBackground=" + huge + "\nStyle=Blue\n" + huge + "\n[Options]\nType=1\n");
  {
    TIniFile ini(Ini());
    EXPECT_FALSE(ini.ValueExists("Options", "Background"));
    EXPECT_EQ(ini.ReadString("Options", "Style", ""), "Blue");
    EXPECT_EQ(ini.ReadInteger("Options", "Type", 0), 1);
  }
  TForm1* f = Start();
  EXPECT_EQ(f->FZoom, 150);
  EXPECT_EQ(f->FStyle, "Blue");
  EXPECT_EQ(f->FClockType, 1);
  EXPECT_EQ(f->FBackground, FDir + "images/backgrounds/simple/01.jpg");
}

// The file keeps only what the clock knows: sections and keys of no meaning to it and binary
// junk are gone after the next exit. The clock's section is found wherever it stands: a file
// grown to megabytes before it (as an earlier version grew files, appending a missing
// "[Options]" at the end) still gives its settings, and they are what the exit writes back.
TEST_F(ClockTest, TheSettingsFileKeepsOnlyTheClocksOwnKeys)
{
  std::string junk =
      "[Options]\nzoom=150\nStyle=Blue\nMystery=1\n[Other]\nkey=value\nType=0\n[Options]\nLanguage=English\n";
  uint32_t seed = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    seed = seed * 1103515245u + 12345u;
    junk += static_cast<char>(seed >> 24);
  }
  junk += "\n";
  for (int i = 0; junk.size() < (12u << 20); ++i)
    junk += "[s" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
  junk += "[options]\nType=1\nzoom=60\nOpacity=99\n";
  WriteFile(Ini(), junk);
  TForm1* f = Start();
  EXPECT_EQ(f->FZoom, 150); // the first of two wins, as before
  EXPECT_EQ(f->FStyle, "Blue");
  EXPECT_EQ(f->FClockType, 1);
  EXPECT_EQ(f->FOpacity, 99);
  Stop();

  std::ifstream in(Ini(), std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(in), {});
  EXPECT_LT(written.size(), 2048u);
  std::istringstream lines(written);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "[Options]");
  std::vector<std::string> keys;
  while (std::getline(lines, line))
    keys.push_back(line.substr(0, line.find('=')));
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeys), std::end(kKeys))) << written.substr(0, 4096);
  f = Start();
  EXPECT_EQ(f->FZoom, 150);
  EXPECT_EQ(f->FStyle, "Blue");
  EXPECT_EQ(f->FClockType, 1);
  EXPECT_EQ(f->FOpacity, 99);
}

// A settings file that is there but cannot be read (here a link to a folder) gives the defaults,
// and is never written over with them: neither when a change is made nor at the end.
TEST_F(ClockTest, ASettingsFileThatCannotBeReadIsNotWrittenOver)
{
  namespace fs = std::filesystem;
  fs::create_directory(FDir + "elsewhere");
  fs::create_symlink(FDir + "elsewhere", Ini());
  TForm1* f = Start();
  EXPECT_EQ(f->FClockType, 2);
  f->PMTypeDigital->Click();
  Stop();
  EXPECT_TRUE(fs::is_symlink(Ini()));
  EXPECT_TRUE(fs::is_directory(FDir + "elsewhere"));
}

// A change is on disk as it is made, not only at the end: a program that is killed, or ended by
// two signals at once, keeps what its user set. Starting, and a pause with nothing changed,
// write nothing.
TEST_F(ClockTest, AChangeIsSavedAsItIsMade)
{
  const auto pump = [](int Ms) {
    for (int i = 0; i < Ms / 20; ++i) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const struct
  {
    const char* What;
    std::function<void(TForm1*)> Change;
    const char* Key;
    std::string Saved;
  } cases[] = {
      {"a menu choice", [](TForm1* f) { f->PMTypeDigital->Click(); }, "Type", "1"},
      {"a style", [](TForm1* f) { f->PMStyleRed->Click(); }, "Style", "Red"},
      {"a background", [](TForm1* f) { f->PMClockBGArt->Items(2)->Click(); }, "Background",
       "images/backgrounds/art/03.jpg"},
      {"the options, closed with OK",
       [](TForm1* f) {
         QTimer::singleShot(0, [] {
           FormOptions->TrackBarZoom->SetPosition(150);
           FormOptions->ButtonOk->Click();
         });
         f->PMOptions->Click();
       },
       "zoom", "150"},
      {"a move come to rest",
       [&pump](TForm1* f) {
         f->SetBounds(f->Left() - 40, 70, f->Width(), f->Height());
         pump(1000);
       },
       "Top", "70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string before = "[Options]\nType=2\nStyle=None\nzoom=100\nTop=300\n[Kept]\nuntil=changed\n";
    WriteFile(Ini(), before);
    TForm1* f = Start();
    f->Show();
    pump(700);
    EXPECT_EQ(ReadFile(Ini()), before);
    c.Change(f);
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadString("Options", c.Key, "?"), c.Saved);
    EXPECT_FALSE(ini.SectionExists("Kept"));
    Stop();
  }
}

// The reader alone, each stored text against what the record takes from it: values out of range,
// numbers past the int range, texts that are no number or colour, and keys written in another
// case. Every other field keeps its default.
TEST(ClockSettingsReader, BadValuesAbsurdSizesAndMissingKeysGiveTheDefaults)
{
  const std::string home = std::getenv("HOME"), ini = home + "/reader/tivorra.ini";
  std::filesystem::create_directories(home + "/reader");
  TClockSettingsBase base;
  base.ScreenWidth = 1920;
  base.ScreenHeight = 1080;
  base.Program = home + "/reader/tivorra";
  base.DataFolder = home + "/reader/";
  base.DefaultSound = base.DataFolder + "alarm/clock1.mp3";

  using TField = std::function<std::string(const TClockSettings&)>;
  const TField zoom = [](const TClockSettings& S) { return std::to_string(S.Zoom); };
  const TField opacity = [](const TClockSettings& S) { return std::to_string(S.Opacity); };
  const TField left = [](const TClockSettings& S) { return std::to_string(S.Left); };
  const TField top = [](const TClockSettings& S) { return std::to_string(S.Top); };
  const TField type = [](const TClockSettings& S) { return std::to_string(S.ClockType); };
  const TField date = [](const TClockSettings& S) { return std::to_string(S.DateFormat); };
  const TField period = [](const TClockSettings& S) { return std::to_string(S.Period); };
  const TField shutdown = [](const TClockSettings& S) { return std::to_string(S.ShutdownType); };
  const TField showDate = [](const TClockSettings& S) { return std::to_string(S.ShowDate); };
  const TField onTop = [](const TClockSettings& S) { return std::to_string(S.OnTop); };
  const TField style = [](const TClockSettings& S) { return S.Style; };
  const TField language = [](const TClockSettings& S) { return S.Language; };
  const TField arrows = [](const TClockSettings& S) { return std::to_string(S.ArrowsColor); };
  const TField digitalBG = [](const TClockSettings& S) { return std::to_string(S.DigitalBGColor); };
  const TField dateColour = [](const TClockSettings& S) { return std::to_string(S.DateColor); };
  const TField background = [](const TClockSettings& S) { return S.Background; };
  const TField sound = [](const TClockSettings& S) { return S.SoundFile; };
  const TField countStart = [](const TClockSettings& S) { return std::to_string(S.CountStart); };
  const std::string dial = base.DataFolder + "images/backgrounds/simple/01.jpg";
  const struct
  {
    std::string Text;
    TField Field;
    std::string Read;
  } cases[] = {
      {"", zoom, "100"},
      {"", left, "1740"},
      {"", top, "804"},
      {"", background, dial},
      {"", sound, base.DefaultSound},
      {"zoom=60", zoom, "60"},
      {"zoom=59", zoom, "100"},
      {"zoom=201", zoom, "100"},
      {"zoom=-40", zoom, "100"},
      {"ZOOM=70", zoom, "70"},
      {"ClientWidth=256", zoom, "200"},
      {"ClientWidth=160", zoom, "125"},
      {"ClientWidth=99999", zoom, "100"},
      {"ClientWidth=99999999999999999999", zoom, "100"},
      {"zoom=abc\nClientWidth=77", zoom, "60"},
      {"Opacity=-5", opacity, "255"},
      {"Opacity=25", opacity, "255"},
      {"Opacity=26", opacity, "26"},
      {"Opacity=256", opacity, "255"},
      {"Left=12x", left, "1740"},
      {"Left=2147483648", left, "1740"},
      {"Left=-2147483648", left, "-2147483648"},
      {"Left=$10", left, "16"},
      {"Top=", top, "804"},
      {"Type=3", type, "2"},
      {"Type=0", type, "0"},
      {"Date Format=9", date, "1"},
      {"Date Format=7", date, "7"},
      {"Period=abc", period, "0"},
      {"Period=4", period, "4"},
      {"Shutdown Type=12", shutdown, "0"},
      {"Shutdown Type=-1", shutdown, "0"},
      {"Show Date=5", showDate, "1"},
      {"Show Date=0", showDate, "0"},
      {"Show Date=yes", showDate, "1"},
      {"On Top=0", onTop, "0"},
      {"On Top=maybe", onTop, "1"},
      {"Style=blue", style, "None"},
      {"Style=Blue", style, "Blue"},
      {"Style=", style, "None"},
      {"Language=Bulgarian", language, "Bulgarian"},
      {"Language=../../../etc/some", language, "English"},
      {"Language=\x01\x02\x7F", language, "English"},
      {"Language=" + std::string(300, 'a'), language, "English"},
      {"AClockArrows=greenish", arrows, "0"},
      {"AClockArrows=255", arrows, "255"},
      {"AClockArrows=$00123456", arrows, std::to_string(0x123456)},
      {"DClockBG=clTeal", digitalBG, std::to_string(0x808000)},
      {"DClockBG=-1", digitalBG, std::to_string(0x808000)},
      {"DClockDate=$7FFFFFFF", dateColour, std::to_string(0xFFFFDE)},
      {"CountStart=7", countStart, "7"},
      {"Background=images/backgrounds/art/03.jpg", background,
       base.DataFolder + "images/backgrounds/art/03.jpg"},
      {"Background=/nowhere/x.jpg", background, "/nowhere/x.jpg"},
      {"Sound File=", sound, ""},
      {"Background=" + std::string(100000, 'x') + "\nzoom=70", background, dial},
      {"Background=" + std::string(100000, 'x') + "\nzoom=70", zoom, "70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 60));
    WriteFile(ini, "[options]\n" + c.Text + "\n");
    EXPECT_EQ(c.Field(ReadClockSettings(ini, base)), c.Read);
  }
  // Keys outside the section, and no file at all, are the defaults.
  WriteFile(ini, "zoom=70\n[Other]\nzoom=80\n");
  EXPECT_EQ(ReadClockSettings(ini, base).Zoom, 100);
  std::filesystem::remove(ini);
  const TClockSettings none = ReadClockSettings(ini, base);
  EXPECT_EQ(none.Language, "English");
  EXPECT_TRUE(none.AutoStart && none.OnTop && none.ShowDate && none.Countdown);
  EXPECT_FALSE(none.ShowAM || none.AlarmOn || none.PlaySound || none.Shutdown);
  EXPECT_EQ(none.Opacity, 255);
  EXPECT_EQ(none.ClockType, 2);
  EXPECT_EQ(none.DigitalBGColor, 0x808000);
  EXPECT_EQ(none.DateColor, 0xFFFFDE);
  EXPECT_EQ(none.AlarmDate + none.AlarmTime, "");
}

// The write and the read go by one table: a record unlike the defaults in every field comes back
// whole, and the table holds the file's 27 keys in the file's order.
TEST(ClockSettingsReader, WhatIsWrittenReadsBackWhole)
{
  const std::string home = std::getenv("HOME"), ini = home + "/roundtrip/tivorra.ini";
  std::filesystem::create_directories(home + "/roundtrip");
  TClockSettingsBase base;
  base.ScreenWidth = 1920;
  base.ScreenHeight = 1080;
  base.Program = home + "/roundtrip/tivorra";
  base.DataFolder = home + "/roundtrip/";
  base.DefaultSound = base.DataFolder + "alarm/clock1.mp3";
  ASSERT_EQ(std::size(kKeys), kClockKeyCount);
  for (size_t i = 0; i < kClockKeyCount; ++i)
    EXPECT_STREQ(kClockKeys[i].Name, kKeys[i]);

  TClockSettings s;
  s.Language = "Russian";
  s.AutoStart = s.OnTop = s.ShowDate = s.Countdown = false;
  s.ShowAM = s.AlarmOn = s.PlaySound = s.Shutdown = true;
  s.Left = -5;
  s.Top = 7;
  s.Zoom = 150;
  s.ClientWidth = ClockDialSide(150);
  s.Opacity = 200;
  s.ClockType = 0;
  s.DateFormat = 7;
  s.Style = "Pink";
  s.Background = base.DataFolder + "images/backgrounds/art/03.jpg";
  s.ArrowsColor = 0x123456;
  s.DigitalBGColor = 0x000080;
  s.DateColor = 0x0000FF;
  s.CountStart = 9;
  s.Period = 3;
  s.AlarmDate = "01.02.2024";
  s.AlarmTime = "07:30";
  s.SoundFile = "/tmp/x.wav";
  s.ShutdownType = 4;
  WriteClockSettings(ini, s, base);
  EXPECT_EQ(ReadClockSettings(ini, base), s);
  TIniFile file(ini);
  EXPECT_EQ(file.ReadString("Options", "Background", ""), "images/backgrounds/art/03.jpg");
  EXPECT_EQ(file.ReadString("Options", "DClockBG", ""), "clMaroon");
  EXPECT_EQ(file.ReadString("Options", "Show Date", ""), "0");
}
