#!/usr/bin/env bash
# Sets up the machine, builds the program in release form with the project's own test
# cartridges, and runs the program in its program folder, where it keeps its configuration, its
# collection and everything it writes:
#   bash tools/run.sh                 the folder ~/stelvar (made when missing)
#   bash tools/run.sh <folder>        another folder (or STELVAR_HOME=<folder>)
# Further arguments go to the program.
#
# With a display the window opens as usual. Without one (no DISPLAY) the program runs for a
# few seconds on a private virtual X server, a screenshot of its main window is saved, and
# the script prints where and ends. A machine without a sound card plays into OpenAL's null
# output there, so the program still paces itself by the sound clock.
set -euo pipefail
call_dir=$(pwd)
home_dir=${STELVAR_HOME:-~/stelvar}
if [ $# -gt 0 ]; then
  home_dir=$1
  shift
fi
case "$home_dir" in
  /*) ;;
  *) home_dir="$call_dir/$home_dir" ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
echo "== Program folder: $home_dir"
bash tools/setup.sh
build=${STELVAR_RUN_BUILD:-build/release}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELVAR_TESTS=OFF
cmake --build "$build" --parallel "${STELVAR_RUN_JOBS:-$(nproc)}" --target stelvar platforms8_carts
program="$root/$build/shell/stelvar"
carts="$root/$build/8bit/z80_carts"
mkdir -p "$home_dir"
home_dir=$(cd "$home_dir" && pwd)
echo "== Games to try (add one to the collection of its platform, double-click it, power on):"
echo "   $carts/sms_master.sms     Master System"
echo "   $carts/sms_gamegear.gg    Game Gear"
echo "   $carts/sg_cart.sg         SG-1000"
echo "   $carts/cv_cart.bin        ColecoVision; add the system ROM stand-in $carts/cv_bios.bin as its BIOS and double-click it too"
echo "== Program folder: $home_dir"

if [ -n "${DISPLAY:-}" ]; then
  cd "$home_dir"
  status=0
  "$program" "$@" || status=$?
  # The program ends at once with 95 (its -161) when OpenAL can open no sound output.
  # The hint repeats this very run from any folder: this script and the program folder by
  # their absolute paths, then the program's own arguments, each quoted for the shell.
  if [ "$status" -eq 95 ]; then
    echo "The program found no sound output and ended (status 95). To play without sound:"
    printf '   ALSOFT_DRIVERS=null bash'
    printf ' %q' "$root/tools/run.sh" "$home_dir" "$@"
    printf '\n'
  fi
  exit "$status"
fi

echo "No display (DISPLAY is not set): running the program on a private virtual X server."
seconds=${STELVAR_RUN_SECONDS:-6}
shot="$root/$build/stelvar-main-window.png"
rm -f "$shot"
work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display=$(tr -dc '0-9' <"$work/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not report a display"; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work"
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}

cd "$home_dir"
"$program" "$@" >"$work/program.log" 2>&1 &
program_pid=$!
sleep "$seconds"
if ! kill -0 "$program_pid" 2>/dev/null; then
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  echo "The program ended early (exit code $status):"
  cat "$work/program.log"
  exit 1
fi

# The main window is the viewable top-level window of the program's class ("stelvar") whose
# title names the program. The window class is plain ASCII; the title is read under a UTF-8
# locale that every system has, whatever locale the script was started in.
window=$(LC_ALL=C.UTF-8 xwininfo -root -children 2>/dev/null |
  awk '/\("[^"]*" "[Ss]telvar"\)/ && /Стельвар/ { print $1 }' |
  while read -r id; do
    if LC_ALL=C xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      break
    fi
  done || true)
if [ -z "$window" ]; then
  echo "The program's main window was not found on the virtual X server; its windows are:" >&2
  LC_ALL=C.UTF-8 xwininfo -root -children >&2 || true
  exit 1
fi
import -display "$DISPLAY" -window "$window" "$shot"
geometry=$(LC_ALL=C xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
echo "Screenshot of the main window ($geometry): $shot"
