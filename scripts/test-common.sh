# shellcheck shell=bash
# Sourced by the test scripts, from the repository's root. The full output of
# every step goes to a file under build/logs; each suite prints one line with
# its counts, or its failure line and the path of its full log.

logs_dir="$PWD/build/logs"
mkdir -p "$logs_dir"

# new_log NAME: the path of an empty log, build/logs/NAME.log.
new_log() {
  local log="$logs_dir/$1.log"
  : >"$log"
  echo "$log"
}

# passed SUITE TEXT
passed() { echo "$1: $2"; }

# failed SUITE TEXT LOG: what went wrong, and where the whole story is.
failed() {
  echo "$1: FAILED: $2" >&2
  echo "  full log: $3" >&2
}

# first_line LOG REGEX: the first line of LOG that matches, trimmed (of blanks
# and of the carriage return of Windows programs) and with paths relative to
# the repository, or nothing.
first_line() {
  tr -d '\r' <"$1" | grep -m1 -E -- "$2" | sed -e 's/^[[:space:]]*//' -e "s|$PWD/||g" | cut -c1-300 || true
}

# plural N WORD: "1 test", "2 tests".
plural() {
  if [ "$1" -eq 1 ]; then echo "$1 $2"; else echo "$1 ${2}s"; fi
}

# makevars_problem: what is wrong with src/Makevars, or nothing. It is the one
# object list R builds the package from, on Windows too (R takes Makevars when
# there is no Makevars.win): one object for every source below src/ (the
# subsystem folders and the routine registration at the top), and C++17.
makevars_problem() {
  if [ -e src/Makevars.win ]; then
    echo "src/Makevars.win exists: R on Windows would build from it instead of src/Makevars"
    return
  fi
  grep -Eq '^CXX_STD *= *CXX17' src/Makevars || { echo "src/Makevars does not ask for C++17"; return; }
  local sources listed
  sources=$(cd src && find . -name '*.cpp' | sed -e 's|^\./||' -e 's/\.cpp$/.o/' | sort)
  listed=$(printf 'include src/Makevars\nprint-objects:\n\t@echo $(OBJECTS)\n' |
           make -s -f - print-objects | tr -s ' ' '\n' | sed '/^$/d' | sort)
  [ "$sources" = "$listed" ] ||
    echo "src/Makevars OBJECTS does not match the sources: $(
      diff <(echo "$sources") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')(< sources, > listed)"
}

# missing_export FILE: the first name of scripts/exports.txt that FILE, a list
# of demangled exported names, lacks, or nothing.
missing_export() {
  local name
  while IFS= read -r name; do
    case "$name" in '' | '#'*) continue ;; esac
    grep -qF -- "$name" "$1" || { echo "$name"; return; }
  done <scripts/exports.txt
}

# A script that stops on a command nobody checked still says so, once (not
# again from each enclosing command substitution).
stopped() {
  [ "$BASH_SUBSHELL" -ne 0 ] ||
    echo "$(basename "$0"): FAILED: '$2' exited with status $1 (logs in $logs_dir)" >&2
}
set -E
trap 'stopped $? "$BASH_COMMAND"' ERR
