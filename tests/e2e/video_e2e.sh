#!/usr/bin/env bash
# A video song played by the real binary on a virtual X server with two screens: the
# main window on the first under a window manager (openbox), the lyrics window on the
# second. Each mode is photographed and the frame it shows is checked against the
# song's time as the sound written tells it; a set of an MP3+CDG song, a zipped song and
# the video song is played in order with the space bar. Run twice: the main window on a
# 1366 x 768 screen with the lyrics window on a 1920 x 1080 one, and the other way round.
# Usage: video_e2e.sh LYRIMO [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
shots=${2:-}
[ -n "$shots" ] && shots=$(mkdir -p "$shots" && realpath "$shots")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The window manager manages the first screen only; the lyrics window fills the second
# by itself.
export QT_QPA_PLATFORM=xcb
failed=0
for screens in "1366x768 1920x1080" "1920x1080 1366x768"; do
    read -r main tv <<<"$screens"
    run="$work/$main"
    mkdir -p "$run"
    # The settings (the lyrics window's screen) in a folder of the run's own.
    if XDG_CONFIG_HOME="$run/config" "$here/../support/xvfb_session.sh" -s "-screen 0 ${main}x24 -screen 1 ${tv}x24" \
            bash "$here/wm_session.sh" /usr/bin/python3 "$here/video_e2e.py" "$lyrimo" "$run" "$shots" >"$run/log" 2>&1; then
        grep '^e2e:' "$run/log" || true
        echo "e2e: main screen $main, lyrics window's screen $tv: $SECONDS s so far"
    else
        cat "$run/log"
        failed=1
    fi
done
[ $failed = 0 ] && echo "video e2e: ok"
exit $failed
