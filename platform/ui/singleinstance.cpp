#include "platform/ui/singleinstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/ui/application.h"

namespace {
// Stable across builds and runs (std::hash need not be): two different builds of the program
// guard the same settings file with the same lock.
std::string KeyHash(const std::string& Key)
{
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : Key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// A folder only this user may write into: anyone else could hold the lock or ring the bell.
bool OwnFolder(const std::string& Path)
{
  struct stat st
  {
  };
  return lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The holder's side of the bell: the pipe is also held open for writing, so it never reads as
// closed between two rings.
void ListenForRings(int ReadFd, const std::string& Bell, std::function<void()> OnRing)
{
  auto* notifier = new QSocketNotifier(ReadFd, QSocketNotifier::Read, QCoreApplication::instance());
  // A program on its way out answers no more: a start from then on waits for the lock instead.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, notifier,
                   [Bell] { unlink(Bell.c_str()); });
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [ReadFd, OnRing = std::move(OnRing)] {
    char buf[64];
    ssize_t n = 0, got = 0;
    while ((n = read(ReadFd, buf, sizeof buf)) > 0)
      got += n;
    // Many rings that arrived together bring the window forward once.
    if (got > 0 && OnRing) {
      try {
        OnRing();
      } catch (const std::exception& e) {
        Application->HandleException(e);
      }
    }
  });
}

// Rings the holder; false when its bell is not up yet (it is still starting).
bool Ring(const std::string& Bell)
{
  const int fd = open(Bell.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st
  {
  };
  bool rang = false;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const char b = 1;
    // A full pipe already holds rings enough.
    rang = write(fd, &b, 1) == 1 || errno == EAGAIN;
  }
  close(fd);
  return rang;
}
} // namespace

std::string SingleInstanceFolder(const std::string& Name)
{
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && OwnFolder(runtime))
    dir = std::string(runtime) + "/" + Name;
  else
    dir = "/tmp/" + Name + "-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return OwnFolder(dir) ? dir : "";
}

TInstanceClaim ClaimSingleInstance(const std::string& Name, const std::string& Key,
                                   std::function<void()> OnRing)
{
  EnsureApplication();
  const std::string dir = SingleInstanceFolder(Name);
  if (dir.empty()) return TInstanceClaim::Unguarded;
  const std::string base = dir + "/" + KeyHash(Key);
  const std::string bell = base + ".ring";
  const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return TInstanceClaim::Unguarded;
  // The holder may be starting (its bell not made yet) or ending (its lock about to go): either
  // is over within moments. A holder that neither rings nor lets go is still the holder.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(lock);
      return TInstanceClaim::Unguarded;
    }
    if (Ring(bell) || std::chrono::steady_clock::now() > end) {
      close(lock);
      return TInstanceClaim::Rang;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The lock and the bell stay open for the life of the process; the kernel lets go of both.
  unlink(bell.c_str());
  if (mkfifo(bell.c_str(), 0600) != 0) return TInstanceClaim::First;
  const int readFd = open(bell.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  const int keepFd = readFd >= 0 ? open(bell.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW) : -1;
  if (readFd >= 0 && keepFd >= 0) ListenForRings(readFd, bell, std::move(OnRing));
  return TInstanceClaim::First;
}
