// Our TWAIN source manager: every SANE device is a TWAIN source (see sanedsm.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/system/acquire/twain.h"

// Loads SANE (first attach) and gives the manager's entry; nullptr when SANE is not available.
// Each non-null result is matched by one detach.
DSMENTRYPROC IESaneDSMAttach();
void IESaneDSMDetach();

// The source chooser of MSG_USERSELECT: the product names and the default's index; gives the
// chosen index or -1 (cancelled). Installed by the windowing side; none means cancelled.
using TIETWSourceChooser = std::function<int(const std::vector<std::string>& Names, int Default)>;
void IETWSetSourceChooser(TIETWSourceChooser Chooser);
