#!/bin/sh
# Lists the routines that a driver test program defines although the driver or the platform already
# has them: every strong definition in a test object of win/rwkudfsr whose (demangled) signature is
# also defined in a library of the build. Such a definition hides the real routine from the test, or
# collides with it at link time as soon as the test needs a neighbour of it.
# Usage: scripts/stand-in-inventory.sh [build folder]   (default build/h, after a build)
set -eu
build=${1:-build/h}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name<TAB>library of every routine the libraries define (the test support library aside).
find "$build" -name '*.a' ! -name '*testsupport*' ! -name '*gtest*' ! -name '*gmock*' | while read -r lib; do
  nm -C --defined-only "$lib" 2>/dev/null | awk -v lib="$(basename "$lib")" '$2 == "T" {
      $1 = ""; $2 = ""; sub(/^  /, ""); print $0 "\t" lib }'
done | sort -u >"$tmp/libs"

# name<TAB>test object of every routine the driver's test programs define.
find "$build/win/rwkudfsr" -path '*rwkudfsr_*.dir*' -name '*_test.cpp.o' | while read -r obj; do
  nm -C --defined-only "$obj" | awk -v obj="$(basename "$obj" .cpp.o)" '$2 == "T" {
      $1 = ""; $2 = ""; sub(/^  /, ""); print $0 "\t" obj }'
done | sort -u >"$tmp/tests"

cut -f1 "$tmp/libs" | sort -u >"$tmp/lib_names"
awk -F'\t' 'NR == FNR { have[$1] = 1; next } ($1 in have) { print $2 ": " $1 }' "$tmp/lib_names" "$tmp/tests" | sort
