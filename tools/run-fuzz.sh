#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang++ into build-fuzz/ and runs each for the given
# number of seconds (default 20) over a fresh copy of its seed corpus. Exits non-zero when a target
# finds a crash, a leak or a hang; without clang++ it says so and skips.
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run-fuzz: clang++ is not installed; fuzzing skipped"
    exit 0
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root/tests/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j3 >/dev/null

status=0
while read -r target; do
    [ -n "$target" ] || continue
    corpus="$build/corpus/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$build/artifacts"
    # The checked-in starting inputs stay untouched: the fuzzer adds to a copy.
    starting_inputs="$root/tests/fuzz/corpus/${target%_fuzz}"
    if [ -d "$starting_inputs" ]; then
        find "$starting_inputs" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
    fi
    log="$build/$target.log"
    if "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$log" 2>&1; then
        echo "run-fuzz: $target: no crash in ${seconds} s ($(grep -c . "$log") log lines)"
    else
        echo "run-fuzz: $target FAILED; the input is in $build/artifacts/, the end of $log:"
        tail -n 40 "$log"
        status=1
    fi
done <"$build/fuzz-targets.txt"
exit "$status"
