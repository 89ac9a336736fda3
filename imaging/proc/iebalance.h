// Moved to imaging/core/iebalance.h; this path stays for code that includes it.
#pragma once
#include "imaging/core/iebalance.h"
