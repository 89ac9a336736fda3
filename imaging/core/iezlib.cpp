/*
 * Compresses and expands zlib data in three ways: whole blocks in memory, one stream into another,
 * and filter streams that work piece by piece as they are written or read. All of them drive a
 * z_stream in a loop, handing it input and output room and passing each result through CCheck or
 * DCheck, which turn failures into exceptions. The filters also remember where they left the
 * underlying stream and return there before touching it again, so others may move it between
 * calls. A compressing filter has to be finished, explicitly or by its destructor, before its
 * output is complete.
 */
#include "imaging/core/iezlib.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

static const char kInvalidOp[] = "Invalid ZStream operation!";
// Size of the filters' buffer, which holds output when compressing and input when expanding. The
// allocation, avail_out and the fill count all use this constant and must stay in step.
constexpr int kFilterBufSize = 65536;
constexpr int kStreamBufSize = 32768;
constexpr int kSkipBufSize = 8192;
// Deflate cannot expand a byte into more than 1032 bytes (two 1-bit codes per 258-byte match);
// a little margin on top.
constexpr int64_t kMaxInflateRatio = 1040;
// Largest count handed to zlib at once (its counts are 32-bit).
constexpr int64_t kMaxZChunk = 1 << 30;

// Any value without a case of its own gets zlib's default level.
static int ZLevel(TZCompressionLevel Level)
{
  switch (Level) {
  case zcNone:
    return 0;
  case zcFastest:
    return 1;
  case zcMax:
    return 9;
  default:
    return Z_DEFAULT_COMPRESSION;
  }
}

// zlib's text for the code, with the stream's own detail when it gives one.
static std::string ZMessage(int Code, const z_stream& Z)
{
  // Builds for example "data error: incorrect header check": zlib's general text, then the
  // stream's detail. A code outside the list leaves the general part empty, and the detail then
  // stands without the colon.
  std::string msg;
  switch (Code) {
  case Z_STREAM_ERROR:
  case Z_DATA_ERROR:
  case Z_MEM_ERROR:
  case Z_BUF_ERROR:
  case Z_VERSION_ERROR:
  case Z_ERRNO:
  case Z_NEED_DICT:
    msg = zError(Code);
    break;
  default:
    break;
  }
  if (Z.msg) msg += std::string(msg.empty() ? "" : ": ") + Z.msg;
  return msg;
}

static int CCheck(int Code, const z_stream& Z)
{
  // Z_BUF_ERROR counts as a failure here, unlike in DCheck, so callers must give deflate output
  // room at each call.
  if (Code < 0) throw EZCompressionError(ZMessage(Code, Z));
  return Code;
}

// Inflate results that must end a loop: errors, and a stream asking for a preset dictionary
// (it would make no progress however often it is called).
static int DCheck(int Code, const z_stream& Z)
{
  // Z_BUF_ERROR is let through because it only says that this call could make no progress. The
  // caller knows whether more input or more room can still come, and decides.
  if ((Code < 0 && Code != Z_BUF_ERROR) || Code == Z_NEED_DICT) throw EZDecompressionError(ZMessage(Code, Z));
  return Code;
}

static int64_t RoundUp256(int64_t n)
{
  return (n + 255) & ~int64_t(255);
}

// Ends a zlib stream however the routine that set it up leaves.
struct TZEnd
{
  // Held by reference, so the guard must be declared after its z_stream and only once the init
  // call has succeeded.
  z_stream& Z;
  bool Inflate;
  ~TZEnd() { Inflate ? inflateEnd(&Z) : deflateEnd(&Z); }
};

// ---- one-shot routines ------------------------------------------------------------------------

// Sets Block's size to Size bytes (keeping what it holds); false when memory is short, Block
// unchanged.
static bool Resize(TZBlock& Block, int64_t Size)
{
  // At least one byte is asked for, since realloc with size 0 may free the block and return null,
  // which would look like a failure.
  auto* p = static_cast<uint8_t*>(std::realloc(Block.get(), static_cast<size_t>(std::max<int64_t>(Size, 1))));
  if (!p) return false;
  (void)Block.release();
  // realloc has already freed or moved the old block, so the old pointer had to be released first;
  // otherwise reset would free it a second time.
  Block.reset(p);
  return true;
}

