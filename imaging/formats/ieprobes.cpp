// The content probes of the formats (see ieprobes.h). Each reads a few header bytes through a
// guard that puts the position back on every path.
#include "imaging/formats/ieprobes.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iebytes.h"
#include "platform/rtl/streams.h"

// Restores the stream position when it goes out of scope.
class TPosGuard
{
public:
  // The position is taken here, so the guard has to be made before the probe's first read or seek.
  explicit TPosGuard(TStream* S) : FStream(S), FPos(S->Position()) {}
  ~TPosGuard()
  {
    // An exception must not leave a destructor, as that would end the program.
    try {
      FStream->SetPosition(FPos);
    } catch (...) { // a stream that cannot seek back has nothing more to lose
    }
  }
  int64_t Start() const { return FPos; }
  TPosGuard(const TPosGuard&) = delete;
  TPosGuard& operator=(const TPosGuard&) = delete;

private:
  TStream* FStream;
  int64_t FPos;
};

// Reads exactly Count bytes at the position; false when the stream holds fewer.
static bool ReadExact(TStream* S, void* Buf, int64_t Count)
{
  return S->Read(Buf, Count) == Count;
}

// Reads Count bytes from the position when more than Count remain.
static bool ReadWithMore(TStream* S, uint8_t* Buf, int64_t Count)
{
  // The comparison is strict: a stream that ends right after the header is refused, because no
  // image data would follow.
  return S->Size() - S->Position() > Count && ReadExact(S, Buf, Count);
}

// The text of N bytes: up to the first zero, at most N characters.
static bool TextIs(const uint8_t* Buf, size_t N, const char* Text)
{
  // A text that fills all N bytes needs no closing zero, while a shorter one must be followed by a
  // zero to match.
  const size_t len = strnlen(reinterpret_cast<const char*>(Buf), N);
  return len == std::strlen(Text) && std::memcmp(Buf, Text, len) == 0;
}

bool IsStreamHeader(TStream* Stream, const char* Name)
{
  TPosGuard g(Stream);
  uint8_t h[12];
  return ReadWithMore(Stream, h, 12) && TextIs(h, 5, Name);
}

bool IsOldPCXStreamHeader(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[4];
  // The fourth byte must be zero, so the newer "PCX2" header is not taken for this one.
  return ReadWithMore(Stream, h, 4) && TextIs(h, 4, "PCX");
}

bool IsGIFStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[13];
  return ReadWithMore(Stream, h, 13) && h[0] == 'G' && h[1] == 'I' && h[2] == 'F';
}

bool IsBMPStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[14];
  // 0x4D42 read low byte first is the text "BM".
  return ReadWithMore(Stream, h, 14) && IEGet16LE(h) == 0x4D42;
}

bool IsPCXStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[128];
  return ReadWithMore(Stream, h, 128) && h[0] == 0x0A && h[1] <= 5;
}

bool IsAVIStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[12];
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  return ReadExact(Stream, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
}

bool IsTIFFStream(TStream* Stream)
{
  TPosGuard g(Stream);
  const int64_t size = Stream->Size();
  uint8_t h[8];
  if (size <= 8 || !ReadExact(Stream, h, 8)) {
    return false;
  }
  uint8_t b8 = 0;
  Stream->SetPosition(8);
  Stream->Read(&b8, 1);
  if (h[0] == 'I' && h[1] == 'I') {
    // The first directory's offset must lie inside the stream. Both sides are widened, so offsets
    // above 2 GB compare correctly.
    return IEGet32LE(h + 4) < static_cast<uint64_t>(size);
  }
  if (h[0] == 'M' && h[1] == 'M') {
    return IEGet32BE(h + 4) < static_cast<uint64_t>(size) && b8 != 0xBA;
  }
  return false;
}

// Reads the first directory and accepts on a DNGVersion tag of four bytes or on one of two
// photometric values. Failing these, it needs SubIFDs and the EP Standard tag together with a
// first image smaller than 200 by 200.
bool IsDNGStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[8];
  if (!ReadExact(Stream, h, 8)) {
    return false;
  }
  const bool le = h[0] == 'I' && h[1] == 'I';
  if (!le && !(h[0] == 'M' && h[1] == 'M')) {
    return false;
  }
  auto u16 = [le](const uint8_t* p) { return le ? IEGet16LE(p) : IEGet16BE(p); };
  auto u32 = [le](const uint8_t* p) { return le ? IEGet32LE(p) : IEGet32BE(p); };
  // The offset counts from the beginning of the stream, not from the position the probe started
  // at.
  Stream->SetPosition(u32(h + 4)); // directory 0, base 0
  uint8_t c[2];
  if (!ReadExact(Stream, c, 2)) {
    return false;
  }
  const int count = u16(c);
  bool subIFDs = false, tiffEP = false;
  uint32_t width = 0, height = 0;
  for (int i = 0; i < count; i++) {
    uint8_t e[12];
    if (!ReadExact(Stream, e, 12)) {
      // A directory cut short is judged by the entries read so far.
      break;
    }
    const uint16_t tag = u16(e), type = u16(e + 2);
    const uint32_t n = u32(e + 4);
    // A SHORT fills only the first two bytes of the value field. Big-endian 160 is 00 A0 00 00,
    // which read as a LONG would be 10485760.
    const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 50706 && type == 1 && n == 4) {
      return true;
    }
    if (tag == 262 && type == 3 && n == 1 && (value == 32803 || value == 34892)) {
      return true;
    }
    subIFDs |= tag == 330;
    tiffEP |= tag == 37398;
    if (tag == 256) {
      width = value;
    } else if (tag == 257) {
      height = value;
    }
  }
  return subIFDs && tiffEP && width < 200 && height < 200;
}

