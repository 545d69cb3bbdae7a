#!/usr/bin/env bash
# vdm-manager's desktop window as a user sees it, under Xvfb with a session bus and a window
# manager (openbox) of the test's own, and a StatusNotifier watcher standing in for the panel:
# the window and its title, the page's bound functions answering in it, the tray item and its menu
# over D-Bus, the close button with and without the tray, the second start, the stored size over
# three starts, a screenshot in each theme, and the restart as administrator through a stand-in
# pkexec. The manager must not be elevated to show its tray: as root the whole test runs as the
# user "nobody" (uid 65534), and a broker running as root stands in for pkexec's privilege (without
# root that part is skipped).
#
#   desktop_test.sh <folder of vdm-manager and status_notifier_watcher> <artefacts folder>
#
# Exit code 77 (skipped) when Xvfb, openbox, xdotool, xwd, xprop, gdbus or python3 is missing, or when run as root
# and the user nobody can't reach the programs.
set -euo pipefail

bin=$(cd "$1" && pwd)
artefacts=$2
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

if [ "${3:-}" != "--inner" ]; then
    for tool in Xvfb openbox xdotool xwd xprop gdbus dbus-run-session setpriv python3; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    mkdir -p "$artefacts"
    work=$(mktemp -d /tmp/vdm-desktop-test.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    # The bus's own children (the accessibility bus) see this environment too.
    # Under linux-asan: the libraries' own memory kept for the process's life is no leak of ours.
    suppressions=$(dirname "$self")/lsan_suppressions.txt
    sanitizer_options=(LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"})
    environment=(env -i PATH="$PATH" WORK="$work" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1
        "${sanitizer_options[@]}")
    # The artefacts are made in the test's folder and copied out at the end, by whoever runs it.
    mkdir -m 0755 "$work/artefacts"
    code=0
    if [ "$(id -u)" -eq 0 ]; then
        as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        if ! "${as_nobody[@]}" test -x "$bin/vdm-manager"; then
            echo "SKIP: the user nobody can not run $bin/vdm-manager (a folder on the way is private)"
            exit 77
        fi
        # The stand-in pkexec (run by nobody) leaves its command in $work/elevate/request; this
        # broker runs it as root, with the environment pkexec gives (PKEXEC_UID, a plain PATH) and
        # the test's system root, and records its exit code.
        mkdir -p "$work/elevate"
        chown -R 65534:65534 "$work"
        (
            while [ ! -e "$work/elevate/stop" ]; do
                if [ -e "$work/elevate/request" ]; then
                    mapfile -d '' command <"$work/elevate/request"
                    mv "$work/elevate/request" "$work/elevate/command"
                    status=0
                    # (The sanitizers' options of a sanitized build pass as well: not pkexec's doing.)
                    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID=65534 VDM_SYSROOT="$work/root" \
                        NO_AT_BRIDGE=1 "${sanitizer_options[@]}" "${command[@]}" >"$work/elevate/output" 2>&1 </dev/null ||
                        status=$?
                    echo "$status" >"$work/elevate/exit"
                fi
                sleep 0.1
            done
        ) &
        broker=$!
        environment+=(VDM_TEST_ELEVATE="$work/elevate")
        "${as_nobody[@]}" "${environment[@]}" dbus-run-session -- bash "$self" "$bin" "$work/artefacts" --inner || code=$?
        touch "$work/elevate/stop"
        wait "$broker" 2>/dev/null || true
    else
        "${environment[@]}" dbus-run-session -- bash "$self" "$bin" "$work/artefacts" --inner || code=$?
    fi
    cp "$work/artefacts/"* "$artefacts/" 2>/dev/null || true
    exit $code
fi

# ---- inside: our own user, bus and display -----------------------------------------------------
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp VDM_SYSROOT=$WORK/root
mkdir -p "$HOME" "$TMPDIR" "$VDM_SYSROOT" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
title='TOLVIX QUORVANE.CL (Driver Mode)'
failures=0
pids=()

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap finish EXIT

# Waits (at most $1 tenths of a second) until the command after it succeeds.
until_true() {
    local tries=$1
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp 5>"$WORK/display" 2>"$WORK/xvfb.log" &
pids+=($!)
until_true 100 test -s "$WORK/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$WORK/display")
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
pids+=($!)

watcher_items=$WORK/items
start_watcher() {
    : >"$watcher_items"
    "$bin/status_notifier_watcher" "$watcher_items" >"$WORK/watcher.out" 2>&1 &
    watcher=$!
    pids+=($watcher)
    until_true 100 grep -q watching "$WORK/watcher.out" || { echo "the watcher did not start"; exit 1; }
}

# The visible top-level window titled exactly $title (xdotool's id), waiting up to 30 s.
visible_window() {
    local id=""
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "^${title//[()]/.}\$" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
position() { xdotool getwindowgeometry "$1" | sed -nE 's/.*Position: ([0-9]+,[0-9]+).*/\1/p'; }
hidden() { [ -z "$(xdotool search --onlyvisible --name "^${title//[()]/.}\$" 2>/dev/null)" ]; }

# Asks the window manager to close the window, as its close button does (openbox's Alt+F4), until
# `$2` says it took effect: a key press can reach the window manager before the window has the
# focus, so it is pressed again (at most five times, each waited for up to 3 s).
close_window() {
    for _ in 1 2 3 4 5; do
        xdotool windowactivate --sync "$1" key --clearmodifiers alt+F4 2>/dev/null || true
        until_true 30 "$2" && return 0
    done
    return 1
}
manager_gone() { ! kill -0 "$manager" 2>/dev/null || [ "$(ps -o stat= -p "$manager")" = Z ]; }

manager_log=$WORK/manager.log
start_manager() {
    "$bin/vdm-manager" -v "$@" >>"$manager_log" 2>&1 &
    manager=$!
}
# The manager's exit code into $code; a manager still running after 30 s is killed (code 137).
# (No timer process beside it: a forked copy of this shell, ended before it runs anything, would run
# the EXIT trap and take the display with it.)
manager_exit() {
    until_true 300 manager_gone || kill -9 "$manager" 2>/dev/null || true
    code=0
    wait "$manager" || code=$?
}

# ---- the window, the bridge in it, the tray ------------------------------------------------------
start_watcher
: >"$manager_log"
export VDM_DESKTOP_PROBE='(async () => {
  const text = () => (document.getElementById("qz-service-text") || {}).textContent || "";
  for (let i = 0; i < 600 && !text(); i++) await new Promise(r => setTimeout(r, 50));
  // Drawn on the screen before the answer: the screenshot comes next.
  for (let i = 0; i < 3; i++) await new Promise(r => requestAnimationFrame(r));
  return [document.title, text(), await go_getServiceRunning(), await go_getAllDevices(),
          await go_setTheme().then(() => "resolved", e => String(e)), typeof GO_EMBEDED_APP];
})()'
start_manager
unset VDM_DESKTOP_PROBE
if wid=$(visible_window); then pass "the window shows with the title \"$title\""; else fail "no window titled \"$title\""; fi
until_true 300 grep -q '^probe' "$manager_log" || true
probe=$(grep '^probe' "$manager_log" || true)
expected="probe: [\"$title\",\"Service Stopped\",false,[],\"function arguments mismatch\",\"boolean\"]"
if [ "$probe" = "$expected" ]; then pass "the page's functions answer in the window"; else fail "the page says: $probe"; fi
if xwd -root -silent -out "$WORK/window.xwd" && python3 "$(dirname "$self")/xwd_to_png.py" "$WORK/window.xwd" "$artefacts/desktop-window.png"; then
    pass "screenshot $artefacts/desktop-window.png"
else
    fail "no screenshot"
fi

lock=$XDG_RUNTIME_DIR/tolvixquorvanecldrv.lock
[ -e "$lock" ] && pass "the tray shape's lock is held" || fail "no lock file $lock"
data_folders() { find "$TMPDIR" -maxdepth 1 -name 'vdm[0-9]*' | wc -l; }
[ "$(data_folders)" -eq 1 ] && pass "one browser-data folder" || fail "$(data_folders) browser-data folders"

if until_true 100 test -s "$watcher_items"; then
    read -r item_name item_path <"$watcher_items"
    pass "the tray item registered ($item_name $item_path)"
    item_title=$(gdbus call --session --dest "$item_name" --object-path "$item_path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title)
    [ "$item_title" = "(<'$title'>,)" ] && pass "the tray item's title" || fail "the tray item's title is $item_title"
    menu_path=$(gdbus call --session --dest "$item_name" --object-path "$item_path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | sed -E "s/.*'(.*)'.*/\1/")
    layout=$(gdbus call --session --dest "$item_name" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
    # An item's id, from its "(<id>, {... 'label': <'Open'> ...}" in the layout.
    item_id() { grep -oE "\(([0-9]+), \{[^}]*'label': <'$1'>" <<<"$layout" | grep -oE '^\([0-9]+' | tr -d '('; }
    open_id=$(item_id Open)
    close_id=$(item_id Close)
    [ -n "$open_id" ] && [ -n "$close_id" ] && pass "the tray menu has Open and Close" || fail "the tray menu: $layout"
else
    fail "no tray item registered"
fi

# With the tray the close button hides the window; the program runs on.
if [ -n "${wid:-}" ]; then
    if close_window "$wid" hidden && kill -0 "$manager"; then pass "the close button hides the window"; else fail "closing did not hide the window"; fi
fi

# A second start of the same shape brings the window back and ends with 0.
second=0
"$bin/vdm-manager" >>"$manager_log" 2>&1 || second=$?
[ "$second" -eq 0 ] && pass "the second start ends with 0" || fail "the second start ended with $second"
if wid=$(visible_window); then pass "the second start shows the first one's window"; else fail "the window stayed hidden"; fi

# "Open" shows a hidden window; "Close" ends the program through its release steps.
if [ -n "${close_id:-}" ]; then
    close_window "$wid" hidden || true
    gdbus call --session --dest "$item_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event \
        "$open_id" clicked '<int32 0>' 0 >/dev/null
    if visible_window >/dev/null; then pass "\"Open\" shows the window"; else fail "\"Open\" did not show the window"; fi
    gdbus call --session --dest "$item_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event \
        "$close_id" clicked '<int32 0>' 0 >/dev/null || true  # the program may be gone before it answers
    manager_exit
    [ "$code" -eq 0 ] && pass "\"Close\" ends the program with 0" || fail "after \"Close\" the exit code is $code"
    [ ! -e "$lock" ] && pass "the lock is gone" || fail "the lock $lock is left"
    [ "$(data_folders)" -eq 0 ] && pass "the browser-data folder is gone" || fail "the browser-data folder is left"
else
    kill "$manager" 2>/dev/null || true
    manager_exit
fi

# ---- -m: with the tray the window starts hidden; a second start shows it --------------------------
export VDM_DESKTOP_PROBE='"hidden " + location.pathname'
start_manager -m
unset VDM_DESKTOP_PROBE
# The page loads in the window whether it is shown or not; by then a shown window would be mapped.
if until_true 300 grep -q '^probe: "hidden /"' "$manager_log" && hidden; then
    pass "-m starts with the window hidden"
else
    fail "-m: the window shows, or no page loaded"
fi
"$bin/vdm-manager" >>"$manager_log" 2>&1 || true
if wid=$(visible_window); then pass "-m: a second start shows the window"; else fail "-m: the second start did not show the window"; fi
kill -TERM "$manager"
manager_exit
[ "$code" -eq 0 ] && pass "SIGTERM ends the program with 0" || fail "after SIGTERM the exit code is $code"

# ---- navigation: only the manager's own pages stay; what a user clicks elsewhere goes to the browser --
# A stand-in xdg-open records what it is asked to open.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$WORK/opened" >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
: >"$WORK/opened"
# (WebKit counts script run through the window as a click, so loads nobody asked for can't be made
# from here; frames of other origins and of the engines' pages are still kept out of the window.)
export VDM_DESKTOP_PROBE='(async () => {
  for (const src of ["http://203.0.113.9/frame", location.origin + "/dev/ROOT%23MEDIA%230000/"]) {
    const frame = document.createElement("iframe");
    frame.src = src;
    document.body.appendChild(frame);
  }
  const link = document.createElement("a");
  link.href = "http://203.0.113.9/asked";
  link.textContent = "elsewhere";
  link.style.cssText = "position:fixed;inset:0;display:block;z-index:2147483647;background:#fff";
  document.body.appendChild(link);
  return "links " + location.pathname;
})()'
PATH="$WORK/bin:$PATH" start_manager -t
unset VDM_DESKTOP_PROBE
if wid=$(visible_window) && until_true 300 grep -q '^probe: "links /"' "$manager_log"; then
    xdotool mousemove --window "$wid" 200 200 click 1
    if until_true 100 grep -q asked "$WORK/opened"; then
        pass "a clicked link to elsewhere opens in the browser"
    else
        fail "the clicked link did not reach xdg-open"
    fi
    visible_window >/dev/null && pass "the window stays on the manager's page" || fail "the window left its page"
    close_window "$wid" manager_gone || true
else
    fail "no window or no page for the navigation check: $(grep '^probe' "$manager_log" | tail -1)"
    kill "$manager" 2>/dev/null || true
fi
manager_exit

# ---- each theme: the starts below each show the page in one of them, shot as an artefact ----------
themes=(none round_dark round_white square_dark square_white)
# Starts the manager with `$1` as the stored theme (the per-run browser storage is empty, so the
# stored one applies); the page reports the theme's style sheet once it has drawn.
start_themed_manager() {
    local theme=$1
    shift
    python3 - "$config" "$theme" <<'PY'
import json, sys
path, theme = sys.argv[1], sys.argv[2]
with open(path) as f:
    data = json.load(f)
data.setdefault("parameters", {})["Theme"] = theme
with open(path, "w") as f:
    json.dump(data, f, indent="\t")
PY
    export VDM_DESKTOP_PROBE='(async () => {
  const text = () => (document.getElementById("qz-service-text") || {}).textContent || "";
  for (let i = 0; i < 600 && !text(); i++) await new Promise(r => setTimeout(r, 50));
  for (let i = 0; i < 3; i++) await new Promise(r => requestAnimationFrame(r));
  const shown = [...document.querySelectorAll("link.qz-theme")].filter(l => !l.disabled).map(l => l.dataset.theme);
  return "theme " + document.documentElement.dataset.theme + " " + shown.join(",");
})()'
    start_manager "$@"
    unset VDM_DESKTOP_PROBE
}
# After start_themed_manager: the page drew in theme `$1`; the screen is shot.
shoot_theme() {
    local theme=$1 line
    until_true 300 grep -q '^probe: "theme' "$manager_log" || true
    line=$(grep '^probe: "theme' "$manager_log" | tail -1)
    # The page's theme, and its style sheet the only one in effect.
    if [ "$line" = "probe: \"theme $theme $theme\"" ]; then
        pass "the page shows the theme $theme"
    else
        fail "theme $theme: the page says $line"
    fi
    if xwd -root -silent -out "$WORK/theme.xwd" &&
        python3 "$(dirname "$self")/xwd_to_png.py" "$WORK/theme.xwd" "$artefacts/desktop-window-$theme.png"; then
        pass "screenshot $artefacts/desktop-window-$theme.png"
    else
        fail "no screenshot in the theme $theme"
    fi
    sed -i '/^probe: "theme/d' "$manager_log"
}

# ---- without the tray: closing ends; the stored size comes back exactly -----------------------------
config=$(find "$HOME" "$VDM_SYSROOT" -name 'QUORVANE.CL VDM.json' 2>/dev/null | head -1)
if [ -z "$config" ]; then
    fail "no configuration file was written"
else
    printf '{\n\t"main": {\n\t\t"left": 120,\n\t\t"top": 90,\n\t\t"width": 900,\n\t\t"height": 700,\n\t\t"maximize": false\n\t}\n}' >"$config"
    for round in 1 2 3; do
        start_themed_manager "${themes[$round]}" -t
        if ! wid=$(visible_window); then
            fail "round $round: no window"
            kill "$manager" 2>/dev/null || true
            manager_exit
            continue
        fi
        shoot_theme "${themes[$round]}"
        size=$(xdotool getwindowgeometry "$wid" | sed -nE 's/.*Geometry: ([0-9]+x[0-9]+).*/\1/p')
        [ "$size" = 900x700 ] && pass "round $round: the window is 900x700" || fail "round $round: the window is $size"
        if [ "$round" -eq 2 ]; then
            # A move is recorded and brought back at the next start.
            before=$(position "$wid")
            moved_away() { [ "$(position "$wid")" != "$before" ]; }
            xdotool windowmove "$wid" 300 200
            until_true 50 moved_away || fail "round 2: the window did not move from $before"
            moved=$(position "$wid")
        elif [ "$round" -eq 3 ]; then
            [ "$(position "$wid")" = "$moved" ] && pass "round 3: the window is back where it was moved to ($moved)" ||
                fail "round 3: the window is at $(position "$wid"), it was moved to $moved"
        fi
        close_window "$wid" manager_gone || true
        manager_exit
        [ "$code" -eq 0 ] && pass "round $round: closing the window without the tray ends with 0" ||
            fail "round $round: closing ended with $code"
        grep -q '"width": 900' "$config" && grep -q '"height": 700' "$config" && pass "round $round: 900x700 stored" ||
            fail "round $round: stored $(tr -d '\n\t' <"$config")"
        # X11 gives positions: the window goes back where it was, and is stored there again.
        if [ "$round" -eq 1 ]; then
            grep -q '"left": 120' "$config" && grep -q '"top": 90' "$config" && pass "round 1: 120,90 stored" ||
                fail "round 1: stored $(tr -d '\n\t' <"$config")"
        fi
    done
fi

# ---- maximised: the window opens maximised and its normal size stays stored ------------------------
if [ -n "$config" ]; then
    sed -i 's/"maximize": false/"maximize": true/' "$config"
    start_themed_manager "${themes[4]}" -t
    if wid=$(visible_window); then
        shoot_theme "${themes[4]}"
        maximised() { xprop -id "$wid" _NET_WM_STATE | grep -q 'MAXIMIZED_VERT.*MAXIMIZED_HORZ\|MAXIMIZED_HORZ.*MAXIMIZED_VERT'; }
        until_true 100 maximised && pass "the window opens maximised" || fail "the window is not maximised: $(xprop -id "$wid" _NET_WM_STATE)"
        close_window "$wid" manager_gone || true
        manager_exit
        grep -q '"maximize": true' "$config" && grep -q '"width": 900' "$config" && grep -q '"height": 700' "$config" &&
            pass "maximised is stored, and the normal size with it" || fail "stored $(tr -d '\n\t' <"$config")"
    else
        fail "no maximised window"
        kill "$manager" 2>/dev/null || true
        manager_exit
    fi
fi

# ---- restart as administrator: pkexec runs the program again as root, with the display ----------------
if [ -n "${VDM_TEST_ELEVATE:-}" ]; then
    # The stand-in pkexec records its command (what the broker outside runs as root).
    printf '#!/bin/bash\nprintf "%%s\\0" "$@" >"%s/request.tmp" && mv "%s/request.tmp" "%s/request"\n' \
        "$VDM_TEST_ELEVATE" "$VDM_TEST_ELEVATE" "$VDM_TEST_ELEVATE" >"$WORK/bin/pkexec"
    chmod +x "$WORK/bin/pkexec"
    # The manager started here registers its own item; the elevated one must add none.
    items_before=$(($(wc -l <"$watcher_items") + 1))
    export VDM_DESKTOP_PROBE='go_StartAsAdmin().then(() => "asked", e => "refused " + e)'
    PATH="$WORK/bin:$PATH" start_manager
    unset VDM_DESKTOP_PROBE
    admin_title="$title - Administrator"
    admin_window() { xdotool search --onlyvisible --name "^${admin_title//[()]/.}\$" 2>/dev/null | head -1; }
    admin_shown() { [ -n "$(admin_window)" ]; }
    if until_true 300 admin_shown; then
        awid=$(admin_window)
        pass "the elevated window shows with the title \"$admin_title\""
        asked=$(tr '\0' ' ' <"$VDM_TEST_ELEVATE/command")
        wanted="env DISPLAY=$DISPLAY XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS $bin/vdm-manager "
        [ "$asked" = "$wanted" ] && pass "pkexec runs the program with the display's variables" ||
            fail "pkexec was asked: $asked (wanted: $wanted)"
        [ "$(wc -l <"$watcher_items")" -eq "$items_before" ] && pass "the elevated manager shows no tray item" ||
            fail "the elevated manager registered a tray item"
        # Its page can't be asked (an elevated manager runs no probe): the window is shot until its
        # page shows (text and controls: many colours).
        admin_drawn() {
            xwd -id "$awid" -silent -out "$WORK/admin.xwd" &&
                python3 "$(dirname "$self")/xwd_to_png.py" "$WORK/admin.xwd" "$artefacts/desktop-window-administrator.png" 40
        }
        if until_true 300 admin_drawn; then
            pass "the elevated window shows its page: $artefacts/desktop-window-administrator.png"
        else
            fail "the elevated window stays empty"
        fi
        admin_gone() { ! admin_shown && test -s "$VDM_TEST_ELEVATE/exit"; }
        close_window "$awid" admin_gone || true
        until_true 300 test -s "$VDM_TEST_ELEVATE/exit" || true
        [ "$(cat "$VDM_TEST_ELEVATE/exit" 2>/dev/null)" = 0 ] && pass "closing the elevated window (no tray) ends it with 0" ||
            fail "the elevated manager ended with $(cat "$VDM_TEST_ELEVATE/exit" 2>/dev/null || echo '(still running)')"
        elevated_config=$VDM_SYSROOT/home/nobody/.config
        owners=$(find "$elevated_config" -newer "$WORK/bin/pkexec" -printf '%u ' 2>/dev/null | tr ' ' '\n' | sort -u | tr '\n' ' ')
        [ -n "$owners" ] && [ "$owners" = "nobody " ] && pass "the elevated manager kept nobody's configuration, owned by nobody" ||
            fail "after the elevated run the configuration's owners are: ${owners:-none}"
    else
        fail "no elevated window; pkexec was asked: $(tr '\0' ' ' <"$VDM_TEST_ELEVATE/command" 2>/dev/null); its output: $(cat "$VDM_TEST_ELEVATE/output" 2>/dev/null)"
    fi
    kill -TERM "$manager" 2>/dev/null || true
    manager_exit
else
    echo "skipped: the restart as administrator (needs the test to run as root)"
fi

# ---- no StatusNotifier host: the program runs, closing the window ends it --------------------------
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
start_manager
if wid=$(visible_window); then
    close_window "$wid" manager_gone || true
    manager_exit
    [ "$code" -eq 0 ] && pass "without a tray host closing ends with 0" || fail "without a tray host: exit code $code"
    grep -q 'WARN.*No tray icon' "$manager_log" && pass "the missing tray is logged at WARN" || fail "no WARN line for the tray"
else
    fail "no window without a tray host"
    kill "$manager" 2>/dev/null || true
fi

cp "$manager_log" "$artefacts/desktop-manager.log" 2>/dev/null || true
[ -z "${VDM_TEST_ELEVATE:-}" ] || cp "$VDM_TEST_ELEVATE/output" "$artefacts/desktop-manager-administrator.log" 2>/dev/null || true
cp "$WORK/xvfb.log" "$artefacts/desktop-xvfb.log" 2>/dev/null || true
cp "$WORK/openbox.log" "$artefacts/desktop-openbox.log" 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures failed; the manager's log:"; cat "$manager_log"; exit 1; }
echo "all passed"
