// Moved to imaging/io/iegraphicclasses.h; this path stays for code that includes it.
#pragma once
#include "imaging/io/iegraphicclasses.h"
