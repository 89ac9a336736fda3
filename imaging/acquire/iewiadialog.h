// The acquisition dialog of a camera or video device: its pictures to tick, the camera's own
// thumbnail of the current one beside them, OK and Cancel. (A scanner's dialog is the one of
// its settings, TIETWSourceDialogForm.)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imaging/core/iewords.h"
#include "platform/ui/forms.h"

class TButton;
class TCheckListBox;
class TIEBitmap;
class TImage;

class TIEWiaAcquireForm : public TForm
{
public:
  // Thumbnail fills the bitmap with the thumbnail of picture Index; false when it has none.
  TIEWiaAcquireForm(const std::string& Title, const std::vector<std::string>& Captions, TMsgLanguage Language,
                    std::function<bool(int Index, TIEBitmap& Thumbnail)> Thumbnail);
  // The ticked pictures, in order.
  std::vector<int> Chosen() const;
  TCheckListBox* List = nullptr;
  TImage* Thumbnail = nullptr;
  TButton* OKButton = nullptr;
  TButton* CancelButton = nullptr;

private:
  void ShowThumbnail();
  std::function<bool(int, TIEBitmap&)> FThumbnail;
};

// Called with each dialog just before it is shown (tests answer it).
extern std::function<void(TIEWiaAcquireForm* Dialog)> IEWiaAcquireDialogShown;
