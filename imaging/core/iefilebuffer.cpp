#include "imaging/core/iefilebuffer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "imaging/core/iesupport.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- live temporary files ---------------------------------------------------------------------
// Every file a store creates is listed with the creating process; at normal exit the files
// still listed for this process are removed (a forked child leaves its parent's alone). The
// list lives on the heap and is never destroyed, so stores freed by static destructors after
// the exit handler still find it.

namespace {
struct TLiveTempFiles
{
  std::mutex Lock;
  std::vector<std::pair<pid_t, std::string>> Files;
};

TLiveTempFiles& LiveTempFiles()
{
  static TLiveTempFiles* list = [] {
    auto* l = new TLiveTempFiles;
    std::atexit([] {
      TLiveTempFiles& files = LiveTempFiles();
      std::lock_guard<std::mutex> g(files.Lock);
      pid_t self = ::getpid();
      for (auto& f : files.Files)
        if (f.first == self) ::unlink(f.second.c_str());
      files.Files.clear();
    });
    return l;
  }();
  return *list;
}

void RegisterTempFile(const std::string& Name)
{
  TLiveTempFiles& files = LiveTempFiles();
  std::lock_guard<std::mutex> g(files.Lock);
  files.Files.emplace_back(::getpid(), Name);
}

void UnregisterTempFile(const std::string& Name)
{
  TLiveTempFiles& files = LiveTempFiles();
  std::lock_guard<std::mutex> g(files.Lock);
  auto it =
      std::find_if(files.Files.begin(), files.Files.end(), [&](const auto& f) { return f.second == Name; });
  if (it != files.Files.end()) files.Files.erase(it);
}

// Gives the file Size bytes of real disk, so that a full disk shows now and not as a lost row
// later; where the file system cannot reserve, a sparse size with a free-space check.
bool SizeNewFile(int fd, int64_t Size)
{
  if (Size <= 0) return true;
  int r;
  do
    r = ::fallocate(fd, 0, 0, static_cast<off_t>(Size));
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct statvfs vs;
  if (::fstatvfs(fd, &vs) == 0 &&
      static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize < static_cast<uint64_t>(Size))
    return false;
  return ::ftruncate(fd, static_cast<off_t>(Size)) == 0;
}
} // namespace

// ---- TIEFileBuffer ----------------------------------------------------------------------------

struct TIEFileBuffer::TLater
{
  struct TPendingWrite
  {
    int64_t Position;
    int64_t Size;
    void* Block;
    bool Writing = false;
  };
  mutable std::mutex Lock;
  std::condition_variable Wake, Done;
  std::deque<TPendingWrite> Queue; // oldest first; the writer takes the front
  int64_t Bytes = 0;
  int64_t Written = 0;
  bool Failed = false; // the front failed: the writer waits until the owner has heard
  bool Stop = false;
  std::string Error;
  std::thread Writer;
};

TIEFileBuffer::TIEFileBuffer() = default;

TIEFileBuffer::~TIEFileBuffer()
{
  DeAllocate();
  StopWriter();
}

