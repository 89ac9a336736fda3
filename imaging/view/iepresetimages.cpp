// The preset frames' data is drawn by tools/make_preset_frames.cpp and committed beside this
// file as iepresetimages_data.inc (the tool links the library, so the data is made once and
// kept, not made at build time).
#include "imaging/view/iepresetimages.h"

#include "imaging/iobase/ieiotypes.h"
#include "imaging/view/iepresetimages_data.inc"

const std::vector<TIEPresetImage>& iegPresetImages()
{
  static const std::vector<TIEPresetImage> list{
      {sizeof(iePRESETTHUMB1), iePRESETTHUMB1, ioPNG, TRect{18, 29, 140, 119}},
      {sizeof(iePRESETTHUMB2), iePRESETTHUMB2, ioPNG, TRect{13, 1, 95, 98}},
      {sizeof(iePRESETTHUMB3), iePRESETTHUMB3, ioPNG, TRect{30, 14, 147, 92}},
      {sizeof(iePRESETTHUMB4), iePRESETTHUMB4, ioPNG, TRect{17, 17, 131, 131}},
  };
  return list;
}
