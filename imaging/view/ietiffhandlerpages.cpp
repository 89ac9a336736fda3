// TIETIFFHandler's pages made from images: an image read by the I/O component, or the image of an
// I/O component or a view, written as a TIFF page and inserted. These members live above the
// I/O component and the view they use.
#include <string>

#include "imaging/core/ietagshandler.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

bool TIETIFFHandler::InsertPageAsStream(TStream* Stream, int PageIndex)
{
  TVavevOdIO io(nullptr);
  io.LoadFromStream(Stream);
  if (io.Aborting) return false;
  TMemoryStream m;
  io.SaveToStreamTIFF(&m);
  if (io.Aborting) return false;
  m.SetPosition(0);
  return InsertTIFFStream(&m, PageIndex);
}

bool TIETIFFHandler::InsertPageAsFile(const std::string& FileName, int PageIndex)
{
  if (!FileExists(FileName)) return false;
  TFileStream f(FileName, fmOpenRead);
  return InsertPageAsStream(&f, PageIndex);
}

bool TIETIFFHandler::InsertPageAsImage(TObject* Source, int PageIndex)
{
  TVavevOdIO* io = dynamic_cast<TVavevOdIO*>(Source);
  if (auto* view = dynamic_cast<TVavevOdView*>(Source)) io = view->GetVavevOdIO();
  if (io == nullptr) return false;
  TMemoryStream m;
  const bool headers = io->StreamHeaders;
  io->StreamHeaders = false;
  io->SaveToStreamTIFF(&m);
  io->StreamHeaders = headers;
  if (io->Aborting) return false;
  m.SetPosition(0);
  return InsertTIFFStream(&m, PageIndex);
}
