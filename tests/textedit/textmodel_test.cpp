// The formatted text editor without a window: the format pool, the editing primitives, the
// layout on fixed 10-pixel glyphs (so places are exact) and on DejaVu Sans, and the key, mouse
// and caret commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/vect/iecp1252.h"
#include "imaging/vect/ietextcontrol.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/textmetrics.h"

namespace {
// Fixed is declared before T, so it is built first and destroyed last: T keeps a pointer to it in
// Metrics. For the same reason an Editor must not be copied, as the copy's layout would still
// point at the first one's metrics.
struct Editor
{
  TIEFixedTextMetrics Fixed;
  TIETextLayout T;
  TBitmap Bmp;
  explicit Editor(int GlyphHeight = 10, int Leading = 0) : Fixed(10, GlyphHeight, Leading)
  {
    T.Metrics = &Fixed;
    T.DefaultFont.SetName("DejaVu Sans");
    T.DefaultFont.SetHeight(-10);
    T.FillBrush.SetColor(clWhite);
    T.BorderPen.SetColor(clBlack);
    Bmp.SetPixelFormat(pf24bit);
    Bmp.SetSize(400, 400);
  }
  // Returns the editor itself so that calls can be chained.
  Editor& Text(const std::string& S)
  {
    T.SetText(S);
    return *this;
  }
  void Paint(int W, int H) { T.PaintTo(Bmp.Canvas(), 0, 0, W, H); }
  // Paints before sending the key, because Home, End, Up, Down and hit tests work on the places
  // the last painting computed. The default width of 52 leaves a text width of 50, which takes
  // four 10-pixel glyphs to a line.
  void Key(uint16_t K, TShiftState S = 0, int W = 52, int H = 200)
  {
    Paint(W, H);
    T.EditKeyDown(K, S);
  }
  std::string Str() const { return T.TextBuf; }
};

int FormatOf(const TIETextLayout& T, int I)
{
  return T.CharIndexes[size_t(I)];
}
// The reference points into the pool's storage, so use it before the next call that may add or
// remove records.
const TIECharInfo& RecordOf(const TIETextLayout& T, int I)
{
  return T.CharInfos[size_t(FormatOf(T, I))];
}
} // namespace

// ---- the record and the pool -----------------------------------------------------------------

TEST(TextModel, RecordIsWrittenFieldByFieldWithPaddingZeroed)
{
  // The bytes checked below fix the layout: use count at 0, name length at 4, name from 5 to 259,
  // height at 260, style at 264, colors at 268 and 272, background style at 276, alignment at 277,
  // 280 bytes in all. Moving a field breaks records that were already written.
  TIECharInfo r;
  r.UseCount = 7;
  r.SetFontNameBytes("Arial");
  r.FontHeight = -300;
  r.FontStyle = fsBold | fsStrikeOut;
  r.FontColor = TColor(0x00112233);
  r.BackColor = TColor(0x00445566);
  r.BackStyle = bsClear;
  r.CharAlign = iejJustify;
  uint8_t b[280];
  // The buffer starts as 0xCC so that a byte Write leaves alone fails the zero checks for the
  // name's tail and the padding.
  std::memset(b, 0xCC, sizeof b);
  r.Write(b);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(std::memcmp(b + 5, "Arial", 5), 0);
  for (int i = 10; i < 260; ++i)
    ASSERT_EQ(b[i], 0) << i;
  // The height is signed and stored low byte first: -300 is 0xFFFFFED4, so the bytes are D4 FE FF
  // FF.
  EXPECT_EQ(b[260] | b[261] << 8 | b[262] << 16 | uint32_t(b[263]) << 24, uint32_t(-300));
  EXPECT_EQ(b[264], fsBold | fsStrikeOut);
  EXPECT_EQ(b[265] | b[266] | b[267] | b[278] | b[279], 0);
  EXPECT_EQ(b[268], 0x33);
  EXPECT_EQ(b[272], 0x66);
  EXPECT_EQ(b[276], bsClear);
  EXPECT_EQ(b[277], iejJustify);
  TIECharInfo back;
  back.Read(b);
  EXPECT_TRUE(back.SameFormat(r));
  // The use count is compared on its own, next to SameFormat, because it must survive the round
  // trip as well as the format.
  EXPECT_EQ(back.UseCount, 7);
  // A face name over 255 characters is cut to 255.
  r.SetFontNameBytes(std::string(300, 'x'));
  // The length sits in the single byte at offset 4, so 255 is the longest name the record can
  // describe.
  EXPECT_EQ(r.FontNameBytes().size(), 255u);
}

TEST(TextModel, InitGivesEveryCharacterTheDefaultFormat)
{
  Editor e;
  e.T.DefaultFont.SetStyle(fsItalic);
  // The text is put into the buffer directly, without indexes or records; Init has to build both
  // from DefaultFont. All five characters share one record, which is why its count is 5 and not 1.
  e.T.TextBuf = "hello";
  e.T.Init();
  ASSERT_EQ(e.T.TextLen, 5);
  ASSERT_EQ(e.T.CharInfos.size(), 1u);
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 5);
  EXPECT_EQ(e.T.CharInfos[0].FontNameBytes(), "DejaVu Sans");
  EXPECT_EQ(e.T.CharInfos[0].FontHeight, -10);
  EXPECT_EQ(e.T.CharInfos[0].FontStyle, fsItalic);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(FormatOf(e.T, i), 0);
  EXPECT_TRUE(e.T.CurCharInfo.SameFormat(e.T.CharInfos[0]));
}

