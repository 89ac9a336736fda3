// SANE loading, options and the page reader (see sane.h).
#include "platform/system/acquire/sane.h"
#include "platform/rtl/saturate.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/rtl/rowbytes.h"
#include "platform/rtl/textnumbers.h"

namespace {

std::mutex gSaneLock;
int gSaneUsers = 0;
void* gSaneModule = nullptr;
TSaneApi gSane;

template <typename F> bool Resolve(F& Slot, const char* Name)
{
  Slot = reinterpret_cast<F>(dlsym(gSaneModule, Name));
  return Slot != nullptr;
}

bool LoadSane()
{
  gSaneModule = dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
  if (gSaneModule == nullptr) return false;
  bool ok = Resolve(gSane.init, "sane_init") && Resolve(gSane.exit, "sane_exit") &&
            Resolve(gSane.get_devices, "sane_get_devices") && Resolve(gSane.open, "sane_open") &&
            Resolve(gSane.close, "sane_close") &&
            Resolve(gSane.get_option_descriptor, "sane_get_option_descriptor") &&
            Resolve(gSane.control_option, "sane_control_option") &&
            Resolve(gSane.get_parameters, "sane_get_parameters") && Resolve(gSane.start, "sane_start") &&
            Resolve(gSane.read, "sane_read") && Resolve(gSane.cancel, "sane_cancel");
  SANE_Int version = 0;
  if (ok && gSane.init(&version, nullptr) == SANE_STATUS_GOOD) return true;
  dlclose(gSaneModule);
  gSaneModule = nullptr;
  gSane = TSaneApi{};
  return false;
}

} // namespace

const TSaneApi* IESaneAcquire()
{
  std::lock_guard lock(gSaneLock);
  if (gSaneUsers == 0 && !LoadSane()) return nullptr;
  ++gSaneUsers;
  return &gSane;
}

void IESaneRelease()
{
  std::lock_guard lock(gSaneLock);
  if (gSaneUsers == 0 || --gSaneUsers > 0) return;
  gSane.exit();
  dlclose(gSaneModule);
  gSaneModule = nullptr;
  gSane = TSaneApi{};
}

__attribute__((noinline)) SANE_Status IESaneGetDevices(const TSaneApi* Api, const SANE_Device*** List)
{
  return Api->get_devices(List, SANE_FALSE);
}

const char* IESaneStatusText(SANE_Status Status)
{
  switch (Status) {
  case SANE_STATUS_GOOD:
    return "Success";
  case SANE_STATUS_UNSUPPORTED:
    return "Operation not supported";
  case SANE_STATUS_CANCELLED:
    return "Operation was cancelled";
  case SANE_STATUS_DEVICE_BUSY:
    return "Device busy";
  case SANE_STATUS_INVAL:
    return "Invalid argument";
  case SANE_STATUS_EOF:
    return "End of file reached";
  case SANE_STATUS_JAMMED:
    return "Document feeder jammed";
  case SANE_STATUS_NO_DOCS:
    return "Document feeder out of documents";
  case SANE_STATUS_COVER_OPEN:
    return "Scanner cover is open";
  case SANE_STATUS_IO_ERROR:
    return "Error during device I/O";
  case SANE_STATUS_NO_MEM:
    return "Out of memory";
  case SANE_STATUS_ACCESS_DENIED:
    return "Access to resource has been denied";
  }
  return "Unknown SANE status code";
}

// ----------------------------------------------------------------------------------------------
// Device options

TSaneDevice::~TSaneDevice()
{
  if (FHandle != nullptr) FApi->close(FHandle);
}

