// Moved to imaging/core/ieconversions.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieconversions.h"
