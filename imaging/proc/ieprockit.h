// Moved to imaging/core/ieprockit.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieprockit.h"
