// Video devices behind the acquisition device seam: each V4L2 capture node (and each registered
// video input) is a device of the video kind whose root item takes pictures: a take-picture
// command grabs one frame through the media engine and adds it as a new image item, one item per
// snapshot, transferred as a bottom-up 24-bit DIB.
#pragma once

#include <memory>

#include "platform/system/acquire/wia.h"

std::shared_ptr<IAcqDeviceManager> IEAcqVideoDeviceManager();
