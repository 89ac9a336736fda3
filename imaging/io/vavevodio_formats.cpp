// The per-format load and save operations of the component (LoadFromFilePNG, SaveToStreamJpeg,
// SyncLoadFromStreamPCX, ...) as one table. Every built-in format runs the same steps here; its
// row says only how it differs: its codec calls, the stream header it reads and writes, the pixel
// format its writer takes, what it does before and after, and which kind of file form it has.
// The dispatch by file type and by extension (LoadFromFile, LoadFromStream, SaveToFile, ...)
// reads the same rows.
//
// A load: Aborting cleared (set, for a guarded file form, until the file is open); no working
// image ends it; ResetInfo; the stream header; progress record; the alpha channel removed; the
// codec; its mask becomes the alpha channel; CheckDPI; the stream set behind the header's data;
// FILENAME (the name, or empty for a stream) and FILETYPE; AdjustDPI and the view's DPI; Update.
// A codec that fails only sets Aborting: the steps after it still run. A save: the image the
// writer takes (SaveImage), progress record, the stream header reserved, the codec, the header
// completed; a file is written beside its target and renamed over it (WriteFileSafely).
//
// File forms come in two kinds. A guarded one opens (or creates) its file inside the run that
// ends with the finish step, with Aborting set until the file is open: a file that cannot be
// opened leaves Aborting true, reports the finish and raises. A delegating one opens or creates
// the file first and hands it to its stream form's worker: a file that cannot be opened raises
// before anything happened (no finish step, Aborting as it was), and a loaded file is named
// after the finish step.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/bmpraw.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/restore.h"
#include "platform/rtl/streams.h"

namespace {

// How a file form reaches its file (see the top of the file).
enum TFileForm : uint8_t { ffGuarded, ffDelegating };
// The resolution steps after a load's codec: CheckDPI, then AdjustDPI when AutoAdjustDPI and
// the attached view's DPI (ReadDone); CheckDPI only; none.
enum TResolution : uint8_t { resFull, resCheckOnly, resNone };
// Whether a load with resFull hands the resolution to the attached view: always, from the file
// form only, never.
enum TViewDPI : uint8_t { vdAlways, vdFileForm, vdNever };

// What a stream header announced: the data's length and where the stream stands after it.
struct TStreamSpan
{
  bool Found = false;
  int64_t Length = 0;
  int64_t End = 0;
};

TStreamSpan SpanAfter(int64_t HeaderPos, int64_t Length)
{
  return {true, Length, HeaderPos + IEStreamHeaderSize + Length};
}

// The stream headers the loads read (false: the stream is refused, Aborting). Headers is
// StreamHeaders for the stream forms, false for a delegating file form.

// "JFIF" is taken wherever it is found, whatever StreamHeaders says; a header whose length runs
// past the stream is damaged, and nothing is read.
bool JfifHeader(TStream* Stream, bool, TStreamSpan& Span)
{
  const int64_t p = Stream->Position();
  int32_t length = 0;
  if (!IEReadStreamHeader(Stream, "JFIF", length)) return true;  // plain JPEG data
  if (length < 0 || p + IEStreamHeaderSize + int64_t(length) > Stream->Size()) return false;
  Span = SpanAfter(p, length);
  return true;
}

// "TIFF", required with Headers; a stream without it is left 12 bytes further on.
bool TiffHeader(TStream* Stream, bool Headers, TStreamSpan& Span)
{
  if (!Headers) return true;
  const int64_t p = Stream->Position();
  int32_t length = 0;
  if (!IEReadStreamHeader(Stream, "TIFF", length)) {
    Stream->SetPosition(p + IEStreamHeaderSize);
    return false;
  }
  Span = SpanAfter(p, length);
  return true;
}

// "PCX2" with its length, or the older four bytes "PCX" and a zero (no length), required with
// Headers.
bool PcxHeader(TStream* Stream, bool Headers, TStreamSpan& Span)
{
  if (!Headers) return true;
  const int64_t p = Stream->Position();
  uint8_t h[IEStreamHeaderSize] = {};
  const int64_t got = Stream->Read(h, IEStreamHeaderSize);
  if (got < 4 || std::memcmp(h, "PCX", 3) != 0) return false;
  if (got == IEStreamHeaderSize && std::memcmp(h, "PCX2", 5) == 0) {
    const int64_t length = int64_t(uint32_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24));
    if (p + IEStreamHeaderSize + length > Stream->Size()) return false;  // announces more than there is
    Span = SpanAfter(p, length);
  } else {
    Stream->SetPosition(p + 4);
  }
  return true;
}

