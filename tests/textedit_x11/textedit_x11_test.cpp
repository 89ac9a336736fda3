// The formatted text editor on a real X server (a private Xvfb): keys typed and clicks made by
// xdotool on a shown control, and the clipboard shared with xclip and with a second process.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "imaging/vect/ietextcontrol.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {
// The second process of the clipboard test pastes on the first one's display: it starts no
// server of its own.
const char* const kPasteOut = "IE_TEXTEDIT_PASTE_OUT";
TXvfb* gXvfb = std::getenv(kPasteOut)
                   ? nullptr
                   : static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("800x600x24", false)));

bool HaveDisplay()
{
  return gXvfb && gXvfb->Pid > 0 && TestProgramOnPath("xdotool") && TestProgramOnPath("xclip");
}

void Pump(int Ms)
{
  QElapsedTimer t;
  t.start();
  do {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (t.elapsed() < Ms);
}

// A program run while this one keeps answering the X server (xclip asks us for the
// clipboard's contents while it runs). Its standard output is collected.
struct TChild
{
  pid_t Pid = -1;
  int Out = -1;
  std::string Output;

  TChild(const std::vector<std::string>& Argv, const std::string& Input)
  {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (const std::string& a : Argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&Pid, args[0], &fa, nullptr, args.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    // The input is small (a pipe holds it whole); closing it ends the program's reading.
    if (!Input.empty() && write(in[1], Input.data(), Input.size()) != ssize_t(Input.size()))
      ADD_FAILURE() << "input not written to " << Argv[0];
    close(in[1]);
    Out = out[0];
    fcntl(Out, F_SETFL, O_NONBLOCK);
  }
  ~TChild()
  {
    Stop();
    if (Out >= 0) close(Out);
  }
  void Drain()
  {
    char buf[4096];
    for (ssize_t n; (n = read(Out, buf, sizeof buf)) > 0;)
      Output.append(buf, size_t(n));
  }
  // Waits for the end while answering the X server; false after the time is up.
  bool Wait(int Ms = 10000)
  {
    QElapsedTimer t;
    t.start();
    while (Pid > 0 && t.elapsed() < Ms) {
      Application->ProcessMessages();
      Drain();
      int status;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        Drain();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void Stop()
  {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
  }
};

std::string RunProgram(const std::vector<std::string>& Argv, const std::string& Input = "")
{
  TChild c(Argv, Input);
  EXPECT_TRUE(c.Wait()) << Argv[0] << " " << (Argv.size() > 1 ? Argv[1] : "");
  return c.Output;
}

struct ShownEditor
{
  TForm Form{nullptr};
  TIETextControl* C;
  TIEFixedTextMetrics Fixed;
  TPoint Origin{};
  ShownEditor()
  {
    Form.SetBounds(40, 40, 400, 240);
    C = new TIETextControl(&Form);
    C->SetParent(&Form);
    C->SetBounds(20, 20, 302, 120);
    C->Metrics = &Fixed;
    C->FillBrush.SetColor(clWhite);
    C->DefaultFont.SetName("DejaVu Sans");
    C->DefaultFont.SetHeight(-10);
    C->Init();
    Form.Show();
    // Without a window manager the window maps where it asked.
    WaitShownAndStill(C);
    Origin = C->ClientToScreen(TPoint{0, 0});
    Click(150, 100);
  }
  // Each of the helpers below returns once the program has taken the releases of what it sent
  // (a loaded machine delivers them late), and a little more.
  // A click at a client point of the control.
  void Click(int X, int Y, const std::string& Button = "1", const std::string& Repeat = "1")
  {
    const int at = Input.Releases;
    RunProgram({"xdotool", "mousemove", std::to_string(Origin.X + X), std::to_string(Origin.Y + Y), "click",
                "--repeat", Repeat, Button});
    EXPECT_TRUE(Input.Reached(at, std::stoi(Repeat))) << "no release at " << X << "," << Y;
    Pump(150);
  }
  void Keys(const std::vector<std::string>& K)
  {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), K.begin(), K.end());
    const int at = Input.Releases;
    RunProgram(argv);
    EXPECT_TRUE(Input.Reached(at, int(K.size()))) << "no release of " << K.back();
    Pump(150);
  }
  void Type(const std::string& Utf8)
  {
    const int at = Input.Releases;
    RunProgram({"xdotool", "type", "--delay", "20", Utf8});
    // One key a character (a character is a byte that does not continue another).
    const int chars = int(std::count_if(Utf8.begin(), Utf8.end(), [](char b) { return (b & 0xC0) != 0x80; }));
    EXPECT_TRUE(Input.Reached(at, chars)) << "not all of " << Utf8 << " came";
    Pump(150);
  }
  TInputCount Input;
};

// Whether the clipboard's owner gives Want as Target: another program that has just been
// started takes the clipboard in its own time.
bool Offers(const std::string& Target, const std::string& Want)
{
  return Until([&] {
    TChild out({"xclip", "-selection", "clipboard", "-t", Target, "-o"}, "");
    return out.Wait() && out.Output == Want;
  });
}

TIECharInfo Format(const TIETextControl* C, int I)
{
  return C->CharInfos[size_t(C->CharIndexes[size_t(I)])];
}
} // namespace

TEST(TextEditX11, TypesInBothModesAndRunsKeyCommands)
{
  if (!HaveDisplay()) GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
  ShownEditor e;
  ASSERT_TRUE(e.C->Focused());
  // A layout with the o umlaut on a key of its own (xdotool's remapping of a spare key for a
  // moment is not seen by the toolkit in time), back to the server's own layout afterwards.
  const bool german = TestProgramOnPath("setxkbmap") && RunProgram({"setxkbmap", "de"}).empty();
  struct TBack
  {
    bool German;
    ~TBack()
    {
      if (German) RunProgram({"setxkbmap", "us"});
    }
  } back{german};
  Pump(300);
  e.Type("hello w\u00F6rld");
  EXPECT_EQ(e.C->Text(), "hello w\u00F6rld");
  e.Keys({"Home", "Insert"});
  e.Type("J");
  EXPECT_EQ(e.C->Text(), "Jello w\u00F6rld");
  e.Keys({"Insert", "End", "Return"});
  e.Type("two");
  EXPECT_EQ(e.C->Text(), "Jello w\u00F6rld\ntwo");

  std::vector<uint16_t> downs;
  e.C->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { downs.push_back(k); };
  e.Keys({"shift+Home", "ctrl+b", "ctrl+i", "ctrl+u", "shift+F2", "shift+F2", "shift+F1", "ctrl+e"});
  const TIECharInfo r = Format(e.C, 13);
  EXPECT_EQ(r.FontStyle, fsBold | fsItalic | fsUnderline);
  EXPECT_EQ(r.FontHeight, -11);
  EXPECT_EQ(r.CharAlign, iejCenter);
  EXPECT_EQ(Format(e.C, 2).FontStyle, 0);
  for (auto [key, align] : {std::pair{"ctrl+j", iejJustify}, {"ctrl+r", iejRight}, {"ctrl+l", iejLeft}}) {
    e.Keys({key});
    EXPECT_EQ(Format(e.C, 13).CharAlign, align) << key;
  }
  int asked = 0;
  FontDialogHook = [&](TFontDialog* d) {
    ++asked;
    d->Font()->SetHeight(-20);
    return true;
  };
  e.Keys({"ctrl+f"});
  FontDialogHook = nullptr;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Format(e.C, 13).FontHeight, -20);
  e.Keys({"Escape"});
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(downs.back(), 0x1B);
}