TEST(TextModel, LentIndexesOutsideThePoolAndWrongCountsAreMended)
{
  Editor e;
  TIECharInfo r;
  r.SetFontNameBytes("A");
  e.T.CharInfos = {r, r};
  e.T.CharInfos[1].FontHeight = 5;
  e.T.CharInfos[0].UseCount = 0; // wrong: character 0 uses it
  e.T.CharInfos[1].UseCount = 99;
  // Only 0 and 1 are valid in a pool of two. Init turns 7 and -3 into 0, then counts again from
  // the indexes: characters 0, 1 and 2 give record 0 a count of 3, and character 3 gives record 1
  // a count of 1.
  e.T.CharIndexes = {0, 7, -3, 1};
  e.T.TextBuf = "abcd";
  e.T.Init();
  EXPECT_EQ(e.T.CharIndexes[1], 0);
  EXPECT_EQ(e.T.CharIndexes[2], 0);
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 3);
  EXPECT_EQ(e.T.CharInfos[1].UseCount, 1);
  // Both records are in use once the counts are mended, so nothing may be dropped. With the lent
  // count of 0, record 0 would have looked unused.
  e.T.RemoveUnreferenced();
  EXPECT_EQ(e.T.CharInfos.size(), 2u);
}

TEST(TextModel, TypingDeletingAndRemovingUnreferencedKeepCountsRight)
{
  Editor e;
  e.T.Init();
  for (char c : std::string("abc"))
    e.T.AddChar(c);
  ASSERT_EQ(e.T.CharInfos.size(), 1u);
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 3);
  EXPECT_EQ(e.T.CaretPos, 3);
  // A second format for the last character, then the first format's characters deleted.
  e.T.SelStart = 2, e.T.SelStop = 3;
  // SelStop is exclusive, so the selection 2 to 3 holds just the "c". It moves to a new bold
  // record, and the shared one falls from 3 users to 2.
  e.T.SwitchFontStyle(fsBold);
  ASSERT_EQ(e.T.CharInfos.size(), 2u);
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 2);
  EXPECT_EQ(e.T.CharInfos[1].UseCount, 1);
  // Position 0 is deleted twice because the text closes up: the first call removes "a", the second
  // "b".
  e.T.DelChar(0);
  e.T.DelChar(0);
  // A record with no users stays in the pool until RemoveUnreferenced runs, so a count of 0 is a
  // normal state in between.
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 0);
  e.T.RemoveUnreferenced();
  ASSERT_EQ(e.T.CharInfos.size(), 1u);
  // Dropping record 0 moves the bold record from 1 to 0, and the index of the remaining character
  // has to follow it.
  EXPECT_EQ(FormatOf(e.T, 0), 0);
  EXPECT_EQ(e.T.CharInfos[0].FontStyle & fsBold, fsBold);
  // Outside the text nothing happens.
  EXPECT_EQ(e.T.DelChar(5), 5);
  // A position outside the text comes back unchanged, and the text stays as it was.
  EXPECT_EQ(e.T.DelChar(-1), -1);
  EXPECT_EQ(e.Str(), "c");
}

// Inserting keeps what the last painting measured of the characters after the insertion (they
// only move): the next painting measures the new characters alone, so a paste or a keystroke in
// a long text does not measure the rest again. A run pasted with its formats goes in at once.
TEST(TextModel, InsertingKeepsTheMeasuresOfTheCharactersAfterIt)
{
  Editor e;
  e.Text("hello world");
  // The first painting fills in the widths that the insertion below must carry along.
  e.Paint(400, 200);
  e.T.CaretPos = 5;
  e.T.AddChar('x');
  EXPECT_EQ(e.Str(), "hellox world");
  EXPECT_EQ(e.T.CharWidths[5], 0) << "the new character waits to be measured";
  // The six characters of " world" moved from 5..10 to 6..11 and took their measured widths of 10
  // with them.
  for (int i = 6; i < 12; i++)
    EXPECT_EQ(e.T.CharWidths[size_t(i)], 10) << i;
  EXPECT_EQ(e.T.CharX[6], -1) << "places after it are unknown until the next painting";
  TIECharInfo a = e.T.CharInfos[0], b = a;
  b.FontHeight = -20;
  // One format for each inserted character. The first equals the pool's record, and the other two
  // equal each other, so the pool needs just one new record.
  const TIECharInfo f[] = {a, b, b};
  e.T.CaretPos = 0;
  e.T.InsertChars("ABC", f);
  EXPECT_EQ(e.Str(), "ABChellox world");
  EXPECT_EQ(e.T.CaretPos, 3);
  EXPECT_EQ(RecordOf(e.T, 0).FontHeight, a.FontHeight);
  EXPECT_EQ(RecordOf(e.T, 1).FontHeight, -20);
  EXPECT_EQ(FormatOf(e.T, 1), FormatOf(e.T, 2));
  EXPECT_EQ(RecordOf(e.T, 1).UseCount, 2);
  // Pool invariant: the use counts add up to the number of characters, here 12 + 3 = 15.
  int used = 0;
  for (const TIECharInfo& r : e.T.CharInfos)
    used += r.UseCount;
  EXPECT_EQ(used, e.T.TextLen);
  // Position 3 is the old "h", pushed along by three inserted characters with its width intact.
  EXPECT_EQ(e.T.CharWidths[3], 10);
  e.Paint(400, 200);
  // Fixed metrics give a width of 10 whatever the font height, so the -20 characters advance like
  // the rest, and all 15 fit on one line of this wide box.
  for (int i = 1; i < e.T.TextLen; i++)
    EXPECT_EQ(e.T.CharX[size_t(i)], e.T.CharX[size_t(i - 1)] + 10) << i;
}

