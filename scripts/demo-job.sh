#!/usr/bin/env bash
# The system's main job on the machine in JOV_ROOT, as a user sees it: the kernel host and the service
# start, a blank cartridge is loaded and formats at mount, a folder of mixed files is copied onto it
# with `cp -a` through the FUSE mount, the cartridge is ejected and loaded again, and every file is
# verified with `md5sum -c` through the mount. The programs come from PATH (scripts/demo.sh).
set -euo pipefail
bin=$(dirname "$(command -v jovhost)")
here=$(cd "$(dirname "$0")" && pwd)
step() { printf '== %s\n' "$*"; }
started=$(date +%s.%N)

mkdir -p "$JOV_ROOT"
step "machine root $JOV_ROOT: the installer's settings and the service's registration"
bash "$here/machine-setup.sh" "$bin" >/dev/null

jovhost stop >/dev/null 2>&1 || true   # a rerun starts with no host
step "a blank KWC300R cartridge 'demo' in the emulated VMT-K12U unit 'unit0'"
jovcart eject unit0 >/dev/null 2>&1 || true
rm -rf "$JOV_ROOT/cartridges/demo" "$JOV_ROOT/fscache"/* "$JOV_ROOT/cache/LocalCacheFile"/*
jovcart create demo KWC300R >/dev/null
jovcart unit unit0 VMT-K12U >/dev/null
jovcart load demo unit0

step "the kernel host starts (driver, minifilter, FUSE bridge) and starts the service"
jovhost start

# The volume's state, from the host's status line of unit0, and the wait for it.
source "$here/unit-wait.sh"
step "the blank cartridge formats at mount; the service starts a writer handler for E:"
wait_for "(read-write)" "a writable mount of the cartridge"
unit_line
mount=$(unit_line | sed -n 's/.* mounted at \(.*\) (read-write)$/\1/p')

step "a folder of mixed files to archive (nested, small and large, non-ASCII names, a symbolic link)"
source="$JOV_ROOT/demo-source"
rm -rf "$source"
mkdir -p "$source"
RANDOM=43
for d in 0 1 2 3 4 5; do
  for s in a b; do
    dir="$source/folder-$d/sub-$s"
    mkdir -p "$dir"
    for f in $(seq 1 22); do
      head -c $(( (RANDOM % 64) * 1024 + RANDOM % 4096 )) /dev/urandom > "$dir/file-$f.dat"
    done
  done
  printf 'notes of folder %s\n' "$d" > "$source/folder-$d/README.txt"
done
mkdir -p "$source/größe" "$source/日本語"
for f in 1 2 3 4 5 6 7 8; do
  head -c $(( RANDOM * 8 )) /dev/urandom > "$source/größe/Übersicht-$f.bin"
  printf 'ファイル %s\n' "$f" > "$source/日本語/メモ-$f.txt"
done
head -c $(( 24 * 1024 * 1024 )) /dev/urandom > "$source/large-1.bin"
head -c $(( 40 * 1024 * 1024 + 12345 )) /dev/urandom > "$source/large-2.bin"
: > "$source/empty.txt"
ln -s folder-0/README.txt "$source/readme-link"
files=$(find "$source" -type f | wc -l)
bytes=$(find "$source" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
(cd "$source" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$JOV_ROOT/demo-source.md5"
echo "$files files, $bytes bytes, $(find "$source" -type d | wc -l) folders, $(find "$source" -type l | wc -l) symbolic link"

step "cp -a of the folder onto the cartridge: $mount/archive"
copy_started=$(date +%s.%N)
if ! cp -a "$source" "$mount/archive" 2> "$JOV_ROOT/demo-cp.err"; then
  # The volume keeps no symbolic links written through the mount: cp reports the link and nothing else.
  if grep -qv "cannot create symbolic link" "$JOV_ROOT/demo-cp.err"; then
    cat "$JOV_ROOT/demo-cp.err" >&2
    exit 1
  fi
  sed 's/^/  (kept out: /; s/$/)/' "$JOV_ROOT/demo-cp.err"
fi
sync
copied=$(date +%s.%N)
echo "copied in $(awk -v a="$copy_started" -v b="$copied" 'BEGIN {printf "%.1f", b - a}') s"

step "eject the cartridge and load it again"
jovcart eject unit0
wait_for "cartridge - " "the eject"
unit_line
jovcart load demo unit0
# The mount stayed through the eject (answering ENODEV); it serves the reloaded volume read-only
# first and read-write once the service's writer handler has its session, without a remount: the
# reads below go on through that change.
wait_for " mounted at " "the mount of the reloaded cartridge"
unit_line
mount=$(unit_line | sed -n 's/.* mounted at \(.*\) (read-[a-z]*)$/\1/p')

step "md5sum -c of every file through the mount"
verify_started=$(date +%s.%N)
verified=$(cd "$mount/archive" && md5sum -c --quiet "$JOV_ROOT/demo-source.md5" >&2 && wc -l < "$JOV_ROOT/demo-source.md5")
verify_done=$(date +%s.%N)
echo "$verified of $files files verified in $(awk -v a="$verify_started" -v b="$verify_done" 'BEGIN {printf "%.1f", b - a}') s"

step "the volume: df, its label and disc usage"
df -h "$mount"
jovfile vol 'E:\'
du -sh "$mount/archive"

step "the kernel host and the service stop"
jovhost stop

ended=$(date +%s.%N)
job=$(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.0f", b - a}')
# scripts/demo.sh says how long its build took; the job alone when run without it.
built=${DEMO_BUILD_SECONDS:+"; the build before it took $DEMO_BUILD_SECONDS s"}
printf '== summary: %s files, %s bytes archived onto cartridge demo, reloaded, %s verified; the job took %s s%s\n' \
  "$files" "$bytes" "$verified" "$job" "$built"
