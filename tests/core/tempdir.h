// A private temporary folder for one test: DefTEMPPATH points at it while the test runs, so
// the test can see exactly which temporary files the library makes and removes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "imaging/core/ieglobals.h"
#include "imaging/core/iestartup.h"
#include "platform/rtl/sysutils.h"

class TPrivateTempDir
{
public:
  TPrivateTempDir()
  {
    // Start-up resets the temporary path: it runs first, so that the test's path stays.
    IEEnsureInitialized();
    std::string tmpl = GetTempFolder() + "ietest-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    Path = made ? std::string(made) + "/" : GetTempFolder();
    FSaved = DefTEMPPATH;
    DefTEMPPATH = Path;
  }
  ~TPrivateTempDir()
  {
    DefTEMPPATH = FSaved;
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::vector<std::string> Files() const
  {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(Path))
      r.push_back(e.path().filename().string());
    return r;
  }
  std::string Path;

private:
  std::string FSaved;
};
