// TVavevOdIO: the non-visual I/O component. It loads and saves the image it works on (its own,
// or borrowed from an attached view, platform bitmap or bare TIEBitmap) through the format
// registry, in the foreground or in worker threads, and carries the parameter record.
//
// Worker threads never call the view: progress, finish and repaint requests reach it as posted
// messages (8027, 8028, 8024) that its own window handles on the interface thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/core/iekeep.h"
#include "imaging/core/ieresamplefilter.h"
#include "imaging/core/iewords.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"

class TIEView;
class TIEBitmap;
class TIEDirectShow;
class TIETWainParams;
class TIEWia;
class TBitmap;
class TImage;
class TStream;
class TIEMask;
class TReplacingFileStream;
class TPrinter;
struct TIEPostScriptState;
struct TIEPDFState;
struct TProgressRec;

// Options of the format-parameters dialog.
enum TIOPreviewsParam : uint8_t
{
  ioppDefaultLockPreview,
  ioppApplyButton
};
using TIOPreviewsParams = uint8_t; // bit n for value n
enum TIEDialogsMeasureUnit : uint8_t
{
  ieduInches,
  ieduCm,
  ieduSelectableDefInches,
  ieduSelectableDefCm
};

// The call shapes a worker thread re-issues an operation with.
enum TIEIOMethodTypes : uint8_t
{
  ieLoadSaveFile,
  ieLoadSaveStream,
  ieLoadSaveFileRetInt,
  ieRetBool,
  ieLoadSaveStreamRetInt,
  ieLoadSaveFileFormat,
  ieLoadSaveStreamFormat,
  ieCaptureFromScreen,
  ieLoadSaveIndex,
  ieImportMetaFile,
  ieLoadFromURL,
  ieAcquire
};

enum TIEAcquireApi : uint8_t
{
  ieaTWain,
  ieaWIA
};

// The forms of SaveToText.
enum TIETextFormat : uint8_t
{
  ietfPascal,
  ietfHEX,
  ietfBase64,
  ietfASCIIArt
};
// What CaptureFromScreen copies.
enum TIECSSource : uint8_t
{
  iecsScreen,
  iecsForegroundWindow,
  iecsForegroundWindowClient
};

class TVavevOdIO : public TComponent
{
public:
  explicit TVavevOdIO(TComponent* AOwner);
  ~TVavevOdIO() override;
  // Deleted from a handler while one of its operations runs on this thread (a progress, finish
  // or acquired-page handler that frees the component, or the view or thumbnail view that owns
  // it), the component is only retired: it lets go of its owner, view and images, sets Aborting
  // and fires no more events, so the codec stops at its next progress check; it is destroyed
  // when that outermost operation returns.
  static void operator delete(TVavevOdIO* IO, std::destroying_delete_t);
  // Keeps the component on this thread for the time of work that spans its events: each of its
  // operations runs under one, and so may a caller that goes on using the component after a
  // load or save. Deleted meanwhile, the component stays in memory until the outermost keeper
  // lets go; Gone() tells that it was deleted.
  using TKeep = TIEThreadKeep<TVavevOdIO>;

  // Attachments.
  TIEView* AttachedVavevOd() const { return FAttachedVavevOd; }
  void SetAttachedVavevOd(TIEView* View);
  TBitmap* AttachedBitmap() const { return FBitmap; }
  void SetAttachedBitmap(TBitmap* Bitmap);
  void SetAttachedIEBitmap(TIEBitmap* Bitmap);
  TImage* AttachedTImage() const { return FTImage; }
  void SetTImage(TImage* Image);
  void SetIEBitmap(TIEBitmap* Bitmap);
  TIEBitmap* IEBitmap() const { return FIEBitmap; }
  // The platform bitmap the working image wraps; setting it leaves the attachments alone.
  virtual TBitmap* GetBitmap();
  void SetBitmap(TBitmap* Bitmap);
  // The size of the attached platform bitmap; false when none is attached.
  bool GetAttachedBitmapSize(int32_t& Width, int32_t& Height) const;
  bool MakeConsistentBitmap(const TIEPixelFormatSet& Allowed);
  void Update();

