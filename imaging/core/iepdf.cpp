/*
 * Builds PDF objects in memory, writes them out as a complete document, and provides the ASCII85
 * and run-length codecs for binary data. A caller adds the catalog first, then contents, resources
 * and pages, then the page tree, which links pages and catalog by object number. Output follows a
 * fixed order: header, indirect objects, footer. Writing the objects leaves each one's byte offset
 * in FPosition, and the footer turns those offsets into the cross-reference table. Containers
 * write their children recursively to the same stream and free those not marked shared.
 */
#include "imaging/core/iepdf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/core/iebytes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/textnumbers.h"

// ---- Text helpers ----

void iepdf_Write(TStream* Stream, const std::string& Text)
{
  Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void iepdf_WriteLn(TStream* Stream, const std::string& Text)
{
  // The line feed is joined to a copy of the text, so the line reaches the stream in one write.
  std::string line = Text;
  line += '\n';
  iepdf_Write(Stream, line);
}

std::string IEPDFNumberText(double Value)
{
  // Infinities and NaN have no PDF form and become 0.
  if (!std::isfinite(Value)) {
    return "0";
  }
  // Fixed notation can need over 300 characters for the largest and smallest doubles, hence the
  // large buffer.
  char buf[400];
  // Fifteen digits drop binary noise: 0.1 + 0.2 comes out as "0.3". The general format switches to
  // an exponent below 0.0001 or from 1e15 upwards.
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  if (s.find('e') == std::string::npos) {
    return s;
  }
  // PDF has no exponent form: the 15-digit value again, written out in full.
  double rounded = 0;
  // Parsing the rounded text, not reusing Value, keeps the noise digits out of the fixed form:
  // 0.00001 gives "1e-05" first, then "0.00001".
  TryTextToFloat(s, rounded);
  r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  s.assign(buf, r.ptr);
  return s;
}

// ---- Objects ----

void TIEPDFRefObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, std::to_string(FNumber) + " " + std::to_string(FGeneration) + " R");
}

void TIEPDFNumericObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, IEPDFNumberText(FValue));
}

void TIEPDFBooleanObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, FValue ? "true" : "false");
}

void TIEPDFStringObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  // The whole literal is built before one write. Escaping both parentheses means they need not
  // balance, and an escaped CR is not read back as a line feed, which a PDF reader does with a
  // bare one. Other bytes pass unchanged, zero bytes included.
  std::string s = "(";
  for (const char c : FValue) {
    switch (c) {
    case '\b':
      s += "\\b";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\r':
      s += "\\r";
      break;
    case '(':
    case ')':
    case '\\':
      s += '\\';
      s += c;
      break;
    default:
      s += c;
      break;
    }
  }
  s += ')';
  iepdf_Write(Stream, s);
}

// A name's bytes: outside "!" to "~", and the delimiters and "#" (which would end the name or
// start an escape), are written as "#" and two hexadecimal digits.
static std::string NameText(const std::string& Value)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string s = "/";
  for (const char ch : Value) {
    // The cast to unsigned matters where char is signed: a byte above 127 would otherwise give a
    // negative index into hex. Example: "A B" becomes "/A#20B".
    const auto c = static_cast<uint8_t>(ch);
    // A zero byte is already caught by the first test, so strchr never gets to match its own
    // terminator.
    if (c < '!' || c > '~' || std::strchr("#()<>[]{}/%", c) != nullptr) {
      s += '#';
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

void TIEPDFNameObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, NameText(FValue));
}

static void FreeUnlessShared(TIEPDFObject* Obj)
{
  // The single place where the ownership rule is applied; null is accepted. A shared object must
  // be freed by its other owner, such as the builder of the document list.
  if (Obj != nullptr && !Obj->FShared) {
    delete Obj;
  }
}

TIEPDFArrayObject::~TIEPDFArrayObject()
{
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    FreeUnlessShared(*it);
  }
}

void TIEPDFArrayObject::Add(TIEPDFObject* Item)
{
  // Ownership passes on entry, even on failure: if the vector cannot grow, the item is freed here,
  // so the caller must not free it after an exception.
  try {
    FItems.push_back(Item);
  } catch (...) {
    FreeUnlessShared(Item);
    throw;
  }
}

void TIEPDFArrayObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, "[");
  // Items must not be null, since each is written through its pointer.
  for (TIEPDFObject* item : FItems) {
    item->Write(Stream);
    iepdf_Write(Stream, " ");
  }
  iepdf_Write(Stream, "]");
}

TIEPDFDictionaryObject::~TIEPDFDictionaryObject()
{
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    FreeUnlessShared(it->second);
  }
}

int TIEPDFDictionaryObject::IndexOf(const std::string& Key) const
{
  // A linear search keeps the entries in insertion order, which is also the order they are written
  // in.
  for (size_t i = 0; i < FItems.size(); i++) {
    if (FItems[i].first == Key) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TIEPDFObject* TIEPDFDictionaryObject::GetItem(const std::string& Key) const
{
  const int i = IndexOf(Key);
  return i >= 0 ? FItems[static_cast<size_t>(i)].second : nullptr;
}

void TIEPDFDictionaryObject::RemoveAt(int Index)
{
  // The value is freed before its entry goes, while the pointer is still reachable.
  FreeUnlessShared(FItems[static_cast<size_t>(Index)].second);
  FItems.erase(FItems.begin() + Index);
}

void TIEPDFDictionaryObject::SetItem(const std::string& Key, TIEPDFObject* Value)
{
  const int i = IndexOf(Key);
  if (i >= 0) {
    TIEPDFObject*& slot = FItems[static_cast<size_t>(i)].second;
    // Setting the value a key already holds must not free it, or the slot would be left dangling.
    if (slot != Value) {
      FreeUnlessShared(slot);
      slot = Value;
    }
    return;
  }
  try {
    FItems.emplace_back(Key, Value);
  } catch (...) {
    FreeUnlessShared(Value);
    throw;
  }
}

void TIEPDFDictionaryObject::InsertItem(int Index, const std::string& Key, TIEPDFObject* Value)
{
  const int i = IndexOf(Key);
  // A different old value is freed with its entry; the same value only loses its entry, because it
  // is inserted again below.
  if (i >= 0 && FItems[static_cast<size_t>(i)].second != Value) {
    RemoveAt(i);
  } else if (i >= 0) {
    FItems.erase(FItems.begin() + i);
  }
  // Clamped after the removal, because Count() may have dropped by one. With three entries, moving
  // the first to Index 3 leaves two, so it is inserted at 2 and ends up last.
  Index = std::max(0, std::min(Index, Count()));
  try {
    FItems.insert(FItems.begin() + Index, {Key, Value});
  } catch (...) {
    FreeUnlessShared(Value);
    throw;
  }
}

void TIEPDFDictionaryObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  iepdf_Write(Stream, "<< ");
  for (auto& [key, value] : FItems) {
    iepdf_Write(Stream, NameText(key) + " ");
    value->Write(Stream);
    iepdf_Write(Stream, "\n");
  }
  iepdf_Write(Stream, ">>");
}

TIEPDFStreamObject::TIEPDFStreamObject() : FDictionary(new TIEPDFDictionaryObject)
{
  // Setting Length here gives it the first place in the dictionary; later updates keep that place.
  FDictionary->SetItem("Length", new TIEPDFNumericObject(0));
}

TIEPDFStreamObject::TIEPDFStreamObject(const void* Data, int64_t Size) : TIEPDFStreamObject()
{
  // Null data or a size of zero or less leaves the stream empty. The delegated constructor has
  // already finished, so if the copy throws, the destructor still runs and frees the dictionary.
  if (Data != nullptr && Size > 0) {
    FData = std::make_unique<TMemoryStream>();
    FData->WriteBuffer(Data, Size);
    FSize = Size;
  }
}

TIEPDFStreamObject::TIEPDFStreamObject(std::unique_ptr<TMemoryStream> Data) : TIEPDFStreamObject()
{
  // The size is read before the move empties Data. It is the stream's full size, whatever its
  // current position.
  FSize = Data ? Data->Size() : 0;
  FData = std::move(Data);
}

const uint8_t* TIEPDFStreamObject::Data() const
{
  return FData ? static_cast<const uint8_t*>(FData->Memory()) : nullptr;
}

TIEPDFStreamObject::~TIEPDFStreamObject()
{
  delete FDictionary;
}

void TIEPDFStreamObject::Write(TStream* Stream)
{
  FPosition = Stream->Position();
  // Length is renewed from FSize at each write, so it matches the bytes that follow even if FSize
  // changed since construction.
  FDictionary->SetItem("Length", new TIEPDFNumericObject(FSize));
  FDictionary->Write(Stream);
  iepdf_Write(Stream, "\nstream\n");
  if (FSize > 0) {
    Stream->WriteBuffer(Data(), FSize);
  }
  // The line feed before "endstream" is a separator and is not counted in Length.
  iepdf_Write(Stream, "\nendstream");
}

// ---- The document ----

void iepdf_WriteHeader(TStream* Stream)
{
  iepdf_WriteLn(Stream, "%PDF-1.4");
  iepdf_WriteLn(Stream, "%\xC8\xD2\xF0\xFE");
}

int32_t iepdf_AddIndirectObject(TIEPDFObjectList& Objects, TIEPDFObject* Obj)
{
  Objects.push_back(Obj);
  // Numbering after the append makes the first object number 1. Numbers are positions, so the list
  // must not be reordered or shortened once references have been made.
  Obj->FObjectNumber = static_cast<int32_t>(Objects.size());
  return Obj->FObjectNumber;
}

void iepdf_WriteIndirectObjects(TStream* Stream, TIEPDFObjectList& Objects)
{
  // Each object's own Write sets FPosition to its body, past the "n 0 obj" line, but the
  // cross-reference table needs the line itself. The offsets are kept aside and stored after the
  // loop, because a shared object nested in a later one is written again and would change its
  // position.
  std::vector<int64_t> lines(Objects.size());
  for (size_t i = 0; i < Objects.size(); i++) {
    lines[i] = Stream->Position();
    iepdf_WriteLn(Stream, std::to_string(i + 1) + " 0 obj");
    Objects[i]->Write(Stream);
    iepdf_WriteLn(Stream, "");
    iepdf_WriteLn(Stream, "endobj");
  }
  for (size_t i = 0; i < Objects.size(); i++) {
    Objects[i]->FPosition = lines[i];
  }
}

void iepdf_WriteFooter(TStream* Stream, TIEPDFObjectList& Objects, TIEPDFObject* Info)
{
  // Must run right after the objects are written: this position becomes the startxref value, and
  // the entries use the FPosition values set there.
  const int64_t start = Stream->Position();
  constexpr int64_t maxOffset = 9999999999; // ten digits
  // One more than the object count, for the free entry 0 that heads the table.
  const std::string n = std::to_string(Objects.size() + 1);
  std::string xref = "xref\n0 " + n + "\n0000000000 65535 f \n";
  xref.reserve(xref.size() + Objects.size() * 20);
  for (const TIEPDFObject* obj : Objects) {
    // Checked while the table is still only in memory, so a failure writes no part of it.
    if (obj->FPosition < 0 || obj->FPosition > maxOffset) {
      throw EInvalidOperation(
          FormatMsg("PDF document: object %d lies at byte %lld, beyond what a cross-reference "
                    "entry can address",
                    obj->FObjectNumber, static_cast<long long>(obj->FPosition)));
    }
    char entry[24];
    // Ten digits, a space, five digits, a space, "n", a space and a line feed make exactly the 20
    // bytes the format requires.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(obj->FPosition));
    xref += entry;
  }
  iepdf_Write(Stream, xref);
  iepdf_WriteLn(Stream, "trailer");
  iepdf_WriteLn(Stream, "<< /Size " + n);
  iepdf_WriteLn(Stream, "/Root 1 0 R");
  iepdf_WriteLn(Stream, "/Info " + std::to_string(Info != nullptr ? Info->FObjectNumber : 0) + " 0 R");
  iepdf_WriteLn(Stream, ">>");
  iepdf_WriteLn(Stream, "startxref");
  iepdf_WriteLn(Stream, std::to_string(start));
  iepdf_WriteLn(Stream, "%%EOF");
}

TIEPDFDictionaryObject* iepdf_AddCatalog(TIEPDFObjectList& Objects)
{
  auto* catalog = new TIEPDFDictionaryObject;
  catalog->SetItem("Type", new TIEPDFNameObject("Catalog"));
  // Has to be the first object added: the trailer names object 1 as /Root, and iepdf_AddPageTree
  // looks for the catalog at the front of the list.
  iepdf_AddIndirectObject(Objects, catalog);
  return catalog;
}

TIEPDFDictionaryObject* iepdf_AddPageTree(TIEPDFObjectList& Objects,
                                          std::vector<TIEPDFDictionaryObject*>& Pages)
{
  auto* tree = new TIEPDFDictionaryObject;
  // Registered before it is filled, because the pages and the catalog refer to it by number.
  const int32_t number = iepdf_AddIndirectObject(Objects, tree);
  tree->SetItem("Type", new TIEPDFNameObject("Pages"));
  auto* kids = new TIEPDFArrayObject;
  tree->SetItem("Kids", kids);
  for (TIEPDFDictionaryObject* page : Pages) {
    kids->Add(new TIEPDFRefObject(page->FObjectNumber, 0));
  }
  tree->SetItem("Count", new TIEPDFNumericObject(static_cast<double>(Pages.size())));
  // Pages get their Parent only now, as the tree had no number when they were made. Call this once
  // all pages have been added.
  for (TIEPDFDictionaryObject* page : Pages) {
    page->SetItem("Parent", new TIEPDFRefObject(number, 0));
  }
  if (!Objects.empty()) {
    if (auto* catalog = dynamic_cast<TIEPDFDictionaryObject*>(Objects.front())) {
      catalog->SetItem("Pages", new TIEPDFRefObject(number, 0));
    }
  }
  return tree;
}

int32_t iepdf_AddPage(TIEPDFObjectList& Objects, std::vector<TIEPDFDictionaryObject*>& Pages,
                      TIEPDFDictionaryObject* Resources, TIEPDFArrayObject* MediaBox, int32_t Contents)
{
  auto* page = new TIEPDFDictionaryObject;
  page->SetItem("Type", new TIEPDFNameObject("Page"));
  if (Resources != nullptr) {
    // Only the number is copied, so Resources must already be in the object list; Contents
    // likewise is an object number.
    page->SetItem("Resources", new TIEPDFRefObject(Resources->FObjectNumber, 0));
  }
  page->SetItem("MediaBox", MediaBox);
  page->SetItem("Contents", new TIEPDFRefObject(Contents, 0));
  iepdf_AddIndirectObject(Objects, page);
  Pages.push_back(page);
  // This is the zero-based page index, not the page's object number.
  return static_cast<int32_t>(Pages.size()) - 1;
}

// ---- ASCII85 ----

int64_t IEASCII85MaxEncodedSize(int64_t Length)
{
  // Five characters per group of four, a line break after every fifteenth group, the end mark.
  const int64_t groups = (Length + 3) / 4;
  // A break needs at least 75 characters, or fifteen full groups. For 60 bytes the bound is 75 + 4
  // + 4 = 83, while 81 are written at most.
  return groups * 5 + (groups / 15 + 1) * 2 + 4;
}

int32_t IEASCII85EncodeBlock(const uint8_t*& Source, int32_t Length, char*& Dest, int32_t& Counter)
{
  char* const start = Dest;
  int32_t line = 0;
  while (Length > 0) {
    const int32_t n = Length >= 4 ? 4 : Length;
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; i++) {
      // The group is read big-endian, with zeros in place of missing bytes.
      v = (v << 8) | (i < n ? Source[i] : 0);
    }
    Source += n;
    Length -= n;
    // The short form stands for four whole bytes, so a final short group of zeros is written out
    // in digits.
    if (n == 4 && v == 0) {
      *Dest++ = 'z';
      line++;
      Counter++;
    } else {
      char digits[5];
      // Base-85 digits come out last first, so the array is filled from its end.
      for (int i = 4; i >= 0; i--) {
        digits[i] = static_cast<char>(v % 85 + 33);
        v /= 85;
      }
      // A group of n bytes needs only its first n + 1 digits. The single byte 1 is padded to
      // 16777216, whose digits start 0, 27, and is written as "!<".
      std::memcpy(Dest, digits, static_cast<size_t>(n) + 1);
      Dest += n + 1;
      line += n + 1;
      Counter += n + 1;
    }
    // Tested after whole groups, so a line holds 75 to 79 characters.
    if (line > 74) {
      *Dest++ = '\r';
      *Dest++ = '\n';
      line = 0;
    }
  }
  std::memcpy(Dest, "~>\r\n", 4);
  Dest += 4;
  return static_cast<int32_t>(Dest - start);
}

