// Reads the input as a parameter-record stream; a successful read must write back a stream
// that reads again to the same bytes, and a failed one must leave every field of the record as
// it was. The same bytes read through a stream that can neither tell its size nor go back (as a
// decompression filter) must give the same outcome and the same fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/iobase/ieparams.h"
#include "imaging/iobase/ieparams_fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
class TForwardOnly : public TStream
{
public:
  explicit TForwardOnly(TStream* S) : FSource(S) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FSource->Read(Buffer, Count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    if (Offset != 0 || Origin != soCurrent) throw EReadError("forward-only stream");
    return FSource->Position();
  }

private:
  TStream* FSource;
};

// Reads the record from S into P; false when it raised (P must then be untouched).
bool Load(TStream* S, TIOParamsVals& P)
{
  P.FILENAME = "untouched";
  try {
    P.LoadFromStream(S);
  } catch (const Exception&) {
    TIOParamsVals fresh(nullptr);
    fresh.FILENAME = "untouched";
    if (IEParamsFirstDifference(P, fresh) != nullptr) std::abort();
    return false;
  }
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  TIOParamsVals direct(nullptr), filtered(nullptr);
  const bool ok = Load(&in, direct);
  TReadOnlyMemoryStream again(data, static_cast<int64_t>(size));
  TForwardOnly filter(&again);
  if (Load(&filter, filtered) != ok) std::abort();
  if (!ok) return 0;
  if (IEParamsFirstDifference(direct, filtered) != nullptr) std::abort();
  TMemoryStream once, twice;
  direct.SaveToStream(&once);
  once.SetPosition(0);
  TIOParamsVals q(nullptr);
  q.LoadFromStream(&once);
  q.SaveToStream(&twice);
  if (once.Size() != twice.Size() || std::memcmp(once.Memory(), twice.Memory(), once.Size()) != 0)
    std::abort();
  return 0;
}
