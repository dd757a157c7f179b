#!/usr/bin/env bash
# Loads the bound example plug-in in real DAWs from Debian's packages, as far as they run without a person:
#   ardour         Ardour's headless Lua session tool on its Dummy backend: a MIDI track with the plug-in,
#                  notes (the track's meter must show sound), a lane played and one written, the session
#                  saved, reloaded in a new process (parameter and sound back) and saved again (same state).
#   ardour-window  Ardour itself under Xvfb and openbox: the session opens with the plug-in's editor, the
#                  first knob is dragged with its lanes in Touch, Latch and Write (a session each), stopped
#                  and rolling; Ardour must live on and the saved lane keep its points while stopped and
#                  hold the drag while rolling. Ardour saves no lane in Write, so Write is chosen on each
#                  lane in Ardour's editor, as a user does, and read back off the lane's button (OCR). Then (Touch), the session saved, "Learn" is chosen in the
#                  knob's menu: the plug-in's one audioMasterUpdateDisplay must mark the session modified. Then a second
#                  plug-in (kvexamples' check_faces.kv1) with a "Multistage Env" drawing: a breakpoint dragged
#                  must make one audioMasterUpdateDisplay once let go and mark the saved session modified, a
#                  drag back to where it began none.
#   muse           MusE under Xvfb and openbox on a JACK dummy server: a project naming the plug-in on a synth
#                  track, loaded from the command line; it must play the notes, and a knob dragged with the
#                  track's automation in Touch while rolling must end (no hang) and be recorded on save.
#   ardour-keys    Ardour's window with check_faces.kv1, its lanes in Touch, Latch and Write, stopped and
#                  rolling: its "Button (toggle)" and knob reached by a click into their readout then
#                  Shift+Tab or Tab, and a breakpoint of its drawing clicked, must take their keys (space,
#                  Up, an arrow) as one gesture (one display update for the drawing) while the transport
#                  stays; the space bar at the knob or the drawing must reach Ardour. A click straight on
#                  the toggle or the knob focuses the panel, not the image: the space bar then is Ardour's.
#                  Then, stopped and rolling, each edit that changes the saved state and no host parameter,
#                  made in the editor as a user makes it, the session saved before (its title loses the
#                  "*"): a breakpoint of the drawing and a "WaveShaper" point dragged, a bank chosen on a
#                  SoundFont face, text typed into a "Text Entry" and into the program's name, "Learn" or
#                  "UnLearn" chosen in the knob's menu; each must make one audioMasterUpdateDisplay (a drag
#                  once let go; a drag back to where it began none) and mark the session modified again.
#                  In the Touch session each road (and a click on the knob's readout, into the "Text
#                  Entry", on a plain slider's thumb and on a plain button) is followed by Ardour's own
#                  shortcuts, a marker added in Ardour's window before the road so that it has something
#                  to undo: Ctrl+S must write the session file (newer, holding the marker) and take the
#                  title's "*", Ctrl+Z must undo the marker, neither may make a gesture or a display
#                  update of the plug-in's, and the space bar must run the transport where the control
#                  leaves it. Then the knob's Up, and at once the transport stopped, the plug-in
#                  deactivated (the bypass button of Ardour's plug-in window; three times, Ardour opened
#                  again should it die), and the session closed (Ctrl+Q 0.3 s after the key, whose
#                  "Unsaved Session" question is read and answered "Save and quit"): the gesture must come on Ardour's GUI thread
#                  or in its processing, never on one of the plug-in's own threads nor on the editor
#                  thread that calls effEditIdle (Ardour's automation crashes there), Ardour must live
#                  on (or end without a crash) and the saved lane hold the edit.
#   muse-keys      the same key roads in MusE, stopped and rolling, with the same shortcuts after them;
#                  MusE takes no Ctrl+S in its plug-in window (a SKIP), so there the plug-in's silence
#                  is judged.
# In the last two the DAW loads the plug-in through tools/check-daws/VstCallLog.cpp, which logs on which
# thread (the host's main thread, the one that calls effEditIdle, another the host calls the plug-in on,
# or one of the plug-in's own; and the thread's name) and inside which host call the gesture calls
# (audioMasterBeginEdit, Automate, EndEdit) arrive; the INFO lines say so, and (MusE) whether
# audioMasterUpdateDisplay (made by the logger once the editor runs) marked the project modified; in
# Ardour's window that check rests on the plug-in's own call. Before each Ctrl+S the dialogs MusE opens
# seconds after a project shows are closed; a save that does not come names the window with the X focus.
# Installs what it needs with apt-get, only when missing. Not part of the test command: it takes about
# two minutes after the build (ardour-keys alone some twenty), and the DAWs' packages are large. Prints
# PASS, FAIL, SKIP and INFO lines and exits non-zero when a check that ran failed; what the machine cannot
# run is a SKIP.
#
#   bash tools/check-daws.sh [--plugin BOUND.so | --build DIR] [--only CHECK] [--keep]
#                            [--gestures-on-idle]
#
# --plugin takes a bound plug-in instead of building one; --build binds the plug-in of an existing build
# folder (default: a release build in build-release, as tools/run-main.sh makes); --keep keeps the work
# folder (logs, sessions, recordings); --gestures-on-idle makes the logger move the plug-in's gesture calls
# from processReplacing to the host's next effEditIdle, to see what each DAW does with them there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/tools/check-daws"

plugin=""
build=""
only=""
keep=0
gestures_on_idle=0
while [ $# -gt 0 ]; do
    case "$1" in
        --plugin) plugin=$(realpath "$2"); shift 2 ;;
        --build) build=$(realpath "$2"); shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --gestures-on-idle) gestures_on_idle=1; shift ;;
        *)
            echo "usage: $0 [--plugin BOUND.so | --build DIR] [--only CHECK] [--keep]" \
                "[--gestures-on-idle]" >&2
            exit 2
            ;;
    esac
done

work=$(mktemp -d /tmp/check-daws.XXXXXX)
started=() # process ids of everything this script started, ended by id on the way out
passes=0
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

pass() { echo "PASS $*"; passes=$((passes + 1)); }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
skip() { echo "SKIP $*"; skips=$((skips + 1)); }
# PASS with the name when the command succeeds, FAIL otherwise.
check_line() {
    local what="$1"
    shift
    if "$@" > /dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}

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

# The bound example: the build's plug-in with the poly synth project inside, alone in a folder.
build_plugin() {
    mkdir -p "$work/vst"
    if [ -n "$plugin" ]; then
        cp "$plugin" "$work/vst/KorvanePolySynth.so"
        return 0
    fi
    (
        cd "$root" || exit 1
        bash tools/setup-deps.sh || exit 1
        if [ -z "$build" ]; then
            build="$root/build-release"
            cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF \
                > build-release.configure.log 2>&1 || exit 1
        fi
        cmake --build "$build" --target korvane korvane_default_skin kvpack kvexamples -j "$(nproc)" &&
            "$build/tools/kvexamples/kvexamples" "$work/examples" > /dev/null &&
            "$build/tools/kvpack/kvpack" bind "$build/korvane.so" "$work/examples/poly_synth.kv1" \
                "$work/vst/KorvanePolySynth.so" &&
            "$build/tools/kvpack/kvpack" bind "$build/korvane.so" "$work/examples/check_faces.kv1" \
                "$work/vst/KorvaneFaces.so"
    ) > "$work/build.log" 2>&1 || { tail -30 "$work/build.log"; return 1; }
}

# Ardour's folders kept apart from the user's, its LXVST path ($2) holding only the plug-in file $1; sets
# lua_tool and ardour_env. The session tool reads plug-ins only from the VST scanner's cache, and takes a
# cache only when it is newer than the plug-in file.
lua_tool=""
ardour_env=()
setup_ardour() {
    local plugin_file="$1" vst="$2" home="$3" inner="${4:-$work/vst/KorvanePolySynth.so}" scanner major
    lua_tool=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -1)
    scanner=$(dpkg -L ardour | grep -m1 '/ardour-vst-scanner$')
    if [ -z "$lua_tool" ] || [ -z "$scanner" ]; then
        echo "the ardour package has no Lua session tool or no VST scanner"
        return 2
    fi
    major=${lua_tool#ardour}
    major=${major%-lua}
    mkdir -p "$home/.config/ardour$major" "$home/.cache" "$vst"
    cp "$plugin_file" "$vst/KorvanePolySynth.so"
    sed "s|@VST@|$vst|" "$here/ardour-config.xml" > "$home/.config/ardour$major/config"
    # Ardour's first-run wizard is skipped where this marker exists.
    touch "$home/.config/ardour$major/.a$major"
    ardour_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" LXVST_PATH="$vst"
        KV_CALL_LOG_PLUGIN="$inner")
    touch -d '-2 min' "$vst/KorvanePolySynth.so"
    if ! env "${ardour_env[@]}" LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f \
            "$vst/KorvanePolySynth.so" > "$home/scan.log" 2>&1 || ! grep -q "Found Plugin" "$home/scan.log"; then
        cat "$home/scan.log"
        return 1
    fi
    find "$home/.cache" -name '*.v2i' -exec touch {} +
}

check_ardour() {
    echo "== Ardour (headless Lua session, Dummy backend)"
    if ! ensure_packages ardour; then
        skip "Ardour: its Debian package could not be installed"
        return
    fi
    setup_ardour "$work/vst/KorvanePolySynth.so" "$work/ardour-vst" "$work/ardour-home"
    case $? in
        0) pass "Ardour's VST scanner found the plug-in" ;;
        2) skip "Ardour: the package has no Lua session tool or no VST scanner"; return ;;
        *) fail "Ardour's VST scanner did not take the plug-in"; return ;;
    esac
    local env=("${ardour_env[@]}")

    local session="$work/ardour-session" phase out
    for phase in create reload; do
        out="$work/ardour-$phase.log"
        env "${env[@]}" KV_SESSION_DIR="$session" KV_PHASE=$phase timeout 300 "$lua_tool" "$here/ardour-session.lua" \
            > "$out" 2>&1
        local rc=$?
        grep -E '^(PASS|FAIL|SKIP|INFO) ' "$out" | sed 's/^\(PASS\|FAIL\|SKIP\|INFO\) /\1 Ardour: /'
        passes=$((passes + $(grep -c '^PASS ' "$out")))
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

# The innermost window under the top-level window $1 (the plug-in's own): prints its left and top on screen.
innermost_window_corner() {
    DISPLAY=$display xwininfo -id "$1" -tree 2>/dev/null |
        sed -n 's/^ *0x[0-9a-f]* (has no name): ()  \([0-9]*\)x\([0-9]*\)+[-0-9]*+[-0-9]*  +\([-0-9]*\)+\([-0-9]*\)$/\1 \2 \3 \4/p' |
        awk '$1 >= 200 && $2 >= 100 { x = $3; y = $4 } END { if (x != "") print x, y }'
}

