// libcurl's easy interface, initialised once per process (curl_global_init is not safe to run
// twice at once, so the first calls are serialised by call_once).
#include "platform/system/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/rtl/sysutils.h"

THttpLimits& IEHttpLimits()
{
  static THttpLimits limits;
  return limits;
}

namespace {
// Redirections followed before the download is given up.
constexpr int kMaxRedirects = 10;
// The longest the transfer goes without asking the caller, also while nothing arrives (curl's
// own progress calls slow to one a second then): the caller's stop takes effect within it, and a
// caller that lets its window run in the progress call keeps it answering.
constexpr std::chrono::milliseconds kTick{50};

using TClock = std::chrono::steady_clock;

struct TTransfer
{
  CURL* Curl;
  const std::function<bool(const void*, size_t)>* Body;
  const std::function<bool(int64_t, int64_t)>* Progress;
  int64_t Max;
  std::chrono::milliseconds Stall;
  int64_t StallMinBytes;
  int64_t Received = 0;
  // The body's size at times of the progress calls, oldest first: the first is the newest that
  // is at least a stall window old (or the start), the base the window's progress counts from.
  std::deque<std::pair<TClock::time_point, int64_t>> Samples{{TClock::now(), 0}};
  bool TooLarge = false;
  bool Stopped = false;
  bool Stalled = false;
  // The last progress call and what curl said in it, for the calls made between curl's own.
  TClock::time_point LastCall = TClock::now();
  curl_off_t LastTotal = 0, LastNow = 0;

  // True when less than StallMinBytes came over the last window.
  bool Stalling()
  {
    const auto now = TClock::now();
    // An eighth of a window apart at most: a handful of samples, however often curl calls.
    if (now - Samples.back().first >= Stall / 8) {
      Samples.emplace_back(now, Received);
    }
    while (Samples.size() > 1 && now - Samples[1].first >= Stall) {
      Samples.pop_front();
    }
    return now - Samples.front().first >= Stall && Received - Samples.front().second < StallMinBytes;
  }
};

// True while the answer is a redirection (a 3xx status, known once the head has come): its
// body is not the download.
bool Redirecting(CURL* Curl)
{
  long status = 0;
  return curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 300 &&
         status < 400;
}

size_t WriteBody(char* Data, size_t, size_t Size, void* User)
{
  auto* t = static_cast<TTransfer*>(User);
  if (Redirecting(t->Curl)) {
    return Size;
  }
  if (t->Received + static_cast<int64_t>(Size) > t->Max) {
    t->TooLarge = true;
    return 0; // makes curl stop with a write error
  }
  t->Received += static_cast<int64_t>(Size);
  if (!(*t->Body)(Data, Size)) {
    t->Stopped = true;
    return 0;
  }
  return Size;
}

int OnProgress(void* User, curl_off_t Total, curl_off_t Now, curl_off_t, curl_off_t)
{
  auto* t = static_cast<TTransfer*>(User);
  t->LastCall = TClock::now();
  t->LastTotal = Total;
  t->LastNow = Now;
  if (Total > t->Max && !Redirecting(t->Curl)) {
    t->TooLarge = true;
    return 1;
  }
  // curl calls this at least once a second, also while nothing arrives: the stall window and
  // the caller's stop are looked at then too.
  if (t->Stalling()) {
    t->Stalled = true;
    return 1;
  }
  const bool body = !Redirecting(t->Curl);
  if (*t->Progress && !(*t->Progress)(body ? Now : 0, body ? Total : 0)) {
    t->Stopped = true;
    return 1;
  }
  return 0;
}

// curl_easy_perform's loop, waiting at most a tick at a time: when curl has called no progress
// for a tick, the progress call is made here with what it last said.
CURLcode Perform(CURL* Curl, TTransfer& T)
{
  CURLM* multi = curl_multi_init();
  if (multi == nullptr || curl_multi_add_handle(multi, Curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode m = curl_multi_perform(multi, &running);
    if (m == CURLM_OK && running == 0) {
      int left = 0;
      code = CURLE_RECV_ERROR; // ended without a word: the transfer did not complete
      while (const CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == Curl) {
          code = msg->data.result;
        }
      }
      break;
    }
    if (m == CURLM_OK && TClock::now() - T.LastCall >= kTick &&
        OnProgress(&T, T.LastTotal, T.LastNow, 0, 0) != 0) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (m == CURLM_OK) {
      m = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kTick.count()), nullptr);
    }
    if (m != CURLM_OK) {
      code = m == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, Curl);
  curl_multi_cleanup(multi);
  return code;
}

