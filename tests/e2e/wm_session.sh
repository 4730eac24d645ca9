#!/usr/bin/env bash
# A window manager for the end-to-end runs: openbox, waited for until it manages the
# screen, then the command and its arguments; the command's status is the session's.
# Run inside xvfb-run.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
"$@"
status=$?
kill $wm 2>/dev/null
exit $status
