// The tray icon as a desktop's notification area sees it: a private session bus (our own
// dbus-daemon) with python3-dbusmock playing the StatusNotifierWatcher of a host, and the icon
// made by Qt's xcb platform under a private Xvfb (the offscreen platform makes no D-Bus icon:
// its theme offers none, and it has no XEmbed tray either). Both start before Qt, which asks
// once whether a host is there. Everything is checked from outside with gdbus: the item's
// registration, its tip, Activate and SecondaryActivate, the exported menu and its clicks,
// hiding to the tray and coming back, and the item leaving the bus with SetActive(false).
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/sttricon.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "tests/clock/clock_fixture.h"
#include "tests/support/dbus.h"
#include "tests/support/xvfb.h"

namespace {
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("640x480x24", false)));

struct TSniBus : testing::Environment
{
  bool Daemon = false; // dbus-daemon is installed
  TPrivateBus Bus;
  pid_t Watcher = -1;
  void SetUp() override
  {
    Daemon = TestProgramOnPath("dbus-daemon");
    if (!Daemon) return;
    const std::string dir = std::string(std::getenv("HOME")) + "/sni-bus";
    if (!Bus.Start(dir, "session")) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address.c_str(), 1);
    Watcher = StartDbusMock(Bus, false, std::string(IE_TEST_DATA) + "/tray_sni/status_notifier_watcher.py",
                            dir + "/watcher.log", "org.kde.StatusNotifierWatcher");
  }
  void TearDown() override
  {
    TestKill(Watcher);
    Bus.Stop();
  }
};
TSniBus* gSni = static_cast<TSniBus*>(testing::AddGlobalTestEnvironment(new TSniBus));

const char* const kItemPath = "/StatusNotifierItem";
const char* const kItem = "org.kde.StatusNotifierItem";

struct TEntry
{
  int Id = 0;
  std::string Label; // empty for a separator
  int Toggle = -1;   // the check: 0, 1, or -1 for none
};

// The labels a menu's items take over dbusmenu (a mnemonic "&" becomes "_"), depth first.
void Expected(TMenuItem* Item, std::vector<std::string>& Out)
{
  for (int i = 0; i < Item->Count(); ++i) {
    TMenuItem* it = Item->Items(i);
    if (!it->Visible) continue;
    std::string label = it->IsLine() ? "" : it->Caption;
    std::replace(label.begin(), label.end(), '&', '_');
    Out.push_back(label);
    Expected(it, Out);
  }
}

std::vector<std::string> Labels(const std::vector<TEntry>& Entries)
{
  std::vector<std::string> out;
  for (const TEntry& e : Entries)
    out.push_back(e.Label);
  return out;
}

// Every 'quoted' text of a gdbus answer, in order.
std::vector<std::string> Quoted(const std::string& S)
{
  std::vector<std::string> out;
  for (size_t a = S.find('\''); a != std::string::npos; a = S.find('\'', a + 1)) {
    const size_t b = S.find('\'', a + 1);
    if (b == std::string::npos) break;
    out.push_back(S.substr(a + 1, b - a - 1));
    a = b;
  }
  return out;
}

bool HasText(const std::vector<std::string>& Texts, const std::string& Text)
{
  return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
}

// The value of one property in the text of a dbusmenu entry's properties: what stands
// between "'Name': <" and the next ">".
std::string Prop(const std::string& Props, const std::string& Name)
{
  const std::string key = "'" + Name + "': <";
  const size_t a = Props.find(key);
  if (a == std::string::npos) return {};
  const size_t b = Props.find('>', a + key.size());
  return b == std::string::npos ? std::string() : Props.substr(a + key.size(), b - a - key.size());
}

// The entries of a GetLayout answer, depth first: each is "(id, {properties}, [children])".
std::vector<TEntry> ParseLayout(const std::string& S)
{
  std::vector<TEntry> out;
  for (size_t i = S.find('('); i != std::string::npos; i = S.find('(', i + 1)) {
    size_t j = i + 1;
    while (j < S.size() && std::isdigit(static_cast<unsigned char>(S[j])))
      ++j;
    if (j == i + 1 || S.compare(j, 3, ", {") != 0) continue;
    const size_t end = S.find('}', j);
    if (end == std::string::npos) break;
    TEntry e;
    e.Id = std::stoi(S.substr(i + 1, j - i - 1));
    const std::string props = S.substr(j + 3, end - j - 3);
    const std::vector<std::string> label = Quoted(Prop(props, "label"));
    if (!label.empty()) e.Label = label[0];
    const std::string toggle = Prop(props, "toggle-state");
    if (!toggle.empty()) e.Toggle = std::stoi(toggle);
    if (e.Id != 0) // the root
      out.push_back(e);
  }
  return out;
}

