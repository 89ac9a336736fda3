#!/bin/sh
# Compiler launcher of the header check (cmake/header_check.cmake): the compile command it is
# given runs for its diagnostics only (-fsyntax-only: no code is generated), and an empty object
# stands where the build expects one. The compiler's failure is the check's failure.
out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
"$@" -fsyntax-only || exit
: >"$out"
