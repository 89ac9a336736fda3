// One running copy of a program per key (the clock's key is its settings file): the first start
// holds a lock for the key and listens; a later start rings it instead of running beside it, so
// two copies never draw over each other nor overwrite each other's settings when they end.
//
// The lock is an flock on "<runtime folder>/<name>/<hash of the key>.lock" (released by the
// kernel when the holder ends, however it ends); the bell is a named pipe beside it, read by the
// holder's message loop. The runtime folder is $XDG_RUNTIME_DIR, else /tmp/<name>-<uid>; a folder
// that is not the user's own alone is not trusted, and the program then runs unguarded.
#pragma once

#include <functional>
#include <string>

enum class TInstanceClaim
{
  First,     // this process holds the key; OnRing runs for each later start
  Rang,      // another process holds it and was rung
  Unguarded, // no lock could be taken (no usable folder): run as if alone
};

// Needs the application object (the bell is read by its message loop). OnRing runs on the
// user-interface thread, once per later start (rings that arrive together count once). The
// lock is taken per claim, so a second claim of the same key, even in the same process, rings.
TInstanceClaim ClaimSingleInstance(const std::string& Name, const std::string& Key,
                                   std::function<void()> OnRing);

// The lock's folder for Name, created when missing; empty when none can be trusted.
std::string SingleInstanceFolder(const std::string& Name);
