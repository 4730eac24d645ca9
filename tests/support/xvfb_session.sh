#!/usr/bin/env bash
# xvfb_session.sh [-s "SERVER ARGUMENTS"] COMMAND [ARGUMENT...]: runs COMMAND with DISPLAY
# set to a virtual X server of its own and returns COMMAND's exit status.
#
# The server picks its display number itself (-displayfd): the first one whose socket no
# other server holds, checked and taken in one step. End-to-end runs started at the same
# moment, by one ctest or by builds of several trees on one machine, so never share a
# server, as fixed numbers would and as `xvfb-run -a` can (it looks for a free number,
# then starts the server a moment later). The server is ended, and waited for, before
# this returns, so its socket is gone too.
set -uo pipefail
server_args=()
if [ "${1:-}" = -s ]; then
    read -r -a server_args <<<"$2"
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: xvfb_session.sh [-s \"SERVER ARGUMENTS\"] COMMAND..." >&2; exit 2; }
dir=$(mktemp -d)
: >"$dir/display"
# -noreset: the server stays as it is when its last client leaves; one that resets then
# refuses the next client for a moment (an X server resets by default).
Xvfb -displayfd 3 -nolisten tcp -noreset "${server_args[@]}" 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
display=
# The number comes with a line end once the server takes connections.
for _ in $(seq 600); do
    read -r display <"$dir/display" && break
    display=
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.1
done
if [ -z "$display" ]; then
    echo "xvfb_session.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$display" "$@"
