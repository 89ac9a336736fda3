// The component's GIF operations: a frame read as a player shows it (the frames before it
// composed on a canvas by their disposal methods), frame insertion and replacement; the file
// functions of the I/O unit (delete, count, animation test) and the optimiser. The saves are a
// row of vavevodio_formats.cpp.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifcanvas.h"
#include "imaging/io/iegifio.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

// ---- Loads ----

// A pass over a GIF: the reader, the canvas the frames read so far were composed on, and what
// the last of them showed. A kept walk also remembers the file it reads and all its comments
// (a load ends with every comment of the file, which a pass can read only once).
struct TVavevOdIO::TGIFWalk
{
  std::unique_ptr<TFileStream> File;
  std::string FileName;
  struct stat Stat
  {
  };
  std::unique_ptr<TStringList> Comments;
  std::unique_ptr<TIEGIFFrameReader> Reader;
  TIEGIFCanvas Canvas;
  int32_t Next = 0; // frames composed
  // The last frame read whole (a single frame, or the canvas), taken by the working image once
  // at the end: the frames before it are only steps of the composition.
  std::unique_ptr<TIEBitmap> Single;
  TIEBitmap* Shown = nullptr;
  // A single frame keeps its own pixel format; a composed picture stays 24-bit, whatever the
  // format of its last frame (a 1-bit overlay would make the whole picture two-coloured).
  TIEPixelFormat ShownFormat = ie24RGB;
};

void TVavevOdIO::TGIFWalkDelete::operator()(TGIFWalk* Walk) const
{
  delete Walk;
}

namespace {
bool SameFile(const struct stat& A, const struct stat& B)
{
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}
} // namespace

int32_t TVavevOdIO::SyncLoadFromStreamGIF(TStream* Stream)
{
  const TKeep op(this);
  return LoadGIFFrame(Stream, nullptr);
}

// Frame GIF_IMAGEINDEX of Stream, or, with Walk, of the walk's file from where its pass stands.
int32_t TVavevOdIO::LoadGIFFrame(TStream* Stream, TGIFWalk* Walk)
{
  int32_t result = 0;
  Aborting = false;
  TProgressRec progress = MakeProgress();
  Finished(
      [&] {
        if (!MakeConsistentBitmap({})) {
          return;
        }
        FParams->ResetInfo();
        FIEBitmap->RemoveAlphaChannel();
        const int32_t wanted = FParams->GIF_IMAGEINDEX;
        // Only a read of the first frame reports the codec's progress; later ones report frames.
        TProgressRec frameProgress = progress;
        if (wanted > 0) {
          frameProgress.fOnProgress = nullptr;
          frameProgress.Sender = nullptr;
        }
        // One pass over the file: the frames before the one asked for are read once each.
        TGIFWalk local;
        TGIFWalk& w = Walk ? *Walk : local;
        if (!w.Reader) {
          w.Reader = std::make_unique<TIEGIFFrameReader>(Stream);
        }
        TIEGIFFrameReader& reader = *w.Reader;
        const int32_t count = reader.FrameCount();
        if (!reader.IsGIF() || count == 0) {
          Aborting = true;
          NoteFailure(!reader.IsGIF() ? "GIF: no GIF header, or the file ends inside it"
                                      : "GIF: the file holds no frame",
                      {});
        }
        for (int32_t i = w.Next; !Aborting && i < count; i++) {
          auto frame = std::make_unique<TIEBitmap>();
          std::unique_ptr<TIEMask> mask;
          frameProgress.Report(0);
          const bool read = reader.Next(frame.get(), *FParams, frameProgress, mask);
          const TIEPixelFormat pf = frame->GetPixelFormat();
          CheckDPI();
          if (!read || Aborting) {
            Aborting = true;
            break;
          }
          frameProgress.Report(100);
          if (mask) {
            frame->GetAlphaChannel()->CopyFromTIEMask(mask.get());
            frame->GetAlphaChannel()->SetFull(false);
          }
          if (count > 1) {
            w.Canvas.Compose(frame.get(), *FParams);
            w.Shown = w.Canvas.Image();
            w.ShownFormat = ie24RGB;
          } else {
            w.Single = std::move(frame);
            w.Shown = w.Single.get();
            w.ShownFormat = pf;
          }
          w.Next = i + 1;
          if (FProgressFunc) {
            FProgressFunc(this, static_cast<int32_t>(i * 100.0 / count));
          }
          if (i == wanted) {
            break;
          }
        }
        if (!Aborting) {
          if (w.Comments) {
            FParams->GIF_Comments->Assign(w.Comments.get());
          } else {
            reader.ReadComments(*FParams);
          }
        }
        if (w.Shown != nullptr && count > 0) {
          FIEBitmap->Assign(w.Shown);
          if (FIEBitmap->GetPixelFormat() != w.ShownFormat) {
            FIEBitmap->SetPixelFormat(w.ShownFormat);
          }
        }
        FParams->SetImageIndex(wanted);
        result = count;
        if (AutoAdjustDPI) {
          AdjustDPI();
        }
        SetReBackground(
            TRGB2TColor(FParams->GIF_TRANSPARENT ? FParams->GIF_TRANSPCOLOR : FParams->GIF_BACKGROUND));
        FParams->FILETYPE = ioGIF;
        FParams->FILENAME.clear();
        Update();
      },
      FailureText(ioGIF, false));
  return result;
}

