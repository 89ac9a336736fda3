// Parameters-only reads, format detection and the stream and file probes read a file and
// nothing else: the component's image stays as it was, a stream comes back where detection
// found it, and the answer for a file is the same asked twice or after any other file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/formats/ico.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/jpegcodec.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

struct TProbeFile
{
  std::string Name;
  TIEFileFormat Format;
  std::string Path;
  TBytes Data;
};

// One small file of each format, written here, two pages where the format has pages.
const std::vector<TProbeFile>& ProbeFiles()
{
  static const std::vector<TProbeFile> files = [] {
    const std::vector<std::tuple<const char*, TIEFileFormat, int, int, TIEPixelFormat>> kinds = {
        {"a.bmp", ioBMP, 31, 17, ie8p},     {"a.png", ioPNG, 20, 26, ie24RGB},
        {"a.jpg", ioJPEG, 40, 24, ie24RGB}, {"a.tif", ioTIFF, 33, 21, ie1g},
        {"a.gif", ioGIF, 23, 37, ie8p},     {"a.pcx", ioPCX, 30, 18, ie24RGB},
        {"a.tga", ioTGA, 28, 16, ie8g},     {"a.ppm", ioPXM, 21, 14, ie24RGB},
        {"a.ico", ioICO, 32, 32, ie24RGB},  {"a.wbmp", ioWBMP, 19, 11, ie1g},
        {"a.dcx", ioDCX, 25, 15, ie24RGB},  {"a.j2k", ioJ2K, 18, 22, ie8g},
        {"a.jp2", ioJP2, 26, 12, ie24RGB}};
    std::vector<TProbeFile> out;
    int seed = 1;
    for (const auto& [name, format, w, h, pixels] : kinds) {
      TIEBitmap b(w, h, ie24RGB);
      FillRandom(b, uint32_t(seed++), false);
      if (pixels != ie24RGB) b.SetPixelFormat(pixels);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&b);
      TMemoryStream s;
      io.SaveToStream(&s, format);
      if (format == ioTIFF || format == ioDCX) {
        // A second page, smaller and of another depth, whose fields must not leak into page 1's.
        TIEBitmap second(7, 5, ie24RGB);
        FillRandom(second, 99, false);
        TVavevOdIO io2(nullptr);
        io2.SetAttachedIEBitmap(&second);
        const std::string path = std::string(std::getenv("HOME")) + "/probe_" + name;
        io.SaveToFile(path);
        if (format == ioTIFF)
          io2.InsertToFileTIFF(path);
        else
          io2.InsertToFileDCX(path);
        TFileStream f(path, fmOpenRead);
        TBytes data(size_t(f.Size()));
        f.Read(data.data(), int64_t(data.size()));
        out.push_back({name, format, path, data});
        continue;
      }
      TProbeFile f{name, format, std::string(std::getenv("HOME")) + "/probe_" + name, StreamBytes(s)};
      TFileStream file(f.Path, fmCreate);
      file.Write(f.Data.data(), int64_t(f.Data.size()));
      out.push_back(f);
    }
    return out;
  }();
  return files;
}

// What a caller reads of a parameters-only read: the fields every reader sets. The fields of
// one format stay from the file before until a file of that format sets them.
// A read that fails (FILETYPE 0) leaves the other fields as the file before left them.
TBytes ProbeInfoBytes(TIOParamsVals& P)
{
  TBytes out;
  if (P.FILETYPE == 0) {
    Append(out, P.FILENAME.data(), P.FILENAME.size());
    return out;
  }
  const int32_t v[] = {P.WIDTH, P.HEIGHT,     P.BITSPERSAMPLE, P.SAMPLESPERPIXEL, P.DPIX,
                       P.DPIY,  P.IMAGECOUNT, P.COLORMAPCOUNT, P.FILETYPE,        int32_t(P.HasInputICC())};
  Append(out, v, sizeof v);
  for (const TRGB& c : P.ColorMap)
    Append(out, &c, sizeof c);
  Append(out, P.FILENAME.data(), P.FILENAME.size());
  return out;
}

struct TProbe
{
  const char* Name;
  // Asks about File through IO (whose image is attached) or the free functions; the answer.
  std::function<TBytes(TVavevOdIO& IO, const TProbeFile& File)> Ask;
};

// The file's bytes in a stream, at its start (a DCX's page offsets count from there).
struct TInStream
{
  TMemoryStream S;
  explicit TInStream(const TBytes& Data)
  {
    S.Write(Data.data(), int64_t(Data.size()));
    S.SetPosition(0);
  }
};

