// Multi-frame files into the view, frame by frame, and the view's images out as one document.
// GIF frames are read in one pass over the file and composed on a canvas as a player shows
// them (every disposal method); TIFF, icon and DCX pages are read by index from the stream's
// start, each format's reader skipping to its page through the file's own directory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <sys/stat.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifcanvas.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/iegifio.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/controlevents.h"

namespace {

// What a frame costs: two-colour frames as they are, any other at 24 bits (as the view's store
// keeps it), and an alpha channel at 8.
int64_t FrameBytes(TIEBitmap* Bitmap)
{
  const int64_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  int64_t n = Bitmap->GetPixelFormat() == ie1g ? int64_t(Bitmap->GetRowLen()) * h : w * h * 3;
  if (Bitmap->GetHasAlphaChannel()) n += w * h;
  return n;
}

// Trunc(i x 100 / n) without a division by zero.
int32_t Percent(int64_t i, int64_t n)
{
  return n > 0 ? static_cast<int32_t>(i * 100 / n) : 0;
}

// The mask a reader gave becomes the bitmap's alpha channel.
void ApplyMask(TIEBitmap* Bitmap, std::unique_ptr<TIEMask>& Mask)
{
  if (!Mask) return;
  Bitmap->GetAlphaChannel()->CopyFromTIEMask(Mask.get());
  Bitmap->GetAlphaChannel()->SetFull(false);
  Mask.reset();
}

// The bitmap AutoAdjustDPI asks for in place of Bitmap (Bitmap itself when nothing changes).
std::unique_ptr<TIEBitmap> AdjustedDPI(std::unique_ptr<TIEBitmap> Bitmap, TIOParamsVals& Params,
                                       bool Filtered)
{
  TIEBitmap* adjusted = IEAdjustDPI(Bitmap.get(), Params, Filtered);
  if (adjusted && adjusted != Bitmap.get()) return std::unique_ptr<TIEBitmap>(adjusted);
  return Bitmap;
}

} // namespace

int64_t IEMIOFrameBudget(int64_t SourceBytes)
{
  constexpr int64_t kFloor = int64_t(64) << 20, kRatio = 2048;
  return std::max(kFloor, kRatio * std::clamp<int64_t>(SourceBytes, 0, INT64_MAX / kRatio));
}

int64_t IEMIOEntryBudget(int64_t SourceBytes)
{
  constexpr int64_t kFloor = int64_t(16) << 20, kRatio = 64;
  return std::max(kFloor, kRatio * std::clamp<int64_t>(SourceBytes, 0, INT64_MAX / kRatio));
}

bool TVavevOdMIO::ChargeEntry(int64_t& Budget, int64_t Pos)
{
  if (IEMIOEntryBytes > Budget) {
    Fail("Frame " + std::to_string(Pos) +
         " would take the images' records past what a source of this size can hold");
    return false;
  }
  Budget -= IEMIOEntryBytes;
  return true;
}

bool TVavevOdMIO::ChargeFrame(int64_t& Budget, int64_t Bytes, int64_t Pos, int64_t Passing)
{
  if (Bytes > Budget || Passing > Budget - Bytes) {
    Fail("Frame " + std::to_string(Pos) + " would take the frames past what a source of this size can hold");
    return false;
  }
  Budget -= Bytes;
  return true;
}

bool TVavevOdMIO::StoreFrame(TVavevOdMView* View, int Pos, TIEBitmap* Bitmap, int Delay, int64_t& Budget,
                             bool Charged)
{
  if (!Aborted && (Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0))
    Fail("Frame " + std::to_string(Pos) + " has no pixels");
  // The view copies the frame: the decoded one is still there beside the copy.
  if (!Aborted && !Charged) ChargeFrame(Budget, FrameBytes(Bitmap), Pos, FrameBytes(Bitmap));
  if (Aborted) {
    if (FLastErrorText.empty()) FLastErrorText = "A frame could not be read";
    // A handler that freed the view aborted the load: nothing of the view is touched then.
    if (FView == View) View->DeleteImage(Pos);
    return false;
  }
  View->SetIEBitmapEx(Pos, Bitmap);
  View->SetImageDelayTime(Pos, Delay);
  return true;
}

