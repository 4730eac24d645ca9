#!/usr/bin/env bash
# The phone remote end to end: the real binary on a virtual screen under a window
# manager, read through its accessibility tree (AT-SPI on a private session bus), and a
# phone-sized headless Chromium driven by Selenium against it.
# Usage: remote_e2e.sh LYRIMO [FOLDER-FOR-SCREENSHOTS] [--bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
shots=${2:-}
bench=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/session.sh" <<'SESSION'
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
SESSION

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export QT_QPA_PLATFORM=xcb
if xvfb-run -a -n 140 -s "-screen 0 1366x768x24" dbus-run-session -- bash "$work/session.sh" \
        "$here/remote_e2e.py" "$lyrimo" "$work" "$shots" $bench >"$work/log" 2>&1; then
    grep -E '^(e2e:|remote-)' "$work/log" || true
    [ -n "$bench" ] || echo "remote e2e: ok"
else
    cat "$work/log"
    exit 1
fi
