// Video files, media files and http downloads into the view, and the view's images out as an
// AVI. Frames are decoded in order (no seek per frame); the first one asks the image store to
// reserve room for the rest. Delays are milliseconds everywhere; the records' GIF delays
// hundredths of a second, as GIF counts them.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ieutils.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio_http.h"
#include "imaging/mview/mioformulas.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/system/http.h"
#include "platform/system/media.h"

int32_t IEMIOFrameDelay(int64_t Rate, int64_t Scale)
{
  if (Rate <= 0 || Scale <= 0) return 100;
  // Scale * 1000 cannot overflow for any 32-bit scale; a larger one is capped first.
  const int64_t scale = std::min<int64_t>(Scale, int64_t(1) << 40);
  return static_cast<int32_t>(std::min<int64_t>(scale * 1000 / Rate, INT32_MAX));
}

void IEMIOAVIRate(int32_t DelayMs, int32_t& Rate, int32_t& Scale)
{
  const int32_t delay = std::max(DelayMs, 1);
  const int32_t g = std::gcd(1000, delay);
  Rate = 1000 / g;
  Scale = delay / g;
}

std::string IEMIODownloadSuffix(int32_t Format, const std::string& ContentType)
{
  if (const TIEFileFormatInfo* info = IEFileFormatGetInfo(Format)) {
    std::string ext;
    for (size_t i = 0; i < info->Extensions.size() && info->Extensions[i] != ';' && ext.size() < 16; ++i)
      if (std::isalnum(static_cast<unsigned char>(info->Extensions[i])))
        ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(info->Extensions[i]))));
    if (!ext.empty()) return ext;
  }
  std::string sub;
  const size_t slash = ContentType.find('/');
  if (slash != std::string::npos)
    for (size_t i = slash + 1; i < ContentType.size() && ContentType[i] != ';' && sub.size() < 16; ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ContentType[i])));
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+')
        sub.push_back(c);
      else if (c != ' ')
        break;
    }
  return sub.empty() ? "bin" : sub;
}

namespace {

// Fills the record of a video frame.
void VideoRecord(TIOParamsVals& Params, int Pos, int32_t Width, int32_t Height, const std::string& FileName,
                 int32_t Delay)
{
  Params.BITSPERSAMPLE = 8;
  Params.SAMPLESPERPIXEL = 3;
  Params.SetImageIndex(Pos);
  Params.SetDpiX(gDefaultDPIX);
  Params.SetDpiY(gDefaultDPIY);
  Params.WIDTH = Width;
  Params.HEIGHT = Height;
  Params.FILENAME = FileName;
  Params.FILETYPE = 0;
  Params.FreeColorMap();
  Params.GIF_DELAYTIME = Delay / 10;
}

// Unlocks the view's painting, locked for the life of a load, when the load leaves (before its
// finish step, declared first).
struct TLoadScope
{
  TVavevOdMView* View;
  TVavevOdMIO* MIO;
  ~TLoadScope() noexcept(false)
  {
    // A view a handler freed is not touched (the component hears of its going).
    if (MIO->AttachedMView() == View) View->UnLockPaint();
  }
};

} // namespace

