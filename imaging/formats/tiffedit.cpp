// TIFF page editing without decoding: deleting pages, extracting one, inserting the pages of
// another TIFF. Directories are copied entry by entry with the data they point to, every offset
// rewritten: strips and tiles, out-of-line values, the old-style JPEG stream, and the
// sub-directories that tags point to (EXIF, GPS, interoperability, SubIFDs), which are copied
// whole. Pages of the other byte order are converted value by value; a page whose samples are
// wider than a byte (their order lies in the pixel data) cannot be converted and stops the edit.
// The output stays within a small multiple of the input: a block that several strips or pages
// share is copied once, a strip's bytes end where the next strip begins, each sub-directory is
// copied once however often it is listed and one that lists itself or a directory above it is
// not followed; an edit that would still write more than twice its source, or offsets past
// 32 bits, is refused.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "imaging/core/tiffdir.h"
#include "imaging/formats/tiff.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

struct TEditFail
{
};

bool IsDirectoryPointer(uint16_t Tag)
{
  return Tag == 34665 || Tag == 34853 || Tag == 40965 || Tag == 330;
}

// Copies directories from S into D (written from D's start position Base on).
class TCopier
{
public:
  TCopier(TStream* S, bool SIntel, TStream* D, bool DIntel, int64_t DBase, int64_t Budget = -1)
      : FS(S), FSIntel(SIntel), FD(D), FDIntel(DIntel), FBase(DBase), FSize(S->Size()),
        FBudget(Budget >= 0 ? Budget : 2 * FSize + 65536)
  {
  }
  int64_t Budget() const { return FBudget; }
  // Copies one sub-directory and what it points to; returns its position in D.
  int64_t CopySubDirectory(int64_t Offset) { return CopyDirectory(Offset, false, 1); }

  // Copies the directory at Offset; its position is written into the 4 bytes at LinkAt (a D
  // position); returns where its own next-offset link lies. MarkPage sets NewSubfileType bit 1.
  int64_t CopyPage(int64_t Offset, int64_t LinkAt, bool MarkPage)
  {
    const int64_t dir = CopyDirectory(Offset, MarkPage, 0);
    WriteLink(LinkAt, dir);
    return FNextLink;
  }
  void WriteLink(int64_t LinkAt, int64_t Target)
  {
    uint8_t b[4];
    IEPut32(b, Target == 0 ? 0 : Rel(Target), FDIntel);
    const int64_t end = FD->Position();
    FD->SetPosition(LinkAt);
    FD->WriteBuffer(b, 4);
    FD->SetPosition(end);
  }

private:
  struct TEntry
  {
    uint16_t Tag, Type;
    uint32_t Count;
    uint8_t Value[4]; // in S's order
  };

  uint16_t G16(const uint8_t* p) const { return IEGet16(p, FSIntel); }
  uint32_t G32(const uint8_t* p) const { return IEGet32(p, FSIntel); }