// The raster writers take the image's alpha channel as a mask of their own.
std::unique_ptr<TIEMask> AlphaMask(TIEBitmap* Image)
{
  std::unique_ptr<TIEMask> mask;
  if (Image->GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    Image->GetAlphaChannel()->CopyToTIEMask(mask.get());
  }
  return mask;
}

}  // namespace

// What a row's read call works with.
struct TVavevOdIO::TLoadCall
{
  TStream* Stream;
  TIEBitmap* Image;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  std::unique_ptr<TIEMask>& Mask;  // the transparency a codec hands back: the alpha channel after
  bool AfterHeader;                // the data follows a stream header...
  int64_t HeaderLength;            // ...which gave its length
  int32_t Pages = 0;               // a multi-page reader's count, the load's result
  std::string Error;               // the codec's own words for a failure
};

// What a row's write call works with.
struct TVavevOdIO::TSaveCall
{
  TVavevOdIO& IO;
  TStream* Stream;
  TIEBitmap* Image;  // the working image, or the copy the row's preparation made
  TIOParamsVals& Params;
  TProgressRec& Progress;
  bool AfterHeader;  // the data goes after a stream header
};

// One format's row. Everything left out is the family's common step.
struct TVavevOdIO::TFormatGlue
{
  int32_t FileType = ioUnknown;

  // ---- Loads (none without Read) ----
  void (*Read)(TLoadCall&) = nullptr;
  TFileForm FileLoad = ffGuarded;
  // The stream forms' header step (the file forms read none).
  bool (*ReadHeader)(TStream* Stream, bool Headers, TStreamSpan& Span) = nullptr;
  TResolution Resolution = resFull;
  TViewDPI ViewDPI = vdAlways;
  void (*BeforeFileLoad)(TVavevOdIO&) = nullptr;  // guarded file form, before the file opens
  void (*AfterLoad)(TVavevOdIO&) = nullptr;       // after FILENAME and FILETYPE
  // A plug-in that took this extension loads the streams in place of Read.
  const char* PluginExt = nullptr;
  bool CountsPages = false;  // the loads return Pages (-1 when re-issued in a worker thread)
  bool ByContent = true;     // LoadFromStream loads it when detection names it
  // Loads that are operations of their own, which the dispatch calls in place of Read.
  void (*OwnFileLoad)(TVavevOdIO&, const std::string&) = nullptr;
  void (*OwnStreamLoad)(TVavevOdIO&, TStream*) = nullptr;

  // ---- Saves (none without Write) ----
  void (*Write)(TSaveCall&) = nullptr;
  int32_t Prepare = prepUnchanged;  // the pixel formats the writer takes (SaveImage)
  int32_t StreamPrepare = -1;       // the stream forms' when they differ
  TFileForm FileSave = ffGuarded;
  // The file form hands the name to this codec, which writes the file itself.
  void (*WriteFile)(const std::string&, TIEBitmap*, TIOParamsVals&, TProgressRec&) = nullptr;
  // The header a stream save writes with StreamHeaders, and whether it is completed after the
  // writer failed.
  const char* StreamHeader = nullptr;
  bool HeaderWhenAborted = true;
  bool RefuseEmpty = false;  // an image without pixels is not written: Aborting
  // LastErrorText of a failed save whose writer gave no reason; nullptr: FailureText's words,
  // which name the format.
  const char* SaveFailure = "The image could not be written";
  bool SaveByType = true;  // SaveToStream and SaveToFileFormat reach the saves
  // The extensions SaveToFile writes the format for (lower case, no dots, ";" between).
  const char* SaveExts = "";

  // ---- Both ----
  bool IgnoreEmptyName = false;  // the file forms do nothing for an empty name

  std::string SaveWords() const { return SaveFailure != nullptr ? SaveFailure : FailureText(FileType, true); }
};

