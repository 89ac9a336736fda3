// The objects clipboard on a real X display: what one view copies is listed by xclip under our
// type and read back by it byte for byte; what xclip offers (a block another process made, or a
// damaged one) is pasted, or refused with nothing changed.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "tests/support/dbus.h"
#include "tests/support/programs.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("640x480x24")));

std::string ReadAll(const std::string& Path)
{
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Save(TVavevOdVect& V)
{
  TStringStream s;
  V.SaveToStreamIEV(&s);
  return s.DataString();
}

class VectClipboardX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb is not installed";
    if (!TestProgramOnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
    char tmpl[] = "/tmp/ie-vectx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = std::string(tmpl) + "/";
  }
  void TearDown() override
  {
    TestKill(FXclip);
    if (!FDir.empty()) Shell("rm -rf " + FDir);
  }
  // xclip offers File under our type until something else takes the clipboard.
  void Offer(const std::string& File)
  {
    TestKill(FXclip);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FXclip = TestSpawn(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "application/x-vavevod-vect", "-i", File}, {},
        null);
    close(null);
    ASSERT_TRUE(TestWaitUntil(
        [&] {
          return Shell("xclip -selection clipboard -t TARGETS -o | grep -qx application/x-vavevod-vect") ==
                     0 &&
                 !QGuiApplication::clipboard()->ownsClipboard();
        },
        [] { Settle(1); }, 5000));
  }
  std::string FDir;
  pid_t FXclip = -1;
};

TEST_F(VectClipboardX11, CopyReadByXclipAndPasteFromIt)
{
  TVavevOdVect a(nullptr);
  TIEBitmap img(6, 4, ie24RGB);
  img.Fill(0x3366CC);
  const int32_t b = a.AddNewObject();
  a.SetObjKind(b, iekBITMAP);
  a.SetObjRect(b, TRect{10, 20, 30, 40});
  a.SetObjBitmap(b, &img);
  const int32_t t = a.AddNewObject();
  a.SetObjKind(t, iekTEXT);
  a.SetObjText(t, "über");
  a.AddSelObjectNS(b);
  a.AddSelObjectNS(t);
  a.ObjCopyToClipboard();
  Settle();
  // Another process sees our type and reads the block as we made it.
  EXPECT_EQ(Shell("xclip -selection clipboard -t TARGETS -o | grep -qx application/x-vavevod-vect"), 0);
  const std::string out = FDir + "out.blk";
  ASSERT_EQ(Shell("xclip -selection clipboard -t application/x-vavevod-vect -o > " + out), 0);
  const std::string block = ReadAll(out);
  EXPECT_EQ(block, a.ObjectsBlock({b, t}));

  // That block, offered by xclip, pastes into another view (shifted, with its own image).
  Offer(out);
  TVavevOdVect c(nullptr);
  c.ObjPasteFromClipboard(5, -5);
  ASSERT_EQ(c.ObjectsCount(), 2);
  EXPECT_EQ(c.GetObjRect(0).Left, 15);
  EXPECT_EQ(c.GetObjRect(0).Top, 15);
  ASSERT_NE(c.GetObjBitmap(0), nullptr);
  EXPECT_EQ(c.GetObjBitmap(0)->GetPixels(1, 1), img.GetPixels(1, 1));
  EXPECT_EQ(c.GetObjText(1), "über");

  // Damaged blocks from xclip change nothing.
  const std::string before = Save(c);
  const std::size_t png = block.find("IHDR");
  ASSERT_NE(png, std::string::npos);
  std::string badPng = block;
  badPng[png + 8] = char(0x7F); // an absurd height
  std::string hugeN = block;
  hugeN[3] = char(0x7F);
  for (const std::string& bad : {block.substr(0, block.size() / 2), hugeN, badPng}) {
    const std::string f = FDir + "bad.blk";
    std::ofstream(f, std::ios::binary) << bad;
    Offer(f);
    EXPECT_THROW(c.ObjPasteFromClipboard(0, 0), EReadError);
    EXPECT_EQ(Save(c), before);
  }
}
} // namespace