# Drags the first knob of the example's editor up (or by $3 pixels a step, 20 steps); it sits 46 and 53
# pixels from the corner $1 $2 of the plug-in's own window.
drag_knob_at() {
    DISPLAY=$display xdotool mousemove $(($1 + 46)) $(($2 + 53))
    sleep 0.2
    DISPLAY=$display xdotool mousedown 1
    for _ in $(seq 20); do
        DISPLAY=$display xdotool mousemove_relative -- 0 "${3:--3}"
        sleep 0.05
    done
    sleep 0.3
    DISPLAY=$display xdotool mouseup 1
}

# A change of the saved state that no host parameter carries, made in the editor as a user makes it
# ("Learn" in the first knob's menu, whose first entry it is): the plug-in's own audioMasterUpdateDisplay,
# one, must mark the saved session modified ($1 Ardour's main window, $2 the editor's corner, $3 the log).
state_change_marks_session() {
    local main=$1 corner=$2 log=$3 before title
    title=$(DISPLAY=$display xdotool getwindowname "$main")
    case "$title" in
        \**) echo "INFO Ardour's window: the session was still marked modified after the save" ;;
    esac
    before=$(grep -c 'call audioMasterUpdateDisplay' "$log")
    echo "--- learn" >> "$log"
    # shellcheck disable=SC2086
    set -- $corner
    DISPLAY=$display xdotool mousemove $(($1 + 46)) $(($2 + 53))
    sleep 0.3
    DISPLAY=$display xdotool click 3
    sleep 1
    DISPLAY=$display xdotool mousemove_relative -- 12 9
    sleep 0.3
    DISPLAY=$display xdotool click 1
    wait_for "[ \$(grep -c 'call audioMasterUpdateDisplay' '$log') -gt $before ]" 15
    sleep 2
    local made=$(($(grep -c 'call audioMasterUpdateDisplay' "$log") - before))
    sed -n '/--- learn/,$p' "$log" | grep 'call audioMasterUpdateDisplay' |
        sed "s/^[0-9.]* tid=[0-9]* call /INFO Ardour's window: after Learn: /"
    if ((made != 1)); then
        fail "Ardour's window: \"Learn\" in the knob's menu made $made audioMasterUpdateDisplay (one expected)"
        return
    fi
    pass "Ardour's window: \"Learn\" in the knob's menu made one audioMasterUpdateDisplay"
    case "$(DISPLAY=$display xdotool getwindowname "$main")" in
        \**) pass "Ardour's window: the plug-in's audioMasterUpdateDisplay marked the session modified" ;;
        *) fail "Ardour's window: the session stayed unmarked after the plug-in's audioMasterUpdateDisplay" ;;
    esac
}

# Opens SESSION in Ardour's window on a display of its own, LOG its output, and waits for the session's
# window and the plug-in's editor (titled like EDITOR), answering dialogs at start (the memory-lock
# warning, a changed I/O device) with their default. Sets the caller's `main`, `editor` and `ardour`
# (the process); reports a skip or a failure under WHAT and returns 1 when it cannot.
open_ardour_window() {
    local what="$1" file="$2" out="$3" title="$4" w
    if ! start_display; then
        skip "$what: no virtual X display could be started"
        return 1
    fi
    env "${env[@]}" DISPLAY="$display" ardour -n -a "$file" > "$out" 2>&1 &
    ardour=$!
    started+=($ardour)
    for _ in $(seq 120); do
        main=$(find_window "^kvcheck - Ardour$")
        editor=$(find_window "$title")
        [ -n "$main" ] && [ -n "$editor" ] && break
        for w in $(DISPLAY=$display xdotool search --onlyvisible --name "." 2>/dev/null); do
            case "$(DISPLAY=$display xdotool getwindowname "$w" 2>/dev/null)" in
                *Ardour* | *Korvane*) ;;
                *) DISPLAY=$display xdotool key --window "$w" Return 2>/dev/null ;;
            esac
        done
        kill -0 "$ardour" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$main" ] || [ -z "$editor" ]; then
        tail -20 "$out"
        fail "$what: the session or the plug-in's editor did not open"
        return 1
    fi
}

# Makes the session $2 (lua tool log $3) with a MIDI track playing the plug-in named $4, every lane of it
# in the mode $5, and its editor shown when Ardour opens it; reports a failure under $1 when it cannot.
make_window_session() {
    local what="$1" session="$2" out="$3" name="$4" mode="$5"
    env "${env[@]}" KV_SESSION_DIR="$session" KV_PHASE=touch KV_PLUGIN_NAME="$name" KV_LANE_MODE="$mode" \
        timeout 300 "$lua_tool" "$here/ardour-session.lua" > "$out" 2>&1
    if ! grep -q '^PASS every lane' "$out"; then
        grep -E '^(FAIL|SKIP)' "$out" || tail -20 "$out"
        fail "$what: making the session with lanes in $mode"
        return 1
    fi
    # The session opens with the plug-in's editor shown, as a session saved with it open does.
    if ! python3 "$here/ardour-show-editor.py" "$session/kvcheck.ardour"; then
        fail "$what: the session names no track with the plug-in"
        return 1
    fi
}

# The lane of parameter $1 in the saved session $2: its mode and how many points it holds.
lane_state() {
    grep -o "automation-id=\"parameter-$1\"[^>]*" "$2" | grep -o 'state="[A-Za-z]*"' | head -1 | cut -d'"' -f2
}
lane_points() {
    awk -v id="automation-id=\"parameter-$1\"" '
        index($0, id) { on = $0 !~ /\/>[ \t]*$/; next }
        on && /<\/AutomationList>/ { on = 0 }
        on && /^[ \t]*(<events>)?[ab]?[0-9]+ [0-9.e-]+(<\/events>)?$/ { n++ }
        END { print n + 0 }' "$2"
}

# The values of that lane's points, one a line.
lane_values() {
    awk -v id="automation-id=\"parameter-$1\"" '
        index($0, id) { on = $0 !~ /\/>[ \t]*$/; next }
        on && /<\/AutomationList>/ { on = 0 }
        on && /^[ \t]*(<events>)?[ab]?[0-9]+ [0-9.e-]+(<\/events>)?$/ { sub(/<\/events>/, ""); print $2 }' "$2"
}

# The gesture calls after the marker line $2 of the log $1, as INFO lines under $3.
gesture_info() {
    sed -n "/^--- $2\$/,\$p" "$1" | grep -E 'call audioMaster(BeginEdit|EndEdit)' |
        sed "s/^[0-9.]* tid=[0-9]* call /INFO $3: /"
    sed -n "/^--- $2\$/,\$p" "$1" | grep -o 'call audioMasterAutomate.* in=[a-zA-Z-]* on=[a-z-]* thread=[^ ]*' | sed 's/ index.* in=/ in=/' |
        sort | uniq -c | sed "s/^ *\([0-9]*\) call \(.*\)/INFO $3: \1 x \2/"
}

# The host's transport as the logger last saw it in the log $1: rolling, stopped or unknown.
transport_state() {
    local state
    state=$(grep -o 'transport [a-z]*$' "$1" 2>/dev/null | tail -1)
    echo "${state#transport }"
}

# Ardour's transport started or stopped with the space bar in its main window $1, as a user does.
ardour_toggle_transport() {
    DISPLAY=$display xdotool windowactivate --sync "$ardour_main" > /dev/null 2>&1
    DISPLAY=$display xdotool key space
}

# Where Ardour 7.3 lays out the editor of a session from make_window_session (the Master, then the one
# track), from its main window's corner with the tracks scrolled to the top: the track's "A" (automation)
# button; and of a lane shown under it, its mode button, the boxes the mode's name and the parameter's are
# drawn in (left, top, width, height), and its hide button.
ardour_track_automation=(161 350)
ardour_lane_mode_button=(178 418)
ardour_lane_mode_box=(145 407 70 22)
ardour_lane_name_box=(69 416 80 13)
ardour_lane_hide=(56 389)

# How many windows the display shows at its top: a menu that pops up adds some.
top_windows() { DISPLAY=$display xdotool search --maxdepth 1 --onlyvisible --name '' 2>/dev/null | wc -l; }
# Clicks at ($1, $2) and waits for a menu to pop up; returns 1 when none does, so that no key meant for
# a menu reaches Ardour's window (where Home moves the playhead and Down the track selection).
click_for_menu() {
    local before
    before=$(top_windows)
    DISPLAY=$display xdotool mousemove "$1" "$2" click 1
    wait_for "[ \$(top_windows) -gt $before ]" 5
}
keys_slowly() {
    local k
    for k in "$@"; do
        DISPLAY=$display xdotool key "$k"
        sleep 0.2
    done
}
# The first word drawn in the box $3 $4 $5 $6 (one of ardour_lane_*_box) of a lane shown under the
# track, as Ardour draws it ($1 $2 the main window's corner), or nothing: its mode on its button (which the saved
# session cannot tell, as Ardour saves a lane in Write as Off or Touch), or its parameter's name.
lane_word_on_screen() {
    local box=("${@:3}")
    DISPLAY=$display import -window root "$work/screen.png" 2> /dev/null &&
        convert "$work/screen.png" -crop "${box[2]}x${box[3]}+$(($1 + box[0]))+$(($2 + box[1]))" +repage \
            -negate -scale 500% "$work/lane-word.png" &&
        tesseract "$work/lane-word.png" - --psm 7 2> /dev/null | grep -o '[A-Za-z]\+' | head -1
}

# Puts the lanes of the plug-in parameters $2... (indexes; Ardour's menu lists them in that order) in
# Ardour's window $ardour_main in the automation mode $1, as a user does in its editor: the track's "A"
# button, "Processor automation", the plug-in, the parameter (its lane shows), the lane's mode button,
# the mode. Each lane's button must then show the mode; the lane is hidden again, so the next one shows
# in the same place. Returns 1 when a lane did not take the mode; lanes_shown says what each showed (the
# first word of its name too), $work/screen.png the screen last seen.
lanes_shown=""
ardour_set_lane_mode() {
    local mode=$1 modes=(Manual Play Write Touch Latch) step=0 index x y shown name
    shift
    while [ $step -lt 5 ] && [ "${modes[step]}" != "$mode" ]; do step=$((step + 1)); done
    read -r x y < <(DISPLAY=$display xdotool getwindowgeometry --shell "$ardour_main" |
        awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }')
    DISPLAY=$display xdotool windowactivate --sync "$ardour_main" > /dev/null 2>&1
    DISPLAY=$display xdotool key Page_Up Page_Up
    sleep 0.5
    lanes_shown=""
    for index in "$@"; do
        # A lane left shown by a walk cut short is hidden first.
        if [ -n "$(lane_word_on_screen "$x" "$y" "${ardour_lane_mode_box[@]}")" ]; then
            DISPLAY=$display xdotool mousemove $((x + ardour_lane_hide[0])) $((y + ardour_lane_hide[1])) click 1
            sleep 0.5
        fi
        if ! click_for_menu $((x + ardour_track_automation[0])) $((y + ardour_track_automation[1])); then
            lanes_shown="no menu at the track's automation button"
            return 1
        fi
        # "Processor automation" is the menu's fourth entry, the plug-in the first of its submenu.
        # shellcheck disable=SC2046
        keys_slowly Down Down Down Down Right Right $(yes Down | head -n "$index") Return
        sleep 0.8
        if ! click_for_menu $((x + ardour_lane_mode_button[0])) $((y + ardour_lane_mode_button[1])); then
            lanes_shown="${lanes_shown}no lane of parameter $index to set"
            return 1
        fi
        # shellcheck disable=SC2046
        keys_slowly Home $(yes Down | head -n "$step") Return
        sleep 0.5
        shown=$(lane_word_on_screen "$x" "$y" "${ardour_lane_mode_box[@]}")
        name=$(lane_word_on_screen "$x" "$y" "${ardour_lane_name_box[@]}")
        lanes_shown="${lanes_shown}parameter $index (${name:-?}...) ${shown:-no mode}; "
        DISPLAY=$display xdotool mousemove $((x + ardour_lane_hide[0])) $((y + ardour_lane_hide[1])) click 1
        sleep 0.5
        [ "$shown" = "$mode" ] || return 1
    done
}
# The indexes of the parameters the host named to the logger (log $1), but the meter's "Output Level".
settable_parameters() { grep -o 'parameter [0-9]* named "[^"]*"' "$1" | grep -v Level | awk '{ print $2 }' | sort -nu; }

