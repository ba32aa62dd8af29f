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

# A script that stops on a command nobody checked still says so, once (not
# again from each enclosing command substitution).
stopped() {
  [ "$BASH_SUBSHELL" -ne 0 ] ||
    echo "$(basename "$0"): FAILED: '$2' exited with status $1 (logs in $logs_dir)" >&2
}
set -E
trap 'stopped $? "$BASH_COMMAND"' ERR