int32_t TVavevOdIO::LoadFromStreamGIF(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStreamRetInt, [this, Stream]() { LoadFromStreamGIF(Stream); })) {
    return -1;
  }
  return SyncLoadFromStreamGIF(Stream);
}

int32_t TVavevOdIO::LoadFromFileGIF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { LoadFromFileGIF(FileName); })) {
    return -1;
  }
  if (!KeepGIFFrameWalk) {
    FGIFWalk.reset();
    TFileStream f(FileName, fmOpenRead);
    const int32_t result = SyncLoadFromStreamGIF(&f);
    FParams->FILENAME = FileName;
    return result;
  }
  // The kept pass goes on when it is on this unchanged file and before the frame asked for;
  // otherwise a new one starts.
  RefuseFromOwnProgressEvent();
  struct stat st
  {
  };
  const bool known = ::stat(FileName.c_str(), &st) == 0;
  if (!FGIFWalk || !known || FGIFWalk->FileName != FileName || !SameFile(FGIFWalk->Stat, st) ||
      FGIFWalk->Next > FParams->GIF_IMAGEINDEX) {
    FGIFWalk.reset();
    std::unique_ptr<TGIFWalk, TGIFWalkDelete> walk(new TGIFWalk());
    walk->File = std::make_unique<TFileStream>(FileName, fmOpenRead);
    walk->FileName = FileName;
    // The opened file's own identity: a file replaced since the stat is not taken for it.
    ::fstat(walk->File->Handle(), &walk->Stat);
    TFileStream all(FileName, fmOpenRead);
    TIEGIFFrameReader comments(&all);
    TIOParamsVals record(nullptr);
    comments.ReadComments(record);
    walk->Comments = std::make_unique<TStringList>();
    walk->Comments->Assign(record.GIF_Comments.get());
    FGIFWalk = std::move(walk);
  }
  int32_t result = 0;
  try {
    result = LoadGIFFrame(FGIFWalk->File.get(), FGIFWalk.get());
  } catch (...) {
    FGIFWalk.reset();
    throw;
  }
  // A pass that failed, or that cannot go further, is not kept.
  if (Aborting || FGIFWalk->Next >= result) {
    FGIFWalk.reset();
  }
  FParams->FILENAME = FileName;
  return result;
}

// ---- Frames of an existing file ----

int32_t TVavevOdIO::InsertToFileGIF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFileRetInt, [this, FileName]() { InsertToFileGIF(FileName); })) {
    return -1;
  }
  int32_t result = 0;
  Finished(
      [&] {
        Aborting = false;
        if (!MakeConsistentBitmap({})) {
          return;
        }
        FParams->GIF_WINWIDTH = std::max(FParams->GIF_WINWIDTH, FIEBitmap->GetWidth() + FParams->GIF_XPOS);
        FParams->GIF_WINHEIGHT = std::max(FParams->GIF_WINHEIGHT, FIEBitmap->GetHeight() + FParams->GIF_YPOS);
        TProgressRec progress = MakeProgress();
        result = _InsertGIFIm(FileName, FIEBitmap, *FParams, progress);
        if (!Aborting) {
          _GIFMakeAnimate(FileName, 0, FParams->GIF_WINWIDTH, FParams->GIF_WINHEIGHT);
        }
      },
      FailureText(ioGIF, true));
  return result;
}

int32_t TVavevOdIO::ReplaceFileGIF(const std::string& FileName)
{
  const TKeep op(this);
  DeleteGIFIm(FileName, FParams->GIF_IMAGEINDEX);
  return InsertToFileGIF(FileName);
}

int32_t DeleteGIFIm(const std::string& FileName, int32_t Index)
{
  return _DeleteGIFIm(FileName, Index, true);
}

int32_t EnumGIFIm(const std::string& FileName)
{
  try {
    return _DeleteGIFIm(FileName, -1, false);
  } catch (...) {
    return 0;
  }
}

bool CheckAniGIF(const std::string& FileName)
{
  try {
    return _CheckGIFAnimate(FileName);
  } catch (...) {
    return false;
  }
}

// ---- Optimisation ----