void ZCompress(const void* In, int InSize, TZBlock& Out, int& OutSize, TZCompressionLevel Level)
{
  // Cleared before anything can fail, so after an exception the caller finds an empty block and
  // size 0.
  Out.reset();
  OutSize = 0;
  if (InSize < 0) throw EZCompressionError(FormatMsg("ZCompress: input size %d is negative", InSize));
  z_stream z{};
  CCheck(deflateInit(&z, ZLevel(Level)), z);
  TZEnd end{z, false};
  // Room for the input plus a tenth plus 12 bytes, rounded up to 256: 1000 bytes in give 1112,
  // hence 1280. Computed in 64 bits because the sum can pass INT_MAX.
  int64_t cap = RoundUp256(static_cast<int64_t>(InSize) + InSize / 10 + 12);
  TZBlock buf;
  if (!Resize(buf, cap))
    throw EZCompressionError(FormatMsg("ZCompress: cannot allocate %lld bytes", static_cast<long long>(cap)));
  z.next_in = static_cast<Bytef*>(const_cast<void*>(In));
  z.avail_in = static_cast<uInt>(InSize);
  for (;;) {
    // Set anew on each round, because growing the buffer may have moved it.
    z.next_out = buf.get() + z.total_out;
    z.avail_out = static_cast<uInt>(cap - static_cast<int64_t>(z.total_out));
    if (CCheck(deflate(&z, Z_FINISH), z) == Z_STREAM_END) break;
    // With Z_FINISH, anything short of Z_STREAM_END means the room ran out, so a little more is
    // added and deflate goes on where it stopped.
    cap += 256;
    if (!Resize(buf, cap))
      throw EZCompressionError(
          FormatMsg("ZCompress: cannot grow the output to %lld bytes", static_cast<long long>(cap)));
  }
  if (z.total_out > static_cast<uLong>(INT_MAX))
    throw EZCompressionError("ZCompress: the compressed data exceeds 2 GiB");
  OutSize = static_cast<int>(z.total_out);
  Resize(buf, OutSize); // giving back the spare room; kept when that fails
  Out = std::move(buf);
}

void ZDecompress(const void* In, int InSize, TZBlock& Out, int& OutSize, int OutEstimate)
{
  Out.reset();
  OutSize = 0;
  if (InSize < 0) throw EZDecompressionError(FormatMsg("ZDecompress: input size %d is negative", InSize));
  z_stream z{};
  DCheck(inflateInit(&z), z);
  TZEnd end{z, true};
  // The most the input could inflate to, held to INT_MAX because OutSize is an int. For 100 bytes
  // it is 100 * 1040 + 256 = 104256, so neither a wrong estimate nor bad data can make the buffer
  // grow past that.
  const int64_t limit = std::min<int64_t>(INT_MAX, static_cast<int64_t>(InSize) * kMaxInflateRatio + 256);
  const int64_t step = std::max<int64_t>(256, RoundUp256(InSize));
  // An estimate only sets the first size. If it is too small the loop grows the buffer, and if it
  // is too large the limit cuts it.
  int64_t cap = std::min(limit, OutEstimate > 0 ? static_cast<int64_t>(OutEstimate) : step);
  TZBlock buf;
  if (!Resize(buf, cap))
    throw EZDecompressionError(
        FormatMsg("ZDecompress: cannot allocate %lld bytes", static_cast<long long>(cap)));
  z.next_in = static_cast<Bytef*>(const_cast<void*>(In));
  z.avail_in = static_cast<uInt>(InSize);
  for (;;) {
    z.next_out = buf.get() + z.total_out;
    z.avail_out = static_cast<uInt>(cap - static_cast<int64_t>(z.total_out));
    int r = DCheck(inflate(&z, Z_NO_FLUSH), z);
    if (r == Z_STREAM_END) break;
    // Room left over means inflate stopped for want of input. All input was given at the start, so
    // Z_BUF_ERROR here means the data ends early; empty input ends this way too. Z_OK just leads
    // to another call.
    if (z.avail_out > 0) {
      if (r == Z_BUF_ERROR)
        throw EZDecompressionError(ZMessage(Z_BUF_ERROR, z) + " (the compressed data is truncated)");
      continue;
    }
    if (cap >= limit)
      throw EZDecompressionError(
          FormatMsg("ZDecompress: the data inflates beyond %lld bytes", static_cast<long long>(limit)));
    // Grow geometrically (at least by the step) so a large output costs no quadratic copying.
    cap = std::min(limit, cap + std::max(step, cap));
    if (!Resize(buf, cap))
      throw EZDecompressionError(
          FormatMsg("ZDecompress: cannot grow the output to %lld bytes", static_cast<long long>(cap)));
  }
  OutSize = static_cast<int>(z.total_out);
  Resize(buf, OutSize); // giving back the spare room; kept when that fails
  Out = std::move(buf);
}

