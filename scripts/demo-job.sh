#!/usr/bin/env bash
# The main job on the machine in JOV_ROOT, with the programs built so far on PATH.
set -euo pipefail
echo "machine root: $JOV_ROOT"
mkdir -p "$JOV_ROOT"
echo "nothing to run yet: the system's programs are still being built"
