// JPEG 2000 and camera RAW against their peers, one thread, best of the runs.
//   JPEG 2000: a 4000 x 3000 RGB picture decoded and encoded (lossless, LRCP, one layer) through
//   the I/O component (TVavevOdIO::LoadFromStream / SaveToStream) vs OpenJPEG called directly
//   with the same parameters on the same memory.
//   Camera RAW: a 24 MP synthetic Bayer file (a Sinar TIFF of 6000 x 4000 16-bit samples, which
//   both peers know) developed by IEReadCameraRAWStream from the file vs `dcraw -q 0 -c` and
//   LibRaw's `dcraw_emu -q 0 -Z -` (bilinear, one thread) on the same file.
// Ratios below 1 mean faster than the peer.
#include <benchmark/benchmark.h>

#include <openjpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/camraw.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int W = 4000, H = 3000;

void Picture(TIEBitmap& b)
{
  b.Allocate(W, H, ie24RGB);
  uint32_t s = 7;
  for (int y = 0; y < H; y++) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < W; x++, row += 3) {
      s = s * 1664525u + 1013904223u;
      // The top three bits give noise of 0 to 7; the same n goes into bytes 0 and 2 of the pixel.
      const int n = int(s >> 29);
      row[0] = uint8_t(x * 255 / W + n);
      // The ramp reaches 254 and the stripes add 0, 20 or 40, so the sum can pass 255 and is
      // wrapped: 294 becomes 38.
      row[1] = uint8_t((y * 255 / H + (x / 37 % 3) * 20) & 255);
      row[2] = uint8_t(((x / 50 + y / 40) % 2 ? 180 : 60) + n);
    }
  }
}

// A memory file for OpenJPEG's callbacks. Reading, writing, skipping and seeking all share Pos,
// which may lie beyond the end of D.
struct TMem
{
  std::vector<uint8_t> D;
  size_t Pos = 0;
};
OPJ_SIZE_T MRead(void* b, OPJ_SIZE_T n, void* u)
{
  auto* m = static_cast<TMem*>(u);
  // OpenJPEG expects -1, not 0, at the end of the data. The test also catches a Pos moved past the
  // end, which would make the subtraction below wrap.
  if (m->Pos >= m->D.size()) return OPJ_SIZE_T(-1);
  n = std::min(n, m->D.size() - m->Pos);
  std::memcpy(b, m->D.data() + m->Pos, n);
  m->Pos += n;
  return n;
}
OPJ_SIZE_T MWrite(void* b, OPJ_SIZE_T n, void* u)
{
  auto* m = static_cast<TMem*>(u);
  // D grows only when a write passes its end. After a seek back, bytes are replaced in place: with
  // 100 bytes held, writing 4 at position 10 leaves the size at 100. A gap left by a skip is
  // filled with zeros.
  if (m->D.size() < m->Pos + n) m->D.resize(m->Pos + n);
  std::memcpy(m->D.data() + m->Pos, b, n);
  m->Pos += n;
  return n;
}
OPJ_OFF_T MSkip(OPJ_OFF_T n, void* u)
{
  // A negative n also works, as the unsigned addition wraps round to a smaller Pos.
  static_cast<TMem*>(u)->Pos += size_t(n);
  return n;
}
OPJ_BOOL MSeek(OPJ_OFF_T n, void* u)
{
  static_cast<TMem*>(u)->Pos = size_t(n);
  return OPJ_TRUE;
}
opj_stream_t* MStream(TMem& m, bool in)
{
  opj_stream_t* s = opj_stream_create(1 << 16, in);
  // The null argument is the free function: the stream does not own m, so m must outlive it.
  opj_stream_set_user_data(s, &m, nullptr);
  if (in) {
    // OpenJPEG works out the bytes left from this length, so a reading stream needs it; a writing
    // one has no length yet.
    opj_stream_set_user_data_length(s, m.D.size());
    opj_stream_set_read_function(s, MRead);
  } else {
    opj_stream_set_write_function(s, MWrite);
  }
  opj_stream_set_skip_function(s, MSkip);
  opj_stream_set_seek_function(s, MSeek);
  return s;
}

