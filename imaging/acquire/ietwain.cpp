// TWAIN sessions: loading and opening the source manager, opening, enabling, disabling and
// closing a source, the message hook and the modal loop, the log, and the entry points that
// select, list and acquire; the modeless session and its proxy control.
//
// The proxy window of a modal session is a bare message queue (twain.h), so a modal acquisition
// runs on any thread, with or without a windowing loop. A modeless session needs the
// application's loop: its proxy is a hidden control whose window procedure hands the source's
// messages to the hook.
#include "imaging/acquire/ietwain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "imaging/acquire/ietwaindialog.h"
#include "imaging/acquire/ietwainsession.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieprogress.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/dateutils.h"
#include "platform/ui/application.h"

namespace {

// Sessions in progress, by their shared resources: a second acquisition over the same resources
// while one runs (an event handler re-entering from the modal loop) is refused.
std::mutex gBusyLock;
std::set<const TIETWainShared*> gBusy;

struct TBusyGuard
{
  const TIETWainShared* Shared;
  bool Ok;
  explicit TBusyGuard(const TIETWainShared* S) : Shared(S)
  {
    std::lock_guard lock(gBusyLock);
    Ok = gBusy.insert(S).second;
  }
  ~TBusyGuard()
  {
    if (Ok) {
      std::lock_guard lock(gBusyLock);
      gBusy.erase(Shared);
    }
  }
};

bool PostToWindow(uintptr_t Window, uint32_t Message, intptr_t WParam, intptr_t LParam)
{
  return PostMessage(static_cast<HWND>(Window), Message, WParam, LParam);
}

void InstallPoster()
{
  static std::once_flag once;
  std::call_once(once, [] { IETWSetPostMessage(&PostToWindow); });
  IETWInstallSourceDialog();
}

void CopyStr32(char (&Dest)[34], const std::string& Text)
{
  std::memset(Dest, 0, sizeof Dest);
  std::memcpy(Dest, Text.data(), std::min<size_t>(Text.size(), 32));
}

std::string Str32(const char (&Text)[34])
{
  return std::string(Text, strnlen(Text, 34));
}

} // namespace

std::string IETW_Hex4(uint32_t V)
{
  char b[16];
  std::snprintf(b, sizeof b, "%04X", V & 0xFFFF);
  return b;
}

void IETW_WriteLog(const std::string& Text)
{
  if (iegTWainLogName.empty()) return;
  std::ofstream f(iegTWainLogName, std::ios::app);
  if (!f) return;
  const TDateTime now = Now();
  f << DateToStr(now) << ' ' << FormatDateTime("hh:nn:ss", now) << " : " << Text << '\n';
  f.flush();
}

void IETW_LogResult(const std::string& Name, bool Ok)
{
  IETW_WriteLog("  " + Name + (Ok ? " : Ok" : " : FAILED!"));
}

std::string IETW_ConditionText(int32_t Code)
{
  static const char* const texts[] = {
      "Operation worked.",
      "General failure. Unload Source immediately.",
      "Not enough memory to complete operation.",
      "Source Manager unable to find the specified Source.",
      "Source is connected to maximum supported number of applications.",
      "Source or Source Manager reported an error to the user and handled the error; no application action "
      "required.",
      "Capability not supported by Source or operation (get,set) is not supported on capability, or "
      "capability "
      "had dependencies on other capabilities and cannot be operated upon at this time",
      nullptr,
      nullptr,
      "Unrecognized operation triplet.",
      "Data parameter out of supported range.",
      "Illegal operation for current Source Manager Source state.",
      "Unknown destination in DSM_Entry.",
      "Capability not supported by Source.",
      "Operation not supported on capability.",
      "Capability has dependencies on other capabilities and cannot be operated upon at this time.",
      "File System operation is denied (file is protected).",
      "Operation failed because file already exists.",
      "File not found.",
      "Operation failed because directory is not empty.",
      "Transfer failed because of a feeder error",
      "Transfer failed because of a feeder error",
  };
  if (Code >= 0 && Code < static_cast<int32_t>(std::size(texts)) && texts[Code] != nullptr)
    return texts[Code];
  return "Unknown Condition " + std::to_string(Code);
}

// ----------------------------------------------------------------------------------------------
// Session basics

