// Tools over a JPEG datastream that decode no pixels: segment injection, the quality estimate,
// the datastream length, ICC reassembly and the lossless transformations. Segment lengths are
// big-endian and count themselves; see jpegcodec.h for the layout.
#include <cstring>
#include <map>
#include <vector>

#include <turbojpeg.h>

#include "imaging/core/iebytes.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/iestreams.h"
#include "imaging/formats/jpegcodec.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

bool ReadByte(TStream* s, uint8_t& b)
{
  return s->Read(&b, 1) == 1;
}
bool ReadWordBE(TStream* s, uint16_t& v)
{
  uint8_t b[2];
  if (s->Read(b, 2) != 2) return false;
  v = IEGet16BE(b);
  return true;
}
// Markers without a length: TEM, RSTn, SOI, EOI.
bool StandAlone(uint8_t m)
{
  return m == 0x01 || (m >= 0xD0 && m <= 0xD9);
}
bool HasLength(uint8_t m)
{
  return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE);
}

// ITU-T T.81 K.1 and K.2 in zig-zag order.
const int32_t StdLuminance[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                  26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                  56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                  95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const int32_t StdChrominance[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The APPn and COM segments of a datastream in memory, in file order, through every scan: bytes
// that start no marker (entropy-coded data, garbage) are passed over to the next FF, as libjpeg
// passes them. Visit gets the marker and the segment's data.
template <class TVisit> void ForEachAppOrComment(const uint8_t* D, size_t N, TVisit&& Visit)
{
  size_t p = 2; // after SOI
  while (p + 1 < N) {
    if (D[p] != 0xFF) {
      const void* ff = std::memchr(D + p, 0xFF, N - p);
      if (!ff) return;
      p = size_t(static_cast<const uint8_t*>(ff) - D);
      continue;
    }
    const uint8_t m = D[p + 1];
    if (m == 0xFF) { // a fill byte
      p++;
      continue;
    }
    if (m == 0x00 || StandAlone(m)) { // a stuffed FF, a restart marker
      if (m == 0xD9) return;
      p += 2;
      continue;
    }
    if (!HasLength(m) || p + 4 > N) return;
    const size_t len = IEGet16BE(D + p + 2);
    if (len < 2 || p + 2 + len > N) return;
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) Visit(m, D + p + 4, len - 2);
    p += 2 + len;
  }
}

bool Begins(const uint8_t* Data, size_t Length, const char* Id, size_t IdLength)
{
  return Length >= IdLength && std::memcmp(Data, Id, IdLength) == 0;
}

// Puts the source's segments that a transformation copies into its output, which libjpeg-turbo
// wrote without any: after the header segments libjpeg wrote itself (SOI, then its JFIF APP0 or
// Adobe APP14), each kept within the segment budget, and the source's own JFIF or Adobe segment
// left out where libjpeg wrote one (as jpegtran leaves them out). Comments only, or every APPn
// and COM.
void CopySegments(const std::vector<uint8_t>& In, std::vector<uint8_t>& Out, bool CommentsOnly)
{
  size_t q = 2;
  bool ownJfif = false, ownAdobe = false;
  while (q + 4 <= Out.size() && Out[q] == 0xFF && (Out[q + 1] == 0xE0 || Out[q + 1] == 0xEE)) {
    const size_t len = IEGet16BE(Out.data() + q + 2);
    if (len < 2 || q + 2 + len > Out.size()) break;
    ownJfif |= Out[q + 1] == 0xE0 && Begins(&Out[q + 4], len - 2, "JFIF", 5);
    ownAdobe |= Out[q + 1] == 0xEE && Begins(&Out[q + 4], len - 2, "Adobe", 5);
    q += 2 + len;
  }
  std::vector<uint8_t> segments;
  TIEJpegSegmentBudget budget;
  ForEachAppOrComment(In.data(), In.size(), [&](uint8_t M, const uint8_t* Data, size_t Length) {
    if (CommentsOnly && M != 0xFE) return;
    if ((ownJfif && M == 0xE0 && Begins(Data, Length, "JFIF", 5)) ||
        (ownAdobe && M == 0xEE && Begins(Data, Length, "Adobe", 5)))
      return;
    if (!budget.Keep(M, Length)) return;
    segments.insert(segments.end(), {0xFF, M, uint8_t((Length + 2) >> 8), uint8_t(Length + 2)});
    segments.insert(segments.end(), Data, Data + Length);
  });
  Out.insert(Out.begin() + std::ptrdiff_t(q), segments.begin(), segments.end());
}

} // namespace

