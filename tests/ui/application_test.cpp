// The program ends in order from outside: a termination signal (raised in this process, caught
// by the message loop) or the end of the session closes the main form once and runs its
// OnDestroy once, which here writes a file as the clock writes its settings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"
#include "platform/ui/trayicon.h"

namespace {
struct TEnding
{
  std::string File = std::string(std::getenv("HOME")) + "/ending.txt";
  int Closes = 0, Destroys = 0;
  std::unique_ptr<TForm> Form;
  TEnding()
  {
    std::filesystem::remove(File);
    Form = std::make_unique<TForm>(nullptr);
    SetMainForm(Form.get());
    Form->OnClose = [this](TObject*, TCloseAction&) { ++Closes; };
    Form->OnDestroy = [this](TObject*) {
      ++Destroys;
      std::ofstream(File) << "saved";
    };
  }
  std::string Saved() const
  {
    std::ifstream in(File);
    std::string s;
    in >> s;
    return s;
  }
};

// Runs the message loop with Action called from it once; true when the loop ran the action and
// then ended. A long safety timer ends a loop that nothing else ended, so a failure shows as a
// failed check, not a hang.
bool RunWith(std::function<void()> Action)
{
  bool gaveUp = false, ran = false;
  TTimer go(nullptr), safety(nullptr);
  go.SetInterval(1);
  go.OnTimer = [&](TObject*) {
    go.SetEnabled(false);
    ran = true;
    Action();
  };
  safety.SetInterval(30000);
  safety.OnTimer = [&](TObject*) {
    gaveUp = true;
    QCoreApplication::exit(1);
  };
  Application->Run();
  return ran && !gaveUp;
}
} // namespace

