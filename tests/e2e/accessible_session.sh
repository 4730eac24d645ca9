#!/usr/bin/env bash
# A desktop session for the end-to-end runs that read the window through its accessibility
# tree: an AT-SPI bus and the window manager of wm_session.sh, then the python program and
# its arguments. Run on a virtual X server (tests/support/xvfb_session.sh) inside dbus-run-session.
set -u
here=$(cd "$(dirname "$0")" && pwd)
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
bash "$here/wm_session.sh" /usr/bin/python3 "$@"
status=$?
kill $bus 2>/dev/null
exit $status
