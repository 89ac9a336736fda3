// Moved to imaging/core/tiffdir.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/tiffdir.h"
