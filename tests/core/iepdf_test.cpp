// The PDF object model, the document layout (checked by qpdf), ASCII85 and the PostScript/PDF
// run-length encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/iepdf.h"
#include "platform/rtl/streams.h"
#include "tempdir.h"

namespace {

// Goes through the same Write that the document writer's output depends on, so the tests below
// compare exact bytes, line breaks and trailing spaces included.
std::string Written(TIEPDFObject& Obj)
{
  TStringStream s;
  Obj.Write(&s);
  return s.DataString();
}

// The decoder of the run-length encoding, as PostScript and PDF define it.
std::vector<uint8_t> RunLengthDecode(const std::vector<uint8_t>& In, size_t& EndMark)
{
  std::vector<uint8_t> out;
  size_t i = 0;
  // Stays at npos when the data ends without a 128, so a test that expects the mark at the last
  // byte fails if the encoder leaves it out.
  EndMark = std::string::npos;
  while (i < In.size()) {
    const uint8_t n = In[i++];
    if (n == 128) {
      EndMark = i - 1;
      break;
    }
    // A length byte below 128 announces n + 1 literal bytes: 0x01 'B' 'C' yields two. The bound on
    // i stops at the end of cut-off data instead of reading past it.
    if (n < 128) {
      for (int k = 0; k <= n && i < In.size(); k++)
        out.push_back(In[i++]);
    } else if (i < In.size()) {
      // Above 128 the next byte is repeated 257 - n times: 0xFE gives 3 copies, 0x81 gives 128,
      // the longest run.
      out.insert(out.end(), 257 - n, In[i++]);
    }
  }
  return out;
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& In)
{
  // The buffer gets the worst-case size first, because the encoder writes through a bare pointer.
  // Its return value is the true length, to which the vector then shrinks.
  std::vector<uint8_t> out(size_t(IEPSRunLengthMaxEncodedSize(int64_t(In.size()))));
  out.resize(size_t(IEPSRunLengthEncode(In.data(), int32_t(In.size()), out.data())));
  return out;
}

std::string A85(const std::vector<uint8_t>& In, int32_t& Counter)
{
  std::string out(size_t(IEASCII85MaxEncodedSize(int64_t(In.size()))), '\0');
  const uint8_t* src = In.data();
  char* dst = out.data();
  // Source and destination pointers are advanced by the call, which the two checks below rely on:
  // all input consumed, and the output pointer moved by exactly the returned count. Counter
  // belongs to the caller and carries over from call to call.
  const int32_t n = IEASCII85EncodeBlock(src, int32_t(In.size()), dst, Counter);
  EXPECT_EQ(src, In.data() + In.size());
  EXPECT_EQ(dst, out.data() + n);
  out.resize(size_t(n));
  return out;
}

std::vector<uint8_t> Un85(const std::string& In, const char** After = nullptr)
{
  // Exactly the room the decoder asks for, so that ASan sees any write past it.
  std::vector<uint8_t> out(size_t(IEASCII85MaxDecodedSize(int64_t(In.size()))));
  const char* src = In.data();
  uint8_t* dst = out.data();
  const int32_t n = IEASCII85DecodeBlock(src, int32_t(In.size()), dst);
  // The pointer handed back points into In, so the caller's string must outlive it.
  if (After) *After = src;
  out.resize(size_t(n));
  return out;
}

} // namespace

TEST(PDFObjects, TextForms)
{
  // Characters that would end or confuse a name become # and two hex digits: space is #20, '#'
  // itself #23 and '/' #2F.
  TIEPDFNameObject spaced("A B"), type("Type"), odd("a#b/c");
  EXPECT_EQ(Written(spaced), "/A#20B");
  EXPECT_EQ(Written(type), "/Type");
  EXPECT_EQ(Written(odd), "/a#23b#2Fc");

  TIEPDFStringObject parens("a(b)c"), controls("\b\t\n\f\r\\x");
  EXPECT_EQ(Written(parens), "(a\\(b\\)c)");
  EXPECT_EQ(Written(controls), "(\\b\\t\\n\\f\\r\\\\x)");

  TIEPDFDictionaryObject d;
  d.SetItem("Type", new TIEPDFNameObject("Page"));
  d.SetItem("Count", new TIEPDFNumericObject(3));
  // Each pair ends in a line break, the last one too, just as each array element below is followed
  // by a space, even before the bracket.
  EXPECT_EQ(Written(d), "<< /Type /Page\n/Count 3\n>>");

  TIEPDFArrayObject a;
  a.Add(new TIEPDFRefObject(1, 0));
  a.Add(new TIEPDFRefObject(2, 0));
  EXPECT_EQ(Written(a), "[1 0 R 2 0 R ]");

  TIEPDFBooleanObject t(true), f(false);
  EXPECT_EQ(Written(t), "true");
  EXPECT_EQ(Written(f), "false");
}

