// On-demand images of the multi-image view: entries named by a file, a frame of a multi-frame
// file ("file::n") or an application ID, loaded when their cell is painted; far entries give
// their pixels back; a failed load stores the substitute picture of DoWrongImage.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/textnumbers.h"

namespace {

// A regular file (after symbolic links) that can be opened without blocking: FIFOs, sockets
// and devices would block or never end.
bool IsPlainFile(const std::string& Name)
{
  struct stat st
  {
  };
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Splits "file::n" into the file and n. Only a name whose text after the last "::" is decimal
// digits and whose rest is an existing file names a frame; anything else is a plain file name
// (Linux file names may contain "::" themselves).
bool IESplitFrameName(const std::string& Name, std::string& File, int& Frame)
{
  const size_t p = Name.rfind("::");
  int frame = 0;
  if (p == std::string::npos || p == 0 || Name.size() - p - 2 > 9) return false;
  const std::string_view digits = std::string_view(Name).substr(p + 2);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos || !TryTextToInt(digits, frame))
    return false;
  const std::string file = Name.substr(0, p);
  if (!IsPlainFile(file)) return false;
  File = file;
  Frame = frame;
  return true;
}

bool TVavevOdMView::IsOnDemand(const TIEImageInfo* Info) const
{
  return (Info->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || !Info->FileName.empty();
}

void TVavevOdMView::PrepareLoad(TVavevOdIO* IO)
{
  TIOParamsVals* p = IO->Params();
  if (StoreType == ietThumb) {
    p->JPEG_SCALE = ioJPEG_AUTOCALC;
    p->WIDTH = FThumbWidth;
    p->HEIGHT = FThumbHeight;
    const bool exif = FThumbWidth <= 200 && FThumbHeight <= 200 && EnableLoadEXIFThumbnails;
    p->SetJPEG_GetExifThumbnail(exif);
    p->SetRAW_GetExifThumbnail(exif);
  } else {
    p->JPEG_SCALE = ioJPEG_FULLSIZE;
  }
  p->JPEG_ENABLEADJUSTORIENTATION = EnableAdjustOrientation;
  p->TIFF_ENABLEADJUSTORIENTATION = EnableAdjustOrientation;
}

// The finished load of image idx from IO into the store; the original size is the picture's
// true size (a JPEG decoded at a reduced scale or replaced by its EXIF thumbnail keeps it).
void TVavevOdMView::StoreLoad(int idx, TVavevOdIO* IO, TIEBitmap* Bitmap)
{
  TIEImageInfo* info = ImageInfo(idx);
  if (!info) return;
  if (TIOParamsVals* record = GetVavevOdMIO()->GetParams(idx)) record->Assign(IO->Params());
  info->Background = IO->GetReBackground();
  SetIEBitmapEx(idx, Bitmap);
  const TIOParamsVals* p = IO->Params();
  int w = p->FILETYPE == ioJPEG ? p->JPEG_ORIGINALWIDTH : p->WIDTH;
  int h = p->FILETYPE == ioJPEG ? p->JPEG_ORIGINALHEIGHT : p->HEIGHT;
  if (IO->Aborting || w <= 0 || h <= 0) {
    w = Bitmap->GetWidth();
    h = Bitmap->GetHeight();
  }
  SetImageOriginalWidth(idx, w);
  SetImageOriginalHeight(idx, h);
}

TVavevOdMView::TEntryWatch::TEntryWatch(const TVavevOdMView* View, int idx)
    : FView(View), FIdx(idx), FSerial(View->Info(idx).Serial), FLife(View->FLife)
{
}

bool TVavevOdMView::TEntryWatch::Here() const
{
  const TIEImageInfo* now = FLife.expired() ? nullptr : FView->ImageInfo(FIdx);
  return now != nullptr && now->Serial == FSerial;
}

int TVavevOdMView::IndexOfSerial(uint64_t Serial, int Hint) const
{
  if (Hint >= 0 && Hint < GetImageCount() && Info(Hint).Serial == Serial) return Hint;
  for (int k = 0; k < GetImageCount(); ++k)
    if (Info(k).Serial == Serial) return k;
  return -1;
}

bool TVavevOdMView::ObtainFromIDHandler(int idx, const TEntryWatch& Watch)
{
  const int32_t id = Info(idx).ID;
  if (id < 0) return false;
  if (auto keep = OnImageIDRequest) {
    TBitmap* bitmap = nullptr;
    keep(this, id, bitmap);
    if (bitmap && Watch.Here()) SetImageEx(idx, bitmap);
    return true;
  }
  if (auto keep = OnImageIDRequestEx) {
    TIEBitmap* bitmap = nullptr;
    keep(this, id, bitmap);
    if (bitmap && Watch.Here()) SetIEBitmapEx(idx, bitmap);
    return true;
  }
  return false;
}

int TVavevOdMView::LoadFrameOnDemand(TVavevOdIO* IO, const std::string& File, int Frame, TIEBitmap& Bitmap)
{
  const TIEFileFormatInfo* fi = IEFileFormatGetInfo2(std::filesystem::path(File).extension().string());
  if (fi && fi->FileType != ioAVI) {
    // The frames of one file share a budget, as a load of all of them at once does: a few
    // bytes may name many pages at a reader's floor each.
    TOnDemandFile& record = OnDemandFile(File);
    TIEMIOFileBudget& budget = *record.Budget;
    if (!budget.FrameFits(fi->FileType, Frame)) {
      IO->Aborting = true;
      return 0;
    }
    IO->Params()->SetImageIndex(Frame);
    // As LoadFromFileAuto, with the content probed once for all the frames of the file.
    if (record.Format < 0) record.Format = FindFileFormat(File, false);
    if (record.Format == ioUnknown)
      IO->LoadFromFile(File);
    else
      IO->LoadFromFileFormat(File, record.Format);
    if (!IO->Aborting && !Bitmap.IsEmpty() && !budget.Charge(Frame, &Bitmap)) IO->Aborting = true;
    return fi->FileType == ioGIF ? IO->Params()->GIF_DELAYTIME * 10 : 0;
  }
  if (!IO->IsOpenAVI() && !IO->IsOpenMediaFile()) IO->OpenAVIFile(File);
  if (IO->IsOpenAVI()) {
    IO->LoadFromAVI(Frame);
    return IO->Params()->AVI_FrameDelayTime;
  }
  // No AVI the AVI reader decodes: any other video through the media engine.
  if (!IO->IsOpenMediaFile()) IO->OpenMediaFile(File);
  if (!IO->IsOpenMediaFile()) {
    IO->Aborting = true;
    return 0;
  }
  IO->LoadFromMediaFile(Frame);
  // Hundredths of a second to milliseconds, held within int for a frame that claims a duration
  // of years.
  return int(std::clamp<int64_t>(int64_t(IO->Params()->MEDIAFILE_FRAMEDELAYTIME) * 10, 0, INT32_MAX));
}

bool TVavevOdMView::ObtainImageNow(int idx)
{
  std::lock_guard lock(gThreadCS);
  const TEntryWatch watch(this, idx);
  if (ObtainFromIDHandler(idx, watch)) return true;
  TIEImageInfo& info = Info(idx);
  if (info.FileName.empty()) return true;
  const std::string name = info.FileName;
  std::string file;
  int frame = 0;
  const bool multi = IESplitFrameName(name, file, frame);
  TVavevOdIO* io = multi ? GetOnDemandIO(file, frame) : FIO;
  // A handler that clears the list frees the frames' I/O components: this one stays for the
  // rest of this call.
  const TVavevOdIO::TKeep keepIO(io);
  TIEBitmap bitmap;
  io->SetAttachedIEBitmap(&bitmap);
  io->Aborting = false;
  io->SetReBackground(info.Background);
  PrepareLoad(io);
  io->OnProgress = OnIOProgress;
  if (FVavevOdMIO) io->AutoAdjustDPI = FVavevOdMIO->AutoAdjustDPI;
  int delay = 0;
  try {
    if (!IsPlainFile(multi ? file : name))
      io->Aborting = true;
    else if (multi)
      delay = LoadFrameOnDemand(io, file, frame, bitmap);
    else
      io->LoadFromFileAuto(name);
  } catch (const std::exception&) {
    io->Aborting = true;
  }
  if (watch.ViewGone()) return false;
  io->OnProgress = nullptr;
  const bool failed = io->Aborting || bitmap.IsEmpty();
  if (failed) DoWrongImage(&bitmap, idx);
  if (watch.ViewGone()) return false;
  if (watch.Here() && !keepIO.Gone()) {
    if (multi) info.DelayTime = delay;
    StoreLoad(idx, io, &bitmap);
  }
  io->SetAttachedIEBitmap(nullptr);
  return !failed;
}

// A visible entry without pixels: the selected image, and every image without loader
// threads or that they do not take, loads now; false when that load failed.
bool TVavevOdMView::ObtainVisible(int idx)
{
  if (idx == FSelectedItem || ThreadPoolSize <= 0 || !ObtainImageThreaded(idx)) return ObtainImageNow(idx);
  return true;
}

// Queues the entries after the visible ones for the loader threads, and tells the dispatcher
// which entries are still wanted (the rest leave its queue and their loads are cancelled).
void TVavevOdMView::LookAhead(int Last, std::vector<uint64_t>& Wanted)
{
  const int count = GetImageCount();
  std::vector<int> ahead;
  if (LookAheadCount > 0 && ThreadPoolSize > 0 && Last + 1 < count) {
    const int m = std::min(LookAheadCount, count - Last - 1);
    for (int i = Last + 1; i <= Last + m; ++i) {
      const TIEImageInfo& info = *FImageInfo[static_cast<size_t>(i)];
      if (!info.StoreImage && !info.CacheImage) {
        Wanted.push_back(info.Serial);
        ahead.push_back(i);
      }
    }
  }
  PublishWanted(Wanted);
  for (int i : ahead)
    ObtainImageThreaded(i);
}

// Far on-demand entries give their pixels back; their cached thumbnails keep being drawn.
void TVavevOdMView::UnloadFar(int First, int Last)
{
  if (OnDemandKeepCount < 0 || First < 0) return;
  const int64_t k = std::max(LookAheadCount, OnDemandKeepCount);
  std::lock_guard lock(gThreadCS);
  for (int i = 0; i < GetImageCount(); ++i) {
    if (i >= First - k && i <= Last + k) continue;
    TIEImageInfo& info = *FImageInfo[static_cast<size_t>(i)];
    if (info.StoreImage && IsOnDemand(&info) && i != FSelectedItem) DropStored(info);
  }
}

void TVavevOdMView::ReloadImage(int idx)
{
  TIEImageInfo* info = ImageInfo(idx);
  if (info && IsOnDemand(info)) DropStored(*info);
  Update();
}

bool TVavevOdMView::SetImageFromFile(int idx, const std::string& FileName)
{
  return SetImageFromStreamOrFile(idx, nullptr, FileName);
}

bool TVavevOdMView::SetImageFromStream(int idx, TStream* Stream)
{
  return SetImageFromStreamOrFile(idx, Stream, std::string());
}

bool TVavevOdMView::SetImageFromStreamOrFile(int idx, TStream* Stream, const std::string& FileName)
{
  if (idx < 0 || idx >= GetImageCount()) return false;
  // The progress and wrong-image handlers may delete, move or insert images, or free the view:
  // the load goes to this entry only while it is still at idx.
  const TEntryWatch watch(this, idx);
  TIEBitmap bitmap;
  FIO->SetAttachedIEBitmap(&bitmap);
  FIO->Aborting = false;
  FIO->SetReBackground(Info(idx).Background);
  PrepareLoad(FIO);
  FIO->OnProgress = OnIOProgress;
  try {
    if (Stream)
      FIO->LoadFromStream(Stream);
    else if (IsPlainFile(FileName))
      FIO->LoadFromFileAuto(FileName);
    else
      FIO->Aborting = true;
  } catch (const std::exception&) {
    FIO->Aborting = true;
  }
  if (watch.ViewGone()) return false;
  FIO->OnProgress = nullptr;
  // Content no reader recognises loads nothing without an abort: it failed all the same.
  const bool failed = FIO->Aborting || bitmap.IsEmpty();
  if (failed && watch.Here()) DoWrongImage(&bitmap, idx);
  if (watch.ViewGone()) return false;
  if (watch.Here()) {
    StoreLoad(idx, FIO, &bitmap);
    ClearImageCache(idx);
  }
  FIO->SetAttachedIEBitmap(nullptr);
  UpdateEx(false);
  return !failed && watch.Here();
}

TVavevOdIO* TVavevOdMView::GetOnDemandIO(const std::string& File, int&)
{
  for (TVavevOdIO* io : FOnDemandIOList)
    if (io->Params()->FILENAME == File) return io;
  auto* io = new TVavevOdIO(this);
  io->Params()->FILENAME = File;
  // The frames of a GIF are asked for in order as the view scrolls: each goes on from the last.
  io->KeepGIFFrameWalk = true;
  FOnDemandIOList.push_back(io);
  return io;
}

void TVavevOdMView::ClearOnDemandIOList()
{
  for (TVavevOdIO* io : FOnDemandIOList)
    delete io;
  FOnDemandIOList.clear();
  FOnDemandFiles.clear();
}

TVavevOdMView::TOnDemandFile& TVavevOdMView::OnDemandFile(const std::string& File)
{
  for (TOnDemandFile& f : FOnDemandFiles)
    if (f.Name == File) return f;
  FOnDemandFiles.push_back({File, std::make_unique<TIEMIOFileBudget>(File)});
  return FOnDemandFiles.back();
}

void TVavevOdMView::LoadFromFileOnDemand(const std::string& FileName)
{
  // Counted before the list is cleared: a file refused leaves the list as it was.
  int n = IEGetFileFramesCount(FileName);
  if (n == 0 && !IsKnownFormat(FileName)) {
    // A video the AVI reader does not decode: the media engine counts its frames.
    TVavevOdIO media(nullptr);
    n = media.OpenMediaFile(FileName);
  }
  // Each frame listed is an image with its records, however few of the file's bytes it takes (a
  // TIFF page of a hundred, a GIF frame of fifteen): the frames may take what a load of all of
  // them at once may, IEMIOEntryBytes each within IEMIOEntryBudget of the file's size.
  struct stat st
  {
  };
  const int64_t bytes = ::stat(FileName.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  const int64_t most = IEMIOEntryBudget(bytes) / IEMIOEntryBytes;
  if (n > most)
    throw EOutOfMemory(FileName + " holds " + std::to_string(n) +
                       " frames: listing them would take the images' records past what a file of " +
                       std::to_string(bytes) + " bytes can hold (" + std::to_string(most) + " frames)");
  const std::weak_ptr<bool> life = FLife;
  Clear();
  if (life.expired()) return; // a handler of the deletions freed the view
  LockPaint();
  int at = 0;
  for (int i = 0; i < n; ++i) {
    // A handler of the insertion may change the list: the name goes to the entry this insert
    // made (the next serial), wherever it is, and the next frame follows it.
    const uint64_t serial = FNextSerial + 1;
    auto name = [&] {
      const int mine = IndexOfSerial(serial, at);
      if (mine < 0) return; // the handler deleted it
      SetImageFileName(mine, FileName + "::" + std::to_string(i));
      at = mine + 1;
    };
    try {
      InsertImageEx(at);
    } catch (...) {
      // A handler of the insertion raised: the entry made is named all the same, the listing
      // stops and the error goes on.
      if (!life.expired()) {
        name();
        UnLockPaint();
      }
      throw;
    }
    if (life.expired()) return; // a handler of the insertion freed the view
    name();
  }
  UnLockPaint();
}

// The names come first, and the selection stays where it was: a fill that selected each new
// entry left the last file selected, and the selected image loads on this thread when it comes
// into sight (a large photo held the first screen for its whole decode). The pictures come from
// the loader threads as the cells show.
void TVavevOdMView::FillFromDirectory(const std::string& Directory)
{
  LockPaint();
  std::error_code ec;
  std::filesystem::directory_iterator it(Directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fe;
    // Plain files only: no folders, no hidden files; a broken or looping link is skipped.
    if (name.empty() || name[0] == '.' || !it->is_regular_file(fe) || fe) continue;
    const std::string full = it->path().string();
    if (!IsKnownFormat(full)) continue;
    const std::weak_ptr<bool> life = FLife;
    const uint64_t serial = FNextSerial + 1;
    InsertImageEx(GetImageCount());
    if (life.expired()) return; // a handler of the insertion freed the view
    // A handler of the insertion may have changed the list: the name goes to the entry made,
    // wherever it went (none when the handler deleted it).
    const int idx = IndexOfSerial(serial, GetImageCount() - 1);
    if (idx < 0) continue;
    SetImageFileName(idx, full);
    GetImageBottomText(idx)->SetCaption(name);
  }
  UnLockPaint();
}

void TVavevOdMView::SetRemoveCorrupted(bool Value)
{
  FRemoveCorrupted = Value;
  Update();
}

// The substitute picture: the application's, or a gray-shadowed blue question mark on white
// that fits the thumbnail.
void TVavevOdMView::DoWrongImage(TIEBitmap* Bitmap, int idx)
{
  bool handled = false;
  if (auto keep = OnWrongImage) {
    Bitmap->Allocate(FThumbWidth, FThumbHeight, ie24RGB);
    const std::weak_ptr<bool> life = FLife;
    keep(this, Bitmap, idx, handled);
    if (life.expired()) return; // the handler freed the view
  }
  if (handled) return;
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(FThumbWidth, FThumbHeight);
  TCanvas* canvas = picture.Canvas();
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(clWhite);
  canvas->FillRect(Rect(0, 0, FThumbWidth, FThumbHeight));
  canvas->Font()->SetName("Arial");
  canvas->Font()->SetStyle(fsBold);
  // A size in points of the thumbnail's height would draw a mark taller than the picture:
  // the glyph's cell is fitted to the height instead.
  canvas->Font()->SetHeight(-std::max(FThumbHeight * 3 / 4, 1));
  const int tw = canvas->TextWidth("?"), th = canvas->TextHeight("?");
  canvas->Brush()->SetStyle(bsClear);
  canvas->Font()->SetColor(0x808080);
  canvas->TextOut((FThumbWidth - tw) / 2 + 3, (FThumbHeight - th) / 2 + 3, "?");
  canvas->Font()->SetColor(0xFF0000);
  canvas->TextOut((FThumbWidth - tw) / 2, (FThumbHeight - th) / 2, "?");
  Bitmap->SetLocation(ieMemory);
  Bitmap->CopyFromTBitmap(&picture);
}
