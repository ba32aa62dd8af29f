#!/usr/bin/env bash
# Cross-builds vorn.dll for 64-bit Windows with MinGW-w64, checks its export and
# import tables, and runs the smoke test under Wine, headless.
# Needs the Debian packages g++-mingw-w64-x86-64-posix, wine64, make and cmake, and
# R's headers (r-base-dev). Prints one line; the build's and Wine's output go
# to build/logs/windows.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-common.sh
build="$PWD/build-windows"
objdump=x86_64-w64-mingw32-objdump
suite="windows (wine)"
log=$(new_log windows)

fail() {
  failed "$suite" "$*" "$log"
  exit 1
}

# R's own Windows build compiles what src/Makevars lists, which the R suite
# checks; this cross build takes the library's sources as its CMake build does.

r_include=${R_INCLUDE:-/usr/share/R/include}
[ -f "$r_include/R_ext/Error.h" ] || fail "R's headers are not in $r_include (apt-get install r-base-dev)"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  fail "the MinGW-w64 cross compiler is missing (apt-get install g++-mingw-w64-x86-64-posix)"
make -C windows BUILD="$build" R_INCLUDE="$r_include" -j "$(nproc)" >>"$log" 2>&1 ||
  fail "the cross build failed: $(first_line "$log" 'error:|Error|undefined reference')"

# The export and import tables of vorn.dll.
dll="$build/vorn.dll"
tables=$("$objdump" -p "$dll")

grep -q '^Magic.*020b' <<<"$tables" || fail "vorn.dll is not a 64-bit (PE32+) image"
# Names of the export table, one per line: "[  n] name".
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | awk 'NR > 1 && NF {print $NF}')
grep -qx 'get_NN_2Set' <<<"$exports" || fail "vorn.dll does not export get_NN_2Set undecorated"
# The names native callers link against (scripts/exports.txt), demangled.
x86_64-w64-mingw32-c++filt <<<"$exports" >"$build/exported-names.txt"
missing=$(missing_export "$build/exported-names.txt")
[ -z "$missing" ] || fail "vorn.dll does not export $missing"
# Imports: R's two functions from R.dll, and otherwise only Windows' own DLLs
# (the C++ runtime and winpthread are linked in statically).
r_imports=$(sed -n '/DLL Name: R.dll/,/^$/p' <<<"$tables" | awk 'NR > 2 && NF {print $NF}' | sort | tr '\n' ' ')
[ "$r_imports" = "Rf_error Rf_warning " ] || fail "vorn.dll imports from R.dll: '$r_imports'"
dlls=$(awk '/DLL Name:/ {print $3}' <<<"$tables" | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll R.dll msvcrt.dll " ] || fail "vorn.dll needs the DLLs $dlls"
{
  grep -E 'get_NN_2Set$' <<<"$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables")"
  sed -n '/DLL Name: R.dll/,/^$/p' <<<"$tables"
} >>"$log"

# Wine: a throw-away prefix, no display, no Mono or Gecko installers. Debian
# puts the 64-bit loader in /usr/lib/wine; the "wine" package adds a wrapper.
wine=""
for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine=$candidate; break; fi
done
[ -n "$wine" ] || fail "Wine is not installed (apt-get install wine64)"
wineserver=""
for candidate in /usr/lib/wine/wineserver64 "$(command -v wineserver || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done
[ -n "$wineserver" ] || fail "wineserver is not installed (apt-get install wine64)"

WINEPREFIX=$(mktemp -d /tmp/vorn-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# The loader starts Wine's own processes; the wrapper script finds it itself.
[ "$(basename "$wine")" = wine64 ] && export WINELOADER="$wine"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  # Stops only the wineserver of this prefix, then removes the prefix.
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The first start creates the prefix, which takes up to a minute; without
# 32-bit Wine it says it cannot open syswow64\rundll32.exe, which is harmless.
# That and the rest of Wine's chatter go to the log with the test's own lines.
status=0
(cd "$build/smoke" && timeout 600 "$wine" smoke_test.exe) >>"$log" 2>&1 || status=$?
[ "$status" -ne 124 ] || fail "the smoke test under Wine did not finish in 600 s"
counts=$(first_line "$log" '^[0-9]+ passed, [0-9]+ failed$')
[ "$status" -eq 0 ] ||
  fail "the smoke test under Wine failed (exit status $status${counts:+, $counts}): $(first_line "$log" '^FAIL')"
passed "$suite" "${counts%%,*} (vorn.dll: x86-64, exports the interface, imports ${dlls% })"
