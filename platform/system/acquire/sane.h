// SANE, the scanner access of Linux, loaded at first use (libsane.so.1 by dlopen, so a machine
// without it only finds no scanner), and a scan of one page read on a thread of its own.
//
// A page comes out as whole rows in one of four shapes, whatever the backend sent: 1-bit gray
// (a set bit is white, the TWAIN "chocolate" sense; SANE's line art is the other way round),
// 8-bit gray, 16-bit gray, 24-bit RGB and 48-bit RGB (16-bit samples in host order). Three-pass
// frames (red, green, blue one after another) are gathered and interleaved, 1-bit colour is
// widened to 8 bits a sample, and pixels past pixels_per_line in a row are dropped. Everything
// the backend says is checked: parameters at odds with each other or with the data, a page of
// more than MaxPageBytes, or a frame that ends early fail the page with SANE_STATUS_IO_ERROR.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The entry points of a SANE library. The real one comes from IESaneLoad; tests and the fuzz
// harness hand the adapter a table of their own.
struct TSaneApi
{
  SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
  void (*exit)() = nullptr;
  SANE_Status (*get_devices)(const SANE_Device***, SANE_Bool) = nullptr;
  SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
  void (*close)(SANE_Handle) = nullptr;
  const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle, SANE_Int) = nullptr;
  SANE_Status (*control_option)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
  SANE_Status (*get_parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
  SANE_Status (*start)(SANE_Handle) = nullptr;
  SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
  void (*cancel)(SANE_Handle) = nullptr;
};

// The process's libsane, initialised once per first user: nullptr when the library cannot be
// loaded or initialised. Each non-null result is matched by one IESaneRelease; the last one
// calls sane_exit and unloads the library.
const TSaneApi* IESaneAcquire();
void IESaneRelease();
// Api's devices (sane_get_devices, local ones too). A call of its own, not inlined into its
// callers: the backends probe their buses here and keep some of what they allocate for the life
// of the process, which the sanitised tests tell from the program's own leaks by this frame.
SANE_Status IESaneGetDevices(const TSaneApi* Api, const SANE_Device*** List);

// A device's option, by name, with what the adapter needs of its descriptor.
struct TSaneOption
{
  int Index = -1;
  const SANE_Option_Descriptor* Desc = nullptr;
  bool Active() const { return Desc != nullptr && SANE_OPTION_IS_ACTIVE(Desc->cap); }
  bool Settable() const { return Active() && SANE_OPTION_IS_SETTABLE(Desc->cap); }
};

class TSaneDevice
{
public:
  TSaneDevice(const TSaneApi* Api, SANE_Handle Handle) : FApi(Api), FHandle(Handle) {}
  ~TSaneDevice();
  TSaneDevice(const TSaneDevice&) = delete;
  TSaneDevice& operator=(const TSaneDevice&) = delete;

  const TSaneApi* Api() const { return FApi; }
  SANE_Handle Handle() const { return FHandle; }
  // The option of that name (descriptors are read again after a change that asks for it).
  TSaneOption Find(const std::string& Name);
  // Values: numbers as doubles (fixed-point options converted), strings and booleans. A number
  // outside the option's range or list is refused, as a device's own driver would: SANE
  // backends clamp it silently (a resolution of -5 scanned at the least one).
  bool GetNumber(const std::string& Name, double& Value);
  // The value as the user should see it: the device's own, or the allowed value nearest to it
  // when that lies outside the option's range or list (a backend's default can: the test
  // backend's resolution is 0.00076 dpi against its range of 1..1200).
  bool GetAllowedNumber(const std::string& Name, double& Value);
  // Writes the nearest allowed value over a device's own value outside its range or list, so a
  // scan takes what GetAllowedNumber showed; false when the option has none or refuses it.
  bool SettleNumber(const std::string& Name);
  // Before a scan: every number a scan depends on (resolution, depth, the scan area,
  // brightness, contrast, threshold) becomes the value shown for it, so the page is scanned at
  // what the user saw, whichever interface showed it.
  void SettleScanNumbers();
  bool SetNumber(const std::string& Name, double Value);
  // Whether the option takes Value (within its range, or one of its list; any finite number
  // when it has no constraint).
  bool Allows(const std::string& Name, double Value);
  bool GetString(const std::string& Name, std::string& Value);
  bool SetString(const std::string& Name, const std::string& Value);
  // The allowed strings of a string-list option; empty when it has none.
  std::vector<std::string> StringList(const std::string& Name);
  // The allowed numbers: a word list, or a range (Min, Max, Quant) with IsRange set.
  bool Constraint(const std::string& Name, std::vector<double>& List, bool& IsRange, double& Min, double& Max,
                  double& Quant);
  // Every option with a name, in the device's order.
  std::vector<TSaneOption> Options();
  // Millimetres of the scan area's options in this unit: 1 for mm, 0 for pixels.
  bool AreaInMillimetres(const std::string& Name);
  void ReloadOptions() { FOptionsRead = false; }

private:
  void ReadOptions();
  const TSaneApi* FApi;
  SANE_Handle FHandle;
  bool FOptionsRead = false;
  std::vector<std::pair<std::string, int>> FOptions;
};