  TIOParamsVals* Params() { return FParams.get(); }
  // A TVavevOdIO gives its record, a TIOParamsVals itself; anything else is ignored.
  void AssignParams(TObject* Source);

  // The attached view's background colour, else the one kept here (writing with a view
  // attached changes nothing).
  TColor GetReBackground() const;
  void SetReBackground(TColor Value);
  bool GetNativePixelFormat() const;
  void SetNativePixelFormat(bool Value);
  TIEDitherMethod DefaultDitherMethod() const { return FDefaultDitherMethod; }
  void SetDefaultDitherMethod(TIEDitherMethod Method);

  // Dialog settings kept for the dialogs the component opens.
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams = 0;
  TIOPreviewsParams GetIOPreviewParams() const { return PreviewsParams; }
  void SetIOPreviewParams(TIOPreviewsParams v) { PreviewsParams = v; }
  bool SimplifiedParamsDialogs = true;
  TFont* PreviewFont() { return FPreviewFont.get(); }
  void SetPreviewFont(TFont* Font);
  TIEDialogsMeasureUnit DialogsMeasureUnit = ieduInches;
  TResampleFilter PrintingFilter = rfFastLinear;
  bool ResetPrinter = true;
  std::string ProxyAddress, ProxyUser, ProxyPassword;

  // Resolution (make pixels square after every read; resample instead of stretching).
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  void AdjustDPI();
  void CheckDPI();

  // Progress and finish. Aborting is set by a worker and by a caller cancelling it, so every
  // access from the component and its callers is atomic; codecs reach it through the progress
  // record's pointer (MakeProgress).
  std::atomic<bool> Aborting{false};
  bool AsyncMode = false;
  bool StreamHeaders = false;
  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  virtual void DoIntProgress(TObject* Sender, int32_t Percent);
  virtual void DoFinishWork();

