// Moved to imaging/core/ieprocbase.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieprocbase.h"