TEST(TextEditX11, ClicksDoubleClicksAndDragsSelect)
{
  if (!HaveDisplay()) GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
  ShownEditor e;
  e.C->SetText("one two three");
  e.C->Update();
  Pump(100);
  // Glyphs 10 pixels wide from x 1.
  e.Click(45, 5);
  EXPECT_EQ(e.C->CaretPos, 4);
  e.Click(55, 5, "1", "2");
  EXPECT_EQ(e.C->SelStart, 4);
  EXPECT_EQ(e.C->SelStop, 7);
  RunProgram({"xdotool", "mousemove", std::to_string(e.Origin.X + 5), std::to_string(e.Origin.Y + 5),
              "mousedown", "1"});
  Pump(100);
  RunProgram({"xdotool", "mousemove", std::to_string(e.Origin.X + 60), std::to_string(e.Origin.Y + 5)});
  Pump(100);
  RunProgram({"xdotool", "mousemove", std::to_string(e.Origin.X + 85), std::to_string(e.Origin.Y + 5),
              "mouseup", "1"});
  Pump(150);
  EXPECT_EQ(e.C->SelStart, 0);
  EXPECT_EQ(e.C->SelStop, 8);
  // A click in the left margin goes to the start of that line, not of the text.
  e.C->MarginLeft = 10;
  e.C->SetText("ab\ncd");
  e.C->Update();
  Pump(100);
  e.Click(3, 15);
  EXPECT_EQ(e.C->CaretPos, 3);
}