// The whole pixels a scan gives of a scan-area length (the option's unit: millimetres, or
// pixels) at Dpi, as SANE backends size a page: the fraction is dropped (200 mm at 25 dpi is 196
// pixels, not 197). What an interface shows of an area in pixels comes from here, so it is what
// the scan delivers. 0 when Dpi or the length is not positive.
int64_t IESaneAreaPixels(double Length, double Dpi, bool Millimetres);
// A length whose scan gives Pixels: the middle of the last pixel, so neither the option's
// fixed-point step nor rounding moves the page's edge to a neighbour. NaN without a resolution.
double IESaneAreaLength(int64_t Pixels, double Dpi, bool Millimetres);

// The shape of a page in rows as the adapter delivers them.
struct TSanePage
{
  int32_t Width = 0;
  int32_t Lines = 0;        // -1 while the backend does not know
  int32_t BitsPerPixel = 0; // 1, 8, 16, 24 or 48
  int32_t RowBytes = 0;     // of a delivered row, without padding
  bool Color() const { return BitsPerPixel >= 24; }
};

class TSaneScan
{
public:
  static constexpr int64_t MaxPageBytes = int64_t(1) << 31;
  // Read-ahead kept between the reading thread and the consumer.
  static constexpr size_t QueueBytes = size_t(16) << 20;
  // The longest wait for the backend's own threads to settle before a call that stops them
  // (see SettleBackend): processor time of theirs, and wall time when they sleep on a lock; 0
  // waits not at all. SettleWallLimitMs bounds the wait for threads the machine does not run.
  static inline int SettleLimitMs = 2000;
  static inline int SettleWallLimitMs = 30000;
  // How long sane_cancel may wait with the backend's pipe held open (see CancelBackend).
  static inline int PipeHoldMs = 2000;
  // The longest Cancel waits for a read in flight to return by itself before it cancels that
  // read from its own thread, if the read is blocked then (see Cancel).
  static inline int CancelWaitMs = 1000;

  explicit TSaneScan(TSaneDevice* Device) : FDevice(Device) {}
  ~TSaneScan() { Cancel(); }
  TSaneScan(const TSaneScan&) = delete;
  TSaneScan& operator=(const TSaneScan&) = delete;

  // Starts a page (sane_start): SANE_STATUS_GOOD and the page's shape, or the backend's status.
  SANE_Status Start();
  const TSanePage& Page() const { return FPage; }
  // Up to MaxRows whole rows into Dest (MaxRows x RowBytes bytes): GOOD with Rows >= 1,
  // EOF with Rows 0 after the last row, or the failure (also for a page that ends before Lines
  // rows or in the middle of a row). Blocks until rows arrive.
  SANE_Status ReadRows(uint8_t* Dest, int32_t MaxRows, int32_t& Rows);
  // Rows delivered so far.
  int32_t RowsRead() const { return FRowsRead; }
  // Why the page failed, in words a user can act on; empty when the backend's status says it.
  std::string FailureText();
  // Stops the page: the reading thread first (it leaves before its next sane_read), then
  // sane_cancel with no read in flight, as SANE asks. A read still waiting on the device after
  // CancelWaitMs is cancelled while it blocks, which SANE allows, and the thread joined once it
  // returns.
  void Cancel();
  // Ends the page after EOF without cancelling the next one (feeder batches).
  void Finish();

private:
  void ReaderThread(SANE_Parameters Params);
  void ReadDirect(const SANE_Parameters& P, std::vector<uint8_t>& Block, int32_t BlockRows);
  SANE_Status ReadThreePass(SANE_Parameters First);
  bool Shape(const SANE_Parameters& P, bool ThreePass);
  void ConvertRow(const uint8_t* Source, uint8_t* Dest) const;
  // Hands Count rows (at the start of Rows) to the consumer, waiting while the queue is full.
  void Push(std::vector<uint8_t>&& Rows, int32_t Count);
  // Whether the consumer has taken every row handed over.
  bool Starved();
  SANE_Status StartBackend();
  void SettleBackend();
  void CancelBackend();
  void ReleasePipes();
  void EndPage();

