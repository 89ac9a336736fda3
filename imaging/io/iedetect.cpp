// Detection by content: FindStreamFormat runs the fixed sequence of signature tests, then the
// registry's own tests; FindFileFormat adds the camera-RAW and extension rules of a file name.
#include <algorithm>
#include <cstring>

#include "imaging/core/iebytes.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/io/ieformats.h"
#include "platform/rtl/streams.h"

// The stream as the probes see it: the same bytes and positions, but reads end once kBudget
// bytes have been read in all. A probe that parses structures (camera RAW, a plug-in) or skips
// separators (PNM) then reads a bounded amount whatever the file holds, so telling a file of
// gigabytes apart costs what a small one does (the open dialog probes on the user-interface
// thread). What a real header needs is far below the budget: the largest fixed probe reads an
// icon directory of 65535 entries, 1 MB.
class TProbeView : public TStream
{
public:
  static constexpr int64_t kBudget = int64_t(4) << 20;
  explicit TProbeView(TStream* Source) : FSource(Source) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = FSource->Read(Buffer, std::min(Count, kBudget - FRead));
    FRead += std::max<int64_t>(0, n);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override { return FSource->Seek(Offset, Origin); }
  int64_t Size() override { return FSource->Size(); }

private:
  TStream* FSource;
  int64_t FRead = 0;
};

// Reads Count bytes from Start and puts the position back; false when the stream is too short.
static bool Peek(TStream* S, int64_t Start, uint8_t* Buf, int64_t Count)
{
  const int64_t got = S->Read(Buf, Count);
  S->SetPosition(Start);
  return got == Count;
}

// The header's leading text: bytes up to the first zero, at most N characters.
static bool TextIs(const uint8_t* Buf, size_t N, const char* Text)
{
  const size_t len = strnlen(reinterpret_cast<const char*>(Buf), N);
  return len == std::strlen(Text) && std::memcmp(Buf, Text, len) == 0;
}

static int32_t FindStreamFormatSteps(TStream* Stream, int64_t start)
{
  const int64_t size = Stream->Size() - start; // what the probes can see from the position
  uint8_t h[128];
  if (size > 12 && Peek(Stream, start, h, 12) && TextIs(h, 5, "JFIF")) return ioJPEG;
  if (size > 13 && Peek(Stream, start, h, 13) && h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return ioGIF;
  if (size > 12 && Peek(Stream, start, h, 12) && TextIs(h, 5, "PCX2")) return ioPCX;
  if (size > 4 && Peek(Stream, start, h, 4) && TextIs(h, 4, "PCX")) return ioPCX;
  if (size > 14 && Peek(Stream, start, h, 14) && IEGet16LE(h) == 0x4D42) return ioBMP;
  if (size > 128 && Peek(Stream, start, h, 128) && h[0] == 0x0A && h[1] <= 5) return ioPCX;
  if (size > 12 && Peek(Stream, start, h, 12) && TextIs(h, 5, "TIFF")) return ioTIFF;
  if (IsTIFFStream(Stream) && !IsDNGStream(Stream)) return ioTIFF;
  if (size > 8 && IsPNGStream(Stream)) return ioPNG;
  if (ICOTryStream(Stream)) return ioICO;
  if (CURTryStream(Stream)) return ioCUR;
  if (TryTGA(Stream)) return ioTGA;
  if (TryPXM(Stream)) return ioPXM;
  if (JpegTryStream(Stream) >= 0) return ioJPEG;
  if (J2KTryStreamJP2(Stream)) return ioJP2;
  if (J2KTryStreamJ2K(Stream)) return ioJ2K;
  if (Peek(Stream, start, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) return ioAVI;
  if (IEDCXTryStream(Stream)) return ioDCX;
  if (IEWMFTryStream(Stream)) return ioWMF;
  if (IEEMFTryStream(Stream)) return ioEMF;
  for (const auto& f : iegFileFormats) {
    if (f->TryFunction != nullptr) {
      Stream->SetPosition(start);
      if (f->TryFunction(Stream, f->FileType)) {
        Stream->SetPosition(start);
        return f->FileType;
      }
    }
  }
  Stream->SetPosition(start);
  if (IERAWTryStream(Stream)) return ioRAW;
  return ioUnknown;
}

int32_t FindStreamFormat(TStream* Stream)
{
  IEEnsureInitialized();
  int64_t start = 0;
  try {
    start = Stream->Position();
    TProbeView view(Stream);
    const int32_t id = FindStreamFormatSteps(&view, start);
    Stream->SetPosition(start);
    return id;
  } catch (const Exception&) {
    // A probe that failed is no match; the position still goes back.
    try {
      Stream->SetPosition(start);
    } catch (const Exception&) {
    }
    return ioUnknown;
  }
}

int32_t FindFileFormat(const std::string& FileName, bool VerifyExtension)
{
  if (FileName.empty()) {
    return ioUnknown;
  }
  int32_t result = ioUnknown;
  try {
    TFileStream f(FileName, fmOpenRead);
    result = FindStreamFormat(&f);
  } catch (const Exception&) {
    result = ioUnknown;
  }
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo2(IEExtractFileExtLower(FileName));
  if (entry != nullptr && entry->FileType == ioRAW && result == ioTIFF) {
    return ioRAW;
  }
  if (VerifyExtension && result != ioUnknown) {
    if (entry == nullptr) {
      return ioUnknown;
    }
    if (result == ioICO || result == ioCUR) {
      return entry->FileType;
    }
    return result == entry->FileType ? result : ioUnknown;
  }
  return result;
}
