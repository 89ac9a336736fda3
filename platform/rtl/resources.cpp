// The resource table of the process.
#include "platform/rtl/resources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/rtl/sysutils.h"

namespace {

using TKey = std::tuple<HINSTANCE, std::string, uint16_t>;
// Guards the map; registering, unregistering and the stream's lookup each hold it for their whole
// access.
std::mutex gLock;
std::map<TKey, std::vector<uint8_t>>& Table()
{
  // Built on the first call, so a registration made during another file's static initialization
  // still finds a constructed map.
  static std::map<TKey, std::vector<uint8_t>> table;
  return table;
}

} // namespace

void RegisterResource(HINSTANCE Instance, const std::string& Name, uint16_t Type, const void* Data,
                      size_t Size)
{
  const auto* p = static_cast<const uint8_t*>(Data);
  std::lock_guard<std::mutex> lock(gLock);
  Table()[TKey{Instance, Name, Type}] = std::vector<uint8_t>(p, p + Size);
}

void UnregisterResource(HINSTANCE Instance, const std::string& Name, uint16_t Type)
{
  std::lock_guard<std::mutex> lock(gLock);
  Table().erase(TKey{Instance, Name, Type});
}

TResourceStream::TResourceStream(HINSTANCE Instance, const std::string& Name, uint16_t Type)
{
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = Table().find(TKey{Instance, Name, Type});
    if (it == Table().end()) throw EResNotFound(FormatMsg("Resource %s not found", Name.c_str()));
    // The stream takes its own copy under the lock, so replacing or unregistering the resource
    // later does not disturb it.
    FData = it->second;
  }
  // Only the address is kept, so FData must not be resized after this.
  SetPointer(FData.data(), int64_t(FData.size()));
}

int64_t TResourceStream::Write(const void*, int64_t)
{
  throw EStreamError("Resource streams cannot be written");
}
