// The GIF cursor: in-place reads of memory streams, a window of up to 64 KiB over the others.
#include "imaging/formats/gifinput.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/iereadcheck.h"
#include "platform/rtl/streams.h"

namespace {
// The window starts small and doubles with each refill: the LZW hook makes a cursor of its own
// for every frame, so a first fill of the whole window would cost 64 KiB of reading per frame
// however small the frame (100,000 one-pixel frames read 6 GB).
constexpr int64_t kFirstWindow = 64;
constexpr int64_t kWindow = 65536;
} // namespace

TIEGIFInput::TIEGIFInput(TStream* Stream) : FStream(Stream)
{
  FPos = Stream->Position();
  // A stream that cannot tell its size ends where its reads give nothing.
  const int64_t left = IEKnownRemaining(Stream);
  FSize = left >= 0 ? FPos + left : INT64_MAX / 2;
  if (auto* m = dynamic_cast<TCustomMemoryStream*>(Stream)) {
    FMemory = static_cast<const uint8_t*>(m->Memory());
  }
}

bool TIEGIFInput::Fill()
{
  if (FPos >= FSize) {
    return false;
  }
  if (FMemory != nullptr) {
    return true;
  }
  if (FPos >= FBase && FPos < FBase + FLoaded) {
    return true;
  }
  const int64_t size = FWindowSize == 0 ? kFirstWindow : std::min(kWindow, FWindowSize * 2);
  if (size != FWindowSize) {
    FWindow = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    FWindowSize = size;
  }
  FBase = FPos;
  FStream->SetPosition(FBase);
  const int64_t n = FStream->Read(FWindow.get(), std::min(FWindowSize, FSize - FBase));
  FLoaded = std::max<int64_t>(n, 0);
  if (FLoaded == 0) {
    FSize = FPos; // the stream holds less than it claimed
    return false;
  }
  return true;
}

bool TIEGIFInput::ReadByte(uint8_t& Byte)
{
  if (!Fill()) {
    return false;
  }
  Byte = FMemory != nullptr ? FMemory[FPos] : FWindow[static_cast<size_t>(FPos - FBase)];
  FPos++;
  return true;
}

int64_t TIEGIFInput::Read(void* Buffer, int64_t Count)
{
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && Fill()) {
    const uint8_t* src = FMemory != nullptr ? FMemory + FPos : FWindow.get() + (FPos - FBase);
    const int64_t have = FMemory != nullptr ? FSize - FPos : FBase + FLoaded - FPos;
    const int64_t n = std::min(Count - done, have);
    std::memcpy(out + done, src, static_cast<size_t>(n));
    done += n;
    FPos += n;
  }
  return done;
}

void TIEGIFInput::Skip(int64_t Count)
{
  FPos = Count > 0 ? std::min(FSize, FPos + Count) : FPos;
}

void TIEGIFInput::Seek(int64_t Pos)
{
  FPos = std::clamp<int64_t>(Pos, 0, FSize);
}

bool TIEGIFInput::ReadSubBlocks(std::vector<uint8_t>* Out)
{
  // Skipping in memory: one length byte per step, no window to keep (frames that are not
  // wanted are walked this way on every read of a multi-frame file).
  if (Out == nullptr && FMemory != nullptr) {
    int64_t p = FPos;
    while (p < FSize) {
      const uint8_t len = FMemory[p++];
      if (len == 0) {
        FPos = p;
        return true;
      }
      p += len;
    }
    FPos = FSize;
    return false;
  }
  for (;;) {
    uint8_t len = 0;
    if (!ReadByte(len)) {
      return false;
    }
    if (len == 0) {
      return true;
    }
    if (Out != nullptr) {
      const size_t at = Out->size();
      Out->resize(at + len);
      const int64_t got = Read(Out->data() + at, len);
      Out->resize(at + static_cast<size_t>(got));
      if (got < len) {
        return false;
      }
    } else {
      if (Remaining() < len) {
        FPos = FSize;
        return false;
      }
      FPos += len;
    }
  }
}

void TIEGIFInput::Sync()
{
  FStream->SetPosition(FPos);
}

void TIEGIFInput::Reload()
{
  FPos = FStream->Position();
}
