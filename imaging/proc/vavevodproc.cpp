#include "imaging/proc/vavevodproc.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/core/iebw.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iequantizer.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ieview.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/extctrls.h"

// ---- construction -----------------------------------------------------------------------------

TVavevOdProc::TVavevOdProc(TComponent* Owner) : TComponent(Owner), FPreviewFont(std::make_unique<TFont>())
{
  IEEnsureInitialized();
  MakeOwnedEmptyImage();
}

TVavevOdProc::~TVavevOdProc()
{
  UnregisterFromView();
  if (FAttachedView) FAttachedView->RemoveFreeNotification(this);
  if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
  // Dropping an entry removes its temporary file.
  FUndo.clear();
  FRedo.clear();
  FreeOwnedImage();
}

void TVavevOdProc::MakeOwnedEmptyImage()
{
  FreeOwnedImage();
  FIEBitmap = new TIEBitmap();
  FOwnsIEBitmap = true;
}

void TVavevOdProc::FreeOwnedImage()
{
  if (FOwnsIEBitmap) {
    if (FInProgressEvent > 0)
      FRetired.emplace_back(FIEBitmap); // the running operation's bands still work on it
    else
      delete FIEBitmap;
  }
  FIEBitmap = nullptr;
  FOwnsIEBitmap = false;
}

// ---- attachment -------------------------------------------------------------------------------

void TVavevOdProc::UnregisterFromView()
{
  if (FAttachedView && FBitmapChangeHandle != -1) FAttachedView->RemoveBitmapChangeEvent(FBitmapChangeHandle);
  FBitmapChangeHandle = -1;
}

// Wraps the attached platform bitmap in place (nothing without one).
void TVavevOdProc::WrapAttachedBitmap(bool FreeFirst)
{
  if (FAttachedBitmap && FIEBitmap) {
    LeaveRunningImage();
    FIEBitmap->EncapsulateTBitmap(FAttachedBitmap, FreeFirst);
  }
}

// From a progress event, an image the component made is not changed in place: the running
// operation's bands still work on it. The component goes on with a fresh one.
void TVavevOdProc::LeaveRunningImage()
{
  if (FInProgressEvent > 0 && FOwnsIEBitmap) MakeOwnedEmptyImage();
}

void TVavevOdProc::SetAttachedVavevOd(TIEView* View)
{
  UnregisterFromView();
  if (FAttachedView && FAttachedView != View) FAttachedView->RemoveFreeNotification(this);
  FAttachedView = View;
  if (!View) {
    // A working image borrowed from the former view is not touched again.
    FAttachedBitmap = nullptr;
    MakeOwnedEmptyImage();
    return;
  }
  FreeOwnedImage();
  FAttachedBitmap = View->GetFBitmap();
  FIEBitmap = View->GetIEBitmap();
  if (FIEBitmap) {
    FAttachedBitmap = nullptr;
  } else {
    FIEBitmap = new TIEBitmap();
    FOwnsIEBitmap = true;
    WrapAttachedBitmap(true);
  }
  View->FreeNotification(this);
  if (FAttachedTImage) {
    FAttachedTImage->RemoveFreeNotification(this);
    FAttachedTImage = nullptr;
  }
  FBitmapChangeHandle = View->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
}

void TVavevOdProc::SetTImage(TImage* Image)
{
  UnregisterFromView();
  if (FAttachedTImage && FAttachedTImage != Image) FAttachedTImage->RemoveFreeNotification(this);
  FAttachedTImage = Image;
  if (!Image) {
    // The former control's picture is wrapped again by the next operation.
    if (FIEBitmap) {
      LeaveRunningImage();
      FIEBitmap->FreeImage(true);
    }
    return;
  }
  if (!FOwnsIEBitmap) MakeOwnedEmptyImage();
  FAttachedBitmap = Image->Picture()->Bitmap();
  WrapAttachedBitmap(true);
  Image->FreeNotification(this);
  if (FAttachedView) {
    FAttachedView->RemoveFreeNotification(this);
    FAttachedView = nullptr;
  }
}

