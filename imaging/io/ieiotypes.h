// Moved to imaging/iobase/ieiotypes.h; this path stays for code that includes it.
#pragma once
#include "imaging/iobase/ieiotypes.h"
