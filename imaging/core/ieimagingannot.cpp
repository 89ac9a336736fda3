// TIEImagingAnnot: the annotation block of a TIFF page (see the header).
#include "imaging/core/ieimagingannot.h"

#include <cstdlib>
#include <cstring>

#include "platform/rtl/exceptions.h"

void TIEImagingAnnot::LoadFromStandardBuffer(const void* Buffer, int32_t Length)
{
  FData.clear();
  if (Buffer != nullptr && Length > 0) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FData.assign(p, p + Length);
  }
}

void TIEImagingAnnot::SaveToStandardBuffer(void*& Buffer, int32_t& Length) const
{
  Buffer = nullptr;
  Length = 0;
  if (FData.empty()) {
    return;
  }
  Buffer = std::malloc(FData.size());
  if (Buffer == nullptr) {
    throw EOutOfMemory(FormatMsg("Imaging annotations: cannot allocate %zu bytes", FData.size()));
  }
  std::memcpy(Buffer, FData.data(), FData.size());
  Length = static_cast<int32_t>(FData.size());
}

void TIEImagingAnnot::CopyFromTIEImagingAnnot(const TIEImagingAnnot* Source)
{
  if (Source != this) {
    FData = Source != nullptr ? Source->FData : std::vector<uint8_t>();
  }
}
