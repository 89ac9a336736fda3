// External format plug-ins: loading a library, registering its formats, and the registry's
// read, write and try functions that call into it. What a plug-in hands back is checked before
// it is used: a size, pixel format or row block that makes no sense refuses the read. Errors
// raised inside the callbacks (a stream error) are kept in the call record, the plug-in gets a
// short count, and the error is raised again once the plug-in has returned, so no exception
// crosses the plug-in's frames.
#include "imaging/io/ieplugins.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iestreams.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/iedibconv.h"
#include "imaging/formats/ieexif.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/system/plugins.h"

namespace {
// Owns every registered format, one record per format and not per library. Records sit behind
// unique_ptr, so the pointers FindExtIOPlugin returns stay valid while the vector grows, until
// IEFreeExtIOPlugins clears it.
std::vector<std::unique_ptr<TIEIOPlugin>> gPlugins;
std::string gPluginError;

// Largest image a plug-in may hand over: a side of 2^20 pixels and 2^31 bytes of rows.
constexpr int64_t kMaxSide = int64_t(1) << 20;
constexpr int64_t kMaxBytes = int64_t(1) << 31;

// The state behind the callbacks' opaque Record pointer. It lives on the stack of the read, write
// or try function, which outlasts the plug-in context. The raw pointers are borrowed, and Params
// is null during a try.
struct TCallRecord
{
  TIEProgressEvent Progress;
  TObject* Sender = nullptr;
  TStream* Stream = nullptr;
  TIOParamsVals* Params = nullptr;
  std::exception_ptr Error;
};

// Runs one callback body. The first exception is stored and Failed returned. From then on each
// guarded callback returns Failed at once without touching the stream, so the first error is the
// one kept.
template <typename F> auto Guard(void* Record, F Body, decltype(Body()) Failed) -> decltype(Body())
{
  auto* r = static_cast<TCallRecord*>(Record);
  if (r->Error) {
    return Failed;
  }
  try {
    return Body();
  } catch (...) {
    r->Error = std::current_exception();
    return Failed;
  }
}

extern "C" void CBProgress(int32_t Percent, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  // Guard needs a value to return, so a body with no result of its own returns a dummy 0.
  Guard(
      Record,
      [&] {
        IEReportProgress(r->Progress, r->Sender, Percent);
        return 0;
      },
      0);
}

extern "C" int32_t CBRead(void* Buffer, int32_t Count, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  // A zero or negative Count never reaches the stream and gives 0, the same answer a failed read
  // gives.
  return Guard(
      Record, [&] { return Count > 0 ? static_cast<int32_t>(r->Stream->Read(Buffer, Count)) : 0; }, 0);
}

extern "C" int32_t CBWrite(const void* Buffer, int32_t Count, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  return Guard(
      Record, [&] { return Count > 0 ? static_cast<int32_t>(r->Stream->Write(Buffer, Count)) : 0; }, 0);
}

extern "C" void CBSetPosition(int32_t Position, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  Guard(
      Record,
      [&] {
        r->Stream->SetPosition(Position);
        return 0;
      },
      0);
}

extern "C" int32_t CBGetPosition(void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  return Guard(
      Record, [&] { return static_cast<int32_t>(r->Stream->Position()); }, 0);
}

extern "C" int32_t CBGetSize(void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  // The interface counts in 32 bits, so a larger stream reports 2147483647 instead of a wrapped,
  // possibly negative size.
  return Guard(
      Record, [&] { return static_cast<int32_t>(std::min<int64_t>(r->Stream->Size(), INT32_MAX)); }, 0);
}

extern "C" void CBGetParameter(const char* Key, char* Destination, int32_t DestinationSize, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  if (Destination == nullptr || DestinationSize <= 0) {
    return;
  }
  // The empty string is written first, so the plug-in finds terminated text even when there are no
  // parameters, the key is null or GetProperty throws.
  Destination[0] = 0;
  if (r->Params == nullptr || Key == nullptr) {
    return;
  }
  Guard(
      Record,
      [&] {
        const std::string v = r->Params->GetProperty(Key);
        // One byte is held back for the terminator: with DestinationSize 4 the value "12345" gives
        // n = 3 and arrives as "123".
        const size_t n = std::min(v.size(), static_cast<size_t>(DestinationSize) - 1);
        std::memcpy(Destination, v.data(), n);
        Destination[n] = 0;
        return 0;
      },
      0);
}

extern "C" void CBSetParameter(const char* Key, const char* Value, void* Record)
{
  auto* r = static_cast<TCallRecord*>(Record);
  if (r->Params != nullptr && Key != nullptr && Value != nullptr) {
    Guard(
        Record,
        [&] {
          r->Params->SetProperty(Key, Value);
          return 0;
        },
        0);
  }
}

// One call into a format: the lock (unless thread-safe), a fresh context with the callbacks,
// and the context finalised however the work ends.
template <typename F> void WithContext(TIEIOPlugin* P, TCallRecord& Record, F Work)
{
  // Declared before the finaliser, so it is destroyed after it: Finalize still runs under the
  // lock. The mutex is not recursive, so Work must not start another call into the same format.
  std::unique_lock<std::mutex> lock;
  if (P->Lock) {
    lock = std::unique_lock<std::mutex>(*P->Lock);
  }
  void* ctx = P->Initialize(P->FormatIndex);
  struct TFinal
  {
    TIEIOPlugin* P;
    void* Ctx;
    ~TFinal() { P->Finalize(Ctx); }
  } final{P, ctx};
  P->SetCallBacks(ctx, CBProgress, CBRead, CBWrite, CBSetPosition, CBGetPosition, CBGetSize, CBGetParameter,
                  CBSetParameter, &Record);
  Work(ctx);
  // Reached only once Work has returned normally, so Work must cope with a plug-in that stopped
  // half-way because its callbacks had begun to fail. Finalize still runs while the error unwinds.
  if (Record.Error) {
    std::rethrow_exception(Record.Error);
  }
}

// GetInfo answers with a pointer, null for "no answer". The number is copied out here, so it no
// longer depends on the context.
int32_t InfoInt(TIEIOPlugin* P, void* Ctx, int32_t Code, int32_t Default)
{
  const auto* v = static_cast<const int32_t*>(P->GetInfo(Ctx, Code));
  return v ? *v : Default;
}

std::string InfoText(TIEIOPlugin* P, void* Ctx, int32_t Code)
{
  const auto* v = static_cast<const char*>(P->GetInfo(Ctx, Code));
  // Looks at no more than 80 bytes, so text without a terminator is cut there and not read on.
  return v ? std::string(v, strnlen(v, 80)) : std::string();
}

std::string BaseName(const std::string& Path)
{
  const size_t s = Path.find_last_of('/');
  return s == std::string::npos ? Path : Path.substr(s + 1);
}

void SamplesOf(TIEPixelFormat pf, TIOParamsVals& Params)
{
  // Pairs of bits per sample and samples per pixel, indexed by pixel format: {16, 3} is a 48-bit
  // pixel. A -1 row leaves Params as it was. The caller must have range-checked pf, since it is
  // used as an index directly.
  static const int32_t table[IEPixelFormatCount][2] = {{-1, -1}, {1, 1},  {8, 1}, {8, 1},  {16, 1},
                                                       {8, 3},   {32, 1}, {8, 4}, {16, 3}, {-1, -1}};
  if (table[pf][0] > 0) {
    Params.BITSPERSAMPLE = table[pf][0];
    Params.SAMPLESPERPIXEL = table[pf][1];
  }
}

// EXIF carried by the stream, read before the plug-in decodes (positions from the start); a
// Canon CIFF heap (CRW) gives its camera fields and thumbnail as EXIF when there is no EXIF block.
void PreReadExif(TStream* Stream, TIOParamsVals& Params)
{
  Stream->SetPosition(0);
  const int64_t p = IESearchEXIFInfo(Stream);
  if (p < 0) {
    Stream->SetPosition(0);
    try {
      IECRWGetCIFFAsExif(Stream, Params);
    } catch (const std::exception&) {
      // A damaged heap costs its EXIF fields, not the picture the plug-in reads.
    }
  } else {
    Stream->SetPosition(p);
    if (IELoadEXIFFromTIFF(Stream, &Params)) {
      // EXIF resolution unit 3 means pixels per centimetre, so the values are scaled to inches:
      // 100 per cm becomes 254 dpi. Other units are taken as per inch.
      const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1;
      Params.SetDpiX(IEWholeDpi(Params.EXIF_XRESOLUTION * f));
      Params.SetDpiY(IEWholeDpi(Params.EXIF_YRESOLUTION * f));
    }
  }
  // The plug-in must find the stream at its start, wherever the EXIF search left it.
  Stream->SetPosition(0);
}

// Declared ahead because the two functions call each other: a thumbnail read runs a preview read
// first to fill Params.
void PluginReadImage(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview);

// The thumbnail path: the EXIF thumbnail when the file carries one, else false.
bool ReadThumbnail(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  // Drops a thumbnail left from an earlier read, which would otherwise pass below for this file's
  // own.
  if (Params.EXIF_Bitmap) {
    Params.EXIF_Bitmap->FreeImage(true);
  }
  // With the flag still set PluginReadImage would come straight back here without end. It is set
  // again on both ways out, the error included.
  Params.SetGetThumbnail(false);
  try {
    PluginReadImage(Stream, Bitmap, Params, Progress, true);
  } catch (...) {
    Params.SetGetThumbnail(true);
    throw;
  }
  Params.SetGetThumbnail(true);
  if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) {
    Bitmap->Assign(Params.EXIF_Bitmap.get());
    return true;
  }
  // The preview read has moved the stream, and the caller goes on to the full decode from the
  // beginning.
  Stream->SetPosition(0);
  return false;
}