// The rows. A lambda here is one call of the format's codec (with the steps around it that only
// this format takes); reading a row tells all that is special about its format.
constinit const TVavevOdIO::TFormatGlue TVavevOdIO::FormatRows[] = {
    {.FileType = ioJPEG,
     .Read =
         [](TLoadCall& c) {
           ReadJPegStream(c.Stream, nullptr, c.Image, c.Params, c.Progress, false, false, true, false, true);
         },
     .ReadHeader = JfifHeader,
     .Write =
         [](TSaveCall& c) {
           // The APP13 and APP1 markers first take what IPTC_Info and the EXIF fields hold now.
           c.IO.RefreshJpegMarkers();
           WriteJPegStream(c.Stream, c.Image, c.Params, c.Progress);
         },
     .Prepare = prepTo24,
     .StreamHeader = "JFIF",
     .SaveExts = "jpg;jpeg;jpe;jif"},
    {.FileType = ioBMP,
     .Read = [](TLoadCall& c) { IEReadBMPWithAlpha(c.Stream, c.Image, c.Params, c.Progress, false); },
     .FileLoad = ffDelegating,
     .Write = [](TSaveCall& c) { BMPWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileSave = ffDelegating,
     .SaveExts = "bmp;dib;rle"},
    {.FileType = ioPNG,
     .Read = [](TLoadCall& c) { ReadPNGStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     // PNG_BACKGROUND and the component's background follow each other: a file load starts
     // from the background, and every load hands the record's value back to it.
     .BeforeFileLoad = [](TVavevOdIO& io) { io.FParams->PNG_BACKGROUND = TColor2TRGB(io.GetReBackground()); },
     .AfterLoad = [](TVavevOdIO& io) { io.SetReBackground(TRGB2TColor(io.FParams->PNG_BACKGROUND)); },
     .Write = [](TSaveCall& c) { IEWritePNGWithAlpha(c.Stream, c.Image, c.Params, c.Progress); },
     .SaveExts = "png"},
    {.FileType = ioGIF,
     // A load reads a frame as a player shows it, composed on the frames before it.
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.LoadFromFileGIF(name); },
     .OwnStreamLoad = [](TVavevOdIO& io, TStream* s) { io.LoadFromStreamGIF(s); },
     .Write = [](TSaveCall& c) { WriteGIFStream(c.Stream, c.Image, c.Params, c.Progress); },
     .WriteFile = WriteGIF,
     .SaveFailure = nullptr,
     .SaveExts = "gif"},
    {.FileType = ioTIFF,
     // After a header the offsets count from the stream's start, as the writer stores them.
     .Read =
         [](TLoadCall& c) {
           TIFFReadStream(c.Image, c.Stream, c.Pages, &c.Params, c.Progress, false, c.Mask, !c.AfterHeader,
                          false, false, &c.Error);
         },
     .FileLoad = ffDelegating,
     .ReadHeader = TiffHeader,
     .CountsPages = true,
     .Write =
         [](TSaveCall& c) {
           if (c.AfterHeader) {
             TIFFWriteStream(c.Stream, false, c.Image, c.Params, c.Progress);
           } else {
             IEWriteTIFF(c.Stream, c.Image, c.Params, c.Progress);
           }
         },
     .StreamHeader = "TIFF",
     .RefuseEmpty = true,  // the writer made an unreadable file of it
     .SaveExts = "tif;tiff;fax;g3f;g3n"},
    {.FileType = ioPCX,
     // The codec reads at most the header's length, else the rest of the stream.
     .Read =
         [](TLoadCall& c) {
           const int64_t length = c.AfterHeader ? c.HeaderLength : c.Stream->Size() - c.Stream->Position();
           ReadPcxStream(c.Stream, c.Image, c.Params, length, c.Progress, false);
         },
     .FileLoad = ffDelegating,
     .ReadHeader = PcxHeader,
     .Write = [](TSaveCall& c) { WritePcxStream(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .StreamHeader = "PCX2",
     .HeaderWhenAborted = false,
     .SaveExts = "pcx"},
    {.FileType = ioDCX,
     .Read = [](TLoadCall& c) { IEDCXReadStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     .FileLoad = ffDelegating,
     // A new one-page DCX: the stream is emptied whatever it held, and the page goes first
     // whatever DCX_IMAGEINDEX says (a new file has no other place for it).
     .Write =
         [](TSaveCall& c) {
           c.Stream->SetPosition(0);
           c.Stream->SetSize(0);
           // The caller's index comes back also when the writer raises.
           const TRestoreOnExit<int32_t> index(c.Params.DCX_IMAGEINDEX, 0);
           IEDCXInsertStream(c.Stream, c.Image, c.Params, c.Progress);
         },
     .FileSave = ffDelegating,
     .SaveFailure = nullptr,
     .SaveExts = "dcx"},
    {.FileType = ioTGA,
     .Read =
         [](TLoadCall& c) { ReadTGAStream(c.Stream, c.Image, c.Params, c.Progress, false, c.Mask, false); },
     .ViewDPI = vdFileForm,
     .Write =
         [](TSaveCall& c) {
           WriteTGAStream(c.Stream, c.Image, c.Params, c.Progress, AlphaMask(c.Image).get());
         },
     .Prepare = prepTo24,
     .SaveExts = "tga;targa;vda;icb;vst;win"},
    {.FileType = ioICO,
     .Read =
         [](TLoadCall& c) { ICOReadStream(c.Stream, c.Image, c.Params, false, c.Progress, c.Mask, false); },
     .ViewDPI = vdFileForm,
     // The registry's writer: one icon image per leading entry of ICO_Sizes.
     .Write = [](TSaveCall& c) { IEBuiltinWriter(ioICO)(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .SaveExts = "ico"},
    {.FileType = ioCUR,
     .Read =
         [](TLoadCall& c) { CURReadStream(c.Stream, c.Image, c.Params, false, c.Progress, c.Mask, false); },
     .ViewDPI = vdFileForm},
    {.FileType = ioPXM,
     .Read = [](TLoadCall& c) { PXMReadStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     .ViewDPI = vdNever,
     .Write = [](TSaveCall& c) { PXMWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     // A 48-bit image keeps 16 bits a sample in a file, and is written at 8 into a stream.
     .Prepare = prepTo24Keep48,
     .StreamPrepare = prepTo24,
     .SaveExts = "pxm;pbm;pgm;ppm"},
    {.FileType = ioWBMP,
     .Read = [](TLoadCall& c) { WBMPReadStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     .Resolution = resCheckOnly,
     .ByContent = false,  // no content probe names it
     .Write = [](TSaveCall& c) { WBMPWriteStream(c.Stream, c.Image, c.Progress); },
     .Prepare = prepTo24,
     .SaveExts = "wbmp"},
    {.FileType = ioJP2,
     .Read = [](TLoadCall& c) { J2KReadStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     .Write = [](TSaveCall& c) { J2KWriteStream(c.Stream, c.Image, c.Params, c.Progress, IEJ2K_FORMAT_JP2); },
     .Prepare = prepTo24,
     .SaveExts = "jp2"},
    {.FileType = ioJ2K,
     .Read = [](TLoadCall& c) { J2KReadStream(c.Stream, c.Image, c.Params, c.Progress, false); },
     .Write = [](TSaveCall& c) { J2KWriteStream(c.Stream, c.Image, c.Params, c.Progress, IEJ2K_FORMAT_J2K); },
     .Prepare = prepTo24,
     .SaveExts = "j2k;jpc;j2c"},
    {.FileType = ioRAW,
     .Read = [](TLoadCall& c) { IEReadCameraRAWStream(c.Stream, c.Image, c.Params, false, c.Progress); },
     .FileLoad = ffDelegating,
     .PluginExt = "RAW"},
    // Headerless pixels laid out as the BMPRAW_ fields say, which ResetInfo leaves alone.
    {.FileType = ioBMPRAW,
     .Read = [](TLoadCall& c) { IERealRAWLoadStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileLoad = ffDelegating,
     .Resolution = resNone,
     .ByContent = false,  // no content probe names it
     .Write = [](TSaveCall& c) { IERealRAWWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileSave = ffDelegating,
     .SaveByType = false,
     .IgnoreEmptyName = true},
    {.FileType = ioPS,
     .Write = [](TSaveCall& c) { IEPostScriptSaveOneStep(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .FileSave = ffDelegating,
     .SaveFailure = "The document could not be written",
     .SaveExts = "ps;eps"},
    {.FileType = ioPDF,
     .Write = [](TSaveCall& c) { IEPDFSaveOneStep(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .FileSave = ffDelegating,
     .SaveFailure = "The document could not be written",
     .SaveExts = "pdf"},
    // Drawn at their own size with transparency; no stream form.
    {.FileType = ioWMF,
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }},
    {.FileType = ioEMF,
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }},
};

const TVavevOdIO::TFormatGlue* TVavevOdIO::FindGlue(int32_t FileType)
{
  for (const TFormatGlue& f : FormatRows) {
    if (f.FileType == FileType) return &f;
  }
  return nullptr;
}

// ---- Loads ----

int32_t TVavevOdIO::LoadFile(int32_t FileType, const std::string& FileName)
{
  const TKeep op(this);
  const TFormatGlue& F = *FindGlue(FileType);
  if (F.IgnoreEmptyName && FileName.empty()) return 0;
  if (RunAsync(F.CountsPages ? ieLoadSaveFileRetInt : ieLoadSaveFile,
               [this, FileType, FileName]() { LoadFile(FileType, FileName); })) {
    return -1;
  }
  if (F.FileLoad == ffDelegating) {
    TFileStream f(FileName, fmOpenRead);
    const int32_t result = SyncLoad(FileType, &f, false);
    FParams->FILENAME = FileName;
    return result;
  }
  int32_t result = 0;
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    if (F.BeforeFileLoad != nullptr) F.BeforeFileLoad(*this);
    TFileStream f(FileName, fmOpenRead);
    Aborting = false;
    result = ReadBody(F, &f, &FileName, false);
  }, FailureText(FileType, false));
  return result;
}

int32_t TVavevOdIO::LoadStream(int32_t FileType, TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(FindGlue(FileType)->CountsPages ? ieLoadSaveStreamRetInt : ieLoadSaveStream,
               [this, FileType, Stream]() { LoadStream(FileType, Stream); })) {
    return -1;
  }
  return SyncLoad(FileType, Stream, StreamHeaders);
}

int32_t TVavevOdIO::SyncLoad(int32_t FileType, TStream* Stream, bool Headers)
{
  const TKeep op(this);
  const TFormatGlue& F = *FindGlue(FileType);
  if (F.PluginExt != nullptr) {
    const int32_t owner = IEExtToFileFormat(F.PluginExt);
    if (owner != FileType && owner != 0) {
      LoadFromStreamFormat(Stream, owner);
      return 0;
    }
  }
  int32_t result = 0;
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    result = ReadBody(F, Stream, nullptr, Headers);
  }, FailureText(FileType, false));
  return result;
}

// The load's steps from the header on; FileName is nullptr for a stream form.
int32_t TVavevOdIO::ReadBody(const TFormatGlue& F, TStream* Stream, const std::string* FileName, bool Headers)
{
  TStreamSpan span;
  if (FileName == nullptr && F.ReadHeader != nullptr && !F.ReadHeader(Stream, Headers, span)) {
    Aborting = true;
    return 0;
  }
  TProgressRec progress = MakeProgress();
  FIEBitmap->RemoveAlphaChannel();
  std::unique_ptr<TIEMask> mask;
  TLoadCall c{Stream, FIEBitmap, *FParams, progress, mask, span.Found, span.Length, 0, {}};
  F.Read(c);
  if (Aborting && !c.Error.empty()) {
    FLastError = -1;
    FLastErrorText = c.Error;
  }
  if (mask && !Aborting && mask->Width() == FIEBitmap->GetWidth() &&
      mask->Height() == FIEBitmap->GetHeight()) {
    FIEBitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
    FIEBitmap->GetAlphaChannel()->SyncFull();
  }
  if (F.Resolution != resNone) CheckDPI();
  if (span.Found) Stream->SetPosition(span.End);  // whatever the codec read ahead
  FParams->FILENAME = FileName != nullptr ? *FileName : std::string();
  FParams->FILETYPE = F.FileType;
  if (F.AfterLoad != nullptr) F.AfterLoad(*this);
  if (F.Resolution == resFull) {
    ReadDone(F.ViewDPI == vdAlways || (F.ViewDPI == vdFileForm && FileName != nullptr));
  } else {
    Update();
  }
  return c.Pages;
}

// ---- Saves ----

TIEBitmap* TVavevOdIO::SaveImage(int32_t Prepare, std::unique_ptr<TIEBitmap>& Copy) const
{
  const TIEPixelFormat pf = FIEBitmap->GetPixelFormat();
  if (Prepare == prepUnchanged || pf == ie24RGB || pf == ie1g) return FIEBitmap;
  if (Prepare == prepTo24Keep48 && (pf == ie48RGB || pf == ie16g)) return FIEBitmap;
  Copy = std::make_unique<TIEBitmap>();
  Copy->Assign(FIEBitmap);
  Copy->SetPixelFormat(ie24RGB);
  return Copy.get();
}

void TVavevOdIO::ImageFileSave(const std::string& FileName, int32_t Prepare, const TImageWrite& Write,
                               const std::string& Failed)
{
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) return;
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* image = SaveImage(Prepare, copy);
    WriteFileSafely(
        FileName,
        [&](TStream* f) {
          Aborting = false;
          TProgressRec progress = MakeProgress();
          Write(f, image, progress);
        },
        true);
  }, Failed);
}

void TVavevOdIO::ImageStreamSave(TStream* Stream, int32_t Prepare, const TImageWrite& Write,
                                 const std::string& Failed)
{
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      Aborting = true;
      return;
    }
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* image = SaveImage(Prepare, copy);
    TProgressRec progress = MakeProgress();
    Write(Stream, image, progress);
  }, Failed);
}

void TVavevOdIO::SaveFile(int32_t FileType, const std::string& FileName)
{
  const TKeep op(this);
  const TFormatGlue& F = *FindGlue(FileType);
  if (F.IgnoreEmptyName && FileName.empty()) return;
  if (RunAsync(ieLoadSaveFile, [this, FileType, FileName]() { SaveFile(FileType, FileName); })) return;
  if (F.FileSave == ffDelegating) {
    RefuseFromOwnProgressEvent();
    Aborting = true;
    WriteFileSafely(FileName, [&](TStream* f) { SyncSave(FileType, f, false); }, true);
  } else if (F.WriteFile != nullptr) {  // the codec makes the file itself
    Finished([&] {
      Aborting = true;
      if (!MakeConsistentBitmap({})) return;
      std::unique_ptr<TIEBitmap> copy;
      TIEBitmap* image = SaveImage(F.Prepare, copy);
      Aborting = false;
      TProgressRec progress = MakeProgress();
      F.WriteFile(FileName, image, *FParams, progress);
      if (!Aborting) FParams->FILENAME = FileName;
    }, F.SaveWords());
  } else {
    ImageFileSave(FileName, F.Prepare, [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
      WriteBody(F, f, image, progress, false);
    }, F.SaveWords());
  }
}

void TVavevOdIO::SaveStream(int32_t FileType, TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, FileType, Stream]() { SaveStream(FileType, Stream); })) return;
  SyncSave(FileType, Stream, StreamHeaders);
}