void IETW_InitSession(TIETWainSession& S)
{
  InstallPoster();
  S.PreviousActiveWindow = 0;
  S.StopAfterTransfer = 0;
  S.State = 1;
  S.Params = nullptr;
  S.InvertBlackWhite = 0;
  S.InTransfer = 0;
  S.NativePixelFormat = 0;
  S.AppIdentity = TW_IDENTITY{};
  S.AppIdentity.Id = 0;
  S.AppIdentity.Version.MajorNum = 1;
  S.AppIdentity.Version.MinorNum = 0;
  S.AppIdentity.Version.Language = TWLG_USA;
  S.AppIdentity.Version.Country = TWCY_USA;
  S.AppIdentity.ProtocolMajor = 1;
  S.AppIdentity.ProtocolMinor = 9;
  S.AppIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyStr32(S.AppIdentity.Version.Info, " ");
  CopyStr32(S.AppIdentity.Manufacturer, " ");
  CopyStr32(S.AppIdentity.ProductFamily, " ");
  CopyStr32(S.AppIdentity.ProductName, " ");
}

void IETW_SetAppIdentity(TIETWainSession& S)
{
  if (S.Params == nullptr) return;
  CopyStr32(S.AppIdentity.Version.Info, S.Params->AppVersionInfo());
  CopyStr32(S.AppIdentity.Manufacturer, S.Params->AppManufacturer());
  CopyStr32(S.AppIdentity.ProductFamily, S.Params->AppProductFamily());
  CopyStr32(S.AppIdentity.ProductName, S.Params->AppProductName());
}

namespace {

// The condition of a failure: asked of the source once it is open, else of the manager.
int32_t AskCondition(TIETWainSession& S, bool OfSource)
{
  TW_STATUS st{};
  TW_UINT16 rc = TWRC_FAILURE;
  try {
    rc = S.DSMEntry(&S.AppIdentity, OfSource ? &S.SourceIdentity : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET,
                    &st);
  } catch (...) {
    return TWCC_BUMMER;
  }
  return rc == TWRC_SUCCESS ? st.ConditionCode : TWCC_BUMMER;
}

// What the source itself says of a condition (DAT_STATUSUTF8): empty when it says nothing.
std::string AskConditionText(TIETWainSession& S, int32_t Condition)
{
  TW_STATUSUTF8 st{};
  st.Status.ConditionCode = static_cast<TW_UINT16>(Condition);
  TW_UINT16 rc = TWRC_FAILURE;
  try {
    rc = S.DSMEntry(&S.AppIdentity, &S.SourceIdentity, DG_CONTROL, DAT_STATUSUTF8, MSG_GET, &st);
  } catch (...) {
    return {};
  }
  if (rc != TWRC_SUCCESS || st.UTF8string == nullptr) return {};
  std::string text;
  const size_t size = std::min<size_t>(IEGlobalSize(st.UTF8string), st.Size);
  if (const auto* p = static_cast<const char*>(IEGlobalLock(st.UTF8string)); p != nullptr) {
    text.assign(p, strnlen(p, std::min<size_t>(size, 4096)));
    IEGlobalUnlock(st.UTF8string);
  }
  IEGlobalFree(st.UTF8string);
  return text;
}

bool Call(TIETWainSession& S, bool ToSource, const char* Who, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
          TW_MEMREF Data)
{
  S.ReturnCode = TWRC_FAILURE;
  if (S.DSMEntry == nullptr) return false;
  try {
    S.ReturnCode = static_cast<int16_t>(
        S.DSMEntry(&S.AppIdentity, ToSource ? &S.SourceIdentity : nullptr, DG, DAT, MSG, Data));
  } catch (...) {
    S.ReturnCode = TWRC_FAILURE;
    return false;
  }
  // Only a failure carries a condition; the other non-zero results (cancel, end of list, done,
  // not the source's event) are answers, not errors.
  if (S.ReturnCode == TWRC_FAILURE) {
    const int32_t cc = AskCondition(S, ToSource);
    if (S.FailState == 0) {
      S.FailState = S.State;
      S.FailResult = S.ReturnCode;
      S.FailCondition = cc;
    }
    // The standard's text of the condition, and what the source adds (what to do about it).
    std::string text = IETW_ConditionText(cc);
    if (ToSource)
      if (const std::string more = AskConditionText(S, cc); !more.empty()) text += " " + more;
    if (S.Params != nullptr) {
      S.Params->LastError = cc;
      S.Params->LastErrorText = text;
    }
    IETW_WriteLog(std::string(Who) + text);
  }
  return S.ReturnCode == TWRC_SUCCESS;
}

} // namespace

