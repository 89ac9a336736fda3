/*
 * Builds a PDF in memory, one bitmap per page, and writes it out in one go at the end. IEPDFCreate
 * makes the state with its catalog and shared resources, each IEPDFSave encodes a bitmap as an
 * image XObject and adds a page that draws it, and IEPDFClose adds the page tree and document
 * information, writes everything and frees the state. The state's object list owns what the pages
 * refer to, so encoded images stay in memory until the close. IEPDFSaveOneStep runs the three
 * calls in that order for a single page.
 */
#include "imaging/formats/pdf.h"

#include <memory>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/formats/iedibconv.h"
#include "imaging/formats/pagecodec.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// Objects is the owning list. Images, Contents and Resources point to objects that are also in it,
// so deleting through them as well would free those twice.
TIEPDFState::~TIEPDFState()
{
  for (auto it = Objects.rbegin(); it != Objects.rend(); ++it) {
    delete *it;
  }
}

namespace {

TIEPDFNameObject* Name(const char* Value)
{
  return new TIEPDFNameObject(Value);
}

TIEPDFNumericObject* Number(double Value)
{
  return new TIEPDFNumericObject(Value);
}

// The LZW compressor of Params, else the installed default; nullptr when there is none.
TTIFFLZWCompFunc LzwCompressor(const TIOParamsVals& Params)
{
  // A compressor set in Params takes precedence over the global one.
  return Params.TIFF_LZWCompFunc != nullptr ? Params.TIFF_LZWCompFunc : DefTIFF_LZWCOMPFUNC;
}

// Every row (as Row gives it, RowBytes long) through the LZW compressor, flushed at the end.
template <class RowFn>
TIEPageData Lzw(TTIFFLZWCompFunc Compress, int32_t Height, int32_t RowBytes, TProgressRec& Progress,
                RowFn Row)
{
  auto out = std::make_unique<TMemoryStream>();
  // Carries the encoder's state from one Compress call to the next. The closing call with a null
  // buffer ends the data, so it must come once, after the last row.
  intptr_t handle = 0;
  // Row, Compress or the progress report may throw, and the encoder behind handle is not owned by
  // any C++ object, so it has to be released by hand before the exception goes on.
  try {
    for (int32_t y = 0; y < Height; y++) {
      Compress(Row(y), RowBytes, out.get(), handle);
      Progress.Report(static_cast<int32_t>(int64_t(y + 1) * 100 / Height));
    }
  } catch (...) {
    Compress(nullptr, 0, out.get(), handle); // frees the encoder
    throw;
  }
  Compress(nullptr, 0, out.get(), handle);
  return out;
}

TIEPageData RgbRows(TIEBitmap* Bitmap, TProgressRec& Progress)
{
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Rows are packed without padding: 5 pixels take 15 bytes, whatever the bitmap's own row length
  // is.
  const size_t row = static_cast<size_t>(w) * 3;
  auto out = std::make_unique<TMemoryStream>();
  out->Reserve(static_cast<int64_t>(row) * h);
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; y++) {
    // The bitmap holds blue first, while DeviceRGB samples are read red first.
    _CopyBGR_RGB(rgb.data(), static_cast<const TRGB*>(Bitmap->GetScanLine(y)), w);
    out->WriteBuffer(rgb.data(), static_cast<int64_t>(row));
    Progress.Report(static_cast<int32_t>(int64_t(y + 1) * 100 / h));
  }
  return out;
}

