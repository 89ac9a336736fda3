// The multi-image view as a whole: construction and destruction, the captions, the image
// records and the list operations with their last-operation record.
#include <algorithm>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/mviewloaders.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ietransitions.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/wintimer.h"

// ---- captions ---------------------------------------------------------------------------------

TIEMText::TIEMText(TComponent* Owner, TIEMTextPos Position)
    : FFont(std::make_unique<TFont>()), FOwner(Owner), FPosition(Position)
{
  auto* view = dynamic_cast<TVavevOdMView*>(Owner);
  Background = view ? view->Background() : clBtnFace;
  // The view's own font: its canvas's font is whatever caption was measured last.
  if (auto* control = dynamic_cast<TControl*>(Owner)) FFont->Assign(control->Font());
}

TIEMText::~TIEMText() = default;

void TIEMText::SetCaption(const std::string& Value)
{
  if (auto* view = dynamic_cast<TVavevOdMView*>(FOwner)) {
    TCanvas* canvas = view->Canvas();
    canvas->Font()->Assign(FFont.get());
    const int h = canvas->TextHeight(Value);
    // Gaps only grow here; the setters' values stay the base gaps used without captions.
    if (FPosition == iemtpTop && h + 2 > view->FUpperGap)
      view->FUpperGap = h + 2;
    else if (FPosition == iemtpBottom && h + 2 > view->FBottomGap)
      view->FBottomGap = view->Style() == iemsACD ? h + 4 : h + 2;
  }
  FCaption = Value;
}

// ---- construction -----------------------------------------------------------------------------

namespace {
// The drawn thumbnails a paint copies stay in memory up to this many bytes (some 4,000 cells of
// 100 x 100, 6,000 of photos at 100 x 75), not ten of them: a paint that reads them back from the
// file waits for the disk whenever the page cache has let them go (seconds on a loaded machine,
// for a screen of cells).
constexpr int64_t kCacheInMemoryBytes = int64_t(128) << 20;
} // namespace

std::unique_ptr<TIEVirtualImageList> TVavevOdMView::NewCacheStore()
{
  auto store = std::make_unique<TIEVirtualImageList>("ICACHE");
  store->SetMaxMapped(INT32_MAX);
  store->SetMaxMappedBytes(kCacheInMemoryBytes);
  return store;
}

TVavevOdMView::TVavevOdMView(TComponent* Owner) : TIEView(Owner)
{
  FBackBuffer = std::make_unique<TIEBitmap>();
  FBackBuffer->SetLocation(ieTBitmap);
  FScrollBarObjects = std::make_unique<TWindowScrollBars>(this);
  SetBounds(Left(), Top(), 180, 90);
  FIO = new TVavevOdIO(this);
  FImageList = std::make_unique<TIEVirtualImageList>("ILIST");
  FImageList->SetMaxMapped(FImageCacheSize);
  FCacheList = NewCacheStore();
  TabStop = true;
}

TVavevOdMView::~TVavevOdMView()
{
  FDestroying = true;
  DragControlGone(this);
  if (FTimerArmed) KillTimer(Handle(), 1);
  if (FDeliverTimerArmed) KillTimer(Handle(), kDeliverTimer);
  FTransition.reset();
  DeselectNU();
  StopLoaders(); // waits for the workers: none outlives the view
  ClearOnDemandIOList();
  delete FVavevOdMIO;
  FVavevOdMIO = nullptr;
  delete FVavevOdProc;
  FVavevOdProc = nullptr;
  for (int i = GetImageCount() - 1; i >= 0; --i)
    DeleteImageNU(i);
  delete FIO;
  FIO = nullptr;
  FImageList.reset();
  FCacheList.reset();
  FScrollBarObjects.reset();
  FBackBuffer.reset();
}

void TVavevOdMView::Assign(TPersistent*) {}

void TVavevOdMView::Notification(TComponent* AComponent, TOperation Operation)
{
  TIEView::Notification(AComponent, Operation);
  // The next request makes a new one.
  if (Operation == opRemove && AComponent != nullptr && AComponent == FVavevOdMIO) FVavevOdMIO = nullptr;
  if (Operation == opRemove && AComponent != nullptr && AComponent == FVavevOdProc) FVavevOdProc = nullptr;
}

TVavevOdMIO* TVavevOdMView::GetVavevOdMIO()
{
  if (!FVavevOdMIO) {
    FVavevOdMIO = new TVavevOdMIO(this);
    FVavevOdMIO->SetAttachedMView(this);
    FVavevOdMIO->OnProgress = FOnProgress;
  }
  return FVavevOdMIO;
}

