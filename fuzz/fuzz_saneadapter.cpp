// The SANE adapter over a backend scripted by the input: parameters at odds with themselves or
// with the data (rows longer or shorter than announced, a page ending mid-row, three-pass
// frames that disagree), reads of any length and any status, pages after pages.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/system/acquire/sane.h"

namespace {

std::mutex gLock; // the reading thread and the caller take turns on the script
const uint8_t* gP = nullptr;
size_t gN = 0;

uint8_t U8()
{
  std::lock_guard lock(gLock);
  if (gN == 0) return 0;
  --gN;
  return *gP++;
}
uint16_t U16()
{
  const uint16_t lo = U8(); // the low byte first, in this order whatever the compiler
  return static_cast<uint16_t>(lo | U8() << 8);
}
bool Empty()
{
  std::lock_guard lock(gLock);
  return gN == 0;
}

SANE_Status Start(SANE_Handle)
{
  return U8() == 3 ? SANE_STATUS_NO_DOCS : SANE_STATUS_GOOD;
}

SANE_Status Parameters(SANE_Handle, SANE_Parameters* P)
{
  P->format = static_cast<SANE_Frame>(U8() % 6);
  P->last_frame = U8() & 1;
  P->pixels_per_line = static_cast<int16_t>(U16()) % 600;
  P->lines = static_cast<int16_t>(U16()) % 600;
  static const SANE_Int depths[] = {1, 8, 16, 2, 0};
  P->depth = depths[U8() % 5];
  const int samples = P->format == SANE_FRAME_RGB ? 3 : 1;
  P->bytes_per_line = (P->pixels_per_line * samples * P->depth + 7) / 8 + static_cast<int8_t>(U8()) % 4;
  return U8() == 1 ? SANE_STATUS_IO_ERROR : SANE_STATUS_GOOD;
}

SANE_Status Read(SANE_Handle, SANE_Byte* Data, SANE_Int Max, SANE_Int* Len)
{
  *Len = 0;
  if (Empty()) return SANE_STATUS_EOF;
  const uint8_t s = U8();
  if (s < 8) return static_cast<SANE_Status>(s % 12);
  const SANE_Int n = std::min<SANE_Int>(Max, U16() % 3000);
  for (SANE_Int i = 0; i < n; ++i)
    Data[i] = U8();
  *Len = s == 9 ? Max + 1 : n; // a backend claiming more than the buffer
  return SANE_STATUS_GOOD;
}

void Cancel(SANE_Handle) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TSaneScan::SettleLimitMs = 0;
  {
    std::lock_guard lock(gLock);
    gP = data;
    gN = size;
  }
  TSaneApi api;
  api.start = &Start;
  api.get_parameters = &Parameters;
  api.read = &Read;
  api.cancel = &Cancel;
  TSaneDevice device(&api, nullptr);
  for (int page = 0; page < 3; ++page) {
    TSaneScan scan(&device);
    if (scan.Start() != SANE_STATUS_GOOD) break;
    if (page == 1) {
      std::vector<uint8_t> dib;
      IESaneReadDib(scan, 300, dib);
      continue;
    }
    std::vector<uint8_t> rows(static_cast<size_t>(scan.Page().RowBytes) * 5);
    int32_t n = 0;
    while (scan.ReadRows(rows.data(), 5, n) == SANE_STATUS_GOOD)
      ;
  }
  return 0;
}
