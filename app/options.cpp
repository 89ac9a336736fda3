// The Options window. Two faults of the plain rules are mended (docs/DECISIONS.md): the zoom
// slider is set from the zoom itself, not read back from the window's width, so opening the
// window never changes the zoom; and "Start with Windows" shows whether the autostart entry
// is really there, and keeps its old state when the entry cannot be written.
#include "app/options.h"

#include "app/dialogparts.h"
#include <filesystem>

#include "app/tivorra1.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/autostart.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"

// The constructor leaves setting this to the code that makes the window; the destructor clears it.
TFormOptions* FormOptions = nullptr;

// FForm is bound before any control is made, and ClockMainWindowOf throws when there is no main
// window, so the handlers can use FForm without a test. The names given to the controls below are
// the ones kLanguageKeys looks for.
TFormOptions::TFormOptions(TComponent* AOwner)
    : TForm(AOwner), FForm(ClockMainWindowOf(AOwner, "options window"))
{
  SetCaption("Options");
  SetBorderStyle(bsDialog);
  SetFormStyle(fsStayOnTop);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 480, 360);

  LabelOpacity = PlaceControl<TLabel>(this, this, "LabelOpacity", 12, 12, 108, 18);
  LabelOpacity->SetCaption("Opacity:");
  TBOpacity = PlaceControl<TTrackBar>(this, this, "TBOpacity", 122, 8, 292, 28);
  // The range 0 to 255 is what lets TBOpacityChange narrow the position to uint8_t without loss.
  TBOpacity->SetMin(0);
  TBOpacity->SetMax(255);
  TBOpacity->SetPosition(255);
  TBOpacity->SetFrequency(10);
  EditOpacity = PlaceControl<TEdit>(this, this, "EditOpacity", 422, 10, 44, 22);
  // Disabled because it only mirrors the slider; nothing reads a number typed here.
  EditOpacity->SetEnabled(false);
  EditOpacity->SetMaxLength(3);
  LabelZoom = PlaceControl<TLabel>(this, this, "LabelZoom", 12, 46, 108, 18);
  LabelZoom->SetCaption("Zoom:");
  TrackBarZoom = PlaceControl<TTrackBar>(this, this, "TrackBarZoom", 122, 42, 292, 28);
  TrackBarZoom->SetMin(60);
  TrackBarZoom->SetMax(200);
  TrackBarZoom->SetPosition(100);
  TrackBarZoom->SetFrequency(10);
  TrackBarZoom->SetPageSize(10);
  EditZoom = PlaceControl<TEdit>(this, this, "EditZoom", 422, 44, 44, 22);
  EditZoom->SetEnabled(false);
  EditZoom->SetMaxLength(3);
  // The left column: each colour box as tall as its one row, then the two switches; the date
  // formats on the right as tall as the column.
  GroupBoxAClock = PlaceControl<TGroupBox>(this, this, "GroupBoxAClock", 12, 78, 250, 56);
  GroupBoxAClock->SetCaption(" Analog Clock Colors ");
  // Owned by the form although it sits on the group box: its key is
  // "FormOptions->LabelArrowsColor->Caption", and FindSlot searches only what the form itself
  // owns.
  LabelArrowsColor = PlaceControl<TLabel>(this, GroupBoxAClock, "LabelArrowsColor", 12, 26, 60, 18);
  LabelArrowsColor->SetCaption("Arrows:");
  ImageArrowsColor = PlaceControl<TImage>(this, GroupBoxAClock, "ImageArrowsColor", 76, 24, 40, 20);
  GroupBoxDClock = PlaceControl<TGroupBox>(this, this, "GroupBoxDClock", 12, 142, 250, 80);
  GroupBoxDClock->SetCaption("Digital Clock Colors ");
  LabelDateColor = PlaceControl<TLabel>(this, GroupBoxDClock, "LabelDateColor", 8, 26, 50, 18);
  LabelDateColor->SetCaption("Date:");
  ImageDateColor = PlaceControl<TImage>(this, GroupBoxDClock, "ImageDateColor", 60, 24, 40, 20);
  cbShowAM = PlaceControl<TCheckBox>(this, GroupBoxDClock, "cbShowAM", 8, 50, 234, 22);
  cbShowAM->SetCaption("show am/pm");
  CheckBoxAutoStart = PlaceControl<TCheckBox>(this, this, "CheckBoxAutoStart", 12, 232, 250, 22);
  CheckBoxAutoStart->SetCaption("Start with Windows");
  CheckBoxAutoStart->SetChecked(true);
  CheckBoxOnTop = PlaceControl<TCheckBox>(this, this, "CheckBoxOnTop", 12, 258, 250, 22);
  CheckBoxOnTop->SetCaption("Stay On Top");
  CheckBoxOnTop->SetChecked(true);
  RadioGroupDateFormat = PlaceControl<TRadioGroup>(this, this, "RadioGroupDateFormat", 270, 78, 196, 230);
  RadioGroupDateFormat->SetCaption(" Date Format ");
  ButtonOk = PlaceControl<TButton>(this, this, "ButtonOk", 386, 320, 80, 28);
  ButtonOk->SetCaption("OK");
  ButtonOk->SetDefault(true);
  ColorDialog1 = new TColorDialog(this);
  ColorDialog1->SetName("ColorDialog1");
  ColorDialog1->SetOptions(cdFullOpen);

  // Handlers are attached after the starting values are set, because they write straight to the
  // main window's settings, which placeholders such as opacity 255 or zoom 100 must not reach.
  // FormShow later puts the real settings in.
  auto on = [this](void (TFormOptions::*H)(TObject*)) { return [this, H](TObject* S) { (this->*H)(S); }; };
  TBOpacity->OnChange = on(&TFormOptions::TBOpacityChange);
  TrackBarZoom->OnChange = on(&TFormOptions::TrackBarZoomChange);
  CheckBoxAutoStart->OnClick = on(&TFormOptions::CheckBoxAutoStartClick);
  CheckBoxOnTop->OnClick = on(&TFormOptions::CheckBoxOnTopClick);
  RadioGroupDateFormat->OnClick = on(&TFormOptions::RadioGroupDateFormatClick);
  cbShowAM->OnClick = on(&TFormOptions::cbShowAMClick);
  ButtonOk->OnClick = on(&TFormOptions::ButtonOkClick);
  // The button and position are dropped, so a press of any mouse button opens the colour dialog.
  ImageArrowsColor->OnMouseDown = [this](TObject* S, TMouseButton, TShiftState, int, int) {
    ImageArrowsColorMouseDown(S);
  };
  ImageDateColor->OnMouseDown = [this](TObject* S, TMouseButton, TShiftState, int, int) {
    ImageDateColorMouseDown(S);
  };
  ImageArrowsColor->OnMouseMove = [this](TObject* S, TShiftState, int, int) { ImageArrowsColorMouseMove(S); };
  ImageDateColor->OnMouseMove = [this](TObject* S, TShiftState, int, int) { ImageDateColorMouseMove(S); };
  OnMouseMove = [this](TObject* S, TShiftState, int, int) { FormMouseMove(S); };
  OnCreate = on(&TFormOptions::FormCreate);
  OnShow = on(&TFormOptions::FormShow);
  CloseOnEscape(this);
  // Comes last because FormCreate needs the radio group to exist and OnCreate to be assigned.
  DoCreate();
}

