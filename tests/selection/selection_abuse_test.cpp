// The selection and clipboard calls in unusual orders (run under AddressSanitizer): every
// gesture with handlers that free the view or clear the selection at each of its events, a
// selection removed in the middle of a gesture, null arguments, an image or a view of size 0 and
// back, and pastes into a selection larger than the image. Nothing may crash or touch freed
// memory, and the view must work normally afterwards.
#include <functional>
#include <string>
#include <vector>

#include "imaging/proc/ieclipboard.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/clipboard.h"
#include "tests/selection/selection_fixture.h"

namespace {

using TStep = std::function<void(TTestSelView*)>;

TStep Down(int x, int y, TShiftState s = 0)
{
  return [=](TTestSelView* v) { v->MouseDown(mbLeft, s | ssLeft, x, y); };
}
TStep Move(int x, int y, TShiftState s = 0)
{
  return [=](TTestSelView* v) { v->MouseMove(s | ssLeft, x, y); };
}
TStep Up(int x, int y, TShiftState s = 0)
{
  return [=](TTestSelView* v) { v->MouseUp(mbLeft, s, x, y); };
}
TStep Hover(int x, int y)
{
  return [=](TTestSelView* v) { v->MouseMove(0, x, y); };
}
TStep Double()
{
  return [](TTestSelView* v) { v->DblClick(); };
}

struct TGesture
{
  const char* Name;
  TIEMouseInteract Mode;
  bool Preselect; // starts on the selection (20, 20)-(60, 50)
  std::vector<TStep> Steps;
};

const std::vector<TGesture>& Gestures()
{
  static const std::vector<TGesture> g = {
      {"rectangle", {miSelect}, false, {Down(10, 10), Move(30, 30), Move(50, 40), Up(50, 40)}},
      {"click that deselects", {miSelect}, true, {Down(10, 10), Up(10, 10)}},
      {"selection moved", {miSelect}, true, {Down(40, 40), Move(45, 45), Move(50, 48), Up(50, 48)}},
      {"grip resize", {miSelect}, true, {Down(60, 50), Move(70, 60), Move(75, 65), Up(75, 65)}},
      {"shift-added rectangle",
       {miSelect},
       true,
       {Down(70, 5, ssShift), Move(90, 20, ssShift), Up(90, 20, ssShift)}},
      {"polygon",
       {miSelectPolygon},
       false,
       {Down(10, 10), Up(10, 10), Hover(40, 10), Down(60, 10), Up(60, 10), Hover(60, 40), Down(60, 60),
        Up(60, 60), Down(60, 60), Up(60, 60), Double()}},
      {"lasso", {miSelectLasso}, false, {Down(10, 10), Move(50, 10), Move(50, 50), Up(50, 50)}},
      {"ellipse", {miSelectCircle}, false, {Down(40, 40), Move(50, 50), Move(60, 60), Up(60, 60)}},
      {"magic wand", {miSelectMagicWand}, false, {Down(20, 20), Up(20, 20)}},
      {"zoom rectangle", {miSelectZoom}, true, {Down(10, 10), Move(30, 30), Move(40, 40), Up(40, 40)}},
      {"layer drag", {miMoveLayers, miResizeLayers}, true, {Down(5, 5), Move(30, 30), Up(30, 30)}},
  };
  return g;
}

struct SelectionAbuse : SelectionFixture
{
  bool Gone() { return Form->ControlCount() == 0; }
  // Runs the gesture's steps until its end or until the view is gone; Between runs after the
  // step whose index it names.
  void Run(const TGesture& g, int BetweenAt = -1, const TStep& Between = {})
  {
    View->SetMouseInteract(g.Mode);
    if (g.Preselect) {
      View->SelectionBase = iesbBitmap;
      View->Select(20, 20, 60, 50);
      View->SelectionBase = iesbClientArea;
    }
    for (size_t i = 0; i < g.Steps.size() && !Gone(); ++i) {
      g.Steps[i](View);
      if (static_cast<int>(i) == BetweenAt && !Gone()) Between(View);
    }
  }
  // The view still selects, fills its mask at the image's size, reports and paints.
  void ExpectSound(const std::string& What)
  {
    SCOPED_TRACE(What);
    View->SetMouseInteract({});
    View->SetZoom(100);
    View->SetViewXY(0, 0);
    View->OnSelectionChange = View->OnSelectionChanging = View->OnBeforeSelectionChange = nullptr;
    View->Paint();
    View->SelectionBase = iesbBitmap;
    View->Select(5, 6, 20, 15);
    EXPECT_EQ(Mask()->Width(), View->GetIEBitmap()->GetWidth());
    EXPECT_EQ(Mask()->Height(), View->GetIEBitmap()->GetHeight());
    EXPECT_TRUE(MaskIsRect(5, 6, 20, 15));
    EXPECT_EQ(View->SelX1(), 5);
    EXPECT_EQ(View->SelY2(), 14);
    View->Paint();
    View->DeSelect();
    EXPECT_EQ(Selected(), 0);
  }
};

} // namespace

