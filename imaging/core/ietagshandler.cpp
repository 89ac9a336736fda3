// TIETagsHandler: the tag table over its own memory stream (see the header).
#include "imaging/core/ietagshandler.h"

#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

TIETagsHandler::TIETagsHandler() : FData(std::make_unique<TMemoryStream>()) {}

TIETagsHandler::~TIETagsHandler() = default;

void TIETagsHandler::Update()
{
  FTags.clear();
  const auto* p = static_cast<const uint8_t*>(FData->Memory());
  const int64_t size = FData->Size();
  if (p == nullptr || size < 2) {
    return;
  }
  const int32_t count = p[0] | (p[1] << 8);
  for (int32_t i = 0; i < count && 2 + int64_t(i + 1) * 12 <= size; i++) {
    const uint8_t* e = p + 2 + i * 12;
    FTags.push_back({static_cast<uint16_t>(e[0] | (e[1] << 8)), static_cast<uint16_t>(e[2] | (e[3] << 8)),
                     IEGetInt32LE(e + 4), IEGetInt32LE(e + 8)});
  }
}

static void CheckTagIndex(int32_t Index, size_t Count)
{
  if (Index < 0 || static_cast<size_t>(Index) >= Count) {
    throw EListError(FormatMsg("Tag index %d out of bounds (%zu tags)", Index, Count));
  }
}

uint16_t TIETagsHandler::GetTagCode(int32_t Index) const
{
  CheckTagIndex(Index, FTags.size());
  return FTags[Index].Code;
}

uint16_t TIETagsHandler::GetTagType(int32_t Index) const
{
  CheckTagIndex(Index, FTags.size());
  return FTags[Index].Type;
}

int32_t TIETagsHandler::GetTagLength(int32_t Index) const
{
  CheckTagIndex(Index, FTags.size());
  return FTags[Index].Length;
}

void TIETagsHandler::Assign(TIETagsHandler* Source)
{
  FData->Clear();
  if (Source != nullptr && Source->FData->Size() > 0) {
    FData->WriteBuffer(Source->FData->Memory(), Source->FData->Size());
    FData->SetPosition(0);
  }
  Update();
}
