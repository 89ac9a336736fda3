// The thumbnail view's paint: it leaves the stored images alone, a cell drawn from its cached
// thumbnail looks as the cell drawn afresh with the view's settings of now, and a paint gives
// the same bytes twice, after any other paint and with its images in temporary files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

struct TThumbs
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View = nullptr;
  TIEBitmap Image;

  TThumbs()
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 240, 140);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 240, 140);
    // Larger than a cell, so the thumbnail is a size change; a third of it transparent.
    Image.Allocate(230, 170, ie24RGB);
    FillRandom(Image, 5, true);
    for (int y = 0; y < 170; ++y)
      for (int x = 0; x < 80; ++x)
        Image.GetAlphaChannel()->SetPixels_ie8(x, y, 0);
    Image.GetAlphaChannel()->SetFull(false);
  }
  void Add() { View->SetIEBitmap(View->AppendImage(), &Image); }
  TBytes Paint()
  {
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(240, 140);
    View->PaintTo(&canvas);
    TBytes out;
    for (int y = 0; y < 140; ++y)
      for (int x = 0; x < 240; ++x) {
        const uint32_t p = canvas.GetPixel(x, y);
        Append(out, &p, sizeof p);
      }
    return out;
  }
};

struct TSetting
{
  const char* Name;
  std::function<void(TVavevOdMView&)> Set;
};

const std::vector<TSetting>& Settings()
{
  static const std::vector<TSetting> settings = {
      {"no alpha", [](TVavevOdMView& v) { v.SetEnableAlphaChannel(false); }},
      {"display filter", [](TVavevOdMView& v) { v.ThumbnailDisplayFilter = rfLanczos3; }},
      {"roundness", [](TVavevOdMView& v) { v.ThumbnailsRoundness = 30; }},
      {"soft shadow", [](TVavevOdMView& v) { v.SoftShadow.Enabled = true; }},
      {"shadow radius",
       [](TVavevOdMView& v) {
         v.SoftShadow.Enabled = true;
         v.SoftShadow.Radius = 6;
       }},
  };
  return settings;
}

} // namespace

TEST(ThumbnailState, PaintingLeavesTheStoredImagesAlone)
{
  for (TResampleFilter filter : {rfNone, rfFastLinear, rfLanczos3}) {
    SCOPED_TRACE(int(filter));
    TThumbs t;
    t.View->ThumbnailDisplayFilter = filter;
    t.Add();
    TIEBitmap stored;
    t.View->CopyToIEBitmap(0, &stored);
    const TBytes before = ImageBytes(stored);
    t.Paint();
    t.View->CopyToIEBitmap(0, &stored);
    EXPECT_TRUE(ImageBytes(stored) == before);
  }
}

TEST(ThumbnailState, ACachedThumbnailDrawsAsTheSettingsOfNowDraw)
{
  for (const TSetting& s : Settings()) {
    SCOPED_TRACE(s.Name);
    // Set before the first paint, painted twice (the second from the cache).
    TThumbs fresh;
    s.Set(*fresh.View);
    fresh.Add();
    const TBytes first = fresh.Paint();
    EXPECT_TRUE(fresh.Paint() == first) << "the second paint, from the cache";
    // Set between two paints: the cached thumbnail of the old settings must not show.
    TThumbs changed;
    changed.Add();
    changed.Paint();
    s.Set(*changed.View);
    EXPECT_TRUE(changed.Paint() == first) << "after the setting changed";
  }
}

TEST(ThumbnailState, EveryCellLookDrawsTheSameWithItsImagesInFiles)
{
  // Round corners and shadows work on the fitted picture, which a file may hold as well.
  std::vector<std::string> names;
  for (const TSetting& s : Settings())
    names.emplace_back(s.Name);
  ExpectSameInFiles(names, [&](int b, int) {
    TThumbs t;
    Settings()[size_t(b)].Set(*t.View);
    t.Add();
    return t.Paint();
  });
}

namespace {

// A thumbnail view of four images of several formats and sizes, one with alpha.
struct TGrid
{
  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View = nullptr;

  TGrid()
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 260, 180);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 260, 180);
    int seed = 1;
    for (auto [w, h, f] :
         {std::tuple{230, 170, ie24RGB}, {40, 90, ie8p}, {300, 60, ie1g}, {120, 120, ie24RGB}}) {
      TIEBitmap b(w, h, ie24RGB);
      FillRandom(b, uint32_t(seed), seed == 1);
      if (f != ie24RGB) b.SetPixelFormat(f);
      View->SetIEBitmap(View->AppendImage(), &b);
      ++seed;
    }
  }

  // Every setting a paint depends on is set by it.
  TBytes Paint(int Thumb, TIEMDisplayMode Mode, int Frame, int Selected, int ViewY, TResampleFilter Filter)
  {
    View->SetThumbWidth(Thumb);
    View->SetThumbHeight(Thumb * 3 / 4);
    View->SetDisplayMode(Mode);
    View->SetVisibleFrame(Frame);
    View->SetSelectedItem(Selected);
    View->ThumbnailDisplayFilter = Filter;
    View->SetViewXY(0, ViewY);
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(260, 180);
    View->PaintTo(&canvas);
    TBytes out;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 260; ++x) {
        const uint32_t p = canvas.GetPixel(x, y);
        Append(out, &p, sizeof p);
      }
    return out;
  }
};

} // namespace

TEST(ThumbnailState, ACellDrawsTheSameTwiceAndAfterAnyOtherPaint)
{
  const std::vector<std::pair<const char*, std::function<TBytes(TGrid&)>>> paints = {
      {"grid 100", [](TGrid& g) { return g.Paint(100, mdGrid, 0, 0, 0, rfNone); }},
      {"grid 100 scrolled", [](TGrid& g) { return g.Paint(100, mdGrid, 0, 3, 40, rfNone); }},
      {"grid 60 lanczos", [](TGrid& g) { return g.Paint(60, mdGrid, 0, 1, 0, rfLanczos3); }},
      {"grid 130 fast linear", [](TGrid& g) { return g.Paint(130, mdGrid, 0, 2, 0, rfFastLinear); }},
      {"single frame 1", [](TGrid& g) { return g.Paint(100, mdSingle, 1, 0, 0, rfNone); }},
      {"single frame 2", [](TGrid& g) { return g.Paint(100, mdSingle, 2, 0, 0, rfNone); }},
      {"single frame 0 at 140", [](TGrid& g) { return g.Paint(140, mdSingle, 0, 0, 0, rfFastLinear); }},
  };
  std::vector<std::string> names;
  for (const auto& p : paints)
    names.emplace_back(p.first);
  const auto run = [&](int b, int a) {
    TGrid grid;
    if (a >= 0) paints[size_t(a)].second(grid);
    return paints[size_t(b)].second(grid);
  };
  ExpectOrderFree(names, run, true, true);
  ExpectSameInFiles(names, run);
}
