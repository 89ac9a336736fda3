// Feeds arbitrary bytes to the TIFF directory routines: the chain walk, page counting and every
// value reader on the entries of the first directories.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/iestartup.h"
#include "imaging/core/tiffdir.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/formats/tiff.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  IsTIFFStream(&s);
  IsDNGStream(&s);
  _EnumTIFFImStream(&s);
  for (int index = -1; index < 3; index++) {
    s.SetPosition(0);
    TTIFFEnv env;
    int count = 0;
    if (!TIFFLoadTags(&s, count, index, env)) continue;
    // Every reader finds its tag by a walk over the entries and reads the whole value: all
    // 65,535 entries of a hostile directory, each naming a large block, would make one input
    // cost seconds without reaching more code than the first hundred do.
    const size_t entries = std::min<size_t>(env.Entries.size(), 128);
    for (size_t i = 0; i < entries; i++) {
      const TTIFFTAG& e = env.Entries[i];
      std::vector<int64_t> values;
      std::vector<uint8_t> raw;
      std::string text;
      TIFFReadSingleValDef(env, e.IdTag, 0);
      TIFFReadSingleRational(env, e.IdTag);
      TIFFReadRationalIndex(env, e.IdTag, 1);
      TIFFReadIndexValN(env, e.IdTag, 2);
      TIFFReadArrayIntegers(env, values, e.IdTag);
      TIFFReadRawData(env, e.IdTag, raw);
      TIFFReadString(env, e.IdTag, text);
      TIFFReadMiniString(env, e.IdTag, text);
    }
  }
  if (size >= 8) TIFFDirectoryOffsets(&s, data[0] == 'I', 0, data[4] | data[5] << 8, 1000);
  return 0;
}