TEST(TextModel, ManyFormatChangesLeaveOnlyUsedRecords)
{
  Editor e;
  e.Text("some text");
  e.T.SelStart = 0, e.T.SelStop = 9;
  // An even number of toggles ends with bold off. The steps in between must not leave records
  // behind after the cleaning below, where one record serves all nine characters.
  for (int i = 0; i < 1000; ++i)
    e.T.EditKeyDown('B', ssCtrl);
  e.T.RemoveUnreferenced();
  ASSERT_EQ(e.T.CharInfos.size(), 1u);
  EXPECT_EQ(e.T.CharInfos[0].UseCount, 9);
  EXPECT_EQ(e.T.CharInfos[0].FontStyle & fsBold, 0);
}

TEST(TextModel, FontSizeSteps)
{
  struct Case
  {
    // Heights are signed, and a larger font moves away from zero: -1 to -2, 5 to 6. No step here
    // lands on 0: going smaller, both -1 and 1 give 1, and 0 gives -1.
    int From;
    bool Larger;
    int To;
  } cases[] = {{-1, true, -2}, {-1, false, 1},    {1, false, 1},
               {5, true, 6},   {-12, false, -11}, {0, false, -1}};
  for (const Case& c : cases) {
    Editor e;
    e.Text("ab");
    // The current format and the pool's record are both set to the starting height, since a step
    // changes the current format as well as the selected characters.
    e.T.CurCharInfo.FontHeight = c.From;
    e.T.CharInfos[0].FontHeight = c.From;
    e.T.SelStart = 0, e.T.SelStop = 1;
    c.Larger ? e.T.IncFontSize() : e.T.DecFontSize();
    EXPECT_EQ(e.T.CurCharInfo.FontHeight, c.To) << c.From << " " << c.Larger;
    EXPECT_EQ(RecordOf(e.T, 0).FontHeight, c.To) << c.From << " " << c.Larger;
    // Both characters began on the same record, so the step must give the selected one a record of
    // its own instead of editing the shared one.
    EXPECT_EQ(RecordOf(e.T, 1).FontHeight, c.From);
  }
}

TEST(TextModel, SwitchStyleTakesTheFirstSelectedCharactersSet)
{
  Editor e;
  e.Text("ab");
  e.T.SelStart = 0, e.T.SelStop = 1;
  e.T.SwitchFontStyle(fsBold);
  e.T.SelStart = 1, e.T.SelStop = 2;
  e.T.SwitchFontStyle(fsUnderline);
  const TFontStyles before = e.T.CurCharInfo.FontStyle;
  e.T.SelStart = 0, e.T.SelStop = 2;
  // The first selected character decides for the whole selection. Its set {bold} with italic
  // switched becomes {bold, italic} and is given to both, so the second character loses its
  // underline.
  e.T.SwitchFontStyle(fsItalic);
  EXPECT_EQ(RecordOf(e.T, 0).FontStyle, fsBold | fsItalic);
  EXPECT_EQ(RecordOf(e.T, 1).FontStyle, fsBold | fsItalic);
  // With a selection the current format stays as it was, unlike the font size steps, which change
  // it too.
  EXPECT_EQ(e.T.CurCharInfo.FontStyle, before);
  // Without a selection only the current format changes.
  e.T.ResetSelection();
  e.T.SwitchFontStyle(fsItalic);
  EXPECT_EQ(e.T.CurCharInfo.FontStyle, before ^ fsItalic);
}

TEST(TextModel, InsertAlignChangesOnlyTheCaretsParagraph)
{
  Editor e;
  e.Text("ab\ncd\nef");
  // Positions 3 and 4 are "c" and "d"; 5 is the line feed that ends their paragraph. A caret
  // standing before that line feed still belongs to the second paragraph.
  for (int caret : {3, 4, 5}) {
    e.Text("ab\ncd\nef");
    e.T.CaretPos = caret;
    e.T.InsertAlign(iejRight);
    // The line feed at 5 keeps its left alignment: only the paragraph's visible characters change.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(RecordOf(e.T, i).CharAlign, i == 3 || i == 4 ? iejRight : iejLeft) << caret << " " << i;
    EXPECT_EQ(e.T.CurCharInfo.CharAlign, iejRight);
  }
}

TEST(TextModel, Cp1252EdgeConversion)
{
  EXPECT_EQ(IECp1252ToUtf8("\x80\xE9\x41"), "\u20AC\u00E9A");
  bool lossless = true;
  EXPECT_EQ(IEUtf8ToCp1252("\u20AC\u00E9\u6F22x", '?', &lossless), "\x80\xE9?x");
  EXPECT_FALSE(lossless);
  // A lead byte with nothing after it is a broken sequence and gives one replacement character,
  // without reading past the end.
  EXPECT_EQ(IEUtf8ToCp1252("\xC3", '?', &lossless), "?");
  EXPECT_EQ(IEUtf8ToCp1252("\xC0\xAF", '?'), "??"); // overlong '/'
  Editor e;
  e.Text("\u00E9t\u00E9 \u20AC");
  // The buffer holds one code page byte for each character, so the length is 5 although the UTF-8
  // text takes 9 bytes. Carets and selections count in these units.
  EXPECT_EQ(e.T.TextLen, 5);
  EXPECT_EQ(e.T.Text(), "\u00E9t\u00E9 \u20AC");
}

