#!/usr/bin/env bash
# Shows the window manager's demonstration (a frame with a menu bar, a dialog from a template, a
# message box and a popup menu) on a virtual display and photographs it into docs/screenshots/.
# Usage: scripts/ui-screenshot.sh [build dir]   (default build/test; builds ui_demo there)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec bash "$root/scripts/xvfb-shot.sh" "${1:-$root/build/test}" ui_demo ui-user.png 1024x600
