#!/usr/bin/env bash
# The real binary on a virtual X server: the whole main window, frame included, stands
# on the screen, under a window manager (openbox) and without one, and also when the
# window manager is held up for 5 s during Lyrimo's start-up (SIGSTOP, at several
# moments, always after openbox's own start-up has ended), so that it frames the window
# only after start-up has sized it. Usage:
#   window_fit_e2e.sh LYRIMO [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/drive.sh" <<'DRIVE'
set -u
lyrimo=$1 wm_name=$2 shot=$3 home=$4 pause=$5 here=$6
read -r sw sh < <(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
if [ "$wm_name" = openbox ]; then
    # Held up only once its start-up has ended: a window mapped while openbox is still
    # starting is framed at its next event, which nobody sends here (window_manager.sh).
    . "$here/../e2e/window_manager.sh"
    wm_up=
    start_window_manager 300 && wm_up=1
    wmpid=$wm
    # A window manager that never came up says nothing about the window: run again.
    if [ -z "$wm_up" ] || ! kill -0 $wmpid 2>/dev/null; then
        echo "openbox did not start"
        kill $wmpid 2>/dev/null
        exit 3
    fi
fi
wm=$wm_name
cd "$home"
# The window manager held up for 5 s, from just before the start or a moment after it.
held=
hold() {
    kill -STOP $wmpid
    echo "openbox held up for 5 s, $1"
    ( sleep 5; kill -CONT $wmpid ) &
    held=$!
}
[ "$pause" = start ] && hold "from just before the start"
# Settings in a folder of the run's own, never the user's nor another test's.
XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="lyrimo.screen.info=true" "$lyrimo" &
pid=$!
finish() {
    kill $pid 2>/dev/null
    [ -n "${wmpid:-}" ] && { kill -CONT $wmpid; kill $wmpid; } 2>/dev/null
    exit "$1"
}
if [ "$pause" != - ] && [ "$pause" != start ]; then
    sleep "$pause"
    hold "from $pause s after the start"
fi
id=
# Generous limits: the sanitizer build starts slowly on a loaded machine.
[ -n "$held" ] && wait $held
for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name '^Lyrimo V1.0:' 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    sleep 0.1
done
if [ -z "$id" ]; then
    echo "$wm: no main window"
    for w in $(xdotool search --name '^Lyrimo V1.0:' 2>/dev/null); do
        xwininfo -id "$w" | grep -E 'Map State|geometry'
        xprop -id "$w" WM_STATE _NET_FRAME_EXTENTS _NET_WM_STATE
    done
    finish 1
fi
# Under a window manager, wait for the frame it gives (it may still be starting up).
if [ "$wm" = openbox ]; then
    for _ in $(seq 300); do
        xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
        sleep 0.1
    done
fi
# The window has settled once its place and size read the same for half a second.
info= last=
for _ in $(seq 60); do
    sleep 0.5
    info=$(xwininfo -id "$id" 2>/dev/null; xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null)
    [ -n "$info" ] && [ "$info" = "$last" ] && break
    last=$info
done
info=$(xwininfo -id "$id")
x=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$info")
w=$(awk '/^ *Width:/ { print $2 }' <<<"$info")
h=$(awk '/^ *Height:/ { print $2 }' <<<"$info")
read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/.*= *//p' | tr -d ',' ; true)
left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
echo "$wm ${sw}x${sh}: lyrics area ${w}x${h} at $x,$y; frame $left $right $top $bottom"
[ -n "$shot" ] && import -window root "$shot"
status=0
if [ "$wm" = openbox ] && [ "$top" -le 0 ]; then echo "$wm: the window manager gave no frame"; status=1; fi
if [ $((x - left)) -lt 0 ] || [ $((y - top)) -lt 0 ] ||
   [ $((x + w + right)) -gt "$sw" ] || [ $((y + h + bottom)) -gt "$sh" ]; then
    echo "$wm ${sw}x${sh}: the window with its frame is not wholly on the screen"
    status=1
fi
# The lyrics area is a whole number of tiles (50 x 18) of the scaled window.
if [ $((w % 50)) -ne 0 ] || [ $((h % 18)) -ne 0 ]; then echo "$wm: ${w}x${h} is not whole tiles"; status=1; fi
xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
xdotool key --window "$id" Escape
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "$wm: Escape did not quit"; status=1; fi
finish $status
DRIVE

failed=0
runs=("openbox 1024x768 -" "openbox 1366x768 -" "none 1024x768 -" "none 1366x768 -")
for screen in 1024x768 1366x768; do
    for pause in start 0.3 1.5; do runs+=("openbox $screen $pause"); done
done
for run in "${runs[@]}"; do
    read -r wm screen pause <<<"$run"
    home=$(mktemp -d -p "$work")
    mkdir "$home/ziptmp" # not the first run: no disclaimer
    shot=
    [ -n "$shots" ] && { mkdir -p "$shots"; shot="$shots/window-$wm-$screen.png"
        [ "$pause" = - ] || shot="$shots/window-$wm-$screen-held-$pause.png"; }
    for attempt in 1 2; do
        status=0
        "$here/../support/xvfb_session.sh" -s "-screen 0 ${screen}x24" bash "$work/drive.sh" "$lyrimo" "$wm" "$shot" "$home" \
            "$pause" "$here" >"$work/log" 2>&1 || status=$?
        [ $status = 3 ] && [ $attempt = 1 ] && { cat "$work/log"; continue; }
        break
    done
    if [ $status != 0 ]; then
        cat "$work/log"
        failed=1
    else
        grep "lyrics area\|held up\|lyrimo.screen" "$work/log"
    fi
done
[ $failed = 0 ] && echo "window fit e2e: ok"
exit $failed