void TVavevOdIO::SyncSave(int32_t FileType, TStream* Stream, bool Headers)
{
  const TKeep op(this);
  const TFormatGlue& F = *FindGlue(FileType);
  ImageStreamSave(Stream, F.StreamPrepare >= 0 ? F.StreamPrepare : F.Prepare,
                  [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
                    WriteBody(F, s, image, progress, Headers);
                  },
                  F.SaveWords());
}

void TVavevOdIO::WriteBody(const TFormatGlue& F, TStream* Stream, TIEBitmap* Image, TProgressRec& Progress,
                           bool Headers)
{
  if (F.RefuseEmpty && Image->IsEmpty()) {
    Aborting = true;
    return;
  }
  const bool header = Headers && F.StreamHeader != nullptr;
  const int64_t p = header ? IEBeginStreamHeader(Stream) : 0;
  TSaveCall c{*this, Stream, Image, *FParams, Progress, header};
  F.Write(c);
  if (header && (F.HeaderWhenAborted || !Aborting)) IEEndStreamHeader(Stream, p, F.StreamHeader);
}

// ---- The dispatch's lookups ----

bool TVavevOdIO::LoadBuiltinFile(int32_t FileFormat, const std::string& FileName)
{
  const TFormatGlue* F = FindGlue(FileFormat);
  if (F != nullptr && F->OwnFileLoad != nullptr) {
    F->OwnFileLoad(*this, FileName);
  } else if (F != nullptr && F->Read != nullptr) {
    LoadFile(FileFormat, FileName);
  } else {
    return false;
  }
  return true;
}

