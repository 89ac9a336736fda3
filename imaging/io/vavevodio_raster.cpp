// The component's operations of the raster formats beyond JPEG and BMP: PCX and DCX, TGA, icons
// and cursors, PBM/PGM/PPM, WBMP and headerless pixel buffers, and the free functions over
// multi-image files (DCX pages, icon images).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/bmpraw.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/tga.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- Shared shapes ----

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

// The codec on an open stream: the working image loses its alpha first and takes the mask the
// codec hands back as its alpha channel.
void TVavevOdIO::RasterLoad(TStream* Stream, int32_t FileType, const TRasterRead& Codec)
{
  TProgressRec progress = MakeProgress();
  FIEBitmap->RemoveAlphaChannel();
  std::unique_ptr<TIEMask> mask;
  Codec(Stream, progress, mask);
  if (mask && !Aborting && mask->Width() == FIEBitmap->GetWidth() && mask->Height() == FIEBitmap->GetHeight()) {
    FIEBitmap->GetAlphaChannel()->CopyFromTIEMask(mask.get());
    FIEBitmap->GetAlphaChannel()->SyncFull();
  }
  FParams->FILETYPE = FileType;
}

void TVavevOdIO::RasterFileLoad(const std::string& FileName, int32_t FileType, bool ViewDPI, const TRasterRead& Codec)
{
  Finished([&] {
    Aborting = true;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    TFileStream f(FileName, fmOpenRead);
    Aborting = false;
    RasterLoad(&f, FileType, Codec);
    CheckDPI();
    FParams->FILENAME = FileName;
    if (FileType == ioWBMP) {
      Update();  // no resolution steps for WBMP
    } else {
      ReadDone(ViewDPI);
    }
  }, FailureText(FileType, false));
}

void TVavevOdIO::RasterStreamLoad(TStream* Stream, int32_t FileType, const TRasterRead& Codec)
{
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    RasterLoad(Stream, FileType, Codec);
    CheckDPI();
    FParams->FILENAME.clear();
    if (FileType == ioWBMP) {
      Update();  // no resolution steps for WBMP
    } else {
      ReadDone(false);
    }
  }, FailureText(FileType, false));
}

void TVavevOdIO::ImageFileSave(const std::string& FileName, int32_t Prepare, const TImageWrite& Write)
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
  }, "The image could not be written");
}

void TVavevOdIO::ImageStreamSave(TStream* Stream, int32_t Prepare, const TImageWrite& Write)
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
  }, "The image could not be written");
}

// The raster writers take the image's alpha channel as a mask of its own.
static std::unique_ptr<TIEMask> AlphaMask(TIEBitmap* Image)
{
  std::unique_ptr<TIEMask> mask;
  if (Image->GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    Image->GetAlphaChannel()->CopyToTIEMask(mask.get());
  }
  return mask;
}

void TVavevOdIO::RasterFileSave(const std::string& FileName, int32_t Prepare, const TRasterWrite& Codec)
{
  ImageFileSave(FileName, Prepare, [&](TStream* f, TIEBitmap* image, TProgressRec& progress) {
    Codec(f, image, progress, AlphaMask(image).get());
  });
}

void TVavevOdIO::RasterStreamSave(TStream* Stream, int32_t Prepare, const TRasterWrite& Codec)
{
  ImageStreamSave(Stream, Prepare, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    Codec(s, image, progress, AlphaMask(image).get());
  });
}

// ---- PCX ----

