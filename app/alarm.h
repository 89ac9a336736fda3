// The clock's alarm: TClockAlarm, the alarm step that the main window's tick runs (ringing at a
// date and time or after a count of periods, the sound repeated about once a minute, the window
// brought to the front, the shutdown action), and TFormAlarm, the "Set Alarm" dialog that arms it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/dateutils.h"
#include "platform/ui/forms.h"

class TForm1;
class TcmxMP3;
class TButton;
class TCheckBox;
class TRadioButton;
class TLabel;
class TEdit;
class TMaskEdit;
class TComboBox;
class TRadioGroup;
class TCSpinEdit;
class TDateTimePicker;
class TOpenDialog;

// Seconds in one period of count mode, by period index (minute, hour, day, week, month).
extern const int32_t kAlarmPeriodSeconds[5];
// The ExitWindowsEx flags of each shutdown type; -1 for a type that names no action.
int64_t ShutdownFlags(int32_t ShutdownType);
// The alarm time as the tick's "hh:nn" text: " 7:30" and "7:30" become "07:30"; empty for text
// that is no time of day.
std::string NormalizeAlarmTime(const std::string& Text);
// The alarm's date as the clock writes every date, day first as on the read-out and in the
// Options dialog's list (its "dd/mm/yyyy", the locale's separator): the dialog's date picker
// shows this form, FAlarmDate holds it, and the tick compares today's date in it.
std::string AlarmDateText(TDateTime Date);
// Reads that form; false for text that is no such date.
bool TryAlarmDate(const std::string& Text, TDateTime& Date);

// The run-time state of the alarm. The settings it acts on (FAlarmOn, FCountdown, FAlarmDate,
// FAlarmTime, FPlaySound, FSoundFile, FShutdown, FShutdownType) are the main window's.
class TClockAlarm
{
public:
  explicit TClockAlarm(TForm1& Form);
  ~TClockAlarm();
  TClockAlarm(const TClockAlarm&) = delete;
  TClockAlarm& operator=(const TClockAlarm&) = delete;

  // Runs at the end of every tick, after the redraw.
  void Step();
  // A click on the clock: stops the ringing and its sound.
  void Silence();
  // Ends the session as FShutdownType says.
  void ShutdownAction();
  // Count mode armed by the dialog: Ticks ticks go by before the alarm rings.
  void StartCount(int32_t Ticks);
  // Plays a WAV or MP3 file as the alarm does (Ext its lower-case extension; another plays
  // nothing); raises a clear error when the file cannot be played.
  void PlayFile(const std::string& FileName, const std::string& Ext);

  int32_t FRemaining = 0;
  bool FRinging = false;
  bool FSoundDue = false;
  int32_t FRingTicks = 0;
  std::string FSoundExt;
  std::unique_ptr<TcmxMP3> FPlayer;
  // Whether the count in FRemaining was set in this run; a count armed before a restart is lost.
  bool FCounting = false;

private:
  void StartSound();
  TForm1& FForm;
  bool FSoundFailed = false;
};

class TFormAlarm : public TForm
{
public:
  // The owner is the main window, whose settings the dialog shows and changes.
  explicit TFormAlarm(TComponent* AOwner);
  ~TFormAlarm() override;

  TCheckBox* CheckBoxAlarm;
  TRadioButton* RadioButtonIn;
  TCSpinEdit* CSpinEditTime;
  TComboBox* ComboBoxPeriod;
  TRadioButton* RadioButtonAt;
  TMaskEdit* MaskEditTime;
  TDateTimePicker* DateTimePicker1;
  TCheckBox* CheckBoxPlaySound;
  TLabel* LabelFileSound;
  TEdit* EditFileSound;
  TButton* ButtonSelectSound;
  TButton* ButtonTest;
  TCheckBox* CheckBoxShutdown;
  TRadioGroup* RadioGroupShutdown;
  TButton* ButtonOk;
  TOpenDialog* OpenDialog1;

  // The alarm step and its state.
  TClockAlarm& Alarm() { return *FAlarm; }

  // Fills the controls from the main window's settings (runs as the dialog is shown).
  void FormShow(TObject* Sender);
  void ButtonOkClick(TObject* Sender);
  void ButtonSelectSoundClick(TObject* Sender);
  void ButtonTestClick(TObject* Sender);
  void CheckBoxAlarmClick(TObject* Sender);
  void CheckBoxPlaySoundClick(TObject* Sender);
  void CheckBoxShutdownClick(TObject* Sender);
  void RadioButtonInClick(TObject* Sender);
  void RadioButtonAtClick(TObject* Sender);

  // The lower-case extension of the file "Test" played last.
  std::string FTestExt;

private:
  void EnableControls();
  void SoundControls();
  TForm1& FForm;
  std::unique_ptr<TClockAlarm> FAlarm;
};

extern TFormAlarm* FormAlarm;
