// The I/O component: dispatch failures are reported, saves never leave partial files, and
// asynchronous loads run on a worker thread that reports through the component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/acquire/twain.h"
#include "platform/system/acquire/wia.h"
#include "tests/core/tempdir.h"

TEST(IOComponent, FormatWithoutCodecFailsClearly)
{
  TVavevOdIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { finished++; };
  TMemoryStream emf; // an enhanced metafile: in the registry, no stream reader
  uint8_t head[100] = {1};
  head[40] = 0x20, head[41] = 0x45, head[42] = 0x4D, head[43] = 0x46;
  emf.WriteBuffer(head, sizeof head);
  emf.SetPosition(0);
  EXPECT_THROW(io.LoadFromStreamFormat(&emf, ioEMF), EIEFormatNotAvailable);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(io.Params()->FILETYPE, 0);
}

TEST(IOComponent, FailedSaveKeepsTheOldFile)
{
  TVavevOdIO io(nullptr);
  {
    TFileStream f("keep.j2k", fmCreate);
    f.WriteBuffer("good", 4);
  }
  // The JPEG 2000 writer refuses a colour space it does not know.
  io.IEBitmap()->Allocate(8, 8, ie24RGB);
  io.Params()->J2000_COLORSPACE = TIOJ2000ColorSpace(7);
  io.SaveToFile("keep.j2k");
  TFileStream f("keep.j2k", fmOpenRead);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_TRUE(io.Aborting);
  DeleteFile("keep.j2k");
}

TEST(IOComponent, AsyncLoadRunsOnAWorkerAndFinishesOnce)
{
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  std::atomic<int> finished{0};
  std::atomic<bool> onWorker{false};
  const std::thread::id caller = std::this_thread::get_id();
  io.OnFinishWork = [&](TObject*) {
    finished++;
    onWorker = std::this_thread::get_id() != caller;
  };
  TStringStream gif("GIF89a-------------");
  io.LoadFromStream(&gif);
  io.WaitThreads(false);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(onWorker.load());
  EXPECT_TRUE(io.Aborting); // a GIF without frames: reported through the abort flag
  EXPECT_EQ(io.ThreadsCount(), 0);
}

TEST(IOAcquire, WithoutAnySourceAcquisitionAnswersNoAndKeepsTheImage)
{
  // Neither a TWAIN source manager nor a device manager (as on a machine without SANE and
  // libgphoto2).
  IEDSMReplace(true, nullptr);
  IEAcqReplaceDeviceManager(true, nullptr);
  {
    TVavevOdIO io(nullptr);
    io.IEBitmap()->Allocate(3, 2, ie24RGB);
    // Every refusal sets Aborting and says why.
    auto refused = [&](bool Answer, const char* What) {
      SCOPED_TRACE(What);
      EXPECT_FALSE(Answer);
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.LastError(), 0);
      EXPECT_NE(io.LastErrorText(), "");
    };
    refused(io.SelectAcquireSource(ieaTWain), "no TWAIN source to choose");
    refused(io.SelectAcquireSource(ieaWIA), "no WIA device to choose");
    EXPECT_FALSE(io.Acquire(ieaTWain)); // the TWAIN layer's own text
    refused(io.Acquire(ieaWIA), "no WIA device to scan from");
    EXPECT_EQ(io.LastErrorText(), "No WIA device is available");
    refused(io.AcquireOpen(), "no view for a modeless session");
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
  }
  IEDSMReplace(false, nullptr);
  IEAcqReplaceDeviceManager(false, nullptr);
}

namespace {
// A plug-in format "plg": its reader raises, its writer writes four bytes.
constexpr int32_t ioPlugin = 4200;
void PluginRead(TStream*, TIEBitmap*, TIOParamsVals&, TProgressRec&, bool)
{
  throw EReadError("plug-in: broken file");
}
void PluginWrite(TStream* S, TIEBitmap*, TIOParamsVals&, TProgressRec&)
{
  S->WriteBuffer("PLUG", 4);
}
bool PluginTry(TStream* S, int32_t)
{
  char b[4] = {};
  return S->Read(b, 4) == 4 && std::string(b, 4) == "PLUG";
}
void RegisterPlugin(bool WithReader)
{
  IEFileFormatRemove(ioPlugin);
  TIEFileFormatInfo info;
  info.FileType = ioPlugin;
  info.FullName = "Plug-in";
  info.Extensions = "plg";
  info.ReadFunction = WithReader ? PluginRead : nullptr;
  info.WriteFunction = PluginWrite;
  info.TryFunction = PluginTry;
  IEFileFormatAdd(info);
}
} // namespace

