#!/usr/bin/env bash
# The tree installed the way a user installs it, into a scratch DESTDIR (never the real prefix):
# the launcher and the icon theme's files are checked; the README's example program is built
# against the installed library, through its CMake package (static) and through pkg-config
# (shared, and static without the windowed parts), and run on a plain, a turned and a damaged
# photo; the tree installed again under a prefix of its own (--prefix, no DESTDIR) gives programs
# that start without help; and the installed clock is started under Xvfb with HOME and XDG_* in
# the scratch folder: it finds its pictures through XDG_DATA_DIRS (or beside its program) and
# writes its settings under XDG_CONFIG_HOME, nothing into the prefix.
#   install_test.sh <build folder> <source folder>
set -euo pipefail
build=$1
src=$2
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# ImageMagick's own tools, whatever else stands first on PATH.
convert() { /usr/bin/convert "$@"; }
identify() { /usr/bin/identify "$@"; }
compare() { /usr/bin/compare "$@"; }

export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share
export XDG_CACHE_HOME=$scratch/home/.cache XDG_RUNTIME_DIR=$scratch/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/run/no-bus
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
touch "$scratch/installed"
prefix=$root/usr
share=$prefix/share

# ---- the clock's files, launcher and icon ---------------------------------------------------------
[ -x "$prefix/bin/tivorra" ] || fail "no bin/tivorra"
for f in tivorra/images/digital.jpg tivorra/images/backgrounds/simple/01.jpg tivorra/images/digits/blue.bmp \
  tivorra/alarm/clock1.mp3 tivorra/language/English.ini tivorra/language/Russian.ini applications/tivorra.desktop; do
  [ -f "$share/$f" ] || fail "no share/$f"
done
desktop-file-validate "$share/applications/tivorra.desktop" || fail "the launcher does not validate"
man --warnings -l "$share/man/man1/tivorra.1.gz" >/dev/null 2>"$scratch/man.log" && [ ! -s "$scratch/man.log" ] ||
  { cat "$scratch/man.log"; fail "no clean manual page"; }
# Debian's own files come with the packages only.
debian=$(find "$root" -path '*/lintian/*' -o -name 'changelog.Debian*' -o -path '*/doc/tivorra/copyright' -o -path '*/doc/libtivorra-imaging*')
[ -z "$debian" ] || fail "a plain install carries Debian files: $debian"
# Nor does an install of one part, as a packager makes it.
DESTDIR=$scratch/part cmake --install "$build" --prefix /usr --component clock >/dev/null
[ -x "$scratch/part/usr/bin/tivorra" ] || fail "the clock's component holds no bin/tivorra"
debian=$(find "$scratch/part" -path '*/lintian/*' -o -name 'changelog.Debian*' -o -path '*/share/doc/*')
[ -z "$debian" ] || fail "an install of the clock's component carries Debian files: $debian"
rm -rf "$scratch/part"
grep -qx "Exec=tivorra" "$share/applications/tivorra.desktop" || fail "the launcher does not start tivorra"
grep -qx "Icon=tivorra" "$share/applications/tivorra.desktop" || fail "the launcher names no icon"
for s in 16 22 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${s}x$s/apps/tivorra.png
  got=$(identify -format "%m %w %h %[channels]" "$icon") || fail "no icon of $s pixels"
  [ "$got" = "PNG $s $s srgba" ] || fail "icon $icon is $got"
done

