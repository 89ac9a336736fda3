/*
 * Guards the loading of a picture into a view: the path's form is checked first, then the file's
 * existence, and only then does the view's I/O component read it, each failure raising an
 * exception that quotes the path.
 */
#include "app/pictures.h"

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

void LoadPicture(TVavevOdView* View, const std::string& Path)
{
  std::string ext = ExtractFileExtLower(Path);
  if (Path.find("://") != std::string::npos || (ext != ".jpg" && ext != ".jpeg" && ext != ".bmp"))
    throw Exception("Not a picture the clock can show: \"" + Path + "\"");
  if (!FileExists(Path)) throw Exception("Cannot open file \"" + Path + "\". No such file");
  TVavevOdIO* io = View->GetVavevOdIO();
  // Cleared beforehand because the flag is read again after the load, where a leftover true would
  // reject a good picture.
  io->Aborting = false;
  io->LoadFromFile(Path);
  if (io->Aborting || View->GetIEBitmap()->IsEmpty())
    throw Exception("Cannot read the picture \"" + Path + "\"");
}
