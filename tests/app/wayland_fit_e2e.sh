#!/usr/bin/env bash
# The real binary on Wayland (Qt's own Wayland platform, weston as the compositor):
#  - headless weston, drawn by pixman, at 1366 x 768 and 1920 x 1080: the main window,
#    with the title bar and borders Qt draws, is wholly on the screen (none of it off an
#    edge or under weston's panel), as large as the screen allows, and whole tiles;
#  - weston with two outputs (on a virtual X server, whose keyboard reaches weston):
#    'w' puts the lyrics window full screen on the output the main window is not on.
# What the compositor shows is read from its screenshots (weston-screenshooter); the
# window's size, frame included, from what Qt tells the compositor (WAYLAND_DEBUG).
# Exits 77 (skipped) only when weston cannot start at all. Usage:
#   wayland_fit_e2e.sh LYRIMO [FOLDER-FOR-SCREENSHOTS]
# (run again by itself, with --two-outputs first, on the virtual X server)
set -uo pipefail
two_outputs=
[ "${1:-}" = --two-outputs ] && { two_outputs=1; shift; }
lyrimo=$(realpath "$1")
shots=${2:-}
if ! command -v weston >/dev/null || ! command -v weston-screenshooter >/dev/null; then
    echo "weston is not installed (Debian: weston): skipped"
    exit 77
fi
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$work/snap"
[ -z "$two_outputs" ] && unset DISPLAY
unset WAYLAND_DISPLAY
weston_pid='' app_pid=''
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Nothing moves on the screen but the windows: no clock, no animations, no locking; the
# desktop one colour (no picture to be found), which tells when the desktop is drawn.
background=2a5a8a
cat > "$work/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-image=$work/none.png
background-color=0xff$background
clock-format=none
animation=none
close-animation=none
startup-animation=none
focus-animation=none
locking=false
INI

# start_weston SOCKET ARGS...: weston with the screenshooter allowed (--debug); fails
# when its socket does not come up.
start_weston() {
    local socket=$1
    shift
    weston --socket="$socket" --debug --config="$work/weston.ini" --log="$work/weston-$socket.log" "$@" \
        >/dev/null 2>&1 &
    weston_pid=$!
    for _ in $(seq 150); do
        [ -S "$XDG_RUNTIME_DIR/$socket" ] && return 0
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/weston-$socket.log" 2>/dev/null | tail -n 20
    return 1
}

stop_weston() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    weston_pid=
}

# shot SOCKET FILE: all of weston's outputs, side by side.
shot() {
    (cd "$work/snap" && rm -f wayland-screenshot-*.png &&
        WAYLAND_DISPLAY=$1 timeout 20 weston-screenshooter >/dev/null 2>&1 &&
        mv wayland-screenshot-*.png "$2")
}

# desktop SOCKET FILE: a shot of the desktop once it is drawn (its far corner in the
# desktop's colour) and stays the same for half a second.
desktop() {
    local last=
    for _ in $(seq 120); do
        sleep 0.5
        shot "$1" "$2" || continue
        [ "$(convert "$2" -alpha off -depth 8 -gravity SouthEast -crop 1x1+0+0 +repage -format '%[hex:p{0,0}]' info: 2>/dev/null)" = "${background^^}" ] || continue
        [ -n "$last" ] && compare -metric AE "$2" "$last" null: 2>/dev/null && return 0
        last="$2.last.png"
        cp "$2" "$last"
    done
    return 1
}

# changed BEFORE AFTER: the box (W H X Y) of the pixels that differ; "0 0 0 0" for none.
changed() {
    local box
    box=$(convert "$1" "$2" -alpha off -compose difference -composite -colorspace gray -threshold 0 -format '%@' info: 2>/dev/null)
    if [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "$(compare -alpha off -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" != 0 ]; then
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
    else
        echo "0 0 0 0"
    fi
}