void TVavevOdProc::SetAttachedBitmap(TBitmap* Bitmap)
{
  // Nil while a view or an image control is attached changes nothing: the view keeps its
  // callback, which tells this component when the view's image goes away.
  if (!Bitmap && (FAttachedView || FAttachedTImage)) return;
  UnregisterFromView();
  if (!FOwnsIEBitmap) MakeOwnedEmptyImage();
  FAttachedBitmap = Bitmap;
  if (Bitmap) {
    WrapAttachedBitmap(true);
    if (FAttachedView) FAttachedView->RemoveFreeNotification(this);
    if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
    FAttachedView = nullptr;
    FAttachedTImage = nullptr;
  } else {
    LeaveRunningImage();
    FIEBitmap->FreeImage(true);
  }
}

void TVavevOdProc::SetAttachedIEBitmap(TIEBitmap* Bitmap)
{
  // Nil while a view or an image control is attached changes nothing: the view keeps its
  // callback, which tells this component when the view's image goes away.
  if (!Bitmap && (FAttachedView || FAttachedTImage)) return;
  UnregisterFromView();
  SetIEBitmap(Bitmap);
  if (Bitmap) {
    if (FAttachedView) FAttachedView->RemoveFreeNotification(this);
    if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
    FAttachedView = nullptr;
    FAttachedTImage = nullptr;
  }
}

void TVavevOdProc::SetIEBitmap(TIEBitmap* Bitmap)
{
  FAttachedBitmap = nullptr;
  FreeOwnedImage();
  FIEBitmap = Bitmap;
  // Never without a working image: nil gives an owned empty one.
  if (!FIEBitmap) MakeOwnedEmptyImage();
}

void TVavevOdProc::OnBitmapChange(TObject* /*Sender*/, bool Destroying)
{
  if (Destroying) {
    // The view removes this callback itself; its images go with it.
    FBitmapChangeHandle = -1;
    FAttachedView = nullptr;
    FAttachedBitmap = nullptr;
    MakeOwnedEmptyImage();
    return;
  }
  if (!FAttachedView) return;
  FAttachedBitmap = FAttachedView->GetFBitmap();
  if (FOwnsIEBitmap) {
    if (FAttachedBitmap) {
      WrapAttachedBitmap(true);
    } else {
      LeaveRunningImage();
      FIEBitmap->FreeImage(true);
    }
  } else {
    FIEBitmap = FAttachedView->GetIEBitmap();
    if (FIEBitmap) FAttachedBitmap = nullptr;
  }
}

void TVavevOdProc::Notification(TComponent* AComponent, TOperation Operation)
{
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FAttachedView) {
    UnregisterFromView();
    FAttachedView = nullptr;
    FAttachedBitmap = nullptr;
    MakeOwnedEmptyImage();
  }
  if (AComponent == FAttachedTImage) {
    FAttachedTImage = nullptr;
    FAttachedBitmap = nullptr;
    MakeOwnedEmptyImage();
  }
}

// ---- properties -------------------------------------------------------------------------------

TColor TVavevOdProc::Background() const
{
  return FAttachedView ? FAttachedView->Background() : FBackground;
}

void TVavevOdProc::SetBackground(TColor Value)
{
  if (FAttachedView)
    FAttachedView->SetBackGround(Value);
  else
    FBackground = Value;
}

void TVavevOdProc::SetPreviewFont(TFont* Value)
{
  if (Value) FPreviewFont->Assign(Value);
}

// ---- format check -----------------------------------------------------------------------------

namespace {
// The formats tried, in order, when an operation refuses the image's own format.
constexpr TIEPixelFormat kPreference[IEPixelFormatCount][7] = {
    /* ienull   */ {ienull},
    /* ie1g     */ {ie8g, ie16g, ie32f, ie24RGB, ienull},
    /* ie8p     */ {ie24RGB, ieCMYK, ie48RGB, ieCIELab, ienull},
    /* ie8g     */ {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB, ienull},
    /* ie16g    */ {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK, ienull},
    /* ie24RGB  */ {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g, ienull},
    /* ie32f    */ {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab, ienull},
    /* ieCMYK   */ {ie24RGB, ie48RGB, ieCIELab, ie8g, ienull},
    /* ie48RGB  */ {ie24RGB, ieCMYK, ieCIELab, ie16g, ienull},
    /* ieCIELab */ {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull},
};
} // namespace

