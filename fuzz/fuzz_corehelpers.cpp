// Drives the value lists and the hash set with operation sequences taken from the input and
// checks them against plain standard containers; also feeds the input to the GUID text reader
// and the base64 writer. The first byte picks the target.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ielists.h"
#include "imaging/core/ieutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
// Consumes the input from the front. Once it runs out, reads give zeros instead of failing, so an
// operation cut short by the end still completes. Loops on More() end because each round takes at
// least one byte.
struct TReader
{
  const uint8_t* p;
  size_t n;
  bool More() const { return n > 0; }
  uint8_t Byte()
  {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Builds the value high byte first: 00 00 01 02 gives 258. A lone last byte 01 gives 0x01000000,
  // as the missing low bytes read as zero.
  int32_t Int()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }
};

void Check(bool ok)
{
  if (!ok) std::abort();
}

void FuzzIntegerList(TReader& r)
{
  TIEIntegerList l;
  std::vector<int32_t> model;
  while (r.More()) {
    uint8_t op = r.Byte() % 8;
    // Signed, from -128 to 127, so negative indexes and ones past the end both occur.
    int32_t index = static_cast<int8_t>(r.Byte());
    int32_t value = r.Int();
    switch (op) {
    case 0:
      l.Add(value);
      model.push_back(value);
      break;
    case 1:
      if (index < 0) {
        try {
          l.Insert(index, value);
          // Reached only if Insert accepted a negative index. Check aborts rather than throws, so
          // the catch below cannot hide it.
          Check(false);
        } catch (const EListError&) {
        }
      } else {
        l.Insert(index, value);
        // An index past the end must append: with 3 items, index 100 is held to 3.
        model.insert(model.begin() + std::min<size_t>(static_cast<size_t>(index), model.size()), value);
      }
      break;
    case 2:
      l.Delete(index);
      if (index >= 0 && static_cast<size_t>(index) < model.size()) model.erase(model.begin() + index);
      break;
    case 3:
      l.SetItem(index, value);
      if (index >= 0 && static_cast<size_t>(index) < model.size()) model[static_cast<size_t>(index)] = value;
      break;
    case 4: {
      // The same byte taken as unsigned, so -1 asks for 255 items. Items gained by growing must be
      // zero, as resize makes them.
      size_t n = static_cast<uint8_t>(index);
      l.SetCount(static_cast<int32_t>(n));
      model.resize(n);
      break;
    }
    case 5: {
      int32_t i = l.IndexOf(value);
      auto it = std::find(model.begin(), model.end(), value);
      Check(i == (it == model.end() ? -1 : static_cast<int32_t>(it - model.begin())));
      break;
    }
    case 6: {
      TIEIntegerList copy;
      copy.Assign(&l);
      Check(copy.Count() == l.Count());
      TIEDoubleList other;
      try {
        copy.Assign(&other);
        Check(false);
      } catch (const EInvalidCast&) {
      }
      Check(copy.ItemSize() == 4);
      break;
    }
    default:
      try {
        Check(l.GetItem(index) == model.at(static_cast<size_t>(index)));
      } catch (const EListError&) {
        // A throw is accepted only for an index outside the model.
        Check(index < 0 || static_cast<size_t>(index) >= model.size());
      }
      break;
    }
    Check(static_cast<size_t>(l.Count()) == model.size());
  }
  // The loop above compares counts after each operation; this compares the contents.
  for (size_t i = 0; i < model.size(); ++i)
    Check(l.GetItem(static_cast<int32_t>(i)) == model[i]);
}

void FuzzHash(TReader& r)
{
  THash1 h(r.Byte() % 12);
  std::set<int32_t> model;
  while (r.More()) {
    int32_t key = r.Int();
    bool fresh = h.Insert(key);
    Check(fresh == model.insert(key).second);
    Check(h.KeyPresent(key));
  }
  Check(static_cast<size_t>(h.Count()) == model.size());
  size_t seen = 0;
  // Membership alone would miss a skipped key, so the keys visited are counted too.
  for (bool more = h.IterateBegin(); more; more = h.IterateNext()) {
    Check(model.count(h.IterateGetKey()) == 1);
    ++seen;
  }
  Check(seen == model.size());
}

void FuzzText(TReader& r)
{
  std::string s(reinterpret_cast<const char*>(r.p), r.n);
  GUID g{};
  try {
    IEConvertStringToGUID(s, &g);
    GUID back{};
    IEConvertStringToGUID(IEConvertGUIDToString(&g), &back);
    Check(back == g);
  } catch (const EConvertError&) {
  }
  TMemoryStream m;
  m.WriteBuffer(r.p, static_cast<int64_t>(r.n));
  m.SetPosition(0);
  std::ostringstream out;
  IEencode64(&m, out, s.empty() ? 76 : static_cast<uint8_t>(s[0]));
  size_t chars = 0;
  for (char c : out.str())
    chars += c != '\n';
  // Four characters for every three bytes begun, padding included: 4 bytes give (4 + 2) / 3 * 4 =
  // 8, and none give 0.
  Check(chars == (r.n + 2) / 3 * 4);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TReader r{data, size};
  // Empty input picks the integer list, which then runs no operations.
  switch (r.Byte() % 3) {
  case 0:
    FuzzIntegerList(r);
    break;
  case 1:
    FuzzHash(r);
    break;
  default:
    FuzzText(r);
    break;
  }
  return 0;
}