  std::vector<uint8_t> ReadS(int64_t At, int64_t Count)
  {
    if (At < 0 || Count < 0 || Count > FSize - At) return {};
    std::vector<uint8_t> b(static_cast<size_t>(Count));
    FS->SetPosition(At);
    FS->ReadBuffer(b.data(), Count);
    return b;
  }
  // Values of a block in D's order.
  void Convert(std::vector<uint8_t>& B, int Type) const
  {
    if (FSIntel == FDIntel) return;
    const int size = IETagTypeSize(Type);
    const int unit = Type == 5 || Type == 10 ? 4 : size; // a rational is two LONGs
    if (unit < 2) return;
    for (size_t i = 0; i + size_t(unit) <= B.size(); i += size_t(unit))
      std::reverse(B.begin() + long(i), B.begin() + long(i + unit));
  }
  int64_t Align()
  {
    if (FD->Position() & 1) FD->WriteBuffer("", 1);
    return FD->Position();
  }
  // Every byte written from this source is counted: more than the budget means blocks that
  // overlap in the source, which only a hostile file has.
  void Spend(int64_t Bytes)
  {
    FBudget -= Bytes;
    if (FBudget < 0) throw TEditFail{};
  }
  uint32_t Rel(int64_t At) const
  {
    if (At - FBase < 0 || At - FBase > int64_t(UINT32_MAX)) throw TEditFail{};
    return uint32_t(At - FBase);
  }
  void CopyBytes(int64_t From, int64_t Count)
  {
    Spend(Count);
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(Count, 1 << 20)));
    FS->SetPosition(From);
    while (Count > 0) {
      const int64_t k = std::min<int64_t>(Count, int64_t(buf.size()));
      const int64_t got = FS->Read(buf.data(), k);
      if (got <= 0) break;
      FD->WriteBuffer(buf.data(), got);
      Count -= got;
    }
  }
  // An array of SHORT or LONG values of an entry.
  std::vector<int64_t> Values(const TEntry& E)
  {
    std::vector<int64_t> v;
    const int size = E.Type == 3 ? 2 : E.Type == 4 ? 4 : 0;
    if (size == 0) return v;
    std::vector<uint8_t> raw;
    if (int64_t(E.Count) * size <= 4) {
      raw.assign(E.Value, E.Value + 4);
    } else {
      raw = ReadS(G32(E.Value), int64_t(E.Count) * size);
    }
    for (size_t i = 0; i + size_t(size) <= raw.size() && v.size() < E.Count; i += size_t(size))
      v.push_back(size == 2 ? G16(&raw[i]) : G32(&raw[i]));
    return v;
  }
  // Puts LONG values (D positions made relative) into an entry: inside when one, else after.
  void PutLongs(const std::vector<int64_t>& Positions, uint8_t* Out)
  {
    IEPut16(Out + 2, 4, FDIntel);
    IEPut32(Out + 4, uint32_t(Positions.size()), FDIntel);
    if (Positions.size() == 1) {
      IEPut32(Out + 8, Rel(Positions[0]), FDIntel);
      return;
    }
    std::vector<uint8_t> b(Positions.size() * 4);
    for (size_t i = 0; i < Positions.size(); i++)
      IEPut32(&b[i * 4], Rel(Positions[i]), FDIntel);
    Spend(int64_t(b.size()));
    const int64_t at = Align();
    FD->WriteBuffer(b.data(), int64_t(b.size()));
    IEPut32(Out + 8, Rel(at), FDIntel);
  }

  int64_t CopyDirectory(int64_t Offset, bool MarkPage, int Depth)
  {
    // The directories being copied, for the sub-directory pointers that come back to one.
    struct TOpen
    {
      std::unordered_set<int64_t>& Set;
      int64_t At;
      ~TOpen() { Set.erase(At); }
    } open{FOpen, Offset};
    FOpen.insert(Offset);
    uint8_t c[2];
    FS->SetPosition(Offset);
    FS->ReadBuffer(c, 2);
    const int n = G16(c);
    if (2 + int64_t(n) * 12 > FSize - Offset) throw TEditFail{};
    std::vector<uint8_t> raw = ReadS(Offset + 2, int64_t(n) * 12);
    std::vector<TEntry> entries;
    for (int i = 0; i < n; i++) {
      const uint8_t* p = &raw[size_t(i) * 12];
      TEntry e{G16(p), G16(p + 2), G32(p + 4), {}};
      std::memcpy(e.Value, p + 8, 4);
      entries.push_back(e);
    }
    auto find = [&](uint16_t tag) -> TEntry* {
      for (auto& e : entries)
        if (e.Tag == tag) return &e;
      return nullptr;
    };
    // Pixel data wider than a byte keeps the byte order of its file.
    if (FSIntel != FDIntel) {
      const TEntry* bits = find(258);
      const TEntry* comp = find(259);
      const int compression = comp ? int(Values(*comp).empty() ? 1 : Values(*comp)[0]) : 1;
      if (bits && compression != 6 && compression != 7)
        for (int64_t b : Values(*bits))
          if (b > 8) throw TEditFail{};
    }
    if (MarkPage && !find(254)) {
      TEntry e{254, 4, 1, {}};
      IEPut32(e.Value, 0, FSIntel);
      entries.push_back(e);
      std::sort(entries.begin(), entries.end(),
                [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    }
    std::vector<uint8_t> out(entries.size() * 12);
    std::vector<bool> keep(entries.size(), true);
    for (size_t i = 0; i < entries.size(); i++) {
      TEntry& e = entries[i];
      uint8_t* o = &out[i * 12];
      IEPut16(o, e.Tag, FDIntel);
      IEPut16(o + 2, e.Type, FDIntel);
      IEPut32(o + 4, e.Count, FDIntel);
      const int64_t bytes = int64_t(e.Count) * IETagTypeSize(e.Type);
      if (e.Tag == 273 || e.Tag == 324) {
        // Strips or tiles: the data, then their new offsets.
        const TEntry* countsTag = find(e.Tag == 273 ? 279 : 325);
        const std::vector<int64_t> offsets = Values(e);
        const std::vector<int64_t> counts = countsTag ? Values(*countsTag) : std::vector<int64_t>();
        std::vector<int64_t> starts = offsets;
        std::sort(starts.begin(), starts.end());
        std::vector<int64_t> moved;
        for (size_t k = 0; k < offsets.size(); k++) {
          int64_t count = k < counts.size() ? counts[k] : FSize - offsets[k];
          count = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, FSize - offsets[k]));
          const auto next = std::upper_bound(starts.begin(), starts.end(), offsets[k]);
          if (next != starts.end()) count = std::min(count, *next - offsets[k]);
          const auto copied = FChunks.find({offsets[k], count});
          if (copied != FChunks.end()) {
            moved.push_back(copied->second);
            continue;
          }
          moved.push_back(FD->Position());
          FChunks[{offsets[k], count}] = FD->Position();
          CopyBytes(offsets[k], count);
        }
        if (moved.empty()) {
          keep[i] = false;
          continue;
        }
        PutLongs(moved, o);
        continue;
      }
      if (e.Tag == 513) {
        // The old-style JPEG stream, its length in tag 514.
        const TEntry* len = find(514);
        const std::vector<int64_t> at = Values(e);
        const int64_t count = len && !Values(*len).empty() ? Values(*len)[0] : 0;
        if (at.empty() || at[0] <= 0 || count <= 0 || count > FSize - at[0]) {
          keep[i] = false;
          continue;
        }
        const int64_t p = Align();
        CopyBytes(at[0], count);
        PutLongs({p}, o);
        continue;
      }
      if (IsDirectoryPointer(e.Tag) && (e.Type == 4 || e.Type == 13)) {
        std::vector<int64_t> dirs;
        std::vector<uint8_t> bytes4;
        if (e.Count == 1) {
          bytes4.assign(e.Value, e.Value + 4);
        } else {
          bytes4 = ReadS(G32(e.Value), int64_t(e.Count) * 4);
        }
        // A sub-directory that cannot be copied (damaged, or nested too deep to be real) is
        // left out with its pointer.
        for (size_t k = 0; k + 4 <= bytes4.size() && Depth < 3; k += 4) {
          const int64_t sub = G32(&bytes4[k]);
          if (sub < 8 || sub >= FSize || FOpen.count(sub)) continue;
          if (const auto done = FDirs.find(sub); done != FDirs.end()) {
            dirs.push_back(done->second);
            continue;
          }
          try {
            dirs.push_back(CopyDirectory(sub, false, Depth + 1));
            FDirs[sub] = dirs.back();
          } catch (const TEditFail&) {
            if (FBudget < 0) throw; // the edit as a whole is too large, not just this directory
          } catch (const EReadError&) {
          }
        }
        if (dirs.empty()) {
          keep[i] = false;
          continue;
        }
        PutLongs(dirs, o);
        continue;
      }
      if (e.Tag == 254 && MarkPage) {
        // A page of a multi-page image.
        std::vector<int64_t> v = Values(e);
        IEPut16(o + 2, 4, FDIntel);
        IEPut32(o + 4, 1, FDIntel);
        IEPut32(o + 8, uint32_t((v.empty() ? 0 : v[0]) | 2), FDIntel);
        continue;
      }
      if (bytes <= 4) {
        std::vector<uint8_t> v(e.Value, e.Value + 4);
        v.resize(size_t(std::max<int64_t>(bytes, 0)));
        Convert(v, e.Type);
        v.resize(4, 0);
        std::memcpy(o + 8, v.data(), 4);
        continue;
      }
      std::vector<uint8_t> data = ReadS(G32(e.Value), bytes);
      if (data.empty()) {
        keep[i] = false; // its data is not in the file
        continue;
      }
      Spend(int64_t(data.size()));
      Convert(data, e.Type);
      const int64_t p = Align();
      FD->WriteBuffer(data.data(), int64_t(data.size()));
      IEPut32(o + 8, Rel(p), FDIntel);
    }
    // The directory itself.
    const int64_t dir = Align();
    const uint16_t kept = uint16_t(std::count(keep.begin(), keep.end(), true));
    Spend(6 + int64_t(kept) * 12);
    uint8_t b[4];
    IEPut16(b, kept, FDIntel);
    FD->WriteBuffer(b, 2);
    for (size_t i = 0; i < entries.size(); i++)
      if (keep[i]) FD->WriteBuffer(&out[i * 12], 12);
    if (Depth == 0) FNextLink = FD->Position();
    IEPut32(b, 0, FDIntel);
    FD->WriteBuffer(b, 4);
    return dir;
  }

  TStream* FS;
  bool FSIntel;
  TStream* FD;
  bool FDIntel;
  int64_t FBase;
  int64_t FSize;
  int64_t FBudget;
  int64_t FNextLink = 0;
  std::map<std::pair<int64_t, int64_t>, int64_t> FChunks; // (offset, count) in S -> position in D
  std::unordered_map<int64_t, int64_t> FDirs;             // sub-directory in S -> position in D
  std::unordered_set<int64_t> FOpen;
};

} // namespace

