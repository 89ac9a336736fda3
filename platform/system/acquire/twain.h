// The TWAIN protocol (version 1.9) as the session logic speaks it: the records exchanged with
// the source manager's one entry point, laid out byte for byte as the standard declares them
// (2-byte packing; handles and pointers at the host's width), its identifiers, and the small
// services around it that the platform has no equivalent for: movable memory blocks (the
// standard hands containers and native images over as such handles) and the loading of the
// source manager.
//
// There is no TWAIN source manager on Linux: the one loaded here is our own, which presents
// every SANE device as a TWAIN source (sanedsm.cpp). Tests put a scripted manager in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

using TW_UINT8 = uint8_t;
using TW_INT16 = int16_t;
using TW_UINT16 = uint16_t;
using TW_INT32 = int32_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;

#pragma pack(push, 2)
struct TW_FIX32
{
  TW_INT16 Whole;
  TW_UINT16 Frac;
};
using TW_STR32 = char[34];
using TW_STR255 = char[256];

struct TW_VERSION
{
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

struct TW_IDENTITY
{
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_USERINTERFACE
{
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_PENDINGXFERS
{
  TW_UINT16 Count;
  TW_UINT32 Reserved;
};

struct TW_EVENT
{
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

struct TW_STATUS
{
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

// The source's own words on a condition (a handle of Size bytes, its text ending in a zero
// byte), freed by the application.
struct TW_STATUSUTF8
{
  TW_STATUS Status;
  TW_UINT32 Size;
  TW_HANDLE UTF8string;
};

struct TW_CAPABILITY
{
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE
{
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

struct TW_ENUMERATION
{
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  TW_UINT8 ItemList[1];
};

struct TW_ARRAY
{
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT8 ItemList[1];
};

struct TW_RANGE
{
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
};

struct TW_FRAME
{
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};

struct TW_IMAGELAYOUT
{
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};

struct TW_IMAGEINFO
{
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_SETUPMEMXFER
{
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_MEMORY
{
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER
{
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

struct TW_SETUPFILEXFER
{
  TW_STR255 FileName;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
};
#pragma pack(pop)

static_assert(sizeof(TW_IDENTITY) == 156 && offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(sizeof(TW_ONEVALUE) == 6 && sizeof(TW_RANGE) == 22 && sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_IMAGEINFO) == 42 && sizeof(TW_IMAGELAYOUT) == 28);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14 && offsetof(TW_ARRAY, ItemList) == 6);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26);

// Data groups, argument types and messages.
constexpr TW_UINT32 DG_CONTROL = 1, DG_IMAGE = 2;
constexpr TW_UINT16 DAT_CAPABILITY = 1, DAT_EVENT = 2, DAT_IDENTITY = 3, DAT_PARENT = 4, DAT_PENDINGXFERS = 5,
                    DAT_SETUPMEMXFER = 6, DAT_SETUPFILEXFER = 7, DAT_STATUS = 8, DAT_USERINTERFACE = 9,
                    DAT_STATUSUTF8 = 0x29, DAT_IMAGEINFO = 0x101, DAT_IMAGELAYOUT = 0x102,
                    DAT_IMAGEMEMXFER = 0x103, DAT_IMAGENATIVEXFER = 0x104, DAT_IMAGEFILEXFER = 0x105;
constexpr TW_UINT16 MSG_NULL = 0, MSG_GET = 1, MSG_GETCURRENT = 2, MSG_GETDEFAULT = 3, MSG_GETFIRST = 4,
                    MSG_GETNEXT = 5, MSG_SET = 6, MSG_RESET = 7, MSG_XFERREADY = 0x101,
                    MSG_CLOSEDSREQ = 0x102, MSG_CLOSEDSOK = 0x103, MSG_OPENDSM = 0x301, MSG_CLOSEDSM = 0x302,
                    MSG_OPENDS = 0x401, MSG_CLOSEDS = 0x402, MSG_USERSELECT = 0x403, MSG_DISABLEDS = 0x501,
                    MSG_ENABLEDS = 0x502, MSG_PROCESSEVENT = 0x601, MSG_ENDXFER = 0x701;

// Return codes and condition codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0, TWRC_FAILURE = 1, TWRC_CHECKSTATUS = 2, TWRC_CANCEL = 3,
                    TWRC_DSEVENT = 4, TWRC_NOTDSEVENT = 5, TWRC_XFERDONE = 6, TWRC_ENDOFLIST = 7;
constexpr TW_UINT16 TWCC_SUCCESS = 0, TWCC_BUMMER = 1, TWCC_LOWMEMORY = 2, TWCC_NODS = 3,
                    TWCC_OPERATIONERROR = 5, TWCC_BADCAP = 6, TWCC_BADPROTOCOL = 9, TWCC_BADVALUE = 10,
                    TWCC_SEQERROR = 11, TWCC_BADDEST = 12, TWCC_CAPUNSUPPORTED = 13,
                    TWCC_CAPBADOPERATION = 14, TWCC_DENIED = 16, TWCC_FILENOTFOUND = 18, TWCC_PAPERJAM = 20,
                    TWCC_PAPERDOUBLEFEED = 21;

// Containers and item types.
constexpr TW_UINT16 TWON_ARRAY = 3, TWON_ENUMERATION = 4, TWON_ONEVALUE = 5, TWON_RANGE = 6,
                    TWON_DONTCARE16 = 0xFFFF;
constexpr TW_UINT32 TWON_DONTCARE32 = 0xFFFFFFFF;
constexpr TW_UINT16 TWTY_INT16 = 1, TWTY_INT32 = 2, TWTY_UINT16 = 4, TWTY_UINT32 = 5, TWTY_BOOL = 6,
                    TWTY_FIX32 = 7, TWTY_STR255 = 12;

// Capabilities.
constexpr TW_UINT16 CAP_CAPTION = 0x1001, CAP_FEEDERENABLED = 0x1002, CAP_FEEDERLOADED = 0x1003,
                    CAP_AUTOFEED = 0x1007, CAP_INDICATORS = 0x100B, CAP_PAPERDETECTABLE = 0x100D,
                    CAP_DUPLEX = 0x1012, CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100, ICAP_PIXELTYPE = 0x0101, ICAP_UNITS = 0x0102,
                    ICAP_XFERMECH = 0x0103, ICAP_AUTOBRIGHT = 0x1100, ICAP_BRIGHTNESS = 0x1101,
                    ICAP_CONTRAST = 0x1103, ICAP_FILTER = 0x1106, ICAP_GAMMA = 0x1108,
                    ICAP_ORIENTATION = 0x1110, ICAP_PHYSICALWIDTH = 0x1111, ICAP_PHYSICALHEIGHT = 0x1112,
                    ICAP_XRESOLUTION = 0x1118, ICAP_YRESOLUTION = 0x1119, ICAP_PIXELFLAVOR = 0x111F,
                    ICAP_PLANARCHUNKY = 0x1120, ICAP_ROTATION = 0x1121, ICAP_SUPPORTEDSIZES = 0x1122,
                    ICAP_THRESHOLD = 0x1123, ICAP_XSCALING = 0x1124, ICAP_YSCALING = 0x1125,
                    ICAP_BITDEPTH = 0x112B, ICAP_UNDEFINEDIMAGESIZE = 0x112D,
                    ICAP_AUTOMATICBORDERDETECTION = 0x1150, ICAP_AUTOMATICDESKEW = 0x1151,
                    ICAP_AUTOMATICROTATE = 0x1152;

constexpr TW_UINT16 TWPT_BW = 0, TWPT_GRAY = 1, TWPT_RGB = 2;
constexpr TW_UINT16 TWUN_INCHES = 0, TWPF_CHOCOLATE = 0, TWPF_VANILLA = 1, TWPC_CHUNKY = 0, TWPC_PLANAR = 1;
constexpr TW_UINT16 TWSX_NATIVE = 0, TWSX_FILE = 1, TWSX_MEMORY = 2;
constexpr TW_UINT16 TWFF_TIFF = 0, TWFF_BMP = 2, TWFF_JFIF = 4, TWFF_PNG = 7;
constexpr TW_UINT32 TWMF_APPOWNS = 1, TWMF_POINTER = 8, TWMF_HANDLE = 0x10;
constexpr TW_UINT16 TWLG_USA = 13, TWCY_USA = 1;

using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* Origin, TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT,
                                   TW_UINT16 MSG, TW_MEMREF Data);

// The window message a source posts to its parent window (TW_USERINTERFACE.hParent) when it has
// something to say; the application's loop hands it back through DAT_EVENT/MSG_PROCESSEVENT,
// where the source answers TWRC_DSEVENT with the TWAIN message (wParam) it stands for.
constexpr uint32_t IEM_TWAINSOURCE = 0x0400 + 0x2E51;

// What TW_EVENT.pEvent points at: one message of the application's window loop.
struct TIETWMessage
{
  uintptr_t Window;
  uint32_t Message;
  intptr_t WParam;
  intptr_t LParam;
};

// Posts a message to a window of the application from any thread; false when the window is
// gone. The windowing layer installs it (sources have no windowing of their own).
using TIETWPostMessage = bool (*)(uintptr_t Window, uint32_t Message, intptr_t WParam, intptr_t LParam);
void IETWSetPostMessage(TIETWPostMessage Post);
bool IETWPost(uintptr_t Window, uint32_t Message, intptr_t WParam, intptr_t LParam);

// The progress of a native or file transfer, which is one blocking call: our sources tell the
// share of the page read so far (0 to 100) as its rows arrive, and stop the transfer
// (TWRC_CANCEL) when the indicator answers false. The application sets it on the thread that
// calls the source, around that call; without one nothing is told.
using TIETWTransferIndicator = std::function<bool(int32_t Percent)>;
void IETWSetTransferIndicator(TIETWTransferIndicator Indicator);
// What the calling thread's indicator answers (true when it has none).
bool IETWIndicateTransfer(int32_t Percent);

// Movable memory blocks: zero-filled, with their size; a handle that this layer did not give
// out is refused (nullptr, 0 or false), never dereferenced.
TW_HANDLE IEGlobalAlloc(size_t Size);
void* IEGlobalLock(TW_HANDLE Handle);
void IEGlobalUnlock(TW_HANDLE Handle);
size_t IEGlobalSize(TW_HANDLE Handle);
void IEGlobalFree(TW_HANDLE Handle);

// The source manager "library": Load gives a module handle and its DSM_Entry (nullptr, nullptr
// when no manager is available, e.g. without libsane), Free releases what Load gave. Every Load
// is matched by one Free. A test replaces the manager with its own entry (nullptr restores ours;
// an entry of nullptr with Replace true means "no manager installed").
struct TIEDSMLibrary
{
  void* Module = nullptr;
  DSMENTRYPROC Entry = nullptr;
};
TIEDSMLibrary IEDSMLoad();
void IEDSMFree(void* Module);
void IEDSMReplace(bool Replace, DSMENTRYPROC Entry);
// How many Loads are not yet matched by a Free (tests check that nothing leaks).
int IEDSMLoadCount();

// A window that is only a message queue: the proxy of a modal session, which may run on any
// thread (also one without a windowing loop). Posting to it (IETWPost) queues the message;
// Wait takes the next one, waiting at most TimeoutMs. Handles never collide with the windowing
// layer's (the top bit is set).
uintptr_t IETWCreateQueueWindow();
void IETWDestroyQueueWindow(uintptr_t Window);
bool IETWIsQueueWindow(uintptr_t Window);
bool IETWQueueWait(uintptr_t Window, TIETWMessage& Message, int TimeoutMs);

// True on the thread that runs the application's windowing loop; there a modal session keeps
// handling the application's other events while it waits.
bool IETWOnGuiThread();
void IETWProcessGuiEvents();
