// A small http server on 127.0.0.1 for the download tests: one thread per connection, each
// answering from a table of paths (a whole body, an error status, a body cut short, an
// announced or streamed body past any cap, a stall, a redirection). It remembers the last request's head, and
// every connection ends by itself (a stall waits at most StallLimit or until the server stops).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TTestHttpRoute
{
  int Status = 200;
  std::string Body;
  int64_t AnnouncedLength = -1;         // -1: the body's own size; -2: no Content-Length, close at end
  size_t SendBytes = std::string::npos; // send only this much of the body, then close
  bool Stall = false;                   // after SendBytes, keep the connection open and silent
  int64_t Stream = 0;                   // stream this many filler bytes without a length
  std::string Location{};               // sent as the Location header when not empty
  std::string ContentType{};            // sent as the Content-Type header when not empty
  bool Chunked = false;                 // the body in chunked transfer coding, without a length
};

class TTestHttpServer
{
public:
  std::map<std::string, TTestHttpRoute> Routes;
  std::chrono::milliseconds StallLimit{8000};

  TTestHttpServer()
  {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, 16);
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TTestHttpServer()
  {
    {
      std::lock_guard<std::mutex> l(FLock);
      FStop = true;
    }
    FWake.notify_all();
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FAccept.join();
    for (auto& t : FConnections)
      t.join();
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
  std::string LastHead()
  {
    std::lock_guard<std::mutex> l(FLock);
    return FLastHead;
  }
  int Port = 0;

private:
  void AcceptLoop()
  {
    for (;;) {
      const int c = accept(FListen, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> l(FLock);
      if (FStop) {
        close(c);
        return;
      }
      FConnections.emplace_back([this, c] { Serve(c); });
    }
  }
  static void SendAll(int c, const char* p, size_t n)
  {
    while (n > 0) {
      const ssize_t k = send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return;
      p += k;
      n -= size_t(k);
    }
  }
  void Serve(int c)
  {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t k = recv(c, buf, sizeof buf, 0);
      if (k <= 0) {
        close(c);
        return;
      }
      head.append(buf, size_t(k));
    }
    {
      std::lock_guard<std::mutex> l(FLock);
      FLastHead = head;
    }
    // The path of "GET <target> HTTP/1.1", a proxy's absolute target cut to its path.
    std::string target = head.substr(4, head.find(' ', 4) - 4);
    if (target.rfind("http://", 0) == 0) target = target.substr(target.find('/', 7));
    const auto it = Routes.find(target);
    const TTestHttpRoute r = it != Routes.end() ? it->second : TTestHttpRoute{404, "not here"};
    std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " X\r\nConnection: close\r\n";
    if (!r.Location.empty()) out += "Location: " + r.Location + "\r\n";
    if (!r.ContentType.empty()) out += "Content-Type: " + r.ContentType + "\r\n";
    if (r.Chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < r.Body.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, r.Body.size() - at);
        char size[32];
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + r.Body.substr(at, n) + "\r\n";
      }
      out += "0\r\n\r\n";
      SendAll(c, out.data(), out.size());
      close(c);
      return;
    }
    if (r.Stream == 0 && r.AnnouncedLength != -2)
      out += "Content-Length: " +
             std::to_string(r.AnnouncedLength >= 0 ? r.AnnouncedLength : int64_t(r.Body.size())) + "\r\n";
    out += "\r\n";
    SendAll(c, out.data(), out.size());
    SendAll(c, r.Body.data(), std::min(r.SendBytes, r.Body.size()));
    const std::string filler(65536, 'x');
    for (int64_t sent = 0; sent < r.Stream && !Stopping(); sent += int64_t(filler.size()))
      SendAll(c, filler.data(), filler.size());
    if (r.Stall) {
      std::unique_lock<std::mutex> l(FLock);
      FWake.wait_for(l, StallLimit, [this] { return FStop; });
    }
    close(c);
  }
  bool Stopping()
  {
    std::lock_guard<std::mutex> l(FLock);
    return FStop;
  }
  int FListen = -1;
  std::thread FAccept;
  std::vector<std::thread> FConnections;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::string FLastHead;
};
