// Moved to imaging/core/ieqresample.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieqresample.h"
