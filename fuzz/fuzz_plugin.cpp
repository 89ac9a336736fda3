// The checks on what a format plug-in hands back. A plug-in of the harness's own answers from
// the stream: width, height and pixel format (bytes 0-8), flags (byte 9: 1 no rows, 2 ask for a
// parameter into a buffer of byte 10's size, 4 set a parameter from the text after byte 16),
// then rows. It is honest within the limits the component accepts (rows of the declared size,
// or none when they would be large); past those limits it hands a tiny block, so a size the
// component fails to refuse would be read past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieplugins.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

namespace {
struct TFake
{
  int32_t Format;
  TIEXReadCB Read = nullptr;
  TIEXGetSizeCB GetSize = nullptr;
  TIEXGetParameterCB GetParam = nullptr;
  TIEXSetParameterCB SetParam = nullptr;
  void* Record = nullptr;
  int32_t W = 0, H = 0, Pf = 0, Int = 0;
  std::vector<uint8_t> Rows{};
  bool NoRows = false;
};

const int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};

void* Init(int32_t Index)
{
  return new TFake{Index};
}
void Fini(void* C)
{
  delete static_cast<TFake*>(C);
}
void SetCB(void* C, TIEXProgressCB, TIEXReadCB Read, TIEXWriteCB, TIEXSetPositionCB, TIEXGetPositionCB,
           TIEXGetSizeCB GetSize, TIEXGetParameterCB GetParam, TIEXSetParameterCB SetParam, void* Record)
{
  auto* f = static_cast<TFake*>(C);
  f->Read = Read, f->GetSize = GetSize, f->GetParam = GetParam, f->SetParam = SetParam, f->Record = Record;
}
void* GetInfo(void* C, int32_t Code)
{
  auto* f = static_cast<TFake*>(C);
  static char name[] = "Fuzz", ext[] = "fzz";
  switch (Code) {
  case IEX_IMAGEWIDTH:
    return &f->W;
  case IEX_IMAGEHEIGHT:
    return &f->H;
  case IEX_PIXELFORMAT:
    return &f->Pf;
  case IEX_IMAGEDATA:
    return f->NoRows || f->Rows.empty() ? nullptr : f->Rows.data();
  case IEX_FORMATSUPPORT:
    f->Int = IEX_SUPPORTSREAD | IEX_SUPPORTSWRITE;
    return &f->Int;
  case IEX_FORMATDESCR:
    return name;
  case IEX_FORMATEXTENSIONS:
    return ext;
  case IEX_FORMATSCOUNT:
    f->Int = 1;
    return &f->Int;
  default:
    return nullptr;
  }
}
void SetInfo(void*, int32_t, void*) {}
int32_t Try(void* C)
{
  auto* f = static_cast<TFake*>(C);
  uint8_t b[4];
  return f->Read(b, 4, f->Record) == 4 && b[0] == 'F';
}
void Write(void*) {}
void AddParameter(void*) {}

void Read(void* C, int32_t)
{
  auto* f = static_cast<TFake*>(C);
  std::vector<uint8_t> in(static_cast<size_t>(std::min(f->GetSize(f->Record), 1 << 20)));
  in.resize(static_cast<size_t>(std::max(f->Read(in.data(), int32_t(in.size()), f->Record), 0)));
  if (in.size() < 17) {
    return;
  }
  std::memcpy(&f->W, &in[0], 4);
  std::memcpy(&f->H, &in[4], 4);
  f->Pf = int8_t(in[8]);
  const uint8_t flags = in[9];
  f->NoRows = flags & 1;
  if (flags & 2) {
    const size_t keyEnd = std::find(in.begin() + 17, in.end(), 0) - in.begin();
    const std::string key(in.begin() + 17, in.begin() + keyEnd);
    std::vector<char> dest(in[10]);
    f->GetParam(key.c_str(), dest.empty() ? nullptr : dest.data(), int32_t(dest.size()), f->Record);
  }
  if (flags & 4) {
    const std::string text(in.begin() + 17, in.end());
    const size_t cut = text.find('=');
    if (cut != std::string::npos) {
      f->SetParam(text.substr(0, cut).c_str(), text.substr(cut + 1).c_str(), f->Record);
    }
  }
  const bool pfOk = f->Pf > 0 && f->Pf < 10;
  const bool sides = f->W >= 0 && f->H >= 0 && f->W <= (1 << 20) && f->H <= (1 << 20);
  const int64_t bytes = pfOk && sides ? (int64_t(f->W) * kBits[f->Pf] + 7) / 8 * f->H : 0;
  const bool accepted = sides && bytes <= (int64_t(1) << 31);
  if (!accepted) {
    f->Rows.assign(16, 0xAB); // a size no reader may take: these 16 bytes must never be read
  } else if (bytes > 0 && bytes <= (4 << 20) && !FuzzTooLarge(f->W, f->H)) {
    f->Rows.assign(static_cast<size_t>(bytes), 0);
    std::memcpy(f->Rows.data(), in.data(), std::min(in.size(), f->Rows.size()));
  }
}

int32_t FuzzFormat()
{
  static const int32_t id = [] {
    IEEnsureInitialized();
    FuzzKeepImagesInMemory();
    TIEIOPlugin e;
    e.ExecuteRead = Read, e.ExecuteWrite = Write, e.ExecuteTry = Try, e.AddParameter = AddParameter;
    e.SetCallBacks = SetCB, e.Initialize = Init, e.Finalize = Fini, e.GetInfo = GetInfo, e.SetInfo = SetInfo;
    return IEAddExtIOPluginEntries(e, "fuzz-plugin");
  }();
  return id;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int32_t id = FuzzFormat();
  for (bool native : {false, true}) {
    TVavevOdIO io(nullptr);
    io.SetNativePixelFormat(native);
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    io.ParamsFromStreamFormat(&s, id);
    s.SetPosition(0);
    try {
      io.LoadFromStreamFormat(&s, id);
    } catch (const std::exception&) {
    }
  }
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  FindStreamFormat(&s);
  return 0;
}