TIOParamsVals* TVavevOdMIO::InsertFrame(TVavevOdMView* View, int Pos)
{
  const int before = View->GetImageCount();
  const uint64_t last = View->LastSerial();
  const auto life = ControlLife(View);
  // When the load cannot go on, the entry made for the frame (the first one made since: a
  // handler's own come after it) goes again if it is still empty and the view is still there.
  auto dropFramesEntry = [&] {
    if (life.expired()) return;
    int mine = -1;
    for (int i = 0; i < View->GetImageCount(); ++i) {
      const uint64_t serial = View->ImageInfo(i)->Serial;
      if (serial > last && (mine < 0 || serial < View->ImageInfo(mine)->Serial)) mine = i;
    }
    if (const TIEImageInfo* info = View->ImageInfo(mine);
        info && !info->StoreImage && info->FileName.empty() && info->ID < 0)
      View->DeleteImage(mine);
  };
  try {
    View->InsertImageEx(Pos);
  } catch (...) {
    // A handler of the view's change events raised.
    dropFramesEntry();
    throw;
  }
  if (life.expired()) {
    // A handler of the view's change events freed it (the component heard of it).
    Fail("The view was freed during the load");
    return nullptr;
  }
  if (FView != View) {
    Fail("The component was detached from its view during the load");
    dropFramesEntry();
    return nullptr;
  }
  // A handler of the view's change events may have changed the list again meanwhile (moved the
  // frame's entry away too: the image now at Pos is another one, which the frame must not fill).
  TIOParamsVals* record = GetParams(Pos);
  const TIEImageInfo* entry = View->ImageInfo(Pos);
  if (View->GetImageCount() != before + 1 || !record || GetParamsCount() != View->GetImageCount() || !entry ||
      entry->Serial != last + 1) {
    Fail("The view's list changed during the load");
    dropFramesEntry();
    return nullptr;
  }
  return record;
}

namespace {
// The least page Index of a TIFF, icon or DCX takes decoded, from its header read aside; -1 when
// the header cannot be read (its failures are the decoding's to report).
int64_t PageLeastBytes(TStream* Stream, int32_t FileType, int32_t Index, TTIFFPages& Chain)
{
  TIOParamsVals head(nullptr);
  head.SetImageIndex(Index);
  std::atomic<bool> failed{false};
  TProgressRec quiet;
  quiet.Aborting = &failed;
  TIEBitmap none;
  std::unique_ptr<TIEMask> mask;
  const int64_t at = Stream->Position();
  if (FileType == ioTIFF) {
    int32_t pages = 0;
    TIFFReadStream(&none, Stream, pages, &head, quiet, true, mask, false, false, false, nullptr, &Chain);
  } else if (FileType == ioICO) {
    ICOReadStream(Stream, &none, head, true, quiet, mask, false);
  } else {
    IEDCXReadStream(Stream, &none, head, quiet, true);
  }
  Stream->SetPosition(at);
  if (failed) return -1;
  return IELeastDecodedBytes(head.WIDTH, head.HEIGHT, head.BITSPERSAMPLE, head.SAMPLESPERPIXEL);
}
} // namespace

bool TVavevOdMIO::PageFits(TStream* Stream, TFrameFormat Format, int32_t Index, TTIFFPages& Chain,
                           int64_t Budget)
{
  const int32_t type = Format == mfTIFF ? ioTIFF : Format == mfICO ? ioICO : ioDCX;
  const int64_t least = PageLeastBytes(Stream, type, Index, Chain);
  // The least of what the page will be charged, decoded and then copied into the view.
  return least < 0 || ChargeFrame(Budget, 0, Index, least > INT64_MAX / 2 ? INT64_MAX : 2 * least);
}

TIEMIOFileBudget::TIEMIOFileBudget(const std::string& FileName)
    : FFileName(FileName), FLeft(IEMIOFrameBudget(0)), FChain(std::make_unique<TTIFFPages>())
{
  struct stat st
  {
  };
  if (::stat(FileName.c_str(), &st) == 0) FLeft = IEMIOFrameBudget(st.st_size);
}

TIEMIOFileBudget::~TIEMIOFileBudget() = default;

bool TIEMIOFileBudget::FrameFits(int32_t FileType, int32_t Index)
{
  if (std::binary_search(FCharged.begin(), FCharged.end(), Index)) return true;
  int64_t least = -1;
  try {
    TFileStream f(FFileName, fmOpenRead);
    if (FileType == ioTIFF || FileType == ioICO || FileType == ioDCX) {
      least = PageLeastBytes(&f, FileType, Index, *FChain);
      // The pages of the file share what the reader lets pages make without data of their own,
      // as the pages of one load do: the page is charged there before it is decoded.
      if (FileType == ioTIFF && least >= 0 && 2 * least <= FLeft) {
        f.SetPosition(0);
        if (!TIFFAdmitPage(&f, Index, *FChain)) return false;
      }
    } else if (FileType == ioGIF) {
      // Every frame is shown composed on the logical screen.
      uint8_t h[10];
      if (f.Read(h, 10) == 10) least = IELeastDecodedBytes(IEGet16LE(h + 6), IEGet16LE(h + 8), 8, 3);
    }
  } catch (const Exception&) {
    return true; // the load reports what is wrong with the file
  }
  return least < 0 || 2 * least <= FLeft;
}