void TVavevOdMIO::LoadFromFileAVI(const std::string& FileName)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  TVavevOdMView* view = MView();
  if (!view) {
    DoFinishWork();
    return;
  }
  if (access(FileName.c_str(), R_OK) != 0) {
    Fail("Cannot open the AVI file " + FileName + ": " + std::strerror(errno));
    DoFinishWork();
    return;
  }
  std::string why;
  std::unique_ptr<TAVIReader> reader = TAVIReader::Open(FileName, why);
  if (!reader) {
    // No video stream the AVI reader can decode: the media engine may know the file.
    LoadFromMediaFile(FileName);
    return;
  }
  view->LockPaint();
  const TFinishOnExit finish{this};
  TLoadScope scope{view, this};
  const int32_t w = reader->Width(), h = reader->Height();
  const int64_t frames = std::min<int64_t>(reader->FrameCount(), IEMIOMaxMediaFrames);
  const int32_t delay = IEMIOFrameDelay(reader->Rate(), reader->Scale());
  // A view of thumbnails keeps each frame at its thumbnail's size: the frame is reduced while it
  // is converted from the video's colours instead of converted whole and resampled after.
  int32_t fw = w, fh = h;
  if (view->StoreType == ietThumb) IEFitResample(w, h, view->ThumbWidth(), view->ThumbHeight(), fw, fh);
  if (fw <= 0 || fh <= 0 || fw > w || fh > h) fw = w, fh = h;
  int pos = InsertPosition();
  TIEBitmap bitmap;
  bitmap.SetLocation(ieMemory);
  std::vector<uint8_t> rows;
  std::error_code ec;
  const int64_t bytes = int64_t(std::filesystem::file_size(FileName, ec));
  int64_t budget = IEMIOFrameBudget(bytes), entries = IEMIOEntryBudget(bytes);
  for (int64_t i = 0; i < frames; ++i) {
    // Each frame is decoded whole, whatever size it is kept at, and becomes an image with its
    // records however few bytes it took (a frame that repeats the one before takes a few).
    if (!ChargeEntry(entries, i) || !ChargeFrame(budget, int64_t(w) * h * 3, i, int64_t(fw) * fh * 3)) break;
    bitmap.Allocate(fw, fh, ie24RGB);
    // Straight into the bitmap's rows when they are one block (top row first or last).
    auto* first = static_cast<uint8_t*>(bitmap.GetScanLine(0));
    int64_t stride = fh > 1 ? static_cast<uint8_t*>(bitmap.GetScanLine(1)) - first : int64_t(fw) * 3;
    const bool block = static_cast<uint8_t*>(bitmap.GetScanLine(fh - 1)) == first + stride * (fh - 1);
    if (!block) {
      stride = int64_t(fw) * 3;
      rows.resize(static_cast<size_t>(stride * fh));
    }
    if (!reader->ReadFrameAt(i, fw, fh, block ? first : rows.data(), stride, why)) {
      // A stream that ends sooner than its headers counted has had all its frames.
      if (i > 0 && reader->FrameCount() <= i)
        FLastErrorText = "The AVI file " + FileName + " ends after " + std::to_string(i) + " frames";
      else
        Fail("AVI frame " + std::to_string(i) + " of " + FileName + ": " + why);
      break;
    }
    if (!block)
      for (int32_t y = 0; y < fh; ++y)
        std::memcpy(bitmap.GetScanLine(y), rows.data() + stride * y, static_cast<size_t>(stride));
    if (!InsertFrame(view, pos)) break;
    view->SetIEBitmapEx(pos, &bitmap);
    view->SetImageOriginalWidth(pos, w);
    view->SetImageOriginalHeight(pos, h);
    if (i == 0) view->PrepareSpaceFor(fw, fh, 24, static_cast<int>(frames - 1));
    view->SetImageDelayTime(pos, delay);
    if (TIOParamsVals* params = GetParams(pos)) VideoRecord(*params, pos, w, h, FileName, delay);
    Progress(static_cast<int32_t>(i * 100 / frames));
    if (Aborted) break;
    ++pos;
  }
  if (reader->FrameCount() > frames)
    FLastErrorText = "Only the first " + std::to_string(frames) + " frames of " + FileName + " were loaded";
  Update();
}

