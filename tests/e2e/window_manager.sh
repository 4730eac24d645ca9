# Sourced by the end-to-end scripts. start_window_manager [TENTHS]: starts openbox on the
# X server of $DISPLAY and waits, at most TENTHS tenths of a second (100 unless given),
# until it manages the screen; its process id is left in $wm.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq "${1:-100}"); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
}
