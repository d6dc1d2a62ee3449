#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need.
# Idempotent: installs only what is missing and refreshes the package lists only then.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config mold
  # the clang build and the libFuzzer harnesses
  clang libclang-rt-14-dev
  # libraries
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-regex-dev
  libboost-date-time-dev libboost-system-dev
  liblog4cxx-dev libxerces-c-dev libsqlite3-dev zlib1g-dev
  qt6-base-dev libqt6sql6-sqlite qt6-5compat-dev qt6-tools-dev-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev udftools 7zip
  # the peak memory of a baseline command in the benchmarks (/usr/bin/time)
  time
  # the FTP client's test servers
  python3-pyftpdlib vsftpd
  # the kernel host's FUSE bridge, and the I/O tester and copy program its road tests run on the mount
  libfuse3-dev fuse3 fio rsync
  # fonts of the drawing layer: metric-compatible faces for Arial, MS Sans Serif, MS UI Gothic
  fonts-liberation fonts-ipafont-gothic
  # profiles of the benchmarks (perf)
  linux-perf
  # reading the service's crash dumps back, and the stacks of a test past its time (cmake/test_watchdog.cpp)
  gdb
  # everyday programs the road tests run on a mount (a clone with its lock files, a database with its
  # journal, getfattr)
  git sqlite3 attr
  # the current user's data protection (platform/win32)
  libssl-dev
  # the utility library's benchmark workloads (JPEG encoding, SHA-256)
  libjpeg62-turbo-dev nettle-dev
  # windows shown and photographed under a virtual display (scripts/ui-screenshot.sh)
  xvfb imagemagick xdotool
  # the Divar's interface catalogues (lrelease)
  qt6-l10n-tools
  # the log export's cabinets checked in the tests (cabextract) and compared in the benchmark (gcab)
  cabextract gcab
  # the desktop's opener that the shell's "explorer.exe" stands for (platform/win32)
  xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
