// JPEG decoding and encoding over libjpeg-turbo; see jpegcodec.h for the layout and pitfalls.
#include "imaging/formats/jpegcodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <jpeglib.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iepagesahead.h"
#include "imaging/iobase/iecolorconvert.h"
#include "platform/rtl/streams.h"

namespace {

// Decodes and encodes JPEG with libjpeg-turbo on top of the caller's TStream. Stream callbacks
// move the data in 64 KB blocks and an error manager turns libjpeg's fatal errors into C++
// exceptions. IEJpegRead finds the start of image, takes shared tables from a second stream if
// given, gathers the APPn and COM segments, checks the frame's cost against the stream's length
// and then decodes rows into the bitmap. IEJpegWrite runs the reverse path. The IEJPEG_ functions
// offer the same machinery step by step: struct, error manager, create, read stream, header,
// start, rows, finish, destroy, free. Stream callbacks, error handler and row loops share one
// abort flag, which may be null.
constexpr int IEJpegBufferSize = 65536;

// libjpeg's error record followed by the caller's abort flag.
struct TIEJpegErrorMgr
{
  // Has to stay the first member: the callbacks receive cinfo->err as a jpeg_error_mgr pointer and
  // cast it back to the whole record.
  jpeg_error_mgr Pub;
  // Null when nobody wants the flag, as in IEJPEG_CreateErrMgr. IEJpegRead also clears it before
  // the final clean-up, so that an error there cannot spoil a finished picture.
  std::atomic<bool>* Aborting;
  // The last warning's code: libjpeg's msg_code also takes every trace message (a cut file
  // ends on "End Of Image"), which would name the wrong fault.
  int WarningCode;
};

// libjpeg requires that error_exit does not return. The flag is raised first, then the exception
// unwinds through libjpeg's frames to the caller's catch, and the destructor of TDecompress or
// TCompress releases the library's memory on the way.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
  auto* err = reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err);
  if (err->Aborting) *err->Aborting = true;
  throw EIEJpegException(IEJpegMessageText(err->Pub.msg_code));
}
void EmitMessage(j_common_ptr cinfo, int Level)
{
  // Level -1 is a warning about damaged data, after which libjpeg goes on decoding; levels from 0
  // up are trace messages and are dropped.
  if (Level == -1) {
    cinfo->err->num_warnings++;
    reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err)->WarningCode = cinfo->err->msg_code;
  }
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* Buffer)
{
  Buffer[0] = 0;
}
// libjpeg calls this when it begins a stream, so warnings counted while reading a separate tables
// stream do not show up in the image's total.
void ResetError(j_common_ptr cinfo)
{
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err)->WarningCode = 0;
}

void InitErrorMgr(TIEJpegErrorMgr& e, std::atomic<bool>* Aborting)
{
  jpeg_std_error(&e.Pub); // the message table, for IEJpegMessageText
  // These assignments have to follow jpeg_std_error, which installs the library's own handlers;
  // its standard error_exit would end the process.
  e.Pub.error_exit = ErrorExit;
  e.Pub.emit_message = EmitMessage;
  e.Pub.output_message = OutputMessage;
  e.Pub.format_message = FormatMessage;
  e.Pub.reset_error_mgr = ResetError;
  e.Pub.trace_level = 0;
  e.Pub.num_warnings = 0;
  e.Pub.msg_code = 0;
  e.Aborting = Aborting;
  e.WarningCode = 0;
}

// The source manager behind cinfo->src. Pub stays first because the callbacks cast cinfo->src back
// to this type. It is made with new by IEJpegAttachSource, not in a libjpeg pool, so
// IEJpegFreeSource has to delete it. The stream is borrowed.
struct TIEJpegSource
{
  jpeg_source_mgr Pub;
  TStream* Stream;
  // True until the first refill, which lets FillInputBuffer tell an empty stream (abort) from one
  // that was cut short (finish with what came).
  bool StartOfFile;
  std::atomic<bool>* Aborting;
  TIEJpegFillInputBuffer FillHook; // a caller's refill routine, or nullptr
  JOCTET Buffer[IEJpegBufferSize];
};

