// ShellOpen over QDesktopServices: a bare host name ("www.example.org") is taken as a web
// address, a path as a local file.
#include "platform/ui/shell.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>
#include <QtGlobal>

#include "platform/ui/application.h"

std::function<bool(const std::string& Target)> ShellOpenHook;

bool ShellOpen(const std::string& Target)
{
  // The hook comes before every check, so it also receives empty targets and needs no application.
  if (ShellOpenHook) return ShellOpenHook(Target);
  if (Target.empty()) return false;
  EnsureApplication();
  QString text = QString::fromStdString(Target);
  // A path from the root is kept literally, so a "#" in a file name does not start a URL fragment.
  // Anything else is interpreted by Qt, which gives a bare host name the http scheme.
  QUrl url = Target.front() == '/' ? QUrl::fromLocalFile(text) : QUrl::fromUserInput(text);
  return url.isValid() && QDesktopServices::openUrl(url);
}

std::string ShellToolkitVersion()
{
  // Asks the library loaded at run time, which may be newer than the headers compiled against.
  return qVersion();
}

namespace {
std::string Writable(QStandardPaths::StandardLocation L)
{
  return QStandardPaths::writableLocation(L).toStdString();
}

// The first system-wide entry: standardLocations lists the user's own folder first.
std::string FirstSystem(QStandardPaths::StandardLocation L)
{
  QStringList all = QStandardPaths::standardLocations(L);
  // A list of the user's folder and "/etc/xdg" gives "/etc/xdg"; a list with one entry has no
  // system folder and gives an empty string.
  return all.size() > 1 ? all[1].toStdString() : std::string();
}
} // namespace

std::string XdgFolderPath(TXdgFolder Folder)
{
  switch (Folder) {
  case xfDesktop:
    return Writable(QStandardPaths::DesktopLocation);
  case xfDocuments:
    return Writable(QStandardPaths::DocumentsLocation);
  case xfTemplates:
    return Writable(QStandardPaths::TemplatesLocation);
  case xfFonts:
    return Writable(QStandardPaths::FontsLocation);
  case xfApplications:
    return Writable(QStandardPaths::ApplicationsLocation);
  // The generic locations are shared by all programs; Qt's application-specific ones would add
  // this program's name to the path.
  case xfData:
    return Writable(QStandardPaths::GenericDataLocation);
  case xfConfig:
    return Writable(QStandardPaths::GenericConfigLocation);
  case xfCache:
    return Writable(QStandardPaths::GenericCacheLocation);
  case xfSystemConfig:
    return FirstSystem(QStandardPaths::GenericConfigLocation);
  case xfSystemApplications:
    return FirstSystem(QStandardPaths::ApplicationsLocation);
  }
  // Reached only by a value outside the enumeration.
  return {};
}
