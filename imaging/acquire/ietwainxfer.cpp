// TWAIN image transfers: one image into the caller's bitmap, or page after page to a callback,
// by native DIB, memory strips or file.
//
// An image is built in a bitmap of its own and reaches the caller only when its transfer
// completed: a failed, cancelled or refused transfer leaves the caller's image and parameters
// as they were. Strips are checked against the image and against the bytes the source says it
// wrote before a byte is copied.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "imaging/acquire/iepagedeliver.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainsession.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/iesupport.h"
#include "imaging/formats/iedibconv.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"

namespace {

// Strips of a page of unknown length are kept until its end; more than this is refused.
constexpr size_t kMaxSavedBytes = size_t(1) << 31;

std::string Num(int64_t V)
{
  return std::to_string(V);
}

TIEPixelFormat FormatFor(int BitsPerPixel, bool Native)
{
  switch (BitsPerPixel) {
  case 1:
    return ie1g;
  case 8:
    return Native ? ie8g : ie24RGB;
  case 16:
    return Native ? ie16g : ie24RGB;
  case 48:
    return Native ? ie48RGB : ie24RGB;
  default:
    return ie24RGB;
  }
}

// What a transfer keeps besides the session: the image information and the target.
// Faults a new image's pages in on a thread of its own, in the order the transfer fills its
// rows, so the kernel's zeroing of fresh pages overlaps the transfer instead of stalling each of
// its copies. Nothing else touches the pixels from that thread (MADV_POPULATE_WRITE only maps
// pages in), and it is stopped before the image is handed on.
class TPrefault
{
public:
  TPrefault() = default;
  TPrefault(const TPrefault&) = delete;
  TPrefault& operator=(const TPrefault&) = delete;
  ~TPrefault() { Stop(); }
  void Start(TIEBitmap* B)
  {
    Stop();
    const int h = B->GetHeight();
    if (B->Location() != ieMemory || h < 2) return;
    auto* first = static_cast<uint8_t*>(B->GetScanLine(0));
    auto* last = static_cast<uint8_t*>(B->GetScanLine(h - 1));
    const size_t row = static_cast<size_t>(B->GetRowLen());
    const uintptr_t lo = reinterpret_cast<uintptr_t>(std::min(first, last));
    const uintptr_t hi = reinterpret_cast<uintptr_t>(std::max(first, last)) + row;
    // One block of rows, large enough for a thread to pay.
    if (hi - lo != row * static_cast<size_t>(h) || hi - lo < (size_t(16) << 20)) return;
    const bool downward = first > last; // the top row at the block's end: filled from the end
    FStop = false;
    FThread = std::thread([this, lo, hi, downward] {
      const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      const uintptr_t a = (lo + page - 1) & ~(page - 1), b = hi & ~(page - 1);
      constexpr uintptr_t chunk = uintptr_t(2) << 20;
      for (uintptr_t done = 0; a + done < b && !FStop; done += chunk) {
        const uintptr_t n = std::min(chunk, b - a - done);
        const uintptr_t at = downward ? b - done - n : a + done;
        if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) break; // an older kernel
      }
    });
  }
  void Stop()
  {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }

private:
  std::thread FThread;
  std::atomic<bool> FStop{false};
};

struct TXfer
{
  TW_IMAGEINFO Info{};
  bool Undefined = false;
  std::unique_ptr<TIEBitmap> Target = std::make_unique<TIEBitmap>();
  std::vector<TIETWStrip> Saved;
  size_t SavedBytes = 0;
  bool Done = false;  // this image arrived completely
  TPrefault Prefault; // stopped before Target goes
};

const char* Prefix(bool Multi)
{
  return Multi ? "  IETW_XferReadyMulti : " : "  IETW_XferReady : ";
}

