// The format registry, its lookups, and the I/O unit's start-up and shut-down.
#include "imaging/io/ieformats.h"

#include "imaging/core/iemask.h"

#include <algorithm>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/giflzw.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pngimage.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiflzw.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

std::vector<std::unique_ptr<TIEFileFormatInfo>> iegFileFormats;

void IEUnavailableRead(TStream*, TIEBitmap*, TIOParamsVals& Params, TProgressRec& Progress, bool)
{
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

// Built-in rows answer false: their content tests are the fixed probes of FindStreamFormat.
static bool BuiltinTry(TStream*, int32_t) { return false; }


// The codecs of the built-in formats, one line each as they arrive. A format without a line is
// known to the registry but reads and writes through the unavailable markers.
struct TIEBuiltinCodec
{
  int32_t FileType;
  TIEReadImageStream Read;
  TIEWriteImageStream Write;
};
static void JpegRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  ReadJPegStream(Stream, nullptr, Bitmap, Params, Progress, Preview, false, true, false, true);
}

void IEReadBMPWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                        bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  BMPReadStream(Stream, Bitmap, 0, Params, Progress, Preview, false, alpha, false);
  if (alpha && !Progress.Aborted() && alpha->Width() == Bitmap->GetWidth() &&
      alpha->Height() == Bitmap->GetHeight()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

// The raster formats in the registry's shape: the alpha a reader hands back becomes the image's
// alpha channel, a writer gets the image's alpha channel as a mask.
static void TakeAlpha(TIEBitmap* Bitmap, std::unique_ptr<TIEMask>& Alpha, TProgressRec& Progress)
{
  if (Alpha && !Progress.Aborted() && Alpha->Width() == Bitmap->GetWidth() && Alpha->Height() == Bitmap->GetHeight()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(Alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}
static void PcxRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  ReadPcxStream(Stream, Bitmap, Params, Stream->Size() - Stream->Position(), Progress, Preview);
}
static void TgaRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  ReadTGAStream(Stream, Bitmap, Params, Progress, Preview, alpha, false);
  TakeAlpha(Bitmap, alpha, Progress);
}
static void TgaWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::unique_ptr<TIEMask> mask;
  if (Bitmap->GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    Bitmap->GetAlphaChannel()->CopyToTIEMask(mask.get());
  }
  WriteTGAStream(Stream, Bitmap, Params, Progress, mask.get());
}
static void IcoRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  ICOReadStream(Stream, Bitmap, Params, Preview, Progress, alpha, false);
  TakeAlpha(Bitmap, alpha, Progress);
}
static void CurRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  CURReadStream(Stream, Bitmap, Params, Preview, Progress, alpha, false);
  TakeAlpha(Bitmap, alpha, Progress);
}
static void IcoWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::vector<TIOICOSize> sizes;
  std::vector<int32_t> bits;
  for (int i = 0; i < 16 && Params.ICO_Sizes[i].Width > 0; i++) {
    sizes.push_back(Params.ICO_Sizes[i]);
    bits.push_back(Params.ICO_BitCount[i]);
  }
  ICOWriteStream(Stream, Bitmap, Params, Progress, sizes, bits);
}
static void WbmpWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress)
{
  WBMPWriteStream(Stream, Bitmap, Progress);
}
void IEReadTIFFWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                         bool Preview)
{
  std::unique_ptr<TIEMask> alpha;
  int32_t pages = 0;
  TIFFReadStream(Bitmap, Stream, pages, &Params, Progress, Preview, alpha, true, Preview, false);
  if (alpha && !Progress.Aborted() && alpha->Width() == Bitmap->GetWidth() &&
      alpha->Height() == Bitmap->GetHeight()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

// A parameters-only read gives no mask; a load gives the transparent pixels as alpha.
static void GifRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  std::unique_ptr<TIEMask> mask;
  int32_t frames = 0;
  ReadGIFStream(Stream, Bitmap, frames, Params, Progress, Preview, mask, Preview);
  if (mask && !Progress.Aborted()) {
    Bitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

// PNG carries its transparency in the image's alpha channel, handed to the writer as a mask.
void IEWritePNGWithAlpha(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::unique_ptr<TIEMask> mask;
  if (Bitmap->GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    Bitmap->GetAlphaChannel()->CopyToTIEMask(mask.get());
  }
  WritePNGStream(Stream, Bitmap, Params, Progress, mask.get());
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

static void RawRead(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  IEReadCameraRAWStream(Stream, Bitmap, Params, Preview, Progress);
}
static void Jp2Write(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  J2KWriteStream(Stream, Bitmap, Params, Progress, IEJ2K_FORMAT_JP2);
}
static void J2kWrite(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  J2KWriteStream(Stream, Bitmap, Params, Progress, IEJ2K_FORMAT_J2K);
}

static const std::vector<TIEBuiltinCodec>& BuiltinCodecs()
{
  static const std::vector<TIEBuiltinCodec> codecs = {
      {ioJPEG, JpegRead, WriteJPegStream},
      {ioBMP, IEReadBMPWithAlpha, BMPWriteStream},
      {ioPNG, ReadPNGStream, IEWritePNGWithAlpha},
      {ioPCX, PcxRead, WritePcxStream},
      {ioDCX, IEDCXReadStream, nullptr},
      {ioTGA, TgaRead, TgaWrite},
      {ioICO, IcoRead, IcoWrite},
      {ioCUR, CurRead, nullptr},
      {ioPXM, PXMReadStream, PXMWriteStream},
      {ioWBMP, WBMPReadStream, WbmpWrite},
      {ioPS, nullptr, IEPostScriptSaveOneStep},
      {ioPDF, nullptr, IEPDFSaveOneStep},
      {ioGIF, GifRead, WriteGIFStream},
      {ioTIFF, IEReadTIFFWithAlpha, IEWriteTIFF},
      {ioJP2, J2KReadStream, Jp2Write},
      {ioJ2K, J2KReadStream, J2kWrite},
      {ioRAW, RawRead, nullptr},
  };
  return codecs;
}

TIEReadImageStream IEBuiltinReader(int32_t FileType)
{
  for (const TIEBuiltinCodec& c : BuiltinCodecs()) {
    if (c.FileType == FileType && c.Read != nullptr) {
      return c.Read;
    }
  }
  return IEUnavailableRead;
}

TIEWriteImageStream IEBuiltinWriter(int32_t FileType)
{
  for (const TIEBuiltinCodec& c : BuiltinCodecs()) {
    if (c.FileType == FileType && c.Write != nullptr) {
      return c.Write;
    }
  }
  return IEUnavailableWrite;
}

// The built-in table, in registration order.
static void RegisterBuiltinFormats()
{
  struct Row
  {
    int32_t Id;
    const char* Name;
    const char* Ext;
    bool R, W;
    TPreviewParams Page;
  };
  static const Row rows[] = {
      {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, PreviewSet(ppTIFF)},
      {ioGIF, "CompuServe Bitmap", "GIF", true, true, PreviewSet(ppGIF)},
      {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, PreviewSet(ppJPEG)},
      {ioPCX, "PaintBrush", "PCX", true, true, PreviewSet(ppPCX)},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, PreviewSet(ppBMP)},
      {ioICO, "Windows Icon", "ICO", true, true, 0},
      {ioCUR, "Windows Cursor", "CUR", true, false, 0},
      {ioPNG, "Portable Network Graphics", "PNG", true, true, PreviewSet(ppPNG)},
      {ioWMF, "Windows Metafile", "WMF", true, false, 0},
      {ioEMF, "Enhanced Windows Metafile", "EMF", true, false, 0},
      {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, PreviewSet(ppTGA)},
      {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
      {ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0},
      {ioJP2, "JPEG2000", "JP2", true, true, PreviewSet(ppJ2000)},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, PreviewSet(ppJ2000)},
      {ioPS, "PostScript Level 2", "PS;EPS", false, true, 0},
      {ioPDF, "Adobe PDF", "PDF", false, true, 0},
      {ioDCX, "Multipage PCX", "DCX", true, true, 0},
      {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true, false, 0},
  };
  for (const Row& r : rows) {
    TIEFileFormatInfo info;
    info.FileType = r.Id;
    info.FullName = r.Name;
    info.Extensions = r.Ext;
    info.InternalFormat = true;
    info.DialogPage = r.Page;
    info.ReadFunction = r.R ? IEBuiltinReader(r.Id) : nullptr;
    info.WriteFunction = r.W ? IEBuiltinWriter(r.Id) : nullptr;
    info.TryFunction = BuiltinTry;
    IEFileFormatAdd(info);
  }
}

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

// The extensions of a row, split at ";" (empty items kept, so counting stops at the first).
static std::vector<std::string> SplitExtensions(const std::string& List)
{
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= List.size()) {
    const size_t semi = List.find(';', start);
    const size_t end = semi == std::string::npos ? List.size() : semi;
    out.push_back(List.substr(start, end - start));
    if (semi == std::string::npos) {
      break;
    }
    start = semi + 1;
  }
  return out;
}

TIEFileFormatInfo* IEFileFormatGetInfo2(std::string Ext)
{
  IEEnsureInitialized(); // the registry is there before the first component
  Ext = LowerCase(Ext);
  if (!Ext.empty() && Ext[0] == '.') {
    Ext.erase(0, 1);
  }
  if (Ext.empty()) {
    return nullptr;
  }
  for (auto& f : iegFileFormats) {
    for (const std::string& e : SplitExtensions(f->Extensions)) {
      if (LowerCase(e) == Ext) {
        return f.get();
      }
    }
  }
  return nullptr;
}

std::string IEFileFormatGetExt(int32_t FileType, int32_t Index)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo(FileType);
  if (f == nullptr || Index < 0) {
    return "";
  }
  const std::vector<std::string> ext = SplitExtensions(f->Extensions);
  return static_cast<size_t>(Index) < ext.size() ? ext[Index] : "";
}

int32_t IEFileFormatGetExtCount(int32_t FileType)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo(FileType);
  if (f == nullptr) {
    return 0;
  }
  int32_t n = 0;
  for (const std::string& e : SplitExtensions(f->Extensions)) {
    if (e.empty()) {
      break;
    }
    n++;
  }
  return n;
}

void IEFileFormatAdd(const TIEFileFormatInfo& Info)
{
  IEEnsureInitialized(); // the registry is there before the first component
  auto copy = std::make_unique<TIEFileFormatInfo>(Info);
  copy->FullName = copy->FullName.substr(0, 80);
  copy->Extensions = copy->Extensions.substr(0, 80);
  iegFileFormats.push_back(std::move(copy));
}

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
    f->ReadFunction = DefGIF_LZWDECOMPFUNC != nullptr ? IEBuiltinReader(ioGIF) : nullptr;
    f->WriteFunction = DefGIF_LZWCOMPFUNC != nullptr ? IEBuiltinWriter(ioGIF) : nullptr;
  }
}

std::string IEExtractFileExtLower(const std::string& FileName)
{
  const size_t cut = FileName.find_last_of("./\\:");
  if (cut == std::string::npos || FileName[cut] != '.') {
    return "";
  }
  return LowerCase(FileName.substr(cut));
}

bool IsKnownFormat(const std::string& FileName)
{
  const TIEFileFormatInfo* f = IEFileFormatGetInfo2(IEExtractFileExtLower(FileName));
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
  iegFileFormats.clear();
  RegisterBuiltinFormats();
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