void InitSource(j_decompress_ptr cinfo)
{
  reinterpret_cast<TIEJpegSource*>(cinfo->src)->StartOfFile = true;
}
// Reads the next block. At the end of the stream it plants the two bytes FF D9 instead, again on
// each further call, so a cut file still gives a picture, with warnings. It always returns TRUE,
// so libjpeg never suspends on this source.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  int64_t n = src->Stream->Read(src->Buffer, IEJpegBufferSize);
  if (n <= 0) {
    if (src->StartOfFile && src->Aborting) *src->Aborting = true;
    // An inserted end of image lets libjpeg finish what it has.
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->Pub.next_input_byte = src->Buffer;
  src->Pub.bytes_in_buffer = size_t(n);
  src->StartOfFile = false;
  return TRUE;
}
// Drops buffered bytes block by block. With 100 bytes buffered and 150 to skip, the loop uses up
// the 100, refills, and the last 50 come off the new block. Past the end of the stream each refill
// still gives two bytes, so the loop ends.
void SkipInputData(j_decompress_ptr cinfo, long Count)
{
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  if (Count <= 0) return;
  while (Count > long(src->Pub.bytes_in_buffer)) {
    Count -= long(src->Pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->Pub.next_input_byte += Count;
  src->Pub.bytes_in_buffer -= size_t(Count);
}
// Nothing to release here. The stream is read in whole blocks, so after decoding its position is
// where the last block ended, which can be well past the end of the image.
void TermSource(j_decompress_ptr) {}
// Adapts the caller's routine to libjpeg's signature. Its false becomes FALSE, which makes libjpeg
// suspend and return to its caller until more bytes are supplied.
boolean CallFillHook(j_decompress_ptr cinfo)
{
  return reinterpret_cast<TIEJpegSource*>(cinfo->src)->FillHook(cinfo) ? TRUE : FALSE;
}

// The destination manager behind cinfo->dest, with Pub first for the same cast as in the source.
// Buffer starts out null, is allocated at the first InitDestination and is released by
// IEJpegFreeDestination.
struct TIEJpegDest
{
  jpeg_destination_mgr Pub;
  TStream* Stream;
  std::atomic<bool>* Aborting;
  JOCTET* Buffer;
};

// A short write only raises the flag and does not throw: libjpeg carries on with the current row
// and the row loop in IEJpegWrite stops before the next one. A Count of zero writes nothing.
void WriteOut(TIEJpegDest* d, size_t Count)
{
  if (Count && d->Stream->Write(d->Buffer, int64_t(Count)) != int64_t(Count) && d->Aborting)
    *d->Aborting = true;
}
void InitDestination(j_compress_ptr cinfo)
{
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  if (!d->Buffer) d->Buffer = new JOCTET[IEJpegBufferSize];
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = IEJpegBufferSize;
}
// Writes the whole buffer without looking at free_in_buffer, because libjpeg calls this with the
// buffer full and does not promise that its two counters are up to date at that moment.
boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  WriteOut(d, IEJpegBufferSize);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = IEJpegBufferSize;
  return TRUE;
}
// Flushes the part-filled last block: with 65000 bytes free, 536 are written. It runs from
// jpeg_finish_compress, so an encode that is not finished leaves these bytes out.
void TermDestination(j_compress_ptr cinfo)
{
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  WriteOut(d, IEJpegBufferSize - d->Pub.free_in_buffer);
}

// A progressive or multi-scan stream is read scan by scan, and each scan walks every block of
// its components whatever its bytes: an AC scan of end-of-band runs covers 32767 blocks a code,
// so a few dozen bytes repeated cost a pass over the whole frame each (a 180 KB stream of 2000
// repeated scans over a 4096 x 4096 frame took libjpeg 19 s). Real encoders write up to about
// ten scans a component; past kMaxScansPerComponent the stream is refused.
constexpr int kMaxScansPerComponent = 100;

// libjpeg calls this again and again while it works through the data. Three components allow 300
// scans, and the 301st throws. The lower bound of one component keeps the limit at 100 while no
// frame header has set the count.
void ScanLimitMonitor(j_common_ptr cinfo)
{
  if (!cinfo->is_decompressor) return;
  const auto* c = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int limit = kMaxScansPerComponent * std::max(c->num_components, 1);
  if (c->input_scan_number > limit)
    throw EIEJpegException(FormatMsg("JPEG: more than %d scans for %d components", limit, c->num_components));
}

// Watches the scans read through libjpeg's progress hook (kept in the decompressor's own pool).
void LimitScans(j_decompress_ptr c)
{
  // The permanent pool lives until jpeg_destroy_decompress; the image pool would be emptied after
  // a tables-only header. The call needs the memory manager, and creation clears the struct, so it
  // can only come after jpeg_CreateDecompress.
  auto* p = static_cast<jpeg_progress_mgr*>(
      (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, sizeof(jpeg_progress_mgr)));
  *p = jpeg_progress_mgr{};
  p->progress_monitor = ScanLimitMonitor;
  c->progress = p;
}

// Owns a decompressor for the length of one read. C.err points at Err inside the same object, so
// an instance must not be copied or moved.
struct TDecompress
{
  jpeg_decompress_struct C;
  TIEJpegErrorMgr Err;
  bool Created = false;
  explicit TDecompress(std::atomic<bool>* Aborting)
  {
    std::memset(&C, 0, sizeof(C));
    InitErrorMgr(Err, Aborting);
    // Set before creation, because jpeg_CreateDecompress reports its own errors through this
    // pointer and keeps it when it clears the rest of the struct.
    C.err = &Err.Pub;
    jpeg_CreateDecompress(&C, JPEG_LIB_VERSION, sizeof(C));
    Created = true;
    LimitScans(&C);
  }
  ~TDecompress()
  {
    IEJpegFreeSource(&C);
    if (Created) jpeg_destroy_decompress(&C);
  }
};

// The compressor's counterpart of TDecompress, with the same inner pointer from C to Err and so
// the same ban on copying or moving it.
struct TCompress
{
  jpeg_compress_struct C;
  TIEJpegErrorMgr Err;
  explicit TCompress(std::atomic<bool>* Aborting)
  {
    std::memset(&C, 0, sizeof(C));
    InitErrorMgr(Err, Aborting);
    C.err = &Err.Pub;
    jpeg_CreateCompress(&C, JPEG_LIB_VERSION, sizeof(C));
  }
  ~TCompress()
  {
    IEJpegFreeDestination(&C);
    jpeg_destroy_compress(&C);
  }
};

} // namespace