bool TIEMIOFileBudget::Charge(int32_t Index, TIEBitmap* Decoded)
{
  const auto at = std::lower_bound(FCharged.begin(), FCharged.end(), Index);
  if (at != FCharged.end() && *at == Index) return true;
  const int64_t bytes = FrameBytes(Decoded);
  if (bytes > FLeft || bytes > FLeft - bytes) return false;
  FLeft -= bytes;
  FCharged.insert(at, Index);
  return true;
}

void TVavevOdMIO::LoadFrames(TStream* Stream, TFrameFormat Format)
{
  TVavevOdMView* view = MView();
  if (!view) return;
  FLastErrorText.clear();
  view->LockPaint();
  Aborted = false;
  try {
    const int64_t start = Stream->Position();
    int64_t budget = IEMIOFrameBudget(Stream->Size() - start);
    int64_t entries = IEMIOEntryBudget(Stream->Size() - start);
    if (Format == mfGIF) {
      LoadGIFFrames(Stream, view, budget, entries);
    } else {
      int32_t count = Format == mfICO   ? _EnumICOImStream(Stream)
                      : Format == mfDCX ? IEDCXCountStream(Stream)
                                        : _EnumTIFFImStream(Stream);
      Stream->SetPosition(start);
      if (count <= 0 && Format != mfDCX)
        Fail(std::string("The stream holds no ") + (Format == mfICO ? "icon" : "TIFF") + " image");
      const int32_t fileType = Format == mfICO ? ioICO : Format == mfDCX ? ioDCX : ioTIFF;
      int pos = InsertPosition();
      TTIFFPages chain; // the directory chain walked once for all pages
      for (int32_t i = 0; i < count && !Aborted; ++i) {
        Stream->SetPosition(start);
        if (!ChargeEntry(entries, i) || !PageFits(Stream, Format, i, chain, budget)) break;
        TIOParamsVals* record = InsertFrame(view, pos);
        if (!record) break;
        TIOParamsVals& params = *record;
        auto bitmap = std::make_unique<TIEBitmap>();
        std::unique_ptr<TIEMask> mask;
        TProgressRec progress = CodecProgress();
        Stream->SetPosition(start);
        params.SetImageIndex(i);
        if (Format == mfTIFF) {
          int32_t pages = 0;
          std::string why;
          TIFFReadStream(bitmap.get(), Stream, pages, &params, progress, false, mask, false, false, false,
                         &why, &chain);
          if (Aborted && !why.empty()) FLastErrorText = "TIFF page " + std::to_string(i) + ": " + why;
        } else if (Format == mfICO) {
          ICOReadStream(Stream, bitmap.get(), params, false, progress, mask, false);
        } else {
          IEDCXReadStream(Stream, bitmap.get(), params, progress, false);
        }
        if (!Aborted) {
          ApplyMask(bitmap.get(), mask);
          if (Format != mfICO) {
            CheckDPI(params);
            // The squared picture may be many times the page: it, the page and the view's copy
            // of it must fit before it is made.
            int32_t aw = 0, ah = 0;
            if (AutoAdjustDPI && IEAdjustDPISize(bitmap.get(), params, FilteredAdjustDPI, aw, ah) &&
                ChargeFrame(budget, 0, i, FrameBytes(bitmap.get()) + 2 * 4 * int64_t(aw) * ah))
              bitmap = AdjustedDPI(std::move(bitmap), params, FilteredAdjustDPI);
          }
        }
        params.SetImageIndex(pos);
        params.FILETYPE = fileType;
        params.FILENAME.clear();
        if (!StoreFrame(view, pos, bitmap.get(), 100, budget) || FView != view) break;
        Progress(Percent(i, count));
        ++pos;
      }
    }
    Update();
  } catch (...) {
    if (FView == view) view->UnLockPaint();
    DoFinishWork();
    throw;
  }
  // The component follows its view to the end: a view a handler freed is not touched.
  if (FView == view) view->UnLockPaint();
  DoFinishWork();
}

