// Ending the session: shutdown, reboot, power-off and log off, as ExitWindowsEx is asked for
// them, through one seam. The default service is systemd-logind on the system bus; tests
// install a service bound to a private bus (or a fake). Asking for privileges first has no
// counterpart: logind asks polkit itself, and the calls are made non-interactive, so a user
// who may not end the session gets a refusal (false) and no prompt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum TSessionAction : uint8_t
{
  saPowerOff,
  saReboot,
  saLogOff
};

class TSessionService
{
public:
  virtual ~TSessionService() = default;
  // Asks for the action; false when it was refused or could not be asked.
  virtual bool Request(TSessionAction Action) = 0;
};

// logind on the bus at Address (empty: the system bus). The session to log off is
// $XDG_SESSION_ID, else the caller's own ("self").
std::unique_ptr<TSessionService> CreateLogindSessionService(const std::string& Address = {});
// Installs the service ExitWindowsEx uses (empty: logind on the system bus again); returns
// the previous one.
std::unique_ptr<TSessionService> SetSessionService(std::unique_ptr<TSessionService> Service);

constexpr uint32_t EWX_LOGOFF = 0;
constexpr uint32_t EWX_SHUTDOWN = 1;
constexpr uint32_t EWX_REBOOT = 2;
constexpr uint32_t EWX_FORCE = 4;
constexpr uint32_t EWX_POWEROFF = 8;

// Shutdown and power-off both power the machine off (logind has no halt that leaves it on
// for a desktop user); EWX_FORCE adds nothing, since logind's own calls do not wait for
// programs to agree. False when the service refused or the flags name no action.
bool ExitWindowsEx(uint32_t Flags, uint32_t Reserved);