int64_t _CopyTIFFDirectory(TStream* Source, bool SourceIntel, int64_t Offset, TStream* Dest, bool DestIntel,
                           int64_t DestBase, int64_t& Budget)
{
  if (Offset < 8 || Offset >= Source->Size() || Budget < 0) return -1;
  TCopier c(Source, SourceIntel, Dest, DestIntel, DestBase, Budget);
  int64_t at = -1;
  try {
    at = c.CopySubDirectory(Offset);
  } catch (const TEditFail&) {
    at = -1;
  } catch (const EReadError&) {
    at = -1;
  }
  Budget = std::max<int64_t>(0, c.Budget());
  if (at >= 0 && at - DestBase > int64_t(UINT32_MAX)) at = -1;
  return at;
}

namespace {

// The header of the TIFF at position 0: byte order and the first directory's offsets in order.
bool Chain(TStream* S, bool& Intel, std::vector<int64_t>& Pages)
{
  uint8_t h[8];
  S->SetPosition(0);
  if (S->Read(h, 8) != 8) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  Intel = h[0] == 'I';
  Pages = TIFFDirectoryOffsets(S, Intel, 0, IEGet32(h + 4, Intel));
  return true;
}

// Writes a header at D's position with a pending first link; returns the link's position.
int64_t Header(TStream* D, bool Intel)
{
  uint8_t h[8];
  h[0] = h[1] = Intel ? 'I' : 'M';
  IEPut16(h + 2, 42, Intel);
  IEPut32(h + 4, 0, Intel);
  D->WriteBuffer(h, 8);
  return D->Position() - 4;
}

} // namespace