// ---- layout on fixed glyphs ------------------------------------------------------------------

TEST(TextLayout, WrapsAfterTheLastSpaceThatFits)
{
  Editor e;
  // Must be set before the painting, as the layout fills FormattedText while it places the
  // characters.
  e.T.CollectText = true;
  e.Text("aaa bbb");
  e.Paint(52, 100); // Wt = 50
  EXPECT_EQ(e.T.FormattedText, "aaa \nbbb");
  // The second line starts at the left edge again, one pixel inside the frame, and 10 pixels
  // lower. The space that allowed the wrap stays at the end of the first line.
  EXPECT_EQ(e.T.CharX[4], 1);
  EXPECT_EQ(e.T.CharY[4], 11);
  EXPECT_EQ(e.T.CharY[3], 1);
}

TEST(TextLayout, BreaksLongWordsAndStopsWhenNothingFits)
{
  struct Case
  {
    std::string Text;
    int W;
    std::string Collected;
  } cases[] = {
      {"abcdefgh", 52, "abcd\nefgh"}, // 4 glyphs fit in 50
      {"ab cdefghij", 52, "ab \ncdef\nghij"},
      {"abc", 12, ""}, // Wt = 10: x + 10 + 2 >= 10 for the first glyph
      {"a\n\nb", 52, "a\n\nb"},
  };
  for (const Case& c : cases) {
    Editor e;
    e.T.CollectText = true;
    e.Text(c.Text);
    e.Paint(c.W, 200);
    EXPECT_EQ(e.T.FormattedText, c.Collected) << c.Text;
  }
}

TEST(TextLayout, AlignmentsReachTheTextAreasRightEdgeWithALeftMargin)
{
  // W 100, margins 10%: L0 = 11, Wt = 78. "abc" is 30 wide.
  struct Case
  {
    TIEAlignment A;
    int FirstX;
  } cases[] = {{iejLeft, 11}, {iejRight, 11 + 78 - 30 - 1}, {iejCenter, 11 + (78 - 30) / 2}};
  for (const Case& c : cases) {
    Editor e;
    e.T.MarginLeft = e.T.MarginRight = 10;
    e.Text("abc");
    e.T.CaretPos = 0;
    e.T.InsertAlign(c.A);
    e.Paint(100, 50);
    EXPECT_EQ(e.T.CharX[0], c.FirstX) << int(c.A);
    if (c.A == iejRight) {
      EXPECT_EQ(e.T.CharX[2] + 10, 11 + 78 - 1);
    }
  }
}

TEST(TextLayout, JustifySpreadsWrappedLinesOnly)
{
  Editor e;
  e.Text("aa bb cc dd ee\nff gg");
  e.T.CaretPos = 0;
  e.T.InsertAlign(iejJustify);
  // Position 16 lies in the second paragraph. Each InsertAlign reaches one paragraph, so two calls
  // are needed to justify the whole text.
  e.T.CaretPos = 16;
  e.T.InsertAlign(iejJustify);
  e.Paint(102, 200); // Wt = 100: "aa bb cc " fits (90), "dd" wraps
  // The first line "aa bb cc " ends visibly at the second 'c' (E = 80 from the area's edge,
  // the trailing space left out): f = Wt / (E + 1) = 100 / 81.
  const double f = 100.0 / 81.0;
  // The stretched offsets are cut to whole pixels: 60 * 100 / 81 is 74.07, which gives x 75, and
  // 70 gives 86.4, which gives x 87.
  EXPECT_EQ(e.T.CharX[6], 1 + int(60 * f));
  EXPECT_EQ(e.T.CharX[7], 1 + int(70 * f));
  // The paragraph's last line and the line ended by a line feed are not spread.
  EXPECT_EQ(e.T.CharY[9], 11);
  // Index 12 is the first "e" in "dd ee" and 18 the first "g" in "ff gg". Both are fourth on their
  // line and stand at the plain offset of 30.
  EXPECT_EQ(e.T.CharX[12], 1 + 30);
  EXPECT_EQ(e.T.CharX[18], 1 + 30);
}

TEST(TextLayout, CaretPlaces)
{
  struct Case
  {
    std::string Text;
    int Caret;
    double Margin;
    int W, H;
    int X, Y, Height;
  } cases[] = {
      {"ab\n", 3, 0, 100, 100, 1, 11, 10}, {"", 0, 10, 100, 50, 11, 6, 10},
      {"ab", 2, 0, 100, 100, 21, 1, 10},   {"ab", 1, 0, 100, 100, 11, 1, 10},
      {"\nab", 0, 0, 100, 100, 1, 1, 10},
  };
  for (const Case& c : cases) {
    Editor e;
    e.T.MarginLeft = e.T.MarginTop = e.T.MarginRight = e.T.MarginBottom = c.Margin;
    e.Text(c.Text);
    e.T.CaretPos = c.Caret;
    e.Paint(c.W, c.H);
    EXPECT_EQ(e.T.CaretX, c.X) << c.Text << " " << c.Caret;
    EXPECT_EQ(e.T.CaretY, c.Y) << c.Text << " " << c.Caret;
    EXPECT_EQ(e.T.CaretHeight, c.Height) << c.Text << " " << c.Caret;
    // The place arrays have an entry for the position after the last character too, so indexing
    // with a caret at the end of the text is valid.
    EXPECT_EQ(e.T.CharX[size_t(c.Caret)], c.X);
  }
}

