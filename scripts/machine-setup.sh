#!/usr/bin/env bash
# Configures the machine in JOV_ROOT as the installer would: the settings of the file-system driver,
# the minifilter, the service and the writer handler (log folders, the per-medium cache folders, the
# volume check's EFE cache folder), and the service's registration, so that `jovhost start` runs the
# whole write road.
#   scripts/machine-setup.sh <folder of the programs>
set -euo pipefail
bin=${1:?usage: machine-setup.sh <folder of the programs>}
: "${JOV_ROOT:?JOV_ROOT names the machine root}"
export PATH="$bin:$PATH"
mkdir -p "$JOV_ROOT/log" "$JOV_ROOT/fscache" "$JOV_ROOT/cache/LocalCacheFile" "$JOV_ROOT/cache/LocalCache" "$JOV_ROOT/efe"
root=$(cd "$JOV_ROOT" && pwd)
# C: is the Linux root: the machine's folders are C:\<their path>.
win="C:${root//\//\\}"

product='HKLM\SOFTWARE\Zarv Corporation\Velarion Software'
# The driver reads the Settings values as a chain at every mount: a missing link ends the reading, so
# the installer writes each link, even where it keeps the default (RecInhibit, ClnVolIvalSec and
# CMFileAccessMode come before VerifyOnWrite and DefaultVolType).
for name in RecInhibit ClnVolIvalSec CMFileAccessMode; do jovreg set "$product\\Settings" $name dword 0 >/dev/null; done
jovreg set "$product\\Settings" VerifyOnWrite dword 1 >/dev/null
jovreg set "$product\\Settings" DefaultVolType dword 0 >/dev/null
# The Utility logs there too (without a folder of its own it would log into its working folder).
for key in "$product\\jovudfsr" "$product\\jovsvc" "$product\\utility" \
  'HKLM\SOFTWARE\Wow6432Node\Zarv Corporation\Velarion Software\jovmf'; do
  jovreg set "$key" LogLevel dword 1 >/dev/null
  jovreg set "$key" LogFolder sz "$win\\log" >/dev/null
  jovreg set "$key" MaxLogFileNum dword 32 >/dev/null
done
# The driver's per-medium management cache and local cache files, with their limits.
jovreg set "$product\\jovudfsr" FsCacheFilePath sz "$win\\fscache" >/dev/null
jovreg set "$product\\jovudfsr" LocalCacheFilePath sz "$win\\cache\\LocalCacheFile" >/dev/null
jovreg set "$product\\jovudfsr" LmtFsCchTtlBlks dword 100000 >/dev/null
jovreg set "$product\\jovudfsr" LmtFsCchFileNum dword 100 >/dev/null
# The EFE cache files the Utility's volume check writes and the driver's merge mount reads.
jovreg set "$product\\jovudfsr" EFECacheFilePath sz "$win\\efe" >/dev/null
# The writer handler's read cache.
jovreg set "$product\\jovsvc" LocalCacheFilePath sz "$win\\cache\\LocalCache" >/dev/null
# The service, started by the kernel host; it starts a writer handler for each cartridge volume.
JOVService -Service
