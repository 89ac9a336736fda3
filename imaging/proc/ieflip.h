// Moved to imaging/core/ieflip.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieflip.h"
