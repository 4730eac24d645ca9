#!/usr/bin/env bash
# The phone remote under attack (attack_bench.py says what each figure is): the real
# binary on a virtual X server under a window manager, the attacks of attack.py against
# it, all inside a network namespace of the run's own (tests/e2e/netns.sh), so no byte
# goes to a real network. Prints remote-attack-rss-mb (and one figure for each attack),
# remote-undisturbed-key-to-sound-ms, remote-flood-key-to-sound-ms (and one for each flood).
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/../../tests/e2e" && pwd)
lyrimo=$(cd "$build" && pwd)/lyrimo
[ -x "$lyrimo" ] || { echo "attack.sh: $lyrimo not built" >&2; exit 1; }
. "$e2e/netns.sh"
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
status=0
run_in_netns "$e2e/../support/xvfb_session.sh" -s "-screen 0 1366x768x24" dbus-run-session -- bash "$e2e/wm_session.sh" \
    /usr/bin/python3 "$here/attack_bench.py" "$lyrimo" "$work" >"$work/log" 2>&1 || status=$?
if [ $status = 0 ]; then
    grep '^e2e:' "$work/log" | sed 's/^e2e: /attack.sh: /' >&2 # how each attack went, medians
    grep '^remote-' "$work/log"
elif [ $status = "$NETNS_SKIP" ]; then
    echo "attack.sh: $(grep -m1 '^skipped' "$work/log")" >&2
else
    cat "$work/log" >&2
    exit 1
fi