void TVavevOdMIO::LoadGIFFrames(TStream* Stream, TVavevOdMView* View, int64_t& Budget, int64_t& Entries)
{
  TIEGIFFrameReader reader(Stream);
  const int32_t count = reader.FrameCount();
  if (!reader.IsGIF() || count == 0) {
    Fail(reader.IsGIF() ? "The GIF holds no frame" : "The stream holds no GIF");
    return;
  }
  TIEGIFCanvas canvas;
  int pos = InsertPosition();
  int delay = 100; // a frame without a delay of its own keeps the one before
  for (int32_t i = 0; i < count && !Aborted; ++i) {
    // A composed frame costs the canvas's growth and the view's copy of the whole canvas, 24 bits
    // and alpha each; a lone frame, shown as it is, the view's copy of it. Both are charged before
    // the frame is decoded and the canvas grown, and the decoded frame on its way (indexes,
    // colours, mask and alpha) must fit beside them.
    int32_t fw = 0, fh = 0;
    const bool charged = reader.PeekFrameSize(fw, fh);
    auto composedBytes = [&](int32_t W, int32_t H) {
      if (count == 1) return 4 * int64_t(W) * H;
      int cw = 0, ch = 0;
      canvas.SizeAfter(W, H, reader.ScreenWidth(), reader.ScreenHeight(), cw, ch);
      return 4 * (int64_t(cw) * ch - canvas.Pixels()) + 4 * int64_t(cw) * ch;
    };
    if (!ChargeEntry(Entries, i)) break;
    if (charged && !ChargeFrame(Budget, composedBytes(fw, fh), i, 6 * int64_t(fw) * fh)) break;
    TIOParamsVals* record = InsertFrame(View, pos);
    if (!record) break;
    TIOParamsVals& params = *record;
    auto frame = std::make_unique<TIEBitmap>();
    std::unique_ptr<TIEMask> mask;
    TProgressRec progress = CodecProgress();
    TIEBitmap* shown = nullptr;
    if (reader.Next(frame.get(), params, progress, mask) && !Aborted) {
      ApplyMask(frame.get(), mask);
      // The squared frame may be many times the decoded one: what it adds to the composition
      // (or, alone, it and the view's copy of it) must fit before it is made.
      int32_t aw = 0, ah = 0;
      if (AutoAdjustDPI && IEAdjustDPISize(frame.get(), params, FilteredAdjustDPI, aw, ah)) {
        const int64_t squared = 4 * int64_t(aw) * ah;
        const bool fits =
            charged ? ChargeFrame(Budget, std::max<int64_t>(0, composedBytes(aw, ah) - composedBytes(fw, fh)),
                                  i, squared)
                    : ChargeFrame(Budget, 0, i, 2 * squared);
        if (fits) frame = AdjustedDPI(std::move(frame), params, FilteredAdjustDPI);
      }
      if (!Aborted && count > 1) {
        // The composed picture keeps every colour: the record describes it, 8 bits a sample.
        canvas.Compose(frame.get(), params);
        shown = canvas.Image();
        params.BITSPERSAMPLE = 8;
      } else if (!Aborted) {
        shown = frame.get();
      }
      if (params.GIF_DELAYTIME > 0) delay = params.GIF_DELAYTIME * 10;
    } else if (!Aborted) {
      Fail("GIF frame " + std::to_string(i) + " is missing");
    }
    if (Aborted && FLastErrorText.empty())
      FLastErrorText = "GIF frame " + std::to_string(i) + " cannot be decoded";
    params.SetImageIndex(pos);
    params.FILETYPE = ioGIF;
    params.FILENAME.clear();
    if (!StoreFrame(View, pos, shown ? shown : frame.get(), delay, Budget, charged) || FView != View) break;
    View->SetImageBackground(pos, TRGB2TColor(params.GIF_BACKGROUND));
    Progress(Percent(i, count));
    ++pos;
  }
}

void TVavevOdMIO::LoadFramesOfFile(const std::string& FileName, TFrameFormat Format)
{
  Aborted = false;
  TFileStream f(FileName, fmOpenRead);
  // Each TIFF page is found by walking the directory chain from the start, a few small reads
  // per page passed, and each GIF frame's codes are read through a window of their own (64 KB of
  // the file a frame, however small the frame): from memory that costs next to nothing, from the
  // file a system call each.
  const int64_t size = f.Size();
  if ((Format == mfTIFF || Format == mfGIF) && size <= (int64_t(64) << 20)) {
    TMemoryStream m;
    m.SetSize(size);
    if (f.Read(m.Memory(), size) == size) {
      m.SetPosition(0);
      LoadFrames(&m, Format);
      return;
    }
    f.SetPosition(0);
  }
  LoadFrames(&f, Format);
}

