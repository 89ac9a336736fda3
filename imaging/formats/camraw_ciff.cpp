// Canon CIFF heaps (CRW files): the camera's texts, image size and setting arrays as EXIF
// fields, and the JPEG images they carry (the smallest as the EXIF thumbnail, the largest as a
// preview). Heaps nest; the walk remembers the directories it has seen and stops at a fixed
// depth, so a heap that contains itself ends, and it reads a bounded number of records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/formats/camraw.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/jpeg.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

constexpr int kMaxDepth = 8;

struct TCiffWalk
{
  explicit TCiffWalk(TStream* Stream) : S(Stream) {}
  TStream* S;
  bool LE = true;
  int64_t Size = 0;
  bool JpegOnly = false; // the preview walk: JPEG records and sub-heaps only, the largest wins
  int MaxRecords = 256;
  std::set<int64_t> Seen;
  // Work left: heaps may share their records, so a walk counts every record it reads and every
  // JPEG it looks at, and ends when either runs out.
  int64_t Records = 1 << 16;
  int Jpegs = 64;
  // The bytes the setting arrays may copy in all: arrays that share one big block would
  // otherwise copy it once each (65536 arrays of 64 KB from a file of 700 KB). Set by Start to
  // the file's size, at most 1 MB (a camera's arrays take a few KB).
  int64_t Budget = 0;
  // What was found.
  std::string Description, Make, Model, Software;
  int32_t ImageWidth = 0, ImageHeight = 0;
  struct TArray
  {
    uint16_t Tag;
    std::vector<uint16_t> Values;
  };
  std::vector<TArray> Arrays;
  int64_t BestJpeg = -1;
  int32_t BestW = 0, BestH = 0;

  bool ReadAt(int64_t Pos, void* Out, int64_t Count)
  {
    if (Pos < 0 || Pos + Count > Size) return false;
    S->SetPosition(Pos);
    return S->Read(Out, Count) == Count;
  }
  // A text up to its first NUL, within Max bytes and the file; the camera's texts are a few
  // dozen bytes, so no more than kMaxText are read.
  static constexpr int64_t kMaxText = 4096;
  std::string Text(int64_t Pos, int64_t Max)
  {
    const int64_t n = std::min({Max, kMaxText, Size - Pos});
    if (Pos < 0 || n <= 0) return {};
    std::string t(size_t(n), '\0');
    if (!ReadAt(Pos, t.data(), n)) return {};
    t.resize(std::strlen(t.c_str()));
    return t;
  }

  void Jpeg(int64_t Pos)
  {
    if (--Jpegs < 0) return;
    TIOParamsVals p(nullptr);
    TIEBitmap none;
    std::atomic<bool> aborted{false};
    TProgressRec pr;
    pr.Aborting = &aborted;
    S->SetPosition(Pos);
    ReadJPegStream(S, nullptr, &none, p, pr, true, false, false, false, false);
    if (aborted || p.WIDTH <= 0 || p.HEIGHT <= 0) return;
    const bool better = JpegOnly ? p.WIDTH > BestW && p.HEIGHT > BestH : p.WIDTH < BestW && p.HEIGHT < BestH;
    if (better) {
      BestW = p.WIDTH;
      BestH = p.HEIGHT;
      BestJpeg = Pos;
    }
  }

  void Heap(int64_t Offset, int64_t Length, int Depth)
  {
    if (Depth > kMaxDepth || Length < 6 || Offset < 0 || Offset + Length > Size) return;
    uint8_t b[10];
    if (!ReadAt(Offset + Length - 4, b, 4)) return;
    const int64_t dir = Offset + IEGet32(b, LE);
    if (!Seen.insert(dir).second || !ReadAt(dir, b, 2)) return;
    int count = IEGet16(b, LE);
    if (!JpegOnly && count > MaxRecords) count = MaxRecords;
    // The records are read a block at a time: a directory may hold 65535 of them.
    constexpr int kBlock = 128;
    uint8_t block[kBlock * 10];
    int inBlock = 0;
    for (int i = 0; i < count && --Records >= 0; i++) {
      const int64_t rec = dir + 2 + 10 * int64_t(i);
      if (i % kBlock == 0) {
        // As many whole records as the file holds, up to a block.
        const int64_t fit = std::min<int64_t>({kBlock, count - i, (Size - rec) / 10});
        inBlock = fit > 0 && ReadAt(rec, block, fit * 10) ? int(fit) : 0;
      }
      if (i % kBlock >= inBlock) return;
      const uint8_t* r = block + 10 * (i % kBlock);
      const int type = IEGet16(r, LE);
      int64_t size = IEGet32(r + 2, LE), pos = Offset + IEGet32(r + 6, LE);
      if (type >= 0x4000) {
        size = 8;
        pos = rec + 2;
      }
      const int id = type & 0x3FFF;
      if (id == 0x2007 || id == 0x2008) {
        Jpeg(pos);
      } else if (id == 0x2800 || id == 0x2807 || id == 0x3000 || id == 0x3002 || id == 0x3003 ||
                 id == 0x3004 || id == 0x300A || id == 0x300B) {
        Heap(pos, size, Depth + 1);
      } else if (!JpegOnly) {
        Record(id, pos, size);
      }
    }
  }

  // Where each text was last read from: heaps may share one text among thousands of records,
  // and reading it again gives the same text (a block of kMaxText allocated for each record took
  // most of a walk).
  struct TTextAt
  {
    int64_t Pos = -1, Size = -1;
    bool Same(int64_t P, int64_t S)
    {
      const bool same = P == Pos && S == Size;
      Pos = P, Size = S;
      return same;
    }
  };
  TTextAt DescriptionAt, MakeAt, SoftwareAt;

