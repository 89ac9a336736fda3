// The I/O component deleted by a handler of its own events while one of its operations runs
// (run under AddressSanitizer): deleted directly, with a component that owns it, or with the
// image view that owns it and lends it its image. Every load, save and parameters read must end
// as an abort does, fire nothing more, leave the file it read as it was and the file it saved
// either whole or as it was before; a load that nothing interrupts gives the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/extctrls.h"

namespace {

void PaintPicture(TIEBitmap& b, int w, int h)
{
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w * 3; ++x)
      row[x] = static_cast<uint8_t>(x * 7 + y * 3);
  }
}

// Saves a painted 96 x 64 picture as Path; false when the save failed.
bool SavePainted(const std::string& Path)
{
  TIEBitmap b;
  PaintPicture(b, 96, 64);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&b);
  io.SaveToFile(Path);
  return !io.Aborting;
}

std::vector<uint8_t> Pixels(TIEBitmap& b)
{
  std::vector<uint8_t> out;
  const int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), r, r + bytes);
  }
  return out;
}

// Who owns the component, and so what the handler deletes.
enum TOwner
{
  ownNone,
  ownComponent,
  ownView
};
const char* const kOwnerNames[] = {"the component itself", "its owner", "its image view"};

// A component ready to run, its image painted, and the deletion its handler performs.
struct TSubject
{
  TVavevOdIO* IO = nullptr;
  std::function<void()> Free;
  TIEBitmap Own; // the image of a component without a view
};

void Make(TSubject& s, TOwner owner)
{
  if (owner == ownView) {
    EnsureApplication();
    auto* view = new TVavevOdView(nullptr);
    s.IO = view->GetVavevOdIO();
    PaintPicture(*view->GetIEBitmap(), 96, 64);
    s.Free = [view] { delete view; };
    return;
  }
  PaintPicture(s.Own, 96, 64);
  if (owner == ownComponent) {
    auto* holder = new TComponent(nullptr);
    s.IO = new TVavevOdIO(holder);
    s.Free = [holder] { delete holder; };
  } else {
    s.IO = new TVavevOdIO(nullptr);
    s.Free = [io = s.IO] { delete io; };
  }
  s.IO->SetAttachedIEBitmap(&s.Own);
}

struct TOp
{
  std::string What;
  std::function<void(TVavevOdIO*)> Run;
  std::string Reads, Writes; // the file read or saved
};

} // namespace

// Operations x the event that frees x who owns the component.
TEST(IOFreedByHandler, EveryOperationEndsCleanlyWhenAHandlerFreesTheComponent)
{
  const std::string dir = Scratch("io-freed");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<TOp> ops;
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif", "pcx", "ppm", "jp2"}) {
    const std::string source = dir + "/source." + ext, target = dir + "/target." + ext;
    ASSERT_TRUE(SavePainted(source)) << source;
    ops.push_back(
        {std::string("load ") + ext, [source](TVavevOdIO* io) { io->LoadFromFile(source); }, source, ""});
    ops.push_back(
        {std::string("save ") + ext, [target](TVavevOdIO* io) { io->SaveToFile(target); }, "", target});
  }
  const std::string tif = dir + "/source.tif", png = dir + "/source.png";
  ops.push_back({"load stream",
                 [tif](TVavevOdIO* io) {
                   TFileStream f(tif, fmOpenRead);
                   io->LoadFromStream(&f);
                 },
                 tif, ""});
  ops.push_back({"load buffer",
                 [png](TVavevOdIO* io) {
                   const std::vector<uint8_t> bytes = FileBytes(png);
                   io->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), ioUnknown);
                 },
                 png, ""});
  ops.push_back({"parameters", [tif](TVavevOdIO* io) { io->ParamsFromFile(tif); }, tif, ""});
  ops.push_back({"save stream",
                 [](TVavevOdIO* io) {
                   TMemoryStream m;
                   io->SaveToStream(&m, ioPNG);
                 },
                 "", ""});

  enum TWhen
  {
    atFirstProgress,
    atThirdProgress,
    atFinish
  };
  const char* const whenNames[] = {"first progress", "third progress", "finish"};
  for (const TOp& op : ops)
    for (TWhen when : {atFirstProgress, atThirdProgress, atFinish})
      for (TOwner owner : {ownNone, ownComponent, ownView}) {
        SCOPED_TRACE(op.What + " freed at " + whenNames[when] + " with " + kOwnerNames[owner]);
        const std::vector<uint8_t> before = op.Reads.empty() ? std::vector<uint8_t>() : FileBytes(op.Reads);
        const std::vector<uint8_t> old = {'o', 'l', 'd'};
        if (!op.Writes.empty()) WriteBytes(op.Writes, old);
        TSubject s;
        Make(s, owner);
        int progress = 0, heardAfter = 0;
        bool freed = false;
        auto free = [&] {
          if (freed) {
            ++heardAfter;
            return;
          }
          freed = true;
          s.Free();
        };
        s.IO->OnProgress = [&](TObject*, int) {
          ++progress;
          if ((when == atFirstProgress && progress == 1) || (when == atThirdProgress && progress == 3))
            free();
          else if (freed)
            ++heardAfter;
        };
        s.IO->OnFinishWork = [&](TObject*) {
          if (when == atFinish) free();
        };
        try {
          op.Run(s.IO);
        } catch (const Exception&) {
          // a failure the operation reports is an end too
        }
        if (!freed) {
          s.Free(); // this operation fired no such event
          continue;
        }
        EXPECT_EQ(heardAfter, 0) << "events after the component went";
        if (!op.Reads.empty()) {
          EXPECT_EQ(FileBytes(op.Reads), before) << "the read changed its file";
        }
        if (!op.Writes.empty()) {
          // Whole (the save had ended when its finish freed it) or as it was, never in between.
          const std::vector<uint8_t> now = FileBytes(op.Writes);
          if (when == atFinish) {
            TIEBitmap back;
            TVavevOdIO reader(nullptr);
            reader.SetAttachedIEBitmap(&back);
            reader.LoadFromFile(op.Writes);
            EXPECT_FALSE(reader.Aborting);
            EXPECT_EQ(back.GetWidth(), 96);
          } else {
            EXPECT_EQ(now, old);
          }
          for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string stem = e.path().stem().string();
            EXPECT_TRUE(stem == "source" || stem == "target") << e.path() << " stayed beside the target";
          }
        }
      }
  std::filesystem::remove_all(dir);
}