void TVavevOdMIO::LoadFromStreamGIF(TStream* Stream)
{
  const TKeep keepMe(this);
  LoadFrames(Stream, mfGIF);
}
void TVavevOdMIO::LoadFromStreamTIFF(TStream* Stream)
{
  const TKeep keepMe(this);
  LoadFrames(Stream, mfTIFF);
}
void TVavevOdMIO::LoadFromStreamICO(TStream* Stream)
{
  const TKeep keepMe(this);
  LoadFrames(Stream, mfICO);
}
void TVavevOdMIO::LoadFromStreamDCX(TStream* Stream)
{
  const TKeep keepMe(this);
  LoadFrames(Stream, mfDCX);
}
void TVavevOdMIO::LoadFromFileGIF(const std::string& FileName)
{
  const TKeep keepMe(this);
  LoadFramesOfFile(FileName, mfGIF);
}
void TVavevOdMIO::LoadFromFileTIFF(const std::string& FileName)
{
  const TKeep keepMe(this);
  LoadFramesOfFile(FileName, mfTIFF);
}
void TVavevOdMIO::LoadFromFileICO(const std::string& FileName)
{
  const TKeep keepMe(this);
  LoadFramesOfFile(FileName, mfICO);
}
void TVavevOdMIO::LoadFromFileDCX(const std::string& FileName)
{
  const TKeep keepMe(this);
  LoadFramesOfFile(FileName, mfDCX);
}

// ---- documents ----

namespace {

// Grows the logical screen of the GIF at Start to cover Width x Height.
void GrowGIFScreen(TStream* Stream, int64_t Start, int32_t Width, int32_t Height)
{
  uint8_t s[4];
  Stream->SetPosition(Start + 6);
  if (Stream->Read(s, 4) != 4) return;
  uint8_t n[4];
  IEPut16LE(n, uint32_t(std::max<int32_t>(IEGet16LE(s), std::min(Width, 65535))));
  IEPut16LE(n + 2, uint32_t(std::max<int32_t>(IEGet16LE(s + 2), std::min(Height, 65535))));
  Stream->SetPosition(Start + 6);
  Stream->Write(n, 4);
}

} // namespace

void TVavevOdMIO::SaveDocument(TStream* Stream, TDocFormat Format)
{
  TVavevOdMView* view = MView();
  if (!view || view->GetImageCount() == 0) return;
  const int count = view->GetImageCount();
  const int64_t start = Stream->Position();
  TIEPostScriptState* ps = nullptr;
  TIEPDFState* pdf = nullptr;
  TIOParamsVals fallback(nullptr);
  int32_t screenW = 0, screenH = 0;
  // Every document is closed, so it holds the pages written so far, also when a page fails.
  auto close = [&] {
    if (ps) {
      IEPostScriptClose(std::exchange(ps, nullptr), Stream);
    } else if (pdf) {
      TIOParamsVals* first = GetParams(0) ? GetParams(0) : &fallback;
      IEPDFClose(std::exchange(pdf, nullptr), Stream, *first);
    }
  };
  try {
    for (int i = 0; i < count; ++i) {
      if (i >= view->GetImageCount()) {
        Fail("The view's list changed during the save");
        break;
      }
      TIOParamsVals& params = GetParams(i) ? *GetParams(i) : fallback;
      if (Format == dfGIF || Format == dfTIFF || Format == dfDCX) {
        params.SetImageIndex(i);
        Stream->SetPosition(start);
      }
      TIEBitmap work;
      view->CopyToIEBitmap(i, &work);
      if (work.GetWidth() <= 0 || work.GetHeight() <= 0) {
        Fail("Image " + std::to_string(i) + " has no pixels to save");
        break;
      }
      work.SetDitherMethod(DefaultDitherMethod);
      TProgressRec progress = CodecProgress();
      switch (Format) {
      case dfGIF:
        // Hundredths, at most what a frame's 16 bits hold; the screen in 64 bits, as a place
        // and a size may each be near the end of int (the screen is cut to 16 bits later).
        params.GIF_DELAYTIME = static_cast<int32_t>(
            std::clamp<int64_t>((int64_t(view->GetImageDelayTime(i)) + 5) / 10, 0, 65535));
        screenW = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(params.GIF_XPOS) + work.GetWidth(), screenW, 65535));
        screenH = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(params.GIF_YPOS) + work.GetHeight(), screenH, 65535));
        if (i == 0)
          WriteGIFStream(Stream, &work, params, progress);
        else
          IEGIFAppendFrameStream(Stream, start, &work, params, progress);
        break;
      case dfTIFF:
        TIFFWriteStream(Stream, i > 0, &work, params, progress);
        break;
      case dfDCX:
        IEDCXInsertStream(Stream, &work, params, progress);
        break;
      case dfPS:
        if (i == 0) ps = IEPostScriptCreate(Stream, params);
        IEPostScriptSave(ps, Stream, &work, params, progress);
        break;
      case dfPDF:
        if (i == 0) pdf = IEPDFCreate(params);
        IEPDFSave(pdf, &work, params, progress);
        break;
      }
      if (Aborted && FLastErrorText.empty())
        FLastErrorText = "Image " + std::to_string(i) + " could not be written";
      Progress(Percent(i, count));
      if (Aborted) break;
    }
    if (Format == dfGIF && !Aborted) GrowGIFScreen(Stream, start, screenW, screenH);
    close();
  } catch (...) {
    try {
      close();
    } catch (...) {
    }
    throw;
  }
}