bool ImageInfo(TIETWainSession& S, TXfer& X, bool Multi)
{
  const std::string name = Multi ? "IETW_XferReadyMulti.ImageInfo" : "IETW_XferReady.ImageInfo";
  IETW_WriteLog(name);
  X.Undefined = false;
  X.Info = TW_IMAGEINFO{};
  if (!IETW_DS(S, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &X.Info)) {
    IETW_AbortAllPendingXfers(S);
    IETW_WriteLog(name + " : not available!");
    return false;
  }
  const TW_IMAGEINFO& I = X.Info;
  if (S.TransferMode != 2 && (I.PixelType > TWPT_RGB || I.Planar != 0 || I.Compression != 0))
    S.TransferMode = 0;
  if (I.ImageWidth >= 0 && I.ImageLength >= 0) {
    if (I.ImageWidth == 0 || I.ImageLength == 0 || I.ImageWidth > 1 << 20 || I.ImageLength > 1 << 20) {
      IETW_AbortAllPendingXfers(S);
      IETW_WriteLog("  " + name + " : end");
      return false;
    }
    const TIEPixelFormat pf = FormatFor(I.BitsPerPixel, S.NativePixelFormat != 0);
    TIEBitmap* b = X.Target.get();
    if (b->GetWidth() != I.ImageWidth || b->GetHeight() != I.ImageLength || b->GetPixelFormat() != pf) {
      b->Allocate(I.ImageWidth, I.ImageLength, pf);
      X.Prefault.Start(b);
    }
    IETW_WriteLog("  " + name + " : end");
    return true;
  }
  X.Undefined = true;
  return true;
}

// The record of the image, filled once the image arrived.
void DescribeImage(TIETWainSession& S, const TW_IMAGEINFO& I, TIOParamsVals* P, int32_t Width, int32_t Height)
{
  if (P == nullptr) return;
  const int bpp = I.BitsPerPixel;
  if (bpp >= 1 && bpp <= 8) {
    P->BITSPERSAMPLE = bpp;
    P->SAMPLESPERPIXEL = 1;
  } else if (bpp == 16) {
    P->BITSPERSAMPLE = 16;
    P->SAMPLESPERPIXEL = 1;
  } else if (bpp == 24) {
    P->BITSPERSAMPLE = 8;
    P->SAMPLESPERPIXEL = 3;
  } else if (bpp == 48) {
    P->BITSPERSAMPLE = 16;
    P->SAMPLESPERPIXEL = 3;
  }
  P->SetDpiX(static_cast<int32_t>(std::nearbyint(IETW_Fix32ToDouble(I.XResolution))));
  P->SetDpiY(static_cast<int32_t>(std::nearbyint(IETW_Fix32ToDouble(I.YResolution))));
  P->WIDTH = Width;
  P->HEIGHT = Height;
  P->FreeColorMap();
  P->FILENAME = S.Caption;
}

void ReadCaption(TIETWainSession& S)
{
  S.Caption.clear();
  TW_CAPABILITY c{CAP_CAPTION, TWON_DONTCARE16, nullptr};
  // The caption is optional: a source without one leaves the acquisition's condition as it was,
  // or a page that arrived whole would be reported with the refusal.
  int32_t code = 0;
  std::string text;
  if (S.Params != nullptr) {
    code = S.Params->LastError;
    text = S.Params->LastErrorText;
  }
  const bool ok = IETW_DS(S, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c);
  if (S.Params != nullptr) {
    S.Params->LastError = code;
    S.Params->LastErrorText = std::move(text);
  }
  if (!ok) return;
  const size_t size = IEGlobalSize(c.hContainer);
  const auto* p = static_cast<const char*>(IEGlobalLock(c.hContainer));
  if (p != nullptr && c.ConType == TWON_ONEVALUE && size > 2)
    S.Caption.assign(p + 2, strnlen(p + 2, size - 2));
  IEGlobalUnlock(c.hContainer);
  IEGlobalFree(c.hContainer);
}

// A cancelled transfer says so, as every acquisition does.
void NoteCancelled(TIETWainSession& S)
{
  if (S.Params != nullptr) S.Params->LastErrorText = IEAcqCancelledText;
}

// A native or file transfer is one blocking call: while it runs, the source tells its progress
// through the calling thread's indicator, which reports it and, for a single image, cancels
// the transfer once the caller aborted (as a buffered transfer does between strips); after the
// cancel nothing more is reported.
class TIndicator
{
public:
  TIndicator(TIETWainSession& S, bool Multi)
  {
    if (S.Progress == nullptr) return;
    TProgressRec* progress = S.Progress;
    IETWSetTransferIndicator([progress, Multi](int32_t Percent) {
      if (!Multi && progress->Aborted()) return false;
      progress->Report(std::clamp(Percent, 0, 100));
      return Multi || !progress->Aborted();
    });
  }
  ~TIndicator() { IETWSetTransferIndicator(nullptr); }
  TIndicator(const TIndicator&) = delete;
  TIndicator& operator=(const TIndicator&) = delete;
};

