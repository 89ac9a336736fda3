// The common controls of dialogs: track bars, spin edits, date pickers and month calendars,
// thin wrappers over Qt widgets placed over the control's own window.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls.h"

class QCalendarWidget;
class QDateEdit;
class QSlider;
class QSpinBox;
class QProgressBar;
class QStyle;

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

class TTrackBar : public TWinControl
{
public:
  explicit TTrackBar(TComponent* AOwner);
  ~TTrackBar() override;
  int Min() const;
  int Max() const;
  // A range that leaves Position outside moves it inside (with OnChange).
  void SetMin(int Value);
  void SetMax(int Value);
  int Position() const;
  // Kept inside Min..Max; a change runs OnChange, whether made here or by the user.
  void SetPosition(int Value);
  // Distance between tick marks.
  int Frequency() const;
  void SetFrequency(int Value);
  // The step of Page Up and Page Down (and of a click beside the thumb).
  int PageSize() const;
  void SetPageSize(int Value);
  // The thumb's size across the track in pixels (its size along the track is about half of
  // it). Until set, the desktop style's; kept within 1..1024.
  int ThumbLength() const;
  void SetThumbLength(int Value);
  TNotifyEvent OnChange;

private:
  template <class F> void ChangeKeeping(F&& Apply);
  // Declared before the slider, which uses it until its end.
  std::unique_ptr<QStyle> FThumbStyle;
  std::unique_ptr<QSlider> FSlider;
};

// A number with up and down arrows. MinValue = MaxValue means no limit.
class TCSpinEdit : public TWinControl
{
public:
  explicit TCSpinEdit(TComponent* AOwner);
  ~TCSpinEdit() override;
  int MinValue() const { return FMinValue; }
  int MaxValue() const { return FMaxValue; }
  void SetMinValue(int Value);
  void SetMaxValue(int Value);
  int Value() const;
  // Kept inside the limits.
  void SetValue(int Value);

private:
  void ApplyRange();
  std::unique_ptr<QSpinBox> FSpin;
  int FMinValue = 0, FMaxValue = 0;
};

// A date in the user's short date form, with a drop-down calendar.
class TDateTimePicker : public TWinControl
{
public:
  explicit TDateTimePicker(TComponent* AOwner);
  ~TDateTimePicker() override;
  // The whole days of the chosen date.
  TDateTime Date() const;
  // Takes the date part; the time of day is dropped.
  void SetDate(TDateTime Value);
  // The form the date is shown in: a pattern of FormatDateTime's numeric day, month and year
  // fields ("dd/mm/yyyy", "/" the locale's separator). The short date form until set.
  void SetDateFormat(const std::string& Format);

private:
  std::unique_ptr<QDateEdit> FEdit;
};

class TMonthCalendar : public TWinControl
{
public:
  explicit TMonthCalendar(TComponent* AOwner);
  ~TMonthCalendar() override;
  TDateTime Date() const;
  // Shows the month of the date and marks the day.
  void SetDate(TDateTime Value);
  // The size at which the whole month shows in the control's font: day names, all six weeks
  // and the month and year above them. Smaller, the columns are cut.
  TSize PreferredSize() const;
  // The language of the month and day names: a locale name such as "ru" or "bg_BG"; empty, the
  // desktop's.
  void SetLanguage(const std::string& Locale);

private:
  std::unique_ptr<QCalendarWidget> FCalendar;
};

// A bar that fills as work goes on.
class TProgressBar : public TWinControl
{
public:
  explicit TProgressBar(TComponent* AOwner);
  ~TProgressBar() override;
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  void SetMin(int Value);
  void SetMax(int Value);
  // Kept inside Min..Max.
  int Position() const;
  void SetPosition(int Value);

private:
  std::unique_ptr<QProgressBar> FBar;
  int FMin = 0, FMax = 100;
};
