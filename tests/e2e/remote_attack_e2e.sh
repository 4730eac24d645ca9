#!/usr/bin/env bash
# The phone remote under short forms of the attacks of bench/remote/attack.py: the real
# binary on a virtual screen under a window manager, read through its accessibility tree
# for the PIN, all of it in a network namespace of its own (netns.sh).
# Usage: remote_attack_e2e.sh LYRIMO
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
. "$here/netns.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
status=0
run_in_netns "$here/../support/xvfb_session.sh" -s "-screen 0 1366x768x24" dbus-run-session -- bash "$here/accessible_session.sh" \
    "$here/remote_attack_e2e.py" "$lyrimo" "$work" "$here/../../bench/remote/attack.py" >"$work/log" 2>&1 ||
    status=$?
if [ $status = 0 ]; then
    grep '^e2e:' "$work/log" || true
    echo "remote attack e2e: ok"
else
    cat "$work/log"
    [ $status = "$NETNS_SKIP" ] && exit $status
    exit 1
fi
