// CCITT fax coding of bilevel rows: T.4 modified Huffman (one-dimensional, TIFF compression
// 2), T.4 Group 3 with EOL codes, one- or two-dimensional (compression 3), and T.6 Group 4
// (compression 4), with the uncompressed mode of the extension codes.
//
// Layout: each row is a sequence of alternating white and black run lengths, starting white,
// coded by make-up codes (multiples of 64) and a terminating code (0-63); two-dimensional rows
// code the changing elements against the previous row (pass, horizontal, vertical modes).
// Group 3 rows begin with EOL (000000000001), two-dimensional Group 3 rows add a tag bit
// (1: the row is one-dimensional). Fill order 1 packs bits from the most significant bit of a
// byte, fill order 2 from the least significant.
// Conventions: decoders produce rows whose 1 bits are white (rows start white); encoders take
// rows whose 1 bits are black. Pitfalls: hostile data never runs a row past its width, never
// loops without consuming bits, and the end of the data ends the row (it reads as EOL).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class TStream;

// The decoder of one strip; rows follow each other from bit position BitPos.
class TCCITTDecoder
{
public:
  TCCITTDecoder(const uint8_t* Data, int64_t Size, int FillOrder, int Width);
  // One row of modified Huffman codes; EOLs before the row's first code are skipped.
  void DecodeRow1D();
  // One two-dimensional row against the previous one (Group 3 reads EOL and the tag bit).
  void DecodeRow2D(bool Group3);
  // Moves to the next byte boundary (rows of compression 2 start on bytes).
  void AlignToByte() { BitPos = (BitPos + 7) & ~int64_t(7); }
  // The last row: 1 bits white, Width bits rounded up to bytes.
  void WriteRow(uint8_t* Out) const;
  // Takes a row (1 bits white) as the reference of the next two-dimensional row.
  void SetReference(const uint8_t* Row);
  bool AtEnd() const { return BitPos >= BitEnd; }

  int64_t BitPos = 0;
  // Rows that held codes no coding defines, or ended before their width (the data ran out, or
  // an EOL came early) before the page's end mark: the page is damaged there.
  int64_t DamagedRows = 0;

private:
  uint32_t Peek(int Bits) const;
  int ReadRun(bool Black); // run length, or -1 invalid, -3 EOL (not consumed)
  bool SkipEOL();
  void Uncompressed(int& Pos, bool& Black);
  void AddChange(int Pos);
  void EndRow();

  const uint8_t* FData;
  int64_t FSize;
  int64_t BitEnd;
  bool FReverse;
  int FWidth;
  std::vector<int32_t> FRef, FCur; // changing elements, closed by two entries of Width
  // The last codes read ended the page (Group 3's return to control, two EOLs or more, or Group
  // 4's end of block): rows left short after it are blank rows of the page, not damage.
  bool FPageEnded = false;
};

// Decoders over one buffer (the reader's own strip loop uses TCCITTDecoder).
// Modified Huffman row from bit 0; returns the bytes consumed.
int32_t CCITTHuffmanGetLine(uint8_t* Out, const uint8_t* In, int64_t Size, int FillOrder, int Width);
// One-dimensional row from BitPos; returns the new bit position.
int64_t _CCITTHuffmanGetLine(uint8_t* Out, const uint8_t* In, int64_t Size, int FillOrder, int64_t BitPos,
                             int Width);
// Two-dimensional row against Reference (1 bits white), which then holds the new row.
int64_t CCITT3_2D_GetLine(uint8_t* Out, const uint8_t* In, int64_t Size, bool Group3, int FillOrder,
                          int64_t BitPos, uint8_t* Reference, int Width);

// Encoders: Row holds Width pixels, 1 bits black; Row nullptr flushes the strip's end. Whole
// bytes go to Stream through SafeStreamWrite (a short write sets Aborting); the bits of an
// unfinished byte wait in PendingBits/PendingByte. Reference is the caller's state of the
// two-dimensional coders (empty before the first row and after a flush).
void CCITTHuffmanPutLine(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                         std::atomic<bool>& Aborting);
// Group 3 one-dimensional: every row begins with EOL, as T.4 readers synchronise on it.
void CCITTHuffmanPutLineG3(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                           std::atomic<bool>& Aborting, int& PendingBits, uint8_t& PendingByte);
void CCITTHuffmanPutLineG32D(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                             std::atomic<bool>& Aborting, std::vector<uint8_t>& Reference, int& PendingBits,
                             uint8_t& PendingByte);
void CCITTHuffmanPutLineG4(const uint8_t* Row, int Width, TStream* Stream, int FillOrder,
                           std::atomic<bool>& Aborting, std::vector<uint8_t>& Reference, int& PendingBits,
                           uint8_t& PendingByte);
// The run coder behind them: puts the row's one-dimensional codes into Buffer from bit BitPos
// (Buffer grows as needed, its new bytes zero) and advances BitPos.
void _CCITTHuffmanPutLine(const uint8_t* Row, int Width, std::vector<uint8_t>& Buffer, int FillOrder,
                          int64_t& BitPos);