TVavevOdMIO::TFinishOnExit::~TFinishOnExit() noexcept(false)
{
  if (std::uncaught_exceptions() == Unwinding) {
    MIO->DoFinishWork();
    return;
  }
  try {
    MIO->DoFinishWork();
  } catch (...) {
  }
}

void TVavevOdMIO::SaveDocumentFile(const std::string& FileName, TDocFormat Format)
{
  Aborted = false;
  FLastErrorText.clear();
  TVavevOdMView* view = MView();
  if (!view || view->GetImageCount() == 0) {
    DoFinishWork();
    return;
  }
  TFinishOnExit finish{this};
  {
    // The old file stays until the whole document is there.
    TReplacingFileStream f(FileName);
    if (Format == dfTIFF || Format == dfDCX) {
      // Each page is linked in by walking (TIFF) or rewriting (DCX) what is there: in memory.
      TMemoryStream m;
      SaveDocument(&m, Format);
      if (Aborted) return;
      if (f.Write(m.Memory(), m.Size()) != m.Size()) {
        Fail("Cannot write " + FileName);
        return;
      }
    } else {
      SaveDocument(&f, Format);
    }
    if (Aborted) return;
    try {
      f.Commit();
    } catch (const EFCreateError& e) {
      Fail(e.what());
      return;
    }
  }
  if (Format == dfGIF) _GIFMakeAnimate(FileName, 0, 0, 0);
}

void TVavevOdMIO::SaveToStreamGIF(TStream* Stream)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TFinishOnExit finish{this};
  SaveDocument(Stream, dfGIF);
}

void TVavevOdMIO::SaveToStreamTIFF(TStream* Stream)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TFinishOnExit finish{this};
  SaveDocument(Stream, dfTIFF);
}

void TVavevOdMIO::SaveToStreamDCX(TStream* Stream)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TFinishOnExit finish{this};
  SaveDocument(Stream, dfDCX);
}

void TVavevOdMIO::SaveToStreamPS(TStream* Stream)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TFinishOnExit finish{this};
  SaveDocument(Stream, dfPS);
}

void TVavevOdMIO::SaveToStreamPDF(TStream* Stream)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TFinishOnExit finish{this};
  SaveDocument(Stream, dfPDF);
}

void TVavevOdMIO::SaveToFileGIF(const std::string& FileName)
{
  const TKeep keepMe(this);
  SaveDocumentFile(FileName, dfGIF);
}
void TVavevOdMIO::SaveToFileTIFF(const std::string& FileName)
{
  const TKeep keepMe(this);
  SaveDocumentFile(FileName, dfTIFF);
}
void TVavevOdMIO::SaveToFileDCX(const std::string& FileName)
{
  const TKeep keepMe(this);
  SaveDocumentFile(FileName, dfDCX);
}
void TVavevOdMIO::SaveToFilePS(const std::string& FileName)
{
  const TKeep keepMe(this);
  SaveDocumentFile(FileName, dfPS);
}
void TVavevOdMIO::SaveToFilePDF(const std::string& FileName)
{
  const TKeep keepMe(this);
  SaveDocumentFile(FileName, dfPDF);
}