// Formats registered before the first component stay; the built-in ones answer from the first
// call. Run in a process of its own, where nothing has started the library yet.
TEST(IORegistry, ReadyBeforeAnyComponent)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = !IEInitialized() && IEFileFormatGetInfo(ioJPEG) != nullptr;
        RegisterPlugin(true);
        TVavevOdIO io(nullptr);
        ok = ok && IEFileFormatGetInfo(ioPlugin) != nullptr && IEExtToFileFormat(".plg") == ioPlugin;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A registered reader's error: LoadFromFile keeps it as Aborting, the stream forms pass it on
// after the finish step. Content nobody knows loads nothing and reports nothing.
TEST(IOComponent, RegisteredReaderErrorsAndUnknownContent)
{
  TPrivateTempDir dir;
  RegisterPlugin(true);
  const std::string name = dir.Path + "a.plg";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("PLUG", 4);
  }
  TVavevOdIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { finished++; };
  io.Aborting = false;
  EXPECT_NO_THROW(io.LoadFromFile(name));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 1);
  TStringStream plug("PLUG");
  EXPECT_THROW(io.LoadFromStreamFormat(&plug, ioPlugin), EReadError);
  EXPECT_EQ(finished, 2);

  for (bool before : {false, true}) {
    io.Aborting = before;
    TStringStream junk("nothing anybody knows, long enough for every probe to look at it");
    io.LoadFromStream(&junk);
    EXPECT_EQ(io.Aborting, before);
    EXPECT_EQ(junk.Position(), 0);
  }
  EXPECT_EQ(finished, 2);
  IEFileFormatRemove(ioPlugin);
}

// A parameters-only read of a format without a reader reads nothing and keeps the id.
TEST(IOComponent, ParamsOnlyReadWithoutAReaderKeepsTheId)
{
  RegisterPlugin(false);
  TVavevOdIO io(nullptr);
  TStringStream plug("PLUG");
  io.ParamsFromStreamFormat(&plug, ioPlugin);
  EXPECT_EQ(io.Params()->FILETYPE, ioPlugin);
  EXPECT_FALSE(io.Aborting);
  IEFileFormatRemove(ioPlugin);
}

// When OnFinishWork runs after a file save, the new file already has the name.
TEST(IOComponent, SavesFinishAfterTheFileIsInPlace)
{
  TPrivateTempDir dir;
  RegisterPlugin(true);
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  io.IEBitmap()->Fill(0);
  std::vector<int64_t> sizes;
  std::string target;
  io.OnFinishWork = [&](TObject*) { sizes.push_back(FileSizeOf(target)); };
  for (const char* name : {"a.plg", "a.bmp"}) {
    target = dir.Path + name;
    io.SaveToFile(target);
    EXPECT_FALSE(io.Aborting) << name;
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{4, FileSizeOf(target)}));
  EXPECT_GT(sizes[1], 54);
  IEFileFormatRemove(ioPlugin);
}

// SaveToFile writes each built-in format for each of its extensions, in any case: what lands on
// disk is that format (by content; PostScript, PDF and WBMP, which no probe names, by their
// first bytes).
TEST(IOComponent, SaveToFileWritesTheFormatOfEachOfItsExtensions)
{
  TPrivateTempDir dir;
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(16, 16, ie24RGB);
  io.IEBitmap()->Fill(0x336699);
  const std::pair<const char*, int32_t> cases[] = {
      {"jpg", ioJPEG}, {"JPEG", ioJPEG}, {"jpe", ioJPEG},  {"jif", ioJPEG}, {"jp2", ioJP2},
      {"j2k", ioJ2K},  {"jpc", ioJ2K},   {"j2c", ioJ2K},   {"pcx", ioPCX},  {"dcx", ioDCX},
      {"gif", ioGIF},  {"tif", ioTIFF},  {"Tiff", ioTIFF}, {"fax", ioTIFF}, {"g3f", ioTIFF},
      {"g3n", ioTIFF}, {"png", ioPNG},   {"bmp", ioBMP},   {"dib", ioBMP},  {"rle", ioBMP},
      {"tga", ioTGA},  {"targa", ioTGA}, {"vda", ioTGA},   {"icb", ioTGA},  {"vst", ioTGA},
      {"win", ioTGA},  {"pxm", ioPXM},   {"pbm", ioPXM},   {"pgm", ioPXM},  {"ppm", ioPXM},
      {"pnm", ioPXM},  {"jpx", ioJP2},   {"jpf", ioJP2},   {"ico", ioICO},  {"wbmp", ioWBMP},
      {"ps", ioPS},    {"eps", ioPS},    {"pdf", ioPDF}};
  for (const auto& [ext, id] : cases) {
    const std::string name = dir.Path + "a." + ext;
    io.SaveToFile(name);
    ASSERT_FALSE(io.Aborting) << ext;
    EXPECT_EQ(io.Params()->FILENAME, name) << ext;
    TFileStream f(name, fmOpenRead);
    uint8_t head[4] = {};
    f.ReadBuffer(head, 4);
    f.SetPosition(0);
    if (id == ioPS) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 2), "%!") << ext;
    } else if (id == ioPDF) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), "%PDF") << ext;
    } else if (id == ioWBMP) {
      EXPECT_EQ(std::vector<uint8_t>(head, head + 4), (std::vector<uint8_t>{0, 0, 16, 16})) << ext;
    } else {
      EXPECT_EQ(FindStreamFormat(&f), id) << ext;
    }
  }
}

