#!/usr/bin/env bash
# Installs the Debian packages that a job needs, when they are missing.
# Usage: scripts/deps.sh example|test|bench
set -euo pipefail

case "${1:-test}" in
  example) packages=(r-base-core r-base-dev) ;;
  test) packages=(cmake g++ make libgtest-dev r-base-core r-base-dev r-cran-testthat
                  clang libclang-rt-14-dev valgrind g++-mingw-w64-x86-64-posix wine64) ;;
  bench) packages=(cmake g++ make libnanoflann-dev libflann-dev liblz4-dev time) ;;
  *) echo "deps.sh: unknown job '$1' (expected example, test or bench)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
