// Feeds arbitrary bytes to the IEV reader as the records of a stream: the harness writes the
// header and compresses the body itself, so the fuzzer works on the records (which it could not
// reach through a zlib stream) of every version. Byte 0 picks the version, byte 1 how many pool
// entries (a small PNG each) come before the body and their reference counts; the rest is the
// body. A stream that loads must save and load again to the same stream, and a failed one
// must leave the view as it was. The body's bytes are also read record by record. What loads is
// painted into small targets. Its three views serve every run (fuzz/fuzzsharedview.h).
// Runs with -entropic=0 unless the command line says otherwise (fuzz/fuzzflags.h): each run
// reaches some 16,000 edges and 30,000 features (the reader, the writer, the painters), and the
// default schedule's weighing of them cost about a sixth of the runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzsharedview.h"
#include "fuzz/fuzzvectpaint.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

void PutI32(std::string& Out, int32_t V)
{
  const auto u = static_cast<uint32_t>(V);
  for (int i = 0; i < 4; i++)
    Out += static_cast<char>(u >> (8 * i));
}

const std::string& PoolPng()
{
  static const std::string png = [] {
    TIEBitmap b(3, 2, ie24RGB);
    b.Fill(200);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    TStringStream s;
    io.SaveToStreamPNG(&s);
    return s.DataString();
  }();
  return png;
}

std::string Save(TVavevOdVect& V)
{
  TStringStream s;
  V.SaveToStreamIEV(&s);
  return s.DataString();
}

} // namespace

IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  const TFuzzSharedViewsRun run; // the views back as the run found them
  FuzzKeepImagesInMemory();
  if (size < 2) return 0;
  const char version = static_cast<char>('1' + data[0] % (IEVVER - '1' + 1));
  const int pool = data[1] & 3;
  std::string s = "IEV";
  s += version;
  PutI32(s, 0);
  if (version == '1') {
    PutI32(s, 1);
  } else {
    const double scale = 1;
    s.append(reinterpret_cast<const char*>(&scale), 8);
  }
  PutI32(s, pool);
  for (int i = 0; i < pool; i++) {
    // Bits 2-7 of byte 1: which entries hold an image.
    const bool image = (data[1] >> (2 + i)) & 1;
    PutI32(s, image ? 1 : 0);
    if (!image) continue;
    if (version <= '2') return 0; // BMP pools are the other harness's
    s += PoolPng();
    if (version >= '7' && version < '=') {
      // Alpha rows of the 3 x 2 image, all opaque.
      const uint8_t rows[8] = {255, 255, 255, 0, 255, 255, 255, 0};
      uLongf n = compressBound(sizeof rows);
      std::string z(n, '\0');
      compress(reinterpret_cast<Bytef*>(z.data()), &n, rows, sizeof rows);
      PutI32(s, static_cast<int32_t>(n));
      s.append(z.data(), n);
    }
  }
  uLongf n = compressBound(size - 2);
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, data + 2, size - 2);
  s.append(z.data(), n);

  // The same bytes as records read one at a time: each consumes what it read, and a record that
  // raises adds nothing and leaves the stream where it was. The view before the raising record
  // is made again in a second view from the records before it (reading is deterministic), so
  // only a raise costs a save, not every record.
  {
    TVavevOdVect& r = FuzzSharedView(0).View;
    const auto readRecords = [&](TVavevOdVect& V, TReadOnlyMemoryStream& Recs, int Count) {
      for (int i = 0; i < Count; i++)
        V.ReadObj(&Recs, version, (i & 1) == 0);
    };
    TReadOnlyMemoryStream recs(data + 2, static_cast<int64_t>(size - 2));
    for (int i = 0; i < 64 && recs.Remaining() > 0; i++) {
      const int64_t at = recs.Position();
      try {
        r.ReadObj(&recs, version, (i & 1) == 0);
      } catch (const EReadError&) {
        if (recs.Position() != at) std::abort();
        TVavevOdVect& was = FuzzSharedView(2).View;
        TReadOnlyMemoryStream again(data + 2, static_cast<int64_t>(size - 2));
        readRecords(was, again, i);
        if (Save(r) != Save(was)) std::abort();
        break;
      }
      if (recs.Position() <= at) std::abort();
    }
  }

  TFuzzSharedView& shared = FuzzSharedView(1);
  TVavevOdVect& v = shared.View;
  const std::string& before = shared.Before();
  try {
    TReadOnlyMemoryStream in(s.data(), static_cast<int64_t>(s.size()));
    if (!v.LoadFromStreamIEV(&in)) std::abort(); // the header is always right
  } catch (const EReadError&) {
    if (Save(v) != before) std::abort();
    // The view is as its reset leaves it (just checked): no reset at the run's end, which would
    // load the start box again and reserve its record array (ASan maps and unmaps each such block).
    shared.Used = false;
    return 0;
  }
  // What was read saves and reads back to itself.
  const std::string first = Save(v);
  TVavevOdVect& w = FuzzSharedView(2).View;
  TReadOnlyMemoryStream again(first.data(), static_cast<int64_t>(first.size()));
  if (!w.LoadFromStreamIEV(&again) || Save(w) != first) std::abort();
  FuzzPaintObjects(v);
  return 0;
}