std::vector<int32_t> IEJpegQualityEstimates(TStream* Stream)
{
  std::vector<int32_t> out;
  uint8_t b, m;
  while (ReadByte(Stream, b)) {
    if (b != 0xFF) continue;
    if (!ReadByte(Stream, m)) break;
    if (m == 0xD9) break;
    if (m == 0xFF) {
      Stream->Seek(-1, soCurrent); // a fill byte: the next one may start the marker
      continue;
    }
    if (!HasLength(m)) continue;
    uint16_t len;
    if (!ReadWordBE(Stream, len) || len < 2) break;
    if (m != 0xDB) {
      Stream->Seek(len - 2, soCurrent);
      continue;
    }
    int remaining = len - 2;
    while (remaining > 0) {
      uint8_t t;
      if (!ReadByte(Stream, t)) return out;
      remaining--;
      const int32_t* ref = (t & 15) == 0 ? StdLuminance : (t & 15) == 1 ? StdChrominance : nullptr;
      bool wide = (t >> 4) != 0;
      double sum = 0;
      bool allOne = true;
      for (int k = 0; k < 64; k++) {
        uint16_t v;
        if (wide) {
          if (!ReadWordBE(Stream, v)) return out;
          remaining -= 2;
        } else {
          uint8_t v8;
          if (!ReadByte(Stream, v8)) return out;
          v = v8;
          remaining--;
        }
        if (ref) sum += double(v) * 100 / ref[k];
        allOne &= v == 1;
      }
      if (!ref) continue;
      double mean = sum / 64;
      double q = allOne ? 100 : mean > 100 ? 5000 / mean : (200 - mean) / 2;
      out.push_back(Round(q));
      if (out.size() == 15) return out;
    }
  }
  return out;
}

int32_t IEGetJpegLength(TStream* Stream)
{
  const int64_t start = Stream->Position();
  TIEBufferedReadStream r(Stream, 8192);
  uint8_t b, m;
  while (ReadByte(&r, b)) {
    if (b != 0xFF) continue;
    if (!ReadByte(&r, m)) break;
    if (m == 0xD9) break;
    if (m == 0xFF) {
      r.Seek(-1, soCurrent);
      continue;
    }
    if (!HasLength(m)) continue;
    uint16_t len;
    if (!ReadWordBE(&r, len)) break;
    if (len >= 2) r.Seek(len - 2, soCurrent);
  }
  int64_t end = std::min(r.Position(), start + (r.Size() - start));
  Stream->SetPosition(start);
  return int32_t(std::min<int64_t>(end - start, INT32_MAX));
}

bool IEGetJpegICCInto(TStream* Stream, TIEICC* Icc)
{
  const int64_t start = Stream->Position();
  std::map<int, std::vector<uint8_t>> chunks; // by sequence number; a repeat replaces
  int expected = -1;
  {
    TIEBufferedReadStream r(Stream, 8192);
    uint8_t b, m;
    while (ReadByte(&r, b)) {
      if (b != 0xFF) continue;
      if (!ReadByte(&r, m) || m == 0xD9 || m == 0xDA) break;
      if (m == 0xFF) {
        r.Seek(-1, soCurrent);
        continue;
      }
      if (!HasLength(m)) continue;
      uint16_t len;
      if (!ReadWordBE(&r, len) || len < 2) break;
      if (m != 0xE2) {
        r.Seek(len - 2, soCurrent);
        continue;
      }
      std::vector<uint8_t> block(len - 2);
      if (r.Read(block.data(), int64_t(block.size())) != int64_t(block.size())) break;
      // "ICC_PROFILE\0", sequence number, chunk count, then the profile bytes.
      if (block.size() < 14 || std::memcmp(block.data(), "ICC_PROFILE", 12) != 0) continue;
      int seq = block[12], count = block[13];
      if (seq == 0 || count == 0 || seq > count) continue;
      chunks[seq].assign(block.begin() + 14, block.end());
      expected = count;
      if (int(chunks.size()) == expected) break;
    }
  }
  Stream->SetPosition(start);
  if (chunks.empty()) return false;
  std::vector<uint8_t> profile;
  for (auto& [seq, data] : chunks)
    profile.insert(profile.end(), data.begin(), data.end());
  return Icc->LoadFromBuffer(profile.data(), int(profile.size()));
}

