// Drives TIEBufferedReadStream with seeks (the int64 limits among them), reads, buffer changes
// and refills taken from the input and checks every byte read against the plain memory stream
// under it; then TIEBufferedWriteStream with writes and seeks, whose target must end up as the
// same writes made straight to a memory stream make it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/iestreams.h"
#include "platform/rtl/exceptions.h"

namespace {

void Check(bool Condition)
{
  if (!Condition) std::abort();
}

// Where a seek from Base by Offset lands, held to the int64 range.
int64_t Landing(int64_t Base, int64_t Offset)
{
  const __int128 to = static_cast<__int128>(Base) + Offset;
  if (to > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (to < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(to);
}

int64_t Extreme(unsigned Pick, int64_t Size)
{
  switch (Pick % 8) {
  case 0:
    return std::numeric_limits<int64_t>::min();
  case 1:
    return std::numeric_limits<int64_t>::max();
  case 2:
    return std::numeric_limits<int32_t>::min();
  case 3:
    return std::numeric_limits<int32_t>::max();
  case 4:
    return -Size;
  case 5:
    return Size;
  case 6:
    return -1;
  default:
    return 0;
  }
}

void ReadSide(const uint8_t* data, size_t size, size_t& i)
{
  // The first bytes choose the buffer size and the source length; the rest are commands.
  const int32_t bufSize = 1 + (data[0] | (data[1] << 8)) % 4096;
  const size_t srcLen = (data[2] | (data[3] << 8)) % 20000;
  TMemoryStream src;
  std::vector<uint8_t> content(srcLen);
  for (size_t k = 0; k < srcLen; ++k)
    content[k] = static_cast<uint8_t>(k * 131 + 7);
  if (srcLen) src.WriteBuffer(content.data(), static_cast<int64_t>(srcLen));
  src.SetPosition(0);
  TIEBufferedReadStream r(&src, bufSize);
  const int64_t len = static_cast<int64_t>(srcLen);
  int64_t pos = 0;
  std::vector<uint8_t> out;
  for (i = 4; i + 3 <= size; i += 3) {
    const uint8_t op = data[i];
    if (op == 0xFF) { // the write side begins
      i += 3;
      return;
    }
    const int32_t arg = static_cast<int16_t>(data[i + 1] | (data[i + 2] << 8));
    switch (op % 7) {
    case 0:
      Check(r.Seek(arg, soBeginning) == arg), pos = arg;
      break;
    case 1:
      pos = Landing(pos, arg), Check(r.Seek(arg, soCurrent) == pos);
      break;
    case 2:
      pos = len + arg, Check(r.Seek(arg, soEnd) == pos);
      break;
    case 3: {
      const int64_t off = Extreme(unsigned(arg), len);
      const uint16_t origin = (arg >> 3) % 3 == 0 ? soBeginning : (arg >> 3) % 3 == 1 ? soCurrent : soEnd;
      pos = Landing(origin == soBeginning ? 0 : origin == soCurrent ? pos : len, off);
      Check(r.Seek(off, origin) == pos);
      break;
    }
    case 4:
      r.AllocBufferSize(arg);
      break;
    case 5:
      r.LoadData();
      break;
    default: {
      const int32_t n = std::abs(arg) * 3;
      out.assign(static_cast<size_t>(n), 0);
      const int64_t got = r.Read(out.data(), n);
      const int64_t expect = (pos < 0 || pos >= len) ? 0 : std::min<int64_t>(n, len - pos);
      Check(got == expect);
      Check(got == 0 || std::memcmp(out.data(), content.data() + pos, static_cast<size_t>(got)) == 0);
      pos += got;
      break;
    }
    }
    Check(r.Position() == pos && r.Size() == len);
  }
}

bool Same(TMemoryStream& A, TMemoryStream& B)
{
  return A.Size() == B.Size() &&
         (A.Size() == 0 || std::memcmp(A.Memory(), B.Memory(), size_t(A.Size())) == 0);
}

// Writes of up to 765 bytes and seeks within 64 KB: the buffered target must match the plain one
// after every seek (which flushes) and at the end.
void WriteSide(const uint8_t* data, size_t size, size_t i)
{
  if (i + 2 > size) return;
  const int32_t bufSize = 1 + (data[i] | (data[i + 1] << 8)) % 4096;
  i += 2;
  TMemoryStream plain, target;
  {
    TIEBufferedWriteStream w(&target, bufSize);
    std::vector<uint8_t> bytes;
    for (; i + 3 <= size; i += 3) {
      const uint16_t arg = static_cast<uint16_t>(data[i + 1] | (data[i + 2] << 8));
      if (data[i] % 3 == 0) {
        Check(w.Seek(arg, soBeginning) == arg);
        plain.Seek(arg, soBeginning);
        Check(Same(target, plain));
      } else if (data[i] % 3 == 1) {
        Check(w.Seek(0, soCurrent) == plain.Position());
      } else {
        bytes.assign(arg % 766, static_cast<uint8_t>(i));
        Check(w.Write(bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()));
        plain.Write(bytes.data(), int64_t(bytes.size()));
      }
    }
    w.FlushData();
  }
  Check(Same(target, plain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4) return 0;
  size_t i = 4;
  ReadSide(data, size, i);
  WriteSide(data, size, i);
  return 0;
}
