#!/usr/bin/env bash
# Shows the Divar's dialogs on a virtual display and photographs each into docs/screenshots/.
# Usage: scripts/divar-screenshot.sh [build dir]   (default build/test; builds the demonstration programs there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/test}"
bash "$root/scripts/xvfb-shot.sh" "$build" divar_wait_dialog_demo divar-wait-dialog.png 480x240
for dialog in hosts settings; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_dialogs_demo "divar-ftp-$dialog.png" 640x400 "$dialog"
done
