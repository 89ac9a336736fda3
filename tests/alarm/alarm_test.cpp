// The alarm step driven by an injected clock: count mode and date-and-time mode ring when they
// should, the sound (MP3 through the player, WAV through PlaySound) reaches the recording sink
// and repeats about once a minute until a click, and the shutdown action reaches the fake
// session service with the right action only when chosen.
#include "alarm_fixture.h"

#include "app/cmxmp3.h"
#include "app/sttricon.h"
#include "platform/rtl/dateutils.h"
#include "platform/system/sound.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/trayicon.h"
#include "tests/support/dbus.h"

namespace {
// Arms the alarm through the dialog: count mode, Count minutes, with or without sound, and with
// the shutdown action of radio item Shutdown when it is not negative.
void ArmCount(int Count, bool Sound, const std::string& File, int Shutdown = -1)
{
  FormAlarm->Show();
  FormAlarm->CheckBoxAlarm->SetChecked(true);
  FormAlarm->RadioButtonIn->SetChecked(true);
  FormAlarm->CSpinEditTime->SetValue(Count);
  FormAlarm->ComboBoxPeriod->SetItemIndex(0);
  FormAlarm->CheckBoxPlaySound->SetChecked(Sound);
  FormAlarm->EditFileSound->SetText(File);
  if (Shutdown >= 0) {
    FormAlarm->CheckBoxShutdown->SetChecked(true);
    FormAlarm->RadioGroupShutdown->SetItemIndex(Shutdown);
  }
  FormAlarm->ButtonOk->Click();
}
} // namespace

TEST_F(AlarmTest, CountModeRingsOnThe61stTickRepeatsWithNewPlayersAndOneClickSilences)
{
  TForm1* f = Start();
  ArmCount(1, true, ChimePath());
  ASSERT_TRUE(f->FAlarmOn);
  EXPECT_FALSE(FormAlarm->Showing());
  Tick(60);
  EXPECT_FALSE(Alarm().FRinging);
  EXPECT_EQ(StartsSoFar(), 0);
  Tick();
  EXPECT_TRUE(Alarm().FRinging);
  EXPECT_FALSE(f->FAlarmOn);
  EXPECT_EQ(Alarm().FSoundExt, ".mp3");
  EXPECT_EQ(StartsAfterSettling(1), 1);
  TcmxMP3* first = Alarm().FPlayer.get();
  ASSERT_NE(first, nullptr);

  // The sound starts again on the 62nd tick after the previous start, from a new player that
  // took the place of the old one.
  Tick(61);
  EXPECT_EQ(StartsSoFar(), 1);
  Tick();
  EXPECT_EQ(StartsAfterSettling(2), 2);
  EXPECT_NE(Alarm().FPlayer.get(), nullptr);

  Alarm().Silence();
  EXPECT_FALSE(Alarm().FRinging);
  EXPECT_NE(Alarm().FPlayer->getState(), mpPlaying);
  Tick(200);
  EXPECT_EQ(StartsSoFar(), 2);
  EXPECT_TRUE(FSessions->empty());
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(AlarmTest, ASilenceBetweenTheRepeatFlagAndItsTickPlaysNothing)
{
  Start();
  ArmCount(1, true, ChimePath());
  Tick(61 + 62 - 1); // the repeat is due on the next tick
  ASSERT_TRUE(Alarm().FSoundDue);
  Alarm().Silence();
  Tick(3);
  EXPECT_EQ(StartsSoFar(), 1);
}

TEST_F(AlarmTest, DateAndTimeModeRingsAtTheMinuteEvenWithABlankForTheLeadingZero)
{
  FTime = EncodeDate(2024, 3, 5) + EncodeTime(7, 29, 58, 0);
  TForm1* f = Start();
  FormAlarm->Show();
  FormAlarm->CheckBoxAlarm->SetChecked(true);
  FormAlarm->RadioButtonAt->SetChecked(true);
  FormAlarm->DateTimePicker1->SetDate(EncodeDate(2024, 3, 5));
  FormAlarm->MaskEditTime->SetText(" 7:30");
  FormAlarm->ButtonOk->Click();
  EXPECT_EQ(f->FAlarmTime, "07:30");
  EXPECT_EQ(f->FAlarmDate, "05/03/2024"); // day first, as the clock writes every date
  EXPECT_FALSE(f->FCountdown);
  Tick(); // 07:29:59
  EXPECT_FALSE(Alarm().FRinging);
  Tick(); // 07:30:00
  EXPECT_TRUE(Alarm().FRinging);
  EXPECT_EQ(StartsSoFar(), 0); // "Play Sound" is off
}

TEST_F(AlarmTest, ATimeThatIsNoTimeKeepsTheDialogOpenWithAMessage)
{
  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& M) { messages.push_back(M); };
  TForm1* f = Start();
  FormAlarm->Show();
  FormAlarm->CheckBoxAlarm->SetChecked(true);
  FormAlarm->RadioButtonAt->SetChecked(true);
  FormAlarm->MaskEditTime->SetText("25:00");
  FormAlarm->ButtonOk->Click();
  ShowMessageHook = nullptr;
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(f->FAlarmOn);
  EXPECT_TRUE(FormAlarm->Showing());
  FormAlarm->Hide();
}

