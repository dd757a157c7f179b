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
#   bash tools/check-daws.sh [--plugin BOUND.so] [--only ardour|muse] [--keep] [--gestures-on-idle]
#
# --plugin takes a bound plug-in instead of building one; --keep keeps the work folder (logs, sessions,
# recordings). MusE loads the plug-in through tools/check-daws/VstCallLog.cpp, which logs on which thread
# and inside which host call the gesture calls come; --gestures-on-idle makes it move the plug-in's
# gesture calls from processReplacing to the next effEditIdle, to see what MusE does with them there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/tools/check-daws"

plugin=""
only=""
keep=0
gestures_on_idle=0
while [ $# -gt 0 ]; do
    case "$1" in
        --plugin) plugin=$(realpath "$2"); shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --gestures-on-idle) gestures_on_idle=1; shift ;;
        *) echo "usage: $0 [--plugin BOUND.so] [--only ardour|muse] [--keep] [--gestures-on-idle]" >&2; exit 2 ;;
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
# PASS with the name when the command succeeds, FAIL otherwise.
check_line() {
    local what="$1"
    shift
    if "$@" > /dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}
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

# Starts a virtual X display with openbox on it; sets display to its name.
display=""
start_display() {
    [ -n "$display" ] && return 0
    local fifo="$work/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$fifo" > "$work/xvfb.log" 2>&1 &
    started+=($!)
    local number
    read -r -t 30 number < "$fifo" || { cat "$work/xvfb.log"; return 1; }
    display=":$number"
    DISPLAY=$display openbox > "$work/openbox.log" 2>&1 &
    started+=($!)
    wait_for "DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window" 20
}

# The first window whose name matches, on the virtual display.
find_window() { DISPLAY=$display xdotool search --name "$1" 2>/dev/null | head -1; }

# Closes the dialogs MusE opens at start (its tip of the day, the MIDI instrument set-up question).
close_muse_dialogs() {
    local name w
    for name in "Instrument initialization" "Did you know"; do
        for w in $(DISPLAY=$display xdotool search --name "$name" 2>/dev/null); do
            DISPLAY=$display xdotool key --window "$w" Escape 2>/dev/null
        done
    done
}

# Drags the first knob of the example's editor (window $1) up while the transport rolls; the knob sits
# 45 and 31 pixels from the corner of the plug-in's own window.
drag_first_knob() {
    local X Y WIDTH HEIGHT SCREEN
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$1")"
    DISPLAY=$display xdotool mousemove $((X + 45)) $((Y + 31))
    sleep 0.2
    DISPLAY=$display xdotool mousedown 1
    for _ in $(seq 20); do
        DISPLAY=$display xdotool mousemove_relative -- 0 -3
        sleep 0.05
    done
    sleep 0.3
    DISPLAY=$display xdotool mouseup 1
}

# The logging plug-in: loads the bound copy, passes every call through and logs the gesture calls.
build_call_log() {
    [ -f "$work/call-log/KorvanePolySynth.so" ] && return 0
    mkdir -p "$work/call-log"
    g++ -std=c++20 -O1 -Wall -Wextra -shared -fPIC -I"$root" -o "$work/call-log/KorvanePolySynth.so" \
        "$here/VstCallLog.cpp" -ldl > "$work/call-log.log" 2>&1 || { cat "$work/call-log.log"; return 1; }
}

