// TImage: a control that shows a picture (graphic.h): a platform bitmap made on first request,
// or a graphic loaded through the picture's registry. A change the picture announces repaints
// the control. Code that works on the picture's bitmap across events (a codec loading into it)
// shares the picture, which then outlives a control a handler frees meanwhile.
#pragma once

#include <memory>

#include "platform/graphics/graphic.h"
#include "platform/ui/controls.h"

class TImage : public TCustomControl
{
public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  TPicture* Picture() { return FPicture.get(); }
  std::shared_ptr<TPicture> SharedPicture() const { return FPicture; }

protected:
  void Paint() override;

private:
  std::shared_ptr<TPicture> FPicture = std::make_shared<TPicture>();
};
