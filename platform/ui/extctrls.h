// TImage: a control that shows a picture held in a platform bitmap. The picture's bitmap is
// made on first request and owned by the control; a change announced through the bitmap's
// Modified repaints the control.
#pragma once

#include <memory>

#include "platform/ui/controls.h"

class TPicture : public TPersistent
{
public:
  TPicture() = default;
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  TBitmap* Bitmap();
  // Fired when the bitmap announces a change.
  TNotifyEvent OnChange;

private:
  std::unique_ptr<TBitmap> FBitmap;
};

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