# Under Write a pass ends when the transport stops, and Ardour turns the lanes to Touch: before each start
# and after each stop the walk's lanes ($lanes_mode, $lanes_indexes) are set again, so that every road
# runs in Write.
ardour_toggle_transport_lanes() {
    local was
    was=$(transport_state "$keys_log")
    if [ "$was" = rolling ]; then
        ardour_toggle_transport
        wait_for "[ \"\$(transport_state '$keys_log')\" = stopped ]" 15
    fi
    # shellcheck disable=SC2086
    if ardour_set_lane_mode "$lanes_mode" $lanes_indexes; then
        lanes_set=$((lanes_set + 1))
    else
        skip "$keys_what: the lanes were not set to $lanes_mode again (${lanes_shown%; }); roads after ran without"
    fi
    [ "$was" = rolling ] || ardour_toggle_transport
}
# Brings the transport to $1 (rolling or stopped) through the DAW's own control ($toggle_transport names
# the function that starts or stops it) and waits until the plug-in sees it so.
ensure_transport() {
    local now
    wait_for "[ -n \"\$(transport_state '$keys_log')\" ]" 20
    now=$(transport_state "$keys_log")
    [ "$now" = "$1" ] && return 0
    [ "$now" = rolling ] || [ "$now" = stopped ] || return 1
    "$toggle_transport"
    wait_for "[ \"\$(transport_state '$keys_log')\" = $1 ]" 15
}

# The first knob of the example dragged with its lanes in MODE, the transport stopped (down) and rolling
# (up), each drag saved: Ardour must live on, the gesture end, and the saved lane keep its points while
# stopped and hold the drag while rolling. Under Touch also "Learn" in the knob's menu. Ardour saves no
# lane in Write (Off, or Touch once it holds points), so for Write the session's lanes are Off and Write
# is set in Ardour's editor before each round, as a user sets it.
ardour_drag_in_mode() {
    local mode="$1" saved_mode="$1"
    local log="$work/ardour-calls-$mode.log" session="$work/ardour-gui-session-$mode"
    local what="Ardour's window, $mode"
    local env=("${ardour_env[@]}" KV_CALL_LOG="$log" KV_CALL_LOG_GESTURES_ON_IDLE=$gestures_on_idle)
    [ "$mode" = Write ] && saved_mode=Off
    make_window_session "$what" "$session" "$work/ardour-touch-$mode.log" "Korvane Poly Synth" "$saved_mode" ||
        return
    local main="" editor="" ardour=""
    open_ardour_window "$what" "$session/kvcheck.ardour" "$work/ardour-gui-$mode.log" \
        "Korvane Poly Synth.*VST" || return
    pass "$what: opened the session and the plug-in's editor"
    ardour_main=$main keys_log=$log toggle_transport=ardour_toggle_transport

    # Opening the session and the editor is no change of the user's: the plug-in tells the host nothing.
    sleep 3
    echo "INFO $what: $(grep -c 'call audioMasterUpdateDisplay' "$log") audioMasterUpdateDisplay from the" \
        "plug-in while the session opened"
    case "$(DISPLAY=$display xdotool getwindowname "$main")" in
        \**) echo "INFO $what: the session opened marked modified" ;;
        *) echo "INFO $what: the session opened unmodified" ;;
    esac
    local corner
    corner=$(innermost_window_corner "$editor")
    if [ -z "$corner" ]; then
        fail "$what: the plug-in's own window was not found in the editor"
        return
    fi
    local state step index="" points=0 had
    for state in stopped rolling; do
        # Down while stopped, up while rolling: each drag moves the value, wherever the other left it.
        step=3
        [ $state = rolling ] && step=-3
        # Every lane but the meter's, as the session had them; set while stopped, as a pass in Write
        # begins when the transport starts (and ends, the lanes turned to Touch, when it stops).
        # shellcheck disable=SC2046
        if [ "$mode" = Write ] && ! ardour_set_lane_mode Write $(settable_parameters "$log"); then
            skip "$what: Ardour's lanes did not show Write after it was chosen (${lanes_shown%; })"
            break
        fi
        [ "$mode" = Write ] && echo "INFO $what, $state: Ardour's lanes show Write (${lanes_shown%; })"
        if ! ensure_transport $state; then
            fail "$what: the transport is not $state (the plug-in sees it $(transport_state "$log"))"
            continue
        fi
        echo "--- $state" >> "$log"
        sleep 1
        # shellcheck disable=SC2086
        drag_knob_at $corner $step
        # The transport rolls until the drag has ended, however late a loaded machine lets it end.
        wait_for "sed -n '/^--- $state\$/,\$p' '$log' | grep -q 'returned from audioMasterEndEdit'" 60
        sleep 1
        ensure_transport stopped
        if ! kill -0 "$ardour" 2>/dev/null; then
            tail -5 "$work/ardour-gui-$mode.log"
            fail "$what: Ardour died during the drag, $state"
            return
        fi
        if ! sed -n "/^--- $state\$/,\$p" "$log" | grep -q 'call audioMasterBeginEdit'; then
            fail "$what: the knob drag sent no audioMasterBeginEdit, $state (did the drag reach the knob?)"
            continue
        fi
        gesture_info "$log" "$state" "$what, $state"
        check_line "$what: audioMasterEndEdit returned, $state" \
            eval "sed -n '/^--- $state\$/,\$p' '$log' | grep -q 'returned from audioMasterEndEdit'"
        index=$(sed -n "/^--- $state\$/,\$p" "$log" | grep -m1 -o 'BeginEdit index=[0-9]*' | sed 's/.*=//')
        if ! save_with_ctrl_s "$main" "$session/kvcheck.ardour"; then
            fail "$what: Ctrl+S saved nothing within 60 s, $state"
            continue
        fi
        had=$points
        points=$(lane_points "$index" "$session/kvcheck.ardour")
        # Ardour never saves Write (a lane in it is saved as Off, or Touch once it holds points): that
        # lane's mode was read off its button above.
        if [ "$mode" != Write ] && [ "$(lane_state "$index" "$session/kvcheck.ardour")" != "$mode" ]; then
            skip "$what: Ardour opened the lane in $(lane_state "$index" "$session/kvcheck.ardour"), not $mode"
            break
        fi
        echo "INFO $what, $state: the lane of parameter $index is saved in $(lane_state "$index" \
            "$session/kvcheck.ardour") and holds $points points"
        if [ $state = stopped ]; then
            # Ardour sets a stopped lane's value at the playhead (and a guard point after it): a point or
            # two, one of them the drag's last value. So in Write too: stopped, no pass runs that would
            # write more.
            local values wrote
            values=$(lane_values "$index" "$session/kvcheck.ardour" | tr '\n' ' ')
            wrote=$(last_value "$log" "$index" "")
            echo "INFO $what, stopped: the lane's points hold ${values:-nothing}; the drag ended at $wrote"
            if ((points <= had + 2)) && echo "$values" | tr ' ' '\n' | awk -v b="$wrote" \
                'NF && $1 - b < 0.01 && b - $1 < 0.01 { found = 1 } END { exit !found }'; then
                pass "$what: a drag while stopped set the lane's value at the playhead ($had -> $points points)"
            else
                fail "$what: a drag while stopped took the lane from $had to $points points, none the drag's" \
                    "last value $wrote"
            fi
        elif ((points > had + 3)); then
            # In Write the pass writes the value from the start, touched or not: the drag among it.
            pass "$what: the lane recorded the drag while rolling ($had -> $points points)"
        else
            fail "$what: the lane of parameter $index recorded nothing while rolling ($had -> $points points)"
        fi
    done
    [ "$mode" = Touch ] && state_change_marks_session "$main" "$corner" "$log"
    check_line "$what: still running" kill -0 "$ardour"
}

check_ardour_gui() {
    echo "== Ardour's window (Xvfb, openbox, Dummy backend): a knob dragged in Touch, Latch and Write"
    if ! ensure_packages ardour xvfb openbox xdotool x11-utils python3-minimal g++ imagemagick \
        tesseract-ocr tesseract-ocr-eng; then
        skip "Ardour's window: its Debian packages could not be installed"
        return
    fi
    if ! build_call_log; then
        fail "Ardour's window: building the logging plug-in"
        return
    fi
    setup_ardour "$work/call-log/KorvanePolySynth.so" "$work/ardour-gui-vst" "$work/ardour-gui-home"
    case $? in
        0) ;;
        2) skip "Ardour's window: the package has no Lua session tool or no VST scanner"; return ;;
        *) fail "Ardour's window: the VST scanner did not take the logging plug-in"; return ;;
    esac
    local mode
    for mode in Touch Latch Write; do
        ardour_drag_in_mode $mode
        stop_started
        display=""
    done
    grep -hE 'effEditOpen on|first effEditIdle' "$work/ardour-calls-Touch.log" 2>/dev/null |
        sed "s/^[0-9.]* tid=[0-9]* /INFO Ardour's window: /"
}

