#!/usr/bin/env bash
# remote-to-sound-ms: from a click on the phone page's Play reaching the page (a phone-sized headless
# Chromium driven by Selenium) to the first sounding frame handed to the sound device
# (SDL's disk driver, which takes sound at the pace it is heard); median of 5.
# remote-state-ms: from '+' pressed on the window (through the X server) to the page
# showing the new key; median of 5. remote-idle-cpu-pct: the CPU the whole Lyrimo
# process takes over 20 s with one phone's page connected and nothing happening
# (before any song, so no sound stream is open).
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
lyrimo=$(cd "$build" && pwd)/lyrimo
[ -x "$lyrimo" ] || { echo "remote.sh: $lyrimo not built" >&2; exit 1; }
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
# The run happens in a network namespace of its own, made by `unshare -n` (`unshare -rn`
# when not root) in remote_e2e.sh through tests/e2e/netns.sh, so nothing reaches the
# machine's own address; where none can be made, no figures.
status=0
out=$("$here/../../tests/e2e/remote_e2e.sh" "$lyrimo" "" --bench 2>&1) || status=$?
if [ $status = 0 ]; then
    grep '^remote-' <<<"$out"
elif [ $status = 77 ]; then
    echo "remote.sh: $(grep -m1 '^skipped' <<<"$out")" >&2
else
    echo "$out" >&2
    exit 1
fi