check_muse() {
    echo "== MusE (Xvfb, openbox, JACK dummy server)"
    if ! ensure_packages muse jackd2 xvfb openbox xdotool x11-utils sox; then
        skip "MusE: its Debian packages could not be installed"
        return
    fi
    if ! build_call_log; then
        fail "MusE: building the logging plug-in"
        return
    fi
    if ! start_display; then
        skip "MusE: no virtual X display could be started"
        return
    fi
    local home="$work/muse-home" log="$work/muse-calls.log" project="$work/muse.med" jack="kvcheck$$"
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    cp "$here/muse-project.med" "$project"
    local env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
        XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" JACK_DEFAULT_SERVER="$jack" JACK_NO_AUDIO_RESERVATION=1
        LXVST_PATH="$work/call-log" KV_CALL_LOG_PLUGIN="$work/vst/KorvanePolySynth.so" KV_CALL_LOG="$log"
        KV_CALL_LOG_UPDATE_DISPLAY_AT=60 KV_CALL_LOG_GESTURES_ON_IDLE=$gestures_on_idle)

    env "${env[@]}" jackd -n "$jack" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
    started+=($!)
    if ! env "${env[@]}" jack_wait -w -t 20 > /dev/null 2>&1; then
        cat "$work/jackd.log"
        skip "MusE: the JACK dummy server did not start"
        return
    fi
    env "${env[@]}" muse -J -F -R "$project" > "$work/muse.log" 2>&1 &
    local muse=$!
    started+=($muse)

    local editor=""
    for _ in $(seq 120); do
        close_muse_dialogs
        editor=$(find_window "Korvane Poly Synth")
        [ -n "$editor" ] && break
        kill -0 "$muse" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$editor" ]; then
        grep -v QCursor "$work/muse.log" | tail -20
        fail "MusE: the plug-in's editor did not open (MusE $(kill -0 "$muse" 2>/dev/null && echo running || echo gone))"
        return
    fi
    pass "MusE: loaded the project and opened the plug-in's editor"
    close_muse_dialogs
    grep -q "first processReplacing" "$log" 2>/dev/null || wait_for "grep -q 'first processReplacing' '$log'" 20
    check_line "MusE: the plug-in processes" grep -q "first processReplacing" "$log"
    grep -m1 "host product" "$log" | sed 's/.*host product/INFO MusE: names itself/'

    # The logging plug-in's own audioMasterUpdateDisplay, from its 60th effEditIdle, before anything else.
    local main
    main=$(find_window "MusE Project")
    if wait_for "grep -q '^.* returned from audioMasterUpdateDisplay' <(sed -n '/probe:/,\$p' '$log')" 30; then
        grep -q "effEditIdle from inside audioMasterUpdateDisplay" "$log" &&
            echo "INFO MusE: calls effEditIdle from inside audioMasterUpdateDisplay" ||
            echo "INFO MusE: makes no effEditIdle inside audioMasterUpdateDisplay"
        sleep 1
        case "$(DISPLAY=$display xdotool getwindowname "$main" 2>/dev/null)" in
            *unsaved*) echo "INFO MusE: audioMasterUpdateDisplay marked the project modified" ;;
            *) echo "INFO MusE: audioMasterUpdateDisplay left the project unmodified" ;;
        esac
    fi

    # Rolls with JACK's transport and records what MusE plays.
    local port0 port1
    port0=$(env "${env[@]}" jack_lsp | grep -m1 ':Out 1-0$')
    port1=$(env "${env[@]}" jack_lsp | grep -m1 ':Out 1-1$')
    env "${env[@]}" timeout 20 jack_rec -f "$work/muse.wav" -d 3 "$port0" "$port1" > /dev/null 2>&1 &
    local rec=$!
    started+=($rec)
    (echo play; sleep 3.5; echo stop; echo locate 0; sleep 1; echo quit) |
        env "${env[@]}" timeout 20 jack_transport > /dev/null 2>&1
    wait "$rec"
    local peak
    peak=$(sox "$work/muse.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
    echo "INFO MusE: peak ${peak:-none} in what it played"
    check_line "MusE: the plug-in makes sound" awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.01) }'

    # Rolls again and drags a knob meanwhile: the track's automation is in Touch, so the drag is one
    # gesture MusE records.
    echo "--- rolling" >> "$log"
    (echo play; sleep 8; echo stop; sleep 1; echo quit) | env "${env[@]}" timeout 20 jack_transport > /dev/null 2>&1 &
    started+=($!)
    sleep 2
    drag_first_knob "$editor"
    sleep 7

    local gestures
    gestures=$(sed -n '/--- rolling/,$p' "$log" | grep -E 'call audioMaster(BeginEdit|EndEdit)')
    if [ -z "$gestures" ]; then
        fail "MusE: the knob drag sent no audioMasterBeginEdit (did the drag reach the knob?)"
        return
    fi
    echo "$gestures" | sed 's/^[0-9.]* tid=[0-9]* call /INFO MusE: /'
    sed -n '/--- rolling/,$p' "$log" | grep -o 'call audioMasterAutomate.* in=[a-zA-Z-]*' | sed 's/ index.* in=/ in=/' |
        sort | uniq -c | sed 's/^ *\([0-9]*\) call \(.*\)/INFO MusE: \1 x \2/'
    if wait_for "grep -q 'returned from audioMasterEndEdit' '$log'" 10; then
        pass "MusE: audioMasterEndEdit returned"
    else
        fail "MusE: audioMasterEndEdit never returned: MusE hangs ($(grep -c 'not finished' "$work/jackd.log") JACK cycles not finished)"
        return
    fi

    # Saved with Ctrl+S: the Touch lane of the dragged parameter holds the drag.
    local before index
    before=$(stat -c %Y "$project")
    sleep 1.1
    DISPLAY=$display xdotool windowactivate --sync "$main" > /dev/null 2>&1
    DISPLAY=$display xdotool key ctrl+s
    if ! wait_for "[ \$(stat -c %Y '$project') != $before ]" 30; then
        fail "MusE: Ctrl+S saved nothing within 30 s"
        return
    fi
    pass "MusE: saved the project"
    index=$(sed -n '/--- rolling/,$p' "$log" | grep -m1 -o 'BeginEdit index=[0-9]*' | sed 's/.*=//')
    # A synth's plug-in parameters are MusE controllers 0x9000 + index; a lane's events follow its tag.
    if sed -n "/controller id=\"$((0x9000 + index))\"/{n;p}" "$project" | grep -qE '^ *[0-9]+ [0-9.e-]+,'; then
        pass "MusE: the Touch lane recorded the drag"
    else
        fail "MusE: the Touch lane of parameter $index recorded nothing"
    fi
    check_line "MusE: still running" kill -0 "$muse"
    stop_started
    display=""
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