TEST(TextLayout, LineHeightsFixedHeightSpacingAndLargeFonts)
{
  struct Case
  {
    int Glyph, Fixed, Space, SecondLineY;
  } cases[] = {{10, 0, 0, 11}, {13, 20, 0, 21}, {10, 20, 5, 26}, {300, 0, 0, 301}, {256, 0, 0, 257}};
  for (const Case& c : cases) {
    Editor e(c.Glyph);
    e.T.FixedHeight = c.Fixed;
    e.T.LineSpace = c.Space;
    e.Text("a\nb\nc");
    e.Paint(100, 2000);
    EXPECT_EQ(e.T.CharY[2], c.SecondLineY) << c.Glyph;
    EXPECT_EQ(e.T.CharY[4], 1 + 2 * (c.SecondLineY - 1)) << c.Glyph;
  }
}

TEST(TextLayout, AutoGrowGrowsByTheFirstCharacterThatDoesNotFit)
{
  Editor e(20);
  e.T.AutoGrow = true;
  e.T.SetBoxHeight(30);
  e.Text("a\nb\nc");
  e.Paint(100, 30); // Ht = 28: the second line's baseline (1 + 20 + 20) is below
  // One painting adds the 20 pixels of the first character that does not fit, 30 + 20 = 50, and
  // not the third line's height as well.
  EXPECT_EQ(e.T.BoxHeight(), 50);
  // Without AutoGrow the line is clipped and left out of the collected text.
  Editor f(20);
  f.T.CollectText = true;
  f.Text("a\nb");
  f.Paint(100, 30);
  // The line feed before the clipped line is still collected.
  EXPECT_EQ(f.T.FormattedText, "a\n");
}

TEST(TextLayout, ZoomScalesFramePlacesAndCaret)
{
  Editor e;
  e.Text("ab\ncd");
  e.T.ZoomFactor = 2;
  e.T.CaretPos = 4;
  e.T.BorderPen.SetColor(clRed);
  e.T.FillBrush.SetStyle(bsClear);
  e.Paint(60, 40);
  // The frame's one-pixel inset is scaled along with the glyphs: (1 + 10) * 2 = 22. The second
  // line's y and the caret's place come out the same way.
  EXPECT_EQ(e.T.CharX[1], 22);
  EXPECT_EQ(e.T.CharY[3], 22);
  EXPECT_EQ(e.T.CaretX, 22);
  EXPECT_EQ(e.T.CaretY, 22);
  EXPECT_EQ(e.T.CaretHeight, 20);
  // The 60 by 40 frame becomes 120 by 80 pixels, so its last column is 119 and its last row 79;
  // column 120 is already outside.
  EXPECT_EQ(e.Bmp.Canvas()->Pixels(119, 40), clRed);
  EXPECT_EQ(e.Bmp.Canvas()->Pixels(0, 79), clRed);
  EXPECT_NE(e.Bmp.Canvas()->Pixels(120, 40), clRed);
}

TEST(TextLayout, SelectedCharactersAreDrawnInverted)
{
  Editor e;
  // Spaces have no ink, so any color found in a cell comes from its background.
  e.Text("  ");
  TIECharInfo r = e.T.CharInfos[0];
  r.BackColor = TColor(0x00FF0000); // blue
  r.BackStyle = bsClear;
  e.T.SaveCharInfo(0, r);
  e.T.SaveCharInfo(1, r);
  e.T.SelStart = 0, e.T.SelStop = 1;
  e.T.FillBrush.SetColor(clWhite);
  e.T.ClearBitmap();
  e.Bmp.Canvas()->Brush()->SetColor(clWhite);
  e.Bmp.Canvas()->FillRect(Rect(0, 0, 400, 400));
  e.Paint(100, 50);
  // The selected space paints its cell in the complement of blue; the other one nothing.
  EXPECT_EQ(e.Bmp.Canvas()->Pixels(3, 5), TColor(0x0000FFFF));
  EXPECT_EQ(e.Bmp.Canvas()->Pixels(13, 5), clWhite);
}

TEST(TextLayout, HostileNumbersDoNotBreakTheLayout)
{
  struct Case
  {
    double Margin, Zoom;
    int W, H;
  } cases[] = {
      {std::nan(""), 1, 100, 100}, {1e300, 1, 100, 100},   {-50, 1, 100, 100}, {0, std::nan(""), 100, 100},
      {0, -3, 100, 100},           {0, 1, INT32_MAX, 100}, {0, 1, 1, 1},       {0, 1, 100, INT32_MIN}};
  for (const Case& c : cases) {
    Editor e;
    e.T.MarginLeft = e.T.MarginTop = c.Margin;
    e.T.ZoomFactor = c.Zoom;
    e.Text("ab cd\nef");
    // The caret starts at the end of the eight characters, so it has to be placed whatever the
    // margins and the zoom are.
    e.T.CaretPos = 8;
    e.Paint(c.W, c.H);
    EXPECT_GE(e.T.CaretPos, 0);
  }
  // A memo's line space and fixed height may be any number (they come from streams): the lines
  // stay in order, below one another, without overflowing.
  for (const int v : {INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30)}) {
    Editor e;
    e.T.LineSpace = v;
    e.T.FixedHeight = v > 0 ? v : 0;
    e.Text("a\nb\nc\nd");
    e.Paint(100, 100);
    if (v > 0) {
      EXPECT_LT(e.T.CharY[2], e.T.CharY[4]) << v;
    }
  }
}

