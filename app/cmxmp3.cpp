// TcmxMP3 over the platform's sound device. The MCI device becomes a TSoundPlayer; its
// end-of-play callback arrives on the player's thread and is posted as MM_MCINOTIFY to a hidden
// window, so OnPlayEnd and OnPlayProgress run on the user-interface thread as before.
//
// ID3v1: the last 128 bytes of the file, "TAG" then title 30, artist 30, album 30, year 4,
// comment 28, a zero byte, track and genre. Pitfalls: a file shorter than 128 bytes has no
// tag (reading gives the empty tag, writing is refused rather than seeking before the start),
// texts are 8-bit Latin-1 (turned into UTF-8 here), and a write must touch only the tag: a
// failed append is cut back so the audio before it stays as it was.
#include "app/cmxmp3.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/sound.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace {
// Posted by the progress thread and handled in mciWndMethod. It must differ from MM_MCINOTIFY,
// because both arrive at the same hidden window and only the message number tells them apart.
constexpr uint32_t WM_CMX_PROGRESS = WM_USER + 1;

// Indexed directly by the tag's genre byte, so an entry's position is its meaning: 0 is "Blues",
// 17 is "Rock". Inserting, sorting or removing an entry would rename the genres of files already
// tagged. getGenreText bounds the index by MaxGenreID, which must stay below the table's 148
// entries.
const char* const kGenres[148] = {"Blues",
                                  "Classic Rock",
                                  "Country",
                                  "Dance",
                                  "Disco",
                                  "Funk",
                                  "Grunge",
                                  "Hip-Hop",
                                  "Jazz",
                                  "Metal",
                                  "New Age",
                                  "Oldies",
                                  "Other",
                                  "Pop",
                                  "R&B",
                                  "Rap",
                                  "Reggae",
                                  "Rock",
                                  "Techno",
                                  "Industrial",
                                  "Alternative",
                                  "Ska",
                                  "Death Metal",
                                  "Pranks",
                                  "Soundtrack",
                                  "Euro-Techno",
                                  "Ambient",
                                  "Trip-Hop",
                                  "Vocal",
                                  "Jazz+Funk",
                                  "Fusion",
                                  "Trance",
                                  "Classical",
                                  "Instrumental",
                                  "Acid",
                                  "House",
                                  "Game",
                                  "Sound Clip",
                                  "Gospel",
                                  "Noise",
                                  "AlternRock",
                                  "Bass",
                                  "Soul",
                                  "Punk",
                                  "Space",
                                  "Meditative",
                                  "Instrumental Pop",
                                  "Instrumental Rock",
                                  "Ethnic",
                                  "Gothic",
                                  "Darkwave",
                                  "Techno-Industrial",
                                  "Electronic",
                                  "Pop-Folk",
                                  "Eurodance",
                                  "Dream",
                                  "Southern Rock",
                                  "Comedy",
                                  "Cult",
                                  "Gangsta",
                                  "Top 40",
                                  "Christian Rap",
                                  "Pop/Funk",
                                  "Jungle",
                                  "Native American",
                                  "Cabaret",
                                  "New Wave",
                                  "Psychadelic",
                                  "Rave",
                                  "Showtunes",
                                  "Trailer",
                                  "Lo-Fi",
                                  "Tribal",
                                  "Acid Punk",
                                  "Acid Jazz",
                                  "Polka",
                                  "Retro",
                                  "Musical",
                                  "Rock & Roll",
                                  "Hard Rock",
                                  "Folk",
                                  "Folk-Rock",
                                  "National Folk",
                                  "Swing",
                                  "Fast Fusion",
                                  "Bebob",
                                  "Latin",
                                  "Revival",
                                  "Celtic",
                                  "Bluegrass",
                                  "Avantgarde",
                                  "Gothic Rock",
                                  "Progressive Rock",
                                  "Psychedelic Rock",
                                  "Symphonic Rock",
                                  "Slow Rock",
                                  "Big Band",
                                  "Chorus",
                                  "Easy Listening",
                                  "Acoustic",
                                  "Humour",
                                  "Speech",
                                  "Chanson",
                                  "Opera",
                                  "Chamber Music",
                                  "Sonata",
                                  "Symphony",
                                  "Booty Bass",
                                  "Primus",
                                  "Porn Groove",
                                  "Satire",
                                  "Slow Jam",
                                  "Club",
                                  "Tango",
                                  "Samba",
                                  "Folklore",
                                  "Ballad",
                                  "Power Ballad",
                                  "Rhythmic Soul",
                                  "Freestyle",
                                  "Duet",
                                  "Punk Rock",
                                  "Drum Solo",
                                  "A capella",
                                  "Euro-House",
                                  "Dance Hall",
                                  "Goa",
                                  "Drum & Bass",
                                  "Club-House",
                                  "Hardcore",
                                  "Terror",
                                  "Indie",
                                  "BritPop",
                                  "Negerpunk",
                                  "Polsk Punk",
                                  "Beat",
                                  "Christian Gangsta Rap",
                                  "Heavy Metal",
                                  "Black Metal",
                                  "Crossover",
                                  "Contemporary Christian",
                                  "Christian Rock",
                                  "Merengue",
                                  "Salsa",
                                  "Trash Metal",
                                  "Anime",
                                  "Jpop",
                                  "Synthpop"};

