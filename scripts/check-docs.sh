#!/usr/bin/env bash
# The documents name only what exists:
# - every program a command of README.md or docs/user-guide.md starts (the lines of their ```sh
#   blocks, and inline `bash scripts/...` commands) is a shell builtin, a program on PATH, a program
#   this checkout builds (the add_executable names and OUTPUT_NAMEs of its CMake files) or a file of
#   the checkout;
# - every scripts/<name> any document names is a file of scripts/;
# - every image and every relative link of a document (README.md, docs/*.md and the other .md files
#   of the checkout) is a file of the checkout.
# Prints each fault as "<document>:<line>: <what>"; exits non-zero when there is one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

command_docs=(README.md docs/user-guide.md)
mapfile -t all_docs < <(find . -name '*.md' -not -path './build*' -not -path './var/*' -not -path './.git/*' \
                          -not -path './Testing/*' | sed 's|^\./||' | sort)

# The programs the checkout builds: add_executable's first argument and every OUTPUT_NAME.
declare -A built=()
while read -r name; do [ -n "$name" ] && built[$name]=1; done < <(
  find . -name CMakeLists.txt -not -path './build*' -print0 |
    xargs -0 cat |
    sed -n -e 's/.*add_executable(\([A-Za-z0-9_.${}-]*\).*/\1/p' -e 's/.*OUTPUT_NAME \([A-Za-z0-9_.-]*\).*/\1/p' |
    grep -v '\$' | sort -u)

faults=0
fault() {
  echo "$1: $2"
  faults=$((faults + 1))
}

# Whether a command word names something that runs: a builtin or keyword, a program on PATH, a built
# program (by its name or a path to it), or a file of the checkout.
runs() {
  local word=$1
  [ -n "${built[$word]:-}" ] && return 0
  [ -n "${built[${word##*/}]:-}" ] && [[ $word == */* ]] && return 0
  [[ $word == */* ]] && [ -e "$word" ] && return 0
  type -t -- "$word" >/dev/null 2>&1
}

# The command words of one shell line: the first word of each simple command (after assignments and
# the wrappers taskset, nice, env, sudo, time, exec), and the script a "bash" runs.
check_line() {
  local where=$1 line=$2 part words word i
  # Quoted texts hold no commands; a comment ends the line.
  line=$(sed -e "s/'[^']*'/Q/g" -e 's/"[^"]*"/Q/g' -e 's/\(^\|[[:space:]]\)#.*//' <<<"$line")
  while IFS= read -r part; do
    read -ra words <<<"$part"
    i=0
    while [ "$i" -lt "${#words[@]}" ]; do
      word=${words[$i]}
      case "$word" in
        *=*) i=$((i + 1)) ;;                              # an assignment before the command
        taskset) i=$((i + 3)) ;;                          # taskset -c <cores> <command>
        nice | env | sudo | time | exec | command) i=$((i + 1)) ;;
        *) break ;;
      esac
    done
    [ "$i" -lt "${#words[@]}" ] || continue
    word=${words[$i]}
    case "$word" in
      Q | '$'* | '~'* | '<'* | '>'* | '-'* | '}' | '{' | '!') continue ;;
    esac
    runs "$word" || fault "$where" "no such program: $word"
    if [ "$word" = bash ] && [ $((i + 1)) -lt "${#words[@]}" ]; then
      word=${words[$((i + 1))]}
      # (scripts/ is checked in every document below.)
      [[ $word == -* || $word == scripts/* ]] || [ -e "$word" ] || fault "$where" "no such script: $word"
    fi
  done < <(sed -e 's/\$(/\n/g' -e 's/&&/\n/g' -e 's/||/\n/g' -e 's/[;|()`]/\n/g' <<<"$line")
}

for doc in "${command_docs[@]}"; do
  [ -f "$doc" ] || { fault "$doc" "missing"; continue; }
  # "<line number><tab><command line>" for each line of a ```sh block (a line ending in a backslash
  # joined with the next) and each inline `bash ...` command.
  while IFS=$'\t' read -r n text; do
    check_line "$doc:$n" "$text"
  done < <(awk '
    /^[[:space:]]*```/ {
      if (sh) sh = 0; else if ($0 ~ /^[[:space:]]*```(sh|bash|shell)[[:space:]]*$/) sh = 1
      next
    }
    sh {
      if (joined == "") at = NR
      if ($0 ~ /\\$/) { joined = joined substr($0, 1, length($0) - 1) " "; next }
      print at "\t" joined $0; joined = ""; next
    }
    {
      rest = $0
      while (match(rest, /`bash [^`]*`/)) {
        print NR "\t" substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
      }
    }' "$doc")
done

for doc in "${all_docs[@]}"; do
  dir=$(dirname "$doc")
  # scripts/<name> named anywhere in the text is a file of scripts/.
  while IFS=: read -r n script; do
    [ -e "$script" ] || fault "$doc:$n" "no such script: $script"
  done < <(grep -no '\(^\|[^A-Za-z0-9_./-]\)scripts/[A-Za-z0-9_.-]*\.\(sh\|py\|service\)' "$doc" |
             sed 's/:[^s]*scripts\//:scripts\//' || true)
  # Images and relative links: ![...](path) and [...](path), without an anchor; code blocks and inline
  # code hold none.
  while IFS=$'\t' read -r n target; do
    target=${target%%#*}
    case "$target" in '' | http://* | https://* | mailto:*) continue ;; esac
    [ -e "$dir/$target" ] || fault "$doc:$n" "no such file: $target"
  done < <(awk '
    /^[[:space:]]*```/ { code = !code; next }
    code { next }
    {
      rest = $0
      gsub(/`[^`]*`/, "", rest)
      while (match(rest, /\]\([^) ]*\)/)) {
        print NR "\t" substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
      }
    }' "$doc")
done

if [ "$faults" -gt 0 ]; then
  echo "== check-docs: $faults fault(s) in the documents"
  exit 1
fi
echo "check-docs: the documents' commands, scripts, images and links exist"
