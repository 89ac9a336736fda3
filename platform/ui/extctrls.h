// TImage: a control that shows a picture (graphic.h): a platform bitmap made on first request,
// or a graphic loaded through the picture's registry. A change the picture announces repaints
// the control.
#pragma once

#include <memory>

#include "platform/graphics/graphic.h"
#include "platform/ui/controls.h"

class TImage : public TCustomControl
{
public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  TPicture* Picture() { return &FPicture; }

protected:
  void Paint() override;

private:
  TPicture FPicture;
};