bool IEJpegInjectSegment(TStream* Source, TStream* Dest, uint8_t Marker, const std::vector<uint8_t>& Segment,
                         const std::function<void(int)>& Percent)
{
  const int64_t total = std::max<int64_t>(1, Source->Size() - Source->Position());
  const int64_t first = Source->Position();
  bool written = false, stop = false;
  int last = -1;
  auto writeSegment = [&]() {
    if (written) return;
    written = true;
    if (Segment.empty() || Segment.size() > 65533) return;
    uint8_t h[4] = {0xFF, Marker, uint8_t((Segment.size() + 2) >> 8), uint8_t(Segment.size() + 2)};
    Dest->WriteBuffer(h, 4);
    Dest->WriteBuffer(Segment.data(), int64_t(Segment.size()));
  };
  uint8_t b, m;
  std::vector<uint8_t> buf;
  while (!stop && ReadByte(Source, b)) {
    if (b != 0xFF) {
      Dest->WriteBuffer(&b, 1);
      continue;
    }
    if (!ReadByte(Source, m)) break;
    if (m == 0xFF) {
      // A fill byte before a marker: keep it and read on.
      Dest->WriteBuffer(&b, 1);
      Source->Seek(-1, soCurrent);
      continue;
    }
    if (m == 0xD9) {
      uint8_t e[2] = {0xFF, 0xD9};
      Dest->WriteBuffer(e, 2);
      Dest->CopyFrom(Source, Source->Size() - Source->Position());
      break;
    }
    if (StandAlone(m) || m == 0x00) {
      uint8_t e[2] = {0xFF, m};
      Dest->WriteBuffer(e, 2);
    } else if (!HasLength(m)) {
      stop = true;
    } else {
      uint16_t len;
      if (!ReadWordBE(Source, len) || len < 2) break;
      buf.resize(len - 2);
      if (Source->Read(buf.data(), int64_t(buf.size())) != int64_t(buf.size())) break;
      // The kind being replaced is dropped; every other segment stays, so an XMP packet (also an
      // APP1) survives both injections.
      bool isExif = m == 0xE1 && buf.size() >= 5 && std::memcmp(buf.data(), "Exif", 5) == 0;
      bool drop = (Marker == 0xED && m == 0xED) || (Marker == 0xE1 && isExif);
      if (!drop) {
        uint8_t h[4] = {0xFF, m, uint8_t(len >> 8), uint8_t(len)};
        Dest->WriteBuffer(h, 4);
        Dest->WriteBuffer(buf.data(), int64_t(buf.size()));
      }
      if (m == 0xE0 || m == 0xE1 || m == Marker) writeSegment();
    }
    int pc = int((Source->Position() - first) * 100 / total);
    if (pc != last && Percent) Percent(pc);
    last = pc;
  }
  return written && !stop;
}

