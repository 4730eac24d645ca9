# Sourced by the end-to-end scripts. start_window_manager [TENTHS]: starts openbox on the
# X server of $DISPLAY and waits, at most TENTHS tenths of a second (300 unless given),
# until it manages the screen, says it can activate windows (xdotool's windowactivate
# refuses to run before that) and has framed a window of its own mapping; its process id
# is left in $wm. On a busy machine openbox can take seconds to get there.
#
# Openbox states that it manages the screen early in its start-up. A map request that
# reaches it before its start-up has ended can be read into openbox's own event queue
# there, where its event loop does not look: the window is framed only at the next event
# from the X server, which on a desktop is the next mouse move and on a virtual screen
# may never come. Openbox framing a probe window shows its start-up has ended; a root
# property changed every tenth of a second meanwhile is such a next event.
start_window_manager() {
    local tenths=${1:-300} probe= framed= i
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for ((i = 0; i < tenths; i++)); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
            xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'; then
            break
        fi
        sleep 0.1
    done
    xmessage -name lyrimo-wm-probe -timeout 60 "window manager probe" >/dev/null 2>&1 &
    probe=$!
    for (( ; i < tenths; i++)); do
        for id in $(xdotool search --classname '^lyrimo-wm-probe$' 2>/dev/null); do
            xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && framed=1
        done
        [ -n "$framed" ] && break
        xprop -root -f LYRIMO_WM_PROBE 32c -set LYRIMO_WM_PROBE "$i" 2>/dev/null || true
        sleep 0.1
    done
    kill "$probe" 2>/dev/null || true
    wait "$probe" 2>/dev/null || true
    xprop -root -remove LYRIMO_WM_PROBE 2>/dev/null || true
    [ -n "$framed" ] && return 0
    echo "window manager: openbox did not manage the screen in time" >&2
    return 1
}