void NativeTransfer(TIETWainSession& S, TXfer& X, bool Multi)
{
  IETW_WriteLog(std::string(Prefix(Multi)) + "Native transfer mode");
  TW_HANDLE h = nullptr;
  {
    const TIndicator indicator(S, Multi);
    IETW_DS(S, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
  }
  switch (S.ReturnCode) {
  case TWRC_XFERDONE: {
    IETW_WriteLog(std::string(Prefix(Multi)) + "TWRC_XFERDONE");
    const size_t size = IEGlobalSize(h);
    const void* p = IEGlobalLock(h);
    bool ok = p != nullptr;
    try {
      if (ok) _CopyDIB2BitmapEx(p, size, X.Target.get());
    } catch (const std::exception& E) {
      IETW_WriteLog(std::string(Prefix(Multi)) + "native image FAILED! " + E.what());
      ok = false;
    }
    IEGlobalUnlock(h);
    IEGlobalFree(h);
    S.State = 7;
    X.Done = ok;
    break;
  }
  case TWRC_CANCEL:
    IETW_WriteLog(std::string(Prefix(Multi)) + "TWRC_CANCEL");
    S.StopLoop = 1;
    S.State = 7;
    if (S.HideUI) S.StopAfterTransfer = 1;
    NoteCancelled(S);
    break;
  case TWRC_FAILURE:
    IETW_WriteLog(std::string(Prefix(Multi)) + "TWRC_FAILURE");
    S.State = 6;
    if (S.HideUI) S.StopAfterTransfer = 1;
    break;
  default:
    S.State = 6;
    break;
  }
}

void FileTransfer(TIETWainSession& S, TXfer& X, bool Multi)
{
  IETW_WriteLog(std::string(Prefix(Multi)) + "File transfer mode");
  TW_SETUPFILEXFER f{};
  IETW_DS(S, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &f);
  // A fresh file of our own, created exclusively: nobody can plant a file or link under the
  // name the source is about to write.
  std::string name;
  const int fd = IECreateTempFile("ietwain", IETempFolder(), name);
  if (fd < 0 || name.size() > 254) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name.c_str());
    }
    IETW_WriteLog(std::string(Prefix(Multi)) + "no temporary file FAILED!");
    S.State = 6;
    if (S.HideUI) S.StopAfterTransfer = 1;
    return;
  }
  ::close(fd);
  std::memset(f.FileName, 0, sizeof f.FileName);
  std::memcpy(f.FileName, name.data(), name.size());
  if (f.Format != TWFF_TIFF && f.Format != TWFF_BMP && f.Format != TWFF_JFIF && f.Format != TWFF_PNG)
    f.Format = TWFF_BMP;
  f.VRefNum = 0;
  IETW_DS(S, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &f);
  {
    const TIndicator indicator(S, Multi);
    IETW_DS(S, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  }
  switch (S.ReturnCode) {
  case TWRC_XFERDONE: {
    IETW_WriteLog(std::string(Prefix(Multi)) + "TWRC_XFERDONE");
    bool ok = false;
    try {
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(X.Target.get());
      const int32_t format = FindFileFormat(name, false);
      if (format != 0) {
        io.LoadFromFileFormat(name, format);
        ok = !io.Aborting.load() && !X.Target->IsEmpty();
      }
    } catch (const std::exception& E) {
      IETW_WriteLog(std::string(Prefix(Multi)) + "file load FAILED! " + E.what());
    }
    S.State = 7;
    X.Done = ok;
    break;
  }
  case TWRC_CANCEL:
    IETW_WriteLog(std::string(Prefix(Multi)) + "TWRC_CANCEL");
    S.StopLoop = 1;
    S.State = 7;
    if (S.HideUI) S.StopAfterTransfer = 1;
    NoteCancelled(S);
    break;
  case TWRC_FAILURE:
    S.State = 6;
    if (S.HideUI) S.StopAfterTransfer = 1;
    break;
  default:
    S.State = 6;
    break;
  }
  ::unlink(name.c_str());
}

bool CopyStrip(TIETWainSession& S, TXfer& X, const TW_IMAGEMEMXFER& Strip, const uint8_t* Data, size_t Size)
{
  return IETW_CopyBuffer(X.Target.get(), X.Info, S.NativePixelFormat != 0, Strip, Data, Size);
}

