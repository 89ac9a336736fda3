// The multi-image I/O component: the records that follow the view, the load and save dispatch
// and the finish step. The frame loops, the documents, video, http and acquisition have files
// of their own (mioframes.cpp, miovideo.cpp, mioacquire.cpp).
#include "imaging/mview/vavevodmio.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iekeep.h"
#include "imaging/io/ieformats.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {
// Used by the record edits that raise on a bad index: with three records, 0 to 2 pass, while -1
// and 3 raise before either list is touched.
void CheckIndex(int Index, int Count)
{
  if (Index < 0 || Index >= Count)
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

// A string of nothing but blanks, tabs and line ends gives "". LoadFromFile and SaveToFile use the
// result only to recognise a missing name; the name itself goes on untrimmed.
std::string Trimmed(const std::string& S)
{
  const size_t a = S.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  // A character to keep exists by now, so this search cannot fail: for " a.gif " a is 1 and b is
  // 5, and five characters are kept.
  const size_t b = S.find_last_not_of(" \t\r\n");
  return S.substr(a, b - a + 1);
}

// Only S is lowered, so Prefix must be given in lower case. The cast keeps bytes above 127 within
// the range tolower accepts.
bool StartsWithNoCase(const std::string& S, const char* Prefix)
{
  for (size_t i = 0; Prefix[i]; ++i)
    if (i >= S.size() || std::tolower(static_cast<unsigned char>(S[i])) != Prefix[i]) return false;
  return true;
}
} // namespace

TVavevOdMIO::TVavevOdMIO(TComponent* Owner)
    : TComponent(Owner), FPreviewFont(std::make_unique<TFont>()),
      FTWainParams(std::make_unique<TIETWainParams>(this, true))
{
}

TVavevOdMIO::~TVavevOdMIO()
{
  AcquireClose();
  // The view's callback captures this, so it has to be unregistered before the members go.
  SetAttachedMView(nullptr);
}

// ---- deletion from inside an operation ----

using TMIOKeeps = TIEThreadKeeps<TVavevOdMIO>;

// A destroying delete receives the object before its destructor has run, which is what allows the
// destruction to be put off.
void TVavevOdMIO::operator delete(TVavevOdMIO* MIO, std::destroying_delete_t)
{
  TMIOKeeps::Delete(MIO, [MIO] { MIO->Retire(); });
}

// The running operation still reads the records, so the component stays attached to its view
// (whose going it still hears) until it is destroyed; its owner may go at once.
void TVavevOdMIO::Retire()
{
  // Both flags are needed: FGone silences the events in Progress and DoFinishWork, while Aborted
  // is what a codec sees through CodecProgress.
  FGone = true;
  Aborted = true;
  if (Owner()) Owner()->RemoveComponent(this);
}

void TVavevOdMIO::SetAttachedMView(TIEView* View)
{
  if (FView) {
    if (FCallback >= 0) FView->RemoveBitmapChangeEvent(FCallback);
    FView->RemoveFreeNotification(this);
  }
  FView = View;
  FCallback = -1;
  if (!FView) return;
  FView->FreeNotification(this);
  FCallback = FView->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
  // One record per image: records an earlier view left beyond the new count describe nothing.
  if (auto* mview = dynamic_cast<TVavevOdMView*>(FView)) {
    if (GetParamsCount() > mview->GetImageCount()) {
      // FPendingDPI holds plain pointers to these records, so they are taken out before the resize
      // frees them.
      for (size_t i = static_cast<size_t>(mview->GetImageCount()); i < FParams.size(); ++i)
        std::erase(FPendingDPI, FParams[i].get());
      FParams.resize(static_cast<size_t>(mview->GetImageCount()));
      FSerials.resize(FParams.size());
    }
    while (GetParamsCount() < mview->GetImageCount())
      InsertIOParam(GetParamsCount());
    // Appended records came with serial 0 and kept ones may carry serials of an earlier view, so
    // each serial is written anew by position.
    for (int i = 0; i < GetParamsCount(); ++i)
      FSerials[static_cast<size_t>(i)] = mview->ImageInfo(i)->Serial;
  }
}

void TVavevOdMIO::Notification(TComponent* AComponent, TOperation Operation)
{
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FView) {
    if (FCallback >= 0) FView->RemoveBitmapChangeEvent(FCallback);
    FView = nullptr;
    FCallback = -1;
  }
}

TVavevOdMView* TVavevOdMIO::MView() const
{
  if (!FView) return nullptr;
  auto* mview = dynamic_cast<TVavevOdMView*>(FView);
  if (!mview) throw EInvalidCast("Invalid class typecast: the attached view is not a thumbnail view");
  return mview;
}

void TVavevOdMIO::Update()
{
  if (!FView) return;
  FView->Update();
  FView->ImageChange();
}

