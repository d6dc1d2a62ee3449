#!/usr/bin/env bash
# Builds the release programs and runs the system's main job on the machine in var/
# (or in JOV_ROOT when it is set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
export JOV_ROOT=${JOV_ROOT:-$top/var}
export PATH="$build/bin:$PATH"
bash "$top/scripts/demo-job.sh"
