#!/usr/bin/env bash
# The soak's desktop session, run inside xvfb-run and dbus-run-session: an AT-SPI bus,
# openbox (its output kept in WORK/openbox.log), then the driver.
# Usage: session.sh WORK DRIVER ARGS...
set -u
work=$1
shift
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
start_openbox() {
    openbox --sm-disable >>"$work/openbox.log" 2>&1 &
    wm=$!
}
# Up to 60 s until openbox manages the screen and can activate windows. Right after an
# earlier run's X server, openbox at times cannot open the new display at its first try
# ("Failed to open the display"), though the server is up: it is started again.
start_openbox
for _ in $(seq 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'; then
        break
    fi
    if ! kill -0 $wm 2>/dev/null; then
        echo "session: openbox ended at ${SECONDS} s; starting it again" >&2
        sleep 0.5
        start_openbox
    fi
    sleep 0.1
done
/usr/bin/python3 "$@"
status=$?
kill $wm $bus 2>/dev/null
exit $status
