// Where the clock finds its files and its icon: beside the program in a build folder, in the
// desktop's data folders when installed (settings then under XDG_CONFIG_HOME even where the
// program's folder is writable), and the clock's own icon on its windows, about box and
// autostart entry.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "app/about.h"
#include "app/clockfiles.h"
#include "clock_fixture.h"
#include "imaging/core/iebitmap.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/inifiles.h"
#include "platform/system/autostart.h"
#include "platform/ui/application.h"
#include "platform/ui/extctrls.h"

namespace fs = std::filesystem;

namespace {
// Sets an environment variable for one scope (unset when Value is null).
struct TEnv
{
  TEnv(const char* Name, const char* Value) : FName(Name)
  {
    if (const char* old = std::getenv(Name)) FOld = old, FHad = true;
    Value ? setenv(Name, Value, 1) : unsetenv(Name);
  }
  ~TEnv() { FHad ? setenv(FName, FOld.c_str(), 1) : unsetenv(FName); }
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

void MakeData(const std::string& Folder)
{
  fs::create_directories(Folder + "images");
}

const std::string kAssets = std::string(IE_TEST_DATA) + "/../app/assets/";
} // namespace

TEST_F(ClockTest, DataFolderIsBesideTheProgramElseTheFirstXdgFolderThatHoldsTheFiles)
{
  const std::string root = FDir + "tree/";
  const std::string program = root + "usr/bin/tivorra";
  fs::create_directories(root + "usr/bin");
  TEnv home("XDG_DATA_HOME", (root + "home").c_str());
  TEnv dirs("XDG_DATA_DIRS", ("relative/dir:" + root + "a:" + root + "b").c_str());

  // Nothing anywhere: beside the program, so the missing pictures are reported as before.
  EXPECT_EQ(ClockDataFolder(program), root + "usr/bin/");
  EXPECT_FALSE(ClockFilesBesideProgram(program));
  struct
  {
    const char* Make;     // the folder that gets the files
    const char* Expected; // the data folder found
  } cases[] = {
      {"usr/share/tivorra/", "usr/share/tivorra/"}, // the install's own share folder, last
      {"b/tivorra/", "b/tivorra/"},                 // $XDG_DATA_DIRS in order
      {"a/tivorra/", "a/tivorra/"},
      {"home/tivorra/", "home/tivorra/"}, // $XDG_DATA_HOME before them
      {"usr/bin/", "usr/bin/"},           // beside the program, first
  };
  for (auto& c : cases) {
    MakeData(root + c.Make);
    EXPECT_EQ(ClockDataFolder(program), root + c.Expected) << c.Make;
  }
  EXPECT_TRUE(ClockFilesBesideProgram(program));
  fs::remove_all(root + "usr/bin/images");
  fs::remove_all(root + "home/tivorra");
  fs::remove_all(root + "a/tivorra");
  fs::remove_all(root + "b/tivorra");

  // Unset data folders take their defaults, which do not hold this scratch tree.
  TEnv noHome("XDG_DATA_HOME", nullptr);
  TEnv noDirs("XDG_DATA_DIRS", "");
  EXPECT_EQ(ClockDataFolder(program), root + "usr/share/tivorra/"); // named without "bin/.."
}

TEST_F(ClockTest, InstalledClockReadsTheDataFolderAndKeepsNothingBesideTheProgram)
{
  const std::string root = FDir + "inst/";
  const std::string bin = root + "usr/bin/";
  fs::create_directories(bin);
  fs::create_directories(root + "usr/share/tivorra");
  for (const char* f : {"images", "alarm", "language"})
    fs::create_directory_symlink(kAssets + f, root + "usr/share/tivorra/" + f);
  TEnv dirs("XDG_DATA_DIRS", (root + "usr/share").c_str());
  gClockEnvironment.ProgramPath = bin + "tivorra";

  // The program's folder is writable here (and root may write anywhere): an installed clock
  // still keeps its settings under XDG_CONFIG_HOME.
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tivorra/tivorra.ini";
  EXPECT_EQ(ClockSettingsPath(bin + "tivorra"), config);
  TForm1* f = Start();
  EXPECT_EQ(f->FBackground, root + "usr/share/tivorra/images/backgrounds/simple/01.jpg");
  EXPECT_EQ(f->FSoundFile, root + "usr/share/tivorra/alarm/clock1.mp3");
  EXPECT_GT(f->ImageDigital->GetIEBitmap()->GetWidth(), 0);
  f->SetAutoStart(true);
  // The autostart entry starts the installed program and names the theme's icon.
  EXPECT_EQ(QueryAutostartEntry("ag"), bin + "tivorra");
  std::ifstream entry(AutostartEntryPath("ag"));
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nIcon=tivorra\n"), std::string::npos) << text;
  f->SetAutoStart(false);
  Stop();
  EXPECT_TRUE(fs::exists(config));
  // Kept relative to the data folder, so it holds when the data moves.
  EXPECT_EQ(TIniFile(config).ReadString("Options", "Sound File", ""), "alarm/clock1.mp3");
  EXPECT_TRUE(fs::is_empty(bin));
  fs::remove(config);
}

TEST_F(ClockTest, AUsersOwnPicturesAddToTheInstalledFilesAndNeverHideThem)
{
  const std::string root = FDir + "user/";
  const std::string bin = root + "usr/bin/";
  const std::string share = root + "usr/share/tivorra/";
  const std::string mine = root + "home/tivorra/";
  fs::create_directories(bin);
  fs::create_directories(share);
  for (const char* f : {"images", "alarm", "language"})
    fs::create_directory_symlink(kAssets + f, share + f);
  // A dial of the user's own: its folder holds "images", but none of the clock's own files.
  fs::create_directories(mine + "images/backgrounds/art");
  fs::copy_file(kAssets + "images/backgrounds/art/03.jpg", mine + "images/backgrounds/art/08.jpg");
  TEnv home("XDG_DATA_HOME", (root + "home").c_str());
  TEnv dirs("XDG_DATA_DIRS", (root + "usr/share").c_str());
  gClockEnvironment.ProgramPath = bin + "tivorra";
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tivorra/tivorra.ini";
  fs::create_directories(fs::path(config).parent_path());
  {
    TIniFile ini(config);
    ini.WriteString("Options", "Background", "images/backgrounds/art/08.jpg");
    ini.WriteString("Options", "Style", "Blue");
    ini.UpdateFile();
  }
  std::vector<std::string> errors;
  Application->OnException = [&](TObject*, const std::exception& E) { errors.push_back(E.what()); };

  TForm1* f = Start();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(f->FBackground, mine + "images/backgrounds/art/08.jpg");
  EXPECT_GT(f->ImageAnalog->GetIEBitmap()->GetWidth(), 1);
  EXPECT_GT(f->ImageDigital->GetIEBitmap()->GetWidth(), 1); // the installed read-out
  EXPECT_GT(f->FDigitStrip->GetIEBitmap()->GetWidth(), 1);  // and the style's digits
  EXPECT_EQ(f->FSoundFile, share + "alarm/clock1.mp3");
  EXPECT_GT(f->ApplyLanguage("Bulgarian"), 0);
  EXPECT_EQ(Application->IconSizes().size(), std::size(kClockIconSizes));
  Stop();
  Application->OnException = nullptr;
  // Both kept relative: each is found again through the same search.
  TIniFile ini(config);
  EXPECT_EQ(ini.ReadString("Options", "Background", ""), "images/backgrounds/art/08.jpg");
  EXPECT_EQ(ini.ReadString("Options", "Sound File", ""), "alarm/clock1.mp3");
  fs::remove(config);
}

TEST_F(ClockTest, TheClocksIconIsOnItsWindowsAboutBoxAndAutostartEntry)
{
  TForm1* f = Start();
  // Every size of the icon theme, from the clock's own files.
  std::vector<int> sizes(std::begin(kClockIconSizes), std::end(kClockIconSizes));
  EXPECT_EQ(Application->IconSizes(), sizes);
  QImage mine(QString::fromStdString(kAssets + "images/icon/32.png"));
  ASSERT_FALSE(mine.isNull());
  const QImage shown =
      QApplication::windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), mine.size());
  int differ = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QRgb a = shown.pixel(x, y), b = mine.pixel(x, y);
      differ += qAlpha(a) != qAlpha(b) || (qAlpha(b) == 255 && (a & 0xFFFFFF) != (b & 0xFFFFFF));
    }
  EXPECT_EQ(differ, 0);

  // The about box: the 32-pixel icon over the panel's colour (transparent corners, dark hub).
  TBitmap* b = AboutBox->ProgramIcon->Picture()->Bitmap();
  ASSERT_EQ(b->Width(), 32);
  EXPECT_EQ(b->GetPixel(0, 0), ColorToRGB(clBtnFace));
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) {
      const QRgb p = mine.pixel(x, y);
      if (qAlpha(p) == 255) {
        EXPECT_EQ(b->GetPixel(x, y), static_cast<TColor>(RGB(qRed(p), qGreen(p), qBlue(p)))) << x << "," << y;
      }
    }

  // Run from the build folder, the autostart entry names the icon's file.
  f->SetAutoStart(true);
  std::ifstream entry(AutostartEntryPath("ag"));
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nIcon=" + FDir + "images/icon/256.png\n"), std::string::npos) << text;
  EXPECT_EQ(std::system(("desktop-file-validate '" + AutostartEntryPath("ag") + "'").c_str()), 0);
  f->SetAutoStart(false);
}
