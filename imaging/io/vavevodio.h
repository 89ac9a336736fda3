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
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/io/ieparams.h"
#include "platform/rtl/classes.h"

class TIEView;
class TIEBitmap;
class TBitmap;
class TStream;

class TVavevOdIO : public TComponent
{
public:
  explicit TVavevOdIO(TComponent* AOwner);
  ~TVavevOdIO() override;

  // Attachments.
  TIEView* AttachedVavevOd() const { return FAttachedVavevOd; }
  void SetAttachedVavevOd(TIEView* View);
  TBitmap* AttachedBitmap() const { return FBitmap; }
  void SetAttachedBitmap(TBitmap* Bitmap);
  void SetAttachedIEBitmap(TIEBitmap* Bitmap);
  void SetIEBitmap(TIEBitmap* Bitmap);
  TIEBitmap* IEBitmap() const { return FIEBitmap; }
  // The size of the attached platform bitmap; false when none is attached.
  bool GetAttachedBitmapSize(int32_t& Width, int32_t& Height) const;
  bool MakeConsistentBitmap(const TIEPixelFormatSet& Allowed);
  void Update();

  TIOParamsVals* Params() { return FParams.get(); }

  // Progress and finish.
  bool Aborting = false;
  bool AsyncMode = false;
  bool StreamHeaders = false;
  TIEProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  virtual void DoIntProgress(TObject* Sender, int32_t Percent);
  virtual void DoFinishWork();

  // Load and save dispatch (overridable).
  virtual void LoadFromFile(const std::string& FileName);
  virtual void LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  virtual void LoadFromStream(TStream* Stream);
  virtual void LoadFromStreamFormat(TStream* Stream, int32_t FileFormat);
  virtual void SaveToFile(const std::string& FileName);
  virtual void SaveToFileFormat(const std::string& FileName, int32_t FileFormat);
  virtual void SaveToStream(TStream* Stream, int32_t FileFormat);
  virtual void ParamsFromFile(const std::string& FileName);
  virtual void ParamsFromStream(TStream* Stream);
  virtual void ParamsFromStreamFormat(TStream* Stream, int32_t FileFormat);

  // Worker threads.
  bool IsInsideAsyncThreads() const;
  void WaitThreads(bool Abort);
  int32_t ThreadsCount() const;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TProgressRec MakeProgress();
  bool ViewHasWindow() const;
  bool RunAsync(std::function<void()> Work);
  void ReadWith(TStream* Stream, int32_t FileFormat, bool Preview);
  void OnBitmapChange(TObject* Sender, bool Destroying);
  void DetachView();
  void UseOwnImage();

  TIEView* FAttachedVavevOd = nullptr;
  intptr_t FBitmapChangeHandle = -1;
  TBitmap* FBitmap = nullptr;
  TIEBitmap* FIEBitmap = nullptr;
  bool FIEBitmapCreated = false;
  std::unique_ptr<TIOParamsVals> FParams;
  TIEProgressEvent FProgressFunc;

  struct TWorker
  {
    std::thread Thread;
    std::thread::id Id;
    std::atomic<bool> Done{false};
  };
  mutable std::mutex FThreadCS;
  std::vector<std::unique_ptr<TWorker>> FThreadList;
};