// Bytes up to the first zero, Latin-1 to UTF-8.
template <size_t N> std::string FieldText(const std::array<uint8_t, N>& F)
{
  // A field that is full has no zero byte, so the loop also ends at the field's own length. A
  // Latin-1 byte from 0x80 up becomes two UTF-8 bytes, the top two bits in the first and the low
  // six in the second: 0xE9 gives 0xC3 0xA9. The result can therefore be up to twice as long as
  // the field.
  std::string s;
  for (uint8_t c : F) {
    if (c == 0) break;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// UTF-8 to Latin-1 ("?" for what Latin-1 lacks), cut to the field; the rest stays zero.
template <size_t N> void SetField(std::array<uint8_t, N>& F, const std::string& Text)
{
  // Clearing first gives a short text its terminating zeros and removes what a longer earlier text
  // left behind. A text that fills the field gets no terminator; FieldText copes with that.
  F.fill(0);
  size_t o = 0;
  // i counts UTF-8 bytes read and o Latin-1 bytes written, so the cut falls after N characters,
  // never inside one.
  for (size_t i = 0; i < Text.size() && o < N;) {
    auto c = static_cast<uint8_t>(Text[i]);
    uint32_t cp = c;
    // The lead byte's high bits give the sequence length: 110 means 2 bytes, 1110 means 3, 11110
    // means 4. A byte that fits none of these, such as a stray continuation byte, counts as one
    // character and is stored with its own value.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (len > 1 && i + len <= Text.size()) {
      // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
      // 4. For 0xC3 0xA9 the lead gives 3, and 3 shifted by 6 with 0x29 added gives 0xE9, which
      // fits Latin-1. 0xE2 0x82 0xAC gives 0x20AC, which is stored as "?".
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k)
        cp = cp << 6 | (static_cast<uint8_t>(Text[i + k]) & 0x3F);
    } else if (len > 1) {
      // The text ends inside a sequence: all that remains becomes a single "?" and the loop ends,
      // so no byte past the end is read.
      len = Text.size() - i;
      cp = '?';
    }
    F[o++] = static_cast<uint8_t>(cp <= 0xFF ? cp : '?');
    i += len;
  }
}
} // namespace

// The hidden window that receives the player's notifications (AllocateHWnd).
class TcmxNotifyWindow : public TWinControl
{
public:
  explicit TcmxNotifyWindow(TcmxMP3* Player) : TWinControl(nullptr), FPlayer(Player) {}
  // Runs on the thread that dispatches the window's messages, which is what moves the player's and
  // the progress thread's notices over to the user-interface thread.
  void WndProc(TMessage& Msg) override { FPlayer->mciWndMethod(Msg); }

private:
  // Not owned. The player creates this window and deletes it in its destructor, so the pointer
  // outlives every message handled here.
  TcmxMP3* FPlayer;
};

// ---- the tag record ---------------------------------------------------------------------------

std::array<uint8_t, 128> TcmxID3::ToBytes() const
{
  // Each offset is the previous one plus that field's length: 3 + 30 = 33, then 63, 93, 97, and 97
  // + 28 = 125 for the zero byte. put copies the whole array whatever its size, so changing a
  // field's length in the record means changing the offsets here and in FromBytes together.
  std::array<uint8_t, 128> b{};
  auto put = [&](size_t at, const auto& f) {
    std::copy(f.begin(), f.end(), b.begin() + static_cast<long>(at));
  };
  put(0, Tag);
  put(3, Title);
  put(33, Artist);
  put(63, Album);
  put(93, Year);
  put(97, Comment);
  b[125] = Zero;
  b[126] = Track;
  b[127] = Genre;
  return b;
}

