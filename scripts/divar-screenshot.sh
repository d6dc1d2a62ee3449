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
for dialog in wait about format delete exclusive; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_shell_dialogs_demo "divar-shell-$dialog.png" 800x300 "$dialog"
done
bash "$root/scripts/xvfb-shot.sh" "$build" divar_small_widgets_demo divar-small-widgets.png 520x240
bash "$root/scripts/xvfb-shot.sh" "$build" divar_open_with_dialog_demo divar-open-with.png 480x420
bash "$root/scripts/xvfb-shot.sh" "$build" divar_tree_demo divar-cartridge-tree.png 400x460
bash "$root/scripts/xvfb-shot.sh" "$build" divar_local_tree_demo divar-local-tree.png 400x460
bash "$root/scripts/xvfb-shot.sh" "$build" divar_file_list_view_demo divar-file-list-view.png 1200x320
bash "$root/scripts/xvfb-shot.sh" "$build" divar_file_list_view_demo divar-file-list-search.png 1200x320 search
bash "$root/scripts/xvfb-shot.sh" "$build" divar_file_list_view_demo divar-file-list-drop.png 1200x320 drop
for dialog in checking confirm warning spanning; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_registration_demo "divar-registration-$dialog.png" 600x800 "$dialog"
done
for shot in format format-elapse finalize success critical warning cartridge; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_drive_operations_demo "divar-drive-$shot.png" 640x400 "$shot"
done
bash "$root/scripts/xvfb-shot.sh" "$build" divar_drive_operations_demo divar-trees-menu.png 800x520 trees
for table in groups jobs; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_job_table_view_demo "divar-job-table-$table.png" 2120x300 "$table"
done
for shot in tab:1200x400 details:520x400 confirm:720x220 progress:640x300 settings:1064x820; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_log_tab_demo "divar-log-${shot%%:*}.png" "${shot#*:}" "${shot%%:*}"
done
for pane in groups jobs reregist inactive; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_job_list_tab_demo "divar-job-list-tab-$pane.png" 2120x420 "$pane"
done
bash "$root/scripts/xvfb-shot.sh" "$build" divar_deletion_dialog_demo divar-deletion-dialog.png 900x600
for shot in pane eject busy; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_explorer_pane_demo "divar-explorer-$shot.png" 1024x600 "$shot"
done
for shot in main joblist log quit; do
  bash "$root/scripts/xvfb-shot.sh" "$build" divar_main_window_demo "divar-main-window-$shot.png" 1320x840 "$shot"
done

# The Divar program itself on a fresh machine: its first window once the start line is logged.
nice cmake --build "$build" -j 3 --target divar
work="$(mktemp -d)"
. "$root/scripts/xvfb-start.sh"
xvfb_start 1024x680x24
trap 'kill "${filer:-}" "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/machine" "$work/c"
DISPLAY="$display" QT_QPA_PLATFORM=xcb JOV_ROOT="$work/machine" JOV_DRIVE_C="$work/c" LOCALAPPDATA='C:\appdata' \
  "$build/bin/JOVFiler" &
filer=$!
log="$work/c/ProgramData/Zarv Corporation/Velarion Software/Log"
for _ in $(seq 200); do grep -qs "Velarion Divar started" "$log"/JOVF_*.log && break; sleep 0.1; done
grep -qs "Velarion Divar started" "$log"/JOVF_*.log || { echo "JOVFiler did not come up" >&2; exit 1; }
sleep 1
DISPLAY="$display" import -window root "$root/docs/screenshots/divar-main-window.png"
echo "wrote $root/docs/screenshots/divar-main-window.png"

# The job list of a JOVFiler killed in the middle of a group and started again, on a live machine.
bash "$root/scripts/divar-interrupted-screenshot.sh" "$build"
