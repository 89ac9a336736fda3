#!/bin/bash
# scripts/file_index --check on the source tree, then on small trees: the index it writes must
# put the folders in the order of the layers and take each unit's first sentence from its
# header, and the check must fail on a unit without a first comment and on a stale index.
set -euo pipefail
source_dir=$1
index="python3 $source_dir/scripts/file_index"
$index --check

checker=$index
source "$(dirname "$0")/scratch_tree.sh"

# A tree that keeps the rule: written, then checked. The header's comment is the unit's; the
# source's counts where the header has none; a list or a second sentence ends the summary.
good=('app/main.cpp|// The program entry. It runs the loop.\nint main() {}'
      'imaging/core/bitmap.h|// The raster image: rows and a palette. More below.\n// Second line.\n#pragma once'
      'imaging/core/bitmap.cpp|// The source of the bitmap.\n#include "imaging/core/bitmap.h"'
      'imaging/core/lone.h|#pragma once'
      'imaging/core/lone.cpp|// What lone does.\n#include "imaging/core/lone.h"'
      'imaging/core/sorted.h|// Helpers:\n//   one  the first\n#pragma once'
      'platform/rtl/streams.h|\n// Streams over files.\n#pragma once'
      'tools/make_sound|#!/bin/bash\n# Makes the alarm sound.\nexit 0'
      'tools/notes.txt|not a source file')
tree "${good[@]}"
expect 0 "" "writing the index of a tree that keeps the rule"
expect 0 "" "checking the index just written" --check
files=$scratch/tree/docs/FILES.md
for line in '## platform/rtl' '## imaging/core' '## app' '## tools' \
            '- `bitmap.h`, `bitmap.cpp`: The raster image: rows and a palette.' \
            '- `main.cpp`: The program entry.' \
            '- `lone.h`, `lone.cpp`: What lone does.' \
            '- `sorted.h`: Helpers.' \
            '- `streams.h`: Streams over files.' \
            '- `make_sound`: Makes the alarm sound.'; do
  if ! grep -qxF -- "$line" "$files"; then
    echo "FAIL: the index lacks the line: $line" >&2
    failures=$((failures + 1))
  fi
done
order=$(grep '^## ' "$files" | tr '\n' ' ')
if [[ $order != "## platform/rtl ## imaging/core ## app ## tools " ]]; then
  echo "FAIL: folders not in the order of the layers: $order" >&2
  failures=$((failures + 1))
fi
if grep -q 'notes' "$files"; then
  echo "FAIL: a file that is no source is in the index" >&2
  failures=$((failures + 1))
fi

# The index goes stale: a unit added, a first comment changed, the page gone.
cp -r "$scratch/tree" "$scratch/kept"
printf '// A new unit.\n#pragma once\n' >"$scratch/tree/imaging/core/added.h"
expect 1 "docs/FILES.md is not up to date: run scripts/file_index" "a unit added since the index was written" --check
rm -rf "$scratch/tree" && cp -r "$scratch/kept" "$scratch/tree"
sed -i 's|// Streams over files.|// Streams over files and memory.|' "$scratch/tree/platform/rtl/streams.h"
expect 1 "docs/FILES.md is not up to date" "a first comment changed since the index was written" --check
rm "$scratch/tree/docs/FILES.md"
expect 1 "docs/FILES.md is not up to date" "no index at all" --check

# Units without a first comment: named, whether written or checked.
tree 'imaging/view/bare.h|#pragma once' 'imaging/view/bare.cpp|#include "imaging/view/bare.h"'
expect 1 "no first comment: imaging/view/bare.h, imaging/view/bare.cpp" "a unit with no comment in either file"
expect 1 "no first comment: imaging/view/bare.h, imaging/view/bare.cpp" "a unit with no comment in either file, checked" --check
tree 'imaging/view/late.h|#pragma once\n// A comment below the first line.'
expect 1 "no first comment: imaging/view/late.h" "a comment that does not open the file" --check
tree 'app/lone.cpp|int x;'
expect 1 "no first comment: app/lone.cpp" "a lone file without a comment" --check
tree 'tools/make_it|#!/bin/bash\nset -e\n# Too late.'
expect 1 "no first comment: tools/make_it" "a script without a comment after its first line" --check

exit $((failures > 0))
