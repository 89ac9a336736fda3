// Feeds PNG files built from the input to both PNG readers (the I/O component's and the picture
// class's). A fuzzer mutating raw PNG bytes stops at the first CRC and cannot reach past zlib, so
// the input is a list of chunks the harness writes with their lengths and CRCs, compressing the
// payloads that zlib carries: each record is a type byte (an index into the chunk types below),
// a length byte and that many bytes. Chunks of compressed data take their payload deflated (the
// header fields of zTXt, iCCP and iTXt first, then the deflated rest). The file starts with the
// signature; an IHDR comes first unless the input starts with one of its own; an IEND ends it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <zlib.h>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pngimage.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

struct TChunkKind
{
  char Type[5];
  int Plain; // bytes of the payload written as they are before the deflated rest; -1: no deflate
};

// IDAT appears twice: written as given, and deflated.
constexpr TChunkKind kKinds[] = {
    {"IHDR", -1}, {"PLTE", -1}, {"IDAT", 0},  {"IDAT", -1}, {"tRNS", -1}, {"gAMA", -1}, {"cHRM", -1},
    {"sRGB", -1}, {"iCCP", 6},  {"tEXt", -1}, {"zTXt", 6},  {"iTXt", 8},  {"bKGD", -1}, {"pHYs", -1},
    {"sBIT", -1}, {"hIST", -1}, {"tIME", -1}, {"sPLT", -1}, {"oFFs", -1}, {"vpAg", -1}, {"IEND", -1},
};

void PutU32(std::string& Out, uint32_t V)
{
  for (int i = 3; i >= 0; i--)
    Out += static_cast<char>(V >> (8 * i));
}

void PutChunk(std::string& Out, const char* Type, const std::string& Data)
{
  PutU32(Out, static_cast<uint32_t>(Data.size()));
  std::string body(Type, 4);
  body += Data;
  Out += body;
  PutU32(Out,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string Deflated(const uint8_t* P, size_t N)
{
  uLongf n = compressBound(N);
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, P, N);
  z.resize(n);
  return z;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  std::string png("\x89PNG\r\n\x1a\n", 8);
  size_t at = 0;
  if (size == 0 || data[0] % std::size(kKinds) != 0) {
    // 9 x 6, 8-bit RGB: its filtered rows (168 bytes) fit one record.
    const char ihdr[13] = {0, 0, 0, 9, 0, 0, 0, 6, 8, 2, 0, 0, 0};
    PutChunk(png, "IHDR", std::string(ihdr, 13));
  }
  while (at + 2 <= size) {
    const TChunkKind& k = kKinds[data[at] % std::size(kKinds)];
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* p = data + at + 2;
    at += 2 + n;
    if (k.Plain < 0) {
      PutChunk(png, k.Type, std::string(reinterpret_cast<const char*>(p), n));
    } else {
      const size_t plain = std::min<size_t>(size_t(k.Plain), n);
      PutChunk(png, k.Type,
               std::string(reinterpret_cast<const char*>(p), plain) + Deflated(p + plain, n - plain));
    }
  }
  PutChunk(png, "IEND", "");

  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  for (bool native : {false, true}) {
    TReadOnlyMemoryStream s(png.data(), static_cast<int64_t>(png.size()));
    io.Params()->ISNATIVEPIXELFORMAT = native;
    try {
      io.LoadFromStreamPNG(&s);
    } catch (const Exception&) {
    }
  }
  try {
    TReadOnlyMemoryStream s(png.data(), static_cast<int64_t>(png.size()));
    TPNGObject picture;
    picture.LoadFromStream(&s);
  } catch (const Exception&) {
  }
  return 0;
}