void TVavevOdIO::SyncLoadFromStreamPCX(TStream* Stream, bool Headers)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    const int64_t p = Stream->Position();
    int64_t length = Stream->Size();
    bool pcx2 = false;
    if (Headers) {
      uint8_t h[IEStreamHeaderSize] = {};
      const int64_t got = Stream->Read(h, IEStreamHeaderSize);
      if (got < 4 || std::memcmp(h, "PCX", 3) != 0) {
        Aborting = true;
        return;
      }
      pcx2 = got == IEStreamHeaderSize && std::memcmp(h, "PCX2", 5) == 0;
      if (pcx2) {
        length = int64_t(uint32_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24));
        if (p + IEStreamHeaderSize + length > Stream->Size()) {
          Aborting = true;  // the header announces more than the stream holds
          return;
        }
      } else {
        Stream->SetPosition(p + 4);
      }
    }
    if (!pcx2) length = Stream->Size() - Stream->Position();
    RasterLoad(Stream, ioPCX, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
      ReadPcxStream(s, FIEBitmap, *FParams, length, pr, false);
    });
    if (pcx2) Stream->SetPosition(p + IEStreamHeaderSize + length);
    CheckDPI();
    FParams->FILENAME.clear();
    ReadDone(true);
  }, FailureText(ioPCX, false));
}

void TVavevOdIO::LoadFromStreamPCX(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamPCX(Stream); })) return;
  SyncLoadFromStreamPCX(Stream, StreamHeaders);
}

void TVavevOdIO::LoadFromFilePCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFilePCX(FileName); })) return;
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamPCX(&f, false);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::SaveToFilePCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFilePCX(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    WritePcxStream(s, b, *FParams, pr);
  });
}

void TVavevOdIO::SaveToStreamPCX(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamPCX(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    const int64_t p = StreamHeaders ? IEBeginStreamHeader(s) : 0;
    WritePcxStream(s, b, *FParams, pr);
    if (StreamHeaders && !Aborting) IEEndStreamHeader(s, p, "PCX2");
  });
}

// ---- DCX ----

void TVavevOdIO::SyncLoadFromStreamDCX(TStream* Stream)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    RasterLoad(Stream, ioDCX, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
      IEDCXReadStream(s, FIEBitmap, *FParams, pr, false);
    });
    CheckDPI();
    FParams->FILENAME.clear();
    ReadDone(true);
  }, FailureText(ioDCX, false));
}

void TVavevOdIO::LoadFromStreamDCX(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamDCX(Stream); })) return;
  SyncLoadFromStreamDCX(Stream);
}

void TVavevOdIO::LoadFromFileDCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileDCX(FileName); })) return;
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamDCX(&f);
  FParams->FILENAME = FileName;
}

// Writes a new one-page DCX: the stream is emptied whatever it held, and the page goes first
// whatever DCX_IMAGEINDEX says (a new file has no other place for it).
void TVavevOdIO::SyncSaveToStreamDCX(TStream* Stream)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
      Aborting = true;
      return;
    }
    TProgressRec progress = MakeProgress();
    Stream->SetPosition(0);
    Stream->SetSize(0);
    const int32_t index = FParams->DCX_IMAGEINDEX;
    FParams->DCX_IMAGEINDEX = 0;
    IEDCXInsertStream(Stream, FIEBitmap, *FParams, progress);
    FParams->DCX_IMAGEINDEX = index;
  }, FailureText(ioDCX, true));
}

void TVavevOdIO::SaveToStreamDCX(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamDCX(Stream); })) return;
  SyncSaveToStreamDCX(Stream);
}

void TVavevOdIO::SaveToFileDCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileDCX(FileName); })) return;
  RefuseFromOwnProgressEvent();
  Aborting = true;
  WriteFileSafely(FileName, [&](TStream* f) { SyncSaveToStreamDCX(f); }, true);
}

void TVavevOdIO::InsertToFileDCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { InsertToFileDCX(FileName); })) return;
  Finished([&] {
    Aborting = true;
    TMemoryStream m;
    {
      TFileStream f(FileName, fmOpenRead);
      m.CopyFrom(&f, 0);
    }
    if (!MakeConsistentBitmap({})) return;
    Aborting = false;
    TProgressRec progress = MakeProgress();
    IEDCXInsertStream(&m, FIEBitmap, *FParams, progress);
    if (Aborting) return;
    m.SetPosition(0);
    WriteFileSafely(FileName, [&](TStream* f) { f->CopyFrom(&m, 0); });
  }, FailureText(ioDCX, true));
}

