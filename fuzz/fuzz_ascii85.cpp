// ASCII85 text of any shape through the decoder, with exactly the room it asks for; then the
// decoded bytes and the input itself through the encoders, whose output must decode back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/iepdf.h"

static void Check(bool Condition)
{
  if (!Condition) std::abort();
}

static void RoundTrip(const uint8_t* Data, int32_t Size)
{
  std::vector<char> text(size_t(IEASCII85MaxEncodedSize(Size)));
  const uint8_t* src = Data;
  char* dst = text.data();
  int32_t counter = 0;
  const int32_t n = IEASCII85EncodeBlock(src, Size, dst, counter);
  Check(n <= int32_t(text.size()) && src == Data + Size);
  std::vector<uint8_t> back(size_t(IEASCII85MaxDecodedSize(n)));
  const char* in = text.data();
  uint8_t* out = back.data();
  Check(IEASCII85DecodeBlock(in, n, out) == Size);
  Check(Size == 0 || std::memcmp(back.data(), Data, size_t(Size)) == 0);

  std::vector<uint8_t> rle(size_t(IEPSRunLengthMaxEncodedSize(Size)));
  const int32_t r = IEPSRunLengthEncode(Data, Size, rle.data());
  Check(r >= 1 && r <= int32_t(rle.size()) && rle[size_t(r) - 1] == 128);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 20)) return 0;
  const auto n = int32_t(size);
  std::vector<uint8_t> decoded(size_t(IEASCII85MaxDecodedSize(n)));
  const char* src = reinterpret_cast<const char*>(data);
  uint8_t* dst = decoded.data();
  const int32_t got = IEASCII85DecodeBlock(src, n, dst);
  Check(got >= 0 && got <= int32_t(decoded.size()) && src <= reinterpret_cast<const char*>(data) + size);
  RoundTrip(decoded.data(), got);
  RoundTrip(data, n);
  return 0;
}
