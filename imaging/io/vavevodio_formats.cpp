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
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/bmpcodec.h"
#include "imaging/formats/bmpraw.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ieprobes.h"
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
#include "imaging/io/iegraphicclasses.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/restore.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// How a file form reaches its file (see the top of the file).
enum TFileForm : uint8_t
{
  ffGuarded,
  ffDelegating
};
// The resolution steps after a load's codec: CheckDPI, then AdjustDPI when AutoAdjustDPI and
// the attached view's DPI (ReadDone); CheckDPI only; none.
enum TResolution : uint8_t
{
  resFull,
  resCheckOnly,
  resNone
};
// Whether a load with resFull hands the resolution to the attached view: always, from the file
// form only, never.
enum TViewDPI : uint8_t
{
  vdAlways,
  vdFileForm,
  vdNever
};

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
  if (!IEReadStreamHeader(Stream, "JFIF", length)) return true; // plain JPEG data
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
    const int64_t length = IEGet32LE(h + 8);
    if (p + IEStreamHeaderSize + length > Stream->Size()) return false; // announces more than there is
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

// ---- The codecs in the registry's shape ----
// A reader's alpha becomes the image's alpha channel; a writer gets the image's alpha channel as
// a mask (AlphaMask).

// The alpha a reader handed back becomes the image's alpha channel.
void TakeAlpha(TIEBitmap* Bitmap, std::unique_ptr<TIEMask>& Alpha, TProgressRec& Progress)
{
  if (Alpha && !Progress.Aborted() && Alpha->Width() == Bitmap->GetWidth() &&
      Alpha->Height() == Bitmap->GetHeight()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(Alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

// The component's JPEG read: no tables stream; IPTC and EXIF decoded from their markers; the
// profile markers dropped once the profile converted the pixels.
void JpegRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  ReadJPegStream(Stream, /*TablesStream=*/nullptr, Bitmap, Params, Progress, Preview, /*RawYCbCr=*/false,
                 /*ReadMetaTags=*/true, /*InvertCMYK=*/false, /*RemoveAppliedICC=*/true);
}
void PcxRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  ReadPcxStream(Stream, Bitmap, Params, Stream->Size() - Stream->Position(), Progress, Preview);
}
void TgaRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  ReadTGAStream(Stream, Bitmap, Params, Progress, Preview, alpha, /*IgnoreAlpha=*/false);
  TakeAlpha(Bitmap, alpha, Progress);
}
void TgaWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  WriteTGAStream(Stream, Bitmap, Params, Progress, AlphaMask(Bitmap).get());
}
void IcoRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  ICOReadStream(Stream, Bitmap, Params, Preview, Progress, alpha, /*IgnoreAlpha=*/false);
  TakeAlpha(Bitmap, alpha, Progress);
}
void CurRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  CURReadStream(Stream, Bitmap, Params, Preview, Progress, alpha, /*IgnoreAlpha=*/false);
  TakeAlpha(Bitmap, alpha, Progress);
}
// One icon image per leading entry of ICO_Sizes.
void IcoWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::vector<TIOICOSize> sizes;
  std::vector<int32_t> bits;
  for (int i = 0; i < 16 && Params.ICO_Sizes[i].Width > 0; i++) {
    sizes.push_back(Params.ICO_Sizes[i]);
    bits.push_back(Params.ICO_BitCount[i]);
  }
  ICOWriteStream(Stream, Bitmap, Params, Progress, sizes, bits);
}
void WbmpWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress)
{
  WBMPWriteStream(Stream, Bitmap, Progress);
}
// A parameters-only read gives no mask; a load gives the transparent pixels as alpha.
void GifRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> mask;
  int32_t frames = 0;
  ReadGIFStream(Stream, Bitmap, frames, Params, Progress, Preview, mask, /*IgnoreTransparency=*/Preview);
  if (mask && !Progress.Aborted()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}
void RawRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  IEReadCameraRAWStream(Stream, Bitmap, Params, Preview, Progress);
}
void Jp2Write(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  J2KWriteStream(Stream, Bitmap, Params, Progress, IEJ2K_FORMAT_JP2);
}
void J2kWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  J2KWriteStream(Stream, Bitmap, Params, Progress, IEJ2K_FORMAT_J2K);
}

// Built-in rows answer false: their content tests are the rows' Probes.
bool BuiltinTry(TStream*, int32_t)
{
  return false;
}

// ---- Content tests (a row's Probes; see the order above the rows) ----

bool JfifHeaderProbe(TStream* Stream)
{
  return IsStreamHeader(Stream, "JFIF");
}
bool JpegProbe(TStream* Stream)
{
  return JpegTryStream(Stream) >= 0;
}
bool Pcx2HeaderProbe(TStream* Stream)
{
  return IsStreamHeader(Stream, "PCX2");
}
bool TiffHeaderProbe(TStream* Stream)
{
  return IsStreamHeader(Stream, "TIFF");
}
// A DNG is a TIFF structure that camera RAW's test takes.
bool TiffProbe(TStream* Stream)
{
  return IsTIFFStream(Stream) && !IsDNGStream(Stream);
}
bool PngProbe(TStream* Stream)
{
  return Stream->Size() - Stream->Position() > 8 && IsPNGStream(Stream);
}

// ---- What the record's type text adds after the name (a row's TypeDetails) ----

