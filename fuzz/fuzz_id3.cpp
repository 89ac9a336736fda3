// Fuzzes the MP3 player's file handling: the ID3v1 tag reader and the decoder's open on any
// bytes, as a file; a failure must be one of the player's clear errors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/cmxmp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  static const std::string path = "/tmp/fuzz-id3-" + std::to_string(getpid()) + ".mp3";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  try {
    TcmxMP3 p(path);
    (void)(p.getTitle() + p.getArtist() + p.getAlbum() + p.getYear() + p.getComment() +
           TcmxMP3::getGenreText(p.getGenreNdx()));
  } catch (const eMciDeviceError&) {
  } catch (const EFOpenError&) {
  }
  std::remove(path.c_str());
  return 0;
}
