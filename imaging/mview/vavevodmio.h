// TVavevOdMIO: the multi-image I/O component of a thumbnail view. It keeps one TIOParamsVals per
// image of the attached view, in step with the view's list through its bitmap-change callbacks
// (each insert, delete, move and swap is mirrored as the view reports it); it turns every frame
// of a GIF, TIFF, icon, DCX, AVI or media file and of an http download into an image of the
// view, writes all images as one GIF, TIFF, DCX, PostScript, PDF or AVI file, receives acquired
// pages, and opens the file, parameters and print dialogs for the view.
//
// Loads insert before the selected image (at the end without a selection), all frames with the
// view's painting locked. Every load and save clears Aborted and ends with the finish step
// (OnProgress 100, then OnFinishWork); afterwards Aborted tells whether the operation completed
// and LastErrorText says why it did not. Saves write a new file beside the target, renamed over
// it only when the whole document was written.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/core/iekeep.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/ieview.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"

class TVavevOdMView;
class TIEBitmap;
class TStream;
class TMemoryStream;
class TFont;
class TBitmap;
class TIETWainParams;
class TIEWia;
struct TTIFFPages;

// An application's handler of an acquired page; Handled keeps the page out of the view.
using TIEAcquireBitmapEvent = std::function<void(TObject* Sender, TIEBitmap* Bitmap, bool& Handled)>;
// An application's replacement of the parameters dialog; Handled counts as OK.
using TIEDoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;

class TVavevOdMIO;

// The forms the component opens: one hook each, holding the library's own dialogs at first.
// Without a hook the operation answers as if the user cancelled, and LastErrorText says that no
// dialog exists.
struct TIEMIODialogHooks
{
  // The chosen file name, "" when cancelled.
  std::function<std::string(TVavevOdMIO&MIO, const std::string&InitialDir, const std::string&FileName,
                            bool AlwaysAnimate, int32_t FilterIndex, const std::string&ExtraFilters)>
      OpenDialog, SaveDialog;
  // The parameters dialog on Params, previewing Preview; true when closed with OK.
  std::function<bool(TVavevOdMIO& MIO, TIOParamsVals& Params, TBitmap* Preview, TPreviewParams Pages)>
      Previews;
  // The print dialog of the attached view's images; true when closed with OK. Failure receives
  // why the last print asked for did not happen ("" when it did, or when none was asked for).
  std::function<bool(TVavevOdMIO& MIO, const std::string& TaskName, bool PrintAnnotations,
                     const std::string& Caption, std::string& Failure)>
      PrintPreview;
  // The compressor of an AVI save named by no codec: FourCC receives the choice; false when
  // cancelled. Without this hook AVI frames are stored uncompressed.
  std::function<bool(TVavevOdMIO& MIO, std::string& FourCC)> SelectCodec;
};
TIEMIODialogHooks& IEMIODialogs();
// The library's own forms (imaging/dialogs), which the hooks hold until replaced.
TIEMIODialogHooks IEMIODefaultDialogHooks();

// A replacement of the scanner and camera side of acquisition (tests, other devices). Page
// delivers one page: the page's pixels and its description (size, resolution, sample layout;
// may be nullptr); it answers the record of the image it became (nullptr when the page was not
// added). Without it, acquisitions go to the TWAIN sources and WIA devices of the acquisition
// layer.
using TIEMIOPageHandler = std::function<TIOParamsVals*(TIEBitmap* Page, const TIOParamsVals* PageInfo)>;
struct TIEMIOAcquireDriver
{
  std::function<bool(TIEAcquireApi Api, std::string& Error)> SelectSource;
  // Modal: pages until the device has no more; false with Error when the device fails.
  std::function<bool(TIEAcquireApi Api, bool NativePixelFormat, const TIEMIOPageHandler& Page,
                     TProgressRec& Progress, std::string& Error)>
      Acquire;
  // Modeless: a session handle (nullptr with Error when none opened); pages arrive through Page
  // from the application's event loop, and Closed runs once when the session ends.
  std::function<void*(bool NativePixelFormat, const TIEMIOPageHandler& Page,
                      const std::function<void()>& Closed, std::string& Error)>
      Open;
  std::function<void(void* Session)> Close;
};
TIEMIOAcquireDriver& IEMIOAcquire();

