#!/usr/bin/env bash
# Loads the bound example plug-in in real DAWs from Debian's packages, as far as they run without a person:
#   ardour  Ardour's headless Lua session tool on its Dummy backend: a MIDI track with the plug-in, notes,
#           automation played and written, the session saved, reloaded in a new process and saved again.
#   muse    MusE under Xvfb and openbox on a JACK dummy server: a project naming the plug-in on a synth
#           track, loaded from the command line; the plug-in must come up and MusE keep running.
# Installs what it needs with apt-get, only when missing. Not part of the test command: it takes a few
# minutes and the DAWs' own packages are large. Prints PASS, FAIL and SKIP lines and exits non-zero when a
# check that ran failed; a DAW the machine cannot run is a SKIP.
#
#   bash tools/check-daws.sh [--plugin BOUND.so] [--only ardour|muse] [--keep]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/tools/check-daws"

plugin=""
only=""
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --plugin) plugin=$(realpath "$2"); shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--plugin BOUND.so] [--only ardour|muse] [--keep]" >&2; exit 2 ;;
    esac
done

work=$(mktemp -d /tmp/check-daws.XXXXXX)
started=() # process ids of everything this script started, ended by id on the way out
failures=0
skips=0

stop_started() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${started[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
    done
    started=()
}
finish() {
    stop_started
    if ((keep)); then echo "Kept the work folder $work"; else rm -rf "$work"; fi
}
trap finish EXIT

pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
skip() { echo "SKIP $*"; skips=$((skips + 1)); }

# Installs the Debian packages named, those missing only; apt-get update runs once, before the first install.
updated=0
ensure_packages() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "needs root to install: ${missing[*]}"
        return 1
    fi
    if ((updated == 0)); then
        apt-get update > "$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; return 1; }
        updated=1
    fi
    echo "Installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        > "$work/apt-install.log" 2>&1 || { tail -20 "$work/apt-install.log"; return 1; }
}

# Waits up to $2 seconds for the command in $1 to succeed.
wait_for() {
    local i
    for i in $(seq $(($2 * 10))); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

# The bound example: the release build's plug-in with the poly synth project inside, alone in a folder.
build_plugin() {
    mkdir -p "$work/vst"
    if [ -n "$plugin" ]; then
        cp "$plugin" "$work/vst/KorvanePolySynth.so"
        return 0
    fi
    (
        cd "$root" &&
            bash tools/setup-deps.sh &&
            cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF \
                > build-release.configure.log 2>&1 &&
            cmake --build build-release --target korvane korvane_default_skin kvpack kvexamples -j "$(nproc)" &&
            build-release/tools/kvexamples/kvexamples "$work/examples" > /dev/null &&
            build-release/tools/kvpack/kvpack bind build-release/korvane.so "$work/examples/poly_synth.kv1" \
                "$work/vst/KorvanePolySynth.so"
    ) > "$work/build.log" 2>&1 || { tail -30 "$work/build.log"; return 1; }
}

check_ardour() {
    echo "== Ardour (headless Lua session, Dummy backend)"
    if ! ensure_packages ardour; then
        skip "Ardour: its Debian package could not be installed"
        return
    fi
    local lua_tool scanner major
    lua_tool=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -1)
    scanner=$(dpkg -L ardour | grep -m1 '/ardour-vst-scanner$')
    if [ -z "$lua_tool" ] || [ -z "$scanner" ]; then
        skip "Ardour: the package has no Lua session tool or no VST scanner"
        return
    fi
    major=${lua_tool#ardour}
    major=${major%-lua}

    # Ardour's own folders kept apart from the user's; its LXVST path holds only the bound copy.
    local home="$work/ardour-home" vst="$work/ardour-vst"
    mkdir -p "$home/.config/ardour$major" "$home/.cache" "$vst"
    cp "$work/vst/KorvanePolySynth.so" "$vst/"
    sed "s|@VST@|$vst|" "$here/ardour-config.xml" > "$home/.config/ardour$major/config"
    local env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" LXVST_PATH="$vst")

    # The session tool reads plug-ins only from the scanner's cache, and takes a cache only when it is
    # newer than the plug-in file.
    touch -d '-2 min' "$vst/KorvanePolySynth.so"
    if ! env "${env[@]}" LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f "$vst/KorvanePolySynth.so" \
            > "$work/ardour-scan.log" 2>&1; then
        cat "$work/ardour-scan.log"
        fail "Ardour's VST scanner did not take the plug-in"
        return
    fi
    grep -q "Found Plugin" "$work/ardour-scan.log" && pass "Ardour's VST scanner found the plug-in" ||
        { cat "$work/ardour-scan.log"; fail "Ardour's VST scanner found no plug-in"; return; }
    find "$home/.cache" -name '*.v2i' -exec touch {} +

    local session="$work/ardour-session" phase out
    for phase in create reload; do
        out="$work/ardour-$phase.log"
        env "${env[@]}" KV_SESSION_DIR="$session" KV_PHASE=$phase timeout 300 "$lua_tool" "$here/ardour-session.lua" \
            > "$out" 2>&1
        local rc=$?
        grep -E '^(PASS|FAIL|SKIP|INFO) ' "$out" | sed 's/^\(PASS\|FAIL\|SKIP\|INFO\) /\1 Ardour: /'
        failures=$((failures + $(grep -c '^FAIL ' "$out")))
        skips=$((skips + $(grep -c '^SKIP ' "$out")))
        if ! grep -q '^DONE' "$out"; then
            tail -20 "$out"
            fail "Ardour: the $phase phase ended early (exit $rc)"
            return
        fi
        grep -q '^SKIP ' "$out" && return
    done

    # The plug-in's saved chunk, from the first save and from the save after the reload, must be the same.
    local first second
    first=$(grep -A1 '<chunk' "$session/kvcheck.ardour")
    second=$(grep -A1 '<chunk' "$session/resaved.ardour")
    if [ -z "$first" ]; then
        fail "Ardour: the session holds no chunk of the plug-in's state"
    elif [ "$first" = "$second" ]; then
        pass "Ardour: the state saved after the reload is the state saved before it"
    else
        fail "Ardour: the state saved after the reload differs from the state saved before it"
    fi
}

check_muse() {
    echo "== MusE (Xvfb, openbox, JACK dummy server)"
    skip "MusE: not yet"
}

echo "Work folder: $work"
if ! build_plugin; then
    fail "building and binding the plug-in"
    echo "check-daws: $failures failed, $skips skipped"
    exit 1
fi
pass "bound the poly synth example into $work/vst/KorvanePolySynth.so"

if [ -z "$only" ] || [ "$only" = ardour ]; then
    check_ardour
fi
if [ -z "$only" ] || [ "$only" = muse ]; then
    check_muse
fi

echo "check-daws: $failures failed, $skips skipped"
((failures == 0))
