#!/usr/bin/env bash
# Tests the Windows build of the plugin on this Linux machine:
#  1. the DLL exports exactly plugMain, ffgl_sdk_plugMain and SetLogCallback,
#     and imports nothing but Windows' own DLLs (the C++ runtime is linked in);
#  2. winhost.exe loads it under wine, with a WGL OpenGL 3.3 core context that
#     Mesa's software renderer provides through a private Xvfb, and drives it
#     through the host protocol (tests/winhost/winhost.cpp says what it checks).
#
# Usage: scripts/test-windows.sh [WINDOWS_BUILD_DIR]   (default: build/windows)
# Build first: cmake --preset windows && cmake --build --preset windows
#
# Needs (Debian packages): wine wine64 xvfb libgl1-mesa-dri
# binutils-mingw-w64-x86-64. The wine prefix lives in the build directory
# (wineprefix/); the first run creates it, which takes most of that run's time.
set -euo pipefail

say() { echo "test-windows: $*"; }
die() { say "FAIL: $*"; exit 1; }

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_arg="${1:-$root/build/windows}"
[[ -d $build_arg ]] || die "no Windows build directory at $build_arg (cmake --preset windows && cmake --build --preset windows)"
build="$(cd "$build_arg" && pwd)"
dll="$build/QelTarvido.dll"
host="$build/tests/winhost/winhost.exe"
for f in "$dll" "$host"; do
  [[ -f $f ]] || die "$f is missing: build it with cmake --preset windows && cmake --build --preset windows"
done
for tool in x86_64-w64-mingw32-objdump wine wineboot wineserver Xvfb timeout; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

# ---- exports and imports of the DLL ----
dump="$(x86_64-w64-mingw32-objdump -p "$dll")"
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort -f)"
# The name table of the export directory: "[   0] name" lines up to the next blank line.
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                on && NF == 0 {on = 0}
                on {sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print}' <<<"$dump" | sort)"
say "imports: $(tr '\n' ' ' <<<"$imports")"
say "exports: $(tr '\n' ' ' <<<"$exports")"
[[ -n $imports ]] || die "no import table found in $dll"
bad_imports="$(grep -viE '^(kernel32|opengl32|msvcrt|user32|gdi32|ucrtbase)\.dll$|^api-ms-win-crt-[a-z0-9-]+\.dll$' <<<"$imports" || true)"
[[ -z $bad_imports ]] || die "DLL imports non-system libraries: $(tr '\n' ' ' <<<"$bad_imports")"
want_exports="$(printf '%s\n' SetLogCallback ffgl_sdk_plugMain plugMain | sort)"
[[ $exports == "$want_exports" ]] || die "DLL exports differ: want $(tr '\n' ' ' <<<"$want_exports")"

# ---- a private X server for wine's OpenGL ----
tmp="$(mktemp -d)"
xvfb_pid=""
child_pid=""
wine_started=""
cleanup() {
  if [[ -n $child_pid ]]; then kill "$child_pid" 2>/dev/null || true; fi
  # wine's own server next (it holds the display through its desktop
  # process), then the X server this script started.
  if [[ -n $wine_started ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# A test runner's timeout or ^C stops the script through the same clean-up.
trap 'exit 1' INT TERM HUP

# Runs a command in the background and waits for it, so that a signal reaches
# the traps above at once instead of after the command. Sets $status.
run() {
  "$@" &
  child_pid=$!
  status=0
  wait "$child_pid" || status=$?
  child_pid=""
}

# Xvfb picks a free display itself and writes its number to the fifo.
mkfifo "$tmp/displayfd"
exec 4<>"$tmp/displayfd"
Xvfb -displayfd 4 -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 30 -u 4 display || true
exec 4<&-
if [[ -z $display ]]; then
  cat "$tmp/xvfb.log" >&2 || true
  die "Xvfb did not start"
fi
say "Xvfb on :$display"

export DISPLAY=":$display"
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and their installers would
# only slow the first run down. No menu builder either: it would write desktop
# menu entries into the user's home directory.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Mesa's software renderer: it gives every GLX context 3.3 core and more,
# with or without a GPU on the machine.
export LIBGL_ALWAYS_SOFTWARE=1

if [[ ! -f $WINEPREFIX/.tarvido-ready ]]; then
  rm -rf "$WINEPREFIX"
  start=$SECONDS
  wine_started=1
  run timeout 300 wineboot -i >"$tmp/wineboot.log" 2>&1
  if [[ $status -ne 0 ]]; then
    cat "$tmp/wineboot.log" >&2
    die "wineboot could not create $WINEPREFIX (exit code $status)"
  fi
  run wineserver -w
  touch "$WINEPREFIX/.tarvido-ready"
  say "created wine prefix $WINEPREFIX in $((SECONDS - start)) s"
fi

# The DLL is named by its Windows path, as a host would load it.
win_dll="Z:${dll//\//\\}"
start=$SECONDS
wine_started=1
cd "$build"
run timeout 300 wine "$host" "$win_dll"
say "winhost ran in $((SECONDS - start)) s, exit code $status"
[[ $status -eq 0 ]] || die "winhost.exe reported failures (exit code $status)"
say "PASS"