# A breakpoint of the "Multistage Env" drawing (examples/check_faces.h) dragged in Ardour's window, the
# session saved before: the plug-in's one audioMasterUpdateDisplay, made once the drag is let go, must mark
# the session modified, and a drag back to where it began must make none.
check_ardour_drawing() {
    echo "== Ardour's window (Xvfb, openbox, Dummy backend): a breakpoint dragged on a drawing"
    if [ ! -f "$work/vst/KorvaneFaces.so" ]; then
        skip "Ardour's drawing: no plug-in with a drawing was bound (--plugin gives only one)"
        return
    fi
    local home="$work/ardour-drawing-home" log="$work/ardour-drawing-calls.log"
    local session="$work/ardour-drawing-session"
    setup_ardour "$work/call-log/KorvanePolySynth.so" "$work/ardour-drawing-vst" "$home" \
        "$work/vst/KorvaneFaces.so" > "$work/ardour-drawing-setup.log" 2>&1
    if [ $? -ne 0 ]; then
        cat "$work/ardour-drawing-setup.log"
        fail "Ardour's drawing: the VST scanner did not take the logging plug-in"
        return
    fi
    local env=("${ardour_env[@]}" KV_CALL_LOG="$log")
    make_window_session "Ardour's drawing" "$session" "$work/ardour-drawing-session.log" "Korvane Faces" Touch ||
        return
    local main="" editor="" ardour=""
    open_ardour_window "Ardour's drawing" "$session/kvcheck.ardour" "$work/ardour-drawing.log" \
        "Korvane Faces.*VST" || return
    sleep 3
    if ! save_with_ctrl_s "$main" "$session/kvcheck.ardour"; then
        fail "Ardour's drawing: Ctrl+S saved nothing within 60 s"
        return
    fi
    sleep 1
    local corner
    corner=$(innermost_window_corner "$editor")
    if [ -z "$corner" ]; then
        fail "Ardour's drawing: the plug-in's own window was not found in the editor"
        return
    fi
    # shellcheck disable=SC2086
    set -- $corner
    # The second breakpoint, (0.4 s, 0.8), on the 100 x 50 drawing 28 pixels below the panel's top.
    local x=$(($1 + 10 + 13)) y=$(($2 + 28 + 5))
    drag_breakpoint() {
        local held edit_held
        echo "--- $1" >> "$log"
        keys_log=$log edit_drag "$x" "$y" "$2"
        held=$edit_held
        sleep 2
        made=$(($(tac "$log" | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay') - held))
        echo "INFO Ardour's drawing: $1: $held audioMasterUpdateDisplay while held, $made after it was let go"
        ((held == 0))
    }
    local made=0 title
    if ! drag_breakpoint "dragged back to where it was taken" "3:2 3:2 3:2 -3:-2 -3:-2 -3:-2"; then
        fail "Ardour's drawing: audioMasterUpdateDisplay while the drag was held"
    fi
    title=$(DISPLAY=$display xdotool getwindowname "$main")
    if ((made == 0)); then
        pass "Ardour's drawing: a drag back to where it began made no audioMasterUpdateDisplay"
    else
        fail "Ardour's drawing: a drag back to where it began made $made audioMasterUpdateDisplay"
    fi
    echo "INFO Ardour's drawing: after the drag back the title is \"$title\""
    if ! save_with_ctrl_s "$main" "$session/kvcheck.ardour"; then
        echo "INFO Ardour's drawing: nothing to save after the drag back"
    fi
    sleep 1
    if ! drag_breakpoint "dragged" "4:1 4:1 4:1 4:1 4:1"; then
        fail "Ardour's drawing: audioMasterUpdateDisplay while the drag was held"
    fi
    if ((made == 1)); then
        pass "Ardour's drawing: one audioMasterUpdateDisplay, made once the drag was let go"
    else
        fail "Ardour's drawing: $made audioMasterUpdateDisplay after the drag (one expected)"
    fi
    case "$(DISPLAY=$display xdotool getwindowname "$main")" in
        \**) pass "Ardour's drawing: the drag marked the session modified" ;;
        *) fail "Ardour's drawing: the session stayed unmarked after the drag" ;;
    esac
    # Again while rolling, the session saved first: the drawing's update comes the same way.
    if save_with_ctrl_s "$main" "$session/kvcheck.ardour"; then
        DISPLAY=$display xdotool windowactivate --sync "$main" > /dev/null 2>&1
        DISPLAY=$display xdotool key space
        sleep 2
        # The breakpoint is where the last drag left it.
        x=$((x + 20))
        y=$((y + 5))
        if ! drag_breakpoint "dragged while rolling" "-4:-1 -4:-1 -4:-1"; then
            fail "Ardour's drawing: audioMasterUpdateDisplay while the drag was held, rolling"
        fi
        sleep 1
        title=$(DISPLAY=$display xdotool getwindowname "$main")
        DISPLAY=$display xdotool windowactivate --sync "$main" > /dev/null 2>&1
        DISPLAY=$display xdotool key space
        if ((made == 1)) && [ "${title#\*}" != "$title" ]; then
            pass "Ardour's drawing: rolling, one audioMasterUpdateDisplay once let go marked the session"
        else
            fail "Ardour's drawing: rolling, $made audioMasterUpdateDisplay; the title \"$title\""
        fi
    else
        fail "Ardour's drawing: Ctrl+S saved nothing within 60 s"
    fi
    check_line "Ardour's drawing: still running" kill -0 "$ardour"
}

# The key roads. A control reached as a user reaches it must take its key from the display's keyboard
# (XTEST, to whatever window has the X focus), one gesture of its parameter for the key, and the DAW must
# not hear it (its transport stays); a key the control has no use for (the space bar at a knob or a
# drawing) must reach the DAW, whose transport it starts or stops. The callers set keys_what, keys_log,
# keys_state (the transport the walk keeps: rolling or stopped) and toggle_transport.

click_at() {
    DISPLAY=$display xdotool mousemove "$1" "$2"
    sleep 0.3
    DISPLAY=$display xdotool click 1
    sleep 0.7
}

# The window with the X focus itself (not the client window around it), its name and size: the plug-in's
# own window has the editor's size and no name.
x_focus() {
    local w
    w=$(DISPLAY=$display xdotool getwindowfocus -f 2>/dev/null)
    printf '0x%x "%s" %s' "${w:-0}" "$(DISPLAY=$display xdotool getwindowname "$w" 2>/dev/null)" \
        "$(DISPLAY=$display xwininfo -id "${w:-0}" 2>/dev/null | sed -n 's/^ *-geometry \([0-9x]*\).*/\1/p')"
}

# How often the gesture call $3 (BeginEdit, Automate, EndEdit) of parameter $2 is in the log $1 after
# its last marker line, and the calls of parameter $2 after it as letters (B, A, E; repeated writes once).
calls_since_marker() { tac "$1" | sed '/^--- /q' | grep -c "call audioMaster$3 index=$2 "; }
gesture_shape() {
    tac "$1" | sed '/^--- /q' | tac | grep -oE "call audioMaster(BeginEdit|Automate|EndEdit) index=$2 " |
        sed 's/call audioMaster\(.\).*/\1/' | uniq | tr -d '\n'
}
# The last value of parameter $2 in the log $1 that the plug-in took, written by the plug-in or by the host
# (automation it plays; not a write the plug-in kept its own value against), or $3 when neither wrote one.
last_value() {
    local v
    v=$(grep -v 'the plug-in keeps' "$1" |
        grep -oE "(call audioMasterAutomate|host setParameter) index=$2 value=[0-9.]*" | tail -1 |
        sed 's/.*value=//')
    echo "${v:-$3}"
}
# The last value of parameter $2 that the plug-in sent after the log's last marker (its gesture), or $3.
gesture_value() {
    local v
    v=$(tac "$1" | sed '/^--- /q' | grep -oE "call audioMasterAutomate index=$2 value=[0-9.]*" | head -1 |
        sed 's/.*value=//')
    echo "${v:-$3}"
}
# The index the logger saw the host give the parameter named $2.
parameter_index() { grep -m1 -o "parameter [0-9]* named \"$2\"" "$1" | awk '{ print $2 }'; }

# Reaches a control the road's way ($1: click, shift-tab or tab) and presses its key $2: the widget at
# ($3, $4), its readout at ($5, $6). $7 its parameter, $8 the kind (toggle, knob, drawing).
walk_road() {
    local road=$1 key=$2 wx=$3 wy=$4 rx=$5 ry=$6 index=$7 kind=$8 how
    case $road in
        click) how="a click on it" ;;
        shift-tab) how="a click into its readout, Shift+Tab" ;;
        tab) how="a click into its readout, Tab" ;;
    esac
    local label="$keys_what, $keys_state: the $kind reached by $how, $key"
    if ! ensure_transport "$keys_state"; then
        fail "$label: the transport is not $keys_state (the plug-in sees it $(transport_state "$keys_log"))"
        return
    fi
    ((keys_shortcuts)) && shortcuts_before_road
    case $road in
        click) click_at "$wx" "$wy" ;;
        *)
            click_at "$rx" "$ry"
            if [ $road = shift-tab ]; then
                DISPLAY=$display xdotool key shift+Tab
            else
                DISPLAY=$display xdotool key Tab
            fi
            sleep 0.7
            ;;
    esac
    # A click's own gesture (a toggle's flip) is held open a while: it ends before the key.
    [ "$kind" != drawing ] && wait_for "[ \$(grep -c 'call audioMasterBeginEdit index=$index ' '$keys_log') = \
\$(grep -c 'call audioMasterEndEdit index=$index ' '$keys_log') ]" 10
    sleep 0.5
    local focus before after shape displays moved
    focus=$(x_focus)
    before=$(last_value "$keys_log" "$index" "${9:-}")
    echo "--- $label" >> "$keys_log"
    DISPLAY=$display xdotool key "$key"
    if [ "$kind" = drawing ]; then
        wait_for "[ \$(tac '$keys_log' | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay') -gt 0 ]" 6
        sleep 1
        displays=$(tac "$keys_log" | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay')
        moved=$([ "$displays" = 1 ] && echo yes)
        shape="$displays audioMasterUpdateDisplay"
    else
        wait_for "[ \$(calls_since_marker '$keys_log' $index EndEdit) -gt 0 ]" 8
        sleep 0.5
        shape=$(gesture_shape "$keys_log" "$index")
        # From what the control showed at the key to what its gesture sent: a host write between the two
        # was made before the host heard the key, and the lane Ardour plays back once the gesture ends
        # (Touch, or stopped) moves the value after it.
        after=$(gesture_value "$keys_log" "$index" "$before")
        case $kind in
            toggle) moved=$(awk -v a="$before" -v b="$after" 'BEGIN { if ((a < 0.5) != (b < 0.5)) print "yes" }') ;;
            knob) moved=$(awk -v a="$before" -v b="$after" 'BEGIN { if (b > a) print "yes" }') ;;
        esac
        shape="calls ${shape:-none}, value $before -> $after"
        [ "$shape" != "${shape#calls BAE,}" ] || moved=""
    fi
    sleep 0.5
    local transport
    transport=$(transport_state "$keys_log")
    if [ -n "$moved" ] && [ "$transport" = "$keys_state" ]; then
        pass "$label: the $kind took it ($shape); the transport stayed $transport; the X focus on $focus"
    else
        fail "$label: ${moved:+the $kind took it}${moved:-the $kind did not take it} ($shape); the transport" \
            "is $transport; the X focus was on $focus"
    fi
    if ((keys_shortcuts)); then
        # The space bar is the toggle's own key; the knob and the drawing leave it to the DAW.
        walk_shortcuts "$label" "$([ "$kind" = toggle ] && echo 0 || echo 1)"
        return
    fi
    [ "$kind" = toggle ] && return
    # The space bar, which the knob and the drawing leave, goes on to the DAW.
    ensure_transport "$keys_state" || return
    focus=$(x_focus)
    echo "--- $label, then space" >> "$keys_log"
    DISPLAY=$display xdotool key space
    local other=rolling
    [ "$keys_state" = rolling ] && other=stopped
    wait_for "[ \"\$(transport_state '$keys_log')\" = $other ]" 5
    if [ "$(transport_state "$keys_log")" = $other ]; then
        pass "$label, then space: the DAW's transport went $other"
    else
        fail "$label, then space: the DAW's transport stayed $keys_state; the X focus was on $focus"
    fi
}