void TVavevOdMIO::LoadFromMediaFile(const std::string& FileName)
{
  const TKeep keepMe(this);
  TVavevOdMView* view = MView();
  if (!view) return;
  Aborted = false;
  FLastErrorText.clear();
  view->LockPaint();
  const TFinishOnExit finish{this};
  TLoadScope scope{view, this};
  // The media engine through an I/O component of its own: frames by index, exactly.
  TVavevOdIO io(nullptr);
  TIEBitmap frame;
  io.SetAttachedIEBitmap(&frame);
  const int64_t count = io.OpenMediaFile(FileName);
  if (count <= 0) {
    Fail(io.LastErrorText().empty() ? "Cannot read " + FileName : io.LastErrorText());
    return;
  }
  const int64_t frames = std::min<int64_t>(count, IEMIOMaxMediaFrames);
  int pos = InsertPosition();
  std::error_code ec;
  const int64_t bytes = int64_t(std::filesystem::file_size(FileName, ec));
  int64_t budget = IEMIOFrameBudget(bytes), entries = IEMIOEntryBudget(bytes);
  // A frame is decoded at the size the stream states, then copied into the view: both must fit
  // before it is decoded, and the image it becomes costs its records.
  const int64_t stated = int64_t(std::max(io.Params()->WIDTH, 0)) * std::max(io.Params()->HEIGHT, 0) * 3;
  for (int64_t i = 0; i < frames; ++i) {
    if (!ChargeEntry(entries, i) || !ChargeFrame(budget, 0, i, 2 * stated)) break;
    io.LoadFromMediaFile(static_cast<int32_t>(i));
    if (i > 0 && io.Aborting && io.Params()->MEDIAFILE_FRAMECOUNT <= i) {
      // The stream ends sooner than its headers counted: it has had all its frames.
      FLastErrorText = "The media file " + FileName + " ends after " + std::to_string(i) + " frames";
      break;
    }
    if (io.Aborting || frame.GetWidth() <= 0) {
      Fail("Frame " + std::to_string(i) + " of " + FileName + ": " + io.LastErrorText());
      break;
    }
    const int64_t bytes = int64_t(frame.GetWidth()) * frame.GetHeight() * 3;
    if (!ChargeFrame(budget, bytes, i, bytes)) break;
    // The engine tells a frame's duration in hundredths of a second; the view counts milliseconds
    // (at most INT32_MAX: a file may claim frames of years).
    const auto delay = static_cast<int32_t>(
        std::min<int64_t>(int64_t(std::max(io.Params()->MEDIAFILE_FRAMEDELAYTIME, 0)) * 10, INT32_MAX));
    if (!InsertFrame(view, pos)) break;
    view->SetIEBitmapEx(pos, &frame);
    if (i == 0) {
      const bool thumbs = view->StoreType == ietThumb;
      view->PrepareSpaceFor(thumbs ? view->ThumbWidth() : frame.GetWidth(),
                            thumbs ? view->ThumbHeight() : frame.GetHeight(), 24,
                            static_cast<int>(frames - 1));
    }
    view->SetImageDelayTime(pos, delay);
    if (TIOParamsVals* params = GetParams(pos))
      VideoRecord(*params, pos, frame.GetWidth(), frame.GetHeight(), FileName, delay);
    Progress(static_cast<int32_t>(i * 100 / frames));
    if (Aborted) break;
    ++pos;
  }
  if (count > frames)
    FLastErrorText = "Only the first " + std::to_string(frames) + " frames of " + FileName + " were loaded";
  Update();
}

void TVavevOdMIO::SaveToFileAVI(const std::string& FileName, const std::string& Codec)
{
  const TKeep keepMe(this);
  TVavevOdMView* view = MView();
  if (!view || view->GetImageCount() == 0) return;
  // Cleared here too, as by every other save: called by itself after an operation that failed,
  // the save would otherwise stop after its first frame and write nothing.
  Aborted = false;
  FLastErrorText.clear();
  std::string codec = Codec;
  if (codec.empty() && IEMIODialogs().SelectCodec && !IEMIODialogs().SelectCodec(*this, codec)) {
    Fail("No compressor was chosen: nothing was written");
    return;
  }
  const int count = view->GetImageCount();
  const int32_t w = view->GetImageWidth(0), h = view->GetImageHeight(0);
  const TIOParamsVals* first = GetParams(0);
  const bool paletted = first && first->BITSPERSAMPLE == 8 && first->SAMPLESPERPIXEL == 1;
  // Image 0's delay in milliseconds gives the rate as a fraction, so a slide show of one image
  // every two seconds plays at 1/2 frame a second.
  int32_t rate = 0, scale = 1;
  IEMIOAVIRate(view->GetImageDelayTime(0), rate, scale);
  std::string why;
  std::unique_ptr<TAVIWriter> writer = TAVIWriter::Create(FileName, w, h, rate, codec, paletted, why, scale);
  if (!writer) throw EInvalidGraphic("unable to create AVI file " + FileName + ": " + why);
  for (int c = 0; c < count; ++c) {
    if (c >= view->GetImageCount()) {
      Fail("The view's list changed during the save: nothing was written");
      return;
    }
    TIEBitmap frame;
    frame.SetLocation(ieMemory);
    view->CopyToIEBitmap(c, &frame);
    if (frame.GetWidth() != w || frame.GetHeight() != h) {
      Fail("Image " + std::to_string(c) + " is " + std::to_string(frame.GetWidth()) + " x " +
           std::to_string(frame.GetHeight()) + ", the AVI's frames " + std::to_string(w) + " x " +
           std::to_string(h));
      return; // the writer goes without Close: no file appears
    }
    uint8_t palette[256 * 4] = {};
    int64_t stride = int64_t(w) * 3;
    if (paletted) {
      frame.ConvertToPixelFormat(ie8p);
      for (int i = 0; i < std::min(256, frame.GetPaletteLen()); ++i) {
        const TRGB p = frame.GetPalette(i);
        palette[4 * i] = p.b, palette[4 * i + 1] = p.g, palette[4 * i + 2] = p.r;
      }
      stride = w;
    } else if (frame.GetPixelFormat() != ie24RGB) {
      frame.ConvertToPixelFormat(ie24RGB);
    }
    std::vector<uint8_t> rows(static_cast<size_t>(stride * h));
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(rows.data() + stride * y, frame.GetScanLine(y), static_cast<size_t>(stride));
    if (!writer->WriteFrame(rows.data(), stride, paletted ? palette : nullptr, why)) {
      Fail("AVI frame " + std::to_string(c) + ": " + why);
      return;
    }
    Progress(static_cast<int32_t>(int64_t(c) * 100 / count));
    if (Aborted) {
      FLastErrorText = "The AVI save was stopped: nothing was written";
      return;
    }
  }
  if (!writer->Close(why)) Fail("The AVI file " + FileName + " could not be completed: " + why);
}

