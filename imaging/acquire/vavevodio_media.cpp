// Media files through a TIEDirectShow per open file (grabber on, graph paused), and the capture
// object the component lends to its callers. Seeking is by frame index when the file's graph
// takes the frame time format, else in 100-ns steps of one frame's duration. A frame past the
// last one that decodes is a failure that says so, and the count drops to what the file has.
// These members live beside the capture objects, above the I/O component's own folder.
#include <algorithm>
#include <filesystem>

#include "imaging/acquire/iedshow.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieview.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

namespace {
// The frames of the open file as its graph knows them now: fewer than at the opening once a seek
// found the stream ending sooner than its headers said.
int32_t FramesKnown(const TIEDirectShow& File, int64_t Step)
{
  const int64_t d = File.GetDuration();
  return static_cast<int32_t>(std::clamp<int64_t>(Step > 1 ? d / Step : d, 0, INT32_MAX));
}
} // namespace

bool TVavevOdIO::IsOpenMediaFile() const
{
  return FMediaFile != nullptr && FMediaFile->GetGraphCreated();
}

int32_t TVavevOdIO::OpenMediaFile(const std::string& FileName)
{
  const TKeep op(this);
  CloseMediaFile();
  Aborting = true;
  FMediaFile = new TIEDirectShow();
  FMediaFile->SourceFileName = FileName;
  FMediaFile->GrabFrames = true;
  FMediaFile->Connect();
  FMediaFile->Pause();
  if (!FMediaFile->GetGraphCreated()) {
    FLastError = -1;
    FLastErrorText = "Cannot open the media file " + FileName + ": no video stream FFmpeg can decode";
    return 0;
  }
  FMediaFile->SetXTimeFormat(tfTime);
  const int64_t t = FMediaFile->GetDuration();
  if (t <= 0) {
    FLastError = -1;
    FLastErrorText = "The media file " + FileName + " has no duration";
    return 0;
  }
  FMediaFile->SetXTimeFormat(tfFrame);
  const int64_t n = FMediaFile->GetDuration();
  const int64_t a = FMediaFile->GetAverageTimePerFrame();
  int64_t frames;
  if (n == t || FMediaFile->GetXTimeFormat() != tfFrame) {
    frames = a > 0 ? t / a : 0;
    FMediaFrameStep = a;
  } else {
    frames = n;
    FMediaFrameStep = 1;
  }
  if (frames <= 0) {
    FLastError = -1;
    FLastErrorText = "The media file " + FileName + " has no frame rate";
    return 0;
  }
  frames = std::min<int64_t>(frames, INT32_MAX);
  // The count comes from the duration the file claims: a few KB that claim years would have the
  // thumbnail view list billions of frames. A frame takes a byte of the file at least.
  std::error_code ec;
  if (const auto bytes = std::filesystem::file_size(FileName, ec); !ec && bytes > 0) {
    frames = std::min<int64_t>(frames, int64_t(std::min<uintmax_t>(bytes, INT32_MAX)));
  }
  FMediaFrameDelay = (double(t) / 10000000.0) / double(frames) * 100.0;
  Aborting = false;
  FParams->MEDIAFILE_FRAMECOUNT = static_cast<int32_t>(frames);
  FParams->FILETYPE = 0;
  FParams->FILENAME = FileName;
  int32_t w = FParams->WIDTH, h = FParams->HEIGHT;
  std::string format;
  FMediaFile->GetCurrentVideoFormat(w, h, format);
  FParams->WIDTH = w;
  FParams->HEIGHT = h;
  return static_cast<int32_t>(frames);
}

void TVavevOdIO::CloseMediaFile()
{
  if (FMediaFile == nullptr) {
    return;
  }
  TIEDirectShow* file = FMediaFile;
  FMediaFile = nullptr;
  file->Disconnect();
  delete file;
}

void TVavevOdIO::LoadFromMediaFile(int32_t FrameIndex)
{
  const TKeep op(this);
  if (!IsOpenMediaFile() || !MakeConsistentBitmap({})) {
    return;
  }
  Aborting = false;
  const int32_t count = FParams->MEDIAFILE_FRAMECOUNT;
  // A failed seek would leave the previous frame in the grabber: the image, and the index that
  // names it, stay as they were.
  if (FrameIndex < 0 || (count > 0 && FrameIndex >= count) ||
      !FMediaFile->SetPosition(int64_t(FrameIndex) * FMediaFrameStep)) {
    Aborting = true;
    FLastError = -1;
    // The seek may have found the file ending before the count its headers gave.
    const int32_t frames = std::min(count, FramesKnown(*FMediaFile, FMediaFrameStep));
    FParams->MEDIAFILE_FRAMECOUNT = frames;
    FLastErrorText = FrameIndex >= frames && FrameIndex >= 0
                         ? "Frame " + std::to_string(FrameIndex) +
                               " of the media file is past the last frame (" + std::to_string(frames) + ")"
                         : "The media file has no readable frame " + std::to_string(FrameIndex);
    return;
  }
  FParams->SetImageIndex(FrameIndex);
  FMediaFile->GetSample(FIEBitmap);
  FParams->MEDIAFILE_FRAMEDELAYTIME = Round(FMediaFrameDelay);
  Update();
}

TIEDirectShow* TVavevOdIO::GetDShowParams()
{
  if (FDShow == nullptr) {
    FDShow = new TIEDirectShow();
    if (FAttachedVavevOd != nullptr && FAttachedVavevOd->HandleAllocated()) {
      FDShow->SetNotifyWindow(FAttachedVavevOd->Handle(), IEM_DSHOWNEWFRAME, IEM_DSHOWEVENT);
    }
  }
  return FDShow;
}

void TVavevOdIO::RecreatedTVavevOdViewHandle()
{
  if (FAttachedVavevOd != nullptr && FDShow != nullptr && FAttachedVavevOd->HandleAllocated() &&
      FDShow->NotifyWindow() != FAttachedVavevOd->Handle()) {
    FDShow->SetNotifyWindow(FAttachedVavevOd->Handle(), IEM_DSHOWNEWFRAME, IEM_DSHOWEVENT);
  }
}

void TVavevOdIO::ForgetDShowWindow()
{
  if (FDShow != nullptr) {
    FDShow->SetNotifyWindow(0, IEM_DSHOWNEWFRAME, IEM_DSHOWEVENT);
  }
}

void TVavevOdIO::DestroyDShow()
{
  delete FDShow;
  FDShow = nullptr;
}