// The handler of an acquired page frees the component: the page goes nowhere, and the component
// is destroyed once the page callback returns.
TEST(IOFreedByHandler, AcquiredPageHandlerFreesTheComponent)
{
  for (TOwner owner : {ownNone, ownComponent, ownView}) {
    SCOPED_TRACE(kOwnerNames[owner]);
    TSubject s;
    Make(s, owner);
    TIEBitmap page;
    PaintPicture(page, 20, 10);
    int heard = 0;
    s.IO->OnAcquireBitmap = [&](TObject*, TIEBitmap*, bool&) {
      ++heard;
      s.Free();
    };
    TIOParamsVals* params = nullptr;
    s.IO->TWMultiCallBack(&page, params);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(params, nullptr);
  }
}

// Handlers that free nothing (and one that reassigns the event while it runs) leave loads and
// saves as they were: the same pixels and the same bytes as without a handler.
TEST(IOFreedByHandler, UninterruptedLoadsAndSavesAreUnchanged)
{
  const std::string dir = Scratch("io-freed-control");
  std::filesystem::create_directories(dir);
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif", "jp2"}) {
    SCOPED_TRACE(ext);
    TIEBitmap source;
    PaintPicture(source, 96, 64);
    const std::string plain = dir + "/plain." + ext, heard = dir + "/heard." + ext;
    TVavevOdIO quiet(nullptr);
    quiet.SetAttachedIEBitmap(&source);
    quiet.SaveToFile(plain);
    TVavevOdIO loud(nullptr);
    loud.SetAttachedIEBitmap(&source);
    int events = 0;
    loud.OnProgress = [&](TObject*, int) { ++events; };
    loud.SaveToFile(heard);
    EXPECT_EQ(FileBytes(plain), FileBytes(heard));

    TIEBitmap a, b;
    quiet.SetAttachedIEBitmap(&a);
    quiet.LoadFromFile(plain);
    loud.SetAttachedIEBitmap(&b);
    const std::string tail(64, 't');
    loud.OnProgress = [&loud, tail, &events](TObject*, int) {
      events += int(tail.size() / 64);
      loud.OnProgress = [&events](TObject*, int) { ++events; }; // replaces the running handler
    };
    loud.LoadFromFile(plain);
    EXPECT_FALSE(loud.Aborting);
    EXPECT_GT(events, 1);
    EXPECT_EQ(a.GetWidth(), b.GetWidth());
    EXPECT_EQ(a.GetHeight(), b.GetHeight());
    EXPECT_EQ(a.GetPixelFormat(), b.GetPixelFormat());
    EXPECT_EQ(Pixels(a), Pixels(b));
  }
  std::filesystem::remove_all(dir);
}

