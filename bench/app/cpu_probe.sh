# Shell functions the CPU benchmarks' drivers source: the CPU time a process has used and
# the window a program shows.

# utime + stime of PID in clock ticks (the name field may hold spaces: skip past ')').
ticks() {
    local s
    s=$(<"/proc/$1/stat")
    s=${s##*) }
    awk '{print $12 + $13}' <<<"$s"
}

# Waits up to 20 s for a visible window whose name matches $1; prints its id.
find_window() {
    local w i
    for i in $(seq 100); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.2
    done
    return 1
}