std::string ZCompressStr(const std::string& S, TZCompressionLevel Level)
{
  if (S.size() > static_cast<size_t>(INT_MAX))
    throw EZCompressionError("ZCompressStr: the text exceeds 2 GiB");
  TZBlock out;
  int n;
  ZCompress(S.data(), static_cast<int>(S.size()), out, n, Level);
  return std::string(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(n));
}

std::string ZDecompressStr(const std::string& S)
{
  // An empty string raises as truncated data, since even an empty text compresses to a few bytes.
  if (S.size() > static_cast<size_t>(INT_MAX))
    throw EZDecompressionError("ZDecompressStr: the data exceeds 2 GiB");
  TZBlock out;
  int n;
  ZDecompress(S.data(), static_cast<int>(S.size()), out, n);
  return std::string(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(n));
}

void ZCompressStream(TStream* In, TStream* Out, TZCompressionLevel Level)
{
  std::vector<uint8_t> inBuf(kStreamBufSize), outBuf(kStreamBufSize);
  z_stream z{};
  CCheck(deflateInit(&z, ZLevel(Level)), z);
  TZEnd end{z, false};
  // Feeds the current input through deflate and writes out what it yields. Without Z_FINISH it
  // repeats while input remains or the output buffer came back full, as more may be waiting inside
  // zlib; with Z_FINISH it repeats until the stream's end is reached.
  auto run = [&](int flush) {
    int r;
    do {
      z.next_out = outBuf.data();
      z.avail_out = kStreamBufSize;
      r = CCheck(deflate(&z, flush), z);
      Out->WriteBuffer(outBuf.data(), kStreamBufSize - z.avail_out);
    } while (flush == Z_FINISH ? r != Z_STREAM_END : (z.avail_in > 0 || z.avail_out == 0));
  };
  for (;;) {
    int64_t n = In->Read(inBuf.data(), kStreamBufSize);
    if (n <= 0) break;
    z.next_in = inBuf.data();
    z.avail_in = static_cast<uInt>(n);
    run(Z_NO_FLUSH);
  }
  run(Z_FINISH);
}

void ZDecompressStream(TStream* In, TStream* Out)
{
  std::vector<uint8_t> inBuf(kStreamBufSize), outBuf(kStreamBufSize);
  z_stream z{};
  DCheck(inflateInit(&z), z);
  TZEnd end{z, true};
  for (;;) {
    int64_t n = In->Read(inBuf.data(), kStreamBufSize);
    // Input may only run out after Z_STREAM_END, which returns from the inner loop, so getting
    // here with nothing read means a cut-off stream. What was expanded before that has already
    // been written to Out.
    if (n <= 0) throw EZDecompressionError(ZMessage(Z_BUF_ERROR, z) + " (the compressed data is truncated)");
    z.next_in = inBuf.data();
    z.avail_in = static_cast<uInt>(n);
    int r;
    do {
      z.next_out = outBuf.data();
      z.avail_out = kStreamBufSize;
      r = DCheck(inflate(&z, Z_NO_FLUSH), z);
      Out->WriteBuffer(outBuf.data(), kStreamBufSize - z.avail_out);
      if (r == Z_STREAM_END) {
        // Leave In right after the compressed data.
        if (z.avail_in > 0) In->Seek(-static_cast<int64_t>(z.avail_in), soCurrent);
        return;
      }
    } while (z.avail_in > 0 || z.avail_out == 0);
  }
}

