// Moved to imaging/formats/iedibconv.h; this path stays for code that includes it.
#pragma once
#include "imaging/formats/iedibconv.h"
