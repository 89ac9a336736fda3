// The thumbnail view's side of the background loads (see mviewloaders.h).
#include "imaging/mview/mviewloaders.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/ui/wintimer.h"

// ---- the view's side --------------------------------------------------------------------------

TIEMViewLoaders* TVavevOdMView::Loaders()
{
  if (!FLoaders) FLoaders = std::make_unique<TIEMViewLoaders>(Handle());
  return FLoaders.get();
}

bool TVavevOdMView::ObtainImageThreaded(int idx)
{
  TIEImageInfo& info = Info(idx);
  std::string file;
  int frame;
  if (IESplitFrameName(info.FileName, file, frame))
    return false; // frames of multi-frame files load synchronously
  TIEMViewLoaders* l = Loaders();
  std::lock_guard lock(gThreadCS);
  if (info.StoreImage) return true;
  for (const TIEMViewRequest& r : l->Queue)
    if (r.Serial == info.Serial) return true;
  for (const auto& r : l->Running)
    if (r->Request.Serial == info.Serial && !r->Cancelled) return true;
  if ((info.ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || info.FileName.empty()) return false;
  TIEMViewLoadSettings s{StoreType,
                         FThumbWidth,
                         FThumbHeight,
                         FEnableResamplingOnMinor,
                         FThumbWidth <= 200 && FThumbHeight <= 200 && EnableLoadEXIFThumbnails,
                         EnableAdjustOrientation,
                         ThumbnailResampleFilter,
                         FEnableImageCaching,
                         ExpectedCellKey()};
  l->Wanted.insert(info.Serial);
  l->Queue.push_back(TIEMViewRequest{info.Serial, info.FileName, info.Background, s});
  l->PoolSize = ThreadPoolSize;
  l->EnsureStarted();
  l->Notify();
  return true;
}

void TVavevOdMView::ClearThreadsAndRequests()
{
  if (FLoaders) FLoaders->CancelAll();
}

void TVavevOdMView::StopLoaders()
{
  if (FLoaders) {
    FLoaders->CancelAll();
    FLoaders->Stop();
    FLoaders.reset();
  }
}

int TVavevOdMView::GetJobsRunning()
{
  if (!FLoaders) return 0;
  std::lock_guard lock(gThreadCS);
  return static_cast<int>(std::count_if(FLoaders->Running.begin(), FLoaders->Running.end(),
                                        [](const auto& l) { return !l->Finished; }));
}

int TVavevOdMView::GetJobsWaiting()
{
  if (!FLoaders) return 0;
  std::lock_guard lock(gThreadCS);
  return static_cast<int>(FLoaders->Queue.size());
}

int TVavevOdMView::MaxJobsRunning() const
{
  return FLoaders ? FLoaders->MaxRunning.load() : 0;
}

// The entries the last paint showed (and looked ahead to): what the dispatcher may load.
void TVavevOdMView::PublishWanted(const std::vector<uint64_t>& Serials)
{
  if (!FLoaders) return;
  std::lock_guard lock(gThreadCS);
  FLoaders->Wanted.clear();
  FLoaders->Wanted.insert(Serials.begin(), Serials.end());
  FLoaders->PoolSize = ThreadPoolSize;
  FLoaders->Notify();
}

// Stores the finished loads whose entries still exist (found by serial, wherever they moved).
// Storing a whole picture copies it into the image store: after about one large picture the
// rest waits for a timer, so input and paints are handled in between (a message posted again
// would be handled at once, before them). Posted stays set while results wait, so workers
// do not post meanwhile; it is cleared only when none are left.
void TVavevOdMView::DeliverLoads()
{
  if (!FLoaders) return;
  std::vector<TIEMViewResult> results;
  {
    std::lock_guard lock(FLoaders->ResultsCS);
    results.swap(FLoaders->Results);
    if (results.empty()) {
      FLoaders->Posted = false;
      return;
    }
  }
  constexpr int64_t kBytesPerMessage = 32 << 20;
  int64_t stored = 0;
  size_t k = 0;
  const std::weak_ptr<bool> life = FLife;
  for (; k < results.size() && stored < kBytesPerMessage; ++k) {
    TIEMViewResult& r = results[k];
    int idx = -1;
    for (int i = 0; i < GetImageCount(); ++i)
      if (FImageInfo[static_cast<size_t>(i)]->Serial == r.Serial) {
        idx = i;
        break;
      }
    if (idx < 0 || FImageInfo[static_cast<size_t>(idx)]->StoreImage) continue;
    TIEImageInfo& info = *FImageInfo[static_cast<size_t>(idx)];
    if (TIOParamsVals* record = GetVavevOdMIO()->GetParams(idx)) record->Assign(r.Params.get());
    info.Background = r.Background;
    if (r.Failed) {
      TIEBitmap wrong;
      DoWrongImage(&wrong, idx);
      if (life.expired()) return;
      // The handler may have changed the list: find the entry again.
      if (ImageInfo(idx) != &info || info.StoreImage) continue;
      SetIEBitmapEx(idx, &wrong);
    } else {
      const bool packed = r.Packed.Block != nullptr;
      const int bw = packed ? r.Packed.Width : r.Bitmap->GetWidth();
      const int bh = packed ? r.Packed.Height : r.Bitmap->GetHeight();
      // A packed block is taken over, but it may push an older one out to the file.
      stored += packed ? r.Packed.Size : static_cast<int64_t>(r.Bitmap->GetRowLen()) * bh;
      if (packed)
        StorePacked(idx, r.Packed);
      else
        SetIEBitmapEx(idx, r.Bitmap.get());
      if (life.expired()) return;
      // A bitmap-change handler may have changed the list meanwhile.
      TIEImageInfo* now = ImageInfo(idx);
      if (!now || now->Serial != r.Serial) continue;
      SetImageOriginalWidth(idx, r.OriginalWidth > 0 ? r.OriginalWidth : bw);
      SetImageOriginalHeight(idx, r.OriginalHeight > 0 ? r.OriginalHeight : bh);
      // The cell's picture the worker fitted goes into the thumbnail cache: the paint only
      // copies it.
      std::lock_guard lock(gThreadCS);
      if (r.Cell && FEnableImageCaching && now->StoreImage && !now->CacheImage) {
        now->CacheImage = FCacheList->AddIEBitmap(r.Cell.get());
        now->CacheKey = r.CellKey;
        now->InternalRect = r.CellRect;
        FCacheList->SetImageOriginalWidth(now->CacheImage,
                                          FImageList->GetImageOriginalWidth(now->StoreImage));
        FCacheList->SetImageOriginalHeight(now->CacheImage,
                                           FImageList->GetImageOriginalHeight(now->StoreImage));
      }
    }
  }
  bool more;
  {
    std::lock_guard lock(FLoaders->ResultsCS);
    FLoaders->Results.insert(FLoaders->Results.begin(),
                             std::make_move_iterator(results.begin() + static_cast<ptrdiff_t>(k)),
                             std::make_move_iterator(results.end()));
    more = !FLoaders->Results.empty();
    if (!more) FLoaders->Posted = false;
  }
  if (more && !FDeliverTimerArmed) {
    FDeliverTimerArmed = SetTimer(Handle(), kDeliverTimer, 10) != 0;
    if (!FDeliverTimerArmed) PostMessage(Handle(), IEM_MVIEW_LOADED, 0, 0);
  }
  Invalidate();
}

bool TVavevOdMView::IsLoadedMessage(uint32_t Msg)
{
  return Msg == IEM_MVIEW_LOADED;
}