bool TVavevOdProc::CheckFormat(TIEPixelFormatSet AllowedFormats)
{
  if (AllowedFormats.Empty()) return true;
  TIEPixelFormat current = FIEBitmap->GetPixelFormat();
  if (AllowedFormats.Contains(current) || !FAutoConvertFormat) return AllowedFormats.Contains(current);
  for (TIEPixelFormat f : kPreference[current]) {
    if (f == ienull) break;
    if (AllowedFormats.Contains(f)) {
      FIEBitmap->SetPixelFormat(f);
      return true;
    }
  }
  for (int f = ieCIELab; f >= ienull; --f) {
    if (AllowedFormats.Contains(static_cast<TIEPixelFormat>(f))) {
      FIEBitmap->SetPixelFormat(static_cast<TIEPixelFormat>(f));
      return true;
    }
  }
  return false;
}

bool TVavevOdProc::MakeConsistentBitmap(TIEPixelFormatSet AllowedFormats)
{
  // Every call that works on the image comes through here.
  CheckNotBusy();
  if (!FIEBitmap) return false;
  WrapAttachedBitmap(false);
  return CheckFormat(AllowedFormats);
}

// ---- region and bracket -----------------------------------------------------------------------

bool TVavevOdProc::GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount,
                            TIEMask*& Mask)
{
  WrapAttachedBitmap(false);
  PolySel = nullptr;
  PolySelCount = 0;
  Mask = nullptr;
  x1 = 0;
  y1 = 0;
  x2 = FIEBitmap ? FIEBitmap->GetWidth() : 0;
  y2 = FIEBitmap ? FIEBitmap->GetHeight() : 0;
  TIEView* view = FAttachedView;
  if (!view || !view->SelectionMask()) return false;
  Mask = view->SelectionMask();
  if (!view->SelectionExists()) return false;
  if (!Mask->IsEmpty()) {
    x1 = Mask->X1();
    y1 = Mask->Y1();
    x2 = Mask->X2() + 1;
    y2 = Mask->Y2() + 1;
  }
  PolySel = view->GetPolySelArray();
  PolySelCount = view->GetPolySelCount();
  return true;
}

bool TVavevOdProc::BeginImageAnalysis(TIEPixelFormatSet AllowedFormats, int& x1, int& y1, int& x2, int& y2,
                                      TIEBitmap*& ProcBitmap, TIEMask*& Mask)
{
  ProcBitmap = nullptr;
  Mask = nullptr;
  if (!MakeConsistentBitmap(AllowedFormats)) return false;
  TPoint* poly = nullptr;
  int polyCount = 0;
  GetReSel(x1, y1, x2, y2, poly, polyCount, Mask);
  FBracketImage = FIEBitmap;
  if (!Mask || Mask->IsEmpty()) {
    ProcBitmap = FIEBitmap;
    return true;
  }
  // A masked selection: the kernel works on a copy of the mask's box only.
  auto copy = std::make_unique<TIEBitmap>(Mask->X2() - Mask->X1() + 1, Mask->Y2() - Mask->Y1() + 1,
                                          FIEBitmap->GetPixelFormat());
  FIEBitmap->CopyRectTo(copy.get(), Mask->X1(), Mask->Y1(), 0, 0, copy->GetWidth(), copy->GetHeight());
  if (FIEBitmap->GetPixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i)
      copy->SetPalette(i, FIEBitmap->GetPalette(i));
  x1 = 0;
  y1 = 0;
  x2 = copy->GetWidth();
  y2 = copy->GetHeight();
  ProcBitmap = copy.release();
  return true;
}

void TVavevOdProc::EndImageAnalysis(TIEBitmap* ProcBitmap)
{
  TIEBitmap* const image = FBracketImage ? FBracketImage : FIEBitmap;
  FBracketImage = nullptr;
  if (ProcBitmap != image) delete ProcBitmap;
}