  // Load and save dispatch (overridable).
  virtual void LoadFromFile(const std::string& FileName);
  virtual void LoadFromFileAuto(const std::string& FileName);
  virtual void LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  // The caller's block, not copied; Format 0 detects the format from the content.
  virtual void LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);
  virtual void LoadFromStream(TStream* Stream);
  virtual void LoadFromStreamFormat(TStream* Stream, int32_t FileFormat);
  virtual void SaveToFile(const std::string& FileName);
  virtual void SaveToFileFormat(const std::string& FileName, int32_t FileFormat);
  virtual void SaveToStream(TStream* Stream, int32_t FileFormat);
  virtual void ParamsFromFile(const std::string& FileName);
  virtual void ParamsFromFileFormat(const std::string& FileName, int32_t FileFormat);
  virtual void ParamsFromStream(TStream* Stream);
  virtual void ParamsFromStreamFormat(TStream* Stream, int32_t FileFormat);

  // Acquisition from scanners and cameras. Acquire scans one image into the working image
  // (false, the image unchanged and LastErrorText saying why, when the device failed or the user
  // cancelled); SelectAcquireSource lets the user choose the device. AcquireOpen starts a
  // modeless scan over the attached view, whose pages arrive through TWMultiCallBack until the
  // source or AcquireClose ends it; while it is open, Acquire answers true and does nothing.
  bool Acquire(TIEAcquireApi Api);
  bool SelectAcquireSource(TIEAcquireApi Api);
  bool AcquireOpen();
  void AcquireClose();
  bool IsAcquireOpen() const { return FTWainSession != nullptr; }
  virtual void TWMultiCallBack(TIEBitmap* Bitmap, TIOParamsVals*& IOParams);
  virtual void TWCloseCallBack();
  // Fires OnAcquireBitmap; a handler that sets Handled keeps the page for itself.
  virtual void DoAcquireBitmap(TIEBitmap* Bitmap, bool& Handled);
  std::function<void(TObject* Sender, TIEBitmap* Bitmap, bool& Handled)> OnAcquireBitmap;
  // Made at the first call (the acquisition files make and free it).
  TIETWainParams* TWainParams();
  // The WIA object, created on first use with this component as owner.
  TIEWia* GetWIAParams();
  int32_t LastError() const { return FLastError; }
  const std::string& LastErrorText() const { return FLastErrorText; }
  // What LastErrorText says of a load (or save) of FileType that failed without a reason of
  // its codec's.
  static std::string FailureText(int32_t FileType, bool Save);

  // Per-format operations. File saves write a new file beside the target and rename it over
  // the target only when the codec succeeded.
  void LoadFromFileJpeg(const std::string& FileName);
  void LoadFromStreamJpeg(TStream* Stream);
  void SaveToFileJpeg(const std::string& FileName);
  void SaveToStreamJpeg(TStream* Stream);
  void LoadFromFileBMP(const std::string& FileName);
  void LoadFromStreamBMP(TStream* Stream);
  void SyncLoadFromStreamBMP(TStream* Stream);
  void SaveToFileBMP(const std::string& FileName);
  void SaveToStreamBMP(TStream* Stream);
  void SyncSaveToStreamBMP(TStream* Stream);
  void LoadFromFilePNG(const std::string& FileName);
  void LoadFromStreamPNG(TStream* Stream);
  void SaveToFilePNG(const std::string& FileName);
  void SaveToStreamPNG(TStream* Stream);
  // GIF. A load reads frame GIF_IMAGEINDEX as a player shows it (the frames before composed by
  // their disposal) and returns the file's frame count; -1 when re-issued in a worker thread.
  int32_t LoadFromFileGIF(const std::string& FileName);
  int32_t LoadFromStreamGIF(TStream* Stream);
  int32_t SyncLoadFromStreamGIF(TStream* Stream);
  // With KeepGIFFrameWalk a file load keeps the composed state (the open file, its reader and
  // canvas), and a later load of a later frame of the same unchanged file goes on from there:
  // loading every frame in order costs one pass, not the square of the frame count. Off by
  // default, as the state holds the file open and a canvas of the picture's size.
  bool KeepGIFFrameWalk = false;
  void SaveToFileGIF(const std::string& FileName);
  void SaveToStreamGIF(TStream* Stream);
  // Inserts the image as frame GIF_IMAGEINDEX of an existing GIF, which then loops for ever on
  // a logical screen that covers every frame; returns the frame count (0 when nothing was done).
  int32_t InsertToFileGIF(const std::string& FileName);
  // Deletes frame GIF_IMAGEINDEX and inserts the image in its place.
  int32_t ReplaceFileGIF(const std::string& FileName);

  // PCX (with the "PCX2" stream header when StreamHeaders), DCX, TGA, icons and cursors, PBM,
  // PGM and PPM, WBMP, and headerless pixel buffers laid out as the BMPRAW_ fields say.
  void LoadFromFilePCX(const std::string& FileName);
  void LoadFromStreamPCX(TStream* Stream);
  void SyncLoadFromStreamPCX(TStream* Stream, bool Headers);
  void SaveToFilePCX(const std::string& FileName);
  void SaveToStreamPCX(TStream* Stream);
  void LoadFromFileDCX(const std::string& FileName);
  void LoadFromStreamDCX(TStream* Stream);
  void SyncLoadFromStreamDCX(TStream* Stream);
  void SaveToFileDCX(const std::string& FileName);
  void SaveToStreamDCX(TStream* Stream);
  void SyncSaveToStreamDCX(TStream* Stream);
  // Adds the image to an existing DCX file as page DCX_IMAGEINDEX; the file is replaced whole.
  void InsertToFileDCX(const std::string& FileName);
  void LoadFromFileTGA(const std::string& FileName);
  void LoadFromStreamTGA(TStream* Stream);
  void SaveToFileTGA(const std::string& FileName);
  void SaveToStreamTGA(TStream* Stream);
  void LoadFromFileICO(const std::string& FileName);
  void LoadFromStreamICO(TStream* Stream);
  void SaveToFileICO(const std::string& FileName);
  void SaveToStreamICO(TStream* Stream);
  void LoadFromFileCUR(const std::string& FileName);
  void LoadFromStreamCUR(TStream* Stream);
  void LoadFromFilePXM(const std::string& FileName);
  void LoadFromStreamPXM(TStream* Stream);
  void SaveToFilePXM(const std::string& FileName);
  void SaveToStreamPXM(TStream* Stream);
  void LoadFromFileWBMP(const std::string& FileName);
  void LoadFromStreamWBMP(TStream* Stream);
  void SaveToFileWBMP(const std::string& FileName);
  void SaveToStreamWBMP(TStream* Stream);
  void LoadFromFileBMPRAW(const std::string& FileName);
  void LoadFromStreamBMPRAW(TStream* Stream);
  void SyncLoadFromStreamBMPRAW(TStream* Stream);
  void SaveToFileBMPRAW(const std::string& FileName);
  void SaveToStreamBMPRAW(TStream* Stream);
  void SyncSaveToStreamBMPRAW(TStream* Stream);

  // Draws a WMF or EMF file into the working image: Width and Height as given when both are
  // positive, one negative keeps the picture's aspect, both negative its own size (sides above
  // 16000 are brought down); 0 loads nothing. WithAlpha makes what the picture leaves unpainted
  // transparent.
  void ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  // PostScript and PDF, written only. A one-page document in one call (file and stream forms),
  // or a multi-page one: Create opens it on a file, SaveToPS/SaveToPDF add the working image as
  // a page, Close completes it. The file appears under its name only when the document is
  // closed whole; an open document of the same kind is closed before another is created, and
  // the component's destructor closes what is still open.
  void CreatePSFile(const std::string& FileName);
  void SaveToPS();
  void ClosePSFile();
  void CreatePDFFile(const std::string& FileName);
  void SaveToPDF();
  void ClosePDFFile();
  void SaveToFilePS(const std::string& FileName);
  void SaveToStreamPS(TStream* Stream);
  void SyncSaveToStreamPS(TStream* Stream);
  void SaveToFilePDF(const std::string& FileName);
  void SaveToStreamPDF(TStream* Stream);
  void SyncSaveToStreamPDF(TStream* Stream);
  // TIFF: the loads return the file's page count (-1 when the call went to a worker thread).
  int32_t LoadFromFileTIFF(const std::string& FileName);
  int32_t LoadFromStreamTIFF(TStream* Stream);
  int32_t SyncLoadFromStreamTIFF(TStream* Stream, bool Headers);
  void SaveToFileTIFF(const std::string& FileName);
  void SaveToStreamTIFF(TStream* Stream);
  // The working image as page TIFF_IMAGEINDEX of an existing TIFF (after the last when the index
  // is past it); the page count afterwards, 0 when nothing was done, -1 in a worker thread.
  int32_t InsertToFileTIFF(const std::string& FileName);
  int32_t InsertToStreamTIFF(TStream* Stream);
  int32_t ReplaceFileTIFF(const std::string& FileName);

  // JPEG 2000: JP2 files and bare code streams, both read by either load; saves write 24-bit
  // colour or 1-bit gray as J2000_COLORSPACE, J2000_RATE and J2000_SCALABLEBY say.
  void LoadFromFileJP2(const std::string& FileName);
  void LoadFromStreamJP2(TStream* Stream);
  void LoadFromFileJ2K(const std::string& FileName);
  void LoadFromStreamJ2K(TStream* Stream);
  void SaveToFileJP2(const std::string& FileName);
  void SaveToStreamJP2(TStream* Stream);
  void SaveToFileJ2K(const std::string& FileName);
  void SaveToStreamJ2K(TStream* Stream);
  // Camera RAW: the sensor data developed as the RAW_ fields say (read only). A plug-in that
  // owns the extension "RAW" takes the stream loads over.
  void LoadFromFileRAW(const std::string& FileName);
  void LoadFromStreamRAW(TStream* Stream);
  void SyncLoadFromStreamRAW(TStream* Stream);
  void SyncLoadFromStreamJ2000(TStream* Stream, int32_t FileType);
  // The largest JPEG embedded in a Canon CRW file, in place of its sensor data.
  void LoadJpegFromFileCRW(const std::string& FileName);

  // JPEG helpers over the record: IPTC written into an existing JPEG without re-encoding it.
  bool InjectJpegIPTC(const std::string& FileName);
  bool InjectJpegIPTCStream(TStream* InStream, TStream* OutStream);
  // The record's EXIF fields (and thumbnail) written into an existing JPEG as its APP1 block.
  bool InjectJpegEXIF(const std::string& FileName);
  bool InjectJpegEXIFStream(TStream* InStream, TStream* OutStream);

  // The image encoded as ImageFormat, written as source text (a Pascal byte array, C-style
  // hexadecimal bytes, Base64), or the 24-bit working image drawn as ASCII art.
  virtual void SaveToText(const std::string& FileName, int32_t ImageFormat, TIETextFormat TextFormat);

  // Downloads an http or https address and loads it by content. A failed download (no server,
  // an error status, a truncated or oversized body, a stalled transfer) sets Aborting and says
  // why in LastErrorText; limits come from IEHttpLimits().
  virtual void LoadFromURL(const std::string& URL);

  // AVI files. Reading: OpenAVIFile gives the frame count (0, with Aborting set, when the file
  // is no readable AVI), LoadFromAVI loads one frame. Writing: CreateAVIFile starts a file of
  // Rate frames per second compressed as Codec names ("": the user picks the compressor, and
  // cancelling leaves no file and sets Aborting; "DIB " is uncompressed) at the size
  // WIDTH x HEIGHT of the parameters; SaveToAVI appends the working image (as palette frames
  // when BITSPERSAMPLE is 8 and SAMPLESPERPIXEL 1); CloseAVIFile completes it, and only then
  // the file takes its name. CreateAVIFile raises EInvalidGraphic when the file cannot be made.
  int32_t OpenAVIFile(const std::string& FileName);
  void CloseAVIFile();
  bool IsOpenAVI() const;
  void LoadFromAVI(int32_t FrameIndex);
  void CreateAVIFile(const std::string& FileName, int32_t Rate, const std::string& Codec);
  void SaveToAVI();

  // Media files of any container and codec FFmpeg reads, through a TIEDirectShow of their own.
  // OpenMediaFile closes one already open and returns the frame count: 0, with Aborting set and
  // LastErrorText saying why, for a file without video or without a duration. LoadFromMediaFile
  // loads frame FrameIndex, exactly that frame, into the working image; an index outside the
  // file or a frame that cannot be decoded leaves the image as it was and sets Aborting.
  // IsOpenMediaFile is true while the open file has a graph.
  int32_t OpenMediaFile(const std::string& FileName);
  void CloseMediaFile();
  bool IsOpenMediaFile() const;
  void LoadFromMediaFile(int32_t FrameIndex);
  // The capture object, made on first use; with a view attached its window receives the
  // new-frame (8025) and graph-event (8026) messages.
  virtual TIEDirectShow* GetDShowParams();
  // The view calls it after its window was made again.
  void RecreatedTVavevOdViewHandle();

  // Copies the screen, the active window (with its frame) or its client area into the working
  // image; MouseCursor other than -1 draws the pointer too. Nothing to copy (no active window,
  // no display) leaves the image as it was, sets Aborting and says why in LastErrorText; the
  // finish report comes either way.
  void CaptureFromScreen(TIECSSource Source, int32_t MouseCursor);

  // The format-parameters dialog on the working image, showing Pages (Pages of the format the
  // record names with ppAUTO). OnDoPreviews may take the job over (Handled: true is returned).
  // True when the user confirmed; the confirmed values are then in Params. OnIOPreview hears
  // of the dialog form just before it is shown (and of the print forms likewise).
  virtual bool DoPreviews(TPreviewParams Pages);
  std::function<void(TObject* Sender, bool& Handled)> OnDoPreviews;
  std::function<void(TObject* Sender, TObject* Form)> OnIOPreview;

  // Printing on any canvas (the printer's page by default) at a place and size in inches. The
  // caller brackets it with the printer's BeginDoc and EndDoc.
  TIOPrintPreviewParams PrintPreviewParams;
  void PrintImagePosEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double X, double Y, double Width,
                       double Height, double GammaCorrection);
  void PrintImagePos(TCanvas* Canvas, double X, double Y, double Width, double Height,
                     double GammaCorrection);
  void PrintImageEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double PageWidth, double PageHeight,
                    double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                    TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos, TIESize Size,
                    double SpecWidth, double SpecHeight, double GammaCorrection);
  void PrintImage(TCanvas* Canvas, double MarginLeft, double MarginTop, double MarginRight,
                  double MarginBottom, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                  TIESize Size, double SpecWidth, double SpecHeight, double GammaCorrection);
  // The page as printed, scaled into Bitmap (at most MaxBitmapWidth - 5 wide, likewise high),
  // with the margins outlined.
  void PreviewPrintImage(TBitmap* Bitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight, TPrinter* Printer,
                         double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                         TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos, TIESize Size,
                         double SpecWidth, double SpecHeight, double GammaCorrection);
  bool DoPrintPreviewDialog(TIEDialogType DialogType, const std::string& TaskName, bool PrintAnnotations,
                            const std::string& Caption);
  // The library's open and save dialogs with this component's settings: the chosen name, or ""
  // when the user cancelled (Params then unchanged). The open dialog sets the image index to
  // the frame chosen in its preview; the save dialog's advanced button edits Params.
  std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
  std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);

  // Worker threads.
  bool IsInsideAsyncThreads() const;
  void WaitThreads(bool Abort);
  int32_t ThreadsCount() const;
  int32_t AsyncRunning() const { return ThreadsCount(); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend TKeep;
  // The windowed parts (imaging/core/iewindowed.h) call the members below for the virtual
  // operations above, which the floors without windows define.
  friend struct TIEWindowedLinks;
  bool ShowPreviewsDialog(TPreviewParams Pages);
  // Set when a handler deleted the component inside one of its operations (see operator delete).
  bool FGone = false;
  void Retire();
  TIEDirectShow* FMediaFile = nullptr;
  double FMediaFrameDelay = 0; // hundredths of a second per frame
  int64_t FMediaFrameStep = 1; // seek units per frame
  TIEDirectShow* FDShow = nullptr;
  void DestroyDShow();
  // A detached view's window hears no more of the capture object.
  void ForgetDShowWindow();
  struct TIEAVIState;
  TIEAVIState* FAVI = nullptr;
  // The ".avi" branch of LoadFromFile: frame IMAGEINDEX, the file closed again.
  void LoadFromFileAVI(const std::string& FileName);
  int32_t FLastError = 0;
  std::string FLastErrorText;
  // The reason a codec gives for stopping (TProgressRec::Error of MakeProgress's records).
  std::string FCodecError;
  // The next finish step reports no 100 %: an acquisition that delivered no page (cancelled or
  // failed) ends with its last real report.
  bool FFinishWithoutFullProgress = false;
  // The acquisition objects are made and freed by the acquisition files (imaging/acquire), which
  // this component's own files do not include; each holds its deleter.
  template <class T> using TIEMadeElsewhere = std::unique_ptr<T, void (*)(T*)>;
  TIEMadeElsewhere<TIETWainParams> FTWainParams{nullptr, nullptr};
  std::once_flag FTWainParamsMade;
  TIEMadeElsewhere<TIEWia> FWia{nullptr, nullptr};
  void* FTWainSession = nullptr;
  TProgressRec MakeProgress();
  bool ViewHasWindow() const;
  bool RunAsync(TIEIOMethodTypes Shape, std::function<void()> Work);
  // Joins and drops the workers that have ended.
  void ReapWorkers();
  // A worker whose handler deleted the component ends on its own: its thread is let go.
  void LetCallingWorkerRunOut();
  void ReadWith(TStream* Stream, int32_t FileFormat, bool Preview);
  // Runs Body and then DoFinishWork, also when Body raises. With Failed (a load's or a save's
  // own words, FailureText), LastError and LastErrorText are cleared first and say why whenever
  // the run ends with Aborting set or raises: the codec's reason, else the exception's, else
  // Failed. Every load and save runs here, so none fails without a reason.
  void Finished(const std::function<void()>& Body, const std::string& Failed = {});
  // Sets LastError and LastErrorText for a failure unless the run set them: Why when given, else
  // the reason the codec left in its progress record, else Failed.
  void NoteFailure(const std::string& Why, const std::string& Failed);
  // Empties LastError, LastErrorText and the codec's reason at the start of a load or save.
  void ClearFailure();
  // Writes through Write into a new file beside FileName, renamed over it when Aborting is
  // false afterwards; the new file is removed otherwise. With Named, a file put in place becomes
  // FILENAME before the finish event, so what a handler of it does to Aborting cannot unname it.
  void WriteFileSafely(const std::string& FileName, const std::function<void(TStream*)>& Write,
                       bool Named = false);
  void ReadDone(bool ViewDPI);
  // The per-format operations, one table of rows (vavevodio_formats.cpp): a row holds a format's
  // codec calls and all that sets its operations apart; the glue below runs the steps every
  // format shares, and the dispatch by type and extension looks the rows up.
  struct TFormatGlue;
  struct TLoadCall;
  struct TSaveCall;
  static const TFormatGlue FormatRows[];
  static const TFormatGlue* FindGlue(int32_t FileType);
  // Each row's public part (TIEBuiltinFormat: the registry entry and the format's other facts)
  // is what IEBuiltinFormats lists (vavevodio_formats.cpp).
  friend struct TIEBuiltinRows;
  // The file and stream forms; the loads return the page count of a format that counts them
  // (-1 when re-issued in a worker thread). Headers: a stream header is expected.
  int32_t LoadFile(int32_t FileType, const std::string& FileName);
  int32_t LoadStream(int32_t FileType, TStream* Stream);
  int32_t SyncLoad(int32_t FileType, TStream* Stream, bool Headers);
  int32_t ReadBody(const TFormatGlue& F, TStream* Stream, const std::string* FileName, bool Headers);
  void SaveFile(int32_t FileType, const std::string& FileName);
  void SaveStream(int32_t FileType, TStream* Stream);
  void SyncSave(int32_t FileType, TStream* Stream, bool Headers);
  void WriteBody(const TFormatGlue& F, TStream* Stream, TIEBitmap* Image, TProgressRec& Progress,
                 bool Headers);
  // The dispatch's lookups: false (nothing done) for a type without such an operation here.
  bool LoadBuiltinFile(int32_t FileFormat, const std::string& FileName);
  bool LoadBuiltinStream(int32_t FileFormat, TStream* Stream);
  bool SaveBuiltinFile(int32_t FileFormat, const std::string& FileName);
  bool SaveBuiltinStream(int32_t FileFormat, TStream* Stream);
  // A format LoadFromStream loads when detection names it.
  static bool LoadsByContent(int32_t FileFormat);
  // The format SaveToFile writes for the extension (with its dot, lower case); 0 for none.
  static int32_t SaveTypeOfExt(const std::string& Ext);
  // Every save's steps inside Finished (Failed: LastErrorText when the writer gives no reason):
  // without an image nothing is written (Aborting); Write gets the image Prepare asks for (see
  // SaveImage) and its progress record. A file is written through WriteFileSafely and its name
  // becomes FILENAME when the write did not abort.
  using TImageWrite = std::function<void(TStream*, TIEBitmap*, TProgressRec&)>;
  void ImageFileSave(const std::string& FileName, int32_t Prepare, const TImageWrite& Write,
                     const std::string& Failed = "The image could not be written");
  void ImageStreamSave(TStream* Stream, int32_t Prepare, const TImageWrite& Write,
                       const std::string& Failed = "The image could not be written");
  // The image a save writes: the working image when the writer takes its format, else a copy
  // converted for it (held by Copy). A save only reads the working image: converting it would
  // lose its palette, depth or colour space.
  TIEBitmap* SaveImage(int32_t Prepare, std::unique_ptr<TIEBitmap>& Copy) const;
  // The formats a save's writer takes.
  enum : int32_t
  {
    prepUnchanged,
    prepTo24,
    prepTo24Keep48
  };

  void RefreshJpegMarkers();
  bool InjectIntoJpegFile(const std::string& FileName,
                          const std::function<bool(TStream*, TStream*, TProgressRec&)>& Inject);
  void OnBitmapChange(TObject* Sender, bool Destroying);
  void DetachView();
  void ForgetTImage();
  void UseOwnImage();

  TIEView* FAttachedVavevOd = nullptr;
  intptr_t FBitmapChangeHandle = -1;
  TBitmap* FBitmap = nullptr;
  TImage* FTImage = nullptr;
  TColor FBackground = 0;
  TIEDitherMethod FDefaultDitherMethod = ieThreshold;
  std::unique_ptr<TFont> FPreviewFont;
  TIEBitmap* FIEBitmap = nullptr;
  bool FIEBitmapCreated = false;
  // Images the component made, replaced from the progress event of a running load or save (which
  // still works on them); kept until the component goes.
  std::vector<std::unique_ptr<TIEBitmap>> FRetired;
  // The composed state of a GIF file kept between loads (KeepGIFFrameWalk).
  struct TGIFWalk;
  struct TGIFWalkDelete
  {
    void operator()(TGIFWalk* Walk) const;
  };
  std::unique_ptr<TGIFWalk, TGIFWalkDelete> FGIFWalk;
  int32_t LoadGIFFrame(TStream* Stream, TGIFWalk* Walk);
  // True on a thread that runs this component's progress event for a codec now.
  bool InOwnProgressEvent() const;
  void RefuseFromOwnProgressEvent() const;
  // From such an event, an image the component made is set aside and replaced by a fresh one
  // before an attachment change frees it or wraps it around another bitmap.
  void LeaveRunningImage();
  // The open multi-page documents: the writers' states and their files.
  TIEPostScriptState* FPSDocument = nullptr;
  std::unique_ptr<TReplacingFileStream> FPSFile;
  TIEPDFState* FPDFDocument = nullptr;
  std::unique_ptr<TReplacingFileStream> FPDFFile;
  // The image the PostScript and PDF writers get (see SaveImage); nullptr when there is none.
  TIEBitmap* PreparePage(std::unique_ptr<TIEBitmap>& Copy);
  // The destructor's step: completes the open documents, reporting nothing.
  void CloseDocumentsQuietly() noexcept;
  std::unique_ptr<TIOParamsVals> FParams;
  TIEProgressEvent FProgressFunc;

  struct TWorker
  {
    std::thread Thread;
    std::thread::id Id;
    TIEIOMethodTypes Shape = ieLoadSaveFile;
    std::atomic<bool> Done{false};
  };
  mutable std::mutex FThreadCS;
  std::vector<std::unique_ptr<TWorker>> FThreadList;
};

