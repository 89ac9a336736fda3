/*
 * Moves bytes between callers and either POSIX descriptors or blocks of memory, behind one read,
 * write and seek interface. The base class builds sizes, exact transfers and copying on those
 * three calls, turning a short count into an exception. Descriptor streams leave their position to
 * the kernel, while memory streams keep it in a field beside the block and its size. Saving a
 * memory stream to a file goes through the replacing stream, where the target changes only once
 * Commit has succeeded, unless it is written directly.
 */
#include "platform/rtl/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- TStream ----------------------------------------------------------------------------------

int64_t TStream::Size()
{
  // The size is found by seeking to the end, so the old position is noted first and put back
  // afterwards.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {}

int64_t TStream::Remaining()
{
  return std::max<int64_t>(0, Size() - Position());
}

void TStream::ReadBuffer(void* Buffer, int64_t Count)
{
  // A zero count never reaches Read. When this raises, the bytes that did arrive are already
  // consumed from the stream.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count)
{
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  constexpr int64_t kChunk = 1 << 20;
  // The buffer is no larger than the copy needs: 2.5 MiB goes through a 1 MiB buffer in rounds of
  // 1, 1 and 0.5 MiB.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(Count, kChunk)));
  int64_t left = Count;
  while (left > 0) {
    int64_t n = std::min(left, kChunk);
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

// ---- THandleStream / TFileStream ------------------------------------------------------------

int64_t THandleStream::Read(void* Buffer, int64_t Count)
{
  if (Count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  // One read may return less than asked, as pipes do, so it repeats until Count is met. A signal's
  // interruption is retried; end of file or an error ends the loop with the count so far.
  while (done < Count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count)
{
  if (Count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t Offset, uint16_t Origin)
{
  int whence = Origin == soCurrent ? SEEK_CUR : Origin == soEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize)
{
  int64_t pos = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError(FormatMsg("Cannot set the stream size to %lld: %s", static_cast<long long>(NewSize),
                                std::strerror(errno)));
  // ftruncate leaves the file offset alone. With the position at 100 and a new size of 40, the
  // position is pulled back to 40, so the next write leaves no gap.
  if (pos > NewSize) Seek(NewSize, soBeginning);
}

TFileStream::TFileStream(const std::string& AFileName, uint16_t Mode)
    : THandleStream(-1), FFileName(AFileName)
{
  // The creation modes are compared whole and first, since their low two bits are 0 and would read
  // as fmOpenRead below.
  if (Mode == fmCreate || Mode == fmCreateNew) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (Mode == fmCreateNew ? O_EXCL : O_TRUNC);
    FHandle = ::open(AFileName.c_str(), flags, 0666);
    if (FHandle < 0)
      throw EFCreateError(
          FormatMsg("Cannot create file \"%s\". %s", AFileName.c_str(), std::strerror(errno)));
    return;
  }
  int acc = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  FHandle = ::open(AFileName.c_str(), acc | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError(FormatMsg("Cannot open file \"%s\". %s", AFileName.c_str(), std::strerror(errno)));
  struct stat st;
  // Opening a directory read-only succeeds on POSIX, hence the check. The descriptor is closed by
  // hand because a constructor that throws never runs its own destructor.
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(FormatMsg("Cannot open file \"%s\". Is a directory", AFileName.c_str()));
  }
}

TFileStream::TFileStream(int AHandle, const std::string& AFileName)
    : THandleStream(AHandle), FFileName(AFileName)
{
}

TFileStream::~TFileStream()
{
  // A handle of -1 means nothing is left to close, which the replacing stream relies on after
  // closing its own.
  if (FHandle >= 0) ::close(FHandle);
}

// ---- files written beside their target --------------------------------------------------------

namespace {
// Keeps the trailing slash: "a/b.txt" gives "a/", and a bare "b.txt" gives an empty string,
// meaning the current folder.
std::string FolderOf(const std::string& Path)
{
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}
} // namespace

// Creates the file for CreateFileBeside; returns its descriptor and sets Name.
static int CreateBeside(const std::string& Target, std::string& Name)
{
  // The new file shares the target's folder because rename cannot cross file systems.
  std::string folder = FolderOf(Target);
  // A hidden name that stays within the 255 bytes a name may have.
  Name = folder + "." + Target.substr(folder.size(), 200) + ".XXXXXX";
  // mkostemp overwrites the X's inside Name, so the caller receives the name really created.
  int fd = ::mkostemp(Name.data(), O_CLOEXEC);
  if (fd < 0)
    throw EFCreateError(
        FormatMsg("Cannot create a file beside \"%s\". %s", Target.c_str(), std::strerror(errno)));
  struct stat st;
  // mkostemp creates the file with mode 0600, so the mode is set explicitly; with a umask of 022
  // and no target it becomes 0644.
  bool exists = ::stat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  ::fchmod(fd, exists ? (st.st_mode & 0777) : (0666 & ~ProcessUmask()));
  return fd;
}

std::unique_ptr<TFileStream> CreateFileBeside(const std::string& Target)
{
  std::string name;
  int fd = CreateBeside(Target, name);
  return std::make_unique<TFileStream>(fd, name);
}

TReplacingFileStream::TReplacingFileStream(const std::string& ATarget)
    : TFileStream(-1, std::string()), FTarget(ATarget)
{
  struct stat st;
  if (::stat(ATarget.c_str(), &st) == 0) {
    // Renaming over a device or pipe would replace the node itself, so its bytes are written
    // straight to it.
    if (!S_ISREG(st.st_mode)) {
      FHandle = ::open(ATarget.c_str(), O_WRONLY | O_CLOEXEC);
      if (FHandle < 0)
        throw EFCreateError(
            FormatMsg("Cannot create file \"%s\". %s", ATarget.c_str(), std::strerror(errno)));
      FFileName = ATarget;
      FDirect = true;
      return;
    }
    // Resolving links first makes the rename replace the file a link names and not the link.
    // realpath allocates the result, so it is freed here.
    if (char* resolved = ::realpath(ATarget.c_str(), nullptr)) {
      FTarget = resolved;
      std::free(resolved);
    }
  }
  FHandle = CreateBeside(FTarget, FFileName);
}

TReplacingFileStream::~TReplacingFileStream()
{
  if (!FCommitted && !FDirect) {
    ::close(FHandle);
    // Stops the base destructor from closing the same descriptor number a second time.
    FHandle = -1;
    ::unlink(FFileName.c_str());
  }
}

void TReplacingFileStream::Commit()
{
  if (FCommitted) return;
  // Set before any step can fail, so the destructor leaves cleanup to this method, and a second
  // call returns at once.
  FCommitted = true;
  int fd = FHandle;
  FHandle = -1;
  // The bytes reach the disk before the name does, so a crash leaves the old file or the new one
  // (a rename is journaled apart from the data: without the flush a crash just after it can
  // leave the name on an empty file). Every writer that comes here flushed before it had this
  // one way, settings and containers included, and each keeps that.
  bool ok = FDirect || ::fsync(fd) == 0;
  // The reason is saved now because the close and unlink that follow may overwrite errno.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (FDirect && ok) return;
  if (ok && ::rename(FFileName.c_str(), FTarget.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (!FDirect) ::unlink(FFileName.c_str());
    throw EFCreateError(FormatMsg("Cannot replace \"%s\". %s", FTarget.c_str(), std::strerror(err)));
  }
}

// ---- memory streams ---------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t ASize)
{
  FMemory = static_cast<uint8_t*>(Ptr);
  FSize = ASize;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count)
{
  // Seek does not clamp, so the position may lie before the block or past its end; both read as 0
  // bytes.
  if (Count <= 0 || FPosition >= FSize || FPosition < 0) return 0;
  int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, uint16_t Origin)
{
  switch (Origin) {
  case soBeginning:
    FPosition = Offset;
    break;
  case soCurrent:
    FPosition = StreamSeekTarget(FPosition, Offset);
    break;
  case soEnd:
    // Offsets from the end are normally negative: size 100 with offset -4 lands on 96.
    FPosition = StreamSeekTarget(FSize, Offset);
    break;
  default:
    break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream)
{
  // Writes the whole block whatever the current position, and leaves that position unchanged.
  if (FSize > 0) Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName)
{
  TReplacingFileStream f(FileName);
  // If this raises, f is destroyed uncommitted.
  SaveToStream(&f);
  f.Commit();
}

TReadOnlyMemoryStream::TReadOnlyMemoryStream(const void* Data, int64_t ASize)
{
  // The block is borrowed, so it must outlive the stream. Dropping const is tolerable because
  // Write below stores nothing.
  SetPointer(const_cast<void*>(Data), ASize);
}

int64_t TReadOnlyMemoryStream::Write(const void*, int64_t)
{
  return 0;
}

TMemoryStream::~TMemoryStream()
{
  std::free(FMemory);
}

void TMemoryStream::SetCapacity(int64_t NewCapacity)
{
  if (NewCapacity == FCapacity) return;
  if (NewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  auto* p = static_cast<uint8_t*>(std::realloc(FMemory, static_cast<size_t>(NewCapacity)));
  // A failed realloc leaves the old block valid, so FMemory is replaced only after this check.
  if (!p)
    throw EOutOfMemory(FormatMsg("Out of memory while growing a memory stream to %lld bytes",
                                 static_cast<long long>(NewCapacity)));
  FMemory = p;
  FCapacity = NewCapacity;
}

void TMemoryStream::Reserve(int64_t Capacity)
{
  SetCapacity(std::max(Capacity, FSize));
}

void TMemoryStream::SetSize(int64_t NewSize)
{
  if (NewSize < 0) throw EStreamError("Memory stream size cannot be negative");
  int64_t old = FSize;
  if (NewSize > FCapacity) SetCapacity(NewSize);
  FSize = NewSize;
  // Growth is zero-filled, while shrinking keeps the capacity.
  if (NewSize > old) std::memset(FMemory + old, 0, static_cast<size_t>(NewSize - old));
  if (FPosition > NewSize) FPosition = NewSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = 0;
  if (__builtin_add_overflow(FPosition, Count, &end))
    throw EOutOfMemory(FormatMsg("Out of memory while growing a memory stream past %lld bytes",
                                 static_cast<long long>(FPosition)));
  // Grows by half plus 8192 to keep reallocations few: a first small write gives 8192 bytes, the
  // next growth 20480, unless the write needs more.
  if (end > FCapacity) SetCapacity(std::max(end, FCapacity + FCapacity / 2 + 8192));
  if (end > FSize) {
    // Zeroes the gap left by seeking past the end: with size 10 and position 15, writing 3 bytes
    // clears 10 to 14 and makes the size 18.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

void TMemoryStream::Clear()
{
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
  // Loads from the source's start wherever it stood, replacing the present contents.
  Stream->SetPosition(0);
  int64_t n = Stream->Size();
  SetSize(n);
  if (n > 0) Stream->ReadBuffer(FMemory, n);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

TStringStream::TStringStream(const std::string& S)
{
  WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
  // Rewinds so that the first read returns the string's start.
  SetPosition(0);
}

std::string TStringStream::DataString()
{
  // Built from pointer and length, so zero bytes inside the contents are kept.
  return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
}