// The image XObject of a bilevel page: its data and the filter keys.
TIEPDFStreamObject* BilevelImage(TIEBitmap* Image, TIOParamsVals& Params, TProgressRec& Progress)
{
  const int32_t w = Image->GetWidth(), h = Image->GetHeight();
  TIOPDFCompression c = Params.PDF_COMPRESSION;
  // JPEG does not store 1-bit samples, so a bilevel page asked for as JPEG is fax-encoded instead.
  if (c == ioPDF_JPEG) {
    c = ioPDF_G3FAX2D;
  }
  const TTIFFLZWCompFunc lzw = LzwCompressor(Params);
  // Without a compressor the page is still written, but raw and with no Filter entry. Naming
  // LZWDecode over raw data would make the image unreadable.
  if (c == ioPDF_LZW && lzw == nullptr) {
    c = ioPDF_UNCOMPRESSED;
  }
  std::unique_ptr<TIEPDFStreamObject> s;
  switch (c) {
  case ioPDF_RLE: {
    const std::vector<uint8_t> rows = IEPageBilevelRows(Image, Progress);
    // Sized for the worst case, since the encoder's output length is known only afterwards; just
    // the first n bytes go into the stream object.
    std::vector<uint8_t> rle(
        static_cast<size_t>(IEPSRunLengthMaxEncodedSize(static_cast<int64_t>(rows.size()))));
    const int64_t n = IEPSRunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), rle.data());
    s = std::make_unique<TIEPDFStreamObject>(rle.data(), n);
    auto* filter = new TIEPDFArrayObject;
    // The array joins the dictionary before it is filled, so it is not left without an owner if a
    // later allocation throws.
    s->FDictionary->SetItem("Filter", filter);
    filter->Add(Name("RunLengthDecode"));
    break;
  }
  case ioPDF_G4FAX:
  case ioPDF_G3FAX2D: {
    const bool g4 = c == ioPDF_G4FAX;
    s = std::make_unique<TIEPDFStreamObject>(IEPageCCITT(Image, g4, Progress));
    s->FDictionary->SetItem("Filter", Name("CCITTFaxDecode"));
    auto* parms = new TIEPDFDictionaryObject;
    s->FDictionary->SetItem("DecodeParms", parms);
    // A negative K announces pure two-dimensional Group 4 coding, a positive one Group 3 with
    // mixed one- and two-dimensional lines. It has to agree with the g4 flag given to IEPageCCITT.
    parms->SetItem("K", Number(g4 ? -1 : 1));
    parms->SetItem("BlackIs1", new TIEPDFBooleanObject(true));
    parms->SetItem("Columns", Number(w));
    parms->SetItem("Rows", Number(h));
    parms->SetItem("EndOfLine", new TIEPDFBooleanObject(false));
    parms->SetItem("Uncompressed", new TIEPDFBooleanObject(true));
    parms->SetItem("EncodedByteAlign", new TIEPDFBooleanObject(false));
    // Tells the decoder not to expect an end-of-block code but to stop after Rows lines, so Rows
    // must be the exact height.
    parms->SetItem("EndOfBlock", new TIEPDFBooleanObject(false));
    break;
  }
  case ioPDF_LZW: {
    s = std::make_unique<TIEPDFStreamObject>(Lzw(lzw, h, IEBilevelRowBytes(w), Progress, [&](int32_t y) {
      return static_cast<const uint8_t*>(Image->GetScanLine(y));
    }));
    s->FDictionary->SetItem("Filter", Name("LZWDecode"));
    break;
  }
  default: {
    const std::vector<uint8_t> rows = IEPageBilevelRows(Image, Progress);
    s = std::make_unique<TIEPDFStreamObject>(rows.data(), static_cast<int64_t>(rows.size()));
    break;
  }
  }
  s->FDictionary->SetItem("ColorSpace", Name("DeviceGray"));
  s->FDictionary->SetItem("BitsPerComponent", Number(1));
  // Ownership passes to the caller here; until this point an exception frees the unfinished
  // object.
  return s.release();
}

// The image XObject of a colour page.
TIEPDFStreamObject* ColourImage(TIEBitmap* Image, TIOParamsVals& Params, TProgressRec& Progress)
{
  const int32_t w = Image->GetWidth(), h = Image->GetHeight();
  const TTIFFLZWCompFunc lzw = LzwCompressor(Params);
  std::unique_ptr<TIEPDFStreamObject> s;
  const char* space = "DeviceRGB";
  // When LZW is asked for but there is no compressor, the last branch stores plain RGB rows.
  if (Params.PDF_COMPRESSION == ioPDF_LZW && lzw != nullptr) {
    // One buffer serves all rows, because Lzw hands each row to the compressor before it asks for
    // the next.
    std::vector<TRGB> row(static_cast<size_t>(w));
    s = std::make_unique<TIEPDFStreamObject>(Lzw(lzw, h, w * 3, Progress, [&](int32_t y) {
      _CopyBGR_RGB(row.data(), static_cast<const TRGB*>(Image->GetScanLine(y)), w);
      return reinterpret_cast<const uint8_t*>(row.data());
    }));
    s->FDictionary->SetItem("Filter", Name("LZWDecode"));
  } else if (Params.PDF_COMPRESSION == ioPDF_JPEG) {
    s = std::make_unique<TIEPDFStreamObject>(IEPageJpeg(Image, Params, Progress));
    s->FDictionary->SetItem("Filter", Name("DCTDecode"));
    // The colour space named in the dictionary must have as many components as the JPEG data, or a
    // viewer would misread the samples.
    const int components = IEJpegComponents(Params.JPEG_COLORSPACE);
    space = components == 1 ? "DeviceGray" : components == 4 ? "DeviceCMYK" : "DeviceRGB";
    if (components == 4) {
      // The JPEG writer keeps CMYK as Adobe's programs do, 255 meaning no ink: inverted here.
      auto* decode = new TIEPDFArrayObject;
      s->FDictionary->SetItem("ColorSpace", Name(space));
      s->FDictionary->SetItem("Decode", decode);
      // Gives the array 1 0 1 0 1 0 1 0, one pair per ink. A sample of 255 then maps to 0, no ink,
      // and a sample of 0 to full ink.
      for (int i = 0; i < 4; i++) {
        decode->Add(Number(1));
        decode->Add(Number(0));
      }
    }
  } else {
    s = std::make_unique<TIEPDFStreamObject>(RgbRows(Image, Progress));
  }
  s->FDictionary->SetItem("ColorSpace", Name(space));
  s->FDictionary->SetItem("BitsPerComponent", Number(8));
  return s.release();
}

