// TVavevOd: a view that has its I/O and processing components from the start, for callers that
// want a ready image holder without asking for them.
#pragma once

#include "imaging/view/vavevodview.h"

class TVavevOd : public TVavevOdView
{
public:
  explicit TVavevOd(TComponent* Owner);
};