# A click straight on a bitmap control ($1, $2; its parameter $3, the kind $4) focuses the panel around it,
# which uses no keys: the space bar then reaches the DAW, whose transport it starts or stops, and the
# control makes no gesture.
walk_bitmap_click() {
    local index=$3 kind=$4
    local label="$keys_what, $keys_state: the $kind clicked on, space"
    if ! ensure_transport "$keys_state"; then
        fail "$label: the transport is not $keys_state (the plug-in sees it $(transport_state "$keys_log"))"
        return
    fi
    ((keys_shortcuts)) && shortcuts_before_road
    click_at "$1" "$2"
    # A toggle's own flip by the click is held open a while: it ends before the key.
    wait_for "[ \$(grep -c 'call audioMasterBeginEdit index=$index ' '$keys_log') = \
\$(grep -c 'call audioMasterEndEdit index=$index ' '$keys_log') ]" 10
    sleep 0.5
    # Ardour's other shortcuts first: a pass the space bar ends would be the undo's.
    if ((keys_shortcuts)); then walk_shortcuts "${label%, space}" 0 0; fi
    local focus other=rolling
    [ "$keys_state" = rolling ] && other=stopped
    focus=$(x_focus)
    echo "--- $label" >> "$keys_log"
    DISPLAY=$display xdotool key space
    wait_for "[ \"\$(transport_state '$keys_log')\" = $other ]" 5
    local gestures
    gestures=$(calls_since_marker "$keys_log" "$index" BeginEdit)
    if [ "$(transport_state "$keys_log")" = $other ] && [ "$gestures" = 0 ]; then
        pass "$label: the DAW's transport went $other; the $kind made no gesture"
    else
        fail "$label: the transport is $(transport_state "$keys_log"), $gestures gesture(s) of the $kind;" \
            "the X focus was on $focus"
    fi
    if ((keys_shortcuts)); then shortcuts_saved "${label%, space}"; fi
}

# Ardour's own shortcuts, walked after a key road in its Touch session (keys_shortcuts=1) with the X focus
# where the road left it. Before the road a marker is added in Ardour's window (its Tab key), so that
# Ardour has something to undo: then Ctrl+S must write the session file (newer, holding that marker) and
# take the title's "*"; Ctrl+Z must undo the marker (the title marked again); and neither may make a
# gesture or a display update of the plug-in's. The space bar must run the transport ($2 1; 0 where it
# is the control's own key). A save from Ardour's window then must hold the markers of before the road;
# a marker left is undone from there, so that each road begins with the markers the one before began
# with (Ardour adds none where the playhead has one). A text field keeps no key with Ctrl but paste.
keys_shortcuts=0
keys_session=""
shortcut_marks=0
session_marks() { grep -c 'flags="IsMark' "$1"; }
keys_daw=ardour
shortcuts_before_road() {
    # In MusE its late dialogs are closed instead, which would hold the keyboard.
    if [ "$keys_daw" = muse ]; then
        close_muse_dialogs
        return 0
    fi
    shortcut_marks=$(session_marks "$keys_session")
    DISPLAY=$display xdotool windowactivate --sync "$ardour_main" > /dev/null 2>&1
    DISPLAY=$display xdotool key Tab
    sleep 0.5
}
# The plug-in's own calls to the host since the log's last marker line, by name.
plugin_calls_since_marker() {
    tac "$keys_log" | sed '/^--- /q' | grep -oE 'call audioMaster(BeginEdit|Automate|EndEdit|UpdateDisplay)' |
        sed 's/call audioMaster//' | sort | uniq -c | awk '{ printf "%s%s x %s", n++ ? ", " : "", $1, $2 }'
}
# The walk itself; $3 0 leaves the save that ends it to the caller (shortcuts_saved).
walk_shortcuts() {
    local label="$1" with_space="$2" file="$keys_session" before focus calls marks marked
    if [ "$keys_daw" = muse ]; then
        muse_shortcuts "$@"
        return
    fi
    focus=$(x_focus)
    before=$(stat -c %Y "$file")
    sleep 1.1
    echo "--- $label, then Ctrl+S" >> "$keys_log"
    DISPLAY=$display xdotool key ctrl+s
    wait_for "[ \$(stat -c %Y '$file') != $before ]" 10
    sleep 1
    calls=$(plugin_calls_since_marker)
    marks=$(session_marks "$file")
    marked=no
    session_marked && marked=yes
    if [ "$(stat -c %Y "$file")" = "$before" ]; then
        fail "$label, then Ctrl+S: Ardour wrote no session file; the plug-in made ${calls:-no call}; the" \
            "title marked: $marked; the X focus was on $focus"
    elif [ -n "$calls" ] || [ $marked = yes ] || ((marks != shortcut_marks + 1)); then
        fail "$label, then Ctrl+S: the session file was written, but the plug-in made ${calls:-no call}," \
            "the title marked: $marked, $marks markers saved ($((shortcut_marks + 1)) expected)"
    else
        pass "$label, then Ctrl+S: Ardour saved (the file written, with the marker added before the road;" \
            "the title's \"*\" gone); the plug-in made no call"
    fi
    # A title still marked cannot show the undo: the save from Ardour's window below judges it then.
    local was_marked=$marked
    echo "--- $label, then Ctrl+Z" >> "$keys_log"
    DISPLAY=$display xdotool key ctrl+z
    wait_for session_marked 5
    sleep 1
    calls=$(plugin_calls_since_marker)
    marked=no
    session_marked && marked=yes
    if [ $was_marked = yes ] && [ -z "$calls" ]; then
        pass "$label, then Ctrl+Z: the plug-in made no gesture and no display update (the title was marked" \
            "before; the save below shows whether Ardour undid)"
    elif [ $marked = yes ] && [ -z "$calls" ]; then
        pass "$label, then Ctrl+Z: Ardour undid (the title marked again); the plug-in made no gesture and no" \
            "display update"
    else
        fail "$label, then Ctrl+Z: the title marked: $marked; the plug-in made ${calls:-no call}; the X focus" \
            "was on $(x_focus)"
    fi
    if ((with_space)); then
        local other=rolling
        [ "$keys_state" = rolling ] && other=stopped
        echo "--- $label, then space" >> "$keys_log"
        DISPLAY=$display xdotool key space
        wait_for "[ \"\$(transport_state '$keys_log')\" = $other ]" 5
        if [ "$(transport_state "$keys_log")" = $other ]; then
            pass "$label, then space: the DAW's transport went $other"
        else
            fail "$label, then space: the DAW's transport stayed $keys_state; the X focus was on $(x_focus)"
        fi
    fi
    ((${3:-1})) && shortcuts_saved "$label"
}
# The save from Ardour's window that ends the walk of the road $1.
shortcuts_saved() {
    local label="$1" file="$keys_session" marks
    [ "$keys_daw" = muse ] && return 0
    save_with_ctrl_s "$ardour_main" "$file"
    marks=$(session_marks "$file")
    if ((marks == shortcut_marks)); then
        pass "$label: saved from Ardour's window, the session holds the markers of before the road"
        return 0
    fi
    fail "$label: saved from Ardour's window, the session holds $marks markers ($shortcut_marks before" \
        "the road): Ctrl+Z did not undo Ardour's marker; it is undone from Ardour's window"
    DISPLAY=$display xdotool windowactivate --sync "$ardour_main" > /dev/null 2>&1
    DISPLAY=$display xdotool key ctrl+z
    save_with_ctrl_s "$ardour_main" "$file"
}

muse_saves_from_editor=1
# The same walk in MusE (keys_daw=muse), which has nothing to undo and no mark in its title to read:
# Ctrl+S must write the project file, Ctrl+Z and Ctrl+S make no call of the plug-in's, and the space bar
# run the transport where the control leaves it.
muse_shortcuts() {
    local label="$1" with_space="$2" file="$keys_session" before focus calls
    focus=$(x_focus)
    before=$(stat -c %Y "$file")
    sleep 1.1
    echo "--- $label, then Ctrl+S" >> "$keys_log"
    DISPLAY=$display xdotool key ctrl+s
    wait_for "[ \$(stat -c %Y '$file') != $before ]" 10
    sleep 1
    calls=$(plugin_calls_since_marker)
    if [ "$(stat -c %Y "$file")" != "$before" ] && [ -z "$calls" ]; then
        pass "$label, then Ctrl+S: MusE saved the project; the plug-in made no call"
    elif ((muse_saves_from_editor == 0)) && [ -z "$calls" ]; then
        pass "$label, then Ctrl+S: the plug-in made no call (MusE saves on no Ctrl+S in its plug-in window)"
    else
        fail "$label, then Ctrl+S: the project file $([ "$(stat -c %Y "$file")" = "$before" ] && echo "was not" ||
            echo was) written; the plug-in made ${calls:-no call}; the X focus was on $focus; the windows" \
            "shown: $(shown_windows)"
    fi
    echo "--- $label, then Ctrl+Z" >> "$keys_log"
    DISPLAY=$display xdotool key ctrl+z
    sleep 2
    calls=$(plugin_calls_since_marker)
    if [ -z "$calls" ]; then
        pass "$label, then Ctrl+Z: the plug-in made no gesture and no display update"
    else
        fail "$label, then Ctrl+Z: the plug-in made $calls; the X focus was on $(x_focus)"
    fi
    ((with_space)) || return 0
    local other=rolling
    [ "$keys_state" = rolling ] && other=stopped
    echo "--- $label, then space" >> "$keys_log"
    DISPLAY=$display xdotool key space
    wait_for "[ \"\$(transport_state '$keys_log')\" = $other ]" 5
    if [ "$(transport_state "$keys_log")" = $other ]; then
        pass "$label, then space: the DAW's transport went $other"
    else
        fail "$label, then space: the DAW's transport stayed $keys_state; the X focus was on $(x_focus)"
    fi
}

# A click on the control at ($1, $2) named $3 (its parameter $4, or none), then Ardour's shortcuts; the
# space bar too where the control has no use for it ($5 1; 0 a button, which it presses, or a text
# field, which types it).
walk_click_shortcuts() {
    local label="$keys_what, $keys_state: $3 clicked"
    if ! ensure_transport "$keys_state"; then
        fail "$label: the transport is not $keys_state (the plug-in sees it $(transport_state "$keys_log"))"
        return
    fi
    shortcuts_before_road
    click_at "$1" "$2"
    # A button's own gesture by the click is held open a while: it ends before the keys.
    [ -n "${4:-}" ] && wait_for "[ \$(grep -c 'call audioMasterBeginEdit index=$4 ' '$keys_log') = \
\$(grep -c 'call audioMasterEndEdit index=$4 ' '$keys_log') ]" 10
    sleep 1
    walk_shortcuts "$label" "$5"
}

