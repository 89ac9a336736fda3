# The scripts' self-tests' common ground, sourced: a scratch folder, small trees written into it,
# and a check of what a command does with one. The sourcing script sets `checker` (the command
# that takes --root) and ends with `exit $((failures > 0))`.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Makes a fresh tree in $scratch/tree from "<path>|<text>" pairs (one file per pair).
tree() {
  rm -rf "$scratch/tree"
  local entry
  for entry in "$@"; do
    mkdir -p "$scratch/tree/$(dirname "${entry%%|*}")"
    printf '%b\n' "${entry#*|}" >>"$scratch/tree/${entry%%|*}"
  done
}

# expect <rc> <text stderr must hold, or ""> <case> [argument...]: runs $checker on the tree.
expect() {
  local rc=0 want=$1 text=$2 case=$3
  shift 3
  $checker --root "$scratch/tree" "$@" >/dev/null 2>"$scratch/err" || rc=$?
  if [[ $rc != "$want" ]] || { [[ -n $text ]] && ! grep -qF -- "$text" "$scratch/err"; }; then
    echo "FAIL: $case: rc $rc (expected $want), stderr:" >&2
    cat "$scratch/err" >&2
    failures=$((failures + 1))
  fi
}