# ---- the library: the README's example against the installed package ------------------------------
example=$src/packaging/example/resize.cpp
python3 - "$src/README.md" "$example" <<'PY' || fail "README.md does not show packaging/example/resize.cpp as it is"
import sys
sys.exit(0 if open(sys.argv[2]).read() in open(sys.argv[1]).read() else 1)
PY
[ -f "$prefix/include/tivorra/imaging/io/vavevodio.h" ] || fail "no headers under include/tivorra"
pcdir=$(dirname "$(find "$prefix" -name tivorra-imaging.pc)")
cmakedir=$(dirname "$(find "$prefix" -name TivorraImagingConfig.cmake)")
[ -d "$pcdir" ] && [ -d "$cmakedir" ] || fail "no pkg-config file or CMake package"
convert -size 96x64 gradient:red-blue -quality 90 "$scratch/in.jpg"
# The same JPEG with a frame header claiming 60000 x 60000 pixels: the library refuses it.
python3 - "$scratch/in.jpg" "$scratch/huge.jpg" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
sof = b.index(b'\xff\xc0')
b[sof + 5:sof + 9] = (60000).to_bytes(2, 'big') * 2
open(sys.argv[2], 'wb').write(b)
PY
# A phone's photo: stored lying on its side (96 x 64, its top at the stored left) with EXIF
# orientation 6, which says to turn it a quarter clockwise to show it upright (64 x 96). And the
# picture cut short, as a broken download leaves it.
convert -size 64x96 gradient:red-blue -rotate -90 -quality 90 "$scratch/turned.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$scratch/turned.jpg"
size=$(stat -c %s "$scratch/in.jpg")
head -c $((size * 2 / 3)) "$scratch/in.jpg" >"$scratch/cut.jpg"
check_resize() {  # program
  rm -f "$scratch/out.bmp"
  "$1" "$scratch/in.jpg" "$scratch/out.bmp" 48 32 || fail "$1 failed"
  got=$(identify -format "%m %w %h" "$scratch/out.bmp")
  case $got in "BMP 48 32" | "BMP3 48 32") ;; *) fail "$1 wrote $got" ;; esac
  # The pixels are ImageMagick's own resize of the same picture, give or take the filter.
  convert "$scratch/in.jpg" -resize '48x32!' "$scratch/ref.bmp"
  ae=$(compare -metric AE -fuzz 12% "$scratch/ref.bmp" "$scratch/out.bmp" null: 2>&1 || true)
  [ "${ae%%.*}" -lt 48 ] 2>/dev/null || fail "$1 wrote other pixels than expected ($ae differ)"
  # A file it refuses and a file that is not there: exit 1 with the library's reason, no output.
  rm -f "$scratch/out.bmp"
  ! "$1" "$scratch/huge.jpg" "$scratch/out.bmp" 48 32 2>"$scratch/err.txt" || fail "$1 took a JPEG of 60000 x 60000 pixels"
  grep -q "huge.jpg: JPEG: a 60000 x 60000 frame is too large" "$scratch/err.txt" ||
    fail "$1 did not say why it refused the JPEG: $(cat "$scratch/err.txt")"
  ! "$1" "$scratch/missing.jpg" "$scratch/out.bmp" 48 32 2>"$scratch/err.txt" || fail "$1 read a missing file"
  grep -q "missing.jpg" "$scratch/err.txt" || fail "$1 did not name the missing file: $(cat "$scratch/err.txt")"
  [ ! -e "$scratch/out.bmp" ] || fail "$1 wrote a file for a picture it could not read"
  # A size that is not a whole number of pixels is refused before anything is read.
  for size in 0 -5 12px ''; do
    ! "$1" "$scratch/in.jpg" "$scratch/out.bmp" "$size" 32 2>"$scratch/err.txt" || fail "$1 took a width of '$size'"
    grep -q "not a width or height" "$scratch/err.txt" || fail "$1 did not say why it refused '$size'"
  done
  [ ! -e "$scratch/out.bmp" ] || fail "$1 wrote a file for a size it refused"
  # The turned photo comes out upright, red at the top, at the size asked for.
  "$1" "$scratch/turned.jpg" "$scratch/out.bmp" 32 48 || fail "$1 failed on the turned photo"
  convert "$scratch/turned.jpg" -auto-orient -resize '32x48!' "$scratch/ref.bmp"
  ae=$(compare -metric AE -fuzz 12% "$scratch/ref.bmp" "$scratch/out.bmp" null: 2>&1 || true)
  [ "${ae%%.*}" -lt 48 ] 2>/dev/null || fail "$1 did not turn the photo upright ($ae pixels differ)"
  # The damaged file is said to be damaged, and nothing is written.
  rm -f "$scratch/out.bmp"
  ! "$1" "$scratch/cut.jpg" "$scratch/out.bmp" 48 32 2>"$scratch/err.txt" || fail "$1 took a JPEG cut short"
  grep -qi "cut.jpg: damaged JPEG: .*premature end" "$scratch/err.txt" ||
    fail "$1 did not say the JPEG was damaged: $(cat "$scratch/err.txt")"
  [ ! -e "$scratch/out.bmp" ] || fail "$1 wrote a file for a damaged JPEG"
}
cmake -S "$src/packaging/example" -B "$scratch/with-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "find_package(TivorraImaging)"; }
cmake --build "$scratch/with-cmake" >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "building against the CMake package"; }
check_resize "$scratch/with-cmake/resize"
# It says it needs no windowed parts: no Qt library is loaded at its start.
# (readelf's output is taken whole first: under pipefail, grep -q ending the pipe early made
# readelf die of SIGPIPE and the check fail or pass by timing.)
dynamic=$(readelf -d "$scratch/with-cmake/resize")
! grep -q 'NEEDED.*libQt6' <<<"$dynamic" ||
  fail "the example without windowed parts still needs Qt: $(grep NEEDED <<<"$dynamic")"