double PeerDecode(const std::vector<uint8_t>& file)
{
  // The file is copied into m before the clock starts, so the copy is not charged to the peer.
  TMem m{file};
  const auto t0 = Clock::now();
  opj_stream_t* s = MStream(m, true);
  opj_codec_t* c = opj_create_decompress(OPJ_CODEC_JP2);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(c, &p);
  opj_image_t* im = nullptr;
  // The header has to be read first: it creates the image that opj_decode then fills.
  opj_read_header(s, c, &im);
  opj_decode(c, s, im);
  opj_end_decompress(c, s);
  // The peer's output: interleaved 8-bit rows, as an application would take them.
  std::vector<uint8_t> rgb(size_t(W) * H * 3);
  // OpenJPEG keeps each component in its own array of 32-bit values. Indexing all three by i
  // relies on their being full size, without subsampling.
  for (size_t i = 0; i < size_t(W) * H; i++)
    for (int k = 0; k < 3; k++)
      rgb[i * 3 + size_t(k)] = uint8_t(im->comps[k].data[i]);
  // The clock is read before the clean-up; our side is likewise measured while its component still
  // exists.
  const double t = Since(t0);
  opj_image_destroy(im);
  opj_destroy_codec(c);
  opj_stream_destroy(s);
  return t;
}