TEST(TextLayout, DejaVuSansHeightsAndLeadings)
{
  Editor e;
  e.T.Metrics = nullptr; // the platform's fonts
  for (int px : {-12, -40, -300}) {
    e.T.DefaultFont.SetHeight(px);
    e.Text("Ag\nAg");
    // The box is large enough for two lines of the 300-pixel font, so neither wrapping nor
    // clipping disturbs the distance measured below.
    e.Paint(3000, 3000);
    TBitmap probe;
    probe.SetSize(4, 4);
    probe.Canvas()->Font()->SetName("DejaVu Sans");
    probe.Canvas()->Font()->SetHeight(px);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(probe.Canvas()->Handle(), &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // A negative font height asks for the character height without the internal leading. The
    // leading is therefore the cell height minus the size asked for, and px is negative.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight + px);
    EXPECT_GT(tm.tmHeight, -px);
    EXPECT_EQ(e.T.CharHeights[0], tm.tmHeight) << px;
    EXPECT_EQ(e.T.CharLeadings[0], tm.tmInternalLeading) << px;
    EXPECT_EQ(e.T.CharY[3] - e.T.CharY[0], tm.tmHeight) << px;
  }
}

// ---- caret steps, selection and key commands -------------------------------------------------

TEST(TextInput, WordSteps)
{
  struct Case
  {
    std::string Text;
    int From;
    bool Forward;
    int To;
  } cases[] = {{"one two", 0, true, 3},  {"one two", 4, true, 6}, {"one two", 7, false, 4},
               {"one two", 4, false, 0}, {"", 0, true, 0},        {"", 0, false, 0},
               {"   ", 3, false, 1},     {"a  b", 1, true, 3}};
  for (const Case& c : cases) {
    Editor e;
    e.Text(c.Text);
    e.T.CaretPos = c.From;
    e.Key(c.Forward ? 39 : 37, ssCtrl);
    EXPECT_EQ(e.T.CaretPos, c.To) << c.Text << " " << c.From << " " << c.Forward;
  }
}

TEST(TextInput, LineMovesAndHitTests)
{
  // "aaa bbb" wraps into "aaa " and "bbb" (Wt 50); then "cc" after a line feed.
  struct Case
  {
    int From;
    uint16_t Key;
    int To;
  } cases[] = {{5, 36, 4},  {5, 35, 7},  {1, 35, 3}, {2, 36, 0},   {5, 38, 1}, {1, 40, 5},
               {10, 38, 6}, {6, 40, 10}, {0, 38, 0}, {10, 40, 10}, {9, 36, 8}, {9, 35, 10}};
  for (const Case& c : cases) {
    Editor e;
    e.Text("aaa bbb\ncc");
    e.T.CaretPos = c.From;
    e.Key(c.Key);
    EXPECT_EQ(e.T.CaretPos, c.To) << c.From << " key " << c.Key;
  }
  struct Hit
  {
    double Margin;
    int X, Y, Caret;
  } hits[] = {{0, 15, 5, 1}, {0, 0, 15, 4}, {0, 200, 15, 7}, {0, 5, 25, 8}, {10, 2, 25, 8}, {0, 5, -20, 0}};
  for (const Hit& h : hits) {
    Editor e;
    e.T.MarginLeft = h.Margin;
    e.Text("aaa bbb\ncc");
    // A left margin of 10% takes about 6 of the 58 pixels, which leaves the lines as much room as
    // 52 without a margin, so the text wraps the same way.
    e.Paint(h.Margin ? 58 : 52, 200);
    e.T.MoveTo(h.X, h.Y);
    EXPECT_EQ(e.T.CaretPos, h.Caret) << h.X << "," << h.Y;
  }
}

TEST(TextInput, LineMovesBeforeAnyPaintingKeepTheCaretInTheText)
{
  // Nothing has placed the lines yet: Home and End find no line to walk, and stay.
  for (const int from : {0, 3, 10})
    for (const uint16_t key : {35, 36}) {
      Editor e;
      e.Text("aaa bbb\ncc");
      e.T.CaretPos = from;
      // Calls the layout directly, since Key would paint first and so place the lines.
      e.T.EditKeyDown(key, 0);
      EXPECT_EQ(e.T.CaretPos, from) << from << " key " << key;
    }
}

TEST(TextInput, ShiftSelections)
{
  Editor e;
  e.Text("abcdef");
  e.T.CaretPos = 2;
  e.Key(39, ssShift);
  e.Key(39, ssShift);
  EXPECT_EQ(e.T.SelStart, 2);
  EXPECT_EQ(e.T.SelStop, 4);
  // Stepping back with Shift moves the end that follows the caret and leaves the start at 2, where
  // the selection began.
  e.Key(37, ssShift);
  EXPECT_EQ(e.T.SelStart, 2);
  EXPECT_EQ(e.T.SelStop, 3);
  e.Key(37);
  // An arrow key without Shift drops the selection.
  EXPECT_EQ(e.T.SelStop, 0);
}

TEST(TextInput, TypingModesAndEditingKeys)
{
  Editor e;
  e.Text("abc");
  e.T.SelStart = 0, e.T.SelStop = 3;
  e.T.TypeText("x");
  EXPECT_EQ(e.Str(), "x");
  EXPECT_EQ(e.T.CaretPos, 1);

  e.Text("abc");
  e.T.CaretPos = 1;
  // The mode is a switch that lasts until the next Insert key, so the test turns it back below. At
  // the end of the text there is nothing to overwrite, and the character is appended.
  e.Key(45); // Insert: overwrite mode
  e.T.TypeText("z");
  EXPECT_EQ(e.Str(), "azc");
  EXPECT_EQ(e.T.CaretPos, 2);
  e.T.CaretPos = 3;
  e.T.TypeText("q");
  EXPECT_EQ(e.Str(), "azcq");
  e.Key(45);

  // Characters the code page lacks, and control characters, are refused.
  e.T.TypeText("\u6F22\t\x7F\u00E9");
  EXPECT_EQ(e.Str(), "azcq\xE9");

  e.Text("abc");
  e.T.CaretPos = 3;
  e.Key(8);
  EXPECT_EQ(e.Str(), "ab");
  e.T.CaretPos = 0;
  // Backspace at the start does nothing. The Delete key that follows removes "a", which leaves
  // "b".
  e.Key(8);
  e.Key(46);
  EXPECT_EQ(e.Str(), "b");

  // Enter keeps the selection where it was.
  e.Text("abcd");
  e.T.SelStart = 1, e.T.SelStop = 3;
  e.T.CaretPos = 4;
  // The caret is outside the selection. Enter inserts at the caret and, unlike typing, does not
  // replace what is selected.
  e.Key(13);
  EXPECT_EQ(e.Str(), "abcd\n");
  EXPECT_EQ(e.T.SelStart, 1);
  EXPECT_EQ(e.T.SelStop, 3);
}

TEST(TextInput, FormatKeys)
{
  Editor e;
  e.Text("ab");
  e.T.SelStart = 0, e.T.SelStop = 1;
  const int h = RecordOf(e.T, 0).FontHeight;
  e.Key(113, ssShift);
  // The default height is -10, so one less is -11, a larger font. Shift+F1 takes the step back.
  EXPECT_EQ(RecordOf(e.T, 0).FontHeight, h - 1);
  EXPECT_EQ(RecordOf(e.T, 1).FontHeight, h);
  e.Key(113); // F2 without Shift does nothing
  EXPECT_EQ(RecordOf(e.T, 0).FontHeight, h - 1);
  e.Key(112, ssShift);
  EXPECT_EQ(RecordOf(e.T, 0).FontHeight, h);
  struct Case
  {
    uint16_t Key;
    TFontStyles Style;
    TIEAlignment Align;
  } cases[] = {{'B', fsBold, iejLeft}, {'I', fsItalic, iejLeft}, {'U', fsUnderline, iejLeft},
               {'E', 0, iejCenter},    {'J', 0, iejJustify},     {'R', 0, iejRight}};
  for (const Case& c : cases) {
    Editor f;
    f.Text("ab");
    f.T.SelStart = 0, f.T.SelStop = 2;
    f.Key(c.Key, ssCtrl);
    EXPECT_EQ(RecordOf(f.T, 1).FontStyle, c.Style) << char(c.Key);
    EXPECT_EQ(RecordOf(f.T, 1).CharAlign, c.Align) << char(c.Key);
    // The selection is still in place after the first key, so Ctrl+L brings the same characters
    // back to the left.
    f.Key('L', ssCtrl);
    EXPECT_EQ(RecordOf(f.T, 1).CharAlign, iejLeft);
  }
}

// ---- the glyph cache behind short texts ---------------------------------------------------

namespace {

struct TTextCase
{
  const char* Text;
  int Height;
  uint32_t Align;
  bool Opaque;
};

// A white picture of W x H pixels whose canvas draws the case's text.
void PrepareText(TBitmap& M, int W, int H, const TTextCase& C)
{
  M.SetPixelFormat(pf24bit);
  M.SetSize(W, H);
  M.Canvas()->Brush()->SetColor(clWhite);
  // The white fill has to come before the brush gets its text background color and style, which
  // the drawing calls use later.
  M.Canvas()->FillRect(Rect(0, 0, W, H));
  M.Canvas()->Font()->SetName("DejaVu Sans");
  M.Canvas()->Font()->SetHeight(C.Height);
  M.Canvas()->Font()->SetColor(TColor(0x2040C0));
  M.Canvas()->Brush()->SetColor(TColor(0x80FF80));
  M.Canvas()->Brush()->SetStyle(C.Opaque ? bsSolid : bsClear);
  SetTextAlign(M.Canvas()->Handle(), C.Align);
}

// The two pictures are alike, and the first holds ink unless its glyphs are too large for it.
void ExpectSameText(TBitmap& A, TBitmap& B, const TTextCase& C)
{
  int differ = 0, inked = 0;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x) {
      differ += A.Canvas()->Pixels(x, y) != B.Canvas()->Pixels(x, y);
      inked += A.Canvas()->Pixels(x, y) != clWhite;
    }
  EXPECT_EQ(differ, 0) << C.Text << " " << C.Height;
  if (C.Height > -100) { // a huge glyph may leave the small picture blank
    EXPECT_GT(inked, 0) << C.Text << " " << C.Height;
  }
}

} // namespace

