// Editing the frames of an existing GIF: insertion, deletion, the looping extension and its
// test. Each walks the block structure without decoding image data and builds the new file in
// memory; a file is replaced only when the whole copy succeeded, through a new file beside it
// renamed over it, so a damaged or truncated file is never cut down to what could be read.
#include <algorithm>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifframe.h"
#include "imaging/formats/gifinput.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

constexpr char kLoopName[] = "NETSCAPE2.0";

void PutByte(TStream& Out, uint8_t b)
{
  Out.Write(&b, 1);
}

// Copies Count bytes; false when the input ended first (what was there is copied).
bool CopyBytes(TIEGIFInput& In, TStream& Out, int64_t Count)
{
  uint8_t buf[65536];
  while (Count > 0) {
    const int64_t n = In.Read(buf, std::min<int64_t>(Count, sizeof buf));
    Out.Write(buf, n);
    if (n == 0) {
      return false;
    }
    Count -= n;
  }
  return true;
}

// Copies sub-blocks with their terminating length byte 0; false when the input ended first.
bool CopySubBlocks(TIEGIFInput& In, TStream& Out)
{
  for (;;) {
    uint8_t len = 0;
    if (!In.ReadByte(len)) {
      return false;
    }
    PutByte(Out, len);
    if (len == 0) {
      return true;
    }
    if (!CopyBytes(In, Out, len)) {
      return false;
    }
  }
}

// Reads the 13-byte header; false when the data do not begin with "GIF".
bool ReadHeader(TIEGIFInput& In, uint8_t H[13])
{
  return In.Read(H, 13) == 13 && H[0] == 'G' && H[1] == 'I' && H[2] == 'F';
}

int64_t TableBytes(uint8_t Packed)
{
  return (Packed & 0x80) ? int64_t(3) * (2 << (Packed & 7)) : 0;
}

// The header with the version "89a" and the global colour table; false when the table is cut.
bool CopyHead(TIEGIFInput& In, uint8_t H[13], TStream& Out)
{
  std::memcpy(H + 3, "89a", 3);
  Out.Write(H, 13);
  return CopyBytes(In, Out, TableBytes(H[10]));
}

// An image descriptor's rest after 0x2C: descriptor, local table, code size, sub-blocks. Copied
// to Out, or skipped when Out is null; false when the input ended first.
bool PassImage(TIEGIFInput& In, TStream* Out)
{
  uint8_t d[9];
  const int64_t got = In.Read(d, 9);
  if (Out != nullptr) {
    Out->Write(d, got);
  }
  if (got < 9) {
    return false;
  }
  const int64_t rest = TableBytes(d[8]) + 1;
  if (Out != nullptr) {
    return CopyBytes(In, *Out, rest) && CopySubBlocks(In, *Out);
  }
  if (In.Remaining() < rest) {
    return false;
  }
  In.Skip(rest);
  return In.ReadSubBlocks(nullptr);
}

// The new frame: control extension, descriptor with a local table, image data. False when it
// cannot be made (no LZW encoder, a side above 65535).
bool MakeFrame(TIEBitmap* Bitmap, TIOParamsVals& Params, TMemoryStream& Frame)
{
  TIEGIFIndexed f;
  if (!IEGIFMakeIndexed(Bitmap, Params, true, f)) {
    return false;
  }
  TGIFLZWCompFunc encode = Params.GIF_LZWCompFunc != nullptr ? Params.GIF_LZWCompFunc : DefGIF_LZWCOMPFUNC;
  if (encode == nullptr) {
    return false;
  }
  uint8_t gce[8];
  IEGIFControlBlock(Params, f.TransparentIndex, gce);
  Frame.Write(gce, 8);
  uint8_t d[10] = {0x2C};
  IEGIFPut16(d + 1, Params.GIF_XPOS);
  IEGIFPut16(d + 3, Params.GIF_YPOS);
  IEGIFPut16(d + 5, f.Width);
  IEGIFPut16(d + 7, f.Height);
  d[9] = static_cast<uint8_t>(0x80 + (Params.GIF_INTERLACED ? 64 : 0) + (f.Bits - 1));
  Frame.Write(d, 10);
  const std::vector<uint8_t> table = IEGIFColorTable(f);
  Frame.Write(table.data(), static_cast<int64_t>(table.size()));
  encode(&Frame, f.Height, f.Width, Params.GIF_INTERLACED, f.Index.data(), f.Bits);
  return true;
}

