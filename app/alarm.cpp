// The alarm step and the "Set Alarm" dialog. Deliberate differences from the plain reading of the
// alarm's rules, each a fault mended (docs/DECISIONS.md): a count armed before a restart never
// rings (nor runs its shutdown action); a time typed with a blank for the hour's leading zero
// rings; "Play Sound" changes only on OK; every repeat replaces (and so stops) the previous MP3
// player; a click silences a WAV too and cancels a repeat that is due; a sound that cannot be
// played is reported once per ringing and the window still comes to the front.
#include "app/alarm.h"

#include "app/cmxmp3.h"
#include "app/dialogparts.h"
#include "app/tivorra1.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/session.h"
#include "platform/system/sound.h"
#include "platform/ui/application.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"

TFormAlarm* FormAlarm = nullptr;

const int32_t kAlarmPeriodSeconds[5] = {60, 3600, 86400, 604800, 2592000};

int64_t ShutdownFlags(int32_t ShutdownType)
{
  switch (ShutdownType) {
  case 0:
    return EWX_SHUTDOWN;
  case 1:
    return EWX_REBOOT;
  case 2:
    return EWX_LOGOFF;
  case 3:
    return EWX_POWEROFF;
  case 4:
    return EWX_FORCE; // alone: a forced log-off
  default:
    return -1;
  }
}

std::string NormalizeAlarmTime(const std::string& Text)
{
  uint16_t h = 0, m = 0;
  if (!TryStrToHourMinute(Text, h, m)) return {};
  return FormatDateTime("hh:nn", EncodeTime(h, m, 0, 0));
}

std::string AlarmDateText(TDateTime Date)
{
  return FormatDateTime(kClockDateFormats[3], Date);
}

bool TryAlarmDate(const std::string& Text, TDateTime& Date)
{
  return TryStrToDate(Text, Date, kClockDateFormats[3]);
}

// ---- the alarm step ---------------------------------------------------------------------------

TClockAlarm::TClockAlarm(TForm1& Form) : FForm(Form) {}

TClockAlarm::~TClockAlarm() = default;

void TClockAlarm::StartCount(int32_t Ticks)
{
  FRemaining = Ticks;
  FCounting = true;
}

void TClockAlarm::Step()
{
  TForm1& f = FForm;
  if (f.FAlarmOn) {
    bool ring = false;
    if (!f.FCountdown) {
      ring = f.FAlarmDate == AlarmDateText(f.FNow) && NormalizeAlarmTime(f.FAlarmTime) == f.FTimeText &&
             !f.FTimeText.empty();
    } else if (!FCounting) {
      // Armed in an earlier run: how much of the count was left is not known, and ringing (or
      // shutting down) right after a restart is the one thing the user never asked for.
      f.FAlarmOn = false;
    } else if (FRemaining > 0) {
      --FRemaining;
    } else {
      ring = true;
    }
    if (ring) {
      FRinging = true;
      FSoundDue = true;
      f.FAlarmOn = false;
      FCounting = false;
      FRingTicks = 0;
      FSoundFailed = false;
    }
  }

  if (FSoundDue && f.FPlaySound) {
    FSoundDue = false;
    StartSound();
  }

  if (FRinging) {
    // Shown as well as raised: a clock hidden to the notification area must come back to be
    // silenced.
    if (!f.Showing()) f.Show();
    f.BringToFront();
    if (f.FShutdown) {
      FRinging = false;
      ShutdownAction();
    }
    const uint32_t interval = f.Timer1 && f.Timer1->Interval() ? f.Timer1->Interval() : 1000;
    if (FRingTicks > static_cast<int32_t>(60000 / interval)) {
      FSoundDue = true;
      FRingTicks = 0;
    } else {
      ++FRingTicks;
    }
  }
}

void TClockAlarm::StartSound()
{
  const std::string& file = FForm.FSoundFile;
  if (file.empty()) return;
  FSoundExt = ExtractFileExtLower(file);
  try {
    PlayFile(file, FSoundExt);
  } catch (const std::exception& e) {
    // Once per ringing: the repeat would otherwise bring the same message every minute. Shown
    // after the tick, so the clock goes on ticking (and ringing) while the message is open.
    if (!FSoundFailed) Application->QueueException(e);
    FSoundFailed = true;
  }
}

