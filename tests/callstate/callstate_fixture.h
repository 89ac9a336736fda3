// Shared helpers of the call-state tests: an operation's result as bytes, run on a fresh thread
// (so nothing a thread keeps between calls is there yet), and the comparison of one result
// reached after each of several other calls with the result reached alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"
#include "tests/proc/procfixture.h"

using TBytes = std::vector<uint8_t>;

inline void Append(TBytes& Out, const void* Data, size_t Size)
{
  if (Size == 0) return;
  const size_t at = Out.size();
  Out.resize(at + Size);
  std::memcpy(Out.data() + at, Data, Size);
}

// Everything a caller can see of an image, as bytes: size, format, pixels, palette, alpha.
inline TBytes ImageBytes(TIEBitmap& B)
{
  const TSnapshot s = Snap(B);
  TBytes out;
  const int head[4] = {s.Width, s.Height, int(s.Format), int(s.HasAlpha)};
  Append(out, head, sizeof head);
  Append(out, s.Pixels.data(), s.Pixels.size());
  Append(out, s.Palette.data(), s.Palette.size());
  Append(out, s.Alpha.data(), s.Alpha.size());
  return out;
}

template <class T> void AppendValue(TBytes& Out, const T& V)
{
  Append(Out, &V, sizeof V);
}

inline void AppendImage(TBytes& Out, TIEBitmap& B)
{
  const TBytes b = ImageBytes(B);
  Append(Out, b.data(), b.size());
}

inline TBytes StreamBytes(TMemoryStream& S)
{
  TBytes out(static_cast<size_t>(S.Size()));
  if (!out.empty()) std::memcpy(out.data(), S.Memory(), out.size());
  return out;
}

// Runs Job on a thread of its own: per-thread buffers and memos start empty there.
template <class F> auto OnFreshThread(F&& Job)
{
  decltype(Job()) result{};
  std::exception_ptr error;
  std::thread t([&] {
    try {
      result = Job();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return result;
}

// The whole parameter record as its stream form.
inline TBytes ParamsBytes(TIOParamsVals& P)
{
  TMemoryStream s;
  P.SaveToStream(&s);
  return StreamBytes(s);
}

// PostScript and PDF carry the time they were written: blanked so two saves compare.
inline TBytes Undated(TBytes B)
{
  const std::string key = "CreationDate";
  for (auto at = std::search(B.begin(), B.end(), key.begin(), key.end()); at != B.end();
       at = std::search(at + 1, B.end(), key.begin(), key.end()))
    for (auto p = at + ptrdiff_t(key.size()); p != B.end() && *p != '\n' && *p != ')'; ++p)
      *p = 'x';
  return B;
}

// Where two results part: the byte offset and both sizes.
inline std::string FirstDifference(const TBytes& A, const TBytes& B)
{
  size_t i = 0;
  while (i < A.size() && i < B.size() && A[i] == B[i])
    ++i;
  return "byte " + std::to_string(i) + " of " + std::to_string(A.size()) + " (alone " +
         std::to_string(B.size()) + ")";
}

// Case B's result alone (on a fresh thread) must equal its result right after each case A, on
// one thread that ran A and then B. Run(Index, Previous) performs case Index after case Previous
// (-1: nothing before) and returns its bytes; it gets fresh inputs each time. AlsoAfterItself:
// B run twice must give its bytes of the first time too. OnThisThread: every run on the calling
// thread (windows and views live on the user-interface thread).
inline void ExpectOrderFree(const std::vector<std::string>& Names,
                            const std::function<TBytes(int Index, int Previous)>& Run,
                            bool AlsoAfterItself = false, bool OnThisThread = false)
{
  const auto run = [&](int b, int a) {
    return OnThisThread ? Run(b, a) : OnFreshThread([&] { return Run(b, a); });
  };
  const int n = int(Names.size());
  std::vector<TBytes> alone(static_cast<size_t>(n));
  for (int b = 0; b < n; ++b)
    alone[size_t(b)] = run(b, -1);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      if (a == b && !AlsoAfterItself) continue;
      const TBytes after = run(b, a);
      EXPECT_TRUE(after == alone[size_t(b)]) << Names[size_t(b)] << " after " << Names[size_t(a)] << ": "
                                             << FirstDifference(after, alone[size_t(b)]);
    }
}

// Run(b, -1) with every image made meanwhile in a temporary file (rows mapped one at a time,
// each row's address valid until the next row of that image is asked for) must give the bytes
// it gives in memory.
inline void ExpectSameInFiles(const std::vector<std::string>& Names,
                              const std::function<TBytes(int Index, int Previous)>& Run)
{
  const int32_t keep = IEDefMinFileSize;
  for (int b = 0; b < int(Names.size()); ++b) {
    const TBytes inMemory = Run(b, -1);
    IEDefMinFileSize = 0;
    TBytes inFiles;
    try {
      inFiles = Run(b, -1);
    } catch (const std::exception& e) {
      ADD_FAILURE() << Names[size_t(b)] << " in files raised " << e.what();
    }
    IEDefMinFileSize = keep;
    EXPECT_TRUE(inFiles == inMemory) << Names[size_t(b)]
                                     << " in files: " << FirstDifference(inFiles, inMemory);
  }
}

// A picture with smooth areas and edges, so lossy and palette writers have work to do.
inline void DrawPicture(TIEBitmap& B, int W, int H, TIEPixelFormat Format, bool Alpha, int Seed)
{
  B.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      B.SetPixels_ie24RGB(x, y,
                          TRGB{uint8_t(x * 255 / W), uint8_t((y * 255 / H) ^ (Seed * 40)),
                               uint8_t(((x / 6 + y / 4 + Seed) % 4) * 80)});
  if (Alpha) {
    TIEBitmap* a = B.GetAlphaChannel();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        a->SetPixels_ie8(x, y, uint8_t(x < W / 3 ? 0 : (x * 7 + y) & 0xFF));
    a->SetFull(false);
  }
  if (Format != ie24RGB) B.SetPixelFormat(Format);
}