TEST(PDFObjects, NumbersHaveAPointAndNoExponent)
{
  // PDF numbers have no exponent form, so very large and very small values must be spelled out.
  // One third shows the cut at 15 digits, and whole numbers carry no point.
  const std::pair<double, const char*> cases[] = {
      {612, "612"},
      {0.5, "0.5"},
      {-297.25, "-297.25"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0, "0"},
  };
  for (const auto& [v, text] : cases)
    EXPECT_EQ(IEPDFNumberText(v), text) << v;
}

TEST(PDFObjects, DictionaryKeepsOrderReplacesAndInserts)
{
  TIEPDFDictionaryObject d;
  d.SetItem("Length", new TIEPDFNumericObject(0));
  d.SetItem("Filter", new TIEPDFNameObject("DCTDecode"));
  d.InsertItem(0, "Type", new TIEPDFNameObject("XObject"));
  d.InsertItem(1, "Subtype", new TIEPDFNameObject("Image"));
  // The key exists, so its value is replaced in place. The two inserts had moved Length from index
  // 0 to 2, where it stays, and Filter is therefore still at 3.
  d.SetItem("Length", new TIEPDFNumericObject(42));
  EXPECT_EQ(Written(d), "<< /Type /XObject\n/Subtype /Image\n/Length 42\n/Filter /DCTDecode\n>>");
  EXPECT_EQ(d.IndexOf("Filter"), 3);
  EXPECT_EQ(d.GetItem("Nothing"), nullptr);
}

TEST(PDFObjects, SharedObjectsOutliveTheirContainers)
{
  auto* shared = new TIEPDFDictionaryObject;
  // Without this flag the containers below would free the object they hold, and the later use and
  // delete would hit freed memory.
  shared->FShared = true;
  {
    TIEPDFArrayObject a;
    a.Add(shared);
    TIEPDFDictionaryObject d;
    d.SetItem("R", shared);
    d.SetItem("R", new TIEPDFNumericObject(1)); // replacing a shared value does not free it
  }
  shared->SetItem("Still", new TIEPDFBooleanObject(true)); // ASan reports a use after free here
  delete shared;
}

TEST(PDFObjects, StreamWritesItsLength)
{
  const char data[] = "q\n1 0 0 1 0 0 cm\nQ";
  // The - 1 drops the terminating zero of the literal, leaving 18 bytes. The line break written
  // before endstream is not part of that length, as the empty stream with Length 0 shows too.
  TIEPDFStreamObject s(data, int32_t(sizeof data - 1));
  EXPECT_EQ(Written(s), "<< /Length 18\n>>\nstream\n" + std::string(data) + "\nendstream");
  TIEPDFStreamObject empty;
  EXPECT_EQ(Written(empty), "<< /Length 0\n>>\nstream\n\nendstream");
}