double PeerEncode(TIEBitmap& pic)
{
  const auto t0 = Clock::now();
  opj_image_cmptparm_t cp[3] = {};
  // A step of 1 both ways means that no component is subsampled.
  for (auto& k : cp)
    k.dx = k.dy = 1, k.w = W, k.h = H, k.prec = 8;
  opj_image_t* im = opj_image_create(3, cp, OPJ_CLRSPC_SRGB);
  // The image's extent must be set by hand, as opj_image_create only sizes the components.
  im->x1 = W, im->y1 = H;
  for (int y = 0; y < H; y++) {
    const auto* row = static_cast<const uint8_t*>(pic.GetScanLine(y));
    // Component 0 takes byte 2 of each pixel and component 2 takes byte 0, which reverses the
    // bitmap's byte order. This split into planes is part of the peer's time.
    for (int x = 0; x < W; x++)
      for (int k = 0; k < 3; k++)
        im->comps[k].data[size_t(y) * W + x] = row[x * 3 + 2 - k];
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  // A rate of 0 for the single layer means nothing is cut away, and tcp_mct = 1 turns on the
  // colour transform between the components.
  p.tcp_numlayers = 1, p.cp_disto_alloc = 1, p.tcp_rates[0] = 0, p.prog_order = OPJ_LRCP, p.tcp_mct = 1;
  TMem m;
  opj_stream_t* s = MStream(m, false);
  opj_codec_t* c = opj_create_compress(OPJ_CODEC_JP2);
  opj_setup_encoder(c, &p, im);
  opj_start_compress(c, im, s);
  opj_encode(c, s);
  opj_end_compress(c, s);
  const double t = Since(t0);
  opj_stream_destroy(s);
  opj_destroy_codec(c);
  opj_image_destroy(im);
  return t;
}

void BM_JPEG2000(benchmark::State& state)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX; // images in memory, as the peer's
  TVavevOdIO io(nullptr);
  // The picture lives in io's own bitmap, so our encoder and PeerEncode start from the same
  // pixels.
  Picture(*io.IEBitmap());
  TMemoryStream enc;
  io.SaveToStream(&enc, ioJP2);
  std::vector<uint8_t> file(size_t(enc.Size()));
  // Saving leaves the position after the last byte, so it is rewound before the bytes are copied
  // out. Both decoders then read this one file.
  enc.SetPosition(0);
  enc.ReadBuffer(file.data(), int64_t(file.size()));
  double oursDec = 1e9, oursEnc = 1e9, peerDec = 1e9, peerEnc = 1e9;
  for (auto _ : state) {
    TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
    // Constructed before the clock starts, so only the load itself is timed.
    TVavevOdIO r(nullptr);
    auto t0 = Clock::now();
    r.LoadFromStream(&in);
    oursDec = std::min(oursDec, Since(t0));
    TMemoryStream out;
    t0 = Clock::now();
    io.SaveToStream(&out, ioJP2);
    oursEnc = std::min(oursEnc, Since(t0));
    peerDec = std::min(peerDec, PeerDecode(file));
    peerEnc = std::min(peerEnc, PeerEncode(*io.IEBitmap()));
  }
  state.counters["decode_ms"] = oursDec * 1000;
  // 300 ms against the peer's 400 ms would give 0.75.
  state.counters["decode_vs_openjpeg"] = oursDec / peerDec;
  state.counters["encode_ms"] = oursEnc * 1000;
  state.counters["encode_vs_openjpeg"] = oursEnc / peerEnc;
}
BENCHMARK(BM_JPEG2000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The 24 MP Sinar file in a scratch folder.
std::string RawFile()
{
  // The file is written once, on the first call, and later calls return the same path. The path is
  // empty if the folder cannot be made.
  static std::string path = [] {
    std::string dir = "/tmp/jp2rawbenchXXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
    if (!mkdtemp(dir.data())) return std::string();
    const std::string p = dir + "/sinar.tif";
    const int RW = 6000, RH = 4000;
    std::vector<uint8_t> f(8, 0);
    // A big-endian TIFF header: MM, the number 42, and the directory at offset 8. Everything after
    // it must go high byte first, as put16 and put32 do.
    f[0] = f[1] = 'M', f[3] = 42, f[7] = 8;
    const auto put16 = [&f](uint32_t v) { f.push_back(uint8_t(v >> 8)), f.push_back(uint8_t(v)); };
    const auto put32 = [&f](uint32_t v) {
      for (int i = 3; i >= 0; i--)
        f.push_back(uint8_t(v >> (8 * i)));
    };
    // 8 + 2 + 84 + 4 puts the names at 98, and two fields of 64 bytes put the samples at 226.
    // Adding an entry means changing the 7 here, in put16 and in the array.
    const uint32_t names = 8 + 2 + 12 * 7 + 4, data = names + 128;
    put16(7);
    // Each row is tag, type, count and value, in the rising tag order TIFF asks for. The text
    // counts include the closing zero: 5 + 1 and 8 + 1. Text is too long for the value field, so
    // an offset stands there.
    const uint32_t e[7][4] = {{256, 4, 1, RW},    {257, 4, 1, RH},    {259, 3, 1, 1},
                              {262, 3, 1, 32803}, {271, 2, 6, names}, {272, 2, 9, names + 64},
                              {273, 4, 1, data}};
    for (const auto& x : e) {
      put16(x[0]), put16(x[1]), put32(x[2]);
      // A 16-bit value sits in the first half of the 4-byte field, so in big-endian order the
      // padding follows it; put32 would place it in the wrong half.
      if (x[1] == 3)
        put16(x[3]), put16(0);
      else
        put32(x[3]);
    }
    // Zero means that no further directory follows.
    put32(0);
    std::string mk = "Sinar", md = "Sinar 54";
    // Padding to 64 bytes keeps the offsets computed above true.
    mk.resize(64, '\0'), md.resize(64, '\0');
    f.insert(f.end(), mk.begin(), mk.end());
    f.insert(f.end(), md.begin(), md.end());
    uint32_t s = 1;
    for (int y = 0; y < RH; y++)
      for (int x = 0; x < RW; x++) {
        s = s * 1664525u + 1013904223u;
        // The parity of x and y gives the four Bayer positions different levels (0, 900, 500 or
        // 1400 extra). The largest sum is 6261, so the 14-bit mask never cuts anything.
        const uint32_t v = (800 + x / 3 + y / 2 + (x & 1) * 900 + (y & 1) * 500 + (s >> 26)) & 0x3FFF;
        f.push_back(uint8_t(v >> 8)), f.push_back(uint8_t(v));
      }
    FILE* o = fopen(p.c_str(), "wb");
    fwrite(f.data(), 1, f.size(), o);
    fclose(o);
    return p;
  }();
  return path;
}

double Tool(const std::string& cmd)
{
  const auto t0 = Clock::now();
  // The time includes starting the shell and the program. A non-zero exit gives -1, which the
  // caller leaves out of its best time.
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return Since(t0);
}

void BM_CameraRAW(benchmark::State& state)
{
  IEEnsureInitialized();
  IEDefMinFileSize = INT32_MAX; // images in memory, as the peers'
  const std::string file = RawFile();
  double ours = 1e9, dcraw = 1e9, emu = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      // The inner block closes the file and frees the bitmap before the clock is read, so both
      // count in our time.
      TFileStream f(file, fmOpenRead);
      TIEBitmap b;
      TIOParamsVals p(nullptr);
      std::atomic<bool> aborted{false};
      TProgressRec pr;
      pr.Aborting = &aborted;
      IEReadCameraRAWStream(&f, &b, p, false, pr);
      if (aborted) state.SkipWithError("the RAW file did not develop");
    }
    ours = std::min(ours, Since(t0));
    const double d = Tool("dcraw -q 0 -c '" + file + "'");
    if (d > 0) dcraw = std::min(dcraw, d);
    // The variable holds an OpenMP build of the tool to one thread, to match the other sides.
    const double e = Tool("OMP_NUM_THREADS=1 dcraw_emu -q 0 -Z - '" + file + "'");
    if (e > 0) emu = std::min(emu, e);
  }
  state.counters["develop_ms"] = ours * 1000;
  state.counters["vs_dcraw"] = ours / dcraw;
  state.counters["vs_dcraw_emu"] = ours / emu;
}
BENCHMARK(BM_CameraRAW)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
