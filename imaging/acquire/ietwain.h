// TWAIN acquisition: a session walks the source manager and one source through the TWAIN
// states 1 to 7 (1 nothing loaded, 2 manager loaded, 3 manager open, 4 source open, 5 source
// enabled, 6 transfer ready, 7 transferring), sends the settings of TIETWainParams in a fixed
// order, and moves images by one of three mechanisms (a native DIB in a handle, memory strips,
// a file). A modal acquisition runs its own loop on the calling thread until the source is done;
// a modeless one lives in a small proxy control inside the caller's control and hands each page
// to a callback from the application's own loop.
//
// Nothing here raises to the caller: every operation answers false (or nil), leaves its outputs
// as they were, and records the source's condition in LastResultCode / LastResultText.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/acquire/ietwainparams.h"
#include "platform/system/acquire/twain.h"
#include "platform/ui/controls.h"

class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIEProxyWin;

// A page: the callback takes what it needs of Bitmap (freed when it returns) and may point
// IOParams at the record that is to describe the page.
using TIETWPageCallback = std::function<void(TIEBitmap* Bitmap, TIOParamsVals*& IOParams)>;
using TIETWCloseCallback = std::function<void()>;

struct TIETWainSession
{
  int32_t State = 1;
  void* DSMModule = nullptr;
  DSMENTRYPROC DSMEntry = nullptr;
  uintptr_t ParentWindow = 0;
  int16_t ReturnCode = 1;
  TW_IDENTITY AppIdentity{};
  TW_IDENTITY SourceIdentity{};
  TW_USERINTERFACE UserInterface{};
  uint8_t HideUI = 0;
  TW_PENDINGXFERS PendingXfers{};
  uint8_t MultiPage = 0;
  TIETWPageCallback PageCallback;
  uint8_t StopAfterTransfer = 0;
  TIETWainParams* Params = nullptr;
  TIOParamsVals* IOParams = nullptr;
  uint8_t NativePixelFormat = 0;
  uint8_t TransferMode = 0; // 0 native, 1 buffered memory, 2 file
  uint8_t TransferDone = 0;
  uint8_t StopLoop = 0;
  TIEBitmap* Bitmap = nullptr;
  TProgressRec* Progress = nullptr;
  TIETWainShared* Shared = nullptr;
  uintptr_t PreviousActiveWindow = 0;
  uintptr_t CallerWindow = 0;
  uint8_t InvertBlackWhite = 0;
  TIEProxyWin* ProxyControl = nullptr;
  uint8_t ModalUI = 0;
  uint8_t InTransfer = 0;
  TIETWCloseCallback CloseCallback;
  // The first failure of the session: state, return value and condition code.
  int32_t FailState = 0;
  int32_t FailResult = 0;
  int32_t FailCondition = 0;
  // The caption of the last completed transfer (CAP_CAPTION), for the page's record.
  std::string Caption;
  // A modeless session asked to end from inside its own message handling; it ends when the
  // handling returns.
  bool CloseRequested = false;
  int32_t HookDepth = 0;
};

// The control that receives a modeless session's messages from the source.
class TIEProxyWin : public TWinControl
{
public:
  TIEProxyWin(TComponent* Owner, TIETWainSession* Session);
  ~TIEProxyWin() override;
  TIETWainSession* Session = nullptr;

protected:
  void WndProc(TMessage& Message) override;

private:
  // Expires with the control: its message handling learns that a page callback freed it (with
  // the window that holds it) and touches it no more.
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
};

// Exported entry points.
bool IETW_SelectImageSource(std::string& Name, TIETWainShared* Shared, uintptr_t Window);
void IETW_GetSourceList(std::vector<TW_IDENTITY>& List, TIETWainShared* Shared, uintptr_t Window);
std::string IETW_GetDefaultSource(TIETWainShared* Shared, uintptr_t Window);
void IETW_FreeResources(TIETWainShared* Shared, uintptr_t Window);
bool IETW_Acquire(TIEBitmap* Bitmap, bool MultiPage, TIETWPageCallback PageCallback, TIETWainParams* Params,
                  TIOParamsVals* IOParams, TProgressRec* Progress, TIETWainShared* Shared, uintptr_t Window,
                  bool NativePixelFormat);
bool IETW_GetCapabilities(TIETWainParams* Params, TIETWSourceCaps& Caps, bool SendFirst, uintptr_t Window,
                          TIETWainShared* Shared);
// A modeless session over Parent; nil when it could not be opened (CloseCallBack has then run).
void* IETWAINAcquireOpen(TIETWCloseCallback CloseCallBack, TIETWPageCallback MultiCallBack,
                         TIETWainParams* Params, TIETWainShared* TWainShared, TIOParamsVals* IOParams,
                         TWinControl* Parent, bool NativePixelFormat);
void IETWAINAcquireClose(void*& Handle);

// The text of a TWAIN condition code.
std::string IETW_ConditionText(int32_t Code);
// One line of the TWAIN log (when a log file is set).
void IETW_WriteLog(const std::string& Text);

// Pieces exposed for tests and the fuzz harness.
struct TIETWStrip
{
  TW_IMAGEMEMXFER Record{};
  std::vector<uint8_t> Data; // BytesWritten bytes
};
// Copies one strip into Bitmap (allocated for the page) from Data (Size bytes), by the bits per
// pixel of Info; rows, columns and offsets that fall outside the bitmap or the data are
// clipped away, never written or read. Returns false (copying nothing) for a strip whose
// geometry contradicts itself.
bool IETW_CopyBuffer(TIEBitmap* Bitmap, const TW_IMAGEINFO& Info, bool NativePixelFormat,
                     const TW_IMAGEMEMXFER& Strip, const uint8_t* Data, size_t Size);
// FIX32 conversions.
double IETW_Fix32ToDouble(TW_FIX32 F);
TW_FIX32 IETW_FloatToFIX32(double X);