TcmxID3 TcmxID3::FromBytes(const std::array<uint8_t, 128>& B)
{
  // The exact inverse of ToBytes, with the same offsets. It copies the first three bytes without
  // judging them; id3Get checks for "TAG" before calling.
  TcmxID3 t;
  auto get = [&](size_t at, auto& f) { std::copy_n(B.begin() + static_cast<long>(at), f.size(), f.begin()); };
  get(0, t.Tag);
  get(3, t.Title);
  get(33, t.Artist);
  get(63, t.Album);
  get(93, t.Year);
  get(97, t.Comment);
  t.Zero = B[125];
  t.Track = B[126];
  t.Genre = B[127];
  return t;
}

// ---- the progress thread ----------------------------------------------------------------------

TcmxProgressThread::TcmxProgressThread(std::function<void()> Callback, TcmxMP3* Player)
    : FCallback(std::move(Callback)), FPlayer(Player), FThread([this] { Execute(); })
{
}

TcmxProgressThread::~TcmxProgressThread()
{
  // The order matters: join waits for DoExecute to return, which it does only once FTerminated is
  // set. Terminate also wakes a suspended thread, so a paused player can be destroyed.
  Terminate();
  FThread.join();
}

void TcmxProgressThread::Terminate()
{
  // The flag changes under the lock the waits use, so the thread cannot test it, miss the notify
  // and then go to sleep.
  std::lock_guard lock(FLock);
  FTerminated = true;
  FWake.notify_all();
}

void TcmxProgressThread::Suspend()
{
  // No wake is needed: the thread sees the flag when its current one-second wait ends, and then
  // sleeps until Resume or Terminate. A tick already under way may still be posted.
  std::lock_guard lock(FLock);
  FSuspended = true;
}

void TcmxProgressThread::Resume()
{
  // The notify reaches a thread asleep in the suspended wait, which then ticks at once. A thread
  // still in its one-second wait looks only at FTerminated there, so a short pause and resume does
  // not add an extra tick.
  std::lock_guard lock(FLock);
  FSuspended = false;
  FWake.notify_all();
}

void TcmxProgressThread::Execute()
{
  // An exception leaving a thread's function would end the whole program through std::terminate.
  try {
    DoExecute();
  } catch (...) {
    // The thread ends silently.
  }
}

void TcmxProgressThread::DoExecute()
{
  std::unique_lock lock(FLock);
  while (!FTerminated) {
    // Passes straight through while running, so the first tick comes as soon as the thread starts,
    // not a second later. FTerminated is part of the condition so that a suspended thread can
    // still be ended.
    FWake.wait(lock, [&] { return FTerminated || !FSuspended; });
    if (FTerminated) break;
    // The callback runs without the lock, so Suspend, Resume and Terminate on the other thread
    // never wait for it. The lock is taken again before the flags are read.
    lock.unlock();
    SyncOnProgress();
    lock.lock();
    // Waits one second, but wakes at once when told to end.
    FWake.wait_for(lock, std::chrono::milliseconds(1000), [&] { return FTerminated; });
  }
}

void TcmxProgressThread::SyncOnProgress()
{
  // The callback posts a message to the player's window: it runs on the user-interface thread.
  FCallback();
}

// ---- the player -------------------------------------------------------------------------------

TcmxMP3::TcmxMP3(const std::string& FileName) : FFileName(FileName)
{
  // Both steps open the file and throw when they cannot, so a player that exists has had a
  // readable, playable file. The length is taken before the hidden window is made; mciOpen allows
  // for that by using handle 0.
  id3Get(FTag);
  FLength = mciLgthInSecs();
  EnsureApplication();
  FNotifyWindow = new TcmxNotifyWindow(this);
}

TcmxMP3::~TcmxMP3()
{
  // The progress thread and the sound player both post to the window's handle, so they go first
  // and the window last. Resetting the progress thread joins it, after which it can post nothing
  // more.
  FProgressThread.reset();
  FPlayer.reset();
  delete FNotifyWindow;
}

void TcmxMP3::Play()
{
  if (FDevice == 0) mciOpen();
  // A sound that is playing starts over on a fresh device. The new device number makes a late end
  // notice from the old play recognisable in mciNotifyEvent. A paused sound keeps its device and
  // goes straight to mciPlay.
  if (getState() == mpPlaying) {
    Stop();
    mciOpen();
  }
  mciPlay();
  // OnPlayProgress is looked at only here: a handler set after Play gets no ticks until the next
  // Play. The lambda captures the window handle by value, so the thread touches no member of the
  // player. If a thread remains from a paused play, the assignment ends and joins it once the new
  // one has started.
  if (OnPlayProgress) {
    HWND wnd = FNotifyWindow->Handle();
    FProgressThread =
        std::make_unique<TcmxProgressThread>([wnd] { PostMessage(wnd, WM_CMX_PROGRESS, 0, 0); }, this);
  }
}

