/*
 * Paints the picture's graphic at its own size from the top left corner; the bitmap is used only
 * when there is no graphic, not when it is empty.
 */
#include "platform/ui/extctrls.h"

#include "platform/graphics/canvas.h"

TImage::TImage(TComponent* AOwner) : TCustomControl(AOwner)
{
  FPicture->OnChange = [this](TObject*) { Invalidate(); };
}

TImage::~TImage()
{
  // The picture may outlive the control (see SharedPicture).
  FPicture->OnChange = nullptr;
}

void TImage::Paint()
{
  if (TGraphic* g = FPicture->Graphic()) {
    if (!g->GetEmpty()) g->Draw(Canvas(), TRect{0, 0, g->GetWidth(), g->GetHeight()});
    return;
  }
  TBitmap* b = FPicture->Bitmap();
  if (!b->Empty()) Canvas()->Draw(0, 0, b);
}