// The whole file rewritten through memory and put in place only when all went well.
void DeleteDCXIm(const std::string& FileName, int32_t Index)
{
  TMemoryStream m;
  {
    TFileStream f(FileName, fmOpenRead);
    m.CopyFrom(&f, 0);
  }
  m.SetPosition(0);
  IEDCXDeleteStream(&m, Index);
  TReplacingFileStream out(FileName);
  m.SetPosition(0);
  out.CopyFrom(&m, 0);
  out.Commit();
}

int32_t EnumDCXIm(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return IEDCXCountStream(&f);
}

// ---- TGA ----

void TVavevOdIO::LoadFromFileTGA(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileTGA(FileName); })) return;
  RasterFileLoad(FileName, ioTGA, true, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    ReadTGAStream(s, FIEBitmap, *FParams, pr, false, mask, false);
  });
}

void TVavevOdIO::LoadFromStreamTGA(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamTGA(Stream); })) return;
  RasterStreamLoad(Stream, ioTGA, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    ReadTGAStream(s, FIEBitmap, *FParams, pr, false, mask, false);
  });
}

void TVavevOdIO::SaveToFileTGA(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileTGA(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask* mask) {
    WriteTGAStream(s, b, *FParams, pr, mask);
  });
}

void TVavevOdIO::SaveToStreamTGA(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamTGA(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask* mask) {
    WriteTGAStream(s, b, *FParams, pr, mask);
  });
}

// ---- ICO, CUR ----

void TVavevOdIO::LoadFromFileICO(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileICO(FileName); })) return;
  RasterFileLoad(FileName, ioICO, true, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    ICOReadStream(s, FIEBitmap, *FParams, false, pr, mask, false);
  });
}

void TVavevOdIO::LoadFromStreamICO(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamICO(Stream); })) return;
  RasterStreamLoad(Stream, ioICO, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    ICOReadStream(s, FIEBitmap, *FParams, false, pr, mask, false);
  });
}

void TVavevOdIO::LoadFromFileCUR(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileCUR(FileName); })) return;
  RasterFileLoad(FileName, ioCUR, true, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    CURReadStream(s, FIEBitmap, *FParams, false, pr, mask, false);
  });
}

void TVavevOdIO::LoadFromStreamCUR(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamCUR(Stream); })) return;
  RasterStreamLoad(Stream, ioCUR, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>& mask) {
    CURReadStream(s, FIEBitmap, *FParams, false, pr, mask, false);
  });
}

void TVavevOdIO::SaveToFileICO(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileICO(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    IEBuiltinWriter(ioICO)(s, b, *FParams, pr);
  });
}

void TVavevOdIO::SaveToStreamICO(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamICO(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    IEBuiltinWriter(ioICO)(s, b, *FParams, pr);
  });
}

int32_t EnumICOIm(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return _EnumICOImStream(&f);
}

// ---- PBM, PGM, PPM, WBMP ----

void TVavevOdIO::LoadFromFilePXM(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFilePXM(FileName); })) return;
  RasterFileLoad(FileName, ioPXM, false, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
    PXMReadStream(s, FIEBitmap, *FParams, pr, false);
  });
}

void TVavevOdIO::LoadFromStreamPXM(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamPXM(Stream); })) return;
  RasterStreamLoad(Stream, ioPXM, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
    PXMReadStream(s, FIEBitmap, *FParams, pr, false);
  });
}

void TVavevOdIO::SaveToFilePXM(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFilePXM(FileName); })) return;
  RasterFileSave(FileName, prepTo24Keep48, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    PXMWriteStream(s, b, *FParams, pr);
  });
}

void TVavevOdIO::SaveToStreamPXM(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamPXM(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) {
    PXMWriteStream(s, b, *FParams, pr);
  });
}

