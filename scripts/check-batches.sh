#!/usr/bin/env bash
# A release tree (scripts/demo.sh's configuration) compiles the benchmarks' sources in batches, one a
# program, as every build without CMAKE_UNITY_BUILD does: each of its batches must be one the test build
# compiles, with the same sources and the same code around each (cmake/JovUnity.cmake), so that the test
# build's compile of it shows it builds in the release tree too.
# Configures a release tree in <test build>/release-batches (it builds nothing there) and compares its
# batch files with the test build's. Prints each batch that differs or that the test build lacks; exits
# non-zero when there is one. Run it after the test build (which configures itself again when a CMake
# file changed).
#   scripts/check-batches.sh <test build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
test_build=$(cd "$1" && pwd)
release="$test_build/release-batches"
cmake -S "$top" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

# A batch file with its sources named from the top of the checkout and its generated sources from their
# build folder (<build>/...): CMake includes them by absolute path, scripts/configure-test.sh relative to
# the batch file.
normalized() {
  local build=$1 file=$2 up
  up=$(realpath --relative-to="$(dirname "$file")" "$top")
  sed -e "s|^#include \"$build/|#include \"<build>/|" -e "s|^#include \"$top/|#include \"|" \
      -e "s|^#include \"$up/$(realpath --relative-to="$top" "$build")/|#include \"<build>/|" \
      -e "s|^#include \"$up/|#include \"|" "$file"
}

status=0
count=0
while read -r batch; do
  count=$((count + 1))
  if [ ! -f "$test_build/$batch" ]; then
    echo "check-batches: $batch is not a batch of the test build"
    status=1
  elif ! diff -u --label "test build: $batch" --label "release: $batch" \
         <(normalized "$test_build" "$test_build/$batch") <(normalized "$release" "$release/$batch"); then
    echo "check-batches: $batch differs from the test build's (above)"
    status=1
  fi
done < <(cd "$release" && find . -path '*/Unity/unity_*.cxx' -printf '%P\n' | sort)

[ "$status" -eq 0 ] && echo "check-batches: the release tree's $count batches are the test build's"
exit "$status"
