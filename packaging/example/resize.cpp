#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/jpegcodec.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"

int main(int argc, char** argv)
{
  if (argc != 5) return 2; // resize in.jpg out.bmp width height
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
  TIOParamsVals* params = io.Params();
  // A camera or phone may store its picture turned and say in EXIF how to show it: the pixels
  // are turned upright as they are read.
  params->JPEG_ENABLEADJUSTORIENTATION = true;
  // A JPEG decodes straight at 1/2, 1/4 or 1/8 of its size while that still covers the target.
  // The turn is known only once the file is read, so the target's longer side is asked both ways.
  params->JPEG_SCALE = ioJPEG_AUTOCALC;
  params->WIDTH = params->HEIGHT = std::max(width, height);
  try {
    io.LoadFromFile(argv[1]); // raises when the file cannot be opened
    if (io.Aborting) {        // a file it refuses: LastErrorText says why
      std::fprintf(stderr, "%s: %s\n", argv[1], io.LastErrorText().c_str());
      return 1;
    }
    // A damaged JPEG (cut short, corrupt data) still decodes, its lost part grey: libjpeg's
    // warnings are counted, the last one kept.
    if (params->JPEG_WARNINGTOT > 0) {
      std::fprintf(stderr, "%s: damaged JPEG: %s\n", argv[1],
                   IEJpegMessageText(params->JPEG_WARNINGCODE).c_str());
      return 1;
    }
    params->SetEXIF_Orientation(1); // upright now: a JPEG written from it is not turned again
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(&image);
    proc.SetAutoUndo(false); // a one-shot program keeps no undo copy
    proc.Resample(width, height, rfLanczos3);
    io.SaveToFile(argv[2]); // the extension picks the format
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
