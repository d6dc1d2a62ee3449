#!/usr/bin/env bash
# Shows the Divar's wait dialog on a virtual display and photographs it into docs/screenshots/.
# Usage: scripts/divar-screenshot.sh [build dir]   (default build/test; builds divar_wait_dialog_demo there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec bash "$root/scripts/xvfb-shot.sh" "${1:-$root/build/test}" divar_wait_dialog_demo divar-wait-dialog.png 480x240
