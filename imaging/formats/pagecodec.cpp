/*
 * Turns a page's bitmap into the bytes and stamps that a document stores. IEPageImage comes first:
 * it reduces the bitmap to 1-bit or 24-bit, and the format decides which encoder fits. The bilevel
 * and CCITT encoders read scan lines as 1-bit data without checking the format, so the caller must
 * choose correctly. Results are built in memory and handed to the caller, and no function keeps
 * state between calls.
 */
#include "imaging/formats/pagecodec.h"

#include <cstring>
#include <ctime>

#include "imaging/core/ieutils.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/tifccitt.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

// Copy is filled only when a conversion is needed, and the result then points into it, so Copy
// must live as long as the result is used. The source bitmap keeps its format.
TIEBitmap* IEPageImage(TIEBitmap* Bitmap, std::unique_ptr<TIEBitmap>& Copy)
{
  if (Bitmap == nullptr || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() == ienull) {
    return nullptr;
  }
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  if (pf == ie1g || pf == ie24RGB) {
    return Bitmap;
  }
  Copy = std::make_unique<TIEBitmap>();
  Copy->Assign(Bitmap);
  Copy->SetPixelFormat(ie24RGB);
  return Copy.get();
}

void IEPageFit(TIEBitmap* Bitmap, int32_t PaperWidth, int32_t PaperHeight, int32_t& Width, int32_t& Height)
{
  Width = 1;
  Height = 1;
  IEFitResample(Bitmap->GetWidth(), Bitmap->GetHeight(), PaperWidth, PaperHeight, Width, Height);
}

std::vector<uint8_t> IEPageBilevelRows(TIEBitmap* Bitmap, TProgressRec& Progress)
{
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // A width of 10 gives 10 / 8 + 1 = 2 bytes; whatever a scan line holds beyond them is left out,
  // so rows lie end to end.
  const size_t row = static_cast<size_t>(IEBilevelRowBytes(w));
  std::vector<uint8_t> out(row * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; y++) {
    std::memcpy(out.data() + row * static_cast<size_t>(y), Bitmap->GetScanLine(y), row);
    Progress.Report(static_cast<int32_t>(int64_t(y + 1) * 100 / h));
  }
  return out;
}

TIEPageData IEPageCCITT(TIEBitmap* Bitmap, bool Group4, TProgressRec& Progress)
{
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Stands in when the caller supplies no abort flag, since the coder needs one to refer to.
  std::atomic<bool> localAbort{false};
  std::atomic<bool>& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : localAbort;
  auto out = std::make_unique<TMemoryStream>();
  TMemoryStream& m = *out;
  // These three carry coding state from row to row, so they must outlive the loop body.
  std::vector<uint8_t> reference;
  int pendingBits = 0;
  uint8_t pendingByte = 0;
  auto put = Group4 ? CCITTHuffmanPutLineG4 : CCITTHuffmanPutLineG32D;
  // Rows of a file-backed image are mapped one at a time: each is coded before the next is asked.
  for (int32_t y = 0; y < h && !aborting; y++) {
    put(static_cast<const uint8_t*>(Bitmap->GetScanLine(y)), w, &m, 1, aborting, reference, pendingBits,
        pendingByte);
    Progress.Report(static_cast<int32_t>(int64_t(y + 1) * 100 / h));
  }
  // The closing call passes null for the row, and is made even after an abort.
  put(nullptr, w, &m, 1, aborting, reference, pendingBits, pendingByte);
  return out;
}

// For 1000 by 1000 pixels the reservation is 750000 + 65536 = 815536 bytes, computed in 64 bits so
// large dimensions do not overflow.
TIEPageData IEPageJpeg(TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  auto out = std::make_unique<TMemoryStream>();
  // Room for six bits a pixel, far above what photographs need, taken once: pages kept in a
  // document would otherwise each grow through a series of copies.
  out->Reserve(int64_t(Bitmap->GetWidth()) * Bitmap->GetHeight() * 3 / 4 + 65536);
  WriteJPegStream(out.get(), Bitmap, Params, Progress);
  out->Reserve(0);
  return out;
}

int IEJpegComponents(TIOJPEGColorspace ColorSpace)
{
  switch (ColorSpace) {
  case ioJPEG_GRAYLEV:
    return 1;
  case ioJPEG_CMYK:
  case ioJPEG_YCbCrK:
    return 4;
  default:
    return 3;
  }
}

static std::tm LocalNow()
{
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string IEPostScriptDate()
{
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = LocalNow();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", days[tm.tm_wday % 7],
                months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string IEPDFDate()
{
  const std::tm tm = LocalNow();
  char buf[32];
  // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024, 14:07:09 gives 20240305140709,
  // without prefix or zone offset.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