// The pictures of an IconPixmap answer: (width, height, [byte ...]) each, ARGB in network order.
struct TPixmap
{
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;
};
std::vector<TPixmap> ParsePixmaps(const std::string& Out)
{
  std::vector<TPixmap> out;
  for (size_t at = Out.find('('); at != std::string::npos; at = Out.find('(', at + 1)) {
    TPixmap p;
    if (std::sscanf(Out.c_str() + at, "(%d, %d, [", &p.Width, &p.Height) != 2) continue;
    const size_t open = Out.find('[', at), close = Out.find(']', open);
    if (close == std::string::npos) break;
    for (size_t b = Out.find("0x", open); b < close; b = Out.find("0x", b + 2))
      p.Bytes.push_back(static_cast<uint8_t>(std::strtoul(Out.c_str() + b, nullptr, 16)));
    out.push_back(p);
    at = close;
  }
  return out;
}

int IdOf(const std::vector<TEntry>& Entries, const std::string& Label)
{
  for (const TEntry& e : Entries)
    if (e.Label == Label) return e.Id;
  return -1;
}
} // namespace

class Sni : public ClockTest
{
protected:
  void SetUp() override
  {
    if (!gSni->Daemon) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_GT(gXvfb->Pid, 0) << "Xvfb did not start: the D-Bus tray icon needs Qt's xcb platform";
    ASSERT_GT(gSni->Bus.Pid, 0) << "the private session bus did not start";
    ASSERT_GT(gSni->Watcher, 0) << "python3-dbusmock did not bring up the StatusNotifierWatcher";
    ClockTest::SetUp();
    TPlatformTrayIcon::OverrideAvailable(-1); // the host on the bus decides
  }

  static void Pump() { Application->ProcessMessages(); }
  static bool WaitFor(const std::function<bool()>& Done) { return TestWaitUntil(Done, Pump); }

