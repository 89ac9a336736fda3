// PDF 1.4 output: one image per page, scaled to fit the paper (points) and placed at its
// top-left corner.
//
// Layout: the document is built in memory as PDF objects and written only at the close, in the
// order catalog (1), shared resources (2), then per page its image XObject, its content stream
// and its page dictionary, then the page tree and the information dictionary. Image names in the
// resources are "lm" + the image's 1-based number.
// Data: bilevel pages uncompressed, run-length, CCITT (Group 4, Group 3 2-D) or LZW; colour
// pages uncompressed RGB, DCT or LZW. Bilevel rows go as stored (1 bits white, which DeviceGray
// shows as white); CCITT rows say BlackIs1 for the same reason.
// Pitfalls: a JPEG with one or four components (gray levels, CMYK) is declared DeviceGray or
// DeviceCMYK; LZW falls back to the installed default compressor, and to no compression when
// there is none; information texts that are not plain ASCII are written as UTF-16 (with a byte
// order mark), the only other encoding PDF text strings have.
#pragma once

#include <vector>

#include "imaging/core/iepdf.h"
#include "imaging/core/ieprogress.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// An open document. Owns every object registered in Objects.
struct TIEPDFState
{
  TIEPDFState() = default;
  TIEPDFState(const TIEPDFState&) = delete;
  TIEPDFState& operator=(const TIEPDFState&) = delete;
  ~TIEPDFState();
  TIEPDFObjectList Objects;
  std::vector<TIEPDFDictionaryObject*> Pages;
  std::vector<TIEPDFStreamObject*> Images;
  std::vector<TIEPDFStreamObject*> Contents;
  TIEPDFDictionaryObject* Resources = nullptr;
  TIEPDFDictionaryObject* Catalog = nullptr;
};

// Starts a document in memory (catalog and shared resources); nothing is written yet.
TIEPDFState* IEPDFCreate(TIOParamsVals& Params);
// Adds one page. An image other than ie1g (bilevel) or ie24RGB (colour) is drawn from a 24-bit
// copy. A failed encoding sets the abort flag and adds nothing.
void IEPDFSave(TIEPDFState* State, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Adds the page tree and the information dictionary, writes the whole document to Stream and
// frees State, also when writing raises; nothing for nullptr.
void IEPDFClose(TIEPDFState* State, TStream* Stream, TIOParamsVals& Params);
void IEPDFSaveOneStep(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// A document information text as a PDF text string: plain ASCII as it is, anything else read as
// UTF-8 and written as UTF-16BE after the byte order mark FE FF.
std::string IEPDFTextString(const std::string& Utf8);
