#!/usr/bin/env bash
# A show run by the real binary on a virtual 1366 x 768 screen under a window manager
# (openbox), driven as a singer would drive it: mouse clicks and keys sent through the
# X server, the window read through its accessibility tree (AT-SPI on a private session
# bus). Songs are played on SDL's disk driver, which takes sound at the pace it is heard.
# Usage: show_e2e.sh LYRIMO LYRIMO-CDG [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
cdg=$(realpath "$2")
shots=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
# Qt's own platform plug-in: the test environment's offscreen one shows nothing on X.
export QT_QPA_PLATFORM=xcb
if "$here/../support/xvfb_session.sh" -s "-screen 0 1366x768x24" dbus-run-session -- bash "$here/accessible_session.sh" \
        "$here/show_e2e.py" "$lyrimo" "$cdg" "$work" "$shots" >"$work/log" 2>&1; then
    grep '^e2e:' "$work/log" || true
    echo "show e2e: ok"
else
    cat "$work/log"
    exit 1
fi