// ---- filters ----------------------------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream* Strm)
    : FStrm(Strm), FBuffer(std::make_unique_for_overwrite<uint8_t[]>(kFilterBufSize))
{
  // The filter starts at the stream's current position, not at its beginning. Strm must not be
  // null, and it must outlive a compressing filter, whose destructor may still write to it.
  FStrmPos = Strm->Position();
}

void TCustomZStream::DoProgress()
{
  if (OnProgress) OnProgress(this);
}

int64_t TCustomZStream::Size()
{
  throw EZLibError(kInvalidOp);
}

TZCompressionStream::TZCompressionStream(TStream* Dest, TZCompressionLevel CompressionLevel)
    : TCustomZStream(Dest)
{
  FZStream.next_out = FBuffer.get();
  FZStream.avail_out = kFilterBufSize;
  CCheck(deflateInit(&FZStream, ZLevel(CompressionLevel)), FZStream);
}

TZCompressionStream::~TZCompressionStream()
{
  try {
    // Writes the remaining data if the caller has not called Finish. Errors are dropped at this
    // point, so a caller that needs to know the output is complete calls Finish first.
    Finish();
  } catch (const Exception&) {
    // Nowhere to report from a destructor; Finish raised to any caller that called it first.
  }
  deflateEnd(&FZStream);
}

void TZCompressionStream::WriteBufferToDest(int64_t Count)
{
  FStrm->WriteBuffer(FBuffer.get(), Count);
  FZStream.next_out = FBuffer.get();
  FZStream.avail_out = kFilterBufSize;
  FStrmPos = FStrm->Position();
}

int64_t TZCompressionStream::Read(void*, int64_t)
{
  throw EZCompressionError(kInvalidOp);
}

int64_t TZCompressionStream::Write(const void* Buffer, int64_t Count)
{
  // Once finished, the zlib stream is closed and nothing can be appended.
  if (FFinished) throw EZCompressionError(kInvalidOp);
  if (Count <= 0) return 0;
  if (FStrm->Position() != FStrmPos) FStrm->SetPosition(FStrmPos);
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t left = Count;
  while (left > 0) {
    int64_t chunk = std::min(left, kMaxZChunk);
    FZStream.next_in = const_cast<Bytef*>(p);
    FZStream.avail_in = static_cast<uInt>(chunk);
    while (FZStream.avail_in > 0) {
      CCheck(deflate(&FZStream, Z_NO_FLUSH), FZStream);
      // A full buffer is emptied at once, so the next deflate call has room. Data short of a full
      // buffer stays here or inside zlib until later writes or Finish.
      if (FZStream.avail_out == 0) {
        WriteBufferToDest(kFilterBufSize);
        DoProgress();
      }
    }
    p += chunk;
    left -= chunk;
  }
  return Count;
}

int64_t TZCompressionStream::Seek(int64_t Offset, uint16_t Origin)
{
  // Answers only the question of the current position, as the number of uncompressed bytes taken
  // so far.
  if (Offset == 0 && Origin == soCurrent) return static_cast<int64_t>(FZStream.total_in);
  throw EZCompressionError(kInvalidOp);
}

void TZCompressionStream::Finish()
{
  if (FFinished) return;
  // Set before the work, so a Finish that raised is not tried again by the destructor.
  FFinished = true;
  if (FStrm->Position() != FStrmPos) FStrm->SetPosition(FStrmPos);
  FZStream.next_in = nullptr;
  FZStream.avail_in = 0;
  while (CCheck(deflate(&FZStream, Z_FINISH), FZStream) != Z_STREAM_END)
    if (FZStream.avail_out == 0) WriteBufferToDest(kFilterBufSize);
  // Writes the last, usually partial, buffer; skipped when it holds nothing.
  if (FZStream.avail_out < static_cast<uInt>(kFilterBufSize))
    WriteBufferToDest(kFilterBufSize - FZStream.avail_out);
}

float TZCompressionStream::GetCompressionRate() const
{
  if (FZStream.total_in == 0) return 0;
  // The share saved in percent: 1000 bytes packed into 250 give 75, and output larger than the
  // input gives a negative rate. Before Finish the figure is provisional, as zlib still holds data
  // back.
  return static_cast<float>((1.0 - static_cast<double>(FZStream.total_out) / FZStream.total_in) * 100.0);
}