void TcmxMP3::Stop()
{
  // Without an open device there is nothing to stop, so a second call does no harm.
  if (FDevice == 0) return;
  mciStop();
  // This joins the thread. It cannot deadlock with the user-interface thread, since the callback
  // posts its message and does not wait for it to be handled.
  FProgressThread.reset();
  mciClose();
}

void TcmxMP3::Pause()
{
  if (getState() != mpPlaying) return;
  mciPause();
  // The thread is kept, not ended, so Resume can continue it. It exists only when OnPlayProgress
  // was set at Play, hence the test.
  if (FProgressThread) FProgressThread->Suspend();
}

void TcmxMP3::Resume()
{
  if (getState() != mpPaused) return;
  mciResume();
  if (FProgressThread) FProgressThread->Resume();
}

TMPMode TcmxMP3::getState()
{
  return mciGetMode();
}

std::string TcmxMP3::getFileName() const
{
  // The name without folder and last extension: "/music/a.b.mp3" gives "a.b". Together with
  // getFilePath and ".mp3" it forms the parts ChgFilePath puts together again.
  return std::filesystem::path(FFileName).stem().string();
}

std::string TcmxMP3::getFilePath() const
{
  std::string p = std::filesystem::path(FFileName).parent_path().string();
  // The slash lets a name be appended directly: "/music/a.mp3" gives "/music/". A bare file name
  // gives an empty text rather than "/", which would point to the root.
  return p.empty() ? p : p + "/";
}

bool TcmxMP3::ChgFilePath(const std::string& Folder, const std::string& Name)
{
  // An empty folder stays empty, so the target is then relative to the current directory.
  std::string dir = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
  std::string target = dir + Name + ".mp3";
  std::error_code ec;
  // rename would silently replace an existing target, so this test has to come first. It also
  // refuses the file's present name, which exists by definition.
  if (std::filesystem::exists(target, ec) || !std::filesystem::is_regular_file(FFileName, ec))
    return false; // a move never replaces a file
  std::filesystem::rename(FFileName, target, ec);
  if (ec) {
    // Another file system: copy, then remove the original only when the copy is whole.
    if (!std::filesystem::copy_file(FFileName, target, ec) || ec) {
      // Removes what a failed copy may have left, so that the original stays the only file;
      // FFileName still names it.
      std::filesystem::remove(target, ec);
      return false;
    }
    std::filesystem::remove(FFileName, ec);
  }
  // Changed only after the move has worked, as every later open, tag read and tag write goes by
  // this name.
  FFileName = target;
  return true;
}

std::string TcmxMP3::getTitle() const
{
  return FieldText(FTag.Title);
}
std::string TcmxMP3::getArtist() const
{
  return FieldText(FTag.Artist);
}
std::string TcmxMP3::getAlbum() const
{
  return FieldText(FTag.Album);
}
std::string TcmxMP3::getYear() const
{
  return FieldText(FTag.Year);
}
std::string TcmxMP3::getComment() const
{
  return FieldText(FTag.Comment);
}

std::string TcmxMP3::getGenreText(int32_t Index)
{
  // An id outside the table comes back as its number in decimal, so a tag with an unlisted genre
  // still shows something.
  if (Index >= 0 && Index <= MaxGenreID) return kGenres[Index];
  return std::to_string(Index);
}

void TcmxMP3::ChgID3(const std::string& Title, const std::string& Artist, const std::string& Album,
                     const std::string& Comment, int32_t Year, uint8_t Track, uint8_t Genre)
{
  // Checked before anything is built or written, because SetField would cut a fifth digit without
  // notice: 12024 would be stored as 1202. A shorter year is not padded; 5 is stored as "5" and
  // three zero bytes.
  if (Year < 0 || Year > 9999)
    throw EConvertError(FormatMsg("ID3v1 tag: year %d does not fit its 4 digits", Year));
  TcmxID3 t;
  id3Init(t);
  SetField(t.Title, Title);
  SetField(t.Artist, Artist);
  SetField(t.Album, Album);
  SetField(t.Year, std::to_string(Year));
  SetField(t.Comment, Comment);
  t.Track = Track;
  t.Genre = Genre;
  // Throws when the file cannot be written, which leaves FTag as it was.
  id3Put(t);
  FTag = t; // the getters show what the file now holds
}

