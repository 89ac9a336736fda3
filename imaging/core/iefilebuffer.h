// TIEFileBuffer: pixels of a large image (or of a whole image list) kept in a temporary file.
// Regions are "mapped" by copying them into heap blocks that the caller reads and writes like
// memory; releasing a block written to copies it back. Offsets are 64-bit throughout. A short
// read or write (a full disk, a lost file) raises EInOutError instead of corrupting pixels
// silently. Live temporary files are listed process-wide and removed at normal exit.
//
// A block may also be released for writing later (UnMapLater): a writer thread of the buffer
// writes it while its owner goes on. Until it is written the block serves every read of its
// region, writes to the region keep their order, and a region whose contents are no longer
// wanted drops its pending writes. Only the writer thread runs beside the owner's; the buffer
// is otherwise used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"

class TIEFileBuffer : public TObject
{
public:
  TIEFileBuffer();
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
  // As UnMap, but the write is left to the buffer's writer thread and the call returns at once.
  // At most kLaterBytes wait to be written (any one block is taken): past that the call waits
  // for the writer. Raises EInOutError when a write-back left for later has failed since the
  // last call (it stays pending, served from memory, and is tried again); when that happens
  // with the limit reached, the block is freed unwritten instead, as UnMap frees it.
  void UnMapLater(void* Block);
  // The region's contents are no longer wanted (a deleted image): writes left for later that
  // lie wholly inside it are dropped, a write under way finishes.
  void ForgetRegion(int64_t Position, int64_t Size);
  // Waits until every write left for later is in the file; raises EInOutError when one failed.
  void Flush();
  // Writes made on the owner's thread (UnMap, WriteAt) and by the writer thread, counted since
  // the file was made: what a caller's thread spends on the disk.
  int64_t OwnerWrites() const { return FOwnerWrites; }
  // Reads of the file made on the owner's thread (maps and reads that memory did not serve).
  int64_t OwnerReads() const { return FOwnerReads; }
  int64_t LaterWrites() const;
  int64_t LaterPendingBytes() const;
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
    // Taken back from the writer before it was written: written at release whatever the access.
    bool Dirty = false;
  };
  // The writer thread, its queue of pending writes and its lock (in the source file).
  struct TLater;
  static constexpr int64_t kLaterBytes = int64_t(256) << 20;
  void DropMaps();
  void ReadDirect(int64_t Position, void* Buffer, int64_t Size);
  int64_t ReadFileRegion(int64_t Position, void* Buffer, int64_t Size);
  void WriteBehindLoop(TLater* State);
  void StopWriter();
  void WaitForRegion(int64_t Position, int64_t Size);
  // The failure of a write left for later, heard: the writer tries again. Under the writer's lock.
  std::string TakeLaterFailure();
  void* TakeBackPending(int64_t Position, int64_t Size, TIEDataAccess Access);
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
  int64_t FOwnerWrites = 0;
  int64_t FOwnerReads = 0;
  std::unique_ptr<TLater> FLater; // made by the first UnMapLater
};
