#!/usr/bin/env bash
# The Debian packages CPack makes, checked with dpkg-deb and lintian: the clock's package holds
# the program, its files, launcher, icons, copyright and changelog under /usr, and depends on
# the libraries the program links; the library's development package holds the static
# libraries, headers, CMake package and pkg-config files, and depends on the development
# packages behind them and on the shared library's package.
#   package_test.sh <build folder>
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export HOME=$scratch/home
mkdir -p "$HOME"

# The library's package, put together again after cpack, in gzip as cpack makes the others: xz
# took two minutes of CPU on the sanitised build's library (nothing below depends on it).
cpack -G DEB -D IE_DEB_REPACK_COMPRESSION=gzip --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
clock=$(ls "$scratch"/tivorra_*.deb)
dev=$(ls "$scratch"/libtivorra-imaging-dev_*.deb)
lib=$(ls "$scratch"/libtivorra-imaging1_*.deb)

field() {  # package field
  dpkg-deb -f "$1" "$2"
}
[ "$(field "$clock" Package)" = tivorra ] || fail "the clock's package is named $(field "$clock" Package)"
depends=$(field "$clock" Depends)
for d in libqt6widgets6 libqt6gui6 libjpeg62-turbo libpng16-16 liblcms2-2 libmpg123-0 libpulse0 zlib1g fonts-dejavu-core; do
  [[ "$depends" == *"$d"* ]] || fail "the clock's package does not depend on $d: $depends"
done
# Only what the clock calls: the library's media and download libraries are not among them.
for d in libavformat libavcodec libswscale libavutil libavdevice libcurl; do
  [[ "$depends" != *"$d"* ]] || fail "the clock's package depends on $d, which the clock never loads: $depends"
  [[ "$(field "$lib" Depends)" == *"$d"* ]] || fail "the shared library's package does not depend on $d"
done
dpkg-deb -I "$clock" >/dev/null || fail "dpkg-deb -I"
contents=$(dpkg-deb -c "$clock" | awk '{print $6}')
for f in ./usr/bin/tivorra ./usr/share/applications/tivorra.desktop ./usr/share/icons/hicolor/48x48/apps/tivorra.png \
  ./usr/share/icons/hicolor/256x256/apps/tivorra.png ./usr/share/tivorra/images/digital.jpg \
  ./usr/share/tivorra/alarm/clock1.mp3 ./usr/share/tivorra/language/English.ini ./usr/share/doc/tivorra/copyright \
  ./usr/share/doc/tivorra/changelog.Debian.gz ./usr/share/man/man1/tivorra.1.gz ./usr/share/lintian/overrides/tivorra; do
  grep -qx -- "$f" <<<"$contents" || fail "the clock's package lacks $f"
done
outside=$(grep -v -E '^\./(usr/)?$|^\./usr/(bin|share)/' <<<"$contents" || true)
[ -z "$outside" ] || fail "the clock's package puts files outside /usr/bin and /usr/share: $outside"
if grep -q -E '^\./usr/(include|lib)/' <<<"$contents"; then fail "the clock's package holds library files"; fi

[ "$(field "$dev" Package)" = libtivorra-imaging-dev ] || fail "the library's package is $(field "$dev" Package)"
depends=$(field "$dev" Depends)
for d in qt6-base-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev; do
  [[ "$depends" == *"$d"* ]] || fail "the library's package does not depend on $d: $depends"
done
contents=$(dpkg-deb -c "$dev" | awk '{print $6}')
for f in ./usr/include/tivorra/imaging/io/vavevodio.h ./usr/include/tivorra/platform/rtl/streams.h; do
  grep -qx -- "$f" <<<"$contents" || fail "the library's package lacks $f"
done
for f in /libtivorra_imaging.a /pkgconfig/tivorra-imaging.pc /cmake/TivorraImaging/TivorraImagingConfig.cmake; do
  grep -q -- "$f\$" <<<"$contents" || fail "the library's package lacks $f"
done
if grep -q -E '^\./usr/bin/|/share/tivorra/' <<<"$contents"; then fail "the library's package holds the clock's files"; fi

grep -q -- "/libtivorra-imaging.so\$" <<<"$contents" || fail "the library's package lacks the shared library's link"
[[ "$(field "$dev" Depends)" == *"libtivorra-imaging1 (= "* ]] || fail "the library's package does not depend on the shared one"
contents=$(dpkg-deb -c "$lib" | awk '{print $6}')
grep -q -- "/libtivorra-imaging.so.1\$" <<<"$contents" || fail "the shared library's package lacks libtivorra-imaging.so.1"
[[ "$(field "$lib" Depends)" == *libqt6widgets6* ]] || fail "the shared library's package does not depend on Qt"
# ldconfig runs through a trigger, and programs built against the library depend on its
# package through its shlibs file; no maintainer script is left.
dpkg-deb -e "$lib" "$scratch/lib-control"
grep -qx "activate-noawait ldconfig" "$scratch/lib-control/triggers" || fail "the shared library's package has no ldconfig trigger"
grep -qE "^libtivorra-imaging 1 libtivorra-imaging1 \(>= [0-9.]+(-1)?\)$" "$scratch/lib-control/shlibs" ||
  { cat "$scratch/lib-control/shlibs"; fail "the shared library's package has no shlibs entry"; }
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/lib-control/$script" ] || fail "the shared library's package has a $script"
done
grep -q -- "/share/lintian/overrides/libtivorra-imaging1\$" <<<"$contents" || fail "the shared library's package lacks its lintian overrides"
# Each package its own summary line.
summaries=$(for p in "$clock" "$lib" "$dev"; do field "$p" Description | sed -n 1p; done | sort -u | wc -l)
[ "$summaries" -eq 3 ] || fail "the packages share a summary line"

# lintian: no errors on the clock's package (warnings, such as the missing manual page, pass).
lintian --fail-on error "$clock" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
echo "package test passed"