TFormOptions::~TFormOptions()
{
  // Runs first, while the form's members are still whole.
  DoDestroy();
  // The test keeps the pointer when it already names another Options window.
  if (FormOptions == this) FormOptions = nullptr;
}

void TFormOptions::FormCreate(TObject*)
{
  // The choices show the date of the program's start, each in its own pattern.
  FStartTime = gClockEnvironment.TimeSource ? gClockEnvironment.TimeSource() : Now();
  // Items are added in the order of kClockDateFormats, so an item's index is also the index of its
  // pattern, and FDateFormat holds that index.
  for (const char* pattern : kClockDateFormats)
    RadioGroupDateFormat->Items()->Add(FormatDateTime(pattern, FStartTime, FForm.FDateNames));
  RadioGroupDateFormat->SetItemIndex(FForm.FDateFormat);
}

// Writes the samples again with the day and month names FDateNames holds now, which may have
// changed with the language. FStartTime is kept from FormCreate, so the date shown stays the same.
// Before the items exist it does nothing.
void TFormOptions::WordDateFormats()
{
  int i = 0;
  for (const char* pattern : kClockDateFormats)
    if (i < RadioGroupDateFormat->Items()->Count())
      RadioGroupDateFormat->Items()->SetString(i++, FormatDateTime(pattern, FStartTime, FForm.FDateNames));
}