void BufferedTransfer(TIETWainSession& S, TXfer& X, bool Multi)
{
  const std::string pre = Prefix(Multi);
  IETW_WriteLog(pre + "buffered transfer mode");
  // No percentages for a page of unknown length.
  const double factor = X.Info.ImageLength > 0 ? 100.0 / X.Info.ImageLength : 0;
  TW_SETUPMEMXFER setup{};
  const bool setupOk = IETW_DS(S, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
  IETW_WriteLog(pre + (setupOk ? "DAT_SETUPMEMXFER Ok" : "DAT_SETUPMEMXFER FAILED!"));
  if (!setupOk || setup.Preferred == 0 || setup.Preferred > (1u << 30)) {
    S.State = 6;
    if (S.HideUI) S.StopAfterTransfer = 1;
    return;
  }
  // The strip block is released however the loop ends: a progress handler may raise (the I/O
  // component refuses work started from its own progress event by raising).
  struct TBlock
  {
    TW_HANDLE H;
    bool Locked = false;
    ~TBlock()
    {
      if (Locked) IEGlobalUnlock(H);
      IEGlobalFree(H);
    }
  };
  TBlock owned{IEGlobalAlloc(setup.Preferred)};
  TW_HANDLE block = owned.H;
  if (block == nullptr) {
    S.State = 6;
    return;
  }
  const bool handle = S.Params->GetUseMemoryHandle();
  uint8_t* locked = handle ? nullptr : static_cast<uint8_t*>(IEGlobalLock(block));
  owned.Locked = !handle;
  int64_t firstY = -1;
  int32_t idle = 0;
  for (;;) {
    TW_IMAGEMEMXFER strip{};
    strip.Compression = TWON_DONTCARE16;
    strip.BytesPerRow = strip.Columns = strip.Rows = strip.XOffset = strip.YOffset = strip.BytesWritten =
        TWON_DONTCARE32;
    strip.Memory.Length = setup.Preferred;
    strip.Memory.Flags = handle ? TWMF_APPOWNS | TWMF_HANDLE : TWMF_APPOWNS | TWMF_POINTER;
    strip.Memory.TheMem = handle ? block : locked;
    const bool ok = IETW_DS(S, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    IETW_WriteLog(pre + (ok || S.ReturnCode == TWRC_XFERDONE
                             ? "DAT_IMAGEMEMXFER Ok"
                             : "DAT_IMAGEMEMXFER FAILED! (image terminated?)"));
    const int16_t rc = S.ReturnCode;
    if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
      IETW_WriteLog(pre + (rc == TWRC_SUCCESS ? "TWRC_SUCCESS begin" : "TWRC_XFERDONE begin"));
      if (Multi && strip.Rows != 0) {
        // A page fills its bitmap from the top, wherever the source counts from.
        if (firstY < 0) firstY = strip.YOffset;
        strip.YOffset =
            strip.YOffset >= firstY ? static_cast<TW_UINT32>(strip.YOffset - firstY) : TWON_DONTCARE32;
      }
      const uint8_t* data = static_cast<const uint8_t*>(handle ? IEGlobalLock(block) : locked);
      bool copied = true;
      if (X.Undefined) {
        const size_t n = std::min<size_t>(strip.BytesWritten, setup.Preferred);
        if (X.SavedBytes + n > kMaxSavedBytes) {
          copied = false;
        } else {
          TIETWStrip saved;
          saved.Record = strip;
          saved.Data.assign(data, data + n);
          X.SavedBytes += n;
          X.Saved.push_back(std::move(saved));
        }
      } else {
        copied = CopyStrip(S, X, strip, data, setup.Preferred);
      }
      if (handle) IEGlobalUnlock(block);
      if (!copied) {
        // A strip that does not fit the image: the image cannot be trusted.
        S.State = 6;
        if (S.HideUI) S.StopAfterTransfer = 1;
        break;
      }
      if (rc == TWRC_XFERDONE) {
        ReadCaption(S);
        S.State = 7;
        bool done = true;
        if (X.Undefined) {
          // The source knows the length now (before the transfer is ended, while the page is
          // still its current one): allocate and copy the kept strips in order.
          done = ImageInfo(S, X, Multi) && !X.Undefined;
          for (size_t i = 0; done && i < X.Saved.size(); ++i)
            done = CopyStrip(S, X, X.Saved[i].Record, X.Saved[i].Data.data(), X.Saved[i].Data.size());
        }
        X.Done = done;
        break;
      }
      IETW_WriteLog(pre + "TWRC_SUCCESS or TWRC_XFERDONE end");
    } else if (rc == TWRC_FAILURE) {
      IETW_WriteLog(pre + "TWRC_FAILURE");
      S.State = 6;
      if (S.HideUI) S.StopAfterTransfer = 1;
      if (Multi && S.Progress != nullptr) S.Progress->Abort();
      break;
    } else if (rc == TWRC_CANCEL) {
      IETW_WriteLog(pre + "TWRC_CANCEL");
      S.StopLoop = 1;
      S.State = 7;
      if (S.HideUI) S.StopAfterTransfer = 1;
      NoteCancelled(S);
      break;
    } else if (++idle > 100000) {
      // A source that answers neither data nor an end.
      S.State = 6;
      break;
    }
    if (S.Progress != nullptr) {
      // A single image's cancel (also from elsewhere while the strip came) is heard before the
      // next report, and nothing is reported after it.
      const auto cancelled = [&] { return !Multi && S.Progress->Aborted(); };
      if (!cancelled() && factor > 0 && strip.Rows != TWON_DONTCARE32 && strip.YOffset != TWON_DONTCARE32)
        S.Progress->Report(static_cast<int32_t>(
            std::clamp(std::trunc((double(strip.YOffset) + strip.Rows) * factor), 0.0, 100.0)));
      if (cancelled()) {
        S.State = 7;
        if (S.HideUI) S.StopAfterTransfer = 1;
        NoteCancelled(S);
        break;
      }
    }
  }
}

void Transfer(TIETWainSession& S, TXfer& X, bool Multi)
{
  switch (S.TransferMode) {
  case 0:
    NativeTransfer(S, X, Multi);
    break;
  case 1:
    BufferedTransfer(S, X, Multi);
    break;
  default:
    FileTransfer(S, X, Multi);
    break;
  }
}

} // namespace