class TVavevOdView;

// True for a name that starts with "http://" or "https://" (any case).
bool IEIsURL(const std::string& Name);
// Frames or pages of a file: TIFF, GIF, ICO and DCX count theirs, AVI its frames, every other
// registered format 1; 0 for a file that cannot be read.
int32_t IEGetFileFramesCount(const std::string& FileName);
// The first four characters of Text as a little-endian code (missing ones count as blanks).
int32_t mmioFOURCC(const std::string& Text);
// The ASCII-art line of a row of 24-bit pixels.
std::string IEAsciiArtRow(const TRGB* Row, int32_t Width);

// Multi-image files without a component. DeleteDCXIm rewrites the file without page Index (through
// a new file renamed over it); EnumDCXIm and EnumICOIm count pages and icon images; a file that
// cannot be opened raises the platform's file error.
void DeleteDCXIm(const std::string& FileName, int32_t Index);
int32_t EnumDCXIm(const std::string& FileName);
int32_t EnumICOIm(const std::string& FileName);
// One icon file of one image per view, each at its own size and at the depth of its own I/O
// component's parameters; written beside FileName and renamed over it when all went well.
void IEWriteICOImages(const std::string& FileName, const std::vector<TVavevOdView*>& Images);

// Pages of TIFF files, without a component. Files that change are written beside themselves and
// renamed over on success; a file that cannot be opened raises its stream error.
int32_t DeleteTIFFIm(const std::string& FileName, int32_t Index);
int32_t DeleteTIFFImGroup(const std::string& FileName, const std::vector<int32_t>& Indexes);
int32_t EnumTIFFIm(const std::string& FileName);
int32_t EnumTIFFStream(TStream* Stream);
int32_t ExtractTIFFImageStream(TStream* Source, TStream* Dest, int32_t Index);
void ExtractTIFFImageFile(const std::string& SourceName, const std::string& DestName, int32_t Index);
int32_t InsertTIFFImageStream(TStream* Stream, TStream* ToInsert, TStream* Dest, int32_t Index);
void InsertTIFFImageFile(const std::string& FileName, const std::string& InsertName,
                         const std::string& DestName, int32_t Index);

// The video compression dialog: the FourCC of the compressor the user picks ("DIB " for
// uncompressed frames), empty when cancelled.
std::string IEAVISelectCodec();
