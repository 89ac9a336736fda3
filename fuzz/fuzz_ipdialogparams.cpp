// Feeds arbitrary bytes to the previews dialog's parameter record: as a stored block (any value
// in any field), and as keyword and value texts. A block read and written again must read back
// to the same record; a keyword write must be read back by its keyword without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/ieipdialogparams.h"
#include "platform/rtl/streams.h"

namespace {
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
