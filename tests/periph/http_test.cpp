// Loading from http addresses against a server of the test's own on 127.0.0.1: images load by
// content, and every broken answer gives a clear error without loading anything.
#include <gtest/gtest.h>

#include <chrono>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "platform/system/http.h"
#include "tests/periph/http_server.h"

namespace {
// Draws a gradient, saves it in the given format and returns the file's bytes as a string copy, so
// they outlive the stream. The uint8_t casts wrap the ramp: x = 64 gives 256, stored as 0.
std::string Encoded(int Format, int w, int h)
{
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      io.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 4), uint8_t(y * 4), 100));
  TMemoryStream m;
  io.SaveToStream(&m, Format);
  return std::string(static_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// The server is declared before io, so it is destroyed after it and is still there while io goes
// away. The limits belong to the whole process, so they are copied before SetUp changes them and
// put back in TearDown.
struct Http : testing::Test
{
  TTestHttpServer server;
  THttpLimits saved = IEHttpLimits();
  TVavevOdIO io{nullptr};
  int finishes = 0;
  std::vector<int> percents;
  void SetUp() override
  {
    // 1 MiB, far above the images encoded here and far below the oversized answers.
    IEHttpLimits().MaxBytes = 1 << 20;
    IEHttpLimits().StallTimeoutMs = 1000;
    IEHttpLimits().ConnectTimeoutMs = 5000;
    io.OnFinishWork = [this](TObject*) { ++finishes; };
    io.OnProgress = [this](TObject*, int p) { percents.push_back(p); };
    // A 3 x 3 marker image: a width that is still 3 after a load shows that the failure left the
    // bitmap alone.
    io.IEBitmap()->Allocate(3, 3, ie8g);
  }
  void TearDown() override { IEHttpLimits() = saved; }
};
} // namespace

TEST_F(Http, LoadsImagesByContentWithRisingProgress)
{
  const std::string jpeg = Encoded(ioJPEG, 64, 48);
  // The connection threads look paths up in Routes without a lock, so a route must be in place
  // before the request for it goes out.
  server.Routes["/a.jpg"] = {200, jpeg};
  server.Routes["/b"] = {200, Encoded(ioPNG, 20, 10), -2}; // no length: read until closed
  io.LoadFromURL(server.Url("/a.jpg"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 64);
  EXPECT_EQ(io.Params()->FILETYPE, ioJPEG);
  EXPECT_EQ(finishes, 1);
  // The download's reports rise to 100; the load reports its own after them, ending at 100.
  ASSERT_FALSE(percents.empty());
  // Finds the first report lower than the one before it. With 0, 50, 100, 0, 100 it points at the
  // second 0, and the element before it is the 100 that ended the download. If nothing falls it is
  // end(), and drop - 1 is the last report.
  const auto drop = std::is_sorted_until(percents.begin(), percents.end());
  EXPECT_EQ(*(drop - 1), 100);
  EXPECT_EQ(percents.back(), 100);
  const std::string head = server.LastHead();
  // find() compares literally: the asterisk is part of the header's text, not a wildcard.
  EXPECT_NE(head.find("User-Agent: Mozilla/4.*"), std::string::npos);
  EXPECT_NE(head.find("no-cache"), std::string::npos);

  io.LoadFromFile(server.Url("/b")); // the file loader hands addresses over
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 20);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);
}

TEST_F(Http, BrokenAnswersAreClearErrors)
{
  const std::string png = Encoded(ioPNG, 200, 100);
  // Announces the full size but closes after half of it, so only the missing bytes give the error
  // away.
  server.Routes["/cut"] = {200, png, -1, png.size() / 2};
  // Announces 2^40 bytes and sends none, so the refusal has to come from the Content-Length alone.
  server.Routes["/huge"] = {200, "", int64_t(1) << 40, 0};
  // Streams 64 MiB with no length, so the cap can only be noticed by counting what arrives.
  server.Routes["/flood"] = {200, "", -2, std::string::npos, false, 64 << 20};
  server.Routes["/text"] = {200, "<html>hello</html>"};
  struct Case
  {
    std::string Url;
    const char* Why;
  } cases[] = {
      {server.Url("/missing"), "404"},
      {server.Url("/cut"), "ended after"},
      {server.Url("/huge"), "larger than"},
      {server.Url("/flood"), "larger than"},
      {server.Url("/text"), "no image"},
      {"ftp://127.0.0.1/x.png", "not an http"},
      {"http://127.0.0.1:1/x.png", "no connection"},
  };
  for (const Case& c : cases) {
    finishes = 0;
    io.LoadFromURL(c.Url);
    EXPECT_TRUE(io.Aborting) << c.Url;
    EXPECT_NE(io.LastErrorText().find(c.Why), std::string::npos) << c.Url << ": " << io.LastErrorText();
    // No case replaces the bitmap, so the marker from SetUp serves them all.
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3) << c.Url;
    // A failed download still reports its end once, unlike one stopped by the progress handler.
    EXPECT_EQ(finishes, 1) << c.Url;
  }
}