  TSaneDevice* FDevice;
  TSanePage FPage;
  int32_t FSourceBytesPerLine = 0;
  int32_t FSourceDepth = 0;
  bool FSourceColor = false;
  int32_t FRowsRead = 0;
  bool FStarted = false;
  // Threads the backend started for the page (seen appearing during sane_start).
  std::vector<int> FBackendThreads;
  // Our own descriptors of the read ends of the pipes the backend made for the page.
  std::vector<int> FHeldPipes;

  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FCanRead, FCanWrite, FLeft;
  bool FReaderLeft = true;        // the reading thread has returned (under FLock)
  std::atomic<int> FReaderTid{0}; // its thread id, once it runs
  std::deque<std::pair<std::vector<uint8_t>, int32_t>> FQueue;
  // Blocks the consumer is done with, for the reader to fill again (fresh pages cost more than
  // the copying).
  std::vector<std::vector<uint8_t>> FFree;
  std::vector<uint8_t> TakeBlock(size_t Size);
  size_t FQueued = 0;    // bytes of the queued rows
  size_t FFrontUsed = 0; // rows of the front block already handed out
  bool FEnded = false;
  SANE_Status FEndStatus = SANE_STATUS_EOF;
  bool FStop = false;
  std::string FFailure; // under FLock
  void SetFailure(std::string Text);
};

// A page as a packed DIB (BITMAPINFOHEADER, palette, rows padded to 4 bytes): 1-bit and 8-bit
// gray with their palettes, colour as 24-bit blue-first rows, 16-bit samples by their high byte.
struct TSaneDibShape
{
  int Bits = 0;      // 1, 8 or 24
  int Colors = 0;    // palette entries
  size_t Header = 0; // BITMAPINFOHEADER and palette
  size_t Stride = 0; // bytes of a row
};
TSaneDibShape IESaneDibShape(const TSanePage& Page);
// The header and palette for Height rows (negative: top-down) at Dpi, into Shape.Header bytes.
void IESaneDibHeader(const TSanePage& Page, int32_t Height, double Dpi, uint8_t* Dest);
// One delivered row as a DIB row (Shape.Stride bytes; the padding is left as it was).
void IESaneDibRow(const TSanePage& Page, const uint8_t* Source, uint8_t* Dest);

// The rest of a started page as a bottom-up packed DIB; Dpi goes into the header. Rows, when
// given, hears of the rows read so far as they come and cancels the page by answering false
// (SANE_STATUS_CANCELLED). GOOD, or the failure of the read (also for a page without rows).
SANE_Status IESaneReadDib(TSaneScan& Scan, double Dpi, std::vector<uint8_t>& Dib,
                          const std::function<bool(int32_t Rows)>& Rows = {});
// The text of a page larger than one scan may hold (Bytes < 0: its length is not known).
std::string IESaneTooLargeText(int32_t Width, int32_t Lines, int64_t Bytes);

// A SANE device's root item behind the WIA seam (wiasane.cpp) over a library table of the
// caller's (a test's hostile device): the handle is closed with the last item, the library is
// left as it is.
class IAcqItem;
std::shared_ptr<IAcqItem> IESaneWiaDevice(const TSaneApi* Api, SANE_Handle Handle);

// The text of a status (for logs); never null.
const char* IESaneStatusText(SANE_Status Status);