// The image view writes its layers through its I/O component; a progress handler that frees the
// view there ends the save with an error, and the file keeps what it held.
TEST(IOFreedByHandler, LayeredSaveOfAViewItsProgressHandlerFrees)
{
  EnsureApplication();
  const std::string target = Scratch("io-freed-layers.lyr");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (int layer : {0, 1}) {
    SCOPED_TRACE(layer);
    WriteBytes(target, old);
    auto* view = new TVavevOdView(nullptr);
    PaintPicture(*view->GetIEBitmap(), 40, 30);
    view->LayersAdd();
    PaintPicture(*view->GetIEBitmap(), 20, 10);
    TVavevOdIO* io = view->GetVavevOdIO();
    bool freed = false;
    io->OnProgress = [&](TObject*, int) {
      // The component is shown each layer in turn: the second is the one of 20 x 10.
      if (!freed && (layer == 0 || io->IEBitmap()->GetWidth() == 20)) {
        freed = true;
        delete view;
      }
    };
    EXPECT_THROW(view->LayersSaveToFile(target, ioPNG), EWriteError);
    EXPECT_TRUE(freed);
    EXPECT_EQ(FileBytes(target), old);
  }
}

// The image control a component loads into (and saves from) is freed by a handler of the
// operation: the operation ends as an abort does, and the component, still there, works on an
// image of its own from then on.
TEST(IOFreedByHandler, ImageControlFreedByAHandlerOfItsOwnLoadOrSave)
{
  EnsureApplication();
  const std::string dir = Scratch("io-freed-timage");
  std::filesystem::create_directories(dir);
  for (const char* ext : {"bmp", "png", "tif", "jpg", "gif"}) {
    const std::string source = dir + "/source." + ext, target = dir + "/target." + ext;
    ASSERT_TRUE(SavePainted(source)) << source;
    for (bool load : {true, false})
      for (bool atFinish : {false, true}) {
        SCOPED_TRACE(std::string(load ? "load " : "save ") + ext +
                     (atFinish ? " at finish" : " at progress"));
        TVavevOdIO io(nullptr);
        auto* image = new TImage(nullptr);
        io.SetTImage(image);
        if (!load) io.LoadFromFile(source);
        bool freed = false;
        auto free = [&] {
          if (!freed) delete image;
          freed = true;
        };
        if (atFinish)
          io.OnFinishWork = [&](TObject*) { free(); };
        else
          io.OnProgress = [&](TObject*, int) { free(); };
        if (load)
          io.LoadFromFile(source);
        else
          io.SaveToFile(target);
        EXPECT_TRUE(freed);
        EXPECT_EQ(io.AttachedTImage(), nullptr);
        // The component goes on with an image of its own.
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        io.LoadFromFile(source);
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.IEBitmap()->GetWidth(), 96);
      }
  }
  std::filesystem::remove_all(dir);
}

// The caller deletes the view's own I/O or processing component (or gives it to another owner)
// while the view lives: the view forgets it and makes a new one when it next needs one, and
// never deletes a component it no longer owns.
TEST(IOFreedByHandler, ViewsOwnComponentsDeletedOrTakenByTheCaller)
{
  EnsureApplication();
  const std::string file = Scratch("io-own-deleted.png");
  auto view = std::make_unique<TVavevOdView>(nullptr);
  PaintPicture(*view->GetIEBitmap(), 40, 30);
  view->GetVavevOdIO()->SaveToFile(file);
  delete view->GetVavevOdIO();
  view->GetIEBitmap()->Allocate(5, 5, ie24RGB);
  TVavevOdIO* io = view->GetVavevOdIO();
  io->LoadFromFile(file);
  EXPECT_FALSE(io->Aborting);
  EXPECT_EQ(view->GetIEBitmap()->GetWidth(), 40);
  delete view->GetVavevOdIO();
  TMemoryStream layers; // writes through the component it makes anew
  view->LayersSaveToStream(&layers, ioPNG);
  EXPECT_GT(layers.Size(), 0);

  delete view->GetVavevOdProc();
  const TRGB before = view->GetIEBitmap()->GetPixels_ie24RGB(3, 3);
  view->GetVavevOdProc()->Negative();
  EXPECT_EQ(view->GetIEBitmap()->GetPixels_ie24RGB(3, 3).r, 255 - before.r);

  TComponent holder(nullptr);
  holder.InsertComponent(view->GetVavevOdIO());
  holder.InsertComponent(view->GetVavevOdProc());
  EXPECT_NE(view->GetVavevOdIO()->Owner(), &holder);
  view.reset(); // the holder's components are the holder's to delete
  std::filesystem::remove(file);
}
