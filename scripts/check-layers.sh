#!/usr/bin/env bash
# platform/ holds the stand-ins for the platform alone: nothing under it may include a header of the
# emulated units (emu/), the drivers and programs (win/, project/) or the machine (machine/), nor name
# their folders in its CMake files. An include counts as reaching up when the header it names exists
# only above: not beside the including file, nor anywhere under platform/.
# Prints each offending line; exits non-zero when there is one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
above=(emu win project machine)
sources='.*\.\(h\|hh\|hpp\|c\|cc\|cpp\|inc\)'

status=0
# Every path and every tail of a path after a '/' of the headers under platform/ ("P") and above it
# ("A"), then each include line of platform/: a name found above and nowhere under platform/ fails.
{
  find platform -type f -regex "$sources" | sed 's/^/P /'
  find "${above[@]}" -type f -regex "$sources" 2>/dev/null | sed 's/^/A /'
  grep -rn --include='*.h' --include='*.hh' --include='*.hpp' --include='*.c' --include='*.cc' \
    --include='*.cpp' --include='*.inc' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' platform |
    sed 's/^/I /'
} | awk '
  $1 == "P" || $1 == "A" {
    path = substr($0, 3)
    while (1) { seen[$1, path] = 1; i = index(path, "/"); if (!i) break; path = substr(path, i + 1) }
    next
  }
  {
    line = substr($0, 3)
    name = line; sub(/^[^:]*:[0-9]*:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", name)
    sub(/[>"].*/, "", name)
    while (name ~ /^\.\.?\//) sub(/^\.\.?\//, "", name)
    if (!(("P", name) in seen) && (("A", name) in seen)) {
      split(line, at, ":"); print at[1] ":" at[2] ": includes " name ", which is not under platform/"; bad = 1
    }
  }
  END { exit bad }' || status=1

pattern=$(IFS='|'; echo "(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\}/(${above[*]})(/|\b)")
if grep -rnE --include='CMakeLists.txt' --include='*.cmake' "$pattern" platform; then
  echo "platform/ names a folder above it in its CMake files"
  status=1
fi

[ "$status" -eq 0 ] && echo "check-layers: platform/ includes nothing from ${above[*]}"
exit "$status"