// Names[Value], or nothing for a value past the list.
template <size_t N> std::string NameOf(const char* const (&Names)[N], size_t Value)
{
  return Value < N ? Names[Value] : "";
}
std::string TiffDetails(const TIOParamsVals& p)
{
  static const char* const names[] = {" Uncompressed",   " Huffman",     " Group 3 Fax",
                                      " Group 3 Fax 2D", " Group 4 Fax", " LZW",
                                      " Jpeg v.5",       " Jpeg",        " PackBits RLE"};
  return NameOf(names, p.TIFF_COMPRESSION);
}
std::string GifDetails(const TIOParamsVals& p)
{
  return p.GIF_INTERLACED ? " Interlaced" : "";
}
std::string JpegDetails(const TIOParamsVals& p)
{
  static const char* const names[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
  return NameOf(names, p.JPEG_COLORSPACE);
}
std::string PcxDetails(const TIOParamsVals& p)
{
  return p.PCX_COMPRESSION == ioPCX_UNCOMPRESSED ? " Uncompressed" : "";
}
std::string BmpDetails(const TIOParamsVals& p)
{
  static const char* const names[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
  return NameOf(names, p.BMP_VERSION);
}
std::string PngDetails(const TIOParamsVals& p)
{
  return p.PNG_INTERLACED ? " Interlaced" : "";
}
std::string TgaDetails(const TIOParamsVals& p)
{
  return p.TGA_COMPRESSED ? " Compressed" : " Uncompressed";
}
std::string J2000Details(const TIOParamsVals& p)
{
  static const char* const names[] = {" Gray level", " RGB", " YCbCr"};
  return NameOf(names, p.J2000_COLORSPACE);
}
std::string RawDetails(const TIOParamsVals& p)
{
  return " (" + p.RAW_CAMERA + ")";
}

} // namespace

// What a row's read call works with.
struct TVavevOdIO::TLoadCall
{
  TStream* Stream;
  TIEBitmap* Image;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  std::unique_ptr<TIEMask>& Mask; // the transparency a codec hands back: the alpha channel after
  bool AfterHeader;               // the data follows a stream header...
  int64_t HeaderLength;           // ...which gave its length
  int32_t Pages = 0;              // a multi-page reader's count, the load's result
  std::string Error;              // the codec's own words for a failure
};

// What a row's write call works with.
struct TVavevOdIO::TSaveCall
{
  TVavevOdIO& IO;
  TStream* Stream;
  TIEBitmap* Image; // the working image, or the copy the row's preparation made
  TIOParamsVals& Params;
  TProgressRec& Progress;
  bool AfterHeader; // the data goes after a stream header
};

// One format's row. Everything left out is the family's common step.
struct TVavevOdIO::TFormatGlue
{
  // ---- What the library states of the format: its registry entry, content tests, type text,
  // graphic class and save filter (ieformats.h) ----
  TIEBuiltinFormat Format;

  // ---- Loads (none without Read) ----
  void (*Read)(TLoadCall&) = nullptr;
  TFileForm FileLoad = ffGuarded;
  // The stream forms' header step (the file forms read none).
  bool (*ReadHeader)(TStream* Stream, bool Headers, TStreamSpan& Span) = nullptr;
  TResolution Resolution = resFull;
  TViewDPI ViewDPI = vdAlways;
  void (*BeforeFileLoad)(TVavevOdIO&) = nullptr; // guarded file form, before the file opens
  void (*AfterLoad)(TVavevOdIO&) = nullptr;      // after FILENAME and FILETYPE
  // A plug-in that took this extension loads the streams in place of Read.
  const char* PluginExt = nullptr;
  bool CountsPages = false; // the loads return Pages (-1 when re-issued in a worker thread)
  bool ByContent = true;    // LoadFromStream loads it when detection names it
  // Loads that are operations of their own, which the dispatch calls in place of Read.
  void (*OwnFileLoad)(TVavevOdIO&, const std::string&) = nullptr;
  void (*OwnStreamLoad)(TVavevOdIO&, TStream*) = nullptr;

  // ---- Saves (none without Write) ----
  void (*Write)(TSaveCall&) = nullptr;
  int32_t Prepare = prepUnchanged; // the pixel formats the writer takes (SaveImage)
  int32_t StreamPrepare = -1;      // the stream forms' when they differ
  TFileForm FileSave = ffGuarded;
  // The file form hands the name to this codec, which writes the file itself.
  void (*WriteFile)(const std::string&, TIEBitmap*, TIOParamsVals&, TProgressRec&) = nullptr;
  // The header a stream save writes with StreamHeaders, and whether it is completed after the
  // writer failed.
  const char* StreamHeader = nullptr;
  bool HeaderWhenAborted = true;
  bool RefuseEmpty = false; // an image without pixels is not written: Aborting
  // LastErrorText of a failed save whose writer gave no reason; nullptr: FailureText's words,
  // which name the format.
  const char* SaveFailure = "The image could not be written";
  bool SaveByType = true; // SaveToStream and SaveToFileFormat reach the saves
  // The extensions SaveToFile writes the format for, where they differ from Extensions.
  const char* SaveExts = nullptr;

  // ---- Both ----
  bool IgnoreEmptyName = false; // the file forms do nothing for an empty name

  std::string SaveWords() const
  {
    return SaveFailure != nullptr ? SaveFailure : FailureText(Format.FileType, true);
  }
};

// The rows, in the registry's order (AVI and BMPRAW, which the registry does not list, last). A
// lambda here is one call of the format's codec (with the steps around it that only this format
// takes); reading a row tells all that is special about its format.
//
// Detection by content runs the rows' Probes by their numbers, the order it has always had (tens
// apart, so a new test takes a free number). The first test that answers names the format, so
// the order matters where one format's bytes can pass another's test:
// - the icons (100, 110) before TGA (120): TGA has no signature, only plausible header fields,
//   and an icon directory can pass for them;
// - JPEG's marker search (140, FF D8 FF anywhere in the first 100 bytes) after the tests of
//   formats whose files may hold JPEG data near their start (a TIFF's JPEG strips, the data
//   after a stream header);
// - TIFF (80) before camera RAW (220): most camera files are TIFF structures; they are TIFF by
//   content and camera RAW by their extension (FindFileFormat). TIFF's test leaves DNG to RAW;
// - camera RAW, the broadest test (it parses many cameras' structures), last: after the
//   registry's own tests (plug-ins, kIERegistryProbesOrder).
// The I/O component's stream headers ("JFIF" 10, "PCX2" 30, "PCX" 40, "TIFF" 70) and the exact
// signatures (GIF 20, BMP 50) open the chain; PCX's own two bytes (60) follow them.
constinit const TVavevOdIO::TFormatGlue TVavevOdIO::FormatRows[] = {
    {.Format = {.FileType = ioTIFF,
                .Name = "TIFF Bitmap",
                .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
                .DialogPage = PreviewSet(ppTIFF),
                .RegistryRead = IEReadTIFFWithAlpha,
                .RegistryWrite = IEWriteTIFF,
                .Probes = {{70, TiffHeaderProbe}, {80, TiffProbe}},
                .TypeDetails = TiffDetails,
                .GraphicClass = &TIETIFFImage::StaticClass,
                .SaveFilter = {3, "TIFF Bitmap (TIF)|*.tif"}},
     // After a header the offsets count from the stream's start, as the writer stores them.
     .Read =
         [](TLoadCall& c) {
           TIFFReadStream(c.Image, c.Stream, c.Pages, &c.Params, c.Progress, /*ParamsOnly=*/false, c.Mask,
                          /*RelativeOffsets=*/!c.AfterHeader, /*NoAlpha=*/false, /*Thumbnail=*/false,
                          &c.Error);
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
     .RefuseEmpty = true, // the writer would make an unreadable file of it
     .SaveExts = "TIF;TIFF;FAX;G3F;G3N"},
    {.Format = {.FileType = ioGIF,
                .Name = "CompuServe Bitmap",
                .Extensions = "GIF",
                .DialogPage = PreviewSet(ppGIF),
                .RegistryRead = GifRead,
                .RegistryWrite = WriteGIFStream,
                .Probes = {{20, IsGIFStream}},
                .TypeDetails = GifDetails,
                .GraphicClass = &TIEGIFImage::StaticClass,
                .SaveFilter = {2, "CompuServe Bitmap (GIF)|*.gif"}},
     // A load reads a frame as a player shows it, composed on the frames before it.
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.LoadFromFileGIF(name); },
     .OwnStreamLoad = [](TVavevOdIO& io, TStream* s) { io.LoadFromStreamGIF(s); },
     .Write = [](TSaveCall& c) { WriteGIFStream(c.Stream, c.Image, c.Params, c.Progress); },
     .WriteFile = WriteGIF,
     .SaveFailure = nullptr},
    {.Format = {.FileType = ioJPEG,
                .Name = "JPEG Bitmap",
                .Extensions = "JPG;JPEG;JPE;JIF",
                .DialogPage = PreviewSet(ppJPEG),
                .RegistryRead = JpegRead,
                .RegistryWrite = WriteJPegStream,
                .Probes = {{10, JfifHeaderProbe}, {140, JpegProbe}},
                .TypeDetails = JpegDetails,
                .GraphicClass = &TIEJpegImage::StaticClass,
                .SaveFilter = {1, "JPEG Bitmap (JPG)|*.jpg"}},
     .Read = [](TLoadCall& c) { JpegRead(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .ReadHeader = JfifHeader,
     .Write =
         [](TSaveCall& c) {
           // The APP13 and APP1 markers first take what IPTC_Info and the EXIF fields hold now.
           c.IO.RefreshJpegMarkers();
           WriteJPegStream(c.Stream, c.Image, c.Params, c.Progress);
         },
     .Prepare = prepTo24,
     .StreamHeader = "JFIF"},
    {.Format = {.FileType = ioPCX,
                .Name = "PaintBrush",
                .Extensions = "PCX",
                .DialogPage = PreviewSet(ppPCX),
                .RegistryRead = PcxRead,
                .RegistryWrite = WritePcxStream,
                .Probes = {{30, Pcx2HeaderProbe}, {40, IsOldPCXStreamHeader}, {60, IsPCXStream}},
                .TypeDetails = PcxDetails,
                .GraphicClass = &TIEPCXImage::StaticClass,
                .SaveFilter = {4, "PaintBrush (PCX)|*.pcx"}},
     // The codec reads at most the header's length, else the rest of the stream.
     .Read =
         [](TLoadCall& c) {
           const int64_t length = c.AfterHeader ? c.HeaderLength : c.Stream->Size() - c.Stream->Position();
           ReadPcxStream(c.Stream, c.Image, c.Params, length, c.Progress, /*Preview=*/false);
         },
     .FileLoad = ffDelegating,
     .ReadHeader = PcxHeader,
     .Write = [](TSaveCall& c) { WritePcxStream(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .StreamHeader = "PCX2",
     .HeaderWhenAborted = false},
    {.Format = {.FileType = ioBMP,
                .Name = "Windows Bitmap",
                .Extensions = "BMP;DIB;RLE",
                .DialogPage = PreviewSet(ppBMP),
                .RegistryRead = IEReadBMPWithAlpha,
                .RegistryWrite = BMPWriteStream,
                .Probes = {{50, IsBMPStream}},
                .TypeDetails = BmpDetails,
                .GraphicClass = &TIEBMPImage::StaticClass,
                .GraphicExtensions = "DIB;RLE",
                .SaveFilter = {6, "Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp"}},
     .Read =
         [](TLoadCall& c) { IEReadBMPWithAlpha(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .FileLoad = ffDelegating,
     .Write = [](TSaveCall& c) { BMPWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileSave = ffDelegating},
    {.Format = {.FileType = ioICO,
                .Name = "Windows Icon",
                .Extensions = "ICO",
                .RegistryRead = IcoRead,
                .RegistryWrite = IcoWrite,
                .Probes = {{100, ICOTryStream}}},
     .Read =
         [](TLoadCall& c) {
           ICOReadStream(c.Stream, c.Image, c.Params, /*Preview=*/false, c.Progress, c.Mask,
                         /*IgnoreAlpha=*/false);
         },
     .ViewDPI = vdFileForm,
     .Write = [](TSaveCall& c) { IcoWrite(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24},
    {.Format = {.FileType = ioCUR,
                .Name = "Windows Cursor",
                .Extensions = "CUR",
                .RegistryRead = CurRead,
                .Probes = {{110, CURTryStream}}},
     .Read =
         [](TLoadCall& c) {
           CURReadStream(c.Stream, c.Image, c.Params, /*Preview=*/false, c.Progress, c.Mask,
                         /*IgnoreAlpha=*/false);
         },
     .ViewDPI = vdFileForm},
    {.Format = {.FileType = ioPNG,
                .Name = "Portable Network Graphics",
                .Extensions = "PNG",
                .DialogPage = PreviewSet(ppPNG),
                .RegistryRead = ReadPNGStream,
                .RegistryWrite = IEWritePNGWithAlpha,
                .Probes = {{90, PngProbe}},
                .TypeDetails = PngDetails,
                .GraphicClass = &TIEPNGImage::StaticClass,
                .SaveFilter = {5, "Portable Network Graphics (PNG)|*.png"}},
     .Read = [](TLoadCall& c) { ReadPNGStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     // PNG_BACKGROUND and the component's background follow each other: a file load starts
     // from the background, and every load hands the record's value back to it.
     .BeforeFileLoad = [](TVavevOdIO& io) { io.FParams->PNG_BACKGROUND = TColor2TRGB(io.GetReBackground()); },
     .AfterLoad = [](TVavevOdIO& io) { io.SetReBackground(TRGB2TColor(io.FParams->PNG_BACKGROUND)); },
     .Write = [](TSaveCall& c) { IEWritePNGWithAlpha(c.Stream, c.Image, c.Params, c.Progress); }},
    // Drawn at their own size with transparency; no stream form, and the registry's reader is
    // the unavailable marker.
    {.Format = {.FileType = ioWMF,
                .Name = "Windows Metafile",
                .Extensions = "WMF",
                .RegistryRead = IEUnavailableRead,
                .Probes = {{190, IEWMFTryStream}}},
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }},
    {.Format = {.FileType = ioEMF,
                .Name = "Enhanced Windows Metafile",
                .Extensions = "EMF",
                .RegistryRead = IEUnavailableRead,
                .Probes = {{200, IEEMFTryStream}}},
     .OwnFileLoad = [](TVavevOdIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }},
    {.Format = {.FileType = ioTGA,
                .Name = "Targa Bitmap",
                .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
                .DialogPage = PreviewSet(ppTGA),
                .RegistryRead = TgaRead,
                .RegistryWrite = TgaWrite,
                .Probes = {{120, TryTGA}},
                .TypeDetails = TgaDetails,
                .GraphicClass = &TIETGAImage::StaticClass,
                .SaveFilter = {7, "Targa Bitmap (TGA)|*.tga"}},
     .Read =
         [](TLoadCall& c) {
           ReadTGAStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false, c.Mask,
                         /*IgnoreAlpha=*/false);
         },
     .ViewDPI = vdFileForm,
     .Write = [](TSaveCall& c) { TgaWrite(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .SaveExts = "TGA;TARGA;VDA;ICB;VST;WIN"},
    {.Format = {.FileType = ioPXM,
                .Name = "Portable Pixmap, GrayMap, BitMap",
                .Extensions = "PXM;PPM;PGM;PBM;PNM",
                .RegistryRead = PXMReadStream,
                .RegistryWrite = PXMWriteStream,
                .Probes = {{130, TryPXM}},
                .GraphicClass = &TIEPXMImage::StaticClass,
                .SaveFilter = {8, "Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm"
                                  "|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm"}},
     .Read = [](TLoadCall& c) { PXMReadStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .ViewDPI = vdNever,
     .Write = [](TSaveCall& c) { PXMWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     // A 48-bit image keeps 16 bits a sample in a file, and is written at 8 into a stream.
     .Prepare = prepTo24Keep48,
     .StreamPrepare = prepTo24},
    {.Format = {.FileType = ioWBMP,
                .Name = "Wireless Bitmap",
                .Extensions = "WBMP",
                .RegistryRead = WBMPReadStream,
                .RegistryWrite = WbmpWrite},
     .Read = [](TLoadCall& c) { WBMPReadStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .Resolution = resCheckOnly,
     .ByContent = false, // no content probe names it
     .Write = [](TSaveCall& c) { WBMPWriteStream(c.Stream, c.Image, c.Progress); },
     .Prepare = prepTo24},
    {.Format = {.FileType = ioJP2,
                .Name = "JPEG2000",
                .Extensions = "JP2;JPX;JPF",
                .DialogPage = PreviewSet(ppJ2000),
                .RegistryRead = J2KReadStream,
                .RegistryWrite = Jp2Write,
                .Probes = {{150, J2KTryStreamJP2}},
                .TypeDetails = J2000Details,
                .GraphicClass = &TIEJP2Image::StaticClass,
                .SaveFilter = {9, "JPEG2000 (JP2)|*.jp2"}},
     .Read = [](TLoadCall& c) { J2KReadStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .Write = [](TSaveCall& c) { Jp2Write(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24},
    {.Format = {.FileType = ioJ2K,
                .Name = "JPEG2000 Code Stream",
                .Extensions = "J2K;JPC;J2C",
                .DialogPage = PreviewSet(ppJ2000),
                .RegistryRead = J2KReadStream,
                .RegistryWrite = J2kWrite,
                .Probes = {{160, J2KTryStreamJ2K}},
                .TypeDetails = J2000Details,
                .GraphicClass = &TIEJ2KImage::StaticClass,
                .SaveFilter = {10, "JPEG2000 Code Stream (J2K)|*.j2k"}},
     .Read = [](TLoadCall& c) { J2KReadStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .Write = [](TSaveCall& c) { J2kWrite(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24},
    {.Format = {.FileType = ioPS,
                .Name = "PostScript Level 2",
                .Extensions = "PS;EPS",
                .RegistryWrite = IEPostScriptSaveOneStep},
     .Write = [](TSaveCall& c) { IEPostScriptSaveOneStep(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .FileSave = ffDelegating,
     .SaveFailure = "The document could not be written"},
    {.Format =
         {.FileType = ioPDF, .Name = "Adobe PDF", .Extensions = "PDF", .RegistryWrite = IEPDFSaveOneStep},
     .Write = [](TSaveCall& c) { IEPDFSaveOneStep(c.Stream, c.Image, c.Params, c.Progress); },
     .Prepare = prepTo24,
     .FileSave = ffDelegating,
     .SaveFailure = "The document could not be written"},
    // The registry's writer is the unavailable marker: pages go in through the DCX operations.
    {.Format = {.FileType = ioDCX,
                .Name = "Multipage PCX",
                .Extensions = "DCX",
                .RegistryRead = IEDCXReadStream,
                .RegistryWrite = IEUnavailableWrite,
                .Probes = {{180, IEDCXTryStream}},
                .SaveFilter = {11, "Multipage PCX (DCX)|*.dcx"}},
     .Read =
         [](TLoadCall& c) { IEDCXReadStream(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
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
     .SaveFailure = nullptr},
    {.Format = {.FileType = ioRAW,
                .Name = "Camera RAW",
                .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR",
                .RegistryRead = RawRead,
                .Probes = {{220, IERAWTryStream}},
                .TypeDetails = RawDetails},
     .Read = [](TLoadCall& c) { RawRead(c.Stream, c.Image, c.Params, c.Progress, /*Preview=*/false); },
     .FileLoad = ffDelegating,
     .PluginExt = "RAW"},
    // AVI files load through operations of their own (LoadFromFileAVI, the media files); the row
    // names them by content.
    {.Format = {.FileType = ioAVI, .Probes = {{170, IsAVIStream}}}},
    // Headerless pixels laid out as the BMPRAW_ fields say, which ResetInfo leaves alone.
    {.Format = {.FileType = ioBMPRAW},
     .Read = [](TLoadCall& c) { IERealRAWLoadStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileLoad = ffDelegating,
     .Resolution = resNone,
     .ByContent = false, // no content probe names it
     .Write = [](TSaveCall& c) { IERealRAWWriteStream(c.Stream, c.Image, c.Params, c.Progress); },
     .FileSave = ffDelegating,
     .SaveByType = false,
     .IgnoreEmptyName = true},
};

const TVavevOdIO::TFormatGlue* TVavevOdIO::FindGlue(int32_t FileType)
{
  for (const TFormatGlue& f : FormatRows) {
    if (f.Format.FileType == FileType) return &f;
  }
  return nullptr;
}

// ---- The registry's public adapters (ieformats.h) ----

void IEReadBMPWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                        bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  // A .dib file may be the bare bitmap (info header first) the clipboard holds.
  BMPReadStream(Stream, Bitmap, /*BlockDim=*/0, Params, Progress, Preview,
                /*MissingFileHead=*/IEBMPIsBareDIB(Stream), alpha, /*IgnoreAlpha=*/false);
  TakeAlpha(Bitmap, alpha, Progress);
}

void IEReadTIFFWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                         bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  int32_t pages = 0;
  TIFFReadStream(Bitmap, Stream, pages, &Params, Progress, /*ParamsOnly=*/Preview, alpha,
                 /*RelativeOffsets=*/true,
                 /*NoAlpha=*/Preview, /*Thumbnail=*/false);
  TakeAlpha(Bitmap, alpha, Progress);
}

// PNG carries its transparency in the image's alpha channel, handed to the writer as a mask.
void IEWritePNGWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  WritePNGStream(Stream, Bitmap, Params, Progress, AlphaMask(Bitmap).get());
}

// A TIFF written at the stream position stands on its own (offsets from its first byte).
void IEWriteTIFF(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  if (Stream->Position() == 0) {
    TIFFWriteStream(Stream, false, Bitmap, Params, Progress);
    return;
  }
  TMemoryStream m;
  TIFFWriteStream(&m, false, Bitmap, Params, Progress);
  Stream->WriteBuffer(m.Memory(), m.Size());
}

// ---- The registry's built-in rows ----

// The rows' public part, for the registry and the tables derived from the rows (TVavevOdIO's
// rows are private to it and to this).
struct TIEBuiltinRows
{
  static std::vector<const TIEBuiltinFormat*> Formats()
  {
    std::vector<const TIEBuiltinFormat*> formats;
    for (const TVavevOdIO::TFormatGlue& f : TVavevOdIO::FormatRows)
      formats.push_back(&f.Format);
    return formats;
  }
};

const std::vector<const TIEBuiltinFormat*>& IEBuiltinFormats()
{
  static const std::vector<const TIEBuiltinFormat*> formats = TIEBuiltinRows::Formats();
  return formats;
}

const TIEBuiltinFormat* IEBuiltinFormatOf(int32_t FileType)
{
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->FileType == FileType) return f;
  }
  return nullptr;
}

void IERegisterBuiltinFormats()
{
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->Name == nullptr) continue;
    TIEFileFormatInfo info;
    info.FileType = f->FileType;
    info.FullName = f->Name;
    info.Extensions = f->Extensions;
    info.InternalFormat = true;
    info.DialogPage = f->DialogPage;
    info.ReadFunction = f->RegistryRead;
    info.WriteFunction = f->RegistryWrite;
    info.TryFunction = BuiltinTry;
    IEFileFormatAdd(info);
  }
}

TIEReadImageStream IEBuiltinReader(int32_t FileType)
{
  const TIEBuiltinFormat* f = IEBuiltinFormatOf(FileType);
  return f != nullptr && f->RegistryRead != nullptr ? f->RegistryRead : IEUnavailableRead;
}

TIEWriteImageStream IEBuiltinWriter(int32_t FileType)
{
  const TIEBuiltinFormat* f = IEBuiltinFormatOf(FileType);
  return f != nullptr && f->RegistryWrite != nullptr ? f->RegistryWrite : IEUnavailableWrite;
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
  Finished(
      [&] {
        Aborting = true;
        if (!MakeConsistentBitmap({})) return;
        FParams->ResetInfo();
        if (F.BeforeFileLoad != nullptr) F.BeforeFileLoad(*this);
        TFileStream f(FileName, fmOpenRead);
        Aborting = false;
        result = ReadBody(F, &f, &FileName, false);
      },
      FailureText(FileType, false));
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
  Finished(
      [&] {
        Aborting = false;
        if (!MakeConsistentBitmap({})) return;
        FParams->ResetInfo();
        result = ReadBody(F, Stream, nullptr, Headers);
      },
      FailureText(FileType, false));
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
  } else if (!c.Error.empty()) {
    FLastErrorText = c.Error; // a picture kept partly: loaded, and why it is not whole
  }
  if (mask && !Aborting && mask->Width() == FIEBitmap->GetWidth() &&
      mask->Height() == FIEBitmap->GetHeight()) {
    FIEBitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
    FIEBitmap->GetAlphaChannel()->SyncFull();
  }
  if (F.Resolution != resNone) CheckDPI();
  if (span.Found) Stream->SetPosition(span.End); // whatever the codec read ahead
  FParams->FILENAME = FileName != nullptr ? *FileName : std::string();
  FParams->FILETYPE = F.Format.FileType;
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
  Finished(
      [&] {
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
      },
      Failed);
}

void TVavevOdIO::ImageStreamSave(TStream* Stream, int32_t Prepare, const TImageWrite& Write,
                                 const std::string& Failed)
{
  Finished(
      [&] {
        Aborting = false;
        if (!MakeConsistentBitmap({})) {
          Aborting = true;
          return;
        }
        std::unique_ptr<TIEBitmap> copy;
        TIEBitmap* image = SaveImage(Prepare, copy);
        TProgressRec progress = MakeProgress();
        Write(Stream, image, progress);
      },
      Failed);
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
    WriteFileSafely(
        FileName, [&](TStream* f) { SyncSave(FileType, f, false); }, true);
  } else if (F.WriteFile != nullptr) { // the codec makes the file itself
    Finished(
        [&] {
          Aborting = true;
          if (!MakeConsistentBitmap({})) return;
          std::unique_ptr<TIEBitmap> copy;
          TIEBitmap* image = SaveImage(F.Prepare, copy);
          Aborting = false;
          TProgressRec progress = MakeProgress();
          F.WriteFile(FileName, image, *FParams, progress);
          if (!Aborting) FParams->FILENAME = FileName;
        },
        F.SaveWords());
  } else {
    ImageFileSave(
        FileName, F.Prepare,
        [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
          WriteBody(F, f, image, progress, false);
        },
        F.SaveWords());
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
  ImageStreamSave(
      Stream, F.StreamPrepare >= 0 ? F.StreamPrepare : F.Prepare,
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
    if (f.Write == nullptr) continue;
    for (const std::string& ext : SplitText(f.SaveExts != nullptr ? f.SaveExts : f.Format.Extensions, ';'))
      if (SameText(ext, std::string(name))) return f.Format.FileType;
  }
  return ioUnknown;
}

// ---- The operations of each format ----

void TVavevOdIO::LoadFromFileJpeg(const std::string& FileName)
{
  LoadFile(ioJPEG, FileName);
}
void TVavevOdIO::LoadFromStreamJpeg(TStream* Stream)
{
  LoadStream(ioJPEG, Stream);
}
void TVavevOdIO::SaveToFileJpeg(const std::string& FileName)
{
  SaveFile(ioJPEG, FileName);
}
void TVavevOdIO::SaveToStreamJpeg(TStream* Stream)
{
  SaveStream(ioJPEG, Stream);
}

void TVavevOdIO::LoadFromFileBMP(const std::string& FileName)
{
  LoadFile(ioBMP, FileName);
}
void TVavevOdIO::LoadFromStreamBMP(TStream* Stream)
{
  LoadStream(ioBMP, Stream);
}
void TVavevOdIO::SyncLoadFromStreamBMP(TStream* Stream)
{
  SyncLoad(ioBMP, Stream, false);
}
void TVavevOdIO::SaveToFileBMP(const std::string& FileName)
{
  SaveFile(ioBMP, FileName);
}
void TVavevOdIO::SaveToStreamBMP(TStream* Stream)
{
  SaveStream(ioBMP, Stream);
}
void TVavevOdIO::SyncSaveToStreamBMP(TStream* Stream)
{
  SyncSave(ioBMP, Stream, false);
}

void TVavevOdIO::LoadFromFilePNG(const std::string& FileName)
{
  LoadFile(ioPNG, FileName);
}
void TVavevOdIO::LoadFromStreamPNG(TStream* Stream)
{
  LoadStream(ioPNG, Stream);
}
void TVavevOdIO::SaveToFilePNG(const std::string& FileName)
{
  SaveFile(ioPNG, FileName);
}
void TVavevOdIO::SaveToStreamPNG(TStream* Stream)
{
  SaveStream(ioPNG, Stream);
}

void TVavevOdIO::SaveToFileGIF(const std::string& FileName)
{
  SaveFile(ioGIF, FileName);
}
void TVavevOdIO::SaveToStreamGIF(TStream* Stream)
{
  SaveStream(ioGIF, Stream);
}

int32_t TVavevOdIO::LoadFromFileTIFF(const std::string& FileName)
{
  return LoadFile(ioTIFF, FileName);
}
int32_t TVavevOdIO::LoadFromStreamTIFF(TStream* Stream)
{
  return LoadStream(ioTIFF, Stream);
}
int32_t TVavevOdIO::SyncLoadFromStreamTIFF(TStream* Stream, bool Headers)
{
  return SyncLoad(ioTIFF, Stream, Headers);
}
void TVavevOdIO::SaveToFileTIFF(const std::string& FileName)
{
  SaveFile(ioTIFF, FileName);
}
void TVavevOdIO::SaveToStreamTIFF(TStream* Stream)
{
  SaveStream(ioTIFF, Stream);
}

void TVavevOdIO::LoadFromFilePCX(const std::string& FileName)
{
  LoadFile(ioPCX, FileName);
}
void TVavevOdIO::LoadFromStreamPCX(TStream* Stream)
{
  LoadStream(ioPCX, Stream);
}
void TVavevOdIO::SyncLoadFromStreamPCX(TStream* Stream, bool Headers)
{
  SyncLoad(ioPCX, Stream, Headers);
}
void TVavevOdIO::SaveToFilePCX(const std::string& FileName)
{
  SaveFile(ioPCX, FileName);
}
void TVavevOdIO::SaveToStreamPCX(TStream* Stream)
{
  SaveStream(ioPCX, Stream);
}

void TVavevOdIO::LoadFromFileDCX(const std::string& FileName)
{
  LoadFile(ioDCX, FileName);
}
void TVavevOdIO::LoadFromStreamDCX(TStream* Stream)
{
  LoadStream(ioDCX, Stream);
}
void TVavevOdIO::SyncLoadFromStreamDCX(TStream* Stream)
{
  SyncLoad(ioDCX, Stream, false);
}
void TVavevOdIO::SaveToFileDCX(const std::string& FileName)
{
  SaveFile(ioDCX, FileName);
}
void TVavevOdIO::SaveToStreamDCX(TStream* Stream)
{
  SaveStream(ioDCX, Stream);
}
void TVavevOdIO::SyncSaveToStreamDCX(TStream* Stream)
{
  SyncSave(ioDCX, Stream, false);
}

void TVavevOdIO::LoadFromFileTGA(const std::string& FileName)
{
  LoadFile(ioTGA, FileName);
}
void TVavevOdIO::LoadFromStreamTGA(TStream* Stream)
{
  LoadStream(ioTGA, Stream);
}
void TVavevOdIO::SaveToFileTGA(const std::string& FileName)
{
  SaveFile(ioTGA, FileName);
}
void TVavevOdIO::SaveToStreamTGA(TStream* Stream)
{
  SaveStream(ioTGA, Stream);
}

void TVavevOdIO::LoadFromFileICO(const std::string& FileName)
{
  LoadFile(ioICO, FileName);
}
void TVavevOdIO::LoadFromStreamICO(TStream* Stream)
{
  LoadStream(ioICO, Stream);
}
void TVavevOdIO::SaveToFileICO(const std::string& FileName)
{
  SaveFile(ioICO, FileName);
}
void TVavevOdIO::SaveToStreamICO(TStream* Stream)
{
  SaveStream(ioICO, Stream);
}
void TVavevOdIO::LoadFromFileCUR(const std::string& FileName)
{
  LoadFile(ioCUR, FileName);
}
void TVavevOdIO::LoadFromStreamCUR(TStream* Stream)
{
  LoadStream(ioCUR, Stream);
}

void TVavevOdIO::LoadFromFilePXM(const std::string& FileName)
{
  LoadFile(ioPXM, FileName);
}
void TVavevOdIO::LoadFromStreamPXM(TStream* Stream)
{
  LoadStream(ioPXM, Stream);
}
void TVavevOdIO::SaveToFilePXM(const std::string& FileName)
{
  SaveFile(ioPXM, FileName);
}
void TVavevOdIO::SaveToStreamPXM(TStream* Stream)
{
  SaveStream(ioPXM, Stream);
}

void TVavevOdIO::LoadFromFileWBMP(const std::string& FileName)
{
  LoadFile(ioWBMP, FileName);
}
void TVavevOdIO::LoadFromStreamWBMP(TStream* Stream)
{
  LoadStream(ioWBMP, Stream);
}
void TVavevOdIO::SaveToFileWBMP(const std::string& FileName)
{
  SaveFile(ioWBMP, FileName);
}
void TVavevOdIO::SaveToStreamWBMP(TStream* Stream)
{
  SaveStream(ioWBMP, Stream);
}

void TVavevOdIO::LoadFromFileJP2(const std::string& FileName)
{
  LoadFile(ioJP2, FileName);
}
void TVavevOdIO::LoadFromStreamJP2(TStream* Stream)
{
  LoadStream(ioJP2, Stream);
}
void TVavevOdIO::LoadFromFileJ2K(const std::string& FileName)
{
  LoadFile(ioJ2K, FileName);
}
void TVavevOdIO::LoadFromStreamJ2K(TStream* Stream)
{
  LoadStream(ioJ2K, Stream);
}
// Both kinds read either kind; FileType is the one the record then names.
void TVavevOdIO::SyncLoadFromStreamJ2000(TStream* Stream, int32_t FileType)
{
  SyncLoad(FileType == ioJ2K ? ioJ2K : ioJP2, Stream, false);
}
void TVavevOdIO::SaveToFileJP2(const std::string& FileName)
{
  SaveFile(ioJP2, FileName);
}
void TVavevOdIO::SaveToStreamJP2(TStream* Stream)
{
  SaveStream(ioJP2, Stream);
}
void TVavevOdIO::SaveToFileJ2K(const std::string& FileName)
{
  SaveFile(ioJ2K, FileName);
}
void TVavevOdIO::SaveToStreamJ2K(TStream* Stream)
{
  SaveStream(ioJ2K, Stream);
}

void TVavevOdIO::LoadFromFileRAW(const std::string& FileName)
{
  LoadFile(ioRAW, FileName);
}
void TVavevOdIO::LoadFromStreamRAW(TStream* Stream)
{
  LoadStream(ioRAW, Stream);
}
void TVavevOdIO::SyncLoadFromStreamRAW(TStream* Stream)
{
  SyncLoad(ioRAW, Stream, false);
}

void TVavevOdIO::LoadFromFileBMPRAW(const std::string& FileName)
{
  LoadFile(ioBMPRAW, FileName);
}
void TVavevOdIO::LoadFromStreamBMPRAW(TStream* Stream)
{
  LoadStream(ioBMPRAW, Stream);
}
void TVavevOdIO::SyncLoadFromStreamBMPRAW(TStream* Stream)
{
  SyncLoad(ioBMPRAW, Stream, false);
}
void TVavevOdIO::SaveToFileBMPRAW(const std::string& FileName)
{
  SaveFile(ioBMPRAW, FileName);
}
void TVavevOdIO::SaveToStreamBMPRAW(TStream* Stream)
{
  SaveStream(ioBMPRAW, Stream);
}
void TVavevOdIO::SyncSaveToStreamBMPRAW(TStream* Stream)
{
  SyncSave(ioBMPRAW, Stream, false);
}

void TVavevOdIO::SaveToFilePS(const std::string& FileName)
{
  SaveFile(ioPS, FileName);
}
void TVavevOdIO::SaveToStreamPS(TStream* Stream)
{
  SaveStream(ioPS, Stream);
}
void TVavevOdIO::SyncSaveToStreamPS(TStream* Stream)
{
  SyncSave(ioPS, Stream, false);
}
void TVavevOdIO::SaveToFilePDF(const std::string& FileName)
{
  SaveFile(ioPDF, FileName);
}
void TVavevOdIO::SaveToStreamPDF(TStream* Stream)
{
  SaveStream(ioPDF, Stream);
}
void TVavevOdIO::SyncSaveToStreamPDF(TStream* Stream)
{
  SyncSave(ioPDF, Stream, false);
}