TVavevOdProc* TVavevOdMView::GetVavevOdProc()
{
  if (!FVavevOdProc) {
    FVavevOdProc = new TVavevOdProc(this);
    FVavevOdProc->SetAttachedVavevOd(this);
    FVavevOdProc->OnProgress = FOnProgress;
  }
  return FVavevOdProc;
}

void TVavevOdMView::SetOnProgress(const TIEProgressEvent& Value)
{
  FOnProgress = Value;
  if (FVavevOdMIO) FVavevOdMIO->OnProgress = Value;
  if (FVavevOdProc) FVavevOdProc->OnProgress = Value;
}

void TVavevOdMView::SetBackGround(TColor Value)
{
  TIEView::SetBackGround(Value);
  Update();
}

void TVavevOdMView::LockPaint()
{
  ++FLockPaint;
}

int TVavevOdMView::UnLockPaint()
{
  if (FLockPaint > 0) --FLockPaint;
  if (FLockPaint == 0) Update();
  return FLockPaint;
}

int TVavevOdMView::NPUnLockPaint()
{
  if (FLockPaint > 0) --FLockPaint;
  return FLockPaint;
}

void TVavevOdMView::CallBitmapChangeEvents()
{
  const std::weak_ptr<bool> life = FLife;
  try {
    TIEView::CallBitmapChangeEvents();
  } catch (...) {
    if (!life.expired()) FLastOp = ieloNone;
    throw;
  }
  if (!life.expired()) FLastOp = ieloNone;
}

void TVavevOdMView::SetLastOp(int Op, int Idx, int P1)
{
  FLastOp = Op;
  FLastOpIdx = Idx;
  FLastOpP1 = P1;
}

// ---- records ----------------------------------------------------------------------------------

TIEImageInfo& TVavevOdMView::Info(int idx) const
{
  if (idx < 0 || idx >= GetImageCount())
    throw EListError("List index out of bounds (" + std::to_string(idx) + ")");
  return *FImageInfo[static_cast<size_t>(idx)];
}

TIEImageInfo* TVavevOdMView::ImageInfo(int idx) const
{
  return idx >= 0 && idx < GetImageCount() ? FImageInfo[static_cast<size_t>(idx)].get() : nullptr;
}

TIEImageInfo* TVavevOdMView::NewRecord()
{
  auto* info = new TIEImageInfo;
  info->Owner = this;
  info->Serial = ++FNextSerial;
  info->Background = Background();
  info->TopText = std::make_unique<TIEMText>(this, iemtpTop);
  info->BottomText = std::make_unique<TIEMText>(this, iemtpBottom);
  info->InfoText = std::make_unique<TIEMText>(this, iemtpInfo);
  return info;
}

// Inserts a record at idx (appends when idx is not below the count) and returns where it went.
void TVavevOdMView::InsertRecord(int idx, bool Select)
{
  SetPlaying(false);
  std::unique_ptr<TIEImageInfo> info(NewRecord());
  const int given = idx;
  if (idx < 0) throw EListError("List index out of bounds (" + std::to_string(idx) + ")");
  if (idx >= GetImageCount()) {
    FImageInfo.push_back(std::move(info));
    idx = GetImageCount() - 1;
  } else {
    FImageInfo.insert(FImageInfo.begin() + idx, std::move(info));
  }
  // The selection and the multi-selection follow their images past the new one (images picked
  // inside BeginSelectImages stay picked when the new one is selected too).
  if (FSelectedItem >= idx) ++FSelectedItem;
  for (int& m : FMultiSelectedImages)
    if (m >= idx) ++m;
  if (FSelectAnchor >= idx) ++FSelectAnchor;
  if (Select) {
    SetSelectedItemNU(idx);
    // Where the image went: inside BeginSelectImages nothing is the selected image.
    SetLastOp(ieloInsert, idx, 0);
  } else {
    SetLastOp(ieloInsert, given, 0);
  }
  const std::weak_ptr<bool> life = FLife;
  CallBitmapChangeEvents();
  if (!life.expired()) UpdateEx(false);
}

void TVavevOdMView::InsertImage(int idx)
{
  InsertRecord(idx, true);
}

void TVavevOdMView::InsertImageEx(int idx)
{
  InsertRecord(idx, false);
}

