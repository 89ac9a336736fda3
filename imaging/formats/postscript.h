// PostScript Level 2 output with DSC comments: one image per page, scaled to fit the paper
// (points) and placed at its top-left corner.
//
// Layout: a header of comments ("%!PS-Adobe-3.0" ... "%%EndProlog") whose "%%Pages:" line keeps
// a fixed width so it can be rewritten in place as pages are added; per page "%%Page: n n", the
// placement, the image operator with its filter chain and the ASCII85 data between
// "%%BeginData:" and "%%EndData"; "showpage"; at the end "%%Trailer", "end", "%%EOF". Every line
// ends with CR LF.
// Data: bilevel pages are run-length or CCITT (Group 4, Group 3 2-D) coded, colour pages
// run-length per row and channel (three procedures, each opening its own filter chain) or DCT;
// everything ASCII85 so the file stays 7-bit text.
// Pitfalls: the image data is produced in memory before any line of the page is written, so a
// page whose encoding fails leaves the document as it was; a JPEG with one or four components
// (gray levels, CMYK) is drawn with as many components.
#pragma once

#include <cstdint>

#include "imaging/core/ieprogress.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// The state of an open document: where the "%%Pages:" line and the next page start, and the
// pages so far.
struct TIEPostScriptState
{
  int64_t PagesLine = 0;
  int64_t NextPage = 0;
  int32_t PageCount = 0;
};

// Writes the document header; the caller hands the state to IEPostScriptClose.
TIEPostScriptState* IEPostScriptCreate(TStream* Stream, TIOParamsVals& Params);
// Appends one page. An image other than ie1g (bilevel) or ie24RGB (colour) is drawn from a 24-bit
// copy. A failed encoding sets the abort flag and adds nothing.
void IEPostScriptSave(TIEPostScriptState* State, TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                      TProgressRec& Progress);
// Writes the trailer and frees State, also when writing raises; nothing for nullptr.
void IEPostScriptClose(TIEPostScriptState* State, TStream* Stream);
void IEPostScriptSaveOneStep(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                             TProgressRec& Progress);
