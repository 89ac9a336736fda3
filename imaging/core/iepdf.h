// A small PDF object model and its serialisation, and the two byte encoders the PostScript and
// PDF writers share (ASCII85 and the run-length encoding of PostScript and PDF).
//
// A document is a list of indirect objects (an object's number is its 1-based position in the
// list). It is written as: the header ("%PDF-1.4" and a comment of four bytes above 127, so that
// transfer programs treat the file as binary), every object as "n 0 obj" ... "endobj", the
// cross-reference table (20-byte entries) and the trailer naming object 1 as /Root. Every line
// these routines write ends with a single line feed.
//
// Ownership: arrays, dictionaries and streams own what they hold unless the held object is
// marked shared. The objects of a document list are owned by whoever built the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/classes.h"

class TStream;
class TMemoryStream;

class TIEPDFObject : public TObject
{
public:
  TIEPDFObject() = default;
  TIEPDFObject(const TIEPDFObject&) = delete;
  TIEPDFObject& operator=(const TIEPDFObject&) = delete;
  // Records the stream position in FPosition, then writes the object's text form.
  virtual void Write(TStream* Stream) = 0;

  int32_t FObjectNumber = 0; // 1-based number as an indirect object; 0 when direct
  int64_t FPosition = 0;     // where it was last written (for an indirect object: its "n 0 obj" line)
  bool FShared = false;      // containers that hold a shared object do not free it
};

using TIEPDFObjectList = std::vector<TIEPDFObject*>;

class TIEPDFRefObject : public TIEPDFObject
{
public:
  TIEPDFRefObject(int32_t Number, int32_t Generation) : FNumber(Number), FGeneration(Generation) {}
  void Write(TStream* Stream) override;
  int32_t FNumber;
  int32_t FGeneration;
};

class TIEPDFNumericObject : public TIEPDFObject
{
public:
  explicit TIEPDFNumericObject(double Value) : FValue(Value) {}
  void Write(TStream* Stream) override;
  double FValue;
};

class TIEPDFBooleanObject : public TIEPDFObject
{
public:
  explicit TIEPDFBooleanObject(bool Value) : FValue(Value) {}
  void Write(TStream* Stream) override;
  bool FValue;
};

// A literal string: the bytes as they are, with the escapes of the PDF literal form.
class TIEPDFStringObject : public TIEPDFObject
{
public:
  explicit TIEPDFStringObject(std::string Value) : FValue(std::move(Value)) {}
  void Write(TStream* Stream) override;
  std::string FValue;
};

class TIEPDFNameObject : public TIEPDFObject
{
public:
  explicit TIEPDFNameObject(std::string Value) : FValue(std::move(Value)) {}
  void Write(TStream* Stream) override;
  std::string FValue;
};

class TIEPDFArrayObject : public TIEPDFObject
{
public:
  TIEPDFArrayObject() = default;
  ~TIEPDFArrayObject() override;
  void Write(TStream* Stream) override;
  // Takes ownership of Item (unless it is shared).
  void Add(TIEPDFObject* Item);
  std::vector<TIEPDFObject*> FItems;
};

class TIEPDFDictionaryObject : public TIEPDFObject
{
public:
  TIEPDFDictionaryObject() = default;
  ~TIEPDFDictionaryObject() override;
  void Write(TStream* Stream) override;
  // Sets Key (written without the slash) to Value: an existing key keeps its place and its old
  // value is freed (unless shared); a new key goes last. Takes ownership of Value.
  void SetItem(const std::string& Key, TIEPDFObject* Value);
  // Inserts a new key at Index (0 = first); an existing key is moved there.
  void InsertItem(int Index, const std::string& Key, TIEPDFObject* Value);
  int IndexOf(const std::string& Key) const;
  TIEPDFObject* GetItem(const std::string& Key) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  std::vector<std::pair<std::string, TIEPDFObject*>> FItems;

private:
  void RemoveAt(int Index);
};