int32_t _DeleteTIFFImStreamGroup(TStream* Stream, const std::vector<int32_t>& Indexes)
{
  bool intel;
  std::vector<int64_t> pages;
  const int64_t p = Stream->Position();
  if (!Chain(Stream, intel, pages)) return 0;
  std::vector<int64_t> kept;
  for (size_t i = 0; i < pages.size(); i++)
    if (std::find(Indexes.begin(), Indexes.end(), int32_t(i)) == Indexes.end()) kept.push_back(pages[i]);
  // A TIFF needs a page: deleting every one changes nothing.
  if (kept.empty() || kept.size() == pages.size()) {
    Stream->SetPosition(p);
    return int32_t(kept.size());
  }
  TMemoryStream m;
  try {
    int64_t link = Header(&m, intel);
    TCopier c(Stream, intel, &m, intel, 0);
    for (int64_t page : kept)
      link = c.CopyPage(page, link, false);
  } catch (const TEditFail&) {
    Stream->SetPosition(p);
    return 0;
  }
  Stream->SetSize(0);
  Stream->SetPosition(0);
  Stream->WriteBuffer(m.Memory(), m.Size());
  return int32_t(kept.size());
}

int32_t _DeleteTIFFImStream(TStream* Stream, int32_t Index)
{
  return _DeleteTIFFImStreamGroup(Stream, {Index});
}

int32_t _ExtractTIFFImStream(TStream* Source, int32_t Index, TStream* Dest)
{
  bool intel;
  std::vector<int64_t> pages;
  if (!Chain(Source, intel, pages) || Index < 0 || size_t(Index) >= pages.size()) return 0;
  TMemoryStream m;
  try {
    const int64_t link = Header(&m, intel);
    TCopier c(Source, intel, &m, intel, 0);
    c.CopyPage(pages[size_t(Index)], link, false);
  } catch (const TEditFail&) {
    return 0;
  }
  Dest->WriteBuffer(m.Memory(), m.Size());
  return 1;
}

int32_t _InsertTIFFImStream(TStream* Target, TStream* Inserted, int32_t Index, TStream* Dest)
{
  bool intel, insIntel;
  std::vector<int64_t> pages, insPages;
  if (!Chain(Target, intel, pages) || !Chain(Inserted, insIntel, insPages)) return 0;
  if (Index < 0 || size_t(Index) > pages.size() || insPages.empty()) return 0;
  TMemoryStream m;
  int64_t link = 0;
  try {
    link = Header(&m, intel);
    TCopier own(Target, intel, &m, intel, 0);
    TCopier other(Inserted, insIntel, &m, intel, 0);
    for (size_t i = 0; i <= pages.size(); i++) {
      if (i == size_t(Index))
        for (int64_t page : insPages)
          link = other.CopyPage(page, link, true);
      if (i < pages.size()) link = own.CopyPage(pages[i], link, false);
    }
  } catch (const TEditFail&) {
    return 0;
  }
  const int64_t base = Dest->Position();
  Dest->WriteBuffer(m.Memory(), m.Size());
  return int32_t(base + link);
}
