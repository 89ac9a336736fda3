// The start-up registry (see iestartup.h) and the core's own units: the shared definitions
// (gray weights), the core utilities (dialog-centre hook, minimum file size, cosine table) and
// the image view's metrics, which stay at their headless values until a screen is known.
#include "imaging/core/iestartup.h"

#include "imaging/core/iewords.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <tuple>

#include "imaging/core/iecolor.h"
#include "imaging/core/iegeom.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/iewindowed.h"

namespace {
struct TIEUnit
{
  int32_t Step, SubStep;
  const char* Name;
  TIEUnitProc Init, Fini;
  const TIEUnitRegistrar* Owner;
};

struct TIERegistry
{
  std::recursive_mutex Lock;
  std::vector<TIEUnit> Units;   // sorted by (step, sub-step, name)
  std::vector<TIEUnit> Running; // initialised, in the order their initialisations ran
  int32_t Count = 0;            // IEInitialize calls not yet balanced
  std::atomic<bool> Up{false};
  bool ImplicitHeld = false; // IEEnsureInitialized holds one count until exit
  bool AtExitSet = false;
};

TIERegistry& Registry()
{
  static TIERegistry r;
  return r;
}

bool UnitLess(const TIEUnit& a, const TIEUnit& b)
{
  return std::tuple(a.Step, a.SubStep, std::string_view(a.Name)) <
         std::tuple(b.Step, b.SubStep, std::string_view(b.Name));
}

// Finalises the running units from the last initialised back to the first.
void FinalizeRunning(TIERegistry& r)
{
  while (!r.Running.empty()) {
    TIEUnit u = r.Running.back();
    r.Running.pop_back();
    if (u.Fini) u.Fini();
  }
}

void ImplicitFinalize()
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  if (r.ImplicitHeld) {
    r.ImplicitHeld = false;
    IEFinalize();
  }
}
} // namespace

TIEUnitRegistrar::TIEUnitRegistrar(int32_t Step, int32_t SubStep, const char* Name, TIEUnitProc Init,
                                   TIEUnitProc Fini)
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  TIEUnit u{Step, SubStep, Name ? Name : "", Init, Fini, this};
  r.Units.insert(std::upper_bound(r.Units.begin(), r.Units.end(), u, UnitLess), u);
  if (r.Count > 0) {
    if (u.Init) u.Init();
    r.Running.push_back(u);
  }
}

TIEUnitRegistrar::~TIEUnitRegistrar()
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  std::erase_if(r.Units, [this](const TIEUnit& u) { return u.Owner == this; });
}

void IEInitialize()
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  if (r.Count++ > 0) return;
  try {
    // A unit that registers another while it initialises grows the table: walk by index.
    for (size_t i = 0; i < r.Units.size(); ++i) {
      TIEUnit u = r.Units[i];
      if (u.Init) u.Init();
      r.Running.push_back(u);
    }
  } catch (...) {
    FinalizeRunning(r);
    r.Count = 0;
    throw;
  }
  r.Up = true;
}

void IEFinalize()
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  if (r.Count == 0 || --r.Count > 0) return;
  r.Up = false;
  FinalizeRunning(r);
}

bool IEInitialized()
{
  return Registry().Up;
}

void IEEnsureInitialized()
{
  TIERegistry& r = Registry();
  if (r.Up) return;
  std::lock_guard g(r.Lock);
  if (r.Count > 0) return;
  IEInitialize();
  r.ImplicitHeld = true;
  if (!r.AtExitSet) {
    r.AtExitSet = true;
    std::atexit(ImplicitFinalize);
  }
}

std::vector<std::string> IEInitializedUnits()
{
  TIERegistry& r = Registry();
  std::lock_guard g(r.Lock);
  std::vector<std::string> names;
  for (const TIEUnit& u : r.Running)
    names.emplace_back(u.Name);
  return names;
}

namespace {
void InitDefs()
{
  gRedToGrayCoef = 21;
  gGreenToGrayCoef = 71;
  gBlueToGrayCoef = 8;
}

void InitUtils()
{
  IEDefDialogCenter = nullptr;
  IEDefMinFileSize = -1;
  IEFillCosTable();
}

// The screen's values when a GUI application runs; else those of a common headless desktop.
void InitImageViewMetrics()
{
  gDefaultDPIX = 300;
  gDefaultDPIY = 300;
  gSystemDPIX = 96;
  gSystemDPIY = 96;
  gSystemColors = 32;
  gIsRemoteSession = IEIsRemoteSession();
  gMMX = IEMMXSupported();
  gEdgeX = gEdgeY = 2;
  gBorderX = gBorderY = 1;
  gVScrollWidth = gHScrollHeight = 17;
  const TIEWindowedParts* windowed = IEWindowedParts();
  TScreenMetrics m;
  if (windowed == nullptr || !windowed->ReadScreen(m)) return;
  gSystemDPIX = m.PixelsPerInchX;
  gSystemDPIY = m.PixelsPerInchY;
  gSystemColors = m.BitsPerPixel;
  gIsRemoteSession = gIsRemoteSession || m.RemoteSession;
  gEdgeX = m.EdgeX, gEdgeY = m.EdgeY;
  gBorderX = m.BorderX, gBorderY = m.BorderY;
  // As their comments say, each of these two holds the other bar's measure.
  gVScrollWidth = m.HScrollHeight;
  gHScrollHeight = m.VScrollWidth;
}

// The built-in words are stored at the table's first use, not here.
void WordsDue()
{
  ieMessages.DefaultsDue();
}

const TIEUnitRegistrar DefsUnit(IEStepDefs, 0, "Hyiedefs", &InitDefs, nullptr);
// The default dialog words come first in the utilities' step.
const TIEUnitRegistrar WordsUnit(IEStepUtils, 0, "Hyieutils.words", &WordsDue, nullptr);
const TIEUnitRegistrar UtilsUnit(IEStepUtils, 1, "Hyieutils", &InitUtils, nullptr);
const TIEUnitRegistrar ImageViewUnit(IEStepImageView, 0, "Vavevodview", &InitImageViewMetrics, nullptr);
} // namespace
