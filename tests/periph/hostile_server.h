// tests/periph/hostile_http.py run as a subprocess on 127.0.0.1: a real http server (Python's)
// whose answers drip, stall or never end. It stops when this object closes its standard input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/programs.h"

extern char** environ;

class THostileHttpServer
{
public:
  // Folder: the files served under /file/.
  explicit THostileHttpServer(const std::string& Folder)
  {
    if (!TestProgramOnPath("python3")) return;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(IE_TEST_DATA) + "/periph/hostile_http.py";
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(Folder.c_str()), nullptr};
    const int rc = posix_spawnp(&FPid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FInput = in[1];
    if (rc != 0) {
      FPid = -1;
      close(out[0]);
      return;
    }
    // The first line is the port.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    close(out[0]);
    Port = std::atoi(line.c_str());
  }
  ~THostileHttpServer()
  {
    if (FInput >= 0) close(FInput); // the server's signal to end
    if (FPid <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  bool Running() const { return Port > 0; }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
  int Port = 0;

private:
  pid_t FPid = -1;
  int FInput = -1;
};
