// The component's operations on whole multi-image files of the raster formats (a page added to
// a DCX file; the free functions that delete and count DCX pages and count icon images) and the
// metafile import. The raster formats' loads and saves are rows of vavevodio_formats.cpp.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieview.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- DCX ----

void TVavevOdIO::InsertToFileDCX(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { InsertToFileDCX(FileName); })) return;
  Finished(
      [&] {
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
      },
      FailureText(ioDCX, true));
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

// ---- ICO ----

int32_t EnumICOIm(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return _EnumICOImStream(&f);
}

// ---- Metafiles ----

// The size a metafile is drawn at: as given, one side from the other by the picture's aspect,
// or its own; the longer side kept to 16000. Its own size is only what the file claims: drawn at
// it, 100 bytes naming a frame of 16000 x 16000 took 1.8 GB (two drawings, the image and its
// alpha), so that size is scaled down, the aspect kept, to MaxOwnPixels.
static bool MetafileSize(int32_t Width, int32_t Height, int OwnW, int OwnH, int64_t MaxOwnPixels, int& W,
                         int& H)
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
  Finished(
      [&] {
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
          NoteFailure(FormatMsg("Metafile: a picture of %d x %d is too large for a file of %lld bytes",
                                meta.Width, meta.Height, static_cast<long long>(fileBytes)),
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
        if (FAttachedVavevOd != nullptr && !IsInsideAsyncThreads())
          FAttachedVavevOd->SetDPI(FParams->DPIX, FParams->DPIY);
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
            for (int x = 0; x < w; x++)
              a[x] = px[x] == key ? 0 : 255;
          }
          alpha->SyncFull();
        }
        Update();
      },
      "The metafile could not be read");
}
