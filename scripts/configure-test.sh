#!/usr/bin/env bash
# Configures the test build (default build/test): clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz harnesses built beside the tests from the same libraries.
# Each target's sources are compiled in batches of eight (a unity build; cmake/JovUnity.cmake lists the
# sources compiled on their own).
#   scripts/configure-test.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
# A build folder configured for another compiler cannot switch: start it afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_SANITIZE=ON -DJOV_FUZZ_HARNESSES=ON -DJOV_BENCHMARKS=OFF
         -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
# A folder configured with these options already is left as it is: the build configures itself again
# when a CMakeLists.txt changes.
stamp="$build/configure-test.options"
if [ -f "$build/build.ninja" ] && [ "$(cat "$stamp" 2>/dev/null)" = "${options[*]}" ]; then
  exit 0
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" "${options[@]}" >/dev/null
# CMake's batch files include their sources by absolute path, so a batch of another clone would miss the
# compiler cache's direct mode and be preprocessed at every build: they name them relative to the batch
# file instead (a later configure by the build itself writes them back, which costs only that).
find "$build" -path '*/Unity/unity_*.cxx' -printf '%h\n' | sort -u | while read -r dir; do
  relative=$(realpath --relative-to="$dir" "$top")
  sed -i "s|^#include \"$top/|#include \"$relative/|" "$dir"/unity_*.cxx
done
echo "${options[*]}" >"$stamp"
