// The capture objects' answer to whether a message's graph still exists (vavevodview.h), in a
// file of its own: the capture objects set it, and setting it must not link the view's painting.
#include "imaging/view/vavevodview.h"

std::atomic<bool (*)(intptr_t Id)> IEDShowGraphLive{nullptr};