bool TVavevOdProc::BeginImageProcessing(TIEPixelFormatSet AllowedFormats, int& x1, int& y1, int& x2, int& y2,
                                        const std::string& OpName, TIEBitmap*& ProcBitmap, TIEMask*& Mask)
{
  // Saved before the format check, so the entry keeps the format the image had.
  if (FAutoUndo) SaveUndoCaptioned(OpName, ieuImage);
  return BeginImageAnalysis(AllowedFormats, x1, y1, x2, y2, ProcBitmap, Mask);
}

void TVavevOdProc::EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* Mask)
{
  TIEBitmap* const image = FBracketImage ? FBracketImage : FIEBitmap;
  FBracketImage = nullptr;
  if (ProcBitmap && ProcBitmap != image) {
    std::unique_ptr<TIEBitmap> owned(ProcBitmap);
    // The box goes back only into the image it was cut from.
    if (Mask && FIEBitmap == image) {
      Mask->CopyIEBitmap(FIEBitmap, ProcBitmap, false, true, false);
      // The box's alpha goes back only when the kernel made part of it transparent.
      if (ProcBitmap->GetHasAlphaChannel() && !ProcBitmap->GetAlphaChannel()->Full()) {
        TIEBitmap* alpha = FIEBitmap->GetAlphaChannel();
        Mask->CopyIEBitmap(alpha, ProcBitmap->GetAlphaChannel(), false, true, false);
        alpha->SetFull(false);
      }
    }
  }
  Update();
}

void TVavevOdProc::Update()
{
  // A platform bitmap keeps no alpha channel.
  if (FAttachedBitmap && FIEBitmap) FIEBitmap->RemoveAlphaChannel();
  if (FAttachedView) {
    FAttachedView->Update();
    FAttachedView->ImageChange();
  } else if (FAttachedBitmap) {
    FAttachedBitmap->Modified();
  }
}

