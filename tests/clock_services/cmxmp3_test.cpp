// The MP3 player: its tag read and written in place, refusals that lose nothing, genre names,
// errors, and a play that ends with OnPlayEnd on the message loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmxmp3.h"
#include "helpers.h"
#include "platform/ui/application.h"

namespace {
// Reads in binary so that tags and audio compare byte for byte. A file that cannot be opened gives
// an empty string, not an error, so a comparison is what shows the failure.
std::string ReadAll(const std::string& f)
{
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Gives each test its own copy to alter, so the shared chime stays as it was. A copy left over
// from an earlier run is overwritten.
std::string CopyChime(const std::string& Name)
{
  std::string f = Scratch(Name);
  std::filesystem::copy_file(ChimePath(), f, std::filesystem::copy_options::overwrite_existing);
  return f;
}
// Returns what the shell command writes to standard output. The exit status is dropped, and a
// command that could not be started gives an empty string.
std::string Output(const std::string& Command)
{
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    // The count n is appended, not the whole buffer, because the last block is usually short; a
    // count of 0 ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}
} // namespace

TEST(CmxMP3, TagIsAppendedThenOverwrittenAndAudioKept)
{
  std::string f = CopyChime("tagged.mp3");
  std::string original = ReadAll(f);
  // Strip any tag the encoder wrote, so the first write appends.
  if (original.size() >= 128 && original.compare(original.size() - 128, 3, "TAG") == 0)
    std::filesystem::resize_file(f, original.size() - 128), original.resize(original.size() - 128);
  {
    TcmxMP3 p(f);
    EXPECT_EQ(p.getTitle(), "");
    EXPECT_EQ(p.getLengthInSeconds(), 2);
    p.ChgID3("Morning \xC3\xA9t\xC3\xA9", "An artist whose name is far longer than thirty", "Album", "Note",
             2024, 7, 147);
    EXPECT_EQ(p.getTitle(), "Morning \xC3\xA9t\xC3\xA9");
  }
  std::string once = ReadAll(f);
  // Growth of exactly 128 bytes, together with the unchanged prefix checked next, shows that the
  // tag was added behind the audio and did not replace its end.
  ASSERT_EQ(once.size(), original.size() + 128);
  EXPECT_EQ(once.compare(0, original.size(), original), 0);
  EXPECT_EQ(once.substr(once.size() - 128, 3), "TAG");
  // The title starts after the 3 bytes of "TAG", and "Morning " takes 8 more, so byte 11 of the
  // tag is the first é: one byte here, two in the UTF-8 that was passed in. The cast is needed
  // where char is signed, since 0xE9 would otherwise compare as -23.
  EXPECT_EQ(static_cast<uint8_t>(once[once.size() - 128 + 3 + 8]), 0xE9); // Latin-1 in the file
  {
    TcmxMP3 p(f);
    // The name is cut to the field's 30 characters, which end after the "lo" of "longer".
    EXPECT_EQ(p.getArtist(), "An artist whose name is far lo");
    EXPECT_EQ(p.getYear(), "2024");
    EXPECT_EQ(p.getTrack(), 7);
    EXPECT_EQ(TcmxMP3::getGenreText(p.getGenreNdx()), "Synthpop");
    p.ChgID3("Second", "", "", "", 1999, 0, 0);
  }
  std::string twice = ReadAll(f);
  // The same size means that the second write replaced the tag already there and did not add
  // another.
  ASSERT_EQ(twice.size(), once.size());
  EXPECT_EQ(twice.compare(0, original.size(), original), 0);
  EXPECT_EQ(TcmxMP3(f).getTitle(), "Second");
  // A year that does not fit four digits is refused before the file is touched.
  EXPECT_THROW(TcmxMP3(f).ChgID3("x", "", "", "", 12345, 0, 0), EConvertError);
  EXPECT_EQ(ReadAll(f), twice);
}

TEST(CmxMP3, ShortFilesHaveNoTagAndRefuseAWrite)
{
  TcmxID3 tag;
  TcmxMP3::id3Init(tag);
  std::string f = CopyChime("short.mp3");
  TcmxMP3 p(f);
  // The cut comes after the player has opened the whole chime, so it is the tag code, not the
  // constructor, that meets a file of 100 bytes.
  std::filesystem::resize_file(f, 100);
  std::string before = ReadAll(f);
  try {
    p.id3Put(tag);
    ADD_FAILURE() << "written";
  } catch (const EInOutError& e) {
    // The message is checked as well as the type, so that some other input or output error cannot
    // pass for this refusal.
    EXPECT_NE(std::string(e.what()).find("fewer than the 128"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadAll(f), before);
  TcmxID3 read;
  p.id3Get(read);
  // Reading a tag from a file too short to hold one gives the same bytes as a freshly initialised
  // tag.
  EXPECT_EQ(read.ToBytes(), tag.ToBytes());
}

TEST(CmxMP3, GarbageTagIsReadAsBytes)
{
  std::string f = CopyChime("garbage-tag.mp3");
  std::string bytes = ReadAll(f);
  std::string tag = "TAG" + std::string(125, '\xFF');
  // Append mode keeps the audio and puts this tag in the last 128 bytes, with every field filled
  // with 0xFF.
  std::ofstream(f, std::ios::binary | std::ios::app) << tag;
  TcmxMP3 p(f);
  EXPECT_EQ(p.getTitle().size(), 60u); // 30 x "ÿ" in UTF-8
  EXPECT_EQ(TcmxMP3::getGenreText(p.getGenreNdx()), "255");
  EXPECT_GE(p.getLengthInSeconds(), 2);
}

TEST(CmxMP3, TagsAgreeWithPeers)
{
  // lame writes an ID3v1.1 tag that we read field by field.
  std::string wav = Scratch("peer.wav"), lamed = Scratch("lame.mp3");
  ASSERT_EQ(Shell("sox -n -r 22050 -c 1 -b 16 " + wav + " synth 0.3 sine 440"), 0);
  ASSERT_EQ(Shell("lame --quiet --id3v1-only --tt 'Dawn chorus' --ta Tivorra --tl Alarms --ty 1999 "
                  "--tc 'a note' --tn 5 --tg 8 " +
                  wav + " " + lamed),
            0);
  TcmxMP3 l(lamed);
  EXPECT_EQ(l.getTitle(), "Dawn chorus");
  EXPECT_EQ(l.getArtist(), "Tivorra");
  EXPECT_EQ(l.getAlbum(), "Alarms");
  EXPECT_EQ(l.getYear(), "1999");
  EXPECT_EQ(l.getComment(), "a note");
  EXPECT_EQ(l.getTrack(), 5);
  EXPECT_EQ(l.getGenreNdx(), 8);

  // id3v2 reads the tag we write, and its genre list is ours but for five spellings.
  if (Shell("command -v id3v2 >/dev/null") != 0) GTEST_SKIP() << "id3v2 is not installed";
  // The skip above leaves the test at once, so the lame checks have already run by then and only
  // the id3v2 half is lost.
  std::string f = CopyChime("ours.mp3");
  TcmxMP3(f).ChgID3("Wake up", "The clock", "Mornings", "Thirty characters max", 2024, 7, 147);
  const std::string listed = Output("id3v2 -l " + f);
  for (const char* want : {"Title  : Wake up ", "Artist: The clock ", "Album  : Mornings ", "Year: 2024",
                           "Genre: Synthpop (147)", "Comment: Thirty characters max ", "Track: 7"})
    EXPECT_NE(listed.find(want), std::string::npos) << want << " in\n" << listed;
  const std::string genres = Output("id3v2 -L");
  // The genres that id3v2 spells differently, by index: it lists 67 as "Psychedelic" where ours is
  // "Psychadelic". The space at the end of "Christian Rock " belongs to its output and is compared
  // too.
  const std::map<int, std::string> spelledOtherwise = {
      {67, "Psychedelic"}, {132, "Britpop"}, {141, "Christian Rock "}, {144, "Thrash Metal"}, {146, "JPop"}};
  std::istringstream in(genres);
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    // Lines without a colon and space hold no genre. The rest must begin with a number, because
    // std::stoi throws when it finds none.
    if (colon == std::string::npos) continue;
    const int index = std::stoi(line.substr(0, colon));
    const auto other = spelledOtherwise.find(index);
    EXPECT_EQ(other != spelledOtherwise.end() ? other->second : TcmxMP3::getGenreText(index),
              line.substr(colon + 2));
    ++seen;
  }
  // Without this count, an empty or shortened listing would pass, as the loop would have little or
  // nothing to compare. Indexes start at 0, hence the + 1.
  EXPECT_EQ(seen, TcmxMP3::MaxGenreID + 1);
}

TEST(CmxMP3, LengthIsInWholeSeconds)
{
  // At 1000 frames a second the device's length in milliseconds is the frame count.
  struct Case
  {
    const char* Seconds;
    int32_t Whole;
  } cases[] = {{"0.999", 0}, {"59.999", 59}, {"61.5", 61}, {"125", 125}};
  // The seconds are cut, not rounded: 59.999 s is 59999 frames, so 59999 ms, and must give 59.
  for (const Case& c : cases) {
    std::string wav = Scratch("len.wav");
    ASSERT_EQ(Shell(std::string("sox -n -r 1000 -c 1 -b 8 ") + wav + " synth " + c.Seconds + " sine 100"), 0);
    EXPECT_EQ(TcmxMP3(wav).getLengthInSeconds(), c.Whole) << c.Seconds;
  }
}

TEST(CmxMP3, FileMovesNeverReplaceAFile)
{
  std::string f = CopyChime("move-me.mp3");
  std::filesystem::create_directories(Scratch("moved"));
  std::string other = Scratch("moved/taken.mp3");
  std::ofstream(other) << "someone else's";
  TcmxMP3 p(f);
  // The new name is given without its extension: "taken" collides with taken.mp3. The refusal is a
  // false result, and both files stay where they were.
  EXPECT_FALSE(p.ChgFilePath(Scratch("moved"), "taken"));
  EXPECT_EQ(ReadAll(other), "someone else's");
  EXPECT_TRUE(std::filesystem::exists(f));
  ASSERT_TRUE(p.ChgFilePath(Scratch("moved"), "chime"));
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_EQ(p.getFileName(), "chime");
  // The folder was passed without a slash at its end but is reported with one.
  EXPECT_EQ(p.getFilePath(), Scratch("moved/"));
  p.ChgID3("Moved", "", "", "", 2000, 0, 0); // the player works on the new path
  EXPECT_EQ(TcmxMP3(Scratch("moved/chime.mp3")).getTitle(), "Moved");
}

TEST(CmxMP3, AFifoOrAFolderIsRefusedWithoutWaiting)
{
  std::string fifo = Scratch("alarm-fifo.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, Scratch("")}) {
    // Opening a FIFO for reading normally blocks until a writer comes, so the player is opened on
    // another thread, where a hang can be timed out.
    auto opened = std::async(std::launch::async, [name] {
      try {
        TcmxMP3 p(name);
      } catch (const EFOpenError& e) {
        return std::string(e.what());
      }
      return std::string("opened");
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": still waiting";
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets the waiting open go
    }
    // The get call waits for the thread to finish, which is why a blocked open has to be released
    // before this point.
    EXPECT_NE(opened.get().find("not a regular file"), std::string::npos) << name;
  }
}

TEST(CmxMP3, GenreNames)
{
  // The cases take in both sides of the table's end: 147 is the last index with a name, while 148
  // and 255 come back as plain numbers.
  struct Case
  {
    int32_t Index;
    const char* Text;
  } cases[] = {{0, "Blues"},   {1, "Classic Rock"}, {67, "Psychadelic"}, {85, "Bebob"}, {144, "Trash Metal"},
               {145, "Anime"}, {146, "Jpop"},       {147, "Synthpop"},   {148, "148"},  {255, "255"}};
  for (const Case& c : cases)
    EXPECT_EQ(TcmxMP3::getGenreText(c.Index), c.Text);
}

TEST(CmxMP3, MissingAndBrokenFilesRaiseTheirErrors)
{
  EXPECT_THROW(TcmxMP3(Scratch("none.mp3")), EFOpenError);
  std::string bad = Scratch("broken.mp3");
  // The file exists and is a regular one, so opening it succeeds and the error comes from the
  // device, which finds nothing playable.
  std::ofstream(bad) << std::string(4000, '\x01');
  try {
    TcmxMP3 p(bad);
    ADD_FAILURE() << "opened";
  } catch (const eMciDeviceError& e) {
    // A result of 0 from rfind with start position 0 means that the message begins with this text.
    EXPECT_EQ(std::string(e.what()).rfind("296 - ", 0), 0u) << e.what();
  }
}

TEST(CmxMP3, PlayEndsWithOnPlayEndAndClosesTheDevice)
{
  InstallRecordingSink();
  TcmxMP3 p(ChimePath());
  EXPECT_EQ(p.getState(), mpUnknown);
  EXPECT_EQ(p.getFileName(), "clock1");
  int ends = 0;
  p.OnPlayEnd = [&](TObject* s) {
    EXPECT_EQ(s, &p);
    ++ends;
  };
  p.Play();
  // The end notice arrives through ProcessMessages, so the loop must keep pumping. The limit of
  // 400 rounds of 5 ms, about 2 s at least, turns a lost notice into a failed count instead of a
  // hang.
  for (int i = 0; i < 400 && ends == 0; ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(p.Device(), 0);
  EXPECT_EQ(p.getState(), mpUnknown);
}

TEST(CmxMP3, TheEndOfAPlayDoesNotStopThePlayStartedAfterIt)
{
  std::string wav = Scratch("short.wav");
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.5 sine 440"), 0);
  SetSoundSinkFactory([] { return CreateSilentSoundSink(); });
  TcmxMP3 p(wav);
  int ends = 0;
  p.OnPlayEnd = [&](TObject*) { ++ends; };
  p.Play();
  // Messages are deliberately not processed here: the sound runs out while its end notice stays
  // queued, which sets up the overlap with the next play.
  for (int i = 0; i < 400 && p.getState() == mpPlaying; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(p.getState(), mpStopped);
  p.Play(); // before the first play's end notice was delivered
  Application->ProcessMessages();
  EXPECT_EQ(p.getState(), mpPlaying);
  // The queued notice belonged to the first play, so it must neither stop the second nor be
  // reported as its end.
  EXPECT_EQ(ends, 0);
  for (int i = 0; i < 400 && ends == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Application->ProcessMessages();
  }
  // Two plays give one call, the one for the second play.
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(p.Device(), 0);
  InstallRecordingSink();
}

TEST(CmxMP3, StopAndDestroyEndTheSound)
{
  SetSoundSinkFactory([] { return CreateSilentSoundSink(); });
  {
    TcmxMP3 p(ChimePath());
    std::vector<int32_t> progress;
    p.OnPlayProgress = [&](TObject*, int32_t s) { progress.push_back(s); };
    p.Play();
    EXPECT_EQ(p.getState(), mpPlaying);
    p.Pause();
    EXPECT_EQ(p.getState(), mpPaused);
    p.Resume();
    Application->ProcessMessages();
    p.Stop();
    // Stop closes the device as well as ending the sound; the next Play has to open it again.
    EXPECT_EQ(p.Device(), 0);
    p.Play(); // played again after closing
    EXPECT_EQ(p.getState(), mpPlaying);
  } // destroyed while playing: the play stops with it
  // The inner block has already destroyed the player, so the sink is changed only after its play
  // has ended.
  InstallRecordingSink();
}