void TSaneDevice::ReadOptions()
{
  FOptions.clear();
  FOptionsRead = true;
  SANE_Int count = 0;
  const SANE_Option_Descriptor* d0 = FApi->get_option_descriptor(FHandle, 0);
  if (d0 == nullptr || d0->type != SANE_TYPE_INT || d0->size != sizeof(SANE_Word) ||
      FApi->control_option(FHandle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
    return;
  count = std::clamp<SANE_Int>(count, 0, 4096);
  for (int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = FApi->get_option_descriptor(FHandle, i);
    if (d != nullptr && d->name != nullptr && d->name[0] != 0) FOptions.emplace_back(d->name, i);
  }
}

TSaneOption TSaneDevice::Find(const std::string& Name)
{
  if (!FOptionsRead) ReadOptions();
  for (const auto& [name, index] : FOptions) {
    if (name == Name) {
      TSaneOption o;
      o.Index = index;
      o.Desc = FApi->get_option_descriptor(FHandle, index);
      return o;
    }
  }
  return {};
}

namespace {

bool IsNumber(const SANE_Option_Descriptor* d)
{
  return (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_BOOL) &&
         d->size >= static_cast<SANE_Int>(sizeof(SANE_Word));
}

double WordToNumber(const SANE_Option_Descriptor* d, SANE_Word w)
{
  return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

SANE_Word NumberToWord(const SANE_Option_Descriptor* d, double v)
{
  if (d->type == SANE_TYPE_FIXED) return SANE_FIX(std::clamp(v, -32767.0, 32767.0));
  return SatInt32(v, TRound::HalfAway, -INT32_MAX, INT32_MAX);
}

} // namespace

bool TSaneDevice::GetNumber(const std::string& Name, double& Value)
{
  TSaneOption o = Find(Name);
  if (!o.Active() || !IsNumber(o.Desc)) return false;
  std::vector<SANE_Word> words(static_cast<size_t>(o.Desc->size) / sizeof(SANE_Word) + 1);
  if (FApi->control_option(FHandle, o.Index, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return false;
  Value = WordToNumber(o.Desc, words[0]);
  return true;
}

bool TSaneDevice::GetAllowedNumber(const std::string& Name, double& Value)
{
  if (!GetNumber(Name, Value)) return false;
  std::vector<double> list;
  bool range = false;
  double mn = 0, mx = 0, q = 0;
  if (Allows(Name, Value) || !Constraint(Name, list, range, mn, mx, q)) return true;
  if (range) {
    Value = std::clamp(Value, mn, std::max(mn, mx));
  } else if (!list.empty()) {
    Value = *std::min_element(list.begin(), list.end(), [&](double A, double B) {
      return std::fabs(A - Value) < std::fabs(B - Value);
    });
  }
  return true;
}

bool TSaneDevice::SettleNumber(const std::string& Name)
{
  double own = 0, allowed = 0;
  if (!GetNumber(Name, own) || !GetAllowedNumber(Name, allowed)) return false;
  return own == allowed || SetNumber(Name, allowed);
}

void TSaneDevice::SettleScanNumbers()
{
  for (const char* name :
       {"resolution", "depth", "tl-x", "tl-y", "br-x", "br-y", "brightness", "contrast", "threshold"})
    SettleNumber(name);
}

int64_t IESaneAreaPixels(double Length, double Dpi, bool Millimetres)
{
  // In the backends' own order (resolution times length, over the inch), so an area that is a
  // whole number of pixels gives the same whole number here.
  const double pixels = Millimetres ? Dpi * Length / 25.4 : Length;
  if (!(pixels > 0) || (Millimetres && !(Dpi > 0))) return 0;
  return static_cast<int64_t>(std::min(pixels, 1e12));
}

double IESaneAreaLength(int64_t Pixels, double Dpi, bool Millimetres)
{
  if (!Millimetres) return static_cast<double>(Pixels);
  return Dpi > 0 ? (static_cast<double>(Pixels) + 0.5) * 25.4 / Dpi : NAN;
}

bool TSaneDevice::Allows(const std::string& Name, double Value)
{
  if (!std::isfinite(Value)) return false;
  TSaneOption o = Find(Name);
  if (!o.Active() || !IsNumber(o.Desc)) return false;
  if (o.Desc->type == SANE_TYPE_BOOL) return Value == 0 || Value == 1;
  std::vector<double> list;
  bool range = false;
  double mn = 0, mx = 0, q = 0;
  if (!Constraint(Name, list, range, mn, mx, q)) return true;
  // Half a step of the option's own unit either way is the same value once stored.
  const double slack = o.Desc->type == SANE_TYPE_FIXED ? 0.5 / 65536 : 0;
  if (range) return Value >= mn - slack && Value <= mx + slack;
  return std::any_of(list.begin(), list.end(),
                     [&](double d) { return std::fabs(d - Value) <= std::max(slack, 1e-9); });
}

bool TSaneDevice::SetNumber(const std::string& Name, double Value)
{
  TSaneOption o = Find(Name);
  if (!o.Settable() || !IsNumber(o.Desc) || !Allows(Name, Value)) return false;
  std::vector<SANE_Word> words(static_cast<size_t>(o.Desc->size) / sizeof(SANE_Word) + 1,
                               NumberToWord(o.Desc, Value));
  SANE_Int info = 0;
  bool ok =
      FApi->control_option(FHandle, o.Index, SANE_ACTION_SET_VALUE, words.data(), &info) == SANE_STATUS_GOOD;
  if (info & SANE_INFO_RELOAD_OPTIONS) FOptionsRead = false;
  return ok;
}

bool TSaneDevice::GetString(const std::string& Name, std::string& Value)
{
  TSaneOption o = Find(Name);
  if (!o.Active() || o.Desc->type != SANE_TYPE_STRING || o.Desc->size < 1 || o.Desc->size > 65536)
    return false;
  std::vector<char> buf(static_cast<size_t>(o.Desc->size) + 1, 0);
  if (FApi->control_option(FHandle, o.Index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
    return false;
  buf.back() = 0;
  Value = buf.data();
  return true;
}

bool TSaneDevice::SetString(const std::string& Name, const std::string& Value)
{
  TSaneOption o = Find(Name);
  if (!o.Settable() || o.Desc->type != SANE_TYPE_STRING || o.Desc->size < 1 || o.Desc->size > 65536 ||
      Value.size() >= static_cast<size_t>(o.Desc->size))
    return false;
  std::vector<char> buf(static_cast<size_t>(o.Desc->size), 0);
  std::memcpy(buf.data(), Value.data(), Value.size());
  SANE_Int info = 0;
  bool ok =
      FApi->control_option(FHandle, o.Index, SANE_ACTION_SET_VALUE, buf.data(), &info) == SANE_STATUS_GOOD;
  if (info & SANE_INFO_RELOAD_OPTIONS) FOptionsRead = false;
  return ok;
}

std::vector<std::string> TSaneDevice::StringList(const std::string& Name)
{
  std::vector<std::string> list;
  TSaneOption o = Find(Name);
  if (o.Desc == nullptr || o.Desc->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
      o.Desc->constraint.string_list == nullptr)
    return list;
  for (int i = 0; i < 1024 && o.Desc->constraint.string_list[i] != nullptr; ++i)
    list.emplace_back(o.Desc->constraint.string_list[i]);
  return list;
}

bool TSaneDevice::Constraint(const std::string& Name, std::vector<double>& List, bool& IsRange, double& Min,
                             double& Max, double& Quant)
{
  List.clear();
  IsRange = false;
  TSaneOption o = Find(Name);
  if (!o.Active() || !IsNumber(o.Desc)) return false;
  if (o.Desc->constraint_type == SANE_CONSTRAINT_RANGE && o.Desc->constraint.range != nullptr) {
    IsRange = true;
    Min = WordToNumber(o.Desc, o.Desc->constraint.range->min);
    Max = WordToNumber(o.Desc, o.Desc->constraint.range->max);
    Quant = WordToNumber(o.Desc, o.Desc->constraint.range->quant);
    return true;
  }
  if (o.Desc->constraint_type == SANE_CONSTRAINT_WORD_LIST && o.Desc->constraint.word_list != nullptr) {
    const SANE_Word* w = o.Desc->constraint.word_list;
    int n = std::clamp<SANE_Word>(w[0], 0, 1024);
    for (int i = 1; i <= n; ++i)
      List.push_back(WordToNumber(o.Desc, w[i]));
    return true;
  }
  return false;
}

std::vector<TSaneOption> TSaneDevice::Options()
{
  if (!FOptionsRead) ReadOptions();
  std::vector<TSaneOption> list;
  for (const auto& [name, index] : FOptions) {
    TSaneOption o;
    o.Index = index;
    o.Desc = FApi->get_option_descriptor(FHandle, index);
    if (o.Desc != nullptr) list.push_back(o);
  }
  return list;
}

bool TSaneDevice::AreaInMillimetres(const std::string& Name)
{
  TSaneOption o = Find(Name);
  return o.Desc != nullptr && o.Desc->unit == SANE_UNIT_MM;
}

// ----------------------------------------------------------------------------------------------
// The backend's threads
//
// Backends built on SANE's thread helper (the test backend among them) read the device on a
// thread of their own, hand the data over through a pipe, and stop that thread with an
// asynchronous pthread_cancel: from sane_cancel, and from the sane_read that reports the end of
// a frame. A thread cancelled while it holds a lock of the C library dies holding it, and the
// process hangs at the next call that takes it: inside malloc or free (the next allocation), or
// inside strerror (gettext's lock: the next translated message anywhere, e.g. libgphoto2 listing
// its ports). So before such a call the scan waits until each thread the backend started has
// ended or blocks in a call that holds no such lock (a read, a write, a sleep or a wait for a
// descriptor), and holds the backend's pipe open across sane_cancel (see CancelBackend).
//
// Those threads are found by what appears during sane_start, one start at a time: the tasks
// of /proc/self/task and the pipes whose two ends both appear (the reader's own pipe; a backend
// that reads in a process of its own keeps only the read end).

namespace {

std::mutex gStartLock; // one sane_start at a time, so new threads and pipes are told apart

std::vector<int> NumericEntries(const char* Folder)
{
  std::vector<int> ids;
  if (DIR* d = opendir(Folder)) {
    const int own = dirfd(d); // the listing's own descriptor is no one's
    while (dirent* e = readdir(d))
      if (int id = 0; TryTextToInt(e->d_name, id)) ids.push_back(id);
    closedir(d);
    if (std::strcmp(Folder, "/proc/self/fd") == 0) std::erase(ids, own);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The small text of a /proc file (empty when it is gone).
std::string ReadProc(const std::string& Path)
{
  char buf[256];
  int fd;
  do
    fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  ssize_t n;
  do
    n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The inode of the pipe behind a descriptor ("pipe:[123]"); 0 for anything else.
unsigned long PipeOf(int Fd)
{
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  if (n < 7 || std::strncmp(link, "pipe:[", 6) != 0) return 0;
  unsigned long inode = 0;
  return TryLeadingInt(std::string_view(link + 6, size_t(n - 6)), inode) ? inode : 0;
}

// Calls in which a thread holds none of the C library's locks: waiting on a descriptor or
// sleeping. (Not futex, a lock's wait; not mmap, munmap, brk or madvise, which the allocators
// make holding their locks.)
bool HarmlessBlockingCall(long Nr)
{
  static const long calls[] = {
      SYS_read,       SYS_write,    SYS_readv,       SYS_writev,    SYS_pread64,         SYS_pwrite64,
      SYS_ppoll,      SYS_pselect6, SYS_epoll_pwait, SYS_nanosleep, SYS_clock_nanosleep, SYS_recvfrom,
      SYS_recvmsg,    SYS_sendto,   SYS_sendmsg,     SYS_ioctl,     SYS_wait4,
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_epoll_wait
      SYS_epoll_wait,
#endif
#ifdef SYS_pause
      SYS_pause,
#endif
  };
  return std::find(std::begin(calls), std::end(calls), Nr) != std::end(calls);
}

enum TThreadState
{
  tsSettled, // ended, or blocked in a harmless call
  tsRunnable,
  tsAsleep // blocked elsewhere (a lock, a page fault, the allocator's system calls)
};

// A backend thread's state, and the processor time it has had (in clock ticks).
TThreadState ThreadState(int Tid, long& Ticks)
{
  const std::string base = "/proc/self/task/" + std::to_string(Tid);
  const std::string stat = ReadProc(base + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return tsSettled; // gone
  // After the name: state, then ten fields before utime and stime.
  const char* at = stat.c_str() + paren + 2;
  const char state = *at;
  for (int field = 0; field < 11 && at != nullptr; ++field)
    if ((at = std::strchr(at, ' ')) != nullptr) ++at;
  std::string_view rest;
  long user = 0, system = 0;
  if (at != nullptr && TryLeadingInt(std::string_view(at), user, &rest) && TryLeadingInt(rest, system))
    Ticks = user + system;
  if (state == 'Z' || state == 'X' || state == 'x') return tsSettled;
  if (state != 'S' && state != 'D') return tsRunnable;
  const std::string sc = ReadProc(base + "/syscall");
  if (sc.empty()) return tsSettled;                  // gone meanwhile
  if (sc[0] < '0' || sc[0] > '9') return tsRunnable; // "running"
  long nr = -1;
  return TryLeadingInt(sc, nr) && HarmlessBlockingCall(nr) ? tsSettled : tsAsleep;
}

bool ThreadEnded(int Tid)
{
  const std::string stat = ReadProc("/proc/self/task/" + std::to_string(Tid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

// Blocks the signals a handler of the application's may catch (all but the faults') in the
// calling thread while it lives; threads started meanwhile keep them blocked. The backend's
// threads and our reader make no use of signals, and one caught there breaks their blocking
// calls: the test backend's writing thread then gave up on its pipe (the page's next read
// waited for good) or wrote a row twice (a wrong page).
class TSignalsBlocked
{
public:
  TSignalsBlocked()
  {
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &FOld);
  }
  ~TSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  TSignalsBlocked(const TSignalsBlocked&) = delete;
  TSignalsBlocked& operator=(const TSignalsBlocked&) = delete;

private:
  sigset_t FOld;
};

} // namespace

SANE_Status TSaneScan::StartBackend()
{
  std::lock_guard lock(gStartLock);
  const std::vector<int> before = NumericEntries("/proc/self/task");
  const std::vector<int> fdsBefore = NumericEntries("/proc/self/fd");
  SANE_Status s;
  {
    const TSignalsBlocked blocked;
    s = FDevice->Api()->start(FDevice->Handle());
  }
  const std::vector<int> after = NumericEntries("/proc/self/task");
  const std::vector<int> fdsAfter = NumericEntries("/proc/self/fd");
  std::vector<int> fds;
  std::set_difference(fdsAfter.begin(), fdsAfter.end(), fdsBefore.begin(), fdsBefore.end(),
                      std::back_inserter(fds));
  // A pipe both of whose ends are new is the backend's own; its read end is held open until the
  // page is cancelled or finished.
  std::vector<std::pair<unsigned long, int>> pipes;
  for (int fd : fds)
    if (const unsigned long inode = PipeOf(fd)) pipes.emplace_back(inode, fd);
  for (const auto& [inode, fd] : pipes) {
    const unsigned long same = inode; // (clang 14 takes no structured binding into a lambda)
    const bool bothEnds =
        std::count_if(pipes.begin(), pipes.end(), [same](const auto& P) { return P.first == same; }) >= 2;
    const int flags = fcntl(fd, F_GETFL);
    if (bothEnds && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (held >= 0) FHeldPipes.push_back(held);
    }
  }
  std::lock_guard threads(FLock);
  FBackendThreads.clear();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(FBackendThreads));
  return s;
}

void TSaneScan::ReleasePipes()
{
  for (int fd : FHeldPipes)
    close(fd);
  FHeldPipes.clear();
}

void TSaneScan::SettleBackend()
{
  // Called by the reading thread at a page's end and by Cancel: both work on a copy.
  std::vector<int> waiting;
  {
    std::lock_guard lock(FLock);
    waiting = FBackendThreads;
  }
  if (SettleLimitMs <= 0) return;
  // A busy machine may not run the backend's thread for seconds, so the limit counts the
  // processor time it had: a thread that keeps running, or that sleeps on a lock, past
  // SettleLimitMs is not going to block by itself. SettleWallLimitMs bounds the rest.
  static const long tick = std::max(1L, sysconf(_SC_CLK_TCK));
  const auto start = std::chrono::steady_clock::now();
  std::map<int, long> first;
  for (;;) {
    bool runnable = false;
    long used = 0;
    std::erase_if(waiting, [&](int t) {
      long ticks = 0;
      const TThreadState state = ThreadState(t, ticks);
      if (state == tsSettled) return true;
      runnable = runnable || state == tsRunnable;
      used = std::max(used, ticks - first.try_emplace(t, ticks).first->second);
      return false;
    });
    if (waiting.empty()) break;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (ms >= SettleWallLimitMs ||
        (ms >= SettleLimitMs && (!runnable || used * 1000 / tick >= SettleLimitMs)))
      break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// ----------------------------------------------------------------------------------------------
// Page reading

bool TSaneScan::Shape(const SANE_Parameters& P, bool ThreePass)
{
  const bool color = ThreePass || P.format == SANE_FRAME_RGB;
  if (!color && P.format != SANE_FRAME_GRAY) return false;
  if (P.depth != 1 && P.depth != 8 && P.depth != 16) return false;
  if (P.pixels_per_line < 1 || P.pixels_per_line > 1 << 20 || P.lines < -1 || P.lines > 1 << 20 ||
      P.bytes_per_line < 1)
    return false;
  const int64_t samples = (color && !ThreePass) ? 3 : 1;
  const int64_t needed = (int64_t(P.pixels_per_line) * samples * P.depth + 7) / 8;
  if (P.bytes_per_line < needed || P.bytes_per_line > needed + 65536) return false;
  FSourceBytesPerLine = P.bytes_per_line;
  FSourceDepth = P.depth;
  FSourceColor = color;
  FPage.Width = P.pixels_per_line;
  FPage.Lines = P.lines;
  if (!color)
    FPage.BitsPerPixel = P.depth;
  else
    FPage.BitsPerPixel = P.depth == 16 ? 48 : 24;
  FPage.RowBytes = static_cast<int32_t>((int64_t(FPage.Width) * FPage.BitsPerPixel + 7) / 8);
  if (P.lines > 0 && int64_t(P.lines) * FPage.RowBytes > MaxPageBytes) {
    SetFailure(IESaneTooLargeText(FPage.Width, P.lines, int64_t(P.lines) * FPage.RowBytes));
    return false;
  }
  return true;
}

void TSaneScan::SetFailure(std::string Text)
{
  std::lock_guard lock(FLock);
  FFailure = std::move(Text);
}

std::string TSaneScan::FailureText()
{
  std::lock_guard lock(FLock);
  return FFailure;
}

std::string IESaneTooLargeText(int32_t Width, int32_t Lines, int64_t Bytes)
{
  const int64_t limit = TSaneScan::MaxPageBytes >> 20;
  if (Bytes < 0)
    return "The page grew past the " + std::to_string(limit) +
           " MiB one scan may take: lower the resolution or the scan area.";
  return "The page of " + std::to_string(Width) + " x " + std::to_string(Lines) + " pixels needs " +
         std::to_string((Bytes + (1 << 20) - 1) >> 20) + " MiB, more than the " + std::to_string(limit) +
         " MiB one scan may take: lower the resolution or the scan area.";
}

void TSaneScan::ConvertRow(const uint8_t* Source, uint8_t* Dest) const
{
  const int32_t w = FPage.Width;
  if (!FSourceColor && FSourceDepth == 1) {
    // SANE line art: a set bit is black.
    for (int32_t i = 0; i < FPage.RowBytes; ++i)
      Dest[i] = static_cast<uint8_t>(~Source[i]);
    return;
  }
  if (FSourceColor && FSourceDepth == 1) {
    // Three bits a pixel, red first, most significant bit first; a set bit is full intensity.
    for (int32_t x = 0; x < w * 3; ++x)
      Dest[x] = (Source[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    return;
  }
  std::memcpy(Dest, Source, static_cast<size_t>(FPage.RowBytes));
}

SANE_Status TSaneScan::Start()
{
  Cancel();
  SetFailure({});
  const TSaneApi* api = FDevice->Api();
  SANE_Status s = StartBackend();
  if (s != SANE_STATUS_GOOD) {
    ReleasePipes();
    return s;
  }
  FStarted = true;
  SANE_Parameters p{};
  s = api->get_parameters(FDevice->Handle(), &p);
  if (s != SANE_STATUS_GOOD) {
    Cancel();
    return s;
  }
  FRowsRead = 0;
  FQueue.clear();
  FQueued = 0;
  FFrontUsed = 0;
  FEnded = false;
  FStop = false;
  FEndStatus = SANE_STATUS_EOF;
  if (p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE) {
    {
      const TSignalsBlocked blocked; // read here, on the caller's thread
      s = ReadThreePass(p);
    }
    if (s != SANE_STATUS_GOOD) Cancel();
    return s;
  }
  if (!Shape(p, false)) {
    Cancel();
    return SANE_STATUS_IO_ERROR;
  }
  {
    // Under the start lock, so another scan's start does not take our thread for its backend's.
    std::lock_guard lock(gStartLock);
    const TSignalsBlocked blocked;
    FReaderLeft = false;
    FReaderTid = 0;
    FThread = std::thread([this, p] {
      FReaderTid = static_cast<int>(syscall(SYS_gettid));
      ReaderThread(p);
      std::lock_guard left(FLock);
      FReaderLeft = true;
      FLeft.notify_all();
    });
  }
  return SANE_STATUS_GOOD;
}

std::vector<uint8_t> TSaneScan::TakeBlock(size_t Size)
{
  std::vector<uint8_t> b;
  {
    std::lock_guard lock(FLock);
    if (!FFree.empty()) {
      b = std::move(FFree.back());
      FFree.pop_back();
    }
  }
  b.resize(Size);
  return b;
}

void TSaneScan::Push(std::vector<uint8_t>&& Rows, int32_t Count)
{
  std::unique_lock lock(FLock);
  FCanWrite.wait(lock, [this] { return FStop || FQueued < QueueBytes; });
  FQueued += static_cast<size_t>(Count) * static_cast<size_t>(FPage.RowBytes);
  FQueue.emplace_back(std::move(Rows), Count);
  FCanRead.notify_all();
}

bool TSaneScan::Starved()
{
  std::lock_guard lock(FLock);
  return FQueue.empty();
}

void TSaneScan::ReaderThread(SANE_Parameters P)
{
  const TSaneApi* api = FDevice->Api();
  const size_t rowBytes = static_cast<size_t>(FPage.RowBytes);
  // Blocks of about 2 MiB. A block goes to the consumer when it is full, or as soon as the
  // consumer has taken every row before it: rows then leave as the device delivers them (a slow
  // scanner's progress and cancel follow its lines), while a consumer still busy with earlier
  // rows lets the block fill on. A page that says how many rows it has needs no more than those,
  // and one more: a block filled to its end is handed over and another taken before the end is
  // read. Blocks keep their size when handed over part full, so they are reused as they are.
  const int32_t blockRows = static_cast<int32_t>(
      std::max<int64_t>(1, std::min<int64_t>(int64_t((size_t(2) << 20) / rowBytes),
                                             P.lines > 0 ? int64_t(P.lines) + 1 : INT64_MAX)));
  std::vector<uint8_t> chunk(std::max<size_t>(size_t(64) << 10, static_cast<size_t>(P.bytes_per_line)));
  std::vector<uint8_t> row(static_cast<size_t>(P.bytes_per_line));
  size_t inRow = 0;
  std::vector<uint8_t> block = TakeBlock(rowBytes * static_cast<size_t>(blockRows));
  int32_t inBlock = 0;
  int64_t rows = 0;
  bool settled = false;
  SANE_Status end = SANE_STATUS_EOF;
  // Rows that need no conversion are read straight into the queue's blocks.
  if (FSourceDepth >= 8 && static_cast<size_t>(P.bytes_per_line) == rowBytes) {
    ReadDirect(P, block, blockRows);
    return;
  }
  for (;;) {
    {
      std::lock_guard lock(FLock);
      if (FStop) return;
    }
    // The read after the announced end reports it and stops the backend's thread.
    if (!settled && P.lines >= 0 && rows == P.lines && inRow == 0) {
      SettleBackend();
      settled = true;
    }
    SANE_Int got = 0;
    SANE_Status s = api->read(FDevice->Handle(), chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
    if (s != SANE_STATUS_GOOD) {
      end = s;
      break;
    }
    if (got < 0 || got > static_cast<SANE_Int>(chunk.size())) {
      end = SANE_STATUS_IO_ERROR;
      break;
    }
    size_t at = 0;
    while (at < static_cast<size_t>(got)) {
      size_t take = std::min(row.size() - inRow, static_cast<size_t>(got) - at);
      std::memcpy(row.data() + inRow, chunk.data() + at, take);
      inRow += take;
      at += take;
      if (inRow < row.size()) break;
      inRow = 0;
      if ((P.lines >= 0 && rows >= P.lines) || (rows + 1) * int64_t(rowBytes) > MaxPageBytes) {
        end = SANE_STATUS_IO_ERROR; // more rows than announced, or an endless page
        if (P.lines < 0) SetFailure(IESaneTooLargeText(FPage.Width, -1, -1));
        break;
      }
      ConvertRow(row.data(), block.data() + rowBytes * static_cast<size_t>(inBlock));
      ++rows;
      if (++inBlock == blockRows) {
        Push(std::move(block), inBlock);
        block = TakeBlock(rowBytes * static_cast<size_t>(blockRows));
        inBlock = 0;
      }
    }
    if (end != SANE_STATUS_EOF) break;
    if (inBlock > 0 && Starved()) {
      Push(std::move(block), inBlock);
      block = TakeBlock(rowBytes * static_cast<size_t>(blockRows));
      inBlock = 0;
    }
  }
  if (end == SANE_STATUS_EOF && (inRow != 0 || (P.lines >= 0 && rows != P.lines)))
    end = SANE_STATUS_IO_ERROR; // the page ended before its announced end
  if (inBlock > 0) Push(std::move(block), inBlock);
  std::lock_guard lock(FLock);
  FEnded = true;
  FEndStatus = end;
  FCanRead.notify_all();
}

void TSaneScan::ReadDirect(const SANE_Parameters& P, std::vector<uint8_t>& Block, int32_t BlockRows)
{
  const TSaneApi* api = FDevice->Api();
  const size_t rowBytes = static_cast<size_t>(FPage.RowBytes);
  const size_t capacity = rowBytes * static_cast<size_t>(BlockRows);
  size_t filled = 0;
  int64_t rows = 0; // rows pushed
  bool settled = false;
  SANE_Status end = SANE_STATUS_EOF;
  for (;;) {
    {
      std::lock_guard lock(FLock);
      if (FStop) return;
    }
    if (!settled && P.lines >= 0 && filled % rowBytes == 0 &&
        rows + static_cast<int64_t>(filled / rowBytes) == P.lines) {
      SettleBackend(); // as in ReaderThread
      settled = true;
    }
    SANE_Int got = 0;
    const SANE_Int room = static_cast<SANE_Int>(std::min<size_t>(capacity - filled, 1 << 30));
    SANE_Status s = api->read(FDevice->Handle(), Block.data() + filled, room, &got);
    if (s != SANE_STATUS_GOOD) {
      end = s;
      break;
    }
    if (got < 0 || got > room) {
      end = SANE_STATUS_IO_ERROR;
      break;
    }
    filled += static_cast<size_t>(got);
    const int64_t total = rows + static_cast<int64_t>(filled / rowBytes);
    if ((P.lines >= 0 && total > P.lines) || total * int64_t(rowBytes) > MaxPageBytes) {
      end = SANE_STATUS_IO_ERROR; // more rows than announced, or an endless page
      if (P.lines < 0) SetFailure(IESaneTooLargeText(FPage.Width, -1, -1));
      break;
    }
    if (filled == capacity) {
      Push(std::move(Block), BlockRows);
      rows += BlockRows;
      Block = TakeBlock(capacity);
      filled = 0;
    } else if (filled >= rowBytes && Starved()) {
      // The whole rows go now (see ReaderThread); a row begun moves to the next block.
      const int32_t whole = static_cast<int32_t>(filled / rowBytes);
      const size_t used = rowBytes * static_cast<size_t>(whole);
      std::vector<uint8_t> next = TakeBlock(capacity);
      std::memcpy(next.data(), Block.data() + used, filled - used);
      Push(std::move(Block), whole);
      rows += whole;
      Block = std::move(next);
      filled -= used;
    }
  }
  const int32_t complete = static_cast<int32_t>(filled / rowBytes);
  rows += complete;
  if (end == SANE_STATUS_EOF && (filled % rowBytes != 0 || (P.lines >= 0 && rows != P.lines)))
    end = SANE_STATUS_IO_ERROR; // the page ended before its announced end, or mid-row
  if (complete > 0) Push(std::move(Block), complete);
  std::lock_guard lock(FLock);
  FEnded = true;
  FEndStatus = end;
  FCanRead.notify_all();
}

SANE_Status TSaneScan::ReadThreePass(SANE_Parameters First)
{
  // The three frames come one after another, each a full gray page of one colour; they are
  // gathered and interleaved before anything is delivered.
  const TSaneApi* api = FDevice->Api();
  if (!Shape(First, true) || First.lines < 1 || First.depth == 1) return SANE_STATUS_IO_ERROR;
  const int32_t w = FPage.Width, h = First.lines;
  const int32_t bps = FSourceDepth / 8;
  std::vector<uint8_t> rgb(static_cast<size_t>(FPage.RowBytes) * static_cast<size_t>(h));
  std::vector<uint8_t> row(static_cast<size_t>(First.bytes_per_line));
  std::vector<bool> seen(3, false);
  SANE_Parameters p = First;
  for (int frame = 0; frame < 3; ++frame) {
    if (frame > 0) {
      SANE_Status s = StartBackend();
      if (s != SANE_STATUS_GOOD) return s;
      if (api->get_parameters(FDevice->Handle(), &p) != SANE_STATUS_GOOD) return SANE_STATUS_IO_ERROR;
    }
    const int channel = p.format == SANE_FRAME_RED     ? 0
                        : p.format == SANE_FRAME_GREEN ? 1
                        : p.format == SANE_FRAME_BLUE  ? 2
                                                       : -1;
    if (channel < 0 || seen[channel] || p.pixels_per_line != w || p.lines != h || p.depth != First.depth ||
        p.bytes_per_line != First.bytes_per_line)
      return SANE_STATUS_IO_ERROR;
    seen[channel] = true;
    for (int32_t y = 0; y < h; ++y) {
      size_t have = 0;
      while (have < row.size()) {
        SANE_Int got = 0;
        SANE_Status s =
            api->read(FDevice->Handle(), row.data() + have, static_cast<SANE_Int>(row.size() - have), &got);
        if (s == SANE_STATUS_EOF) return SANE_STATUS_IO_ERROR;
        if (s != SANE_STATUS_GOOD) return s;
        if (got < 0 || static_cast<size_t>(got) > row.size() - have) return SANE_STATUS_IO_ERROR;
        have += static_cast<size_t>(got);
      }
      uint8_t* out = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(FPage.RowBytes);
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(out + (x * 3 + channel) * bps, row.data() + x * bps, static_cast<size_t>(bps));
    }
    // Drain to the frame's end (the read that reports it stops the backend's thread).
    SettleBackend();
    SANE_Int got = 0;
    uint8_t extra[64];
    SANE_Status s = api->read(FDevice->Handle(), extra, sizeof extra, &got);
    if (s != SANE_STATUS_EOF) return s == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : s;
  }
  FPage.Lines = h;
  FQueued = rgb.size();
  FQueue.emplace_back(std::move(rgb), h);
  FEnded = true;
  FEndStatus = SANE_STATUS_EOF;
  return SANE_STATUS_GOOD;
}

SANE_Status TSaneScan::ReadRows(uint8_t* Dest, int32_t MaxRows, int32_t& Rows)
{
  Rows = 0;
  if (!FStarted) return SANE_STATUS_INVAL;
  std::unique_lock lock(FLock);
  FCanRead.wait(lock, [this] { return !FQueue.empty() || FEnded; });
  const size_t rowBytes = static_cast<size_t>(FPage.RowBytes);
  while (Rows < MaxRows && !FQueue.empty()) {
    auto& [data, count] = FQueue.front();
    int32_t take = std::min<int32_t>(MaxRows - Rows, count - static_cast<int32_t>(FFrontUsed));
    std::memcpy(Dest + rowBytes * static_cast<size_t>(Rows), data.data() + rowBytes * FFrontUsed,
                rowBytes * static_cast<size_t>(take));
    Rows += take;
    FFrontUsed += static_cast<size_t>(take);
    if (FFrontUsed == static_cast<size_t>(count)) {
      FQueued -= rowBytes * static_cast<size_t>(count);
      if (FFree.size() < 8) FFree.push_back(std::move(data));
      FQueue.pop_front();
      FFrontUsed = 0;
      FCanWrite.notify_all();
    }
  }
  FRowsRead += Rows;
  if (Rows > 0) return SANE_STATUS_GOOD;
  return FEndStatus;
}

void TSaneScan::Cancel()
{
  if (!FStarted) {
    ReleasePipes();
    return;
  }
  bool readerLeft = true;
  {
    std::unique_lock lock(FLock);
    FStop = true;
    FCanWrite.notify_all();
    // The reader stops before its next sane_read. A read in flight ends as soon as the device
    // hands over its next bytes; the backend must not see sane_cancel meanwhile (the test
    // backend's read that reports a page's end and its cancel both stop and join its thread,
    // and the two at once hang).
    // A read still running after CancelWaitMs is not waiting on the device: the machine is
    // busy, and it is waited for (up to SettleWallLimitMs). Only a read seen blocked twice is
    // cancelled from here.
    const auto start = std::chrono::steady_clock::now();
    int blocked = 0;
    while (FThread.joinable()) {
      const auto waited = std::chrono::steady_clock::now() - start;
      readerLeft = FLeft.wait_for(lock,
                                  waited < std::chrono::milliseconds(CancelWaitMs)
                                      ? std::chrono::milliseconds(CancelWaitMs) - waited
                                      : std::chrono::milliseconds(5),
                                  [this] { return FReaderLeft; });
      if (readerLeft ||
          std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(SettleWallLimitMs))
        break;
      lock.unlock();
      long ticks = 0;
      const int tid = FReaderTid;
      const bool running = tid == 0 || ThreadState(tid, ticks) == tsRunnable;
      lock.lock();
      blocked = running ? 0 : blocked + 1;
      if (blocked == 2) break;
    }
  }
  // sane_cancel stops the backend's own thread wherever it is (see SettleBackend); once our
  // reader stops taking data, that thread blocks on its full pipe or ends.
  SettleBackend();
  if (readerLeft) {
    if (FThread.joinable()) FThread.join();
    CancelBackend();
  } else {
    // A read that waits on the device (a sheet not fed yet, a hand scanner held still) ends
    // only by the cancel SANE allows while it blocks; the join waits for that read to return.
    CancelBackend();
    if (FThread.joinable()) FThread.join();
  }
  EndPage();
}

// What either end of a page leaves: no pipes held, no rows queued, no page started.
void TSaneScan::EndPage()
{
  ReleasePipes();
  FQueue.clear();
  FQueued = 0;
  FStarted = false;
}

void TSaneScan::CancelBackend()
{
  if (FHeldPipes.empty()) {
    FDevice->Api()->cancel(FDevice->Handle());
    return;
  }
  // The test backend's sane_cancel closes its end of the pipe before it cancels the thread that
  // writes into it: that thread, blocked on the full pipe, woke up to the broken pipe and was
  // cancelled inside strerror, and gettext's lock stayed taken for good. With the read end held
  // the thread stays blocked until it is cancelled. A backend that stops its thread by closing
  // the pipe instead, and waits for it, gets the pipe back after PipeHoldMs once sane_cancel is
  // seen waiting (not merely unscheduled on a busy machine), or when its threads have ended.
  std::vector<int> threads;
  {
    std::lock_guard lock(FLock);
    threads = FBackendThreads;
  }
  const int canceller = static_cast<int>(syscall(SYS_gettid));
  std::mutex lock;
  std::condition_variable over;
  bool returned = false;
  std::thread guard;
  {
    // Started under the start lock, so another scan's start does not take it for its backend's.
    std::lock_guard start(gStartLock);
    guard = std::thread([&] {
      std::unique_lock wait(lock);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(PipeHoldMs);
      int waiting = 0;
      while (!returned && !std::all_of(threads.begin(), threads.end(), ThreadEnded)) {
        long ticks = 0;
        if (std::chrono::steady_clock::now() >= limit)
          waiting = ThreadState(canceller, ticks) == tsRunnable ? 0 : waiting + 1;
        if (waiting == 2) break;
        over.wait_for(wait, std::chrono::milliseconds(1));
      }
      ReleasePipes();
    });
  }
  FDevice->Api()->cancel(FDevice->Handle());
  {
    std::lock_guard done(lock);
    returned = true;
  }
  over.notify_all();
  guard.join();
}

void TSaneScan::Finish()
{
  {
    std::lock_guard lock(FLock);
    FStop = true;
    FCanWrite.notify_all();
  }
  if (FThread.joinable()) FThread.join();
  EndPage();
}

TSaneDibShape IESaneDibShape(const TSanePage& Page)
{
  TSaneDibShape d;
  d.Bits = Page.BitsPerPixel == 1 ? 1 : Page.Color() ? 24 : 8;
  d.Colors = d.Bits == 1 ? 2 : d.Bits == 8 ? 256 : 0;
  d.Stride = static_cast<size_t>(DIBRowBytes(Page.Width, d.Bits));
  d.Header = 40 + static_cast<size_t>(d.Colors) * 4;
  return d;
}

void IESaneDibHeader(const TSanePage& Page, int32_t Height, double Dpi, uint8_t* Dest)
{
  const TSaneDibShape d = IESaneDibShape(Page);
  std::memset(Dest, 0, d.Header);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(Dest + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(Dest + at, &v, 2); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(Page.Width));
  put32(8, static_cast<uint32_t>(Height));
  put16(12, 1);
  put16(14, static_cast<uint16_t>(d.Bits));
  const int64_t rows = Height < 0 ? -int64_t(Height) : Height;
  put32(20, static_cast<uint32_t>(d.Stride * static_cast<size_t>(rows)));
  const uint32_t ppm = static_cast<uint32_t>(std::lround(std::clamp(Dpi, 0.0, 100000.0) / 25.4 * 1000));
  put32(24, ppm);
  put32(28, ppm);
  put32(32, static_cast<uint32_t>(d.Colors));
  for (int i = 0; i < d.Colors; ++i) {
    const uint8_t g = static_cast<uint8_t>(d.Colors == 2 ? i * 255 : i);
    Dest[40 + i * 4] = Dest[41 + i * 4] = Dest[42 + i * 4] = g;
  }
}

void IESaneDibRow(const TSanePage& Page, const uint8_t* s, uint8_t* d)
{
  switch (Page.BitsPerPixel) {
  case 1:
  case 8:
    std::memcpy(d, s, static_cast<size_t>(Page.RowBytes));
    break;
  case 16:
    for (int32_t x = 0; x < Page.Width; ++x) {
      uint16_t w;
      std::memcpy(&w, s + x * 2, 2);
      d[x] = static_cast<uint8_t>(w >> 8);
    }
    break;
  case 24:
    for (int32_t x = 0; x < Page.Width; ++x) {
      d[x * 3] = s[x * 3 + 2];
      d[x * 3 + 1] = s[x * 3 + 1];
      d[x * 3 + 2] = s[x * 3];
    }
    break;
  case 48:
    for (int32_t x = 0; x < Page.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        uint16_t w;
        std::memcpy(&w, s + x * 6 + (2 - c) * 2, 2);
        d[x * 3 + c] = static_cast<uint8_t>(w >> 8);
      }
    break;
  }
}

SANE_Status IESaneReadDib(TSaneScan& Scan, double Dpi, std::vector<uint8_t>& Dib,
                          const std::function<bool(int32_t Rows)>& Rows)
{
  const TSanePage p = Scan.Page();
  const TSaneDibShape shape = IESaneDibShape(p);
  const size_t stride = shape.Stride, header = shape.Header;
  const size_t rowBytes = static_cast<size_t>(p.RowBytes);
  constexpr int32_t kBlockRows = 64;
  std::vector<uint8_t> block(rowBytes * kBlockRows);
  // A page of known length goes straight into its place in the bitmap (bottom-up); the reader
  // fails a page that brings more or fewer rows. Otherwise the rows are gathered first.
  const bool known = p.Lines > 0;
  std::vector<uint8_t> rows;
  if (known) Dib.assign(header + stride * static_cast<size_t>(p.Lines), 0);
  for (;;) {
    int32_t n = 0;
    const int32_t before = Scan.RowsRead();
    SANE_Status s = Scan.ReadRows(block.data(), kBlockRows, n);
    if (s == SANE_STATUS_EOF) break;
    if (s != SANE_STATUS_GOOD) return s;
    if (!known) {
      rows.insert(rows.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n) * p.RowBytes);
    } else {
      if (before + n > p.Lines) return SANE_STATUS_IO_ERROR;
      for (int32_t r = 0; r < n; ++r)
        IESaneDibRow(p, block.data() + rowBytes * static_cast<size_t>(r),
                     Dib.data() + header + stride * static_cast<size_t>(p.Lines - 1 - (before + r)));
    }
    if (Rows && !Rows(before + n)) {
      Scan.Cancel();
      return SANE_STATUS_CANCELLED;
    }
  }
  const int32_t h = Scan.RowsRead();
  if (h == 0 || (known && h != p.Lines)) return SANE_STATUS_IO_ERROR;
  if (!known) {
    Dib.assign(header + stride * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y)
      IESaneDibRow(p, rows.data() + static_cast<size_t>(y) * rowBytes,
                   Dib.data() + header + stride * static_cast<size_t>(h - 1 - y));
  }
  IESaneDibHeader(p, h, Dpi, Dib.data());
  return SANE_STATUS_GOOD;
}
