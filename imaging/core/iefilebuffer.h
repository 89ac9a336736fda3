// TIEFileBuffer: pixels of a large image (or of a whole image list) kept in a temporary file.
// Regions are "mapped" by copying them into heap blocks that the caller reads and writes like
// memory; releasing a block written to copies it back. Offsets are 64-bit throughout. A short
// read or write (a full disk, a lost file) raises EInOutError instead of corrupting pixels
// silently. Live temporary files are listed process-wide and removed at normal exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"

class TIEFileBuffer : public TObject
{
public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer() override;
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Creates a new file "<folder><Prefix>-XXXXXXXX.tmp" (folder: DefTEMPPATH, else the system's)
  // exclusively and gives it Size bytes of disk. False, with nothing left behind, when the
  // folder, the name or the disk refuses. The caller deallocates before allocating again.
  bool AllocateFile(int64_t Size, const std::string& Prefix);
  // Sets the file size, keeping the contents up to the smaller size.
  void ReAllocateFile(int64_t Size);
  bool IsAllocated() const { return FHandle >= 0; }
  // Drops every mapping (no write-back: the file goes), closes and deletes the file. True when
  // the deletion succeeded; false when nothing was allocated.
  bool DeAllocate();

  // A heap copy of Size bytes at Position, read from the file when Access has iedRead
  // (otherwise its contents are undefined). Several regions, also overlapping ones, may be
  // mapped at once; each is an independent copy.
  void* Map(int64_t Position, int64_t Size, TIEDataAccess Access);
  // Takes Block (Size bytes from malloc, filled by the caller) as the mapping of Size bytes at
  // Position, as Map would have given it: the copy into a fresh block, and its page faults, are
  // left to whichever thread filled it.
  void* Adopt(int64_t Position, int64_t Size, void* Block, TIEDataAccess Access);
  // Writes the block back when it was mapped with iedWrite, then frees it. Raises EListError
  // for a block that is not mapped, EInOutError when the write falls short (the block is freed
  // either way).
  void UnMap(void* Block);
  // Frees a mapped block without writing it back: its region's contents are no longer wanted.
  void Forget(void* Block);
  // Releases every mapping, last first, as UnMap does.
  void UnMapAll();
  int IndexOf(void* Block) const;

  // Copies Size bytes at Position to the same position of Dest's file; a copy of the whole file
  // makes Dest's file identical. Nothing unless both are allocated. Copies run in the kernel.
  void CopyTo(TIEFileBuffer* Dest, int64_t Position, int64_t Size);

  // Direct reads and writes of a region into the caller's memory; raise EInOutError when short.
  // Reads that follow each other (forward or backward) go through a read-ahead window of 1 MiB;
  // every write updates the window, so reads always see the file. Writes are never deferred: a
  // short write raises at the call that wrote.
  void ReadAt(int64_t Position, void* Buffer, int64_t Size);
  void WriteAt(int64_t Position, const void* Buffer, int64_t Size);

  const std::string& FileName() const { return FTempFileName; }
  // Current size of the file, -1 when unallocated.
  int64_t FileSize() const;

private:
  struct TMapRecord
  {
    int64_t Position;
    int64_t Size;
    void* Block;
    TIEDataAccess Access;
  };
  void DropMaps();
  void ReadDirect(int64_t Position, void* Buffer, int64_t Size);
  bool FillWindow(int64_t Start);
  void DropWindow();

  static constexpr int64_t kWindowSize = 1 << 20;
  int FHandle = -1;
  // The read-ahead window: FWindowLen bytes of the file from FWindowPos (none when 0).
  // Left uninitialised: a small file's window touches only the pages its bytes land in.
  std::unique_ptr<uint8_t[]> FWindow;
  int64_t FWindowPos = 0;
  int64_t FWindowLen = 0;
  // The last read, to tell sequential reads from scattered ones.
  int64_t FLastReadPos = -1;
  int64_t FLastReadEnd = -1;
  std::string FTempFileName;
  std::vector<TMapRecord> FMapRecords;
};
