#!/usr/bin/env bash
# The show's keys as a desktop really sends them, to the real binary on a virtual screen
# under a window manager (openbox): presses queued together, a space bar held with the X
# server's own auto-repeat, the lyrics window opened on the only screen. What played is
# read from the sound SDL's disk driver was handed.
# Usage: keys_e2e.sh LYRIMO
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/session.sh" <<'SESSION'
set -u
# The keyboard repeats a held key as a real one does (Xvfb: after 660 ms, 25 times a second).
xset r on
if ! xset q | grep -q 'auto repeat:  on'; then
    echo "e2e: FAILED: the X server does not repeat held keys"
    exit 1
fi
exec /usr/bin/python3 "$@"
SESSION

export QT_QPA_PLATFORM=xcb
# The settings (the lyrics window's screen) in a folder of the run's own.
export XDG_CONFIG_HOME="$work/config"
if "$here/../support/xvfb_session.sh" -s "-screen 0 1024x768x24" bash "$here/wm_session.sh" bash "$work/session.sh" \
        "$here/keys_e2e.py" "$lyrimo" "$work" >"$work/log" 2>&1; then
    grep '^e2e:' "$work/log" || true
    echo "keys e2e: ok"
else
    cat "$work/log"
    exit 1
fi
