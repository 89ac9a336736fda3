// Camera RAW identification: the containers (TIFF with its EXIF and maker notes, CIFF heaps,
// Minolta, Fuji, Nucore, Foveon and text headers, headerless files known by their size), the
// maker and model, and the camera table that picks geometry, colour pattern, levels and loader.
//
// Every walk over the file is bounded: IFD chains and CIFF heaps remember where they have been
// and stop at a repeat, nesting stops at a fixed depth, and every divisor taken from the file is
// checked. Offsets and sizes are summed in 64 bits from 32-bit fields; the text header's numbers,
// of any length, are held to their fields' ranges first.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "imaging/formats/camraw.h"
#include "imaging/formats/camraw_state.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"

namespace {

// Limits recursion, and with it stack use, for directories nested inside directories.
constexpr int kMaxDepth = 8;
constexpr int kMaxIFDs = 64;

// Gives 0 for a zero divisor or a result that isn't finite. The parsers treat a red value of 0 as
// not set, so a damaged ratio doesn't block a later record.
float Ratio(double a, double b)
{
  return b != 0 && std::isfinite(a / b) ? float(a / b) : 0.0f;
}

// Compares without regard to case. The length is tested first because std::equal reads as many
// characters from b as a has. The uint8_t casts are needed since tolower is undefined for negative
// char values.
bool IEquals(const std::string& a, const char* b)
{
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

// Walks the directories and writes what it finds straight into S. One parser serves the whole
// file, so TIFF and CIFF walks share the visited positions and the budget of directories.
struct TParser
{
  TRawState& S;
  std::set<int64_t> Seen; // IFDs and heaps visited
  int IFDs = 0;

  bool Visit(int64_t Pos)
  {
    // The tests run in this order on purpose: a position outside the file costs nothing, while a
    // repeat still counts against the budget of 64 * 4 = 256. Insert reports false for a position
    // seen before, which ends loops.
    return Pos >= 0 && Pos < S.Size && ++IFDs <= kMaxIFDs * 4 && Seen.insert(Pos).second;
  }

  void Tiff(int64_t Base, int Depth);
  void TiffIFD(int64_t Base, int Depth, int& Width, int& Height);
  void KodakSubIFD(int64_t Base);
  void Exif(int64_t Base, int Depth);
  void MakerNote(int Depth);
  void Ciff(int64_t Offset, int64_t Length, int Depth);
  void WhitePatch();
  // Reads four 16-bit values from the current position. Red is the second over the first, blue the
  // third over the fourth, or the third itself when the fourth is zero. Values 512, 1024, 1536,
  // 1024 give red 2 and blue 1.5.
  void WhiteBalanceGroup()
  {
    const int a = S.Get2(), b = S.Get2(), c = S.Get2(), e = S.Get2();
    S.CameraRed = a ? Ratio(b, a) : 0;
    S.CameraBlue = e ? Ratio(c, e) : float(c);
  }
};

// One TIFF entry's header; Value is read by the entry's type and count: a 16-bit value for short
// types with fewer than 3 items, else 32 bits.
struct TEntry
{
  uint16_t Tag, Type;
  uint32_t Count, Value;
  int64_t Next;
};
// Leaves the stream somewhere inside or after the entry, and callers move it again to follow
// offsets, so each loop has to seek to Next before reading another entry.
TEntry ReadEntry(TRawState& S)
{
  TEntry e;
  const int64_t at = S.Tell();
  e.Tag = S.Get2();
  e.Type = S.Get2();
  e.Count = S.Get4();
  // A short value sits in the first two of the four value bytes. In big-endian order a 5 is stored
  // as 00 05 00 00, which read as 32 bits would be 0x50000.
  e.Value = e.Type == 3 && e.Count < 3 ? S.Get2() : S.Get4();
  e.Next = at + 12;
  return e;
}

// Reads the byte order mark, then follows the chain of directories. Offsets count from Base, which
// is not 0 when the TIFF is embedded in another container. S.Order keeps the TIFF's order on
// return, so callers that go on reading set their own again.
void TParser::Tiff(int64_t Base, int Depth)
{
  if (Depth > kMaxDepth) return;
  S.Seek(Base);
  // The two bytes of either mark are equal, so the mark reads the same whatever order was set
  // before.
  S.Order = S.Get2();
  if (S.Order != 0x4949 && S.Order != 0x4D4D) return;
  S.Get2();
  // Shared by the directories of the chain: one without size entries keeps the size of the one
  // before.
  int w = 0, h = 0;
  for (;;) {
    // TiffIFD ends just after its last entry, which is where a TIFF stores the offset of the next
    // directory. Zero ends the chain.
    const uint32_t doff = S.Get4();
    if (doff == 0 || Base + int64_t(doff) >= S.Size || !Visit(Base + doff)) break;
    S.Seek(Base + doff);
    TiffIFD(Base, Depth, w, h);
    S.LastIFDWidth = w;
    S.LastIFDHeight = h;
  }
  if (S.Starts(S.Make, "OLYMPUS")) {
    S.Make = "OLYMPUS";
    S.RawWidth = S.LastIFDWidth;
    // Rounded up to even rows in 64 bits (the height is the file's); the sensor size check refuses
    // what is too large.
    S.RawHeight = int32_t(std::min<int64_t>((int64_t(S.LastIFDHeight) + 1) & ~int64_t(1), INT32_MAX));
    S.DataOffset = S.StripOffset;
  }
  if (S.Make == "Canon" && S.Model != "EOS D2000C") S.DataOffset = S.StripOffset;
  // An unnamed file with a last directory of 680 x 680 is taken for this back; CameraTable then
  // works out the sensor's size from the file's length.
  if (S.Make.empty() && S.LastIFDWidth == 680 && S.LastIFDHeight == 680) {
    S.Make = "Imacon";
    S.Model = "Ixpress";
  }
}

// Width and Height belong to the caller and outlive this directory, while strip and compression
// are local, so the final choice pairs an offset with the compression of its own directory.
// Sub-directories are read by recursion.
void TParser::TiffIFD(int64_t Base, int Depth, int& Width, int& Height)
{
  const int entries = S.Get2();
  if (entries > 1024) return;
  int compression = 0;
  int64_t strip = 0;
  for (int i = 0; i < entries; i++) {
    const TEntry e = ReadEntry(S);
    switch (e.Tag) {
    // Fixed point with 8 fraction bits: 512 means a gain of 2.
    case 17:
      S.CameraRed = float(e.Value) / 256;
      break;
    case 18:
      S.CameraBlue = float(e.Value) / 256;
      break;
    case 256:
      Width = int(e.Value);
      break;
    case 257:
      Height = int(e.Value);
      break;
    case 259:
      compression = int(e.Value);
      break;
    case 271:
      S.Seek(Base + e.Value);
      S.Make = S.Text(64);
      break;
    case 272:
      S.Seek(Base + e.Value);
      S.Model = S.Text(64);
      break;
    // A single strip's offset is stored in the entry itself. With more, the entry points to a
    // list, and the first one is taken as the start of the data.
    case 273:
      if (e.Count == 1) {
        strip = e.Value;
      } else {
        S.Seek(Base + e.Value);
        strip = S.Get4();
      }
      S.StripOffset = strip;
      break;
    case 274: {
      static const int map[8] = {0, 1, 3, 2, 4, 6, 7, 5};
      // Orientations run from 1 to 8, and the mask keeps a bad value inside the table: 0 wraps to
      // the last entry. Orientations 3, 6 and 8 give 3, 6 and 5, the codes Ciff uses for 180, 90
      // and 270 degrees.
      S.Flip = map[(e.Value - 1) & 7];
      break;
    }
    case 291:
      S.CurveOffset = e.Value;
      S.CurveLength = e.Count;
      break;
    case 305:
      S.Seek(Base + e.Value);
      // Clearing the maker makes IERawIdentify report no camera, unless something read later names
      // one.
      if (S.Text(64).rfind("Adobe", 0) == 0) S.Make.clear();
      break;
    // The size comes from entries 256 and 257, which have to be read before this one; TIFF
    // directories are sorted by tag. The maker set here also keeps the largest-image rule below
    // from replacing this choice.
    case 324:
      S.Make = "Leaf";
      S.RawWidth = Width;
      S.RawHeight = Height;
      if (e.Count < 2) {
        S.DataOffset = e.Value;
      } else {
        S.Seek(Base + e.Value);
        S.DataOffset = S.Get4();
      }
      break;
    case 330: {
      if (Depth >= kMaxDepth) break;
      const bool kodak = IEquals(S.Make, "Kodak");
      if (e.Count == 1 && kodak) {
        S.Seek(Base + e.Value);
        if (Visit(Base + e.Value)) KodakSubIFD(Base);
        break;
      }
      const uint32_t n = kodak ? std::min<uint32_t>(e.Count, 2) : std::min<uint32_t>(e.Count, 16);
      for (uint32_t k = 0; k < n; k++) {
        // The seek is repeated for each item because the recursive call moves the stream. A lone
        // offset is already in e.Value, and a longer list is read from where the entry points.
        S.Seek(e.Count == 1 ? int64_t(e.Next - 4) : Base + e.Value + 4 * k);
        const uint32_t off = e.Count == 1 ? e.Value : S.Get4();
        if (Base + int64_t(off) >= S.Size || !Visit(Base + off)) continue;
        S.Seek(Base + off);
        // Sub-directories get sizes of their own, so a preview inside one can't change the size of
        // the directory around it.
        int w = 0, h = 0;
        TiffIFD(Base, Depth + 1, w, h);
      }
      break;
    }
    case 33405:
      S.Seek(Base + e.Value);
      S.Model2 = S.Text(64);
      break;
    case 34665:
      if (Base + int64_t(e.Value) < S.Size && Visit(Base + e.Value)) {
        S.Seek(Base + e.Value);
        Exif(Base, Depth + 1);
      }
      break;
    default:
      break;
    }
    S.Seek(e.Next);
  }
  // The largest plain or Nikon-packed image of the file is its sensor data.
  if ((compression == 1 || compression == 34713 || compression == 7 || compression == 32867 ||
       compression == 65000) &&
      int64_t(Width) * Height > int64_t(S.RawWidth) * S.RawHeight && S.Make != "Leaf") {
    // The areas are compared in 64 bits, and strictly, so the first of two equally large images
    // stays chosen.
    S.RawWidth = Width;
    S.RawHeight = Height;
    S.DataOffset = strip;
    S.Compression = compression;
  }
}

// Writes the sizes and the data offset directly, without comparing areas as TiffIFD does.
// Compression and Photometric are kept because CameraTable picks the Kodak loader by them.
void TParser::KodakSubIFD(int64_t Base)
{
  const int entries = S.Get2();
  if (entries > 1024) return;
  for (int i = 0; i < entries; i++) {
    const TEntry e = ReadEntry(S);
    switch (e.Tag) {
    case 256:
      S.RawWidth = int(e.Value);
      break;
    case 257:
      S.RawHeight = int(e.Value);
      break;
    case 259:
      S.Compression = int(e.Value);
      break;
    case 262:
      S.Photometric = int(e.Value);
      break;
    case 273:
      if (e.Count == 1) {
        S.DataOffset = e.Value;
      } else {
        S.Seek(Base + e.Value);
        S.DataOffset = S.Get4();
      }
      break;
    case 291:
      S.CurveOffset = e.Value;
      S.CurveLength = e.Count;
      break;
    default:
      break;
    }
    S.Seek(e.Next);
  }
}

// Looks only for the maker note, and only for two makers, so the maker's name has to be known
// already. It is when tags are in order, as 271 comes before 34665.
void TParser::Exif(int64_t Base, int Depth)
{
  const int entries = S.Get2();
  if (entries > 1024) return;
  for (int i = 0; i < entries; i++) {
    const TEntry e = ReadEntry(S);
    if (e.Tag == 37500 && (S.Starts(S.Make, "NIKON") || S.Starts(S.Make, "OLYMPUS")) &&
        Base + int64_t(e.Value) < S.Size && Depth < kMaxDepth) {
      S.Seek(Base + e.Value);
      MakerNote(Depth + 1);
    }
    S.Seek(e.Next);
  }
}

void TParser::MakerNote(int Depth)
{
  (void)Depth;
  // A Nikon note can carry a byte order of its own, so the caller's order is saved here and
  // restored at the end.
  const uint16_t sorder = S.Order;
  const int64_t start = S.Tell();
  char buf[10];
  S.Read(buf, 10);
  int64_t base = 0;
  // After the 10-byte prefix such a note holds a small TIFF header, and its offsets count from
  // there. In the other forms base stays 0 and offsets count from the start of the file.
  if (std::memcmp(buf, "Nikon", 5) == 0) {
    base = S.Tell();
    S.Order = S.Get2();
    S.Get2();
    const uint32_t off = S.Get4();
    S.Seek(base + off);
  } else if (std::memcmp(buf, "OLYMP", 5) == 0) {
    S.Seek(start + 8);
  } else {
    S.Seek(start);
  }
  const int entries = S.Get2();
  for (int i = 0; i < entries && i < 1024; i++) {
    const TEntry e = ReadEntry(S);
    switch (e.Tag) {
    // Four 32-bit numbers that form two fractions, red first and then blue.
    case 12: {
      S.Seek(base + e.Value);
      const double a = S.Get4(), b = S.Get4(), c = S.Get4(), d = S.Get4();
      S.CameraRed = Ratio(a, b);
      S.CameraBlue = Ratio(c, d);
      break;
    }
    case 140:
      S.CurveOffset = base + e.Value + 2112;
      break;
    case 150:
      S.CurveOffset = base + e.Value + 2;
      break;
    case 151: {
      // The model is compared as the file spells it, with the maker's name and a trailing blank;
      // IERawIdentify trims it only after parsing.
      const std::string m = S.Model;
      if (m == "NIKON D100 ") {
        S.Seek(base + e.Value + 72);
        S.CameraRed = float(S.Get2()) / 256;
        S.CameraBlue = float(S.Get2()) / 256;
      } else if (m == "NIKON D2H" || m == "NIKON D70") {
        S.Seek(base + e.Value + (m == "NIKON D2H" ? 10 : 20));
        const double a = S.Get2(), b = S.Get2(), c = S.Get2(), d = S.Get2();
        S.CameraRed = Ratio(a, b);
        // The two models store the last pair in opposite order, so the fraction is turned round
        // for one of them.
        S.CameraBlue = m == "NIKON D2H" ? Ratio(d, c) : Ratio(c, d);
      }
      break;
    }
    case 4119:
      S.CameraRed = float(e.Value) / 256;
      break;
    case 4120:
      S.CameraBlue = float(e.Value) / 256;
      break;
    default:
      break;
    }
    S.Seek(e.Next);
  }
  S.Order = sorder;
}

// Unpacks an 8 x 8 patch of 10 or 12-bit samples from 16-bit words, after undoing an XOR with two
// alternating keys. An unexpected header or depth leaves S.White as it was.
void TParser::WhitePatch()
{
  static const uint16_t key[] = {0x410, 0x45f3};
  S.Skip(2);
  if (S.Get4() != 0x80008 || S.Get4() == 0) return;
  const int bpp = S.Get2();
  if (bpp != 10 && bpp != 12) return;
  uint32_t bitbuf = 0;
  int vbits = 0;
  for (int i = 0, k = 0; i < 64; i++) {
    // At most 11 bits are left when a word is added, so the buffer holds no more than 27 wanted
    // bits and 32 are enough; older bits are masked off.
    while (vbits < bpp) {
      bitbuf = bitbuf << 16 | (S.Get2() ^ key[k++ & 1]);
      vbits += 16;
    }
    const int v = int(bitbuf >> (vbits -= bpp) & ((1u << bpp) - 1));
    // Brings both depths to a 14-bit scale: 1023 of 10 bits becomes 16368, 4095 of 12 bits becomes
    // 16380.
    S.White[i / 8][i % 8] = int16_t(v << (14 - bpp));
  }
}

// The last four bytes of a heap give its directory's position, counted from the heap's start, as
// are the offsets of its records. Nested heaps are handled by recursion with their own bounds.
void TParser::Ciff(int64_t Offset, int64_t Length, int Depth)
{
  if (Depth > kMaxDepth || Length < 4 || Offset + Length > S.Size) return;
  S.Seek(Offset + Length - 4);
  const int64_t dir = Offset + S.Get4();
  if (!Visit(dir)) return;
  S.Seek(dir);
  const int entries = S.Get2();
  // The white balance choice, -1 until a record sets it. It is local to one heap, so the records
  // that use it depend on an earlier record of the same directory.
  int d = -1;
  static const int wbi2[] = {1, 2, 3, 4, 5, 1};
  for (int i = 0; i < entries && i < 1024; i++) {
    // Computed from the index, 10 bytes per record, so reading a record's data or a nested heap
    // can't lose the place.
    const int64_t at = dir + 2 + 10 * int64_t(i);
    S.Seek(at);
    const int type = S.Get2();
    const uint32_t len = S.Get4();
    const int64_t roff = Offset + S.Get4();
    // Only the records read here move the window off the directory: a seek outside it reads a
    // new block, and a directory of unknown records (most of a damaged one) is then read once.
    switch (type) {
    case 2058:
      S.Seek(roff);
      S.Make = S.Text(64);
      // Text may stop at its limit or at the zero byte, so the model's position is taken from the
      // maker's length: after "Canon" it starts 6 bytes in.
      S.Seek(roff + int64_t(S.Make.size()) + 1);
      S.Model = S.Text(64);
      break;
    case 4138:
      S.Seek(roff + 14);
      d = S.Get2();
      if ((S.Model == "Canon EOS DIGITAL REBEL" || S.Model == "Canon EOS 300D DIGITAL") && d == 6) d = 7;
      break;
    case 4140:
      if (S.Model != "Canon PowerShot G1" && S.Model != "Canon PowerShot Pro90 IS") {
        S.Seek(roff + 100);
        // The word is read only when d is 6, hence the second seek in the other branch. A zero
        // there sets 15, which lets record 4144 read the white patch.
        if (d == 6 && S.Get4() == 0) {
          d = 15;
        } else {
          S.Seek(roff + 100);
          WhiteBalanceGroup();
        }
      } else {
        S.Seek(roff + 120);
        S.White[0][1] = int16_t(S.Get2() << 4);
        S.White[0][0] = int16_t(S.Get2() << 4);
        S.White[1][0] = int16_t(S.Get2() << 4);
        S.White[1][1] = int16_t(S.Get2() << 4);
      }
      break;
    case 50:
      if (S.Model == "Canon EOS D30") {
        S.Seek(roff + 72);
        // For the other models this record is a fallback, used when no red value was found and a
        // choice is known.
        WhiteBalanceGroup();
      } else if (S.CameraRed == 0 && d >= 0) {
        // Choices below 6 go through the table: 2 maps to 3 and reads at 80 + 24 = 104. From 6 on
        // the offset is 160.
        S.Seek(roff + 80 + (d < 6 ? 8 * wbi2[d] : 80));
        WhiteBalanceGroup();
      }
      break;
    case 4265: {
      static const int map10D[] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
      // This model numbers its choices differently, so d is translated first, with 0 for values
      // outside the table.
      if (S.Model == "Canon EOS 10D") d = d >= 0 && d < 10 ? map10D[d] : 0;
      if (d < 0) break;
      // Groups are 8 bytes each after a 2-byte lead: choice 3 is read at offset 26.
      S.Seek(roff + 8 * int64_t(d) + 2);
      const double a = S.Get2(), b = S.Get2(), c = S.Get2(), e = S.Get2();
      S.CameraRed = Ratio(a, b);
      S.CameraBlue = Ratio(e, c);
      break;
    }
    case 4144:
      if (d > 14) {
        S.Seek(roff);
        WhitePatch();
      }
      break;
    case 4145:
      S.Seek(roff + 2);
      S.RawWidth = S.Get2();
      S.RawHeight = S.Get2();
      break;
    case 6158:
      S.Seek(roff);
      S.Timestamp = int32_t(S.Get4());
      break;
    case 22542:
      // Here the value itself is stored in the record's length field, so nothing has to be sought.
      S.Timestamp = int32_t(len);
      break;
    case 6160: {
      S.Seek(roff + 12);
      const uint32_t r = S.Get4();
      // An angle other than these three leaves the flip already found.
      S.Flip = r == 90 ? 6 : r == 180 ? 3 : r == 270 ? 5 : S.Flip;
      break;
    }
    case 6197:
      S.Seek(roff);
      S.CanonTable = int32_t(S.Get4());
      break;
    default:
      // These two type classes hold heaps. The record's offset and length become the bounds of the
      // nested one.
      if ((type >> 8) == 0x28 || (type >> 8) == 0x30) Ciff(roff, len, Depth + 1);
      break;
    }
  }
  // A marker that no ratio read here can produce, as those are made from unsigned values.
  if (d == 0 && S.Model == "Canon EOS D30") S.CameraRed = -1;
}

// Matches a file by its exact length, for cameras whose files carry no signature. Model names here
// are the ones CameraTable tests for.
struct TSizeRow
{
  int64_t Size;
  const char* Make;
  const char* Model;
};
const TSizeRow kHeaderless[] = {
    {62464, "Kodak", "DC20"},        {124928, "Kodak", "DC20"},          {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},     {4771840, "NIKON", "E990"},         {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},     {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"}, {6218368, "Casio", "QV-5700"},      {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},   {4841984, "Pentax", "Optio S"},     {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

void ReadNucore(TRawState& S)
{
  S.Make = "Nucore";
  S.Order = 0x4949;
  S.Seek(10);
  // Added to what the caller set: 0x1000 for the BM form, nothing for the BR form.
  S.DataOffset += S.Get4();
  S.Skip(4);
  S.RawWidth = int32_t(S.Get4());
  S.RawHeight = int32_t(S.Get4());
  // For the BM form at this width the row gets one more sample, and the 0x1000 the caller put in
  // is taken out again.
  if (S.Model[0] == 'B' && S.RawWidth == 2597) {
    S.RawWidth++;
    S.DataOffset -= 0x1000;
  }
}

// The header's numbers are text of any length: each is held to its field's range before it is
// used, so that the data offset (the header's length plus a thumbnail of 16-bit pixels) is a
// position inside the file.
void ReadRolleiHeader(TRawState& S)
{
  S.Seek(0);
  // A size the header doesn't give stays 0. A header of 1000 bytes and a thumbnail of 160 x 120
  // put the data at 1000 + 160 * 120 * 2 = 39400.
  int64_t header = 0, tx = 0, ty = 0;
  auto number = [](const char* Field, const char* Text, int64_t Most) {
    // The line's text after "=", up to its padding; quoted as it stands when it is no number in
    // range (one past 64 bits is as far out as any).
    const std::string_view text = TrimView(Text);
    // The -1 stands for a text that doesn't parse, so one range test covers both kinds of failure.
    int64_t v = -1;
    if (!TryTextToInt(text, v) || v < 0 || v > Most)
      IECodecFail("Camera RAW: the Rollei header's %s %.40s is not within 0 .. %lld", Field,
                  std::string(text).c_str(), (long long)Most);
    return v;
  };
  for (int line = 0; line < 4096; line++) {
    // One byte more than is read, so the line always ends in a zero for strncmp and strchr.
    char l[129] = {};
    S.Read(l, 128);
    if (std::strncmp(l, "EOHD", 4) == 0) break;
    const char* eq = std::strchr(l, '=');
    if (!eq) continue;
    if (std::strncmp(l, "HDR", 3) == 0) header = number("header length", eq + 1, S.Size);
    if (std::strncmp(l, "X  ", 3) == 0) S.RawWidth = int32_t(number("width", eq + 1, 0x10000));
    if (std::strncmp(l, "Y  ", 3) == 0) S.RawHeight = int32_t(number("height", eq + 1, 0x10000));
    if (std::strncmp(l, "TX ", 3) == 0) tx = number("thumbnail width", eq + 1, 0x10000);
    if (std::strncmp(l, "TY ", 3) == 0) ty = number("thumbnail height", eq + 1, 0x10000);
    // Ends the loop for a file without the EOHD line; the line count bounds it as well.
    if (S.Tell() >= S.Size) break;
  }
  // The header lies in the file and the thumbnail takes at most 2^33 bytes: the sum is exact.
  S.DataOffset = header + tx * ty * 2;
  if (S.DataOffset > S.Size)
    IECodecFail("Camera RAW: the Rollei header's %lld bytes and thumbnail of %lld x %lld pixels pass the "
                "file's end at %lld",
                (long long)header, (long long)tx, (long long)ty, (long long)S.Size);
  S.Make = "Rollei";
  S.Model = "d530flex";
}

void ReadFoveon(TRawState& S)
{
  S.Order = 0x4949;
  // The file's last four bytes hold the directory's position. From there the words are scanned in
  // steps of 4 for the tag, and the word after the tag is the block's position.
  S.Seek(S.Size - 4);
  const int64_t dir = S.Get4();
  S.Seek(dir);
  int64_t off = -1;
  while (S.Tell() + 4 <= S.Size) {
    if (S.Get4() == 0x464D4143) { // "CAMF"
      off = S.Tell();
      break;
    }
  }
  if (off < 0) return;
  const int64_t poff = S.Get4();
  S.Seek(poff + 8);
  const int64_t count = S.Get4();
  // The text starts after 24 bytes and 8 bytes for each of count items: with 10 items it lies 104
  // bytes past poff. When that isn't before the directory, the names are skipped and the maker
  // stays empty.
  int64_t p = poff + count * 8 + 24;
  if (count < 0 || p >= dir || dir > S.Size) {
    S.Seek(248);
  } else {
    S.Seek(p);
    // Reads a zero-terminated string of 16-bit characters and keeps their low bytes. Past 64
    // characters it goes on reading without storing, so the next string still starts in the right
    // place.
    auto wtext = [&S, dir]() {
      std::string t;
      while (S.Tell() + 2 <= dir) {
        const int c = S.Get2();
        if (c == 0) break;
        if (t.size() < 64) t += char(c);
      }
      return t;
    };
    while (S.Tell() + 2 <= dir) {
      // Name and value alternate, and the declarations run left to right, which keeps them paired.
      // Two empty strings in a row end the list.
      const std::string name = wtext(), value = wtext();
      if (name == "CAMMANUF") S.Make = value;
      if (name == "CAMMODEL") S.Model = value;
      if (name == "TIME") S.Timestamp = TextToIntDef<int32_t>(value, 0);
      if (name.empty() && value.empty()) break;
    }
  }
  S.Seek(248);
  S.RawWidth = int32_t(S.Get4());
  S.RawHeight = int32_t(S.Get4());
}

// Telling Nikon's compressed data from its plain 12-bit data.
bool NikonIsCompressed(TRawState& S)
{
  if (S.Compression != 34713) return false;
  // For this model the compression tag alone doesn't decide. Every 16th byte of the first 256 is
  // looked at: if all 16 are zero the data is taken as plain, and one that isn't zero means
  // compressed.
  if (S.Model != "D100") return true;
  S.Seek(S.DataOffset);
  uint8_t t[256];
  S.Read(t, 256);
  for (int i = 15; i < 256; i += 16)
    if (t[i]) return true;
  return false;
}

// Counts 2000 bytes from one place in the file. The four values tested are bytes made of one
// repeated bit pair: 00, 01, 10 or 11. If one of them fills more than a fifth of the sample, the
// file is taken as an E990.
bool NikonE990(TRawState& S)
{
  int hist[256] = {};
  S.Seek(0x246030); // 2383920
  for (int i = 0; i < 2000; i++)
    hist[S.Get()]++;
  for (int v : {0, 85, 170, 255})
    if (hist[v] > 400) return true;
  return false;
}

// The E2100 packs its samples so that some bits of every 12-byte group are always set (the
// E2500's plain 12-bit data does not).
bool NikonE2100(TRawState& S)
{
  uint8_t g[12];
  S.Seek(0);
  // Tests 1024 groups, 12288 bytes, and the first group without the bits decides against the
  // E2100.
  for (int i = 0; i < 1024; i++) {
    S.Read(g, 12);
    if ((g[1] & 3) != 3 || (g[6] & 3) != 3 || (g[8] & 3) != 3 || (g[11] & 3) != 3 || (g[2] & 0x30) != 0x30 ||
        (g[4] & 0x30) != 0x30 || (g[7] & 0x30) != 0x30 || (g[9] & 0x30) != 0x30)
      return false;
  }
  return true;
}

// Tells two cameras with files of equal size apart: CameraTable takes a tail of zeros for the
// E4300 and anything else for the DiMAGE Z2.
bool TailNotZero(TRawState& S, int Count)
{
  S.Seek(S.Size - Count);
  for (int i = 0; i < Count; i++)
    if (S.Get()) return true;
  return false;
}

// The fixed matrix for four-colour sensors that carry none: for each colour the pseudo-inverse of
// the other three, summed and normalised.
void PseudoInverse(TRawState& S)
{
  static const double M[4][3] = {
      {0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  double out[3][4] = {};
  for (int i = 0; i < 4; i++) {
    double a[3][6];
    int r = 0;
    int cols[3];
    // Builds the three remaining colours' rows next to an identity matrix, which elimination turns
    // into the inverse. cols remembers which colour a row came from, since leaving one out shifts
    // the indexes.
    for (int j = 0; j < 4; j++) {
      if (j == i) continue;
      for (int k = 0; k < 3; k++)
        a[r][k] = M[j][k];
      for (int k = 0; k < 3; k++)
        a[r][3 + k] = r == k;
      cols[r++] = j;
    }
    // Gauss-Jordan on the 3 x 3 system.
    for (int c = 0; c < 3; c++) {
      // The largest remaining entry of the column becomes the pivot, which keeps the division
      // accurate. If even that is 0 there is no inverse, and the function leaves without setting
      // UseMatrix.
      int p = c;
      for (int q = c + 1; q < 3; q++)
        if (std::fabs(a[q][c]) > std::fabs(a[p][c])) p = q;
      std::swap(a[p], a[c]);
      const double d = a[c][c];
      if (d == 0) return;
      for (int k = 0; k < 6; k++)
        a[c][k] /= d;
      for (int q = 0; q < 3; q++)
        if (q != c) {
          // Copied before the loop because a[q][c] itself becomes zero on the way; d above is a
          // copy for the same reason.
          const double f = a[q][c];
          for (int k = 0; k < 6; k++)
            a[q][k] -= f * a[c][k];
        }
    }
    // The inverse's column r goes to colour cols[r]: out[k][cols[r]] += inv[k][r].
    for (int rr = 0; rr < 3; rr++)
      for (int k = 0; k < 3; k++)
        out[k][cols[rr]] += a[k][3 + rr];
  }
  for (int k = 0; k < 3; k++) {
    double sum = 0;
    for (int c = 0; c < 4; c++)
      sum += out[k][c];
    // Dividing by the sum makes a row add up to 1, so equal values in all four colours come out
    // unchanged.
    for (int c = 0; c < 4; c++)
      S.Coeff[k][c] = float(sum != 0 ? out[k][c] / sum : 0);
  }
  S.UseMatrix = true;
}

void Pre(TRawState& S, float a, float b, float c, float d = 1)
{
  S.PreMul[0] = a;
  S.PreMul[1] = b;
  S.PreMul[2] = c;
  S.PreMul[3] = d;
}

// The camera table. Rows not listed leave a camera unidentified.
void CameraTable(TRawState& S)
{
  // A reference, not a copy: a branch that renames the model changes m too, and the Kodak test at
  // the end sees the new name. The first matching branch wins, so special cases stand before
  // general ones.
  const std::string& m = S.Model;
  if (m == "PowerShot 600") {
    S.Height = 613, S.Width = 854, S.Colors = 4, S.Filters = 0xE1E4E1E4, S.Loader = rawload::Canon600;
    Pre(S, 1.137f, 1.257f, 1);
  } else if (m == "PowerShot A5" || m == "PowerShot A5 Zoom") {
    S.Height = 776, S.Width = 960, S.RawWidth = 992, S.Colors = 4, S.Filters = 0x1E4E1E4E,
    S.Loader = rawload::CanonA5;
    Pre(S, 1.5842f, 1.2966f, 1.0419f);
  } else if (m == "PowerShot A50") {
    S.Height = 968, S.Width = 1290, S.RawWidth = 1320, S.Colors = 4, S.Filters = 0x1B4E4B1E,
    S.Loader = rawload::CanonA5;
    Pre(S, 1.750f, 1.381f, 1, 1.182f);
  } else if (m == "PowerShot Pro70") {
    S.Height = 1024, S.Width = 1552, S.RawWidth = 1552, S.Colors = 4, S.Filters = 0x1E4B4E1B,
    S.Loader = rawload::CanonA5;
    Pre(S, 1.389f, 1.343f, 1, 1.034f);
  } else if (S.IsCanon && S.RawWidth == 3152) {
    S.Height = 2056, S.Width = 3088, S.TopMargin = 12, S.LeftMargin = 64, S.Maximum = 16000;
    if (m == "EOS Kiss Digital")
      Pre(S, 1.882f, 1, 1.094f);
    else
      Pre(S, 2.242f, 1, 1.245f);
  } else if (m == "EOS-1D Mark II" || m == "EOS 20D") {
    S.RawHeight = 2360, S.RawWidth = 3596, S.Height = 2348, S.Width = 3522, S.TopMargin = 12,
    S.LeftMargin = 74;
    S.Filters = 0x94949494;
    Pre(S, 1.95f, 1, 1.36f);
  } else if (m == "D100") {
    S.Filters = 0x61616161;
    // Reached when the tag says compressed but NikonIsCompressed found plain data. The image grows
    // by 3 columns and the stored row by 6: 3034 becomes 3037 and 3040.
    if (S.Compression == 34713 && S.Loader == rawload::Nikon12) {
      S.Width += 3;
      S.RawWidth = S.Width + 3;
    }
    Pre(S, 2.374f, 1, 1.677f);
    S.Maximum = 15632;
  } else if (m == "D1X") {
    S.Width = 4024, S.Filters = 0x16161616, S.YMag = 2;
    // The byte test runs only for the E990, thanks to the short circuit. It moves the stream,
    // which is harmless here because IERawIdentify seeks to the data at the end.
    Pre(S, 1.91f, 1, 1.22f);
  } else if (m == "E950" || (m == "E990" && NikonE990(S))) {
    S.Height = 1203, S.Width = 1616, S.Colors = 4, S.Filters = 0x4B4B4B4B, S.Loader = rawload::Nikon950;
    static const float M[3][4] = {{-1.93628f, 1.800443f, -1.448486f, 2.584324f},
                                  {1.405365f, -0.524955f, -0.28909f, 0.40868f},
                                  {-1.204965f, 1.082304f, 2.941367f, -1.818705f}};
    std::memcpy(S.Coeff, M, sizeof M);
    S.UseMatrix = true;
    Pre(S, 1.18193f, 1, 1.16452f, 1.1725f);
  } else if (m == "E990") {
    // Not the E990 variant: the E995.
    S.Model = "E995";
    S.Height = 1540, S.Width = 2064, S.Colors = 4, S.Filters = 0xB4B4B4B4;
    Pre(S, 1.196f, 1.246f, 1.018f);
  } else if (m == "E2100") {
    // Both models have files of the same length, so the packing decides. The E2500 keeps the Nikon
    // loader chosen before this table.
    if (NikonE2100(S)) {
      S.Height = 1206, S.Width = 1616, S.Loader = rawload::Swapped12;
      Pre(S, 1.581f, 1, 1.254f);
    } else {
      S.Model = "E2500";
      S.Height = 1204, S.Width = 1616, S.Colors = 4, S.Filters = 0x4B4B4B4B;
      Pre(S, 1.127f, 1.162f, 0.859f, 1.016f);
    }
  } else if (m == "E4300") {
    S.Height = 1710, S.Width = 2288, S.Filters = 0x16161616;
    Pre(S, 1.842f, 1, 1.560f);
    if (TailNotZero(S, 424)) {
      S.Make = "Minolta", S.Model = "DiMAGE Z2";
      S.Loader = rawload::Swapped12;
    }
  } else if (m == "E4500") {
    S.Height = 1708, S.Width = 2288, S.Colors = 4, S.Filters = 0xB4B4B4B4;
    Pre(S, 1.127f, 1.162f, 0.859f, 1.016f);
  } else if (m == "FinePixS2Pro") {
    S.Height = 3584, S.Width = 3583, S.Filters = 0x61616161, S.Loader = rawload::Fuji45, S.Black = 512;
    Pre(S, 1.424f, 1, 1.718f);
  } else if (m == "FinePix S5000" || m == "FinePix S7000" || m == "FinePix E550" || m == "FinePix F700" ||
             m == "FinePix S20Pro") {
    // Geometry: the diamond the rotated loader draws (the pattern as the S2Pro's).
    S.Filters = 0x61616161;
    if (m == "FinePix S5000")
      S.Height = 2499, S.Width = 2500, S.Loader = rawload::FujiS5000;
    else if (m == "FinePix S7000" || m == "FinePix E550")
      S.Height = 3587, S.Width = 3588, S.Loader = rawload::FujiS7000;
    else
      S.Height = 2523, S.Width = 2524, S.Loader = rawload::FujiF700;
  } else if (m == "Digital Camera KD-400Z" || m == "Digital Camera KD-510Z") {
    // Big-endian words of 10 bits; the white balance the camera measured is stored at 2032.
    if (m == "Digital Camera KD-400Z")
      S.Height = 1712, S.Width = 2312, S.RawWidth = 2336, S.DataOffset = 4034;
    else
      S.Height = 1956, S.Width = 2607, S.RawWidth = 2624, S.DataOffset = 4032, S.Filters = 0x61616161;
    S.Loader = rawload::UnpackedBEm4;
    S.Order = 0x4D4D;
    S.Seek(2032);
    float mul[4];
    for (float& v : mul)
      v = float(S.Get2());
    // Taken over only if all four are positive, otherwise the multipliers stay at 1. The index c ^
    // (c >> 1) turns 0, 1, 2, 3 into 0, 1, 3, 2, which swaps the last two.
    if (mul[0] > 0 && mul[1] > 0 && mul[2] > 0 && mul[3] > 0)
      for (int c = 0; c < 4; c++)
        S.PreMul[c ^ (c >> 1)] = mul[c];
  } else if (IEquals(S.Make, "MINOLTA")) {
    if (S.Starts(m, "DiMAGE A")) {
      S.Loader = rawload::Plain12;
    } else if (S.Starts(m, "DiMAGE G")) {
      S.Loader = rawload::UnpackedBEm4;
    } else if (S.RawWidth > 0) {
      S.Loader = rawload::UnpackedBEm2;
    }
  } else if (S.Make == "SIGMA") {
    if (S.RawHeight == 763) S.Height = 756, S.TopMargin = 2;
    if (S.RawHeight == 1531) S.Height = 1514, S.TopMargin = 7;
    if (S.RawWidth == 1152) S.Width = 1136, S.LeftMargin = 8;
    if (S.RawWidth == 2304) S.Width = 2271, S.LeftMargin = 17;
    // There is no colour mosaic, as each pixel has all three colours, so the filter pattern is 0.
    S.Filters = 0, S.Loader = rawload::Foveon, S.IsFoveon = true, S.Maximum = 5600;
    // Sensors with half the rows are stretched vertically: 756 rows doubled are 1512, less than
    // 2271 columns, while 1514 rows are enough and stay as they are.
    if (int64_t(S.Height) * 2 < S.Width) S.YMag = 2;
    Pre(S, 1.179f, 1, 0.713f);
    if (m == "SD10") S.PreMul[0] *= 2.07f, S.PreMul[2] *= 2.3f;
    static const float M[3][3] = {{2.0343955f, -0.727533f, -0.3067457f},
                                  {-0.2287194f, 1.231793f, -0.0028293f},
                                  {-0.0086152f, -0.153336f, 1.1617814f}};
    // The matrix rows take in the multipliers, so the SD10's change has to be made before this
    // loop.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        S.Coeff[i][j] = M[i][j] * S.PreMul[i];
    S.UseMatrix = true;
  } else if (m == "*ist D") {
    S.Loader = rawload::UnpackedBEm2;
  } else if (m == "Optio S" || m == "Optio S4") {
    // Rows of 3136 or 3520 bytes, their samples packed in 12 bits.
    if (m == "Optio S")
      S.Height = 1544, S.Width = 2068, S.RawWidth = 3136;
    else
      S.Height = 1737, S.Width = 2324, S.RawWidth = 3520;
    S.Loader = rawload::Plain12;
  } else if (S.Make == "Phase One") {
    // The backs are told apart by their sensor's height.
    static const struct
    {
      int RawHeight;
      const char* Model;
    } backs[] = {{2060, "LightPhase"}, {2682, "H10"}, {4128, "H20"}, {5488, "H25"}};
    for (const auto& b : backs)
      if (S.RawHeight == b.RawHeight) S.Model = b.Model;
    S.Height = S.RawHeight, S.Width = S.RawWidth;
    S.Loader = rawload::Scrambled;
  } else if (S.Make == "Sinar" && S.RawWidth == 0 && S.Size == 12582980) {
    // Headerless: 68 bytes, then 2048 rows of 3072 big-endian words.
    S.Height = 2048, S.Width = 3072, S.DataOffset = 68, S.Filters = 0x61616161;
    // The sizes agree with the length tested: 68 + 2048 * 3072 * 2 = 12582980. This branch has to
    // stand before the general one for the same maker.
    S.Loader = rawload::UnpackedBE0;
  } else if (m == "Ixpress") {
    // Rows of 4090 words after a fixed header: the geometry follows from the file size.
    S.Width = S.RawWidth = 4090,
    S.Height = S.RawHeight = int32_t(std::max<int64_t>(0, S.Size - 49384) / 8180);
    // A row takes 4090 * 2 = 8180 bytes, so a file of 49384 + 8180 * 4080 bytes has 4080 rows. A
    // shorter file than the header gives 0 rows, which IERawIdentify refuses.
    S.Loader = rawload::Ixpress;
  } else if (S.Make == "Sinar" || S.Make == "Leaf") {
    S.Loader = rawload::UnpackedBE0;
  } else if (m == "DIGILUX 2" || m == "DMC-LC1" || m == "E-1") {
    S.Loader = rawload::UnpackedLE2;
  } else if (m == "E-10" || S.Starts(m, "E-20")) {
    S.Loader = rawload::UnpackedBE2;
  } else if (m == "C5050Z" || m == "C5060WZ" || m == "C8080WZ") {
    S.Loader = rawload::Olympus12;
  } else if (m == "N DIGITAL") {
    S.Height = 2047, S.Width = 3072, S.Filters = 0x61616161, S.DataOffset = 0x1A00,
    S.Loader = rawload::Plain12;
    Pre(S, 1.366f, 1, 1.251f);
  } else if (m == "DSC-F828") {
    S.Height = 2460, S.Width = 3288, S.RawWidth = 3360, S.LeftMargin = 5, S.Colors = 4,
    S.Filters = 0xB4B4B4B4;
    S.Loader = rawload::Scrambled;
  } else if (S.Make == "Rollei") {
    S.Filters = 0x16161616, S.Loader = rawload::Rollei;
  } else if (m == "QV-2000UX") {
    S.Height = 1208, S.Width = 1632, S.RawWidth = 1632, S.TopMargin = 2, S.Loader = rawload::EightBit;
  } else if (m == "QV-3*00EX") {
    S.Height = 1546, S.Width = 2070, S.RawWidth = 2080, S.Loader = rawload::EightBit;
  } else if (m == "QV-4000") {
    S.Height = 1700, S.Width = 2260, S.Loader = rawload::UnpackedBE2;
  } else if (m == "QV-5700") {
    S.Height = 1924, S.Width = 2576, S.Loader = rawload::Casio10;
  } else if (m == "EX-P600") {
    S.Height = 2142, S.Width = 2844, S.RawWidth = 4288, S.Loader = rawload::Plain12;
  } else if (m == "PC-CAM 600") {
    // 769 rows of 1024 bytes: a leading row, then the picture.
    S.Height = 768, S.Width = 1024, S.RawWidth = 1024, S.DataOffset = 1024, S.Filters = 0x49494949;
    S.Loader = rawload::EightBit;
  } else if (S.Make == "Nucore") {
    S.Loader = rawload::Nucore;
  } else if (m == "DC20") {
    S.Height = 242;
    // The two file lengths known for this camera, 62464 and 124928, lie on either side of this
    // limit and stand for its two row widths.
    if (S.Size < 100000) {
      S.RawWidth = 256, S.Width = 249;
    } else {
      S.RawWidth = 512, S.Width = 501;
    }
    S.DataOffset = S.RawWidth + 1;
    S.Colors = 4, S.Filters = 0x8D8D8D8D, S.Loader = rawload::KodakEasy;
    static const float a[3][4] = {
        {2.25f, 0.75f, -1.75f, -0.25f}, {-0.25f, 0.75f, 0.75f, -0.25f}, {-0.25f, -1.75f, 0.75f, 2.25f}};
    static const float b[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
    // The mean of the two matrices: the first coefficient is 0.5 * 2.25 + 0.5 * 1 = 1.625.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 4; j++)
        S.Coeff[i][j] = 0.5f * a[i][j] + 0.5f * b[i][j];
    S.UseMatrix = true;
    Pre(S, 1, 1.179f, 1.209f, 1.036f);
  } else if (IEquals(S.Make, "KODAK") && (m == "Digital Camera 40" || m.find("DC50") != std::string::npos)) {
    if (m == "Digital Camera 40") S.Model = "DC40";
    S.Height = 512, S.Width = 768, S.Filters = 0x61616161, S.Loader = rawload::KodakRadial;
  } else if (IEquals(S.Make, "KODAK") && m.find("DC120") != std::string::npos) {
    S.Height = 976, S.Width = 848, S.Filters = 0x61616161;
    S.Loader = S.Compression == 7 ? rawload::KodakJpeg : rawload::DC120;
  } else if (IEquals(S.Make, "KODAK") && S.RawWidth > 0) {
    // Kodak DCS bodies: geometry from the raw IFD, loader from its compression.
    S.Loader = rawload::KodakEasy;
  }
  // The file's compression overrides the loader chosen above, with 32867 leaving it alone. A
  // number not handled here clears the loader, and the file is then reported as not raw.
  if (IEquals(S.Make, "KODAK") && S.Loader != nullptr && m != "DC20") {
    if (S.Compression < 2) {
      S.Loader = rawload::KodakEasy;
    } else if (S.Compression == 7) {
      // The DC120 codes its JPEG form with this number too.
      if (S.Loader != rawload::KodakJpeg) S.Loader = rawload::LosslessJpeg;
    } else if (S.Compression == 65000) {
      if (S.Photometric == 32803) {
        S.Loader = rawload::KodakAdaptive;
      } else {
        S.Loader = rawload::KodakYCbCr;
        // Odd sizes are rounded up to even ones, 765 to 766, and the pattern is cleared because
        // this loader's output is no mosaic.
        S.Height += S.Height & 1;
        S.Width += S.Width & 1;
        S.Filters = 0;
      }
    } else if (S.Compression != 32867) {
      S.Loader = nullptr;
    }
  }
}

// A size the header gives past its field's range: the camera, the field and the number, as
// the Rollei header's own checks name theirs.
void CheckSize(const TRawState& S, const char* Field, int64_t Value, int64_t Least, int64_t Most)
{
  if (Value < Least || Value > Most)
    IECodecFail("Camera RAW: the %s %s file's %s %lld is not within %lld .. %lld", S.Make.c_str(),
                S.Model.c_str(), Field, (long long)Value, (long long)Least, (long long)Most);
}

} // namespace

// Loads the block that follows the buffer's end and returns false when there is nothing more. The
// buffer is marked empty before the read, so a read that throws leaves no stale bytes to be used.
bool TRawState::Refill()
{
  const int64_t pos = BufStart + BufFill;
  if (pos >= Size || pos < 0) return false;
  BufStart = pos;
  BufIndex = 0;
  BufFill = 0;
  Stream->SetPosition(pos);
  const int64_t want = std::min<int64_t>(BufNext, kBufSize);
  // The block size doubles with each refill up to the buffer's size: after 512 bytes the next read
  // asks for 1024. Short visits stay cheap and long runs need few reads.
  BufNext = std::min<int64_t>(want * 2, kBufSize);
  const int64_t got = Stream->Read(Buf.get(), want);
  BufFill = int(std::max<int64_t>(0, got));
  return BufFill > 0;
}

// Stops at a zero byte, at the end of the file or after N bytes. The stream stays where reading
// stopped, so a caller that needs the data behind a text has to seek.
std::string TRawState::Text(int N)
{
  std::string t;
  for (int i = 0; i < N; i++) {
    const int c = GetOrEnd();
    if (c <= 0) break;
    t += char(c);
  }
  return t;
}

bool IERawIdentify(TRawState& S)
{
  S.Size = S.Stream->Size();
  S.RawHeight = S.RawWidth = S.Flip = 0;
  S.Make.clear(), S.Model.clear(), S.Model2.clear();
  std::memset(S.White, 0, sizeof S.White);
  S.CameraRed = S.CameraBlue = 0;
  S.Timestamp = 0;
  S.DataOffset = S.CurveOffset = S.CurveLength = 0;
  S.Compression = 0;
  S.ZeroAfterFF = false;
  S.Overrun = 0;
  S.Seek(0);
  S.Order = S.Get2();
  // Read in the order the first two bytes gave; for a CIFF file this is where the heap starts.
  const uint32_t hlen = S.Get4();
  uint8_t head[32] = {};
  S.Seek(0);
  S.Read(head, 32);
  // Probing may read past the end of a short file, so the counter is cleared here and again after
  // parsing and after the camera table.
  S.Overrun = 0;
  TParser P{S, {}, 0};
  // Offset plus text must stay within the 32 bytes of head; the longest reach below is 25 + 7 =
  // 32.
  auto at = [&](int off, const char* text) { return std::memcmp(head + off, text, std::strlen(text)) == 0; };
  bool phase = false;
  // The signature may start anywhere in the first 32 bytes, and the positions read afterwards
  // count from it.
  for (int i = 0; i + 8 <= 32; i++)
    if (std::memcmp(head + i, "MMMMRawT", 8) == 0) {
      phase = true;
      S.DataOffset = i;
      break;
    }
  if (phase) {
    S.Make = "Phase One";
    S.Order = 0x4D4D;
    S.Seek(S.DataOffset + 8);
    const uint32_t l = S.Get4();
    S.Skip(int64_t(l) + 136);
    S.RawWidth = int32_t(S.Get4());
    S.Skip(12);
    S.RawHeight = int32_t(S.Get4());
  } else if (S.Order == 0x4949 || S.Order == 0x4D4D) {
    if (at(6, "HEAPCCDR")) {
      S.DataOffset = hlen;
      S.IsCIFF = true;
      P.Ciff(hlen, S.Size - hlen, 0);
    } else {
      P.Tiff(0, 0);
      // No sensor image was found in the directories, so the maker is dropped and the file is
      // refused further down.
      if (S.Starts(S.Make, "NIKON") && S.RawWidth == 0) S.Make.clear();
    }
  } else if (head[0] == 0 && at(1, "MRM")) {
    P.Tiff(48, 0);
    // Tiff leaves the byte order of the embedded directory behind, while the container's own
    // fields are big-endian.
    S.Order = 0x4D4D;
    S.Seek(4);
    S.DataOffset = int64_t(S.Get4()) + 8;
    S.Seek(24);
    S.RawHeight = S.Get2();
    S.RawWidth = S.Get2();
    S.Seek(12);
    // Hops over two blocks by their stored lengths to reach the white balance, whose last two
    // values form the blue ratio in reverse.
    const uint32_t l = S.Get4();
    S.Skip(int64_t(l) + 4);
    const uint32_t o = S.Get4();
    S.Skip(int64_t(o) + 12);
    const double a = S.Get2(), b = S.Get2(), c = S.Get2(), d = S.Get2();
    S.CameraRed = Ratio(a, b);
    S.CameraBlue = Ratio(d, c);
  } else if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1 && at(6, "Exif")) {
    S.Seek(4);
    S.Order = 0x4D4D;
    const int len = S.Get2();
    S.Seek(4 + len + 4 - 2 + 2);
    // A JPEG segment's length counts its own two bytes, so this one ends at 4 + len and the byte
    // tested lies four further on. The TIFF header starts at 12, after the segment's head and the
    // 6 bytes of the Exif mark.
    S.Seek(4 + len + 4);
    if (S.Get() != 0xFF) P.Tiff(12, 0);
  } else if (at(0, "BM") || at(0, "BR")) {
    S.Order = 0x4949;
    if (at(0, "BM")) {
      S.DataOffset = 0x1000;
      S.Seek(38);
      if (S.Get4() == 2834 && S.Get4() == 2834) {
        S.Model = "BMQ";
        ReadNucore(S);
      }
    } else {
      S.Model = "RAW";
      ReadNucore(S);
    }
  } else if (at(25, "ARECOYK")) {
    S.Make = "CONTAX";
    S.Model = "N DIGITAL";
  } else if (at(0, "FUJIFILM")) {
    S.Order = 0x4D4D;
    S.Seek(84);
    const int64_t base = int64_t(S.Get4()) + 12;
    S.Seek(100);
    // Read before the TIFF walk and stored after it, because the walk can change both the byte
    // order and S.DataOffset.
    const int64_t data = S.Get4();
    P.Tiff(base, 0);
    S.Order = 0x4D4D;
    S.DataOffset = data;
  } else if (at(0, "DSC-Image")) {
    ReadRolleiHeader(S);
  } else if (at(0, "FOVb")) {
    ReadFoveon(S);
  } else {
    for (const TSizeRow& r : kHeaderless)
      if (S.Size == r.Size) {
        S.Make = r.Make;
        S.Model = r.Model;
      }
  }
  S.Overrun = 0;

  // The maker's name alone.
  for (const char* maker : {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"})
    if (S.Make.find(maker) != std::string::npos) S.Make = maker;
  if (S.Starts(S.Make, "KODAK")) {
    S.Make.resize(std::min<size_t>(S.Make.size(), 16));
    S.Model.resize(std::min<size_t>(S.Model.size(), 16));
  }
  while (!S.Make.empty() && S.Make.back() == ' ')
    S.Make.pop_back();
  while (!S.Model.empty() && S.Model.back() == ' ')
    S.Model.pop_back();
  // Turns "NIKON D100" into "D100" by removing the name and one separator. CameraTable compares
  // these short forms, so the trimming has to come first.
  if (!S.Make.empty() && S.Model.rfind(S.Make, 0) == 0 && S.Model.size() > S.Make.size())
    S.Model.erase(0, S.Make.size() + 1);
  if (S.Make.empty()) return false;
  // No sensor is more than 65536 samples wide or high; larger sizes are damage, refused with
  // the number before any arithmetic on it.
  CheckSize(S, "sensor width", S.RawWidth, 0, 0x10000);
  CheckSize(S, "sensor height", S.RawHeight, 0, 0x10000);

  // Defaults for a plain three-colour sensor without margins. They must be set before CameraTable,
  // whose rows change only what differs.
  S.Loader = nullptr;
  S.Height = S.RawHeight;
  S.Width = S.RawWidth;
  S.TopMargin = S.LeftMargin = 0;
  S.Colors = 3;
  S.Filters = 0x94949494;
  S.Black = 0;
  S.Maximum = 0x4000;
  S.IsCanon = S.Make == "Canon";
  S.UseSecondary = S.IsFoveon = S.UseMatrix = false;
  Pre(S, 1, 1, 1, 1);
  S.XMag = S.YMag = 1;

  if (S.IsCanon) {
    if (!S.IsCIFF) {
      S.Filters = 0x61616161;
      S.Loader = rawload::LosslessJpeg;
    } else if (S.RawWidth > 0) {
      S.Loader = rawload::CanonCompressed;
    }
  } else if (S.Make == "NIKON") {
    // Chosen before the table, because the D100 row looks at the loader and several Nikon rows
    // keep it.
    S.Loader = NikonIsCompressed(S) ? rawload::NikonCompressed : rawload::Nikon12;
  }
  CameraTable(S);
  S.Overrun = 0;

  // No loader or no size: not raw sensor data (a camera's JPEG, a TIFF of another kind).
  if (!S.Loader || S.Height <= 0 || S.Width <= 0) return false;
  // Cameras known by file size alone may have no stored size, and the image's then serves for
  // both.
  if (!S.RawHeight) S.RawHeight = S.Height;
  if (!S.RawWidth) S.RawWidth = S.Width;
  CheckSize(S, "image width", S.Width, 1, 0x8000);
  CheckSize(S, "image height", S.Height, 1, 0x8000);
  // Checked a second time because the table may have replaced the sizes.
  CheckSize(S, "sensor width", S.RawWidth, 0, 0x10000);
  CheckSize(S, "sensor height", S.RawHeight, 0, 0x10000);
  if (S.Colors == 4 && !S.UseMatrix) PseudoInverse(S);
  if (S.UseMatrix) {
    for (int c = 0; c < 4; c++) {
      S.Coeff[0][c] *= S.RedScale;
      S.Coeff[2][c] *= S.BlueScale;
    }
  }
  // Splits green into two colours, one for each kind of row. A pattern nibble holds two 2-bit
  // colours: 9 is 1 then 2 and becomes 0xB, 3 then 2; 6 becomes 0xE. The default 0x94949494 turns
  // into 0xB4B4B4B4.
  if (S.FourColorRGB && S.Filters && S.Colors == 3) {
    for (int i = 0; i < 32; i += 4) {
      const uint32_t g = S.Filters >> i & 15;
      if (g == 9) S.Filters |= 2u << i;
      if (g == 6) S.Filters |= 8u << i;
    }
    S.Colors = 4;
    S.PreMul[3] = S.PreMul[1];
    // Green's share is halved between colours 1 and 3, so equal greens add up to the same result
    // as before.
    if (S.UseMatrix)
      for (int i = 0; i < 3; i++)
        S.Coeff[i][1] = S.Coeff[i][3] = S.Coeff[i][1] / 2;
  }
  // The identification tests moved the stream, and the loader expects to start at the data.
  S.Seek(S.DataOffset);
  return true;
}

// Answers whether the stream holds a known raw file and puts its position back. An exception
// counts as no. The restore has a try of its own, so it also runs after a failed probe, and its
// failure neither escapes nor changes the answer.
bool IERAWTryStream(TStream* Stream)
{
  const int64_t pos = Stream->Position();
  bool ok = false;
  try {
    TRawState s;
    s.Stream = Stream;
    ok = IERawIdentify(s);
  } catch (...) {
    ok = false;
  }
  try {
    Stream->SetPosition(pos);
  } catch (...) {
  }
  return ok;
}