TEST(TextEditX11, ClipboardWithOtherPrograms)
{
  if (!HaveDisplay()) GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
  ShownEditor e;
  e.C->SetText("caf\u00E9\nbar");
  e.C->SelStart = 0, e.C->SelStop = 8;
  e.C->SwitchFontStyle(fsBold);
  e.Keys({"ctrl+c"});
  const std::string targets = RunProgram({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  EXPECT_NE(targets.find("text/plain"), std::string::npos) << targets;
  EXPECT_NE(targets.find("application/x-vavevod-textmemo"), std::string::npos) << targets;
  EXPECT_EQ(RunProgram({"xclip", "-selection", "clipboard", "-o"}), "caf\u00E9\nbar");
  const std::string block =
      RunProgram({"xclip", "-selection", "clipboard", "-t", "application/x-vavevod-textmemo", "-o"});
  EXPECT_EQ(block.size(), 8u * 281 + 1);

  // Text that another program offers with CR LF pastes without the CRs.
  {
    TChild owner({"xclip", "-selection", "clipboard", "-quiet", "-i"}, "x\r\ny \u20AC");
    ASSERT_TRUE(Offers("UTF8_STRING", "x\r\ny \u20AC"));
    e.C->SetText("");
    e.Keys({"ctrl+v"});
    EXPECT_EQ(e.C->Text(), "x\ny \u20AC");
  }
  // A block offered under our type pastes with its formats.
  {
    TIETextMemoBlock b;
    b.Chars = "Hi";
    b.Formats.resize(2);
    b.Formats[0].SetFontNameBytes("DejaVu Sans");
    b.Formats[0].FontHeight = -25;
    b.Formats[1] = b.Formats[0];
    b.Formats[1].FontStyle = fsItalic;
    const std::vector<uint8_t> bytes = b.Write();
    TChild owner({"xclip", "-selection", "clipboard", "-quiet", "-i", "-t", "application/x-vavevod-textmemo"},
                 std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(Offers("application/x-vavevod-textmemo", std::string(bytes.begin(), bytes.end())));
    e.C->SetText("");
    e.Keys({"ctrl+v"});
    ASSERT_EQ(e.C->TextBuf, "Hi");
    EXPECT_EQ(Format(e.C, 0).FontHeight, -25);
    EXPECT_EQ(Format(e.C, 1).FontStyle, fsItalic);
  }
}

TEST(TextEditX11, CopyInOneProcessPasteInAnother)
{
  if (!HaveDisplay()) GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
  ShownEditor e;
  e.C->SetText("shared text");
  e.C->SelStart = 7, e.C->SelStop = 11;
  e.C->SwitchFontStyle(fsUnderline);
  e.C->SelStart = 0;
  e.Keys({"ctrl+c"});
  const std::string out = std::string(std::getenv("HOME")) + "/pasted.txt";
  setenv(kPasteOut, out.c_str(), 1);
  TChild other({"/proc/self/exe", "--gtest_filter=TextEditX11.PasteInASecondProcess"}, "");
  unsetenv(kPasteOut);
  ASSERT_TRUE(other.Wait(30000));
  std::ifstream in(out);
  std::string text, style;
  std::getline(in, text);
  std::getline(in, style);
  EXPECT_EQ(text, "shared text");
  EXPECT_EQ(style, std::to_string(int(fsUnderline)));
}

// The second process of the test above (it runs only when started by it).
TEST(TextEditX11, PasteInASecondProcess)
{
  const char* out = std::getenv(kPasteOut);
  if (!out) GTEST_SKIP() << "run by CopyInOneProcessPasteInAnother";
  TIETextControl c(nullptr);
  c.Init();
  ASSERT_TRUE(c.PasteFromClipboard());
  std::ofstream(out) << c.Text() << "\n" << int(Format(&c, 8).FontStyle) << "\n";
}