const std::vector<TProbe>& Probes()
{
  static const std::vector<TProbe> all = {
      {"params from stream",
       [](TVavevOdIO& io, const TProbeFile& f) {
         TInStream s(f.Data);
         io.ParamsFromStream(&s.S);
         return ProbeInfoBytes(*io.Params());
       }},
      {"params from stream by format",
       [](TVavevOdIO& io, const TProbeFile& f) {
         TInStream s(f.Data);
         io.ParamsFromStreamFormat(&s.S, f.Format);
         return ProbeInfoBytes(*io.Params());
       }},
      {"params from file",
       [](TVavevOdIO& io, const TProbeFile& f) {
         io.ParamsFromFile(f.Path);
         return ProbeInfoBytes(*io.Params());
       }},
      {"params from file by format",
       [](TVavevOdIO& io, const TProbeFile& f) {
         io.ParamsFromFileFormat(f.Path, f.Format);
         return ProbeInfoBytes(*io.Params());
       }},
      {"stream detection",
       [](TVavevOdIO&, const TProbeFile& f) {
         TInStream s(f.Data);
         TBytes o;
         AppendValue(o, FindStreamFormat(&s.S));
         AppendValue(o, s.S.Position());
         // Detection starts where the stream stands, and goes back there.
         TMemoryStream later;
         later.Write("head", 4);
         later.Write(f.Data.data(), int64_t(f.Data.size()));
         later.SetPosition(4);
         const int32_t there = FindStreamFormat(&later);
         EXPECT_EQ(later.Position(), 4) << f.Name;
         // A DCX's page offsets count from the stream's start, and an icon's directory offsets
         // are held against the stream's position: both are found at position 0 only.
         if (f.Format != ioDCX && f.Format != ioICO) {
           EXPECT_EQ(there, FindStreamFormat(&s.S)) << f.Name << " detected behind other bytes";
         }
         return o;
       }},
      {"file detection",
       [](TVavevOdIO&, const TProbeFile& f) {
         TBytes o;
         AppendValue(o, FindFileFormat(f.Path, true));
         AppendValue(o, FindFileFormat(f.Path, false));
         AppendValue(o, IsKnownFormat(f.Path));
         return o;
       }},
      {"frame count",
       [](TVavevOdIO&, const TProbeFile& f) {
         TBytes o;
         AppendValue(o, IEGetFileFramesCount(f.Path));
         return o;
       }},
      {"stream probes",
       [](TVavevOdIO&, const TProbeFile& f) {
         TBytes o;
         for (auto probe : {+[](TStream* s) { return int64_t(IsTIFFStream(s)); },
                            +[](TStream* s) { return int64_t(IsPNGStream(s)); },
                            +[](TStream* s) { return int64_t(IEGetJpegLength(s)); },
                            +[](TStream* s) { return int64_t(_EnumTIFFImStream(s)); },
                            +[](TStream* s) { return int64_t(IEDCXCountStream(s)); },
                            +[](TStream* s) { return int64_t(_EnumICOImStream(s)); }}) {
           TInStream s(f.Data);
           AppendValue(o, probe(&s.S));
         }
         return o;
       }},
  };
  return all;
}

// An image of its own in the component, with alpha, that no probe may touch.
void Resident(TIEBitmap& B)
{
  B.Allocate(13, 9, ie8p);
  FillRandom(B, 1234, true);
}

} // namespace

TEST(Probes, AnswerForTheirFileAloneAndLeaveTheComponentsImage)
{
  const auto& files = ProbeFiles();
  std::vector<std::string> names;
  for (const auto& f : files)
    names.push_back(f.Name);
  for (const TProbe& probe : Probes()) {
    SCOPED_TRACE(probe.Name);
    ExpectOrderFree(
        names,
        [&](int b, int a) {
          TIEBitmap image;
          Resident(image);
          const TBytes before = ImageBytes(image);
          TVavevOdIO io(nullptr);
          io.SetAttachedIEBitmap(&image);
          if (a >= 0) probe.Ask(io, files[size_t(a)]);
          TBytes out = probe.Ask(io, files[size_t(b)]);
          EXPECT_TRUE(ImageBytes(image) == before) << names[size_t(b)] << ": the component's image changed";
          return out;
        },
        true);
  }
  // Asked twice, a parameters-only read leaves the whole record as the first left it.
  for (const TProbe& probe : Probes())
    for (const TProbeFile& f : files) {
      TIEBitmap image;
      Resident(image);
      TVavevOdIO io(nullptr);
      io.SetAttachedIEBitmap(&image);
      probe.Ask(io, f);
      const TBytes first = ParamsBytes(*io.Params());
      probe.Ask(io, f);
      EXPECT_TRUE(ParamsBytes(*io.Params()) == first) << probe.Name << " of " << f.Name << " twice";
    }
}