// Frames of a media file are capped at this count (a long video would otherwise fill the disk
// with its store); the images past it are not loaded and LastErrorText says so.
constexpr int32_t IEMIOMaxMediaFrames = 100000;
// A frame costs its pixels however few of the source's bytes it took (pages that share one
// strip, a GIF frame of a few bytes composed on the whole screen, a video frame that repeats
// the one before): the frames of one load may take the larger of 64 MiB and 2048 times the
// source's bytes, counted at 24 bits (1 for two-colour frames) with alpha at 8.
int64_t IEMIOFrameBudget(int64_t SourceBytes);
// What one image of the view costs in memory besides its pixels: the view's record with its
// three captions and their fonts, the store's record and this component's parameter record:
// about 4 KB allocated as a load leaves it, 10 KB once drawn and described. A frame of a few
// bytes still costs that much (a GIF frame takes 15 bytes of a file).
constexpr int64_t IEMIOEntryBytes = 10240;
// The memory the images of one load may take besides their pixels: the larger of 16 MiB and 64
// times the source's bytes, IEMIOEntryBytes an image. Past it the load stops with the reason.
int64_t IEMIOEntryBudget(int64_t SourceBytes);

// The same budget for the frames of one file that the thumbnail view loads one at a time as they
// come into sight ("file::n"): each frame is charged once, at its first load, however often its
// pixels are dropped and loaded again. A TIFF, icon or DCX page is refused from its header
// before it is decoded, a GIF frame by the logical screen it is composed on.
class TIEMIOFileBudget
{
public:
  explicit TIEMIOFileBudget(const std::string& FileName);
  ~TIEMIOFileBudget();
  // False when frame Index (of a file of FileType) cannot fit what is left: the least of it,
  // decoded and copied into the view, or, for a TIFF page, what it makes beyond what its own
  // bytes can supply past what the file's pages may share (TIFFAdmitPage, which it charges).
  // True for a frame charged before.
  bool FrameFits(int32_t FileType, int32_t Index);
  // Charges the decoded frame, its copy in the view with the decoded one beside it on its way;
  // false when they do not fit. Nothing for a frame charged before.
  bool Charge(int32_t Index, TIEBitmap* Decoded);

private:
  std::string FFileName;
  int64_t FLeft;
  std::vector<int32_t> FCharged; // sorted
  // A TIFF's directory chain, walked once for all pages, and what its pages were charged.
  std::unique_ptr<TTIFFPages> FChain;
};

class TVavevOdMIO : public TComponent
{
public:
  explicit TVavevOdMIO(TComponent* Owner);
  ~TVavevOdMIO() override;
  // Deleted by a handler while one of its operations runs on this thread (a progress, finish or
  // acquired-page handler that frees it, or the thumbnail view that owns it), the component is
  // retired: it sets Aborted, fires no more events and leaves its owner; the operation stops at
  // its next check and the component is destroyed when the outermost operation returns.
  static void operator delete(TVavevOdMIO* MIO, std::destroying_delete_t);
  // Keeps the component on this thread while work spans its events (each operation runs under
  // one); Gone() tells that a handler deleted it meanwhile.
  using TKeep = TIEThreadKeep<TVavevOdMIO>;

  TIEView* AttachedMView() const { return FView; }
  // Detaches from the view of before; attaches and makes the records one per image of the new
  // view, in its order (records of an earlier view are dropped).
  void SetAttachedMView(TIEView* View);
  // The view's Update, then its ImageChange; nothing without a view.
  void Update();

  // The record of image Index; nullptr outside the list.
  TIOParamsVals* GetParams(int Index) const;
  int GetParamsCount() const { return static_cast<int>(FParams.size()); }

  // A record at Index (appended at or past the end) with its neighbour's compression settings.
  void InsertIOParam(int Index);
  // Raises EListError for an index outside the list.
  void RemoveIOParam(int Index);
  void MoveIOParams(int Index, int NewIndex);
  void SwapIOParams(int Index1, int Index2);
  void OnBitmapChange(TObject* Sender, bool Destroying);

  // A resolution below 2 becomes the default one.
  static void CheckDPI(TIOParamsVals& Params);