bool IETW_Mgr(TIETWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
  return Call(S, false, "IETW_Mgr : ", DG, DAT, MSG, Data);
}

bool IETW_DS(TIETWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
  return Call(S, true, "IETW_DS : ", DG, DAT, MSG, Data);
}

namespace {

bool LoadSourceManager(TIETWainSession& S)
{
  if (S.State >= 2) {
    IETW_WriteLog("  IETW_LoadSourceManager : already loaded");
    return true;
  }
  if (S.Shared->DSMModule != nullptr) {
    S.DSMModule = S.Shared->DSMModule;
    S.DSMEntry = S.Shared->DSMEntry;
    S.State = 2;
    IETW_WriteLog("  IETW_LoadSourceManager : already loaded");
    return true;
  }
  TIEDSMLibrary lib = IEDSMLoad();
  if (lib.Module != nullptr) {
    IETW_WriteLog("  IETW_LoadSourceManager : Load OK");
    S.DSMModule = lib.Module;
    S.DSMEntry = lib.Entry;
    S.State = 2;
  }
  S.Shared->DSMModule = S.DSMModule;
  S.Shared->DSMEntry = S.DSMEntry;
  return S.State > 1;
}

bool UnloadSourceManager(TIETWainSession& S, bool Force)
{
  if (Force && S.Shared->DSMModule != nullptr) {
    IEDSMFree(S.Shared->DSMModule);
    S.Shared->DSMModule = nullptr;
    S.Shared->DSMEntry = nullptr;
    S.DSMModule = nullptr;
    S.DSMEntry = nullptr;
    S.State = 1;
    IETW_WriteLog("  IETW_UnloadSourceManager : Unload OK");
  } else if (S.State == 2) {
    S.DSMModule = nullptr;
    S.DSMEntry = nullptr;
    S.State = 1;
    IETW_WriteLog("  IETW_UnloadSourceManager not Unloaded, for future uses");
  }
  return S.State == 1;
}

uintptr_t CreateProxyWindow(TIETWainSession& S)
{
  if (S.Shared->hProxy != 0 && IETWIsQueueWindow(S.Shared->hProxy)) {
    IETW_WriteLog("  CreateProxyWindow : already created");
    return S.Shared->hProxy;
  }
  S.Shared->hProxy = IETWCreateQueueWindow();
  IETW_WriteLog("  CreateProxyWindow : created");
  return S.Shared->hProxy;
}

void DestroyProxyWindow(TIETWainSession& S, bool Force)
{
  if (!Force) {
    IETW_WriteLog("  DestroyProxyWindow : not destroyed, for future uses");
    return;
  }
  if (S.Shared->hProxy != 0) IETWDestroyQueueWindow(S.Shared->hProxy);
  S.Shared->hProxy = 0;
  IETW_WriteLog("  DestroyProxyWindow : destroyed");
}

bool OpenSourceManager(TIETWainSession& S, uintptr_t Window)
{
  IETW_WriteLog("IETW_OpenSourceManager");
  S.ParentWindow = Window;
  uintptr_t w = Window;
  if (S.State == 2 && IETW_Mgr(S, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &w)) S.State = 3;
  IETW_LogResult("IETW_OpenSourceManager", S.State >= 3);
  return S.State >= 3;
}

void EmptyMessageQueue(TIETWainSession& S);

bool CloseSourceManager(TIETWainSession& S, uintptr_t Window)
{
  IETW_WriteLog("IETW_CloseSourceManager");
  EmptyMessageQueue(S);
  uintptr_t w = Window;
  if (S.State == 3 && IETW_Mgr(S, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &w)) S.State = 2;
  IETW_LogResult("IETW_CloseSourceManager", S.State <= 2);
  return S.State <= 2;
}

std::string SelectedSourceName(TIETWainSession& S)
{
  if (S.Params == nullptr) return {};
  return S.Params->GetSourceName(S.Params->SelectedSource());
}

bool OpenSource(TIETWainSession& S)
{
  IETW_WriteLog("IETW_OpenSource");
  if (S.State != 3) {
    IETW_WriteLog("  IETW_OpenSource : already loaded");
    return false;
  }
  const std::string name = SelectedSourceName(S);
  S.SourceIdentity = TW_IDENTITY{};
  if (!name.empty()) {
    TW_IDENTITY id{};
    bool more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    while (more && Str32(id.ProductName) != name) {
      id = TW_IDENTITY{};
      more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    // No match leaves the empty record: the manager then opens its default source.
    S.SourceIdentity = id;
  }
  if (IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &S.SourceIdentity)) S.State = 4;
  IETW_LogResult("IETW_OpenSource", S.State >= 4);
  return S.State >= 4;
}

bool EnableSource(TIETWainSession& S, uintptr_t Window)
{
  IETW_WriteLog("IETW_EnableSource");
  if (S.State != 4) {
    IETW_WriteLog("  IETW_EnableSource : already enabled");
    return false;
  }
  S.UserInterface.ShowUI = S.HideUI == 1 ? 0 : 0xFFFF;
  S.UserInterface.ModalUI = S.ModalUI ? 0xFFFF : 0;
  S.UserInterface.hParent = reinterpret_cast<TW_HANDLE>(Window);
  IETW_WriteLog(
      "  IETW_EnableSource : ShowUI=" + std::to_string(static_cast<int16_t>(S.UserInterface.ShowUI)) +
      " hParent=" + std::to_string(Window) +
      " ModalUI=" + std::to_string(static_cast<int16_t>(S.UserInterface.ModalUI)));
  IETW_DS(S, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &S.UserInterface);
  if (S.ReturnCode != TWRC_FAILURE && S.ReturnCode != TWRC_CANCEL) S.State = 5;
  IETW_LogResult("IETW_EnableSource", S.State >= 5);
  return S.State >= 5;
}

bool CloseSource(TIETWainSession& S)
{
  IETW_WriteLog("IETW_CloseSource");
  S.StopLoop = 1;
  S.ReturnCode = 0;
  if (S.State == 5) IETW_DisableSource(S);
  if (S.State == 4 && IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &S.SourceIdentity)) S.State = 3;
  IETW_LogResult("IETW_CloseSource", S.State <= 3);
  return S.State <= 3;
}

