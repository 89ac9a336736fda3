// A scripted TWAIN source manager with one virtual source that keeps the standard: the tests
// say which capabilities it has and how it answers, which pages it holds and how it cuts them
// into strips, and read back every triplet it received.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/system/acquire/twain.h"

// Plays the TWAIN source manager and its source inside the test process. Each call enters through
// the static EntryProc, which hands it to the installed TFakeSource; Entry logs the triplet and
// passes it on to the capability, image information or transfer code. Caps and Pages are the
// script, while Page, Row and Strip hold the place reached in it, moved on by the transfers and by
// MSG_ENDXFER. TFakeDSM ties the installation to a scope. A test that scans the same pages again
// puts Page and Row back itself.
struct TFakePage
{
  int32_t Width = 0, Height = 0, BitsPerPixel = 24;
  std::vector<uint8_t> Rows; // Height rows of (Width x BitsPerPixel + 7) / 8 bytes
  // Rows are packed to whole bytes, without padding to four: 10 pixels of 1 bit take (10 + 7) / 8
  // = 2 bytes, 3 pixels of 24 bits take 9.
  int32_t RowBytes() const { return (Width * BitsPerPixel + 7) / 8; }
};

struct TFakeSource
{
  // Capabilities: current value and allowed items (UINT16 or FIX32 by type); absent = unsupported.
  struct TCap
  {
    TW_UINT16 Type = TWTY_UINT16;
    std::vector<double> Items;
    double Current = 0;
    bool Settable = true;
    // What a MSG_GET reports after a set (for a source that takes a value and keeps another).
    std::function<double(double)> ReadBack;
    // A container given as it is (a source that lies about its counts).
    std::vector<uint8_t> Raw;
    // Sent as the container type together with Raw; without Raw it has no effect.
    TW_UINT16 RawConType = 0;
  };
  std::map<TW_UINT16, TCap> Caps;
  std::vector<TFakePage> Pages;
  int32_t RowsPerStrip = 3;
  bool UndefinedLength = false; // DAT_IMAGEINFO says -1 until the last strip is out
  // With a base of 1 and strips of 3 rows, the offsets reported are 1, 4, 7.
  uint32_t YBase = 0;           // the YOffset the source counts each page from
  // Reported by Info alone; MemXfer marks its strips as uncompressed whatever stands here.
  uint16_t Compression = 0;
  bool Planar = false;
  TW_UINT16 FailMemXferAt = 0xFFFF; // strip number answered TWRC_FAILURE (every later one too)
  // Set by Fail and read through DAT_STATUS; neither a later success nor the reading clears it.
  TW_UINT16 Condition = 0;

  // What happened.
  std::vector<std::string> Triplets; // "DG/DAT/MSG cap" of every call
  std::vector<TW_UINT16> SetCaps;
  std::vector<TW_UINT16> SetConTypes;
  std::string UsedTransfer;
  // Counts the refused calls too.
  int MemXferCalls = 0;

  // State.
  size_t Page = 0;
  // Rows of the current page already handed out; at Height the page is complete, and Info then
  // tells the real length even with UndefinedLength.
  int32_t Row = 0;
  int Strip = 0;
  uintptr_t Parent = 0;
  bool Enabled = false;

  // The entry point is a plain function with no room for an object, so it finds the fake through
  // this pointer. It is null outside the life of a TFakeDSM.
  static TFakeSource*& Instance()
  {
    static TFakeSource* s = nullptr;
    return s;
  }

  TW_UINT16 Fail(TW_UINT16 cc)
  {
    Condition = cc;
    return TWRC_FAILURE;
  }

