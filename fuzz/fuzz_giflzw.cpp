// Feeds arbitrary bytes to the GIF LZW decoder, as gathered data and as a stream of sub-blocks:
// byte 0 picks the code size, bytes 1-2 the width, byte 3 the height and interlacing. Data that
// decodes is encoded again by both encoders and must decode back to the same indexes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/giflzw.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4) {
    return 0;
  }
  const int m = data[0] % 13; // 12 is refused; it must fail cleanly
  const int W = 1 + (data[1] | (data[2] & 3) << 8);
  const int H = 1 + (data[3] & 127);
  const bool interlaced = (data[3] & 128) != 0;
  const uint8_t* d = data + 4;
  const size_t n = size - 4;
  std::vector<uint8_t> out(size_t(W) * H, 0);
  const bool ok = IEGIFLZWDecodeData(d, n, m, out.data(), out.size());
  // The stream form over the same bytes cut into sub-blocks.
  TMemoryStream s;
  const uint8_t mb = static_cast<uint8_t>(m);
  s.WriteBuffer(&mb, 1);
  for (size_t at = 0; at < n; at += 255) {
    const uint8_t len = static_cast<uint8_t>(std::min<size_t>(255, n - at));
    s.WriteBuffer(&len, 1);
    s.WriteBuffer(d + at, len);
  }
  const uint8_t zero = 0;
  s.WriteBuffer(&zero, 1);
  s.SetPosition(0);
  std::vector<uint8_t> viaStream(out.size(), 0);
  GIFLZWDecompress(&s, H, W, interlaced, viaStream.data());
  if (!ok || m < 2 || m > 8) {
    return 0;
  }
  for (auto& v : out) {
    v &= static_cast<uint8_t>((1u << m) - 1);
  }
  for (auto encode : {&GIFLZWCompress, &GIFNONLZWCompress}) {
    TMemoryStream e;
    encode(&e, H, W, interlaced, out.data(), m);
    e.SetPosition(0);
    std::vector<uint8_t> back(out.size(), 0xAA);
    GIFLZWDecompress(&e, H, W, interlaced, back.data());
    if (back != out) {
      std::abort();
    }
  }
  return 0;
}