  static TGdbusResult Call(const std::string& Dest, const std::string& Path, const std::string& Method,
                           const std::vector<std::string>& Args = {})
  {
    std::vector<std::string> a = {"--dest", Dest, "--object-path", Path, "--method", Method, "--"};
    a.insert(a.end(), Args.begin(), Args.end());
    return GdbusCall(gSni->Bus.Address, a, Pump);
  }
  static std::string Property(const std::string& Dest, const std::string& Path, const std::string& Interface,
                              const std::string& Name)
  {
    return Call(Dest, Path, "org.freedesktop.DBus.Properties.Get", {Interface, Name}).Out;
  }
  // The bus names of the items registered with the watcher, in order.
  static std::vector<std::string> Items()
  {
    return Quoted(Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
  }
  // The item that registers after Before items did; empty when none does.
  static std::string WaitForNewItem(size_t Before)
  {
    std::vector<std::string> items;
    WaitFor([&] { return (items = Items()).size() > Before; });
    return items.size() > Before ? items.back() : std::string();
  }
  static std::string MenuPath(const std::string& Item)
  {
    const std::vector<std::string> path = Quoted(Property(Item, kItemPath, kItem, "Menu"));
    return path.empty() ? std::string() : path[0];
  }
  // What a host shows: AboutToShow on the root, then the whole layout, depth first.
  static std::vector<TEntry> Layout(const std::string& Item, const std::string& Menu)
  {
    Call(Item, Menu, "com.canonical.dbusmenu.AboutToShow", {"0"});
    const TGdbusResult r = Call(Item, Menu, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"});
    EXPECT_EQ(r.Status, 0) << r.Out;
    return ParseLayout(r.Out);
  }
  static void Click(const std::string& Item, const std::string& Menu, int Id)
  {
    const TGdbusResult r =
        Call(Item, Menu, "com.canonical.dbusmenu.Event", {std::to_string(Id), "clicked", "<0>", "0"});
    EXPECT_EQ(r.Status, 0) << r.Out;
  }
};

TEST_F(Sni, TheItemRegistersCarriesTheTipAndTheMenuAndAnswersTheHost)
{
  TForm form(nullptr);
  form.SetBounds(20, 20, 120, 80);
  form.Show();
  TStTrayIcon icon(&form);
  std::vector<TMouseButton> clicks;
  icon.OnClick = [&](TObject*, TMouseButton B, TShiftState) { clicks.push_back(B); };
  const std::string hint = "Tray icon " + std::string(90, 'x');
  icon.SetHint(hint);
  const size_t before = Items().size();
  icon.Loaded();
  const std::string item = WaitForNewItem(before);
  ASSERT_FALSE(item.empty()) << "no item registered with the watcher";
  ASSERT_EQ(item[0], ':') << item; // a bus name: the connection that answers for the item

  // The tip's title is the hint cut to 63 characters.
  const std::string tip = Property(item, kItemPath, kItem, "ToolTip");
  EXPECT_TRUE(HasText(Quoted(tip), hint.substr(0, 63))) << tip;

  // The host's activation is a left click, its secondary activation a middle one.
  EXPECT_EQ(Call(item, kItemPath, "org.kde.StatusNotifierItem.Activate", {"12", "34"}).Status, 0);
  EXPECT_EQ(Call(item, kItemPath, "org.kde.StatusNotifierItem.SecondaryActivate", {"12", "34"}).Status, 0);
  EXPECT_TRUE(WaitFor([&] { return clicks.size() >= 2; }));
  EXPECT_EQ(clicks, (std::vector<TMouseButton>{mbLeft, mbMiddle}));

  // The icon's own menu, and its "Restore" brings back the form that closing hid.
  const std::string menu = MenuPath(item);
  ASSERT_FALSE(menu.empty());
  const std::vector<TEntry> entries = Layout(item, menu);
  EXPECT_EQ(Labels(entries), (std::vector<std::string>{"_Close", "_Restore"}));
  form.Widget()->close();
  EXPECT_FALSE(form.Widget()->isVisible());
  Click(item, menu, IdOf(entries, "_Restore"));
  EXPECT_TRUE(WaitFor([&] { return form.Widget()->isVisible(); }));

  // Without the icon the item leaves the bus.
  icon.SetActive(false);
  EXPECT_TRUE(WaitFor([&] { return !BusNameHasOwner(gSni->Bus.Address, item, Pump); }));
}

TEST_F(Sni, AClockStartedMinimisedWaitsBehindItsIconWhoseMenuIsTheClocks)
{
  const size_t before = Items().size();
  TForm1* f = Start();
  MinimizeWindow(f);
  f->Show();
  const std::string item = WaitForNewItem(before);
  ASSERT_FALSE(item.empty()) << "no item registered with the watcher";
  EXPECT_TRUE(WaitFor([&] { return !f->Widget()->isVisible(); })) << "the clock did not go to the tray";
  EXPECT_TRUE(HasText(Quoted(Property(item, kItemPath, kItem, "ToolTip")), "ag"));

  // The host shows the clock's own icon, not the system's fallback: each picture exported is
  // the clock's icon file of that size.
  const std::vector<TPixmap> pixmaps = ParsePixmaps(Property(item, kItemPath, kItem, "IconPixmap"));
  ASSERT_FALSE(pixmaps.empty());
  int compared = 0;
  for (const TPixmap& p : pixmaps) {
    QImage mine(QString::fromStdString(std::string(IE_TEST_DATA) + "/../app/assets/images/icon/" +
                                       std::to_string(p.Width) + ".png"));
    if (mine.isNull() || p.Width != p.Height || p.Bytes.size() != size_t(p.Width) * p.Height * 4) continue;
    ++compared;
    int differ = 0;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const QRgb m = mine.pixel(x, y);
        const uint8_t* b = &p.Bytes[(size_t(y) * p.Width + x) * 4];
        if (std::abs(b[0] - qAlpha(m)) > 2 ||
            (qAlpha(m) == 255 && (std::abs(b[1] - qRed(m)) > 2 || std::abs(b[2] - qGreen(m)) > 2 ||
                                  std::abs(b[3] - qBlue(m)) > 2)))
          ++differ;
      }
    EXPECT_EQ(differ, 0) << p.Width << " x " << p.Height;
  }
  EXPECT_GT(compared, 0) << "no exported picture has a size of the clock's icon";

  // The exported menu is PM1, entry for entry; "Show Date" there runs the clock's handler, and
  // the host sees the new check on the same entry.
  const std::string menu = MenuPath(item);
  ASSERT_FALSE(menu.empty());
  const std::vector<TEntry> entries = Layout(item, menu);
  std::vector<std::string> want;
  Expected(f->PM1->Items(), want);
  EXPECT_EQ(Labels(entries), want);
  auto checked = [&](const std::vector<TEntry>& Entries, int Id) {
    for (const TEntry& e : Entries)
      if (e.Id == Id) return e.Toggle == 1;
    return false;
  };
  const int showDate = IdOf(entries, "Show Date");
  const bool shown = f->PMShowDate->Checked();
  EXPECT_EQ(checked(entries, showDate), shown);
  Click(item, menu, showDate);
  EXPECT_TRUE(WaitFor([&] { return f->PMShowDate->Checked() != shown; }));
  const std::vector<TEntry> after = Layout(item, menu);
  EXPECT_EQ(IdOf(after, "Show Date"), showDate);
  EXPECT_EQ(checked(after, showDate), !shown);

  // A click on the icon brings the clock back, unminimised; minimised again, it goes back
  // behind the icon, and comes back once more.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      MinimizeWindow(f);
      EXPECT_TRUE(WaitFor([&] { return !f->Widget()->isVisible(); }));
    }
    EXPECT_EQ(Call(item, kItemPath, "org.kde.StatusNotifierItem.Activate", {"1", "1"}).Status, 0);
    EXPECT_TRUE(WaitFor([&] { return f->Widget()->isVisible() && !IsWindowMinimized(f); }));
  }
}
