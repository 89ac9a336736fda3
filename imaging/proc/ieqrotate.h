// Moved to imaging/core/ieqrotate.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/ieqrotate.h"