// The caller's stream seen from where the document starts: cross-reference offsets count from
// the "%PDF" header also when the document is written after other data.
class TDocumentStream : public TStream
{
public:
  // The base is the target's position at construction, so the object must be made just before the
  // document's first byte is written. It does not own the target.
  explicit TDocumentStream(TStream* Target) : FTarget(Target), FBase(Target->Position()) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FTarget->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FTarget->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    // Only offsets from the beginning need the base added; the result has it removed in each case.
    // With a base of 500, seeking to 20 moves the target to 520 and returns 20.
    return FTarget->Seek(Origin == soBeginning ? FBase + Offset : Offset, Origin) - FBase;
  }

private:
  TStream* FTarget;
  int64_t FBase;
};

} // namespace

TIEPDFState* IEPDFCreate(TIOParamsVals& Params)
{
  (void)Params;
  auto state = std::make_unique<TIEPDFState>();
  state->Catalog = iepdf_AddCatalog(state->Objects);
  auto* resources = new TIEPDFDictionaryObject;
  resources->FShared = true; // the pages refer to it; only the document frees it
  iepdf_AddIndirectObject(state->Objects, resources);
  state->Resources = resources;
  auto* procset = new TIEPDFArrayObject;
  resources->SetItem("ProcSet", procset);
  procset->Add(Name("PDF"));
  procset->Add(Name("ImageB"));
  // IEPDFSave fetches this dictionary by its key and adds each image to it, so it has to exist
  // before the first page.
  resources->SetItem("XObject", new TIEPDFDictionaryObject);
  return state.release();
}

void IEPDFSave(TIEPDFState* State, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  if (State == nullptr) {
    return;
  }
  // Holds the converted bitmap if IEPageImage has to make one. image may point to it, so it must
  // live as long as image is used.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* image = IEPageImage(Bitmap, copy);
  if (image == nullptr || Params.PDF_PAPERWIDTH < 1 || Params.PDF_PAPERHEIGHT < 1) {
    Progress.Abort();
    return;
  }
  const bool bilevel = image->GetPixelFormat() == ie1g;
  // Params is set to the form being stored, 1 bit or three 8-bit samples, before the encoders
  // receive it.
  Params.BITSPERSAMPLE = bilevel ? 1 : 8;
  Params.SAMPLESPERPIXEL = bilevel ? 1 : 3;
  std::unique_ptr<TIEPDFStreamObject> img(bilevel ? BilevelImage(image, Params, Progress)
                                                  : ColourImage(image, Params, Progress));
  if (Progress.Aborted()) {
    return; // nothing of the page is kept
  }
  // The encoders have already added their own keys, so inserting at 0 and 1 puts Type and Subtype
  // in front of them.
  img->FDictionary->InsertItem(0, "Type", Name("XObject"));
  img->FDictionary->InsertItem(1, "Subtype", Name("Image"));
  img->FDictionary->SetItem("Width", Number(image->GetWidth()));
  img->FDictionary->SetItem("Height", Number(image->GetHeight()));

  int32_t rx = 1, ry = 1;
  IEPageFit(image, Params.PDF_PAPERWIDTH, Params.PDF_PAPERHEIGHT, rx, ry);
  // Numbers the images from 1: the first page draws lm1, the second lm2. The name in the content
  // text and the key in the XObject dictionary both come from n and must match.
  const std::string n = std::to_string(State->Images.size() + 1);
  // An image fills a unit square, which the matrix scales to rx by ry. PDF measures upwards from
  // the bottom edge, so on a page 842 high an image 600 high is raised by 242 to touch the top.
  const std::string text = "q\n" + std::to_string(rx) + " 0 0 " + std::to_string(ry) + " 0 " +
                           std::to_string(Params.PDF_PAPERHEIGHT - ry) + " cm\n/lm" + n + " Do\nQ";
  auto content = std::make_unique<TIEPDFStreamObject>(text.data(), static_cast<int32_t>(text.size()));
  auto mediabox = std::make_unique<TIEPDFArrayObject>();
  for (const int32_t v : {0, 0, Params.PDF_PAPERWIDTH, Params.PDF_PAPERHEIGHT}) {
    mediabox->Add(Number(v));
  }
  // Everything is made; from here the page joins the document.
  State->Images.push_back(img.get());
  const int32_t imageNumber = iepdf_AddIndirectObject(State->Objects, img.release());
  State->Contents.push_back(content.get());
  const int32_t contentNumber = iepdf_AddIndirectObject(State->Objects, content.release());
  auto* xobjects = static_cast<TIEPDFDictionaryObject*>(State->Resources->GetItem("XObject"));
  xobjects->SetItem("lm" + n, new TIEPDFRefObject(imageNumber, 0));
  iepdf_AddPage(State->Objects, State->Pages, State->Resources, mediabox.release(), contentNumber);
}