bool TVavevOdIO::LoadBuiltinStream(int32_t FileFormat, TStream* Stream)
{
  const TFormatGlue* F = FindGlue(FileFormat);
  if (F != nullptr && F->OwnStreamLoad != nullptr) {
    F->OwnStreamLoad(*this, Stream);
  } else if (F != nullptr && F->Read != nullptr) {
    LoadStream(FileFormat, Stream);
  } else {
    return false;
  }
  return true;
}

bool TVavevOdIO::LoadsByContent(int32_t FileFormat)
{
  const TFormatGlue* F = FindGlue(FileFormat);
  return F != nullptr && (F->Read != nullptr || F->OwnStreamLoad != nullptr) && F->ByContent;
}

bool TVavevOdIO::SaveBuiltinFile(int32_t FileFormat, const std::string& FileName)
{
  const TFormatGlue* F = FindGlue(FileFormat);
  if (F == nullptr || F->Write == nullptr || !F->SaveByType) return false;
  SaveFile(FileFormat, FileName);
  return true;
}

bool TVavevOdIO::SaveBuiltinStream(int32_t FileFormat, TStream* Stream)
{
  const TFormatGlue* F = FindGlue(FileFormat);
  if (F == nullptr || F->Write == nullptr || !F->SaveByType) return false;
  SaveStream(FileFormat, Stream);
  return true;
}