bool MessageHook(TIETWainSession& S, const TIETWMessage& Msg);

void EmptyMessageQueue(TIETWainSession& S)
{
  // Only the proxy's own queue: the application's other events are not dispatched from inside
  // a teardown.
  if (S.Shared == nullptr || S.Shared->hProxy == 0) return;
  TIETWMessage m{};
  while (IETWQueueWait(S.Shared->hProxy, m, 0))
    MessageHook(S, m);
}

bool MessageHook(TIETWainSession& S, const TIETWMessage& Msg)
{
  if (S.State < 5) return false;
  IETW_WriteLog("IETW_MessageHook : state>=5");
  TIETWMessage copy = Msg;
  TW_EVENT ev{};
  ev.pEvent = &copy;
  ev.TWMessage = MSG_NULL;
  IETW_DS(S, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
  const bool consumed = S.ReturnCode == TWRC_DSEVENT;
  IETW_WriteLog("IETW_MessageHook : event.msg=$" + IETW_Hex4(ev.TWMessage));
  ++S.HookDepth;
  switch (ev.TWMessage) {
  case MSG_XFERREADY:
    if (S.InTransfer == 0) {
      S.InTransfer = 1;
      S.State = 6;
      // A callback that raises must not leave the session stuck "in transfer".
      try {
        if (S.MultiPage || S.ModalUI == 0)
          IETW_XferReadyMulti(S);
        else
          IETW_XferReady(S);
      } catch (const std::exception& E) {
        IETW_WriteLog(std::string("  IETW_MessageHook : exception ") + E.what());
        S.StopAfterTransfer = 1;
        if (S.State >= 6) IETW_AbortAllPendingXfers(S);
      }
      if (S.StopAfterTransfer) IETW_DisableSource(S);
      S.InTransfer = 0;
      IETW_WriteLog("  IETW_MessageHook : processed MSG_XFERREADY");
    }
    break;
  case MSG_CLOSEDSREQ:
    IETW_WriteLog("  IETW_MessageHook : processed MSG_CLOSEDSREQ");
    IETW_DisableSource(S);
    // The modeless session ends once this handling has returned (its proxy control and the
    // session are still on the stack here).
    if (S.ModalUI == 0) S.CloseRequested = true;
    break;
  default:
    break;
  }
  --S.HookDepth;
  if (S.ModalUI) IETW_WriteLog("IETW_MessageHook : end");
  return consumed;
}

void ModalEventLoop(TIETWainSession& S)
{
  S.StopLoop = 0;
  const bool gui = IETWOnGuiThread();
  while (S.State > 4 && !S.TransferDone && !S.StopLoop) {
    TIETWMessage m{};
    if (IETWQueueWait(S.Shared->hProxy, m, gui ? 10 : 200)) {
      IETW_WriteLog("IETW_ModalEventLoop : event.msg=$" + IETW_Hex4(m.Message));
      MessageHook(S, m);
    }
    if (gui) {
      try {
        IETWProcessGuiEvents();
      } catch (...) {
      }
      // The application is ending: the loop must not hold it.
      if (Application != nullptr && Application->Terminated()) break;
    }
  }
  S.StopLoop = 0;
  IETW_WriteLog("IETW_ModalEventLoop : end");
}

} // namespace