int TVavevOdMView::AppendImage()
{
  const std::weak_ptr<bool> life = FLife;
  InsertImage(GetImageCount());
  // -1 when a handler of the insertion freed the view.
  return life.expired() ? -1 : GetImageCount() - 1;
}

int TVavevOdMView::AppendImage2(int Width, int Height, TIEPixelFormat PixelFormat)
{
  // The picture first: a size no image can have raises before the list changes.
  TIEBitmap bitmap(Width, Height, PixelFormat);
  // The store maps an image whole into memory: one larger than what is free cannot be kept.
  const int64_t bytes = int64_t(bitmap.GetRowLen()) * bitmap.GetHeight();
  const uint64_t free = GetFreePhysicalMemory();
  if (free > 0 && uint64_t(bytes) > free)
    throw EOutOfMemory(
        FormatMsg("AppendImage2: a %d x %d image (%lld bytes) is larger than the memory free to keep it",
                  Width, Height, static_cast<long long>(bytes)));
  const int idx = AppendImage();
  if (idx < 0) return idx;
  SetIEBitmap(idx, &bitmap);
  return idx;
}

bool TVavevOdMView::DeleteImageNU(int idx)
{
  SetPlaying(false);
  if (idx >= GetImageCount()) return false;
  const uint64_t serial = Info(idx).Serial; // a negative index raises the list's error
  const int selected = FSelectedItem;
  // A deselect handler may change the list (or free the view): the image is deleted only if it
  // is still at idx.
  const std::weak_ptr<bool> life = FLife;
  DeselectNU();
  if (life.expired() || idx >= GetImageCount() || FImageInfo[static_cast<size_t>(idx)]->Serial != serial)
    return false;
  TIEImageInfo& info = Info(idx);
  DropStored(info, true);
  FImageInfo.erase(FImageInfo.begin() + idx);
  if (FSelectAnchor == idx)
    FSelectAnchor = -1;
  else if (FSelectAnchor > idx)
    --FSelectAnchor;
  Reselect(selected, idx);
  SetLastOp(ieloDelete, idx, 0);
  CallBitmapChangeEvents();
  return true;
}

void TVavevOdMView::Reselect(int Selected, int Deleted)
{
  int next;
  if (Deleted == Selected && Deleted >= GetImageCount())
    next = GetImageCount() - 1;
  else if (Deleted < Selected)
    next = Selected - 1;
  else
    next = Selected;
  if (next >= 0) SetSelectedItemNU(next);
}

// (A handler of the deletion may free the view: nothing of it is touched afterwards.)
void TVavevOdMView::DeleteImage(int idx)
{
  const std::weak_ptr<bool> life = FLife;
  if (DeleteImageNU(idx) && !life.expired()) UpdateEx(false);
}

void TVavevOdMView::DeleteSelectedImages()
{
  const std::weak_ptr<bool> life = FLife;
  std::vector<int> list = FMultiSelectedImages;
  std::sort(list.begin(), list.end());
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    DeleteImageNU(*it);
    if (life.expired()) return;
  }
  UpdateEx(false);
}

void TVavevOdMView::MoveImage(int idx, int NewIdx)
{
  const int count = GetImageCount();
  if (idx < 0 || idx >= count || NewIdx < 0 || idx == NewIdx) return;
  SetPlaying(false);
  const int selected = FSelectedItem;
  DeselectNU();
  std::unique_ptr<TIEImageInfo> info = std::move(FImageInfo[static_cast<size_t>(idx)]);
  FImageInfo.erase(FImageInfo.begin() + idx);
  const int dest = std::min(NewIdx, count - 1);
  FImageInfo.insert(FImageInfo.begin() + dest, std::move(info));
  SetLastOp(ieloMove, idx, NewIdx);
  const std::weak_ptr<bool> life = FLife;
  CallBitmapChangeEvents();
  if (life.expired()) return;
  // The selection stays on its image: the moved one went to dest, the ones between shifted.
  int next = selected;
  if (selected == idx)
    next = dest;
  else if (selected > idx && selected <= dest)
    --next;
  else if (selected < idx && selected >= dest)
    ++next;
  if (next >= 0) SetSelectedItemNU(next);
  UpdateEx(false);
}

