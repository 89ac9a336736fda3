#!/bin/bash
# scripts/check_layers on the source tree, then on small trees that each break one rule: the
# script must fail on each and name the include at fault, and pass a tree that keeps the rules.
set -euo pipefail
source_dir=$1
check="python3 $source_dir/scripts/check_layers"
$check

checker=$check
source "$(dirname "$0")/scratch_tree.sh"

tree 'imaging/core/kept.h|#pragma once\n#include "imaging/core/other.h"\n#include "platform/rtl/streams.h"\n#include <vector>\n#include <sys/stat.h>\n#include <zlib.h>\n#include <immintrin.h>' \
     'platform/ui/window.cpp|#include <QWidget>\n#include <xcb/xcb.h>\n#include "platform/rtl/lists.h"' \
     'app/main.cpp|#include "imaging/dialogs/iefiledialogs.h"\n#include <sys/socket.h>'
expect 0 "" "a tree that keeps the rules"

# A first line naming another place excuses nothing.
tree 'imaging/core/moved.h|// Moved to imaging/dialogs/moved.h\n#pragma once\n#include "imaging/dialogs/moved.h"\n#include "app/tivorra1.h"'
expect 1 "imaging/core/moved.h -> imaging/dialogs/moved.h" "a header headed \"// Moved to\" that includes dialogs/"
expect 1 "imaging/core/moved.h -> app/tivorra1.h" "a header headed \"// Moved to\" that includes app/"

tree 'platform/rtl/streams.cpp|#include "platform/ui/controls.h"'
expect 1 "platform/rtl/streams.cpp -> platform/ui/controls.h" "rtl including ui"

for header in QWidget xcb/xcb.h linux/videodev2.h pulse/stream.h libavformat/avformat.h sane/sane.h lcms2.h curl/curl.h \
              dlfcn.h; do
  tree "imaging/acquire/device.cpp|#include <$header>"
  expect 1 "imaging/acquire/device.cpp -> $header" "<$header> in imaging/"
done
tree 'app/main.cpp|#  include <xcb/xcb.h>'
expect 1 "app/main.cpp -> xcb/xcb.h" "<xcb/xcb.h> in app/"

# The ways round the rules that a check by folder name alone misses.
tree 'imaging/core/a.cpp|#include "../view/v.h"' 'imaging/view/v.h|#pragma once'
expect 1 "imaging/core/a.cpp -> ../view/v.h" "an include by relative path up the order"
tree 'imaging/core/a.cpp|#include "v.h"' 'imaging/core/v.h|#include "./../../app/x.h"' 'app/x.h|#pragma once'
expect 1 "imaging/core/v.h -> ./../../app/x.h" "a relative include from a header found beside its includer"
tree 'imaging/newpart/n.cpp|#include "imaging/core/a.h"' 'imaging/core/a.h|#pragma once'
expect 1 "imaging/newpart/n.cpp lies in no folder of the order" "a file of a folder the order does not name"
tree 'imaging/core/a.cpp|#include "imaging/newpart/n.h"'
expect 1 "imaging/core/a.cpp -> imaging/newpart/n.h names no folder of the order" "an include of a folder the order does not name"
for suffix in cc hh ipp inc hxx; do
  tree "imaging/core/a.$suffix|#include \"imaging/dialogs/d.h\""
  expect 1 "imaging/core/a.$suffix -> imaging/dialogs/d.h" "an upward include from a .$suffix file"
done
for header in QtWidgets/QWidget X11/Xlib.h; do
  tree "app/main.cpp|#include \"$header\""
  expect 1 "app/main.cpp -> $header" "\"$header\" in quote form in app/"
done
tree 'imaging/core/beep.cpp|#include <sys/soundcard.h>'
expect 1 "imaging/core/beep.cpp -> sys/soundcard.h" "<sys/soundcard.h> in imaging/"
tree 'platform/rtl/streams.cpp|#include <imaging/core/iebitmap.h>'
expect 1 "platform/rtl/streams.cpp -> imaging/core/iebitmap.h" "an upward angle include from platform/"
tree 'platform/ui/w.cpp|#include "QtWidgets/QWidget"\n#include "platform/ui/w.h"' 'platform/ui/w.h|#pragma once'
expect 0 "" "Qt in quote form inside platform/"

exit $((failures > 0))