int64_t IEASCII85MaxDecodedSize(int64_t Length)
{
  // The worst case is text made only of "z", each giving four bytes; the extra four cover the
  // padded write of a final short group.
  return Length * 4 + 4;
}

int32_t IEASCII85DecodeBlock(const char*& Source, int32_t Length, uint8_t*& Dest)
{
  int32_t decoded = 0;
  uint64_t value = 0;
  int count = 0; // characters of the current group
  bool tilde = false;
  const char* p = Source;
  const char* const end = Source + (Length > 0 ? Length : 0);
  auto put = [&](uint32_t v, int bytes) {
    // All four bytes are stored even when fewer count, so for a short group Dest ends up beyond
    // the last decoded byte; the returned count is what tells the data's length.
    IEPut32BE(Dest, v);
    Dest += 4;
    decoded += bytes;
  };
  while (p < end) {
    const char c = *p++;
    if (tilde) {
      if (c == '>') {
        break;
      }
      // A second "~" also lands here and keeps the wait for ">" going. A data character cancels
      // the wait and is decoded below.
      if (c < '!' || c > 'u') {
        continue; // skipped characters may stand between "~" and ">"
      }
      tilde = false;
    }
    if (c == '~') {
      // Characters matching none of these branches, such as line breaks or a "z" inside a group,
      // are ignored.
      tilde = true;
    } else if (c == 'z' && count == 0) {
      put(0, 4);
    } else if (c >= '!' && c <= 'u') {
      value = value * 85 + static_cast<uint64_t>(c - '!');
      if (++count == 5) {
        put(static_cast<uint32_t>(value), 4);
        value = 0;
        count = 0;
      }
    }
  }
  // A lone leftover character holds less than a byte and is dropped. Padding with the highest
  // digit makes up for the digits the encoder cut: "!<" gives 17195499, whose top byte is 1 again.
  if (count >= 2) {
    for (int i = count; i < 5; i++) {
      value = value * 85 + 84; // padded with "u"
    }
    put(static_cast<uint32_t>(value), count - 1);
  }
  // Source ends just past "~>", or at the end of the input if no mark was found.
  Source = p;
  return decoded;
}