bool IETW_DisableSource(TIETWainSession& S)
{
  IETW_WriteLog("IETW_DisableSource");
  S.StopLoop = 1;
  if (S.State == 5 && IETW_DS(S, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &S.UserInterface)) S.State = 4;
  IETW_LogResult("IETW_DisableSource", S.State <= 4);
  return S.State <= 4;
}

bool IETW_AbortAllPendingXfers(TIETWainSession& S)
{
  IETW_WriteLog("IETW_AbortAllPendingXfers");
  S.StopLoop = 1;
  if (S.State == 7 && IETW_DS(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &S.PendingXfers))
    S.State = S.PendingXfers.Count != 0 ? 6 : 5;
  if (S.State == 6 && IETW_DS(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &S.PendingXfers)) S.State = 5;
  IETW_LogResult("IETW_AbortAllPendingXfers", S.State <= 5);
  return S.State <= 5;
}

// ----------------------------------------------------------------------------------------------
// Entry points

namespace {

// Proxy, load, open the manager: the common start of the short entry points.
bool OpenManagerOnly(TIETWainSession& S)
{
  const uintptr_t proxy = CreateProxyWindow(S);
  return LoadSourceManager(S) && OpenSourceManager(S, proxy);
}

void CloseManagerOnly(TIETWainSession& S)
{
  CloseSourceManager(S, S.ParentWindow);
  UnloadSourceManager(S, false);
  DestroyProxyWindow(S, false);
}

} // namespace

bool IETW_SelectImageSource(std::string& Name, TIETWainShared* Shared, uintptr_t Window)
{
  if (Shared == nullptr) return false;
  TBusyGuard busy(Shared);
  if (!busy.Ok) return false;
  TIETWainSession S;
  IETW_InitSession(S);
  S.Shared = Shared;
  S.CallerWindow = Window;
  if (!OpenManagerOnly(S)) {
    CloseManagerOnly(S);
    return false;
  }
  TW_IDENTITY id{};
  const bool chosen = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
  // A cancelled choice leaves the name as it was.
  if (chosen) Name = Str32(id.ProductName);
  CloseManagerOnly(S);
  return chosen;
}