// The plug-in's rows into Bitmap (the checks on w, h, pf and data are done).
void CopyRows(const uint8_t* Data, int32_t w, int32_t h, TIEPixelFormat pf, TIEBitmap* Bitmap, bool Native)
{
  // Native keeps the plug-in's format. Otherwise ie1g stays as it is and the rest end as ie24RGB,
  // going through a temporary bitmap when a conversion is needed.
  TIEPixelFormat target = Native ? pf : (pf == ie1g ? ie1g : ie24RGB);
  std::unique_ptr<TIEBitmap> temp;
  TIEBitmap* rows = Bitmap;
  if (target != pf) {
    temp = std::make_unique<TIEBitmap>();
    temp->SetLocation(ieMemory);
    rows = temp.get();
  }
  rows->Allocate(w, h, pf);
  // The plug-in's rows are packed with no padding beyond the last byte: 10 pixels of 1 bit take
  // (10 + 7) / 8 = 2 bytes, 3 pixels of 24 bits take 9. The bitmap's rows are found by
  // GetScanLine, so they may be spaced differently.
  const int64_t rowLen = (int64_t(w) * IEBitsPerPixel[pf] + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    auto* dst = static_cast<uint8_t*>(rows->GetScanLine(y));
    std::memcpy(dst, Data + rowLen * y, static_cast<size_t>(rowLen));
    if (pf == ie24RGB) {
      _BGR2RGB(reinterpret_cast<TRGB*>(dst), w);
    } else if (pf == ie48RGB) {
      // Swaps the two bytes of each 16-bit sample: 12 34 becomes 34 12.
      for (int64_t i = 0; i + 1 < rowLen; i += 2) {
        std::swap(dst[i], dst[i + 1]);
      }
    }
  }
  if (temp) {
    Bitmap->Allocate(w, h, target);
    Bitmap->CopyAndConvertFormat(temp.get());
  }
}