// Builds in Out the GIF read from In with Bitmap inserted as frame GIF_IMAGEINDEX. Returns the
// frame count of the result, or -1 (with the abort flag set) when nothing may be written.
int32_t InsertFrame(TIEGIFInput& In, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TMemoryStream& Out)
{
  const int32_t wanted = Params.GIF_IMAGEINDEX;
  uint8_t h[13];
  TMemoryStream frame;
  if (!ReadHeader(In, h) || wanted < 0 || !CopyHead(In, h, Out) || !MakeFrame(Bitmap, Params, frame)) {
    Progress.Abort();
    return -1;
  }
  Progress.Report(30);
  int32_t i = 0;
  bool inserted = false;
  auto insert = [&] {
    Out.Write(frame.Memory(), frame.Size());
    inserted = true;
    i++;
  };
  for (;;) {
    uint8_t b = 0x3B;
    In.ReadByte(b); // the end of the data counts as the trailer
    if (b == 0x21) {
      uint8_t label = 0;
      if (!In.ReadByte(label)) {
        break;
      }
      if (label == 0xF9 && i == wanted && !inserted) {
        insert();
      }
      PutByte(Out, 0x21);
      PutByte(Out, label);
      if (!CopySubBlocks(In, Out)) {
        break;
      }
    } else if (b == 0x2C) {
      // A frame without a control extension: the new one goes right before it.
      if (i == wanted && !inserted) {
        insert();
      }
      PutByte(Out, 0x2C);
      if (!PassImage(In, &Out)) {
        break;
      }
      i++;
      if (i == wanted && !inserted) {
        Progress.Report(70);
        if (Progress.Aborted()) {
          return -1;
        }
        insert();
      }
    } else if (b == 0x3B) {
      // At the frame count, or past it: appended.
      if (!inserted) {
        insert();
      }
      PutByte(Out, 0x3B);
      return i;
    }
  }
  Progress.Abort(); // the file ends inside a block
  return -1;
}

// The file's new content, through a new file beside it renamed over it.
bool ReplaceFileContent(const std::string& FileName, TMemoryStream& Data)
{
  TReplacingFileStream f(FileName);
  if (f.Write(Data.Memory(), Data.Size()) != Data.Size()) {
    return false;
  }
  try {
    f.Commit();
  } catch (const EFCreateError&) {
    return false;
  }
  return true;
}

} // namespace

bool IEGIFAppendFrameStream(TStream* Stream, int64_t Start, TIEBitmap* Bitmap, TIOParamsVals& Params,
                            TProgressRec& Progress)
{
  const int64_t end = Stream->Size();
  uint8_t head[6] = {}, last = 0;
  if (Start < 0 || end < Start + 14 || Stream->Seek(Start, soBeginning) != Start ||
      Stream->Read(head, 6) != 6 || std::memcmp(head, "GIF", 3) != 0 ||
      Stream->Seek(end - 1, soBeginning) != end - 1 || Stream->Read(&last, 1) != 1 || last != 0x3B) {
    Progress.Abort();
    return false;
  }
  TMemoryStream frame;
  if (!MakeFrame(Bitmap, Params, frame)) {
    Progress.Abort();
    return false;
  }
  PutByte(frame, 0x3B);
  Stream->SetPosition(end - 1);
  if (Stream->Write(frame.Memory(), frame.Size()) != frame.Size()) {
    Progress.Abort();
    return false;
  }
  // A control extension needs the version that knows it.
  Stream->SetPosition(Start + 3);
  if (Stream->Write("89a", 3) != 3) {
    Progress.Abort();
    return false;
  }
  Stream->SetPosition(end - 1 + frame.Size());
  return true;
}

int32_t _InsertGIFImStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  Progress.Report(0);
  if (Progress.Aborted()) {
    return 0;
  }
  const int64_t start = Stream->Position();
  TMemoryStream copy;
  int32_t count;
  {
    TIEGIFInput in(Stream);
    count = InsertFrame(in, Bitmap, Params, Progress, copy);
  }
  Stream->SetPosition(start);
  if (count < 0) {
    return 0;
  }
  if (Stream->Write(copy.Memory(), copy.Size()) < copy.Size()) {
    Progress.Abort();
    return 0;
  }
  Stream->SetSize(start + copy.Size());
  Progress.Report(100);
  return count;
}

int32_t _InsertGIFIm(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress)
{
  Progress.Report(0);
  if (Progress.Aborted()) {
    return 0;
  }
  TMemoryStream copy;
  int32_t count;
  {
    TFileStream f(FileName, fmOpenReadWrite);
    TIEGIFInput in(&f);
    count = InsertFrame(in, Bitmap, Params, Progress, copy);
  }
  if (count < 0) {
    return 0;
  }
  if (!ReplaceFileContent(FileName, copy)) {
    Progress.Abort();
    return 0;
  }
  Progress.Report(100);
  return count;
}