TEST(TextGlyphCache, CachedCharactersMatchTheFullTextPath)
{
  // Given advances take the full path; one character with its own advance draws the same.
  const TTextCase cases[] = {{"W", -14, TA_BASELINE, false},   {"g", -30, TA_TOP, true},
                             {"\u00E9", -11, TA_BOTTOM, true}, {"\u20AC", -22, TA_BASELINE, true},
                             {"Q", -700, TA_BASELINE, false},  {"y", 16, TA_TOP, false}};
  for (const TTextCase& c : cases) {
    TBitmap a, b;
    PrepareText(a, 120, 90, c);
    PrepareText(b, 120, 90, c);
    // The advance handed over is the character's own measured width, so the two calls ask for the
    // same picture and differ only in the path taken.
    const int advance = a.Canvas()->TextWidth(c.Text);
    ASSERT_TRUE(ExtTextOut(a.Canvas()->Handle(), 7, 40, 0, nullptr, c.Text));
    ASSERT_TRUE(ExtTextOut(b.Canvas()->Handle(), 7, 40, 0, nullptr, c.Text, &advance, 1));
    ExpectSameText(a, b, c);
  }
}

TEST(TextGlyphCache, CachedTextsMatchTheFullTextPath)
{
  // A rectangle to clip to takes the full path; one that holds the whole picture clips nothing.
  // Each text is drawn at two places: the first drawing makes the cache's entry, the second
  // comes from it.
  const TTextCase cases[] = {{"255", -11, TA_TOP, false},
                             {"-12.5", -13, TA_BASELINE, true},
                             {"Wave AV To", -18, TA_BOTTOM, false},
                             {"fié€ ffl", -16, TA_TOP, true},
                             {"ÿþ bad", -12, TA_TOP, false},
                             {"abcdefghijklmnopqrstuvwxyz012345", 14, TA_TOP, false},
                             {"Twelve too large", -400, TA_TOP, false}};
  for (const TTextCase& c : cases) {
    TBitmap a, b;
    PrepareText(a, 400, 200, c);
    PrepareText(b, 400, 200, c);
    const TRect all = Rect(0, 0, 400, 200);
    // Both places go into one picture, and the comparison after the loop covers the first and the
    // repeated drawing together.
    for (const TPoint at : {TPoint{3, 60}, TPoint{17, 150}}) {
      ASSERT_TRUE(ExtTextOut(a.Canvas()->Handle(), at.X, at.Y, 0, nullptr, c.Text));
      ASSERT_TRUE(ExtTextOut(b.Canvas()->Handle(), at.X, at.Y, ETO_CLIPPED, &all, c.Text));
    }
    ExpectSameText(a, b, c);
  }
}