bool TIEFileBuffer::AllocateFile(int64_t Size, const std::string& Prefix)
{
  if (Size < 0 || IsAllocated()) return false;
  std::string name;
  int fd = IECreateTempFile(Prefix, IETempFolder(), name);
  if (fd < 0) return false;
  if (!SizeNewFile(fd, Size)) {
    // A half-made file is neither kept open nor left on disk.
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  FHandle = fd;
  FTempFileName = name;
  RegisterTempFile(name);
  return true;
}

void TIEFileBuffer::ReAllocateFile(int64_t Size)
{
  if (!IsAllocated()) return;
  // A write left for later past the new end would make the file long again.
  if (FLater && Size < FileSize()) Flush();
  DropWindow();
  if (Size < 0 || ::ftruncate(FHandle, static_cast<off_t>(Size)) != 0)
    throw EInOutError(FormatMsg("Temporary file \"%s\": cannot set its size to %lld bytes: %s",
                                FTempFileName.c_str(), static_cast<long long>(Size), std::strerror(errno)));
}

int64_t TIEFileBuffer::FileSize() const
{
  struct stat st;
  if (!IsAllocated() || ::fstat(FHandle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void TIEFileBuffer::DropMaps()
{
  for (auto& r : FMapRecords)
    std::free(r.Block);
  FMapRecords.clear();
}

bool TIEFileBuffer::DeAllocate()
{
  if (!IsAllocated()) return false;
  StopWriter(); // the file goes: what waits to be written is not wanted
  DropMaps();
  DropWindow();
  FWindow.reset();
  ::close(FHandle);
  FHandle = -1;
  bool deleted = ::unlink(FTempFileName.c_str()) == 0;
  UnregisterTempFile(FTempFileName);
  return deleted;
}

namespace {
// Reads up to Size bytes at Position; fewer at the end of the file, -1 on an error (errno).
int64_t PreadUpTo(int Handle, int64_t Position, uint8_t* Buffer, int64_t Size)
{
  int64_t done = 0;
  while (done < Size) {
    ssize_t n =
        ::pread(Handle, Buffer + done, static_cast<size_t>(Size - done), static_cast<off_t>(Position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// The bytes of [Position, Position + Size) that Block, placed at BlockPosition, holds.
void Overlay(int64_t Position, uint8_t* Buffer, int64_t Size, int64_t BlockPosition, const void* Block,
             int64_t BlockSize)
{
  const int64_t from = std::max(Position, BlockPosition);
  const int64_t to = std::min(Position + Size, BlockPosition + BlockSize);
  if (from < to)
    std::memcpy(Buffer + (from - Position), static_cast<const uint8_t*>(Block) + (from - BlockPosition),
                static_cast<size_t>(to - from));
}
} // namespace

// The file as it will be once the writes left for later are done: the file, then the pending
// blocks over it, oldest first. Both under the writer's lock, so that no write finishes (and
// leaves the queue) between the read and the overlay. Returns the bytes read, -1 on an error.
int64_t TIEFileBuffer::ReadFileRegion(int64_t Position, void* Buffer, int64_t Size)
{
  auto* out = static_cast<uint8_t*>(Buffer);
  if (!FLater) {
    ++FOwnerReads;
    return PreadUpTo(FHandle, Position, out, Size);
  }
  std::lock_guard<std::mutex> g(FLater->Lock);
  const auto& queue = FLater->Queue;
  // The newest pending block that covers the whole region serves it without a read.
  size_t from = 0;
  bool covered = false;
  for (size_t i = queue.size(); i-- > 0;) {
    if (queue[i].Position <= Position && queue[i].Position + queue[i].Size >= Position + Size) {
      from = i;
      covered = true;
      break;
    }
  }
  int64_t got = Size;
  if (!covered) {
    ++FOwnerReads;
    if ((got = PreadUpTo(FHandle, Position, out, Size)) < 0) return got;
  }
  for (size_t i = from; i < queue.size(); ++i)
    Overlay(Position, out, Size, queue[i].Position, queue[i].Block, queue[i].Size);
  return got;
}

void TIEFileBuffer::ReadDirect(int64_t Position, void* Buffer, int64_t Size)
{
  const int64_t got = ReadFileRegion(Position, Buffer, Size);
  if (got < Size)
    throw EInOutError(FormatMsg("Temporary file \"%s\": read of %lld bytes at %lld fell short: %s",
                                FTempFileName.c_str(), static_cast<long long>(Size),
                                static_cast<long long>(Position),
                                got < 0 ? std::strerror(errno) : "end of file"));
}

void TIEFileBuffer::DropWindow()
{
  FWindowLen = 0;
  FLastReadPos = FLastReadEnd = -1;
}

// Reads up to a window's bytes from Start (fewer at the end of the file); false on an error.
bool TIEFileBuffer::FillWindow(int64_t Start)
{
  FWindowLen = 0;
  if (!FWindow) FWindow.reset(new uint8_t[static_cast<size_t>(kWindowSize)]);
  const int64_t got = ReadFileRegion(Start, FWindow.get(), kWindowSize);
  if (got < 0) return false;
  FWindowPos = Start;
  FWindowLen = got;
  return true;
}

void TIEFileBuffer::ReadAt(int64_t Position, void* Buffer, int64_t Size)
{
  if (Size <= 0) return;
  int64_t end = Position + Size;
  bool inWindow = FWindowLen > 0 && Position >= FWindowPos && end <= FWindowPos + FWindowLen;
  if (!inWindow && Size <= kWindowSize / 4 && Position >= 0) {
    // A read that continues the last one, forward or backward, brings the next window in;
    // scattered reads go straight to the file so they read no more than asked.
    bool forward = Position == FLastReadEnd, backward = end == FLastReadPos;
    if ((forward || backward) && FillWindow(forward ? Position : std::max<int64_t>(end - kWindowSize, 0)))
      inWindow = Position >= FWindowPos && end <= FWindowPos + FWindowLen;
  }
  if (inWindow)
    std::memcpy(Buffer, FWindow.get() + (Position - FWindowPos), static_cast<size_t>(Size));
  else
    ReadDirect(Position, Buffer, Size);
  FLastReadPos = Position;
  FLastReadEnd = end;
}

void TIEFileBuffer::WriteAt(int64_t Position, const void* Buffer, int64_t Size)
{
  // A write left for later must not land over this one afterwards.
  if (FLater) WaitForRegion(Position, Size);
  ++FOwnerWrites;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Size) {
    ssize_t n =
        ::pwrite(FHandle, p + done, static_cast<size_t>(Size - done), static_cast<off_t>(Position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DropWindow(); // part of the region may have been written
      throw EInOutError(FormatMsg("Temporary file \"%s\": write of %lld bytes at %lld fell short: %s",
                                  FTempFileName.c_str(), static_cast<long long>(Size),
                                  static_cast<long long>(Position),
                                  n < 0 ? std::strerror(errno) : "nothing written"));
    }
    done += n;
  }
  // The window keeps agreeing with the file.
  int64_t from = std::max(Position, FWindowPos), to = std::min(Position + Size, FWindowPos + FWindowLen);
  if (FWindowLen > 0 && from < to)
    std::memcpy(FWindow.get() + (from - FWindowPos), p + (from - Position), static_cast<size_t>(to - from));
}

void* TIEFileBuffer::Map(int64_t Position, int64_t Size, TIEDataAccess Access)
{
  if (Position < 0 || Size < 0)
    throw EInOutError(FormatMsg("Temporary file \"%s\": cannot map %lld bytes at %lld", FTempFileName.c_str(),
                                static_cast<long long>(Size), static_cast<long long>(Position)));
  if (FLater)
    if (void* pending = TakeBackPending(Position, Size, Access)) return pending;
  // A block is mapped whole into memory: one larger than what is free is refused here, not left
  // to an allocator that promises it and a process killed when the pages are touched.
  const uint64_t free = GetFreePhysicalMemory();
  void* block = free > 0 && uint64_t(Size) > free
                    ? nullptr
                    : std::malloc(static_cast<size_t>(std::max<int64_t>(Size, 1)));
  if (!block)
    throw EOutOfMemory(
        FormatMsg("Out of memory mapping %lld bytes of a temporary file", static_cast<long long>(Size)));
  if (Access & iedRead) {
    try {
      ReadAt(Position, block, Size);
    } catch (...) {
      std::free(block);
      throw;
    }
  }
  FMapRecords.push_back({Position, Size, block, Access});
  return block;
}

void* TIEFileBuffer::Adopt(int64_t Position, int64_t Size, void* Block, TIEDataAccess Access)
{
  FMapRecords.push_back({Position, Size, Block, Access});
  return Block;
}

int TIEFileBuffer::IndexOf(void* Block) const
{
  for (size_t i = 0; i < FMapRecords.size(); ++i)
    if (FMapRecords[i].Block == Block) return static_cast<int>(i);
  return -1;
}

void TIEFileBuffer::UnMap(void* Block)
{
  int i = IndexOf(Block);
  if (i < 0) throw EListError("List index out of bounds (-1): the block is not mapped");
  TMapRecord r = FMapRecords[static_cast<size_t>(i)];
  FMapRecords.erase(FMapRecords.begin() + i);
  try {
    if ((r.Access & iedWrite) || r.Dirty) WriteAt(r.Position, r.Block, r.Size);
  } catch (...) {
    std::free(r.Block);
    throw;
  }
  std::free(r.Block);
}

void TIEFileBuffer::Forget(void* Block)
{
  const int i = IndexOf(Block);
  if (i < 0) throw EListError("List index out of bounds (-1): the block is not mapped");
  FMapRecords.erase(FMapRecords.begin() + i);
  std::free(Block);
}

// ---- writes left for later ------------------------------------------------------------------

namespace {
[[noreturn]] void RaiseUnlocked(std::unique_lock<std::mutex>& Held, const std::string& Message)
{
  Held.unlock();
  throw EInOutError(Message);
}
} // namespace

void TIEFileBuffer::UnMapLater(void* Block)
{
  const int i = IndexOf(Block);
  if (i < 0) throw EListError("List index out of bounds (-1): the block is not mapped");
  const TMapRecord r = FMapRecords[static_cast<size_t>(i)];
  FMapRecords.erase(FMapRecords.begin() + i);
  if (!(r.Access & iedWrite) && !r.Dirty) {
    std::free(r.Block);
    return;
  }
  if (!FLater) {
    auto later = std::make_unique<TLater>();
    try {
      later->Writer = std::thread([this, state = later.get()] { WriteBehindLoop(state); });
    } catch (const std::system_error&) {
      // No thread to be had: written now, as UnMap would.
      FMapRecords.push_back(r);
      UnMap(r.Block);
      return;
    }
    FLater = std::move(later);
  }
  std::unique_lock<std::mutex> l(FLater->Lock);
  auto full = [&] { return FLater->Bytes > 0 && FLater->Bytes + r.Size > kLaterBytes; };
  while (full() && !FLater->Failed)
    FLater->Done.wait(l);
  if (full()) {
    // The disk refuses and the limit is reached: this block goes unwritten, as UnMap's would.
    std::free(r.Block);
    DropWindow();
    RaiseUnlocked(l, TakeLaterFailure());
  }
  FLater->Queue.push_back({r.Position, r.Size, r.Block});
  FLater->Bytes += r.Size;
  FLater->Wake.notify_one();
  // The window keeps agreeing with the file as it will be.
  const int64_t from = std::max(r.Position, FWindowPos),
                to = std::min(r.Position + r.Size, FWindowPos + FWindowLen);
  if (FWindowLen > 0 && from < to)
    std::memcpy(FWindow.get() + (from - FWindowPos),
                static_cast<const uint8_t*>(r.Block) + (from - r.Position), static_cast<size_t>(to - from));
  if (FLater->Failed) RaiseUnlocked(l, TakeLaterFailure());
}

// The writer thread: the oldest pending block at a time, the lock released while it writes.
void TIEFileBuffer::WriteBehindLoop(TLater* later)
{
  std::unique_lock<std::mutex> l(later->Lock);
  for (;;) {
    later->Wake.wait(l, [&] { return later->Stop || (!later->Queue.empty() && !later->Failed); });
    if (later->Stop) return;
    TLater::TPendingWrite& w = later->Queue.front();
    w.Writing = true;
    const int64_t position = w.Position, size = w.Size;
    const auto* p = static_cast<const uint8_t*>(w.Block);
    l.unlock();
    int error = 0;
    for (int64_t done = 0; done < size;) {
      ssize_t n =
          ::pwrite(FHandle, p + done, static_cast<size_t>(size - done), static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    l.lock();
    // The entry being written stays at the front: nothing else removes it.
    TLater::TPendingWrite& front = later->Queue.front();
    front.Writing = false;
    if (error == 0) {
      std::free(front.Block);
      later->Bytes -= size;
      later->Queue.pop_front();
      ++later->Written;
    } else {
      later->Failed = true;
      later->Error = FormatMsg("Temporary file \"%s\": write of %lld bytes at %lld fell short: %s",
                               FTempFileName.c_str(), static_cast<long long>(size),
                               static_cast<long long>(position), std::strerror(error));
    }
    later->Done.notify_all();
  }
}

std::string TIEFileBuffer::TakeLaterFailure()
{
  std::string message = std::move(FLater->Error);
  FLater->Error.clear();
  FLater->Failed = false;
  FLater->Wake.notify_one();
  return message;
}

void TIEFileBuffer::WaitForRegion(int64_t Position, int64_t Size)
{
  std::unique_lock<std::mutex> l(FLater->Lock);
  for (;;) {
    const bool overlaps =
        std::any_of(FLater->Queue.begin(), FLater->Queue.end(), [&](const TLater::TPendingWrite& w) {
          return w.Position < Position + Size && Position < w.Position + w.Size;
        });
    if (!overlaps) return;
    if (FLater->Failed) RaiseUnlocked(l, TakeLaterFailure());
    FLater->Done.wait(l);
  }
}

void* TIEFileBuffer::TakeBackPending(int64_t Position, int64_t Size, TIEDataAccess Access)
{
  std::lock_guard<std::mutex> g(FLater->Lock);
  auto& queue = FLater->Queue;
  auto first = queue.end();
  int overlapping = 0;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->Position < Position + Size && Position < it->Position + it->Size) {
      ++overlapping;
      first = it;
    }
  }
  // Only a block that alone holds the region, and is not being written, comes back whole; its
  // write is then owed by the new mapping.
  if (overlapping != 1 || first->Writing || first->Position != Position || first->Size != Size)
    return nullptr;
  void* block = first->Block;
  const bool wasFront = first == queue.begin();
  FLater->Bytes -= Size;
  queue.erase(first);
  if (wasFront && FLater->Failed) {
    FLater->Failed = false; // its failure is owed with the block now
    FLater->Error.clear();
  }
  FLater->Done.notify_all();
  FMapRecords.push_back({Position, Size, block, Access, true});
  return block;
}

void TIEFileBuffer::ForgetRegion(int64_t Position, int64_t Size)
{
  if (!FLater) return;
  std::lock_guard<std::mutex> g(FLater->Lock);
  auto& queue = FLater->Queue;
  for (auto it = queue.begin(); it != queue.end();) {
    if (!it->Writing && it->Position >= Position && it->Position + it->Size <= Position + Size) {
      if (it == queue.begin() && FLater->Failed) {
        FLater->Failed = false; // nobody wants what failed
        FLater->Error.clear();
      }
      std::free(it->Block);
      FLater->Bytes -= it->Size;
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  FLater->Done.notify_all();
  FLater->Wake.notify_one();
}

void TIEFileBuffer::Flush()
{
  if (!FLater) return;
  std::unique_lock<std::mutex> l(FLater->Lock);
  while (!FLater->Queue.empty()) {
    if (FLater->Failed) RaiseUnlocked(l, TakeLaterFailure());
    FLater->Done.wait(l);
  }
}

int64_t TIEFileBuffer::LaterWrites() const
{
  if (!FLater) return 0;
  std::lock_guard<std::mutex> g(FLater->Lock);
  return FLater->Written;
}

int64_t TIEFileBuffer::LaterPendingBytes() const
{
  if (!FLater) return 0;
  std::lock_guard<std::mutex> g(FLater->Lock);
  return FLater->Bytes;
}

void TIEFileBuffer::StopWriter()
{
  if (!FLater) return;
  {
    std::lock_guard<std::mutex> g(FLater->Lock);
    FLater->Stop = true;
    // Everything not under way is dropped; the write under way finishes and frees its block.
    auto& queue = FLater->Queue;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->Writing) {
        ++it;
      } else {
        std::free(it->Block);
        it = queue.erase(it);
      }
    }
    FLater->Wake.notify_all();
  }
  FLater->Writer.join();
  for (auto& w : FLater->Queue)
    std::free(w.Block);
  FLater.reset();
}

void TIEFileBuffer::UnMapAll()
{
  if (!IsAllocated()) return;
  // Every block is released even when a write-back fails; the first failure is raised after.
  std::exception_ptr first;
  while (!FMapRecords.empty()) {
    try {
      UnMap(FMapRecords.back().Block);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Copies Size bytes between two descriptors at the same offset, in the kernel where it can
// (copy_file_range shares extents on file systems that can), else through a 1 MiB buffer.
static void CopyRange(int From, int To, int64_t Position, int64_t Size, const std::string& Name)
{
  off_t in = static_cast<off_t>(Position), out = static_cast<off_t>(Position);
  int64_t left = Size;
  while (left > 0) {
    ssize_t n =
        ::copy_file_range(From, &in, To, &out, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
  }
  if (left == 0) return;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    ssize_t n = ::pread(From, buf.data(), chunk, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw EInOutError(
          FormatMsg("Copy of temporary file into \"%s\" fell short while reading", Name.c_str()));
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(To, buf.data() + done, static_cast<size_t>(n - done), out + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        throw EInOutError(FormatMsg("Copy of temporary file into \"%s\" fell short: %s", Name.c_str(),
                                    w < 0 ? std::strerror(errno) : "nothing written"));
      done += w;
    }
    in += n;
    out += n;
    left -= n;
  }
}

void TIEFileBuffer::CopyTo(TIEFileBuffer* Dest, int64_t Position, int64_t Size)
{
  if (!Dest || Dest == this || !IsAllocated() || !Dest->IsAllocated() || Position < 0 || Size <= 0) return;
  UnMapAll();
  Dest->UnMapAll();
  Flush();
  Dest->Flush();
  Dest->DropWindow();
  if (Position == 0 && Size == FileSize()) {
    // Whole file: the destination becomes identical, same size included.
    if (::ftruncate(Dest->FHandle, 0) != 0 || ::ftruncate(Dest->FHandle, static_cast<off_t>(Size)) != 0)
      throw EInOutError(FormatMsg("Temporary file \"%s\": cannot resize for a copy: %s",
                                  Dest->FTempFileName.c_str(), std::strerror(errno)));
  }
  CopyRange(FHandle, Dest->FHandle, Position, Size, Dest->FTempFileName);
}
