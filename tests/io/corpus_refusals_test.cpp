// Every hostile input we keep (the inputs the fuzz harnesses' replays run, fuzz/corpus/*) through
// the I/O component's generic loads, from a stream, cut to half its length, and from a file named
// for the format its content shows: a load that fails sets Aborting and both error fields, with a
// reason that names the format, and no load grows the heap past what a reader may grant a
// picture (the floor of 64 Mi samples, wide samples and the decoder's own working memory
// included) or a bounded multiple of its input. Under the sanitizers the heap is followed through
// the allocator's hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/heappeak.h"

namespace {

// What a failed load of a format may call it: the registry's name, its extensions as words, and
// the short names the readers start their reasons with.
bool NamesFormat(const std::string& Text, int32_t Format)
{
  std::vector<std::string> names;
  if (const TIEFileFormatInfo* info = IEFileFormatGetInfo(Format)) {
    names.push_back(info->FullName);
    for (int32_t i = 0; i < IEFileFormatGetExtCount(Format); ++i) {
      std::string ext = IEFileFormatGetExt(Format, i);
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return char(std::toupper(c)); });
      names.push_back(ext);
    }
  }
  switch (Format) {
  case ioDCX:
    names.push_back("PCX");
    break;
  case ioCUR:
    names.push_back("ICO");
    break;
  case ioPXM:
    names.push_back("PNM");
    break;
  case ioJP2:
  case ioJ2K:
    names.push_back("JPEG 2000");
    break;
  case ioWMF:
  case ioEMF:
    names.push_back("Metafile");
    break;
  default:
    break;
  }
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (const std::string& name : names) {
    for (size_t at = Text.find(name); !name.empty() && at != std::string::npos;
         at = Text.find(name, at + 1)) {
      const bool before = at == 0 || !isWordChar(Text[at - 1]);
      const bool after = at + name.size() == Text.size() || !isWordChar(Text[at + name.size()]);
      if (before && after) return true;
    }
  }
  return false;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& Path)
{
  std::ifstream f(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The most a load of Bytes of input may grow the heap by: the readers' floor of 64 Mi samples at
// up to two bytes with alpha beside them and a converted copy, or a bounded multiple of the input.
int64_t HeapBound(int64_t Bytes)
{
  return std::max(int64_t(512) << 20, 4096 * Bytes);
}

struct TOutcome
{
  bool Raised = false;
  bool Aborting = false;
  int32_t LastError = 0;
  std::string LastErrorText;
  int64_t Growth = 0;
};

TOutcome Load(const std::vector<uint8_t>& Bytes, const std::string& FileName)
{
  TOutcome o;
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  const THeapPeak heap;
  try {
    if (FileName.empty()) {
      TReadOnlyMemoryStream s(Bytes.data(), int64_t(Bytes.size()));
      io.LoadFromStream(&s);
    } else {
      io.LoadFromFile(FileName);
    }
  } catch (const Exception&) {
    o.Raised = true;
  }
  o.Growth = heap.Growth();
  o.Aborting = io.Aborting;
  o.LastError = io.LastError();
  o.LastErrorText = io.LastErrorText();
  return o;
}

} // namespace

TEST(CorpusRefusals, EveryFailedLoadNamesItsFormatAndEveryLoadStaysBounded)
{
  const std::filesystem::path corpus = std::filesystem::path(IE_TEST_DATA) / ".." / "fuzz" / "corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  std::vector<std::filesystem::path> files;
  for (const auto& folder : std::filesystem::directory_iterator(corpus))
    for (const auto& f : std::filesystem::directory_iterator(folder.path()))
      if (f.is_regular_file()) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  // Pictures stay in memory, where the heap's measure sees them, however large.
  struct TInMemory
  {
    int64_t Saved = IEDefMinFileSize;
    TInMemory() { IEDefMinFileSize = INT64_MAX; }
    ~TInMemory() { IEDefMinFileSize = Saved; }
  } inMemory;
  int loaded = 0, refused = 0;
  // One load of Bytes (from the file Named when it is given), judged against the format their
  // content shows (a cut file may show another one: an old-style JPEG page cut before its
  // directory is a JPEG stream).
  auto check = [&](const std::vector<uint8_t>& Bytes, const std::string& Named, const std::string& What) {
    TReadOnlyMemoryStream probe(Bytes.data(), int64_t(Bytes.size()));
    const int32_t format = FindStreamFormat(&probe);
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(format);
    if (format == ioUnknown || format == ioAVI || !info) return; // nothing a load would read
    const std::string what = What + " (" + info->FullName + ")";
    SCOPED_TRACE(what);
    const TOutcome o = Load(Bytes, Named);
    EXPECT_LE(o.Growth, HeapBound(int64_t(Bytes.size()))) << "heap grew by " << o.Growth;
    if (o.Aborting || o.Raised) {
      ++refused;
      EXPECT_TRUE(o.Aborting) << "raised without Aborting: " << o.LastErrorText;
      EXPECT_NE(o.LastError, 0) << o.LastErrorText;
      EXPECT_NE(o.LastErrorText, "");
      EXPECT_TRUE(NamesFormat(o.LastErrorText, format)) << "the reason names no format: " << o.LastErrorText;
    } else {
      ++loaded;
    }
    if (std::getenv("CORPUS_TRACE"))
      std::fprintf(stderr, "%s: %s, heap %lld MB, %s\n", what.c_str(), o.Aborting ? "refused" : "loaded",
                   static_cast<long long>(o.Growth >> 20), o.LastErrorText.c_str());
  };
  for (const auto& path : files) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    const std::string what = path.parent_path().filename().string() + "/" + path.filename().string();
    check(bytes, {}, what + ", from a stream");
    check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)), {},
          what + ", its first half");
    // From a file named for the format the content shows.
    TReadOnlyMemoryStream probe(bytes.data(), int64_t(bytes.size()));
    std::string ext = IEFileFormatGetExt(FindStreamFormat(&probe), 0);
    if (ext.empty()) continue;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string named = Scratch("corpus-input." + ext);
    {
      std::ofstream(named, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    check(bytes, named, what + ", from a file");
    std::filesystem::remove(named);
  }
  // The corpus holds inputs of every reader, both loadable and hostile ones.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}
