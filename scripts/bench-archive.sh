#!/usr/bin/env bash
# Speed of the archive road on a live machine (kernel host, service, writer handler, FUSE mount), each
# figure against a baseline measured in the same run on the same disk: the folder of the machine root,
# which also holds the cartridge images.
#   scripts/bench-archive.sh [<folder of Release programs>]
# Without a folder it builds the Release programs in build/bench-release. The machine root is
# $BENCH_ROOT (default /tmp/jov-bench-<pid>); it is deleted at the end unless BENCH_KEEP=1.
#   a. 1 GiB written with `dd bs=1M` through the mount, without verify-on-write against
#      `dd oflag=direct` and against the same dd through a bare FUSE mount that fsyncs the file at its
#      close (fuse_floor), and with it against `dd oflag=direct` followed by `dd iflag=direct`;
#   b. 10,000 files of 4-64 KiB copied with `cp -a` onto the mount against `tar` of the same files and
#      against the same files written locally with one fsync each and copied through the bare FUSE
#      mount, and the rate of the last 1,000 files against the first 1,000 (the copy runs folder by
#      folder); and one program writing 500 files of 16 KiB with an fsync before each close, onto the
#      cartridge against the same through the bare FUSE mount;
#   c. `md5sum` of the 1 GiB file through the mount (after an eject and a load) against the local copy,
#      and a first `cat` of it (after another eject and load) against `dd iflag=direct` of as many
#      bytes of the cartridge's largest disc image, its pages dropped first (run without part a, part c
#      writes the file itself first, verify-on-write off);
#   d. 4 writers copying into different folders at once, then 2 into the same folder (each figure to
#      the cartridge: the spool empty);
#   e. the close's flush as the volume grows: the volume filled to each size of BENCH_GROWTH_SIZES
#      (default "1000 10000 30000" files) with files of 512 bytes whose closes postpone their flush, then,
#      with the flush setting on, the small files (BENCH_SMALL_FILES of them; 1,000 or more take in
#      several of the full metadata rewrites that come every few hundred closes) copied with `cp -a`: the
#      disc's sectors and the time per close at that size (run it with BENCH_ONLY=e; it does not run by
#      default). With BENCH_PROFILE=<folder>, `perf record` of the kernel host during each size's copy,
#      into <folder>/close-<files>.perf.
# BENCH_MEDIUM=<medium> sets the cartridge kind (KWC300R, write-once, by default; KWC300RE is rewritable);
# BENCH_VOLUME_TYPE=1 formats volumes without parity ("DefaultVolType" 1: up to 240,000 files and folders
# on a 25 GB disc against 60,000 with parity).
# BENCH_FLUSH_AT_CLOSE=0 turns off "Synchronize management data to media immediately after completion
# of writing files" (the Utility's Setting tab; "DfltFsFlshPlcy" 0) for the cartridges it loads.
# BENCH_FLUSH_FILES=<n> sets "flush_files" in the unit's unit.conf: the mount's closes wait in runs of
# n files for one flush of the volume's metadata.
# BENCH_HOLD=<seconds> has another program hold a file open on the mount as part b's copy begins.
# BENCH_ONLY=<letters> runs only those parts (BENCH_ONLY=b: the small files); BENCH_SMALL_FILES=<n>
# scales the small-file data down (folders of 100 files). With JOV_HOST_TRACE=<file> the kernel host
# traces every request into that file and part b prints what one small file costs the writer handler
# in requests, by kind.
# Every figure written through the mount ends when the writer handler has confirmed the bytes (a
# close waits for that) and the spool of the machine root has handed every file it took to the writer
# (the host's status says how many it took and handed over); every local baseline includes its own
# confirmation. Part b prints per file what the kernel host and the writer handler spent: processor
# time (/proc/<pid>/stat, exited threads included), voluntary and involuntary context switches summed
# over their threads (/proc/<pid>/task/*/status), and with JOV_HOST_TRACE the thread hand-offs by kind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
if [[ $# -ge 1 ]]; then
  bin=$(cd "$1" && pwd)
else
  cmake -S "$repo" -B "$repo/build/bench-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJOV_SANITIZE=OFF >/dev/null
  cmake --build "$repo/build/bench-release" -j4 --target jovreg jovcart jovhost jovfile JOVService JOVWriterHandler fuse_floor >/dev/null
  bin="$repo/build/bench-release/bin"
fi
export PATH="$bin:$PATH"
export JOV_ROOT=${BENCH_ROOT:-/tmp/jov-bench-$$}
mkdir -p "$JOV_ROOT"
JOV_ROOT=$(cd "$JOV_ROOT" && pwd)
work="$JOV_ROOT/bench"
mkdir -p "$work"

cleanup() {
  fusermount3 -u "$work/floor-mount" >/dev/null 2>&1 || true
  jovhost stop >/dev/null 2>&1 || true
  if [[ ${BENCH_KEEP:-0} != 1 ]]; then rm -rf "$JOV_ROOT"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
mibs() { awk -v n="$1" -v s="$2" 'BEGIN {printf "%.1f", n / 1048576 / s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# figure <what> <bytes> <seconds>
figure() { printf '  %-58s %8.2f s %9s MiB/s\n' "$1" "$3" "$(mibs "$2" "$3")"; }
# A bare FUSE mount of a local folder at $work/floor-mount that fsyncs each written file when it is
# released (machine/bench/fuse_floor.cpp): the floor of any mount that confirms each file at its close.
# floor_start fails when the programs have no fuse_floor.
floor_start() {
  [[ -x $bin/fuse_floor ]] || return 1
  mkdir -p "$work/floor-folder" "$work/floor-mount"
  "$bin/fuse_floor" "$work/floor-folder" "$work/floor-mount" &
  floor_pid=$!
  for _ in $(seq 100); do mountpoint -q "$work/floor-mount" && return 0; sleep 0.1; done
  echo "bench: the bare FUSE mount did not come up" >&2
  exit 1
}
floor_stop() {
  fusermount3 -u "$work/floor-mount"
  wait "$floor_pid" || true
  rm -rf "$work/floor-folder" "$work/floor-mount"
}
# verdict <what> <ratio> <aim> : prints the ratio and whether it meets the aim (ratio >= aim).
verdict() {
  local met
  met=$(awk -v r="$2" -v a="$3" 'BEGIN {print (r >= a) ? "met" : "MISSED"}')
  printf '  %-58s ratio %s (aim >= %s: %s)\n' "$1" "$2" "$3" "$met"
}
# drop_cache <file>...: the files' pages leave the page cache, so the next read comes from the disk.
drop_cache() { for f in "$@"; do dd if="$f" iflag=nocache count=0 status=none; done; }

source "$here/unit-wait.sh"
mount_point() { unit_line | sed -n 's/.* mounted at \(.*\) (read-[a-z]*)$/\1/p'; }
cartridge=""
# fresh_cartridge <name> <verify 0|1>: ejects the loaded cartridge (and deletes it), then loads a blank one
# that formats at mount with the verify-on-write setting given; prints nothing, sets $mnt.
fresh_cartridge() {
  if [[ -n $cartridge ]]; then
    jovcart eject unit0 >/dev/null
    wait_for "cartridge - " "the eject of $cartridge" 5
    rm -rf "$JOV_ROOT/cartridges/$cartridge"
  fi
  local settings='HKLM\SOFTWARE\Zarv Corporation\Velarion Software\Settings'
  jovreg set "$settings" VerifyOnWrite dword "$2" >/dev/null
  jovreg set "$settings" DefaultVolType dword "${BENCH_VOLUME_TYPE:-0}" >/dev/null
  jovreg set "$settings" DfltFsFlshPlcy dword "${BENCH_FLUSH_AT_CLOSE:-1}" >/dev/null
  cartridge=$1
  jovcart create "$cartridge" "${BENCH_MEDIUM:-KWC300R}" >/dev/null
  jovcart load "$cartridge" unit0 >/dev/null
  wait_for "(read-write)" "a writable mount of cartridge $cartridge" 5
  mnt=$(mount_point)
}
# spool_counts: the files the host's spools took in since its start and those they handed over to the
# writer (its status line "spool ..."; none before the first). A host without that line: the highest
# record number seen in the spool's folder so far (a file is numbered when it is taken in; at least
# that many were taken), less the files its status says wait.
spool_counts() {
  local status top waiting
  status=$(jovhost status)
  if grep -q '^spool ' <<<"$status"; then
    awk '/^spool / {print $2, $(NF - 5)}' <<<"$status"
    return
  fi
  top=$(cat "$work/spool-top" 2>/dev/null || echo 0)
  for rec in "$JOV_ROOT"/spool/*/*.rec; do
    [[ -e $rec ]] || continue
    rec=${rec##*/}; rec=${rec%.rec}
    if [[ $rec =~ ^[0-9]+$ ]] && ((rec > top)); then top=$rec; fi
  done
  echo "$top" > "$work/spool-top"
  waiting=$(grep '^unit unit0 ' <<<"$status" | sed -n 's/.*, \([0-9]*\) files\{0,1\} ([^)]*) in the spool.*/\1/p')
  echo "$top" "$((top - ${waiting:-0}))"
}
# wait_for_cartridge: until the spool is empty (every file it took handed over and confirmed by the
# writer's close), 30 minutes at most.
wait_for_cartridge() {
  for _ in $(seq 1 9000); do
    if ! unit_line | grep -q "in the spool"; then return 0; fi
    sleep 0.2
  done
  echo "bench-archive: the spool did not empty within 30 minutes" >&2
  exit 1
}
# The processes whose cost part b counts: the kernel host and the writer handler of this machine root.
host_pid() { cat "$(find "$JOV_ROOT" -name kernel-host.pid -print -quit)"; }
handler_pid() {
  local p
  for p in $(pgrep -x -d ' ' JOVWriterHandle || true); do
    if { tr '\0' '\n' < "/proc/$p/environ"; } 2>/dev/null | grep -qx "JOV_ROOT=$JOV_ROOT"; then echo "$p"; return; fi
  done
  echo 0
}
# proc_cost <pid>: processor ms (user + system of every thread, exited ones included), voluntary and
# involuntary context switches summed over the live threads.
proc_cost() {
  local ticks
  ticks=$(getconf CLK_TCK)
  [[ $1 != 0 && -r /proc/$1/stat ]] || { echo "0 0 0"; return; }
  { sed 's/^.*) //' "/proc/$1/stat"; cat /proc/"$1"/task/*/status 2>/dev/null; } | awk -v hz="$ticks" '
    NR == 1 {cpu = ($12 + $13) * 1000 / hz}
    /^voluntary_ctxt_switches/ {v += $2} /^nonvoluntary_ctxt_switches/ {n += $2}
    END {printf "%.0f %d %d\n", cpu, v, n}'
}
# reload: eject and load the same cartridge, so what is read next comes from its discs; sets $mnt.
reload() {
  jovcart eject unit0 >/dev/null
  wait_for "cartridge - " "the eject of $cartridge" 5
  drop_cache "$JOV_ROOT/cartridges/$cartridge"/* 2>/dev/null || true
  jovcart load "$cartridge" unit0 >/dev/null
  wait_for " mounted at " "the mount of cartridge $cartridge" 5
  mnt=$(mount_point)
}

# disc_use: the sectors recorded on the loaded cartridge's discs and the overwrites left on its
# write-once discs (summed), replayed from each disc's state file and journal.
disc_use() {
  python3 - "$JOV_ROOT/cartridges/$cartridge" <<'PY'
import glob, os, sys
sectors = overwrites = 0
for state in sorted(glob.glob(os.path.join(sys.argv[1], "disc-*.state"))):
    recorded, pow_left = [], None
    lines = open(state).read().splitlines()
    journal = state[:-len(".state")] + ".journal"
    if os.path.exists(journal):
        lines += open(journal).read().splitlines()
    for line in lines:
        f = line.split()
        if len(f) == 3 and f[0] in ("recorded", "-recorded"):
            recorded.append((f[0] == "recorded", int(f[1]), int(f[2])))
        elif len(f) == 4 and f[0] == "pow":
            pow_left = int(f[3])
    spans = []
    for add, a, b in recorded:
        if add:
            spans.append((a, b))
        else:
            spans = [(x, y) for x, y in spans if y <= a or x >= b] + \
                    [(x, a) for x, y in spans if x < a < y] + [(b, y) for x, y in spans if x < b < y]
    end = 0
    for a, b in sorted(spans):
        if b > end:
            sectors += b - max(a, end)
            end = b
    overwrites += pow_left or 0
print(sectors, overwrites)
PY
}
echo "== machine root $JOV_ROOT (programs from $bin)"
bash "$here/machine-setup.sh" "$bin" >/dev/null
jovhost stop >/dev/null 2>&1 || true
jovcart unit unit0 VMT-K12U >/dev/null
if [[ -n ${BENCH_FLUSH_FILES:-} ]]; then echo "flush_files=$BENCH_FLUSH_FILES" >> "$JOV_ROOT/units/unit0/unit.conf"; fi
jovhost start >/dev/null
df -h "$JOV_ROOT" | tail -1 | awk '{print "  disk " $1 ", " $4 " free"}'

# The data: one 1 GiB file, and 10,000 files of 4-64 KiB in 100 folders (their pages stay cached:
# the source is read alike by the road and by the baseline).
only=${BENCH_ONLY:-abcd}
part() { [[ $only == *"$1"* ]]; }
small_count=${BENCH_SMALL_FILES:-10000}
big="$work/source-1g.bin"
if part a || part c || part d; then head -c $((1024 * 1048576)) /dev/urandom > "$big"; fi
bigsize=$(stat -c %s "$big" 2>/dev/null || echo 0)
small="$work/small"
perl -e '
  my ($dir, $count) = @ARGV; srand(41);
  open(my $r, "<", "/dev/urandom") or die; binmode $r; read($r, my $pool, 4 << 20) == 4 << 20 or die;
  for my $d (0 .. int(($count + 99) / 100) - 1) {
    mkdir "$dir/d$d";
    for my $f (0 .. ($count - 100 * $d >= 100 ? 99 : $count - 100 * $d - 1)) {
      my $size = 4096 + int(rand(60 * 1024 + 1));
      open(my $o, ">", "$dir/d$d/f$f.dat") or die; binmode $o;
      print $o substr($pool, int(rand(length($pool) - $size)), $size); close $o;
    }
  }' "$(mkdir -p "$small" && echo "$small")" "$small_count"
smallbytes=$(find "$small" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
smallfiles=$(find "$small" -type f | wc -l)
echo "  data: $((bigsize >> 20)) MiB file, $smallfiles files of 4-64 KiB ($smallbytes bytes)"

if part a; then
echo "== a. 1 GiB with dd bs=1M"
local_copy="$work/local-1g.bin"
t0=$(now); dd if="$big" of="$local_copy" bs=1M oflag=direct status=none; t1=$(now)
direct_write=$(elapsed "$t0" "$t1")
figure "local dd oflag=direct bs=1M" "$bigsize" "$direct_write"
t0=$(now); dd if="$local_copy" of=/dev/null bs=1M iflag=direct status=none; t1=$(now)
direct_read=$(elapsed "$t0" "$t1")
figure "local dd iflag=direct bs=1M (read back)" "$bigsize" "$direct_read"
direct_both=$(awk -v a="$direct_write" -v b="$direct_read" 'BEGIN {printf "%.2f", a + b}')
# The same dd through the bare FUSE mount (the file fsynced when dd closes it).
floor_write=
if floor_start; then
  t0=$(now); dd if="$big" of="$work/floor-mount/big.bin" bs=1M status=none; t1=$(now)
  floor_write=$(elapsed "$t0" "$t1")
  floor_stop
  figure "bare FUSE mount dd bs=1M (fsync at close)" "$bigsize" "$floor_write"
fi

fresh_cartridge bench-a0 0
t0=$(now); dd if="$big" of="$mnt/big.bin" bs=1M status=none; t1=$(now)
road_plain=$(elapsed "$t0" "$t1")
figure "mount, verify-on-write off (confirmed at close)" "$bigsize" "$road_plain"
verdict "verify off: mount against dd oflag=direct" "$(ratio "$direct_write" "$road_plain")" 0.85
if [[ -n $floor_write ]]; then
  printf '  %-58s ratio %s; the bare mount against dd oflag=direct: %s\n' "verify off: mount against the bare FUSE mount" \
    "$(ratio "$floor_write" "$road_plain")" "$(ratio "$direct_write" "$floor_write")"
fi

fresh_cartridge bench-a1 1
t0=$(now); dd if="$big" of="$mnt/big.bin" bs=1M status=none; t1=$(now)
road_verify=$(elapsed "$t0" "$t1")
figure "mount, verify-on-write on (confirmed at close)" "$bigsize" "$road_verify"
verdict "verify on: mount against oflag=direct + iflag=direct" "$(ratio "$direct_both" "$road_verify")" 0.85

fi

# The read-back reads the file part a wrote; run alone, part c writes it first (verify-on-write off).
if part c; then
echo "== c. read-back: md5sum of the 1 GiB file"
if ! part a; then
  local_copy="$work/local-1g.bin"
  dd if="$big" of="$local_copy" bs=1M oflag=direct status=none
  fresh_cartridge bench-c 0
  dd if="$big" of="$mnt/big.bin" bs=1M status=none
fi
reload
# The kernel may keep the mount's pages of the file across the eject and load (the mount stays).
drop_cache "$local_copy" "$mnt/big.bin"
t0=$(now); md5_road=$(md5sum < "$mnt/big.bin"); t1=$(now)
read_road=$(elapsed "$t0" "$t1")
drop_cache "$local_copy"
t0=$(now); md5_local=$(md5sum < "$local_copy"); t1=$(now)
read_local=$(elapsed "$t0" "$t1")
figure "local md5sum (from the disk)" "$bigsize" "$read_local"
figure "mount md5sum (after eject and load)" "$bigsize" "$read_road"
if [[ $md5_road != "$md5_local" ]]; then echo "bench: the file read through the mount differs" >&2; exit 1; fi
verdict "read-back: mount against local" "$(ratio "$read_local" "$read_road")" 0.9
# The first cat after a load against the same amount read with O_DIRECT from the largest disc image.
reload
drop_cache "$mnt/big.bin"
t0=$(now); cat "$mnt/big.bin" > /dev/null; t1=$(now)
cat_road=$(elapsed "$t0" "$t1")
image=$(find "$JOV_ROOT/cartridges/$cartridge" -type f -printf '%s %p\n' | sort -rn | head -1 | cut -d' ' -f2-)
drop_cache "$image"
t0=$(now); dd if="$image" of=/dev/null bs=1M count=$((bigsize >> 20)) iflag=direct status=none; t1=$(now)
image_read=$(elapsed "$t0" "$t1")
image_bytes=$(( $(stat -c %s "$image") < bigsize ? $(stat -c %s "$image") : bigsize ))
figure "disc image dd iflag=direct bs=1M" "$image_bytes" "$image_read"
figure "mount cat (after eject and load)" "$bigsize" "$cat_road"
verdict "first cat: mount against dd iflag=direct of the image" \
  "$(awk -v i="$image_read" -v ib="$image_bytes" -v b="$bigsize" -v c="$cat_road" 'BEGIN {printf "%.2f", (i * b / ib) / c}')" 0.8
rm -f "$local_copy"
fi

if part b; then
echo "== b. $smallfiles files of 4-64 KiB (flush at close ${BENCH_FLUSH_AT_CLOSE:-1})"
t0=$(now); tar -cf "$work/small.tar" -C "$small" . && sync "$work/small.tar"; t1=$(now)
tar_time=$(elapsed "$t0" "$t1")
figure "local tar -cf (and sync)" "$smallbytes" "$tar_time"
rm -f "$work/small.tar"
# The same files written locally one by one, each with its fsync: what confirming every file on its
# own costs on this disk (the mount confirms each file on the disc when its close returns).
t0=$(now)
perl -MIO::Handle -e '
  my ($from, $to) = @ARGV;
  mkdir $to or die "$to: $!";
  opendir(my $top, $from) or die;
  for my $d (sort grep { !/^\./ } readdir $top) {
    mkdir "$to/$d" or die;
    opendir(my $dir, "$from/$d") or die;
    for my $f (sort grep { !/^\./ } readdir $dir) {
      open(my $in, "<:raw", "$from/$d/$f") or die; local $/; my $bytes = <$in>; close $in;
      open(my $out, ">:raw", "$to/$d/$f") or die;
      print $out $bytes or die; $out->flush or die; $out->sync or die "$to/$d/$f: $!"; close $out or die;
    }
  }' "$small" "$work/fsynced"
t1=$(now)
fsync_time=$(elapsed "$t0" "$t1")
figure "local writes, one fsync per file" "$smallbytes" "$fsync_time"
rm -rf "$work/fsynced"
# The same cp -a through the bare FUSE mount.
floor_time=
if floor_start; then
  t0=$(now)
  cp -a "$small" "$work/floor-mount/small" && sync "$work/floor-mount/small"
  t1=$(now)
  floor_time=$(elapsed "$t0" "$t1")
  floor_stop
  figure "bare FUSE mount cp -a (and sync), one fsync per file" "$smallbytes" "$floor_time"
fi
fresh_cartridge bench-b 1
# cp -a folder by folder (the same calls as one cp -a of the tree), the time after each folder.
folders=$(find "$small" -mindepth 1 -maxdepth 1 -type d | wc -l)
traced() { if [[ -n ${JOV_HOST_TRACE:-} && -f $JOV_HOST_TRACE ]]; then wc -l < "$JOV_HOST_TRACE"; else echo 0; fi; }
traced_before=$(traced)
read -r sectors_before overwrites_before <<<"$(disc_use)"
read -r spool_taken0 spool_handed0 <<<"$(spool_counts)"
hpid=$(host_pid); wpid=$(handler_pid)
read -r host_cpu0 host_vol0 host_invol0 <<<"$(proc_cost "$hpid")"
read -r wh_cpu0 wh_vol0 wh_invol0 <<<"$(proc_cost "$wpid")"
# After each folder: the time and the files still waiting in the spool (copied, not yet on the cartridge).
t0=$(now); marks=("$t0"); waiting=(0)
mkdir "$mnt/small"
# BENCH_HOLD=<seconds>: another program keeps a file of its own open for writing that long as the copy
# begins, so the copy's first files go to the spool (what the spool is for) and the rest meet its hand-over.
if [[ ${BENCH_HOLD:-0} != 0 ]]; then
  python3 -c 'import sys, time
f = open(sys.argv[1], "wb"); f.write(b"h" * 4096); f.flush(); time.sleep(float(sys.argv[2])); f.close()' \
    "$mnt/held.bin" "$BENCH_HOLD" &
  holder=$!
  for _ in $(seq 50); do [[ -e $mnt/held.bin ]] && break; sleep 0.1; done
fi
for d in $(seq 0 $((folders - 1))); do
  cp -a "$small/d$d" "$mnt/small/"
  marks+=("$(now)")
  read -r taken handed <<<"$(spool_counts)"
  waiting+=($((taken - handed - spool_taken0 + spool_handed0)))
done
# `sync` of the folder: the flush of the closes still owed one, a run's with BENCH_FLUSH_FILES (a bare
# `sync` does not reach the mount).
touch -r "$small" "$mnt/small" && sync "$mnt/small"; t_sync=$(now)
if [[ -n ${holder:-} ]]; then wait "$holder"; fi
read -r taken handed <<<"$(spool_counts)"
left_at_sync=$((taken - handed - spool_taken0 + spool_handed0))
# The clock stops when the cartridge holds every file: the spool empty, the hand-over's last close
# confirmed by the writer handler, and the closes still owed a flush flushed.
wait_for_cartridge
read -r spool_taken1 spool_handed1 <<<"$(spool_counts)"
if [[ $spool_taken1 != "$spool_taken0" ]]; then sync "$mnt/small"; fi
t1=$(now)
read -r host_cpu1 host_vol1 host_invol1 <<<"$(proc_cost "$hpid")"
read -r wh_cpu1 wh_vol1 wh_invol1 <<<"$(proc_cost "$wpid")"
cp_time=$(elapsed "$t0" "$t1")
figure "mount cp -a (and sync), to sync's return" "$smallbytes" "$(elapsed "$t0" "$t_sync")"
figure "mount cp -a, to the cartridge (spool empty), verify on" "$smallbytes" "$cp_time"
spooled=$((spool_taken1 - spool_taken0))
printf '  %-58s %s of %s files; %s left at sync, drained at %s files/s\n' "files that went through the spool" \
  "$spooled" "$smallfiles" "$left_at_sync" \
  "$(awk -v n="$left_at_sync" -v a="$t_sync" -v b="$t1" 'BEGIN {printf "%.1f", n ? n / (b - a) : 0}')"
per_file() { awk -v a="$1" -v b="$2" -v n="$smallfiles" 'BEGIN {printf "%.2f", (b - a) / n}'; }
printf '  %-58s host %s ms, writer %s ms, together %s ms (aim <= 2)\n' "processor time per file" \
  "$(per_file "$host_cpu0" "$host_cpu1")" "$(per_file "$wh_cpu0" "$wh_cpu1")" \
  "$(per_file $((host_cpu0 + wh_cpu0)) $((host_cpu1 + wh_cpu1)))"
printf '  %-58s host %s + %s, writer %s + %s, together %s (aim <= 40)\n' "context switches per file (voluntary + involuntary)" \
  "$(per_file "$host_vol0" "$host_vol1")" "$(per_file "$host_invol0" "$host_invol1")" \
  "$(per_file "$wh_vol0" "$wh_vol1")" "$(per_file "$wh_invol0" "$wh_invol1")" \
  "$(per_file $((host_vol0 + host_invol0 + wh_vol0 + wh_invol0)) $((host_vol1 + host_invol1 + wh_vol1 + wh_invol1)))"
printf '  %-58s %s files/s against %s\n' "files per second: mount, tar" \
  "$(awk -v n="$smallfiles" -v s="$cp_time" 'BEGIN {printf "%.0f", n / s}')" \
  "$(awk -v n="$smallfiles" -v s="$tar_time" 'BEGIN {printf "%.0f", n / s}')"
verdict "cp -a onto the mount against tar (within 2x of tar)" "$(ratio "$tar_time" "$cp_time")" 0.5
verdict "cp -a onto the mount against one fsync per file" "$(ratio "$fsync_time" "$cp_time")" 1
if [[ -n $floor_time ]]; then
  verdict "cp -a onto the mount against the bare FUSE mount" "$(ratio "$floor_time" "$cp_time")" 0.5
  printf '  %-58s ratio %s\n' "the bare FUSE mount against local, one fsync per file" "$(ratio "$fsync_time" "$floor_time")"
fi
# What the copy took of the disc: the sectors recorded on the cartridge's discs and the write-once
# discs' overwrites left, before and after, from the unit's synchronised disc states.
read -r sectors_after overwrites_after <<<"$(disc_use)"
printf '  %-58s %s sectors (%s per file); overwrites %s -> %s\n' "disc space the copy took" \
  "$((sectors_after - sectors_before))" "$(((sectors_after - sectors_before) / smallfiles))" \
  "$overwrites_before" "$overwrites_after"
# What one small file costs in each layer: the writer handler's requests to the kernel host (the
# client with the most socket requests during the copy), the requests that reach the file system (every
# caller's: the FUSE bridge's, the writer handler's, the service's) and the commands the storage device
# sends to the unit.
if [[ -n ${JOV_HOST_TRACE:-} ]]; then
  sed -n "$((traced_before + 1)),$(traced)p" "$JOV_HOST_TRACE" | awk -v n="$smallfiles" '
    { lines[NR] = $0; if ($3 < 100) pid[$2]++ }
    END {
      for (p in pid) if (pid[p] > most) { most = pid[p]; handler = p }
      split("create close read write query-information set-information directory query-volume set-volume device-control fs-control flush", name, " ")
      split("create pipe close read write query-information set-information query-ea set-ea flush query-volume set-volume directory fs-control device-control internal-device-control shutdown lock cleanup", major, " ")
      for (i = 1; i <= NR; i++) {
        split(lines[i], f, " ")
        if (f[3] >= 300) { hand++; count["hand-off " f[4]]++; continue }
        if (f[3] < 100) { hand++; count["hand-off host call (any client)"]++ }
        if (f[3] >= 200) { unit++; count["unit " f[4]]++; continue }
        if (f[3] >= 100) {
          m = f[3] - 99; fs++
          count["fs " major[m] (m == 1 || m == 3 || m == 4 || m == 5 || m == 19 ? "" : " " f[4])]++
          continue
        }
        if (f[2] != handler) continue
        count["host " name[f[3]] (f[3] == 1 || f[3] == 2 ? "" : " " f[4])]++
      }
      printf "  %-58s %.1f\n", "host requests per small file (writer handler)", most / n
      printf "  %-58s %.1f\n", "file-system requests per small file (every caller)", fs / n
      printf "  %-58s %.1f\n", "unit commands per small file (storage device)", unit / n
      printf "  %-58s %.1f\n", "thread hand-offs per small file (host calls, queued work)", hand / n
      for (k in count) printf "    %6.2f  %s\n", count[k] / n, k | "sort -rn | head -50"
    }'
fi
# files/s of the first and of the last ten folders (1,000 files each).
if [[ $folders -ge 20 ]]; then
  files_in() { find "${@/#/$small/d}" -type f | wc -l; }
  # To the cartridge: the first ten folders' files less those still in the spool after them; the last
  # ten folders' files and those the spool held before them, up to the end of the clock.
  first=$(awk -v n="$(files_in $(seq 0 9))" -v w="${waiting[10]}" -v a="${marks[0]}" -v b="${marks[10]}" \
    'BEGIN {printf "%.1f", (n - w) / (b - a)}')
  last=$(awk -v n="$(files_in $(seq $((folders - 10)) $((folders - 1))))" -v w="${waiting[$((folders - 10))]}" \
    -v a="${marks[$((folders - 10))]}" -v b="$t1" 'BEGIN {printf "%.1f", (n + w) / (b - a)}')
  printf '  %-58s %s and %s files/s\n' "first and last 1,000 files" "$first" "$last"
  # Each 1,000 files' rate as the copy went (to cp's return of its tenth folder; the spool's files
  # counted when they left it): what grows with the volume shows as a falling row.
  rates=""
  for ((k = 10; k <= folders; k += 10)); do
    n=$(files_in $(seq $((k - 10)) $((k - 1))))
    end=${marks[$k]}; done_=$((n - ${waiting[$k]} + ${waiting[$((k - 10))]}))
    if ((k == folders)); then end=$t1; done_=$((n + ${waiting[$((k - 10))]})); fi
    rates+=" $(awk -v n="$done_" -v a="${marks[$((k - 10))]}" -v b="$end" 'BEGIN {printf "%.0f", n / (b - a)}')"
  done
  printf '  %-58s%s\n' "files/s of each 1,000 files in turn" "$rates"
  verdict "rate of the last 1,000 against the first 1,000" "$(ratio "$last" "$first")" 0.9
fi
# The disc space one file of 16 KiB takes: 200 of them copied with cp -a into a folder of their own, and
# the folder synced.
mkdir -p "$work/sixteen"
for i in $(seq 0 199); do head -c 16384 /dev/urandom > "$work/sixteen/f$i"; done
read -r sectors_before _ <<<"$(disc_use)"
cp -a "$work/sixteen" "$mnt/sixteen" && sync "$mnt/sixteen"
wait_for_cartridge
read -r sectors_after _ <<<"$(disc_use)"
printf '  %-58s %s KiB\n' "disc space a 16 KiB file takes (cp -a of 200, then sync)" \
  "$(((sectors_after - sectors_before) * 2 / 200))"
rm -rf "$work/sixteen"
# One program writing 500 files of 16 KiB one after another, each fsynced before its close (a program
# that confirms each file itself), through the bare FUSE mount and onto the cartridge.
fsync_writer() {
  python3 -c 'import os, sys
data = os.urandom(16384)
os.mkdir(sys.argv[1])
for i in range(500):
    fd = os.open("%s/f%03d" % (sys.argv[1], i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)' "$1"
}
writer_floor=
if floor_start; then
  t0=$(now); fsync_writer "$work/floor-mount/fsynced"; t1=$(now)
  writer_floor=$(elapsed "$t0" "$t1")
  floor_stop
  figure "bare FUSE mount, one writer, fsync before each close (500 x 16 KiB)" $((500 * 16384)) "$writer_floor"
fi
t0=$(now); fsync_writer "$mnt/fsynced" && sync "$mnt/fsynced"; wait_for_cartridge; t1=$(now)
writer_road=$(elapsed "$t0" "$t1")
figure "mount, one writer, fsync before each close, to the cartridge" $((500 * 16384)) "$writer_road"
if [[ -n $writer_floor ]]; then
  verdict "one writer's fsynced files: mount against the bare FUSE mount" "$(ratio "$writer_floor" "$writer_road")" 0.5
fi
fi

# Each writer copies 10 folders of the small files.
if part d && [[ $smallfiles -ge 4000 ]]; then
echo "== d. several writers (each 1,000 small files and a 64 MiB file, in one folder)"
for w in 0 1 2 3; do
  mkdir -p "$work/writer$w"
  for d in $(seq $((w * 10)) $((w * 10 + 9))); do
    for f in "$small/d$d"/*; do cp -a "$f" "$work/writer$w/d$d-$(basename "$f")"; done
  done
  head -c $((64 * 1048576)) "$big" > "$work/writer$w/large-$w.bin"
done
bytes_of() { find "$@" -type f -printf '%s\n' | awk '{s += $1} END {print s}'; }
# writers <target of writer 0> ... : one cp -a per target at once, then sync; prints the seconds.
writers() {
  local pids=() w=0 t0 t1
  t0=$(now)
  for target in "$@"; do
    cp -a "$work/writer$w/." "$target/" 2>> "$work/writers.err" &
    pids+=($!)
    w=$((w + 1))
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  sync
  # Files the writers made while another's file was being written wait in the spool: the clock stops
  # when the cartridge holds them, and their run of closes is flushed.
  wait_for_cartridge
  for target in "$@"; do sync "$target" || echo "bench: sync of $target failed" >&2; done
  t1=$(now)
  elapsed "$t0" "$t1"
}
fresh_cartridge bench-d 1
mkdir -p "$mnt/one" "$mnt"/many{0,1,2,3} "$mnt/same"
t=$(writers "$mnt/one")
figure "1 writer, 1 folder" "$(bytes_of "$work/writer0")" "$t"
t=$(writers "$mnt/many0" "$mnt/many1" "$mnt/many2" "$mnt/many3")
figure "4 writers, 4 folders" "$(bytes_of "$work"/writer{0,1,2,3})" "$t"
t=$(writers "$mnt/same" "$mnt/same")
figure "2 writers, 1 folder" "$(bytes_of "$work"/writer{0,1})" "$t"
# The files each writer could not write (cp's complaints), and whether those it wrote are intact.
refused=$(grep -c . "$work/writers.err" || true)
printf '  %-58s %s\n' "files refused to the writers (cp errors)" "$refused"
if [[ $refused != 0 ]]; then sed "s/'[^']*'/<file>/; s/^/    /" "$work/writers.err" | sort | uniq -c | sort -rn | head -3; fi
for w in 0 1 2 3; do
  (cd "$mnt/many$w" && find . -type f -print0 | xargs -0 -r md5sum) | (cd "$work/writer$w" && md5sum -c --quiet) ||
    { echo "bench: files of writer $w read back wrong from the mount" >&2; exit 1; }
done

fi

if part e; then
echo "== e. the close's flush as the volume grows (volume type ${BENCH_VOLUME_TYPE:-0}, ${BENCH_MEDIUM:-KWC300R})"
settings='HKLM\SOFTWARE\Zarv Corporation\Velarion Software\Settings'
# flush_setting <0|1>: the setting for the cartridge's next writer session (an eject and a load).
flush_setting() {
  jovreg set "$settings" DfltFsFlshPlcy dword "$1" >/dev/null
  reload
  wait_for "(read-write)" "a writable mount of cartridge $cartridge" 5
}
fill_source="$work/fill"
mkdir -p "$fill_source"
for i in $(seq 0 999); do head -c 512 /dev/urandom > "$fill_source/f$i"; done
fill_names=("$fill_source"/f*)
BENCH_FLUSH_AT_CLOSE=0 fresh_cartridge bench-e 1
files=0 block=0
printf '  %-14s %16s %16s %12s\n' "files" "sectors a close" "ms a close" "files/s"
for size in ${BENCH_GROWTH_SIZES:-1000 10000 30000}; do
  # Filled in folders of up to 1,000 files, their closes' flush postponed to the sync.
  while ((files < size)); do
    count=$(( size - files < 1000 ? size - files : 1000 ))
    mkdir "$mnt/fill$block"
    cp -a -t "$mnt/fill$block" "${fill_names[@]:0:count}"
    files=$((files + count)) block=$((block + 1))
  done
  sync "$mnt"
  wait_for_cartridge
  flush_setting 1
  read -r sectors_before _ <<<"$(disc_use)"
  mkdir "$mnt/window$size"
  if [[ -n ${BENCH_PROFILE:-} ]]; then
    mkdir -p "$BENCH_PROFILE"
    perf record -q -o "$BENCH_PROFILE/close-$size.perf" -p "$(host_pid)" 2>/dev/null &
    perf_pid=$!
  fi
  t0=$(now)
  cp -a "$small"/. "$mnt/window$size/"
  wait_for_cartridge
  t1=$(now)
  if [[ -n ${BENCH_PROFILE:-} ]]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  read -r sectors_after _ <<<"$(disc_use)"
  seconds=$(elapsed "$t0" "$t1")
  printf '  %-14s %16s %16s %12s\n' "$files" "$(( (sectors_after - sectors_before) / smallfiles ))" \
    "$(awk -v t="$seconds" -v n="$smallfiles" 'BEGIN {printf "%.1f", t * 1000 / n}')" \
    "$(awk -v t="$seconds" -v n="$smallfiles" 'BEGIN {printf "%.0f", n / t}')"
  files=$((files + smallfiles))
  flush_setting 0
done
fi

echo "== done"
