// load_hashes: loads each file through the I/O component's ordinary load by content (every page
// or frame of a multi-image file, up to eight, in the default and in the native pixel format) and
// prints one line per file: its path and a hash of what came out (size, pixel format, the pixels
// a row holds, the palette, the alpha channel, and Aborting with LastErrorText for a refusal).
//
//   load_hashes [-j N] <file or folder>...   (folders are walked, files sorted by path)
//
// The check of uninitialised memory (tests/conformance/fill_bytes.cmake) runs it twice under
// AddressSanitizer with two different malloc fill bytes: a reader that lets a byte it never
// wrote reach the pixels gives two different hashes. Row padding is left out of the hash: it
// belongs to no pixel. Pictures claiming more than the fuzz harnesses load (fuzz/fuzzlimits.h)
// are read for their parameters only, so the run stays short.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/textnumbers.h"

namespace {

struct THash
{
  uint64_t H = 1469598103934665603ull;
  void Add(const void* Data, size_t Size)
  {
    const auto* p = static_cast<const uint8_t*>(Data);
    for (size_t i = 0; i < Size; ++i)
      H = (H ^ p[i]) * 1099511628211ull;
  }
  void Add(int64_t v) { Add(&v, sizeof v); }
  void Add(const std::string& s)
  {
    Add(int64_t(s.size()));
    Add(s.data(), s.size());
  }
};

// The bytes of a row that hold pixels; the last byte of a 1-bit row keeps only its used bits.
void AddBitmap(THash& h, TIEBitmap& b)
{
  const int w = b.GetWidth(), ht = b.GetHeight();
  const TIEPixelFormat f = b.GetPixelFormat();
  h.Add(int64_t(w));
  h.Add(int64_t(ht));
  h.Add(int64_t(f));
  if (w <= 0 || ht <= 0 || f == ienull) return;
  const int64_t bits = int64_t(w) * IEBitsPerPixel[f];
  const size_t whole = size_t(bits / 8);
  const int rest = int(bits % 8);
  for (int y = 0; y < ht; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    h.Add(row, whole);
    if (rest) h.Add(int64_t(row[whole] & uint8_t(0xFF00 >> rest)));
  }
  if (f == ie8p || f == ie1g) {
    const int n = b.GetPaletteLen();
    h.Add(int64_t(n));
    for (int i = 0; i < n; ++i) {
      const TRGB c = b.GetPalette(i);
      h.Add(&c, sizeof c);
    }
  }
}

void AddLoad(THash& h, TVavevOdIO& io, TIEBitmap& image, const std::vector<uint8_t>& bytes, int Index,
             bool Native)
{
  io.Params()->SetImageIndex(Index);
  io.SetNativePixelFormat(Native);
  TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
  try {
    io.LoadFromStream(&s);
  } catch (const Exception& e) {
    h.Add(std::string("exception ") + e.Message());
  }
  h.Add(int64_t(io.Aborting.load()));
  if (io.Aborting) {
    h.Add(io.LastErrorText());
    return;
  }
  AddBitmap(h, image);
  if (image.GetHasAlphaChannel()) AddBitmap(h, *image.GetAlphaChannel());
}

std::string HashFile(const std::string& Path)
{
  std::vector<uint8_t> bytes;
  {
    std::ifstream f(Path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  {
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    io.ParamsFromStream(&s);
  }
  const int32_t type = io.Params()->FILETYPE;
  if (type == 0) return "unknown";
  if (!FuzzWorthLoading(io.Params()->WIDTH, io.Params()->HEIGHT))
    return "params " + std::to_string(io.Params()->WIDTH) + "x" + std::to_string(io.Params()->HEIGHT);
  int32_t pages = std::max(1, io.Params()->IMAGECOUNT);
  if (type == ioICO || type == ioCUR) pages = std::max(1, EnumICOIm(Path));
  if (type == ioDCX) pages = std::max(1, EnumDCXIm(Path));
  pages = std::min(pages, 8);
  THash h;
  h.Add(int64_t(type));
  for (int native = 0; native < 2; ++native)
    for (int page = 0; page < pages; ++page)
      AddLoad(h, io, image, bytes, page, native != 0);
  char out[40];
  std::snprintf(out, sizeof out, "%d %016llx", type, static_cast<unsigned long long>(h.H));
  return out;
}

void Collect(const std::filesystem::path& p, std::vector<std::string>& Out)
{
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
      if (e.is_regular_file(ec)) Out.push_back(e.path().string());
  } else if (std::filesystem::is_regular_file(p, ec)) {
    Out.push_back(p.string());
  }
}

} // namespace

int main(int argc, char** argv)
{
  int jobs = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc)
      jobs = std::clamp(TextToIntDef(argv[++i], 1), 1, 64);
    else
      Collect(argv[i], files);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "load_hashes: no files\n");
    return 2;
  }
  // Each worker is a process of its own, forked before the library starts its threads; each
  // writes its share into a file of its own, printed in order at the end.
  char dir[] = "/tmp/load_hashesXXXXXX";
  if (!mkdtemp(dir)) return 2;
  std::vector<pid_t> kids;
  for (int j = 0; j < jobs; ++j) {
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      IEEnsureInitialized();
      FuzzKeepImagesInMemory();
      std::ofstream out(std::string(dir) + "/" + std::to_string(j));
      for (size_t i = size_t(j); i < files.size(); i += size_t(jobs))
        out << i << ' ' << files[i] << ' ' << HashFile(files[i]) << '\n';
      out.close();
      std::exit(out ? 0 : 1);
    }
    kids.push_back(pid);
  }
  int rc = 0;
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  std::vector<std::string> lines(files.size());
  for (int j = 0; j < jobs; ++j) {
    const std::string name = std::string(dir) + "/" + std::to_string(j);
    std::ifstream in(name);
    size_t i;
    std::string rest;
    while (in >> i && std::getline(in, rest))
      if (i < lines.size()) lines[i] = rest.substr(1);
    std::filesystem::remove(name);
  }
  std::filesystem::remove(dir);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      std::printf("%s MISSING (its worker failed)\n", files[i].c_str());
      rc = 1;
    } else {
      std::printf("%s\n", lines[i].c_str());
    }
  }
  return rc;
}