void TVavevOdMView::SwapImages(int idx1, int idx2)
{
  TIEImageInfo& a = Info(idx1);
  TIEImageInfo& b = Info(idx2);
  (void)a;
  (void)b;
  std::swap(FImageInfo[static_cast<size_t>(idx1)], FImageInfo[static_cast<size_t>(idx2)]);
  // The selection, the multi-selection and the check-out stay with their images.
  auto swapped = [&](int v) { return v == idx1 ? idx2 : v == idx2 ? idx1 : v; };
  FSelectedItem = swapped(FSelectedItem);
  for (int& m : FMultiSelectedImages)
    m = swapped(m);
  FSelectAnchor = swapped(FSelectAnchor);
  SetLastOp(ieloSwap, idx1, idx2);
  CallBitmapChangeEvents();
}

void TVavevOdMView::Sort(const std::function<int(int, int)>& Compare)
{
  if (FImageInfo.empty() || !Compare) return;
  SetPlaying(false);
  const int selected = FSelectedItem;
  DeselectNU();
  const std::weak_ptr<bool> life = FLife;
  IEQuickSort(GetImageCount(), Compare, [this, &life](int a, int b) {
    if (!life.expired()) SwapImages(a, b);
  });
  if (life.expired()) return;
  if (selected >= 0) SetSelectedItemNU(selected);
  UpdateEx(false);
}

void TVavevOdMView::Clear()
{
  // A handler of the deletions may free the view: nothing of it is touched afterwards.
  const std::weak_ptr<bool> life = FLife;
  Deselect();
  ClearThreadsAndRequests();
  for (int i = GetImageCount() - 1; i >= 0; --i) {
    DeleteImageNU(i);
    if (life.expired()) return;
  }
  // Entries a handler added meanwhile go too: none may keep an image of the store replaced here.
  // Each of those is reported; what handlers add in answer to these reports goes unreported (a
  // handler that adds an image for every deletion would otherwise never let the clear end), and
  // the listeners hear once more at the end, with no operation, that the list changed.
  int reported = GetImageCount();
  bool unreported = false;
  while (!FImageInfo.empty()) {
    DropStored(*FImageInfo.back(), true);
    FImageInfo.pop_back();
    if (reported == 0) {
      unreported = true;
      continue;
    }
    --reported;
    SetLastOp(ieloDelete, GetImageCount(), 0);
    CallBitmapChangeEvents();
    if (life.expired()) return;
  }
  if (FImageList && FImageList->CheckedOutCount() > 0) FRetiredStores.push_back(std::move(FImageList));
  FImageList = std::make_unique<TIEVirtualImageList>("ILIST");
  FImageList->SetMaxMapped(FImageCacheSize);
  ClearOnDemandIOList();
  FCacheList = NewCacheStore();
  if (unreported) {
    CallBitmapChangeEvents();
    if (life.expired()) return;
  }
  Update();
}

// ---- per-image accessors ----------------------------------------------------------------------

std::string TVavevOdMView::GetImageFileName(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->FileName : std::string();
}

void TVavevOdMView::SetImageFileName(int idx, const std::string& Name)
{
  if (TIEImageInfo* i = ImageInfo(idx)) {
    std::lock_guard lock(gThreadCS);
    i->FileName = Name;
    i->ID = -1;
  }
}

int TVavevOdMView::GetImageID(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->ID : -1;
}

void TVavevOdMView::SetImageID(int idx, int ID)
{
  if (TIEImageInfo* i = ImageInfo(idx)) {
    std::lock_guard lock(gThreadCS);
    i->ID = ID;
    i->FileName.clear();
  }
}

TColor TVavevOdMView::GetImageBackground(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->Background : 0;
}

void TVavevOdMView::SetImageBackground(int idx, TColor Color)
{
  if (TIEImageInfo* i = ImageInfo(idx)) {
    i->Background = Color;
    ClearImageCache(idx);
    UpdateEx(false);
  }
}

int TVavevOdMView::GetImageDelayTime(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->DelayTime : 0;
}

void TVavevOdMView::SetImageDelayTime(int idx, int ms)
{
  if (TIEImageInfo* i = ImageInfo(idx)) i->DelayTime = ms;
}

int TVavevOdMView::GetImageX(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->X : 0;
}

int TVavevOdMView::GetImageY(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->Y : 0;
}

int TVavevOdMView::GetImageRow(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->Row : 0;
}

int TVavevOdMView::GetImageCol(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->Col : 0;
}

TIEMText* TVavevOdMView::GetImageTopText(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->TopText.get() : nullptr;
}

TIEMText* TVavevOdMView::GetImageBottomText(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->BottomText.get() : nullptr;
}

TIEMText* TVavevOdMView::GetImageInfoText(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  return i ? i->InfoText.get() : nullptr;
}
