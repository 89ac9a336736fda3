#include "platform/graphics/canvas.h"
