// TIETagsHandler: a read-only TIFF tag table over its own memory stream. A writer clears the
// stream, writes an int16 entry count, the 12-byte directory entries and their data, then calls
// Update to reload the table. The EXIF maker note is kept in one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/classes.h"

class TMemoryStream;

class TIETagsHandler : public TObject
{
public:
  TIETagsHandler();
  ~TIETagsHandler() override;
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  TMemoryStream* GetData() { return FData.get(); }
  // Reloads the table from the stream (little-endian directory at offset 0). A directory whose
  // count or entries do not fit the stream is cut to the entries that do.
  void Update();
  int32_t GetTagsCount() const { return static_cast<int32_t>(FTags.size()); }
  uint16_t GetTagCode(int32_t Index) const;
  uint16_t GetTagType(int32_t Index) const;
  int32_t GetTagLength(int32_t Index) const;
  void Assign(TIETagsHandler* Source);

private:
  struct TTag
  {
    uint16_t Code, Type;
    int32_t Length, Value;
  };
  std::unique_ptr<TMemoryStream> FData;
  std::vector<TTag> FTags;
};
