// Moved to imaging/formats/ieexif.h; this path stays for code that includes it.
#pragma once
#include "imaging/formats/ieexif.h"
