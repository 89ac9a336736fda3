// Bytes as a stream that cannot tell its size and cannot seek back (a pipe's shape): forward
// reads only, for tests and fuzz harnesses that check a reader gives from a pipe what it gives
// from a stream of known size. With forward skips, a seek ahead skips bytes as a reader of a
// pipe may by reading them; a seek back or from the end still fails, and is noted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

class TPipeStream : public TStream
{
public:
  TPipeStream(const uint8_t* Data, size_t Size, bool ForwardSkips = false)
      : FData(Data), FSize(int64_t(Size)), FForwardSkips(ForwardSkips)
  {
  }
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = std::max<int64_t>(0, std::min(Count, FSize - FPos));
    if (n > 0) std::memcpy(Buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    if (Origin == soCurrent && Offset == 0) return FPos;
    const int64_t to = Origin == soCurrent ? FPos + Offset : Origin == soBeginning ? Offset : -1;
    if (to < FPos) SoughtBack = true;
    if (!FForwardSkips || to < FPos) throw EReadError("the stream cannot seek");
    FPos = std::min(to, FSize);
    return FPos;
  }
  int64_t Size() override { return -1; }
  bool SoughtBack = false; // a seek back or from the end was asked (and failed)

private:
  const uint8_t* FData;
  int64_t FSize, FPos = 0;
  bool FForwardSkips;
};
