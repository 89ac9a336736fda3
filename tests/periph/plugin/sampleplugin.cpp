// A format plug-in for the tests, built four times: SAMPLE_VARIANT 0 is a sound plug-in with two
// formats, "SMP1" (read and write, any pixel format: magic, width, height as 32-bit little
// endian, the pixel format's ordinal, the name the writer was given (8 bytes), the rows) and
// "SMG1" (8-bit gray, read only); 1 lacks an entry point; 2 declares no format; 3 reads every
// file as an image of absurd size.
#define IEX_PLUGIN_SIDE
#include "imaging/io/ieplugins.h"

#include <cstring>
#include <new>
#include <vector>

#ifndef SAMPLE_VARIANT
#define SAMPLE_VARIANT 0
#endif

namespace {
// One per IEX_Initialize call, freed by IEX_Finalize. Reading fills the size, pixel format and
// Rows for IEX_GetInfo to hand out; writing takes them from IEX_SetInfo. Record is the host's own
// pointer, passed back as the last argument of each callback.
struct TContext
{
  int32_t Format;
  TIEXProgressCB Progress = nullptr;
  TIEXReadCB Read = nullptr;
  TIEXWriteCB Write = nullptr;
  TIEXSetPositionCB SetPos = nullptr;
  TIEXGetPositionCB GetPos = nullptr;
  TIEXGetSizeCB GetSize = nullptr;
  TIEXGetParameterCB GetParam = nullptr;
  TIEXSetParameterCB SetParam = nullptr;
  void* Record = nullptr;
  int32_t Width = 0, Height = 0, PixelFormat = 0;
  std::vector<uint8_t> Rows{};
  // Borrowed from the host for writing: it is neither copied nor freed here, so it must stay valid
  // until IEX_ExecuteWrite returns.
  const uint8_t* Given = nullptr;
  // Storage for number answers, since IEX_GetInfo returns addresses. The next such query
  // overwrites it.
  int32_t Int = 0;
};

// Bits per pixel, indexed by the pixel format's ordinal, 0 to 9.
const int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
const char* kMagic[] = {"SMP1", "SMG1"};

// Rows are packed to whole bytes with no further padding: 10 pixels at 1 bit take (10 + 7) / 8 = 2
// bytes, at 24 bits 30.
int64_t RowLen(int32_t w, int32_t pf)
{
  return (int64_t(w) * kBits[pf] + 7) / 8;
}

uint32_t U32(const uint8_t* p)
{
  // The top byte is cast before the shift because a value of 128 or more would overflow a signed
  // int.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
} // namespace

extern "C" {
void* IEX_Initialize(int32_t FormatIndex)
{
  return new TContext{FormatIndex};
}
void IEX_Finalize(void* Ctx)
{
  delete static_cast<TContext*>(Ctx);
}

void IEX_SetCallBacks(void* Ctx, TIEXProgressCB Progress, TIEXReadCB Read, TIEXWriteCB Write,
                      TIEXSetPositionCB SetPos, TIEXGetPositionCB GetPos, TIEXGetSizeCB GetSize,
                      TIEXGetParameterCB GetParam, TIEXSetParameterCB SetParam, void* Record)
{
  auto* c = static_cast<TContext*>(Ctx);
  c->Progress = Progress, c->Read = Read, c->Write = Write, c->SetPos = SetPos, c->GetPos = GetPos;
  c->GetSize = GetSize, c->GetParam = GetParam, c->SetParam = SetParam, c->Record = Record;
}

void* IEX_GetInfo(void* Ctx, int32_t Code)
{
  auto* c = static_cast<TContext*>(Ctx);
  static char names[2][16] = {"Sample image", "Sample gray"};
  static char exts[2][8] = {"smp;smq", "smg"};
  switch (Code) {
  case IEX_IMAGEWIDTH:
    return &c->Width;
  case IEX_IMAGEHEIGHT:
    return &c->Height;
  case IEX_PIXELFORMAT:
    return &c->PixelFormat;
  case IEX_IMAGEDATA:
    // IEX_ExecuteRead returns nothing, so a null here is how the host learns that no pixels were
    // read.
    return c->Rows.empty() ? nullptr : c->Rows.data();
  case IEX_FORMATSUPPORT:
    c->Int = c->Format == 0 ? IEX_SUPPORTSREAD | IEX_SUPPORTSWRITE : IEX_SUPPORTSREAD;
    return &c->Int;
  case IEX_FORMATDESCR:
    return names[c->Format & 1];
  case IEX_FORMATEXTENSIONS:
    return exts[c->Format & 1];
  case IEX_FORMATSCOUNT:
    c->Int = SAMPLE_VARIANT == 2 ? 0 : 2;
    return &c->Int;
  default:
    return nullptr;
  }
}

#if SAMPLE_VARIANT != 1
void IEX_SetInfo(void* Ctx, int32_t Code, void* Value)
{
  auto* c = static_cast<TContext*>(Ctx);
  switch (Code) {
  case IEX_IMAGEWIDTH:
    c->Width = *static_cast<int32_t*>(Value);
    break;
  case IEX_IMAGEHEIGHT:
    c->Height = *static_cast<int32_t*>(Value);
    break;
  case IEX_PIXELFORMAT:
    c->PixelFormat = *static_cast<int32_t*>(Value);
    break;
  case IEX_IMAGEDATA:
    c->Given = static_cast<const uint8_t*>(Value);
    break;
  default:
    break;
  }
}
#endif

int32_t IEX_ExecuteTry(void* Ctx)
{
  auto* c = static_cast<TContext*>(Ctx);
  char magic[4];
  // This moves the stream past the magic, and IEX_ExecuteRead expects the magic again, so the
  // position must be set back between the two calls.
  return c->Read(magic, 4, c->Record) == 4 && std::memcmp(magic, kMagic[c->Format & 1], 4) == 0;
}

void IEX_ExecuteRead(void* Ctx, int32_t ParametersOnly)
{
  auto* c = static_cast<TContext*>(Ctx);
  uint8_t head[21];
  // 4 magic + 4 width + 4 height + 1 pixel format + 8 name = 21 bytes; the gray format stops after
  // the height.
  const int32_t headLen = c->Format == 0 ? 21 : 12;
  if (c->Read(head, headLen, c->Record) != headLen || std::memcmp(head, kMagic[c->Format & 1], 4) != 0)
    return;
  c->Width = int32_t(U32(head + 4));
  c->Height = int32_t(U32(head + 8));
  c->PixelFormat = c->Format == 0 ? head[12] : 3;
  // Claims 2^30 by 3 pixels but supplies 4 bytes. Rows is not empty, so only the size tells the
  // host to refuse the image.
  if (SAMPLE_VARIANT == 3) {
    c->Width = 1 << 30;
    c->Height = 3;
    static uint8_t dummy[4];
    c->Rows.assign(dummy, dummy + 4);
    return;
  }
  // The size is already stored, so a parameters-only call can still report it. The format check
  // keeps the kBits index in range, and a stored width of 2^31 or more turns negative and is
  // refused here.
  if (ParametersOnly || c->PixelFormat < 1 || c->PixelFormat > 9 || c->Width <= 0 || c->Height <= 0 ||
      c->Width > 65536 || c->Height > 65536)
    return;
  const int64_t n = RowLen(c->Width, c->PixelFormat) * c->Height;
  // Checked before allocating: a tiny file claiming 60000 x 60000 at 24 bits would otherwise ask
  // for 10.8 GB.
  if (n > c->GetSize(c->Record)) return;
  c->Rows.resize(size_t(n));
  if (c->Read(c->Rows.data(), int32_t(n), c->Record) != n) c->Rows.clear();
  c->Progress(100, c->Record);
}

void IEX_ExecuteWrite(void* Ctx)
{
  auto* c = static_cast<TContext*>(Ctx);
  uint8_t head[21] = {'S', 'M', 'P', '1'};
  // Little endian, the inverse of U32: 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) {
    head[4 + i] = uint8_t(uint32_t(c->Width) >> (8 * i));
    head[8 + i] = uint8_t(uint32_t(c->Height) >> (8 * i));
  }
  head[12] = uint8_t(c->PixelFormat);
  // A buffer of eight bytes: the component must cut a longer value to fit.
  c->GetParam("FILENAME", reinterpret_cast<char*>(head + 13), 8, c->Record);
  c->SetParam("JPEG_QUALITY", "77", c->Record);
  c->Write(head, 21, c->Record);
  // Needs the size, pixel format and image data set through IEX_SetInfo first, with the rows laid
  // out as RowLen counts them.
  c->Write(c->Given, int32_t(RowLen(c->Width, c->PixelFormat) * c->Height), c->Record);
}

void IEX_AddParameter(void*) {}
}