  // ---- loads ----
  void LoadFromFile(const std::string& FileName);
  void LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  void LoadFromFileAuto(const std::string& FileName);
  void LoadFromFileGIF(const std::string& FileName);
  void LoadFromFileTIFF(const std::string& FileName);
  void LoadFromFileICO(const std::string& FileName);
  void LoadFromFileDCX(const std::string& FileName);
  void LoadFromStreamGIF(TStream* Stream);
  void LoadFromStreamTIFF(TStream* Stream);
  void LoadFromStreamICO(TStream* Stream);
  void LoadFromStreamDCX(TStream* Stream);
  void LoadFromFileAVI(const std::string& FileName);
  void LoadFromMediaFile(const std::string& FileName);
  void LoadFromURL(const std::string& URL);
  // The second half of LoadFromURL: a downloaded body (ContentType as the server sent it) loads
  // by its content, TIFF, GIF, icon and DCX straight from the stream, anything else through a
  // temporary file (suffix IEMIODownloadSuffix) that is removed afterwards.
  void LoadDownloaded(TStream& Body, const std::string& ContentType);

  // ---- saves ----
  // Raises EIEFormatNotAvailable (nothing written) for an extension that names no format the
  // component writes.
  void SaveToFile(const std::string& FileName);
  void SaveToFileGIF(const std::string& FileName);
  void SaveToFileTIFF(const std::string& FileName);
  void SaveToFileDCX(const std::string& FileName);
  void SaveToFilePS(const std::string& FileName);
  void SaveToFilePDF(const std::string& FileName);
  void SaveToStreamGIF(TStream* Stream);
  void SaveToStreamTIFF(TStream* Stream);
  void SaveToStreamDCX(TStream* Stream);
  void SaveToStreamPS(TStream* Stream);
  void SaveToStreamPDF(TStream* Stream);
  // One frame per image at the rate of image 0's delay; Codec "" asks the user through the
  // SelectCodec hook, the video compression dialog at first (a cancelled choice writes nothing
  // and sets Aborted).
  void SaveToFileAVI(const std::string& FileName, const std::string& Codec);

  // ---- acquisition ----
  bool SelectAcquireSource(TIEAcquireApi Api);
  bool Acquire(TIEAcquireApi Api);
  bool AcquireOpen();
  void AcquireClose();
  bool AcquireIsOpen() const { return FSession != nullptr; }
  // Receives one acquired page (the page stays the caller's); Params: in, the page's
  // description (may be nullptr); out, the record of the new image (nullptr when not added).
  virtual void TWMultiCallBack(TIEBitmap* Bitmap, TIOParamsVals*& Params);
  virtual void TWCloseCallBack();
  // The TWAIN settings of this component's acquisitions, and its WIA object (made on first use).
  TIETWainParams* TWainParams() { return FTWainParams.get(); }
  virtual TIEWia* GetWIAParams();

