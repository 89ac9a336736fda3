/*
 * Checks how filter strings of descriptions and patterns are turned into Qt's form, and how the
 * file, colour and message dialogs act with a hook and without one. The hooks are globals, so the
 * test that sets them holds a HookReset, and the last test counts on finding them null.
 */
#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"

namespace {
// Leaves the real dialogs in place for the next test.
struct HookReset
{
  // Runs however the test ends. The hooks capture the test's locals by reference, so one left set
  // would refer to variables that are gone.
  ~HookReset()
  {
    OpenDialogHook = nullptr;
    ColorDialogHook = nullptr;
    ShowMessageHook = nullptr;
  }
};
} // namespace

TEST(Dialogs, FiltersBecomeQtsForm)
{
  // Fields pair up at '|', semicolons between patterns become single spaces, and pairs are joined
  // by ";;". A description without patterns gives an empty result.
  struct Case
  {
    const char* Filter;
    const char* Qt;
  } cases[] = {
      {"All Supprted Files (*.wav;*.mp3)|*.wav;*.mp3|WAV Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3",
       "All Supprted Files (*.wav;*.mp3) (*.wav *.mp3);;WAV Files (*.wav) (*.wav);;MP3 Files (*.mp3) "
       "(*.mp3)"},
      {"Звуки|*.wav", "Звуки (*.wav)"},
      {"Any|*.*; *.x", "Any (*.* *.x)"},
      {"", ""},
      {"Description without patterns", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtFileFilter(c.Filter), c.Qt) << c.Filter;
}

TEST(Dialogs, TheHooksAnswerInPlaceOfTheUser)
{
  HookReset reset;
  TComponent owner(nullptr);
  auto* open = new TOpenDialog(&owner);
  open->SetName("OpenDialog1");
  open->SetFilter("WAV Files (*.wav)|*.wav");
  open->SetInitialDir("/opt/tivorra/alarm/clock1.mp3");
  open->SetOptions(ofHideReadOnly | ofFileMustExist | ofEnableSizing);
  std::string seenFilter;
  // The hook works on the dialog itself: it reads the filter, leaves its answer in the file name,
  // and its return value becomes that of Execute.
  OpenDialogHook = [&](TOpenDialog* d) {
    seenFilter = d->Filter();
    d->SetFileName("/tmp/ring.wav");
    return true;
  };
  EXPECT_TRUE(open->Execute());
  EXPECT_EQ(open->FileName(), "/tmp/ring.wav");
  EXPECT_EQ(seenFilter, "WAV Files (*.wav)|*.wav");
  OpenDialogHook = [](TOpenDialog*) { return false; };
  EXPECT_FALSE(open->Execute());

  auto* color = new TColorDialog(&owner);
  color->SetOptions(cdFullOpen);
  color->SetColor(0x808000);
  ColorDialogHook = [](TColorDialog* d) {
    EXPECT_EQ(d->Color(), 0x808000);
    d->SetColor(0x0000FF);
    return true;
  };
  EXPECT_TRUE(color->Execute());
  EXPECT_EQ(color->Color(), 0x0000FF);

  std::vector<std::string> messages;
  ShowMessageHook = [&](const std::string& m) { messages.push_back(m); };
  ShowMessage("Wrong Filename!");
  EXPECT_EQ(messages, std::vector<std::string>{"Wrong Filename!"});
}

TEST(Dialogs, WithoutAHookNothingWaitsWhereNobodyCanAnswer)
{
  TComponent owner(nullptr);
  auto* open = new TOpenDialog(&owner);
  // A dialog that is not carried out leaves the earlier file name, and below the earlier colour,
  // untouched.
  open->SetFileName("kept.wav");
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(open->FileName(), "kept.wav");
  auto* color = new TColorDialog(&owner);
  color->SetColor(0x123456);
  EXPECT_FALSE(color->Execute());
  EXPECT_EQ(color->Color(), 0x123456);
  testing::internal::CaptureStderr();
  ShowMessage("Wrong Filename!");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong Filename!\n");
}
