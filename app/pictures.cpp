#include "app/pictures.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieview.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

void LoadPicture(TVavevOdIO* IO, TIEView* View, const std::string& Path)
{
  std::string ext = LowerCase(ExtractFileExt(Path));
  if (Path.find("://") != std::string::npos || (ext != ".jpg" && ext != ".jpeg" && ext != ".bmp"))
    throw Exception("Not a picture the clock can show: \"" + Path + "\"");
  if (!FileExists(Path))
    throw Exception("Cannot open file \"" + Path + "\". No such file");
  IO->Aborting = false;
  IO->LoadFromFile(Path);
  if (IO->Aborting || View->GetIEBitmap()->IsEmpty())
    throw Exception("Cannot read the picture \"" + Path + "\"");
}

void TViewIODeleter::operator()(TVavevOdIO* IO) const
{
  delete IO;
}

TViewIO NewViewIO(TIEView* View)
{
  TViewIO io(new TVavevOdIO(nullptr));
  io->SetAttachedVavevOd(View);
  return io;
}
