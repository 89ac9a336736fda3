// Plays arbitrary sequences of list operations, selections, loads and paints on a thumbnail
// view against a model of the list: after every step the view has the model's entries in the
// model's order, every loaded entry shows the picture of its own ID, and the selection and
// multi-selection lie inside the list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

namespace {

struct TReader
{
  const uint8_t* p;
  size_t n;
  int Byte() { return n ? (--n, *p++) : 0; }
  bool More() const { return n > 0; }
};

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "model mismatch at line %d: %s\n", __LINE__, #Condition);                         \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  TCustomControl form(nullptr);
  form.SetBounds(0, 0, 260, 150);
  auto* view = new TVavevOdMView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 260, 150);
  view->ThreadPoolSize = 0;
  view->SetThumbWidth(24);
  view->SetThumbHeight(20);
  TIEBitmap picture;
  view->OnImageIDRequestEx = [&](TObject*, int ID, TIEBitmap*& Bitmap) {
    picture.Allocate(4 + ID % 7, 3 + ID % 5, ie24RGB);
    picture.Fill(static_cast<double>(ID & 0xFF));
    Bitmap = &picture;
  };
  // The paint target and the copy each check reads, kept for the run: each step's new ones were
  // a good part of a run's allocations (ASan fills and quarantines every block).
  TBitmap b24;
  b24.SetPixelFormat(pf24bit);
  TIEBitmap got;
  std::vector<int> model; // the ID of each entry, in list order
  int nextID = 0;
  TReader in{data, size};
  auto index = [&](int b) { return model.empty() ? 0 : b % static_cast<int>(model.size() + 1); };
  // 64 steps at most: each step checks every entry against the model, so a run's cost grew with
  // the square of its steps (libFuzzer makes longer sequences of the ones its corpus holds).
  for (int steps = 0; in.More() && steps < 64; ++steps) {
    const int op = in.Byte() % 14, a = in.Byte(), b = in.Byte();
    try {
      switch (op) {
      case 0:
      case 1: {
        const int idx = index(a);
        const int at = std::min(idx, static_cast<int>(model.size()));
        if (op == 0)
          view->InsertImage(idx);
        else
          view->InsertImageEx(idx);
        model.insert(model.begin() + at, nextID);
        view->SetImageID(at, nextID++);
        break;
      }
      case 2:
        if (view->DeleteImageNU(index(a))) model.erase(model.begin() + index(a));
        break;
      case 3: {
        const int from = index(a), to = index(b) + (b & 1) * 3;
        if (from < static_cast<int>(model.size()) && from != to) {
          const int id = model[static_cast<size_t>(from)];
          model.erase(model.begin() + from);
          model.insert(model.begin() + std::min(to, static_cast<int>(model.size())), id);
        }
        view->MoveImage(from, to);
        break;
      }
      case 4:
        if (!model.empty()) {
          const int i = a % static_cast<int>(model.size()), j = b % static_cast<int>(model.size());
          std::swap(model[static_cast<size_t>(i)], model[static_cast<size_t>(j)]);
          view->SwapImages(i, j);
        }
        break;
      case 5:
        view->SetSelectedItem(index(a));
        break;
      case 6:
        view->SetEnableMultiSelect(a & 1);
        break;
      case 7:
        view->SelectAtPos(a, b, static_cast<TShiftState>(a & (ssShift | ssCtrl)));
        break;
      case 8:
        if (a & 1)
          view->BeginSelectImages();
        else
          view->EndSelectImages();
        break;
      case 9:
        if (!model.empty()) view->ObtainImageNow(a % static_cast<int>(model.size()));
        break;
      case 10:
        b24.SetSize(view->ClientWidth(), view->ClientHeight());
        view->SetViewXY(a, b);
        view->PaintTo(&b24);
        break;
      case 11:
        if (!model.empty() && (a & 3) == 0) {
          view->Clear();
          model.clear();
        } else if (!model.empty()) {
          view->DeleteSelectedImages();
          model.clear();
          for (int i = 0; i < view->GetImageCount(); ++i)
            model.push_back(view->GetImageID(i));
        }
        break;
      case 12:
        view->SetGridWidth(a % 6 - 1);
        break;
      case 13:
        if (!model.empty())
          view->Sort([&](int x, int y) { return view->GetImageID(x) % 3 - view->GetImageID(y) % 3; });
        model.clear();
        for (int i = 0; i < view->GetImageCount(); ++i)
          model.push_back(view->GetImageID(i));
        break;
      }
    } catch (const Exception&) {
    }
    Check(view->GetImageCount() == static_cast<int>(model.size()));
    for (int i = 0; i < view->GetImageCount(); ++i) {
      Check(view->GetImageID(i) == model[static_cast<size_t>(i)]);
      if (view->ImageInfo(i)->StoreImage) {
        view->CopyToIEBitmap(i, &got);
        Check(got.GetPixels(0, 0).r == (model[static_cast<size_t>(i)] & 0xFF));
      }
    }
    Check(view->SelectedItem() >= -1 && view->SelectedItem() < view->GetImageCount());
    for (int i = 0; i < view->GetMultiSelectedImagesCount(); ++i)
      Check(view->GetMultiSelectedImages(i) >= 0 && view->GetMultiSelectedImages(i) < view->GetImageCount());
  }
  return 0;
}
