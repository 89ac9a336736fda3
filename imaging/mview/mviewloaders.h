// Loading visible images in the background. A dispatcher thread (TIEStarter) takes queued
// entries and starts at most ThreadPoolSize asynchronous loads of the I/O component; each
// load ends on its worker thread, which fits the picture to the thumbnail and hands the
// result (entry serial, fitted bitmap, true size) to the view, whose user-interface thread
// stores it, fires OnWrongImage for a failure and repaints. Results name their entry by its
// serial, never by its index, so list operations and Clear during loads never put a picture
// into another entry.
//
// gThreadCS guards the queue, the running loaders and the set of wanted entries that PaintTo
// publishes (the dispatcher never reads the widget). The dispatcher sleeps on a condition
// variable: a new request or a finished load wakes it at once, so a freed slot refills
// immediately and no wake-up is lost.
//
// The user-interface thread takes gThreadCS to paint every cell, so nothing slow runs under it:
// the dispatcher probes a file's format, starts its load, joins finished workers and frees
// their full-size pictures with the lock released. A worker also fits the picture of the
// entry's cell, which the view puts into its thumbnail cache (the paint after a load only
// copies a thumbnail, however large the file), and packs a picture the store keeps whole into a
// block of the store, which the view takes over without copying it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmview.h"

constexpr uint32_t IEM_MVIEW_LOADED = WM_USER + 0x3901;

