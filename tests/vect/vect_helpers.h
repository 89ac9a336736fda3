// Helpers of the vector-object tests: the objects as the bytes of their IEV stream.
#pragma once

#include <string>

#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/streams.h"

inline std::string Save(TVavevOdVect& V)
{
  TStringStream s;
  V.SaveToStreamIEV(&s);
  return s.DataString();
}