void TVavevOdProc::DoFinishWork()
{
  if (OnProgress) KernelProgress()(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// ---- undo and redo ----------------------------------------------------------------------------

bool TVavevOdProc::CanSaveState()
{
  return MakeConsistentBitmap(TIEPixelFormatSet{}) && FIEBitmap->GetWidth() >= 2 &&
         FIEBitmap->GetHeight() >= 2;
}

bool TVavevOdProc::PushEntry(TStack& Stack, TIEUndoSource Source)
{
  TEntry entry;
  if (Source == ieuImage) {
    if (!CanSaveState()) return false;
    auto copy = std::make_unique<TIEBitmap>();
    // A memory copy stays in memory whatever its size; a file copy always gets its own file.
    copy->SetMinFileSize(FUndoLocation == ieMemory ? INT64_MAX : 0);
    if (FUndoLocation == ieTBitmap &&
        (FIEBitmap->GetPixelFormat() == ie1g || FIEBitmap->GetPixelFormat() == ie8p ||
         FIEBitmap->GetPixelFormat() == ie8g || FIEBitmap->GetPixelFormat() == ie24RGB))
      copy->SetLocation(ieTBitmap);
    else if (FUndoLocation == ieFile)
      copy->SetLocation(ieFile);
    else
      copy->SetLocation(ieMemory);
    copy->Assign(FIEBitmap);
    entry.Image = std::move(copy);
  } else if (Source == ieuSelection) {
    TIEView* view = FAttachedView;
    if (!view || !view->SelectionMask()) return false;
    auto s = std::make_unique<TMemoryStream>();
    view->SaveSelectionToStream(s.get());
    entry.Selection = std::move(s);
  } else {
    return false;
  }
  // The copy is made before the oldest entry goes, so a failed copy loses nothing.
  while (!Stack.empty() && static_cast<int>(Stack.size()) >= FUndoLimit)
    Stack.erase(Stack.begin());
  Stack.push_back(std::move(entry));
  ++FPushCount;
  return true;
}

void TVavevOdProc::SaveUndo(TIEUndoSource Source)
{
  PushEntry(FUndo, Source);
}

void TVavevOdProc::SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source)
{
  if (!CanSaveState()) return;
  uint64_t pushed = FPushCount;
  SaveUndo(Source);
  if (FPushCount != pushed && !FUndo.empty()) FUndo.back().Caption = Caption;
}

void TVavevOdProc::SaveRedo(TIEUndoSource Source)
{
  PushEntry(FRedo, Source);
}

void TVavevOdProc::SaveRedoCaptioned(const std::string& Caption, TIEUndoSource Source)
{
  if (!CanSaveState()) return;
  if (PushEntry(FRedo, Source)) FRedo.back().Caption = Caption;
}

TVavevOdProc::TEntry* TVavevOdProc::FromNewest(TStack& Stack, int Index)
{
  if (Index < 0 || Index >= static_cast<int>(Stack.size())) return nullptr;
  return &Stack[Stack.size() - 1 - static_cast<size_t>(Index)];
}

TIEUndoSource TVavevOdProc::EntryKind(const TEntry& Entry)
{
  if (Entry.Image) return ieuImage;
  if (Entry.Selection) return ieuSelection;
  return ieuUnknown;
}

// True when Dest can take Source's pixels row by row in place (rows are written through
// GetScanLine, as every kernel does): one format and size, the same row length.
static bool SameShape(TIEBitmap* Dest, TIEBitmap* Source)
{
  return Dest->GetPixelFormat() == Source->GetPixelFormat() && Dest->GetWidth() == Source->GetWidth() &&
         Dest->GetHeight() == Source->GetHeight() && Dest->GetRowLen() == Source->GetRowLen();
}

static void CopyRows(TIEBitmap* Dest, TIEBitmap* Source)
{
  const size_t row = static_cast<size_t>(Source->GetRowLen());
  for (int y = 0; y < Source->GetHeight(); ++y)
    std::memcpy(Dest->GetScanLine(y), Source->GetScanLine(y), row);
  Dest->SetFull(Source->Full());
}

void TVavevOdProc::RestoreEntry(TEntry& Entry)
{
  if (Entry.Image) {
    // A repeated restore (the previews' trial runs) reuses the image's memory instead of
    // allocating it again: 24-bit images whose alpha channels (when they have them) match.
    TIEBitmap* src = Entry.Image.get();
    const bool alpha = src->GetHasAlphaChannel();
    if (src->GetPixelFormat() == ie24RGB && SameShape(FIEBitmap, src) &&
        alpha == FIEBitmap->GetHasAlphaChannel() &&
        (!alpha || SameShape(FIEBitmap->GetAlphaChannel(), src->GetAlphaChannel()))) {
      CopyRows(FIEBitmap, src);
      if (alpha) CopyRows(FIEBitmap->GetAlphaChannel(), src->GetAlphaChannel());
    } else {
      FIEBitmap->Assign(src);
    }
    Update();
  } else if (Entry.Selection) {
    if (TIEView* view = FAttachedView) {
      Entry.Selection->SetPosition(0);
      view->LoadSelectionFromStream(Entry.Selection.get());
    }
  }
}

void TVavevOdProc::UndoAt(int Index)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  if (TEntry* e = FromNewest(FUndo, Index)) RestoreEntry(*e);
}

bool TVavevOdProc::UndoThrough(const std::function<void(TIEBitmap* Saved, TIEBitmap* Image)>& Map)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return false;
  TEntry* e = FromNewest(FUndo, 0);
  if (!e || !e->Image) return false;
  TIEBitmap* src = e->Image.get();
  const bool alpha = src->GetHasAlphaChannel();
  if (src->GetPixelFormat() != ie24RGB || !SameShape(FIEBitmap, src) ||
      alpha != FIEBitmap->GetHasAlphaChannel() ||
      (alpha && !SameShape(FIEBitmap->GetAlphaChannel(), src->GetAlphaChannel())))
    return false;
  Map(src, FIEBitmap);
  FIEBitmap->SetFull(src->Full());
  if (alpha) CopyRows(FIEBitmap->GetAlphaChannel(), src->GetAlphaChannel());
  Update();
  return true;
}

void TVavevOdProc::RedoAt(int Index)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  if (TEntry* e = FromNewest(FRedo, Index)) RestoreEntry(*e);
}

