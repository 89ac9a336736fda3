// The stream family: an abstract TStream with 64-bit positions, a POSIX file stream and a
// memory stream. Reads and writes return the count actually moved; ReadBuffer and
// WriteBuffer raise when the count falls short.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

enum TSeekOrigin : uint16_t
{
  soBeginning = 0,
  soCurrent = 1,
  soEnd = 2
};
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

// Where a seek by Offset from Base lands: a sum past the int64 range stops at its end (an
// offset from a file may be anything, and a wrapped sum would land somewhere readable).
inline int64_t StreamSeekTarget(int64_t Base, int64_t Offset)
{
  int64_t to = 0;
  return __builtin_add_overflow(Base, Offset, &to) ? (Offset < 0 ? INT64_MIN : INT64_MAX) : to;
}

class TStream : public TObject
{
public:
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);
  // Bytes from the position to the end, never negative.
  int64_t Remaining();

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies the whole of Source from its start.
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

// Open modes (the low nibble) and the creation modes.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;    // create or truncate, read and write
constexpr uint16_t fmCreateNew = 0xFE00; // create, failing when the name exists (O_EXCL)

class THandleStream : public TStream
{
public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  void SetSize(int64_t NewSize) override;
  int Handle() const { return FHandle; }

protected:
  int FHandle = -1;
};

class TFileStream : public THandleStream
{
public:
  // Raises EFCreateError or EFOpenError with the file name and the system's reason.
  TFileStream(const std::string& AFileName, uint16_t Mode);
  // Takes over an open descriptor, which the destructor closes.
  TFileStream(int AHandle, const std::string& AFileName);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

protected:
  std::string FFileName;
};

// A new empty file in Target's folder under an unpredictable name (".<name>.XXXXXX"), created
// exclusively and close-on-exec (O_CREAT | O_EXCL | O_CLOEXEC), so nothing planted there (a
// file, a symbolic link) is ever opened and no program this one starts inherits it. It has the
// permissions of Target when Target exists, else 0666 less the umask, as a new file would.
// Raises EFCreateError.
std::unique_ptr<TFileStream> CreateFileBeside(const std::string& Target);

// The one way a file is written in place of another (settings, pictures, containers, every
// saver): no moment in which Target is half written. The bytes go to a file made by
// CreateFileBeside, which Commit flushes to disk and renames over Target. Destroyed without
// Commit (a write failed, the writer raised), the stream removes its file and Target stays as it
// was. A symbolic link at Target is followed (the link is kept, the file it names is replaced;
// a link that names nothing is replaced itself); a Target that is not a regular file (a device,
// a pipe) is opened and written directly.
class TReplacingFileStream : public TFileStream
{
public:
  explicit TReplacingFileStream(const std::string& ATarget);
  ~TReplacingFileStream() override;
  // Flushes the bytes to disk, closes the file and renames it over Target; raises EFCreateError
  // (the new file removed, Target untouched) when any of that fails. Writes after it fail.
  void Commit();
  const std::string& Target() const { return FTarget; }

private:
  std::string FTarget;
  bool FDirect = false;
  bool FCommitted = false;
};

class TCustomMemoryStream : public TStream
{
public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int64_t Size() override { return FSize; }
  void* Memory() const { return FMemory; }
  void SaveToStream(TStream* Stream);
  void SaveToFile(const std::string& FileName);

protected:
  void SetPointer(void* Ptr, int64_t ASize);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A read-only stream over a caller's block.
class TReadOnlyMemoryStream : public TCustomMemoryStream
{
public:
  TReadOnlyMemoryStream(const void* Data, int64_t ASize);
  int64_t Write(const void* Buffer, int64_t Count) override;
};

class TMemoryStream : public TCustomMemoryStream
{
public:
  ~TMemoryStream() override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  void Clear();
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
  int64_t Capacity() const { return FCapacity; }
  // Sets the room to Capacity bytes, never below the size: a writer that knows roughly how much
  // it will write reserves it once instead of growing (and copying) step by step, and
  // Reserve(0) gives back what it did not use. Untouched room costs address space only.
  void Reserve(int64_t Capacity);

private:
  void SetCapacity(int64_t NewCapacity);
  int64_t FCapacity = 0;
};

// A memory stream whose contents are a std::string.
class TStringStream : public TMemoryStream
{
public:
  TStringStream() = default;
  explicit TStringStream(const std::string& S);
  std::string DataString();
};