# The panel's cells in examples/check_faces.h, from the plug-in window's corner: the toggle, the knob
# (each its widget's centre, then its readout's), and the drawing's second breakpoint, (0.4 s, 0.8) on
# its 100 x 50 area 28 pixels below the panel's top; the plain button and the plain slider's thumb.
faces_toggle=(340 38 340 57)
faces_knob=(441 46 441 75)
faces_breakpoint=(23 33)
faces_plain_button=(352 136)
faces_plain_slider=(465 158)

# Walks the keys of the toggle, the knob and the drawing of the faces plug-in, whose window's corner is
# "$1" and whose parameters the log names, on each road, the transport stopped and rolling.
walk_faces_keys() {
    local x y toggle knob road
    read -r x y <<< "$1"
    toggle=$(parameter_index "$keys_log" Toggle)
    knob=$(parameter_index "$keys_log" Knob)
    if [ -z "$toggle" ] || [ -z "$knob" ]; then
        fail "$keys_what: the host named no parameters \"Toggle\" and \"Knob\" to the logger"
        return
    fi
    for keys_state in stopped rolling; do
        walk_bitmap_click $((x + faces_toggle[0])) $((y + faces_toggle[1])) "$toggle" toggle
        for road in shift-tab tab; do
            walk_road $road space $((x + faces_toggle[0])) $((y + faces_toggle[1])) \
                $((x + faces_toggle[2])) $((y + faces_toggle[3])) "$toggle" toggle 0
        done
        for road in shift-tab tab; do
            walk_road $road Up $((x + faces_knob[0])) $((y + faces_knob[1])) \
                $((x + faces_knob[2])) $((y + faces_knob[3])) "$knob" knob 0.5
        done
        walk_bitmap_click $((x + faces_knob[0])) $((y + faces_knob[1])) "$knob" knob
        # A breakpoint clicked takes the arrows: right while stopped, back left while rolling.
        local arrow=Right
        [ $keys_state = rolling ] && arrow=Left
        walk_road click $arrow $((x + faces_breakpoint[0])) $((y + faces_breakpoint[1])) 0 0 "" drawing
        if ((keys_shortcuts)); then
            walk_click_shortcuts $((x + faces_knob[2])) $((y + faces_knob[3])) "the knob's readout" "" 0
            walk_click_shortcuts $((x + faces_words[0])) $((y + faces_words[1])) "the \"Text Entry\"" "" 0
            walk_click_shortcuts $((x + faces_plain_slider[0])) $((y + faces_plain_slider[1])) \
                "the plain slider's thumb" "$(parameter_index "$keys_log" "Plain Slider")" 1
            walk_click_shortcuts $((x + faces_plain_button[0])) $((y + faces_plain_button[1])) \
                "the plain button" "$(parameter_index "$keys_log" "Plain Button")" 0
        fi
    done
    ensure_transport stopped
}

# Ardour's window with the faces plug-in, its lanes in MODE: the key roads stopped and rolling. As Ardour
# saves no lane in Write, for Write the session's lanes are Off and Write is set in Ardour's editor.
ardour_keys_in_mode() {
    local mode="$1" saved_mode="$1"
    local log="$work/ardour-keys-calls-$mode.log" session="$work/ardour-keys-session-$mode"
    local what="Ardour's keys, $mode"
    local env=("${ardour_env[@]}" KV_CALL_LOG="$log")
    [ "$mode" = Write ] && saved_mode=Off
    make_window_session "$what" "$session" "$work/ardour-keys-touch-$mode.log" "Korvane Faces" "$saved_mode" ||
        return
    local main="" editor="" ardour=""
    open_ardour_window "$what" "$session/kvcheck.ardour" "$work/ardour-keys-$mode.log" \
        "Korvane Faces.*VST" || return
    sleep 3
    local corner
    corner=$(innermost_window_corner "$editor")
    if [ -z "$corner" ]; then
        fail "$what: the plug-in's own window was not found in the editor"
        return
    fi
    ardour_main=$main keys_log=$log keys_what=$what toggle_transport=ardour_toggle_transport
    if [ "$mode" = Write ]; then
        lanes_mode=Write lanes_indexes="$(parameter_index "$log" Toggle) $(parameter_index "$log" Knob)"
        # shellcheck disable=SC2086
        if ! ardour_set_lane_mode Write $lanes_indexes; then
            skip "$what: Ardour's lanes did not show Write after it was chosen (${lanes_shown%; })"
            return
        fi
        echo "INFO $what: Ardour's lanes show Write (${lanes_shown%; })"
        toggle_transport=ardour_toggle_transport_lanes lanes_set=0
        walk_faces_keys "$corner"
        keys_session="$session/kvcheck.ardour" walk_faces_edits "$corner"
        echo "INFO $what: the lanes were set to Write again, and showed it, $lanes_set times (at the" \
            "starts and stops the walk made)"
        check_line "$what: still running" kill -0 "$ardour"
        return
    fi
    # The lanes as Ardour opened them, read from a save.
    local state
    save_with_ctrl_s "$main" "$session/kvcheck.ardour"
    state=$(lane_state "$(parameter_index "$log" Toggle)" "$session/kvcheck.ardour")
    if [ "$state" != "$mode" ]; then
        skip "$what: Ardour opened the lanes in ${state:-no mode}, not $mode"
        return
    fi
    keys_session="$session/kvcheck.ardour"
    [ "$mode" = Touch ] && keys_shortcuts=1
    walk_faces_keys "$corner"
    keys_shortcuts=0
    walk_faces_edits "$corner"
    check_line "$what: still running" kill -0 "$ardour"
    [ "$mode" = Touch ] || return
    # Where the gesture of an edit goes when Ardour stops processing right after it.
    local bypass
    bypass=$(DISPLAY=$display xwininfo -id "$editor" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } END { print x + w - 68, y + 16 }')
    knob_edit_then "the transport stopped (space)" rolling "$corner" "key space" || return
    # Three times: whichever thread comes first after the deactivation carries what is left.
    local round
    for round in 1 2 3; do
        knob_edit_then "the plug-in deactivated (the bypass button of Ardour's plug-in window, $round of 3)" \
            stopped "$corner" "mousemove $bypass click 1" && continue
        # Ardour died: opened again (its crash question answered) for the last road.
        open_ardour_window "$what" "$session/kvcheck.ardour" "$work/ardour-keys-$mode-again.log" \
            "Korvane Faces.*VST" || return
        sleep 3
        ardour_main=$main
        corner=$(innermost_window_corner "$editor")
        [ -n "$corner" ] || return
        break
    done
    # A user's Ctrl+Q comes a moment after the key, once Ardour has heard the edit; the gesture still open.
    knob_edit_then "the session closed (Ctrl+Q, answered \"Save and quit\")" stopped "$corner" \
        "sleep 0.3 key ctrl+q"
}

# The knob's Up (reached by a click into its readout, then Tab), the transport $2, and at once the xdotool
# command $4 (the plug-in window's corner $3): the gesture must arrive on a thread of Ardour's where its
# automation code runs, its GUI thread (the logger's on=host-main) or its processing (on=host), never
# one of the plug-in's own (on=plugin-own) nor the editor's event loop that calls effEditIdle
# (on=host-editor, Ardour's "LXVSTEventLoop": Ardour's automation reads its tempo map there unset and
# crashes); Ardour must live on (or, closed, end without a crash), and the saved lane hold the edit.
# Returns 1 when Ardour is gone.
knob_edit_then() {
    local how="$1" state="$2" then="$4" x y knob label
    read -r x y <<< "$3"
    label="$keys_what, $state: the knob's Up, then at once $how"
    knob=$(parameter_index "$keys_log" Knob)
    if ! ensure_transport "$state"; then
        fail "$label: the transport is not $state (the plug-in sees it $(transport_state "$keys_log"))"
        return 0
    fi
    save_with_ctrl_s "$ardour_main" "$keys_session"
    click_at $((x + faces_knob[2])) $((y + faces_knob[3]))
    DISPLAY=$display xdotool key Tab
    sleep 0.7
    local before_save
    before_save=$(stat -c %Y "$keys_session")
    echo "--- $label" >> "$keys_log"
    # shellcheck disable=SC2086
    DISPLAY=$display xdotool key Up $then
    local closing=0 dialog="" status=""
    case "$then" in
        *ctrl+q*)
            closing=1
            wait_for "[ -n \"\$(find_window 'Unsaved Session')\" ] || ! kill -0 $ardour" 15
            dialog=$(find_window 'Unsaved Session')
            if [ -n "$dialog" ]; then
                local text
                DISPLAY=$display import -window "$dialog" "$work/question.png" 2> /dev/null
                text=$(convert "$work/question.png" -scale 200% - 2> /dev/null | tesseract - - 2> /dev/null |
                    tr -s ' \n' ' ')
                echo "INFO $label: Ardour's question reads \"${text% }\""
                if echo "$text" | grep -qi 'not been saved'; then
                    pass "$label: Ctrl+Q brought Ardour's \"Unsaved Session\" question"
                else
                    fail "$label: Ctrl+Q brought a window \"Unsaved Session\" that does not ask to save"
                fi
                # "Save and quit" is its default answer.
                DISPLAY=$display xdotool windowactivate --sync "$dialog" > /dev/null 2>&1
                DISPLAY=$display xdotool key Return
            else
                fail "$label: Ctrl+Q brought no \"Unsaved Session\" question (Ardour $(kill -0 "$ardour" \
                    2> /dev/null && echo "still running; the windows shown: $(shown_windows)" || echo gone))"
            fi
            wait_for "! kill -0 $ardour 2> /dev/null" 60
            if kill -0 "$ardour" 2> /dev/null; then
                fail "$label: Ardour still runs a minute after the question was answered"
            else
                wait "$ardour"
                status=$?
                echo "INFO $label: Ardour ended with status $status"
            fi
            ;;
        *) sleep 4 ;;
    esac
    local calls own editor_calls
    calls=$(tac "$keys_log" | sed '/^--- /q' | tac |
        grep -E "call audioMaster(BeginEdit|Automate|EndEdit) index=$knob ")
    echo "$calls" | grep -o 'call audioMaster[A-Za-z]* .*' | sed 's/ index=[0-9]*//' | sort | uniq -c |
        sed "s/^ *\([0-9]*\) call /INFO $label: \1 x /"
    tac "$keys_log" | sed '/^--- /q' | grep -E 'host effMainsChanged|host effClose' | tac |
        sed "s/^[0-9.]* tid=[0-9]* /INFO $label: then /"
    own=$(echo "$calls" | grep -c 'on=plugin-own')
    editor_calls=$(echo "$calls" | grep -c 'on=host-editor')
    if ((own > 0)); then
        fail "$label: $own gesture call(s) came from one of the plug-in's own threads, not a thread of Ardour's"
    fi
    if ((editor_calls > 0)); then
        fail "$label: $editor_calls gesture call(s) came on Ardour's editor thread (the one that calls" \
            "effEditIdle), where its automation code crashes"
    fi
    if ! echo "$calls" | grep -q 'call audioMasterBeginEdit' ||
        ! echo "$calls" | grep -q 'call audioMasterEndEdit'; then
        fail "$label: the gesture did not reach Ardour whole ($(gesture_shape "$keys_log" "$knob" | tr -d '\n'))"
    elif ((own + editor_calls == 0)); then
        pass "$label: the gesture ($(gesture_shape "$keys_log" "$knob")) came on Ardour's GUI thread or its" \
            "processing"
    fi
    if ((closing)); then
        if [ -n "$status" ] && ((status < 128)); then
            pass "$label: Ardour ended without a crash"
        elif [ -n "$status" ]; then
            fail "$label: Ardour ended with status $status (a signal)"
        fi
    elif ! kill -0 "$ardour" 2> /dev/null; then
        wait "$ardour"
        status=$?
        tail -3 "$work/ardour-keys-Touch.log" | sed "s/^/INFO $label: Ardour's last words: /"
        fail "$label: Ardour died (status $status$( ((status > 128)) && echo ", signal $((status - 128))"))"
        return 1
    fi
    case "$then" in
        *mousemove*)
            if tac "$keys_log" | sed '/^--- /q' | grep -q 'host effMainsChanged off'; then
                pass "$label: Ardour deactivated the plug-in (effMainsChanged off)"
            else
                fail "$label: the bypass button did not deactivate the plug-in (no effMainsChanged off)"
            fi
            ;;
    esac
    # The edit in the saved lane: Ardour's save, or the answer to its question.
    if ((closing)); then
        [ "$(stat -c %Y "$keys_session")" != "$before_save" ] || fail "$label: the answer saved no session"
    else
        save_with_ctrl_s "$ardour_main" "$keys_session" || fail "$label: Ctrl+S saved nothing"
    fi
    local value values
    value=$(gesture_value "$keys_log" "$knob" "")
    values=$(lane_values "$knob" "$keys_session" | tr '\n' ' ')
    if [ -n "$value" ] && echo "$values" | tr ' ' '\n' | awk -v b="$value" \
        'NF && $1 - b < 0.005 && b - $1 < 0.005 { found = 1 } END { exit !found }'; then
        pass "$label: the saved lane holds the edit's $value"
    else
        fail "$label: the saved lane holds ${values:-nothing}, not the edit's ${value:-(none sent)}"
    fi
    case "$then" in
        *mousemove*)
            # Active again, as the user would have it.
            # shellcheck disable=SC2086
            DISPLAY=$display xdotool ${then% click 1} click 1
            sleep 1
            ;;
    esac
    kill -0 "$ardour" 2> /dev/null || ((closing))
}

