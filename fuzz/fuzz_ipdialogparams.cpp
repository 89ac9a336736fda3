// Feeds arbitrary bytes to the previews dialog's parameter record: as a stored block (any value
// in any field), and as keyword and value texts. A block read and written again must read back
// to the same record; a keyword write must be read back by its keyword without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iestartup.h"
#include "imaging/dialogs/iepreviewsmodel.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/ieipdialogparams.h"
#include "platform/rtl/streams.h"

namespace {
// Every page's load step from the record, then one trial on a 16 x 16 image (at a result
// view's scale taken from the input; on the contrast and gamma pages checked against the
// one-pass run through their tables) and one commit on the source.
void Pages(const TIPDialogParams& p, const uint8_t* data, size_t size)
{
  TIEBitmap source(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y) {
    auto* row = static_cast<uint8_t*>(source.GetScanLine(y));
    for (int i = 0; i < 48; ++i)
      row[i] = size ? data[size_t(y * 48 + i) % size] : uint8_t(i * 5);
  }
  TPreviewsScale scale;
  scale.Result = true;
  scale.Z = size > 221 ? 1 + data[221] % 400 : 50;
  scale.VX = size > 222 ? data[222] % 32 : 0;
  scale.VY = size > 223 ? data[223] % 32 : 0;
  for (const TPreviewsPageInfo& page : PreviewsPages) {
    TPreviewsValues v;
    PreviewsLoadPage(page.Tag, p, &source, v);
    TProgressRec progress;
    TIEBitmap trial;
    trial.Assign(&source);
    if (page.Tag == ptFFT) {
      TIEFtImage ft;
      ft.BuildFT(&trial, v.FFTGray ? ieitGrayscale : ieitRGB);
      TIEBitmap spectrum;
      PreviewsFFTTrial(&ft, v.FFTSel, &spectrum, &trial, nullptr);
      TIEBitmap commit;
      commit.Assign(&source);
      PreviewsFFTCommit(&commit, v.FFTGray, v.FFTSel, ft.ComplexSize(), nullptr);
      continue;
    }
    // A page with channel tables gives, in one pass from the copy, its kernels' bytes.
    TIELut3 lut;
    TIEBitmap mapped(16, 16, ie24RGB);
    const bool oneMap = PreviewsPageLut(page.Tag, v, lut) && IEMapImage24To(&source, &mapped, lut);
    PreviewsApply(page.Tag, &trial, v, scale, progress, 0);
    if (oneMap)
      for (int y = 0; y < 16; ++y)
        if (std::memcmp(mapped.GetScanLine(y), trial.GetScanLine(y), 48) != 0) std::abort();
    TIEBitmap commit;
    commit.Assign(&source);
    PreviewsApply(page.Tag, &commit, v, TPreviewsScale{}, progress, 0);
    TIPDialogParams back = p;
    PreviewsWriteBack(page.Tag, v, back);
  }
}

void Block(const uint8_t* data, size_t size)
{
  TIPDialogParams p;
  TMemoryStream in;
  if (size) in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  p.LoadFromStream(&in);
  uint8_t once[TIPDialogParams::BlockSize], twice[TIPDialogParams::BlockSize];
  p.ToBlock(once);
  TIPDialogParams q;
  q.FromBlock(once, sizeof once);
  q.ToBlock(twice);
  if (std::memcmp(once, twice, sizeof once) != 0) std::abort();
  for (const char* key :
       {"LENS_REF", "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "BUMPMAP_COL", "USERFILTER_VALUES22"})
    (void)p.GetProperty(key);
  Pages(p, data, size);
}

void Keywords(const uint8_t* data, size_t size)
{
  TIPDialogParams p;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Lines of "keyword=value".
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    p.SetProperty(key, value);
    const std::string got = p.GetProperty(key);
    // What was written reads back to the same text.
    if (got != "INVALID PROPERTY") {
      TIPDialogParams q = p;
      q.SetProperty(key, got);
      if (q.GetProperty(key) != got) std::abort();
    }
    at = end + 1;
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  if (size == 0) return 0;
  if (data[0] & 1)
    Keywords(data + 1, size - 1);
  else
    Block(data + 1, size - 1);
  return 0;
}
