#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"

int main(int argc, char** argv)
{
  if (argc != 5) return 2;               // resize in.jpg out.bmp width height
  TIELibrary library;
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.LoadFromFile(argv[1]);              // raises on a file it cannot read
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&image);
  proc.Resample(std::atoi(argv[3]), std::atoi(argv[4]), rfLanczos3);
  io.SaveToFile(argv[2]);                // the extension picks the format
  return io.Aborting ? 1 : 0;
}