void TcmxMP3::id3Init(TcmxID3& Tag)
{
  // Value initialisation zeroes every field, so an initialised tag reads back as empty texts and
  // is still valid to write.
  Tag = TcmxID3{};
  Tag.Tag = {'T', 'A', 'G'};
}

void TcmxMP3::id3Get(TcmxID3& Tag)
{
  // Without blocking: a FIFO named as the sound would otherwise wait for a writer forever.
  int fd = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw EFOpenError(FormatMsg("Cannot open file \"%s\". %s", FFileName.c_str(), std::strerror(errno)));
  struct stat st
  {
  };
  // Asks about the open descriptor, not the path, so the file checked is the one read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(FormatMsg("Cannot open file \"%s\". It is not a regular file", FFileName.c_str()));
  }
  // Set before the read, so a file that is too short, has no "TAG" or fails to read leaves the
  // empty tag, not an error.
  id3Init(Tag);
  std::array<uint8_t, 128> b{};
  if (st.st_size >= 128 && ::pread(fd, b.data(), 128, st.st_size - 128) == 128 && b[0] == 'T' &&
      b[1] == 'A' && b[2] == 'G')
    Tag = TcmxID3::FromBytes(b);
  ::close(fd);
}

void TcmxMP3::id3Put(const TcmxID3& Tag)
{
  // "r+b" opens for reading and writing without creating or truncating; a "w" mode would erase the
  // audio.
  FILE* f = std::fopen(FFileName.c_str(), "r+b");
  if (!f)
    throw EInOutError(
        FormatMsg("ID3v1 tag: cannot open \"%s\" for writing. %s", FFileName.c_str(), std::strerror(errno)));
  struct stat st
  {
  };
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    throw EInOutError("ID3v1 tag: \"" + FFileName + "\" is not a regular file");
  }
  if (st.st_size < 128) {
    std::fclose(f);
    throw EInOutError(FormatMsg("ID3v1 tag: \"%s\" has %lld bytes, fewer than the 128 of a tag; not written",
                                FFileName.c_str(), static_cast<long long>(st.st_size)));
  }
  // The last 128 bytes decide between replacing and appending. If they cannot be read, nothing is
  // written, since the choice would be a guess that could put a second tag behind the first.
  std::array<uint8_t, 128> old{};
  bool ok = std::fseek(f, static_cast<long>(st.st_size - 128), SEEK_SET) == 0 &&
            std::fread(old.data(), 1, 128, f) == 128;
  bool replace = ok && old[0] == 'T' && old[1] == 'A' && old[2] == 'G';
  // In a file of 5,000 bytes an existing tag is overwritten at 4,872 and the size stays; without
  // one the new tag goes at 5,000 and the file grows to 5,128.
  off_t at = replace ? st.st_size - 128 : st.st_size;
  std::array<uint8_t, 128> b = Tag.ToBytes();
  // The flush is part of the test because fwrite may only fill a buffer: a full disk then shows
  // here, while the file is still open and can be cut back.
  ok = ok && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(b.data(), 1, 128, f) == 128 &&
       std::fflush(f) == 0;
  if (!ok && !replace) {
    std::fflush(f);
    if (ftruncate(fileno(f), st.st_size) != 0) // cut a partial append back to the audio
      ok = false;
  }
  // Closing can report a write error too, so it counts before success is assumed.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) throw EInOutError("ID3v1 tag: writing \"" + FFileName + "\" failed");
}

// ---- MCI primitives ---------------------------------------------------------------------------

void TcmxMP3::mciOpen()
{
  // Shared by all players, so each open gets a number different from the one before, even on
  // another player.
  static uint16_t nextDevice = 0;
  if (FDevice != 0) mciClose();
  try {
    FPlayer = std::make_unique<TSoundPlayer>(FFileName);
  } catch (const ESoundError& e) {
    // A non-zero code leaves as eMciDeviceError, so the lines below do not run and FDevice stays
    // 0, meaning closed.
    mciCheckError(e.Code, e.Message());
  }
  // After 65535 the counter wraps to 0, which is skipped because 0 means no device.
  if (++nextDevice == 0) nextDevice = 1;
  FDevice = nextDevice;
  // The callback runs on the player's thread, so it gets copies of the handle and the number
  // instead of reading members that the user-interface thread may be changing.
  HWND wnd = FNotifyWindow ? FNotifyWindow->Handle() : 0;
  uint16_t device = FDevice;
  FPlayer->OnEnd = [wnd, device] { PostMessage(wnd, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, device); };
}

