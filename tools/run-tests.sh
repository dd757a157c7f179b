#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the same suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh

# Every process the run starts inherits this mark, the daemons that a program has a bus start for it
# included; what still carries it once a stage is over was left behind. Set after the packages are in:
# a service their installation starts is the machine's.
export KV_TEST_RUN="$$-$(date +%s%N)"

# The processes (but this shell) that carry the mark, into `left` as "pid command" lines. Builtins only:
# a forked copy of this shell would carry the mark itself.
marked_processes() {
    left=()
    local dir pid var vars args marked
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" != "$$" ] || continue
        mapfile -t -d '' vars 2>/dev/null < "$dir/environ" || continue
        marked=0
        for var in "${vars[@]}"; do
            [ "$var" != "KV_TEST_RUN=$KV_TEST_RUN" ] || { marked=1; break; }
        done
        ((marked)) || continue
        mapfile -t -d '' args 2>/dev/null < "$dir/cmdline" || continue
        ((${#args[@]})) || continue # a zombie, which its parent or init reaps
        left+=("$pid ${args[*]}")
    done
}

# Fails, listing them, when programs that a stage started still run after a short wait; ends them so that
# the machine is left clean.
check_nothing_left() {
    local tries
    for ((tries = 0; tries < 50; ++tries)); do
        marked_processes
        ((${#left[@]})) || return 0
        sleep 0.1
    done
    echo "$1 left programs running:"
    printf '    %s\n' "${left[@]}"
    local pids=("${left[@]%% *}")
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for ((tries = 0; tries < 50; ++tries)); do
        marked_processes
        ((${#left[@]})) || break
        sleep 0.1
    done
    ((${#left[@]} == 0)) || kill -KILL "${left[@]%% *}" 2>/dev/null || true
    exit 1
}

jobs=$(nproc)

build_and_test() {
    local dir=$1; shift
    local filter=$1; shift
    cmake -S . -B "$dir" -G Ninja -DKV_BUILD_BENCH=ON "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    if [ -n "$filter" ]; then
        # Only the test programs that hold matching suites.
        local targets=()
        for d in $(grep -rlE --include='*.cpp' "TEST(_F|_P)?\(\w*$filter" tests | grep -v '^tests/\(support\|fuzz\)/' | xargs -r -n1 dirname | sort -u); do
            targets+=(--target "test_$(echo "${d#tests/}" | tr / _)")
        done
        cmake --build "$dir" -j "$jobs" "${targets[@]}"
    else
        cmake --build "$dir" -j "$jobs"
    fi
    if [ -n "$filter" ]; then
        (cd "$dir" && GTEST_FILTER="*${filter}*.*" ctest --output-on-failure -j "$jobs" -R '^test_')
    else
        (cd "$dir" && ctest --output-on-failure -j "$jobs")
    fi
    check_nothing_left "The tests in $dir"
}

# Each stage says what it cost, so the whole command's CPU time can be kept in check.
TIMEFORMAT='   CPU %U s user + %S s system, %R s wall'

# Debug information costs a large part of compiling and linking: the plain stage needs none, the
# sanitizer stages only line tables for their reports.
echo "== formatting =="
bash tools/format.sh --check
echo "== tests =="
time build_and_test build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
# Built with clang, so that the fuzz targets come out of the same build (tools/run-fuzz.sh configures
# build-asan the same way). -O1 compiles about an eighth slower than -O0 but runs the instrumented
# tests and the fuzz targets two to three times as fast.
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
asan=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF)
if command -v clang++ >/dev/null 2>&1; then
    asan+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON)
    # A folder configured for another compiler starts afresh.
    grep -q '^KV_FUZZ:BOOL=ON' build-asan/CMakeCache.txt 2>/dev/null || rm -rf build-asan
fi
time ASAN_OPTIONS=detect_leaks=1 build_and_test build-asan "" "${asan[@]}"
# Test suites whose name contains "Threads" are the ones that run several threads.
echo "== threaded tests under ThreadSanitizer =="
# -O1 is enough for the race detector and compiles faster than -O2.
time build_and_test build-tsan "Threads" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF
# The readers of outside bytes, each fuzzed for a short fixed time over its seed corpus.
echo "== fuzz targets =="
time bash tools/run-fuzz.sh 15
check_nothing_left "The fuzz targets"
