// Moved to imaging/iobase/ieparams.h; this path stays for code that includes it.
#pragma once
#include "imaging/iobase/ieparams.h"
