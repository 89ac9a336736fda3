// TIEImagingAnnot: the imaging annotations of a TIFF page (the block of tag 32932), kept as
// the bytes the page carried so a save writes them back unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/classes.h"

class TIEImagingAnnot : public TObject
{
public:
  void Clear() { FData.clear(); }
  bool IsEmpty() const { return FData.empty(); }
  // Copies Length bytes; a negative length or no data leaves the object empty.
  void LoadFromStandardBuffer(const void* Buffer, int32_t Length);
  // A new block from std::malloc that the caller frees with std::free; nullptr and 0 when empty.
  void SaveToStandardBuffer(void*& Buffer, int32_t& Length) const;
  void CopyFromTIEImagingAnnot(const TIEImagingAnnot* Source);

private:
  std::vector<uint8_t> FData;
};