# start_lyrimo SOCKET LOG: in a fresh application folder (not the first run: no disclaimer).
start_lyrimo() {
    local home
    home=$(mktemp -d -p "$work")
    mkdir "$home/ziptmp"
    (cd "$home" && exec env QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$1" WAYLAND_DEBUG=client \
        QT_LOGGING_RULES="lyrimo.screen.info=true" XDG_CONFIG_HOME="$home/config" "$lyrimo" >"$2" 2>&1) &
    app_pid=$!
}

stop_lyrimo() {
    [ -n "$app_pid" ] || return 0
    kill -TERM "$app_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
}

# settle SOCKET BASE FILE: waits until the screen differs from BASE in the same box in two
# shots half a second apart; prints that box.
settle() {
    local last='' box
    for _ in $(seq 120); do
        sleep 0.5
        shot "$1" "$3" || continue
        box=$(changed "$2" "$3")
        [ "$box" != "0 0 0 0" ] && [ "$box" = "$last" ] && { echo "$box"; return 0; }
        last=$box
    done
    echo "$last"
    return 1
}

# The window geometry, frame included, of the last toplevel Qt set up: "W H".
window_size() {
    grep -o 'xdg_surface@[0-9]*\.set_window_geometry([0-9, -]*)' "$1" | tail -n 1 |
        sed 's/.*(\([-0-9]*\), \([-0-9]*\), \([0-9]*\), \([0-9]*\))/\3 \4/'
}

failed=0
fail() {
    echo "$*"
    failed=1
}

# black FILE GEOMETRY: true when the part GEOMETRY (WxH+X+Y) of the picture is black but
# for at most 1% of it (a mouse pointer, a line of status).
black() {
    local lit
    lit=$(convert "$1" -alpha off -crop "$2" +repage -colorspace gray -threshold 0 -format '%[fx:mean]' info: 2>/dev/null)
    awk -v lit="${lit:-1}" 'BEGIN { exit !(lit <= 0.01) }'
}

# --- the lyrics window, on the output the main window is not on -----------------------
if [ -n "$two_outputs" ]; then
    socket="lyrimo-two-$$"
    if ! start_weston "$socket" --backend=x11-backend.so --use-pixman --output-count=2 --width=1366 --height=768; then
        echo "weston with two outputs cannot start on the virtual X server"
        exit 1
    fi
    desktop "$socket" "$work/base.png" || { echo "two outputs: no screenshot of the desktop"; exit 1; }
    start_lyrimo "$socket" "$work/lyrimo.log"
    box=$(settle "$socket" "$work/base.png" "$work/now.png") || { echo "two outputs: the window did not settle"; exit 1; }
    read -r bw bh bx by <<<"$box"
    # The main window's output, and the other one.
    if [ "$bx" -lt 1366 ]; then main=1366x768+0+0 other=1366x768+1366+0; else main=1366x768+1366+0 other=1366x768+0+0; fi
    # Keys typed on the virtual X server reach weston, and weston's focus is the window
    # it showed last.
    output=$(xwininfo -root -tree | awk '/Weston Compositor - screen0/ { print $1; exit }')
    xdotool windowfocus --sync "$output" 2>/dev/null
    sleep 0.3
    xdotool key w
    for _ in $(seq 60); do
        sleep 0.5
        shot "$socket" "$work/lyrics.png" && black "$work/lyrics.png" "$other" && break
    done
    sleep 1
    shot "$socket" "$work/lyrics.png"
    [ -n "$shots" ] && mkdir -p "$shots" && cp "$work/lyrics.png" "$shots/wayland-two-outputs-lyrics.png"
    echo "two outputs: main window on $main; after 'w':"         "$(grep -o 'set_fullscreen([^)]*)' "$work/lyrimo.log" | tail -n 1)"
    black "$work/lyrics.png" "$other" || fail "two outputs: the lyrics window does not fill the other output ($other)"
    black "$work/lyrics.png" "$main" && fail "two outputs: the main window's output ($main) is covered"
    xdotool key Escape
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "two outputs: Escape did not quit"
    stop_lyrimo
    stop_weston
    exit $failed
fi

# --- the main window on one output -------------------------------------------------
for screen in 1366x768 1920x1080; do
    sw=${screen%x*} sh=${screen#*x}
    socket="lyrimo-fit-$$-$sw"
    if ! start_weston "$socket" --backend=headless-backend.so --use-pixman --width="$sw" --height="$sh"; then
        echo "weston cannot start here: skipped"
        exit 77
    fi
    desktop "$socket" "$work/base.png" || { fail "$screen: no screenshot of the desktop"; stop_weston; continue; }
    start_lyrimo "$socket" "$work/lyrimo.log"
    if ! box=$(settle "$socket" "$work/base.png" "$work/now.png"); then
        fail "$screen: the window did not settle on the screen (box: $box)"
        tail -n 30 "$work/lyrimo.log"
    fi
    read -r bw bh bx by <<<"$box"
    read -r ww wh < <(window_size "$work/lyrimo.log"; true)
    ww=${ww:-0} wh=${wh:-0}
    frame=$(grep -o 'frame QMargins([0-9, ]*)' "$work/lyrimo.log" | tail -n 1 | grep -o '[0-9][0-9, ]*')
    IFS=', ' read -r fl ft fr fb <<<"${frame:-0, 0, 0, 0}"
    cw=$((ww - fl - fr)) ch=$((wh - ft - fb))
    echo "weston $screen: window ${ww}x${wh} (lyrics area ${cw}x${ch}, frame $fl $ft $fr $fb);" \
        "shown ${bw}x${bh} at $bx,$by"
    grep 'lyrimo.screen' "$work/lyrimo.log" | sed 's/^/  /'
    [ -n "$shots" ] && mkdir -p "$shots" && { cp "$work/now.png" "$shots/wayland-$screen.png"; cp "$work/base.png" "$shots/wayland-$screen-base.png"; }
    if [ "$ww" -le 0 ] || [ "$bw" != "$ww" ] || [ "$bh" != "$wh" ]; then
        fail "weston $screen: the window (${ww}x${wh}) is not wholly on the screen: ${bw}x${bh} of it shows"
    fi
    # As large as the screen allows: not left at its design width.
    [ $((ww * 10)) -ge $((sw * 9)) ] || fail "weston $screen: the window is ${ww} wide, under 90% of the screen"
    if [ $((cw % 50)) -ne 0 ] || [ $((ch % 18)) -ne 0 ]; then fail "weston $screen: ${cw}x${ch} is not whole tiles"; fi
    stop_lyrimo
    stop_weston
done

"$(dirname "$0")/../support/xvfb_session.sh" -s "-screen 0 2800x900x24" "$0" --two-outputs "$lyrimo" "$shots" || failed=1

[ $failed = 0 ] && echo "wayland fit e2e: ok"
exit $failed