void IETW_XferReady(TIETWainSession& S)
{
  IETW_WriteLog("IETW_XferReady");
  TXfer X;
  if (!ImageInfo(S, X, false)) {
    S.StopAfterTransfer = 1;
    IETW_WriteLog("IETW_XferReady : ABORTED, image info not available!");
    return;
  }
  Transfer(S, X, false);
  X.Prefault.Stop();
  if (X.Done && !X.Target->IsEmpty()) {
    if (X.Target->GetPixelFormat() == ie1g && S.InvertBlackWhite) _Negative1BitEx(X.Target.get());
    const int32_t width = X.Target->GetWidth(), height = X.Target->GetHeight();
    IEAcqDeliverPage(X.Target.get(), S.Bitmap);
    DescribeImage(S, X.Info, S.IOParams, width, height);
    S.TransferDone = 1;
  }
  S.StopLoop = 1;
  IETW_AbortAllPendingXfers(S);
  IETW_WriteLog("  IETW_XferReady : end");
}

void IETW_XferReadyMulti(TIETWainSession& S)
{
  for (;;) {
    IETW_WriteLog("  IETW_XferReadyMulti : getting another image");
    if (S.Progress != nullptr && S.Progress->Aborted()) {
      IETW_AbortAllPendingXfers(S);
      NoteCancelled(S);
      break;
    }
    TXfer X;
    if (!ImageInfo(S, X, true)) {
      IETW_WriteLog("IETW_XferReadyMulti : ABORTED, image info not available!");
      S.StopAfterTransfer = 1;
      break;
    }
    Transfer(S, X, true);
    X.Prefault.Stop();
    // Only a page that arrived whole is a page.
    if (X.Done && !X.Target->IsEmpty()) {
      if (X.Target->GetPixelFormat() == ie1g && S.InvertBlackWhite) _Negative1BitEx(X.Target.get());
      // The record lent at opening may be gone by now (a caller may free it at once): only
      // the record the callback names describes the page.
      TIOParamsVals* io = nullptr;
      if (S.PageCallback) S.PageCallback(X.Target.get(), io);
      DescribeImage(S, X.Info, io, X.Target->GetWidth(), X.Target->GetHeight());
      S.TransferDone = 1;
    }
    const bool failed = !X.Done;
    X.Target.reset();
    if (S.State == 7) {
      if (IETW_DS(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &S.PendingXfers))
        S.State = S.PendingXfers.Count != 0 ? 6 : 5;
    }
    // A page that failed ends the batch: asking again would fail again, for ever. A session
    // closed from the page callback takes no further page either.
    if (S.State != 6 || failed || S.CloseRequested) {
      S.StopLoop = 1;
      IETW_AbortAllPendingXfers(S);
      IETW_WriteLog("  IETW_XferReadyMulti : end");
      break;
    }
  }
}

