// ShellOpen over QDesktopServices: a bare host name ("www.example.org") is taken as a web
// address, a path as a local file.
#include "platform/ui/shell.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/ui/application.h"

std::function<bool(const std::string& Target)> ShellOpenHook;

bool ShellOpen(const std::string& Target)
{
  if (ShellOpenHook)
    return ShellOpenHook(Target);
  if (Target.empty())
    return false;
  EnsureApplication();
  QString text = QString::fromStdString(Target);
  QUrl url = Target.front() == '/' ? QUrl::fromLocalFile(text) : QUrl::fromUserInput(text);
  return url.isValid() && QDesktopServices::openUrl(url);
}