void TClockAlarm::PlayFile(const std::string& FileName, const std::string& Ext)
{
  if (Ext == ".wav") {
    if (!FileExists(FileName)) throw EFOpenError("Sound file \"" + FileName + "\" not found");
    if (!PlaySound(FileName, SND_ASYNC | SND_FILENAME))
      throw Exception("Sound file \"" + FileName + "\" cannot be played: it is no readable WAV file");
  } else if (Ext == ".mp3") {
    // The previous player goes first, and with it its sound: repeats never pile up.
    FPlayer.reset();
    FPlayer = std::make_unique<TcmxMP3>(FileName);
    FPlayer->Play();
  }
}

void TClockAlarm::Silence()
{
  if (!FRinging) return;
  FRinging = false;
  FSoundDue = false;
  if (FSoundExt == ".mp3" && FPlayer)
    FPlayer->Stop();
  else if (FSoundExt == ".wav")
    PlaySound("", SND_PURGE);
}

void TClockAlarm::ShutdownAction()
{
  int64_t flags = ShutdownFlags(FForm.FShutdownType);
  if (flags < 0) return;
  // A refusal (the user may not end the session) ends here without a message.
  ExitWindowsEx(static_cast<uint32_t>(flags), 0);
}

// ---- the dialog -------------------------------------------------------------------------------

TFormAlarm::TFormAlarm(TComponent* AOwner)
    : TForm(AOwner), FForm(ClockMainWindowOf(AOwner, "alarm dialog")),
      FAlarm(std::make_unique<TClockAlarm>(FForm))
{
  SetCaption("Set Alarm");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 370, 400);

  CheckBoxAlarm = PlaceControl<TCheckBox>(this, this, "CheckBoxAlarm", 12, 10, 200, 22);
  CheckBoxAlarm->SetCaption("Enable Alarm");
  RadioButtonIn = PlaceControl<TRadioButton>(this, this, "RadioButtonIn", 24, 38, 64, 22);
  RadioButtonIn->SetCaption("In");
  CSpinEditTime = PlaceControl<TCSpinEdit>(this, this, "CSpinEditTime", 92, 38, 60, 22);
  CSpinEditTime->SetMinValue(1);
  CSpinEditTime->SetMaxValue(100);
  CSpinEditTime->SetValue(1);
  ComboBoxPeriod = PlaceControl<TComboBox>(this, this, "ComboBoxPeriod", 160, 38, 100, 22);
  ComboBoxPeriod->SetStyle(csDropDownList);
  for (const char* p : {"minute", "hour", "day", "week", "month"})
    ComboBoxPeriod->Items()->Add(p);
  RadioButtonAt = PlaceControl<TRadioButton>(this, this, "RadioButtonAt", 24, 66, 64, 22);
  RadioButtonAt->SetCaption("At");
  MaskEditTime = PlaceControl<TMaskEdit>(this, this, "MaskEditTime", 92, 66, 60, 22);
  MaskEditTime->SetEditMask("!90:00;1; ");
  MaskEditTime->SetMaxLength(5);
  MaskEditTime->SetText("12:00");
  DateTimePicker1 = PlaceControl<TDateTimePicker>(this, this, "DateTimePicker1", 160, 66, 120, 22);
  DateTimePicker1->SetDateFormat(kClockDateFormats[3]);
  CheckBoxPlaySound = PlaceControl<TCheckBox>(this, this, "CheckBoxPlaySound", 12, 100, 200, 22);
  CheckBoxPlaySound->SetCaption("Play Sound");
  LabelFileSound = PlaceControl<TLabel>(this, this, "LabelFileSound", 24, 128, 100, 18);
  LabelFileSound->SetCaption("Sound File:");
  EditFileSound = PlaceControl<TEdit>(this, this, "EditFileSound", 24, 148, 334, 22);
  ButtonSelectSound = PlaceControl<TButton>(this, this, "ButtonSelectSound", 24, 176, 80, 26);
  ButtonSelectSound->SetCaption("Select");
  ButtonTest = PlaceControl<TButton>(this, this, "ButtonTest", 112, 176, 80, 26);
  ButtonTest->SetCaption("Test");
  CheckBoxShutdown = PlaceControl<TCheckBox>(this, this, "CheckBoxShutdown", 12, 210, 200, 22);
  CheckBoxShutdown->SetCaption("Start action");
  RadioGroupShutdown = PlaceControl<TRadioGroup>(this, this, "RadioGroupShutdown", 24, 234, 250, 140);
  RadioGroupShutdown->SetCaption(" Options ");
  for (const char* s : {"Shutdown", "Reboot", "Log off", "Power off", "Force"})
    RadioGroupShutdown->Items()->Add(s);
  RadioGroupShutdown->SetItemIndex(0);
  ButtonOk = PlaceControl<TButton>(this, this, "ButtonOk", 286, 346, 72, 28);
  ButtonOk->SetCaption("OK");
  ButtonOk->SetDefault(true);
  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->SetName("OpenDialog1");
  OpenDialog1->SetFilter(
      "All Supprted Files (*.wav;*.mp3)|*.wav;*.mp3|WAV Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3");
  OpenDialog1->SetInitialDir("sounds");
  OpenDialog1->SetOptions(ofHideReadOnly | ofFileMustExist | ofEnableSizing);

  for (TControl* c :
       std::initializer_list<TControl*>{CSpinEditTime, ComboBoxPeriod, MaskEditTime, DateTimePicker1})
    c->SetEnabled(false);

  auto on = [this](void (TFormAlarm::*H)(TObject*)) { return [this, H](TObject* S) { (this->*H)(S); }; };
  CheckBoxAlarm->OnClick = on(&TFormAlarm::CheckBoxAlarmClick);
  CheckBoxPlaySound->OnClick = on(&TFormAlarm::CheckBoxPlaySoundClick);
  CheckBoxShutdown->OnClick = on(&TFormAlarm::CheckBoxShutdownClick);
  RadioButtonIn->OnClick = on(&TFormAlarm::RadioButtonInClick);
  RadioButtonAt->OnClick = on(&TFormAlarm::RadioButtonAtClick);
  ButtonSelectSound->OnClick = on(&TFormAlarm::ButtonSelectSoundClick);
  ButtonTest->OnClick = on(&TFormAlarm::ButtonTestClick);
  ButtonOk->OnClick = on(&TFormAlarm::ButtonOkClick);
  OnShow = on(&TFormAlarm::FormShow);
  CloseOnEscape(this);

  RadioButtonIn->SetChecked(true);
  RadioButtonAt->SetChecked(false);
  ComboBoxPeriod->SetItemIndex(0);
  EnableControls();
}