// Pure ASCII is returned as it is. Other text becomes big-endian UTF-16 behind the mark FE FF, by
// which PDF readers recognise it: the UTF-8 bytes C3 A9 give FE FF 00 E9.
std::string IEPDFTextString(const std::string& Utf8)
{
  bool ascii = true;
  for (const char c : Utf8) {
    ascii = ascii && static_cast<uint8_t>(c) < 128;
  }
  if (ascii) {
    return Utf8;
  }
  std::string out = "\xFE\xFF";
  auto put16 = [&](uint32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  size_t i = 0;
  while (i < Utf8.size()) {
    const auto c = static_cast<uint8_t>(Utf8[i]);
    // The lead byte's top bits give the sequence length: 110 means 2, 1110 means 3, 11110 means 4.
    // Anything else, such as a stray continuation byte, gives 0 and is rejected.
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t u = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + static_cast<size_t>(len) <= Utf8.size();
    for (int k = 1; ok && k < len; k++) {
      const auto t = static_cast<uint8_t>(Utf8[i + static_cast<size_t>(k)]);
      ok = (t & 0xC0) == 0x80;
      u = (u << 6) | (t & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. It rejects overlong forms:
    // C0 80 decodes to 0, below the 0x80 required of two bytes. The next test also refuses
    // surrogates and values above 0x10FFFF.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && u >= least[len] && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
    if (!ok) {
      put16(0xFFFD); // not UTF-8: one replacement character per byte
      i++;
      continue;
    }
    // Code points beyond 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its
    // upper ten bits give D83D and its lower ten DE00.
    if (u >= 0x10000) {
      u -= 0x10000;
      put16(0xD800 | (u >> 10));
      put16(0xDC00 | (u & 0x3FF));
    } else {
      put16(u);
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

void IEPDFClose(TIEPDFState* State, TStream* Stream, TIOParamsVals& Params)
{
  // Takes ownership at once, so the state is freed on each way out, also when writing throws. The
  // caller must not use State afterwards.
  std::unique_ptr<TIEPDFState> owned(State);
  if (!owned) {
    return;
  }
  // Left until now because the page list is complete only when no more pages will be saved.
  iepdf_AddPageTree(owned->Objects, owned->Pages);
  auto* info = new TIEPDFDictionaryObject;
  iepdf_AddIndirectObject(owned->Objects, info);
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &Params.PDF_TITLE},     {"Author", &Params.PDF_AUTHOR},
      {"Subject", &Params.PDF_SUBJECT}, {"Keywords", &Params.PDF_KEYWORDS},
      {"Creator", &Params.PDF_CREATOR}, {"Producer", &Params.PDF_PRODUCER},
  };
  for (const auto& [key, value] : texts) {
    // Empty texts get no entry.
    if (!value->empty()) {
      info->SetItem(key, new TIEPDFStringObject(IEPDFTextString(*value)));
    }
  }
  info->SetItem("CreationDate", new TIEPDFStringObject("D:" + IEPDFDate()));
  TDocumentStream document(Stream);
  // The order matters: the cross-reference data in the footer lists where the objects landed, so
  // they have to be written first.
  iepdf_WriteHeader(&document);
  iepdf_WriteIndirectObjects(&document, owned->Objects);
  iepdf_WriteFooter(&document, owned->Objects, info);
}

void IEPDFSaveOneStep(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  std::unique_ptr<TIEPDFState> state(IEPDFCreate(Params));
  IEPDFSave(state.get(), Bitmap, Params, Progress);
  if (!Progress.Aborted()) { // a document without its page is not written
    // release() hands the state to IEPDFClose, which frees it. After an abort the unique_ptr does
    // so, and Stream has received nothing.
    IEPDFClose(state.release(), Stream, Params);
  }
}