check_ardour_keys() {
    echo "== Ardour's window (Xvfb, openbox, Dummy backend): the keys of a toggle, a knob and a drawing"
    if [ ! -f "$work/vst/KorvaneFaces.so" ]; then
        skip "Ardour's keys: no plug-in with a toggle was bound (--plugin gives only one)"
        return
    fi
    if ! ensure_packages ardour xvfb openbox xdotool x11-utils python3-minimal g++ imagemagick \
        tesseract-ocr tesseract-ocr-eng timgm6mb-soundfont; then
        skip "Ardour's keys: its Debian packages could not be installed"
        return
    fi
    if ! build_call_log; then
        fail "Ardour's keys: building the logging plug-in"
        return
    fi
    if ! setup_ardour "$work/call-log/KorvanePolySynth.so" "$work/ardour-keys-vst" "$work/ardour-keys-home" \
        "$work/vst/KorvaneFaces.so" > "$work/ardour-keys-setup.log" 2>&1; then
        cat "$work/ardour-keys-setup.log"
        fail "Ardour's keys: the VST scanner did not take the logging plug-in"
        return
    fi
    local mode
    for mode in Touch Latch Write; do
        ardour_keys_in_mode $mode
        stop_started
        display=""
    done
}

# The edits that change the faces plug-in's saved state and no host parameter, each made in its editor as
# a user makes it, the session saved before (its title loses the "*"): the plug-in must tell the host with
# one audioMasterUpdateDisplay (a drag when let go; none for a drag back to where it began, nor while it
# is held), the DAW must mark the session modified, and the transport stay. The places on the panel
# (examples/check_faces.h), from the plug-in window's corner: the WaveShaper's middle point on its
# 100 x 100 area, the SoundFont face's bank button, the "Text Entry" and the program's name.
faces_shape_point=(60 230)
faces_bank_button=(226 197)
faces_words=(300 206)
faces_name=(300 230)

# Whether Ardour's main window title marks the session modified.
session_marked() { case "$(DISPLAY=$display xdotool getwindowname "$ardour_main" 2>/dev/null)" in \**) return 0 ;; esac; return 1; }