void PluginReadImage(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview)
{
  TIEIOPlugin* p = FindExtIOPlugin(Params.FILETYPE);
  if (p == nullptr) {
    return;
  }
  // The thumbnail attempt comes before this function opens its own context. Inside WithContext the
  // nested read would wait for a lock already held here.
  if (Params.GETTHUMBNAIL && ReadThumbnail(Stream, Bitmap, Params, Progress)) {
    return;
  }
  // The plug-in's reads and the EXIF search both go through this buffer, so they share one
  // position.
  TIEBufferedReadStream buffered(Stream, 8192);
  TCallRecord record{Progress.fOnProgress, Progress.Sender, &buffered, &Params, nullptr};
  if (Progress.Aborting) {
    *Progress.Aborting = false;
  }
  WithContext(p, record, [&](void* ctx) {
    if (InfoInt(p, ctx, IEX_AUTOSEARCHEXIF, 0) != 0) {
      PreReadExif(&buffered, Params);
    }
    // -1 asks for the picture's description only; 0 asks for the decoded image.
    p->ExecuteRead(ctx, Preview ? -1 : 0);
    const int32_t w = InfoInt(p, ctx, IEX_IMAGEWIDTH, 0);
    const int32_t h = InfoInt(p, ctx, IEX_IMAGEHEIGHT, 0);
    const int32_t pfv = InfoInt(p, ctx, IEX_PIXELFORMAT, 0);
    const auto* data = static_cast<const uint8_t*>(p->GetInfo(ctx, IEX_IMAGEDATA));
    // Checked before pfv indexes IEBitsPerPixel, which a wild value would overrun.
    const bool pfOk = pfv > ienull && pfv < IEPixelFormatCount;
    const bool sidesOk = w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide;
    // In 64 bits, so sides within the limit cannot overflow. At 24 bits, 20000 x 20000 gives 60000
    // * 20000 = 1.2 billion bytes and passes; 30000 x 30000 gives 2.7 billion and is refused.
    const int64_t bytes = pfOk && sidesOk ? (int64_t(w) * IEBitsPerPixel[pfv] + 7) / 8 * h : 0;
    if (!sidesOk || bytes > kMaxBytes || (w > 0 && h > 0 && !pfOk)) {
      // A size or format no image has: the plug-in's answer is not used at all.
      Progress.Abort();
      return;
    }
    Params.WIDTH = w;
    Params.HEIGHT = h;
    if (pfOk) {
      SamplesOf(static_cast<TIEPixelFormat>(pfv), Params);
    }
    Params.FreeColorMap();
    // A preview ends with the size and sample fields filled. It must leave before the data check,
    // which would abort for want of rows.
    if (Preview) {
      return;
    }
    if (data == nullptr || w == 0 || h == 0) {
      Progress.Abort(); // the plug-in decoded nothing
      return;
    }
    // Copied inside the callback, while the context that handed out the rows is still open.
    CopyRows(data, w, h, static_cast<TIEPixelFormat>(pfv), Bitmap, Params.ISNATIVEPIXELFORMAT);
  });
}

