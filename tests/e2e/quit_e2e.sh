#!/usr/bin/env bash
# The session's quit signals (SIGTERM, SIGINT, SIGHUP) to the real binary on a virtual
# screen: it ends as Escape ends it, within 2 s, a recording in progress saved whole.
# Usage: quit_e2e.sh LYRIMO
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_QPA_PLATFORM=xcb
# What is timed is Lyrimo's own end: the leak check at the exit of a sanitized build
# takes a second or more by itself (the other runs of the binary check for leaks).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The settings in a folder of the run's own.
export XDG_CONFIG_HOME="$work/config"
if "$here/../support/xvfb_session.sh" -s "-screen 0 1024x768x24" /usr/bin/python3 "$here/quit_e2e.py" "$lyrimo" "$work" \
        >"$work/log" 2>&1; then
    grep '^e2e:' "$work/log" || true
    echo "quit e2e: ok"
else
    cat "$work/log"
    for f in "$work"/lyrimo*.log; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
fi
