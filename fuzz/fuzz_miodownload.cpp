// Feeds arbitrary bytes to the response side of the multi-image component's http loads and to
// the video rate arithmetic. The input: a length byte, a content type of that length, then the
// body. Whatever the server sends, the body loads or fails with a reason, the view has one record
// per image, and no temporary file is left; the content type never puts anything but a plain
// suffix into the file's name. The first 16 bytes also drive the frame-delay and AVI-rate
// formulas, which must stay in range.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/mview/mioformulas.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #Condition);                           \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

namespace {

int FilesIn(const std::string& Dir)
{
  int n = 0;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

void CheckFormulas(const uint8_t* data, size_t size)
{
  int64_t a = 0, b = 0;
  if (size >= 16) {
    std::memcpy(&a, data, 8);
    std::memcpy(&b, data + 8, 8);
  }
  const int32_t delay = IEMIOFrameDelay(a, b);
  Check(delay >= 0);
  if (a <= 0 || b <= 0) Check(delay == 100);
  int32_t rate = 0, scale = 0;
  IEMIOAVIRate(static_cast<int32_t>(a), rate, scale);
  Check(rate > 0 && scale > 0 && rate <= 1000);
  const int32_t d = std::max(static_cast<int32_t>(a), 1);
  Check(int64_t(rate) * d == int64_t(scale) * 1000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  CheckFormulas(data, size);
  if (size < 1) return 0;
  const size_t typeLength = std::min<size_t>(data[0], size - 1);
  const std::string type(reinterpret_cast<const char*>(data + 1), typeLength);
  for (int format : {0, ioJPEG, ioPNG, 999}) {
    const std::string suffix = IEMIODownloadSuffix(format, type);
    Check(!suffix.empty() && suffix.size() <= 16);
    for (char c : suffix)
      Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+');
  }
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  // A folder of this process for the temporary files, removed (empty) when the process ends.
  static const struct TFolder
  {
    std::string Name;
    TFolder()
    {
      char name[] = "/tmp/ie-fuzz-download-XXXXXX";
      const char* made = mkdtemp(name);
      Name = std::string(made ? made : "/tmp") + "/";
    }
    ~TFolder() { rmdir(Name.c_str()); }
  } folderOfRun;
  const std::string& folder = folderOfRun.Name;
  DefTEMPPATH = folder;
  {
    TCustomControl form(nullptr);
    form.SetBounds(0, 0, 160, 100);
    auto* view = new TVavevOdMView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 160, 100);
    view->ThreadPoolSize = 0;
    TVavevOdMIO* mio = view->GetVavevOdMIO();
    TMemoryStream body;
    body.WriteBuffer(data + 1 + typeLength, static_cast<int64_t>(size - 1 - typeLength));
    try {
      mio->LoadDownloaded(body, type);
    } catch (const Exception&) {
      // A clear error.
    }
    Check(mio->GetParamsCount() == view->GetImageCount());
  }
  // The view's own store files are gone with it; the download's file went before.
  Check(FilesIn(folder) == 0);
  return 0;
}
