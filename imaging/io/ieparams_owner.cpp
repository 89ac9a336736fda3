// The parameter record's members that reach its owner, the I/O component (the attached image's
// size, the attached view's resolution) or the format registry and its rows (the type's text).
// The record itself lies below the codecs (imaging/iobase); these members live here, beside what
// they reach.
#include <string>

#include "imaging/core/ieglobals.h"
#include "imaging/core/ieview.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/sysutils.h"

void TIOParamsVals::TakeOwnersDefaults()
{
  if (FOwner != nullptr) {
    int32_t w = 0, h = 0;
    if (FOwner->GetAttachedBitmapSize(w, h)) {
      WIDTH = w;
      HEIGHT = h;
    }
    SetDpiX(gDefaultDPIX);
    SetDpiY(gDefaultDPIY);
  }
}

void TIOParamsVals::SetDpiX(int32_t v)
{
  DPIX = v;
  EXIF_XRESOLUTION = v;
  // A worker thread of the owner never calls the view.
  if (FOwner != nullptr && FOwner->AttachedVavevOd() != nullptr && !FOwner->IsInsideAsyncThreads()) {
    FOwner->AttachedVavevOd()->SetDPIX(v);
  }
}

void TIOParamsVals::SetDpiY(int32_t v)
{
  DPIY = v;
  EXIF_YRESOLUTION = v;
  // A worker thread of the owner never calls the view.
  if (FOwner != nullptr && FOwner->AttachedVavevOd() != nullptr && !FOwner->IsInsideAsyncThreads()) {
    FOwner->AttachedVavevOd()->SetDPIY(v);
  }
}

std::string TIOParamsVals::GetFileTypeStr() const
{
  std::string s;
  if (const TIEFileFormatInfo* info = IEFileFormatGetInfo(FILETYPE)) {
    s = info->FullName + " (" + UpperCase(IEFileFormatGetExt(FILETYPE, 0)) + ")";
  }
  // What the format's row adds: its compression, colour space, version, camera...
  const TIEBuiltinFormat* row = IEBuiltinFormatOf(FILETYPE);
  if (row != nullptr && row->TypeDetails != nullptr) {
    s += row->TypeDetails(*this);
  }
  return s;
}
