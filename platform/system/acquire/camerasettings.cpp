// A camera's settings as WIA properties (see camerasettings.h).
#include "platform/system/acquire/camerasettings.h"

#include <cmath>
#include <limits>

namespace {

// Serves a camera's settings as numbered properties: reading a value, describing its access and
// allowed values, and checking and storing a new one. An Id is turned into an index by subtracting
// one of four bases; testing Id against the base first keeps the unsigned subtraction from
// wrapping, and the CameraSettingMax limit keeps one base's Ids from running into the next. Reads
// and attributes share the same whole-number test, so both treat a range setting as the same kind.
// Writes change only the caller's vector and return the index of the changed entry.
const TCameraSetting* Find(const std::vector<TCameraSetting>& S, uint32_t Id, uint32_t Base)
{
  if (Id < Base || Id - Base >= S.size() || Id - Base >= CameraSettingMax) return nullptr;
  return &S[Id - Base];
}

// The magnitude limit makes the later casts to int32_t well defined; it is symmetric, so
// -2147483648 is refused too.
bool Whole(double V)
{
  return std::isfinite(V) && V == std::trunc(V) && std::fabs(V) <= std::numeric_limits<int32_t>::max();
}

// One fractional member is enough to fail: bounds 0 and 10 with step 0.5 make the setting a double
// even while its current number is 4.
bool WholeRange(const TCameraSetting& S)
{
  return Whole(S.Min) && Whole(S.Max) && Whole(S.Step) && Whole(S.Number);
}

// Gives the first match, or -1 when the current text is not among the choices; callers pass that
// -1 on as the current index.
int ChoiceIndex(const TCameraSetting& S)
{
  for (size_t i = 0; i < S.Choices.size(); ++i)
    if (S.Choices[i] == S.Text) return static_cast<int>(i);
  return -1;
}

// A number of any numeric kind; false for the others.
bool NumberOf(const TAcqValue& V, double& N)
{
  if (V.Kind == TAcqValue::avInt)
    N = V.Int;
  else if (V.Kind == TAcqValue::avDouble)
    N = V.Double;
  else
    return false;
  // NaN must stop here, since it would pass the later test against Min and Max: both comparisons
  // are false for it.
  return std::isfinite(N);
}

} // namespace

bool IECameraSettingRead(const std::vector<TCameraSetting>& Settings, uint32_t Id, TAcqValue& Value)
{
  if (const TCameraSetting* s = Find(Settings, Id, CameraSettingNameBase)) {
    Value = TAcqValue::OfString(s->Name);
    return true;
  }
  if (const TCameraSetting* s = Find(Settings, Id, CameraSettingLabelBase)) {
    Value = TAcqValue::OfString(s->Label);
    return true;
  }
  if (const TCameraSetting* s = Find(Settings, Id, CameraSettingChoicesBase)) {
    std::string all;
    for (const std::string& c : s->Choices)
      all += (all.empty() ? "" : "\n") + c;
    Value = TAcqValue::OfString(all);
    return true;
  }
  const TCameraSetting* s = Find(Settings, Id, CameraSettingBase);
  if (s == nullptr) return false;
  switch (s->Kind) {
  case TCameraSetting::csText:
    Value = TAcqValue::OfString(s->Text);
    return true;
  case TCameraSetting::csChoice:
    Value = TAcqValue::OfInt(ChoiceIndex(*s));
    return true;
  case TCameraSetting::csRange:
    if (!WholeRange(*s)) {
      Value = TAcqValue{};
      Value.Kind = TAcqValue::avDouble;
      Value.Double = s->Number;
      return true;
    }
    [[fallthrough]];
  case TCameraSetting::csToggle:
  case TCameraSetting::csDate:
    // A range arriving by the fallthrough has already passed this; a toggle or date that does not
    // fit an int32_t makes the read fail with Value untouched.
    if (!Whole(s->Number)) return false;
    Value = TAcqValue::OfInt(static_cast<int32_t>(s->Number));
    return true;
  }
  return false;
}

