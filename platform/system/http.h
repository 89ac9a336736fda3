// Downloads over http (and https) through libcurl, in place of the platform's internet library.
// One GET per call: the agent name and the no-cache request the callers ask for, redirections
// followed (within http and https, at most ten, a circle reported as such), an optional
// proxy with its own user and password, and limits so that a hostile or broken server can
// neither fill memory nor hold the caller: a size cap (checked against the announced length
// and against what arrives), a connect time-out, a stall limit (too little of the body over a
// window of time: a server that drips a byte a second stalls as surely as a silent one) and a
// time-out for the whole transfer. The caller's progress callback is asked at least every 50 ms,
// bytes or none (during the connection too), so a stop it asks for ends the transfer at once and a
// caller that runs its window's events in it keeps the window answering.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct THttpLimits
{
  int64_t MaxBytes = int64_t(512) << 20;
  // A body larger than this is kept in a temporary file, not in memory (by the callers that
  // keep it: the I/O components' downloads).
  int64_t MemoryBytes = int64_t(16) << 20;
  int32_t ConnectTimeoutMs = 30000;
  // Stalled: fewer than StallMinBytes of the body came in the last StallTimeoutMs (no more than
  // about 550 bytes a second by default).
  int32_t StallTimeoutMs = 30000;
  int64_t StallMinBytes = 16384;
  int32_t TotalTimeoutMs = 600000;
};

// True for an address that starts with "http://" or "https://" (any case): the only ones a
// download follows.
bool IsHttpUrl(const std::string& Url);

// The limits every download of the process uses; a test narrows them.
THttpLimits& IEHttpLimits();

struct THttpRequest
{
  std::string Url;
  std::string Agent = "Mozilla/4.*";
  std::string ProxyAddress, ProxyUser, ProxyPassword;
};

enum THttpResult : uint8_t
{
  hrOK,
  hrBadAddress,   // not an http or https address
  hrNoConnection, // the host is unknown or refused the connection
  hrHttpError,    // the server answered with an error status
  hrTooLarge,     // the body passes MaxBytes
  hrTimeOut,      // the connection, a stall or the whole transfer took too long
  hrTruncated,    // the connection ended before the announced length arrived
  hrAborted,      // the progress callback asked to stop
  hrFailed,       // any other transfer error
  hrRedirectLoop  // the redirections go round in a circle, or are too many to follow
};

struct THttpResponse
{
  THttpResult Result = hrFailed;
  int32_t Status = 0;         // the HTTP status, 0 when none came
  int64_t ContentLength = -1; // as announced, -1 when not
  std::string ContentType;    // as the server sent it (parameters included), "" when none
  std::string Error;          // what went wrong, for the user
};

// Body receives the bytes as they come (return false to stop); Progress (may be empty) gets
// the bytes so far and the announced length (0 when unknown), as they come and at least every
// 50 ms while none come, and returns false to stop.
THttpResponse IEHttpGet(const THttpRequest& Request, const THttpLimits& Limits,
                        const std::function<bool(const void* Data, size_t Size)>& Body,
                        const std::function<bool(int64_t Received, int64_t Length)>& Progress);