void PluginWriteImage(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  TIEIOPlugin* p = FindExtIOPlugin(Params.FILETYPE);
  if (p == nullptr) {
    return;
  }
  TCallRecord record{Progress.fOnProgress, Progress.Sender, Stream, &Params, nullptr};
  if (Progress.Aborting) {
    *Progress.Aborting = false;
  }
  int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  int32_t pf = Bitmap->GetPixelFormat();
  const int64_t rowLen = (int64_t(w) * Bitmap->GetBitCount() + 7) / 8;
  // Rows are packed tightly, the layout CopyRows expects on reading. Being a copy, the block can
  // have its colours swapped without changing the caller's bitmap.
  std::vector<uint8_t> block(static_cast<size_t>(rowLen * h));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = block.data() + rowLen * y;
    std::memcpy(dst, Bitmap->GetScanLine(y), static_cast<size_t>(rowLen));
    if (pf == ie24RGB) {
      _BGR2RGB(reinterpret_cast<TRGB*>(dst), w);
    }
  }
  WithContext(p, record, [&](void* ctx) {
    // SetInfo is given addresses, not values, so these locals and the block have to live until
    // ExecuteWrite returns. All four are set before it runs.
    p->SetInfo(ctx, IEX_IMAGEWIDTH, &w);
    p->SetInfo(ctx, IEX_IMAGEHEIGHT, &h);
    p->SetInfo(ctx, IEX_PIXELFORMAT, &pf);
    p->SetInfo(ctx, IEX_IMAGEDATA, block.data());
    p->ExecuteWrite(ctx);
  });
}

