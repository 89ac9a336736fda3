// Fuzzes the clock's own text files: any bytes as a settings or language file (the INI reader,
// every key of the "Options" and "Interface" sections read with the clock's conversions), and
// each value through the alarm's time and short-date readers and the colour-text reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/alarm.h"
#include "app/language.h"
#include "platform/graphics/colortext.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/inifiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  static const std::string path = "/tmp/fuzz-clockfiles-" + std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  {
    TIniFile ini(path);
    std::vector<std::string> idents;
    ini.ReadSection("Options", idents);
    for (const std::string& key : idents) {
      const std::string v = ini.ReadString("Options", key, "");
      (void)ini.ReadInteger("Options", key, 0);
      (void)ini.ReadBool("Options", key, false);
      TColor c = 0;
      (void)TryStringToColor(v, c);
      TDateTime d = 0;
      (void)TryStrToDate(v, d);
      (void)NormalizeAlarmTime(v);
    }
    for (const char* key : kLanguageKeys)
      (void)ini.ReadString("Interface", key, "");
  }
  std::remove(path.c_str());
  return 0;
}
