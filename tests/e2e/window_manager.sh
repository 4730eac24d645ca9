# Sourced by the end-to-end scripts. start_window_manager [TENTHS]: starts openbox on the
# X server of $DISPLAY and waits, at most TENTHS tenths of a second (300 unless given),
# until it manages the screen and says it can activate windows (xdotool's windowactivate
# refuses to run before that); its process id is left in $wm. On a busy machine openbox
# can take seconds to get there.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq "${1:-300}"); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
            xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'; then
            return 0
        fi
        sleep 0.1
    done
    echo "window manager: openbox did not manage the screen in time" >&2
}
