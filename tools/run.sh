#!/usr/bin/env bash
# Sets up the machine, builds the program in release form and runs it in the directory this
# script was called from (the program keeps its configuration and collection there).
#
# With a display the window opens as usual. Without one (no DISPLAY) the program runs for a
# few seconds on a private virtual X server, a screenshot of its main window is saved, and
# the script prints where and ends. A machine without a sound card plays into OpenAL's null
# output there, so the program still paces itself by the sound clock.
set -euo pipefail
run_dir=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/setup.sh
build=${STELVAR_RUN_BUILD:-build/release}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELVAR_TESTS=OFF
cmake --build "$build" --parallel "${STELVAR_RUN_JOBS:-$(nproc)}" --target stelvar
program="$root/$build/shell/stelvar"

if [ -n "${DISPLAY:-}" ]; then
  cd "$run_dir"
  exec "$program" "$@"
fi

echo "No display (DISPLAY is not set): running the program on a private virtual X server."
seconds=${STELVAR_RUN_SECONDS:-6}
shot="$root/$build/stelvar-main-window.png"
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

cd "$run_dir"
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

# The main window is the top-level window whose title names the program.
window=$(xwininfo -root -tree 2>/dev/null | grep -m1 'Стельвар' | awk '{print $1}' || true)
import -display "$DISPLAY" -window "${window:-root}" "$shot"
echo "Screenshot of the main window: $shot"