class TIEPDFStreamObject : public TIEPDFObject
{
public:
  // No data; the dictionary holds "Length" = 0.
  TIEPDFStreamObject();
  // A copy of Size bytes of Data.
  TIEPDFStreamObject(const void* Data, int64_t Size);
  // Takes the bytes of Data over without copying them (encoders write a page's data into a
  // memory stream that the document then keeps). Sizes are 64-bit: a stream may pass 2 GiB
  // (its Length is written in full; the document's own limit is the cross-reference table's
  // ten digits of offset, checked when it is written).
  explicit TIEPDFStreamObject(std::unique_ptr<TMemoryStream> Data);
  ~TIEPDFStreamObject() override;
  void Write(TStream* Stream) override;
  const uint8_t* Data() const;
  std::unique_ptr<TMemoryStream> FData; // the byte block; nullptr when empty
  int64_t FSize = 0;
  TIEPDFDictionaryObject* FDictionary;
};

// Writes the text's bytes; with a line feed after them.
void iepdf_Write(TStream* Stream, const std::string& Text);
void iepdf_WriteLn(TStream* Stream, const std::string& Text);
void iepdf_WriteHeader(TStream* Stream);
// Appends Obj and numbers it with the new count, which it returns.
int32_t iepdf_AddIndirectObject(TIEPDFObjectList& Objects, TIEPDFObject* Obj);
void iepdf_WriteIndirectObjects(TStream* Stream, TIEPDFObjectList& Objects);
// The cross-reference table and trailer; /Info names Info's number. Raises EIEPDFException when
// an object lies beyond what a cross-reference entry's ten digits can address.
void iepdf_WriteFooter(TStream* Stream, TIEPDFObjectList& Objects, TIEPDFObject* Info);
TIEPDFDictionaryObject* iepdf_AddCatalog(TIEPDFObjectList& Objects);
TIEPDFDictionaryObject* iepdf_AddPageTree(TIEPDFObjectList& Objects,
                                          std::vector<TIEPDFDictionaryObject*>& Pages);
// Registers a page dictionary (Type, Resources when given, MediaBox, Contents), appends it to
// Pages and returns its index there. Takes ownership of MediaBox.
int32_t iepdf_AddPage(TIEPDFObjectList& Objects, std::vector<TIEPDFDictionaryObject*>& Pages,
                      TIEPDFDictionaryObject* Resources, TIEPDFArrayObject* MediaBox, int32_t Contents);

// The number as PDF writes it: up to 15 significant digits, "." as decimal separator whatever
// the locale, integral values without a point, never an exponent.
std::string IEPDFNumberText(double Value);

// ---- Encoders ----

// ASCII85 of Length bytes into Dest, line breaks (CR LF) once a line passes 74 characters, then
// "~>" CR LF. Advances both pointers, adds the data characters (no line breaks, no end mark) to
// Counter, and returns the bytes written. Dest needs IEASCII85MaxEncodedSize(Length) bytes.
int32_t IEASCII85EncodeBlock(const uint8_t*& Source, int32_t Length, char*& Dest, int32_t& Counter);
int64_t IEASCII85MaxEncodedSize(int64_t Length);
// Decodes ASCII85 text from Source, examining at most Length characters, up to "~>". Advances
// both pointers and returns the decoded byte count. The destination advances four bytes per
// group, also for a final short one, so it needs IEASCII85MaxDecodedSize(Length) bytes.
int32_t IEASCII85DecodeBlock(const char*& Source, int32_t Length, uint8_t*& Dest);
int64_t IEASCII85MaxDecodedSize(int64_t Length);

// The run-length encoding of PostScript and PDF (end mark 128 included); returns the bytes
// written. Dest needs IEPSRunLengthMaxEncodedSize(Length) bytes.
int64_t IEPSRunLengthEncode(const uint8_t* Source, int64_t Length, uint8_t* Dest);
int64_t IEPSRunLengthMaxEncodedSize(int64_t Length);
