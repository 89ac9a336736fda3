// Start-up order, counting and reverse shutdown of the library's units.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "platform/rtl/sysutils.h"

namespace {
std::vector<std::string> Log;
bool WeightsSetBeforeStep4 = false;
int CosEntryAtStep4 = -1;

void InitFilters()
{
  Log.push_back("+filters");
  WeightsSetBeforeStep4 = gRedToGrayCoef == 21 && gGreenToGrayCoef == 71 && gBlueToGrayCoef == 8;
  CosEntryAtStep4 = IECosTable[255];
}
void FiniFilters()
{
  Log.push_back("-filters");
}
void InitIO()
{
  Log.push_back("+io(" + std::to_string(IECosTable[255]) + ")");
}
void FiniIO()
{
  Log.push_back("-io");
}
void InitApp()
{
  Log.push_back("+app");
}
void FiniApp()
{
  Log.push_back("-app");
}

// Registered out of step order on purpose.
const TIEUnitRegistrar AppUnit(IEStepApplication, 0, "TestApp", &InitApp, &FiniApp);
const TIEUnitRegistrar IOUnit(IEStepIO, 0, "TestIO", &InitIO, &FiniIO);
const TIEUnitRegistrar FiltersUnit(IEStepFilters, 0, "TestFilters", &InitFilters, &FiniFilters);

class Startup : public ::testing::Test
{
protected:
  void SetUp() override
  {
    while (IEInitialized())
      IEFinalize();
    Log.clear();
  }
  void TearDown() override
  {
    while (IEInitialized())
      IEFinalize();
  }
};
} // namespace

TEST_F(Startup, RunsUnitsInStepOrderAndShutsDownInReverse)
{
  gRedToGrayCoef = 30; // start-up sets the weights again
  IECosTable[255] = 0;
  IEInitialize();
  EXPECT_TRUE(IEInitialized());
  std::vector<std::string> names = IEInitializedUnits();
  // The library's units among the test's own: a program links the windowed parts' table by
  // default, and with it the I/O component and the PNG picture class.
  EXPECT_EQ(names, (std::vector<std::string>{"Pngimage", "Hyiedefs", "TestFilters", "Hyieutils.words",
                                             "Hyieutils", "TestIO", "Vavevodio", "Vavevodview", "TestApp"}));
  EXPECT_TRUE(WeightsSetBeforeStep4);
  EXPECT_EQ(CosEntryAtStep4, 0); // the cosine table is filled at step 5
  EXPECT_EQ(Log, (std::vector<std::string>{"+filters", "+io(128)", "+app"}));
  IEFinalize();
  EXPECT_FALSE(IEInitialized());
  EXPECT_EQ(Log, (std::vector<std::string>{"+filters", "+io(128)", "+app", "-app", "-io", "-filters"}));
  EXPECT_TRUE(IEInitializedUnits().empty());
}

TEST_F(Startup, CountsCallsSoEachUnitRunsOnce)
{
  IEInitialize();
  IEInitialize();
  IEEnsureInitialized();
  EXPECT_EQ(Log.size(), 3u);
  IEFinalize();
  EXPECT_TRUE(IEInitialized());
  EXPECT_EQ(Log.size(), 3u);
  IEFinalize();
  EXPECT_FALSE(IEInitialized());
  EXPECT_EQ(Log.size(), 6u);
  IEFinalize(); // unbalanced: nothing happens
  EXPECT_EQ(Log.size(), 6u);
  // A second life runs everything again.
  IEInitialize();
  EXPECT_EQ(Log.size(), 9u);
  IEFinalize();
}

TEST_F(Startup, LateUnitRunsAtOnceAndFinalizesFirst)
{
  IEInitialize();
  static bool lateRan = false;
  TIEUnitRegistrar late(
      IEStepDefs, 5, "TestLate", [] { lateRan = true; }, [] { Log.push_back("-late"); });
  EXPECT_TRUE(lateRan);
  IEFinalize();
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[3], "-late");
  EXPECT_EQ(Log[4], "-app");
}

TEST_F(Startup, GlobalsAfterStartup)
{
  IEInitialize();
  struct Case
  {
    int index, value;
  };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{64, 19}, Case{127, 64}, Case{128, 64}, Case{255, 128}})
    EXPECT_EQ(IECosTable[c.index], c.value) << c.index;
  for (int i = 1; i < 256; ++i)
    EXPECT_GE(IECosTable[i], IECosTable[i - 1]);
  // The table is computed at compile time; every entry is the one the runtime cosine gives.
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(IECosTable[i], Round(64 - std::cos(i * std::numbers::pi / 255) * 64)) << i;
  EXPECT_EQ(IEDefMinFileSize, -1);
  EXPECT_EQ(IEDefDialogCenter, nullptr);
  EXPECT_EQ(gDefaultDPIX, 300);
  EXPECT_EQ(gDefaultDPIY, 300);
  EXPECT_EQ(gSystemDPIX, 96);
  EXPECT_EQ(gSystemColors, 32);
  EXPECT_EQ(gRedToGrayCoef + gGreenToGrayCoef + gBlueToGrayCoef, 100);
  IEFinalize();
}