void TVavevOdIO::LoadFromFileWBMP(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileWBMP(FileName); })) return;
  RasterFileLoad(FileName, ioWBMP, false, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
    WBMPReadStream(s, FIEBitmap, *FParams, pr, false);
  });
}

void TVavevOdIO::LoadFromStreamWBMP(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamWBMP(Stream); })) return;
  RasterStreamLoad(Stream, ioWBMP, [&](TStream* s, TProgressRec& pr, std::unique_ptr<TIEMask>&) {
    WBMPReadStream(s, FIEBitmap, *FParams, pr, false);
  });
}

void TVavevOdIO::SaveToFileWBMP(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileWBMP(FileName); })) return;
  RasterFileSave(FileName, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) { WBMPWriteStream(s, b, pr); });
}

void TVavevOdIO::SaveToStreamWBMP(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamWBMP(Stream); })) return;
  RasterStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* b, TProgressRec& pr, TIEMask*) { WBMPWriteStream(s, b, pr); });
}

// ---- Raw pixel buffers ----

void TVavevOdIO::SyncLoadFromStreamBMPRAW(TStream* Stream)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    TProgressRec progress = MakeProgress();
    FIEBitmap->RemoveAlphaChannel();
    IERealRAWLoadStream(Stream, FIEBitmap, *FParams, progress);
    FParams->FILENAME.clear();
    FParams->FILETYPE = ioBMPRAW;
    Update();
  }, FailureText(ioBMPRAW, false));
}

void TVavevOdIO::LoadFromStreamBMPRAW(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStreamBMPRAW(Stream); })) return;
  SyncLoadFromStreamBMPRAW(Stream);
}

void TVavevOdIO::LoadFromFileBMPRAW(const std::string& FileName)
{
  const TKeep op(this);
  if (FileName.empty()) return;
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileBMPRAW(FileName); })) return;
  TFileStream f(FileName, fmOpenRead);
  SyncLoadFromStreamBMPRAW(&f);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::SyncSaveToStreamBMPRAW(TStream* Stream)
{
  const TKeep op(this);
  ImageStreamSave(Stream, prepUnchanged, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    IERealRAWWriteStream(s, image, *FParams, progress);
  });
}

void TVavevOdIO::SaveToStreamBMPRAW(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamBMPRAW(Stream); })) return;
  SyncSaveToStreamBMPRAW(Stream);
}

void TVavevOdIO::SaveToFileBMPRAW(const std::string& FileName)
{
  const TKeep op(this);
  if (FileName.empty()) return;
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFileBMPRAW(FileName); })) return;
  RefuseFromOwnProgressEvent();
  Aborting = true;
  WriteFileSafely(FileName, [&](TStream* f) { SyncSaveToStreamBMPRAW(f); }, true);
}

// ---- Metafiles ----

// The size a metafile is drawn at: as given, one side from the other by the picture's aspect,
// or its own; the longer side kept to 16000. Its own size is only what the file claims: drawn at
// it, 100 bytes naming a frame of 16000 x 16000 took 1.8 GB (two drawings, the image and its
// alpha), so that size is scaled down, the aspect kept, to MaxOwnPixels.
static bool MetafileSize(int32_t Width, int32_t Height, int OwnW, int OwnH, int64_t MaxOwnPixels, int& W, int& H)
{
  if (OwnW <= 0 || OwnH <= 0) return false;
  if (Width > 0 && Height > 0) {
    W = Width, H = Height;
  } else if (Width < 0 && Height > 0) {
    H = Height, W = int(int64_t(Height) * OwnW / OwnH);
  } else if (Height < 0 && Width > 0) {
    W = Width, H = int(int64_t(Width) * OwnH / OwnW);
  } else {
    W = OwnW, H = OwnH;
    if (int64_t(W) * H > MaxOwnPixels) {
      const double f = std::sqrt(double(MaxOwnPixels) / (double(W) * H));
      W = std::max(1, int(W * f)), H = std::max(1, int(H * f));
    }
  }
  if (W > 16000 || H > 16000) {
    if (H > W) {
      W = int(int64_t(W) * 16000 / H), H = 16000;
    } else {
      H = int(int64_t(H) * 16000 / W), W = 16000;
    }
  }
  return W > 0 && H > 0;
}