// ---- http ----

namespace {

// Fewer bytes than this that no image reader recognises are not sent to the media engine.
constexpr int64_t kMinMediaDownload = 256;

// A new file of the library's temporary folder ending in "." + Suffix, created exclusively
// (mode 0600); removed again when this goes.
class TTempDownload
{
public:
  explicit TTempDownload(const std::string& Suffix)
  {
    FFile = IECreateTempFile("ietemp", IETempFolder(), FName, "." + Suffix);
    if (FFile < 0)
      throw EFCreateError("Cannot create a temporary file in " + IETempFolder() + ": " +
                          std::strerror(errno));
  }
  ~TTempDownload()
  {
    if (FFile >= 0) close(FFile);
    unlink(FName.c_str());
  }
  // Copies Source from its start and closes the file.
  bool Write(TStream& Source)
  {
    Source.SetPosition(0);
    std::vector<uint8_t> block(1 << 16);
    for (int64_t got; (got = Source.Read(block.data(), int64_t(block.size()))) > 0;)
      for (int64_t done = 0; done < got;) {
        const ssize_t n = write(FFile, block.data() + done, static_cast<size_t>(got - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
      }
    const bool ok = close(FFile) == 0;
    FFile = -1;
    return ok;
  }
  const std::string& Name() const { return FName; }

private:
  std::string FName;
  int FFile = -1;
};

} // namespace

void TVavevOdMIO::LoadFromURL(const std::string& URL)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  if (!IEIsURL(URL)) {
    Fail("Cannot load " + URL + ": not an http or https address");
    DoFinishWork();
    return;
  }
  TIEDownloadStream body(IEHttpLimits().MemoryBytes);
  const THttpResponse response = IEDownloadURL(
      URL, TIEDownloadProxy{ProxyServer, ProxyUser, ProxyPassword}, body,
      // Percents only while the length is known: a body of unknown length reports nothing.
      [&](int32_t Percent) {
        if (Percent >= 0) Progress(Percent);
      },
      [&] { return bool(Aborted); });
  if (response.Result == hrAborted && Aborted) {
    // Stopped by the application: nothing is loaded and no finish step runs; the reason stays.
    FLastErrorText = "Cannot load " + URL + ": " + response.Error;
    return;
  }
  if (response.Result != hrOK) {
    Fail("Cannot load " + URL + ": " + response.Error);
    DoFinishWork();
    return;
  }
  LoadDownloaded(body, response.ContentType);
}

void TVavevOdMIO::LoadDownloaded(TStream& Body, const std::string& ContentType)
{
  const TKeep keepMe(this);
  Body.SetPosition(0);
  const int32_t format = FindStreamFormat(&Body);
  Body.SetPosition(0);
  switch (format) {
  case ioTIFF:
    LoadFromStreamTIFF(&Body);
    return;
  case ioGIF:
    LoadFromStreamGIF(&Body);
    return;
  case ioICO:
    LoadFromStreamICO(&Body);
    return;
  case ioDCX:
    LoadFromStreamDCX(&Body);
    return;
  default:
    break;
  }
  // Content no image reader recognises goes to the media engine, whose probe of an empty or
  // tiny file waits for about 20 s before it gives up; no video is that short.
  if (format == ioUnknown && Body.Size() < kMinMediaDownload) {
    Fail(Body.Size() == 0 ? std::string("Cannot load the download: it is empty")
                          : "Cannot load the download: its " + std::to_string(Body.Size()) +
                                " bytes are no image format and too few for a video");
    DoFinishWork();
    return;
  }
  TTempDownload file(IEMIODownloadSuffix(format, ContentType));
  if (!file.Write(Body)) {
    Fail("Cannot write the download to " + file.Name());
    DoFinishWork();
    return;
  }
  LoadFromFile(file.Name());
}