TEST_F(Http, RedirectionsAreFollowedWithinBoundsAndCirclesReported)
{
  auto redirect = [](int Status, const std::string& To) {
    TTestHttpRoute r{Status, "moved"};
    r.Location = To;
    return r;
  };
  server.Routes["/img.png"] = {200, Encoded(ioPNG, 12, 7)};
  // Three hops, 301, 302 and 307, mixing absolute and relative targets before the image.
  server.Routes["/first"] = redirect(301, server.Url("/second"));
  server.Routes["/second"] = redirect(302, "/third"); // a relative target
  server.Routes["/third"] = redirect(307, server.Url("/img.png"));
  io.LoadFromURL(server.Url("/first"));
  EXPECT_FALSE(io.Aborting) << io.LastErrorText();
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 12);
  EXPECT_EQ(io.Params()->FILETYPE, ioPNG);

  server.Routes["/ping"] = redirect(302, "/pong");
  server.Routes["/pong"] = redirect(302, server.Url("/ping"));
  // The start address is absolute and the target relative, so the two match only once the target
  // is resolved. Expecting "loop" means the circle must be recognised before the hop limit is
  // reached.
  server.Routes["/self"] = redirect(301, "/self");
  // /far0 to /far11 make twelve redirections, two over the limit. A real image waits at /far12, so
  // a client without the limit would load it and fail the width check.
  for (int i = 0; i < 12; i++)
    server.Routes["/far" + std::to_string(i)] = redirect(302, "/far" + std::to_string(i + 1));
  server.Routes["/far12"] = {200, Encoded(ioPNG, 4, 4)};
  server.Routes["/ftp"] = redirect(302, "ftp://127.0.0.1/x.png");
  server.Routes["/nowhere"] = redirect(302, "/missing");
  struct
  {
    const char* Path;
    const char* Why;
  } cases[] = {
      {"/ping", "loop"},       {"/self", "loop"},   {"/far0", "more than 10"},
      {"/ftp", "not an http"}, {"/nowhere", "404"},
  };
  for (const auto& c : cases) {
    // The successful load above left a 12 pixel wide image, so the marker has to be set again.
    io.IEBitmap()->Allocate(3, 3, ie8g);
    io.LoadFromURL(server.Url(c.Path));
    EXPECT_TRUE(io.Aborting) << c.Path;
    EXPECT_NE(io.LastErrorText().find(c.Why), std::string::npos) << c.Path << ": " << io.LastErrorText();
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 3) << c.Path;
  }
}

TEST_F(Http, AStalledServerTimesOut)
{
  // Announces 5000 bytes, sends 100, then stays silent with the connection open.
  server.Routes["/stall"] = {200, std::string(5000, 'x'), -1, 100, true};
  const auto start = std::chrono::steady_clock::now();
  io.LoadFromURL(server.Url("/stall"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("too long"), std::string::npos) << io.LastErrorText();
  // The stall limit is 1 second and the server holds the connection for up to 8, so finishing
  // within 4 shows that the client gave up by itself.
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(Http, AProgressHandlerStopsTheDownloadWithoutAReport)
{
  server.Routes["/a.jpg"] = {200, Encoded(ioJPEG, 64, 48)};
  // Replaces the fixture's handler, so the very first report asks for the stop.
  io.OnProgress = [this](TObject*, int) { io.Aborting = true; };
  io.LoadFromURL(server.Url("/a.jpg"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 0);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
}

TEST_F(Http, ProxyCredentialsGoToTheProxyOnly)
{
  server.Routes["/p.png"] = {200, Encoded(ioPNG, 8, 8)};
  // The test server plays the proxy: it cuts the absolute target down to /p.png and answers from
  // Routes. The host asked for ends in .invalid, which never resolves, so the load can only
  // succeed through the proxy.
  io.ProxyAddress = "127.0.0.1:" + std::to_string(server.Port);
  io.ProxyUser = "user";
  io.ProxyPassword = "secret";
  io.LoadFromURL("http://images.example.invalid/p.png");
  EXPECT_FALSE(io.Aborting) << io.LastErrorText();
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 8);
  const std::string head = server.LastHead();
  EXPECT_NE(head.find("GET http://images.example.invalid/p.png"), std::string::npos) << head;
  // Basic credentials are the Base64 form of user, colon, password.
  EXPECT_NE(head.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << head;
  // The leading line break matters: without it the search would also match the end of
  // "Proxy-Authorization:".
  EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
}

TEST_F(Http, WorksInAWorkerThread)
{
  server.Routes["/a.jpg"] = {200, Encoded(ioJPEG, 32, 16)};
  // Declared before async, so the attached bitmap outlives the component that loads into it.
  TIEBitmap target;
  TVavevOdIO async(nullptr);
  async.SetAttachedIEBitmap(&target);
  async.AsyncMode = true;
  async.LoadFromURL(server.Url("/a.jpg"));
  // The load runs in the background, so Aborting and target are read only after this wait.
  async.WaitThreads(false);
  EXPECT_FALSE(async.Aborting);
  EXPECT_EQ(target.GetWidth(), 32);
}