bool IETW_CopyBuffer(TIEBitmap* Bitmap, const TW_IMAGEINFO& Info, bool NativePixelFormat,
                     const TW_IMAGEMEMXFER& Strip, const uint8_t* Data, size_t Size)
{
  (void)NativePixelFormat;
  IETW_WriteLog("CopyBuffer compression=" + Num(Strip.Compression) +
                " BytesPerRow=" + Num(Strip.BytesPerRow) + " Columns=" + Num(Strip.Columns) +
                " Rows=" + Num(Strip.Rows) + " XOffset=" + Num(Strip.XOffset) +
                " YOffset=" + Num(Strip.YOffset) + " BytesWritten=" + Num(Strip.BytesWritten));
  auto refuse = [] {
    IETW_WriteLog("CopyBuffer : FAILED!");
    return false;
  };
  if (Strip.Rows == 0) {
    IETW_WriteLog("CopyBuffer : Ok");
    return true;
  }
  if (Bitmap == nullptr || Data == nullptr || Strip.Compression != 0) return refuse();
  const int bpp = Info.BitsPerPixel;
  const int64_t width = Bitmap->GetWidth(), height = Bitmap->GetHeight();
  const uint64_t rowBytes = (uint64_t(Strip.Columns) * static_cast<uint64_t>(std::max(bpp, 0)) + 7) / 8;
  const uint64_t available = std::min<uint64_t>(Strip.BytesWritten, Size);
  if (Strip.BytesPerRow == 0 || rowBytes > Strip.BytesPerRow ||
      uint64_t(Strip.Rows - 1) * Strip.BytesPerRow + rowBytes > available ||
      int64_t(Strip.XOffset) + int64_t(Strip.Columns) > width || int64_t(Strip.YOffset) >= height)
    return refuse();
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  const bool formatOk = (bpp == 1 && pf == ie1g) || (bpp == 8 && (pf == ie8g || pf == ie24RGB)) ||
                        (bpp == 16 && (pf == ie16g || pf == ie24RGB)) || (bpp == 24 && pf == ie24RGB) ||
                        (bpp == 48 && (pf == ie48RGB || pf == ie24RGB));
  if (!formatOk) {
    if (bpp == 1 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 48) return refuse();
    IETW_WriteLog("CopyBuffer : Ok"); // other depths copy nothing
    return true;
  }
  // Rows past the bitmap's last row are not copied.
  const int64_t rows = std::min<int64_t>(Strip.Rows, height - Strip.YOffset);
  const int32_t x0 = static_cast<int32_t>(Strip.XOffset);
  const int32_t cols = static_cast<int32_t>(Strip.Columns);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = Data + static_cast<size_t>(r) * Strip.BytesPerRow;
    auto* d = static_cast<uint8_t*>(Bitmap->GetScanLine(static_cast<int>(Strip.YOffset + r)));
    switch (bpp) {
    case 1:
      _CopyBits(d, s, x0, 0, cols, static_cast<int>(rowBytes));
      break;
    case 8:
      if (pf == ie8g) {
        std::memcpy(d + x0, s, static_cast<size_t>(cols));
      } else {
        uint8_t* p = d + static_cast<ptrdiff_t>(x0) * 3;
        for (int32_t x = 0; x < cols; ++x)
          p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = s[x];
      }
      break;
    case 16:
      if (pf == ie16g) {
        std::memcpy(d + static_cast<ptrdiff_t>(x0) * 2, s, static_cast<size_t>(cols) * 2);
      } else {
        uint8_t* p = d + static_cast<ptrdiff_t>(x0) * 3;
        for (int32_t x = 0; x < cols; ++x) {
          uint16_t w;
          std::memcpy(&w, s + x * 2, 2);
          p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = static_cast<uint8_t>(w >> 8);
        }
      }
      break;
    case 24:
      _CopyBGR_RGB(reinterpret_cast<TRGB*>(d) + x0, reinterpret_cast<const TRGB*>(s), cols);
      break;
    case 48:
      if (pf == ie48RGB) {
        std::memcpy(d + static_cast<ptrdiff_t>(x0) * 6, s, static_cast<size_t>(cols) * 6);
      } else {
        uint8_t* p = d + static_cast<ptrdiff_t>(x0) * 3;
        for (int32_t x = 0; x < cols; ++x) {
          uint16_t rgb[3];
          std::memcpy(rgb, s + x * 6, 6);
          p[x * 3] = static_cast<uint8_t>(rgb[2] >> 8);
          p[x * 3 + 1] = static_cast<uint8_t>(rgb[1] >> 8);
          p[x * 3 + 2] = static_cast<uint8_t>(rgb[0] >> 8);
        }
      }
      break;
    }
  }
  IETW_WriteLog("CopyBuffer : Ok");
  return true;
}