TIOParamsVals* TVavevOdMIO::GetParams(int Index) const
{
  return Index >= 0 && Index < GetParamsCount() ? FParams[static_cast<size_t>(Index)].get() : nullptr;
}

void TVavevOdMIO::InsertIOParam(int Index)
{
  auto record = std::make_unique<TIOParamsVals>(nullptr);
  if (!FParams.empty()) {
    // The settings come from the record now at Index, or from the last one for an append: with
    // three records, Index 1 copies record 1 and Index 3 copies record 2.
    const int from = Index >= 0 && Index < GetParamsCount() ? Index : GetParamsCount() - 1;
    record->AssignCompressionInfo(FParams[static_cast<size_t>(from)].get());
  }
  if (Index < 0) Index = 0;
  if (Index >= GetParamsCount()) {
    FParams.push_back(std::move(record));
    // 0 marks the image as not known until the caller writes its serial. FParams and FSerials must
    // change together, since one index serves both.
    FSerials.push_back(0);
  } else {
    FParams.insert(FParams.begin() + Index, std::move(record));
    FSerials.insert(FSerials.begin() + Index, 0);
  }
}

void TVavevOdMIO::RemoveIOParam(int Index)
{
  CheckIndex(Index, GetParamsCount());
  // The pointer is looked up by address, so this must come before the erase that frees the record.
  std::erase(FPendingDPI, FParams[static_cast<size_t>(Index)].get());
  FParams.erase(FParams.begin() + Index);
  FSerials.erase(FSerials.begin() + Index);
}

void TVavevOdMIO::MoveIOParams(int Index, int NewIndex)
{
  const int count = GetParamsCount();
  if (Index < 0 || Index >= count || NewIndex < 0 || Index == NewIndex) return;
  std::unique_ptr<TIOParamsVals> record = std::move(FParams[static_cast<size_t>(Index)]);
  FParams.erase(FParams.begin() + Index);
  // After the erase the list holds count - 1 records, so that is the last valid insert position.
  // Of A B C D, moving 0 to 2 gives B C A D, and moving 0 to 9 gives B C D A.
  FParams.insert(FParams.begin() + std::min(NewIndex, count - 1), std::move(record));
  const uint64_t serial = FSerials[static_cast<size_t>(Index)];
  FSerials.erase(FSerials.begin() + Index);
  FSerials.insert(FSerials.begin() + std::min(NewIndex, count - 1), serial);
}

void TVavevOdMIO::SwapIOParams(int Index1, int Index2)
{
  CheckIndex(Index1, GetParamsCount());
  CheckIndex(Index2, GetParamsCount());
  // Only the owning pointers change places; the records keep their addresses, so entries of
  // FPendingDPI stay valid.
  std::swap(FParams[static_cast<size_t>(Index1)], FParams[static_cast<size_t>(Index2)]);
  std::swap(FSerials[static_cast<size_t>(Index1)], FSerials[static_cast<size_t>(Index2)]);
}

void TVavevOdMIO::OnBitmapChange(TObject*, bool Destroying)
{
  if (Destroying) {
    if (FView) FView->RemoveFreeNotification(this);
    FView = nullptr; // the view goes: nothing to unregister
    FCallback = -1;
    return;
  }
  auto* mview = dynamic_cast<TVavevOdMView*>(FView);
  if (!mview) return;
  const int idx = mview->GetLastOpIdx(), p1 = mview->GetLastOpP1();
  switch (mview->GetLastOp()) {
  case ieloInsert: {
    // Taken before the insert, while the count is still the old one: with three records an idx of
    // 7 becomes 3, the slot InsertIOParam then appends to.
    const int at = std::clamp(idx, 0, GetParamsCount());
    InsertIOParam(idx);
    if (const TIEImageInfo* info = mview->ImageInfo(std::min(at, mview->GetImageCount() - 1)))
      FSerials[static_cast<size_t>(at)] = info->Serial;
    break;
  }
  case ieloDelete:
    // The reported index may no longer fit the list, so it is tested here rather than letting
    // CheckIndex raise inside the view's callback. The swap below does the same through GetParams.
    if (idx >= 0 && idx < GetParamsCount()) RemoveIOParam(idx);
    break;
  case ieloMove:
    MoveIOParams(idx, p1);
    break;
  case ieloSwap:
    if (GetParams(idx) && GetParams(p1)) SwapIOParams(idx, p1);
    break;
  default:
    break;
  }
  // A callback called before this one may have changed the list again: its change reached this
  // component first, and this one's was then cleared before it came. The records are matched to
  // the images again when they no longer line up.
  const int n = mview->GetImageCount();
  auto lined = [&](int i) {
    return i < 0 || i >= n || FSerials[static_cast<size_t>(i)] == mview->ImageInfo(i)->Serial;
  };
  // The count must be compared first: only when it equals n may lined use a view index on
  // FSerials. Just the reported positions and the two ends are compared, so an ordinary change
  // does not cost a walk over the whole list.
  if (GetParamsCount() != n || !lined(idx) || !lined(p1) || !lined(0) || !lined(n - 1)) MatchRecords(mview);
}

