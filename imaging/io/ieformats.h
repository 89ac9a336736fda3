// The format registry iegFileFormats: one row per file format the I/O component knows (id,
// name, extensions, dialog pages, reader, writer, content test), lookups by id and extension,
// detection by content (FindStreamFormat, FindFileFormat), and the I/O unit's globals.
//
// A built-in row's reader and writer are the codec's own entry points adapted to one shape;
// until a codec exists its row carries IEUnavailableRead/IEUnavailableWrite, which raise
// EIEFormatNotAvailable, so the format is known (detection and extensions answer) but a load
// or save of it fails with a clear message. A built-in format is one row of the I/O component's
// table (io/vavevodio_formats.cpp): its TIEBuiltinFormat part holds the registry entry and every
// other fact the library states of the format, and the tables that name formats derive from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieiotypes.h"
#include "platform/rtl/exceptions.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TGraphicClassInfo;

IE_DECLARE_EXCEPTION(EIEFormatNotAvailable, Exception)

// Preview true: fill the parameters only.
using TIEReadImageStream = void (*)(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                                    TProgressRec& Progress, bool Preview);
using TIEWriteImageStream = void (*)(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                                     TProgressRec& Progress);
using TIETryImageStream = bool (*)(TStream* Stream, int32_t FileType);

struct TIEFileFormatInfo
{
  int32_t FileType = 0;
  std::string FullName;   // at most 80 characters
  std::string Extensions; // without dots, ";"-separated, at most 80 characters
  bool InternalFormat = false;
  TPreviewParams DialogPage = 0;
  TIEReadImageStream ReadFunction = nullptr;
  TIEWriteImageStream WriteFunction = nullptr;
  TIETryImageStream TryFunction = nullptr;
};

// One test of detection by content (FindStreamFormat): Test looks at the bytes from the stream's
// position and leaves the position there. The built-in formats' tests run in ascending Order,
// the registry's own tests (plug-ins, TryFunction) at kIERegistryProbesOrder; the first test
// that answers names the format. The order is stated, not left to the rows' order, because a
// test may also pass another format's bytes: a weak test (a few bytes, no signature, a search)
// runs after the formats whose files could pass it (see the rows).
struct TIEContentProbe
{
  int16_t Order = 0;
  bool (*Test)(TStream* Stream) = nullptr;
};
constexpr int16_t kIERegistryProbesOrder = 210;

// A format's place in the save dialog's fixed filter: its pairs ("description|pattern", "|"
// between pairs), listed by Place (1 first).
struct TIESaveFilterEntry
{
  int8_t Place = 0;
  const char* Pairs = nullptr;
};

// What a built-in format's row states (io/vavevodio_formats.cpp). The registry's entry, detection
// by content, the graphic classes (io/iegraphicclasses), the record's type text
// (GetFileTypeStr), the parameters dialog's page and the save dialog's fixed filter are made
// from it, so a new format is its codec and its row.
struct TIEBuiltinFormat
{
  int32_t FileType = ioUnknown;
  // The registry's entry (none without Name).
  const char* Name = nullptr;
  const char* Extensions = "";   // as the registry lists them: no dots, ";" between
  TPreviewParams DialogPage = 0; // the parameters dialog's pages of the format (what ppAUTO adds)
  // The codec in the registry's shape; nullptr: the registry has no reader (writer) for it.
  TIEReadImageStream RegistryRead = nullptr;
  TIEWriteImageStream RegistryWrite = nullptr;
  // Its tests of detection by content (those with a Test).
  TIEContentProbe Probes[3] = {};
  // What the record's type text adds after the name and the first extension.
  std::string (*TypeDetails)(const TIOParamsVals& Params) = nullptr;
  // The picture framework's class for it, which IERegisterFormats registers under Name for
  // GraphicExtensions (nullptr: the row's Extensions).
  const TGraphicClassInfo* (*GraphicClass)() = nullptr;
  const char* GraphicExtensions = nullptr;
  // Its pairs in the save dialog's fixed filter, when it has any.
  TIESaveFilterEntry SaveFilter = {};
};

// Every built-in row, in the registry's order (rows without Name last).
const std::vector<const TIEBuiltinFormat*>& IEBuiltinFormats();
// The built-in row of a file type, nullptr when none.
const TIEBuiltinFormat* IEBuiltinFormatOf(int32_t FileType);

// Registration order; the first match wins. Read freely from any thread; changed only on the
// interface thread while no worker loads or saves.
extern std::vector<std::unique_ptr<TIEFileFormatInfo>> iegFileFormats;

TIEFileFormatInfo* IEFileFormatGetInfo(int32_t FileType);
TIEFileFormatInfo* IEFileFormatGetInfo2(std::string Ext);
std::string IEFileFormatGetExt(int32_t FileType, int32_t Index);
int32_t IEFileFormatGetExtCount(int32_t FileType);
// Appends a copy; names and extension lists are cut to 80 characters.
void IEFileFormatAdd(const TIEFileFormatInfo& Info);
void IEFileFormatRemove(int32_t FileType);
void IEUpdateGIFStatus();
bool IsKnownFormat(const std::string& FileName);
int32_t IEExtToFileFormat(const std::string& Ext);
bool IEIsInternalFormat(const std::string& Ext);

// The id found from the stream's content, 0 when none; the position is left where it was.
int32_t FindStreamFormat(TStream* Stream);
// The id found from the file's content (see the rules on camera RAW and VerifyExtension).
int32_t FindFileFormat(const std::string& FileName, bool VerifyExtension);

// Markers of rows whose codec is not built yet: they raise EIEFormatNotAvailable.
void IEUnavailableRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                       bool Preview);
void IEUnavailableWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// The built-in formats' rows, added to the registry at start-up in their order; they live
// beside the I/O component's own rows (io/vavevodio_formats.cpp).
void IERegisterBuiltinFormats();
// The codec entry points of a built-in format (the unavailable markers when it has none yet).
TIEReadImageStream IEBuiltinReader(int32_t FileType);

// Reads a BMP and gives the image the file's alpha (an 8-bit mask) as its alpha channel.
void IEReadBMPWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                        bool Preview);
TIEWriteImageStream IEBuiltinWriter(int32_t FileType);
// Writes a PNG with the image's alpha channel (when it has one) as the transparency mask.
void IEWritePNGWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
void IEWriteTIFF(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Reads page TIFF_IMAGEINDEX of a TIFF (offsets from the stream position) and gives the image
// the page's alpha as its alpha channel.
void IEReadTIFFWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                         bool Preview);