  // ---- dialogs ----
  std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
  std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
  // The parameters dialog on the record of image max(Index, 0), previewing the selected image;
  // with Index < 0 an OK gives record 0's compression settings to every record.
  bool DoPreviews(int32_t Index, TPreviewParams Params);
  void DuplicateCompressionInfo();
  bool DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations, const std::string& Caption);
  TFont* PreviewFont() { return FPreviewFont.get(); }
  void SetPreviewFont(TFont* Font);
  TIOPreviewsParams GetIOPreviewParams() const { return PreviewsParams; }
  void SetIOPreviewParams(TIOPreviewsParams Value) { PreviewsParams = Value; }

  virtual void DoFinishWork();
  const std::string& LastErrorText() const { return FLastErrorText; }

  bool SimplifiedParamsDialogs = true;
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams = 0;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  TIEDitherMethod DefaultDitherMethod = ieThreshold;
  bool AutoResetPrinter = true;
  TIEDialogsMeasureUnit DialogsMeasureUnit = ieduInches;
  bool NativePixelFormat = false;
  TResampleFilter PrintFilter = rfFastLinear;
  std::string ProxyServer, ProxyUser, ProxyPassword;
  // Atomic as the I/O component's flag is: the codecs take it through the progress record.
  std::atomic<bool> Aborted{false};
  TIEProgressEvent OnProgress;
  TIEAcquireBitmapEvent OnAcquireBitmap;
  TIEDoPreviewsEvent OnDoPreviews;
  TNotifyEvent OnFinishWork;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // Runs the finish step when a load or save leaves, also by an exception. A finish handler's
  // error reaches the caller, unless the operation is already leaving by an error of its own.
  struct TFinishOnExit
  {
    TVavevOdMIO* MIO;
    int Unwinding = std::uncaught_exceptions();
    ~TFinishOnExit() noexcept(false);
  };
  // The attached view as a thumbnail view; raises EInvalidCast for another kind of view.
  TVavevOdMView* MView() const;
  // Where loads insert: before the selected image, else at the end.
  int InsertPosition() const;
  void Fail(const std::string& Why);
  void Progress(int32_t Percent);
  TProgressRec CodecProgress();

  enum TFrameFormat : uint8_t
  {
    mfGIF,
    mfTIFF,
    mfICO,
    mfDCX
  };
  void LoadFrames(TStream* Stream, TFrameFormat Format);
  void LoadFramesOfFile(const std::string& FileName, TFrameFormat Format);
  // One image of a one-image format (ioUnknown: by the name) at the insert position.
  void LoadSingle(const std::string& FileName, int32_t FileFormat);
  void LoadGIFFrames(TStream* Stream, TVavevOdMView* View, int64_t& Budget, int64_t& Entries);
  // Inserts the image of a frame at Pos and gives its record; nullptr (Aborted set) when the
  // list did not change as asked (a change handler changed it again).
  TIOParamsVals* InsertFrame(TVavevOdMView* View, int Pos);
  // Stores Bitmap as image Pos with Delay and, unless Charged, takes its bytes from Budget; false
  // (the image removed, Aborted set) when the reader failed or the budget is spent.
  bool StoreFrame(TVavevOdMView* View, int Pos, TIEBitmap* Bitmap, int Delay, int64_t& Budget,
                  bool Charged = false);
  // Takes Bytes for frame Pos from Budget; false (Aborted set, with the reason) when they are
  // not there, or when the Passing bytes the frame needs on its way (decoded, then freed or
  // charged later) do not fit beside them.
  bool ChargeFrame(int64_t& Budget, int64_t Bytes, int64_t Pos, int64_t Passing = 0);
  // Takes an image's records for frame Pos from Budget (IEMIOEntryBudget); false (Aborted set,
  // with the reason) when they are not there.
  bool ChargeEntry(int64_t& Budget, int64_t Pos);
  // What a page of a paged format needs at least, from its header, before it is decoded: false
  // (Aborted set) when that is more than Budget has left.
  bool PageFits(TStream* Stream, TFrameFormat Format, int32_t Index, TTIFFPages& Chain, int64_t Budget);

  enum TDocFormat : uint8_t
  {
    dfGIF,
    dfTIFF,
    dfDCX,
    dfPS,
    dfPDF
  };
  void SaveDocument(TStream* Stream, TDocFormat Format);
  void SaveDocumentFile(const std::string& FileName, TDocFormat Format);
  void LoadStreamByContent(TStream* Stream, const std::string& Suffix);

  friend TKeep;
  bool FGone = false;
  void Retire();
  TIEView* FView = nullptr;
  intptr_t FCallback = -1;
  std::vector<std::unique_ptr<TIOParamsVals>> FParams;
  // The serial of the view's image each record belongs to (0: not known, a record the caller
  // inserted), so that the list can be matched to the view again by the images themselves.
  std::vector<uint64_t> FSerials;
  // Makes the records one per image of View in its order: each image keeps the record of its
  // serial; images without one take the records of unknown images in order, then new ones.
  void MatchRecords(TVavevOdMView* View);
  std::unique_ptr<TFont> FPreviewFont;
  int FAcquirePos = 0;
  void* FSession = nullptr;
  std::unique_ptr<TIETWainParams> FTWainParams;
  std::unique_ptr<TIEWia> FWia;
  // Records of pages whose resolution the device describes only after their page handler ran:
  // AutoAdjustDPI is applied to them once described (at the next page and at the end).
  std::vector<TIOParamsVals*> FPendingDPI;
  void AdjustPendingPages();
  // The page handler given to the acquisition layer.
  void LayerPage(TIEBitmap* Bitmap, TIOParamsVals*& Params);
  // An acquisition entry point that answers no: Aborted set, and LastErrorText keeps the
  // device's own reason when it gave one, else Why. Returns false.
  bool RefuseAcquisition(const std::string& Why);
  std::string FLastErrorText;
};
