// Moved to imaging/core/iewand.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/iewand.h"