TFormAlarm::~TFormAlarm()
{
  if (FormAlarm == this) FormAlarm = nullptr;
}

void TFormAlarm::FormShow(TObject*)
{
  TForm1& f = FForm;
  CheckBoxAlarm->SetChecked(f.FAlarmOn);
  RadioButtonIn->SetChecked(f.FCountdown);
  RadioButtonAt->SetChecked(!f.FCountdown);
  EnableControls();
  CSpinEditTime->SetValue(f.FCountStart);
  ComboBoxPeriod->SetItemIndex(f.FPeriod);
  // A date that is not one (a hand-edited settings file) shows today, as an empty one does.
  TDateTime date = 0;
  DateTimePicker1->SetDate(!f.FAlarmDate.empty() && TryAlarmDate(f.FAlarmDate, date) ? date : f.FNow);
  MaskEditTime->SetText(f.FAlarmTime.empty() ? FormatDateTime("hh:nn", f.FNow) : f.FAlarmTime);
  CheckBoxPlaySound->SetChecked(f.FPlaySound);
  SoundControls();
  EditFileSound->SetText(f.FSoundFile);
  CheckBoxShutdown->SetChecked(f.FShutdown);
  RadioGroupShutdown->SetItemIndex(f.FShutdownType);
  CheckBoxShutdown->SetEnabled(f.FAlarmOn);
  RadioGroupShutdown->SetEnabled(f.FAlarmOn && f.FShutdown);
}