void IETW_GetSourceList(std::vector<TW_IDENTITY>& List, TIETWainShared* Shared, uintptr_t Window)
{
  List.clear();
  if (Shared == nullptr) return;
  TIETWainSession S;
  IETW_InitSession(S);
  S.Shared = Shared;
  S.CallerWindow = Window;
  if (OpenManagerOnly(S)) {
    TW_IDENTITY id{};
    bool more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    while (more) {
      if (id.ProductName[0] != 0) List.push_back(id);
      id = TW_IDENTITY{};
      more = IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
  }
  CloseManagerOnly(S);
}

std::string IETW_GetDefaultSource(TIETWainShared* Shared, uintptr_t Window)
{
  if (Shared == nullptr) return {};
  TIETWainSession S;
  IETW_InitSession(S);
  S.Shared = Shared;
  S.CallerWindow = Window;
  std::string name;
  if (OpenManagerOnly(S)) {
    TW_IDENTITY id{};
    if (IETW_Mgr(S, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id)) name = Str32(id.ProductName);
  }
  CloseManagerOnly(S);
  return name;
}

void IETW_FreeResources(TIETWainShared* Shared, uintptr_t Window)
{
  if (Shared == nullptr) return;
  TIETWainSession S;
  IETW_InitSession(S);
  S.Shared = Shared;
  S.CallerWindow = Window;
  if (Shared->hProxy != 0) DestroyProxyWindow(S, true);
  if (Shared->DSMModule != nullptr) UnloadSourceManager(S, true);
}

bool IETW_Acquire(TIEBitmap* Bitmap, bool MultiPage, TIETWPageCallback PageCallback, TIETWainParams* Params,
                  TIOParamsVals* IOParams, TProgressRec* Progress, TIETWainShared* Shared, uintptr_t Window,
                  bool NativePixelFormat)
{
  if (Params == nullptr || Shared == nullptr) return false;
  TBusyGuard busy(Shared);
  if (!busy.Ok) return false;
  TIETWainSession S;
  IETW_InitSession(S);
  S.CallerWindow = Window;
  S.Shared = Shared;
  S.ModalUI = 1;
  S.TransferDone = 0;
  S.HideUI = Params->ShowSourceDialog ? 0 : 1;
  S.MultiPage = MultiPage ? 1 : 0;
  S.Params = Params;
  S.IOParams = IOParams;
  S.Bitmap = Bitmap;
  S.PageCallback = std::move(PageCallback);
  S.Progress = Progress;
  S.NativePixelFormat = NativePixelFormat ? 1 : 0;
  IETW_WriteLog("IETW_Acquire");
  if (Params->SimpleTransferMode) Params->SetFileTransfer(true);
  S.TransferMode = Params->GetFileTransfer() ? 2 : Params->GetBufferedTransfer() ? 1 : 0;
  IETW_SetAppIdentity(S);

  const uintptr_t proxy = CreateProxyWindow(S);
  bool ok = LoadSourceManager(S) && OpenSourceManager(S, proxy) && OpenSource(S);
  if (ok) {
    IETW_SetCapabilities(S);
    ok = EnableSource(S, proxy);
  }
  if (ok) ModalEventLoop(S);
  CloseSource(S);
  CloseSourceManager(S, S.ParentWindow);
  UnloadSourceManager(S, false);
  DestroyProxyWindow(S, false);
  IETW_WriteLog("  IETW_Acquire : end");
  return ok && S.TransferDone != 0;
}

// ----------------------------------------------------------------------------------------------
// Modeless sessions

namespace {

// Walks the source and the manager back to state 1. After it the session no longer needs its
// caller's settings and shared record: it forgets them, and a later close does nothing more.
void ShutSession(TIETWainSession& S)
{
  if (S.Shared == nullptr) return;
  if (S.State >= 6) IETW_AbortAllPendingXfers(S);
  IETW_DisableSource(S);
  CloseSource(S);
  CloseSourceManager(S, S.ParentWindow);
  UnloadSourceManager(S, true);
  S.Shared = nullptr;
  S.Params = nullptr;
  S.IOParams = nullptr;
}

void CloseSession(TIETWainSession*& Session)
{
  if (Session == nullptr) return;
  TIETWainSession& S = *Session;
  IETW_WriteLog("_IETWAINAcquireClose : begin");
  ShutSession(S);
  TIETWCloseCallback close = std::move(S.CloseCallback);
  TIEProxyWin* proxy = S.ProxyControl;
  delete Session;
  Session = nullptr;
  if (proxy != nullptr) proxy->Session = nullptr;
  if (close) close();
  IETW_WriteLog("_IETWAINAcquireClose : end");
}

} // namespace

TIEProxyWin::TIEProxyWin(TComponent* Owner, TIETWainSession* ASession) : TWinControl(Owner), Session(ASession)
{
  SetBounds(0, 0, 0, 0);
  SetVisible(false);
}

TIEProxyWin::~TIEProxyWin()
{
  if (Session != nullptr && Session->HookDepth > 0) {
    // Freed from inside its own message handling (a page callback freed the window holding
    // it): the session is still on the stack and ends once the handling has returned.
    Session->ProxyControl = nullptr;
    Session->CloseRequested = true;
    return;
  }
  CloseSession(Session);
}

void TIEProxyWin::WndProc(TMessage& Message)
{
  if (Session == nullptr) {
    IETW_WriteLog("TIEProxyWin.WndProc. Msg=" + std::to_string(Message.Msg) + " grec=0 grec no assigned!");
    TWinControl::WndProc(Message);
    return;
  }
  IETW_WriteLog("TIEProxyWin.WndProc. Msg=" + std::to_string(Message.Msg) +
                " grec=" + std::to_string(reinterpret_cast<uintptr_t>(Session)) +
                " state=" + std::to_string(Session->State));
  TIETWMessage m{Handle(), Message.Msg, Message.WParam, Message.LParam};
  bool consumed = false;
  TIETWainSession* session = Session;
  const std::weak_ptr<bool> life = FLife;
  if (session->State >= 5) consumed = MessageHook(*session, m);
  if (life.expired()) {
    // This control went during the handling: the session it held ends now (the outermost
    // handling ends it when handlings were nested).
    if (session->HookDepth == 0) CloseSession(session);
    return;
  }
  // The source asked to close: end the session now that the hook has returned. Deleting this
  // control is left to its owner; the session record goes with CloseSession.
  if (Session != nullptr && Session->CloseRequested && Session->HookDepth == 0) CloseSession(Session);
  if (!consumed) TWinControl::WndProc(Message);
}

void* IETWAINAcquireOpen(TIETWCloseCallback CloseCallBack, TIETWPageCallback MultiCallBack,
                         TIETWainParams* Params, TIETWainShared* TWainShared, TIOParamsVals* IOParams,
                         TWinControl* Parent, bool NativePixelFormat)
{
  if (Params == nullptr || TWainShared == nullptr || Parent == nullptr) {
    if (CloseCallBack) CloseCallBack();
    return nullptr;
  }
  auto* S = new TIETWainSession;
  IETW_InitSession(*S);
  S->TransferDone = 0;
  S->HideUI = Params->ShowSourceDialog ? 0 : 1;
  S->Params = Params;
  S->NativePixelFormat = NativePixelFormat ? 1 : 0;
  S->Shared = TWainShared;
  S->IOParams = IOParams;
  S->ModalUI = 0;
  S->TransferMode = Params->GetFileTransfer() ? 2 : Params->GetBufferedTransfer() ? 1 : 0;
  S->PageCallback = std::move(MultiCallBack);
  S->Progress = nullptr;
  S->MultiPage = 1;
  S->CloseCallback = std::move(CloseCallBack);
  IETW_SetAppIdentity(*S);
  // Proxies of sessions that ended by themselves stay with their parent (they could not free
  // themselves from inside their own window procedure): free them now.
  for (int i = Parent->ControlCount() - 1; i >= 0; --i)
    if (auto* old = dynamic_cast<TIEProxyWin*>(Parent->Controls(i));
        old != nullptr && old->Session == nullptr)
      delete old;
  auto* proxy = new TIEProxyWin(Parent, S);
  proxy->SetParent(Parent);
  S->ProxyControl = proxy;
  const uintptr_t w = proxy->Handle();
  bool ok = LoadSourceManager(*S) && OpenSourceManager(*S, w) && OpenSource(*S);
  if (ok) {
    IETW_SetCapabilities(*S);
    ok = EnableSource(*S, w);
  }
  if (!ok) {
    // Freeing the proxy ends the session: everything opened is closed, the record freed once
    // and the close callback called.
    delete proxy;
    return nullptr;
  }
  IETW_WriteLog("IETWAINAcquireOpen : result=  " + std::to_string(reinterpret_cast<uintptr_t>(S)));
  return S;
}

void IETWAINAcquireClose(void*& Handle)
{
  IETW_WriteLog("IETWAINAcquireClose : begin");
  auto* S = static_cast<TIETWainSession*>(Handle);
  if (S != nullptr) {
    TIEProxyWin* proxy = S->ProxyControl;
    if (proxy != nullptr && S->HookDepth == 0)
      delete proxy;
    else if (S->HookDepth > 0) {
      // Called from a page callback: the record ends after it (it is on the stack). The caller
      // may be gone by then (a component freed from its own page handler), with the settings
      // and shared record the session uses: the source and the manager are closed now, and the
      // caller hears of the end now, while it is still there.
      ShutSession(*S);
      S->CloseRequested = true;
      TIETWCloseCallback close = std::move(S->CloseCallback);
      S->CloseCallback = nullptr;
      if (close) close();
    }
  }
  IETW_WriteLog("IETWAINAcquireClose : end");
}