void TVavevOdProc::UndoRect(int x1, int y1, int x2, int y2)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{}) || FUndo.empty() || !FUndo.back().Image) return;
  TIEBitmap* src = FUndo.back().Image.get();
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The entry may have another format or size than the image has now: only the matching
  // format is copied, clipped to both (CopyRectTo clips).
  if (src->GetPixelFormat() != FIEBitmap->GetPixelFormat()) return;
  // In 64 bits: corners at the ends of int span more than an int (CopyRectTo clips the rest).
  const int w = static_cast<int>(std::min<int64_t>(int64_t(x2) - x1 + 1, INT32_MAX));
  const int h = static_cast<int>(std::min<int64_t>(int64_t(y2) - y1 + 1, INT32_MAX));
  src->CopyRectTo(FIEBitmap, x1, y1, x1, y1, w, h);
  if (src->GetHasAlphaChannel())
    src->GetAlphaChannel()->CopyRectTo(FIEBitmap->GetAlphaChannel(), x1, y1, x1, y1, w, h);
  Update();
}

void TVavevOdProc::ClearUndo()
{
  if (!FUndo.empty()) FUndo.pop_back();
}

void TVavevOdProc::ClearUndoAt(int Index)
{
  if (Index < 0 || Index >= static_cast<int>(FUndo.size())) return;
  FUndo.erase(FUndo.end() - 1 - Index);
}

void TVavevOdProc::ClearAllUndo()
{
  while (!FUndo.empty())
    FUndo.erase(FUndo.begin());
}

void TVavevOdProc::ClearRedo()
{
  if (!FRedo.empty()) FRedo.pop_back();
}

void TVavevOdProc::ClearAllRedo()
{
  while (!FRedo.empty())
    FRedo.erase(FRedo.begin());
}

TIEUndoSource TVavevOdProc::UndoPeekAt(int Index)
{
  if (Index < 0 || Index >= static_cast<int>(FUndo.size())) return ieuUnknown;
  return EntryKind(FUndo[static_cast<size_t>(Index)]);
}

TIEUndoSource TVavevOdProc::RedoPeekAt(int Index)
{
  if (Index < 0 || Index >= static_cast<int>(FRedo.size())) return ieuUnknown;
  return EntryKind(FRedo[static_cast<size_t>(Index)]);
}

std::string TVavevOdProc::GetUndoCaptions(int Index) const
{
  if (Index < 0 || Index >= static_cast<int>(FUndo.size())) return "";
  return FUndo[FUndo.size() - 1 - static_cast<size_t>(Index)].Caption;
}

void TVavevOdProc::SetUndoCaptions(int Index, const std::string& Caption)
{
  if (TEntry* e = FromNewest(FUndo, Index)) e->Caption = Caption;
}

std::string TVavevOdProc::GetRedoCaptions(int Index) const
{
  if (Index < 0 || Index >= static_cast<int>(FRedo.size())) return "";
  return FRedo[FRedo.size() - 1 - static_cast<size_t>(Index)].Caption;
}

// ---- format conversions, negative and resampling ------------------------------------------

// Whole-image operations skip the bracket. The undo entry is saved before the format check, as
// the bracket does, so undo gives back the format, palette and alpha the image had.
bool TVavevOdProc::BeginWholeImage(TIEPixelFormatSet Formats, const std::string& Caption)
{
  if (FAutoUndo) SaveUndoCaptioned(Caption, ieuImage);
  return MakeConsistentBitmap(Formats);
}

TIEProgressEvent TVavevOdProc::KernelProgress()
{
  if (!OnProgress) return nullptr;
  // The image is kept for as long as the kernel has the handler (a handler that deletes it
  // leaves the other bands on valid rows), held through each event (a change of its storage
  // through the bitmap itself is refused there), and the operation ends after an event that
  // deleted it.
  auto life = std::make_shared<TIEBitmapLife>(FIEBitmap);
  return [this, handler = OnProgress, life](TObject* Sender, int32_t Percent) {
    {
      struct TDepth
      {
        int& Depth;
        explicit TDepth(int& D) : Depth(D) { ++Depth; }
        ~TDepth() { --Depth; }
      } depth(FInProgressEvent);
      TIEBitmapHold hold(life->Bitmap());
      handler(Sender, Percent);
    }
    life->CheckAlive();
  };
}