void TVavevOdMIO::MatchRecords(TVavevOdMView* View)
{
  const int n = View->GetImageCount();
  std::unordered_map<uint64_t, size_t> bySerial;
  // Serial 0 can stand for several records, so it is no key; those records are handed out by the
  // second pass.
  for (size_t i = 0; i < FSerials.size(); ++i)
    if (FSerials[i] != 0) bySerial.emplace(FSerials[i], i);
  std::vector<std::unique_ptr<TIOParamsVals>> records(static_cast<size_t>(n));
  std::vector<uint64_t> serials(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    serials[static_cast<size_t>(j)] = View->ImageInfo(j)->Serial;
    // Moving the record out leaves nullptr in FParams, which tells the later passes that it is
    // taken.
    if (auto it = bySerial.find(serials[static_cast<size_t>(j)]); it != bySerial.end())
      records[static_cast<size_t>(j)] = std::move(FParams[it->second]);
  }
  // This index is shared by all images and only moves forward, so a record of serial 0 is given
  // out once at most. With serials 0, 7, 0 and images 7, 8, 9, image 7 keeps record 1, image 8
  // takes record 0 and image 9 record 2.
  size_t unknown = 0;
  for (int j = 0; j < n; ++j) {
    auto& r = records[static_cast<size_t>(j)];
    while (!r && unknown < FParams.size()) {
      if (FSerials[unknown] == 0 && FParams[unknown]) r = std::move(FParams[unknown]);
      ++unknown;
    }
    if (!r) {
      r = std::make_unique<TIOParamsVals>(nullptr);
      // The loop fills records in order, so the image before already has one to copy from; a new
      // record for image 0 keeps its defaults.
      if (j > 0) r->AssignCompressionInfo(records[static_cast<size_t>(j - 1)].get());
    }
  }
  // The records of images that went.
  for (const auto& r : FParams)
    if (r) std::erase(FPendingDPI, r.get());
  // FSerials was read until here by its old positions, so both lists are replaced only now, and
  // together.
  FParams = std::move(records);
  FSerials = std::move(serials);
}

void TVavevOdMIO::CheckDPI(TIOParamsVals& Params)
{
  if (Params.DPIX < 2) Params.SetDpiX(gDefaultDPIX);
  if (Params.DPIY < 2) Params.SetDpiY(gDefaultDPIY);
}

void TVavevOdMIO::DoFinishWork()
{
  // Either handler may delete the component; the keep holds it until this returns, so FGone can
  // still be read between the two calls.
  const TKeep keepMe(this);
  // The handler is called through a copy, so it may replace or clear OnProgress while it runs.
  if (auto keep = OnProgress; keep && !FGone) keep(this, 100);
  if (auto keep = OnFinishWork; keep && !FGone) keep(this);
}

void TVavevOdMIO::Fail(const std::string& Why)
{
  Aborted = true;
  FLastErrorText = Why;
}

void TVavevOdMIO::Progress(int32_t Percent)
{
  if (FGone) return;
  const TKeep keepMe(this);
  // Kept only for comparison after the event: the handler may have freed the view, so this pointer
  // must not be followed.
  TIEView* view = FView;
  if (auto keep = OnProgress) keep(this, Percent);
  // A handler that freed the component or its view (or attached another) ends the operation at
  // its next check.
  if (!FGone && FView != view) Fail("The view went during the operation");
  Aborted = Aborted || FGone;
}

TProgressRec TVavevOdMIO::CodecProgress()
{
  TProgressRec p;
  // The codec gets the flag's address, not its value, so an abort set while it works is seen. The
  // record must therefore not outlive the component.
  p.Aborting = &Aborted;
  return p;
}

int TVavevOdMIO::InsertPosition() const
{
  TVavevOdMView* view = MView();
  if (!view) return 0;
  // With five images, a selection at 2 gives 2 and no selection gives 5, the append position.
  return view->SelectedItem() >= 0 ? view->SelectedItem() : view->GetImageCount();
}

// ---- dispatch ----

