// Selection calls with sizes and distances at the ends of the int range: the work follows the
// image, not the number asked for, and the shape stays the one asked for.
#include <gtest/gtest.h>

#include <climits>

#include "tests/selection/selection_fixture.h"

using SelectionExtremes = SelectionFixture;

TEST_F(SelectionExtremes, AnEllipseFarLargerThanTheImageSelectsAllOfIt)
{
  View->SelectionBase = iesbBitmap;
  for (int size : {4000000, 1000000000, INT_MAX}) {
    SCOPED_TRACE(size);
    View->SelectEllipse(50, 40, size, size);
    EXPECT_EQ(Selected(), 100 * 80);
  }
  // A flat ellipse wider than the image still has its height: a band across the image.
  View->SelectEllipse(50, 40, 1000000000, 20);
  EXPECT_TRUE(Mask()->IsPointInside(1, 40));
  EXPECT_TRUE(Mask()->IsPointInside(98, 40));
  EXPECT_FALSE(Mask()->IsPointInside(50, 10));
  EXPECT_FALSE(Mask()->IsPointInside(50, 70));
}

TEST_F(SelectionExtremes, MovesByHugeDistancesStopAtTheImage)
{
  View->SelectionBase = iesbBitmap;
  for (int d : {INT_MAX, INT_MIN, INT_MAX - 1}) {
    SCOPED_TRACE(d);
    View->Select(10, 10, 30, 20);
    View->MoveSelection(d, d);
    View->MoveSelection(d, d);
    EXPECT_LE(Mask()->X2(), 99);
    EXPECT_GE(Mask()->X1(), 0);
    EXPECT_LE(Mask()->Y2(), 79);
  }
  View->Select(0, 0, 10, 10);
  View->InvertSelection();
  View->MoveSelection(INT_MAX, INT_MIN);
  View->MoveSelection(INT_MIN, INT_MAX);
}