// A finish handler that sets Aborting after the new file replaced the old one does not unname
// it: FILENAME names the file on disk whichever road the save took.
TEST(IOComponent, AFinishHandlerCannotUnnameAWrittenFile)
{
  TPrivateTempDir dir;
  RegisterPlugin(true);
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  io.IEBitmap()->Fill(0);
  std::string named;
  io.OnFinishWork = [&](TObject*) {
    named = io.Params()->FILENAME;
    io.Aborting = true;
  };
  const std::pair<const char*, std::function<void(const std::string&)>> roads[] = {
      {"a.plg", [&](const std::string& f) { io.SaveToFile(f); }},
      {"a.bmp", [&](const std::string& f) { io.SaveToFile(f); }},
      {"b.bmp", [&](const std::string& f) { io.SaveToFileFormat(f, ioBMP); }},
      {"a.tif", [&](const std::string& f) { io.SaveToFileTIFF(f); }},
      {"a.dcx", [&](const std::string& f) { io.SaveToFileDCX(f); }},
      {"a.raw", [&](const std::string& f) { io.SaveToFileBMPRAW(f); }},
      {"a.pdf", [&](const std::string& f) { io.SaveToFilePDF(f); }},
  };
  for (const auto& [name, save] : roads) {
    const std::string target = dir.Path + name;
    io.Params()->FILENAME.clear();
    save(target);
    EXPECT_GT(FileSizeOf(target), 0) << name;
    EXPECT_EQ(named, target) << name;
    EXPECT_EQ(io.Params()->FILENAME, target) << name;
  }
  IEFileFormatRemove(ioPlugin);
}

// Workers that ended are joined when the next one starts: a component that loads asynchronously
// again and again keeps no dead threads (each held its stack mapped until WaitThreads).
TEST(IOComponent, EndedWorkersAreJoined)
{
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer maps memory of its own for each thread and keeps it past the join.
  GTEST_SKIP() << "the mappings of a thread are not its own under ThreadSanitizer";
#endif
  auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
      n++;
    }
    return n;
  };
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(4, 4, ie24RGB);
  io.IEBitmap()->Fill(0);
  TMemoryStream bmp;
  io.SaveToStream(&bmp, ioBMP);
  TIEBitmap image;
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  auto loadAndWait = [&] {
    bmp.SetPosition(0);
    io.LoadFromStream(&bmp);
    while (io.ThreadsCount() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (int i = 0; i < 5; i++) {
    loadAndWait();
  }
  const int before = mappings();
  for (int i = 0; i < 60; i++) {
    loadAndWait();
  }
  EXPECT_LT(mappings() - before, 30);
  EXPECT_EQ(image.GetWidth(), 4);
  EXPECT_FALSE(io.Aborting);
  io.WaitThreads(false);
}

// A DCX save writes its one page at index 0 whatever DCX_IMAGEINDEX says; a write that fails
// leaves the caller's index as it was.
TEST(IOComponent, AFailedDCXSaveKeepsTheImageIndex)
{
  IEEnsureInitialized();
  struct TRefusing : TMemoryStream
  {
    int64_t Write(const void*, int64_t) override { return 0; }
  } refusing;
  TIEBitmap b(8, 8, ie24RGB);
  b.Fill(0x336699);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.Params()->DCX_IMAGEINDEX = 3;
  io.SaveToStreamDCX(&refusing);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params()->DCX_IMAGEINDEX, 3);
  TMemoryStream good;
  io.SaveToStreamDCX(&good);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->DCX_IMAGEINDEX, 3);
}