bool IsPNGStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[8];
  return ReadExact(Stream, h, 8) && h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}

static bool IconTry(TStream* Stream, uint16_t Type)
{
  TPosGuard g(Stream);
  // 22 bytes are the 6-byte header and one 16-byte entry, so there must be something after them.
  if (Stream->Size() <= 22) {
    return false;
  }
  uint8_t h[6];
  if (!ReadExact(Stream, h, 6) || IEGet16LE(h) != 0 || IEGet16LE(h + 2) != Type || IEGet16LE(h + 4) == 0) {
    return false;
  }
  const int count = IEGet16LE(h + 4);
  for (int i = 0; i < count; i++) {
    uint8_t e[16];
    if (!ReadExact(Stream, e, 16)) {
      return false;
    }
    const int64_t after = Stream->Position();
    // The fourth byte must be zero, the image must have a size, and its data may not begin before
    // the end of this entry. For a file at position 0 the first entry ends at 22, so an image
    // offset of 20 is refused.
    if (e[3] != 0 || IEGet32LE(e + 8) == 0 || static_cast<int64_t>(IEGet32LE(e + 12)) < after) {
      return false;
    }
  }
  return true;
}

bool ICOTryStream(TStream* Stream)
{
  return IconTry(Stream, 1);
}
bool CURTryStream(TStream* Stream)
{
  return IconTry(Stream, 2);
}

bool TryTGA(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[18];
  if (!ReadExact(Stream, h, 18)) {
    return false;
  }
  const uint8_t mapType = h[1], type = h[2], depth = h[16];
  // TGA has no signature at its start, so the match rests on all these fields having possible
  // values: types 1 to 3 are plain, 9 to 11 run-length coded.
  const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && mapType <= 1 && IEGet16LE(h + 12) != 0 && IEGet16LE(h + 14) != 0;
}

// TryPXM lives with the PNM codec (pnm.cpp), which shares its header reader.

int64_t JpegTryStream(TStream* Stream)
{
  TPosGuard g(Stream);
  // 100 starting positions need 102 bytes, since a marker starting at index 99 ends at index 101.
  uint8_t buf[102];
  const int64_t got = Stream->Read(buf, sizeof buf);
  for (int64_t i = 0; i < 100 && i + 3 <= got; i++) {
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) {
      return g.Start() + i;
    }
  }
  return -1;
}

bool J2KTryStreamJP2(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[12];
  // The JP2 signature box: its length 12, its type "jP" with two spaces, and its fixed content.
  return ReadExact(Stream, h, 12) && IEGet32BE(h) == 12 && IEGet32BE(h + 4) == 0x6A502020 &&
         IEGet32BE(h + 8) == 0x0D0A870A;
}

bool J2KTryStreamJ2K(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[4];
  // A bare codestream starts with the SOC marker, directly followed by SIZ.
  return ReadExact(Stream, h, 4) && IEGet16BE(h) == 0xFF4F && IEGet16BE(h + 2) == 0xFF51;
}

bool IEDCXTryStream(TStream* Stream)
{
  TPosGuard g(Stream);
  const int64_t size = Stream->Size();
  uint8_t h[4];
  if (!ReadExact(Stream, h, 4) || IEGet32LE(h) != 987654321u) {
    return false;
  }
  // The page offsets end with a zero or after 1024 entries, and each one must point inside the
  // stream.
  for (int i = 0; i < 1024; i++) {
    if (!ReadExact(Stream, h, 4)) {
      return false;
    }
    const uint32_t off = IEGet32LE(h);
    if (off == 0) {
      break;
    }
    if (off >= static_cast<uint64_t>(size)) {
      return false;
    }
  }
  return true;
}

bool IEWMFTryStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[20];
  if (!ReadExact(Stream, h, 20)) {
    return false;
  }
  // A placeable metafile has 22 bytes before the standard header. That header must then give type
  // 1, its own length as 9 words (18 bytes) and no parameters.
  Stream->SetPosition(g.Start() + (IEGet32LE(h) == 0x9AC6CDD7u ? 22 : 0));
  uint8_t m[18];
  return ReadExact(Stream, m, 18) && IEGet16LE(m) == 1 && IEGet16LE(m + 2) == 9 && IEGet16LE(m + 16) == 0;
}

bool IEEMFTryStream(TStream* Stream)
{
  TPosGuard g(Stream);
  uint8_t h[100];
  // The first record must be of type 1, with the signature " EMF" at offset 40.
  return ReadExact(Stream, h, 100) && IEGet32LE(h) == 1 && IEGet32LE(h + 40) == 0x464D4520u;
}

// IERAWTryStream lives with the camera RAW codec (camraw_ident.cpp), which shares identification.
