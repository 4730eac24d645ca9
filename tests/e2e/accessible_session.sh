#!/usr/bin/env bash
# A desktop session for the end-to-end runs that read the window through its accessibility
# tree: openbox (waited for until it manages the screen) and an AT-SPI bus, then the
# python program and its arguments. Run inside xvfb-run and dbus-run-session.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
/usr/bin/python3 "$@"
status=$?
kill $bus $wm 2>/dev/null
exit $status
