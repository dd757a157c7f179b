#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz, each for the given number of seconds (default 20), over a
# fresh corpus: the checked-in starting inputs of tests/fuzz/corpus/<kind>/ plus those the target
# makes from the writers, with the dictionary tests/fuzz/dict/<kind>.dict when there is one.
#
#   bash tools/run-fuzz.sh [SECONDS [TARGET...]]      e.g. bash tools/run-fuzz.sh 600 project_fuzz
#
# The targets live in the clang AddressSanitizer/UndefinedBehaviorSanitizer build of the test command
# (build-asan/, or the folder KV_FUZZ_BUILD names); run standalone, this configures and builds that
# folder the same way. Exits non-zero when a target finds a crash, a leak or a hang, naming the input
# that shows it; without clang++ it says so and skips.
set -euo pipefail

seconds="${1:-20}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KV_FUZZ_BUILD:-$root/build-asan}"
work="$build/fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run-fuzz: clang++ is not installed; fuzzing skipped"
    exit 0
fi

# The same configuration as the sanitizer stage of tools/run-tests.sh, so that neither rebuilds the
# other's work.
if ! grep -q '^KV_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    rm -rf "$build"
fi
# A folder made with other optimisation flags is reconfigured in place.
if ! grep -qx 'CMAKE_CXX_FLAGS_DEBUG:STRING=-O1 -g1' "$build/CMakeCache.txt" 2>/dev/null; then
    generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKV_SANITIZE=ON -DKV_FUZZ=ON \
        -DKV_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >"$work.build.log" 2>&1 || { tail -n 60 "$work.build.log"; exit 1; }

targets=("$@")
if ((${#targets[@]} == 0)); then
    mapfile -t targets < <(grep . "$build/fuzz-targets.txt")
fi

status=0
for target in "${targets[@]}"; do
    kind="${target%_fuzz}"
    corpus="$work/corpus/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$work/artifacts"
    # The checked-in starting inputs stay untouched: the fuzzer adds to a copy.
    if [ -d "$root/tests/fuzz/corpus/$kind" ]; then
        find "$root/tests/fuzz/corpus/$kind" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
    fi
    KV_FUZZ_WRITE_SEEDS="$corpus" "$build/tests/fuzz/$target" >"$work/$target.seeds.log" 2>&1 ||
        { echo "run-fuzz: $target could not write its starting inputs:"; tail -n 40 "$work/$target.seeds.log"; status=1; continue; }
    options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$work/artifacts/$target-")
    [ -f "$root/tests/fuzz/dict/$kind.dict" ] && options+=(-dict="$root/tests/fuzz/dict/$kind.dict")
    # Every project input runs a whole plug-in and touches tens of thousands of coverage features.
    # By default the entropic schedule counts each of them as rare until it has been seen 255 times
    # and searches that list for every feature of every run, which cost more than the input itself.
    # Past the 100 rarest features it still keeps, a feature seen twice now counts as common.
    [ "$target" = project_fuzz ] && options+=(-entropic_feature_frequency_threshold=2)
    log="$work/$target.log"
    if "$build/tests/fuzz/$target" "${options[@]}" "$corpus" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        echo "run-fuzz: $target: no crash in ${seconds} s, ${runs:-?} inputs, $(find "$corpus" -type f | wc -l) in the corpus"
    else
        echo "run-fuzz: $target FAILED; the input is in $work/artifacts/, the end of $log:"
        tail -n 40 "$log"
        status=1
    fi
done
exit "$status"
