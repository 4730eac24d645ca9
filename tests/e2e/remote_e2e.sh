#!/usr/bin/env bash
# The phone remote end to end: the real binary on a virtual screen under a window
# manager, read through its accessibility tree (AT-SPI on a private session bus), and a
# phone-sized headless Chromium driven by Selenium against it; all of it in a network
# namespace of its own (`unshare -n`, or `unshare -rn` when not root, through netns.sh's
# run_in_netns), where Lyrimo's address is a 10.x one of a veth pair: it never listens
# on, nor is reached at, the machine's own address.
# Usage: remote_e2e.sh LYRIMO [FOLDER-FOR-SCREENSHOTS] [--bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
shots=${2:-}
bench=${3:-}
. "$here/netns.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
status=0
run_in_netns "$here/../support/xvfb_session.sh" -s "-screen 0 1366x768x24" dbus-run-session -- \
    bash "$here/accessible_session.sh" "$here/remote_e2e.py" "$lyrimo" "$work" "$shots" $bench >"$work/log" 2>&1 ||
    status=$?
if [ $status = 0 ]; then
    grep -E '^(e2e:|remote-)' "$work/log" || true
    [ -n "$bench" ] || echo "remote e2e: ok"
else
    cat "$work/log"
    [ $status = "$NETNS_SKIP" ] && exit $status
    exit 1
fi
