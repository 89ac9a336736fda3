// Feeds arbitrary bytes to the formatted editor's clipboard block reader (a block any program
// can offer under the private format), then pastes what it accepts into an editor and lays it
// out, so hostile formats (heights, styles, alignments, names) go through the layout too. An
// accepted block must write back to one that reads the same.
#include <cstddef>
#include <cstdint>

#include "imaging/vect/ietextcontrol.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TIETextMemoBlock block;
  if (!block.Parse(data, size)) return 0;
  if (block.Chars.size() != block.Formats.size()) __builtin_trap();
  // What was accepted writes a block that reads back to the same text and writes the same again.
  const std::vector<uint8_t> written = block.Write();
  TIETextMemoBlock again;
  if (!again.Parse(written.data(), written.size()) || again.Chars != block.Chars || again.Write() != written)
    __builtin_trap();
  static TIEFixedTextMetrics fixed(7, 9, 2);
  TIETextLayout t;
  t.Metrics = &fixed;
  t.Init();
  for (size_t k = 0; k < block.Chars.size(); ++k) {
    t.CurCharInfo = block.Formats[k];
    t.AddChar(block.Chars[k]);
  }
  static TBitmap* bmp = [] {
    auto* b = new TBitmap;
    b->SetPixelFormat(pf24bit);
    b->SetSize(64, 48);
    return b;
  }();
  t.CollectText = true;
  t.PaintTo(bmp->Canvas(), 0, 0, 64, 48);
  t.SelStart = 0, t.SelStop = t.TextLen;
  t.EditKeyDown(113, ssShift);
  t.RemoveUnreferenced();
  for (int32_t i = 0; i < t.TextLen; ++i)
    if (t.CharIndexes[size_t(i)] < 0 || size_t(t.CharIndexes[size_t(i)]) >= t.CharInfos.size())
      __builtin_trap();
  return 0;
}