// The texts of libjpeg's message codes 0-123 as this library shows them: libjpeg's own words
// with each placeholder shown as "?"; 73 and 74 (copyright and version) are empty.
static const char* const kJpegMessages[124] = {
    "Bogus message code ?",
    "Sorry, there are legal restrictions on arithmetic coding",
    "ALIGN_TYPE is wrong, please fix",
    "MAX_ALLOC_CHUNK is wrong, please fix",
    "Bogus buffer control mode",
    "Invalid component ID ? in SOS",
    "DCT coefficient out of range",
    "IDCT output block size ? not supported",
    "Bogus Huffman table definition",
    "Bogus input colorspace",
    "Bogus JPEG colorspace",
    "Bogus marker length",
    "Wrong JPEG library version: library is ?, caller expects ?",
    "Sampling factors too large for interleaved scan",
    "Invalid memory pool code ?",
    "Unsupported JPEG data precision ?",
    "Invalid progressive parameters Ss=? Se=? Ah=? Al=?",
    "Invalid progressive parameters at scan script entry ?",
    "Bogus sampling factors",
    "Invalid scan script at entry ?",
    "Improper call to JPEG library in state ?",
    "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?",
    "Bogus virtual array access",
    "Buffer passed to JPEG library is too small",
    "Suspension not allowed here",
    "CCIR601 sampling not implemented yet",
    "Too many color components: ?, max ?",
    "Unsupported color conversion request",
    "Bogus DAC index ?",
    "Bogus DAC value 0x?",
    "Bogus DHT index ?",
    "Bogus DQT index ?",
    "Empty JPEG image (DNL not supported)",
    "Read from EMS failed",
    "Write to EMS failed",
    "Didn't expect more than one scan",
    "Input file read error",
    "Output file write error --- out of disk space?",
    "Fractional sampling not implemented yet",
    "Huffman code size table overflow",
    "Missing Huffman code table entry",
    "Maximum supported image dimension is ? pixels",
    "Empty input file",
    "Premature end of input file",
    "Cannot transcode due to multiple use of quantization table ?",
    "Scan script does not transmit all data",
    "Invalid color quantization mode change",
    "Not implemented yet",
    "Requested feature was omitted at compile time",
    "Backing store not supported",
    "Huffman table was not defined",
    "JPEG datastream contains no image",
    "Quantization table was not defined",
    "Not a JPEG file: starts with ?",
    "Insufficient memory (case ?)",
    "Cannot quantize more than ? color components",
    "Cannot quantize to fewer than ? colors",
    "Cannot quantize to more than ? colors",
    "Invalid JPEG file structure: two SOF markers",
    "Invalid JPEG file structure: missing SOS marker",
    "Unsupported JPEG process: SOF type ?",
    "Invalid JPEG file structure: two SOI markers",
    "Invalid JPEG file structure: SOS before SOF",
    "Failed to create temporary file ?",
    "Read failed on temporary file",
    "Seek failed on temporary file",
    "Write failed on temporary file --- out of disk space?",
    "Application transferred too few scanlines",
    "Unsupported marker type ?",
    "Virtual array controller messed up",
    "Image too wide for this implementation",
    "Read from XMS failed",
    "Write to XMS failed",
    "",
    "",
    "Caution: quantization tables are too coarse for baseline JPEG",
    "Adobe APP14 marker: version ?, flags ?, transform ?",
    "Unknown APP0 marker (not JFIF), length ?",
    "Unknown APP14 marker (not Adobe), length ?",
    "Define Arithmetic Table ?",
    "Define Huffman Table ?",
    "Define Quantization Table ?  precision ?",
    "Define Restart Interval ?",
    "Freed EMS handle ?",
    "Obtained EMS handle ?",
    "End Of Image",
    "?",
    "JFIF APP0 marker: version ?, density ?",
    "Warning: thumbnail image size does not match data length ?",
    "JFIF extension marker: type ?, length ?",
    "with ? x ? thumbnail image",
    "Miscellaneous marker ?, length ?",
    "Unexpected marker ?",
    "?",
    "Quantizing to ? = ?*?*? colors",
    "Quantizing to ? colors",
    "Selected ? colors for quantization",
    "At marker ?, recovery action ?",
    "RST?",
    "Smoothing not supported with nonstandard sampling ratios",
    "Start Of Frame ?: width=?, height=?, components=?",
    "Component ?: ?hx?v q=?",
    "Start of Image",
    "Start Of Scan: ? components",
    "Component ?: dc=? ac=?",
    "Ss=?, Se=?, Ah=?, Al=?",
    "Closed temporary file ?",
    "Opened temporary file ?",
    "JFIF extension marker: JPEG-compressed thumbnail image, length ?",
    "JFIF extension marker: palette thumbnail image, length ?",
    "JFIF extension marker: RGB thumbnail image, length ?",
    "Unrecognized component IDs ? ? ?, assuming YCbCr",
    "Freed XMS handle ?",
    "Obtained XMS handle ?",
    "Unknown Adobe color transform code ?",
    "Inconsistent progression sequence for component ? coefficient ?",
    "Corrupt JPEG data: ? extraneous bytes before marker ?",
    "Corrupt JPEG data: premature end of data segment",
    "Corrupt JPEG data: bad Huffman code",
    "Warning: unknown JFIF revision number ?",
    "Premature end of JPEG file",
    "Corrupt JPEG data: found marker ? instead of RST?",
    "Invalid SOS parameters for sequential JPEG",
    "Application transferred too many scanlines",
};

// Code indexes the table directly, so the order of its entries has to follow libjpeg's numbering.
// 11 gives "Bogus marker length"; a negative code or one from 124 up gives "Corrupted". The
// message's arguments are not filled in.
std::string IEJpegMessageText(int Code)
{
  if (Code < 0 || Code >= 124) return "Corrupted";
  return kJpegMessages[Code];
}

// Creates the source on the first call and reuses it later, dropping bytes still buffered from the
// previous stream; IEJpegRead relies on this to move from the tables to the image. cinfo->src must
// be null or come from here. A refill hook is reset too, so it has to be installed after this
// call.
void IEJpegAttachSource(jpeg_decompress_struct* cinfo, TStream* Stream, std::atomic<bool>* Aborting)
{
  auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
  if (!src) {
    src = new TIEJpegSource;
    cinfo->src = &src->Pub;
  }
  src->Pub.init_source = InitSource;
  src->Pub.fill_input_buffer = FillInputBuffer;
  src->Pub.skip_input_data = SkipInputData;
  src->Pub.resync_to_restart = jpeg_resync_to_restart;
  src->Pub.term_source = TermSource;
  src->Pub.next_input_byte = nullptr;
  // An empty buffer makes libjpeg's first access call fill_input_buffer, so nothing is read from
  // the stream until decoding needs it.
  src->Pub.bytes_in_buffer = 0;
  src->Stream = Stream;
  src->Aborting = Aborting;
  src->FillHook = nullptr;
  src->StartOfFile = true;
}

// Deleting null does nothing and the pointer is cleared, so a second call, or one without an
// attached source, is harmless.
void IEJpegFreeSource(jpeg_decompress_struct* cinfo)
{
  delete reinterpret_cast<TIEJpegSource*>(cinfo->src);
  cinfo->src = nullptr;
}