# Drags from ($1, $2) along the steps $3 ("dx:dy ..."), then lets go; edit_held: the updates while held.
edit_drag() {
    local step
    DISPLAY=$display xdotool mousemove "$1" "$2"
    sleep 0.3
    DISPLAY=$display xdotool mousedown 1
    for step in $3; do
        DISPLAY=$display xdotool mousemove_relative -- "${step%:*}" "${step#*:}"
        sleep 0.2
    done
    sleep 1
    edit_held=$(tac "$keys_log" | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay')
    DISPLAY=$display xdotool mouseup 1
}

# A menu entry chosen with the pointer: the menu opens at ($1, $2) on the screen, the entry is row $3 (0
# the first); rows are 20 pixels high under a 3-pixel border.
edit_menu_row() {
    sleep 1
    DISPLAY=$display xdotool mousemove $(($1 + 30)) $(($2 + 3 + 20 * $3 + 10))
    sleep 0.3
    DISPLAY=$display xdotool click 1
}

# Text typed into an entry at ($1, $2), reached with $3 clicks, and Enter.
edit_type() {
    local i
    for i in $(seq "$3"); do click_at "$1" "$2"; done
    DISPLAY=$display xdotool type --delay 100 "$4"
    sleep 0.3
    DISPLAY=$display xdotool key Return
}

# Makes the edit $2 (a command) named $1, expecting $3 audioMasterUpdateDisplay (1 or 0), and judges it.
judge_faces_edit() {
    local label="$keys_what, $keys_state: $1" expect=$3
    if ! ensure_transport "$keys_state"; then
        fail "$label: the transport is not $keys_state (the plug-in sees it $(transport_state "$keys_log"))"
        return
    fi
    if session_marked; then
        save_with_ctrl_s "$ardour_main" "$keys_session"
        wait_for "! session_marked" 10
    fi
    # A session that marks itself meanwhile, or stays marked through the save (Ardour writing its lanes
    # while rolling in Write), cannot show what the edit marks; the edit's updates are still judged.
    sleep 1
    local judge_mark=1
    session_marked && judge_mark=0
    echo "--- $label" >> "$keys_log"
    edit_held=-1
    eval "$2"
    ((expect > 0)) && wait_for "[ \$(tac '$keys_log' | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay') -gt 0 ]" 10
    sleep 2
    local made transport marked=no
    made=$(tac "$keys_log" | sed '/^--- /q' | grep -c 'call audioMasterUpdateDisplay')
    transport=$(transport_state "$keys_log")
    session_marked && marked=yes
    local shape="$made audioMasterUpdateDisplay"
    ((edit_held >= 0)) && shape="$shape, $edit_held while held"
    if ((made != expect)) || ((edit_held > 0)) || [ "$transport" != "$keys_state" ]; then
        fail "$label: $shape ($expect expected); the transport is $transport; the session marked: $marked"
        return
    fi
    if ((judge_mark == 0)); then
        pass "$label: $shape; the transport stayed $transport"
        skip "$label: the session marked itself before the edit; what the edit marks is not seen"
    elif [ $marked = $([ "$expect" = 1 ] && echo yes || echo no) ]; then
        pass "$label: $shape; the session marked: $marked; the transport stayed $transport"
    else
        fail "$label: $shape, but the session marked: $marked; the transport stayed $transport"
    fi
}

# Walks those edits stopped and rolling on the faces plug-in whose window's corner is "$1"; each round
# leaves a drawing, a choice or an assignment other than the last one's.
walk_faces_edits() {
    local x y bank_row learn_row letter drag there back
    read -r x y <<< "$1"
    for keys_state in stopped rolling; do
        # The breakpoint and the shape's point are taken where the round before left them.
        if [ $keys_state = stopped ]; then
            bank_row=1 learn_row=0 letter=s there=0 drag="4:1 4:1 4:1 4:1 4:1" back="0:-5 0:-5 0:-5 0:-5"
            judge_faces_edit "a breakpoint of the drawing dragged back to where it was taken" \
                "edit_drag $((x + faces_breakpoint[0])) $((y + faces_breakpoint[1])) '3:2 3:2 3:2 -3:-2 -3:-2 -3:-2'" 0
            judge_faces_edit "the WaveShaper's point dragged back to where it was taken" \
                "edit_drag $((x + faces_shape_point[0])) $((y + faces_shape_point[1])) '0:5 0:5 0:-5 0:-5'" 0
        else
            bank_row=0 learn_row=1 letter=r there=1 drag="-4:-1 -4:-1 -4:-1 -4:-1 -4:-1" back="0:5 0:5 0:5 0:5"
        fi
        judge_faces_edit "a breakpoint of the drawing dragged" \
            "edit_drag $((x + faces_breakpoint[0] + there * 20)) $((y + faces_breakpoint[1] + there * 5)) '$drag'" 1
        judge_faces_edit "the WaveShaper's point dragged" \
            "edit_drag $((x + faces_shape_point[0])) $((y + faces_shape_point[1] - there * 10)) '$back'" 1
        judge_faces_edit "a bank chosen on the SoundFont face" \
            "click_at $((x + faces_bank_button[0])) $((y + faces_bank_button[1])); \
edit_menu_row $((x + faces_bank_button[0])) $((y + faces_bank_button[1] - 2)) $bank_row" 1
        judge_faces_edit "text typed into the \"Text Entry\"" \
            "edit_type $((x + faces_words[0])) $((y + faces_words[1])) 1 $letter" 1
        judge_faces_edit "the program's name typed" "edit_type $((x + faces_name[0])) $((y + faces_name[1])) 2 $letter" 1
        judge_faces_edit "$([ $learn_row = 0 ] && echo Learn || echo UnLearn) chosen in the knob's menu" \
            "DISPLAY=$display xdotool mousemove $((x + faces_knob[0])) $((y + faces_knob[1])); sleep 0.3; \
DISPLAY=$display xdotool click 3; edit_menu_row $((x + faces_knob[0] - 18)) $((y + faces_knob[1] - 4)) $learn_row" 1
    done
    ensure_transport stopped
}

# Starts a virtual X display with openbox on it; sets display to its name.
display=""
start_display() {
    [ -n "$display" ] && return 0
    local fifo="$work/displayfd"
    rm -f "$fifo"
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

# Presses Ctrl+S in the window $1 until the file $2 changes, for up to a minute: a key pressed while the
# window manager is still giving the window the focus is lost, and a dialog MusE opens seconds after the
# project holds the keyboard, so such dialogs are closed before each press. When no save comes, an INFO
# line names the window with the X focus and the windows shown.
save_with_ctrl_s() {
    local before
    before=$(stat -c %Y "$2")
    sleep 1.1
    for _ in $(seq 12); do
        close_muse_dialogs
        DISPLAY=$display xdotool windowactivate --sync "$1" > /dev/null 2>&1
        DISPLAY=$display xdotool key ctrl+s
        wait_for "[ \$(stat -c %Y '$2') != $before ]" 5 && return 0
    done
    echo "INFO no save came: the X focus was on $(x_focus); the windows shown: $(shown_windows)"
    return 1
}

# The names of the windows the display shows, quoted, one after another.
shown_windows() {
    local w
    for w in $(DISPLAY=$display xdotool search --onlyvisible --name '.' 2>/dev/null); do
        printf '"%s" ' "$(DISPLAY=$display xdotool getwindowname "$w" 2>/dev/null)"
    done
}

# The first window whose name matches, on the virtual display.
find_window() { DISPLAY=$display xdotool search --name "$1" 2>/dev/null | head -1; }

# Closes the dialogs MusE opens at start or seconds after (its tip of the day, the MIDI instrument set-up
# question), each given the keyboard first: a key sent to a window by name alone is one Qt may ignore.
close_muse_dialogs() {
    local name w
    for name in "Instrument initialization" "Did you know"; do
        for w in $(DISPLAY=$display xdotool search --onlyvisible --name "$name" 2>/dev/null); do
            DISPLAY=$display xdotool windowactivate --sync "$w" > /dev/null 2>&1
            DISPLAY=$display xdotool key Escape 2>/dev/null
            sleep 0.5
            if DISPLAY=$display xdotool getwindowname "$w" > /dev/null 2>&1 &&
                DISPLAY=$display xwininfo -id "$w" 2>/dev/null | grep -q IsViewable; then
                echo "INFO MusE's dialog \"$name\" stayed open after Escape"
            else
                echo "INFO closed MusE's dialog \"$name\""
            fi
        done
    done
}

# The logging plug-in: loads the bound copy, passes every call through and logs the gesture calls.
build_call_log() {
    [ -f "$work/call-log/KorvanePolySynth.so" ] && return 0
    mkdir -p "$work/call-log"
    g++ -std=c++20 -O1 -Wall -Wextra -shared -fPIC -I"$root" -o "$work/call-log/KorvanePolySynth.so" \
        "$here/VstCallLog.cpp" -ldl > "$work/call-log.log" 2>&1 || { cat "$work/call-log.log"; return 1; }
}

# Starts a JACK dummy server and MusE on the project $2 (the plug-in named $6 on its synth track, loaded
# through the logger from $4), its folders under $5, the calls logged to $3; waits for the plug-in's
# editor. Sets the caller's env, editor and muse (the process); reports under $1 and returns 1 when it
# cannot.
open_muse() {
    local what="$1" project="$2" log="$3" inner="$4" home="$5" title="$6" jack="kvcheck$$-${RANDOM}"
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
        XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" JACK_DEFAULT_SERVER="$jack" JACK_NO_AUDIO_RESERVATION=1
        LXVST_PATH="$work/call-log" KV_CALL_LOG_PLUGIN="$inner" KV_CALL_LOG="$log"
        KV_CALL_LOG_UPDATE_DISPLAY_AT=60 KV_CALL_LOG_GESTURES_ON_IDLE=$gestures_on_idle)

    env "${env[@]}" jackd -n "$jack" -d dummy -r 48000 -p 1024 > "$home/jackd.log" 2>&1 &
    started+=($!)
    if ! env "${env[@]}" jack_wait -w -t 20 > /dev/null 2>&1; then
        cat "$home/jackd.log"
        skip "$what: the JACK dummy server did not start"
        return 1
    fi
    env "${env[@]}" muse -J -F -R "$project" > "$home/muse.log" 2>&1 &
    muse=$!
    started+=($muse)
    for _ in $(seq 120); do
        close_muse_dialogs
        editor=$(find_window "$title")
        [ -n "$editor" ] && break
        kill -0 "$muse" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$editor" ]; then
        grep -v QCursor "$home/muse.log" | tail -20
        fail "$what: the plug-in's editor did not open (MusE $(kill -0 "$muse" 2>/dev/null && echo running || echo gone))"
        return 1
    fi
}

# MusE's transport started or stopped through JACK's, which it follows.
muse_toggle_transport() {
    local command=play
    [ "$(transport_state "$keys_log")" = rolling ] && command=stop
    (echo $command; sleep 0.5; echo quit) | env "${muse_env[@]}" timeout 20 jack_transport > /dev/null 2>&1
}

check_muse() {
    echo "== MusE (Xvfb, openbox, JACK dummy server)"
    if ! ensure_packages muse jackd2 xvfb openbox xdotool x11-utils sox g++; then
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
    local log="$work/muse-calls.log" project="$work/muse.med" env=() editor="" muse=""
    cp "$here/muse-project.med" "$project"
    open_muse "MusE" "$project" "$log" "$work/vst/KorvanePolySynth.so" "$work/muse-home" \
        "Korvane Poly Synth" || return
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
    (echo play; sleep 0.5; echo quit) | env "${env[@]}" timeout 20 jack_transport > /dev/null 2>&1
    sleep 2
    local corner
    corner=$(innermost_window_corner "$editor")
    if [ -z "$corner" ]; then
        fail "MusE: the plug-in's own window was not found in the editor"
        return
    fi
    # shellcheck disable=SC2086
    drag_knob_at $corner
    # The transport rolls until the drag has ended, however late a loaded machine lets it end.
    wait_for "sed -n '/--- rolling/,\$p' '$log' | grep -q 'call audioMasterEndEdit'" 60
    wait_for "grep -q 'returned from audioMasterEndEdit' '$log'" 10
    (echo stop; sleep 0.5; echo quit) | env "${env[@]}" timeout 20 jack_transport > /dev/null 2>&1
    sleep 1

    local gestures
    gestures=$(sed -n '/--- rolling/,$p' "$log" | grep -E 'call audioMaster(BeginEdit|EndEdit)')
    if [ -z "$gestures" ]; then
        fail "MusE: the knob drag sent no audioMasterBeginEdit (did the drag reach the knob?)"
        return
    fi
    grep -E 'effEditOpen on|first effEditIdle' "$log" | sed 's/^[0-9.]* tid=[0-9]* /INFO MusE: /'
    echo "$gestures" | sed 's/^[0-9.]* tid=[0-9]* call /INFO MusE: /'
    sed -n '/--- rolling/,$p' "$log" | grep -o 'call audioMasterAutomate.* in=[a-zA-Z-]* on=[a-z-]* thread=[^ ]*' | sed 's/ index.* in=/ in=/' |
        sort | uniq -c | sed 's/^ *\([0-9]*\) call \(.*\)/INFO MusE: \1 x \2/'
    if grep -q 'returned from audioMasterEndEdit' "$log"; then
        pass "MusE: audioMasterEndEdit returned"
    else
        fail "MusE: audioMasterEndEdit never returned: MusE hangs ($(grep -c 'not finished' "$work/muse-home/jackd.log") JACK cycles not finished)"
        return
    fi

    # Saved with Ctrl+S: the Touch lane of the dragged parameter holds the drag.
    local index
    if ! save_with_ctrl_s "$main" "$project"; then
        fail "MusE: Ctrl+S saved nothing within 60 s"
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
}

# MusE with the faces plug-in on its synth track: the key roads stopped and rolling.
check_muse_keys() {
    echo "== MusE (Xvfb, openbox, JACK dummy server): the keys of a toggle, a knob and a drawing"
    if [ ! -f "$work/vst/KorvaneFaces.so" ]; then
        skip "MusE's keys: no plug-in with a toggle was bound (--plugin gives only one)"
        return
    fi
    if ! ensure_packages muse jackd2 xvfb openbox xdotool x11-utils g++ || ! build_call_log; then
        skip "MusE's keys: its Debian packages or the logging plug-in could not be had"
        return
    fi
    if ! start_display; then
        skip "MusE's keys: no virtual X display could be started"
        return
    fi
    local log="$work/muse-keys-calls.log" project="$work/muse-keys.med" env=() editor="" muse=""
    sed 's|<label>Korvane Poly Synth</label>|<label>Korvane Faces</label>|' "$here/muse-project.med" > "$project"
    open_muse "MusE's keys" "$project" "$log" "$work/vst/KorvaneFaces.so" "$work/muse-keys-home" \
        "Korvane Faces" || return
    pass "MusE's keys: loaded the project and opened the plug-in's editor"
    sleep 3
    close_muse_dialogs
    local corner
    corner=$(innermost_window_corner "$editor")
    if [ -z "$corner" ]; then
        fail "MusE's keys: the plug-in's own window was not found in the editor"
        return
    fi
    muse_env=("${env[@]}")
    keys_log=$log keys_what="MusE's keys" toggle_transport=muse_toggle_transport
    keys_daw=muse keys_session=$project keys_shortcuts=1
    # Whether MusE saves on a Ctrl+S in its plug-in window at all: given to that window of its own.
    local before
    close_muse_dialogs
    before=$(stat -c %Y "$project")
    sleep 1.1
    DISPLAY=$display xdotool windowactivate --sync "$editor" > /dev/null 2>&1
    DISPLAY=$display xdotool key ctrl+s
    if wait_for "[ \$(stat -c %Y '$project') != $before ]" 10; then
        muse_saves_from_editor=1
    else
        muse_saves_from_editor=0
        local focus main_saves=no
        focus=$(x_focus)
        save_with_ctrl_s "$(find_window "MusE Project")" "$project" && main_saves=yes
        skip "MusE's keys: MusE saves nothing on a Ctrl+S given to its plug-in window itself (the X focus on" \
            "$focus; from its main window it saves: $main_saves): after each road only the plug-in's" \
            "silence on Ctrl+S is judged"
        # The main window raised over the editor: the editor is brought back on top.
        DISPLAY=$display xdotool windowactivate --sync "$editor" > /dev/null 2>&1
        sleep 1
    fi
    walk_faces_keys "$corner"
    keys_daw=ardour keys_shortcuts=0
    check_line "MusE's keys: still running" kill -0 "$muse"
}

echo "Work folder: $work"
if ! build_plugin; then
    fail "building and binding the plug-in"
    echo "check-daws: $passes passed, $failures failed, $skips skipped"
    exit 1
fi
pass "bound the poly synth example into $work/vst/KorvanePolySynth.so"

# One DAW at a time: whatever a check started ends before the next one begins.
for check in ardour ardour-window ardour-keys muse muse-keys; do
    if [ -z "$only" ] || [ "$only" = "$check" ]; then
        case "$check" in
            ardour) check_ardour ;;
            ardour-window)
                check_ardour_gui
                stop_started
                display=""
                check_ardour_drawing
                ;;
            ardour-keys) check_ardour_keys ;;
            muse) check_muse ;;
            muse-keys) check_muse_keys ;;
        esac
        stop_started
        display=""
    fi
done

echo "check-daws: $passes passed, $failures failed, $skips skipped"
((failures == 0))