void TFormAlarm::EnableControls()
{
  const bool on = CheckBoxAlarm->Checked();
  RadioButtonIn->SetEnabled(on);
  RadioButtonAt->SetEnabled(on);
  const bool in = on && RadioButtonIn->Checked(), at = on && RadioButtonAt->Checked();
  CSpinEditTime->SetEnabled(in);
  ComboBoxPeriod->SetEnabled(in);
  MaskEditTime->SetEnabled(at);
  DateTimePicker1->SetEnabled(at);
  CheckBoxPlaySound->SetEnabled(on);
  CheckBoxShutdown->SetEnabled(on);
  RadioGroupShutdown->SetEnabled(on && CheckBoxShutdown->Checked());
  SoundControls();
}

void TFormAlarm::SoundControls()
{
  const bool on = CheckBoxPlaySound->Enabled() && CheckBoxPlaySound->Checked();
  LabelFileSound->SetEnabled(on);
  EditFileSound->SetEnabled(on);
  ButtonSelectSound->SetEnabled(on);
  ButtonTest->SetEnabled(on);
}

void TFormAlarm::CheckBoxAlarmClick(TObject*)
{
  EnableControls();
}

void TFormAlarm::CheckBoxPlaySoundClick(TObject*)
{
  // Only the controls follow the box; the setting itself changes on OK, so opening and closing
  // the dialog never turns the sound off behind the user's back.
  SoundControls();
}

void TFormAlarm::CheckBoxShutdownClick(TObject*)
{
  RadioGroupShutdown->SetEnabled(CheckBoxShutdown->Enabled() && CheckBoxShutdown->Checked());
}

void TFormAlarm::RadioButtonInClick(TObject*)
{
  RadioButtonAt->SetChecked(false);
  EnableControls();
}

void TFormAlarm::RadioButtonAtClick(TObject*)
{
  RadioButtonIn->SetChecked(false);
  EnableControls();
}

void TFormAlarm::ButtonOkClick(TObject*)
{
  TForm1& f = FForm;
  const bool at = RadioButtonAt->Checked();
  std::string time = NormalizeAlarmTime(MaskEditTime->Text());
  if (CheckBoxAlarm->Checked() && at && time.empty()) {
    // An alarm that could never match would be armed in silence.
    std::string msg = f.LanguageText("Messages->NoTimeOfDay",
                                     "\"%1\" is no time of day: enter hours 0 to 23 and minutes 00 to 59");
    const size_t at = msg.find("%1");
    if (at != std::string::npos) msg.replace(at, 2, MaskEditTime->Text());
    ShowMessage(msg);
    return;
  }
  f.FAlarmOn = CheckBoxAlarm->Checked();
  f.FAlarmDate = AlarmDateText(DateTimePicker1->Date());
  f.FAlarmTime = time.empty() ? MaskEditTime->Text() : time;
  f.FCountdown = RadioButtonIn->Checked();
  f.FCountStart = CSpinEditTime->Value();
  const int period = ComboBoxPeriod->ItemIndex();
  if (period >= 0 && period < 5) FAlarm->StartCount(CSpinEditTime->Value() * kAlarmPeriodSeconds[period]);
  f.FPeriod = period;
  f.FPlaySound = CheckBoxPlaySound->Checked();
  f.FSoundFile = EditFileSound->Text();
  f.FShutdown = CheckBoxShutdown->Checked();
  f.FShutdownType = RadioGroupShutdown->ItemIndex();
  SetModalResult(mrOk);
  Close();
}

void TFormAlarm::ButtonSelectSoundClick(TObject*)
{
  // The folder of the default sound: the file's own path names no folder to open in.
  OpenDialog1->SetInitialDir(ExtractFilePath(FForm.FDefaultSound));
  if (OpenDialog1->Execute()) EditFileSound->SetText(OpenDialog1->FileName());
}

void TFormAlarm::ButtonTestClick(TObject*)
{
  const std::string file = EditFileSound->Text();
  if (!FileExists(file)) {
    ShowMessage(FForm.LanguageText("Messages->WrongFilename", "Wrong Filename!"));
    return;
  }
  FTestExt = ExtractFileExtLower(file);
  try {
    FAlarm->PlayFile(file, FTestExt);
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}