bool IECameraSettingAttributes(const std::vector<TCameraSetting>& Settings, uint32_t Id, uint32_t& Flags,
                               TAcqValue& Values)
{
  Values = TAcqValue{};
  for (uint32_t base : {CameraSettingNameBase, CameraSettingLabelBase, CameraSettingChoicesBase})
    if (Find(Settings, Id, base) != nullptr) {
      Flags = WIA_PROP_READ | WIA_PROP_NONE;
      return true;
    }
  const TCameraSetting* s = Find(Settings, Id, CameraSettingBase);
  if (s == nullptr) return false;
  Flags = WIA_PROP_READ | (s->ReadOnly ? 0 : WIA_PROP_WRITE);
  switch (s->Kind) {
  case TCameraSetting::csRange:
    Flags |= WIA_PROP_RANGE;
    if (WholeRange(*s)) {
      Values.Kind = TAcqValue::avIntVector;
      Values.Ints = {static_cast<int32_t>(s->Min), static_cast<int32_t>(s->Number),
                     static_cast<int32_t>(s->Max), static_cast<int32_t>(s->Step)};
    }
    break;
  case TCameraSetting::csToggle:
    Flags |= WIA_PROP_FLAG;
    Values.Kind = TAcqValue::avIntVector;
    // Any nonzero number is reported as 1, the only bit in the mask.
    Values.Ints = {s->Number != 0 ? 1 : 0, 1};
    break;
  case TCameraSetting::csChoice:
    Flags |= WIA_PROP_LIST;
    Values.Kind = TAcqValue::avIntVector;
    // Three choices with the second one current give {3, 1, 0, 1, 2}.
    Values.Ints = {static_cast<int32_t>(s->Choices.size()), ChoiceIndex(*s)};
    for (size_t i = 0; i < s->Choices.size(); ++i)
      Values.Ints.push_back(static_cast<int32_t>(i));
    break;
  default:
    Flags |= WIA_PROP_NONE;
    break;
  }
  return true;
}

int IECameraSettingWrite(std::vector<TCameraSetting>& Settings, uint32_t Id, const TAcqValue& Value)
{
  if (Id < CameraSettingBase || Id - CameraSettingBase >= Settings.size() ||
      Id - CameraSettingBase >= CameraSettingMax)
    return -1;
  const size_t index = Id - CameraSettingBase;
  // Each case below finishes its checks before it assigns through this reference, so a refused
  // value leaves the setting as it was.
  TCameraSetting& s = Settings[index];
  if (s.ReadOnly) return -1;
  double n = 0;
  switch (s.Kind) {
  case TCameraSetting::csText:
    if (Value.Kind != TAcqValue::avString) return -1;
    s.Text = Value.String;
    break;
  case TCameraSetting::csChoice:
    if (Value.Kind == TAcqValue::avString) {
      bool known = false;
      for (const std::string& c : s.Choices)
        known = known || c == Value.String;
      if (!known) return -1;
      s.Text = Value.String;
    } else if (NumberOf(Value, n) && n >= 0 && n < static_cast<double>(s.Choices.size()) && Whole(n)) {
      // The index was checked as whole and below the count, so the cast is exact; 1.5 is refused,
      // not rounded.
      s.Text = s.Choices[static_cast<size_t>(n)];
    } else {
      return -1;
    }
    break;
  case TCameraSetting::csRange:
    // Within the bounds, on a step from the bottom when the camera gives one.
    if (!NumberOf(Value, n) || n < s.Min || n > s.Max) return -1;
    if (s.Step > 0) {
      const double k = (n - s.Min) / s.Step;
      // With Min 10 and Step 5, 25 gives k = 3 and passes, while 27 gives 3.4 and fails. The
      // tolerance is for steps such as 0.1, where 0.3 / 0.1 comes out just under 3.
      if (std::fabs(k - std::round(k)) > 1e-6) return -1;
    }
    s.Number = n;
    break;
  case TCameraSetting::csToggle:
    if (!NumberOf(Value, n) || (n != 0 && n != 1)) return -1;
    s.Number = n;
    break;
  case TCameraSetting::csDate:
    if (!NumberOf(Value, n) || !Whole(n)) return -1;
    s.Number = n;
    break;
  }
  return static_cast<int>(index);
}
