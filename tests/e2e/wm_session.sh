#!/usr/bin/env bash
# A window manager for the end-to-end runs: openbox, waited for until it manages the
# screen, then the command and its arguments; the command's status is the session's.
# Run on a virtual X server (tests/support/xvfb_session.sh).
set -u
. "$(dirname "$0")/window_manager.sh"
start_window_manager
"$@"
status=$?
kill $wm 2>/dev/null
exit $status
