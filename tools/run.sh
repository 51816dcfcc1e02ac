#!/usr/bin/env bash
# Sets up the machine, builds the program in release form and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${STELVAR_RUN_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELVAR_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
exec "$build/shell/stelvar" "$@"