inline bool IsPlainFileName(const std::string& Name)
{
  struct stat st
  {
  };
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a load needs of the view, taken when it is queued.
struct TIEMViewLoadSettings
{
  TIEStoreType StoreType = ietNormal;
  int ThumbWidth = 100, ThumbHeight = 100;
  bool EnableResamplingOnMinor = true, ExifThumbnails = true, AdjustOrientation = false;
  TResampleFilter Filter = rfFastLinear;
  // The cell look the worker fits the cell's picture for (see ExpectedCellKey).
  bool PrepareCell = false;
  TIEImageInfo::TCacheKey Cell;
};

struct TIEMViewRequest
{
  uint64_t Serial;
  std::string FileName;
  TColor Background;
  TIEMViewLoadSettings Settings;
};

struct TIEMViewResult
{
  uint64_t Serial;
  std::unique_ptr<TIEBitmap> Bitmap;
  TColor Background;
  int OriginalWidth, OriginalHeight;
  bool Failed;
  std::unique_ptr<TIOParamsVals> Params; // the load's parameters, for the view's record
  // The cell's picture fitted from Bitmap for CellKey (none when the store would not keep
  // Bitmap as it is, or nothing is to be drawn).
  std::unique_ptr<TIEBitmap> Cell;
  TIEImageInfo::TCacheKey CellKey;
  TRect CellRect{};
  // Bitmap packed as the store keeps it (then Bitmap is gone): storing it only takes the block
  // over. A fresh block of a large picture costs its page faults, a good part of a second for a
  // 48-megapixel photo on a virtual machine: they are paid here, not by the paint.
  TIEVirtualPacked Packed;
};

struct TIEMViewLoader
{
  TIEMViewRequest Request;
  std::unique_ptr<TVavevOdIO> IO;
  std::unique_ptr<TIEBitmap> Bitmap;
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Finished{false};
};

class TIEMViewLoaders
{
public:
  explicit TIEMViewLoaders(HWND Window) : FWindow(Window) {}
  ~TIEMViewLoaders() { Stop(); }

  // All under gThreadCS.
  std::deque<TIEMViewRequest> Queue;
  std::vector<std::unique_ptr<TIEMViewLoader>> Running;
  std::unordered_set<uint64_t> Wanted;
  int PoolSize = 5;
  bool Stopping = false;
  bool Wake = false;
  std::condition_variable_any Signal;

  // Finished loads waiting for the user-interface thread.
  std::mutex ResultsCS;
  std::vector<TIEMViewResult> Results;
  std::atomic<bool> Posted{false};
  std::atomic<int> MaxRunning{0};

  // Set while the dispatcher starts a load without gThreadCS (under StartCS).
  std::mutex StartCS;
  std::condition_variable StartDone;
  bool Starting = false;

  void EnsureStarted()
  {
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
  }

  // Call with gThreadCS held.
  void Notify()
  {
    Wake = true;
    Signal.notify_one();
  }

  void Stop()
  {
    {
      std::lock_guard lock(gThreadCS);
      Stopping = true;
      Notify();
    }
    if (FThread.joinable()) FThread.join();
  }

  // Cancels every queued and running load and waits for the running ones (without gThreadCS:
  // their workers take it to report).
  void CancelAll()
  {
    std::vector<std::unique_ptr<TIEMViewLoader>> running;
    {
      std::lock_guard lock(gThreadCS);
      Queue.clear();
      Wanted.clear();
      running.swap(Running);
      for (auto& l : running) {
        l->Cancelled = true;
        l->IO->Aborting = true;
      }
      Notify();
    }
    // A load the dispatcher is starting (it is in the list already) has its worker only once
    // the start returns. The start takes no gThreadCS, which this caller may hold.
    {
      std::unique_lock lock(StartCS);
      StartDone.wait(lock, [this] { return !Starting; });
    }
    for (auto& l : running)
      l->IO->WaitThreads(true);
    running.clear();
    std::lock_guard lock(ResultsCS);
    Results.clear();
  }

private:
  void Execute()
  {
    std::unique_lock lock(gThreadCS);
    while (!Stopping) {
      std::vector<std::unique_ptr<TIEMViewLoader>> done = Sweep();
      if (!done.empty()) {
        // A finished worker ends its thread at once, but the loader holds the full-size picture
        // (maybe in a temporary file): joined and freed without the lock.
        lock.unlock();
        for (auto& l : done)
          l->IO->WaitThreads(false);
        done.clear();
        lock.lock();
        continue;
      }
      if (!Queue.empty() && static_cast<int>(Running.size()) < std::max(PoolSize, 1)) {
        TIEMViewRequest request = std::move(Queue.front());
        Queue.pop_front();
        TIEMViewLoader* l = Prepare(std::move(request));
        MaxRunning = std::max<int>(MaxRunning, static_cast<int>(Running.size()));
        {
          std::lock_guard s(StartCS);
          Starting = true;
        }
        lock.unlock();
        Start(l);
        {
          std::lock_guard s(StartCS);
          Starting = false;
        }
        StartDone.notify_all();
        lock.lock();
        continue;
      }
      Signal.wait(lock, [this] { return Wake || Stopping; });
      Wake = false;
    }
  }

  // Hands over finished loaders, cancels running ones whose entry is no longer wanted, drops
  // queued requests that are not.
  std::vector<std::unique_ptr<TIEMViewLoader>> Sweep()
  {
    std::vector<std::unique_ptr<TIEMViewLoader>> done;
    for (auto& l : Running) {
      if (l->Finished)
        done.push_back(std::move(l));
      else if (!Wanted.contains(l->Request.Serial) && !l->Cancelled) {
        l->Cancelled = true;
        l->IO->Aborting = true;
      }
    }
    std::erase(Running, nullptr);
    std::erase_if(Queue, [this](const TIEMViewRequest& r) { return !Wanted.contains(r.Serial); });
    return done;
  }

  // A loader for Request, in the running list (under gThreadCS).
  TIEMViewLoader* Prepare(TIEMViewRequest Request)
  {
    auto loader = std::make_unique<TIEMViewLoader>();
    TIEMViewLoader* l = loader.get();
    l->Request = std::move(Request);
    l->IO = std::make_unique<TVavevOdIO>(nullptr);
    l->Bitmap = std::make_unique<TIEBitmap>();
    TVavevOdIO* io = l->IO.get();
    io->SetAttachedIEBitmap(l->Bitmap.get());
    io->SetReBackground(l->Request.Background);
    const TIEMViewLoadSettings& s = l->Request.Settings;
    TIOParamsVals* p = io->Params();
    if (s.StoreType == ietThumb) {
      p->JPEG_SCALE = ioJPEG_AUTOCALC;
      p->WIDTH = s.ThumbWidth;
      p->HEIGHT = s.ThumbHeight;
      p->SetJPEG_GetExifThumbnail(s.ExifThumbnails);
      p->SetRAW_GetExifThumbnail(s.ExifThumbnails);
    } else {
      p->JPEG_SCALE = ioJPEG_FULLSIZE;
    }
    p->JPEG_ENABLEADJUSTORIENTATION = s.AdjustOrientation;
    p->TIFF_ENABLEADJUSTORIENTATION = s.AdjustOrientation;
    io->OnFinishWork = [this, l](TObject*) { Finish(l); };
    io->AsyncMode = true;
    Running.push_back(std::move(loader));
    return l;
  }

  // The file's format probe and the hand-over to a worker, without gThreadCS: the probe reads
  // the file (a slow disk, a large broken file) while the user-interface thread paints.
  void Start(TIEMViewLoader* l)
  {
    TVavevOdIO* io = l->IO.get();
    // FIFOs, sockets and devices would block the dispatcher: they fail at once.
    if (!IsPlainFileName(l->Request.FileName)) {
      io->Aborting = true;
      Finish(l);
      return;
    }
    try {
      io->LoadFromFileAuto(l->Request.FileName);
    } catch (const std::exception&) {
      io->Aborting = true;
      if (!l->Finished) Finish(l);
    }
  }

  // On the load's worker thread (or the dispatcher for a load that never started).
  void Finish(TIEMViewLoader* l)
  {
    if (l->Finished) return;
    if (!l->Cancelled) {
      TIEMViewResult r{l->Request.Serial,
                       nullptr,
                       l->IO->GetReBackground(),
                       0,
                       0,
                       l->IO->Aborting,
                       std::make_unique<TIOParamsVals>(nullptr),
                       {},
                       {},
                       {},
                       {}};
      r.Params->Assign(l->IO->Params());
      if (!r.Failed) {
        const TIOParamsVals* p = l->IO->Params();
        const bool jpeg = p->FILETYPE == ioJPEG;
        r.OriginalWidth = jpeg ? p->JPEG_ORIGINALWIDTH : p->WIDTH;
        r.OriginalHeight = jpeg ? p->JPEG_ORIGINALHEIGHT : p->HEIGHT;
        r.Bitmap = Fit(l->Bitmap.get(), l->Request.Settings);
        PrepareStore(r, l->Request.Settings);
      }
      {
        std::lock_guard lock(ResultsCS);
        Results.push_back(std::move(r));
      }
      if (!Posted.exchange(true)) PostMessage(FWindow, IEM_MVIEW_LOADED, 0, 0);
    }
    // A cancelling thread may hold gThreadCS while it waits for this worker (a handler that
    // clears the list inside a synchronous load): a cancelled load then ends without it.
    while (!gThreadCS.TryEnter()) {
      if (l->Cancelled) {
        l->Finished = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    l->Finished = true;
    Notify();
    gThreadCS.Leave();
  }

  // When the store will keep the result as it is (converted here as the store would convert
  // it): the cell's picture, if the view caches thumbnails, and the packed block.
  static void PrepareStore(TIEMViewResult& r, const TIEMViewLoadSettings& s)
  {
    if (!r.Bitmap || r.Bitmap->IsEmpty()) return;
    int w, h;
    if (!TVavevOdMView::StoresWhole(s.StoreType, s.ThumbWidth, s.ThumbHeight, s.EnableResamplingOnMinor,
                                    r.Bitmap->GetWidth(), r.Bitmap->GetHeight(), w, h))
      return;
    // Each step is a shortcut only: when one fails (no memory now), the view does it itself.
    try {
      if (auto copy = TVavevOdMView::StorableCopy(r.Bitmap.get())) r.Bitmap = std::move(copy);
    } catch (const std::exception&) {
      return;
    }
    if (s.PrepareCell) {
      try {
        auto cell = std::make_unique<TIEBitmap>();
        int fw, fh;
        if (TVavevOdMView::FitCellPicture(r.Bitmap.get(), s.Cell, s.EnableResamplingOnMinor, *cell,
                                          r.CellRect, fw, fh)) {
          r.Cell = std::move(cell);
          r.CellKey = s.Cell;
        }
      } catch (const std::exception&) {
        r.Cell.reset();
      }
    }
    try {
      r.Packed = TIEVirtualImageList::Pack(r.Bitmap.get());
      r.Bitmap.reset();
    } catch (const std::exception&) {
    }
  }

  // The picture fitted to the thumbnail when the store keeps thumbnails (done here, off the
  // user-interface thread); else the loader's own bitmap, handed over.
  static std::unique_ptr<TIEBitmap> Fit(TIEBitmap* B, const TIEMViewLoadSettings& s)
  {
    auto whole = [B] {
      auto out = std::make_unique<TIEBitmap>();
      B->SwitchTo(out.get());
      return out;
    };
    const int bw = B->GetWidth(), bh = B->GetHeight();
    if (s.StoreType != ietThumb || B->IsEmpty() ||
        (!s.EnableResamplingOnMinor && bw <= s.ThumbWidth && bh <= s.ThumbHeight))
      return whole();
    int w = s.ThumbWidth, h = s.ThumbHeight;
    IEFitResample(bw, bh, s.ThumbWidth, s.ThumbHeight, w, h);
    if (w == bw && h == bh) return whole();
    if (B->GetPixelFormat() != ie1g && B->GetPixelFormat() != ie24RGB) B->ConvertToPixelFormat(ie24RGB);
    auto out = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    if (B->GetPixelFormat() == ie1g && w <= bw && h <= bh) {
      _SubResample1bitFilteredEx(B, 0, 0, bw - 1, bh - 1, out.get());
    } else {
      if (B->GetPixelFormat() != ie24RGB) B->ConvertToPixelFormat(ie24RGB);
      if (s.Filter == rfNone)
        _IEBmpStretchEx(B, out.get(), nullptr, nullptr);
      else
        _ResampleEx(B, out.get(), s.Filter, nullptr, nullptr);
    }
    if (B->GetHasAlphaChannel()) {
      _ResampleAlphaEx(B->GetAlphaChannel(), out->GetAlphaChannel(),
                       s.Filter == rfNone ? rfFastLinear : s.Filter);
      out->GetAlphaChannel()->SetFull(B->GetAlphaChannel()->Full());
    }
    return out;
  }

  HWND FWindow;
  std::thread FThread;
};
