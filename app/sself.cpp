// The ELF section reader. The ELF header gives the section header table's offset, entry size
// and count and the index of the section holding the section names; a count of 0 with a table
// present, or a names index of SHN_XINDEX, moves the real value into section 0 (sh_size and
// sh_link), as files with 65280 sections or more do. The structures of <elf.h> give only the
// field offsets: every field is decoded in the file's own byte order.
#include "app/sself.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TSsMemorySource::ReadAt(uint64_t Offset, void* Buffer, size_t Count) const
{
  if (Offset > FSize || Count > FSize - Offset) return false;
  if (Count) std::memcpy(Buffer, FData + Offset, Count);
  return true;
}

TSsFileSource::TSsFileSource(const std::string& FileName)
{
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  FHandle = fd;
  FSize = static_cast<uint64_t>(st.st_size);
}

TSsFileSource::~TSsFileSource()
{
  if (FHandle >= 0) ::close(FHandle);
}

bool TSsFileSource::ReadAt(uint64_t Offset, void* Buffer, size_t Count) const
{
  auto* out = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    if (Offset > static_cast<uint64_t>(INT64_MAX)) return false;
    ssize_t n = ::pread(FHandle, out, Count, static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false; // an error, or the file got shorter under us
    out += n;
    Offset += static_cast<uint64_t>(n);
    Count -= static_cast<size_t>(n);
  }
  return true;
}

namespace {
// The string table with the section names is read whole; real ones are a few kilobytes.
constexpr uint64_t kMaxNameTable = 16 << 20;
// Section headers are read this many bytes' worth at a time (at least one header).
constexpr uint64_t kHeaderChunkBytes = 64 * 1024;

struct TSection
{
  uint32_t Name = 0, Type = 0, Link = 0;
  uint64_t Offset = 0, Size = 0;
};

class TElfReader
{
public:
  explicit TElfReader(const TSsByteSource& Src) : FSrc(Src) {}
  TSsElfResult Find(std::string_view Name, size_t MaxSize, std::vector<uint8_t>& Bytes);

private:
  uint64_t Field(const uint8_t* P, size_t Size) const
  {
    uint64_t v = 0;
    for (size_t i = 0; i < Size; ++i)
      v |= uint64_t(P[FBigEndian ? Size - 1 - i : i]) << (8 * i);
    return v;
  }
  bool ReadHeader();
  TSection Decode(const uint8_t* P) const;
  bool ReadSection(uint64_t Index, TSection& S) const;
  bool InFile(uint64_t Offset, uint64_t Size) const
  {
    return Offset <= FFileSize && Size <= FFileSize - Offset;
  }

