#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"

int main(int argc, char** argv)
{
  if (argc != 5) return 2;               // resize in.jpg out.jpg width height
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  TIELibrary library;
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  // A JPEG decodes straight at 1/2, 1/4 or 1/8 of its size while that still covers the target.
  io.Params()->JPEG_SCALE = ioJPEG_AUTOCALC;
  io.Params()->WIDTH = width;
  io.Params()->HEIGHT = height;
  io.LoadFromFile(argv[1]);              // raises on a file it cannot read
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&image);
  proc.SetAutoUndo(false);               // a one-shot program keeps no undo copy
  proc.Resample(width, height, rfLanczos3);
  io.SaveToFile(argv[2]);                // the extension picks the format
  return io.Aborting ? 1 : 0;
}
