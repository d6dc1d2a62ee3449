#!/usr/bin/env bash
# Builds the release programs of the demo and runs the system's main job on the machine in var/
# (or in JOV_ROOT when it is set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the programs scripts/demo-job.sh runs (the tests are scripts/test.sh's business).
build_started=$(date +%s)
cmake --build "$build" -j "$(nproc)" --target jovreg jovcart jovhost jovfile JOVService JOVWriterHandler
build_seconds=$(( $(date +%s) - build_started ))
printf '== build: %s s (set-up and release build of the programs)\n' "$build_seconds"
export JOV_ROOT=${JOV_ROOT:-$top/var}
export PATH="$build/bin:$PATH"
DEMO_BUILD_SECONDS=$build_seconds bash "$top/scripts/demo-job.sh"
