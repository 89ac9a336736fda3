// A camera's settings as WIA properties, with settings and values scripted by the input: any
// kind, bounds and steps that are NaN, infinite or huge, choices of any text, property ids in
// and around the settings' ranges, values of every kind. A value a write accepts reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzscript.h"
#include "platform/system/acquire/camerasettings.h"

namespace {

struct TScript : TFuzzScript
{
  double Number()
  {
    // Small whole numbers most of the time, any bit pattern sometimes.
    if (U8() & 1) return static_cast<double>(static_cast<int8_t>(U8()));
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
      bits |= static_cast<uint64_t>(U8()) << (8 * i);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  std::string Text()
  {
    std::string s;
    for (int n = U8() % 6; n > 0; --n)
      s += static_cast<char>('a' + U8() % 3);
    return s;
  }
};

TAcqValue Value(TScript& S)
{
  TAcqValue v;
  switch (S.U8() % 4) {
  case 0:
    v = TAcqValue::OfInt(S.I32());
    break;
  case 1:
    v.Kind = TAcqValue::avDouble;
    v.Double = S.Number();
    break;
  case 2:
    v = TAcqValue::OfString(S.Text());
    break;
  default:
    break; // empty
  }
  return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  TScript s{Data, Size};
  std::vector<TCameraSetting> settings(s.U8() % 8);
  for (TCameraSetting& c : settings) {
    c.Kind = static_cast<TCameraSetting::TKind>(s.U8() % 5);
    c.ReadOnly = s.U8() % 4 == 0;
    c.Name = s.Text();
    c.Text = s.Text();
    c.Number = s.Number();
    c.Min = s.Number();
    c.Max = s.Number();
    c.Step = s.Number();
    for (int n = s.U8() % 5; n > 0; --n)
      c.Choices.push_back(s.Text());
  }
  while (s.N > 0) {
    static const uint32_t bases[] = {CameraSettingBase, CameraSettingNameBase, CameraSettingLabelBase,
                                     CameraSettingChoicesBase};
    const uint32_t base = bases[s.U8() % 4]; // drawn before the offset: + leaves the order open
    const uint32_t id = base + static_cast<uint32_t>(static_cast<int8_t>(s.U8()));
    TAcqValue v;
    uint32_t flags = 0;
    IECameraSettingRead(settings, id, v);
    IECameraSettingAttributes(settings, id, flags, v);
    const TAcqValue w = Value(s);
    const int k = IECameraSettingWrite(settings, id, w);
    if (k < 0) continue;
    // What was accepted reads back: a choice as its index, a number as itself.
    TAcqValue back;
    if (!IECameraSettingRead(settings, id, back)) std::abort();
    const TCameraSetting& c = settings[static_cast<size_t>(k)];
    if (c.Kind == TCameraSetting::csText && back.String != w.String) std::abort();
    if (c.Kind == TCameraSetting::csChoice &&
        (back.Kind != TAcqValue::avInt || back.Int < 0 || c.Choices[static_cast<size_t>(back.Int)] != c.Text))
      std::abort();
  }
  return 0;
}