int32_t TVavevOdIO::SaveTypeOfExt(const std::string& Ext)
{
  if (Ext.size() < 2 || Ext[0] != '.') return ioUnknown;
  const std::string_view name = std::string_view(Ext).substr(1);
  for (const TFormatGlue& f : FormatRows) {
    for (std::string_view exts = f.SaveExts; !exts.empty();) {
      const size_t end = std::min(exts.find(';'), exts.size());
      if (exts.substr(0, end) == name) return f.FileType;
      exts.remove_prefix(std::min(end + 1, exts.size()));
    }
  }
  return ioUnknown;
}

// ---- The operations of each format ----

void TVavevOdIO::LoadFromFileJpeg(const std::string& FileName) { LoadFile(ioJPEG, FileName); }
void TVavevOdIO::LoadFromStreamJpeg(TStream* Stream) { LoadStream(ioJPEG, Stream); }
void TVavevOdIO::SaveToFileJpeg(const std::string& FileName) { SaveFile(ioJPEG, FileName); }
void TVavevOdIO::SaveToStreamJpeg(TStream* Stream) { SaveStream(ioJPEG, Stream); }

void TVavevOdIO::LoadFromFileBMP(const std::string& FileName) { LoadFile(ioBMP, FileName); }
void TVavevOdIO::LoadFromStreamBMP(TStream* Stream) { LoadStream(ioBMP, Stream); }
void TVavevOdIO::SyncLoadFromStreamBMP(TStream* Stream) { SyncLoad(ioBMP, Stream, false); }
void TVavevOdIO::SaveToFileBMP(const std::string& FileName) { SaveFile(ioBMP, FileName); }
void TVavevOdIO::SaveToStreamBMP(TStream* Stream) { SaveStream(ioBMP, Stream); }
void TVavevOdIO::SyncSaveToStreamBMP(TStream* Stream) { SyncSave(ioBMP, Stream, false); }