// Each handler at each event of each gesture: freeing the view ends the gesture without touching
// it again; clearing the selection leaves a view that works.
TEST_F(SelectionAbuse, HandlersThatFreeTheViewOrClearTheSelection)
{
  enum TWhat
  {
    FreeView,
    ClearSelection
  };
  enum TWhen
  {
    Before,
    Changing,
    Change
  };
  for (const TGesture& g : Gestures())
    for (TWhen when : {Before, Changing, Change})
      for (TWhat what : {FreeView, ClearSelection}) {
        const std::string name = std::string(g.Name) +
                                 (when == Before     ? ", before"
                                  : when == Changing ? ", changing"
                                                     : ", change") +
                                 (what == FreeView ? ": free the view" : ": clear the selection");
        SCOPED_TRACE(name);
        SetUp(); // a fresh form and view
        TNotifyEvent h = [this, what](TObject* Sender) {
          if (what == FreeView)
            delete static_cast<TVavevOdView*>(Sender);
          else
            View->DeSelect();
        };
        (when == Before     ? View->OnBeforeSelectionChange
         : when == Changing ? View->OnSelectionChanging
                            : View->OnSelectionChange) = h;
        Run(g);
        if (!Gone()) ExpectSound(name);
      }
}

// The selection removed (or the interaction changed) by the program in the middle of a gesture.
TEST_F(SelectionAbuse, SelectionRemovedDuringAGesture)
{
  const std::vector<std::pair<const char*, TStep>> calls = {
      {"DeSelect", [](TTestSelView* v) { v->DeSelect(); }},
      {"InvertSelection", [](TTestSelView* v) { v->InvertSelection(); }},
      {"RestoreSelection", [](TTestSelView* v) { v->RestoreSelection(); }},
      {"MouseInteract emptied", [](TTestSelView* v) { v->SetMouseInteract({}); }},
      {"image reloaded smaller",
       [](TTestSelView* v) {
         v->GetIEBitmap()->Allocate(30, 20, ie24RGB);
         v->Update();
       }},
      {"layers cleared", [](TTestSelView* v) { v->LayersClear(); }},
  };
  for (const TGesture& g : Gestures())
    for (const auto& [what, call] : calls)
      for (int at : {0, 1}) {
        const std::string name = std::string(g.Name) + ", " + what + " after step " + std::to_string(at);
        SetUp();
        View->LayersAdd(); // a second layer for the layer drag
        View->CurrentLayer()->Bitmap()->Allocate(20, 20, ie24RGB);
        View->SetLayersCurrent(0);
        View->SaveSelection();
        Run(g, at, call);
        ExpectSound(name);
      }
}

