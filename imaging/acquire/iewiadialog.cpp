// The camera's acquisition dialog (see iewiadialog.h).
#include "imaging/acquire/iewiadialog.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/iewords_messages.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/stdctrls.h"

// Lets the user tick pictures from a list while one of them is previewed. The constructor builds
// all the controls and wires a list click to ShowThumbnail, which asks the caller's callback for
// the current row's picture. The current row and the ticks are separate: the preview follows the
// row, while Chosen reads only the ticks. Both buttons carry modal results.
std::function<void(TIEWiaAcquireForm* Dialog)> IEWiaAcquireDialogShown;

namespace {

constexpr int kMargin = 10, kListWidth = 260, kListHeight = 240, kThumb = 160;

// A word of the library's table, English when the table has none for the language.
std::string Word(TMsgLanguageWords W, TMsgLanguage Language, const char* English)
{
  const std::string s = iemsg(W, Language);
  return s.empty() ? English : s;
}

} // namespace

TIEWiaAcquireForm::TIEWiaAcquireForm(const std::string& Title, const std::vector<std::string>& Captions,
                                     TMsgLanguage Language,
                                     std::function<bool(int Index, TIEBitmap& Thumbnail)> GetThumbnail)
    : TForm(nullptr), FThumbnail(std::move(GetThumbnail))
{
  SetCaption(Title);
  SetBorderStyle(bsDialog);
  List = new TCheckListBox(this);
  List->SetParent(this);
  List->SetBounds(kMargin, kMargin, kListWidth, kListHeight);
  for (const std::string& c : Captions)
    List->Items()->Add(c);
  List->OnClick = [this](TObject*) { ShowThumbnail(); };
  Thumbnail = new TImage(this);
  Thumbnail->SetParent(this);
  Thumbnail->SetBounds(2 * kMargin + kListWidth, kMargin, kThumb, kThumb);
  // With the constants above the form is 3 * 10 + 260 + 160 = 450 wide and the buttons start at 2
  // * 10 + 240 = 260. OK then spans 270 to 350 and Cancel 360 to 440.
  const int width = 3 * kMargin + kListWidth + kThumb;
  const int buttons = 2 * kMargin + kListHeight;
  OKButton = new TButton(this);
  OKButton->SetParent(this);
  OKButton->SetCaption(Word(IEMSG_OK, Language, "OK"));
  OKButton->SetModalResult(mrOk);
  OKButton->SetDefault(true);
  OKButton->SetBounds(width - kMargin - 170, buttons, 80, 26);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  CancelButton->SetCaption(Word(IEMSG_CANCEL, Language, "Cancel"));
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetBounds(width - kMargin - 80, buttons, 80, 26);
  SetBounds(0, 0, width, buttons + 26 + kMargin);
  SetRightToLeft(IEWrittenRightToLeft(Language));
  SetPosition(poScreenCenter);
  if (!Captions.empty()) {
    List->SetItemIndex(0);
    ShowThumbnail();
  }
}

// Each index is a position in the Captions given to the constructor, because the list is filled in
// that order. With nothing ticked the result is empty.
std::vector<int> TIEWiaAcquireForm::Chosen() const
{
  std::vector<int> list;
  for (int i = 0; i < List->Items()->Count(); ++i)
    if (List->Checked(i)) list.push_back(i);
  return list;
}

void TIEWiaAcquireForm::ShowThumbnail()
{
  TIEBitmap thumb;
  const int i = List->ItemIndex();
  // No current row, no callback, a refusal or a zero-width bitmap all clear the image, so the
  // thumbnail of an earlier row does not stay beside another caption.
  if (i >= 0 && FThumbnail && FThumbnail(i, thumb) && thumb.GetWidth() > 0) {
    thumb.CopyToTBitmap(Thumbnail->Picture()->Bitmap());
  } else {
    Thumbnail->Picture()->SetGraphic(nullptr);
  }
  Thumbnail->Invalidate();
}
