// CCITT fax codec (see tifccitt.h). Decoding looks codes up in tables indexed by the next 13
// bits (one per colour) and by the next 7 bits for the two-dimensional modes; rows are kept as
// lists of changing elements (the positions where the colour changes), which is what the
// two-dimensional coding works on, and turned into bits only at the end of a row.
#include "imaging/formats/tifccitt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "imaging/core/iebytes.h"
#include "imaging/core/iedefs.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"

namespace {

// Turns fax-coded bit streams into rows of pixels and back. One set of tables, built from the code
// lists on first use, serves both directions: the decoder indexes it by the bits ahead, the
// encoders by run length. Rows must be decoded in order, because each row method ends by making
// its row the reference FRef, which WriteRow paints and the next two-dimensional row is measured
// against. The free decoding functions wrap a fresh decoder around one row, so their callers carry
// the bit position and reference between calls. The Group 3 and Group 4 encoders likewise leave
// pending bits with the caller until a null row flushes them.
struct TCode
{
  int Run;
  const char* Bits;
};

// T.4 terminating codes (runs 0-63) and make-up codes (64-1728) of each colour, and the
// extended make-up codes (1792-2560) both colours share.
constexpr TCode kWhite[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};
constexpr TCode kBlack[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};
constexpr TCode kExtended[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Kinds of a looked-up code.
enum : uint8_t
{
  kTerm,
  kMakeup,
  kEOL,
  kInvalid,
  // The default of a slot that no code filled. The all-zero index stays in this state too, so the
  // readers test for it separately and treat it as fill.
  kNone,
  kExt1D
};
// Two-dimensional modes.
enum : uint8_t
{
  mNone,
  mPass,
  mHoriz,
  mV,
  mExt2D,
  mExt1D,
  mEOL
};

struct TEntry
{
  int16_t Run = 0;
  uint8_t Len = 0;
  uint8_t Kind = kNone;
};
struct TMode
{
  int8_t Delta = 0; // vertical offset a1 - b1
  uint8_t Len = 0;
  uint8_t Kind = mNone;
};

// The longest codes, such as black make-up 512, have 13 bits, so a single lookup settles any code.
constexpr int kLookBits = 13;

struct TTables
{
  TEntry White[1 << kLookBits];
  TEntry Black[1 << kLookBits];
  // Seven bits cover the longest vertical codes. The longer extension codes and EOL leave mNone
  // here and are told apart in DecodeRow2D.
  TMode Mode[1 << 7];
  // Encoder side: code and length by run (0-63) and by make-up index (run / 64 - 1, 0-39).
  uint16_t TermCode[2][64];
  uint8_t TermLen[2][64];
  // Index 0 is run 64 and index 39 is run 2560. Each colour's own list fills 0-26 and the shared
  // extended list fills 27-39.
  uint16_t MakeCode[2][40];
  uint8_t MakeLen[2][40];
};

// Leading zeros count only in Len, so code and length must travel together: "0001" gives value 1
// and Len 4.
uint32_t BitsOf(const char* s, int& Len)
{
  uint32_t v = 0;
  Len = 0;
  for (; *s; s++, Len++)
    v = v << 1 | uint32_t(*s == '1');
  return v;
}

// Fills every slot whose leading bits are the code, whatever follows it. Black "11" (run 2) has 11
// free bits and takes slots 6144 to 8191. A later call overwrites an earlier one where their slots
// overlap.
void Put(TEntry* Table, const char* Code, int Run, uint8_t Kind)
{
  int len;
  const uint32_t v = BitsOf(Code, len);
  const int shift = kLookBits - len;
  for (uint32_t i = 0; i < (1u << shift); i++)
    Table[(v << shift) | i] = TEntry{int16_t(Run), uint8_t(len), Kind};
}

void PutMode(TMode* Table, const char* Code, uint8_t Kind, int Delta)
{
  int len;
  const uint32_t v = BitsOf(Code, len);
  const int shift = 7 - len;
  for (uint32_t i = 0; i < (1u << shift); i++)
    Table[(v << shift) | i] = TMode{int8_t(Delta), uint8_t(len), Kind};
}

// Built once; the guard of the static is one inlined test on every later call.
const TTables* BuildTables()
{
  static TTables t;
  {
    for (int c = 0; c < 2; c++) {
      TEntry* table = c ? t.Black : t.White;
      // The zero patterns first: 9, 10 and 11 bits of zeros ended by a 1 are no code, 12 and
      // 13 bits are EOL (with one fill bit), the 1-D extension enters uncompressed mode.
      Put(table, "000000001", -1, kInvalid);
      Put(table, "0000000001", -1, kInvalid);
      Put(table, "00000000001", -1, kInvalid);
      Put(table, "000000000001", -3, kEOL);
      Put(table, "0000000000001", -3, kEOL);
      // Must follow the nine-bit pattern above: that one fills slots 16-31, and this code takes 30
      // and 31 back from it.
      Put(table, "000000001111", 0, kExt1D);
      for (const TCode& k : c ? std::span<const TCode>(kBlack) : std::span<const TCode>(kWhite)) {
        Put(table, k.Bits, k.Run, k.Run < 64 ? kTerm : kMakeup);
        int len;
        const uint32_t v = BitsOf(k.Bits, len);
        if (k.Run < 64) {
          t.TermCode[c][k.Run] = uint16_t(v), t.TermLen[c][k.Run] = uint8_t(len);
        } else {
          t.MakeCode[c][k.Run / 64 - 1] = uint16_t(v), t.MakeLen[c][k.Run / 64 - 1] = uint8_t(len);
        }
      }
      for (const TCode& k : kExtended) {
        Put(table, k.Bits, k.Run, kMakeup);
        int len;
        const uint32_t v = BitsOf(k.Bits, len);
        t.MakeCode[c][k.Run / 64 - 1] = uint16_t(v), t.MakeLen[c][k.Run / 64 - 1] = uint8_t(len);
      }
    }
    PutMode(t.Mode, "1", mV, 0);
    PutMode(t.Mode, "011", mV, 1);
    PutMode(t.Mode, "010", mV, -1);
    PutMode(t.Mode, "000011", mV, 2);
    PutMode(t.Mode, "000010", mV, -2);
    PutMode(t.Mode, "0000011", mV, 3);
    PutMode(t.Mode, "0000010", mV, -3);
    PutMode(t.Mode, "0001", mPass, 0);
    PutMode(t.Mode, "001", mHoriz, 0);
  }
  return &t;
}

inline const TTables& Tables()
{
  static const TTables* const t = BuildTables();
  return *t;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Decoding

TCCITTDecoder::TCCITTDecoder(const uint8_t* Data, int64_t Size, int FillOrder, int Width)
    : FData(Data), FSize(Size < 0 ? 0 : Size), BitEnd(FSize * 8), FReverse(FillOrder == 2),
      FWidth(std::max(0, Width))
{
  Tables();
  // The first two-dimensional row of a strip is coded against this imaginary row. The two entries
  // also keep the "size minus 2" lookups in DecodeRow2D in range.
  FRef = {FWidth, FWidth}; // an all-white row
  // Rows rarely change colour more often than this; push_back grows past it when they do.
  FCur.reserve(size_t(std::min(FWidth, 1 << 14)) + 3);
  FRef.reserve(FCur.capacity());
}

// Returns the next Bits bits without consuming them, as zeros past the end of the data. Up to 7
// bits of the first byte are already used, so a 64-bit window can serve at most 57; Bits must be
// at least 1, as a shift by 64 is undefined.
inline uint32_t TCCITTDecoder::Peek(int Bits) const
{
  const int64_t byte = BitPos >> 3;
  uint64_t v = 0;
  // Eight whole bytes are available, so one big-endian load does. Closer to the end the other
  // branch gathers single bytes, which keeps reads inside the buffer.
  if (byte >= 0 && byte + 8 <= FSize) {
    v = IEGet64BE(FData + byte);
    if (FReverse) {
      const uint8_t* rev = kIEReversedBits.data();
      uint64_t r = 0;
      // Reverses the bits within each byte and leaves the byte order alone, so the rest of the
      // decoder sees fill order 1.
      for (int i = 0; i < 8; i++)
        r = r << 8 | rev[(v >> (56 - 8 * i)) & 0xFF];
      v = r;
    }
  } else {
    const uint8_t* rev = kIEReversedBits.data();
    for (int i = 0; i < 8; i++) {
      const int64_t at = byte + i;
      const uint8_t b = at >= 0 && at < FSize ? FData[at] : 0;
      v = v << 8 | (FReverse ? rev[b] : b);
    }
  }
  // The left shift drops the bits already consumed in the first byte. At BitPos 11 the window
  // starts at byte 1 and loses 3 bits.
  return uint32_t((v << (BitPos & 7)) >> (64 - Bits));
}

// An element's index carries its colour: even ones turn to black, odd ones to white. A row that
// starts black therefore stores 0 first. Positions at the width are not stored, since EndRow
// appends those.
inline void TCCITTDecoder::AddChange(int Pos)
{
  Pos = std::clamp(Pos, 0, FWidth);
  if (Pos < FWidth) FCur.push_back(Pos);
}

// A run of the colour: make-up codes and a terminating code summed. -1: no valid run could be
// read (the bits of invalid codes are consumed); -3: an EOL or the end of the data stands next
// (not consumed).
int TCCITTDecoder::ReadRun(bool Black)
{
  const TEntry* table = Black ? Tables().Black : Tables().White;
  int run = 0;
  for (;;) {
    if (AtEnd()) return -3;
    const uint32_t look = Peek(kLookBits);
    const TEntry& e = table[look];
    switch (e.Kind) {
    case kTerm:
      // A run of 200 arrives as make-up 192 and then terminating code 8.
      BitPos += e.Len;
      return run + e.Run;
    case kMakeup:
      BitPos += e.Len;
      run += e.Run;
      // Bounds the sum, so an endless series of make-up codes cannot overflow the int.
      if (run > (1 << 24)) return -1;
      break;
    case kEOL:
      return -3;
    case kNone:
      if (look == 0) return -3; // thirteen zeros or more: fill before an EOL
      // Taking one bit guarantees progress, so a caller that tries again does not meet the same
      // pattern forever.
      BitPos += 1;
      return -1;
    default:
      BitPos += e.Len;
      return -1;
    }
  }
}

// Consumes an EOL with any zero fill bits in front of it; false (nothing consumed) when the
// next bits are no EOL.
bool TCCITTDecoder::SkipEOL()
{
  int64_t p = BitPos;
  // Counts across the 32-bit windows, so fill of any length before the final 1 is accepted. With
  // 20 zeros and a 1, the position ends 21 bits further on.
  int zeros = 0;
  while (p < BitEnd) {
    const int64_t saved = BitPos;
    // Peek reads at BitPos, so the position is moved for the look-ahead and put back at once.
    BitPos = p;
    const uint32_t look = Peek(32);
    BitPos = saved;
    if (look != 0) {
      const int lead = __builtin_clz(look);
      zeros += lead;
      p += lead;
      // An EOL needs at least eleven zeros before its 1. BitPos has not moved yet, so the caller
      // can still read these bits as something else.
      if (zeros < 11) return false;
      BitPos = p + 1;
      return true;
    }
    zeros += 32;
    p += 32;
  }
  BitPos = BitEnd; // nothing but zeros to the end
  return false;
}

// Uncompressed mode: codes of n bits ending in a 1 until an exit code; Pos and Black follow.
void TCCITTDecoder::Uncompressed(int& Pos, bool& Black)
{
  auto pixels = [&](bool black, int n) {
    if (n <= 0) return;
    // The change belongs at the position before the new pixels, so it is recorded before Pos
    // moves.
    if (black != Black) {
      AddChange(Pos);
      Black = black;
    }
    Pos = std::min(FWidth, Pos + n);
  };
  while (!AtEnd()) {
    const uint32_t look = Peek(12);
    // Twelve zeros, or eleven and a 1 in the test below, may be fill or an EOL. They stay unread
    // for the row loop to deal with.
    if (look == 0) return;
    const int n = __builtin_clz(look << 20) + 1; // bits of the code: zeros and the final 1
    if (n > 11) return;
    BitPos += n;
    if (n <= 5) {
      pixels(false, n - 1);
      pixels(true, 1);
    } else if (n == 6) {
      pixels(false, 5);
    } else {
      pixels(false, n - 7);
      const bool next = Peek(1) != 0;
      BitPos += 1;
      // The row goes on in the colour this bit names (1 is black), so a change is stored when it
      // differs from the current one.
      if (next != Black) {
        AddChange(Pos);
        Black = next;
      }
      return;
    }
  }
}

// Adds up runs of alternating colour until the width is reached, an EOL follows the first code, or
// the data ends. White 4 then black 3 stores changes at 4 and 7. Undefined codes are stepped over
// and the scan goes on, so a bad row still yields pixels and counts once in DamagedRows.
void TCCITTDecoder::DecodeRow1D()
{
  FCur.clear();
  int a = 0;
  bool black = false, gotCode = false, inMakeup = false, bad = false;
  int eols = 0;
  const TTables& t = Tables();
  // A make-up code can reach the width on its own, yet its terminating code must still be read. In
  // an all-white row of 1728 pixels that is the code for 0; left unread, it would become the start
  // of the next row.
  while ((a < FWidth || inMakeup) && !AtEnd()) {
    const uint32_t look = Peek(kLookBits);
    const TEntry& e = black ? t.Black[look] : t.White[look];
    if (e.Kind == kEOL || (e.Kind == kNone && look == 0)) {
      if (gotCode) break; // the EOL begins the next row
      if (!SkipEOL()) {
        BitPos += 1;
      } else if (++eols >= 2) {
        FPageEnded = true;
      }
      continue;
    }
    if (e.Kind == kNone || e.Kind == kInvalid) {
      BitPos += e.Kind == kNone ? 1 : e.Len;
      bad = true;
      continue;
    }
    gotCode = true;
    // Real codes after a supposed page end show that the page goes on, so short rows count as
    // damage again.
    FPageEnded = false;
    BitPos += e.Len;
    if (e.Kind == kExt1D) {
      Uncompressed(a, black);
      inMakeup = false;
      continue;
    }
    a = std::min(FWidth, a + e.Run);
    if (e.Kind == kTerm) {
      inMakeup = false;
      black = !black;
      // The position is stored even when the run was 0. Leaving it out would shift every later
      // index by one and swap the colours.
      AddChange(a);
    } else {
      inMakeup = true;
    }
  }
  if (bad || (a < FWidth && !FPageEnded)) DamagedRows++;
  EndRow();
}

void TCCITTDecoder::DecodeRow2D(bool Group3)
{
  FCur.clear();
  const TTables& t = Tables();
  // Starts one pixel before the row, so that a reference change at pixel 0 still lies to the right
  // of a0.
  int a0 = -1;
  bool black = false, first = true, bad = false;
  size_t ib = 0; // where the search for b1 starts in the reference
  // Stays valid through the loop because FRef is replaced only in EndRow, and the one-dimensional
  // hand-over returns at once.
  const int32_t* ref = FRef.data();
  while (a0 < FWidth && !AtEnd()) {
    const uint32_t look = Peek(12);
    TMode m = t.Mode[look >> 5];
    if (m.Kind == mNone) {
      // Seven bits 0000001 and three more select a two-dimensional extension. Eight zeros, a 1 and
      // three more bits, tested next, select the one-dimensional form.
      if ((look >> 5) == 1) {
        m = TMode{0, 10, mExt2D};
      } else if ((look >> 3) == 1) {
        m = TMode{0, 12, mExt1D};
      } else {
        m = TMode{0, 12, mEOL};
      }
    }
    if (m.Kind == mEOL) {
      if (!Group3) {
        // Group 4 has no EOL but the end-of-block pair; an unknown pattern is skipped.
        if (look == 1) {
          BitPos = BitEnd;
          FPageEnded = true;
          break;
        }
        BitPos += 12;
        bad = true;
        continue;
      }
      if (!first) break; // the EOL begins the next row
      if (!SkipEOL()) {
        BitPos += 1;
        bad = true;
        continue;
      }
      // A tag bit of 1 means the row is one-dimensional. DecodeRow1D clears FCur and calls EndRow
      // itself, so this method must return; a second EndRow would swap the finished row out of
      // FRef.
      if (Peek(1)) {
        BitPos += 1;
        DecodeRow1D();
        return;
      }
      BitPos += 1;
      continue;
    }
    first = false;
    FPageEnded = false;
    BitPos += m.Len;
    const int start = std::max(a0, 0);
    // b1: the first changing element of the reference right of a0 whose colour is the opposite
    // of a0's (even indexes turn to black); b2 the one after it.
    while (ib > 0 && ref[ib - 1] > a0)
      ib--;
    while (ref[ib] <= a0 && ref[ib] < FWidth)
      ib++;
    // Picks an element of the right colour: an even index while white, an odd one while black.
    // With reference changes 10 and 20 and a0 at -1, b1 is 10 and b2 is 20; once a0 is 10 and
    // black, b1 is 20. The clamps below fall back on the closing width entries.
    if ((ib & 1) != size_t(black)) ib++;
    const int b1 = ref[std::min(ib, FRef.size() - 2)];
    const int b2 = ref[std::min(ib + 1, FRef.size() - 1)];
    switch (m.Kind) {
    case mPass:
      // Jumps past a reference run that has no counterpart here. The colour stays the same, so no
      // change is stored.
      a0 = b2;
      break;
    case mV: {
      // Clamping to start stops a negative offset from moving back over finished pixels: b1 at 1
      // with offset -3 gives 0, not -2.
      const int a1 = std::clamp(b1 + m.Delta, start, FWidth);
      AddChange(a1);
      a0 = a1;
      black = !black;
      break;
    }
    case mHoriz: {
      const int r1 = ReadRun(black);
      const int r2 = r1 < 0 ? -1 : ReadRun(!black);
      if (r2 < 0) {
        bad = true;
        break;
      }
      // Counted from start, not a0, since a0 may still be -1. Two runs bring the colour back to
      // where it was, so black is not flipped.
      const int a1 = std::min(FWidth, start + r1);
      const int a2 = std::min(FWidth, a1 + r2);
      AddChange(a1);
      AddChange(a2);
      a0 = a2;
      break;
    }
    case mExt2D:
    case mExt1D: {
      // The three bits that choose the extension end the 10-bit form two bits earlier than the
      // 12-bit one, hence the shift.
      const int ext = int((look >> (m.Kind == mExt2D ? 2 : 0)) & 7);
      if (ext != 7) {
        bad = true; // only uncompressed mode is defined
        break;
      }
      int pos = start;
      Uncompressed(pos, black);
      a0 = pos;
      break;
    }
    default:
      break;
    }
  }
  if (bad || (a0 < FWidth && !FPageEnded)) DamagedRows++;
  EndRow();
}

// Closes the row and makes it the reference. The two width entries guarantee that b1 and b2 exist
// even for an empty row. The swap keeps both buffers allocated, and the next row clears FCur
// before use.
void TCCITTDecoder::EndRow()
{
  FCur.push_back(FWidth);
  FCur.push_back(FWidth);
  // Changing elements must not go backwards, or the next row's b1 search would stop early.
  for (size_t i = 1; i < FCur.size(); i++)
    if (FCur[i] < FCur[i - 1]) FCur[i] = FCur[i - 1];
  FRef.swap(FCur);
}

// Paints FRef, which holds the row just decoded. The row starts all white, then each even/odd pair
// of elements is cleared as one black run.
void TCCITTDecoder::WriteRow(uint8_t* Out) const
{
  const int bytes = (FWidth + 7) / 8;
  std::memset(Out, 0xFF, size_t(bytes));
  for (size_t i = 0; i + 1 < FRef.size(); i += 2) {
    const int s = FRef[i], e = FRef[i + 1];
    if (s >= FWidth) break;
    if (e <= s) continue;
    // Clear bits s .. e-1 (black): a mask for each end byte, whole bytes between.
    const int sb = s >> 3, eb = e >> 3;
    const uint8_t head = uint8_t(0xFF >> (s & 7)), tail = uint8_t(0xFF >> (e & 7));
    if (sb == eb) {
      // For s = 3 and e = 6, head is 0x1F and tail 0x03, so mask 0x1C clears pixels 3 to 5.
      Out[sb] &= uint8_t(~(head & ~tail));
      continue;
    }
    Out[sb] &= uint8_t(~head);
    if (eb > sb + 1) std::memset(Out + sb + 1, 0, size_t(eb - sb - 1));
    // When e falls on a byte boundary nothing is left to clear, and Out[eb] may lie just past the
    // row.
    if (e & 7) Out[eb] &= tail;
  }
}

// The reverse of WriteRow: scanning starts in white, so the first element stored is a turn to
// black and the index parity holds.
void TCCITTDecoder::SetReference(const uint8_t* Row)
{
  FRef.clear();
  bool black = false;
  for (int x = 0; x < FWidth; x++) {
    const bool b = !(Row[x >> 3] & (0x80 >> (x & 7)));
    if (b != black) {
      FRef.push_back(x);
      black = b;
    }
  }
  FRef.push_back(FWidth);
  FRef.push_back(FWidth);
}

int32_t CCITTHuffmanGetLine(uint8_t* Out, const uint8_t* In, int64_t Size, int FillOrder, int Width)
{
  TCCITTDecoder d(In, Size, FillOrder, Width);
  d.DecodeRow1D();
  d.WriteRow(Out);
  d.AlignToByte();
  // The last codes and the alignment can carry the position past the data, so the count is capped
  // at Size.
  return int32_t(std::min<int64_t>(d.BitPos >> 3, Size));
}

int64_t _CCITTHuffmanGetLine(uint8_t* Out, const uint8_t* In, int64_t Size, int FillOrder, int64_t BitPos,
                             int Width)
{
  TCCITTDecoder d(In, Size, FillOrder, Width);
  d.BitPos = BitPos;
  d.DecodeRow1D();
  d.WriteRow(Out);
  return d.BitPos;
}

// Reference must hold (Width + 7) / 8 bytes and be all 0xFF before the first row, since 1 bits are
// white here. It is overwritten with the new row, ready for the next call.
int64_t CCITT3_2D_GetLine(uint8_t* Out, const uint8_t* In, int64_t Size, bool Group3, int FillOrder,
                          int64_t BitPos, uint8_t* Reference, int Width)
{
  TCCITTDecoder d(In, Size, FillOrder, Width);
  d.BitPos = BitPos;
  d.SetReference(Reference);
  d.DecodeRow2D(Group3);
  d.WriteRow(Out);
  std::memcpy(Reference, Out, size_t((Width + 7) / 8));
  return d.BitPos;
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// Bits in stream order, most significant first; whole bytes are kept in Bytes.
struct TBitWriter
{
  std::vector<uint8_t> Bytes;
  // Only the low Bits bits count. Older ones, already in Bytes, shift upwards and fall off.
  uint64_t Acc = 0;
  int Bits = 0;

  // Code must fit in Len bits, because it is merged with OR. Fewer than 8 bits remain afterwards:
  // an EOL put into an empty writer yields one zero byte and leaves 0001 waiting.
  void Put(uint32_t Code, int Len)
  {
    Acc = Acc << Len | Code;
    Bits += Len;
    while (Bits >= 8) {
      Bits -= 8;
      Bytes.push_back(uint8_t(Acc >> Bits));
    }
  }
  void PadToByte()
  {
    if (Bits > 0) Put(0, 8 - Bits);
  }
};

// Changing elements of an encoder row (1 bits black), closed by two entries of Width.
void Changes(const uint8_t* Row, int Width, std::vector<int32_t>& Out)
{
  Out.clear();
  bool black = false;
  int x = 0;
  while (x < Width) {
    // Skips eight pixels at a time while a whole byte has the current colour. The width check
    // keeps padding bits in the last byte from being read as pixels.
    if ((x & 7) == 0 && x + 8 <= Width) {
      const uint8_t b = Row[x >> 3];
      if ((black && b == 0xFF) || (!black && b == 0)) {
        x += 8;
        continue;
      }
    }
    const bool bit = Row[x >> 3] & (0x80 >> (x & 7));
    if (bit != black) {
      Out.push_back(x);
      black = bit;
    }
    x++;
  }
  Out.push_back(Width);
  Out.push_back(Width);
}

// Always ends with a terminating code, even for 0, because the decoder reads on until it finds
// one. A run of 5000 becomes 2560, 2432 and 8.
void PutRun(TBitWriter& W, int Run, bool Black)
{
  const TTables& t = Tables();
  const int c = Black ? 1 : 0;
  while (Run > 2560) {
    W.Put(t.MakeCode[c][39], t.MakeLen[c][39]);
    Run -= 2560;
  }
  if (Run >= 64) {
    const int i = Run / 64 - 1;
    W.Put(t.MakeCode[c][i], t.MakeLen[c][i]);
    Run %= 64;
  }
  W.Put(t.TermCode[c][Run], t.TermLen[c][Run]);
}

// A row that starts black has its first change at 0 and so begins with a white run of 0, which
// keeps the colours alternating from white.
void Encode1D(TBitWriter& W, const std::vector<int32_t>& Ch, int Width)
{
  int pos = 0;
  bool black = false;
  for (size_t i = 0;; i++) {
    const int next = Ch[i];
    PutRun(W, next - pos, black);
    pos = next;
    if (pos >= Width) break;
    black = !black;
  }
}

// Finds b1 and b2 with the same search as DecodeRow2D. The two must stay in step, or the decoder
// would measure its offsets from other elements.
void Encode2D(TBitWriter& W, const std::vector<int32_t>& Cur, const std::vector<int32_t>& Ref, int Width)
{
  int a0 = -1;
  bool black = false;
  size_t ia = 0, ib = 0;
  while (a0 < Width) {
    while (Cur[ia] <= a0 && Cur[ia] < Width)
      ia++;
    const int a1 = Cur[ia];
    while (ib > 0 && Ref[ib - 1] > a0)
      ib--;
    while (Ref[ib] <= a0 && Ref[ib] < Width)
      ib++;
    if ((ib & 1) != size_t(black)) ib++;
    const int b1 = Ref[std::min(ib, Ref.size() - 2)];
    const int b2 = Ref[std::min(ib + 1, Ref.size() - 1)];
    // Pass mode applies only when the reference run ends strictly left of a1. At b2 = a1 one of
    // the other modes is used.
    if (b2 < a1) {
      W.Put(1, 4); // pass 0001
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      static constexpr uint8_t code[7] = {0x02, 0x02, 0x02, 0x1, 0x3, 0x3, 0x3};
      static constexpr uint8_t len[7] = {7, 6, 3, 1, 3, 6, 7};
      // Maps offsets -3..3 to 0..6. Offset -3 gives code 0x02 in 7 bits (0000010), and offset 1
      // gives 0x3 in 3 bits (011).
      const int d = a1 - b1 + 3;
      W.Put(code[d], len[d]);
      a0 = a1;
      black = !black;
    } else {
      // When a1 is already the width, this takes the second closing entry and the second run
      // becomes 0.
      const int a2 = Cur[std::min(ia + 1, Cur.size() - 1)];
      W.Put(1, 3); // horizontal 001
      PutRun(W, a1 - std::max(a0, 0), black);
      PutRun(W, a2 - a1, !black);
      a0 = a2;
    }
  }
}

// Writes the whole bytes of W after the caller's pending bits; keeps the rest pending.
void Emit(TBitWriter& W, TStream* Stream, int FillOrder, std::atomic<bool>& Aborting, int& PendingBits,
          uint8_t& PendingByte)
{
  if (!W.Bytes.empty()) {
    // Bits are reversed only in finished bytes on their way out. The pending byte stays in
    // most-significant-first order, which Resume relies on.
    if (FillOrder == 2) {
      const uint8_t* rev = kIEReversedBits.data();
      for (uint8_t& b : W.Bytes)
        b = rev[b];
    }
    SafeStreamWrite(Stream, Aborting, W.Bytes.data(), int64_t(W.Bytes.size()));
  }
  PendingBits = W.Bits;
  // Left-aligns the waiting bits: 101 is kept as 0xA0 with a count of 3.
  PendingByte = uint8_t(W.Bits ? (W.Acc << (8 - W.Bits)) & 0xFF : 0);
}

// Undoes what Emit stored, so the next row continues in the middle of a byte. A count outside 1-7
// starts an empty writer.
TBitWriter Resume(int PendingBits, uint8_t PendingByte)
{
  TBitWriter w;
  if (PendingBits > 0 && PendingBits < 8) w.Put(uint32_t(PendingByte >> (8 - PendingBits)), PendingBits);
  return w;
}

} // namespace

void _CCITTHuffmanPutLine(const uint8_t* Row, int Width, std::vector<uint8_t>& Buffer, int FillOrder,
                          int64_t& BitPos)
{
  std::vector<int32_t> ch;
  Changes(Row, Width, ch);
  TBitWriter w;
  Encode1D(w, ch, Width);
  const int tail = w.Bits;
  w.PadToByte();
  // The exact number of code bits without the padding: 21 bits fill 3 bytes with a tail of 5, and
  // 24 - 3 is 21 again.
  const int64_t bits = int64_t(w.Bytes.size()) * 8 - (tail ? 8 - tail : 0);
  const uint8_t* rev = kIEReversedBits.data();
  Buffer.resize(size_t((BitPos + bits + 7) / 8), 0);
  for (int64_t i = 0; i < bits; i++) {
    if (!(w.Bytes[size_t(i >> 3)] & (0x80 >> (i & 7)))) continue;
    const int64_t at = BitPos + i;
    const uint8_t mask = uint8_t(0x80 >> (at & 7));
    // OR keeps the bits of earlier rows that share the first byte. For fill order 2 the single-bit
    // mask is mirrored within its byte.
    Buffer[size_t(at >> 3)] |= FillOrder == 2 ? rev[mask] : mask;
  }
  BitPos += bits;
}

void CCITTHuffmanPutLine(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                         std::atomic<bool>& Aborting)
{
  if (!Row) return;
  std::vector<int32_t> ch;
  Changes(Row, Width, ch);
  TBitWriter w;
  Encode1D(w, ch, Width);
  // Each row fills whole bytes, so nothing is pending between calls and the two locals can be
  // dropped.
  w.PadToByte();
  int bits = 0;
  uint8_t byte = 0;
  Emit(w, Stream, FillOrder, Aborting, bits, byte);
}

void CCITTHuffmanPutLineG3(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                           std::atomic<bool>& Aborting, int& PendingBits, uint8_t& PendingByte)
{
  TBitWriter w = Resume(PendingBits, PendingByte);
  if (Row) {
    std::vector<int32_t> ch;
    Changes(Row, Width, ch);
    w.Put(1, 12); // EOL
    Encode1D(w, ch, Width);
  } else {
    // The flush only fills up the last byte with zeros; no closing EOL is written.
    w.PadToByte();
  }
  Emit(w, Stream, FillOrder, Aborting, PendingBits, PendingByte);
}

void CCITTHuffmanPutLineG32D(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                             std::atomic<bool>& Aborting, std::vector<uint8_t>& Reference, int& PendingBits,
                             uint8_t& PendingByte)
{
  TBitWriter w = Resume(PendingBits, PendingByte);
  if (Row) {
    std::vector<int32_t> cur;
    Changes(Row, Width, cur);
    w.Put(1, 12);
    // With no reference to code against, the row is sent one-dimensionally with tag bit 1. Later
    // rows use tag 0 and the stored row until Reference is empty again.
    if (Reference.empty()) {
      w.Put(1, 1);
      Encode1D(w, cur, Width);
    } else {
      std::vector<int32_t> ref;
      Changes(Reference.data(), Width, ref);
      w.Put(0, 1);
      Encode2D(w, cur, ref, Width);
    }
    const size_t rowBytes = size_t(DIBRowBytes(Width, 1));
    Reference.assign(Row, Row + (Width + 7) / 8);
    // Bytes added here are zero, which is white in the encoders' polarity.
    Reference.resize(rowBytes, 0);
  } else {
    w.Put(1, 12);
    w.PadToByte();
    Reference.clear();
  }
  Emit(w, Stream, FillOrder, Aborting, PendingBits, PendingByte);
}

void CCITTHuffmanPutLineG4(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                           std::atomic<bool>& Aborting, std::vector<uint8_t>& Reference, int& PendingBits,
                           uint8_t& PendingByte)
{
  TBitWriter w = Resume(PendingBits, PendingByte);
  if (Row) {
    std::vector<int32_t> cur, ref;
    Changes(Row, Width, cur);
    if (Reference.empty()) {
      ref = {Width, Width};
    } else {
      Changes(Reference.data(), Width, ref);
    }
    // No EOL and no padding separate Group 4 rows, so a row usually begins inside the byte where
    // the previous one stopped.
    Encode2D(w, cur, ref, Width);
    Reference.assign(Row, Row + (Width + 7) / 8);
  } else {
    w.Put(1, 12);
    // DecodeRow2D stops at the first of these two codes.
    w.Put(1, 12); // end of facsimile block
    w.PadToByte();
    Reference.clear();
  }
  Emit(w, Stream, FillOrder, Aborting, PendingBits, PendingByte);
}
