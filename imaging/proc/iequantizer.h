// Moved to imaging/core/iequantizer.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/iequantizer.h"
