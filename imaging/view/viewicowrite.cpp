// IEWriteICOImages: one icon file of several views' images, each with its own I/O parameters.
#include <atomic>
#include <vector>

#include "imaging/formats/ico.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// Collects the bitmap and I/O parameters of each non-null view, in list order, and writes them as
// one icon to a replacing file stream, which is committed only if the writer did not raise the
// abort flag.
void IEWriteICOImages(const std::string& FileName, const std::vector<TVavevOdView*>& Images)
{
  std::vector<TIEIcoImage> images;
  for (TVavevOdView* v : Images) {
    if (v != nullptr) images.push_back({v->GetIEBitmap(), v->GetVavevOdIO()->Params()});
  }
  // ICOWriteStream2 reports failure through this flag, reached by way of progress.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TReplacingFileStream f(FileName);
  ICOWriteStream2(&f, images, progress);
  if (aborting) throw EFCreateError(FormatMsg("Cannot write the icon file %s", FileName.c_str()));
  f.Commit();
}
