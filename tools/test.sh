#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test suite except the ones labelled "slow".
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the Debian packages the build and the tests need"
bash tools/setup.sh --tests
echo "== Checking the format of every C++ file"
# Every C++ file is written in the project's format (.clang-format); generated code is exempt.
git ls-files -z '*.cpp' '*.h' | grep -zv '/generated/' | xargs -0 -r clang-format --dry-run --Werror
build=${STELVAR_TEST_BUILD:-build/test}
# Let ccache reuse objects across clones in other folders.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
# A miss takes the included files from the compiler's own dependency list instead of running the
# preprocessor once more, which a cold cache pays for every file.
export CCACHE_DEPEND=1
jobs=$(nproc)
echo "== Configuring and building in $build with $jobs jobs"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVAR_SANITIZE=ON -DSTELVAR_TESTS=ON
cmake --build "$build" --parallel "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
export ALSOFT_DRIVERS=null
echo "== Running the tests (the Z80 exerciser is the longest, about a minute)"
# LeakSanitizer's own tracer now and then crashes at a process's exit ("Tracer caught signal 11")
# after every check of the test passed; a test that fails a second time fails the run.
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" -LE slow --repeat until-pass:2 || status=$?
# A test that passed only on its second try stays visible: CTest's log has a block per run,
# opened by "<i>/<n> Test: <name>" and closed by "Test Passed." or "Test Failed.".
echo "== Tests that passed only on their second try:"
log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); runs[name]++ }
       /^Test (Passed|Failed)\.$/ { last[name] = $2 }
       END { for (n in runs) if (runs[n] > 1 && last[n] == "Passed.") print "   " n }' "$log" | sort
  echo "   (end of list)"
else
  echo "   unknown: CTest wrote no log at $log"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