void TcmxMP3::mciClose()
{
  if (FDevice == 0) return;
  FPlayer.reset();
  FDevice = 0;
}

TMPMode TcmxMP3::mciGetMode()
{
  // FPlayer exists only while FDevice is not 0, so this test also guards the pointer. The other
  // primitives rely on the same rule.
  if (FDevice == 0) return mpUnknown;
  switch (FPlayer->Mode()) {
  case smPlaying:
    return mpPlaying;
  case smPaused:
    return mpPaused;
  default:
    return mpStopped;
  }
}

void TcmxMP3::mciSetTimeFormat(TMPTimeFormat Format)
{
  if (FDevice == 0) return;
  // Only milliseconds are used; positions and lengths are always given in them.
  FTimeFormat = Format;
}

int32_t TcmxMP3::mciGetLength()
{
  return FDevice == 0 ? 0 : static_cast<int32_t>(FPlayer->LengthMs());
}

int32_t TcmxMP3::mciGetPosition()
{
  return FDevice == 0 ? 0 : static_cast<int32_t>(FPlayer->PositionMs());
}

void TcmxMP3::mciPlay()
{
  if (FDevice == 0) return;
  try {
    FPlayer->Play();
  } catch (const ESoundError& e) {
    mciCheckError(e.Code, e.Message());
  }
}

void TcmxMP3::mciStop()
{
  if (FDevice != 0) FPlayer->Stop();
}

void TcmxMP3::mciPause()
{
  if (FDevice != 0) FPlayer->Pause();
}

void TcmxMP3::mciResume()
{
  if (FDevice != 0) FPlayer->Resume();
}

void TcmxMP3::mciCheckError(int32_t Code, const std::string& Detail)
{
  // Code 0 means no error and returns normally; any other code throws. The player's own detail is
  // preferred to the general text for the code.
  if (Code == 0) return;
  std::string text = Detail.empty() ? mciGetErrorMessage(Code) : Detail;
  throw eMciDeviceError(FormatMsg("%d - %s", Code, text.c_str()));
}

std::string TcmxMP3::mciGetErrorMessage(int32_t Code)
{
  std::string s = SoundErrorText(Code);
  return s.empty() ? "Unknown error code" : s;
}

int32_t TcmxMP3::mciLgthInSecs()
{
  int32_t ms = 0;
  // Opens the device just to ask its length and closes it on both paths, so the constructor leaves
  // no device held. An error is passed on to the caller.
  try {
    mciOpen();
    mciSetTimeFormat(tfMilliseconds);
    ms = mciGetLength();
  } catch (...) {
    mciClose();
    throw;
  }
  mciClose();
  // Seconds within the minute plus whole minutes in seconds, fractions dropped: 125,500 ms gives 5
  // + 120 = 125. OnProgressTimer uses the same sum, so position and length compare directly.
  return ms / 1000 % 60 + ms / 60000 * 60;
}

void TcmxMP3::mciWndMethod(TMessage& Msg)
{
  if (Msg.Msg == MM_MCINOTIFY)
    mciNotifyEvent(Msg.WParam, Msg.LParam);
  else if (Msg.Msg == WM_CMX_PROGRESS)
    OnProgressTimer();
}

void TcmxMP3::mciNotifyEvent(intptr_t Code, intptr_t Device)
{
  // A notice from a device closed since (a stopped or replaced play), or from a play that ended
  // just before Play started the sound again, must not stop the play running now.
  if (Code != MCI_NOTIFY_SUCCESSFUL || Device != FDevice || mciGetMode() != mpStopped) return;
  // Closes the device and ends the progress thread before the handler is called, so a handler that
  // calls Play starts from a closed player.
  Stop();
  if (OnPlayEnd) OnPlayEnd(this);
}

void TcmxMP3::OnProgressTimer()
{
  // A tick posted just before Stop can arrive after it; with the device closed or the thread gone
  // it is dropped.
  if (FDevice == 0 || !FProgressThread) return;
  mciSetTimeFormat(tfMilliseconds);
  int32_t ms = mciGetPosition();
  if (OnPlayProgress) OnPlayProgress(this, ms / 1000 % 60 + ms / 60000 * 60);
}