// Loads every control from the main window at each showing, since the settings may have changed
// while this window was closed.
void TFormOptions::FormShow(TObject*)
{
  TForm1& f = FForm;
  // What the desktop will really do at the next logon, whatever the settings file said.
  f.FAutoStart = QueryAutostartEntry(f.Caption()) == ClockProgramPath();
  CheckBoxAutoStart->SetChecked(f.FAutoStart);
  CheckBoxOnTop->SetChecked(f.FOnTop);
  TBOpacity->SetPosition(f.FOpacity);
  WordDateFormats();
  RadioGroupDateFormat->SetItemIndex(f.FDateFormat);
  PaintSwatch(ImageArrowsColor, f.FArrowsColor);
  PaintSwatch(ImageDateColor, f.FDateColor);

  // Written here directly, so the number is right even when the slider already stood there and
  // reported no change.
  EditOpacity->SetText(std::to_string(TBOpacity->Position()));
  TrackBarZoom->SetPosition(f.FZoom);
  EditZoom->SetText(std::to_string(TrackBarZoom->Position()));
  cbShowAM->SetChecked(f.FShowAM);
}

// The bitmap takes the control's size first, so the fill covers the whole swatch.
void TFormOptions::PaintSwatch(TImage* Swatch, TColor Color)
{
  TBitmap* b = Swatch->Picture()->Bitmap();
  b->SetSize(Swatch->Width(), Swatch->Height());
  b->Canvas()->Brush()->SetColor(Color);
  b->Canvas()->FillRect(Rect(0, 0, b->Width(), b->Height()));
  b->Modified();
}

// Takes effect while the slider moves: the value is stored and shown on the clock without waiting
// for OK.
void TFormOptions::TBOpacityChange(TObject*)
{
  EditOpacity->SetText(std::to_string(TBOpacity->Position()));
  FForm.FOpacity = TBOpacity->Position();
  FForm.Opacity(static_cast<uint8_t>(FForm.FOpacity));
}

// FZoom is not written here; ZoomChange receives the position as the new zoom.
void TFormOptions::TrackBarZoomChange(TObject*)
{
  EditZoom->SetText(std::to_string(TrackBarZoom->Position()));
  FForm.ZoomChange(TrackBarZoom->Position());
}

void TFormOptions::CheckBoxAutoStartClick(TObject*)
{
  const bool want = CheckBoxAutoStart->Checked();
  try {
    // The exception is caught here because, if it escaped, the box would go on showing a state
    // that was never reached.
    FForm.SetAutoStart(want);
  } catch (const std::exception& e) {
    // The setting keeps what the desktop really does; the box goes back to it.
    Application->HandleException(e);
    CheckBoxAutoStart->SetChecked(FForm.FAutoStart);
  }
}

void TFormOptions::CheckBoxOnTopClick(TObject*)
{
  FForm.SetOnTop(CheckBoxOnTop->Checked());
}

void TFormOptions::RadioGroupDateFormatClick(TObject*)
{
  // An index of -1 means that no item is chosen and is not stored, since FDateFormat must name a
  // pattern. Like the am/pm switch, this only stores the choice and asks for no redraw.
  if (RadioGroupDateFormat->ItemIndex() >= 0) FForm.FDateFormat = RadioGroupDateFormat->ItemIndex();
}

void TFormOptions::cbShowAMClick(TObject*)
{
  FForm.FShowAM = cbShowAM->Checked();
}

void TFormOptions::ImageArrowsColorMouseDown(TObject*)
{
  // One dialog serves both swatches, so it is loaded with this colour first; otherwise it could
  // open on the one last picked for the date.
  ColorDialog1->SetColor(FForm.FArrowsColor);
  // Cancelling leaves the setting, the swatch and the clock as they were.
  if (!ColorDialog1->Execute()) return;
  FForm.FArrowsColor = ColorDialog1->Color();
  PaintSwatch(ImageArrowsColor, FForm.FArrowsColor);
  FForm.Redraw();
}

void TFormOptions::ImageDateColorMouseDown(TObject*)
{
  ColorDialog1->SetColor(FForm.FDateColor);
  if (!ColorDialog1->Execute()) return;
  // Stored before Redraw, which takes no argument and so can learn the new colour only from the
  // field.
  FForm.FDateColor = ColorDialog1->Color();
  PaintSwatch(ImageDateColor, FForm.FDateColor);
  FForm.Redraw();
}

void TFormOptions::ImageArrowsColorMouseMove(TObject*)
{
  SetControlCursor(ImageArrowsColor, crHandPoint);
}

void TFormOptions::ImageDateColorMouseMove(TObject*)
{
  SetControlCursor(ImageDateColor, crHandPoint);
}

// Gives the form itself the default cursor, so the hand belongs to the two swatches alone.
void TFormOptions::FormMouseMove(TObject*)
{
  SetControlCursor(this, crDefault);
}

// Each control has already applied its choice through its own handler, so there is nothing left to
// save here, and closing the window another way does not undo the changes.
void TFormOptions::ButtonOkClick(TObject*)
{
  SetModalResult(mrOk);
  Close();
}