TEST_F(AlarmTest, ShutdownActionReachesTheSessionServiceOnceWithTheChosenAction)
{
  struct
  {
    int Type;
    TSessionAction Action;
  } cases[] = {{0, saPowerOff}, {1, saReboot}, {2, saLogOff}, {3, saPowerOff}, {4, saLogOff}};
  for (const auto& c : cases) {
    FSessions->clear();
    TForm1* f = Start();
    ArmCount(1, true, ChimePath(), c.Type);
    EXPECT_TRUE(f->FShutdown);
    Tick(60);
    EXPECT_TRUE(FSessions->empty()) << c.Type;
    Tick(); // rings: the sound starts and the action runs in the same tick
    EXPECT_FALSE(Alarm().FRinging);
    ASSERT_EQ(FSessions->size(), 1u) << c.Type;
    EXPECT_EQ(FSessions->front(), c.Action) << c.Type;
    Tick(130);
    EXPECT_EQ(FSessions->size(), 1u) << c.Type;
  }
  EXPECT_EQ(StartsAfterSettling(5), 5);
  EXPECT_EQ(ShutdownFlags(4), EWX_FORCE);
  EXPECT_EQ(ShutdownFlags(5), -1);
}

// The whole path on real D-Bus: python3-dbusmock's logind on a private system bus of the test's
// own (never the machine's) receives the chosen action exactly once, in the tick that rings.
TEST_F(AlarmTest, CountModeRingsAndTheActionReachesTheMockLogindOnce)
{
  const std::string dir = FDir + "bus";
  TPrivateBus bus;
  ASSERT_TRUE(bus.Start(dir, "system")) << "dbus-daemon did not start";
  const std::string log = dir + "/calls.log";
  pid_t mock = StartDbusMock(bus, true, "logind", log, "org.freedesktop.login1");
  ASSERT_GT(mock, 0) << "python3-dbusmock's logind did not come up";
  setenv("XDG_SESSION_ID", "c3", 1);
  SetSessionService(CreateLogindSessionService(bus.Address));
  const struct
  {
    int Type;
    const char* Call;
  } cases[] = {{1, "Reboot False"}, {2, "TerminateSession \"c3\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    const size_t before = TestReadFile(log).size();
    auto calls = [&] {
      const std::string added = TestReadFile(log).substr(before);
      int n = 0;
      for (size_t at = 0; (at = added.find(c.Call, at)) != std::string::npos; ++at)
        ++n;
      return n;
    };
    const int starts = StartsSoFar();
    TForm1* f = Start();
    ArmCount(1, true, ChimePath(), c.Type);
    Tick(60);
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(StartsSoFar(), starts);
    Tick();
    EXPECT_FALSE(f->FAlarmOn);
    EXPECT_EQ(calls(), 1) << TestReadFile(log);
    EXPECT_EQ(StartsAfterSettling(starts + 1), starts + 1);
    Tick(130);
    EXPECT_EQ(calls(), 1);
    EXPECT_TRUE(FErrors.empty());
    Stop();
  }
  SetSessionService(nullptr);
  unsetenv("XDG_SESSION_ID");
  TestKill(mock);
  bus.Stop();
}

TEST_F(AlarmTest, ACountArmedBeforeARestartNeitherRingsNorShutsDown)
{
  std::ofstream(Ini()) << "[Options]\nAlarm=1\nCountdown=1\nCountStart=5\nShutdown=1\nShutdown Type=0\n"
                          "Play Sound=1\n";
  TForm1* f = Start();
  Tick(200);
  EXPECT_FALSE(Alarm().FRinging);
  EXPECT_FALSE(f->FAlarmOn);
  EXPECT_TRUE(FSessions->empty());
  Stop();
  std::ifstream in(Ini());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Alarm=0"), std::string::npos);
}

TEST_F(AlarmTest, WaveSoundReachesTheSinkAndAClickStopsIt)
{
  std::string wav = FDir + "bell.wav";
  WriteWave(wav, 8000 * 30);
  Start();
  ArmCount(1, true, wav);
  Tick(61);
  EXPECT_EQ(Alarm().FSoundExt, ".wav");
  EXPECT_EQ(StartsAfterSettling(1), 1);
  {
    std::lock_guard l(FRec->Lock);
    EXPECT_EQ(FRec->Format.SampleRate, 8000);
    EXPECT_EQ(FRec->Format.Channels, 1);
  }
  Alarm().Silence();
  EXPECT_FALSE(SoundIsPlaying());
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(AlarmTest, ABrokenOrMissingSoundIsReportedOnceAndTheClockStillComesToTheFront)
{
  std::string broken = FDir + "broken.wav";
  std::ofstream(broken) << "RIFF....WAVEjunk";
  for (const std::string& file :
       {broken, FDir + "missing.wav", FDir + "missing.mp3", broken.substr(0, broken.size() - 4) + ".mp3"}) {
    if (file.ends_with("broken.mp3")) std::ofstream(file) << "not an mp3 at all, only text";
    FErrors.clear();
    TForm1* f = Start();
    f->Hide();
    ArmCount(1, true, file);
    Tick(61);
    Application->ProcessMessages(); // the report comes after the tick
    EXPECT_TRUE(Alarm().FRinging) << file;
    EXPECT_TRUE(f->Showing()) << file;
    ASSERT_EQ(FErrors.size(), 1u) << file;
    EXPECT_NE(FErrors[0].find(file.substr(file.rfind('/') + 1)), std::string::npos) << FErrors[0];
    Tick(130); // two repeats: no further message
    Application->ProcessMessages();
    EXPECT_EQ(FErrors.size(), 1u) << file;
  }
}

// The clock's own timer goes on while the report of a sound that cannot be played is open (the
// report here holds a loop of its own, as a message box does, until the clock has ticked twice:
// a fixed 2.5 s saw one tick only when the machine held the program up for half a second).
TEST_F(AlarmTest, TheClockTicksOnWhileASoundFailureIsReported)
{
  int snapshots = 0, duringReport = -1;
  gClockEnvironment.TimeSource = [&] {
    ++snapshots;
    return FTime;
  };
  TForm1* f = Start();
  Application->OnException = [&](TObject*, const std::exception&) {
    const int before = snapshots;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (snapshots - before < 2 && std::chrono::steady_clock::now() < end) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    duringReport = snapshots - before;
  };
  f->FPlaySound = true;
  f->FSoundFile = FDir + "missing.mp3";
  f->FAlarmOn = true;
  f->FCountdown = true;
  Alarm().StartCount(0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (duringReport < 0 && std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(Alarm().FRinging);
  EXPECT_GE(duringReport, 2);
}

// An ID3v1 tag of garbage bytes (no zero ends, control characters, a genre past the table)
// behind good audio is only a tag: the chime plays and nothing is reported. Behind no audio at
// all the file is a broken MP3, reported once with its name; the clock ticks on either way.
TEST_F(AlarmTest, AGarbageTagPlaysItsAudioAndATagAloneIsABrokenFile)
{
  std::string tag = "TAG";
  for (int i = 0; i < 125; ++i)
    tag += static_cast<char>((i * 37 + 1) % 256);
  std::ifstream in(ChimePath(), std::ios::binary);
  const std::string chime((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tagged = FDir + "tagged.mp3", bare = FDir + "bare.mp3";
  std::ofstream(tagged, std::ios::binary) << chime << tag;
  std::ofstream(bare, std::ios::binary) << std::string(4000, '\x55') << tag;

  TForm1* f = Start();
  ArmCount(1, true, tagged);
  Tick(61);
  EXPECT_EQ(StartsAfterSettling(1), 1);
  Application->ProcessMessages();
  EXPECT_TRUE(FErrors.empty()) << FErrors.front();
  Alarm().Silence();

  ArmCount(1, true, bare);
  Tick(61);
  Application->ProcessMessages();
  EXPECT_TRUE(Alarm().FRinging);
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_NE(FErrors[0].find("bare.mp3"), std::string::npos) << FErrors[0];
  const TDateTime before = f->FNow;
  Tick(3);
  EXPECT_GT(f->FNow, before);
  EXPECT_EQ(StartsSoFar(), 1);
}

// A clock hidden to the notification area (minimised or closed there) or minimised on the
// screen comes back, unminimised, in the tick that rings, so that it can be silenced.
TEST_F(AlarmTest, ARingingAlarmBringsBackAClockHiddenOrMinimised)
{
  TPlatformTrayIcon::OverrideAvailable(1);
  const struct
  {
    const char* Name;
    std::function<void(TForm1*)> Away;
  } ways[] = {
      {"minimised to the tray",
       [](TForm1* f) {
         TMessage m{WM_SYSCOMMAND, SC_MINIMIZE, 0, 0};
         f->StTrayIcon1->AppWndProc(m);
       }},
      {"closed to the tray",
       [](TForm1* f) {
         TMessage m{WM_SYSCOMMAND, SC_CLOSE, 0, 0};
         f->StTrayIcon1->AppWndProc(m);
       }},
      {"minimised", [](TForm1* f) { MinimizeWindow(f); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.Name);
    TForm1* f = Start();
    f->Show();
    ArmCount(1, false, "");
    w.Away(f);
    Tick(60);
    EXPECT_TRUE(!f->Showing() || IsWindowMinimized(f));
    Tick();
    ASSERT_TRUE(Alarm().FRinging);
    EXPECT_TRUE(f->Showing());
    EXPECT_FALSE(IsWindowMinimized(f));
    Stop();
  }
}

TEST(AlarmTimeText, TheMaskEditsFormsReadAsTheTicksText)
{
  struct
  {
    const char* In;
    const char* Out;
  } cases[] = {{" 7:30", "07:30"}, {"07:30", "07:30"}, {"7:30", "07:30"}, {"  7:05", "07:05"},
               {"23:59", "23:59"}, {"0:00", "00:00"},  {"24:00", ""},     {"12:60", ""},
               {"  :  ", ""},      {"12:5 ", ""},      {"1a:00", ""},     {"", ""},
               {"123:00", ""},     {"12-30", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(NormalizeAlarmTime(c.In), c.Out) << '"' << c.In << '"';
}
