#!/usr/bin/env bash
# The main job on the machine in JOV_ROOT, as far as the system goes today: configure the machine,
# put a blank cartridge into an emulated drive unit, export one of its discs as a plain image, then run
# the machine's kernel host and reach the cartridge's drive letter through the Win32 file calls.
set -euo pipefail
echo "machine root: $JOV_ROOT"
mkdir -p "$JOV_ROOT"

key='HKLM\SOFTWARE\Zarv Corporation\Velarion Software'
jovreg set "$key\\Settings" VerifyOnWrite dword 1
jovreg set "$key\\Settings" DefaultVolType dword 0
# The driver's log: C: is the Linux root, so the machine's log folder is C:\<its path>.
jovreg set "$key\\jovudfsr" LogLevel dword 1
jovreg set "$key\\jovudfsr" LogFolder sz "\\DosDevices\\C:${JOV_ROOT//\//\\}\\log"
jovreg set "$key\\jovudfsr" MaxLogFileNum dword 32
jovreg show "$key"

if ! jovcart list | grep -q '^cartridge demo '; then
  jovcart create demo KWC300R
fi
jovhost stop >/dev/null 2>&1 || true         # a rerun starts with no host
jovcart eject unit0 >/dev/null 2>&1 || true   # and from an empty unit
jovcart unit unit0 VMT-K12U
jovcart load demo unit0
jovcart list

image="$JOV_ROOT/demo-disc-00.img"
jovcart export demo 0 "$image"
echo "disc 0 of cartridge 'demo' exported to $image ($(stat -c %s "$image") bytes)"

# The machine's kernel: the driver, unit0 as a drive letter, the Win32 calls of other programs served.
jovhost start
jovhost status
jovfile drives
# A blank cartridge carries no volume yet: its listing says so.
jovfile ls 'E:\*' || echo "(no volume on the blank cartridge)"
jovhost stop