  void Record(int Id, int64_t Pos, int64_t Size)
  {
    switch (Id) {
    case 0x0805:
      if (!DescriptionAt.Same(Pos, Size)) Description = Text(Pos, Size);
      break;
    case 0x080A:
      if (MakeAt.Same(Pos, Size)) break;
      Make = Text(Pos, Size);
      Model = Text(Pos + int64_t(Make.size()) + 1, Size - int64_t(Make.size()) - 1);
      break;
    case 0x080B:
      if (!SoftwareAt.Same(Pos, Size)) Software = Text(Pos, Size);
      break;
    case 0x102A:
    case 0x102D: {
      const int64_t n = std::min<int64_t>({Size / 2, 0x7FFF, Budget / 2});
      if (n <= 0) break;
      TArray a{uint16_t(Id == 0x102A ? 4 : 1), std::vector<uint16_t>(size_t(n))};
      if (!ReadAt(Pos, a.Values.data(), n * 2)) break;
      Budget -= n * 2;
      // The file's bytes in place, then each value in the file's order.
      for (uint16_t& v : a.Values) {
        uint8_t b[2];
        std::memcpy(b, &v, 2);
        v = IEGet16(b, LE);
      }
      Arrays.push_back(std::move(a));
      break;
    }
    case 0x1810: {
      uint8_t b[8];
      if (ReadAt(Pos, b, 8)) {
        ImageWidth = int32_t(IEGet32(b, LE));
        ImageHeight = int32_t(IEGet32(b + 4, LE));
      }
      break;
    }
    default:
      break;
    }
  }

  // The header at the stream position; false when it is not a CIFF heap.
  bool Start(int64_t& HeapStart)
  {
    Size = S->Size();
    Budget = std::min<int64_t>(Size, int64_t(1) << 20);
    const int64_t at = S->Position();
    uint8_t h[14];
    if (!ReadAt(at, h, 14)) return false;
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) ||
        std::memcmp(h + 6, "HEAPCCDR", 8) != 0)
      return false;
    LE = h[0] == 'I';
    HeapStart = IEGet32(h + 2, LE);
    return true;
  }

  void LoadJpeg(TIEBitmap* Bitmap)
  {
    TIOParamsVals p(nullptr);
    std::atomic<bool> aborted{false};
    TProgressRec pr;
    pr.Aborting = &aborted;
    S->SetPosition(BestJpeg);
    ReadJPegStream(S, nullptr, Bitmap, p, pr, false, false, false, false, true);
  }
};

} // namespace

bool IECRWGetCIFFAsExif(TStream* Stream, TIOParamsVals& Params)
{
  TCiffWalk w(Stream);
  int64_t start = 0;
  const int64_t pos = Stream->Position();
  if (!w.Start(start)) {
    Stream->SetPosition(pos);
    return false;
  }
  w.BestW = w.BestH = 0x7FFFFFFE;
  w.Heap(start, w.Size - start, 0);
  Params.EXIF_IMAGEDESCRIPTION = w.Description;
  Params.EXIF_MAKE = w.Make;
  Params.EXIF_MODEL = w.Model;
  Params.EXIF_SOFTWARE = w.Software;
  Params.EXIF_EXIFIMAGEWIDTH = w.ImageWidth;
  Params.EXIF_EXIFIMAGEHEIGHT = w.ImageHeight;
  if (!Params.EXIF_Bitmap) Params.EXIF_Bitmap = std::make_unique<TIEBitmap>();
  Params.EXIF_Bitmap->FreeImage(true);
  if (w.BestJpeg >= 0) w.LoadJpeg(Params.EXIF_Bitmap.get());

  // The setting arrays as a little TIFF directory of 16-bit arrays, in the order found.
  if (!Params.EXIF_MakerNote) Params.EXIF_MakerNote = std::make_unique<TIETagsHandler>();
  TMemoryStream* m = Params.EXIF_MakerNote->GetData();
  m->Clear();
  size_t values = 0;
  for (const auto& a : w.Arrays)
    values += a.Values.size();
  // Written in place: the arrays may come to the file's size.
  m->SetSize(int64_t(2 + 12 * w.Arrays.size() + 2 * values));
  uint8_t* block = static_cast<uint8_t*>(m->Memory());
  IEPut16LE(block, uint32_t(w.Arrays.size()));
  uint32_t offset = uint32_t(2 + 12 * w.Arrays.size());
  for (size_t i = 0; i < w.Arrays.size(); i++) {
    uint8_t* e = &block[2 + 12 * i];
    IEPut16LE(e, w.Arrays[i].Tag);
    IEPut16LE(e + 2, 3);
    IEPut32LE(e + 4, uint32_t(w.Arrays[i].Values.size()));
    IEPut32LE(e + 8, offset);
    offset += uint32_t(w.Arrays[i].Values.size() * 2);
  }
  size_t at = 2 + 12 * w.Arrays.size();
  for (const auto& a : w.Arrays)
    for (uint16_t v : a.Values) {
      block[at++] = uint8_t(v);
      block[at++] = uint8_t(v >> 8);
    }
  m->SetPosition(m->Size());
  Params.EXIF_MakerNote->Update();
  return true;
}

bool IECRWGetJpeg(TIEBitmap* Bitmap, TStream* Stream)
{
  TCiffWalk w(Stream);
  w.JpegOnly = true;
  int64_t start = 0;
  if (!w.Start(start)) return false;
  w.Heap(start, w.Size - start, 0);
  if (w.BestJpeg < 0) return false;
  w.LoadJpeg(Bitmap);
  return Bitmap->GetWidth() > 0;
}