// The most pixels a metafile is drawn at when no size is asked: about ten bytes each are held at
// once (the drawing, the image, the alpha drawing and channel), at most 2048 bytes per file byte,
// and at least 2^21 pixels (their two drawings and copies take about 0.1 s). A page at 96 dpi
// (A4: 794 x 1123, A3: 1123 x 1587) is below that floor.
static int64_t MetafileOwnPixels(int64_t FileBytes)
{
  return std::max<int64_t>(int64_t(1) << 21, FileBytes * 2048 / 10);
}

// A 24-bit DIB of the picture drawn over Fill.
static void DrawMetafile(const TIEMetafile& M, TIEDibbitmap& Dib, int W, int H, TColor Fill)
{
  Dib.AllocateBits(W, H, 24);
  HBRUSH brush = CreateSolidBrush(Fill & 0xFFFFFF);
  FillRect(Dib.Handle(), TRect{0, 0, W, H}, brush);
  DeleteObject(brush);
  IEPlayMetafile(M, Dib.Handle(), W, H);
}

void TVavevOdIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha)
{
  const TKeep op(this);
  if (RunAsync(ieImportMetaFile, [=, this]() { ImportMetafile(FileName, Width, Height, WithAlpha); })) return;
  Finished([&] {
    Aborting = false;
    if (Width == 0 || Height == 0) return;
    if (!MakeConsistentBitmap({})) return;
    FParams->ResetInfo();
    TIEMetafile meta;
    int64_t fileBytes = 0;
    {
      TFileStream f(FileName, fmOpenRead);
      fileBytes = f.Size();
      std::string error;
      if (!IELoadMetafile(&f, meta, error)) {
        Aborting = true;
        NoteFailure(error, {});
        return;
      }
    }
    int w = 0, h = 0;
    if (!MetafileSize(Width, Height, meta.Width, meta.Height, MetafileOwnPixels(fileBytes), w, h)) {
      Aborting = true;
      NoteFailure(FormatMsg("Metafile: a picture of %d x %d is too large for a file of %lld bytes", meta.Width,
                            meta.Height, static_cast<long long>(fileBytes)),
                  {});
      return;
    }
    FParams->FILENAME = FileName;
    FParams->FILETYPE = meta.Enhanced ? ioEMF : ioWMF;
    FParams->BITSPERSAMPLE = 8;
    FParams->SAMPLESPERPIXEL = 3;
    FParams->WIDTH = w;
    FParams->HEIGHT = h;
    FParams->SetDpiX(gDefaultDPIX);
    FParams->SetDpiY(gDefaultDPIY);
    FParams->FreeColorMap();
    if (FAttachedVavevOd != nullptr && !IsInsideAsyncThreads()) FAttachedVavevOd->SetDPI(FParams->DPIX, FParams->DPIY);
    {
      TIEDibbitmap dib;
      DrawMetafile(meta, dib, w, h, GetReBackground());
      FIEBitmap->CopyFromTDibBitmap(&dib);
    }
    FIEBitmap->RemoveAlphaChannel();
    if (WithAlpha) {
      // What the picture did not paint keeps the key colour red 3, green 2, blue 1.
      const TRGB key = CreateRGB(3, 2, 1);
      TIEDibbitmap dib;
      DrawMetafile(meta, dib, w, h, TColor(0x010203));
      TIEBitmap* alpha = FIEBitmap->GetAlphaChannel();
      for (int y = 0; y < h; y++) {
        const TRGB* px = static_cast<const TRGB*>(dib.GetScanLine(y));
        auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
        for (int x = 0; x < w; x++) a[x] = px[x] == key ? 0 : 255;
      }
      alpha->SyncFull();
    }
    Update();
  }, "The metafile could not be read");
}
