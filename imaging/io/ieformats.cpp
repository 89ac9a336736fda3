// The format registry, its lookups, and the I/O unit's start-up and shut-down.
#include "imaging/io/ieformats.h"

#include <algorithm>

#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/giflzw.h"
#include "imaging/formats/pngimage.h"
#include "imaging/formats/tiflzw.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// Entries keep registration order, and the lookups below return the first match, so an earlier
// entry hides a later one with the same type or extension. Each entry is held by its own pointer:
// a TIEFileFormatInfo* from a lookup survives growth of the vector, but dangles once that entry is
// removed or the registry is cleared.
std::vector<std::unique_ptr<TIEFileFormatInfo>> iegFileFormats;

void IEUnavailableRead(TStream*, TIEBitmap*, TIOParamsVals& Params, TProgressRec& Progress, bool)
{
  // Progress is aborted before the throw, since nothing after the throw runs.
  Progress.Abort();
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(Params.FILETYPE);
  throw EIEFormatNotAvailable(FormatMsg("Cannot read %s: no reader for this format is available",
                                        info != nullptr ? info->FullName.c_str() : "this file"));
}

void IEUnavailableWrite(TStream*, TIEBitmap*, TIOParamsVals& Params, TProgressRec& Progress)
{
  Progress.Abort();
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(Params.FILETYPE);
  throw EIEFormatNotAvailable(FormatMsg("Cannot write %s: no writer for this format is available",
                                        info != nullptr ? info->FullName.c_str() : "this file"));
}

// Any program with the I/O component also has the PNG picture class, which registers itself
// with the picture framework at start-up: this reference links its unit in.
[[gnu::used]] static const TIEUnitProc kLinkedPictureClasses[] = {&IERegisterPNGPicture};

TIEFileFormatInfo* IEFileFormatGetInfo(int32_t FileType)
{
  IEEnsureInitialized(); // the registry is there before the first component
  for (auto& f : iegFileFormats) {
    if (f->FileType == FileType) {
      return f.get();
    }
  }
  return nullptr;
}

// Compares in lower case and without one leading dot: ".TIF" becomes "tif" and matches the first
// item of "tif;tiff".
TIEFileFormatInfo* IEFileFormatGetInfo2(std::string Ext)
{
  IEEnsureInitialized(); // the registry is there before the first component
  Ext = LowerCase(Ext);
  if (!Ext.empty() && Ext[0] == '.') {
    Ext.erase(0, 1);
  }
  // Without this test, "" or "." could match an empty item in an entry's list.
  if (Ext.empty()) {
    return nullptr;
  }
  for (auto& f : iegFileFormats) {
    for (const std::string& e : SplitText(f->Extensions, ';')) {
      if (LowerCase(e) == Ext) {
        return f.get();
      }
    }
  }
  return nullptr;
}

// Index counts from 0: with "tif;tiff", 1 gives "tiff" and 2 gives "". Negative values must be
// turned away before the cast to size_t, which would make them huge.
std::string IEFileFormatGetExt(int32_t FileType, int32_t Index)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo(FileType);
  if (f == nullptr || Index < 0) {
    return "";
  }
  const std::vector<std::string> ext = SplitText(f->Extensions, ';');
  return static_cast<size_t>(Index) < ext.size() ? ext[Index] : "";
}

int32_t IEFileFormatGetExtCount(int32_t FileType)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo(FileType);
  if (f == nullptr) {
    return 0;
  }
  int32_t n = 0;
  for (const std::string& e : SplitText(f->Extensions, ';')) {
    // Counting ends at the first empty item, so an empty list gives 0.
    if (e.empty()) {
      break;
    }
    n++;
  }
  return n;
}

// Stores a copy, so the caller keeps ownership of Info. Duplicates are not checked: a second entry
// for a type is appended and stays hidden behind the first.
void IEFileFormatAdd(const TIEFileFormatInfo& Info)
{
  IEEnsureInitialized(); // the registry is there before the first component
  auto copy = std::make_unique<TIEFileFormatInfo>(Info);
  copy->FullName = copy->FullName.substr(0, 80);
  // Extensions past the first 80 bytes are dropped and will not be found by a lookup.
  copy->Extensions = copy->Extensions.substr(0, 80);
  iegFileFormats.push_back(std::move(copy));
}

// Erases and frees only the first entry of this type; a later duplicate then becomes the one
// lookups find. An unknown type changes nothing.
void IEFileFormatRemove(int32_t FileType)
{
  IEEnsureInitialized(); // the registry is there before the first component
  auto it = std::find_if(iegFileFormats.begin(), iegFileFormats.end(),
                         [FileType](const auto& f) { return f->FileType == FileType; });
  if (it != iegFileFormats.end()) {
    iegFileFormats.erase(it);
  }
}

void IEUpdateGIFStatus()
{
  if (TIEFileFormatInfo* f = IEFileFormatGetInfo(ioGIF)) {
    // A null codec function leaves GIF registered but without a reader, so IsKnownFormat then
    // answers false for it.
    f->ReadFunction = DefGIF_LZWDECOMPFUNC != nullptr ? IEBuiltinReader(ioGIF) : nullptr;
    f->WriteFunction = DefGIF_LZWCOMPFUNC != nullptr ? IEBuiltinWriter(ioGIF) : nullptr;
  }
}

bool IsKnownFormat(const std::string& FileName)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo2(ExtractFileExtLower(FileName));
  return f != nullptr && f->ReadFunction != nullptr;
}

int32_t IEExtToFileFormat(const std::string& Ext)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo2(Ext);
  return f != nullptr ? f->FileType : 0;
}

bool IEIsInternalFormat(const std::string& Ext)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo2(Ext);
  return f != nullptr && f->InternalFormat;
}

static void InitIO()
{
  DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
  DefGIF_LZWCOMPFUNC = GIFLZWCompress;
  DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
  DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;
  DefTEMPPATH.clear();
  // Emptied before the built-in formats are added, so running this again does not double them.
  iegFileFormats.clear();
  IERegisterBuiltinFormats();
  gAVIFILEinit = false;
  iegTWainLogName.clear();
  iegEnableCMS = false;
  iegObjectsTIFFTag = 40101;
}

static void FiniIO()
{
  iegFileFormats.clear();
  iegTWainLogName.clear();
  DefTEMPPATH.clear();
}

static TIEUnitRegistrar Registrar(IEStepIO, 0, "Vavevodio", &InitIO, &FiniIO);