void TVavevOdIO::LoadFromFilePNG(const std::string& FileName) { LoadFile(ioPNG, FileName); }
void TVavevOdIO::LoadFromStreamPNG(TStream* Stream) { LoadStream(ioPNG, Stream); }
void TVavevOdIO::SaveToFilePNG(const std::string& FileName) { SaveFile(ioPNG, FileName); }
void TVavevOdIO::SaveToStreamPNG(TStream* Stream) { SaveStream(ioPNG, Stream); }

void TVavevOdIO::SaveToFileGIF(const std::string& FileName) { SaveFile(ioGIF, FileName); }
void TVavevOdIO::SaveToStreamGIF(TStream* Stream) { SaveStream(ioGIF, Stream); }

int32_t TVavevOdIO::LoadFromFileTIFF(const std::string& FileName) { return LoadFile(ioTIFF, FileName); }
int32_t TVavevOdIO::LoadFromStreamTIFF(TStream* Stream) { return LoadStream(ioTIFF, Stream); }
int32_t TVavevOdIO::SyncLoadFromStreamTIFF(TStream* Stream, bool Headers)
{
  return SyncLoad(ioTIFF, Stream, Headers);
}
void TVavevOdIO::SaveToFileTIFF(const std::string& FileName) { SaveFile(ioTIFF, FileName); }
void TVavevOdIO::SaveToStreamTIFF(TStream* Stream) { SaveStream(ioTIFF, Stream); }

void TVavevOdIO::LoadFromFilePCX(const std::string& FileName) { LoadFile(ioPCX, FileName); }
void TVavevOdIO::LoadFromStreamPCX(TStream* Stream) { LoadStream(ioPCX, Stream); }
void TVavevOdIO::SyncLoadFromStreamPCX(TStream* Stream, bool Headers) { SyncLoad(ioPCX, Stream, Headers); }
void TVavevOdIO::SaveToFilePCX(const std::string& FileName) { SaveFile(ioPCX, FileName); }
void TVavevOdIO::SaveToStreamPCX(TStream* Stream) { SaveStream(ioPCX, Stream); }

void TVavevOdIO::LoadFromFileDCX(const std::string& FileName) { LoadFile(ioDCX, FileName); }
void TVavevOdIO::LoadFromStreamDCX(TStream* Stream) { LoadStream(ioDCX, Stream); }
void TVavevOdIO::SyncLoadFromStreamDCX(TStream* Stream) { SyncLoad(ioDCX, Stream, false); }
void TVavevOdIO::SaveToFileDCX(const std::string& FileName) { SaveFile(ioDCX, FileName); }
void TVavevOdIO::SaveToStreamDCX(TStream* Stream) { SaveStream(ioDCX, Stream); }
void TVavevOdIO::SyncSaveToStreamDCX(TStream* Stream) { SyncSave(ioDCX, Stream, false); }

void TVavevOdIO::LoadFromFileTGA(const std::string& FileName) { LoadFile(ioTGA, FileName); }
void TVavevOdIO::LoadFromStreamTGA(TStream* Stream) { LoadStream(ioTGA, Stream); }
void TVavevOdIO::SaveToFileTGA(const std::string& FileName) { SaveFile(ioTGA, FileName); }
void TVavevOdIO::SaveToStreamTGA(TStream* Stream) { SaveStream(ioTGA, Stream); }

