#!/usr/bin/env bash
# Installs the Debian packages that a job needs, when they are missing.
# Usage: scripts/deps.sh example|test|bench [LOG]
# With LOG, apt's output goes there and only one line is printed.
set -euo pipefail
job=${1:-test}
log=${2:-}

case "$job" in
  example) packages=(r-base-core r-base-dev r-cran-matrix) ;;
  test) packages=(cmake g++ make libgtest-dev r-base-core r-base-dev r-cran-matrix r-cran-testthat
                  clang clang-format valgrind g++-mingw-w64-x86-64-posix wine64) ;;
  bench) packages=(cmake g++ make libnanoflann-dev libflann-dev liblz4-dev time python3-faiss
                   python3-scipy) ;;
  *) echo "deps.sh: unknown job '$job' (expected example, test or bench)" >&2; exit 2 ;;
esac

# apt's output: to the log, or as it comes.
if [ -n "$log" ]; then exec 3>>"$log" 4>&3; else exec 3>&1 4>&2; fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# apt ARGS...: apt-get, as root.
apt() {
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "deps.sh: run as root or install sudo" >&2
    exit 1
  fi
  local status=0
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" >&3 2>&4 || status=$?
  if [ $status -ne 0 ]; then
    echo "deps.sh: apt-get $1 failed (status $status)${log:+; full log: $log}" >&2
    exit 1
  fi
}

# A fresh machine has no package lists: they are read once, when first needed.
lists_read=no
read_lists() {
  [ "$lists_read" = yes ] || apt update
  lists_read=yes
}

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]; }

# The fuzzer links the sanitizer runtime of the clang++ on the PATH, or of the
# clang that is about to be installed. Debian ships it as libclang-rt-N-dev
# since LLVM 14, inside libclang-common-N-dev before. Sets $runtime to its
# package, or to nothing when the runtime is there.
runtime=""
find_clang_runtime() {
  local major
  if command -v clang++ >/dev/null; then
    local resource
    resource=$(clang++ -print-resource-dir 2>/dev/null || true)
    if [ -n "$resource" ] &&
       [ -n "$(find "$resource/lib" -name 'libclang_rt.fuzzer*.a' -print -quit 2>/dev/null)" ]; then
      return 0
    fi
    major=$(clang++ -dumpversion | cut -d. -f1)
    read_lists
  else
    read_lists
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' || true)
    [ -n "$major" ] || { echo "deps.sh: no Debian package of clang found" >&2; exit 1; }
  fi
  local policy
  policy=$(apt-cache policy "libclang-rt-$major-dev" 2>/dev/null || true)
  if grep -q 'Candidate: [0-9]' <<<"$policy"; then
    runtime="libclang-rt-$major-dev"
  else
    runtime="libclang-common-$major-dev"
  fi
}

if [ "$job" = test ]; then
  find_clang_runtime
  [ -z "$runtime" ] || packages+=("$runtime")
fi

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}${log:+ (log: $log)}"
read_lists
apt install -y "${missing[@]}"
