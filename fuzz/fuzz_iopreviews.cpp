// The format-parameters dialog over a record read from its stream form: the load rules, every
// page's preview run on a 16 x 16 image and the write-back, whatever the record holds.
#include <cstdint>
#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  TIOParamsVals params(nullptr);
  try {
    params.LoadFromStream(&in);
  } catch (const Exception&) {
    return 0;
  }
  TIEBitmap image(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y) {
    auto* row = static_cast<uint8_t*>(image.GetScanLine(y));
    for (int x = 0; x < 48; ++x)
      row[x] = uint8_t(x * 5 + y * 11);
  }
  TfIOPreviews form(nullptr);
  form.TargetParams = &params;
  form.AttachSource(&image);
  form.BlankResult();
  form.DefaultLockPreview = true;
  form.SimplifiedDialog = size > 0 && (data[0] & 1);
  if (!form.SetPreviewParams(PreviewSet(ppALL))) return 0;
  try {
    form.FormActivate();
    for (int p = 0; p < iopPageCount; ++p) {
      form.ChangePage(static_cast<TIOPreviewsPage>(p));
      form.applyAct();
      form.Button4Click();
      form.ResetParameters();
      form.ApplyParameters();
    }
  } catch (const Exception&) {
    // An encoder refusing the record's values is a clear error, not a fault.
  }
  if (image.GetWidth() != 16 || image.GetPixelFormat() != ie24RGB) std::abort(); // the source is only read
  return 0;
}