TZDecompressionStream::TZDecompressionStream(TStream* Source) : TCustomZStream(Source), FStartPos(FStrmPos)
{
  FZStream.next_in = FBuffer.get();
  FZStream.avail_in = 0;
  DCheck(inflateInit(&FZStream), FZStream);
}

TZDecompressionStream::~TZDecompressionStream()
{
  inflateEnd(&FZStream);
}

int64_t TZDecompressionStream::Read(void* Buffer, int64_t Count)
{
  // After the end of the compressed data each read gives 0, even if the source has more bytes
  // behind it.
  if (Count <= 0 || FEnded) return 0;
  if (FStrm->Position() != FStrmPos) FStrm->SetPosition(FStrmPos);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t produced = 0;
  while (produced < Count) {
    if (FZStream.avail_in == 0) {
      int64_t n = FStrm->Read(FBuffer.get(), kFilterBufSize);
      // A source that runs dry does not raise: the caller gets a short count, or 0.
      if (n <= 0) break;
      FZStream.next_in = FBuffer.get();
      FZStream.avail_in = static_cast<uInt>(n);
      FStrmPos = FStrm->Position();
      DoProgress();
    }
    uInt room = static_cast<uInt>(std::min(Count - produced, kMaxZChunk));
    FZStream.next_out = out + produced;
    FZStream.avail_out = room;
    int r = DCheck(inflate(&FZStream, Z_NO_FLUSH), FZStream);
    produced += room - FZStream.avail_out;
    // With input and room both left, no progress means the data cannot go on.
    if (r == Z_BUF_ERROR && FZStream.avail_in > 0 && FZStream.avail_out > 0)
      throw EZDecompressionError(ZMessage(r, FZStream));
    if (r == Z_STREAM_END) {
      FEnded = true;
      // Put the unused input back so the source stands right after the compressed data.
      if (FZStream.avail_in > 0) {
        // FStrmPos has to follow the step back, or a later call would move the source forward
        // again.
        FStrm->Seek(-static_cast<int64_t>(FZStream.avail_in), soCurrent);
        FStrmPos = FStrm->Position();
        FZStream.avail_in = 0;
      }
      break;
    }
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t)
{
  throw EZDecompressionError(kInvalidOp);
}

void TZDecompressionStream::Skip(int64_t Count, bool Exact)
{
  // Moves forward by expanding into a scratch buffer and discarding it. With Exact, 20000 bytes go
  // as 8192, 8192 and 3616, and a shortfall raises EReadError; without it, Count is ignored and
  // reading goes on until Read gives 0.
  uint8_t buf[kSkipBufSize];
  while (!Exact || Count > 0) {
    int64_t want = Exact ? std::min<int64_t>(Count, kSkipBufSize) : kSkipBufSize;
    int64_t n = Read(buf, want);
    if (!Exact) {
      if (n == 0) return;
      continue;
    }
    if (n != want) throw EReadError("Stream read error");
    Count -= n;
  }
}

int64_t TZDecompressionStream::Seek(int64_t Offset, uint16_t Origin)
{
  // Expanded data can only be passed forward or restarted. With 1000 bytes produced, seeking to
  // 1500 from the beginning skips 500, while seeking to 200 raises; a caller going back must first
  // seek to 0.
  const int64_t produced = static_cast<int64_t>(FZStream.total_out);
  if (Offset == 0 && Origin == soBeginning) {
    DCheck(inflateReset(&FZStream), FZStream);
    FZStream.next_in = FBuffer.get();
    FZStream.avail_in = 0;
    FEnded = false;
    // Back to where the compressed data began, which need not be the start of the source.
    FStrm->SetPosition(FStartPos);
    FStrmPos = FStartPos;
  } else if (Offset >= 0 && Origin == soCurrent) {
    Skip(Offset, true);
  } else if (Origin == soBeginning && Offset >= produced) {
    Skip(Offset - produced, true);
  } else if (Offset == 0 && Origin == soEnd) {
    // Expands all that is left, so the value returned is the full expanded size.
    Skip(0, false);
  } else {
    throw EZDecompressionError(kInvalidOp);
  }
  return static_cast<int64_t>(FZStream.total_out);
}