void TVavevOdProc::CheckNotBusy() const
{
  if (FInProgressEvent > 0)
    throw EInvalidOperation(
        "Image processing: the image cannot be worked on from the progress event of a running "
        "operation; wait for the operation to finish");
}

TProgressRec TVavevOdProc::Progress()
{
  TProgressRec r;
  r.fOnProgress = KernelProgress();
  r.Sender = this;
  return r;
}

void TVavevOdProc::ReduceColors(int NCol, TRGB* Palette, TIEDitherMethod DitherMethod)
{
  if (NCol < 3) {
    TProgressRec r = Progress();
    if (DitherMethod == ieOrdered)
      _ConvertToBWOrdered(FIEBitmap, r);
    else
      _ConvertToBWThreshold(FIEBitmap, -1, r);
  } else if (NCol <= 1024) {
    _ConvertToEx(FIEBitmap, NCol, Palette, KernelProgress(), this);
  }
  Update();
  DoFinishWork();
}

void TVavevOdProc::ConvertTo(int NCol, TIEDitherMethod DitherMethod)
{
  if (!BeginWholeImage({ie24RGB}, "ConvertTo " + std::to_string(NCol))) return;
  ReduceColors(NCol, nullptr, DitherMethod);
}

void TVavevOdProc::ConvertToPalette(int NCol, TRGB* Palette, TIEDitherMethod DitherMethod)
{
  if (NCol == 0 || !BeginWholeImage({ie24RGB}, "ConvertToPalette")) return;
  if (NCol < 3 && Palette) {
    Palette[0] = CreateRGB(0, 0, 0);
    if (NCol > 1) Palette[1] = CreateRGB(255, 255, 255);
  }
  ReduceColors(NCol, NCol < 3 ? nullptr : Palette, DitherMethod);
}

void TVavevOdProc::ConvertToBWOrdered()
{
  if (!BeginWholeImage({ie24RGB}, "ConvertToBWOrdered")) return;
  TProgressRec r = Progress();
  _ConvertToBWOrdered(FIEBitmap, r);
  Update();
  DoFinishWork();
}

void TVavevOdProc::ConvertToBWThreshold(int Threshold)
{
  if (!BeginWholeImage({ie24RGB}, "ConvertToBWThreshold " + std::to_string(Threshold))) return;
  TProgressRec r = Progress();
  _ConvertToBWThreshold(FIEBitmap, Threshold, r);
  Update();
  DoFinishWork();
}

void TVavevOdProc::ConvertToBW_FloydSteinberg()
{
  if (!BeginWholeImage({ie24RGB}, "ConvertToBW_FloyedSteinberg")) return;
  _IEfsdither(FIEBitmap, KernelProgress(), this);
  Update();
  DoFinishWork();
}

void TVavevOdProc::ConvertTo24Bit()
{
  if (!BeginWholeImage({ie1g}, "ConvertTo24Bit")) return;
  TIEBitmap source;
  source.Assign(FIEBitmap);
  TProgressRec r = Progress();
  _Conv1to24Ex(&source, FIEBitmap, r);
  Update();
  DoFinishWork();
}

void TVavevOdProc::RegionOp(const std::string& Caption,
                            void (*Kernel)(TIEBitmap*, int, int, int, int, const TIEProgressEvent&, TObject*))
{
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageProcessing({}, x1, y1, x2, y2, Caption, proc, mask)) return;
  TIEBitmap* const image = FIEBitmap;
  try {
    Kernel(proc, x1, y1, x2, y2, KernelProgress(), this);
  } catch (...) {
    // A throwing progress handler: the box copy is the bracket's to free.
    EndImageAnalysis(proc);
    throw;
  }
  // The box copy of an ie8p image carries the palette: a palette change goes back with it.
  if (proc != image && FIEBitmap == image && proc->GetPixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i)
      FIEBitmap->SetPalette(i, proc->GetPalette(i));
  EndImageProcessing(proc, mask);
  DoFinishWork();
}

