#!/usr/bin/env bash
# The lyrics window of the real binary on a virtual X server with two screens: the main
# window on the first, 'w' sent through the X server, the lyrics window's picture read
# from the second screen and compared with lyrimo-cdg's.
# Two X screens, not one screen made of two Xinerama heads: the Xinerama heads of Xvfb
# all sit at (0, 0) and Qt sees only the first, while each X screen is a screen of its own.
# Usage: second_screen_e2e.sh LYRIMO LYRIMO-CDG [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
cdg=$(realpath "$2")
shots=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_QPA_PLATFORM=xcb
# The settings (the chosen screen, the lyrics offset) in a folder of the run's own.
export XDG_CONFIG_HOME="$work/config"
if "$here/../support/xvfb_session.sh" -s "-screen 0 1024x768x24 -screen 1 1280x720x24" \
        python3 "$here/second_screen_e2e.py" "$lyrimo" "$cdg" "$work" "$shots" >"$work/log" 2>&1; then
    grep '^e2e:' "$work/log" || true
    echo "second screen e2e: ok"
else
    cat "$work/log"
    exit 1
fi