namespace {

// The colours of the visible pixels (up to 257 are told apart) of a 24-bit image.
int VisibleColors(TIEBitmap* Image)
{
  std::unordered_set<uint32_t> seen;
  TIEBitmap* alpha = Image->GetHasAlphaChannel() ? Image->GetAlphaChannel() : nullptr;
  for (int y = 0; y < Image->GetHeight() && seen.size() <= 256; y++) {
    const auto* row = static_cast<const TRGB*>(Image->GetScanLine(y));
    const auto* a = alpha != nullptr ? static_cast<const uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    for (int x = 0; x < Image->GetWidth(); x++) {
      if (a == nullptr || a[x] == 255) {
        seen.insert(uint32_t(row[x].r) << 16 | uint32_t(row[x].g) << 8 | row[x].b);
      }
    }
  }
  return static_cast<int>(seen.size());
}

// The fewest bits whose table holds the image's colours and, with an alpha channel, the
// transparent entry; 8 when they do not fit at all.
int LosslessBits(TIEBitmap* Image)
{
  const int needed = VisibleColors(Image) + (Image->GetHasAlphaChannel() ? 1 : 0);
  int bits = 1;
  while (bits < 8 && (1 << bits) < needed) {
    bits++;
  }
  return bits;
}

enum class TChange
{
  Partial,
  Whole,
  Vanishing
};

// The box of the pixels in which Now differs from Before (colour, or a pixel that becomes
// visible). Whole: nothing differs, or only in row 0 or column 0; Vanishing: a visible pixel
// becomes transparent, which only a cleared screen can show.
TChange ChangeBox(TIEBitmap* Before, TIEBitmap* Now, int& MinX, int& MinY, int& MaxX, int& MaxY)
{
  MinX = MinY = 1000000;
  MaxX = MaxY = 0;
  const int W = std::min(Before->GetWidth(), Now->GetWidth());
  const int H = std::min(Before->GetHeight(), Now->GetHeight());
  TIEBitmap* ba = Before->GetHasAlphaChannel() ? Before->GetAlphaChannel() : nullptr;
  TIEBitmap* na = Now->GetHasAlphaChannel() ? Now->GetAlphaChannel() : nullptr;
  for (int y = 0; y < H; y++) {
    const auto* b = static_cast<const TRGB*>(Before->GetScanLine(y));
    const auto* n = static_cast<const TRGB*>(Now->GetScanLine(y));
    const auto* bA = ba != nullptr ? static_cast<const uint8_t*>(ba->GetScanLine(y)) : nullptr;
    const auto* nA = na != nullptr ? static_cast<const uint8_t*>(na->GetScanLine(y)) : nullptr;
    for (int x = 0; x < W; x++) {
      const uint8_t before = bA != nullptr ? bA[x] : 255, now = nA != nullptr ? nA[x] : 255;
      if (now == 0 && before == 255) {
        MinX = MinY = 1000000;
        MaxX = MaxY = 0;
        return TChange::Vanishing;
      }
      if (!(b[x] == n[x]) || now != before) {
        MinX = std::min(MinX, x);
        MaxX = std::max(MaxX, x);
        MinY = std::min(MinY, y);
        MaxY = std::max(MaxY, y);
      }
    }
  }
  return MinX != 1000000 && MinY != 1000000 && MaxX > 0 && MaxY > 0 ? TChange::Partial : TChange::Whole;
}

// Image becomes its inclusive rectangle (X1, Y1)-(X2, Y2), alpha included.
void Crop(TIEBitmap* Image, int X1, int Y1, int X2, int Y2)
{
  TIEBitmap part(X2 - X1 + 1, Y2 - Y1 + 1, Image->GetPixelFormat());
  Image->CopyRectTo(&part, X1, Y1, 0, 0, part.GetWidth(), part.GetHeight());
  if (Image->GetHasAlphaChannel()) {
    Image->GetAlphaChannel()->CopyRectTo(part.GetAlphaChannel(), X1, Y1, 0, 0, part.GetWidth(),
                                         part.GetHeight());
    part.GetAlphaChannel()->SetFull(false);
  }
  Image->Assign(&part);
}

} // namespace