bool IEJpegLosslessTransformEx(TStream* Source, TStream* Dest, std::atomic<bool>* Aborting,
                               TIEJpegTransform Transform, bool GrayScale, TIEJpegCopyMarkers CopyMarkers,
                               const TRect& Cut, std::string& Error)
{
  std::atomic<bool> local{false};
  if (!Aborting) Aborting = &local;
  auto fail = [&](std::string msg) {
    *Aborting = true;
    Error = std::move(msg);
    return false;
  };
  int64_t at = JpegTryStream(Source);
  if (at < 0) return fail("JPEG transform: no start of image in the first 100 bytes");
  Source->SetPosition(at);
  int64_t size = Source->Size() - at;
  if (size <= 0 || size > (int64_t(1) << 31)) return fail("JPEG transform: the source size is out of range");
  std::vector<uint8_t> in(static_cast<size_t>(size));
  if (Source->Read(in.data(), size) != size) return fail("JPEG transform: the source ends early");

  tjhandle h = tjInitTransform();
  if (!h) return fail("JPEG transform: libjpeg-turbo is not available");
  int w = 0, ht = 0, samp = 0, cs = 0;
  if (tjDecompressHeader3(h, in.data(), (unsigned long)size, &w, &ht, &samp, &cs) != 0) {
    std::string m = tjGetErrorStr2(h);
    tjDestroy(h);
    return fail("JPEG transform: " + m);
  }
  // libjpeg keeps every coefficient of the frame, and of the transformed copy: a few hundred
  // bytes claiming 20000 x 20000 cost 1.5 GB and 20 s. The reader's budget holds here too.
  const int64_t components = cs == TJCS_GRAY ? 1 : cs == TJCS_CMYK || cs == TJCS_YCCK ? 4 : 3;
  if (int64_t(w) * ht * components * 2 * 2 > IEJpegFrameBudget(size)) {
    tjDestroy(h);
    return fail(FormatMsg("JPEG transform: a %d x %d frame is too large for a stream of %lld bytes", w, ht,
                          static_cast<long long>(size)));
  }
  tjtransform t{};
  static const int ops[9] = {TJXOP_NONE,       TJXOP_NONE,  TJXOP_HFLIP,  TJXOP_VFLIP, TJXOP_TRANSPOSE,
                             TJXOP_TRANSVERSE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  t.op = ops[Transform <= jtRotate270 ? Transform : 0];
  // The segments are copied here, not by libjpeg-turbo: libjpeg appends each segment it saves by
  // walking its list of them, so a flood of empty segments would take minutes.
  t.options = TJXOPT_TRIM | TJXOPT_COPYNONE | (GrayScale ? TJXOPT_GRAY : 0);
  if (Transform == jtCut) {
    // The corner moves up and left onto the iMCU grid and the output covers whole iMCUs.
    const int mw = samp >= 0 && samp < TJ_NUMSAMP ? tjMCUWidth[samp] : 8;
    const int mh = samp >= 0 && samp < TJ_NUMSAMP ? tjMCUHeight[samp] : 8;
    int x = Cut.Left, y = Cut.Top, cw = Cut.Right - Cut.Left + 1, ch = Cut.Bottom - Cut.Top + 1;
    if (x < 0 || y < 0 || x >= w || y >= ht || cw <= 0 || ch <= 0) {
      tjDestroy(h);
      return fail(FormatMsg("JPEG transform: cut %d,%d-%d,%d is outside the %d x %d image", Cut.Left, Cut.Top,
                            Cut.Right, Cut.Bottom, w, ht));
    }
    cw = std::min(cw, w - x);
    ch = std::min(ch, ht - y);
    int n = std::min(ht / mh, (y % mh + ch + mh - 1) / mh);
    int m = std::min(w / mw, (x % mw + cw + mw - 1) / mw);
    t.r.x = x - x % mw;
    t.r.y = y - y % mh;
    t.r.w = m ? m * mw : w - t.r.x;
    t.r.h = n ? n * mh : ht - t.r.y;
    t.options |= TJXOPT_CROP;
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  int rc = tjTransform(h, in.data(), (unsigned long)size, 1, &out, &outSize, &t, 0);
  std::string msg = rc ? tjGetErrorStr2(h) : "";
  tjDestroy(h);
  if (rc != 0) {
    tjFree(out);
    return fail("JPEG transform: " + msg);
  }
  std::vector<uint8_t> result(out, out + outSize);
  tjFree(out);
  if (CopyMarkers != jcCopyNone) CopySegments(in, result, CopyMarkers == jcCopyComments);
  if (Dest->Write(result.data(), int64_t(result.size())) != int64_t(result.size()))
    return fail("JPEG transform: the destination took fewer bytes than written");
  return true;
}
