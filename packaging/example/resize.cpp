#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"

int main(int argc, char** argv)
{
  if (argc != 5) return 2;               // resize in.jpg out.bmp width height
  int width = 0, height = 0;
  for (auto [text, value] : {std::pair{argv[3], &width}, std::pair{argv[4], &height}}) {
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, *value).ptr != end || *value < 1) {
      std::fprintf(stderr, "resize: %s: not a width or height in pixels\n", text);
      return 2;
    }
  }
  TIELibrary library;
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  // A JPEG decodes straight at 1/2, 1/4 or 1/8 of its size while that still covers the target.
  io.Params()->JPEG_SCALE = ioJPEG_AUTOCALC;
  io.Params()->WIDTH = width;
  io.Params()->HEIGHT = height;
  try {
    io.LoadFromFile(argv[1]);            // raises when the file cannot be opened
    if (io.Aborting) {                   // a file it refuses: LastErrorText says why
      std::fprintf(stderr, "%s: %s\n", argv[1], io.LastErrorText().c_str());
      return 1;
    }
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(&image);
    proc.SetAutoUndo(false);             // a one-shot program keeps no undo copy
    proc.Resample(width, height, rfLanczos3);
    io.SaveToFile(argv[2]);              // the extension picks the format
    if (io.Aborting) {
      std::fprintf(stderr, "%s: %s\n", argv[2], io.LastErrorText().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resize: %s\n", e.what());
    return 1;
  }
  return 0;
}
