#!/usr/bin/env bash
# scripts/deps against a stand-in apt on PATH (nothing is installed): one package reads as
# missing; apt-get finds its lock held by another apt twice, then gets it. The script waits and
# retries, installs the missing package, and ends well; a failure that is no lock ends it with
# apt-get's status at once.
#   deps_test.sh <source folder>
set -euo pipefail
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
bin=$scratch/bin
mkdir -p "$bin"
# Every package is there but xdotool.
cat >"$bin/dpkg-query" <<'SH'
#!/bin/sh
status=0
for p; do
  case $p in -*) continue ;; xdotool) status=1 ;; *) echo "$p install ok installed" ;; esac
done
exit $status
SH
# apt-get: the lock is taken for the first $LOCKED_CALLS calls; MODE=broken fails otherwise.
cat >"$bin/apt-get" <<'SH'
#!/bin/sh
n=$(($(cat "$STATE/calls" 2>/dev/null || echo 0) + 1))
echo $n >"$STATE/calls"
echo "$*" >>"$STATE/log"
if [ "$n" -le "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
[ "$MODE" = broken ] && { echo "E: Unable to locate package xdotool" >&2; exit 100; }
case "$*" in *install*) echo "Unpacking xdotool ..." ;; esac
exit 0
SH
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
printf '#!/bin/sh\necho "$*" >>"$STATE/slept"\n' >"$bin/sleep"
chmod +x "$bin"/*

run() {  # locked-calls mode [set]
  rm -f "$scratch"/state/*
  mkdir -p "$scratch/state"
  set +e
  PATH=$bin:$PATH STATE=$scratch/state LOCKED_CALLS=$1 MODE=$2 bash "$src/scripts/deps" ${3:-} >"$scratch/out" 2>&1
  status=$?
  set -e
}

run 2 ok
[ "$status" -eq 0 ] || { cat "$scratch/out"; fail "deps ended with $status while the lock was held for a while"; }
grep -q -- "install -y .*xdotool" "$scratch/state/log" || { cat "$scratch/state/log"; fail "xdotool was not installed"; }
# What is installed and why is said first, and apt's own lines pass through.
grep -q "installing 1 Debian packages that the clock, the tests" "$scratch/out" || { cat "$scratch/out"; fail "deps did not say what it installs"; }
grep -q "^Unpacking xdotool" "$scratch/out" || { cat "$scratch/out"; fail "apt's output was not passed through"; }
[ "$(grep -c '^-o DPkg::Lock::Timeout=900 update' "$scratch/state/log")" -eq 3 ] ||
  { cat "$scratch/state/log"; fail "the update was not run again until the lock was free"; }
[ "$(wc -l <"$scratch/state/slept")" -eq 2 ] || fail "deps did not wait between the tries"

run 0 broken
[ "$status" -eq 100 ] || fail "a failure that is no lock ended with $status, not apt-get's 100"
grep -q "Unable to locate package" "$scratch/out" || fail "apt-get's message was not shown"
[ ! -e "$scratch/state/slept" ] || fail "deps waited on a failure that is no lock"
# The clock's set alone asks for none of the tests' tools.
run 0 ok clock
[ "$status" -eq 0 ] || { cat "$scratch/out"; fail "deps clock ended with $status"; }
[ ! -e "$scratch/state/log" ] || { cat "$scratch/state/log"; fail "deps clock installed a tool of the tests"; }
echo "deps test passed"
