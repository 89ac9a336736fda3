#include "platform/ui/extctrls.h"

#include "platform/graphics/canvas.h"

TPicture::~TPicture() = default;

TBitmap* TPicture::Bitmap()
{
  if (!FBitmap) {
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->OnChange = [this](TObject*) {
      if (OnChange)
        OnChange(this);
    };
  }
  return FBitmap.get();
}

TImage::TImage(TComponent* AOwner) : TCustomControl(AOwner)
{
  FPicture.OnChange = [this](TObject*) { Invalidate(); };
}

TImage::~TImage() = default;

void TImage::Paint()
{
  TBitmap* b = FPicture.Bitmap();
  if (!b->Empty())
    Canvas()->Draw(0, 0, b);
}