int32_t _DeleteGIFIm(const std::string& FileName, int32_t Index, bool Save)
{
  TMemoryStream copy;
  int32_t copied = 0;
  bool whole = false;
  {
    TFileStream f(FileName, Save ? fmOpenReadWrite : fmOpenRead);
    TIEGIFInput in(&f);
    uint8_t h[13];
    if (!ReadHeader(in, h)) {
      return 0;
    }
    whole = CopyHead(in, h, copy);
    int32_t i = 0;
    while (whole) {
      uint8_t b = 0x3B;
      in.ReadByte(b); // the end of the file counts as the trailer
      if (b == 0x21) {
        uint8_t label = 0;
        whole = in.ReadByte(label);
        if (whole && label == 0xF9 && i == Index) {
          whole = in.ReadSubBlocks(nullptr);
        } else if (whole) {
          PutByte(copy, 0x21);
          PutByte(copy, label);
          whole = CopySubBlocks(in, copy);
        }
      } else if (b == 0x2C) {
        if (i == Index) {
          whole = PassImage(in, nullptr);
        } else {
          copied++;
          PutByte(copy, 0x2C);
          whole = PassImage(in, &copy);
        }
        i++;
      } else if (b == 0x3B) {
        PutByte(copy, 0x3B);
        break;
      }
    }
  }
  if (!Save) {
    return copied;
  }
  // A copy that could not read the whole file would lose what follows the damage.
  if (!whole || !ReplaceFileContent(FileName, copy)) {
    return 0;
  }
  return copied;
}

void _GIFMakeAnimate(const std::string& FileName, uint16_t LoopCount, int32_t Width, int32_t Height)
{
  TMemoryStream copy;
  {
    TFileStream f(FileName, fmOpenReadWrite);
    TIEGIFInput in(&f);
    uint8_t h[13];
    if (!ReadHeader(in, h)) {
      return;
    }
    // The screen only grows: frames already placed beyond a smaller one would be cut off.
    IEGIFPut16(h + 6, std::max<int32_t>(Width, IEGet16LE(h + 6)));
    IEGIFPut16(h + 8, std::max<int32_t>(Height, IEGet16LE(h + 8)));
    if (!CopyHead(in, h, copy)) {
      return;
    }
    uint8_t loop[19] = {0x21, 0xFF, 11};
    std::memcpy(loop + 3, kLoopName, 11);
    loop[14] = 3;
    loop[15] = 1;
    loop[16] = static_cast<uint8_t>(LoopCount);
    loop[17] = static_cast<uint8_t>(LoopCount >> 8);
    loop[18] = 0;
    copy.Write(loop, 19);
    // Looping extensions before the first frame are dropped (this one replaces them); from the
    // first other block on, the rest is copied as it is.
    for (;;) {
      const int64_t at = in.Position();
      uint8_t b[14] = {};
      if (in.Read(b, 14) == 14 && b[0] == 0x21 && b[1] == 0xFF && b[2] == 11 &&
          std::memcmp(b + 3, kLoopName, 11) == 0 && in.ReadSubBlocks(nullptr)) {
        continue;
      }
      in.Seek(at);
      if (b[0] == 0x21 && in.Read(b, 2) == 2) {
        TMemoryStream ext;
        ext.Write(b, 2);
        if (CopySubBlocks(in, ext)) {
          copy.Write(ext.Memory(), ext.Size());
          continue;
        }
        in.Seek(at);
      }
      break;
    }
    CopyBytes(in, copy, in.Remaining());
  }
  ReplaceFileContent(FileName, copy);
}

bool _CheckGIFAnimate(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  TIEGIFInput in(&f);
  uint8_t h[13];
  if (!ReadHeader(in, h)) {
    return false;
  }
  in.Skip(TableBytes(h[10]));
  uint8_t b[14];
  return in.Read(b, 14) == 14 && b[0] == 0x21 && b[1] == 0xFF && b[2] == 11 &&
         std::memcmp(b + 3, kLoopName, 11) == 0;
}

int32_t IEGIFLoopCount(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  TIEGIFInput in(&f);
  uint8_t h[13];
  if (!ReadHeader(in, h) || in.Remaining() < TableBytes(h[10])) {
    return -1;
  }
  in.Skip(TableBytes(h[10]));
  for (;;) {
    uint8_t b = 0;
    if (!in.ReadByte(b) || b == 0x3B) {
      return -1;
    }
    if (b == 0x2C) {
      if (!PassImage(in, nullptr)) {
        return -1;
      }
    } else if (b == 0x21) {
      uint8_t e[14] = {};
      if (!in.ReadByte(e[0])) {
        return -1;
      }
      if (e[0] != 0xFF) {
        if (!in.ReadSubBlocks(nullptr)) {
          return -1;
        }
        continue;
      }
      // The looping extension: an 11-byte name block, then a sub-block of 3 bytes: 1 and the count.
      if (in.Read(e + 1, 12) == 12 && e[1] == 11 && std::memcmp(e + 2, kLoopName, 11) == 0) {
        uint8_t sub[4] = {};
        if (in.Read(sub, 4) == 4 && sub[0] == 3 && sub[1] == 1) {
          return IEGet16LE(sub + 2);
        }
        return -1;
      }
      if (!in.ReadSubBlocks(nullptr)) {
        return -1;
      }
    }
  }
}
