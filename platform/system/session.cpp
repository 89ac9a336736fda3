// The logind session service over Qt D-Bus: org.freedesktop.login1.Manager's PowerOff(b) and
// Reboot(b) with interactive = false, and TerminateSession(s) for log off.
#include "platform/system/session.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {
// Turns an action into one blocking logind call. An empty address uses Qt's shared system bus; any
// other gets a named connection of its own, opened at the first request.
class TLogindService : public TSessionService
{
public:
  explicit TLogindService(const std::string& Address) : FAddress(Address) {}
  ~TLogindService() override
  {
    // Qt keeps a named connection open until it is dropped by name; the shared system bus is left
    // alone.
    if (!FAddress.empty()) QDBusConnection::disconnectFromBus(FName);
  }

  bool Request(TSessionAction Action) override
  {
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return false;
    QDBusMessage m;
    auto call = [](const char* method) {
      return QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", method);
    };
    switch (Action) {
    case saPowerOff:
      m = call("PowerOff") << false;
      break;
    case saReboot:
      m = call("Reboot") << false;
      break;
    case saLogOff: {
      const char* id = std::getenv("XDG_SESSION_ID");
      m = call("TerminateSession") << QString::fromUtf8(id && *id ? id : "self");
      break;
    }
    }
    // Waits up to 10 seconds; a refusal or a timeout comes back as an error message and so yields
    // false.
    QDBusMessage reply = bus.call(m, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
  }

private:
  QDBusConnection Bus()
  {
    if (FAddress.empty()) return QDBusConnection::systemBus();
    if (FName.isEmpty()) {
      static std::atomic<int> counter{0};
      // The process-wide counter keeps names distinct, because connectToBus with a name in use
      // returns the existing connection whatever the address.
      FName = QStringLiteral("tivorra-session-%1").arg(++counter);
      return QDBusConnection::connectToBus(QString::fromStdString(FAddress), FName);
    }
    return QDBusConnection(FName);
  }
  std::string FAddress;
  QString FName;
};

std::mutex gServiceLock;
std::unique_ptr<TSessionService> gService;
} // namespace

std::unique_ptr<TSessionService> CreateLogindSessionService(const std::string& Address)
{
  return std::make_unique<TLogindService>(Address);
}

std::unique_ptr<TSessionService> SetSessionService(std::unique_ptr<TSessionService> Service)
{
  std::lock_guard lock(gServiceLock);
  std::swap(gService, Service);
  return Service;
}

bool ExitWindowsEx(uint32_t Flags, uint32_t)
{
  TSessionAction action;
  // Without the force bit, 5 becomes 1 (shutdown). Log off is 0, so EWX_FORCE alone logs off,
  // while shutdown with reboot (3) matches no case.
  switch (Flags & ~EWX_FORCE) {
  case EWX_LOGOFF:
    action = saLogOff;
    break;
  case EWX_SHUTDOWN:
  case EWX_POWEROFF:
  case EWX_SHUTDOWN | EWX_POWEROFF:
    action = saPowerOff;
    break;
  case EWX_REBOOT:
    action = saReboot;
    break;
  default:
    return false;
  }
  // Held through the request so that SetSessionService cannot take the service away mid-call; it
  // may therefore wait as long as the call does.
  std::lock_guard lock(gServiceLock);
  if (!gService) gService = CreateLogindSessionService();
  return gService->Request(action);
}