void IEOptimizeGIF(const std::string& SourceName, const std::string& DestName)
{
  // Each frame as a player shows it, read in one pass over the source.
  struct TFrame
  {
    TIEBitmap Image;
    TIOParamsVals Params{nullptr};
  };
  std::vector<std::unique_ptr<TFrame>> frames;
  {
    TFileStream source(SourceName, fmOpenRead);
    TIEGIFFrameReader reader(&source);
    const int32_t count = reader.FrameCount();
    TIEGIFCanvas canvas;
    std::atomic<bool> aborted{false};
    TProgressRec progress;
    progress.Aborting = &aborted;
    // Every frame is kept as a whole picture of the screen (24 bits and alpha) until the frames
    // are written: a few bytes a frame over a large screen would cost gigabytes. The frames and
    // the canvas take at most what a thumbnail view's frame loads may, charged before each frame
    // is decoded; past that nothing is written.
    constexpr int64_t kFloor = int64_t(64) << 20, kRatio = 2048;
    int64_t budget = std::max(kFloor, kRatio * std::clamp<int64_t>(source.Size(), 0, INT64_MAX / kRatio));
    for (int32_t i = 0; i < count; i++) {
      int32_t fw = 0, fh = 0;
      if (reader.PeekFrameSize(fw, fh)) {
        int cw = fw, ch = fh;
        if (count > 1) canvas.SizeAfter(fw, fh, reader.ScreenWidth(), reader.ScreenHeight(), cw, ch);
        const int64_t canvasGrowth = count > 1 ? 4 * (int64_t(cw) * ch - canvas.Pixels()) : 0;
        const int64_t kept = canvasGrowth + 4 * int64_t(cw) * ch;
        if (kept + 6 * int64_t(fw) * fh > budget)
          throw EReadError("GIF optimisation: frame " + std::to_string(i) + " of " + SourceName +
                           " takes the frames past what a file of this size can hold");
        budget -= kept;
      }
      auto f = std::make_unique<TFrame>();
      TIEBitmap frame;
      std::unique_ptr<TIEMask> mask;
      if (!reader.Next(&frame, f->Params, progress, mask) || aborted) {
        break; // a frame that cannot be read ends the animation there
      }
      if (mask) {
        frame.GetAlphaChannel()->CopyFromTIEMask(mask.get());
        frame.GetAlphaChannel()->SetFull(false);
      }
      if (count > 1) {
        canvas.Compose(&frame, f->Params);
        f->Image.Assign(canvas.Image());
      } else {
        f->Image.Assign(&frame);
      }
      frames.push_back(std::move(f));
    }
  }
  TIEBitmap previous; // the whole picture of the frame before
  bool previousCropped = false;
  for (size_t i = 0; i < frames.size(); i++) {
    TIOParamsVals& p = frames[i]->Params;
    TIEBitmap* image = &frames[i]->Image;
    if (image->GetPixelFormat() != ie24RGB) {
      image->SetPixelFormat(ie24RGB);
    }
    bool cropped = false;
    if (i == 0) {
      p.GIF_Action = ioGIF_DontRemove;
      previous.Assign(image);
    } else {
      int x1, y1, x2, y2;
      const TChange change = ChangeBox(&previous, image, x1, y1, x2, y2);
      if (change == TChange::Vanishing && previousCropped) {
        // Disposing a partial frame clears only its rectangle; the frame before one that turns
        // pixels transparent is stored whole, so that its disposal clears the whole screen.
        TFrame& before = *frames[i - 1];
        before.Image.Assign(&previous);
        before.Params.GIF_XPOS = 0;
        before.Params.GIF_YPOS = 0;
        before.Params.BITSPERSAMPLE = LosslessBits(&before.Image);
      }
      previous.Assign(image);
      if (change == TChange::Partial) {
        Crop(image, x1, y1, x2, y2);
        cropped = true;
        p.GIF_XPOS = x1;
        p.GIF_YPOS = y1;
        p.GIF_WINWIDTH = previous.GetWidth();
        p.GIF_WINHEIGHT = previous.GetHeight();
        p.GIF_Action = ioGIF_DontRemove;
      } else {
        p.GIF_Action = ioGIF_DrawBackground;
      }
    }
    previousCropped = cropped;
    // Each frame is written at the depth that keeps its colours.
    p.BITSPERSAMPLE = LosslessBits(image);
  }
  if (frames.empty()) {
    return;
  }
  // Frames are appended as they are: the first one covers the screen, and the looping extension
  // is the source's (or none, as in the source), not the one frame insertion adds.
  const int32_t loops = IEGIFLoopCount(SourceName);
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  TMemoryStream out;
  for (size_t k = 0; k < frames.size() && !aborted; k++) {
    TIOParamsVals& p = frames[k]->Params;
    if (k + 1 < frames.size()) {
      p.GIF_Action = frames[k + 1]->Params.GIF_Action;
    }
    p.SetImageIndex(static_cast<int32_t>(k));
    if (k == 0) {
      WriteGIFStream(&out, &frames[k]->Image, p, progress);
    } else {
      IEGIFAppendFrameStream(&out, 0, &frames[k]->Image, p, progress);
    }
    frames[k].reset();
  }
  if (aborted) {
    return;
  }
  {
    TReplacingFileStream dest(DestName);
    if (dest.Write(out.Memory(), out.Size()) != out.Size()) {
      return;
    }
    dest.Commit();
  }
  if (loops >= 0) {
    _GIFMakeAnimate(DestName, static_cast<uint16_t>(loops), 0, 0);
  }
}