// As with the source, a second call reuses the record and its buffer. The buffer itself is only
// allocated when jpeg_start_compress calls InitDestination.
void IEJpegAttachDestination(jpeg_compress_struct* cinfo, TStream* Stream, std::atomic<bool>* Aborting)
{
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  if (!d) {
    d = new TIEJpegDest{};
    cinfo->dest = &d->Pub;
  }
  d->Pub.init_destination = InitDestination;
  d->Pub.empty_output_buffer = EmptyOutputBuffer;
  d->Pub.term_destination = TermDestination;
  d->Stream = Stream;
  d->Aborting = Aborting;
}

void IEJpegFreeDestination(jpeg_compress_struct* cinfo)
{
  auto* d = reinterpret_cast<TIEJpegDest*>(cinfo->dest);
  if (d) delete[] d->Buffer;
  delete d;
  cinfo->dest = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The decompression steps for other decoders

namespace {
j_decompress_ptr Decomp(void* p)
{
  return static_cast<j_decompress_ptr>(p);
}
} // namespace

// Gives only zeroed memory. IEJPEG_CreateErrMgr has to give it an error manager before
// IEJPEG_CreateDecompress turns it into a libjpeg object.
void* IEJPEG_CreateDecompStruct()
{
  return new jpeg_decompress_struct{};
}
// Frees the struct's memory alone. IEJPEG_DestroyDecompress has to come first, as the source and
// libjpeg's pools are reached only through the struct.
void IEJPEG_FreeDecompStruct(void* DecompStruct)
{
  delete Decomp(DecompStruct);
}

// There is no abort flag on this path, so errors reach the caller as EIEJpegException alone. The
// record has to outlive every libjpeg call on the struct, and the caller releases it with
// IEJPEG_FreeErrMgr.
void* IEJPEG_CreateErrMgr(void* DecompStruct)
{
  auto* e = new TIEJpegErrorMgr;
  InitErrorMgr(*e, nullptr);
  Decomp(DecompStruct)->err = &e->Pub;
  return e;
}
void IEJPEG_FreeErrMgr(void* ErrMgr)
{
  delete static_cast<TIEJpegErrorMgr*>(ErrMgr);
}

void IEJPEG_CreateDecompress(void* DecompStruct)
{
  jpeg_CreateDecompress(Decomp(DecompStruct), JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  LimitScans(Decomp(DecompStruct));
}
void IEJPEG_DestroyDecompress(void* DecompStruct)
{
  IEJpegFreeSource(Decomp(DecompStruct));
  jpeg_destroy_decompress(Decomp(DecompStruct));
}
void IEJPEG_SetReadStream(void* DecompStruct, TStream* Stream)
{
  IEJpegAttachSource(Decomp(DecompStruct), Stream, nullptr);
}
// Without a source this does nothing, so it has to follow IEJPEG_SetReadStream. A null Fill brings
// back reading from the stream.
void IEJPEG_SetFillInputBuffer(void* DecompStruct, TIEJpegFillInputBuffer Fill)
{
  auto* src = reinterpret_cast<TIEJpegSource*>(Decomp(DecompStruct)->src);
  if (!src) return;
  src->FillHook = Fill;
  src->Pub.fill_input_buffer = Fill ? CallFillHook : FillInputBuffer;
}
// Points libjpeg straight at the caller's memory without copying it, so Data has to stay valid
// until it is used up. After that the current refill routine is asked for more.
void IEJPEG_SetNextInput(void* DecompStruct, const void* Data, size_t Count)
{
  jpeg_source_mgr* src = Decomp(DecompStruct)->src;
  if (!src) return;
  src->next_input_byte = static_cast<const JOCTET*>(Data);
  src->bytes_in_buffer = Count;
}
int IEJPEG_ReadHeader(void* DecompStruct, bool RequireImage)
{
  return jpeg_read_header(Decomp(DecompStruct), RequireImage ? TRUE : FALSE);
}
bool IEJPEG_StartDecompress(void* DecompStruct)
{
  j_decompress_ptr c = Decomp(DecompStruct);
  // Colour rows in blue, green, red order, as the image's rows hold them.
  if (c->out_color_space == JCS_RGB) c->out_color_space = JCS_EXT_BGR;
  // False means the source suspended: the call has to be repeated once more bytes are there.
  return jpeg_start_decompress(c) != FALSE;
}
int IEJPEG_GetOutputWidth(void* DecompStruct)
{
  return int(Decomp(DecompStruct)->output_width);
}
int IEJPEG_GetOutputHeight(void* DecompStruct)
{
  return int(Decomp(DecompStruct)->output_height);
}
int IEJPEG_GetOutputComponents(void* DecompStruct)
{
  return Decomp(DecompStruct)->output_components;
}
int IEJPEG_GetOutputScanline(void* DecompStruct)
{
  return int(Decomp(DecompStruct)->output_scanline);
}
// The rows belong to libjpeg's pool PoolId and go when that pool is released; the caller must not
// free them. The struct has to be created already.
void* IEJPEG_AllocSArray(void* DecompStruct, int PoolId, unsigned SamplesPerRow, unsigned Rows)
{
  j_common_ptr c = reinterpret_cast<j_common_ptr>(Decomp(DecompStruct));
  return c->mem->alloc_sarray(c, PoolId, SamplesPerRow, Rows);
}
int IEJPEG_ReadScanlines(void* DecompStruct, void* SampleArray, int MaxLines)
{
  return int(
      jpeg_read_scanlines(Decomp(DecompStruct), static_cast<JSAMPARRAY>(SampleArray), JDIMENSION(MaxLines)));
}
// libjpeg raises an error here if fewer rows than the output height were read, and it arrives as
// an exception, not as false.
bool IEJPEG_FinishDecompress(void* DecompStruct)
{
  return jpeg_finish_decompress(Decomp(DecompStruct)) != FALSE;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The APPn and COM segments of a stream, kept in file order by our own marker reader within the
// segment budget (libjpeg's own saved-marker list is appended by walking it).
struct TKeptMarkers
{
  struct TItem
  {
    uint8_t Type;
    std::vector<uint8_t> Data;
  };
  std::vector<TItem> Items;
  TIEJpegSegmentBudget Budget;
};

bool NextSourceByte(j_decompress_ptr c, uint8_t& B)
{
  jpeg_source_mgr* s = c->src;
  if (s->bytes_in_buffer == 0 && !s->fill_input_buffer(c)) return false;
  B = *s->next_input_byte++;
  s->bytes_in_buffer--;
  return true;
}

// Copies N bytes across as many refills as it takes. If the stream ends inside a segment, the
// planted end markers fill the rest: 10 bytes wanted with 6 left give those 6 and then FF D9 FF
// D9.
void ReadSource(j_decompress_ptr c, uint8_t* To, size_t N)
{
  jpeg_source_mgr* s = c->src;
  while (N > 0) {
    // Our source never suspends; one that gave nothing could not go on.
    if (s->bytes_in_buffer == 0 && (!s->fill_input_buffer(c) || s->bytes_in_buffer == 0))
      throw EIEJpegException("JPEG: the stream cannot be read");
    const size_t n = std::min(N, s->bytes_in_buffer);
    std::memcpy(To, s->next_input_byte, n);
    s->next_input_byte += n;
    s->bytes_in_buffer -= n;
    To += n;
    N -= n;
  }
}

// What libjpeg itself reads of a JFIF APP0 and an Adobe APP14 segment (the density, and the
// transform that tells RGB from YCbCr), from their first bytes.
void ExamineSegment(j_decompress_ptr c, int Marker, const uint8_t* D, size_t N)
{
  // KeepOrSkipSegment replaces libjpeg's own APP0 and APP14 readers, so these fields have to be
  // set here. Comparing 5 bytes with "JFIF" takes in its closing zero.
  if (Marker == JPEG_APP0 && N >= 14 && std::memcmp(D, "JFIF", 5) == 0) {
    c->saw_JFIF_marker = TRUE;
    c->JFIF_major_version = D[5];
    c->JFIF_minor_version = D[6];
    c->density_unit = D[7];
    c->X_density = IEGet16BE(D + 8);
    c->Y_density = IEGet16BE(D + 10);
  } else if (Marker == JPEG_APP0 + 14 && N >= 12 && std::memcmp(D, "Adobe", 5) == 0) {
    c->saw_Adobe_marker = TRUE;
    // The transform byte follows the 5-byte name and three 16-bit fields: 5 + 6 = 11.
    c->Adobe_transform = D[11];
  }
}

// The marker callback for COM and all APPn segments; client_data must already point at a
// TKeptMarkers. The 16-bit length counts its own two bytes, so 00 10 means 14 bytes of payload.
// Over the budget, the payload is skipped but its head is still examined, so density and colour
// transform do not depend on the budget.
boolean KeepOrSkipSegment(j_decompress_ptr c)
{
  auto* kept = static_cast<TKeptMarkers*>(c->client_data);
  uint8_t hi, lo;
  if (!NextSourceByte(c, hi) || !NextSourceByte(c, lo)) return FALSE;
  // A length below 2 is libjpeg's "no data".
  const size_t length = size_t(std::max(0, (hi << 8 | lo) - 2));
  const int marker = c->unread_marker;
  if (kept->Budget.Keep(uint8_t(marker), length)) {
    TKeptMarkers::TItem item{uint8_t(marker), std::vector<uint8_t>(length)};
    ReadSource(c, item.Data.data(), length);
    // Has to run before the move below, which takes the data out of item.
    ExamineSegment(c, marker, item.Data.data(), length);
    kept->Items.push_back(std::move(item));
  } else {
    // 14 bytes are the most that ExamineSegment asks for: 14 for JFIF, 12 for Adobe.
    uint8_t head[14];
    const size_t n = std::min(length, sizeof head);
    ReadSource(c, head, n);
    ExamineSegment(c, marker, head, n);
    if (length > n) c->src->skip_input_data(c, long(length - n));
  }
  return TRUE;
}

void CollectMarkers(const TKeptMarkers& Kept, TIEMarkerList* Markers)
{
  if (!Markers) return;
  Markers->Clear();
  // The first APP0 is left out, judged by its type alone. Where libjpeg writes its own JFIF header
  // on saving, IEJpegWrite would otherwise add a second one from this list.
  bool firstApp0 = true;
  for (const auto& m : Kept.Items) {
    if (m.Type == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    Markers->AddMarker(m.Type, m.Data.data(), uint16_t(std::min<size_t>(m.Data.size(), 65535)));
  }
}

// Decoded rows that are not already the bitmap's layout: grey is widened here, colour rows under
// colour management and CMYK rows go through the conversion hook with the read's parameters.
void ReadRows(jpeg_decompress_struct& c, TIEBitmap* Bitmap, bool InvertCMYK, bool ColourManaged,
              TIOParamsVals* Params, std::atomic<bool>* Aborting, const std::function<void(int)>& Percent,
              TIEPagesAhead& Ahead)
{
  const int W = int(c.output_width), H = int(c.output_height);
  // Four bytes a pixel fit the widest row that can arrive here, CMYK.
  std::vector<uint8_t> work(size_t(W) * 4);
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  // When layouts match, libjpeg writes straight into the bitmap's row and no copy is made. Raw
  // YCbCr counts as matching ie24RGB: its three bytes are stored unconverted.
  const bool direct = (c.out_color_space == JCS_GRAYSCALE && pf == ie8g) ||
                      (c.out_color_space == JCS_CMYK && pf == ieCMYK) ||
                      (c.out_color_space == JCS_YCbCr && pf == ie24RGB) ||
                      (c.out_color_space == JCS_EXT_BGR && pf == ie24RGB && !ColourManaged);
  int r = 0;
  while (int(c.output_scanline) < H && r < Bitmap->GetHeight() && !(Aborting && *Aborting)) {
    uint8_t* row = static_cast<uint8_t*>(Bitmap->GetScanLine(r));
    JSAMPROW target = direct ? row : work.data();
    JDIMENSION got = jpeg_read_scanlines(&c, &target, 1);
    // No row means that the source suspended; going on would loop for ever.
    if (got == 0) break;
    if (direct && InvertCMYK && c.out_color_space == JCS_CMYK) {
      for (int x = 0; x < 4 * W; x++)
        row[x] = uint8_t(255 - row[x]);
    }
    if (!direct) {
      if (c.out_color_space == JCS_GRAYSCALE) {
        for (int x = 0; x < W; x++)
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = work[size_t(x)];
      } else if (c.out_color_space == JCS_EXT_BGR) {
        IEConvertColorFunction(work.data(), iecmsBGR, row, iecmsBGR, W, Params);
      } else if (c.out_color_space == JCS_CMYK) {
        if (InvertCMYK)
          for (auto& b : work)
            b = uint8_t(255 - b);
        IEConvertColorFunction(work.data(), iecmsCMYK, row, iecmsBGR, W, Params);
      }
    }
    r += int(got);
    Ahead.Written(r);
    if (Percent) Percent(int(int64_t(r) * 100 / H));
  }
  // Reached with rows missing when the caller aborted or libjpeg gave no row. A cut file normally
  // does not end here, since the planted end of image lets libjpeg fill the remaining rows.
  if (r < H && Aborting) *Aborting = true;
}

// Huffman coding spends at least one bit per 8 x 8 block of every component in every image (a
// DC code), so each byte of stream can stand for at most about 1.5 KB of 24-bit pixels or of
// progressive coefficients. Twice that, with a floor for small streams, is what a frame may cost;
// a larger claim is a header that the data cannot fill (only arithmetic-coded flat images go
// further, and those are refused too).
constexpr int64_t kJpegBestRatio = 2048;
constexpr int64_t kJpegBudgetFloor = int64_t(64) << 20;

// Counts only the bytes from the start of image on. A size or offset that makes no sense gives the
// floor.
int64_t DecodeBudget(TStream* Stream, int64_t at)
{
  const int64_t size = Stream->Size();
  if (size <= 0 || at < 0 || at >= size) return kJpegBudgetFloor;
  return IEJpegFrameBudget(size - at);
}

// The larger of the bitmap the frame fills and the coefficients a progressive frame keeps.
int64_t DecodeCost(const jpeg_decompress_struct& c)
{
  // Needs jpeg_calc_output_dimensions to have run. Output size follows the scale, but coefficients
  // are kept at full size, two bytes each: a progressive 4000 x 3000 image in three components at
  // 1/8 costs 562,500 bytes of pixels but 72,000,000 of coefficients, and the larger counts. The
  // minimum of 3 covers gray widened to 24 bits.
  const int64_t outBytes = int64_t(c.output_width) * c.output_height * std::max(3, c.out_color_components);
  const int64_t coefBytes =
      c.progressive_mode ? int64_t(c.image_width) * c.image_height * c.num_components * 2 : 0;
  return std::max(outBytes, coefBytes);
}

} // namespace

// 10,000 bytes would give 20,480,000, so the floor of 67,108,864 applies; 1,000,000 bytes give
// 2,048,000,000. The floor rules up to 32 KB of stream. The division tests for overflow before the
// product is formed.
int64_t IEJpegFrameBudget(int64_t StreamBytes)
{
  if (StreamBytes <= 0) return kJpegBudgetFloor;
  if (StreamBytes > std::numeric_limits<int64_t>::max() / kJpegBestRatio)
    return std::numeric_limits<int64_t>::max();
  return std::max(kJpegBudgetFloor, StreamBytes * kJpegBestRatio);
}

bool IEJpegRead(TStream* Stream, TStream* Tables, TIEBitmap* Bitmap, TIEJpegReadInfo& Info,
                TIEMarkerList* Markers, TIEICC* Icc, std::atomic<bool>* Aborting,
                const std::function<void(int)>& Percent, bool ParamsOnly, bool RawYCbCr, bool InvertCMYK,
                std::string& Error)
{
  std::atomic<bool> localAbort{false};
  // From here on the flag can be read and set without a null test.
  if (!Aborting) Aborting = &localAbort;
  Info.WarningTot = 0;
  Info.WarningCode = 0;
  int64_t at = JpegTryStream(Stream);
  if (at < 0) {
    *Aborting = true;
    Error = "JPEG: no start of image (FF D8 FF) in the first 100 bytes";
    return false;
  }
  Stream->SetPosition(at);
  if (Icc) IEGetJpegICCInto(Stream, Icc);
  bool ok = true;
  TDecompress d(Aborting);
  jpeg_decompress_struct& c = d.C;
  TKeptMarkers kept;
  try {
    // A tables stream may hold no image, hence FALSE. Its tables stay in the decompressor for the
    // image that follows. The marker callbacks are installed only afterwards, so its segments do
    // not mix with the image's.
    if (Tables && Tables != Stream) {
      IEJpegAttachSource(&c, Tables, Aborting);
      jpeg_read_header(&c, FALSE);
    }
    IEJpegAttachSource(&c, Stream, Aborting);
    c.client_data = &kept;
    jpeg_set_marker_processor(&c, JPEG_COM, KeepOrSkipSegment);
    for (int m = 0; m < 16; m++)
      jpeg_set_marker_processor(&c, JPEG_APP0 + m, KeepOrSkipSegment);
    jpeg_read_header(&c, TRUE);
    // FillInputBuffer reports an empty stream through the flag alone, so it has to be checked
    // here.
    if (*Aborting) throw EIEJpegException("JPEG: the stream holds no data");
    Info.BitsPerSample = 8;
    Info.ColorSpaceKnown = true;
    // KnownColorSpace is the ColorSpace number plus one; 0 keeps libjpeg's own finding. 3 means
    // YCbCr and is applied only to a stream of three components; with another count the caller's
    // claim is ignored.
    if (Info.KnownColorSpace != 0) {
      static constexpr J_COLOR_SPACE known[5] = {JCS_RGB, JCS_GRAYSCALE, JCS_YCbCr, JCS_CMYK, JCS_YCCK};
      static constexpr int components[5] = {3, 1, 3, 4, 4};
      const int k = std::min(Info.KnownColorSpace - 1, 4);
      if (c.num_components == components[k]) c.jpeg_color_space = known[k];
    }
    // Info.ColorSpace records what the stream holds, out_color_space what libjpeg shall deliver.
    // libjpeg turns YCCK into CMYK but not into RGB, so both four-channel kinds arrive as CMYK and
    // ReadRows does the rest.
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      Info.ColorSpace = 1, Info.SamplesPerPixel = 1, c.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_RGB:
      Info.ColorSpace = 0, Info.SamplesPerPixel = 3, c.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      Info.ColorSpace = 2, Info.SamplesPerPixel = 3, c.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      Info.ColorSpace = 3, Info.SamplesPerPixel = 4, c.out_color_space = JCS_CMYK;
      break;
    case JCS_YCCK:
      Info.ColorSpace = 4, Info.SamplesPerPixel = 4, c.out_color_space = JCS_CMYK;
      break;
    default:
      // Component counts other than 1, 3 and 4 have no conversion to a bitmap of ours.
      Info.ColorSpaceKnown = false;
      throw EIEJpegException(FormatMsg("JPEG: %d colour components are not supported", c.num_components));
    }
    // Has to follow the switch, which sets the output space. libjpeg has no conversion from its
    // other spaces to YCbCr, so such a stream fails in jpeg_start_decompress.
    if (RawYCbCr) c.out_color_space = JCS_YCbCr;
    switch (Info.DctMethod) {
    case 0:
      c.dct_method = JDCT_ISLOW;
      break;
    case 1:
      c.dct_method = JDCT_IFAST;
      break;
    case 2:
      c.dct_method = JDCT_FLOAT;
      break;
    }
    Info.DpiKnown = false;
    // Unit 0 gives only a ratio, yet its numbers are taken as dots per inch. Unit 2 is dots per
    // centimetre, and the product is cut, not rounded: 118 becomes 299.
    if (c.density_unit == 0 || c.density_unit == 1) {
      Info.DpiX = c.X_density, Info.DpiY = c.Y_density, Info.DpiKnown = true;
    } else if (c.density_unit == 2) {
      Info.DpiX = int32_t(c.X_density * 2.54), Info.DpiY = int32_t(c.Y_density * 2.54), Info.DpiKnown = true;
    }
    Info.Progressive = c.progressive_mode;
    Info.OriginalWidth = int32_t(c.image_width);
    Info.OriginalHeight = int32_t(c.image_height);
    c.scale_num = 1;
    switch (Info.Scale) {
    case 1:
      c.scale_denom = 1;
      break;
    case 2:
      c.scale_denom = 2;
      break;
    case 3:
      c.scale_denom = 4;
      break;
    case 4:
      c.scale_denom = 8;
      break;
    // Picks the strongest reduction that still covers the wanted size. For 4000 x 3000 and a wish
    // of 900 x 700, 1/8 gives 500 x 375 and fails, 1/4 gives 1000 x 750 and is taken. An image
    // smaller than the wish stays at full size.
    case 0: {
      c.scale_denom = 1;
      if (Info.WantWidth > 0 && Info.WantHeight > 0)
        for (int n = 3; n >= 0; n--)
          if (int64_t(c.image_width >> n) >= Info.WantWidth &&
              int64_t(c.image_height >> n) >= Info.WantHeight) {
            c.scale_denom = 1u << n;
            break;
          }
      break;
    }
    }
    Info.ScaleUsed = int32_t(c.scale_denom);
    // Fills in the output size without starting to decode, which both ParamsOnly and the cost
    // check depend on.
    jpeg_calc_output_dimensions(&c);
    if (!ParamsOnly) {
      const int64_t budget = DecodeBudget(Stream, at);
      if (DecodeCost(c) > budget)
        throw EIEJpegException(FormatMsg("JPEG: a %u x %u frame is too large for a stream of this size",
                                         unsigned(c.image_width), unsigned(c.image_height)));
      // libjpeg's own buffers (a progressive image keeps every coefficient) stay within the same
      // budget: past it libjpeg reports that it has no backing store instead of allocating.
      c.mem->max_memory_to_use = long(std::min<int64_t>(budget, std::numeric_limits<long>::max()));
      // Output space, DCT method and scale have to be set by now. For a multi-scan image this call
      // reads all the scans, so the scan limit mostly acts here.
      jpeg_start_decompress(&c);
    }
    Info.Width = int32_t(c.output_width);
    Info.Height = int32_t(c.output_height);
    if (!ParamsOnly && !*Aborting) {
      TIEPixelFormat pf = ie24RGB;
      if (Info.Native)
        pf = c.out_color_space == JCS_GRAYSCALE ? ie8g : c.out_color_space == JCS_CMYK ? ieCMYK : ie24RGB;
      Bitmap->Allocate(Info.Width, Info.Height, pf);
      // Colour rows go through the hook only when there is a profile to convert them with.
      const bool managed = Info.ColourManaged && Icc && Icc->IsValid();
      // A large picture's pages are made resident ahead of the decoder by the other threads.
      IEWriteRowsWithPagesAhead(Bitmap, [&](TIEPagesAhead& Ahead) {
        ReadRows(c, Bitmap, InvertCMYK, managed, Info.ConvertParams, Aborting, Percent, Ahead);
      });
      if (*Aborting && Error.empty()) Error = "JPEG: fewer rows than the image height";
    }
  } catch (const Exception& e) {
    *Aborting = true;
    // libjpeg's own texts (the message table's) and the platform's say whose reason it is, as
    // the reader's own do.
    const std::string what = e.what();
    Error = what.rfind("JPEG: ", 0) == 0 ? what : "JPEG: " + what;
  } catch (const std::bad_alloc&) {
    *Aborting = true;
    Error = "JPEG: not enough memory";
  }
  // Runs after a failure too, so the caller gets whatever segments were read before it.
  CollectMarkers(kept, Markers);
  if (!*Aborting && !ParamsOnly) {
    // The picture is complete by now. With the flag detached and the exception swallowed, a fault
    // in the bytes after the last row cannot turn success into failure.
    d.Err.Aborting = nullptr;
    try {
      jpeg_finish_decompress(&c);
    } catch (const Exception&) {
    }
  }
  // Read after finishing, so that warnings from the end of the stream are counted as well.
  if (d.Err.Pub.num_warnings != 0) {
    Info.WarningTot = int32_t(d.Err.Pub.num_warnings);
    Info.WarningCode = d.Err.WarningCode;
  }
  ok = !*Aborting;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Writing

void IEJpegWrite(TStream* Stream, TIEBitmap* Bitmap, const TIEJpegWriteInfo& Info, TIEMarkerList* Markers,
                 std::atomic<bool>* Aborting, const std::function<void(int)>& Percent)
{
  std::atomic<bool> localAbort{false};
  if (!Aborting) Aborting = &localAbort;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  if (W <= 0 || H <= 0 || Bitmap->GetPixelFormat() == ienull) {
    *Aborting = true;
    return;
  }
  // There is no catch in this function, unlike in IEJpegRead: a libjpeg error raises the flag and
  // leaves as an exception, with k cleaning up.
  TCompress k(Aborting);
  jpeg_compress_struct& c = k.C;
  IEJpegAttachDestination(&c, Stream, Aborting);
  c.image_width = JDIMENSION(W);
  c.image_height = JDIMENSION(H);
  const bool cmyk = Info.ColorSpace == 3 || Info.ColorSpace == 4;
  c.input_components = cmyk ? 4 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // Derives its defaults from in_color_space, so that has to be set before, and every setting
  // below has to come after or it would be overwritten.
  jpeg_set_defaults(&c);
  switch (Info.ColorSpace) {
  case 1:
    jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    break;
  case 2:
    jpeg_set_colorspace(&c, JCS_YCbCr);
    break;
  case 3:
    jpeg_set_colorspace(&c, JCS_CMYK);
    break;
  case 4:
    jpeg_set_colorspace(&c, JCS_YCCK);
    break;
  default:
    jpeg_set_colorspace(&c, JCS_RGB);
    break;
  }
  c.density_unit = 1;
  c.X_density = uint16_t(Info.DpiX ? Info.DpiX : gDefaultDPIX);
  c.Y_density = uint16_t(Info.DpiY ? Info.DpiY : gDefaultDPIY);
  switch (Info.DctMethod) {
  case 0:
    c.dct_method = JDCT_ISLOW;
    break;
  case 1:
    c.dct_method = JDCT_IFAST;
    break;
  case 2:
    c.dct_method = JDCT_FLOAT;
    break;
  }
  c.optimize_coding = Info.OptimalHuffman;
  c.smoothing_factor = std::clamp(Info.Smooth, 0, 100);
  // TRUE keeps the quantization values within 255, as baseline decoders need at low qualities.
  jpeg_set_quality(&c, std::clamp(Info.Quality, 1, 100), TRUE);
  // jpeg_set_colorspace switches the JFIF header off for CMYK, and without that header the density
  // set above would not be written.
  if (Info.ColorSpace == 3) c.write_JFIF_header = TRUE;
  // The scan script depends on the component count and colour space, so this has to follow
  // jpeg_set_colorspace.
  if (Info.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between starting and the first row. APP14 is left out
  // because libjpeg writes its own where the colour space needs it, and an old one could name the
  // wrong transform.
  if (Markers)
    for (int i = 0; i < Markers->GetCount(); i++)
      if (Markers->GetMarkerType(i) != JPEG_APP0 + 14)
        jpeg_write_marker(&c, Markers->GetMarkerType(i),
                          static_cast<const JOCTET*>(Markers->GetMarkerData(i)),
                          unsigned(Markers->GetMarkerLength(i)));
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  std::vector<uint8_t> work(size_t(W) * 4);
  while (int(c.next_scanline) < H && !*Aborting) {
    int y = int(c.next_scanline);
    JSAMPROW row;
    // Rows already in the encoder's layout are passed without a copy; ie24RGB to CMYK is converted
    // a row at a time, and all other formats go pixel by pixel through GetPixels.
    if (pf == ie24RGB && !cmyk) {
      row = static_cast<JSAMPROW>(Bitmap->GetScanLine(y));
    } else if (pf == ieCMYK && cmyk) {
      row = static_cast<JSAMPROW>(Bitmap->GetScanLine(y));
    } else if (pf == ie24RGB) {
      IEConvertColorFunction(Bitmap->GetScanLine(y), iecmsBGR, work.data(), iecmsCMYK, W, nullptr);
      row = work.data();
    } else {
      for (int x = 0; x < W; x++) {
        TRGB p = Bitmap->GetPixels(x, y);
        if (cmyk) {
          TCMYK q = IERGB2CMYK(p);
          work[4 * size_t(x)] = q.c, work[4 * size_t(x) + 1] = q.m, work[4 * size_t(x) + 2] = q.y,
                   work[4 * size_t(x) + 3] = q.k;
        } else
          work[3 * size_t(x)] = p.b, work[3 * size_t(x) + 1] = p.g, work[3 * size_t(x) + 2] = p.r;
      }
      row = work.data();
    }
    jpeg_write_scanlines(&c, &row, 1);
    if (Percent) Percent(int(int64_t(c.next_scanline) * 100 / H));
  }
  // Writes the last block through TermDestination. After an abort it is skipped, and the output
  // stays incomplete. A short write during this call still raises the flag, so the caller should
  // test it after returning.
  if (!*Aborting) jpeg_finish_compress(&c);
}