# Its link placed the library's start-up path together, through the installed order.
sections=$(readelf -SW "$scratch/with-cmake/resize")
grep -q ' \.text\.ie_startup ' <<<"$sections" ||
  fail "the example was linked without the installed start-up order"
# pkg-config gives the shared library (the CMake build above took the static ones).
export PKG_CONFIG_PATH=$pcdir
for pc in tivorra-imaging tivorra-imaging-static; do
  pkg-config --validate $pc || fail "pkg-config --validate $pc"
done
# shellcheck disable=SC2046
g++ -std=c++20 "$example" -o "$scratch/resize-pc" $(pkg-config --cflags --libs tivorra-imaging) 2>"$scratch/pc.log" ||
  { cat "$scratch/pc.log"; fail "building through pkg-config"; }
dynamic=$(readelf -d "$scratch/resize-pc")
grep -q 'NEEDED.*\[libtivorra-imaging\.so\.1\]' <<<"$dynamic" || fail "not linked to libtivorra-imaging.so.1"
# Under /usr the loader finds the library itself: the file adds no run path there.
! grep -q 'RUNPATH\|RPATH' <<<"$dynamic" || fail "built for /usr, it carries a run path: $(grep PATH <<<"$dynamic")"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tivorra-imaging) check_resize "$scratch/resize-pc"
# Without the windowed parts through pkg-config as through CMake: Qt is not loaded at start.
# shellcheck disable=SC2046
g++ -std=c++20 "$example" -o "$scratch/resize-nw" $(pkg-config --cflags --libs tivorra-imaging-nowindows) \
  -static-libstdc++ -static-libgcc 2>"$scratch/pc.log" ||
  { cat "$scratch/pc.log"; fail "building through tivorra-imaging-nowindows"; }
check_resize "$scratch/resize-nw"
loaded=$(LD_DEBUG=files "$scratch/resize-nw" "$scratch/in.jpg" "$scratch/out.bmp" 48 32 2>&1 >/dev/null)
! grep -q 'file=libQt6' <<<"$loaded" || fail "the example built through tivorra-imaging-nowindows loads Qt"
unset PKG_CONFIG_PATH

# ---- a prefix of its own: no DESTDIR, no ldconfig, no LD_LIBRARY_PATH -----------------------------
own=$scratch/own
cmake --install "$build" --prefix "$own" >/dev/null
missing=$(ldd "$own/bin/tivorra" | grep 'not found' || true)
[ -z "$missing" ] || fail "the clock installed under a prefix misses libraries: $missing"
own_pc=$(dirname "$(find "$own" -name tivorra-imaging.pc)")
# shellcheck disable=SC2046
g++ -std=c++20 "$example" -o "$scratch/resize-own" $(PKG_CONFIG_PATH=$own_pc pkg-config --cflags --libs tivorra-imaging) \
  2>"$scratch/pc.log" || { cat "$scratch/pc.log"; fail "building against the prefix through pkg-config"; }
