// TFormOptions: the clock's "Options" window. Every change takes effect on the main window at
// once (opacity, zoom, start with logon, stay on top, date format, am/pm, the hands' and the
// date's colours); "OK" only closes it.
#pragma once

#include <cstdint>

#include "platform/rtl/datenames.h"
#include "platform/ui/forms.h"

class TForm1;
class TLabel;
class TTrackBar;
class TEdit;
class TCheckBox;
class TGroupBox;
class TImage;
class TRadioGroup;
class TButton;
class TColorDialog;

// The zoom change of the main window to Z percent (60..200): sizes, shape, then a redraw.

class TFormOptions : public TForm
{
public:
  // The owner is the main window.
  explicit TFormOptions(TComponent* AOwner);
  ~TFormOptions() override;

  TLabel* LabelOpacity;
  TTrackBar* TBOpacity;
  TEdit* EditOpacity;
  TLabel* LabelZoom;
  TTrackBar* TrackBarZoom;
  TEdit* EditZoom;
  TCheckBox* CheckBoxAutoStart;
  TCheckBox* CheckBoxOnTop;
  TGroupBox* GroupBoxAClock;
  TLabel* LabelArrowsColor;
  TImage* ImageArrowsColor;
  TRadioGroup* RadioGroupDateFormat;
  TGroupBox* GroupBoxDClock;
  TLabel* LabelDateColor;
  TImage* ImageDateColor;
  TCheckBox* cbShowAM;
  TButton* ButtonOk;
  TColorDialog* ColorDialog1;

  void FormCreate(TObject* Sender);
  // Fills the controls from the main window's settings, then shows the current values.
  void FormShow(TObject* Sender);
  void TBOpacityChange(TObject* Sender);
  void TrackBarZoomChange(TObject* Sender);
  void CheckBoxAutoStartClick(TObject* Sender);
  void CheckBoxOnTopClick(TObject* Sender);
  void RadioGroupDateFormatClick(TObject* Sender);
  void cbShowAMClick(TObject* Sender);
  void ImageArrowsColorMouseDown(TObject* Sender);
  void ImageDateColorMouseDown(TObject* Sender);
  void ImageArrowsColorMouseMove(TObject* Sender);
  void ImageDateColorMouseMove(TObject* Sender);
  void FormMouseMove(TObject* Sender);
  void ButtonOkClick(TObject* Sender);

private:
  void PaintSwatch(TImage* Swatch, TColor Color);
  // The choices' date in each pattern, in the names of the clock's language.
  void WordDateFormats();
  TForm1& FForm;
  TDateTime FStartTime = 0;
};

extern TFormOptions* FormOptions;