// Null arguments and indexes out of range are refused quietly (or with a clear error).
TEST_F(SelectionAbuse, NullArgumentsAndOutOfRange)
{
  View->SelectionBase = iesbBitmap;
  View->Select(20, 20, 60, 50);
  const int n = View->GetPolySelCount();
  View->CopySelectionToIEBitmap(nullptr);
  View->CopySelectionToBitmap(nullptr);
  View->AssignSelTo(nullptr);
  View->CopyToBitmapWithAlpha(nullptr, 0, 0);
  View->SaveSelectionToStream(nullptr);
  EXPECT_FALSE(View->LoadSelectionFromStream(nullptr));
  EXPECT_FALSE(View->MergeSelectionFromStream(nullptr));
  View->AnimPolygonClear(nullptr);
  View->AnimPolygonAddPt(nullptr, 1, 1);
  View->AnimPolygonAddPtEx(nullptr, 1, 1);
  View->AnimPolygonAddBreak(nullptr);
  View->AnimPolygonRemoveLast(nullptr);
  View->AnimPolygonRemoveLastPoint(nullptr);
  View->AnimPolygonMove(nullptr, 3, 3, 100, 80, false);
  View->AnimPolygonEnabled(nullptr, false);
  View->AnimPolygonDel(nullptr);
  View->AnimPolygonDel(View->SelectionPolygon()); // the selection's own outline stays
  for (int i : {-1, n, n + 1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(View->GetPolySel(i), Point(0, 0)) << i;
  View->GetVavevOdProc()->MergeIEBitmap(nullptr, 50);
  View->GetVavevOdProc()->Merge(nullptr, 50);
  EXPECT_EQ(View->SelectionPolygon()->Count(), n);
  EXPECT_TRUE(MaskIsRect(20, 20, 60, 50));
  // An empty stream and one cut short are refused and change nothing.
  TMemoryStream empty;
  EXPECT_THROW(View->LoadSelectionFromStream(&empty), EReadError);
  TMemoryStream s;
  View->SaveSelectionToStream(&s);
  s.SetSize(s.Size() / 2);
  s.SetPosition(0);
  EXPECT_THROW(View->MergeSelectionFromStream(&s), EReadError);
  EXPECT_TRUE(MaskIsRect(20, 20, 60, 50));
  ExpectSound("after null arguments");
}

// An empty image, an image set to 0 x 0 and back, and a view of size 0 and back: every
// selection and clipboard call does nothing harmful, and the view selects again afterwards.
TEST_F(SelectionAbuse, EmptyImageAndSizeZeroAndBack)
{
  TVavevOdProc* proc = View->GetVavevOdProc();
  const std::vector<std::pair<const char*, TStep>> calls = {
      {"Select", [](TTestSelView* v) { v->Select(-5, -5, 50, 50); }},
      {"SelectEllipse", [](TTestSelView* v) { v->SelectEllipse(10, 10, 20, 20); }},
      {"SelectRoundRect", [](TTestSelView* v) { v->SelectRoundRect(0, 0, 30, 30, 0, -4); }},
      {"SelectMagicWand", [](TTestSelView* v) { v->SelectMagicWand(0, 0); }},
      {"points",
       [](TTestSelView* v) {
         v->AddSelPoint(1, 1);
         v->AddSelPoint(20, 1);
         v->AddSelBreak();
         v->AddSelPoint(20, 20);
         v->EndSelect();
       }},
      {"InvertSelection", [](TTestSelView* v) { v->InvertSelection(); }},
      {"MakeSelectionFeather", [](TTestSelView* v) { v->MakeSelectionFeather(3); }},
      {"SelectCustom", [](TTestSelView* v) { v->SelectCustom(); }},
      {"mask depth",
       [](TTestSelView* v) {
         v->SetSelectionMaskDepth(8);
         v->SetSelectionIntensity(128);
       }},
      {"MoveSelection", [](TTestSelView* v) { v->MoveSelection(7, -3); }},
      {"SelectResizeEx", [](TTestSelView* v) { v->SelectResizeEx(ieBottomRight, 90, 90, true); }},
      {"copies",
       [](TTestSelView* v) {
         TIEBitmap b;
         v->CopySelectionToIEBitmap(&b);
         TBitmap t;
         v->CopySelectionToBitmap(&t);
         v->CopyToBitmapWithAlpha(&t, 3, 3);
       }},
      {"colours",
       [](TTestSelView* v) {
         v->SetSelectedPixelsColor(TRGB{1, 2, 3});
         v->SetAlphaRangePixelsColor(0, 255, TRGB{1, 2, 3});
         v->SetSelectedAreaAlpha(9);
       }},
      {"stream",
       [](TTestSelView* v) {
         TMemoryStream s;
         v->SaveSelectionToStream(&s);
         s.SetPosition(0);
         v->LoadSelectionFromStream(&s);
         s.SetPosition(0);
         v->MergeSelectionFromStream(&s);
       }},
      {"saved selections",
       [](TTestSelView* v) {
         v->SaveSelection();
         v->RestoreSelection();
         v->DiscardSavedSelection();
       }},
      {"ZoomSelection", [](TTestSelView* v) { v->ZoomSelection(true); }},
      {"drag", [](TTestSelView* v) { v->Drag(10, 10, 40, 40); }},
      {"wand click",
       [](TTestSelView* v) {
         v->SetMouseInteract({miSelectMagicWand});
         v->Click(5, 5);
         v->SetMouseInteract({});
       }},
      {"copy and cut",
       [&proc](TTestSelView*) {
         proc->SelCopyToClip(true);
         proc->SelCutToClip(false);
         proc->CopyToClipboard(true);
       }},
      {"pastes",
       [&proc](TTestSelView*) {
         proc->SelPasteFromClip(true);
         proc->SelPasteFromClipStretch(false);
         proc->PointPasteFromClip(3, 4, true);
       }},
      {"clear and crop",
       [&proc](TTestSelView*) {
         proc->ClearSel();
         proc->CropSel();
       }},
      {"paint", [](TTestSelView* v) { v->Paint(); }},
  };
  // Something on the clipboard for the pastes.
  TIEBitmap clip(7, 5, ie24RGB);
  clip.Fill(static_cast<double>(TRGB2TColor(TRGB{9, 9, 9})));
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(&clip));
  CloseClipboard();

  const std::vector<std::pair<const char*, TStep>> states = {
      {"a fresh view's empty image",
       [](TTestSelView* v) {
         v->GetIEBitmap()->FreeImage(true);
         v->Update();
       }},
      {"an image set to 0 x 0",
       [](TTestSelView* v) {
         v->SelectionBase = iesbBitmap;
         v->Select(10, 10, 50, 40);
         v->GetIEBitmap()->Allocate(0, 0, ie24RGB);
         v->Update();
       }},
      {"an image shrunk under the selection",
       [](TTestSelView* v) {
         v->SelectionBase = iesbBitmap;
         v->Select(10, 10, 90, 70);
         v->GetIEBitmap()->Allocate(12, 9, ie24RGB); // not yet told to the view
       }},
      {"a view of size 0",
       [](TTestSelView* v) {
         v->SelectionBase = iesbBitmap;
         v->Select(10, 10, 50, 40);
         v->SetBounds(0, 0, 0, 0);
       }},
  };
  for (const auto& [state, enter] : states)
    for (TIESelectionBase base : {iesbBitmap, iesbClientArea}) {
      SetUp();
      proc = View->GetVavevOdProc();
      enter(View);
      View->SelectionBase = base;
      for (const auto& [what, call] : calls) {
        SCOPED_TRACE(std::string(state) + ", " + what);
        call(View);
        EXPECT_LE(Mask()->X2(), std::max(Mask()->Width(), 1) - 1);
      }
      // And back to a normal size.
      View->SetBounds(0, 0, 400, 300);
      Load(100, 80);
      ExpectSound(state);
    }
}

// A selection larger than the image (the image shrank under it, or a selection of a larger image
// was loaded): pastes, clears, crops and copies stay inside the image.
TEST_F(SelectionAbuse, PasteIntoASelectionLargerThanTheImage)
{
  TVavevOdProc* proc = View->GetVavevOdProc();
  TIEBitmap clip(50, 40, ie24RGB);
  clip.Fill(static_cast<double>(TRGB2TColor(TRGB{9, 8, 7})));
  const std::vector<std::pair<const char*, std::function<void()>>> pastes = {
      {"SelPasteFromClip", [&] { proc->SelPasteFromClip(true); }},
      {"SelPasteFromClipStretch", [&] { proc->SelPasteFromClipStretch(false); }},
      {"PointPasteFromClip", [&] { proc->PointPasteFromClip(25, 15, true); }},
      {"ClearSel", [&] { proc->ClearSel(); }},
      {"SelCutToClip", [&] { proc->SelCutToClip(true); }},
      {"CropSel", [&] { proc->CropSel(); }},
  };
  for (bool fromStream : {false, true})
    for (const auto& [what, paste] : pastes) {
      SCOPED_TRACE(std::string(fromStream ? "selection loaded from a larger image, " : "image shrunk, ") +
                   what);
      SetUp();
      proc = View->GetVavevOdProc();
      View->SelectionBase = iesbBitmap;
      View->Select(0, 0, 100, 80);
      if (fromStream) {
        TMemoryStream s;
        View->SaveSelectionToStream(&s);
        Load(30, 20);
        s.SetPosition(0);
        View->LoadSelectionFromStream(&s);
      } else {
        View->GetIEBitmap()->Allocate(30, 20, ie24RGB);
        View->GetIEBitmap()->Fill(0);
      }
      ASSERT_TRUE(OpenClipboard(0));
      EmptyClipboard();
      SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(&clip));
      CloseClipboard();
      paste();
      TIEBitmap* b = View->GetIEBitmap();
      EXPECT_LE(b->GetWidth(), 30);
      EXPECT_LE(b->GetHeight(), 20);
      if (std::string(what).find("Paste") != std::string::npos) {
        EXPECT_EQ(b->GetPixels_ie24RGB(b->GetWidth() - 1, b->GetHeight() - 1), (TRGB{9, 8, 7}));
      }
      View->Update();
      ExpectSound(what);
    }
}