// Catalog, contents, image, page, page tree, info: six objects, a seven-entry table; qpdf reads it.
TEST(PDFObjects, DocumentLayoutPassesQpdf)
{
  TIEPDFObjectList objects;
  std::vector<TIEPDFDictionaryObject*> pages;
  // Objects are numbered from 1 in the order they are added, so the catalog must come first for
  // the trailer's /Root 1 0 R to hold.
  iepdf_AddCatalog(objects);
  auto* contents = new TIEPDFStreamObject("q Q", 3);
  auto* image = new TIEPDFStreamObject("\x00\xFF\x80", 3);
  image->FDictionary->SetItem("Type", new TIEPDFNameObject("XObject"));
  auto* info = new TIEPDFDictionaryObject;
  info->SetItem("Title", new TIEPDFStringObject("a(b)c"));
  auto* mediabox = new TIEPDFArrayObject;
  for (double v : {0.0, 0.0, 200.0, 100.0})
    mediabox->Add(new TIEPDFNumericObject(v));
  // Build as the PDF writer does: page first, then the tree over it.
  iepdf_AddIndirectObject(objects, contents);                                // 2
  iepdf_AddIndirectObject(objects, image);                                   // 3
  // The page refers to its contents by number, so contents must already be in the list. The tree
  // is added after the page, and the page's /Parent and the catalog's /Pages must still end up
  // naming object 5.
  iepdf_AddPage(objects, pages, nullptr, mediabox, contents->FObjectNumber); // 4
  iepdf_AddPageTree(objects, pages);                                         // 5
  iepdf_AddIndirectObject(objects, info);                                    // 6

  TMemoryStream m;
  iepdf_WriteHeader(&m);
  iepdf_WriteIndirectObjects(&m, objects);
  // Taken after the last object and before the footer, this is the offset of the cross-reference
  // table that startxref must repeat.
  const int64_t xref = m.Position();
  iepdf_WriteFooter(&m, objects, info);
  std::string text(static_cast<const char*>(m.Memory()), size_t(m.Size()));
  // The four bytes above 127 in the second line mark the file as binary for tools that would
  // otherwise treat it as text.
  EXPECT_EQ(text.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  for (int i = 1; i <= 6; i++) {
    const std::string line = std::to_string(i) + " 0 obj\n";
    ASSERT_NE(text.find(line), std::string::npos) << i;
    // FPosition is the byte offset of the object's "n 0 obj" line; the cross-reference entries
    // need these offsets to lead a reader to the objects.
    EXPECT_EQ(objects[size_t(i - 1)]->FPosition, int64_t(text.find(line)));
  }
  const std::string tail = text.substr(size_t(xref));
  EXPECT_EQ(tail.substr(0, 12), "xref\n0 7\n000");
  const size_t entries = tail.find("0000000000 65535 f \n");
  const size_t trailer = tail.find("trailer\n");
  // Entries have a fixed 20 bytes, line end included, so readers can index the table directly: the
  // free entry 0 and six objects make 140.
  EXPECT_EQ(trailer - entries, 7u * 20);
  EXPECT_NE(
      tail.find("<< /Size 7\n/Root 1 0 R\n/Info 6 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
      std::string::npos);
  EXPECT_NE(text.find("/Pages 5 0 R"), std::string::npos);
  EXPECT_NE(text.find("/Parent 5 0 R"), std::string::npos);

  TPrivateTempDir dir;
  const std::string file = dir.Path + "layout.pdf";
  m.SaveToFile(file);
  // Output is discarded and only the exit status counts, so the test also fails where qpdf is not
  // installed.
  EXPECT_EQ(std::system(("qpdf --check " + file + " >/dev/null 2>&1").c_str()), 0);
  // The list holds plain pointers and the test deletes them itself. The media box and the
  // dictionary values are not in the list, since they belong to their containers.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    delete *it;
}

TEST(ASCII85, KnownForms)
{
  int32_t counter = 0;
  // Four zero bytes shrink to a single "z". The counter takes in that one character but neither
  // the end mark nor the line break.
  EXPECT_EQ(A85({0, 0, 0, 0}, counter), "z~>\r\n");
  EXPECT_EQ(counter, 1);
  counter = 0;
  // A partial group of n bytes gives n + 1 characters, and the "z" form is not used for it.
  EXPECT_EQ(A85({0}, counter), "!!~>\r\n");
  EXPECT_EQ(counter, 2);
  counter = 10; // the counter adds up over calls
  // The bytes form 0x4D616E20 = 1298230816, whose base-85 digits 24, 73, 80, 78, 61 plus 33 are
  // the codes of "9jqo^".
  EXPECT_EQ(A85({'M', 'a', 'n', ' '}, counter), "9jqo^~>\r\n");
  EXPECT_EQ(counter, 15);
  counter = 0;
  EXPECT_EQ(A85({}, counter), "~>\r\n");
}

TEST(ASCII85, LinesStayWithin79CharactersAndRoundTrip)
{
  std::mt19937 gen(7);
  for (size_t len : {1u, 2u, 3u, 4u, 5u, 59u, 60u, 61u, 1000u, 4099u}) {
    std::vector<uint8_t> data(len);
    for (auto& b : data)
      b = uint8_t(gen() % 4 == 0 ? 0 : gen());
    if (len >= 8) std::fill(data.begin(), data.begin() + 8, 0); // some "z" groups too
    int32_t counter = 0;
    const std::string text = A85(data, counter);
    size_t start = 0, chars = 0;
    // The encoder closes with a line break after "~>", so this loop measures the last line as
    // well.
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2) {
      EXPECT_LE(p - start, 79u) << len;
      chars += p - start;
    }
    EXPECT_EQ(int32_t(chars) - 2, counter) << len; // the last line holds the "~>" too
    const char* after = nullptr;
    EXPECT_EQ(Un85(text, &after), data) << len;
    // Decoding stops just behind the end mark and leaves the final line break unread.
    EXPECT_EQ(after, text.data() + text.find("~>") + 2);
  }
}

TEST(ASCII85, DecoderSkipsNoiseAndStopsAtTheEnd)
{
  EXPECT_EQ(Un85("9j qo\n^~  >garbage"), (std::vector<uint8_t>{'M', 'a', 'n', ' '}));
  EXPECT_EQ(Un85("z!!~>"), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  // Hostile texts: no end mark, overflowing groups, lone characters, "z" inside a group, many
  // "z" (four bytes from one character). The decoder writes within the room it asks for.
  const std::pair<std::string, size_t> hostile[] = {
      {"uuuuu", 4},   {"u", 0}, {"~", 0}, {"!!z!!!~>", 4}, {std::string(1000, 'z'), 4000},
      {"~~~~>>>", 0}, {"", 0},
  };
  // Only sizes are compared. "uuuuu" stands for 85^5 - 1, more than 32 bits hold, yet yields four
  // bytes; a lone "u" is too little for even one; "!!z!!!" gives four when the inner "z" is
  // dropped.
  for (const auto& [text, size] : hostile)
    EXPECT_EQ(Un85(text).size(), size) << text.substr(0, 10);
}

TEST(RunLength, KnownForms)
{
  EXPECT_EQ(Rle({'A', 'A', 'A', 'B', 'C'}), (std::vector<uint8_t>{0xFE, 'A', 0x01, 'B', 'C', 0x80}));
  // One run holds at most 128 bytes, so 130 split into 128 (0x81) and 2 (0xFF).
  EXPECT_EQ(Rle(std::vector<uint8_t>(130, 'x')), (std::vector<uint8_t>{0x81, 'x', 0xFF, 'x', 0x80}));
  EXPECT_EQ(Rle({}), (std::vector<uint8_t>{0x80}));
  EXPECT_EQ(Rle({7}), (std::vector<uint8_t>{0x00, 7, 0x80}));
}

TEST(RunLength, RoundTripsWithinTheWorstCase)
{
  std::mt19937 gen(3);
  // The lengths sit around 128 and its double, where a run or literal block is full and a new one
  // must start.
  for (size_t len : {1u, 2u, 127u, 128u, 129u, 256u, 257u, 5000u}) {
    for (int kind = 0; kind < 3; kind++) {
      std::vector<uint8_t> data(len);
      // Kind 0 has no equal neighbours and so forces literals, the costly case; kind 1 mixes short
      // runs with literals; kind 2 has runs of five.
      for (size_t i = 0; i < len; i++)
        data[i] = kind == 0 ? uint8_t(i) : kind == 1 ? uint8_t(gen() % 3) : uint8_t((i / 5) & 1);
      const std::vector<uint8_t> enc = Rle(data);
      EXPECT_LE(int64_t(enc.size()), IEPSRunLengthMaxEncodedSize(int64_t(len)));
      size_t end = 0;
      EXPECT_EQ(RunLengthDecode(enc, end), data) << len << " " << kind;
      EXPECT_EQ(end, enc.size() - 1);
    }
  }
}