void TVavevOdProc::ConvertToGray()
{
  RegionOp("ConvertToGray", _ConvertToGray);
}

void TVavevOdProc::Negative()
{
  RegionOp("Negative", _Negative);
}

void TVavevOdProc::ResampleTo(TIEBitmap* Dest, int NewWidth, int NewHeight, TResampleFilter Filter)
{
  if (!Dest || !MakeConsistentBitmap({}) || FIEBitmap->GetWidth() < 1 || FIEBitmap->GetHeight() < 1) return;
  const int64_t w0 = FIEBitmap->GetWidth(), h0 = FIEBitmap->GetHeight();
  const bool keep = NewWidth < 0 && NewHeight < 0;
  // 64-bit products, and a kept height (0) counts as the old height for the aspect ratio, so
  // (-1, 0) keeps the size instead of giving a 1-pixel-wide image.
  int64_t h = NewHeight == 0 ? h0 : std::abs(static_cast<int64_t>(NewHeight));
  int64_t w = NewWidth == -1 ? h * w0 / h0 : NewWidth == 0 ? w0 : std::abs(static_cast<int64_t>(NewWidth));
  w = std::clamp<int64_t>(w, 1, INT32_MAX);
  if (NewHeight == -1) h = w * h0 / w0;
  h = std::clamp<int64_t>(h, 1, INT32_MAX);
  // Made at once in the format the resampler writes (a filtered 1-bit image comes out 24-bit).
  // The result is checked in that format and where Dest would place it before the undo step or
  // any block: a row too long to hold, or a result neither the free memory nor the temporary
  // folder holds, is refused with the image, Dest and the undo stack as they were.
  const TIEPixelFormat source = FIEBitmap->GetPixelFormat();
  const bool to24 = source == ie1g && Filter != rfNone && Filter < rfProjectBW;
  if (!keep) Dest->CheckAllocate(static_cast<int>(w), static_cast<int>(h), to24 ? ie24RGB : source);
  if (FAutoUndo)
    SaveUndoCaptioned("Resample " + std::to_string(NewWidth) + "," + std::to_string(NewHeight), ieuImage);
  if (keep) return;
  Dest->Allocate(static_cast<int>(w), static_cast<int>(h), to24 ? ie24RGB : source);
  if (source == ie8p)
    for (int i = 0; i < 256; ++i)
      Dest->SetPalette(i, FIEBitmap->GetPalette(i));
  _IEResampleIEBitmap(FIEBitmap, Dest, Filter, KernelProgress(), this);
  DoFinishWork();
}

void TVavevOdProc::Resample(int NewWidth, int NewHeight, TResampleFilter Filter)
{
  if (!FIEBitmap || FIEBitmap->GetWidth() == 0 || FIEBitmap->GetHeight() == 0) return;
  TIEBitmap result;
  result.SetLocation(FIEBitmap->Location() == ieTBitmap ? ieMemory : FIEBitmap->Location());
  // Placed and allocated as the image would place it, so that the image can take the result's
  // block instead of a copy of it.
  result.SetMinFileSize(FIEBitmap->MinFileSize());
  result.SetMemoryAllocator(FIEBitmap->MemoryAllocator());
  ResampleTo(&result, NewWidth, NewHeight, Filter);
  if (result.IsEmpty()) return;
  if (!FIEBitmap->TakeImageFrom(&result)) FIEBitmap->Assign(&result);
  Update();
  DoFinishWork();
}

void TVavevOdProc::CalcImagePalette(TRGB* Palette, int NCol)
{
  if (!Palette || NCol < 1 || !MakeConsistentBitmap({}) || FIEBitmap->IsEmpty()) return;
  // Another format is quantized through a 24-bit copy: asking for a palette changes nothing.
  TIEBitmap copy;
  TIEBitmap* source = FIEBitmap;
  if (FIEBitmap->GetPixelFormat() != ie24RGB) {
    copy.Assign(FIEBitmap);
    copy.SetPixelFormat(ie24RGB);
    source = &copy;
  }
  TIEQuantizer q(source, Palette, NCol - 1, NCol, -1, 0);
}
