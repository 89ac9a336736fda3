// Headerless pixel buffers: an optional header of BMPRAW_DataPosition bytes that is skipped, then
// the rows from the top, each padded to BMPRAW_RowAlign bits. ie24RGB and ie48RGB rows hold their
// channels in BMPRAW_ChannelOrder; with BMPRAW_Planes planar, ie24RGB, ie48RGB and ieCMYK are
// stored as one plane of all rows per channel, each plane row padded the same way. Every other
// pixel format is stored as the image keeps its rows. Samples are little-endian. Nothing of the
// size or layout is stored: the reader takes them from the bitmap (or, through IERealRAWLoadStream,
// from the parameter record).
#pragma once

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Fills Bitmap, allocated by the caller, from the stream. A stream that holds less than the layout
// needs sets the abort flag and leaves the bitmap as it was.
void IERealRAWReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Allocates Bitmap as WIDTH x HEIGHT in the format of BITSPERSAMPLE / SAMPLESPERPIXEL (1/1 ie1g,
// 8/1 ie8g, 16/1 ie16g, 32/1 ie32f, 8/3 ie24RGB, 16/3 ie48RGB, 8/4 ieCMYK) and reads it, once the
// stream is known to hold the whole buffer.
void IERealRAWLoadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes Bitmap's pixels (no header); alignment gaps and plane pads are zero bytes. The caller's
// bitmap is only read.
void IERealRAWWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
