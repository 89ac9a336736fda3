// Selections that have no outline (an inverted selection, an exclusive magic wand) are their
// mask alone: copying the selected pixels in the middle of a move must not rebuild that mask
// from the empty outline and wipe it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/selection/selection_fixture.h"

using OutlineFreeMove = SelectionFixture;

TEST_F(OutlineFreeMove, CopyDuringAMoveKeepsTheMask)
{
  struct TSetup
  {
    const char* Name;
    std::function<void(TTestSelView*)> Make;
  };
  const std::vector<TSetup> setups = {
      {"inverted rectangle",
       [](TTestSelView* v) {
         v->Select(0, 0, 10, 10);
         v->InvertSelection();
       }},
      {"exclusive magic wand",
       [](TTestSelView* v) {
         v->MagicWandMode = iewExclusive;
         v->MagicWandTolerance = 40;
         v->SelectMagicWand(50, 40, iespReplace);
       }},
  };
  for (const TSetup& s : setups) {
    SCOPED_TRACE(s.Name);
    Load(100, 80);
    View->SetMouseInteract({miSelect});
    s.Make(View);
    ASSERT_EQ(View->GetPolySelCount(), 0);
    const int before = Selected();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(Mask()->IsPointInside(50, 40));
    View->MouseDown(mbLeft, ssLeft, 50, 40);
    View->MouseMove(ssLeft, 52, 41);
    // The box reported mid-move is the mask's, not that of the empty outline.
    EXPECT_EQ(View->SelX1(), Mask()->X1());
    EXPECT_EQ(View->SelX2(), Mask()->X2());
    EXPECT_EQ(View->SelY2(), Mask()->Y2());
    TIEBitmap cut;
    View->CopySelectionToIEBitmap(&cut);
    EXPECT_GT(Selected(), 0);
    EXPECT_GT(cut.GetWidth(), 0);
    EXPECT_GT(cut.GetHeight(), 0);
    View->MouseMove(ssLeft, 54, 42);
    View->MouseUp(mbLeft, 0, 54, 42);
    // The move kept the selection: moved (pixels pushed past the border are cut), not emptied.
    EXPECT_GT(Selected(), before / 2);
    View->DeSelect();
  }
}