// One request. True when it ends the download (r filled); false for a redirection, whose
// target goes to Next.
bool Fetch(CURL* curl, const THttpRequest& Request, const std::string& Url, const THttpLimits& Limits,
           long TimeoutMs, const std::function<bool(const void*, size_t)>& Body,
           const std::function<bool(int64_t, int64_t)>& Progress, THttpResponse& r, std::string& Next)
{
  TTransfer t{curl,
              &Body,
              &Progress,
              Limits.MaxBytes,
              std::chrono::milliseconds(Limits.StallTimeoutMs),
              std::max<int64_t>(Limits.StallMinBytes, 1)};
  char error[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  // Always from the server, never from a cache on the way.
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(curl, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, Request.Agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits.MaxBytes));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TimeoutMs);
  if (!Request.ProxyAddress.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, Request.ProxyAddress.c_str());
    // The user and password belong to the proxy, never to the server asked.
    if (!Request.ProxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, Request.ProxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, Request.ProxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy from the environment either
  }
  const CURLcode code = Perform(curl, t);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  r.Status = static_cast<int32_t>(status);
  r.ContentLength = length;
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  r.ContentType = type != nullptr ? type : "";
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  const std::string detail = error[0] ? error : curl_easy_strerror(code);
  if (t.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    r.Result = hrTooLarge;
    r.Error = "the download is larger than " + std::to_string(Limits.MaxBytes) + " bytes";
  } else if (t.Stalled) {
    r.Result = hrTimeOut;
    r.Error = "the server took too long: fewer than " + std::to_string(t.StallMinBytes) + " bytes came in " +
              std::to_string(Limits.StallTimeoutMs) + " ms";
  } else if (t.Stopped || code == CURLE_ABORTED_BY_CALLBACK) {
    r.Result = hrAborted;
    r.Error = "the download was stopped";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    r.Result = hrTimeOut;
    r.Error = "the server took too long: " + detail;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
             code == CURLE_COULDNT_RESOLVE_PROXY) {
    r.Result = hrNoConnection;
    r.Error = "no connection: " + detail;
  } else if (code == CURLE_OK && status >= 300 && status < 400 && location != nullptr) {
    Next = location;
    curl_slist_free_all(headers);
    return false;
  } else if (code == CURLE_PARTIAL_FILE || (code == CURLE_OK && length >= 0 && t.Received < length)) {
    r.Result = hrTruncated;
    r.Error = "the connection ended after " + std::to_string(t.Received) + " of " + std::to_string(length) +
              " bytes";
  } else if (code != CURLE_OK) {
    r.Result = hrFailed;
    r.Error = detail;
  } else if (status >= 400) {
    r.Result = hrHttpError;
    r.Error = "the server answered " + std::to_string(status);
  } else {
    r.Result = hrOK;
  }
  curl_slist_free_all(headers);
  return true;
}
} // namespace

bool IsHttpUrl(const std::string& Url)
{
  const std::string head = LowerCase(Url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

THttpResponse IEHttpGet(const THttpRequest& Request, const THttpLimits& Limits,
                        const std::function<bool(const void*, size_t)>& Body,
                        const std::function<bool(int64_t, int64_t)>& Progress)
{
  THttpResponse r;
  if (!IsHttpUrl(Request.Url)) {
    r.Result = hrBadAddress;
    r.Error = "\"" + Request.Url + "\" is not an http or https address";
    return r;
  }
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> visited;
  std::string url = Request.Url;
  for (;;) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      r.Result = hrFailed;
      r.Error = "the http library could not start a transfer";
      return r;
    }
    // The whole chain of redirections shares one time limit.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    const long left = std::max<long>(1, static_cast<long>(Limits.TotalTimeoutMs - spent.count()));
    visited.push_back(url);
    std::string next;
    const bool done = Fetch(curl, Request, url, Limits, left, Body, Progress, r, next);
    curl_easy_cleanup(curl);
    if (done) {
      return r;
    }
    // A redirection: followed within http and https, a bounded number of times, never in a circle.
    if (!IsHttpUrl(next)) {
      r.Result = hrBadAddress;
      r.Error = "the server redirected to \"" + next + "\", which is not an http or https address";
      return r;
    }
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      r.Result = hrRedirectLoop;
      r.Error = "the redirections from \"" + Request.Url + "\" go round in a loop (back to \"" + next + "\")";
      return r;
    }
    if (int(visited.size()) > kMaxRedirects) {
      r.Result = hrRedirectLoop;
      r.Error = "the server redirected more than " + std::to_string(kMaxRedirects) + " times";
      return r;
    }
    url = next;
  }
}
