#!/usr/bin/env bash
# Runs the thread tests (every suite whose name contains "Threads") of the test programs of a build many
# times at once, with busy loops beside them, so that a result that depends on how a loaded machine
# schedules threads shows up. Builds nothing: build the test programs first.
#
#   bash tools/stress-threads.sh [-b BUILD] [-n ROUNDS] [-j COPIES] [-l BUSY] [-t SECONDS] [-f FILTER]
#                                [PROGRAM...]
#
#   -b  the build folder (default build)
#   -n  rounds (default 8): each runs every program COPIES times
#   -j  copies of a program run at once (default 4 x the processors)
#   -l  busy loops beside them (default the processors; 0: none)
#   -t  seconds after which a run counts as hung (default 900)
#   -f  another test filter (gtest's form; default '*Threads*.*', e.g. 'StateRestoreThreads.*')
#   PROGRAM  test programs to run (names such as test_shell); default every test_* program of the build
#
# Prints a line for each failed run and a summary; exits non-zero when any run failed.
set -euo pipefail

build=build
runs=8
copies=$((4 * $(nproc)))
busy=$(nproc)
limit=900
filter='*Threads*.*'
usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
}
while getopts "b:n:j:l:t:f:h" option; do
    case $option in
        b) build=$OPTARG ;;
        n) runs=$OPTARG ;;
        j) copies=$OPTARG ;;
        l) busy=$OPTARG ;;
        t) limit=$OPTARG ;;
        f) filter=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
for number in "$runs" "$copies" "$busy" "$limit"; do
    [[ $number =~ ^[0-9]+$ ]] || usage
done
((runs > 0 && copies > 0)) || usage

tests_dir=$(cd "$build/tests" 2>/dev/null && pwd) || {
    echo "stress-threads: no test programs in $build/tests (build them first)" >&2
    exit 2
}
programs=()
if (($# > 0)); then
    for name in "$@"; do
        [[ -x $tests_dir/$name && $name == test_* ]] || {
            echo "stress-threads: no test program $tests_dir/$name" >&2
            exit 2
        }
        programs+=("$name")
    done
else
    while IFS= read -r path; do
        programs+=("$(basename "$path")")
    done < <(find "$tests_dir" -maxdepth 1 -type f -name 'test_*' -executable | sort)
fi

# Only the programs that hold such suites, and how many tests each runs.
selected=()
for program in "${programs[@]}"; do
    count=$(cd "$tests_dir" && "./$program" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ' || true)
    if ((count > 0)); then
        selected+=("$program")
        echo "$program: $count tests matching $filter"
    fi
done
if ((${#selected[@]} == 0)); then
    echo "stress-threads: no test matching $filter in the programs asked for" >&2
    exit 2
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/stress-threads.XXXXXX")
loops=()
stop_loops() {
    for pid in "${loops[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    loops=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT TERM
for ((i = 0; i < busy; i++)); do
    (while :; do :; done) &
    loops+=($!)
done

# One run: the program's thread suites in the test folder (where the test command runs them); its
# output is kept only when it failed.
export tests_dir filter limit logs
run_one() {
    local program=$1 number=$2
    local log="$logs/$program.$number.log"
    local status=0
    (cd "$tests_dir" && timeout --kill-after=10 "$limit" "./$program" --gtest_filter="$filter" > "$log" 2>&1) ||
        status=$?
    if ((status == 0)); then
        rm -f "$log"
        return 0
    fi
    local what
    if ((status == 124 || status == 137)); then
        what="hung (no end within ${limit} s)"
    else
        what=$(grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.' "$log" | grep -v ' listed below' | sed 's/^\[  FAILED  \] //; s/ (.*//' |
            sort -u | paste -sd ' ' -)
        [[ -n $what ]] || what="exit status $status"
    fi
    echo "FAIL $program run $number: $what (log: $log)"
    return 1
}
export -f run_one

echo "running ${runs} rounds of ${copies} copies at once, beside ${busy} busy loops"
start=$SECONDS
failed=0
# Failures print as they come and are counted from the copy kept of them.
for program in "${selected[@]}"; do
    for ((n = 1; n <= runs * copies; n++)); do
        printf '%s %s\n' "$program" "$n"
    done
done | xargs -P "$copies" -L 1 bash -c 'run_one "$0" "$1"' 2>&1 | tee "$logs/failures" || failed=1
stop_loops
total=$((${#selected[@]} * runs * copies))
failures=$(grep -c '^FAIL ' "$logs/failures" || true)
echo "stress-threads: $((total - failures)) of $total runs passed, $failures failed ($((SECONDS - start)) s)"
if ((failures == 0 && failed == 0)); then
    rm -f "$logs/failures"
    rmdir "$logs" 2>/dev/null || true
    exit 0
fi
exit 1
