// Fuzzes the MP3 player's file handling: the ID3v1 tag reader and the decoder's open on any
// bytes, as a file; a failure must be one of the player's clear errors. The tag's 128 bytes must
// survive their struct unchanged; a tag written from what was read (texts swapped, the year,
// track and genre from the input) must read back as the player shows it, replacing an old tag
// or appended after the file; genre texts of any index answer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmxmp3.h"

namespace {
int64_t FileSize(const std::string& Path)
{
  struct stat st
  {
  };
  return ::stat(Path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size >= 128) {
    std::array<uint8_t, 128> b{};
    std::memcpy(b.data(), Data + Size - 128, 128);
    if (TcmxID3::FromBytes(b).ToBytes() != b) __builtin_trap();
  }
  static const std::string path = "/tmp/fuzz-id3-" + std::to_string(getpid()) + ".mp3";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  try {
    TcmxMP3 p(path);
    const std::string title = p.getTitle(), artist = p.getArtist();
    (void)(p.getAlbum() + p.getYear() + p.getComment() + TcmxMP3::getGenreText(p.getGenreNdx()));
    const bool tagged = Size >= 128 && std::memcmp(Data + Size - 128, "TAG", 3) == 0;
    const int32_t year = Size ? Data[0] * 39 : 0; // up to 9945, four digits
    const uint8_t track = Size > 1 ? Data[1] : 0;
    p.ChgID3(artist, title, p.getComment(), p.getAlbum(), year, track, uint8_t(year));
    if (FileSize(path) != int64_t(Size) + (tagged ? 0 : 128)) __builtin_trap();
    TcmxMP3 again(path);
    if (again.getTitle() != p.getTitle() || again.getArtist() != p.getArtist() ||
        again.getAlbum() != p.getAlbum() || again.getComment() != p.getComment() ||
        again.getYear() != std::to_string(year) || again.getTrack() != track)
      __builtin_trap();
  } catch (const eMciDeviceError&) {
  } catch (const EFOpenError&) {
  } catch (const EInOutError&) {
  }
  for (int32_t i : {INT32_MIN, -1, 0, TcmxMP3::MaxGenreID, TcmxMP3::MaxGenreID + 1, 255, INT32_MAX})
    (void)TcmxMP3::getGenreText(i);
  std::remove(path.c_str());
  return 0;
}