TEST(ApplicationEnd, TerminationSignalsEndTheLoopAndTheMainFormSaves)
{
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TEnding e;
    Application->Initialize();
    EXPECT_TRUE(RunWith([sig] { raise(sig); })) << "signal " << sig << " did not end the loop";
    EXPECT_TRUE(Application->Terminated());
    e.Form.reset();
    EXPECT_EQ(e.Destroys, 1) << sig;
    EXPECT_EQ(e.Saved(), "saved") << sig;
  }
  {
    // A signal taken before the loop runs (a message box at start-up pumps messages) ends the
    // loop as soon as it starts.
    TEnding e;
    Application->Initialize();
    raise(SIGTERM);
    for (int i = 0; i < 20; ++i)
      Application->ProcessMessages();
    bool looped = false;
    TTimer t(nullptr);
    t.SetInterval(1);
    t.OnTimer = [&](TObject*) {
      looped = true;
      Application->Terminate();
    };
    Application->Run();
    EXPECT_FALSE(looped);
  }
  // Once handled, the signals are the system's again, so a second one is never swallowed.
  struct sigaction now
  {
  };
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// timeout and systemd end a program with SIGTERM and at once SIGHUP: a second signal that comes
// while the end saves is taken as the first was, so the saving is done and the program ends in
// order; once it is done, the signals are the system's again. Whether the first came while the
// loop ran or before it.
TEST(ApplicationEnd, ASecondSignalDuringTheEndDoesNotCutTheSavingShort)
{
  const auto disposition = [] {
    struct sigaction now
    {
    };
    sigaction(SIGHUP, nullptr, &now);
    return now.sa_handler;
  };
  for (bool beforeLoop : {false, true}) {
    SCOPED_TRACE(beforeLoop ? "before the loop" : "in the loop");
    TEnding e;
    bool taken = false;
    e.Form->OnDestroy = [&](TObject*) {
      ++e.Destroys;
      taken = disposition() != SIG_DFL;
      // Raised only where it is taken: the system's own action would end this test program.
      if (taken) raise(SIGHUP);
      std::ofstream(e.File) << "saved";
    };
    Application->Initialize();
    if (beforeLoop) {
      raise(SIGTERM);
      for (int i = 0; i < 20; ++i)
        Application->ProcessMessages();
      Application->Run();
    } else {
      EXPECT_TRUE(RunWith([] { raise(SIGTERM); }));
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(e.Destroys, 1);
    EXPECT_EQ(e.Saved(), "saved");
    EXPECT_EQ(disposition(), SIG_DFL);
    e.Form.reset();
    EXPECT_EQ(e.Destroys, 1);
  }
  // The second signal, taken, ends no later loop.
  TEnding e;
  Application->Initialize();
  bool ran = false;
  TTimer t(nullptr);
  t.SetInterval(200);
  t.OnTimer = [&](TObject*) {
    ran = true;
    Application->Terminate();
  };
  Application->Run();
  EXPECT_TRUE(ran);
}

TEST(ApplicationEnd, TerminateEndsTheLoopWhileAShownWindowRefusesToClose)
{
  // The tray's close-to-tray takes the window's close; the program's own end must not be
  // turned into "close every window", which that window would veto.
  for (bool bySignal : {false, true}) {
    TEnding e;
    e.Form->Show();
    TWindowHook hook(e.Form.get(), [](TMessage& M) { return M.WParam == SC_CLOSE; });
    Application->Initialize();
    EXPECT_TRUE(RunWith([bySignal] { bySignal ? (void)raise(SIGTERM) : Application->Terminate(); }))
        << bySignal;
    e.Form.reset();
    EXPECT_EQ(e.Saved(), "saved") << bySignal;
  }
}

TEST(ApplicationEnd, SessionEndClosesAndSavesOnceBeforeReturning)
{
  {
    // The session manager's save request: OnClose and OnDestroy have run when it returns.
    TEnding e;
    Application->Initialize();
    Application->EndSession();
    EXPECT_EQ(e.Closes, 1);
    EXPECT_EQ(e.Destroys, 1);
    EXPECT_EQ(e.Saved(), "saved");
    EXPECT_TRUE(Application->Terminated());
    Application->EndSession();
    e.Form.reset();
    EXPECT_EQ(e.Closes, 1);
    EXPECT_EQ(e.Destroys, 1);
  }
  {
    // A quit that did not come through Terminate (the session manager's "die") ends the same way.
    TEnding e;
    Application->Initialize();
    EXPECT_TRUE(RunWith([] { QCoreApplication::quit(); }));
    EXPECT_EQ(e.Closes, 1);
    EXPECT_EQ(e.Destroys, 1);
    EXPECT_EQ(e.Saved(), "saved");
    e.Form.reset();
    EXPECT_EQ(e.Destroys, 1);
  }
  {
    // The program's own Terminate (the clock's Exit) leaves OnClose alone; OnDestroy runs once
    // when the form goes.
    TEnding e;
    Application->Initialize();
    EXPECT_TRUE(RunWith([] { Application->Terminate(); }));
    EXPECT_EQ(e.Closes, 0);
    EXPECT_EQ(e.Destroys, 0);
    e.Form.reset();
    EXPECT_EQ(e.Destroys, 1);
    EXPECT_EQ(e.Saved(), "saved");
  }
  {
    // An OnClose that raises or declines does not keep the session from ending and saving.
    TEnding e;
    e.Form->OnClose = [](TObject*, TCloseAction& A) {
      A = caNone;
      throw Exception("busy");
    };
    Application->Initialize();
    testing::internal::CaptureStderr();
    Application->EndSession();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("busy"), std::string::npos);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(e.Saved(), "saved");
  }
}

// Qt's own texts (here the file dialog's) follow the language given, and English comes back
// when none is; a locale Qt has no translation for keeps English.
TEST(Application, TheToolkitsOwnTextsFollowTheLanguage)
{
  EnsureApplication();
  const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:").toStdString(); };
  if (!SetToolkitLanguage("de_DE"))
    GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed";
  EXPECT_EQ(lookIn(), "Suchen in:");
  ASSERT_TRUE(SetToolkitLanguage("ru_RU"));
  EXPECT_EQ(lookIn(), "Перейти к:");
  EXPECT_FALSE(SetToolkitLanguage("xx_YY"));
  EXPECT_EQ(lookIn(), "Look in:");
  EXPECT_FALSE(SetToolkitLanguage(""));
  EXPECT_EQ(lookIn(), "Look in:");
}