void TVavevOdMIO::LoadFromFile(const std::string& FileName)
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  if (Trimmed(FileName).empty()) {
    Fail("No file name");
    return;
  }
  // Tested before the extension, because an address may itself end in ".gif" and would then be
  // opened as a local file.
  if (StartsWithNoCase(FileName, "http://") || StartsWithNoCase(FileName, "https://")) {
    LoadFromURL(FileName);
    return;
  }
  Aborted = false;
  // From here the name alone chooses the loader. Other known formats load as a single image only
  // with a view attached, and whatever is left goes to the media loader.
  const std::string ext = ExtractFileExtLower(FileName);
  if (ext == ".gif")
    LoadFromFileGIF(FileName);
  else if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n" ||
           ext == ".xif")
    LoadFromFileTIFF(FileName);
  else if (ext == ".avi")
    LoadFromFileAVI(FileName);
  else if (ext == ".ico")
    LoadFromFileICO(FileName);
  else if (ext == ".dcx")
    LoadFromFileDCX(FileName);
  else if (FView && IsKnownFormat(FileName))
    LoadSingle(FileName, ioUnknown);
  else
    LoadFromMediaFile(FileName);
}

void TVavevOdMIO::LoadSingle(const std::string& FileName, int32_t FileFormat)
{
  const TKeep keepMe(this);
  // One image, loaded through an I/O component of this load so that its record is the one
  // filled here and a failure is told here.
  TVavevOdMView* view = MView();
  Aborted = false;
  FLastErrorText.clear();
  TVavevOdIO io(nullptr);
  TIEBitmap bitmap;
  io.SetAttachedIEBitmap(&bitmap);
  io.AutoAdjustDPI = AutoAdjustDPI;
  io.FilteredAdjustDPI = FilteredAdjustDPI;
  if (FileFormat != ioUnknown)
    io.LoadFromFileFormat(FileName, FileFormat);
  else
    io.LoadFromFile(FileName);
  // The width is tested too, so a load that left no picture counts as failed even when the abort
  // flag is not set.
  if (io.Aborting || bitmap.GetWidth() <= 0) {
    Fail(io.LastErrorText().empty() ? "Cannot load " + FileName : io.LastErrorText());
  } else {
    const int pos = InsertPosition();
    // nullptr means a change handler altered the list during the insert; pos may then name another
    // image, so nothing is stored.
    if (TIOParamsVals* params = InsertFrame(view, pos)) {
      params->Assign(io.Params());
      view->SetIEBitmapEx(pos, &bitmap);
      view->SetImageDelayTime(pos, 100);
      Update();
    }
  }
  // Reached after success and failure alike, so a caller waiting for OnFinishWork hears of both.
  DoFinishWork();
}

void TVavevOdMIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat)
{
  const TKeep keepMe(this);
  // The extension plays no part in these cases: ioGIF with "a.tmp" still goes to the GIF loader.
  // ioUnknown ends in LoadFromFile, which goes by the name.
  switch (FileFormat) {
  case ioTIFF:
    LoadFromFileTIFF(FileName);
    break;
  case ioGIF:
    LoadFromFileGIF(FileName);
    break;
  case ioICO:
    LoadFromFileICO(FileName);
    break;
  case ioAVI:
    LoadFromFileAVI(FileName);
    break;
  case ioDCX:
    LoadFromFileDCX(FileName);
    break;
  default:
    // A format the content named (LoadFromFileAuto) loads as that format, whatever the name says.
    if (FView && FileFormat != ioUnknown && IEFileFormatGetInfo(FileFormat))
      LoadSingle(FileName, FileFormat);
    else
      LoadFromFile(FileName);
    break;
  }
}

void TVavevOdMIO::LoadFromFileAuto(const std::string& FileName)
{
  const TKeep keepMe(this);
  const int32_t format = FindFileFormat(FileName, false);
  if (format != ioUnknown)
    LoadFromFileFormat(FileName, format);
  else
    LoadFromFile(FileName);
}

void TVavevOdMIO::SaveToFile(const std::string& FileName)
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  if (Trimmed(FileName).empty()) {
    Fail("No file name");
    return;
  }
  Aborted = false;
  const std::string ext = ExtractFileExtLower(FileName);
  if (ext == ".gif")
    SaveToFileGIF(FileName);
  else if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n")
    SaveToFileTIFF(FileName);
  else if (ext == ".avi")
    SaveToFileAVI(FileName, std::string());
  else if (ext == ".ps" || ext == ".eps")
    SaveToFilePS(FileName);
  else if (ext == ".pdf")
    SaveToFilePDF(FileName);
  else if (ext == ".dcx")
    SaveToFileDCX(FileName);
  else {
    // Recorded before the throw, so Aborted and LastErrorText hold the reason even for a caller
    // that swallows the exception. An empty name, by contrast, returns without raising.
    Fail("Cannot save " + FileName + ": its extension names no multi-image format");
    throw EIEFormatNotAvailable(FLastErrorText);
  }
}

void TVavevOdMIO::SetPreviewFont(TFont* Font)
{
  // The font's settings are copied into the component's own object, so the caller keeps Font;
  // nullptr leaves the present font as it is.
  if (Font) FPreviewFont->Assign(Font);
}
