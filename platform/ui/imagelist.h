// TImageList: a list of same-purpose pictures picked by index (the tray icon's frames).
#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"

class TImageList : public TComponent
{
public:
  explicit TImageList(TComponent* AOwner) : TComponent(AOwner) {}
  int Count() const { return static_cast<int>(FImages.size()); }
  // Adds a copy of the picture; returns its index.
  int Add(TBitmap* Image)
  {
    auto b = std::make_unique<TBitmap>();
    b->Assign(Image);
    FImages.push_back(std::move(b));
    return Count() - 1;
  }
  // The picture at Index, nullptr when there is none.
  const TBitmap* Get(int Index) const
  {
    return Index >= 0 && Index < Count() ? FImages[static_cast<size_t>(Index)].get() : nullptr;
  }

private:
  std::vector<std::unique_ptr<TBitmap>> FImages;
};