void TVavevOdIO::LoadFromFileICO(const std::string& FileName) { LoadFile(ioICO, FileName); }
void TVavevOdIO::LoadFromStreamICO(TStream* Stream) { LoadStream(ioICO, Stream); }
void TVavevOdIO::SaveToFileICO(const std::string& FileName) { SaveFile(ioICO, FileName); }
void TVavevOdIO::SaveToStreamICO(TStream* Stream) { SaveStream(ioICO, Stream); }
void TVavevOdIO::LoadFromFileCUR(const std::string& FileName) { LoadFile(ioCUR, FileName); }
void TVavevOdIO::LoadFromStreamCUR(TStream* Stream) { LoadStream(ioCUR, Stream); }

void TVavevOdIO::LoadFromFilePXM(const std::string& FileName) { LoadFile(ioPXM, FileName); }
void TVavevOdIO::LoadFromStreamPXM(TStream* Stream) { LoadStream(ioPXM, Stream); }
void TVavevOdIO::SaveToFilePXM(const std::string& FileName) { SaveFile(ioPXM, FileName); }
void TVavevOdIO::SaveToStreamPXM(TStream* Stream) { SaveStream(ioPXM, Stream); }

void TVavevOdIO::LoadFromFileWBMP(const std::string& FileName) { LoadFile(ioWBMP, FileName); }
void TVavevOdIO::LoadFromStreamWBMP(TStream* Stream) { LoadStream(ioWBMP, Stream); }
void TVavevOdIO::SaveToFileWBMP(const std::string& FileName) { SaveFile(ioWBMP, FileName); }
void TVavevOdIO::SaveToStreamWBMP(TStream* Stream) { SaveStream(ioWBMP, Stream); }

void TVavevOdIO::LoadFromFileJP2(const std::string& FileName) { LoadFile(ioJP2, FileName); }
void TVavevOdIO::LoadFromStreamJP2(TStream* Stream) { LoadStream(ioJP2, Stream); }
void TVavevOdIO::LoadFromFileJ2K(const std::string& FileName) { LoadFile(ioJ2K, FileName); }
void TVavevOdIO::LoadFromStreamJ2K(TStream* Stream) { LoadStream(ioJ2K, Stream); }
// Both kinds read either kind; FileType is the one the record then names.
void TVavevOdIO::SyncLoadFromStreamJ2000(TStream* Stream, int32_t FileType)
{
  SyncLoad(FileType == ioJ2K ? ioJ2K : ioJP2, Stream, false);
}
void TVavevOdIO::SaveToFileJP2(const std::string& FileName) { SaveFile(ioJP2, FileName); }
void TVavevOdIO::SaveToStreamJP2(TStream* Stream) { SaveStream(ioJP2, Stream); }
void TVavevOdIO::SaveToFileJ2K(const std::string& FileName) { SaveFile(ioJ2K, FileName); }
void TVavevOdIO::SaveToStreamJ2K(TStream* Stream) { SaveStream(ioJ2K, Stream); }

void TVavevOdIO::LoadFromFileRAW(const std::string& FileName) { LoadFile(ioRAW, FileName); }
void TVavevOdIO::LoadFromStreamRAW(TStream* Stream) { LoadStream(ioRAW, Stream); }
void TVavevOdIO::SyncLoadFromStreamRAW(TStream* Stream) { SyncLoad(ioRAW, Stream, false); }

void TVavevOdIO::LoadFromFileBMPRAW(const std::string& FileName) { LoadFile(ioBMPRAW, FileName); }
void TVavevOdIO::LoadFromStreamBMPRAW(TStream* Stream) { LoadStream(ioBMPRAW, Stream); }
void TVavevOdIO::SyncLoadFromStreamBMPRAW(TStream* Stream) { SyncLoad(ioBMPRAW, Stream, false); }
void TVavevOdIO::SaveToFileBMPRAW(const std::string& FileName) { SaveFile(ioBMPRAW, FileName); }
void TVavevOdIO::SaveToStreamBMPRAW(TStream* Stream) { SaveStream(ioBMPRAW, Stream); }
void TVavevOdIO::SyncSaveToStreamBMPRAW(TStream* Stream) { SyncSave(ioBMPRAW, Stream, false); }

void TVavevOdIO::SaveToFilePS(const std::string& FileName) { SaveFile(ioPS, FileName); }
void TVavevOdIO::SaveToStreamPS(TStream* Stream) { SaveStream(ioPS, Stream); }
void TVavevOdIO::SyncSaveToStreamPS(TStream* Stream) { SyncSave(ioPS, Stream, false); }
void TVavevOdIO::SaveToFilePDF(const std::string& FileName) { SaveFile(ioPDF, FileName); }
void TVavevOdIO::SaveToStreamPDF(TStream* Stream) { SaveStream(ioPDF, Stream); }
void TVavevOdIO::SyncSaveToStreamPDF(TStream* Stream) { SyncSave(ioPDF, Stream, false); }
