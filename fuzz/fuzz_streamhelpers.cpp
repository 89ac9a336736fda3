// Feeds arbitrary bytes to the readers of the length-prefixed string forms and to the byte
// array's stream append: any input must end in a result or an EReadError, never a crash or a
// large allocation. What the string readers accept must write back to the bytes they took (a
// list: to a stream that reads back the same list), and a refused list leaves the list as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/iestreamhelpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

namespace {
void Check(bool Condition)
{
  if (!Condition) std::abort();
}

bool SameStrings(const TStringList& A, const TStringList& B)
{
  if (A.Count() != B.Count()) return false;
  for (int i = 0; i < A.Count(); ++i)
    if (A.Strings(i) != B.Strings(i)) return false;
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The first byte picks the reader, as a parameter record or layer stream would mix them.
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  TReadOnlyMemoryStream m(body, static_cast<int64_t>(size - 1));
  try {
    switch (data[0] % 3) {
    case 0: {
      std::string s;
      while (m.Remaining() > 0) {
        const int64_t at = m.Position();
        LoadStringFromStream(&m, s);
        TMemoryStream back;
        SaveStringToStream(&back, s);
        Check(back.Size() == m.Position() - at &&
              std::memcmp(back.Memory(), body + at, size_t(back.Size())) == 0);
      }
      break;
    }
    case 1: {
      TStringList list, before;
      before.Add("kept");
      list.Add("kept");
      try {
        LoadStringListFromStream(&m, &list);
      } catch (const EReadError&) {
        Check(SameStrings(list, before));
        throw;
      }
      TMemoryStream back;
      SaveStringListToStream(&back, &list);
      back.SetPosition(0);
      TStringList again;
      LoadStringListFromStream(&back, &again);
      Check(SameStrings(list, again) && back.Remaining() == 0);
      break;
    }
    default: {
      TIEByteArray a;
      int64_t total = 0;
      while (m.Remaining() > 0) {
        uint8_t n = 0;
        m.Read(&n, 1);
        if (n == 254) { // a byte, or starting again
          a.AddByte(n);
          total++;
          continue;
        }
        if (n == 253) {
          a.Clear();
          total = 0;
          continue;
        }
        const int64_t at = m.Position();
        const int32_t got = a.AppendFromStream(&m, n == 255 ? INT32_MAX : n);
        Check(got >= 0 && m.Position() == at + got);
        Check(std::memcmp(a.Data() + total, body + at, size_t(got)) == 0);
        total += got;
        Check(a.Size() == total && a.Capacity() >= a.Size());
      }
      break;
    }
    }
  } catch (const EReadError&) {
  }
  return 0;
}