// ---- Run length ----

int64_t IEPSRunLengthMaxEncodedSize(int64_t Length)
{
  // A literal block ends with the first byte of an equal pair, so the pair's second byte may
  // start a block of its own: blocks of two bytes with a length byte each are the worst case.
  return Length + (Length + 1) / 2 + 2;
}

int64_t IEPSRunLengthEncode(const uint8_t* Source, int64_t Length, uint8_t* Dest)
{
  uint8_t* out = Dest;
  int64_t j = 0;
  while (j < Length) {
    int64_t run = 1;
    // Runs stop at 128 bytes, so the length byte 257 - run stays between 129 and 255, clear of the
    // end mark 128.
    while (j + run < Length && run < 128 && Source[j + run] == Source[j]) {
      run++;
    }
    if (run >= 2) {
      *out++ = static_cast<uint8_t>(257 - run);
      *out++ = Source[j];
      j += run;
      continue;
    }
    int64_t lit = 1;
    // Literals also stop at 128 bytes, giving length bytes 0 to 127. For "ABB" the literal takes
    // "AB", since it ends only on meeting the second B, which then forms its own block: 1 A B, 0
    // B, 128.
    while (j + lit < Length && lit < 128 && Source[j + lit] != Source[j + lit - 1]) {
      lit++;
    }
    *out++ = static_cast<uint8_t>(lit - 1);
    std::memcpy(out, Source + j, static_cast<size_t>(lit));
    out += lit;
    j += lit;
  }
  *out++ = 128;
  return out - Dest;
}
