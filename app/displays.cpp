#include "app/displays.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace {
std::string Unreachable(const TDisplayEnvironment& Env, TDisplayKind Kind)
{
  if (Kind == TDisplayKind::X11)
    return "the display \"" + Env.Display +
           "\" cannot be reached (is the X server running, and may this user use it?)";
  return "the Wayland display \"" + Env.Wayland + "\" cannot be reached";
}

// The platforms of the list in the toolkit's order, without their arguments or empty entries.
std::vector<std::string> Platforms(const std::string& List)
{
  std::vector<std::string> names;
  for (const std::string& entry : SplitText(List, ';'))
    if (std::string name = entry.substr(0, entry.find(':')); !name.empty()) names.push_back(std::move(name));
  return names;
}

std::string NoneReached(const std::vector<std::string>& Why)
{
  if (Why.size() == 1) return Why[0];
  std::string text = "no display can be reached: ";
  for (size_t i = 0; i < Why.size(); ++i)
    text += (i == 0 ? "" : i + 1 == Why.size() ? ", and " : ", ") + Why[i];
  return text;
}
} // namespace

std::string UnreachableDisplays(const TDisplayEnvironment& Env,
                                const std::function<bool(TDisplayKind)>& Reachable)
{
  std::vector<TDisplayKind> tried;
  const std::vector<std::string> platforms = Platforms(Env.Platform);
  if (!platforms.empty()) {
    // The toolkit goes down the list until a platform starts: one that needs no display of ours
    // to check (offscreen, a plug-in of another kind) is taken to start.
    for (const std::string& name : platforms) {
      TDisplayKind kind;
      if (name.compare(0, 3, "xcb") == 0)
        kind = TDisplayKind::X11;
      else if (name.compare(0, 7, "wayland") == 0)
        kind = TDisplayKind::Wayland;
      else
        return "";
      tried.push_back(kind);
    }
  } else {
    // Unasked, the toolkit takes Wayland on a Wayland session and X otherwise, and falls back to
    // the other when its first choice fails.
    if (!Env.Wayland.empty()) tried.push_back(TDisplayKind::Wayland);
    if (!Env.Display.empty()) tried.push_back(TDisplayKind::X11);
    if (tried.empty()) tried.push_back(TDisplayKind::Wayland);
  }
  std::vector<std::string> why;
  std::vector<TDisplayKind> asked;
  for (TDisplayKind kind : tried) {
    if (std::find(asked.begin(), asked.end(), kind) != asked.end()) continue;
    asked.push_back(kind);
    if (Reachable(kind)) return "";
    why.push_back(Unreachable(Env, kind));
  }
  return NoneReached(why);
}
