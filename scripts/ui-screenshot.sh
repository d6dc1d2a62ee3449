#!/usr/bin/env bash
# Shows the window manager's demonstration (a frame with a menu bar, a dialog from a template, a
# message box and a popup menu) on a virtual display and photographs it into docs/screenshots/.
# Usage: scripts/ui-screenshot.sh [build dir] [program] [picture] [program argument...]
#   (default build/test, ui_demo and ui-user.png; mfc_demo shows the framework's demonstration,
#   mfc_frame_demo its frames: argument "frame", or "open", "save", "folder" for a common dialog,
#   optionally followed by the dialog's folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec bash "$root/scripts/xvfb-shot.sh" "${1:-$root/build/test}" "${2:-ui_demo}" "${3:-ui-user.png}" 1024x600 "${@:4}"