  TW_UINT16 Entry(TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
  {
    std::string t = std::to_string(DG) + "/" + std::to_string(DAT) + "/" + std::to_string(MSG);
    // The capability number is read before any dispatch, so Data must point to a TW_CAPABILITY for
    // this DAT.
    if (DAT == DAT_CAPABILITY) t += ' ' + std::to_string(static_cast<TW_CAPABILITY*>(Data)->Cap);
    Triplets.push_back(t);
    // Answered before the manager and source calls part, since both leave their failure in the
    // same Condition.
    if (DAT == DAT_STATUS) {
      static_cast<TW_STATUS*>(Data)->ConditionCode = Condition;
      return TWRC_SUCCESS;
    }
    // In TWAIN a null destination addresses the manager itself, anything else the opened source.
    if (Dest == nullptr) {
      if (DAT == DAT_PARENT) return TWRC_SUCCESS;
      if (DAT == DAT_IDENTITY) {
        auto* id = static_cast<TW_IDENTITY*>(Data);
        if (MSG == MSG_GETFIRST || MSG == MSG_GETDEFAULT || MSG == MSG_OPENDS) {
          *id = TW_IDENTITY{};
          id->Id = 7;
          std::strcpy(id->ProductName, "Fake Scanner");
          return TWRC_SUCCESS;
        }
        // There is one source, so the list ends right after MSG_GETFIRST.
        if (MSG == MSG_GETNEXT) return TWRC_ENDOFLIST;
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    switch (DAT) {
    case DAT_CAPABILITY:
      return Capability(MSG, static_cast<TW_CAPABILITY*>(Data));
    case DAT_USERINTERFACE:
      if (MSG == MSG_ENABLEDS) {
        Parent = reinterpret_cast<uintptr_t>(static_cast<TW_USERINTERFACE*>(Data)->hParent);
        Enabled = true;
        // The notice comes back through DAT_EVENT, which turns its WParam into TWMessage. Enabled
        // is set beforehand because DAT_EVENT disowns messages while the source is disabled.
        IETWPost(Parent, IEM_TWAINSOURCE, MSG_XFERREADY, 0);
      } else {
        Enabled = false;
      }
      return TWRC_SUCCESS;
    case DAT_EVENT: {
      auto* ev = static_cast<TW_EVENT*>(Data);
      const auto* m = static_cast<const TIETWMessage*>(ev->pEvent);
      // Cleared first, so a message that is not the source's leaves no old code behind.
      ev->TWMessage = 0;
      if (m == nullptr || m->Message != IEM_TWAINSOURCE || !Enabled) return TWRC_NOTDSEVENT;
      ev->TWMessage = static_cast<TW_UINT16>(m->WParam);
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(Data);
      // With two pages, the first MSG_ENDXFER moves to page 1 and reports 1 pending; the second
      // reports 0 and leaves Page at 2, past the end. Any other message, such as MSG_RESET, drops
      // the remaining pages at once.
      if (MSG == MSG_ENDXFER && Page + 1 < Pages.size()) {
        ++Page;
        Row = 0;
        Strip = 0;
        p->Count = static_cast<TW_UINT16>(Pages.size() - Page);
      } else {
        p->Count = 0;
        Page = Pages.size();
      }
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO:
      return Info(static_cast<TW_IMAGEINFO*>(Data));
    case DAT_SETUPMEMXFER: {
      auto* s = static_cast<TW_SETUPMEMXFER*>(Data);
      const uint32_t row = static_cast<uint32_t>(Current().RowBytes());
      s->MinBufSize = row;
      // A buffer of the preferred size takes exactly one full strip: 6 pixels of 24 bits at 3 rows
      // give 18 * 3 = 54 bytes.
      s->MaxBufSize = s->Preferred = row * static_cast<uint32_t>(RowsPerStrip);
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER:
      return MemXfer(static_cast<TW_IMAGEMEMXFER*>(Data));
    case DAT_IMAGENATIVEXFER:
      return Native(static_cast<TW_HANDLE*>(Data));
    default:
      return Fail(TWCC_BADPROTOCOL);
    }
  }

  // Past the last page at() throws std::out_of_range; Info checks Page itself and fails with
  // TWCC_SEQERROR instead.
  TFakePage& Current() { return Pages.at(Page); }

  // Every message but MSG_SET is answered like a get. The container allocated for the answer is
  // the caller's to free, as TWAIN has it.
  TW_UINT16 Capability(TW_UINT16 MSG, TW_CAPABILITY* C)
  {
    auto it = Caps.find(C->Cap);
    if (it == Caps.end()) return Fail(TWCC_CAPUNSUPPORTED);
    TCap& cap = it->second;
    if (MSG == MSG_SET) {
      // Noted before the Settable test, so refused sets are listed as well, but not those of
      // unsupported capabilities.
      SetCaps.push_back(C->Cap);
      SetConTypes.push_back(C->ConType);
      if (!cap.Settable) return Fail(TWCC_BADVALUE);
      const uint8_t* p = static_cast<const uint8_t*>(IEGlobalLock(C->hContainer));
      // A container other than a one value leaves the current value as the input, and the set
      // still succeeds.
      double v = cap.Current;
      if (C->ConType == TWON_ONEVALUE) {
        TW_ONEVALUE o;
        std::memcpy(&o, p, sizeof o);
        v = Value(o.ItemType, o.Item);
      }
      IEGlobalUnlock(C->hContainer);
      // ReadBack acts once, at the set: if it turns 200 into 150, Current becomes 150 and later
      // gets report that.
      cap.Current = cap.ReadBack ? cap.ReadBack(v) : v;
      return TWRC_SUCCESS;
    }
    if (!cap.Raw.empty()) {
      C->hContainer = IEGlobalAlloc(cap.Raw.size());
      std::memcpy(IEGlobalLock(C->hContainer), cap.Raw.data(), cap.Raw.size());
      IEGlobalUnlock(C->hContainer);
      C->ConType = cap.RawConType;
      return TWRC_SUCCESS;
    }
    // Answered as an enumeration of the items (or a one value when it has none).
    const size_t size = cap.Type == TWTY_FIX32 ? 4 : 2;
    if (cap.Items.empty()) {
      TW_ONEVALUE o{cap.Type, Word(cap.Type, cap.Current)};
      C->hContainer = IEGlobalAlloc(sizeof o);
      std::memcpy(IEGlobalLock(C->hContainer), &o, sizeof o);
      C->ConType = TWON_ONEVALUE;
    } else {
      // The 14 bytes are the packed header before the items: a 2-byte type and three 4-byte
      // numbers. Three 16-bit items make 14 + 6 = 20 bytes.
      C->hContainer = IEGlobalAlloc(14 + cap.Items.size() * size);
      auto* p = static_cast<uint8_t*>(IEGlobalLock(C->hContainer));
      TW_ENUMERATION e{};
      e.ItemType = cap.Type;
      e.NumItems = static_cast<TW_UINT32>(cap.Items.size());
      for (size_t i = 0; i < cap.Items.size(); ++i) {
        // The index stays 0 when the current value is not among the items; of equal items the last
        // one counts.
        if (cap.Items[i] == cap.Current) e.CurrentIndex = static_cast<TW_UINT32>(i);
        const TW_UINT32 w = Word(cap.Type, cap.Items[i]);
        std::memcpy(p + 14 + i * size, &w, size);
      }
      std::memcpy(p, &e, 14);
      C->ConType = TWON_ENUMERATION;
    }
    IEGlobalUnlock(C->hContainer);
    return TWRC_SUCCESS;
  }

  static double Value(TW_UINT16 Type, TW_UINT32 W)
  {
    if (Type == TWTY_FIX32) {
      TW_FIX32 f;
      std::memcpy(&f, &W, 4);
      return f.Whole + f.Frac / 65536.0;
    }
    return W & 0xFFFF;
  }
  static TW_UINT32 Word(TW_UINT16 Type, double V)
  {
    if (Type == TWTY_FIX32) {
      const int32_t i = static_cast<int32_t>(V * 65536.0 + 0.5);
      return static_cast<TW_UINT32>(i);
    }
    return static_cast<TW_UINT32>(V) & 0xFFFF;
  }

  TW_UINT16 Info(TW_IMAGEINFO* I)
  {
    if (Page >= Pages.size()) return Fail(TWCC_SEQERROR);
    const TFakePage& p = Current();
    *I = TW_IMAGEINFO{};
    I->XResolution.Whole = I->YResolution.Whole = 100;
    I->ImageWidth = p.Width;
    // A page of 9 rows in strips of 3 reports -1 until the third strip is out, then 9.
    I->ImageLength = UndefinedLength && Row < p.Height ? -1 : p.Height;
    I->BitsPerPixel = static_cast<TW_INT16>(p.BitsPerPixel);
    I->SamplesPerPixel = p.BitsPerPixel >= 24 ? 3 : 1;
    I->PixelType = p.BitsPerPixel >= 24 ? TWPT_RGB : p.BitsPerPixel == 1 ? TWPT_BW : TWPT_GRAY;
    I->Planar = Planar;
    I->Compression = Compression;
    return TWRC_SUCCESS;
  }

  TW_UINT16 MemXfer(TW_IMAGEMEMXFER* S)
  {
    UsedTransfer = "memory";
    ++MemXferCalls;
    // A refused call does not advance Strip, so the calls after it on this page fail as well.
    if (Strip >= FailMemXferAt) return Fail(TWCC_OPERATIONERROR);
    const TFakePage& p = Current();
    // The last strip may be shorter: 4 rows at 3 a strip go out as 3 with TWRC_SUCCESS, then 1
    // with TWRC_XFERDONE.
    const int32_t rows = std::min(RowsPerStrip, p.Height - Row);
    // TheMem is a handle to lock or a plain pointer, as the flags say.
    uint8_t* mem = static_cast<uint8_t*>((S->Memory.Flags & TWMF_HANDLE) ? IEGlobalLock(S->Memory.TheMem)
                                                                         : S->Memory.TheMem);
    std::memcpy(mem, p.Rows.data() + size_t(Row) * p.RowBytes(), size_t(rows) * p.RowBytes());
    if (S->Memory.Flags & TWMF_HANDLE) IEGlobalUnlock(S->Memory.TheMem);
    S->Compression = 0;
    S->BytesPerRow = static_cast<TW_UINT32>(p.RowBytes());
    S->Columns = static_cast<TW_UINT32>(p.Width);
    S->Rows = static_cast<TW_UINT32>(rows);
    S->XOffset = 0;
    S->YOffset = YBase + static_cast<TW_UINT32>(Row);
    S->BytesWritten = static_cast<TW_UINT32>(rows * p.RowBytes());
    Row += rows;
    ++Strip;
    return Row >= p.Height ? TWRC_XFERDONE : TWRC_SUCCESS;
  }

  TW_UINT16 Native(TW_HANDLE* H)
  {
    UsedTransfer = "native";
    const TFakePage& p = Current();
    // 24-bit rows, blue first, bottom-up, padded to four bytes (grey and two-colour pages
    // widened to them).
    const size_t stride = (size_t(p.Width) * 3 + 3) / 4 * 4;
    // Zeroed, so the row padding and the header fields not written below are 0. A 3 x 3 page has a
    // stride of 12 and takes 40 + 36 = 76 bytes.
    std::vector<uint8_t> dib(40 + stride * p.Height, 0);
    const int32_t hdr[3] = {40, p.Width, p.Height};
    std::memcpy(dib.data(), hdr, 12);
    const uint16_t planes = 1, bits = 24;
    std::memcpy(&dib[12], &planes, 2);
    std::memcpy(&dib[14], &bits, 2);
    // Row y lands at Height - 1 - y, and 2 - c swaps the page's red-first order into blue-first.
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        for (int c = 0; c < 3; ++c)
          dib[40 + stride * (p.Height - 1 - y) + x * 3 + c] = Sample(p, x, y, 2 - c);
    *H = IEGlobalAlloc(dib.size());
    std::memcpy(IEGlobalLock(*H), dib.data(), dib.size());
    IEGlobalUnlock(*H);
    Row = p.Height;
    return TWRC_XFERDONE;
  }

  // Channel C (0 red) of the pixel at X, Y of a page of any depth.
  static uint8_t Sample(const TFakePage& P, int32_t X, int32_t Y, int C)
  {
    const uint8_t* row = P.Rows.data() + size_t(Y) * P.RowBytes();
    if (P.BitsPerPixel == 24) return row[X * 3 + C];
    if (P.BitsPerPixel == 8) return row[X];
    // The leftmost pixel is the top bit: X = 10 reads byte 1 shifted right by 5. A set bit gives
    // 255.
    return (row[X / 8] >> (7 - X % 8)) & 1 ? 255 : 0;
  }

  static TW_UINT16 EntryProc(TW_IDENTITY*, TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                             TW_MEMREF Data)
  {
    return Instance()->Entry(Dest, DG, DAT, MSG, Data);
  }

  // A source with the capabilities every negotiation step asks for.
  void AllCaps()
  {
    // These get a 16-bit value of 0 and no items. Entries already in Caps under the same numbers
    // are replaced, so a test makes its own changes after this call.
    for (TW_UINT16 c : {ICAP_UNITS, ICAP_PIXELFLAVOR, ICAP_PLANARCHUNKY, ICAP_PIXELTYPE, ICAP_BITDEPTH,
                        CAP_FEEDERENABLED, CAP_INDICATORS, CAP_DUPLEXENABLED, ICAP_UNDEFINEDIMAGESIZE,
                        CAP_AUTOFEED, ICAP_FILTER, ICAP_ORIENTATION, ICAP_SUPPORTEDSIZES, ICAP_AUTOBRIGHT})
      Caps[c] = TCap{};
    Caps[ICAP_PIXELTYPE].Items = {0, 1, 2};
    Caps[ICAP_PIXELTYPE].Current = 2;
    Caps[ICAP_XFERMECH].Items = {0, 1, 2};
    TCap fix32;
    fix32.Type = TWTY_FIX32;
    fix32.Current = 100;
    for (TW_UINT16 c : {ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_CONTRAST, ICAP_BRIGHTNESS})
      Caps[c] = fix32;
  }
};

// Installs the fake as the process's source manager while in scope.
struct TFakeDSM
{
  TFakeSource Source;
  TFakeDSM()
  {
    // The instance is set before the entry point is installed, so no call can find it null; the
    // destructor undoes both in reverse. It puts back null rather than an earlier fake, so two of
    // these must not nest.
    TFakeSource::Instance() = &Source;
    IEDSMReplace(true, &TFakeSource::EntryProc);
  }
  ~TFakeDSM()
  {
    IEDSMReplace(false, nullptr);
    TFakeSource::Instance() = nullptr;
  }
};

// A page of Width x Height whose bytes count up.
inline TFakePage CountingPage(int32_t Width, int32_t Height, int32_t Bits)
{
  TFakePage p;
  p.Width = Width;
  p.Height = Height;
  p.BitsPerPixel = Bits;
  // RowBytes reads Width and BitsPerPixel, which must be set by now.
  p.Rows.resize(size_t(p.RowBytes()) * Height);
  // The bytes run 3, 10, 17 and wrap at 256 (byte 36 is 255, byte 37 is 6). A value returns only
  // after 256 bytes, so shifted or swapped rows of small pages show.
  for (size_t i = 0; i < p.Rows.size(); ++i)
    p.Rows[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}
