// A TWAIN source scripted by the input: its capability containers (any type, any count, any
// size), its image information, memory strips (any geometry, any BytesWritten), native DIBs and
// return codes, through the capability read and modal single- and multi-page acquisitions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/iobase/ieparams.h"

namespace {

using TScript = TFuzzScript;

// Entry's signature has no context argument, so the script and the page count are globals. Both
// are set again at the start of each run; otherwise one input's leftovers would change how the
// next replays.
TScript gS;
int gPages = 0;

// Answers every triplet the acquisition code sends. A null Dest addresses the source manager; any
// other goes to the one scripted source. Each case draws its bytes in a fixed order, so adding or
// moving a draw changes what existing inputs mean.
TW_UINT16 Entry(TW_IDENTITY*, TW_IDENTITY* Dest, TW_UINT32, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
  if (DAT == DAT_STATUS) {
    static_cast<TW_STATUS*>(Data)->ConditionCode = gS.U8();
    return TWRC_SUCCESS;
  }
  if (Dest == nullptr) {
    // MSG_GETNEXT ends the list at once, so an enumeration finds exactly one source.
    if (DAT == DAT_IDENTITY && MSG == MSG_GETNEXT) return TWRC_ENDOFLIST;
    if (DAT == DAT_IDENTITY) {
      auto* id = static_cast<TW_IDENTITY*>(Data);
      *id = TW_IDENTITY{};
      id->Id = 1;
      id->ProductName[0] = 'F';
    }
    return TWRC_SUCCESS;
  }
  // Once the input is used up, each further request to the source fails, apart from the status
  // query above.
  if (gS.Empty()) return TWRC_FAILURE;
  switch (DAT) {
  case DAT_CAPABILITY: {
    auto* c = static_cast<TW_CAPABILITY*>(Data);
    if (MSG != MSG_GET) return gS.U8() & 1 ? TWRC_FAILURE : TWRC_SUCCESS;
    if (gS.U8() & 1) return TWRC_FAILURE;
    static const TW_UINT16 types[] = {TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE, 9};
    c->ConType = types[gS.U8() % 5];
    const size_t size = gS.U16() % 600;
    // The size (0 to 599) is drawn apart from the container type, so a container can be shorter
    // than its type's header. By TWAIN's rules the caller frees it.
    c->hContainer = IEGlobalAlloc(size);
    gS.Fill(static_cast<uint8_t*>(IEGlobalLock(c->hContainer)), size);
    IEGlobalUnlock(c->hContainer);
    return TWRC_SUCCESS;
  }
  case DAT_USERINTERFACE:
    if (MSG == MSG_ENABLEDS)
      IETWPost(reinterpret_cast<uintptr_t>(static_cast<TW_USERINTERFACE*>(Data)->hParent), IEM_TWAINSOURCE,
               MSG_XFERREADY, 0);
    return TWRC_SUCCESS;
  case DAT_EVENT: {
    auto* ev = static_cast<TW_EVENT*>(Data);
    const auto* m = static_cast<const TIETWMessage*>(ev->pEvent);
    // Picks up the message posted by the DAT_USERINTERFACE case, whose WParam carries
    // MSG_XFERREADY.
    ev->TWMessage = m != nullptr && m->Message == IEM_TWAINSOURCE ? static_cast<TW_UINT16>(m->WParam) : 0;
    return ev->TWMessage != 0 ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
  }
  case DAT_PENDINGXFERS:
    // The first three answers draw 0 to 2 pages; from the fourth on the count is 0, so a
    // multi-page loop ends.
    static_cast<TW_PENDINGXFERS*>(Data)->Count = ++gPages < 4 ? gS.U8() % 3 : 0;
    return TWRC_SUCCESS;
  case DAT_IMAGEINFO: {
    auto* i = static_cast<TW_IMAGEINFO*>(Data);
    *i = TW_IMAGEINFO{};
    // The cast to int16_t comes before the remainder and keeps the sign: 0x8000 is -32768, which
    // gives -368.
    i->ImageWidth = static_cast<int16_t>(gS.U16()) % 400;
    i->ImageLength = static_cast<int16_t>(gS.U16()) % 400;
    static const int16_t bits[] = {1, 8, 16, 24, 48, 3, 32, 0};
    i->BitsPerPixel = bits[gS.U8() % 8];
    i->XResolution.Whole = static_cast<TW_INT16>(gS.U16());
    // One byte sets three fields: 0x0B gives Compression 1, Planar 1 and PixelType 2.
    const uint8_t flags = gS.U8();
    i->Compression = flags & 1;
    i->Planar = (flags >> 1) & 1;
    i->PixelType = (flags >> 2) & 3;
    return gS.U8() == 255 ? TWRC_FAILURE : TWRC_SUCCESS;
  }
  case DAT_SETUPMEMXFER: {
    auto* s = static_cast<TW_SETUPMEMXFER*>(Data);
    s->MinBufSize = 0;
    s->Preferred = s->MaxBufSize = gS.U16();
    return TWRC_SUCCESS;
  }
  case DAT_IMAGEMEMXFER: {
    auto* s = static_cast<TW_IMAGEMEMXFER*>(Data);
    uint8_t* mem = static_cast<uint8_t*>((s->Memory.Flags & TWMF_HANDLE) ? IEGlobalLock(s->Memory.TheMem)
                                                                         : s->Memory.TheMem);
    // The fill stops at the length the caller gave, so only the geometry and BytesWritten reported
    // below can disagree with the buffer.
    gS.Fill(mem, std::min<size_t>(s->Memory.Length, gS.U16()));
    if (s->Memory.Flags & TWMF_HANDLE) IEGlobalUnlock(s->Memory.TheMem);
    s->Compression = gS.U8() == 7;
    s->BytesPerRow = gS.U16();
    s->Columns = gS.U16();
    s->Rows = gS.U8();
    s->XOffset = gS.U8() == 9 ? gS.U32() : gS.U8();
    s->YOffset = gS.U8() == 9 ? gS.U32() : gS.U16();
    s->BytesWritten = gS.U8() == 9 ? gS.U32() : gS.U16();
    static const TW_UINT16 rcs[] = {TWRC_SUCCESS, TWRC_SUCCESS, TWRC_XFERDONE, TWRC_FAILURE, TWRC_CANCEL, 9};
    return rcs[gS.U8() % 6];
  }
  case DAT_IMAGENATIVEXFER: {
    const size_t size = gS.U16();
    TW_HANDLE h = IEGlobalAlloc(size);
    gS.Fill(static_cast<uint8_t*>(IEGlobalLock(h)), size);
    IEGlobalUnlock(h);
    *static_cast<TW_HANDLE*>(Data) = h;
    return TWRC_XFERDONE;
  }
  default:
    return TWRC_FAILURE;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  IEDSMReplace(true, &Entry);
  gS = TScript{data, size};
  gPages = 0;
  const uint8_t mode = gS.U8();
  {
    // This scope ends the parameters, capabilities and bitmap while Entry is still installed.
    TIETWainParams params(nullptr);
    params.ShowSourceDialog = false;
    params.SetBufferedTransfer(mode & 1);
    params.Capabilities().UndefinedImageSize = mode & 2;
    params.Capabilities().PixelType.SetCurrentValue(2);
    TIETWSourceCaps caps;
    // The capability read draws first, and the acquisition gets whatever bytes are left.
    IETW_GetCapabilities(&params, caps, mode & 4, 0, params.Shared());
    TIEBitmap bitmap;
    TIOParamsVals io(nullptr);
    if (mode & 8)
      IETW_Acquire(
          nullptr, true, [](TIEBitmap*, TIOParamsVals*&) {}, &params, nullptr, nullptr, params.Shared(), 0,
          mode & 16);
    else
      IETW_Acquire(&bitmap, false, nullptr, &params, &io, nullptr, params.Shared(), 0, mode & 16);
  }
  IEDSMReplace(false, nullptr);
  return 0;
}