TEST(TextLayout, FrameIsTheRectangleOfThePenAndFill)
{
  struct Case
  {
    TPenStyle Pen;
    TBrushStyle Fill;
    int W, H;
  } cases[] = {{psSolid, bsSolid, 50, 30}, {psSolid, bsClear, 50, 30}, {psDash, bsSolid, 60, 40},
               {psSolid, bsCross, 40, 40}, {psClear, bsSolid, 30, 30}, {psSolid, bsSolid, 2, 2}};
  for (const Case& c : cases) {
    Editor e;
    e.T.BorderPen.SetStyle(c.Pen);
    e.T.BorderPen.SetColor(TColor(0x3060A0));
    e.T.FillBrush.SetStyle(c.Fill);
    e.T.FillBrush.SetColor(TColor(0xC0E0F0));
    e.T.ZoomFactor = 1.5;
    // Without text the painting leaves nothing but the frame and its fill to compare.
    e.Text("");
    TBitmap ref;
    ref.SetPixelFormat(pf24bit);
    ref.SetSize(400, 400);
    // Both pictures start out white, since dashed pens and clear or hatched fills let the
    // background show through.
    for (TBitmap* b : {&e.Bmp, &ref}) {
      b->Canvas()->Brush()->SetStyle(bsSolid);
      b->Canvas()->Brush()->SetColor(clWhite);
      b->Canvas()->FillRect(Rect(0, 0, 400, 400));
    }
    e.T.PaintTo(e.Bmp.Canvas(), 5, 7, c.W, c.H);
    TCanvas* r = ref.Canvas();
    r->Pen()->SetStyle(c.Pen);
    r->Pen()->SetColor(TColor(0x3060A0));
    r->Brush()->SetStyle(c.Fill);
    r->Brush()->SetColor(TColor(0xC0E0F0));
    // The position is not scaled, only the size: 50 by 30 at zoom 1.5 gives 75 by 45, starting at
    // 5, 7. The largest case ends at 95, 67, within the 120 by 120 pixels compared.
    r->Rectangle(5, 7, 5 + int(std::nearbyint(c.W * 1.5)), 7 + int(std::nearbyint(c.H * 1.5)));
    int differ = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x)
        differ += e.Bmp.Canvas()->Pixels(x, y) != r->Pixels(x, y);
    EXPECT_EQ(differ, 0) << int(c.Pen) << " " << int(c.Fill) << " " << c.W;
  }
}