  const TSsByteSource& FSrc;
  uint64_t FFileSize = 0;
  bool F64 = false, FBigEndian = false;
  uint64_t FShOff = 0, FShCount = 0, FShEntSize = 0, FNamesIndex = 0;
};

bool TElfReader::ReadHeader()
{
  uint8_t h[sizeof(Elf64_Ehdr)] = {};
  FFileSize = FSrc.Size();
  if (!FSrc.ReadAt(0, h, EI_NIDENT) || std::memcmp(h, ELFMAG, SELFMAG) != 0 || h[EI_VERSION] != EV_CURRENT)
    return false;
  if ((h[EI_CLASS] != ELFCLASS32 && h[EI_CLASS] != ELFCLASS64) ||
      (h[EI_DATA] != ELFDATA2LSB && h[EI_DATA] != ELFDATA2MSB))
    return false;
  F64 = h[EI_CLASS] == ELFCLASS64;
  FBigEndian = h[EI_DATA] == ELFDATA2MSB;
  if (!FSrc.ReadAt(0, h, F64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return false;
#define IE_EHDR_FIELD(f)                                                                                     \
  (F64 ? Field(h + offsetof(Elf64_Ehdr, f), sizeof(Elf64_Ehdr::f))                                           \
       : Field(h + offsetof(Elf32_Ehdr, f), sizeof(Elf32_Ehdr::f)))
  FShOff = IE_EHDR_FIELD(e_shoff);
  FShEntSize = IE_EHDR_FIELD(e_shentsize);
  FShCount = IE_EHDR_FIELD(e_shnum);
  FNamesIndex = IE_EHDR_FIELD(e_shstrndx);
#undef IE_EHDR_FIELD
  return true;
}

TSection TElfReader::Decode(const uint8_t* P) const
{
#define IE_SHDR_FIELD(f)                                                                                     \
  (F64 ? Field(P + offsetof(Elf64_Shdr, f), sizeof(Elf64_Shdr::f))                                           \
       : Field(P + offsetof(Elf32_Shdr, f), sizeof(Elf32_Shdr::f)))
  TSection s;
  s.Name = static_cast<uint32_t>(IE_SHDR_FIELD(sh_name));
  s.Type = static_cast<uint32_t>(IE_SHDR_FIELD(sh_type));
  s.Link = static_cast<uint32_t>(IE_SHDR_FIELD(sh_link));
  s.Offset = IE_SHDR_FIELD(sh_offset);
  s.Size = IE_SHDR_FIELD(sh_size);
#undef IE_SHDR_FIELD
  return s;
}

// One header by index; the caller has checked the table against the file.
bool TElfReader::ReadSection(uint64_t Index, TSection& S) const
{
  uint8_t b[sizeof(Elf64_Shdr)];
  size_t n = F64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (!FSrc.ReadAt(FShOff + Index * FShEntSize, b, n)) return false;
  S = Decode(b);
  return true;
}

TSsElfResult TElfReader::Find(std::string_view Name, size_t MaxSize, std::vector<uint8_t>& Bytes)
{
  if (!ReadHeader()) return erDamaged;
  if (FShOff == 0) return erNoSection; // no section table at all
  size_t entry = F64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (FShEntSize < entry || !InFile(FShOff, FShEntSize)) return erDamaged;
  // Counts too large for the header live in section 0.
  if (FShCount == 0 || FNamesIndex == SHN_XINDEX) {
    TSection zero;
    if (!ReadSection(0, zero)) return erDamaged;
    if (FShCount == 0) FShCount = zero.Size;
    if (FNamesIndex == SHN_XINDEX) FNamesIndex = zero.Link;
  }
  if (FShCount == 0 || FShCount > (FFileSize - FShOff) / FShEntSize)
    return FShCount == 0 ? erNoSection : erDamaged;
  if (FNamesIndex == SHN_UNDEF) return erNoSection; // sections without names cannot be told apart
  TSection names;
  if (FNamesIndex >= FShCount || !ReadSection(FNamesIndex, names) || names.Type == SHT_NOBITS ||
      names.Size > kMaxNameTable || !InFile(names.Offset, names.Size))
    return erDamaged;
  std::vector<uint8_t> table(names.Size);
  if (!FSrc.ReadAt(names.Offset, table.data(), table.size())) return erDamaged;

  const uint64_t perChunk = std::max<uint64_t>(1, kHeaderChunkBytes / FShEntSize);
  std::vector<uint8_t> chunk(perChunk * FShEntSize);
  for (uint64_t first = 0; first < FShCount; first += perChunk) {
    uint64_t count = std::min(perChunk, FShCount - first);
    if (!FSrc.ReadAt(FShOff + first * FShEntSize, chunk.data(), count * FShEntSize)) return erDamaged;
    for (uint64_t i = 0; i < count; ++i) {
      TSection s = Decode(chunk.data() + i * FShEntSize);
      if (s.Type == SHT_NULL) continue;
      if (s.Name >= table.size()) return erDamaged;
      // A match needs the name and its terminating zero inside the table.
      if (Name.size() >= table.size() - s.Name ||
          std::memcmp(&table[s.Name], Name.data(), Name.size()) != 0 || table[s.Name + Name.size()] != 0)
        continue;
      if (s.Type == SHT_NOBITS || s.Size > MaxSize || !InFile(s.Offset, s.Size)) return erDamaged;
      Bytes.resize(s.Size);
      return FSrc.ReadAt(s.Offset, Bytes.data(), Bytes.size()) ? erFound : erDamaged;
    }
  }
  return erNoSection;
}
} // namespace

TSsElfResult SsReadElfSection(const TSsByteSource& Source, std::string_view Name, size_t MaxSize,
                              std::vector<uint8_t>& Bytes)
{
  Bytes.clear();
  TElfReader r(Source);
  TSsElfResult res = r.Find(Name, MaxSize, Bytes);
  if (res != erFound) Bytes.clear();
  return res;
}