bool PluginTryImage(TStream* Stream, int32_t FileType)
{
  TIEIOPlugin* p = FindExtIOPlugin(FileType);
  if (p == nullptr) {
    return false;
  }
  // There are no parameters during a try: the plug-in reads every parameter as an empty string,
  // and its attempts to set one are ignored.
  TCallRecord record{nullptr, nullptr, Stream, nullptr, nullptr};
  int32_t r = 0;
  WithContext(p, record, [&](void* ctx) { r = p->ExecuteTry(ctx); });
  return r != 0;
}

// The nine entry points of a loaded library; false (with the error set) when one is missing.
bool LookUp(TIEIOPlugin& P, const std::string& FileName)
{
  // Each slot is the address of a function pointer in P, so one loop can fill them all and name
  // the missing one. On false the library is still loaded, and the caller has to free it.
  struct TEntry
  {
    const char* Name;
    void** Slot;
  } entries[] = {
      {"IEX_ExecuteRead", reinterpret_cast<void**>(&P.ExecuteRead)},
      {"IEX_ExecuteWrite", reinterpret_cast<void**>(&P.ExecuteWrite)},
      {"IEX_ExecuteTry", reinterpret_cast<void**>(&P.ExecuteTry)},
      {"IEX_AddParameter", reinterpret_cast<void**>(&P.AddParameter)},
      {"IEX_SetCallBacks", reinterpret_cast<void**>(&P.SetCallBacks)},
      {"IEX_Initialize", reinterpret_cast<void**>(&P.Initialize)},
      {"IEX_Finalize", reinterpret_cast<void**>(&P.Finalize)},
      {"IEX_GetInfo", reinterpret_cast<void**>(&P.GetInfo)},
      {"IEX_SetInfo", reinterpret_cast<void**>(&P.SetInfo)},
  };
  for (const TEntry& e : entries) {
    *e.Slot = IEGetProcAddress(P.Library, e.Name);
    if (*e.Slot == nullptr) {
      gPluginError = FileName + ": the plug-in does not export " + e.Name;
      return false;
    }
  }
  return true;
}

void FiniPlugins()
{
  IEFreeExtIOPlugins();
}
void InitPlugins() {}
// Start-up has nothing to do, as plug-ins are added only on request. The closing step unloads what
// was added.
TIEUnitRegistrar Registrar(IEStepIO, 1, "Plugins", &InitPlugins, &FiniPlugins);
} // namespace

const std::string& IEExtIOPluginError()
{
  // Cleared at the start of each registration. It can be set although formats were registered,
  // when a later format of the same plug-in failed to load. The reference is to the live text, so
  // copy it to keep it.
  return gPluginError;
}

bool IEIsExtIOPluginLoaded(const std::string& FileName)
{
  // Only the name after the last slash counts: /a/x.so and /b/x.so are the same plug-in here.
  const std::string name = BaseName(FileName);
  return std::any_of(gPlugins.begin(), gPlugins.end(),
                     [&](const auto& p) { return BaseName(p->FileName) == name; });
}

TIEIOPlugin* FindExtIOPlugin(int32_t FileType)
{
  for (const auto& p : gPlugins) {
    if (p->FileType == FileType) {
      return p.get();
    }
  }
  return nullptr;
}