check_resize "$scratch/resize-own"

# ---- the installed clock under Xvfb ----------------------------------------------------------------
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -br 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$scratch/display")
export QT_QPA_PLATFORM=xcb
start_clock() {  # program data-folders how: sets clock (its process) and wid (its window)
  XDG_DATA_DIRS=$2 ASAN_OPTIONS=detect_leaks=0 "$1" 2>"$scratch/clock.err" &
  clock=$!
  pids+=($clock)
  wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$clock" --name '^ag$' | head -n1) || true
  [ -n "$wid" ] || { cat "$scratch/clock.err"; fail "the clock's window did not appear $3"; }
  sleep 2
  # A picture the clock cannot read is reported in a message box: only the clock's window is there.
  windows=$(xdotool search --onlyvisible --pid "$clock" | wc -l)
  [ "$windows" -eq 1 ] || { cat "$scratch/clock.err"; fail "$windows windows: the clock reported an error $3"; }
}
stop_clock() {
  kill -TERM "$clock"
  timeout 30 tail --pid="$clock" -f /dev/null || fail "the clock did not end on SIGTERM"
}
start_clock "$prefix/bin/tivorra" "$share" "installed under DESTDIR"
# The window carries the clock's icon at every size.
icons=$(xprop -id "$wid" _NET_WM_ICON | grep -o -E 'Icon \([0-9]+ x [0-9]+\)' | sort -u | tr '\n' ' ')
for s in 16 32 48 128; do
  [[ "$icons" == *"Icon ($s x $s)"* ]] || fail "the window has no icon of $s pixels of the clock (it has: $icons)"
done
# The read-out shows its blue digits, so the digit strip was read from the data folder.
eval "$(xdotool getwindowgeometry --shell "$wid")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$scratch/clock.png"
blue=$(convert "$scratch/clock.png" -fx "b > 0.7 && r < 0.3 && g < 0.5" -format "%[fx:round(mean*w*h)]" info:)
[ "$blue" -gt 50 ] || fail "no digits on the read-out ($blue blue pixels)"
stop_clock
ini=$XDG_CONFIG_HOME/tivorra/tivorra.ini
[ -f "$ini" ] || fail "no settings under XDG_CONFIG_HOME"
# The dial and the sound are the clock's own: kept relative to its data folder.
grep -qx "Background=images/backgrounds/simple/01.jpg" "$ini" || { cat "$ini"; fail "the dial is not kept relative to the data"; }
grep -qx "Sound File=alarm/clock1.mp3" "$ini" || { cat "$ini"; fail "the sound is not kept relative to the data"; }
written=$(find "$root" -newer "$scratch/installed" ! -type d)
[ -z "$written" ] || fail "the clock wrote into the prefix: $written"

# The data moves to another prefix (a local install replaced by the package), with settings an
# earlier clock wrote as absolute paths into the old one: the next start finds both files in the
# new place, reports nothing, and keeps them relative.
sed -i -e "s|^Background=.*|Background=$share/tivorra/images/backgrounds/art/02.jpg|" \
  -e "s|^Sound File=.*|Sound File=$share/tivorra/alarm/clock1.mp3|" "$ini"
mkdir -p "$scratch/moved"
mv "$share/tivorra" "$scratch/moved/tivorra"
start_clock "$prefix/bin/tivorra" "$scratch/moved" "over the moved data"
stop_clock
grep -qx "Background=images/backgrounds/art/02.jpg" "$ini" || { cat "$ini"; fail "the old dial's path was not found in the new place"; }
grep -qx "Sound File=alarm/clock1.mp3" "$ini" || { cat "$ini"; fail "the old sound's path was not found in the new place"; }

# Installed under a prefix of its own that no data folder names, the clock finds its pictures
# beside its program (../share).
start_clock "$own/bin/tivorra" "$scratch/nowhere" "installed under a prefix of its own"
stop_clock
echo "install test passed"
