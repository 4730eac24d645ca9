# Sourced by the runs that open the phone remote's port. The remote listens on the
# machine's local network address, which on a laptop is whatever Wi-Fi it sits on, so
# these runs happen in a network namespace of their own instead:
#
#   run_in_netns COMMAND [ARG...]
#
# runs COMMAND in a new network namespace that holds only `lo` and a veth pair v0/v1
# (10.231.0.1 and 10.231.0.2, both ends up), so Lyrimo finds a private 10.x address there
# and every byte the run sends stays inside. The machine's own interfaces are not visible
# in it. As root (CI) it uses `unshare -n`; otherwise `unshare -rn` (a user namespace that
# maps the caller to root, where the kernel allows it). Inside, NETNS_ADDRESSES holds the
# two addresses. The status is COMMAND's; 77 (with a message on stderr) when no such
# namespace can be made here, so CTest reports a skip instead of the run touching a real
# network. X servers, session buses and browsers started by COMMAND live in the namespace
# too: Xvfb is reached through its unix socket (xvfb_session.sh passes -nolisten tcp).

NETNS_SKIP=77
NETNS_ADDRESSES="10.231.0.1 10.231.0.2"

netns_setup='
set -e
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.231.0.1/24 dev v0
ip addr add 10.231.0.2/24 dev v1
ip link set v0 up
ip link set v1 up
'

run_in_netns() {
    local flags=-rn
    [ "$(id -u)" = 0 ] && flags=-n
    if ! unshare $flags true 2>/dev/null; then
        echo "skipped: no network namespace can be made here ('unshare $flags' is not allowed);" \
            "the remote's runs do not open its port on this machine's real network" >&2
        return $NETNS_SKIP
    fi
    NETNS_ADDRESSES=$NETNS_ADDRESSES unshare $flags -- bash -c '
        if ! err=$( (eval "$1") 2>&1 >/dev/null); then
            echo "skipped: no veth pair could be made in the network namespace: $err" >&2
            exit '$NETNS_SKIP'
        fi
        # Nothing but lo and the pair may be visible, or the run could reach a real network.
        links=$(ip -o link show | awk -F": " "{print \$2}" | sed "s/@.*//" | sort | tr "\n" " ")
        if [ "$links" != "lo v0 v1 " ]; then
            echo "netns: the namespace holds other links ($links): not running" >&2
            exit 1
        fi
        # Both ends report a carrier (running) before the command looks for an address.
        for _ in $(seq 50); do
            [ "$(ip -o link show up | grep -c "state UP")" = 2 ] && break
            sleep 0.1
        done
        shift
        exec "$@"
    ' netns "$netns_setup" "$@"
}