namespace {
// Registers each format of a plug-in; Load fills a record's entry points (loading the library
// once more for every format) and says false, with the error set, when it cannot.
int32_t RegisterFormats(const std::string& FileName, const std::function<bool(TIEIOPlugin&)>& Load)
{
  IEEnsureInitialized();
  gPluginError.clear();
  if (IEIsExtIOPluginLoaded(FileName)) {
    gPluginError = FileName + ": a plug-in of that name is loaded already";
    return 0;
  }
  int32_t result = 0;
  // The true count is known only once a context is open, so 1 lets the first round run. A plug-in
  // declaring 3 formats then raises it to 3, and indexes 1 and 2 follow.
  int32_t count = 1;
  for (int32_t index = 0; index < count; ++index) {
    auto p = std::make_unique<TIEIOPlugin>();
    // Formats registered in earlier rounds stay, and result still names the last of them.
    if (!Load(*p)) {
      break;
    }
    void* ctx = p->Initialize(index);
    count = InfoInt(p.get(), ctx, IEX_FORMATSCOUNT, 0);
    if (count < 1 || count > 4096) {
      // Nothing to register, and nothing to loop over.
      gPluginError = FileName + ": the plug-in declares " + std::to_string(count) + " formats";
      p->Finalize(ctx);
      IEFreeLibrary(p->Library);
      break;
    }
    p->FileName = FileName;
    // Numbers follow the registry's size: the first format gets ioUSER, the next ioUSER + 1. They
    // stay unique because entries are only appended or all cleared; removing a single one would
    // let a number repeat.
    p->FileType = ioUSER + static_cast<int32_t>(gPlugins.size());
    p->FormatIndex = index;
    p->Capabilities = InfoInt(p.get(), ctx, IEX_FORMATSUPPORT, 0);
    TIEFileFormatInfo info;
    info.FileType = p->FileType;
    info.FullName = InfoText(p.get(), ctx, IEX_FORMATDESCR);
    info.Extensions = InfoText(p.get(), ctx, IEX_FORMATEXTENSIONS);
    if (p->Capabilities & IEX_SUPPORTSREAD) {
      info.ReadFunction = PluginReadImage;
      info.TryFunction = PluginTryImage;
    }
    if (p->Capabilities & IEX_SUPPORTSWRITE) {
      info.WriteFunction = PluginWriteImage;
    }
    // The mutex's presence is the whole signal: WithContext locks when there is one.
    if (!(p->Capabilities & IEX_MULTITHREADED)) {
      p->Lock = std::make_unique<std::mutex>();
    }
    p->Finalize(ctx);
    // Taken before the move below, which leaves p empty. The caller gets the last format's number,
    // or 0 when none was registered.
    result = p->FileType;
    gPlugins.push_back(std::move(p));
    IEFileFormatAdd(info);
  }
  return result;
}
} // namespace

int32_t IEAddExtIOPlugin(const std::string& FileName)
{
  return RegisterFormats(FileName, [&](TIEIOPlugin& P) {
    std::string why;
    P.Library = IELoadLibrary(FileName, why);
    if (P.Library == nullptr) {
      gPluginError = FileName + ": " + why;
      return false;
    }
    if (!LookUp(P, FileName)) {
      // RegisterFormats drops the record after a false without unloading anything, so the handle
      // is released here.
      IEFreeLibrary(P.Library);
      return false;
    }
    return true;
  });
}

int32_t IEAddExtIOPluginEntries(const TIEIOPlugin& Entries, const std::string& Name)
{
  // Only the function pointers are copied; the type number, index and capabilities are worked out
  // afresh for each format. Name stands in for the file name, also in the check for duplicates.
  return RegisterFormats(Name, [&](TIEIOPlugin& P) {
    P.ExecuteRead = Entries.ExecuteRead;
    P.ExecuteWrite = Entries.ExecuteWrite;
    P.ExecuteTry = Entries.ExecuteTry;
    P.AddParameter = Entries.AddParameter;
    P.SetCallBacks = Entries.SetCallBacks;
    P.Initialize = Entries.Initialize;
    P.Finalize = Entries.Finalize;
    P.GetInfo = Entries.GetInfo;
    P.SetInfo = Entries.SetInfo;
    return true;
  });
}

void IEFreeExtIOPlugins()
{
  for (auto& p : gPlugins) {
    // The format leaves the list before its library is unloaded, so it can no longer be chosen
    // once its entry points are gone.
    IEFileFormatRemove(p->FileType);
    IEFreeLibrary(p->Library);
  }
  // Ends the life of every pointer FindExtIOPlugin gave out, and numbering starts again at ioUSER.
  gPlugins.clear();
}
